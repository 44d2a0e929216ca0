// The parse tree of an HLL expression: a flat array of 16-byte cells that
// the parsers append to in postfix order (children before their parent)
// and that is rewritten into prefix order (a node, then its children left
// to right) before evaluation.
//
// A node is an opening cell whose first word is its kind, its operand
// cells, and (when it has operand cells) a closing cell repeating the kind.
// A record pointer (symbol, type, host item) fills the first two words of
// an operand cell. A text of n characters fills (n + 16) / 16 cells,
// NUL-terminated, followed by a cell holding n.
#pragma once
#include <cstdint>
#include <string>

#include "hll/hll_state.h"

namespace ksx {

enum hll_node_kind : uint32_t {
    hn_add = 1,
    hn_sub = 2,
    hn_mul = 3,
    hn_div = 4,
    hn_mod = 5,
    hn_shl = 6,
    hn_shr = 7,
    hn_andand = 8,
    hn_oror = 9,
    hn_xor_logical = 10,
    hn_and = 11,
    hn_or = 12,
    hn_xor = 13,
    hn_eq = 14,
    hn_ne = 15,
    hn_lt = 16,
    hn_gt = 17,
    hn_le = 18,
    hn_ge = 19,
    hn_assign = 20,
    hn_comma = 21,
    hn_index = 22,
    hn_index_list = 23,
    hn_member_ptr = 28,
    hn_member_ptr_arrow = 29,
    hn_int_div = 30,
    hn_assign_op = 31,
    hn_in = 35,
    hn_range = 36,
    hn_conditional = 38,
    hn_int = 39,
    hn_int64 = 40,
    hn_real = 41,
    hn_symbol = 42,
    hn_host_item = 43,
    hn_other_symbol = 44,
    hn_range_item = 45,
    hn_call = 46,
    hn_call_or_index = 47,
    hn_string = 48,
    hn_unresolved = 49,
    hn_set = 50,
    hn_cast = 52,
    hn_negate = 53,
    hn_not = 54,
    hn_complement = 55,
    hn_deref = 56,
    hn_address = 57,
    hn_pre_inc = 58,
    hn_post_inc = 59,
    hn_pre_dec = 60,
    hn_post_dec = 61,
    hn_sizeof = 62,
    hn_plus = 63,
    hn_deref_dynamic = 74,
    hn_address_dynamic = 75,
    hn_member = 77,
    hn_member_arrow = 78,
    hn_this = 79,
    hn_qualified = 80,
    hn_base_qualifier = 81,
    hn_global = 82,
    hn_type = 83,
    hn_last = hn_type,  // the highest kind
};

// --- building (on h.parse.tree) --------------------------------------------
// Starts an empty tree of 32 cells.
hll_tree* hll_tree_new(hll_state& h);
uint32_t hll_tree_add_cell(hll_state& h, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
uint32_t hll_tree_add_word(hll_state& h, uint32_t w);
uint32_t hll_tree_add_pair(hll_state& h, uint32_t w0, uint32_t w1);
uint32_t hll_tree_add_pointer(hll_state& h, const void* p);
void hll_tree_add_text(hll_state& h, const char* text, size_t length);
void hll_tree_add_cstring(hll_state& h, const char* text);
// A NUL-terminated copy of a token in the per-parse token buffer.
char* hll_token_text(hll_state& h, const char* text, size_t length);

// Nodes as the reductions append them.
void hll_tree_node(hll_state& h, uint32_t kind);                      // no operand cells
void hll_tree_node_word(hll_state& h, uint32_t kind, uint32_t word);  // one word cell
void hll_tree_node_pointer(hll_state& h, uint32_t kind, const void* p);
void hll_tree_node_text(hll_state& h, uint32_t kind, const char* text, size_t length);
void hll_tree_int(hll_state& h, const symdb_type* type, uint32_t value);
void hll_tree_int64(hll_state& h, const symdb_type* type, uint64_t value);
void hll_tree_real(hll_state& h, const symdb_type* type, const void* fp16);
void hll_tree_unresolved(hll_state& h, const char* key, int offset, const char* name, size_t length);
void hll_tree_qualified(hll_state& h, const symdb_type* type, const char* name, size_t length);
void hll_tree_this(hll_state& h);

// Argument counters and the declarator stack.
void hll_arg_count_push(hll_state& h);
int hll_arg_count_pop(hll_state& h);
void hll_modifier_push(hll_state& h, int32_t word);
int32_t hll_modifier_pop(hll_state& h);        // -1 when empty
int32_t hll_modifier_pop_value(hll_state& h);  // 0 when empty

// --- finishing --------------------------------------------------------------
void hll_tree_to_prefix(hll_state& h, hll_tree* tree);

// --- reading ----------------------------------------------------------------
inline const void* hll_cell_pointer(const hll_cell& c) {
    uintptr_t v = uintptr_t(c.w[0]) | (uintptr_t(c.w[1]) << 16 << 16);
    return reinterpret_cast<const void*>(v);
}
// Cells and children of the prefix node at `index`.
void hll_prefix_node_shape(const hll_tree* tree, uint32_t index, uint32_t* cells, uint32_t* children);
// The prefix tree as nested text, "(kind operands child...)", names for
// symbols and types: for tests and diagnostics.
std::string hll_tree_dump(const hll_tree* tree);

}  // namespace ksx

// The tree evaluator: walks a finished (prefix) HLL tree and produces a
// typed value in one of three modes: value (reads and, at the open levels
// that allow it, writes the target), skip (walks without touching
// anything) and type (works out only the result type and where the result
// would live). The first argument of a node is its context type: what its
// surroundings expect (the left operand's type for the right side of an
// assignment or comparison, the member types for an aggregate list).
#pragma once
#include <cstddef>
#include <cstdint>

#include "hll/hll_value.h"

namespace ksx {

enum hll_node_mode : int {
    hnm_value = 0,
    hnm_skip = 1,
    hnm_type = 2,
};

// Trees deeper than this are refused ("#hll_toodeep") before the host's
// stack could run out.
inline constexpr int hll_eval_depth_max = 2000;

hll_value* hll_eval_node(hll_state& h, symdb_type* context, const hll_tree* tree, uint32_t* index, int mode);
hll_value* hll_eval_operand(hll_state& h, symdb_type* context, const hll_tree* tree, uint32_t* index, int mode);
hll_value* hll_eval_node_address(hll_state& h, const hll_tree* tree, uint32_t* index, int mode);
hll_value* hll_eval_sizeof(hll_state& h, const hll_tree* tree, uint32_t* index);
hll_value* hll_eval_tree_value(hll_state& h, const hll_tree* tree);
hll_value* hll_eval_tree_type(hll_state& h, const hll_tree* tree);
hll_value* hll_eval_tree_address(hll_state& h, const hll_tree* tree);
// By hll_eval_mode (value, address, type).
hll_value* hll_eval_tree(hll_state& h, const hll_tree* tree, int mode);
// Sets the bits first..last (each taken modulo 256) of a set buffer of
// `bytes` bytes; bits past the buffer are left out.
void hll_set_bits(uint8_t* bits, size_t bytes, int first, int last);

// A built-in function of the command language called from an expression
// (\NAME(...)): the arguments converted to its argument types, the
// result made a constant of the item's result type.
hll_value* hll_call_host_function(hll_state& h, const struct hll_host_item* item, hll_value** args, int count);

// --- results of the last evaluation of the current context ------------------------
// The address (offset and class) and size of the result; false when it has
// no address (a constant or a register).
bool hll_result_address(hll_state& h, uint32_t* offset, uint32_t* access_class, int32_t* size);
// True when the result is a bit-field: its bit position and width word.
bool hll_result_bitfield(hll_state& h, int32_t* position, int32_t* width);
// The element size of the result: an array's element type's size, 0 for
// a structure, union, function, file or string, else the type's size.
int32_t hll_result_element_size(hll_state& h);
// The stack pointer of the current registers.
uint32_t hll_current_sp(hll_state& h);

}  // namespace ksx

/*
 * Builds an expression's parse tree as a flat run of cells in postfix order, rewrites it in place
 * into prefix order and prints it as text. Appending goes to the tree in h.parse.tree, so
 * hll_tree_new has to run first; after hll_tree_to_prefix the cells are read forwards from index
 * 0. The builders and layout_of state the same cell counts from two sides, and the shape functions
 * for both orders rest on layout_of, so a change to what a node holds has to be made in both
 * places.
 */
#include "hll/hll_tree.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/float_text.h"
#include "base/softfloat.h"
#include "hll/hll_context.h"
#include "hll/hll_types.h"

namespace ksx {

namespace {

// Appending before hll_tree_new has set a tree ends in a fatal error here instead of a null
// access.
hll_tree& building(hll_state& h) {
    if (!h.parse.tree) hll_raise_fatal(h);
    return *h.parse.tree;
}

// Makes room for `need` more cells by moving to a block of twice the size, or of need + 10 spare
// cells when doubling is too little: with 30 of 32 cells used, 5 more give 64, but 50 more give
// 90. The cells may move, so an address into t.cells has to be taken after this call.
void grow(hll_state& h, hll_tree& t, uint32_t need) {
    if (t.count + need <= t.capacity) return;
    uint32_t cap = t.capacity * 2;
    if (cap < t.count + need + 10) cap = t.count + need + 10;
    hll_cell* cells = static_cast<hll_cell*>(hll_alloc(h, size_t(cap) * sizeof(hll_cell)));
    if (t.count) std::memcpy(cells, t.cells, size_t(t.count) * sizeof(hll_cell));
    t.cells = cells;  // the old block stays in the heap
    t.capacity = cap;
}

// Adding 16 before dividing keeps room for the closing NUL: 15 characters take 1 cell, 16 take 2,
// and an empty text still takes 1.
uint32_t text_cells(uint32_t length) { return (length + 16) / 16; }

}  // namespace

// The new tree becomes the one that later appends go to; a tree that was being built is merely no
// longer current.
hll_tree* hll_tree_new(hll_state& h) {
    hll_tree* t = static_cast<hll_tree*>(hll_alloc(h, sizeof(hll_tree)));
    t->count = 0;
    t->capacity = 32;
    t->cells = static_cast<hll_cell*>(hll_alloc(h, 32 * sizeof(hll_cell)));
    h.parse.tree = t;
    return t;
}

// Returns the new cell count, which is the index of the added cell plus 1.
uint32_t hll_tree_add_cell(hll_state& h, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    hll_tree& t = building(h);
    grow(h, t, 1);
    t.cells[t.count] = {{w0, w1, w2, w3}};
    return ++t.count;
}

uint32_t hll_tree_add_word(hll_state& h, uint32_t w) { return hll_tree_add_cell(h, w, 0, 0, 0); }
uint32_t hll_tree_add_pair(hll_state& h, uint32_t w0, uint32_t w1) { return hll_tree_add_cell(h, w0, w1, 0, 0); }

// The low half goes into word 0 and the high half into word 1, the order in which hll_cell_pointer
// joins them again.
uint32_t hll_tree_add_pointer(hll_state& h, const void* p) {
    const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(p));
    return hll_tree_add_cell(h, uint32_t(v), uint32_t(v >> 32), 0, 0);
}

// Room for the text and its length cell is reserved in one step, so the write position taken
// afterwards stays valid. Clearing the cells first supplies the NUL and zero padding. The length
// stands behind the text because postfix reading comes from the end; prefix reading finds the end
// by the NUL instead.
void hll_tree_add_text(hll_state& h, const char* text, size_t length) {
    hll_tree& t = building(h);
    const uint32_t n = text_cells(uint32_t(length));
    grow(h, t, n + 1);
    char* dst = reinterpret_cast<char*>(&t.cells[t.count]);
    std::memset(dst, 0, size_t(n) * sizeof(hll_cell));
    if (length) std::memcpy(dst, text, length);
    t.count += n;
    t.cells[t.count++] = {{uint32_t(length), 0, 0, 0}};
}

void hll_tree_add_cstring(hll_state& h, const char* text) { hll_tree_add_text(h, text, std::strlen(text)); }

// Each call overwrites the same buffer, so the returned text holds only until the next token is
// copied.
char* hll_token_text(hll_state& h, const char* text, size_t length) {
    // The buffer is as long as the expression; a token never is longer.
    char* b = h.parse.token_buffer;
    if (!b) hll_raise_fatal(h);
    std::memcpy(b, text, length);
    b[length] = 0;
    return b;
}

// A node without operand cells is a single cell, its opening and last cell at once, so the kind is
// not repeated.
void hll_tree_node(hll_state& h, uint32_t kind) { hll_tree_add_word(h, kind); }

// The kind is written again at the end because hll_tree_to_prefix walks backwards and has to learn
// a node's kind from its last cell.
void hll_tree_node_word(hll_state& h, uint32_t kind, uint32_t word) {
    hll_tree_add_word(h, kind);
    hll_tree_add_word(h, word);
    hll_tree_add_word(h, kind);
}

void hll_tree_node_pointer(hll_state& h, uint32_t kind, const void* p) {
    hll_tree_add_word(h, kind);
    hll_tree_add_pointer(h, p);
    hll_tree_add_word(h, kind);
}

void hll_tree_node_text(hll_state& h, uint32_t kind, const char* text, size_t length) {
    hll_tree_add_word(h, kind);
    hll_tree_add_text(h, text, length);
    hll_tree_add_word(h, kind);
}

// Four cells: kind, type, value, kind. hn_int64 and hn_real keep the same shape, which is why
// layout_of treats the three alike.
void hll_tree_int(hll_state& h, const symdb_type* type, uint32_t value) {
    hll_tree_add_word(h, hn_int);
    hll_tree_add_pointer(h, type);
    hll_tree_add_word(h, value);
    hll_tree_add_word(h, hn_int);
}

void hll_tree_int64(hll_state& h, const symdb_type* type, uint64_t value) {
    hll_tree_add_word(h, hn_int64);
    hll_tree_add_pointer(h, type);
    hll_tree_add_pair(h, uint32_t(value), uint32_t(value >> 32));
    hll_tree_add_word(h, hn_int64);
}

// The value passes through a zeroed cell, so when fp_value is smaller than a cell the remaining
// bytes are zero and nothing beyond the source is read.
void hll_tree_real(hll_state& h, const symdb_type* type, const void* fp16) {
    static_assert(sizeof(fp_value) <= sizeof(hll_cell));
    hll_tree_add_word(h, hn_real);
    hll_tree_add_pointer(h, type);
    hll_cell c{};
    std::memcpy(&c, fp16, sizeof(fp_value));
    hll_tree_add_cell(h, c.w[0], c.w[1], c.w[2], c.w[3]);
    hll_tree_add_word(h, hn_real);
}

// The cells are kind, key text, key length, offset, name text, name length, kind: five fixed ones
// plus two texts of varying size. A null key is stored as an empty text so that the node keeps
// this shape.
void hll_tree_unresolved(hll_state& h, const char* key, int offset, const char* name, size_t length) {
    hll_tree_add_word(h, hn_unresolved);
    hll_tree_add_cstring(h, key ? key : "");
    hll_tree_add_word(h, uint32_t(offset));
    hll_tree_add_text(h, name, length);
    hll_tree_add_word(h, hn_unresolved);
}

// The type cell comes before the name, so in this node the text starts two cells after the opening
// one, not one.
void hll_tree_qualified(hll_state& h, const symdb_type* type, const char* name, size_t length) {
    hll_tree_add_word(h, hn_qualified);
    hll_tree_add_pointer(h, type);
    hll_tree_add_text(h, name, length);
    hll_tree_add_word(h, hn_qualified);
}

// Written as an opening and a closing cell although nothing stands between them; layout_of counts
// 2 for it.
void hll_tree_this(hll_state& h) {
    hll_tree_add_word(h, hn_this);
    hll_tree_add_word(h, hn_this);
}

// Argument lists nest, so the count of the enclosing list is put aside and the inner list starts
// at 0. For a call with one argument counted so far, the stack receives 1 and hll_arg_count_pop
// brings it back.
void hll_arg_count_push(hll_state& h) {
    hll_parse_state& p = h.parse;
    // The first block holds 16 counts and each later one twice as many; the old block is left in
    // the heap.
    if (p.arg_depth == p.arg_capacity) {
        const int cap = p.arg_capacity ? p.arg_capacity * 2 : 16;
        int* s = static_cast<int*>(hll_alloc(h, size_t(cap) * sizeof(int)));
        if (p.arg_depth) std::memcpy(s, p.arg_stack, size_t(p.arg_depth) * sizeof(int));
        p.arg_stack = s;
        p.arg_capacity = cap;
    }
    p.arg_stack[p.arg_depth++] = p.arg_count;
    p.arg_count = 0;
}

// Returns the count of the list just finished and makes the enclosing list's count current again,
// or 0 when no list encloses it.
int hll_arg_count_pop(hll_state& h) {
    hll_parse_state& p = h.parse;
    const int n = p.arg_count;
    p.arg_count = p.arg_depth ? p.arg_stack[--p.arg_depth] : 0;
    return n;
}

// Words come back last in, first out through the two pop functions, which share this stack and
// differ only in their answer when it is empty.
void hll_modifier_push(hll_state& h, int32_t word) {
    hll_parse_state& p = h.parse;
    if (p.modifier_count == p.modifier_capacity) {
        const int cap = p.modifier_capacity ? p.modifier_capacity * 2 : 80;
        int32_t* s = static_cast<int32_t*>(hll_alloc(h, size_t(cap) * sizeof(int32_t)));
        if (p.modifier_count) std::memcpy(s, p.modifiers, size_t(p.modifier_count) * sizeof(int32_t));
        p.modifiers = s;
        p.modifier_capacity = cap;
    }
    p.modifiers[p.modifier_count++] = word;
}

int32_t hll_modifier_pop(hll_state& h) {
    hll_parse_state& p = h.parse;
    return p.modifier_count ? p.modifiers[--p.modifier_count] : -1;
}

int32_t hll_modifier_pop_value(hll_state& h) {
    hll_parse_state& p = h.parse;
    return p.modifier_count ? p.modifiers[--p.modifier_count] : 0;
}

// --- shapes -------------------------------------------------------------------

namespace {

// The layout of a node by its kind: its cells and children when nothing
// varies, and what does vary. Counted nodes add their operand count to
// the children; text nodes add the cells of a text (in the postfix order
// its length stands in the cell before the closing one; in the prefix
// order the text starts `text_at` cells after the opening one).
enum node_form : uint8_t { form_fixed, form_counted, form_text, form_unresolved };

// `cells` leaves out the cells of texts, and `children` is the number before a counted node's own
// count is added; the shape functions add both.
struct node_layout {
    node_form form;
    uint8_t cells;
    uint8_t children;
    uint8_t text_at;
};

// Has to match what the building functions append. A wrong count here makes both tree walks take
// an operand cell for the start or end of a node.
node_layout layout_of(uint32_t kind) {
    switch (kind) {
    case hn_index_list:
    case hn_call:
    case hn_call_or_index:
    // One child is fixed and the count word gives the others: a count of 2 makes 3 children, and a
    // count of 0 leaves 1.
    case hn_set: return {form_counted, 3, 1, 0};
    // The operand cell holds the kind of the operator combined with the assignment, which
    // node_head prints before the "=".
    case hn_assign_op: return {form_fixed, 3, 2, 0};
    case hn_cast:
    case hn_base_qualifier: return {form_fixed, 3, 1, 0};
    case hn_conditional: return {form_fixed, 1, 3, 0};
    case hn_int:
    case hn_int64:
    case hn_real: return {form_fixed, 4, 0, 0};
    case hn_symbol:
    case hn_host_item:
    case hn_other_symbol:
    case hn_range_item:
    case hn_type: return {form_fixed, 3, 0, 0};
    case hn_string:
    case hn_global: return {form_text, 3, 0, 1};
    case hn_member:
    case hn_member_arrow: return {form_text, 3, 1, 1};
    case hn_qualified: return {form_text, 4, 0, 2};
    case hn_unresolved: return {form_unresolved, 5, 0, 1};
    case hn_this: return {form_fixed, 2, 0, 0};
    // Operators: binary up to the range, unary after it.
    default: return {form_fixed, 1, uint8_t(kind <= hn_range ? 2 : 1), 0};
    }
}

// Cells and children of the postfix node whose last cell is at `last`.
void postfix_shape(const hll_cell* c, uint32_t last, uint32_t* cells, uint32_t* children) {
    const node_layout l = layout_of(c[last].w[0]);
    uint32_t a = l.cells, n = l.children;
    switch (l.form) {
    case form_fixed: break;
    // The count word stands just before the closing cell.
    case form_counted: n += c[last - 1].w[0]; break;
    case form_text: a += text_cells(c[last - 1].w[0]); break;
    case form_unresolved: {
        const uint32_t name = text_cells(c[last - 1].w[0]);
        // Before the name's cells: the offset cell, then the key's length.
        const uint32_t key_len_at = last - 1 - name - 2;
        // With the closing cell at 20 and a one-cell name, the name's length is at 19, the name at
        // 18, the offset at 17 and the key's length at 16, which is 20 - 1 - 1 - 2. A one-cell key
        // then makes 5 + 1 + 1 = 7 cells, from 14 to 20.
        a += name + text_cells(c[key_len_at].w[0]);
        break;
    }
    }
    *cells = a;
    *children = n;
}

// Measures by the NUL because, read forwards, the length cell lies behind the text and its place
// is not known yet.
uint32_t prefix_text_cells(const hll_cell* c, uint32_t at) {
    return text_cells(uint32_t(std::strlen(reinterpret_cast<const char*>(&c[at]))));
}

}  // namespace

// Two passes over a copy: the first finds where each subtree starts, the second writes the nodes
// out parent first. For 1 + 2 the operands fill cells 0-3 and 4-7 and the operator is cell 8;
// afterwards the operator is cell 0, followed by 1 and then 2.
void hll_tree_to_prefix(hll_state& h, hll_tree* tree) {
    const uint32_t count = tree->count;
    if (!count) return;
    // The result is written over the tree's own cells, so the source has to be a separate copy.
    const hll_cell* src = static_cast<const hll_cell*>(
        hll_heap_copy(h, tree->cells, size_t(count) * sizeof(hll_cell), size_t(count) * sizeof(hll_cell)));
    // From the root backwards, without recursion (a chain of binary
    // operators nests as deep as it is long): the first cell of every
    // node's subtree, by the node's last cell. A node's children stand
    // before it, the last one nearest.
    std::vector<uint32_t> start(count);
    struct open_node {
        uint32_t last;
        uint32_t pending;  // children not yet read
    };
    std::vector<open_node> open;
    uint32_t at = count;  // one past the last cell of the next node
    do {
        // The cells ran out while an operator still waits for operands.
        if (at == 0) hll_raise_fatal(h);
        const uint32_t last = at - 1;
        uint32_t a, n;
        postfix_shape(src, last, &a, &n);
        // A node that claims more cells than are left would move `at` below 0, which wraps in an
        // unsigned number.
        if (a == 0 || a > at) hll_raise_fatal(h);
        at -= a;
        // Where this subtree starts is known only once its children have been read, so it waits on
        // the stack.
        if (n) {
            open.push_back({last, n});
            continue;
        }
        // A leaf's subtree is the leaf itself. For 1 + 2 this sets start[7] = 4 and then start[3]
        // = 0.
        start[last] = at;
        // A subtree ends with its first child: close every node it completes.
        while (!open.empty() && --open.back().pending == 0) {
            // The child just finished is the first one in the array, so the parent's subtree
            // starts at the same cell. In 1 + 2 the operator gets start[8] = 0, and finishing it
            // may in turn finish its own parent.
            start[open.back().last] = at;
            open.pop_back();
        }
    } while (!open.empty());
    // Each node, then its children left to right: the last child ends just
    // before the node's own cells, each earlier one just before the start
    // of the one after it. Pushed last first, the first is written next.
    uint32_t out = 0;
    // The root of a postfix tree is the node that ends in the last cell.
    std::vector<uint32_t> todo{count - 1};
    while (!todo.empty()) {
        const uint32_t last = todo.back();
        todo.pop_back();
        uint32_t a, n;
        postfix_shape(src, last, &a, &n);
        const uint32_t first = last + 1 - a;
        std::memcpy(&tree->cells[out], &src[first], size_t(a) * sizeof(hll_cell));
        out += a;
        uint32_t end = first;
        for (uint32_t i = 0; i < n; ++i) {
            // In 1 + 2 the operator's cell is 8, so the last child ends at 7; start[7] is 4, so
            // the one before it ends at 3.
            todo.push_back(end - 1);
            end = start[end - 1];
        }
    }
    // Cells that stood before the root's subtree are not reached by the walk and drop out of the
    // count.
    tree->count = out;
}

// The counterpart of postfix_shape for the rewritten tree: it starts from the opening cell, so
// counts and texts are looked up after it rather than before the closing one.
void hll_prefix_node_shape(const hll_tree* tree, uint32_t index, uint32_t* cells, uint32_t* children) {
    const hll_cell* c = tree->cells;
    const node_layout l = layout_of(c[index].w[0]);
    uint32_t a = l.cells, n = l.children;
    switch (l.form) {
    case form_fixed: break;
    case form_counted: n += c[index + 1].w[0]; break;
    case form_text: a += prefix_text_cells(c, index + l.text_at); break;
    case form_unresolved: {
        const uint32_t key = prefix_text_cells(c, index + 1);
        // The 2 skips the key's length cell and the offset cell between the key and the name.
        a += key + prefix_text_cells(c, index + 1 + key + 2);
        break;
    }
    }
    *cells = a;
    *children = n;
}

// --- dump -----------------------------------------------------------------------

namespace {

// Gives null for leaves and unknown kinds; node_head then falls back to "kind" and the number, or
// to "?" inside a combined assignment.
const char* operator_text(uint32_t kind) {
    switch (kind) {
    case hn_add: return "+";
    case hn_sub: return "-";
    case hn_mul: return "*";
    case hn_div: return "/";
    case hn_mod: return "%";
    case hn_shl: return "<<";
    case hn_shr: return ">>";
    case hn_andand: return "&&";
    case hn_oror: return "||";
    case hn_xor_logical: return "xor";
    case hn_and: return "&";
    case hn_or: return "|";
    case hn_xor: return "^";
    case hn_eq: return "==";
    case hn_ne: return "!=";
    case hn_lt: return "<";
    case hn_gt: return ">";
    case hn_le: return "<=";
    case hn_ge: return ">=";
    case hn_assign: return "=";
    case hn_comma: return ",";
    case hn_index: return "[]";
    case hn_index_list: return "[,]";
    case hn_member_ptr: return ".*";
    case hn_member_ptr_arrow: return "->*";
    case hn_int_div: return "div";
    case hn_in: return "in";
    case hn_range: return "..";
    case hn_conditional: return "?:";
    case hn_call: return "call";
    case hn_call_or_index: return "call/index";
    case hn_set: return "set";
    case hn_cast: return "cast";
    case hn_negate: return "neg";
    case hn_not: return "!";
    case hn_complement: return "~";
    case hn_deref: return "deref";
    case hn_address: return "addr";
    case hn_pre_inc: return "++pre";
    case hn_post_inc: return "post++";
    case hn_pre_dec: return "--pre";
    case hn_post_dec: return "post--";
    case hn_sizeof: return "sizeof";
    case hn_plus: return "plus";
    case hn_deref_dynamic: return "*[]";
    case hn_address_dynamic: return "&[]";
    case hn_member: return ".";
    case hn_member_arrow: return "->";
    case hn_base_qualifier: return "base";
    default: return nullptr;
    }
}

// The name is taken by its stored length, not up to a NUL. A null pointer shows as "?", a nameless
// type as "<type>".
std::string type_text(const void* p) {
    const symdb_type* t = static_cast<const symdb_type*>(p);
    if (!t) return "?";
    if (t->name && t->name_length) return std::string(t->name, t->name_length);
    return "<type>";
}

std::string symbol_text(const void* p) {
    const symdb_header* s = static_cast<const symdb_header*>(p);
    return s && s->name ? std::string(s->name, s->name_length) : "?";
}

// Writes the text of the prefix node at i: a leaf whole (false), or the
// opening of a node with children, "(op" (true).
bool node_head(const hll_tree* t, uint32_t i, std::string& out) {
    const hll_cell* c = t->cells;
    const uint32_t kind = c[i].w[0];
    // Meaningful only for kinds whose text directly follows the opening cell; hn_qualified and
    // hn_unresolved work out their own place below.
    const char* text = reinterpret_cast<const char*>(&c[i + 1]);
    switch (kind) {
    case hn_int: {
        const uint32_t v = c[i + 2].w[0];
        out += std::to_string(v) + ":" + type_text(hll_cell_pointer(c[i + 1]));
        return false;
    }
    case hn_int64: {
        const uint64_t v = uint64_t(c[i + 2].w[0]) | uint64_t(c[i + 2].w[1]) << 32;
        out += std::to_string(v) + ":" + type_text(hll_cell_pointer(c[i + 1]));
        return false;
    }
    case hn_real: {
        fp_value f;
        std::memcpy(static_cast<void*>(&f), &c[i + 2], sizeof f);
        char buf[float_text_max];
        format_float_default(buf, f);
        out += std::string(buf) + ":" + type_text(hll_cell_pointer(c[i + 1]));
        return false;
    }
    case hn_symbol: out += symbol_text(hll_cell_pointer(c[i + 1])); return false;
    case hn_other_symbol: out += "sym:" + symbol_text(hll_cell_pointer(c[i + 1])); return false;
    case hn_host_item:
        out += "host:" + std::string(static_cast<const hll_host_item*>(hll_cell_pointer(c[i + 1]))->name);
        return false;
    case hn_range_item: {
        const auto* r = static_cast<const hll_range_item*>(hll_cell_pointer(c[i + 1]));
        char buf[32];
        std::snprintf(buf, sizeof buf, "range:%X--%X", r ? r->start : 0, r ? r->end : 0);
        out += buf;
        return false;
    }
    case hn_string: out += "\"" + std::string(text) + "\""; return false;
    case hn_unresolved: {
        const uint32_t key = prefix_text_cells(c, i + 1);
        // Only the name is shown; the message key and the offset stay out of the text.
        out += "?" + std::string(reinterpret_cast<const char*>(&c[i + 1 + key + 2]));
        return false;
    }
    case hn_this: out += "this"; return false;
    case hn_qualified:
        out += type_text(hll_cell_pointer(c[i + 1])) + "::" + reinterpret_cast<const char*>(&c[i + 2]);
        return false;
    case hn_global: out += "::" + std::string(text); return false;
    case hn_type: out += "type:" + type_text(hll_cell_pointer(c[i + 1])); return false;
    default: break;
    }
    out += "(";
    const char* op = operator_text(kind);
    if (kind == hn_assign_op) {
        const char* base = operator_text(c[i + 1].w[0]);
        out += std::string(base ? base : "?") + "=";
    } else if (op) {
        out += op;
    } else {
        out += "kind" + std::to_string(kind);
    }
    if (kind == hn_cast || kind == hn_base_qualifier) out += " " + type_text(hll_cell_pointer(c[i + 1]));
    if (kind == hn_member || kind == hn_member_arrow) out += " " + std::string(text);
    return true;
}

}  // namespace

// Walks the prefix cells once and counts down the open parents. An int 1 plus an int 2 comes out
// as "(+ 1:int 2:int)" when the type is named int.
std::string hll_tree_dump(const hll_tree* tree) {
    std::string out;
    if (!tree || !tree->count) return out;
    // Iterative: trees nest as deep as their text allows.
    std::vector<uint32_t> open;  // children still to write per open node
    uint32_t at = 0;
    for (;;) {
        // A node promised more children than there are cells.
        if (at >= tree->count) {
            out += "<bad>";
            break;
        }
        // Inside a parent each node is set off by a space, the first child from the operator as
        // well.
        if (!open.empty()) out += " ";
        uint32_t a, n;
        hll_prefix_node_shape(tree, at, &a, &n);
        const bool paren = node_head(tree, at, out);
        at += a;
        if (paren && n) {
            open.push_back(n);
            continue;
        }
        if (paren) out += ")";
        // A node is complete: close every parent it completes.
        while (!open.empty() && --open.back() == 0) {
            out += ")";
            open.pop_back();
        }
        if (open.empty()) break;
    }
    // The root's subtree should end exactly at the last cell; any difference is marked.
    if (at != tree->count) out += " <extra>";
    return out;
}

}  // namespace ksx

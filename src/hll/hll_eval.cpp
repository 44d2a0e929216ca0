/*
 * Walks a prefix-order tree and computes its value, its type or an address. The functions that
 * walk share a cell index passed by pointer: each starts at a node and leaves the index just past
 * that node's subtree, so the next sibling is read by simply calling again, and a branch that is
 * not evaluated still has to be skipped. The mode selects real evaluation, zero placeholders that
 * carry type and location, or skipping. hll_eval_tree resets the shared fields in h.eval and
 * starts at cell 0; hll_eval_node dispatches on the node kind, with separate paths for decaying
 * arrays, addresses and sizeof. The result functions near the end read h.current->result, not the
 * tree.
 */
#include "hll/hll_eval.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/register_file.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/functions.h"
#include "hll/hll_call.h"
#include "hll/hll_context.h"
#include "hll/hll_methods.h"
#include "hll/hll_object.h"
#include "hll/hll_operators.h"
#include "hll/hll_target.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "hll/var_new.h"
#include "symbols/symref.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// The depth of the walk; raises past the limit.
class depth_guard {
public:
    // The count is set to 0 before the raise because a constructor that throws gets no destructor
    // call. The guards further out still run theirs while the error unwinds, and their test for a
    // positive depth keeps the count from going below 0.
    explicit depth_guard(hll_state& h) : h_(h) {
        if (++h_.eval.depth > hll_eval_depth_max) {
            h_.eval.depth = 0;
            hll_raise(h_, "#hll_toodeep");
        }
    }
    ~depth_guard() {
        if (h_.eval.depth > 0) --h_.eval.depth;
    }
    depth_guard(const depth_guard&) = delete;
    depth_guard& operator=(const depth_guard&) = delete;

private:
    hll_state& h_;
};

const void* pointer_at(const hll_tree* t, uint32_t i) { return hll_cell_pointer(t->cells[i]); }
uint32_t word_at(const hll_tree* t, uint32_t i) { return t->cells[i].w[0]; }
// Text lies directly in the cells and may run on over several of them up to its NUL, so the
// pointer is good for as long as the tree is.
const char* text_at(const hll_tree* t, uint32_t i) { return reinterpret_cast<const char*>(&t->cells[i]); }

// Past the whole subtree at *index, without evaluating it.
void skip_subtree(const hll_tree* t, uint32_t* index) {
    // `pending` counts the subtrees still to pass: a node removes itself and adds its children.
    // For a+b*c, stored as + a * b c, it goes 1, 2, 1, 2, 1, 0.
    uint32_t pending = 1;
    while (pending) {
        // A tree that is cut short ends the walk here, before a cell past the end is read.
        if (*index >= t->count) return;
        uint32_t cells, children;
        hll_prefix_node_shape(t, *index, &cells, &children);
        *index += cells;
        pending += children;
        --pending;
    }
}

hll_value* int_result(hll_state& h, int v) { return hll_value_new_int(h, hll_basic_type(h, hbt_int), v); }

// Stands for a value in type mode: the content is zero and only the type, size and location mean
// anything. A null type becomes the default basic type.
hll_value* placeholder(hll_state& h, symdb_type* type, uint32_t location) {
    return hll_value_new_zero(h, type ? type : hll_basic_type(h, hbt_default), location);
}

bool cplusplus(hll_state& h) {
    const hll_language_record* l = hll_current_language(h);
    return l && (l->flags & hll_lang_cplusplus);
}

// An operator applied to a class object of a C++ program calls the
// class's operator function on the target (in type mode: its return
// type); null when the operator applies to the values themselves.
hll_value* binary_overload(hll_state& h, int mode, int op, hll_value* l, hll_value* r, int compound = 0) {
    // `compound` is the operator inside an assignment such as +=, and 0 for the other operators.
    // Callers go on with the built-in operation when null comes back.
    if (!cplusplus(h) || !hll_binary_overload_applies(h, op, l, r)) return nullptr;
    if (mode == hnm_type) return placeholder(h, hll_operator_result_type(h, l, r, op, compound), hll_loc_constant);
    return hll_call_binary_operator(h, l, r, op, compound);
}
hll_value* unary_overload(hll_state& h, int mode, int op, hll_value* v) {
    if (!cplusplus(h) || !hll_unary_overload_applies(h, op, v)) return nullptr;
    if (mode == hnm_type) return placeholder(h, hll_operator_result_type(h, v, nullptr, op, 0), hll_loc_constant);
    return hll_call_unary_operator(h, v, op);
}

// Returns null for a type that has no elements, and the callers then raise with a key of their
// own.
symdb_type* element_type_of(const symdb_type* t) {
    t = hll_resolve_type(const_cast<symdb_type*>(t));
    if (!t) return nullptr;
    switch (t->code) {
    case hll_kind_array:
    case hll_kind_packed_array:
    case hll_kind_extract:
    case hll_kind_pointer:
    case hll_kind_reference: return hll_target_type(t);
    default: return nullptr;
    }
}

uint32_t storage_location(const symdb_header* s, bool variable_node) {
    // The flag byte is compared as a whole, not bit by bit, so one extra bit moves a symbol from
    // register to memory. The value 0x11 counts as a register only when the node is a variable
    // node.
    const uint8_t f = s->flags;
    if (f == 0) return hll_loc_constant;
    if (f == 0x12 || f == 0x14 || f == 0x94 || (variable_node && f == 0x11)) return hll_loc_register;
    return hll_loc_memory;
}

symdb_type* symbol_type(hll_state& h, symdb_header* s) {
    // The cast to symdb_symbol is made only for a variable or function in a form other than the
    // minimal one. Other records get the default type and are not read further.
    if ((s->kind == symk_variable || s->kind == symk_function) && s->form != symform_minimal)
        return hll_symbol_type(h, static_cast<symdb_symbol*>(s));
    return hll_basic_type(h, hbt_default);
}

hll_value* symbol_node(hll_state& h, symdb_header* s, int mode, bool variable_node) {
    if (mode == hnm_type) {
        symdb_type* t = (s->kind == symk_variable || s->kind == symk_function) ? symbol_type(h, s)
                                                                               : hll_basic_type(h, hbt_default);
        return placeholder(h, t, storage_location(s, variable_node));
    }
    return hll_symbol_value(h, s);
}

hll_value* eval_children_skip(hll_state& h, const hll_tree* t, uint32_t* index, uint32_t children) {
    for (uint32_t i = 0; i < children; ++i) skip_subtree(t, index);
    // The long 1 is a dummy that gives callers a non-null value with a type; its content has no
    // meaning.
    return hll_value_new_int(h, hll_basic_type(h, hbt_long), 1);
}

// A comparison or logical result of the node's mode.
hll_value* truth(hll_state& h, int mode, bool v) {
    if (mode == hnm_type) return placeholder(h, hll_basic_type(h, hbt_int), hll_loc_constant);
    return int_result(h, v ? 1 : 0);
}

// A call of a target function: the callee, then the arguments typed by
// the function's parameters (a reference parameter takes the argument's
// address; a string literal is copied onto the target stack and passed
// as a char pointer), then the call.
hll_value* target_call_node(hll_state& h, const hll_tree* t, uint32_t* index, uint32_t count) {
    // A method (obj.m(), p->m(), obj.Base::m()) or a pointer to method
    // ((obj.*pmf)()): the object pointer is passed first; the method is
    // chosen by the arguments.
    const uint32_t at = *index;
    // The callee kind is read without moving the index, because the method path and the plain path
    // consume the node in different ways.
    const uint32_t callee_kind = word_at(t, at);
    if (callee_kind == hn_member || callee_kind == hn_member_arrow || callee_kind == hn_member_ptr ||
        callee_kind == hn_member_ptr_arrow) {
        hll_method_call call;
        hll_value* object = nullptr;
        hll_value* pointer = nullptr;
        const char* name = nullptr;
        if (callee_kind == hn_member || callee_kind == hn_member_arrow) {
            name = text_at(t, at + 1);
            uint32_t cells, children;
            hll_prefix_node_shape(t, at, &cells, &children);
            *index = at + cells;
            symdb_type* qualifier = nullptr;
            // A base qualifier is stored between the member node and its object, so it has to be
            // consumed before the object can be evaluated.
            if (word_at(t, *index) == hn_base_qualifier) {
                qualifier = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, *index + 1)));
                hll_prefix_node_shape(t, *index, &cells, &children);
                *index += cells;
            }
            object = hll_eval_node(h, nullptr, t, index, hnm_value);
            // The pointer is followed first and the base chosen after it, since the base is
            // selected in the object and not in the pointer.
            if (callee_kind == hn_member_arrow) object = hll_value_dereference(h, object);
            if (qualifier) object = hll_select_base(h, object, qualifier);
        } else {
            uint32_t cells, children;
            hll_prefix_node_shape(t, at, &cells, &children);
            *index = at + cells;
            object = hll_eval_node(h, nullptr, t, index, hnm_value);
            pointer = hll_eval_node(h, nullptr, t, index, hnm_value);
            if (callee_kind == hn_member_ptr_arrow) object = hll_value_dereference(h, object);
        }
        // Slot 0 is kept free for the object pointer. A call with `self` passes the whole array;
        // one without it passes the array from slot 1, so the arguments need not be moved in
        // either case.
        std::vector<hll_value*> args(1, nullptr);
        for (uint32_t i = 0; i < count; ++i) args.push_back(hll_eval_operand(h, nullptr, t, index, hnm_value));
        // The arguments are already evaluated here because the choice among methods of one name
        // needs them. A pointer to method has fixed its target and needs no such choice.
        call = pointer ? hll_method_pointer_call(h, object, pointer)
                       : hll_find_method_call(h, object, name, std::strlen(name), args.data() + 1, int(count));
        if (!call.self) return hll_call_target_function(h, call.callee, int(count), args.data() + 1);
        args[0] = call.self;
        return hll_call_target_function(h, call.callee, int(args.size()), args.data());
    }
    hll_value* callee = hll_eval_node(h, nullptr, t, index, hnm_value);
    symdb_type* ignored = nullptr;
    symdb_symbol** parameters = hll_function_parameters(h, hll_function_entry(h, callee, &ignored));
    // String literals lower the stack pointer; it is put back after the
    // call, also when the call fails.
    uint32_t sp_before = 0;
    bool sp_moved = false;
    try {
        std::vector<hll_value*> args;
        // The parameter list ends with a null entry and p stays on it, so arguments beyond the
        // declared parameters are evaluated without an expected type.
        symdb_symbol** p = parameters;
        for (uint32_t i = 0; i < count; ++i) {
            symdb_type* pt = *p ? hll_resolve_type((*p)->type) : nullptr;
            const uint32_t at = *index;
            if (word_at(t, at) == hn_string) {
                const char* text = text_at(t, at + 1);
                const size_t n = std::strlen(text);
                skip_subtree(t, index);
                uint32_t sp = hll_current_sp(h);
                // Only the first literal records the stack pointer; a later one already sees the
                // lowered value, and restoring that would leave stack space taken.
                if (!sp_moved) sp_before = sp;
                // Below a class result an earlier call left there.
                if (h.eval.call_stack_floor && h.eval.call_stack_floor < sp) sp = h.eval.call_stack_floor;
                sp_moved = true;
                // Makes room for the text and its NUL, rounded up to 4 bytes: a length of 3 takes
                // 4 bytes, and lengths of 4 and 5 take 8.
                sp -= uint32_t(n + 4) & ~3u;
                args.push_back(hll_string_literal_op(h, text, n, {sp, hll_data_class(h)}, nullptr, hso_make));
                // The register is lowered after the text is written, so that the next literal, or
                // a call inside a later argument, is placed below this one.
                hll_register_write_word(h, sp);
            } else if (pt && pt->code == hll_kind_reference) {
                args.push_back(hll_eval_node_address(h, t, index, hnm_value));
            } else {
                args.push_back(hll_eval_operand(h, pt, t, index, hnm_value));
            }
            if (*p) ++p;
        }
        hll_value* result = hll_call_target_function(h, callee, int(args.size()), args.data());
        if (sp_moved) hll_register_write_word(h, sp_before);
        return result;
    } catch (...) {
        // A failed call puts the stack pointer back as well, except when `open` is var_open_call:
        // then the lowered value stays in the register.
        if (sp_moved && h.formats.current.open != var_open_call) hll_register_write_word(h, sp_before);
        throw;
    }
}

hll_value* call_node(hll_state& h, const hll_tree* t, uint32_t* index, int mode, uint32_t count) {
    // The callee: a \NAME host item calls the command language's function.
    const uint32_t at = *index;
    if (at < t->count && word_at(t, at) == hn_host_item) {
        const hll_host_item* item = static_cast<const hll_host_item*>(pointer_at(t, at + 1));
        if (!item->function) hll_raise(h, "#hll_invop");  // a script variable is no function
        skip_subtree(t, index);
        std::vector<hll_value*> args;
        for (uint32_t i = 0; i < count; ++i) {
            // A name the program does not know is passed as its text.
            if (word_at(t, *index) == hn_unresolved) {
                const uint32_t u = *index;
                // The name stands behind the key in the node. The key with its NUL fills whole
                // 16-byte cells, so 15 characters take one cell and 16 take two; two more cells
                // follow before the name starts.
                const uint32_t key_cells = (uint32_t(std::strlen(text_at(t, u + 1))) + 16) / 16;
                const char* name = text_at(t, u + 1 + key_cells + 2);
                skip_subtree(t, index);
                args.push_back(hll_string_literal_op(h, name, std::strlen(name), {0, 0}, nullptr, hso_make));
                continue;
            }
            args.push_back(hll_eval_node(h, nullptr, t, index, mode));
        }
        // item->type is the function's type and its base is the return type, so the type is known
        // without running the handler.
        if (mode == hnm_type) return placeholder(h, static_cast<symdb_type*>(item->type->base), hll_loc_constant);
        return hll_call_host_function(h, item, args.data(), int(args.size()));
    }
    if (mode == hnm_type) {
        hll_value* callee = hll_eval_node(h, nullptr, t, index, hnm_type);
        // The arguments do not affect the type, but they have to be walked to leave the index
        // behind the call.
        for (uint32_t i = 0; i < count; ++i) hll_eval_node(h, nullptr, t, index, hnm_type);
        symdb_type* f = hll_resolve_type(callee->type);
        // The callee may be a function or a pointer to one; a single pointer level is taken off.
        if (f && f->code == hll_kind_pointer) f = hll_resolve_type(static_cast<symdb_type*>(f->base));
        if (!f || f->code != hll_kind_function) hll_raise(h, "#hll_noftype");
        return placeholder(h, static_cast<symdb_type*>(f->base), hll_loc_constant);
    }
    return target_call_node(h, t, index, count);
}

// The elements of a sequence (a comma node and the comma nodes inside
// it, left to right): the cell index of each element. *index goes past
// the whole sequence.
std::vector<uint32_t> sequence_elements(const hll_tree* t, uint32_t* index) {
    // Nested comma nodes are flattened, so comma(comma(1,2),3) gives the cells of 1, 2 and 3.
    // Indexes are returned instead of values because each element is evaluated later with its own
    // member's type as context.
    std::vector<uint32_t> out;
    uint32_t pending = 1;
    while (pending && *index < t->count) {
        --pending;
        if (word_at(t, *index) == hn_comma) {
            uint32_t cells, children;
            hll_prefix_node_shape(t, *index, &cells, &children);
            *index += cells;
            pending += children;
            continue;
        }
        out.push_back(*index);
        skip_subtree(t, index);
    }
    return out;
}

// The member that element `k` of an aggregate list sets or compares:
// members after the base classes, in order; a static member through its
// symbol.
hll_value* aggregate_member(hll_state& h, hll_value* object, symdb_type* type, size_t k) {
    // A lazy type has to be completed before its base count, member count and members are read.
    if ((type->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, type);
    const int bases = (type->flags & symtf_class_header) ? symdb_class_header_of(type)->base_count : 0;
    // Base classes take the first entries of the member table: with two bases, element 0 of the
    // list belongs to entry 2.
    const size_t i = size_t(bases) + k;
    if (i >= size_t(type->count)) hll_raise(h, "#hll_tmvalues");
    const symdb_member& m = symdb_members_of(type)[i];
    if (m.flags & symmf_static) {
        if (!m.symbol || m.byte || !m.type) hll_raise_detail_length(h, "#hll_smemnfd", m.name, m.name_length);
        return hll_symbol_value(h, m.symbol);
    }
    return hll_member_at(h, object, 0, int(i), type);
}

// s == (a, b, ...): member by member until the first unequal one.
bool aggregate_equal(hll_state& h, hll_value* object, const hll_tree* t, const std::vector<uint32_t>& elements) {
    symdb_type* type = hll_resolve_type(object->type);
    // Only the listed members are compared, so a list of two values against a struct of three
    // ignores the third. Elements behind the first difference are not evaluated.
    for (size_t k = 0; k < elements.size(); ++k) {
        hll_value* m = aggregate_member(h, object, type, k);
        uint32_t at = elements[k];
        hll_value* e = hll_eval_node(h, m->type, t, &at, hnm_value);
        if (!hll_equal(h, m, e)) return false;
    }
    return true;
}

// s = (a, b, ...) and x[i..j] = (a, b, ...): each element into its member
// or extract element, in order; what was stored before a failure stays.
void aggregate_fill(hll_state& h, hll_value* object, const hll_tree* t, const std::vector<uint32_t>& elements) {
    symdb_type* type = hll_resolve_type(object->type);
    for (size_t k = 0; k < elements.size(); ++k) {
        uint32_t at = elements[k];
        if (type->code == hll_kind_extract) {
            const hll_extract_body* body = static_cast<const hll_extract_body*>(type->base);
            // Elements past the extract's last would be written beside it.
            if (int64_t(k) > int64_t(body->last) - body->first) hll_raise(h, "#hll_tmvalues");
            symdb_type* element = body->element;
            hll_value* e = hll_eval_node(h, element, t, &at, hnm_value);
            hll_assign_extract_element(h, object, e, int32_t(k));
            continue;
        }
        hll_value* m = aggregate_member(h, object, type, k);
        hll_value* e = hll_eval_node(h, m->type, t, &at, hnm_value);
        hll_assign(h, m, e);
    }
    // The stores went through the members and not through `object` itself, so its own copy of the
    // contents is out of date.
    object->stale = 1;
}

// One subscript list (23): the array, then each subscript from the left.
hll_value* index_list(hll_state& h, const hll_tree* t, uint32_t* index, int mode, uint32_t count) {
    hll_value* v = hll_eval_operand(h, nullptr, t, index, mode);
    // Has to be read right after the operand: evaluating a subscript can overwrite
    // h.eval.decayed_array. It holds the full array type, whose bounds are lost in the decayed
    // pointer.
    symdb_type* array = h.eval.decayed_array;
    hll_extract_body* extract = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        symdb_type* index_type = nullptr;
        // The declared index type is passed as context, so an enumerator written as a subscript
        // can be resolved by name.
        if (array && array->code == hll_kind_array && array->base) index_type = symdb_array_of(array)->index;
        hll_value* s = hll_eval_node(h, index_type, t, index, mode);
        if (mode == hnm_skip) continue;
        if (mode == hnm_type) {
            symdb_type* e = element_type_of(v->type);
            if (!e) hll_raise_detail_length(h, "#hll_noarray", v->type->name, v->type->name_length);
            v = placeholder(h, e, hll_loc_memory);
            continue;
        }
        // From the first range on the value is a nested extract: the first
        // extract widens the value, each later one becomes the element type
        // of the one before.
        if (s->type->code == hll_kind_pair || extract) {
            int32_t first, last;
            if (s->type->code == hll_kind_pair) {
                hll_value_read_pair(h, s, &first, &last);
            } else {
                // Behind a range, a single subscript acts as a range of one: in a[1..3, 2] the
                // second part is handled as 2..2.
                first = last = hll_value_as_int32(h, s);
            }
            // The first range applies to the array itself, a later one to the element type of the
            // extract before it. Either has to be an array, otherwise the name of the type goes
            // into the error.
            symdb_type* of = hll_resolve_type(extract ? extract->element : array);
            if (!of || of->code != hll_kind_array) {
                of = of ? of : v->type;
                hll_raise_detail_length(h, "#hll_noarray", of->name, of->name_length);
            }
            symdb_type* e = hll_type_array_extract(h, of, first, last);
            if (!extract) {
                // The operand has decayed to a pointer to the first element; it is turned back
                // into the array object before it can be widened to the extract.
                if (hll_kind_of(v->type) == hll_kind_pointer) v = hll_value_deref_pointer(h, of, v);
                v = hll_value_widen_array(h, v, e);
            } else {
                extract->element = e;
            }
            // Keeps hold of the new extract's body, so that the next subscript can replace its
            // element type in place.
            extract = static_cast<hll_extract_body*>(const_cast<void*>(e->base));
            continue;
        }
        // An array declared from 5 passes 5 as its lower bound, while a value without array type
        // passes 0.
        const int32_t lower = array && array->code == hll_kind_array && array->base ? symdb_array_of(array)->lower : 0;
        v = hll_value_index(h, v, s, array ? lower : 0);
        // An element that is an array itself supplies the bounds for the next subscript; for other
        // elements the bounds are dropped.
        array = hll_resolve_type(v->type);
        if (array && array->code != hll_kind_array) array = nullptr;
    }
    if (mode == hnm_skip) return hll_value_new_int(h, hll_basic_type(h, hbt_long), 1);
    return v;
}

// A slice a[i..j]: an extract of the array (or of what the pointer points to).
hll_value* slice(hll_state& h, hll_value* array, int32_t first, int32_t last) {
    array = hll_value_deref_pointer(h, nullptr, array);
    symdb_type* e = hll_type_array_extract(h, array->type, first, last);
    return hll_value_widen_array(h, array, e);
}

}  // namespace

// Both ends are reduced to 0..255 and included. Bits beyond `bytes` are dropped, and nothing is
// set when first is above last. The range 3..5 turns a zero first byte into 0x38.
void hll_set_bits(uint8_t* bits, size_t bytes, int first, int last) {
    first &= 255;
    last &= 255;
    for (int i = first; i <= last && size_t(i / 8) < bytes; ++i) bits[i / 8] |= uint8_t(1u << (i % 8));
}

// Evaluates an operand the way C uses an array in an expression: an array variable becomes a
// pointer to its first element. Its array type is left in h.eval.decayed_array for a caller that
// needs the bounds. Only a plain symbol node is treated like this; other nodes go to
// hll_eval_node.
hll_value* hll_eval_operand(hll_state& h, symdb_type* context, const hll_tree* t, uint32_t* index, int mode) {
    const uint32_t at = *index;
    if (at < t->count && word_at(t, at) == hn_symbol) {
        symdb_header* s = static_cast<symdb_header*>(const_cast<void*>(pointer_at(t, at + 1)));
        if (s->kind == symk_variable) {
            symdb_type* type = hll_resolve_type(symbol_type(h, s));
            if (type && type->code == hll_kind_array) {
                skip_subtree(t, index);
                h.eval.decayed_array = type;
                if (mode == hnm_skip) return hll_value_new_int(h, hll_basic_type(h, hbt_long), 1);
                symdb_type* pointer = hll_type_pointer_to(h, hll_target_type(type));
                if (mode == hnm_type) return placeholder(h, pointer, hll_loc_constant);
                hll_value* p = hll_symbol_address_of(h, s);
                // The address stays the same; only the type changes, from pointer to array to
                // pointer to element.
                p->type = hll_resolve_type(pointer);
                return p;
            }
        }
    }
    // Cleared so that the array of an earlier operand is not taken for the array of this one.
    h.eval.decayed_array = nullptr;
    return hll_eval_node(h, context, t, index, mode);
}

// Gives the address a node designates. Symbols and range items are handled without reading their
// contents, and the remaining kinds are evaluated first and then asked for their address.
hll_value* hll_eval_node_address(hll_state& h, const hll_tree* t, uint32_t* index, int mode) {
    const uint32_t at = *index;
    const uint32_t kind = word_at(t, at);
    if (kind == hn_symbol || kind == hn_other_symbol) {
        symdb_header* s = static_cast<symdb_header*>(const_cast<void*>(pointer_at(t, at + 1)));
        skip_subtree(t, index);
        if (mode == hnm_type) {
            // Type mode makes the lvalue check from the symbol's flags alone: without the based or
            // memory flag there is no address to take.
            if (!(s->flags & (symf_based | symf_memory))) hll_raise(h, "#hll_nolvalue");
            symdb_type* type = kind == hn_symbol ? symbol_type(h, s) : hll_basic_type(h, hbt_default);
            return placeholder(h, hll_type_pointer_to(h, type), hll_loc_constant);
        }
        if (mode == hnm_skip) return hll_value_new_int(h, hll_basic_type(h, hbt_long), 1);
        return hll_symbol_address_of(h, s);
    }
    if (kind == hn_range_item) {
        const hll_range_item* range = static_cast<const hll_range_item*>(pointer_at(t, at + 1));
        skip_subtree(t, index);
        if (mode == hnm_type)
            return placeholder(h, hll_type_pointer_to(h, hll_basic_type(h, hbt_default)), hll_loc_constant);
        if (mode == hnm_skip) return hll_value_new_int(h, hll_basic_type(h, hbt_long), 1);
        return hll_code_symbol_pointer(h, range);
    }
    // &*p is p itself. The index steps over the one cell of the dereference node and the pointer
    // is evaluated, so the target of p is not read.
    if (kind == hn_deref) {
        ++*index;
        return hll_eval_node(h, nullptr, t, index, mode);
    }
    hll_value* v = hll_eval_node(h, nullptr, t, index, mode);
    if (mode == hnm_skip) return v;
    if (mode == hnm_type) {
        // In type mode the placeholder's location stands in for the value, so anything not marked
        // as memory is refused as an operand of &.
        if (v->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
        return placeholder(h, hll_type_pointer_to(h, v->type), hll_loc_constant);
    }
    return hll_value_address_of(h, v);
}

// Works from types alone, so sizeof(i++) leaves i as it was. An array symbol is measured whole
// because it does not pass through the decay of hll_eval_operand, and a function counts as 0.
hll_value* hll_eval_sizeof(hll_state& h, const hll_tree* t, uint32_t* index) {
    const uint32_t at = *index;
    const uint32_t kind = word_at(t, at);
    int32_t size = 0;
    switch (kind) {
    case hn_symbol: {
        symdb_header* s = static_cast<symdb_header*>(const_cast<void*>(pointer_at(t, at + 1)));
        skip_subtree(t, index);
        size = s->kind == symk_function ? 0 : hll_type_size(symbol_type(h, s));
        break;
    }
    case hn_host_item: {
        const hll_host_item* item = static_cast<const hll_host_item*>(pointer_at(t, at + 1));
        skip_subtree(t, index);
        size = hll_type_size(item->type);
        break;
    }
    case hn_other_symbol: skip_subtree(t, index); break;
    case hn_range_item: {
        const hll_range_item* range = static_cast<const hll_range_item*>(pointer_at(t, at + 1));
        skip_subtree(t, index);
        // The range's end is inclusive: 0x100 to 0x10F gives 16.
        size = int32_t(range->end - range->start + 1);
        break;
    }
    case hn_deref: {
        ++*index;
        hll_value* v = hll_eval_node(h, nullptr, t, index, hnm_type);
        const symdb_type* ty = hll_resolve_type(v->type);
        // Something other than a pointer counts as one byte, in line with hll_eval_node, which
        // gives the target of a dereferenced plain number the type char.
        size = ty && ty->code == hll_kind_pointer ? hll_type_size(hll_target_type(ty)) : 1;
        break;
    }
    default: size = hll_eval_node(h, nullptr, t, index, hnm_type)->size; break;
    }
    return int_result(h, size);
}

// Evaluates one node and its children. `context` is the type the surroundings expect: it resolves
// names unknown to the symbol lookup, types a set constructor and types the ends of a range.
// *index has to stand on the first cell of a node.
hll_value* hll_eval_node(hll_state& h, symdb_type* context, const hll_tree* t, uint32_t* index, int mode) {
    depth_guard depth(h);
    const uint32_t at = *index;
    // An index outside the tree or a kind outside the known range means a malformed tree. Both are
    // tested before the node's shape is computed from them.
    if (at >= t->count) hll_raise_fatal(h);
    const uint32_t kind = word_at(t, at);
    if (kind < hn_add || kind > hn_last) hll_raise_fatal(h);
    uint32_t cells, children;
    // The index is put on the first child before the switch. The cases read their own data
    // relative to `at` and their children through `index`, and the two must not be mixed.
    hll_prefix_node_shape(t, at, &cells, &children);
    *index = at + cells;
    context = hll_resolve_type(context);
    // Skipping is finished here, so the cases below see only value or type mode.
    if (mode == hnm_skip) return eval_children_skip(h, t, index, children);

    switch (kind) {
    case hn_add:
    case hn_sub: {
        // Addition and subtraction use the decaying form, so an array name can take part in
        // pointer arithmetic. The other arithmetic operators evaluate their operands as they are.
        hll_value* l = hll_eval_operand(h, nullptr, t, index, mode);
        hll_value* r = hll_eval_operand(h, nullptr, t, index, mode);
        if (hll_value* v = binary_overload(h, mode, int(kind), l, r)) return v;
        return kind == hn_add ? hll_add(h, l, r) : hll_subtract(h, l, r);
    }
    case hn_mul:
    case hn_div:
    case hn_mod:
    case hn_shl:
    case hn_shr:
    case hn_and:
    case hn_or:
    case hn_xor:
    case hn_int_div: {
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        hll_value* r = hll_eval_node(h, nullptr, t, index, mode);
        if (hll_value* v = kind == hn_int_div ? nullptr : binary_overload(h, mode, int(kind), l, r)) return v;
        // Placeholders hold zero, so really dividing them would be a division by zero. The result
        // takes the type of the left operand instead.
        if (mode == hnm_type && (kind == hn_div || kind == hn_int_div || kind == hn_mod))
            return placeholder(h, l->type, hll_loc_constant);
        return hll_arith(h, l, r, kind == hn_int_div ? hop_div : int(kind));
    }
    case hn_andand:
    case hn_oror: {
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        // The right operand is not evaluated yet, so the left value stands in for both sides of
        // this test. Evaluating the right one first would defeat the short cut below.
        if (cplusplus(h) && hll_binary_overload_applies(h, int(kind), l, l)) {
            // A class's && and || take both operands (no short cut).
            hll_value* r = hll_eval_node(h, nullptr, t, index, mode);
            return binary_overload(h, mode, int(kind), l, r);
        }
        if (mode == hnm_type) {
            hll_eval_node(h, nullptr, t, index, mode);
            return truth(h, mode, false);
        }
        const bool lz = hll_is_zero(h, l);
        // A zero left side settles &&, and a non-zero one settles ||. The right subtree is then
        // stepped over without evaluation, so a call or an increment in it does not happen.
        if ((kind == hn_andand && lz) || (kind == hn_oror && !lz)) {
            skip_subtree(t, index);
            return int_result(h, kind == hn_andand ? 0 : 1);
        }
        hll_value* r = hll_eval_node(h, nullptr, t, index, mode);
        return int_result(h, hll_is_zero(h, r) ? 0 : 1);
    }
    case hn_xor_logical: {
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        hll_value* r = hll_eval_node(h, nullptr, t, index, mode);
        if (mode == hnm_type) return truth(h, mode, false);
        return int_result(h, (!hll_is_zero(h, l)) != (!hll_is_zero(h, r)) ? 1 : 0);
    }
    case hn_eq:
    case hn_ne: {
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        const uint32_t right = *index;
        // A string literal on the right is compared as text, not as a pointer. The left side is a
        // host value or gives the target address where the comparison starts.
        if (word_at(t, right) == hn_string && mode == hnm_value) {
            const char* text = text_at(t, right + 1);
            skip_subtree(t, index);
            if (l->location == hll_loc_host)
                return hll_string_literal_op(h, text, std::strlen(text), {0, 0}, l,
                                             kind == hn_eq ? hso_equal_host : hso_unequal_host);
            hll_value* p = hll_value_promote(h, l);
            const hll_address a = hll_value_as_address(h, p);
            return hll_string_literal_op(h, text, std::strlen(text), a, nullptr,
                                         kind == hn_eq ? hso_equal_target : hso_unequal_target);
        }
        // A struct compared with a parenthesized list goes member by member. The comma node must
        // not be evaluated as a comma operator here, since that would keep only its last value.
        if (word_at(t, right) == hn_comma && l->type->code == hll_kind_struct) {
            const std::vector<uint32_t> elements = sequence_elements(t, index);
            if (mode == hnm_type) return truth(h, mode, false);
            const bool eq = aggregate_equal(h, l, t, elements);
            return int_result(h, (kind == hn_eq) == eq ? 1 : 0);
        }
        // The left side's type is the context for the right one, so an enumerator can be written
        // by name in a comparison with an enum variable.
        hll_value* r = hll_eval_node(h, l->type, t, index, mode);
        if (l->type->code != hll_kind_extract)
            if (hll_value* v = binary_overload(h, mode, int(kind), l, r)) return v;
        if (mode == hnm_type) return truth(h, mode, false);
        int eq;
        if (l->type->code == hll_kind_extract) {
            eq = hll_extract_equal(h, l, r);
        } else {
            eq = hll_equal(h, l, r);
        }
        return int_result(h, (kind == hn_eq) == (eq != 0) ? 1 : 0);
    }
    case hn_lt:
    case hn_gt:
    case hn_le:
    case hn_ge: {
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        hll_value* r = hll_eval_node(h, l->type, t, index, mode);
        if (hll_value* v = binary_overload(h, mode, int(kind), l, r)) return v;
        if (mode == hnm_type) return truth(h, mode, false);
        // One less-than test serves all four operators: a > b is b < a, a <= b is the negation of
        // b < a, and a >= b is the negation of a < b. The operands themselves were evaluated from
        // left to right.
        switch (kind) {
        case hn_lt: return int_result(h, hll_less(h, l, r));
        case hn_gt: return int_result(h, hll_less(h, r, l));
        case hn_le: return int_result(h, !hll_less(h, r, l));
        default: return int_result(h, !hll_less(h, l, r));
        }
    }
    case hn_assign: {
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        const uint32_t right = *index;
        if (word_at(t, right) == hn_string && mode == hnm_value) {
            const char* text = text_at(t, right + 1);
            skip_subtree(t, index);
            if (l->location == hll_loc_host) {
                // The text is stored only when `open` is negative and not var_open_no_effects. In
                // the other cases the left value is returned and nothing is written.
                if (h.formats.current.open < 0 && h.formats.current.open != var_open_no_effects)
                    hll_string_literal_op(h, text, std::strlen(text), {0, 0}, l, hso_copy_host);
                l->stale = 1;
                return l;
            }
            // The text is written to the address that the promoted left value gives; for a pointer
            // this is where it points, and the pointer itself keeps its value.
            const hll_address a = hll_value_as_address(h, hll_value_promote(h, l));
            // A null address, with offset and access class both 0, gets no store.
            if (a.offset || a.access_class) {
                if (h.formats.current.open < 0 && h.formats.current.open != var_open_no_effects)
                    hll_string_literal_op(h, text, std::strlen(text), a, nullptr, hso_make);
            }
            l->stale = 1;
            return l;
        }
        if (word_at(t, right) == hn_comma &&
            (l->type->code == hll_kind_struct || l->type->code == hll_kind_extract)) {
            const std::vector<uint32_t> elements = sequence_elements(t, index);
            if (mode == hnm_value) aggregate_fill(h, l, t, elements);
            return l;
        }
        hll_value* r = hll_eval_node(h, l->type, t, index, mode);
        // In type mode an assignment has the type of its left side, and nothing is stored or
        // called on the target.
        if (mode != hnm_value) return l;
        if (l->type->code == hll_kind_extract) return hll_assign_array_extract(h, l, r);
        if (hll_value* v = binary_overload(h, mode, int(kind), l, r)) return v;
        return hll_assign(h, l, r);
    }
    case hn_comma:
        hll_eval_node(h, nullptr, t, index, mode);
        return hll_eval_node(h, nullptr, t, index, mode);
    case hn_index: {
        hll_value* a = hll_eval_operand(h, nullptr, t, index, mode);
        hll_value* s = hll_eval_operand(h, nullptr, t, index, mode);
        if (a->type->code != hll_kind_extract && s->type->code != hll_kind_pair)
            if (hll_value* v = binary_overload(h, mode, int(kind), a, s)) return v;
        if (mode == hnm_type) {
            symdb_type* e = element_type_of(a->type);
            if (!e) hll_raise(h, "#hll_noptr");
            return placeholder(h, e, a->location == hll_loc_host ? hll_loc_host : hll_loc_memory);
        }
        // A range subscript, or a subscript of something already sliced, gives a slice. A single
        // number then counts as a range of one element.
        if (s->type->code == hll_kind_pair || a->type->code == hll_kind_extract) {
            int32_t first, last;
            if (s->type->code == hll_kind_pair) {
                hll_value_read_pair(h, s, &first, &last);
            } else {
                first = last = hll_value_as_int32(h, s);
            }
            return slice(h, a, first, last);
        }
        // For a union the subscript picks a member by its number from 0. A number outside the
        // member list gives the union itself.
        if (a->type->code == hll_kind_union) {
            const int32_t i = hll_value_as_int32(h, s);
            if (i >= 0 && i < a->type->count) return hll_member_at(h, a, 0, i, a->type);
            return a;
        }
        return hll_value_index(h, a, s, 0);
    }
    // The first child is the array, so one less than the number of children is the number of
    // subscripts.
    case hn_index_list: return index_list(h, t, index, mode, children - 1);
    case hn_member_ptr:
    case hn_member_ptr_arrow: {
        hll_value* object = hll_eval_node(h, nullptr, t, index, mode);
        hll_value* pointer = hll_eval_node(h, nullptr, t, index, mode);
        symdb_type* pt = hll_resolve_type(pointer->type);
        if (!pt || (pt->code != hll_kind_member_pointer && pt->code != hll_kind_method_pointer))
            hll_raise(h, "#hll_notptm");
        // Type mode answers before the test for a method pointer, so such a pointer has a type
        // here although it has no value. Calls through it take their own path in target_call_node.
        if (mode == hnm_type) return placeholder(h, static_cast<symdb_type*>(pt->base), hll_loc_memory);
        if (pt->code == hll_kind_method_pointer) hll_raise(h, "#hll_notavail");  // only called
        if (kind == hn_member_ptr_arrow) object = hll_value_dereference(h, object);
        return hll_member_pointer_target(h, object, pointer);
    }
    case hn_assign_op: {
        // The cell behind the node's first one holds the operator, for example the addition in +=.
        const int op = int(word_at(t, at + 1));
        hll_value* l = hll_eval_node(h, nullptr, t, index, mode);
        hll_value* r = hll_eval_node(h, l->type, t, index, mode);
        if (hll_value* v = binary_overload(h, mode, hn_assign_op, l, r, op)) return v;
        if (mode != hnm_value) return l;
        // The left operand was evaluated once and is used both as input and as the place to store,
        // so in a[i++] += 1 the index moves once.
        hll_value* v = op == hop_add ? hll_add(h, l, r) : op == hop_sub ? hll_subtract(h, l, r) : hll_arith(h, l, r, op);
        return hll_assign(h, l, v);
    }
    case hn_in: {
        hll_value* e = hll_eval_node(h, nullptr, t, index, mode);
        // The right side gets a set type built from the element's type as context; without it a
        // set constructor written there would raise.
        hll_value* s = hll_eval_node(h, hll_type_set(h, e->type), t, index, mode);
        if (mode == hnm_type) return placeholder(h, hll_basic_type(h, hbt_bool), hll_loc_constant);
        if (s->type->code != hll_kind_set) hll_raise(h, "#hll_notset");
        // At least one byte is kept, so the buffer is valid for a set of size 0. Element 10 is bit
        // 2 of byte 1.
        std::vector<uint8_t> bits(size_t(s->size > 0 ? s->size : 1), 0);
        hll_value_read_set(h, s, bits.data(), 0, int32_t(bits.size()));
        const int64_t n = hll_value_as_int32(h, e);
        // An element beyond the set's bits is not in it.
        const bool in = n >= 0 && n < int64_t(s->size) * 8 && ((bits[size_t(n / 8)] >> (n % 8)) & 1);
        return hll_value_new_int(h, hll_basic_type(h, hbt_bool), in ? 1 : 0);
    }
    case hn_range: {
        hll_value* lo = hll_eval_node(h, context, t, index, mode);
        hll_value* hi = hll_eval_node(h, context, t, index, mode);
        // Without an expected type the two ends form a pair of int.
        symdb_type* pair = hll_type_pair(h, context ? context : hll_basic_type(h, hbt_int));
        if (mode == hnm_type) return placeholder(h, pair, hll_loc_constant);
        return hll_value_new_pair(h, pair, hll_value_as_int32(h, lo), hll_value_as_int32(h, hi));
    }
    case hn_conditional: {
        hll_value* c = hll_eval_node(h, nullptr, t, index, mode);
        if (mode == hnm_type) {
            // The second operand determines the type. The third is walked only to move the index
            // past it.
            hll_value* a = hll_eval_node(h, nullptr, t, index, mode);
            hll_eval_node(h, nullptr, t, index, mode);
            return a;
        }
        // One branch is evaluated and the other stepped over, so side effects in the branch not
        // taken do not happen. On zero the skip comes first, otherwise last.
        if (hll_is_zero(h, c)) {
            skip_subtree(t, index);
            return hll_eval_node(h, nullptr, t, index, mode);
        }
        hll_value* a = hll_eval_node(h, nullptr, t, index, mode);
        skip_subtree(t, index);
        return a;
    }
    case hn_int: {
        symdb_type* type = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, at + 1)));
        if (mode == hnm_type) return placeholder(h, type, hll_loc_constant);
        return hll_value_new_int(h, type, int32_t(word_at(t, at + 2)));
    }
    case hn_int64: {
        symdb_type* type = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, at + 1)));
        if (mode == hnm_type) return placeholder(h, type, hll_loc_constant);
        return hll_value_new_integer(h, type, t->cells[at + 2].w[0], t->cells[at + 2].w[1]);
    }
    case hn_real: {
        symdb_type* type = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, at + 1)));
        if (mode == hnm_type) return placeholder(h, type, hll_loc_constant);
        fp_value f;
        // The number's bytes are stored in the cells themselves and are copied out instead of
        // being read through a cast pointer.
        std::memcpy(static_cast<void*>(&f), &t->cells[at + 2], sizeof f);
        return hll_value_new_float(h, type, f);
    }
    case hn_symbol:
    case hn_other_symbol: {
        symdb_header* s = static_cast<symdb_header*>(const_cast<void*>(pointer_at(t, at + 1)));
        return symbol_node(h, s, mode, kind == hn_symbol);
    }
    case hn_host_item: {
        const hll_host_item* item = static_cast<const hll_host_item*>(pointer_at(t, at + 1));
        if (!item->function) {
            // A script variable: its storage, once it is known to be live.
            if (mode == hnm_type) return placeholder(h, item->type, hll_loc_host);
            var_script_variable_check(h, item);
            return hll_host_item_value(h, item);
        }
        if (mode == hnm_type) return placeholder(h, static_cast<symdb_type*>(item->type->base), hll_loc_constant);
        // A host function named without parentheses is called with no arguments; one that needs
        // some raises in the count check of hll_call_host_function.
        return hll_call_host_function(h, item, nullptr, 0);
    }
    case hn_range_item: {
        if (mode == hnm_type) return placeholder(h, hll_basic_type(h, hbt_default), hll_loc_memory);
        return hll_range_value(h, static_cast<const hll_range_item*>(pointer_at(t, at + 1)));
    }
    case hn_call:
    case hn_call_or_index: {
        if (kind == hn_call_or_index) {
            const uint32_t callee = *index;
            bool array = false;
            // name(x) can be a call or a subscript where the grammar cannot tell them apart. The
            // symbol's type decides: an array or extract is indexed and anything else is called.
            if (word_at(t, callee) == hn_symbol) {
                symdb_header* s = static_cast<symdb_header*>(const_cast<void*>(pointer_at(t, callee + 1)));
                const uint8_t k = hll_kind_of(symbol_type(h, s));
                array = k == hll_kind_array || k == hll_kind_extract;
            }
            if (array) return index_list(h, t, index, mode, children - 1);
        }
        return call_node(h, t, index, mode, children - 1);
    }
    case hn_string: {
        const char* text = text_at(t, at + 1);
        if (mode == hnm_type) return placeholder(h, hll_type_string(h, text, std::strlen(text)), hll_loc_constant);
        return hll_string_literal_op(h, text, std::strlen(text), {0, 0}, nullptr, hso_make);
    }
    case hn_unresolved: {
        const uint32_t key_cells = (uint32_t(std::strlen(text_at(t, at + 1))) + 16) / 16;
        const char* key = text_at(t, at + 1);
        const int offset = int(word_at(t, at + 1 + key_cells + 1));
        const char* name = text_at(t, at + 1 + key_cells + 2);
        // A name without a symbol can still be a constant of the expected type. TRUE and FALSE are
        // accepted for a boolean context and enumerators for an enum; without such a context the
        // name raises at its offset.
        if (context && context->code == hll_kind_boolean) {
            const bool yes = hll_names_equal(h, name, std::strlen(name), "TRUE", 4);
            if (yes || hll_names_equal(h, name, std::strlen(name), "FALSE", 5))
                return hll_value_new_int(h, hll_basic_type(h, hbt_bool), yes ? 1 : 0);
        }
        if (context && context->code == hll_kind_enum) {
            const int32_t v = hll_enum_value_by_name(h, context, name, std::strlen(name));
            // The high word repeats the sign, so an enumerator of -1 becomes a 64-bit -1 and not
            // 0xFFFFFFFF.
            return hll_value_new_integer(h, hll_basic_type(h, hbt_int), uint32_t(v), v < 0 ? 0xFFFFFFFFu : 0);
        }
        // The key stands in the tree, which goes with the context: the
        // raise keeps its own copy.
        std::snprintf(h.eval.unresolved_key, sizeof h.eval.unresolved_key, "%s", *key ? key : "##sym_notfnd");
        hll_raise_at(h, h.eval.unresolved_key, offset);
    }
    case hn_set: {
        // A set constructor has no type of its own, so it raises where the surroundings do not
        // supply a set type.
        if (!context || context->code != hll_kind_set) hll_raise(h, "#hll_notset");
        symdb_type* element = static_cast<symdb_type*>(context->base);
        const size_t bytes = size_t(context->size > 0 ? context->size : 0);
        std::vector<uint8_t> bits(bytes + 4, 0);
        // Every child is an element (the count cell holds their number
        // less one).
        for (uint32_t i = 0; i < children; ++i) {
            hll_value* e = hll_eval_node(h, element, t, index, mode);
            if (mode != hnm_value) continue;
            // A range such as 2..5 arrives as a pair and sets all its bits; a single element is
            // treated as a range with equal ends.
            if (e->type->code == hll_kind_pair) {
                int32_t a, b;
                hll_value_read_pair(h, e, &a, &b);
                hll_set_bits(bits.data(), bytes, a, b);
            } else {
                const int32_t v = hll_value_as_int32(h, e);
                hll_set_bits(bits.data(), bytes, v, v);
            }
        }
        if (mode == hnm_type) return placeholder(h, context, hll_loc_constant);
        std::vector<uint32_t> words((bits.size() + 3) / 4 + 1, 0);
        // Packs the bytes with the lowest first, whatever the host's byte order: byte 5 goes to
        // bits 8 to 15 of word 1.
        for (size_t i = 0; i < bits.size(); ++i) words[i / 4] |= uint32_t(bits[i]) << (8 * (i % 4));
        return hll_value_new_from_words(h, context, words.data());
    }
    case hn_cast: {
        symdb_type* type = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, at + 1)));
        hll_value* v = hll_eval_node(h, context, t, index, mode);
        if (mode == hnm_type) return placeholder(h, type, hll_loc_constant);
        return hll_value_cast(h, type, v);
    }
    case hn_negate:
    case hn_not:
    case hn_complement:
    case hn_plus: {
        hll_value* v = hll_eval_node(h, nullptr, t, index, mode);
        // Unary plus does not look for a class operator; it only promotes its operand.
        if (kind != hn_plus)
            if (hll_value* r = unary_overload(h, mode, int(kind), v)) return r;
        if (mode == hnm_type) {
            if (kind == hn_not) return truth(h, mode, false);
            return v;
        }
        switch (kind) {
        case hn_negate: return hll_negate(h, v);
        case hn_not: return int_result(h, hll_is_zero(h, v));
        case hn_complement: return hll_complement(h, v);
        default: return hll_value_promote(h, v);
        }
    }
    case hn_deref: {
        symdb_type* inner = context && context->code == hll_kind_pointer ? hll_target_type(context) : context;
        hll_value* v = hll_eval_node(h, inner, t, index, mode);
        if (mode == hnm_type) {
            const uint8_t k = v->type->code;
            if (k == hll_kind_pointer || k == hll_kind_reference) return placeholder(h, hll_target_type(v->type), hll_loc_memory);
            if (k == hll_kind_array) return placeholder(h, hll_target_type(v->type), hll_loc_memory);
            // A plain number may be dereferenced and is then taken as the address of a char.
            if (k == hll_kind_signed || k == hll_kind_unsigned || k == hll_kind_void)
                return placeholder(h, hll_basic_type(h, hbt_char), hll_loc_memory);
            hll_raise(h, "#hll_noptr");
        }
        return hll_value_dereference(h, v);
    }
    case hn_address:
        // The child is only looked at here. When neither lookup below finds a pointer to member,
        // the index still stands on it and the ordinary address path takes over.
        if (word_at(t, *index) == hn_qualified) {
            // &Class::member: a pointer to a static member, or a pointer
            // to a data member holding its byte offset.
            const uint32_t q = *index;
            symdb_type* klass = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, q + 1)));
            const char* name = text_at(t, q + 2);
            if (hll_value* v = hll_class_member_pointer(h, klass, context, name, std::strlen(name))) {
                skip_subtree(t, index);
                return v;
            }
            if (hll_value* v = hll_class_method_pointer(h, klass, context, name, std::strlen(name))) {
                skip_subtree(t, index);
                return v;
            }
        }
        return hll_eval_node_address(h, t, index, mode);
    case hn_pre_inc:
    case hn_post_inc:
    case hn_pre_dec:
    case hn_post_dec: {
        hll_value* v = hll_eval_node(h, nullptr, t, index, mode);
        if (hll_value* r = unary_overload(h, mode, int(kind), v)) return r;
        // Type mode stops before the store, which is why sizeof and type queries do not change the
        // operand.
        if (mode != hnm_value) return v;
        // The post forms give the value the operand had.
        hll_value* old = (kind == hn_post_inc || kind == hn_post_dec) ? hll_value_snapshot(h, v) : nullptr;
        hll_value* one = hll_value_new_int(h, hll_basic_type(h, hbt_char), 1);
        // The new value is formed by addition or subtraction and stored through hll_assign, the
        // same path that v = v + 1 takes.
        hll_value* n = (kind == hn_pre_inc || kind == hn_post_inc) ? hll_add(h, v, one) : hll_subtract(h, v, one);
        hll_value* r = hll_assign(h, v, n);
        return old ? old : r;
    }
    case hn_sizeof: return hll_eval_sizeof(h, t, index);
    case hn_deref_dynamic:
    case hn_address_dynamic: {
        hll_value* v = kind == hn_deref_dynamic
                           ? hll_eval_node(h, context && context->code == hll_kind_pointer ? hll_target_type(context)
                                                                                          : context,
                                           t, index, mode)
                           : hll_eval_node_address(h, t, index, mode);
        v = hll_value_designated(h, v);
        if (v->type->code != hll_kind_pointer) hll_raise(h, "#hll_noptr");
        symdb_type* target = hll_target_type(v->type);
        // The real class of the object depends on target memory, so type mode can only give the
        // declared target type.
        if (mode == hnm_type) return placeholder(h, target, hll_loc_memory);
        const hll_address a = hll_value_as_address(h, v);
        symdb_type* dynamic = nullptr;
        if (h.symbols && target) {
            // The lookup works on a copy of the offset and may move it when it finds the real
            // class. If it finds none, the original address and the declared type are used.
            uint32_t offset = a.offset;
            dynamic = find_dynamic_type(*h.symbols, hll_resolve_type(target), &offset, a.access_class);
            if (dynamic) return hll_value_at(h, dynamic, {offset, a.access_class});
        }
        return hll_value_at(h, target, a);
    }
    case hn_member:
    case hn_member_arrow: {
        const char* name = text_at(t, at + 1);
        const size_t length = std::strlen(name);
        // obj.Base::m: the object is narrowed to its base first.
        symdb_type* qualifier = nullptr;
        if (word_at(t, *index) == hn_base_qualifier) {
            qualifier = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, *index + 1)));
            uint32_t qcells, qchildren;
            hll_prefix_node_shape(t, *index, &qcells, &qchildren);
            *index += qcells;
        }
        hll_value* object = hll_eval_node(h, nullptr, t, index, mode);
        if (mode == hnm_type) {
            symdb_type* ot = hll_resolve_type(object->type);
            if (kind == hn_member_arrow) ot = hll_resolve_type(hll_target_type(ot));
            symdb_type* mt = hll_member_by_name(h, ot, name, length, true);
            // The object can be a constant, such as the pointer a call returns in f()->m. The
            // member is still marked as memory, so that & accepts it in type mode.
            return placeholder(h, mt, object->location == hll_loc_constant ? hll_loc_memory : object->location);
        }
        if (kind == hn_member_arrow) object = hll_value_dereference(h, object);
        if (qualifier) object = hll_select_base(h, object, qualifier);
        return hll_member_access(h, object, name, length, kind == hn_member ? "#hll_smnotstr" : "#hll_smnotstrp");
    }
    case hn_qualified: {
        symdb_type* type = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, at + 1)));
        const char* name = text_at(t, at + 2);
        // Value mode tries a scoped symbol first and a static member second. The general lookup
        // below is the fallback for both, and the only route in type mode.
        if (mode == hnm_value) {
            if (hll_value* v = hll_scoped_symbol_value(h, type, name)) return v;
            if (hll_value* v = hll_static_member_value(h, type, name, std::strlen(name))) return v;
        }
        // A type's name is stored with a length, so it is copied to get a NUL. The temporary lives
        // until the lookup has returned.
        symdb_header* s = type->name ? hll_lookup_scoped(h, std::string(type->name, type->name_length).c_str(), name)
                                     : nullptr;
        if (!s) hll_raise_detail(h, "#hll_nofield", name);
        return symbol_node(h, s, mode, true);
    }
    // Class objects ("this", base qualifiers) come with the class layer.
    case hn_this: {
        symdb_symbol* self = h.symbols ? find_this_at_pc(*h.symbols) : nullptr;
        if (!self) hll_raise(h, "#hll_faterr");
        return symbol_node(h, self, mode, true);
    }
    // The member and call cases consume their qualifier themselves, so one that is reached as a
    // node of its own is an error.
    case hn_base_qualifier: hll_raise(h, "#hll_faterr");
    case hn_global: {
        const char* name = text_at(t, at + 1);
        symdb_header* s = hll_lookup_global(h, name);
        if (!s) hll_raise_detail(h, "#hll_noglobal", name);
        return symbol_node(h, s, mode, true);
    }
    case hn_type: {
        symdb_type* type = static_cast<symdb_type*>(const_cast<void*>(pointer_at(t, at + 1)));
        // A type used as an operand, as in sizeof of a type name, becomes a zero constant that
        // carries the type and its size.
        return placeholder(h, type, hll_loc_constant);
    }
    default: hll_raise_fatal(h);
    }
}

hll_value* hll_eval_tree_value(hll_state& h, const hll_tree* t) {
    uint32_t index = 0;
    h.eval.depth = 0;
    return hll_eval_node(h, nullptr, t, &index, hnm_value);
}

hll_value* hll_eval_tree_type(hll_state& h, const hll_tree* t) {
    uint32_t index = 0;
    h.eval.depth = 0;
    return hll_eval_node(h, nullptr, t, &index, hnm_type);
}

// Gives the value to be used as an address, not the address of the value: an array name yields its
// start, and a pointer yields what it holds.
hll_value* hll_eval_tree_address(hll_state& h, const hll_tree* t) {
    uint32_t index = 0;
    h.eval.depth = 0;
    return hll_value_promote(h, hll_eval_operand(h, nullptr, t, &index, hnm_value));
}

hll_value* hll_eval_tree(hll_state& h, const hll_tree* tree, int mode) {
    // These fields are shared by a whole evaluation. Clearing them first keeps frame registers, an
    // array type or a stack floor of an earlier expression from reaching this one.
    h.eval.frame_registers = nullptr;
    h.eval.frame_validity = nullptr;
    h.eval.decayed_array = nullptr;
    h.eval.call_stack_floor = 0;
    if (!tree || !tree->count) hll_raise(h, "#hll_noexpr");
    switch (mode) {
    case hll_eval_address: return hll_eval_tree_address(h, tree);
    case hll_eval_type: return hll_eval_tree_type(h, tree);
    default: return hll_eval_tree_value(h, tree);
    }
}

// --- host functions -------------------------------------------------------------------------

hll_value* hll_call_host_function(hll_state& h, const hll_host_item* item, hll_value** args, int count) {
    const expr_function_record* f = item->function;
    if (!f || !f->handler) hll_raise(h, "#hll_faterr");
    // The count has to match exactly, because the handler receives bare pointers and is not told
    // how many there are.
    if (count != f->arg_count) hll_raise_detail(h, "#hll_hostargs", f->name);
    // Each argument in the form its type asks for.
    struct slot {
        int64_t i;
        fp_value fp;
        address_value a;
        std::string text;
    };
    // The vector has its final size before pointers into it are taken. Growing it later would
    // leave the handler with pointers to storage that has moved.
    std::vector<slot> slots(size_t(count > 0 ? count : 0));
    void* pointers[5] = {};
    for (int k = 0; k < count && k < 5; ++k) {
        hll_value* v = args[k];
        slot& s = slots[size_t(k)];
        const int type = f->arg_types[k];
        // An argument is passed as text when its type is string or its bit in text_arg_mask is
        // set. A number is then written in decimal, so 42 arrives as "42".
        if (type == ty_string || ((f->text_arg_mask >> k) & 1)) {
            if (v->type->code == hll_kind_string) {
                s.text.assign(reinterpret_cast<const char*>(v->cache),
                              size_t(std::min(v->size, int32_t(hll_cache_size))));
            } else {
                s.text = std::to_string(hll_value_as_int64(h, v));
            }
            pointers[k] = s.text.data();
        } else if (type == ty_float) {
            hll_value_as_fp(h, s.fp, hll_value_promote(h, v));
            pointers[k] = &s.fp;
        } else if (type == ty_address) {
            hll_value* p = hll_value_promote(h, v);
            // A pointer keeps its own access class, while a plain number is taken as an offset in
            // the data class.
            const hll_address a = p->type->code == hll_kind_pointer ? hll_value_as_address(h, p)
                                                                    : hll_address{uint32_t(hll_value_as_int64(h, p)),
                                                                                  hll_data_class(h)};
            s.a.kind = adr_kind_std;
            s.a.offset = a.offset;
            s.a.mode = a.access_class;
            pointers[k] = &s.a;
        } else {
            s.i = hll_value_as_int64(h, v);
            pointers[k] = &s.i;
        }
    }
    auto result = std::make_unique<expr_value>();
    f->handler(result.get(), pointers);
    symdb_type* rt = static_cast<symdb_type*>(item->type->base);
    switch (f->result_type) {
    case ty_float:
    case ty_time:
        // A time is delivered as an integer and converted here, since the expression's result type
        // is a floating-point one.
        if (f->result_type == ty_time) return hll_value_new_float(h, rt, fp_from_i64(result->i));
        return hll_value_new_float(h, rt, result->f);
    case ty_string: {
        const size_t n = std::strlen(result->s);
        return hll_string_literal_op(h, result->s, n, {0, 0}, nullptr, hso_make);
    }
    case ty_address: {
        hll_value* v = hll_value_new_int(h, rt, int32_t(result->adr.offset));
        // The integer value holds only the offset; the access class would be lost without this
        // address beside it.
        v->address = {result->adr.offset, result->adr.mode};
        return v;
    }
    default: {
        const uint64_t n = uint64_t(result->i);
        return hll_value_new_integer(h, rt, uint32_t(n), uint32_t(n >> 32));
    }
    }
}

// --- results -------------------------------------------------------------------------------

bool hll_result_address(hll_state& h, uint32_t* offset, uint32_t* access_class, int32_t* size) {
    // Only a result in target memory has an address. With none, the function returns false and
    // leaves the three outputs untouched.
    const hll_value* v = h.current->result;
    if (!v || v->location != hll_loc_memory) return false;
    *offset = v->address.offset + uint32_t(v->offset);
    *access_class = v->address.access_class;
    if (h.formats.current.runtime_access) *access_class |= mem_class_runtime;
    *size = v->size;
    // An extract holds the whole array; its object is the selected elements.
    const symdb_type* t = hll_resolve_type(v->type);
    if (t && t->code == hll_kind_extract && t->base) {
        const hll_extract_body* e = static_cast<const hll_extract_body*>(t->base);
        // For elements 2..4 of an array that starts at 0 with 4-byte elements, the offset grows by
        // 8 and the size becomes 12.
        const int32_t element = hll_type_size(e->element);
        *offset += uint32_t((e->first - e->lower) * element);
        *size = (e->last - e->first + 1) * element;
    }
    return true;
}

bool hll_result_bitfield(hll_state& h, int32_t* position, int32_t* width) {
    const hll_value* v = h.current->result;
    *position = 0;
    *width = 0;
    // A width of 0 marks a result that is no bit field. Both outputs are already 0 by then, so a
    // caller may use them without testing the return value.
    if (!v || !v->bit_width) return false;
    *position = v->bit_position;
    *width = v->bit_width;
    return true;
}

int32_t hll_result_element_size(hll_state& h) {
    const hll_value* v = h.current->result;
    if (!v) return 0;
    symdb_type* t = hll_resolve_type(v->type);
    if (!t) return 0;
    // Arrays and extracts report one element, simple types their own size. Structs, unions,
    // functions, files and strings give 0, as does a missing result or type.
    switch (t->code) {
    case hll_kind_array:
    case hll_kind_extract: return hll_type_size(hll_target_type(t));
    case hll_kind_struct:
    case hll_kind_union:
    case hll_kind_function:
    case hll_kind_file:
    case hll_kind_string: return 0;
    default: return hll_type_size(t);
    }
}

uint32_t hll_current_sp(hll_state& h) { return hll_current_registers(h).words[regw::stack_pointer]; }

}  // namespace ksx

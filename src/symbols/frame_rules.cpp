/*
 * Works out the frame rules in force at an address by running byte-coded descriptions. The address
 * lookup finds a record, the position function replays the records that lead up to it, and the
 * interpreter applies them one after another to a single rule set. A description can pull in
 * another record, which the interpreter handles by calling itself with a nesting count.
 */
#include "symbols/frame_rules.h"

#include "base/bytes.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"

namespace ksx {

// Steps by frame_op_length, which counts the opcode byte too, and includes the ending opcode in
// the result. Without an end before limit the result is limit, even if the last step went past it.
uint32_t frame_description_length(const uint8_t* d, size_t limit) {
    size_t at = 0;
    while (at < limit) {
        const uint8_t op = d[at];
        if (frame_op_ends(op)) return uint32_t(at + 1);
        at += frame_op_length[op];
    }
    return uint32_t(limit);
}

void frame_rules_clear(frame_rule_set& set) {
    set.cfa_register = 0;
    set.cfa_offset = 0;
    set.sp_adjust = 0;
    set.return_register = 0;
    for (int32_t& r : set.rules) r = frame_rule_none;
}

namespace {

// A description's bytes: the record's length when it has one.
size_t record_length(const symdb_frame_record* f) {
    return f->length ? f->length : frame_description_length(f->data);
}

}  // namespace

// Returns the stopping opcode minus one, or -1 when the bytes run out. Changes made to set before
// a stop stay in it.
int frame_interpret(const symdb_state& st, const uint8_t* d, size_t length, frame_rule_set& set,
                    frame_rule_set& initial, frame_rule_stack* stack, int nesting) {
    size_t at = 0;
    auto fail = [&](uint8_t op) {
        set.return_register = 0;
        return int(op) - 1;
    };
    while (at < length) {
        const uint8_t op = d[at];
        if (frame_op_ends(op)) return int(op) - 1;
        const uint8_t n = frame_op_length[op];
        // Operands past the description end it.
        if (at + n > length) return -1;
        const uint8_t* o = d + at + 1;
        switch (op) {
        case frop_return_register: set.return_register = o[0]; break;
        case frop_initial:
        case frop_include: {
            if (nesting + 1 >= frame_nesting_limit) return fail(op);
            const symdb_frame_record* f = symdb_frame_at(st, get_u32le(o));
            if (f && f->data) {
                // The other record works on the same set but gets no stack, so a push or pop in it
                // ends that record while this one goes on.
                const int r = frame_interpret(st, f->data, record_length(f), set, initial, nullptr, nesting + 1);
                // Records nested too deep (a cycle) end every level.
                if (r == frop_initial - 1 || r == frop_include - 1) return fail(op);
            }
            // Later frop_restore opcodes copy single rules back from this snapshot.
            if (op == frop_initial) initial = set;
            break;
        }
        case frop_offset: set.rules[o[0]] = get_i32le(o + 1); break;
        case frop_restore: set.rules[o[0]] = initial.rules[o[0]]; break;
        case frop_used: set.rules[o[0]] = frame_rule_used; break;
        case frop_unchanged: set.rules[o[0]] = frame_rule_unchanged; break;
        // One int32_t holds either an offset, a marker value or, counted from frame_rule_register,
        // a register number.
        case frop_register: set.rules[o[0]] = frame_rule_register + o[1]; break;
        case frop_push:
            if (!stack || stack->depth >= frame_stack_depth) return fail(op);
            stack->sets[stack->depth++] = set;
            break;
        case frop_pop:
            if (!stack || stack->depth == 0) return fail(op);
            set = stack->sets[--stack->depth];
            break;
        case frop_cfa:
            set.cfa_register = o[0];
            set.cfa_offset = get_i32le(o + 1);
            break;
        case frop_cfa_register: set.cfa_register = o[0]; break;
        case frop_cfa_offset: set.cfa_offset = get_i32le(o); break;
        case frop_sp_adjust: set.sp_adjust = get_i32le(o); break;
        default: break;
        }
        at += n;
    }
    return -1;
}

void frame_rules_at_position(const symdb_state& st, int32_t position, frame_rule_set& out) {
    frame_rules_clear(out);
    const symtab_table& t = st.tables.frames;
    if (position < 0 || uint32_t(position) >= t.count) return;
    int32_t start = 0;
    // Looks back for the nearest record that opens with frop_initial: with position 7 and such a
    // record at 5, records 5, 6 and 7 run. Without one the replay starts at 0.
    for (int32_t i = position; i >= 0; --i) {
        const symdb_frame_record* f = t.at<symdb_frame_record>(uint32_t(i));
        if (f->data && f->data[0] == frop_initial) {
            start = i;
            break;
        }
    }
    frame_rule_set initial;
    frame_rules_clear(initial);
    frame_rule_stack stack;
    // initial and stack are shared by the whole replay, so a pop can take back what an earlier
    // record pushed.
    for (int32_t i = start; i <= position; ++i) {
        const symdb_frame_record* f = t.at<symdb_frame_record>(uint32_t(i));
        if (f->data) frame_interpret(st, f->data, record_length(f), out, initial, &stack);
    }
}

// On a result of 0, out keeps its old contents; it is filled only when the result is 1.
int frame_rules_at_address(symdb_state& st, uint32_t offset, uint32_t access_class, frame_rule_set& out) {
    const int32_t position = find_frame_record_at_address(st, offset, access_class);
    if (position < 0) return 0;
    const symdb_frame_record* f = st.tables.frames.at<symdb_frame_record>(uint32_t(position));
    if (!f->data || f->data[0] == 0) return 0;
    frame_rules_at_position(st, position, out);
    return 1;
}

}  // namespace ksx

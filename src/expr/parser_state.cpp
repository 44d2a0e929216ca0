/*
 * Holds the parser's one shared state, the resets that prepare it, the value stack and the name
 * buffers. par_push copies the current result into a byte array as a header followed by its value
 * bytes, and the pops copy the top entry back into result or left. Entries are chained by offsets,
 * so the stack unwinds without knowing the size of the entry below. par_reset_evaluation has to
 * empty the stack before a new evaluation pushes anything.
 */
#include "expr/parser_state.h"

#include <cstring>
#include <new>

#include "expr/evaluator.h"

namespace ksx {

parser_state g_parser_state;

namespace {

// A value-stack entry: the header of a result and, behind it, its value
// bytes.
struct stack_entry {
    int32_t link;  // offset of the entry below, -1 at the bottom
    uint32_t type;
    uint32_t f_types;
    uint32_t length;
    bool s_variable;
    bool s_adr;
};
// Rounded up to 8 so that the value bytes behind the header are aligned too: a 20-byte stack_entry
// gives a header of 24.
constexpr int entry_header = int((sizeof(stack_entry) + 7) & ~size_t(7));

int align8(int n) { return (n + 7) & ~7; }

void pop_into(expr_result& r) {
    parser_state& s = g_parser_state;
    // The code below relies on par_error not returning: with stack_top at -1 the copy would read
    // in front of the array.
    if (s.stack_top < 0) par_error(par_err::stack_empty, s.scan.tok_start);
    stack_entry e;
    std::memcpy(&e, s.stack + s.stack_top, sizeof e);
    r.type = e.type;
    r.f_types = e.f_types;
    r.length = e.length;
    r.s_variable = e.s_variable;
    r.s_adr = e.s_adr;
    if (e.length) std::memcpy(r.value.bytes, s.stack + s.stack_top + entry_header, e.length);
    // The space is reused from the popped entry's own offset, which is already aligned, so the
    // next push lands in the same place.
    s.stack_end = s.stack_top;
    s.stack_top = e.link;
}

void append(char* buf, int& len, const char* text, int n) {
    // One byte stays reserved for the terminating zero.
    if (len + n > par_name_buffer_size - 1) par_error(par_err::name_too_long, g_parser_state.scan.tok_start);
    std::memcpy(buf + len, text, size_t(n));
    len += n;
    buf[len] = 0;
}

}  // namespace

void par_state_reset() {
    // Rebuilt in place, so references from par() stay usable. Unlike par_reset_evaluation this
    // also clears the settings and the remembered lone literal.
    g_parser_state.~parser_state();
    new (&g_parser_state) parser_state();
}

void par_reset_evaluation(uint32_t switches) {
    parser_state& s = g_parser_state;
    s.switches = switches;
    s.scan.text_len = 0;
    s.scan.text[0] = 0;
    s.scan.token = 0;
    s.scan.raw_text = false;
    s.scan.bit_address = (switches & sw_bit_address) != 0;
    s.stack_top = -1;
    s.stack_end = 0;
    s.result.type = ty_empty;
    s.result.length = 0;
    s.result.value.i = 0;
    s.result.s_variable = s.result.s_adr = s.result.s_tos = false;
    s.result.f_types = 0;
    s.result.scaninfo = expr_scaninfo{};
    s.args_used = 0;
    s.sym_len = s.seg_len = 0;
    s.sym_name[0] = s.seg_name[0] = 0;
    s.address_result = false;
    s.bank = false;
    s.error_flag = false;
    s.depth = 0;
    s.fn_error_key[0] = 0;
}

void par_push() {
    parser_state& s = g_parser_state;
    // The syntax check stacks only the types.
    const uint32_t length = s.check ? 0 : s.result.length;
    // An entry at 0 with 5 value bytes ends at 29, so the next one starts at 32.
    const int at = s.stack_top < 0 ? 0 : align8(s.stack_end);
    if (at + entry_header + int(length) >= par_value_stack_size) par_error(par_err::too_complex, s.scan.tok_start);
    const stack_entry e{s.stack_top, s.result.type, s.result.f_types, length, s.result.s_variable,
                        s.result.s_adr};
    std::memcpy(s.stack + at, &e, sizeof e);
    if (length) std::memcpy(s.stack + at + entry_header, s.result.value.bytes, length);
    s.stack_top = at;
    s.stack_end = at + entry_header + int(length);
}

void par_enter() {
    // The 500th level passes and the 501st raises the error. The count stays raised then, until
    // par_reset_evaluation sets it to 0.
    if (++g_parser_state.depth > par_depth_max) par_error(par_err::too_complex, g_parser_state.scan.tok_start);
}

void par_pop_result() { pop_into(g_parser_state.result); }
void par_pop_left() { pop_into(g_parser_state.left); }

void par_symbol_name_append(const char* text, int len) { append(g_parser_state.sym_name, g_parser_state.sym_len, text, len); }
void par_segment_name_append(const char* text, int len) { append(g_parser_state.seg_name, g_parser_state.seg_len, text, len); }

void par_name_buffers_reset() {
    g_parser_state.sym_len = g_parser_state.seg_len = 0;
    g_parser_state.sym_name[0] = g_parser_state.seg_name[0] = 0;
}

}  // namespace ksx

#include "expr/evaluator.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/address.h"
#include "expr/functions.h"
#include "expr/operators.h"
#include "expr/par_diag.h"
#include "expr/par_scanner.h"
#include "expr/parser_state.h"

namespace ksx {
namespace {

// Thrown by par_error for a soft error; caught by the pass that runs.
struct soft_error {};

parser_state& st() { return par(); }
scanner_state& sc() { return par().scan; }
bool preview() { return interp().execute_mode == exec_preview; }

bool inside_buffer(const char* p) {
    const char* b = interp().buffer;
    return p >= b && p <= b + cmd_buffer_size;
}

// Moves the argument scanner to a position of the text when the text is
// the command line.
void set_arg_position(const char* p) {
    if (inside_buffer(p)) interp().scan = int(p - interp().buffer);
}

bool soft(const par_err_info& e) {
    const uint32_t sw = st().switches;
    return (sw & sw_soft) || (sw & e.soft_switch);
}

bool blank_char(char c) { return c == ' ' || c == '\t' || c == '\v'; }

// A preview of a line being typed ends quietly on errors that only mean
// that the input is not complete yet (the error's preview rule).
bool quiet_in_preview(const par_err_info& e, const char* pos) {
    if (e.preview == preview_rule::quiet) return true;
    const char* text = st().text;
    if (*pos == 0) {
        const char last = pos > text ? pos[-1] : 0;
        if (e.preview == preview_rule::quiet_at_end_unless_blank) return !blank_char(last);
        const bool separator = blank_char(last) || last == ';' || last == ',';
        if (!separator || e.preview == preview_rule::quiet_at_end) return true;
        if (e.preview == preview_rule::quiet_at_end_after_comma) {
            if (last == ',') return true;
            const char before = pos - 1 > text ? pos[-2] : 0;
            return before == ':' && last == ';';
        }
        return false;
    }
    if (e.preview == preview_rule::quiet_at_last_aox && pos[1] == 0) {
        const char c = char(pos[0] & ~0x20);
        return c == 'A' || c == 'O' || c == 'X';
    }
    return false;
}

void take_literal() {
    parser_state& s = st();
    scanner_state& k = s.scan;
    expr_result& r = s.result;
    if (s.check) {
        r.f_types = type_mask(k.lit_type);
        r.s_variable = false;
        return;
    }
    r.type = uint32_t(k.lit_type);
    r.s_variable = r.s_adr = false;
    switch (k.lit_type) {
        case ty_float:
            r.value.f = k.lit_f;
            r.length = 16;
            break;
        case ty_bitmask:
            r.value.bitmask = k.lit_bm;
            r.length = 16;
            break;
        case ty_string:
            std::memcpy(r.value.s, k.text, size_t(k.text_len) + 1);
            r.length = uint32_t(k.text_len + 1);
            break;
        default:
            r.value.i = k.lit_i;
            r.length = 8;
            break;
    }
}

bool is_literal(int t) { return (t >= tk_binary && t <= tk_string) || t == tk_bitmask_bin || t == tk_bitmask_hex; }

// "(" or "{": a full expression and its closing bracket.
void bracketed(int close, par_err error) {
    st().expr_start = false;
    par_enter();
    par_scan();
    par_level1();
    if (sc().token != close) par_error(error, sc().tok_start);
    par_leave();
    if (close == tk_rbrace) st().result.s_variable = false;
    par_scan();
}

// ---- function calls ---------------------------------------------------------

// The syntax check reads every argument as raw text and checks only the
// closing parenthesis; a call may give any type.
void check_call() {
    for (;;) {
        sc().raw_text = true;
        par_scan();
        if (sc().token == tk_string) par_scan();
        if (sc().token == tk_comma) continue;
        if (sc().token == tk_rparen) break;
        par_error(par_err::rparen_missing, sc().tok_start);
    }
    st().result.f_types = tm_any_value;
    st().result.s_variable = true;
}

// 0 accepted, 1 wrong type, 2 more arguments than declared, 3 a bad type
// code in the record.
int arg_check(const expr_function_record& rec, int k) {
    if (k >= rec.arg_count) return 2;
    const int code = rec.arg_types[k];
    if (code < 1 || code > 13) return 3;
    expr_result& r = st().result;
    const int t = int(r.type);
    if (type_is_int(code) ? type_is_int(t) : t == code) return 0;
    if (code == ty_address && type_is_int(t) && (rec.number_address_mask >> k & 1)) {
        address_value a;
        if (address_from_integer(uint64_t(r.value.i), 0, a)) return 1;
        r.value.adr = a;
        r.type = ty_address;
        r.length = sizeof(address_value);
        return 0;
    }
    return 1;
}

// Copies the current result into the argument area; null for an empty value.
void* arg_copy() {
    parser_state& s = st();
    const int t = int(s.result.type);
    if (t < 1 || t > 13) {
        char d[16];
        std::snprintf(d, sizeof d, "%X", unsigned(t));
        par_error_detail(par_err::function_arg_type, d, 0, false);
    }
    const int at = (s.args_used + 7) & ~7;
    const int n = int(s.result.length);
    if (at + n >= par_arg_area_size) par_error(par_err::function_args_long, sc().pos);
    if (n == 0) return nullptr;
    std::memcpy(s.args + at, s.result.value.bytes, size_t(n));
    s.args_used = at + n;
    return s.args + at;
}

bool bounds_ascending(const uint64_t* b, int n) {
    for (int i = 1; i < n; ++i)
        if (b[i] < b[i - 1]) return false;
    return true;
}

// Moves what the handler wrote into the current result by the record's
// result type, checking it (par_err::function_result and the others at
// the call).
void convert_result(const expr_function_record& rec, const char* call) {
    parser_state& s = st();
    expr_result& r = s.result;
    const expr_value& v = s.fn_result;
    const int type = rec.result_type;
    r.type = uint32_t(type);
    switch (type) {
        case ty_boolean: case ty_binary: case ty_hex: case ty_integer: case ty_ascii: case ty_time:
            r.value.i = v.i;
            r.length = 8;
            break;
        case ty_float:
            r.value.f = v.f;
            r.length = 16;
            break;
        case ty_bitmask:
            r.value.bitmask = v.bitmask;
            r.length = 16;
            break;
        case ty_string: {
            const size_t n = strnlen(v.s, expr_value_size);
            if (n > size_t(expr_string_max)) par_error(par_err::function_string_long, call);
            std::memcpy(r.value.s, v.s, n + 1);
            r.length = uint32_t(n + 1);
            break;
        }
        case ty_range: {
            const int n = v.r.elnumber;
            if (n < 2 || n > range_bounds_max || (n & 1) || !bounds_ascending(v.r.elemente, n))
                par_error(par_err::function_result, call);
            std::memcpy(&r.value.r, &v.r, 8 + 8 * size_t(n));
            r.length = uint32_t(8 + 8 * n);
            break;
        }
        case ty_address:
        case ty_addressrange: {
            if (type == ty_address) {
                r.value.adr = v.adr;
                r.length = sizeof(address_value);
            } else {
                const int n = v.adrr.elnumber;
                if (n < 2 || n > adrrange_bounds_max || (n & 1)) par_error(par_err::function_result, call);
                std::memcpy(&r.value.adrr, &v.adrr, 8 + sizeof(address_value) * size_t(n));
                r.length = uint32_t(8 + sizeof(address_value) * size_t(n));
            }
            if (const par_err e = address_result_check(r); e != par_err::none) par_error(e, call);
            s.address_result = true;
            break;
        }
        case ty_timerange:
            if (v.tr.from < 0 || v.tr.to < v.tr.from) par_error(par_err::function_result, call);
            r.value.tr = v.tr;
            r.length = 16;
            break;
        default:
            r.length = 0;
            break;
    }
}

void function_call() {
    parser_state& s = st();
    scanner_state& k = s.scan;
    const char* call = k.tok_start;
    s.expr_start = false;
    par_enter();
    if (s.check) {
        check_call();
        par_leave();
        par_scan();
        return;
    }
    char name[par_token_text_size];
    std::memcpy(name, k.text, size_t(k.text_len) + 1);
    const expr_function_record* rec = nullptr;
    switch (expr_function_lookup(name, &rec)) {
        case 0: break;
        case 1:
        case 2: {
            // The name as the message shows it: at most 255 characters.
            name[255] = 0;
            par_set_detail(name);
            par_error(rec ? par_err::function_off : par_err::function_unknown, k.pos);
        }
        case 3: par_error(par_err::record_arg_count, k.pos);
        default: par_error(par_err::record_no_handler, k.pos);
    }
    const int mark = s.args_used;
    void* argv[5] = {};
    int n = 0;
    k.raw_text = rec->text_arg_mask & 1;
    par_scan();
    if (k.token == tk_rparen) {
        if (rec->arg_count > 0) par_error(par_err::args_missing, k.pos);
    } else {
        if (rec->arg_count == 0) par_error(par_err::no_args_taken, k.pos);
        for (;;) {
            if (k.token == tk_blank) par_error(par_err::arg_blank, k.pos);
            par_level1();
            switch (arg_check(*rec, n)) {
                case 0: break;
                case 1: par_set_detail(expr_arg_type_name(rec->arg_types[n])); par_error(par_err::arg_type, k.pos);
                case 2: par_error(par_err::too_many_args, k.pos);
                default: {
                    char d[16];
                    std::snprintf(d, sizeof d, "%X", unsigned(rec->arg_types[n]));
                    par_set_detail(d);
                    par_error(par_err::record_arg_type, k.pos);
                }
            }
            argv[n++] = arg_copy();
            if (k.token != tk_comma) break;
            k.raw_text = (rec->text_arg_mask >> n) & 1;
            par_scan();
        }
        if (k.token != tk_rparen) par_error(par_err::rparen_missing, k.tok_start);
        if (n < rec->arg_count) par_error(par_err::too_few_args, k.pos);
    }
    std::memset(s.fn_result.bytes, 0, 32);
    s.fn_error_key[0] = 0;
    rec->handler(&s.fn_result, argv);
    s.args_used = mark;
    convert_result(*rec, call);
    s.result.s_variable = true;
    s.result.s_adr = false;
    par_leave();
    par_scan();
}

// ---- symbols ------------------------------------------------------------------

// One piece of a symbol path: joined into the name buffer and, in the
// interpretation, asked of the device's symbol hook.
void symbol_piece(address_value* adr) {
    parser_state& s = st();
    scanner_state& k = s.scan;
    if (k.token == tk_question)
        par_symbol_name_append("?", 1);
    else
        par_symbol_name_append(k.text, k.text_len);
    if (!s.check && expr_symbol_hook(s.sym_name, adr) == -1) par_error(par_err::function_failed, k.tok_start);
    par_scan();
}

void symbol_path() {
    parser_state& s = st();
    scanner_state& k = s.scan;
    s.expr_start = false;
    address_value adr;
    if (k.token == tk_program_qual) {
        symbol_piece(&adr);
        const int t = k.token;
        if (t != tk_line_ref && t != tk_line_ref_bs && t != tk_module && t != tk_symbol)
            par_error(par_err::after_program, k.tok_start);
    }
    while (k.token == tk_module) symbol_piece(&adr);
    if (k.token == tk_line_ref_bs) {
        symbol_piece(&adr);
        if (k.token == tk_module) {
            while (k.token == tk_module) symbol_piece(&adr);
            if (k.token != tk_symbol) par_error(par_err::after_line_number, k.tok_start);
        } else if (k.token != tk_line_ref) {
            par_error(par_err::after_line_number, k.tok_start);
        }
    }
    const int t = k.token;
    if (t != tk_program_ref && t != tk_line_ref && t != tk_symbol && t != tk_question)
        par_error(par_err::symbol_expected, k.tok_start);
    symbol_piece(&adr);
    expr_result& r = s.result;
    if (s.check) {
        r.f_types = tm_address;
    } else {
        r.type = ty_address;
        r.value.adr = adr;
        r.length = sizeof(address_value);
    }
    r.s_variable = r.s_adr = true;
    s.address_result = true;
    par_name_buffers_reset();
}

// ---- address forms ------------------------------------------------------------

bool ends_expression(int t) {
    return t == tk_end || t == tk_blank || t == tk_comma || t == tk_semicolon || t == tk_linefeed || t == tk_rparen ||
           t == tk_rbracket;
}

void segment_form(const char* start, uint32_t mode);

// The E and A classes written in front of an address are prefixes: they
// add their bit to the address's own class instead of replacing it.
enum class class_prefix { none, e, a };

class_prefix prefix_of(const char* name) {
    if ((name[0] == 'E' || name[0] == 'e') && !name[1]) return class_prefix::e;
    if ((name[0] == 'A' || name[0] == 'a') && !name[1]) return class_prefix::a;
    return class_prefix::none;
}

// Whether the token is a segment part: a number or a name before a colon
// that is not an access class.
bool segment_token() {
    scanner_state& k = sc();
    uint32_t ignored;
    return k.token == tk_number_colon || (k.token == tk_access && !access_class_by_name(k.text, &ignored));
}

// An access class applied to the next primary. A segment form right behind
// the class is built with the class, so that its space rules apply.
void apply_class(uint32_t mode, const char* class_pos, class_prefix prefix) {
    parser_state& s = st();
    expr_result& r = s.result;
    const char* operand = s.scan.tok_start;
    if (segment_token()) return segment_form(operand, mode);
    par_primary();
    if (s.check) {
        uint32_t out = 0;
        if (r.f_types & tm_int) out |= tm_address;
        if (r.f_types & tm_range) out |= tm_addressrange;
        out |= r.f_types & (tm_address | tm_addressrange);
        if (!out) {
            const uint32_t values = tm_boolean | tm_float | tm_string | tm_time | tm_timerange | tm_bitmask;
            par_error(r.f_types & values ? par_err::class_on_value : par_err::class_on_type, operand);
        }
        r.f_types = out;
        return;
    }
    const int t = int(r.type);
    switch (t) {
        case ty_binary: case ty_hex: case ty_integer: case ty_ascii: {
            address_value a;
            if (address_from_integer(uint64_t(r.value.i), mode, a)) par_error(par_err::class_model, class_pos);
            r.value.adr = a;
            r.type = ty_address;
            r.length = sizeof(address_value);
            break;
        }
        case ty_range: {
            adrrange_value out;
            const int c = adrrange_from_range(r.value.r, mode, out);
            if (c) par_error(c == 1 ? par_err::unknown_model : par_err::class_range_large, operand);
            std::memcpy(&r.value.adrr, &out, 8 + sizeof(address_value) * size_t(out.elnumber));
            r.type = ty_addressrange;
            r.length = uint32_t(8 + sizeof(address_value) * size_t(out.elnumber));
            break;
        }
        case ty_address:
        case ty_addressrange: {
            const int c = prefix == class_prefix::e   ? address_prefix_e(r)
                          : prefix == class_prefix::a ? address_prefix_a(r)
                                                      : address_apply_class(r, mode);
            if (c == 3)
                par_error(prefix == class_prefix::e ? par_err::e_class_before : par_err::a_class_before, class_pos);
            if (c) par_error(par_err::unknown_model, operand);
            break;
        }
        case ty_boolean: case ty_float: case ty_string: case ty_time: case ty_timerange: case ty_bitmask:
            par_error(par_err::class_on_value, operand);
        default:
            par_error(par_err::class_on_type, operand);
    }
}

// A number or a segment name before a colon: "space:offset" (and a bank in
// front of it, which no address model here has), of the class given in
// front of it (0 without one).
void segment_form(const char* start, uint32_t mode) {
    parser_state& s = st();
    scanner_state& k = s.scan;
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d->spaces) par_error(par_err::no_segments, start);
    uint64_t space;
    if (k.token == tk_access) {
        par_segment_name_append(k.text, k.text_len);
        address_value seg;
        if (!s.check && expr_segment_hook(s.seg_name, &seg) == -1) {
            par_set_detail(s.seg_name);
            par_error(par_err::segment_unknown, start);
        }
        space = seg.mode & mode_space_mask;
    } else {
        space = k.lit_type == ty_float ? uint64_t(float_to_bound(k.lit_f, start)) : uint64_t(k.lit_i);
    }
    par_scan();
    if (k.token == tk_number_colon || k.token == tk_access) par_error(par_err::no_banks, k.tok_start);
    // The offset: a literal, a parenthesised expression or a call, of an
    // integer type.
    const char* offset = k.tok_start;
    const int t = k.token;
    if (!(is_literal(t) || t == tk_lparen || t == tk_function)) par_error(par_err::segment_offset, offset);
    par_primary();
    expr_result& r = s.result;
    s.address_result = true;
    if (s.check) {
        if (!(r.f_types & tm_int)) par_error(par_err::segment_offset, offset);
        r.f_types = tm_address;
        return;
    }
    const int rt = int(r.type);
    if (!type_is_int(rt)) par_error(par_err::segment_offset, offset);
    address_value a;
    const int c = address_segment_offset(mode, space, uint64_t(r.value.i), a);
    if (c) {
        if (c == 3) par_error_detail(par_err::internal, "PAR_Combine_Accessmode_Segment_Offset_To_Address", d->kind);
        par_error(c == 1 ? par_err::segment_large : c == 4 ? par_err::space_above_15 : par_err::segment_form, start);
    }
    r.value.adr = a;
    r.type = ty_address;
    r.length = sizeof(address_value);
}

// A byte offset and a bit number: the byte offset at most 0x0FFFFFFF, the
// bit number a Hex number up to 15. The address model of kind 15 has no
// bit-address classes, so such an address cannot be formed.
void bit_address() {
    parser_state& s = st();
    scanner_state& k = s.scan;
    const char* start = k.tok_start;
    if (uint64_t(k.lit_i) > 0x0FFFFFFF) par_error(par_err::bit_offset_large, start);
    par_scan();
    if (k.token != tk_hex) par_error(par_err::bit_after_point, k.tok_start);
    if (uint64_t(k.lit_i) > 15) par_error(par_err::bit_above_15, k.tok_start);
    par_error_detail(par_err::internal, "PAR_Get_BitAccessmode: wrong addresstype", access_descriptor_current()->kind);
}

void address_form() {
    parser_state& s = st();
    scanner_state& k = s.scan;
    const char* start = k.tok_start;
    if (!address_model_present()) par_error(par_err::no_addresses, start);
    if (k.token == tk_bit_number) return bit_address();
    if (k.token == tk_number_colon) return segment_form(start, 0);
    uint32_t mode = 0;
    if (!access_class_by_name(k.text, &mode)) return segment_form(start, 0);
    const class_prefix prefix = prefix_of(k.text);
    const bool alone_allowed = s.expr_start;
    par_scan();
    if (ends_expression(k.token)) {
        if (!alone_allowed) par_error(par_err::class_alone, start);
        expr_result& r = s.result;
        r.type = ty_empty;
        r.f_types = tm_empty;
        r.value.adr = address_class_alone(mode);
        r.length = sizeof(address_value);
        return;
    }
    s.expr_start = false;
    if (k.token == tk_bit_number) par_error(par_err::bit_after_class, k.tok_start);
    apply_class(mode, start, prefix);
}

// ---- the passes ----------------------------------------------------------------

// The ends of an expression that are scanned without touching the token text.
bool plain_end(int t) {
    return t == tk_end || t == tk_blank || t == tk_comma || t == tk_semicolon || t == tk_linefeed;
}

bool starts_empty(int t) {
    return t == tk_blank || t == tk_comma || t == tk_semicolon || t == tk_linefeed || t == tk_div;
}

void finish_scaninfo() {
    parser_state& s = st();
    expr_result& r = s.result;
    r.scaninfo.last_symbol = s.scan.token;
    r.scaninfo.skipped_LF = s.scan.token == tk_linefeed && (s.switches & sw_consume_end) ? 1 : 0;
    r.scaninfo.s_segment_scanned = s.address_result;
    r.scaninfo.s_bankno_scanned = s.bank;
}

void check_end_token() {
    parser_state& s = st();
    const int t = s.scan.token;
    const uint32_t sw = s.switches;
    const char* at = s.scan.tok_start;
    switch (t) {
        case tk_end:
            if (preview()) raise_quiet();
            return;
        case tk_blank: case tk_comma: case tk_semicolon: case tk_linefeed: return;
        case tk_lparen: if (!(sw & sw_paren_ends)) par_error(par_err::lparen_after, at); return;
        case tk_rparen: if (!(sw & sw_rparen_ends)) par_error(par_err::rparen_after, at); return;
        case tk_lbracket: if (!(sw & sw_lbracket_ends)) par_error(par_err::bracket_after, at); return;
        case tk_rbracket: if (!(sw & sw_rbracket_ends)) par_error(par_err::bracket_after, at); return;
        case tk_at: if (!(sw & sw_at_ends)) par_error(par_err::at_after, at); return;
        default: par_error(par_err::cannot_end, at);
    }
}

// The syntax check of a literal followed by a plain end: what the levels
// do with it (a primary and nothing behind it), without going down them;
// the literal is kept for par_interpret_checked_literal. Anything else
// behind the literal: the scanner is put back on the literal and false
// returned, the levels read it all. An error scanning behind the literal
// is raised as the levels would raise it, in the same state.
// The literal the scanner read, kept for the interpretation of a lone
// literal, and put back into the scanner.
void keep_lone_literal(parser_state& s) {
    s.lone_type = s.scan.lit_type;
    s.lone_i = s.scan.lit_i;
    s.lone_f = s.scan.lit_f;
    s.lone_bm = s.scan.lit_bm;
}
void restore_lone_literal(parser_state& s) {
    s.scan.lit_type = s.lone_type;
    s.scan.lit_i = s.lone_i;
    s.scan.lit_f = s.lone_f;
    s.scan.lit_bm = s.lone_bm;
}

bool check_lone_literal() {
    parser_state& s = st();
    scanner_state& k = s.scan;
    const char* const pos = k.pos;
    const char* const tok_start = k.tok_start;
    const int token = k.token;
    keep_lone_literal(s);
    par_enter();
    s.expr_start = false;
    take_literal();
    par_scan();
    if (plain_end(k.token)) {
        // Those ends leave the token text (a string's value) as it was.
        par_leave();
        s.lone_literal = true;
        return true;
    }
    k.pos = pos;
    k.tok_start = tok_start;
    k.token = token;
    restore_lone_literal(s);
    // The token text needs no putting back: a check takes no literal's
    // text, and the token behind it writes the same text when read again.
    s.expr_start = true;
    par_leave();
    return false;
}

uint32_t run_pass(const char* text, uint32_t switches, bool check) {
    parser_state& s = st();
    expr_result& r = s.result;
    s.check = check;
    s.text = text;
    par_reset_evaluation(switches);
    s.scan.pos = text;
    s.scan.tok_start = text;
    s.lone_literal = false;
    try {
        par_scan();
        const int first = s.scan.token;
        if (first == tk_end && preview()) raise_quiet();
        if (first == tk_end || starts_empty(first)) {
            r.type = ty_empty;
            r.f_types = tm_empty;
            r.value.adr = address_value{};
            r.length = 0;
            r.s_variable = false;
            // An option stays for the caller to see.
            r.p_ib = first == tk_div ? s.scan.tok_start : s.scan.pos;
        } else {
            s.expr_start = true;
            if (!(check && is_literal(first) && check_lone_literal())) par_level1();
            check_end_token();
            r.p_ib = switches & sw_consume_end ? s.scan.pos : s.scan.tok_start;
        }
        if (check) {
            r.type = r.f_types;
            if (r.f_types & tm_addressrange) {
                r.value.adrr.elnumber = 2;
                r.value.adrr.elemente[0] = r.value.adrr.elemente[1] = address_value{};
            }
        } else {
            const uint32_t mask = type_mask(int(r.type));
            if (r.type > ty_bitmask || !mask) par_error(par_err::unknown_type, text);
            r.type = mask;
        }
        finish_scaninfo();
        if (s.diagnostics) par_diagnose(check ? 1 : 2, text, switches);
    } catch (const soft_error&) {
        s.lone_literal = false;
        finish_scaninfo();
        if (s.diagnostics) par_diagnose(2, text, switches);
    }
    return r.type;
}

}  // namespace

expr_result& par_result() { return par().result; }

uint32_t par_interpret(const char* text, uint32_t switches) { return run_pass(text, switches, false); }
uint32_t par_syntax_check(const char* text, uint32_t switches) { return run_pass(text, switches, true); }

bool par_interpret_checked_literal(const char* text, uint32_t switches) {
    parser_state& s = st();
    if (!s.lone_literal || !s.check || s.diagnostics || s.text != text || s.switches != switches) return false;
    s.lone_literal = false;
    // What the interpretation leaves: the reset of an evaluation, the
    // literal taken, its type as a mask. The end, the scan state and the
    // scan information are those the check left; a literal reads no
    // symbol, address or bank.
    expr_result& r = s.result;
    s.check = false;
    r.f_types = 0;
    r.length = 0;
    r.value.i = 0;
    r.s_tos = false;
    scanner_state& k = s.scan;
    restore_lone_literal(s);
    take_literal();
    k.lit_type = ty_empty;
    r.type = type_mask(int(r.type));
    return true;
}

void par_primary() {
    parser_state& s = st();
    const int t = s.scan.token;
    if (is_literal(t)) {
        s.expr_start = false;
        take_literal();
        par_scan();
        return;
    }
    switch (t) {
        case tk_lparen: return bracketed(tk_rparen, par_err::rparen_missing);
        case tk_lbrace: return bracketed(tk_rbrace, par_err::rbrace_missing);
        case tk_function: return function_call();
        case tk_program_qual: case tk_module: case tk_program_ref: case tk_line_ref: case tk_line_ref_bs:
        case tk_symbol: case tk_question:
            return symbol_path();
        case tk_access: case tk_number_colon: case tk_bit_number:
            return address_form();
        default: par_error(par_err::operand_expected, s.scan.tok_start);
    }
}

void par_error(par_err error, const char* position) {
    parser_state& s = st();
    expr_result& r = s.result;
    // Every error has its record: one without is a fault of this module,
    // shown as a result of no known type.
    const par_err_info* e = par_err_find(error);
    assert(e);
    if (!e) e = par_err_find(par_err::unknown_type);
    // The address and class routines also raise for callers outside a
    // pass, where no text is being read.
    static const char no_text[1] = "";
    const bool in_pass = s.text && position;
    if (!position) position = no_text;
    r.type = tm_error;
    r.f_types = tm_error;
    r.s_variable = false;
    r.length = 4;
    r.p_ib = position;
    r.value.error.no = uint32_t(e->error);
    r.value.error.p_position = position;
    // The key is cut to the result's field.
    char* item = r.value.error.search_item;
    const char* key = e->error == par_err::function_failed && s.fn_error_key[0] ? s.fn_error_key : e->key;
    const size_t n = strnlen(key, sizeof r.value.error.search_item - 1);
    std::memcpy(item, key, n);
    item[n] = 0;
    s.error_flag = true;
    if (soft(*e)) {
        par_name_buffers_reset();
        throw soft_error{};
    }
    set_arg_position(position);
    if (preview() && in_pass && quiet_in_preview(*e, position)) raise_quiet();
    if (s.diagnostics) par_diagnose(2, s.text, s.switches);
    // A text that is not the command line has no position to show there.
    if (!inside_buffer(position)) interp().scan = cmd_buffer_size;
    char raised[sizeof r.value.error.search_item];
    std::memcpy(raised, r.value.error.search_item, sizeof raised);
    raise_cmd_error(raised);
}

void par_error_detail(par_err error, const char* detail, uint32_t value, bool with_value) {
    if (with_value) {
        char v[16];
        std::snprintf(v, sizeof v, "%X", value);
        par_set_detail(detail, v);
    } else {
        par_set_detail(detail);
    }
    par_error(error, sc().tok_start ? sc().tok_start : st().text);
}

void par_set_function_error(const char* key) {
    std::snprintf(st().fn_error_key, sizeof st().fn_error_key, "%s", key ? key : "");
}

void par_set_detail(const char* text, const char* second) {
    msg_set_param(0, text ? text : "");
    msg_set_param(1, second ? second : "");
}

void par_set_diagnostics(bool on) { st().diagnostics = on; }

}  // namespace ksx

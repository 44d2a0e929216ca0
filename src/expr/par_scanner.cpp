#include "expr/par_scanner.h"

#include <cstring>

#include "base/float_text.h"
#include "cli/interp.h"
#include "expr/evaluator.h"
#include "expr/parser_state.h"
#include "expr/string_functions.h"

namespace ksx {
namespace {

// ---- character classes ------------------------------------------------------

// Classes of the bytes: digits 0-2, letters 3-9 and 30, 37, 40-42, the
// bracket pairs 10-15, operator characters 16-29 and 43-48, blanks 32, the
// end 33, comma 34, semicolon 35, backslash 38, line feed 39, and 36 for
// everything else (control characters, '$', '_' and bytes from 128 up).
constexpr int class_other = 36;

struct class_table {
    unsigned char c[256];
    constexpr class_table() : c() {
        for (int i = 0; i < 256; ++i) c[i] = class_other;
        auto at = [&](char ch) -> unsigned char& { return c[static_cast<unsigned char>(ch)]; };
        at('0') = 0;
        at('1') = 1;
        for (int d = '2'; d <= '9'; ++d) c[d] = 2;
        for (int l = 'A'; l <= 'Z'; ++l) c[l] = c[l + 32] = 6;
        auto letter = [&](char l, unsigned char k) { c[int(l)] = c[int(l) + 32] = k; };
        letter('A', 3);
        letter('B', 4);
        letter('C', 4);
        letter('D', 4);
        letter('F', 4);
        letter('E', 5);
        letter('N', 7);
        letter('O', 8);
        letter('X', 9);
        letter('M', 30);
        letter('K', 37);
        letter('S', 40);
        letter('U', 41);
        letter('Y', 42);
        const char* brackets = "(){}[]";
        for (int i = 0; i < 6; ++i) c[int(brackets[i])] = static_cast<unsigned char>(10 + i);
        const char* ops = ":#=<>+-*/.!\"'`";
        for (int i = 0; i < 14; ++i) c[int(ops[i])] = static_cast<unsigned char>(16 + i);
        at('?') = 31;
        at(' ') = at('\t') = at('\v') = 32;
        c[0] = 33;
        at(',') = 34;
        at(';') = 35;
        at('\\') = 38;
        at('\n') = 39;
        const char* more = "~%&|^@";
        for (int i = 0; i < 6; ++i) c[int(more[i])] = static_cast<unsigned char>(43 + i);
    }
};
constexpr class_table classes;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_hex_digit(char c) { return is_digit(c) || is_hex_letter(c); }
bool is_x(char c) { return c == 'x' || c == 'X'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

scanner_state& sc() { return par().scan; }
bool classic() { return cmd_radix_mode() == radix_classic; }
bool decimal_mode() { return cmd_radix_mode() == radix_decimal; }
bool at_switch() { return par().switches & sw_at_ends; }

using E = par_err;

[[noreturn]] void fail(par_err error, const char* at) { par_error(error, at); }

// A character that may start a name: a letter, '$', '_', a backquote, the
// '@' unless it ends expressions, and every byte of class 36.
bool name_start(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) return false;
    if (c == '@') return !at_switch();
    if (c == '`') return true;
    return is_letter(ch) || classes.c[c] == class_other;
}

// A character that continues a name ('.', '!', quotes and '?' included).
bool name_char(char ch) {
    if (name_start(ch) || is_digit(ch)) return true;
    return ch == '.' || ch == '!' || ch == '"' || ch == '\'' || ch == '?';
}

void text_put(char c, const char* at) {
    scanner_state& s = sc();
    if (s.text_len >= par_token_text_size - 1) fail(par_err::token_too_long, at);
    s.text[s.text_len++] = c;
    s.text[s.text_len] = 0;
}

void text_clear() {
    sc().text_len = 0;
    sc().text[0] = 0;
}

void finish(int token, const char* end) {
    sc().token = token;
    sc().pos = end;
}

void literal(int type) { sc().lit_type = type; }

// ---- names ------------------------------------------------------------------

// Reads a name into the token text; returns the position behind it. A
// backquote opens a quoted part that may hold anything but the end of the
// text and a line feed; two colons belong to the name. A name stops before
// "!=" and ".." so that comparisons and ranges can follow it directly.
const char* read_name(const char* p) {
    for (;;) {
        const char c = *p;
        if (c == '`') {
            text_put(c, p);
            ++p;
            while (*p != '`') {
                if (*p == 0) fail(par_err::name_quote_unclosed, p);
                if (*p == '\n') fail(par_err::name_char, p);
                text_put(*p, p);
                ++p;
            }
            text_put('`', p);
            ++p;
        } else if (c == ':' && p[1] == ':') {
            text_put(':', p);
            text_put(':', p + 1);
            p += 2;
        } else if ((c == '!' && p[1] == '=') || (c == '.' && p[1] == '.')) {
            return p;
        } else if (name_char(c)) {
            text_put(c, p);
            ++p;
        } else {
            return p;
        }
    }
}

// ":A:", ":O:" or ":X:" at p.
int colon_operator(const char* p) {
    if (p[0] != ':' || p[2] != ':') return 0;
    switch (upper(p[1])) {
        case 'O': return tk_oror;
        case 'X': return tk_xorxor;
        case 'A': return tk_andand;
        default: return 0;
    }
}

void scan_name(const char* p) {
    text_clear();
    p = read_name(p);
    scanner_state& s = sc();
    const char c = *p;
    if (c == '(') {
        if (par().switches & sw_paren_ends) return finish(tk_symbol, p);
        for (int i = 0; i < s.text_len; ++i) s.text[i] = upper(s.text[i]);
        return finish(tk_function, p + 1);
    }
    if (c == '{') fail(par_err::name_char, p);
    if (c == '\\') {
        text_put('\\', p);
        return finish(tk_module, p + 1);
    }
    if (c == ':' && !colon_operator(p)) return finish(tk_access, p + 1);
    finish(tk_symbol, p);
}

// A backslash: "\\name" a program reference ("\\name\" its qualifier),
// "\digits" a line reference ("\digits\" followed by more), "\name" a
// module-relative symbol ("\name\" a qualifier).
void scan_backslash(const char* p) {
    text_clear();
    text_put('\\', p);
    if (p[1] == '\\') {
        text_put('\\', p + 1);
        p += 2;
        if (!name_start(*p)) fail(par_err::symbol_expected, p);
        p = read_name(p);
        if (*p == '\\') {
            text_put('\\', p);
            return finish(tk_program_qual, p + 1);
        }
        return finish(tk_program_ref, p);
    }
    ++p;
    if (is_digit(*p)) {
        while (is_digit(*p)) {
            text_put(*p, p);
            ++p;
        }
        if (*p == '\\') {
            text_put('\\', p);
            return finish(tk_line_ref_bs, p + 1);
        }
        return finish(tk_line_ref, p);
    }
    if (!name_start(*p)) fail(par_err::symbol_expected, p);
    p = read_name(p);
    if (*p == '\\') {
        text_put('\\', p);
        return finish(tk_module, p + 1);
    }
    finish(tk_symbol, p);
}

// Decimal digits right after a piece that ends in a backslash (a module
// or program qualifier, a line number with its backslash): the line, or
// the column, of the path ("\module\12", "func\3", "\12\5").
void scan_path_line(const char* p) {
    text_clear();
    while (is_digit(*p)) {
        text_put(*p, p);
        ++p;
    }
    if (*p == '\\') {
        text_put('\\', p);
        return finish(tk_line_ref_bs, p + 1);
    }
    finish(tk_line_ref, p);
}

// ---- characters and strings -------------------------------------------------

void scan_char(const char* p) {
    const char* q = p + 1;
    uint8_t value;
    if (*q == '\'') {
        // '' is the character 0; ''' the single quote.
        if (q[1] == '\'') {
            value = '\'';
            q += 2;
        } else {
            value = 0;
            q += 1;
        }
    } else {
        if (*q == 0 || *q == '\n') fail(par_err::char_constant, q);
        value = static_cast<uint8_t>(*q);
        if (q[1] != '\'') fail(par_err::char_constant, q + 1);
        q += 2;
    }
    sc().lit_i = value;
    literal(ty_ascii);
    finish(tk_char, q);
}

void scan_string(const char* p) {
    text_clear();
    const char* q = p + 1;
    for (;;) {
        if (*q == 0) fail(par_err::string_unclosed, q);
        if (*q == '"') {
            if (q[1] != '"') break;
            ++q;  // a doubled quote stands for one
        }
        if (sc().text_len >= expr_string_max) fail(par_err::token_too_long, q);
        text_put(*q, q);
        ++q;
    }
    literal(ty_string);
    finish(tk_string, q + 1);
}

// Raw-text mode: a function argument declared as text, up to the first ','
// or ')' outside double quotes and nested parentheses. An empty text gives
// the ',' or ')' (or line feed) token itself.
void scan_raw(const char* p) {
    text_clear();
    int depth = 0;
    bool quoted = false;
    for (;; ++p) {
        const char c = *p;
        if (c == 0) fail(quoted ? E::arg_quote_unclosed : depth > 0 ? E::arg_paren_missing : E::arg_rparen_missing, p);
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if ((c == ',' && depth == 0) || c == '\n') {
            break;
        }
        text_put(c, p);
    }
    scanner_state& s = sc();
    if (s.text_len == 0) {
        s.pos = p;
        par_scan();
        return;
    }
    if (s.text_len >= 2 && s.text[0] == '"' && s.text[s.text_len - 1] == '"') {
        std::memmove(s.text, s.text + 1, size_t(s.text_len - 2));
        s.text_len -= 2;
        s.text[s.text_len] = 0;
    }
    literal(ty_string);
    finish(tk_string, p);
}

// ---- numbers ----------------------------------------------------------------

// What a number is, for the errors of what may follow it.
enum number_form {
    nf_decimal,      // plain decimal digits
    nf_zero,         // the single digit 0
    nf_hex_digits,   // plain digits with letters A-F
    nf_point,        // digits and a point
    nf_fraction,
    nf_exponent,
    nf_hex_prefixed,
    nf_bin_prefixed,
    nf_hex_mask_prefixed,
    nf_bin_mask_prefixed,
    nf_hex_mask,     // unprefixed, Classic
    nf_bin_mask,
    nf_binary,       // digits with a trailing '!'
    nf_time,
};

// Errors by form: a letter that fits no form, a '(' without sw_paren_ends,
// and a '!' other than "!=" (none: decided by the digits).
struct form_errors {
    par_err letter, paren, bang;
};
constexpr form_errors errors_of[] = {
    {E::after_number, E::after_number, E::none},                            // nf_decimal
    {E::after_zero, E::after_number, E::none},                              // nf_zero
    {E::after_hex_number, E::after_hex_number, E::none},                    // nf_hex_digits
    {E::after_point, E::after_point, E::after_point},                       // nf_point
    {E::float_invalid, E::float_invalid, E::float_invalid},                 // nf_fraction
    {E::after_exponent, E::after_exponent, E::after_exponent},              // nf_exponent
    {E::after_hex_number, E::after_number, E::bang_after_hex},              // nf_hex_prefixed
    {E::binary_digit, E::after_number, E::bang_after_binary},               // nf_bin_prefixed
    {E::hex_mask_digit, E::after_number, E::bang_after_hex_mask},           // nf_hex_mask_prefixed
    {E::binary_mask_digit, E::after_number, E::bang_after_binary_mask},     // nf_bin_mask_prefixed
    {E::hex_mask_digit, E::after_number, E::binary_digit},                  // nf_hex_mask
    {E::binary_mask_digit, E::after_number, E::binary_digit},               // nf_bin_mask
    {E::after_number, E::after_number, E::binary_digit},                    // nf_binary
    {E::after_number, E::after_number, E::after_number},                    // nf_time
};

bool integer_form(number_form f) {
    return f == nf_decimal || f == nf_zero || f == nf_hex_digits || f == nf_hex_prefixed ||
           f == nf_bin_prefixed || f == nf_binary;
}

// What may follow a number at q; returns the token end (a consumed colon or
// bit-address point) after setting the token code.
void number_follow(const char* q, number_form form, int token) {
    const form_errors& e = errors_of[form];
    const char c = *q;
    switch (c) {
        case 0: case ' ': case '\t': case '\v': case ',': case ';': case '\n':
        case ')': case '}': case ']': case '[':
        case '#': case '=': case '<': case '>': case '+': case '-': case '*': case '/':
        case '~': case '%': case '&': case '|': case '^':
            return finish(token, q);
        case '.':
            if (q[1] == '.') return finish(token, q);
            if (sc().bit_address && integer_form(form)) return finish(tk_bit_number, q + 1);
            fail(form == nf_decimal || form == nf_zero ? E::after_number
                 : e.letter == E::binary_digit           ? E::after_hex_number
                                                         : e.letter,
                 q);
        case '!':
            if (q[1] == '=') return finish(token, q);
            fail(e.bang != E::none ? e.bang : e.letter, q);
        case ':':
            if (colon_operator(q)) return finish(token, q);
            return finish(tk_number_colon, q + 1);
        case '(':
            if (par().switches & sw_paren_ends) return finish(token, q);
            fail(e.paren, q);
        case '@':
            if (at_switch()) return finish(token, q);
            fail(e.letter, q);
        default:
            fail(e.letter, q);
    }
}

// Digit limits: leading zeros skipped, then at most `max` digits;
// number_too_large at the first digit too many.
void check_digit_count(const char* first, const char* last, int max) {
    while (first < last && *first == '0') ++first;
    if (last - first + 1 > max) fail(par_err::number_too_large, first + max);
}

void set_integer(int type, uint64_t v) {
    sc().lit_i = int64_t(v);
    literal(type);
}

// Decimal digits into a signed 64-bit value; number_too_large at the digit
// that passes 9,223,372,036,854,775,807.
uint64_t decimal_value(const char* first, const char* last) {
    uint64_t v = 0;
    for (const char* p = first; p <= last; ++p) {
        const uint64_t d = uint64_t(*p - '0');
        if (v > (uint64_t(INT64_MAX) - d) / 10) fail(par_err::number_too_large, p);
        v = v * 10 + d;
    }
    return v;
}

// The time literal from start to end, converted as time literals are
// everywhere (string_functions.h); time_value_range at the token start when
// it fails.
void time_value(const char* start, const char* end) {
    char text[64];
    const size_t n = size_t(end - start);
    int64_t t = 0;
    if (n >= sizeof text) fail(par_err::time_value_range, start);
    std::memcpy(text, start, n);
    text[n] = 0;
    if (time_literal_parse(text, &t)) fail(par_err::time_value_range, start);
    sc().lit_i = t;
    literal(ty_time);
}

// A unit behind decimal digits: s, ks, ms, us, ns (either case). Returns
// the position behind it, or null when no unit starts at q.
const char* read_unit(const char* q) {
    const char c = upper(*q);
    if (c == 'S') return q + 1;
    if (c != 'K' && c != 'M' && c != 'U' && c != 'N') return nullptr;
    if (upper(q[1]) != 'S') fail(par_err::time_unit, q + 1);
    return q + 2;
}

void prefixed_number(const char* p) {
    const bool hex = is_x(p[1]);
    const char* first = p + 2;
    const char* q = first;
    int xs = 0;
    for (;; ++q) {
        const char c = *q;
        if (is_x(c)) {
            ++xs;
        } else if (hex ? !is_hex_digit(c) : (c != '0' && c != '1')) {
            // A digit 2-9 or a letter in a "0y" number (or bit mask).
            if (!hex && (is_digit(c) || is_letter(c))) fail(xs ? par_err::binary_mask_digit : par_err::binary_digit, q);
            break;
        }
    }
    if (q == first) fail(hex ? par_err::hex_digits_missing : par_err::binary_digits_missing, q);
    const char* last = q - 1;
    number_form form;
    int token;
    if (xs) {
        check_digit_count(first, last, hex ? 16 : 64);
        par_bitmask_from_text(hex ? tk_bitmask_hex : tk_bitmask_bin, first, last, &sc().lit_bm);
        literal(ty_bitmask);
        form = hex ? nf_hex_mask_prefixed : nf_bin_mask_prefixed;
        token = hex ? tk_bitmask_hex : tk_bitmask_bin;
    } else {
        check_digit_count(first, last, hex ? 16 : 64);
        set_integer(hex ? ty_hex : ty_binary, par_number_from_text(hex ? 3 : 2, first, last));
        form = hex ? nf_hex_prefixed : nf_bin_prefixed;
        token = hex ? tk_hex : tk_binary;
    }
    number_follow(q, form, token);
}

// A float from digits, a point, digits and an optional exponent, starting
// at p; q is behind the point.
void float_number(const char* p, const char* q) {
    while (is_digit(*q)) ++q;
    bool exponent = false;
    if (upper(*q) == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') {
            ++e;
            if (!is_digit(*e)) fail(par_err::exponent_after_sign, e);
        } else if (!is_digit(*e)) {
            fail(par_err::exponent_missing, e);
        }
        while (is_digit(*e)) ++e;
        q = e;
        exponent = true;
    }
    const char* bad = par_float_from_text(p, q - 1, &sc().lit_f);
    if (bad) fail(par_err::float_invalid, bad);
    literal(ty_float);
    number_follow(q, exponent ? nf_exponent : nf_fraction, tk_float);
}

void plain_number(const char* p) {
    // The run of digits, letters A-F and X.
    const char* q = p;
    const char* first_hex = nullptr;
    const char* first_x = nullptr;
    bool binary_digits = true;
    for (;; ++q) {
        const char c = *q;
        if (is_digit(c)) {
            if (c > '1') binary_digits = false;
        } else if (is_hex_letter(c)) {
            // An E behind digits is a hexadecimal digit, not an exponent;
            // but "1.5E3" never gets here (the point comes first).
            if (!first_hex) first_hex = q;
            binary_digits = false;
        } else if (is_x(c)) {
            if (!first_x) first_x = q;
        } else {
            break;
        }
    }
    const char* last = q - 1;
    const bool bang = *q == '!' && q[1] != '=';

    if (first_x) {
        // Unprefixed bit masks exist only in the Classic mode.
        if (!classic()) fail(par_err::radix_mode, first_x);
        if (bang) {
            if (!binary_digits) {
                const char* bad = p;
                while (*bad == '0' || *bad == '1' || is_x(*bad)) ++bad;
                fail(par_err::binary_mask_digit, bad);
            }
            check_digit_count(p, last, 64);
            par_bitmask_from_text(tk_bitmask_bin, p, last, &sc().lit_bm);
            literal(ty_bitmask);
            return number_follow(q + 1, nf_bin_mask, tk_bitmask_bin);
        }
        check_digit_count(p, last, 16);
        par_bitmask_from_text(tk_bitmask_hex, p, last, &sc().lit_bm);
        literal(ty_bitmask);
        return number_follow(q, nf_hex_mask, tk_bitmask_hex);
    }
    if (bang) {
        // Digits 0 and 1 and a '!' are binary, in the Classic mode only.
        if (!classic()) fail(binary_digits ? par_err::radix_mode : par_err::equals_op, q);
        if (!binary_digits) fail(par_err::binary_digit, q);
        check_digit_count(p, last, 64);
        set_integer(ty_binary, par_number_from_text(2, p, last));
        return number_follow(q + 1, nf_binary, tk_binary);
    }
    if (first_hex) {
        if (decimal_mode()) fail(par_err::radix_mode, first_hex);
        check_digit_count(p, last, 16);
        set_integer(ty_hex, par_number_from_text(3, p, last));
        return number_follow(q, nf_hex_digits, tk_hex);
    }
    // Decimal digits only.
    if (*q == '.' && q[1] != '.' && !sc().bit_address) {
        if (is_digit(q[1])) return float_number(p, q + 1);
        if (upper(q[1]) == 'E') return float_number(p, q + 1);
        // '50.ms': a decimal number and its point, then a time unit.
        if (const char* end = read_unit(q + 1)) {
            time_value(p, end);
            return number_follow(end, nf_time, tk_time);
        }
        set_integer(ty_integer, decimal_value(p, last));
        return number_follow(q + 1, nf_point, tk_integer);
    }
    if (const char* end = read_unit(q)) {
        time_value(p, end);
        return number_follow(end, nf_time, tk_time);
    }
    const number_form form = q - p == 1 && *p == '0' ? nf_zero : nf_decimal;
    if (decimal_mode()) {
        set_integer(ty_integer, decimal_value(p, last));
        return number_follow(q, form, tk_integer);
    }
    check_digit_count(p, last, 16);
    set_integer(ty_hex, par_number_from_text(3, p, last));
    number_follow(q, form, tk_hex);
}

// A float or a time with a fraction: digits '.' digits, then a unit or an
// exponent. Times are read here before the float path sees the unit.
bool fraction_time(const char* p) {
    const char* q = p;
    while (is_digit(*q)) ++q;
    if (*q != '.' || !is_digit(q[1])) return false;
    const char* frac = q + 1;
    const char* f = frac;
    while (is_digit(*f)) ++f;
    const char c = upper(*f);
    if (c != 'S' && c != 'K' && c != 'M' && c != 'U' && c != 'N') return false;
    const char* end = read_unit(f);
    time_value(p, end);
    number_follow(end, nf_time, tk_time);
    return true;
}

void scan_number(const char* p) {
    if (p[0] == '0' && (is_x(p[1]) || p[1] == 'y' || p[1] == 'Y')) return prefixed_number(p);
    if (sc().bit_address) return plain_number(p);
    if (fraction_time(p)) return;
    plain_number(p);
}

// ---- operators ----------------------------------------------------------------

bool aox(char c) {
    const char u = upper(c);
    return u == 'A' || u == 'O' || u == 'X';
}

// An alternative spelling allowed in the Classic mode only (radix_mode at its
// second character).
void classic_only(const char* p) {
    if (!classic()) fail(par_err::radix_mode, p + 1);
}

void scan_operator(const char* p) {
    const char c = p[0], n = p[1];
    switch (c) {
        case '(': return finish(tk_lparen, p + 1);
        case ')': return finish(tk_rparen, p + 1);
        case '{': return finish(tk_lbrace, p + 1);
        case '}': return finish(tk_rbrace, p + 1);
        case '[': return finish(tk_lbracket, p + 1);
        case ']': return finish(tk_rbracket, p + 1);
        case ':':
            // ":A:", ":O:", ":X:"; colon_op_letter when no letter of them
            // follows, colon_op_close when the closing colon is missing.
            if (int t = colon_operator(p)) return finish(t, p + 3);
            if (aox(n)) fail(par_err::colon_op_close, p + 2);
            fail(par_err::colon_op_letter, p + 1);
        case '#':
            if (aox(n) && p[2] == '#') {
                const char u = upper(n);
                return finish(u == 'O' ? tk_or : u == 'X' ? tk_xor : tk_and, p + 3);
            }
            if (aox(n)) fail(par_err::hash_op_close, p + 2);
            fail(par_err::hash_op_letter, p + 1);
        case '=':
            if (n == '=') return finish(tk_eq, p + 2);
            if (n == '<' || n == '>') {
                classic_only(p);
                return finish(n == '<' ? tk_le : tk_ge, p + 2);
            }
            fail(par_err::equals_op, p + 1);
        case '<':
            if (n == '<') return finish(tk_shl, p + 2);
            if (n == '=') return finish(tk_le, p + 2);
            if (n == '>') {
                classic_only(p);
                return finish(tk_ne, p + 2);
            }
            return finish(tk_lt, p + 1);
        case '>':
            if (n == '>') return finish(tk_shr, p + 2);
            if (n == '=') return finish(tk_ge, p + 2);
            if (n == '<') {
                classic_only(p);
                return finish(tk_ne, p + 2);
            }
            return finish(tk_gt, p + 1);
        case '+': return n == '+' ? finish(tk_plusplus, p + 2) : finish(tk_plus, p + 1);
        case '-': return n == '-' ? finish(tk_minusminus, p + 2) : finish(tk_minus, p + 1);
        case '*': return finish(tk_mul, p + 1);
        case '/': return finish(tk_div, p + 1);
        case '%': return finish(tk_percent, p + 1);
        case '~': return finish(tk_tilde, p + 1);
        case '!': return n == '=' ? finish(tk_ne, p + 2) : finish(tk_not, p + 1);
        case '&': return n == '&' ? finish(tk_andand, p + 2) : finish(tk_and, p + 1);
        case '|': return n == '|' ? finish(tk_oror, p + 2) : finish(tk_or, p + 1);
        case '^': return n == '^' ? finish(tk_xorxor, p + 2) : finish(tk_xor, p + 1);
        case '.':
            if (n == '.') return finish(tk_minusminus, p + 2);
            fail(par_err::point_number, p + 1);
        default: break;
    }
    fail(par_err::operand_expected, p);
}

}  // namespace

int par_char_class(unsigned char c) { return classes.c[c]; }

void par_scan() {
    scanner_state& s = sc();
    const char* p = s.pos;
    s.tok_start = p;
    s.lit_type = ty_empty;
    if (s.raw_text) {
        s.raw_text = false;
        return scan_raw(p);
    }
    const char c = *p;
    const int previous = s.token;
    if (c == 0) return finish(tk_end, p);
    if (is_digit(c) && (previous == tk_module || previous == tk_line_ref_bs || previous == tk_program_qual))
        return scan_path_line(p);
    if (is_blank(c)) {
        while (is_blank(*p)) ++p;
        if (*p == ',') {
            ++p;
            while (is_blank(*p)) ++p;
            return finish(tk_comma, p);
        }
        if (*p == ';') return finish(tk_semicolon, p);
        if (*p == '\n') return finish(tk_linefeed, p + 1);
        return finish(tk_blank, p);
    }
    if (c == ',') {
        ++p;
        while (is_blank(*p)) ++p;
        return finish(tk_comma, p);
    }
    if (c == ';') return finish(tk_semicolon, p);
    if (c == '\n') return finish(tk_linefeed, p + 1);
    if (is_digit(c)) return scan_number(p);
    if (c == '\'') return scan_char(p);
    if (c == '"') return scan_string(p);
    if (c == '\\') return scan_backslash(p);
    if (c == '?') return finish(tk_question, p + 1);
    if (c == '@' && at_switch()) return finish(tk_at, p + 1);
    // "N:" is the operator '!' and "N#" the operator '~'.
    if ((c == 'N' || c == 'n') && (p[1] == ':' || p[1] == '#')) {
        classic_only(p);
        return finish(p[1] == ':' ? tk_not : tk_tilde, p + 2);
    }
    if (name_start(c)) return scan_name(p);
    scan_operator(p);
}

uint64_t par_number_from_text(int kind, const char* first, const char* last) {
    const int radix = kind == 2 ? 2 : kind == 3 ? 16 : kind == 4 ? 10 : 0;
    if (!radix) return ~uint64_t(0);
    uint64_t v = 0;
    for (const char* p = first; p <= last; ++p) {
        const char c = upper(*p);
        const int d = is_digit(c) ? c - '0' : c - 'A' + 10;
        v = v * uint64_t(radix) + uint64_t(d);
    }
    return v;
}

int par_bitmask_from_text(int kind, const char* first, const char* last, bitmask_value* out) {
    const int bits = kind == tk_bitmask_bin ? 1 : 4;
    const uint64_t all = kind == tk_bitmask_bin ? 1 : 0xF;
    uint64_t v = 0, m = 0;
    int xs = 0;
    for (const char* p = first; p <= last; ++p) {
        v <<= bits;
        m <<= bits;
        const char c = upper(*p);
        if (c == 'X') {
            m |= all;
            ++xs;
        } else {
            v |= uint64_t(is_digit(c) ? c - '0' : c - 'A' + 10);
        }
    }
    *out = {v, m};
    return xs;
}

const char* par_float_from_text(const char* first, const char* last, fp_value* out) {
    char buf[par_token_text_size];
    const size_t n = size_t(last - first + 1);
    if (n >= sizeof buf) return first + sizeof buf - 1;
    std::memcpy(buf, first, n);
    buf[n] = 0;
    const char* end = nullptr;
    const char* bad = float_parse_decimal(buf, out, &end);
    if (bad) return first + (bad - buf);
    if (end != buf + n) return first + (end - buf);
    return nullptr;
}

}  // namespace ksx

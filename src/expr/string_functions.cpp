/*
 * Implements table handlers that turn an argument array into one value, and a parser that turns a
 * time literal into integer time units. The handlers fetch their arguments through the fn_arg
 * readers or the two local memcpy readers and leave the result in r: integers and floats are
 * stored directly, texts go through fn_set_text. Hex and binary output share one formatting
 * helper, signed and unsigned decimal output another. No state is kept between calls.
 */
#include "expr/string_functions.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/float_text.h"
#include "expr/functions.h"

namespace ksx {
namespace {

// With the 12,800,000,000 units per second that time literals use, a millisecond is 12,800,000
// units and a microsecond 12,800, both without remainder.
constexpr int64_t units_per_ms = time_units_per_second / 1000;
constexpr int64_t units_per_us = time_units_per_second / 1000000;

// The search for the end stops at expr_string_max, so a text with no null inside that many bytes
// counts as that long.
size_t text_len(const char* s) { return strnlen(s, size_t(expr_string_max)); }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

template <char (*Map)(char)>
void map_text(expr_value* r, const char* s) {
    // n can reach expr_string_max, so buf relies on expr_value_size being at least that large.
    const size_t n = text_len(s);
    char buf[expr_value_size];
    for (size_t i = 0; i < n; ++i) buf[i] = Map(s[i]);
    fn_set_text(r, buf, n);
}

// Digits of the value in a radix of 2^bits, the leading zeros removed
// while more than width digits remain (width outside 0..all counts as all).
void format_digits(expr_value* r, uint64_t v, int bits, int32_t width) {
    const int all = 64 / bits;
    char buf[65];
    for (int i = 0; i < all; ++i) {
        // The highest digit comes first: in hex, i = 0 shifts by 60 and i = 15 by 0.
        const unsigned d = unsigned(v >> ((all - 1 - i) * bits)) & ((1u << bits) - 1);
        buf[i] = "0123456789ABCDEF"[d];
    }
    if (width < 0 || width > all) width = all;
    // 0x1F in hex at width 4 drops twelve zeros and gives 001F; at width 1 it gives 1F, because
    // the loop stops at the first nonzero digit. Zero at width 0 loses all its digits and gives
    // the empty text.
    int first = 0;
    while (all - first > width && buf[first] == '0') ++first;
    fn_set_text(r, buf + first, size_t(all - first));
}

// A decimal text right-aligned in width blanks (width outside 0..limit
// counts as limit); a longer text is not cut.
void format_aligned(expr_value* r, const char* digits, int32_t width, int limit) {
    if (width < 0 || width > limit) width = limit;
    const int n = int(std::strlen(digits));
    // The callers pass limits of 20 and 21 and numbers of at most 20 characters, so blanks and
    // digits together stay within 21.
    char buf[48];
    const int pad = width > n ? width - n : 0;
    std::memset(buf, ' ', size_t(pad));
    std::memcpy(buf + pad, digits, size_t(n));
    fn_set_text(r, buf, size_t(pad + n));
}

fp_value arg_float(void* const* a, int k) {
    fp_value f{};
    // A null argument slot leaves the value-initialized result. Copying the bytes makes no
    // assumption about the alignment of the argument.
    if (a[k]) std::memcpy(&f, a[k], sizeof f);
    return f;
}

bitmask_value arg_bitmask(void* const* a, int k) {
    bitmask_value m{};
    if (a[k]) std::memcpy(&m, a[k], sizeof m);
    return m;
}

}  // namespace

// ---- STRING.* -------------------------------------------------------------------

void fn_string_len(expr_value* r, void* const* a) { r->i = int64_t(text_len(fn_arg_text(a, 0))); }

void fn_string_char(expr_value* r, void* const* a) {
    const char* s = fn_arg_text(a, 0);
    const int32_t pos = fn_arg_i32(a, 1);
    // The cast through uint8_t keeps bytes from 0x80 up positive: 0xFF gives 255 and cannot be
    // mistaken for the -1 that marks a position outside the text.
    r->i = pos >= 0 && size_t(pos) < text_len(s) ? int64_t(uint8_t(s[pos])) : -1;
}

void fn_string_cut(expr_value* r, void* const* a) {
    const char* s = fn_arg_text(a, 0);
    const int64_t n = int64_t(text_len(s));
    // A count of zero or more drops characters from the front, a negative one from the end:
    // "abcdef" with 2 gives "cdef", with -2 "abcd". In 64 bits, -count cannot overflow even for
    // the smallest 32-bit argument.
    const int64_t count = fn_arg_i32(a, 1);
    if (count >= 0) {
        const int64_t from = count > n ? n : count;
        fn_set_text(r, s + from, size_t(n - from));
    } else {
        const int64_t keep = -count >= n ? 0 : n + count;
        fn_set_text(r, s, size_t(keep));
    }
}

void fn_string_mid(expr_value* r, void* const* a) {
    const char* s = fn_arg_text(a, 0);
    const int64_t n = int64_t(text_len(s));
    const int64_t pos = fn_arg_i32(a, 1), count = fn_arg_i32(a, 2);
    if (pos < 0 || pos >= n || count <= 0) return fn_set_text(r, "", 0);
    // The count is cut to what is left behind pos: "abcdef" from 4 with count 5 gives "ef".
    fn_set_text(r, s + pos, size_t(count < n - pos ? count : n - pos));
}

void fn_string_scan(expr_value* r, void* const* a) {
    const char* s = fn_arg_text(a, 0);
    const char* pat = fn_arg_text(a, 1);
    const int64_t n = int64_t(text_len(s)), m = int64_t(text_len(pat));
    const int64_t start = fn_arg_i32(a, 2);
    r->i = -1;
    if (m == 0 || start < 0 || start >= n) return;
    // memchr jumps to the next place where the first byte fits, then memcmp checks the whole
    // pattern. After a mismatch the search goes on one byte behind the hit, so overlapping
    // candidates are tried too: "aab" in "aaab" is found at 1.
    for (int64_t at = start; at + m <= n; ++at) {
        const void* hit = std::memchr(s + at, pat[0], size_t(n - at));
        if (!hit) return;
        at = static_cast<const char*>(hit) - s;
        if (at + m > n) return;
        if (std::memcmp(s + at, pat, size_t(m)) == 0) {
            r->i = at;
            return;
        }
    }
}

void fn_string_find(expr_value* r, void* const* a) {
    const char* s = fn_arg_text(a, 0);
    const char* set = fn_arg_text(a, 1);
    r->i = 0;
    if (!*s || !*set) return;
    for (const char* c = set; *c; ++c)
        if (std::strchr(s, *c)) {
            r->i = 1;
            return;
        }
}

void fn_string_upr(expr_value* r, void* const* a) { map_text<upper>(r, fn_arg_text(a, 0)); }
void fn_string_lwr(expr_value* r, void* const* a) { map_text<lower>(r, fn_arg_text(a, 0)); }

// ---- CONV.* ----------------------------------------------------------------------

void fn_conv_time_s(expr_value* r, void* const* a) { r->i = fn_arg_int(a, 0) / time_units_per_second; }
// Integer division cuts toward zero, so 1.9 ms gives 1 and -1.9 ms gives -1.
void fn_conv_time_ms(expr_value* r, void* const* a) { r->i = fn_arg_int(a, 0) / units_per_ms; }
void fn_conv_time_us(expr_value* r, void* const* a) { r->i = fn_arg_int(a, 0) / units_per_us; }
// Keeps the low 8 bits and extends their sign: 0x1FF gives -1 and 0x80 gives -128. The word and
// long forms do the same with 16 and 32 bits.
void fn_conv_signed_byte(expr_value* r, void* const* a) { r->i = int8_t(uint8_t(uint64_t(fn_arg_int(a, 0)))); }
void fn_conv_signed_word(expr_value* r, void* const* a) { r->i = int16_t(uint16_t(uint64_t(fn_arg_int(a, 0)))); }
void fn_conv_signed_long(expr_value* r, void* const* a) { r->i = int32_t(uint32_t(uint64_t(fn_arg_int(a, 0)))); }
void fn_conv_char(expr_value* r, void* const* a) { r->i = fn_arg_int(a, 0); }
void fn_conv_mask_value(expr_value* r, void* const* a) { r->i = int64_t(arg_bitmask(a, 0).value_bits); }
void fn_conv_mask_mask(expr_value* r, void* const* a) { r->i = int64_t(arg_bitmask(a, 0).mask_bits); }

void fn_conv_int_to_mask(expr_value* r, void* const* a) {
    // A don't-care bit has value bit 0, as every Bitmask of the language.
    const uint64_t mask = uint64_t(fn_arg_int(a, 1));
    // Value 0xF with mask 0x3 is stored as value bits 0xC and mask bits 0x3.
    r->bitmask = {uint64_t(fn_arg_int(a, 0)) & ~mask, mask};
}

void fn_conv_float_to_int(expr_value* r, void* const* a) { r->i = fp_to_i64(arg_float(a, 0)); }

// ---- float functions -------------------------------------------------------------

void fn_fsqrt(expr_value* r, void* const* a) { r->f = fp_sqrt(arg_float(a, 0)); }
void fn_flog(expr_value* r, void* const* a) { r->f = fp_log(arg_float(a, 0)); }
void fn_flog10(expr_value* r, void* const* a) { r->f = fp_log10(arg_float(a, 0)); }
void fn_fexp(expr_value* r, void* const* a) { r->f = fp_exp(arg_float(a, 0)); }
void fn_fexp10(expr_value* r, void* const* a) { r->f = fp_exp10(arg_float(a, 0)); }

// ---- FORMAT.* --------------------------------------------------------------------

void fn_format_hex(expr_value* r, void* const* a) { format_digits(r, uint64_t(fn_arg_int(a, 1)), 4, fn_arg_i32(a, 0)); }
void fn_format_binary(expr_value* r, void* const* a) { format_digits(r, uint64_t(fn_arg_int(a, 1)), 1, fn_arg_i32(a, 0)); }

void fn_format_decimal(expr_value* r, void* const* a) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRId64, fn_arg_int(a, 1));
    // The longest number, -9223372036854775808, has 20 characters, so the limit of 21 still leaves
    // a blank in front of it.
    format_aligned(r, digits, fn_arg_i32(a, 0), 21);
}

void fn_format_udecimal(expr_value* r, void* const* a) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRIu64, uint64_t(fn_arg_int(a, 1)));
    format_aligned(r, digits, fn_arg_i32(a, 0), 20);
}

void fn_format_float(expr_value* r, void* const* a) {
    char text[float_text_max];
    format_float(text, arg_float(a, 2), fn_arg_i32(a, 0), fn_arg_i32(a, 1));
    fn_set_text(r, text);
}

// ---- time literals ---------------------------------------------------------------

const char* time_literal_parse(const char* text, int64_t* out) {
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t value = 0;
    int fraction = 0, unit = 0;
    bool point = false;
    for (; *p; ++p) {
        const char c = upper(*p);
        if (c >= '0' && c <= '9') {
            // Digits on both sides of the point gather in one integer, and fraction counts those
            // after it: 1.5 becomes value 15 with fraction 1.
            if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, unsigned(c - '0'), &value))
                return text;
            if (point) ++fraction;
        } else if (c == '.') {
            if (point) return p;
            point = true;
        } else if (c == 'S' || c == 'K' || c == 'M' || c == 'U' || c == 'N') {
            unit = c == 'S' ? 0 : c == 'K' ? 3 : c == 'M' ? -3 : c == 'U' ? -6 : -9;
            if (c != 'S' && upper(p[1]) == 'S') ++p;
        } else {
            return p;
        }
    }
    // e is the power of ten that turns the gathered integer into seconds. For 1.5ms, value 15 and
    // e = -3 - 1 = -4 give 15 * 128 * 10^4 = 19,200,000 units.
    const int e = unit - fraction;
    if (e < -9) return text;
    // 128 units are a nanosecond / 100: value * 128 * 10^(e + 8).
    uint64_t t;
    if (__builtin_mul_overflow(value, 128u, &t)) return text;
    if (e == -9) {
        // A nanosecond is 12.8 units and the remainder is dropped, so 1ns gives 12.
        t /= 10;
    } else {
        for (int i = 0; i < e + 8; ++i)
            if (__builtin_mul_overflow(t, 10u, &t)) return text;
    }
    // The bound is the same for both signs, so the negation below cannot overflow.
    if (t > uint64_t(INT64_MAX)) return text;
    *out = negative ? -int64_t(t) : int64_t(t);
    return nullptr;
}

}  // namespace ksx

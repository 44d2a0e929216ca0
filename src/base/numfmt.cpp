// Number and text formatters. Fixed-width forms are written digit by digit
// from the right; hexadecimal goes through the digit-pair table. These run
// for every visible cell of large dumps, so no library formatting is used.
#include "base/numfmt.h"

#include <cstring>

#include "base/numfmt_digits.h"

namespace ksx {

namespace {

// Of the formatters here, format_signed_decimal_mark and format_dec_mark_centered10 read it, so
// their output length depends on a mode set through format_modes().
numfmt_state g_numfmt;

constexpr char hexdig[] = "0123456789ABCDEF";

// Built at compile time, so a byte becomes two characters with one copy; the pairs carry no NUL.
struct hex_pair_table {
    char v[256][2];
    constexpr hex_pair_table() : v{} {
        for (int i = 0; i < 256; ++i) {
            v[i][0] = hexdig[i >> 4];
            v[i][1] = hexdig[i & 15];
        }
    }
};
constexpr hex_pair_table pairs;

// `digits` hexadecimal digits of v (at most 16), most significant first.
void put_hex(char* p, uint64_t v, int digits) {
    int i = digits;
    // Takes the low byte first and fills from the right; an odd count leaves one digit for p[0].
    // For 0x123 in 3 digits, 23 lands at p + 1 and the 1 is written last.
    for (; i >= 2; i -= 2, v >>= 8) std::memcpy(p + i - 2, pairs.v[v & 0xFF], 2);
    if (i == 1) p[0] = hexdig[v & 15];
}

// Digits needed without leading zeros, 1 for zero. The n < 16 test comes first because a shift by
// 64 would be undefined.
int hex_length(uint64_t v) {
    int n = 1;
    while (n < 16 && (v >> (4 * n))) ++n;
    return n;
}

// A signed field of `width` characters: a blank, then the magnitude
// right-aligned in the rest, '-' just before its first digit.
void put_signed_field(char* p, uint64_t mag, bool neg, int width) {
    // This blank guarantees room for the sign, because put_sign_before_digits writes nothing when
    // the field starts with a digit. With width 6, a negative 42 becomes three blanks, then -42.
    p[0] = ' ';
    digits::put_dec_blank(p + 1, mag, width - 1);
    if (neg) digits::put_sign_before_digits(p, width);
}

// Writes the shortest form without a NUL. Going through magnitude() avoids negating the most
// negative value, whose positive counterpart int64_t cannot hold; the longest result is 20
// characters.
int put_signed(char* p, int64_t v) {
    if (v < 0) {
        p[0] = '-';
        return 1 + digits::put_unsigned(p + 1, digits::magnitude(v));
    }
    return digits::put_unsigned(p, uint64_t(v));
}

void put_binary(char* p, uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v >>= 1) p[i] = char('0' + (v & 1));
}

// Value and mask shift together, so each position tests its own mask bit; a set mask bit hides the
// value bit whatever it is.
void put_binary_mask(char* p, uint64_t v, uint64_t mask, int digits) {
    for (int i = digits - 1; i >= 0; --i, v >>= 1, mask >>= 1) p[i] = (mask & 1) ? 'x' : char('0' + (v & 1));
}

int binary_auto_digits(uint32_t v) { return v < 0x100 ? 8 : v < 0x10000 ? 16 : 32; }

}  // namespace

numfmt_state& format_modes() { return g_numfmt; }
void format_modes_reset() { g_numfmt = numfmt_state{}; }

const char* hex_pair(uint8_t byte) { return pairs.v[byte]; }

// ---- hexadecimal ----

int format_hex8(char* buf, uint32_t v) { put_hex(buf, v, 2); return 2; }
int format_hex16(char* buf, uint32_t v) { put_hex(buf, v, 4); return 4; }
int format_hex24(char* buf, uint32_t v) { put_hex(buf, v, 6); return 6; }
int format_hex32(char* buf, uint32_t v) { put_hex(buf, v, 8); return 8; }
int format_hex64(char* buf, uint64_t v) { put_hex(buf, v, 16); return 16; }
int format_hex48(char* buf, uint64_t v) { put_hex(buf, v, 12); return 12; }

int format_hex_compact(char* buf, uint32_t v) {
    // From 0x0A to 0xFF two digits are used, so 0x0A gives 0A, while 0x100 gives three digits and
    // 0x1234 four.
    const int n = v <= 9 ? 1 : v <= 0xFF ? 2 : hex_length(v);
    put_hex(buf, v, n);
    return n;
}

int format_hex_number(char* buf, uint32_t v) {
    char tmp[8];
    const int n = format_hex_compact(tmp, v);
    int k = 0;
    // A compact result may already start with 0, so 0x0A stays 0A, while 0xFF becomes 0FF. The
    // longest result is 9 characters, one more than tmp holds.
    if (tmp[0] >= 'A') buf[k++] = '0';
    std::memcpy(buf + k, tmp, size_t(n));
    return k + n;
}

int format_hex_0x(char* buf, uint32_t v) {
    buf[0] = '0';
    buf[1] = 'x';
    return 2 + format_hex_compact(buf + 2, v);
}

int format_hex_0x_signed(char* buf, int32_t v) {
    if (v >= 0) return format_hex_0x(buf, uint32_t(v));
    buf[0] = '-';
    // Unsigned subtraction is defined for the most negative value too, giving -0x80000000, 11
    // characters.
    return 1 + format_hex_0x(buf + 1, 0u - uint32_t(v));
}

int format_hex_right8(char* buf, uint32_t v) {
    // Widths jump from 2 to 4 to 8, so 0x123 becomes four blanks and 0123.
    const int n = v < 10 ? 1 : v < 0x100 ? 2 : v < 0x10000 ? 4 : 8;
    std::memset(buf, ' ', size_t(8 - n));
    put_hex(buf + 8 - n, v, n);
    return 8;
}

int format_hex_u64_min(char* buf, uint64_t v) {
    const uint32_t hi = uint32_t(v >> 32);
    if (hi == 0) return format_hex_number(buf, uint32_t(v));
    const int n = format_hex_number(buf, hi);
    // The low word keeps its leading zeros because digits precede it: 0xA00000001 gives 0A from
    // the high word, then 00000001.
    put_hex(buf + n, uint32_t(v), 8);
    return n + 8;
}

int format_hex_0x_u64(char* buf, uint64_t v) {
    const uint32_t hi = uint32_t(v >> 32);
    buf[0] = '0';
    buf[1] = 'x';
    if (hi == 0) return 2 + format_hex_compact(buf + 2, uint32_t(v));
    const int n = 2 + format_hex_compact(buf + 2, hi);
    put_hex(buf + n, uint32_t(v), 8);
    return n + 8;
}

// ---- octal and binary ----

int format_octal3(char* buf, uint32_t v) {
    for (int i = 2; i >= 0; --i, v >>= 3) buf[i] = char('0' + (v & 7));
    return 3;
}
int format_octal6(char* buf, uint32_t v) {
    // Six octal digits cover 18 bits; without the mask, bits 16 and 17 would leak into the first
    // digit. 0xFFFF gives 177777.
    v &= 0xFFFF;
    for (int i = 5; i >= 0; --i, v >>= 3) buf[i] = char('0' + (v & 7));
    return 6;
}
int format_octal11(char* buf, uint32_t v) {
    // Eleven digits cover 33 bits, so the first one holds just two bits and is at most 3:
    // 0xFFFFFFFF gives 37777777777.
    for (int i = 10; i >= 0; --i, v >>= 3) buf[i] = char('0' + (v & 7));
    return 11;
}

int format_binary8(char* buf, uint32_t v) { put_binary(buf, v, 8); return 8; }
int format_binary32(char* buf, uint32_t v) { put_binary(buf, v, 32); return 32; }
int format_binary64(char* buf, uint64_t v) { put_binary(buf, v, 64); return 64; }

int format_binary_auto(char* buf, uint32_t v) {
    const int n = binary_auto_digits(v);
    put_binary(buf, v, n);
    return n;
}

int format_binary_u64_auto(char* buf, uint64_t v) {
    if (v >> 32) return format_binary64(buf, v);
    return format_binary_auto(buf, uint32_t(v));
}

int format_binary_0y_u64(char* buf, uint64_t v) {
    buf[0] = '0';
    buf[1] = 'y';
    return 2 + format_binary_u64_auto(buf + 2, v);
}

int format_binary_mask(char* buf, uint32_t v, uint32_t mask) {
    // The mask counts toward the width so that no x is cut off: value 5 with mask 0x100 takes 16
    // digits, not 8.
    const int n = binary_auto_digits(v | mask);
    put_binary_mask(buf, v, mask, n);
    return n;
}

int format_binary32_mask(char* buf, uint32_t v, uint32_t mask) {
    put_binary_mask(buf, v, mask, 32);
    return 32;
}

int format_binary_mask_u64(char* buf, uint64_t v, uint64_t mask) {
    if (((v | mask) >> 32) == 0) return format_binary_mask(buf, uint32_t(v), uint32_t(mask));
    put_binary_mask(buf, v, mask, 64);
    return 64;
}

int format_binary_mask_0y(char* buf, uint32_t v, uint32_t mask) {
    buf[0] = '0';
    buf[1] = 'y';
    return 2 + format_binary_mask(buf + 2, v, mask);
}

int format_binary_mask_0y_u64(char* buf, uint64_t v, uint64_t mask) {
    buf[0] = '0';
    buf[1] = 'y';
    return 2 + format_binary_mask_u64(buf + 2, v, mask);
}

namespace {

// "0x" and two characters per byte, or -1 when a mask byte is mixed.
int hex_mask_bytes(char* buf, uint64_t v, uint64_t mask, int bytes) {
    buf[0] = '0';
    buf[1] = 'x';
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bytes - 1 - i);
        const uint32_t mb = uint32_t(mask >> shift) & 0xFF;
        char* p = buf + 2 + 2 * i;
        if (mb == 0) {
            std::memcpy(p, pairs.v[(v >> shift) & 0xFF], 2);
        } else if (mb == 0xFF) {
            p[0] = p[1] = 'x';
        } else {
            // The characters already written stay in buf; the callers then overwrite them with the
            // binary form from the same start.
            return -1;
        }
    }
    return 2 + 2 * bytes;
}

}  // namespace

int format_hex_mask(char* buf, uint32_t v, uint32_t mask) {
    const int n = hex_mask_bytes(buf, v, mask, 4);
    // The fallback makes buf need up to 34 bytes instead of 10, depending on the mask.
    return n >= 0 ? n : format_binary_mask_0y(buf, v, mask);
}

int format_hex_mask_u64(char* buf, uint64_t v, uint64_t mask) {
    if (((v | mask) >> 32) == 0) return format_hex_mask(buf, uint32_t(v), uint32_t(mask));
    const int n = hex_mask_bytes(buf, v, mask, 8);
    return n >= 0 ? n : format_binary_mask_0y_u64(buf, v, mask);
}

// ---- decimal ----

int format_dec2(char* buf, uint32_t v) { digits::put_dec(buf, v, 2); return 2; }
int format_dec3(char* buf, uint32_t v) { digits::put_dec(buf, v, 3); return 3; }
// The remainder is taken first because put_dec_blank would keep inner zeros as digits: 1005 gives
// two blanks and 5 instead of 005.
int format_dec3_blank(char* buf, uint32_t v) { digits::put_dec_blank(buf, v % 1000, 3); return 3; }
int format_dec5(char* buf, uint32_t v) { digits::put_dec(buf, v, 5); return 5; }
int format_dec5_blank(char* buf, uint32_t v) { digits::put_dec_blank(buf, v % 100000, 5); return 5; }
int format_dec5_compact(char* buf, uint32_t v) { return digits::put_unsigned(buf, v % 100000); }
int format_dec10(char* buf, uint32_t v) { digits::put_dec(buf, v, 10); return 10; }
int format_dec10_blank(char* buf, uint32_t v) { digits::put_dec_blank(buf, v, 10); return 10; }

int format_signed_dec6(char* buf, int32_t v) {
    put_signed_field(buf, digits::magnitude(v) % 100000, v < 0, 6);
    return 6;
}

int format_unsigned_decimal(char* buf, uint32_t v) {
    const int n = digits::put_unsigned(buf, v);
    buf[n] = 0;
    return n;
}

int format_signed_decimal(char* buf, int32_t v) {
    const int n = put_signed(buf, v);
    buf[n] = 0;
    return n;
}

int format_signed_decimal_mark(char* buf, int32_t v) {
    int n = put_signed(buf, v);
    if (!g_numfmt.plain_number_mode) buf[n++] = '.';
    buf[n] = 0;
    return n;
}

int format_signed_dec11(char* buf, int32_t v) {
    char tmp[12];
    const int n = put_signed(tmp, v);
    // The longest number, -2147483648, has 11 characters, so 11 - n cannot go negative.
    std::memset(buf, ' ', size_t(11 - n));
    std::memcpy(buf + 11 - n, tmp, size_t(n));
    return 11;
}

namespace {

int centered10(char* buf, const char* text, int len) {
    std::memset(buf, ' ', 10);
    // An odd gap puts the extra blank on the left: length 3 starts at 4 and leaves 3 blanks after
    // it. Lengths 10 and 11 start at 0, and 11 writes one byte past the blanked field.
    const int start = (11 - len) / 2;
    std::memcpy(buf + start, text, size_t(len));
    return start + len > 10 ? start + len : 10;
}

}  // namespace

int format_dec_centered10(char* buf, uint32_t v) {
    char tmp[11];
    const int n = digits::put_unsigned(tmp, v);
    return centered10(buf, tmp, n);
}

int format_dec_mark_centered10(char* buf, uint32_t v) {
    char tmp[12];
    int n = digits::put_unsigned(tmp, v);
    if (!g_numfmt.plain_number_mode) tmp[n++] = '.';
    return centered10(buf, tmp, n);
}

int format_u64_dec15(char* buf, uint64_t v) { digits::put_dec(buf, v, 15); return 15; }
int format_u64_dec15_blank(char* buf, uint64_t v) { digits::put_dec_blank(buf, v, 15); return 15; }
int format_u64_dec20(char* buf, uint64_t v) { digits::put_dec(buf, v, 20); return 20; }
int format_u64_dec20_blank(char* buf, uint64_t v) { digits::put_dec_blank(buf, v, 20); return 20; }

int format_i64_dec16(char* buf, int64_t v) {
    put_signed_field(buf, digits::magnitude(v) % 1000000000000000u, v < 0, 16);
    return 16;
}

int format_i64_dec21(char* buf, int64_t v) {
    put_signed_field(buf, digits::magnitude(v), v < 0, 21);
    return 21;
}

int format_i64_decimal(char* buf, int64_t v) { return put_signed(buf, v); }

int format_i64_decimal_mark(char* buf, int64_t v) {
    const int n = put_signed(buf, v);
    buf[n] = '.';
    return n + 1;
}

int format_u64_decimal(char* buf, uint64_t v) { return digits::put_unsigned(buf, v); }

int format_i64_compact10(char* buf, int64_t v) {
    const uint64_t mag = digits::magnitude(v);
    char digits[21];
    int n;
    if (mag < 100000000u) {
        n = digits::put_unsigned(digits, mag);
        std::memset(buf, ' ', 9);
        std::memcpy(buf + 9 - n, digits, size_t(n));
        // With the full 8 digits the sign lands in column 0, so it fits for every magnitude of
        // this branch.
        if (v < 0) buf[8 - n] = '-';
        buf[9] = '.';
        return 10;
    }
    // True from 232 * 2^32 = 996432412672 on, just below 10^12, so the millions never exceed
    // 996432 and fit with a sign in the 7 columns.
    const bool billions = (mag >> 32) > 231;
    // The division truncates: -123456789 gives 123, shown as three blanks and -123.e6.
    n = digits::put_unsigned(digits, mag / (billions ? 1000000000u : 1000000u));
    const int used = n + (v < 0 ? 1 : 0);
    // Only billions can get here: 9999999 still fits when positive, while a negative value may
    // have at most 6 digits.
    if (used > 7) {
        std::memset(buf, '*', 10);
        return 10;
    }
    std::memset(buf, ' ', 7);
    std::memcpy(buf + 7 - n, digits, size_t(n));
    if (v < 0) buf[6 - n] = '-';
    std::memcpy(buf + 7, billions ? ".e9" : ".e6", 3);
    return 10;
}

// ---- texts ----

int text_copy_no_nul(char* dst, const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(dst, text, n);
    return int(n);
}

int format_quoted_string(char* dst, size_t size, const char* text) {
    size_t n = 0;
    // Once dst is full, later characters are dropped, the closing quote included, so n never
    // exceeds size and a doubled quote can be cut in half.
    auto put = [&](char c) {
        if (n < size) dst[n++] = c;
    };
    put('"');
    for (const char* p = text; *p; ++p) {
        put(*p);
        if (*p == '"') put('"');
    }
    put('"');
    return int(n);
}

int text_copy_quote_if_blank(char* dst, size_t size, const char* text) {
    // Only a blank triggers quoting; tabs and double quotes do not, and double quotes inside the
    // text are copied undoubled.
    const bool quote = std::strchr(text, ' ') != nullptr;
    size_t n = 0;
    auto put = [&](char c) {
        if (n < size) dst[n++] = c;
    };
    if (quote) put('"');
    for (const char* p = text; *p; ++p) put(*p);
    if (quote) put('"');
    return int(n);
}

int text_expand_tabs(char* dst, const char* text, size_t size, int start_column, int tab_size) {
    // Keeps the remainder below from dividing by zero.
    const int tab = tab_size > 0 ? tab_size : 1;
    size_t n = 0;
    int col = start_column;
    for (const char* p = text; *p && n < size; ++p) {
        if (*p == '\t') {
            // Runs at least once, so a tab that starts on a tab stop advances a full tab: with tab
            // size 8, column 3 gets 5 blanks and column 8 gets 8.
            do {
                dst[n++] = ' ';
                ++col;
            } while (col % tab != 0 && n < size);
        } else {
            dst[n++] = *p;
            ++col;
        }
    }
    return int(n);
}

}  // namespace ksx

// Decimal digit writers shared by the number formatters (numfmt.cpp,
// scaled_fmt.cpp). Each writes into the caller's buffer without a NUL.
#pragma once
#include <cstdint>

namespace ksx::digits {

// `width` decimal digits of v with leading zeros (v mod 10^width).
inline void put_dec(char* p, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
}

inline int dec_length(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// v mod 10^width right-aligned in width characters ("0" for zero).
inline void put_dec_blank(char* p, uint64_t v, int width) {
    int i = width - 1;
    do {
        p[i--] = char('0' + v % 10);
        v /= 10;
    } while (v && i >= 0);
    while (i >= 0) p[i--] = ' ';
}

// The digits of v; returns their number (at most 20).
inline int put_unsigned(char* p, uint64_t v) {
    const int n = dec_length(v);
    put_dec(p, v, n);
    return n;
}

// |v| as an unsigned number (exact for the most negative value too).
inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

// '-' just before the first digit of a field that starts with blanks.
inline void put_sign_before_digits(char* p, int width) {
    int first = 0;
    while (first < width && p[first] == ' ') ++first;
    if (first > 0) p[first - 1] = '-';
}

}  // namespace ksx::digits

// Scaled value formatters. Times and energies are formatted for every line
// of long trace listings, so their 64-bit scaling is multiply-and-shift by
// fixed constants (x / 12,800 as x / 4096 * 1374389535 / 2^32, and so on)
// rather than division.
#include "base/scaled_fmt.h"

#include <cstring>
#include <initializer_list>

#include "base/numfmt.h"
#include "base/numfmt_digits.h"

namespace ksx {

namespace {

using u128 = unsigned __int128;
// Either mode is enough to trade unit letters for exponents in times and energies. The modes are
// read again for every value, so a change applies from the next one formatted.
bool exponent_units() {
    const numfmt_state& m = format_modes();
    return m.plain_number_mode || m.timeform_mode;
}

// ---- frequencies and sizes ----

// `width` digits of v (at most 6) with trailing zeros removed, at least
// one kept.
int put_trimmed(char* p, uint64_t v, int width) {
    // Six bytes bound `width`; the callers pass 3 and 6.
    char tmp[6];
    digits::put_dec(tmp, v, width);
    int n = width;
    while (n > 1 && tmp[n - 1] == '0') --n;
    std::memcpy(p, tmp, size_t(n));
    return n;
}

// Decimal steps pick the unit, and the third one is the last used here: 21,474,836,480 splits into
// 21474 and 836480, giving "21474.83648MHz". The '.' is written even without decimals.
int scaled_exact(char* buf, uint64_t f, const char* const units[4]) {
    int n;
    int scale;
    if (f < 1000) {
        n = digits::put_unsigned(buf, f);
        buf[n++] = '.';
        scale = 0;
    } else if (f < 1000000) {
        n = digits::put_unsigned(buf, f / 1000);
        buf[n++] = '.';
        // A zero remainder still yields one digit, so 1000 becomes "1.0KHz" and 1500 becomes
        // "1.5KHz".
        n += put_trimmed(buf + n, f % 1000, 3);
        scale = 1;
    } else {
        n = digits::put_unsigned(buf, f / 1000000);
        buf[n++] = '.';
        n += put_trimmed(buf + n, f % 1000000, 6);
        scale = 2;
    }
    const size_t ul = std::strlen(units[scale]);
    std::memcpy(buf + n, units[scale], ul);
    return n + int(ul);
}

int scaled_rounded(char* buf, uint64_t f, const char* const units[4]) {
    char num[32];
    int n;
    int scale;
    if (f < 1000) {
        n = digits::put_unsigned(num, f);
        num[n++] = '.';
        scale = 0;
    } else if (f < 1000000) {
        const uint64_t g = f + (f > 99999 ? 5 : 0);
        n = digits::put_unsigned(num, g / 1000);
        num[n++] = '.';
        n += put_trimmed(num + n, g % 1000, 3);
        scale = 1;
    } else if (f < 1000000000) {
        const uint64_t g = f + (f < 10000000 ? 50 : f < 100000000 ? 500 : 5000);
        n = digits::put_unsigned(num, g / 1000000);
        num[n++] = '.';
        digits::put_dec(num + n, g % 1000000, 6);
        n += 6;
        scale = 2;
    } else {
        // The sum is taken in 128 bits because f may lie so close to 2^64 that the addend would
        // wrap it.
        const u128 g = u128(f) + (f < 10000000000u ? 50000 : f < 100000000000u ? 500000 : 5000000);
        const uint64_t whole = uint64_t(g / 1000000000u);
        scale = 3;
        if (whole > 9999) {
            // Five digits would leave no room for the decimal mark.
            std::memcpy(buf, "*****", 5);
            const size_t ul = std::strlen(units[scale]);
            std::memcpy(buf + 5, units[scale], ul);
            return 5 + int(ul);
        }
        n = digits::put_unsigned(num, whole);
        num[n++] = '.';
        // Nine decimals are cut to six, the same layout as the MHz branch, so the shared trimming
        // below handles both.
        digits::put_dec(num + n, uint64_t(g % 1000000000u) / 1000, 6);
        n += 6;
    }
    // The field is cut, not rounded, at five characters: 999,995 becomes 1,000,000 after the
    // addend, is written as "1000.0" and leaves "1000.". The whole part has at most four digits
    // here, so the '.' always survives the cut.
    if (n > 5) n = 5;
    // Trailing zeros go, but not the one right after the '.'.
    while (n > 2 && num[n - 1] == '0' && num[n - 2] != '.') --n;
    std::memcpy(buf, num, size_t(n));
    const size_t ul = std::strlen(units[scale]);
    std::memcpy(buf + n, units[scale], ul);
    return n + int(ul);
}

constexpr const char* freq_units[4] = {"Hz", "KHz", "MHz", "GHz"};
// Sizes share the decimal steps of frequencies, so a KB is 1000 bytes and 2048 prints as
// "2.048KB".
constexpr const char* size_units[4] = {"B", "KB", "MB", "GB"};

// ---- times and energies ----

// How a unit of the 10-character form turns into an exponent: a three
// character exponent replaces the last decimal and the unit, a two
// character one only the unit.
struct unit_form {
    const char* unit;
    const char* exponent;
};
constexpr unit_form unit_us{"us", "e-6"};
constexpr unit_form unit_ms{"ms", "e-3"};
constexpr unit_form unit_s{"s ", "  "};
constexpr unit_form unit_ks{"ks", "e3"};
constexpr unit_form unit_nj{"nJ", "e-9"};
constexpr unit_form unit_uj{"uJ", "e-6"};
constexpr unit_form unit_mj{"mJ", "e-3"};
constexpr unit_form unit_j{"J ", "  "};

// Must run after the decimals are in place, since a three character exponent overwrites the last
// one: "   1.234us" turns into "   1.23e-6". That decimal is dropped without rounding.
void put_unit(char* buf, const unit_form& u) {
    if (exponent_units()) {
        const size_t n = std::strlen(u.exponent);
        std::memcpy(buf + 10 - n, u.exponent, n);
    } else {
        std::memcpy(buf + 8, u.unit, 2);
    }
}

// v thousandths of the unit (v < 1,000,000): " III.DDDuu".
int put_scaled10(char* buf, uint64_t v, const unit_form& u, bool neg) {
    buf[0] = ' ';
    digits::put_dec_blank(buf + 1, v / 1000, 3);
    buf[4] = '.';
    digits::put_dec(buf + 5, v % 1000, 3);
    put_unit(buf, u);
    if (neg) digits::put_sign_before_digits(buf, 4);
    return 10;
}

// Zero carries neither unit nor exponent, whatever the modes are.
int put_zero10(char* buf) {
    std::memcpy(buf, "   0.000  ", 10);
    return 10;
}

int put_stars(char* buf, int width) {
    std::memset(buf, '*', size_t(width));
    return width;
}

// The 20-character form: two blanks, whole units right-aligned in 7, '.',
// nine decimals and the unit letter (a blank in the exponent modes).
int put_seconds20(char* buf, uint64_t whole, uint64_t nines, char unit, bool neg) {
    if (whole >= 10000000) return put_stars(buf, 20);
    buf[0] = buf[1] = ' ';
    digits::put_dec_blank(buf + 2, whole, 7);
    buf[9] = '.';
    digits::put_dec(buf + 10, nines, 9);
    buf[19] = exponent_units() ? ' ' : unit;
    // A value that rounded to zero gets no minus sign; -1 tick, for example, reaches this point
    // with both parts 0.
    if (neg && (whole != 0 || nines != 0)) digits::put_sign_before_digits(buf, 9);
    return 20;
}

// Strips blanks at both ends, which also removes the blank second letter of "s " and "J ". A field
// of stars passes through whole. `buf` must not overlap `full`.
int compact_of(char* buf, const char* full, int len) {
    int a = 0;
    while (a < len && full[a] == ' ') ++a;
    int b = len;
    while (b > a && full[b - 1] == ' ') --b;
    std::memcpy(buf, full + a, size_t(b - a));
    return b - a;
}

}  // namespace

int format_frequency(char* buf, uint64_t hz) { return scaled_exact(buf, hz, freq_units); }
int format_byte_size(char* buf, uint64_t bytes) { return scaled_exact(buf, bytes, size_units); }
int format_frequency_rounded(char* buf, uint64_t hz) { return scaled_rounded(buf, hz, freq_units); }
int format_byte_size_rounded(char* buf, uint64_t bytes) { return scaled_rounded(buf, bytes, size_units); }

int format_percent(char* buf, int32_t v) {
    const bool plain = format_modes().plain_number_mode;
    if (v == -1) {
        // Below 0.001 %: there is no bare number for it, so plain output
        // shows it as zero.
        std::memcpy(buf, plain ? "  0.000 " : " <0.001%", 8);
        return 8;
    }
    // Negative values other than -1 have no meaning of their own here and show as zero.
    if (v < 0) v = 0;
    if (v > 999999) return put_stars(buf, 8);
    format_dec3_blank(buf, uint32_t(v) / 1000);
    buf[3] = '.';
    format_dec3(buf + 4, uint32_t(v) % 1000);
    buf[7] = plain ? ' ' : '%';
    return 8;
}

namespace {

// round(1000 * log2(x / 128)) for x = 128 .. 255.
constexpr int16_t log2_milli[128] = {
    0,   11,  22,  33,  44,  55,  66,  77,  87,  98,  109, 119, 129, 140, 150, 160,
    170, 180, 190, 200, 209, 219, 229, 238, 248, 257, 267, 276, 285, 295, 304, 313,
    322, 331, 340, 349, 358, 366, 375, 384, 392, 401, 409, 418, 426, 435, 443, 451,
    459, 468, 476, 484, 492, 500, 508, 516, 524, 531, 539, 547, 555, 562, 570, 577,
    585, 592, 600, 607, 615, 622, 629, 637, 644, 651, 658, 665, 672, 679, 687, 693,
    700, 707, 714, 721, 728, 735, 741, 748, 755, 762, 768, 775, 781, 788, 794, 801,
    807, 814, 820, 827, 833, 839, 845, 852, 858, 864, 870, 877, 883, 889, 895, 901,
    907, 913, 919, 925, 931, 937, 943, 948, 954, 960, 966, 972, 977, 983, 989, 994,
};

// Cells 0 to 50 can hold marks, because 100 % lands one past the 50 positions; the last byte stays
// 0.
constexpr int tick_line_size = 52;

}  // namespace

// Halves x until it lies in 128..255, counting 1000 per halving, and adds the table's fraction.
// For x = 100,000 nine halvings leave 195, so t = 9000 + 607 - 2965 = 6642 and the result is
// exactly `span`. Larger x is not clamped and goes beyond `span`.
int log_scale_position(uint32_t x, int span) {
    int c = 0;
    while (x >= 256) {
        x >>= 1;
        c += 1000;
    }
    // Halving a value of 256 or more never gives less than 128, so this catches inputs that were
    // small from the start and keeps the table index in range.
    if (x < 128) return 0;
    const int t = log2_milli[x - 128] + c - 2965;
    if (t <= 0) return 0;  // below 1 %
    return int(int64_t(span) * t / 6642);
}

void bar_scale_build(char* ticks, char* labels, int resolution, int width, bool logarithmic) {
    const bool wide = width >= 50;
    if (labels) {
        const char* text = logarithmic ? (wide ? "1%     2%        5%     10%     20%       50%   100"
                                               : "1%      10%       100")
                                       : (wide ? "0%  10%  20%  30%  40%  50%  60%  70%  80%  90% 100"
                                               : "0%      50%       100");
        std::strcpy(labels, text);
    }
    if (!ticks) return;
    std::memset(ticks, 0, tick_line_size);
    if (!logarithmic) {
        for (int i = 0; i <= 50; ++i) ticks[i] = char(i % 5 == 0 ? 0x40 : 0x60);
        return;
    }
    // Guards the divisions by r below against a zero or negative resolution.
    const int r = resolution > 0 ? resolution : 1;
    std::memset(ticks, ' ', 50);
    auto mark = [&](int percent, int base) {
        // The position counts sub-positions; the quotient by r is the cell and the remainder picks
        // the glyph. With r = 8, 10 % gives 400 * 3320 / 6642 = 199, which is cell 24,
        // sub-position 7.
        const int p = log_scale_position(uint32_t(percent) * 1000, 50 * r);
        ticks[p / r] = char(base + p % r);
    };
    for (int v : {3, 4, 6, 7, 8, 9, 30, 40, 60, 70, 80, 90}) mark(v, 0x60);
    for (int v : {1, 2, 5, 10, 20, 50, 100}) mark(v, 0x40);
}

// Tries units from small to large. Each branch must hand put_scaled10 less than 1,000,000
// thousandths, so the limits and the checks after rounding belong together.
int format_time10(char* buf, int64_t ticks) {
    const uint64_t m = digits::magnitude(ticks);
    const bool neg = ticks < 0;
    if (m < 12793600u) {
        // m * 5 / 64 is m / 12.8, rounded to nanoseconds: 12,800 ticks give 8004 / 8 = 1000, shown
        // as 1.000us. Up to 6 ticks round to zero and lose their sign.
        const uint64_t ns = (((m * 5) >> 3) + 4) / 8;
        if (ns == 0) return put_zero10(buf);
        return put_scaled10(buf, ns, unit_us, neg);
    }
    // This limit lies just under one second, so that rounding to microseconds stops at 999,999.
    if (m < 12799991808u) {
        const uint64_t ns = ((m >> 2) * 5) >> 4;
        return put_scaled10(buf, (ns + 500) / 1000, unit_ms, neg);
    }
    // Below 2^44 the shifted value fits 32 bits, so its product with the constant fits 64.
    if (m < (uint64_t(1) << 44)) {
        const uint64_t us = ((m >> 12) * 1374389535u) >> 32;
        const uint64_t ms = (us + 500) / 1000;
        // A time that rounds up to 1000 s fails this test and falls through to kiloseconds.
        if (ms < 1000000) return put_scaled10(buf, ms, unit_s, neg);
    }
    // Whole seconds from the high word: high * 2^32 / 12.8e9, halved with
    // rounding.
    const uint64_t twice = ((m >> 32) * 0xABCC7712u) >> 32;
    // For 1000 s the high word is 2980, `twice` is 1999 and the result 1000, shown as 1.000ks.
    // Dropping the low word loses less than 0.34 s.
    const uint64_t sec = (twice + 1) >> 1;
    if (sec < 1000000) return put_scaled10(buf, sec, unit_ks, neg);
    if (sec >= 100000000) return put_stars(buf, 10);
    // Kiloseconds with five integer positions and one decimal.
    buf[0] = ' ';
    digits::put_dec_blank(buf + 1, sec / 1000, 5);
    buf[6] = '.';
    // The tenth is truncated. The "e3" exponent is two characters long, so put_unit leaves this
    // digit alone.
    buf[7] = char('0' + (sec % 1000) / 100);
    put_unit(buf, unit_ks);
    if (neg) digits::put_sign_before_digits(buf, 6);
    return 10;
}

int format_time_compact(char* buf, int64_t ticks) {
    char full[10];
    format_time10(full, ticks);
    return compact_of(buf, full, 10);
}

int format_time_seconds20(char* buf, int64_t ticks) {
    const uint64_t m = digits::magnitude(ticks);
    uint64_t q = m / 1280000000u;  // tenths of seconds
    const uint64_t r = m % 1280000000u;
    // (r / 8 + 3r) / 40 equals r / 12.8, and the 20 rounds to the nearest nanosecond: r = 12,800
    // gives 40020 / 40 = 1000.
    uint64_t ns = (r / 8 + 3 * r + 20) / 40;
    // Rounding can fill the whole tenth, as r = 1,279,999,999 does; the carry keeps the remainder
    // within eight digits.
    if (ns >= 100000000) {
        ns = 0;
        ++q;
    }
    return put_seconds20(buf, q / 10, (q % 10) * 100000000 + ns, 's', ticks < 0);
}

int format_time_seconds_compact(char* buf, int64_t ticks) {
    char full[20];
    format_time_seconds20(full, ticks);
    return compact_of(buf, full, 20);
}

int format_energy10(char* buf, int64_t pj) {
    const uint64_t m = digits::magnitude(pj);
    const bool neg = pj < 0;
    if (m == 0) return put_zero10(buf);
    // Picojoules are already thousandths of a nanojoule, so this range is exact.
    if (m < 1000000) return put_scaled10(buf, m, unit_nj, neg);
    const uint64_t nj = (m + 500) / 1000;
    if (nj < 1000000) return put_scaled10(buf, nj, unit_uj, neg);
    // Divides by 1000 through a constant rounded down, so the quotient may come out one low:
    // 1,000,000,000 pJ gives 999,999 nJ. The rounding in the next step absorbs that and shows
    // 1.000mJ.
    const uint64_t nj2 = uint64_t((u128(m >> 8) * 1099511627u) >> 32);
    const uint64_t uj = (nj2 + 500) / 1000;
    if (uj < 1000000) return put_scaled10(buf, uj, unit_mj, neg);
    // The same method divides by 1,000,000; the coarser shift matches the larger values that get
    // this far.
    const uint64_t uj2 = uint64_t((u128(m >> 16) * 281474976u) >> 32);
    const uint64_t mj = (uj2 + 500) / 1000;
    if (mj < 1000000) return put_scaled10(buf, mj, unit_j, neg);
    return put_stars(buf, 10);
}

int format_energy_joules20(char* buf, int64_t pj) {
    const uint64_t m = digits::magnitude(pj);
    uint64_t whole = m / 1000000000000u;
    uint64_t nj = (m % 1000000000000u + 500) / 1000;
    // 999,999,999,500 pJ rounds to a full joule, which must move into `whole` because the decimals
    // have nine places.
    if (nj >= 1000000000) {
        nj = 0;
        ++whole;
    }
    return put_seconds20(buf, whole, nj, 'J', pj < 0);
}

}  // namespace ksx

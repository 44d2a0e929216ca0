// Software floating point: normalisation, comparisons, the four operations,
// integer conversions and the elementary functions on fp_value.
//
// The arithmetic truncates exactly where the number format has always
// truncated (aligned mantissas are shifted right, products keep their upper
// 64 bits, quotients are floored), so results are reproducible bit for bit.
// Exponents are carried in 32 bits inside an operation; a result whose
// exponent leaves the 16-bit range becomes infinity (overflow) or zero
// (underflow) instead of wrapping.
#include "base/softfloat.h"

#include <algorithm>
#include <bit>

namespace ksx {

using u128 = unsigned __int128;

namespace {

constexpr fp_value konst(uint64_t m, int e) { return fp_value{m, int16_t(e), 0, fp_digits_const}; }

// Nearest 64-bit values of the constants (tools/gen_fp_tables.py).
constexpr fp_value c_log[7] = {
    konst(0x80000000000030A4u, -62),  // 2.0000000000000027
    konst(0xAAAAAAAAA7099C91u, -64),  // 0.666666666663366
    konst(0xCCCCCCD728EBF20Au, -65),  // 0.4000000012060453
    konst(0x92491E0EC6663265u, -65),  // 0.2857140915904889
    konst(0xE3926B6041BB348Eu, -66),  // 0.22223823332791
    konst(0xB975D9BFCE9E4CBEu, -66),  // 0.1811136267967
    konst(0xAD8CB8DE76F9F79Fu, -66),  // 0.16948212488
};
constexpr fp_value c_exp_p0 = konst(0xBD3D047F734DC05Du, -53);  // 1513.906799054339
constexpr fp_value c_exp_p1 = konst(0xA19DD4989F60E144u, -59);  // 20.20206565128693
constexpr fp_value c_exp_p2 = konst(0xBD2E42AB70BDA220u, -69);  // 0.02309334775375023
constexpr fp_value c_exp_q0 = konst(0x8881B17C3A652670u, -51);  // 4368.211662727558
constexpr fp_value c_exp_q1 = konst(0xE92F287AE8953C0Fu, -56);  // 233.1842114274816
constexpr fp_value c_exp_limit = konst(0x8000000000000000u, -54);  // 512

constexpr int exp_min = -32768;
constexpr int exp_max = 32767;

constexpr fp_value special(int8_t cls, uint8_t sign) { return fp_value{0, 0, sign, cls}; }

// Builds a result from a mantissa and a wide exponent: normalises, then
// turns an exponent outside the 16-bit range into infinity or zero.
fp_value finish(uint64_t m, int32_t e, uint8_t s, int8_t p) {
    if (m == 0) return fp_zero;
    const int shift = std::countl_zero(m);
    m <<= shift;
    e -= shift;
    if (e > exp_max) return special(fp_class_inf, s);
    if (e < exp_min) return fp_zero;
    return fp_value{m, int16_t(e), s, p};
}

fp_value norm(fp_value x) {
    float_normalize(x);
    return x;
}

int8_t fewer_digits(fp_value a, fp_value b) { return std::min(a.p, b.p); }

// Operand order spelled out for the formulas below.
fp_value minus(fp_value x, fp_value y) { return fp_sub(y, x); }  // x - y
fp_value over(fp_value x, fp_value y) { return fp_div(y, x); }   // x / y

}  // namespace

const fp_value fp_zero = special(fp_class_zero, 0);
const fp_value fp_inf = special(fp_class_inf, 0);
const fp_value fp_nan = special(fp_class_nan, 0);
const fp_value fp_half = konst(0x8000000000000000u, -64);
const fp_value fp_one = konst(0x8000000000000000u, -63);
const fp_value fp_two = konst(0x8000000000000000u, -62);
const fp_value fp_sqrt2 = konst(0xB504F333F9DE6484u, -63);
const fp_value fp_micro = konst(0x8637BD05AF6C69B6u, -83);
const fp_value fp_ln2 = konst(0xB17217F7D1CF79ACu, -64);
const fp_value fp_log10e = konst(0xDE5BD8A937287195u, -65);
const fp_value fp_log2e = konst(0xB8AA3B295C17F0BCu, -63);
const fp_value fp_ln10 = konst(0x935D8DDDAAA8AC17u, -62);

void float_normalize(fp_value& x) {
    if (x.p < 0) return;
    x = finish(x.m, x.e, x.s, x.p);
}

bool fp_is_zero(fp_value x) { return norm(x).p == fp_class_zero; }
bool float_is_negative(fp_value x) {
    x = norm(x);
    return x.s != 0 && x.p != fp_class_zero;
}
bool fp_is_infinity(fp_value x) { return x.p == fp_class_inf; }
bool fp_is_nan(fp_value x) { return x.p == fp_class_nan; }
bool fp_is_special(fp_value x) { return norm(x).p < 0; }

int float_equal(fp_value a, fp_value b) {
    a = norm(a);
    b = norm(b);
    if (a.p < 0 && b.p < 0) return a.s == b.s;
    return a.m == b.m && a.e == b.e && a.s == b.s;
}

// Signs first, then the zero class, then exponent and mantissa. Infinities
// lie beyond every finite value of their sign; a NaN is never less nor
// greater than anything.
int float_less(fp_value a, fp_value b) {
    a = norm(a);
    b = norm(b);
    auto is_nan = [](fp_value x) { return x.p == fp_class_nan || x.p == fp_class_snan; };
    if (is_nan(a) || is_nan(b)) return 0;
    const bool az = a.p == fp_class_zero, bz = b.p == fp_class_zero;
    if (az && bz) return 0;
    if (az) return b.s == 0;
    if (bz) return a.s != 0;
    if (a.s != b.s) return a.s != 0;
    const bool neg = a.s != 0;
    const bool ai = a.p == fp_class_inf, bi = b.p == fp_class_inf;
    if (ai || bi) {
        if (ai && bi) return 0;
        return neg ? ai : bi;  // -inf below everything, +inf above
    }
    bool mag_less;
    if (a.e != b.e) {
        mag_less = a.e < b.e;
    } else if (a.m != b.m) {
        mag_less = a.m < b.m;
    } else {
        return 0;
    }
    return neg ? !mag_less : mag_less;
}

fp_value fp_negate(fp_value x) {
    if (x.p != fp_class_zero) x.s ^= 1;
    return x;
}
fp_value fp_abs(fp_value x) {
    x.s = 0;
    return x;
}
fp_value fp_neg_abs(fp_value x) {
    x.s = 1;
    return x;
}

fp_value fp_add(fp_value a, fp_value b) {
    a = norm(a);
    b = norm(b);
    if (a.p < 0 && b.p < 0) {
        fp_value r = a;
        r.p = std::min(a.p, b.p);
        if (r.p == fp_class_inf) r.s = a.p == fp_class_inf ? a.s : b.s;
        return r;
    }
    if (a.p < 0) return a.p == fp_class_zero ? b : a;
    if (b.p < 0) return b.p == fp_class_zero ? a : b;

    const fp_value& big = a.e >= b.e ? a : b;
    const fp_value& small = a.e >= b.e ? b : a;
    const int d = big.e - small.e;
    const uint64_t sm = d >= 64 ? 0 : small.m >> d;
    const int8_t digits = fewer_digits(a, b);
    if (a.s == b.s) {
        // Both halved first, so the carry of the sum is kept.
        return finish((big.m >> 1) + (sm >> 1), int32_t(big.e) + 1, a.s, digits);
    }
    if (big.m > sm) return finish(big.m - sm, big.e, big.s, digits);
    if (sm > big.m) return finish(sm - big.m, big.e, small.s, digits);
    return fp_zero;  // exact cancellation: positive zero
}

fp_value fp_sub(fp_value a, fp_value b) { return fp_add(b, fp_negate(a)); }

fp_value fp_mul(fp_value a, fp_value b) {
    a = norm(a);
    b = norm(b);
    const uint8_t sign = a.s ^ b.s;
    if (a.p < 0 && b.p < 0) {
        fp_value r = a;
        r.p = std::min(a.p, b.p);
        r.s = sign;
        return r;
    }
    if (a.p < 0 || b.p < 0) {
        fp_value r = a.p < 0 ? a : b;
        // An infinity takes the sign of the product; zero and NaN keep theirs.
        if (r.p == fp_class_inf) r.s = sign;
        return r;
    }
    const u128 prod = u128(a.m) * b.m;
    return finish(uint64_t(prod >> 64), int32_t(a.e) + b.e + 64, sign, fewer_digits(a, b));
}

fp_value fp_div(fp_value a, fp_value b) {
    a = norm(a);  // divisor
    b = norm(b);  // dividend
    const uint8_t sign = a.s ^ b.s;
    if (a.p == fp_class_zero) return special(fp_class_inf, sign);
    if (a.p < 0 && b.p < 0) {
        // A finite dividend over infinity is zero; otherwise the smaller class.
        if (a.p == fp_class_inf && b.p == fp_class_zero) return fp_zero;
        fp_value r = b;
        r.p = std::min(a.p, b.p);
        r.s = sign;
        return r;
    }
    if (a.p < 0) return a.p == fp_class_inf ? fp_zero : a;
    if (b.p < 0) {
        if (b.p == fp_class_inf) b.s = sign;  // infinity keeps the quotient's sign
        return b;
    }
    const uint64_t q = fp_mantissa_div(b.m >> 1, 0, a.m);
    return finish(q, int32_t(b.e) - a.e - 63, sign, fewer_digits(a, b));
}

fp_value fp_ldexp(fp_value x, int shift) {
    x = norm(x);
    if (x.p < 0) return x;
    shift = std::clamp(shift, -0x20000, 0x20000);
    return finish(x.m, int32_t(x.e) + shift, x.s, x.p);
}

fp_value fp_from_u32(uint32_t v) { return finish(v, 0, 0, fp_digits_i32); }
fp_value fp_from_i32(int32_t v) {
    const uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    return finish(mag, 0, v < 0 ? 1 : 0, fp_digits_i32);
}
fp_value fp_from_u64(uint64_t v) { return finish(v, 0, 0, fp_digits_i64); }
fp_value fp_from_i64(int64_t v) {
    const uint64_t mag = v < 0 ? 0u - uint64_t(v) : uint64_t(v);
    return finish(mag, 0, v < 0 ? 1 : 0, fp_digits_i64);
}

namespace {

// The integer part of a normal value's magnitude, or saturated = true when it
// is 2^64 or more. Values below 1 give 0.
uint64_t int_magnitude(fp_value x, bool& saturated) {
    saturated = false;
    if (x.e >= 1) {
        saturated = true;
        return ~uint64_t(0);
    }
    if (x.e <= -64) return 0;
    return x.m >> -x.e;
}

}  // namespace

int32_t fp_to_i32(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_inf) return x.s ? INT32_MIN : INT32_MAX;
    if (x.p < 0) return 0;
    bool sat;
    const uint64_t mag = int_magnitude(x, sat);
    if (x.s) return sat || mag > 0x80000000u ? INT32_MIN : int32_t(0u - uint32_t(mag));
    return sat || mag > 0x7FFFFFFFu ? INT32_MAX : int32_t(mag);
}

int64_t fp_to_i64(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_inf) return x.s ? INT64_MIN : INT64_MAX;
    if (x.p < 0) return 0;
    bool sat;
    const uint64_t mag = int_magnitude(x, sat);
    const uint64_t lim = uint64_t(INT64_MAX);
    if (x.s) return sat || mag > lim ? INT64_MIN : int64_t(0u - mag);
    return sat || mag > lim ? INT64_MAX : int64_t(mag);
}

uint64_t fp_to_u64(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_inf) return ~uint64_t(0);
    if (x.p < 0) return 0;
    bool sat;
    const uint64_t mag = int_magnitude(x, sat);
    if (mag == 0 && !sat) return 0;  // magnitudes below 1, either sign
    if (x.s || sat) return ~uint64_t(0);
    return mag;
}

int64_t fp_round_i64(fp_value x) {
    x = norm(x);
    if (x.p < 0) return fp_to_i64(x);
    return fp_to_i64(x.s ? minus(x, fp_half) : fp_add(x, fp_half));
}

// Square root, exact to the last bit: the integer square root of the
// mantissa scaled to 128 bits (the scale chosen so the exponent halves
// exactly), with the lowest bit of the 64-bit root set when a remainder is
// left. That sticky bit makes every later rounding of the root (to double
// or single, in any rounding mode) the correctly rounded result: the root
// is never a tie, and an inexact root is never taken for an exact one.
fp_value fp_sqrt(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_zero) return fp_zero;
    if (x.p == fp_class_nan || x.p == fp_class_snan || x.s) return fp_nan;
    if (x.p < 0) return x;  // +infinity
    using u128 = unsigned __int128;
    // value = m * 2^e = n * 2^(e - shift) with e - shift even; n lies in
    // [2^126, 2^128), so its root has 64 bits with the top one set.
    const int e = int(x.e);
    const int shift = (e % 2 == 0) ? 64 : 63;
    const u128 n = u128(x.m) << shift;
    uint64_t root = 0;
    u128 rem = 0;
    // Digit by digit: two bits of n per bit of the root.
    for (int i = 63; i >= 0; --i) {
        rem = (rem << 2) | ((n >> (2 * i)) & 3);
        const u128 trial = (u128(root) << 2) | 1;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    if (rem != 0) root |= 1;
    return fp_value{root, int16_t((e - shift) / 2), 0, x.p};
}

// Natural logarithm: ln m for the mantissa in [1, 2) by an odd series in
// u = (m - 1) / (m + 1), plus k * ln 2. About 1e-17 absolute near m = 1,
// falling to about 1e-9 as m approaches 2.
fp_value fp_log(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_zero) return special(fp_class_inf, 1);
    if (x.p == fp_class_nan || x.p == fp_class_snan || x.s) return fp_nan;
    if (x.p < 0) return x;  // +infinity
    const int k = int(x.e) + 63;  // mantissa taken in [1, 2)
    const fp_value m{x.m, -63, 0, x.p};
    const fp_value u = over(minus(m, fp_one), fp_add(m, fp_one));
    const fp_value v = fp_mul(u, u);
    fp_value poly = c_log[6];
    for (int i = 5; i >= 0; --i) poly = fp_add(c_log[i], fp_mul(v, poly));
    return fp_add(fp_mul(u, poly), fp_mul(fp_from_i64(k), fp_ln2));
}

fp_value fp_log10(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_zero) return special(fp_class_inf, 1);
    if (x.p == fp_class_nan || x.p == fp_class_snan || x.s) return fp_nan;
    return fp_mul(fp_log(x), fp_log10e);
}

// Exponential: 2^(x log2 e) split into 2^n * 2^f with f in [0, 1) (f above
// 0.5 is lowered by 0.5 and sqrt(2) put back at the end), 2^f by a rational
// form in f: about 1e-18 relative.
fp_value fp_exp(fp_value x) {
    x = norm(x);
    if (x.p == fp_class_zero) return fp_one;
    if (x.p == fp_class_nan || x.p == fp_class_snan) return fp_nan;
    if (x.p == fp_class_inf) return x.s ? fp_zero : fp_inf;
    if (float_less(c_exp_limit, x)) return fp_inf;
    const fp_value y = fp_mul(x, fp_log2e);
    // Below -2^20 the result lies far under the smallest value.
    if (y.s && y.e > 20 - 64) return fp_zero;
    int64_t n = fp_to_i64(fp_abs(y));
    if (y.s) {
        if (!float_equal(fp_from_i64(n), fp_abs(y))) ++n;  // floor of a negative y
        n = -n;
    }
    fp_value f = minus(y, fp_from_i64(n));
    bool times_sqrt2 = false;
    if (float_less(fp_half, f)) {
        f = minus(f, fp_half);
        times_sqrt2 = true;
    }
    const fp_value s = fp_mul(f, f);
    const fp_value P = fp_mul(f, fp_add(c_exp_p0, fp_mul(s, fp_add(c_exp_p1, fp_mul(s, c_exp_p2)))));
    const fp_value Q = fp_add(c_exp_q0, fp_mul(s, fp_add(c_exp_q1, s)));
    fp_value r = over(fp_add(Q, P), minus(Q, P));
    if (times_sqrt2) r = fp_mul(r, fp_sqrt2);
    return fp_ldexp(r, int(n));
}

fp_value fp_exp10(fp_value x) { return fp_exp(fp_mul(x, fp_ln10)); }

uint64_t u64_load(const uint32_t words[2]) { return uint64_t(words[0]) | (uint64_t(words[1]) << 32); }
void u64_store(uint32_t words[2], uint64_t v) {
    words[0] = uint32_t(v);
    words[1] = uint32_t(v >> 32);
}

uint64_t u64_mod(uint64_t dividend, uint64_t divisor) { return divisor ? dividend % divisor : dividend; }
int64_t i64_mod(int64_t dividend, int64_t divisor) {
    if (divisor == 0) return dividend;
    if (divisor == -1) return 0;  // also INT64_MIN % -1, which the hardware traps on
    return dividend % divisor;
}

// The same quotient as a restoring division of the 128-bit dividend, one bit
// per step; the host's 128-bit division gets it in one go.
uint64_t fp_mantissa_div(uint64_t hi, uint64_t lo, uint64_t divisor) {
    if (divisor == 0 || hi >= divisor) return ~uint64_t(0);
    return uint64_t(((u128(hi) << 64) | lo) / divisor);
}

}  // namespace ksx

// Software floating point: the number format every float of the system uses
// (expression floats, floats shown in windows, scaled chart values) and,
// later, the host side of the simulator's FPU.
//
// An fp_value is m * 2^e with a 64-bit mantissa m (bit 63 set for a normal
// value), a 16-bit binary exponent e, a sign s (1 = negative) and a class
// byte p: -1 zero, -2 infinity, -3 NaN, -4 signalling NaN, and for a normal
// value 0..127, the number of significant decimal digits the value deserves
// when shown. Producers give 10 digits for 32-bit integers, 20 for 64-bit
// integers, 15 for parsed text and 20 for the library constants; every
// arithmetic result takes the smaller count of its operands.
//
// All of it is integer arithmetic: results are bit-for-bit the same on every
// host. This header depends on nothing else of the system.
#pragma once
#include <cstdint>

namespace ksx {

struct fp_value {
    uint64_t m = 0;
    int16_t e = 0;
    uint8_t s = 0;
    int8_t p = -1;
};

// Classes (values of p below 0).
enum : int8_t {
    fp_class_zero = -1,
    fp_class_inf = -2,
    fp_class_nan = -3,
    fp_class_snan = -4,
};

// Digit counts given by the producers.
constexpr int8_t fp_digits_i32 = 10;
constexpr int8_t fp_digits_i64 = 20;
constexpr int8_t fp_digits_text = 15;
constexpr int8_t fp_digits_const = 20;

// Library constants (20 digits).
extern const fp_value fp_zero, fp_inf, fp_nan;
extern const fp_value fp_half, fp_one, fp_two, fp_sqrt2, fp_micro;
extern const fp_value fp_ln2, fp_log10e, fp_log2e, fp_ln10;

// Normalisation and class tests. float_normalize leaves the special classes
// alone, makes a zero mantissa the zero class (sign 0, exponent 0) and else
// shifts the mantissa left until bit 63 is set. Every operation below
// normalises its operands first.
void float_normalize(fp_value& x);
bool fp_is_zero(fp_value x);
bool float_is_negative(fp_value x);  // sign set and not the zero class
bool fp_is_infinity(fp_value x);
bool fp_is_nan(fp_value x);         // quiet NaN (class -3)
bool fp_is_special(fp_value x);     // any class below 0

// Comparisons. float_equal is 1 when both are special with the same sign,
// or mantissa, exponent and sign are equal (the digit count apart).
int float_equal(fp_value a, fp_value b);
int float_less(fp_value a, fp_value b);  // a < b

// Sign. fp_negate copies the zero class unchanged.
fp_value fp_negate(fp_value x);
fp_value fp_abs(fp_value x);
fp_value fp_neg_abs(fp_value x);

// Arithmetic. Mind the operand order of fp_sub and fp_div: the first operand
// is the subtrahend and the divisor (callers pass the top of their value
// stack first).
fp_value fp_add(fp_value a, fp_value b);  // a + b
fp_value fp_sub(fp_value a, fp_value b);  // b - a
fp_value fp_mul(fp_value a, fp_value b);  // a * b
fp_value fp_div(fp_value a, fp_value b);  // b / a
fp_value fp_ldexp(fp_value x, int shift); // x * 2^shift

// From integers (10 digits for 32-bit, 20 for 64-bit sources).
fp_value fp_from_u32(uint32_t v);
fp_value fp_from_i32(int32_t v);
fp_value fp_from_u64(uint64_t v);
fp_value fp_from_i64(int64_t v);

// To integers, truncating toward zero. Zero, NaN and magnitudes below 1 give
// 0; values beyond the range and infinities saturate by sign (fp_to_u64:
// negative values, 2^64 and more and both infinities give all ones).
int32_t fp_to_i32(fp_value x);
int64_t fp_to_i64(fp_value x);
uint64_t fp_to_u64(fp_value x);
// Rounds half away from zero (adds or subtracts 0.5, then fp_to_i64).
int64_t fp_round_i64(fp_value x);

// Square root, logarithms and exponentials (short fixed polynomial or
// rational forms; see softfloat.cpp for their precision).
fp_value fp_sqrt(fp_value x);
fp_value fp_log(fp_value x);
fp_value fp_log10(fp_value x);
fp_value fp_exp(fp_value x);
fp_value fp_exp10(fp_value x);

// 64-bit integer helpers. A 64-bit value held in memory as two 32-bit words
// keeps the low word first.
uint64_t u64_load(const uint32_t words[2]);
void u64_store(uint32_t words[2], uint64_t v);
// Remainders as dividend - quotient * divisor (truncating quotient); a zero
// divisor gives the dividend.
uint64_t u64_mod(uint64_t dividend, uint64_t divisor);
int64_t i64_mod(int64_t dividend, int64_t divisor);
// The mantissa division of fp_div: floor((hi:lo) / divisor) for hi < divisor
// (the quotient fits 64 bits), by restoring division.
uint64_t fp_mantissa_div(uint64_t hi, uint64_t lo, uint64_t divisor);

}  // namespace ksx

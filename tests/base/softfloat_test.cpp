// Edge cases of the software float: normalisation, special operands of the
// four operations (with the mended faults), operand order, exponent
// overflow, integer conversions, comparisons and the elementary functions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/float_text.h"
#include "base/softfloat.h"

namespace ksx::test {
namespace {

// Parses a decimal literal for the tests. A null return means the text was accepted, and the
// result carries 15 significant digits, which later limits the precision of anything computed from
// it.
fp_value dec(const char* text) {
    fp_value v;
    EXPECT_EQ(float_parse_decimal(text, &v, nullptr), nullptr) << text;
    return v;
}

std::string show(fp_value x, int digits = 15, int decimals = 0) {
    char buf[float_text_max];
    format_float(buf, x, digits, decimals);
    return buf;
}

// Stricter than float_equal, which ignores the digit count: 4 made from a 32-bit and from a 64-bit
// integer are equal there but differ here. Meant for checks on the stored form and not just on the
// number.
bool same_bits(fp_value a, fp_value b) { return a.m == b.m && a.e == b.e && a.s == b.s && a.p == b.p; }

const fp_value pos_inf = fp_inf;
const fp_value neg_inf = fp_negate(fp_inf);

TEST(softfloat, NormaliseShiftsToBit63AndMakesZeroTheZeroClass) {
    // Moving 1 up to bit 63 multiplies it by 2^63, so the exponent has to fall by 63 to keep the
    // value.
    fp_value x{1, 0, 0, 10};
    float_normalize(x);
    EXPECT_EQ(x.m, uint64_t(1) << 63);
    EXPECT_EQ(x.e, -63);
    fp_value z{0, 17, 1, 10};
    float_normalize(z);
    EXPECT_TRUE(same_bits(z, fp_zero));  // sign and exponent cleared
    fp_value negzero = fp_neg_abs(fp_zero);
    float_normalize(negzero);
    EXPECT_EQ(negzero.s, 1);  // special classes are left alone
    // Bringing this 1 to bit 63 would need exponent -32760 - 63 = -32823, below what the format
    // can hold, so the result collapses to zero.
    fp_value tiny{1, -32760, 0, 10};  // shifting would pass the exponent range
    float_normalize(tiny);
    EXPECT_EQ(tiny.p, fp_class_zero);
}

TEST(softfloat, DigitCountsFollowTheLeastPreciseOperand) {
    EXPECT_EQ(fp_from_i32(7).p, 10);
    EXPECT_EQ(fp_from_u64(7).p, 20);
    EXPECT_EQ(dec("7").p, 15);
    // The operands come from a 32-bit and a 64-bit integer, and the sum claims no more than the 10
    // digits of the narrower one.
    EXPECT_EQ(fp_add(fp_from_i32(1), fp_from_i64(2)).p, 10);
    EXPECT_EQ(fp_mul(dec("1.5"), fp_two).p, 15);
    EXPECT_EQ(fp_from_i32(0).p, fp_class_zero);
}

TEST(softfloat, SubtractionAndDivisionTakeTheirOperandsTopFirst) {
    // fp_sub(a, b) is b - a and fp_div(a, b) is b / a.
    EXPECT_EQ(fp_to_i64(fp_sub(fp_from_i32(2), fp_from_i32(5))), 3);
    EXPECT_EQ(fp_to_i64(fp_sub(fp_from_i32(5), fp_from_i32(2))), -3);
    EXPECT_EQ(fp_to_i64(fp_div(fp_from_i32(2), fp_from_i32(6))), 3);
    char buf[float_text_max];
    format_float_default(buf, fp_div(fp_from_i32(6), fp_from_i32(2)));
    EXPECT_STREQ(buf, "0.3333333333");  // the 10 digits of 32-bit integers
}

// One row of the operand table. The operands are listed in the order they are passed, so in a
// division row the divisor comes first, opposite to the way the label reads.
struct special_case {
    const char* what;
    fp_value (*op)(fp_value, fp_value);
    fp_value a, b;
    int8_t cls;  // expected class (or 0: a normal value)
    uint8_t sign;
};

TEST(softfloat, SpecialOperandsGiveTheClassOfTheRule) {
    // Two specials of different classes yield the smaller class, so infinity and NaN both win over
    // zero. Products of an infinity take the combined sign: positive for -2 * -inf, negative for
    // inf * -2. A zero result is positive in each of these rows.
    const fp_value five = fp_from_i32(5), mtwo = fp_from_i32(-2), zero = fp_zero, nan = fp_nan;
    const special_case cases[] = {
        // addition: a zero yields the other operand, other specials win
        {"0 + 5", fp_add, zero, five, 0, 0},
        {"5 + inf", fp_add, five, pos_inf, fp_class_inf, 0},
        {"NaN + 5", fp_add, nan, five, fp_class_nan, 0},
        {"inf + -inf keeps the first infinity", fp_add, pos_inf, neg_inf, fp_class_inf, 0},
        {"-inf + inf", fp_add, neg_inf, pos_inf, fp_class_inf, 1},
        {"0 + NaN: the smaller class", fp_add, zero, nan, fp_class_nan, 0},
        {"0 + -inf: the infinity's sign", fp_add, zero, neg_inf, fp_class_inf, 1},
        {"5 + -5 cancels to positive zero", fp_add, five, fp_from_i32(-5), fp_class_zero, 0},
        // multiplication
        {"inf * -2 is negative", fp_mul, pos_inf, mtwo, fp_class_inf, 1},
        {"-2 * -inf is positive", fp_mul, mtwo, neg_inf, fp_class_inf, 0},
        {"0 * -2 keeps the zero", fp_mul, zero, mtwo, fp_class_zero, 0},
        {"NaN * -2", fp_mul, nan, mtwo, fp_class_nan, 0},
        {"0 * inf: the smaller class", fp_mul, zero, pos_inf, fp_class_inf, 0},
        {"-inf * -inf", fp_mul, neg_inf, neg_inf, fp_class_inf, 0},
        // division (divisor first)
        {"5 / inf is zero", fp_div, pos_inf, five, fp_class_zero, 0},
        {"-2 / -inf is zero", fp_div, neg_inf, mtwo, fp_class_zero, 0},
        {"0 / inf is zero", fp_div, pos_inf, zero, fp_class_zero, 0},
        {"5 / 0", fp_div, zero, five, fp_class_inf, 0},
        {"-2 / 0", fp_div, zero, mtwo, fp_class_inf, 1},
        {"0 / 0", fp_div, zero, zero, fp_class_inf, 0},
        {"inf / -2 is negative", fp_div, mtwo, pos_inf, fp_class_inf, 1},
        {"0 / 5", fp_div, five, zero, fp_class_zero, 0},
        {"5 / NaN", fp_div, nan, five, fp_class_nan, 0},
        {"NaN / inf", fp_div, pos_inf, nan, fp_class_nan, 0},
        {"inf / inf", fp_div, pos_inf, pos_inf, fp_class_inf, 0},
    };
    for (const auto& c : cases) {
        const fp_value r = c.op(c.a, c.b);
        if (c.cls == 0) {
            EXPECT_GE(r.p, 0) << c.what;
            // The normal branch compares with five because "0 + 5" is the sole row expecting a
            // normal value. A new row with another normal result would need its own expected
            // value.
            EXPECT_TRUE(float_equal(r, five)) << c.what;
        } else {
            EXPECT_EQ(r.p, c.cls) << c.what;
            EXPECT_EQ(r.s, c.sign) << c.what;
        }
    }
}

TEST(softfloat, ExponentOverflowAndUnderflowSaturate) {
    // Two exponents of 32000 add up to 64000, far beyond the 32767 used for top below, so the
    // product saturates to infinity; the negative pair falls to zero in the same way.
    const fp_value big{uint64_t(1) << 63, 32000, 0, 15};
    const fp_value tiny{uint64_t(1) << 63, -32000, 0, 15};
    const fp_value mbig = fp_negate(big);
    EXPECT_EQ(fp_mul(big, big).p, fp_class_inf);
    // Overflow must not lose the sign: big times -big becomes negative infinity.
    EXPECT_EQ(fp_mul(big, mbig).s, 1);
    EXPECT_EQ(fp_mul(tiny, tiny).p, fp_class_zero);
    EXPECT_EQ(fp_div(tiny, big).p, fp_class_inf);  // big / tiny
    EXPECT_EQ(fp_div(big, tiny).p, fp_class_zero);
    // All mantissa bits are set and the exponent is at its maximum, so the carry of this addition
    // would need exponent 32768 and gives infinity.
    const fp_value top{~uint64_t(0), 32767, 0, 15};
    EXPECT_EQ(fp_add(top, top).p, fp_class_inf);
    EXPECT_EQ(fp_ldexp(fp_one, 40000).p, fp_class_inf);
    EXPECT_EQ(fp_ldexp(fp_one, -40000).p, fp_class_zero);
    EXPECT_EQ(fp_exp(fp_from_i32(-1000000)).p, fp_class_zero);
    EXPECT_EQ(fp_exp(fp_from_i32(-23000)).p, fp_class_zero);  // 2^-33182 is below the range
    EXPECT_GE(fp_exp(fp_from_i32(-22000)).p, 0);               // 2^-31740 is not
    EXPECT_GE(fp_exp(fp_from_i32(-700)).p, 0);
    EXPECT_GE(fp_exp(fp_from_i32(512)).p, 0);
    // The upper limit is set on the argument, not by the exponent range: e^512 is only about
    // 2^739, yet the first step above 512 already returns infinity.
    EXPECT_EQ(fp_exp(dec("512.001")).p, fp_class_inf);
    EXPECT_EQ(fp_exp(fp_from_i32(600)).p, fp_class_inf);
}

TEST(softfloat, IntegerConversionsTruncateAndSaturate) {
    // The three plain conversions cut toward zero, and fp_round_i64 rounds halves away from zero:
    // 2.5 gives 2 and 3, -2.5 gives -2 and -3. Out-of-range values stick at the nearest limit,
    // except that negative ones become all ones in the unsigned conversion. The cut comes first
    // there, so -0.9 is 0 and not all ones. 1e19 separates the 64-bit types: it exceeds INT64_MAX
    // but fits the unsigned range.
    struct {
        const char* text;
        int32_t i32;
        int64_t i64;
        uint64_t u64;
        int64_t rounded;
    } cases[] = {
        {"-2.7", -2, -2, ~uint64_t(0), -3},
        {"2.7", 2, 2, 2, 3},
        {"2.5", 2, 2, 2, 3},
        {"-2.5", -2, -2, ~uint64_t(0), -3},
        {"0.9", 0, 0, 0, 1},
        {"-0.9", 0, 0, 0, -1},
        {"3e9", INT32_MAX, 3000000000, 3000000000, 3000000000},
        {"-3e9", INT32_MIN, -3000000000, ~uint64_t(0), -3000000000},
        {"-2147483648", INT32_MIN, -2147483648LL, ~uint64_t(0), -2147483648LL},
        {"1e19", INT32_MAX, INT64_MAX, 10000000000000000000u, INT64_MAX},
        {"2e19", INT32_MAX, INT64_MAX, ~uint64_t(0), INT64_MAX},
        {"0", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const fp_value x = dec(c.text);
        EXPECT_EQ(fp_to_i32(x), c.i32) << c.text;
        EXPECT_EQ(fp_to_i64(x), c.i64) << c.text;
        EXPECT_EQ(fp_to_u64(x), c.u64) << c.text;
        EXPECT_EQ(fp_round_i64(x), c.rounded) << c.text;
    }
    // Both extremes need the whole 64-bit mantissa; a conversion losing a single low bit would
    // fail on the unsigned maximum.
    EXPECT_EQ(fp_to_i64(fp_from_i64(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(fp_to_u64(fp_from_u64(~uint64_t(0))), ~uint64_t(0));
    EXPECT_EQ(fp_to_i32(neg_inf), INT32_MIN);
    EXPECT_EQ(fp_to_i64(pos_inf), INT64_MAX);
    EXPECT_EQ(fp_to_u64(neg_inf), ~uint64_t(0));
    // NaN has no nearest limit and converts to 0, unlike the infinities, which saturate.
    EXPECT_EQ(fp_to_i32(fp_nan), 0);
    EXPECT_EQ(fp_to_u64(fp_nan), 0u);
    EXPECT_EQ(fp_round_i64(neg_inf), INT64_MIN);
    EXPECT_EQ(fp_round_i64(fp_nan), 0);
}

TEST(softfloat, ComparisonsOrderSignsZeroAndMagnitudes) {
    const fp_value m3 = fp_from_i32(-3), m1 = fp_from_i32(-1), z = fp_zero, p1 = fp_from_i32(1), p3 = fp_from_i32(3);
    // Must stay in ascending order, because the loops below take the index order as the truth for
    // float_less. The powers 2^-1000 and 2^1000 make sure exponents are compared and not just
    // mantissas.
    const fp_value ordered[] = {neg_inf, m3, m1, z, fp_ldexp(fp_one, -1000), p1, p3, fp_ldexp(fp_one, 1000), pos_inf};
    const int n = int(std::size(ordered));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(float_less(ordered[i], ordered[j]), i < j ? 1 : 0) << i << " < " << j;
            // Two special values of the same sign compare equal (zero and +inf).
            const bool both_special = ordered[i].p < 0 && ordered[j].p < 0 && ordered[i].s == ordered[j].s;
            EXPECT_EQ(float_equal(ordered[i], ordered[j]), i == j || both_special ? 1 : 0) << i << " == " << j;
        }
    // NaN is not less than a number, nor a number less than NaN, so an ordering built on
    // float_less alone cannot place it.
    EXPECT_EQ(float_less(fp_nan, p1), 0);
    EXPECT_EQ(float_less(p1, fp_nan), 0);
    // The digit count takes no part in equality.
    EXPECT_EQ(float_equal(fp_from_i32(4), fp_from_i64(4)), 1);
    EXPECT_EQ(float_equal(fp_negate(fp_zero), fp_zero), 1);  // negating zero keeps it
    EXPECT_TRUE(float_is_negative(m1));
    // fp_neg_abs sets the sign even on zero, while fp_negate leaves zero alone. A zero with its
    // sign set still does not count as negative.
    EXPECT_FALSE(float_is_negative(fp_neg_abs(fp_zero)));
    EXPECT_EQ(fp_abs(m3).s, 0);
    EXPECT_EQ(fp_neg_abs(p3).s, 1);
}

TEST(softfloat, ElementaryFunctions) {
    EXPECT_EQ(show(fp_sqrt(fp_two), 16), show(fp_sqrt2, 16));
    EXPECT_EQ(show(fp_sqrt(fp_two), 16), "1.414213562373095");
    // Printed exponents are multiples of three, so 1e-5 shows as 10.0e-6 and 2.5e20 as 250.0e+18.
    EXPECT_EQ(show(fp_sqrt(dec("1e-10"))), "10.0e-6");
    EXPECT_EQ(show(fp_sqrt(dec("6.25e40"))), "250.0e+18");
    // Bit equality includes the digit count, so the logarithm of 2 must return the constant itself
    // and not merely a value that prints alike.
    EXPECT_TRUE(same_bits(fp_log(fp_two), fp_ln2));
    EXPECT_EQ(fp_log(fp_one).p, fp_class_zero);
    EXPECT_TRUE(same_bits(fp_exp(fp_zero), fp_one));
    EXPECT_EQ(show(fp_exp(fp_one)), "2.71828182845905");
    EXPECT_EQ(show(fp_exp10(fp_from_i32(3)), 15), "1000.0");
    EXPECT_EQ(show(fp_exp(fp_from_i32(-1)), 16), "0.3678794411714423");
    EXPECT_EQ(show(fp_log10(dec("0.001")), 8), "-3.0");
    // Negative arguments have no real root or logarithm.
    EXPECT_EQ(fp_sqrt(fp_from_i32(-4)).p, fp_class_nan);
    EXPECT_EQ(fp_log(fp_from_i32(-1)).p, fp_class_nan);
    EXPECT_EQ(fp_log10(fp_from_i32(-1)).p, fp_class_nan);
    EXPECT_EQ(fp_sqrt(fp_zero).p, fp_class_zero);
    const fp_value log0 = fp_log(fp_zero);
    EXPECT_EQ(log0.p, fp_class_inf);
    EXPECT_EQ(log0.s, 1);
    EXPECT_EQ(fp_log10(fp_zero).s, 1);
    // Special arguments.
    EXPECT_EQ(fp_sqrt(pos_inf).p, fp_class_inf);
    EXPECT_EQ(fp_log(pos_inf).p, fp_class_inf);
    EXPECT_EQ(fp_exp(neg_inf).p, fp_class_zero);
    EXPECT_EQ(fp_exp(fp_nan).p, fp_class_nan);
}

// The square root is exact to its last bit: a perfect square gives its root
// exactly, and an inexact root has its lowest bit set and lies within one
// unit of the last place of the true root (r - 1 < sqrt < r + 1 on the
// 64-bit mantissa), so any later rounding of it is the correct one.
TEST(softfloat, SquareRootIsExactWithAStickyBit) {
    using u128 = unsigned __int128;
    // Squares must fit a signed 64-bit integer. 3037000499 is the largest root for which they do,
    // its square being 9223372030926249001.
    for (int64_t root : std::initializer_list<int64_t>{1, 2, 3, 4, 5, 12, 256, 1000, 3037000499}) {
        const fp_value r = fp_sqrt(fp_from_i64(root * root));
        EXPECT_EQ(float_equal(r, fp_from_i64(root)), 1) << root;
        // These roots have at most 32 significant bits, so the low half of the normalised mantissa
        // is zero and a set lowest bit could come only from the sticky mark.
        EXPECT_EQ(r.m & 1, 0u) << root << ": exact, no sticky bit";
    }
    for (int64_t n : std::initializer_list<int64_t>{2, 3, 5, 10, 99, 123456789}) {
        const fp_value x = fp_from_i64(n);
        const fp_value r = fp_sqrt(x);
        EXPECT_EQ(r.m & 1, 1u) << n << ": inexact, sticky";
        // x = xm * 2^xe and r = rm * 2^re with 2 re = xe + shift: compare
        // rm^2 with xm scaled the same way.
        const int shift = 2 * int(r.e) - int(x.e);
        // An ASSERT, because shifting a 128-bit value by a negative count or by 128 or more is
        // undefined, and the next line must not run in that case.
        ASSERT_TRUE(shift < 0 && shift > -128) << n;
        const u128 scaled = u128(x.m) << -shift;
        EXPECT_LT(u128(r.m - 1) * (r.m - 1), scaled) << n;
        EXPECT_GT(u128(r.m + 1) * (r.m + 1), scaled) << n;
    }
}

TEST(softfloat, IntegerHelpers) {
    uint32_t w[2];
    u64_store(w, 0x1122334455667788u);
    EXPECT_EQ(w[0], 0x55667788u);  // low word first
    EXPECT_EQ(w[1], 0x11223344u);
    EXPECT_EQ(u64_load(w), 0x1122334455667788u);
    EXPECT_EQ(u64_mod(17, 5), 2u);
    // A zero divisor returns the dividend instead of trapping as the built-in operator may.
    EXPECT_EQ(u64_mod(17, 0), 17u);
    EXPECT_EQ(i64_mod(-17, 5), -2);  // dividend - quotient * divisor, quotient toward zero
    EXPECT_EQ(i64_mod(17, -5), 2);
    // The quotient would be 2^63, which a signed 64-bit integer cannot hold, so the built-in
    // remainder is undefined here and the helper has to handle the pair itself.
    EXPECT_EQ(i64_mod(INT64_MIN, -1), 0);

    // The mantissa division against a restoring division done bit by bit.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        // The top bit is forced because the divisor stands for a normalised mantissa.
        const uint64_t d = rng() | (uint64_t(1) << 63);
        // The high half must be below the divisor, otherwise the quotient would not fit in 64
        // bits.
        const uint64_t hi = (rng() >> 1) % d, lo = rng();
        uint64_t rem = hi, q = 0;
        for (int b = 63; b >= 0; --b) {
            // Remembers the bit that the shift pushes out of rem. When it is set, the true
            // remainder is at least 2^64 and so larger than d, even if the 64 bits left look
            // smaller. The subtraction then wraps to the right value. In 4 bits: rem 11 with
            // divisor 12 doubles to 22, stored as 6, and 6 - 12 wraps to 10, which is 22 - 12.
            const bool top = rem >> 63;
            rem = (rem << 1) | ((lo >> b) & 1);
            q <<= 1;
            if (top || rem >= d) {
                rem -= d;
                q |= 1;
            }
        }
        ASSERT_EQ(fp_mantissa_div(hi, lo, d), q);
    }
}

}  // namespace
}  // namespace ksx::test

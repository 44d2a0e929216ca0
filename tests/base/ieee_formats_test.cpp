// IEEE single and double conversions of fp_value: the reading rules, the
// writing rules at their edges, and the rounding of random mantissas in every
// rounding mode against the host's own conversion of the exact value (an
// x87 long double holds a 64-bit mantissa exactly, and its conversion to
// double and float rounds as IEEE 754 says in the current rounding mode).
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/ieee_formats.h"

namespace ksx {
namespace {

fp_value value(uint64_t m, int e, uint8_t s = 0) { return fp_value{m, int16_t(e), s, 15}; }

uint64_t double_bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

uint32_t single_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(IeeeFormats, ReadingSingles) {
    const struct {
        uint32_t bits;
        int8_t cls;
        uint8_t sign;
        double number;  // for normal values
    } cases[] = {
        {0x3F800000, 7, 0, 1.0},
        {0xC0200000, 7, 1, 2.5},
        {0x00800000, 7, 0, 0x1p-126},
        {0x7F7FFFFF, 7, 0, 0x1.fffffep127},
        {0x80000000, fp_class_zero, 1, 0},
        {0x00000000, fp_class_zero, 0, 0},
        {0x00000001, fp_class_zero, 0, 0},  // a denormal reads as zero
        {0x807FFFFF, fp_class_zero, 1, 0},
        {0x7F800000, fp_class_inf, 0, 0},
        {0xFF800000, fp_class_inf, 1, 0},
        {0x7FC00000, fp_class_nan, 0, 0},
        {0xFF800001, fp_class_nan, 0, 0},  // any other all-ones exponent is a NaN, sign clear
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const fp_value v = float_from_ieee_single_bits(c.bits);
        EXPECT_EQ(v.p, c.cls);
        EXPECT_EQ(v.s, c.sign);
        if (c.cls > 0) {
            EXPECT_EQ(std::ldexp(double(v.m), v.e), c.number);
        }
    }
    fp_value out;
    const uint32_t word = 0x3F800000;
    float_from_ieee_single(out, &word);
    EXPECT_TRUE(float_equal(out, fp_one));
}

TEST(IeeeFormats, ReadingDoubles) {
    const struct {
        uint64_t bits;
        int8_t cls;
        uint8_t sign;
        double number;
    } cases[] = {
        {0x3FF0000000000000, 16, 0, 1.0},
        {0xBFD5555555555555, 16, 1, 1.0 / 3},
        {0x0010000000000000, 16, 0, 0x1p-1022},
        {0x7FEFFFFFFFFFFFFF, 16, 0, 0x1.fffffffffffffp1023},
        {0x8000000000000000, fp_class_zero, 1, 0},
        {0x000FFFFFFFFFFFFF, fp_class_zero, 0, 0},
        {0x7FF0000000000000, fp_class_inf, 0, 0},
        {0xFFF0000000000000, fp_class_inf, 1, 0},
        {0xFFF8000000001234, fp_class_nan, 0, 0},
        {0x7FF0000000000001, fp_class_nan, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const fp_value v = float_from_ieee_double_bits(c.bits);
        EXPECT_EQ(v.p, c.cls);
        EXPECT_EQ(v.s, c.sign);
        if (c.cls > 0) {
            EXPECT_EQ(std::ldexp(double(v.m), v.e), std::fabs(c.number));
        }
    }
}

TEST(IeeeFormats, WritingEdges) {
    // 1.0 and the neighbours of ties, in both formats.
    EXPECT_EQ(float_to_ieee_single_bits(fp_one), 0x3F800000u);
    EXPECT_EQ(float_to_ieee_double_bits(fp_one), 0x3FF0000000000000u);
    // 25 leading ones: exactly halfway above 1 - 2^-24 rounds to even, up to 1.0.
    EXPECT_EQ(float_to_ieee_single_bits(value(0xFFFFFF8000000000u, -64)), 0x3F800000u);
    // A tie whose lower neighbour is even stays down: 1 + 2^-24 is halfway
    // between 1.0 and 1 + 2^-23.
    EXPECT_EQ(float_to_ieee_single_bits(value(0x8000008000000000u, -63)), 0x3F800000u);
    EXPECT_EQ(float_to_ieee_single_bits(value(0x8000018000000000u, -63)), 0x3F800002u);
    // Just above a tie rounds up.
    EXPECT_EQ(float_to_ieee_single_bits(value(0x8000008000000001u, -63)), 0x3F800001u);
    // Double: less than half a unit below 1.0 rounds to 1.0, more than half
    // a unit below gives the largest double below 1.0.
    EXPECT_EQ(float_to_ieee_double_bits(value(0xFFFFFFFFFFFFFC01u, -64)), 0x3FF0000000000000u);
    EXPECT_EQ(float_to_ieee_double_bits(value(0xFFFFFFFFFFFFFBFFu, -64)), 0x3FEFFFFFFFFFFFFFu);
    EXPECT_EQ(float_to_ieee_double_bits(value(0xFFFFFFFFFFFFFBFFu, -64), float_round_up), 0x3FF0000000000000u);
    EXPECT_EQ(float_to_ieee_double_bits(value(0xFFFFFFFFFFFFFFFFu, -64), float_round_zero), 0x3FEFFFFFFFFFFFFFu);
    // Zero whatever its sign; infinities and NaNs with their sign.
    EXPECT_EQ(float_to_ieee_double_bits(fp_value{0, 0, 1, fp_class_zero}), 0u);
    EXPECT_EQ(float_to_ieee_single_bits(fp_value{0, 0, 1, fp_class_zero}), 0u);
    EXPECT_EQ(float_to_ieee_double_bits(fp_value{0, 0, 1, fp_class_inf}), 0xFFF0000000000000u);
    EXPECT_EQ(float_to_ieee_single_bits(fp_value{0, 0, 0, fp_class_inf}), 0x7F800000u);
    EXPECT_EQ(float_to_ieee_double_bits(fp_nan), 0x7FF8000000000000u);
    EXPECT_EQ(float_to_ieee_single_bits(fp_negate(fp_nan)), 0xFFC00000u);
    EXPECT_EQ(float_to_ieee_double_bits(fp_value{0, 0, 0, fp_class_snan}), 0x7FF4000000000000u);
    EXPECT_EQ(float_to_ieee_single_bits(fp_value{0, 0, 0, fp_class_snan}), 0x7FA00000u);
    // Overflow by rounding mode: infinity or the largest finite value.
    const fp_value huge = value(0x8000000000000000u, 2000);
    EXPECT_EQ(float_to_ieee_double_bits(huge), 0x7FF0000000000000u);
    EXPECT_EQ(float_to_ieee_double_bits(huge, float_round_zero), 0x7FEFFFFFFFFFFFFFu);
    EXPECT_EQ(float_to_ieee_double_bits(fp_negate(huge), float_round_up), 0xFFEFFFFFFFFFFFFFu);
    EXPECT_EQ(float_to_ieee_double_bits(fp_negate(huge), float_round_down), 0xFFF0000000000000u);
    // The largest single rounds up to infinity only from half a unit above.
    EXPECT_EQ(float_to_ieee_single_bits(value(0xFFFFFF7FFFFFFFFFu, 64)), 0x7F7FFFFFu);
    EXPECT_EQ(float_to_ieee_single_bits(value(0xFFFFFF8000000000u, 64)), 0x7F800000u);
    // Below the normal range: rounded denormals, down to the smallest.
    EXPECT_EQ(float_to_ieee_double_bits(value(0x8000000000000000u, -1074 - 63)), 1u);
    EXPECT_EQ(float_to_ieee_double_bits(value(0x8000000000000000u, -1075 - 63)), 0u);  // a tie to even 0
    EXPECT_EQ(float_to_ieee_double_bits(value(0xC000000000000000u, -1075 - 63)), 1u);
    EXPECT_EQ(float_to_ieee_double_bits(value(0x8000000000000000u, -1075 - 63, 1)), 0x8000000000000000u);
    EXPECT_EQ(float_to_ieee_double_bits(value(0x8000000000000000u, -3000), float_round_up), 1u);
    EXPECT_EQ(float_to_ieee_single_bits(value(0xFFFFFFFFFFFFFFFFu, -126 - 64)), 0x00800000u);  // carries into the normal range
}

TEST(IeeeFormats, ByteForms) {
    uint8_t bytes[8];
    float_to_ieee_double(bytes, fp_one);
    const uint8_t expect[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(std::memcmp(bytes, expect, 8), 0) << "format 2 keeps the least significant byte first";
    fp_value back;
    float_from_ieee_double(back, bytes);
    EXPECT_TRUE(float_equal(back, fp_one));
    uint32_t word = 0;
    float_to_ieee_single(word, fp_two);
    EXPECT_EQ(word, 0x40000000u);
}

TEST(IeeeFormats, NormalValuesSurviveTheRoundTrip) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        uint64_t d = rng();
        const uint64_t field = (d >> 52) & 0x7FF;
        if (field == 0 || field == 0x7FF) d ^= uint64_t(0x400) << 52;
        ASSERT_EQ(float_to_ieee_double_bits(float_from_ieee_double_bits(d)), d);
        uint32_t s = uint32_t(rng());
        const uint32_t sf = (s >> 23) & 0xFF;
        if (sf == 0 || sf == 0xFF) s ^= 0x40000000u;
        ASSERT_EQ(float_to_ieee_single_bits(float_from_ieee_single_bits(s)), s);
    }
}

// The host's rounding of the exact value m * 2^e.
struct host_rounding {
    explicit host_rounding(float_rounding mode) {
        static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
        saved = std::fegetround();
        std::fesetround(modes[mode]);
    }
    ~host_rounding() { std::fesetround(saved); }
    int saved;
};

TEST(IeeeFormats, RoundingMatchesTheHostInEveryMode) {
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no 64-bit long double on this host";
    std::mt19937_64 rng(5);
    for (int mode = 0; mode < 4; ++mode) {
        for (int i = 0; i < 6000; ++i) {
            uint64_t m = rng() | (uint64_t(1) << 63);
            // Some mantissas sit on or next to a tie of either format.
            switch (i % 6) {
            case 1: m = (m & ~uint64_t(0x7FF)) | 0x400; break;
            case 2: m = (m & ~uint64_t(0xFFFFFFFFFF)) | 0x8000000000; break;
            case 3: m = (m & ~uint64_t(0x7FF)) | 0x3FF; break;
            default: break;
            }
            // Exponents across both formats' normal, denormal and overflow ranges.
            const int spans[] = {-1200, -1160, -1100, -60, 0, 60, 960, 1000, -250, -200, -150, 100, 150};
            const int e = spans[i % 13] + int(rng() % 40) - 63;
            const fp_value v = value(m, e, uint8_t(rng() & 1));
            long double exact = std::ldexp((long double)m, e);
            if (v.s) exact = -exact;
            uint64_t want_d;
            uint32_t want_s;
            {
                host_rounding r{float_rounding(mode)};
                volatile long double x = exact;
                volatile double d = double(x);
                volatile float f = float(x);
                want_d = double_bits(d);
                want_s = single_bits(f);
            }
            ASSERT_EQ(float_to_ieee_double_bits(v, float_rounding(mode)), want_d)
                << "mode " << mode << " m " << std::hex << m << std::dec << " e " << e << " s " << int(v.s);
            ASSERT_EQ(float_to_ieee_single_bits(v, float_rounding(mode)), want_s)
                << "mode " << mode << " m " << std::hex << m << std::dec << " e " << e << " s " << int(v.s);
        }
    }
}

}  // namespace
}  // namespace ksx

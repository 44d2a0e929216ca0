// Decimal text of fp_value: the notations of format_float and the reading
// rules of float_parse_decimal.
#include <gtest/gtest.h>

#include <string>

#include "base/float_text.h"
#include "base/ieee_formats.h"
#include "base/softfloat.h"

namespace ksx::test {
namespace {

fp_value dec(const char* text) {
    fp_value v;
    EXPECT_EQ(float_parse_decimal(text, &v, nullptr), nullptr) << text;
    return v;
}

fp_value ratio(int a, int b) { return fp_div(fp_from_i64(b), fp_from_i64(a)); }  // a / b

struct format_case {
    fp_value x;
    int digits, decimals;
    const char* text;
};

TEST(float_text, FormatGoldenTable) {
    const fp_value two_thirds = ratio(2, 3);
    const format_case cases[] = {
        // automatic, 15 digits
        {dec("123.456"), 15, 0, "123.456"},
        {dec("0.001"), 15, 0, "0.001"},
        {dec("0.0001"), 15, 0, "100.0e-6"},
        {dec("1e6"), 15, 0, "1000000.0"},
        {dec("1e7"), 15, 0, "10.0e+6"},
        {two_thirds, 15, 0, "0.666666666666667"},
        {dec("-2.5"), 15, 0, "-2.5"},
        {dec("9999999"), 15, 0, "9999999.0"},
        {dec("0.00099999"), 15, 0, "999.99e-6"},
        // engineering
        {dec("0.001"), 15, -1, "1.0e-3"},
        {dec("1234567"), 15, -1, "1.234567e+6"},
        {dec("1.0"), 15, -1, "1.0"},
        {dec("-12345"), 15, -1, "-12.345e+3"},
        {dec("1e-40"), 15, -1, "100.0e-42"},
        // fixed
        {dec("1.0"), 15, 3, "            1.000"},
        {two_thirds, 15, 3, "            0.666"},  // decimals are cut, not rounded
        {dec("-0.05"), 15, 3, "           -0.050"},
        {dec("0.0005"), 15, 3, "500.0e-6"},            // too small for 3 decimals
        {dec("123456789012345"), 15, 2, "123.456789012345e+12"},  // integer part too wide
        {dec("123.456"), 5, 0, "123.46"},
        {dec("123.456"), 5, 2, " 123.46"},
        {dec("123.456"), 5, 9, "123.46"},  // decimals lowered to digits - 1
        // 19 digits: all of them are the value's own
        {fp_one, 19, 0, "1.0"},
        {dec("1.0"), 19, 0, "1.0"},
        {dec("0.5"), 19, 0, "0.5"},
        {ratio(1, 3), 19, 0, "0.3333333333333333333"},
        {fp_from_u64(~uint64_t(0)), 19, -1, "18.44674407370955162e+18"},
        {fp_from_u64(~uint64_t(0)), 20, -1, "18.44674407370955162e+18"},  // at most 19
        // more integer digits than significant ones: the rest shows zeros
        {dec("1234567"), 3, 0, "1230000.0"},
        // special classes
        {fp_zero, 15, 0, "0.0"},
        {fp_neg_abs(fp_zero), 15, 0, "-0.0"},
        {fp_zero, 15, 3, "            0.000"},
        {fp_inf, 15, 0, "INF"},
        {fp_negate(fp_inf), 15, 3, "-INF"},
        {fp_nan, 15, 0, "NAN"},
        {fp_value{0, 0, 0, fp_class_snan}, 15, 0, "SNAN"},
        {fp_value{0, 0, 0, -9}, 15, 0, "???"},
    };
    for (const auto& c : cases) {
        char buf[float_text_max];
        const int n = format_float(buf, c.x, c.digits, c.decimals);
        EXPECT_STREQ(buf, c.text) << c.digits << " digits, decimals " << c.decimals;
        EXPECT_EQ(n, int(std::string(c.text).size())) << c.text;
    }
}

TEST(float_text, DefaultFormatUsesTheValuesOwnDigits) {
    char buf[float_text_max];
    format_float_default(buf, ratio(1, 3));  // 20 digits of 64-bit integers, shown with 19
    EXPECT_STREQ(buf, "0.3333333333333333333");
    format_float_default(buf, fp_div(fp_from_i32(3), fp_from_i32(1)));  // 10 digits
    EXPECT_STREQ(buf, "0.3333333333");
    format_float_default(buf, dec("2e-7"));
    EXPECT_STREQ(buf, "200.0e-9");
    // A tiny double with its 16 digits: 2.795782428204148e-221 in the
    // engineering form (an exponent of three, two integer digits).
    format_float_default(buf, float_from_ieee_double_bits(0x122436485566778Au));
    EXPECT_STREQ(buf, "27.95782428204148e-222");
    format_float_default(buf, float_from_ieee_double_bits(0x8010000000000000u));  // -DBL_MIN
    EXPECT_STREQ(buf, "-22.25073858507201e-309");
}

TEST(float_text, ParseEndsAndErrors) {
    struct {
        const char* text;
        long error_at;  // -1: success
        long end_at;
        const char* shown;  // 15 digits, automatic
    } cases[] = {
        {"", -1, 0, "0.0"},
        {"-", -1, 1, "0.0"},
        {".", -1, 1, "0.0"},
        {"-0", -1, 2, "0.0"},
        {"12.5abc", -1, 4, "12.5"},
        {"+7", -1, 2, "7.0"},
        {"1e", -1, 1, "1.0"},        // an 'e' without digits is not part of the number
        {"1e+", -1, 1, "1.0"},
        {"1e+5x", -1, 4, "100000.0"},
        {"2E-3", -1, 4, "0.002"},
        {"1e40", -1, 4, "10.0e+39"},
        {"1e-40", -1, 5, "100.0e-42"},
        {"1e041", 4, 0, nullptr},     // the digit that makes the exponent 41
        {"1e41", 3, 0, nullptr},
        {"1e-41", 4, 0, nullptr},
        {"1.2.3", 3, 0, nullptr},
        {"0.000000000000000000000000000001", -1, 32, "1.0e-30"},
        // beyond 19 digits the rest is rounded away, not rejected
        {"99999999999999999999", -1, 20, "100.0e+18"},
        {"123456789012345678901234567890", -1, 30, "123.456789012346e+27"},
        {"1.23456789012345678901234567890", -1, 31, "1.23456789012346"},
    };
    for (const auto& c : cases) {
        fp_value v = fp_nan;
        const char* end = nullptr;
        const char* err = float_parse_decimal(c.text, &v, &end);
        if (c.error_at >= 0) {
            ASSERT_NE(err, nullptr) << c.text;
            EXPECT_EQ(err - c.text, c.error_at) << c.text;
            EXPECT_EQ(v.p, fp_class_nan) << c.text;  // result untouched
            continue;
        }
        ASSERT_EQ(err, nullptr) << c.text;
        EXPECT_EQ(end - c.text, c.end_at) << c.text;
        EXPECT_EQ(v.p < 0 ? 15 : v.p, 15) << c.text;
        char buf[float_text_max];
        format_float(buf, v, 15, 0);
        EXPECT_STREQ(buf, c.shown) << c.text;
    }
    // 20 nines round up to exactly 10^20.
    fp_value v;
    float_parse_decimal("99999999999999999999", &v, nullptr);
    EXPECT_EQ(fp_to_u64(fp_div(fp_from_i32(100), v)), 1000000000000000000u);
}

TEST(float_text, DecimalDigitsAreRoundedHalfUp) {
    uint64_t M;
    int c;
    fp_decimal_digits(dec("0.125"), 2, M, c);
    EXPECT_EQ(M, 1300000000000000000u);
    EXPECT_EQ(c, -1);
    fp_decimal_digits(dec("9.96"), 2, M, c);  // the carry to a new digit
    EXPECT_EQ(M, 1000000000000000000u);
    EXPECT_EQ(c, 1);
    fp_decimal_digits(fp_from_u64(10000000000000000005u), 19, M, c);
    EXPECT_EQ(M, 1000000000000000001u);
    EXPECT_EQ(c, 19);
}

}  // namespace
}  // namespace ksx::test

// The float formats: known bit patterns of every format in both directions,
// what the writers do at the edges (saturation, NaN, infinity, underflow),
// write-read-write stability, and random bytes and values of every format
// checked by exact rational arithmetic at test time
// (tests/base/float_formats_reference.py, which reads the layouts from
// their value formulas, not from this code).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/float_formats.h"
#include "base/float_text.h"
#include "base/softfloat.h"
#include "support/python_reference.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

// An exactly representable double as an fp_value.
fp_value from_double(double d) {
    // Zero takes its own class here, since frexp gives 0 for it and the mantissa below would have
    // no leading bit. Either sign of zero ends up as fp_zero, so a negative zero has to be built
    // by hand.
    if (d == 0) return fp_zero;
    int k = 0;
    const double f = std::frexp(std::fabs(d), &k);  // f in [0.5, 1)
    // f is at least 0.5, so bit 63 of m is set, and f is below 1, so m stays below 2^64. A double
    // carries 53 significant bits, so the scaling and the cast are exact.
    const uint64_t m = uint64_t(std::ldexp(f, 64));
    // The value is m * 2^e. For 2.5, frexp gives f = 0.625 and k = 2, hence m = 0xA000000000000000
    // and e = -62. The last field holds a digit count for numbers, here 15. Infinities and NaN
    // must not be passed in, as their cast to an integer is undefined.
    return fp_value{m, int16_t(k - 64), uint8_t(d < 0), 15};
}

// Handles zeros and numbers only. An infinity or NaN would come out as plain m * 2^e, so callers
// check the class first. The conversion of m rounds to 53 bits and is exact just for values with
// short mantissas, like those in the tables here.
double to_double(fp_value v) {
    if (v.p == fp_class_zero) return v.s ? -0.0 : 0.0;
    const double x = std::ldexp(double(v.m), v.e);
    return v.s ? -x : x;
}

// Encodes into a buffer with two extra guard bytes that must still hold 0xEE afterwards. The
// payload starts as 0xEE too, so a byte the writer leaves out shows up in the comparison with the
// expected pattern.
bytes encode(int code, fp_value v) {
    bytes b(size_t(float_format_size(code)) + 2, 0xEE);
    float_encode_format(code, b.data(), v);
    EXPECT_EQ(b[b.size() - 1], 0xEE) << "code " << code << " wrote beyond its width";
    EXPECT_EQ(b[b.size() - 2], 0xEE) << "code " << code << " wrote beyond its width";
    // Drop the guards so that the result has exactly the format's width and can be compared or
    // decoded as it is.
    b.resize(size_t(float_format_size(code)));
    return b;
}

// The reader gets a bare pointer without a length, so b must hold at least float_format_size(code)
// bytes.
fp_value decode(int code, const bytes& b) {
    fp_value v;
    float_decode_format(v, code, b.data());
    return v;
}

std::string hex(const bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        s += buf;
    }
    return s;
}

TEST(float_formats, SizesOfTheCodeTable) {
    // Indexed by format code, 0 to 29. The order of the entries is the code order, so a width
    // can't be inserted or moved without shifting the codes after it.
    const int sizes[] = {4, 4, 8, 4, 12, 4, 4, 4, 8, 4, 8, 2, 4, 10, 6, 3, 6, 8, 2, 4, 6, 4, 4, 8, 4, 2, 4, 8, 8, 4};
    for (int code = 0; code < 30; ++code) EXPECT_EQ(float_format_size(code), sizes[code]) << code;
    // Codes on either side of the table report 4 bytes, the same width as code 1. encode() depends
    // on this when it is given code 30, which writes as code 1.
    EXPECT_EQ(float_format_size(30), 4);
    EXPECT_EQ(float_format_size(-1), 4);
}

// One pattern to read and what must come out. raw has to be as wide as its format, because
// decode() passes on no length.
struct read_case {
    int code;
    bytes raw;
    int8_t cls;       // class, or the digit count of a number
    double number;    // for numbers and the sign of zeros and infinities
};

TEST(float_formats, KnownPatternsRead) {
    const double nan = std::nan("");
    // Neighbouring rows tell similar layouts apart. Bytes 00 00 00 80 are zero in code 6, whose
    // mantissa is sign and magnitude, but -1.0 in code 24, whose mantissa is two's complement. In
    // code 27 the value 1.0 is 2^46, so the lowest 64-bit integer, -2^63, reads as -2^17 =
    // -131072.
    const read_case cases[] = {
        {1, {0x00, 0x00, 0x80, 0x3F}, 7, 1.0},
        {1, {0x00, 0x00, 0x00, 0x80}, fp_class_zero, -0.0},
        {1, {0x00, 0x00, 0xC0, 0x7F}, fp_class_nan, nan},
        {1, {0x01, 0x00, 0x00, 0x00}, fp_class_zero, 0.0},  // a denormal reads as zero
        {2, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 16, 1.0},
        {3, {0x41, 0x00, 0x00, 0x80}, 7, 1.0},
        {3, {0xC1, 0x00, 0x00, 0x80}, 7, -1.0},
        {3, {0x41, 0x00, 0x00, 0xC0}, 7, 1.5},
        {3, {0x41, 0x00, 0x00, 0x40}, fp_class_zero, 0.0},  // bit 31 clear
        {4, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x55, 0x55, 0xFF, 0x3F}, 18, 1.0},  // bytes 8-9 ignored
        {4, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0x00, 0xC0}, 18, -2.0},
        {4, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xFF, 0xFF}, fp_class_inf, -1.0},
        {4, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0xFF, 0x7F}, fp_class_nan, nan},
        {4, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0xFF, 0x7F}, fp_class_snan, nan},
        {4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80}, fp_class_zero, -0.0},
        {13, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, 18, 1.0},
        {13, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}, 18, 3.0},
        {5, {0x3F, 0x80, 0x00, 0x00}, 7, 1.0},
        {5, {0xC0, 0x20, 0x00, 0x00}, 7, -2.5},
        {7, {0x80, 0x3F, 0x00, 0x00}, 7, 1.0},
        {8, {0xF0, 0x3F, 0, 0, 0, 0, 0, 0}, 16, 1.0},
        {8, {0x04, 0xC0, 0, 0, 0, 0, 0, 0}, 16, -2.5},
        {17, {0, 0, 0xF0, 0x3F, 0, 0, 0, 0}, 16, 1.0},
        {6, {0x01, 0x00, 0x00, 0x40}, 4, 1.0},
        {6, {0x00, 0x00, 0x00, 0xE0}, 4, -0.75},
        {6, {0xFE, 0xFF, 0x00, 0x40}, 4, 0.125},            // exponent -2
        {6, {0x05, 0x00, 0x00, 0x80}, fp_class_zero, 0.0},  // magnitude 0
        {24, {0x01, 0x00, 0x00, 0x40}, 4, 1.0},
        {24, {0x01, 0x00, 0x00, 0xC0}, 4, -1.0},
        {24, {0x00, 0x00, 0x00, 0x80}, 4, -1.0},
        {24, {0x03, 0x00, 0x00, 0x00}, fp_class_zero, 0.0},
        {9, {0x80, 0x40, 0x00, 0x00}, 7, 1.0},
        {9, {0x20, 0xC1, 0x00, 0x00}, 7, -2.5},
        {9, {0x7F, 0x00, 0xFF, 0xFF}, fp_class_zero, 0.0},  // exponent 0
        {10, {0x80, 0x40, 0, 0, 0, 0, 0, 0}, 18, 1.0},
        {10, {0x20, 0xC1, 0, 0, 0, 0, 0, 0}, 18, -2.5},
        {11, {0x00, 0x80}, 4, -1.0},
        {11, {0x00, 0x40}, 4, 0.5},
        {11, {0x00, 0xC0}, 4, -0.5},
        {12, {0x00, 0x00, 0x00, 0x80}, 8, -1.0},
        {12, {0x00, 0x00, 0x00, 0xC0}, 8, -0.5},
        {12, {0x00, 0x00, 0x00, 0x40}, 8, 0.5},
        {12, {0x01, 0x00, 0x00, 0x00}, 8, 0x1p-31},
        {15, {0x00, 0x00, 0x40}, 7, 0.5},
        {15, {0x00, 0x00, 0x80}, 7, -1.0},
        {15, {0xFF, 0xFF, 0xFF}, 7, -0x1p-23},
        {16, {0, 0, 0, 0, 0, 0x40}, 15, 0.5},
        {18, {0x00, 0x80}, 5, -1.0},
        {18, {0x00, 0x40}, 5, 0.5},
        {25, {0x00, 0xC0}, 5, -0.5},
        {19, {0x00, 0x00, 0x00, 0x40}, 10, 0.5},
        {26, {0x00, 0x00, 0x00, 0x80}, 10, -1.0},
        {28, {0, 0, 0, 0, 0, 0, 0, 0x80}, 19, -1.0},
        {28, {0, 0, 0, 0, 0, 0, 0, 0x40}, 19, 0.5},
        {22, {0x00, 0x00, 0x40, 0x01}, 7, 1.0},
        {22, {0x00, 0x00, 0xC0, 0x01}, 7, -1.0},
        {22, {0x00, 0x00, 0x40, 0xFF}, 7, 0.25},  // exponent -1
        {23, {0, 0, 0, 0, 0, 0, 0x40, 0x01}, 18, 1.0},
        {23, {0, 0, 0, 0, 0, 0, 0xC0, 0x01}, 18, -1.0},
        {27, {0, 0, 0, 0, 0, 0x40, 0, 0}, 14, 1.0},
        {27, {0, 0, 0, 0, 0, 0, 0, 0x80}, 19, -131072.0},
        {27, {0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}, 14, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " bytes " + hex(c.raw));
        const fp_value v = decode(c.code, c.raw);
        EXPECT_EQ(v.p, c.cls);
        // Numbers are told from the special classes by a positive digit count, which works as long
        // as the class constants are not positive. The comparison is exact, since the numbers in
        // the table fit a double without rounding.
        if (c.cls > 0) {
            EXPECT_EQ(to_double(v), c.number);
        } else if (c.cls == fp_class_zero || c.cls == fp_class_inf) {
            // The sign is taken with signbit because -0.0 == 0.0 would hide a wrong one. For
            // infinities the -1.0 in the table stands just for the sign.
            EXPECT_EQ(v.s, std::signbit(c.number) ? 1 : 0);
        } else {
            EXPECT_EQ(v.s, 0);  // NaNs read with the sign clear
        }
    }
}

TEST(float_formats, ReadingTheNudgedAndDecimalFormats) {
    // The M56 family reads a tenth of a unit above the stored mantissa.
    const struct {
        // number is the value of the stored mantissa without the nudge, and digits is the count
        // expected in the class field.
        int code;
        bytes raw;
        double number;
        int8_t digits;
    } nudged[] = {
        {14, {0x00, 0x20, 0x77, 0x00, 0x00, 0x40}, 1.0, 7},  // byte 2 of the exponent ignored
        {14, {0x00, 0x20, 0x00, 0x00, 0x00, 0xC0}, -1.0, 7},
        {20, {0x80, 0x00, 0x00, 0x00, 0x00, 0x40}, 1.0, 7},
        {20, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x80}, -1.0, 7},
        {21, {0x80, 0x00, 0x00, 0x40}, 1.0, 5},
        {21, {0x81, 0x00, 0x00, 0xA0}, -3.0, 5},
    };
    for (const auto& c : nudged) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " bytes " + hex(c.raw));
        const fp_value v = decode(c.code, c.raw);
        EXPECT_EQ(v.p, c.digits);
        // Code 21 stores 1.0 as mantissa 0x4000, so one unit is 2^-14 there. The other two store
        // it as 0x400000, which makes it 2^-22.
        const double unit = c.code == 21 ? 0x1p-14 : 0x1p-22;  // the last mantissa unit at |value| 1
        // A tenth has no exact binary form, so the nudge is bounded instead of compared: more than
        // nothing and less than 0.11 of a unit, scaled by the size of the number. Comparing
        // magnitudes requires that negative values move away from zero as well.
        EXPECT_GT(std::fabs(to_double(v)), std::fabs(c.number));
        EXPECT_LT(std::fabs(to_double(v)) - std::fabs(c.number), std::fabs(c.number) * unit * 0.11);
        EXPECT_EQ(std::signbit(to_double(v)), std::signbit(c.number));
    }
    const struct {
        int32_t n;
        const char* text;
    } micro[] = {{1500000, "1.5"}, {-1, "-1.0e-6"}, {2500000, "2.5"}, {0, "0.0"}};
    for (const auto& c : micro) {
        bytes raw(4);
        // Little-endian bytes: 1500000 is 0x0016E360 and becomes 60 E3 16 00. The cast to unsigned
        // comes before the shift, so -1 gives four FF bytes.
        for (int i = 0; i < 4; ++i) raw[size_t(i)] = uint8_t(uint32_t(c.n) >> (8 * i));
        const fp_value v = decode(ffc_micro, raw);
        char text[float_text_max];
        // Compared as text, because a millionth is not exact in binary and the product has no tidy
        // double to test against.
        format_float_default(text, v);
        EXPECT_STREQ(text, c.text) << c.n;
        // Zero is left out, as it reads as the zero class and has no digit count.
        if (c.n) {
            EXPECT_EQ(v.p, 10);
        }
    }
}

// The reverse of read_case: raw is the complete output, so bytes that a format leaves unused are
// checked as well.
struct write_case {
    int code;
    fp_value value;
    bytes raw;
};

TEST(float_formats, KnownPatternsWritten) {
    const fp_value nan = fp_nan;
    const fp_value minus_inf = fp_negate(fp_inf);
    // The rows fix how each format treats values it can't hold. Too large a value becomes infinity
    // in code 4 but the largest pattern in code 3, and NaN becomes zero bytes except in code 4.
    // Rounding differs too: code 6 rounds 0x1.ffffp0, a mantissa of 32767.75, up and carries into
    // the exponent, while code 18 cuts 32767.98 down to 0x7FFF.
    const write_case cases[] = {
        {1, from_double(1.0), {0x00, 0x00, 0x80, 0x3F}},
        {0, from_double(1.0), {0x00, 0x00, 0x80, 0x3F}},   // codes outside 1..29 write as code 1
        {30, from_double(1.0), {0x00, 0x00, 0x80, 0x3F}},
        {5, from_double(1.0), {0x3F, 0x80, 0x00, 0x00}},
        {7, from_double(1.0), {0x80, 0x3F, 0x00, 0x00}},
        {8, from_double(-2.5), {0x04, 0xC0, 0, 0, 0, 0, 0, 0}},
        {17, from_double(1.0), {0, 0, 0xF0, 0x3F, 0, 0, 0, 0}},
        {3, from_double(1.0), {0x41, 0x00, 0x00, 0x80}},
        {3, from_double(-1.5), {0xC1, 0x00, 0x00, 0xC0}},
        {3, fp_ldexp(fp_one, 200), {0x7F, 0xFF, 0xFF, 0xFF}},  // beyond the exponent: largest
        {3, fp_ldexp(fp_one, -200), {0, 0, 0, 0}},
        {3, nan, {0, 0, 0, 0}},
        {4, from_double(1.0), {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xFF, 0x3F}},
        {4, from_double(-2.0), {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0x00, 0xC0}},
        {4, minus_inf, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xFF, 0xFF}},
        {4, nan, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0xFF, 0x7F}},
        {4, fp_ldexp(fp_one, 20000), {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xFF, 0x7F}},  // overflow: infinity
        {4, fp_ldexp(fp_one, -16384), {0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}},       // below: exponent 0
        {13, from_double(3.0), {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}},
        {6, from_double(1.0), {0x01, 0x00, 0x00, 0x40}},
        {6, from_double(-0.75), {0x00, 0x00, 0x00, 0xE0}},
        {6, from_double(0x1.ffffp0), {0x02, 0x00, 0x00, 0x40}},  // 16 ones round up to 2.0
        {6, fp_inf, {0xFF, 0x7F, 0xFF, 0x7F}},
        {6, nan, {0, 0, 0, 0}},
        {24, from_double(1.0), {0x01, 0x00, 0x00, 0x40}},
        {24, from_double(-1.0), {0x01, 0x00, 0x00, 0xC0}},
        {24, minus_inf, {0xFF, 0x7F, 0x00, 0x80}},
        {9, from_double(1.0), {0x80, 0x40, 0x00, 0x00}},
        {9, from_double(-2.5), {0x20, 0xC1, 0x00, 0x00}},
        {9, fp_ldexp(fp_one, 127), {0xFF, 0x7F, 0xFF, 0xFF}},  // beyond 2^127: largest
        {9, fp_ldexp(fp_one, -129), {0, 0, 0, 0}},
        {10, from_double(-2.5), {0x20, 0xC1, 0, 0, 0, 0, 0, 0}},
        {10, fp_negate(fp_ldexp(fp_one, 127)), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {11, from_double(0.5), {0x00, 0x40}},
        {11, from_double(-0.5), {0x00, 0xC0}},
        {11, from_double(1.5), {0xFF, 0x7F}},
        {11, from_double(-0x1p-20), {0x00, 0x00}},  // a magnitude below the last bit is 0, not -1.0
        {12, from_double(1.5), {0xFF, 0xFF, 0xFF, 0x7F}},
        {12, from_double(-1.5), {0xFF, 0xFF, 0xFF, 0xFF}},
        {12, from_double(0.5), {0x00, 0x00, 0x00, 0x40}},
        {12, from_double(-0.5), {0x00, 0x00, 0x00, 0xC0}},
        {12, from_double(-0x1p-40), {0, 0, 0, 0}},
        {12, nan, {0, 0, 0, 0}},
        {14, from_double(1.0), {0x00, 0x20, 0x00, 0x00, 0x00, 0x40}},
        {14, from_double(-1.0), {0x00, 0x20, 0x00, 0x00, 0x00, 0xC0}},
        {20, from_double(1.0), {0x80, 0x00, 0x00, 0x00, 0x00, 0x40}},
        {20, fp_ldexp(fp_one, 200), {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x7F}},
        {20, fp_negate(fp_ldexp(fp_one, 200)), {0xFF, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {20, fp_ldexp(fp_one, -200), {0, 0, 0, 0, 0, 0}},
        {21, from_double(1.0), {0x80, 0x00, 0x00, 0x40}},
        {21, from_double(-3.0), {0x81, 0x00, 0x00, 0xA0}},
        {22, from_double(1.0), {0x00, 0x00, 0x40, 0x01}},
        {22, from_double(-1.0), {0x00, 0x00, 0xC0, 0x01}},
        {22, fp_ldexp(fp_one, 300), {0xFF, 0xFF, 0x7F, 0x7F}},
        {22, nan, {0, 0, 0, 0}},
        {23, from_double(-1.0), {0, 0, 0, 0, 0, 0, 0xC0, 0x01}},
        {15, from_double(0.5), {0x00, 0x00, 0x40}},
        {15, from_double(-1.0), {0x00, 0x00, 0x80}},
        {15, from_double(1.0), {0xFF, 0xFF, 0x7F}},  // saturates below 1.0
        {15, from_double(-7.0), {0x00, 0x00, 0x80}},
        {18, from_double(-1.0), {0x00, 0x80}},
        {18, from_double(0.5), {0x00, 0x40}},
        {18, from_double(0x1.fffffp-1), {0xFF, 0x7F}},  // truncated
        {25, fp_inf, {0xFF, 0x7F}},
        {26, nan, {0, 0, 0, 0}},
        {16, from_double(-0.5), {0, 0, 0, 0, 0, 0xC0}},
        {19, from_double(0x1p-31), {0x01, 0, 0, 0}},
        {19, from_double(0x1p-32), {0, 0, 0, 0}},
        {28, from_double(-1.0), {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {28, from_double(2.0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {27, from_double(200000.0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {27, from_double(-200000.0), {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {27, from_double(-131072.0), {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {27, from_double(1.0), {0, 0, 0, 0, 0, 0x40, 0, 0}},
        {27, nan, {0, 0, 0, 0, 0, 0, 0, 0}},
        {29, from_double(2.5), {0xA0, 0x25, 0x26, 0x00}},
        {29, from_double(-1.5), {0xA0, 0x1C, 0xE9, 0xFF}},
        {29, fp_inf, {0xFF, 0xFF, 0xFF, 0x7F}},
        {29, nan, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        char text[float_text_max];
        // The text only names the failing value in the trace; the check itself is on the bytes.
        format_float_default(text, c.value);
        SCOPED_TRACE("code " + std::to_string(c.code) + " value " + text);
        // Compared as hex strings so that a failure prints both patterns in readable form.
        EXPECT_EQ(hex(encode(c.code, c.value)), hex(c.raw));
    }
}

TEST(float_formats, ZeroOfEitherSignWritesAllZeroBytes) {
    for (int code = 1; code < ffc_count; ++code) {
        // The second value is a negative zero. Its sign is lost on writing even in formats that
        // can read one, such as code 1, where 00 00 00 80 reads as -0.0.
        for (const fp_value z : {fp_zero, fp_value{0, 0, 1, fp_class_zero}}) {
            const bytes b = encode(code, z);
            EXPECT_EQ(hex(b), std::string(b.size() * 2, '0')) << code;
            EXPECT_EQ(decode(code, b).p, fp_class_zero) << code;
        }
    }
}

// Writing what was read back gives the same bytes: every reader's value,
// the nudged ones and MICRO's inexact product included, is written to the
// pattern it came from.
TEST(float_formats, WrittenValuesReadAndWriteBackUnchanged) {
    // A fixed seed gives the same values on each run, so the code and i in a failure message are
    // enough to find the case again.
    std::mt19937_64 rng(46);
    for (int code = 1; code < ffc_count; ++code) {
        for (int i = 0; i < 2000; ++i) {
            // Setting bit 63 keeps the mantissa normalised. The exponent runs from -130 to 69,
            // which puts the leading bit between 2^-67 and 2^132, so narrow formats also saturate
            // and underflow here. The remainder is cast to int before the subtraction, which would
            // otherwise wrap.
            fp_value v{rng() | uint64_t(1) << 63, int16_t(int(rng() % 200) - 130), uint8_t(rng() & 1), 15};
            // Every second MICRO case is a random 32-bit integer times a millionth, the kind of
            // product its reader yields. Most of the plain random values lie outside that format's
            // range and would test little else than its ends.
            if (code == ffc_micro && i % 2) v = fp_mul(fp_from_i32(int32_t(rng())), fp_micro);
            const bytes first = encode(code, v);
            // The first encoding may round or saturate, so it is not compared with v. Only from
            // then on must the bytes stay the same.
            const bytes second = encode(code, decode(code, first));
            ASSERT_EQ(hex(second), hex(first)) << "code " << code << " i " << i;
        }
    }
}

TEST(float_formats, IeeeText) {
    char buf[float_text_max];
    const uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(float_ieee_single_to_text(buf, one), 3);
    EXPECT_STREQ(buf, "1.0");
    const uint8_t third[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0xBF};
    float_ieee_double_to_text(buf, third);
    EXPECT_STREQ(buf, "-0.3333333333333333");
    // The nearest single to 0.1 is slightly larger than 0.1, so the short text shows that singles
    // are printed to their own precision and not to that of a double.
    const uint8_t tenth[4] = {0xCD, 0xCC, 0xCC, 0x3D};
    float_ieee_single_to_text(buf, tenth);
    EXPECT_STREQ(buf, "0.1");
    const uint8_t nan[4] = {0x00, 0x00, 0xC0, 0x7F};
    float_ieee_single_to_text(buf, nan);
    EXPECT_STREQ(buf, "NAN");
}

// --- Random cases against exact arithmetic ---------------------------------------------------

std::string fields(fp_value x) {
    char buf[64];
    // Mantissa in hex, then exponent, sign and class in decimal: 1.0 from from_double() gives
    // 8000000000000000:-63:0:15. The result has no spaces, as it is one field of a space-separated
    // case line. The cast makes the argument match %llx where uint64_t is a different type.
    std::snprintf(buf, sizeof buf, "%llx:%d:%d:%d", (unsigned long long)x.m, x.e, x.s, x.p);
    return buf;
}

// The binary exponents (of the leading bit) where each format's values
// lie, to draw write cases around and beyond both ends.
struct exponent_span {
    // Both ends are included when a case is drawn.
    int lo, hi;
};

exponent_span span_of(int code) {
    // The ends lie at or past the limits of the format. IEEE singles, for instance, reach from the
    // denormal 2^-149 to just under 2^128, and their span is -150 to 128. A new format needs its
    // own case unless it holds fractions below 1, which the default covers.
    switch (code) {
    case ffc_ieee: case ffc_ieee_rev: case ffc_ieee_swapped: return {-150, 128};
    case ffc_ieee_double: case ffc_ieee_double_swapped: case ffc_ieee_double_toggle: return {-1075, 1024};
    case ffc_mffp: return {-66, 63};
    case ffc_ieee_ext: case ffc_ieee_ext10: return {-16447, 16385};
    case ffc_pdp11: case ffc_pdp11_double: return {-130, 127};
    case ffc_dsp16_fix: case ffc_dsp32_fix: return {-34, 1};
    case ffc_m56: return {-8200, 8200};
    case ffc_m560: case ffc_m561: return {-129, 129};
    case ffc_rtosuh: case ffc_rtosuh_double: return {-130, 128};
    case ffc_laccum: return {-48, 18};
    case ffc_micro: return {-22, 32};
    case ffc_dsp16: case ffc_dsp16c: return {-32700, 32767};
    default: return {-66, 1};  // fractions
    }
}

uint64_t case_seed() {
    const char* s = std::getenv("KSX_FP_SEED");
    // Base 0 accepts decimal, 0x hex and octal with a leading 0. Text that is no number gives seed
    // 0. Without the variable the default seed applies, so ordinary runs repeat the same cases.
    return s ? std::strtoull(s, nullptr, 0) : 0x666f726d6174u;
}

TEST(float_formats, RandomCasesAgreeWithExactArithmetic) {
    std::mt19937_64 rng(case_seed());
    // Both bounds are included. How the distribution maps the generator's output is left to the
    // standard library, so a seed repeats the same cases only with the same library.
    auto range = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // All cases are collected into one text, so that the Python script runs once and not once per
    // case.
    std::string cases;
    for (int code = 1; code < ffc_count; ++code) {
        const int size = float_format_size(code);
        // Reads: random bytes, half of them with few bits set in the
        // exponent-bearing bytes to reach zeros and the range's ends.
        for (int i = 0; i < 200; ++i) {
            bytes b(size_t(size), 0);
            for (auto& c : b) c = uint8_t(rng());
            if (i % 3 == 0) b[size_t(range(0, size - 1))] = 0;
            if (i % 5 == 0) b[size_t(range(0, size - 1))] = 0xFF;
            // This discards the two edits above. Even i fills with FF and odd i with 00, so i = 14
            // gives all ones and i = 7 all zeros, before one byte is made random again.
            if (i % 7 == 0) std::fill(b.begin(), b.end(), uint8_t(i % 2 ? 0 : 0xFF));
            if (i % 7 == 0) b[size_t(range(0, size - 1))] = uint8_t(rng());
            // The line carries the input bytes and the value this code read from them; the script
            // works out the value by itself and compares.
            cases += "read " + std::to_string(code) + " " + hex(b) + " " + fields(decode(code, b)) + "\n";
        }
        // Writes: values over the format's range and a little beyond, some
        // with short mantissas (ties and carries), and the special classes.
        const exponent_span s = span_of(code);
        for (int i = 0; i < 200; ++i) {
            uint64_t m = rng() | uint64_t(1) << 63;
            // The shift stops at 62, so bit 63 survives. A shift of 39 leaves 25 significant bits,
            // which is an exact tie for a 24-bit mantissa whenever the last of them is set.
            if (i % 4 == 0) m &= ~uint64_t(0) << range(30, 62);  // exact halves and short mantissas
            // Between 14 and 64 leading ones remain. Rounding such a run to fewer bits carries all
            // the way up and raises the exponent.
            if (i % 9 == 0) m = ~uint64_t(0) << range(0, 50);     // runs of ones: carries
            // k is the exponent of the leading bit. Every third case stays near 1, so that formats
            // with a huge span still get ordinary values; the rest reach up to 6 past either end.
            const int k = i % 3 == 0 ? range(-8, 8) : range(s.lo - 6, s.hi + 6);
            // The leading bit is bit 63 of m, hence the 63. The clamp matters at the low end of
            // the widest span: -32700 - 6 - 63 = -32769 would wrap to a large positive exponent in
            // 16 bits.
            const int e = std::max(-32768, std::min(32767, k - 63));
            fp_value v{m, int16_t(e), uint8_t(rng() & 1), 15};
            // The first five cases of each format are replaced by the special classes, so these
            // are covered whatever the seed.
            if (i < 5) {
                const fp_value specials[] = {fp_zero, fp_inf, fp_negate(fp_inf), fp_nan,
                                             fp_value{0, 0, 0, fp_class_snan}};
                v = specials[i];
            }
            // Here the value comes first and the bytes written from it last. encode() also checks
            // its guard bytes for each of these random values.
            cases += "write " + std::to_string(code) + " " + fields(v) + " " + hex(encode(code, v)) + "\n";
        }
    }
    const std::string out =
        testing_support::run_python_reference("tests/base/float_formats_reference.py", cases);
    // Only the exact reply "ok" passes. Anything else, an empty reply included, fails and is
    // printed as the message.
    EXPECT_EQ(out, "ok\n") << out;
}

}  // namespace
}  // namespace ksx::test

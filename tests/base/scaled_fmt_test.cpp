// Golden tables of the scaled value formatters: frequencies and sizes,
// percentages and bar scales, times and energies at both ends of each unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"

namespace ksx::test {
namespace {

// Calls a formatter and returns its text. V is deduced from both the function and the value, so
// the two types must agree exactly. The check inside is an EXPECT because the ASSERT macros return
// without a value and do not compile in a function that returns a string.
template <typename V>
std::string run(int (*f)(char*, V), V v) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    const int n = f(buf, v);
    // A NUL fails here too, so these formatters must leave termination to their caller.
    EXPECT_EQ(buf[n], '#') << "wrote past its length";
    return std::string(buf, size_t(n));
}

// V has to be the exact parameter type of the formatter under test, since check() takes both and
// deduces one V from them.
template <typename V>
struct golden {
    V v;
    const char* text;
};

struct scaled_test : ::testing::Test {
    void SetUp() override { format_modes_reset(); }
    void TearDown() override { format_modes_reset(); }
    template <typename V, size_t N>
    void check(int (*f)(char*, V), const golden<V> (&cases)[N]) {
        for (const auto& c : cases) EXPECT_EQ(run(f, c.v), c.text) << c.v;
    }
};

TEST_F(scaled_test, FrequenciesAndSizes) {
    // Trailing zeros are dropped, but a scaled value keeps one decimal: 1000 is 1.0KHz, while
    // plain Hz ends in a bare mark. The exact form stops at MHz, so 21,474,836,480 is not turned
    // into GHz.
    const golden<uint64_t> exact[] = {
        {0, "0.Hz"},
        {999, "999.Hz"},
        {1000, "1.0KHz"},
        {1500, "1.5KHz"},
        {999999, "999.999KHz"},
        {1000000, "1.0MHz"},
        {1234567, "1.234567MHz"},
        {32768000, "32.768MHz"},
        {21474836480u, "21474.83648MHz"},
    };
    check(format_frequency, exact);
    // The unit is picked before rounding: 999,999 is below a million, stays in KHz and rounds up
    // to 1000.KHz, where 1,000,000 prints as 1.0MHz.
    const golden<uint64_t> rounded[] = {
        {999, "999.Hz"},
        {1000, "1.0KHz"},
        {12345, "12.34KHz"},   // below 100,000: cut, not rounded
        {123456, "123.4KHz"},
        {999999, "1000.KHz"},
        {1000000, "1.0MHz"},
        {9999999, "10.0MHz"},
        {999999999, "1000.MHz"},
        {1000000000, "1.0GHz"},
        {12345678901u, "12.34GHz"},
        {9999000000000u, "9999.GHz"},
        {9999999999999u, "*****GHz"},  // 10000. does not fit five characters
        {~uint64_t(0), "*****GHz"},
    };
    check(format_frequency_rounded, rounded);
    // Sizes scale by 1000, not 1024, so 1536 bytes are 1.536KB and 2^20 bytes 1.048576MB.
    const golden<uint64_t> sizes[] = {{512, "512.B"}, {1536, "1.536KB"}, {1048576, "1.048576MB"}};
    check(format_byte_size, sizes);
    const golden<uint64_t> sizes_rounded[] = {{512, "512.B"}, {1536, "1.536KB"}, {1048576, "1.048MB"},
                                              {1000000000, "1.0GB"}};
    check(format_byte_size_rounded, sizes_rounded);
}

TEST_F(scaled_test, Percentages) {
    // Values are thousandths of a percent: 12345 is 12.345%. Exactly -1 is a marker for less than
    // 0.001%, whereas -5 prints as zero. From 1,000,000 on the integer part needs four digits, and
    // the field becomes stars.
    const golden<int32_t> cases[] = {
        {-1, " <0.001%"}, {0, "  0.000%"},   {1, "  0.001%"},     {12345, " 12.345%"},
        {100000, "100.000%"}, {999999, "999.999%"}, {1000000, "********"}, {-5, "  0.000%"},
    };
    check(format_percent, cases);
    format_modes().plain_number_mode = true;
    // Plain mode puts a blank in place of the percent sign, so the text keeps its eight
    // characters, and the -1 marker prints as zero.
    const golden<int32_t> plain[] = {{100000, "100.000 "}, {-1, "  0.000 "}};
    check(format_percent, plain);
}

TEST_F(scaled_test, LogScalePositionIsHalfTheDecimalLogarithm) {
    EXPECT_EQ(log_scale_position(1000, 500), 0);       // 1 %
    EXPECT_EQ(log_scale_position(100000, 500), 500);   // 100 %
    EXPECT_EQ(log_scale_position(999, 500), 0);        // below 1 %
    EXPECT_EQ(log_scale_position(100, 500), 0);
    for (uint32_t x = 1000; x <= 100000; x += 997) {
        // The scale covers two decades, 1 % to 100 %, hence the division by 2: 10 % lies at 250 of
        // 500. The tolerance of 1.5 allows for integer arithmetic.
        const double ideal = 500 * std::log10(x / 1000.0) / 2;
        EXPECT_NEAR(log_scale_position(x, 500), ideal, 1.5) << x;
    }
    // The table behind it: round(1000 * log2(x / 128)) for x = 128 .. 255.
    for (uint32_t x = 128; x < 256; ++x) {
        // At length 6642 one doubling moves the position by about 1000 (6642 * log10(2) / 2 =
        // 999.7), so table entries appear unscaled. The ten shifts account for the 10000, and 2965
        // is 1000 * log2(1000 / 128) cut to an integer, the offset of the 1 % point.
        const int t = int(std::lround(1000 * std::log2(x / 128.0)));
        // x * 2^k hits the table entry for x after k halvings.
        EXPECT_EQ(log_scale_position(x << 10, 6642), 10000 + t - 2965) << x;
    }
}

TEST_F(scaled_test, BarScales) {
    // Ticks need 51 cells, for positions 0 to 50, plus the NUL. Labels take one character more
    // than the given width, at most 51 here.
    char ticks[52], labels[52];
    bar_scale_build(ticks, labels, 1, 20, false);
    EXPECT_STREQ(labels, "0%      50%       100");
    EXPECT_EQ(std::strlen(ticks), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(ticks[i], i % 5 == 0 ? 0x40 : 0x60) << i;
    // A null tick buffer asks for the labels alone.
    bar_scale_build(nullptr, labels, 1, 50, false);
    EXPECT_STREQ(labels, "0%  10%  20%  30%  40%  50%  60%  70%  80%  90% 100");
    bar_scale_build(nullptr, labels, 1, 20, true);
    EXPECT_STREQ(labels, "1%      10%       100");

    // Logarithmic ticks at 4 sub-positions per cell: each value's glyph
    // (0x40 major, 0x60 minor, plus the sub-position) sits in its cell.
    bar_scale_build(ticks, labels, 4, 50, true);
    EXPECT_STREQ(labels, "1%     2%        5%     10%     20%       50%   100");
    EXPECT_EQ(ticks[0], 0x40);   // 1 %
    EXPECT_EQ(ticks[50], 0x40);  // 100 %
    EXPECT_EQ(ticks[51], 0);
    for (int v : {3, 4, 6, 7, 8, 9, 30, 40, 60, 70, 80, 90}) {
        const int p = log_scale_position(uint32_t(v) * 1000, 200);
        EXPECT_EQ(ticks[p / 4], 0x60 + p % 4) << v << " %";
    }
    for (int v : {1, 2, 5, 10, 20, 50, 100}) {
        const int p = log_scale_position(uint32_t(v) * 1000, 200);
        EXPECT_EQ(ticks[p / 4], 0x40 + p % 4) << v << " %";
    }
    int marks = 0;
    for (int i = 0; i <= 50; ++i) marks += ticks[i] != ' ';
    EXPECT_EQ(marks, 19);  // 12 minor and 7 major values, none sharing a cell
}

TEST_F(scaled_test, TimesAtBothEndsOfEachUnit) {
    // One nanosecond is 12.8 units, so 6 units (0.47 ns) round to 0 and 7 units (0.55 ns) to 1.
    // From 1000 ks the field gives up two decimals to make room for the larger integer part.
    const golden<int64_t> cases[] = {
        {0, "   0.000  "},
        {6, "   0.000  "},              // rounds to 0 ns
        {-6, "   0.000  "},             // and shows no sign
        {7, "   0.001us"},
        {-7, "  -0.001us"},
        {12800, "   1.000us"},
        {-12800, "  -1.000us"},
        {12793599, " 999.500us"},
        {12793600, "   1.000ms"},       // 999.5 us rounds to 1 ms
        {12799991807, " 999.999ms"},
        {12799991808, "   1.000s "},
        {12799999999, "   1.000s "},
        {-12800000000, "  -1.000s "},
        {12799993597951, " 999.999s "},
        {12799993597952, "   1.000ks"},  // just below 1000 s, rounding to 1000.000 s
        {12799994679525375, " 999.999ks"},
        {12799994679525376, "  1000.0ks"},
        {-12799994679525376, " -1000.0ks"},
        {1279999996233515007, " 99999.9ks"},
        {1279999996233515008, "**********"},  // 100,000 ks and more
        {INT64_MIN, "**********"},
    };
    check(format_time10, cases);
    // The compact form is the same text without its padding, including the blank that follows the
    // unit s.
    const golden<int64_t> compact[] = {
        {12800, "1.000us"}, {12799999999, "1.000s"}, {0, "0.000"}, {-12800, "-1.000us"}, {12799994679525376, "1000.0ks"},
    };
    check(format_time_compact, compact);
}

TEST_F(scaled_test, TimesInExponentForm) {
    // A negative exponent takes one character more than a positive one, so 1.00e-6 has two
    // decimals where 1.000e3 has three.
    const golden<int64_t> cases[] = {
        {12800, "   1.00e-6"}, {12793600, "   1.00e-3"}, {12800000000, "   1.000  "},
        {12799993597952, "   1.000e3"}, {12799994679525376, "  1000.0e3"}, {0, "   0.000  "},
        {-12800, "  -1.00e-6"},
    };
    format_modes().timeform_mode = true;
    check(format_time10, cases);
    // Without this reset the second pass would still run under timeform_mode and prove nothing
    // about plain_number_mode alone.
    format_modes_reset();
    format_modes().plain_number_mode = true;
    check(format_time10, cases);
    const golden<int64_t> compact[] = {{12800, "1.00e-6"}, {12800000000, "1.000"}};
    check(format_time_compact, compact);
}

TEST_F(scaled_test, TimesInSeconds) {
    const golden<int64_t> cases[] = {
        {12800000000, "        1.000000000s"},
        {0, "        0.000000000s"},
        {-1, "        0.000000000s"},  // rounds to zero: no sign
        {-12800, "       -0.000001000s"},
        {12799999999, "        1.000000000s"},  // the nanoseconds carry into the tenths
        {1279999999, "        0.100000000s"},
        {127999993600000000, "  9999999.500000000s"},
        {-127999993600000000, " -9999999.500000000s"},
        {128000000000000000, "********************"},  // 10^7 s
    };
    check(format_time_seconds20, cases);
    const golden<int64_t> compact[] = {{12800000000, "1.000000000s"}, {-12800, "-0.000001000s"}};
    check(format_time_seconds_compact, compact);
    format_modes().timeform_mode = true;
    // The column form replaces the s with a blank to keep its width of 20; the compact form simply
    // drops it.
    const golden<int64_t> plain[] = {{12800000000, "        1.000000000 "}};
    check(format_time_seconds20, plain);
    const golden<int64_t> plain_compact[] = {{12800000000, "1.000000000"}};
    check(format_time_seconds_compact, plain_compact);
}

TEST_F(scaled_test, EnergiesAtBothEndsOfEachUnit) {
    // One unit is a picojoule. The unit changes where three decimals would round up to 1000:
    // 999,999,500 pJ is 999.9995 uJ and is shown as 1.000mJ.
    const golden<int64_t> cases[] = {
        {0, "   0.000  "},
        {1, "   0.001nJ"},
        {-1, "  -0.001nJ"},
        {999999, " 999.999nJ"},
        {1000000, "   1.000uJ"},
        {999999499, " 999.999uJ"},
        {999999500, "   1.000mJ"},
        {999999999, "   1.000mJ"},
        {999999500799, " 999.999mJ"},
        {999999500800, "   1.000J "},
        {999999502548991, " 999.999J "},
        {999999502548992, "**********"},  // 1000 J and more
        {INT64_MIN, "**********"},
    };
    check(format_energy10, cases);
    format_modes().timeform_mode = true;
    // Here the exponent costs a decimal, so 0.001 nJ shows as 0.00e-9.
    const golden<int64_t> exponent[] = {
        {1, "   0.00e-9"}, {1000000, "   1.00e-6"}, {999999999, "   1.00e-3"}, {999999500800, "   1.000  "},
    };
    check(format_energy10, exponent);
}

TEST_F(scaled_test, EnergiesInJoules) {
    // The last decimal is a nanojoule, and half of one rounds up: 1500 pJ gives 2 there.
    const golden<int64_t> cases[] = {
        {1000000000000, "        1.000000000J"},
        {1, "        0.000000000J"},
        {1500, "        0.000000002J"},
        {-1000000000000, "       -1.000000000J"},
        {999999999999500, "     1000.000000000J"},
        {INT64_MAX, "  9223372.036854776J"},
    };
    check(format_energy_joules20, cases);
}

}  // namespace
}  // namespace ksx::test

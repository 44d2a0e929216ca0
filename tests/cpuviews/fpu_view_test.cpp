// The FPU window's lines for the three kinds of floating point, and the
// byte list of FPU.Set F(n).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cpuviews/fpu_view.h"
#include "debug/register_file.h"

namespace ksx::test {
namespace {

// The value text of line n (after the 4-column label, cut at `width`).
double value_of(const std::vector<std::string>& lines, int n, int width) {
    return std::strtod(lines[size_t(n)].substr(4, size_t(width)).c_str(), nullptr);
}

TEST(fpu_view, ClassicLinesShowTheDoubleAndItsBits) {
    register_file rf;
    // F1 = 1.5 (0x3FF8000000000000), F2 = -2.25 (0xC002000000000000).
    rf.words[regw::fpr0 + 3] = 0x3FF80000;
    rf.words[regw::fpr0 + 5] = 0xC0020000;
    rf.words[regw::fpscr] = 0x82004000;
    const std::vector<std::string> lines = fpu_view_lines(rf, fpk_classic);
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[1].substr(0, 4), "F1  ");
    EXPECT_DOUBLE_EQ(value_of(lines, 1, 26), 1.5);
    EXPECT_DOUBLE_EQ(value_of(lines, 2, 26), -2.25);
    EXPECT_EQ(lines[1].substr(32), "3FF.8000000000000");
    EXPECT_EQ(lines[2].substr(32), "C00.2000000000000");
    EXPECT_EQ(lines[33], "FPSCR   82004000   FPECR          0");
}

TEST(fpu_view, GprKindsShowTheirHalves) {
    register_file rf;
    // Kind 2: F5 is the double of R5's upper (vector area) and lower half.
    rf.words[regw::vr0 + 5] = 0x40090000;
    rf.words[5] = 0x00000000;
    EXPECT_EQ(fpu_register_bits(rf, fpk_double, 5), 0x4009000000000000ull);
    const std::vector<std::string> doubles = fpu_view_lines(rf, fpk_double);
    ASSERT_EQ(doubles.size(), 32u);
    EXPECT_DOUBLE_EQ(value_of(doubles, 5, 26), 3.125);
    EXPECT_EQ(doubles[5].substr(32), "4009000000000000");
    // Kind 1: F3 is R3 as a single.
    rf.words[3] = 0x3FC00000;
    const std::vector<std::string> singles = fpu_view_lines(rf, fpk_single);
    EXPECT_DOUBLE_EQ(value_of(singles, 3, 17), 1.5);
    EXPECT_EQ(singles[3].substr(22), "3FC00000");
}

TEST(fpu_view, ByteListsFillFromTheTop) {
    const struct {
        uint64_t current;
        std::vector<uint8_t> bytes;
        uint64_t result;
    } cases[] = {
        // FPU.Set F1 0x40 0x09: the two top bytes, the rest kept.
        {0x3FF0123456789ABCull, {0x40, 0x09}, 0x4009123456789ABCull},
        {0, {0x40, 0x09}, 0x4009000000000000ull},
        {0xFFFFFFFFFFFFFFFFull, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708ull},
        {0x1122334455667788ull, {}, 0x1122334455667788ull},
    };
    for (const auto& c : cases) EXPECT_EQ(fpu_bytes_into(c.current, c.bytes), c.result);
}

}  // namespace
}  // namespace ksx::test

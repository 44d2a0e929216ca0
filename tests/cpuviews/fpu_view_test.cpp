// The FPU window's lines for the three kinds of floating point, and the
// byte list of FPU.Set F(n).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cpuviews/fpu_view.h"
#include "cpuviews/register_commands.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"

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

// FPU.Set on a double-precision GPR core is SPE.Set: the value's upper
// word goes to the vector area, the lower to the GPR, and the window then
// shows the value that was set.
TEST(fpu_view, SpeSetStoresBothHalves) {
    const struct {
        int selector;
        uint64_t value;
        int word;
        uint32_t expected;
        int word2;
        uint32_t expected2;
    } cases[] = {
        // SPE.Set R3 1.0 (the IEEE double 0x3FF0000000000000).
        {3, 0x3FF0000000000000ull, regw::vr0 + 3, 0x3FF00000, 3, 0},
        {31, 0x1122334455667788ull, regw::vr0 + 31, 0x11223344, 31, 0x55667788},
        // ACC in the register file's accumulator words, the order in which
        // requests 27/28 carry them (the upper half first).
        {spe_selector_acc, 0x1122334455667788ull, regw::spe_acc_high, 0x11223344, regw::spe_acc_low, 0x55667788},
        {spe_selector_spefscr, 0xAAAABBBBCCCCDDDDull, regw::spefscr, 0xCCCCDDDD, regw::spefscr, 0xCCCCDDDD},
    };
    for (const auto& c : cases) {
        register_file rf;
        for (uint32_t& w : rf.words) w = 0xEEEEEEEE;
        spe_value_store(rf, c.selector, c.value);
        EXPECT_EQ(rf.words[c.word], c.expected) << c.selector;
        EXPECT_EQ(rf.words[c.word2], c.expected2) << c.selector;
        // Nothing else changes.
        int changed = 0;
        for (uint32_t w : rf.words) changed += w != 0xEEEEEEEE;
        EXPECT_LE(changed, 2) << c.selector;
    }
    register_file rf;
    spe_value_store(rf, 5, 0x4009000000000000ull);
    EXPECT_EQ(fpu_register_bits(rf, fpk_double, 5), 0x4009000000000000ull);
    EXPECT_DOUBLE_EQ(value_of(fpu_view_lines(rf, fpk_double), 5, 26), 3.125);
}

// SPE.Set's names, and the F0-F31 that FPU.Set (and the FPU window's
// double click) gives for the GPRs on cores of kinds 1 and 2.
TEST(fpu_view, GprKindsTakeFloatingPointNames) {
    const struct {
        const char* name;
        bool fpr_names;
        int selector;
    } cases[] = {
        {"R0", false, 0},   {"R31", false, 31},   {"R32", false, -1},  {"ACC", false, spe_selector_acc},
        {"SPEFSCR", false, spe_selector_spefscr}, {"F5", false, -1},   {"F5", true, 5},
        {"F31", true, 31},  {"F32", true, -1},    {"F007", true, -1},  {"FPSCR", true, -1},
        {"F", true, -1},    {"R", false, -1},     {"RX", false, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(spe_name_selector(c.name, c.fpr_names), c.selector) << c.name;
    EXPECT_EQ(fpr_name_number("F0"), 0);
    EXPECT_EQ(fpr_name_number("F12"), 12);
    EXPECT_EQ(fpr_name_number("F1A"), -1);
    EXPECT_EQ(fpr_name_number("R1"), -1);
}

}  // namespace
}  // namespace ksx::test

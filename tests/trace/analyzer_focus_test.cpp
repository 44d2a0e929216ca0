// The focus checks: the checked range, shorted and stuck pins, the flow and
// data-pattern verdicts, and the AutoFocus threshold sweep over a capture
// that is good within a window of thresholds.
#include <gtest/gtest.h>

#include <cmath>

#include "trace/analyzer/analyzer_focus.h"

namespace ksx::test {
namespace {

TEST(analyzer_focus, RangeNeedsMoreThanElevenThousandRecords) {
    int32_t from = 0, to = 0;
    EXPECT_STREQ(focus_check_range(0, -1, &from, &to), "#emu_errafempty");
    EXPECT_STREQ(focus_check_range(0, 10999, &from, &to), "#emu_errafnotenough");
    EXPECT_EQ(focus_check_range(0, 11000, &from, &to), nullptr);
    EXPECT_EQ(from, 1000);
    EXPECT_EQ(to, 11000);
    EXPECT_EQ(focus_check_range(-20000, -1, &from, &to), nullptr);
    EXPECT_EQ(from, -19000);
    EXPECT_EQ(to, -9000);
}

// Vectors of four pins where pin `a` mirrors pin `b` and the others count.
std::vector<uint64_t> counting(int pins, const std::vector<std::pair<int, int>>& tied) {
    std::vector<uint64_t> v;
    for (int x = 0; x < (1 << pins); ++x) {
        std::vector<bool> active(size_t(pins), false);
        for (int i = 0; i < pins; ++i) active[size_t(i)] = (x >> i) & 1;
        for (auto [a, b] : tied) active[size_t(a)] = active[size_t(b)];
        v.push_back(focus_pin_vector(active));
    }
    return v;
}

TEST(analyzer_focus, PinsThatNeverDifferAreReportedInPairs) {
    const std::vector<std::string> names = {"MDO0", "MDO1", "MDO2", "MDO3"};
    EXPECT_EQ(focus_pin_vector({true, false, true}), 0x2u | 0x4u | 0x10u);
    focus_pin_result r = focus_check_pins(counting(4, {}), names, false);
    EXPECT_TRUE(r.passed);
    EXPECT_TRUE(r.lines.empty());
    r = focus_check_pins(counting(4, {{3, 1}}), names, false);
    EXPECT_FALSE(r.passed);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "!!PIN MDO3 connected to MDO1");
    // A pin that is never active sticks to the constant low position.
    std::vector<uint64_t> stuck;
    for (uint64_t v : counting(4, {})) stuck.push_back(v & ~uint64_t(0x4));
    r = focus_check_pins(stuck, names, false);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "!!PIN MDO0 connected to GND");
}

TEST(analyzer_focus, ElevenShortedPairsGiveTenLinesAndMore) {
    std::vector<std::string> names;
    for (int i = 0; i < 22; ++i) names.push_back("P" + std::to_string(i));
    // Pins 11..21 mirror pins 0..10; pins 0..10 take independent bits.
    std::vector<uint64_t> v;
    for (int x = 0; x < 2048; ++x) {
        std::vector<bool> active(22, false);
        for (int i = 0; i < 11; ++i) active[size_t(i)] = active[size_t(i + 11)] = (x >> i) & 1;
        v.push_back(focus_pin_vector(active));
    }
    const focus_pin_result r = focus_check_pins(v, names, false);
    EXPECT_FALSE(r.passed);
    ASSERT_EQ(r.lines.size(), 11u);
    EXPECT_EQ(r.lines[0], "!!PIN P11 connected to P0");
    EXPECT_EQ(r.lines[9], "!!PIN P20 connected to P9");
    EXPECT_EQ(r.lines[10], "!!more connection errors...");
}

TEST(analyzer_focus, IdleVectorsAreSkippedWhenAsked) {
    const std::vector<std::string> names = {"A", "B"};
    // Only idle samples and one sample with both pins active: A and B
    // never differ. Skipping the idle ones also makes them always active.
    const std::vector<uint64_t> v = {2, 2, focus_pin_vector({true, true})};
    EXPECT_EQ(focus_check_pins(v, names, false).lines, (std::vector<std::string>{"!!PIN B connected to A"}));
    EXPECT_EQ(focus_check_pins(v, names, true).lines,
              (std::vector<std::string>{"!!PIN A connected to VCC", "!!PIN B connected to A", "!!PIN B connected to VCC"}));
}

TEST(analyzer_focus, FlowVerdicts) {
    struct row {
        bool read_error;
        uint64_t instructions, errors;
        const char* key;
    };
    const row rows[] = {
        {true, 1000, 0, "#emu_errafnoprog"},  {false, 100, 0, nullptr},
        {false, 99, 0, "#emu_errafflowshort"}, {false, 50, 1, "#emu_errafflowmany"},
        {false, 100, 1, "#emu_errafflowmany"}, {false, 101, 1, "#emu_errafflowsome"},
    };
    for (const row& r : rows) {
        const char* key = focus_check_flow(r.read_error, r.instructions, r.errors);
        EXPECT_EQ(std::string(key ? key : ""), std::string(r.key ? r.key : "")) << r.instructions << " " << r.errors;
    }
}

TEST(analyzer_focus, DataWordsFollowThePatternCyclically) {
    const std::vector<uint32_t> p = {0x11111111, 0x22222222, 0x44444444, 0x88888888};
    // Synchronised in the middle, wrapping round: good.
    focus_data_result r = focus_check_data(p, {0x44444444, 0x88888888, 0x11111111, 0x22222222, 0x44444444});
    EXPECT_EQ(r.key, nullptr);
    EXPECT_EQ(r.mismatches, 0u);
    EXPECT_EQ(r.matches, 5u);
    // One word with a bit error among good ones: "some", and its index.
    r = focus_check_data(p, {0x11111111, 0x22222222, 0x44444445, 0x88888888, 0x11111111});
    EXPECT_STREQ(r.key, "#emu_errafwrongtestpatsome");
    EXPECT_EQ(r.mismatching, (std::vector<size_t>{2}));
    // A word with every bit wrong.
    r = focus_check_data(p, {0x11111111, 0xDDDDDDDD, 0x44444444, 0x88888888});
    EXPECT_STREQ(r.key, "#emu_errafwrongtestpatall");
    // Mostly garbage: fewer matches than half the mismatches; words outside
    // the pattern count once the pattern was met, not before.
    r = focus_check_data(p, {0x7, 0x8, 0x11111111, 0x1, 0x2, 0x3, 0x4, 0x5});
    EXPECT_STREQ(r.key, "#emu_errafwrongtestpat");
    EXPECT_EQ(r.matches, 1u);
    EXPECT_EQ(r.mismatches, 5u);
    EXPECT_STREQ(focus_check_data(p, {}).key, "#emu_errafnodatapat");
    EXPECT_EQ(focus_check_data({}, {1, 2, 3}).key, nullptr);
}

TEST(analyzer_focus, SweepCentresTheThresholdInTheGoodWindow) {
    struct row {
        double start, good_from, good_to, expected;
    };
    const row rows[] = {
        {1.5, 0.9, 2.1, 1.5},
        {1.0, 0.9, 2.1, 1.5},   // starting near the lower border
        {0.4, 1.2, 1.6, 1.4},   // starting below the window
    };
    for (const row& r : rows) {
        const focus_sweep_result s = focus_sweep(r.start, [&](double v) {
            return v >= r.good_from - 1e-9 && v <= r.good_to + 1e-9;
        });
        EXPECT_TRUE(s.lower_found) << r.start;
        EXPECT_TRUE(s.upper_found) << r.start;
        EXPECT_NEAR(s.threshold, r.expected, 0.02 + 1e-9) << r.start << " " << s.lower << ".." << s.upper;
    }
    // Starting above the window: the upward search restarts above it and
    // finds no upper border; the threshold stays.
    const focus_sweep_result above = focus_sweep(2.5, [](double v) { return v >= 0.9 - 1e-9 && v <= 2.1 + 1e-9; });
    EXPECT_TRUE(above.lower_found);
    EXPECT_FALSE(above.upper_found);
    EXPECT_DOUBLE_EQ(above.threshold, 2.5);
    // Never good: no border, the threshold stays.
    const focus_sweep_result none = focus_sweep(1.7, [](double) { return false; });
    EXPECT_FALSE(none.lower_found);
    EXPECT_FALSE(none.upper_found);
    EXPECT_DOUBLE_EQ(none.threshold, 1.7);
}

TEST(analyzer_focus, OkNoticeNamesTheFrequency) {
    EXPECT_EQ(focus_ok_text(0), "Analyzer data capture o.k.");
    EXPECT_EQ(focus_ok_text(66.6e6), "Analyzer data capture o.k. (f=67MHz)");
}

}  // namespace
}  // namespace ksx::test

// The focus checks: the checked range, shorted and stuck pins, the flow and
// data-pattern verdicts, and the AutoFocus threshold sweep over a capture
// that is good within a window of thresholds.
#include <gtest/gtest.h>

#include <cmath>

#include "trace/analyzer/analyzer_focus.h"
#include "trace/analyzer/anahw_cable.h"
#include "trace/nexus_pins.h"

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

namespace ksx {

TEST(analyzer_focus, PinListsOfTheCableTypes) {
    int samples = 0;
    const std::vector<std::string> wide = nexus_pin_names(1, false, &samples);
    EXPECT_EQ(samples, 4);
    ASSERT_EQ(wide.size(), 56u);
    EXPECT_EQ(wide[11], "MDO11");
    EXPECT_EQ(wide[13], "MSEO1");
    EXPECT_EQ(wide[14], "MDO0(1)");
    const std::vector<std::string> narrow = nexus_pin_names(1, true, &samples);
    ASSERT_EQ(narrow.size(), 24u);
    EXPECT_EQ(narrow[4], "MSEO0");
    // The eight-pin port: nine samples of ten pins, so every sample group
    // holds the same ten pins.
    const std::vector<std::string> eight = nexus_pin_names(2, false, &samples);
    EXPECT_EQ(samples, 9);
    ASSERT_EQ(eight.size(), 90u);
    EXPECT_EQ(eight[89], "MSEO1(8)");
    EXPECT_TRUE(nexus_pin_names(2, true, &samples).empty());
    EXPECT_EQ(samples, 0);
    EXPECT_TRUE(nexus_pin_names(0, false, &samples).empty());
}

TEST(analyzer_focus, CableTextsAndTheirFaults) {
    anahw_trace_cable c;
    ASSERT_TRUE(anahw_cable_from_text(c, "2,tie=MDO3:MDO5,faults=7"));
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(anahw_cable_port(c), npk_eight);
    ASSERT_EQ(c.ties.size(), 1u);
    EXPECT_EQ(c.ties[0].from, 3);
    EXPECT_EQ(c.ties[0].to, 5);
    EXPECT_EQ(c.data_fault_every, 7u);
    EXPECT_EQ(c.fetch_fault_every, 0u);
    ASSERT_TRUE(anahw_cable_from_text(c, "1,fetchfaults=40"));
    EXPECT_EQ(c.fetch_fault_every, 40u);
    EXPECT_EQ(c.data_fault_every, 0u);
    for (const char* bad : {"", "3", "1,tie=MDO3", "1,tie=MDO3:MDO3", "2,tie=MDO9:MDO1", "1,faults=0", "1,x=2",
                            "1,fetchfaults=", "1,fetchfaults=0", "1,fetchfault=3"}) {
        anahw_trace_cable d;
        d.type = 9;
        EXPECT_FALSE(anahw_cable_from_text(d, bad)) << bad;
        EXPECT_EQ(d.type, 9) << bad;
    }
}

// The raw bus signals of a record: an address in bytes 0-3.
void put_u32(trace_record& r, uint32_t v) {
    for (int i = 0; i < 4; ++i) r.samples[i] = uint8_t(v >> (8 * i));
}

TEST(analyzer_focus, TiedPinsOfTheCableFailThePinTest) {
    anahw_trace_cable c;
    ASSERT_TRUE(anahw_cable_from_text(c, "1,tie=MSEO0:MDO2"));
    const int per = nexus_pins_per_sample(npk_wide);
    std::vector<std::string> names;
    for (int i = 0; i < per; ++i) names.push_back(nexus_pin_name(npk_wide, 0, i));
    std::vector<uint64_t> vectors;
    for (int32_t n = 0; n < 500; ++n) {
        trace_record r;
        put_u32(r, uint32_t(n) * 4);
        anahw_cable_sample(c, n, r);
        for (int g = 0; g < nexus_port_layouts[npk_wide].samples; ++g) {
            std::vector<bool> active;
            for (int i = 0; i < per; ++i) {
                const int64_t k = nexus_pin_key(npk_wide, g, i) % 512;
                active.push_back((r.samples[k / 8] >> (k % 8)) & 1);
            }
            vectors.push_back(focus_pin_vector(active));
        }
    }
    const focus_pin_result p = focus_check_pins(vectors, names, false);
    EXPECT_FALSE(p.passed);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0], "!!PIN MSEO0 connected to MDO2");
    // The same records through a good cable pass.
    anahw_trace_cable good;
    good.type = 1;
    vectors.clear();
    for (int32_t n = 0; n < 500; ++n) {
        trace_record r;
        put_u32(r, uint32_t(n) * 4);
        anahw_cable_sample(good, n, r);
        std::vector<bool> active;
        for (int i = 0; i < per; ++i) {
            const int64_t k = nexus_pin_key(npk_wide, 0, i) % 512;
            active.push_back((r.samples[k / 8] >> (k % 8)) & 1);
        }
        vectors.push_back(focus_pin_vector(active));
    }
    EXPECT_TRUE(focus_check_pins(vectors, names, false).passed);
}

// A flow source of 200 records: every second one executed two
// instructions, record 50 carries a flow error; record `broken`
// cannot be read.
struct flow_recording {
    int32_t first = 0, last = 199, broken = -1;
    trace_source source;
    flow_recording() {
        source.first = &first;
        source.last = &last;
        source.owner = this;
        source.flags = tsf_flow;
        source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
            const auto& rec = *static_cast<flow_recording*>(s.owner);
            if (n == rec.broken || !(flags & focus_flow_decode)) return int(trr_no_access);
            if (n % 2) {
                out.cycle |= focus_flow_executed;
                out.instruction_bytes = 8;
            }
            if (n == 50) out.cycle |= focus_flow_error;
            return 0;
        };
    }
};

TEST(analyzer_focus, FlowRecordsCountInstructionsAndErrors) {
    flow_recording rec;
    focus_flow_count c = focus_flow_records(rec.source, 0, 199);
    EXPECT_FALSE(c.read_error);
    EXPECT_EQ(c.instructions, 200u);
    EXPECT_EQ(c.errors, 1u);
    EXPECT_STREQ(focus_check_flow(c.read_error, c.instructions, c.errors), "#emu_errafflowsome");
    // 100 instructions with one error: as many errors as the percent.
    c = focus_flow_records(rec.source, 0, 99);
    EXPECT_STREQ(focus_check_flow(c.read_error, c.instructions, c.errors), "#emu_errafflowmany");
    c = focus_flow_records(rec.source, 100, 199);
    EXPECT_EQ(focus_check_flow(c.read_error, c.instructions, c.errors), nullptr);
    rec.broken = 120;
    c = focus_flow_records(rec.source, 100, 199);
    EXPECT_TRUE(c.read_error);
    EXPECT_STREQ(focus_check_flow(c.read_error, c.instructions, c.errors), "#emu_errafnoprog");
}

}  // namespace ksx

// The PERF table without a target: effective ranges, the lookup that
// attributes samples, the gate accumulation and ratios, the counter
// unit's run-length coding, segment candidates, value entries, SCAN, the
// program reader and the STOre lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "perf/perf_commands.h"
#include "perf/perf_measure.h"
#include "perf/perf_program.h"
#include "perf/perf_table.h"

namespace ksx::test {
namespace {

// Feeds hand-made samples, gate lengths and program texts to the PERF code and checks the
// resulting table, with no target running. perf_setup builds the entries for a mode, samples raise
// gate_counts, and the end of a gate turns those counts into gate times that are accumulated
// before ratios are computed. perf_test holds the state for the table cases, while the parser
// cases use a stub resolver and need no state. The constant below is the class given to program
// addresses, and lookups of ranges must pass the same one.
constexpr uint32_t prog = 0x11100000u;

struct perf_test : core_test {
    perf_state p;
    void SetUp() override {
        core_test::SetUp();
        perf_state_reset(p);
    }
    // Mode PROGRAM (entry 0 "(other)") with the ranges given as entries.
    void program(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
        // Setup starts the table afresh, so a test may call this again and count entries from 1
        // once more.
        perf_setup(p, pm_program, p.settings.method);
        for (auto [s, e] : ranges) {
            perf_table& t = p.table;
            // Room is made before the entry at index count is written. A failed assertion leaves
            // only this helper, not the calling test.
            ASSERT_TRUE(perf_table_grow(p, t.count + 1));
            // The name uses the count before it is raised, so the first range is "r1" and the
            // second "r2".
            perf_entry_define(p, t.count, s, prog, e, prog, "r" + std::to_string(t.count), "");
            t.order[t.count] = t.count;
            ++t.count;
        }
        // Runs once after the last range, so that the lookups see the complete set.
        perf_commit(p);
    }
};

TEST_F(perf_test, PrefetchNarrowsTheEffectiveRangeUnderBusSnooping) {
    p.settings.method = pme_bussnoop;
    p.settings.prefetch = 1;
    program({});
    p.settings.fetch_alignment = 4;
    p.settings.prefetch_distance = 8;
    perf_entry_define(p, 0, 0x100, prog, 0x10B, prog, "f", "");
    // The first 8 bytes may be fetched ahead without being executed, so 0x100 moves to 0x108 while
    // the end stays.
    EXPECT_EQ(p.table.entries[0].eff_start, 0x108u);
    EXPECT_EQ(p.table.entries[0].eff_end, 0x10Bu);
    perf_entry_define(p, 0, 0x100, prog, 0x102, prog, "g", "");
    // Here the shifted start, 0x108, lies past the end 0x102, which leaves nothing to measure; the
    // start class is cleared too.
    EXPECT_FALSE(p.table.entries[0].has_effective());
    EXPECT_EQ(p.table.entries[0].start_class, 0u);
    // Without bus snooping the defined range is taken as it is.
    p.settings.method = pme_stopandgo;
    perf_entry_define(p, 0, 0x100, prog, 0x102, prog, "g", "");
    EXPECT_EQ(p.table.entries[0].eff_start, 0x100u);
    EXPECT_EQ(p.table.entries[0].eff_end, 0x102u);
    // An end of 0xFFFFFFFF wraps: the range is empty.
    perf_entry_define(p, 0, 0xFFFFF000u, prog, 0xFFFFFFFFu, prog, "last", "");
    EXPECT_FALSE(p.table.entries[0].has_effective());
}

TEST_F(perf_test, LookupFindsTheEntryWhoseEffectiveRangeHoldsTheKey) {
    program({});
    EXPECT_EQ(perf_entry_lookup(p, 0x100, prog, false), -1) << "only (other)";
    program({{0x300, 0x3FF}});
    EXPECT_EQ(p.table.lookup_count, 2u);
    EXPECT_EQ(perf_entry_lookup(p, 0x300, prog, false), 1);
    EXPECT_EQ(perf_entry_lookup(p, 0x400, prog, false), -1);
    // Defined out of address order on purpose: the lookup must return the entry's index in
    // definition order, not its place by address.
    program({{0x300, 0x3FF}, {0x100, 0x1FF}, {0x2000, 0x2003}});
    const struct {
        uint32_t key;
        int32_t entry;
    } cases[] = {{0xFF, -1}, {0x100, 2}, {0x1FF, 2}, {0x200, -1}, {0x3FF, 1}, {0x2002, 3}, {0x2004, -1}};
    // Both ends of a range belong to it: 0x1FF still gives entry 2, while 0x200 falls in the gap
    // and gives -1.
    for (const auto& c : cases) EXPECT_EQ(perf_entry_lookup(p, c.key, prog, false), c.entry) << std::hex << c.key;
    // A sample outside every range counts for "(other)".
    perf_attribute_sample(p, 0x5000, prog);
    perf_attribute_sample(p, 0x150, prog);
    EXPECT_EQ(p.table.gate_counts[0], 1u);
    EXPECT_EQ(p.table.gate_counts[2], 1u);
}

TEST_F(perf_test, CounterBlocksDecodeRunsAndRepeats) {
    // The cases fit one reading of the header word: its low part plus one is the number of literal
    // words that follow. Here 1 means two words, 7 and 9.
    const uint32_t a[] = {1, 7, 9};
    EXPECT_EQ(perf_counter_block_unpack(a, 3), (std::vector<uint32_t>{7, 9}));
    // With the top bit set, the last literal is repeated by the upper field plus one: one literal
    // 5, then 2 + 1 more, makes four.
    const uint32_t b[] = {0x80020000u, 5};
    EXPECT_EQ(perf_counter_block_unpack(b, 2), (std::vector<uint32_t>{5, 5, 5, 5}));
    // Two blocks in a row: header 0 gives the 3, then the second gives 4 and 6 and, its upper
    // field being 0, one more 6.
    const uint32_t c[] = {0, 3, 0x80000001u, 4, 6};
    EXPECT_EQ(perf_counter_block_unpack(c, 5), (std::vector<uint32_t>{3, 4, 6, 6}));
    // A run longer than the reply ends with it.
    const uint32_t d[] = {5, 1};
    EXPECT_EQ(perf_counter_block_unpack(d, 2), (std::vector<uint32_t>{1}));
}

TEST_F(perf_test, GatesTurnCountsIntoTimesAndANewEntrysFirstGateIsDiscarded) {
    program({{0x100, 0x1FF}, {0x200, 0x2FF}});
    perf_table& t = p.table;
    // First gate: every entry is new, nothing counts.
    t.gate_counts[1] = 3;
    t.gate_counts[2] = 1;
    perf_gate_end_counts(p, 1'000'000);
    perf_gate_accumulate(p);
    perf_ratios_compute(p);
    EXPECT_EQ(t.entries[1].time, 0u);
    EXPECT_EQ(t.entries[1].state, uint32_t(pes_measuring));
    EXPECT_EQ(t.total_hits, 0u);
    // Second gate: 1 s over 4 samples, 3 to the first range.
    t.gate_counts[1] = 3;
    t.gate_counts[2] = 1;
    // The gate's length in microseconds is shared out by counts: 1,000,000 * 3 / 4 = 750,000 for
    // the first range.
    perf_gate_end_counts(p, 1'000'000);
    EXPECT_EQ(t.entries[1].gate_time, 750'000u);
    perf_gate_accumulate(p);
    perf_averages_compute(p);
    perf_ratios_compute(p);
    // Ratios are in thousandths of a percent, so 75,000 is 75%.
    EXPECT_EQ(t.entries[1].ratio, 75'000u);
    EXPECT_EQ(t.entries[2].ratio, 25'000u);
    EXPECT_EQ(t.entries[1].dratio, 75'000u);
    EXPECT_EQ(t.entries[1].hits, 3u);
    // Accumulated times use a finer unit, 12,800 to the microsecond. One gate's worth shows that
    // the discarded gate added no watch time.
    EXPECT_EQ(t.entries[1].watchtime, uint64_t(1'000'000) * 12'800);
    EXPECT_NEAR(double(t.entries[1].time), 750'000.0 * 12'800, 1.0);
    // A gate without samples spreads nothing.
    perf_gate_end_counts(p, 1'000'000);
    EXPECT_EQ(t.entries[1].gate_time, 0u);
    perf_gate_accumulate(p);
    perf_ratios_compute(p);
    // dratio covers the latest gate alone and drops to 0, while ratio covers the whole measurement
    // and stays.
    EXPECT_EQ(t.entries[1].dratio, 0u);
    EXPECT_EQ(t.entries[1].ratio, 75'000u) << "the watch time did not grow";
}

TEST_F(perf_test, WithoutHitsEveryTimeAndRatioIsZero) {
    program({{0x100, 0x1FF}});
    // The first gate is dropped because the entry is new; the later two reach the share
    // calculation with a total of 0 hits, which must not be used as a divisor.
    for (int gate = 0; gate < 3; ++gate) {
        perf_gate_end_counts(p, 1'000'000);
        perf_gate_accumulate(p);
        perf_ratios_compute(p);
    }
    EXPECT_EQ(p.table.total_hits, 0u);
    EXPECT_EQ(p.table.entries[1].time, 0u);
    EXPECT_EQ(p.table.entries[1].ratio, 0u);
}

TEST_F(perf_test, SegmentsStartAtTheRangeAndLargeWatchTimesDoNotOverflow) {
    p.settings.range_start = 0x1000;
    p.settings.range_end = 0x1FFF;
    perf_setup(p, pm_s100, pme_stopandgo);
    const perf_table& t = p.table;
    // Candidates are numbered from address 0 in steps of 0x100: 0x1000 / 0x100 = 16 is the first,
    // and the 0x1000 bytes of the range hold 16.
    EXPECT_EQ(t.first_candidate, 16u);
    EXPECT_EQ(t.candidates, 16u);
    ASSERT_EQ(t.count, 17u) << "(other) and 16 segments";
    EXPECT_EQ(t.entries[0].name, "(other)");
    EXPECT_EQ(t.entries[1].start, 0x1000u);
    EXPECT_EQ(t.entries[16].end, 0x1FFFu);
    EXPECT_EQ(perf_row_entry(p, 1), 1);
    // 0x1234 lies 0x234 past the range start, in the third segment, and row 0 belongs to
    // "(other)".
    EXPECT_EQ(perf_row_of_address(p, 0x1234, prog), 3);

    // hits × watchtime beyond 64 bits still gives the proportional share.
    for (uint32_t i = 0; i < p.table.count; ++i) p.table.entries[i].state = pes_measuring;
    perf_entry& e = p.table.entries[1];
    e.watchtime = uint64_t(1) << 50;
    // The hit share is 3 * 2^19 / 2^21 = 0.75, but the product of hits and watch time is 3 * 2^69,
    // too large for 64 bits.
    e.hits = uint64_t(3) << 19;
    p.table.total_hits = uint64_t(1) << 21;
    perf_gate_accumulate(p);
    EXPECT_NEAR(double(e.time) / double(uint64_t(1) << 50), 0.75, 1e-6);
}

TEST_F(perf_test, ValuesGetEntriesUntilTheTableIsFull) {
    perf_setup(p, pm_distribution, pme_stopandgo);
    EXPECT_EQ(p.settings.method, pme_stopandgo);
    // The key is a data value here, not an address: the first 7 creates entry 1 and the second
    // only raises its count.
    perf_attribute_sample(p, 7, 0);
    perf_attribute_sample(p, 7, 0);
    perf_attribute_sample(p, 0x12345, 0);
    ASSERT_EQ(p.table.count, 3u);
    EXPECT_EQ(p.table.entries[1].name, "0x7");
    EXPECT_EQ(p.table.entries[2].name, "0x12345");
    EXPECT_EQ(p.table.gate_counts[1], 2u);
    EXPECT_EQ(p.table.gate_counts[2], 1u);
    // Method H never grows: a value beyond the capacity counts as (other).
    p.settings.method = pme_hardware;
    // Fresh values add entries until the table is full; starting at 100 keeps clear of the 7
    // already there.
    for (uint32_t v = 100; p.table.count < p.table.capacity; ++v) perf_attribute_sample(p, v, 0);
    // Taken as a baseline so that the check sees just the one sample that no longer fits.
    const uint32_t other = p.table.gate_counts[0];
    perf_attribute_sample(p, 0xABCDEF, 0);
    EXPECT_EQ(p.table.gate_counts[0], other + 1);
    EXPECT_EQ(perf_entry_lookup(p, 0xABCDEF, 0, false), -1);
}

TEST_F(perf_test, ScanKeepsTheUpperHalfAndRotatesTheRestThroughTheCandidates) {
    p.settings.sort = ps_ratio;
    p.settings.range_start = 0;
    p.settings.range_end = 0xFFFF;
    // 0x10000 bytes in segments of 0x10 make 4,096 candidates, more than the table holds, which
    // switches scanning on.
    perf_setup(p, pm_s10, pme_stopandgo);
    perf_table& t = p.table;
    ASSERT_EQ(t.count, t.capacity);
    EXPECT_EQ(p.settings.scan, 1) << "more candidates than entries";
    // Everything measured for a gate; entry 5 leads.
    for (uint32_t i = 0; i < t.count; ++i) {
        t.entries[i].state = pes_measuring;
        t.entries[i].watchtime = 1;
        t.entries[i].ratio = i == 5 ? 90'000 : 10;
    }
    t.entries[t.count - 1].watchtime = 0;  // not measured for a whole gate yet
    // The scan step works from the sorted order to tell the upper half from the lower, so sorting
    // must come first.
    perf_sort_entries(p);
    EXPECT_EQ(t.order[0], 5u);
    // Copied before the step, because it rewrites entries in place and a segment is recognised by
    // its start address.
    const uint32_t kept_start = t.entries[5].start;
    const uint32_t young = t.entries[t.count - 1].start;
    const uint32_t before = t.scan_position;
    perf_scan_step(p);
    EXPECT_GT(t.scan_position, before);
    EXPECT_EQ(t.entries[5].start, kept_start);
    EXPECT_EQ(t.entries[0].name, "(other)");
    EXPECT_EQ(t.entries[t.count - 1].start, young) << "measured for less than a gate";
    uint32_t replaced = 0;
    // A replaced entry is marked new again, so its first gate will be discarded like that of a
    // freshly defined one.
    for (uint32_t i = 1; i < t.count; ++i) replaced += t.entries[i].state == pes_new;
    EXPECT_EQ(replaced, t.capacity / 2 - 1) << "the lower half but the young one";
    // The lookup must follow the replaced ranges, or samples would be credited to segments that
    // have left the table.
    EXPECT_EQ(perf_entry_lookup(p, t.entries[1].eff_start, t.entries[1].start_class, false), 1);
}

// --- the program reader ---------------------------------------------------------

perf_resolve_result hex_ranges(void*, const std::string& a, perf_program_range& out, std::string& key) {
    // Tested before the hexadecimal scan, which would take the leading b for a number and report
    // no range.
    if (a == "busy") {
        out.start = 0x10000;
        out.end = 0x10057;
        out.start_class = out.end_class = prog;
        return prr_range;
    }
    if (a == "noaddr") {
        key = "##PERF_ADR_FAT";
        return prr_error;
    }
    unsigned s = 0, e = 0;
    // Both numbers are needed: "400" converts only one, so it falls through to prr_none, which the
    // parser skips without an error.
    if (std::sscanf(a.c_str(), "%x--%x", &s, &e) == 2) {
        out.start = s;
        out.end = e;
        out.start_class = out.end_class = prog;
        return prr_range;
    }
    return prr_none;  // a single address, another kind
}

struct parsed {
    bool ok;
    std::vector<perf_program_range> ranges;
    perf_program_error error;
};
// Returns the outcome, ranges and error together, so a test can check a failure's details as well
// as the flag.
parsed parse(const std::string& text) {
    parsed r;
    r.ok = perf_program_parse(text, perf_resolver{hex_ranges, nullptr, nullptr}, false, r.ranges, r.error);
    return r;
}

TEST(perf_program, LinesGiveRangesWithTheirLabels) {
    const parsed r = parse("; header\n\n  100--1FF   ; the first\n// note\nbusy // a function\n200--2FF\t \n400\n");
    ASSERT_TRUE(r.ok) << r.error.key;
    ASSERT_EQ(r.ranges.size(), 3u) << "the single address is skipped";
    EXPECT_EQ(r.ranges[0].label, "100--1FF");
    // Line numbers count comments and blank lines too: the header and an empty line come before
    // this range.
    EXPECT_EQ(r.ranges[0].line, 3);
    EXPECT_EQ(r.ranges[1].label, "busy");
    EXPECT_EQ(r.ranges[1].start, 0x10000u);
    EXPECT_EQ(r.ranges[2].label, "200--2FF");
    EXPECT_EQ(r.ranges[2].line, 6);
    // The comment is cut off first, and the 300 characters left are then shortened to the name
    // limit.
    EXPECT_EQ(perf_program_label(std::string(300, 'x') + " ;c", 0).size(), perf_name_max);
}

TEST(perf_program, OverlapsNameTheEarlierLine) {
    const struct {
        const char* text;
        const char* key;
        const char* line;
    } cases[] = {
        {"100--1FF\n1FF--2FF\n", "##PERF_OVL_AR", "  1"},
        {"100--1FF\n200--2FF\n", "", ""},
        {"100--1FF\n300--3FF\n\n; x\n180--190 ; inside the first\n", "##PERF_OVL_AR", "  1"},
        {"100--1FF\nnoaddr\n", "##PERF_ADR_FAT", ""},
    };
    for (const auto& c : cases) {
        const parsed r = parse(c.text);
        EXPECT_EQ(r.error.key, c.key) << c.text;
        EXPECT_EQ(r.ok, *c.key == 0) << c.text;
        EXPECT_EQ(r.error.params[1], c.line) << c.text;
    }
    EXPECT_EQ(parse("100--1FF\n300--3FF\n180--190 ; inside\n").error.params[0], "180--190");
}

TEST(perf_program, AfterTheLastRangeEvenACommentOverflows) {
    std::string text;
    for (int i = 0; i < 1024; ++i) {
        char l[32];
        // Ranges touch without overlapping, 0--f, 10--1f and so on, so the limit is the only thing
        // that can fail.
        std::snprintf(l, sizeof l, "%x--%x\n", i * 16, i * 16 + 15);
        text += l;
    }
    EXPECT_TRUE(parse(text + "\n  \n").ok) << "blank lines are no lines";
    const parsed r = parse(text + "; just a comment\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.key, "##PERF_OVFL");
    EXPECT_EQ(r.error.line, 1025);
}

TEST_F(perf_test, ToProgramWritesOneLinePerMeasuredEntry) {
    program({{0x100, 0x1FF}, {0x200, 0x2FF}});
    p.table.entries[1].path = "\\\\prog\\mod\\f1";
    // An entry with a path is written by that path, one without falls back to its name, and
    // "(other)" gets no line.
    EXPECT_EQ(perf_program_to_text(p), "\\\\prog\\mod\\f1\nr2\n");
}

TEST_F(perf_test, StoreLinesEndWithTheMode) {
    perf_settings_defaults(p);
    // Written as seconds with nine decimals: 1,500 ms becomes 1.500000000s.
    p.settings.gate_ms = 1500;
    p.settings.snoop_size = 2;
    p.settings.range_end = 0xFFFF;
    const std::vector<std::string> lines = perf_store_lines(p);
    const std::vector<std::string> want = {"PERF.RESET",           "PERF.METHOD PCSNOOP",
                                           "PERF.GATE 1.500000000s", "PERF.ADDRESS 0x0--0xFFFF",
                                           "PERF.PREFETCH ON",     "PERF.SNOOPADDRESS 0x0",
                                           "PERF.SNOOPSIZE WORD",  "PERF.SORT OFF",
                                           "PERF.MODE OFF",        ""};
    EXPECT_EQ(lines, want);
    perf_setup(p, pm_s1000, p.settings.method);
    // Index 8 is the mode line, the last before the closing empty one.
    EXPECT_EQ(perf_store_lines(p)[8], "PERF.MODE S1000");
}

TEST_F(perf_test, ResetLeavesNoTableAndModeOffReleasesIt) {
    perf_setup(p, pm_s1000, pme_stopandgo);
    EXPECT_TRUE(p.has_table);
    perf_setup(p, pm_off, pme_stopandgo);
    EXPECT_FALSE(p.has_table);
    // Switching off remembers the mode that was running, whereas restoring the defaults below
    // clears this memory as well.
    EXPECT_EQ(p.settings.last_mode, pm_s1000) << "for PERF.Init";
    perf_setup(p, pm_s100, pme_stopandgo);
    perf_settings_defaults(p);
    EXPECT_FALSE(p.has_table);
    EXPECT_EQ(p.settings.mode, pm_off);
    EXPECT_EQ(p.settings.last_mode, pm_off);
    // The list functions can still be called without a table and must give an empty result.
    EXPECT_EQ(perf_list_height(p), 0) << "no table: nothing drawn";
    EXPECT_EQ(perf_list_status(p), "");
}

}  // namespace
}  // namespace ksx::test

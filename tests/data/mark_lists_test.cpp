// The scan of the address run list over a mark column of the test's own
// (runs, the compare mask, the rows a pass stores, skipping unmarked
// space, scrolling), and the commands a double click runs.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "data/mark_lists.h"
#include "debug/debugger_state.h"

namespace ksx::test {
namespace {

// Marks by address: the word of the last entry at or below the address.
struct mark_script {
    static inline std::map<uint32_t, uint32_t> runs;
    static inline int reads = 0;
    static inline bool skipping = false;
    static uint32_t at(uint32_t a) {
        auto it = runs.upper_bound(a);
        return it == runs.begin() ? 0 : std::prev(it)->second;
    }
    static int read(debugger_state&, const address_value& a, uint32_t count, uint32_t* words, int) {
        ++reads;
        for (uint32_t i = 0; i < count; ++i) words[i] = at(a.offset + i);
        return 1;
    }
    // Unmarked blocks tell where the next change lies.
    static int read_skip(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, mark_skip* skip) {
        read(d, a, count, words, -1);
        *skip = mark_skip{};
        if (!skipping) return 1;
        for (uint32_t i = 0; i < count; ++i)
            if (words[i]) return 1;
        skip->found = true;
        auto above = runs.upper_bound(a.offset + count - 1);
        if (above != runs.end()) {
            skip->above_found = true;
            skip->above = above->first;
        }
        auto below = runs.lower_bound(a.offset);
        if (below != runs.begin() && std::prev(below)->first > 0) {
            skip->below_found = true;
            skip->below = std::prev(below)->first - 1;
        }
        return 1;
    }
};

void cells(uint32_t*, int, const uint32_t* words, char* cell) {
    const std::string t = std::to_string(words[0]) + "          ";
    for (int i = 0; i < 10; ++i) cell[i] = t[size_t(i)];
}

const mark_column script_column{mark_script::read, cells, "  scripted", 1, nullptr, nullptr, 0, "", 0,
                                mark_script::read_skip};

std::unique_ptr<run_list_state> make_list(uint32_t start, uint32_t end, uint32_t filter, int height,
                                          std::map<uint32_t, uint32_t> runs) {
    mark_script::runs = std::move(runs);
    mark_script::reads = 0;
    mark_script::skipping = false;
    static const std::unique_ptr<debugger_state> debugger = std::make_unique<debugger_state>();
    auto s = std::make_unique<run_list_state>();
    s->debugger = debugger.get();
    s->marks = &script_column;
    s->range_start = start;
    s->range_end = end;
    s->compare_mask = (filter & 0xFFFF) ? (filter & 0xFFFF) : 0xFFFFFF00u;
    s->height = height;
    run_list_reset(*s);
    return s;
}

// "start-end:mark" of the complete rows from ring row `from` on, and
// "|end" at the first row beyond the range's end.
std::string rows(run_list_state& s, int from = 0) {
    std::string out;
    char buf[64];
    for (int i = from; i <= run_ring_last; ++i) {
        const run_row& r = s.row(i);
        if (r.state == run_beyond_end) return out + "|end";
        if (r.state != run_complete) return out + "|open";
        std::snprintf(buf, sizeof buf, "%s%X-%X:%X", out.empty() ? "" : " ", r.start, r.end, r.mark);
        out += buf;
    }
    return out;
}

TEST(mark_lists, ForwardPassStoresRunsThenMarksTheEnd) {
    auto s = make_list(0x0, 0x3FFF, 0, 10, {{0x1000, 0x100}, {0x1100, 0}});
    EXPECT_EQ(run_list_scan(*s, 0, 1000), 1);
    EXPECT_EQ(rows(*s), "0-FFF:0 1000-10FF:100 1100-3FFF:0|end");
    // The pass turned and pauses a second.
    EXPECT_TRUE(s->pass_done);
    EXPECT_EQ(s->pause_until, 1000u);
    EXPECT_EQ(s->direction, 1);
    // The backward pass from the range start finds nothing above row 0.
    s->pause_until = 0;
    run_list_scan(*s, 0, 1000);
    EXPECT_EQ(s->row(-1).state, run_beyond_end);
    EXPECT_EQ(rows(*s), "0-FFF:0 1000-10FF:100 1100-3FFF:0|end");
}

TEST(mark_lists, CompareMaskJoinsRunsThatDifferElsewhere) {
    // Read only splits at 0x100: the write flag (0x200) does not.
    const std::map<uint32_t, uint32_t> runs{{0x10, 0x200}, {0x20, 0x300}, {0x30, 0}};
    auto read_only = make_list(0x0, 0x3F, 0x100, 10, runs);
    run_list_scan(*read_only, 0, 1000);
    EXPECT_EQ(rows(*read_only), "0-1F:0 20-2F:300 30-3F:0|end");
    // Without a filter the low byte is ignored, the flags are not.
    auto all = make_list(0x0, 0x3F, 0, 10, runs);
    run_list_scan(*all, 0, 1000);
    EXPECT_EQ(rows(*all), "0-F:0 10-1F:200 20-2F:300 30-3F:0|end");
}

TEST(mark_lists, PassStopsAfterThreeWindowHeights) {
    std::map<uint32_t, uint32_t> runs;
    for (uint32_t i = 0; i < 40; ++i) runs[i * 0x10] = (i & 1) << 8;
    auto s = make_list(0x0, 0x3FF, 0, 2, runs);
    run_list_scan(*s, 0, 1000);
    // Rows 0 .. 2H, then "enough": the pass turns without reaching the end.
    EXPECT_EQ(rows(*s), "0-F:0 10-1F:100 20-2F:0 30-3F:100 40-4F:0|open");
    EXPECT_EQ(s->direction, 1);
    EXPECT_EQ(s->pause_until, 0u);
}

TEST(mark_lists, UnmarkedSpaceIsSkippedNotRead) {
    // The whole space with one marked stretch in the middle.
    auto s = make_list(0x0, 0xFFFFFFFFu, 0, 10, {{0x80000000u, 0x400}, {0x80001000u, 0}});
    mark_script::skipping = true;
    run_list_scan(*s, 0, 1000);
    EXPECT_EQ(rows(*s), "0-7FFFFFFF:0 80000000-80000FFF:400 80001000-FFFFFFFF:0|end");
    EXPECT_LT(mark_script::reads, 10);
}

TEST(mark_lists, ScrollTakesOnlyViewsWithACompleteRun) {
    auto s = make_list(0x0, 0x3FFF, 0, 2, {{0x1000, 0x100}, {0x1100, 0}});
    run_list_scan(*s, 0, 1000);
    run_list_scroll(*s, 1);
    EXPECT_EQ(s->row_offset, 1);
    // Rows 3 and 4 lie beyond the end: refused.
    run_list_scroll(*s, 2);
    EXPECT_EQ(s->row_offset, 1);
    // Re-centring makes the first visible row the anchor.
    run_list_recentre(*s);
    EXPECT_EQ(s->row_offset, 0);
    EXPECT_EQ(s->anchor, 0x1000u);
    EXPECT_EQ(rows(*s), "1000-10FF:100 1100-3FFF:0|end");
    // To the end: the anchor one past the range, a backward pass fills
    // the rows above it.
    run_list_scroll(*s, 0x10001000);
    EXPECT_EQ(s->row_offset, -1);
    run_list_scan(*s, 0, 1000);
    // H rows above the anchor, then the pass turns.
    EXPECT_EQ(rows(*s, -2), "1000-10FF:100 1100-3FFF:0|open");
    EXPECT_EQ(s->row(-3).state, run_unscanned);
    // The forward pass from one past the end finds the end at once.
    run_list_scan(*s, 0, 1000);
    EXPECT_EQ(rows(*s, -2), "1000-10FF:100 1100-3FFF:0|end");
}

TEST(mark_lists, DoubleClickCommandsByColumnAndFilter) {
    mark_column flag = script_column;
    flag.name = "FLAG";
    mark_column cache = script_column;
    cache.name = "DCACHE";
    const mark_column& nameless = script_column;
    const struct {
        const mark_column* column;
        uint32_t filter;
        bool view;
        const char* command;
    } cases[] = {
        {&flag, 0x2000200, false, "Data.List P:0x10 /FLAG NOWRITE"},
        {&flag, 0x1000100, false, "Data.List P:0x10 /FLAG NOREAD"},
        {&flag, 0x100, false, "Data.List P:0x10 /FLAG READ"},
        {&flag, 0x200, false, "Data.List P:0x10 /FLAG WRITE"},
        {&flag, 0, false, "Data.List P:0x10 /FLAG NOREAD"},
        {&flag, 0, true, "Data.View %var P:0x10 /FLAG NOREAD"},
        {&cache, 0, true, "Data.View %var P:0x10 /DCACHE"},
        {&cache, 0, false, "Data.List P:0x10 /DCACHE"},
        {&nameless, 0, false, "Data.List P:0x10 /DIALOG"},
        {&nameless, 0, true, "Data.dump P:0x10 /DIALOG"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(mark_list_double_click(*k.column, k.filter, "P:0x10", k.view), k.command) << k.command;
}

}  // namespace
}  // namespace ksx::test

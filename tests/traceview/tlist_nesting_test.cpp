// The trace list's evaluation columns: nesting glyphs and names, partner
// records, call/callee/internal times, marker times, IGNORE and the
// evaluation's error texts, read from a change list built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen/win_output.h"
#include "screen/win_put.h"
#include "tlist_source_fixture.h"
#include "trace/channel_columns.h"
#include "traceview/list/tlist_window.h"

namespace ksx::test {
namespace {

std::string symbol_of(void*, const trace_address& a, bool) { return a.offset == 0x100 ? "main" : ""; }

struct nesting_test : ::testing::Test {
    vector_source vs;
    tlist_window v;
    column_services services;
    column_context c;

    void SetUp() override {
        for (int i = 0; i < 1300; ++i) {
            trace_record r;
            r.status = trs_valid;
            r.time = int64_t(i) * 100;
            r.address = {0x100, trace_class_program};
            vs.add(r);
        }
        v.eval_mode = 2;
        tlist_eval_prepare(v, vs.source, false);
        ASSERT_TRUE(v.eval);
        services.symbol_text = symbol_of;
        c.services = &services;
        c.eval = &tlist_eval_hooks();
        c.eval_ctx = &v;
    }
    void TearDown() override { tlist_eval_release(v); }
    teval_state& e() { return *v.eval; }

    // A call from record `from` (depth d) returning at record `to`: the
    // entry's value is the callee time, the exit's the call time.
    void call(int32_t from, int32_t to, int depth, int64_t call_time, int64_t callee_time, int entry_flags = 1) {
        teval_change in, out;
        in.position = teval_position(from);
        in.flags = uint8_t(entry_flags);
        in.depth = int16_t(depth);
        in.time = callee_time;
        out.position = teval_position(to);
        out.flags = 2;
        out.depth = int16_t(depth);
        out.time = call_time;
        const int32_t a = int32_t(e().nodes.size());
        in.pair = a + 1;
        out.pair = a;
        ASSERT_EQ(teval_append_change(e(), in), a);
        ASSERT_EQ(teval_append_change(e(), out), a + 1);
    }
    trace_list_item item(int64_t key, int width = 10, uint8_t mask = 1) {
        trace_list_item i;
        const column_callbacks& cb = column_family_callbacks(cf_eval);
        i.print = cb.print;
        i.match = cb.match;
        i.parse_value = cb.parse_value;
        i.width = width;
        i.key = key;
        i.active_mask = mask;
        return i;
    }
    std::vector<window_cell> cells(const trace_list_item& it, int32_t record) {
        static window_cell line[256];
        for (auto& x : line) x = 0xFFFFFFFF;
        win_select_line_buffer(line, 256);
        out_attribute(0);
        out_position(0, 0);
        column_line l;
        l.position = teval_position(record);
        l.record = record;
        l.time = int64_t(record) * 100;
        trace_record r;
        vs.source.read_record(vs.source, record, r, trf_all);
        it.print(c, r, it, l);
        return std::vector<window_cell>(line, line + output().column);
    }
    std::string text(const trace_list_item& it, int32_t record) {
        std::string s;
        // Glyphs as characters: 10 '|', 3 '+', 5 '-', 9 '`', 1 '!', 4 '~'.
        for (window_cell x : cells(it, record)) {
            if ((x & 0xFF) >= 32) {
                s += char(x & 0xFF);
                continue;
            }
            switch (x & 0xFF) {
                case 10: s += '|'; break;
                case 3: s += '+'; break;
                case 5: s += '-'; break;
                case 9: s += '`'; break;
                case 1: s += '!'; break;
                case 4: s += '~'; break;
                default: s += '?'; break;
            }
        }
        return s;
    }
};

std::string time10(int64_t t) {
    static window_cell line[64];
    win_select_line_buffer(line, 64);
    out_attribute(0);
    out_position(0, 0);
    win_put_time10(t);
    std::string s;
    for (int i = 0; i < output().column; ++i) s += char(line[i] & 0xFF);
    return s;
}

TEST_F(nesting_test, PartnerRecordsAndTheirDimming) {
    call(10, 1234, 1, 1000, 300);
    const auto partner = item(cek_func_partner, 7);
    EXPECT_EQ(text(partner, 10), "+001234");
    EXPECT_EQ(cells(partner, 10)[0] & 0x400, 0u);
    EXPECT_EQ(text(partner, 1234), "+000010");
    EXPECT_NE(cells(partner, 1234)[0] & 0x400, 0u);
    EXPECT_EQ(text(partner, 11), "");  // no node on this record
}

TEST_F(nesting_test, CallCalleeAndInternalTimesSwapOnTheExitLine) {
    call(10, 1234, 1, 1000, 300);
    const struct {
        int64_t key;
        int64_t entry, exit;
    } cases[] = {
        {cek_call_time, 1000, 1000},
        {cek_callee_time, 300, 300},
        {cek_internal_time, 700, 700},
    };
    for (const auto& k : cases) {
        const auto it = item(k.key);
        EXPECT_EQ(text(it, 10), time10(k.entry)) << k.key;
        EXPECT_EQ(cells(it, 10)[0] & 0x400, 0u) << k.key;
        EXPECT_EQ(text(it, 1234), time10(k.exit)) << k.key;
        EXPECT_NE(cells(it, 1234)[0] & 0x400, 0u) << k.key;
        EXPECT_EQ(text(it, 500), "") << k.key;
    }
}

TEST_F(nesting_test, CallTimeSearchMatchesOnlyEntriesWithinTheRange) {
    call(10, 1234, 1, 1000, 300);
    const auto it = item(cek_call_time);
    channel_match_value range;
    range.a = 900;
    range.b = 1000;
    trace_record r;
    c.match_record = 10;
    EXPECT_EQ(it.match(c, r, it, range), 0);
    c.match_record = 1234;  // the exit line does not match
    EXPECT_EQ(it.match(c, r, it, range), 1);
    c.match_record = 10;
    range.b = 999;
    EXPECT_EQ(it.match(c, r, it, range), 1);
}

TEST_F(nesting_test, NestingGlyphsAndTheFunctionName) {
    call(5, 50, 2, 1000, 300);
    call(60, 70, 1, 100, 0, 5);  // an interrupt entry
    const auto func = item(cek_func, 25);
    // Entry at depth 2: one vertical, the corner, the horizontal, the name.
    EXPECT_EQ(text(func, 5), "|+-main");
    // Exit: two verticals, the exit corner, the horizontal, dimmed name.
    const auto exit_cells = cells(func, 50);
    EXPECT_EQ(text(func, 50), "||`-main");
    EXPECT_NE(exit_cells.back() & 0x400, 0u);
    // A line inside the call: the depth of the last node, no name.
    EXPECT_EQ(text(func, 20), "||");
    // Interrupt entry glyph 1, and its exit glyph 4.
    EXPECT_EQ(text(func, 60), "+!main");
    EXPECT_EQ(text(func, 70), "|`~main");
}

TEST_F(nesting_test, AClickedCallIsDrawnSelectedFromEntryToExit) {
    call(5, 50, 2, 1000, 300);
    const auto func = item(cek_func, 25);
    const int64_t end = teval_position(1299);
    // A click on the entry selects the call up to its exit, one level up.
    ASSERT_EQ(tlist_select_nesting(v, teval_position(5), end), 1);
    EXPECT_EQ(v.selected_first, teval_position(5));
    EXPECT_EQ(v.selected_last, teval_position(50));
    EXPECT_EQ(v.selected_level, 1);
    const auto entry = cells(func, 5), inside = cells(func, 20), after = cells(func, 55);
    EXPECT_EQ(entry[0] & 0xFF00, 0u);
    EXPECT_EQ(entry[1] & 0xFF00, 0x9200u);  // the corner at the call's level
    EXPECT_EQ(inside[1] & 0xFF00, 0x9200u);
    EXPECT_EQ(inside[0] & 0xFF00, 0u);
    EXPECT_EQ(after[1] & 0xFF00, 0u);
    // A click on the exit selects the same stretch; a line without a node
    // selects nothing.
    ASSERT_EQ(tlist_select_nesting(v, teval_position(50), end), 1);
    EXPECT_EQ(v.selected_first, teval_position(5));
    EXPECT_EQ(v.selected_last, teval_position(50));
    EXPECT_EQ(tlist_select_nesting(v, teval_position(2), end), 0);
    EXPECT_EQ(v.selected_level, -1);
}

TEST_F(nesting_test, EvaluationErrorsShowInTheFunctionColumn) {
    call(10, 20, 1, 100, 0);
    e().status = tes_too_deep;
    e().status_record = -500;
    const auto func = item(cek_func, 25);
    EXPECT_EQ(text(func, 15), "overflow at -500");
    EXPECT_EQ(cells(func, 15)[0] & 0xFF00, 0x4400u);
    EXPECT_EQ(text(func, 10), "+-main");  // a line with a node still draws it
    e().status = tes_underflow;
    EXPECT_EQ(text(func, 15), "underflow at -500");
    e().status = tes_no_memory;
    EXPECT_EQ(text(func, 10), "memory overflow");
    EXPECT_EQ(text(item(cek_func_partner, 7), 10), "");
}

TEST_F(nesting_test, OnlyTheLastMarkerMaskIsEvaluated) {
    // Marker nodes: flags carry the marker bits.
    teval_change a, b;
    a.position = teval_position(100);
    a.flags = 1;  // marker A
    a.time = 100 * 100;
    b.position = teval_position(200);
    b.flags = 2;  // marker B
    b.time = 200 * 100;
    teval_append_change(e(), a);
    teval_append_change(e(), b);
    v.marker_mask = 2;  // ti.MARKAB and ti.MARKBB listed: the last one's mask
    const auto since_a = item(cek_marker_back, 10, 1), since_b = item(cek_marker_back, 10, 2);
    const auto until_b = item(cek_marker_fore, 10, 2);
    EXPECT_EQ(text(since_a, 250), "");
    EXPECT_EQ(text(since_b, 250), time10(50 * 100));
    EXPECT_EQ(text(until_b, 150), time10(-50 * 100));
    // Search: the difference from the record's own time; a marker before
    // the record never matches negative.
    channel_match_value range;
    range.a = 0;
    range.b = 6000;
    trace_record r;
    r.time = 250 * 100;
    c.match_record = 250;
    EXPECT_EQ(since_b.match(c, r, since_b, range), 0);
    range.b = 4000;
    EXPECT_EQ(since_b.match(c, r, since_b, range), 1);
}

}  // namespace
}  // namespace ksx::test

// The DRAW painters: value rows, points and impulses, colour planes, values
// assembled from several records, vectors and steps, boxes of the minimum
// and maximum, event rates, intervals and the stacked cache rates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/screen_fixture.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "tlist_source_fixture.h"
#include "traceview/chart/tchart_window.h"

namespace ksx::test {
namespace {

uint64_t byte1(const column_context&, const trace_record& r, const trace_list_item&) { return r.data[1]; }
uint64_t byte_k(const column_context&, const trace_record& r, const trace_list_item& item) {
    return r.data[item.byte_index];
}

channel_record byte_channel(int index = 1) {
    channel_record c;
    std::snprintf(c.name, sizeof c.name, "d%d", index);
    c.size = 1;
    c.byte_index = uint8_t(index);
    c.evaluate = index == 1 ? byte1 : byte_k;
    return c;
}

trace_record value_at(int64_t time, uint8_t value, uint8_t marks = 0) {
    trace_record r;
    r.status = uint8_t(trs_valid | marks);
    r.data[1] = value;
    r.time = time;
    return r;
}

struct draw_test : screen_test {
    vector_source vs;
    chart_window_state c;
    window_record* w = nullptr;
    int lines = 2;

    // A DRAW window of `columns` graph columns and `n` lines (8 x 16 pixel
    // cells), single-colour or with three planes; 4 ticks a pixel; one
    // value unit a pixel row from 0 at the bottom.
    void open(int columns, int n, bool colour = false) {
        lines = n;
        const uint32_t flags = wo_reuse | wo_desc_bit20 | wo_desc_bit21 | wo_graphic_big | (colour ? wo_graphic_60 : 0u);
        w = win_open(flags, 16, 2, 0, 2, sizeof(chart_window_state*));
        ASSERT_NE(w, nullptr);
        *static_cast<chart_window_state**>(w->priv) = &c;
        w->on_draw = tchart_paint;
        win_output_done();
        w->view.fixed_cols_shown = 16;
        w->view.fixed_lines_shown = 2;
        w->view.width = int16_t(16 + columns);
        w->view.height = int16_t(2 + n);
        c.source_slot = &vs.source;
        c.draw_mode = 1;
        c.line_count = int32_t(c.line_channel.size());
        c.value_origin = fp_zero;
        c.value_shift = 0;
        c.value_bits = 8;
        c.value_min = fp_from_i32(1000000);
        c.value_max = fp_from_i32(-1000000);
        tchart_zoom_reset(c);
        ASSERT_EQ(tchart_cell_width(w), 8);
        ASSERT_EQ(tchart_cell_height(w), 16);
    }
    void TearDown() override {
        if (w) *static_cast<chart_window_state**>(w->priv) = nullptr;
        screen_test::TearDown();
    }
    int H() const { return lines * 16; }
    bool at(int x, int y, int plane = 0) const { return plot_pixel_at(w, x, y, plot_base(w), plane); }
    // The pixels of one plane, one string per pixel row ('#' set).
    std::vector<std::string> plane_rows(int plane = 0) const {
        std::vector<std::string> out;
        for (int y = 0; y < H(); ++y) {
            std::string s;
            for (int x = 0; x < tchart_graph_width(w); ++x) s += at(x, y, plane) ? '#' : '.';
            out.push_back(s);
        }
        return out;
    }
    int count(int plane = 0) const {
        int n = 0;
        for (const auto& r : plane_rows(plane))
            for (char ch : r) n += ch == '#';
        return n;
    }
    int paint(int columns, int* painted, int start = 0) {
        *painted = -1;
        return tchart_paint_draw(w, columns, lines - 1, start, 0, painted);
    }
};

// --- points and impulses ------------------------------------------------------------------

TEST_F(draw_test, PointRowsFromTheValueAxis) {
    // Value v at time 4x lands on row 31 - v of a 32-row graph.
    vs.add(value_at(0, 0));    // origin: bottom row
    vs.add(value_at(4, 31));   // top row
    vs.add(value_at(8, 32));   // one step above: not drawn
    vs.add(value_at(12, 5));
    c.line_channel = {byte_channel()};
    open(4, 2);
    int painted = 0;
    EXPECT_EQ(paint(4, &painted), 0);
    EXPECT_EQ(painted, 4);
    EXPECT_TRUE(at(0, 31));
    EXPECT_TRUE(at(1, 0));
    EXPECT_TRUE(at(3, 26));
    EXPECT_EQ(count(), 3);
    // value_min / value_max take every value drawn or not.
    EXPECT_EQ(fp_to_i32(c.value_min), 0);
    EXPECT_EQ(fp_to_i32(c.value_max), 32);
}

TEST_F(draw_test, ARowOfHMinusAHalfIsTheBottomRowAndOneStepBelowTheOriginIsNotDrawn) {
    vs.add(value_at(0, 4));   // origin 4.5 with half-row steps: row 31 - (4 - 4.5) x 2 = 32 -> not drawn
    vs.add(value_at(4, 5));   // row 31 - 0.5 x 2 = 30
    c.line_channel = {byte_channel()};
    open(2, 2);
    c.value_origin = fp_add(fp_from_i32(4), fp_half);
    c.value_shift = -1;
    int painted = 0;
    paint(2, &painted);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(at(1, 30));
    // Origin 4.25 at half-row steps: value 4 gives row 31.5 -> truncated 31.
    tchart_clear_lines(w, 0);
    c.value_origin = fp_add(fp_from_i32(4), fp_ldexp(fp_one, -2));
    paint(2, &painted);
    EXPECT_TRUE(at(0, 31));
}

TEST_F(draw_test, ImpulsesRunFromTheZeroRowAndClampToTheGraph) {
    vs.add(value_at(0, 0xFE));  // -2 signed
    vs.add(value_at(4, 10));
    c.line_channel = {byte_channel()};
    open(2, 2);
    c.draw_style = tds_impulses;
    c.value_signed = 1;
    c.value_origin = fp_from_i32(-16);  // row of 0: 15
    int painted = 0;
    paint(2, &painted);
    const auto rows = plane_rows();
    for (int y = 0; y < 32; ++y) {
        EXPECT_EQ(rows[size_t(y)][0] == '#', y >= 15 && y <= 17) << y;  // -2: from row(0) down to row 17
        EXPECT_EQ(rows[size_t(y)][1] == '#', y >= 5 && y <= 15) << y;   // 10: row 5 down to row(0)
    }
    // Origin above 0: the row of 0 lies below the graph, the impulse ends on
    // the bottom row.
    tchart_clear_lines(w, 0);
    c.value_signed = 0;
    c.value_origin = fp_from_i32(4);
    paint(2, &painted);
    for (int y = 0; y < 32; ++y) EXPECT_EQ(at(1, y), y >= 25) << y;
}

TEST_F(draw_test, ColourCodesSelectPlanes) {
    // One channel with COLOR: the record marks are the colour; a record
    // without marks draws nothing.
    vs.add(value_at(0, 3, trs_mark_a | trs_mark_c));
    vs.add(value_at(4, 3));
    vs.add(value_at(8, 3, trs_mark_b));
    c.line_channel = {byte_channel()};
    open(3, 2, true);
    c.draw_style = tds_color;
    int painted = 0;
    paint(3, &painted);
    EXPECT_TRUE(at(0, 28, 0));
    EXPECT_FALSE(at(0, 28, 1));
    EXPECT_TRUE(at(0, 28, 2));
    for (int p = 0; p < 3; ++p) EXPECT_FALSE(at(1, 28, p));
    EXPECT_TRUE(at(2, 28, 1));
    EXPECT_FALSE(at(2, 28, 0));
}

TEST_F(draw_test, SevenChannelsLeaveTheSeventhUndrawnAndPointsUseTheirPlaneTable) {
    trace_record r = value_at(0, 0);
    for (int i = 1; i <= 7; ++i) r.data[i] = uint8_t(i);
    vs.add(r);
    for (int i = 1; i <= 7; ++i) c.line_channel.push_back(byte_channel(i));
    open(1, 2, true);
    c.draw_style = tds_color;
    int painted = 0;
    paint(1, &painted);
    // Line i (value i + 1, row 30 - i): code 0x10 << i.
    const int planes[7][2] = {{0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}, {-1, -1}};
    for (int i = 0; i < 7; ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(at(0, 30 - i, p), planes[i][0] == p || planes[i][1] == p) << "line " << i << " plane " << p;
}

TEST_F(draw_test, SecondPlanesAreNotWrittenIntoSingleColourCells) {
    trace_record r = value_at(0, 0);
    r.data[1] = 1;
    r.data[2] = 2;
    vs.add(r);
    c.line_channel = {byte_channel(1), byte_channel(2)};
    open(1, 2, false);
    ASSERT_EQ(w->graphic_cell_size, 28);
    int painted = 0;
    paint(1, &painted);
    EXPECT_TRUE(at(0, 30));
    // Line 1 wants plane 1: the cell has none, its tag bytes stay untouched.
    EXPECT_FALSE(at(0, 29));
    const uint8_t* cell = tchart_cell(w, 0, 1);
    for (int b = 16; b < 28; ++b) EXPECT_EQ(cell[b], 0) << b;
}

// --- values from several records ----------------------------------------------------------

trace_record byte_access(int64_t time, uint32_t address, uint8_t value, uint8_t marks = 0) {
    trace_record r = value_at(time, value, marks);
    r.cycle = tcy_read;
    r.address = {address, trace_class_data};
    return r;
}

TEST_F(draw_test, AWideValueIsAssembledFromByteRecordsInTargetOrder) {
    vs.add(byte_access(0, 0x1000, 0x01));
    vs.add(byte_access(4, 0x1001, 0x02));
    vs.add(byte_access(8, 0x1002, 0x03));
    vs.add(byte_access(12, 0x1003, 0x04));
    vs.add(byte_access(16, 0x2000, 0x00));  // the assembly needs a record after the value's last byte
    c.line_channel = {byte_channel()};
    open(5, 2);
    c.value_multi_record = 1;
    c.value_bytes = 4;
    c.value_bits = 32;
    c.value_align_mask = 3;
    c.value_align_base = 0x1000;
    c.value_shift = 24;  // 0x01020304 -> 1.008 rows
    int painted = 0;
    EXPECT_EQ(paint(5, &painted), 0);
    EXPECT_TRUE(at(0, 29));
    // Drawn once: the records at 0x1001-0x1003 start no value, and the one
    // at 0x2000 cannot complete.
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(fp_to_u64(c.value_max), 0x01020304u);
    // Little-endian: the byte at 0x1000 is the least significant.
    tchart_clear_lines(w, 0);
    c.little_endian = true;
    c.value_min = fp_from_i32(1 << 30);
    c.value_max = fp_zero;
    paint(5, &painted);
    EXPECT_EQ(fp_to_u64(c.value_max), 0x04030201u);
}

TEST_F(draw_test, AWideValueEndingOnTheLastRecordIsNotDrawn) {
    vs.add(byte_access(0, 0x1000, 0x01));
    vs.add(byte_access(4, 0x1001, 0x02));
    vs.add(byte_access(8, 0x1002, 0x03));
    vs.add(byte_access(12, 0x1003, 0x04));
    c.line_channel = {byte_channel()};
    open(4, 2);
    c.value_multi_record = 1;
    c.value_bytes = 4;
    c.value_align_mask = 3;
    c.value_align_base = 0x1000;
    int painted = 0;
    EXPECT_EQ(paint(4, &painted), 0);
    EXPECT_EQ(painted, 4);
    EXPECT_EQ(count(), 0);
    // A record mark inside the value ends the assembly without a value.
    vs.add(byte_access(16, 0x2000, 0));
    vs.records[2].status |= trs_mark_a;
    paint(4, &painted);
    EXPECT_EQ(count(), 0);
}

// --- vectors and steps ----------------------------------------------------------------------

TEST_F(draw_test, StepsDrawTheHorizontalRunThenTheVerticalOne) {
    vs.add(value_at(20, 7));   // x 5, row 40
    vs.add(value_at(36, 37));  // x 9, row 10
    c.line_channel = {byte_channel()};
    open(3, 3);
    c.draw_style = tds_steps;
    int painted = 0;
    EXPECT_EQ(paint(3, &painted), 0);
    EXPECT_EQ(painted, 3);
    for (int x = 5; x <= 9; ++x) EXPECT_TRUE(at(x, 40)) << x;
    for (int y = 10; y <= 40; ++y) EXPECT_TRUE(at(9, y)) << y;
    EXPECT_FALSE(at(7, 25));
    EXPECT_EQ(count(), 5 + 31 - 1);
}

TEST_F(draw_test, AVectorRunStartsAtTheLastValueBeforeIt) {
    vs.add(value_at(0, 0));    // x 0, row 31
    vs.add(value_at(64, 16));  // x 16, row 15
    c.line_channel = {byte_channel()};
    open(3, 2);
    c.draw_style = tds_vector;
    int painted = 0;
    // Paint only text column 1 (pixels 8-15): the segment from x 0 still
    // crosses it.
    EXPECT_EQ(paint(2, &painted, 1), 0);
    EXPECT_EQ(painted, 1);
    EXPECT_TRUE(at(8, 23));
    EXPECT_TRUE(at(0, 31));  // the segment is drawn whole (clipping is the window's)
    // A single value in the whole view draws one dot.
    vs.records.resize(1);
    vs.renumber(0);
    tchart_clear_lines(w, 0);
    paint(3, &painted);
    EXPECT_EQ(count(), 1);
}

TEST_F(draw_test, ColourVectorsOfFourChannelsUseTheLinePlaneTable) {
    for (int t = 0; t < 2; ++t) {
        trace_record r = value_at(t * 8, 0);
        for (int i = 1; i <= 4; ++i) r.data[i] = uint8_t(2 * i);
        vs.add(r);
    }
    for (int i = 1; i <= 4; ++i) c.line_channel.push_back(byte_channel(i));
    open(1, 2, true);
    c.draw_style = tds_vector | tds_color;
    int painted = 0;
    paint(1, &painted);
    // Channel 3 (value 8, row 23): planes 1 and 2, not 0.
    EXPECT_TRUE(at(1, 23, 1));
    EXPECT_TRUE(at(1, 23, 2));
    EXPECT_FALSE(at(1, 23, 0));
    // Channel 0 (row 29) only in plane 0.
    EXPECT_TRUE(at(1, 29, 0));
    EXPECT_FALSE(at(1, 29, 1));
}

TEST_F(draw_test, AValueFarAboveTheGraphDrawsAClippedLine) {
    vs.add(value_at(0, 0));
    vs.add(value_at(32, 200));  // x 8, row -169
    c.line_channel = {byte_channel()};
    open(2, 2);
    c.draw_style = tds_vector;
    int painted = 0;
    paint(2, &painted);
    EXPECT_TRUE(at(0, 31));
    // The line leaves through the top edge long before x 8.
    EXPECT_FALSE(at(8, 0));
    int top = 0;
    for (int x = 0; x < 16; ++x) top += at(x, 0);
    EXPECT_EQ(top, 1);
}

// --- windows of 10 pixels -------------------------------------------------------------------

TEST_F(draw_test, MinMaxBoxesAndTheClosingRecordCountsInBothWindows) {
    // Window 1 from x 0 (t 0) to the closing record at t 40 (x 10): values
    // 5 and 9; the closing value 12 belongs to both windows.
    vs.add(value_at(0, 5));
    vs.add(value_at(16, 9));
    vs.add(value_at(40, 12));
    vs.add(value_at(60, 2));
    vs.add(value_at(80, 7));
    c.line_channel = {byte_channel()};
    open(3, 2);
    c.draw_style = tds_minmax;
    int painted = 0;
    EXPECT_EQ(paint(3, &painted), 0);
    EXPECT_EQ(painted, 3);
    // Window 1: columns 1-9, top row(12) = 19, bottom row(5) = 26.
    for (int x = 1; x <= 9; ++x) {
        EXPECT_TRUE(at(x, 19)) << x;
        EXPECT_TRUE(at(x, 26)) << x;
    }
    for (int y = 19; y <= 26; ++y) EXPECT_TRUE(at(1, y) && at(9, y)) << y;
    // Window 2 (t 40 .. closing t 80, x 20): 12, 2 and 7 -> rows 19 and 29.
    EXPECT_TRUE(at(11, 19));
    EXPECT_TRUE(at(19, 29));
    EXPECT_FALSE(at(10, 19));
}

TEST_F(draw_test, MinMaxBelowTheGraphDrawsNothingAndAMaximumInsideDrawsTopAndSides) {
    vs.add(value_at(0, 0));
    vs.add(value_at(4, 1));
    vs.add(value_at(40, 1));
    c.line_channel = {byte_channel()};
    open(2, 2);
    c.draw_style = tds_minmax;
    c.value_origin = fp_from_i32(10);  // every value below the graph
    int painted = 0;
    paint(2, &painted);
    EXPECT_EQ(count(), 0);
    tchart_clear_lines(w, 0);
    vs.records[1].data[1] = 20;  // maximum row 21, minimum below
    paint(2, &painted);
    for (int x = 1; x <= 9; ++x) EXPECT_TRUE(at(x, 21));
    for (int y = 21; y <= 31; ++y) EXPECT_TRUE(at(1, y) && at(9, y)) << y;
    EXPECT_FALSE(at(5, 31));  // no bottom line
}

TEST_F(draw_test, EventRateBarsAndEmptyWindows) {
    for (int i = 0; i < 10; ++i) vs.add(value_at(4 * i, 0));
    vs.add(value_at(40, 0));  // closing record
    c.line_channel = {};
    open(2, 2);
    c.draw_mode = 4;
    c.line_count = 0;
    c.value_shift = 28;  // 10 records in 40 ticks: 3.2e9/s -> 11.92 rows up
    int painted = 0;
    EXPECT_EQ(paint(2, &painted), 0);
    EXPECT_EQ(painted, 2);
    for (int x = 1; x <= 9; ++x) EXPECT_TRUE(at(x, 19)) << x;
    for (int y = 19; y <= 31; ++y) EXPECT_TRUE(at(1, y) && at(9, y)) << y;
    EXPECT_FALSE(at(5, 25));
    EXPECT_EQ(fp_to_i64(c.value_max), 3'200'000'000);
    // A rate above the range: only the two sides, top to bottom.
    tchart_clear_lines(w, 0);
    c.value_shift = 20;
    paint(2, &painted);
    for (int y = 0; y <= 31; ++y) EXPECT_TRUE(at(1, y) && at(9, y)) << y;
    EXPECT_FALSE(at(5, 0));
}

TEST(tchart_rate, FiftyRecordsInOneMicrosecondAreFiftyMillionPerSecond) {
    // The rate formula: count x 12,800,000,000 / dt.
    const fp_value rate =
        fp_div(fp_from_u64(12'800), fp_mul(fp_from_u32(50), fp_from_u64(12'800'000'000ull)));
    EXPECT_EQ(fp_to_i64(rate), 50'000'000);
}

TEST_F(draw_test, AWindowWithoutElapsedTimeAndANarrowWindowDrawNothing) {
    vs.add(value_at(0, 0));
    vs.add(value_at(0, 0));
    vs.add(value_at(0, 0));
    c.line_channel = {};
    open(2, 2);
    c.draw_mode = 4;
    c.value_shift = 28;
    int painted = 0;
    EXPECT_EQ(paint(2, &painted), 0);
    EXPECT_EQ(count(), 0);
    // A trace that ends two pixels on: at most 2 pixel columns, nothing.
    vs.records = {value_at(0, 0), value_at(4, 0), value_at(8, 0)};
    vs.renumber(0);
    c.zoom_code = tchart_zoom_finest;
    paint(2, &painted);
    EXPECT_EQ(count(), 0);
}

TEST_F(draw_test, DurationsAndDistances) {
    c.line_channel = {};
    open(3, 2);
    c.line_count = 0;
    c.draw_mode = 6;
    c.value_shift = -8;  // one row per tick of interval
    const struct {
        const char* what;
        int32_t start, end;
        std::vector<std::pair<int64_t, uint8_t>> records;  // time, marks
        int top, bottom;                                   // rows of the box (-1: none)
    } cases[] = {
        // ATOB: the later A restarts the measurement: 28 - 12 = 16.
        {"ATOB", trs_mark_a, trs_mark_b, {{4, trs_mark_a}, {12, trs_mark_a}, {28, trs_mark_b}, {44, 0}}, 15, 15},
        // ATOA: intervals 8 and 12.
        {"ATOA", trs_mark_a, trs_mark_a, {{4, trs_mark_a}, {12, trs_mark_a}, {24, trs_mark_a}, {44, 0}}, 19, 23},
        // DIStance: the record at time 0 starts nothing; 8 then 20.
        // The closing record ends the interval 28-44 in this window too.
        {"DIS", 0, 0x100, {{0, 0}, {8, 0}, {28, 0}, {44, 0}}, 11, 15},
    };
    for (const auto& k : cases) {
        vs.records.clear();
        for (auto [t, m] : k.records) vs.records.push_back(value_at(t, 0, m));
        vs.renumber(0);
        c.duration_pair[0] = k.start;
        c.duration_pair[1] = k.end;
        tchart_clear_lines(w, 0);
        int painted = 0;
        EXPECT_EQ(paint(3, &painted), 0) << k.what;
        const int x0 = tchart_time_to_x(c, k.records[0].first) + 1, x1 = 10;
        EXPECT_TRUE(at(x0, k.top)) << k.what;
        EXPECT_TRUE(at(x1, k.bottom)) << k.what;
        EXPECT_TRUE(at((x0 + x1) / 2, k.top)) << k.what;
        if (k.top != k.bottom) EXPECT_TRUE(at(x0, (k.top + k.bottom) / 2)) << k.what;
        else EXPECT_FALSE(at(x0, k.top + 1)) << k.what;
    }
}

// --- cache rates -----------------------------------------------------------------------------

struct cache_samples {
    std::vector<std::pair<int64_t, std::vector<uint32_t>>> rows;
} g_cache;

int32_t cache_at(void*, int64_t t, int64_t* st, int32_t* n) {
    *n = int32_t(g_cache.rows.size());
    int32_t k = -1;
    for (int32_t i = 0; i < *n; ++i)
        if (g_cache.rows[size_t(i)].first <= t) k = i;
    if (k >= 0) *st = g_cache.rows[size_t(k)].first;
    return k;
}
void cache_sample(void*, int32_t i, int32_t, int64_t* t, uint32_t counters[6]) {
    *t = g_cache.rows[size_t(i)].first;
    for (int k = 0; k < 6; ++k) counters[k] = g_cache.rows[size_t(i)].second[size_t(k)];
}

TEST_F(draw_test, CacheRatesStackSixBands) {
    vs.add(value_at(0, 0));
    vs.add(value_at(100, 0));
    open(2, 2, true);
    c.draw_mode = 8;
    // One count per 8 ticks in every counter: 1.6e9/s; a row per 2^27.
    c.value_shift = 27;  // 1.6e9 / 2^27 = 11.92 rows -> row 19
    const tchart_view_services saved = tchart_window_services();
    tchart_view_services sv = saved;
    sv.cache_sample_at = cache_at;
    sv.cache_sample = cache_sample;
    tchart_install_window_services(sv);
    g_cache.rows.clear();
    for (int i = 0; i <= 8; ++i) {
        const uint32_t k = uint32_t(i) + 0xFFFFFFFCu;  // wraps on the way: still a positive difference
        g_cache.rows.push_back({int64_t(i) * 8, {k, k, k, k, k, k}});
    }
    int painted = 0;
    EXPECT_EQ(paint(2, &painted), 0);
    EXPECT_EQ(painted, 2);
    // Equal counters: only band 5 (plane 0), from the rate's row down.
    for (int y = 0; y < 32; ++y) EXPECT_EQ(at(0, y, 0), y >= 19) << y;
    EXPECT_EQ(count(1), 0);
    EXPECT_EQ(count(2), 0);
    // Counter 0 counts twice as fast: band 0 (plane 1) stacks above.
    tchart_clear_lines(w, 0);
    for (size_t i = 0; i < g_cache.rows.size(); ++i) g_cache.rows[i].second[0] = uint32_t(2 * i);
    paint(2, &painted);
    EXPECT_TRUE(at(0, 8, 1));   // 2 x 11.92 rows up: row 7.16 -> 7 .. 18
    EXPECT_FALSE(at(0, 8, 0));
    EXPECT_TRUE(at(0, 19, 0));
    // No samples: nothing, the run is painted.
    g_cache.rows.clear();
    tchart_clear_lines(w, 0);
    EXPECT_EQ(paint(2, &painted), 0);
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(count(0), 0);
    tchart_install_window_services(saved);
}

TEST_F(draw_test, ARunAfterTheLastRecordIsPaintedEmpty) {
    vs.add(value_at(0, 3));
    c.line_channel = {byte_channel()};
    open(4, 2);
    c.view_start = 1000;
    for (int style : {tds_points, tds_vector, tds_minmax}) {
        c.draw_style = style;
        tchart_clear_lines(w, 0);
        int painted = 0;
        EXPECT_EQ(paint(4, &painted), 0);
        EXPECT_EQ(painted, 4) << style;
    }
    EXPECT_EQ(count(), 0);
}

TEST_F(draw_test, NoAccessEndsThePainterWithNothingPainted) {
    vs.add(value_at(0, 3));
    vs.add(value_at(4, 3));
    vs.fail_at = 1;
    c.line_channel = {byte_channel()};
    open(2, 2);
    for (int style : {tds_points, tds_vector, tds_minmax}) {
        c.draw_style = style;
        int painted = 0;
        EXPECT_EQ(paint(2, &painted), trr_no_access) << style;
        EXPECT_EQ(painted, -1) << style;
    }
}

}  // namespace
}  // namespace ksx::test

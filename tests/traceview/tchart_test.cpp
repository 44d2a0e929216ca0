// The chart windows: time model, the TIMING painter and its bar texts, the
// function-bar painter, zoom and scroll, the value zoom, the option
// handlers, the pop-up commands' texts and the change search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/screen_fixture.h"
#include "expr/host_queries.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "tlist_source_fixture.h"
#include "traceview/chart/tchart_window.h"

namespace ksx::test {
namespace {

uint64_t bit0(const column_context&, const trace_record& r, const trace_list_item&) { return r.data[0] & 1; }
uint64_t byte1(const column_context&, const trace_record& r, const trace_list_item&) { return r.data[1]; }

channel_record bit_channel(const char* name) {
    channel_record c;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.flags = 0x20000;
    c.size = 0;
    c.evaluate = bit0;
    return c;
}
channel_record byte_channel(const char* name) {
    channel_record c;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.size = 1;
    c.evaluate = byte1;
    return c;
}

trace_record sample(int64_t time, uint8_t bit, uint8_t byte = 0) {
    trace_record r;
    r.status = trs_valid;
    r.data[0] = bit;
    r.data[1] = byte;
    r.time = time;
    return r;
}

struct chart_test : screen_test {
    vector_source vs;
    chart_window_state c;
    window_record* w = nullptr;

    // A chart window of `columns` graph columns and `lines` lines over the
    // vector source (8 x 16 pixel cells).
    void open(int columns, int lines, int fixed = 17) {
        w = win_open(wo_reuse | wo_desc_bit20 | wo_graphic_small, fixed, 2, 0, 2, sizeof(chart_window_state*));
        ASSERT_NE(w, nullptr);
        *static_cast<chart_window_state**>(w->priv) = &c;
        w->on_draw = tchart_paint;
        win_output_done();
        w->view.fixed_cols_shown = int16_t(fixed);
        w->view.fixed_lines_shown = 2;
        w->view.width = int16_t(fixed + columns);
        w->view.height = int16_t(2 + lines);
        c.source_slot = &vs.source;
        c.line_count = int32_t(c.line_channel.size());
        tchart_zoom_reset(c);
    }
    void TearDown() override {
        if (w) *static_cast<chart_window_state**>(w->priv) = nullptr;
        screen_test::TearDown();
    }
    std::vector<std::string> paint_timing(int columns, int lines, int* painted) {
        tchart_clear_lines(w, 0);
        *painted = -1;
        EXPECT_EQ(tchart_paint_timing(w, columns, lines - 1, 0, 0, painted), 0);
        return tchart_graph_text(w);
    }
};

// --- time model ---------------------------------------------------------------------------

TEST_F(chart_test, RecordsOfChartTimesByRecordsAndPixelClamps) {
    for (int i = 0; i < 10; ++i) vs.add(sample(i * 100, 0));
    vs.renumber(-5);
    open(10, 1);
    c.time_mode = tcm_records;
    const struct {
        int64_t time;
        int32_t record;
    } cases[] = {
        {0, -5},
        {256 * 3 + 255, -2},
        {int64_t(0x4001) << 32, 5},                 // after the trace: last + 1
        {int64_t(uint64_t(-0x4001) << 32), -6},     // before it: first - 1
    };
    for (const auto& k : cases) {
        int32_t n = 0;
        EXPECT_EQ(tchart_time_to_record(c, vs.source, k.time, &n), 0);
        EXPECT_EQ(n, k.record) << k.time;
    }
    c.zoom_code = 32;
    c.view_start = 0;
    EXPECT_EQ(tchart_time_to_x(c, 40), 10);
    EXPECT_EQ(tchart_time_to_x(c, -40), -10);
    EXPECT_EQ(tchart_time_to_x(c, INT64_MAX / 2), 16'777'215);
    EXPECT_EQ(tchart_time_to_x(c, INT64_MIN / 2), -16'777'215);
    // No marker for a time far outside the view.
    EXPECT_EQ(tchart_draw_marker(w, INT64_MAX / 2, 1, tpl_reference, true), -1);
}

// --- TIMING painter -------------------------------------------------------------------------

TEST_F(chart_test, OneBitChannelLevelsEdgesAndSeveralChanges) {
    // Pixel = time / 4 at the finest zoom.
    for (auto [t, b] : std::vector<std::pair<int64_t, uint8_t>>{{0, 0}, {40, 1}, {80, 0}, {88, 1}, {89, 0}, {160, 1}})
        vs.add(sample(t, b));
    c.line_channel = {bit_channel("CLK")};
    open(10, 1);
    int painted = 0;
    const auto text = paint_timing(10, 1, &painted);
    EXPECT_EQ(painted, 10);
    const std::string want = std::string(10, '_') + "|" + std::string(9, '~') + "|" + "_" + "#" +
                             std::string(17, '_') + "|";
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], want);  // nothing right of the last record
    // The falling edge carries plane 3, the rising one does not.
    EXPECT_TRUE(tchart_cell(w, 2, 0)[tpl_falling] & 0x80 >> (20 % 8));
    EXPECT_FALSE(tchart_cell(w, 1, 0)[tpl_falling] & 0x80 >> (10 % 8));
}

TEST_F(chart_test, AViewStartingBeforeTheFirstRecordLeavesItsColumnsEmpty) {
    vs.add(sample(100, 1));
    vs.add(sample(200, 0));
    vs.add(sample(300, 1));
    c.line_channel = {bit_channel("A")};
    open(10, 1);
    int painted = 0;
    const auto text = paint_timing(10, 1, &painted);
    EXPECT_EQ(painted, 10);
    // The first record at pixel 25: nothing before it.
    EXPECT_EQ(text[0].substr(0, 25), std::string(25, ' '));
    EXPECT_EQ(text[0][25], '~');
    EXPECT_EQ(text[0][50], '|');
}

TEST_F(chart_test, StatusBitThreeFillsTheColumnHeight) {
    trace_record a = sample(0, 1), b = sample(40, 1), d = sample(80, 0);
    b.status |= 8;
    vs.add(a);
    vs.add(b);
    vs.add(d);
    c.line_channel = {bit_channel("A"), bit_channel("B")};
    open(10, 2);
    int painted = 0;
    const auto text = paint_timing(10, 2, &painted);
    // The record's own pixel is an ordinary transition; its run is marked.
    for (int l = 0; l < 2; ++l) EXPECT_EQ(text[size_t(l)].substr(11, 9), std::string(9, 'S')) << l;
}

TEST_F(chart_test, WordBarsShowTheirValueOnlyWhenLongEnough) {
    vs.add(sample(0, 0, 0xAB));
    vs.add(sample(400, 0, 0xCD));  // beyond the view: one bar over all ten columns
    c.line_channel = {byte_channel("D")};
    open(10, 1);
    int painted = 0;
    auto text = paint_timing(10, 1, &painted);
    // The text in the two cells before the last, a blank cell before it.
    EXPECT_EQ(text[0].substr(6 * 8, 3 * 8), std::string(8, ' ') + std::string(8, 'A') + std::string(8, 'B'));
    EXPECT_EQ(text[0].substr(0, 8), std::string(8, '='));

    // A bar of two cells is too short for two digits and a blank.
    vs.records.clear();
    vs.add(sample(0, 0, 0xAB));
    vs.add(sample(64, 0, 0xCD));
    vs.add(sample(400, 0, 0xEF));
    text = paint_timing(10, 1, &painted);
    EXPECT_EQ(text[0].substr(0, 16), std::string(16, '='));
}

TEST(tchart_format, BarValuesByDisplayFormat) {
    const struct {
        uint64_t value;
        int size;
        uint32_t format;
        bool little;
        const char* text;
    } cases[] = {
        {0xAB, 1, 0, false, "AB"},
        {0x1234, 2, 0, false, "1234"},
        {0xDEADBEEF, 4, 0, false, "DEADBEEF"},
        {0x0102030405060708ULL, 8, 0, false, "0102030405060708"},
        {0xFFFFFFFF, 4, 0x11, false, "-1"},
        {0xFFFFFFFF, 4, 0x01, false, "4294967295"},
        {0x4142, 2, 3, false, "'AB'"},
        {0x4142, 2, 3, true, "'BA'"},
        {0x41000A, 4, 3, false, "'.A..'"},
    };
    for (const auto& k : cases) {
        char b[32] = {};
        EXPECT_EQ(tchart_format_bar_value(b, k.value, k.size, k.format, k.little), int(std::strlen(k.text)));
        EXPECT_STREQ(b, k.text);
    }
}

// --- function bars ------------------------------------------------------------------------

TEST_F(chart_test, FunctionBarsRunningCalleeAndCallerOnTheStack) {
    vs.add(sample(0, 0));
    vs.add(sample(1000, 0));
    open(10, 2, 25);
    c.chart_kind = tck_func;
    teval_state& e = c.eval;
    e.mode = tem_chart_symbol;
    e.entries.resize(2);
    e.order = {0, 1};
    e.order_count = 2;
    auto node = [&](int64_t t, int32_t slot, uint8_t kind) {
        teval_change n;
        n.time = t;
        n.position = t;
        n.entry_slot = slot;
        n.kind = kind;
        teval_append_change(e, n);
    };
    node(0, 0, tck_active);    // main runs
    node(80, 1, tck_active);   // f called at pixel 20
    node(160, 0, tck_ended);   // f returns at pixel 40
    node(240, 1, tck_active);  // f again at pixel 60 ...
    node(242, 0, tck_ended);   // ... and back within the same pixel
    node(400, 0, tck_plain);
    tchart_clear_lines(w, 0);
    int painted = 0;
    EXPECT_EQ(tchart_paint_function_bars(w, 10, 1, 0, 0, &painted), 0);
    EXPECT_EQ(painted, 10);
    const auto text = tchart_graph_text(w);
    // main: running (planes 0 and 1) until pixel 20, on the stack (plane 0)
    // while f runs, running again from pixel 40.
    EXPECT_EQ(text[0].substr(1, 18), std::string(18, '|'));
    EXPECT_EQ(text[0].substr(21, 18), std::string(18, '_'));
    EXPECT_EQ(text[0].substr(41, 18), std::string(18, '|'));
    // f: running from 20 to 40; called and returned in pixel 60: plane 1
    // only there.
    EXPECT_EQ(text[1].substr(21, 18), std::string(18, '|'));
    EXPECT_EQ(text[1][60], '~');
    EXPECT_EQ(text[1].substr(41, 18), std::string(18, ' '));
}

TEST_F(chart_test, TaskStatesColourEachTaskAndMarkTwoChangesInAPixel) {
    vs.add(sample(0, 0));
    vs.add(sample(1000, 0));
    open(10, 2, 25);
    c.chart_kind = tck_task_state;
    teval_state& e = c.eval;
    e.mode = tem_chart_task_state;
    auto node = [&](int64_t t, uint8_t states) {
        teval_change n;
        n.time = t;
        n.position = t;
        n.nibbles = {states};  // task 0 in the low nibble
        teval_append_change(e, n);
    };
    node(0, 0x21);    // task 0 running (1), task 1 ready (2)
    node(80, 0x12);   // pixel 20: they swap
    node(160, 0x13);  // pixel 40: task 0 waits (3) ...
    node(161, 0x11);  // ... and runs again in the same pixel
    node(400, 0x11);
    tchart_clear_lines(w, 0);
    int painted = 0;
    EXPECT_EQ(tchart_paint_task_states(w, 10, 1, 0, 0, &painted), 0);
    EXPECT_EQ(painted, 10);
    auto planes = [&](int x, int line) {
        const uint8_t* p = tchart_cell(w, x / 8, line);
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        return (p[0] & bit ? 1 : 0) | (p[1] & bit ? 2 : 0) | (p[2] & bit ? 4 : 0);
    };
    EXPECT_EQ(planes(10, 0), 3);  // running: planes 0 and 1
    EXPECT_EQ(planes(10, 1), 5);  // ready: planes 0 and 2
    EXPECT_EQ(planes(30, 0), 5);
    EXPECT_EQ(planes(30, 1), 3);
    EXPECT_EQ(planes(40, 0), 4);  // two changes in the pixel: plane 2 only
    EXPECT_EQ(planes(40, 1), 3);  // task 1 did not change there
    EXPECT_EQ(planes(41, 0), 3);
}

// --- zoom and scroll ------------------------------------------------------------------------

TEST_F(chart_test, ZoomStepsStopAtTheirLimits) {
    for (int i = 0; i < 10; ++i) vs.add(sample(i * 100, 0));
    open(20, 1);
    c.zoom_code = 48;
    c.time_per_pixel = 8;
    tchart_zoom_press(w, -1);
    EXPECT_EQ(c.zoom_code, 32);
    EXPECT_EQ(c.time_per_pixel, 4);
    tchart_zoom_press(w, -1);
    EXPECT_EQ(c.zoom_code, 32);

    c.time_mode = tcm_records;
    c.zoom_code = 465;
    tchart_zoom_press(w, 1);
    EXPECT_EQ(c.zoom_code, 480);
    tchart_zoom_press(w, 1);
    EXPECT_EQ(c.zoom_code, 480);

    c.time_mode = tcm_time;
    c.zoom_code = 630;
    tchart_zoom_press(w, 1);
    EXPECT_EQ(c.zoom_code, 640);
}

TEST_F(chart_test, ZoomOutKeepsTheCursorTimeAndStartsNoEarlierThanZero) {
    for (int i = 0; i < 10; ++i) vs.add(sample(i * 100, 0));
    open(20, 1);
    tchart_set_cursor_x(w, 0);
    ASSERT_EQ(c.cursor_time, 0);
    tchart_zoom_press(w, 1);
    EXPECT_EQ(c.view_start, 0);
    EXPECT_EQ(c.zoom_code, 48);
    // The time under the cursor stays under it.
    tchart_set_cursor_x(w, 50);
    const int64_t t = c.cursor_time;
    tchart_zoom_press(w, -1);
    EXPECT_EQ(c.view_start + 50 * c.time_per_pixel, t);
}

TEST_F(chart_test, ZoomFullAndZoomToAShortRange) {
    for (int i = 0; i < 1000; ++i) vs.add(sample(i, 0));
    open(20, 1);
    c.time_mode = tcm_records;
    tchart_zoom_full(w);
    // The smallest code whose 160 pixels cover 999 x 256 units.
    const int64_t extent = 999 * 256;
    EXPECT_GE(160 * c.time_per_pixel, extent);
    EXPECT_LT(160 * int64_t(zoom_scale_mul(c.zoom_code - 1, 1)), extent);
    EXPECT_EQ(c.view_start, 0);

    // A range shorter than the graph at the finest zoom is centred.
    tchart_zoom_to_range(w, 1000, 1100, 20);
    EXPECT_EQ(c.zoom_code, 32);
    EXPECT_EQ(c.view_start, 1000 - (160 * 4 - 100) / 2);
}

TEST_F(chart_test, ScrollingStopsAtZeroAndReportsThePassedEnd) {
    for (int i = 0; i < 10; ++i) vs.add(sample(i * 10, 0));
    open(20, 1);
    c.view_limit = 90;
    c.view_start = 40;
    EXPECT_EQ(tchart_scroll_pixels(w, -100), 2);
    EXPECT_EQ(c.view_start, 0);
    EXPECT_EQ(tchart_scroll_pixels(w, 20), 2);  // at 80, before the limit
    EXPECT_EQ(tchart_scroll_pixels(w, 20), 1);  // at 160, past it: still moves
    EXPECT_EQ(c.view_start, 160);
}

TEST_F(chart_test, AStepOverAStretchWithoutChangesJumpsToTheNextRecord) {
    vs.add(sample(0, 0));
    vs.add(sample(100000, 1));
    vs.add(sample(100040, 0));
    c.line_channel = {bit_channel("A")};
    open(10, 1);
    c.view_start = 1000;  // inside the long stretch of record 0
    EXPECT_EQ(tchart_jump_to_record(w, 1), 1);
    EXPECT_EQ(c.view_start, 100000 - 40 * 4);
    // With a change in view the ordinary scroll applies.
    EXPECT_EQ(tchart_jump_to_record(w, 1), 0);
}

// --- value zoom -----------------------------------------------------------------------------

TEST_F(chart_test, ValueZoomOutRoundsTheOriginAndRowsSelectARange) {
    open(10, 4);
    c.draw_mode = 1;
    c.value_bits = 16;
    c.value_shift = 3;
    c.value_per_pixel = fp_ldexp(fp_one, 3);
    c.value_origin = fp_from_i64(13);
    c.cursor_x = 5;
    c.cursor_y = tchart_graph_height(w) - 1;  // the bottom row
    tchart_value_zoom_out(w);
    EXPECT_EQ(c.value_shift, 4);
    EXPECT_EQ(fp_to_i64(c.value_origin), 0);

    // A selection of 20 rows at per pixel 1 (graph height 40: cells of 10
    // pixel rows): the largest power of two for which half the graph
    // covers less than 20.
    const int H = tchart_graph_height(w);
    ASSERT_EQ(H, 40);
    c.value_shift = 0;
    c.value_per_pixel = fp_one;
    c.value_origin = fp_zero;
    tchart_value_zoom_rows(w, 10, 30);
    EXPECT_EQ(c.value_shift, -1);
    EXPECT_EQ(fp_to_i64(c.value_origin), H - 30 - 1);
}

// --- options --------------------------------------------------------------------------------

TEST(tchart_options, StylesFillAndTrackCombineAsTheHandlersSay) {
    tchart_option_settings s;
    tchart_opt_style(s, tds_color);
    tchart_opt_style(s, tds_vector);
    EXPECT_EQ(s.draw_style, tds_vector);  // Vector drops the colour
    tchart_opt_style(s, tds_color);
    EXPECT_EQ(s.draw_style, tds_vector | tds_color);
    tchart_opt_fill(s, 1);
    tchart_opt_fill(s, 2);
    EXPECT_EQ(s.fill, 3);
    tchart_opt_track(s);
    tchart_opt_zoomtrack(s);
    EXPECT_EQ(s.track, 5);
    tchart_settings_chart_defaults(s, tck_duration);
    EXPECT_EQ(s.duration_kind, 1);
    EXPECT_EQ(s.draw_style, tds_vector);
    EXPECT_EQ(s.incremental, 1);
    EXPECT_EQ(s.decode[0], tchart_decode_unset);
    tchart_settings_timing_defaults(s);
    EXPECT_EQ(s.draw_style, tds_points);
    EXPECT_EQ(s.incremental, 0);
    EXPECT_EQ(s.duration_kind, -1);
}

// --- pop-up commands, callbacks, change search ------------------------------------------------------

TEST_F(chart_test, MarkCommandTextsByRecordsAndForFiles) {
    for (int i = 0; i < 50; ++i) vs.add(sample(i, 0));
    vs.renumber(-40);
    vs.source.live = 0;  // a loaded file
    vs.source.kind = tsk_onchip;
    open(10, 1);
    c.time_mode = tcm_records;
    c.cursor_record = -25;
    EXPECT_EQ(tchart_mark_text(w, 1), "ZERO -25.");
    EXPECT_EQ(tchart_mark_text(w, 0), "Onchip.REF -25. /FILE");
    EXPECT_EQ(tchart_mark_text(w, 2), "Onchip.BM , -25. /FILE");
    EXPECT_EQ(tchart_cts_text(w), "CTS.ON");
    c.cursor_x = 3;
    EXPECT_EQ(tchart_cts_text(w), "CTS.GOTO -25. /FILE");
    // Cycles belongs to CHART windows, Measure to TIMING lines.
    EXPECT_EQ(tchart_cycles_text(w), "");
    c.chart_kind = tck_func;
    EXPECT_EQ(tchart_measure_text(w), "");
    EXPECT_NE(tchart_cycles_text(w).find("Onchip.STAT.CYcle ("), std::string::npos);
}

TEST_F(chart_test, RemovingLinesAndTheZoomWindowStatus) {
    for (int i = 0; i < 5; ++i) vs.add(sample(i * 10, 0));
    c.line_channel = {bit_channel("A"), bit_channel("B"), bit_channel("C")};
    open(10, 3);
    c.selected_line = -1;
    EXPECT_EQ(tchart_remove_line(w), 0);
    c.selected_line = 2;  // the bottom line: the selection moves up
    EXPECT_EQ(tchart_remove_line(w), 1);
    EXPECT_EQ(c.line_count, 2);
    EXPECT_EQ(c.selected_line, 1);
    EXPECT_EQ(std::string(c.line_channel[1].name), "B");
    c.selected_line = 0;
    EXPECT_EQ(tchart_remove_line(w), 1);
    EXPECT_EQ(std::string(c.line_channel[0].name), "B");
    // The status line of a pending Zoom Window starts with its width.
    c.zoom_window_pending = 1;
    c.zoom_window_time = 0;
    c.cursor_time = 128;
    EXPECT_EQ(tchart_status_text(w).rfind("C-W: ", 0), 0u);
    EXPECT_EQ(tchart_cursor_info(w).rfind("C-W: ", 0), 0u);
    c.zoom_window_pending = 0;
    const std::string info = tchart_cursor_info(w);
    EXPECT_EQ(info.find("C-R: "), std::string::npos);  // the source has no reference time
    EXPECT_EQ(info.rfind("C-Z:", 0), 0u);
    EXPECT_NE(info.find("\nC-T: "), std::string::npos);
    EXPECT_NE(info.find("\nscale:"), std::string::npos);
    c.time_mode = tcm_records;
    EXPECT_EQ(tchart_cursor_info(w), "");
    c.time_mode = tcm_time;
    c.zoom_window_pending = 1;
    // Escape ends it.
    EXPECT_EQ(tchart_cancel(w), 1);
    EXPECT_EQ(c.zoom_window_pending, 0);
}

TEST_F(chart_test, ChangeSearchFindsTheNextAndThePreviousChange) {
    for (auto [t, b] : std::vector<std::pair<int64_t, uint8_t>>{{0, 0}, {40, 0}, {80, 1}, {120, 1}, {160, 0}})
        vs.add(sample(t, b));
    c.line_channel = {bit_channel("A")};
    open(10, 1);
    tchart_set_cursor_x(w, 0);
    ASSERT_EQ(c.cursor_record, 0);
    EXPECT_EQ(tchart_find_change(w, 0, false), 2);
    EXPECT_EQ(vs.source.cursor, 2);
    EXPECT_EQ(c.track_mode, 4);  // the chart follows once
    tchart_set_cursor_x(w, 40);  // record 4
    ASSERT_EQ(c.cursor_record, 4);
    // Backwards: the cursor lands on the first record of the new value.
    EXPECT_EQ(tchart_find_change(w, 0, true), 2);
    // No change after the last record.
    EXPECT_EQ(tchart_find_change(w, 0, false), trace_record_unset);

    // A click on the last label cell of the line searches forward, on the
    // cell before it backwards; on the name it selects the channel.
    tchart_set_cursor_x(w, 0);
    mouse().window = w;
    mouse().line = w->view.fixed_lines_shown;
    mouse().column = w->view.fixed_cols_shown - 1;
    vs.source.cursor = trace_record_unset;
    EXPECT_EQ(tchart_window_event(w, 2), 1);
    EXPECT_EQ(vs.source.cursor, 2);
    mouse().column = 3;
    EXPECT_EQ(tchart_window_event(w, 2), 1);
    EXPECT_EQ(c.selected_line, 0);
}

TEST_F(chart_test, APaintZoomsToTheWholeTraceOnceItIsReadable) {
    c.line_channel = {bit_channel("A")};
    open(10, 1);
    c.zoom_pending = 2;
    windows().current = w;
    // Nothing recorded: a loaded file that is not there.
    EXPECT_EQ(tchart_paint(w), tpr_stale);
    EXPECT_EQ(c.status_field, "    no file ");
    EXPECT_EQ(c.zoom_pending, 2);

    for (auto [t, b] : std::vector<std::pair<int64_t, uint8_t>>{{1000, 0}, {1100, 1}, {1200, 0}, {1300, 1}})
        vs.add(sample(t, b));
    int result = 0;
    for (int i = 0; i < 10 && result != tpr_complete; ++i) result = tchart_paint(w);
    EXPECT_EQ(result, tpr_complete);
    EXPECT_EQ(c.zoom_pending, 0);
    // The 300 time units fit the 80 pixels at the finest zoom: centred.
    EXPECT_EQ(c.zoom_code, 32);
    EXPECT_EQ(c.view_start, 1000 - (80 * 4 - 300) / 2);
    const auto text = tchart_graph_text(w);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].substr(0, 2), "  ");  // before the first record
    EXPECT_EQ(text[0].substr(2, 25), std::string(25, '_'));
    EXPECT_EQ(text[0][27], '|');            // 1100: (1100 - 990) / 4
    EXPECT_EQ(text[0][28], '~');
    // Painted again only when something changes.
    EXPECT_EQ(c.columns_complete, 1);
}

// The selection rectangle in the highlight plane (byte 10 of the cells):
// each cell's bits of the pixel columns it covers, on each line it covers.
TEST_F(chart_test, SelectionsAreDrawnInTheHighlightPlaneUntilTheyEnd) {
    for (int i = 0; i < 100; ++i) vs.add(sample(i * 4, uint8_t(i & 1)));
    c.line_channel = {bit_channel("A"), bit_channel("B")};
    open(8, 2);
    windows().current = w;
    auto paint = [&] {
        int result = 0;
        for (int i = 0; i < 10 && result != tpr_complete; ++i) result = tchart_paint(w);
        EXPECT_EQ(result, tpr_complete);
    };
    auto highlight = [&](int line) {
        std::vector<int> v;
        for (int x = 0; x < 8; ++x) v.push_back(tchart_cell(w, x, line)[tpl_selection]);
        return v;
    };
    const std::vector<int> none(8, 0);
    paint();
    EXPECT_EQ(highlight(0), none);
    const std::vector<std::string> waveform = tchart_graph_text(w);
    // A Zoom Window from pixel 10 to the cursor at 45: every line.
    tchart_set_cursor_x(w, 10);
    tchart_zoom_window(w);
    tchart_set_cursor_x(w, 45);
    paint();
    const std::vector<int> window = {0, 0x3F, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0};
    EXPECT_EQ(highlight(0), window);
    EXPECT_EQ(highlight(1), window);
    EXPECT_EQ(c.selection_drawn, 1);
    // The waveforms themselves are untouched by it.
    EXPECT_EQ(tchart_graph_text(w), waveform);
    // The other way round the same span.
    tchart_set_cursor_x(w, 2);
    paint();
    EXPECT_EQ(highlight(0), (std::vector<int>{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
    // Escape ends it: the next paint removes it.
    EXPECT_EQ(tchart_cancel(w), 1);
    paint();
    EXPECT_EQ(highlight(0), none);
    EXPECT_EQ(c.selection_drawn, 0);
    // A press on a channel's name selects its line, drawn over that line's
    // rows from the Zoom Window's start to the cursor; a press in the graph
    // ends it.
    mouse().window = w;
    mouse().line = w->view.fixed_lines_shown + 1;
    mouse().column = 3;
    EXPECT_EQ(tchart_window_event(w, 2), 1);
    EXPECT_EQ(c.selected_line, 1);
    paint();
    EXPECT_EQ(highlight(0), none);
    EXPECT_EQ(highlight(1), (std::vector<int>{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
    mouse().column = w->view.fixed_cols_shown + 4;
    EXPECT_EQ(tchart_window_event(w, 2), 1);
    paint();
    EXPECT_EQ(highlight(1), none);
}

TEST_F(chart_test, ZoomWindowTakesTwoStepsAndADroppedCursorCentresByTime) {
    for (int i = 0; i < 100; ++i) vs.add(sample(i * 100, 0));
    open(20, 1);
    c.zoom_code = 160;
    c.time_per_pixel = int64_t(zoom_scale_mul(160, 1));
    tchart_set_cursor_x(w, 10);
    const int64_t a = c.cursor_time;
    tchart_zoom_window(w);
    EXPECT_EQ(c.zoom_window_pending, 1);
    tchart_set_cursor_x(w, 30);
    const int64_t b = c.cursor_time;
    tchart_zoom_window(w);
    EXPECT_EQ(c.zoom_window_pending, 0);
    // The range fills the graph at the finest code that holds it, centred.
    EXPECT_GE(160 * c.time_per_pixel, b - a);
    EXPECT_LT(160 * int64_t(zoom_scale_mul(c.zoom_code - 1, 1)), b - a);
    EXPECT_EQ(c.view_start, a - (160 * c.time_per_pixel - (b - a)) / 2);

    // A wheel notch (one line) zooms out by four codes.
    const int code = c.zoom_code;
    EXPECT_EQ(tchart_window_event(w, 528), 1);
    w->scroll_dy = 1;
    tchart_scroll(w);
    EXPECT_EQ(c.zoom_code, code + 4);
    EXPECT_EQ(w->scroll_dy, 0);

    host_queries().track_time = 4321;
    windows().event_text = ":T:";
    EXPECT_EQ(tchart_window_event(w, 106), 1);
    EXPECT_EQ(c.pending_action, 2);
    EXPECT_EQ(c.pending_time, 4321);
    // By records a dropped time means nothing.
    c.pending_action = 0;
    c.time_mode = tcm_records;
    EXPECT_EQ(tchart_window_event(w, 106), 1);
    EXPECT_EQ(c.pending_action, 0);
}

}  // namespace
}  // namespace ksx::test

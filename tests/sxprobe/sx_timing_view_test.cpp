// The timing view of the SX recordings: the axis model (record at a time,
// zoom codes, fits, pixel conversions), the waveform renderer (levels,
// edges, short pulses, unknown data, bus texts), the draw cycle (frame,
// markers, cursor values, unreadable recordings), change search, jumps over
// gaps, tracking, the pointer gestures and menu texts, and the value graphs
// with their value axis.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/interp.h"
#include "core/message.h"
#include "screen/local_menu.h"
#include <cmath>
#include "core/screen_fixture.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_timing_view.h"

namespace ksx::test {
namespace {

// A recording held in memory: one time and a few channel bytes per record.
struct memory_recording {
    std::vector<sx_tview_record> records;
    int32_t first = 0, last = -1, reference = sx_tview_no_record, current = sx_tview_no_record, track = -1;
    int64_t start = 0, end = 0, ref_time = sx_tview_no_time, trigger = 0;
    bool readable = true;
    bool loading = false;
    uint32_t changes = 0;
    sx_tview_recording rec;

    memory_recording() {
        rec.owner = this;
        rec.current_record = &current;
        rec.track_request = &track;
        rec.first = &first;
        rec.last = &last;
        rec.reference = &reference;
        rec.start_time = &start;
        rec.end_time = &end;
        rec.reference_time = &ref_time;
        rec.trigger_time = &trigger;
        rec.prepare = [](sx_tview_recording& r, int*) { return static_cast<memory_recording*>(r.owner)->readable ? 0 : -1; };
        rec.read = [](sx_tview_recording& r, int32_t n, sx_tview_record& out, int) {
            auto& m = *static_cast<memory_recording*>(r.owner);
            if (n < m.first || n > m.last) return false;
            out = m.records[size_t(n - m.first)];
            return true;
        };
        rec.loading = [](sx_tview_recording& r) { return static_cast<memory_recording*>(r.owner)->loading; };
        rec.take_changes = [](sx_tview_recording& r) {
            auto& m = *static_cast<memory_recording*>(r.owner);
            const uint32_t c = m.changes;
            m.changes = 0;
            return c;
        };
    }
    void add(int64_t time, uint8_t byte0, uint8_t byte1 = 0, uint8_t status = 0) {
        sx_tview_record r;
        for (int i = 0; i < 8; ++i) r.b[svb_time + i] = uint8_t(uint64_t(time) >> (8 * i));
        r.b[0] = byte0;
        r.b[1] = byte1;
        r.b[svb_status] = status;
        records.push_back(r);
        last = first + int32_t(records.size()) - 1;
        start = records.front().time();
        end = records.back().time();
    }
};

uint64_t byte1_value(const sx_tview_item&, const uint8_t* record) { return record[1]; }

sx_tview_item bus_item() {
    sx_tview_item it;
    it.name = "w.bus";
    it.byte_count = 1;
    it.value = byte1_value;
    return it;
}

struct tview_test : screen_test {
    memory_recording m;
    window_record* w = nullptr;
    timing_view* v = nullptr;
    std::vector<std::string> executed;
    static inline std::vector<std::string>* sink = nullptr;

    void SetUp() override {
        screen_test::SetUp();
        sx_timing_view_reset();
        sink = &executed;
        sx_tview_neighbours().execute = [](const std::string& t) { sink->push_back(t); };
        sx_tview_neighbours().zero_time = [] { return int64_t(0); };
    }
    void TearDown() override {
        sx_timing_view_reset();
        sx_tview_neighbours() = sx_tview_services{};
        screen_test::TearDown();
    }
    // A view of `columns` graph columns and `lines` lines over the
    // recording, 4 ticks a pixel from time 0.
    void open(int columns, int lines, std::vector<sx_tview_item> items, uint32_t kind = tvk_timing,
              int32_t scale = tvs_time, int32_t draw_mode = tvd_vector) {
        tview_open_request r;
        r.kind = kind;
        r.items = std::move(items);
        r.scale_mode = scale;
        r.draw_mode = draw_mode;
        r.y_scale = fp_nan;
        r.pair_mode = kind == tvk_duration ? 1 : -1;
        w = tview_open(m.rec, r);
        ASSERT_NE(w, nullptr);
        v = sx_tview_of(w);
        ASSERT_NE(v, nullptr);
        w->view.fixed_cols_shown = w->fixed_cols;
        w->view.fixed_lines_shown = w->fixed_lines;
        w->view.width = int16_t(w->fixed_cols + columns);
        w->view.height = int16_t(w->fixed_lines + lines);
        ASSERT_EQ(tview_cell_width(w), 8);
        // No fit: the view starts at 0 with code 32.
        v->first_draw = false;
        v->range_request = 0;
        tview_set_zoom(*v, 32);
        v->left = 0;
    }
    std::vector<std::string> draw_all() {
        for (int i = 0; i < 50; ++i)
            if (tview_draw(w) != tvr_again) break;
        return tview_graph_text(w);
    }
    // The characters of one line of the window's cell buffer.
    std::string line_text(int line) const {
        std::string t;
        for (int x = 0; x < w->buf_width; ++x) t += char(w->cells[size_t(line) * size_t(w->buf_width) + size_t(x)] & 0xFF);
        return t;
    }
    void at_pixel(int x, int y) {
        window_ops_state& ms = mouse();
        ms.window = w;
        ms.column = w->view.fixed_cols_shown + x / 8;
        ms.rem_x = x % 8;
        ms.line = w->view.fixed_lines_shown + y / tview_cell_height(w);
        ms.rem_y = y % tview_cell_height(w);
    }
};

// --- axis model ------------------------------------------------------------------------------

TEST_F(tview_test, RecordAtTime) {
    for (int i = 0; i < 4; ++i) m.add(10 * i, 0);
    const struct {
        int64_t t;
        int32_t record;
    } cases[] = {{-1, -1}, {0, 0}, {15, 1}, {29, 2}, {30, 3}, {31, 4}};
    for (const auto& k : cases) EXPECT_EQ(sx_record_at_time(m.rec, k.t), k.record) << k.t;
    // One record: a later time yields that record; an empty recording
    // yields first (last + 1).
    memory_recording one;
    one.add(100, 0);
    EXPECT_EQ(sx_record_at_time(one.rec, 500), 0);
    memory_recording none;
    EXPECT_EQ(sx_record_at_time(none.rec, 5), 0);
}

TEST_F(tview_test, ZoomCodesAndPixelConversions) {
    EXPECT_EQ(tview_scale_of(32), 4);
    EXPECT_EQ(tview_scale_of(48), 8);
    EXPECT_EQ(tview_scale_of(52), 10);
    EXPECT_EQ(tview_scale_of(640), int64_t(1) << 40);
    m.add(0, 0);
    m.add(4000, 0);
    open(10, 1, {sx_tview_channel_item("x.0", 0, 1)});
    EXPECT_EQ(tview_x_to_pixel(*v, 40), 10);
    EXPECT_EQ(tview_x_to_pixel(*v, -40), -10);
    EXPECT_EQ(tview_x_to_pixel(*v, INT64_MAX / 2), 16'777'215);
    EXPECT_EQ(tview_x_to_pixel(*v, INT64_MIN / 2), -16'777'215);
    // Zoom In at 32 stays, Out at 640 stays, In from 50 stops at 48.
    tview_zoom_in(w);
    EXPECT_EQ(v->zoom, 32);
    tview_set_zoom(*v, 640);
    tview_zoom_out(w);
    EXPECT_EQ(v->zoom, 640);
    tview_set_zoom(*v, 50);
    tview_zoom_in(w);
    EXPECT_EQ(v->zoom, 48);
    tview_zoom_out(w);
    EXPECT_EQ(v->zoom, 64);
    EXPECT_GE(v->left, 0);
    // Fitting 4000 ticks into 80 pixels: the smallest code whose 80 pixels
    // cover it (50 ticks a pixel: code 83 gives 19 x 4 = 76 < 50? no: 52).
    tview_fit_range(w, 0, 4000);
    EXPECT_GE(80 * v->per_pixel, 4000);
    EXPECT_LT(80 * tview_scale_of(v->zoom - 1), 4000);
    EXPECT_EQ(v->left, 0);
}

TEST_F(tview_test, RecordScaleLookups) {
    m.first = -5;
    for (int i = 0; i < 11; ++i) m.add(i, 0);
    open(10, 1, {sx_tview_channel_item("x.0", 0, 1)}, tvk_timing, tvs_records);
    EXPECT_EQ(tview_record_at_x(*v, -1), -6);
    EXPECT_EQ(tview_record_at_x(*v, 256 * 3 + 255), -2);
    EXPECT_EQ(tview_record_at_x(*v, int64_t(1) << 32), 6);
    EXPECT_EQ(tview_record_to_x(*v, 0, 12345), 5 * 256);
    EXPECT_EQ(tview_recording_origin(*v), 5 * 256);
}

// --- waveforms ---------------------------------------------------------------------------------

TEST_F(tview_test, LevelsAndEdges) {
    m.add(0, 0);
    m.add(40, 1);   // pixel 10
    m.add(80, 0);   // pixel 20
    open(4, 1, {sx_tview_channel_item("x.0", 0, 1)});
    const auto text = draw_all();
    ASSERT_EQ(text.size(), 1u);
    // Nothing after the last record's pixel.
    EXPECT_EQ(text[0], std::string(10, '_') + "|" + std::string(9, '~') + "\\");
}

TEST_F(tview_test, PulseShorterThanAPixelAndEqualRecords) {
    m.add(0, 0);
    m.add(41, 1);   // pixel 10 ...
    m.add(42, 0);   // ... back to 0 in the same pixel
    m.add(80, 0);   // pixel 20, equal data: the level only
    m.add(120, 0);
    open(4, 1, {sx_tview_channel_item("x.0", 0, 1)});
    const auto text = draw_all();
    EXPECT_EQ(text[0], std::string(10, '_') + "#" + std::string(19, '_') + "_");
}

TEST_F(tview_test, InvalidDataIsUnknownInEveryRow) {
    m.add(0, 1);
    m.add(40, 1, 0, svb_status_invalid);
    m.add(80, 1);
    m.add(100, 1);
    open(4, 2, {sx_tview_channel_item("x.0", 0, 1), sx_tview_channel_item("x.1", 0, 2)});
    const auto text = draw_all();
    ASSERT_EQ(text.size(), 2u);
    for (const std::string& line : text) {
        EXPECT_EQ(line.substr(11, 9), std::string(9, '?')) << line;
        EXPECT_NE(line[0], '?');
    }
}

TEST_F(tview_test, BusShowsItsValueOnceItLastsThreeCells) {
    m.add(0, 0, 0x3C);
    m.add(4 * 40, 0, 0x5A);   // pixel 40: the first value lasted 5 cells
    m.add(4 * 52, 0, 0x11);   // pixel 52: the second one 1.5 cells
    m.add(4 * 200, 0, 0x11);
    open(30, 1, {bus_item()});
    const auto text = draw_all();
    // " 3C" in the three cells before the change, then no text for 5A.
    EXPECT_EQ(text[0].substr(16, 24), std::string(8, ' ') + std::string(8, '3') + std::string(8, 'C'));
    EXPECT_EQ(text[0].find('5'), std::string::npos);
    EXPECT_NE(text[0].find("11"), std::string::npos);
}

// --- draw cycle ----------------------------------------------------------------------------------

TEST_F(tview_test, FrameMarkersAndCursorValues) {
    m.add(-40, 0);
    m.add(0, 1);      // the trigger record's time
    m.add(40, 0);
    m.add(120, 1);
    m.trigger = 0;
    m.ref_time = 40;
    m.reference = 2;
    open(6, 1, {sx_tview_channel_item("x.0", 0, 1)});
    v->left = 0;
    draw_all();
    EXPECT_EQ(v->done, 1);
    EXPECT_EQ(tview_plane_columns(w, tvp_trigger), std::vector<int>{0});
    EXPECT_EQ(tview_plane_columns(w, tvp_reference), std::vector<int>{10});
    // The cursor at pixel 5 (record 1, value 1).
    tview_set_cursor_pixel(w, 5);
    EXPECT_EQ(v->cursor_record, 1);
    draw_all();
    EXPECT_EQ(tview_plane_columns(w, tvp_cursor), std::vector<int>{5});
    const std::string row = line_text(w->fixed_lines);
    EXPECT_EQ(row.substr(0, 2), "1 ") << row;
    EXPECT_NE(row.find("x.0"), std::string::npos) << row;
    // Outside the recording: blanks.
    tview_set_cursor_pixel(w, 40);
    draw_all();
    EXPECT_EQ(line_text(w->fixed_lines).substr(0, 2), "  ");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// --- change search, jumps, tracking ----------------------------------------------------------------

struct tview_move_test : tview_test {
    void SetUp() override {
        tview_test::SetUp();
        // x.0: 0 0 1 1 1 0 at times 0, 40, ... (pixels 0, 10, 20 ...).
        const uint8_t levels[] = {0, 0, 1, 1, 1, 0};
        for (int i = 0; i < 6; ++i) m.add(40 * i, levels[i]);
        open(10, 1, {sx_tview_channel_item("x.0", 0, 1)});
        msg_reset();
    }
};

TEST_F(tview_move_test, FindChangeForwardAndBackward) {
    tview_set_cursor_pixel(w, 0);
    EXPECT_EQ(tview_find_change(w, 0, false), 1);
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(v->pending_move, 3);
    EXPECT_EQ(v->pending_record, 2);
    EXPECT_EQ(v->track, 4);
    // Backward from record 4: the change lies between 1 and 2; the cursor
    // goes to the first record of the current value.
    tview_set_cursor_pixel(w, 40);
    EXPECT_EQ(v->cursor_record, 4);
    EXPECT_EQ(tview_find_change(w, 0, true), 1);
    EXPECT_EQ(m.current, 2);
    // Forward from the last record: nothing.
    tview_set_cursor_pixel(w, 50);
    EXPECT_EQ(v->cursor_record, 5);
    EXPECT_EQ(tview_find_change(w, 0, false), 0);
    EXPECT_EQ(msg_current_text(), "no more changes");
}

TEST_F(tview_move_test, PendingMoveCentresTheCursorAndTrackingFollows) {
    // Another window published time 160 (record 4): a TRACK view follows,
    // a RECSCALE view does not.
    v->track = 1;
    sx_tview_tracking& t = sx_tview_tracked();
    t.time = 160;
    t.valid = true;
    t.publisher = nullptr;
    ++t.serial;
    m.track = -1;
    tview_refresh_check(w);
    EXPECT_EQ(v->pending_move, 2);
    draw_all();
    EXPECT_EQ(v->pending_move, 0);
    EXPECT_EQ(v->cursor_x, 160);
    EXPECT_EQ(v->cursor_record, 4);
    EXPECT_EQ(v->cursor_px, tview_width(w) / 2);
    // The view publishes its own cursor on commit.
    tview_set_cursor_pixel(w, 10);
    EXPECT_EQ(tview_event(w, 100), 1);
    EXPECT_EQ(m.current, v->cursor_record);
    EXPECT_EQ(m.track, 1);
    EXPECT_EQ(t.publisher, w);
    EXPECT_EQ(t.time, v->cursor_x);
    // The publishing window does not follow itself.
    tview_refresh_check(w);
    EXPECT_EQ(v->pending_move, 0);
    v->scale_mode = tvs_records;
    ++t.serial;
    t.publisher = nullptr;
    tview_refresh_check(w);
    EXPECT_EQ(v->pending_move, 0);
}

TEST_F(tview_move_test, LineStepIntoAGapJumpsToTheNextRecord) {
    m.add(100000, 1);  // far right of the window
    v->left = 240;     // right of record 5, left of record 6
    EXPECT_EQ(tview_jump_to_record(w, 1), 1);
    EXPECT_EQ(v->left, 100000 - int64_t(tview_width(w) / 2) * 4);
    EXPECT_EQ(msg_current_text(), "jumping to next record");
    // A view that shows records scrolls normally.
    v->left = 0;
    EXPECT_EQ(tview_jump_to_record(w, 1), 0);
    EXPECT_EQ(tview_hscroll_pixels(w, 8), 2);
    EXPECT_EQ(v->left, 32);
    EXPECT_EQ(v->scroll_columns, 1);
    tview_hscroll_pixels(w, -80);
    EXPECT_EQ(v->left, 0);
}

// --- pointer, wheel, menus ----------------------------------------------------------------------------

TEST_F(tview_move_test, DragOpensTheMeasuringWindowFromThreePixels) {
    at_pixel(20, 4);
    EXPECT_EQ(tview_event(w, 2), 1);
    EXPECT_EQ(v->cursor_px, 20);
    at_pixel(22, 4);
    tview_event(w, 8);
    EXPECT_FALSE(v->measuring);
    at_pixel(23, 4);
    tview_event(w, 8);
    EXPECT_TRUE(v->measuring);
    EXPECT_EQ(v->cursor_px, 23);
    at_pixel(60, 4);
    tview_event(w, 8);
    EXPECT_EQ(tview_measure_box(w).substr(0, 5), "C-W: ");
    tview_event(w, 3);
    // A press inside fits the window (20..60 pixels = 80..240 ticks).
    at_pixel(40, 4);
    EXPECT_EQ(tview_event(w, 2), 1);
    EXPECT_FALSE(v->measuring);
    EXPECT_GE(int64_t(tview_width(w)) * v->per_pixel, 160);
    EXPECT_LE(v->left, 80);
    // A press outside an open window closes it and moves the cursor.
    v->measuring = true;
    v->measure_anchor_x = tview_pixel_to_x(*v, 10);
    v->cursor_px = 12;
    at_pixel(50, 4);
    tview_event(w, 2);
    EXPECT_FALSE(v->measuring);
    EXPECT_EQ(v->cursor_px, 50);
}

TEST_F(tview_move_test, WheelNotchIsFourZoomSteps) {
    tview_set_zoom(*v, 48);
    EXPECT_EQ(tview_event(w, 528), 1);
    w->scroll_dy = 1;
    tview_scroll(w);
    EXPECT_EQ(v->zoom, 52);
    tview_event(w, 528);
    w->scroll_dy = -2;
    tview_scroll(w);
    EXPECT_EQ(v->zoom, 44);
}

TEST_F(tview_move_test, MenuCommandTexts) {
    // Set Zero in RECSCALE on record 125.
    memory_recording big;
    for (int i = 0; i < 200; ++i) big.add(i, 0);
    v->rec = &big.rec;
    v->scale_mode = tvs_records;
    tview_set_cursor_pixel(w, 125 * 256 / 4);
    EXPECT_EQ(v->cursor_record, 125);
    const command_record* menu = w->local_menu->first.records;
    auto run = [&](const char* name) {
        for (const command_record* r = menu + 1; r->declared; ++r)
            if (r->abbrev && std::string(r->abbrev) == name) r->handler(cmd_call{*r, interp(), nullptr});
    };
    windows().current = w;
    run("[:setzero]Set Zero");
    run("[:setref]Set Ref");
    big.rec.live = 0;
    run("[:alist]List");
    ASSERT_EQ(executed.size(), 3u);
    EXPECT_EQ(executed[0], "ZERO 125.");
    EXPECT_EQ(executed[1], "A.REF 125.");
    EXPECT_EQ(executed[2], "A.L 125. /FILE");
    // Zoom Window is offered only while a measuring window is open.
    EXPECT_EQ(w->local_menu->first.state(w, menu[1]), uint32_t(lm_greyed));
}

TEST_F(tview_move_test, NameColumnMarksSearchAndRowRemoval) {
    // A release on the right mark (field -1) searches the next change.
    tview_set_cursor_pixel(w, 0);
    window_ops_state& ms = mouse();
    ms.window = w;
    ms.column = w->view.fixed_cols_shown - 1;
    ms.line = w->view.fixed_lines_shown;
    EXPECT_EQ(tview_event(w, 101), 1);
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(tview_event(w, 104), 1);
    EXPECT_EQ(v->selected_row, 0);
    EXPECT_EQ(tview_event(w, 18), 1);
    EXPECT_TRUE(v->rows.empty());
    EXPECT_FALSE(v->follow_default_items);
}

// --- draw cycle states ------------------------------------------------------------------------------

TEST_F(tview_test, UnreadableRecordingShowsProcessingWhileLoading) {
    m.add(0, 0);
    m.add(40, 1);
    open(4, 1, {sx_tview_channel_item("x.0", 0, 1)});
    m.readable = false;
    m.loading = true;
    EXPECT_EQ(tview_draw(w), tvr_unreadable);
    EXPECT_EQ(v->status_field, "PROCESSING");
    EXPECT_NE(line_text(2).find("PROCESSING"), std::string::npos);
    m.loading = false;
    EXPECT_EQ(tview_draw(w), tvr_unreadable);
    EXPECT_EQ(v->status_field, "");
    m.readable = true;
    EXPECT_EQ(tview_draw(w), tvr_done);
}

TEST_F(tview_test, FirstDrawFitsTheRecordingAndAnOriginChangeKeepsTheRecords) {
    for (int i = 0; i < 5; ++i) m.add(1000 + 1000 * i, uint8_t(i & 1));
    m.trigger = 1000;
    open(10, 1, {sx_tview_channel_item("x.0", 0, 1)});
    v->first_draw = true;
    v->range_request = 2;
    v->origin = tview_recording_origin(*v);
    draw_all();
    EXPECT_EQ(v->range_request, 0);
    EXPECT_GE(int64_t(tview_width(w)) * v->per_pixel, 4000);
    const int64_t left = v->left;
    m.trigger = 1500;
    draw_all();
    EXPECT_EQ(v->left, left + 500);
}

// --- value graphs -------------------------------------------------------------------------------------

struct tview_value_test : tview_test {
    bool at(int x, int y) const { return plot_pixel_at(w, x, y, plot_base(w)); }
    int count() const {
        int n = 0;
        for (int y = 0; y < tview_lines(w) * tview_cell_height(w); ++y)
            for (int x = 0; x < tview_width(w); ++x) n += at(x, y);
        return n;
    }
};

TEST_F(tview_value_test, DrawOfAnEightBitItemSpansTheFullRange) {
    m.add(0, 0, 0);
    m.add(4, 0, 255);
    m.add(8, 0, 128);
    open(2, 16, {bus_item()}, tvk_draw, tvs_time, tvd_points);
    EXPECT_EQ(v->value_bits, 8);
    EXPECT_EQ(v->value_k, 0);
    EXPECT_EQ(w->content_height, 16);
    draw_all();
    const int H = 256;
    EXPECT_TRUE(at(0, H - 1));   // 0: bottom row
    EXPECT_TRUE(at(1, 0));       // 255: top row
    EXPECT_TRUE(at(2, H - 1 - 128));
    EXPECT_EQ(count(), 3);
}

TEST_F(tview_value_test, PointsAboveTheRangeVanishImpulsesReachTheTop) {
    m.add(0, 0, 200);
    m.add(4, 0, 10);
    open(2, 4, {bus_item()}, tvk_draw, tvs_time, tvd_points);  // 64 rows: 200 lies above
    draw_all();
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(at(1, 63 - 10));
    v->draw_mode = tvd_impulses;
    w->update_flags |= tvf_clear_all;
    draw_all();
    for (int y = 0; y < 64; ++y) EXPECT_TRUE(at(0, y)) << y;
}

TEST_F(tview_value_test, ValueFullBeforeAnythingWasDrawn) {
    m.add(0, 0, 1);
    open(2, 4, {bus_item()}, tvk_draw, tvs_time, tvd_points);
    v->value_k = 5;
    v->y_origin = fp_from_i32(7);
    tview_y_zoom_full(w);
    EXPECT_EQ(v->value_k, 0);
    EXPECT_TRUE(fp_is_zero(v->y_origin));
    // After drawing values 10..50 the range covers them from 10 on.
    m.records.clear();
    m.add(0, 0, 10);
    m.add(4, 0, 50);
    draw_all();
    tview_y_zoom_full(w);
    EXPECT_EQ(fp_to_i32(v->y_origin), 10);
    EXPECT_LT(0.5 * 63 * std::ldexp(1.0, v->value_k), 40.0);
    EXPECT_GE(63 * std::ldexp(1.0, v->value_k), 40.0);
}

TEST_F(tview_value_test, RateOfSixRecordsInOneMicrosecond) {
    // Records every 12,800 / 6 ticks; the spans are 10 pixels wide at a
    // scale where one span holds one microsecond.
    for (int i = 0; i <= 12; ++i) m.add(int64_t(i) * 12800 / 6, 0);
    open(10, 4, {}, tvk_rate);
    tview_set_zoom(*v, 32);
    // 12,800 ticks over 10 pixels: 1,280 ticks a pixel.
    int code = 32;
    while (tview_scale_of(code) < 1280) ++code;
    tview_set_zoom(*v, code);
    ASSERT_EQ(v->per_pixel, 1280);
    draw_all();
    EXPECT_EQ(fp_to_i64(v->value_max), 6'000'000);
}

TEST_F(tview_value_test, DurationMeasuresAtoBAndLabelsTimes) {
    open(4, 4, {}, tvk_duration);
    EXPECT_EQ(v->pair_a, 16);
    EXPECT_EQ(v->pair_b, 32);
    EXPECT_EQ(v->value_bits, 24);
    EXPECT_EQ(v->value_k, 8);
    EXPECT_TRUE(v->value_decimal);
    // A label for the value 50 reads as 12,800 ticks: 1 microsecond.
    v->value_k = 0;
    v->y_origin = fp_from_i32(40);
    tview_y_axis(w);
    bool found = false;
    for (int l = 0; l < tview_lines(w); ++l)
        if (line_text(w->fixed_lines + l).find("1.000us") != std::string::npos) found = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(tview_test, NameColumnGlyphsNamesAndSearchMarks) {
    m.add(0, 0);
    m.add(40, 1);
    sx_tview_item inverted = sx_tview_channel_item("x.1", 0, 2);
    inverted.channel = 1;
    inverted.inverted = true;
    sx_tview_item rising = sx_tview_channel_item("x.0", 0, 1);
    rising.channel = 0;
    open(4, 3, {rising, inverted, bus_item()});
    sx_tview_neighbours().trigger_condition = [](const sx_tview_recording&, int32_t ch) { return ch == 0 ? 3 : 5; };
    draw_all();
    const std::string r0 = line_text(w->fixed_lines), r1 = line_text(w->fixed_lines + 1), r2 = line_text(w->fixed_lines + 2);
    // Glyph pair, the name right-aligned, the marks (glyphs 4 and 1) at the
    // end of the fixed columns.
    EXPECT_EQ(r0.substr(0, 2), "/^");
    EXPECT_EQ(r0.substr(2, 13), std::string(10, ' ') + "x.0");
    EXPECT_EQ(r0[15], '\x04');
    EXPECT_EQ(r0[16], '\x01');
    EXPECT_EQ(r1.substr(0, 15), "  " + std::string(9, ' ') + "x.1-");
    EXPECT_EQ(r2.substr(0, 15), "  " + std::string(8, ' ') + "w.bus");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(tview_test, RowMenuSetsTheSimpleTriggerOfItsChannel) {
    sx_copy c;
    sx_settings_defaults(c);
    sx_item_source src;
    src.copy = &c;
    m.rec.items = &src;
    m.add(0, 0);
    m.add(40, 8);
    sx_tview_item x3 = sx_tview_channel_item("x.3", 0, 8);
    x3.channel = 3;
    open(4, 2, {x3, bus_item()});
    windows().current = w;
    // The menu of a selected row comes with event 112 on the name column.
    window_ops_state& ms = mouse();
    ms.window = w;
    ms.column = 4;
    ms.line = w->view.fixed_lines_shown;
    EXPECT_EQ(tview_event(w, 104), 1);
    tview_event(w, 112);
    ASSERT_EQ(w->local_menu, &sx_tview_row_menus());
    const local_menu_table& t = w->local_menu->first;
    auto find = [&](const char* name) -> const command_record& {
        for (const command_record* r = t.records + 1;; ++r)
            if (r->abbrev && std::string(r->abbrev) == name) return *r;
    };
    EXPECT_EQ(t.state(w, find("No Trigger")), uint32_t(lm_checked));
    EXPECT_EQ(t.state(w, find("[:RISINGEDGE]Rising")), 0u);
    EXPECT_EQ(t.state(w, find("Select")), uint32_t(lm_greyed));
    // Count runs the group's CSELect with the row's channel and is checked
    // on the counted channel.
    const command_record& count = find("[:compound]Count");
    EXPECT_EQ(t.state(w, count), 0u);
    count.handler(cmd_call{count, interp(), nullptr});
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(executed.back(), "A.CSEL x.3");
    c.set.cselect_channel = 3;
    EXPECT_EQ(t.state(w, count), uint32_t(lm_checked));
    const command_record& rising = find("[:RISINGEDGE]Rising");
    rising.handler(cmd_call{rising, interp(), nullptr});
    EXPECT_EQ(c.set.tsync_channel[0], 3);
    EXPECT_EQ(c.set.tsync_level[0], 3);
    EXPECT_EQ(t.state(w, rising), uint32_t(lm_checked));
    const command_record& none = find("No Trigger");
    none.handler(cmd_call{none, interp(), nullptr});
    EXPECT_EQ(c.set.tsync_channel[0], -1);
    // A bus row: every entry disabled. A press in the graph brings the
    // graph menu back.
    v->selected_row = 1;
    EXPECT_EQ(t.state(w, find("[:namenew]Change Name")), uint32_t(lm_greyed));
    at_pixel(3, 2);
    tview_event(w, 2);
    EXPECT_EQ(w->local_menu, &sx_tview_menus());
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(tview_test, StatusTextAndMeasurementBox) {
    m.first = -2;
    m.add(-80, 0);
    m.add(-40, 0);
    m.add(0, 1);
    m.add(12800, 0);
    m.trigger = 0;
    open(10, 1, {sx_tview_channel_item("x.0", 0, 1)});
    draw_all();
    v->cursor_record = 1;
    v->cursor_x = v->committed_x = 12800;
    const std::string s = tview_status_text(w);
    EXPECT_EQ(s.substr(0, 9), "+00000001") << s;
    EXPECT_NE(s.find("1.000us"), std::string::npos) << s;
    EXPECT_NE(s.find("  |  scale: "), std::string::npos) << s;
    v->cursor_record = -2;
    EXPECT_EQ(tview_status_text(w).substr(0, 9), "-00000002");
    v->cursor_record = 0;
    EXPECT_EQ(tview_status_text(w).substr(0, 9), "T00000000");
    // The box: no C-R line without a reference; C-Z and C-T, then scale.
    const std::string box = tview_measure_box(w);
    EXPECT_EQ(box.find("C-R"), std::string::npos);
    EXPECT_NE(box.find("C-Z:"), std::string::npos);
    EXPECT_NE(box.find("C-T: "), std::string::npos);
    EXPECT_NE(box.find("\nscale:"), std::string::npos);
    m.ref_time = 0;
    EXPECT_EQ(tview_measure_box(w).substr(0, 5), "C-R: ");
    // RECSCALE: empty.
    v->scale_mode = tvs_records;
    EXPECT_EQ(tview_measure_box(w), "");
}

}  // namespace
}  // namespace ksx::test

// --- state charts ------------------------------------------------------------------------------

namespace ksx::test {
namespace {

int64_t state_byte0(const sx_item_eval& e, const sx_list_item&) { return e.record->bytes[0] | e.record->bytes[1] << 8; }

sx_tview_item state_item(int bytes) {
    sx_list_item it;
    it.name = "  x.0";
    it.byte_count = uint8_t(bytes);
    it.value = state_byte0;
    return sx_tview_row(it, nullptr);
}

TEST_F(tview_test, StateChartBarsAndStatesEndingInOnePixel) {
    m.add(0, 0);
    m.add(40, 1);   // pixel 10 ...
    m.add(41, 0);   // ... and back: both states end in that pixel
    m.add(80, 1);   // pixel 20
    m.add(120, 1);  // pixel 30: the last record
    open(4, 2, {state_item(0)}, tvk_distrib);
    const auto text = draw_all();
    ASSERT_EQ(v->rows.size(), 2u);
    EXPECT_EQ(v->rows[0].name, "x.0=0x0");
    EXPECT_EQ(v->rows[1].name, "x.0=0x1");
    EXPECT_EQ(w->content_height, 2);
    ASSERT_EQ(text.size(), 2u);
    // A bar while the state is active, the baseline elsewhere; nothing
    // after the last record.
    EXPECT_EQ(text[0], std::string(10, '|') + "#" + std::string(10, '|') + std::string(10, '_'));
    EXPECT_EQ(text[1], std::string(10, '_') + "#" + std::string(10, '_') + std::string(10, '|'));
    EXPECT_EQ(v->status_field, "");
    // The change search of a state row: where the state starts or ends.
    tview_set_cursor_pixel(w, 0);
    EXPECT_EQ(tview_find_change(w, 1, false), 1);
    EXPECT_EQ(m.current, 1);
    tview_set_cursor_pixel(w, 12);
    EXPECT_EQ(v->cursor_record, 2);
    EXPECT_EQ(tview_find_change(w, 1, false), 1);
    EXPECT_EQ(m.current, 3);
}

TEST_F(tview_test, StateChartOverflowShowsInTheStatusField) {
    for (int i = 0; i < 2201; ++i) m.add(i, uint8_t(i), uint8_t(i >> 8));
    open(4, 2, {state_item(2)}, tvk_distrib);
    int r = tvr_again;
    for (int i = 0; i < 100 && r == tvr_again; ++i) r = tview_draw(w);
    EXPECT_EQ(r, tvr_overflow);
    EXPECT_EQ(v->status_field, " OVERFLOW ");
    EXPECT_EQ(v->rows.size(), 2200u);
}

}  // namespace
}  // namespace ksx::test

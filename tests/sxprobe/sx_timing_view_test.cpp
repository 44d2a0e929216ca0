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

#include "core/message.h"
#include "core/screen_fixture.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "screen/window_ops.h"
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

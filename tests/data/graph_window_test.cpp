// The DRAW graph window over a recording target: zoom codes, element
// decoding, Data.DRAW's arguments and options, the pixels of the index and
// XY views in their planes, a read error and the retry, and the window's
// navigation (zoom steps, value zooms, a click that publishes an element's
// address, Goto into a second trace, the info line).
#include <cstring>
#include <string>
#include <vector>

#include "core/screen_state.h"
#include "data/data_command_fixture.h"
#include "data/graph_window.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx::test {
namespace {

constexpr int plot_columns = 100, plot_lines = 16;  // 800 x 256 pixels

struct graph_test : data_command_test {
    void SetUp() override {
        data_command_test::SetUp();
        screen().buffer_cols = 140;
        screen().buffer_lines = 40;
        screen().font_w[0] = 8;
        screen().font_h[0] = 16;
    }
    window_record* opened() {
        for (window_record* w : windows().list)
            if (graph_state_of(w)) return w;
        return nullptr;
    }
    // Sizes the plot and draws until the plot is complete.
    graph_window_state& draw(window_record* w, int columns = plot_columns, int lines = plot_lines) {
        w->view.fixed_cols_shown = w->fixed_cols;
        // The title line (line 0 of the fixed lines) is not shown.
        w->view.fixed_lines_shown = int16_t(w->fixed_lines - 1);
        w->view.width = int16_t(w->fixed_cols + columns);
        w->view.height = int16_t(w->view.fixed_lines_shown + lines);
        windows().current = w;
        for (int i = 0; i < 100 && w->on_draw(w) == -1; ++i) {
        }
        return *graph_state_of(w);
    }
    static bool pixel(window_record* w, int x, int y, int plane = 0) {
        return plot_pixel_at(w, x, y, plot_base(w), plane);
    }
    static int pixels_set(window_record* w, int plane = 0) {
        int n = 0;
        for (int y = 0; y < graph_plot_height(w); ++y)
            for (int x = 0; x < graph_plot_width(w); ++x) n += pixel(w, x, y, plane);
        return n;
    }
};

TEST(GraphZoom, CodesStepBetweenPowersOfTwo) {
    const struct {
        int code;
        int64_t ratio;
    } cases[] = {
        {32, 1024},     // 64 pixels per element
        {33, 1024},     // bits 0-1 are ignored below 64
        {36, 1280},     // a quarter step
        {48, 2048},     // the next power of two
        {64, 4096},
        {65, 4352},     // sixteenth steps from 64 on
        {101, 21504},   // 21/16 x 2^6 x 256
        {368, 2147483648}, // 32,768 elements per pixel: beyond 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(graph_zoom_ratio(c.code), c.ratio);
        // Division inverts the multiplication.
        EXPECT_EQ(graph_zoom_div(c.code, graph_zoom_mul(c.code, 1000)), 1000);
    }
    // Pixels left of the first index stay left of the plot.
    EXPECT_LT(graph_zoom_div(101, -256), 0);
}

TEST(GraphDecode, ElementsBySizeOrderSignAndLog) {
    graph_window_state g;
    const uint8_t bytes[8] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const struct {
        int size;
        uint32_t format;
        int order;
        int64_t value;
    } cases[] = {
        {1, gf_hex, 0, 0x80},
        {1, gf_signed, 0, -128},
        {2, gf_unsigned, 0, 0x8001},
        {2, gf_unsigned, 1, 0x0180},
        {3, gf_signed, 0, int64_t(0xFF800102) - int64_t(0x100000000)},
        {4, gf_hex, 1, 0x03020180},
        {6, gf_unsigned, 0, 0x800102030405},
        {6, gf_unsigned, 1, 0x050403020180},
        {8, gf_signed, 0, int64_t(0x8001020304050607ull)},
        {5, gf_hex, 0, 0x80},  // any other size reads one byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.format) + "/" + std::to_string(c.order));
        g.element_size = c.size;
        g.format = c.format;
        g.is_signed = c.format == gf_signed;
        EXPECT_EQ(fp_to_i64(graph_decode_element(g, bytes, c.order)), c.value);
    }
    // An IEEE single, big-endian in memory: 1.5.
    const uint8_t one_half[4] = {0x3F, 0xC0, 0x00, 0x00};
    g.element_size = 4;
    g.format = gf_float | 1;
    g.is_signed = false;
    const fp_value f = graph_decode_element(g, one_half, 0);
    EXPECT_EQ(fp_to_i64(fp_mul(f, fp_from_i32(2))), 3);
    // LOG: 100 gives 2, 0 minus infinity, a negative value 0.
    g.format = gf_signed;
    g.is_signed = true;
    g.element_size = 1;
    g.log = true;
    const uint8_t hundred = 100, zero = 0, negative = 0xF0;
    EXPECT_EQ(fp_round_i64(graph_decode_element(g, &hundred, 0)), 2);
    const fp_value z = graph_decode_element(g, &zero, 0);
    EXPECT_TRUE(fp_is_infinity(z) && float_is_negative(z));
    EXPECT_TRUE(fp_is_zero(graph_decode_element(g, &negative, 0)));
}

// One trace of 256 bytes in a plot 800 pixels wide: zoom full ends at code
// 101 (about 3 pixels per element) and byte v lands on row H - 1 - v.
TEST_F(graph_test, ByteArrayFitsThePlotAndValuesMapToRows) {
    for (int i = 0; i < 256; ++i) target.bytes[0x1000 + size_t(i)] = uint8_t(i);
    EXPECT_EQ(run("Data.DRAW 0x1000--0x10ff /POINTS"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    EXPECT_EQ(g.traces, 1);
    EXPECT_EQ(g.last_index, 255 * 256);
    EXPECT_EQ(g.zoom_code, 101);
    EXPECT_EQ(g.zoom_ratio, 21504);
    EXPECT_EQ(g.completion, gc_complete);
    EXPECT_EQ(w->graphic_cell_size, 28);  // one plane
    const int H = graph_plot_height(w);
    ASSERT_EQ(H, 256);
    for (int v : {0, 10, 128, 255}) {
        SCOPED_TRACE(v);
        const int x = int(graph_index_to_pixel(g, int64_t(v) * 256));
        EXPECT_TRUE(pixel(w, x, H - 1 - v));
        EXPECT_FALSE(pixel(w, x, H - 1 - ((v + 40) & 0xFF)));
    }
    EXPECT_EQ(pixels_set(w), 256);
    // The scale columns and the index scale's labels were written.
    const std::string info = graph_info_text(g);
    EXPECT_EQ(info.substr(info.size() - 15), " 3 pixels/entry");
}

TEST_F(graph_test, VectorsJoinNeighbouringElements) {
    target.bytes[0x1000] = 0;
    target.bytes[0x1001] = 100;
    EXPECT_EQ(run("Data.DRAW 0x1000--0x1001"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    // Two elements fill 800 pixels only at the largest zoom: code 32, 64
    // pixels per element.
    EXPECT_EQ(g.zoom_code, 32);
    const int H = graph_plot_height(w);
    EXPECT_TRUE(pixel(w, 0, H - 1));
    EXPECT_TRUE(pixel(w, 64, H - 101));
    EXPECT_TRUE(pixel(w, 32, H - 51));  // the middle of the line
}

TEST_F(graph_test, VerticalScaleOfSignedFormatsAndGivenScales) {
    EXPECT_EQ(run("Data.DRAW %Decimal.Word 0x2000++0x1ff"), "");
    graph_window_state* g = graph_state_of(opened());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->element_size, 2);
    EXPECT_EQ(g->last_index, 255 * 256);
    EXPECT_TRUE(g->is_signed);
    EXPECT_EQ(g->vertical.exponent, 8);
    EXPECT_EQ(fp_to_i64(g->vertical.offset), -32768);
    win_close(opened());
    // A scale without an offset: the bottom row is 0; the scale rounds up
    // to a power of two.
    EXPECT_EQ(run("Data.DRAW %Decimal.Word 0x2000++0x1ff 3.0"), "");
    g = graph_state_of(opened());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->vertical.exponent, 2);
    EXPECT_TRUE(fp_is_zero(g->vertical.offset));
    win_close(opened());
    EXPECT_EQ(run("Data.DRAW 0x2000++0xff 0.5 -10.0"), "");
    g = graph_state_of(opened());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->vertical.exponent, -1);
    EXPECT_EQ(fp_to_i64(g->vertical.offset), -10);
}

TEST_F(graph_test, AlternateSplitsOneArrayIntoTwoColouredTraces) {
    for (int i = 0; i < 256; ++i) target.bytes[0x1000 + size_t(i)] = i % 2 ? 200 : 10;
    EXPECT_EQ(run("Data.DRAW 0x1000--0x10ff /A /P"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    EXPECT_EQ(g.traces, 2);
    EXPECT_EQ(g.stride, 2u);
    EXPECT_EQ(g.last_index, 127 * 256);
    EXPECT_EQ(w->graphic_cell_size, 60);  // three planes
    const int H = graph_plot_height(w);
    const int x = int(graph_index_to_pixel(g, 5 * 256));
    EXPECT_TRUE(pixel(w, x, H - 1 - 10, 0));
    EXPECT_FALSE(pixel(w, x, H - 1 - 10, 1));
    EXPECT_TRUE(pixel(w, x, H - 1 - 200, 1));
    EXPECT_FALSE(pixel(w, x, H - 1 - 200, 0));
    EXPECT_EQ(pixels_set(w, 2), 0);
}

TEST_F(graph_test, WrongCombinationsAreSyntaxErrors) {
    const char* const lines[] = {
        "Data.DRAW 0x1000--0x10ff 0x2000--0x20ff 0x3000--0x30ff /XY",
        "Data.DRAW 0x1000--0x10ff 0x2000--0x20ff /ALTERNATE",
        "Data.DRAW 0x1000--0x10ff /YX",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), "##cbf_serror");
        EXPECT_EQ(opened(), nullptr);
    }
    // TRACK is taken without effect.
    EXPECT_EQ(run("Data.DRAW 0x1000--0x10ff /Track"), "");
    EXPECT_NE(opened(), nullptr);
}

// XY: the first trace horizontal, the second vertical; only as many points
// as the first trace has.
TEST_F(graph_test, XyViewPlotsPairsOfTheTwoTraces) {
    for (int k = 0; k < 8; ++k) {
        target.bytes[0x1000 + size_t(k)] = uint8_t(10 * k + 5);
        target.bytes[0x1100 + size_t(k)] = uint8_t(3 * k + 1);
    }
    target.bytes[0x1100 + 8] = 250;  // beyond the first trace's length
    EXPECT_EQ(run("Data.DRAW 0x1000--0x1007 0x1100--0x1108 /XY /POINTS"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    EXPECT_EQ(g.xy, gx_xy);
    const int H = graph_plot_height(w);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(pixel(w, 10 * k + 5, H - 1 - (3 * k + 1))) << k;
    EXPECT_EQ(pixels_set(w), 8);
    // ALTERNATE with XY plots (e0, e1), (e2, e3), ...
    win_close(w);
    EXPECT_EQ(run("Data.DRAW 0x1000--0x1007 /A /XY /P"), "");
    w = opened();
    ASSERT_NE(w, nullptr);
    draw(w);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(pixel(w, 20 * k + 5, H - 1 - (20 * k + 15))) << k;
    EXPECT_EQ(pixels_set(w), 4);
}

struct failing_target {
    per_target* inner = nullptr;
    bool fail = true;
    static int handle(void* self, link_request& r, request_length_word length, uint32_t flags) {
        auto& t = *static_cast<failing_target*>(self);
        if (t.fail && link_request_code(r) == link_code_read_memory) {
            link_set_result(r, 16);
            return 16;
        }
        return per_target::handle(t.inner, r, length, flags);
    }
};

TEST_F(graph_test, ReadErrorLeavesThePlotUndoneAndTheNextDrawRetries) {
    for (int i = 0; i < 256; ++i) target.bytes[0x1000 + size_t(i)] = uint8_t(i);
    EXPECT_EQ(run("Data.DRAW 0x1000--0x10ff /P"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    failing_target f{&target};
    d.backend.installed = {failing_target::handle, &f, nullptr, "failing"};
    graph_window_state& g = draw(w);
    EXPECT_EQ(g.completion, gc_reset);
    EXPECT_NE(w->update_flags & wu_redraw, 0u);
    EXPECT_EQ(pixels_set(w), 0);
    f.fail = false;
    draw(w);
    EXPECT_EQ(g.completion, gc_complete);
    EXPECT_EQ(pixels_set(w), 256);
}

TEST_F(graph_test, ZoomStepsAndValueZooms) {
    EXPECT_EQ(run("Data.DRAW 0x1000--0x10ff"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    graph_zoom_reset(g);
    g.first_index = 0;
    graph_zoom_in(g);  // at code 32 nothing
    EXPECT_EQ(g.zoom_code, 32);
    graph_zoom_out(g);  // to the next power of two
    EXPECT_EQ(g.zoom_code, 48);
    graph_zoom_out(g);
    EXPECT_EQ(g.zoom_code, 64);
    graph_zoom_in(g);
    EXPECT_EQ(g.zoom_code, 48);
    // A range of 100 elements fills the plot.
    graph_zoom_index_range(g, 300 * 256, 200 * 256);
    EXPECT_GE(int64_t(graph_plot_width(w)) * g.zoom_ratio / 256, 100 * 256);
    EXPECT_LT(int64_t(graph_plot_width(w)) * graph_zoom_ratio(g.zoom_code - 1) / 256, 100 * 256);
    // Value zooms: in halves the span, out doubles it.
    const int e = g.vertical.exponent;
    graph_value_zoom_in(g, true);
    EXPECT_EQ(g.vertical.exponent, e - 1);
    graph_value_zoom_out(g, true);
    graph_value_zoom_out(g, true);
    EXPECT_EQ(g.vertical.exponent, e + 1);
    // Without data (extremes still reset) zoom full gives exponent 0,
    // offset 0.
    graph_reset(g);
    g.vertical.offset = fp_from_i32(77);
    graph_value_zoom_full(g, true);
    EXPECT_EQ(g.vertical.exponent, 0);
    EXPECT_TRUE(fp_is_zero(g.vertical.offset));
}

TEST_F(graph_test, ValueZoomFullFitsTheDataSeen) {
    for (int i = 0; i < 256; ++i) target.bytes[0x1000 + size_t(i)] = uint8_t(100 + i % 20);
    EXPECT_EQ(run("Data.DRAW 0x1000--0x10ff"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    EXPECT_EQ(fp_to_i64(g.vertical.minimum), 100);
    EXPECT_EQ(fp_to_i64(g.vertical.maximum), 119);
    graph_value_zoom_full(g, true);
    EXPECT_EQ(fp_to_i64(g.vertical.offset), 100);
    // 19 units over 256 rows: the finest power of two that still shows
    // them, 2^-3 per row.
    EXPECT_EQ(g.vertical.exponent, -3);
    draw(w);
    EXPECT_TRUE(pixel(w, int(graph_index_to_pixel(g, 0)), graph_plot_height(w) - 1));
}

// A click at index 10 of a Word array at 0x1000 selects 0x1014; the event
// that follows makes it the tracking address.
TEST_F(graph_test, ClickPublishesTheElementAddress) {
    EXPECT_EQ(run("Data.DRAW %Word 0x1000--0x11ff"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    const int x = int(graph_index_to_pixel(g, 10 * 256)) + 1;
    window_ops_state& m = mouse();
    m.window = w;
    m.column = w->view.fixed_cols_shown + x / 8;
    m.rem_x = x % 8;
    m.line = w->view.fixed_lines_shown + 3;
    m.rem_y = 4;
    windows().current = w;
    EXPECT_EQ(w->on_window_event(w, 2), 1);
    EXPECT_EQ(g.cursor_x, x);
    EXPECT_EQ(g.cursor_y, 3 * 16 + 4);
    EXPECT_EQ(g.selected_state, 1);
    EXPECT_EQ(g.selected.offset, 0x1014u);
    EXPECT_EQ(g.selected.mode, g.starts[0].mode);
    EXPECT_EQ(w->on_window_event(w, 100), 1);
    EXPECT_EQ(d.addresses.track_data.offset, 0x1014u);
    const std::string info = graph_info_text(g);
    EXPECT_NE(info.find(" | index: 10."), std::string::npos) << info;
    EXPECT_NE(info.find(" | C:0x"), std::string::npos) << info;
    // A click left of the plot is the core's.
    m.column = 2;
    EXPECT_EQ(w->on_window_event(w, 2), 0);
}

// Goto: the tracking address inside trace 2 (outside trace 1) centres the
// view on that element's index with the cursor line on it.
TEST_F(graph_test, GotoIntoTheSecondTraceCentresIt) {
    EXPECT_EQ(run("Data.DRAW 0x1000--0x1fff 0x3000--0x3fff"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    graph_zoom_reset(g);
    draw(w);
    g.goto_state = 2;
    address_value a = g.starts[1];
    a.offset = 0x3800;
    d.addresses.track_data = a;
    d.addresses.track_data_changed = true;
    graph_track_hook(w);
    EXPECT_TRUE(g.centre_pending);
    EXPECT_EQ(g.centre_index, 0x800 * 256);
    EXPECT_EQ(g.cursor_shown, 2);
    draw(w);
    const int W = graph_plot_width(w);
    EXPECT_EQ(g.first_index, 0x800 * 256 - int64_t(W / 2) * g.zoom_ratio / 256);
    EXPECT_EQ(g.cursor_x, W / 2);
    EXPECT_EQ(graph_pixel_to_index(g, g.cursor_x), 0x800 * 256);
}

// Small horizontal scrolls keep the drawn columns: they move by whole
// cells and only the uncovered columns are read and plotted; the points
// are those a full redraw at the new place gives. (Vectors may differ in
// the first pixel column: a full redraw clips the line from the element
// left of the plot, a moved column kept the whole line.) A scroll as wide
// as the plot redraws it all.
TEST_F(graph_test, SmallScrollsMoveTheDrawnColumnsAndPlotOnlyTheUncovered) {
    for (int i = 0; i < 0x2000; ++i) target.bytes[0x1000 + size_t(i)] = uint8_t((i * 37) ^ (i >> 3));
    EXPECT_EQ(run("Data.DRAW 0x1000--0x2fff /P"), "");
    window_record* w = opened();
    ASSERT_NE(w, nullptr);
    graph_window_state& g = draw(w);
    // One element per pixel: the 800 pixels read seven blocks.
    g.zoom_code = 128;
    g.zoom_ratio = graph_zoom_ratio(g.zoom_code);
    g.first_index = 100 * 256;
    graph_full_redraw(g);
    target.reads = 0;
    draw(w);
    const int full_reads = target.reads;
    EXPECT_GE(full_reads, 6);
    auto planes = [&] {
        std::vector<bool> v;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < graph_plot_height(w); ++y)
                for (int x = 0; x < graph_plot_width(w); ++x) v.push_back(pixel(w, x, y, p));
        return v;
    };
    for (const int cells : {3, -5, 1}) {
        SCOPED_TRACE(cells);
        const int64_t before = g.first_index;
        w->scroll_dx = cells;
        graph_scroll(w);
        EXPECT_EQ(g.first_index, before + int64_t(cells) * 8 * 256);
        target.reads = 0;
        draw(w);
        EXPECT_EQ(g.completion, gc_complete);
        EXPECT_LE(target.reads, 2);
        const auto moved = planes();
        graph_full_redraw(g);
        draw(w);
        EXPECT_EQ(moved, planes());
    }
    // As wide as the plot: everything read again.
    w->scroll_dx = plot_columns;
    graph_scroll(w);
    target.reads = 0;
    draw(w);
    EXPECT_GE(target.reads, full_reads - 1);
}

}  // namespace
}  // namespace ksx::test

// Graphic windows: the run encoders of the two families against the edge
// cases of the content encoding, and whole windows drawn with the plot
// primitives whose cells the screen side's model and the independent
// decoder (tools/graphic_pixels.py) read back into the same pixels.
#include <cstring>
#include <string>
#include <vector>

#include "screen/graphic_runs.h"
#include "screen/plot.h"
#include "core/screen_fixture.h"
#include "proto/graphic_cell.h"

namespace ksx::test {
namespace {

constexpr window_cell graphic_cell = 0xF000;

struct graphic_window_test : screen_test {
    // A window of graphic cells only (no fixed lines or columns), cols × lines.
    window_record* open_graphic(uint32_t flags, int cols, int lines) {
        window_record* w = win_open(flags, 0, 0, 0, 0, 0);
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < cols; ++x) w->cells[size_t(y) * size_t(w->buf_width) + size_t(x)] = graphic_cell;
        w->content_width = cols;
        w->content_height = lines;
        win_output_done();
        return w;
    }
    uint8_t* data(window_record* w, int x, int y) {
        return w->graphic_data[0] + (size_t(y) * size_t(w->buf_width) + size_t(x)) * size_t(w->graphic_cell_size);
    }
    // The model holds exactly the window's graphic data for every visible
    // cell.
    void expect_model_matches(window_record* w) {
        const proto::model_window& mw = m.windows[w->number];
        for (int y = 0; y < w->view.height; ++y)
            for (int x = 0; x < w->view.width; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const auto it = mw.graphics.find(y * proto::model_max_extent + x);
                ASSERT_NE(it, mw.graphics.end());
                EXPECT_EQ(it->second, std::vector<uint8_t>(data(w, x, y), data(w, x, y) + w->graphic_cell_size));
            }
    }
    // The packet being built, from its first message on.
    std::vector<uint8_t> built() {
        const packet_writer& p = screen_packet();
        return std::vector<uint8_t>(p.base + 4, p.base + p.pos);
    }
    // Runs a line of cells through a run encoder in a fresh packet.
    void begin_packet() {
        packet_open();
        scr_content_reset();
    }
};

TEST_F(graphic_window_test, TheWindowTellsTheReaderItsCellForm) {
    window_record* small = open_graphic(wo_graphic_small, 4, 2);
    window_record* big = open_graphic(wo_graphic_big | wo_graphic_60, 4, 2);
    EXPECT_EQ(small->graphic_cell_size, 12);
    EXPECT_EQ(big->graphic_cell_size, 60);
    EXPECT_EQ(big->graphic_code, 135);
    EXPECT_EQ(m.windows[small->number].gformat.kind, proto::graphic_kind::small);
    EXPECT_EQ(m.windows[big->number].gformat.kind, proto::graphic_kind::bitmap);
    EXPECT_EQ(m.windows[big->number].gformat.mask, 135);
    EXPECT_EQ(proto::bitmap_cell_bytes(135), 60u);
    // Each size keeps its plane mask.
    const struct {
        uint32_t flag;
        int size;
        uint8_t code;
    } sizes[] = {{0, 28, 129}, {wo_graphic_60, 60, 135}, {wo_graphic_76, 76, 143}, {wo_graphic_128, 128, 255},
                 {wo_graphic_384, 384, 0}};
    for (const auto& c : sizes) {
        window_record* w = win_open(wo_graphic_big | c.flag, 0, 0, 0, 0, 0);
        EXPECT_EQ(w->graphic_cell_size, c.size);
        EXPECT_EQ(w->graphic_code, c.code);
        EXPECT_EQ(proto::bitmap_cell_bytes(c.code), size_t(c.size));
        win_close(w);
    }
}

TEST_F(graphic_window_test, FiveEqualCellsAreOneEncodedCellBehindARepeat) {
    window_record* w = open_graphic(wo_graphic_small, 5, 1);
    uint8_t cur[5 * 12] = {}, prev[5 * 12] = {};
    for (int i = 0; i < 5; ++i) cur[12 * i] = 0x81;  // b0 of each cell
    begin_packet();
    content().column = 0;
    content().line = 0;
    scr_small_run_full(0, 4, 0, graphic_cell, cur, prev, 12, 12, w);
    EXPECT_EQ(built(), (std::vector<uint8_t>{1, 0xF0, 3, 5, 0x09, 0x81}));
    EXPECT_EQ(content().column, 5);
    EXPECT_EQ(std::memcmp(cur, prev, sizeof cur), 0);
    // The same attribute already current: no attribute change.
    begin_packet();
    content().last_attr = 0xF0;
    scr_small_run_full(0, 1, 0, graphic_cell, cur, prev, 12, 12, w);
    EXPECT_EQ(built(), (std::vector<uint8_t>{3, 2, 0x09, 0x81}));
}

TEST_F(graphic_window_test, ChangedCellsOnlyWithTheirPositions) {
    window_record* w = open_graphic(wo_graphic_small, 3, 1);
    uint8_t cur[3 * 12] = {}, prev[3 * 12] = {};
    cur[0] = 1;
    cur[24] = 2;
    begin_packet();
    content().column = 5;
    content().line = 2;  // elsewhere
    scr_small_run_partial(4, 6, 2, graphic_cell | 0x80, cur, prev, 12, 12, w);
    EXPECT_EQ(built(), (std::vector<uint8_t>{1, 0xF0, 2, 4, 2, 0x09, 1, 2, 6, 2, 0x09, 2}));
    EXPECT_EQ(prev[0], 1);
    EXPECT_EQ(prev[24], 2);
    // Nothing changed: nothing is encoded, not even the attribute.
    begin_packet();
    scr_small_run_partial(4, 6, 2, graphic_cell, cur, prev, 12, 12, w);
    EXPECT_TRUE(built().empty());
}

TEST_F(graphic_window_test, AnUnchangedRunSendsNoWindowContent) {
    window_record* w = open_graphic(wo_graphic_small, 4, 1);
    screen_update();
    const size_t before = decoding_screen::packets.size();
    // Only the top bit of the characters changes, the pictures do not.
    win_graphic_touch(w);
    screen_update();
    // The update says nothing (a poll): the position message sent for the
    // run was taken back and the empty message 31 removed.
    ASSERT_EQ(decoding_screen::packets.size(), before + 1);
    EXPECT_TRUE(decoding_screen::packets.back().empty());
}

TEST_F(graphic_window_test, TwoEqualCharactersBeforeAnUnchangedGraphicRun) {
    window_record* w = open_graphic(wo_graphic_small, 4, 1);
    screen_update();
    // "zz" in front of two graphic cells whose pictures stay the same.
    w->cells[0] = 0x0000 | 'z';
    w->cells[1] = 0x0000 | 'z';
    w->cells[2] ^= 0x80;
    w->cells[3] ^= 0x80;
    begin_packet();
    scr_encode_line(w, 0);
    scr_close_pending_run();
    EXPECT_EQ(built(), (std::vector<uint8_t>{2, 0, 0, 1, 0, 'z', 'z'}));
}

TEST_F(graphic_window_test, AFlushInsideARunContinuesWithTheAttribute) {
    window_record* w = open_graphic(wo_graphic_small, 40, 1);
    std::vector<uint8_t> cur(40 * 12), prev(40 * 12);
    for (int i = 0; i < 40; ++i) cur[size_t(12 * i)] = uint8_t(0x20 + i);  // all different
    begin_packet();
    packet_writer& p = screen_packet();
    p.u8(proto::op_window_content);
    p.u8(uint8_t(w->number));
    screen_updates().window = w->number;
    // Fill the packet up to just before the margin.
    while ((p.pos - 2) + packet_margin + 4 < proto::packet_capacity) p.u8(proto::cs_literal), p.u8('x');
    const size_t sent = decoding_screen::packets.size();
    scr_small_run_full(0, 39, 0, graphic_cell, cur.data(), prev.data(), 12, 12, w);
    ASSERT_EQ(decoding_screen::packets.size(), sent + 1);
    const std::vector<uint8_t> next = built();
    // {31, window}, then the attribute again, then the next cell: no position.
    ASSERT_GE(next.size(), 6u);
    EXPECT_EQ(next[0], proto::op_window_content);
    EXPECT_EQ(next[2], proto::cs_attribute);
    EXPECT_EQ(next[3], 0xF0);
    EXPECT_EQ(next[4], 0x09);
    // Word 0: after the flush the next changed cell has its position too.
    begin_packet();
    p.u8(proto::op_window_content);
    p.u8(uint8_t(w->number));
    while ((p.pos - 2) + packet_margin + 4 < proto::packet_capacity) p.u8(proto::cs_literal), p.u8('x');
    for (int i = 0; i < 40; ++i) cur[size_t(12 * i)] = uint8_t(0x60 + i);
    scr_small_run_partial(0, 39, 0, graphic_cell, cur.data(), prev.data(), 12, 12, w);
    const std::vector<uint8_t> again = built();
    ASSERT_GE(again.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(again.begin() + 2, again.begin() + 7), (std::vector<uint8_t>{1, 0xF0, 2, 1, 0}));
    screen_updates().window = -1;
}

TEST_F(graphic_window_test, PrintCellsGoThroughThePrintHooks) {
    window_record* w = open_graphic(wo_graphic_small, 3, 1);
    uint8_t cur[3 * 12] = {};
    for (int i = 0; i < 3; ++i) cur[12 * i] = 7;
    // Without print hooks: what the screen would get, no copy kept.
    begin_packet();
    scr_small_run_print(0, 2, 0, graphic_cell, cur, 12, w);
    EXPECT_EQ(built(), (std::vector<uint8_t>{1, 0xF0, 3, 3, 0x09, 7}));
    EXPECT_EQ(content().column, 0);
    // A PostScript job closes the run its own way.
    static int closed;
    closed = 0;
    graphic_print().close_repeat_run = [] {
        if (!content().repetitions) return;
        ++closed;
        content().repetitions = 0;
        screen_packet().u8('R');
    };
    begin_packet();
    scr_small_run_print(0, 2, 0, graphic_cell, cur, 12, w);
    EXPECT_EQ(built(), (std::vector<uint8_t>{1, 0xF0, 0x09, 7, 'R'}));
    EXPECT_EQ(closed, 1);
}

// The acceptance case: a graph drawn by a command's primitives decodes to the
// same pixels in the model and in the independent decoder.
TEST_F(graphic_window_test, ADrawnGraphDecodesToItsPixels) {
    window_record* w = open_graphic(wo_graphic_big, 6, 3);  // 28-byte cells, 8 × 16 pixels
    const int base = plot_base(w);
    plot_line_clipped(w, 0, 0, 47, 47, base);     // the diagonal, clipped at the bottom
    plot_line_clipped(w, -10, 40, 60, 2, base);   // crossing the whole graph
    plot_fill_rect(w, 20, 4, 29, 9, base);
    plot_hline(w, 15, 0, 47, base);
    win_graphic_touch(w);
    screen_update();
    ASSERT_EQ(decoding_screen::bad, 0);
    expect_model_matches(w);

    // The expected picture from the window's own bitmaps.
    std::string expect;
    std::vector<std::string> rows;
    for (int y = 0; y < 48; ++y) {
        std::string row;
        for (int x = 0; x < 48; ++x) row += plot_pixel_at(w, x, y, base) ? '#' : '.';
        while (!row.empty() && row.back() == '.') row.pop_back();
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    for (const std::string& r : rows) expect += r + "\n";
    // A few pixels checked by hand: the diagonal, the run; the fill marks
    // the highlight plane and sets no pixel.
    EXPECT_TRUE(plot_pixel_at(w, 5, 5, base));
    EXPECT_TRUE(plot_pixel_at(w, 47, 47, base));
    EXPECT_FALSE(plot_pixel_at(w, 25, 7, base));
    EXPECT_EQ(w->graphic_data[0][size_t(base + 3) * size_t(w->graphic_cell_size) + size_t(w->graphic_cell_size - 3)],
              0xFC);  // columns 24-29 in cell 3
    EXPECT_FALSE(plot_pixel_at(w, 25, 11, base));
    EXPECT_TRUE(plot_pixel_at(w, 40, 15, base));
    EXPECT_EQ(run_trace_tool("graphic_pixels.py", std::to_string(w->number)), expect);

    // More drawing: only the changed cells travel, and both readers follow.
    plot_vline(w, 44, 20, 40, base);
    win_graphic_touch(w);
    const size_t before = decoding_screen::trace.size();
    screen_update();
    EXPECT_LT(decoding_screen::trace.size() - before, 400u);
    expect_model_matches(w);
    expect.clear();
    rows.clear();
    for (int y = 0; y < 48; ++y) {
        std::string row;
        for (int x = 0; x < 48; ++x) row += plot_pixel_at(w, x, y, base) ? '#' : '.';
        while (!row.empty() && row.back() == '.') row.pop_back();
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    for (const std::string& r : rows) expect += r + "\n";
    EXPECT_EQ(run_trace_tool("graphic_pixels.py", std::to_string(w->number)), expect);
    // The independent decoder's dump agrees with the model's.
    EXPECT_EQ(run_trace_tool("screen_decode.py"), proto::model_dump(m));
}

TEST_F(graphic_window_test, SmallCellWindowsAndEveryBitmapSizeRoundTrip) {
    for (uint32_t flags : {uint32_t(wo_graphic_small), uint32_t(wo_graphic_big | wo_graphic_76),
                           uint32_t(wo_graphic_big | wo_graphic_128), uint32_t(wo_graphic_big | wo_graphic_384)}) {
        SCOPED_TRACE(flags);
        window_record* w = open_graphic(flags, 5, 2);
        // Arbitrary pictures, some cells equal to their neighbours.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x) {
                uint8_t* d = data(w, x, y);
                for (int i = 0; i < w->graphic_cell_size; ++i) d[i] = uint8_t((x / 2 * 37 + y * 11 + i * 5) % 7 == 0 ? i + 1 : 0);
                // Tag bytes t9..t11 travel when t9 or t10 is set; b3 of a
                // small cell is no feature byte.
                if (w->graphic_code && !(w->graphic_code & 0x40)) d[w->graphic_cell_size - 1] = 0;
                if (flags == wo_graphic_small) d[3] = 0;
            }
        win_graphic_touch(w);
        screen_update();
        ASSERT_EQ(decoding_screen::bad, 0);
        expect_model_matches(w);
        win_close(w);
    }
}

}  // namespace
}  // namespace ksx::test

// Window content encoding: golden bytes of the stream's edge cases, and the
// property that decoding the encoded difference between two grids onto the
// old grid gives the new one.
#include <random>

#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

struct screen_content_test : screen_test {
    window_record* w = nullptr;
    void open(int width, int height, uint32_t flags = wo_text8) {
        w = win_open(flags, 0, 0, 0, 0, 0);
        ASSERT_NE(w, nullptr);
        w->view.width = int16_t(width);
        w->view.height = int16_t(height);
    }
    void set_line(int y, const std::string& text, window_cell attr = 0) {
        for (size_t x = 0; x < text.size(); ++x) w->cells[size_t(y) * w->buf_width + x] = attr | uint8_t(text[x]);
    }
    // The message 31 that an update of the window would carry.
    bytes encode() {
        packet_open();
        win_send_content(w);
        const packet_writer& p = screen_packet();
        return bytes(p.base + 4, p.base + p.pos);
    }
    bytes msg31(std::initializer_list<uint8_t> stream) {
        bytes b{31, uint8_t(w->number)};
        b.insert(b.end(), stream);
        return b;
    }
};

TEST_F(screen_content_test, GoldenStreams) {
    open(80, 2);
    set_line(0, std::string(80, 'x'));
    set_line(1, std::string(80, 'y'));
    encode();
    // A line of 80 blanks after a line of other characters.
    set_line(1, std::string(80, ' '));
    EXPECT_EQ(encode(), msg31({2, 0, 1, 1, 0, 3, 80, ' ', 4}));
    // Nothing changed: no message at all.
    EXPECT_EQ(encode(), bytes{});
    // Characters 0-4 are escaped, except inside a repeat run.
    set_line(0, std::string("A\x01\x02\x03\x03\x03", 6));
    EXPECT_EQ(encode(), msg31({2, 0, 0, 1, 0, 'A', 0, 1, 0, 2, 3, 3, 3, 4}));
    // Two equal characters are sent twice, three become a run.
    set_line(0, "aab");
    set_line(1, "ccc");
    EXPECT_EQ(encode(), msg31({2, 0, 0, 1, 0, 'a', 'a', 'b', 2, 0, 1, 3, 3, 'c', 4}));
    // Gaps of up to three unchanged cells are bridged by their characters;
    // a longer gap takes a position message.
    set_line(0, std::string("XabYxxxxxZ"));
    encode();
    set_line(0, std::string("1ab2xxxxx3"));
    EXPECT_EQ(encode(), msg31({2, 0, 0, 1, 0, '1', 'a', 'b', '2', 2, 9, 0, '3', 4}));
}

TEST_F(screen_content_test, RunsFitTheirCountByte) {
    uint32_t cells[255];
    for (uint32_t& c : cells) c = 0x8000 | 'z';
    packet_open();
    scr_send_line_cells(cells, 255);
    const packet_writer& p = screen_packet();
    EXPECT_EQ(bytes(p.base + 4, p.base + p.pos), (bytes{37, 0, 1, 0x80, 3, 255, 'z', 4}));
    // The same cells again send nothing.
    packet_open();
    EXPECT_FALSE(scr_send_line_cells(cells, 255));
}

TEST_F(screen_content_test, ExtendedAttributesAndTheMarkByte) {
    open(10, 1, wo_text8 | wo_ext_attributes);
    encode();
    w->cells[0] = 0x012300 | 'a';
    w->cells[1] = 0x012400 | 'b';
    w->cells[2] = 0x002400 | 'c';
    EXPECT_EQ(encode(), msg31({2, 0, 0, 1, 0xF7, 0x23, 0x01, 'a', 1, 0x24, 'b', 1, 0xF7, 0x24, 0x00, 'c', 4}));
    // Without extended attributes only the attribute byte travels; the
    // attribute 0xF7 itself always takes the four-byte form.
    packet_open();
    const uint32_t cells[] = {0x00F700 | 'a', 0x008000 | 'b'};
    scr_send_line_cells(cells, 2);
    const packet_writer& p = screen_packet();
    EXPECT_EQ(bytes(p.base + 4, p.base + p.pos), (bytes{37, 0, 1, 0xF7, 0xF7, 0, 'a', 1, 0x80, 'b', 4}));
}

TEST_F(screen_content_test, DecodedDifferenceGivesTheNewGrid) {
    std::mt19937 rng(4711);
    const uint8_t alphabet[] = {'a', 'b', ' ', 0, 1, 3, 4, 'x', 0x7F, 0xE9};
    const window_cell attrs[] = {0x000000, 0x001200, 0x008000, 0x012300, 0x010000};
    auto random_cell = [&] {
        return attrs[rng() % 5] | alphabet[rng() % 10];
    };
    for (int pass = 0; pass < 1000; ++pass) {
        const bool ext = pass % 2 == 0;
        const int width = 1 + int(rng() % 60), height = 1 + int(rng() % 20);
        open(width, height, wo_text8 | (ext ? uint32_t(wo_ext_attributes) : 0u));
        std::vector<window_cell> grid(size_t(width) * size_t(height));
        for (int step = 0; step < 2; ++step) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    window_cell& g = grid[size_t(y) * width + x];
                    // The second grid keeps some cells and runs of the first.
                    if (step == 0 || rng() % 3 == 0) g = random_cell();
                    if (!ext) g &= 0xFFFF;
                    w->cells[size_t(y) * w->buf_width + x] = g;
                }
            packet_open();
            win_send_content(w);
            packet_send(send_final);
        }
        const proto::model_window& mw = m.windows[w->number];
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const window_cell g = grid[size_t(y) * width + x];
                const proto::model_cell c = mw.cell(x, y);
                ASSERT_EQ(c.ch, uint8_t(g)) << "pass " << pass << " at " << x << "," << y;
                ASSERT_EQ(c.attr, uint16_t(g >> 8)) << "pass " << pass << " at " << x << "," << y;
            }
        win_close(w);
    }
    EXPECT_EQ(decoding_screen::bad, 0);
}

TEST_F(screen_content_test, LargeContentIsSplitAcrossPackets) {
    decoding_screen::cols = 250;
    decoding_screen::lines = 200;
    connect();
    open(200, 100);
    std::mt19937 rng(7);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) w->cells[size_t(y) * w->buf_width + x] = 'a' + rng() % 26;
    decoding_screen::packets.clear();
    packet_open();
    win_send_content(w);
    packet_send(send_final);
    ASSERT_GE(decoding_screen::packets.size(), 2u);
    for (const bytes& p : decoding_screen::packets) {
        EXPECT_LE(p.size() + 1, proto::packet_capacity);
        EXPECT_EQ(p[0], proto::op_window_content);
    }
    // Every packet but the last ends its stream and continues the update.
    for (size_t i = 0; i + 1 < decoding_screen::packets.size(); ++i) {
        const bytes& p = decoding_screen::packets[i];
        EXPECT_EQ(p[p.size() - 2], proto::cs_end);
        EXPECT_EQ(p.back(), proto::op_end_continued);
    }
    EXPECT_EQ(decoding_screen::packets.back().back(), proto::op_end_update);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(m.windows[w->number].cell(x, y).ch, uint8_t(w->cells[size_t(y) * w->buf_width + x]));
}

}  // namespace
}  // namespace ksx::test

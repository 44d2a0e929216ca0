// Graphic cells of the content stream: golden encodings of the edge cases,
// both ways (written by the core's writer, read by the screen side's
// reader), and random cells that must come back as they went.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "proto/graphic_cell.h"
#include "proto/screen_proto.h"

namespace ksx::proto {
namespace {

std::vector<uint8_t> small_bytes(const std::vector<uint8_t>& cell, int version, bool one_byte = false) {
    uint8_t buf[64];
    packet_writer w(buf, sizeof buf);
    small_cell_write(w, cell.data(), version, one_byte);
    return std::vector<uint8_t>(buf, buf + w.pos);
}

std::vector<uint8_t> bitmap_bytes(const std::vector<uint8_t>& cell, uint8_t mask, int version, int rows = 16) {
    std::vector<uint8_t> buf(4096);
    packet_writer w(buf.data(), buf.size());
    bitmap_cell_write(w, cell.data(), cell.size(), mask, version, rows, int(cell.size() / 3));
    buf.resize(w.pos);
    return buf;
}

std::vector<uint8_t> cell12(std::initializer_list<std::pair<int, uint8_t>> set) {
    std::vector<uint8_t> c(12, 0);
    for (auto [i, v] : set) c[size_t(i)] = v;
    return c;
}

struct small_case {
    const char* what;
    std::vector<uint8_t> cell;
    int version;
    std::vector<uint8_t> bytes;
};

TEST(graphic_cell_test, SmallCellForms) {
    const small_case cases[] = {
        {"empty cell: plain flag byte alone", cell12({}), 68, {0x08}},
        {"b0 and b7", cell12({{0, 0x81}, {7, 0x40}}), 68, {0x89, 0x81, 0x40}},
        {"plain order b0 b1 b2 b4 b5 b6 b7", cell12({{2, 3}, {4, 4}, {5, 5}, {6, 6}}), 68, {0x7C, 3, 4, 5, 6}},
        {"b8 up to version 48 travels in b5", cell12({{5, 0x01}, {8, 0x10}}), 48, {0x28, 0x11}},
        {"b8 extended: no second byte", cell12({{8, 0x10}}), 49, {0x20, 0x10}},
        {"b9 b11 extended", cell12({{1, 7}, {9, 9}, {11, 11}}), 60, {0xC2, 7, 9, 11}},
        {"b10 from version 52 in the second byte", cell12({{10, 0xAA}}), 52, {0x10, 0x0C, 0xAA}},
        {"b10 below 52 is not sent", cell12({{10, 0xAA}, {8, 1}}), 51, {0x20, 1}},
        {"second byte order b10 b4 b5 b6 b7", cell12({{8, 1}, {10, 2}, {4, 3}, {7, 4}}), 68,
         {0x30, 1, 0x9C, 2, 3, 4}},
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(small_bytes(c.cell, c.version), c.bytes);
    }
    // Graphic mode 0: one byte: b7's low bits, or the low bits of b0..b6.
    EXPECT_EQ(small_bytes(cell12({{7, 0x85}}), 68, true), (std::vector<uint8_t>{0x05}));
    EXPECT_EQ(small_bytes(cell12({{0, 1}, {3, 3}, {6, 2}}), 68, true), (std::vector<uint8_t>{0x89}));
}

TEST(graphic_cell_test, SmallCellsReadBackAsWritten) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> c(12);
        for (uint8_t& b : c) b = (rng() % 3) ? 0 : uint8_t(rng());
        const int version = 52 + int(rng() % 20);
        const std::vector<uint8_t> bytes = small_bytes(c, version);
        ASSERT_GE(bytes[0], 5) << "a cell never starts with a stream code";
        packet_reader r(bytes.data(), bytes.size());
        uint8_t back[12];
        ASSERT_TRUE(small_cell_read(r, back));
        EXPECT_EQ(r.pos, bytes.size());
        // b3 is no feature byte: it never travels.
        std::vector<uint8_t> expect = c;
        expect[3] = 0;
        ASSERT_EQ(std::vector<uint8_t>(back, back + 12), expect) << "case " << i;
    }
}

TEST(graphic_cell_test, PlaneRowGroupsAndRepeats) {
    // One plane (mask 129: 16 rows, 12 tag bytes) in the 16-plane form.
    std::vector<uint8_t> cell(28, 0);
    // Rows 0-15 all different and non-zero: one group of 16, header 0x00.
    for (int r = 0; r < 16; ++r) cell[size_t(r)] = uint8_t(r + 1);
    // The header's plane bits (without bit 6) are 4 or less, so an empty
    // plane 3 follows.
    std::vector<uint8_t> expect{0x49, 0x00};
    for (int r = 0; r < 16; ++r) expect.push_back(uint8_t(r + 1));
    expect.push_back(plane_end);
    expect.push_back(plane_end);
    EXPECT_EQ(bitmap_bytes(cell, 129, 68), expect);
    {
        packet_reader r(expect.data(), expect.size());
        std::vector<uint8_t> back(28);
        ASSERT_TRUE(bitmap_cell_read(r, 129, back.data(), back.size()));
        EXPECT_EQ(back, cell);
    }

    // Row 2 = 7, rows 3-8 repeat it (6 repetitions), row 10 = 9.
    std::fill(cell.begin(), cell.end(), 0);
    for (int r = 2; r <= 8; ++r) cell[size_t(r)] = 7;
    cell[10] = 9;
    EXPECT_EQ(bitmap_bytes(cell, 129, 68), (std::vector<uint8_t>{0x49, 0x21, 7, 0xF6, 0xA1, 9, plane_end, plane_end}));

    // One repetition is sent as the byte itself.
    std::fill(cell.begin(), cell.end(), 0);
    cell[0] = cell[1] = 5;
    cell[2] = 6;
    EXPECT_EQ(bitmap_bytes(cell, 129, 68), (std::vector<uint8_t>{0x49, 0x03, 5, 5, 6, plane_end, plane_end}));

    // A plane list starting with token 0x00 carries 16 rows from row 0, a
    // token 0xF5 after a row byte repeats it on the next 5 rows.
    const uint8_t stream[] = {0x41, 0x01, 0x33, 0xF5, plane_end};
    packet_reader r(stream, sizeof stream);
    std::vector<uint8_t> back(28);
    ASSERT_TRUE(bitmap_cell_read(r, 129, back.data(), back.size()));
    for (int row = 0; row < 16; ++row) EXPECT_EQ(back[size_t(row)], row <= 5 ? 0x33 : 0) << row;
}

TEST(graphic_cell_test, HeadersNeverReadAsStreamCodes) {
    // Eight planes (mask 0x40) with only plane 0, 1 or 2 set, or nothing:
    // the header would be 0-4; an empty plane 3 follows instead.
    std::vector<uint8_t> cell(128, 0);
    EXPECT_EQ(bitmap_bytes(cell, 255, 68), (std::vector<uint8_t>{0x08, plane_end}));
    cell[16] = 0x80;  // plane 1, row 0
    EXPECT_EQ(bitmap_bytes(cell, 255, 68), (std::vector<uint8_t>{0x0A, 0x01, 0x80, plane_end, plane_end}));
    // A 16-plane cell whose tag bytes clear bit 6 (line flags follow).
    std::vector<uint8_t> one(28, 0);
    one[16 + 3] = 0x0F;
    const std::vector<uint8_t> b = bitmap_bytes(one, 129, 68);
    EXPECT_EQ(b, (std::vector<uint8_t>{0x08, plane_end, 0x01, 0x0F}));
    for (const auto& c : {b, bitmap_bytes(cell, 255, 68)}) EXPECT_GT(c[0], 4);
}

TEST(graphic_cell_test, TagBytesAndOldScreens) {
    std::vector<uint8_t> cell(60, 0);  // mask 135: planes 0-2, tags at 48
    cell[0] = 0x01;
    cell[48 + 0] = 'A';  // overlay character
    cell[48 + 1] = 0x23;  // marker
    cell[48 + 2] = 0x81;  // column pattern
    cell[48 + 6] = 0x04;  // column byte of the 0x2000 entry (with its row mask)
    cell[48 + 9] = 0x02;  // column byte of the 0x4000 entry
    cell[48 + 10] = 0xFF;
    const std::vector<uint8_t> v56 = bitmap_bytes(cell, 135, 56);
    // Header: plane 0 (and the empty plane 3), overlay 0x80, marker 0x10,
    // pattern 0x20, bit 6 cleared by the line flags.
    EXPECT_EQ(v56, (std::vector<uint8_t>{0xB9, 0x01, 0x01, plane_end, plane_end, 'A', 0x23, 0x81, 0x18, 0x04, 0, 0,
                                         0x02, 0xFF, 0}));
    packet_reader r(v56.data(), v56.size());
    std::vector<uint8_t> back(60);
    ASSERT_TRUE(bitmap_cell_read(r, 135, back.data(), back.size()));
    EXPECT_EQ(back, cell);
    // Below version 56 no tag bytes travel: t2..t6 are shown in every row of
    // plane 0.
    const std::vector<uint8_t> v55 = bitmap_bytes(cell, 135, 55);
    packet_reader r55(v55.data(), v55.size());
    ASSERT_TRUE(bitmap_cell_read(r55, 135, back.data(), back.size()));
    for (int row = 0; row < 16; ++row) EXPECT_EQ(back[size_t(row)], (row == 0 ? 0x01 : 0) | 0x81 | 0x04) << row;
    EXPECT_EQ(back[48], 0);
}

TEST(graphic_cell_test, PixelCells) {
    std::vector<uint8_t> cell(384, 0);
    for (size_t i = 0; i < 128; ++i) {
        cell[3 * i] = uint8_t(i < 100 ? 1 : 2);
        cell[3 * i + 2] = 0x77;
    }
    const std::vector<uint8_t> b = bitmap_bytes(cell, 0, 68);
    EXPECT_EQ(b, (std::vector<uint8_t>{bitmap_pixel_header, 100, 1, 0, 0x77, 28, 2, 0, 0x77, 0}));
    packet_reader r(b.data(), b.size());
    std::vector<uint8_t> back(384);
    ASSERT_TRUE(bitmap_cell_read(r, 0, back.data(), back.size()));
    EXPECT_EQ(back, cell);
    // A run never passes 255 pixels.
    std::vector<uint8_t> big(300 * 3, 9);
    std::vector<uint8_t> buf(64);
    packet_writer w(buf.data(), buf.size());
    bitmap_cell_write(w, big.data(), big.size(), 0, 68, 16, 300);
    EXPECT_EQ(buf[1], 255);
    EXPECT_EQ(buf[5], 45);
}

TEST(graphic_cell_test, BitmapCellsReadBackAsWritten) {
    std::mt19937 rng(11);
    for (uint8_t mask : {uint8_t(129), uint8_t(135), uint8_t(143), uint8_t(255)}) {
        const size_t size = bitmap_cell_bytes(mask);
        for (int i = 0; i < 1000; ++i) {
            std::vector<uint8_t> c(size);
            for (uint8_t& b : c) b = (rng() % 4) ? 0 : uint8_t(rng() % 4 ? 0x10 : rng());
            // Tag bytes t9..t11 travel together when t9 or t10 is set.
            if (!(mask & plane_mask_eight) && !c[size - 3] && !c[size - 2]) c[size - 1] = 0;
            const std::vector<uint8_t> bytes = bitmap_bytes(c, mask, 68);
            ASSERT_GT(bytes[0], 4);
            packet_reader r(bytes.data(), bytes.size());
            std::vector<uint8_t> back(size);
            ASSERT_TRUE(bitmap_cell_read(r, mask, back.data(), back.size())) << int(mask) << " case " << i;
            ASSERT_EQ(r.pos, bytes.size());
            ASSERT_EQ(back, c) << int(mask) << " case " << i;
        }
    }
}

TEST(graphic_cell_test, BadCellsAreRefused) {
    std::vector<uint8_t> back(28);
    const std::vector<std::vector<uint8_t>> bad = {
        {},                                   // nothing
        {0x41, 0x03, 1, 2},                   // group cut short
        {0x41, 0x01, 1},                      // plane without its end
        {0x41, 0xE5, 1, 2, 3, 4, 5, plane_end},  // rows past 16
        {0x41, 0xF1, 7, 0xF3, plane_end},     // a repeat past row 15
        {0x42, 0x01, 1, plane_end},           // plane 1 of a one-plane cell
    };
    for (const auto& b : bad) {
        packet_reader r(b.data(), b.size());
        EXPECT_FALSE(bitmap_cell_read(r, 129, back.data(), back.size())) << b.size();
    }
    const uint8_t cut[] = {0x13, 1};
    packet_reader r(cut, sizeof cut);
    uint8_t c12[12];
    EXPECT_FALSE(small_cell_read(r, c12));
}

// The content stream in a graphic attribute: cells, a repeat {3, n} and
// characters again after a text attribute.
TEST(graphic_cell_test, ContentStreamReadsGraphicCells) {
    const uint8_t stream[] = {cs_attribute, 0xF0, 0x09, 0x11, cs_repeat, 3, 0x20, 0x44, cs_attribute, 0x00, 'x', cs_end};
    struct seen {
        std::vector<std::pair<std::vector<uint8_t>, int>> cells;
        std::string chars;
    } s;
    content_sink sink{&s, [](void*, uint16_t) {}, [](void*, int, int) {},
                      [](void* c, uint8_t ch, int n) { static_cast<seen*>(c)->chars.append(size_t(n), char(ch)); },
                      [](void* c, const uint8_t* cell, size_t n, int count) {
                          static_cast<seen*>(c)->cells.push_back({std::vector<uint8_t>(cell, cell + n), count});
                      }};
    packet_reader r(stream, sizeof stream);
    content_read_state st;
    ASSERT_TRUE(content_stream_read(r, st, sink, graphic_format{graphic_kind::small, 0}));
    ASSERT_EQ(s.cells.size(), 2u);
    EXPECT_EQ(s.cells[0].first, cell12({{0, 0x11}}));
    EXPECT_EQ(s.cells[0].second, 1);
    EXPECT_EQ(s.cells[1].first, cell12({{8, 0x44}}));
    EXPECT_EQ(s.cells[1].second, 3);
    EXPECT_EQ(s.chars, "x");
    // A text window reads the same bytes as characters.
    seen t;
    sink.ctx = &t;
    packet_reader r2(stream, sizeof stream);
    content_read_state st2;
    ASSERT_TRUE(content_stream_read(r2, st2, sink, graphic_format{}));
    EXPECT_TRUE(t.cells.empty());
}

}  // namespace
}  // namespace ksx::proto

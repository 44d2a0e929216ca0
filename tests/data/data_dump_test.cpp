// The dump window's pieces that need no screen: the mark cells of the
// breakpoint and flag columns, the decimal cells, the line geometry
// (automatic widths, /Orient powers of two) and the spotlight ages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/data_dump.h"
#include "data/data_state.h"
#include "data/mark_columns.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

std::string bp_cell(std::vector<uint32_t> words) {
    char cell[mark_cell_width];
    bp_mark_cell(words.data(), int(words.size()), cell);
    return std::string(cell, mark_cell_width);
}

std::string flag_cell(std::vector<uint32_t> words) {
    char cell[mark_cell_width];
    flag_mark_cell(words.data(), int(words.size()), cell);
    return std::string(cell, mark_cell_width);
}

TEST(mark_columns, breakpoint_cells) {
    struct row {
        std::vector<uint32_t> words;
        const char* cell;
    };
    const row rows[] = {
        {{0}, "          "},
        {{0x1}, "         P"},
        {{0x10, 0x8}, "       WR "},  // the OR of the unit's bytes
        {{0x19}, "       WRP"},
        {{0x20 | 0x200}, "E   A     "},
        {{0x40 | 0x80 | 0x100 | 0x1}, " DCB     P"},
        {{0x4}, "     E    "},
        {{0x4000}, "BT        "},
        {{0x2000000 | 0x10}, "WATCH  W  "},
        {{0x4000 | 0x8000}, "MULTI     "},
        {{0x20 | 0x4000}, "MULTI     "},  // a derived kind with a marker
        {{0xc00}, "       rRW"},
        {{0x3000}, "       mRW"},
        {{0x1 | 0x400}, "       XXX"},
    };
    for (const row& r : rows) EXPECT_EQ(bp_cell(r.words), r.cell) << std::hex << r.words[0];
}

TEST(mark_columns, flag_cells) {
    EXPECT_EQ(flag_cell({0, 0}), "          ");
    EXPECT_EQ(flag_cell({0x200, 0x200}), "WRITE     ");
    EXPECT_EQ(flag_cell({0x200, 0}), "write     ");
    EXPECT_EQ(flag_cell({0x100, 0x300}), "write READ");
    EXPECT_EQ(flag_cell({0x100, 0}), "      read");
    EXPECT_EQ(flag_cell({0x1000000, 0x2000000}), "----- ----");
    EXPECT_EQ(flag_cell({mark_flag_failed}), "????? ????");
    EXPECT_EQ(flag_cell({0x80000000u, 0x30000000}), "??????????");
    EXPECT_EQ(bp_mark_column.title, std::string("wrCBAWRSHP"));
    EXPECT_EQ(flag_mark_column.title, std::string("write read"));
    const uint32_t words[] = {1, 0x10, 0x400000};
    EXPECT_EQ(or_of_words(words, 3), 0x400011u);
    EXPECT_EQ(or_of_words(words, 0), 0u);
}

TEST(data_dump, decimal_cells) {
    const uint8_t ff_fe[] = {0xFF, 0xFE};
    // Signed Word: 5 digits + 2 = a cell of 7 columns, the text 6.
    EXPECT_EQ(dump_decimal_text(ff_fe, 2, dn_signed, 7), "    -2");
    EXPECT_EQ(dump_decimal_text(ff_fe, 2, dn_unsigned, 6), "65534");
    EXPECT_EQ(dump_decimal_text(ff_fe, 7, dn_unsigned, 6), "65279");  // little-endian Word
    const uint8_t max[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(dump_decimal_text(max, 4, dn_unsigned, 21), "18446744073709551615");
    EXPECT_EQ(dump_decimal_text(max, 4, dn_signed, 22), "                   -1");
    const uint8_t tbyte[] = {0x80, 0x00, 0x00};
    EXPECT_EQ(dump_decimal_text(tbyte, 5, dn_signed, 10), " -8388608");
    const uint8_t tword[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(dump_decimal_text(tword, 6, dn_signed, 17), "              -2");
}

TEST(data_dump, layout_rows_walk_the_bytes) {
    // Little-endian rows start at the last byte and step down.
    for (int i = 2; i <= 6; ++i) {
        const dump_layout_row& be = dump_width_layout[i];
        const dump_layout_row& le = dump_width_layout[i + 5];
        EXPECT_EQ(be.unit_size, le.unit_size);
        EXPECT_EQ(le.first, le.unit_size - 1);
        EXPECT_EQ(be.end, be.unit_size);
        int n = 0;
        for (int k = le.first; k != le.end; k += le.step) ++n;
        EXPECT_EQ(n, le.unit_size);
    }
}

struct layout_fixture {
    window_record w;
    dump_window_state s;
    dump_window_state* slot = &s;
    layout_fixture() { w.priv = &slot; }
};

TEST(data_dump, automatic_widths) {
    struct row {
        int width, number, orient, requested, visible, units;
    };
    const row rows[] = {
        {dw_byte, dn_hex, 1, -1, 80, 16},    // 16 x 4 + 1 = 65 fits 80, 32 does not
        {dw_byte, dn_hex, 0, -1, 80, 19},    // without /Orient the largest count that fits
        {dw_long, dn_hex, 1, -1, 55, 4},     // 4 x 13 + 1 = 53
        {dw_long, dn_hex, 1, 300, 200, 8},   // 300 Long units exceed 256 bytes: automatic
        {dw_byte, dn_hex, 1, 300, 300, 32},  // and the line stays below 255 columns
        {dw_byte, dn_hex, 1, 0, 80, 16},     // /WIDTH 0 is automatic
        {dw_byte, dn_hex, 1, 5, 20, 5},      // a given width is kept though it does not fit
        {dw_word, dn_signed, 1, -1, 60, 4},  // 7 + 2 per unit + 1
    };
    for (const row& r : rows) {
        layout_fixture f;
        f.s.width_index = r.width;
        f.s.number_mode = r.number;
        f.s.orient = r.orient;
        f.s.requested_units = r.requested;
        f.s.layout_width = 1;  // not the first layout
        dump_layout(&f.w, r.visible);
        EXPECT_EQ(f.s.units, r.units) << r.width << " " << r.visible << " " << r.requested;
        EXPECT_EQ(f.s.bytes_per_line, f.s.units * f.s.unit_size);
        EXPECT_LT(f.w.content_width, 255);
    }
    // The first layout of a window halves even without /Orient.
    layout_fixture f;
    f.s.width_index = dw_byte;
    f.s.orient = 0;
    dump_layout(&f.w, 80);
    EXPECT_EQ(f.s.units, 16);
}

TEST(data_dump, orient_aligns_lines_and_positions_clamp) {
    layout_fixture f;
    f.s.width_index = dw_long;
    f.s.orient = 1;
    f.s.top = 0x1234;
    dump_layout(&f.w, 55);
    EXPECT_EQ(f.s.first_line, 0x1230u);
    f.s.orient = 0;
    dump_layout(&f.w, 55);
    EXPECT_EQ(f.s.first_line, 0x1234u);
    f.s.top = 0x1FFFFFFFFull;  // past the last address
    dump_layout(&f.w, 55);
    EXPECT_EQ(f.s.first_line, 0xFFFFFFFFu);
}

TEST(data_dump, spotlight_ages_over_refresh_cycles) {
    dump_window_state s;
    static data_state st;
    dump_shared& shared = st.dump;
    s.data = &st;
    s.spotlight = 1;
    uint8_t bytes[4] = {1, 2, 3, 4};
    const uint8_t ok[4] = {1, 1, 1, 1};
    dump_spotlight_update(s, bytes, ok, 4);
    EXPECT_EQ(s.spotlight, 2);
    EXPECT_EQ(s.spot_age[1], 0);
    bytes[1] = 9;
    dump_spotlight_update(s, bytes, ok, 4);
    EXPECT_EQ(s.spot_age[1], 4);
    // Without a new cycle nothing ages; each new cycle takes one off.
    dump_spotlight_update(s, bytes, ok, 4);
    EXPECT_EQ(s.spot_age[1], 4);
    for (int age = 3; age >= 0; --age) {
        ++shared.refresh_cycle;
        dump_spotlight_update(s, bytes, ok, 4);
        EXPECT_EQ(s.spot_age[1], age);
    }
    EXPECT_EQ(s.spot_age[0], 0);
    // A new first address starts over.
    bytes[2] = 7;
    s.first_line = 0x100;
    dump_spotlight_update(s, bytes, ok, 4);
    EXPECT_EQ(s.spot_age[2], 0);
}

}  // namespace
}  // namespace ksx::test

// The drawing primitives of graphic windows: pixel runs across bands, line
// clipping, fills, column and row marks, the zoom scale codes and the axes.
#include <cmath>
#include <set>
#include <string>

#include "screen/plot.h"
#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

struct plot_test : screen_test {
    window_record* w = nullptr;
    int base = 0;
    void open(uint32_t flags, int cols = 6, int lines = 3) {
        w = win_open(flags, 0, 0, 0, 0, 0);
        w->content_width = cols;
        w->content_height = lines;
        win_output_done();
        base = plot_base(w);
    }
    std::set<std::pair<int, int>> pixels(int width, int height) {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (plot_pixel_at(w, x, y, base)) s.insert({x, y});
        return s;
    }
};

TEST_F(plot_test, ZoomScaleCodes) {
    const struct {
        int code;
        uint64_t v, mul;
    } cases[] = {
        {0x40, 1, 16},   // a power of two: 2^(0x40 / 16)
        {0x41, 1, 17},   // mantissa 16 + 1, 2^(4 - 4)
        {0x10, 1, 2},
        {0x00, 5, 5},
        {0x4F, 3, 3 * 31},
        {0x52, 1, 18 * 2},
        {0x21, 1, 4},    // below 64: mantissa 4 + 0, 2^(2 - 2)
        {0x3C, 1, 7 * 2},
        {0x1F, 9, 0},    // below 32 with a low nibble
        {1008, 1, uint64_t(1) << 63},
        {1024, 1, 0},    // a power above 1,008
        {1090, 1, 0},    // a mantissa code of 1,088 or more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(zoom_scale_mul(c.code, c.v), c.mul);
        if (c.mul && c.code < 1000) {
            EXPECT_EQ(zoom_scale_div(c.code, c.mul), c.v);
        }
    }
    EXPECT_EQ(u64_mul_high(0, 1, 0, 1), 1u);
    // The low words of the cross products and the low product are left out.
    EXPECT_EQ(u64_mul_high(0xFFFFFFFF, 0, 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(u64_mul_high(0, 2, 0x80000000, 0), 1u);
    uint32_t rem = 0;
    EXPECT_EQ(u64_divmod32(7, 0x12345678, 0x9, &rem), 0x912345678ull / 7);
    EXPECT_EQ(rem, 0x912345678ull % 7);
    EXPECT_EQ(u64_divmod32(0, 1, 1, &rem), 0u);
}

TEST_F(plot_test, LinesAreClippedToTheGraph) {
    open(wo_graphic_big);  // 48 × 48 pixels
    // Wholly left of the graph: nothing.
    plot_line_clipped(w, -20, 5, -1, 30, base);
    EXPECT_TRUE(pixels(48, 48).empty());
    // A horizontal line through the graph: only the visible part, with the
    // points on both edges.
    plot_line_clipped(w, -10, 10, 100, 10, base);
    std::set<std::pair<int, int>> want;
    for (int x = 0; x <= 47; ++x) want.insert({x, 10});
    EXPECT_EQ(pixels(48, 48), want);
    // Far outside coordinates are floored, not overflowed.
    open(wo_graphic_big);
    plot_line_clipped(w, -5000000, 5, 10, 5, base);
    want.clear();
    for (int x = 0; x <= 10; ++x) want.insert({x, 5});
    EXPECT_EQ(pixels(48, 48), want);
    // From far above and left: the crossing's products exceed 32 bits; the
    // line comes in at the corner and runs down the diagonal.
    open(wo_graphic_big);
    plot_line_clipped(w, -1000000, -1000000, 47, 47, base);
    want.clear();
    for (int i = 0; i <= 47; ++i) want.insert({i, i});
    EXPECT_EQ(pixels(48, 48), want);
    // A steep line crossing the bottom: one pixel per row, ends included.
    open(wo_graphic_big);
    plot_line_clipped(w, 3, 40, 13, 90, base);
    const auto s = pixels(48, 48);
    EXPECT_TRUE(s.count({3, 40}));
    for (int y = 40; y <= 47; ++y) {
        int n = 0;
        for (int x = 0; x < 48; ++x) n += int(s.count({x, y}));
        EXPECT_EQ(n, 1) << y;
    }
    // A shallow line: one pixel per column within half a pixel of the ideal.
    open(wo_graphic_big);
    plot_line_clipped(w, 0, 0, 10, 3, base);
    const auto t = pixels(48, 48);
    EXPECT_EQ(t.size(), 11u);
    for (const auto& [x, y] : t) EXPECT_LE(std::fabs(y - x * 0.3), 0.5 + 1e-9) << x;
    EXPECT_TRUE(t.count({10, 3}));
}

TEST_F(plot_test, RunsContinueInTheNextBand) {
    open(wo_graphic_big);
    const int band = w->buf_width;
    // A run that ends on the last cell of the first band continues at the
    // first cell of the next band, on the same pixel row.
    plot_hline(w, 3, (band - 1) * 8 + 6, band * 8 + 1, base);
    EXPECT_TRUE(plot_pixel_at(w, (band - 1) * 8 + 7, 3, base));
    EXPECT_TRUE(plot_pixel_at(w, 0, 16 + 3, base));
    EXPECT_TRUE(plot_pixel_at(w, 1, 16 + 3, base));
    EXPECT_FALSE(plot_pixel_at(w, 2, 16 + 3, base));
    // The inverting run flips what is there.
    plot_xor_run(w, 3, 0, 2, base + band);
    EXPECT_FALSE(plot_pixel_at(w, 0, 19, base));
    EXPECT_TRUE(plot_pixel_at(w, 2, 19, base));
    // A vertical run goes down through the cells.
    plot_vline(w, 9, 14, 18, base);
    for (int y = 14; y <= 18; ++y) EXPECT_TRUE(plot_pixel_at(w, 9, y, base)) << y;
    // Nothing outside the graphic data, whatever the coordinates.
    plot_hline(w, 0, 0, 1 << 30, base);
    plot_vline(w, 1 << 29, 0, 5, base);
}

TEST_F(plot_test, FillsColumnsAndRowTags) {
    open(wo_graphic_big);  // layout B: 28-byte cells, tag bytes 25-27
    plot_fill_rect(w, 8, 2, 23, 5, base);
    // The highlight plane only: the graph's pixels stay as they were.
    const uint8_t* cell1 = w->graphic_data[0] + size_t(base + 1) * 28;
    for (int r = 0; r < 16; ++r) EXPECT_EQ(cell1[r], 0) << r;
    // Cells 1 and 2 covered across their width: whole column bytes; the
    // row tags of the covered rows: bits 2-5 of the 16-bit field.
    EXPECT_EQ(cell1[25], 0xFF);
    EXPECT_EQ(cell1[26], 0x3C);
    EXPECT_EQ(cell1[27], 0);
    EXPECT_EQ(w->graphic_data[0][size_t(base + 2) * 28 + 25], 0xFF);
    const uint8_t* cell0 = w->graphic_data[0] + size_t(base) * 28;
    EXPECT_EQ(cell0[25], 0);
    EXPECT_EQ(cell0[26], 0);
    // A partly covered cell gets its columns one by one; a rectangle over
    // two bands tags the rows of each.
    plot_fill_rect(w, 30, 14, 33, 17, base);
    const uint8_t* upper = w->graphic_data[0] + size_t(base + 3) * 28;
    const uint8_t* lower = w->graphic_data[0] + size_t(base + w->buf_width + 4) * 28;
    EXPECT_EQ(upper[25], 0x03);
    EXPECT_EQ(upper[26] | upper[27] << 8, 0xC000);
    EXPECT_EQ(lower[25], 0xC0);
    EXPECT_EQ(lower[26] | lower[27] << 8, 0x0003);
    plot_clear_row_tags(w);
    EXPECT_EQ(cell1[25] | cell1[26] | upper[25] | lower[26], 0);
    // Layout A: byte 10 holds the columns over whole cell lines.
    open(wo_graphic_small);
    plot_fill_rect(w, 5, 3, 17, 12, base);
    static constexpr uint8_t columns[4] = {0x07, 0xFF, 0xC0, 0};
    for (int band = 0; band < 3; ++band)
        for (int c = 0; c < 4; ++c) {
            const uint8_t* cell = w->graphic_data[0] + size_t(base + band * w->buf_width + c) * 12;
            const uint8_t want = band == 2 ? 0 : columns[c];
            EXPECT_EQ(cell[10], want) << band << "," << c;
            for (int k = 0; k < 10; ++k) EXPECT_EQ(cell[k], 0) << k;
        }
    plot_clear_row_tags(w);
    EXPECT_EQ(w->graphic_data[0][size_t(base + 1) * 12 + 10], 0);
    open(wo_graphic_big);
    // Column bits in successive bands, and their mask.
    EXPECT_EQ(plot_column_bits(w, 13, 3, 7, true, base), 0x04);
    for (int band = 0; band < 3; ++band) EXPECT_TRUE(plot_pixel_at(w, 13, band * 16 + 7, base)) << band;
    plot_column_bits(w, 13, 2, 7, false, base);
    EXPECT_FALSE(plot_pixel_at(w, 13, 7, base));
    EXPECT_TRUE(plot_pixel_at(w, 13, 39, base));
    // Row tags of single rows, and clearing every tag.
    plot_row_tag_bits(w, 16 + 9, 2, true, base);
    const uint8_t* band1 = w->graphic_data[0] + size_t(base + w->buf_width) * 28;
    EXPECT_EQ(band1[27], 0x02);
    EXPECT_EQ(band1[28 + 27], 0x02);
    EXPECT_EQ(band1[2 * 28 + 27], 0);
    plot_pixel(w, 9, 2, base);
    plot_clear_row_tags(w);
    EXPECT_EQ(band1[27], 0);
    EXPECT_TRUE(plot_pixel_at(w, 9, 2, base));  // the pixels stay
    // Layout A keeps at most 10 rows and knows no row tags.
    open(wo_graphic_small);
    EXPECT_EQ(plot_geometry_of(w).h, 10);
    plot_row_tag_bits(w, 3, 4, true, base);
    plot_pixel(w, 0, 12, base);  // row 2 of the second band
    EXPECT_EQ(w->graphic_data[0][size_t(base + w->buf_width) * 12 + 2], 0x80);
    // Pixel cells have no bitmap to draw into.
    open(wo_graphic_big | wo_graphic_384);
    EXPECT_EQ(plot_geometry_of(w).w, 0);
    plot_fill_rect(w, 0, 0, 7, 15, base);
    for (int i = 0; i < 384; ++i) ASSERT_EQ(w->graphic_data[0][size_t(base) * 384 + size_t(i)], 0);
}

TEST_F(plot_test, SamplesScaledByTheirZoomCode) {
    open(wo_graphic_big);
    plot_value(w, 3, 5, 0x10, false, base);   // 5 × 2
    plot_value(w, 4, 7, 0x10, true, base);    // raw: 7
    plot_value(w, 5, 30, 0x10, false, base);  // 60: below the graph
    plot_value(w, 48, 1, 0x10, false, base);  // right of the graph
    const auto s = pixels(64, 64);
    EXPECT_EQ(s, (std::set<std::pair<int, int>>{{3, 10}, {4, 7}}));
}

TEST_F(plot_test, TimeAxisUnitsAndTicks) {
    const struct {
        int64_t t;
        int unit;
        int64_t value;
    } units[] = {
        {12, 0, 12 * 78125},
        {13, 1, 13 * 78125 / 1000},
        {12800, 1, 1000000},
        {12801, 2, 1000},
        {12799999, 2, 999999},
        {12800000, 3, 1000},
        {12800000000LL, 4, 1000},
        {12800000000000LL, 5, 1000},
    };
    for (const auto& u : units) {
        int64_t v = 0;
        EXPECT_EQ(time_axis_unit(u.t, &v), u.unit) << u.t;
        EXPECT_EQ(v, u.value) << u.t;
    }
    open(wo_graphic_big);
    // 1,600 system units (125 ns) a pixel: a cell is 1 us; labels every
    // 20 us (eleven cells need 11 us), ticks every 2 us.
    window_cell line[60];
    EXPECT_EQ(plot_time_axis(w, 0, 1600, line, 60), 20000);
    EXPECT_EQ(line[0], tick_major);
    EXPECT_EQ(line[10], tick_minor);  // 10 us; cells 1-5 hold the label of 0
    EXPECT_EQ(char(uint8_t(line[1])), '0');
    EXPECT_EQ(line[20], tick_major);
    EXPECT_EQ(line[40], tick_major);
    std::string label;
    for (int i = 41; i < 60 && uint8_t(line[i]) != ' '; ++i) label += char(uint8_t(line[i]));
    EXPECT_EQ(label, "40.000us");
    // Labels never overlap: the one at 20 us starts behind its tick.
    EXPECT_EQ(char(uint8_t(line[21])), '2');
}

TEST_F(plot_test, ValueAxisLabelsAreCentred) {
    open(wo_graphic_big);
    // A scale of 256 per 256 pixels (1 a pixel, 8 a cell): ticks every 10,
    // labels every 100.
    window_cell line[40];
    plot_value_axis(w, -100, 256, line, 40);
    auto text_at = [&](int at, int n) {
        std::string t;
        for (int i = at; i < at + n; ++i) t += char(uint8_t(line[i]));
        return t;
    };
    EXPECT_EQ(text_at(11, 2), " T");           // 0 at pixel 100: cell 12
    EXPECT_EQ(text_at(23, 4), "+100");         // pixel 200: cell 25
    EXPECT_EQ(text_at(35, 4), "+200");         // pixel 300: cell 37
    EXPECT_EQ(line[2], tick_minor + 4);        // -80 at pixel 20: cell 2, bit 4
    EXPECT_EQ(line[13], tick_minor + 6);       // 10 at pixel 110
    EXPECT_EQ(text_at(0, 2), "00");            // "-100" centred on cell 0, cut at the edge
}

}  // namespace
}  // namespace ksx::test

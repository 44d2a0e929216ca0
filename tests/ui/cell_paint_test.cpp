/*
 * Drives the cell painter with character runs, content streams and graphic cells, and compares the
 * drawing primitives it records in a paint_list with expected ones. The fixture resets the
 * settings, resolves the palette from fixed system colours and points the painter at both the
 * settings and the list. A test then selects an attribute word, which settles font kind, size and
 * shading, and paints from a known position. Graphic tests mostly pass cells through the core's
 * packet writers and readers first, so the painter sees what would arrive on the wire. The list
 * keeps growing until it is cleared, so a test that paints more than once clears it between cases
 * unless it wants the sum.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "base/packet.h"
#include "proto/graphic_cell.h"
#include "ui/common/cell_paint.h"
#include "ui/common/graphic_paint.h"

namespace ksx::test {
namespace {

// Fixed colours in place of the desktop's own, so that comparisons with palette entries and
// literal colours give the same result on any machine.
system_colours classic() {
    system_colours c;
    c.colour[sc_window] = rgb(255, 255, 255);
    c.colour[sc_window_text] = rgb(0, 0, 0);
    c.colour[sc_highlight] = rgb(0, 0, 128);
    c.colour[sc_highlight_text] = rgb(255, 255, 255);
    c.colour[sc_button_face] = rgb(192, 192, 192);
    c.colour[sc_button_shadow] = rgb(128, 128, 128);
    return c;
}

// Attribute words the cases use.
constexpr uint32_t w_system = 0x01000000;           // text colour 0 on 1, system font
constexpr uint32_t w_code = 0x01000100;             // ... code font (entry 1)
constexpr uint32_t w_widget = 0x01000024;           // widget glyphs
constexpr uint32_t w_widget_boxed = 0x0100002C;     // widget glyphs on a raised box

// The painter holds pointers to `s` and `out`, so the three belong together in one object.
// GoogleTest builds a new fixture for each test, but inside one test a change to `p.ctx` lasts:
// char_display or gradients stay as last set, even across run().
struct painter_fixture : ::testing::Test {
    screen_settings s;
    paint_list out;
    cell_painter p;
    // No cell size is set here; the tests that never call cell() rely on the painter's default of
    // 8 by 16 pixels, which shows in rectangles such as (0,0,8,16).
    void SetUp() override {
        screen_settings_reset(s);
        palette_resolve(s.palette, classic());
        p.ctx.settings = &s;
        p.out = &out;
    }
    uint32_t pal(int i) const { return s.palette.entries[i].colour; }
    // Changes the context alone. The painter's font size follows at the next attribute_select, so
    // that call has to come after this one.
    void cell(int width, int height) { p.ctx.cell = {width, height}; }
    // Paints one run of `text` in `word` at the origin.
    void run(uint32_t word, const std::vector<uint8_t>& text) {
        // Selection comes first because it settles the word, font kind and size that the text call
        // then uses. The 0 passes no extra code shading.
        attribute_select(p, word, 0);
        // Back to the origin on each call, while `out` keeps what it already holds. Two runs
        // without a clear would therefore record overlapping drawing.
        p.x = p.y = 0;
        text_run_paint(p, text.data(), int(text.size()));
    }
    std::string listing() const { return paint_list_text(out); }
    // Keeps the order of painting, so index 0 is the first primitive of that kind. The pointers
    // lead into `out.prims` and are good only until the list is cleared or painted into again;
    // fetch them anew after that.
    std::vector<const paint_prim*> of(prim_kind k) const {
        std::vector<const paint_prim*> v;
        for (const paint_prim& q : out.prims)
            if (q.kind == k) v.push_back(&q);
        return v;
    }
};

// The pixels one-pixel horizontal and vertical lines of a list set.
std::set<std::pair<int, int>> line_pixels(const paint_list& l) {
    std::set<std::pair<int, int>> px;
    for (const paint_prim& q : l.prims) {
        if (q.kind != prim_kind::lines) continue;
        // Points are taken in pairs, one pair per line. Writing the bound as i + 1 avoids unsigned
        // wrap-around on an empty list and ignores a last point without a partner.
        for (size_t i = 0; i + 1 < q.points.size(); i += 2) {
            const paint_point a = q.points[i], b = q.points[i + 1];
            // Only the sign of each difference is kept, so the walk moves one pixel at a time. It
            // meets `b` for horizontal, vertical and 45 degree lines; with another slope it would
            // step past and not end.
            const int dx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0, dy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
            // The end point is left out: a line from (0,15) to (16,15) gives columns 0 to 15. A
            // pair of equal points gives nothing.
            for (paint_point c = a; !(c == b); c.x += dx, c.y += dy) px.insert({c.x, c.y});
        }
    }
    return px;
}

// Rows of a 3-pixel-wide glyph at column x0 from row y0, '#' set.
std::vector<std::string> glyph_rows(const std::set<std::pair<int, int>>& px, int x0, int y0, int rows) {
    std::vector<std::string> v;
    for (int r = 0; r < rows; ++r) {
        std::string s;
        // Pixels are looked up by absolute position, so whatever lies outside the 3 by `rows`
        // window goes unnoticed by the caller's comparison.
        for (int c = 0; c < 3; ++c) s += px.count({x0 + c, y0 + r}) ? '#' : '.';
        v.push_back(s);
    }
    return v;
}

// ---------------------------------------------------------------------------
// Streams and attributes.

TEST_F(painter_fixture, LiteralZeroThreeIsTheCharacterThreeNotARepeat) {
    s.attributes[2] = w_system;
    // 1 selects attribute 2, 0 makes the next byte a literal, and 4 ends the stream. Without the
    // 0, the 3 would open a repeat, as in the {3, n} form used with graphic cells further down.
    const uint8_t stream[] = {1, 2, 0, 3, 4};
    ASSERT_TRUE(content_stream_paint(p, stream, sizeof stream));
    const std::string literal = listing();
    // listing() covers the whole list, so the first painting has to go before the second is
    // compared with it.
    out.clear();
    run(w_system, {3});
    EXPECT_EQ(literal, listing());
    // The corner glyph of character 3, one cell wide.
    EXPECT_NE(literal.find("lines"), std::string::npos);
    EXPECT_EQ(of(prim_kind::fill).at(0)->rect, (paint_rect{0, 0, 8, 16}));
}

TEST_F(painter_fixture, ExtendedAttributeKeepsItsExtensionForOneByteCodes) {
    s.attributes[0x105] = 0x01090000;  // text colour 9
    s.attributes[0x120] = 0x010A0000;  // text colour 10
    // A decoy with text colour 11. If the extension were lost after the first selection, code 0x20
    // would find this entry and "B" would not have colour 10.
    s.attributes[0x20] = 0x010B0000;
    // 0xF7 introduces a two-byte code, low byte first: 0x05, 0x01 is entry 0x105 and sets the
    // extension to 1. The later one-byte code 0x20 is then read as 0x100 + 0x20 = 0x120.
    const uint8_t stream[] = {1, 0xF7, 0x05, 0x01, 'A', 1, 0x20, 'B', 4};
    ASSERT_TRUE(content_stream_paint(p, stream, sizeof stream));
    const auto texts = of(prim_kind::text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text, "A");
    EXPECT_EQ(texts[0]->colour, pal(9));
    EXPECT_EQ(texts[1]->text, "B");
    EXPECT_EQ(texts[1]->colour, pal(10));
    EXPECT_EQ(texts[1]->rect.left, 8);
    EXPECT_EQ(p.extension, 1);
}

TEST(graphic_mode_test, BitsChooseTheMode) {
    // Bits 4 and 8 refine the mode only where bit 0x20 is set too: 0x44 gives the same mode as
    // 0x40, but 0x64 differs from 0x60. Under 0xA0, bit 4 wins over bit 8, so 0xA4 and 0xAC both
    // give 9.
    const std::pair<uint32_t, int> cases[] = {
        {0x00, 0}, {0x40, 2}, {0x60, 3}, {0x64, 1}, {0x68, 4}, {0x6C, 5},
        {0x80, 6}, {0xA0, 7}, {0xA8, 8}, {0xA4, 9}, {0xAC, 9}, {0x44, 2},
    };
    for (const auto& [word, mode] : cases) EXPECT_EQ(graphic_mode_of(word), mode) << std::hex << word;
}

TEST_F(painter_fixture, BuiltInGraphicEntriesMatchTheirWindowFamilies) {
    // The entries are the defaults left by screen_settings_reset. They come in pairs, the even
    // index for the normal form and the next odd one for the selected form, and both must lead to
    // the same mode.
    const std::pair<int, int> cases[] = {{0xF0, 6}, {0xF2, 7}, {0xF4, 8}, {0xF6, 9},
                                         {0xF8, 3}, {0xFA, 4}, {0xFC, 1}, {0xFE, 5}};
    for (const auto& [index, mode] : cases) {
        EXPECT_EQ(graphic_mode_of(s.attributes[index]), mode) << index;
        EXPECT_EQ(graphic_mode_of(s.attributes[index + 1]), mode) << index + 1;  // the selected form
    }
}

TEST_F(painter_fixture, CodeShadingBitsAddToTheWordUnlessHalvesOrPressed) {
    // 0x1000 in the code asks for shading at the bottom and 0x2000 at the top, so 0x3000 asks for
    // both.
    attribute_select(p, w_system, 0x1000);
    EXPECT_EQ(p.word & aw_shading, aw_shade_bottom);
    attribute_select(p, w_system, 0x3000);
    EXPECT_EQ(p.word & aw_shading, aw_shade_bottom | aw_shade_top);
    // Halves already in the word keep the code's bits out altogether: the masked result is halves
    // alone, not halves with top and bottom added.
    attribute_select(p, w_system | aw_shade_halves, 0x3000);
    EXPECT_EQ(p.word & aw_shading, aw_shade_halves);
    attribute_select(p, w_system | aw_pressed, 0x3000);
    EXPECT_EQ(p.word & aw_shading, 0u);
}

TEST_F(painter_fixture, FontKindFollowsTheTextEncodingAndCellSize) {
    attribute_select(p, w_code, 0);
    EXPECT_EQ(p.kind, cell_kind::code);
    p.ctx.char_display = 1;
    attribute_select(p, w_code, 0);
    EXPECT_EQ(p.kind, cell_kind::two_byte);
    p.ctx.char_display = 2;
    attribute_select(p, w_code, 0);
    EXPECT_EQ(p.kind, cell_kind::utf8);
    // char_display is still 2 here, which shows that the encoding changes the kind for the code
    // font but not for the system font.
    attribute_select(p, w_system, 0);
    EXPECT_EQ(p.kind, cell_kind::system);
    EXPECT_EQ(p.size, font_size::normal);
    cell(7, 13);
    attribute_select(p, w_system, 0);
    EXPECT_EQ(p.size, font_size::small);
    cell(10, 20);
    attribute_select(p, w_system, 0);
    EXPECT_EQ(p.size, font_size::large);
}

TEST_F(painter_fixture, ReachingTheLastLineMarksTabMarks) {
    p.ctx.last_line_y = 3 * 16;
    painter_move(p, 0, 2);
    EXPECT_FALSE(p.tab_marks_dirty);
    painter_move(p, 5, 3);
    EXPECT_TRUE(p.tab_marks_dirty);
}

// ---------------------------------------------------------------------------
// Text by font kind.

TEST_F(painter_fixture, CutUtf8SequenceBecomesCodeCells) {
    p.ctx.char_display = 2;
    // 0xC3 0xA9 is a complete two-byte sequence; 0xE2 0x92 is the start of a three-byte one whose
    // last byte never comes. Each byte takes one 8-pixel cell, so the two stray bytes start at 32
    // and 40 and the run ends at 6 * 8 = 48.
    run(w_code, {'a', 0xC3, 0xA9, 'b', 0xE2, 0x92});
    const auto texts = of(prim_kind::text);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0]->text, "a");
    EXPECT_EQ(texts[1]->text, "\xC3\xA9");
    EXPECT_EQ(texts[1]->form, text_form::utf8);
    EXPECT_EQ(texts[1]->clip, (paint_rect{8, 0, 24, 16}));  // one cell per byte
    EXPECT_EQ(texts[2]->text, "b");
    // The cut sequence: each byte alone in the code font.
    EXPECT_EQ(texts[3]->text, "\xE2");
    EXPECT_EQ(texts[3]->form, text_form::cells);
    EXPECT_EQ(texts[3]->font, cf_code);
    EXPECT_EQ(texts[3]->rect.left, 32);
    EXPECT_EQ(texts[4]->rect.left, 40);
    EXPECT_EQ(p.x, 48);
}

TEST_F(painter_fixture, LongUtf8RunDrawsAtMost512Utf16Characters) {
    p.ctx.char_display = 2;
    struct row {
        std::vector<uint8_t> unit;  // one sequence
        int copies;
        size_t drawn_bytes;
    };
    // The limit counts UTF-16 units, not bytes or sequences. 600 copies of the two-byte character
    // are cut to 512, that is 1024 bytes. 300 copies of the four-byte one would need 600 units, so
    // 256 copies remain, again 1024 bytes.
    const row rows[] = {
        {{0xC3, 0xA9}, 511, 511 * 2},              // under the limit: all of it
        {{0xC3, 0xA9}, 512, 512 * 2},              // exactly 512
        {{0xC3, 0xA9}, 600, 512 * 2},              // cut after the 512th
        {{0xF0, 0x9F, 0x98, 0x80}, 300, 256 * 4},  // four bytes make two UTF-16 characters
    };
    for (const row& r : rows) {
        out.clear();
        std::vector<uint8_t> text;
        for (int i = 0; i < r.copies; ++i) text.insert(text.end(), r.unit.begin(), r.unit.end());
        run(w_code, text);
        const auto texts = of(prim_kind::text);
        ASSERT_EQ(texts.size(), 1u) << r.copies;
        EXPECT_EQ(texts[0]->text.size(), r.drawn_bytes) << r.copies;
        // The cut has to fall between sequences: what is drawn is an exact prefix of the input,
        // made of whole characters.
        EXPECT_EQ(texts[0]->text, std::string(text.begin(), text.begin() + long(r.drawn_bytes)));
        // The run keeps its cells: one per byte.
        EXPECT_EQ(texts[0]->clip.width(), int(text.size()) * 8) << r.copies;
        // The position moves past the undrawn bytes too. For 600 two-byte copies that is 1200
        // cells, or 9600 pixels, so text that follows keeps its column.
        EXPECT_EQ(p.x, int(text.size()) * 8);
    }
}

TEST_F(painter_fixture, TwoByteCharactersNeedTheirTrailByte) {
    uint8_t lead[256] = {};
    // The table is indexed by byte value; a nonzero entry marks a lead byte. 0xA0 is left unmarked
    // and is taken as the trail byte of the 0x93 before it.
    lead[0x93] = 1;
    p.ctx.lead_bytes = lead;
    p.ctx.char_display = 1;
    run(w_code, {'A', 0x93, 0xA0, 0x93});
    const auto texts = of(prim_kind::text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1]->text, "\x93\xA0");
    EXPECT_EQ(texts[1]->form, text_form::two_byte);
    EXPECT_EQ(texts[2]->text, "\x93");  // a lone lead byte: a code cell
    EXPECT_EQ(texts[2]->font, cf_code);
}

TEST_F(painter_fixture, CodeFont127IsSevenOverF) {
    // 127 is 0x7F, so the cell shows a small 7 above a small F. Both are made of lines, which is
    // why no text primitive may appear.
    run(w_code, {127});
    EXPECT_TRUE(of(prim_kind::text).empty());
    const auto px = line_pixels(out);
    // The high digit one pixel left and 6 up, clipped to rows 2-7; the low
    // digit in the lower half.
    EXPECT_EQ(glyph_rows(px, 1, 3, 5), (std::vector<std::string>{"###", "..#", "..#", ".#.", ".#."}));
    EXPECT_EQ(glyph_rows(px, 2, 9, 5), (std::vector<std::string>{"###", "#..", "##.", "#..", "#.."}));
    // The two halves of the condition together mean y >= 2: nothing is drawn above the row where
    // the high digit is clipped.
    for (const auto& [x, y] : px) EXPECT_TRUE((y >= 2 && y < 8) || y >= 8) << x << "," << y;
}

TEST_F(painter_fixture, CodeFontSplitsAroundControlAndHighCharacters) {
    // 0x10 is drawn as a glyph in cell 2 and so breaks the text call in two. It still takes up its
    // cell, which puts 'c' at 3 * 8 = 24. 0xE9 gets a call of its own although it directly follows
    // 'c'.
    run(w_code, {'a', 'b', 0x10, 'c', 0xE9});
    const auto texts = of(prim_kind::text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->text, "ab");
    EXPECT_EQ(texts[1]->text, "c");
    EXPECT_EQ(texts[1]->rect.left, 24);
    EXPECT_EQ(texts[2]->text, "\xE9");  // the face's Latin-1
}

TEST_F(painter_fixture, ConsecutiveHatchingCharactersFormOneHatch) {
    run(w_system, {'x', 26, 26, 26, 'y'});
    EXPECT_EQ(of(prim_kind::lines).size(), 1u);
    const auto px = line_pixels(out);
    ASSERT_FALSE(px.empty());
    bool crosses = false;
    for (const auto& [x, y] : px) {
        // The hatch is anchored to window coordinates and not to the start of the run, so hatches
        // painted by separate runs line up where they meet.
        EXPECT_EQ((x + y) % 8, 0);  // on the window's grid
        EXPECT_GE(x, 8);
        EXPECT_LT(x, 32);
        // Column 16 is the first one of the second hatched cell, so this looks for the pattern
        // beyond the first cell of the three.
        crosses |= x == 16 && y < 16;
    }
    EXPECT_TRUE(crosses);
    // The text call carries the printable characters, the hatch cells blank.
    EXPECT_EQ(of(prim_kind::text).at(0)->text, "x   y");
}

TEST_F(painter_fixture, BoldSystemFontDoublesGlyphLines) {
    run(w_system, {5});
    const size_t thin = line_pixels(out).size();
    out.clear();
    // w_system has 0 in its font field, so the or simply puts the bold entry there; the shift
    // binds tighter than the or.
    run(w_system | uint32_t(cf_system_bold) << attr_font_shift, {5});
    // line_pixels returns a set, so a pixel covered by two strokes counts once. The factor 3
    // therefore concerns distinct pixels, not the number of strokes.
    EXPECT_EQ(line_pixels(out).size(), 3 * thin);
}

// ---------------------------------------------------------------------------
// Widgets.

TEST_F(painter_fixture, WidgetCodeOutsideTheTableLeavesTheClearedCell) {
    for (uint8_t code : {5, 32}) {
        out.clear();
        run(w_widget, {code});
        EXPECT_EQ(listing(), "fill (0,0,8,16) #ffffff\n") << int(code);
    }
    out.clear();
    // Code 5 has no widget glyph, so its listing on a boxed word is the clearing and the box
    // alone. That makes it the reference for code 33.
    run(w_widget_boxed, {5});
    const std::string box_only = listing();
    out.clear();
    run(w_widget_boxed, {33});
    EXPECT_EQ(listing(), box_only);  // 33 on a boxed cell: only the palette-40 box
    // Fill 0 is the clearing of the cell, so fill 1 is the first thing drawn on it: the box in
    // palette 40 here, and the glyph's own fill in palette 75 on the plain word below.
    EXPECT_EQ(of(prim_kind::fill).at(1)->colour, pal(40));
    out.clear();
    run(w_widget, {33});
    EXPECT_EQ(of(prim_kind::fill).at(1)->colour, pal(75));
}

TEST_F(painter_fixture, TickColumnDoublesOnWideCells) {
    // 8 and 9 pixels lie on either side of the width at which the offset changes from 2 to 4.
    for (const auto& [width, offset] : {std::pair{8, 2}, std::pair{9, 4}}) {
        out.clear();
        cell(width, 16);
        run(w_widget, {66});
        const auto lines = of(prim_kind::lines);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]->points[0].x, offset);
        EXPECT_EQ(lines[0]->points[1].x, offset);
        // The line runs upwards: point 0 has the larger y, so the difference is positive.
        EXPECT_EQ(lines[0]->points[0].y - lines[0]->points[1].y, 8);  // m pixels high
    }
}

TEST_F(painter_fixture, SwatchesFillWithStandardColours) {
    // The codes tried lie in two groups, 224 to 231 and 240 to 247. 232, just after the first
    // group, is checked below and leaves nothing but the clearing fill.
    const std::pair<uint8_t, uint32_t> cases[] = {
        {247, rgb(255, 255, 255)}, {224, rgb(0, 0, 0)}, {231, rgb(192, 192, 192)}, {240, rgb(128, 128, 128)},
        {241, rgb(255, 0, 0)}};
    for (const auto& [code, colour] : cases) {
        out.clear();
        run(w_widget, {code});
        const auto fills = of(prim_kind::fill);
        ASSERT_EQ(fills.size(), 2u) << int(code);
        EXPECT_EQ(fills[1]->rect, (paint_rect{3, 0, 6, 16}));
        EXPECT_EQ(fills[1]->colour, colour) << int(code);
    }
    out.clear();
    run(w_widget, {232});
    EXPECT_EQ(out.prims.size(), 1u);
}

TEST_F(painter_fixture, CrossingsReachIntoTheNextCellUntilALaterRunClearsIt) {
    // With integer division f = 16 / 5 = 3 and q = (8 - 3) / 2 = 2. The strokes should thus end at
    // x = 10, two pixels into the right neighbour, or start at x = 6 when a glyph at x = 8 reaches
    // left.
    const int q = (8 - 16 / 5) / 2;  // m = 8, f = 3
    for (uint8_t code : {47, 92, 120}) {
        out.clear();
        // The blank puts the neighbouring cell in the same run, so one clearing of 16 pixels
        // covers both cells before any stroke is drawn.
        run(w_widget, {code, 32});
        int right = 0;
        for (const paint_prim* l : of(prim_kind::polyline))
            for (const paint_point& pt : l->points) right = std::max(right, pt.x);
        EXPECT_EQ(right, 8 + q) << int(code);
        // The run was cleared before its glyphs: nothing clears them within it.
        EXPECT_EQ(out.prims[0].kind, prim_kind::fill);
        EXPECT_EQ(out.prims[0].rect, (paint_rect{0, 0, 16, 16}));
    }
    for (uint8_t code : {88, 94, 95}) {
        out.clear();
        attribute_select(p, w_widget, 0);
        // These glyphs reach to the left, so they are painted in the second cell to have a
        // neighbour there. run() would put x back to 0, hence the direct calls.
        p.x = 8;
        const uint8_t c = code;
        text_run_paint(p, &c, 1);
        // Starts above any x a one-cell glyph at 8 can reach, so the first point replaces it. If
        // no polyline were drawn, 100 would remain and the comparison would fail.
        int left = 100;
        for (const paint_prim* l : of(prim_kind::polyline))
            for (const paint_point& pt : l->points) left = std::min(left, pt.x);
        EXPECT_EQ(left, 8 - q) << int(code);
    }
    // A later run over the neighbouring cell starts with its own clearing.
    out.clear();
    run(w_widget, {47});
    // Selecting a word does not move the painter. x is still 8 after the first run, so the blank
    // clears columns 8 to 15 and with them the part of the stroke that reached over.
    attribute_select(p, w_widget, 0);
    const uint8_t blank = 32;
    text_run_paint(p, &blank, 1);
    EXPECT_EQ(out.prims.back().kind, prim_kind::fill);
    EXPECT_EQ(out.prims.back().rect, (paint_rect{8, 0, 16, 16}));
}

TEST_F(painter_fixture, LevelMarksByShadeAndState) {
    struct level_case {
        uint8_t code;
        int shade;  // 0 none
        int state;  // -1 none
    };
    const level_case cases[] = {{46, 42, -1}, {62, 46, -1}, {20, 0, 24}, {31, 46, 3}, {136, 43, 68}, {133, 0, 65}};
    for (const level_case& c : cases) {
        out.clear();
        run(w_widget, {c.code});
        const auto fills = of(prim_kind::fill);
        // Fill 0 is the clearing, so counting starts at 1. `i` moves past each expected bar, and
        // the comparison of sizes at the end then rules out extra fills.
        size_t i = 1;
        if (c.shade) {
            ASSERT_GT(fills.size(), i);
            EXPECT_EQ(fills[i]->rect, (paint_rect{1, 0, 4, 16})) << int(c.code);
            EXPECT_EQ(fills[i++]->colour, pal(c.shade)) << int(c.code);
        }
        if (c.state >= 0) {
            ASSERT_GT(fills.size(), i);
            // The state bar comes after the shade bar and covers its columns 2 and 3. With both
            // present, as for code 31, the shade shows in column 1 only.
            EXPECT_EQ(fills[i]->rect, (paint_rect{2, 0, 4, 16})) << int(c.code);
            EXPECT_EQ(fills[i++]->colour, pal(c.state)) << int(c.code);
        }
        EXPECT_EQ(fills.size(), i) << int(c.code);
        // State 65 gets its fill like the others and a hatch on top, so code 133 has two line
        // primitives where the rest have one.
        const bool hatched = c.state == 65;
        EXPECT_EQ(of(prim_kind::lines).size(), hatched ? 2u : 1u) << int(c.code);  // the hatch, the text line
    }
}

TEST_F(painter_fixture, TreeBoxPlusOnlyWhenClosed) {
    run(w_widget, {43, 34});
    const auto closed = line_pixels(out);
    out.clear();
    run(w_widget, {45, 34});
    const auto open = line_pixels(out);
    // More pixels when closed, together with each open pixel also being present when closed, means
    // that the closed box is the open one plus the extra stroke.
    EXPECT_GT(closed.size(), open.size());
    for (const auto& px : open) EXPECT_TRUE(closed.count(px));
    // The stroke of the plus at column x + k + 1.
    EXPECT_TRUE(closed.count({5, 8}));
    EXPECT_FALSE(open.count({5, 6}));
}

TEST_F(painter_fixture, ButtonEndsAndMiddles) {
    run(0x01000028, {8, 'x'});  // button end, starting with 8: the left side
    auto edges = of(prim_kind::edge);
    ASSERT_EQ(edges.size(), 1u);
    // The right side is missing on purpose: the edge stays open where the middle of the button
    // joins on.
    EXPECT_EQ(edges[0]->sides, side_top | side_bottom | side_left);
    EXPECT_FALSE(edges[0]->sunken);
    out.clear();
    run(0x01000021 | aw_pressed, {'O', 'K'});  // the middle, pressed: sunken, text on top
    // Must be fetched again: the pointers from the first painting refer to a list that has since
    // been cleared.
    edges = of(prim_kind::edge);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_TRUE(edges[0]->sunken);
    EXPECT_EQ(of(prim_kind::text).at(0)->text, "OK");
}

// ---------------------------------------------------------------------------
// Backgrounds and underlines.

TEST_F(painter_fixture, EachShadingAgainstItsFallback) {
    struct shade_case {
        uint32_t bits;
        int gradients;                 // with gradients on
        std::vector<paint_rect> bands; // fallback: fills of palette 47
    };
    const shade_case cases[] = {
        {aw_shade_halves, 2, {}},
        {aw_shade_bottom, 1, {{0, 14, 8, 16}}},
        {aw_shade_top, 1, {{0, 0, 8, 2}}},
        {aw_shade_top | aw_shade_bottom, 2, {{0, 0, 8, 2}, {0, 14, 8, 16}}},
    };
    for (const shade_case& c : cases) {
        SCOPED_TRACE(c.bits);
        out.clear();
        p.ctx.gradients = true;
        run(w_system | c.bits, {'a'});
        EXPECT_EQ(of(prim_kind::gradient).size(), size_t(c.gradients));
        // Opaque text would fill its own background and hide the gradient beneath it.
        EXPECT_FALSE(of(prim_kind::text).at(0)->opaque);
        out.clear();
        p.ctx.gradients = false;
        run(w_system | c.bits, {'a'});
        EXPECT_TRUE(of(prim_kind::gradient).empty());
        std::vector<paint_rect> bands;
        int covered = 0;
        for (const paint_prim* f : of(prim_kind::fill)) {
            covered += f->rect.width() * f->rect.height();
            // Palette 1 is the plain background. The second test keeps an ordinary background fill
            // from counting as a band should the two entries ever have the same colour.
            if (f->colour == pal(47) && f->colour != pal(1)) bands.push_back(f->rect);
        }
        // The areas add up to one cell: for top and bottom together, two bands of 8 * 2 and a
        // middle of 8 * 12 make 128. Painting the background in full and then the bands over it
        // would give more.
        EXPECT_EQ(covered, 8 * 16);  // the whole cell, once
        EXPECT_EQ(bands, c.bands);
    }
    // NOGRADIENT in the settings has the same effect.
    out.clear();
    // The loop left gradients off. They have to be on again here, or the check would pass without
    // no_gradient having any effect.
    p.ctx.gradients = true;
    s.no_gradient = true;
    run(w_system | aw_shade_halves, {'a'});
    EXPECT_TRUE(of(prim_kind::gradient).empty());
}

TEST_F(painter_fixture, UnderlinesAlongTheBottomRow) {
    run(w_system | aw_underline, {'a', 'b'});
    const auto lines = of(prim_kind::lines);
    ASSERT_EQ(lines.size(), 1u);
    // One line serves the whole run of two cells. Row 15 is the last of 16, and the end point is
    // not drawn, so columns 0 to 15 are underlined.
    EXPECT_EQ(lines[0]->points, (std::vector<paint_point>{{0, 15}, {16, 15}}));
    EXPECT_EQ(lines[0]->colour, pal(0));
}

// ---------------------------------------------------------------------------
// Graphic cells, from the core's encoders.

struct graphic_fixture : painter_fixture {
    std::vector<uint8_t> encode_small(const uint8_t (&b)[12], int version) {
        std::vector<uint8_t> buf(64);
        packet_writer w(buf.data(), buf.size());
        proto::small_cell_write(w, b, version, false);
        // The buffer is larger than needed; cutting it to the writer's position leaves just the
        // encoded bytes for the reader.
        buf.resize(w.pos);
        return buf;
    }
    std::vector<uint8_t> read_small(const std::vector<uint8_t>& wire) {
        std::vector<uint8_t> cell(proto::small_cell_size);
        packet_reader r(wire.data(), wire.size());
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is
        // reported here and the test goes on with whatever the cell then holds.
        EXPECT_TRUE(proto::small_cell_read(r, cell.data()));
        return cell;
    }
    std::vector<uint8_t> read_bitmap(const std::vector<uint8_t>& wire, uint8_t mask) {
        // The size depends on the plane mask, so the same mask must be used for reading, for
        // plane_cell_of and for the format given to the painter.
        std::vector<uint8_t> cell(proto::bitmap_cell_bytes(mask));
        packet_reader r(wire.data(), wire.size());
        EXPECT_TRUE(proto::bitmap_cell_read(r, mask, cell.data(), cell.size()));
        return cell;
    }
    void paint_cells(uint32_t word, const std::vector<uint8_t>& cell, int count, proto::graphic_format f) {
        attribute_select(p, word, 0);
        p.x = p.y = 0;
        // The reference only points at the caller's bytes and carries the repeat count, so a cell
        // drawn `count` times is stored once.
        const graphic_cell_ref ref{cell.data(), cell.size(), count, 0};
        graphic_cells_paint(p, &ref, 1, f);
    }
};

TEST_F(graphic_fixture, PlaneTokenZeroCarriesSixteenRows) {
    // The low half of a token is the number of rows that follow, and 0 stands for 16, since a
    // count of none would be of no use.
    std::vector<uint8_t> wire = {0x41, 0x00};
    // A diagonal gives neighbouring rows different bits, so rows that were lost or shifted by one
    // would show.
    for (int r = 0; r < 16; ++r) wire.push_back(uint8_t(0x80 >> (r & 7)));
    wire.push_back(proto::plane_end);
    const auto cell = read_bitmap(wire, 0x01);
    const plane_cell pc = plane_cell_of(cell.data(), cell.size(), 0x01, 8, 16);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(pc.px[r][c].value, c == (r & 7) ? 1 : 0) << r << "," << c;
}

TEST_F(graphic_fixture, RepeatTokenRepeatsTheLastRow) {
    // 0x21 skips two rows and gives one, 0x3C, as row 2. 0xF5 repeats that row five times, which
    // fills rows 3 to 7. Rows 0, 1 and 8 to 15 stay blank.
    const std::vector<uint8_t> wire = {0x41, 0x21, 0x3C, 0xF5, proto::plane_end};
    const auto cell = read_bitmap(wire, 0x01);
    const plane_cell pc = plane_cell_of(cell.data(), cell.size(), 0x01, 8, 16);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(pc.px[r][2].value, r >= 2 && r <= 7 ? 1 : 0) << r;
    // Painted: the equal rows 2-7 become one rectangle per colour stretch.
    paint_cells(0x01000060, cell, 1, {proto::graphic_kind::bitmap, 0x01});
    // Counts the fills that cover exactly row 2. 0x3C splits it into columns 0-1, 2-5 and 6-7,
    // hence three.
    int tall = 0;
    for (const paint_prim* f : of(prim_kind::fill))
        if (f->rect.top == 2 && f->rect.bottom == 3) ++tall;
    EXPECT_EQ(tall, 3);  // per row: left blank, the bits, right blank
    EXPECT_EQ(of(prim_kind::fill).front()->rect, (paint_rect{0, 0, 8, 2}));  // uniform rows merged downward
}

TEST_F(graphic_fixture, PlaneFlagsAndBrushes) {
    // One plane with a marker, column and line-flag extras, written by the core.
    std::vector<uint8_t> pic(proto::bitmap_cell_bytes(0x01));
    pic[3] = 0xFF;                               // row 3, value 1 everywhere
    // The tag bytes follow the plane data. Their column bits run from the left like pixels: 0x80
    // is column 0 and 0x01 is column 7.
    const size_t t = proto::bitmap_tag_offset(0x01);
    pic[t + 2] = 0x01;                           // column 7: flag 0x200
    pic[t + 3] = 0x80;                           // column 0: flag 0x400
    std::vector<uint8_t> wire(128);
    packet_writer w(wire.data(), wire.size());
    proto::bitmap_cell_write(w, pic.data(), pic.size(), 0x01, 71, 16, 0);
    wire.resize(w.pos);
    const auto cell = read_bitmap(wire, 0x01);
    const plane_cell pc = plane_cell_of(cell.data(), cell.size(), 0x01, 8, 16);
    EXPECT_EQ(pc.px[0][7].flags, 0x200);
    EXPECT_EQ(pc.px[0][0].flags, 0x400);
    paint_cells(0x01000060, cell, 1, {proto::graphic_kind::bitmap, 0x01});  // mode 3
    // Gives the colour left on top at a pixel: fills are visited in painting order and the last
    // one covering it wins. 0xDEAD remains where none does, so a gap fails the comparison. `out`
    // is read at each call, so the lambda still works after a clear.
    auto colour_at = [&](int x, int y) {
        uint32_t c = 0xDEAD;
        for (const paint_prim* f : of(prim_kind::fill))
            if (x >= f->rect.left && x < f->rect.right && y >= f->rect.top && y < f->rect.bottom) c = f->colour;
        return c;
    };
    EXPECT_EQ(colour_at(0, 0), rgb(128, 0, 0));  // 0x400: standard colour 1
    EXPECT_EQ(colour_at(7, 0), pal(3));      // 0x200: palette 3
    EXPECT_EQ(colour_at(3, 0), pal(1));      // value 0
    EXPECT_EQ(colour_at(3, 3), rgb(128, 0, 0));  // value 1: standard colour 1
    // Mode 4: value 0 black.
    out.clear();
    paint_cells(0x01000068, cell, 1, {proto::graphic_kind::bitmap, 0x01});
    EXPECT_EQ(colour_at(3, 0), rgb(0, 0, 0));
    EXPECT_EQ(colour_at(0, 0), rgb(128, 0, 0));  // flags before values
    // Mode 5 reads the window's colour table.
    uint32_t brushes[256] = {};
    brushes[1] = rgb(1, 2, 3);
    p.ctx.brushes = brushes;
    out.clear();
    const std::vector<uint8_t> eight(8 * proto::plane_size, 0);
    std::vector<uint8_t> e = eight;
    // A bit in plane 0 alone makes the pixel value 1, so row 5 must take entry 1 of the table, the
    // one entry that is not zero.
    e[5] = 0xFF;  // plane 0, row 5
    paint_cells(0x0100006C, e, 1, {proto::graphic_kind::bitmap, proto::plane_mask_eight});
    bool found = false;
    for (const paint_prim& f : out.prims)
        if (f.kind == prim_kind::fill && f.rect == paint_rect{0, 5, 8, 6}) found = f.colour == rgb(1, 2, 3);
    EXPECT_TRUE(found);
}

TEST_F(graphic_fixture, LongPixelRunWrapsAtTheCellWidth) {
    std::vector<uint8_t> pic(proto::graphic_cell_max, 0);
    // Three bytes per pixel, blue first. The pixels are numbered straight through the cell, so
    // these twelve go on from the first row into the second.
    for (int i = 0; i < 12; ++i) pic[size_t(3 * i)] = 0xFF;  // blue
    std::vector<uint8_t> wire(256);
    packet_writer w(wire.data(), wire.size());
    proto::bitmap_cell_write(w, pic.data(), pic.size(), 0, 71, 16, 12);
    wire.resize(w.pos);
    EXPECT_EQ(wire[1], 12);  // one run of 12 pixels
    const auto cell = read_bitmap(wire, 0);
    paint_cells(0x01000064, cell, 1, {proto::graphic_kind::bitmap, 0});
    const auto px = of(prim_kind::pixels);
    ASSERT_EQ(px.size(), 1u);
    const auto& v = px[0]->pixels;
    ASSERT_EQ(v.size(), 8u * 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[size_t(i)], rgb(0, 0, 255));
    // Twelve pixels in a cell 8 wide: eight fill row 0 and four start row 1. Index 12, column 4 of
    // row 1, is the first one left at zero.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[size_t(8 + i)], rgb(0, 0, 255));
    EXPECT_EQ(v[12], 0u);
}

TEST_F(graphic_fixture, RepeatDrawsTheCellNTimesAndAdvances) {
    std::vector<uint8_t> cell(proto::bitmap_cell_bytes(0x01), 0);
    // One pixel in the top left corner, so each copy leaves one mark one pixel wide, at x = 0, 8
    // and 16.
    cell[0] = 0x80;
    paint_cells(0x01000060, cell, 3, {proto::graphic_kind::bitmap, 0x01});
    EXPECT_EQ(p.x, 24);
    int marks = 0;
    for (const paint_prim* f : of(prim_kind::fill))
        if (f->rect.top == 0 && f->rect.width() == 1 && f->colour == rgb(128, 0, 0)) ++marks;
    EXPECT_EQ(marks, 3);
    // The stream form: {3, n} before an encoded cell.
    out.clear();
    // Gives the entry the same word as the direct call above, so the stream paints in the same
    // mode.
    s.attributes[0xF8] = 0x01000060;
    // After the selection, {3, 3} repeats the next cell three times. In the cell, token 0x01 skips
    // no rows and gives one, 0x80.
    std::vector<uint8_t> stream = {1, 0xF8, 3, 3, 0x41, 0x01, 0x80, proto::plane_end, 4};
    // The direct call left x at 24; without this reset the stream would end at 48.
    p.x = 0;
    ASSERT_TRUE(content_stream_paint(p, stream.data(), stream.size(), {proto::graphic_kind::bitmap, 0x01}));
    EXPECT_EQ(p.x, 24);
}

TEST_F(graphic_fixture, PlainAndExtendedSmallFormsDrawAlike) {
    const uint8_t pic[12] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0};
    const auto plain = encode_small(pic, 71);
    ASSERT_TRUE(plain[0] & 8);
    // The same picture in the extended form: header without bit 3, a second
    // header byte for the step-3 bytes.
    const std::vector<uint8_t> extended = {0x11, 0xF0, 0x18, 0x0F};
    const auto a = read_small(plain), b = read_small(extended);
    // Equal cells already imply equal drawing; painting both also checks that the painter gives
    // the same result twice.
    EXPECT_EQ(a, b);
    paint_cells(0x01000080, a, 1, {proto::graphic_kind::small, 0});
    const std::string from_plain = listing();
    out.clear();
    paint_cells(0x01000080, b, 1, {proto::graphic_kind::small, 0});
    EXPECT_EQ(listing(), from_plain);
}

TEST_F(graphic_fixture, ExtendedBytesMapToFeatureBitsByWirePosition) {
    uint8_t pic[12] = {};
    pic[8] = 0x80;   // feature bit 8, flag 0x2000
    pic[9] = 0x40;   // feature bit 9, flag 0x4000
    pic[11] = 0x20;  // header bit 7's byte: feature bit 10, flag 0x8000
    pic[10] = 0x10;  // second header bit 2's byte: feature bit 11, flag 0x400
    const auto cell = read_small(encode_small(pic, 71));
    const line_cell lc = line_cell_of(cell.data(), 8, 8);
    // Each byte was given a different column, so a column shows the one bit its byte maps to.
    // Bytes 10 and 11 map crosswise: byte 11 in column 2 gives bit 10, and byte 10 in column 3
    // gives bit 11.
    EXPECT_EQ(lc.features[0], 0x100);
    EXPECT_EQ(lc.features[1], 0x200);
    EXPECT_EQ(lc.features[2], 0x400);
    EXPECT_EQ(lc.features[3], 0x800);
    EXPECT_EQ(lc.flags & 0xE400, 0xE400);
}

TEST_F(graphic_fixture, LineFeaturesStretchesAndGroups) {
    // Mode 6: kind 2 (top line) on columns 0-3, kind 1 on 4-7.
    const uint8_t pic[12] = {0x0F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto cell = read_small(encode_small(pic, 71));
    paint_cells(0x01000080, cell, 2, {proto::graphic_kind::small, 0});
    const auto lines = of(prim_kind::lines);
    ASSERT_EQ(lines.size(), 1u);  // one group: feature bit 11 never changes
    // End points are not drawn, so {0,2} to {4,2} covers columns 0 to 3. Kind 1 gives two lines,
    // on rows 13 and 12. The second copy repeats the same points 8 pixels to the right within the
    // same primitive.
    EXPECT_EQ(lines[0]->points, (std::vector<paint_point>{{0, 2}, {4, 2}, {4, 13}, {8, 13}, {4, 12}, {8, 12},
                                                          {8, 2}, {12, 2}, {12, 13}, {16, 13}, {12, 12}, {16, 12}}));
    EXPECT_EQ(out.prims.front().colour, pal(1));  // background
    EXPECT_EQ(p.x, 16);
}

// A chart's selection: the highlight plane of small cells (byte 10) fills
// its columns with the highlight colour under the waveform; in bitmap cells
// the highlight columns (the third tag byte from the end) and the row tags
// mark the pixels whose background becomes the highlight.
TEST_F(graphic_fixture, HighlightPlaneDrawsTheSelection) {
    // The last fill covering the pixel decides, as that one stays visible. Lines are not
    // considered, so the waveform and grid do not affect the result.
    auto colour_at = [&](int x, int y) {
        uint32_t c = 0xDEAD;
        for (const paint_prim* f : of(prim_kind::fill))
            if (x >= f->rect.left && x < f->rect.right && y >= f->rect.top && y < f->rect.bottom) c = f->colour;
        return c;
    };
    uint8_t pic[12] = {};
    pic[10] = 0x3C;  // columns 2-5
    pic[11] = 0x80;  // a grid mark
    const auto cell = read_small(encode_small(pic, 71));
    paint_cells(0x01000080, cell, 1, {proto::graphic_kind::small, 0});  // mode 6
    EXPECT_EQ(colour_at(1, 8), pal(1));
    for (int x = 2; x <= 5; ++x) EXPECT_EQ(colour_at(x, 8), pal(27)) << x;
    EXPECT_EQ(colour_at(6, 8), pal(1));

    out.clear();
    std::vector<uint8_t> bitmap(proto::bitmap_cell_bytes(0x01), 0);
    bitmap[2] = 0x80;                     // a pixel of the graph in row 2, column 0
    bitmap[bitmap.size() - 3] = 0xC0;     // columns 0 and 1
    // Row bits count from the lowest, so 0x0C is rows 2 and 3, whereas column bits count from the
    // highest and 0xC0 is columns 0 and 1.
    bitmap[bitmap.size() - 2] = 0x0C;     // rows 2 and 3
    paint_cells(0x01000060, bitmap, 1, {proto::graphic_kind::bitmap, 0x01});  // mode 3
    EXPECT_EQ(colour_at(1, 2), pal(27));
    EXPECT_EQ(colour_at(1, 3), pal(27));
    EXPECT_EQ(colour_at(0, 2), rgb(128, 0, 0));  // the graph's pixel stays in its colour
    // A pixel needs both its column and its row marked. (1,4) has only the column and (2,2) only
    // the row, so both keep the normal background.
    EXPECT_EQ(colour_at(1, 4), pal(1));
    EXPECT_EQ(colour_at(2, 2), pal(1));
}

TEST(graphic_mode_test, ModesOutsideTheFamilyDrawAsItsFirst) {
    using proto::graphic_kind;
    // The cell format decides which modes are possible; a mode that fits is kept. Otherwise the
    // first of the family is used: 6 for small cells, 3 for one plane, 5 for eight planes and 1
    // for mask 0.
    EXPECT_EQ(graphic_draw_mode(7, {graphic_kind::small, 0}), 7);
    EXPECT_EQ(graphic_draw_mode(3, {graphic_kind::small, 0}), 6);
    EXPECT_EQ(graphic_draw_mode(4, {graphic_kind::bitmap, 1}), 4);
    EXPECT_EQ(graphic_draw_mode(8, {graphic_kind::bitmap, 1}), 3);
    EXPECT_EQ(graphic_draw_mode(6, {graphic_kind::bitmap, proto::plane_mask_eight}), 5);
    EXPECT_EQ(graphic_draw_mode(6, {graphic_kind::bitmap, 0}), 1);
}

}  // namespace
}  // namespace ksx::test

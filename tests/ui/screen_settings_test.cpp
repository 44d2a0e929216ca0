#include <gtest/gtest.h>

#include "ui/common/screen_metrics.h"
#include "ui/common/screen_settings.h"

namespace ksx::test {
namespace {

screen_settings fresh() {
    screen_settings s;
    screen_settings_reset(s);
    return s;
}

// The classic desktop colours by system colour index.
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

struct error_case {
    const char* line;
    uint16_t column;
};

// The line marker's forms of an attribute (the core swaps a marked row's
// attributes, 0x1C to 0xEC, 0x08 to 0xD8, 0xC4 to 0xD4, 0x04 to 0xB4) keep
// its colour and font on the marker's background; the odd ones are their
// selected forms.
TEST(screen_settings_test, MarkedAttributesStandOutInTheirFonts) {
    const screen_settings s = fresh();
    for (const auto [unmarked, marked] : {std::pair{0x1C, 0xEC}, {0x08, 0xD8}, {0xC4, 0xD4}, {0x04, 0xB4}}) {
        SCOPED_TRACE(marked);
        EXPECT_NE(s.attributes[marked], s.attributes[unmarked]);
        EXPECT_EQ(attr_background(s.attributes[marked]), 7);
        EXPECT_EQ(attr_foreground(s.attributes[marked]), attr_foreground(s.attributes[unmarked]));
        EXPECT_EQ(attr_font(s.attributes[marked]), attr_font(s.attributes[unmarked]));
        EXPECT_EQ(attr_background(s.attributes[marked + 1]), attr_selected_background);
    }
}

TEST(screen_settings_test, KeysTakeTheirValues) {
    screen_settings s = fresh();
    for (const char* line : {"COLUMNS=81", "LINES=300", "VCOLUMNS=0x50", "VLINES=30", "VICON", "VFULL", "HEADER=Bench",
                             "FONT=SMALL", "CHARSET=2", "MWI", "NOESCAPE", "NOBITMAP", "NOGRADIENT", "NORICHEDIT",
                             "NONCPAINTFIX", "LOCALE=de", "FONTSIZE=12", "ATTR 3 = 4294967295"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(screen_setting(s, line).ok);
    }
    EXPECT_EQ(s.columns, 84);  // rounded up to a multiple of 4
    EXPECT_EQ(s.lines, 300 % 256);
    EXPECT_EQ(s.visible_columns, 0x50);
    EXPECT_EQ(s.visible_lines, 30);
    EXPECT_EQ(s.window_state, 3);
    EXPECT_EQ(s.header, "Bench");
    EXPECT_EQ(s.cell, small_font_cell);
    EXPECT_EQ(s.text_charset, 2);
    EXPECT_EQ(s.ui_charset, 2);
    EXPECT_FALSE(s.mdi);
    EXPECT_TRUE(s.no_escape && s.no_bitmap && s.no_gradient && s.no_richedit);
    EXPECT_FALSE(s.nc_paint_fix);
    EXPECT_EQ(s.attributes[3], 0xFFFFFFFFu);
    EXPECT_TRUE(screen_setting(s, "NCPAINTFIX").ok);
    EXPECT_TRUE(s.nc_paint_fix);
    EXPECT_TRUE(screen_setting(s, "MDI").ok);
    EXPECT_TRUE(s.mdi);
    // 254 + 3 wraps to 1, cleared to 0: the computed default is used.
    EXPECT_TRUE(screen_setting(s, "COLUMNS=254").ok);
    EXPECT_EQ(s.columns, 0);
    EXPECT_EQ(screen_setting(s, "HEADER=x").changed, unsigned(setting_changed_caption));
}

TEST(screen_settings_test, FontsAndLanguage) {
    screen_settings s = fresh();
    EXPECT_TRUE(screen_setting(s, "TEXTFONT=mono").ok);
    EXPECT_EQ(s.fonts[cf_text].face, "mono");
    EXPECT_EQ(s.fonts[cf_hll_bold].face, "mono");
    EXPECT_EQ(s.fonts[cf_code].face, "ksxcod");
    EXPECT_TRUE(screen_setting(s, "FONT=fixed").ok);
    for (int i : {0, 1, 2, 9, 10, 13, 14, 15, 20}) EXPECT_EQ(s.fonts[i].face, "fixed") << i;
    EXPECT_TRUE(s.fonts[5].face.empty());  // empty entries stay empty (they use entry 0)

    screen_settings j = fresh();
    EXPECT_TRUE(screen_setting(j, "LANGUAGE=JP").ok);
    EXPECT_EQ(j.language, "JP");
    EXPECT_EQ(j.ui_charset, charset_shift_jis);
    EXPECT_EQ(j.fonts[cf_system].face, "MS GOTHIC");
    EXPECT_TRUE(j.fonts[cf_system].text_charset);
    EXPECT_EQ(j.fonts[cf_hll].face, "MS MINCHO");
}

TEST(screen_settings_test, MalformedLinesAnswerTheColumn) {
    const error_case cases[] = {
        {"FONT=", 0},                 // an empty face is no FONT= setting
        {"TEXTFONT=", 0},
        {"COLOURS=3", 0},
        {"VICONS", 0},                // exact keys match the whole line
        {"PALETTE 64 = 0 0 0", 12},   // the blank behind the equals sign
        {"ATTR 256 = 1", 11},         // the value
        {"ATTR 5=1", 6},
        {"ATTR 5 = x", 9},
        {"PALETTE 5 = 1 2 3 ", 18},   // a blank after the last blue value
        {"PALETTE 5 = 1 2", 15},      // blue missing
        {"PALETTE 5 = 1;2 3", 13},
        {"PALETTE 63 = 1 2 3 4 5 6", 18},  // entry 64 does not exist
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.line);
        screen_settings s = fresh();
        const screen_settings before = s;
        const setting_result r = screen_setting(s, c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.column, c.column);
        // A failed line changes nothing.
        for (int i = 0; i < palette_size; ++i) EXPECT_EQ(s.palette.entries[i].system, before.palette.entries[i].system);
        uint8_t reply[setting_error_reply_size];
        ASSERT_EQ(setting_reply(r, reply), setting_error_reply_size);
        EXPECT_EQ(reply[0] | reply[1] << 8, c.column);
        EXPECT_STREQ(reinterpret_cast<const char*>(reply + 2), "syntax error");
        EXPECT_EQ(reply[31], 0);
    }
    uint8_t reply[setting_error_reply_size];
    EXPECT_EQ(setting_reply(setting_result{}, reply), 0u);
}

TEST(screen_settings_test, PaletteLines) {
    screen_settings s = fresh();
    ASSERT_TRUE(screen_setting(s, "PALETTE 5 = 1,2,3,4,5,6").ok);
    EXPECT_EQ(s.palette.entries[5].colour, rgb(1, 2, 3));
    EXPECT_EQ(s.palette.entries[6].colour, rgb(4, 5, 6));
    EXPECT_EQ(s.palette.entries[7].colour, rgb(255, 255, 160));
    // An empty value is 0 and shifts what follows; values wrap at 256.
    ASSERT_TRUE(screen_setting(s, "PALETTE 10 = 1  2 3 4 300").ok);
    EXPECT_EQ(s.palette.entries[10].colour, rgb(1, 0, 2));
    EXPECT_EQ(s.palette.entries[11].colour, rgb(3, 4, 300 % 256));
    // A system entry set by a line stops following the system colours.
    ASSERT_TRUE(screen_setting(s, "PALETTE 0 = 9 9 9").ok);
    EXPECT_EQ(s.palette.entries[0].system, -1);
    // PALETTE alone puts the defaults back.
    const setting_result r = screen_setting(s, "PALETTE");
    EXPECT_EQ(r.changed, unsigned(setting_changed_palette));
    EXPECT_EQ(s.palette.entries[0].system, sc_window_text);
    EXPECT_EQ(s.palette.entries[5].colour, rgb(160, 0, 0));
}

TEST(screen_settings_test, DerivedEntriesFollowSystemColoursUnlessSet) {
    screen_settings s = fresh();
    system_colours sys = classic();
    palette_resolve(s.palette, sys);
    // face 192 + (0 - 192) * 15 / 100 = 164
    EXPECT_EQ(s.palette.entries[42].colour, rgb(164, 164, 164));
    EXPECT_EQ(s.palette.entries[45].colour, rgb(77, 77, 77));
    EXPECT_EQ(s.palette.entries[46].colour, rgb(0, 0, 0));
    // window 255 + (entry 8 - 255) / 20: blue 255 + (128 - 255) / 20 = 249
    EXPECT_EQ(s.palette.entries[47].colour, rgb(243, 243, 249));
    // window + (entry 3 - window) / 5 = 255 - 127 / 5
    EXPECT_EQ(s.palette.entries[48].colour, rgb(230, 230, 230));
    EXPECT_EQ(s.palette.entries[0].colour, rgb(0, 0, 0));
    EXPECT_EQ(s.palette.entries[29].colour, rgb(0, 0, 128));

    ASSERT_TRUE(screen_setting(s, "PALETTE 43 = 10 20 30").ok);
    palette_resolve(s.palette, sys);
    // The system colours change: derived and system entries follow, a set one
    // keeps its colour.
    sys.colour[sc_button_face] = rgb(100, 100, 100);
    sys.colour[sc_window_text] = rgb(0, 0, 200);
    palette_resolve(s.palette, sys);
    EXPECT_EQ(s.palette.entries[42].colour, rgb(85, 85, 115));  // 100 + (0-100)*15/100, 100 + 100*15/100
    EXPECT_EQ(s.palette.entries[43].colour, rgb(10, 20, 30));
    EXPECT_EQ(s.palette.entries[46].colour, rgb(0, 0, 200));
    EXPECT_EQ(s.palette.entries[0].colour, rgb(0, 0, 200));
}

TEST(screen_settings_test, AttributeTable) {
    screen_settings s = fresh();
    EXPECT_EQ(s.attributes[0], 0x01800000u);
    EXPECT_EQ(s.attributes[1], 0x1E9F0010u);
    EXPECT_EQ(s.attributes[2], 0x078E0A00u);
    // The highlight (attribute bit 0x400 on plain cells): dark red on sand,
    // the system font (the line marker's light yellow stays distinct).
    EXPECT_EQ(s.attributes[4], 0x21850000u);
    EXPECT_EQ(s.attributes[8], 0x02080D00u);
    EXPECT_EQ(s.attributes[12], 0x02000024u);
    EXPECT_EQ(s.attributes[48], 0x1B248D03u);
    // Every odd entry is the selected form of the even one: highlight text on
    // highlight, pressed, same font.
    for (int i = 1; i < attribute_count; i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attr_background(s.attributes[i]), attr_selected_background);
        EXPECT_EQ(attr_foreground(s.attributes[i]), attr_selected_foreground);
        EXPECT_NE(s.attributes[i] & attr_pressed, 0u);
        EXPECT_EQ(attr_font(s.attributes[i]), attr_font(s.attributes[i - 1]));
    }
    EXPECT_EQ(attr_font(s.attributes[8]), cf_hll);
}

TEST(screen_settings_test, CellFontTable) {
    screen_settings s = fresh();
    EXPECT_EQ(s.fonts[cf_system].face, "ksxsys");
    EXPECT_EQ(s.fonts[cf_code].kind, font_kind::code);
    EXPECT_EQ(s.fonts[cf_text].kind, font_kind::text);
    EXPECT_TRUE(s.fonts[cf_text].text_charset);
    EXPECT_TRUE(s.fonts[cf_system_bold].bold);
    EXPECT_TRUE(s.fonts[cf_code_bold].bold);
    EXPECT_EQ(s.fonts[cf_small].face, "ksxssys");
    for (int i : {3, 4, 5, 6, 7, 8, 11, 12, 16, 17, 18, 19}) EXPECT_TRUE(s.fonts[i].face.empty()) << i;
}

TEST(screen_metrics_test, DescriptionBytes) {
    screen_settings s = fresh();
    font_cells f;  // 8 × 16 everywhere, as the headless view measures
    f.normal = f.small = f.px16 = cell_size{8, 16};
    const pixel_size full{960, 800};
    std::vector<uint8_t> want(370, 0);
    auto set = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) want[at++] = b;
    };
    set(0, {0x20, 71, 0x82, 'W', 'I', 'N', 'D', 'O', 'W', 'S'});
    set(64, {120, 50, 8, 16, 20});
    set(77, {8, 1, 8, 16});
    set(83, {2, 0x40, 1, 0x73, 1, 8, 16, 8, 16, 0xC0, 0x03, 0x20, 0x03});
    set(97, {1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(screen_description(s, f, full), want);

    // Japanese: Shift-JIS lead bytes and "JP"; MWI; fixed columns; wide cells
    // halve the graphic column.
    ASSERT_TRUE(screen_setting(s, "LANGUAGE=JP").ok);
    ASSERT_TRUE(screen_setting(s, "MWI").ok);
    ASSERT_TRUE(screen_setting(s, "COLUMNS=100").ok);
    f.normal = cell_size{10, 20};
    const std::vector<uint8_t> d = screen_description(s, f, full);
    ASSERT_EQ(d.size(), 372u);
    EXPECT_EQ(d[64], 100);
    EXPECT_EQ(d[65], 50);
    EXPECT_EQ(d[77], 5);
    EXPECT_EQ(d[85], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[369])), "JP");
    const uint8_t* lead = &d[113];
    EXPECT_EQ(lead[0x80], 0);
    EXPECT_EQ(lead[0x81], 1);
    EXPECT_EQ(lead[0x9F], 1);
    EXPECT_EQ(lead[0xA0], 1);
    EXPECT_EQ(lead[0xA1], 0);
    EXPECT_EQ(lead[0xE0], 1);
    EXPECT_EQ(lead[0xFC], 1);
    EXPECT_EQ(lead[0xFD], 0);
    // A huge screen is at most 255 columns.
    EXPECT_EQ(screen_lines(fresh(), f, pixel_size{4000, 8000}), 255);
}

TEST(screen_metrics_test, BarsAndLabelFonts) {
    EXPECT_EQ(bar_metrics_for(false).softkey_width, 63);
    EXPECT_EQ(bar_metrics_for(true).softkey_width, 75);
    EXPECT_EQ(bar_metrics_for(true).status_height, 23);
    font_cells f;
    f.menu_font_height = 14;
    EXPECT_TRUE(large_sizes(f));
    EXPECT_EQ(label_font_size(label_font::serif, true, true), 14);
    EXPECT_EQ(label_font_size(label_font::small, false, false), 11);
    EXPECT_EQ(label_font_size(label_font::title, true, false), 20);
}

}  // namespace
}  // namespace ksx::test

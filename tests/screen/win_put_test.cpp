// The win_put_ forms: formatted text through the output sink into a line
// of cells or a text buffer, right-aligned decimals, the byte information
// line and percentage bars.
#include <gtest/gtest.h>

#include <string>

#include "base/numfmt.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

struct win_put_test : ::testing::Test {
    window_cell line[60] = {};
    void SetUp() override {
        output_reset();
        window_system_reset();
        win_set_char_display(0);
        format_modes_reset();
        for (window_cell& c : line) c = '_';
        win_select_line_buffer(line, 60);
        out_attribute(0);
        out_position(0, 0);
    }
    void TearDown() override {
        output_reset();
        window_system_reset();
        format_modes_reset();
    }
    std::string chars(int from, int to) const {
        std::string s;
        for (int i = from; i <= to; ++i) s += char(line[i] & 0xFF);
        return s;
    }
};

TEST_F(win_put_test, FormsWriteTheirTextAtTheColumnInTheCurrentAttribute) {
    out_attribute(0xC400);
    out_position(2, 0);
    EXPECT_EQ(win_put_hex_number(0xFF), 5);
    EXPECT_EQ(win_put_signed_decimal_mark(-5), 8);
    EXPECT_EQ(win_put_float(fp_from_i32(-25)), 13);
    EXPECT_EQ(chars(0, 13), "__0FF-5.-25.0_");
    EXPECT_EQ(line[2], 0xC400u | '0');
    win_put_time10(12800);
    win_put_percent(-1);
    win_put_i64_compact10(100000000);
    EXPECT_EQ(chars(13, 40), "   1.000us <0.001%    100.e6");
}

TEST_F(win_put_test, TheSameFormsFillATextBuffer) {
    char text[16] = {};
    win_select_text_buffer(text, 15);
    out_position(0, 0);
    win_put_hex_0x(0xA0);
    win_put_dec3_blank(7);
    win_put_frequency(32768000);
    EXPECT_STREQ(text, "0xA0  732.768MH");  // cut at the buffer's 15 bytes
}

TEST_F(win_put_test, RightAlignedDecimalsEndAtTheirColumn) {
    out_position(3, 0);
    EXPECT_EQ(win_put_signed_right11(-42), 14);
    EXPECT_EQ(chars(3, 13), "        -42");
    out_position(20, 0);
    EXPECT_EQ(win_put_signed_right10_stars(123456789), 30);
    EXPECT_EQ(chars(20, 29), " 123456789");
    out_position(30, 0);
    EXPECT_EQ(win_put_signed_right10_stars(INT32_MIN), 40);  // 11 characters do not fit
    EXPECT_EQ(chars(30, 39), "**********");
}

TEST_F(win_put_test, ByteValueInformation) {
    win_set_char_display(2);  // the screen shows control characters as '.'
    out_attribute(0x8000);
    win_put_byte_value_info(7);
    EXPECT_EQ(chars(0, 46), "H:07, D:+007/-249, O:007, B:00000111, A:'.' ___");
    EXPECT_EQ(line[41], 0x8800u | '.');  // the character cell, through the glyph table
    EXPECT_EQ(line[40], 0x8000u | '\'');
    out_position(0, 0);
    win_put_byte_value_info(0);
    EXPECT_EQ(chars(0, 17), "H:00, D:+000/-256,");
}

TEST_F(win_put_test, PercentageBars) {
    window_record w;
    w.cell_px_width = 4;  // four sub-positions per cell
    struct {
        int32_t value;
        bool logarithmic;
        std::string glyphs;  // per cell: '#' full, digit = partial sub-positions, 't' tiny mark, '_' untouched
    } cases[] = {
        {50000, false, "##########__________"},  // 50 % of 20 cells
        {51250, false, "##########1_________"},  // and a quarter cell
        {100, false, "t___________________"},    // not zero but shorter than a sub-position
        {0, false, "____________________"},
        {250000, false, "####################"},  // a linear bar stops at 100 %
        {10000, true, "#########3__________"},  // 10 %: 39 of 80 sub-positions, just under half
        {500, true, "t___________________"},      // below 1 %
        {200000, true, "####################"},
    };
    for (const auto& c : cases) {
        SetUp();
        out_attribute(0xC400);
        out_position(5, 0);
        EXPECT_EQ(win_put_percent_bar(&w, c.value, 20, 22, c.logarithmic), 27);
        std::string got;
        for (int i = 5; i < 25; ++i) {
            const window_cell cell = line[i];
            if (cell == 0x2005600u + 120 + 4) got += '#';
            else if (cell > 0x2005600u + 120 && cell < 0x2005600u + 124) got += char('0' + (cell - 0x2005600u - 120));
            else if (cell == 0x2000004u) got += 't';
            else if (cell == '_') got += '_';
            else if (cell == (0x2000000u | ' ')) got += '_';  // blanks of the move to the column
            else got += '?';
        }
        EXPECT_EQ(got, c.glyphs) << c.value << (c.logarithmic ? " log" : "");
        EXPECT_EQ(output().attribute, 0x2000000u);
    }
}

}  // namespace
}  // namespace ksx::test

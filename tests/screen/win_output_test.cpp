// Output sinks and line drawing: clipping to regions, column movement and
// text fields.
#include <cstring>

#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

struct win_output_test : screen_test {
    window_cell line[40] = {};
    std::string chars(int from, int to) const {
        std::string s;
        for (int i = from; i <= to; ++i) s += char(line[i] & 0xFF);
        return s;
    }
    // A line buffer whose region is narrowed to columns lo..hi.
    void narrow(int lo, int hi) {
        for (window_cell& c : line) c = '_';
        win_select_line_buffer(line, 40);
        output().first_column = lo;
        output().last_column = hi;
        output().base = lo;
    }
};

TEST_F(win_output_test, TextIsClippedToTheRegionAndTheColumnStillAdvances) {
    narrow(10, 19);
    out_attribute(0);
    out_position(5, 0);
    EXPECT_EQ(out_text("ABCDEFGHIJKLMNOPQRST", 20), 25);
    EXPECT_EQ(chars(10, 19), "FGHIJKLMNO");  // characters 6 to 15
    EXPECT_EQ(chars(0, 9), "__________");
    EXPECT_EQ(chars(20, 25), "______");
    // A line outside the region stores nothing but moves the column.
    out_position(12, 1);
    EXPECT_EQ(out_cstring("xyz"), 15);
    EXPECT_EQ(out_char('q'), 16);
    EXPECT_EQ(chars(10, 19), "FGHIJKLMNO");
}

TEST_F(win_output_test, GotoColumnWritesBlanksOrFillsOrOnlyMoves) {
    struct go_case {
        int from, to;
        std::string cells;  // columns 0..14 afterwards
    };
    const go_case cases[] = {
        {3, 11, "___        ___"},  // eight blanks written
        {3, 12, "___         __"},  // nine cells filled at once
        {3, 1, "______________"},   // backwards: nothing written
    };
    for (const go_case& c : cases) {
        narrow(0, 39);
        out_attribute(0);
        out_position(c.from, 0);
        win_goto_column(c.to);
        EXPECT_EQ(output().column, c.to);
        EXPECT_EQ(chars(0, 13), c.cells) << c.from << " -> " << c.to;
    }
}

TEST_F(win_output_test, TextFieldsPadOrCut) {
    narrow(0, 39);
    out_attribute(0);
    out_position(0, 0);
    win_put_text_field_right("abcdef", 4);
    EXPECT_EQ(line[0] & 0xFF, 29u);  // the cut mark
    EXPECT_EQ(chars(1, 3), "def");
    out_position(10, 0);
    win_put_text_field("ab", 6);
    EXPECT_EQ(output().column, 16);
    EXPECT_EQ(chars(10, 16), "ab    _");
    out_position(20, 0);
    win_put_text_field_right("wxyz", 4);
    EXPECT_EQ(chars(20, 24), "wxyz_");
}

TEST_F(win_output_test, TextBufferSinkStoresCharactersOnly) {
    char buf[8];
    std::memset(buf, '-', sizeof buf);
    win_select_text_buffer(buf, 6);
    out_attribute(0xD000);
    out_position(2, 0);
    out_cstring("hello");
    EXPECT_EQ(std::string(buf, 8), "--hell--");
    EXPECT_EQ(output().column, 7);
}

TEST_F(win_output_test, RegionsOfAScrolledWindow) {
    window_record* w = win_open(wo_text8, 3, 2, 0, 1, 0);
    ASSERT_NE(w, nullptr);
    w->view.scroll_col = 10;
    w->view.scroll_line = 100;
    w->view.width = 20;
    w->view.height = 6;
    w->view.fixed_cols_shown = 3;
    w->view.fixed_lines_shown = 1;
    win_select_region(region_scroll);
    const win_output_state& o = output();
    EXPECT_EQ(o.first_column, 10);
    EXPECT_EQ(o.last_column, 10 + 17 - 1);
    EXPECT_EQ(o.first_line, 100);
    EXPECT_EQ(o.last_line, 104);
    // Content column 10, line 100 is the buffer cell right of the fixed
    // columns and below the fixed lines.
    out_attribute(0x1200);
    out_position(10, 100);
    out_char('Q');
    EXPECT_EQ(w->cells[2 * w->buf_width + 3], 0x1200u | 'Q');
    // A line beyond the visible part is clipped.
    out_position(10, 105);
    out_char('Z');
    win_select_region(region_fixed_cols);
    EXPECT_EQ(o.first_column, 0);
    EXPECT_EQ(o.last_column, 2);
    out_position(0, 101);
    out_char('F');
    EXPECT_EQ(w->cells[3 * w->buf_width + 0], 0x1200u | 'F');
    win_select_region(region_header);
    out_position(10, 0);
    out_char('H');
    EXPECT_EQ(w->cells[1 * w->buf_width + 3], 0x1200u | 'H');
    for (size_t i = 0; i < w->cell_count(); ++i)
        if ((w->cells[i] & 0xFF) == 'Z') ADD_FAILURE() << "clipped write stored at " << i;
}

}  // namespace
}  // namespace ksx::test

// The line marker and the cursor over a window's cells, the selection and
// the field under the mouse, the marked text, and the screen snapshot.
#include <string>
#include <vector>

#include "screen/window_marks.h"
#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

// The marker's swap, written as its rules read: the first range that holds
// the attribute decides.
struct swap_rule {
    int lo, hi;
    int add;     // added (mod 256) when xor_with is 0
    int xor_with;
};
constexpr swap_rule swap_rules[] = {
    {0x04, 0x07, 0xB0, 0}, {0x08, 0x0D, 0xD0, 0}, {0x10, 0x1F, 0xD0, 0}, {0xB4, 0xB7, -0xB0, 0},
    {0xB0, 0xB3, 0, 0x02}, {0xD8, 0xDD, -0xD0, 0}, {0xE0, 0xEF, -0xD0, 0}, {0xC4, 0xCF, 0x10, 0},
    {0xD4, 0xDF, -0x10, 0}, {0x20, 0x2F, 0x10, 0}, {0x30, 0x3F, -0x10, 0},
};

int expected_swap(int a) {
    for (const swap_rule& r : swap_rules)
        if (a >= r.lo && a <= r.hi) return r.xor_with ? a ^ r.xor_with : (a + r.add) & 0xFF;
    return a;
}

struct window_marks_test : screen_test {
    // A text window with fixed columns and lines around its text.
    window_record* open(int fixed_cols, int fixed_lines, int marker_offset, const std::vector<std::string>& text) {
        window_record* w = win_open(wo_text8, fixed_cols, fixed_lines, marker_offset, fixed_lines ? 1 : 0, 0);
        win_select_region(region_scroll_all);
        for (size_t y = 0; y < text.size(); ++y) {
            out_position(0, int(y));
            out_attribute(0x2000);  // an attribute the marker swaps
            out_cstring(text[y].c_str());
        }
        w->content_height = int32_t(text.size());
        w->content_width = 20;
        win_output_done();
        return w;
    }
    window_cell cell(window_record* w, int x, int y) { return w->cells[size_t(y) * size_t(w->buf_width) + size_t(x)]; }
};

TEST_F(window_marks_test, EveryAttributeValueSwapsAsTheRulesSay) {
    for (int a = 0; a < 256; ++a) EXPECT_EQ(marker_swap_attribute(uint8_t(a)), expected_swap(a)) << a;
    // Applied twice, the marker restores the ranges it swaps back and forth.
    for (int a = 0; a < 256; ++a) {
        const bool back_and_forth = (a >= 0x04 && a <= 0x0D) || (a >= 0x10 && a <= 0x3F) || (a >= 0xB0 && a <= 0xB7);
        if (back_and_forth) {
            EXPECT_EQ(marker_swap_attribute(marker_swap_attribute(uint8_t(a))), a) << a;
        }
    }
    // Others do not come back (0xC8 goes to 0xD8 and on to 0x08): the marks
    // are therefore taken off by restoring the cells, not by swapping again.
    EXPECT_EQ(marker_swap_attribute(marker_swap_attribute(0xC8)), 0x08);
}

TEST_F(window_marks_test, MarksComeOffExactlyForEveryAttribute) {
    window_record* w = open(0, 1, 0, {"x"});
    windows().current = w;
    const int line = 1;
    // Every attribute value on the marked line, in three rounds, with
    // characters, extensions and fields.
    for (int round = 0; round < 3; ++round) {
        std::vector<window_cell> before;
        for (int x = 0; x < w->buf_width; ++x) {
            const int a = (x + round * w->buf_width) & 0xFF;
            const window_cell c = window_cell(0x05000000 | 0x00420000 | a << 8 | ('a' + x % 26));
            w->cells[size_t(line) * size_t(w->buf_width) + size_t(x)] = c;
            before.push_back(c);
        }
        w->marker_start = 0;
        w->marker_end = -1;
        w->marker_line = line;
        w->cursor_start = 3;
        w->cursor_end = 40;
        w->cursor_line = line;
        win_marks_apply(w);
        for (int x = 0; x < w->buf_width; ++x) {
            const window_cell b = before[size_t(x)];
            window_cell want = (b & ~window_cell(0xFF00)) | window_cell(expected_swap(int(b >> 8) & 0xFF)) << 8;
            if (x >= 3 && x <= 40) want ^= 0x100;
            ASSERT_EQ(cell(w, x, line), want) << x;
        }
        win_marks_apply(w);
        for (int x = 0; x < w->buf_width; ++x) ASSERT_EQ(cell(w, x, line), before[size_t(x)]) << x;
    }
}

TEST_F(window_marks_test, TheMarkerShowsOnTheScreenButNotInTheBuffer) {
    window_record* w = open(0, 1, 0, {"first line", "second line", "third"});
    screen_update();
    windows().current = w;
    win_set_line_marker(0, 5, 1, 1, 0);
    w->update_flags |= wu_cells;
    screen_update();
    // Content line 1 is buffer line 2 and, the title line hidden, visible
    // line 1: the model's cells carry the swapped attribute.
    const int vy = 1 + w->view.fixed_lines_shown;
    const proto::model_window& mw = m.windows[w->number];
    EXPECT_EQ(mw.cell(0, vy).ch, 's');
    EXPECT_EQ(mw.cell(0, vy).attr & 0xFF, 0x30);
    EXPECT_EQ(mw.cell(5, vy).attr & 0xFF, 0x30);
    EXPECT_EQ(mw.cell(6, vy).attr & 0xFF, 0x20);
    EXPECT_EQ((cell(w, 0, 2) >> 8) & 0xFF, 0x20u);
    // Nothing changed since: the next update sends no window content.
    w->update_flags |= wu_cells;
    decoding_screen::packets.clear();
    screen_update();
    ASSERT_EQ(decoding_screen::packets.size(), 1u);
    EXPECT_TRUE(decoding_screen::packets[0].empty());
    // The marker cleared: the cells go back.
    win_clear_line_marker();
    w->update_flags |= wu_cells;
    screen_update();
    EXPECT_EQ(mw.cell(0, vy).attr & 0xFF, 0x20);
}

TEST_F(window_marks_test, MarkerAndCursorCoordinates) {
    window_record* w = open(4, 2, 4, {"a", "b", "c"});
    windows().current = w;
    // Start -1 with the offset equal to the fixed columns: buffer column 0.
    win_set_line_marker(-1, -1, 0, 0, 0);
    EXPECT_EQ(w->marker_start, 0);
    EXPECT_EQ(w->marker_end, -1);
    EXPECT_EQ(w->marker_line, 2);
    // Columns are content columns behind the fixed ones, never left of them.
    w->view.scroll_col = 3;
    win_set_line_marker(1, 6, 1, 0, 0);
    EXPECT_EQ(w->marker_start, 4);
    EXPECT_EQ(w->marker_end, 7);
    // A line above the scrollable area clears the marker.
    w->view.scroll_line = 2;
    win_set_line_marker(0, 1, 1, 0, 0);
    EXPECT_EQ(w->marker_start, -1);
    // The cursor: an end left of the fixed columns clears it; the whole
    // width runs to the last visible column.
    w->view.scroll_col = 0;
    w->view.scroll_line = 0;
    win_set_cursor(w, 0, -5, 1);
    EXPECT_EQ(w->cursor_start, -1);
    EXPECT_TRUE(w->update_flags & wu_cells);
    win_set_cursor(w, mark_unchanged, mark_unchanged, 0);
    EXPECT_EQ(w->cursor_start, 0);
    EXPECT_EQ(w->cursor_end, 4 + w->view.width - 1);
    EXPECT_EQ(w->cursor_line, 2);
    win_set_cursor(w, 2, 3, -1);
    EXPECT_EQ(w->cursor_start, -1);
    // The cursor owner's selection wins while the window is being updated.
    win_set_selection(w, 1, 2, 0);
    win_set_cursor(w, 5, 9, 0);
    EXPECT_EQ(w->cursor_start, 5);
    EXPECT_EQ(w->cursor_end, 6);
    win_cursor_scrolled(w, 1);
    win_set_cursor(w, 5, 9, 0);
    EXPECT_EQ(w->cursor_line, 3);
    win_release_cursor(w);
    EXPECT_EQ(w->cursor_start, -1);
    EXPECT_EQ(windows().cursor_owner, nullptr);
}

TEST_F(window_marks_test, FieldsUnderTheMouseAndTheMarkedText) {
    window_record* w = open(0, 1, 0, {"ignored"});
    windows().current = w;
    const int line = 1;
    // "key=value": the key is field 3, the value field 4.
    const char* text = "key=value";
    for (int x = 0; x < 9; ++x) {
        const window_cell field = x < 3 ? 3 : (x == 3 ? 0 : 4);
        w->cells[size_t(line) * size_t(w->buf_width) + size_t(x)] = window_cell(field << 24 | 0x07u << 8 | uint8_t(text[x]));
    }
    mouse().window = w;
    mouse().line = line - 1 + w->view.fixed_lines_shown;
    // The '=' has no field: 0, the selection stays as it was.
    mouse().column = 3;
    window_marks().sel_start = 42;
    EXPECT_EQ(win_select_field_at_mouse(w), 0u);
    EXPECT_EQ(window_marks().sel_start, 42);
    // On the value: its whole field is selected.
    mouse().column = 6;
    EXPECT_EQ(win_select_field_at_mouse(w), 0x0400u);  // field and extension byte
    EXPECT_EQ(windows().cursor_owner, w);
    EXPECT_EQ(window_marks().sel_start, 4);
    EXPECT_EQ(window_marks().sel_end, 8);
    EXPECT_EQ(win_get_marked_text(w), "value");
    // By bits: the cells whose value & mask is that of the cell under the
    // mouse (the attribute byte here: the whole line).
    mouse().column = 0;
    EXPECT_EQ(win_select_bits_at_mouse(w, 0xFF00), 0x0700u);
    EXPECT_EQ(win_get_marked_text(w), "key=value");
    // SELECTION.STRING(): the window being updated, when it is a text window.
    w->changed = 1;
    EXPECT_EQ(selection_string(), "key=value");
    w->changed = 0;
    EXPECT_EQ(selection_string(), "");
}

TEST_F(window_marks_test, TheSnapshotFramesEveryVisibleWindow) {
    window_record* a = open(0, 1, 0, {"alpha"});
    window_record* b = open(0, 1, 0, {"beta"});
    a->view.x = 0;
    a->view.y = 0;
    b->view.x = 30;
    b->view.y = 10;
    windows().current = b;
    win_set_line_marker(0, 1, 0, 1, 0);
    screen_snapshot_build();
    const window_marks_state& s = window_marks();
    ASSERT_EQ(s.image.size(), size_t(s.image_cols) * size_t(s.image_lines) + 1);
    auto at = [&](int x, int y) { return s.image[size_t(y) * size_t(s.image_cols) + size_t(x)]; };
    // Frame glyphs around b at (30, 10), its size b->view.width × height plus
    // the hidden title line.
    const int h = b->view.height + (b->fixed_lines - b->view.fixed_lines_shown);
    EXPECT_EQ(at(30, 10) & 0xFF, 3u);
    EXPECT_EQ(at(31 + b->view.width, 10) & 0xFF, 6u);
    EXPECT_EQ(at(30, 11 + h) & 0xFF, 9u);
    EXPECT_EQ(at(31, 10) & 0xFF, 5u);
    EXPECT_EQ(at(30, 11) & 0xFF, 10u);
    EXPECT_EQ((at(30, 10) >> 8) & 0xFF, 0xC0u);
    // Its text below the title line, the marker flagged with bit 8.
    EXPECT_EQ(at(31, 12) & 0xFF, uint32_t('b'));
    EXPECT_TRUE(at(31, 12) & 0x100);
    EXPECT_TRUE(at(32, 12) & 0x100);
    EXPECT_FALSE(at(33, 12) & 0x100);
    EXPECT_EQ(at(1, 2) & 0xFF, uint32_t('a'));
    EXPECT_EQ(b->marker_screen_line, 1);
    screen_snapshot_free();
    EXPECT_TRUE(window_marks().image.empty());
}

}  // namespace
}  // namespace ksx::test

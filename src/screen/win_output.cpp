/*
 * Draws characters, attributed cells and fills into window buffers, a screen-sized cell buffer or
 * a plain text buffer. A select call installs one of three sinks in the shared output state,
 * together with the target and its bounds; later writes go through that sink at a shared cursor.
 * Clipped cells need a position call after the select, since it finds the row they land in.
 * Titles, fields, frames and messages are built from these steps, and some leave another region
 * selected than they found.
 */
#include "screen/win_output.h"
#include "screen/win_text_extent.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "base/numfmt.h"
#include "screen/screen_connect.h"

namespace ksx {
namespace {

win_output_state g_win_output;
// One past the highest column the text-buffer sink stored since its buffer
// was selected.
int g_win_output_text_end = 0;

window_record* cur() { return windows().current; }

// --- clipped cells (kind 0) ----------------------------------------------
bool in_row(int c) { return c >= g_win_output.row_first && c <= g_win_output.row_last; }
// c is a region column, so first_column is taken off before the row start is added. With row 160
// and first_column 10, column 12 goes to cell 162.
void store(int c, window_cell v) {
    const ptrdiff_t i = g_win_output.row + (c - g_win_output.first_column);
    if (i >= 0 && i < g_win_output.count) g_win_output.cells[i] = v;
}
// The column advances even when the character is clipped, so text that starts left of the region
// still lines up once it reaches first_column.
int clip_char(uint8_t ch) {
    if (in_row(g_win_output.column)) store(g_win_output.column, g_win_output.attribute | ch);
    return ++g_win_output.column;
}
int clip_cell(window_cell v) {
    if (in_row(g_win_output.column)) store(g_win_output.column, v);
    return ++g_win_output.column;
}
int clip_text(const char* s, int n) {
    for (int i = 0; i < n; ++i, ++g_win_output.column)
        if (in_row(g_win_output.column)) store(g_win_output.column, g_win_output.attribute | uint8_t(s[i]));
    return g_win_output.column;
}
int clip_cstring(const char* s) { return clip_text(s, s ? int(std::strlen(s)) : 0); }
int clip_cells(const window_cell* v, int n) {
    for (int i = 0; i < n; ++i, ++g_win_output.column)
        if (in_row(g_win_output.column)) store(g_win_output.column, v[i]);
    return g_win_output.column;
}
void clip_position(int column, int line) {
    g_win_output.column = column;
    g_win_output.line = line;
    const ptrdiff_t row = g_win_output.base + ptrdiff_t(line - g_win_output.first_line) * g_win_output.stride;
    // A line outside the region, or no buffer, sets the row range to 1..0. No column passes in_row
    // then, so later writes only move the cursor.
    if (line < g_win_output.first_line || line > g_win_output.last_line || !g_win_output.cells || row < 0 || row >= g_win_output.count) {
        g_win_output.row_first = 1;
        g_win_output.row_last = 0;
        return;
    }
    g_win_output.row = row;
    g_win_output.row_first = g_win_output.first_column;
    g_win_output.row_last = g_win_output.last_column;
}
// Both ends of the rectangle are inclusive and are cut to the region first. Finding each row with
// clip_position moves the shared cursor, so column and line are saved.
void clip_fill(int last_col, int last_line, int first_col, int first_line, window_cell v) {
    const int c0 = first_col > g_win_output.first_column ? first_col : g_win_output.first_column;
    const int c1 = last_col < g_win_output.last_column ? last_col : g_win_output.last_column;
    const int l0 = first_line > g_win_output.first_line ? first_line : g_win_output.first_line;
    const int l1 = last_line < g_win_output.last_line ? last_line : g_win_output.last_line;
    const int col = g_win_output.column, line = g_win_output.line;
    for (int l = l0; l <= l1; ++l) {
        clip_position(c0, l);
        for (int c = c0; c <= c1; ++c)
            if (in_row(c)) store(c, v);
    }
    g_win_output.column = col;
    g_win_output.line = line;
    // This also restores the row and its range; with column and line alone, the next character
    // would go to the last filled line.
    clip_position(col, line);
}

// --- unclipped cells (kind 9) --------------------------------------------
// Writes without clipping to the region; only the buffer's own bounds are
// kept, so a wrong position cannot write outside it.
void raw_store(int c, window_cell v) {
    // c counts from the buffer's left edge here, and a column at or past stride runs on into the
    // next row.
    const ptrdiff_t i = g_win_output.row + c;
    if (i >= 0 && i < g_win_output.count) g_win_output.cells[i] = v;
}
int raw_char(uint8_t ch) {
    raw_store(g_win_output.column, g_win_output.attribute | ch);
    return ++g_win_output.column;
}
int raw_cell(window_cell v) {
    raw_store(g_win_output.column, v);
    return ++g_win_output.column;
}
int raw_text(const char* s, int n) {
    for (int i = 0; i < n; ++i) raw_store(g_win_output.column++, g_win_output.attribute | uint8_t(s[i]));
    return g_win_output.column;
}
int raw_cstring(const char* s) { return raw_text(s, s ? int(std::strlen(s)) : 0); }
int raw_cells(const window_cell* v, int n) {
    for (int i = 0; i < n; ++i) raw_store(g_win_output.column++, v[i]);
    return g_win_output.column;
}
void raw_position(int column, int line) {
    g_win_output.column = column;
    g_win_output.line = line;
    g_win_output.row = g_win_output.base + ptrdiff_t(line) * g_win_output.stride;
}
void raw_fill(int last_col, int last_line, int first_col, int first_line, window_cell v) {
    for (int l = first_line; l <= last_line; ++l)
        for (int c = first_col; c <= last_col; ++c) {
            const ptrdiff_t i = g_win_output.base + ptrdiff_t(l) * g_win_output.stride + c;
            if (i >= 0 && i < g_win_output.count) g_win_output.cells[i] = v;
        }
}

// --- text buffer (kind 10) -----------------------------------------------
void text_store(int c, uint8_t ch) {
    // The column is the buffer index itself. The end mark follows the highest column, not the
    // latest write: overwriting column 2 after column 9 leaves it at 10.
    if (g_win_output.text_buffer && c >= g_win_output.first_column && c <= g_win_output.last_column) {
        g_win_output.text_buffer[c] = char(ch);
        if (c >= g_win_output_text_end) g_win_output_text_end = c + 1;
    }
}
int text_char(uint8_t ch) {
    text_store(g_win_output.column, ch);
    return ++g_win_output.column;
}
int text_cell(window_cell v) { return text_char(uint8_t(v)); }
int text_text(const char* s, int n) {
    for (int i = 0; i < n; ++i) text_store(g_win_output.column++, uint8_t(s[i]));
    return g_win_output.column;
}
int text_cstring(const char* s) { return text_text(s, s ? int(std::strlen(s)) : 0); }
int text_cells(const window_cell* v, int n) {
    for (int i = 0; i < n; ++i) text_store(g_win_output.column++, uint8_t(v[i]));
    return g_win_output.column;
}
void text_position(int column, int line) {
    g_win_output.column = column;
    g_win_output.line = line;
}
void text_fill(int last_col, int, int first_col, int, window_cell v) {
    for (int c = first_col; c <= last_col; ++c) text_store(c, uint8_t(v));
}

//                           char         cell        cstring       text        cells        position        fill        kind
constexpr win_output_sink sink_table[] = {
    {clip_char, clip_cell, clip_cstring, clip_text, clip_cells, clip_position, clip_fill, sink_clipped},
    {raw_char, raw_cell, raw_cstring, raw_text, raw_cells, raw_position, raw_fill, sink_unclipped},
    {text_char, text_cell, text_cstring, text_text, text_cells, text_position, text_fill, sink_text},
};

void set_bounds(int c0, int c1, int l0, int l1) {
    g_win_output.first_column = c0;
    g_win_output.last_column = c1;
    g_win_output.first_line = l0;
    g_win_output.last_line = l1;
}

int imin(int a, int b) { return a < b ? a : b; }

}  // namespace

win_output_state& output() { return g_win_output; }

// screen_cells is freed before the state is replaced, since the assignment would lose the pointer.
// A region has to be selected again before drawing.
void output_reset() {
    std::free(g_win_output.screen_cells);
    g_win_output = win_output_state{};
    g_win_output.sink = sink_table[0];
    g_win_output_text_end = 0;
}

// Scrolled regions use content coordinates: their bounds start at the scroll position, and base
// maps that position to the region's first buffer cell. The cursor and attribute stay as they
// were.
void win_select_region(int region) {
    if (region == region_screen) {
        const int cols = screen().cols, lines = screen().lines;
        if (!g_win_output.screen_cells || g_win_output.screen_cols != cols || g_win_output.screen_lines != lines) {
            std::free(g_win_output.screen_cells);
            g_win_output.screen_cells = static_cast<window_cell*>(mem_alloc_checked(size_t(cols) * size_t(lines) * 4));
            g_win_output.screen_cols = cols;
            g_win_output.screen_lines = lines;
        }
        g_win_output.sink = sink_table[1];
        g_win_output.cells = g_win_output.screen_cells;
        g_win_output.count = ptrdiff_t(cols) * lines;
        g_win_output.base = 0;
        g_win_output.stride = cols;
        set_bounds(0, cols - 1, 0, lines - 1);
        return;
    }
    g_win_output.sink = sink_table[0];
    window_record* w = cur();
    // Without a window or buffer the count is 0, so drawing code can run unchanged and stores
    // nothing.
    if (!w || !w->cells) {
        g_win_output.cells = nullptr;
        g_win_output.count = 0;
        set_bounds(0, -1, 0, -1);
        return;
    }
    // A window to be frozen after this drawing that has not been sent yet
    // draws its whole buffer.
    if (region >= 0 && region <= 3 && w->freeze == freeze_after_draw && w->phase < 2) region += 4;
    const int bw = w->buf_width, bh = w->buf_height;
    // The first cell of the scrolled part, past the fixed lines and columns. With fixed_lines 2,
    // fixed_cols 3 and width 80 it is 163.
    const ptrdiff_t origin = ptrdiff_t(w->fixed_lines) * bw + w->fixed_cols;
    const int h = w->view.scroll_col, v = w->view.scroll_line;
    // The smaller of what view and buffer have left beside their fixed columns. A view of 80 and a
    // buffer of 100, with 5 fixed columns each, give 75.
    const int vis_cols = imin(w->view.width - w->view.fixed_cols_shown, bw - w->fixed_cols);
    const int vis_lines = imin(w->view.height - w->view.fixed_lines_shown, bh - w->fixed_lines);
    g_win_output.cells = w->cells;
    g_win_output.count = ptrdiff_t(w->cell_count());
    g_win_output.stride = bw;
    switch (region) {
        case region_buffer:
        case region_whole:
            set_bounds(0, bw - 1, 0, bh - 1);
            g_win_output.base = 0;
            break;
        case region_header:
            // The header is the last header_lines rows of the fixed lines, so base goes back that
            // many rows from origin. It follows scroll_col but not scroll_line.
            set_bounds(h, h + vis_cols - 1, 0, w->header_lines - 1);
            g_win_output.base = origin - ptrdiff_t(w->header_lines) * bw;
            break;
        case region_fixed_cols:
            set_bounds(0, w->fixed_cols - 1, v, v + vis_lines - 1);
            g_win_output.base = origin - w->fixed_cols;
            break;
        case region_scroll:
            // Content cell (scroll_col, scroll_line) lands on origin. With scroll_col 20 and 75
            // visible columns the region spans 20 to 94, and text drawn from column 0 loses its
            // first 20 characters.
            set_bounds(h, h + vis_cols - 1, v, v + vis_lines - 1);
            g_win_output.base = origin;
            break;
        case region_header_all:
            // The _all cases keep the base of their visible counterparts, but their bounds run to
            // the end of the buffer instead of the view.
            set_bounds(h, h + bw - w->fixed_cols - 1, 0, w->header_lines - 1);
            g_win_output.base = origin - ptrdiff_t(w->header_lines) * bw;
            break;
        case region_fixed_cols_all:
            set_bounds(0, w->fixed_cols - 1, v, v + bh - w->fixed_lines - 1);
            g_win_output.base = origin - w->fixed_cols;
            break;
        case region_scroll_all:
            set_bounds(h, h + bw - w->fixed_cols - 1, v, v + bh - w->fixed_lines - 1);
            g_win_output.base = origin;
            break;
        default:
            set_bounds(0, -1, 0, -1);
            break;
    }
    // The empty range keeps writes made before the first position call from landing in the
    // previously selected region's row.
    g_win_output.row_first = 1;
    g_win_output.row_last = 0;
}

void win_select_line_buffer(window_cell* cells, int width) {
    g_win_output.sink = sink_table[0];
    g_win_output.cells = cells;
    g_win_output.count = width;
    g_win_output.base = 0;
    g_win_output.stride = width;
    set_bounds(0, width - 1, 0, 0);
    g_win_output.row_first = 1;
    g_win_output.row_last = 0;
}

void win_select_cell_buffer(window_cell* cells, int width, int first_line, int lines) {
    g_win_output.sink = sink_table[0];
    g_win_output.cells = cells;
    g_win_output.count = ptrdiff_t(width) * lines;
    g_win_output.base = 0;
    g_win_output.stride = width;
    set_bounds(0, width - 1, first_line, first_line + lines - 1);
    g_win_output.row_first = 1;
    g_win_output.row_last = 0;
}

// Resetting the end mark makes win_text_buffer_end report on this buffer alone. No terminator is
// written, and skipped columns keep their old bytes.
void win_select_text_buffer(char* buffer, int length) {
    g_win_output.sink = sink_table[2];
    g_win_output.text_buffer = buffer;
    g_win_output_text_end = 0;
    set_bounds(0, length - 1, 0, 0);
}

int win_text_buffer_end() { return g_win_output_text_end; }

void win_put_placeholder() { out_char(format_modes().plain_number_mode ? ' ' : '.'); }

// Moving right blanks the cells passed, while moving left only sets the column. From column 5 to
// 20 the fill covers 5 to 19, and the column is then set by hand because a fill does not move the
// cursor.
void win_goto_column(int n) {
    const int d = n - g_win_output.column;
    if (d <= 0) {
        g_win_output.column = n;
        return;
    }
    if (d <= 8) {
        for (int i = 0; i < d; ++i) out_char(' ');
        return;
    }
    out_fill(n - 1, g_win_output.line, g_win_output.column, g_win_output.line, g_win_output.attribute | ' ');
    g_win_output.column = n;
}

// The cursor stays where it is. The cell is an argument, not the current attribute, so highlighted
// text can be followed by a plain remainder.
void win_clear_to_eol(window_cell cell) {
    if (g_win_output.column > g_win_output.last_column) return;
    out_fill(g_win_output.last_column, g_win_output.line, g_win_output.column, g_win_output.line, cell);
}

// Clears from first_column of the cursor's line, not from the cursor's column, so callers first
// move below the lines they want to keep.
void win_clear_to_region_bottom() {
    if (g_win_output.line > g_win_output.last_line) return;
    out_fill(g_win_output.last_column, g_win_output.last_line, g_win_output.first_column, g_win_output.line, g_win_output.attribute | ' ');
}

void win_clear_region() {
    out_fill(g_win_output.last_column, g_win_output.last_line, g_win_output.first_column, g_win_output.first_line, g_win_output.attribute | ' ');
}

// With the cursor at 4 and n 3 this fills columns 4 to 6 and leaves the cursor at 7.
void win_fill_chars(uint8_t c, int n) {
    if (n <= 0) return;
    out_fill(g_win_output.column + n - 1, g_win_output.line, g_win_output.column, g_win_output.line, g_win_output.attribute | c);
    g_win_output.column += n;
}

void win_fill_cells(window_cell cell, int n) {
    if (n <= 0) return;
    out_fill(g_win_output.column + n - 1, g_win_output.line, g_win_output.column, g_win_output.line, cell);
    g_win_output.column += n;
}

// The column is remembered because each text moves the cursor; without it the repeats would not
// line up.
void win_repeat_text_to_bottom(const char* text) {
    const int col = g_win_output.column;
    for (int l = g_win_output.line < g_win_output.first_line ? g_win_output.first_line : g_win_output.line; l <= g_win_output.last_line; ++l) {
        out_position(col, l);
        out_cstring(text);
        win_clear_to_eol(g_win_output.attribute | ' ');
    }
}

// Writes the last column of each line from the cursor's line down. In a clipped region without
// columns nothing is stored.
void win_draw_region_separator() {
    const window_cell a = g_win_output.attribute;
    for (int l = g_win_output.line < g_win_output.first_line ? g_win_output.first_line : g_win_output.line; l <= g_win_output.last_line; ++l) {
        out_position(g_win_output.last_column, l);
        out_cell(a | 16);
    }
}

namespace {
// Leaves region_fixed_cols selected with attribute 0xC400, so a caller that goes on drawing has to
// select its region again.
void frame_end() {
    win_select_region(region_fixed_cols);
    out_attribute(0xC400);
    out_position(0, g_win_output.first_line);
    win_draw_region_separator();
}
}  // namespace

// The cursor's line is carried over from the region selected before and raised to the first
// scrolled line if needed; scrolled lines above it stay as drawn.
void win_reset_frame() {
    const int line = g_win_output.line;
    win_select_region(region_scroll);
    out_attribute(0);
    out_position(g_win_output.first_column, line < g_win_output.first_line ? g_win_output.first_line : line);
    win_clear_to_region_bottom();
    frame_end();
}

void win_reset_frame_columns() {
    const int line = g_win_output.line;
    win_select_region(region_scroll);
    out_attribute(0);
    const int l0 = line < g_win_output.first_line ? g_win_output.first_line : line;
    out_position(g_win_output.first_column, l0);
    win_clear_to_region_bottom();
    if (window_record* w = cur()) {
        for (int l = l0; l <= g_win_output.last_line; ++l) {
            int x = 0;
            // The widths add up to each column's right edge, where the separator goes: widths 10
            // and 8 give columns 9 and 17. The end mark -1 is tested before the mask, which would
            // turn it into a huge width.
            for (int32_t width : w->column_layout) {
                if (width == -1) break;
                x += int(width & 0x7FFFFFFF);
                out_position(x - 1, l);
                out_cell(0x7E10);
            }
        }
    }
    frame_end();
}

// Shorter text is padded and longer text cut to n columns: "abc" in 5 gives three characters and
// two blanks. Null counts as empty.
void win_put_text_field(const char* text, int n) {
    const int len = text ? int(std::strlen(text)) : 0;
    if (len < n) {
        const int start = g_win_output.column;
        out_text(text, len);
        win_goto_column(start + n);
    } else {
        out_text(text, n);
    }
}

// Text that fits comes out left-aligned and padded. Longer text keeps its end: "ABCDEFGH" in 5
// columns gives character 29 and then "EFGH".
void win_put_text_field_right(const char* text, int n) {
    const int len = text ? int(std::strlen(text)) : 0;
    if (len <= n) {
        win_put_text_field(text, n);
        return;
    }
    if (n <= 0) return;
    out_char(29);
    out_text(text + len - (n - 1), n - 1);
}

void win_text_to_cells(window_cell* out, const uint8_t* text, const uint8_t* flags, const uint8_t* marks, int n,
                       window_cell attribute, window_cell unmarked_attribute, window_cell mark_attribute,
                       window_cell step) {
    const uint8_t* glyphs = windows().char_display;
    window_cell a = attribute;
    for (int i = 0; i < n; ++i, a += step) {
        // A position whose flag is not 1 gets a question mark, and its text byte is not read. The
        // loop still adds step, so later cells keep the attribute of their position.
        if (flags && flags[i] != 1) {
            out[i] = unmarked_attribute | 0x3F;
            continue;
        }
        window_cell ai = a;
        if (marks && marks[i]) ai += mark_attribute;
        out[i] = ai | glyphs[text[i]];
    }
}

void win_put_raw_chars(const uint8_t* text, int n, window_cell attribute, window_cell step) {
    const int max = int(sizeof g_win_output.line_buffer / sizeof g_win_output.line_buffer[0]);
    // line_buffer is the scratch space for the converted cells, so text beyond its length is
    // dropped.
    if (n > max) n = max;
    if (n <= 0) return;
    win_text_to_cells(g_win_output.line_buffer, text, nullptr, nullptr, n, attribute, attribute, 0, step);
    out_cells(g_win_output.line_buffer, n);
}

void win_draw_title_line() {
    window_record* w = cur();
    if (!w || !w->cells || w->fixed_lines <= 0) return;
    win_select_region(region_whole);
    out_attribute(0x200CC00);
    out_position(0, 0);
    out_cstring(w->title.c_str());
    // The hook runs with the cursor just after the title, so it can append to the line. The
    // attribute is read again afterwards, and the blank remainder takes whatever the hook left
    // set.
    if (w->on_title_line) w->on_title_line(w);
    win_clear_to_eol(g_win_output.attribute | ' ');
    out_position(0, 1);
}

void win_show_message_in_window(window_record* w, const char* message, bool deferred, bool highlight) {
    if (!w) return;
    // A deferred message is not kept: below phase 2 the window is only flagged for redraw and the
    // text is dropped.
    if (deferred && w->phase < 2) {
        w->update_flags |= wu_redraw;
        return;
    }
    w->update_flags |= wu_redraw;
    // win_select_region works on the current window, so w is made current for the drawing. The old
    // window is put back at the end, but the old region is not.
    window_record* saved = windows().current;
    windows().current = w;
    win_select_region(region_scroll);
    out_attribute(highlight ? 0x7C00 : 0x7800);
    out_position(g_win_output.first_column, g_win_output.first_line);
    out_cstring(message);
    win_clear_to_eol(g_win_output.attribute | ' ');
    out_position(g_win_output.first_column, g_win_output.first_line + 1);
    win_clear_to_region_bottom();
    frame_end();
    windows().current = saved;
}

void win_show_message(const char* message) { win_show_message_in_window(cur(), message, false); }

void win_draw_region_borders() {
    window_record* w = cur();
    if (!w || !w->cells || !(w->open_flags & wo_panel_kinds)) return;
    win_select_region(region_whole);
    // The shown columns cancel out, leaving fixed_cols + content_width: 4 fixed and 30 content
    // columns give 34, the first column to blank.
    const int right = w->view.fixed_cols_shown + (w->fixed_cols - w->view.fixed_cols_shown) + w->content_width;
    const int last_visible = w->fixed_lines + w->view.height - w->view.fixed_lines_shown - 1;
    const int first_header = w->fixed_lines - w->header_lines;
    // Columns right of the content, from the first header line to the last
    // visible line.
    if (right < w->buf_width)
        out_fill(w->buf_width - 1, last_visible, right, first_header < 0 ? 0 : first_header, cell_unwritten);
    // Fixed columns that are not shown.
    if (w->fixed_cols > w->view.fixed_cols_shown)
        out_fill(w->fixed_cols - w->view.fixed_cols_shown - 1, w->buf_height - 1, 0, 0, cell_unwritten);
    // Lines below the last visible one.
    if (last_visible + 1 < w->buf_height) out_fill(w->buf_width - 1, w->buf_height - 1, 0, last_visible + 1, cell_unwritten);
}

// lines must hold at least the header, as lines[0] is read unconditionally. w must be the current
// window, because the regions come from that one while the size is stored in w.
void win_draw_header_list(window_record* w, const std::vector<std::string>& lines, window_cell header,
                          window_cell plain) {
    win_select_region(region_whole);
    out_attribute(header);
    out_position(0, 0);
    out_text(lines[0].data(), int(lines[0].size()));
    win_clear_to_eol(header | ' ');
    win_select_region(region_scroll_all);
    int width = int(lines[0].size());
    for (size_t i = 1; i < lines.size(); ++i) {
        out_attribute(plain);
        out_position(0, int(i - 1));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(plain | ' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_attribute(plain);
    out_position(0, int(lines.size() - 1));
    win_clear_to_region_bottom();
    // The height leaves the header out, though the width includes it: a header and 4 lines give a
    // height of 4.
    w->content_height = int(lines.size() - 1);
    w->content_width = width;
}

}  // namespace ksx

/*
 * Keeps a marker range and a cursor range per window in buffer coordinates, while the selection,
 * the marker priority, the saved cells and the snapshot image live in one state shared by all
 * windows. The setters turn content coordinates into buffer ones using the current scroll
 * position, so they have to run again after a scroll. win_marks_apply then lays both ranges over
 * the cells and takes them off again in a second call. The mouse functions turn the cell under the
 * mouse into a selection, which win_set_cursor follows and win_get_marked_text reads back. The
 * snapshot leaves the cell buffers unmarked and highlights its own image.
 */
#include "screen/window_marks.h"

#include <algorithm>

#include "screen/panel.h"
#include "screen/screen_connect.h"
#include "screen/screen_requests.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

window_marks_state g_window_marks;

constexpr uint32_t cursor_bit = 0x100;

int32_t at_least(int32_t v, int32_t lo) { return v < lo ? lo : v; }

// Content column or line to buffer column or line.
int32_t buffer_col(const window_record* w, int32_t c) { return c + w->fixed_cols - w->view.scroll_col; }
int32_t buffer_line(const window_record* w, int32_t l) { return l + w->fixed_lines - w->view.scroll_line; }

// The cell under the mouse in buffer coordinates; false when the mouse is
// not on this window's cells.
bool mouse_cell(const window_record* w, int* col, int* line) {
    // The fixed columns shown are the last ones of the fixed area: with 5 fixed and 2 shown, mouse
    // column 0 is buffer column 0 + 5 - 2 = 3.
    const window_ops_state& m = mouse();
    if (m.window != w || m.column < 0 || m.line < 0) return false;
    *col = m.column + w->fixed_cols - w->view.fixed_cols_shown;
    *line = m.line + w->fixed_lines - w->view.fixed_lines_shown;
    return *col < w->buf_width && *line < w->buf_height;
}

// The run of cells around `col` on `line` for which `same` holds, as the
// cursor owner's selection (in content columns).
template <typename Same>
void select_run(window_record* w, int col, int line, Same same) {
    // The callers have checked that col and line lie in the buffer; the run grows from there and
    // stays within this one row.
    const window_cell* row = w->cells + size_t(line) * size_t(w->buf_width);
    int a = col, b = col;
    while (a > 0 && same(row[a - 1])) --a;
    while (b + 1 < w->buf_width && same(row[b + 1])) ++b;
    // The inverse of buffer_col and buffer_line: with 2 fixed columns and a scroll of 10, buffer
    // column 7 becomes content column 7 + 10 - 2 = 15.
    const int32_t dc = w->view.scroll_col - w->fixed_cols, dl = w->view.scroll_line - w->fixed_lines;
    windows().cursor_owner = w;
    g_window_marks.absolute = false;
    g_window_marks.sel_start = a + dc;
    g_window_marks.sel_end = b + dc;
    g_window_marks.sel_line = line + dl;
}

// Both ends are inclusive and are cut to the row; a range that is empty after that gives "". Only
// the low byte of a cell is its character.
std::string cells_text(const window_record* w, int line, int a, int b) {
    std::string t;
    if (line < 0 || line >= w->buf_height) return t;
    if (a < 0) a = 0;
    if (b >= w->buf_width) b = w->buf_width - 1;
    for (int x = a; x <= b; ++x) t += char(uint8_t(w->cells[size_t(line) * size_t(w->buf_width) + size_t(x)]));
    return t;
}

// Cells outside the image are dropped, so a window partly off the screen can be painted without
// clipping it first.
void put_image(int x, int y, window_cell c) {
    if (x < 0 || y < 0 || x >= g_window_marks.image_cols || y >= g_window_marks.image_lines) return;
    g_window_marks.image[size_t(y) * size_t(g_window_marks.image_cols) + size_t(x)] = c;
}

// Sets the bit instead of toggling it, so a cell under both marker and cursor stays highlighted.
void flip_image(int x, int y) {
    if (x < 0 || y < 0 || x >= g_window_marks.image_cols || y >= g_window_marks.image_lines) return;
    g_window_marks.image[size_t(y) * size_t(g_window_marks.image_cols) + size_t(x)] |= cursor_bit;
}

}  // namespace

window_marks_state& window_marks() { return g_window_marks; }
void window_marks_reset() { g_window_marks = window_marks_state{}; }

uint8_t marker_swap_attribute(uint8_t a) {
    if (a >= 0x04 && a <= 0x07) return uint8_t(a + 0xB0);
    if ((a >= 0x08 && a <= 0x0D) || (a >= 0x10 && a <= 0x1F)) return uint8_t(a + 0xD0);
    if (a >= 0xB4 && a <= 0xB7) return uint8_t(a - 0xB0);
    if (a >= 0xB0 && a <= 0xB3) return uint8_t(a ^ 0x02);
    if ((a >= 0xD8 && a <= 0xDD) || (a >= 0xE0 && a <= 0xEF)) return uint8_t(a - 0xD0);
    if (a >= 0xC4 && a <= 0xCF) return uint8_t(a + 0x10);
    // Only 0xD4 to 0xD7, 0xDE and 0xDF get this far, since 0xD8 to 0xDD are taken by an earlier
    // branch. So 0xC8 gives 0xD8 but 0xD8 gives 0x08: swapping twice does not bring back every
    // value, and restoring cells needs saved copies.
    if (a >= 0xD4 && a <= 0xDF) return uint8_t(a - 0x10);
    if (a >= 0x20 && a <= 0x2F) return uint8_t(a + 0x10);
    if (a >= 0x30 && a <= 0x3F) return uint8_t(a - 0x10);
    return a;
}

void win_set_line_marker(int32_t start, int32_t end, int32_t line, int32_t value, int32_t priority) {
    window_record* w = windows().current;
    if (!w) return;
    // A start scrolled off to the left is cut to the first scrollable column; only -1 can reach
    // into the fixed columns, by the marker column offset.
    const int32_t s = start == -1 ? w->fixed_cols - w->marker_col_offset : at_least(buffer_col(w, start), w->fixed_cols);
    const int32_t e = end == -1 ? -1 : at_least(buffer_col(w, end), w->fixed_cols);
    const int32_t l = buffer_line(w, line);
    // The line is scrolled off above. A marker_start of -1 is what hides a marker; the other
    // marker fields keep their old values.
    if (l < w->fixed_lines) {
        w->marker_start = -1;
        return;
    }
    const bool columns_unchanged = s == w->marker_start && e == w->marker_end;
    // The priority is taken only by a marker that already has a screen line recorded and keeps its
    // columns. The comparison is strict, so the first holder stays on a tie, and a priority of 0
    // or less cannot win.
    if (value != 0 && priority > g_window_marks.marker_priority && w->marker_screen_line >= 0 && columns_unchanged &&
        !(windows().refresh_flags & wu_list_changed)) {
        g_window_marks.priority_holder = w;
        g_window_marks.marker_priority = priority;
    }
    w->marker_value = value;
    w->marker_start = s;
    w->marker_end = e;
    w->marker_line = l;
}

void win_clear_line_marker() {
    if (window_record* w = windows().current) w->marker_start = -1;
}

void win_set_cursor(window_record* w, int32_t start, int32_t end, int32_t line) {
    if (!w) return;
    w->update_flags |= wu_cells;
    // For the selection's owner in update state 1 the selection replaces the arguments; the
    // caller's line survives only if the selection has none of its own.
    if (windows().cursor_owner == w && w->changed == 1) {
        start = g_window_marks.sel_start;
        end = g_window_marks.sel_end;
        if (g_window_marks.sel_line != mark_unchanged) line = g_window_marks.sel_line;
        // An absolute selection is in buffer coordinates already, so it is stored without
        // conversion and any negative part hides the cursor.
        if (g_window_marks.absolute) {
            if (start < 0 || end < 0 || line < 0) {
                w->cursor_start = -1;
                return;
            }
            w->cursor_start = start;
            w->cursor_end = end;
            w->cursor_line = line;
            return;
        }
    }
    const int32_t s = start == mark_unchanged ? w->fixed_cols - w->marker_col_offset
                                             : at_least(buffer_col(w, start), w->fixed_cols);
    // The end is not raised to fixed_cols like the start, so that a range lying wholly left of the
    // scrollable area can be recognised below. An end of -1 without scroll gives fixed_cols - 1
    // and hides the cursor.
    const int32_t e = end == mark_unchanged ? w->fixed_cols + w->view.width - 1 : buffer_col(w, end);
    const int32_t l = buffer_line(w, line);
    if (l < w->fixed_lines || e < w->fixed_cols) {
        w->cursor_start = -1;
        return;
    }
    w->cursor_start = s;
    w->cursor_end = e;
    w->cursor_line = l;
}

// Gives up the ownership but leaves the selection values; they have no effect on a cursor until a
// window owns them again.
void win_release_cursor(window_record* w) {
    if (!w) return;
    w->cursor_start = -1;
    if (windows().cursor_owner == w) windows().cursor_owner = nullptr;
}

void win_clear_cursor(window_record* w) { win_release_cursor(w); }

void win_cursor_scrolled(window_record* w, int32_t lines) {
    // mark_unchanged is a marker value and not a line; adding to it would turn it into an ordinary
    // line number.
    if (w && windows().cursor_owner == w && g_window_marks.sel_line != mark_unchanged) g_window_marks.sel_line += lines;
}

// There is one selection for all windows, so the new owner displaces the former one, whose cursor
// then follows the arguments of win_set_cursor again.
void win_set_selection(window_record* w, int32_t start, int32_t end, int32_t line) {
    if (!w) return;
    win_begin_update(w);
    windows().cursor_owner = w;
    g_window_marks.absolute = false;
    g_window_marks.sel_start = start;
    g_window_marks.sel_end = end;
    g_window_marks.sel_line = line;
}

void win_begin_with_cursor(window_record* w) { win_set_selection(w, 0, -1, mark_unchanged); }

void win_set_selection_relative(window_record* w, int32_t start, int32_t end, int32_t line) {
    if (!w) return;
    // A negative end is passed on as it is: with a scroll of 10, an end of -1 would otherwise turn
    // into the real column 9.
    win_set_selection(w, start + w->view.scroll_col, end < 0 ? end : end + w->view.scroll_col,
                      line == mark_unchanged ? line : line + w->view.scroll_line);
}

bool win_cursor_on_line(const window_record* w) {
    if (!w || w->changed == 2) return false;
    if (w->changed == 3) return (g_window_marks.event_options & 0x100) != 0;
    int col = 0, line = 0;
    if (w->cursor_start < 0 || !mouse_cell(w, &col, &line)) return false;
    // The mouse cell and the cursor range are both in buffer coordinates and compare directly; a
    // negative end reaches to the last column.
    const int32_t end = w->cursor_end < 0 ? w->buf_width - 1 : w->cursor_end;
    return w->cursor_start <= col && col <= end && line == w->cursor_line;
}

uint32_t win_select_field_at_mouse(window_record* w) {
    int col = 0, line = 0;
    if (!w || !w->cells || !mouse_cell(w, &col, &line)) return 0;
    const window_cell c = w->cells[size_t(line) * size_t(w->buf_width) + size_t(col)];
    // The top byte identifies the field and 0 means none. Cell 0x12340041 is in field 0x12 and
    // returns 0x1234; neighbours with top byte 0x12 join the run even if their next byte differs.
    const uint32_t field = c >> 24;
    if (!field) return 0;
    select_run(w, col, line, [&](window_cell o) { return (o >> 24) == field; });
    return c >> 16;
}

uint32_t win_select_bits_at_mouse(window_record* w, uint32_t mask) {
    int col = 0, line = 0;
    if (!w || !w->cells || !mouse_cell(w, &col, &line)) return 0;
    const window_cell c = w->cells[size_t(line) * size_t(w->buf_width) + size_t(col)];
    const uint32_t bits = c & mask;
    if (!bits) return 0;
    // All masked bits have to agree, so the run ends where even one differs. The result stays
    // unshifted: cell 0x2341 with mask 0xFF00 gives 0x2300.
    select_run(w, col, line, [&](window_cell o) { return (o & mask) == bits; });
    return bits;
}

std::string win_get_marked_text(const window_record* w) {
    if (!w || !w->cells) return {};
    // Without ownership or without a selected line, the window's cursor range is read instead; it
    // is already in buffer coordinates.
    if (g_window_marks.sel_line == mark_unchanged || windows().cursor_owner != w) {
        if (w->cursor_start < 0) return {};
        return cells_text(w, w->cursor_line, w->cursor_start, w->cursor_end < 0 ? w->buf_width - 1 : w->cursor_end);
    }
    // The selection in content coordinates, read from the scrollable area.
    const int32_t line = g_window_marks.absolute ? g_window_marks.sel_line : buffer_line(w, g_window_marks.sel_line);
    const int32_t a = g_window_marks.absolute ? g_window_marks.sel_start : buffer_col(w, g_window_marks.sel_start);
    const int32_t b = g_window_marks.sel_end < 0 ? w->buf_width - 1 : (g_window_marks.absolute ? g_window_marks.sel_end : buffer_col(w, g_window_marks.sel_end));
    // Only cells held in the buffer can be read, so a selection scrolled out of it gives "". One
    // that begins in the fixed columns is cut to the scrollable area.
    if (line < w->fixed_lines || a >= w->buf_width || b < w->fixed_cols) return {};
    return cells_text(w, line, a < w->fixed_cols ? w->fixed_cols : a, b);
}

std::string selection_string() {
    const std::vector<window_record*>& l = windows().list;
    for (size_t i = l.size(); i-- > 0;) {
        if (!l[i]->changed) continue;
        // The first window found with an update state decides alone; if it is not a text window,
        // no other one is tried.
        return (l[i]->open_flags & wo_text8) ? win_get_marked_text(l[i]) : std::string();
    }
    return {};
}

void win_marks_apply(window_record* w) {
    if (!w || !w->cells) return;
    if (g_window_marks.applied == w) {
        // The second call: the cells as they were (the cursor's saves after
        // the marker's, so the last one saved goes back first).
        for (auto it = g_window_marks.saved.rbegin(); it != g_window_marks.saved.rend(); ++it) w->cells[it->first] = it->second;
        g_window_marks.saved.clear();
        g_window_marks.applied = nullptr;
        return;
    }
    // The other window's cells are written here, so that window must still exist;
    // window_marks_forget has to be called before a window goes away.
    if (g_window_marks.applied) {
        // A window left marked (its encoding was cut short) is put back first.
        for (auto it = g_window_marks.saved.rbegin(); it != g_window_marks.saved.rend(); ++it) g_window_marks.applied->cells[it->first] = it->second;
        g_window_marks.saved.clear();
    }
    // Until the second call the cell buffer must keep its size, because the saved positions are
    // plain indices into it. Anything drawn into marked cells in between is overwritten by the
    // restore.
    g_window_marks.applied = w;
    auto range = [&](int32_t line, int32_t a, int32_t b, auto change) {
        // A negative start means a hidden range, while a negative end means up to the last column.
        if (line < 0 || line >= w->buf_height || a < 0) return;
        if (b < 0 || b >= w->buf_width) b = w->buf_width - 1;
        for (int32_t x = a; x <= b; ++x) {
            const size_t at = size_t(line) * size_t(w->buf_width) + size_t(x);
            g_window_marks.saved.emplace_back(at, w->cells[at]);
            w->cells[at] = change(w->cells[at]);
        }
    };
    range(w->marker_line, w->marker_start, w->marker_end, [](window_cell c) {
        // The attribute is the second byte: cell 0x0441 has attribute 0x04, which swaps to 0xB4
        // and gives 0xB441.
        return (c & ~window_cell(0xFF00)) | window_cell(marker_swap_attribute(uint8_t(c >> 8))) << 8;
    });
    // Runs on the cells as the marker left them and toggles the bit, so 0xB441 becomes 0xB541 and
    // a cell with the bit already set loses it.
    range(w->cursor_line, w->cursor_start, w->cursor_end, [](window_cell c) { return c ^ cursor_bit; });
}

void screen_snapshot_build() {
    screen_sync();
    const screen_state& s = screen();
    g_window_marks.image_cols = s.cols;
    g_window_marks.image_lines = s.lines;
    // The extra cell keeps the image from being empty even for a screen of size zero.
    g_window_marks.image.assign(size_t(s.cols) * size_t(s.lines) + 1, window_cell(0x20));
    windows().refresh_flags |= wu_cells | wu_send;
    const std::vector<window_record*> list = windows().list;
    // Goes from the back of a copied list, so windows nearer its front are painted over later
    // ones, and the indices hold even if drawing changes the list itself.
    for (size_t i = list.size(); i-- > 0;) {
        window_record* w = list[i];
        if (w->hidden || (w->update_flags & wu_live) || !w->cells) continue;
        if ((w->open_flags & wo_panel) && w->dialog_list) {
            windows().current = w;
            panel_draw_dialog(w);
            panel_serialize_state(w);
        }
        window_cell frame = 0xC000;
        // The order decides the frame: a frozen window gets 0xC100 even when it is also active.
        if (w->freeze)
            frame = 0xC100;
        else if (w->active && w->print_kind == print_kind_window)
            frame = 0xC300;
        else if (w->print_kind != print_kind_window)
            frame = 0xC200;
        // Every fixed line is shown in the snapshot.
        const int shown_lines = w->fixed_lines;
        // view.height counts only the fixed lines shown, so the hidden ones are added: height 10
        // with 3 fixed and 1 shown gives 12.
        const int height = w->view.height + (w->fixed_lines - w->view.fixed_lines_shown);
        const int width = w->view.width;
        const int x0 = w->view.x, y0 = w->view.y;
        // The frame lies around the content: with x0 = 10 and width 20 the cells take columns 11
        // to 30 and the right edge column 31.
        put_image(x0, y0, frame | 3);
        put_image(x0 + width + 1, y0, frame | 6);
        put_image(x0, y0 + height + 1, frame | 9);
        put_image(x0 + width + 1, y0 + height + 1, frame | 12);
        for (int x = 1; x <= width; ++x) {
            put_image(x0 + x, y0, frame | 5);
            put_image(x0 + x, y0 + height + 1, frame | 5);
        }
        for (int y = 1; y <= height; ++y) {
            put_image(x0, y0 + y, frame | 10);
            put_image(x0 + width + 1, y0 + y, frame | 10);
        }
        // Hidden fixed columns are left out, unlike hidden fixed lines.
        const int skip_cols = w->fixed_cols - w->view.fixed_cols_shown;
        auto buffer_line_of = [&](int y) { return y - shown_lines + w->fixed_lines; };
        for (int y = 0; y < height; ++y) {
            const int bl = y < shown_lines ? y : buffer_line_of(y);
            if (bl < 0 || bl >= w->buf_height) continue;
            for (int x = 0; x < width && skip_cols + x < w->buf_width; ++x)
                put_image(x0 + 1 + x, y0 + 1 + y, w->cells[size_t(bl) * size_t(w->buf_width) + size_t(skip_cols + x)]);
        }
        // Marker and cursor in screen coordinates, clipped to the window.
        auto to_screen = [&](int32_t line, int32_t a, int32_t b, bool marker) {
            if (line < 0 || a < 0) return;
            if (b < 0) b = w->buf_width - 1;
            const int sy = line - w->fixed_lines + shown_lines;
            if (sy < 0 || sy >= height) return;
            // A range wholly outside the window ends with sa greater than sb, and the highlighting
            // loop does not run.
            const int sa = std::max(0, a - skip_cols), sb = std::min(width - 1, b - skip_cols);
            if (marker) {
                // The previous screen line has to be kept before it is overwritten below.
                w->marker_screen_line_old = w->marker_screen_line;
                w->marker_screen_start = sa;
                w->marker_screen_end = sb;
                w->marker_screen_line = sy;
                // The priority holder gets its screen position recorded, but its marker is not
                // highlighted in the image.
                if (g_window_marks.priority_holder == w) return;
                w->update_flags |= wu_cells;
            }
            for (int x = sa; x <= sb; ++x) flip_image(x0 + 1 + x, y0 + 1 + sy);
        };
        to_screen(w->marker_line, w->marker_start, w->marker_end, true);
        to_screen(w->cursor_line, w->cursor_start, w->cursor_end, false);
    }
}

// The saved cells are dropped without being written back. Resetting the priority to 0 lets the
// next marker with a positive priority take it.
void window_marks_forget(window_record* w) {
    if (g_window_marks.applied == w) {
        g_window_marks.applied = nullptr;
        g_window_marks.saved.clear();
    }
    if (g_window_marks.priority_holder == w) {
        g_window_marks.priority_holder = nullptr;
        g_window_marks.marker_priority = 0;
    }
}

void screen_snapshot_free() {
    // clear() alone keeps the memory, so shrink_to_fit() asks for its release. With both sizes 0,
    // later image writes are rejected by the range checks.
    g_window_marks.image.clear();
    g_window_marks.image.shrink_to_fit();
    g_window_marks.image_cols = g_window_marks.image_lines = 0;
}

}  // namespace ksx

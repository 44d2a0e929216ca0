/*
 * Finds, scrolls, restores and hit-tests windows, mostly through the shared windows().current,
 * which has to be set beforehand, for instance by win_find_by_id. The mouse position is kept in
 * one state for all windows and counts visible cells, so it is converted to buffer coordinates for
 * reading cells and to content coordinates for click areas. Changes to a window are left as update
 * flags for a later screen update, while drag and clipboard texts are sent at once.
 */
#include "screen/window_ops.h"

#include <algorithm>
#include <cstring>

#include "core/devices.h"
#include "screen/screen_update.h"
#include "screen/window_refresh.h"
#include "proto/screen_proto.h"

namespace ksx {
namespace {

window_ops_state g_window_ops;

// Applies a pending scroll amount to a scroll position, kept between 0
// and the part of the content that does not fit the visible cells; 1 when
// the position moved.
int apply_scroll(int32_t& pos, int32_t& delta, int64_t content, int64_t visible) {
    // The sums are made in 64 bits so that they cannot overflow. Position 5 with amount 10,
    // content 30 and 20 visible gives max 10 and stops at 10; content that fits gives max 0.
    const int64_t max = std::clamp<int64_t>(content - visible, 0, INT32_MAX);
    const int64_t to = std::clamp<int64_t>(int64_t(pos) + delta, 0, max);
    // Cleared even when the limit cut the move short, so the unused rest is not applied later.
    delta = 0;
    const bool moved = to != pos;
    pos = int32_t(to);
    return moved ? 1 : 0;
}

// The cell buffer index of a visible cell of the window: the shown fixed
// columns and lines are the last ones of the fixed area (line 0 holds the
// title when there are fixed lines).
bool buffer_index(const window_record* w, int column, int line, size_t* index) {
    if (column < 0 || line < 0) return false;
    const int fc = w->view.fixed_cols_shown, fl = w->view.fixed_lines_shown;
    // With 4 fixed columns and 1 shown, visible column 0 is buffer column 3 and visible column 1
    // is buffer column 4, the first scrollable one.
    const int bx = column < fc ? w->fixed_cols - fc + column : w->fixed_cols + (column - fc);
    const int by = line < fl ? w->fixed_lines - fl + line : w->fixed_lines + (line - fl);
    if (bx < 0 || by < 0 || bx >= w->buf_width || by >= w->buf_height) return false;
    *index = size_t(by) * size_t(w->buf_width) + size_t(bx);
    return true;
}

bool in_area(const click_area& a, int column, int line) {
    return line >= a.line && line < a.line + a.height && column >= a.column && column < a.column + a.width;
}

int dispatch_areas(const click_area* table, uint32_t mask, int column, int line) {
    window_record* w = windows().current;
    // An entry with an empty event mask ends the table. The first match wins, so the order of
    // entries decides between overlapping areas.
    for (const click_area* a = table; a && a->event_mask; ++a) {
        if (!in_area(*a, column, line) || !(a->event_mask & mask)) continue;
        // Nested areas count from the corner of their parent. If none of them takes the event, the
        // parent handles it itself.
        if (a->nested && dispatch_areas(a->nested, mask, column - a->column, line - a->line)) return 1;
        if (a->help) g_window_ops.help = a->help;
        if (a->handler) a->handler(w, a);
        // The event counts as taken even when the area has neither help nor handler.
        return 1;
    }
    return 0;
}

}  // namespace

window_ops_state& mouse() { return g_window_ops; }
void mouse_reset() { g_window_ops = window_ops_state{}; }

int win_find_by_id(int32_t key) {
    for (window_record* w : windows().list) {
        if (w->key == key) {
            windows().current = w;
            return 1;
        }
    }
    return 0;
}

// Returns the window without making it current. Frozen windows are passed over, even the current
// one; otherwise the current or an active window is preferred to the first match.
window_record* win_find_free_by_id(int32_t key) {
    window_record* cur = windows().current;
    window_record* first = nullptr;
    int candidates = 0;
    for (window_record* w : windows().list) {
        if (w->key != key || (w->freeze & freeze_frozen)) continue;
        if (w == cur || w->active == win_state_active) return w;
        if (!first) first = w;
        ++candidates;
    }
    // Several candidates: the screen is brought up to date first, so that
    // the user sees which one is taken.
    if (candidates > 1) screen_update();
    return first;
}

void win_mark_active() {
    if (window_record* w = windows().current) {
        w->active = win_state_active;
        w->update_flags |= wu_send;
    }
}
void win_unmark_active() {
    if (window_record* w = windows().current) {
        w->active = win_state_normal;
        w->update_flags |= wu_send;
    }
}
void win_set_state_2() {
    if (window_record* w = windows().current) {
        w->active = win_state_pinned;
        w->update_flags |= wu_send;
    }
}
void win_clear_state_2() {
    if (window_record* w = windows().current) {
        w->active = win_state_normal;
        w->update_flags |= wu_send;
    }
}

int win_clamp_hscroll(window_record* w) {
    return apply_scroll(w->view.scroll_col, w->scroll_dx, w->content_width, w->view.width - w->view.fixed_cols_shown);
}

int win_clamp_vscroll(window_record* w) {
    return apply_scroll(w->view.scroll_line, w->scroll_dy, w->content_height,
                        w->view.height - w->view.fixed_lines_shown);
}

int win_scroll_by(window_record* w) {
    if (!w) return 1;
    // Both directions are worked out before the test, so neither pending amount is left over. The
    // result is 2 only for a vertical move; a horizontal move, no move and no window all give 1.
    const int h = win_clamp_hscroll(w);
    const int v = win_clamp_vscroll(w);
    if (h || v) w->update_flags |= wu_redraw;
    return v ? 2 : 1;
}

void win_save_geometry() {
    if (window_record* w = windows().current) w->view_saved = w->view;
}

namespace {
// The member pointer picks which stored view is copied back. The whole view is replaced, scroll
// position included, hence the full set of redraw flags.
void restore_from(window_view window_record::*copy) {
    window_record* w = windows().current;
    if (!w) return;
    w->view = w->*copy;
    w->update_flags |= wu_full_redraw | wu_redraw | wu_fixed_shown | wu_send;
}
}  // namespace

void win_restore_geometry() { restore_from(&window_record::view_saved); }
void win_restore_geometry_alt() { restore_from(&window_record::view_done); }
void win_restore_geometry_initial() { restore_from(&window_record::view_home); }

// With 2 fixed columns shown and a scroll of 10, mouse column 5 is content column 5 - 2 + 10 = 13.
int win_click_area_dispatch(const click_area* table, uint32_t event_mask) {
    const window_record* w = windows().current;
    if (!w) return 0;
    // Areas count from the window origin in content cells.
    const int column = g_window_ops.column - w->view.fixed_cols_shown + w->view.scroll_col;
    const int line = g_window_ops.line - w->view.fixed_lines_shown + w->view.scroll_line;
    return dispatch_areas(table, event_mask, column, line);
}

int win_click_area_dispatch_all(const click_area* table) { return win_click_area_dispatch(table, 0xFFFFFFFFu); }

void win_locate_cell() {
    const window_record* w = windows().current;
    // Reset first, so that a failed lookup leaves 0 and false and not the previous cell.
    g_window_ops.cell = 0;
    g_window_ops.cell_visible = false;
    if (!w || !w->cells) return;
    size_t i = 0;
    if (!buffer_index(w, g_window_ops.column, g_window_ops.line, &i)) return;
    g_window_ops.cell = w->cells[i];
    // The buffer can be larger than the view, so a cell may be found and still not be visible.
    g_window_ops.cell_visible = g_window_ops.column < w->view.width && g_window_ops.line < w->view.height;
}

int win_cell_x() {
    const window_record* w = windows().current;
    return w ? g_window_ops.column * w->cell_px_width : 0;
}
int win_cell_y() {
    const window_record* w = windows().current;
    return w ? g_window_ops.line * w->cell_px_height : 0;
}

bool window_name_exists(const char* name) {
    if (!name) return false;
    for (const window_record* w : windows().list)
        if (w->name == name) return true;
    return false;
}

void win_start_drag(int mode, const char* text) {
    scr_send_single(proto::msg_drag_text{uint8_t(mode), text ? text : ""});
}

void win_copy_selection() {
    const window_record* w = windows().current;
    if (!w || w->cursor_start < 0 || w->cursor_line < 0) return;
    std::string text;
    // An end left of the start, -1 included, is taken as a single cell.
    const int from = w->cursor_start, to = w->cursor_end < from ? from : w->cursor_end;
    // Stops at 256 characters or at the edge of the buffer, whichever comes first.
    for (int c = from; c <= to && text.size() < 256; ++c) {
        size_t i = 0;
        if (!buffer_index(w, c, w->cursor_line, &i)) break;
        text += char(w->cells[i] & 0xFF);
    }
    scr_send_single(proto::msg_clipboard{text});
}

}  // namespace ksx

// Moving the timing view along the recording (change search, horizontal
// scroll with its jump over empty stretches, tracking between windows) and
// its behaviour towards the user (pointer and wheel, name column, menu,
// status text, measurement box, refresh check, row removal).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/scaled_fmt.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "screen/local_menu.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_timing_view.h"

namespace ksx {

namespace {

// Bits set in the window's update_flags. The functions below do not draw the graph: they change
// the view's fields and raise these bits, so a path that moves something without raising one
// leaves the old picture standing.
constexpr uint32_t flag_changed = tvf_changed;
constexpr uint32_t flag_full = tvf_clear_all;
constexpr uint32_t flag_redraw = tvf_redraw_cells;

bool time_scale(const timing_view& v) { return v.scale_mode != tvs_records; }
bool value_view(const timing_view& v) { return (v.kind & tvk_value_kind) != 0; }

// A record that can't be read lands on the clamp value instead of a real pixel. In record scale
// the x comes from the record number and in time scale from its time, which is why both go into
// the conversion.
int32_t pixel_of_record(timing_view& v, int32_t n) {
    sx_tview_record b;
    if (!v.rec->read(*v.rec, n, b, 0)) return sx_tview_pixel_clamp;
    return tview_x_to_pixel(v, tview_record_to_x(v, n, b.time()));
}

int64_t x_of_record(timing_view& v, int32_t n) {
    sx_tview_record b;
    if (!v.rec->read(*v.rec, n, b, 0)) return 0;
    return tview_record_to_x(v, n, b.time());
}

std::string compact_time(int64_t t) {
    char b[32];
    const int n = format_time_compact(b, t);
    return std::string(b, size_t(std::max(n, 0)));
}

}  // namespace

// --- change search ------------------------------------------------------------------------------

int tview_find_change(window_record* w, int row, bool backward) {
    timing_view* vp = sx_tview_of(w);
    if (!vp || row < 0 || row >= int(vp->rows.size())) return -1;
    timing_view& v = *vp;
    sx_tview_recording& r = *v.rec;
    if (r.prepare(r, nullptr) < 0) return -1;
    const int32_t first = *r.first, last = *r.last;
    if (last < first) return -1;
    const int32_t a = std::clamp(v.cursor_record, first, last);
    int32_t h = a;
    // The cursor may stand between records. If it is right of its record and already at or past
    // the next one, the search starts from that next record.
    if (pixel_of_record(v, a) < v.cursor_px && a < last) {
        if (pixel_of_record(v, a + 1) <= v.cursor_px) h = a + 1;
    } else if (backward && a > first) {
        // With the cursor on its record, a backward search compares with the record before it. A
        // backward hit leaves the cursor on the first record of a run, so without this step the
        // next search would measure the same run again and come no further. From record 10, the
        // start of a run, h is 9 and the search goes to the start of the run holding 9.
        h = a - 1;
    }
    const sx_tview_item& it = v.rows[size_t(row)];
    // A state chart compares whether the row's state is the one in effect.
    auto value = [&](int32_t k, const sx_tview_record& rec) -> uint64_t {
        if (!v.states) return it.eval(rec.b);
        const sx_stat_point* p = sx_stat_point_at_record(*v.states, k);
        // Reducing the state to 1 or 0 makes a change mean entering or leaving this row's state;
        // moves between two other states don't stop the search.
        return p && p->bucket == row ? 1 : 0;
    };
    sx_tview_record b;
    if (!r.read(r, h, b, 0)) return -1;
    const uint64_t start = value(h, b);
    // Widened to 64 bits before subtracting, so the distance between far apart negative and
    // positive record numbers can't overflow.
    const int64_t to_search = backward ? int64_t(h) - first : int64_t(last) - h;
    int64_t searched = 0;
    const int step = backward ? -1 : 1;
    for (int32_t k = h + step; k >= first && k <= last; k += step) {
        // Progress and the break key are looked at once in 256 records to keep the loop fast. The
        // bar runs up to 200: with 2560 records to search and 1280 done it is 200 * 5 / 10 = 100.
        // Searches of 255 records or fewer show no bar.
        if (++searched % 256 == 0) {
            if (to_search > 255) progress_show(int(200 * (searched / 256) / std::max<int64_t>(to_search / 256, 1)), "Searching Change...");
            if (check_user_break()) {
                progress_show(0, nullptr);
                print_interrupted();
                return -1;
            }
        }
        // An unreadable record is skipped, not taken as a change.
        if (!r.read(r, k, b, 0)) continue;
        if (value(k, b) == start) continue;
        if (to_search > 255) progress_show(0, nullptr);
        // Found: the cursor goes to the first record of the new value
        // (forward) or of the current one (backward).
        const int32_t target = backward ? k + 1 : k;
        // A view that doesn't track is made to follow for this one move; tview_refresh_check puts
        // 4 back to 0.
        if (v.track == 0) v.track = 4;
        *r.current_record = target;
        *r.track_request = 1;
        const int64_t x = x_of_record(v, target);
        if (time_scale(v)) {
            // The publisher is null instead of this window because tview_refresh_check ignores a
            // time that its own window published, and here this window has to follow too.
            sx_tview_publish_time(x, nullptr);
        } else {
            // A record position is no time: the system's tracked time stays.
            sx_tview_tracking& t = sx_tview_tracked();
            t.time = x;
            t.valid = true;
            t.publisher = nullptr;
            // The serial is how the other views notice news: each compares it with the last one it
            // has seen.
            ++t.serial;
        }
        // Move 3 carries a time and a record number, while move 2, used in tview_refresh_check and
        // for a dropped time, carries the time alone.
        v.pending_move = 3;
        v.pending_time = x;
        v.pending_record = target;
        win_mark_all_changed();
        w->update_flags |= flag_changed;
        return 1;
    }
    if (to_search > 255) progress_show(0, nullptr);
    msg_show_notice("no more changes");
    return 0;
}

// --- scrolling ------------------------------------------------------------------------------------

int tview_hscroll_pixels(window_record* w, int64_t pixels) {
    timing_view* v = sx_tview_of(w);
    if (!v) return 2;
    v->left += pixels * v->per_pixel;
    // At the start of the recording the real shift is smaller than the one asked for, so the
    // shifted columns can't be counted and the whole graph is redrawn.
    if (v->left < 0) {
        v->left = 0;
        w->update_flags |= flag_full;
    } else {
        // Whole cell columns are added up, since several scrolls may come before the next drawing.
        // With cells 8 pixels wide, 24 pixels add 3.
        v->scroll_columns += int32_t(pixels / tview_cell_width(w));
    }
    // The cursor keeps its x, so its pixel has to be worked out again whenever the left edge
    // moves.
    if (v->cursor_px >= 0) v->cursor_px = tview_x_to_pixel(*v, v->cursor_x);
    w->update_flags |= flag_changed;
    return v->left > v->range_x2 ? 1 : 2;
}

// Handles a stretch with no record in sight: when the next record lies beyond the right edge, the
// view leaps so that a record is in the middle. Returns 0 when the caller should scroll normally
// and 1 when it should not, which includes a recording that can't be prepared.
int tview_jump_to_record(window_record* w, int direction) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return 0;
    timing_view& v = *vp;
    sx_tview_recording& r = *v.rec;
    if (r.prepare(r, nullptr) < 0) return 1;
    const int32_t first = *r.first, last = *r.last;
    if (last < first) return 0;
    const int width = tview_width(w);
    // The record found for the left edge splits the cases: past the last one the view goes back to
    // the last, before the first one it goes to the first, and in between it goes to a neighbour
    // of the gap.
    const int32_t b = tview_record_at_x(v, v.left);
    int32_t target;
    if (b > last) {
        target = last;
    } else if (b < first) {
        if (pixel_of_record(v, first) < width) return 0;
        target = first;
    } else {
        if (b + 1 > last || pixel_of_record(v, b + 1) < width) return 0;
        // The gap lies between b and b + 1, so scrolling right goes to its far side and scrolling
        // left to its near side.
        target = direction > 0 ? b + 1 : b;
    }
    msg_show_notice("jumping to next record");
    sx_tview_record rec;
    // Records without a sample are passed over in the direction of travel. The walk stops at the
    // first or last record whatever its status, so target stays within the recording.
    while (target > first && target < last && r.read(r, target, rec, 0) && rec.b[svb_status] == svb_status_no_sample)
        target += direction > 0 ? 1 : -1;
    // Half a window is taken off to centre the record: with a width of 800 pixels, left is its x
    // minus 400 * per_pixel, but not below 0.
    v.left = std::max<int64_t>(0, x_of_record(v, target) - int64_t(width / 2) * v.per_pixel);
    if (v.cursor_px >= 0) v.cursor_px = tview_x_to_pixel(v, v.cursor_x);
    w->update_flags |= flag_full | flag_changed;
    return 1;
}

// Carries out the scroll request stored in the window and sets it back to zero. Horizontal moves
// come first; a vertical request then returns 1, otherwise the result of the horizontal move is
// returned. The wheel is taken before both, because there the same scroll_dy means zoom.
int tview_scroll(window_record* w) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return 2;
    timing_view& v = *vp;
    if (v.wheel_pending) {
        // A wheel notch is a quarter of a doubling: four zoom steps.
        v.wheel_pending = false;
        // Two notches give n = 8 single zoom steps. The loop is capped at 4 * sx_tview_zoom_max so
        // that a huge count can't keep it busy.
        const int n = 4 * w->scroll_dy;
        // Cleared so that the same movement isn't taken for a vertical scroll later.
        w->scroll_dy = 0;
        for (int i = 0; i < std::abs(n) && i < 4 * sx_tview_zoom_max; ++i) tview_zoom_step(w, n > 0 ? 1 : -1);
        w->update_flags |= flag_changed | flag_full;
        return 1;
    }
    // A negative thumb means a relative move; zero or more is a position on the scroll bar.
    const bool by_lines = w->scroll_thumb < 0;
    if (w->scroll_dx != 0 || (value_view(v) && w->scroll_dy != 0)) win_mark_all_changed();
    int result = 2;
    if (w->scroll_dx == size_not_given) {
        // Puts the end of the extent on the last pixel. When that would make left negative, left
        // stays as it is.
        const int64_t left = tview_extent_end(v) - int64_t(tview_width(w) - 1) * v.per_pixel;
        if (left >= 0) v.left = left;
        w->update_flags |= flag_full | flag_changed;
    } else if (w->scroll_dx == -size_not_given) {
        v.left = tview_extent_start(v);
        w->update_flags |= flag_full | flag_changed;
    } else if (w->scroll_dx != 0) {
        // A relative move first tries the jump over an empty stretch. After a jump the collected
        // column shift no longer describes the picture, so it is dropped.
        if (by_lines && tview_jump_to_record(w, w->scroll_dx > 0 ? 1 : -1)) {
            v.scroll_columns = 0;
        } else if (!by_lines) {
            // The thumb is a scaled-down distance from the start of the extent. With scroll_shift
            // 3, thumb 100 stands 800 x units after the start.
            v.left = (int64_t(w->scroll_thumb) << v.scroll_shift) + tview_extent_start(v);
            w->update_flags |= flag_full | flag_changed;
        } else {
            result = tview_hscroll_pixels(w, int64_t(w->scroll_dx) * tview_cell_width(w));
        }
    }
    w->scroll_dx = 0;
    if (w->scroll_dy != 0) {
        if (value_view(v)) {
            // The two extreme requests go in as the last argument, 1 or -1, with a line count of
            // 0, so that the marker value itself is never multiplied as a distance.
            tview_y_scroll(w, w->scroll_dy == size_not_given || w->scroll_dy == -size_not_given ? 0 : w->scroll_dy,
                           by_lines ? -1 : w->scroll_thumb,
                           w->scroll_dy == size_not_given ? 1 : w->scroll_dy == -size_not_given ? -1 : 0);
        } else {
            const int rows = int(v.rows.size());
            // The extreme requests become plus or minus the number of rows, which the clamp below
            // turns into the last or first row.
            const int dy = w->scroll_dy == size_not_given ? rows : w->scroll_dy == -size_not_given ? -rows : w->scroll_dy;
            w->view.scroll_line = std::clamp(w->view.scroll_line + dy, 0, std::max(0, rows - 1));
        }
        w->scroll_dy = 0;
        w->update_flags |= flag_full | flag_changed;
        return 1;
    }
    return result;
}

// --- tracking -------------------------------------------------------------------------------------

void tview_publish(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    sx_tview_recording& r = *v->rec;
    *r.current_record = v->cursor_record;
    *r.track_request = 1;
    if (time_scale(*v)) {
        v->committed_x = v->cursor_x;
        sx_tview_publish_time(v->cursor_x, w);
    }
    win_mark_all_changed();
}

// Turns outside events into update flags and a pending move: changes in the recording, framework
// changes, an unfinished drawing and a newly tracked time.
void tview_refresh_check(window_record* w) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return;
    timing_view& v = *vp;
    sx_tview_recording& r = *v.rec;
    // take_changes is optional, so a recording without it reports none. Bits 0 and 1 start the
    // view over as for a first drawing, while bit 2 only has it drawn again in full.
    const uint32_t changes = r.take_changes ? r.take_changes(r) : 0;
    if ((changes & 3) || (w->update_flags & tvf_framework_change)) {
        v.first_draw = true;
        w->update_flags |= flag_full;
    }
    if (changes & 4) w->update_flags |= flag_full | flag_changed;
    if (w->update_flags & tvf_redraw) w->update_flags |= flag_redraw;
    // A drawing that isn't done asks to be continued at the next update.
    if (v.done != 1) w->update_flags |= flag_changed;
    const sx_tview_tracking& t = sx_tview_tracked();
    if (v.track != 0 && t.serial != v.track_seen) {
        // The serial is noted before the other tests, so a time this view doesn't want, such as
        // its own, is looked at only once.
        v.track_seen = t.serial;
        if (t.publisher != w && time_scale(v) && t.valid) {
            v.pending_move = 2;
            v.pending_time = t.time;
            // A track request of zero or more means the recording also names a record, so the move
            // can go to that exact record and not only to its time.
            if (*r.track_request >= 0) {
                v.pending_move = 3;
                v.pending_record = *r.current_record;
            }
            w->update_flags |= flag_changed;
        }
    }
    // Ends the single follow that tview_find_change set up. It has to come after the tracking
    // test, which needs track to be nonzero.
    if (v.track == 4) v.track = 0;
}

// --- pointer and keys ---------------------------------------------------------------------------------

namespace {

// The view the menu items act on. It is null when the current window is not a timing view, so the
// items test for a view before using it.
window_record* menu_view() { return sx_tview_of(windows().current) ? windows().current : nullptr; }

struct press_memory {
    int x = 0, y = 0;
    int last_x = 0, last_y = 0;
    uint32_t tick = 0;
};
// One press is remembered for all timing views together. press fills it in, and move measures the
// drag against its start and its last point.
press_memory& press_at() {
    static press_memory p;
    return p;
}

// Pixel within the graph, counted from the end of the fixed columns, so the name column gives
// negative values. With cells 8 pixels wide, column 3 of the graph and a remainder of 5, the
// result is 29. The remainder is capped so that it can't reach into the next cell.
int mouse_x(window_record* w) {
    const window_ops_state& m = mouse();
    return (m.column - w->view.fixed_cols_shown) * tview_cell_width(w) + std::min(m.rem_x, tview_cell_width(w) - 1);
}
int mouse_y(window_record* w) {
    const window_ops_state& m = mouse();
    return (m.line - w->view.fixed_lines_shown) * tview_cell_height(w) + std::min(m.rem_y, tview_cell_height(w) - 1);
}
int mouse_column(window_record* w) { return mouse().column - w->view.fixed_cols_shown; }
window_record* menu_view();
// Unlike mouse_y this is a row index with the scrolled lines added, so it can be negative or past
// the last row; name_event checks it.
int mouse_row(window_record* w) { return mouse().line - w->view.fixed_lines_shown + w->view.scroll_line; }

bool inside_measure(timing_view& v, int p) {
    // The anchor's pixel is taken from its x again, because the view may have scrolled since the
    // measurement began.
    const int a = tview_x_to_pixel(v, v.measure_anchor_x);
    return v.measuring && p >= std::min(a, v.cursor_px) && p <= std::max(a, v.cursor_px);
}
bool inside_value_measure(timing_view& v, int r) {
    return v.value_measuring && r >= std::min(v.value_anchor_row, v.cursor_row) &&
           r <= std::max(v.value_anchor_row, v.cursor_row);
}

void fit_measure(window_record* w, timing_view& v) {
    const int64_t a = v.measure_anchor_x, b = v.cursor_x;
    v.measuring = false;
    tview_fit_range(w, a, b);
}

void show_box(window_record* w) {
    const std::string t = tview_measure_box(w);
    const int line = mouse().line;
    win_edit_begin(w, t, 2, 0, line + 1, 1000, line - 1);
}

// Presses in the name column. Field -1 is the column next to the graph and searches forward, and
// field -2 beside it searches backward. Value views have an axis here instead of rows, so they are
// left out.
int name_event(window_record* w, timing_view& v, int code) {
    if (value_view(v)) return 0;
    const int row = mouse_row(w);
    const int field = mouse().column - w->view.fixed_cols_shown;
    if (row < 0 || row >= int(v.rows.size())) return 0;
    switch (code) {
        case 104:
        case 113:
            v.selected_row = row;
            if (field == -2 || field == -1)
                win_set_selection(w, w->fixed_cols + field, w->fixed_cols + field, w->fixed_lines + row - w->view.scroll_line);
            else
                win_set_selection(w, 2, w->fixed_cols - 3, w->fixed_lines + row - w->view.scroll_line);
            w->update_flags |= flag_changed;
            return 1;
        case 101:
            if (field == -1) tview_find_change(w, row, false);
            if (field == -2) tview_find_change(w, row, true);
            return 1;
        case 112:
            // The row menu needs the row to be selected already and the recording to be live;
            // otherwise the local menu stays what it was.
            if (v.selected_row != row || !v.rec->live) return 1;
            // The row menu replaces the graph menu until the next press in
            // the graph.
            w->local_menu = &sx_tview_row_menus();
            w->update_flags |= wu_local_menu;
            return 0;
        case 108:
            if (v.selected_row == row && v.rec->live) {
                std::string name = v.rows[size_t(row)].name;
                // Leading blanks are cut so that the name follows the command directly. For a name
                // of blanks only, the whole text goes.
                name.erase(0, name.find_first_not_of(' '));
                sx_tview_neighbours().execute("NAME.S " + name);
            }
            return 1;
        default: return 0;
    }
}

// Starts a gesture in the graph. A code 2 press inside an existing measurement zooms to it
// instead; another press drops the measurement and moves the cursor to the pointer.
int press(window_record* w, timing_view& v, int code) {
    v.selected_row = -1;
    if (w->local_menu != &sx_tview_menus()) {
        w->local_menu = &sx_tview_menus();
        w->update_flags |= wu_local_menu;
    }
    const int p = mouse_x(w), r = mouse_y(w);
    if (p < 0 || p >= tview_width(w)) return 0;
    if (code == 2 && inside_measure(v, p)) {
        fit_measure(w, v);
        return 1;
    }
    if (code == 2 && inside_value_measure(v, r)) {
        tview_y_zoom_full(w);
        return 1;
    }
    v.measuring = v.value_measuring = false;
    // Start and last point are the same at first, so the first move measures its distance from the
    // press.
    press_at() = press_memory{p, r, p, r, ticks_ms()};
    tview_set_cursor_pixel(w, p);
    v.cursor_row = r;
    v.gesture = code;
    w->update_flags |= flag_changed;
    show_box(w);
    return 1;
}

// Continues the gesture begun by press. Gesture 13 drags the cursor or zooms; the others become a
// time measurement, a value measurement or a drag out of the window, depending on direction and
// distance. A selected row means the press was in the name column, and nothing happens here.
int move(window_record* w, timing_view& v) {
    if (v.selected_row != -1) return 0;
    const int x = mouse_x(w), y = mouse_y(w);
    const int width = tview_width(w);
    press_memory& pm = press_at();
    if (v.gesture == 13) {
        const int dx = x - pm.last_x, dy = y - pm.last_y;
        // The larger part of each small movement decides: sideways moves the cursor, up or down
        // zooms one step for each pixel.
        if (std::abs(dx) > std::abs(dy)) {
            tview_set_cursor_pixel(w, std::clamp(x, 0, std::max(width - 1, 0)));
            const int edge = 10 * tview_cell_width(w);
            // Within ten cells of either side the view scrolls one cell with each movement, so the
            // drag can go on past what is visible.
            if (x > width - edge) tview_hscroll_pixels(w, tview_cell_width(w));
            if (x < edge) tview_hscroll_pixels(w, -tview_cell_width(w));
            v.committed_x = v.cursor_x;
        } else {
            for (int i = 0; i < std::abs(dy); ++i) tview_zoom_step(w, dy > 0 ? 1 : -1);
            w->update_flags |= flag_full;
        }
        pm.last_x = x, pm.last_y = y;
        w->update_flags |= flag_changed;
        show_box(w);
        return 1;
    }
    const int dx = std::abs(x - pm.x), dy = std::abs(y - pm.y);
    // More than 2 pixels, mostly sideways, start a measurement, so a slightly unsteady click
    // doesn't. A shift of 3 across and 1 down starts one; 3 across and 3 down does not.
    if (!v.measuring && !v.value_measuring && dx > 2 && dx > dy) {
        v.measuring = true;
        // The anchor is the cursor as the press left it, so it has to be stored before the cursor
        // follows the pointer below.
        v.measure_anchor_x = v.cursor_x;
        v.measure_anchor_px = v.cursor_px;
    }
    // Value measuring needs 20 pixels of height, more than the 3 that start a drag below. The drag
    // test comes later and is skipped once a measurement is on.
    if (value_view(v) && !v.measuring && !v.value_measuring && dy >= 20) {
        v.value_measuring = true;
        v.value_anchor_row = v.cursor_row;
    }
    if (v.measuring) tview_set_cursor_pixel(w, std::clamp(x, 0, std::max(width - 1, 0)));
    if (v.value_measuring) v.cursor_row = y;
    if (v.gesture == 2 && !v.measuring && !v.value_measuring && (dy >= 3 || y < 0)) {
        v.gesture = -1;
        // The text ":T:" is what event 106 looks for at the receiving view. The gesture is ended
        // first so that further moves don't start a second drag.
        win_start_drag(0, ":T:");
    }
    pm.last_x = x, pm.last_y = y;
    w->update_flags |= flag_changed;
    if (v.measuring || v.value_measuring) show_box(w);
    return 1;
}

}  // namespace

// Sorts the window's events by code. Those left of the graph go to name_event first; what is not
// taken there goes on through the switch.
int tview_event(window_record* w, int code) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return 0;
    timing_view& v = *vp;
    code &= 0xFFFF;
    // In the name column a press selects the row under it (as the core's
    // presses beside the cells do), and the menu event of a right press
    // there brings the row menu of the selected row (as 112 does).
    if (mouse_column(w) < 0) {
        if (code == 2 || code == 5) return name_event(w, v, code == 2 ? 104 : 113);
        if (code == 117) return name_event(w, v, 113) ? 1 : -1;
        if (code == 1) {
            name_event(w, v, 112);
            return 0;
        }
    }
    if (mouse_column(w) < 0 && (code == 104 || code == 113 || code == 101 || code == 108 || code == 112))
        return name_event(w, v, code);
    switch (code) {
        case 2:
        case 5:
        case 13: return press(w, v, code);
        case 100:
            tview_publish(w);
            return 1;
        case 4:
            if (v.measuring || v.value_measuring) return press(w, v, 4);
            tview_zoom_in(w);
            v.gesture = 13;
            show_box(w);
            return 1;
        case 8: return move(w, v);
        case 3:
        case 14:
            v.gesture = -1;
            return 0;
        case 15:
            tview_zoom_out(w);
            return 1;
        case 528:
            // Only noted here, because the amount of the wheel's turn arrives in scroll_dy, which
            // tview_scroll reads.
            v.wheel_pending = true;
            return 1;
        case 7:
            v.measuring = v.value_measuring = false;
            w->update_flags |= flag_changed;
            return 0;
        case 117: {
            const int p = mouse_x(w), r = mouse_y(w);
            if (inside_measure(v, p) || inside_value_measure(v, r)) return 1;
            // Within 10 pixels of the cursor the event counts as being on it and gives 1, the same
            // as inside a measurement; elsewhere the answer is -1.
            if (v.cursor_px >= 0 && std::abs(p - v.cursor_px) <= 10) return 1;
            return -1;
        }
        case 18: return tview_remove_row(w, v.selected_row);
        case 106: {
            const std::string& text = windows().event_text;
            // A dropped ":T" text carries no time itself: the view moves to the time currently
            // tracked, and only if it has a time scale.
            if (text.size() >= 2 && text[0] == ':' && text[1] == 'T' && time_scale(v) && sx_tview_tracked().valid) {
                v.pending_move = 2;
                v.pending_time = sx_tview_tracked().time;
                w->update_flags |= flag_changed;
            }
            return 1;
        }
        default: return 0;
    }
}

// Removes one row and stops the view from following the default items, so the choice made by hand
// stays.
int tview_remove_row(window_record* w, int row) {
    timing_view* v = sx_tview_of(w);
    if (!v || row < 0 || row >= int(v->rows.size())) return 0;
    v->rows.erase(v->rows.begin() + row);
    w->content_height = int32_t(v->rows.size());
    v->follow_default_items = false;
    if (v->rows.empty()) win_mark_all_changed();
    // Removing the last row moves the selection up by one, to -1 when none is left. Otherwise the
    // next row slides into the same index and the selection can stay.
    if (row == int(v->rows.size())) v->selected_row = row - 1;
    w->update_flags |= flag_full | flag_changed;
    return 1;
}

void tview_deactivate(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    // Track 2 ends when the window is left, while other tracking settings remain.
    if (v->track == 2) {
        v->track = 0;
        w->update_flags |= flag_changed;
    }
    v->measuring = v->value_measuring = false;
    w->update_flags |= flag_changed;
}

// Copies the zoom, the left edge, the range and the scroll position from one timing view to
// another. Cursor, tracking and measurement are not taken over. Nothing happens unless both
// windows are timing views.
void tview_take_settings(window_record* new_w, window_record* old_w) {
    timing_view* a = sx_tview_of(new_w);
    timing_view* b = sx_tview_of(old_w);
    if (!a || !b) return;
    tview_set_zoom(*a, b->zoom);
    a->left = b->left;
    a->range_request = b->range_request;
    a->range_x1 = b->range_x1;
    a->range_x2 = b->range_x2;
    new_w->view.scroll_col = old_w->view.scroll_col;
    new_w->view.scroll_line = old_w->view.scroll_line;
}

// --- texts ------------------------------------------------------------------------------------------------

std::string tview_cursor_text(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return "";
    if (!time_scale(*v)) return std::to_string(v->cursor_record) + ".";
    char b[32];
    const int n = format_time_seconds20(b, v->cursor_x - sx_tview_neighbours().zero_time());
    return std::string(b, size_t(std::max(n, 0)));
}

// While measuring, only the distance between cursor and anchor is shown. Otherwise the distances
// run from the committed position to the reference, if one is valid, and to zero and trigger.
// Record scale has no times, so the text is empty.
std::string tview_measure_box(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v || !time_scale(*v)) return "";
    char b[32];
    auto t10 = [&](int64_t t) { return std::string(b, size_t(std::max(format_time10(b, t), 0))); };
    if (v->measuring) return "C-W: " + t10(v->cursor_x - v->measure_anchor_x);
    std::string s;
    const sx_tview_recording& r = *v->rec;
    if (sx_tview_time_valid(*r.reference_time)) s += "C-R: " + t10(v->committed_x - *r.reference_time) + "\n";
    s += "C-Z:" + t10(v->committed_x - sx_tview_neighbours().zero_time()) + "\n";
    s += "C-T: " + t10(v->committed_x - *r.trigger_time) + "\n";
    s += "scale:" + t10(v->tick_interval);
    return s;
}

std::string tview_status_text(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return "";
    sx_tview_recording& r = *v->rec;
    if (r.prepare(r, nullptr) < 0) return "";
    if (time_scale(*v) && v->measuring) return "C-W: " + compact_time(v->cursor_x - v->measure_anchor_x);
    std::string s = sx_tview_neighbours().cursor_line(r, v->cursor_record);
    if (time_scale(*v)) s += "  |  scale: " + compact_time(v->tick_interval);
    return s;
}

// --- the graph's context menu --------------------------------------------------------------------------------

namespace {


void zoom_window_item(const cmd_call&) {
    window_record* w = menu_view();
    if (timing_view* v = sx_tview_of(w); v && v->measuring) fit_measure(w, *v);
}
void set_ref_item(const cmd_call&) {
    window_record* w = menu_view();
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    std::string t = std::string(v->rec->group) + "REF " + tview_cursor_text(w);
    // For a recording that isn't live, /FILE goes onto the command, here and in show_item.
    if (!v->rec->live) t += " /FILE";
    win_mark_all_changed();
    sx_tview_neighbours().execute(t);
}
void set_zero_item(const cmd_call&) {
    window_record* w = menu_view();
    if (!sx_tview_of(w)) return;
    win_mark_all_changed();
    sx_tview_neighbours().execute("ZERO " + tview_cursor_text(w));
}
void show_item(char what) {
    window_record* w = menu_view();
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    if (what == 'V' && v->rec->group[0] == 'P') return;
    // Only the first letter of the group is used. For a group beginning with P, the list item at
    // record 120 gives "P.L 120.", while the V item has already returned.
    std::string t = std::string(1, v->rec->group[0]) + "." + what + " " + std::to_string(v->cursor_record) + ".";
    if (!v->rec->live) t += " /FILE";
    sx_tview_neighbours().execute(t);
}
void view_item(const cmd_call&) { show_item('V'); }
void list_item(const cmd_call&) { show_item('L'); }
void timing_item(const cmd_call&) { show_item('T'); }

constexpr command_record graph_menu[] = {
    cmd_header(),
    cmd_menu("Zoom Window", "", zoom_window_item),
    cmd_menu_separator(),
    cmd_menu("[:setref]Set Ref", "", set_ref_item),
    cmd_menu("[:setzero]Set Zero", "", set_zero_item),
    cmd_menu_separator(),
    cmd_menu("[:aview]View", "", view_item),
    cmd_menu("[:alist]List", "", list_item),
    cmd_menu("[:atiming]Timing", "", timing_item),
    cmd_end(),
};

uint32_t graph_menu_state(window_record* w, const command_record& r) {
    const timing_view* v = sx_tview_of(w);
    // The entry is found by its text, so changing the wording in the table above means changing it
    // here too. It is usable only while a measurement gives it a range.
    if (v && r.abbrev && std::string(r.abbrev) == "Zoom Window") return v->measuring ? 0 : lm_greyed;
    return local_menu_declared_state(w, r);
}

constexpr local_menu_tables graph_menus{{graph_menu, graph_menu_state}, {}, nullptr};

}  // namespace

const local_menu_tables& sx_tview_menus() { return graph_menus; }

// --- the row menu of the name column ------------------------------------------------------------------

void tview_set_simple_trigger(timing_view& v, int32_t channel, int level) {
    if (!v.rec->items || !v.rec->items->copy || channel < 0) return;
    sx_copy& c = *const_cast<sx_copy*>(v.rec->items->copy);
    std::vector<std::pair<int32_t, int32_t>> list;
    // Collects the used entries of the other channels; a channel of -1 marks a free place. The
    // channel itself is left out so that its old level can't remain beside the new one.
    for (size_t i = 0; i < c.set.tsync_channel.size(); ++i)
        if (c.set.tsync_channel[i] >= 0 && c.set.tsync_channel[i] != channel)
            list.emplace_back(c.set.tsync_channel[i], c.set.tsync_level[i]);
    if (level >= 0 && level <= 3) list.emplace_back(channel, level);
    // With all places taken by other channels the new one doesn't fit, and the function returns
    // before anything is changed.
    if (list.size() > c.set.tsync_channel.size()) return;
    c.set.tsync_channel.fill(-1);
    for (size_t i = 0; i < list.size(); ++i) {
        c.set.tsync_channel[i] = list[i].first;
        c.set.tsync_level[i] = list[i].second;
    }
    if (!list.empty()) c.set.tselect_tsync = 1;
    sx_analyzer_apply(c);
}

namespace {

// The selected row, or null when the index no longer fits the rows. Rows can be removed while a
// selection exists, so the index is checked at each use.
const sx_tview_item* menu_row(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v || v->selected_row < 0 || v->selected_row >= int(v->rows.size())) return nullptr;
    return &v->rows[size_t(v->selected_row)];
}

void change_name_item(const cmd_call&) {
    if (const sx_tview_item* it = menu_row(menu_view())) sx_tview_neighbours().execute("NAME.S " + it->name);
}
void remove_item(const cmd_call&) {
    window_record* w = menu_view();
    if (timing_view* v = sx_tview_of(w)) tview_remove_row(w, v->selected_row);
}
void trigger_item(const cmd_call& call) {
    window_record* w = menu_view();
    timing_view* v = sx_tview_of(w);
    const sx_tview_item* it = menu_row(w);
    // Only a single channel can carry a trigger: rows made of bytes and rows without a channel are
    // passed over. The level comes from the param value in the menu table.
    if (v && it && it->byte_count == 0 && it->channel >= 0) tview_set_simple_trigger(*v, it->channel, int(call.rec.value));
}
void no_service_item(const cmd_call&) {}

// The row's copy of the analyser (null: the view reads no copy).
sx_copy* row_copy(const timing_view& v) {
    if (!v.rec->items || v.rec->items->pattern) return nullptr;
    return const_cast<sx_copy*>(v.rec->items->copy);
}

// Count: the row's channel becomes the one the probe's compound counter
// counts, by the CSELect command of the recording's group.
void count_item(const cmd_call&) {
    window_record* w = menu_view();
    timing_view* v = sx_tview_of(w);
    const sx_tview_item* it = menu_row(w);
    if (!v || !it || it->byte_count != 0 || it->channel < 0 || !row_copy(*v)) return;
    std::string name = it->name;
    // Blanks on both sides are cut, because the bare channel name is the argument of the command.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    sx_tview_neighbours().execute(std::string(v->rec->group) + "CSEL " + name);
}

constexpr command_record row_menu[] = {
    cmd_header(),
    cmd_menu("[:namenew]Change Name", "", change_name_item),
    cmd_menu("[:remove]Remove Channel", "", remove_item),
    cmd_menu_separator(),
    cmd_menu("Select", "", no_service_item),
    cmd_menu("[:compound]Count", "", count_item),
    cmd_menu_separator(),
    cmd_menu("[:STATICLOW]Low", "", trigger_item).param(0),
    cmd_menu("[:STATICHIGH]High", "", trigger_item).param(1),
    cmd_menu("[:FALLINGEDGE]Falling", "", trigger_item).param(2),
    cmd_menu("[:RISINGEDGE]Rising", "", trigger_item).param(3),
    cmd_menu("No Trigger", "", trigger_item).param(4),
    cmd_end(),
};

// Works out which entries of the row menu are grey or checked, going from the widest restriction
// to the narrowest; the order matters because the trigger entries at the end need a valid channel.
uint32_t row_menu_state(window_record* w, const command_record& r) {
    const sx_tview_item* it = menu_row(w);
    timing_view* v = sx_tview_of(w);
    if (!it || !v) return lm_greyed;
    const std::string name = r.abbrev ? r.abbrev : "";
    // A bus disables everything; a group or word the channel entries.
    if (it->byte_count != 0) return lm_greyed;
    if (name == "[:namenew]Change Name" || name == "[:remove]Remove Channel") return 0;
    if (it->channel < 0) return lm_greyed;
    // The selection is the PORT analyser's; the counted channel is checked.
    if (name == "Select") return lm_greyed;
    if (name == "[:compound]Count") {
        const sx_copy* c = row_copy(*v);
        if (!c) return lm_greyed;
        return c->set.cselect_channel == it->channel ? lm_checked : 0;
    }
    // The condition is held within 0 to 5. Values 0 to 3 check the entry with the same number, and
    // both 4 and 5 check "No Trigger".
    const int level = std::clamp(sx_tview_neighbours().trigger_condition(*v->rec, it->channel), 0, 5);
    const int entry = int(r.value);
    const bool checked = entry == 4 ? level >= 4 : entry == level;
    return checked ? lm_checked : 0;
}

constexpr local_menu_tables row_menus{{row_menu, row_menu_state}, {}, nullptr};

}  // namespace

const local_menu_tables& sx_tview_row_menus() { return row_menus; }

}  // namespace ksx

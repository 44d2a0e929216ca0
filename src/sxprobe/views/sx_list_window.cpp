/*
 * Shows the records of a recording as text windows, one record per line, with the record number in
 * fixed columns and the items in scrolling ones. A view reads the step buffer, a file or the live
 * copy through the same small set of access functions, so drawing, scrolling, searching and the
 * status line share one path. The state of a window lives in a module list, while the window's
 * private area holds just a pointer to it, set when the window is attached and cleared when it
 * closes. Drawing first settles pending jumps and scrolls, then paints and notes the record on
 * each line. A click uses those notes to find its record and makes it the recording's tracked
 * record, which other windows opened with tracking pick up at their next draw.
 */
#include "sxprobe/views/sx_list_window.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/timing.h"
#include "expr/host_queries.h"
#include "screen/local_menu.h"
#include "screen/window.h"
#include "screen/win_output.h"
#include "screen/window_ops.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern.h"
#include "sxprobe/views/sx_find_dialog.h"
#include "sxprobe/views/sx_protocol.h"
#include "sxprobe/views/sx_recording_file.h"
#include "sxprobe/sx_timing_view.h"
#include "trace/trace_tracking.h"

namespace ksx {

namespace {

// Marks a record without a time. Compare against it before subtracting, since a difference with
// INT64_MIN can overflow.
constexpr int64_t no_time = INT64_MIN;
constexpr int list_items_max = 1200;
// A sign and eight digits, or a text of the same length. The windows open with one more fixed
// column, which the header fills with a separator.
constexpr int number_width = 9;

// The high byte of a cell is its attribute and the low byte its character: cell_separator is
// attr_fixed with character 0x10, and cell_reference differs from it just in the character, 0x11.
constexpr window_cell attr_fixed = 0xC400;
constexpr window_cell cell_separator = 0xC410;
constexpr window_cell cell_reference = 0xC411;
constexpr window_cell attr_header_word = 0xC800;
constexpr window_cell cell_header_separator = 0xCC10;
constexpr window_cell attr_selected = 0x0200;
constexpr window_cell attr_searching = 0xCE00;
constexpr uint32_t findall_slice_ms = 100;

// Owns the window states. The unique_ptr keeps the address of a state stable while the vector
// grows or shrinks, which the raw pointers in the windows rely on.
struct sx_list_module {
    std::vector<std::unique_ptr<sx_list_window>> windows;
};
sx_list_module g_sx_list_window;

// Declared early because sx_list_of recognises a list window by this function's address.
int draw(window_record* w);

// At least 1, so that visible - 1 in the placing formulas is not negative even for a window with
// no room.
int visible_lines(const window_record* w) { return std::max(1, w->visible_rows()); }

std::string time_compact(int64_t t) {
    char buf[40];
    const int n = format_time_compact(buf, t);
    return std::string(buf, size_t(n));
}

}  // namespace

// --- the recording ---------------------------------------------------------------------

namespace {
// The file source a view reads, or null for the live recording.
const sx_file_recording* file_of(const sx_view_recording& v) {
    // An explicit file choice of the view comes before the state of the copy. The copy is
    // dereferenced without a test, so callers check it first.
    if (v.file) return &sx_loaded_file(*v.copy);
    if (v.copy->set.state == sxs_file) return &sx_opened_file(*v.copy);
    return nullptr;
}
}  // namespace

int64_t sx_tracked_time() { return trace_track_time(); }

// Returned by reference so that other code can switch the source. A list window copies the value
// when it opens and keeps it from then on.
bool& sx_view_pattern_source() {
    static bool on = false;
    return on;
}

// Writes progress just for the live source; for a step buffer or a file the caller's variable
// stays as it was.
bool sx_view_readable(const sx_view_recording& v, int* progress) {
    if (!v.copy) return false;
    if (v.pattern) return pattern_poll_state() >= 0;
    if (const sx_file_recording* f = file_of(v)) return f->open;
    int p = 0;
    const int s = sx_live_source_state(*v.copy, true, &p);
    if (progress) *progress = p;
    return s >= 0;
}

// Without a copy the first record is 0 and the last is -1. This is the empty range, first > last,
// that the drawing and search code tests for.
int32_t sx_view_first(const sx_view_recording& v) {
    if (!v.copy) return 0;
    if (v.pattern) return 0;
    if (const sx_file_recording* f = file_of(v)) return f->first;
    return v.copy->rec.first;
}

int32_t sx_view_last(const sx_view_recording& v) {
    if (!v.copy) return -1;
    if (v.pattern) return sx_pattern().last_step;
    if (const sx_file_recording* f = file_of(v)) return f->last;
    return v.copy->rec.last;
}

// The range test covers all three sources, so a caller may ask for a neighbour beyond either end
// and simply gets false.
bool sx_view_read(const sx_view_recording& v, int32_t n, sx_record& out) {
    if (!v.copy || n < sx_view_first(v) || n > sx_view_last(v)) return false;
    if (v.pattern) return pattern_read_step(n, out);
    if (const sx_file_recording* f = file_of(v)) return sx_file_read_record(*f, n, out);
    return sx_live_read_record(*v.copy, n, out);
}

sx_item_source sx_view_item_source(const sx_view_recording& v) {
    sx_item_source s;
    s.copy = v.copy;
    s.pattern = v.pattern;
    // Captures the view by value, so the reader stays usable after the caller's view object is
    // gone. The copy behind its pointer must still live.
    s.read = [v](int32_t n, sx_record& out) { return sx_view_read(v, n, out); };
    if (!v.copy) return s;
    if (v.pattern) {
        // The step buffer: times count from its first step.
        sx_record r;
        // Record 0 gives the trigger time; if it can't be read, the time counts as 0.
        s.trigger_time = pattern_read_step(0, r) ? r.time() : 0;
        s.ref_time = sx_pattern().ref_time;
        s.zero_time = s.trigger_time;
        s.map = &v.copy->display_map;
        return s;
    }
    if (const sx_file_recording* f = file_of(v)) {
        s.trigger_time = f->trigger_time;
        s.ref_time = f->ref_time;
        s.zero_time = f->zero_time;
        // Points into the file's own map, so the item source must not outlive the loaded file.
        s.map = &f->map;
    } else {
        sx_live_times(*v.copy);
        sx_record r;
        s.trigger_time = sx_live_read_record(*v.copy, 0, r) ? r.time() : 0;
        s.ref_time = v.copy->rec.ref_time;
        s.zero_time = v.copy->rec.zero_time;
        s.map = &v.copy->display_map;
    }
    return s;
}

// Returns nine characters in each case, to fit the number column. The upper bound is tested first,
// so in the empty range 0 to -1 record 0 gives the plus form.
std::string sx_record_number_text(int32_t n, int32_t first, int32_t last, bool readable) {
    if (n > last) return "+********";
    if (n < first) return "-********";
    if (!readable) return " ????????";
    if (n == 0) return "T00000000";
    char digits[16];
    // Widened before the sign change, because the smallest int32_t has no positive counterpart in
    // 32 bits.
    const int64_t a = n < 0 ? -int64_t(n) : int64_t(n);
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(a));
    // Ten digits are printed and the first two dropped: -42 gives 0000000042 and then -00000042. A
    // number above 99999999 loses its leading digits, but the column keeps its width.
    return std::string(1, n < 0 ? '-' : '+') + std::string(digits + 2, 8);
}

// --- the window --------------------------------------------------------------------------

sx_list_window* sx_list_of(window_record* w) {
    // The private area holds a list pointer just for windows whose draw function is this one, so
    // the function is compared before the area is read. The result is also null after the window
    // was closed.
    if (!w || w->on_draw != draw || !w->priv) return nullptr;
    return *static_cast<sx_list_window**>(w->priv);
}

void sx_list_window_reset() { g_sx_list_window.windows.clear(); }

namespace {

// Keeps the bottom record inside the recording (plus the empty case).
void clamp_bottom(sx_list_window& v, int visible) {
    const int32_t first = sx_view_first(v.rec), last = sx_view_last(v.rec);
    // std::clamp needs its low bound not above the high one, so the empty recording must leave
    // before the clamp below.
    if (first > last) {
        v.bottom = first + (visible - 1) / 2;
        return;
    }
    v.bottom = std::clamp(v.bottom, first, last);
}

// Turns a change of the tracked record into a jump, which the draw functions then carry out.
// Remembering the last value seen matters: without it each live redraw would pull the window back
// to that record after the user scrolled away.
void apply_tracking(sx_list_window& v) {
    if (!v.track || !v.rec.copy) return;
    const int32_t cur = v.rec.copy->rec.tracked;
    if (cur != sx_no_record && cur != v.tracked_seen) {
        v.tracked_seen = cur;
        v.goto_record = cur;
    }
}

void draw_header(const sx_list_window& v) {
    win_select_region(region_whole);
    out_attribute(attr_header_word);
    out_position(0, 0);
    if (v.kind == slk_findall) {
        // The number of results, highlighted while the search runs.
        char t[16];
        // Nine characters, like the other title, so that the separator lands in the tenth fixed
        // column.
        std::snprintf(t, sizeof t, "    %5d", int(v.findall.results.size()));
        out_attribute(v.findall.complete ? attr_header_word : attr_searching);
        out_cstring(t);
        out_attribute(attr_header_word);
    } else {
        out_cstring("   record");
    }
    out_cell(cell_header_separator);
    win_select_region(region_header_all);
    out_attribute(attr_header_word);
    out_position(0, 0);
    win_clear_to_eol(attr_header_word | ' ');
    int column = 0;
    for (const sx_list_item& it : v.items) {
        out_position(column, 0);
        // The first column needs no separator, as the corner region to its left has already drawn
        // one.
        if (column > 0) out_cell(cell_header_separator);
        out_position(column + 1, 0);
        // A title longer than its column is cut, or it would run into the next column. A shorter
        // one leaves the cleared header cells as they are.
        out_text(it.name.data(), int(std::min<size_t>(it.name.size(), size_t(it.width))));
        column += it.width + 1;
    }
}

// One line of items for record n at screen line `line`.
// The reference record of the recording the window shows.
int32_t view_reference(const sx_list_window& v) {
    // Maps each negative reference of the step buffer to sx_no_record, so callers have a single
    // value to test.
    if (v.rec.pattern) return sx_pattern().reference >= 0 ? sx_pattern().reference : sx_no_record;
    return v.rec.copy->rec.reference;
}

void draw_record_line(const sx_list_window& v, const sx_item_source& src, int line, int32_t n, bool readable_now) {
    const int32_t first = sx_view_first(v.rec), last = sx_view_last(v.rec);
    const int32_t reference = view_reference(v);
    sx_record rec;
    const bool inside = n >= first && n <= last;
    // The order of the tests keeps records outside the range from being read. When this is false,
    // rec is unfilled and must not be printed; the early return below sees to that.
    const bool readable = readable_now && inside && sx_view_read(v.rec, n, rec);
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_fixed);
    out_position(0, line);
    const std::string number = n == sx_no_record ? std::string(number_width, ' ') : sx_record_number_text(n, first, last, readable);
    out_text(number.data(), int(number.size()));
    win_select_region(region_scroll_all);
    out_attribute(n == v.selected ? attr_selected : 0);
    out_position(0, line);
    win_clear_to_eol(' ');
    if (!readable) return;
    sx_item_eval e;
    e.src = &src;
    e.number = n;
    e.record = &rec;
    int column = 0;
    for (const sx_list_item& it : v.items) {
        out_position(column, line);
        out_cell(n == reference ? cell_reference : cell_separator);
        const std::string text = sx_item_print(e, it);
        out_text(text.data(), int(text.size()));
        // Each column takes its width plus one cell for the separator on its left. The header and
        // the content width count the same way, so all three must change together.
        column += it.width + 1;
    }
}

// Clears the window, draws the header and one record line per visible line
// (record_at(line): the record the line shows, sx_no_record for none).
template <class RecordAt>
void draw_records(window_record* w, sx_list_window& v, int visible, RecordAt record_at) {
    const sx_item_source src = sx_view_item_source(v.rec);
    win_select_region(region_fixed_cols_all);
    win_clear_region();
    win_select_region(region_scroll_all);
    win_clear_region();
    draw_header(v);
    // The mouse handler looks up the clicked record in these lines, so they are rebuilt with each
    // paint and hold one entry per screen line, blank ones included.
    v.lines.clear();
    int content = 0;
    for (const sx_list_item& it : v.items) content += it.width + 1;
    for (int line = 0; line < visible; ++line) {
        const int32_t n = record_at(line);
        v.lines.push_back(n);
        draw_record_line(v, src, line, n, true);
    }
    w->content_width = content;
}

// The result list: the search goes on for a slice at each paint.
int draw_findall(window_record* w, sx_list_window& v, int visible) {
    // A false result means that the search has records left or that the recording can't be read
    // now. The live flag asks for further paints, which carry the search on.
    if (!sx_findall_step(v.findall, v.rec, findall_slice_ms)) w->update_flags |= wu_live;
    const int32_t count = int32_t(v.findall.results.size());
    // With no results the upper bound is max(0, -1) = 0, which keeps the clamp valid and the list
    // at its top.
    v.top = std::clamp(v.top, 0, std::max(0, count - 1));
    draw_records(w, v, visible, [&](int line) {
        const int32_t k = v.top + line;
        return k < count ? v.findall.results[size_t(k)] : sx_no_record;
    });
    w->content_height = count;
    return 1;
}

// The area of the decoded lines: the first column of the protocol set.
bool spare_column(const sx_list_window& v, const sx_list_item& it) { return &it == &v.items.front(); }

// The protocol list: one line per decoded event (the decoder's detail level
// and above), the decoded text in the SPARE column.
int draw_protocol(window_record* w, sx_list_window& v, int visible) {
    const int d = sx_protocol_decode(*v.proto);
    if (d < 0) {
        v.unavailable = true;
        return 1;
    }
    // The lines are kept between paints and built anew when the decoder returns 1, when none exist
    // yet, or when the detail level differs from the one they were built for.
    if (d == 1 || !v.proto_lines || v.proto_detail != v.proto->detail_seen()) {
        v.proto_lines = std::make_shared<std::vector<sx_protocol_line>>(sx_protocol_lines(*v.proto));
        v.proto_detail = v.proto->detail_seen();
    }
    const std::vector<sx_protocol_line>& entries = *v.proto_lines;
    const int32_t count = int32_t(entries.size());
    // TRACK: the block of the recording's current record on the middle line.
    apply_tracking(v);
    if (v.goto_record != sx_no_record) {
        // Finds the first line at or after the wanted record; the lines must be sorted by record
        // for this. With lines at records 10, 25 and 40, a jump to 30 finds index 2.
        const auto at = std::lower_bound(entries.begin(), entries.end(), v.goto_record,
                                         [](const sx_protocol_line& l, int32_t n) { return l.record < n; });
        v.selected = v.goto_record;
        // Puts the found line in the middle. Index 2 with 21 visible lines gives 2 - 10 = -8,
        // which the clamp below raises to 0. A record past the last line gives the end position,
        // which the clamp also brings back.
        v.top = int32_t(at - entries.begin()) - (visible - 1) / 2;
        v.goto_record = sx_no_record;
    }
    v.top = std::clamp(v.top, 0, std::max(0, count - 1));
    const sx_item_source src = sx_view_item_source(v.rec);
    const int32_t first = sx_view_first(v.rec), last = sx_view_last(v.rec);
    // Measured over all decoded lines and not just the visible ones, so the columns to the right
    // don't shift while scrolling.
    size_t text_width = 32;
    for (const sx_protocol_line& l : entries) text_width = std::max(text_width, l.text.size());
    win_select_region(region_fixed_cols_all);
    win_clear_region();
    win_select_region(region_scroll_all);
    win_clear_region();
    draw_header(v);
    v.lines.clear();
    int content = 0;
    for (const sx_list_item& it : v.items) content += (spare_column(v, it) ? int(text_width) : it.width) + 1;
    for (int line = 0; line < visible; ++line) {
        const int32_t k = v.top + line;
        const int32_t n = k < count ? entries[size_t(k)].record : sx_no_record;
        v.lines.push_back(n);
        sx_record rec;
        const bool readable = n != sx_no_record && n >= first && n <= last && sx_view_read(v.rec, n, rec);
        win_select_region(region_fixed_cols_all);
        out_attribute(attr_fixed);
        out_position(0, line);
        const std::string number = n == sx_no_record ? std::string(number_width, ' ') : sx_record_number_text(n, first, last, readable);
        out_text(number.data(), int(number.size()));
        win_select_region(region_scroll_all);
        out_attribute(n != sx_no_record && n == v.selected ? attr_selected : 0);
        out_position(0, line);
        win_clear_to_eol(' ');
        // Lines past the end are blank but already have their entry in v.lines, so screen lines
        // and entries stay in step.
        if (k >= count) continue;
        sx_item_eval e;
        e.src = &src;
        e.number = n;
        e.record = &rec;
        int column = 0;
        for (const sx_list_item& it : v.items) {
            out_position(column, line);
            out_cell(cell_separator);
            std::string text;
            int width = it.width;
            if (spare_column(v, it)) {
                width = int(text_width);
                text = entries[size_t(k)].text;
                // Pads with blanks up to the next column. It cuts nothing, since text_width is at
                // least the length of the longest line.
                text.resize(text_width, ' ');
            } else if (readable) {
                // The decoded text is shown even if its record can't be read; the other items need
                // the record and stay empty.
                text = sx_item_print(e, it);
            }
            out_text(text.data(), int(text.size()));
            column += width + 1;
        }
    }
    w->content_width = content;
    w->content_height = count;
    return 1;
}

// Chooses the drawing by window kind. For a plain list it applies the steps in a fixed order:
// opening position, tracking, jump, pending scroll, and last the default position. Each changes
// v.bottom, the record on the lowest line, from which the others follow.
int draw(window_record* w) {
    sx_list_window* vp = sx_list_of(w);
    if (!vp) return 0;
    sx_list_window& v = *vp;
    w->update_flags |= wu_live;
    if (!sx_view_readable(v.rec)) {
        v.unavailable = true;
        return 1;
    }
    v.unavailable = false;
    // Placing needs the window's size: not before the screen has shown it.
    if (w->phase < 2) return 1;
    const int visible = visible_lines(w);
    if (v.kind == slk_findall) return draw_findall(w, v, visible);
    if (v.kind == slk_protocol) return draw_protocol(w, v, visible);
    if (v.open_scroll) {
        v.pending_scroll = v.open_scroll == 1 ? (visible - 1) / 2 : visible - 1;
        v.open_scroll = 0;
    }
    apply_tracking(v);
    if (v.goto_record != sx_no_record) {
        // The target on the middle line with the cursor on it.
        v.selected = v.goto_record;
        v.bottom = v.goto_record + (visible - 1 - (visible - 1) / 2);
        v.bottom = std::min(v.bottom, std::max(sx_view_last(v.rec), v.goto_record));
        v.goto_record = sx_no_record;
    }
    if (v.pending_scroll) {
        v.bottom += v.pending_scroll;
        v.pending_scroll = 0;
        v.bottom = std::min(v.bottom, std::max(sx_view_last(v.rec), sx_view_first(v.rec)));
    }
    // No position chosen yet: the list starts with the last record on the lowest line.
    if (v.bottom == sx_no_record) {
        v.bottom = sx_view_last(v.rec);
        clamp_bottom(v, visible);
    }
    // An empty recording lists no records (no rows before or after it).
    const bool empty = sx_view_first(v.rec) > sx_view_last(v.rec);
    draw_records(w, v, visible, [&](int line) { return empty ? sx_no_record : v.bottom - (visible - 1 - line); });
    return 1;
}

// Returns 2 when the vertical position changed and 1 when it did not. A sideways move alone
// requests a redraw but still returns 1.
int scroll(window_record* w) {
    sx_list_window* vp = sx_list_of(w);
    if (!vp) return win_scroll_by(w);
    sx_list_window& v = *vp;
    const int32_t dy = w->scroll_dy;
    // Taken over and cleared before the readability test, so a scroll request made while the
    // recording is unreadable is dropped and not applied later.
    w->scroll_dy = 0;
    const int h = win_clamp_hscroll(w);
    if (!sx_view_readable(v.rec)) return 1;
    if (v.kind == slk_findall || v.kind == slk_protocol) {
        // The decoded lines don't exist before the first successful decode, hence the count of 0.
        const int32_t count = v.kind == slk_findall ? int32_t(v.findall.results.size())
                              : v.proto_lines                ? int32_t(v.proto_lines->size())
                                                             : 0;
        const int32_t before = v.top;
        // A thumb position is absolute and wins over the relative step; a negative value means
        // that there is none.
        if (w->scroll_thumb >= 0) v.top = w->scroll_thumb;
        else v.top += dy;
        v.top = std::clamp(v.top, 0, std::max(0, count - 1));
        if (before != v.top || h) {
            w->update_flags |= wu_redraw;
            w->active = 1;
        }
        return before != v.top ? 2 : 1;
    }
    const int32_t before = v.bottom;
    const int32_t first = sx_view_first(v.rec), last = sx_view_last(v.rec);
    if (w->scroll_thumb >= 0) {
        // The thumb is stretched by one percent, so 200 leads to first + 202, and the clamp holds
        // the result inside the recording. The product is formed in 64 bits because a large thumb
        // times 101 can exceed 32 bits.
        v.bottom = std::clamp(first + int32_t(int64_t(w->scroll_thumb) * 101 / 100), first, std::max(first, last));
    } else if (dy) {
        // Taking max(first, last) as the upper bound keeps the clamp valid for an empty recording,
        // where the position becomes first.
        v.bottom = std::clamp(v.bottom + dy, first, std::max(first, last));
    }
    if (before != v.bottom || h) {
        w->update_flags |= wu_redraw;
        w->active = 1;
    }
    return before != v.bottom ? 2 : 1;
}

void status(window_record* w) {
    sx_list_window* v = sx_list_of(w);
    if (!v) return;
    const std::string s = sx_list_status_text(*v);
    out_text(s.data(), int(s.size()));
}

int event(window_record* w, int code) {
    sx_list_window* v = sx_list_of(w);
    if (!v || code != 2) return 0;
    const window_ops_state& m = mouse();
    if (m.window != w) return 0;
    // Mouse lines count from the top of the window, so the header lines shown there are taken off.
    // A click on the header gives a negative line and is refused.
    const int line = m.line - w->view.fixed_lines_shown;
    if (line < 0 || line >= int(v->lines.size())) return 0;
    const int32_t n = v->lines[size_t(line)];
    // A plain list can show rows before the first or after the last record; these can't be
    // selected.
    if (n < sx_view_first(v->rec) || n > sx_view_last(v->rec)) return 0;
    // The selection becomes the recording's current record and the tracked time.
    v->selected = n;
    // Marks the record as already seen by this window. Otherwise its own tracking would take the
    // click as a change and move the clicked line to the middle.
    v->tracked_seen = n;
    v->rec.copy->rec.tracked = n;
    sx_record r;
    if (sx_view_read(v->rec, n, r) && r.time() != no_time) trace_set_track_time(r.time());
    w->update_flags |= wu_redraw;
    return 1;
}

void close_window(window_record* w) {
    sx_list_window* v = sx_list_of(w);
    if (!v) return;
    // Tells the find dialogs while the state still exists; the erase below destroys it.
    sx_find_dialogs_view_closed(w);
    auto& r = g_sx_list_window.windows;
    // After this v is dangling. The pointer in the window is cleared next, so sx_list_of returns
    // null for a window closed twice.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& p) { return p.get() == v; }), r.end());
    *static_cast<sx_list_window**>(w->priv) = nullptr;
}

enum list_option : uint32_t { lo_file = 1, lo_track };
constexpr command_record list_options[] = {
    cmd_header(),
    cmd_value("FILE", lo_file),
    cmd_value({"T", "TRACK"}, lo_track),
    cmd_end(),
};

// The columns a window shows: its items and their widths (bit 31: a fixed
// width).
void set_columns(sx_list_window& v, const sx_item_list& cols) {
    for (const sx_list_item& it : cols.items) {
        v.items.push_back(it);
        // The stored width includes the separator. An item of width 12 gives 13 with sxi_len set,
        // and 0x8000000D without it.
        v.widths.push_back((it.width + 1) | ((it.flags & sxi_len) ? 0 : int32_t(0x80000000u)));
    }
}

// Binds a new list state to the window record win_open gave (a list
// window reopened under the same name lets its old state go) and draws it.
void attach_window(window_record* w, std::unique_ptr<sx_list_window> state, const command_record* buttons,
                   const local_menu_tables* menus) {
    // Must come before the new pointer is stored, because closing finds the old state through the
    // private area and then clears that area.
    if (sx_list_of(w)) close_window(w);
    g_sx_list_window.windows.push_back(std::move(state));
    *static_cast<sx_list_window**>(w->priv) = g_sx_list_window.windows.back().get();
    // Set before the draw call below, since draw finds its state through sx_list_of, which
    // compares this very pointer.
    w->on_draw = draw;
    w->on_scroll = scroll;
    w->on_close = close_window;
    w->on_status_text = status;
    w->on_window_event = event;
    w->buttons = buttons;
    w->local_menu = menus;
    w->update_flags |= wu_live;
    draw(w);
    win_output_done();
}

// Opens a record list from the command line. All arguments are read before a window or state is
// made, so a preview of the command leaves nothing behind.
void list_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    sx_item_list parsed;
    sx_list_begin(c, sxk_range, sxu_list | (sx_view_pattern_source() ? uint32_t(sxm_pattern_recording) : 0u), parsed,
                  list_items_max);
    bool file = false, track = false;
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(list_options);
        if (cmd_last_match()->value == lo_file) file = true;
        else track = true;
    }
    if (args_end() == exec_preview) return;
    auto state = std::make_unique<sx_list_window>();
    // The reference stays valid after the unique_ptr is moved into the module list, because the
    // object itself does not move.
    sx_list_window& v = *state;
    v.rec.copy = &c;
    v.rec.file = file;
    v.rec.pattern = sx_view_pattern_source();
    v.track = track;
    // The default set fills in when no items were typed. It is appended to the same result, so a
    // typed record or range is kept.
    if (parsed.items.empty()) {
        if (v.rec.pattern) sx_default_pattern_set(sxu_list, parsed, list_items_max);
        else sx_default_analyzer_set(c, sxu_list, parsed, list_items_max);
    }
    set_columns(v, parsed);
    // The private area holds one pointer. If no window can be opened, the state is released with
    // its unique_ptr on return.
    window_record* w = win_open(wo_text8, number_width + 1, 1, 0, 1, sizeof(sx_list_window*));
    if (!w) return;
    // With tracking a known tracked record takes precedence over a typed position. It is marked as
    // seen as well, so the first draw makes one jump and not two.
    if (track && c.rec.tracked != sx_no_record) {
        v.goto_record = c.rec.tracked;
        v.tracked_seen = c.rec.tracked;
    } else if (parsed.first != sx_no_record) {
        v.bottom = parsed.first;
        v.selected = parsed.first;
        // A single record opens in the middle of the window; a range opens with its first record
        // on the top line.
        v.open_scroll = parsed.last == sx_no_record ? 1 : 2;
    }
    attach_window(w, std::move(state), sx_list_keys(), sx_list_menus());
}

constexpr command_record list_rows[] = {
    cmd_header(),
    cmd_command({"L", "LIST"}, list_cmd, "sx:a.l"),
    cmd_end(),
};

}  // namespace

const command_record* sx_list_rows() { return list_rows; }

// Describes the selected record by its distance to the trigger, the reference and the zero time.
// For a record that can't be read or has no time it stops after the number, as each later part
// subtracts from that time.
std::string sx_list_status_text(sx_list_window& v) {
    if (!v.rec.copy || v.selected == sx_no_record) return {};
    if (!v.rec.file && !v.rec.pattern) sx_live_source_state(*v.rec.copy, false, nullptr);
    const sx_item_source src = sx_view_item_source(v.rec);
    const int32_t first = sx_view_first(v.rec), last = sx_view_last(v.rec);
    sx_record r;
    const bool ok = sx_view_read(v.rec, v.selected, r) && r.time() != no_time;
    std::string s = "C-T: " + sx_record_number_text(v.selected, first, last, ok) + "  ";
    if (!ok) return s;
    const int64_t t = r.time();
    s += time_compact(t - src.trigger_time);
    const int32_t ref = view_reference(v);
    s += "  |  C-R: ";
    if (ref != sx_no_record) {
        const int32_t d = v.selected - ref;
        // A plus is added for positive distances; negative ones bring their own sign and 0 has
        // none. Record 120 with reference 100 gives +20.
        s += (d > 0 ? "+" : "") + std::to_string(d) + ".  ";
        const int64_t dt = t - src.ref_time;
        s += (dt > 0 ? "+" : "") + time_compact(dt);
    }
    s += "  |  C-Z: " + time_compact(t - src.zero_time);
    if (const sx_file_recording* f = file_of(v.rec)) {
        const size_t slash = f->name.find_last_of('/');
        // Shows the part after the last slash: runs/day/a gives a. A name without a slash is shown
        // whole.
        s += "  |  file: " + (slash == std::string::npos ? f->name : f->name.substr(slash + 1));
    }
    return s;
}

// Runs the search in slices and returns true once it is complete. The range, last position and
// results are kept in f, so the next call goes on where this one stopped. A budget of 0 searches
// to the end in a single call.
bool sx_findall_step(sx_findall& f, const sx_view_recording& v, uint32_t budget_ms) {
    if (!sx_view_readable(v)) return false;
    const int32_t first = sx_view_first(v), last = sx_view_last(v);
    const int64_t count = int64_t(last) - first + 1;
    if (f.count_seen != count) {
        // A new recording: the results go, the whole recording is searched.
        if (f.count_seen >= 0) {
            f.first = first;
            f.last = last;
            f.position = sx_no_record;
        }
        f.results.clear();
        f.complete = false;
        f.count_seen = count;
    }
    if (f.complete) return true;
    // Cuts the wanted range to the records present. If nothing remains, lo > hi, the loop doesn't
    // run and the search is complete with no results.
    const int32_t lo = std::max(f.first, first), hi = std::min(f.last, last);
    const int step = f.back ? -1 : 1;
    // The stored position is the last record handled, so the search resumes one step beyond it:
    // after 99 with 100 going forward, or with 98 going back.
    int32_t n = f.position == sx_no_record ? (f.back ? hi : lo) : f.position + step;
    const sx_item_source src = sx_view_item_source(v);
    const uint32_t deadline = ticks_ms() + budget_ms;
    int k = 0;
    for (; n >= lo && n <= hi; n += step) {
        // The clock is read at each hundredth record to keep its cost low. The signed difference
        // also works when the tick counter wraps. Leaving before the position is updated matters:
        // record n has not been tested yet and comes first in the next slice.
        if (budget_ms && ++k % 100 == 0 && int32_t(ticks_ms() - deadline) >= 0) return false;
        f.position = n;
        sx_record r;
        // An unreadable record is passed over, with the position already moved on, so the search
        // can't get stuck on it.
        if (!sx_view_read(v, n, r)) continue;
        sx_item_eval e;
        e.src = &src;
        e.number = n;
        e.record = &r;
        e.search_neighbours = true;
        // Without criteria each readable record is a result; with them, 0 means a match.
        if (!f.criteria.items.empty() && sx_item_search_match(e, f.criteria) != 0) continue;
        f.results.push_back(n);
        // Reaching the limit also ends the search as complete; the records after it are not
        // examined.
        if (int(f.results.size()) >= sx_findall_limit) break;
    }
    f.complete = true;
    return true;
}

// Takes over the search, whose first slice can run in the draw call made while attaching, once the
// window has its size. A view other than the step buffer needs a copy, which the default set is
// built from.
window_record* sx_list_open_findall(const sx_view_recording& rec, sx_findall f) {
    auto state = std::make_unique<sx_list_window>();
    sx_list_window& v = *state;
    v.kind = slk_findall;
    v.rec = rec;
    v.findall = std::move(f);
    sx_item_list cols;
    if (rec.pattern) sx_default_pattern_set(sxu_list, cols, list_items_max);
    else sx_default_analyzer_set(*rec.copy, sxu_list, cols, list_items_max);
    set_columns(v, cols);
    window_record* w = win_open(wo_text8, number_width + 1, 1, 0, 1, sizeof(sx_list_window*));
    if (!w) return nullptr;
    attach_window(w, std::move(state), sx_list_keys(), sx_list_menus());
    return w;
}

namespace {

// Null unless the current window is a protocol list, so the detail keys do nothing when another
// window is current.
window_record* current_protocol_list() {
    sx_list_window* v = sx_list_of(windows().current);
    return v && v->kind == slk_protocol ? windows().current : nullptr;
}

void detail_key(const cmd_call& call) {
    window_record* w = current_protocol_list();
    if (!w) return;
    sx_list_window& v = *sx_list_of(w);
    // The key's parameter decides the direction, 1 for More and 0 for Less. The redraw requested
    // below compares the detail level and rebuilds the lines if it changed.
    sx_protocol_detail(*v.proto, call.rec.value != 0);
    w->update_flags |= wu_redraw;
    w->active = 1;
}
void list_setup_key(const cmd_call&) { sx_tview_neighbours().execute("Analyzer"); }
void list_goto_key(const cmd_call&) {
    if (sx_list_of(windows().current)) sx_goto_dialog_open(windows().current);
}
void list_find_key(const cmd_call&) {
    if (sx_list_of(windows().current)) sx_find_dialog_open(windows().current);
}

// The pop-up menu of the lists: commands at the selected record.
sx_list_window* menu_list() { return sx_list_of(windows().current); }

std::string record_word(int32_t n) { return std::to_string(n) + "."; }

// Builds a command and runs it, so the menu takes the same path as typed input. Record 120 of a
// loaded file gives A.REF 120. /FILE, and of the step buffer P.REF 120.
void set_ref_item(const cmd_call&) {
    sx_list_window* v = menu_list();
    if (!v || v->selected == sx_no_record) return;
    std::string t = std::string(v->rec.pattern ? "P" : "A") + ".REF " + record_word(v->selected);
    if (v->rec.file) t += " /FILE";
    sx_tview_neighbours().execute(t);
}
void set_zero_item(const cmd_call&) {
    sx_list_window* v = menu_list();
    if (!v || v->selected == sx_no_record) return;
    sx_record r;
    // A record without a time can't become the zero point, and the test must precede the
    // subtraction below.
    if (!sx_view_read(v->rec, v->selected, r) || r.time() == no_time) return;
    char b[40];
    // The time is given relative to the present zero time. A negative length from the formatter is
    // treated as empty text.
    const int n = format_time_seconds20(b, r.time() - sx_tview_neighbours().zero_time());
    sx_tview_neighbours().execute("ZERO " + std::string(b, size_t(std::max(n, 0))));
}
void show_at(char what) {
    sx_list_window* v = menu_list();
    if (!v || v->selected == sx_no_record) return;
    // The step buffer has no V command in this menu, so that choice is ignored there. For L,
    // record 120 gives P.L 120.
    if (what == 'V' && v->rec.pattern) return;
    std::string t = std::string(v->rec.pattern ? "P" : "A") + "." + what + " " + record_word(v->selected);
    if (v->rec.file) t += " /FILE";
    sx_tview_neighbours().execute(t);
}
void view_item(const cmd_call&) { show_at('V'); }
void list_item(const cmd_call&) { show_at('L'); }
void timing_item(const cmd_call&) { show_at('T'); }

constexpr command_record list_menu[] = {
    cmd_header(),
    cmd_menu_title("Analyzer"),
    cmd_menu("[:setref]Set Ref", "", set_ref_item),
    cmd_menu("[:setzero]Set Zero", "", set_zero_item),
    cmd_menu_separator(),
    cmd_menu("[:aview]View", "", view_item),
    cmd_menu("[:alist]List", "", list_item),
    cmd_menu("[:atiming]Timing", "", timing_item),
    cmd_end(),
};
constexpr local_menu_tables list_menus{{list_menu, local_menu_declared_state}, {}, nullptr};

constexpr command_record list_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", list_setup_key),
    cmd_menu("[:jumpto]Goto...", "  Goto   ", list_goto_key),
    cmd_menu("[:find]Find...", "  Find   ", list_find_key),
    cmd_end(),
};

// The list keys plus two for the detail level. Both call one function and differ in the parameter
// it receives.
constexpr command_record protocol_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", list_setup_key),
    cmd_menu("[:jumpto]Goto...", "  Goto   ", list_goto_key),
    cmd_menu("[:find]Find...", "  Find   ", list_find_key),
    cmd_menu("[:more]More", " [More]  ", detail_key).param(1),
    cmd_menu("[:less]Less", " [Less]  ", detail_key).param(0),
    cmd_end(),
};

}  // namespace

const command_record* sx_list_keys() { return list_keys; }
const local_menu_tables* sx_list_menus() { return &list_menus; }

window_record* sx_list_open_protocol(const sx_view_recording& rec, std::shared_ptr<sx_protocol> proto, bool track) {
    auto state = std::make_unique<sx_list_window>();
    sx_list_window& v = *state;
    v.kind = slk_protocol;
    v.rec = rec;
    v.track = track;
    // Shared ownership keeps the decoder alive as long as this window uses it, even if the caller
    // lets go of it.
    v.proto = std::move(proto);
    sx_item_list cols;
    // The first item of this set is drawn as the column of decoded text, whatever item it is, so
    // the order of the set matters.
    sx_default_protocol_set(sxu_list, cols, list_items_max);
    set_columns(v, cols);
    window_record* w = win_open(wo_text8, number_width + 1, 1, 0, 1, sizeof(sx_list_window*));
    if (!w) return nullptr;
    attach_window(w, std::move(state), protocol_keys, &list_menus);
    return w;
}

}  // namespace ksx

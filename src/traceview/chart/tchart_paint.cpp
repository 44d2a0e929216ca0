// The chart window's time model, pre-update check and paint cycle.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/timing.h"
#include "screen/chart_scale.h"
#include "screen/graphic_runs.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "trace/trace_methods.h"
#include "traceview/chart/tchart_window.h"
#include "debug/debugger_state.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/list/tlist_window.h"

namespace ksx {

namespace {

// The attributes leave the low byte free, so a character can be joined with OR to form a complete
// cell, as in attr_label | ' '.
constexpr window_cell attr_label = 0xC400;
constexpr window_cell attr_status = 0xC500;
constexpr window_cell attr_working = 0xC900;
constexpr window_cell attr_header = 0xC800;
constexpr window_cell attr_tick_line = 0xCA00;
constexpr window_cell attr_entry = 0xCE00;
constexpr window_cell attr_trigger = 0x0C00;

trace_source* source_of(chart_window_state& c) {
    if (c.store) c.source_slot = trace_cell_source(*c.store, c.source_cell);
    return c.source_slot;
}

// Without real times a position is counted in records, 256 units each, from the first record of
// the source. Code that mixes positions has to ask this first, since both kinds travel in the same
// int64_t.
bool has_time(const chart_window_state& c) { return c.time_mode != tcm_records; }

void put(int x, int y, window_cell attr, const std::string& text) {
    out_attribute(attr);
    out_position(x, y);
    out_text(text.data(), int(text.size()));
}

}  // namespace


// --- geometry ----------------------------------------------------------------------------

int tchart_cell_width(const window_record* w) {
    const plot_geometry g = plot_geometry_of(w);
    // The fallback of 8 keeps the width above zero; marker code divides by it to find a cell and a
    // bit.
    return g.w > 0 ? g.w : 8;
}
int tchart_cell_height(const window_record* w) {
    const plot_geometry g = plot_geometry_of(w);
    return g.h > 0 ? g.h : 8;
}
int tchart_graph_columns(const window_record* w) {
    // The view may be wider than the buffer, so the smaller count is taken. The upper bound
    // matters for memory too: column_painted and time_grid_marks are indexed with these columns.
    int n = w->view.width > 0 ? w->view.width - w->view.fixed_cols_shown : w->buf_width - w->fixed_cols;
    n = std::min<int>(n, w->buf_width - w->fixed_cols);
    return std::clamp(n, 0, tchart_columns_max);
}
int tchart_graph_lines(const window_record* w) {
    return std::clamp(std::min(w->visible_rows(), w->buf_height - w->fixed_lines), 0, tchart_columns_max);
}
int tchart_graph_width(const window_record* w) { return tchart_graph_columns(w) * tchart_cell_width(w); }
int tchart_graph_height(const window_record* w) { return tchart_graph_lines(w) * tchart_cell_height(w); }

// Finds the graphic bytes of a character cell. Rows follow each other at buf_width cells, starting
// from plot_base. Places outside the buffer give null, so drawing loops test the pointer instead
// of the limits. A byte of the cell is one plane, indexed by the tpl_ constants, with the leftmost
// pixel in the highest used bit.
uint8_t* tchart_cell(window_record* w, int column, int line) {
    if (!w->graphic_data[0] || column < 0 || line < 0) return nullptr;
    const size_t i = size_t(plot_base(w)) + size_t(line) * size_t(w->buf_width) + size_t(column);
    if (i >= w->cell_count()) return nullptr;
    return w->graphic_data[0] + i * size_t(w->graphic_cell_size);
}

// --- time model ------------------------------------------------------------------------------

int32_t tchart_time_to_x_from(const chart_window_state& c, int64_t t, int64_t origin) {
    const int64_t d = t - origin;
    // zoom_scale_div works on unsigned distances, so a time left of the origin is divided by its
    // magnitude and negated afterwards. Subtracting from an unsigned 0 yields that magnitude
    // without signed overflow, even for the smallest int64_t.
    int64_t x = d >= 0 ? int64_t(zoom_scale_div(c.zoom_code, uint64_t(d)))
                       : -int64_t(zoom_scale_div(c.zoom_code, uint64_t(0) - uint64_t(d)));
    // A position that does not fit into 32 bits becomes plus or minus tchart_x_clamp. Plain
    // truncation could wrap a far-off time into the visible range.
    if (x > INT32_MAX || x < INT32_MIN || (d > 0 && x < 0)) return x < 0 ? -tchart_x_clamp : tchart_x_clamp;
    return int32_t(x);
}
int32_t tchart_time_to_x(const chart_window_state& c, int64_t t) { return tchart_time_to_x_from(c, t, c.view_start); }

// Gives the position of record n on the axis in use. By records, n = -98 in a trace that starts at
// -100 lies at 2 * 256 = 512, whatever time is stored in the record.
int64_t tchart_record_time(const chart_window_state& c, const trace_source& s, const trace_record& r, int32_t n) {
    if (has_time(c)) return r.time;
    return int64_t(uint32_t(n - trace_source_first(s)) * 256u);
}

// The reverse of tchart_record_time. With times it searches the trace and passes on the error
// code; by records it divides, so 700 falls on the first record plus 2. The result may lie outside
// the trace, and callers compare it with the first and last record.
int tchart_time_to_record(chart_window_state& c, trace_source& s, int64_t t, int32_t* out) {
    if (has_time(c)) return trace_find_record_by_time(s, t, out, c.read_flags);
    const int32_t high = int32_t(uint64_t(t) >> 32);
    if (high < -16384)
        *out = trace_source_first(s) - 1;
    else if (high > 16384)
        *out = trace_source_last(s) + 1;
    else
        *out = trace_source_first(s) + int32_t(uint32_t(t) / 256u);
    return 0;
}

int64_t tchart_trace_start(const chart_window_state& c, trace_source& s) {
    // The first record is the origin of the record axis, so nothing has to be read.
    if (!has_time(c)) return 0;
    trace_record r;
    // Only the time is requested from the source. An unreadable record or an invalid time yields
    // 0, which callers cannot tell from a trace that really starts at 0.
    if (trace_source_read(s, trace_source_first(s), r, trf_time_only) == 0 && trace_time_valid(r.time)) return r.time;
    return 0;
}
int64_t tchart_trace_end(const chart_window_state& c, trace_source& s) {
    // Measures up to where the last record begins, not to its end: records -9 to 0 give 9 * 256 =
    // 2304.
    if (!has_time(c)) return int64_t(trace_source_last(s) - trace_source_first(s)) * 256;
    trace_record r;
    if (trace_source_read(s, trace_source_last(s), r, trf_time_only) == 0 && trace_time_valid(r.time)) return r.time;
    return 0;
}

// Moves the cursor to a pixel and derives its time and record from there. If the search fails, the
// pixel and time are already new while cursor_record keeps its old value, and the nonzero code
// tells the caller.
int tchart_set_cursor_x(window_record* w, int32_t x) {
    chart_window_state* c = tchart_of(w);
    if (!c) return 0;
    c->cursor_x = x;
    c->cursor_time = c->cursor_mark_time = c->view_start + int64_t(x) * c->time_per_pixel;
    trace_source* s = source_of(*c);
    if (!s) return 0;
    int32_t n = trace_record_unset;
    const int e = tchart_time_to_record(*c, *s, c->cursor_time, &n);
    if (e) return e;
    c->cursor_record = n;
    return 0;
}
// A pixel covers time_per_pixel units, so the time derived from x may miss the wanted one. Here
// the exact time replaces it and the record is searched once more.
int tchart_set_cursor_time(window_record* w, int32_t x, int64_t t) {
    const int e = tchart_set_cursor_x(w, x);
    chart_window_state* c = tchart_of(w);
    if (e || !c) return e;
    c->cursor_time = c->cursor_mark_time = t;
    trace_source* s = source_of(*c);
    int32_t n = c->cursor_record;
    if (s && tchart_time_to_record(*c, *s, t, &n) == 0) c->cursor_record = n;
    return 0;
}
// For callers that already know the record. A search by time need not return that one when
// neighbouring records share a time, so time and record are stored as given.
int tchart_set_cursor_record(window_record* w, int32_t x, int64_t t, int32_t record) {
    const int e = tchart_set_cursor_x(w, x);
    chart_window_state* c = tchart_of(w);
    if (e || !c) return e;
    c->cursor_time = c->cursor_mark_time = t;
    c->cursor_record = record;
    return 0;
}

// --- cells ------------------------------------------------------------------------------------

void tchart_reset_paint(chart_window_state& c) {
    fp_value big{};
    // The minimum starts far above and the maximum far below ordinary values, so the first real
    // value replaces both. tchart_value_zoom_full recognises an untouched minimum by this number.
    big = fp_ldexp(fp_one, 16000);
    c.value_min = big;
    c.value_max = fp_negate(big);
    // A value of 0 means that no column is marked as painted, so the clearing can be skipped. A
    // caller that needs it to happen sets columns_complete to nonzero first, as bookkeeping does.
    if (c.columns_complete != 0) {
        std::memset(c.column_painted, 0, sizeof c.column_painted);
        c.columns_complete = 0;
    }
}

// The last column is included. After a cell is zeroed its grid plane is filled again from
// time_grid_marks, so the grid survives when curves are erased.
void tchart_clear_columns(window_record* w, int first, int last, int lines) {
    chart_window_state* c = tchart_of(w);
    for (int l = 0; l < lines; ++l)
        for (int x = first; x <= last; ++x)
            if (uint8_t* p = tchart_cell(w, x, l)) {
                std::memset(p, 0, size_t(w->graphic_cell_size));
                // Guards both sides of the copy: the mark array ends at tchart_columns_max, and a
                // smaller graphic cell may not have the grid byte.
                if (c && x < tchart_columns_max && w->graphic_cell_size >= tchart_cell_bytes)
                    p[tpl_grid] = c->time_grid_marks[x];
            }
}

void tchart_clear_lines(window_record* w, int from) {
    // Runs to the end of the buffer rather than the visible graph, so that lines outside the
    // present view hold no old drawing either.
    const int lines = w->buf_height - w->fixed_lines;
    for (int l = from; l < lines; ++l)
        for (int x = 0; x < std::min(w->buf_width - w->fixed_cols, tchart_columns_max); ++x)
            if (uint8_t* p = tchart_cell(w, x, l)) {
                std::memset(p, 0, size_t(w->graphic_cell_size));
                if (chart_window_state* c = tchart_of(w)) p[tpl_grid] = c->time_grid_marks[x];
            }
}

// Sets or clears a one-pixel vertical line in a single plane and leaves the other planes alone.
// Returns the pixel column, or -1 when the time lies outside the view and nothing was touched.
int tchart_draw_marker(window_record* w, int64_t t, int lines, int plane, bool set) {
    chart_window_state* c = tchart_of(w);
    if (!c) return -1;
    const int32_t x = tchart_time_to_x(*c, t);
    if (x < 0 || x >= tchart_graph_width(w)) return -1;
    const int W = tchart_cell_width(w);
    // The leftmost pixel is the highest bit. With cells 8 wide, x = 19 is cell 2, pixel 3, and so
    // bit 8 - 1 - 3 = 4, which is 0x10.
    const uint8_t bit = uint8_t(1u << (W - 1 - x % W));
    for (int l = 0; l < lines; ++l)
        if (uint8_t* p = tchart_cell(w, x / W, l)) p[plane] = set ? uint8_t(p[plane] | bit) : uint8_t(p[plane] & ~bit);
    return x;
}

namespace {

// Takes the position by reference and sets it to -1, so a second call does nothing. The position
// must have been recorded at the present cell width, or another pixel would be cleared.
void clear_marker_column(window_record* w, int32_t& x, int plane) {
    if (x < 0) return;
    const int W = tchart_cell_width(w);
    const uint8_t bit = uint8_t(1u << (W - 1 - x % W));
    for (int l = 0; l < tchart_graph_lines(w); ++l)
        if (uint8_t* p = tchart_cell(w, x / W, l)) p[plane] = uint8_t(p[plane] & ~bit);
    x = -1;
}

}  // namespace

// Forgets the marker times along with the pixels. draw_markers compares times to find moved
// markers, and trace_no_time makes it treat valid ones as new.
void tchart_clear_markers(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    clear_marker_column(w, c->cursor_marker_x, tpl_cursor);
    clear_marker_column(w, c->ref_marker_x, tpl_reference);
    clear_marker_column(w, c->trigger_marker_x, tpl_time_zero);
    clear_marker_column(w, c->zero_marker_x, tpl_bookmark);
    for (int i = 0; i < tchart_bookmarks_max; ++i) {
        clear_marker_column(w, c->bookmark_marker_x[i], tpl_bookmark);
        c->bookmark_time[i] = trace_no_time;
    }
    c->ref_marker_time = c->zero_marker_time = c->trigger_marker_time = trace_no_time;
}

void tchart_time_scroll_bar(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s) return;
    const int64_t first = tchart_trace_start(*c, *s);
    // win_hscroll_compute takes 32-bit numbers, so extent, position and page are scaled down by
    // the same shift and keep their proportions.
    int64_t extent = tchart_trace_end(*c, *s) - first;
    int64_t position = c->view_start - first;
    int64_t page = int64_t(tchart_graph_width(w)) * c->time_per_pixel;
    int shift = 0;
    // Extents from 2^31 up to just below 2^48 are shifted by 16, larger ones by 24. An extent of
    // 2^40 becomes 2^24.
    if (extent >= (int64_t(1) << 31)) shift = (extent >> 32) < 0x10000 ? 16 : 24;
    // tchart_scroll_step needs this shift to turn a thumb position back into a time, so it has to
    // match the bar last computed.
    c->time_scroll_shift = shift;
    extent >>= shift, position >>= shift, page >>= shift;
    if (extent > INT32_MAX) extent = INT32_MAX;
    // The bar cannot start later than one page before the end. When the page is longer than the
    // trace this turns negative, and the next line makes it 0.
    if (position > extent - page) position = extent - page;
    if (position < 0) position = 0;
    win_hscroll_compute(int32_t(extent), int32_t(position), int32_t(std::min<int64_t>(page, INT32_MAX)));
}

void tchart_update_visible_entries(window_record* w) {
    chart_window_state* c = tchart_of(w);
    // TIMING windows (kind 0) have no evaluated entries, and an empty result has nothing to mark
    // or sort.
    if (!c || c->chart_kind == 0 || c->eval.entries.empty()) return;
    teval_state& e = c->eval;
    // Flags from the previous view are cleared first, as the code below only sets them.
    for (teval_entry& en : e.entries) en.in_view = 0;
    // The end of the view depends on view_start and time_per_pixel, so callers change these before
    // they call this function.
    const int64_t end = c->view_start + int64_t(tchart_graph_width(w)) * c->time_per_pixel;
    std::vector<uint8_t> active;
    // Finds the change at which the walk starts, and fills a bitmap of entries active there, one
    // bit per entry slot: slot 10 is bit 2 of byte 1.
    int32_t node = has_time(*c) ? teval_find_change_by_time(e, c->view_start, &active) : teval_find_change(e, 0, &active);
    // An entry already active where the view starts shows in the view too.
    for (size_t slot = 0; slot < e.entries.size() && slot / 8 < active.size(); ++slot)
        if (active[slot / 8] & uint8_t(1u << (slot % 8))) e.entries[slot].in_view = 1;
    for (; node != teval_none && node < int32_t(e.nodes.size()); node = e.nodes[size_t(node)].next) {
        const teval_change& n = e.nodes[size_t(node)];
        trace_source* s = source_of(*c);
        // Changes store a trace position rather than an axis position. By records it is converted
        // to 256 units per record from the first one, so that it can be compared with the end of
        // the view.
        const int64_t t = has_time(*c) ? n.time
                                       : int64_t(teval_record_of(n.position) - (s ? trace_source_first(*s) : 0)) * 256;
        if (t > end) break;
        if (n.entry_slot >= 0 && n.entry_slot < int32_t(e.entries.size())) e.entries[size_t(n.entry_slot)].in_view = 1;
        if (c->chart_kind == int32_t(tck_task_state)) break;
    }
    // Sorting can move entries to other lines, which makes the painted columns and labels stale.
    // Hence a complete redraw, not just new columns.
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
    teval_sort(e);
}

// --- pre-update -----------------------------------------------------------------------------

void tchart_pre_update(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // Trace contents, channel definitions or groups changed.
    if (c->store && c->store->changes != c->eval_seen_changes) {
        // The counter is remembered at once, so one change causes one restart. Phase 1 asks
        // tchart_paint to restart the evaluation; TIMING windows read the trace directly and are
        // just repainted.
        c->eval_seen_changes = c->store->changes;
        if (c->chart_kind != 0) c->eval_phase = 1;
        w->update_flags |= tcf_repaint_all | tcf_live;
    }
    // The memory flag restarts the evaluation for variable states alone. It is taken out of
    // update_flags so that the next pass does not restart it again.
    if ((w->update_flags & tcf_memory) && c->chart_kind == int32_t(tck_var_state)) {
        c->eval_phase = 1;
        w->update_flags = (w->update_flags & ~uint32_t(tcf_memory)) | tcf_repaint_all | tcf_live;
    }
    if (w->update_flags & tcf_eval) {
        c->eval_phase = 1;
        w->update_flags = (w->update_flags & ~uint32_t(tcf_eval)) | tcf_repaint_all | tcf_live;
    }
    if (w->update_flags & tcf_redraw) w->update_flags |= tcf_redraw2;
    // Target registers changed: the cursor values and markers are drawn again.
    if (c->store && c->store->debugger && c->store->debugger->markers.register_changes != c->register_changes_seen) {
        c->register_changes_seen = c->store->debugger->markers.register_changes;
        w->update_flags |= tcf_redraw2;
    }
    // Anything but 1 means that columns are still to be painted: 0 for none done, 0xFF for some.
    // The window stays live until the paint cycle has finished them.
    if (c->columns_complete != 1) w->update_flags |= tcf_live;
    if (c->track_mode == 4) c->track_mode = 0;
    // An evaluation runs in slices over several paints, so the window also stays live while one is
    // waiting or under way.
    if (c->eval_phase != 0) w->update_flags |= tcf_live;
}

// --- paint ------------------------------------------------------------------------------------

namespace {

void status_field(window_record* w, chart_window_state& c, const std::string& text, window_cell attr = attr_status) {
    // The text is remembered so that tchart_paint can leave out the field when it was blank and
    // stays blank.
    c.status_field = text;
    // The field is 12 characters wide and ends one column before the graph: with 16 fixed columns
    // it starts at column 3.
    const int x = std::max(0, w->fixed_cols - 13);
    win_select_region(region_whole);
    put(x, w->fixed_lines, attr, text);
}

// The label column of a TIMING line: trigger glyphs, then the name ending
// in column 14.
std::string timing_label(const chart_window_state& c, const trace_source& s, const channel_record& ch) {
    // Without the service the trigger is 5, the blank glyph. Whatever the service returns is
    // clamped to the table before it is used as an index.
    int trigger = 5;
    if (tchart_window_services().channel_trigger) trigger = tchart_window_services().channel_trigger(tchart_window_services().ctx, s, ch);
    static constexpr const char* glyphs[] = {"00", "11", "\\_", "/^", "xX", "  "};
    std::string name;
    const char* p = ch.name;
    // The scan is bounded by the size of the array, so a name that fills it without a terminator
    // is handled as well.
    const char* end = ch.name + sizeof ch.name;
    while (p < end && *p == ' ') ++p;
    while (p < end && uint8_t(*p) > 1 && *p != ' ') name += *p++;
    const char* q = p;
    while (q < end && *q == ' ') ++q;
    // A byte of value 1 after the first name introduces a second one, which replaces the first in
    // the label.
    if (q < end && *q == 1) {
        name.clear();
        ++q;
        while (q < end && uint8_t(*q) > 1 && *q != ' ') name += *q++;
    }
    if (ch.flags & 0x20000) {
        if (ch.active_low) name += '-';
        if (ch.generated == 2) name += '#';
        if (ch.generated == 3) name += '%';
    }
    // Long names lose their beginning, not their end, so the marks appended above stay visible. A
    // name of 15 characters drops its first 3.
    if (name.size() > 12) name = name.substr(name.size() - 12);
    std::string t = glyphs[std::clamp(trigger, 0, 5)];
    (void)c;
    // Two glyph characters, the padding and the name add up to 15 characters, columns 0 to 14. The
    // padding is at least one blank because the name has at most 12 characters.
    t += std::string(13 - name.size(), ' ') + name;  // ends in column 14
    return t;
}

void draw_labels(window_record* w, chart_window_state& c, trace_source& s) {
    win_select_region(region_whole);
    const int lines = tchart_graph_lines(w);
    const int top = w->view.scroll_line;
    const int width = w->fixed_cols;
    // Runs over the whole graph height, also past the last line of content, so that the separator
    // reaches the bottom.
    for (int i = 0; i < lines; ++i) {
        const int line = top + i;
        out_position(0, w->fixed_lines + i);
        out_attribute(attr_label);
        std::string text;
        if (line < c.line_count) {
            if (c.chart_kind == 0 && c.draw_mode == 0) {
                const std::string l = timing_label(c, s, c.line_channel[size_t(line)]);
                // The two glyph characters go out as complete cells with the trigger attribute,
                // while the rest of the label uses the attribute set before.
                for (int k = 0; k < 2; ++k) out_cell(attr_trigger | uint8_t(l[size_t(k)]));
                out_text(l.data() + 2, int(l.size()) - 2);
            } else if (c.chart_kind != 0 && line < c.eval.order_count) {
                // order maps a line to an entry slot. The entries stay in place when the sort
                // order changes, so a line number must not be used as a slot.
                const teval_entry& e = c.eval.entries[size_t(c.eval.order[size_t(line)])];
                std::string name = teval_printed_name(e);
                // Three columns are set aside: the leading blank and the two separator columns at
                // the right. Names that are too long keep their end.
                const int room = std::max(1, width - 3);
                if (int(name.size()) > room) name = name.substr(name.size() - size_t(room));
                out_attribute(attr_entry);
                out_char(' ');
                text = std::string(size_t(room - int(name.size())), ' ') + name;
                out_text(text.data(), int(text.size()));
            }
        }
        out_attribute(attr_label);
        win_goto_column(width - 2);
        out_char(' ');
        out_char('|');
    }
}

// The cursor values of a TIMING window over the label's first two columns.
void draw_cursor_values(window_record* w, chart_window_state& c, trace_source& s) {
    // Values are shown for a cursor inside the graph, and not while a line is selected or a zoom
    // to the whole trace is still pending, since the cursor would refer to the old view.
    if (c.cursor_x < 0 || c.selected_line != -1 || c.zoom_pending == 2) return;
    trace_record r;
    const bool inside = c.cursor_record >= trace_source_first(s) && c.cursor_record <= trace_source_last(s);
    const bool ok = inside && trace_source_read(s, c.cursor_record, r, c.read_flags) == 0;
    column_context ctx;
    ctx.source_kind = s.kind;
    win_select_region(region_whole);
    for (int i = 0; i < tchart_graph_lines(w); ++i) {
        const int line = w->view.scroll_line + i;
        if (line >= c.line_count) break;
        const channel_record& ch = c.line_channel[size_t(line)];
        std::string t;
        if (!ok) {
            // With the cursor outside the trace or on an unreadable record, two blanks overwrite
            // the values drawn earlier.
            t = "  ";
        } else if (ch.evaluate && ch.size == 0) {
            const uint64_t v = ch.evaluate(ctx, r, ch);
            // Channels of size 0 are single signals and show 0 or 1. Another result leaves the
            // text empty, and nothing is written for that line.
            if (v <= 1) t = v ? "1 " : "0 ";
        } else if (ch.evaluate && ch.size == 1) {
            char b[8];
            // Channels of size 1 are shown as two hexadecimal digits, which just fill the two
            // trigger columns of the label.
            std::snprintf(b, sizeof b, "%02X", unsigned(ch.evaluate(ctx, r, ch) & 0xFF));
            t = b;
        }
        if (!t.empty()) put(0, w->fixed_lines + i, attr_label, t);
    }
}

// The time scale in header lines 0 and 1 and the grid marks.
void draw_time_scale(window_record* w, chart_window_state& c, trace_source& s) {
    const int columns = tchart_graph_columns(w);
    const int W = tchart_cell_width(w);
    // The marks are rebuilt from scratch. tchart_clear_columns and tchart_clear_lines copy them
    // into the cells, so this has to run before bookkeeping clears the graph.
    std::memset(c.time_grid_marks, 0, sizeof c.time_grid_marks);
    std::vector<window_cell> line(size_t(std::max(columns, 1)), 0x20);
    c.grid_spacing = 0;
    if (has_time(c)) {
        // The axis is labelled relative to axis_zero, whereas view_start itself stays in the time
        // of the trace.
        const int64_t major = plot_time_axis(w, c.view_start - c.axis_zero, c.time_per_pixel, line.data(), columns);
        (void)major;
        // The grid: the pixel columns of the ticks, and the spacing of two
        // neighbouring ones.
        int64_t previous = -1;
        for (int x = 0; x < columns; ++x) {
            const window_cell cell = line[size_t(x)];
            // The low five bits of a tick cell hold the tick's pixel within the character cell,
            // and masking them off leaves the kind of tick.
            if ((cell & 0xFFE0) == tick_minor || (cell & 0xFFE0) == tick_major) {
                const int p = x * W + int(cell & 0x1F);
                c.time_grid_marks[x] |= uint8_t(1u << (W - 1 - (cell & 0x1F) % W));
                // Only the first pair of ticks sets the spacing. Ticks at pixel 3 of cells 2 and
                // 5, with cells 8 wide, lie at 19 and 43, which is 24 pixels times time_per_pixel.
                if (previous >= 0 && c.grid_spacing == 0) c.grid_spacing = (p - previous) * c.time_per_pixel;
                previous = p;
            }
        }
    } else {
        // By records: a record number every ten columns.
        for (int x = 0; x < columns; x += 10) {
            // The tick stands at the left edge of its cell, and 256 units make one record. A view
            // that starts at 512 in a trace beginning at -100 gets the label -98.
            const int64_t t = c.view_start + int64_t(x) * W * c.time_per_pixel;
            const std::string label = std::to_string(int64_t(trace_source_first(s)) + t / 256) + ".";
            // The number starts one column after its tick and is cut at the right edge of the
            // graph.
            for (size_t k = 0; k < label.size() && x + 1 + int(k) < columns; ++k)
                line[size_t(x + 1 + int(k))] = uint8_t(label[k]);
            line[size_t(x)] = tick_major;
            c.time_grid_marks[x] |= uint8_t(1u << (W - 1));
        }
    }
    win_select_region(region_whole);
    out_position(w->fixed_cols, 0);
    out_attribute(attr_label);
    win_clear_to_eol(attr_label | ' ');
    out_position(w->fixed_cols, 1);
    for (int x = 0; x < columns; ++x) {
        const window_cell cell = line[size_t(x)];
        // A cell above 0xFF already carries an attribute or is a graphic tick. Plain characters
        // get the attribute of the tick line.
        out_cell(cell > 0xFF ? cell : (attr_tick_line | cell));
    }
}

// The header line above the graph: the cursor's record and time.
void draw_header(window_record* w, chart_window_state& c, trace_source& s) {
    if (w->header_lines <= 2) return;
    win_select_region(region_whole);
    out_position(w->fixed_cols, 0);
    out_attribute(attr_label);
    if (c.cursor_x >= 0 && c.selected_line == -1 && c.cursor_record >= trace_source_first(s) &&
        c.cursor_record <= trace_source_last(s)) {
        out_attribute(attr_header);
        tlist_status_line(s, c.cursor_record, tlist_record_digits(trace_source_last(s)));
        if (has_time(c)) {
            out_cstring("  scale:");
            // The scale shown is the time between two neighbouring ticks, not the time per pixel.
            win_put_time10(c.grid_spacing);
        }
    }
    win_clear_to_eol(attr_label | ' ');
}

void draw_markers(window_record* w, chart_window_state& c, trace_source& s) {
    const int lines = tchart_graph_lines(w);
    bool cleared = false;
    auto marker = [&](int32_t& x, int64_t& old, int64_t t, int plane) {
        // A marker that has moved, or has no column yet, is first taken off its old column. The
        // remembered column must still be the drawn one here, or the old line would stay.
        if (old != t || x < 0) {
            if (x >= 0) cleared = true;
            clear_marker_column(w, x, plane);
            old = t;
        }
        // Drawing happens on each pass, also for markers that did not move, because columns
        // painted since then may have lost them. Setting a bit twice does no harm.
        if (trace_time_valid(t)) x = tchart_draw_marker(w, t, lines, plane, true);
    };
    // Bookmarks.
    int64_t marks[tchart_bookmarks_max];
    int count = 0;
    if (tchart_window_services().bookmarks) count = tchart_window_services().bookmarks(tchart_window_services().ctx, s, has_time(c), marks, tchart_bookmarks_max);
    for (int i = 0; i < tchart_bookmarks_max; ++i) {
        if (i < count) {
            // By records the service delivers record numbers, which are turned into axis positions
            // with 256 units per record.
            const int64_t t = has_time(c) ? marks[i] : (marks[i] - trace_source_first(s)) * 256;
            marker(c.bookmark_marker_x[i], c.bookmark_time[i], t, tpl_bookmark);
        } else if (c.bookmark_marker_x[i] >= 0) {
            // There are fewer bookmarks than last time, so the lines of the surplus ones are taken
            // out.
            clear_marker_column(w, c.bookmark_marker_x[i], tpl_bookmark);
            c.bookmark_time[i] = trace_no_time;
            cleared = true;
        }
    }
    c.bookmark_count = count;
    // Zero point and reference get positions on whichever axis is in use. In record mode they come
    // from record numbers, so times in the trace play no part.
    const int64_t zero = has_time(c) ? s.zero_time : int64_t(0 - trace_source_first(s)) * 256;
    const int64_t ref = has_time(c) ? s.reference_time
                                    : int64_t(trace_source_reference(s) - trace_source_first(s)) * 256;
    const int64_t sys_zero =
        has_time(c) && tchart_window_services().system_zero_time ? tchart_window_services().system_zero_time(tchart_window_services().ctx) : trace_no_time;
    marker(c.zero_marker_x, c.zero_marker_time, zero, tpl_bookmark);
    marker(c.ref_marker_x, c.ref_marker_time, ref, tpl_reference);
    marker(c.trigger_marker_x, c.trigger_marker_time, sys_zero, tpl_time_zero);
    // The zero marker shares the bookmark plane. Clearing one line can wipe another that stood on
    // the same pixel column, so the fixed markers are drawn again.
    if (cleared) {
        if (trace_time_valid(zero)) tchart_draw_marker(w, zero, lines, tpl_bookmark, true);
        if (trace_time_valid(ref)) tchart_draw_marker(w, ref, lines, tpl_reference, true);
        if (trace_time_valid(sys_zero)) tchart_draw_marker(w, sys_zero, lines, tpl_time_zero, true);
    }
    // The cursor column.
    const int32_t want = c.cursor_x >= 0 && c.selected_line == -1 ? c.cursor_x : -1;
    // The cursor has a plane of its own, so nothing is touched while it stays on its column. A
    // cursor that is hidden or belongs to a selected line counts as -1.
    if (want != c.cursor_marker_x) {
        clear_marker_column(w, c.cursor_marker_x, tpl_cursor);
        if (want >= 0 && want < tchart_graph_width(w)) {
            const int W = tchart_cell_width(w);
            const uint8_t bit = uint8_t(1u << (W - 1 - want % W));
            for (int l = 0; l < lines; ++l)
                if (uint8_t* p = tchart_cell(w, want / W, l)) p[tpl_cursor] |= bit;
            c.cursor_marker_x = want;
        }
    }
}

// The selection rectangle in the highlight plane: a pending Zoom Window
// from its first corner to the cursor, a value-range selection over its
// rows, a selected line over its rows; removed once nothing is selected.
void draw_selection(window_record* w, chart_window_state& c) {
    const bool selecting = (c.zoom_window_pending || c.value_zoom_pending || c.line_selection) && c.cursor_x != -1;
    if (!selecting) {
        // The row tags are cleared once, when a rectangle was really drawn, and not on each paint
        // without a selection.
        if (c.selection_drawn) plot_clear_row_tags(w);
        c.selection_drawn = 0;
        return;
    }
    const int width = tchart_graph_width(w), height = tchart_graph_height(w);
    if (width <= 0 || height <= 0) return;
    int x0 = 0, x1 = width - 1, y0 = 0, y1 = height - 1;
    if (c.zoom_window_pending || c.line_selection) {
        // The first corner is stored as a time and converted with the present view. If it has been
        // scrolled out, the rectangle starts at the nearer edge.
        const int32_t a = std::clamp(tchart_time_to_x(c, c.zoom_window_time), 0, width - 1);
        x0 = std::min(a, c.cursor_x);
        x1 = std::max(a, c.cursor_x);
    }
    if (c.value_zoom_pending) {
        y0 = std::min(c.cursor_y, c.value_zoom_row);
        y1 = std::max(c.cursor_y, c.value_zoom_row);
    } else if (c.line_selection) {
        const int H = tchart_cell_height(w);
        y0 = (c.line_selection_line - w->view.scroll_line) * H;
        y1 = y0 + H - 1;
    }
    plot_clear_row_tags(w);
    c.selection_drawn = 1;
    // The old rectangle has gone by now. One that lies fully outside the graph draws nothing, and
    // the clipping below would not produce a valid area for it.
    if (x1 < 0 || x0 >= width || y1 < 0 || y0 >= height) return;
    plot_fill_rect(w, std::max(x0, 0), std::max(y0, 0), std::min(x1, width - 1), std::min(y1, height - 1), plot_base(w));
}

// Graph bookkeeping: keeps, moves or throws away painted columns.
void bookkeeping(window_record* w, chart_window_state& c) {
    // Outside the DRAW modes only lines with content count: 10 lines scrolled by 4 in a graph of
    // 20 leave 6. The value graph uses its full height.
    const int lines = c.draw_mode == 0 ? std::min(tchart_graph_lines(w), std::max(c.line_count - w->view.scroll_line, 0))
                                       : tchart_graph_lines(w);
    const int columns = tchart_graph_columns(w);
    const int top = w->view.scroll_line;
    // Markers are cleared together with the graph, since their remembered columns would otherwise
    // claim lines that no longer exist in the cells.
    auto reset_all = [&] {
        tchart_reset_paint(c);
        tchart_clear_markers(w);
        tchart_clear_lines(w, 0);
    };
    if (w->update_flags & tcf_repaint_all) {
        c.columns_complete = 1;  // forces the reset below
        reset_all();
        c.line_selection = 0;
    } else {
        // A change in lines, scroll position or zoom alters what the painted columns should show,
        // so none of them can be kept.
        if (lines != c.painted_lines || top != c.painted_top_line || c.zoom_code != c.painted_zoom) {
            c.columns_complete = 1;
            reset_all();
        } else if (columns != c.painted_columns) {
            // When just the width differs, the columns inside it are kept. Those beyond the edge
            // are marked unpainted, so that they are drawn afresh if the window grows again.
            for (int x = std::max(columns, 0); x < tchart_columns_max; ++x) c.column_painted[x] = 0;
            tchart_clear_markers(w);
            if (!c.columns_valid) {
                c.columns_complete = 1;
                reset_all();
            } else if (c.columns_complete == 1) {
                // A graph that was complete becomes partly painted, as the new width may have
                // added columns. The painting step then finds out what is missing.
                c.columns_complete = 0xFF;
            }
        }
    }
    // These four values are what the next call compares with, and tchart_paint takes its line
    // count from painted_lines.
    c.painted_lines = lines;
    c.painted_columns = columns;
    c.painted_top_line = top;
    c.painted_zoom = c.zoom_code;
}

}  // namespace

// One call prepares view and evaluation, then paints at most one run of missing columns. It
// returns tpr_complete when the graph is finished and other tpr_ codes when it stopped early or
// has more to do. Each stage relies on the one before it: the zero point and zoom settle the view,
// the evaluation settles the lines, and only then are labels, scale and columns drawn.
int tchart_paint(window_record* w) {
    chart_window_state* cp = tchart_of(w);
    if (!cp) return 0;
    chart_window_state& c = *cp;
    const bool print = w->print_kind == print_kind_print;
    trace_source* sp = source_of(c);
    int argument = -1;
    // An argument of 0 or more from the state query shows as loading. Other unreadable sources are
    // reported as having no file, unless they are live.
    if (!sp || trace_source_state(*sp, &argument) == tss_not_readable) {
        std::string t = std::string(12, ' ');
        if (sp && argument >= 0)
            t = "   LOADING  ";
        else if (sp && !sp->live)
            t = "    no file ";
        status_field(w, c, t, attr_label);
        return tpr_stale;
    }
    trace_source& s = *sp;
    if (s.refresh_times) s.refresh_times(s);
    // The time axis counts from the source's zero time: fill the time cache
    // here as the trace commands do, so the axis never depends on whether an
    // earlier command happened to fill it.
    if (has_time(c)) trace_reference_time(s);
    // Zero tracking.
    const int64_t zero = has_time(c) ? (trace_time_valid(s.zero_time) ? s.zero_time : 0)
                                     : int64_t(0 - trace_source_first(s)) * 256;
    if (zero != c.source_zero) {
        // When the zero point moves, the view moves along and shows the same place relative to it.
        // If it goes from 1000 to 1500, a view starting at 2000 then starts at 2500.
        c.view_start = std::max<int64_t>(0, c.view_start + (zero - c.source_zero));
        c.source_zero = zero;
        w->update_flags |= tcf_moved_zero;
    }
    const bool empty = trace_source_last(s) < trace_source_first(s);
    // A new recording: keep the view only when it still overlaps.
    if (s.load_counter != c.source_change_count && c.zoom_pending == 0 && !empty) {
        const int64_t end = c.view_start + int64_t(tchart_graph_width(w)) * c.time_per_pixel;
        // Without overlap the view would show nothing of the new recording, so a zoom to the whole
        // trace is requested.
        if (!(c.view_start <= tchart_trace_end(c, s) && end > tchart_trace_start(c, s))) c.zoom_pending = 2;
    }
    c.source_change_count = s.load_counter;
    // Request 1 has its range stored already. Request 2 covers the whole trace and waits until
    // there is at least one record.
    if (c.zoom_pending == 1 || (c.zoom_pending == 2 && !empty)) {
        if (c.zoom_pending == 2) {
            c.zoom_range_start = tchart_trace_start(c, s);
            c.zoom_range_end = tchart_trace_end(c, s);
            c.view_limit = c.zoom_range_end;
        }
        if (c.zoom_range_per_pixel)
            c.zoom_range_end = c.zoom_range_start + int64_t(tchart_graph_width(w)) * c.zoom_range_per_pixel;
        tchart_zoom_to_range(w, c.zoom_range_start, c.zoom_range_end, tchart_graph_columns(w));
        c.source_zero = zero;
        c.zoom_pending = 0;
        w->update_flags |= tcf_repaint_all;
    }
    // Context tracking.
    bool cts_busy = false;
    if (c.eval.cts_mode && tchart_window_services().cts_state) {
        // An answer of 0 stops this paint with a working message. An answer of 2 lets it go on,
        // but the state field will report it as busy.
        const int answer = tchart_window_services().cts_state(tchart_window_services().ctx, s);
        if (answer == 0) {
            status_field(w, c, "  WORKING   ", attr_working);
            return print ? tpr_soon : tpr_stale;
        }
        cts_busy = answer == 2;
    }
    // Evaluation of the CHART kinds.
    if (c.chart_kind != 0 && c.eval_phase != 0) {
        bool restarted = false;
        // Phase 1 is a requested restart, phase 2 a running evaluation and phase 0 a finished one.
        // A request made during phase 2 sets it back to 1 and starts over.
        if (c.eval_phase == 1) {
            if (int64_t(trace_source_last(s)) - trace_source_first(s) + 1 > c.eval.record_capacity) {
                // The trace grew beyond what the state was sized for.
                const teval_state old = c.eval;
                teval_free(c.eval);
                teval_init(c.eval, &c.source_slot, uint32_t(c.chart_kind), false, old.cts_mode, old.sort_criterion,
                           old.sort_visible_first);
                c.eval.cts_mode = old.cts_mode;
                c.eval.symbols = old.symbols;
            }
            teval_restart(c.eval, true);
            c.eval_phase = 2;
            // While the evaluation runs, partial results are drawn at intervals of about a second.
            c.next_refresh = ticks_ms() + 1000;
            restarted = true;
        }
        // A step below 0: the protocol decoder failed.
        const int r = c.eval_step ? c.eval_step(c.eval_owner.get(), s, c.eval, restarted) : teval_run(s, c.eval, print);
        if (r < 0) return tpr_stale;
        if (r == ter_more || r == ter_busy) {
            const int64_t f = trace_source_first(s), l = trace_source_last(s);
            // The word is uncovered in twelfths: 300 of 1200 records give 3, which shows the first
            // three characters and nine blanks. The clamp keeps the length valid for any cursor.
            int d = l >= f ? int(std::clamp<int64_t>((int64_t(c.eval.cursor) - f) * 12 / (l - f + 1), 0, 12)) : 0;
            status_field(w, c, std::string(" PROCESSING ").substr(0, size_t(d)) + std::string(size_t(12 - d), ' '));
            if (print) return tpr_soon;
            if (!c.incremental || r == ter_busy) return tpr_stale;
            // The difference is taken as a signed number, so the comparison still works when the
            // tick counter wraps. A pending redraw is carried out without waiting for the
            // interval.
            if (int32_t(ticks_ms() - c.next_refresh) < 0 && !(w->update_flags & (tcf_full_redraw | tcf_redraw | tcf_redraw2)))
                return tpr_more;
            c.next_refresh = ticks_ms() + 1000;
        } else {
            w->update_flags &= ~uint32_t(tcf_moved_zero);
            c.eval_phase = 0;
        }
        w->update_flags |= tcf_repaint_all;
        // Lines are taken from the evaluation as far as it has come, so the chart can grow while
        // records are being processed.
        c.line_count = c.eval.order_count;
        w->content_height = c.line_count;
    }
    if (c.chart_kind == 0) c.eval_phase = 0;
    if (w->update_flags & tcf_moved_zero) tchart_update_visible_entries(w);
    // Tracking: a window with Track (or one follow request) centres on the
    // record another window placed the source's cursor on.
    if (c.track_mode != 0 && c.pending_action == 0 && s.cursor_valid && s.cursor != trace_record_unset &&
        s.cursor != c.followed_record && s.cursor >= trace_source_first(s) && s.cursor <= trace_source_last(s)) {
        trace_record r;
        if (trace_source_read(s, s.cursor, r, c.read_flags) == 0) {
            // Remembering the record keeps the view from being pulled back on later paints, so the
            // user can scroll away until the source's cursor moves to another record.
            c.followed_record = c.track_record = s.cursor;
            c.pending_time = tchart_record_time(c, s, r, s.cursor);
            c.pending_action = 3;
            if (c.track_mode == 4) c.track_mode = 0;
        }
    }
    // A pending action: centre on the pending time.
    if (c.pending_action != 0) {
        // Action 4 places the cursor without moving the view. The other actions first centre the
        // view on the pending time.
        if (c.pending_action != 4) {
            const int64_t start = c.pending_time - int64_t(tchart_graph_width(w) / 2) * c.time_per_pixel;
            c.view_start = std::max<int64_t>(0, start);
            w->update_flags |= tcf_repaint_all | tcf_full_redraw;
            tchart_update_visible_entries(w);
        }
        // The cursor is taken away first and set again only if the time falls inside the graph,
        // which may fail for action 4.
        c.cursor_x = c.cursor_y = -1;
        const int32_t x = tchart_time_to_x(c, c.pending_time);
        if (x >= 0 && x < tchart_graph_width(w)) {
            // Action 3 comes from tracking, where the record is known, so it is passed on instead
            // of being searched by time.
            if (c.pending_action == 3)
                tchart_set_cursor_record(w, x, c.pending_time, c.track_record);
            else
                tchart_set_cursor_time(w, x, c.pending_time);
        }
        c.pending_action = 0;
    }
    if (c.draw_mode == 0) {
        w->content_height = c.line_count;
        draw_labels(w, c, s);
    } else {
        // DRAW modes: the value axis in the label column and its scroll bar.
        chart_value_axis a;
        a.bits = c.value_bits;
        a.is_signed = c.value_signed != 0;
        a.decimal = c.value_decimal != 0;
        a.log = c.value_log != 0;
        // offset is the value of the bottom row and span the value of one pixel row, the same pair
        // that the value zoom functions change.
        a.offset = c.value_origin;
        a.span = c.value_per_pixel;
        tchart_draw_scale_a(w, a, tchart_graph_height(w));
        tchart_draw_scale_b(w, a, c.value_grid_marks, tchart_graph_lines(w));
    }
    if (c.chart_kind == 0 && c.draw_mode == 0) draw_cursor_values(w, c, s);
    // Axis zero by the time mode.
    int64_t axis = 0;
    if (c.time_mode == tcm_time_zero && tchart_window_services().system_zero_time)
        axis = tchart_window_services().system_zero_time(tchart_window_services().ctx);
    else if (c.time_mode == tcm_time_ref && trace_time_valid(s.reference_time))
        axis = s.reference_time;
    else if (c.time_mode == tcm_time && trace_time_valid(s.zero_time))
        axis = s.zero_time;
    // An invalid time from the system zero service is treated as 0, so that it does not distort
    // the axis labels.
    if (!trace_time_valid(axis)) axis = 0;
    if (axis != c.axis_zero) {
        // The zero point of the axis affects the labels and ticks but not view_start. The flag
        // causes the scale to be drawn again just below.
        c.axis_zero = axis;
        w->update_flags |= tcf_moved_zero;
    }
    // The scale and scroll bar are computed again only if the view, the extent of the redraw or a
    // zero point has changed.
    if (w->update_flags & (tcf_repaint_all | tcf_full_redraw | tcf_moved_zero)) {
        tchart_time_scroll_bar(w);
        draw_time_scale(w, c, s);
    }
    draw_header(w, c, s);
    // Has to run before the search for unpainted columns, as it may discard painted ones and sets
    // painted_lines. It also reads tcf_repaint_all, which is therefore cleared afterwards.
    bookkeeping(w, c);
    w->update_flags &= ~uint32_t(tcf_repaint_all);
    // One run of unpainted columns.
    int result = 0;
    const int columns = tchart_graph_columns(w);
    const int lines = c.painted_lines;
    int start = 0;
    while (start < columns && c.column_painted[start]) ++start;
    // Nothing is left to paint, or there are no lines to paint into. The graph counts as complete
    // either way.
    if (start >= columns || lines <= 0) {
        c.columns_complete = 1;
    } else if (c.eval.status == tes_ok || c.chart_kind == 0) {
        // The run is passed with an exclusive end and an inclusive last line. If columns 0 to 9
        // and 20 to 29 are done, the run is 10 to 20.
        int end = start;
        while (end < columns && !c.column_painted[end]) ++end;
        int painted = 0;
        if (c.draw_mode == 0) {
            if (c.chart_kind == 0)
                result = tchart_paint_timing(w, end, lines - 1, start, 0, &painted);
            else if (c.chart_kind == int32_t(tck_task_state))
                result = tchart_paint_task_states(w, end, lines - 1, start, 0, &painted);
            else if (c.chart_kind == int32_t(tck_var_state))
                result = tchart_paint_value_states(w, end, lines - 1, start, 0, &painted);
            else
                result = tchart_paint_function_bars(w, end, lines - 1, start, 0, &painted);
        } else {
            result = tchart_paint_draw(w, end, lines - 1, start, 0, &painted);
        }
        // The painter reports how many columns it managed, which may be fewer than asked for. The
        // clamp keeps the marks inside this run.
        painted = std::clamp(painted, 0, end - start);
        for (int x = start; x < start + painted; ++x) c.column_painted[x] = 1;
        int k = 0;
        while (k < columns && c.column_painted[k]) ++k;
        // Further runs may remain to the right, so the columns are counted from the left again.
        // 0xFF stands for partly painted.
        c.columns_complete = k >= columns ? 1 : 0xFF;
    }
    // The status field.
    std::string state(12, ' ');
    if (result & trr_no_access)
        state = "  NOACCESS  ";
    else if (result & trr_running)
        state = "  TRACKING  ";
    else if (cts_busy)
        state = "  CTS BUSY  ";
    else if (c.eval.status != tes_ok && c.chart_kind != 0)
        state = "  OVERFLOW  ";
    // The field is drawn when its text changes or is not blank. A change to blank removes the last
    // message.
    if (state != c.status_field || state != std::string(12, ' ')) status_field(w, c, state);
    if (result & trr_no_access) return print ? tpr_soon : tpr_stale;
    // The graph's text cells.
    win_select_region(region_whole);
    for (int l = 0; l < tchart_graph_lines(w); ++l) {
        window_cell cell = c.graph_cell;
        const int line = w->view.scroll_line + l;
        // Adding to the cell value gives the highlighted line a different look; TIMING windows are
        // left out.
        if (c.chart_kind != 0 && line == c.highlight_line) cell += 0x300000;
        out_position(w->fixed_cols, w->fixed_lines + l);
        out_attribute(0);
        for (int x = 0; x < columns; ++x) out_cell(cell);
    }
    // DRAW windows: past the graph, since the settling of a full redraw
    // clears from the output position down and the value graph has no line
    // to spare.
    if (c.draw_mode != 0) out_position(0, w->fixed_lines + tchart_graph_lines(w));
    // Markers and selection come after the columns, because painting a column may wipe the lines
    // drawn in it.
    draw_markers(w, c, s);
    draw_selection(w, c);
    // Flipping this bit makes the text cells of the next paint differ from those just written.
    c.graph_cell ^= 0x80;
    win_graphic_touch(w);
    if (c.columns_complete == 1) return tpr_complete;
    if (c.eval.status != tes_ok && c.chart_kind != 0) return tpr_more;
    // Columns are still missing, so the window is kept live and flagged for another redraw, which
    // paints the next run.
    w->update_flags |= tcf_live | tcf_redraw2;
    return tpr_soon;
}

// --- text form ---------------------------------------------------------------------------------

std::vector<std::string> tchart_graph_text(window_record* w) {
    std::vector<std::string> out;
    // The picture has one character per pixel column and one string per graph line. It is read
    // from the graphic cells, so it shows what has been painted so far.
    const int W = tchart_cell_width(w);
    const int columns = tchart_graph_columns(w);
    for (int l = 0; l < tchart_graph_lines(w); ++l) {
        std::string line;
        for (int x = 0; x < columns; ++x) {
            const uint8_t* p = tchart_cell(w, x, l);
            if (!p) break;
            // Byte 7 is a character over a bar in TIMING windows, the
            // lower half of a connector in the bar charts.
            const chart_window_state* c = tchart_of(w);
            if (p[tpl_char] && (!c || c->chart_kind == 0)) {
                // The character is repeated over the cell width, so that the pixels after it keep
                // their position in the line.
                for (int k = 0; k < W; ++k) line += char(p[tpl_char]);
                continue;
            }
            // Bits are read from the highest used one down, which is left to right on the screen.
            // With cells 8 wide, a low plane of 0xF0 and a high plane of 0x0F read as ____~~~~.
            for (int k = W - 1; k >= 0; --k) {
                const bool lo = p[tpl_low] >> k & 1, hi = p[tpl_high] >> k & 1, sv = p[tpl_several] >> k & 1;
                char ch = ' ';
                // The order of the tests is the priority: a status pixel hides any level, and
                // combined planes are tested before single ones.
                if (p[tpl_status] >> k & 1)
                    ch = 'S';
                else if (lo && hi && sv)
                    ch = '=';
                else if (lo && hi)
                    ch = '|';
                else if (sv)
                    ch = '#';
                else if (hi)
                    ch = '~';
                else if (lo)
                    ch = '_';
                line += ch;
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // Lines that are empty after trimming are still added, so the index in the result equals
        // the line number in the graph.
        out.push_back(line);
    }
    return out;
}

}  // namespace ksx

// The chart window's pop-up commands, callbacks, mouse events and the
// change search of a line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/window_command.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/host_queries.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "trace/trace_methods.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_find_dialog.h"

namespace ksx {

namespace {

// With a store the source is looked up again from its cell on each call, and source_slot merely
// caches the last answer. Without a store the slot is used as it stands. The result can be null,
// so callers test it before use.
trace_source* source_of(chart_window_state& c) {
    if (c.store) c.source_slot = trace_cell_source(*c.store, c.source_cell);
    return c.source_slot;
}

bool has_time(const chart_window_state& c) { return c.time_mode != tcm_records; }

// A time written by one of the window output's time forms.
std::string time_text(int (*put)(int64_t), int64_t t) {
    // The buffer is zeroed and offered one byte short, so the 64th byte stays zero and the text
    // ends even when the output fills the other 63.
    char b[64] = {};
    win_select_text_buffer(b, sizeof b - 1);
    out_position(0, 0);
    put(t);
    return b;
}
std::string compact_seconds(int64_t t) { return time_text(win_put_time_seconds_compact, t); }
std::string seconds20(int64_t t) { return time_text(win_put_time_seconds20, t); }
std::string time10(int64_t t) { return time_text(win_put_time10, t); }
std::string compact(int64_t t) { return time_text(win_put_time_compact, t); }

std::string prefix_of(const trace_source& s) { return source_command_group_name(s.kind); }
// The leading blank lets callers append the option directly. A live source adds nothing, so its
// commands end after their last argument.
std::string file_suffix(const trace_source& s) { return s.live ? "" : " /FILE"; }

std::string channel_name(const channel_record& ch) {
    // strnlen bounds the read because the name may fill its field without a terminating zero.
    // Blanks are then cut at both ends, so "  CLK " gives "CLK", and a name of blanks gives ""
    // instead of letting substr throw on npos.
    std::string n(ch.name, strnlen(ch.name, sizeof ch.name));
    const size_t a = n.find_first_not_of(' ');
    n = a == std::string::npos ? "" : n.substr(a);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n;
}

// A missing service or an invalid time yields 0, so callers can subtract the result
// unconditionally and then simply keep the absolute time.
int64_t system_zero() {
    const tchart_view_services& sv = tchart_window_services();
    const int64_t z = sv.system_zero_time ? sv.system_zero_time(sv.ctx) : 0;
    return trace_time_valid(z) ? z : 0;
}

// The text builders return "" when their command does not apply. Dropping it here lets the callers
// pass their result on without a test of their own.
void run(const std::string& text) {
    if (!text.empty()) cmd_execute_in_window_device(text.c_str());
}

// The two times of a measurement, the smaller first.
std::string time_pair(const chart_window_state& c) {
    // The cursor may stand on either side of the window's fixed end. Cursor 500 with window time
    // 200 and cursor 200 with window time 500 both give the pair 200, 500.
    const int64_t a = std::min(c.cursor_time, c.zoom_window_time), b = std::max(c.cursor_time, c.zoom_window_time);
    return "(" + compact_seconds(a) + ")--(" + compact_seconds(b) + ")";
}

}  // namespace

// --- texts ----------------------------------------------------------------------------------------

std::string tchart_measure_text(window_record* w) {
    // The line comes from line_selection_line, which a label press sets, and not from
    // selected_line. The index is checked against line_count because lines can have been removed
    // since it was stored.
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s || c->draw_mode != 0 || c->chart_kind != 0) return "";
    const int line = c->line_selection_line;
    if (line < 0 || line >= c->line_count) return "";
    return prefix_of(*s) + ".STAT.Measure " + time_pair(*c) + " " + channel_name(c->line_channel[size_t(line)]) +
           file_suffix(*s);
}

std::string tchart_cycles_text(window_record* w) {
    // This is the counterpart of tchart_measure_text for charts with a non-zero chart_kind. It
    // names no channel, since the lines of those charts are entries.
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s || c->chart_kind == 0) return "";
    return prefix_of(*s) + ".STAT.CYcle " + time_pair(*c) + file_suffix(*s);
}

std::string tchart_mark_text(window_record* w, int kind) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s) return "";
    std::string position;
    // With a time axis the position is the cursor's time counted from the system zero. In record
    // mode it is the record number with a trailing point, so record 42 becomes "42.", and an unset
    // record gives no command at all.
    if (has_time(*c)) {
        position = seconds20(c->cursor_time - system_zero());
    } else {
        if (c->cursor_record == trace_record_unset) return "";
        position = std::to_string(c->cursor_record) + ".";
    }
    switch (kind) {
        case 0: return prefix_of(*s) + ".REF " + position + file_suffix(*s);
        // ZERO is written without the source's command group and without the /FILE option, unlike
        // the other two kinds. A kind other than 0 or 1 falls to the bookmark.
        case 1: return "ZERO " + position;
        default: return prefix_of(*s) + ".BM , " + position + file_suffix(*s);
    }
}

std::string tchart_cts_text(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s) return "";
    // CTS.ON is used when neither a cursor line nor a cursor column exists. Otherwise the cursor's
    // record is the target, so record -120 of a source that is not live gives "CTS.GOTO -120.
    // /FILE".
    if (w->cursor_line < 0 && c->cursor_x < 0) return "CTS.ON";
    return "CTS.GOTO " + std::to_string(c->cursor_record) + "." + file_suffix(*s);
}

namespace {

// The selected channel line's channel (null: no line selected).
const channel_record* selected_channel(chart_window_state& c) {
    // selected_line is -1 when nothing is selected, and it can equal line_count after the last
    // channel was removed. The pointer refers into line_channel, so it must not be kept across
    // tchart_remove_line, whose erase moves or destroys the elements.
    if (c.selected_line < 0 || c.selected_line >= c.line_count) return nullptr;
    return &c.line_channel[size_t(c.selected_line)];
}

// The command group of a probe's counter and trigger commands ("" none).
const char* probe_group(const trace_source& s) {
    switch (s.kind) {
        case tsk_port: return "P";
        case tsk_dorvak: return "DK";
        case tsk_kordian: return "I";
        // The empty string makes the count and trigger texts empty as well. tsk_probe ends here
        // too: its channels can be renamed by a double click but get no counter or trigger
        // command.
        default: return "";
    }
}

}  // namespace

std::string tchart_change_name_text(window_record* w) {
    chart_window_state* c = tchart_of(w);
    const channel_record* ch = c ? selected_channel(*c) : nullptr;
    return ch ? "NAME.S " + channel_name(*ch) : "";
}

std::string tchart_measure_channel_text(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    const channel_record* ch = c ? selected_channel(*c) : nullptr;
    return s && ch ? prefix_of(*s) + ".STAT.Measure " + channel_name(*ch) : "";
}

std::string tchart_count_text(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    const channel_record* ch = c ? selected_channel(*c) : nullptr;
    if (!s || !ch || !*probe_group(*s)) return "";
    return std::string(probe_group(*s)) + ".CSEL " + channel_name(*ch);
}

std::string tchart_trigger_text(window_record* w, int setting) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    const channel_record* ch = c ? selected_channel(*c) : nullptr;
    if (!s || !ch || !*probe_group(*s)) return "";
    static constexpr const char* levels[] = {" LOW", " HIGH", " FALLING", " RISING"};
    std::string t = std::string(probe_group(*s)) + ".TSYNC.SIMPLE";
    // A setting from 0 to 3 picks the level, so setting 2 on channel CLK of group P gives
    // "P.TSYNC.SIMPLE CLK FALLING". Any other setting leaves the bare command without a channel.
    if (setting >= 0 && setting < 4) t += " " + channel_name(*ch) + levels[setting];
    return t;
}

// --- commands -------------------------------------------------------------------------------------

void tchart_set_mark(window_record* w, int kind) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    c->zoom_window_pending = 0;
    run(tchart_mark_text(w, kind));
}

void tchart_show_record(window_record* w, int kind) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s || c->cursor_record == trace_record_unset) return;
    c->zoom_window_pending = 0;
    static constexpr int commands[] = {tlc_view, tlc_list, tlc_timing};
    // The clamp keeps the table index valid: a negative kind acts as tlc_view, a kind above 2 as
    // tlc_timing. A source that is not live is passed on as a file.
    run(tlist_record_command(commands[std::clamp(kind, 0, 2)], s->kind, !s->live, (s->flags & tsf_history) != 0,
                             c->cursor_record));
}

// Removes the selected channel line. label_press sets selected_line only when chart_kind is 0, so
// the index belongs to line_channel. line_count and content_height must follow the erase, because
// the bounds checks in this code use line_count and not the vector's size. Returns 0 if nothing
// was selected.
int tchart_remove_line(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c || c->selected_line < 0 || c->selected_line >= c->line_count) return 0;
    const bool was_last = c->selected_line == c->line_count - 1;
    c->line_channel.erase(c->line_channel.begin() + c->selected_line);
    --c->line_count;
    w->content_height = c->line_count;
    // The selection stays at its index, so the following line moves under it and repeated calls
    // remove line after line. Of five lines, removing index 2 keeps 2 selected, while removing
    // index 4 selects 3. With no line left the index stays 0, which the checks against line_count
    // reject.
    if (c->line_count == 0)
        win_mark_all_changed();
    else if (was_last)
        --c->selected_line;
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
    return 1;
}

// Ends track mode 2 and drops an open zoom window or value zoom. The line selection is cleared
// only together with one of those. The result is 1 even when there was nothing to cancel.
int tchart_cancel(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return 1;
    if (c->track_mode == 2) {
        c->track_mode = 0;
        w->update_flags |= tcf_full_redraw;
    }
    if (c->zoom_window_pending || c->value_zoom_pending) {
        c->zoom_window_pending = c->value_zoom_pending = 0;
        c->line_selection = 0;
        w->update_flags |= tcf_redraw2;
    }
    return 1;
}

void tchart_close(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // The evaluation is released only for entry charts, the same chart_kind test that decides
    // whether tchart_find_change reads it.
    if (c->chart_kind != 0) teval_free(c->eval);
}

std::string tchart_status_text(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s || trace_source_state(*s) == tss_not_readable) return "";
    std::string t;
    // An open zoom window takes precedence over the record line. Its width is signed: it is
    // negative while the cursor lies before the window's fixed end.
    if (has_time(*c) && c->zoom_window_pending) {
        // A cursor record outside the source's present range adds no record text, so in time mode
        // just the scale remains and in record mode the status is empty.
        t = "C-W: " + compact(c->cursor_time - c->zoom_window_time);
    } else if (c->cursor_record >= trace_source_first(*s) && c->cursor_record <= trace_source_last(*s)) {
        char buf[200] = {};
        win_select_text_buffer(buf, sizeof buf - 1);
        out_position(0, 0);
        tlist_status_line(*s, c->cursor_record, tlist_record_digits(trace_source_last(*s)));
        t = buf;
    }
    if (has_time(*c)) {
        t += "  |  scale:" + compact(c->grid_spacing);
    }
    return t;
}

std::string tchart_cursor_info(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    // In record mode the text is empty, and show_cursor_info then opens no field.
    if (!s || c->time_mode == tcm_records || trace_source_state(*s) == tss_not_readable) return "";
    std::string t;
    if (c->zoom_window_pending) {
        t = "C-W: " + time10(c->cursor_time - c->zoom_window_time);
    } else {
        // The reference line appears only when a reference time is set. The other two are always
        // written in this branch: an invalid zero time counts as 0, so C-T then shows the absolute
        // time.
        if (trace_time_valid(s->reference_time)) t = "C-R: " + time10(c->cursor_mark_time - s->reference_time) + "\n";
        t += "C-Z:" + time10(c->cursor_mark_time - system_zero());
        t += "\nC-T: " + time10(c->cursor_mark_time - (trace_time_valid(s->zero_time) ? s->zero_time : 0));
    }
    t += "\nscale:" + time10(c->grid_spacing);
    return t;
}

// --- change search ---------------------------------------------------------------------------------

int32_t tchart_find_change(window_record* w, int line, bool backwards) {
    chart_window_state* c = tchart_of(w);
    trace_source* sp = c ? source_of(*c) : nullptr;
    if (!sp || trace_source_state(*sp) == tss_not_readable) return trace_record_unset;
    trace_source& s = *sp;
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    if (last < first || line < 0 || line >= c->line_count) return trace_record_unset;
    int32_t a = std::clamp(c->cursor_record == trace_record_unset ? first : c->cursor_record, first, last);
    trace_record r;
    int32_t start = a;
    trace_source_read(s, a, r, c->read_flags);
    // The start is derived from the cursor's pixel, since the cursor can stand between two
    // records. With the cursor at x 100 and its record at x 90, a next record at x 120 keeps the
    // start, while one at x 100 or less moves it on by one.
    const int xa = tchart_time_to_x(*c, tchart_record_time(*c, s, r, a));
    if (xa < c->cursor_x && a != last) {
        trace_source_read(s, a + 1, r, c->read_flags);
        const int xb = tchart_time_to_x(*c, tchart_record_time(*c, s, r, a + 1));
        start = xb > c->cursor_x ? a : a + 1;
    } else if (backwards && a > first) {
        start = a - 1;
    }
    column_context ctx;
    ctx.source_kind = s.kind;
    // Gives a value that is compared only with other results for the same line: the channel's
    // value in a TIMING chart, otherwise the state of the entry shown on that line. It overwrites
    // the shared record r when it reads a channel.
    auto value_at = [&](int32_t n) -> uint64_t {
        if (c->chart_kind == 0) {
            const channel_record& ch = c->line_channel[size_t(line)];
            trace_source_read(s, n, r, c->read_flags);
            // A channel without an evaluate function is constantly 0, so its search runs to the
            // end without finding a change.
            return ch.evaluate ? ch.evaluate(ctx, r, ch) : 0;
        }
        // Entry charts: whether the line's entry is active at the record.
        teval_state& e = c->eval;
        if (line >= e.order_count) return 0;
        // The order table maps the displayed line to the entry's slot, and the states below are
        // stored by slot, not by line.
        const int32_t slot = e.order[size_t(line)];
        std::vector<uint8_t> active;
        const int32_t node = teval_find_change(e, teval_position(n), &active);
        if (node == teval_none) return 0;
        if (c->chart_kind == int32_t(tck_task_state)) {
            const teval_change& nd = e.nodes[size_t(node)];
            // Task states are packed two to a byte, the even slot in the low half. Slot 5 is the
            // high half of byte 2, slot 4 its low half. A slot beyond the stored bytes counts as
            // state 0.
            const size_t k = size_t(slot) / 2;
            return k < nd.nibbles.size() ? (slot & 1 ? nd.nibbles[k] >> 4 : nd.nibbles[k] & 0xF) : 0;
        }
        // One bit per slot: slot 11 is bit 3 of byte 1. A slot past the end of the bytes is taken
        // as inactive.
        return slot >= 0 && size_t(slot / 8) < active.size() ? (active[size_t(slot / 8)] >> (slot % 8) & 1) : 0;
    };
    const uint64_t v0 = value_at(start);
    const int32_t span = backwards ? start - first : last - start;
    int32_t steps = 0;
    for (int32_t n = start + (backwards ? -1 : 1); n >= first && n <= last; n += backwards ? -1 : 1) {
        ++steps;
        // Progress and the break key are polled once in 256 records to keep the loop fast. For a
        // span of 1000 records the display shows 33, 66 and 100 percent at steps 256, 512 and 768.
        if ((steps & 0xFF) == 0) {
            if (span >= 256) {
                progress_show_and_poll(int((steps / 256) * 100 / std::max(span / 256, 1)), "Searching Change...");
            }
            if (check_user_break()) {
                print_interrupted();
                // A break leaves before the cursor and tracking fields below are changed, so the
                // chart stays where it was.
                return trace_record_unset;
            }
        }
        if (value_at(n) != v0) {
            if (c->track_mode == 0) c->track_mode = 4;
            // Both directions report the record at which a value begins. With values 0 0 1 1 in
            // records 0 to 3, forward from 0 stops at n = 2 and returns 2; backward from within
            // the last run stops at n = 1 and also returns 2.
            const int32_t at = backwards ? n + 1 : n;
            s.cursor = at;
            s.cursor_valid = 1;
            c->followed_record = at;
            c->pending_action = 3;
            c->track_record = at;
            // The record has to be read again for its time: value_at last read n, which differs
            // from the result when searching backwards, and for entry charts it does not read into
            // r at all.
            trace_source_read(s, at, r, c->read_flags);
            c->pending_time = tchart_record_time(*c, s, r, at);
            w->update_flags |= tcf_live;
            return at;
        }
    }
    msg_show_notice("no more changes");
    return trace_record_unset;
}

// --- mouse -------------------------------------------------------------------------------------------

namespace {


// The data address the core remembered when the last press was accepted:
// an address remembered since (a list's line, a picked chart entry) makes
// a drag carry it with the time (":TA:").
void remember_at_press() {
    tchart_press_memory& p = tchart_press();
    // Cleared first, so that without a debugger the later comparison reports no new address and a
    // drag carries the time alone.
    p.remembered_known = false;
    if (debugger_state* d = debugger_of(debugger_device())) {
        p.remembered_known = true;
        p.remembered_offset = d->addresses.track_data.offset;
        p.remembered_mode = d->addresses.track_data.mode;
    }
}

bool address_remembered_since_press() {
    const tchart_press_memory& p = tchart_press();
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !p.remembered_known) return false;
    return d->addresses.track_data.offset != p.remembered_offset || d->addresses.track_data.mode != p.remembered_mode;
}

int mouse_x(window_record* w) {
    const window_ops_state& m = mouse();
    // Cells become pixels of the graph area: column 12 with 10 fixed columns, cells 8 wide and a
    // remainder of 3 gives 19. Limiting the remainder keeps the result within its cell, so
    // positions in the label column stay negative, at most -1, and press can reject them.
    return (m.column - w->view.fixed_cols_shown) * tchart_cell_width(w) + std::min(m.rem_x, tchart_cell_width(w) - 1);
}
int mouse_y(window_record* w) {
    const window_ops_state& m = mouse();
    return (m.line - w->view.fixed_lines_shown) * tchart_cell_height(w) + std::min(m.rem_y, tchart_cell_height(w) - 1);
}
int mouse_line(window_record* w) { return mouse().line - w->view.fixed_lines_shown; }
int mouse_column(window_record* w) { return mouse().column - w->view.fixed_cols_shown; }

void publish(window_record* w, chart_window_state& c) {
    trace_source* s = source_of(c);
    if (!s) return;
    s->cursor = c.cursor_record;
    s->cursor_valid = 1;
    c.followed_record = c.cursor_record;
    const tchart_view_services& sv = tchart_window_services();
    // The visible time range goes out with the cursor, but only on a time axis. The width is
    // widened to 64 bits before the multiplication, because a wide range would overflow an int.
    if (has_time(c) && sv.publish_track)
        sv.publish_track(sv.ctx, c.cursor_mark_time, c.view_start,
                         c.view_start + int64_t(tchart_graph_width(w)) * c.time_per_pixel);
}

// The entry on a line of a CHART window gives its address: it becomes the
// tracked and the last address (the statistic windows that track select
// the entry). False for a line without an entry or an entry without an
// address.
bool pick_entry_address(const chart_window_state& c, int line) {
    if (line < 0 || line >= c.eval.order_count) return false;
    const teval_entry& e = c.eval.entries[size_t(c.eval.order[size_t(line)])];
    if (e.key_address == 0) return false;
    if (debugger_state* d = debugger_of(debugger_device())) {
        const address_value a{0, e.key_address, e.key_class, {}};
        remember_track_address(d->addresses, a);
        remember_last_address(d->addresses, a);
    }
    // The entry counts as picked even without a debugger to remember its address, so the line can
    // still be selected.
    return true;
}

// A press in the label column (mouse columns -1 and -2 are the last two
// label cells). TIMING lines: the last cell searches the next change of
// the line, the one before it the previous change, any other cell selects
// the channel; CHART lines: an entry with an address is picked.
int label_press(window_record* w, chart_window_state& c, int code) {
    // Clearing these first means a press that hits no line also removes the old selection.
    // tchart_window_event ignores pointer moves while selected_line or selected_entry_line is set.
    c.selected_line = c.selected_entry_line = c.highlight_line = -1;
    if (c.draw_mode != 0 || mouse_line(w) < 0) return 0;
    const int line = mouse_line(w) + w->view.scroll_line;
    c.zoom_window_pending = 0;
    if (line >= c.line_count) return 0;
    // The line stays selected (drawn over its rows up to the cursor) until
    // the next press.
    c.line_selection = 2;
    c.line_selection_line = line;
    w->update_flags |= tcf_redraw2;
    const int column = mouse_column(w);
    if (column == -1 || column == -2) {
        // Only code 2 searches. A double click arrives here with code 4 through label_double, so
        // it does not start another search. Neither case sets selected_line, so label_double then
        // finds nothing to rename.
        if (c.chart_kind == 0 && code == 2) tchart_find_change(w, line, column == -2);
        return 1;
    }
    c.highlight_line = line;
    if (c.chart_kind == 0) {
        c.selected_line = line;
        return 1;
    }
    if (c.show_groups && pick_entry_address(c, line)) {
        c.selected_entry_line = line;
        return 1;
    }
    return 0;
}

// A double click in the label column: a channel of a probe that names its
// channels is renamed; a CHART entry's code is listed.
int label_double(window_record* w, chart_window_state& c) {
    // The selection is made by the ordinary press, and the code below works from the fields it
    // sets, not from its result.
    label_press(w, c, 4);
    if (c.selected_entry_line >= 0 && c.selected_entry_line < c.eval.order_count) {
        const teval_entry& e = c.eval.entries[size_t(c.eval.order[size_t(c.selected_entry_line)])];
        char b[32];
        std::snprintf(b, sizeof b, "P:0x%08X", e.key_address);
        win_mark_all_changed();
        run(std::string("Data.List ") + b);
        return 1;
    }
    trace_source* s = source_of(c);
    if (c.selected_line >= 0 && s &&
        (s->kind == tsk_port || s->kind == tsk_kordian || s->kind == tsk_probe || s->kind == tsk_dorvak)) {
        run("NAME.S " + channel_name(c.line_channel[size_t(c.selected_line)]));
        return 1;
    }
    return 0;
}

// The cursor information (times from the reference, the zero time and the
// trigger, or the Zoom Window's width) in the window's in-place field.
void show_cursor_info(window_record* w) {
    const std::string t = tchart_cursor_info(w);
    if (t.empty()) return;
    const int column = mouse().column;
    win_edit_begin(w, t, 2, column - 1, mouse().line, column + 1, 1000);
}

int press(window_record* w, chart_window_state& c, int code) {
    if (mouse_column(w) < 0) return code == 4 ? label_double(w, c) : label_press(w, c, code);
    c.selected_line = c.selected_entry_line = c.highlight_line = -1;
    const int x = mouse_x(w);
    if (x < 0 || x >= tchart_graph_width(w)) return 0;
    bool consumed = false;
    // A press inside the open window, ends included, is handed to tchart_zoom_window. With the
    // cursor at 100 and the other end at 300, x 200 does so, while x 350 drops the window and
    // places the cursor.
    if (c.zoom_window_pending && (code == 2 || code == 4) && x >= std::min(c.cursor_x, c.zoom_window_x) &&
        x <= std::max(c.cursor_x, c.zoom_window_x)) {
        tchart_zoom_window(w);
        consumed = true;
    } else if (c.value_zoom_pending && (code == 2 || code == 4)) {
        const int y = mouse_y(w);
        if (y >= std::min(c.cursor_y, c.value_zoom_row) && y <= std::max(c.cursor_y, c.value_zoom_row)) {
            tchart_value_zoom_toggle(w);
            consumed = true;
        }
    }
    // These flags are cleared after the tests above, which depend on them. The press position is
    // stored even for a consumed press, so that later moves are measured from this press and not
    // from an older one.
    c.zoom_window_pending = c.value_zoom_pending = c.line_selection = 0;
    tchart_press().x = tchart_press().drag_x = x;
    tchart_press().y = tchart_press().drag_y = mouse_y(w);
    tchart_press().tick = ticks_ms();
    if (consumed) return 0;
    tchart_set_cursor_x(w, x);
    c.cursor_y = mouse_y(w);
    c.last_mouse_event = code;
    if (c.draw_mode == 0) {
        const int line = mouse_line(w) + w->view.scroll_line;
        if (line >= 0 && line < c.line_count) c.highlight_line = line;
    }
    w->update_flags |= tcf_redraw2;
    // The cursor must already be set here, because the text is computed from its time.
    if (code == 2 || code == 4 || code == 13) show_cursor_info(w);
    return 1;
}

}  // namespace

int tchart_window_event(window_record* w, int code) {
    chart_window_state* cp = tchart_of(w);
    if (!cp) return 0;
    chart_window_state& c = *cp;
    switch (code & 0xFFFF) {
        case 1:
            win_edit_end();
            tchart_choose_menu(w, mouse_column(w) < 0);
            return 0;
        case 3:
        // Forgetting the event ends both kinds of drag: further moves neither pan and zoom (13)
        // nor start a drag of the cursor's time (2).
        case 14: c.last_mouse_event = -1; return 0;
        case 4:
            if (mouse_column(w) < 0) return label_double(w, c);
            // With no window open, a double click in the graph zooms and then behaves like a held
            // event 13, so moves pan and zoom. With one open it goes to press, which can close it.
            if (!c.zoom_window_pending && !c.value_zoom_pending) {
                win_edit_end();
                tchart_zoom_press(w, -1);
                c.last_mouse_event = 13;
                return 1;
            }
            return press(w, c, 4);
        case 6: return 1;
        case 7:
            c.zoom_window_pending = c.value_zoom_pending = 0;
            return 0;
        // A press never starts the window system's text drag: the chart
        // starts its own (the cursor's time) from the moves below, so the
        // press reaches it at once and the moves follow.
        case hook_drag_test: return 0;
        // The end of a click: the press did the work.
        case hook_double_done: return 0;
        case hook_pointer_move:
        case 8: {
            if (c.selected_line != -1 || c.selected_entry_line != -1) return 0;
            const int x = mouse_x(w), y = mouse_y(w);
            if (c.last_mouse_event == 13) {
                const int dx = x - tchart_press().drag_x, dy = y - tchart_press().drag_y;
                // Mostly horizontal movement moves the cursor and publishes it; otherwise each
                // pixel of vertical movement is one zoom step, so 3 pixels down make three steps
                // of +1.
                if (std::abs(dx) > std::abs(dy)) {
                    tchart_set_cursor_x(w, std::clamp(x, 0, std::max(tchart_graph_width(w) - 1, 0)));
                    publish(w, c);
                } else {
                    for (int i = 0; i < std::abs(dy); ++i) tchart_zoom_step(w, dy > 0 ? 1 : -1);
                }
                // The origin advances with every move, so that the next one counts only the new
                // distance. Left in place, the same pixels would be zoomed again.
                tchart_press().drag_x = x, tchart_press().drag_y = y;
                w->update_flags |= tcf_redraw2;
                return 1;
            }
            // A zoom window starts after at least 3 pixels, more across than down: 3 across and 1
            // down starts it, 3 and 3 does not. The pending flags keep an open window from being
            // started again by the next move.
            if (std::abs(x - tchart_press().x) > 2 && std::abs(x - tchart_press().x) > std::abs(y - tchart_press().y) &&
                !c.value_zoom_pending && !c.zoom_window_pending)
                tchart_zoom_window(w);
            if (c.draw_mode != 0 && std::abs(y - tchart_press().y) > 49 && !c.zoom_window_pending && !c.value_zoom_pending)
                tchart_value_zoom_toggle(w);
            if (c.zoom_window_pending) {
                // The inner max keeps the upper bound from falling below 0 for a graph of no
                // width, which std::clamp does not allow.
                tchart_set_cursor_x(w, std::clamp(x, 0, std::max(tchart_graph_width(w) - 1, 0)));
                w->update_flags |= tcf_redraw2;
            }
            if (c.value_zoom_pending) {
                c.cursor_y = y;
                w->update_flags |= tcf_redraw2;
            }
            // A left press dragged away from the lines carries the cursor's
            // time to another chart.
            if (c.last_mouse_event == 2 && !c.zoom_window_pending && !c.value_zoom_pending) {
                const bool in_lines = y >= 0 && y < tchart_graph_height(w);
                if (!in_lines || std::abs(y - tchart_press().y) >= 3) {
                    // Forgetting the press first means that further moves do not start the drag a
                    // second time.
                    c.last_mouse_event = -1;
                    win_start_drag(0, address_remembered_since_press() ? ":TA:" : ":T:");
                }
            }
            return 1;
        }
        case 15:
            win_edit_end();
            tchart_zoom_press(w, 1);
            return 1;
        case 18: return tchart_remove_line(w);
        case 100:
            remember_at_press();
            publish(w, c);
            return 1;
        case 106: {
            // A chart's cursor dropped here: centre on the tracking time.
            const std::string& text = windows().event_text;
            // Both drag texts, ":T:" and ":TA:", match here. A chart in record mode accepts the
            // drop but does not move, having no time axis to centre.
            if (text.size() >= 2 && text[0] == ':' && text[1] == 'T') {
                if (has_time(c)) {
                    c.pending_action = 2;
                    c.pending_time = host_queries().track_time;
                    w->update_flags |= tcf_moved_zero | tcf_live;
                }
                return 1;
            }
            // Any other text presets the Find dialog of the window's
            // source (an address text becomes the remembered address).
            trace_source* s = source_of(c);
            if (!s || s->kind == tsk_port || !c.store) return 1;
            std::string preset = text;
            if (!text.empty() && text[0] == ':') {
                // Other texts that begin with a colon are markers, not search text. One with an A
                // in second or third place stands for the remembered address, which is formatted
                // as the preset; the rest are accepted without opening the dialog.
                const bool address = (text.size() > 1 && text[1] == 'A') || (text.size() > 2 && text[2] == 'A');
                debugger_state* d = debugger_of(debugger_device());
                if (!address || !d) return 1;
                char b[address_text_max + 4];
                format_address(d->addresses, b, d->addresses.track_data);
                preset = b;
            }
            tfind_dialog_open(*c.store, w, s, preset.c_str(), false);
            return 1;
        }
        case 117: {
            // A right press on the selection keeps it (1); anywhere else
            // (0) the press goes on as a press, so that it places the
            // cursor or selects a channel line before the menu opens.
            const int x = mouse_x(w), y = mouse_y(w);
            if (x < 0 || x >= tchart_graph_width(w)) return 0;
            if (c.zoom_window_pending && x >= std::min(c.cursor_x, c.zoom_window_x) &&
                x <= std::max(c.cursor_x, c.zoom_window_x))
                return 1;
            if (c.value_zoom_pending && y >= std::min(c.cursor_y, c.value_zoom_row) &&
                y <= std::max(c.cursor_y, c.value_zoom_row))
                return 1;
            // A press less than 10 pixels from the cursor counts as on it: with the cursor at 100,
            // x 91 to 109 keeps it. The value -1 means there is no cursor.
            if (c.cursor_x != -1 && std::abs(x - c.cursor_x) < 10) return 1;
            return 0;
        }
        case 528:
            // The wheel's lines come as the next vertical scroll amount,
            // which the scroll callback turns into zoom steps.
            c.wheel_pending = true;
            return 1;
        // Codes without a case of their own are treated as presses, among them 2 and 13, so a new
        // event that should not move the cursor needs its own case.
        default: return press(w, c, code & 0xFFFF);
    }
}

}  // namespace ksx

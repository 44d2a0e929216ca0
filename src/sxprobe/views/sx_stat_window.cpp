/*
 * Shows statistics of a recording in text windows and runs the STATistic and PROTOcol commands. A
 * command that opens a statistic parses its whole line, fills a window state, sets up the analysis
 * and passes the state to open_window(), which stores it in the module and links it to the window.
 * From then on sx_stat_paint() drives the work: it analyses for a limited time, rebuilds the text
 * lines and asks to be called again until the analysis is done. Keys, menu and mouse find the
 * state through sx_stat_of(), and many of them act by composing a command line. The sort order is
 * shared by all the windows.
 */
#include "sxprobe/views/sx_stat_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "expr/record_range.h"
#include "core/message.h"
#include "screen/text_lines.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_timing_view.h"
#include "sxprobe/views/sx_search.h"
#include "sxprobe/views/sx_stat_config_dialog.h"
#include "trace/protocol.h"

namespace ksx {

namespace {

// Time budget of one sx_stat_slice() call. A long recording is spread over many paints, so the
// progress line can be shown in between.
constexpr uint32_t slice_ms = 100;
// The fixed lines: one a printout shows only, the status, the column titles.
constexpr int fixed_lines = 3;

// Owns the state of each statistic window, while the windows hold plain pointers to it. The
// unique_ptr keeps a state at its address when the vector grows or loses another entry.
struct stat_module {
    std::vector<std::unique_ptr<sx_stat_window>> windows;
    sx_stat_order order;
};
stat_module& sm() {
    static stat_module m;
    return m;
}

// The formatters return the length they wrote, and the string is made from that length, so it does
// not depend on a terminating zero.
std::string time10(int64_t t) {
    char b[40];
    return std::string(b, size_t(format_time10(b, t)));
}
std::string time20(int64_t t) {
    char b[40];
    return std::string(b, size_t(format_time_seconds20(b, t)));
}
std::string time_compact(int64_t t) {
    char b[40];
    return std::string(b, size_t(format_time_compact(b, t)));
}
// Ratios count thousandths of a percent: 100,000 is 100 percent, and 1 of 8 is 12,500.
std::string percent(int32_t v) {
    char b[16];
    return std::string(b, size_t(format_percent(b, v)));
}
// Right-aligned text keeps its end, left-aligned text its start.
std::string fit(std::string s, int width, bool right) {
    // A negative width counts as zero. For "12345" and width 3, right alignment gives "345" and
    // left alignment "123"; "ab" in width 4 becomes "  ab" or "ab  ".
    const size_t w = size_t(std::max(width, 0));
    if (s.size() > w) return right ? s.substr(s.size() - w) : s.substr(0, w);
    return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

// A bar of `width` - 1 positions after one blank, as the window's cells
// would show it (glyph codes kept as characters).
std::string bar_text(const window_record* w, int32_t value, int width, bool log) {
    // The output calls are directed into this buffer instead of the window. Position 0 stays
    // unwritten and becomes the leading blank, and the bar takes the width - 1 cells after it. The
    // string is made with an explicit length, so unwritten zero cells do not cut it short; they
    // turn into blanks below. The width must stay below the buffer size; the bar columns use 51.
    char buf[128] = {};
    win_select_text_buffer(buf, sizeof buf - 1);
    out_position(1, 0);
    win_put_percent_bar(w, value, width - 1, width - 1, log);
    std::string t(buf, size_t(width));
    for (char& ch : t)
        if (ch == 0) ch = ' ';
    return t;
}

std::string bar_heading(int width, bool log) {
    char ticks[128] = {}, labels[128] = {};
    // Only the label row of the scale is used. The blank in front of it matches the blank that
    // bar_text() leaves before the bar, so the labels stand over the right cells.
    bar_scale_build(ticks, labels, nullptr, width - 1, log);
    return fit(" " + std::string(labels), width, false);
}

}  // namespace

sx_stat_order& sx_stat_sorting() { return sm().order; }

// The read function captures the view by value and so does not refer to the argument after the
// return. `source` is only borrowed: the caller must keep it alive as long as the result is used.
sx_stat_recording sx_stat_recording_of(const sx_view_recording& v, const sx_item_source* source) {
    sx_stat_recording r;
    r.read = [v](int32_t n, sx_record& out) { return sx_view_read(v, n, out); };
    r.first = sx_view_first(v);
    r.last = sx_view_last(v);
    r.source = source;
    sx_record rec;
    // An empty recording has its last record before its first, and its start and end times then
    // keep their defaults.
    if (r.last >= r.first) {
        if (sx_view_read(v, r.first, rec)) r.start_time = rec.time();
        if (sx_view_read(v, r.last, rec)) r.end_time = rec.time();
    }
    // The size limit applies only to the live recording; for a loaded file max_records keeps its
    // default.
    if (v.copy && !v.file && v.copy->set.state != sxs_file) r.max_records = sx_size_limit(*v.copy) + 1;
    return r;
}

std::string sx_stat_cell(const window_record* w, const sx_stat_context& c, const sx_stat_bucket& b,
                         const sx_stat_column& col) {
    // Without a counted interval the stored minimum has no meaning, so 0 is shown. The average
    // below is guarded the same way, which also avoids a division by zero.
    const int64_t shortest = b.intervals ? b.shortest : 0;
    auto time_cell = [&](int64_t t) { return fit(col.fixed ? time20(t) : time10(t), col.width, true); };
    switch (col.kind) {
        case scc_time: return time_cell(b.total);
        case scc_min: return time_cell(shortest);
        case scc_max: return time_cell(b.longest);
        case scc_average: return time_cell(b.intervals ? b.total / b.intervals : 0);
        case scc_count: {
            char t[32];
            // Seven digits, the point and five blanks fill the 13 positions that add_column()
            // gives this column. A longer number pushes only blanks out of the cell, up to 12
            // digits. The heading right-aligns "count" in 8 positions so that it ends above the
            // point.
            std::snprintf(t, sizeof t, "%7lld.     ", static_cast<long long>(b.intervals));
            return fit(t, col.width, false);
        }
        case scc_ratio: return fit(percent(b.ratio), col.width, true);
        case scc_bar: return bar_text(w, b.ratio, col.width, col.log);
        case scc_cratio:
        case scc_cbar: {
            // The share of the bucket's intervals among all samples, whereas the ratio column
            // shows a value already stored in the bucket. The product is formed before the
            // division to keep the fraction: 1 interval of 3 samples gives 33,333.
            const int32_t v = c.samples ? int32_t(b.intervals * 100'000 / c.samples) : 0;
            return col.kind == scc_cratio ? fit(percent(v), col.width, true) : bar_text(w, v, col.width, col.log);
        }
        default: return std::string(size_t(std::max(col.width, 0)), ' ');
    }
}

namespace {

std::string column_heading(const sx_stat_column& col) {
    switch (col.kind) {
        case scc_time: return fit("time", col.width, true);
        case scc_min: return fit("min", col.width, true);
        case scc_max: return fit("max", col.width, true);
        case scc_average: return fit("avr", col.width, true);
        case scc_count: return fit(fit("count", 8, true), col.width, false);
        case scc_ratio: return fit("ratio", col.width, true);
        case scc_cratio: return fit("cratio ", col.width, true);
        default: return bar_heading(col.width, col.log);
    }
}

// Splits the statistics into two families. Duration and distance count into `bins`, and the
// window's `selected` is then a bin number, which is also its line. The others collect `buckets`
// shown in the sequence of `order`, and `selected` is then a bucket index. Code that uses
// `selected` has to ask this first.
bool interval_kind(const sx_stat_context& c) { return c.kind == ssk_duration || c.kind == ssk_distance; }

}  // namespace

std::string sx_stat_status(const sx_stat_window& v) {
    const sx_stat_context& c = v.ctx;
    if (interval_kind(c)) {
        std::string s = "samples: " + std::to_string(c.measurements) + ".";
        // Starts the averages at the same position whatever the number of digits, so the line does
        // not jump while the count grows.
        s.resize(30, ' ');
        // No average exists before the first measurement; blanks of the same width hold the
        // places.
        if (c.measurements) {
            s += "avr:" + time10(c.sum / c.measurements) + "  min:" + time10(c.shortest) + "  max:" + time10(c.longest);
        } else {
            s += "avr:" + std::string(10, ' ') + "  min:" + std::string(10, ' ') + "  max:" + std::string(10, ' ');
        }
        if (c.flags & ssf_accumulate) s += "  ACCUMULATE";
        return s;
    }
    std::string s = "samples: " + std::to_string(c.samples) + ".";
    s.resize(20, ' ');
    s += "total: " + time_compact(c.total_time);
    // The message starts at position 42, or one blank after the total if that already reaches
    // further. A line of 37 characters grows to 42, one of 45 to 46, so the total is not cut.
    s.resize(std::max<size_t>(s.size() + 1, 42), ' ');
    // There is room for one message, and an overflow takes precedence over the ACCUMULATE note.
    if (c.state == sss_no_memory) s += "memory overflow";
    else if (c.state == sss_full || c.state == sss_too_long)
        s += "function overflow at " + std::to_string(c.stop_record) + ".";
    else if (c.flags & ssf_accumulate) s += "ACCUMULATE";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The paint function serves as the type mark: `priv` may be read as a pointer to our state only if
// on_draw is sx_stat_paint. The result is also null after close_window() has cleared the stored
// pointer, so callers must test it.
sx_stat_window* sx_stat_of(window_record* w) {
    if (!w || w->on_draw != sx_stat_paint || !w->priv) return nullptr;
    return *static_cast<sx_stat_window**>(w->priv);
}

namespace {

// "PROCESSING" with its first k characters shown as progress.
std::string processing(const sx_stat_context& c, const sx_stat_recording& r) {
    // The number of capitals shows the progress. With 400 of 1000 records done, k is 1 + 4 = 5 and
    // the text reads "PROCEssing". The 64-bit product avoids an overflow with large record
    // numbers, and the clamp keeps k within the word.
    int k = 1;
    if (c.kind == ssk_protocol) {
        if (!c.events.empty() && c.next >= 0) k = int(1 + 10 * int64_t(c.next) / int64_t(c.events.size()));
    } else if (r.count() > 0 && c.next != sx_no_record) {
        k = int(1 + 10 * (int64_t(c.next) - r.first) / r.count());
    }
    k = std::clamp(k, 1, 10);
    std::string t = "PROCESSING";
    for (int i = k; i < 10; ++i) t[size_t(i)] = char(std::tolower(static_cast<unsigned char>(t[size_t(i)])));
    return t;
}

// The first three entries are the fixed lines, so their number has to agree with fixed_lines. The
// bucket lines follow c.order, and event() uses the same order to get from a clicked line back to
// its bucket; a change of the sequence must be made in both places.
std::vector<std::string> distrib_lines(window_record* w, sx_stat_window& v) {
    sx_stat_context& c = v.ctx;
    std::vector<std::string> l;
    l.push_back("");
    l.push_back(sx_stat_status(v));
    const char* key_head = c.kind == ssk_protocol ? "protocol" : (c.flags & ssf_before) ? "address" : "  class";
    std::string head = fit(key_head, sx_stat_key_column - 1, true) + "|";
    for (const sx_stat_column& col : v.columns) head += column_heading(col);
    l.push_back(head);
    for (int32_t i : c.order) {
        if (i < 0 || size_t(i) >= c.buckets.size()) continue;
        const sx_stat_bucket& b = c.buckets[size_t(i)];
        std::string line = fit(b.text, sx_stat_key_column - 1, true) + "|";
        for (const sx_stat_column& col : v.columns) line += sx_stat_cell(w, c, b, col);
        l.push_back(line);
    }
    return l;
}

std::vector<std::string> interval_lines(window_record* w, sx_stat_window& v) {
    sx_stat_context& c = v.ctx;
    const bool log = (c.flags & ssf_log) != 0;
    std::vector<std::string> l;
    l.push_back("");
    l.push_back(sx_stat_status(v));
    l.push_back("    up to |count      ratio   " + bar_heading(51, log));
    // There are two bins more than bin_count: bin 0 takes what lies below the lower bound and the
    // last one what lies above the range. With lower bound 0, width 10 and 3 bins the labels are
    // "<" with the lower bound, then 10, 20 and 30 as upper bounds, then ">".
    for (int k = 0; k <= c.bin_count + 1 && size_t(k) < c.bins.size(); ++k) {
        std::string bound;
        if (k == 0) bound = "<" + time_compact(c.lower);
        else if (k <= c.bin_count) bound = time10(c.lower + int64_t(k) * c.width);
        else bound = ">";
        std::string line = fit(bound, sx_stat_bin_column - 1, true) + "|";
        const sx_stat_bin& b = c.bins[size_t(k)];
        char t[32];
        std::snprintf(t, sizeof t, "%10lld.", static_cast<long long>(b.count));
        // The share is taken from all measurements, including those in the two outer bins.
        const int32_t ratio = c.measurements ? int32_t(b.count * 100'000 / c.measurements) : 0;
        line += t + percent(ratio) + bar_text(w, ratio, 51, log);
        l.push_back(line);
    }
    return l;
}

void draw_lines(window_record* w, const std::vector<std::string>& lines, bool busy, int32_t selected_line) {
    win_draw_text_lines(w, lines, fixed_lines, busy, selected_line);
}

int32_t selected_line(const sx_stat_window& v) {
    if (v.selected < 0) return -1;
    if (interval_kind(v.ctx)) return v.selected;
    // The selection names a bucket, so its line is searched in the current order. This way the
    // highlight follows the bucket when the list is sorted differently.
    for (size_t i = 0; i < v.ctx.order.size(); ++i)
        if (v.ctx.order[i] == v.selected) return int32_t(i);
    return -1;
}

}  // namespace

// Returns 0 for a window without our state, -1 while the analysis still has work to do, and 1
// otherwise. The order matters: readable recording, restart on new data, one slice of analysis,
// sorting, and only then the text lines.
int sx_stat_paint(window_record* w) {
    sx_stat_window* vp = sx_stat_of(w);
    if (!vp) return 0;
    sx_stat_window& v = *vp;
    if (!sx_view_readable(v.rec)) {
        v.unavailable = true;
        // Asks for another paint, so the window carries on by itself once the recording can be
        // read. The analysis done so far is left alone.
        w->update_flags |= wu_live;
        return 1;
    }
    v.unavailable = false;
    // A new recording: start again (from the accumulated copy with ACCUMULATE).
    const int32_t changes = v.rec.copy ? v.rec.copy->rec.change_counter : 0;
    // The commands store the counter when they create the window, so the first paint does not take
    // the existing recording for a new one.
    if (changes != v.seen_changes) {
        v.seen_changes = changes;
        sx_stat_new_recording(v.ctx);
    }
    if (v.proto) {
        // The decoder's events are the samples; a new decoding starts again.
        const int d = sx_protocol_decode(*v.proto);
        // A negative result ends the paint without asking for another one, and 1 reports a new set
        // of events. With other results the analysis continues on the events it already holds.
        if (d < 0) {
            v.unavailable = true;
            return 1;
        }
        if (d == 1) {
            v.ctx.events = sx_protocol_events(*v.proto);
            sx_stat_new_recording(v.ctx);
        }
    }
    // Kept in the window state because the recording made next stores only its address.
    v.source = sx_view_item_source(v.rec);
    const sx_stat_recording r = sx_stat_recording_of(v.rec, &v.source);
    const bool done = sx_stat_slice(v.ctx, r, slice_ms);
    // Buckets are sorted only when complete. As this runs on each later paint too, a changed sort
    // order also reaches windows that were still busy when SORT was given.
    if (done && !interval_kind(v.ctx)) sx_stat_sort(v.ctx, sm().order.sort, sm().order.patterns);
    if (!done) {
        w->update_flags |= wu_live;
        std::vector<std::string> lines;
        // With FULL no partial results appear, only the progress text. The three empty strings
        // stand for the fixed lines; the second must exist because the progress is put in front of
        // it.
        if (v.ctx.flags & ssf_full) {
            lines = {"", "", ""};
        } else {
            lines = interval_kind(v.ctx) ? interval_lines(w, v) : distrib_lines(w, v);
        }
        lines[1] = processing(v.ctx, r) + "  " + lines[1];
        v.lines = lines;
        draw_lines(w, lines, true, -1);
        return -1;
    }
    v.lines = interval_kind(v.ctx) ? interval_lines(w, v) : distrib_lines(w, v);
    draw_lines(w, v.lines, false, selected_line(v));
    return 1;
}

namespace {

// Also called by open_window() for a record that is used again, so it must leave the window
// without any link to the old state.
void close_window(window_record* w) {
    sx_stat_window* v = sx_stat_of(w);
    if (!v) return;
    sx_stat_config_window_closed(w);
    // Erasing the entry destroys the state, and `v` must not be used afterwards. The pointer in
    // `priv` is cleared for the same reason: sx_stat_of() then returns null for this window.
    auto& r = sm().windows;
    r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& p) { return p.get() == v; }), r.end());
    *static_cast<sx_stat_window**>(w->priv) = nullptr;
}

// Selecting a line: the bucket's first record becomes the recording's
// current record (DistriB); a bin remembers its records.
void list_at(bool maximum);

int event(window_record* w, int code) {
    sx_stat_window* v = sx_stat_of(w);
    // A double selection in a histogram lists from the bin's first record.
    if (v && code == 4 && interval_kind(v->ctx) && v->selected >= 0) {
        list_at(false);
        return 1;
    }
    if (!v || code != 2) return 0;
    const window_ops_state& m = mouse();
    if (m.window != w) return 0;
    const int line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
    if (line < 0) return 0;
    if (interval_kind(v->ctx)) {
        if (line >= int(v->ctx.bins.size())) return 0;
        v->selected = line;
    } else {
        if (line >= int(v->ctx.order.size())) return 0;
        // The bucket index is stored, not the line, because sorting changes the lines.
        // selected_line() does the reverse step.
        v->selected = v->ctx.order[size_t(line)];
        const int32_t first = v->ctx.buckets[size_t(v->selected)].first_record;
        if (first != sx_no_record) sx_goto_record(v->rec, first);
    }
    w->update_flags |= wu_redraw;
    return 1;
}

window_record* current_stat() { return sx_stat_of(windows().current) ? windows().current : nullptr; }

std::string group_word(const sx_stat_window& v) { return v.rec.pattern ? "Pattern" : "Analyzer"; }

void list_all_key(const cmd_call&) {
    sx_stat_window* v = sx_stat_of(current_stat());
    if (!v) return;
    // Repeats the statistic as a command line from the stored texts, with ALL as the column list.
    // The options must be written in the form that parse_options() accepts for this kind.
    std::string t = group_word(*v) + (v->ctx.kind == ssk_protocol ? ".STAT.Protocol " : ".STAT.DistriB ") + v->items_text;
    if (v->ctx.flags & ssf_before) t += " /BEFORE";
    if (!v->ctx.filter_text.empty()) t += " /Filter " + v->ctx.filter_text;
    t += " /List ALL";
    if (v->ctx.flags & ssf_accumulate) t += " /Accumulate";
    if (v->rec.file) t += " /FILE";
    sx_tview_neighbours().execute(t);
}

void chart_key(const cmd_call&) {
    sx_stat_window* v = sx_stat_of(current_stat());
    if (!v) return;
    std::string t = group_word(*v) + ".Chart.";
    if (v->ctx.kind == ssk_protocol) {
        // The chart takes the decoder this window selected.
        sx_protocol_selected() = v->items_text;
        t += "PROTOCOL";
        if (!v->ctx.filter_text.empty()) t += " /Filter " + v->ctx.filter_text;
    } else if (v->ctx.kind == ssk_distrib) {
        t += "DistriB " + v->items_text;
        if (!v->ctx.filter_text.empty()) t += " /Filter " + v->ctx.filter_text;
    } else if (v->ctx.kind == ssk_duration) {
        t += "DURation";
        // Indexed by the pair value, so the entries have to stay in the order of the ssp_
        // constants. The mask limits the index to the four entries.
        static constexpr const char* pairs[] = {" /ATOA", "", " /BTOA", " /BTOB"};
        t += pairs[v->ctx.pair & 3];
        if (!v->ctx.text_a.empty()) t += " /FilterA " + v->ctx.text_a;
        if (!v->ctx.text_b.empty()) t += " /FilterB " + v->ctx.text_b;
    } else {
        t += "DIStance";
        if (!v->ctx.filter_text.empty()) t += " /Filter " + v->ctx.filter_text;
    }
    if (v->rec.file) t += " /FILE";
    sx_tview_neighbours().execute(t);
}

void setup_key(const cmd_call&) {
    if (sx_stat_window* v = sx_stat_of(current_stat())) sx_tview_neighbours().execute(group_word(*v));
}

// The keys change only the analysis context. This makes sure that sx_stat_paint() is called again
// and goes on with the changed context.
void restart_window(window_record* w) {
    w->update_flags |= wu_redraw | wu_live;
    w->active = 1;
}

void init_key(const cmd_call&) {
    window_record* w = current_stat();
    if (sx_stat_window* v = sx_stat_of(w)) {
        sx_stat_restart(v->ctx, false);
        restart_window(w);
    }
}
// The value comes from the key's table row: Zoom+ has 0 and passes -1, Zoom- has 1 and passes 1.
// move_key() uses the same scheme for Move< and Move>.
void zoom_key(const cmd_call& call) {
    window_record* w = current_stat();
    if (sx_stat_window* v = sx_stat_of(w)) {
        sx_stat_zoom(v->ctx, call.rec.value == 0 ? -1 : 1);
        restart_window(w);
    }
}
void move_key(const cmd_call& call) {
    window_record* w = current_stat();
    if (sx_stat_window* v = sx_stat_of(w)) {
        sx_stat_move(v->ctx, call.rec.value == 0 ? -1 : 1);
        restart_window(w);
    }
}
// The column dialog of the window.
void config_key(const cmd_call&) {
    if (window_record* w = current_stat()) sx_stat_config_open(w);
}

// The records the selected line knows: the first and the maximum.
int32_t selected_record(const sx_stat_window& v, bool maximum) {
    if (v.selected < 0) return sx_no_record;
    if (interval_kind(v.ctx)) {
        // The selection is not cleared when the analysis restarts, so it can lie beyond the bins
        // or buckets that exist now and has to be checked each time.
        if (size_t(v.selected) >= v.ctx.bins.size()) return sx_no_record;
        const sx_stat_bin& b = v.ctx.bins[size_t(v.selected)];
        return maximum ? b.longest_record : b.lowest_record;
    }
    if (size_t(v.selected) >= v.ctx.buckets.size()) return sx_no_record;
    const sx_stat_bucket& b = v.ctx.buckets[size_t(v.selected)];
    return maximum ? b.longest_record : b.first_record;
}

window_record* menu_window() {
    window_record* w = windows().current;
    return sx_stat_of(w) ? w : nullptr;
}

// Lists the recording from the record of the selected line, for example "A.L 120." or, for a
// pattern recording, "P.L 120.". Nothing happens while that record is not known. It works on the
// current window, so it is meant for menu entries and window events.
void list_at(bool maximum) {
    sx_stat_window* v = sx_stat_of(menu_window());
    if (!v) return;
    const int32_t n = selected_record(*v, maximum);
    if (n == sx_no_record) return;
    std::string t = std::string(v->rec.pattern ? "P" : "A") + ".L " + std::to_string(n) + ".";
    if (v->rec.file) t += " /FILE";
    sx_tview_neighbours().execute(t);
}
void list_first_item(const cmd_call&) { list_at(false); }
void list_max_item(const cmd_call&) { list_at(true); }

constexpr command_record stat_menu[] = {
    cmd_header(),
    cmd_menu_title("Statistic"),
    cmd_menu("[:alist]List first", "", list_first_item),
    cmd_menu("[:alist]List max", "", list_max_item),
    cmd_end(),
};

// The entries are greyed while their record is not known.
uint32_t stat_menu_state(window_record* w, const command_record& r) {
    const sx_stat_window* v = sx_stat_of(w);
    if (!v || !r.abbrev) return local_menu_declared_state(w, r);
    // The entry is recognised by its complete text. If the text in stat_menu changes, it must
    // change here too, or the entry is judged by the first record instead of the maximum.
    const bool maximum = std::string(r.abbrev) == "[:alist]List max";
    return selected_record(*v, maximum) == sx_no_record ? lm_greyed : local_menu_declared_state(w, r);
}

constexpr local_menu_tables stat_menus{{stat_menu, stat_menu_state}, {}, nullptr};

constexpr command_record distrib_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", setup_key),
    cmd_menu("[:wconfig]Config...", " Config  ", config_key),
    cmd_menu("[:perf]List all", "List all ", list_all_key),
    cmd_menu("[:achart]Chart", "  Chart  ", chart_key),
    cmd_menu("[:init]Init", "  Init   ", init_key),
    cmd_end(),
};
// There is no Config key here: histograms have a fixed layout, and LISTCONFIG leaves these windows
// unchanged.
constexpr command_record interval_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", setup_key),
    cmd_menu("[:aprofile]Chart", "  Chart  ", chart_key),
    cmd_menu("[:zoominx]Zoom", "  Zoom+  ", zoom_key).param(0),
    cmd_menu("[:zoomoutx]Zoom", "  Zoom-  ", zoom_key).param(1),
    cmd_menu("[:uppage]Move", "  Move<  ", move_key).param(0),
    cmd_menu("[:downpage]Move", "  Move>  ", move_key).param(1),
    cmd_menu("[:init]Init", "  Init   ", init_key),
    cmd_end(),
};

// --- columns --------------------------------------------------------------------------------

enum column_word : int32_t {
    // The nine column words carry the values of the scc_ kinds, because parse_columns() passes
    // them on as kinds. Both sequences must stay the same. DEFault and ALL stand for groups of
    // columns and get values outside that range.
    cw_time = scc_time, cw_min, cw_max, cw_average, cw_count, cw_ratio, cw_bar, cw_cratio, cw_cbar,
    cw_default = 20, cw_all,
};
constexpr command_record column_words[] = {
    cmd_header(),
    cmd_value({"TI", "TIME"}, cw_time),
    cmd_value({"MIN", "MIN"}, cw_min),
    cmd_value({"MAX", "MAX"}, cw_max),
    cmd_value({"AVR", "AVERAGE"}, cw_average),
    cmd_value({"C", "COUNT"}, cw_count),
    cmd_value({"R", "RATIO"}, cw_ratio),
    cmd_value({"BAR", "BAR"}, cw_bar),
    cmd_value({"CR", "CRATIO"}, cw_cratio),
    cmd_value({"CBAR", "CBAR"}, cw_cbar),
    cmd_value({"DEF", "DEFAULT"}, cw_default),
    cmd_value({"ALL", "ALL"}, cw_all),
    cmd_end(),
};
enum bar_word : int32_t { bw_log = 1, bw_linear };
constexpr command_record bar_words[] = {
    cmd_header(),
    cmd_value({"LOG", "LOG"}, bw_log),
    cmd_value({"LIN", "LINEAR"}, bw_linear),
    cmd_end(),
};
enum format_word : int32_t { fw_default = 1, fw_len, fw_auto, fw_fixed };
constexpr command_record format_words[] = {
    cmd_header(),
    cmd_value({"DEF", "DEFAULT"}, fw_default),
    cmd_value({"LEN", "LEN"}, fw_len),
    cmd_value({"TA", "TIMEAUTO"}, fw_auto),
    cmd_value({"TF", "TIMEFIXED"}, fw_fixed),
    cmd_end(),
};

bool time_column(int kind) { return kind >= scc_time && kind <= scc_average; }

// `len` 0 means that no width was given and the default of the time format applies.
struct column_format {
    bool fixed = false;
    int len = 0;
};

void add_column(std::vector<sx_stat_column>& out, int kind, const column_format& f, bool log = true) {
    // Checked for each column separately, so the groups count in full: DEFault adds seven columns
    // and ALL nine.
    if (int(out.size()) >= sx_stat_columns_max) raise_cmd_error_at_element("##cbf_tmitems");
    sx_stat_column col;
    col.kind = kind;
    col.fixed = f.fixed;
    col.log = log;
    switch (kind) {
        case scc_count: col.width = 13; break;
        case scc_ratio:
        case scc_cratio: col.width = 8; break;
        case scc_bar:
        case scc_cbar: col.width = 51; break;
        // Only the time columns take a width from the format. A given %LEN wins, otherwise it is
        // 20 for the fixed format and 10 for the automatic one.
        default: col.width = f.len ? f.len : f.fixed ? 20 : 10; break;
    }
    out.push_back(col);
}

void add_default(std::vector<sx_stat_column>& out, const column_format& f) {
    for (int k : {scc_time, scc_min, scc_max, scc_average, scc_count, scc_ratio}) add_column(out, k, f);
    add_column(out, scc_bar, f, true);
}

bool at_columns_end() {
    const char ch = skip_blanks();
    return !ch || ch == '/';
}

// Column keywords and formats up to the end or an option.
std::vector<sx_stat_column> parse_columns() {
    // A format holds for all following columns until it is changed. "%TimeFixed TIme %LEN 24. MIN
    // Count" gives a fixed time of width 20, a fixed minimum of width 24 and a count of width 13.
    // An empty line gives an empty list.
    std::vector<sx_stat_column> out;
    column_format f;
    interp_state& in = interp();
    while (!at_columns_end()) {
        if (skip_blanks() == ',') {
            ++in.scan;
            continue;
        }
        if (skip_blanks() == '%') {
            ++in.scan;
            args_need_keyword(format_words);
            // These words follow a percent sign. "%DEFault" therefore drops the formats, while
            // "DEFault" alone adds the default columns.
            switch (cmd_last_match()->value) {
                case fw_default: f = column_format{}; break;
                case fw_len: {
                    args_value(" <width> ");
                    const int64_t n = args_value_number();
                    if (n < 4) raise_cmd_error_at_element("##cbf_valtoosmall");
                    if (n > 80) raise_cmd_error_at_element("##cbf_valtoolarge");
                    f.len = int(n);
                    break;
                }
                case fw_auto: f.fixed = false; break;
                case fw_fixed: f.fixed = true; break;
                default: break;
            }
            continue;
        }
        args_need_keyword(column_words);
        const int32_t k = cmd_last_match()->value;
        if (k == cw_default) {
            add_default(out, f);
        } else if (k == cw_all) {
            add_default(out, f);
            add_column(out, scc_cratio, f);
            add_column(out, scc_cbar, f, true);
        } else if (k == cw_bar || k == cw_cbar) {
            bool log = true;
            // The scale word is optional. Without LOG or LINear the bar is logarithmic, and the
            // next word is left to be read as a column.
            if (!at_columns_end() && args_try_keyword(bar_words)) log = cmd_last_match()->value == bw_log;
            add_column(out, k, f, log);
        } else {
            // Works on a copy, so that a count or ratio column does not cancel a %LEN meant for
            // time columns further on.
            column_format g = f;
            if (!time_column(k)) g.len = 0;
            add_column(out, k, g);
        }
    }
    return out;
}

// --- commands -----------------------------------------------------------------------------

constexpr command_record file_words[] = {cmd_header(), cmd_value("FILE", 1), cmd_end()};

// The values are also bit positions in accepted(), so they must stay below 64.
enum stat_option : int32_t {
    so_file = 1, so_before, so_after, so_list, so_filter, so_accumulate, so_incremental, so_full,
    so_atoa, so_atob, so_btoa, so_btob, so_filter_a, so_filter_b, so_number, so_log, so_linear,
    so_ht, so_ft, so_bt,
};
constexpr command_record stat_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, so_file),
    cmd_value({"BEFORE", "BEFORE"}, so_before),
    cmd_value({"AFTER", "AFTER"}, so_after),
    cmd_value({"L", "LIST"}, so_list),
    cmd_value({"F", "FILTER"}, so_filter),
    cmd_value({"A", "ACCUMULATE"}, so_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, so_incremental),
    cmd_value({"FULL", "FULL"}, so_full),
    cmd_value({"ATOA", "ATOA"}, so_atoa),
    cmd_value({"ATOB", "ATOB"}, so_atob),
    cmd_value({"BTOA", "BTOA"}, so_btoa),
    cmd_value({"BTOB", "BTOB"}, so_btob),
    cmd_value({"FA", "FILTERA"}, so_filter_a),
    cmd_value({"FB", "FILTERB"}, so_filter_b),
    cmd_value({"N", "NUMBER"}, so_number),
    cmd_value({"LOG", "LOG"}, so_log),
    cmd_value({"LIN", "LINEAR"}, so_linear),
    cmd_value({"HT", "HT"}, so_ht),
    cmd_value({"FT", "FT"}, so_ft),
    cmd_value({"BT", "BT"}, so_bt),
    cmd_end(),
};

constexpr uint64_t bit(stat_option o) { return uint64_t(1) << o; }

// The options a kind of statistic understands, as a set of bits. A new option needs an entry here
// as well as its word and its case in parse_options(); otherwise it is refused.
uint64_t accepted(int kind) {
    const uint64_t common = bit(so_file) | bit(so_accumulate) | bit(so_incremental) | bit(so_full);
    switch (kind) {
        case ssk_distrib:
        case ssk_protocol: return common | bit(so_before) | bit(so_after) | bit(so_list) | bit(so_filter);
        case ssk_duration:
            return common | bit(so_atoa) | bit(so_atob) | bit(so_btoa) | bit(so_btob) | bit(so_filter_a) |
                   bit(so_filter_b) | bit(so_number) | bit(so_log) | bit(so_linear);
        default: return common | bit(so_filter) | bit(so_number) | bit(so_log) | bit(so_linear);
    }
}

// Criteria up to the next option; their text as typed.
void parse_criteria(sx_item_list& out, std::string& text) {
    // The scan position before and after the item parser marks the text of the criteria, which the
    // keys later put into new command lines. The list is emptied first, so a repeated option
    // replaces the earlier criteria instead of adding to them.
    interp_state& in = interp();
    skip_blanks();
    const int from = in.scan;
    out = sx_item_list{};
    sx_list_begin(sx_command_copy(), sxk_none, sxu_search, out, 20);
    std::string t(in.buffer + from, in.buffer + in.scan);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    text = t;
}

struct parsed_options {
    bool file = false;
    std::vector<sx_stat_column> columns;
    bool columns_given = false;
};

void parse_options(sx_stat_context& c, parsed_options& p) {
    // The kind must be set in the context before this call, because it decides which options are
    // allowed.
    const uint64_t ok = accepted(c.kind);
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        if (!args_try_keyword(stat_options)) {
            args_need_keyword(stat_options);
            raise_cmd_error_at_element("##cbf_invcomm");
        }
        const auto o = stat_option(cmd_last_match()->value);
        // The word is known but belongs to another kind of statistic, such as ATOA in a DistriB.
        if (!(ok & bit(o))) raise_cmd_error_at_element("##cbf_invcomm");
        switch (o) {
            case so_file: p.file = true; break;
            case so_before: c.flags |= ssf_before; break;
            case so_after: c.flags &= ~uint32_t(ssf_before); break;
            case so_list:
                p.columns = parse_columns();
                // Tells a /List with no columns from a missing /List; only the missing one brings
                // in the default columns.
                p.columns_given = true;
                break;
            case so_filter:
            // Both words share the code, and the kind picks the target: accepted() lets FILTERA
            // through only for durations and FILTER only for the other kinds.
            case so_filter_a:
                if (c.kind == ssk_duration) parse_criteria(c.filter_a, c.text_a);
                else parse_criteria(c.filter, c.filter_text);
                break;
            case so_filter_b: parse_criteria(c.filter_b, c.text_b); break;
            case so_accumulate: c.flags |= ssf_accumulate; break;
            // INCremental and FULL exclude each other, so each clears the other's flag and the
            // last one given wins.
            case so_incremental: c.flags = (c.flags | ssf_incremental) & ~uint32_t(ssf_full); break;
            case so_full: c.flags = (c.flags | ssf_full) & ~uint32_t(ssf_incremental); break;
            case so_atoa: c.pair = ssp_atoa; break;
            case so_atob: c.pair = ssp_atob; break;
            case so_btoa: c.pair = ssp_btoa; break;
            case so_btob: c.pair = ssp_btob; break;
            case so_number: {
                args_value(" <bins> ");
                const int64_t n = args_value_number();
                if (n < 1) raise_cmd_error_at_element("##cbf_valtoosmall");
                if (n > sx_stat_bins_max) raise_cmd_error_at_element("##cbf_valtoolarge");
                c.bin_count = int(n);
                break;
            }
            case so_log: c.flags |= ssf_log; break;
            case so_linear: c.flags &= ~uint32_t(ssf_log); break;
            default: break;
        }
    }
}

// Takes over the state. If no window can be opened, the state is destroyed on return and null is
// the result. Each window record gets room in `priv` for one pointer to the state.
window_record* open_window(std::unique_ptr<sx_stat_window> state, bool intervals) {
    window_record* w = win_open(wo_text8, 0, fixed_lines, 0, fixed_lines, sizeof(sx_stat_window*));
    if (!w) return nullptr;
    // The record received may still carry an earlier statistic, whose state and column dialog have
    // to go before the new state is linked.
    if (sx_stat_of(w)) close_window(w);
    sm().windows.push_back(std::move(state));
    sx_stat_window& v = *sm().windows.back();
    *static_cast<sx_stat_window**>(w->priv) = &v;
    // Must be set before the first paint below, since sx_stat_paint() finds its state through
    // sx_stat_of(), which looks at this very field.
    w->on_draw = sx_stat_paint;
    w->on_close = close_window;
    w->on_window_event = event;
    w->buttons = intervals ? interval_keys : distrib_keys;
    w->local_menu = &stat_menus;
    w->update_flags |= wu_live;
    // Runs the first slice at once, so the window opens with content, and a short analysis may
    // already be complete.
    sx_stat_paint(w);
    win_output_done();
    return w;
}

void distrib_cmd(const cmd_call&) {
    sx_copy& copy = sx_command_copy();
    auto state = std::make_unique<sx_stat_window>();
    sx_stat_window& v = *state;
    sx_stat_context& c = v.ctx;
    c.kind = ssk_distrib;
    interp_state& in = interp();
    skip_blanks();
    const int from = in.scan;
    sx_item_list items;
    // One item more than allowed is accepted here, so that the test below can report the overflow.
    sx_list_begin(copy, sxk_none, sxu_timing, items, sx_stat_keys_max + 1);
    std::string text(in.buffer + from, in.buffer + in.scan);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (items.items.empty()) raise_syntax_error_at_element();
    if (int(items.items.size()) > sx_stat_keys_max) raise_cmd_error_at_element("#ana_overflow");
    parsed_options p;
    parse_options(c, p);
    // A preview only checks the line. No window has been opened yet, and the half-filled state is
    // freed with its pointer.
    if (args_end() == exec_preview) return;
    v.rec.copy = &copy;
    v.rec.file = p.file;
    v.seen_changes = copy.rec.change_counter;
    v.items_text = text;
    c.keys = items.items;
    // One position of the key column is kept for the "|" that separates it from the values.
    c.key_width = sx_stat_key_column - 1;
    if (p.columns_given) v.columns = p.columns;
    else add_default(v.columns, column_format{});
    // Comes after all parsing, so the keys, flags and filters are complete when the analysis is
    // set up.
    sx_stat_setup(c);
    open_window(std::move(state), false);
}

// STATistic Protocol and PROTOcol STATistic: the decoder and its
// arguments, then the options of DistriB.
void protocol_stat_cmd(const cmd_call&) {
    sx_copy& copy = sx_command_copy();
    auto state = std::make_unique<sx_stat_window>();
    sx_stat_window& v = *state;
    sx_stat_context& c = v.ctx;
    c.kind = ssk_protocol;
    const std::string text = sx_protocol_line_text(spu_list);
    parsed_options p;
    parse_options(c, p);
    if (args_end() == exec_preview) return;
    v.rec.copy = &copy;
    v.rec.file = p.file;
    // Done after the preview test, because choosing a decoder also changes the selected decoder of
    // the analyser, which merely checking a line must not do.
    v.proto = sx_protocol_select(v.rec, text, spu_list);
    v.seen_changes = copy.rec.change_counter;
    v.items_text = text;
    c.key_width = sx_stat_key_column - 1;
    if (p.columns_given) v.columns = p.columns;
    else add_default(v.columns, column_format{});
    sx_stat_setup(c);
    open_window(std::move(state), false);
}

// Serves DURation and DIStance; the table row passes the kind. Both start as incremental with a
// logarithmic bar, which /FULL and /LINear override.
void interval_cmd(const cmd_call& call) {
    sx_copy& copy = sx_command_copy();
    auto state = std::make_unique<sx_stat_window>();
    sx_stat_window& v = *state;
    sx_stat_context& c = v.ctx;
    c.kind = int(call.rec.value);
    c.flags = ssf_incremental | ssf_log;
    // Optional lower bound and bin width.
    int given = 0;
    for (int i = 0; i < 2; ++i) {
        const char ch = skip_blanks();
        if (!ch || ch == '/') break;
        if (ch == ',') {
            ++interp().scan;
            continue;
        }
        const uint32_t t = args_value_checked(tm_time | tm_integer | tm_empty | av_time | av_options);
        if (t == tm_empty) continue;
        const int64_t x = par_result().value.i;
        // The first value is the lower bound, the second the bin width. The width is raised to at
        // least 1, so a bin cannot be empty or run backwards.
        if (i == 0) c.lower = x;
        else c.width = std::max<int64_t>(x, 1);
        ++given;
    }
    // Either value alone is enough to switch the automatic range off; the one left out keeps its
    // default.
    if (given) {
        c.auto_range = false;
        c.ranged = true;
    }
    parsed_options p;
    parse_options(c, p);
    if (args_end() == exec_preview) return;
    v.rec.copy = &copy;
    v.rec.file = p.file;
    v.seen_changes = copy.rec.change_counter;
    sx_stat_setup(c);
    open_window(std::move(state), true);
}

// Each word is its sso_ constant plus one, and sort_cmd() subtracts the one again. The words after
// OFF count up from there, so they have to follow the order of the sso_ constants.
enum sort_word : int32_t { sw_off = sso_off + 1, sw_address, sw_symbol, sw_ratio, sw_count };
constexpr command_record sort_words[] = {
    cmd_header(),
    cmd_value({"OFF", "OFF"}, sw_off),
    cmd_value({"A", "ADDRESS"}, sw_address),
    cmd_value({"Y", "SYMBOL"}, sw_symbol),
    cmd_value({"R", "RATIO"}, sw_ratio),
    cmd_value({"C", "COUNT"}, sw_count),
    cmd_end(),
};

// The words of an order list: blanks and commas separate them; text
// between two double quotes or two backquotes stays one word.
std::vector<std::string> order_words(const char* p) {
    // The quotes remain part of the word: the text "a b",c gives two words, the first still in its
    // double quotes. A quote that is not closed takes the rest of the line. Repeated separators
    // produce no empty words.
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (; *p; ++p) {
        const char ch = *p;
        if (quote) {
            cur += ch;
            if (ch == quote) quote = 0;
            continue;
        }
        if (ch == '"' || ch == '`') {
            quote = ch;
            cur += ch;
        } else if (ch == ' ' || ch == ',' || ch == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

void repaint_all() {
    for (window_record* w : windows().list)
        if (sx_stat_of(w)) {
            w->update_flags |= wu_redraw;
            w->active = 1;
        }
}

void sort_cmd(const cmd_call&) {
    args_need_keyword(sort_words);
    const int sort = int(cmd_last_match()->value) - 1;
    interp_state& in = interp();
    skip_blanks();
    std::vector<std::string> patterns = order_words(in.buffer + in.scan);
    // order_words() reads the buffer without moving the scan position. This skips the text it
    // used, so args_end() does not find it as unread arguments.
    in.scan += int(std::char_traits<char>::length(in.buffer + in.scan));
    if (args_end() == exec_preview) return;
    // Stored for the whole module, so it also applies to windows opened later.
    sm().order.sort = sort;
    sm().order.patterns = std::move(patterns);
    // Only finished bucket statistics are sorted now. One that is still running gets the new order
    // in sx_stat_paint() when it completes.
    for (auto& v : sm().windows)
        if (!interval_kind(v->ctx) && v->ctx.done) sx_stat_sort(v->ctx, sort, sm().order.patterns);
    repaint_all();
}

void listconfig_cmd(const cmd_call&) {
    std::vector<sx_stat_column> cols = parse_columns();
    if (args_end() == exec_preview) return;
    window_record* target = current_stat();
    // If the current window is no statistic, the last bucket statistic in the window list is
    // taken, as the loop does not stop at the first match.
    if (!target)
        for (window_record* w : windows().list)
            if (sx_stat_of(w) && !interval_kind(sx_stat_of(w)->ctx)) target = w;
    sx_stat_window* v = sx_stat_of(target);
    // Also ends here when the current window is a histogram; no other window is changed in its
    // place.
    if (!v || interval_kind(v->ctx)) return;
    v->columns = std::move(cols);
    // The columns affect only the display, so a redraw is enough and the analysis is not
    // restarted.
    target->update_flags |= wu_redraw;
    target->active = 1;
}

constexpr command_record stat_commands[] = {
    cmd_header(),
    cmd_command({"DB", "DISTRIB"}, distrib_cmd, "sx:a.stat.db"),
    cmd_command({"DUR", "DURATION"}, interval_cmd, "sx:a.stat.dur").param(ssk_duration),
    cmd_command({"DIS", "DISTANCE"}, interval_cmd, "sx:a.stat.dis").param(ssk_distance),
    cmd_command({"P", "PROTOCOL"}, protocol_stat_cmd, "sx:a.stat.p"),
    cmd_command({"S", "SORT"}, sort_cmd, "sx:a.stat.s"),
    cmd_command("LISTCONFIG", listconfig_cmd, "sx:a.stat.listconfig"),
    cmd_end(),
};


enum find_word : int32_t { fw_file = 1, fw_back, fw_nofind };
constexpr command_record find_words[] = {
    cmd_header(),
    cmd_value("FILE", fw_file),
    cmd_value({"B", "BACK"}, fw_back),
    cmd_value({"NF", "NOFIND"}, fw_nofind),
    cmd_end(),
};

// PROTOcol Find: the decoder with its find arguments (kept for the next
// Find; without one the last Find's, else the selected decoder), then a
// record range (or a record to start from; none: the recording's current
// record), then the options.
void protocol_find_cmd(const cmd_call&) {
    sx_copy& copy = sx_command_copy();
    // Remembered to be put back later, because selecting a decoder for the search changes it.
    const std::string selected = sx_protocol_selected();
    std::unique_ptr<sx_protocol> p;
    // A letter begins a decoder name; anything else belongs to the record range or the options.
    // The options are not read yet, so the decoder starts with the live recording and gets the
    // right one further down.
    if (std::isalpha(static_cast<unsigned char>(skip_blanks()))) {
        p = sx_protocol_select_line(sx_view_recording{&copy, false, false}, spu_find);
        if (!p) {
            args_end();
            return;
        }
    }
    int32_t first = sx_no_record, last = sx_no_record;
    args_record_range(sx_no_record, false, first, last);
    bool file = false, back = false, nofind = false;
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(find_words);
        switch (cmd_last_match()->value) {
            case fw_file: file = true; break;
            case fw_back: back = true; break;
            default: nofind = true; break;
        }
    }
    if (args_end() == exec_preview) return;
    const sx_view_recording rec{&copy, file, false};
    if (!sx_view_readable(rec)) raise_cmd_error(file ? "#ana_notload" : "#ana_isarmed");
    const int32_t rf = sx_view_first(rec), rl = sx_view_last(rec);
    // The position lies one record before the first one to search. Range 10 to 20 gives 9 going
    // forward and 21 going back. A single record given, or the tracked record of the last search,
    // is itself the position, so the search begins next to it and repeated Finds move on through
    // the recording.
    int32_t lo = rf, hi = rl, position;
    if (first != sx_no_record && last != sx_no_record) {
        lo = std::max(first, rf);
        hi = std::min(last, rl);
        position = back ? hi + 1 : lo - 1;
    } else if (first != sx_no_record) {
        // In an empty recording the last record can lie before the first, and clamp needs its
        // limits in order.
        position = std::clamp(first, rf, std::max(rf, rl));
    } else {
        position = copy.rec.tracked == sx_no_record ? (back ? hi + 1 : lo - 1) : copy.rec.tracked;
    }
    // NOFIND only sets the place where the next search starts; the found flag and the stored find
    // text stay as they were.
    if (nofind) {
        copy.rec.tracked = position;
        return;
    }
    std::string& find_text = sx_protocol_find_text();
    if (p) {
        // The decoder reads the recording the options chose.
        p->rec = rec;
        find_text = p->text;
    } else {
        // Without a decoder in the line the last find text is used again, or the selected decoder
        // if there has been none.
        p = sx_protocol_select(rec, find_text.empty() ? selected : find_text, spu_find);
        // The find selection leaves the analyser's selected decoder as it was.
        sx_protocol_selected() = selected;
    }
    if (sx_protocol_decode(*p) < 0) return;
    // Goes in as the start position and comes back as the record found; `position` is kept for the
    // message.
    int32_t at = position;
    const int r = sx_protocol_search(*p, &at, back ? lo : hi, back);
    // A negative result leaves the found flag and the tracked record untouched and shows no
    // message.
    if (r < 0) return;
    // The first record really searched, only for the message: starting at 9 in the range 10 to 20
    // with a hit at 15 gives "found in (10.)--(20.) at 15.".
    const int32_t from = std::clamp(position + (back ? -1 : 1), lo, std::max(lo, hi));
    std::string m = r ? "" : "not ";
    m += "found in (" + std::to_string(from) + ".)--(" + std::to_string(back ? lo : hi) + ".)";
    if (r) {
        m += " at " + std::to_string(at) + ".";
        host_queries().found = 1;
        sx_goto_record(rec, at);
    } else {
        host_queries().found = 0;
        // Forgetting the position makes the next Find without a range start at the end of the
        // recording it comes from: the beginning going forward, the last record going back.
        copy.rec.tracked = sx_no_record;
    }
    msg_show_info(m.c_str());
}

// PROTOcol EXPORT: a file and a record range of the recording.
void protocol_export_cmd(const cmd_call&) {
    sx_copy& copy = sx_command_copy();
    interp_state& in = interp();
    skip_blanks();
    const int from = in.scan;
    // The file name ends at a blank, a comma or the "/" that starts an option.
    while (in.buffer[in.scan] && in.buffer[in.scan] != ' ' && in.buffer[in.scan] != ',' && in.buffer[in.scan] != '/')
        ++in.scan;
    const std::string file(in.buffer + from, in.buffer + in.scan);
    int32_t first, last;
    args_record_range(sx_no_record, false, first, last);
    // A single record is exported as a range of one. If no record was given, both stay unset until
    // the recording is known to be readable.
    if (last == sx_no_record) last = first;
    bool file_option = false;
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(file_words);
        file_option = true;
    }
    if (args_end() == exec_preview) return;
    // The analyser must be off or stopped, even if the loaded file is exported.
    if (copy.set.state != sxs_off && copy.set.state != sxs_break) raise_cmd_error("#ana_isarmed");
    const sx_view_recording rec{&copy, file_option, false};
    if (!sx_view_readable(rec)) raise_cmd_error(file_option ? "#ana_notload" : "#ana_isarmed");
    if (first == sx_no_record) first = last = sx_view_first(rec);  // the same: every event
    sx_protocol_export(rec, file, first, last);
}

enum list_word : int32_t { lw_file = 1, lw_track };
constexpr command_record list_words[] = {
    cmd_header(),
    cmd_value("FILE", lw_file),
    cmd_value({"T", "TRACK"}, lw_track),
    cmd_end(),
};

// PROTOcol List: the decoder and its signals; FILE and TRACK as List.
void protocol_list_cmd(const cmd_call&) {
    sx_copy& copy = sx_command_copy();
    const std::string text = sx_protocol_line_text(spu_list);
    bool file = false, track = false;
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(list_words);
        if (cmd_last_match()->value == lw_file) file = true;
        else track = true;
    }
    if (args_end() == exec_preview) return;
    const sx_view_recording rec{&copy, file, false};
    // Selected only after the preview test, as in protocol_stat_cmd(). The list window then
    // receives shared ownership of the decoder.
    std::shared_ptr<sx_protocol> p = sx_protocol_select(rec, text, spu_list);
    sx_list_open_protocol(rec, std::move(p), track);
}

constexpr command_record protocol_commands[] = {
    cmd_header(),
    cmd_command({"L", "LIST"}, protocol_list_cmd, "sx:a.proto.l"),
    cmd_command({"STAT", "STATISTIC"}, protocol_stat_cmd, "sx:a.proto.stat"),
    cmd_command({"C", "CHART"}, sx_protocol_chart_command, "sx:a.proto.c"),
    cmd_command({"F", "FIND"}, protocol_find_cmd, "sx:a.proto.f"),
    cmd_command("EXPORT", protocol_export_cmd, "sx:a.proto.export"),
    cmd_end(),
};

constexpr command_record protocol_rows[] = {
    cmd_header(),
    cmd_group({"PROTO", "PROTOCOL"}, protocol_commands, "sx:a.proto"),
    cmd_end(),
};

constexpr command_record stat_rows[] = {
    cmd_header(),
    cmd_group({"STAT", "STATISTIC"}, stat_commands, "sx:a.stat"),
    cmd_end(),
};

}  // namespace

const command_record* sx_stat_rows() { return stat_rows; }
const command_record* sx_protocol_rows() { return protocol_rows; }

// Destroys the states without touching the windows that point to them, so no statistic window may
// be painted or used after this call.
void sx_stat_window_reset() {
    sm().windows.clear();
    sm().order = sx_stat_order{};
}

}  // namespace ksx

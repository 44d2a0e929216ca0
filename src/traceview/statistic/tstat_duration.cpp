// The duration and distance histograms: the histogram arithmetic (adding a
// sample, re-ranging), the event and address walkers and the window.
#include "traceview/statistic/tstat_duration.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/trace_methods.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_text.h"

namespace ksx {

namespace {

constexpr int fixed_width = 13;
constexpr uint32_t slice_ms = 100;
constexpr uint32_t refresh_ms = 1000;
constexpr int expression_capacity = 100;

tdur_class empty_class() { return tdur_class{}; }

// Sums and products of times that saturate instead of overflowing (widths
// double up to the largest time).
int64_t sat_add(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
int64_t sat_mul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}
// The upper end of the histogram plus one class: S + N·W + W.
int64_t upper_limit(const tdur_histogram& h) {
    return sat_add(sat_add(h.range_start, sat_mul(h.class_count, h.class_width)), h.class_width);
}

void clear_classes(tdur_histogram& h) {
    h.classes.assign(size_t(h.class_count + 2), empty_class());
}

// Re-ranges with start candidate c and upper limit u; false when the width
// overflowed (the sample is dropped).
bool rerange(tdur_histogram& h, int64_t c, int64_t u) {
    const int64_t n = h.class_count;
    int64_t w = h.class_width;
    int64_t s = 0;
    for (;;) {
        s = (c / w) * w;
        if (sat_add(s, sat_mul(n, w)) >= u) break;
        if (w > INT64_MAX / 2) return false;
        w *= 2;
    }
    const std::vector<tdur_class> old = h.classes;
    const int64_t old_s = h.range_start, old_w = h.class_width;
    clear_classes(h);
    for (int j = 1; j <= h.class_count; ++j) {
        const tdur_class& o = old[size_t(j)];
        const int64_t lower = sat_add(old_s, sat_mul(j - 1, old_w));
        if (lower < s) continue;
        const int64_t k = (lower - s) / w;
        if (k < 0 || k >= n) continue;
        tdur_class& d = h.classes[size_t(k + 1)];
        d.count += o.count;
        d.first_record = std::min(d.first_record, o.first_record);
        if (o.largest > d.largest || d.max_record == trace_record_unset) {
            if (o.max_record != trace_record_unset) {
                d.largest = std::max(d.largest, o.largest);
                d.max_record = o.max_record;
                d.last_record = o.last_record;
            }
        }
    }
    h.range_start = s;
    h.class_width = w;
    return true;
}

}  // namespace

void tdur_set_event_pair(tdur_histogram& h, uint32_t pair) {
    h.start_mask = 0x10u << (pair & 0xF);
    h.end_mask = 0x10u << ((pair >> 4) & 0xF);
}

void tdur_reset(tdur_histogram& h, int32_t first_record, bool full) {
    h.open_start = trace_no_time;
    h.cursor = first_record;
    if (h.classes.size() != size_t(h.class_count + 2)) clear_classes(h);
    if (full) {
        h.samples = 0;
        h.sum = 0;
        h.min = INT64_MAX;
        h.max = 0;
        for (tdur_class& c : h.classes) c.count = 0;
        if (h.auto_range) {
            h.range_start = 0;
            h.class_width = 1;
        }
    }
    for (tdur_class& c : h.classes) {
        c.first_record = tdur_unset_first;
        c.max_record = c.last_record = trace_record_unset;
        c.largest = 0;
    }
}

void tdur_add(tdur_histogram& h, int64_t d, int32_t record) {
    if (h.classes.size() != size_t(h.class_count + 2)) clear_classes(h);
    h.sum = int64_t(uint64_t(h.sum) + uint64_t(d));  // wraps as the unsigned average reads it
    h.min = std::min(h.min, d);
    h.max = std::max(h.max, d);
    const int64_t n = h.class_count;
    if (h.auto_range && h.samples == 1 && !rerange(h, d, upper_limit(h))) return;
    for (;;) {
        const int64_t diff = sat_add(d, -h.range_start);
        if (diff < 0) {
            if (h.auto_range && d >= 0) {
                if (!rerange(h, d, upper_limit(h))) return;
                continue;
            }
            ++h.classes[0].count;
            break;
        }
        const int64_t k = diff / h.class_width;
        if (k < n) {
            tdur_class& c = h.classes[size_t(k + 1)];
            c.first_record = std::min(c.first_record, record);
            if (diff > c.largest || c.max_record == trace_record_unset) {
                c.largest = std::max(c.largest, diff);
                c.max_record = record;
            }
            c.last_record = record;
            ++c.count;
            break;
        }
        if (!h.auto_range) {
            ++h.classes[size_t(n + 1)].count;
            break;
        }
        if (!rerange(h, h.range_start, sat_add(d, h.class_width))) return;
    }
    ++h.samples;
}

namespace {

bool matches(trace_source& s, const column_context& c, int32_t n, const trace_record& r, const trace_item_list& l) {
    return tsearch_match_record(s, c, n, r, l, trf_all) == 0;
}

// The sample of an address walker: false when the record gives none.
bool address_sample(const trace_source& s, const trace_record& r, trace_address& a) {
    if (s.flags & tsf_flow) {
        if (r.cycle == tcy_no_cycle) return false;
        if (r.cycle & 0x200000u) {
            a = trace_address{};
            return true;
        }
        if (!(r.cycle & 0x10000u)) return false;
        a = r.program;
        return true;
    }
    if (!(r.cycle & tcy_fetch)) return false;
    a = r.address;
    return true;
}

bool same_address(const trace_address& a, const trace_address& b) {
    return a.offset == b.offset && (a.access_class & 0xFFFF) == (b.access_class & 0xFFFF);
}

}  // namespace

int tdur_walk(trace_source& s, tdur_histogram& h, const column_context& c) {
    const uint32_t start = ticks_ms();
    const int32_t last = trace_source_last(s);
    const bool addresses = h.start_mask == tde_address;
    trace_record r;
    for (int32_t n = h.cursor; n <= last; ++n) {
        if ((n & (addresses ? 0 : 15)) == 0 && n != h.cursor && uint32_t(ticks_ms() - start) >= slice_ms) {
            h.cursor = n;
            return 0x800;
        }
        trace_record_clear(r);
        const int st = trace_source_read(s, n, r, trf_all);
        if (st != 0) {
            h.cursor = n;
            return st;
        }
        const int64_t t = r.time;
        if (addresses) {
            trace_address a;
            if (!address_sample(s, r, a)) continue;
            if (same_address(a, h.end_address) && trace_time_valid(h.open_start)) {
                tdur_add(h, tstat_diff(t, h.open_start), n);
                h.open_start = trace_no_time;
            }
            if (same_address(a, h.start_address)) h.open_start = t;
            continue;
        }
        if ((r.status & h.skip_mask) || (h.kind == tdk_distance && (r.cycle & tcy_no_access))) {
            h.open_start = trace_no_time;
            continue;
        }
        uint32_t e = 0;
        if (h.has_filter_a)
            e = (r.status & ~uint32_t(tde_a)) | (matches(s, c, n, r, h.filter_a) ? tde_a | tde_counted : 0);
        else
            e = r.status | tde_counted;
        if (h.has_filter_b) {
            if (matches(s, c, n, r, h.filter_b))
                e |= tde_b;
            else
                e &= ~uint32_t(tde_b);
        }
        if (h.start_mask != h.end_mask && (e & h.start_mask)) h.open_start = t;
        const bool end = e & h.end_mask;
        if (end && trace_time_valid(h.open_start)) {
            tdur_add(h, tstat_diff(t, h.open_start), n);
            h.open_start = trace_no_time;
        }
        if ((h.start_mask == h.end_mask && (e & h.start_mask)) || (h.start_mask == 0 && end)) h.open_start = t;
    }
    h.cursor = last + 1;
    return 0;
}

void tdur_zoom(tdur_histogram& h, int out) {
    h.class_width = out ? sat_mul(h.class_width, 2) : h.class_width / 2;
    if (h.class_width <= 0) h.class_width = 12;
    h.auto_range = 0;
}

void tdur_move(tdur_histogram& h, int down) {
    h.range_start = sat_add(h.range_start, sat_mul(down ? 4 : -4, h.class_width));
    if (h.range_start < 0) h.range_start = 0;
    h.auto_range = 0;
}

std::string tdur_chart_text(const tdur_histogram& h, const std::string& source_name) {
    if (h.kind >= tdk_address_duration) return "";
    std::string t = source_name + ".Chart.";
    if (h.kind == tdk_duration) {
        t += "DURation";
        if (h.start_mask == tde_b && h.end_mask == tde_b)
            t += " /BTOB";
        else if (h.start_mask == tde_b)
            t += " /BTOA";
        else if (h.start_mask == tde_a && h.end_mask == tde_a)
            t += " /ATOA";
        if (!h.text_a.empty()) t += " /FilterA " + h.text_a;
        if (!h.text_b.empty()) t += " /FilterB " + h.text_b;
    } else {
        t += "DIStance";
        if (!h.text_a.empty()) t += " /Filter " + h.text_a;
    }
    return t;
}

std::vector<std::string> tdur_lines(const tdur_histogram& h, bool accumulate, const std::string& state) {
    std::vector<std::string> l;
    std::string summary = tstat_pad(state, fixed_width);
    summary += "samples: " + std::to_string(h.samples) + ".";
    summary = tstat_pad(summary, 32);
    if (h.samples) {
        summary += "avr:" + tstat_time10(int64_t(uint64_t(h.sum) / uint64_t(h.samples)));
        summary += "  min:" + tstat_time10(h.min);
        summary += "  max:" + tstat_time10(h.max);
    } else {
        summary += std::string(46, ' ');
    }
    if (accumulate) summary += "  ACCUMULATE";
    l.push_back(summary);
    l.push_back("      up to |count      |ratio   |" + tstat_bar_scale(true) + "|");
    const int n = h.class_count;
    for (int c = 0; c <= n + 1 && c < int(h.classes.size()); ++c) {
        std::string line(2, ' ');
        if (c == 0) line[0] = '<';
        if (c == n + 1)
            line = "  >         ";
        else
            line += tstat_right(tstat_time10(sat_add(h.range_start, sat_mul(c, h.class_width))), 10);
        line = tstat_pad(line, fixed_width - 1) + "|";
        const tdur_class& k = h.classes[size_t(c)];
        line += tstat_right(std::to_string(k.count), 10) + ".|";
        if (h.samples) {
            int64_t p = int64_t(k.count) * 100'000 / h.samples;
            if (p == 0 && k.count) p = -1;
            line += tstat_pad(tstat_percent(int32_t(p)), 8) + "|" + tstat_bar(int32_t(p), true) + "|";
        } else {
            line += std::string(8, ' ') + "|" + std::string(51, ' ') + "|";
        }
        l.push_back(line);
    }
    return l;
}

// --- the command and the window --------------------------------------------------------

namespace {

enum dur_option : uint32_t {
    dop_pair = 0x100,  // + the pair code
    dop_filter_a = 1,
    dop_filter_b,
    dop_filter,
    dop_number,
    dop_accumulate,
    dop_incremental,
    dop_full,
    dop_file,
    dop_ht,
    dop_flow,
    dop_bus,
};

#define PAIR(name, code) cmd_value({name, name}, dop_pair | (code))
constexpr command_record dur_options[] = {
    cmd_header(),
    PAIR("ATOA", 0x00), PAIR("ATOB", 0x10), PAIR("ATOC", 0x20), PAIR("ATOD", 0x30),
    PAIR("BTOA", 0x01), PAIR("BTOB", 0x11), PAIR("BTOC", 0x21), PAIR("BTOD", 0x31),
    PAIR("CTOA", 0x02), PAIR("CTOB", 0x12), PAIR("CTOC", 0x22), PAIR("CTOD", 0x32),
    PAIR("DTOA", 0x03), PAIR("DTOB", 0x13), PAIR("DTOC", 0x23), PAIR("DTOD", 0x33),
    cmd_value({"FILTERA", "FILTERA"}, dop_filter_a),
    cmd_value({"FILTERB", "FILTERB"}, dop_filter_b),
    cmd_value({"FILTER", "FILTER"}, dop_filter),
    cmd_value({"N", "NUMBER"}, dop_number),
    cmd_value({"A", "ACCUMULATE"}, dop_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, dop_incremental),
    cmd_value({"FULL", "FULL"}, dop_full),
    cmd_value({"FILE", "FILE"}, dop_file),
    cmd_value({"HT", "HT"}, dop_ht),
    cmd_value({"FT", "FLOWTRACE"}, dop_flow),
    cmd_value({"BT", "BUSTRACE"}, dop_bus),
    cmd_end(),
};
#undef PAIR

struct tdur_window {
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    tdur_histogram h;
    int accumulate = 0;
    int incremental = 1;
    bool restart_pending = true;
    bool busy = true;
    uint32_t next_refresh = 0;
    uint32_t seen_changes = 0, seen_load = 0;
    std::vector<std::string> lines;
};

tdur_window* data_of(window_record* w) { return w && w->priv ? *static_cast<tdur_window**>(w->priv) : nullptr; }

std::string progress(const tdur_window& v) {
    const int64_t f = trace_source_first(*v.source), l = trace_source_last(*v.source);
    int64_t d = l >= f ? (int64_t(v.h.cursor) - f) * 12 / (l - f + 1) : 0;
    d = std::clamp<int64_t>(d, 0, 12);
    return std::string(" PROCESSING ").substr(0, size_t(d)) + std::string(size_t(12 - d), ' ');
}

int paint(window_record* w) {
    tdur_window* v = data_of(w);
    if (!v) return 0;
    if (!v->source || trace_source_state(*v->source) == tss_not_readable) {
        v->lines = {"    no file ", ""};
        tstat_draw_lines(w, v->lines, 2, false);
        return 1;
    }
    if (v->store->changes != v->seen_changes || v->source->load_counter != v->seen_load) {
        v->seen_changes = v->store->changes;
        v->seen_load = v->source->load_counter;
        v->restart_pending = true;
    }
    if (v->restart_pending) {
        tdur_reset(v->h, trace_source_first(*v->source), !v->accumulate);
        v->restart_pending = false;
        v->busy = true;
        v->next_refresh = ticks_ms() + refresh_ms;
    }
    if (v->busy) {
        const column_context c = tsearch_column_context(*v->store, *v->source);
        const int r = tdur_walk(*v->source, v->h, c);
        if (r != 0) {
            if (r != 0x800 || !v->incremental || int32_t(ticks_ms() - v->next_refresh) < 0) {
                if (v->lines.empty()) v->lines = {"", ""};
                v->lines[0] = progress(*v) + v->lines[0].substr(std::min(v->lines[0].size(), size_t(12)));
                tstat_draw_lines(w, v->lines, 2, true);
                return -1;
            }
            v->next_refresh = ticks_ms() + refresh_ms;
            v->lines = tdur_lines(v->h, v->accumulate, progress(*v));
            tstat_draw_lines(w, v->lines, 2, true);
            return -1;
        }
        v->busy = false;
    }
    v->lines = tdur_lines(v->h, v->accumulate, "");
    tstat_draw_lines(w, v->lines, 2, false);
    return 1;
}

void close(window_record* w) {
    tdur_window* v = data_of(w);
    if (!v) return;
    delete v;
    *static_cast<tdur_window**>(w->priv) = nullptr;
}

// The items of a Filter option and their command text.
void read_filter(trace_store& t, trace_source* s, trace_item_list& out, bool& has, std::string& text) {
    skip_blanks();
    const int from = interp().scan;
    out = trace_item_list{};
    parse_trace_list_items(t.channels, s, 1, tip_search, out, expression_capacity);
    std::string txt(interp().buffer + from, size_t(interp().scan - from));
    while (!txt.empty() && (txt.back() == ' ' || txt.back() == '/')) txt.pop_back();
    has = !out.items.empty();
    text = has ? txt : "";
    if (out.options_follow) --interp().scan;
}

}  // namespace

const std::vector<std::string>* tdur_window_lines(window_record* w) {
    if (!w || w->on_draw != paint) return nullptr;
    const tdur_window* v = data_of(w);
    return v ? &v->lines : nullptr;
}

void tdur_command(trace_store& t, const cmd_call& call) {
    const uint32_t kind = call.rec.value;
    tdur_histogram h;
    h.kind = kind;
    uint32_t pair = 0x10;
    // The addresses of the address kinds.
    if (kind == tdk_address_duration || kind == tdk_address_distance) {
        h.start_address = tstat_read_address();
        h.end_address = h.start_address;
        if (kind == tdk_address_duration) h.end_address = tstat_read_address();
    }
    // The histogram's start and class width.
    bool start_given = false, width_given = false;
    int64_t start = 0, width = tdur_default_width;
    for (int i = 0; i < 2; ++i) {
        const char c = skip_blanks();
        if (!c || c == '/') break;
        const uint32_t type = args_value_checked(tm_time | tm_int | tm_empty);
        if (type == tm_empty) continue;
        const int64_t v = par_result().value.i;
        if (i == 0) {
            start = v;
            start_given = true;
        } else {
            if (v <= 0) raise_value_too_small();
            width = v;
            width_given = true;
        }
    }
    int accumulate = 0, incremental = 1, cell = tc_current;
    int32_t number = 16;
    trace_source* s = trace_cell_source(t, cell);
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(dur_options);
        const uint32_t o = cmd_last_match()->value;
        if (o & dop_pair) {
            if (kind != tdk_duration) raise_cmd_error_at_element("##cbf_invcomm");
            pair = o & 0xFF;
            continue;
        }
        switch (o) {
            case dop_filter_a:
            case dop_filter_b:
                if (kind != tdk_duration) raise_cmd_error_at_element("##cbf_invcomm");
                if (o == dop_filter_a)
                    read_filter(t, s, h.filter_a, h.has_filter_a, h.text_a);
                else
                    read_filter(t, s, h.filter_b, h.has_filter_b, h.text_b);
                break;
            case dop_filter:
                if (kind != tdk_distance) raise_cmd_error_at_element("##cbf_invcomm");
                read_filter(t, s, h.filter_a, h.has_filter_a, h.text_a);
                break;
            case dop_number: {
                args_value_checked(tm_int);
                const int64_t n = args_value_number();
                if (n < 1) raise_value_too_small();
                if (n > 1000) raise_value_too_large();
                number = int32_t(n);
                break;
            }
            case dop_accumulate: accumulate = 1; break;
            case dop_incremental: incremental = 1; break;
            case dop_full: incremental = 0; break;
            case dop_file: cell = tc_secondary; break;
            case dop_ht: cell = tc_ht; break;
            case dop_flow: cell = tc_flow; break;
            default: cell = tc_primary; break;
        }
        s = trace_cell_source(t, cell);
    }
    if (args_end() == exec_preview) return;

    switch (kind) {
        case tdk_distance:
            h.start_mask = 0;
            h.end_mask = tde_counted;
            break;
        case tdk_duration: tdur_set_event_pair(h, pair); break;
        default: h.start_mask = h.end_mask = tde_address; break;
    }
    h.class_count = number;
    h.range_start = start_given ? start : 0;
    h.class_width = width;
    h.auto_range = !start_given && !width_given;

    window_record* w = win_open(wo_text8, 0, 2, 0, 2, sizeof(tdur_window*));
    if (!w) return;
    auto* v = new tdur_window;
    *static_cast<tdur_window**>(w->priv) = v;
    v->store = &t;
    v->source = s;
    v->h = std::move(h);
    v->accumulate = accumulate;
    v->incremental = incremental;
    v->seen_changes = t.changes;
    v->seen_load = s ? s->load_counter : 0;
    tdur_reset(v->h, s ? trace_source_first(*s) : 0, true);
    w->on_draw = paint;
    w->on_close = close;
    w->update_flags |= wu_live;
    paint(w);
    win_output_done();
}

}  // namespace ksx

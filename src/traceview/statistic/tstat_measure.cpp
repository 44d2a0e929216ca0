// The signal measurement: edges, intervals, periods and bit classes over a
// range of records, the bit decoding and the window.
#include "traceview/statistic/tstat_measure.h"

#include <algorithm>
#include <cstdio>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/timing.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/channel_parse.h"
#include "trace/trace_methods.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_text.h"

namespace ksx {

namespace {

constexpr uint32_t slice_ms = 100;
constexpr int fixed_width = 13;
constexpr int cell_width = 15;
constexpr uint64_t ticks_per_second = uint64_t(trace_ticks_per_second);

int64_t record_time(trace_source& s, int32_t n) {
    trace_record r;
    if (trace_source_read(s, n, r, trf_all) != 0) return trace_no_time;
    return r.time;
}

int32_t value_of(const tmeas_state& m, const trace_record& r) {
    return m.channel.evaluate ? int32_t(m.channel.evaluate(m.context, r, m.channel)) : 0;
}

// The end of the range: the end time, or the last record's time.
int64_t range_end_time(trace_source& s, const tmeas_state& m) {
    return trace_time_valid(m.end_time) ? m.end_time : record_time(s, m.last);
}

void store_cells(tmeas_state& m, int64_t t, int64_t h) {
    const int64_t w = tstat_sum(tstat_diff(t, m.last_change), h) / m.bit_time;
    for (int64_t i = 0; i < w && m.decoded < tmeas_bits_max; ++i) m.bits[m.decoded++] = uint8_t(m.value);
    if (w > 0) {
        const int64_t cell = tstat_diff(t, m.last_change) / w;
        m.shortest = std::min(m.shortest, cell);
        m.longest = std::max(m.longest, cell);
    }
}

// The end of the range: the last interval, the bit time and the decoding.
void finish(trace_source& s, tmeas_state& m) {
    const int64_t end = range_end_time(s, m);
    if (trace_time_valid(end) && trace_time_valid(m.last_change)) {
        const int64_t d = tstat_diff(end, m.last_change);
        if (m.edges < 1)
            m.lead = tstat_sum(m.lead, d);
        else
            m.tail = tstat_sum(m.tail, d);
        m.total = tstat_sum(m.total, d);
    }
    if (m.class_count[0] == 0) return;
    const uint64_t cells = uint64_t(m.class_count[0] + 2 * m.class_count[1] + 3 * m.class_count[2]);
    const uint64_t sum = uint64_t(m.class_sum[0] + m.class_sum[1] + m.class_sum[2]);
    const int64_t b = std::max<int64_t>(int64_t(sum / cells), 1);
    m.bit_time = b;
    const int64_t h = b / 2;
    const int64_t lead_bits = (m.lead + h) / b, tail_bits = (m.tail + h) / b;
    const int64_t counted = (lead_bits + tail_bits) * b + m.total - m.lead - m.tail;
    m.bit_count_time += counted;
    m.total_bits += int32_t((counted + h) / b);
    // Decode the first bit cells.
    trace_record r;
    if (trace_source_read(s, m.first, r, trf_all) != 0) return;
    m.value = value_of(m, r);
    int64_t start = trace_time_valid(m.start_time) ? m.start_time : r.time;
    m.last_change = start + m.lead - lead_bits * b;
    m.decoded = 0;
    for (int32_t n = m.first + 1; n <= m.last && m.decoded < tmeas_bits_max; ++n) {
        if (trace_source_read(s, n, r, trf_all) != 0) break;
        const int32_t v = value_of(m, r);
        if (v == m.value) continue;
        store_cells(m, r.time, h);
        m.value = v;
        m.last_change = r.time;
    }
    if (m.decoded < tmeas_bits_max && trace_time_valid(end)) store_cells(m, end, h);
}

}  // namespace

void tmeas_reset(trace_source& s, tmeas_state& m, bool full) {
    m.value = -1;
    m.edges = m.phase = -1;
    m.last_edge = trace_no_time;
    m.done = false;
    m.first = trace_source_first(s);
    m.last = trace_source_last(s);
    m.last_change = record_time(s, m.first);
    if (trace_time_valid(m.start_time)) {
        int32_t a = m.first;
        if (trace_find_record_by_time(s, m.start_time, &a, trf_time_only) == 0 && a >= m.first) {
            m.first = a;
            m.last_change = m.start_time;
        }
    }
    if (trace_time_valid(m.end_time)) {
        int32_t b = m.last;
        if (trace_find_record_by_time(s, m.end_time, &b, trf_time_only) == 0 && b < m.last) m.last = b;
    }
    m.cursor = m.first;
    if (full) {
        const trace_list_item channel = m.channel;
        const column_context context = m.context;
        const int64_t start = m.start_time, end = m.end_time;
        const int32_t first = m.first, last = m.last, cursor = m.cursor;
        const int64_t change = m.last_change;
        m = tmeas_state{};
        m.channel = channel;
        m.context = context;
        m.start_time = start;
        m.end_time = end;
        m.first = first;
        m.last = last;
        m.cursor = cursor;
        m.last_change = change;
    }
}

int tmeas_run(trace_source& s, tmeas_state& m) {
    if (m.done) return 1;
    const uint32_t started = ticks_ms();
    trace_record r;
    for (int32_t n = m.cursor; n <= m.last; ++n) {
        if ((n & 0xFF) == 0 && n != m.cursor && uint32_t(ticks_ms() - started) >= slice_ms) {
            m.cursor = n;
            return 0;
        }
        trace_record_clear(r);
        if (trace_source_read(s, n, r, trf_all) != 0) {
            m.cursor = n;
            return 0;
        }
        const int32_t v = value_of(m, r);
        ++m.records;
        if (v == m.value) continue;
        const int64_t t = r.time;
        const int64_t diff = trace_time_valid(m.last_change) ? tstat_diff(t, m.last_change) : 0;
        m.total = tstat_sum(m.total, diff);
        if (m.edges < 1) {
            m.lead = tstat_sum(m.lead, diff);
            ++m.edges;
        } else {
            if (v != 0)
                m.low.add(diff);
            else
                m.high.add(diff);
            // The bit classes: a shorter interval re-bases them.
            if (diff > 0 && diff < m.shortest) {
                const __int128 u = m.shortest == INT64_MAX ? INT64_MAX : __int128(m.shortest) * 100 / diff;
                if (u > 150) {
                    if (u <= 250) {
                        m.class_sum[1] = m.class_sum[0];
                        m.class_count[1] = m.class_count[0];
                        m.class_sum[2] = m.class_count[2] = 0;
                    } else if (u <= 350) {
                        m.class_sum[2] = m.class_sum[0];
                        m.class_count[2] = m.class_count[0];
                        m.class_sum[1] = m.class_count[1] = 0;
                    } else {
                        m.class_sum[1] = m.class_count[1] = m.class_sum[2] = m.class_count[2] = 0;
                    }
                    m.class_sum[0] = m.class_count[0] = 0;
                }
                m.shortest = diff;
            }
            if (diff > 0 && m.shortest != INT64_MAX) {
                const __int128 ratio = __int128(diff) * 100 / m.shortest;
                if (ratio < 350) {
                    const int k = ratio <= 150 ? 0 : ratio <= 250 ? 1 : 2;
                    m.class_sum[k] = tstat_sum(m.class_sum[k], diff);
                    ++m.class_count[k];
                }
            }
            // Periods: every second edge closes one.
            if (!trace_time_valid(m.last_edge)) {
                m.last_edge = t;
                m.phase = 0;
            } else {
                m.phase ^= 1;
                if (m.phase == 0) {
                    m.period.add(tstat_diff(t, m.last_edge));
                    m.last_edge = t;
                }
            }
        }
        m.value = v;
        m.last_change = t;
    }
    m.cursor = m.last + 1;
    finish(s, m);
    m.done = true;
    return 1;
}

std::string tmeas_duty(int64_t a, int64_t b) {
    if (__int128(a) + b == 0) return std::string(cell_width, ' ');
    const __int128 sum = __int128(a) + b;
    const int64_t low = int64_t((sum / 2 + __int128(a) * 100) / sum);
    const int64_t high = int64_t((sum / 2 + __int128(b) * 100) / sum);
    const std::string l = std::to_string(low);
    return tstat_pad(tstat_right(l, 4) + ":" + std::to_string(high), cell_width);
}

namespace {

// A text whose decimal point stands at column 4 of the field.
std::string point_at4(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    size_t dot = t.find('.');
    if (dot == std::string::npos) dot = t.size();
    std::string out = dot < 4 ? std::string(4 - dot, ' ') + t : t;
    return tstat_pad(out, cell_width);
}

std::string time_cell(int64_t t) { return tstat_pad(tstat_time10(t), cell_width); }
std::string frequency_cell(int64_t count, int64_t per) {
    if (per <= 0) return std::string(cell_width, ' ');
    return point_at4(tstat_frequency(uint64_t((unsigned __int128)uint64_t(count) * ticks_per_second / uint64_t(per))));
}

std::string hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

}  // namespace

std::vector<std::string> tmeas_lines(const tmeas_state& m, bool accumulate) {
    std::vector<std::string> l;
    const std::string blank(cell_width, ' ');
    l.push_back("");
    std::string s1(fixed_width, ' '), s2(fixed_width, ' '), s3(fixed_width, ' ');
    if (accumulate) s2 = tstat_pad("ACCUMULATE", fixed_width);
    if (m.records) {
        s1 += "recs:" + std::to_string(m.records) + ".";
        s1 = tstat_pad(s1, 35) + "time:" + tstat_time10(m.total);
        s1 = tstat_pad(s1, 57) + "bits:" + tstat_time10(m.bit_count_time);
        s2 += "lead:" + tstat_time10(m.lead);
        s2 = tstat_pad(s2, 35) + "tail:" + tstat_time10(m.tail);
        s2 = tstat_pad(s2, 57) + "     " + std::to_string(m.total_bits) + ".";
        s3 += "\\_/:" + std::to_string(m.low.count) + ".";
        s3 = tstat_pad(s3, 35) + "/^\\:" + std::to_string(m.high.count) + ".";
    }
    l.push_back(s1);
    l.push_back(s2);
    l.push_back(s3);
    l.push_back(tstat_right(channel_plain_name(m.channel), fixed_width - 1) + "|avr            |min            |" +
                "max            |bits & jitter  |");
    auto row = [&](const char* label, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d) {
        l.push_back(tstat_right(label, fixed_width - 1) + "|" + a + "|" + b + "|" + c + "|" + d + "|");
    };
    auto interval_row = [&](const char* label, const tmeas_interval& i, const std::string& last) {
        if (i.count)
            row(label, time_cell(i.sum / i.count), time_cell(i.min), time_cell(i.max), last);
        else
            row(label, blank, blank, blank, blank);
    };
    const bool bits_known = trace_time_valid(m.bit_time);
    interval_row("   \\_/ time", m.low, blank);
    interval_row("   /^\\ time", m.high, blank);
    interval_row("      period", m.period, bits_known && m.period.count ? time_cell(m.bit_time) : blank);
    if (m.period.count)
        row("   frequency", frequency_cell(m.period.count, m.period.sum), frequency_cell(1, m.period.max),
            frequency_cell(1, m.period.min), bits_known ? frequency_cell(1, m.bit_time) : blank);
    else
        row("   frequency", blank, blank, blank, blank);
    if (m.low.count && m.high.count) {
        std::string jitter = blank;
        if (bits_known) {
            jitter = (m.decoded >= tmeas_bits_max ? "*" : " ") +
                     tstat_percent(int32_t(std::min<__int128>(__int128(m.longest - m.shortest) * 50'000 / m.bit_time, INT32_MAX)));
            jitter = tstat_pad(jitter, cell_width);
        }
        row("  duty cycle", tmeas_duty(m.low.sum / m.low.count, m.high.sum / m.high.count),
            tmeas_duty(m.low.min, m.high.max), tmeas_duty(m.low.max, m.high.min), jitter);
    } else {
        row("  duty cycle", blank, blank, blank, blank);
    }
    l.push_back(std::string(fixed_width - 1, ' ') + "|" + std::string(4 * (cell_width + 1), '-'));
    std::string bits, lsb, msb;
    for (int i = 0; i < m.decoded; ++i) {
        bits += char('0' + (m.bits[i] & 1));
        if (i % 8 == 7) bits += ' ';
    }
    for (int i = 0; i < m.decoded; i += 8) {
        unsigned v = 0;
        for (int k = 0; k < 8 && i + k < m.decoded; ++k) v |= unsigned(m.bits[i + k] & 1) << k;
        lsb += hex2(v) + " ";
    }
    int i = 0;
    if (m.decoded % 8) {
        unsigned v = 0;
        for (; i < m.decoded % 8; ++i) v = v << 1 | unsigned(m.bits[i] & 1);
        msb += hex2(v) + " ";
    }
    for (; i < m.decoded; i += 8) {
        unsigned v = 0;
        for (int k = 0; k < 8 && i + k < m.decoded; ++k) v = v << 1 | unsigned(m.bits[i + k] & 1);
        msb += hex2(v) + " ";
    }
    l.push_back("        bits|" + bits);
    l.push_back("   LSB first|" + lsb);
    l.push_back("   MSB first|" + msb);
    return l;
}

// --- the command and the window --------------------------------------------------------

namespace {

enum measure_option : uint32_t { mo_accumulate = 1, mo_incremental, mo_full, mo_file };
constexpr command_record measure_options[] = {
    cmd_header(),
    cmd_value({"A", "ACCUMULATE"}, mo_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, mo_incremental),
    cmd_value({"FULL", "FULL"}, mo_full),
    cmd_value({"FILE", "FILE"}, mo_file),
    cmd_end(),
};

struct tmeas_window {
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    tmeas_state m;
    int accumulate = 0, incremental = 1;
    bool restart_pending = true;
    uint32_t seen_changes = 0, seen_load = 0;
    std::vector<std::string> lines;
};

tmeas_window* data_of(window_record* w) { return w && w->priv ? *static_cast<tmeas_window**>(w->priv) : nullptr; }

int paint(window_record* w) {
    tmeas_window* v = data_of(w);
    if (!v) return 0;
    if (!v->source || trace_source_state(*v->source) == tss_not_readable) {
        v->lines = {"", "    no file ", "", "", ""};
        tstat_draw_lines(w, v->lines, 5, false);
        return 1;
    }
    if (v->store->changes != v->seen_changes || v->source->load_counter != v->seen_load) {
        v->seen_changes = v->store->changes;
        v->seen_load = v->source->load_counter;
        v->restart_pending = true;
    }
    if (v->restart_pending) {
        tmeas_reset(*v->source, v->m, !v->accumulate);
        v->restart_pending = false;
    }
    const int r = tmeas_run(*v->source, v->m);
    v->lines = tmeas_lines(v->m, v->accumulate);
    tstat_draw_lines(w, v->lines, 5, r == 0);
    return r == 0 ? -1 : 1;
}

void close(window_record* w) {
    delete data_of(w);
    *static_cast<tmeas_window**>(w->priv) = nullptr;
}

}  // namespace

const std::vector<std::string>* tmeas_window_lines(window_record* w) {
    if (!w || w->on_draw != paint) return nullptr;
    const tmeas_window* v = data_of(w);
    return v ? &v->lines : nullptr;
}

void tmeas_command(trace_store& t, const cmd_call&) {
    trace_source* s = trace_cell_source(t, tc_current);
    trace_channels_update(t);
    trace_item_list items;
    parse_trace_list_items(t.channels, s, 1, tip_evaluate, items, 1);
    if (items.options_follow) --interp().scan;
    int accumulate = 0, incremental = 1, cell = tc_current;
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(measure_options);
        switch (cmd_last_match()->value) {
            case mo_accumulate: accumulate = 1; break;
            case mo_incremental: incremental = 1; break;
            case mo_full: incremental = 0; break;
            default: cell = tc_secondary; break;
        }
    }
    if (args_end() == exec_preview) return;
    if (items.items.empty()) return;
    s = trace_cell_source(t, cell);
    window_record* w = win_open(wo_text8, 0, 5, 0, 5, sizeof(tmeas_window*));
    if (!w) return;
    auto* v = new tmeas_window;
    *static_cast<tmeas_window**>(w->priv) = v;
    v->store = &t;
    v->source = s;
    v->accumulate = accumulate;
    v->incremental = incremental;
    v->seen_changes = t.changes;
    v->seen_load = s ? s->load_counter : 0;
    v->m.channel = items.items[0];
    v->m.start_time = items.args.window_from;
    v->m.end_time = items.args.window_to;
    if (s) v->m.context = tsearch_column_context(t, *s);
    w->on_draw = paint;
    w->on_close = close;
    w->update_flags |= wu_live;
    paint(w);
    win_output_done();
}

}  // namespace ksx

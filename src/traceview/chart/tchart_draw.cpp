// The painters of the DRAW windows: channel values as points, impulses,
// vectors and steps, boxes of the minimum and maximum, event rates and
// intervals per window of 10 pixel columns, protocol value lines and the
// stacked rates of the cache statistic.
//
// The graph cells of these windows are pixel-row cells: plane k is the 16
// bytes from byte 16 k, byte 16 k + r pixel row r of the cell; the colour
// layout has planes 0-2, the single-colour layout plane 0 only (the plot
// primitives refuse a plane the cell does not hold). A value v is drawn on
// the pixel row (H - 1) - (v - origin) x 2^-shift of the graph (H pixel rows
// high), computed in fp_value arithmetic and truncated toward zero.
//
// Every painter draws the text columns [start, end) of the graph lines
// first..last and reports how many of them it finished; drawing only sets
// bits.
#include <algorithm>
#include <cstring>

#include "base/float_formats.h"
#include "core/timing.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/search/trace_search.h"

namespace ksx {
namespace {

constexpr int clock_records = 100;
constexpr int search_steps_max = 1024;
// Reads that keep answering "not yet" give up after this many polls.
constexpr int read_retries_max = 100000;

// The planes of a colour code bit, for points and for lines.
struct plane_set {
    uint32_t bit;
    int8_t point[2];
    int8_t line[2];
};
// Six distinct plane sets, one for each bit from 0x10 to 0x200. The pairs of 0x80 and 0x200 are
// exchanged between points and lines. A code bit above 0x200 has no entry, so a seventh line of a
// graph would paint nothing. The index in this table is also the index into last_points, so both
// must keep the same size and order.
constexpr plane_set code_planes[] = {
    {0x10, {0, -1}, {0, -1}},  {0x20, {1, -1}, {1, -1}}, {0x40, {2, -1}, {2, -1}},
    {0x80, {0, 1}, {1, 2}},    {0x100, {0, 2}, {0, 2}},  {0x200, {1, 2}, {0, 1}},
};

// The working state of one painter call: geometry, time slice, record range and the helpers that
// share them. It holds references to the window's state and source, so it must not outlive them,
// and what track() changes stays in the window after the call.
struct draw_context {
    window_record* w;
    chart_window_state& c;
    trace_source& s;
    // Cell width, cell height and graph height in pixels. H covers just the lines first..last of
    // this call, so with 4 lines of 16 rows it is 64.
    int W = 8, h = 16, H = 0;
    // The plot base moved down to the first graph line, so pixel rows count from 0 at the top of
    // the graph.
    int base = 0;
    // The pixel columns of this run, x_end excluded. They steer which records are read; pixel()
    // clips against the whole graph width instead.
    int x_start = 0, x_end = 0;
    int graph_width = 0;
    int64_t t0 = 0;
    uint32_t deadline = 0;
    int32_t first = 0, last = -1;
    // The record number from which clock_due looks at the clock again. It starts at the first
    // record, so the first test of a run reads the clock.
    int32_t clock_marker = 0;
    column_context ctx;

    draw_context(window_record* win, chart_window_state& cs, trace_source& src, int end_column, int last_line,
                 int start_column, int first_line)
        : w(win), c(cs), s(src) {
        W = tchart_cell_width(w);
        h = tchart_cell_height(w);
        H = (last_line - first_line + 1) * h;
        base = plot_base(w) + first_line * w->buf_width;
        x_start = start_column * W;
        x_end = end_column * W;
        graph_width = tchart_graph_width(w);
        t0 = c.view_start + c.time_per_pixel * int64_t(x_start);
        deadline = ticks_ms() + tchart_slice_ms;
        first = trace_source_first(s);
        last = trace_source_last(s);
        clock_marker = first;
        ctx.source_kind = s.kind;
        ctx.big_endian = !c.little_endian;
    }

    int64_t time_of(const trace_record& r, int32_t n) const { return tchart_record_time(c, s, r, n); }
    int32_t x_of_time(int64_t t) const { return tchart_time_to_x(c, t); }
    int32_t x_of(const trace_record& r, int32_t n) const { return x_of_time(time_of(r, n)); }
    // The chart time at the left edge of pixel column x.
    int64_t time_at(int64_t x) const {
        // The scale function takes an unsigned factor, so a column left of the view start is
        // scaled by its distance and subtracted.
        return x >= 0 ? c.view_start + int64_t(zoom_scale_mul(c.zoom_code, uint64_t(x)))
                      : c.view_start - int64_t(zoom_scale_mul(c.zoom_code, uint64_t(-x)));
    }
    // An empty filter lets each record pass. Otherwise a match result of 0 means that the record
    // fits; other results, failures included, count as not passing.
    bool passes_filter(int32_t n, const trace_record& r) {
        if (c.filter_a.items.empty()) return true;
        return tsearch_match_record(s, ctx, n, r, c.filter_a, c.read_flags) == 0;
    }
    // The clock is looked at about every 100 records.
    bool clock_due(int32_t n) {
        if (n < clock_marker) return false;
        clock_marker = n + clock_records;
        // The signed difference keeps the test right when the tick counter wraps: with a deadline
        // of 0x10 and a tick count of 0xFFFFFFF0 the result is -32, so the slice is still running.
        return int32_t(ticks_ms() - deadline) >= 0;
    }
    // A read that waits out every status but "no access".
    int read_waiting(int32_t n, trace_record& r) {
        for (int k = 0;; ++k) {
            const int st = trace_source_read(s, n, r, c.read_flags);
            // Besides success and "no access", the poll limit ends the wait, so a caller can still
            // get a "not yet" status and has to test for any nonzero result.
            if (st == 0 || (st & trr_no_access) || k >= read_retries_max) return st;
            link_poll_throttled();
        }
    }
    int read_once(int32_t n, trace_record& r) { return trace_source_read(s, n, r, c.read_flags); }

    // --- rows and pixels --------------------------------------------------------------
    fp_value row(fp_value v) const {
        const fp_value scaled = fp_ldexp(fp_sub(c.value_origin, v), -c.value_shift);
        return fp_sub(scaled, fp_from_i32(H - 1));
    }
    // Has to be asked before the row is converted to an integer: truncation toward zero would turn
    // row -0.5 into 0 and show a value that lies above the graph.
    bool above(fp_value y) const { return float_is_negative(y) != 0; }
    bool below(fp_value y) const { return !float_less(y, fp_from_i32(H)); }
    void pixel(int x, int y, int plane) const {
        if (x < 0 || x >= graph_width || y < 0 || y >= H) return;
        plot_pixel(w, x, y, base, plane);
    }
    // Accepts the rows in either order and clips them before the loop, so a far-off end costs no
    // extra iterations. The column itself is checked in pixel().
    void column_run(int x, int y0, int y1, int plane) const {
        if (y0 > y1) std::swap(y0, y1);
        y0 = std::max(y0, 0);
        y1 = std::min(y1, H - 1);
        for (int y = y0; y <= y1; ++y) pixel(x, y, plane);
    }
    // Unlike column_run this does not exchange its ends: with x0 > x1 nothing is drawn.
    void row_run(int y, int x0, int x1, int plane) const {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, graph_width - 1);
        for (int x = x0; x <= x1; ++x) pixel(x, y, plane);
    }
    // Widens the value range kept in the window's state. Values outside the visible rows count
    // too, so the range describes the data that was read and not the part on the screen.
    void track(fp_value v) {
        if (float_less(v, c.value_min)) c.value_min = v;
        if (float_less(c.value_max, v)) c.value_max = v;
    }
    // The result for a run that is complete, also when there was nothing to draw: empty columns
    // count as finished, otherwise the caller would ask for them again.
    int painted_all(int start_column) const { return std::max(0, x_end / W - start_column); }
};

// The starting minimum of a window in window_walk; its negation is the starting maximum, so the
// first ordinary value replaces both.
fp_value largest_value() {
    fp_value v;
    v.m = ~uint64_t(0);
    v.e = 0x3FFF;
    v.s = 0;
    v.p = fp_digits_const;
    return v;
}

// --- values --------------------------------------------------------------------------------

fp_value to_fp(const chart_window_state& c, uint64_t v, bool protocol) {
    fp_value out{};
    if (c.value_format & 0x100) {
        // The low byte of value_format selects the float format. The decoder gets the eight bytes
        // with the low word first.
        uint32_t words[2] = {uint32_t(v), uint32_t(v >> 32)};
        uint8_t bytes[8];
        std::memcpy(bytes, words, 8);
        float_decode_format(out, int(c.value_format & 0xFF), bytes);
    } else if (c.value_signed) {
        if (protocol) {
            // Protocol values are sign-extended from 32 bits whatever value_bits says. With 8
            // value bits a raw 0xFF is -1 for a channel but 255 for a protocol line.
            out = fp_from_i64(int64_t(int32_t(uint32_t(v))));
        } else {
            int64_t s;
            switch (c.value_bits) {
                case 8: s = int8_t(uint8_t(v)); break;
                case 16: s = int16_t(uint16_t(v)); break;
                case 32: s = int32_t(uint32_t(v)); break;
                default: s = int64_t(v); break;
            }
            out = fp_from_i64(s);
        }
    } else {
        out = fp_from_u64(v);
    }
    if (c.value_log) {
        // The logarithm exists for positive values only: zero becomes minus infinity, and a
        // negative value is plotted as 0, the same place as the value 1. Zero has to be tested
        // first, before the sign.
        if (fp_is_zero(out)) out = fp_negate(fp_inf);
        else if (float_is_negative(out)) out = fp_zero;
        else out = fp_log10(out);
    }
    return out;
}

// Spreads the bytes of one access over the window in address order. For v = 0x1234, size 2 and at
// = 8, little endian stores 0x34 at 8 and 0x12 at 9, big endian the reverse. Sizes other than 2, 4
// and 8 count as one byte, and bytes outside the 24 entries are dropped.
void store_bytes(uint8_t* window, bool* present, int at, uint64_t v, int size, bool little) {
    const int n = size == 2 || size == 4 || size == 8 ? size : 1;
    for (int i = 0; i < n; ++i) {
        const int k = at + (little ? i : n - 1 - i);
        if (k < 0 || k >= 24) continue;
        window[k] = uint8_t(v >> (8 * i));
        present[k] = true;
    }
}

}  // namespace

// Produces the value and colour code of one graph line at record n. A return of 0 with *code still
// 0 means "nothing to draw here", and *value is then not to be used. A nonzero return is the read
// status of a following record and ends the painter. Values found are also entered into the
// window's value range.
int tchart_channel_value(window_record* w, int line, const channel_record& channel, const trace_record& record,
                         int32_t n, fp_value* value, uint32_t* code) {
    *code = 0;
    chart_window_state* cp = tchart_of(w);
    if (!cp || !cp->source_slot) return 0;
    chart_window_state& c = *cp;
    trace_source& s = *c.source_slot;
    // Built for its evaluation context, filter, waiting reads and range tracking only; the pixel
    // geometry of this instance is not used.
    draw_context d(w, c, s, 0, 0, 0, 0);
    uint64_t v = 0;
    if (!c.value_multi_record) {
        v = channel.evaluate ? channel.evaluate(d.ctx, record, channel) : ~uint64_t(0);
        // An evaluation result of all ones means that the record holds no value for this channel.
        if (v == ~uint64_t(0)) return 0;
    } else {
        if (record.cycle & tcy_no_address) return 0;
        const uint32_t a0 = record.address.offset;
        // Only an access on the alignment grid can start a value. With base 0 and mask 3, an
        // access at 0x1002 leaves 2 and is passed over, so the later part of a split value does
        // not start a second one.
        if ((a0 - uint32_t(c.value_align_base)) & uint32_t(c.value_align_mask)) return 0;
        // Bytes collected around the first access: entry 8 is its address, and the entries cover
        // the offsets -8 to +15. present tells stored bytes from the initial zeros.
        uint8_t window[24] = {};
        bool present[24] = {};
        int m = 8;
        const int bytes = c.value_bytes == 2 || c.value_bytes == 4 || c.value_bytes == 8 ? c.value_bytes : 1;
        trace_record cur = record;
        int32_t k = n;
        // Gathers bytes from successive accesses until value_bytes adjacent ones are there. For a
        // little-endian 4-byte value, 0x5678 at 0x100 fills entries 8 and 9 and is incomplete;
        // 0x1234 at 0x102 fills 10 and 11, which gives 0x12345678.
        for (;;) {
            // The difference is taken in 32 bits and then read as signed, so accesses on both
            // sides of an address wrap still come out close together. An access more than 8 bytes
            // away ends the attempt without a value.
            const int64_t p = int64_t(int32_t(cur.address.offset - a0));
            if (p < -8 || p > 8) return 0;
            // m is the lowest offset seen so far, and the value is read from there. The first
            // access has offset 0, so a later access at a lower address moves the start down.
            m = std::min<int>(m, int(p));
            const uint64_t cv = channel.evaluate ? channel.evaluate(d.ctx, cur, channel) : 0;
            store_bytes(window, present, int(p) + 8, cv, channel.size, c.little_endian);
            bool complete = true;
            for (int i = 0; i < bytes; ++i)
                if (m + 8 + i >= 24 || !present[m + 8 + i]) complete = false;
            if (complete) {
                v = 0;
                for (int i = 0; i < bytes; ++i) {
                    const uint8_t b = window[m + 8 + i];
                    if (c.little_endian) v |= uint64_t(b) << (8 * i);
                    else v = v << 8 | b;
                }
                break;
            }
            // The next record that carries a bus access and passes the filter.
            for (;;) {
                ++k;
                if (k >= d.last) return 0;
                const int st = d.read_waiting(k, cur);
                if (st & trr_no_access) return st;
                if (st) return 0;
                if (cur.cycle & tcy_no_address) continue;
                if (!d.passes_filter(k, cur)) continue;
                break;
            }
            // The next access must have these status bits clear, the same ones that serve as
            // colour bits below; otherwise the value is given up.
            if (cur.status & 0x70) return 0;
        }
    }
    const fp_value f = to_fp(c, v, false);
    // The range is updated before the colour is chosen, so a record whose status yields no colour
    // still counts in it.
    d.track(f);
    *value = f;
    // With two or more lines the colour tells the lines apart. A single line takes its colour from
    // the status bits of the record, where none set means "not drawn", or uses the fixed code
    // 0x10.
    if (c.line_count >= 2) *code = 0x10u << line;
    else if (c.draw_style & tds_color) *code = record.status & 0x70u;
    else *code = 0x10;
    return 0;
}

// The counterpart of tchart_channel_value for values that are already decoded. It reads no records
// and so has no status to return; without chart state *code stays 0 and *value is not set.
void tchart_protocol_value(window_record* w, int line, uint64_t raw, fp_value* value, uint32_t* code) {
    *code = 0;
    chart_window_state* cp = tchart_of(w);
    if (!cp) return;
    const fp_value f = to_fp(*cp, raw, true);
    if (float_less(f, cp->value_min)) cp->value_min = f;
    if (float_less(cp->value_max, f)) cp->value_max = f;
    *value = f;
    *code = (cp->draw_style & tds_color) ? 0x10u << line : 0x10u;
}

namespace {

// Draws one value of a point graph in column x.
void draw_point(draw_context& d, int x, fp_value v, uint32_t code, int style) {
    for (const plane_set& ps : code_planes) {
        if (!(code & ps.bit)) continue;
        for (int8_t plane : ps.point) {
            if (plane < 0) continue;
            const fp_value y = d.row(v);
            if (!(style & tds_impulses)) {
                if (!d.above(y) && !d.below(y)) d.pixel(x, fp_to_i32(y), plane);
                continue;
            }
            // An impulse is a bar between the zero row and the value. a is its upper end and b its
            // lower end, so they change roles for a negative value. With H = 64, origin 0 and
            // shift 0, the value 10 covers the rows 53 to 63.
            const fp_value y0 = d.row(fp_zero);
            fp_value a = float_is_negative(v) ? y0 : y, b = float_is_negative(v) ? y : y0;
            if (d.above(b)) continue;
            if (d.below(a)) continue;
            // The bar is cut at the edges of the graph, so it stays visible when the zero row or
            // the value lies outside.
            const int ia = d.above(a) ? 0 : fp_to_i32(a);
            const int ib = d.below(b) ? d.H - 1 : fp_to_i32(b);
            d.column_run(x, ia, ib, plane);
        }
    }
}

// The last point of each colour code bit (six polylines).
struct last_points {
    int x[6] = {-1, -1, -1, -1, -1, -1};
    fp_value y[6];
    bool has[6] = {};
};

// Draws from the last point of each given code bit to the new one and then makes the new one the
// last. The first point of a bit is only remembered, which lets callers seed a polyline with a
// point left of the run.
void connect(draw_context& d, last_points& lp, int x, fp_value y, uint32_t code, int style) {
    for (int i = 0; i < 6; ++i) {
        const plane_set& ps = code_planes[i];
        if (!(code & ps.bit)) continue;
        if (lp.has[i]) {
            const int lx = lp.x[i], ly = fp_to_i32(lp.y[i]), cy = fp_to_i32(y);
            for (int8_t plane : ps.line) {
                if (plane < 0) continue;
                // Steps hold the old value up to the new column and change there, so the
                // horizontal part uses the old row ly.
                if (style & 8) {
                    plot_line_clipped(d.w, lx, ly, x, ly, d.base, plane);
                    plot_line_clipped(d.w, x, ly, x, cy, d.base, plane);
                } else {
                    plot_line_clipped(d.w, lx, ly, x, cy, d.base, plane);
                }
            }
        }
        lp.x[i] = x;
        lp.y[i] = y;
        lp.has[i] = true;
    }
}

// The set of codes that ends the searches in tchart_paint_vectors: one bit per line, such as 0x70
// for three lines, or the three status colours for a single line. The limit of 28 keeps the shift
// within 32 bits.
uint32_t expected_codes(const chart_window_state& c) {
    if (c.line_count < 2) return 0x70;
    uint32_t e = 0;
    for (int i = 0; i < c.line_count && i < 28; ++i) e |= 0x10u << i;
    return e;
}

}  // namespace

// Walks the records from the left edge of the run, one pixel column after another, and draws a
// point or impulse for each value found. It may stop early when its time slice ends and report
// fewer columns; the caller continues from there. Without chart state or source it returns 0 and
// leaves *painted untouched.
int tchart_paint_points(window_record* w, int end_column, int last_line, int start_column, int first_line, int style,
                        int* painted) {
    chart_window_state* cp = tchart_of(w);
    if (!cp || !cp->source_slot) return 0;
    draw_context d(w, *cp, *cp->source_slot, end_column, last_line, start_column, first_line);
    chart_window_state& c = d.c;
    if (d.last < d.first) {
        *painted = d.painted_all(start_column);
        return 0;
    }
    int32_t r = 0;
    if (int st = tchart_time_to_record(c, d.s, d.t0, &r)) return st;
    if (r > d.last) {
        *painted = d.painted_all(start_column);
        return 0;
    }
    trace_record rec;
    // The run starts before the oldest record: take that one, unless it already lies right of the
    // run.
    if (r < d.first) {
        r = d.first;
        if (int st = d.read_once(r, rec)) return st;
        if (d.x_of(rec, r) >= d.x_end) {
            *painted = d.painted_all(start_column);
            return 0;
        }
    }
    if (int st = d.read_once(r, rec)) return st;
    // The record found for t0 may still map to a column before the run, so step on until one lies
    // inside. Running out of records leaves the run empty but finished.
    while (d.x_of(rec, r) < d.x_start) {
        if (++r > d.last) {
            *painted = d.painted_all(start_column);
            return 0;
        }
        if (int st = d.read_once(r, rec)) return st;
    }
    for (;;) {
        if (r > d.last) break;
        const int32_t x = d.x_of(rec, r);
        if (x >= d.x_end) break;
        // The records of a column are recognised by time, up to the left edge of the next column,
        // so x is computed once per column.
        const int64_t t_next = d.time_at(int64_t(x) + 1);
        for (;;) {
            if (d.clock_due(r)) {
                // The slice ends the run only if at least one text column is complete; otherwise
                // the painter goes on, as a run without progress would repeat for ever. With W =
                // 8, start column 10 and x = 100, columns 10 and 11 are finished and 2 is
                // reported.
                if (x / d.W > start_column) {
                    *painted = x / d.W - start_column;
                    return 0;
                }
                link_poll_throttled();
            }
            if (r > d.last) break;
            int st;
            for (int k = 0;; ++k) {
                st = d.read_once(r, rec);
                if (st == 0 || (st & trr_no_access)) break;
                // While data is pending, finished columns are handed over at once together with
                // the status. Only a run that has none yet waits here.
                if (x / d.W > start_column || k >= read_retries_max) {
                    *painted = std::max(0, x / d.W - start_column);
                    return st;
                }
                link_poll_throttled();
            }
            if (st) return st;
            if (d.time_of(rec, r) >= t_next) break;
            if (d.passes_filter(r, rec)) {
                for (int i = 0; i < c.line_count; ++i) {
                    fp_value v;
                    uint32_t code = 0;
                    if (int e = tchart_channel_value(w, i, c.line_channel[size_t(i)], rec, r, &v, &code)) return e;
                    if (code) draw_point(d, x, v, code, style);
                }
            }
            ++r;
        }
    }
    *painted = d.painted_all(start_column);
    return 0;
}

// Draws the values as polylines. Their ends mostly lie outside the run, so it first looks back for
// a starting point of each colour, then draws forward, and finally goes past the right edge until
// the lines have left the run.
int tchart_paint_vectors(window_record* w, int end_column, int last_line, int start_column, int first_line, int style,
                         int* painted) {
    chart_window_state* cp = tchart_of(w);
    if (!cp || !cp->source_slot) return 0;
    draw_context d(w, *cp, *cp->source_slot, end_column, last_line, start_column, first_line);
    chart_window_state& c = d.c;
    if (d.last < d.first) {
        *painted = d.painted_all(start_column);
        return 0;
    }
    int32_t r = 0;
    if (int st = tchart_time_to_record(c, d.s, d.t0, &r)) return st;
    trace_record rec;
    if (r < d.first) {
        r = d.first;
        if (int st = d.read_once(r, rec)) return st;
        if (d.x_of(rec, r) >= d.x_end) {
            *painted = d.painted_all(start_column);
            return 0;
        }
    }
    // A run right of the newest record starts from that record instead of returning early as the
    // point painter does.
    if (r > d.last) r = d.last;
    const uint32_t expected = expected_codes(c);
    const bool single = c.line_count < 2 && !(c.draw_style & tds_color);
    last_points lp;
    // Backward: the newest value of each code at or before the run start.
    uint32_t seen = 0;
    // Going back, each code bit reaches connect once because of seen, so this pass draws no line
    // and only fills lp. It ends when the expected codes are found, at the oldest record, or after
    // the step limit; a graph with one colour needs just one passing record.
    for (int32_t n = r, steps = 0;;) {
        const int st = d.read_waiting(n, rec);
        if (st) return st;
        const int32_t x = d.x_of(rec, n);
        if (d.passes_filter(n, rec)) {
            for (int i = 0; i < c.line_count; ++i) {
                fp_value v;
                uint32_t code = 0;
                if (int e = tchart_channel_value(w, i, c.line_channel[size_t(i)], rec, n, &v, &code)) return e;
                if (!code) continue;
                if (code & ~seen) connect(d, lp, x, d.row(v), code & ~seen, style);
                seen |= code;
            }
            if (single || (seen & expected) == expected || steps > search_steps_max) break;
        }
        if (n >= d.clock_marker) {
            d.clock_marker = n + clock_records;
            link_poll_throttled();
        }
        if (n <= d.first) break;
        ++steps;
        --n;
    }
    // Forward from r.
    seen = 0;
    int beyond = 0;
    if (int st = d.read_once(r, rec)) return st;
    // The backward pass has moved the marker ahead; without this reset the first records would be
    // drawn without a look at the clock.
    d.clock_marker = d.first;
    for (;;) {
        if (r > d.last) break;
        const int32_t x = d.x_of(rec, r);
        const int64_t t_next = d.time_at(int64_t(x) + 1);
        bool stop = false, next_column = false;
        while (!stop && !next_column) {
            if (d.clock_due(r)) {
                if (x / d.W > start_column) {
                    *painted = std::max(0, std::min(x, d.x_end) / d.W - start_column);
                    return 0;
                }
                link_poll_throttled();
            }
            if (r > d.last) {
                stop = true;
                break;
            }
            int st;
            for (int k = 0;; ++k) {
                st = d.read_once(r, rec);
                if (st == 0 || (st & trr_no_access)) break;
                if (x / d.W > start_column || k >= read_retries_max) {
                    *painted = std::max(0, std::min(x, d.x_end) / d.W - start_column);
                    return st;
                }
                link_poll_throttled();
            }
            if (st) return st;
            if (d.time_of(rec, r) >= t_next) {
                next_column = true;
                break;
            }
            if (!d.passes_filter(r, rec)) {
                ++r;
                continue;
            }
            for (int i = 0; i < c.line_count; ++i) {
                fp_value v;
                uint32_t code = 0;
                if (int e = tchart_channel_value(w, i, c.line_channel[size_t(i)], rec, r, &v, &code)) return e;
                if (!code) continue;
                if (code & ~seen) connect(d, lp, x, d.row(v), code & ~seen, style);
                seen |= code;
            }
            // Inside the run seen is cleared after each record, so each value continues its line.
            // Beyond the right edge it accumulates: only the first value of each code is
            // connected, and the pass stops once the expected codes are there or the step limit is
            // exceeded.
            if (x <= d.x_end) {
                seen = 0;
            } else {
                if (single || (seen & expected) == expected || beyond > search_steps_max) stop = true;
                ++beyond;
            }
            ++r;
        }
        if (stop) break;
    }
    *painted = d.painted_all(start_column);
    return 0;
}

// Draws protocol samples as polylines. The samples come from the view services instead of the
// trace records, no clock is watched, and the run is reported as finished from the start.
int tchart_paint_protocol(window_record* w, int end_column, int last_line, int start_column, int first_line,
                          int style, int* painted) {
    chart_window_state* cp = tchart_of(w);
    if (!cp || !cp->source_slot) return 0;
    draw_context d(w, *cp, *cp->source_slot, end_column, last_line, start_column, first_line);
    chart_window_state& c = d.c;
    *painted = d.painted_all(start_column);
    const tchart_view_services& sv = tchart_window_services();
    if (d.last < d.first || !sv.protocol_sample_at || !sv.protocol_sample || !c.protocol_context) return 0;
    int64_t st_time = 0;
    int32_t n = 0;
    int32_t k = sv.protocol_sample_at(sv.ctx, c.protocol_context, d.t0, &st_time, &n);
    if (k >= n || n <= 0) return 0;
    // When the axis counts records, a sample is placed by its index, 256 time units apart, and its
    // own time is ignored.
    auto sample_x = [&](int32_t i, int64_t t) {
        return c.time_mode == tcm_records ? d.x_of_time(int64_t(i) * 256) : d.x_of_time(t);
    };
    auto sample_time = [&](int32_t i, int64_t t) { return c.time_mode == tcm_records ? int64_t(i) * 256 : t; };
    uint32_t mask = 0;
    int64_t t = 0;
    uint64_t values[16] = {};
    last_points lp;
    // The sample buffer holds 16 values, so further lines are not drawn.
    const int lines = std::min(c.line_count, 16);
    auto draw_sample = [&](int x) {
        for (int i = 0; i < lines; ++i) {
            // A sample need not carry each line: bit i of the mask says whether values[i] is set.
            // A line left out keeps its last point and is connected at its next value.
            if (!(mask & (1u << i))) continue;
            fp_value v;
            uint32_t code = 0;
            tchart_protocol_value(w, i, values[i], &v, &code);
            connect(d, lp, x, d.row(v), code, style);
        }
    };
    // No sample at or before the start of the run: begin with sample 0, unless it lies right of
    // the run.
    if (k < 0) {
        k = 0;
        sv.protocol_sample(sv.ctx, c.protocol_context, k, &mask, &t, values);
        if (sample_x(k, t) >= d.x_end) return 0;
    } else {
        // Backward to the first sample at or left of the graph's left edge.
        for (;;) {
            sv.protocol_sample(sv.ctx, c.protocol_context, k, &mask, &t, values);
            const int32_t x = sample_x(k, t);
            if (x <= 0) {
                // This sample only seeds the polylines; the forward loop starts with the one after
                // it. If sample 0 is still right of the edge, nothing is seeded and the loop
                // starts with sample 0.
                draw_sample(x);
                ++k;
                break;
            }
            if (k == 0) break;
            --k;
        }
    }
    while (k < n) {
        sv.protocol_sample(sv.ctx, c.protocol_context, k, &mask, &t, values);
        const int32_t x = sample_x(k, t);
        const int64_t t_next = d.time_at(int64_t(x) + 1);
        bool next_column = false;
        while (k < n) {
            sv.protocol_sample(sv.ctx, c.protocol_context, k, &mask, &t, values);
            // The second test guarantees progress. If rounding put a sample at or after t_next but
            // still in column x, the time test alone would end the column before drawing it, and
            // the outer loop would start over with the same sample.
            if (sample_time(k, t) >= t_next && sample_x(k, t) != x) {
                next_column = true;
                break;
            }
            draw_sample(x);
            // One sample beyond the right edge is still drawn, so that the lines run up to the
            // edge.
            if (x > d.x_end) return 0;
            ++k;
        }
        if (!next_column) break;
    }
    return 0;
}

// --- windows of 10 pixel columns -------------------------------------------------------------

namespace {

// The box of a minimum m and a maximum M between columns xa and xb.
void draw_box(draw_context& d, fp_value m, fp_value M, int xa, int xb) {
    fp_value top = d.row(M), bottom = d.row(m);
    if (d.below(top)) return;
    int yt;
    if (d.above(top)) {
        yt = 0;
    } else {
        yt = fp_to_i32(top);
        d.row_run(yt, xa, xb, 0);
    }
    if (d.above(bottom)) return;
    int yb;
    if (d.below(bottom)) {
        yb = d.H - 1;
    } else {
        yb = fp_to_i32(bottom);
        d.row_run(yb, xa, xb, 0);
    }
    if (yt < yb) {
        d.column_run(xa, yt, yb, 0);
        d.column_run(xb, yt, yb, 0);
    }
}

enum class window_kind { minmax, rate, intervals };

// What one window collects; each window_kind uses its own fields. Without an interval longest
// stays 0, which serves as the "none found" mark.
struct window_accumulator {
    // minimum/maximum
    fp_value lo, hi;
    bool any = false;
    // rate
    uint32_t count = 0;
    int64_t first_time = 0;
    // intervals
    int64_t shortest = INT64_MAX, longest = 0;
};

// The common loop of the three window painters. A window starts at the column of the last record
// read and is closed by the first record at least 10 columns further right. That record is not
// consumed, so it opens the next window as well. Passing the deadline only polls the link here;
// the run is not cut short.
int window_walk(window_record* w, int end_column, int last_line, int start_column, int first_line, window_kind kind,
                int* painted) {
    chart_window_state* cp = tchart_of(w);
    if (!cp || !cp->source_slot) return 0;
    draw_context d(w, *cp, *cp->source_slot, end_column, last_line, start_column, first_line);
    chart_window_state& c = d.c;
    if (d.last < d.first) {
        *painted = d.painted_all(start_column);
        return 0;
    }
    int32_t r = 0;
    if (int st = tchart_time_to_record(c, d.s, d.t0, &r)) return st;
    if (r > d.last) {
        *painted = d.painted_all(start_column);
        return 0;
    }
    trace_record rec;
    if (r < d.first) {
        r = d.first;
        if (int st = d.read_once(r, rec)) return st;
        if (d.x_of(rec, r) >= d.x_end) {
            *painted = d.painted_all(start_column);
            return 0;
        }
    }
    if (int st = d.read_once(r, rec)) return st;
    int32_t last_read_x = d.x_of(rec, r);
    // A first record left of the graph is skipped. The window then starts at a negative column,
    // and such a window is collected but not drawn.
    if (last_read_x < 0) ++r;
    else if (last_read_x >= d.x_end) {
        *painted = d.painted_all(start_column);
        return 0;
    }
    const uint32_t S = uint32_t(c.duration_pair[0]), E = uint32_t(c.duration_pair[1]);
    // An open interval survives the end of a window and is counted in the window where it ends. 0
    // means that none is open.
    int64_t pending = 0;
    int32_t x_c = last_read_x;
    fp_value big = largest_value();
    while (x_c < d.x_end) {
        if (r > d.last) break;
        const int32_t x_w = last_read_x;
        const int64_t t_end = d.time_at(int64_t(x_w) + 10);
        window_accumulator acc;
        acc.lo = big;
        acc.hi = fp_negate(big);
        const int32_t window_first = r;
        bool first_record = true;
        int64_t closing_time = 0;
        bool ended_by_trace = false;
        for (;;) {
            if (d.clock_due(r)) link_poll_throttled();
            if (r > d.last) {
                ended_by_trace = true;
                break;
            }
            const int st = d.read_waiting(r, rec);
            if (st) return st;
            const int64_t t = d.time_of(rec, r);
            last_read_x = d.x_of_time(t);
            closing_time = t;
            if (first_record) acc.first_time = t, first_record = false;
            if (kind == window_kind::minmax) {
                if (d.passes_filter(r, rec)) {
                    for (int i = 0; i < c.line_count; ++i) {
                        fp_value v;
                        uint32_t code = 0;
                        if (int e = tchart_channel_value(w, i, c.line_channel[size_t(i)], rec, r, &v, &code)) return e;
                        if (!code) continue;
                        acc.any = true;
                        if (float_less(v, acc.lo)) acc.lo = v;
                        if (float_less(acc.hi, v)) acc.hi = v;
                    }
                }
                // Minimum and maximum include the closing record, so neighbouring boxes share that
                // value.
                if (t >= t_end) break;
            } else if (kind == window_kind::rate) {
                // The closing record is not counted here; it counts in the next window, so no
                // event is counted twice.
                if (t >= t_end) break;
                if (d.passes_filter(r, rec)) ++acc.count;
            } else {
                // The classes that the start mask S and end mask E select from: the status bits of
                // the record plus 0x100, which is set for each record while filter A is empty. A
                // filter A replaces 0x10 and 0x100 with its result, a filter B replaces 0x20.
                uint32_t cls = 0x100u | rec.status;
                if (!c.filter_a.items.empty()) {
                    cls &= ~0x110u;
                    if (d.passes_filter(r, rec)) cls |= 0x110u;
                }
                if (!c.filter_b.items.empty()) {
                    cls &= ~0x20u;
                    if (tsearch_match_record(d.s, d.ctx, r, rec, c.filter_b, c.read_flags) == 0) cls |= 0x20u;
                }
                // With different masks a further start event overwrites the open one, so an
                // interval runs from the latest start to the next end.
                if (S != E && (cls & S)) pending = t;
                if ((cls & E) && pending) {
                    const int64_t dt = t - pending;
                    acc.shortest = std::min(acc.shortest, dt);
                    acc.longest = std::max(acc.longest, dt);
                    pending = 0;
                }
                // The end of an interval is handled before this exit and the restart after it. The
                // closing record is read again in the next window; had it already reopened an
                // interval here, it would then end that interval itself with length 0.
                if (t >= t_end) break;
                // With equal masks, or without a start mask, the event that ends an interval also
                // starts the next one, which measures the distance between successive events.
                if (S == E && (cls & S)) pending = t;
                else if (S == 0 && (cls & E)) pending = t;
            }
            ++r;
        }
        // A window that closed on its own first record would never move on.
        const bool stalled = !ended_by_trace && r == window_first && last_read_x <= x_w;
        int32_t new_x_c = ended_by_trace ? (r - 1 >= d.first ? last_read_x : x_w) : last_read_x;
        bool drew_something = false;
        if (kind == window_kind::minmax) {
            if (acc.any) {
                drew_something = true;
                // More than two columns are needed because the box keeps one column clear of the
                // window's edges on both sides and its two sides must not coincide.
                if (x_w >= 0 && new_x_c > x_w + 2) draw_box(d, acc.lo, acc.hi, x_w + 1, new_x_c - 1);
            }
        } else if (kind == window_kind::rate) {
            drew_something = true;
            const int64_t dt = closing_time - acc.first_time;
            if (dt != 0 && x_w >= 0 && new_x_c > x_w + 2) {
                // fp_div(a, b) yields b / a, so this is count x 12.8e9 / dt. Five events within
                // 640 time units give 100,000,000.
                const fp_value rate =
                    fp_div(fp_from_u64(uint64_t(dt)), fp_mul(fp_from_u32(acc.count), fp_from_u64(12'800'000'000ull)));
                d.track(rate);
                fp_value y = d.row(rate);
                if (!d.below(y)) {
                    int yi = 0;
                    if (!d.above(y)) {
                        yi = fp_to_i32(y);
                        d.row_run(yi, x_w + 1, new_x_c - 1, 0);
                    }
                    // The bar is open at the bottom: its sides run down to the last row. If the
                    // rate lies above the graph, the sides start at row 0 and there is no top
                    // edge.
                    d.column_run(x_w + 1, yi, d.H - 1, 0);
                    d.column_run(new_x_c - 1, yi, d.H - 1, 0);
                }
            }
        } else {
            if (acc.longest != 0) {
                drew_something = true;
                // Intervals are plotted in units of 256 time units, so a distance of 2560 appears
                // as 10.
                const fp_value fmin = fp_ldexp(fp_from_u64(uint64_t(acc.shortest)), -8);
                const fp_value fmax = fp_ldexp(fp_from_u64(uint64_t(acc.longest)), -8);
                d.track(fmin);
                d.track(fmax);
                if (x_w >= 0 && new_x_c > x_w + 2) draw_box(d, fmin, fmax, x_w + 1, new_x_c - 1);
            }
        }
        x_c = drew_something ? new_x_c : x_w;
        if (ended_by_trace) break;
        if (stalled) ++r;
    }
    *painted = d.painted_all(start_column);
    return 0;
}

}  // namespace

int tchart_paint_minmax(window_record* w, int end_column, int last_line, int start_column, int first_line, int,
                        int* painted) {
    return window_walk(w, end_column, last_line, start_column, first_line, window_kind::minmax, painted);
}
int tchart_paint_event_rate(window_record* w, int end_column, int last_line, int start_column, int first_line,
                            int* painted) {
    return window_walk(w, end_column, last_line, start_column, first_line, window_kind::rate, painted);
}
int tchart_paint_intervals(window_record* w, int end_column, int last_line, int start_column, int first_line,
                           int* painted) {
    return window_walk(w, end_column, last_line, start_column, first_line, window_kind::intervals, painted);
}

// --- cache statistic ---------------------------------------------------------------------------

int tchart_paint_cache_rates(window_record* w, int end_column, int last_line, int start_column, int first_line,
                             int* painted) {
    chart_window_state* cp = tchart_of(w);
    if (!cp || !cp->source_slot) return 0;
    draw_context d(w, *cp, *cp->source_slot, end_column, last_line, start_column, first_line);
    chart_window_state& c = d.c;
    *painted = d.painted_all(start_column);
    c.value_min = fp_zero;
    const tchart_view_services& sv = tchart_window_services();
    if (d.last < d.first || !sv.cache_sample_at || !sv.cache_sample) return 0;
    int64_t t = 0;
    int32_t n = 0;
    int32_t k = sv.cache_sample_at(sv.ctx, d.t0, &t, &n);
    if (k >= n || n <= 0) return 0;
    auto sample = [&](int32_t i, int64_t* time, uint32_t counters[6]) {
        sv.cache_sample(sv.ctx, i, c.cache_selector, time, counters);
        // On a record axis the sample index replaces the time, so the rates below then refer to
        // that scale as well.
        if (c.time_mode == tcm_records) *time = int64_t(i) * 256;
    };
    int64_t s_time = 0, e_time = 0;
    uint32_t s_count[6] = {}, e_count[6] = {};
    if (k < 0) {
        k = 0;
        sample(0, &s_time, s_count);
        if (d.x_of_time(s_time) >= d.x_end) return 0;
    }
    sample(k, &s_time, s_count);
    int32_t x_c = d.x_of_time(s_time);
    static constexpr int8_t band_planes[6][2] = {{1, -1}, {0, 1}, {1, 2}, {0, 2}, {2, -1}, {0, -1}};
    while (x_c < d.x_end) {
        sample(k, &s_time, s_count);
        int32_t x_w = d.x_of_time(s_time);
        const int64_t t_end = d.time_at(int64_t(x_w) + 2);
        while (k < n) {
            sample(k, &e_time, e_count);
            if (e_time >= t_end) break;
            ++k;
        }
        // No time has passed between the two samples, so there is no rate; leaving here also
        // avoids a division by zero.
        if (e_time == s_time) return 0;
        x_c = d.x_of_time(e_time);
        bool draw = true;
        // A window that begins left of the graph is cut at column 0 but keeps the rate of its full
        // span; one that lies entirely to the left is skipped.
        if (x_w < 0) {
            if (x_c < 0) draw = false;
            else x_w = 0;
        }
        if (draw) {
            const fp_value seconds = fp_div(fp_from_u64(12'800'000'000ull), fp_from_i64(e_time - s_time));
            int rows[6];
            for (int i = 0; i < 6; ++i) {
                // The counters are subtracted as unsigned numbers, so a wrap in between does no
                // harm: from 0xFFFFFFFB to 5 gives 10.
                const fp_value rate = fp_div(seconds, fp_from_i32(int32_t(e_count[i] - s_count[i])));
                if (i == 0 && float_less(c.value_max, rate)) c.value_max = rate;
                const fp_value y = d.row(rate);
                // A rate below the graph gets row H, one past the last, so its band comes out
                // empty while the band above it can still fill the rows down to H - 1.
                rows[i] = d.above(y) ? 0 : d.below(y) ? d.H : fp_to_i32(y);
            }
            if (x_c < d.x_end) {
                for (int x = x_w; x < x_c; ++x)
                    for (int b = 0; b < 6; ++b) {
                        // A band reaches from its own row to just above the next one, the last
                        // band to the bottom. Rows 10, 30, 30, 50, 64, 64 with H = 64 give the
                        // bands 10-29, none, 30-49 and 50-63; the last two are empty.
                        const int y0 = rows[b], y1 = b < 5 ? rows[b + 1] - 1 : d.H - 1;
                        if (y0 > y1) continue;
                        for (int8_t plane : band_planes[b])
                            if (plane >= 0) d.column_run(x, y0, y1, plane);
                    }
            }
        }
        if (k >= n) return 0;
    }
    return 0;
}

// Chooses the painter: draw modes 4 to 8 decide by themselves, other modes go by the style, where
// the minimum/maximum style takes precedence over vectors, and points are the default.
int tchart_paint_draw(window_record* w, int end_column, int last_line, int start_column, int first_line,
                      int* painted) {
    chart_window_state* c = tchart_of(w);
    if (!c) return 0;
    const int style = c->draw_style;
    switch (c->draw_mode) {
        case 4: return tchart_paint_event_rate(w, end_column, last_line, start_column, first_line, painted);
        case 5:
        case 6: return tchart_paint_intervals(w, end_column, last_line, start_column, first_line, painted);
        case 7: return tchart_paint_protocol(w, end_column, last_line, start_column, first_line, style, painted);
        case 8: return tchart_paint_cache_rates(w, end_column, last_line, start_column, first_line, painted);
        default: break;
    }
    if (style & tds_minmax) return tchart_paint_minmax(w, end_column, last_line, start_column, first_line, style, painted);
    if (style & tds_vector) return tchart_paint_vectors(w, end_column, last_line, start_column, first_line, style, painted);
    return tchart_paint_points(w, end_column, last_line, start_column, first_line, style, painted);
}

}  // namespace ksx

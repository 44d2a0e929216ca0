// The value graphs of the timing view (DRAW with its styles, RATE, DISTANCE
// and DURATION) and their value axis: value-to-row scale, value zoom,
// vertical scroll and the labels of the name column.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "core/timing.h"
#include "screen/chart_scale.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "sxprobe/sx_timing_view.h"

namespace ksx {

namespace {

constexpr uint32_t flag_changed = tvf_changed;
constexpr uint32_t flag_full = tvf_clear_all;
constexpr window_cell attr_label = 0xC400;

long double ld(fp_value x) { return fp_to_long_double(x); }
// Builds the value from a 63-bit mantissa and an exponent. For 6, frexp gives 0.75 and 3, so f is
// 0.75 * 2^63 scaled by 2^(3 - 63), which is 6 again. Zero, infinity and NaN all become zero,
// since frexp gives no usable parts for the last two.
fp_value fp_of(long double x) {
    // Exact enough for axis positions: mantissa and exponent of the value.
    if (x == 0 || !std::isfinite(x)) return fp_zero;
    int e = 0;
    const long double m = std::frexp(std::fabs(x), &e);
    fp_value f = fp_from_u64(uint64_t(std::ldexp(m, 63)));
    f = fp_ldexp(f, e - 63);
    return x < 0 ? fp_negate(f) : f;
}
// The value step of one pixel row, always a power of two. y_scale holds the same number as an
// fp_value, so both must be changed together.
long double unit(const timing_view& v) { return std::ldexp(1.0L, v.value_k); }

// Zero value_bits marks values without a fixed integer width, and logarithms are fractions, so
// neither may be rounded to whole numbers.
bool integer_view(const timing_view& v) { return v.value_bits != 0 && !v.value_log; }

// The low and high ends of the width's value range.
void range_of(const timing_view& v, long double* low, long double* high) {
    if (v.value_signed) {
        *low = -std::ldexp(1.0L, std::max(v.value_bits - 1, 0));
        *high = std::ldexp(1.0L, std::max(v.value_bits - 1, 0));
    } else {
        *low = 0;
        *high = std::ldexp(1.0L, v.value_bits);
    }
}

int graph_rows(window_record* w, int l0, int l1) { return (l1 - l0 + 1) * tview_cell_height(w); }

// The pixel row of a value (from the top of the lines drawn).
long double row_of(const timing_view& v, long double value, int H) {
    return (H - 1) - std::floor((value - ld(v.y_origin)) / unit(v));
}
// The inverse of row_of, giving the lowest value that falls on the row.
long double value_at_row(const timing_view& v, int row, int H) { return ld(v.y_origin) + ((H - 1) - row) * unit(v); }

bool passes(const sx_tview_filter& filter, const uint8_t* record) { return filter.passes(record); }

// What the drawing routines share: the pixel range xs to xe, the height in pixel rows, the plot
// base and the time at which this slice should end.
struct walker {
    window_record* w;
    timing_view& v;
    sx_tview_recording& r;
    int W, xs, xe, H, base;
    uint32_t deadline;

    int pixel(int32_t n, const sx_tview_record& b) const { return tview_x_to_pixel(v, tview_record_to_x(v, n, b.time())); }
    int32_t start_record() const {
        int32_t e = tview_record_at_x(v, v.left + int64_t(xs) * v.per_pixel);
        return std::max(e, *r.first);
    }
    // Stops a drawing only when time is up and at least one whole cell column is finished, so each
    // slice gets somewhere. The signed difference keeps the test right when the tick counter
    // wraps.
    bool late(int completed_pixel) const {
        return int32_t(ticks_ms() - deadline) >= 0 && completed_pixel / W > xs / W;
    }
};

// Spans of at least 10 pixels: the records from one at pixel P0 up to the
// first whose x reaches the x of pixel P0 + 10 (which begins the next).
template <typename Begin, typename Add, typename End>
int walk_spans(walker& k, Begin begin, Add add, End end) {
    sx_tview_record b;
    int32_t i = k.start_record();
    const int32_t last = *k.r.last;
    // Moves on to the last record at or before pixel 0, so that the first span starts as close to
    // the left edge as possible.
    while (i <= last && k.r.read(k.r, i, b, 0) && k.pixel(i, b) < 0 && i + 1 <= last) {
        sx_tview_record n;
        if (!k.r.read(k.r, i + 1, n, 0) || k.pixel(i + 1, n) > 0) break;
        ++i;
    }
    if (i > last || !k.r.read(k.r, i, b, 0)) return (k.xe - k.xs) / k.W;
    int p0 = k.pixel(i, b);
    begin(i, b);
    int reads = 0;
    for (int32_t j = i + 1; j <= last; ++j) {
        sx_tview_record n;
        if (!k.r.read(k.r, j, n, 0)) continue;
        const int p = k.pixel(j, n);
        if (p >= p0 + 10 || j == last) {
            add(j, n, true);
            // A span that begins left of the window is not drawn, nor is one under 3 pixels, which
            // has no room for both sides inside it.
            if (p0 >= 0 && p >= p0 + 3) end(p0, p);
            if (p >= k.xe) break;
            p0 = p;
            begin(j, n);
        } else {
            add(j, n, false);
        }
        if (++reads % 100 == 0 && int32_t(ticks_ms() - k.deadline) >= 0) link_poll_throttled();
    }
    return (k.xe - k.xs) / k.W;
}

// A box over the interior columns of a span between two rows.
void box(walker& k, int p0, int p1, long double top_value, long double bottom_value) {
    long double top = row_of(k.v, top_value, k.H), bottom = row_of(k.v, bottom_value, k.H);
    if (bottom < 0 || top > k.H - 1) return;  // wholly above or below
    const bool top_run = top >= 0, bottom_run = bottom <= k.H - 1;
    const int t = int(std::max<long double>(top, 0)), b = int(std::min<long double>(bottom, k.H - 1));
    const int x0 = std::max(p0 + 1, 0), x1 = p1 - 1;
    if (x1 < x0) return;
    if (top_run) plot_hline(k.w, t, x0, x1, k.base);
    if (bottom_run && b != t) plot_hline(k.w, b, x0, x1, k.base);
    if (b != t) {
        plot_vline(k.w, x0, t, b, k.base);
        plot_vline(k.w, x1, t, b, k.base);
    }
}

// Draws a dot for each sample that passes the filter, or a line from zero to it. When the slice
// runs out, it returns the number of cell columns completed so far.
int draw_points(walker& k, bool impulses) {
    sx_tview_record b;
    const int32_t last = *k.r.last;
    int32_t i = k.start_record();
    int reads = 0;
    for (; i <= last; ++i) {
        if (!k.r.read(k.r, i, b, 0)) continue;
        const int p = k.pixel(i, b);
        if (p >= k.xe) break;
        if (p < k.xs) continue;
        if (!passes(k.v.filter_a, b.b) || k.v.rows.empty()) continue;
        const long double value = ld(tview_sample_value(k.v, k.v.rows[0], b.b));
        const long double row = row_of(k.v, value, k.H);
        if (!impulses) {
            if (row >= 0 && row <= k.H - 1) plot_pixel(k.w, p, int(row), k.base);
        } else {
            const long double zero = row_of(k.v, 0, k.H);
            // The zero row may be above or below the sample or outside the window, so both ends
            // are put in order and then clipped.
            const long double lo = std::min(zero, row), hi = std::max(zero, row);
            if (!(hi < 0 || lo > k.H - 1))
                plot_vline(k.w, p, int(std::max<long double>(lo, 0)), int(std::min<long double>(hi, k.H - 1)), k.base);
        }
        if (++reads % 100 == 0 && k.late(p)) return p / k.W - k.xs / k.W;
    }
    return (k.xe - k.xs) / k.W;
}

int draw_vector(walker& k, bool steps) {
    sx_tview_record b;
    const int32_t first = *k.r.first, last = *k.r.last;
    int32_t i = k.start_record();
    // The previous point: backwards to a record that passes the filter at
    // or left of the left edge.
    bool have = false;
    int px = 0;
    long double py = 0;
    // The line entering from the left needs a point outside the window. If no passing record is
    // found at or before pixel 0, drawing starts at the first record with no previous point.
    for (int32_t j = i; j >= first; --j) {
        if (!k.r.read(k.r, j, b, 0)) continue;
        const int p = k.pixel(j, b);
        if (p <= 0 && passes(k.v.filter_a, b.b) && !k.v.rows.empty()) {
            px = p;
            py = row_of(k.v, ld(tview_sample_value(k.v, k.v.rows[0], b.b)), k.H);
            have = true;
            i = j + 1;
            break;
        }
        if (j == first) i = first;
    }
    int reads = 0;
    // A row far outside the window may not fit an int, so it is limited to a million either way
    // before the conversion.
    auto clamp_row = [](long double r) { return int(std::clamp<long double>(r, -1e6L, 1e6L)); };
    for (; i <= last; ++i) {
        if (!k.r.read(k.r, i, b, 0)) continue;
        const int p = k.pixel(i, b);
        if (!passes(k.v.filter_a, b.b) || k.v.rows.empty()) continue;
        const long double row = row_of(k.v, ld(tview_sample_value(k.v, k.v.rows[0], b.b)), k.H);
        if (have) {
            if (steps) {
                // Steps hold the old value up to the new record and then go up or down there; the
                // other style joins the two points directly.
                plot_line_clipped(k.w, px, clamp_row(py), p, clamp_row(py), k.base);
                plot_line_clipped(k.w, p, clamp_row(py), p, clamp_row(row), k.base);
            } else {
                plot_line_clipped(k.w, px, clamp_row(py), p, clamp_row(row), k.base);
            }
        }
        have = true;
        px = p;
        py = row;
        // Tested after drawing, so that the line to the first point beyond the right edge is still
        // shown.
        if (p >= k.xe) break;
        if (++reads % 100 == 0 && k.late(p)) return std::max(p, k.xs) / k.W - k.xs / k.W;
    }
    return (k.xe - k.xs) / k.W;
}

int draw_minmax(walker& k) {
    long double mn = 0, mx = 0;
    bool any = false;
    auto take = [&](const sx_tview_record& b) {
        if (!passes(k.v.filter_a, b.b) || k.v.rows.empty()) return;
        const long double s = ld(tview_sample_value(k.v, k.v.rows[0], b.b));
        // The flag any, cleared at the start of each span, tells the first value from the rest;
        // without it the initial 0 would count as a minimum or maximum.
        mn = any ? std::min(mn, s) : s;
        mx = any ? std::max(mx, s) : s;
        any = true;
    };
    return walk_spans(
        k, [&](int32_t, const sx_tview_record& b) { any = false; take(b); },
        [&](int32_t, const sx_tview_record& b, bool) { take(b); },
        [&](int p0, int p1) {
            if (any) box(k, p0, p1, mx, mn);
        });
}

int draw_rate(walker& k) {
    int64_t count = 0, t0 = 0, t1 = 0;
    return walk_spans(
        k,
        [&](int32_t, const sx_tview_record& b) {
            // The closing record only gives the end time. It is counted when it begins the next
            // span, so it doesn't enter two rates.
            count = passes(k.v.filter_a, b.b) ? 1 : 0;
            t0 = b.time();
        },
        [&](int32_t, const sx_tview_record& b, bool ends) {
            if (ends)
                t1 = b.time();
            else if (passes(k.v.filter_a, b.b))
                ++count;
        },
        [&](int p0, int p1) {
            if (t1 == t0) return;
            // Five records over a time difference of 6400 give 5 * 12.8e9 / 6400 = 10,000,000. A
            // zero difference has already returned above.
            const long double rate = static_cast<long double>(count) * 12'800'000'000.0L / static_cast<long double>(t1 - t0);
            // The rate doesn't pass through tview_sample_value, so the range that the full value
            // zoom uses is widened here.
            k.v.value_min = fp_of(std::min(ld(k.v.value_min), rate));
            k.v.value_max = fp_of(std::max(ld(k.v.value_max), rate));
            const long double row = row_of(k.v, rate, k.H);
            const int x0 = std::max(p0 + 1, 0), x1 = p1 - 1;
            if (row > k.H - 1 || x1 < x0) return;
            const int top = row < 0 ? 0 : int(row);
            if (row >= 0) plot_hline(k.w, top, x0, x1, k.base);
            plot_vline(k.w, x0, top, k.H - 1, k.base);
            plot_vline(k.w, x1, top, k.H - 1, k.base);
        });
}

// Measures times between two kinds of records and draws a box from the shortest to the longest in
// each span. The start time carries over between spans, so a distance counts in the span where it
// ends.
int draw_distance(walker& k) {
    const int32_t a = k.v.pair_a, b2 = k.v.pair_b;
    int64_t start = 0;
    long double mn = 0, mx = 0;
    // Gives the record a set of bits that pair_a and pair_b are tested against. An empty first
    // filter gives 0x100 for each record, a passed one gives 0x110, and a passed second filter
    // adds 0x20.
    auto code_of = [&](const sx_tview_record& b) {
        int32_t c = 0;
        if (k.v.filter_a.empty())
            c = 0x100;
        else if (passes(k.v.filter_a, b.b))
            c = 0x110;
        if (!k.v.filter_b.empty() && passes(k.v.filter_b, b.b)) c |= 0x20;
        return c;
    };
    auto step = [&](const sx_tview_record& b, bool ends) {
        const int32_t c = code_of(b);
        if (a != b2 && (c & a)) start = b.time();
        // A start of 0 means none is open. Distances are kept in units of 256 time steps, so a
        // difference of 512 gives 2.0; the axis multiplies by 256 again.
        if ((c & b2) && start != 0) {
            const long double d = static_cast<long double>(b.time() - start) / 256.0L;
            mx = std::max(mx, d);
            mn = mn == 0 ? d : std::min(mn, d);
            start = 0;
        }
        // With equal kinds, or no start kind, one end is the start of the next distance. On a
        // closing record this waits, because the same record comes again through begin; starting
        // here would measure a distance of zero there.
        if (!ends && ((a == b2 && (c & a)) || (a == 0 && (c & b2)))) start = b.time();
    };
    return walk_spans(
        k,
        [&](int32_t, const sx_tview_record& b) {
            mn = mx = 0;
            step(b, false);
        },
        [&](int32_t, const sx_tview_record& b, bool ends) { step(b, ends); },
        [&](int p0, int p1) {
            if (mx == 0) return;
            k.v.value_min = fp_of(std::min(ld(k.v.value_min), mn));
            k.v.value_max = fp_of(std::max(ld(k.v.value_max), mx));
            box(k, p0, p1, mx, mn);
        });
}

}  // namespace

// Sets the width, sign and first scale of the value axis. The other value graphs use fixed
// settings instead of the item's format.
void tview_value_setup(timing_view& v, const tview_open_request& r) {
    if (v.kind == tvk_draw) {
        const uint32_t f = r.format_word;
        const int bytes = r.items.empty() ? 0 : r.items[0].byte_count;
        // The upper bits of the format give the width in bytes and, if zero, the item's own size
        // counts. A format word of 0x2000 gives 16 bits and value_k 8, so 256 rows of 256 values
        // cover the range.
        v.value_bits = (f & 0x100) ? 0 : (f >> 12) ? int32_t(8 * (f >> 12)) : 8 * bytes;
        v.value_k = v.value_bits ? v.value_bits - 8 : 0;
        // In a log view the value is an exponent of ten, so a unit of 1/16 gives 16 rows to a
        // decade.
        if (r.log) v.value_k = -4;
        v.value_rows = (r.log || v.value_bits == 0) ? 0 : 256;
        v.value_signed = (f & 0xFF) == 2;
        v.value_decimal = (f & 0xFF) == 2 || (f & 0xFF) == 5;
    } else {
        v.value_bits = 24;
        v.value_k = 8;
        v.value_rows = 65536;
        v.value_decimal = true;
        v.value_signed = false;
    }
    v.y_origin = fp_zero;
    if (!fp_is_nan(r.y_scale) && !fp_is_zero(r.y_scale)) {
        const long double s = ld(r.y_scale);
        // Rounds the requested scale up to a power of two: 3 gives k = 2, a unit of 4. The
        // requested offset counts only together with a scale.
        int k = -56;
        while (k < 56 && std::ldexp(1.0L, k) < s) ++k;
        v.value_k = k;
        v.y_origin = r.y_offset;
    }
    v.y_scale = fp_ldexp(fp_one, v.value_k);
    // Minimum above maximum means that no value has been seen yet. The first sample replaces both,
    // and tview_y_zoom_full tests for this state.
    v.value_min = fp_ldexp(fp_one, 16000);
    v.value_max = fp_negate(v.value_min);
}

// Takes the row's value from a record, with sign and logarithm applied, and widens the seen range
// as a side effect. That range is what the full zoom fits.
fp_value tview_sample_value(timing_view& v, const sx_tview_item& it, const uint8_t* record) {
    uint64_t raw = it.eval(record);
    int64_t value = int64_t(raw);
    if (v.value_signed) {
        // The raw value isn't sign-extended, so the top bit of the width must be spread: 0xFF with
        // 8 bits becomes -1.
        if (v.value_bits == 8) value = int8_t(raw);
        if (v.value_bits == 16) value = int16_t(raw);
        if (v.value_bits == 32) value = int32_t(raw);
    }
    fp_value f = v.value_signed ? fp_from_i64(value) : fp_from_u64(raw);
    if (v.value_log) f = fp_log10(f);
    if (float_less(f, v.value_min)) v.value_min = f;
    if (float_less(v.value_max, f)) v.value_max = f;
    return f;
}

// Draws one time slice of columns c0 to c1 and returns how many were finished, so a result below
// c1 - c0 means the rest is still to be drawn. No view or an empty recording counts as finished.
int tview_draw_values(window_record* w, int c0, int c1, int l0, int l1) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return c1 - c0;
    timing_view& v = *vp;
    const int W = tview_cell_width(w);
    walker k{w, v, *v.rec, W, c0 * W, c1 * W, graph_rows(w, l0, l1), plot_base(w), ticks_ms() + sx_tview_slice_ms};
    if (*k.r.last < *k.r.first) return c1 - c0;
    int done = c1 - c0;
    switch (v.kind) {
        case tvk_rate: done = draw_rate(k); break;
        case tvk_distance:
        case tvk_duration: done = draw_distance(k); break;
        default:
            if (v.draw_mode & tvd_minmax)
                done = draw_minmax(k);
            else if (v.draw_mode & tvd_vector)
                done = draw_vector(k, (v.draw_mode & ~tvd_color) == tvd_steps);
            else
                done = draw_points(k, (v.draw_mode & tvd_impulses) != 0);
    }
    return std::clamp(done, 0, c1 - c0);
}

// --- value zoom -----------------------------------------------------------------------------------

namespace {

int rows_of(window_record* w) { return tview_lines(w) * tview_cell_height(w); }

// Changes the scale by powers of two while the value under the cursor stays on its row; without a
// cursor row the middle is used. With H = 100, row 49 and unit 1 from origin 0, the kept value is
// 50. Zooming out gives unit 2 and origin 50 - 50 * 2 = -50.
void zoom_at_cursor(window_record* w, timing_view& v, int dk) {
    const int H = rows_of(w);
    const int row = v.cursor_row >= 0 ? std::min(v.cursor_row, H - 1) : H / 2;
    const long double keep = value_at_row(v, row, H);
    v.value_k += dk;
    v.y_scale = fp_ldexp(fp_one, v.value_k);
    long double origin = keep - ((H - 1) - row) * unit(v);
    // Zooming out on whole numbers puts the origin on a multiple of the unit, rounding down: at
    // unit 4, an origin of -150 becomes -152.
    if (dk > 0 && integer_view(v) && v.value_k > 0) origin = std::floor(origin / unit(v)) * unit(v);
    v.y_origin = fp_of(origin);
    w->update_flags |= flag_full | flag_changed;
}

// Picks the largest unit at which the range takes up more than half the height. With H = 101 and 0
// to 300, 50 * 2^k < 300 gives k = 2, and 100 * 4 = 400 still holds the whole range.
void fit_values(window_record* w, timing_view& v, long double low, long double high) {
    const int H = rows_of(w);
    int k = 56;
    while (k > -56 && !(0.5L * (H - 1) * std::ldexp(1.0L, k) < high - low)) --k;
    v.value_k = k;
    v.y_scale = fp_ldexp(fp_one, k);
    v.y_origin = fp_of(low);
    w->update_flags |= flag_full | flag_changed;
}

}  // namespace

void tview_y_zoom_in(window_record* w) {
    timing_view* v = sx_tview_of(w);
    // Keeps value_k from falling below -56, the same lower limit that fit_values uses.
    if (!v || v->value_k < -55) return;
    zoom_at_cursor(w, *v, -1);
    v->value_measuring = false;
}

void tview_y_zoom_out(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v || v->value_k >= 56) return;
    zoom_at_cursor(w, *v, 1);
}

void tview_y_zoom_full(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    if (v->value_measuring) {
        const int H = rows_of(w);
        // Both ends are turned into values before fitting, because the rows lose their meaning
        // once scale and origin change.
        const long double a = value_at_row(*v, v->value_anchor_row, H), b = value_at_row(*v, v->cursor_row, H);
        v->value_measuring = false;
        fit_values(w, *v, std::min(a, b), std::max(a, b));
        return;
    }
    // No sample has been seen, so there is nothing to fit, and the axis goes back to unit 1 from
    // 0.
    if (float_less(v->value_max, v->value_min)) {
        v->value_k = 0;
        v->y_scale = fp_one;
        v->y_origin = fp_zero;
        w->update_flags |= flag_full | flag_changed;
        return;
    }
    fit_values(w, *v, ld(v->value_min), ld(v->value_max));
}

// Moves the origin to an end, to a thumb position or by text lines, in that order of precedence.
// It raises no update flags; tview_scroll does that after the call.
void tview_y_scroll(window_record* w, int lines, int thumb, int end) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    long double low = 0, high = 0;
    range_of(*v, &low, &high);
    // R is the whole value range and S the part the window shows. Thumb 0 shows the top, and its
    // steps are millionths of R: with 8 unsigned bits, S = 64 and thumb 500,000, the origin is 256
    // - 64 - 128 = 64.
    const long double R = high - low, S = rows_of(w) * unit(*v);
    long double origin = ld(v->y_origin);
    if (end > 0)
        origin = low;
    else if (end < 0)
        origin = high - S;
    else if (thumb >= 0)
        origin = high - S - thumb * R / 1'000'000.0L;
    else
        origin -= static_cast<long double>(lines) * tview_cell_height(w) * unit(*v);
    // Keeps the window within the range of the width. If the window shows more than the range, the
    // inner max lets the low end win, so the clamp bounds stay in order.
    if (end == 0 && integer_view(*v) && v->value_bits >= 2 && v->value_bits <= 63)
        origin = std::clamp(origin, low, std::max(low, high - S));
    v->y_origin = fp_of(origin);
}

// The labels of the name column and the vertical scroll bar.
void tview_y_axis(window_record* w) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return;
    timing_view& v = *vp;
    const int H = rows_of(w);
    const int rows_per_line = tview_cell_height(w);
    chart_value_axis a;
    a.bits = v.value_bits;
    a.is_signed = v.value_signed;
    a.decimal = v.value_decimal;
    a.log = v.value_log;
    a.offset = v.y_origin;
    a.span = v.y_scale;
    tchart_draw_scale_a(w, a, H);
    // Blank name column.
    win_select_region(region_whole);
    for (int l = 0; l < tview_lines(w); ++l) {
        out_position(0, w->fixed_lines + l);
        out_attribute(attr_label);
        win_fill_cells(attr_label | ' ', w->fixed_cols);
    }
    // Labels should be at least two text lines apart, and m is the value span of two lines.
    const long double m = 2.0L * rows_per_line * unit(v);
    long double step;
    if (v.value_decimal || v.kind != tvk_draw) {
        long double p = 1;
        while (p < m) p *= 10;
        while (p > m) p /= 10;
        // Decimal steps are 1, 2 or 5 times a power of ten. With 16 rows to a line and unit 1, m
        // is 32 and p is 10; 3.2 lies between 2 and 5, so the step is 50.
        step = m / p <= 2 ? 2 * p : m / p <= 5 ? 5 * p : 10 * p;
    } else {
        long double p = 1;
        while (p < m) p *= 2;
        while (p > m) p /= 2;
        // Other axes step in powers of two, so that hexadecimal labels come out round: m = 40
        // gives p = 32 and a step of 64.
        step = 2 * p;
    }
    if (integer_view(v)) step = std::max<long double>(step, 1);
    const long double low = ld(v.y_origin), high = value_at_row(v, 0, H);
    const bool times = v.kind == tvk_distance || v.kind == tvk_duration;
    // Starts at the first multiple of the step at or above the bottom value, so scrolling moves
    // the labels without changing their numbers.
    for (long double value = std::ceil(low / step) * step; value <= high; value += step) {
        const long double row = row_of(v, value, H);
        if (row < 0 || row > H - 1) continue;
        std::string text;
        char b[40];
        if (times) {
            const int n = format_time10(b, int64_t(value * 256));
            text.assign(b, size_t(std::max(n, 0)));
            while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        } else if (v.value_log) {
            std::snprintf(b, sizeof b, "%.4Lg", std::pow(10.0L, value));
            text = b;
        } else if (integer_view(v)) {
            const int64_t iv = int64_t(value);
            if (v.value_decimal)
                std::snprintf(b, sizeof b, "%lld", static_cast<long long>(iv));
            else
                std::snprintf(b, sizeof b, "%s0x%llX", iv < 0 ? "-" : "", static_cast<unsigned long long>(iv < 0 ? -iv : iv));
            text = b;
        } else {
            // Adding up fractional steps can miss zero by a tiny amount, which would otherwise be
            // printed as a long exponent.
            std::snprintf(b, sizeof b, "%.5Lg", std::fabs(value) < 1e-12L ? 0.0L : value);
            text = b;
        }
        if (text.size() > 15) continue;
        const int line = int(row) / rows_per_line;
        // Labels end before column 15, right-aligned; a longer text was skipped above, so the
        // position can't be negative.
        out_position(15 - int(text.size()), w->fixed_lines + line);
        out_attribute(attr_label);
        out_text(text.data(), int(text.size()));
    }
}

}  // namespace ksx

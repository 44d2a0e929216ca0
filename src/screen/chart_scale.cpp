/*
 * Turns the offset and span of a value axis into labels, ticks, grid tags and scroll bar
 * positions. The arithmetic runs in long double: a round step is chosen from the span, each
 * multiple of it in the visible range is mapped to a pixel, and the pixel is split into a cell and
 * a remainder within it. A value goes back to fp_value only for its label text. Nothing is kept
 * between calls; the results go into the window's cells and bars and the caller's tag arrays.
 */
#include "screen/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/float_text.h"
#include "base/numfmt.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

constexpr int32_t bar_scale = 1000000;
constexpr int label_gap_cells = 2;  // at least this many cell lines between labels
constexpr int label_width_cells = 10;

window_cell* cell_at(window_record* w, int column, int row) {
    if (!w->cells || column < 0 || row < 0 || column >= w->buf_width || row >= w->buf_height) return nullptr;
    return &w->cells[size_t(row) * size_t(w->buf_width) + size_t(column)];
}

// Cuts the text on the right at last_column; elsewhere cell_at returns null outside the buffer and
// the character is dropped. The cast to uint8_t keeps a character above 0x7F from sign-extending
// into the attribute bits.
void put_text(window_record* w, int column, int row, const std::string& t, window_cell attribute, int last_column) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (column + int(i) > last_column) break;
        if (window_cell* c = cell_at(w, column + int(i), row)) *c = attribute | uint8_t(t[i]);
    }
}

// The type's range [low, high] of an integer axis.
void type_range(const chart_value_axis& a, long double* low, long double* high) {
    if (a.is_signed) {
        *low = -std::ldexp(1.0L, a.bits - 1);
        *high = std::ldexp(1.0L, a.bits - 1);
    } else {
        *low = 0;
        *high = std::ldexp(1.0L, a.bits);
    }
}

// The round step at or above `least`: 1, 2 or 5 times a power of ten, or a
// power of two for hexadecimal labels.
long double round_step(const chart_value_axis& a, long double least) {
    // The negated comparison also catches a NaN. A result of 0 makes the callers draw no labels.
    if (!(least > 0) || !std::isfinite(least)) return 0;
    if (a.bits > 0 && !a.decimal && !a.log) {
        // Starts at or below least and doubles up to it: 48 gives 32, then 64.
        long double s = std::ldexp(1.0L, int(std::floor(std::log2(least))));
        while (s < least) s *= 2;
        return s < 1 ? 1 : s;
    }
    // For 32 the candidates 10, 20 and 50 are tried and 50 is taken; for 70 all three fail and the
    // next decade gives 100.
    long double p = std::pow(10.0L, std::floor(std::log10(least)));
    for (;;) {
        for (int m : {1, 2, 5})
            if (p * m >= least) {
                // Logarithmic axes keep fractional steps, because their values are exponents.
                const long double s = p * m;
                // Integer axes label whole values only.
                return a.bits > 0 && !a.log && s < 1 ? 1 : s;
            }
        p *= 10;
    }
}

// The limit 9.2e18 lies just below 2^63, so the cast to int64_t cannot overflow; larger values
// take the mantissa path.
fp_value fp_of(long double v) {
    // Integers exactly; other values through their decimal text's digits.
    if (v == std::floor(v) && std::fabs(v) < 9.2e18L) return fp_from_i64(int64_t(v));
    const long double m = std::fabs(v);
    int e = 0;
    const long double f = std::frexp(m, &e);  // m = f 2^e, f in [0.5, 1)
    fp_value r{};
    // The fraction fills the 64-bit mantissa and the exponent drops by 64 to match: 2.5 is 0.625 *
    // 2^2, so e is -62 before normalizing. The clamp keeps a product that reaches 2^64 from
    // overflowing the conversion.
    r.m = uint64_t(std::ldexp(f, 64) >= 18446744073709551615.0L ? 18446744073709551615ull : std::ldexp(f, 64));
    r.e = int16_t(e - 64);
    r.s = v < 0;
    r.p = fp_digits_text;
    float_normalize(r);
    return r;
}

}  // namespace

// The field p holds a class code or a digit count, so the classes are sorted out before m and e
// are used.
long double fp_to_long_double(fp_value v) {
    if (v.p == fp_class_zero) return 0;
    if (v.p == fp_class_nan || v.p == fp_class_snan) return NAN;
    if (v.p == fp_class_inf) return v.s ? -INFINITY : INFINITY;
    const long double m = std::ldexp(static_cast<long double>(v.m), v.e);
    return v.s ? -m : m;
}

std::string chart_value_text(const chart_value_axis& a, fp_value v) {
    char buf[float_text_max + 8] = {};
    if (a.log) {
        // Five significant digits of 10^v.
        const fp_value x = fp_exp10(v);
        fp_value shown = x;
        if (shown.p > 5) shown.p = 5;
        format_float_default(buf, shown);
        return buf;
    }
    if (a.bits == 0) {
        fp_value shown = v;
        if (shown.p > 5) shown.p = 5;
        format_float_default(buf, shown);
        return buf;
    }
    if (a.decimal) {
        format_i64_decimal_mark(buf, fp_to_i64(v));
        return buf;
    }
    const int64_t i = fp_to_i64(v);
    if (i < 0 && a.is_signed) {
        buf[0] = '-';
        // Unsigned negation gives the magnitude even for the lowest int64_t, whose signed negation
        // would overflow.
        format_hex_0x_u64(buf + 1, uint64_t(0) - uint64_t(i));
        return buf;
    }
    // Unsigned values are converted afresh, because those from 2^63 up do not fit into i.
    format_hex_0x_u64(buf, a.is_signed ? uint64_t(i) : fp_to_u64(v));
    return buf;
}

void tchart_draw_scale_a(window_record* w, const chart_value_axis& a, int pixels) {
    if (!w || a.bits <= 0 || a.log || pixels <= 0) return;
    long double low = 0, high = 0;
    type_range(a, &low, &high);
    const long double range = high - low;
    const long double visible = fp_to_long_double(a.span) * pixels;
    const long double top = fp_to_long_double(a.offset) + visible;
    // Position: the visible top's distance from the type's upper end.
    const long double pos = std::clamp((high - top) / range * bar_scale, 0.0L, static_cast<long double>(bar_scale));
    // The lower bound of 1 keeps the page from becoming 0 when a tiny part of a 64-bit range is
    // visible.
    const long double page = std::clamp(visible / range * bar_scale, 1.0L, static_cast<long double>(bar_scale));
    w->own_vbar = true;
    scroll_bar_compute(w->vbar, bar_scale, int32_t(pos), int32_t(page));
}

void tchart_hscale_scroll_update(window_record* w, const chart_value_axis& a, int pixels) {
    if (!w || a.bits <= 0 || a.log || pixels <= 0) return;
    long double low = 0, high = 0;
    type_range(a, &low, &high);
    const long double range = high - low;
    const long double visible = fp_to_long_double(a.span) * pixels;
    // Here the first pixel holds the lowest value, so the position counts from the lower end:
    // offset 64 on an unsigned 8-bit axis gives 250,000.
    const long double pos =
        std::clamp((fp_to_long_double(a.offset) - low) / range * bar_scale, 0.0L, static_cast<long double>(bar_scale));
    const long double page = std::clamp(visible / range * bar_scale, 1.0L, static_cast<long double>(bar_scale));
    scroll_bar_compute(w->hbar, bar_scale, int32_t(pos), int32_t(page));
}

void tchart_draw_scale_b(window_record* w, const chart_value_axis& a, uint8_t* row_tags, int rows) {
    if (!w || rows <= 0) return;
    // The cap of 16 keeps the pixel row within a cell at 0 to 15, the range that the tags and tick
    // glyphs take.
    const int gh = w->gcell_px_height > 0 ? std::min<int>(w->gcell_px_height, 16) : 16;
    const int H = rows * gh;
    const int fixed = w->fixed_cols;
    const int first_row = w->fixed_lines;
    // Tags and fixed columns are cleared before the axis is checked, so an unusable span or offset
    // leaves an empty scale, not old labels.
    if (row_tags) std::memset(row_tags, 0, size_t(rows));
    // The fixed columns blank, a tick edge in the last one.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < fixed; ++x)
            if (window_cell* c = cell_at(w, x, first_row + y)) *c = scale_attribute | ' ';
    const long double span = fp_to_long_double(a.span), offset = fp_to_long_double(a.offset);
    if (!(span > 0) || !std::isfinite(offset)) return;
    // With 16-pixel cells and a span of 1 the least distance is 32, which gives a step of 50 for
    // decimal labels and 32 for hexadecimal ones.
    const long double step = round_step(a, span * gh * label_gap_cells);
    if (!(step > 0)) return;
    const long double bottom = offset, top = offset + span * (H - 1);
    long double v = std::ceil(bottom / step) * step;
    // The guard ends the loop even when the step is so small against v that adding it no longer
    // changes v.
    for (int guard = 0; v <= top && guard < 1024; v += step, ++guard) {
        const long double r = (H - 1) - (v - offset) / span;
        if (r < 0 || r >= H) continue;
        const int row = int(r);
        const int line = row / gh, in_cell = row % gh;
        if (row_tags && in_cell) row_tags[line] = uint8_t(in_cell);
        if (window_cell* c = cell_at(w, fixed - 1, first_row + line)) *c = scale_tick_long + window_cell(in_cell);
        std::string t = chart_value_text(a, fp_of(v));
        if (int(t.size()) > fixed - 1) t = t.substr(t.size() - size_t(fixed - 1));
        // Right-aligned against the tick column: with 8 fixed columns "150" fills columns 4 to 6
        // and the tick stands in 7.
        put_text(w, fixed - 1 - int(t.size()), first_row + line, t, scale_attribute, fixed - 2);
    }
}

void tchart_hscale_draw(window_record* w, const chart_value_axis& a, uint8_t* column_tags, int columns) {
    if (!w || columns <= 0 || w->fixed_lines < 2) return;
    const int gw = w->gcell_px_width > 0 ? std::min<int>(w->gcell_px_width, 8) : 8;
    const int W = columns * gw;
    const int label_row = w->fixed_lines - 2, tick_row = w->fixed_lines - 1;
    const int x0 = w->fixed_cols;
    // One byte more than the visible columns is cleared, so the caller's array must hold columns +
    // 1 bytes. The header cells are not cleared here; blanking them beforehand is up to the
    // caller.
    if (column_tags) std::memset(column_tags, 0, size_t(columns) + 1);
    const long double span = fp_to_long_double(a.span), offset = fp_to_long_double(a.offset);
    if (!(span > 0) || !std::isfinite(offset)) return;
    // Twelve cells per label: with 8-pixel cells and a span of 1 that is 96, so decimal steps are
    // 100 and hexadecimal ones 128.
    const long double step = round_step(a, span * gw * (label_width_cells + 2));
    if (!(step > 0)) return;
    const long double right = offset + span * (W - 1);
    long double v = std::ceil(offset / step) * step;
    for (int guard = 0; v <= right && guard < 1024; v += step, ++guard) {
        const long double p = (v - offset) / span;
        if (p < 0 || p >= W) continue;
        const int px = int(p), column = px / gw;
        // The added 8 tells pixel column 0 from an empty tag: pixel 100 is column 12, remainder 4,
        // tag 12.
        if (column_tags) column_tags[column] = uint8_t(8 | (px % gw));
        if (window_cell* c = cell_at(w, x0 + column, tick_row)) *c = scale_tick_major + window_cell(px % gw);
        const std::string t = chart_value_text(a, fp_of(v));
        // Centred on the tick's column and cut at the last visible one: "100" at column 12 covers
        // 11 to 13.
        put_text(w, x0 + column - int(t.size()) / 2, label_row, t, scale_attribute, x0 + columns - 1);
    }
}

}  // namespace ksx

// Chart navigation: time zoom steps, Zoom Full, Zoom Window, zooming to a
// range, the value-axis zoom of DRAW windows and the scroll callback.
#include <algorithm>

#include "core/message.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "trace/trace_methods.h"
#include "traceview/chart/tchart_window.h"

namespace ksx {

namespace {

// With a store, the source is looked up again on each call and source_slot is refreshed, so a cell
// that has been given another source is followed. Without one, the slot is used as it stands. The
// result may be null, and callers test for that.
trace_source* source_of(chart_window_state& c) {
    if (c.store) c.source_slot = trace_cell_source(*c.store, c.source_cell);
    return c.source_slot;
}

int zoom_max(const chart_window_state& c) {
    return c.time_mode == tcm_records ? tchart_zoom_max_records : tchart_zoom_max_time;
}

// zoom_code and time_per_pixel must change together, because pixel arithmetic uses the second
// while limits and repaint checks use the first. Zoom changes in this file go through here for
// that reason.
void set_zoom(chart_window_state& c, int code) {
    c.zoom_code = code;
    c.time_per_pixel = int64_t(zoom_scale_mul(code, 1));
}

fp_value pow2(int k) { return fp_ldexp(fp_one, k); }
fp_value times(fp_value a, int64_t n) { return fp_mul(a, fp_from_i64(n)); }
// a - b
fp_value minus(fp_value a, fp_value b) { return fp_sub(b, a); }

}  // namespace

// The finest scale is the starting point for the fitting loops below, which then coarsen code by
// code until a range fits.
int64_t tchart_zoom_reset(chart_window_state& c) {
    set_zoom(c, tchart_zoom_finest);
    return c.time_per_pixel;
}

// A negative direction goes to a finer scale and a positive one to a coarser scale. The time under
// the cursor keeps its pixel: with cursor_time 10000, cursor_x 100 and a new time_per_pixel of 20,
// the view starts at 10000 - 100 * 20 = 8000.
void tchart_zoom_step(window_record* w, int direction) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // Without a cursor the middle of the graph becomes the fixed point. This has to come before
    // the scale changes, since tchart_set_cursor_x derives cursor_time from the current view_start
    // and time_per_pixel.
    if (c->cursor_x < 0) tchart_set_cursor_x(w, tchart_graph_width(w) / 2);
    // Stepping the zoom drops a half-finished Zoom Window, whose first corner would otherwise wait
    // for a second press.
    c->zoom_window_pending = 0;
    if (direction < 0 && c->zoom_code > tchart_zoom_finest) set_zoom(*c, c->zoom_code - 1);
    if (direction > 0 && c->zoom_code < zoom_max(*c)) set_zoom(*c, c->zoom_code + 1);
    c->view_start = c->cursor_time - int64_t(c->cursor_x) * c->time_per_pixel;
    if (direction > 0 && c->view_start < 0) c->view_start = 0;
    if (c->view_start < 0) c->view_start = 0;
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
    tchart_update_visible_entries(w);
}

// One press covers a group of codes: from code 5 it coarsens to 16, and from 16 it runs on to 32,
// because the step comes before the test.
void tchart_zoom_press(window_record* w, int direction) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // Steps until the code is a multiple of 16; a step that changes nothing
    // ends the press.
    do {
        const int before = c->zoom_code;
        tchart_zoom_step(w, direction);
        // At either end of the range the code stops changing. Without this exit the loop would
        // spin forever when that end is not a multiple of 16.
        if (c->zoom_code == before) break;
    } while (c->zoom_code % 16 != 0);
}

void tchart_zoom_full(window_record* w) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s) return;
    c->zoom_window_pending = c->value_zoom_pending = 0;
    w->view.scroll_col = 0;
    // Times are refreshed before the start, the extent and zero_time are read below, so that the
    // three belong together.
    if (s->refresh_times) s->refresh_times(*s);
    const int64_t start = tchart_trace_start(*c, *s);
    const int64_t extent = tchart_trace_end(*c, *s) - start;
    if (c->time_mode != tcm_records) {
        c->view_start = start;
        // source_zero is set to the value tchart_paint computes for the same source. A difference
        // would make the next paint take it for a moved zero point and shift the view just chosen.
        c->source_zero = trace_time_valid(s->zero_time) ? s->zero_time : 0;
    } else {
        c->view_start = 0;
        // In record mode a record is 256 units wide and positions count from the first record, so
        // record 0 of a trace that begins at -1000 lies at 256000.
        c->source_zero = int64_t(0 - trace_source_first(*s)) * 256;
    }
    tchart_zoom_reset(*c);
    // Coarsens until the extent fits: 800 pixels and an extent of 10000 need a time_per_pixel of
    // at least 13, since 800 * 12 = 9600 falls short. An extent of zero or less stays at the
    // finest code.
    const int64_t width = tchart_graph_width(w);
    while (c->zoom_code < tchart_zoom_max_time && width * c->time_per_pixel < extent) set_zoom(*c, c->zoom_code + 1);
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
    win_mark_all_changed();
}

// The ends may come in either order. The width is given in character columns and turned into
// pixels here, and the finest scale that holds the range is taken, or the coarsest one allowed if
// none does.
void tchart_zoom_to_range(window_record* w, int64_t a, int64_t b, int width_columns) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    if (b < a) std::swap(a, b);
    const int64_t d = b - a;
    tchart_zoom_reset(*c);
    const int64_t pixels = int64_t(width_columns) * tchart_cell_width(w);
    while (c->zoom_code < tchart_zoom_max_time && pixels * c->time_per_pixel < d) set_zoom(*c, c->zoom_code + 1);
    // Spare room is split evenly on both sides: for 1000 to 2000 on 100 pixels at 12 units each,
    // 1200 units are shown, 200 are spare and the view starts at 900. If the coarsest scale is
    // still too small the term turns negative and the middle of the range is shown.
    c->view_start = a - (pixels * c->time_per_pixel - d) / 2;
    if (c->view_start < 0) c->view_start = 0;
    w->view.scroll_col = 0;
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
}

// Works in two calls. The first remembers the cursor as one corner, the second zooms to the span
// between that corner and the present cursor.
void tchart_zoom_window(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    if (!c->zoom_window_pending) {
        c->zoom_window_time = c->cursor_time;
        c->zoom_window_x = c->cursor_x;
        c->zoom_window_pending = 1;
        // Only a redraw is requested here, which lets draw_selection show the rectangle from the
        // first corner to the cursor.
        w->update_flags |= tcf_redraw2;
        return;
    }
    c->zoom_window_pending = 0;
    // The corner is kept as a time, so it holds even if the view was scrolled between the calls.
    // Two equal times give a range of 0, which ends at the finest scale centred on that time.
    tchart_zoom_to_range(w, c->cursor_time, c->zoom_window_time, tchart_graph_columns(w));
    tchart_update_visible_entries(w);
    win_mark_all_changed();
}

// --- the value axis ---------------------------------------------------------------------------------

void tchart_value_zoom_in(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    c->value_zoom_pending = 0;
    // value_per_pixel is 2 to the power of value_shift. The last step allowed is from -55 to -56;
    // zooming out stops at 56.
    if (c->value_shift < -55) return;
    // Rows count downwards from the top while values grow upwards, so r is the distance from the
    // bottom row, where value_origin lies. In a graph 200 high, cursor_y 50 gives r = 149.
    const int r = tchart_graph_height(w) - c->cursor_y - 1;
    const fp_value v = fp_add(c->value_origin, times(c->value_per_pixel, r));
    --c->value_shift;
    c->value_per_pixel = pow2(c->value_shift);
    // Puts the value under the cursor back on its row. With origin 0, one unit per row and r =
    // 149, v is 149; at half a unit per row the new origin is 149 - 74.5 = 74.5. Without a cursor
    // the bottom value stays put instead.
    if (c->cursor_x >= 0) c->value_origin = minus(v, times(c->value_per_pixel, r));
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
}

void tchart_value_zoom_out(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    c->value_zoom_pending = 0;
    if (c->value_shift < 56) {
        // The value under the cursor has to be worked out with the old scale, before value_shift
        // and value_per_pixel are replaced.
        const int r = tchart_graph_height(w) - c->cursor_y - 1;
        const fp_value v = fp_add(c->value_origin, times(c->value_per_pixel, r));
        ++c->value_shift;
        c->value_per_pixel = pow2(c->value_shift);
        if (c->cursor_x >= 0) c->value_origin = minus(v, times(c->value_per_pixel, r));
    }
    if (c->value_bits != 0 && !c->value_log) {
        if (float_is_negative(c->value_origin)) c->value_origin = fp_zero;
        if (c->value_shift > 0) {
            if (c->value_shift > 63) {
                c->value_origin = fp_zero;
            } else {
                // The origin is rounded down to a multiple of the value of one row: at shift 4 a
                // row is worth 16, and an origin of 100 becomes 96.
                const int64_t step = int64_t(1) << c->value_shift;
                const int64_t o = fp_to_i64(c->value_origin);
                c->value_origin = fp_from_i64(o / step * step);
            }
        }
    }
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
}

void tchart_value_zoom_full(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    chart_window_state fresh;
    // The scratch state receives the sentinel that tchart_reset_paint stores in value_min. Finding
    // the same number in the window means that no minimum has been recorded since the last reset,
    // and a plain scale of 1 from 0 is used.
    tchart_reset_paint(fresh);
    if (float_equal(c->value_min, fresh.value_min)) {
        c->value_shift = 0;
        c->value_per_pixel = fp_one;
        c->value_origin = fp_zero;
    } else if (float_equal(c->value_min, c->value_max)) {
        // With a single value the range is 0, which would drive the search below to its finest
        // scale. One unit per row with that value at the bottom is used instead.
        c->value_shift = 0;
        c->value_per_pixel = fp_one;
        c->value_origin = c->value_min;
    } else {
        const int H = tchart_graph_height(w);
        const fp_value range = minus(c->value_max, c->value_min);
        // Starts at the coarsest scale and halves it while half the graph still holds the range.
        // For 201 rows and a range of 150, a scale of 2 gives 200 and goes on, a scale of 1 gives
        // 100 and stops, so the range fills 150 of 200 rows.
        c->value_shift = 56;
        c->value_per_pixel = pow2(56);
        while (c->value_shift >= -55 &&
               !float_less(fp_mul(times(c->value_per_pixel, H - 1), fp_half), range)) {
            --c->value_shift;
            c->value_per_pixel = pow2(c->value_shift);
        }
        c->value_origin = c->value_min;
    }
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
}

void tchart_value_zoom_rows(window_record* w, int a, int b) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    const int H = tchart_graph_height(w);
    // The rows may come in either order. The larger number is the lower edge on the screen, and so
    // the smaller value of the selection.
    const int top = std::max(a, b), span = std::abs(a - b);
    const fp_value S = times(c->value_per_pixel, span);
    // S is the selected value span and O the distance of its lower edge from the origin. Both need
    // the old value_per_pixel, so they are taken before the search overwrites it.
    const fp_value O = times(c->value_per_pixel, H - top - 1);
    c->value_shift = 56;
    c->value_per_pixel = pow2(56);
    // Stops at the first scale where half the graph is smaller than the span. With S = 99 and 200
    // rows, a scale of 1 gives 100 and is halved, and 0.5 gives 50 and stays, showing 100 units. A
    // span of 0 runs to the finest scale.
    while (!(c->value_shift < -55) && !float_less(fp_mul(times(c->value_per_pixel, H), fp_half), S)) {
        --c->value_shift;
        c->value_per_pixel = pow2(c->value_shift);
    }
    c->value_origin = fp_add(O, c->value_origin);
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
}

// The value-axis counterpart of tchart_zoom_window: the first call stores the cursor row, the
// second passes both rows to tchart_value_zoom_rows. The corner is a pixel row here, not a value.
void tchart_value_zoom_toggle(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    if (!c->value_zoom_pending) {
        c->value_zoom_pending = 1;
        c->value_zoom_row = c->cursor_y;
        w->update_flags |= tcf_redraw2;
        return;
    }
    c->value_zoom_pending = 0;
    tchart_value_zoom_rows(w, c->cursor_y, c->value_zoom_row);
}

// --- scrolling -------------------------------------------------------------------------------------

int tchart_scroll_pixels(window_record* w, int64_t n) {
    chart_window_state* c = tchart_of(w);
    if (!c) return 2;
    int result = 2;
    if (n < 0) {
        c->view_start += n * c->time_per_pixel;
        // The view cannot start before 0. When the move is cut short, the whole graph is drawn
        // again and the remaining scroll amount is cleared.
        if (c->view_start < 0) {
            c->view_start = 0;
            w->update_flags |= tcf_repaint_all | tcf_full_redraw;
            w->scroll_dx = 0;
            n = 0;
        }
    } else if (n > 0) {
        c->view_start += n * c->time_per_pixel;
        // Going past view_limit does not hold the view back; it is reported to the caller as 1
        // instead of 2.
        result = c->view_start <= c->view_limit ? 2 : 1;
    }
    w->update_flags |= tcf_repaint_all;
    tchart_update_visible_entries(w);
    return result;
}

// Returns 0 when ordinary pixel scrolling should go ahead, which is the case when the view holds a
// record. Returns 1 when the view was moved here or the trace cannot be used; tchart_scroll_step
// then drops the scroll request.
int tchart_jump_to_record(window_record* w, int direction) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!s || trace_source_state(*s) == tss_not_readable) return 1;
    const int32_t first = trace_source_first(*s), last = trace_source_last(*s);
    if (last < first) return 1;
    const int W = tchart_graph_width(w);
    int32_t r = 0;
    if (tchart_time_to_record(*c, *s, c->view_start, &r)) return 1;
    r = std::min(r, last);
    int32_t target = trace_record_unset;
    trace_record rec;
    // The view begins before the trace. If its right edge does too, the first record is the
    // target, otherwise the search starts at that record.
    if (r < first) {
        int32_t right = 0;
        if (tchart_time_to_record(*c, *s, c->view_start + int64_t(W) * c->time_per_pixel, &right) == 0 && right < first)
            target = first;
        else
            r = first;
    }
    if (target == trace_record_unset) {
        if (trace_source_read(*s, r, rec, c->read_flags)) return 1;
        int x = tchart_time_to_x(*c, tchart_record_time(*c, *s, rec, r));
        // If the record found is not left of the view, one step back is taken, so that r and r + 1
        // enclose the left edge.
        if (x >= 0 && r != first) {
            --r;
            if (trace_source_read(*s, r, rec, c->read_flags)) return 1;
            x = tchart_time_to_x(*c, tchart_record_time(*c, *s, rec, r));
        }
        // INT32_MAX stands for "no next record" and fails the comparison with the graph width,
        // just like a record beyond the right edge.
        int next_x = INT32_MAX;
        if (r < last && trace_source_read(*s, r + 1, rec, c->read_flags) == 0)
            next_x = tchart_time_to_x(*c, tchart_record_time(*c, *s, rec, r + 1));
        // With 800 pixels, r at -50 and the next record at 1200, the view lies in a gap. Scrolling
        // forward then goes to r + 1 and backward to r.
        if (x >= 0 || next_x < W) return 0;
        target = direction > 0 ? std::min(r + 1, last) : r;
    }
    msg_show_notice("jumping to next record");
    // Records of format 6 with status 11 are passed over.
    while (trace_source_read(*s, target, rec, c->read_flags) == 0 && (rec.format & 0xF) == 6 && rec.status == 11) {
        const int32_t n = target + (direction > 0 ? 1 : -1);
        // Passing over records ends at the limits of the trace, where the last target is kept even
        // if it is of the kind to be skipped.
        if (n < first || n > last) break;
        target = n;
    }
    trace_source_read(*s, target, rec, c->read_flags);
    c->view_start = std::max<int64_t>(0, tchart_record_time(*c, *s, rec, target) - int64_t(W / 2) * c->time_per_pixel);
    w->update_flags |= tcf_repaint_all | tcf_full_redraw;
    tchart_update_visible_entries(w);
    return 1;
}

// Handles the horizontal amount first, then the vertical one, and clears what it has handled. With
// step set, a gap without records is jumped over; without it, a thumb position of 0 or more is
// taken as an absolute place.
int tchart_scroll_step(window_record* w, bool step) {
    chart_window_state* c = tchart_of(w);
    trace_source* s = c ? source_of(*c) : nullptr;
    if (!c || !s) return 2;
    int result = 2;
    const bool draw = c->draw_mode != 0;
    if (w->scroll_dx != 0 || (draw && w->scroll_dy != 0)) win_mark_all_changed();
    if (w->scroll_dx == size_not_given) {
        // The jump to the end puts the end time into the last pixel column, hence the width minus
        // 1. If the trace is shorter than the view the result may be negative, and the view is
        // left alone.
        const int64_t v = tchart_trace_end(*c, *s) - int64_t(tchart_graph_width(w) - 1) * c->time_per_pixel;
        if (v >= 0) c->view_start = v;
        w->scroll_dx = 0;
        w->update_flags |= tcf_repaint_all;
    } else if (w->scroll_dx == -size_not_given) {
        c->view_start = tchart_trace_start(*c, *s);
        w->scroll_dx = 0;
        w->update_flags |= tcf_repaint_all;
    } else if (w->scroll_dx != 0) {
        if (step && tchart_jump_to_record(w, w->scroll_dx > 0 ? 1 : -1)) {
            w->scroll_dx = 0;
            w->view.scroll_col = 0;
        } else if (!step && w->scroll_thumb >= 0) {
            // The scroll bar works in units scaled down by time_scroll_shift, which
            // tchart_time_scroll_bar chose. Shifting back by the same amount and adding the trace
            // start gives the time again.
            c->view_start = (int64_t(w->scroll_thumb) << c->time_scroll_shift) + tchart_trace_start(*c, *s);
            w->scroll_dx = 0;
            w->update_flags |= tcf_repaint_all;
        } else {
            result = tchart_scroll_pixels(w, int64_t(w->scroll_dx) * tchart_cell_width(w));
            w->scroll_dx = 0;
        }
    }
    if (w->scroll_dy != 0 && !draw) {
        win_clamp_vscroll(w);
        w->view.scroll_line = std::clamp(w->view.scroll_line + w->scroll_dy, 0, std::max(0, c->line_count - 1));
        w->scroll_dy = 0;
        w->update_flags |= tcf_repaint_all;
        return 1;
    }
    if (w->scroll_dy != 0 && draw) {
        const int H = tchart_graph_height(w);
        const fp_value S = times(c->value_per_pixel, H);
        const int bits = c->value_bits;
        // The limits of the value range: 8 bits give 0 to 256 unsigned and -128 to 128 signed.
        // Above 63 bits both limits are 0, and the clamping further down is not applied.
        const fp_value top = bits > 63 ? fp_zero : c->value_signed ? pow2(bits - 1) : pow2(bits);
        const fp_value bottom = bits > 63 ? fp_zero : c->value_signed ? fp_negate(pow2(bits - 1)) : fp_zero;
        if (w->scroll_dy == size_not_given) {
            c->value_origin = bottom;
        } else if (w->scroll_dy == -size_not_given) {
            c->value_origin = minus(top, S);
        } else {
            // Scrolling down lowers the origin, as values grow upwards. One line of 8 pixels at 2
            // units each takes 16 off it.
            fp_value o = minus(c->value_origin, times(c->value_per_pixel, int64_t(w->scroll_dy) * tchart_cell_height(w)));
            if (bits >= 2 && bits <= 63 && !c->value_log) {
                // The lower limit is tested last so that it wins when the graph shows more than
                // the whole range. For 8 unsigned bits and a span of 400 the first test gives 256
                // - 400 = -144, and the second lifts that to 0.
                if (float_less(minus(top, S), o)) o = minus(top, S);
                if (float_less(o, bottom)) o = bottom;
            }
            c->value_origin = o;
        }
        w->scroll_dy = 0;
        w->update_flags |= tcf_repaint_all;
        return 1;
    }
    return result;
}

// A pending wheel movement is used up as zoom steps and scrolls nothing. Otherwise a negative
// scroll_thumb means a relative movement, and this allows the jump over gaps.
int tchart_scroll(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (c && c->wheel_pending) {
        // The mouse wheel zooms: four codes a line, out when turned towards
        // the user.
        c->wheel_pending = false;
        const int n = 4 * w->scroll_dy;
        w->scroll_dy = 0;
        // The step count is capped at 2560, which bounds the loop for extreme wheel amounts. Steps
        // past the end of the zoom range leave the code unchanged.
        for (int i = 0; i < std::abs(n) && i < 4 * 640; ++i) tchart_zoom_step(w, n > 0 ? 1 : -1);
        w->update_flags |= tcf_redraw2;
        return 1;
    }
    return tchart_scroll_step(w, w->scroll_thumb < 0);
}

}  // namespace ksx

// What the user does with a graph window: zooms of the index axis and of
// the value axes, scrolling, the cross-hair cursor and the selections made
// with the mouse, following the tracking address, Goto and Find, and the
// info line. The operations change the graph's state and ask for a redraw;
// the draws of graph_window.cpp do the drawing.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/numfmt.h"
#include "cli/window_command.h"
#include "data/data_state.h"
#include "data/graph_window.h"
#include "data/modify_dialog.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "proto/input_items.h"
#include "screen/chart_scale.h"
#include "screen/local_menu.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

// Both constants are markers in a scroll request, not distances. They have to be tested before a
// request is multiplied by a cell size.
constexpr int32_t scroll_home = proto::scroll_far_back;
constexpr int32_t scroll_end = proto::scroll_far_forward;
constexpr int32_t bar_scale = 1000000;
constexpr int wheel_steps_index = 4;  // index zoom steps of a wheel notch
constexpr int drag_start_x = 2;       // pixels a drag moves before a selection starts
constexpr int drag_start_y = 49;

// Window event codes the graph takes.
enum : int {
    ge_menu = 1,
    ge_click = 2,
    ge_double = 4,
    ge_cancel = 7,
    ge_drag = 8,
    ge_press = 13,
    ge_out = 15,
    ge_selected = 100,
    ge_wheel = 528,
};

graph_window_state* current_graph() { return graph_state_of(windows().current); }

// This state hangs on the data, not on the window, so graph windows of the same data have one
// cursor index and one press position between them.
graph_shared& shared(graph_window_state& g) { return g.data->graph; }

// fp_sub takes the subtrahend first; going through this wrapper keeps the usual reading order in
// the offset arithmetic below.
fp_value minus(fp_value a, fp_value b) { return fp_sub(b, a); }  // a - b

graph_axis& axis(graph_window_state& g, bool vertical) { return vertical ? g.vertical : g.horizontal; }
int extent(graph_window_state& g, bool vertical) {
    return vertical ? graph_plot_height(g.window) : graph_plot_width(g.window);
}

// The cursor's place for a zoom: the middle of the plot when no cursor is
// shown; the index under it.
void centre(graph_window_state& g) {
    if (!g.cursor_shown) g.cursor_x = graph_plot_width(g.window) / 2;
    // Index positions count 1/256 of an element, which is why whole elements are obtained by
    // dividing by 256 further down.
    shared(g).cursor_index = graph_pixel_to_index(g, g.cursor_x);
}

// The ratio is derived from the code, so both have to change together. A ratio of 65536 is one
// element per pixel: 65536 / 256 = 256 index units, or one element.
void set_code(graph_window_state& g, int code) {
    g.zoom_code = code;
    g.zoom_ratio = graph_zoom_ratio(code);
}

// Zooms by `delta` codes around the cursor. A code outside the permitted range leaves the scale
// and the view alone, but a pending x-selection has been dropped by then.
void zoom_step(graph_window_state& g, int delta) {
    centre(g);
    g.x_selection = false;
    const int code = g.zoom_code + delta;
    if (code < graph_zoom_first || code > graph_zoom_out_last) return;
    set_code(g, code);
    // Keeps the element under the cursor at its pixel. With cursor index 51200 (element 200),
    // cursor_x 100 and ratio 65536, the view starts at 51200 - 25600 = 25600, element 100. Near
    // the start of the data the clamp to 0 wins and the element shifts.
    g.first_index = std::max<int64_t>(shared(g).cursor_index - int64_t(g.cursor_x) * g.zoom_ratio / 256, 0);
    graph_full_redraw(g);
}

// The value at the cursor of an axis.
fp_value value_at_cursor(graph_window_state& g, bool vertical) {
    graph_axis& a = axis(g, vertical);
    // Rows count downward while values grow upward, so the bottom row, height - 1, stands for the
    // offset itself.
    if (vertical)
        return fp_add(a.offset, fp_mul(a.span, fp_from_i32(graph_plot_height(g.window) - 1 - g.cursor_y)));
    return fp_add(a.offset, fp_mul(a.span, fp_from_i32(g.cursor_x)));
}

// Each step doubles or halves the value covered by a pixel, which is 2 to the power of the axis
// exponent.
void value_zoom(graph_window_state& g, bool vertical, int delta) {
    (vertical ? g.y_selection : g.x_selection) = false;
    graph_axis& a = axis(g, vertical);
    // The value has to be read before the exponent and span change, because it is computed from
    // the old scale.
    const fp_value v = value_at_cursor(g, vertical);
    a.exponent += delta;
    a.span = fp_ldexp(fp_one, a.exponent);
    if (g.cursor_shown) {
        // The value under the cursor stays where it is.
        const int at = vertical ? graph_plot_height(g.window) - 1 - g.cursor_y : g.cursor_x;
        // With offset 0, span 1 and the cursor at pixel 100 the value is 100; one step in makes
        // the span 0.5 and the offset 100 - 50 = 50. Without a shown cursor the offset is kept, so
        // the axis zooms about its lower end.
        a.offset = minus(v, fp_mul(a.span, fp_from_i32(at)));
    }
    // Only a non-negative offset on a linear integer axis is snapped, and only when a pixel covers
    // more than one value. Offset 13 at exponent 2 becomes 3 steps of 4, which is 12.
    if (delta > 0 && g.bits > 0 && !g.log && a.exponent > 0 && !float_is_negative(a.offset)) {
        // Integer axes zoomed out keep their offset on the new grid.
        const fp_value steps = fp_from_i64(fp_to_i64(fp_ldexp(a.offset, -a.exponent)));
        a.offset = fp_ldexp(steps, a.exponent);
    }
    graph_full_redraw(g);
}

// The exponent that shows `extent_value` within `pixels`: the smallest from
// 56 downward, not below -56.
int fitting_exponent(fp_value extent_value, int pixels) {
    // Goes down as long as the next smaller exponent still covers the extent. For 201 pixels and
    // an extent of 1000, exponent 2 covers only 200 * 4 = 800, so the result is 3, covering 1600.
    // An extent of zero would run down to -56.
    int e = 56;
    while (e > -56 && !float_less(fp_ldexp(fp_from_i32(pixels - 1), e - 1), extent_value)) --e;
    return e;
}

// Equal limits count as no data too: they give no extent to fit, and the callers then fall back to
// offset 0 and one unit per pixel.
bool no_data(const graph_axis& a) {
    return (a.minimum.e == 16383 && a.minimum.s == 0 && a.minimum.p == 20) || float_equal(a.minimum, a.maximum);
}

// Goes through the whole window list, not just the current window. Windows without graph state are
// skipped, and only those that lose a cursor are redrawn.
void hide_all_cursors() {
    for (window_record* w : windows().list)
        if (graph_window_state* o = graph_state_of(w); o && o->cursor_shown) {
            o->cursor_shown = 0;
            w->update_flags |= wu_redraw;
        }
}

// The tool bar and menu entries.
enum : uint32_t {
    gb_goto,
    gb_find,
    gb_index_in,
    gb_index_out,
    gb_index_full,
    gb_value_in,
    gb_value_out,
    gb_value_full,
    gb_both_in,
    gb_both_out,
    gb_both_full,
    gb_horizontal_in,
    gb_horizontal_out,
    gb_horizontal_full,
    gb_zoom_window,
};

void graph_goto(graph_window_state& g) {
    // A nonzero state makes graph_track_hook follow the next changed tracking address; the hook
    // sets it back to 0 once an address was found in a trace. A state already set is kept.
    if (g.goto_state == 0) g.goto_state = 2;
    win_execute_command("D.GOTO ", "", -1);
}

void graph_find(graph_window_state& g) {
    address_value start = g.starts[0], end = g.starts[0];
    // The range covers the first trace only. The division comes first to get whole elements:
    // last_index 25600 with stride 4 gives 100 * 4 = 400 bytes past the start.
    end.offset = uint32_t(uint64_t(start.offset) + uint64_t(g.last_index / 256) * g.stride);
    data_find_dialog(*g.data, *g.debugger, &start, &end);
}

// One step in, then on to the next code that is a multiple of 16, so repeated clicks land on the
// same set of scales. From code 37 it goes to 32, and from 32 to 16, unless the first code stops
// it earlier.
void index_in(graph_window_state& g) {
    zoom_step(g, -1);
    while (g.zoom_code > graph_zoom_first && (g.zoom_code & 15)) zoom_step(g, -1);
}
// The counterpart of index_in: from code 37 it goes up to 48, or stops at the last code. The loop
// condition keeps each further step within range, so the code changes every time and the loop
// ends.
void index_out(graph_window_state& g) {
    zoom_step(g, 1);
    while (g.zoom_code < graph_zoom_out_last && (g.zoom_code & 15)) zoom_step(g, 1);
}

void run_entry(graph_window_state& g, uint32_t what) {
    // In x/y graphs there is no index axis, so the index In and Out entries act on the horizontal
    // value axis instead.
    const bool xy = g.xy != gx_index;
    switch (what) {
        case gb_goto: graph_goto(g); break;
        case gb_find: graph_find(g); break;
        case gb_index_in: xy ? graph_value_zoom_in(g, false) : graph_zoom_in(g); break;
        case gb_index_out: xy ? graph_value_zoom_out(g, false) : graph_zoom_out(g); break;
        case gb_index_full: graph_zoom_full(g); break;
        case gb_value_in: graph_value_zoom_in(g, true); break;
        case gb_value_out: graph_value_zoom_out(g, true); break;
        case gb_value_full: graph_value_zoom_full(g, true); break;
        case gb_both_in:
            graph_value_zoom_in(g, true);
            graph_value_zoom_in(g, false);
            break;
        case gb_both_out:
            graph_value_zoom_out(g, true);
            graph_value_zoom_out(g, false);
            break;
        case gb_both_full: graph_both_zoom_full(g); break;
        case gb_zoom_window: graph_zoom_window(g); break;
        default: break;
    }
}

// The graph is looked up when the entry is chosen, so the entry acts on the window that is current
// then and does nothing when that is no graph.
void entry_handler(const cmd_call& call) {
    if (graph_window_state* g = current_graph()) run_entry(*g, call.rec.value);
}

// The code stored with param() is what entry_handler reads back from the record, so one handler
// serves all the entries.
constexpr command_record entry(const char* label, uint32_t what) {
    return cmd_menu(label, "", entry_handler).param(what);
}

constexpr command_record index_bar[] = {
    cmd_header(),
    entry("[:jumpto]Goto...", gb_goto),
    entry("[:find]Find...", gb_find),
    entry("[:zoomin]In", gb_index_in),
    entry("[:zoomout]Out", gb_index_out),
    entry("[:zoomfull]Full", gb_index_full),
    entry("[:zoominx]In", gb_value_in),
    entry("[:zoomoutx]Out", gb_value_out),
    entry("[:zoomfullx]Full", gb_value_full),
    cmd_end(),
};

// Unlike index_bar, this bar also offers entries that zoom both value axes by the same step, which
// keeps their proportion.
constexpr command_record xy_bar[] = {
    cmd_header(),
    entry("[:jumpto]Goto...", gb_goto),
    entry("[:find]Find...", gb_find),
    entry("[:rightleftdrag]In", gb_both_in),
    entry("[:rightleftdrag]Out", gb_both_out),
    entry("[:rightleftdrag]Full", gb_both_full),
    entry("[:zoomin]In", gb_index_in),
    entry("[:zoomout]Out", gb_index_out),
    entry("[:zoomfull]Full", gb_index_full),
    entry("[:zoominx]In", gb_value_in),
    entry("[:zoomoutx]Out", gb_value_out),
    entry("[:zoomfullx]Full", gb_value_full),
    cmd_end(),
};

constexpr command_record menu_table[] = {
    cmd_header(),
    entry("Zoom &Window", gb_zoom_window),
    cmd_end(),
};

// "Zoom &Window" is offered greyed unless an x-selection is pending.
uint32_t menu_state(window_record* w, const command_record&) {
    const graph_window_state* g = graph_state_of(w);
    // Without a pending selection graph_zoom_window would set an anchor instead of zooming, hence
    // the greying. A window without graph state is greyed as well.
    return g && g->x_selection ? 0u : uint32_t(lm_greyed);
}

constexpr local_menu_tables graph_menu{
    {menu_table, menu_state},
    {},
    nullptr,
};

// The plot pixel under the mouse.
void mouse_pixel(window_record* w, int* x, int* y) {
    const window_ops_state& m = mouse();
    const plot_geometry pg = plot_geometry_of(w);
    // The lower bound of 1 protects the divisions below from a cell size of zero.
    const int cw = std::max<int>(w->cell_px_width, 1), ch = std::max<int>(w->cell_px_height, 1);
    // The mouse comes as a cell plus a remainder, and the fixed columns hold no plot. Column 12
    // with 10 fixed, cell width 8 and remainder 3 gives 19 window pixels; with plot cells 4 wide
    // that is 19 * 4 / 8 = 9. Positions left of or above the plot give -1.
    const int px = (m.column - w->view.fixed_cols_shown) * cw + m.rem_x;
    const int py = (m.line - w->view.fixed_lines_shown) * ch + m.rem_y;
    *x = px >= 0 ? px * std::max(pg.w, 1) / cw : -1;
    *y = py >= 0 ? py * std::max(pg.h, 1) / ch : -1;
}

// Scrolls a value axis: the offset moves and stays within the type's
// range for integer types. True when the request was consumed (an end,
// home, thumb or clamp).
bool scroll_value_axis(graph_window_state& g, bool vertical, int32_t request, int32_t thumb) {
    graph_axis& a = axis(g, vertical);
    const int pixels = extent(g, vertical);
    const fp_value visible = fp_mul(a.span, fp_from_i32(pixels));
    fp_value low, high;
    // Types without a bit count have no range to scroll in, so both limits are zero, and the thumb
    // and the clamp below are not applied to them.
    if (g.bits <= 0) {
        low = fp_zero;
        high = fp_zero;
    } else if (g.is_signed) {
        // The upper limit is one past the largest value: 8 bits give -128 to 128 when signed and 0
        // to 256 when unsigned.
        low = fp_negate(fp_ldexp(fp_one, g.bits - 1));
        high = fp_ldexp(fp_one, g.bits - 1);
    } else {
        low = fp_zero;
        high = fp_ldexp(fp_one, g.bits);
    }
    const fp_value range = minus(high, low);
    bool consumed = false;
    const int cell = vertical ? std::max(plot_geometry_of(g.window).h, 1) : std::max(plot_geometry_of(g.window).w, 1);
    if (thumb >= 0 && g.bits > 0) {
        const fp_value part = fp_div(fp_from_i32(bar_scale), fp_mul(range, fp_from_i32(thumb)));
        // The vertical thumb is measured from the top, where the highest values are, so its part
        // is taken off the topmost offset.
        a.offset = vertical ? minus(minus(high, visible), part) : fp_add(low, part);
        consumed = true;
    } else if (request == scroll_home) {
        // Home shows the top of a vertical axis, its highest values, but the left end of a
        // horizontal one, its lowest.
        a.offset = vertical ? minus(high, visible) : low;
        consumed = true;
    } else if (request == scroll_end) {
        a.offset = vertical ? low : minus(high, visible);
        consumed = true;
    } else {
        // A request counts cells. With cells 16 pixels high, exponent 1 and request 2 the step is
        // 2 * 32 = 64. Scrolling down lowers the vertical offset because values grow upward.
        const fp_value step = fp_mul(fp_ldexp(fp_one, a.exponent), fp_from_i32(cell * request));
        a.offset = vertical ? minus(a.offset, step) : fp_add(a.offset, step);
    }
    // The low limit is tested last so that it wins when the view is larger than the range: an
    // unsigned 8-bit axis showing 400 values is first pushed to 256 - 400 = -144 and then back to
    // 0.
    if (g.bits > 1 && g.bits < 64 && !g.log) {
        if (float_less(high, fp_add(a.offset, visible))) {
            a.offset = minus(high, visible);
            consumed = true;
        }
        if (float_less(a.offset, low)) {
            a.offset = low;
            consumed = true;
        }
    }
    graph_full_redraw(g);
    return consumed;
}

// Moves the index view by a number of pixels: 1 when a forward move passed
// the last index, else 2.
int scroll_index(graph_window_state& g, int64_t pixels) {
    // Pixels become index units: 8 pixels at ratio 131072 are 4096 units, or 16 elements. Only the
    // start is clamped; a move past the last index is kept and reported through the result.
    int64_t first = g.first_index + pixels * g.zoom_ratio / 256;
    if (first < 0) first = 0;
    g.first_index = first;
    // The scales follow; the next draw moves the drawn columns that stay in
    // view by whole cells and plots the uncovered ones (a move by part of a
    // cell or by the plot's width clears it).
    g.scale_pending = true;
    g.window->update_flags |= wu_redraw;
    return pixels > 0 && first > g.last_index ? 1 : 2;
}

}  // namespace

void graph_zoom_in(graph_window_state& g) { index_in(g); }
void graph_zoom_out(graph_window_state& g) { index_out(g); }

void graph_zoom_index_range(graph_window_state& g, int64_t lo, int64_t hi) {
    // A selection may run from right to left, so the ends can arrive in either order.
    if (lo > hi) std::swap(lo, hi);
    // The loop below can only zoom out, so it has to start from the reset scale and not from the
    // current one.
    graph_zoom_reset(g);
    const int64_t W = graph_plot_width(g.window);
    while (g.zoom_code < graph_zoom_out_last && W * g.zoom_ratio / 256 < hi - lo) set_code(g, g.zoom_code + 1);
    // Splits the spare width evenly on both sides. With 400 pixels at ratio 65536 the view holds
    // 102400 units; a range from 25600 to 102400 leaves 25600 spare, so the view starts at 12800.
    g.first_index = std::max<int64_t>(lo - (W * g.zoom_ratio / 256 - (hi - lo)) / 2, 0);
    graph_full_redraw(g);
}

void graph_value_zoom_in(graph_window_state& g, bool vertical) { value_zoom(g, vertical, -1); }
void graph_value_zoom_out(graph_window_state& g, bool vertical) { value_zoom(g, vertical, 1); }

void graph_value_zoom_full(graph_window_state& g, bool vertical) {
    graph_axis& a = axis(g, vertical);
    if (!no_data(a)) {
        a.exponent = fitting_exponent(minus(a.maximum, a.minimum), extent(g, vertical));
        a.span = fp_ldexp(fp_one, a.exponent);
        // The minimum lands on the bottom row or the left column, and fitting_exponent has made
        // sure that the maximum still fits.
        a.offset = a.minimum;
    } else {
        a.exponent = 0;
        a.span = fp_one;
        a.offset = fp_zero;
    }
    graph_full_redraw(g);
}

void graph_value_zoom_range(graph_window_state& g, bool vertical, int p, int q) {
    graph_axis& a = axis(g, vertical);
    // The pixels p and q were picked on the old scale, so the old span is needed for the new
    // offset after a.span has been replaced.
    const fp_value old_span = a.span;
    const fp_value r = fp_mul(old_span, fp_from_i32(std::abs(p - q)));
    a.exponent = fitting_exponent(r, extent(g, vertical));
    a.span = fp_ldexp(fp_one, a.exponent);
    // The lower of two rows has the larger number. With height 200 and rows 50 and 150 the new
    // offset lies 200 - 1 - 150 = 49 old pixels above the old one.
    if (vertical)
        a.offset = fp_add(a.offset, fp_mul(old_span, fp_from_i32(graph_plot_height(g.window) - 1 - std::max(p, q))));
    else
        a.offset = fp_add(a.offset, fp_mul(old_span, fp_from_i32(std::min(p, q))));
    graph_full_redraw(g);
}

void graph_both_zoom_full(graph_window_state& g) {
    // Both axes get one common range, the smaller minimum and the larger maximum, and so the same
    // exponent and offset: a unit is equally long in both directions.
    fp_value lo = float_less(g.horizontal.minimum, g.vertical.minimum) ? g.horizontal.minimum : g.vertical.minimum;
    fp_value hi = float_less(g.horizontal.maximum, g.vertical.maximum) ? g.vertical.maximum : g.horizontal.maximum;
    graph_axis probe;
    probe.minimum = lo;
    probe.maximum = hi;
    for (graph_axis* a : {&g.vertical, &g.horizontal}) {
        if (no_data(probe)) {
            a->exponent = 0;
            a->span = fp_one;
            a->offset = fp_zero;
        } else {
            // The plot height is used for the horizontal axis too, because separate fits could
            // give the axes different exponents.
            a->exponent = fitting_exponent(minus(hi, lo), graph_plot_height(g.window));
            a->span = fp_ldexp(fp_one, a->exponent);
            a->offset = lo;
        }
    }
    graph_full_redraw(g);
}

// Works in two calls: the first sets the anchor at the cursor, the second zooms to the range
// between anchor and cursor. Menu, drag and click all go through here.
void graph_zoom_window(graph_window_state& g) {
    if (!g.x_selection) {
        g.selection_x = g.cursor_x;
        // An index graph zooms by indexes, not by pixels, so the anchor's index is stored with its
        // pixel. The cursor index must be up to date before the call.
        if (g.xy == gx_index) g.selection_index = shared(g).cursor_index;
        g.x_selection = true;
        g.window->update_flags |= wu_redraw;
        return;
    }
    g.x_selection = false;
    if (g.xy == gx_index)
        graph_zoom_index_range(g, shared(g).cursor_index, g.selection_index);
    else
        graph_value_zoom_range(g, false, g.cursor_x, g.selection_x);
    // The cursor pixels belong to the scale before the zoom and would now point at something else.
    hide_all_cursors();
}

// The vertical counterpart of graph_zoom_window, with the same two calls; it works on pixel rows
// in both kinds of graph.
void graph_select_y(graph_window_state& g) {
    if (!g.y_selection) {
        g.selection_y = g.cursor_y;
        g.y_selection = true;
        g.window->update_flags |= wu_redraw;
        return;
    }
    g.y_selection = false;
    graph_value_zoom_range(g, true, g.cursor_y, g.selection_y);
    hide_all_cursors();
}

int graph_scroll(window_record* w) {
    graph_window_state* gp = graph_state_of(w);
    if (!gp) return win_scroll_by(w);
    graph_window_state& g = *gp;
    const int32_t dx = w->scroll_dx, dy = w->scroll_dy, thumb = w->scroll_thumb;
    // The request is taken over and cleared at once so that it is not applied a second time. The
    // thumb uses -1 for none, since 0 is a valid position.
    w->scroll_dx = w->scroll_dy = 0;
    w->scroll_thumb = -1;
    if (g.wheel_pending) {
        // A wheel notch zooms: out for a positive count, in for a negative.
        g.wheel_pending = false;
        // After a wheel event dy is a count of notches, not a distance, so this branch returns
        // before any scrolling. In an index graph 3 notches make 12 zoom steps.
        const int n = g.xy == gx_index ? wheel_steps_index * dy : dy;
        for (int i = 0; i < std::abs(n); ++i) {
            if (g.xy == gx_index) {
                zoom_step(g, n > 0 ? 1 : -1);
            } else {
                value_zoom(g, true, n > 0 ? 1 : -1);
                value_zoom(g, false, n > 0 ? 1 : -1);
            }
        }
        w->update_flags |= wu_redraw;
        return 1;
    }
    int result = 1;
    if (dx) {
        win_mark_all_changed();
        if (g.xy == gx_index) {
            const int W = graph_plot_width(w);
            if (dx == scroll_end) {
                // Puts the last index at the right edge: 204800 with 401 pixels at ratio 65536
                // gives 204800 - 102400 = 102400. A negative result means that the data ends
                // before the right edge even when shown from 0, and the start is then left alone.
                const int64_t first = g.last_index - int64_t(W - 1) * g.zoom_ratio / 256;
                if (first >= 0) g.first_index = first;
                graph_full_redraw(g);
            } else if (dx == scroll_home) {
                g.first_index = 0;
                graph_full_redraw(g);
            } else {
                result = scroll_index(g, int64_t(dx) * std::max(plot_geometry_of(w).w, 1));
            }
        } else {
            scroll_value_axis(g, false, dx, -1);
        }
    }
    // The thumb belongs to the vertical axis only, and it has to be handled even when dy is 0.
    if (dy || thumb >= 0) scroll_value_axis(g, true, dy, thumb);
    return result;
}

void graph_track_hook(window_record* w) {
    graph_window_state* gp = graph_state_of(w);
    if (!gp) return;
    graph_window_state& g = *gp;
    w->update_flags |= wu_live;
    // The view follows an address only while a Goto is pending, so ordinary tracking does not move
    // it.
    if (!g.goto_state) return;
    address_settings& as = g.debugger->addresses;
    address_value a{};
    // When both addresses have changed, the data address takes precedence over the program
    // address.
    if (as.track_data_changed) a = as.track_data;
    else if (as.track_program_changed) a = as.track_program;
    else return;
    for (int t = 0; t < g.traces; ++t) {
        // This test has to come before the subtraction, whose unsigned result would wrap for an
        // address below the trace. The first trace that holds the address wins.
        if (a.offset < g.starts[t].offset) continue;
        // An address inside an element counts for that element: 0x1012 in a trace from 0x1000 with
        // stride 4 is element 4, index 1024.
        const int64_t d = int64_t(a.offset - g.starts[t].offset) / int64_t(g.stride) * 256;
        if (d > g.last_index) continue;
        g.cursor_shown = 2;
        g.x_selection = g.y_selection = false;
        g.centre_pending = true;
        g.centre_index = d;
        // No row was chosen, so the row is marked as none and graph_info_text leaves the value
        // out.
        g.cursor_y = -1;
        const int W = graph_plot_width(w);
        const int64_t W2 = int64_t(W / 2) * g.zoom_ratio / 256;
        // The cursor stands where the element will be once centred.
        const int64_t first = std::max<int64_t>(d - W2, 0);
        const int64_t x = graph_zoom_div(g.zoom_code, d - first);
        g.cursor_x = x >= 0 && x < W ? int(x) : -1;
        // The Goto is done once followed.
        g.goto_state = 0;
        w->update_flags |= wu_redraw;
        return;
    }
}

int graph_event(window_record* w, int code) {
    graph_window_state* gp = graph_state_of(w);
    if (!gp) return 0;
    graph_window_state& g = *gp;
    const bool xy = g.xy != gx_index;
    const int W = graph_plot_width(w), H = graph_plot_height(w);
    switch (code & 0xFFFF) {
        case ge_wheel:
            // The notches come with the scroll request that follows.
            g.wheel_pending = true;
            return 1;
        case ge_selected:
            if (g.selected_state) {
                remember_track_address(g.debugger->addresses, g.selected);
                remember_last_address(g.debugger->addresses, g.selected);
            }
            return 1;
        case ge_menu: return 0;
        case ge_click:
        case ge_press: {
            int x = 0, y = 0;
            mouse_pixel(w, &x, &y);
            if (x < 0 || x >= W) return 0;
            bool completed = false;
            // A press inside the pending selection completes it. The test needs the old cursor
            // position as the second edge, so the cursor must not be moved before this.
            if (g.x_selection && x >= std::min(g.selection_x, g.cursor_x) && x <= std::max(g.selection_x, g.cursor_x)) {
                graph_zoom_window(g);
                completed = true;
            } else if (g.y_selection && y >= std::min(g.selection_y, g.cursor_y) &&
                       y <= std::max(g.selection_y, g.cursor_y)) {
                graph_select_y(g);
                completed = true;
            }
            // A press elsewhere drops both selections. The press point is stored in either case,
            // because ge_drag measures from it.
            g.x_selection = g.y_selection = false;
            shared(g).press_x = x;
            shared(g).press_y = y;
            // The completed zoom has just hidden the cursors, so this press must not place a new
            // one.
            if (completed) return 0;
            g.cursor_x = x;
            g.cursor_y = y >= 0 && y < H ? y : -1;
            g.cursor_shown = 1;
            if (!xy) {
                shared(g).cursor_index = graph_pixel_to_index(g, x);
                // Beyond the last element the cursor still moves, but the previously selected
                // address is kept.
                if (shared(g).cursor_index < 0 || shared(g).cursor_index > g.last_index) {
                    w->update_flags |= wu_redraw;
                    return 1;
                }
                g.selected_state = 1;
                g.selected = g.starts[0];
                // Cursor index 2600 is element 10, so with stride 4 the address is 40 bytes past
                // the first trace's start.
                g.selected.offset = uint32_t(uint64_t(g.starts[0].offset) +
                                             uint64_t(shared(g).cursor_index / 256) * g.stride);
            }
            w->update_flags |= wu_redraw;
            return 1;
        }
        case ge_double:
            if (xy) {
                graph_value_zoom_in(g, true);
                graph_value_zoom_in(g, false);
            } else {
                graph_zoom_in(g);
            }
            return 1;
        case ge_out:
            if (xy) {
                graph_value_zoom_out(g, true);
                graph_value_zoom_out(g, false);
            } else {
                graph_zoom_out(g);
            }
            return 1;
        case ge_cancel:
            g.x_selection = g.y_selection = false;
            w->update_flags |= wu_redraw;
            return 0;
        case ge_drag: {
            int x = 0, y = 0;
            mouse_pixel(w, &x, &y);
            const int mx = std::abs(x - shared(g).press_x), my = std::abs(y - shared(g).press_y);
            // The drag must be mainly horizontal. The cursor is put back to the press point first,
            // because graph_zoom_window takes its anchor from there and not from where the
            // threshold was passed.
            if (mx > drag_start_x && my < mx && !g.x_selection) {
                g.cursor_x = shared(g).press_x;
                if (!xy) shared(g).cursor_index = graph_pixel_to_index(g, g.cursor_x);
                graph_zoom_window(g);
            }
            // The much larger vertical threshold keeps a slightly slanted horizontal drag from
            // starting a y-selection. Both selections can be pending at once.
            if (my > drag_start_y && !g.y_selection) {
                g.cursor_y = shared(g).press_y;
                graph_select_y(g);
            }
            if (g.x_selection) {
                // In an index graph the edge is held inside the plot so that the index derived
                // from it belongs to a visible column.
                g.cursor_x = xy ? x : std::clamp(x, 0, W - 1);
                if (!xy) shared(g).cursor_index = graph_pixel_to_index(g, g.cursor_x);
            }
            if (g.y_selection) g.cursor_y = std::clamp(y, 0, H - 1);
            // Raises a hidden cursor to 1 but leaves a value of 2, set by graph_track_hook, as it
            // is.
            g.cursor_shown = std::max(g.cursor_shown, 1);
            w->update_flags |= wu_redraw;
            return 1;
        }
        default: return 0;
    }
}

std::string graph_info_text(graph_window_state& g) {
    if (g.xy != gx_index) return {};
    std::string s;
    address_settings& as = g.debugger->addresses;
    if (g.selected_state) {
        char column[address_text_max] = {};
        format_address_column(as, column, g.selected);
        s += column;
        s += "  ";
        std::string symbol;
        if (as.symbols.name_at(as.symbols.symbols, g.selected, symbol)) s += symbol;
    }
    char buf[64] = {};
    format_i64_decimal_mark(buf, shared(g).cursor_index / 256);
    s += " | index: ";
    s += buf;
    s += " | C:";
    if (g.cursor_shown && g.cursor_y >= 0) {
        chart_value_axis a;
        a.bits = g.bits;
        a.is_signed = g.is_signed;
        a.decimal = g.decimal;
        a.log = g.log;
        s += chart_value_text(a, graph_row_value(g, g.cursor_y, graph_plot_height(g.window)));
    }
    s += " | ";
    // The two forms keep the integer quotient from becoming 0: ratio 131072 reads "2
    // entries/pixel" and 16384 reads "4 pixels/entry".
    if (g.zoom_ratio >= 65536)
        s += std::to_string(uint64_t(g.zoom_ratio / 65536)) + " entries/pixel";
    else
        s += std::to_string(uint64_t(65536 / g.zoom_ratio)) + " pixels/entry";
    return s;
}

void graph_info_line(window_record* w) {
    graph_window_state* g = graph_state_of(w);
    if (!g) return;
    const std::string t = graph_info_text(*g);
    out_text(t.data(), int(t.size()));
}

void graph_install_navigation(window_record* w, graph_window_state& g) {
    w->on_prepare = graph_track_hook;
    w->on_scroll = graph_scroll;
    w->on_window_event = graph_event;
    w->on_status_text = graph_info_line;
    w->local_menu = &graph_menu;
    // The bar is chosen once, here, so g.xy has to be set before the call, and a later change of
    // it needs another call.
    w->buttons = g.xy == gx_index ? index_bar : xy_bar;
    w->update_flags |= wu_toolbar_text;
}

}  // namespace ksx

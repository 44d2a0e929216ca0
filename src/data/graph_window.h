// The DRAW graph window: arrays of numbers in target memory plotted as
// curves. In the index view each trace (up to six) is one array drawn
// against its element index; in the XY view two arrays give the horizontal
// and the vertical coordinate of each point. Data.DRAW and Var.DRAW open it
// through graph_open.
//
// The plot area is the window's scrollable region of graph cells (three
// pixel planes when several traces share the index view, else one); the
// vertical value scale takes 16 fixed columns, the index or horizontal
// value scale two header lines. Drawing runs in slices: each draw plots
// the undone cell columns for at most 60 ms and asks to be called again
// while columns remain.
//
// Numbers: an index is fixed point with 8 fractional bits (element n is
// n x 256); the index zoom ratio is the advance of index x 256 per pixel,
// times 256 (65,536: one element per pixel). Values, their spans and
// offsets are fp_values. W and H are the plot's width and height in pixels
// (visible columns and lines times the graph cell's pixels).
#pragma once
#include <cstdint>
#include <string>

#include "base/softfloat.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct window_record;

inline constexpr int graph_traces_max = 6;
inline constexpr int graph_columns_max = 255;  // done flags and grid tags kept
inline constexpr int graph_lines_max = 255;
inline constexpr int graph_index_buffer = 2304;  // bytes of a trace's block (index view)
inline constexpr int graph_xy_buffer = 2064;     // bytes of a trace's block (XY view)
inline constexpr int graph_zoom_first = 32;      // 64 pixels per element
inline constexpr int graph_zoom_out_last = 240;  // zoom out and range zoom stop here
inline constexpr int graph_zoom_full_last = 640;
inline constexpr int graph_kind_data = 7;        // window kind codes
inline constexpr int graph_kind_var = 55;

enum graph_format : uint32_t {
    gf_hex = 0,
    gf_signed = 2,
    gf_unsigned = 5,
    gf_float = 0x100,  // + the float format code
};

enum graph_draw_mode : int { gm_points = 0, gm_vector = 1, gm_steps = 2, gm_impulses = 3 };
enum graph_xy_mode : int { gx_index = 0, gx_xy = 1, gx_yx = 2 };

// Completion of the plot.
enum : uint8_t { gc_reset = 0, gc_complete = 1, gc_partial = 0xFF };

// What graph_open needs: the traces, the vertical scale and the element
// form. A scale that was not given has the NaN class, an offset that was
// not given the zero class.
struct graph_request {
    address_value starts[graph_traces_max]{};
    address_value ends[graph_traces_max]{};
    int traces = 1;
    fp_value scale = fp_nan;
    fp_value offset = fp_zero;
    uint32_t stride = 1;
    int element_size = 1;
    uint32_t format = gf_hex;
    int draw_mode = gm_vector;
    bool variable = false;  // Var.DRAW (window kind 55)
    bool log = false;
    int xy = gx_index;
};

// One value axis: exponent (one pixel is 2^exponent value units), span
// (2^exponent), offset (the value at the first pixel) and the extremes of
// the values the last draw saw.
struct graph_axis {
    int exponent = 0;
    fp_value span = fp_one;
    fp_value offset = fp_zero;
    fp_value minimum{}, maximum{};
};

// Shared by all graph windows (kept in the memory views' state): the
// index under the cursor and where the last button press was.
struct graph_shared {
    int64_t cursor_index = 0;
    int press_x = 0, press_y = 0;
};

struct graph_window_state {
    data_state* data = nullptr;
    debugger_state* debugger = nullptr;
    window_record* window = nullptr;
    int goto_state = 0;  // 2: a Goto is pending
    bool centre_pending = false;
    int64_t centre_index = 0;
    uint32_t format = gf_hex;
    int element_size = 1;
    uint32_t stride = 1;
    int bits = 8;  // 0 for floating point
    bool is_signed = false;
    bool decimal = false;
    bool log = false;
    int xy = gx_index;
    graph_axis vertical, horizontal;
    int traces = 1;
    address_value starts[graph_traces_max]{};
    int64_t last_index = 0;   // index x 256
    int64_t first_index = 0;  // at the left edge, index x 256
    int zoom_code = graph_zoom_first;
    int64_t zoom_ratio = 1024;
    bool fit_on_first_draw = false;
    uint8_t blink = 0;
    // What the last draw saw, to find what changed.
    int drawn_columns = -1, drawn_lines = -1, drawn_zoom = -1;
    int64_t drawn_first_index = -1;
    int cursor_x = -1, cursor_y = -1;
    int drawn_cursor_x = -1, drawn_cursor_y = -1;
    bool drawn_selection = false;
    int cursor_shown = 0;  // 0 no cursor lines; 1 by a click, 2 by tracking
    bool x_selection = false, y_selection = false;
    int64_t selection_index = 0;
    int selection_x = 0, selection_y = 0;
    int draw_mode = gm_vector;
    int kind = graph_kind_data;
    uint8_t column_tags[graph_columns_max + 1] = {};
    uint8_t row_tags[graph_lines_max] = {};
    bool clear_first = true;
    // Asked for by zooms, scrolls and resizes: a cleared plot (full) and
    // the scales drawn again.
    bool full_pending = false, scale_pending = false;
    uint8_t completion = gc_partial;
    uint8_t done[graph_columns_max] = {};
    // The selected address of a click (state 1), and the wheel notches the
    // next scroll request carries.
    int selected_state = 0;
    address_value selected{};
    bool wheel_pending = false;
    // Per trace blocks of the fetched elements.
    uint8_t buffers[graph_traces_max][graph_index_buffer] = {};
};

// Index zoom codes: a code c stands for a scale s(c) in steps finer than a
// power of two (c with low bits 0: 2^(c/16); below 64: quarter steps; from
// 64: sixteenth steps). graph_zoom_mul is v x s(c), graph_zoom_div its
// inverse (rounding toward minus infinity).
int64_t graph_zoom_mul(int code, int64_t v);
int64_t graph_zoom_div(int code, int64_t v);
inline int64_t graph_zoom_ratio(int code) { return graph_zoom_mul(code, 256); }
// The pixel of an index, the index under a pixel.
int64_t graph_index_to_pixel(const graph_window_state& g, int64_t index);
int64_t graph_pixel_to_index(const graph_window_state& g, int x);

// Element decoding: the element's bytes in target order, the target's byte
// order (1 little-endian) -> its value, LOG applied.
fp_value graph_decode_element(const graph_window_state& g, const uint8_t* bytes, int order);

// The plot's size in pixels.
int graph_plot_width(const window_record* w);
int graph_plot_height(const window_record* w);

// Row of a value (not truncated), value at a row; column of a value and
// value at a column (XY view).
fp_value graph_value_row(const graph_window_state& g, fp_value v, int H);
fp_value graph_row_value(const graph_window_state& g, int row, int H);
fp_value graph_value_column(const graph_window_state& g, fp_value v);
fp_value graph_column_value(const graph_window_state& g, int column);

// Opens the window (nothing when an identical one is open: that one comes
// to the front, redrawn). Returns the window or null.
window_record* graph_open(data_state& st, debugger_state& d, const graph_request& r);
// The graph state of a window, null when it is no graph window.
graph_window_state* graph_state_of(window_record* w);

// Draw callbacks: 1 when the plot is complete, -1 while columns remain
// (the window asks to be drawn again); a read error shows the emulator's
// message, resets the plot and answers 1 with a redraw requested.
int graph_draw_index(window_record* w);
int graph_draw_xy(window_record* w);

// Index zoom reset (code 32) and zoom full (the whole array across the
// plot; the XY view zooms its horizontal value axis full).
void graph_zoom_reset(graph_window_state& g);
void graph_zoom_full(graph_window_state& g);
// Marks the window for a full redraw (plot cleared, scales drawn again).
void graph_full_redraw(graph_window_state& g);
// Forgets the plot: every column undone, extremes reset.
void graph_reset(graph_window_state& g);

// --- navigation (graph_navigation.cpp) ---------------------------------------

void graph_install_navigation(window_record* w, graph_window_state& g);
void graph_zoom_in(graph_window_state& g);
void graph_zoom_out(graph_window_state& g);
void graph_zoom_index_range(graph_window_state& g, int64_t lo, int64_t hi);
// Value axes: vertical (true) or horizontal (false).
void graph_value_zoom_in(graph_window_state& g, bool vertical);
void graph_value_zoom_out(graph_window_state& g, bool vertical);
void graph_value_zoom_full(graph_window_state& g, bool vertical);
void graph_value_zoom_range(graph_window_state& g, bool vertical, int p, int q);
void graph_both_zoom_full(graph_window_state& g);
void graph_zoom_window(graph_window_state& g);
void graph_select_y(graph_window_state& g);
int graph_scroll(window_record* w);
int graph_event(window_record* w, int code);
void graph_track_hook(window_record* w);
// The info line's text (index view; empty for the XY view).
std::string graph_info_text(graph_window_state& g);
void graph_info_line(window_record* w);

}  // namespace ksx

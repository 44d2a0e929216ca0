// Drawing primitives of graphic windows: chart windows draw into the
// bitmaps of their graphic cells (pixel runs, clipped lines, filled
// rectangles, column and row marks) and write the tick and label cells of
// their time and value axes.
//
// Pixel (x, y) of a graph lies in cell (x / W, y / H) counted from the
// graph's base cell, cells following each other in bands of one buffer row
// (`buf_width` cells), so a band holds H pixel rows. W and H are the window's
// graphic-cell pixel size (W at most 8: a row is one byte, bit W - 1 - x mod
// W the pixel column x mod W). Both bitmap layouts keep pixel row r in byte
// r of the cell:
//   - layout A (small cells, flag 0x40): at most 10 rows; byte 10 is the
//     highlight byte (one bit a pixel column, over the whole cell height);
//   - layout B (bitmap cells): at most 16 rows (plane 0); the last three
//     bytes are tag bytes: the highlight columns, then the 16-bit row-tag
//     field (low byte first); the screen highlights a pixel whose column
//     and row are both tagged.
// Nothing is drawn outside the window's graphic data, whatever the
// coordinates. Cells whose data changed are sent after win_graphic_touch
// (core/graphic_runs).
#pragma once
#include <cstdint>

#include "screen/window.h"

namespace ksx {

struct plot_geometry {
    int w = 0, h = 0;      // pixels of a cell (0: the window has no pixel bitmap)
    int band = 0;          // cells per band
    int cell_size = 0;     // bytes per cell
    bool layout_a = false;
};
plot_geometry plot_geometry_of(const window_record* w);
// The graph's base cell: the first cell of the scrollable area.
int plot_base(const window_record* w);

// Pixel runs: `row` is the pixel row within the cells (0..H-1); x runs on
// into the next band after the last cell of a band.
//
// `plane` (layout B with several planes) picks the 16-byte plane the pixels
// go into: plane p holds pixel row r in byte 16 p + r. Plane 0 is the one
// single-plane windows have.
void plot_hline(window_record* w, int row, int x0, int x1, int base);
void plot_xor_run(window_record* w, int row, int x0, int x1, int base = 0);
void plot_vline(window_record* w, int x, int y0, int y1, int base, int plane = 0);
// One pixel (general path and the fast path of 8 × 16 cells).
void plot_pixel(window_record* w, int x, int y, int base, int plane = 0);
bool plot_pixel_at(const window_record* w, int x, int y, int base, int plane = 0);
// A straight line clipped to the visible graph (Cohen-Sutherland, products
// in 64 bits), drawn by Bresenham with both end points.
void plot_line_clipped(window_record* w, int x0, int y0, int x1, int y1, int base, int plane = 0);
// One sample at column x: with `raw` the value is the pixel row, else the
// value multiplied by the zoom scale code; a point outside the graph is not
// drawn.
void plot_value(window_record* w, int x, int64_t value, int zoom_code, bool raw, int base);
// Marks a rectangle (a selection) in the highlight plane, which the
// screen draws under the graph: the column bits of every cell it crosses
// (whole bytes where it covers a cell's width) and, in layout B, the row
// tags of the rows it covers. The graph's own planes are not touched;
// plot_clear_row_tags removes it again.
void plot_fill_rect(window_record* w, int x0, int y0, int x1, int y1, int base = 0);
// Sets or clears the pixel of column x, row `row`, in `count` successive
// bands; returns the bit mask used.
uint8_t plot_column_bits(window_record* w, int x, int count, int row, bool set, int base = 0);
// Layout B: sets or clears bit y mod H of the row-tag field in `count`
// successive cells of the band of y.
void plot_row_tag_bits(window_record* w, int y, int count, bool set, int base = 0);
// Clears the highlight plane and the row tags of every cell.
void plot_clear_row_tags(window_record* w);

// Zoom scale codes (chart scales): multiply and divide by the scale.
uint64_t zoom_scale_mul(int code, uint64_t v);
uint64_t zoom_scale_div(int code, uint64_t v);
// The upper 64 bits of a product as the charts form it (high × high plus the
// high words of the two cross products), and a 64-by-32 division.
uint64_t u64_mul_high(uint32_t xl, uint32_t xh, uint32_t yl, uint32_t yh);
uint64_t u64_divmod32(uint32_t divisor, uint32_t lo, uint32_t hi, uint32_t* remainder);

// Axis cells: ticks are cells of attribute 0xCA whose character is the
// pixel of the tick in the cell plus 0x60 (minor) or 0x40 (major).
constexpr window_cell tick_minor = 0xCA60;
constexpr window_cell tick_major = 0xCA40;

// The time axis of a chart: `start` is the time of pixel 0 and `scale` the
// time of one pixel, both in the system's time unit (1/12,800,000,000 s).
// Ticks every tenth of a label step, labels (the time formatter's compact
// form) at every step, cells of `line` (`n` of them, W pixels each).
// Returns the label step in the unit's thousandths.
int64_t plot_time_axis(window_record* w, int64_t start, int64_t scale, window_cell* line, int n);
// The value axis: `scale` is the value of 256 pixels, `position` the value
// at pixel 0. Ticks every tick step, labels ("+n", "-n", " T" at 0) centred
// on every label step.
void plot_value_axis(window_record* w, int64_t position, uint64_t scale, window_cell* line, int n);
// The unit the time axis chooses for a cell spanning `t` system time units:
// 0 ps, 1 ns, 2 us, 3 ms, 4 s, 5 ks; the cell's span in thousandths of that
// unit goes to *value.
int time_axis_unit(int64_t t, int64_t* value);

}  // namespace ksx

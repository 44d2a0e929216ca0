// Value scales of chart windows: the vertical value scale in a window's
// fixed columns, the horizontal one in its header lines, and the scroll
// bars of both value axes.
//
// A value axis is described by the element type it shows (bits: 0 for a
// floating-point type; signed; decimal labels or hexadecimal ones), by
// whether values are base-10 logarithms, by the value of its first pixel
// (the bottom row, or the left column) and by the value one pixel stands
// for (the span). The type's range is [-2^(bits-1), 2^(bits-1)] for signed
// types and [0, 2^bits] otherwise; the scroll bars show the visible part of
// that range on a scale of 0 to 1,000,000.
//
// Labels stand at round values: multiples of 1, 2 or 5 times a power of ten
// for decimal, floating-point and logarithmic axes, multiples of a power of
// two for hexadecimal ones, far enough apart that two labels never touch.
// Each labelled value gets a long tick, and its pixel's grid tag.
//
// Grid tags are one byte per cell line (vertical scale) or cell column
// (horizontal scale): 0 none, else (vertical) the pixel row of the label in
// its cell line, 1-15 (row 0 is not marked), or (horizontal) 8 + the pixel
// column in its cell.
#pragma once
#include <cstdint>
#include <string>

#include "base/softfloat.h"
#include "screen/window.h"

namespace ksx {

struct chart_value_axis {
    int bits = 0;          // 0: floating point
    bool is_signed = false;
    bool decimal = false;  // decimal labels (else hexadecimal for integer types)
    bool log = false;      // values are base-10 logarithms: labels show 10^v
    fp_value offset{};     // the value at the first pixel (bottom row, left column)
    fp_value span{};       // the value of one pixel
};

// Attributes and glyphs of the scale cells.
constexpr window_cell scale_attribute = 0xC400;    // labels in the fixed columns
constexpr window_cell scale_tick_long = 0xCA48;    // + pixel row: tick at the right edge
constexpr window_cell scale_tick_minor = 0xCA60;   // + pixel column (header tick line)
constexpr window_cell scale_tick_major = 0xCA40;   // + pixel column (header tick line)

// The vertical scroll bar of the axis over `pixels` rows (nothing for a
// floating-point or logarithmic axis).
void tchart_draw_scale_a(window_record* w, const chart_value_axis& a, int pixels);
// The vertical scale in the fixed columns of the visible lines, and the row
// grid tags (one per visible line; `rows` of them).
void tchart_draw_scale_b(window_record* w, const chart_value_axis& a, uint8_t* row_tags, int rows);
// The horizontal scale in the two header lines (labels in the first, ticks
// in the second) and the column grid tags (one per visible column).
void tchart_hscale_draw(window_record* w, const chart_value_axis& a, uint8_t* column_tags, int columns);
// The horizontal scroll bar of the axis over `pixels` columns.
void tchart_hscale_scroll_update(window_record* w, const chart_value_axis& a, int pixels);

// The text of a value as the scales and info lines show it: floating-point
// axes and logarithmic ones (10^v) with 5 significant digits, decimal ones
// as a signed decimal with the decimal mark, hexadecimal ones as "0x" and
// digits ('-' and the magnitude for a negative value of a signed type).
std::string chart_value_text(const chart_value_axis& a, fp_value v);

// The value as a long double (the scales' own arithmetic; a NaN stays one).
long double fp_to_long_double(fp_value v);

}  // namespace ksx

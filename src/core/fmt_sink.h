// The few operations of the window output sink that the win_put_ formatters
// draw through: text and characters in the current attribute, whole cells,
// the output column, the horizontal sub-cell resolution of the current
// window (for percentage bars) and the screen's character-to-glyph mapping.
//
// Until the window output sinks are in place this module is their stand-in:
// output goes into a line of cells selected with fmt_sink_select_line
// (character in the low byte, attribute above it), clipped to the line's
// width; with no line selected it is counted and dropped.
#pragma once
#include <cstdint>

namespace ksx {

int fmt_sink_text(const char* text, int n);  // returns the new column
int fmt_sink_char(char c);
int fmt_sink_cell(uint32_t cell);
int fmt_sink_column();
// Moves to a column; a move forward writes blanks in the current attribute.
void fmt_sink_goto_column(int column);
uint32_t fmt_sink_attribute();
void fmt_sink_set_attribute(uint32_t attribute);
int fmt_sink_resolution();
uint32_t fmt_sink_glyph(uint8_t c);

// Stand-in target: a line of `width` cells, output from column 0, attribute
// 0, `resolution` sub-positions per cell.
void fmt_sink_select_line(uint32_t* cells, int width, int resolution);
void fmt_sink_reset();

}  // namespace ksx

// The expression under the cursor in a line of program text: a click on a
// source line selects the name, member access, element or call that the
// cursor column lies in (the views then evaluate or open it).
#pragma once
#include <cstdint>
#include <span>

namespace ksx {

// A line as cells: the character in the low byte, the colour class in
// bits 10-15.
using hll_line_cell = uint32_t;

// Colour classes in which windows draw program text, names and values;
// only an expression in one of them is found.
inline constexpr int hll_program_text_class = 5;
constexpr hll_line_cell hll_line_cell_of(char c, int colour_class = hll_program_text_class) {
    return uint32_t(uint8_t(c)) | uint32_t(colour_class) << 10;
}

bool hll_is_identifier_char(hll_line_cell c);
// An identifier character, '.', the two characters of "->", a ':' next to
// another and a '*' after '.' or "->" (position i of the line).
bool hll_is_expression_char(std::span<const hll_line_cell> line, int i);

// The expression around the cursor column of a line whose last column is
// `last_column`: true with its first and last column. Nothing left of
// column 0 or right of the last column is read.
bool hll_find_expression_in_line(std::span<const hll_line_cell> line, int cursor_column, int last_column, int* first,
                                 int* last);

}  // namespace ksx

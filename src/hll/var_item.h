// The line of one Var item: optional type and location, the item's name or
// expression, " = " (one blank in plain-text mode) and the value; the
// member paths of a variable; and the one-line text that one-shot commands
// show.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "hll/hll_value.h"

namespace ksx {

// The line of an expression context whose result exists, at the current
// output position; `width` is the name field of fixed layouts (0: none).
void var_render_context_line(hll_state& h, hll_expression_context& context, int width);

// The expression line of the current context's result drawn into a line of
// cells as one-shot commands show it (open level and plain attributes as
// set by the caller), cut at 254 characters. Returns the cell count.
inline constexpr int var_line_cells = 255;
inline constexpr int var_line_text_max = 254;
int var_draw_context_line(hll_state& h, uint32_t* cells);

// Draws a value at the current output position with the open and recursion
// levels of the current format, an empty member-path prefix (the caller's
// is put back afterwards), the normal attribute with the extra one and the
// normal state; the widest column is raised when the line is visible.
void var_render_to_buffer(hll_state& h, hll_value* v, int32_t offset, uint32_t flags);

// Every member path of the symbol's variable ("v.a[1].b", "(*(p)).x", in
// the Pascal family "(p)^.x"). Flags: 1 follow base classes, 2 stop four levels below the
// top, 4 arrays element by element. `levels` pointers are followed. Paths
// longer than 4,096 characters are cut.
// Language bits of the Pascal family (Modula-2, Pascal, PL/M, Ada, CHILL).
inline constexpr uint32_t var_pascal_languages = 0xBC;
enum var_path_flag : int {
    var_path_bases = 1,
    var_path_four_levels = 2,
    var_path_elements = 4,
};
void var_for_each_member_path(hll_state& h, const char* name, symdb_type* type, int flags, int levels,
                              const std::function<void(const std::string&)>& callback);

}  // namespace ksx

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

struct addinfo_entry;
struct register_file;

// "[" where the value (from `byte_offset` on) lives "] ": its address in
// command-text form, its register location or "-"; a bit-field adds '.'
// and its bit position. `bits` is the bit-field's width word (0: none).
void var_put_value_location(hll_state& h, const hll_value* v, int32_t byte_offset = 0, int32_t bits = 0,
                            int32_t bit_position = 0);

// The line of a symbol of kind VARIABLE (other kinds draw nothing) at the
// current output position: its display name and value, as for a context.
// Register and stack variables are read in `registers` (a frame's image;
// null: the current registers).
void var_render_symbol_line(hll_state& h, symdb_symbol* symbol, int width, register_file* registers = nullptr);
// The same under the evaluator's catch point: 1 drawn, -1 failed. A failure
// blanks the line from the item's column on, except an emulator time-out,
// which leaves it as drawn so far.
int var_render_item_trapped(hll_state& h, symdb_symbol* symbol, int width, register_file* registers = nullptr);
// The same for a line of a symbol list window (tree, pattern) at `line`:
// 1 drawn; -1 ends the draw, after an emulator error is reported or, for
// any other error, the window is blanked from the line down.
int var_render_list_line(hll_state& h, symdb_symbol* symbol, int width, int line);
// The width a context line's name part takes (no output): the value
// column it reaches; the widest measured column is raised to it when the
// line is visible.
int var_measure_context_line(hll_state& h, hll_expression_context& context);
// The line of Var.TYPE and Var.INFO: the result type's name, a blank, the
// context's text and the type's description (var_put_type_description
// with the format's open level).
inline constexpr int var_type_right_column = 20000;
void var_render_type_line(hll_state& h, hll_expression_context& context);
// The line (name, " = ", value) of a symbol whose value bytes the caller
// gives; types over 16 bytes draw nothing. Errors end the line.
inline constexpr int var_named_bytes_max = 16;
void var_render_named_bytes(hll_state& h, symdb_symbol* symbol, const uint8_t* bytes);
// The render flags of a display rule (sYmbol.AddInfo): 0x08 string, 0x10
// cast (the cast type becomes current), 0x20 scaled; 0 for no rule, a cast
// to no known type and a scaling rule (the rule records hold no scaling
// numbers yet). Members look theirs up in the type's rule list.
uint32_t var_member_display_rule(hll_state& h, addinfo_entry* rules, const symdb_member& member);
uint32_t var_symbol_display_rule(hll_state& h, const addinfo_entry* rule);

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
    var_path_struct_leaf = 8,  // a struct or union is a path of its own, not its members
};
void var_for_each_member_path(hll_state& h, const char* name, symdb_type* type, int flags, int levels,
                              const std::function<void(const std::string&)>& callback);

}  // namespace ksx

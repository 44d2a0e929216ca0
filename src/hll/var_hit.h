// Which element of a Var item a click hit, answered without drawing: the
// renderer gives the cells of every element of a value its own attribute
// word (a nesting step per element, reset by a line break), and the walk
// here goes over the item's type with the same steps and line breaks until
// it meets the clicked cell's word on the clicked line. On the way it
// builds the element's access path as an expression (s.a[3], (*(p)).next)
// and fills the selection's hit record (lines of the element now, opened,
// as First 5 or 100, the views it offers), which the line-kind menu and
// the double click work on.
#pragma once
#include <cstdint>
#include <string>

#include "hll/hll_state.h"

namespace ksx {

struct symdb_symbol;

// The word of an item's first cells, the word of a tree mark cell (the
// mark cells carry 0xFF in their top byte), and the nesting step of the
// Var windows' attribute set.
inline constexpr uint32_t var_hit_item_attribute = 0x02010000u;
inline constexpr uint32_t var_hit_tree_mark = 0xFF000000u;
inline constexpr uint32_t var_window_nesting_step = 0x00010000u;

// Selection states of the hit record.
enum var_hit_state : int {
    var_hit_plain = 0,
    var_hit_method = 1,   // the text is a method's name
    var_hit_element = 2,  // a value element whose line kind can change
};

// Empties the selection's hit record (state plain, no element, no views).
void var_hit_record_clear(var_selection& s);

// The attribute set of the Var windows: plain colours and the nesting step
// that gives each element of a value its own cell word.
void var_load_window_attributes(hll_state& h);

// A click starts: the clicked cell's field (the top 16 bits of the cell,
// as win_select_field_at_mouse gives them) and its line in the window's
// content. Clears the walk and the hit record.
void var_hit_begin(hll_state& h, uint32_t field, int target_line);
// Before each item: the item's first line in the window's content.
void var_hit_item(hll_state& h, int first_line);

// Lines of an item for the walk (the format's open level, inherited rule).
// The hit test of one value: 1 when the click lies inside it. `prefix`
// takes the text in front of the item's name, `path` holds the name and
// the steps behind it; `suffix` is where this value's steps begin in it.
int var_hit_test_path(hll_state& h, symdb_type* type, std::string& prefix, std::string& path, size_t suffix, int open,
                      int recursion, uint32_t flags);

// The cell word after a value the renderer leaves undrawn (a pointer's
// target at NULL or INVALID, a reference at NULL, an unreadable value):
// the walk passes the value's type as it would for a click after it on the
// value's last line, so the renderer goes on with the word the walk
// reaches there. `attribute` is the word where the value starts, on
// `line` (window line; `first_line` the item's first); `last_line` the
// value's last line. The walk and the hit record are left as they were.
uint32_t var_hit_pass_value(hll_state& h, symdb_type* type, uint32_t attribute, int line, int first_line, int last_line,
                            int open, int recursion, uint32_t flags);

// The hit test of an item (its text, result type, its own format, whose
// line state the line-kind choices change, and its display-rule flags)
// under h.formats.current: 1 on a hit, with h.selection.text the element's
// access path (or a method's name, state var_hit_method). 0: the text and
// scope are emptied.
int var_select_item_text(hll_state& h, const char* text, symdb_type* type, var_display_format* format,
                         uint32_t rule_flags);
// The same for a symbol line (stack-frame and symbol windows): only
// variables; the local or global name, with `full_path` the global's
// full path.
int var_select_symbol_item(hll_state& h, symdb_symbol* symbol, bool full_path, var_display_format* format);

}  // namespace ksx

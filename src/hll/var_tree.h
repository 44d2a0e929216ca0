// The Var.TREE window: the program's symbols as an expandable tree
// (programs, modules, functions, variables), every variable line with its
// current value. The tree list is the symbol database's; the window keeps
// one display format for all its lines, whose line state follows the
// tree's lines.
//
// A variable whose value a line-kind choice opens over several lines is
// followed in the tree by that many continuation entries (kind 0), so that
// the tree's entries stay the window's lines.
#pragma once
#include "core/command_table.h"
#include "hll/hll_state.h"
#include "hll/var_menus.h"
#include "symbols/tree_list.h"

namespace ksx {

struct window_record;

// The entry kind of a variable's continuation lines.
inline constexpr uint8_t var_tree_continuation = 0;

// What the last click in the tree window found.
enum var_tree_click : int {
    vtc_nothing = 0,
    vtc_expand_cell = 1,
    vtc_module = 2,
    vtc_function = 3,
    vtc_value = 10,
};

struct var_tree_window {
    // What the Var menus read at the start of the window's state.
    var_menu_window menu;
    hll_state* h = nullptr;
    tree_list tree;
    hll_owned_context context;
    int click = vtc_nothing;
    int clicked_index = -1;
};
// `menu` must stay the first member: the Var menus read their record at the start of the state.

// Var.TREE ("%" options only).
void var_tree_command(hll_state& h, const cmd_call& call);

var_tree_window* var_tree_of(window_record* w);
int var_tree_draw(window_record* w);
int var_tree_event(window_record* w, int code);
// The entry a window line shows: the variable entry that a continuation
// line belongs to, else the line itself (-1 beyond the entries).
int var_tree_entry_line(const tree_list& tree, int line);
// The selection's line-state shift moved the lines after `line` of the
// window's format by `delta`: as many continuation entries are inserted
// behind it, or removed.
void var_tree_shift_entries(void* tree, int line, int delta);
// Expanding or collapsing an entry moved the tree's lines behind `index`
// by `delta`: the window format's line state follows.
void var_tree_lines_changed(hll_state& h, var_display_format& format, int index, int delta);

}  // namespace ksx

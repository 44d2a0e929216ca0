// The Var.PATtern window: the symbols whose scope path and type match
// patterns, the variables among them with their current values. A scope
// symbol (program, module, function) can be descended into: its name
// becomes a level of the path.
#pragma once
#include <string>
#include <type_traits>
#include <vector>

#include "core/command_table.h"
#include "hll/hll_state.h"
#include "hll/var_menus.h"

namespace ksx {

struct window_record;
struct symdb_header;

inline constexpr int var_pattern_levels_max = 10;
// What the symbol collection takes: every kind but functions' ranges and
// register variables are filtered as the symbol database's pattern
// collection does for the Var views.
inline constexpr uint32_t var_pattern_collect_flags = 0xC04;

struct var_pattern_window {
    // What the Var menus read at the start of the window's state.
    var_menu_window menu;
    hll_state* h = nullptr;
    // Level 1 the program, 2 the module, then nested scopes ("*" matches
    // everything).
    std::vector<std::string> levels;
    std::string type_pattern;
    std::vector<symdb_header*> symbols;
    uint32_t generation = 0;
    hll_owned_context context;
    symdb_header* selected = nullptr;
    int last_event = 0;
};
// `menu` must stay the first member: the Var menus read their record at the start of the state.

// Var.PATtern [ <name pattern> [ <type pattern> ] ] ("%" options first).
void var_pattern_command(hll_state& h, const cmd_call& call);

var_pattern_window* var_pattern_of(window_record* w);
// Collects the matching symbols again (scroll line 0).
void var_pattern_collect(window_record* w);
// A scope path text into levels; one that does not split, or an empty
// one, gives "*", "*", "*". Collects.
void var_pattern_set_levels(window_record* w, const char* text);
// The levels as a path: "\\" level 1 "\" level 2 ...
std::string var_pattern_path(const var_pattern_window& p);
// A selected scope (program, module, function): its name replaces the last
// level and a new last level "*" follows; collects. 1 when it descended.
int var_pattern_descend(window_record* w);

int var_pattern_draw(window_record* w);
int var_pattern_event(window_record* w, int code);

}  // namespace ksx

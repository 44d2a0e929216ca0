// The windows of the script engine: PLIST (the running script's lines with
// the next line marked) and PMACRO.LIST (the frames, their macros and ON
// handlers, and the open script files). Both draw from the engine's state
// each time they are drawn.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct script_line;
struct window_record;

void plist_cmd(const cmd_call& call);
void pmacro_list_cmd(const cmd_call& call);
// Opens the PLIST window, scrolled to a line that stays in view, or
// following the current line (null).
void plist_open(script_line* fixed);

// The text lines the windows show (used by their draw callbacks).
std::vector<std::string> pmacro_list_lines();
// One PLIST row: type mark, block levels, line number, text.
std::string plist_row(const script_line* l, int number, int tab_size);

// Window events of PLIST: 2 notes the line under the mouse (given as the
// line number), 4 toggles the breakpoint at the selected line.
int plist_window_event(window_record* w, int code);
void plist_select_line(window_record* w, int line);

}  // namespace ksx

// Window-management commands of the OS device: WinPOS and WinTABS (the
// placement of the window the next command opens), WinPAN, WinCLEAR, WinTOP, the
// WinPAGE group, and the window prefixes (WinFreeze., WinResist. ...) that
// set an option for the window the rest of the line opens. Settings
// scripts written by STOre restore windows through them.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

extern const command_record window_os_commands[];
void window_commands_reset();

struct window_record;

// The window of a name (the first whose name equals it; the top window for
// an empty name) becomes the current window. "#com_notfnd" or
// "#com_nowindow" unless quiet (nothing selected then).
void win_find_named(const std::string& name, bool quiet);
// Searches the window's text for `text` from the cell after (before) the
// cursor, scrolling page by page through its scroll callback, at most
// line_budget lines (-1 unlimited). Found: the match is the cursor
// selection; not found: the window's geometry is as before.
bool win_find_text(window_record* w, const std::string& text, bool backwards, bool exact, int64_t line_budget);

}  // namespace ksx

// The analyser's state window as a panel: state, commands, fill, rate,
// mode, channel selection, CSELect, the buttons to the other windows and
// the sync clocks; with the trigger part the trigger selection and its hit
// rows, the delays, TSYNC's lists and the trigger program. One panel
// serves both copies (the SX device's and the debugger's PROBE method):
// its commands go to the copy's own group.
#pragma once
#include <cstdint>

#include "sxprobe/sx_analyzer.h"
#include "trace/state_panel.h"

namespace ksx {

// The panel of the copy, for its own window and the Trace state window.
state_panel_method sx_state_panel_method(sx_copy& c);
// The layout code: 7, or 11 with the trigger part (opened by TVIEW, a
// trigger set, or switched by "advanced").
uint32_t sx_state_panel_mode(const sx_copy& c);
// STATE (tview false) and TVIEW (true) of the copy.
void sx_state_panel_open(sx_copy& c, bool tview);
// ASYNC.VIEW: the window of the ASYNC trigger's data and clock patterns,
// a 0 and a 1 button per bit (pressing the one the bit shows makes it
// don't care).
void sx_async_panel_open(sx_copy& c);
// Forgets the TVIEW choices (the analyser reset).
void sx_state_panel_reset();

}  // namespace ksx

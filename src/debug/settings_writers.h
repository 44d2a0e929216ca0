// The debugger's saved settings: the breakpoint and SYStem groups written
// as the command lines that recreate them when the script runs (STOre,
// AutoSTOre, ClipSTOre). Each writer returns its lines; the store command
// writes them (one blank in front of each) into the script or the
// clipboard.
#pragma once
#include <string>
#include <vector>

namespace ksx {

struct debugger_state;
struct breakpoint_record;

// BREAK.RESET, the Break.SELect preferences, one Break.Set line per
// breakpoint of the main list in sorted order, and an empty line. Addresses
// are symbolic while the address settings' symbolic output is on.
std::vector<std::string> break_settings_lines(debugger_state& d);
// One breakpoint's Break.Set line.
std::string break_set_line(debugger_state& d, const breakpoint_record& r);
// The address of a breakpoint in the form of saved settings.
std::string break_address_text(debugger_state& d, const breakpoint_record& r);

// SYSTEM.RESET first, SYSTEM.MODE last, the options of the CPU's family
// between them, and an empty line.
std::vector<std::string> system_settings_lines(debugger_state& d);

}  // namespace ksx

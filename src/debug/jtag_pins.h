// The JTAG pin window (JTAG.List, JTAG.state): the level of each pin of the
// debug cable's JTAG port, read with one request per refresh. The other
// commands of the JTAG group are not built yet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct debugger_state;

// The levels of the first `count` pins (request 112, one byte each): 1 and
// the levels, or the failing result with the target error set (a back-end
// that does not serve the request: "not implemented", code 10).
int jtag_pin_levels(debugger_state& d, int count, std::vector<uint8_t>& levels);
// A pin's line: its number right-aligned in five characters, then "HIGH"
// or "LOW ".
std::string jtag_pin_line(int pin, uint8_t level);

// The JTAG group keyword of the debugger's top table.
extern const command_record jtag_group_record[];

}  // namespace ksx

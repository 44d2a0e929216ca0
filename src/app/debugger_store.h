// The debugger's saved settings: STOre, AutoSTOre and ClipSTOre of the
// debugger device with its item list (DEFAULT, ALL and one item per
// settings group), each item writing its group's command lines through the
// store frame's line writers.
#pragma once
#include "core/command_table.h"

namespace ksx {

// The items a user names after the file: a header, the groups in the order
// the list is offered, the common items (SYMBOLIC, HEX, NODATE, the window
// items, HISTORY), HELP; the default item DEFAULT behind the end record.
extern const command_record debugger_store_items[];
// STOre, AutoSTOre and ClipSTOre for the debugger's top table.
extern const command_record debugger_store_commands[];

}  // namespace ksx

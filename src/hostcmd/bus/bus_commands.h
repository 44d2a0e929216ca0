// The module-bus commands of the hidden diagnostic table and the BUS_*
// expression functions.
#pragma once
#include "core/command_table.h"

namespace ksx {

struct expr_function_record;

// BUS, BUSSET, BUSGET, BUSBEGIN, BUSREPEAT, BUSEND, BUSTEST, BUSSAVE.
const command_record* bus_command_table();
// The BUS_* functions, in front of the host functions (the main table).
const expr_function_record* bus_function_rows();

}  // namespace ksx

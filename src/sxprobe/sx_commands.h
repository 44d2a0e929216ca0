// The ANALYZER command rows of the SX device (the device's top table
// includes them under its ANALYZER group).
#pragma once
#include "core/command_table.h"

namespace ksx {

const command_record* sx_analyzer_rows();
// A.CSELECT of the current copy (the device's COUNT.SELECT runs it too).
void sx_cselect_command(const cmd_call& call);

}  // namespace ksx

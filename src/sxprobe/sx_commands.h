// The ANALYZER command rows of the SX device (the device's top table
// includes them under its ANALYZER group).
#pragma once
#include "core/command_table.h"

namespace ksx {

const command_record* sx_analyzer_rows();

}  // namespace ksx

// The PRinTer command group of the operating-system device: printer, file
// and clipboard types, page size and margins, the OPEN file and the hard
// copy.
#pragma once
#include "core/command_table.h"

namespace ksx {

// The group record's table for the device's top table.
extern const command_record print_os_commands[];
extern const command_record print_command_table[];

}  // namespace ksx

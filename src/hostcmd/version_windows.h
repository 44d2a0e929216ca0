// The VERSION group of the OS device: the version panel (VERSION alone),
// the software and hardware report lists, and the report line of a file
// of the system directory.
#pragma once
#include "core/command_table.h"

namespace ksx {

extern const command_record version_table[];
// VERSION alone opens the panel; VERSION.<command> runs the command.
void version_group_cmd(const cmd_call& call);
// Appends the name resolved against the system directory (or the system
// directory's text followed by the name) to the version report.
void version_add_file(const char* name);

}  // namespace ksx

// The HELP command group: opens the help window on a tab, looks things up,
// manages bookmarks, filters and the print list, sets the help options and
// writes a reference list of all help topics. The group stands in the OS
// device's top table, so every device's command line reaches it.
#pragma once
#include "core/command_table.h"

namespace ksx {

// The group record's table (HELP, HELP.Topics, ...).
extern const command_record help_command_table[];
// The group in a top table: cmd_include(help_group_rows).
extern const command_record help_group_rows[];
// The STOre item of the help settings: the bookmarks (newest first) and
// HELP.CHECKUPDATE.
void help_store_item(const cmd_call&);

inline constexpr const char* help_version_text = "@(#) winhelp        Feb 21 2006";

}  // namespace ksx

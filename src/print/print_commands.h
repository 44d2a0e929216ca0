// The PRinTer command group of the operating-system device: printer, file
// and clipboard types, page size and margins, the OPEN file and the hard
// copy.
#pragma once
#include "core/command_table.h"

namespace ksx {

// The group record's table for the device's top table.
extern const command_record print_os_commands[];
extern const command_record print_command_table[];

// The export of another command's window (Var.EXPORT): reads a file name;
// when executing, closes an OPEN file, makes the name the FILE output with
// the CSV type and sets the print mode for the window the command opens.
// Returns export_preview, export_started or export_dialog (the printer's
// dialog took the line over).
int prt_export_for_command();
// After the command: prints the window it built into the file, page by
// page, and closes it; nothing is printed when the command failed.
void prt_export_end(bool completed);

}  // namespace ksx

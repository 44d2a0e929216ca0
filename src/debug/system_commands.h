// The SYStem command group of the debug-cable debugger: processor, options,
// clock, access, mode, JTAG chain (MultiCore), lock, the texts of external
// back-ends and the full reset. Every command writes fields of the
// debugger's `system_settings` and ends by applying them.
#pragma once
#include "cli/command_table.h"

namespace ksx {

struct debugger_state;

// The group's table (the debugger's top table includes the group record).
extern const command_record system_group_record[];
// Tables whose records the CPU selection validates and locks.
const command_record* system_command_table();
const command_record* system_option_command_table();
const command_record* system_mode_command_table();
const command_record* system_memaccess_command_table();
const command_record* system_bdmclock_command_table();
const command_record* system_multicore_command_table();
// Shows "emulation mode: " with the keyword of the system state.
void system_mode_show(debugger_state& d);
// Unhides the text records (PORT, TARGET, GDIconfig ...) the hardware
// flags and the interface line call for.
void system_records_by_hardware(debugger_state& d);
// The records with the lock mark follow the system state.
void system_lock_marks_follow_state(debugger_state& d);

}  // namespace ksx

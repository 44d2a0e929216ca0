// General commands of the OS device that need no probe: QUIT, RADIX and
// ZERO, and the script command PRINT (its formatter is the expression
// language's, script/script_output.h). Their tables are included in the OS
// device's top table, so every device understands them.
#pragma once
#include <cstdint>

#include "core/command_table.h"

namespace ksx {

struct os_commands_state {
    // Time zero point in the system's time unit (1/12,800,000,000 s).
    int64_t zero_point = 0;
    // (A move of the zero point is told to the debugger services:
    // trace and probe zero synchronisation.)
};

os_commands_state& os_commands();
void os_commands_reset();
// The zero point and the last exit code, for the status services.
int64_t os_zero_point();
int32_t os_last_exit_code();

// The parts of the OS device's top table, in its order: the device
// prompts and HELP; the OS table (host programs, files and directories,
// the file conversions, QUIT); the windows table; the script commands; the
// general commands from EDIT to PROfile; (the MENU group;) DIALOG,
// BITMAPEDIT and INTERCOM; (TOOLBAR and STATUSBAR;) SOFTKEYS to RADIX and
// the menu's HARDCOPY entry.
extern const command_record os_head_table[];
extern const command_record os_file_table[];
extern const command_record os_script_table[];
extern const command_record os_general_table[];
// The general commands around PRinTer (os_general_table is head, PRinTer,
// rest), for a table that brings its own PRinTer group.
extern const command_record os_general_head[];
extern const command_record os_general_rest[];
extern const command_record os_dialog_table[];
extern const command_record os_dialog_rest[];
extern const command_record os_general_tail[];
// The RADIX group (included by the OS table and by SETUP).
extern const command_record os_radix_group[];
// The RADIX keywords: Hex, Decimal, Classic.
const command_record* radix_table();

// The host's time (host services, operation 6): seconds since 1970 and
// the local date and time; month 0-11, the year in four digits.
struct host_date_time {
    int64_t unix_seconds = 0;
    int second = 0, minute = 0, hour = 0, day = 1, month = 0, year = 1970;
};
bool host_get_time(host_date_time& t);
void host_get_date(int& year, int& month, int& day);

}  // namespace ksx

// The debugger device's function table and its access-mode descriptor.
//
// The table is one flat constexpr array: the five fixed records of a device
// table (_SYMBOL, _ACCESS, _SEGMENT, CPUHELP, CPUDERIVATE), then the
// debugger core's functions (hardware and identification, target state,
// addresses and tracking, DATA.FLOAT, the SYSTEM.* settings, ERROR.ADDRESS,
// TRIGGER.OFFSET). Units above the core (symbols, memory views) put their
// own rows in front and continue with `debugger_function_rows()` through
// their end record; the composition root joins them.
//
// The handlers find the debugger state through the current device (the
// device whose table is active), else through the debugger's own record.
#pragma once
#include <string>

#include "expr/access_classes.h"
#include "expr/functions.h"

namespace ksx {

struct debugger_state;

// The table with the five fixed records first.
const expr_function_record* debugger_function_table();
// The debugger core's rows without the fixed records: what a unit's table
// continues with.
const expr_function_record* debugger_function_rows();
const access_mode_descriptor* debugger_access_descriptor();

// CPUHELP() and CPUDERIVATE(): records 3 and 4 of every table that stands
// where the debugger's table is.
void fn_cpu_help(expr_value* r, void* const* args);
void fn_cpu_derivate(expr_value* r, void* const* args);

// The target driver of the present hardware and its help files
// ("sppc" and "simppc;tpu" on the simulator).
struct target_driver {
    const char* name;
    const char* help_files;
};
target_driver target_driver_name(const debugger_state& d);
// Registers the target driver's help files, then those of the units
// present (the device services' list).
void register_cpu_help_files(debugger_state& d);

// DIAG.ORVELID(): request 24's first 16 reply bytes up to the first zero
// byte, two hexadecimal digits each; "" when the back-end does not serve
// the request or the request fails.
std::string diag_orvel_id(debugger_state& d);

}  // namespace ksx

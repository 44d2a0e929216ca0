// The debugger device record: its prompt, names, hooks and top command table.
//
// The device's state is the program's `debugger_state`, which the program
// puts into the record (`state`); the hooks and the handlers of the
// debugger's commands and functions reach it through the record.
#pragma once
#include <string>
#include <vector>

#include "core/devices.h"
#include "core/remote.h"

namespace ksx {

struct debugger_state;

device_record* debugger_device();
// The debugger core's own commands (the hidden NTIMESCC): the device's
// table until the program gives it the top table that includes them.
extern const command_record debugger_core_commands[];
// RESet and SELFTEST: the last records of the top table.
extern const command_record debugger_reset_commands[];
// The debugger state of a device record; null when the program gave none.
debugger_state* debugger_of(const device_record* dev);
// The debugger state a command works on: its device's, else the debugger
// device's; "#emu_notpresent" when neither has one.
debugger_state& debugger_for_call(const cmd_call& call);
// The record back to its start (renames and hooks undone).
void debugger_device_reset();
// The device's start hook: the request layer comes up and the back-end is
// chosen (nothing when the program gave the record no state).
void debugger_device_start();

// The state-line hook: mode 0 writes the address text to the current
// output, mode 1 fills the status fields.
int debugger_state_line(int mode, char* out);
// RESet (0) and SELFTEST (2): the system down as after a fatal error, the
// breakpoints and symbols deleted, the target released, then the reset
// list. The reset list alone runs at start-up with argument 1.
void debugger_reset(debugger_state& d, int argument);
void debugger_reset_list(debugger_state& d, int argument);
// InterCom messages to the debugger's slot: type 16 goes to the unit its
// sub-type (second byte) names; other types and units not present are
// ignored.
void debugger_intercom_handler(const uint8_t* message, int length, const intercom_sender& from);
// The lines the debugger adds to the version report: -4 the title line,
// -3/-2 the core-use lines and the probe or back-end line.
std::vector<std::string> debugger_version_lines(const debugger_state& d, int code);

}  // namespace ksx

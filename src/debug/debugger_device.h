// The debugger device record: its prompt, names, hooks and top command table.
//
// The device's state is the program's `debugger_state`, which the program
// puts into the record (`state`); the hooks and the handlers of the
// debugger's commands and functions reach it through the record.
#pragma once
#include "core/devices.h"

namespace ksx {

struct debugger_state;

device_record* debugger_device();
// The debugger core's own commands (the hidden NTIMESCC): the device's
// table until the program gives it the top table that includes them.
extern const command_record debugger_core_commands[];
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

}  // namespace ksx

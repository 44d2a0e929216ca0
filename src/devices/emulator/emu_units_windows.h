// The panel windows of the emulator's small units: the trigger pod's
// window (TRPOD.VIEW), the exception unit's state window (eXception.STATE)
// and the two pulse generators' (PULSE.STATE, PULSE2.STATE). Their buttons
// and fields run the groups' own commands.
#pragma once

namespace ksx {

void emu_trpod_window_open();
void emu_exception_window_open();
void emu_pulse_window_open();
void emu_pulse2_window_open();
// The exception lines of hardware without the unit (eXception.VIEW).
void emu_exception_lines_window_open();
// Frees the element lists no window shows.
void emu_units_windows_reset();

}  // namespace ksx

// Connects the APU module to the system: the main core's memory, the
// command interpreter, the message area and the library loader for the
// unit's library; the APU data dump, the APU code list and the state line
// read the unit through it (the state line shows the TPU debugger's fields
// while no APU library is loaded).
#pragma once

namespace ksx {

struct system_record;
struct debugger_state;

void apu_install(system_record& s);
// The unit's share of the debugger's per-step hook.
void apu_units_per_step(debugger_state& d);

}  // namespace ksx

// Connects the debugger core to the rest of the program: the back-ends this
// build has go into their slots, the simulator reaches the debugger's
// register file and error state, and the debugger device gets its state.
#pragma once

namespace ksx {

struct debugger_state;

// The back-end slots of this build (the instruction-set simulator).
void debugger_backends_install(debugger_state& d);
// The slots, the simulator's debugger services over the system record's
// debugger, and the device's state.
void debugger_install();
// The module-bus access hooks and the probe's firmware store (part of
// debugger_install).
void module_bus_install();

}  // namespace ksx

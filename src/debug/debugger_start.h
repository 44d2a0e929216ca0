// The debugger's start-up: the back-end chosen from the interface line and
// the probe scan when the debugger device starts, the debug cable
// identified from its configuration memory, the SYStem settings set up for
// the CPU, the probe's controller booted and the settings applied, and the
// transfer size of the back-ends that need short blocks.
#pragma once

namespace ksx {

struct debugger_state;

// The start-up sequence; the boot argument goes to the controller boot.
// `force` runs the first-start steps again.
void debugger_start(debugger_state& d, int boot_argument, bool force = false);
// The debugger device's start: the error state and the ring, then the
// sequence above.
void debugger_startup(debugger_state& d);

}  // namespace ksx

// The debugger's start-up as far as the request layer needs it: the back-end
// chosen from the interface line and the probe scan when the debugger
// device starts, the transfer size of the back-ends that need short blocks,
// and asynchronous requests on controller probes. Identifying the debug
// cable, booting the controller and applying the SYStem settings come with
// the probe link and the SYStem group.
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

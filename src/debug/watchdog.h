// The software watchdog of the MPC5xx and MPC8xx while the target stands
// still: with SYStem.Option WATCHDOG the debugger writes the service
// sequence into the watchdog's service register at most once a second, so
// that the watchdog does not reset a target the debugger holds.
#pragma once

namespace ksx {

struct debugger_state;

// The periodic service of the stopped target (the allocation's periodic
// services and the status poll call it): IMMR read, then 0x556C and 0xAA39
// written as 16-bit values to the service register; the first failed access
// ends it with the emulator error reported.
void watchdog_service_stopped(debugger_state& d);

}  // namespace ksx

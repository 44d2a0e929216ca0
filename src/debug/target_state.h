// The state of the target as the debugger core knows it: the system state
// (down, waiting for power, running without debug control, under debug
// control), the run state, the power and reset indications of the probe and
// the flags that say which images of the target are current. The mode
// machine and the status poll change it; the request layer reads it when a
// fatal result must take the system down or back to StandBy.
#pragma once
#include <cstdint>

namespace ksx {

// System states.
enum system_state_code : int {
    system_down = 0,
    system_standby = 1,
    system_nodebug = 2,
    system_nodebug_from_standby = 3,  // entered from StandBy at power-up
    system_state_up = 11,
    system_up_from_standby = 12,      // "UP(StandBy)"
};
// States above this one allow target access.
inline constexpr int system_state_access_from = 5;

// Run states.
enum run_state_code : int {
    run_stopped = 0,
    run_running = 1,
    run_running_coupled = 2,   // a trace-coupled go (SYnch)
    run_break_pending = 3,     // stopped after a break that still has to be completed
};

struct target_state {
    int system_state = system_down;
    int run_state = run_stopped;
    // Set by StandBy: a power failure (128) or target reset failure (161)
    // returns the system to StandBy instead of taking it down.
    bool standby_watch = false;
    // The target's registers equal the register file.
    bool registers_in_sync = false;
    // Power and reset from the status byte, and their last seen values
    // (-1 unknown) for the power watch.
    bool power_present = false;
    bool reset_active = false;
    // The probe reports a thermal overload (controller probes' status byte).
    bool thermal_overload = false;
    int power_seen = -1;
    int reset_seen = -1;
    bool in_monitor = false;
    bool monitor_set = false;
    bool not_yet_run = true;
    bool terminal_wait = false;
    // A request was sent since the throttled status poll looked last.
    bool request_sent = false;
    // PC, MSR and processor version of the target as an Up left it after
    // its reset (a later reset of the registers puts them back). Pending:
    // the Up left the register file unread, so the first full read taken
    // before the target runs supplies them.
    bool reset_values_known = false;
    bool reset_values_pending = false;
    uint32_t reset_pc = 0;
    uint32_t reset_msr = 0;
    uint32_t reset_pvr = 0;
};

}  // namespace ksx

// The debugger core's state as one record: the request ring, the back-end
// selection and its slots, the probe scan, the current emulator error, the
// address settings, the host-side VM memory, the target state and the
// register file. The system record of the program owns one; every entry of
// the debugger core takes it as its first argument.
//
// What the core needs from its neighbours and from later parts of the
// debugger (the clock of its waits, the link poll, the periodic services of
// an allocation, the mode changes a fatal result asks for ...) comes through
// `debugger_core_services`, a record of named functions whose defaults are the
// least forms; the program and the tests install their own.
#pragma once
#include <cstdint>

#include "debug/address_classes.h"
#include "debug/backend_select.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/probe_scan.h"
#include "debug/register_file.h"
#include "debug/target_state.h"
#include "debug/vm_memory.h"

namespace ksx {

struct debugger_core_services {
    // The millisecond clock every wait measures with (it wraps; waits look
    // at differences), and the sleep: n + 1 ms, 0 only yields.
    uint32_t (*ticks_ms)();
    void (*sleep_ms)(int ms);
    // Polls the link to the probe (at most every 200 ms) so that window
    // messages and remote requests are served while a request waits.
    void (*link_poll)();
    // The periodic services of an allocation: a sample of the link
    // statistics while PROFILE collects them, the software watchdog and,
    // when due, the memory-access sequence of Data.TIMER.
    void (*profile_sample)(debugger_state& d);
    void (*watchdog_service)(debugger_state& d);
    void (*data_timer_service)(debugger_state& d);
    // A fatal result takes the system down, or back to StandBy for power
    // and reset failures while StandBy watches the power.
    void (*system_down_on_error)(debugger_state& d);
    void (*enter_standby)(debugger_state& d);
    // The host adapter's list of probe module kinds, 255 ending it (at most
    // max bytes).
    void (*adapter_device_list)(debugger_state& d, uint8_t* kinds, int max);
    // Sends a pending SYnch acknowledgement before an error is raised.
    void (*synch_ack_flush)(debugger_state& d);
};

uint32_t debugger_ticks_ms();
void debugger_sleep_ms(int ms);
void debugger_link_poll();
void no_periodic_service(debugger_state& d);
// Until the SYStem modes exist: state Down, and StandBy with its watch.
void system_down_least(debugger_state& d);
void standby_least(debugger_state& d);
// No host adapter: the scan finds nothing.
void no_adapter_devices(debugger_state& d, uint8_t* kinds, int max);
void no_synch_ack(debugger_state& d);

inline constexpr debugger_core_services default_debugger_core_services{
    debugger_ticks_ms, debugger_sleep_ms,   debugger_link_poll, no_periodic_service, no_periodic_service,
    no_periodic_service, system_down_least, standby_least,      no_adapter_devices,  no_synch_ack,
};

struct debugger_state {
    debugger_core_services services = default_debugger_core_services;
    request_ring ring;
    backend_state backend;
    probe_scan scan;
    emu_error_state error;
    address_settings addresses;
    vm_memory vm;
    target_state target;
    register_file registers;
    // The debugger has started once; start-up is complete (the periodic
    // memory sequences may run).
    bool first_start = true;
    bool startup_complete = false;
    // Emulator line: the number of breakpoint flag maps.
    int emulator_flag_maps = 1;
};

// Everything back to the start of the process: no ring, no back-end, the
// local answerer installed, services kept.
void debugger_state_reset(debugger_state& d);

}  // namespace ksx

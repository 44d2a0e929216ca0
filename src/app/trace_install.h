// The trace methods in the system: the store they work on, the simulated
// target's bus trace as the ONCHIP method's buffer, and the debugger's run
// hooks that drive the methods.
#pragma once
#include <cstdint>

#include "trace/trace_methods.h"

namespace ksx {

struct system_record;

trace_store& system_trace();
// Back to the state of a new process (the simulated port trigger).
void trace_install_reset();
void trace_install(system_record& s);
// The store back to its start (the module list's reset).
void trace_reset(system_record& s);
// The debugger started: the methods reset for the back-end found.
void trace_start();
// The run notifications the trace methods follow.
void trace_run_notify(int kind);
// The per-step work of the trace methods.
void trace_per_step();
// The probe's side of its event counter on the trace port: the simulated
// target's cycles that drive the trace-port signals of the mask (as the
// debugger's counter selection names them for the selected core's port:
// LW0 ... IW3 and MCKO of the MPC5xx/8xx, IAC1 ... DAC2, DCNT1, DCNT2,
// MCKO, DMA1 and DMA2 of the MPC55xx) go to `events`; a mask of 0 or no
// `events` counts nothing. MCKO runs only on a port with a message clock
// (behind a Nexus cable). `clock_input` (the run options' clock input) or,
// on the MPC55xx, CLOCK's mask counts the target's bus clock; the clocks
// come behind the probe's divider of eight.
void trace_port_counter_select(uint32_t mask, bool clock_input, bool message_clock, void (*events)(uint64_t n));
// The frequency of a selected clock (CLOCK or MCKO) as the probe's counter
// module sees it behind the divider, in thousandths of Hz; 0 for the other
// signals, which carry no clock.
uint64_t trace_port_counter_clock_mhz();
// Before a reading of the counter: the events that came with time since the
// last cycle (a debug counter that ran out with the stop, the message
// clock's last edges).
void trace_port_counter_sync();

}  // namespace ksx

// The trace methods in the system: the store they work on, the simulated
// target's bus trace as the ONCHIP method's buffer, and the debugger's run
// hooks that drive the methods.
#pragma once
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

}  // namespace ksx

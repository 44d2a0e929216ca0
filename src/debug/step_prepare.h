// Preparing the core for a single step: the on-chip comparators cleared,
// the instruction at the PC fetched and decoded (the trace side records
// it), the single-step trace bit set where the back-end steps by it, and
// the step started.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;

// Flags: the go flags of the step (go_mode bits) and 0x10000 (the trace
// side does not record the stepped instruction).
inline constexpr uint32_t step_no_trace_record = 0x10000;
// MSR SE: single-step trace.
inline constexpr uint32_t msr_single_step = 0x400;

void step_prepare(debugger_state& d, uint32_t flags);

}  // namespace ksx

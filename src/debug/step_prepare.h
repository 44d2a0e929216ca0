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

// The MPC5xx/8xx instruction show-cycle mode of SYStem.Option IBUS taken by
// the core at once: the comparator images forgotten, the mode written to
// ICTRL while the target stands in an accessible mode (on the MPC565
// emulation module raised first to what its branch trace needs, and the
// settings applied again). Nothing on the other cores, nor through an OSE
// or monitor client.
void core_apply_debug_mode(debugger_state& d);

}  // namespace ksx

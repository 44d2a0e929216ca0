// The breakpoint hooks of the instruction-set simulator target: the on-chip
// handler that prepares the data breakpoints for the simulator (numbers
// them and has the simulated bus rebuild its map of watched addresses when
// the set changed), and the check of a simulated load or store against the
// breakpoint index, which records the hit address that TRIGGER.OFFSET()
// answers.
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct debugger_state;
struct breakpoint_record;

// The on-chip handler of the simulator back-end: 1, or -1 for a breakpoint
// without the Read or Write type.
int sim_breakpoints_prepare(debugger_state& d, breakpoint_record* const* list, int kind, int* step_state);

// A simulated access of n bytes at the address (write or read) against the
// index: 1 on a hit (the hit address and number recorded), else 0.
int sim_trigger_check(debugger_state& d, uint32_t address, uint64_t value, int n, bool write);

// The address of the last simulated access that hit (TRIGGER.OFFSET()).
uint32_t sim_trigger_offset(const debugger_state& d);

// The ranges the simulated bus watches: the prepared Read/Write
// breakpoints.
struct sim_watch_range {
    uint32_t first, last;
    bool read, write;
};
std::vector<sim_watch_range> sim_watch_ranges(debugger_state& d);

}  // namespace ksx

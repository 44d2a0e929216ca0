// The state of the stopped target that a trace recording starts from: when
// a recording is armed with the target stopped, the PC, the register file
// and the host images of the caches and TLBs are kept, so that the
// reconstruction of the recorded run (CTS) starts from them and not from
// the state the run left behind. Also the life cycle of the TLB images:
// their entry counts from the CPU, and reading them all.
#pragma once
#include <cstdint>
#include <vector>

#include "cpuviews/mmu_decode.h"
#include "debug/cache_model.h"

namespace ksx {

struct debugger_state;

inline constexpr int tlb_view_count = 4;

struct stop_snapshot {
    int64_t pc = -1;  // -1: no snapshot
    uint32_t pc_class = 0;
    std::vector<uint32_t> registers;
    // Per way the state and the first four bytes of the line.
    cache_descriptor caches[cache_code_count];
    tlb_descriptor tlbs[tlb_view_count];
};
stop_snapshot& stop_snapshot_state();
void stop_snapshot_reset();

// A recording is armed: with the target stopped and its registers valid
// and no snapshot held, the state is kept (the caches and TLBs the CPU has
// are read first; one that cannot be read is kept as not loaded); with the
// target running or the registers not valid the snapshot is dropped.
void trace_arm_snapshot_state(debugger_state& d);
// A new recording begins that the kept state does not start (the trace
// memory cleared): the snapshot is dropped.
void trace_arm_snapshot_forget();

// The entry counts of the TLB images from the CPU: a changed count frees
// every TLB image, the snapshot's too; then all are marked stale.
void tlb_views_configure(debugger_state& d);
// 1 when the count changed (the entries are freed), else 0.
int tlb_descriptor_set_count(tlb_descriptor& t, uint32_t count);
// Reads every TLB of the CPU into the views' images; raises the read's
// error.
void tlb_views_read_all(debugger_state& d);
void tlb_descriptor_copy(tlb_descriptor& to, const tlb_descriptor& from);
// The cache image as the snapshot keeps it: geometry, way states, and of
// each line its first four bytes.
void cache_descriptor_copy(cache_descriptor& to, const cache_descriptor& from);

}  // namespace ksx

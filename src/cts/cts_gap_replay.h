// The replay's side of gap closing: the closers of cts_gap.h run on the
// CTS state and the simulator the replay uses. The caller (the walk of the
// recorded flow) supplies how instructions are fetched and how the recorded
// flow after the gap is compared with a candidate path.
#pragma once
#include <cstdint>

#include "cts/cts_gap.h"
#include "cts/cts_state.h"
#include "trace/trace_source.h"

namespace ksx {

// The source's flags word chooses the closer.
enum cts_gap_source_flag : uint32_t {
    cgf_messages = tsf_gap_messages,
    cgf_cycles = tsf_gap_cycles,
    cgf_single = tsf_gap_single,
};

// A flow item the flow layer marked as a gap.
struct cts_gap_item {
    cts_position position = 0;   // the gap's position (the flow item after the hole)
    uint32_t target = 0;         // where the recorded flow resumes
    uint32_t access_class = 0;
    uint16_t gap_word = 0;
};

struct cts_gap_walker {
    void* ctx = nullptr;
    // The instruction at an address (the fetch of the message, cycle or
    // single-step variant as the closer needs it); false when unreadable.
    bool (*fetch)(void* ctx, uint32_t address, uint32_t access_class, gap_fetch* out) = nullptr;
    // Replays the recorded flow items after the gap up to the window end on
    // the present state: how many disagree (256: the flow diverges).
    int (*match_count)(void* ctx, cts_position window_end) = nullptr;
};

// Closes the gap with the closer the flags choose: 1 done (or no closer
// for these flags), 0 stop the walk.
int cts_close_gap(cts_state& c, const cts_gap_walker& w, uint32_t source_flags, const cts_gap_item& item,
                  cts_position range_end);

}  // namespace ksx

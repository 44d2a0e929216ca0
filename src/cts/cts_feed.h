// The recorded flow of a trace source handed to the replay: records are
// read and expanded into numbered sub-entries (flow/record_expand.h); each
// executed instruction becomes a flow entry, and the data byte lanes of its
// record become its bus cycles (a record's lanes go with the record's first
// instruction; the other instructions of the record get none).
#pragma once
#include <cstdint>

#include "cts/cts_state.h"

namespace ksx {

struct flow_layer;
struct trace_source;

// A path that the recorded flow after a gap does not follow.
inline constexpr int cts_match_diverges = 256;

// Matches the recorded flow items after the gap position up to the window
// end against the present (trial) state, item by item through
// cts_check_flow_item: the number of items whose recorded accesses
// disagree with the replay (each raises reports, which the caller counts
// as well), or cts_match_diverges at the first item the simulated flow
// does not lead to or at which the simulator stopped.
int cts_gap_match_count(cts_state& c, flow_layer& f, trace_source& s, cts_position gap, cts_position window_end);

// Hands records first..last of the source to cts_execute_instruction; 0.
int cts_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last);

// The step recorder's history (ART) as flow: each record of a step or run
// is the instruction at its PC (an assembler step's recorded bytes, else
// the code there), its register snapshot applied first. A record that
// begins a new sequence follows a run or an HLL step whose instructions
// were not recorded: that gap is closed by the single-step closer, from
// the state after the record before up to the record's PC. 0.
int cts_art_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last);

}  // namespace ksx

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

// Hands records first..last of the source to cts_execute_instruction; 0.
int cts_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last);

}  // namespace ksx

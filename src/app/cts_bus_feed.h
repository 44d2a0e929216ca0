// The recorded flow of a bus trace handed to the CTS replay: the trace
// views' reconstruction finds the executed instructions among the recorded
// fetches, and each goes to the replay with the branch kind of its word
// (without bus cycles: the replay simulates what the instruction reads).
#pragma once
#include <cstdint>

namespace ksx {

struct cts_state;
struct flow_layer;
struct trace_source;

// Hands the executed instructions of records first..last to the replay,
// stopping when it answers 0; 0, or the trace's read error.
int cts_bus_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last);

// The same reconstruction over records first..last counted: the executed
// instructions and the places where it lost the flow (the focus test's
// flow check of a bus recording); a read error sets read_error.
struct bus_flow_count {
    bool read_error = false;
    uint64_t instructions = 0, errors = 0;
};
bus_flow_count bus_flow_count_records(trace_source& s, int32_t first, int32_t last);

}  // namespace ksx

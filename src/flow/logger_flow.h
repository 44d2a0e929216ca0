// The flow filter of the LOGGER's program-flow source. The LOGGER's
// program-fetch records (kind word bit 0x1000000) name where a run of
// instructions began; the filter turns each into the run it stands for.
// On most cores it walks the code from the fetch address to the next
// change of flow; on the PPC4xx family, whose fetch records carry the
// address of the next run in their data bytes, it counts the instructions
// between consecutive fetch addresses. Records of other kinds are passed
// over. The flow layer (flow_cache.h) owns the blocks; these are the
// filter's callbacks.
#pragma once
#include "flow/flow_source.h"

namespace ksx {

// Read callback of the LOGGER flow source (and of the Dravonel flow source).
int logger_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
void logger_flow_begin(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record);
void logger_flow_clear(flow_layer& f, trace_source& parent, flow_entry* entries, int32_t first);
// The number of flow-lost marks, or -1 when code could not be read because
// of the target's state.
int logger_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
int logger_flow_decode_by_walk(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
int logger_flow_decode_by_address(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
flow_filter logger_flow_filter();

}  // namespace ksx

// The ONCHIP and Dravonel flow filters. The on-chip trace records one
// message per taken change of flow with the address the program went to;
// the flow source walks the code from the previous message's address until
// a branch leads to the next message's address and attributes that run to
// the previous message's record. The Dravonel flow source has no decoder
// of its own: it reads through the LOGGER flow filter.
#pragma once
#include <cstdint>

#include "flow/flow_cache.h"
#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;

int onchip_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
void onchip_flow_begin(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record);
int onchip_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
void onchip_flow_fill(flow_layer& f, trace_source& parent, flow_entry* entries, int32_t first);
flow_filter onchip_flow_filter();

// Forwards to the read callback of the LOGGER flow descriptor (the filter
// installed there); without one the parent's record is passed on.
int dravonel_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

}  // namespace ksx

// The default flow filter: the read callback of the trace flow source. It
// reads the parent's record and, when the caller asks for decoded flow,
// decodes the record's block and overlays the flow on the record, so that
// every list, chart, statistic and search sees program fetches, flow
// errors and synthesized data accesses as if the hardware had recorded
// them. Also the processing pass of FLOWSTART and FLOWPROCESS.
#pragma once
#include <cstdint>

#include "flow/flow_cache.h"
#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;

// Cycle flags the filters write into records.
enum flow_cycle_flag : uint32_t {
    fcy_executed = 0x10000,
    fcy_exception = 0x20000,
    fcy_exception_entry = 0x30000,
    fcy_flow_error = 0x200000,
    fcy_run = 0x100000,
    fcy_fetch = 0x1000000,
    fcy_not_taken = 0x4000000,
    fcy_overflow_mark = 0x20000004,
    fcy_unclaimed_data = 0x800000,
    fcy_synth_access = 0x40001,
    fcy_synth_keep = 0xFEFF7FF7,
    fcy_show_cycle = 0x2,
    fcy_data_cycle = 0x8,
    fcy_data_cycle_clear = 0x40008,
    fcy_no_address = 0x40000,
    fcy_write = 0x40,
    fcy_dma = 0x100,  // a data access of the second Nexus client, the DMA engine
};

int default_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
void flow_fill_block(flow_layer& f, trace_source& parent, flow_entry* entries, int32_t first);
void flow_begin_state(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record);
int flow_decode_dispatch(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
// The default filter's callbacks.
flow_filter default_flow_filter();
// Overlays a decoded entry on a record as the default filter does.
void flow_overlay_entry(flow_layer& f, const flow_entry& e, trace_record& out);
// Applies the marker breakpoints covering the program address to the
// record's flags byte.
void flow_apply_markers(flow_layer& f, trace_record& out);

// FLOWSTART (process 0) and FLOWPROCESS (process 1) on the source the
// flow cell holds: 0 nothing to do, -1 not readable, 1 done.
int flow_process_pass(trace_source* flow, int process);

}  // namespace ksx

// Flow sources: trace-source descriptors that stack on a raw source (their
// parent), share its record numbering and overlay the program flow they
// decode for each record. This module holds the flow layer's state (the
// static flow descriptors, the decoding counters, the shared code pool and
// expansion buffer, the flow start address), the state callback that keeps
// a flow source in step with its parent, and the allocation and reset of a
// flow source's decoding store.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "flow/code_lines.h"
#include "flow/flow_cache.h"
#include "flow/flow_services.h"
#include "flow/flow_settings.h"
#include "trace/trace_source.h"

namespace ksx {

// The static flow descriptors.
enum flow_descriptor : int {
    fd_trace = 0,         // over the active trace hardware
    fd_trace_second = 1,  // ANALYZER2
    fd_logger = 2,
    fd_onchip = 3,
    fd_onchip_second = 4, // ONCHIP2
    fd_dravonel = 5,
    fd_trace_file = 6,    // over the trace hardware's loaded recording
    flow_descriptor_count = 7,
};

inline constexpr int32_t expansion_entries = 16384;
inline constexpr int32_t expansion_code_bytes = 131072;

struct expansion_buffer {
    std::vector<uint8_t> entries;  // room for expansion_entries sub-entries
    std::vector<uint8_t> code;     // expansion_code_bytes
};

struct flow_layer {
    flow_services services = flow_no_services();
    flow_settings settings;
    trace_source descriptors[flow_descriptor_count];
    // Each descriptor's pointer cell: a trace method's cells point here.
    trace_source* cells[flow_descriptor_count] = {};
    std::unique_ptr<flow_store> stores[flow_descriptor_count];
    std::unique_ptr<flow_store> art_store;  // the ART source's (gap closing)
    // Counters read by A.FLOW.ERRORS and A.FLOW.FIFOFULL.
    uint32_t error_count = 0;
    uint32_t fifofull_count = 0;
    uint32_t fifofull_increment = 0;  // of the running range decode
    bool unsure_reported = false;     // a decoder's run depends on an unanchored start
    code_pool pool;
    std::unique_ptr<expansion_buffer> expansion;
    int32_t published_entries = 0, published_code = 0;
    // The program address assumed at record 0 (FLOWSTART); offset -1: none.
    trace_address flow_start{0xFFFFFFFFu, 0};
    bool flow_start_given() const { return flow_start.offset != 0xFFFFFFFFu; }
    // The deadline of a time-limited decode (none when not running).
    bool deadline_running = false;
    std::chrono::steady_clock::time_point deadline;
    // ART's stamp at its last preparation.
    int64_t art_stamp = -1;
};

// Resets the layer: descriptors laid out anew, stores released, counters
// cleared. Parents are set by the trace set-up (flow_set_parent).
void flow_layer_init(flow_layer& f);
void flow_set_parent(flow_layer& f, flow_descriptor d, trace_source* parent);
// The gap closer (tsf_gap_messages, tsf_gap_cycles or 0) that the gaps a
// read filter marks call for.
uint32_t flow_gap_closer(trace_read_fn read);
// Installs a read filter on a descriptor; the descriptor's flags then
// choose the gap closer of the filter's gaps. The state query refreshes
// the choice as well, for a filter put in place directly.
void flow_set_filter(flow_layer& f, flow_descriptor d, trace_read_fn read);
// The flow layer a flow descriptor belongs to.
flow_layer& flow_layer_of(const trace_source& s);
bool flow_is_flow_source(const trace_source& s);

// Task-switch records: a decoded data write of the running task's id (to
// the task word the OS awareness names) is marked in its status word, with
// the id written as the record's task. The message decoders, whose data
// trace carries the writes, mark them; the trace views then walk these
// records for the task statistics instead of asking the OS awareness about
// every record.
inline constexpr uint32_t flow_task_switch_cycle = 0x80000000u;
// Marks the record when it is a write of the task word (its data word 1
// holds the value written, its size the access's).
void flow_mark_task_switch(const flow_layer& f, trace_record& out);
// Whether the source's records carry task-switch records: a flow source
// whose decoder marks them, while a task word is named.
bool flow_marks_task_switches(const trace_source& s);

int flow_source_state(trace_source& s, int* argument);
int flow_source_state_plain(trace_source& s, int* argument);
int flow_cache_alloc(flow_layer& f, trace_source& s, uint32_t capacity);
void flow_cache_reset(flow_layer& f, trace_source& s);
int expansion_buffer_alloc(flow_layer& f);
int flow_buffers_prepare(flow_layer& f);
int art_flow_prepare(flow_layer& f, trace_source& art);

}  // namespace ksx

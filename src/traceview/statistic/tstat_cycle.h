// Cycle statistic (STATistic.CYcle): what the target did in a time range of
// the current trace source: the instructions executed and the reads and
// writes they made (from the program flow), and the fetch, read and write
// cycles the bus trace recorded, each as cycles, bytes and both per second;
// also records, bus cycles, jumps and interrupts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;
struct window_record;
struct tchart_services;
struct trace_sub_entry;

struct tcyc_pair {
    int64_t cycles = 0, bytes = 0;
};

struct tcyc_state {
    int64_t start_time = trace_no_time, end_time = trace_no_time;
    int32_t cursor = 0, first = 0, last = -1;
    int64_t positions[3] = {};
    int64_t last_counted = INT64_MIN;
    int64_t first_time = trace_no_time;
    bool pending_branch = false;
    uint32_t previous_address = 0, previous_size = 0;
    int bus_width = 4;  // bytes per bus cycle
    // Counters.
    int64_t records = 0, flow_cycles = 0, time = 0, bus_cycles = 0;
    int32_t interrupts = 0, jumps = 0;
    tcyc_pair executed, flow_read, flow_write, bus_fetch, bus_read, bus_write;
};

void tcyc_reset(trace_source& s, tcyc_state& c, bool full);
// One step: 0 done, 0x800 the slice ran out, or a block-fill error.
int tcyc_run(trace_source& s, tcyc_state& c, const tchart_services& sv);
// The per-instruction callback of the block fill (0: go on).
int tcyc_instruction(void* ctx, const trace_sub_entry& e);
// The window's lines: four header lines and seven value lines.
std::vector<std::string> tcyc_lines(const tcyc_state& c, bool busy, bool accumulate);

void tcyc_command(trace_store& t, const cmd_call& call);
const std::vector<std::string>* tcyc_window_lines(window_record* w);

}  // namespace ksx

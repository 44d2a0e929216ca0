// Signal measurement (STATistic.Measure): one channel of the trace measured
// over the records of the current source: how long it stays low and high,
// its period, frequency and duty cycle and, taken as a serial line, its bit
// time, jitter and the bit pattern of the first 256 bit cells.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/channel_record.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;
struct window_record;

inline constexpr int tmeas_bits_max = 256;

struct tmeas_interval {
    int64_t count = 0, sum = 0;
    int64_t min = INT64_MAX, max = 0;
    void add(int64_t d) {
        ++count;
        sum = int64_t(uint64_t(sum) + uint64_t(d));  // wraps on damaged time stamps
        if (d < min) min = d;
        if (d > max) max = d;
    }
};

struct tmeas_state {
    trace_list_item channel{};
    column_context context;
    int64_t start_time = trace_no_time, end_time = trace_no_time;
    int32_t cursor = 0, first = 0, last = -1;
    int64_t last_change = trace_no_time, last_edge = trace_no_time;
    int32_t value = -1, edges = -1, phase = -1;
    int64_t records = 0, total = 0, lead = 0, tail = 0;
    tmeas_interval low, high, period;
    int64_t shortest = INT64_MAX, longest = 0;
    int64_t class_sum[3] = {}, class_count[3] = {};
    int64_t bit_time = trace_no_time, bit_count_time = 0;
    int32_t total_bits = 0, decoded = 0;
    uint8_t bits[tmeas_bits_max] = {};
    bool done = false;
};

void tmeas_reset(trace_source& s, tmeas_state& m, bool full);
// One step: 1 when the range is done, 0 when it must be called again.
int tmeas_run(trace_source& s, tmeas_state& m);
// The window's lines: five header lines, then the nine value lines.
std::vector<std::string> tmeas_lines(const tmeas_state& m, bool accumulate);
// Low and high percentages of a pair of times, "50:50" with the colon at
// column 4 of a 15-column field.
std::string tmeas_duty(int64_t a, int64_t b);

void tmeas_command(trace_store& t, const cmd_call& call);
const std::vector<std::string>* tmeas_window_lines(window_record* w);

}  // namespace ksx

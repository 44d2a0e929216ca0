// PERF measurement: gates, samplers and accumulation. No thread and no
// timer: every redraw of a PERF window runs one step, which either samples
// the running target for a slice of at most 100 ms or, once the gate has
// run out, turns the gate's sample counts into times and accumulates them.
#pragma once
#include <cstdint>
#include <vector>

#include "perf/perf_table.h"

namespace ksx {

// 1 at the end of a gate, 0 while sampling.
int perf_measure_step(perf_state& p);
void perf_clock_reset(perf_state& p);
void perf_hw_counters_stop(perf_state& p);
void perf_hw_counters_load(perf_state& p);

// Attributes one sample (a program counter, or a value in the data modes).
void perf_attribute_sample(perf_state& p, uint32_t value, uint32_t value_class);
// Gate end of the counting samplers: elapsed ms spread over the samples.
void perf_gate_end_counts(perf_state& p, uint64_t elapsed_us);
void perf_gate_accumulate(perf_state& p);
void perf_averages_compute(perf_state& p);
void perf_ratios_compute(perf_state& p);

// The counter unit's run-length coded block of 32-bit words: the counters
// in position order.
std::vector<uint32_t> perf_counter_block_unpack(const uint32_t* words, size_t n);

// Derived figures (thousandths of a percent; -1 when not defined).
int32_t perf_runtime_share(const perf_state& p);
int32_t perf_coverage(const perf_state& p);
int32_t perf_scan_progress(const perf_state& p);

}  // namespace ksx

// The PROfile window: up to three values sampled periodically while the
// window is open (event rates of the probe's event counter, rates or time
// ratios of analyser counters, time ratios of PERF address ranges, or plain
// memory values) drawn as curves over the last 1,024 samples. Sampling
// happens in the window's pre-update, so it goes on as long as the window
// is open and not on hold.
#pragma once
#include <cstdint>
#include <string>

#include "cli/args.h"
#include "core/command_table.h"
#include "traceview/profile/profile_model.h"

namespace ksx {

struct debugger_state;
struct trace_store;
struct window_record;

// What the window reads from the units above the trace views (installed
// by the program; a missing slot is a unit that is not there).
struct profile_services {
    // The probe's event counter.
    bool (*counter_present)() = nullptr;
    uint64_t (*counter_read)(int64_t* stamp) = nullptr;
    // The performance analysis: poll, whether its ranges still match the
    // items, and the items' measured times with the time stamp (ticks); -1
    // on failure.
    void* perf = nullptr;
    int (*perf_poll)(void* perf) = nullptr;
    int (*perf_matches)(void* perf, const uint32_t* addresses, int n) = nullptr;
    int (*perf_values)(void* perf, const uint32_t* addresses, int n, uint64_t* values, uint64_t* stamp) = nullptr;
    // The host's microsecond counter (tests step it by hand).
    uint32_t (*now_us)() = nullptr;
};
profile_services& profile_sources();

// Opens the window of a source kind (pfs_*) with the arguments of the
// command line. `t` gives the analyser counters and the debugger.
void profile_open(int source, trace_store* t, debugger_state* d);
// Analyzer.PROfile and the other trace groups' record.
void analyzer_profile_command(trace_store& t, const cmd_call& call);

// The window's model (null for other windows), its status line text and
// one pre-update (sampling) as the refresh runs it.
profile_model* profile_model_of(window_record* w);
std::string profile_status_text(window_record* w);
void profile_pre_update(window_record* w);
// The tool bars (Setup of Count, Analyzer and PERF, and of Data without
// one).
extern const command_record profile_count_buttons[];
extern const command_record profile_analyzer_buttons[];
extern const command_record profile_perf_buttons[];
extern const command_record profile_data_buttons[];
void profile_windows_reset();

}  // namespace ksx

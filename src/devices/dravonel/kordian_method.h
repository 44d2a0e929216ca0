// The Dravonel probe as the debugger's KORDIAN trace method: its live and
// file trace sources, the source selection, the hooks the trace methods
// and the debugger call, and the probe's STOre lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/dravonel/dravonel_probe.h"
#include "trace/trace_methods.h"

namespace ksx {

struct kordian_method {
    dravonel_probe probe;
    trace_source live;
    trace_source file;
    trace_source* cells[trace_cell_count] = {};
    bool via_trace = false;  // entered as the Trace group
    // The channel map the list columns read (dravonel_channel_map).
    std::vector<int32_t> channel_map;
    trace_store* trace = nullptr;
    // The simple trigger (TSYNC) as the trigger-program compiler reads it.
    std::vector<int> simple_codes, simple_kinds;
    // The last NAME word and group the compiler looked up.
    std::vector<int> word_codes, group_found;
};

// Start-up and the module list: the probe (simulated when the environment
// asks for one) and the two sources.
void kordian_method_reset(kordian_method& k, trace_store& t);
// The probe found (or lost): defaults, the KORDIAN keywords' locks.
void kordian_hardware_seen(kordian_method& k, trace_store& t);
// The channel map after a change of the double-rate mode.
void kordian_channel_map_update(kordian_method& k, trace_store& t);
// Makes the probe the current trace.
void kordian_select_sources(kordian_method& k, trace_store& t);
// The current source: the flow source (when there is one) in the
// FlowTrace mode, else the probe's samples.
void kordian_current_update(kordian_method& k);
int kordian_live_state(trace_source& s, int* argument);
int kordian_live_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
int kordian_file_state(trace_source& s, int* argument);
int kordian_file_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// A probe sample as a trace record.
void kordian_fill_record(const dravonel_sample& in, trace_record& out);

// The debugger's run hooks.
void kordian_go_hook(kordian_method& k);
void kordian_break_hook(kordian_method& k);
void kordian_poll_hook(kordian_method& k, uint32_t view_holds, uint32_t now_ms);
// Whether the poll hook has work: not while the probe is disabled or absent.
inline bool kordian_polling(const kordian_method& k) { return dravonel_polling(k.probe); }

// LOAD: unloads; with a name loads the file (file errors and the format's
// keys are raised); with `config` runs the settings stored in it.
void kordian_load(kordian_method& k, const std::string& name, bool config);

// The STOre lines of the probe (none while it is absent).
std::vector<std::string> kordian_store_lines(const kordian_method& k);

}  // namespace ksx

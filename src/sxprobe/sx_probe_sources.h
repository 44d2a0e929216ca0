// The trace sources of the debugger's PROBE method: the live recording of
// the method's analyser copy (or the file OPEN put in its place) and the
// loaded (reference) recording, both of source kind 6, so that the trace
// views of the debugger (FindChange, BookMark, CTS, ETA, the save dialog
// ...) read the probe's records like any other method's. The method's
// select-sources hook points the debugger's trace-source cells at them.
//
// A record of these sources is the analyser's record in the debugger's
// form: class 111, the source's record-kind code (6 or 38 live or opened,
// 134 or 166 loaded) as its format, the analyser's kind byte as status,
// its flag byte and time, and the channel bytes from record byte 64 on;
// the channel columns find a channel's bit through the probe maps that the
// sources publish in the trace store's channel state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sxprobe/sx_analyzer.h"
#include "trace/trace_methods.h"

namespace ksx {

struct sx_file_recording;

struct sx_probe_sources {
    trace_store* store = nullptr;
    trace_source live, loaded;
    // The method's cells: primary and current the live source, secondary
    // the loaded one, HT and flow none.
    trace_source* cells[trace_cell_count] = {};
    // The record numbers the sources show (from the live recording, the
    // opened file or the loaded file at each state request).
    int32_t first = 0, last = -1, reference = 0;
    int32_t file_first = 0, file_last = -1, file_reference = 0;
    // The probe maps: (byte << 8) | mask per channel, -1 not recorded.
    std::vector<int32_t> live_map, file_map;
    // What the state callbacks saw last, to tell a new recording.
    int32_t live_changes = -1;
    bool live_from_file = false;
    uint32_t loaded_seen = 0;  // the loaded file's generation
    // The pattern generator's step buffer (the debugger's copy): its
    // source, its cells (primary and current), its record numbers and the
    // program generation it showed last.
    trace_source pattern;
    trace_source* pattern_cells[trace_cell_count] = {};
    int32_t pattern_first = 0, pattern_last = -1, pattern_reference = 0;
    uint32_t pattern_seen = 0;
    bool pattern_shown = false;
};

sx_probe_sources& sx_probe_method_sources();
// The module's state back to its start (no trace store until the next
// select or reset names one).
void sx_probe_sources_system_reset();
// The sources back to their start, working on the trace store.
void sx_probe_sources_reset(trace_store& t);
// Points the trace-source cells at the method's cells.
void sx_probe_select_sources(trace_store& t);
// Points the trace-source cells at the pattern generator's step buffer.
void sx_pattern_select_sources(trace_store& t);
// The analyser's record as a trace record of the source kind.
void sx_probe_fill_record(const sx_record& in, trace_record& out);

// The general trace LOAD on the simulator: when the bytes are a recording
// of the analyser (or of the PORT analyzer), prepares the method's model
// without probe hardware, loads the file as the loaded recording and
// answers true (the caller then selects the method); false for any other
// file, which is left to the caller.
bool sx_probe_load_recording(trace_store& t, const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace ksx

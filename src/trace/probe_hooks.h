// What the trace methods ask of the PROBE method, whose unit (the
// logic-analyser probe's second analyser copy) sits above the trace layer:
// source selection, the method's state, stop, init-and-arm and the Trace
// group's dispatch while PROBE is the method. Installed once by the
// composition root; the defaults stand for a build without the probe.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/state_panel.h"

namespace ksx {

struct trace_store;

namespace probe_hooks_default {
inline bool select_sources(trace_store&) { return false; }
inline int state(const trace_store&) { return 5; }
inline void stop(trace_store&) {}
inline void init_and_arm(trace_store&) {}
inline bool trace_group(trace_store&, const cmd_call&) { return false; }
inline state_panel_method state_panel(const trace_store&) { return {}; }
inline uint32_t state_mode(const trace_store&) { return 7; }
inline bool load_recording(trace_store&, const std::vector<uint8_t>&, const std::string&, bool) { return false; }
}  // namespace probe_hooks_default

struct probe_hooks {
    // Points the trace-source cells at the probe's: false while the method
    // has no sources of its own (the cells then hold none).
    bool (*select_sources)(trace_store& t) = probe_hooks_default::select_sources;
    // The analyser's state (5 no probe, 48 the other copy holds the probe).
    int (*state)(const trace_store& t) = probe_hooks_default::state;
    void (*stop)(trace_store& t) = probe_hooks_default::stop;
    void (*init_and_arm)(trace_store& t) = probe_hooks_default::init_and_arm;
    // The Trace group while PROBE is the method: true when it dispatched.
    bool (*trace_group)(trace_store& t, const cmd_call& call) = probe_hooks_default::trace_group;
    // The method's part of the Trace state window: the analyser's state
    // panel, and its layout code (7, or 11 with the trigger part).
    state_panel_method (*state_panel)(const trace_store& t) = probe_hooks_default::state_panel;
    uint32_t (*state_mode)(const trace_store& t) = probe_hooks_default::state_mode;
    // The general trace LOAD on the simulator: a recording of the probe's
    // analyser (by its magic) becomes the method's loaded recording and
    // PROBE the method; false for any other file. With `config` the
    // recording's settings block runs.
    bool (*load_recording)(trace_store& t, const std::vector<uint8_t>& bytes, const std::string& name, bool config) =
        probe_hooks_default::load_recording;
};

}  // namespace ksx

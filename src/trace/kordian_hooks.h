// What the trace methods ask of the KORDIAN method, whose unit (the
// Dravonel probe) sits above the trace layer: source selection, the
// method's state, stop, init-and-arm and the Trace group's dispatch while
// KORDIAN is the method. Installed once by the composition root; the
// defaults stand for a build without the probe.
#pragma once
#include <string>

#include "core/command_table.h"
#include "trace/state_panel.h"

namespace ksx {

struct trace_store;

namespace kordian_hooks_default {
inline bool select_sources(trace_store&) { return false; }
inline int state(const trace_store&) { return 5; }
inline void stop(trace_store&) {}
inline void init_and_arm(trace_store&) {}
inline bool trace_group(trace_store&, const cmd_call&) { return false; }
inline state_panel_method state_panel(const trace_store&) { return {}; }
inline bool load_recording(trace_store&, const std::string&, bool) { return false; }
}  // namespace kordian_hooks_default

struct kordian_hooks {
    // Points the trace-source cells at the probe's: false without a probe unit.
    bool (*select_sources)(trace_store& t) = kordian_hooks_default::select_sources;
    // 0-5 as the probe's state (5 absent).
    int (*state)(const trace_store& t) = kordian_hooks_default::state;
    void (*stop)(trace_store& t) = kordian_hooks_default::stop;
    void (*init_and_arm)(trace_store& t) = kordian_hooks_default::init_and_arm;
    // The Trace group while KORDIAN is the method: true when it dispatched.
    bool (*trace_group)(trace_store& t, const cmd_call& call) = kordian_hooks_default::trace_group;
    // The method's part of the Trace state window: the probe's state panel
    // (none without a probe).
    state_panel_method (*state_panel)(const trace_store& t) = kordian_hooks_default::state_panel;
    // The general trace LOAD of a saved KORDIAN recording: loaded as the
    // method's file (with config its saved settings run too) and KORDIAN
    // made the method; false without a probe unit.
    bool (*load_recording)(trace_store& t, const std::string& name, bool config) = kordian_hooks_default::load_recording;
};

}  // namespace ksx

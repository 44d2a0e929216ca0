// The trace methods' neighbours: the simulated target's bus trace behind
// the ONCHIP method, and the debugger's hooks.
#include "app/trace_install.h"

#include "app/flow_install.h"
#include "app/system_record.h"
#include "app/tlist_install.h"
#include "debug/run_services.h"
#include "debug/target_state.h"
#include "simul/simul_bus.h"
#include "traceview/trace_tables.h"
#include "trace/name_tables.h"
#include "sxprobe/sx_device.h"

namespace ksx {

namespace {

bool on_simulator() { return sim_is_backend(system_state().sim); }

int target_family(void*) { return on_simulator() ? ocf_simulator : ocf_none; }

// The buffer is asked only while the system is up and the target stopped.
bool target_accessible(void*) {
    const target_state& t = system_state().debugger.target;
    return on_simulator() && t.system_state >= system_state_access_from && t.run_state == run_stopped;
}

bool target_running(void*) { return system_state().debugger.target.run_state != run_stopped; }

void target_record(void*, bool on, uint32_t size, int mode) {
    simul_bus_trace_switch(system_state().simulator, on, size, mode);
}

void target_clear(void*) { simul_bus_trace_clear(system_state().simulator); }

onchip_ring_status target_status(void*) {
    const simul_bus_trace& t = system_state().simulator.bus.trace;
    return {uint32_t(t.ring.size()), t.next, t.overflow};
}

bool target_entry(void*, uint32_t index, onchip_entry* out) {
    const simul_bus_trace& t = system_state().simulator.bus.trace;
    if (index >= t.ring.size()) return false;
    const simul_bus_trace_record& r = t.ring[index];
    out->time_ps = r.time;
    out->address = r.address;
    out->data = r.data;
    out->width = r.cycle & 0xFF;
    out->cycle = (r.cycle >> 16) & 0xFF;
    return true;
}

// A model reset makes the bus trace's ring as the method last armed it.
uint32_t bus_trace_records(void*) {
    const onchip_method& m = system_trace().onchip;
    return m.armed_written ? m.size : 0;
}
bool bus_trace_recording(void*) { return system_trace().onchip.armed_written; }
int bus_trace_mode(void*) { return system_trace().onchip.mode; }

void stop_notify(debugger_state&, bool begin) {
    if (begin) onchip_break_hook(system_trace());
}

void hardware_seen(trace_store& t) {
    t.hardware.simulator = on_simulator();
    // A target with on-chip trace that the methods have not met yet.
    if (t.onchip.state == ocs_none && t.onchip.target.family(t.onchip.target.context) != ocf_none)
        onchip_reset(t);
    update_trace_method_menu(t);
    trace_channels_update(t);
}

}  // namespace

trace_store& system_trace() { return system_state().trace; }

void trace_install(system_record& s) {
    s.trace.onchip.target = {nullptr,       target_family, target_accessible, target_running,
                             target_record, target_clear,  target_status,     target_entry};
    s.trace.debugger = &s.debugger;
    s.trace.symbols = &s.symbols;
    s.trace.method_keywords = trace_tables<system_trace>::method_keywords;
    s.simulator.neighbours.bus_trace_records = bus_trace_records;
    s.simulator.neighbours.bus_trace_recording = bus_trace_recording;
    s.simulator.neighbours.bus_trace_mode = bus_trace_mode;
    s.debugger.run.stop_notify = stop_notify;
    tlist_install();
    sx_device_set_groups(name_tables<system_trace>::sx_groups);
    flow_install(s);
}

void trace_reset(system_record& s) {
    trace_store_reset(s.trace);
    flow_reset(s);
    s.trace.method_keywords = trace_tables<system_trace>::method_keywords;
}

void trace_start() {
    trace_store& t = system_trace();
    onchip_reset(t);
    hardware_seen(t);
}

void trace_run_notify(int kind) {
    trace_store& t = system_trace();
    if (kind == run_notify_go) {
        onchip_before_go_hook(t);
        onchip_go_hook(t);
    } else if (kind == run_notify_mode_change) {
        hardware_seen(t);
    }
}

void trace_per_step() { onchip_poll_hook(system_trace()); }

}  // namespace ksx

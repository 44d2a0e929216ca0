#include "app/probe_groups.h"

#include "app/debugger_store.h"
#include "app/trace_install.h"
#include "core/command_table.h"
#include "devices/emulator/emu_units.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern_probe.h"
#include "sxprobe/sx_probe_sources.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_pulse.h"
#include "trace/channel_parse.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_search.h"

namespace ksx {

namespace {

bool sx_device_holds_probe() {
    const sx_copy& c = sx_probe_method_copy();
    return c.other && c.other->use_slot == sx_slot_in_use;
}

// PULSEP writes lines of a group named PULSE: only while that name leads to
// the probe's group is the item offered.
void pulsep_item_update(int held) {
    cmd_table_set_invalid(debugger_store_items, "PULSEP", held || emu_exception_unit_present() ? 1 : 0);
}

// PATTERN follows the probe found by the PROBE method's copy: locked
// without its pattern logic, its STOre item invalid without the probe.
void pattern_update() {
    sx_pattern_probe_locks();
    const sx_copy& c = sx_probe_method_copy();
    const bool present = c.set.state != sxs_no_probe;
    // The views' pattern channels (p.0 ...) with the pattern logic.
    system_trace().hardware.logic_probe_pattern = present && c.id.program_logic_present;
    cmd_table_set_invalid(debugger_store_items, "PATTERN", present ? 0 : 1);
}

// PATTERN's views: the trace views over the step buffer.
void pattern_views(int view, const cmd_call& call) {
    trace_store& t = system_trace();
    sx_pattern_select_sources(t);
    // The channel keywords as the step buffer's lists take them (p.0 ...),
    // also for the views that name a channel without a list of items.
    mark_channels_pattern(t.channels);
    switch (view) {
        case pv_list: trace_list_command(t, call); break;
        case pv_timing: trace_timing_command(t, call); break;
        case pv_ref: tsearch_ref_command(t, call); break;
        case pv_goto: tsearch_goto_command(t, call); break;
        case pv_find: tsearch_find_command(t, call); break;
        default: tsearch_findall_command(t, call); break;
    }
}

}  // namespace

void probe_groups_released(int held) {
    cmd_table_set_locked(sx_pulse_probe_rows(), "PULSE", held);
    cmd_table_set_locked(sx_pod_probe_rows(), "POD", held);
    pulsep_item_update(held);
    pattern_update();
}

void probe_groups_reset() {
    cmd_table_set_invalid(sx_pulse_probe_rows(), "PULSE", emu_exception_unit_present() ? 1 : 0);
    pulsep_item_update(sx_device_holds_probe() ? 1 : 0);
    sx_pattern_probe_reset();
    sx_pattern_probe_set_views(pattern_views);
    pattern_update();
    sx_pulse_probe_reset();
    pod_probe_reset();
}

}  // namespace ksx

#include "app/probe_groups.h"

#include "app/debugger_store.h"
#include "core/command_table.h"
#include "devices/emulator/emu_units.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern_probe.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_pulse.h"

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
    const bool present = sx_probe_method_copy().set.state != sxs_no_probe;
    cmd_table_set_invalid(debugger_store_items, "PATTERN", present ? 0 : 1);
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
    pattern_update();
    sx_pulse_probe_reset();
    pod_probe_reset();
}

}  // namespace ksx

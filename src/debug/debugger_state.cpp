/*
 * Supplies default functions for the debugger core's service record and the reset of the whole
 * debugger state. The defaults either forward to the core's timing and user-break functions or do
 * nothing and give a neutral answer, so callers need no null tests. The reset replaces the
 * sub-records with fresh ones but carries over what was installed from outside.
 */
#include "debug/debugger_state.h"

#include "core/timing.h"

namespace ksx {

uint32_t debugger_ticks_ms() { return ticks_ms(); }
void debugger_sleep_ms(int ms) {
    if (ms == 0) sleep_zero();
    else sleep_ms(ms);
}
void debugger_link_poll() { link_poll_throttled(); }
void no_periodic_service(debugger_state&) {}
void no_simulator(debugger_state&, const simulator_setup&) {}
void no_script_event(debugger_state&, const char*) {}
bool no_script_event_handled(debugger_state&, const char*) { return false; }
void no_cpu_menu(debugger_state&, const char*, bool) {}
bool no_vocabulary(debugger_state&, const uint8_t*, size_t) { return false; }
void no_address_mask_follower(debugger_state&, uint32_t) {}
bool debugger_user_break(debugger_state&) { return check_user_break() != 0; }
// Returns the requested mode as the one taken; the settings are touched only when the mode
// differs.
int address_space_model_least(debugger_state& d, int mode, int) {
    if (mode != d.addresses.space_mode) address_space_mode_set(d.addresses, mode);
    return mode;
}
// Writes just the end mark, so a reader finds an empty list; with max 0 nothing may be written.
void no_adapter_devices(debugger_state&, uint8_t* kinds, int max) {
    if (max > 0) kinds[0] = device_list_end;
}
void no_synch_ack(debugger_state&) {}

void debugger_state_reset(debugger_state& d) {
    const debugger_core_services services = d.services;
    // The new back-end record takes over the slots and the three links, while the selection, flags
    // and core number return to their defaults.
    backend_state backend;
    for (int i = 0; i < backend_slot_count; ++i) backend.slots[i] = d.backend.slots[i];
    backend.controller_link = d.backend.controller_link;
    backend.aux_controller_link = d.backend.aux_controller_link;
    backend.probe_link = d.backend.probe_link;
    d.ring = request_ring{};
    d.backend = backend;
    d.scan = probe_scan{};
    d.controller = controller_state{};
    d.error = emu_error_state{};
    // The symbol service sits inside the record being replaced, so it is saved and put back. The
    // blocks below do the same for their own services.
    const address_symbol_service symbols = d.addresses.symbols;
    d.addresses = address_settings{};
    d.addresses.symbols = symbols;
    vm_memory_free(d.vm);
    {
        const memory_neighbours neighbours = d.memory.services;
        d.memory = target_memory{};
        d.memory.services = neighbours;
    }
    d.target = target_state{};
    register_file_start(d.registers);
    d.system = system_settings{};
    d.setup = debugger_setup{};
    d.cpu = cpu_profile{};
    {
        const core_backend_services services = d.core_backend.services;
        d.core_backend = core_debug_backend{};
        d.core_backend.services = services;
    }
    breakpoint_store_reset(d.bp);
    d.tronchip = onchip_trigger_settings{};
    // The neighbours' services stay as installed, like the core's.
    d.regxfer = register_transfer_state{};
    {
        // Only the two recorder callbacks survive; the recorded history itself is discarded.
        const register_history kept = d.markers.history;
        d.markers = register_markers{};
        d.markers.history.recorder_push = kept.recorder_push;
        d.markers.history.recorder_step = kept.recorder_step;
    }
    d.runctl = run_control_state{};
    {
        const break_task_services tasks = d.breaks.tasks;
        d.breaks = break_command_state{};
        d.breaks.tasks = tasks;
    }
    d.runs = run_command_state{};
    d.walk = code_walk_state{};
    d.step_decoded = 0;
    d.down_in_progress = d.standby_in_progress = false;
    d.last_written_msr = 0;
    d.stop_word = 0;
    d.trigger_seen = false;
    d.logic_image_loaded = false;
    d.flash_boot = false;
    d.start_count = 0;
    // Makes the next debugger_start() run its first-start steps again, including the probe logic
    // and system settings resets.
    d.first_start = true;
    d.startup_complete = false;
    d.emulator_flag_maps = 1;
    // Only the state line's cache is dropped; the device's installed services and its window state
    // stay.
    d.device.line = state_line_cache{};
    d.services = services;
    // Comes after the back-end record was replaced, since an earlier installation would be
    // overwritten.
    backend_install_local(d);
}

}  // namespace ksx

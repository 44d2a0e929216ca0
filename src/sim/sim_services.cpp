// The installed neighbour tables and their defaults.
#include "sim/sim_services.h"
#include "sim/sim_core.h"

#include <cstring>

#include "sim/sim_dispatch.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// --- debugger defaults: the simulator's own register file ---------------
// (Service defaults have the record's signature: they serve the selected
// core.)
uint32_t* own_register_file() { return sim_selected_core().services.own_register_file; }
int dismode_auto() { return 0; }
// Without a debugger the target's SPR space is the models' SPR space.
int read_spr_through_models(uint32_t address, uint32_t* out) {
    const sim_model_services& m = sim_selected_core().services.models;
    // The address is already SPR * 4 (SPR 638 arrives as 2552) and passes through unchanged. The
    // bus signals failure with a negative number and this service with 0, so -1 becomes 0 and any
    // result from 0 up becomes 1.
    return m.bus_read(m.context, sim_space_spr, address, 4, sim_access_debugger, out) < 0 ? 0 : 1;
}

// --- model defaults: no simulated target -------------------------------------
int no_bus_read(void*, int, uint32_t, int, int, uint32_t* value) {
    *value = 0;
    // The value is zeroed before the failure is returned, so a caller that ignores the result
    // reads 0 and not an unset variable.
    return -1;
}
int no_bus_write(void*, int, uint32_t, int, int, uint32_t) { return -1; }
// Serves both fetch widths: a 16-bit fetch also gets the full 32-bit trap word.
uint32_t no_fetch(void*, uint32_t) { return sim_fetch_fail_word; }
// Block transfers report failure as a positive code, where success is 1, so a test for a negative
// result would miss it. The buffer is left as it was.
int no_read_block(void*, uint8_t*, int, uint32_t, uint32_t, int) { return sim_block_bus_error; }
int no_write_block(void*, const uint8_t*, int, uint32_t, uint32_t, int) { return sim_block_bus_error; }
void no_clock(void*, int, uint64_t* count) { *count = 0; }
// Creation hands out handle 0, which counts as valid, and every timer shares it; the refusal comes
// from no_start_timer.
int no_timer_create(void*, sim_timer_fn, void*, uint32_t) { return 0; }
int no_start_timer(void*, int, int, int64_t) { return -1; }
void no_set_port(void*, int, int, const uint32_t*) {}
uint8_t no_lines(void*) { return 0; }
void no_run_change(void*) {}
uint32_t no_poll(void*, int) { return 0; }
void no_reset_models(void*, int) {}
void no_watch(void*, uint32_t, bool) {}
void no_listener(void*, sim_code_listener, void*) {}
void no_error_state() {}

// --- replay defaults: nobody listens --------------------------------------
void no_mismatch(const char*, uint32_t, uint32_t) {}
void no_stack_mark(uint32_t, uint32_t) {}
void no_reset() {}
// Without CTS there is no cache model to tell.
int no_cache_model() { return sim_mmu_none; }
void no_cache_side(int) {}
void no_way_lock(int, int, int) {}
void no_line_lock(int, uint32_t, uint32_t, int, int, int) {}
void no_line_op(int, uint32_t, uint32_t) {}
void no_setway_op(int, uint32_t, uint32_t, uint32_t) {}
void no_tlb_write(const sim_tlb_entry&) {}

// Builds the state by value, so the model table stays null here: its run-state pointers must point
// into the core's own services, not into this local. The local is not zeroed as a whole, so a new
// field without an initialiser must be set here.
sim_services_state start_services() {
    sim_services_state s;
    std::memset(s.own_register_file, 0, sizeof s.own_register_file);
    s.cpu = sim_cpu_config{};
    s.debugger = sim_default_debugger_services();
    s.no_models_run_state = sim_run_stopped;
    s.no_models_running = 0;
    s.no_models_fetch_mode = 0;
    s.models = sim_model_services{};
    s.hooks = sim_default_flow_hooks();
    return s;
}

}  // namespace

// The returned table points into this core's services, so it fits only this core and only while
// the core lives.
sim_model_services sim_no_model_services(sim_core& core) {
    sim_services_state& s = core.services;
    // Value initialisation leaves the optional entries not set below, such as plain_memory,
    // flag_read and range_counters, null, which callers read as "none".
    sim_model_services m{};
    m.context = nullptr;
    m.bus_read = no_bus_read;
    m.bus_write = no_bus_write;
    m.fetch32 = no_fetch;
    m.fetch16 = no_fetch;
    m.read_block = no_read_block;
    m.write_block = no_write_block;
    m.clock_read = no_clock;
    m.timer_create = no_timer_create;
    m.start_timer = no_start_timer;
    m.set_port = no_set_port;
    m.input_lines = no_lines;
    m.start = no_run_change;
    m.stop = no_run_change;
    m.poll = no_poll;
    m.pace = no_run_change;
    m.reset = no_reset_models;
    m.call_reset_callbacks = no_run_change;
    m.watch_code = no_watch;
    m.set_code_listener = no_listener;
    // The engine accesses these three words directly, without a call, so they need real storage
    // even when no models exist.
    m.run_state = &s.no_models_run_state;
    m.running = &s.no_models_running;
    m.fetch_mode = &s.no_models_fetch_mode;
    // A null page table means no direct access. The time and cycle pointers are null too, so pages
    // must be tested before sim_fast_charge is called.
    m.fast = sim_fast_memory{};
    return m;
}

sim_debugger_services sim_default_debugger_services() {
    // Filled by position: the order must follow the fields of sim_debugger_services.
    return {own_register_file, dismode_auto, read_spr_through_models, no_error_state};
}

sim_flow_hooks sim_default_flow_hooks() {
    return {
        .report_mismatch = no_mismatch,
        .mark_stack_released = no_stack_mark,
        .mark_stack_allocated = no_stack_mark,
        .reset_context_state = no_reset,
        .reset_memory_marks = no_reset,
        .set_flow_target = sim_set_flow_target,
        .step_instruction = sim_step_instruction,
        .mmu_architecture = no_cache_model,
        .cache_invalidate_all = no_cache_side,
        .cache_lock_flash_clear = no_cache_side,
        .cache_way_lock = no_way_lock,
        .cache_line_lock = no_line_lock,
        .cache_line_invalidate = no_line_op,
        .cache_line_flush = no_line_op,
        .cache_setway_invalidate = no_setway_op,
        .cache_setway_flush = no_setway_op,
        .tlb_write_entry = no_tlb_write,
        .branch_buffers_invalidate = no_reset,
    };
}

// The order matters: assigning the services overwrites the whole state, so the model table can be
// filled in only afterwards, and the dispatch build needs the default CPU description in place.
// Tables installed earlier are lost and must be installed again.
void sim_services_reset(sim_core& core) {
    core.services = start_services();
    core.services.models = sim_no_model_services(core);
    sim_dispatch_build(core, core.services.cpu);
    // The debug unit follows the start-up CPU (it has none).
    sim_debug_configure(core, core.services.cpu.debug_unit, core.services.cpu.little_endian);
}

// Replaces only the CPU description; the installed service tables stay.
void sim_configure(sim_core& core, const sim_cpu_config& cpu) {
    core.services.cpu = cpu;
    sim_dispatch_build(core, cpu);
    sim_debug_configure(core, cpu.debug_unit, cpu.little_endian);
    // Each cache is given as sets, ways, line bytes: 128 sets of 8 ways with 32-byte lines make 32
    // KB.
    sim_cache_configure(core, cpu.cache_family, {cpu.icache_sets, cpu.icache_ways, cpu.icache_line},
                        {cpu.dcache_sets, cpu.dcache_ways, cpu.dcache_line},
                        {cpu.l2cache_sets, cpu.l2cache_ways, cpu.l2cache_line});
    core.cache.l2_config_word = cpu.l2_config_word;
}

// The installs copy the table, so the caller's struct may go away, but whatever its pointers refer
// to must outlive its use.
void sim_install_debugger_services(sim_core& core, const sim_debugger_services& s) { core.services.debugger = s; }
void sim_install_model_services(sim_core& core, const sim_model_services& s) { core.services.models = s; }
void sim_install_flow_hooks(sim_core& core, const sim_flow_hooks& h) { core.services.hooks = h; }

}  // namespace ksx

// The cores and the selection the simulator's entries work on.
#include "sim/sim_core.h"

namespace ksx {

namespace {

// Static storage: its address is a constant, so the selection below is set
// before any code runs; its start state is made right after.
sim_core default_core;
sim_core* selected = &default_core;

}  // namespace

sim_engine* sim_engine_current = &default_core.engine;
sim_services_state* sim_services_current = &default_core.services;
sim_dispatch_tables* sim_dispatch_current = &default_core.tables;
sim_backend_state* sim_backend_current = &default_core.backend;
sim_code_cache* sim_code_current = &default_core.code;

sim_core& sim_select_core(sim_core& c) {
    sim_core& before = *selected;
    selected = &c;
    sim_engine_current = &c.engine;
    sim_services_current = &c.services;
    sim_dispatch_current = &c.tables;
    sim_backend_current = &c.backend;
    sim_code_current = &c.code;
    return before;
}

sim_core& sim_selected_core() { return *selected; }
sim_core& sim_default_core() { return default_core; }

void sim_core_init(sim_core& c, const sim_cpu_config& cpu) {
    sim_core& before = sim_select_core(c);
    // Services first: forgetting decoded pages (in the table build) talks
    // to the models.
    sim_services_reset();
    sim_engine_reset();
    sim_backend_reset();
    sim_configure(cpu);
    sim_select_core(before);
}

void sim_core_release(sim_core& c) {
    sim_core& before = sim_select_core(c);
    sim_code_forget(c.code);
    // The target may still tell the listener of writes: with no page table
    // left the cache ignores them, as long as the core itself lives.
    delete[] c.code.pages;
    delete[] c.code.used;
    c.code.pages = nullptr;
    c.code.used = nullptr;
    sim_select_core(before);
}

namespace {
[[maybe_unused]] const bool default_core_ready = (sim_core_init(default_core, sim_cpu_config{}), true);
}  // namespace

}  // namespace ksx

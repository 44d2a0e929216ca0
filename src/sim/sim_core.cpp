// The cores and the selection the entries without a core work on.
#include "sim/sim_core.h"

namespace ksx {

namespace {

// Static storage: its address is a constant, so the selection below is set
// before any code runs; its start state is made right after.
sim_core default_core;
sim_core* selected = &default_core;

}  // namespace

sim_core& sim_select_core(sim_core& c) {
    sim_core& before = *selected;
    selected = &c;
    return before;
}

sim_core& sim_selected_core() { return *selected; }
sim_core& sim_default_core() { return default_core; }

void sim_core_init(sim_core& c, const sim_cpu_config& cpu) {
    // Services first: forgetting decoded pages (in the table build) talks
    // to the models.
    sim_services_reset(c);
    sim_engine_reset(c);
    sim_backend_reset(c);
    sim_configure(c, cpu);
}

void sim_core_release(sim_core& c) {
    sim_code_forget(c);
    sim_jit_release(c.code);
    // The target may still tell the listener of writes: with no page table
    // left the cache ignores them, as long as the core itself lives.
    delete[] c.code.pages;
    delete[] c.code.used;
    c.code.pages = nullptr;
    c.code.used = nullptr;
}

namespace {
[[maybe_unused]] const bool default_core_ready = (sim_core_init(default_core, sim_cpu_config{}), true);
}  // namespace

}  // namespace ksx

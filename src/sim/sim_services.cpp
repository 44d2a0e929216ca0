// The installed neighbour tables and their defaults.
#include "sim/sim_services.h"

#include <cstring>

#include "sim/sim_dispatch.h"
#include "sim/sim_fake_models.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// --- debugger defaults: the simulator's own register file ---------------
uint32_t* own_register_file() { return sim_services_instance.own_register_file; }
int dismode_auto() { return 0; }
// Without a debugger the target's SPR space is the models' SPR space.
int read_spr_through_models(uint32_t address, uint32_t* out) {
    return sim_models().bus_read(sim_space_spr, address, 4, sim_access_debugger, out) < 0 ? 0 : 1;
}
void no_error_state() {}

// --- replay defaults: nobody listens --------------------------------------
void no_mismatch(const char*, uint32_t, uint32_t) {}
void no_stack_mark(uint32_t, uint32_t) {}
void no_reset() {}

sim_services_state start_services() {
    sim_services_state s;
    std::memset(s.own_register_file, 0, sizeof s.own_register_file);
    s.cpu = sim_cpu_config{};
    s.debugger = sim_default_debugger_services();
    s.models = fake_models_services();
    s.hooks = sim_default_flow_hooks();
    return s;
}

}  // namespace

sim_services_state sim_services_instance = start_services();

sim_debugger_services sim_default_debugger_services() {
    return {own_register_file, dismode_auto, read_spr_through_models, no_error_state};
}

sim_flow_hooks sim_default_flow_hooks() {
    return {no_mismatch, no_stack_mark, no_stack_mark, no_reset, no_reset, sim_set_flow_target, sim_step_instruction};
}

void sim_services_reset() {
    sim_services_instance = start_services();
    sim_dispatch_build(sim_services_instance.cpu);
}

void sim_configure(const sim_cpu_config& cpu) {
    sim_services_instance.cpu = cpu;
    sim_dispatch_build(cpu);
}

void sim_install_debugger_services(const sim_debugger_services& s) { sim_services_instance.debugger = s; }
void sim_install_model_services(const sim_model_services& s) { sim_services_instance.models = s; }
void sim_install_flow_hooks(const sim_flow_hooks& h) { sim_services_instance.hooks = h; }

}  // namespace ksx

// One simulated core: its engine (working context, callbacks, pending
// events, replay inputs), its neighbour tables and processor description,
// its dispatch tables built from that description, its back-end state and
// its decoded code pages.
//
// The simulator's entries (sim_run, sim_step_instruction, the back-end's
// requests, the context installs) and every handler work on the selected
// core. Several cores can exist side by side, each configured on its own
// (a classic core beside a VLE core, say); a client selects the core it
// drives before each use, as the replay clients install their contexts.
// The program starts with a default core selected.
#pragma once

#include "sim/sim_backend.h"
#include "sim/sim_code.h"
#include "sim/sim_context.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_services.h"

namespace ksx {

struct sim_core {
    sim_engine engine;
    sim_services_state services;
    sim_dispatch_tables tables;
    sim_backend_state backend;
    sim_code_cache code;
};

// Makes c the core the simulator works on; returns the one selected before.
sim_core& sim_select_core(sim_core& c);
sim_core& sim_selected_core();
// The core selected at start.
sim_core& sim_default_core();

// Puts a core in its start state for the processor cpu: engine reset,
// default neighbour tables (no models), back-end without image, tables
// built for cpu, nothing decoded. Leaves the selection as it was.
void sim_core_init(sim_core& c, const sim_cpu_config& cpu);

// Forgets a core's decoded pages and frees its page table: call before a
// core that ran is destroyed.
void sim_core_release(sim_core& c);

}  // namespace ksx

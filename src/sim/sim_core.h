// One simulated core: its engine (working context, callbacks, pending
// events, replay inputs), its neighbour tables and processor description,
// its dispatch tables built from that description, its back-end state and
// its decoded code pages.
//
// Every handler and helper takes the core it works on (`sim_core&`), so
// several cores exist and run side by side, each configured on its own (a
// classic core beside a VLE core, say). The entries keep a form without a
// core for the clients that drive one core at a time (the debugger's
// back-end, the replay clients): those work on the selected core, which a
// client sets before each use. The program starts with a default core
// selected.
#pragma once

#include "sim/sim_backend.h"
#include "sim/sim_cache.h"
#include "sim/sim_ccomp.h"
#include "sim/sim_code.h"
#include "sim/sim_context.h"
#include "sim/sim_debug.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_insn.h"
#include "sim/sim_services.h"

namespace ksx {

struct sim_core {
    sim_engine engine;
    sim_services_state services;
    sim_dispatch_tables tables;
    sim_backend_state backend;
    sim_code_cache code;
    sim_debug_unit debug;
    sim_cache_unit cache;
    sim_ccomp_decoder ccomp;  // compressed code (none installed: plain code only)
};

// Makes c the core the entries without a core work on; returns the one
// selected before.
sim_core& sim_select_core(sim_core& c);
sim_core& sim_selected_core();
// The core selected at start.
sim_core& sim_default_core();

// Puts a core in its start state for the processor cpu: engine reset,
// default neighbour tables (no models), back-end without image, tables
// built for cpu, nothing decoded.
void sim_core_init(sim_core& c, const sim_cpu_config& cpu);

// Forgets a core's decoded pages and frees its page table: call before a
// core that ran is destroyed.
void sim_core_release(sim_core& c);

// --- the register vocabulary of the handlers ---------------------------------
inline sim_context& sim_ctx(sim_core& core) { return core.engine.ctx; }
inline uint32_t& reg(sim_core& core, int w) { return core.engine.ctx.reg[w]; }
inline uint32_t& known(sim_core& core, int w) { return core.engine.ctx.known[w]; }
inline void set_reg(sim_core& core, int w, uint32_t value, uint32_t mask) {
    core.engine.ctx.reg[w] = value;
    core.engine.ctx.known[w] = mask;
}
// The bits `bits` of word w take value's, and are all known or all unknown;
// the other bits and their masks stay.
inline void set_reg_bits(sim_core& core, int w, uint32_t bits, uint32_t value, bool bits_known) {
    uint32_t& r = core.engine.ctx.reg[w];
    uint32_t& k = core.engine.ctx.known[w];
    r = (r & ~bits) | (value & bits);
    k = bits_known ? (k | bits) : (k & ~bits);
}
// XER[CA]: written without touching XER's known mask.
inline void set_ca(sim_core& core, bool carry) {
    reg(core, rw::xer) = (reg(core, rw::xer) & ~xer_ca) | (carry ? xer_ca : 0);
}
inline bool ca(sim_core& core) { return (reg(core, rw::xer) & xer_ca) != 0; }
// Writes CR field n: the nibble, known or not.
inline void set_cr_nibble(sim_core& core, uint32_t n, uint32_t nibble, bool nibble_known) {
    set_reg_bits(core, rw::cr, cr_field(n), nibble_at_field(nibble, n), nibble_known);
}

}  // namespace ksx

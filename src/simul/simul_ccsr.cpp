/*
 * Puts two 32-bit registers on bus 0 and lets a write to one of them move both. Attaching
 * registers read and write callbacks at the reset base, and each access that arrives through them
 * is sorted by its distance from the current base. CCSRBAR's value is kept in the model, while
 * L2CTL is passed through to the cache of the selected core, so no copy of it exists here.
 */
#include "simul/simul_ccsr.h"

#include <memory>

#include "sim/sim_cache.h"
#include "sim/sim_core.h"
#include "simul/simul_models.h"

namespace ksx {
namespace {

enum ccsr_register : int { cr_ccsrbar, cr_l2ctl, cr_count };
constexpr uint32_t register_offset[cr_count] = {simul_ccsrbar_offset, simul_l2ctl_offset};

struct ccsr_model {
    // 0xFF700000 >> 12 is 0x000FF700, which the mask 0x00FFFF00 leaves whole, so base() gives
    // 0xFF700000 back.
    uint32_t ccsrbar = simul_ccsr_base >> 12;
    // The read and write registrations of each register, moved with the
    // base.
    simul_handle reads[cr_count] = {}, writes[cr_count] = {};
    simul_processor_record* processor = nullptr;

    uint32_t base() const { return simul_ccsr_base_of(ccsrbar); }
    // Whatever is not exactly L2CTL's address counts as CCSRBAR; this relies on the callbacks
    // covering just these two words.
    ccsr_register which(uint32_t address) const {
        return address - base() == simul_l2ctl_offset ? cr_l2ctl : cr_ccsrbar;
    }

    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<ccsr_model*>(user);
        r->x.bus.data = m->which(uint32_t(r->x.bus.address)) == cr_l2ctl ? sim_cache_l2ctl_read(sim_selected_core())
                                                                          : m->ccsrbar;
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<ccsr_model*>(user);
        if (m->which(uint32_t(r->x.bus.address)) == cr_l2ctl) {
            sim_cache_l2ctl_write(sim_selected_core(), uint32_t(r->x.bus.data));
            return 1;
        }
        // Only the base field is writable; the registers move with it (the
        // bus takes the new places before the next access).
        m->ccsrbar = uint32_t(r->x.bus.data) & simul_ccsrbar_base_bits;
        m->place();
        return 1;
    }
    // Must run after ccsrbar is stored, because base() is computed from it: 0x000E0000 puts
    // CCSRBAR at 0xE0000000 and L2CTL at 0xE0020000. A registration whose handle is 0 is skipped.
    void place() {
        for (int i = 0; i < cr_count; ++i) {
            simul_word first = base() + register_offset[i], last = first + 3;
            if (reads[i]) SIM_RelocateBus(processor, reads[i], 0, &first, &last);
            if (writes[i]) SIM_RelocateBus(processor, writes[i], 0, &first, &last);
        }
    }
    void register_callbacks(simul_processor_record* p) {
        processor = p;
        for (int i = 0; i < cr_count; ++i) {
            simul_word first = base() + register_offset[i], last = first + 3;
            reads[i] = SIMUL_RegisterBusReadCallback(p, on_read, this, 0, &first, &last, 4);
            writes[i] = SIMUL_RegisterBusWriteCallback(p, on_write, this, 0, &first, &last, 4);
        }
    }
};

int attach_init(simul_processor_record* p, simul_callback_record*) {
    static_cast<ccsr_model*>(simul_of(p).initialising->owned.get())->register_callbacks(p);
    return 1;
}

}  // namespace

simul_model* simul_ccsr_attach(simul_instance& s, bool present) {
    // The former model goes first, even when present is false, so a repeated attach starts again
    // from the reset base.
    simul_unload_named(s, simul_ccsr_model_name);
    if (!present) return nullptr;
    return simul_model_attach(s, attach_init, simul_ccsr_model_name, std::make_shared<ccsr_model>());
}

}  // namespace ksx

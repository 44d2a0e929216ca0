#include "simul/simul_ccsr.h"

#include <memory>

#include "sim/sim_cache.h"
#include "sim/sim_core.h"
#include "simul/simul_models.h"

namespace ksx {
namespace {

struct ccsr_model {
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user) {
        r->x.bus.data = sim_cache_l2ctl_read(sim_selected_core());
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user) {
        sim_cache_l2ctl_write(sim_selected_core(), uint32_t(r->x.bus.data));
        return 1;
    }
};

int attach_init(simul_processor_record* p, simul_callback_record*) {
    simul_word first = simul_ccsr_base + simul_l2ctl_offset, last = first + 3;
    SIMUL_RegisterBusReadCallback(p, ccsr_model::on_read, nullptr, 0, &first, &last, 4);
    SIMUL_RegisterBusWriteCallback(p, ccsr_model::on_write, nullptr, 0, &first, &last, 4);
    return 1;
}

}  // namespace

simul_model* simul_ccsr_attach(simul_instance& s, bool present) {
    simul_unload_named(s, simul_ccsr_model_name);
    if (!present) return nullptr;
    return simul_model_attach(s, attach_init, simul_ccsr_model_name, std::make_shared<ccsr_model>());
}

}  // namespace ksx

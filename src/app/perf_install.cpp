#include "app/perf_install.h"

#include "app/system_record.h"
#include "debug/debugger_state.h"

namespace ksx {

namespace {

debugger_state& debugger(void* c) { return static_cast<system_record*>(c)->debugger; }
uint32_t backend_flags(void* c) { return debugger(c).backend.flags; }
bool runtime_pc_sampling(void* c) { return debugger(c).backend.runtime_sampling; }
bool nonstop_mode(void* c) { return debugger(c).system.cpu_access == cpu_access_nonstop; }

}  // namespace

perf_state& system_perf() {
    static perf_state p;
    return p;
}

void perf_install(system_record& s) {
    perf_state& p = system_perf();
    p.services.context = &s;
    p.services.backend_flags = backend_flags;
    p.services.runtime_pc_sampling = runtime_pc_sampling;
    p.services.nonstop_mode = nonstop_mode;
    p.symbols = &s.symbols;
    p.debugger = &s.debugger;
}

void perf_install_reset() { perf_state_reset(system_perf()); }

}  // namespace ksx

/*
 * Hooks the run-time clock into the debugger's run control and supplies time and clock functions
 * for the simulator. Go and stop notifications are chained: the handler found at installation runs
 * first, then the clock is started or stopped. Between them runtime_measure records the latest run
 * counter, which the stop hands to the clock. The benchmark and VCO records get thin adapters to
 * the target routine and simulator functions.
 */
#include "app/runtime_install.h"

#include "app/system_record.h"
#include "cpuviews/register_images.h"
#include "data/runtime_clock.h"
#include "debug/run_services.h"
#include "debug/vco_trbus.h"
#include "simul/simul_time.h"

namespace ksx {
namespace {

void (*earlier_run_notify)(debugger_state& d, int kind) = nullptr;
void (*earlier_stop_notify)(debugger_state& d, bool begin) = nullptr;

runtime_clock& clock() { return system_state().data.runtime; }

void run_notify(debugger_state& d, int kind) {
    if (earlier_run_notify) earlier_run_notify(d, kind);
    if (kind == run_notify_go) runtime_go(clock(), d);
}

void stop_notify(debugger_state& d, bool begin) {
    if (earlier_stop_notify) earlier_stop_notify(d, begin);
    // Acts on the begin call alone, so the closing call of the same stop does not stop the clock
    // twice. The counter passed is the last one runtime_measure stored.
    if (begin) runtime_break(clock(), d, clock().timer_seen);
}

void runtime_measure(debugger_state&, uint32_t counter, uint32_t) { clock().timer_seen = counter; }

void bench_setup(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area, uint32_t area_size,
                 uint32_t extra_size) {
    target_routine_setup(d, entry, return_address, work_area, area_size, extra_size);
}
void bench_entry(debugger_state& d) { target_routine_set_entry(d); }

// The VCO's clocks on the simulator: the core clock carries the bus clock
// through the ratio.
void sim_set_clock(int clock, uint64_t hz) {
    simul_instance& s = system_state().simulator;
    // The current ratio is handed over before clock 0 changes, because clock 1 is derived from
    // both.
    if (clock == 0) simul_set_bus_ratio(s, vco_trbus().vco.ratio);
    if (clock == 1) return;  // follows clock 0 through the ratio
    simul_set_clock_frequency(s, uint32_t(clock), hz);
}
uint64_t sim_clock(int clock) { return simul_clock_frequency(system_state().simulator, uint32_t(clock)); }

uint64_t simulated_time_ps(debugger_state&) { return simul_get_time(system_state().simulator); }

}  // namespace

void runtime_install(system_record& s) {
    debugger_state& d = s.debugger;
    // If the slot already holds run_notify, saving it as the earlier handler would make the
    // function call itself without end.
    if (d.run.run_notify != run_notify) earlier_run_notify = d.run.run_notify;
    d.run.run_notify = run_notify;
    if (d.run.stop_notify != stop_notify) earlier_stop_notify = d.run.stop_notify;
    d.run.stop_notify = stop_notify;
    d.run.runtime_measure = runtime_measure;
    s.data.runtime.services.backend_counter_ps = simulated_time_ps;
    s.data.bench.services = {bench_setup, bench_entry, target_routine_restore};
    vco_trbus_services& v = vco_trbus().services;
    v.sim_set_clock = sim_set_clock;
    v.sim_clock = sim_clock;
    // Just marks the relocation as pending; the rebuild itself does not happen in this call.
    v.sim_bus_map_rebuild = [] { system_state().simulator.bus.relocation_pending = true; };
}

}  // namespace ksx

// Go, stop and poll of one simulator instance.
#include "simul/simul_run.h"

#include "core/host.h"
#include "simul/simul_bus.h"
#include "simul/simul_shared_area.h"

namespace ksx {

namespace {

constexpr uint32_t default_slice_ms = 10;

int run_callbacks(simul_instance& s, const std::vector<std::unique_ptr<simul_registration>>& list, uint32_t type) {
    int last = 0;
    // A callback may not register (registration is for initialisation
    // only), so the list does not change while it is walked.
    for (size_t i = 0; i < list.size(); ++i) {
        const simul_registration& r = *list[i];
        simul_callback_record rec{};
        simul_record_header(s, rec, type);
        last = r.callback(&s.processor.record, &rec, r.user);
    }
    return last;
}

}  // namespace

void simul_go(simul_instance& s) {
    s.running = 1;
    s.continue_word = 1;
    simul_shared_go(s);
    s.started_here = true;
    s.start_request = false;
    run_callbacks(s, s.gos, SIMUL_TYPE_GO);
}

int simul_stop(simul_instance& s) {
    s.running = 0;
    s.continue_word = 0;
    // A service error inside a break callback stops again: that stop does
    // not call the break callbacks a second time.
    if (s.stopping) return 0;
    s.stopping = true;
    const int result = run_callbacks(s, s.breaks, SIMUL_TYPE_BREAK);
    s.stopping = false;
    return result;
}

uint32_t simul_poll(simul_instance& s, int) {
    uint32_t high = 0;
    const uint32_t low = host().time_us(&high);
    s.pace_base_time = s.time.now;
    s.pace_base_us = (uint64_t(high) << 32) | low;
    if (!s.running) {
        s.look_pending = false;
        simul_shared_poll_stopped(s);
        s.started_here = false;
        return 0;
    }
    s.continue_word = 1;
    // A model moved its registers during the last slice (which ended at
    // once): the bus takes their new places before the run goes on.
    if (s.bus.relocation_pending) simul_build_callback_map(s);
    simul_resource_sync(s);
    const uint32_t period = s.neighbours.update_period_ms(s.neighbours.context);
    const uint32_t now = ticks_now();
    uint32_t end = now + (period ? period : default_slice_ms);
    if (s.look_pending) {
        s.look_pending = false;
        // The slice runs at least up to the next tick.
        const uint32_t look = int32_t(s.look_due - now) > 0 ? s.look_due : now + 1;
        if (int32_t(look - end) < 0) end = look;
    }
    return end;
}

void simul_look_within(simul_instance& s, uint32_t ms) {
    const uint32_t due = ticks_now() + ms;
    if (!s.look_pending || int32_t(due - s.look_due) < 0) s.look_due = due;
    s.look_pending = true;
}

void simul_pace_realtime(simul_instance& s) {
    const simul_neighbours& n = s.neighbours;
    if (!s.running || !n.realtime(n.context)) return;
    const uint64_t simulated = (s.time.now - s.pace_base_time) / 1000000;
    if (simulated < 1 || simulated > 1000000) return;
    uint32_t high = 0;
    const uint32_t low = host().time_us(&high);
    const uint64_t spent = ((uint64_t(high) << 32) | low) - s.pace_base_us;
    if (spent < simulated) n.delay_us(n.context, simulated - spent);
}

void simul_end_run_slice(simul_instance& s) { s.continue_word = 0; }

}  // namespace ksx

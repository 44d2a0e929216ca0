/*
 * Turns running link counters into changes per period for a list of registered records.
 * linkprof_sample refreshes the shared statistics once, then gives each due record the change
 * since its last reading and moves its schedule on by one period. A record's first run only stores
 * a base value, since the change from its initial value would not belong to one period.
 */
#include "core/link_sampler.h"

#include <algorithm>

#include "core/timing.h"

namespace ksx {

int link_stats_no_refresh(link_stats&) { return 0; }

void link_sampler_reset(link_sampler& s) { s = link_sampler{}; }

uint32_t link_counter(const link_stats& st, int kind) {
    switch (kind) {
        case 0: case 2: case 3: case 4: case 5: return st.stat[kind];
        case lc_stat1: return st.stat[1] + st.stat1_local;
        case lc_stat6_kib: return st.stat[6] / 1024;
        // Whole units only: 25000 gives 2.
        case lc_link_10k: return st.further / 10000;
        case lc_link_a: return st.further_a;
        case lc_link_b: return st.further_b;
        case lc_link_count: return st.count;
        default: return 0;
    }
}

void link_sampler_add(link_sampler& s, link_sample_record& r) {
    // Stores the address, so a record must stay in place until it is removed; adding it twice has
    // no effect.
    if (std::find(s.records.begin(), s.records.end(), &r) == s.records.end()) s.records.push_back(&r);
}

void link_sampler_remove(link_sampler& s, link_sample_record& r) {
    s.records.erase(std::remove(s.records.begin(), s.records.end(), &r), s.records.end());
}

bool link_sampler_active(const link_sampler& s) { return !s.records.empty(); }

void linkprof_sample(link_sampler& s) {
    // Turns away a nested call, for instance from within refresh; the guard clears the flag on
    // every exit.
    if (s.running) return;
    struct running_guard {
        bool& flag;
        ~running_guard() { flag = false; }
    } guard{s.running};
    s.running = true;
    s.services.refresh(s.stats);
    const uint32_t now = s.now_ms ? s.now_ms() : ticks_ms();
    for (link_sample_record* r : s.records) {
        // Tick arithmetic wraps: "before now" is a positive distance.
        if (r->next_ms != 0 && int32_t(now - r->next_ms) <= 0) continue;
        const uint32_t value = link_counter(s.stats, r->kind);
        // Unsigned subtraction gives the right change even after the counter has wrapped once.
        const uint32_t change = value - r->last;
        r->last = value;
        if (r->next_ms != 0) {
            const int64_t elapsed = int64_t(int32_t(now - r->next_ms)) + link_sample_period_ms;
            // The part of the change beyond one period's share: a change of 600 over two periods
            // leaves an excess of 300.
            r->excess = int32_t(int64_t(change) - int64_t(change) * link_sample_period_ms / elapsed);
            r->total += change;
            r->ring[r->ring_pos] = change;
            r->ring_pos = (r->ring_pos + 1) % link_sample_ring;
        } else {
            // The first run only sets the schedule.
            r->excess = 0;
            r->next_ms = now;
        }
        r->changed = true;
        // Counts from the planned time, not from now, so a late sample does not shift the later
        // ones.
        r->next_ms += link_sample_period_ms;
        if (r->next_ms == 0) r->next_ms = 1;  // 0 means "not scheduled"
    }
}

}  // namespace ksx

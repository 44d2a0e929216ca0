/*
 * Lets the trace views use the replayed source while it is still being processed. cts_source_state
 * does one time slice of processing per call and keeps in pending_generation and ready_generation
 * which state of the source that work belongs to, so a changed source is noticed. Once it has
 * answered ready, cts_for_each_function_entry walks the checkpoints of the processed window
 * interval by interval, with the caller passing *next_record back in as the next record.
 */
#include "cts/cts_views.h"

#include <algorithm>

#include "core/recovery.h"
#include "cts/cts_events.h"
#include "cts/cts_replay.h"

namespace ksx {

namespace {

// Remembers whether the debugger shows the replayed state, and where, so
// that processing for the views leaves it as it was.
struct view_memory {
    bool active = false;
    cts_position position = 0;
};

view_memory view_remember(const cts_state& c) {
    return {c.view_active && c.run != nullptr, c.run ? c.run->current : 0};
}

void view_restore(cts_state& c, const view_memory& m) {
    // A view that is still active was not disturbed, and a second goto would only cost time.
    if (!m.active || c.view_active || m.position == cts_no_position) return;
    cts_process(c, csk_goto, m.position, 0, c.services.now_ms(c) + 1000000);
}

}  // namespace

int cts_source_state(cts_state& c, cts_position position, uint64_t slice_ms, int* progress) {
    int32_t first = 0, last = 0, generation = 0;
    if (!c.services.source_bounds(c, &first, &last, &generation) || last <= first) return csa_not_ready;
    // Both generations must match: one says processing was completed for this source, the other
    // that the present run was built from it.
    if (c.run && c.ready_generation == generation && c.run->source_generation == generation)
        return c.run->busy ? csa_busy : csa_ready;
    const bool needs_target =
        c.settings.use_memory || c.settings.use_register || (c.cache_mode && c.settings.use_cache);
    if (needs_target && c.services.target_running(c)) return csa_not_ready;
    if (generation != c.pending_generation && generation != c.ready_generation) cts_event_pages_free(c);
    // Processing can lead back here through the views; the flag turns such a nested call away
    // instead of starting a second slice.
    if (c.answering_views) return csa_not_ready;
    c.answering_views = true;
    c.pending_generation = generation;
    const view_memory m = view_remember(c);
    int done = 0;
    try {
        done = cts_process(c, csk_background, position, 0, c.services.now_ms(c) + slice_ms);
        view_restore(c, m);
    } catch (const command_abort&) {
        // The processing's error is in the message line; the views stay
        // incomplete and ask again.
        done = 0;
    }
    c.answering_views = false;
    if (!done) {
        if (progress) *progress = c.run ? c.run->progress : 0;
        return csa_not_ready;
    }
    c.ready_generation = generation;
    c.services.views_refresh(c);
    return c.run->busy ? csa_busy : csa_ready;
}

int cts_for_each_function_entry(cts_state& c, int32_t record, int32_t* next_record, cts_step_fn fn, void* context) {
    *next_record = record + 1;
    if (!c.run) return 0;
    const cts_run& r = *c.run;
    const int k = c.interval_shift;
    if (record < r.window_start) {
        *next_record = r.window_start;
        return 0;
    }
    if (record >= r.window_end) {
        // Nothing beyond the processed window: on to the end of the source.
        *next_record = std::max(record < INT32_MAX ? record + 1 : record, r.last_plus_one);
        return 0;
    }
    // With a window start of 100 and a shift of 4, record 137 gives j = 37 >> 4 = 2 and a next
    // record of 148.
    const int64_t j = (int64_t(record) - r.window_start) >> k;
    *next_record = int32_t(r.window_start + ((j + 1) << k));
    // An interval without checkpoint counts as empty; *next_record is already set, so the walk
    // goes on behind it.
    if (j >= int64_t(r.checkpoints.size()) || !r.checkpoints[size_t(j)]) return 0;
    const cts_context& x = *r.checkpoints[size_t(j)];
    const cts_position base = cts_at_record(r.window_start + (j << k));
    for (int32_t i = 0; i < x.function_count; ++i) {
        const cts_function_entry& f = x.functions[i];
        const int a = fn(context, cts_replayed_step{base + f.offset, f.time, f.address, f.access_class, f.kind});
        if (a != 0) return a;
    }
    return 0;
}

}  // namespace ksx

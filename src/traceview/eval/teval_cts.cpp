/*
 * Turns the steps replayed by context tracking into function events. teval_walk_cts sends an
 * opening event for the first record, has the installed replay_step run stretch after stretch, and
 * sends a closing event at the last record. on_step handles each replayed step and passes entries
 * and exits to teval_event. The position lives in the state's cursor, so a walk that ran out of
 * its time slice continues there on the next call with the same state.
 */
#include "traceview/eval/teval_cts.h"

#include "core/timing.h"
#include "traceview/eval/teval.h"

namespace ksx {

int teval_cts_no_prepare(const trace_source&, int64_t, int* progress) {
    if (progress) *progress = -1;
    return tca_not_ready;
}

// Moves on one record without calling the callback, so a walk over these defaults still reaches
// the last record.
int teval_cts_no_replay(int32_t record, int32_t* next_record, teval_cts_step_fn, void*) {
    *next_record = record + 1;
    return 0;
}

namespace {

teval_cts_services g_teval_cts = teval_cts_default_services;

int64_t time_of(trace_source& src, int32_t n, int64_t fallback) {
    trace_record r;
    if (trace_source_read(src, n, r, trf_time_only) != 0 || !trace_time_valid(r.time)) return fallback;
    return r.time;
}

struct walk_context {
    teval_state* s;
    trace_source* src;
};

int on_step(void* context, const teval_cts_step& step) {
    walk_context& w = *static_cast<walk_context*>(context);
    teval_state& s = *w.s;
    int64_t time = step.time;
    if (trace_time_valid(time))
        s.last_time = s.conversion ? s.conversion(s.conversion_context, step.position, time) : time;
    // Stays set across steps until an entry consumes it; set before the flags are built, so a step
    // that is both interrupt and entry marks itself.
    if (step.flags & tcs_interrupt) s.interrupt_entry_next = 1;
    if ((step.flags & tcs_task_switch) && s.task_mode >= ttl_tracked) {
        const int t = teval_task_switch(s, step.position, time, step.address.offset);
        if (t < 0) return t;
    }
    uint32_t flags = 0;
    if (step.flags & tcs_entry) flags |= tef_entry;
    if (step.flags & tcs_exit) flags |= tef_exit;
    if (step.flags & tcs_jump) flags |= tef_jump;
    if ((flags & tef_entry) && s.interrupt_entry_next) {
        flags |= tef_interrupt;
        s.interrupt_entry_next = 0;
    }
    // Tested after the interrupt flag is consumed: a skipped entry still uses it up, and the next
    // entry is an ordinary one.
    if (s.use_marks && teval_mark_test(*w.src, teval_record_of(step.position)) == 1) return tsr_ok;
    // Task switches and interrupts alone are no function events.
    if (!(flags & tef_both)) return tsr_ok;
    const int e = teval_event(s, step.address, flags, step.position, time);
    if (e < 0) return e;
    s.first_event = 0;
    return tsr_ok;
}

}  // namespace

const teval_cts_services& teval_cts() { return g_teval_cts; }
void teval_cts_install(const teval_cts_services& sv) { g_teval_cts = sv; }
void teval_cts_reset() {}

int teval_walk_cts(trace_source& src, teval_state& s) {
    const uint32_t started = ticks_ms();
    const int32_t first = trace_source_first(src), last = trace_source_last(src);
    if (s.first_event) {
        const int64_t t = time_of(src, first, trace_no_time);
        const int e = teval_event(s, trace_address{}, 0, teval_position(first), t);
        if (e < 0) return e;
        s.first_event = 0;
        if (trace_time_valid(t)) s.last_time = s.conversion ? s.conversion(s.conversion_context, teval_position(first), t) : t;
    }
    walk_context w{&s, &src};
    while (s.cursor <= last) {
        int32_t next = s.cursor;
        const int r = g_teval_cts.replay_step(s.cursor, &next, on_step, &w);
        // A table grew and the state restarted: the walk begins again.
        if (r == tsr_restart) return tsr_restart;
        if (r < 0) return r;
        if (r > 0) return r;
        // Guarantees progress: at cursor 10, a next of 25 gives 25, but a next of 10 gives 11
        // instead of looping forever.
        s.cursor = next > s.cursor ? next : s.cursor + 1;
        // The difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32 ms. A
        // walk already past the last record goes on to the closing event even when its slice is
        // used up.
        if (int32_t(ticks_ms() - started) >= int32_t(teval_settings().slice_ms) && s.cursor <= last)
            return tsr_restart;
    }
    const int64_t t = time_of(src, last, s.last_time);
    const int e = teval_event(s, trace_address{}, 0, teval_position(last), t);
    if (e < 0) return e;
    if (trace_time_valid(t)) s.last_time = s.conversion ? s.conversion(s.conversion_context, teval_position(last), t) : t;
    return tsr_ok;
}

}  // namespace ksx

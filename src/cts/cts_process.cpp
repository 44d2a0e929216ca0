// Preparing passes, checkpoints and seeks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "core/timing.h"
#include "cts/cts_events.h"
#include "cts/cts_replay.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"

namespace ksx {

namespace {

// An interval is 2^interval_shift records counted from window_start, with one checkpoint at its
// start. With a shift of 10, the record 2500 behind window_start lies in interval 2500 >> 10 = 2.
int shift(const cts_state& c) { return c.interval_shift; }

// One forward replay cannot serve these kinds: cts_seek replays an interval from its checkpoint,
// remembers the last match and replays again up to it.
bool backward(int32_t kind) {
    return kind == csk_step_back || kind == csk_line_back || kind == csk_back_over || kind == csk_line_back_over ||
           kind == csk_till_back;
}

void reset_recording_state(cts_state& c) {
    c.work_list.clear();
    c.work_list_overflow = false;
    c.pending_flags = 0;
    c.jump_to_own_start = false;
    c.deferred_set = false;
    c.depth = 0;
    std::memset(c.depth_counters, 0, sizeof c.depth_counters);
    c.chart_index = 0;
}

// Replays the records from start up to target (positions), in chunks.
void replay_range(cts_state& c, cts_position start, cts_position low, cts_position high, cts_position target,
                  cts_position end_limit, int32_t state, cts_position stop_position, int32_t kind) {
    // The starting state is taken from r.context, so callers fill that first. The state reached is
    // saved back to it at the end, which lets a later call go on from there.
    cts_run& r = *c.run;
    // One in front of start, as the entry there has not run yet. cts_seek also reads it
    // afterwards: a value still below start means that no entry was replayed.
    c.replay_position = start - 1;
    cts_install_context(c);
    c.target = target;
    c.stop_position = stop_position;
    c.reached = start;
    c.reached_low = low;
    c.reached_high = high;
    c.replay_state = state;
    c.seek_kind = kind;
    // Plain replays, such as those that build checkpoints, run without checks. A backward search
    // hands its kind over as the state with kind 0, hence the separate test of state.
    c.check_mode = (kind == csk_till || kind == csk_till_back || state == csk_till_back) ? c.caller_check_mode : 0;
    const int32_t window_last = r.window_end - 1;
    const int32_t limit = std::min(cts_record_of(end_limit), window_last);
    int32_t from = cts_record_of(start);
    constexpr int32_t chunk = 1024;
    // Each chunk looks a few records beyond the end limit (the replay
    // itself stops at its target): a gap near the target is closed only
    // with recorded flow after it to compare. A chunk that does not move
    // the replay is retried once with a wider look-ahead.
    int32_t look_ahead = 4;
    while (from <= limit) {
        // If the window is long enough, from 0 and limit 5000 give records 0 to 1023; limit 100
        // gives 0 to 108, or 0 to 360 once the look-ahead is 256.
        int64_t to = from < limit + 4 ? std::min<int64_t>(int64_t(from) + chunk - 1, int64_t(limit) + look_ahead + 4)
                                      : int64_t(from) + std::max(look_ahead, 50);
        if (to >= window_last) {
            to = window_last;
            look_ahead = 256;
        }
        const cts_position before = c.reached;
        const int result = c.services.process_records(c, from, int32_t(to));
        if (c.replay_state < 0) break;
        if (result != 0) break;
        if (c.replay_position >= c.target && kind == 0) break;
        // The replay stopped inside the chunk, so the next one starts at the record reached:
        // record 900 of 0 to 1023 gives 900 to 1923. Requiring progress against before keeps the
        // loop from repeating one chunk for ever.
        if (c.reached > before && c.reached > cts_at_record(from) && cts_record_of(c.reached) < to) {
            from = cts_record_of(c.reached);
            continue;
        }
        if (c.reached <= before && look_ahead < 256 && to < window_last) {
            look_ahead = 256;
            continue;
        }
        // Records without flow entries still move the replay on.
        from = int32_t(to) + 1;
        if (c.reached < cts_at_record(from)) c.reached = cts_at_record(from);
        if (cts_at_record(from) >= target && c.seek_kind == 0 && c.replay_state == state) break;
        if (to >= window_last) break;
    }
    cts_save_context(c);
    // The simulator's other clients get its own hooks back.
    sim_install_flow_hooks(sim_default_flow_hooks());
}

void store_positions(cts_state& c) {
    cts_run& r = *c.run;
    if (r.position_reset) {
        r.position_reset = false;
        r.current = cts_no_position;
    } else {
        r.current = c.current;
    }
    // Kept with the position because a forward seek that resumes at r.current passes this range on
    // instead of the checkpoint's own position.
    r.current_low = c.reached_low;
    r.current_high = c.reached_high;
}

// Snapshots the running context at the start of an interval. That interval's function list does
// not exist yet, so the copied list fields are cleared and save_interval_lists fills them later.
cts_context* new_checkpoint(cts_state& c) {
    auto* x = static_cast<cts_context*>(cts_alloc_list(c, sizeof(cts_context)));
    new (x) cts_context{};
    cts_context_copy(*x, c.run->context);
    x->functions = nullptr;
    x->function_count = 0;
    x->has_events = 0;
    ++c.statistics.contexts;
    return x;
}

// Copies the collected entries out of the reused work list into the checkpoint at the interval's
// start. After an overflow warning the entries that are held are still stored.
void save_interval_lists(cts_state& c, size_t index) {
    cts_context* x = c.run->checkpoints[index];
    if (!x) return;
    if (c.work_list_overflow) msg_show_warning("!!fatal cts error #1240");
    if (!c.work_list.empty()) {
        const size_t n = c.work_list.size();
        auto* list = static_cast<cts_function_entry*>(cts_alloc_list(c, n * sizeof(cts_function_entry)));
        std::memcpy(list, c.work_list.data(), n * sizeof(cts_function_entry));
        x->functions = list;
        x->function_count = int32_t(n);
        c.statistics.function_entries += int64_t(n);
    }
    if (c.run->context.group_changes || c.run->context.task_switches) x->has_events = 1;
}

// True means give up the seek. Deadline 0 is the foreground case: progress is shown and the user
// may break. Any other value is compared with now_ms, without display or user check, and leaves
// the stored figure for cts_progress_percent.
bool break_or_deadline(cts_state& c, const char* text, int progress, uint64_t deadline, int stored) {
    if (deadline == 0) {
        c.services.progress(c, text, progress);
        if (c.services.user_break(c)) {
            msg_show_notice("interrupted");
            return true;
        }
        return false;
    }
    if (c.services.now_ms(c) >= deadline) {
        c.run->progress = stored;
        return true;
    }
    return false;
}

// The 0 tells callers that the seek did not finish. Passes and checkpoints made so far stay in the
// run, so a later seek continues from them.
int fail_seek(cts_state& c) {
    if (c.run) c.run->current = cts_no_position;
    c.current = cts_current_none;
    return 0;
}

// The register words a kept state makes known: r0 up to TSR.
constexpr int cts_snapshot_words = rw::tsr + 1;

// With the state kept when the recording was armed, the replay starts
// from its registers: all of them known.
void load_start_snapshot(cts_state& c) {
    // The snapshot overwrites what sim_context_from_registers made, so it has to be loaded after
    // that call and before the context is installed.
    cts_run& r = *c.run;
    if (r.register_mode != 3 || !r.start_snapshot) return;
    const uint32_t* words = c.services.start_registers(c);
    if (!words) return;
    std::memcpy(r.context.sim.reg, words, sizeof(uint32_t) * rw::exchanged);
    for (int w = 0; w < cts_snapshot_words; ++w) r.context.sim.known[w] = sim_known;
}

// Needed before the first preparing pass and again after each one, since the next pass or the
// checkpoint building begins at the window's start.
void start_context(cts_state& c) {
    cts_run& r = *c.run;
    r.context.own = r.window_start_position;
    r.context.function_state = -2;
    r.context.group_enabled = 1;
}

}  // namespace

// --- the run record ------------------------------------------------------------------------

namespace {

// A new run over records first..last of the source's generation, its
// window the whole source.
void run_start(cts_state& c, int32_t first, int32_t last, int32_t generation) {
    // The run is used right after the reset, so cts_run_reset has to leave one in c.run; idle
    // processing gets here with c.run null.
    cts_run_reset(c);
    cts_run& r = *c.run;
    r.source_generation = generation;
    r.first = first;
    r.last_plus_one = last;
    r.window_start = first;
    r.window_end = last;
    r.window_start_position = cts_at_record(first);
    r.window_end_position = cts_at_record(last);
    r.window_offset = 0;
    r.busy = false;
}

}  // namespace

// A run of the same source generation is kept with its checkpoints; otherwise the event pages go
// and a new run starts. The view is switched off in both cases, and cts_seek switches it on again.
void cts_run_prepare(cts_state& c) {
    cts_view_deactivate(c, false);
    int32_t first = 0, last = 0, generation = 0;
    if (!c.services.source_bounds(c, &first, &last, &generation)) raise_message("#ana_notload");
    if (last <= first) raise_message("#ana_ctsnoflow");
    if (c.run && c.run->source_generation == generation) return;
    cts_event_pages_free(c);
    run_start(c, first, last, generation);
}

// Narrows the run to some intervals around p, so that a seek in a long recording need not build
// checkpoints from its first record. Without a position the window lies at the end.
void cts_run_set_window(cts_state& c, cts_position p, int margin) {
    if (!c.run) return;
    const int k = shift(c);
    if (p == cts_no_position) p = c.run->window_end_position;
    const int32_t first = c.run->first, last_plus_one = c.run->last_plus_one;
    const int64_t n = (int64_t(last_plus_one) - first + 1) >> k;
    // A margin of a quarter of the intervals or more is not worth a window: with margin 4, up to
    // 16 intervals keep the full range. The test for 0 must come before the division.
    if (n == 0 || int64_t(margin) * 8 / n >= 2) return;
    // Carried over the reset: with another generation the next cts_run_prepare would throw the new
    // window away.
    const int32_t generation = c.run->source_generation;
    cts_run_reset(c);
    cts_run& r = *c.run;
    r.source_generation = generation;
    r.first = first;
    r.last_plus_one = last_plus_one;
    const int64_t d = (int64_t(cts_record_of(p)) - first + 1) >> k;
    // With first 0, last_plus_one 100000, a shift of 10, margin 4 and p in record 50000, d is 48
    // and the window runs from record 45056 up to, but not including, 51200.
    r.window_start = int32_t(std::clamp<int64_t>(first + ((d - margin) << k), first, last_plus_one));
    r.window_end = int32_t(std::clamp<int64_t>(first + ((d + 2) << k), first, last_plus_one));
    // A window cut off at its end works without register mode, memory, VM and cache use. The
    // truncated mark lets cts_process pick another window even when the run is no longer busy.
    if (r.window_end < last_plus_one && r.register_mode != 0) {
        r.truncated = true;
        r.use_vm = r.use_memory = r.use_register = r.use_cache = false;
        r.register_mode = 0;
    }
    // The start snapshot belongs to the first record of the recording and would give wrong
    // registers to a window that begins later.
    if (r.window_start > first) {
        r.use_vm = false;
        r.start_snapshot = false;
    }
    r.busy = true;
    r.window_offset = (r.window_start - first) >> k;
    r.window_start_position = cts_at_record(r.window_start);
    r.window_end_position = cts_at_record(r.window_end);
}

// Frees nothing: the generation -1 is meant to match no source, so the next cts_run_prepare starts
// anew and the next idle poll stops the background work.
void cts_invalidate_sources(cts_state& c) {
    c.ready_generation = c.pending_generation = -1;
    if (c.run) c.run->source_generation = -1;
    if (c.background) c.background->source_generation = -1;
}

// --- the view ---------------------------------------------------------------------------------

void cts_view_activate(cts_state& c) {
    if (!c.run) return;
    cts_save_context(c);
    // Shown before the views are told, so that they fill from the replay
    // (the CACHE mode's cache and TLB images) on the first move as well.
    c.view_active = true;
    c.services.show_registers(c, &c.run->context.sim);
    c.stale = false;
}

bool cts_view_deactivate(cts_state& c, bool keep) {
    if (!c.view_active) return false;
    c.view_active = false;
    if (!keep) c.services.show_registers(c, nullptr);
    return true;
}

// --- trials -------------------------------------------------------------------------------------

void cts_trial_save(cts_state& c, cts_trial_buffer& b) {
    // Opens a trial, a replay that can be undone. The live state must reach run->context before it
    // is copied, and the pool mark allows everything allocated later to be released at once.
    // Nested trials therefore end in reverse order.
    cts_save_context(c);
    cts_context_copy(b.context, c.run->context);
    b.pool_mark = c.pool ? c.pool->position() : cts_pool::mark{};
    b.generation = c.generation;
    // Trials get numbers apart from the checkpoint indexes and the -1 and -2 of cts_seek: from -1
    // the first trial is -11, one nested in it -12.
    c.generation = c.generation >= -9 ? -11 : c.generation - 1;
}

void cts_trial_end(cts_state& c, cts_trial_buffer& b) {
    if (c.pool) c.pool->release_to(b.pool_mark);
    cts_context_copy(c.run->context, b.context);
    cts_install_context(c);
    c.generation = b.generation;
}

// Unlike cts_trial_end this keeps the trial's generation, so the next attempt can start from the
// same saved state with the same buffer.
void cts_trial_rewind(cts_state& c, cts_trial_buffer& b) {
    if (c.pool) c.pool->release_to(b.pool_mark);
    cts_context_copy(c.run->context, b.context);
    cts_install_context(c);
}

// --- seeking --------------------------------------------------------------------------------------

int cts_seek(cts_state& c, int32_t kind, cts_position P, uint32_t value, uint64_t deadline) {
    // Works in stages: preparing passes on first use, checkpoints up to the target's interval, the
    // search inside it, then the view. Returns 1 when done and 0 when the user or the deadline
    // ended it; a repeated call takes up the unfinished stage.
    cts_run& r = *c.run;
    const int k = shift(c);
    // Background processing covers the whole window, whatever position
    // asked for it: every interval gets its checkpoint and its lists.
    if (kind == csk_background) P = r.window_end_position - 1;
    // Positions outside the window are pulled to its ends, so callers may pass one beyond the
    // recording.
    P = std::clamp(P, r.window_start_position, r.window_end_position - 1);
    c.replay_state = crs_idle;
    cts_replay_flags_reset(c);
    int32_t i = (cts_record_of(P) - r.window_start) >> k;
    i = std::clamp<int32_t>(i, 0, int32_t(r.checkpoints.size()) - 1);
    // Steps down to the nearest checkpoint at or before the target, or to -1 without one.
    // Checkpoints are built in order from 0, so none below f is missing.
    int32_t f = i;
    while (f >= 0 && !r.checkpoints[size_t(f)]) --f;

    // First use: the register fill and the preparing passes.
    if (f < 0 && r.pass_state == 0) {
        c.recording = false;
        c.pool = &r.checkpoint_pool;
        c.generation = -2;
        if (!c.memory_mode) {
            std::memset(&r.context.sim, 0, sizeof r.context.sim);
            // The result is the number of the next preparing pass, 0 for none. The same call after
            // each complete pass decides whether another follows.
            r.pass_state = sim_context_from_registers(r.context.sim, 0, r.register_mode);
            load_start_snapshot(c);
            cts_install_context(c);
        }
        start_context(c);
        reset_recording_state(c);
    }
    // A pass advances one interval per turn so that a break or the deadline is noticed in between.
    // pass_state and context.own stay in the run and let a later call continue the pass.
    while (r.pass_state != 0) {
        c.generation = -2;
        c.recording = false;
        c.pool = &r.checkpoint_pool;
        const cts_position S = r.context.own;
        cts_position U = cts_at_record(cts_record_of(S) + (int64_t(1) << k));
        U = std::min(U, r.window_end_position);
        replay_range(c, S, S, S, U, U, crs_preparing, U, 0);
        if (U >= r.window_end_position || c.replay_state == crs_stopped) {
            cts_install_context(c);
            r.pass_state = sim_context_from_registers(r.context.sim, r.pass_state, r.register_mode);
            load_start_snapshot(c);
            cts_install_context(c);
            start_context(c);
        } else {
            r.context.own = c.reached;
            const int64_t span = std::max<int64_t>(1, r.window_end - r.window_start);
            // Progress counts up to 200, not 100: 5000 of 20000 records give 50.
            const int p = int((int64_t(cts_record_of(U)) - r.window_start) * 200 / span);
            if (break_or_deadline(c, "Preparing CTS...", p, deadline, p)) return fail_seek(c);
        }
    }
    if (f < 0) f = 0;

    // Building checkpoints up to the target interval.
    if (f < i && r.checkpoints[size_t(f)]) cts_context_copy(r.context, *r.checkpoints[size_t(f)]);
    c.pool = &r.checkpoint_pool;
    // Each turn stores checkpoint j if it is missing, then replays interval j to get the state for
    // the next one. With the nearest checkpoint 2 and target interval 5, intervals 2, 3 and 4 are
    // replayed and checkpoints 3, 4 and 5 made.
    for (int32_t j = f;; ++j) {
        if (!r.checkpoints[size_t(j)]) {
            r.context.own = c.reached > r.window_start_position ? c.reached : r.window_start_position;
            // For the first checkpoint reached is no guide: it can still hold the end of a
            // preparing pass.
            if (j == 0) r.context.own = r.window_start_position;
            cts_save_context(c);
            r.checkpoints[size_t(j)] = new_checkpoint(c);
        }
        if (j >= i) break;
        if (j > f || f < i) {
            // Checkpoint j is already stored here, so a seek broken off now resumes at j. With f
            // 2, i 10 and j 6 the user sees 4 of 8 steps as 100, while the stored figure counts
            // from interval 0 and is 120.
            const int p = int(int64_t(j - f) * 200 / std::max(1, i - f));
            if (break_or_deadline(c, "Processing CTS...", p, deadline, int(int64_t(j) * 200 / std::max(1, i))))
                return fail_seek(c);
        }
        cts_context_copy(r.context, *r.checkpoints[size_t(j)]);
        c.recording = true;
        c.generation = j;
        c.interval_base = cts_at_record((int64_t(j) << k) + r.window_start);
        reset_recording_state(c);
        const cts_position from = r.checkpoints[size_t(j)]->own;
        const cts_position to = cts_at_record((int64_t(j + 1) << k) + r.window_start);
        replay_range(c, from, from, to, to, to, csk_goto, to, 0);
        // The interval may end in records without entries; the position still moves to its
        // boundary, so that the next checkpoint does not lie inside this interval.
        c.reached = std::max(c.reached, to);
        r.context.own = to;
        save_interval_lists(c, size_t(j));
        c.recording = false;
    }

    // The search in the target interval.
    r.progress = -1;
    // The loop above stops short of interval i, so in background processing this last replay has
    // to collect that interval's lists.
    c.recording = kind == csk_background;
    reset_recording_state(c);
    if (c.recording) c.interval_base = cts_at_record((int64_t(i) << k) + r.window_start);
    c.last_match = c.second_match = cts_no_match;
    c.stop_request = false;
    c.current = cts_current_none;
    c.seek_value = value;
    c.seek_value_set = true;
    c.return_address_set = false;
    c.generation = -1;
    if (backward(kind)) {
        // Each round replays one interval up to P and keeps its last match; without one the
        // interval before is tried. From interval 7 with the match in 5, the rounds cover 7, 6 and
        // 5, then 5 is replayed again to the match.
        bool first_round = true;
        while (true) {
            // The pool is emptied before each replay, so the running context must be replaced from
            // the checkpoint before it is used again.
            r.seek_pool.reset();
            c.pool = &r.seek_pool;
            cts_context& cp = *r.checkpoints[size_t(i)];
            cts_context_copy(r.context, cp);
            c.last_match = c.second_match = cts_no_match;
            c.seek_value_set = true;
            replay_range(c, cp.own, cp.own, P, P, P, kind, P, 0);
            store_positions(c);
            if (kind == csk_back_over && (!first_round || (c.search_flags & cbf_return)) &&
                c.second_match != cts_no_match)
                c.last_match = c.second_match;
            if (c.last_match != cts_no_match) {
                // The search ran on past the match up to P, so the state at the match has to be
                // built again from the checkpoint.
                const cts_position match = c.last_match;
                r.seek_pool.reset();
                cts_context_copy(r.context, cp);
                replay_range(c, cp.own, cp.own, match, match, match, csk_goto, match, 0);
                store_positions(c);
                break;
            }
            if (i == 0) break;
            // The earlier interval is searched up to where this one began, so the rounds join
            // without a gap.
            P = cp.own;
            c.services.progress(c, "Backstepping...", -1);
            if (c.services.user_break(c)) {
                msg_show_notice("interrupted");
                return fail_seek(c);
            }
            --i;
            first_round = false;
        }
    } else {
        cts_context& cp = *r.checkpoints[size_t(i)];
        cts_position start = cp.own, low = cp.own, high = cp.own;
        // A step from where the run already stands resumes from r.context without replaying the
        // interval. The pool is not reset then, since that context goes on being used. Recording
        // needs the whole interval and so starts at the checkpoint.
        if (P != r.current || c.recording) {
            r.seek_pool.reset();
            c.pool = &r.seek_pool;
            cts_context_copy(r.context, cp);
        } else {
            c.pool = &r.seek_pool;
            start = r.current;
            low = r.current_low;
            high = r.current_high;
            // Continue in front of the current entry: it has not run yet.
            start = r.current;
        }
        cts_position end_limit = r.window_end_position - 1;
        if (kind == csk_fill) end_limit = cts_at_record(cts_record_of(P) + (int64_t(1) << k));
        if (kind == csk_background) end_limit = r.window_end_position;
        // Going to a position needs no search, so the replay just runs to its target; the other
        // kinds are handed on for the replay to look for.
        const int32_t pending = (kind == csk_goto || kind == csk_background) ? 0 : kind;
        // A fill goes past its interval to the next line start when a line
        // node is open; it ends itself.
        if (kind == csk_fill) end_limit = r.window_end_position;
        replay_range(c, start, low, high, P, end_limit, csk_goto, end_limit, pending);
        store_positions(c);
        if (c.current == cts_current_none && kind != csk_fill && kind != csk_background &&
            c.replay_position >= start) {
            // The end of the recording passed without an entry at the
            // target: stand on the last entry, with the state before it.
            const cts_position last_entry = c.replay_position;
            r.seek_pool.reset();
            c.pool = &r.seek_pool;
            cts_context_copy(r.context, cp);
            replay_range(c, cp.own, cp.own, cp.own, last_entry, end_limit, csk_goto, end_limit, 0);
            store_positions(c);
        }
        if (c.current == cts_current_none) c.current = start;
        r.current = c.current;
        save_interval_lists(c, size_t(i));
    }
    // Fills and background work leave the view alone. With a deadline the views are not refreshed
    // either; idle processing does that itself once its own state is settled.
    if (kind == csk_fill || kind == csk_background) return 1;
    r.current = c.current;
    cts_view_activate(c);
    if (deadline == 0) c.services.views_refresh(c);
    return 1;
}

// --- background processing ---------------------------------------------------------------------

namespace {

// The poll hook receives no cts_state, so the one being processed is remembered here.
cts_state* g_cts_process_background = nullptr;

// Asks for more idle polls while the hook stays installed.
int background_poll(int) {
    if (!g_cts_process_background) return 0;
    cts_idle_processing(*g_cts_process_background);
    return g_cts_process_background->background_hook ? 1 : 0;
}

void background_start(cts_state& c) {
    cts_run& r = *c.run;
    // A background record is worth keeping only if it belongs to the same source and covers at
    // least the foreground's window.
    if (c.background && (c.background->source_generation != r.source_generation ||
                         c.background->window_end < r.window_end || c.background->window_start > r.window_start))
        cts_background_stop(c);
    if (c.background_hook) return;
    c.background_margin = 4;
    g_cts_process_background = &c;
    if (poll_hook_add(background_poll) >= 0) c.background_hook = true;
}

}  // namespace

void cts_process_module_reset() {
    const int slot = poll_hook_find(background_poll);
    if (slot >= 0) poll_hook_remove(slot);
    g_cts_process_background = nullptr;
}

void cts_background_stop(cts_state& c) {
    const int slot = poll_hook_find(background_poll);
    if (slot >= 0) poll_hook_remove(slot);
    c.background_hook = false;
    c.background.reset();
}

int cts_idle_processing(cts_state& c) {
    // Refreshing the views or seeking can lead back here, and a nested call would swap the two
    // runs a second time.
    if (c.in_background || c.answering_views) return 0;
    int32_t first = 0, last = 0, generation = 0;
    const bool readable = c.services.source_bounds(c, &first, &last, &generation);
    // Once there is nothing left to widen, or the source has changed, the hook is removed and the
    // half-built record dropped.
    if (!c.run || !readable || c.run->source_generation != generation || !c.run->busy ||
        (c.background && c.background->source_generation != generation) ||
        (c.ready_generation != generation && !c.view_active)) {
        cts_background_stop(c);
        return 0;
    }
    const bool needs_target = c.settings.use_memory || c.settings.use_register || (c.cache_mode && c.settings.use_cache);
    if (needs_target && c.services.target_running(c)) return 0;
    c.in_background = true;
    // What the foreground stands on, to be given back (or carried over to
    // the wider record once it is complete).
    const bool shown = c.view_active;
    const cts_position at = c.run->current;
    const cts_position current = c.current;
    const int32_t ready = c.ready_generation, pending = c.pending_generation;
    const cts_statistics statistics = c.statistics;
    // The seek works on c.run, so the background record takes that place for this time slice and
    // the foreground one waits in c.background. Every way out has to settle which of them stays.
    std::swap(c.run, c.background);
    int done = 0;
    try {
        if (!c.run) {
            run_start(c, first, last, generation);
            // Starting from 4, the successive records get margins of 64, 1024, 16384 and so on,
            // until 1 << 26 is reached.
            c.background_margin = c.background_margin >= (1 << 26) ? c.background_margin : c.background_margin * 16;
            cts_run_set_window(c, at, c.background_margin);
        }
        // One poll gets about 50 ms; the deadline is looked at between intervals, so a long one
        // can overrun it. Unfinished work stays in the background record for the next poll.
        done = cts_seek(c, csk_background, cts_no_position, 0, c.services.now_ms(c) + 50);
    } catch (...) {
        done = -1;
    }
    if (done == 1) {
        // The wider record takes over; the old one goes.
        const bool whole = c.run->window_start <= c.run->first && c.run->window_end >= c.run->last_plus_one;
        // Clearing busy ends the widening. A record that is still partial stays busy, and the next
        // poll begins a wider one.
        if (whole) c.run->busy = false;
        c.background.reset();
        c.ready_generation = ready;
        c.pending_generation = pending;
        if (shown && at != cts_no_position) {
            cts_view_deactivate(c, false);
            // The new record has to be brought to the old position. The distant, nonzero deadline
            // keeps this seek from showing progress, asking for a user break or refreshing the
            // views, which follows below.
            cts_seek(c, csk_goto, at, 0, c.services.now_ms(c) + 1000000);
        }
        c.in_background = false;
        c.services.views_refresh(c);
        if (whole) cts_background_stop(c);
        return 0;
    }
    // Not complete: the foreground record comes back as it was.
    std::swap(c.run, c.background);
    // The background seek changed these shared fields, though the user still stands where the
    // foreground run was.
    c.current = current;
    c.ready_generation = ready;
    c.pending_generation = pending;
    c.statistics = statistics;
    c.in_background = false;
    if (done < 0) cts_background_stop(c);
    return 0;
}

int cts_process(cts_state& c, int32_t kind, cts_position position, uint32_t value, uint64_t deadline) {
    const bool needs_target = c.settings.use_memory || c.settings.use_register || (c.cache_mode && c.settings.use_cache);
    if (needs_target && c.services.target_running(c)) raise_message("#emu_errrun");
    cts_run_prepare(c);
    cts_run& r = *c.run;
    const int k = shift(c);
    const int64_t intervals = (int64_t(r.last_plus_one) - r.first) >> k;
    if (intervals > 4 && c.settings.incremental && position != cts_no_position) {
        const bool no_checkpoint = r.checkpoints.empty() || !r.checkpoints[0];
        if (r.busy || no_checkpoint || r.truncated) {
            // A new window is chosen when the position lies outside the present one, or in its
            // first interval while older records exist, as a step back would soon leave it. A
            // fresh run over the whole source is narrowed too.
            const bool before = position < r.window_start_position;
            const bool after = position >= r.window_end_position;
            const bool first_interval = r.window_start > r.first &&
                                        position < cts_at_record(r.window_start + (int64_t(1) << k));
            if (before || after || first_interval || (no_checkpoint && r.pass_state == 0 && !r.busy))
                cts_run_set_window(c, position, 4);
        }
    }
    cts_event_pages_setup(c);
    const int done = cts_seek(c, kind, position, value, deadline);
    // A windowed record goes on widening in the background.
    if (done && c.run && c.run->busy && !c.in_background) background_start(c);
    return done;
}

// --- the group's entries -----------------------------------------------------------------------

void cts_invalidate(cts_state& c) {
    cts_view_deactivate(c, false);
    c.stale = true;
}

int cts_goto(cts_state& c, int32_t kind, cts_position position, uint32_t pc) {
    c.source_chosen = true;
    // Noted before the seek moves c.current. While no replay is shown the earlier undo position
    // stays.
    c.undo_position = c.run && c.view_active ? c.current : c.undo_position;
    return cts_process(c, kind, position, pc, 0);
}

namespace {
uint32_t current_pc(cts_state& c) { return c.services.register_file(c)[rw::pc]; }
void require_not_memory_mode(cts_state& c) {
    if (c.memory_mode) raise_message("#emu_errctsact");
}
}  // namespace

void cts_step(cts_state& c, bool hll) {
    require_not_memory_mode(c);
    cts_goto(c, hll ? csk_line : csk_step, c.current, current_pc(c));
}

void cts_step_over(cts_state& c, bool hll) {
    require_not_memory_mode(c);
    cts_goto(c, hll ? csk_line_over : csk_over, c.current, current_pc(c));
}

void cts_step_back(cts_state& c, bool hll) {
    require_not_memory_mode(c);
    if (!c.source_chosen) return;
    if (!c.view_active) {
        // With no replay shown there is no place to step back from: this call asks for the largest
        // record number, and a further call makes the step.
        cts_goto(c, csk_goto, cts_at_record(0x7FFFFFFF), 0);
        return;
    }
    cts_goto(c, hll ? csk_line_back : csk_step_back, c.current, current_pc(c));
}

void cts_back_over(cts_state& c, bool hll) {
    require_not_memory_mode(c);
    if (!c.source_chosen) return;
    if (!c.view_active) {
        cts_goto(c, csk_goto, cts_at_record(0x7FFFFFFF), 0);
        return;
    }
    const uint32_t pc = current_pc(c);
    int32_t kind = csk_back_over;
    if (hll) {
        uint32_t start = 0, end = 0;
        // At the first instruction of a function the way back leads into the caller, so a plain
        // line step is used instead of stepping over.
        kind = (c.services.function_at(c, pc, &start, &end) && start == pc) ? csk_line_back : csk_line_back_over;
    }
    cts_goto(c, kind, c.current, pc);
}

int cts_record_memory_access(cts_state& c, bool back, const cts_address* starts, const cts_address* ends,
                             const cts_state::access_condition* values, uint32_t flags, int n) {
    require_not_memory_mode(c);
    c.services.clear_recent_pcs(c);
    n = std::clamp(n, 0, 32);
    for (int i = 0; i < n; ++i) {
        cts_state::access_condition& a = c.conditions[i];
        // One optional condition serves as the pattern for all n entries; the address range,
        // classes and flags are then set for each.
        a = values ? *values : cts_state::access_condition{};
        // No translation of logical addresses is made here: they are the
        // physical ones.
        a.start = starts[i].offset;
        a.start_class = starts[i].access_class;
        a.end = ends[i].offset;
        a.end_class = ends[i].access_class;
        a.flags = flags;
    }
    // A positive mode is the number of conditions, -1 asks for violations and -2 for warnings. It
    // goes back to 0 after the search so that later seeks are not checked.
    c.caller_check_mode = n;
    const int result = cts_goto(c, back ? csk_till_back : csk_till, c.current, current_pc(c));
    c.caller_check_mode = 0;
    return result;
}

int cts_run_conditions(cts_state& c, bool back, const cts_state::access_condition* conditions, int n) {
    require_not_memory_mode(c);
    c.services.clear_recent_pcs(c);
    n = std::clamp(n, 0, 32);
    std::copy(conditions, conditions + n, c.conditions);
    c.caller_check_mode = n;
    const int result = cts_goto(c, back ? csk_till_back : csk_till, c.current, current_pc(c));
    c.caller_check_mode = 0;
    return result;
}

int cts_go_till_violation(cts_state& c, bool back) {
    require_not_memory_mode(c);
    c.services.clear_recent_pcs(c);
    c.caller_check_mode = -1;
    // Cleared first, so that a text found after the search comes from this search and not from an
    // earlier one.
    c.violation_text = nullptr;
    const int result = cts_goto(c, back ? csk_till_back : csk_till, c.current, current_pc(c));
    c.caller_check_mode = 0;
    if (c.violation_text) {
        char b[32];
        std::snprintf(b, sizeof b, "D:0x%08X", c.violation_address);
        c.services.notice(c, std::string(c.violation_text) + b + " " + c.services.symbolic_address(c, c.violation_address));
    }
    return result;
}

int cts_go_till_warning(cts_state& c, bool back) {
    require_not_memory_mode(c);
    c.services.clear_recent_pcs(c);
    c.caller_check_mode = -2;
    const int result = cts_goto(c, back ? csk_till_back : csk_till, c.current, current_pc(c));
    c.caller_check_mode = 0;
    return result;
}

// Despite the name the scale ends at 200, as in the seek's progress figures. While no preparation
// is pending, cts_seek leaves -1 here.
int cts_progress_percent(const cts_state& c) {
    if (!c.run) return 0;
    return std::min(c.run->progress, 200);
}

}  // namespace ksx

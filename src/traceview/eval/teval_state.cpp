// The evaluation state's life cycle and its run loop: initialisation by
// mode, restart (full or from the baseline), one time-sliced step with the
// work done at the end of the trace, table growth and release; the engine's
// global settings and the per-source mark bitmap.
#include <algorithm>
#include <cstring>
#include <new>

#include "traceview/eval/teval.h"
#include "traceview/eval/teval_cts.h"
#include "traceview/eval/teval_task_states.h"

namespace ksx {

namespace {

// Prepares an evaluation of a trace source, runs it in steps and releases it again. teval_init
// sizes the tables by mode and record count, teval_restart sets the cursor to the first record and
// clears the results or restores the baseline, and teval_run picks one walker per call, then
// merges entries and rebuilds the display order. The global state is shared by all evaluations:
// its owner field holds the serial of the one that may run, 0 meaning nobody. The mark bitmap
// belongs to the source and is shared by the states counted in marks.users. A state in
// tes_no_memory or tes_overflow ignores restart, run and baseline calls.
teval_globals g_teval_state;

// The position in this table is the criterion number that teval_sort_keyword looks up, so the
// words must stay in step with the criterion values.
constexpr const char* sort_keywords[] = {"OFF",       "NESTING",       "ADDRESS", "SYMBOL", "TIMERATIO",
                                         "INTERNALRATIO", "RATIO", "COUNT",  "OWNRATIO"};

// Returns trace_no_time when the record cannot be read. The conversion sees valid times only, so
// the marker for a missing time passes through unchanged.
int64_t first_record_time(teval_state& s, trace_source& src) {
    trace_record r;
    const int32_t first = trace_source_first(src);
    if (trace_source_read(src, first, r, trf_time_only) != 0) return trace_no_time;
    int64_t t = r.time;
    if (s.conversion && trace_time_valid(t)) t = s.conversion(s.conversion_context, teval_position(first), t);
    return t;
}

int64_t last_record_time(teval_state& s, trace_source& src) {
    trace_record r;
    const int32_t last = trace_source_last(src);
    // A failed read falls back to the last time the walk reached, which still gives open calls an
    // end.
    if (trace_source_read(src, last, r, trf_time_only) != 0) return s.last_time;
    int64_t t = r.time;
    if (s.conversion && trace_time_valid(t)) t = s.conversion(s.conversion_context, teval_position(last), t);
    return t;
}

// Both ends are inclusive, hence the + 1: first -9 and last 0 make 10 records. The 64-bit
// difference cannot overflow, and an empty range gives 0.
int32_t source_records(const trace_source& src) {
    const int64_t n = int64_t(trace_source_last(src)) - trace_source_first(src) + 1;
    return n < 0 ? 0 : int32_t(std::min<int64_t>(n, INT32_MAX));
}

// May throw std::bad_alloc, which teval_init catches. The mode must already be checked, as it
// indexes the row table here. Without task separation a single slot for task and stack is enough.
void allocate_tables(teval_state& s) {
    const teval_mode_row& m = teval_mode_rows[s.mode];
    const int slots = s.task_mode == ttl_none ? 1 : s.task_capacity;
    if (m.stacks) s.frames.assign(size_t(slots) * teval_stack_frames, teval_frame{});
    if (m.change_list) {
        // Rounds up, so one record more than teval_nodes_per_index already takes a second index
        // element; at least one element exists even without records.
        const int64_t n = (int64_t(s.record_capacity) + teval_nodes_per_index - 1) / teval_nodes_per_index;
        s.index.assign(size_t(std::max<int64_t>(n, 1)), teval_change_index{});
        s.nodes.reserve(1024);
    }
    if (m.entries) {
        s.entries.assign(size_t(s.entry_capacity), teval_entry{});
        s.order.assign(size_t(s.entry_capacity), 0);
        s.display_position.assign(size_t(s.entry_capacity), -1);
        s.hash.assign(teval_hash_slots, teval_none);
        // Reserved now so that teval_save_baseline can copy the entries without having to
        // allocate.
        if (s.keep_baseline) s.baseline_entries.reserve(size_t(s.entry_capacity));
    }
    s.tasks.assign(size_t(slots), teval_task{});
    if (s.keep_baseline && s.task_mode != ttl_none) s.baseline_tasks.reserve(size_t(slots));
    // Two tasks share a byte, so a capacity of 5 takes 3 bytes.
    s.task_state_nibbles.assign(size_t((s.task_capacity + 1) / 2), 0);
}

// The root frame of every restored task again: depth 1 with its root entry.
void reopen_task_stacks(teval_state& s, int64_t start) {
    if (!teval_mode_rows[s.mode].stacks) return;
    // The bound on tasks.size() matters when the table has only the one slot used without task
    // separation.
    for (int32_t i = 0; i < s.task_count && i < int32_t(s.tasks.size()); ++i) {
        teval_task& t = s.tasks[size_t(i)];
        teval_frame* f = teval_stack(s, i);
        f[0] = teval_frame{};
        f[1] = teval_frame{};
        // Depth counts from 1, so the root call sits in f[1] and f[0] stays blank. Calls that were
        // open when the baseline was saved are not brought back.
        f[1].entry = t.root_entry;
        f[1].entry_time = start;
        t.depth = 1;
        t.last_switch_time = start;
    }
}

}  // namespace

teval_globals& teval_settings() { return g_teval_state; }
// The settings go; the installed services stay.
void teval_settings_reset() {
    // The copy has to be taken first, because the assignment overwrites the whole struct, the
    // services included.
    const teval_debugger_services debugger = g_teval_state.debugger;
    g_teval_state = teval_globals{};
    g_teval_state.debugger = debugger;
}

bool teval_no_function_marks() { return false; }
const teval_debugger_services& teval_debugger() { return g_teval_state.debugger; }
void teval_debugger_install(const teval_debugger_services& sv) { g_teval_state.debugger = sv; }

// Returns null for a number outside the table; teval_store_settings relies on that to leave out
// the sort line.
const char* teval_sort_keyword(int criterion) {
    if (criterion < 0 || criterion >= int(std::size(sort_keywords))) return nullptr;
    return sort_keywords[criterion];
}

// Looks through the cell on every call, so a source exchanged or cleared by the cell's holder is
// noticed. Callers have to handle null.
trace_source* teval_source(const teval_state& s) { return s.source_cell ? *s.source_cell : nullptr; }

// The caller names the wanted column by member pointer. A mode beyond the table answers false
// instead of reading past its end.
bool teval_mode_has(const teval_state& s, bool teval_mode_row::*what) {
    return s.mode < teval_mode_count && teval_mode_rows[s.mode].*what;
}

// The low byte of kind is the mode and bits 8 and 9 are the task mode: 0x0203 gives mode 3 and
// task mode 2. Evaluation kind 1 selects context tracking, and 2 is the only one that takes over
// the time conversion. A state already in use must go through teval_free first, because the
// assignment below drops it without lowering marks.users.
void teval_init(teval_state& s, trace_source** source_cell, uint32_t kind, bool keep_baseline, int evaluation_kind,
                int32_t sort_criterion, int32_t sort_visible_first, teval_conversion_fn conversion,
                void* conversion_context) {
    const uint8_t name_width = 10;
    s = teval_state{};
    s.mode = uint8_t(kind & 0xFF);
    s.task_mode = int32_t((kind >> 8) & 3);
    s.source_cell = source_cell;
    s.keep_baseline = keep_baseline;
    s.sort_criterion = sort_criterion;
    s.sort_visible_first = sort_visible_first;
    s.serial = ++g_teval_state.serial_counter;
    // Serial 0 stands for no owner, so it is skipped when the counter wraps round.
    if (s.serial == 0) s.serial = ++g_teval_state.serial_counter;
    s.name_width = name_width;
    // The fast instruction analysis applies only while neither the global setting nor the debugger
    // has functions marked.
    s.fast_flow = g_teval_state.function_marking || teval_debugger().functions_marked() ? 0 : 1;
    s.cts_mode = evaluation_kind == 1 ? 1 : 0;
    if (evaluation_kind == 2) {
        s.conversion = conversion;
        s.conversion_context = conversion_context;
    }
    s.entry_capacity = keep_baseline ? teval_entries_large : teval_entries_small;
    s.task_capacity = keep_baseline ? teval_tasks_large : teval_tasks_small;
    if (s.mode >= teval_mode_count) {
        // An unknown mode has no table layout, so this status makes the later restart and run
        // calls return at once.
        s.status = tes_no_memory;
        return;
    }
    trace_source* src = teval_source(s);
    if (src) {
        // The tables are sized for this many records; teval_run reports an overflow when the
        // source has more by then.
        s.record_capacity = source_records(*src);
        if (src->mark_support) ++src->marks.users;
    }
    try {
        allocate_tables(s);
        s.has_tables = true;
    } catch (const std::bad_alloc&) {
        s.status = tes_no_memory;
    }
}

// A full restart drops results and baseline; otherwise the results go back to the saved baseline
// and the next run adds to them. Cursor, change list and pending flags are reset in both cases.
int teval_restart(teval_state& s, bool full) {
    // These two states survive even a full restart; only a new teval_init gets out of them.
    if (s.status == tes_no_memory || s.status == tes_overflow) return ter_done;
    trace_source* src = teval_source(s);
    if (!src) return ter_done;
    // A flow source whose records mark the task switches is walked by
    // them when the results are per task.
    s.task_switch_records = (s.task_mode == ttl_tracked || s.task_mode == ttl_per_task) &&
                                    (src->flags & tsf_flow) && teval_task_states().switch_records(*src)
                                ? 1
                                : 0;
    const int32_t first = trace_source_first(*src);
    s.cursor = s.cursor_at_start = first;
    s.first_positions[0] = s.first_positions[1] = s.first_positions[2] = teval_position(first);
    s.before_first = teval_position(first) - 1;
    s.pending_branch = s.branch_to_own_start = s.pending_exit = s.interrupt_entry_next = 0;
    s.free_scan = 0;
    s.nodes.clear();
    // Head and tail are numbers into s.nodes, so they must be invalidated together with it.
    s.head = s.tail = s.cached_node = teval_none;
    for (teval_change_index& x : s.index) x = teval_change_index{};
    s.step_start_time = s.last_time = trace_no_time;
    s.first_event = 1;
    // Read again because function marking may have been switched since teval_init.
    s.fast_flow = g_teval_state.function_marking || teval_debugger().functions_marked() ? 0 : 1;

    const bool entries = teval_mode_has(s, &teval_mode_row::entries);
    if (full) {
        s.entry_count = 0;
        s.task_count = 0;
        s.total_time = s.total_interrupt_time = 0;
        s.sample_count = 0;
        s.status = tes_ok;
        s.status_record = trace_record_unset;
        s.creation_counter = 0;
        if (entries) {
            std::fill(s.entries.begin(), s.entries.end(), teval_entry{});
            std::fill(s.hash.begin(), s.hash.end(), teval_none);
        }
        // After this a restart from the baseline starts from nothing until teval_save_baseline is
        // called again.
        s.baseline_entries.clear();
        s.baseline_tasks.clear();
        s.baseline_entry_count = s.baseline_task_count = 0;
        s.baseline_total_time = s.baseline_total_interrupt_time = 0;
        s.baseline_sample_count = 0;
    } else {
        if (entries) {
            std::fill(s.entries.begin(), s.entries.end(), teval_entry{});
            std::copy(s.baseline_entries.begin(), s.baseline_entries.end(), s.entries.begin());
            s.entry_count = s.baseline_entry_count;
            s.creation_counter = 0;
            // Continues behind the highest restored number, so restored entries 0, 1 and 4 make
            // the next one 5. Otherwise new entries would mix with old ones in the NESTING order.
            for (int32_t i = 0; i < s.entry_count; ++i)
                s.creation_counter = std::max(s.creation_counter, s.entries[size_t(i)].creation_seq + 1);
            // The hash still describes the entries of the previous run and must be rebuilt from
            // the restored slots.
            teval_rehash(s);
        }
        std::fill(s.tasks.begin(), s.tasks.end(), teval_task{});
        std::copy(s.baseline_tasks.begin(), s.baseline_tasks.end(), s.tasks.begin());
        s.task_count = s.baseline_task_count;
        s.total_time = s.baseline_total_time;
        s.total_interrupt_time = s.baseline_total_interrupt_time;
        s.sample_count = s.baseline_sample_count;
    }
    s.focus_entry = teval_none;
    s.unset_time = trace_no_time;
    s.last_marked = teval_marked_record{};
    s.marks_written = 0;
    std::fill(s.task_state_nibbles.begin(), s.task_state_nibbles.end(), uint8_t(0));
    // Marks completed by an earlier pass are used in this one. This is how the second pass started
    // by teval_run gets at them.
    s.use_marks = src->marks.dirty;
    // Has to come before first_record_time, so that the start is read after the refresh.
    if (src->refresh_times) src->refresh_times(*src);

    const int64_t start = first_record_time(s, *src);
    if (!full) reopen_task_stacks(s, start);
    // Every mode but these three starts inside the root task, which counts as one switch and one
    // entry into state 1.
    if (s.mode != tem_symbol && s.mode != tem_chart_symbol && s.mode != tem_var_state) {
        const int32_t t = teval_task_enter(s, teval_root_task_id, start, start);
        if (t >= 0) {
            teval_task& task = s.tasks[size_t(t)];
            s.current_task = t;
            task.state = 1;
            ++task.switch_count;
            ++task.states[1].count;
        }
    }
    if (!s.order.empty()) s.order[0] = 0;
    if (s.mode == tem_list_marker && !s.frames.empty()) s.frames[0].entry_time = trace_no_time;
    return ter_done;
}

// Doubles the table up to teval_entries_large and returns 0 when it is at the limit or memory runs
// out. The capacity changes only after all three vectors have grown, so a failure halfway leaves
// the old limit valid. Growth can move the entries, so references and pointers to them must be
// fetched again; slot numbers stay good.
int teval_grow_entries(teval_state& s) {
    if (s.entry_capacity >= teval_entries_large) return 0;
    const int32_t n = std::min(s.entry_capacity * 2, teval_entries_large);
    try {
        s.entries.resize(size_t(n));
        s.order.resize(size_t(n), 0);
        s.display_position.resize(size_t(n), -1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    s.entry_capacity = n;
    return 1;
}

// Works like teval_grow_entries, but does nothing without task separation, where a single slot is
// in use. References to tasks and frames may be invalid afterwards.
int teval_grow_tasks(teval_state& s) {
    if (s.task_mode == ttl_none || s.task_capacity >= teval_tasks_large) return 0;
    const int32_t n = std::min(s.task_capacity * 2, teval_tasks_large);
    try {
        s.tasks.resize(size_t(n));
        // Each task owns a run of teval_stack_frames frames, so the stacks grow by the same
        // factor.
        if (teval_mode_has(s, &teval_mode_row::stacks)) s.frames.resize(size_t(n) * teval_stack_frames);
        s.task_state_nibbles.resize(size_t((n + 1) / 2), 0);
        // In these two modes the entry table must be at least as long as the task table; the
        // maximum keeps it from shrinking.
        if (s.mode == tem_task_state || s.mode == tem_chart_task_state) {
            s.entries.resize(std::max(s.entries.size(), size_t(n)));
            s.order.resize(s.entries.size(), 0);
            s.display_position.resize(s.entries.size(), -1);
            s.entry_capacity = int32_t(s.entries.size());
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    s.task_capacity = n;
    return 1;
}

// Gives up ownership so that other evaluations are not kept at ter_busy. The source must still be
// reachable through its cell, or its user count cannot be lowered.
void teval_free(teval_state& s) {
    if (g_teval_state.owner == s.serial && s.serial != 0) g_teval_state.owner = 0;
    trace_source* src = teval_source(s);
    if (src && src->mark_support && s.has_tables) {
        // The last user releases the bitmap; shrink_to_fit is there because clear alone keeps the
        // memory.
        if (--src->marks.users <= 0) {
            src->marks.users = 0;
            src->marks.dirty = 0;
            src->marks.bits.clear();
            src->marks.bits.shrink_to_fit();
            src->marks.bit_count = 0;
        }
    }
    teval_state empty;
    empty.serial = 0;
    s = std::move(empty);
}

// Copies the used part of both tables and the totals. Open call stacks are not saved, which is why
// a restart rebuilds them at depth 1.
void teval_save_baseline(teval_state& s) {
    if (s.status == tes_no_memory || s.status == tes_overflow) return;
    s.baseline_entries.assign(s.entries.begin(), s.entries.begin() + std::min<size_t>(size_t(s.entry_count), s.entries.size()));
    s.baseline_entry_count = s.entry_count;
    s.baseline_tasks.assign(s.tasks.begin(), s.tasks.begin() + std::min<size_t>(size_t(s.task_count), s.tasks.size()));
    s.baseline_task_count = s.task_count;
    s.baseline_total_time = s.total_time;
    s.baseline_total_interrupt_time = s.total_interrupt_time;
    s.baseline_sample_count = s.sample_count;
}

// --- the run loop ---------------------------------------------------------------------------

namespace {

// Replaces every held slot number that was merged away: frames, task roots, focus entry and the
// bits in the change list.
void redirect_after_merge(teval_state& s) {
    auto target = [&](int32_t e) {
        int guard = 0;
        // Follows chains to their end: with 5 merged into 3 and 3 into 1, slot 5 becomes 1. The
        // guard ends the walk should the links form a ring, and negative slots come back
        // unchanged.
        while (e >= 0 && s.entries[size_t(e)].merged_into >= 0 && guard++ < s.entry_capacity)
            e = s.entries[size_t(e)].merged_into;
        return e;
    };
    for (teval_frame& f : s.frames)
        if (f.entry >= 0) f.entry = target(f.entry);
    for (teval_task& t : s.tasks)
        if (t.root_entry >= 0) t.root_entry = target(t.root_entry);
    s.focus_entry = target(s.focus_entry);
    if (teval_mode_has(s, &teval_mode_row::change_list))
        for (int32_t i = 0; i < s.entry_count; ++i) {
            const teval_entry& e = s.entries[size_t(i)];
            if (e.in_use && e.merged_into >= 0) teval_renumber_change_bits(s, i, target(i));
        }
}

// Collects the live slots in ascending order, then computes ratios before sorting, as the tree
// walk needs the expansion reset there.
void build_order(teval_state& s) {
    const bool linkage = (s.options & 1) && (s.mode == tem_function || s.mode == tem_tree);
    int32_t n = 0;
    for (int32_t i = 0; i < s.entry_count; ++i) {
        const teval_entry& e = s.entries[size_t(i)];
        if (!teval_entry_live(s, i)) continue;
        // With option bit 0 set in function or tree mode, entries that were never called are left
        // out.
        if (linkage && e.call_count < 1) continue;
        s.order[size_t(n++)] = i;
    }
    s.order_count = n;
    teval_compute_ratios(s);
    teval_sort(s);
}

}  // namespace

// Does one step and returns above 0 while more is to come, so the caller repeats it until 0.
// Taking ownership displaces whichever evaluation holds it; without that, a run returns ter_busy
// while another one is the owner.
int teval_run(trace_source& source, teval_state& s, bool take_ownership) {
    if (take_ownership) {
        g_teval_state.owner = s.serial;
    } else if (g_teval_state.owner != 0 && g_teval_state.owner != s.serial) {
        return ter_busy;
    }
    if (s.status == tes_no_memory || s.status == tes_overflow) return ter_done;
    // The source has grown beyond what teval_init sized the tables for, and the walk is refused
    // before it can write past them.
    if (source_records(source) > s.record_capacity) {
        s.status = tes_overflow;
        return ter_done;
    }
    g_teval_state.owner = s.serial;

    // In context-tracking mode the steps the replay recorded are walked.
    // Without entry and exit marks set up (Break.SetFunc) the executed
    // instructions are analysed: a flow source's decoded records expanded,
    // a bus trace's fetches through the evaluation buffer's reconstruction;
    // with the marks, or per task, the marks of the records are read.
    const bool flow = (source.flags & tsf_flow) != 0;
    const bool instructions = s.fast_flow && s.task_mode < ttl_per_task;
    // The first condition that holds wins. A flow source without fast_flow therefore goes to the
    // marked walk, even if it is evaluated per task and has switch records.
    int result = s.mode == tem_task_state || s.mode == tem_chart_task_state ? teval_walk_task_states(source, s)
                 : s.cts_mode                          ? teval_walk_cts(source, s)
                 : flow && !s.fast_flow                ? teval_walk_flow_marked(source, s)
                 : flow && s.task_mode >= ttl_per_task && s.task_switch_records ? teval_walk_task_records(source, s)
                 : flow && instructions && (source.mode_flags & tmf_multi_instruction)
                     ? teval_walk_flow_expand(source, s)
                 : flow && instructions                ? teval_walk_flow_disassemble(source, s)
                 : instructions                        ? teval_walk_flow_buffer(source, s)
                                                       : teval_walk_bus(source, s);
    // A walker asking for a restart looks like an unfinished step to the caller, who simply calls
    // again.
    if (result == tsr_restart) result = ter_more;

    const bool linkage = (s.options & 1) && (s.mode == tem_function || s.mode == tem_tree);
    // Adds only the time covered by this step. If the first record is at 100 and steps end at 250
    // and 400, the first adds 150 and the second another 150, since the start moves along.
    if (!linkage && trace_time_valid(s.last_time)) {
        int64_t start = s.step_start_time;
        if (!trace_time_valid(start)) start = first_record_time(s, source);
        if (trace_time_valid(start)) s.total_time += s.last_time - start;
        s.step_start_time = s.last_time;
    }

    if (result == 0) {
        // Must be set before the restart below, which copies dirty into use_marks. The pass that
        // wrote marks is then repeated from the first record with those marks in use, and
        // marks_written is back at 0, so it does not repeat without new marks.
        if (!source.marks.bits.empty()) source.marks.dirty = 1;
        if (s.marks_written) {
            teval_restart(s, true);
            g_teval_state.owner = s.serial;
            result = ter_more;
        }
    }
    // A walk that stopped with a status counts as finished too, and ownership is released for
    // others.
    if (result == 0 || result == tsr_status) {
        result = 0;
        g_teval_state.owner = 0;
        // If the last change lies before the last record, an event with an empty address is added
        // there, so the change list reaches the end of the trace.
        if (teval_mode_has(s, &teval_mode_row::change_list) && s.tail >= 0 &&
            teval_record_of(s.nodes[size_t(s.tail)].position) < trace_source_last(source)) {
            if (teval_mode_has(s, &teval_mode_row::entry_nodes) || teval_mode_has(s, &teval_mode_row::stacks)) {
                teval_event(s, trace_address{}, 0, teval_position(trace_source_last(source)), s.last_time);
            }
        }
    }

    // Merging happens after every step, not just at the end, because the order built below is
    // shown for partial results as well. Slot holders must be redirected after a merge or they
    // would point at entries that were merged away.
    if (teval_mode_has(s, &teval_mode_row::entries)) {
        const int a = teval_merge_placeholders(s);
        const int b = teval_merge_duplicates(s);
        if (a || b) {
            teval_rehash(s);
            redirect_after_merge(s);
        }
    }
    if (result == 0 && teval_mode_has(s, &teval_mode_row::stacks)) {
        const int64_t end = last_record_time(s, source);
        // The running task gets the end of the trace as its last switch before the open calls are
        // closed.
        if (s.current_task >= 0 && s.current_task < int32_t(s.tasks.size()))
            s.tasks[size_t(s.current_task)].last_switch_time = end;
        teval_close_open_calls(s);
    }
    if (teval_mode_has(s, &teval_mode_row::entries)) build_order(s);
    if (result > 0) g_teval_state.evaluation_pending = true;
    return result;
}

// --- the mark bitmap ----------------------------------------------------------------------

uint8_t* teval_mark_bitmap(trace_source& source) {
    if (!source.mark_support) return nullptr;
    trace_mark_cell& m = source.marks;
    // Allocated on first use for the records present at that moment, one bit each, so 9 records
    // take 2 bytes. Null means no mark support, an empty range or no memory.
    if (m.bits.empty()) {
        const int64_t n = int64_t(trace_source_last(source)) - trace_source_first(source) + 1;
        if (n <= 0) return nullptr;
        try {
            m.bits.assign(size_t((n + 7) / 8), 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        m.bit_count = uint32_t(n);
    }
    return m.bits.data();
}

// Clears the marks but keeps the memory and bit_count, so the bitmap can be filled again at once.
void tchart_clear_bitmap(trace_source& source) {
    source.marks.dirty = 0;
    std::fill(source.marks.bits.begin(), source.marks.bits.end(), uint8_t(0));
}

void teval_mark_clear_cb(trace_source& source) { tchart_clear_bitmap(source); }

// Returns 1 or 0 for a marked or unmarked record, and -1 when nothing can be said: no mark
// support, neither users nor bitmap, or a record out of range.
int teval_mark_test(const trace_source& source, int32_t record) {
    if (!source.mark_support || (source.marks.users <= 0 && source.marks.bits.empty())) return -1;
    // Record numbers may start below zero, so the bit is counted from the first record: with first
    // -10, record 3 has k = 13, which is bit 5 of byte 1.
    const int64_t k = int64_t(record) - trace_source_first(source);
    if (k < 0 || (source.marks.bit_count && k >= int64_t(source.marks.bit_count))) return -1;
    if (source.marks.bits.empty()) return 0;
    if (size_t(k / 8) >= source.marks.bits.size()) return -1;
    return (source.marks.bits[size_t(k / 8)] >> (k % 8)) & 1;
}

// Creates the bitmap if needed and silently ignores records outside it. It does not set dirty;
// teval_run does that once the walk is complete.
void teval_mark_set(trace_source& source, int32_t record) {
    uint8_t* b = teval_mark_bitmap(source);
    if (!b) return;
    const int64_t k = int64_t(record) - trace_source_first(source);
    if (k < 0 || k >= int64_t(source.marks.bit_count)) return;
    b[k / 8] = uint8_t(b[k / 8] | (1u << (k % 8)));
}

// Appends the settings as command lines. Criterion 2 with pattern "a*" gives
// "ANALYZER.STATISTIC.SORT ADDRESS a*"; a criterion without a keyword drops that line, pattern
// included, while the PREFETCH line is always written.
void teval_store_settings(std::vector<std::string>& lines) {
    std::string sort = "ANALYZER.STATISTIC.SORT ";
    if (const char* k = teval_sort_keyword(g_teval_state.sort)) {
        sort += k;
        if (!g_teval_state.sort_pattern.empty()) sort += " " + g_teval_state.sort_pattern;
        lines.push_back(sort);
    }
    lines.push_back(std::string("ANALYZER.STATISTIC.PREFETCH ") + (g_teval_state.prefetch ? "ON" : "OFF"));
}

}  // namespace ksx

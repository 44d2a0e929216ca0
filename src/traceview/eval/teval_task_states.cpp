/*
 * Follows the state of each task through a trace and books the time spent in it. The walk reads
 * records from s.cursor on, asks the installed callbacks which task changed to what, and hands the
 * answer to change(), which charges the elapsed time to the old state and updates the packed
 * nibbles. Change-list nodes copy those nibbles when the mode keeps such a list. A call whose time
 * slice is used up ends with tsr_restart, and a further call with the same teval_state goes on
 * from the cursor; finish() closes the open states at the end.
 */
#include "traceview/eval/teval_task_states.h"

#include <algorithm>

#include "core/timing.h"
#include "traceview/eval/teval.h"

namespace ksx {

// With these defaults a walk runs to its end without state changes: 0 from refresh is not above 1,
// and 0 from decode means no change.
int teval_task_states_no_refresh() { return 0; }
int teval_task_states_no_decode(trace_source&, int32_t, uint32_t*, int*) { return 0; }
void teval_task_states_no_switch_prepare() {}
int teval_task_states_no_switch(trace_source&, int32_t, uint32_t*) { return 0; }
bool teval_task_states_no_name(uint32_t, char*, int) { return false; }
bool teval_task_states_no_switch_records(const trace_source&) { return false; }

uint32_t teval_switch_record_task(const trace_record& r) {
    // A nonzero task id wins. Otherwise the bytes flagged in data_present are put together low
    // byte first, absent ones as zero: 34 12 with flags 0x3 gives 0x1234.
    if (r.task) return r.task;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        if (r.data_present & (1u << i)) v |= uint64_t(r.data[i]) << (8 * i);
    return uint32_t(v);
}

namespace {

teval_task_state_services g_teval_task_states = teval_task_state_default_services;

// Records that the OS awareness is asked about.
constexpr uint32_t os_record_bit = 0x1;
constexpr int task_state_batch = 100;

int64_t time_of(const trace_source& src, int32_t n, const trace_record& r) {
    if (trace_time_valid(r.time)) return r.time;
    return (int64_t(n) - trace_source_first(src)) * 256;
}

// Two slots share a byte, the even one in the low half: state 3 for slot 5 turns byte 2 from 0x21
// into 0x31. Slots past the vector's end are ignored, as nothing is grown here.
void set_nibble(teval_state& s, int32_t slot, int state) {
    const size_t i = size_t(slot) / 2;
    if (i >= s.task_state_nibbles.size()) return;
    const int shift = (slot & 1) * 4;
    s.task_state_nibbles[i] = uint8_t((s.task_state_nibbles[i] & ~(0xF << shift)) | (state & 0xF) << shift);
}

// The time since the task's last change goes to the state it leaves.
void close_state(teval_task& t, int64_t time) {
    if (!trace_time_valid(time) || !trace_time_valid(t.last_switch_time)) return;
    teval_state_block& b = t.states[std::clamp(t.state, 0, teval_task_state_count - 1)];
    const int64_t d = time - t.last_switch_time;
    b.total += d;
    b.max = std::max(b.max, d);
}

// One change of a task's state; the walkers' answers. A task seen for the
// first time was undefined from the start of the trace.
int change(teval_state& s, uint32_t task_id, int state, int64_t time, int64_t first_time) {
    const int32_t slot = teval_task_enter(s, task_id, time, first_time);
    if (slot == -2) return tsr_restart;
    if (slot < 0) {
        s.status = tes_tasks_full;
        return tsr_status;
    }
    teval_task& t = s.tasks[size_t(slot)];
    // A repeated state neither counts nor moves last_switch_time, so its stretch runs on. On a
    // real change close_state must come first, because it reads the old state and the old time.
    if (state != t.state) {
        close_state(t, time);
        t.last_switch_time = time;
        ++t.states[state].count;
        t.state = state;
        set_nibble(s, slot, state);
    }
    // Leaving the running state does not clear current_task, which is why the walker also tests
    // the state of that task.
    if (state == tts_running) s.current_task = slot;
    return tsr_ok;
}

// At the end: every task's state closed at the last time, each task's
// entry timed by its running time.
void finish(teval_state& s, int64_t end) {
    for (int32_t i = 0; i < s.task_count; ++i) {
        teval_task& t = s.tasks[size_t(i)];
        close_state(t, end);
        t.last_switch_time = end;
        if (t.root_entry < 0 || t.root_entry >= s.entry_count) continue;
        teval_entry& e = s.entries[size_t(t.root_entry)];
        e.time = e.call_time_sum = t.states[tts_running].total;
        e.call_count = t.states[tts_running].count;
    }
}

}  // namespace

const teval_task_state_services& teval_task_states() { return g_teval_task_states; }
// The table is copied whole, and the walk calls refresh and decode through it without null tests,
// so both must be set.
void teval_task_states_install(const teval_task_state_services& sv) { g_teval_task_states = sv; }
void teval_task_states_reset() {}

int teval_walk_task_states(trace_source& src, teval_state& s) {
    const uint32_t started = ticks_ms();
    const int32_t first = trace_source_first(src), last = trace_source_last(src);
    trace_record head;
    const int64_t first_time =
        trace_source_read(src, first, head, trf_time_only) == 0 ? time_of(src, first, head) : trace_no_time;
    // The chart's snapshots: every task slot's state, at the first record,
    // after each change and at the last record.
    const bool snapshots = teval_mode_has(s, &teval_mode_row::change_list);
    auto snapshot = [&](int32_t n, int64_t time) {
        if (!snapshots) return true;
        teval_change node;
        node.time = time;
        node.position = teval_position(n);
        node.nibbles = s.task_state_nibbles;
        if (teval_append_change(s, node) != teval_none) return true;
        s.status = tes_overflow;
        s.status_record = n;
        return false;
    };
    // Refresh is asked once per walk, not on resumed calls. When it reports stale data,
    // first_event stays set, so the next call asks again.
    if (s.first_event) {
        if (g_teval_task_states.refresh() > 1) return ter_os_stale;
        s.first_event = 0;
        if (!snapshot(first, first_time)) return tsr_status;
    }
    while (s.cursor <= last) {
        const int32_t batch_end = int32_t(std::min<int64_t>(int64_t(s.cursor) + task_state_batch - 1, last));
        while (s.cursor <= batch_end) {
            const int32_t n = s.cursor;
            trace_record r;
            const int rc = trace_source_read(src, n, r, 0x2103);
            if (rc) return rc;
            const int64_t time = time_of(src, n, r);
            s.last_time = time;
            int consumed = 1;
            if (r.cycle & os_record_bit) {
                uint32_t task = 0;
                int state = 0;
                const int k = g_teval_task_states.decode(src, n, &task, &state);
                if (k > 0) {
                    consumed = k;
                    // A state out of range becomes undefined, since change() uses it as an index
                    // into t.states.
                    if (state < 0 || state >= teval_task_state_count) state = tts_undefined;
                    const teval_task* current =
                        s.current_task >= 0 && s.current_task < s.task_count ? &s.tasks[size_t(s.current_task)] : nullptr;
                    const bool same = current && current->task_id == task && current->state == state;
                    if (task != teval_root_task_id && !same) {
                        // A newcomer first pushes the running task to ready: task 7 running since
                        // 1000 and task 9 starting at 1500 leave task 7 with 500 more of running
                        // time. One snapshot then covers both changes.
                        if (state == tts_running && current && current->task_id != task &&
                            current->state == tts_running) {
                            const int a = change(s, current->task_id, tts_ready, time, first_time);
                            if (a < 0) return a;
                        }
                        const int b = change(s, task, state, time, first_time);
                        if (b < 0) return b;
                        if (!snapshot(n, time)) return tsr_status;
                    }
                }
            }
            // The decoder may take several records: 3 consumed at record 10 put the cursor on 13.
            // It moves after the change is booked, so an earlier return leaves it on this record.
            s.cursor = n + std::max(consumed, 1);
        }
        // The signed difference survives a wrap of the tick counter. A walk past the last record
        // goes on to close the states even when its slice is over.
        if (int32_t(ticks_ms() - started) >= int32_t(teval_settings().slice_ms) && s.cursor <= last)
            return tsr_restart;
    }
    trace_record r;
    const int64_t end = trace_source_read(src, last, r, trf_time_only) == 0 ? time_of(src, last, r) : s.last_time;
    s.last_time = end;
    finish(s, end);
    if (!snapshot(last, end)) return tsr_status;
    return tsr_ok;
}

}  // namespace ksx

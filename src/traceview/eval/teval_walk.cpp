// Record walkers of the evaluation engine: the bus walker, which finds
// function entries and exits by the entry and exit marks of the records
// (with the prefetch test of the marked records), and the cycle-change
// walker of the trace list's marker columns. Each reads the source from the
// state's cursor through its read_record callback in batches and stops after
// the time slice, keeping its cursor.
#include <algorithm>

#include "core/timing.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/teval_task_states.h"

namespace ksx {

namespace {

// Status-word bits the walkers test.
enum walk_cycle_bit : uint32_t {
    wcb_os_record = 0x1,     // offered to the OS-awareness decoder
    wcb_fetch = 0x2,         // a fetch cycle for the sequential tests
    wcb_task_switch = 0x80000000u,
};
// Cycle-class bits (the record's status byte).
enum walk_class_bit : uint8_t {
    wcl_entry = trs_mark_a,
    wcl_exit = trs_mark_b,
    wcl_marks = trs_mark_a | trs_mark_b | trs_mark_c,
};

constexpr int bus_batch = 100;
constexpr int task_record_batch = 256;

// A record without time stamps is placed by its number.
int64_t record_time(const trace_source& src, int32_t n, const trace_record& r) {
    if (trace_time_valid(r.time)) return r.time;
    return (int64_t(n) - trace_source_first(src)) * 256;
}

// The marked record counts as executed when the following fetch cycles run
// on sequentially for `cycles` records; a fetch elsewhere first, or the end
// of the trace, makes it a prefetch.
int executed_after_mark(trace_source& src, int32_t n, const trace_record& marked, int cycles, bool* executed) {
    // A record of width 0 is taken as 4 bytes long, here and for the fetches that follow.
    uint32_t next = marked.address.offset + (marked.width ? marked.width : 4);
    int seen = 0;
    const int32_t last = trace_source_last(src);
    for (int32_t k = n + 1; k <= last; ++k) {
        trace_record r;
        const int rc = trace_source_read(src, k, r, trf_all);
        if (rc) return rc;
        // Other cycles between the fetches neither count nor break the run.
        if (!(r.cycle & wcb_fetch)) continue;
        if (r.address.offset != next) {
            *executed = false;
            return 0;
        }
        next = r.address.offset + (r.width ? r.width : 4);
        // With cycles at 2 and a 4-byte marked record at 0x100, fetches at 0x104 and 0x108 mean
        // executed, while 0x104 and then 0x200 mean a prefetch.
        if (++seen >= cycles) {
            *executed = true;
            return 0;
        }
    }
    *executed = false;
    return 0;
}

}  // namespace

// The order per record matters: first the task switch, then the marks are reduced to flags, then
// the event, and last the cursor moves on. The clock is tested after a batch; tsr_restart is the
// answer both for a used-up slice and when teval_event or teval_task_switch asks for it.
int teval_walk_bus(trace_source& src, teval_state& s) {
    const teval_globals& g = teval_settings();
    const uint32_t started = ticks_ms();
    const int32_t last = trace_source_last(src);
    const teval_task_state_services& os = teval_task_states();
    // A resumed call has its cursor further on and so does not set up the detection again.
    if (s.task_mode >= ttl_tracked && s.cursor == trace_source_first(src)) os.switch_prepare();
    while (s.cursor <= last) {
        const int32_t batch_start = s.cursor;
        const int32_t batch_end = int32_t(std::min<int64_t>(int64_t(batch_start) + bus_batch - 1, last));
        for (int32_t n = batch_start; n <= batch_end; ++n) {
            trace_record r;
            const int rc = trace_source_read(src, n, r, trf_all);
            if (rc) {
                s.cursor = batch_start;
                return rc;
            }
            const int64_t position = teval_position(n);
            const int64_t time = record_time(src, n, r);
            uint32_t switched = 0;
            // A record with the switch bit names its task itself, and the comma expression makes
            // the test true whatever the id, even 0; for the others the services are asked. Below
            // ttl_tracked neither happens.
            const bool switches = s.task_mode >= ttl_tracked &&
                                  ((r.cycle & wcb_task_switch) ? (switched = teval_switch_record_task(r), true)
                                                               : os.switch_of(src, n, &switched) > 0);
            // The switch is reported ahead of the event of the same record, so teval_event runs
            // after the engine was told of the new task.
            if (switches) {
                const int t = teval_task_switch(s, position, time, switched);
                if (t == tsr_restart) return tsr_restart;
                if (t < 0) return t;
            }
            uint32_t kind = r.status & wcl_marks;
            if (g.kernel_entry && (kind & (wcl_entry | wcl_exit)) == (wcl_entry | wcl_exit)) kind = tef_kernel;
            // Both ends belong to the ignored range; a mark inside it is dropped before the
            // prefetch test and last_marked see it.
            if (g.ignore_range_active && r.address.offset >= g.ignore_start && r.address.offset <= g.ignore_end)
                kind = 0;
            if (!(r.cycle & (wcb_os_record | wcb_fetch))) kind = 0;
            // kind keeps the marks left by the tests above, and flags is what gets acted on; they
            // part when a record turns out to be a prefetch.
            uint32_t flags = kind;
            const bool marked = kind & (wcl_entry | wcl_exit);
            if (marked) {
                // A stored mark is the verdict of an earlier look-ahead, which saves reading the
                // following records again.
                if (s.use_marks && teval_mark_test(src, n) == 1) {
                    flags = 0;
                } else if (g.prefetch && g.prefetch_cycles > 0) {
                    bool executed = true;
                    const int e = executed_after_mark(src, n, r, g.prefetch_cycles, &executed);
                    if (e) {
                        s.cursor = batch_start;
                        return e;
                    }
                    if (!executed) {
                        flags = 0;
                        teval_mark_set(src, n);
                        s.marks_written = 1;
                    }
                }
            }
            // The first record goes through even with flags 0, so the change list has its start.
            if ((flags & (wcl_entry | wcl_exit)) || s.first_event) {
                s.cursor = n;
                const int e = teval_event(s, r.address, flags, position, time);
                if (e == tsr_restart) return tsr_restart;
                if (e < 0) return e;
                s.first_event = 0;
            }
            // A prefetched record is remembered too, with its kind but with flags 0.
            if (marked) {
                s.last_marked.kind = kind;
                s.last_marked.flags = flags;
                s.last_marked.address = s.last_marked.address_copy = r.address.offset;
                s.last_marked.width = r.width;
                s.last_marked.status = r.cycle;
                s.last_marked.record = n;
            }
            // The conversion applies to last_time here; the event and the switch above were given
            // the unconverted time. An invalid time bypasses it.
            s.last_time = s.conversion && trace_time_valid(time)
                              ? s.conversion(s.conversion_context, position, time)
                              : time;
            s.cursor = n + 1;
        }
        if (int32_t(ticks_ms() - started) >= int32_t(g.slice_ms) && s.cursor <= last) return tsr_restart;
    }
    return tsr_ok;
}

// Task switches come solely from the switch bit of the records; the services are not asked, and
// entry and exit marks are not looked at. This suits a source whose switch_records answers true.
int teval_walk_task_records(trace_source& src, teval_state& s) {
    const teval_globals& g = teval_settings();
    const uint32_t started = ticks_ms();
    const int32_t last = trace_source_last(src);
    while (s.cursor <= last) {
        const int32_t batch_start = s.cursor;
        const int32_t batch_end = int32_t(std::min<int64_t>(int64_t(batch_start) + task_record_batch - 1, last));
        for (int32_t n = batch_start; n <= batch_end; ++n) {
            trace_record r;
            const int rc = trace_source_read(src, n, r, trf_all);
            if (rc) {
                s.cursor = batch_start;
                return rc;
            }
            const int64_t position = teval_position(n);
            const int64_t time = record_time(src, n, r);
            // The walk's first record starts the change list, as every
            // walker's does.
            if (s.first_event) {
                s.cursor = n;
                const int e = teval_event(s, r.address, 0, position, time);
                if (e == tsr_restart) return tsr_restart;
                if (e < 0) return e;
                s.first_event = 0;
            }
            // If the first record also switches, its event with flags 0 has already been made
            // under the task before the switch.
            if (r.cycle & wcb_task_switch) {
                s.cursor = n;
                const int t = teval_task_switch(s, position, time, teval_switch_record_task(r));
                if (t == tsr_restart) return tsr_restart;
                if (t < 0) return t;
            }
            s.last_time = s.conversion && trace_time_valid(time)
                              ? s.conversion(s.conversion_context, position, time)
                              : time;
            s.cursor = n + 1;
        }
        if (int32_t(ticks_ms() - started) >= int32_t(g.slice_ms) && s.cursor <= last) return tsr_restart;
    }
    return tsr_ok;
}

int teval_walk_cycle_changes(trace_source& src, teval_state& s, uint32_t class_mask) {
    const teval_globals& g = teval_settings();
    const uint32_t started = ticks_ms();
    const int32_t last = trace_source_last(src);
    int since_check = 0;
    while (s.cursor <= last) {
        const int32_t n = s.cursor;
        trace_record r;
        const int rc = trace_source_read(src, n, r, trf_all);
        if (rc) return rc;
        // The class bits sit above the low four of the status: status 0x50 with mask 0x4 gives
        // 0x4.
        const uint32_t bits = uint32_t(r.status >> 4) & class_mask;
        const int64_t time = record_time(src, n, r);
        // With an empty list the record is taken even without bits, so the list starts at the
        // first record walked.
        if (bits || s.nodes.empty()) {
            teval_change c;
            c.time = time;
            c.position = teval_position(n);
            c.flags = uint8_t(bits);
            if (teval_append_change(s, c) < 0) {
                s.status = tes_overflow;
                s.status_record = n;
                return tsr_status;
            }
            s.cursor_at_start = n;
        }
        s.last_time = time;
        s.cursor = n + 1;
        // The clock is read at every sixteenth record, counted anew in each call. A used-up slice
        // is answered with ter_more here, not with tsr_restart as in the other two walkers.
        if (++since_check >= 16) {
            since_check = 0;
            if (int32_t(ticks_ms() - started) >= int32_t(g.slice_ms) && s.cursor <= last) return ter_more;
        }
    }
    // The list is closed with a node at the last record unless one lies there already: changes at
    // 0 and 40 in records 0 to 99 get a third node at 99. If that read fails, the node is left out
    // and the walk still ends with tsr_ok.
    if (s.nodes.empty() || teval_record_of(s.nodes.back().position) != last) {
        trace_record r;
        if (trace_source_read(src, last, r, trf_time_only) == 0) {
            teval_change c;
            c.time = record_time(src, last, r);
            c.position = teval_position(last);
            if (teval_append_change(s, c) < 0) {
                s.status = tes_overflow;
                return tsr_status;
            }
        }
    }
    return tsr_ok;
}

}  // namespace ksx

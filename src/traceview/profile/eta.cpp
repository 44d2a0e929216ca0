/*
 * Integrates a value computed from the selected trace items over record time and answers what the
 * running total is at a given time. The select command stores the items and the source in one
 * shared state and marks its table stale. The first query after that, or after a reload, restarts
 * the sum, and the table then grows only as far as lookups reach. A query finds the record for the
 * time, takes the nearest entries with a value around it and interpolates between them.
 */
#include "traceview/profile/eta.h"

#include <algorithm>

#include "cli/interp.h"
#include "trace/channel_parse.h"
#include "trace/trace_methods.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/trace_time_search.h"

namespace ksx {
namespace {

constexpr int32_t fill_chunk = 4096;
constexpr int items_capacity = 800;
constexpr uint64_t ticks_per_us = 12'800;

column_context value_context() {
    column_context c;
    return c;
}

// Fills the table up to relative position `upto` (inclusive).
bool fill(eta_state& e, trace_source& s, size_t upto) {
    const int32_t first = trace_source_first(s);
    auto value_of = e.record_value ? e.record_value : eta_record_value;
    trace_record r;
    // Seeds the time so that the first interval is zero long instead of reaching back to time 0.
    if (e.last_time == 0) {
        const int32_t before = first + int32_t(e.filled) - (e.filled ? 1 : 0);
        if (trace_source_read(s, before, r, trf_all) != trr_ok) return false;
        e.last_time = r.time;
    }
    for (size_t p = e.filled; p <= upto; ++p) {
        if (trace_source_read(s, first + int32_t(p), r, trf_all) != trr_ok) return false;
        const int64_t v = value_of(r, e.items);
        eta_entry& entry = e.table[p];
        // A record without a value leaves `last_time` alone, so the next valued record's interval
        // spans the gap.
        if (v == -1) {
            entry = eta_entry{0, -1};
        } else {
            entry.time = r.time;
            // An exact division: a product with a truncated reciprocal
            // comes out one short at exact multiples.
            entry.energy = int64_t(e.sum / ticks_per_us);
            // Added after the entry is stored, so an interval first shows in the next valued
            // entry: value 3 at times 12800, 25600 and 38400 gives energies 0, 0 and 3.
            e.sum += uint64_t(r.time - e.last_time) * uint64_t(v);
            e.last_time = r.time;
        }
        e.filled = p + 1;
    }
    return true;
}

const eta_entry* entry_at(eta_state& e, trace_source& s, int32_t record) {
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    if (record < first || record > last) return nullptr;
    const size_t p = size_t(record - first);
    if (p >= e.filled) {
        // Rounds up to whole chunks, capped at the last record: position 5000 fills up to 8191.
        const size_t upto = std::min<size_t>((p / fill_chunk + 1) * fill_chunk - 1, size_t(last - first));
        if (!fill(e, s, upto)) return nullptr;
    }
    return &e.table[p];
}

}  // namespace

eta_state& eta() {
    static eta_state e;
    return e;
}

void eta_reset_state() {
    eta_state& e = eta();
    // The two hooks survive the reset; everything else returns to its defaults.
    auto value = e.record_value;
    auto select = e.select_sources;
    e = eta_state{};
    e.record_value = value;
    e.select_sources = select;
}

int64_t eta_record_value(const trace_record& r, const std::vector<trace_list_item>& items) {
    // -1 marks "no value", so a sum that comes to -1 is also treated as none.
    if (items.empty()) return -1;
    const column_context c = value_context();
    int64_t sum = 0;
    for (const trace_list_item& item : items)
        if (item.evaluate) sum += int64_t(item.evaluate(c, r, item));
    return sum;
}

int eta_energy_at_time(int64_t time, int64_t* energy) {
    eta_state& e = eta();
    if (!e.source || e.items.empty()) return -1;
    trace_source& s = *e.source;
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    if (last < first) return -1;
    const int64_t stamp = int64_t(s.load_counter);
    if (stamp != e.stamp) {
        e.sum = 0;
        e.last_time = 0;
        e.filled = 0;
        const size_t count = size_t(int64_t(last) - first + 1);
        if (e.table.size() < count) {
            try {
                e.table.assign(count, eta_entry{});
            } catch (const std::bad_alloc&) {
                e.table.clear();
                return -1;
            }
        }
        // Set only once the table is large enough, so a failed allocation is tried again on the
        // next call.
        e.stamp = stamp;
    }
    int32_t r = 0;
    if (trace_find_record_by_time(s, time, &r, 0) != 0) return -1;
    const eta_entry* before = nullptr;
    for (int32_t n = r; n >= first; --n) {
        const eta_entry* x = entry_at(e, s, n);
        if (!x) return -1;
        if (x->energy != -1) {
            before = x;
            break;
        }
    }
    if (!before) return -1;
    const int64_t t1 = before->time, e1 = before->energy;
    const eta_entry* after = nullptr;
    for (int32_t n = r + 1; n <= last; ++n) {
        const eta_entry* x = entry_at(e, s, n);
        if (!x) return -1;
        if (x->energy != -1) {
            after = x;
            break;
        }
    }
    if (!after) {
        // The last record with a value has no later one to interpolate
        // with: a time exactly on it is its energy (the end of the trace,
        // where every energy evaluation ends), any later time none.
        if (time != t1) return -1;
        *energy = e1;
        return 0;
    }
    const int64_t t2 = after->time, e2 = after->energy;
    // Equal times would divide by zero below. Otherwise, energies 40 at time 100 and 60 at 200
    // give 45 at 125.
    if (t2 == t1) return -1;
    *energy = e1 + int64_t((__int128)(e2 - e1) * (time - t1) / (t2 - t1));
    return 0;
}

int64_t eta_conversion(void*, int64_t, int64_t time) {
    int64_t energy = 0;
    return eta_energy_at_time(time, &energy) == 0 ? energy : teval_conversion_failed;
}

void eta_select_command(trace_store& t, const cmd_call&) {
    eta_state& e = eta();
    if (e.select_sources) e.select_sources(t);
    trace_source* s = trace_cell_source(t, tc_current);
    trace_item_list list;
    parse_trace_list_items(t.channels, s, 5, 1, list, items_capacity);
    if (args_end() == exec_preview) return;
    e.items = list.items;
    e.source = s;
    // Forces the next query to rebuild the sums for the new items.
    e.stamp = -1;
}

void eta_reset_command(trace_store&, const cmd_call&) {
    if (args_end() == exec_preview) return;
    eta_state& e = eta();
    e.items.clear();
    e.table.clear();
    e.table.shrink_to_fit();
    e.filled = 0;
    e.stamp = -1;
}

void eta_state_command(trace_store&, const cmd_call&) {
    if (args_end() == exec_preview) return;
}

}  // namespace ksx

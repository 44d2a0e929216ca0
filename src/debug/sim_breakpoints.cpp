/*
 * Supports read and write breakpoints on a simulated target. Preparing numbers the records and has
 * the simulator's callback map rebuilt when breakpoints changed; the access check then walks the
 * address index, tests conditions and leaves the hit address and record number in the shared
 * trigger state, where sim_trigger_offset reads the address.
 */
#include "debug/sim_breakpoints.h"

#include "debug/address_classes.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"

namespace ksx {
int sim_breakpoints_prepare(debugger_state& d, breakpoint_record* const* list, int kind, int*) {
    sim_trigger_state& t = d.bp.sim;
    t.hit_number = 0;
    if (kind == bhk_clear) {
        if (t.prepared) {
            d.core_backend.services.sim_callback_map_rebuild(d);
            // Forgetting the counter makes the next programming pass rebuild the map even if no
            // breakpoint changed.
            t.counter_seen = false;
        }
        t.prepared = 0;
        return bhr_done;
    }
    int n = 0;
    for (breakpoint_record* const* p = list; p && *p; ++p, ++n) {
        breakpoint_record& r = **p;
        if (!(r.types & (bpt_read | bpt_write))) return bhr_no_comparator;
        // Numbers start at 1, leaving 0 for a hit without a matching record. The second byte runs
        // 0, 1, 1, 2 for the first four records.
        r.saved_code[0] = uint8_t(n + 1);
        r.saved_code[1] = uint8_t((n + 1) / 2);
    }
    // The old prepared count is still needed here: a list that has just become empty must also
    // trigger a rebuild.
    if (kind == bhk_program && (n || t.prepared) && (!t.counter_seen || t.change_counter_seen != d.bp.change_counter)) {
        d.core_backend.services.sim_callback_map_rebuild(d);
        t.change_counter_seen = d.bp.change_counter;
        t.counter_seen = true;
    }
    t.prepared = n;
    return bhr_done;
}

int sim_trigger_check(debugger_state& d, uint32_t address, uint64_t value, int n, bool write) {
    breakpoint_store& s = d.bp;
    const size_t count = bp_count(s.index);
    if (!count || n <= 0) return 0;
    const uint32_t kind = write ? bpt_write : bpt_read;
    const address_value key{0, address, class_generic, {}};
    const bool significant = bp_spaces_significant(d);
    int position = -1;
    size_t i = 0;
    // Without a direct match, start at the first entry that ends at or after the address. This
    // relies on the index being in ascending order.
    if (bp_find_by_address(d, key, &position)) i = size_t(position);
    else
        while (i < count && s.index.sorted[i]->end.offset < address) ++i;
    // 64-bit sums keep an access at the top of memory from wrapping: 0xFFFFFFFC plus 4 gives
    // 0x100000000.
    const uint64_t end = uint64_t(address) + uint64_t(n);  // exclusive
    uint64_t at = address;
    for (; i < count && at < end; ++i) {
        const breakpoint_record& e = *s.index.sorted[i];
        if (significant && e.start.mode != key.mode) return 0;
        if (e.end.offset < at) continue;
        if (e.start.offset > at) {
            if (e.start.offset >= end) return 0;
            at = e.start.offset;
        }
        if (e.types & kind) {
            // An index outside the table counts as no condition, so the entry hits on any value.
            const bool any_condition =
                e.data_condition >= 0 && size_t(e.data_condition) < s.index.conditions.entries.size();
            if (!any_condition || datacond_matches(s.index.conditions.entries[size_t(e.data_condition)], value)) {
                s.sim.hit_number = 0;
                s.sim.hit_address = uint32_t(at);
                s.sim.hit_recorded = true;
                for (size_t k = 0; k < bp_count(s.onchip); ++k) {
                    const breakpoint_record& r = *s.onchip.sorted[k];
                    if ((r.types & kind) && r.start.offset <= at && r.end.offset >= at &&
                        (!significant || r.start.mode == e.start.mode)) {
                        s.sim.hit_number = r.saved_code[0];
                        break;
                    }
                }
                return 1;
            }
        }
        // Continue behind this entry: for an access to 0x100-0x103 and an entry ending at 0x101,
        // the next position is 0x102.
        at = uint64_t(e.end.offset) + 1;
    }
    return 0;
}

uint32_t sim_trigger_offset(const debugger_state& d) { return d.bp.sim.hit_address; }

std::vector<sim_watch_range> sim_watch_ranges(debugger_state& d) {
    std::vector<sim_watch_range> out;
    const breakpoint_store& s = d.bp;
    for (size_t k = 0; k < bp_count(s.onchip); ++k) {
        const breakpoint_record& r = *s.onchip.sorted[k];
        if (!(r.types & (bpt_read | bpt_write))) continue;
        out.push_back({r.start.offset, r.end.offset, (r.types & bpt_read) != 0, (r.types & bpt_write) != 0});
    }
    return out;
}

}  // namespace ksx

/*
 * Narrows or extends a trigger decision already made for a bus cycle, from two address comparators
 * and from the core's watchpoint signals. Each unit is loaded with a set-up, restarted when a
 * recording begins and then given the cycles in bus order, because hit counts and the `trace_on`
 * state carry over from one cycle to the next. Both can add a trigger and the comparators a
 * program break, but `sample` is only ever ANDed, so neither brings back a cycle that was already
 * rejected.
 */
#include "trace/analyzer/anahw_sim_comparators.h"

#include "trace/analyzer/anahw_sim.h"

namespace ksx {

namespace {

enum trace_kind { tk_none, tk_enable, tk_on, tk_off, tk_user };

// Apart from 1 the codes depend on the option table: 3 is TOFF in the newer one but TON in the
// older. Codes a table does not list have no trace action.
trace_kind trace_of(const anahw_sim_comparator_unit& u, uint8_t code) {
    if (code == 1) return tk_enable;
    if (u.newer_table) {
        switch (code) {
        case 2: return tk_on;
        case 3: return tk_off;
        case 4: return tk_user;
        default: return tk_none;
        }
    }
    if (code == 3) return tk_on;
    if (code == 5) return tk_off;
    return tk_none;
}

// The counter condition of the action (GT 0x4, LE 0x44) or of the trace
// action (GT 0x1, LE 0x11) after this hit.
bool counted(uint8_t condition, uint8_t gt_bit, uint8_t le_bit, uint32_t hits, uint32_t value) {
    // The LE codes contain the GT bit too, so LE has to be tested first. With a compare value of
    // 3, condition 0x44 acts on hits 1 to 3 and 0x4 from hit 4 on.
    if (condition & le_bit) return hits <= value;
    if (condition & gt_bit) return hits > value;
    return true;
}

bool hits(const anahw_sim_comparator_unit& u, const anahw_sim_address_comparator& c, uint32_t address, int kind,
          uint32_t width, const anahw_sim_dram_match* dram, int k) {
    if (!c.present) return false;
    const uint32_t compared = address & c.address_bits;
    // A DRAM match replaces the address comparison only; the cycle's attributes are still compared
    // below.
    if (dram && dram->programmed[k]) {
        if (!dram->hit[k]) return false;
    } else if (!c.any_address && (compared < c.start || compared > c.end)) {
        return false;
    }
    return ((anahw_sim_cycle_word(u, kind, width) ^ c.cycle_value) & ~c.cycle_mask) == 0;
}

}  // namespace

void anahw_sim_comparators_restart(anahw_sim_comparator_unit& u) {
    bool has_on = false;
    for (anahw_sim_address_comparator& c : u.comp) {
        c.hits = 0;
        if (c.present && trace_of(u, c.trace_action) == tk_on) has_on = true;
    }
    u.trace_on = !has_on;
}

namespace {

bool same_comparator(const anahw_sim_address_comparator& a, const anahw_sim_address_comparator& b) {
    return a.present == b.present && a.any_address == b.any_address && a.start == b.start && a.end == b.end &&
           a.address_bits == b.address_bits &&
           a.cycle_value == b.cycle_value && a.cycle_mask == b.cycle_mask && a.action == b.action &&
           a.trace_action == b.trace_action && a.counter_condition == b.counter_condition &&
           a.chip_selects == b.chip_selects && a.marker == b.marker;
}

// Leaves out the running state (hits, `trace_on`, `loads`, the break record). A new set-up field
// must be added here, or a change in it alone would not be loaded.
bool same_setup(const anahw_sim_comparator_unit& a, const anahw_sim_comparator_unit& b) {
    return a.newer_table == b.newer_table && a.extended_cycles == b.extended_cycles &&
           a.counter_value == b.counter_value && a.pairing == b.pairing && same_comparator(a.comp[0], b.comp[0]) &&
           same_comparator(a.comp[1], b.comp[1]);
}

}  // namespace

void anahw_sim_comparators_load(anahw_sim_comparator_unit& u, const anahw_sim_comparator_unit& setup) {
    // The same set-up again leaves the counts running.
    if (same_setup(u, setup)) return;
    const uint32_t loads = u.loads + 1;
    // Overwrites the whole unit, so the load count is saved first and put back after.
    u = setup;
    u.loads = loads;
    anahw_sim_comparators_restart(u);
}

bool anahw_sim_comparators_active(const anahw_sim_comparator_unit& u) {
    for (const anahw_sim_address_comparator& c : u.comp)
        if (c.present && (c.action || c.trace_action)) return true;
    return false;
}

uint32_t anahw_sim_cycle_word(const anahw_sim_comparator_unit& u, int kind, uint32_t width) {
    const bool read = kind != asc_write;
    // The mask also strips the second-word and beat flags (0x100, 0x200) from the width. A 4-byte
    // read gives 0x41 in the newer layout; a 2-byte read gives 0xC40 in the older one without
    // extended coding.
    const uint32_t tsiz = width & 7;  // 8 bytes: 0
    if (u.newer_table) return (read ? 1u : 0u) | tsiz << 4;
    uint32_t w = (read ? 1u << 11 : 0u) | (tsiz & 3) << 9;
    if (kind != asc_fetch) w |= u.extended_cycles ? 1u << 12 : 1u << 6;
    return w;
}

void anahw_sim_comparators_cycle(anahw_sim_comparator_unit& u, uint32_t address, int kind, uint32_t width,
                                 anahw_trigger_result& r, const anahw_sim_dram_match* dram) {
    bool enable_filter = false, enabled = false;
    bool record_this = u.trace_on;
    for (int k = 0; k < 2; ++k) {
        anahw_sim_address_comparator& c = u.comp[k];
        const trace_kind t = trace_of(u, c.trace_action);
        // Noted before the hit test, so that a cycle missing every TEnable comparator is dropped.
        if (t == tk_enable) enable_filter = true;
        if (!hits(u, c, address, kind, width, dram, k)) continue;
        // Counted before the conditions are checked, so they include this hit.
        ++c.hits;
        if (c.action && counted(c.counter_condition, 0x4, 0x40, c.hits, u.counter_value)) {
            if (c.action == 1) r.trigger = true;
            if (c.action == 2) {
                r.break_program = true;
                u.broke = true;
                u.broke_at = address;
            }
        }
        if (t == tk_none || !counted(c.counter_condition, 0x1, 0x10, c.hits, u.counter_value)) continue;
        if (t == tk_enable) enabled = true;
        // The cycle that switches the recording on is its first, the one
        // that switches it off its last.
        if (t == tk_on) u.trace_on = record_this = true;
        if (t == tk_off) u.trace_on = false;
    }
    // With two TEnable comparators one hit is enough. The filter also applies to a cycle that TON
    // has just switched on.
    if (enable_filter && !enabled) record_this = false;
    r.sample = r.sample && record_this;
}

// --- the watchpoint signals of the MPC5xx/8xx cores ----------------------------------------

void anahw_sim_watchpoints_restart(anahw_sim_watchpoint_unit& u) {
    // With a TraceON watchpoint the recording waits for it.
    u.trace_on = u.on == 0;
    u.signals = 0;
}

void anahw_sim_watchpoints_load(anahw_sim_watchpoint_unit& u, const anahw_sim_watchpoint_unit& setup) {
    if (u.enable == setup.enable && u.on == setup.on && u.off == setup.off && u.trigger == setup.trigger &&
        u.bus_trigger == setup.bus_trigger)
        return;
    const uint32_t loads = u.loads + 1;
    // Clears the signals seen and the pulse count along with the old masks.
    u = anahw_sim_watchpoint_unit{};
    u.enable = setup.enable, u.on = setup.on, u.off = setup.off;
    u.trigger = setup.trigger, u.bus_trigger = setup.bus_trigger;
    u.loads = loads;
    anahw_sim_watchpoints_restart(u);
}

bool anahw_sim_watchpoints_active(const anahw_sim_watchpoint_unit& u) {
    return (u.enable | u.on | u.off | u.trigger | u.bus_trigger) != 0;
}

void anahw_sim_watchpoints_cycle(anahw_sim_watchpoint_unit& u, anahw_trigger_result& r) {
    const uint32_t s = u.signals;
    // Signals belong to one cycle and must be set again before the next.
    u.signals = 0;
    u.seen |= s;
    bool record_this = u.trace_on;
    // The cycle that switches the recording on is its first, the one that
    // switches it off its last.
    if (s & u.on) u.trace_on = record_this = true;
    // Tested after TraceON: a cycle carrying both is recorded and leaves the recording off.
    if (s & u.off) u.trace_on = false;
    if (u.enable && !(s & u.enable)) record_this = false;
    if (s & u.trigger) r.trigger = true;
    if (s & u.bus_trigger) {
        ++u.bus_pulses;
        r.trigger = true;
    }
    r.sample = r.sample && record_this;
}

}  // namespace ksx

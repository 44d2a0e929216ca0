/*
 * Turns the enabled hardware breakpoints of the main list into a flag map of physical ranges and
 * sends the probe just what differs from the map it last took. emulator_bp_memory_commit runs the
 * steps in a fixed order: build fills m.next, assign gives its kinds their flag bits,
 * ebm_differences compares it with m.current, and send packs the differences into requests. The
 * maps swap places only after the last request has succeeded, and shown_rebuild then copies the
 * new current map for display. All state lives in d.emulator_bp; the two resets clear parts of it
 * without talking to the probe.
 */
#include "debug/emulator_bp_memory.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/bytes.h"
#include "core/message.h"
#include "debug/bp_commit.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/run_control.h"

namespace ksx {
namespace {

constexpr uint32_t map_bit_first = 0x1;  // the map index 0 in a kind's set of maps

// EXclude breakpoints with equal types and attribute options, gathered so that build can set the
// addresses outside all their ranges. The model is the first one met and lends its other fields to
// every resulting piece.
struct exclude_group {
    uint32_t types = 0, options = 0;
    breakpoint_record model{};
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

void add_physical(const emulator_bp_memory& m, std::vector<breakpoint_record>& out, const breakpoint_record& model,
                  uint32_t first, uint32_t last) {
    if (m.physical_address_mask) {
        first &= m.physical_address_mask;
        last &= m.physical_address_mask;
        if (first > last) std::swap(first, last);
    }
    breakpoint_record r = model;
    r.start.offset = first;
    r.end.offset = last;
    // The offsets are physical from here on, so the mode of the model is dropped. is_range is
    // worked out again because translation can cut a range down to single addresses.
    r.start.mode = r.end.mode = 0;
    r.is_range = first != last;
    out.push_back(r);
}

// A range of the breakpoint's addresses as physical pieces: while the MMU
// translates, each piece it maps becomes a record of its own. False when a
// piece has no translation.
bool add_piece(debugger_state& d, const emulator_bp_memory& m, std::vector<breakpoint_record>& out,
               const breakpoint_record& model, uint32_t first, uint32_t last) {
    const memory_neighbours& nb = d.memory.services;
    if (!nb.mmu_on(d)) {
        // Untranslated: the address mask of the MMU settings first.
        const uint32_t mask = nb.mmu_address_mask(d);
        if (mask != 0xFFFFFFFFu) {
            first &= mask;
            last &= mask;
            if (first > last) std::swap(first, last);
        }
        add_physical(m, out, model, first, last);
        return true;
    }
    // 64 bits wide, so that a range ending at 0xFFFFFFFF ends the loop with pos at 0x100000000; a
    // 32-bit counter would wrap to 0 and never pass last.
    uint64_t pos = first;
    while (pos <= last) {
        address_value a = model.start;
        a.offset = uint32_t(pos);
        const uint64_t left = uint64_t(last) - pos + 1;
        // The whole space has 0x100000000 bytes left, which a 32-bit length cannot hold, so one
        // step asks for 0x80000000 at most.
        uint32_t length = uint32_t(std::min<uint64_t>(left, 0x80000000u));
        // The call replaces a.offset with the physical address and length with the bytes mapped
        // from there in one run. A length of 0 counts as no translation, since pos would stand
        // still.
        if (!nb.mmu_translate(d, a, &length) || length == 0) return false;
        // The mapped run may reach past the range. For 0x1800-0x27FF with runs ending at 0x1FFF
        // and 0x2FFF, the first step takes 0x800 bytes and the second is cut from 0x1000 to 0x800.
        length = uint32_t(std::min<uint64_t>(length, left));
        add_physical(m, out, model, a.offset, uint32_t(uint64_t(a.offset) + length - 1));
        pos += length;
    }
    return true;
}

// Decides whether two neighbouring pieces may be joined in build: the types, the attribute
// options, the data condition, the counter and the task must all agree.
bool same_kind(const breakpoint_record& a, const breakpoint_record& b) {
    return a.types == b.types && (a.options & bpo_attributes) == (b.options & bpo_attributes) &&
           a.data_condition == b.data_condition && a.counter == b.counter && a.task == b.task;
}

int untranslatable() {
    msg_show_error_stop_script("#emu_nconvahard");
    return -1;
}

// The new map from the main list's hardware breakpoints; -1 when it cannot
// be built (the message shown, none for too many EXclude groups).
int build(debugger_state& d, emulator_bp_memory& m) {
    ebm_map& n = m.next;
    n.records.clear();
    n.conditions.entries.clear();
    breakpoint_store& s = d.bp;
    std::vector<breakpoint_record> pieces;
    std::vector<exclude_group> groups;
    for (size_t i = 0; i < bp_count(s.main); ++i) {
        const breakpoint_record& r = *s.main.sorted[i];
        if (!bp_is(r, bps_hard) || bp_disabled(r)) continue;
        uint32_t first = r.start.offset, last = r.end.offset;
        if (first > last) std::swap(first, last);
        // An EXclude range is only noted here. What lies outside the group is known once all its
        // ranges are collected, so the pieces are made after this loop.
        if (r.options & bpo_exclude) {
            const uint32_t options = r.options & bpo_attributes;
            auto g = std::find_if(groups.begin(), groups.end(),
                                  [&](const exclude_group& e) { return e.types == r.types && e.options == options; });
            if (g == groups.end()) {
                if (int(groups.size()) == ebm_exclude_groups_max) return -1;
                groups.push_back({r.types, options, r, {}});
                g = groups.end() - 1;
            }
            g->ranges.push_back({first, last});
            continue;
        }
        if (!add_piece(d, m, pieces, r, first, last)) return untranslatable();
    }
    // Each group becomes the gaps between its sorted ranges. Ranges 0x100-0x1FF and 0x300-0x3FF
    // give the pieces 0-0xFF, 0x200-0x2FF and 0x400-0xFFFFFFFF.
    for (exclude_group& g : groups) {
        std::sort(g.ranges.begin(), g.ranges.end());
        uint64_t from = 0;
        for (const auto& [first, last] : g.ranges) {
            if (first > from && !add_piece(d, m, pieces, g.model, uint32_t(from), first - 1)) return untranslatable();
            // The maximum keeps a nested range from moving the position back: after 0x100-0x4FF, a
            // range 0x200-0x2FF leaves it at 0x500. A range ending at 0xFFFFFFFF moves it to
            // 0x100000000, which skips the tail piece below.
            from = std::max<uint64_t>(from, uint64_t(last) + 1);
        }
        if (from <= 0xFFFFFFFFu && !add_piece(d, m, pieces, g.model, uint32_t(from), 0xFFFFFFFFu))
            return untranslatable();
    }
    // An empty map is a success: the commit goes on and sends the entries that clear what the
    // probe still holds.
    if (pieces.empty()) return 1;
    if (bp_range_merge(d, pieces, false) < 0) {
        msg_show_error_stop_script("#emu_nosbpmix");
        return -1;
    }
    // Adjacent pieces of the same kind become one record.
    std::vector<breakpoint_record> joined;
    for (const breakpoint_record& p : pieces) {
        // The sum is 64 bits wide so that an end of 0xFFFFFFFF does not wrap to 0 and match a
        // start of 0. Each piece is compared with the last joined one alone, so this relies on
        // address order.
        if (!joined.empty() && same_kind(joined.back(), p) && uint64_t(joined.back().end.offset) + 1 == p.start.offset)
            joined.back().end.offset = p.end.offset;
        else
            joined.push_back(p);
    }
    for (const breakpoint_record& p : joined) {
        ebm_record e;
        e.first = p.start.offset;
        e.last = p.end.offset;
        e.types = p.types;
        if (p.data_condition >= 0 && size_t(p.data_condition) < s.main.conditions.entries.size()) {
            const data_value_condition& c = s.main.conditions.entries[size_t(p.data_condition)];
            e.condition_index = datacond_store_shared(n.conditions, c);
            // The code has the low byte of the index in the main list's table below and the
            // condition's flags above: index 2 with flags 1 gives 0x0102. condition_index refers
            // to this map's own table instead.
            e.condition = uint16_t((uint32_t(p.data_condition) & 0xFF) | uint32_t(c.flags) << 8);
        }
        n.records.push_back(e);
    }
    return 1;
}

// The flag bits of the kinds in the new map; -1 when a fifth kind needs one.
int assign(emulator_bp_memory& m) {
    // Program breakpoints take no part in this, as their bit is fixed; the kinds of ebm_kinds
    // alone compete for the four assignable bits.
    bool used[ebm_kind_count] = {};
    for (const ebm_record& r : m.next.records)
        for (int k = 0; k < ebm_kind_count; ++k)
            if (r.types & ebm_kinds[k]) used[k] = true;
    std::copy(std::begin(m.bit), std::end(m.bit), std::begin(m.previous_bit));
    std::copy(std::begin(m.maps), std::end(m.maps), std::begin(m.previous_maps));
    uint16_t bit[ebm_kind_count] = {};
    uint32_t maps[ebm_kind_count] = {};
    // A kind still in use keeps its bit, so that its unchanged ranges need not be sent again.
    for (int k = 0; k < ebm_kind_count; ++k)
        if (used[k]) bit[k] = m.previous_bit[k];
    for (int k = 0; k < ebm_kind_count; ++k) {
        if (!used[k]) continue;
        maps[k] = map_bit_first;
        if (bit[k]) continue;
        // Takes the lowest bit that no kind in use holds. With Read on 0x1 and Alpha on 0x4, a new
        // Beta gets 0x2, even if Write had it before and is now gone.
        for (uint8_t candidate : ebm_assignable_bits) {
            bool taken = false;
            for (int j = 0; j < ebm_kind_count; ++j)
                if (used[j] && bit[j] == candidate) taken = true;
            if (!taken) {
                bit[k] = candidate;
                break;
            }
        }
        if (!bit[k]) {
            msg_show_error_stop_script("#emu_toomanybpt");
            return -1;
        }
    }
    bool changed = m.forced_change;
    m.forced_change = false;
    for (int k = 0; k < ebm_kind_count; ++k)
        if (used[k] && (bit[k] != m.previous_bit[k] || maps[k] != m.previous_maps[k])) changed = true;
    for (int k = 0; k < ebm_kind_count; ++k) {
        // A kind no longer in use keeps its old bit as long as the assignment stands, and gets the
        // same one when it returns. Once anything changed it drops to 0, so two kinds never end up
        // holding one bit.
        if (!used[k] && !changed) {
            bit[k] = m.previous_bit[k];
            maps[k] = m.previous_maps[k];
        }
        m.bit[k] = bit[k];
        m.maps[k] = maps[k];
    }
    m.changed = changed;
    for (ebm_record& r : m.next.records) {
        // A record carries the bits of all its kinds: Program together with Write on 0x2 gives
        // 0x82.
        r.bits = (r.types & bpt_program) ? ebm_program_bit : 0;
        for (int k = 0; k < ebm_kind_count; ++k)
            if (r.types & ebm_kinds[k]) r.bits = uint8_t(r.bits | bit[k]);
    }
    return 1;
}

// Compares record by record at the same position, which works because both maps are kept in
// address order.
bool maps_differ(const ebm_map& a, const ebm_map& b) {
    if (a.records.size() != b.records.size()) return true;
    for (size_t i = 0; i < a.records.size(); ++i)
        if (a.records[i].first != b.records[i].first || a.records[i].last != b.records[i].last ||
            a.records[i].bits != b.records[i].bits)
            return true;
    return false;
}

// Records do not overlap, so the first hit is the only one; null means that the address lies in a
// gap.
const ebm_record* covering(const ebm_map& m, uint64_t address) {
    for (const ebm_record& r : m.records)
        if (r.first <= address && address <= r.last) return &r;
    return nullptr;
}

const data_value_condition* condition_of(const ebm_map& m, const ebm_record* r) {
    if (!r || r->condition_index < 0 || size_t(r->condition_index) >= m.conditions.entries.size()) return nullptr;
    return &m.conditions.entries[size_t(r->condition_index)];
}

bool send(debugger_state& d, const std::vector<ebm_entry>& entries) {
    // A request is full once its entries pass ebm_entry_bytes_max: 4075 / 20 + 1 makes 204
    // entries, or 4080 bytes. With no entries the loop sends nothing and the result is true.
    const uint32_t per_request = ebm_entry_bytes_max / ebm_entry_size + 1;
    for (size_t at = 0; at < entries.size(); at += per_request) {
        const uint32_t count = uint32_t(std::min<size_t>(per_request, entries.size() - at));
        link_request& r = link_request_new(d, link_code_emulator_query);
        link_set_request_option(r, ebm_request_option);
        link_set_param(r, 1, 0);
        link_set_param(r, 2, count);
        for (uint32_t i = 0; i < count; ++i) ebm_entry_put(link_data(r) + ebm_entry_size * i, entries[at + i]);
        const uint32_t length = uint32_t(link_field::data) + ebm_entry_size * count;
        const uint8_t result = link_request_send(d, r, request_length(length, 16), 24);
        link_set_request_code(r, 0);
        if (result != link_result_done) {
            emu_set_error(d, result);
            emu_error_report(d);
            return false;
        }
    }
    return true;
}

// The current map's records as the list Break.List shows.
void shown_rebuild(emulator_bp_memory& m) {
    breakpoint_list& l = m.shown;
    l.slots.clear();
    l.sorted.clear();
    // Copied along with the records, since their condition_index values point into this table.
    l.conditions = m.current.conditions;
    for (const ebm_record& e : m.current.records) {
        breakpoint_record r{};
        r.start.offset = e.first;
        r.end.offset = e.last;
        r.is_range = e.first != e.last;
        r.types = e.types;
        r.flag_bits = e.bits;
        r.data_condition = e.condition_index;
        if (e.condition_index >= 0) r.options |= bpo_data;
        r.state = bps_hard | bps_in_use;
        l.slots.push_back(r);
    }
    // The pointers are taken in a pass of their own, after the last push_back, so that growing
    // slots cannot move a record from under them. A null pointer closes the list even when it is
    // empty.
    for (breakpoint_record& r : l.slots) l.sorted.push_back(&r);
    l.sorted.push_back(nullptr);
}

}  // namespace

// Writes field by field in little-endian order, so the layout does not depend on the host; out
// needs room for ebm_entry_size bytes.
void ebm_entry_put(uint8_t* out, const ebm_entry& e) {
    put_u32le(out, e.first);
    put_u32le(out + 4, e.last);
    put_u32le(out + 8, e.segment_first);
    put_u32le(out + 12, e.segment_last);
    out[16] = e.new_bits;
    out[17] = e.old_bits;
    put_u16le(out + 18, e.condition);
}

// Cuts the address space wherever a record of either map starts or ends, so neither map changes
// inside a run and its first address can stand for all of it. If 0x100-0x1FF grows to 0x100-0x2FF
// with the same bits and no condition, the cuts are 0, 0x100, 0x200, 0x300 and 0x100000000, and
// only 0x200-0x2FF becomes an entry.
std::vector<ebm_entry> ebm_differences(const ebm_map& current, const ebm_map& next) {
    std::set<uint64_t> cuts{0};
    for (const ebm_map* m : {&current, &next})
        for (const ebm_record& r : m->records) {
            cuts.insert(r.first);
            cuts.insert(uint64_t(r.last) + 1);
        }
    cuts.insert(uint64_t(1) << 32);
    std::vector<uint64_t> p(cuts.begin(), cuts.end());
    std::vector<ebm_entry> out;
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        const uint64_t first = p[k], last = p[k + 1] - 1;
        const ebm_record* now = covering(next, first);
        const ebm_record* old = covering(current, first);
        const uint8_t new_bits = now ? now->bits : 0, old_bits = old ? old->bits : 0;
        const uint16_t new_code = now ? now->condition : ebm_no_condition;
        const uint16_t old_code = old ? old->condition : ebm_no_condition;
        const data_value_condition* new_c = condition_of(next, now);
        const data_value_condition* old_c = condition_of(current, old);
        // Equal codes are not enough: the condition at the same index may have other contents now,
        // so the items are compared too.
        const bool same_condition = (!new_c && !old_c) || (new_c && old_c && datacond_items_equal(*new_c, *old_c));
        if (new_bits == old_bits && new_code == old_code && same_condition) continue;
        ebm_entry e{};
        e.first = uint32_t(first);
        e.last = uint32_t(last);
        // The segment of the new map that holds the run: its record, or the
        // gap between its records.
        if (now) {
            e.segment_first = now->first;
            e.segment_last = now->last;
        } else {
            // Narrows the whole space to the gap around the run. Between records 0x100-0x1FF and
            // 0x400-0x4FF the segment is 0x200-0x3FF.
            uint64_t lo = 0, hi = 0xFFFFFFFFu;
            for (const ebm_record& r : next.records) {
                if (r.last < first) lo = std::max<uint64_t>(lo, uint64_t(r.last) + 1);
                if (r.first > first) hi = std::min<uint64_t>(hi, uint64_t(r.first) - 1);
            }
            e.segment_first = uint32_t(lo);
            e.segment_last = uint32_t(hi);
        }
        // The segment also stops before the next record of the current map. That start is itself a
        // cut, so the segment never ends before the run does.
        for (const ebm_record& r : current.records)
            if (r.first > first && uint64_t(r.first) - 1 < e.segment_last) e.segment_last = r.first - 1;
        e.new_bits = new_bits;
        e.old_bits = old_bits;
        // A run that loses all its bits is sent with the code it had, not with ebm_no_condition.
        e.condition = new_bits ? new_code : old_code;
        out.push_back(e);
    }
    return out;
}

int emulator_bp_memory_commit(debugger_state& d, bool& commit_stopped) {
    emulator_bp_memory& m = d.emulator_bp;
    m.entries_sent = 0;
    if (build(d, m) < 0 || assign(m) < 0) return -1;
    // A running target is stopped only when ranges, bits or the assignment changed, and not again
    // if this commit has already stopped it. Without enabled CPU access the commit fails with a
    // timeout error before anything is sent.
    if (d.target.run_state != run_stopped && !commit_stopped && (maps_differ(m.current, m.next) || m.changed)) {
        if (d.system.cpu_access != cpu_access_enable || !run_stop_for_access(d)) {
            emu_set_error(d, emu_err_timeout);
            emu_error_report(d);
            return -1;
        }
        commit_stopped = true;
    }
    // Breakpoints and a flag memory in use exclude each other; an empty map passes, so breakpoints
    // can still be removed.
    if (!m.next.records.empty()) {
        if (d.memory.flag_memory_in_use) {
            msg_show_error_stop_script("#emu_bpflagmap");
            return -1;
        }
    }
    m.in_use = !m.next.records.empty();
    const std::vector<ebm_entry> entries = ebm_differences(m.current, m.next);
    if (!send(d, entries)) return -1;
    m.entries_sent = uint32_t(entries.size());
    // m.next now holds the replaced map until the next build clears it. The swap must come before
    // shown_rebuild, which reads m.current.
    std::swap(m.current, m.next);
    shown_rebuild(m);
    return 1;
}

// The maps stay, so the next commit hands out bits from 0x1 again and sends the runs whose bits
// come out different. The previous_ arrays need no clearing, as assign overwrites them first.
void emulator_bp_assignment_reset(debugger_state& d) {
    emulator_bp_memory& m = d.emulator_bp;
    std::fill(std::begin(m.bit), std::end(m.bit), uint16_t(0));
    std::fill(std::begin(m.maps), std::end(m.maps), 0u);
    m.forced_change = true;
}

void emulator_bp_memory_reset(debugger_state& d) {
    emulator_bp_memory& m = d.emulator_bp;
    // With an empty current map, the next commit sends every range that has breakpoints, as if the
    // probe held none.
    m.current = {};
    m.next = {};
    std::fill(std::begin(m.bit), std::end(m.bit), uint16_t(0));
    std::fill(std::begin(m.maps), std::end(m.maps), 0u);
    std::fill(std::begin(m.previous_bit), std::end(m.previous_bit), uint16_t(0));
    std::fill(std::begin(m.previous_maps), std::end(m.previous_maps), 0u);
    m.forced_change = true;
    m.in_use = false;
    shown_rebuild(m);
}

}  // namespace ksx

// The Java map: ranges, their splitting, merging and lookup.
#include "osaware/java/java_map.h"

#include <algorithm>

namespace ksx {

namespace {

// Keeps the map as inclusive ranges in slots and answers which marks hold at an address. A change
// splits ranges at both edges, rewrites the marks in between and then normalizes, which merges
// equal neighbours and drops the lookup cache. Slots are freed and reused on the way, so `sorted`
// is out of date until rebuild has run and must not be searched before that. The source range is
// copied before the slots are touched, since growing the vector moves them; for the same reason
// pointers handed out by java_map_lookup and java_map_ranges last only until the next change.
int add_range(java_map& m, const java_map_range& from, uint32_t first, uint32_t last) {
    java_map_range r = from;
    r.start = {first, java_class_neutral};
    r.end = {last, java_class_neutral};
    r.used = 1;
    for (size_t i = 0; i < m.slots.size(); ++i)
        if (!m.slots[i].used) {
            m.slots[i] = r;
            return int(i);
        }
    if (m.slots.size() == m.slots.capacity()) m.slots.reserve(2 * m.slots.capacity() + 16);
    m.slots.push_back(r);
    return int(m.slots.size() - 1);
}

void rebuild(java_map& m) {
    // The cached slot and the position in `sorted` may now mean another range, so both are
    // dropped; otherwise a lookup could return marks from before the change.
    m.current = -1;
    m.cache_class = 0xFFFFFFFFu;
    m.cache_slot = -1;
    m.sorted.clear();
    for (size_t i = 0; i < m.slots.size(); ++i)
        if (m.slots[i].used) m.sorted.push_back(int(i));
    std::stable_sort(m.sorted.begin(), m.sorted.end(),
                     [&](int a, int b) { return m.slots[size_t(a)].start.offset < m.slots[size_t(b)].start.offset; });
}

// The first position from `from` whose range ends at or above `offset`.
size_t first_ending_at_or_above(const java_map& m, size_t from, uint32_t offset) {
    // Returns sorted.size() when no range reaches the offset, so callers test the result before
    // using it.
    size_t i = from;
    while (i < m.sorted.size() && m.slots[size_t(m.sorted[i])].end.offset < offset) ++i;
    return i;
}

bool same_location(const java_map_range& a, const java_map_range& b) {
    return a.flags == b.flags && a.ip.kind == b.ip.kind && a.ip.reg == b.ip.reg &&
           a.ip.offset.offset == b.ip.offset.offset;
}

bool contains(const java_map_range& r, uint32_t offset) {
    return r.start.offset <= offset && offset <= r.end.offset;
}

// Classes the map never applies to.
bool excluded_class(uint32_t word) {
    word &= ~0x40000000u;
    const uint32_t number = (word >> 16) & 0x3FFF;
    if (number == 0x1 || number == 0x2 || number == 0x81 || number == 0x82 || number == 0x8C) return true;
    // These are compared as whole words, unlike the numbers above: 0x00040000 is excluded,
    // 0x00040001 is not.
    return word == 0x40000 || word == 0x50000 || word == 0xD0000;
}

bool class_matches(uint32_t range_class, uint32_t word) {
    // The neutral class 0x3F100000 has bit 0x100000 set, so ranges made by add_range match
    // whatever class is asked for.
    if (range_class == 0 || (range_class & 0x100000)) return true;
    return ((range_class >> 16) & 0x3FFF) == ((word >> 16) & 0x3FFF);
}

}  // namespace

void java_map_reset(java_map& m) {
    m.slots.clear();
    m.slots.shrink_to_fit();
    m.sorted.clear();
    // max_address is kept, so the size of the space survives a reset.
    add_range(m, java_map_range{}, 0, m.max_address);
    java_map_normalize(m);
}

void java_map_normalize(java_map& m) {
    rebuild(m);
    m.any_vm = m.any_vmstop = m.any_bytecode = false;
    for (int i : m.sorted) {
        const uint32_t f = m.slots[size_t(i)].flags;
        m.any_vm |= (f & jmk_vm) != 0;
        m.any_vmstop |= (f & jmk_vmstop) != 0;
        m.any_bytecode |= (f & jmk_bytecode) != 0;
    }
    for (size_t k = 0; k + 1 < m.sorted.size(); ++k) {
        java_map_range& a = m.slots[size_t(m.sorted[k])];
        java_map_range& b = m.slots[size_t(m.sorted[k + 1])];
        // The sum is 64 bits wide because a range ending at 0xFFFFFFFF would otherwise wrap to 0
        // and seem to touch a range starting at 0.
        if (uint64_t(a.end.offset) + 1 == b.start.offset && a.end.access_class == b.start.access_class &&
            same_location(a, b)) {
            // The later range absorbs the earlier one and is `a` in the next round, so a run of
            // equal neighbours collapses into one range in a single pass.
            b.start = a.start;
            a.used = 0;
        }
    }
    rebuild(m);
}

void java_map_change(java_map& m, uint32_t first, uint32_t last, uint32_t mask, uint32_t value,
                     const java_ip_location& ip) {
    uint32_t s = first & m.max_address, e = last & m.max_address;
    if (s > e) std::swap(s, e);
    // The splitting below relies on ranges that cover the whole space, so a map never set up gets
    // its single range first.
    if (m.sorted.empty()) java_map_reset(m);
    // Split at the start.
    size_t at = first_ending_at_or_above(m, 0, s);
    bool split_end = true;
    if (at < m.sorted.size() && m.slots[size_t(m.sorted[at])].start.offset != s) {
        java_map_range& r = m.slots[size_t(m.sorted[at])];
        // Copied because add_range may reuse this very slot or move the vector, after which `r` no
        // longer holds the old range.
        const java_map_range old = r;
        r.used = 0;
        // The change lies inside one range, which becomes three: 0..0xFFFF changed at 0x100..0x1FF
        // gives 0..0xFF, 0x200..0xFFFF and 0x100..0x1FF. Here s - 1 cannot wrap because s is above
        // the old start, nor e + 1 because e is below the old end.
        if (e < old.end.offset) {
            add_range(m, old, old.start.offset, s - 1);
            add_range(m, old, e + 1, old.end.offset);
            add_range(m, old, s, e);
            split_end = false;
        } else {
            add_range(m, old, s, old.end.offset);
            add_range(m, old, old.start.offset, s - 1);
        }
    }
    // The search for the end needs the pieces just made in order.
    rebuild(m);
    // Split at the end.
    if (split_end) {
        const size_t end_at = first_ending_at_or_above(m, 0, e);
        if (end_at < m.sorted.size() && m.slots[size_t(m.sorted[end_at])].end.offset != e) {
            java_map_range& r = m.slots[size_t(m.sorted[end_at])];
            const java_map_range old = r;
            r.used = 0;
            add_range(m, old, old.start.offset, e);
            add_range(m, old, e + 1, old.end.offset);
        }
        rebuild(m);
    }
    for (int i : m.sorted) {
        java_map_range& r = m.slots[size_t(i)];
        // After both splits each range lies wholly inside or wholly outside s..e, so no range is
        // marked in part.
        if (r.start.offset < s || r.end.offset > e) continue;
        uint32_t flags = value | (r.flags & ~mask);
        if ((flags & 0x1F0) && !(r.flags & jmk_vm)) continue;  // the IP goes only onto the machine's code
        // This also holds when VM is being cleared: flags 0x3 with mask 0x1 become 0x2 and go back
        // to 0x3, so VMSTOP has to be cleared first.
        if (flags & jmk_vmstop) flags |= jmk_vm;
        r.flags = flags;
        // Changes to other marks leave a stored location as it is.
        if (value & jmk_ip) r.ip = ip;
    }
    java_map_normalize(m);
}

uint32_t java_map_lookup(java_map& m, const java_address& a, const java_map_range** range) {
    const uint32_t offset = a.offset & m.max_address;
    // The cache answers only for exactly the same class word, since another class may be excluded
    // at the same offset.
    if (a.access_class == m.cache_class && m.cache_start <= offset && offset <= m.cache_end) {
        if (range) *range = m.cache_slot >= 0 ? &m.slots[size_t(m.cache_slot)] : nullptr;
        return m.cache_flags;
    }
    int found = -1;
    const uint32_t word = a.access_class & ~0x40000000u;
    if (!excluded_class(word) && !m.sorted.empty()) {
        const int n = int(m.sorted.size());
        int pos = -1;
        // Tries the range of the last search and the one after it, which suits addresses that rise
        // step by step. A hit here does not move `current`; only the search below does.
        for (int p : {m.current, m.current + 1})
            if (p >= 0 && p < n && contains(m.slots[size_t(m.sorted[size_t(p)])], offset)) {
                pos = p;
                break;
            }
        if (pos < 0) {
            // The last range starting at or below the offset.
            int lo = 0, hi = n - 1;
            pos = 0;
            // With starts 0, 0x100 and 0x200 and offset 0x180, mid 1 fits and sets pos to 1, mid 2
            // is too high, and the search ends with pos 1.
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                if (m.slots[size_t(m.sorted[size_t(mid)])].start.offset <= offset) {
                    pos = mid;
                    lo = mid + 1;
                } else {
                    hi = mid - 1;
                }
            }
            if (m.slots[size_t(m.sorted[size_t(pos)])].end.offset < offset && pos + 1 < n) ++pos;
            m.current = pos;
        }
        const java_map_range& r = m.slots[size_t(m.sorted[size_t(pos)])];
        // `pos` counts in `sorted`, while `found` is a slot number; the two must not be mixed.
        if (contains(r, offset) && class_matches(r.start.access_class, word)) found = m.sorted[size_t(pos)];
    }
    m.cache_class = a.access_class;
    if (found >= 0) {
        const java_map_range& r = m.slots[size_t(found)];
        m.cache_start = r.start.offset;
        m.cache_end = r.end.offset;
        m.cache_flags = r.flags;
    } else {
        // An excluded class is excluded at every offset, so its empty answer is cached for the
        // whole space.
        m.cache_start = 0;
        m.cache_end = m.max_address;
        m.cache_flags = 0;
    }
    m.cache_slot = found;
    if (range) *range = found >= 0 ? &m.slots[size_t(found)] : nullptr;
    return m.cache_flags;
}

void java_map_load_attributes(java_map& m, const std::vector<java_attribute_entry>& entries) {
    // The old map goes entirely, including VM, VMSTOP and IP marks set by hand.
    m.slots.clear();
    m.slots.reserve(entries.size() + 2);
    java_map_range current;
    uint32_t start = 0;
    for (const java_attribute_entry& x : entries) {
        const uint32_t at = x.start & m.max_address;
        const bool java = x.attribute == java_attribute_java;
        const bool in_code = (current.flags & jmk_bytecode) != 0;
        // Only a switch between byte code and other content closes a range. JAVA at 0x100 and
        // 0x180 followed by another attribute at 0x200 gives 0..0xFF unmarked, 0x100..0x1FF byte
        // code, and the rest unmarked.
        if (java == in_code) continue;
        // An entry at the current start would close an empty range, and at 0 the end at - 1 would
        // wrap.
        if (at > start) add_range(m, current, start, at - 1);
        current.flags = java ? uint32_t(jmk_bytecode) : 0u;
        start = at;
    }
    add_range(m, current, start, m.max_address);
    java_map_normalize(m);
}

std::vector<const java_map_range*> java_map_ranges(const java_map& m) {
    std::vector<const java_map_range*> out;
    for (int i : m.sorted) out.push_back(&m.slots[size_t(i)]);
    return out;
}

bool java_is_bytecode_address(java_state& j, const java_address& a) {
    // Tested before debug_on, so addresses in the Java class count as byte code even with
    // debugging off.
    if (((a.access_class >> 16) & 0x3FFF) == java_class_number_bytecode) return true;
    // any_bytecode spares the lookup when no range carries the mark.
    if (!j.debug_on || !j.map.any_bytecode) return false;
    return (java_map_lookup(j.map, a) & jmk_bytecode) != 0;
}

bool java_is_vm_address(java_state& j, const java_address& a) {
    if (!j.debug_on || !j.map.any_vm) return false;
    return (java_map_lookup(j.map, a) & jmk_vm) != 0;
}

}  // namespace ksx

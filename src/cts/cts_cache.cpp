// The cache, TLB and bus model of the CACHE mode: state blocks, lookup,
// victim choice, write-back, bus accounting, the TLB lookup, one data read,
// one instruction fetch and one data write through the levels, the
// per-address statistics and the maintenance the simulated instructions
// perform.
#include "cts/cts_cache.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "core/message.h"
#include "sim/sim_core.h"

namespace ksx {

namespace {

// Validity masks carry one bit per value bit. The access functions take an address as known only
// when its mask equals this one, so a partly known address is handled as unknown.
constexpr uint32_t all_known = 0xFFFFFFFFu;
// The context keeps one array of unit pointers for caches, TLBs and branch units. These two
// constants are the offsets at which the TLB and branch slots begin.
constexpr int first_tlb_unit = cu_itlb;
constexpr int first_branch_unit = cu_btac;
// The MSR bits that select the address space, one for instruction fetches and one for data
// accesses.
constexpr uint32_t msr_is = 0x20;
constexpr uint32_t msr_ds = 0x10;
// The two L1CSR0 bits that write_outcome tests when the MPC55XX MMU mode is active.
constexpr uint32_t l1csr0_enable = 0x1;
constexpr uint32_t l1csr0_write_mode = 0x100000;

// Address space, PID and L1CSR0 are read live from the selected simulated core, not from the
// cts_state, so lookups depend on which core is selected at that moment.
sim_context& sim_regs() { return sim_selected_core().engine.ctx; }

int address_space(bool fetch) {
    const uint32_t msr = sim_regs().reg[rw::msr];
    return (msr & (fetch ? msr_is : msr_ds)) ? 1 : 0;
}
// Cut to eight bits because a TLB entry keeps its TID in the low byte of the effective word, which
// tlb_matches compares with this value.
uint32_t current_pid() { return sim_regs().reg[rw::pid] & 0xFF; }

// --- blocks ---------------------------------------------------------------------------------

void link_cache_arrays(cts_cache_state& b, uint8_t* at) {
    // The arrays lie back to back behind the header in the order tags, stamps, next_way, flags.
    // The 32-bit arrays come first so that the byte array cannot misalign them. Negative
    // dimensions count as 0.
    const size_t lines = size_t(b.d.sets > 0 ? b.d.sets : 0) * size_t(b.d.ways > 0 ? b.d.ways : 0);
    const size_t sets = size_t(b.d.sets > 0 ? b.d.sets : 0);
    b.tags = reinterpret_cast<uint32_t*>(at);
    b.stamps = b.tags + lines;
    b.next_way = b.stamps + lines;
    b.flags = reinterpret_cast<uint8_t*>(b.next_way + sets);
}

// Nine bytes per line (tag 4, stamp 4, flags 1) and four per set for next_way. 128 sets of 8 ways
// give 1024 * 9 + 128 * 4 = 9728 bytes. This must agree with the layout of link_cache_arrays,
// because copy_cache_block copies this many bytes in one piece.
size_t cache_array_bytes(const cts_cache_description& d) {
    const size_t sets = size_t(d.sets > 0 ? d.sets : 0), lines = sets * size_t(d.ways > 0 ? d.ways : 0);
    return lines * 9 + sets * 4;
}

// Callers pass the state_size of the unit's description, not the bytes really allocated, so the
// statistics follow the described size.
void count_block(cts_state& c, uint32_t bytes) {
    ++c.statistics.unit_records;
    c.statistics.unit_bytes += bytes;
}

// Creates the block of a unit for the current generation. Only the header is initialised here; the
// arrays keep what cts_alloc delivers, and a flags byte of 0 stands for an unknown line. Without
// own_lines the array pointers stay null until the caller links them to another block.
cts_cache_state* new_cache_block(cts_state& c, const cts_cache_description& d, bool own_lines) {
    const size_t arrays = own_lines ? cache_array_bytes(d) : 0;
    void* m = cts_alloc(c, sizeof(cts_cache_state) + arrays);
    auto* b = new (m) cts_cache_state{};
    b->d = d;
    b->d.stamp = uint32_t(c.generation);
    b->generation = c.generation;
    b->lfsr = d.lfsr;
    if (own_lines) link_cache_arrays(*b, static_cast<uint8_t*>(m) + sizeof(cts_cache_state));
    count_block(c, d.state_size);
    return b;
}

// Duplicates a block for the current generation and leaves the old one untouched. A block that
// shares its lines gets only a new header; cts_data_state then points it at the instruction
// cache's arrays.
cts_cache_state* copy_cache_block(cts_state& c, const cts_cache_state& old) {
    const bool own_lines = !old.shares_lines;
    const size_t arrays = own_lines ? cache_array_bytes(old.d) : 0;
    void* m = cts_alloc(c, sizeof(cts_cache_state) + arrays);
    auto* b = new (m) cts_cache_state(old);
    b->generation = c.generation;
    b->d.stamp = uint32_t(c.generation);
    // The copied header still points at the old arrays, so the pointers must be relinked before
    // the copy. One memcpy from old.tags covers the four arrays because they are contiguous.
    if (own_lines) {
        link_cache_arrays(*b, static_cast<uint8_t*>(m) + sizeof(cts_cache_state));
        std::memcpy(b->tags, old.tags, arrays);
    }
    count_block(c, old.d.state_size);
    return b;
}

template <class block>
bool needs_copy(const cts_state& c, const block* b) {
    // Blocks are copied on write: one stamped with another generation belongs to a different
    // recorded state and must not be changed. A null block needs no copy; the callers create it
    // instead.
    return b && b->generation != c.generation;
}

// The dirty quarters of a line.
int dirty_count(uint8_t f) { return std::popcount(unsigned(f & clf_dirty)); }

// Both bits are required. A line that is known but not valid is empty, and one that is not known
// may hold anything.
bool line_valid(uint8_t f) { return (f & (clf_known | clf_valid)) == (clf_known | clf_valid); }

// With line_shift 5 and set_mask 0x7F, address 0x1234 gives 0x91 after the shift and set 0x11
// after the mask.
int32_t set_of(const cts_cache_state& b, uint32_t address) {
    return int32_t((address >> b.d.line_shift) & b.d.set_mask);
}
// The tag is the whole line address, set bits included: 0x1234 with 32-byte lines gives 0x1220.
// That is why the write-back can use a tag directly as a bus address.
uint32_t tag_of(const cts_cache_state& b, uint32_t address) { return address & ~b.d.line_mask; }
// One bit per byte offset in the line, modulo 32. Address 0x1234 in a 32-byte line has offset 20
// and so bit 20; in longer lines, offsets 32 apart share a bit.
uint32_t pending_bit(const cts_cache_state& b, uint32_t address) { return 1u << ((address & b.d.line_mask) & 31); }

// A hit, or a miss while the line is still being filled (hit-on-miss).
void count_hit(cts_state& c, cts_cache_state& b, int32_t set, uint32_t address, cts_granule* g, bool quiet,
               bool keep_pending = false) {
    // With hit_on_miss, the first touch of an offset in the set that missed last counts as a miss
    // and clears its bit; the next touch of that offset is a hit. After a miss at offset 0, a read
    // at offset 4 is a miss once and then a hit. The bit is cleared for quiet accesses too. Call
    // it after cts_cache_lookup, which drops last_miss_set when another set is accessed.
    const uint32_t bit = pending_bit(b, address);
    if (c.cache.hit_on_miss && set == b.last_miss_set && (b.pending_words & bit)) {
        if (!keep_pending) b.pending_words &= ~bit;
        if (!quiet) {
            ++b.n.misses;
            if (g) ++g->misses;
        }
        return;
    }
    if (!quiet) {
        ++b.n.hits;
        if (g) ++g->hits;
    }
}

constexpr int unit_of_level(int level) { return level == 0 ? ccu_dc : level == 1 ? ccu_l2 : ccu_l3; }

}  // namespace

// --- blocks of the current context ----------------------------------------------------------

cts_cache_state* cts_cache_block(cts_state& c, int unit) {
    // Creates the block on first use and copies it when it belongs to another generation, storing
    // the new pointer in the context either way. A pointer obtained earlier may therefore refer to
    // an old state once the generation changes, so callers fetch it again through this function.
    if (!c.run || unit < 0 || unit >= cts_cache_count) return nullptr;
    void*& slot = c.run->context.units[unit];
    auto* b = static_cast<cts_cache_state*>(slot);
    if (!b) {
        b = new_cache_block(c, c.cache.caches[unit], true);
        slot = b;
    } else if (needs_copy(c, b)) {
        b = copy_cache_block(c, *b);
        slot = b;
    }
    return b;
}

cts_cache_state* cts_ic_state(cts_state& c) { return cts_cache_block(c, ccu_ic); }
cts_cache_state* cts_l2_state(cts_state& c) { return cts_cache_block(c, ccu_l2); }
cts_cache_state* cts_l3_state(cts_state& c) { return cts_cache_block(c, ccu_l3); }

// Unified: data uses the instruction cache's block, counters included. Split unified: data has its
// own counters and policy state but works on the instruction cache's lines. Otherwise data has a
// block with lines of its own.
cts_cache_state* cts_data_state(cts_state& c) {
    if (!c.run) return nullptr;
    switch (c.cache.l1_architecture) {
    case car_unified:
        return cts_ic_state(c);
    case car_unified_split: {
        cts_cache_state* ic = cts_ic_state(c);
        void*& slot = c.run->context.units[ccu_dc];
        auto* b = static_cast<cts_cache_state*>(slot);
        // A data block that owns its lines comes from another architecture setting and is replaced
        // here, since its arrays are not those of the instruction cache.
        if (!b || !b->shares_lines) {
            // Geometry and policy follow the instruction cache because both index the same arrays;
            // only the size used for the statistics is the data cache's own.
            cts_cache_description d = ic->d;
            d.state_size = c.cache.caches[ccu_dc].state_size;
            b = new_cache_block(c, d, false);
            b->shares_lines = true;
            slot = b;
        } else if (needs_copy(c, b)) {
            b = copy_cache_block(c, *b);
            slot = b;
        }
        // The instruction cache may have been copied for this generation.
        b->tags = ic->tags;
        // The links are renewed on each call, so the instruction cache block has to be fetched
        // first, as above. A stale link would write into the lines of an earlier generation.
        b->flags = ic->flags;
        b->stamps = ic->stamps;
        b->next_way = ic->next_way;
        return b;
    }
    default: {
        auto* b = static_cast<cts_cache_state*>(c.run->context.units[ccu_dc]);
        // A sharing block has no arrays of its own. Clearing the slot makes cts_cache_block build
        // a complete one.
        if (b && b->shares_lines) c.run->context.units[ccu_dc] = nullptr;  // the architecture changed
        return cts_cache_block(c, ccu_dc);
    }
    }
}

// Same create-or-copy scheme as the cache blocks. Null means there is no run, the unit number is
// out of range or the TLB is described without entries; callers then go on without translation.
cts_tlb_state* cts_tlb_block(cts_state& c, int unit) {
    if (!c.run || unit < 0 || unit >= cts_tlb_count) return nullptr;
    const cts_tlb_description& d = c.cache.tlbs[unit];
    if (d.entries <= 0) return nullptr;
    void*& slot = c.run->context.units[first_tlb_unit + unit];
    auto* t = static_cast<cts_tlb_state*>(slot);
    if (t && !needs_copy(c, t)) return t;
    const size_t n = size_t(d.entries);
    // Each entry takes 13 bytes: effective, real and mask words and one flags byte. 32 entries
    // need 416 bytes behind the header.
    void* m = cts_alloc(c, sizeof(cts_tlb_state) + n * 13);
    auto* fresh = t ? new (m) cts_tlb_state(*t) : new (m) cts_tlb_state{};
    auto* at = static_cast<uint8_t*>(m) + sizeof(cts_tlb_state);
    fresh->effective = reinterpret_cast<uint32_t*>(at);
    fresh->real = fresh->effective + n;
    fresh->mask = fresh->real + n;
    fresh->flags = reinterpret_cast<uint8_t*>(fresh->mask + n);
    if (t) {
        // The source is the old block's first array and the length spans all four, so the order
        // set up above must be the same for every block. A copy keeps the description of the old
        // block; only a new one takes it from the configuration.
        std::memcpy(at, t->effective, n * 13);
    } else {
        fresh->d = d;
    }
    fresh->generation = c.generation;
    fresh->d.stamp = uint32_t(c.generation);
    count_block(c, d.state_size);
    slot = fresh;
    return fresh;
}

cts_tlb_state* cts_tlb1_state(cts_state& c) { return cts_tlb_block(c, ctu_tlb1); }

// Same create-or-copy scheme for the branch units, with 9 bytes per entry: tag, target and one
// flags byte. A unit described with no entries has no block.
cts_branch_state* cts_branch_block(cts_state& c, int unit) {
    if (!c.run || unit < 0 || unit >= cts_branch_unit_count) return nullptr;
    const cts_branch_unit_description& d = c.cache.branch_units[unit];
    if (d.total <= 0) return nullptr;
    void*& slot = c.run->context.units[first_branch_unit + unit];
    auto* b = static_cast<cts_branch_state*>(slot);
    if (b && !needs_copy(c, b)) return b;
    const size_t n = size_t(d.total);
    void* m = cts_alloc(c, sizeof(cts_branch_state) + n * 9);
    auto* fresh = b ? new (m) cts_branch_state(*b) : new (m) cts_branch_state{};
    auto* at = static_cast<uint8_t*>(m) + sizeof(cts_branch_state);
    fresh->tags = reinterpret_cast<uint32_t*>(at);
    fresh->targets = fresh->tags + n;
    fresh->flags = reinterpret_cast<uint8_t*>(fresh->targets + n);
    if (b)
        std::memcpy(at, b->tags, n * 9);
    else
        fresh->d = d;
    fresh->generation = c.generation;
    fresh->d.stamp = uint32_t(c.generation);
    count_block(c, d.state_size);
    slot = fresh;
    return fresh;
}

// --- lines ------------------------------------------------------------------------------------

int32_t cts_cache_index(const cts_cache_state& b, uint32_t logical, uint32_t physical, uint32_t* tag) {
    // Physically indexed caches take set and tag from the physical address, virtually indexed ones
    // with physical tags mix the two, and virtually tagged ones use the logical address for both.
    // A tag kind outside these gives set 0 and tag 0.
    uint32_t set_address = logical, tag_address = logical;
    switch (b.d.tags) {
    case ctk_pipt: set_address = tag_address = physical; break;
    case ctk_vipt: tag_address = physical; break;
    case ctk_vivt: case ctk_avivt: break;
    default:
        *tag = 0;
        return 0;
    }
    *tag = tag_of(b, tag_address);
    return set_of(b, set_address);
}

// Returns the way of a hit, or tells a certain miss from an unknown result: if a way of the set is
// unknown, the line could be there, so a miss cannot be claimed. A hit renews the stamp that LRU
// replacement compares.
int32_t cts_cache_lookup(cts_cache_state& b, int32_t set, uint32_t tag) {
    // Moving to another set ends the hit-on-miss window, so later accesses to the set that was
    // being filled count as plain hits.
    if (set != b.last_miss_set) b.last_miss_set = -1;
    bool unknown = false;
    for (int w = 0; w < b.d.ways; ++w) {
        const int i = b.line(set, w);
        const uint8_t f = b.flags[i];
        if (!(f & clf_known)) {
            unknown = true;
            continue;
        }
        if ((f & clf_valid) && b.tags[i] == tag) {
            b.stamps[i] = b.use_clock++;
            return w;
        }
    }
    return unknown ? cts_lookup_unknown : cts_lookup_miss;
}

uint32_t cts_random_next(uint64_t& s) {
    // The state wraps modulo 2^64 and the upper half is the result, since the low bits of such a
    // generator repeat with short periods. The caller masks the result down to a way number.
    s = s * 0x5DEECE66Dull + 0xB0000ull;
    return uint32_t(s >> 32);
}

namespace {

// The first way from x on (wrapping to the first replaceable way) that the
// lock mask leaves free for this access kind; -1 when every way is locked.
int32_t replaceable_from(const cts_cache_state& b, int32_t set, int32_t x, uint8_t m) {
    // x is first brought into the replaceable range, and each candidate way is tested once. With 4
    // ways, first 0 and ways 2 and 3 locked, x = 2 moves to 3 and then wraps to 0. If
    // first_replaceable reaches the number of ways, nothing can be replaced.
    const int32_t first = b.first_replaceable, ways = b.d.ways;
    if (first >= ways) return -1;
    if (x < first || x >= ways) x = first;
    for (int32_t n = 0; n < ways - first; ++n) {
        if (!(b.flags[b.line(set, x)] & m)) return x;
        x = x + 1 >= ways ? first : x + 1;
    }
    return -1;
}

}  // namespace

// Picks the victim way by the replacement policy, advances the pointers for the next miss, writes
// back a dirty victim and installs the tag. Returns the way, or -1 without replacing a line when
// the lock mask m leaves none free. A null entry means that no victim is written back or counted.
// The caller marks the new line dirty if it needs that.
int32_t cts_cache_allocate(cts_state& c, cts_cache_state& b, int32_t set, uint32_t tag, cts_granule* entry,
                           uint8_t m) {
    const int32_t ways = b.d.ways;
    if (ways <= 0) return -1;
    // Used as a bit mask, so the policies expect a power of two: with 8 ways the mask is 7 and way
    // 7 + 1 becomes 0.
    const int32_t wrap = ways - 1;
    // The first unlocked way that is unknown or empty, or -1. Only the policies with a free-line
    // preference look at it.
    int32_t free_line = -1;
    for (int32_t w = 0; w < ways && free_line < 0; ++w) {
        const uint8_t f = b.flags[b.line(set, w)];
        if (!(f & m) && (!(f & clf_known) || !(f & clf_valid))) free_line = w;
    }
    // A reference into next_way, so the assignment after the switch updates the set. On entry it
    // holds the way that the previous allocation chose for this one.
    int32_t& set_next = reinterpret_cast<int32_t&>(b.next_way[set]);
    int32_t v = 0, next = 0;
    switch (b.d.replacement) {
    // The pointer advances even when a free line is taken. With 4 ways, set_next 2 and way 0 free,
    // way 0 is filled and the pointer goes to 3.
    case crp_free_cyclic:
        v = free_line >= 0 ? free_line : set_next;
        next = (set_next + 1) & wrap;
        break;
    // One pointer serves the whole cache, so a miss in one set also moves the victim of the next
    // miss in another set.
    case crp_pseudo_cyclic:
        v = b.global_next;
        next = (v + 1) & wrap;
        break;
    case crp_free_pseudo_cyclic:
    case crp_free_pseudo_cyclic_8:
        // Unlike the free cyclic policy, filling a free line leaves the pointer where it is; it
        // advances only when a line is really displaced.
        if (free_line >= 0) {
            v = free_line;
            next = b.global_next;
        } else {
            v = b.global_next;
            next = (v + 1) & wrap;
        }
        break;
    // The victim was drawn at the previous allocation in this set; the number drawn now decides
    // the next one.
    case crp_random:
        v = set_next;
        next = int32_t(cts_random_next(b.random)) & wrap;
        break;
    case crp_free_random:
        v = free_line >= 0 ? free_line : set_next;
        next = int32_t(cts_random_next(b.random)) & wrap;
        break;
    // A way without a valid line goes first. Otherwise the unlocked way with the smallest stamp is
    // taken: stamps 7, 3, 9, 5 select way 1, or way 3 if way 1 is locked.
    case crp_lru: {
        v = -1;
        for (int32_t w = 0; w < ways && v < 0; ++w)
            if (!(b.flags[b.line(set, w)] & clf_valid)) v = w;
        if (v < 0) {
            uint32_t oldest = 0;
            for (int32_t w = 0; w < ways; ++w) {
                const int i = b.line(set, w);
                if (b.flags[i] & m) continue;
                if (v < 0 || b.stamps[i] < oldest) {
                    v = w;
                    oldest = b.stamps[i];
                }
            }
        }
        if (v < 0) return -1;
        // Stamping the new line makes it the most recently used; without this it would be the next
        // victim at once. The next pointer is set only to have a valid value, as this policy does
        // not read it.
        b.stamps[b.line(set, v)] = b.use_clock++;
        next = v;
        break;
    }
    case crp_lfsr: {
        v = set_next;
        // The pointer moves on by 1 to 4 ways, taken from bits 1 and 2 of the register, which then
        // shifts left with a new low bit. With 8 ways, pointer 0 and register 0, the pointer goes
        // to 1 and the register to 3; the next allocation moves them to 3 and 4.
        const uint8_t s = b.lfsr;
        next = (((s >> 1) & 3) + v + 1) & wrap;
        b.lfsr = uint8_t((~(((s >> 1) ^ s) >> 1) & 1) | ((s ^ 1) << 1));
        break;
    }
    case crp_cyclic:
    case crp_mmu:  // the translation names no way of the set: taken as CYCLIC
    default:
        v = set_next;
        next = (v + 1) & wrap;
        break;
    }
    // The next pointer skips locked ways before it is stored. If every way is locked for this
    // access, the function ends here and both pointers keep their values.
    next = replaceable_from(b, set, next, m);
    if (next < 0) return -1;
    set_next = next;
    b.global_next = next;
    // The chosen way may have been locked since the pointer was stored, so the victim is checked
    // against the lock mask as well.
    v = replaceable_from(b, set, v, m);
    if (v < 0) return -1;
    const int i = b.line(set, v);
    if (entry) {
        // The write-back must come before the tag and flags are overwritten, since it needs the
        // old tag as the bus address and the old dirty bits.
        if (b.flags[i] & clf_dirty) cts_cache_writeback_tag(c, b, set, b.tags[i]);
        if (line_valid(b.flags[i])) {
            ++b.n.victims;
            ++entry->victims;
        }
    }
    b.tags[i] = tag;
    b.flags[i] = clf_new_line;
    // Opens the hit-on-miss window: each offset of the new line is pending. The access functions
    // clear the bit of their own access after the allocation.
    b.last_miss_set = set;
    b.pending_words = 0xFFFFFFFFu;
    return v;
}

// Writes the dirty quarters of a line to the bus and marks the line clean. Two or more dirty
// quarters go out as a line; a single one goes out as a half line if the cache has sub-lines, else
// as a line too.
void cts_cache_writeback_line(cts_state& c, cts_cache_state& b, int32_t set, int32_t way) {
    const int i = b.line(set, way);
    int n = dirty_count(b.flags[i]);
    if (n == 0) return;
    // VIVT tags are logical; without a translation here they stand for
    // the physical line.
    const uint32_t address = b.tags[i];
    if (n >= 2) {
        cts_bus_account(c, b, cba_writeline, 0, address, uint32_t(b.d.width));
        // In this cycle class the line counts as one copyback; otherwise each dirty quarter
        // counts, so three dirty quarters add 3.
        if (c.cache.cycle_class == ccy_nonsequential && !c.cache.special_cycles) n = 1;
    } else if (b.d.sub_line_mask) {
        cts_bus_account(c, b, cba_writehalf, 0, address, b.d.line_size);
    } else {
        cts_bus_account(c, b, cba_writeline, 0, address, uint32_t(b.d.width));
    }
    b.n.copybacks += uint32_t(n);
    // Clears the four dirty bits (0x1E) and keeps the known, valid and lock bits: the line stays
    // in the cache after the write-back.
    b.flags[i] &= 0xE1;
}

// Finds the line by its tag and writes it back. Nothing happens when the set holds no valid line
// with that tag.
void cts_cache_writeback_tag(cts_state& c, cts_cache_state& b, int32_t set, uint32_t tag) {
    for (int w = 0; w < b.d.ways; ++w) {
        const int i = b.line(set, w);
        if (line_valid(b.flags[i]) && b.tags[i] == tag) {
            cts_cache_writeback_line(c, b, set, w);
            return;
        }
    }
}

void cts_bus_account(cts_state& c, const cts_cache_state& b, int type, int sequential, uint32_t address,
                     uint32_t bytes) {
    if (!c.run || c.cache.bus_count == 0) return;
    // Each access type is followed by its sequential variant, so the flag simply selects the next
    // index of the count and clock tables.
    const int index = type + (sequential != 0 ? 1 : 0);
    if (index < 0 || index >= cts_bus_access_count) return;
    cts_cache_context& x = c.run->context.cache;
    for (int i = 0; i < c.cache.bus_count && i < cts_bus_count_max; ++i) {
        const cts_bus_definition& bus = c.cache.buses[i];
        // A bus takes part only if it has a width, serves this cache and sits at the same level.
        // Several buses can match, and each is then charged.
        if (bus.width == 0 || !(bus.cache_mask & b.d.cache_id) || bus.level != b.d.level) continue;
        if (address < bus.start || address > bus.end) continue;
        x.bus_bytes[i] += bytes;
        // On a bus of width 8, a sequential access off an 8-byte boundary belongs to a transfer
        // already counted. For sequential words at 0x104 and 0x108, both add their bytes, but only
        // 0x108 adds an access and its clocks.
        if (sequential && bus.width == 8 && (address & 7)) continue;
        ++x.bus_counts[i][index];
        x.bus_clocks[i] += uint64_t(bus.clocks[index]);
        // Bus clocks are the stalls: of the fetches, or of the step's data.
        const uint32_t clocks = uint32_t(bus.clocks[index]);
        x.stall_clocks += clocks;
        if (c.fetching)
            x.istall_clocks += clocks;
        else
            c.step_stalls += clocks;
    }
}

// --- TLB --------------------------------------------------------------------------------------

namespace {

// The low byte of the effective word is the TID and is ignored for global entries; the mask then
// removes it from the page comparison. Effective word 0x40000005 with mask 0xFFFFF000 matches
// address 0x40000ABC for PID 5.
bool tlb_matches(const cts_tlb_state& t, int e, uint32_t address, int space, uint32_t pid) {
    const uint8_t f = t.flags[e];
    if ((f & (ctf_known | ctf_valid)) != (ctf_known | ctf_valid)) return false;
    if (!(f & ctf_global) && (t.effective[e] & 0xFF) != pid) return false;
    if (((f & ctf_space) ? 1 : 0) != space) return false;
    return (t.effective[e] & t.mask[e]) == (address & t.mask[e]);
}

void tlb_load(cts_state& c, cts_tlb_state& t, int unit) {
    // Set before reading, so a TLB that cannot be read is not asked again at every lookup. Entries
    // the service does not deliver keep their present flags.
    t.loaded = true;
    for (int e = 0; e < t.d.entries; ++e) {
        uint32_t effective = 0, real = 0, mask = 0;
        uint8_t flags = 0;
        if (c.services.tlb_view_entry(c, unit, e, &effective, &real, &mask, &flags) != 1) continue;
        t.effective[e] = effective;
        t.real[e] = real;
        t.mask[e] = mask;
        t.flags[e] = flags;
    }
}

}  // namespace

// Starts over from the target's TLB. The flags are cleared first so that an entry which cannot be
// read ends up unknown and does not keep its old translation.
void cts_tlb_rebuild(cts_state& c, cts_tlb_state* t, int unit) {
    if (!t) return;
    t->n = cts_tlb_counters{};
    t->next_slot = 0;
    for (int32_t& r : t->recent) r = -1;
    for (int e = 0; e < t->d.entries; ++e) t->flags[e] = 0;
    tlb_load(c, *t, unit);
}

// Returns the matching entry, or -1 both for a miss and for an unknown result; only the counters
// tell them apart. A block not yet loaded is filled from TLB1, so this expects a TLB1 block.
int32_t cts_tlb_lookup(cts_state& c, cts_tlb_state& t, uint32_t address, int space, uint32_t pid, bool quiet) {
    if (!t.loaded) tlb_load(c, t, ctu_tlb1);
    // The four entries found last are tried first. They are matched in full again, so a stale
    // number costs time but cannot give a wrong translation.
    for (int r : t.recent)
        if (r >= 0 && r < t.d.entries && tlb_matches(t, r, address, space, pid)) {
            if (!quiet) ++t.n.hits;
            return r;
        }
    // An entry with unknown contents could have held the translation, so the failure is then
    // counted as unknown and not as a miss.
    bool unknown = false;
    for (int e = 0; e < t.d.entries; ++e) {
        if (!(t.flags[e] & ctf_known)) {
            unknown = true;
            continue;
        }
        if (tlb_matches(t, e, address, space, pid)) {
            if (!quiet) ++t.n.hits;
            t.recent[t.next_slot] = e;
            // The four remembered entries form a ring, and the oldest is overwritten.
            t.next_slot = (t.next_slot + 1) & 3;
            return e;
        }
    }
    if (!quiet) {
        if (unknown)
            ++t.n.unknown;
        else
            ++t.n.misses;
    }
    return -1;
}

// --- statistics granules -----------------------------------------------------------------

namespace {

uint8_t* new_statistics(cts_state& c, uint32_t shift) {
    // The array covers 64 bytes of addresses with 12 bytes per granule: 768 bytes for byte
    // granules (shift 0), 384 for halfwords and 192 for words.
    const size_t n = size_t(768) >> shift;
    auto* a = static_cast<uint8_t*>(cts_alloc(c, n));
    ++c.statistics.page_statistics;
    c.statistics.page_statistics_bytes += int64_t(n);
    return a;
}

// Every array of the page to a finer granule (counters copied to every
// finer granule an old one covers).
void refine_to(cts_state& c, cts_page& page, uint32_t shift) {
    const uint32_t old = page.granularity_shift;
    // Granularity only gets finer; a request for the same or a coarser one changes nothing.
    if (shift >= old) return;
    if (!((old == 2 && (shift == 1 || shift == 0)) || (old == 1 && shift == 0))) {
        // Reached for any step other than words to halfwords or bytes and halfwords to bytes. The
        // arrays are replaced without carrying over their counters.
        msg_show_warning("!!fatal cts error #1250");
        for (uint8_t*& s : page.statistics)
            if (s) s = new_statistics(c, shift);
        page.granularity_shift = shift;
        page.alignment_mask = (1u << shift) - 1;
        return;
    }
    // The page has one shift for its units, so every array present must be converted before the
    // shift changes.
    for (uint8_t*& s : page.statistics) {
        if (!s) continue;
        uint8_t* fresh = new_statistics(c, shift);
        auto* from = reinterpret_cast<const cts_granule*>(s);
        auto* to = reinterpret_cast<cts_granule*>(fresh);
        // From words to bytes the factor is 4, so the counters of word 3 are copied to each of the
        // bytes 12 to 15. Sums over the page therefore grow by this factor.
        const uint32_t factor = 1u << (old - shift);
        for (uint32_t g = 0; g < (64u >> old); ++g)
            for (uint32_t k = 0; k < factor; ++k) to[g * factor + k] = from[g];
        s = fresh;
    }
    page.granularity_shift = shift;
    page.alignment_mask = (1u << shift) - 1;
}

// Odd sizes need byte granules, sizes with bit 1 set halfwords, others words: 1 gives 0, 2 gives
// 1, and 4 or 8 give 2.
uint32_t shift_for_size(uint32_t bytes) { return (bytes & 1) ? 0 : (bytes & 2) ? 1 : 2; }

}  // namespace

void cts_page_stats_refine(cts_state& c, cts_page& page, uint32_t address) {
    // Splits only as far as the address demands: 0x1001 needs bytes, 0x1002 halfwords, and the
    // latter only if the page still counts by words.
    if (address & 1)
        refine_to(c, page, 0);
    else if ((address & 2) && page.granularity_shift == 2)
        refine_to(c, page, 1);
}

// Returns the counters of the granule that holds the address, and never null: without a page or a
// valid unit the caller counts into a scratch granule that is cleared on each such call.
cts_granule* cts_page_granule(cts_state& c, cts_page* page, int unit, uint32_t address, uint32_t bytes) {
    if (!page || c.generation < -1 || unit < 0 || unit >= cts_cache_count) {
        c.scratch_granule = {};
        return &c.scratch_granule;
    }
    // Refining may replace the arrays, so the pointer is taken only afterwards. A granule pointer
    // from an earlier call must not be kept across another one for the same page.
    if (address & page->alignment_mask) cts_page_stats_refine(c, *page, address);
    if (!page->statistics[unit]) {
        refine_to(c, *page, shift_for_size(bytes));
        page->statistics[unit] = new_statistics(c, page->granularity_shift);
    }
    auto* g = reinterpret_cast<cts_granule*>(page->statistics[unit]);
    // Address 0x1234 has offset 0x34 in its 64 bytes, which is granule 13 when counting by words.
    return &g[(address & 63) >> page->granularity_shift];
}

// --- reads and fetches ------------------------------------------------------------------------

namespace {

// The next levels after an access that did not hit at L1 (reads and
// fetches): L2 with policy byte 1, L3 with byte 2; a hit ends the access.
void next_levels_read(cts_state& c, cts_cache_state& l1, uint32_t policy, uint32_t address, cts_page* page,
                      bool quiet, uint8_t lock_mask) {
    // Each level without a hit passes the access on to the next. The walk ends at a hit, at a
    // cache that has no next level, or at a level that is missing or has no sets.
    cts_cache_state* cur = &l1;
    for (int level = 1; level <= 2; ++level) {
        if (!cur->d.has_next_level) return;
        cts_cache_state* nb = level == 1 ? cts_l2_state(c) : cts_l3_state(c);
        if (!nb || nb->d.sets == 0) return;
        // Policy 0x030100 gives L2 the byte 0x01 and L3 the byte 0x03.
        const uint32_t bits = (policy >> (8 * level)) & 0xFF;
        if (!(bits & cpb_cacheable)) {
            // A level that does not cache the address only counts the read; its lines stay
            // untouched and the access goes on.
            if (!quiet) ++nb->n.reads;
        } else {
            cts_granule* g = cts_page_granule(c, page, unit_of_level(level), address, 4);
            uint32_t tag = 0;
            const int32_t set = cts_cache_index(*nb, address, address, &tag);
            const int32_t r = cts_cache_lookup(*nb, set, tag);
            if (r >= 0) {
                count_hit(c, *nb, set, address, g, quiet);
                return;
            }
            if (r == cts_lookup_miss) {
                if (!quiet) {
                    ++nb->n.misses;
                    ++g->misses;
                }
                cts_cache_allocate(c, *nb, set, tag, g, lock_mask);
            } else {
                if (!quiet) ++nb->n.unknown;
                // An unknown set gets the line but no granule, so the displaced line is neither
                // written back nor counted as a victim.
                cts_cache_allocate(c, *nb, set, tag, nullptr, lock_mask);
            }
            nb->pending_words &= ~pending_bit(*nb, address);
        }
        cur = nb;
    }
}

// The policy of a read or fetch: the level policy, with the L1 byte from
// the TLB1 attributes in the MPC55XX MMU mode. -1: no translation.
int64_t read_policy(cts_state& c, cts_cache_state& b, uint32_t address, bool fetch, bool quiet) {
    // The result is 64 bits wide so that -1 stays distinct from any 32-bit policy. Without the MMU
    // mode or without a TLB1 the configured policy applies unchanged.
    uint32_t policy = b.d.level_policy;
    if (c.cache.mmu_architecture != cma_mpc55xx || b.d.mmu_mode_mask == 0) return policy;
    cts_tlb_state* t = cts_tlb1_state(c);
    if (!t) return policy;
    const int32_t e = cts_tlb_lookup(c, *t, address, address_space(fetch), current_pid(), quiet);
    if (e < 0) return -1;
    const uint32_t a = t->real[e];
    // The attributes sit in the low bits of the real word. They replace only the L1 byte: policy
    // 0x010101 for an inhibited page becomes 0x010100, and L2 and L3 keep theirs.
    const uint32_t l1 = (a & cta_inhibited) ? 0 : (a & cta_write_through) ? 3 : 1;
    return (policy & ~0xFFu) | l1;
}

}  // namespace

// Returns 1 for an L1 hit, 0 for a read that went past L1, and -1 when the address or its
// translation is not known. A hit ends the access, so the next levels see only what L1 did not
// deliver.
int32_t cts_cache_read_access(cts_state& c, cts_cache_state& b, uint32_t a, uint32_t n, uint32_t valid) {
    // The first data access of an instruction closes the hit-on-miss window left by the one
    // before.
    if (c.new_instruction) {
        c.new_instruction = false;
        b.last_miss_set = -1;
    }
    const uint32_t physical = a;
    // A cache without sets counts as absent: the read goes straight to the bus.
    if (b.d.sets == 0) {
        ++b.n.reads;
        cts_bus_account(c, b, cba_read, 0, physical, n);
        return 0;
    }
    const bool line_start = (a & b.d.line_mask) == 0;
    // Later parts of a burst can be quiet: they still change lines, stamps and bus counts, but add
    // nothing to the hit and miss counters. On e200 that holds for parts off an 8-byte boundary,
    // so of words at 0x100, 0x104 and 0x108 the second is not counted.
    const bool quiet = c.burst && ((c.cache.cycle_class == ccy_nonsequential && !line_start) ||
                                   (c.cache.e200 && (a & 7) != 0));
    const bool mmu = c.cache.mmu_architecture == cma_mpc55xx && b.d.mmu_mode_mask != 0;
    // With an address not fully known no set can be chosen, so the lines stay as they are and only
    // the unknown counters and the bus accounting move.
    if (valid != all_known) {
        if (!quiet) {
            ++b.n.unknown;
            if (mmu)
                if (cts_tlb_state* t = cts_tlb1_state(c)) ++t->n.unknown;
        }
        // All ones marks that no policy was found for the last access.
        b.last_outcome = 0xFFFFFFFFu;
        cts_bus_account(c, b, cba_unknown, 0, physical, n);
        return -1;
    }
    const int64_t p = read_policy(c, b, a, false, quiet);
    if (p < 0) {
        b.last_outcome = 0xFFFFFFFFu;
        cts_bus_account(c, b, cba_unknown, 0, physical, n);
        return -1;
    }
    const uint32_t policy = uint32_t(p);
    b.last_outcome = policy;
    cts_page* page = cts_page_lookup(c, physical, true);
    cts_granule* g = cts_page_granule(c, page, ccu_dc, physical, n);
    if (policy & cpb_cacheable) {
        const int32_t set = set_of(b, a);
        const uint32_t tag = tag_of(b, a);
        const int32_t r = cts_cache_lookup(b, set, tag);
        if (r >= 0) {
            count_hit(c, b, set, a, g, quiet);
            return 1;
        }
        if (r == cts_lookup_miss) {
            if (!quiet) {
                ++b.n.misses;
                ++g->misses;
            }
            // The line is allocated first, so a dirty victim's write-back is charged to the bus
            // before the line read.
            cts_cache_allocate(c, b, set, tag, g, clf_no_data_alloc);
            cts_bus_account(c, b, cba_readline, 0, physical, uint32_t(b.d.width));
            ++c.run->context.cache.l1_outgoing;
        } else {
            if (!quiet) ++b.n.unknown;
            cts_cache_allocate(c, b, set, tag, nullptr, clf_no_data_alloc);
            cts_bus_account(c, b, cba_unknown, 0, physical, n);
        }
        b.pending_words &= ~pending_bit(b, a);
    } else {
        if (!quiet) ++b.n.reads;
        cts_bus_account(c, b, cba_read, (c.burst && !line_start) ? 1 : 0, physical, n);
        ++c.run->context.cache.l1_outgoing;
    }
    next_levels_read(c, b, policy, a, page, quiet, clf_no_data_alloc);
    return 0;
}

// Returns like the read access, and also leaves the outcome in c.fetch_result when the cache has
// sets and caches the address or when the translation fails.
int32_t cts_cache_fetch_access(cts_state& c, cts_cache_state& b, uint32_t a, uint32_t n, uint32_t flags) {
    if (!c.run) return -1;
    if (b.d.sets == 0) {
        ++b.n.reads;
        cts_bus_account(c, b, cba_read, 0, a, n);
        return 0;
    }
    const bool sequential = (flags & cff_sequential) != 0;
    bool quiet = c.cache.cycle_class == ccy_nonsequential && sequential && (a & b.d.line_mask) != 0;
    // These cycle classes fetch in units of 8 bytes: a fetch at 0x1004 is treated as 8 bytes at
    // 0x1000. Whether it is quiet must be decided before the address is rounded, because
    // afterwards the low bits are gone.
    if (c.cache.cycle_class == ccy_bus || c.cache.cycle_class == ccy_nonsequential) {
        if (sequential && (a & 7)) quiet = true;
        a &= ~7u;
        n = 8;
    }
    // While this object lives, cts_bus_account books stalls as fetch stalls. The destructor resets
    // the flag on each way out; a flag left set would charge later data stalls to the fetches.
    struct fetching_now {
        cts_state& c;
        explicit fetching_now(cts_state& s) : c(s) { c.fetching = true; }
        ~fetching_now() { c.fetching = false; }
    } fetching{c};
    const int64_t p = read_policy(c, b, a, true, quiet);
    if (p < 0) {
        b.last_outcome = 0xFFFFFFFFu;
        c.fetch_result = cfr_unknown;
        cts_bus_account(c, b, cba_unknown, 0, a, n);
        return -1;
    }
    const uint32_t policy = uint32_t(p);
    b.last_outcome = policy;
    cts_page* page = cts_page_lookup(c, a, true);
    cts_granule* g = cts_page_granule(c, page, ccu_ic, a, n);
    if (policy & cpb_cacheable) {
        const int32_t set = set_of(b, a);
        const uint32_t tag = tag_of(b, a);
        const int32_t r = cts_cache_lookup(b, set, tag);
        if (r >= 0) {
            c.fetch_result = cfr_hit;
            // A fetch that may not allocate leaves the pending bit set, so the real fetch of that
            // address is still counted as hit-on-miss.
            count_hit(c, b, set, a, g, quiet, (flags & cff_no_allocate) != 0);
            return 1;
        }
        if (r == cts_lookup_miss) {
            c.fetch_result = cfr_miss;
            // A certain miss without allocation counts as a trash and as a plain bus read; the
            // cache and the next levels are left alone.
            if (flags & cff_no_allocate) {
                if (!quiet) ++b.n.trashes;
                cts_bus_account(c, b, cba_read, 0, a, n);
                ++c.run->context.cache.l1_outgoing;
                return 0;
            }
            if (!quiet) {
                ++b.n.misses;
                ++g->misses;
            }
            cts_cache_allocate(c, b, set, tag, g, clf_no_fetch_alloc);
            cts_bus_account(c, b, cba_readline, 0, a, uint32_t(b.d.width));
            ++c.run->context.cache.l1_outgoing;
        } else {
            c.fetch_result = cfr_unknown;
            if (!quiet) ++b.n.unknown;
            if (!(flags & cff_no_allocate)) cts_cache_allocate(c, b, set, tag, nullptr, clf_no_fetch_alloc);
            cts_bus_account(c, b, cba_unknown, 0, a, n);
        }
        b.pending_words &= ~pending_bit(b, a);
    } else {
        if (!quiet) ++b.n.reads;
        cts_bus_account(c, b, cba_read, sequential ? 1 : 0, a, n);
        ++c.run->context.cache.l1_outgoing;
    }
    next_levels_read(c, b, policy, a, page, quiet, clf_no_fetch_alloc);
    return 0;
}

// --- writes -------------------------------------------------------------------------------------

namespace {

// The outcome of a write: policy bytes, or -1 when the MPC55XX MMU gives
// no translation.
int64_t write_outcome(cts_state& c, cts_cache_state& l1, uint32_t address, uint32_t address_known, bool uncounted) {
    // Outside the MPC55XX mode the configured policy bytes of the levels apply. In that mode only
    // the L1 byte is returned, so the L2 and L3 bytes are 0 and next_levels_write treats those
    // levels as not caching the address.
    if (c.cache.mmu_architecture != cma_mpc55xx) return l1.d.level_policy;
    uint32_t v = l1.d.level_policy;
    if (l1.d.mmu_mode_mask != 0) {
        if (cts_tlb_state* t = cts_tlb1_state(c)) {
            if (address_known != all_known) {
                if (!uncounted) {
                    ++t->n.misses;
                    ++l1.n.unknown;
                }
                return -1;
            }
            const int32_t e = cts_tlb_lookup(c, *t, address, address_space(false), current_pid(), uncounted);
            if (e < 0) return -1;
            const uint32_t a = t->real[e];
            // The page attributes replace the configured policy: inhibited pages are not cached,
            // write-through pages get 3 and others 1.
            v = (a & cta_inhibited) ? 0 : (a & cta_write_through) ? 3 : 1;
        }
    }
    v |= cpb_no_write_alloc;
    // The control register has the last word: with the write mode bit clear, writes go through,
    // and with the enable bit clear the whole outcome becomes 0. The enable test must stay last,
    // because the steps before it set bits.
    const uint32_t l1csr0 = sim_regs().reg[rw::l1csr0];
    if (!(l1csr0 & l1csr0_write_mode) && v != 0) v |= cpb_write_through;
    if (!(l1csr0 & l1csr0_enable)) v = 0;
    return v & 0xFF;
}

// L2 and L3 of a write (no buses at these levels).
void next_levels_write(cts_state& c, cts_cache_state& l1, uint32_t outcome, uint32_t address, cts_page* page,
                       bool uncounted) {
    // Follows a write down to L2 and L3. A hit ends the walk, as does a miss at a level that does
    // not allocate on writes; a level that does not cache the address counts the write and passes
    // it on.
    cts_cache_state* cur = &l1;
    for (int level = 1; level <= 2; ++level) {
        if (!cur->d.has_next_level) return;
        cts_cache_state* nb = level == 1 ? cts_l2_state(c) : cts_l3_state(c);
        if (!nb || nb->d.sets == 0) return;
        const uint32_t bits = (outcome >> (8 * level)) & 0xFF;
        if (!(bits & cpb_cacheable)) {
            if (!uncounted) ++nb->n.writes;
            if (level == 2) return;
            cur = nb;
            continue;
        }
        cts_granule* g = cts_page_granule(c, page, unit_of_level(level), address, 4);
        uint32_t tag = 0;
        const int32_t set = cts_cache_index(*nb, address, address, &tag);
        const int32_t r = cts_cache_lookup(*nb, set, tag);
        int32_t way = -1;
        if (r >= 0) {
            count_hit(c, *nb, set, address, g, uncounted);
            if (bits & cpb_write_through) {
                if (!uncounted) ++nb->n.writethrus;
            } else {
                // A write-back level keeps the data and marks the line dirty; the bus is charged
                // later, when the line is written back.
                nb->flags[nb->line(set, r)] |= clf_dirty_first;
            }
            return;
        }
        if (r == cts_lookup_miss) {
            if (bits & cpb_no_write_alloc) {
                if (!uncounted) ++nb->n.nawrites;
                return;
            }
            if (!uncounted) {
                ++nb->n.misses;
                ++g->misses;
            }
            way = cts_cache_allocate(c, *nb, set, tag, g, clf_no_data_alloc);
            nb->pending_words &= ~pending_bit(*nb, address);
        } else {
            if (!uncounted) ++nb->n.unknown;
            if (bits & cpb_no_write_alloc) return;
            way = cts_cache_allocate(c, *nb, set, tag, nullptr, clf_no_data_alloc);
        }
        // way is -1 when the lock bits left no way free; then no line exists that could be marked
        // dirty.
        if (bits & cpb_write_through) {
            if (!uncounted) ++nb->n.writethrus;
        } else if (way >= 0) {
            nb->flags[nb->line(set, way)] |= clf_dirty_first;
        }
        if (level == 2) return;
        cur = nb;
    }
}

}  // namespace

// One data write, or one part of a burst. Hits either go through to the bus or mark the line
// dirty; misses either go to the bus alone or fetch the line first. Whether the access is counted
// is decided as for reads.
void cts_cache_write(cts_state& c, cts_cache_state& l1, uint32_t address, uint32_t size, uint32_t address_known) {
    if (!c.run) return;
    if (c.new_instruction) {
        c.new_instruction = false;
        l1.last_miss_set = -1;
    }
    cts_cache_context& x = c.run->context.cache;
    const uint32_t physical = address;
    const bool sequential = c.burst && (address & l1.d.line_mask) != 0;
    const bool uncounted = (sequential && c.cache.cycle_class == ccy_nonsequential) ||
                           (c.cache.e200 && c.burst && (address & 7) != 0);
    if (l1.d.sets == 0) {
        ++l1.n.writes;
        cts_bus_account(c, l1, cba_write, 0, physical, size);
        return;
    }
    const int64_t o = write_outcome(c, l1, address, address_known, uncounted);
    // A failed translation (-1) is stored as all ones, the same mark the read access leaves.
    l1.last_outcome = uint32_t(o);
    if (o < 0) {
        cts_bus_account(c, l1, cba_unknown, 0, physical, size);
        return;
    }
    // Reached when the outcome did not need the TLB, since write_outcome has already given up on
    // an unknown address otherwise.
    if (address_known != all_known) {
        if (!uncounted) ++l1.n.unknown;
        cts_bus_account(c, l1, cba_unknown, 0, address, size);
        return;
    }
    const uint32_t outcome = uint32_t(o);
    cts_page* page = cts_page_lookup(c, physical, true);
    cts_granule* g = cts_page_granule(c, page, ccu_dc, physical, size);
    if (!(outcome & cpb_cacheable)) {
        if (!uncounted) ++l1.n.writes;
        cts_bus_account(c, l1, cba_write, c.burst ? 1 : 0, address, size);
        ++x.l1_outgoing;
        next_levels_write(c, l1, outcome, address, page, uncounted);
        return;
    }
    const int32_t set = set_of(l1, address);
    const uint32_t tag = tag_of(l1, address);
    const int32_t r = cts_cache_lookup(l1, set, tag);
    if (r >= 0) {
        count_hit(c, l1, set, address, g, uncounted);
        if (outcome & cpb_write_through) {
            if (!uncounted) ++l1.n.writethrus;
            cts_bus_account(c, l1, cba_write, sequential ? 1 : 0, address, size);
            ++x.l1_outgoing;
        } else {
            l1.flags[l1.line(set, r)] |= clf_dirty_first;
        }
        return;
    }
    int32_t way = -1;
    if (r == cts_lookup_miss) {
        // Without write allocation the data goes to the bus and no line is displaced.
        if (outcome & cpb_no_write_alloc) {
            if (!uncounted) ++l1.n.nawrites;
            cts_bus_account(c, l1, cba_write, sequential ? 1 : 0, address, size);
            ++x.l1_outgoing;
            return;
        }
        if (!uncounted) {
            ++l1.n.misses;
            ++g->misses;
        }
        way = cts_cache_allocate(c, l1, set, tag, g, clf_no_data_alloc);
        l1.pending_words &= ~pending_bit(l1, address);
    } else {
        if (!uncounted) ++l1.n.unknown;
        cts_bus_account(c, l1, cba_unknown, 0, address, size);
        if (outcome & cpb_no_write_alloc) return;
        way = cts_cache_allocate(c, l1, set, tag, nullptr, clf_no_data_alloc);
    }
    // An allocating write reads the line from the bus before the new data is merged into it, so a
    // write-through miss is charged for a line read and a write.
    cts_bus_account(c, l1, cba_readline, 0, address, uint32_t(l1.d.width));
    ++x.l1_outgoing;
    if (outcome & cpb_write_through) {
        if (!uncounted) ++l1.n.writethrus;
        cts_bus_account(c, l1, cba_write, sequential ? 1 : 0, address, size);
        ++x.l1_outgoing;
    } else if (way >= 0) {
        l1.flags[l1.line(set, way)] |= clf_dirty_first;
    }
    next_levels_write(c, l1, outcome, address, page, uncounted);
}

// --- the start state from the target ------------------------------------------------------------

void cts_cache_rebuild(cts_state& c, cts_cache_state* b, int unit) {
    // A block that shares its lines is skipped, because they belong to the instruction cache and
    // are filled when that block is rebuilt.
    if (!b || b->d.sets == 0 || b->shares_lines) return;
    int sets = 0, ways = 0, width = 0;
    if (!c.services.cache_view_geometry(c, unit, &sets, &ways, &width)) return;
    b->n = {};
    b->lfsr = b->d.lfsr;
    b->use_clock = 0;
    b->first_replaceable = 0;
    b->global_next = 0;
    // If the target's geometry differs from the model's, the counters and pointers are reset but
    // the lines are not loaded, as set and way numbers would not correspond.
    if (sets != b->d.sets || ways != b->d.ways || width != b->d.width) return;
    std::vector<cts_view_way> row(static_cast<size_t>(ways));
    for (int s = 0; s < sets; ++s) {
        // The old flags have to be examined before they are overwritten, as they decide how the
        // set is loaded.
        bool locked = false, known_before = false;
        for (int w = 0; w < ways; ++w) {
            const int i = b->line(s, w);
            b->stamps[i] = 0;
            if (b->flags[i] & (clf_no_fetch_alloc | clf_no_data_alloc)) locked = true;
            if (b->flags[i] & clf_known) known_before = true;
        }
        b->next_way[s] = uint32_t(b->first_replaceable);
        // A set that already had lock bits in the model is not loaded; its ways become unknown.
        if (locked) {
            for (int w = 0; w < ways; ++w) b->flags[b->line(s, w)] = 0;
            continue;
        }
        // Cleared for each set so that nothing from the set before is carried over.
        for (cts_view_way& x : row) x = {};
        const int result = c.services.cache_view_set(c, unit, s, row.data(), ways);
        if (result != 1) cts_report_inconsistency(c, "cache set not readable", uint32_t(s));
        for (int w = 0; w < ways; ++w) {
            const cts_view_way& x = row[size_t(w)];
            uint8_t f = clf_known;
            if (x.valid) f |= clf_valid;
            // The target's four dirty bits move to bits 1 to 4 of the flags: dirty 5 becomes 0x0A.
            f |= uint8_t((x.dirty & 0xF) << 1);
            // With bit 4 set, bits 1 and 2 lock fetch and data allocation separately: 5 locks
            // fetches and 6 locks data. Without it, any value but 0 locks both.
            if (x.lock & 4)
                f |= uint8_t(((x.lock & 1) ? clf_no_fetch_alloc : 0) | ((x.lock & 2) ? clf_no_data_alloc : 0));
            else if (x.lock)
                f |= clf_no_fetch_alloc | clf_no_data_alloc;
            // If the set held known lines before, only ways that the target reports as locked are
            // taken over and the others become unknown.
            if (known_before && !(f & (clf_no_fetch_alloc | clf_no_data_alloc))) f = 0;
            const int i = b->line(s, w);
            b->flags[i] = f;
            b->tags[i] = x.tag & ~b->d.line_mask;
        }
    }
}

// --- maintenance -------------------------------------------------------------------------------

namespace {

// Side 0 is the instruction cache, 1 the data cache and any other value L2. Null for a cache
// without sets or ways, so the maintenance functions below can index lines and mask way numbers
// without further tests.
cts_cache_state* side_block(cts_state& c, int side) {
    cts_cache_state* b = side == 0 ? cts_ic_state(c) : side == 1 ? cts_data_state(c) : cts_l2_state(c);
    if (!b || b->d.sets == 0 || b->d.ways <= 0) return nullptr;
    return b;
}

// The line becomes known and empty. Its dirty and lock bits go as well, without a write-back; only
// a line that was valid counts as a flush.
void invalidate_line(cts_cache_state& b, int i) {
    if (line_valid(b.flags[i])) ++b.n.flushes;
    b.flags[i] = clf_known;
}

// The physical address of a logical one through TLB1 (MPC55XX), else as it is.
uint32_t translate_tlb1(cts_state& c, uint32_t address, bool data) {
    if (c.cache.mmu_architecture != cma_mpc55xx) return address;
    cts_tlb_state* t = cts_tlb1_state(c);
    if (!t) return address;
    // The lookup is quiet because maintenance must not show up in the TLB's hit and miss counts.
    // Without a match the address is used as it is.
    const int32_t e = cts_tlb_lookup(c, *t, address, address_space(!data), current_pid(), true);
    if (e < 0) return address;
    // The mask removes the attributes from the real word: real page 0x80010000 with mask
    // 0xFFFFF000 turns 0x40000ABC into 0x80010ABC.
    return (t->real[e] & t->mask[e]) | (address & ~t->mask[e]);
}

}  // namespace

void cts_cache_invalidate_all(cts_state& c, int side) {
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    const int lines = b->d.sets * b->d.ways;
    for (int i = 0; i < lines; ++i) invalidate_line(*b, i);
    // The replacement pointers start over too, so the next allocations begin at the first
    // replaceable way.
    for (int s = 0; s < b->d.sets; ++s) b->next_way[s] = uint32_t(b->first_replaceable);
    b->global_next = b->first_replaceable;
}

void cts_cache_lock_flash_clear(cts_state& c, int side) {
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    const int lines = b->d.sets * b->d.ways;
    for (int i = 0; i < lines; ++i) b->flags[i] &= uint8_t(~(clf_no_fetch_alloc | clf_no_data_alloc));
}

// Bit 1 locks the way against fetch allocation and bit 2 against data allocation, in every set.
// Locks are only added here; cts_cache_lock_flash_clear removes them.
void cts_cache_way_lock(cts_state& c, int side, int way, int bits) {
    cts_cache_state* b = side_block(c, side);
    if (!b || way < 0 || way >= b->d.ways) return;
    const uint8_t m = uint8_t(((bits & 1) ? clf_no_fetch_alloc : 0) | ((bits & 2) ? clf_no_data_alloc : 0));
    for (int s = 0; s < b->d.sets; ++s) b->flags[b->line(s, way)] |= m;
}

void cts_cache_line_lock(cts_state& c, int side, uint32_t address, uint32_t valid, int data_access, int allocate,
                         int lock) {
    if (valid != all_known) return;
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    const uint32_t physical = translate_tlb1(c, address, data_access != 0);
    uint32_t tag = 0;
    const int32_t set = cts_cache_index(*b, address, physical, &tag);
    int32_t r = cts_cache_lookup(*b, set, tag);
    // With allocate set, a line that was not found is first brought in, and the access kind
    // decides which lock bit its victim must be free of.
    if (allocate && r < 0) {
        if (r == cts_lookup_miss)
            ++b->n.misses;
        else
            ++b->n.unknown;
        const uint8_t m = data_access ? clf_no_data_alloc : clf_no_fetch_alloc;
        const int32_t w = cts_cache_allocate(c, *b, set, tag, nullptr, m);
        cts_bus_account(c, *b, r == cts_lookup_miss ? cba_readline : cba_unknown, 0, physical,
                        uint32_t(b->d.width));
        r = w;
    }
    // Still negative if the line was not to be allocated or every way was locked; there is then
    // nothing to lock or unlock.
    if (r < 0) return;
    uint8_t& f = b->flags[b->line(set, r)];
    if (!line_valid(f)) return;
    if (lock)
        f |= clf_no_fetch_alloc | clf_no_data_alloc;
    else
        f &= uint8_t(~(clf_no_fetch_alloc | clf_no_data_alloc));
}

void cts_cache_line_invalidate(cts_state& c, int side, uint32_t address, uint32_t valid) {
    if (valid != all_known) return;
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    uint32_t tag = 0;
    const int32_t set = cts_cache_index(*b, address, address, &tag);
    const int32_t r = cts_cache_lookup(*b, set, tag);
    // A line that is not found, or a set with unknown ways and no match, is left unchanged.
    if (r >= 0) invalidate_line(*b, b->line(set, r));
}

void cts_cache_line_flush(cts_state& c, int side, uint32_t address, uint32_t valid) {
    if (valid != all_known) return;
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    uint32_t tag = 0;
    const int32_t set = cts_cache_index(*b, address, address, &tag);
    const int32_t r = cts_cache_lookup(*b, set, tag);
    // Writes dirty data back but keeps the line valid, unlike the invalidation.
    if (r >= 0) cts_cache_writeback_line(c, *b, set, r);
}

void cts_cache_setway_invalidate(cts_state& c, int side, uint32_t set, uint32_t way, uint32_t valid) {
    if (valid != all_known) return;
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    // Numbers beyond the geometry wrap: with 8 ways, way 9 addresses way 1. This again expects a
    // power of two for the ways.
    invalidate_line(*b, b->line(int(set & b->d.set_mask), int(way & uint32_t(b->d.ways - 1))));
}

void cts_cache_setway_flush(cts_state& c, int side, uint32_t set, uint32_t way, uint32_t valid) {
    if (valid != all_known) return;
    cts_cache_state* b = side_block(c, side);
    if (!b) return;
    cts_cache_writeback_line(c, *b, int32_t(set & b->d.set_mask), int32_t(way & uint32_t(b->d.ways - 1)));
}

void cts_tlb_write_entry(cts_state& c, int tlb, uint32_t entry, uint32_t valid, uint32_t space, uint32_t global,
                         uint32_t tid, uint32_t effective_page, uint32_t real_page, uint32_t page_size, uint32_t v,
                         uint32_t attributes) {
    // Selector 2 is TLB0 and 3 is TLB1. Any other gives -1, for which cts_tlb_block returns null,
    // and the write is ignored.
    const int unit = tlb == 2 ? ctu_tlb0 : tlb == 3 ? ctu_tlb1 : -1;
    cts_tlb_state* t = cts_tlb_block(c, unit);
    if (!t) return;
    // The target's entries must be read before the first write to TLB1. The write marks the block
    // as loaded, so a later lookup would not fetch them, and the other entries would stay unknown.
    if (!t->loaded && unit == ctu_tlb1) tlb_load(c, *t, ctu_tlb1);
    t->loaded = true;
    // The entry number wraps at the size of the TLB: entry 33 of 32 becomes 1.
    const int e = int(entry % uint32_t(t->d.entries));
    if (valid == all_known) {
        // Valid, global and space go to bits 0, 1 and 2 of the flags. The TID shares the effective
        // word with the page address, and the attributes share the real word.
        t->flags[e] = uint8_t(ctf_known | (v & 1) | (global & 1) << 1 | (space & 1) << 2);
        t->effective[e] = effective_page | (tid & 0xFF);
        t->real[e] = real_page | attributes;
        // Expects a page size that is a power of two: 0x1000 gives 0xFFFFF000.
        t->mask[e] = ~(page_size - 1);
    } else {
        // Not all written values are known, so the entry becomes unknown, and later lookups that
        // match nothing count as unknown instead of as misses.
        t->flags[e] = 0;
    }
}

void cts_branch_buffers_invalidate(cts_state& c) {
    for (int unit : {cbu_btac, cbu_return_stack}) {
        cts_branch_state* b = cts_branch_block(c, unit);
        if (!b) continue;
        for (int e = 0; e < b->d.total; ++e) {
            // Only entries that really held a branch count as flushed; afterwards each is known to
            // be empty, which is not the same as unknown.
            if ((b->flags[e] & (cbt_known | cbt_valid)) == (cbt_known | cbt_valid)) ++b->n.flushes;
            b->flags[e] = cbt_known;
        }
    }
}

}  // namespace ksx

// The cache model of the CACHE mode against sequences worked out by hand:
// which access hits, misses or evicts which line, what the buses are
// charged, and the per-address statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cts/cts_cache.h"
#include "cts/cts_replay.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"

namespace ksx::test {
namespace {

class cts_cache_model : public ::testing::Test {
protected:
    void SetUp() override {
        sim_services_reset();
        sim_engine_reset();
        cts_run_reset(c);
        c.generation = -1;  // statistics are kept from generation -1 on
        c.pool = &c.run->seek_pool;
    }
    void TearDown() override {
        cts_shutdown(c);
        cts_module_reset();
        sim_services_reset();
        sim_engine_reset();
    }
    // A data cache of `sets` x `ways` lines of 16 bytes, known to be empty.
    cts_cache_state& data_cache(int sets, int ways, uint8_t replacement = crp_cyclic,
                                uint8_t allocation = cal_write_alloc, uint8_t mode = cwm_copyback) {
        cts_cache_description& d = c.cache.caches[ccu_dc];
        d.sets = sets;
        d.ways = ways;
        d.width = 16;
        d.replacement = replacement;
        d.allocation = allocation;
        d.mode = mode;
        cts_apply_cache_settings(c.cache);
        cts_cache_invalidate_all(c, 1);
        return *cts_data_state(c);
    }
    void define_bus(int i, uint32_t width) {
        cts_bus_definition& b = c.cache.buses[i];
        b = {};
        b.width = width;
        b.cache_mask = 0xF;
        b.clocks[cba_readline] = 4;
        b.clocks[cba_writeline] = 5;
        c.cache.bus_count = i + 1;
    }
    int way_of(const cts_cache_state& b, int set, uint32_t tag) const {
        for (int w = 0; w < b.d.ways; ++w)
            if ((b.flags[b.line(set, w)] & clf_new_line) == clf_new_line && b.tags[b.line(set, w)] == tag) return w;
        return -1;
    }
    const cts_granule& granule(int unit, uint32_t address) {
        cts_page* p = cts_page_lookup(c, address, false);
        EXPECT_NE(p, nullptr);
        EXPECT_NE(p->statistics[unit], nullptr);
        return reinterpret_cast<const cts_granule*>(p->statistics[unit])[(address & 63) >> p->granularity_shift];
    }
    const cts_cache_context& counters() const { return c.run->context.cache; }
    cts_state c;
};

// Two sets of two ways, 16-byte lines, CYCLIC: set = bit 4 of the address.
//   0x100 miss -> (0,0)   0x104 hit         0x120 miss -> (0,1)
//   0x110 miss -> (1,0)   0x140 miss evicts 0x100 from (0,0)
//   0x100 miss evicts 0x120 from (0,1)      0x124 miss evicts 0x140 from (0,0)
TEST_F(cts_cache_model, CyclicReadsHitMissAndEvictAsWorkedOut) {
    define_bus(0, 4);
    cts_cache_state& b = data_cache(2, 2);
    for (uint32_t a : {0x100u, 0x104u, 0x120u, 0x110u, 0x140u, 0x100u, 0x124u})
        cts_cache_read_access(c, b, a, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.hits, 1u);
    EXPECT_EQ(b.n.misses, 6u);
    EXPECT_EQ(b.n.victims, 3u);
    EXPECT_EQ(b.n.unknown, 0u);
    EXPECT_EQ(way_of(b, 0, 0x100), 1);
    EXPECT_EQ(way_of(b, 0, 0x120), 0);
    EXPECT_EQ(way_of(b, 1, 0x110), 0);
    EXPECT_EQ(way_of(b, 0, 0x140), -1);
    // Every miss read one line on the bus.
    EXPECT_EQ(counters().bus_counts[0][cba_readline], 6u);
    EXPECT_EQ(counters().bus_clocks[0], 24u);
    EXPECT_EQ(counters().bus_bytes[0], 96u);
    EXPECT_EQ(counters().l1_outgoing, 6u);
    // Per word: 0x100 missed twice and was where 0x120 left; 0x104 hit.
    EXPECT_EQ(granule(ccu_dc, 0x100).misses, 2u);
    EXPECT_EQ(granule(ccu_dc, 0x100).victims, 1u);
    EXPECT_EQ(granule(ccu_dc, 0x104).hits, 1u);
    EXPECT_EQ(granule(ccu_dc, 0x124).victims, 1u);
    EXPECT_EQ(granule(ccu_dc, 0x140).victims, 1u);
}

TEST_F(cts_cache_model, UnknownLinesAnswerUnknownUntilAHit) {
    cts_cache_description& d = c.cache.caches[ccu_dc];
    d.sets = 1;
    d.ways = 2;
    d.width = 16;
    cts_apply_cache_settings(c.cache);
    cts_cache_state& b = *cts_data_state(c);  // nothing known of the target's cache
    EXPECT_EQ(cts_cache_read_access(c, b, 0x200, 4, 0xFFFFFFFFu), 0);
    EXPECT_EQ(b.n.unknown, 1u);
    EXPECT_EQ(b.n.misses, 0u);
    // The line was allocated (no statistics entry): the next read hits.
    EXPECT_EQ(cts_cache_read_access(c, b, 0x204, 4, 0xFFFFFFFFu), 1);
    EXPECT_EQ(b.n.hits, 1u);
    // An address that is not fully known only counts as unknown.
    cts_cache_read_access(c, b, 0x300, 4, 0xFFFF0000u);
    EXPECT_EQ(b.n.unknown, 2u);
}

// Copy-back with write allocation: the write to 0x110 hits and dirties
// (1,0); 0x130 fills the free way 1; 0x150 then evicts the dirty 0x110,
// whose one dirty quarter is written back as one line.
TEST_F(cts_cache_model, DirtyVictimIsWrittenBackOnce) {
    define_bus(0, 4);
    cts_cache_state& b = data_cache(2, 2);
    cts_cache_read_access(c, b, 0x110, 4, 0xFFFFFFFFu);
    cts_cache_write(c, b, 0x110, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.hits, 1u);
    EXPECT_EQ(b.flags[b.line(1, 0)], clf_new_line | clf_dirty_first);
    EXPECT_EQ(counters().bus_counts[0][cba_write], 0u) << "copy-back: a write hit charges nothing";
    cts_cache_read_access(c, b, 0x130, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.victims, 0u) << "the free way is taken first";
    cts_cache_read_access(c, b, 0x150, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.victims, 1u);
    EXPECT_EQ(b.n.copybacks, 1u);
    EXPECT_EQ(counters().bus_counts[0][cba_writeline], 1u);
    EXPECT_EQ(counters().bus_clocks[0], 3u * 4 + 5);
    EXPECT_EQ(b.flags[b.line(1, 0)], clf_new_line);
}

TEST_F(cts_cache_model, WritePoliciesAndAllocation) {
    define_bus(0, 4);
    {
        // READALLOC: a write miss never allocates.
        cts_cache_state& b = data_cache(2, 2, crp_cyclic, cal_read_alloc);
        cts_cache_write(c, b, 0x100, 4, 0xFFFFFFFFu);
        EXPECT_EQ(b.n.nawrites, 1u);
        EXPECT_EQ(way_of(b, 0, 0x100), -1);
        EXPECT_EQ(counters().bus_counts[0][cba_write], 1u);
    }
    cts_reset_context_state(c);
    c.run->context.cache = {};
    {
        // WRITEALLOC copy-back: one line read, the line dirty; the second
        // write is a hit and charges nothing.
        cts_cache_state& b = data_cache(2, 2, crp_cyclic, cal_write_alloc);
        cts_cache_write(c, b, 0x100, 4, 0xFFFFFFFFu);
        EXPECT_EQ(b.n.misses, 1u);
        EXPECT_EQ(counters().bus_counts[0][cba_readline], 1u);
        EXPECT_NE(b.flags[b.line(0, way_of(b, 0, 0x100))] & clf_dirty, 0);
        cts_cache_write(c, b, 0x104, 4, 0xFFFFFFFFu);
        EXPECT_EQ(b.n.hits, 1u);
        EXPECT_EQ(counters().bus_counts[0][cba_readline] + counters().bus_counts[0][cba_write], 1u);
    }
    cts_reset_context_state(c);
    c.run->context.cache = {};
    {
        // Write-through: every hit is one bus write.
        cts_cache_state& b = data_cache(2, 2, crp_cyclic, cal_read_alloc, cwm_writethrough);
        cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);
        cts_cache_write(c, b, 0x100, 4, 0xFFFFFFFFu);
        cts_cache_write(c, b, 0x108, 4, 0xFFFFFFFFu);
        EXPECT_EQ(b.n.writethrus, 2u);
        EXPECT_EQ(counters().bus_counts[0][cba_write], 2u);
        EXPECT_EQ(b.flags[b.line(0, way_of(b, 0, 0x100))] & clf_dirty, 0);
    }
    // A write to an address not fully known: one unknown, an unknown bus access.
    cts_cache_state& b = *cts_data_state(c);
    const uint32_t unknown_before = counters().bus_counts[0][cba_unknown];
    cts_cache_write(c, b, 0x400, 4, 0xFFFFFF00u);
    EXPECT_EQ(b.n.unknown, 1u);
    EXPECT_EQ(counters().bus_counts[0][cba_unknown], unknown_before + 1);
}

TEST_F(cts_cache_model, LockedWaysRefuseOnlyTheirAccessKind) {
    c.cache.l1_architecture = car_unified;
    cts_cache_description& d = c.cache.caches[ccu_ic];
    d.sets = 1;
    d.ways = 4;
    d.width = 16;
    cts_apply_cache_settings(c.cache);
    cts_cache_invalidate_all(c, 0);
    for (int w = 0; w < 4; ++w) cts_cache_way_lock(c, 0, w, 2);  // data allocation disabled
    cts_cache_state& b = *cts_ic_state(c);
    cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.misses, 1u) << "counted";
    EXPECT_EQ(way_of(b, 0, 0x100), -1) << "but nothing cached";
    cts_cache_fetch_access(c, b, 0x100, 4, 0);
    EXPECT_EQ(way_of(b, 0, 0x100), 0) << "an instruction fetch still allocates";
    // Once the locks are cleared data allocates again.
    cts_cache_lock_flash_clear(c, 0);
    cts_cache_read_access(c, b, 0x200, 4, 0xFFFFFFFFu);
    EXPECT_EQ(way_of(b, 0, 0x200), 1);
}

TEST_F(cts_cache_model, CyclicNeverChoosesWaysBelowTheFirstReplaceable) {
    cts_cache_state& b = data_cache(1, 4);
    b.first_replaceable = 2;
    for (uint32_t i = 0; i < 6; ++i) {
        cts_cache_read_access(c, b, 0x1000 + i * 0x10, 4, 0xFFFFFFFFu);
        const int w = way_of(b, 0, 0x1000 + i * 0x10);
        EXPECT_TRUE(w == 2 || w == 3) << "access " << i << " went to way " << w;
    }
    // Ways 2 and 3 take turns: the last two accesses are the ones left.
    EXPECT_EQ(way_of(b, 0, 0x1050), 2);
    EXPECT_EQ(way_of(b, 0, 0x1040), 3);
}

// LRU: A B C D fill the four invalid ways in order; A is used again;
// E then replaces B, the least recently used.
TEST_F(cts_cache_model, LruTakesInvalidWaysFirstThenTheOldest) {
    cts_cache_state& b = data_cache(1, 4, crp_lru);
    for (uint32_t a : {0x000u, 0x010u, 0x020u, 0x030u}) cts_cache_read_access(c, b, a, 4, 0xFFFFFFFFu);
    EXPECT_EQ(way_of(b, 0, 0x000), 0);
    EXPECT_EQ(way_of(b, 0, 0x030), 3);
    cts_cache_read_access(c, b, 0x004, 4, 0xFFFFFFFFu);
    cts_cache_read_access(c, b, 0x040, 4, 0xFFFFFFFFu);
    EXPECT_EQ(way_of(b, 0, 0x040), 1);
    EXPECT_EQ(way_of(b, 0, 0x010), -1);
    EXPECT_EQ(way_of(b, 0, 0x000), 0);
    // An invalidated way is taken before any older valid one.
    cts_cache_line_invalidate(c, 1, 0x030, 0xFFFFFFFFu);
    cts_cache_read_access(c, b, 0x050, 4, 0xFFFFFFFFu);
    EXPECT_EQ(way_of(b, 0, 0x050), 3);
    EXPECT_EQ(b.n.flushes, 1u);
}

// COREHOM: the second word of a line still being filled is a miss once.
TEST_F(cts_cache_model, HitOnMissCountsAPendingWordOnce) {
    c.cache.cycles_mode = ccy_core_hom;
    cts_cache_state& b = data_cache(2, 2);
    EXPECT_TRUE(c.cache.hit_on_miss);
    cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);
    cts_cache_read_access(c, b, 0x104, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.misses, 2u);
    EXPECT_EQ(b.n.hits, 0u);
    cts_cache_read_access(c, b, 0x104, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.hits, 1u);
    // The word of the miss itself was never pending.
    cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.hits, 2u);
    // A new instruction forgets the line being filled.
    cts_cache_read_access(c, b, 0x120, 4, 0xFFFFFFFFu);
    c.new_instruction = true;
    cts_cache_read_access(c, b, 0x128, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.hits, 3u);
}

TEST_F(cts_cache_model, BusChargesFollowWidthAndAlignment) {
    define_bus(0, 8);
    define_bus(1, 4);
    c.cache.buses[1].cache_mask = 1;  // instruction cache only
    cts_cache_state& b = data_cache(2, 2);
    cts_bus_account(c, b, cba_write, 1, 0x104, 4);
    EXPECT_EQ(counters().bus_counts[0][cba_writeseq], 0u);
    EXPECT_EQ(counters().bus_bytes[0], 4u) << "a misaligned burst word on a 64-bit bus adds only bytes";
    EXPECT_EQ(counters().bus_clocks[0], 0u);
    cts_bus_account(c, b, cba_write, 1, 0x108, 4);
    EXPECT_EQ(counters().bus_counts[0][cba_writeseq], 1u);
    cts_bus_account(c, b, cba_write, 0, 0x10C, 4);
    EXPECT_EQ(counters().bus_counts[0][cba_write], 1u) << "a single write counts whatever its alignment";
    EXPECT_EQ(counters().bus_bytes[1], 0u) << "the data cache does not use bus 1";
    // A range restricts the bus.
    c.cache.buses[0].start = 0x1000;
    cts_bus_account(c, b, cba_read, 0, 0x100, 4);
    EXPECT_EQ(counters().bus_counts[0][cba_read], 0u);
}

// NONSEQUENTIAL: eight words of a store multiple into one 32-byte line
// count one access, at the line start.
TEST_F(cts_cache_model, StoreMultipleCountsLineStartsOnly) {
    define_bus(0, 4);
    c.cache.cycles_mode = ccy_nonsequential;
    cts_cache_description& d = c.cache.caches[ccu_dc];
    d.sets = 2;
    d.ways = 2;
    d.width = 32;
    d.allocation = cal_read_alloc;
    cts_apply_cache_settings(c.cache);
    cts_cache_invalidate_all(c, 1);
    cts_cache_state& b = *cts_data_state(c);
    for (uint32_t i = 0; i < 8; ++i) {
        c.burst = i > 0;
        cts_cache_write(c, b, 0x200 + 4 * i, 4, 0xFFFFFFFFu);
    }
    EXPECT_EQ(b.n.nawrites, 1u);
    EXPECT_EQ(counters().bus_counts[0][cba_write], 1u);
    EXPECT_EQ(counters().bus_counts[0][cba_writeseq], 7u);
}

TEST_F(cts_cache_model, UnifiedSplitSharesLinesButNotCounters) {
    c.cache.l1_architecture = car_unified_split;
    cts_cache_description& d = c.cache.caches[ccu_ic];
    d.sets = 2;
    d.ways = 2;
    d.width = 16;
    d.allocation = cal_write_alloc;
    c.cache.caches[ccu_dc] = d;
    cts_apply_cache_settings(c.cache);
    cts_cache_invalidate_all(c, 0);
    cts_cache_state& data = *cts_data_state(c);
    cts_cache_write(c, data, 0x100, 4, 0xFFFFFFFFu);
    cts_cache_state& ic = *cts_ic_state(c);
    EXPECT_EQ(cts_cache_fetch_access(c, ic, 0x104, 4, 0), 1) << "the fetch sees the line the write allocated";
    EXPECT_EQ(ic.n.hits, 1u);
    EXPECT_EQ(ic.n.misses, 0u);
    EXPECT_EQ(data.n.misses, 1u);
    EXPECT_EQ(data.n.hits, 0u);
}

TEST_F(cts_cache_model, BlocksAreCopiedForANewGeneration) {
    cts_cache_state& b = data_cache(2, 2);
    cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);
    cts_cache_state* old = &b;
    c.generation = 5;
    cts_cache_state* fresh = cts_data_state(c);
    ASSERT_NE(fresh, old);
    cts_cache_read_access(c, *fresh, 0x120, 4, 0xFFFFFFFFu);
    EXPECT_EQ(old->n.misses, 1u) << "the older generation's block stays as it was";
    EXPECT_EQ(fresh->n.misses, 2u);
    EXPECT_EQ(way_of(*old, 0, 0x120), -1);
    EXPECT_EQ(way_of(*fresh, 0, 0x100), 0);
    EXPECT_EQ(cts_data_state(c), fresh);
}

// drand48's generator (a = 0x5DEECE66D, c = 0xB), kept shifted left by 16.
TEST_F(cts_cache_model, RandomReplacementFollowsTheDrand48Generator) {
    unsigned short x[3] = {0, 0, 0};
    uint64_t s = 0;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(cts_random_next(s), uint32_t(jrand48(x))) << i;
}

TEST_F(cts_cache_model, StatisticsGranulesRefineWithoutLosingCounts) {
    cts_cache_state& b = data_cache(2, 2);
    cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);  // word granules, a miss at 0x100
    cts_cache_read_access(c, b, 0x103, 1, 0xFFFFFFFFu);  // an odd address: byte granules
    cts_page* p = cts_page_lookup(c, 0x100, false);
    EXPECT_EQ(p->granularity_shift, 0u);
    const auto* g = reinterpret_cast<const cts_granule*>(p->statistics[ccu_dc]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g[i].misses, 1u) << "the word's miss is in each of its bytes";
    EXPECT_EQ(g[3].misses, 1u);
    EXPECT_EQ(g[3].hits, 1u);
    EXPECT_EQ(g[4].misses, 0u);
}

TEST_F(cts_cache_model, TlbLookupAndTheMpc55xxAttributes) {
    c.cache.mmu_architecture = cma_mpc55xx;
    c.cache.tlbs[ctu_tlb1].ways = 4;
    cts_cache_description& d = c.cache.caches[ccu_ic];
    d.sets = 2;
    d.ways = 2;
    d.width = 16;
    d.mode = cwm_mmu;
    c.cache.caches[ccu_l2] = d;
    c.cache.caches[ccu_l2].mode = cwm_copyback;
    c.cache.l1_architecture = car_unified;
    cts_apply_cache_settings(c.cache);
    cts_cache_invalidate_all(c, 0);
    cts_cache_invalidate_all(c, 2);
    cts_cache_state& ic = *cts_ic_state(c);
    // No entry translates yet: the entries are unknown.
    EXPECT_EQ(cts_cache_read_access(c, ic, 0x100, 4, 0xFFFFFFFFu), -1);
    EXPECT_EQ(cts_tlb1_state(c)->n.unknown, 1u);
    // 1 MB at 0, cache-inhibited, global.
    for (uint32_t e = 0; e < 4; ++e) cts_tlb_write_entry(c, 3, e, 0xFFFFFFFFu, 0, 1, 0, 0x40000000u * e, 0, 1u << 20, 0, 0);
    cts_tlb_write_entry(c, 3, 0, 0xFFFFFFFFu, 0, 1, 0, 0, 0, 1u << 20, 1, cta_inhibited);
    cts_cache_read_access(c, ic, 0x100, 4, 0xFFFFFFFFu);
    EXPECT_EQ(ic.n.reads, 1u) << "not cached at L1";
    EXPECT_EQ(ic.n.misses, 0u);
    cts_cache_state& l2 = *cts_l2_state(c);
    EXPECT_EQ(l2.n.misses, 1u) << "L2 caches it by its own policy byte";
    // The same entry again comes from the recent-hit memory.
    cts_tlb_state& t = *cts_tlb1_state(c);
    EXPECT_EQ(cts_tlb_lookup(c, t, 0x80, 0, 0, false), 0);
    // Another address space or a non-global entry of another PID misses.
    EXPECT_EQ(cts_tlb_lookup(c, t, 0x80, 1, 0, false), -1);
    cts_tlb_write_entry(c, 3, 1, 0xFFFFFFFFu, 0, 0, 7, 0x00200000u, 0x00200000u, 1u << 20, 1, cta_write_through);
    EXPECT_EQ(cts_tlb_lookup(c, t, 0x00200000u, 0, 7, false), 1);
    EXPECT_EQ(cts_tlb_lookup(c, t, 0x00200000u, 0, 6, false), -1);
    // A write-through page caches at L1.
    sim_selected_core().engine.ctx.reg[rw::pid] = 7;
    cts_cache_read_access(c, ic, 0x00200010u, 4, 0xFFFFFFFFu);
    EXPECT_EQ(ic.last_outcome & 0xFF, 3u);
    EXPECT_EQ(ic.n.misses, 1u);
}

TEST_F(cts_cache_model, MaintenanceOperations) {
    define_bus(0, 4);
    cts_cache_state& b = data_cache(2, 2);
    cts_cache_write(c, b, 0x100, 4, 0xFFFFFFFFu);
    cts_cache_write(c, b, 0x108, 4, 0xFFFFFFFFu);
    // Only a known address is acted on.
    cts_cache_line_flush(c, 1, 0x100, 0xFFFF0000u);
    EXPECT_EQ(b.n.copybacks, 0u);
    cts_cache_line_flush(c, 1, 0x100, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.copybacks, 1u);
    EXPECT_EQ(way_of(b, 0, 0x100), 0) << "a flushed line stays valid";
    cts_cache_write(c, b, 0x100, 4, 0xFFFFFFFFu);
    cts_cache_setway_invalidate(c, 1, 2, 4, 0xFFFFFFFFu);  // set 2 & 1 = 0, way 4 & 1 = 0
    EXPECT_EQ(b.flags[b.line(0, 0)], clf_known) << "dirty bits dropped without a write-back";
    EXPECT_EQ(b.n.copybacks, 1u);
    EXPECT_EQ(b.n.flushes, 1u);
    // Line lock with allocation: a miss allocates and locks.
    cts_cache_line_lock(c, 1, 0x300, 0xFFFFFFFFu, 1, 1, 1);
    const int w = way_of(b, 0, 0x300);
    ASSERT_GE(w, 0);
    EXPECT_EQ(b.flags[b.line(0, w)] & 0x60, 0x60);
    cts_cache_line_lock(c, 1, 0x300, 0xFFFFFFFFu, 1, 0, 0);
    EXPECT_EQ(b.flags[b.line(0, w)] & 0x60, 0);
}

// --- step hooks -------------------------------------------------------------------------------

class cts_cache_hooks : public cts_cache_model {
protected:
    void SetUp() override {
        cts_cache_model::SetUp();
        c.cache.branch_units[cbu_btac].entries = 8;
        cts_apply_cache_settings(c.cache);
    }
    cts_branch_state& btac() { return *cts_branch_block(c, cbu_btac); }
    int entry_of(uint32_t branch) {
        cts_branch_state& b = btac();
        for (int e = 0; e < b.d.total; ++e)
            if ((b.flags[e] & 0x81) == 0x81 && b.tags[e] == branch) return e;
        return -1;
    }
};

TEST_F(cts_cache_hooks, BranchTargetCacheTraining) {
    cts_branch_state& b = btac();
    cts_btb_update(c, b, 0x100, 0x80, 0x1);  // not taken: never entered
    EXPECT_EQ(entry_of(0x100), -1);
    cts_btb_update(c, b, 0x100, 0x80, 0x80000001u);
    const int e = entry_of(0x100);
    ASSERT_GE(e, 0);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x20) << "entered weakly taken";
    EXPECT_EQ(b.targets[e], 0x80u);
    cts_btb_update(c, b, 0x100, 0x80, 0x80000001u);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x30);
    cts_btb_update(c, b, 0x100, 0x80, 0x80000001u);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x30) << "strongly taken stays";
    cts_btb_update(c, b, 0x100, 0x80, 0x1);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x20);
    cts_btb_update(c, b, 0x100, 0x80, 0x1);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x00);
    cts_btb_update(c, b, 0x100, 0x80, 0x80000001u);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x10);
    // Both restriction bits: nothing changes; one bit: one direction only.
    sim_context& x = sim_selected_core().engine.ctx;
    x.reg[rw::hid0] = 0x3000000;
    cts_btb_update(c, b, 0x200, 0x300, 0x80000001u);
    cts_btb_update(c, b, 0x100, 0x80, 0x80000001u);
    EXPECT_EQ(entry_of(0x200), -1);
    EXPECT_EQ(b.flags[e] & cbt_state, 0x10);
    x.reg[rw::hid0] = 0x1000000;
    cts_btb_update(c, b, 0x400, 0x300, 0x80000001u);
    EXPECT_EQ(entry_of(0x400), -1) << "backward branches are not trained";
    cts_btb_update(c, b, 0x400, 0x500, 0x80000001u);
    EXPECT_GE(entry_of(0x400), 0);
    x.reg[rw::hid0] = 0;
}

TEST_F(cts_cache_hooks, PrefetchPredictsFromTheBranchTargetCache) {
    cts_branch_state& b = btac();
    cts_btb_update(c, b, 0x108, 0x200, 0x80000001u);
    cts_cache_context& x = c.run->context.cache;
    x.next_fetch = 0x100;
    x.next_flags = 0;
    for (int i = 0; i < 3; ++i) cts_prefetch_step(c, &b, nullptr);
    // 0x100, 0x104, 0x108 entered; 0x108 is a predicted-taken branch.
    EXPECT_EQ(x.queue_address[5], 0x108u);
    EXPECT_EQ(x.next_fetch, 0x200u);
    EXPECT_EQ(x.next_flags, 0x80u);
    cts_prefetch_step(c, &b, nullptr);
    EXPECT_EQ(x.queue_address[5], 0x200u);
    EXPECT_EQ(x.next_flags, 0x202u) << "0x200 is not there, and entries of unknown state were passed";
    cts_branch_buffers_invalidate(c);  // every entry known and invalid
    EXPECT_EQ(b.n.flushes, 1u);
    x.next_fetch = 0x300;
    cts_prefetch_step(c, &b, nullptr);
    EXPECT_EQ(x.next_flags, 0x102u);
}

// Clocks from time stamps: a difference of 999 clocks is work, 1,000 idle.
TEST_F(cts_cache_hooks, TimeStampsBecomeWorkOrIdleClocks) {
    sim_configure(sim_cpu_config{0, false, 0x000C0209});
    c.cache.clock_divisor = 1;
    c.cache_mode = true;
    cts_install_context(c);
    static constexpr uint8_t nop[4] = {0x60, 0x00, 0x00, 0x00};
    cts_cache_context& x = c.run->context.cache;
    const int64_t times[] = {100, 1099, 2099, 2000};
    for (int64_t t : times) {
        c.entry_time = t;
        cts_step_hook(c, 0x1000, 0x11000000u, nop, 4);
    }
    EXPECT_EQ(x.instructions, 4u);
    EXPECT_EQ(x.total_clocks, 999u);
    EXPECT_EQ(x.idle_clocks, 1000u);
    EXPECT_EQ(x.gaps, 1u);
    EXPECT_EQ(x.work_clocks, 999u) << "a negative difference counts nothing";
    sim_install_flow_hooks(sim_default_flow_hooks());
}

// --- per-record marks ----------------------------------------------------------------------------

TEST(cts_record_marks, ColumnTexts) {
    struct row {
        uint8_t marks[12];
        const char* text;
    };
    const row rows[] = {
        {{254, 0, 0, 0, 0, 0, 254, 0, 0, 0, 0, 0}, "                 "},
        {{0x81, 0, 3, 1, 0, 0, 254, 0, 0, 0, 0, 0}, "I:WB 3/1           "},
        {{0x05, 0, 3, 1, 0, 0, 3, 1, 1, 0, 0, 0}, "I:WB 3/1   D:WT 2?   "},
        {{255, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 2}, "I:?        D:NC 2    "},
        {{0x06, 0, 0, 0, 0, 0, 0x01, 0, 0, 1, 2, 0}, "I:NB -     D:WB -/1/2"},
    };
    for (const row& r : rows) EXPECT_EQ(cts_record_marks_column(r.marks), r.text);
}

TEST_F(cts_cache_model, RecordMarksCountTheRecordsAccesses) {
    data_cache(2, 2);
    cts_record_marks_begin(c);
    cts_cache_state& b = *cts_data_state(c);
    cts_cache_read_access(c, b, 0x100, 4, 0xFFFFFFFFu);
    cts_cache_read_access(c, b, 0x104, 4, 0xFFFFFFFFu);
    cts_cache_read_access(c, b, 0x108, 4, 0xFFFFFFFFu);
    cts_cache_read_access(c, b, 0x10C, 4, 0xFFFFFFFFu);
    uint8_t marks[12];
    cts_record_marks_end(c, marks);
    EXPECT_EQ(marks[0], 254) << "no instruction cache";
    EXPECT_EQ(marks[6], 0x01) << "cached, copy-back, allocating on writes";
    EXPECT_EQ(marks[8], 3);
    EXPECT_EQ(marks[9], 1);
    EXPECT_EQ(cts_record_marks_column(marks), "         D:WB 3/1  ");
    // A record without data access shows blanks for the data side.
    cts_record_marks_begin(c);
    cts_record_marks_end(c, marks);
    EXPECT_EQ(marks[6], 254);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// A target cache view of 2 sets x 2 ways: set 0 holds 0x100 (dirty) and
// 0x220; set 1 is empty, with way 1 locked for data.
bool view_geometry(cts_state&, int unit, int* sets, int* ways, int* width) {
    if (unit != ccu_dc) return false;
    *sets = 2;
    *ways = 2;
    *width = 16;
    return true;
}
int view_set(cts_state&, int, int set, cts_view_way* ways, int) {
    if (set == 0) {
        ways[0] = {1, 1, 0, 0x100};
        ways[1] = {1, 0, 0, 0x220};
    } else {
        ways[1] = {0, 0, 4 | 2, 0};
    }
    return 1;
}

TEST_F(cts_cache_model, TheStartStateComesFromTheTargetsView) {
    c.services.cache_view_geometry = view_geometry;
    c.services.cache_view_set = view_set;
    define_bus(0, 4);
    cts_cache_description& d = c.cache.caches[ccu_dc];
    d.sets = 2;
    d.ways = 2;
    d.width = 16;
    cts_apply_cache_settings(c.cache);
    cts_cache_state& b = *cts_data_state(c);
    cts_cache_rebuild(c, &b, ccu_dc);
    EXPECT_EQ(cts_cache_read_access(c, b, 0x104, 4, 0xFFFFFFFFu), 1) << "a line the target held";
    EXPECT_EQ(cts_cache_read_access(c, b, 0x228, 4, 0xFFFFFFFFu), 1);
    EXPECT_EQ(cts_cache_read_access(c, b, 0x110, 4, 0xFFFFFFFFu), 0);
    EXPECT_EQ(b.n.misses, 1u) << "set 1 is known: a definite miss, not unknown";
    EXPECT_EQ(way_of(b, 1, 0x110), 0) << "way 1 is locked for data";
    // The dirty line is written back when it is replaced.
    cts_cache_read_access(c, b, 0x300, 4, 0xFFFFFFFFu);
    EXPECT_EQ(b.n.copybacks, 1u);
    EXPECT_EQ(counters().bus_counts[0][cba_writeline], 1u);
}

}  // namespace
}  // namespace ksx::test

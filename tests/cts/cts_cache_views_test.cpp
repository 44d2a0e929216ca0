// The CACHE-mode settings' derived values, the access checks of the memory
// hooks, the address lists and the views' texts.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

#include "app/cts_views_install.h"
#include "cpuviews/mmu_decode.h"
#include "cts/cts_cache.h"
#include "cts/cts_cache_commands.h"
#include "cts/cts_cache_views.h"
#include "cts/cts_replay.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"

namespace ksx::test {
namespace {

// --- settings -------------------------------------------------------------------------------------

TEST(cts_cache_settings_rules, CyclesModesDeriveClassAndHitOnMiss) {
    // One row per cycles mode with the three values cts_apply_cache_settings has to derive from
    // it. The two _hom modes keep the cycle class of their base mode and add hit_on_miss;
    // ccy_special runs with the nonsequential class and sets both flags.
    struct row {
        uint8_t mode, cycle_class;
        bool hit_on_miss, special;
    };
    static constexpr row rows[] = {
        {ccy_core, ccy_core, false, false},
        {ccy_nonsequential, ccy_nonsequential, false, false},
        {ccy_bus_hom, ccy_bus, true, false},
        {ccy_core_hom, ccy_core, true, false},
        {ccy_special, ccy_nonsequential, true, true},
    };
    for (const row& r : rows) {
        // Fresh settings for each row, so a flag derived for one mode can't carry over and hide a
        // missing reset in the next. The mode is printed through int because a uint8_t would be
        // streamed as a character.
        cts_cache_settings s;
        s.cycles_mode = r.mode;
        cts_apply_cache_settings(s);
        EXPECT_EQ(s.cycle_class, r.cycle_class) << int(r.mode);
        EXPECT_EQ(s.hit_on_miss, r.hit_on_miss) << int(r.mode);
        EXPECT_EQ(s.special_cycles, r.special) << int(r.mode);
    }
}

// Sets the raw geometry first and calls cts_apply_cache_settings once at the end, since the
// derived fields of one unit also depend on others: the DC's level policy and has_next_level
// describe the levels behind it. dc is a reference into s, so the checks below see what the call
// rewrote.
TEST(cts_cache_settings_rules, ApplyDerivesGeometryPolicyAndLevels) {
    cts_cache_settings s;
    cts_cache_description& dc = s.caches[ccu_dc];
    dc.sets = 64;
    dc.ways = 4;
    dc.width = 32;
    dc.mode = cwm_mmu;  // without an MMU architecture: write-through
    dc.allocation = cal_read_alloc;
    s.caches[ccu_l2] = {};
    s.caches[ccu_l2].sets = 256;
    s.caches[ccu_l2].ways = 8;
    s.caches[ccu_l2].width = 64;
    s.caches[ccu_l2].allocation = cal_write_alloc;
    s.caches[ccu_ic].sets = 32;
    s.caches[ccu_ic].ways = 2;
    s.caches[ccu_ic].width = 48;  // no such line: the cache is off
    s.tlbs[ctu_tlb1].sets = 2;
    s.tlbs[ctu_tlb1].ways = 8;
    s.branch_units[cbu_btac].entries = 8;
    cts_apply_cache_settings(s);
    EXPECT_EQ(dc.mode, cwm_writethrough);
    // Line and set fields come from powers of two: 32-byte lines give shift 5 and mask 31, 64 sets
    // give mask 63. An address is split into line offset and set index with these values, so they
    // must match width and sets.
    EXPECT_EQ(dc.line_shift, 5u);
    EXPECT_EQ(dc.line_mask, 31u);
    EXPECT_EQ(dc.set_mask, 63u);
    // The size is 12 bytes per way plus 4 per set, times the sets, plus a fixed 156: (4 * 12 + 4)
    // * 64 + 156 = 3484. A change to the layout of the state has to be followed here.
    EXPECT_EQ(dc.state_size, uint32_t((4 * 12 + 4) * 64 + 156));
    EXPECT_EQ(dc.level_policy, 0x05u << 16 | 0x01u << 8 | 0x07u)
        << "L1 write-through without write allocation; L2 copy-back allocating; L3 copy-back";
    EXPECT_EQ(dc.has_next_level, 1);
    EXPECT_EQ(dc.cache_id, 2);
    // The level counts from 0 at L1, so L2 is 1 and L3 is 2. L3 gets its number although this test
    // gives it no geometry.
    EXPECT_EQ(s.caches[ccu_l2].level, 1);
    EXPECT_EQ(s.caches[ccu_l3].level, 2);
    // A width that is not usable is not reported as an error: the cache is switched off by setting
    // its sets to 0. The views rely on the same mark and leave the row of such a cache blank.
    EXPECT_EQ(s.caches[ccu_ic].sets, 0);
    EXPECT_EQ(s.tlbs[ctu_tlb1].entries, 16);
    EXPECT_EQ(s.tlbs[ctu_itlb].has_next_level, 1);
    EXPECT_EQ(s.branch_units[cbu_btac].total, 8);
}

TEST(cts_cache_settings_rules, Mpc55xxDefaults) {
    cts_cache_settings s;
    cts_cpu_caches cpu;
    cpu.ic = {128, 4, 32, crp_cyclic, ctk_pipt};
    cpu.tlb1_entries = 32;
    cpu.mmu = cma_mpc55xx;
    cts_cache_defaults(s, cpu);
    EXPECT_EQ(s.l1_architecture, car_unified);
    EXPECT_EQ(s.tlb_architecture, car_unified);
    EXPECT_EQ(s.caches[ccu_ic].mode, cwm_mmu);
    EXPECT_EQ(s.caches[ccu_ic].mmu_mode_mask, 1);
    EXPECT_EQ(s.branch_units[cbu_btac].total, 8);
    EXPECT_EQ(s.branch_units[cbu_static].total, 1);
    EXPECT_EQ(s.tlbs[ctu_tlb1].entries, 32);
    EXPECT_EQ(s.bus_count, 0);
    // The same settings object is used again on purpose. Defaults for a CPU without an MMU
    // architecture must overwrite what the first call left, for example the 8 BTAC entries, which
    // have to return to 0.
    cpu.mmu = cma_none;
    cts_cache_defaults(s, cpu);
    EXPECT_EQ(s.l1_architecture, car_harvard);
    EXPECT_EQ(s.branch_units[cbu_btac].total, 0);
}

// Whether a unit name is accepted depends on the setting it is used with. The ITLB takes ways but
// not sets, TLB0 takes sets, a line width makes no sense for TLB1, and the stalls and bus units
// have no geometry of this kind.
TEST(cts_cache_settings_rules, UnitNamesPerSetting) {
    EXPECT_TRUE(cts_cache_unit_accepted(ccs_sets, cun_tlb0));
    EXPECT_FALSE(cts_cache_unit_accepted(ccs_sets, cun_itlb));
    EXPECT_TRUE(cts_cache_unit_accepted(ccs_ways, cun_itlb));
    EXPECT_TRUE(cts_cache_unit_accepted(ccs_replacement, cun_dtlb));
    EXPECT_FALSE(cts_cache_unit_accepted(ccs_width, cun_tlb1));
    EXPECT_FALSE(cts_cache_unit_accepted(ccs_ways, cun_stalls));
    EXPECT_FALSE(cts_cache_unit_accepted(ccs_sets, cun_bus0));
    EXPECT_TRUE(cts_cache_unit_accepted(ccs_lfsr, cun_l3));
}

TEST(cts_cache_settings_rules, BusCountFollowsTheHighestDefinedBus) {
    cts_cache_settings s;
    // Bus 1 stays undefined. The count is the highest defined index plus one, not the number of
    // defined buses: buses 0 and 2 give 3. Clearing bus 2 drops the count to 1, past the gap, so
    // code looping up to bus_count can meet undefined buses.
    s.buses[0].width = 4;
    s.buses[2].width = 8;
    cts_bus_count_update(s);
    EXPECT_EQ(s.bus_count, 3);
    s.buses[2] = {};
    cts_bus_count_update(s);
    EXPECT_EQ(s.bus_count, 1);
}

// --- access checks -------------------------------------------------------------------------------

// 0x2000 InitVar, 0x3000 const, 0x4000 no access; the target holds
// address & 0xFF everywhere.
uint32_t access_map(cts_state&, uint32_t offset, uint32_t* left) {
    struct block {
        uint32_t start, end, attributes;
    };
    // The blocks must be in ascending order and must not overlap, because the loop below takes the
    // first block that starts above the offset as the end of the gap. The end addresses are
    // exclusive: 0x2040 already belongs to the gap.
    static constexpr block blocks[] = {
        {0x2000, 0x2040, cma_initvar}, {0x3000, 0x3040, cma_const}, {0x4000, 0x4040, cma_deny}};
    // Returns the attributes at the offset and sets left to the number of bytes for which the
    // answer holds. 0x2010 gives cma_initvar with 0x30 bytes left; 0x2800 lies in a gap and gives
    // 0 with 0x800 bytes left up to 0x3000. Past the last block both results are 0.
    for (const block& b : blocks) {
        if (offset >= b.start && offset < b.end) {
            *left = b.end - offset;
            return b.attributes;
        }
        if (offset < b.start) {
            *left = b.start - offset;
            return 0;
        }
    }
    *left = 0;
    return 0;
}

// Writes 64 bytes whatever length is asked for, so out must have room for that many. Each byte is
// the low byte of its own address, wrapping at 256.
int access_target(cts_state&, uint32_t offset, uint32_t, uint8_t* out) {
    for (uint32_t i = 0; i < 64; ++i) out[i] = uint8_t(offset + i);
    return cts_read_done;
}

// Leaves out untouched and returns a code that stands for a failed read, so the caller has nothing
// to take over.
int failing_target(cts_state&, uint32_t, uint32_t, uint8_t*) { return 5; }

// Runs the memory hooks against a fake target and checks the violation they leave in the state.
// The hooks take no state argument; they find c through cts_bind, and the tests then read
// c.violation_text or c.stop_request.
class cts_access_checks : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the simulator is reset before the services are replaced,
        // cts_run_reset has to come before c.run is used, and c.pool points into that run. Binding
        // comes last, when the state is complete.
        sim_services_reset();
        sim_engine_reset();
        c.services.map_attributes = access_map;
        c.services.target_read = access_target;
        cts_run_reset(c);
        c.run->use_memory = true;
        c.generation = -1;
        c.pool = &c.run->seek_pool;
        c.check_mode = -1;
        cts_bind(&c);
    }
    void TearDown() override {
        // The state is shut down while it is still the bound one; after that the module forgets
        // it, so no later test reaches a destroyed c through the hooks.
        cts_shutdown(c);
        cts_module_reset();
    }
    // The note of one access (and forgets it).
    std::string read(uint32_t address, int width) {
        uint32_t v = 0, k = 0;
        cts_read_hook(address, sim_kind(sim_space_memory, width), &v, 0xFFFFFFFFu, &k);
        return take();
    }
    std::string write(uint32_t address, int width, uint32_t known = 0xFFFFFFFFu) {
        // The two masks say which bits are known, first for the address and then for the value.
        // The value itself plays no part in the violation checks, so a fixed one is enough.
        cts_write_hook(address, sim_kind(sim_space_memory, width), 0x11223344u, 0xFFFFFFFFu, known);
        return take();
    }
    std::string take() {
        // The text is copied before the pointer is cleared, and a null pointer becomes an empty
        // string because std::string can't be built from null. stop_request is cleared too, so
        // each access is judged alone. violation_address is kept and can still be checked
        // afterwards.
        std::string s = c.violation_text ? c.violation_text : "";
        c.violation_text = nullptr;
        c.stop_request = false;
        return s;
    }
    cts_state c;
};

TEST_F(cts_access_checks, ViolationsOfReadsAndWrites) {
    // A reported read marks its byte as accessed, so the same fault is reported once and not on
    // each pass of a loop.
    EXPECT_EQ(read(0x5000, 1), "memory read before write at ");
    EXPECT_EQ(read(0x5000, 1), "") << "the byte has been read now";
    write(0x5010, 2);
    EXPECT_EQ(read(0x5010, 4), "memory read before write at ") << "two of four bytes written";
    EXPECT_EQ(read(0x2000, 2), "") << "InitVar";
    EXPECT_EQ(read(0x3000, 4), "") << "constants";
    EXPECT_EQ(write(0x3004, 4), "memory write to const at ");
    EXPECT_EQ(read(0x4000, 4), "memory read invalid at ");
    // The denied write is reported but still recorded, which is why the read of the same bytes
    // that follows is silent while the read at 0x4000 was not.
    EXPECT_EQ(write(0x4010, 4), "memory write invalid at ");
    EXPECT_EQ(read(0x4010, 4), "") << "written bytes are readable";
    // Address 0 has texts of its own, and these are given for reads and writes alike whatever was
    // accessed before.
    EXPECT_EQ(read(0, 4), "memory read at ");
    EXPECT_EQ(write(0, 1), "memory write at ");
    EXPECT_EQ(c.violation_address, 0u);
    // Preparing passes check nothing.
    c.generation = -2;
    EXPECT_EQ(read(0x6000, 1), "");
}

TEST_F(cts_access_checks, AccessConditionsWithValueRules) {
    c.check_mode = 1;
    cts_state::access_condition& a = c.conditions[0];
    a = {};
    a.start = 0x5000;
    a.end = 0x50FF;
    a.flags = 0x10;  // writes
    a.value_count = 1;
    a.values[0] = {true, 0x100, 0x1FF};  // 0x100..0x1FF
    // 0x150 lies within 0x100..0x1FF and 0x5004 within the address range, so the write stops.
    // These tests call the hook directly and not through write(), so they have to clear
    // stop_request themselves before the next case.
    cts_write_hook(0x5004, sim_kind(0, 4), 0x150, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_TRUE(c.stop_request);
    c.stop_request = false;
    cts_write_hook(0x5004, sim_kind(0, 4), 0x250, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_FALSE(c.stop_request) << "outside the value range";
    // The same 0x250 that was rejected above now matches, because its upper 16 bits are unknown.
    // The rule looks at whether the value is complete, not at the known bits: the known low half
    // 0x0250 alone is outside the range.
    cts_write_hook(0x5004, sim_kind(0, 4), 0x250, 0xFFFFFFFFu, 0x0000FFFFu);
    EXPECT_TRUE(c.stop_request) << "a value not fully known matches";
    c.stop_request = false;
    cts_write_hook(0x6004, sim_kind(0, 4), 0x150, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_FALSE(c.stop_request) << "outside the address range";
    uint32_t v = 0, k = 0;
    cts_read_hook(0x5004, sim_kind(0, 4), &v, 0xFFFFFFFFu, &k);
    EXPECT_FALSE(c.stop_request) << "a write condition ignores reads";
    // A byte write is fully known with its one byte.
    a.values[0] = {false, 0x44, 0x00};  // exactly 0x44
    // The known mask is 0xFF, which covers the whole of a one-byte access. Were it compared with a
    // full 32-bit mask, the value would count as partly known and 0x45 would match too.
    cts_write_hook(0x5008, sim_kind(0, 1), 0x45, 0xFFFFFFFFu, 0xFFu);
    EXPECT_FALSE(c.stop_request);
    cts_write_hook(0x5008, sim_kind(0, 1), 0x44, 0xFFFFFFFFu, 0xFFu);
    EXPECT_TRUE(c.stop_request);
}

TEST_F(cts_access_checks, PartlyKnownStoreAddressChangesNothing) {
    // The low eight address bits are unknown, so the store could go anywhere in 0x7000..0x70FF. No
    // byte is changed and no page is created; the lookup is made with false and returns null for a
    // page that does not exist.
    cts_write_hook(0x7000, sim_kind(0, 4), 0x11223344u, 0xFFFFFF00u, 0xFFFFFFFFu);
    EXPECT_EQ(cts_page_lookup(c, 0x7000, false), nullptr);
    EXPECT_FALSE(c.stop_request);
}

TEST_F(cts_access_checks, FailedFetchMakesTheBytesLostAndReports) {
    // The service is replaced after SetUp has bound the state; the hook picks it up at the next
    // read. With no data from the target no bit of the result is known, and the byte is marked
    // lost while one notice and one mismatch are counted.
    c.services.target_read = failing_target;
    c.check_mode = -2;  // consistency reports are shown
    uint32_t v = 0, k = 0;
    cts_read_hook(0x8000, sim_kind(0, 4), &v, 0xFFFFFFFFu, &k);
    EXPECT_EQ(k, 0u);
    EXPECT_NE(cts_page_lookup(c, 0x8000, false)->access[0] & cab_lost, 0);
    EXPECT_EQ(c.notices.size(), 1u);
    EXPECT_EQ(c.run->context.mismatches, 1);
}

// --- lists and views ---------------------------------------------------------------------------------

class cts_cache_lists : public ::testing::Test {
protected:
    // A small data cache of 2 sets, 2 ways and 16-byte lines, so the set is bit 4 of the address:
    // 0x100, 0x120 and 0x140 compete for set 0, 0x110 goes to set 1. The geometry is applied
    // before the invalidation, which makes the lines known to be empty; the first access to each
    // is then a miss and not an unknown.
    void SetUp() override {
        sim_services_reset();
        sim_engine_reset();
        cts_run_reset(c);
        c.generation = -1;
        c.pool = &c.run->seek_pool;
        cts_cache_description& d = c.cache.caches[ccu_dc];
        d.sets = 2;
        d.ways = 2;
        d.width = 16;
        cts_apply_cache_settings(c.cache);
        c.cache_mode = true;
        c.view_active = true;
        c.current = cts_at_record(120);
        cts_cache_invalidate_all(c, 1);
    }
    void TearDown() override { cts_shutdown(c); }
    void reads(std::initializer_list<uint32_t> addresses) {
        for (uint32_t a : addresses) cts_cache_read_access(c, *cts_data_state(c), a, 4, 0xFFFFFFFFu);
    }
    cts_state c;
};

// The sequence of the cyclic worked example: per 16-byte bucket of
// 0x100..0x13F, 0x100 missed twice, hit once and saw one victim, 0x110
// missed once, 0x120 missed twice and saw one victim (0x140 lies outside).
TEST_F(cts_cache_lists, AddressSetAndRequestRows) {
    // Access by access: 0x100 misses, 0x104 hits the same line, 0x120 and 0x110 miss into free
    // ways, 0x140 replaces 0x100, 0x100 replaces 0x120, and 0x124 replaces 0x140. That makes 1
    // hit, 6 misses and 3 victims.
    reads({0x100, 0x104, 0x120, 0x110, 0x140, 0x100, 0x124});
    // The zoom is a shift, so a bucket size of 16 bytes gives 4.
    EXPECT_EQ(cts_list_zoom(0x100, 0x13F, 16, false), 4);
    const auto rows = cts_list_rows(c, clk_address, ccu_dc, 0x100, 0x13F, 4, 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].address, 0x100u);
    EXPECT_EQ(rows[0].hits, 1u);
    EXPECT_EQ(rows[0].misses, 2u);
    EXPECT_EQ(rows[0].victims, 1u);
    EXPECT_EQ(rows[1].address, 0x110u);
    EXPECT_EQ(rows[1].misses, 1u);
    EXPECT_EQ(rows[2].address, 0x120u);
    EXPECT_EQ(rows[2].misses, 2u);
    EXPECT_EQ(rows[2].victims, 1u);
    const auto sets = cts_list_rows(c, clk_set, ccu_dc, 0, 0xFFFFFFFFu, 16, 0);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].misses, 5u);
    EXPECT_EQ(sets[0].hits, 1u);
    EXPECT_EQ(sets[0].victims, 3u);
    EXPECT_EQ(sets[1].misses, 1u);
    // Lists the addresses that compete for the set of the last argument. 0x130 has bit 4 set and
    // maps to set 1, where 0x110 was the one line requested.
    const auto competitors = cts_list_rows(c, clk_requests, ccu_dc, 0, 0xFFFFFFFFu, 0, 0x130);
    ASSERT_EQ(competitors.size(), 1u);
    EXPECT_EQ(competitors[0].address, 0x110u);
    // VICTIMS order: most victims first, then by address.
    c.cache.list_sort = 2;
    const auto sorted = cts_list_rows(c, clk_address, ccu_dc, 0, 0xFFFFFFFFu, 2, 0);
    ASSERT_GE(sorted.size(), 3u);
    // Zoom 2 gives four-byte buckets. A victim is counted at the address whose access pushed the
    // line out, not at the line that was lost, so 0x124 appears here and 0x120 does not; all three
    // have one victim and fall back to address order.
    EXPECT_EQ(sorted[0].address, 0x100u);
    EXPECT_EQ(sorted[1].address, 0x124u);
    EXPECT_EQ(sorted[2].address, 0x140u);
}

TEST_F(cts_cache_lists, ZoomOfRanges) {
    // With size 0 the bucket is derived from the range: 0x1000 bytes / 16 = 0x100, a shift of 8.
    // The full 32-bit range gives 28 in the same way, but 16 when the last argument is true. A
    // size of 3 ends up at four bytes, shift 2.
    EXPECT_EQ(cts_list_zoom(0x1000, 0x1FFF, 0, false), 8) << "a sixteenth of the range";
    EXPECT_EQ(cts_list_zoom(0, 0xFFFFFFFFu, 0, true), 16);
    EXPECT_EQ(cts_list_zoom(0, 0xFFFFFFFFu, 0, false), 28);
    EXPECT_EQ(cts_list_zoom(0, 0xFF, 3, false), 2);
}

TEST_F(cts_cache_lists, ViewsShowCountersAndDifferencesToTheReference) {
    reads({0x100, 0x104, 0x120, 0x110, 0x140, 0x100, 0x124});
    std::vector<std::string> l = cts_cache_view_lines(c);
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "      POS: 120.");
    // The DC row: unknown 0, cached 7, hits 1, misses 6, victims 3.
    EXPECT_EQ(l[4].substr(0, 6 + 11 * 5),
              "   DC          0          7          1          6          3 ");
    // hits/cached = 1/7, misses/cached = 6/7.
    EXPECT_EQ(l[5].substr(6 + 22, 22), "    14.285%    85.714%");
    EXPECT_EQ(l[2], "   IC ") << "a cache without sets shows nothing";
    EXPECT_EQ(l[3], "      ");
    // A reference: the views show what happened since.
    cts_take_reference(c, true);
    c.current = cts_at_record(130);
    c.current_time = 12'800'000;  // 1 ms later
    // Set 0 still holds 0x100 and 0x120 from before, so 0x100 hits and 0x200 misses. The reference
    // leaves the cache contents alone; it is subtracted from the counters when they are shown.
    reads({0x100, 0x200});
    l = cts_cache_view_lines(c);
    EXPECT_EQ(l[0], "      POS: 130.  REF: 120.  C-R: +10.  +1.000ms");
    EXPECT_EQ(l[4].substr(0, 6 + 11 * 4), "   DC          0          2          1          1 ");
    const auto rows = cts_list_rows(c, clk_address, ccu_dc, 0, 0xFFFFFFFFu, 8, 0);
    ASSERT_EQ(rows.size(), 2u) << "only what changed since the reference";
    EXPECT_EQ(rows[0].address, 0x100u);
    EXPECT_EQ(rows[0].hits, 1u);
    EXPECT_EQ(rows[1].address, 0x200u);
    EXPECT_EQ(rows[1].misses, 1u);
    // Without the CACHE mode (or with CTS off) the views draw nothing.
    c.view_active = false;
    EXPECT_TRUE(cts_cache_view_lines(c).empty());
    EXPECT_TRUE(cts_bus_view_lines(c).empty());
}

// REF in the trace list on the record CTS shows: the snapshot is taken
// there; outside the CACHE mode REF only drops the old one.
TEST_F(cts_cache_lists, ReferenceRecordOnTheCurrentRecordTakesTheSnapshot) {
    reads({0x100, 0x104});
    const std::string pos = std::to_string(cts_record_of(c.current));
    // The reference equals the current record, so both positions are the same and the differences
    // are zero. A zero time is shown without a unit.
    cts_reference_record(c, cts_record_of(c.current));
    ASSERT_TRUE(c.reference);
    EXPECT_EQ(cts_cache_view_lines(c)[0], "      POS: " + pos + ".  REF: " + pos + ".  C-R: 0.  +0.000");
    c.cache_mode = false;
    cts_reference_record(c, cts_record_of(c.current));
    EXPECT_FALSE(c.reference);
}

// The hit columns: per byte the counters of the granule that holds it,
// and the sums the symbol lists show; differences to the reference.
TEST_F(cts_cache_lists, HitColumnsPerByteAndTotals) {
    reads({0x100, 0x104, 0x120, 0x110, 0x140, 0x100, 0x124});
    std::vector<cts_granule> counts;
    std::vector<uint8_t> present;
    // Index i stands for address 0xFE + i: index 2 is 0x100, index 5 is 0x103 and index 6 is
    // 0x104. The range may begin in the middle of a granule.
    ASSERT_TRUE(cts_hits_per_byte(c, ccu_dc, 0xFE, 12, counts, present));
    EXPECT_FALSE(present[0]) << "0xFE: never accessed";
    EXPECT_TRUE(present[2]);  // 0x100: missed once, hit once
    EXPECT_EQ(counts[2].hits + counts[2].misses, counts[5].hits + counts[5].misses) << "one granule, four bytes";
    EXPECT_TRUE(present[6]);  // 0x104
    cts_list_row sums;
    ASSERT_TRUE(cts_hits_in_range(c, ccu_dc, 0x100, 0x13F, &sums));
    EXPECT_EQ(sums.hits, 1u);
    EXPECT_EQ(sums.misses, 5u);
    EXPECT_EQ(sums.victims, 2u);
    // Hits as a share of hits plus misses: 1 / (1 + 3) = 25%. Without any access there is no ratio
    // to form, and the cell is blank at the same width, which keeps the columns aligned.
    EXPECT_EQ(cts_hits_cell(1, 3), "   25.000%");
    EXPECT_EQ(cts_hits_cell(0, 0), "          ");
    // The first column is hits plus misses, 1 + 5 = 6, the second the hits.
    EXPECT_EQ(cts_hits_totals(&sums).substr(0, 22), "         6          1 ");
    // After a reference only the new accesses count.
    cts_take_reference(c, true);
    reads({0x100});
    ASSERT_TRUE(cts_hits_per_byte(c, ccu_dc, 0x100, 8, counts, present));
    EXPECT_TRUE(present[0]);
    EXPECT_EQ(counts[0].hits, 1u);
    EXPECT_EQ(counts[0].misses, 0u);
    EXPECT_FALSE(present[4]) << "0x104 did not change since the reference";
    // Without the CACHE-mode views there is nothing to fill.
    c.view_active = false;
    EXPECT_FALSE(cts_hits_per_byte(c, ccu_dc, 0x100, 8, counts, present));
    EXPECT_FALSE(cts_hits_in_range(c, ccu_dc, 0x100, 0x13F, &sums));
}

// The debugger's data cache image filled from the replay: the lines of
// the set with their tags and the bytes of the replay's memory.
TEST_F(cts_cache_lists, CacheImageFromTheReplay) {
    reads({0x100, 0x120});
    cache_model_state m;
    cache_descriptor_set_geometry(m.caches[cc_data], 2, 2, 16);
    cache_descriptor_set_geometry(m.caches[cc_instruction], 4, 2, 32);  // not the replay's geometry
    cts_views_from_cts(c, m);
    const cache_descriptor& dc = m.caches[cc_data];
    ASSERT_TRUE(dc.loaded);
    ASSERT_EQ(dc.rows.size(), 2u);
    EXPECT_TRUE(dc.rows[0].read);
    std::vector<uint32_t> tags;
    for (const cache_way& w : dc.rows[0].ways)
        if (w.valid) tags.push_back(w.tag);
    // Which way holds which line depends on the replacement, so the tags are compared in sorted
    // order.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<uint32_t>{0x100, 0x120}));
    EXPECT_TRUE(dc.rows[1].read);
    for (const cache_way& w : dc.rows[1].ways) EXPECT_FALSE(w.valid) << "set 1 holds nothing (known invalid lines)";
    // A geometry that differs from the replay's gives empty rows.
    for (const cache_way& w : m.caches[cc_instruction].rows[0].ways) EXPECT_EQ(w.tag, 0xFFFFFFFFu);
    EXPECT_EQ(cts_cache_view_set(c, m.caches[cc_instruction], cc_instruction, 0), 0);
}

// The views fill from the replay when CTS is first shown: the debugger's
// show of the replayed registers already counts as shown.
cache_model_state* g_shown_images = nullptr;
TEST_F(cts_cache_lists, TheFirstShowFillsTheCacheImages) {
    reads({0x100});
    cache_model_state m;
    cache_descriptor_set_geometry(m.caches[cc_data], 2, 2, 16);
    // The lambda below captures nothing and reaches the images through this global. It is cleared
    // right after the activation, before m goes out of scope.
    g_shown_images = &m;
    c.view_active = false;
    c.services.show_registers = [](cts_state& cs, const sim_context* state) {
        if (state && cts_views_valid(cs)) cts_views_from_cts(cs, *g_shown_images);
    };
    cts_view_activate(c);
    g_shown_images = nullptr;
    EXPECT_TRUE(c.view_active);
    ASSERT_TRUE(m.caches[cc_data].loaded);
    bool held = false;
    for (const cache_way& w : m.caches[cc_data].rows[0].ways) held |= w.valid && w.tag == 0x100;
    EXPECT_TRUE(held);
}

// The TLB views from the replay: an entry the replay wrote shows with its
// ranges, identity and attributes (on e200 cores also as MAS-style words),
// one it does not know stays unknown; without a run record the view gets
// emulator error 10.
TEST_F(cts_cache_lists, TlbViewEntriesFromTheReplay) {
    c.cache.tlbs[ctu_tlb1].sets = 1;
    c.cache.tlbs[ctu_tlb1].ways = 4;
    c.cache.e200 = true;
    cts_apply_cache_settings(c.cache);
    ASSERT_EQ(cts_tlb_view_entries(c, ctu_tlb1), 4);
    EXPECT_EQ(cts_tlb_view_entries(c, ctu_tlb0), 0);
    // Entry 1: 1 MB at 0x40000000 -> 0x00400000, TS 1, TID 5, inhibited;
    // entry 2: global, written as not valid.
    cts_tlb_write_entry(c, 3, 1, 0xFFFFFFFFu, 1, 0, 5, 0x40000000, 0x00400000, 0x100000, 1, cta_inhibited);
    // Being written and being valid are separate: this entry is known with valid 0, whereas entry
    // 0, never written, is not known at all.
    cts_tlb_write_entry(c, 3, 2, 0xFFFFFFFFu, 0, 1, 0, 0x00010000, 0x00010000, 0x1000, 0, cta_write_through);
    cts_tlb_view_row r;
    ASSERT_EQ(cts_tlb_view_entry(c, ctu_tlb1, 1, &r), 1);
    EXPECT_TRUE(r.known);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.global, 0);
    EXPECT_EQ(r.ts, 1);
    EXPECT_EQ(r.tid, 5u);
    EXPECT_EQ(r.attributes, uint8_t(cta_inhibited));
    EXPECT_EQ(r.log_start, 0x40000000u);
    // Range ends are inclusive: 0x40000000 + 0x100000 - 1 = 0x400FFFFF.
    EXPECT_EQ(r.log_end, 0x400FFFFFu);
    EXPECT_EQ(r.phys_start, 0x00400000u);
    EXPECT_EQ(r.phys_end, 0x004FFFFFu);
    ASSERT_TRUE(r.mas);
    EXPECT_EQ(r.mas_words[0], cts_tlb_mas_valid);
    EXPECT_EQ(r.mas_words[1], 0x40000000u | cta_inhibited);
    EXPECT_EQ(r.mas_words[2], 0x00400000u);
    ASSERT_EQ(cts_tlb_view_entry(c, ctu_tlb1, 2, &r), 1);
    EXPECT_TRUE(r.known);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.global, 1);
    EXPECT_EQ(r.attributes, uint8_t(cta_write_through));
    EXPECT_EQ(r.mas_words[0], 0u);
    EXPECT_EQ(r.log_end - r.log_start, 0xFFFu);
    // Not written, not loaded from the target: unknown.
    ASSERT_EQ(cts_tlb_view_entry(c, ctu_tlb1, 0, &r), 1);
    EXPECT_FALSE(r.known);
    // The MMU views' images as CTS shows them: TLB1 from the replay; the
    // DTLB, which the replay does not describe, keeps the target image's
    // size with every entry unknown.
    tlb_descriptor images[4];
    images[tlb_dtlb].count = 2;
    images[tlb_dtlb].entries.resize(2);
    // Pretends the target image had a valid entry. The fill has to clear it, or old target data
    // would pass for replayed state.
    images[tlb_dtlb].entries[0].present = images[tlb_dtlb].entries[0].valid = 1;
    cts_tlb_images_fill(c, images);
    const tlb_descriptor& t1 = images[tlb_tlb1];
    ASSERT_TRUE(t1.loaded);
    ASSERT_EQ(t1.entries.size(), 4u);
    const tlb_entry_image& e = t1.entries[1];
    EXPECT_TRUE(e.loaded && e.present && e.valid);
    EXPECT_EQ(e.ts, 1);
    EXPECT_EQ(e.tid, 5u);
    EXPECT_EQ(e.cache_bits, uint8_t(cta_inhibited));
    EXPECT_EQ(e.log_start.offset, 0x40000000u);
    EXPECT_EQ(e.log_end.offset, 0x400FFFFFu);
    EXPECT_EQ(e.log_start.mode, cts_tlb_logical_class);
    EXPECT_EQ(e.phys_start.offset, 0x00400000u);
    EXPECT_EQ(e.phys_end.offset, 0x004FFFFFu);
    EXPECT_EQ(e.phys_end.mode, cts_tlb_physical_class);
    EXPECT_EQ(e.raw[1], 0x40000000u | cta_inhibited);
    // loaded says the image has been filled, present that the entry's contents are known; an
    // unknown entry has the first without the second.
    EXPECT_TRUE(t1.entries[0].loaded);
    EXPECT_FALSE(t1.entries[0].present);
    ASSERT_TRUE(images[tlb_dtlb].loaded);
    ASSERT_EQ(images[tlb_dtlb].entries.size(), 2u);
    EXPECT_FALSE(images[tlb_dtlb].entries[0].present);
    EXPECT_TRUE(images[tlb_tlb0].entries.empty());
    // Outside the unit, an undescribed unit, no run record.
    EXPECT_EQ(cts_tlb_view_entry(c, ctu_tlb1, 4, &r), 10);
    EXPECT_EQ(cts_tlb_view_entry(c, ctu_tlb0, 0, &r), 10);
    // TearDown calls cts_shutdown again, so it has to accept a state that is already shut down.
    cts_shutdown(c);
    EXPECT_EQ(cts_tlb_view_entry(c, ctu_tlb1, 1, &r), 10);
}

TEST_F(cts_cache_lists, ChartPointsByTime) {
    c.run->window_start = 0;
    c.run->window_end = 1024;
    int64_t t = 0;
    int32_t count = 0;
    EXPECT_EQ(cts_chart_find(c, 50, &t, &count), 0) << "no points yet";
    // Four points at times 100, 200, 300 and 400 with 0, 10, 20 and 30 hits. cts_chart_record
    // reads the counters through context.units, so the unit is attached before each call.
    for (int i = 0; i < 4; ++i) {
        c.entry_time = 100 * (i + 1);
        c.run->context.units[ccu_dc] = cts_data_state(c);
        cts_data_state(c)->n.hits = uint32_t(10 * i);
        cts_data_state(c)->n.misses = 2;
        cts_chart_record(c, i);
    }
    // The search returns the last point at or before the time: 250 finds index 1 at 200, and 1000
    // finds the last one. A time before the first point gives -1, while an empty chart gives 0.
    EXPECT_EQ(cts_chart_find(c, 50, &t, &count), -1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(cts_chart_find(c, 250, &t, &count), 1);
    EXPECT_EQ(t, 200);
    EXPECT_EQ(cts_chart_find(c, 1000, &t, &count), 3);
    int64_t v[6];
    cts_chart_values(c, 2, &t, v, cun_dc);
    EXPECT_EQ(t, 300);
    // hits 20, misses 2: stacked sums of hits, unknown and misses first.
    EXPECT_EQ(v[0], 22);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[4], 2);
    cts_chart_values(c, 9, &t, v, cun_dc);
    EXPECT_EQ(v[0], 0) << "a missing point gives zeros";
}

TEST_F(cts_cache_lists, StallsViewNeedsATargetClock) {
    // The fixture sets no target clock, and the view answers with a message in its second line in
    // place of any figures.
    const std::vector<std::string> l = cts_stalls_view_lines(c);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], "target clock unknown");
}

}  // namespace
}  // namespace ksx::test

// The caches of a simulated core: write-back with allocation, eviction of
// the oldest way, the enable registers of each family, the debugger's reads
// through the MPC8xx core, and the array words the debugger decodes.
#include "sim/sim_cache.h"
#include "sim/sim_core.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

// Four sets of two 16-byte ways: lines 64 bytes apart share a set.
constexpr sim_cache_geometry small{4, 2, 16};
constexpr uint32_t base = 0x8000;

class SimCache : public SimTest {
protected:
    static sim_core& core() { return sim_selected_core(); }
    static void configure(uint8_t family) { sim_cache_configure(core(), family, small, small); }
    static uint32_t memory_word(uint32_t address) {
        uint8_t b[4] = {};
        EXPECT_TRUE(peek_bytes(address, b, 4));
        return get_u32be(b);
    }
    static uint32_t load(uint32_t address) {
        uint32_t v = 0;
        EXPECT_TRUE(sim_cache_load(core(), address, 4, &v));
        return v;
    }
};

TEST_F(SimCache, StoresStayInTheLineUntilItIsEvicted) {
    configure(scf_6xx);
    put_words(base, {0x11111111});
    ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000));  // HID0 DCE
    ASSERT_TRUE(core().cache.data_on);
    ASSERT_TRUE(sim_cache_store(core(), base, 4, 0xCAFEF00D));
    EXPECT_EQ(memory_word(base), 0x11111111u);  // write-back: memory keeps the old word
    EXPECT_EQ(load(base), 0xCAFEF00Du);
    // Two more lines of the same set: the first line is the oldest way and
    // goes back to memory.
    EXPECT_EQ(load(base + 64), 0u);
    EXPECT_EQ(memory_word(base), 0x11111111u);
    EXPECT_EQ(load(base + 128), 0u);
    EXPECT_EQ(memory_word(base), 0xCAFEF00Du);
}

TEST_F(SimCache, EnableBitsOfEachFamily) {
    struct row {
        uint8_t family;
        uint32_t spr, value;
        bool data_on, fetch_on;
    };
    const row rows[] = {
        {scf_6xx, 1008, 0x8000, false, true},       // HID0 ICE
        {scf_6xx, 1008, 0xC000, true, true},        // ICE, DCE
        {scf_e500, 1010, 0x1, true, false},         // L1CSR0 CE
        {scf_e500, 1011, 0x1, false, true},         // L1CSR1 CE
        {scf_8xx, 568, 0x02000000, true, false},    // DC_CST enable
        {scf_8xx, 560, 0x02000000, false, true},    // IC_CST enable
        {scf_4xx, 1018, 0x80000000, true, false},   // DCCR region 0
        {scf_4xx, 1019, 0x80000000, false, true},   // ICCR region 0
    };
    for (const row& r : rows) {
        configure(r.family);
        sim_cache_spr_write(core(), r.spr, r.value);
        if (r.family == scf_e500) ctx().reg[rw::l1csr0] = r.spr == 1010 ? r.value : 0;
        sim_cache_derive(core(), ctx());
        EXPECT_EQ(core().cache.data_on, r.data_on) << int(r.family) << " " << r.spr;
        EXPECT_EQ(core().cache.fetch_on, r.fetch_on) << int(r.family) << " " << r.spr;
    }
}

TEST_F(SimCache, TheMpc8xxDebugPortReadsThroughAnEnabledDataCache) {
    configure(scf_8xx);
    put_words(base, {0x11111111});
    sim_cache_spr_write(core(), 568, 0x02000000);
    ASSERT_TRUE(sim_cache_store(core(), base, 4, 0x22222222));
    uint8_t b[4] = {};
    ASSERT_TRUE(peek_bytes(base, b, 4));
    sim_cache_debugger_read(core(), base, b, 4);
    EXPECT_EQ(get_u32be(b), 0x22222222u);
    // Disabled, the read sees memory; the line is still there.
    sim_cache_spr_write(core(), 568, 0x04000000);
    ASSERT_TRUE(peek_bytes(base, b, 4));
    sim_cache_debugger_read(core(), base, b, 4);
    EXPECT_EQ(get_u32be(b), 0x11111111u);
    // The tag word of DC_DAT: the line address, valid (0x20 with at most
    // 32 sets) and dirty (0x40).
    uint32_t tag = 0;
    sim_cache_spr_write(core(), 569, uint32_t((base >> 4) & 3) << 4);  // DC_ADR: the set, way 0
    ASSERT_TRUE(sim_cache_spr_read(core(), 570, &tag));
    EXPECT_EQ(tag, base | 0x20u | 0x40u);
    // Invalidate all writes the dirty line back first.
    sim_cache_spr_write(core(), 568, 0x0C000000);
    EXPECT_EQ(memory_word(base), 0x22222222u);
    ASSERT_TRUE(sim_cache_spr_read(core(), 570, &tag));
    EXPECT_EQ(tag, 0u);
}

TEST_F(SimCache, ArrayHeadersCarryTagAndState) {
    configure(scf_6xx);
    sim_cache_spr_write(core(), 1008, 0x4000);
    ASSERT_TRUE(sim_cache_store(core(), base + 4, 4, 0x12345678));
    // Set (base >> 4) & 3 = 0: way 0 holds the line; a way is 4 + 16 bytes.
    uint8_t set[2 * 20] = {};
    sim_cache_array_read(core(), 1, 0, set, sizeof set);
    EXPECT_EQ(get_u32be(set), base | 0x10u | 0x20u);  // valid, dirty, newest
    EXPECT_EQ(get_u32be(set + 4 + 4), 0x12345678u);
    EXPECT_EQ(get_u32be(set + 20), 0u);  // way 1 empty
    // A debugger write reaches memory and the cached copy.
    const uint8_t bytes[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_TRUE(load_bytes(base + 4, bytes, 4));
    sim_cache_debugger_write(core(), base + 4, bytes, 4);
    EXPECT_EQ(load(base + 4), 0xAABBCCDDu);
}

}  // namespace
}  // namespace ksx::test

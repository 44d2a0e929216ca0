// The cache model over a scripted back-end that answers the cache-array
// reads of a PPC403 (class 0xB0000 for the data cache) and memory reads:
// the dump of a 2-way, 128-set data cache with 32-byte lines, the cache
// column, the comparison with memory, the flush's write and a failing
// array read.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "cpuviews/cache_views.h"
#include "debug/debug_fixture.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"

namespace ksx::test {
namespace {

constexpr uint32_t dc_array_class = 0xB0000;
constexpr uint32_t line_memory_class = 0x40060000;

// Reads and writes by access class: the data-cache array and memory.
struct cache_backend {
    std::map<uint32_t, std::vector<uint8_t>> spaces;
    std::vector<recorded_request> seen;
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& b = *static_cast<cache_backend*>(self);
        b.seen.push_back(record_of(r, length));
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r), n = link_length(r);
        std::vector<uint8_t>& space = b.spaces[link_access_class(r)];
        switch (link_request_code(r)) {
            case link_code_read_memory:
                if (a + n > space.size()) link_set_result(r, emu_err_bus_error);
                else std::memcpy(link_data(r), space.data() + a, n);
                return int(link_field::data + n);
            case link_code_write_memory:
                if (a + n > space.size()) space.resize(a + n);
                std::memcpy(space.data() + a, link_data(r), n);
                return 36;
            default: return 16;
        }
    }
    target_handler handler() { return {handle, this, nullptr, "cache"}; }
};

struct cache_backend_test : debug_test {
    cache_backend target;
    static constexpr int sets = 128, ways = 2, line = 32, entry = 4 + line;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = target.handler();
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        d.cpu.flags = cff_4xx | cff_403;
        cache_model_reset();
        cache_descriptor_set_geometry(cache_model().caches[cc_data], sets, ways, line);
        target.spaces[dc_array_class].assign(size_t(sets * ways * entry), 0);
        target.spaces[line_memory_class].assign(0x4000, 0);
    }
    void TearDown() override {
        cache_model_reset();
        debug_test::TearDown();
    }
    // A valid line at `tag` in `way` of its set, its words i << 24 | tag,
    // the same bytes in memory.
    void cache_line(uint32_t tag, int way, bool dirty = false) {
        const int set = int((tag >> 5) & (sets - 1));
        uint8_t* e = target.spaces[dc_array_class].data() + size_t(set * ways + way) * entry;
        put_u32be(e, (tag & ~uint32_t(sets * line - 1)) | 0x10 | (dirty ? 0x20 : 0));
        for (int i = 0; i < line / 4; ++i) {
            put_u32be(e + 4 + 4 * i, uint32_t(i) << 24 | tag);
            put_u32be(target.spaces[line_memory_class].data() + tag + 4 * i, uint32_t(i) << 24 | tag);
        }
    }
};

TEST_F(cache_backend_test, DumpShowsTheLinesTheArrayHolds) {
    cache_line(0x2060, 1, true);
    const cache_descriptor& c = cache_model().caches[cc_data];
    EXPECT_EQ(cache_dump_width(c), 142);
    for (int set = 0; set < sets; ++set) ASSERT_EQ(cache_read_set(d, cc_data, set), link_result_done);
    EXPECT_EQ(c.sets * c.ways, 256);
    EXPECT_NE(cache_dump_header(c, cf_ppc4xx, cc_data).find(" v l d u "), std::string::npos);
    // Set 3, way 1: valid, dirty, the line's words; way 0 invalid.
    EXPECT_EQ(cache_dump_line(c, cf_ppc4xx, cc_data, 3 * 2 + 1, false).substr(0, 20), "0003 01 V - D 0     ");
    EXPECT_NE(cache_dump_line(c, cf_ppc4xx, cc_data, 3 * 2 + 1, false).find(" 01002060"), std::string::npos);
    EXPECT_EQ(cache_dump_line(c, cf_ppc4xx, cc_data, 3 * 2, false).substr(0, 8), "0003 00 ");
    // The column of the memory views through the same reads.
    address_value a{};
    a.offset = 0x2060;
    a.mode = class_dc;
    uint32_t w[2] = {};
    ASSERT_EQ(cache_mark_range(d, a, 1, w, -1), 1);
    EXPECT_EQ(w[0], 0x601u);
    // The arrays were read in whole sets from the array class.
    size_t array_reads = 0;
    for (const recorded_request& r : target.seen)
        if (r.code == link_code_read_memory && r.params[1] == dc_array_class) ++array_reads;
    EXPECT_EQ(array_reads, size_t(sets));
}

TEST_F(cache_backend_test, CompareFindsTheByteThatDiffersAndTracksIt) {
    cache_line(0x2060, 1);
    cache_line(0x3000, 0);
    address_value at{};
    EXPECT_FALSE(cache_compare(d, cc_data, &at));
    target.spaces[line_memory_class][0x3005] ^= 0xFF;
    ASSERT_TRUE(cache_compare(d, cc_data, &at));
    EXPECT_EQ(at.offset, 0x3005u);
    EXPECT_EQ(at.mode, line_memory_class);
    const address_value& track = d.addresses.track_data.offset == 0x3005 ? d.addresses.track_data
                                                                          : d.addresses.track_program;
    EXPECT_EQ(track.offset, 0x3005u);
}

TEST_F(cache_backend_test, FlushWritesTheCacheSizeInZeros) {
    target.seen.clear();
    target.spaces[dc_array_class].assign(8192, 0xAA);
    cache_flush(d, cc_data);
    uint32_t written = 0;
    for (const recorded_request& r : target.seen)
        if (r.code == link_code_write_memory) {
            EXPECT_EQ(r.params[1], dc_array_class);
            written += r.params[2];
        }
    EXPECT_EQ(written, 8192u);
    const std::vector<uint8_t>& array = target.spaces[dc_array_class];
    EXPECT_TRUE(std::all_of(array.begin(), array.begin() + 8192, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(cache_model().caches[cc_data].loaded);
}

TEST_F(cache_backend_test, FailedArrayReadMarksTheAddressesAsErrors) {
    target.spaces[dc_array_class].resize(10 * ways * entry);  // sets 10 and up fail
    address_value a{};
    a.offset = 20 << 5;
    a.mode = class_dc;
    uint32_t w[4] = {};
    EXPECT_NE(cache_mark_range(d, a, 4, w, -1), 1);
    char cell[10];
    cache_mark_text(4, w, cell);
    EXPECT_EQ(std::string(cell, 10), "     error");
    a.offset = 2 << 5;
    EXPECT_EQ(cache_mark_range(d, a, 4, w, -1), 1);
    EXPECT_EQ(w[0], 0u);
}

TEST_F(cache_backend_test, Mpc55xxLocksWaysByL1csr0) {
    uint32_t ic = 0, dc = 0;
    cache_55xx_way_masks(0x80000000u | 0x20000000u | 0x00400000u, ic, dc);
    EXPECT_EQ(ic, 0x5u);
    EXPECT_EQ(dc, 0xF0u);
    cache_55xx_way_masks(0x04000000u | 0x00800000u, ic, dc);
    EXPECT_EQ(ic, 0xF0u);
    EXPECT_EQ(dc, 0x2u);
    // Read from the target: L1CSR0 locks way 1 for data. The MPC55xx is a
    // Book E core: its arrays are in the cache-array space (0xC0001 the data).
    d.cpu.flags = cff_55xx;
    cache_line(0x2060, 1);
    target.spaces[0xC0001] = target.spaces[dc_array_class];
    target.spaces[class_spr].assign(4096, 0);
    put_u32be(target.spaces[class_spr].data() + spr_l1csr0 * 4, 0x04000000u);
    ASSERT_EQ(cache_read_set(d, cc_data, 3), link_result_done);
    const cache_descriptor& c = cache_model().caches[cc_data];
    EXPECT_EQ(c.rows[3].ways[1].locked, 6);
    EXPECT_EQ(c.rows[3].ways[0].locked, 0);
    EXPECT_EQ(cache_dump_line(c, cf_mpc55xx, cc_data, 3 * 2 + 1, false).substr(0, 13), "0003 01 V -D ");
    // A failed L1CSR0 read fails the set.
    target.spaces[class_spr].clear();
    cache_views_invalidate();
    EXPECT_NE(cache_read_set(d, cc_data, 3), link_result_done);
}

// An MPC8xx without an emulator: the caches answer only through their SPRs.
// IC_DAT gives the tag of the way IC_ADR names, or with the array bit one
// word of its line; DC_DAT the data cache's tag. DC_CST and MD_CTR are kept
// and looked at while memory is read.
struct mpc8xx_spr_target {
    static constexpr int sets = 128, ways = 2, line = 16;
    uint32_t ic_tags[sets][ways] = {}, dc_tags[sets][ways] = {};
    uint32_t ic_words[sets][ways][line / 4] = {};
    uint32_t ic_adr = 0xABC0, dc_adr = 0x1230, dc_cst = 0, md_ctr = 0x24000000;
    uint32_t array_bit = 0x2000;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
    bool enabled_at_memory_read = false, md_ctr_bit_at_memory_read = true;
    int fail_spr = -1;  // a read of this SPR fails
    std::vector<std::pair<uint32_t, uint32_t>> spr_writes;

    uint32_t spr_read(uint32_t spr) {
        auto way_of = [](uint32_t adr, int& set, int& way) {
            set = int((adr >> 4) & (sets - 1));
            way = int((adr >> 12) & 1);
        };
        int set = 0, way = 0;
        switch (spr) {
            case spr_8xx_ic_adr: return ic_adr;
            case spr_8xx_ic_dat:
                way_of(ic_adr & ~array_bit, set, way);
                return (ic_adr & array_bit) ? ic_words[set][way][(ic_adr >> 2) & 3] : ic_tags[set][way];
            case spr_8xx_dc_adr: return dc_adr;
            case spr_8xx_dc_dat: way_of(dc_adr, set, way); return dc_tags[set][way];
            case spr_8xx_dc_cst: return dc_cst;
            case spr_8xx_md_ctr: return md_ctr;
            default: return 0;
        }
    }
    void spr_write(uint32_t spr, uint32_t v) {
        spr_writes.emplace_back(spr, v);
        switch (spr) {
            case spr_8xx_ic_adr: ic_adr = v; break;
            case spr_8xx_dc_adr: dc_adr = v; break;
            case spr_8xx_md_ctr: md_ctr = v; break;
            case spr_8xx_dc_cst:
                if (v == dc_cst_enable) dc_cst |= 0x80000000u;
                if (v == dc_cst_disable) dc_cst &= ~0x80000000u;
                break;
            default: break;
        }
    }
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<mpc8xx_spr_target*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r), n = link_length(r);
        const bool spr = link_access_class(r) == class_spr;
        if (link_request_code(r) == link_code_write_memory) {
            if (spr) t.spr_write(a / 4, get_u32be(link_data(r)));
            return 36;
        }
        if (spr) {
            if (int(a / 4) == t.fail_spr) link_set_result(r, emu_err_bus_error);
            else put_u32be(link_data(r), t.spr_read(a / 4));
            return int(link_field::data + 4);
        }
        if (link_access_class(r) != cache_line_memory_class || a + n > t.memory.size()) {
            link_set_result(r, emu_err_bus_error);
            return int(link_field::data + n);
        }
        t.enabled_at_memory_read = (t.dc_cst & 0x80000000u) != 0;
        t.md_ctr_bit_at_memory_read = (t.md_ctr & 0x20000000u) != 0;
        std::memcpy(link_data(r), t.memory.data() + a, n);
        return int(link_field::data + n);
    }
};

struct cache_8xx_test : debug_test {
    mpc8xx_spr_target target;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = {mpc8xx_spr_target::handle, &target, nullptr, "8xx"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        d.cpu.flags = cff_8xx;
        cache_model_reset();
        cache_descriptor_set_geometry(cache_model().caches[cc_instruction], 128, 2, 16);
        cache_descriptor_set_geometry(cache_model().caches[cc_data], 128, 2, 16);
    }
    void TearDown() override {
        cache_model_reset();
        debug_test::TearDown();
    }
};

TEST_F(cache_8xx_test, InstructionCacheIsReadThroughItsSprsAndIcAdrRestored) {
    // Set 5, way 1: a valid locked line at 0x4050 (128 sets: valid is 0x200).
    target.ic_tags[5][1] = 0x4000u | 0x200 | 0x100 | 0x80;
    for (int i = 0; i < 4; ++i) target.ic_words[5][1][i] = 0x11111111u * uint32_t(i + 1);
    target.ic_tags[5][0] = 0x8000u | 0x40;  // not valid
    ASSERT_EQ(cache_read_set(d, cc_instruction, 5), link_result_done);
    const cache_way& w1 = cache_model().caches[cc_instruction].rows[5].ways[1];
    EXPECT_EQ(w1.tag, 0x4050u);
    EXPECT_EQ(w1.valid, 1);
    EXPECT_EQ(w1.locked, 1);
    EXPECT_EQ(w1.lru, 1);
    ASSERT_EQ(w1.data.size(), 16u);
    EXPECT_EQ(get_u32be(w1.data.data() + 12), 0x44444444u);
    EXPECT_EQ(cache_model().caches[cc_instruction].rows[5].ways[0].valid, 0);
    EXPECT_EQ(cache_model().caches[cc_instruction].rows[5].ways[0].dirty, 1);
    EXPECT_EQ(target.ic_adr, 0xABC0u);
    // The tag address, then the word addresses with the array bit.
    ASSERT_GE(target.spr_writes.size(), 6u);
    EXPECT_EQ(target.spr_writes[5], std::make_pair(spr_8xx_ic_adr, uint32_t((5 | 1 << 8) << 4)));
    EXPECT_EQ(target.spr_writes[6], std::make_pair(spr_8xx_ic_adr, uint32_t((5 | 1 << 8) << 4 | 0x2000)));
    // The large-cache 8xx addresses its second array.
    d.cpu.large_cache_8xx = 1;
    target.array_bit = 0x4000;
    cache_views_invalidate();
    ASSERT_EQ(cache_read_set(d, cc_instruction, 5), link_result_done);
    EXPECT_EQ(get_u32be(cache_model().caches[cc_instruction].rows[5].ways[1].data.data() + 4), 0x22222222u);
}

TEST_F(cache_8xx_test, DataCacheTagsFromSprsLinesFromMemoryStateRestored) {
    target.dc_tags[9][0] = 0x2000u | 0x200 | 0x40;  // valid, dirty: line 0x2090
    target.dc_tags[9][1] = 0x3000u;                  // invalid: its line is not read
    for (int i = 0; i < 16; ++i) target.memory[0x2090 + size_t(i)] = uint8_t(0xA0 + i);
    ASSERT_EQ(cache_read_set(d, cc_data, 9), link_result_done);
    const cache_way& w0 = cache_model().caches[cc_data].rows[9].ways[0];
    EXPECT_EQ(w0.tag, 0x2090u);
    EXPECT_EQ(w0.valid, 1);
    EXPECT_EQ(w0.dirty, 1);
    EXPECT_EQ(w0.data[15], 0xAF);
    // The disabled cache was enabled and MD_CTR's bit cleared for the read,
    // and everything put back after.
    EXPECT_TRUE(target.enabled_at_memory_read);
    EXPECT_FALSE(target.md_ctr_bit_at_memory_read);
    EXPECT_EQ(target.dc_cst & 0x80000000u, 0u);
    EXPECT_EQ(target.md_ctr, 0x24000000u);
    EXPECT_EQ(target.dc_adr, 0x1230u);
    // An enabled cache is left alone.
    target.dc_cst = 0x80000000u;
    target.spr_writes.clear();
    cache_views_invalidate();
    ASSERT_EQ(cache_read_set(d, cc_data, 9), link_result_done);
    for (const auto& [spr, v] : target.spr_writes) EXPECT_NE(spr, spr_8xx_dc_cst);
    // The column of the memory views sees the line.
    address_value a{};
    a.offset = 0x2095;
    a.mode = class_dc;
    uint32_t word = 0;
    ASSERT_EQ(cache_mark_range(d, a, 1, &word, -1), 1);
    EXPECT_EQ(word, cache_mark_cached | cache_mark_dirty);
}

TEST_F(cache_8xx_test, SmallCachesTakeValidFromBit0x20AndFailedSprReadsFailTheSet) {
    cache_descriptor_set_geometry(cache_model().caches[cc_data], 32, 2, 16);
    target.dc_tags[3][1] = 0x1000u | 0x20;
    ASSERT_EQ(cache_read_set(d, cc_data, 3), link_result_done);
    EXPECT_EQ(cache_model().caches[cc_data].rows[3].ways[1].valid, 1);
    EXPECT_EQ(cache_model().caches[cc_data].rows[3].ways[1].tag, 0x1030u);
    // A failing DC_DAT read fails the set, but the cache is put back.
    target.fail_spr = int(spr_8xx_dc_dat);
    cache_views_invalidate();
    EXPECT_EQ(cache_read_set(d, cc_data, 3), emu_err_bus_error);
    EXPECT_EQ(target.dc_cst & 0x80000000u, 0u);
    EXPECT_EQ(target.md_ctr, 0x24000000u);
    EXPECT_EQ(target.dc_adr, 0x1230u);
    // With an emulator the arrays are read as on the other cores.
    d.backend.flags = bf_ice;
    target.fail_spr = -1;
    target.spr_writes.clear();
    cache_views_invalidate();
    EXPECT_NE(cache_read_set(d, cc_data, 3), link_result_done);  // the array class is not answered
    EXPECT_TRUE(target.spr_writes.empty());
}

// An MMU that maps the data addresses 0x10000000-0x1000FFFF onto physical
// 0-0xFFFF and no other data address (the array reads pass as they are).
bool mmu_is_on(debugger_state&) { return true; }
bool mmu_offset_map(debugger_state&, address_value& a, uint32_t* length) {
    if (class_part_of(a.mode) != class_dc) return true;
    if (a.offset < 0x10000000u || a.offset > 0x1000FFFFu) return false;
    const uint32_t left = 0x10010000u - a.offset;
    if (length && *length > left) *length = left;
    a.offset -= 0x10000000u;
    return true;
}

TEST_F(cache_backend_test, PhysicallyTaggedCachesLookUpTheTranslatedAddress) {
    cache_line(0x2060, 1);
    d.memory.services.mmu_on = mmu_is_on;
    d.memory.services.mmu_translate = mmu_offset_map;
    address_value a{};
    a.offset = 0x10002060;
    a.mode = class_dc;
    uint32_t w[2] = {};
    // Virtually tagged: the logical address is looked up as it is.
    ASSERT_EQ(cache_mark_range(d, a, 2, w, -1), 1);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(cache_descriptor_set_geometry(cache_model().caches[cc_data], sets, ways, line, 0, true), 1);
    EXPECT_EQ(cache_descriptor_set_geometry(cache_model().caches[cc_data], sets, ways, line, 0, true), 0);
    ASSERT_EQ(cache_mark_range(d, a, 2, w, -1), 1);
    EXPECT_EQ(w[0], cache_mark_cached | 1u);
    EXPECT_EQ(w[1], cache_mark_cached | 1u);
    // An address nothing maps is not cached; the range goes on behind it.
    a.offset = 0x1000FFF0;
    uint32_t far[32] = {};
    ASSERT_EQ(cache_mark_range(d, a, 32, far, -1), 1);
    EXPECT_EQ(far[20], 0u);
    // The CPU selection makes the second-level cache physical.
    d.cpu.l2cache = {32, 8, 256};
    cache_views_configure(d);
    EXPECT_TRUE(cache_model().caches[cc_level2].physical);
    EXPECT_FALSE(cache_model().caches[cc_data].physical);
}

}  // namespace
}  // namespace ksx::test

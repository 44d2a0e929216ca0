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
    // Read from the target: L1CSR0 locks way 1 for data.
    d.cpu.flags = cff_55xx;
    cache_line(0x2060, 1);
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

}  // namespace
}  // namespace ksx::test

// The cache images: a set decoded from the cache-array bytes per family,
// the dump window's lines, the comparison with memory and the description
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cpuviews/cache_views.h"
#include "data/mark_columns.h"
#include "debug/address_classes.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"

namespace ksx::test {
namespace {

// A set of the array as the core delivers it: per way the header word
// (tag bits | state byte) and the line, word i of way w = w << 24 | i.
std::vector<uint8_t> array_set(const cache_descriptor& c, const std::vector<uint32_t>& headers) {
    const int line = c.line_bytes();
    std::vector<uint8_t> b(size_t(c.ways) * size_t(4 + line));
    for (int w = 0; w < c.ways; ++w) {
        uint8_t* e = b.data() + size_t(w) * size_t(4 + line);
        put_u32be(e, headers[size_t(w)]);
        for (int i = 0; i < line / 4; ++i) put_u32be(e + 4 + 4 * i, uint32_t(w) << 24 | uint32_t(i));
    }
    return b;
}

// The 2-way, 128-set data cache with 32-byte lines of the edge cases.
cache_descriptor two_way_dc() {
    cache_descriptor c;
    cache_descriptor_set_geometry(c, 128, 2, 32);
    return c;
}

TEST(cache_views, GeometryGivesTheDumpSize) {
    const cache_descriptor c = two_way_dc();
    EXPECT_EQ(c.size, 8192u);
    EXPECT_EQ(c.sets * c.ways, 256);  // one line per way
    EXPECT_EQ(cache_dump_width(c), 142);
    cache_descriptor big;
    cache_descriptor_set_geometry(big, 64, 8, 64);
    EXPECT_EQ(cache_dump_width(big), 9 * 16 + 70);
    cache_descriptor none;
    cache_descriptor_set_geometry(none, 0, 0, 0);
    EXPECT_EQ(none.size, 0u);
}

TEST(cache_views, SetsDecodeTagAndStatePerFamily) {
    const struct {
        cache_family family;
        uint32_t header;
        uint8_t valid, dirty, locked, lru;
    } cases[] = {
        // e500 / 6xx: valid 0x10, dirty 0x20, locked 0x40, LRU the low 3 bits.
        {cf_common, 0x12345000u | 0x10 | 0x20 | 0x5, 1, 1, 0, 5},
        {cf_common, 0x12345000u | 0x40, 0, 0, 1, 0},
        // Other PPC4xx: the fourth byte is bit 0.
        {cf_ppc4xx, 0x12345000u | 0x10 | 0x1, 1, 0, 0, 1},
        // MPC55xx: bit 0x40 locks for both (3).
        {cf_mpc55xx, 0x12345000u | 0x10 | 0x40, 1, 0, 3, 0},
    };
    for (const auto& k : cases) {
        cache_descriptor c = two_way_dc();
        const std::vector<uint8_t> bytes = array_set(c, {k.header, 0});
        cache_decode_set(c, k.family, cc_data, 5, bytes.data());
        const cache_way& w = c.rows[5].ways[0];
        EXPECT_EQ(w.valid, k.valid) << k.header;
        EXPECT_EQ(w.dirty, k.dirty) << k.header;
        EXPECT_EQ(w.locked, k.locked) << k.header;
        EXPECT_EQ(w.lru, k.lru) << k.header;
        // The tag: the header above the sets' span, OR the set's line.
        EXPECT_EQ(w.tag, 0x12345000u | 5u << 5) << k.header;
        EXPECT_EQ(get_u32be(w.data.data() + 4), 1u);
        EXPECT_TRUE(c.rows[5].read);
        EXPECT_FALSE(c.rows[4].read);
    }
}

TEST(cache_views, Ppc440HeadersHaveTwoWords) {
    cache_descriptor c;
    cache_descriptor_set_geometry(c, 16, 1, 32);
    std::vector<uint8_t> b(8 + 32);
    put_u32be(b.data(), 0x00010080u | 0x3);  // valid, extra bits
    put_u32be(b.data() + 4, 0x000002A7u);    // dirty 0xA, LRU 7; TID 0xA7, TS
    cache_decode_set(c, cf_ppc440, cc_instruction, 0, b.data());
    EXPECT_EQ(c.rows[0].ways[0].valid, 1);
    EXPECT_EQ(c.rows[0].ways[0].extra, 0x2A7u);
    EXPECT_EQ(cache_dump_line(c, cf_ppc440, cc_instruction, 0, false).substr(8, 12), "V A7 1 0    ");
    cache_decode_set(c, cf_ppc440, cc_data, 0, b.data());
    EXPECT_EQ(c.rows[0].ways[0].dirty, 0xA);
    EXPECT_EQ(cache_dump_line(c, cf_ppc440, cc_data, 0, false).substr(8, 12), "V 1 D-D- 7  ");
}

TEST(cache_views, DumpLinesShowInvalidLinesOnlyWithAll) {
    cache_descriptor c = two_way_dc();
    const std::vector<uint8_t> bytes = array_set(c, {0x00002000u | 0x10 | 0x20 | 0x1, 0x00003000u});
    cache_decode_set(c, cf_common, cc_data, 3, bytes.data());
    // Entry 6 is set 3, way 0 (valid, dirty); entry 7 way 1 (invalid).
    const std::string valid = cache_dump_line(c, cf_common, cc_data, 6, false);
    EXPECT_EQ(valid.substr(0, 20), "0003 00 V - D 1     ");
    EXPECT_EQ(valid.substr(20, 18), " 00000000 00000001");
    EXPECT_EQ(valid.size(), 20u + 9 * 8);
    const std::string invalid = cache_dump_line(c, cf_common, cc_data, 7, false);
    EXPECT_EQ(invalid, "0003 01 -" + std::string(invalid.size() - 9, ' '));
    const std::string shown = cache_dump_line(c, cf_common, cc_data, 7, true);
    EXPECT_EQ(shown.substr(0, 20), "0003 01 - - - 0     ");
    EXPECT_EQ(shown.substr(20, 9), " 01000000");
    // A set not read yet: set, way and "-".
    EXPECT_EQ(cache_dump_line(c, cf_common, cc_data, 0, true).substr(0, 9), "0000 00 -");
    const std::string header = cache_dump_header(c, cf_common, cc_data);
    // The state letters over the state characters of the lines.
    EXPECT_EQ(header.substr(0, 20), "set way v l d u     ");
    EXPECT_EQ(header.substr(20, 18), " 00       04      ");
    EXPECT_EQ(header.substr(header.size() - 17), " 1c       address");
}

TEST(cache_views, CompareFindsTheFirstDifferingByte) {
    cache_descriptor c = two_way_dc();
    const std::vector<uint8_t> bytes = array_set(c, {0x10, 0});
    cache_decode_set(c, cf_common, cc_data, 0, bytes.data());
    std::vector<uint8_t> memory(c.rows[0].ways[0].data);
    EXPECT_EQ(cache_line_difference(c.rows[0].ways[0], memory.data(), 32), -1);
    memory[13] ^= 0x40;
    EXPECT_EQ(cache_line_difference(c.rows[0].ways[0], memory.data(), 32), 13);
    // Invalid lines are not compared.
    EXPECT_EQ(cache_line_difference(c.rows[0].ways[1], memory.data(), 32), -1);
}

// A split-valid second-level cache: valid and dirty bits per half line.
TEST(cache_views, SplitValidLinesKeepBitsPerHalf) {
    cache_descriptor c;
    cache_descriptor_set_geometry(c, 64, 4, 32, 2);
    ASSERT_TRUE(c.split_valid());
    // way 0: first half valid and dirty; way 1: second half valid and
    // dirty, locked, LRU 3; way 2: both halves valid; way 3: invalid.
    const std::vector<uint8_t> bytes =
        array_set(c, {0x00400000u | 0x10 | 0x20, 0x00400000u | 0x08 | 0x80 | 0x40 | 0x3, 0x00400000u | 0x18, 0x80});
    cache_decode_set(c, cf_common, cc_level2, 2, bytes.data());
    const auto& ways = c.rows[2].ways;
    EXPECT_EQ(ways[0].valid, 1);
    EXPECT_EQ(ways[0].dirty, 1);
    EXPECT_EQ(ways[1].valid, 2);
    EXPECT_EQ(ways[1].dirty, 2);
    EXPECT_EQ(ways[1].locked, 1);
    EXPECT_EQ(ways[1].lru, 3);
    EXPECT_EQ(ways[2].valid, 3);
    EXPECT_EQ(ways[3].valid, 0);
    EXPECT_EQ(ways[3].dirty, 2);  // a dirty bit without a valid half is kept as read

    const std::string header = cache_dump_header(c, cf_common, cc_level2);
    EXPECT_EQ(header.substr(7, 13), " vv l dd u   ");
    // Entries 8-11 are set 2. A half that is not valid shows no words.
    const std::string first = cache_dump_line(c, cf_common, cc_level2, 8, false);
    EXPECT_EQ(first.substr(0, 20), "0002 00 V- - D- 00  ");
    EXPECT_EQ(first.substr(20, 36), " 00000000 00000001 00000002 00000003");
    EXPECT_EQ(first.substr(56), std::string(36, ' '));
    const std::string second = cache_dump_line(c, cf_common, cc_level2, 9, false);
    EXPECT_EQ(second.substr(0, 20), "0002 01 -V L -D 03  ");
    EXPECT_EQ(second.substr(20, 36), std::string(36, ' '));
    EXPECT_EQ(second.substr(56, 9), " 01000004");
    EXPECT_EQ(cache_dump_line(c, cf_common, cc_level2, 10, false).substr(8, 2), "VV");
    const std::string invalid = cache_dump_line(c, cf_common, cc_level2, 11, false);
    EXPECT_EQ(invalid, "0002 03 --" + std::string(invalid.size() - 10, ' '));
    // With ALL every word shows, the invalid half's too.
    EXPECT_EQ(cache_dump_line(c, cf_common, cc_level2, 9, true).substr(20, 9), " 01000000");

    // The compare skips the invalid half: its stale bytes differ from memory.
    std::vector<uint8_t> memory(32, 0xEE);
    std::copy(ways[1].data.begin() + 16, ways[1].data.end(), memory.begin() + 16);
    EXPECT_EQ(cache_line_difference(ways[1], memory.data(), 32, true), -1);
    EXPECT_EQ(cache_line_difference(ways[1], memory.data(), 32, false), 0);
    memory[21] ^= 1;
    EXPECT_EQ(cache_line_difference(ways[1], memory.data(), 32, true), 21);
}

TEST(cache_views, DescriptionFilesAndGroupByFamily) {
    const struct {
        uint64_t flags;
        const char* file;
        bool offered;
    } cases[] = {
        {cff_7xx | cff_74xx, "permpc74xxcc.per", false},
        {cff_7xx, "per750cc.per", false},
        {cff_85xx | cff_e200_e500, "per8500c.per", true},
        {cff_55xx, "per5500c.per", true},
        {cff_603, "per603cc.per", true},
        {cff_4xx | cff_403, "per403cc.per", true},
        {cff_4xx | cff_440, "per440cc.per", false},
        {cff_8xx, "per860cc.per", true},
        {0, "", false},
    };
    for (const auto& k : cases) {
        cpu_profile p;
        p.flags = k.flags;
        EXPECT_EQ(cache_description_file_name(p), k.file) << k.file;
        EXPECT_EQ(cache_views_offered(p), k.offered) << k.file;
    }
    cpu_profile p;
    p.flags = cff_4xx | cff_403;
    EXPECT_EQ(cache_array_class(cache_family_of(p), p, cc_data), 0xB0000u);
    p.flags = cff_85xx;
    EXPECT_EQ(cache_array_class(cache_family_of(p), p, cc_data), 0xC0001u);
    p.flags = cff_55xx;
    EXPECT_EQ(cache_array_class(cache_family_of(p), p, cc_instruction), 0xC0000u);
}

// The data cache of the model filled from array sets: every set read, all
// ways invalid but those given (set -> headers of ways 0 and 1).
struct model_fixture {
    std::unique_ptr<debugger_state> d = std::make_unique<debugger_state>();
    model_fixture(const std::vector<std::pair<int, std::vector<uint32_t>>>& sets, int sectors = 0) {
        cache_model_reset();
        cache_descriptor& c = cache_model().caches[cc_data];
        cache_descriptor_set_geometry(c, 128, 2, 32, sectors);
        cache_descriptor_alloc(c);
        c.loaded = true;
        for (int set = 0; set < c.sets; ++set) {
            std::vector<uint32_t> headers{0, 0};
            for (const auto& [s, h] : sets)
                if (s == set) headers = h;
            const std::vector<uint8_t> bytes = array_set(c, headers);
            cache_decode_set(c, cf_common, cc_data, set, bytes.data());
        }
    }
    ~model_fixture() { cache_model_reset(); }
    std::vector<uint32_t> marks(uint32_t offset, uint32_t count, uint32_t cls = class_dc) {
        address_value a{};
        a.offset = offset;
        a.mode = cls;
        std::vector<uint32_t> w(count);
        EXPECT_EQ(cache_mark_range(*d, a, count, w.data(), -1), 1);
        return w;
    }
    std::string cell(uint32_t offset, uint32_t count) {
        const std::vector<uint32_t> w = marks(offset, count);
        char c[10];
        cache_mark_text(int(count), w.data(), c);
        return std::string(c, 10);
    }
};

// Set 5 way 1 holds 0x123450A0 (valid, dirty); set 6 way 0 holds
// 0x123450C0 (valid, locked).
model_fixture two_lines() {
    return model_fixture({{5, {0x12345000u, 0x12345000u | 0x10 | 0x20}}, {6, {0x12345000u | 0x10 | 0x40, 0}}});
}

TEST(cache_views, CacheColumnTellsWayDirtyAndLocked) {
    model_fixture m = two_lines();
    const std::vector<uint32_t> w = m.marks(0x12345080, 0x80);
    for (uint32_t i = 0; i < 0x80; ++i) {
        const uint32_t a = 0x12345080 + i;
        const uint32_t expected = (a >= 0x123450A0 && a <= 0x123450BF)   ? (0x400u | 0x200u | 1u)
                                  : (a >= 0x123450C0 && a <= 0x123450DF) ? (0x400u | 0x100u)
                                                                         : 0u;
        ASSERT_EQ(w[i], expected) << std::hex << a;
    }
    const struct {
        uint32_t offset, count;
        const char* cell;
    } cells[] = {
        {0x123450A0, 16, "dirtway 01"},
        {0x123450C0, 16, "lockway 00"},
        {0x123450B8, 16, "dirtway xx"},  // two lines, two ways
        {0x12345080, 16, "          "},
    };
    for (const auto& k : cells) EXPECT_EQ(m.cell(k.offset, k.count), k.cell) << std::hex << k.offset;
    // The same address in another class is no cache address.
    const std::vector<uint32_t> p = m.marks(0x123450A0, 4, class_p);
    EXPECT_EQ(p[0], 0x1000000u);
    char c[10];
    cache_mark_text(4, p.data(), c);
    EXPECT_EQ(std::string(c, 10), " not IC/DC");
    // The forced column reads the data cache whatever the class.
    address_value a{};
    a.offset = 0x123450A0;
    a.mode = class_p;
    uint32_t forced = 0;
    cache_mark_dc(*m.d, a, 1, &forced, -1);
    EXPECT_EQ(forced, 0x601u);
    const uint32_t error = 0x80000000u;
    cache_mark_text(1, &error, c);
    EXPECT_EQ(std::string(c, 10), "     error");
}

TEST(cache_views, StatisticsCountValidDirtyLocked) {
    model_fixture m = two_lines();
    address_value a{};
    a.offset = 0x12345080;
    a.mode = class_dc;
    cache_statistics s;
    EXPECT_EQ(cache_stat_range(*m.d, a, 0x80, s), 1);
    EXPECT_EQ(s.total, 0x80u);
    EXPECT_EQ(s.valid, 0x40u);
    EXPECT_EQ(s.dirty, 0x20u);
    EXPECT_EQ(s.locked, 0x20u);
    EXPECT_EQ(cache_stat_text(true, s), "  valid   dirty   locked  ");
    EXPECT_EQ(cache_stat_text(false, s), " 50.000%  25.000%  25.000%");
    cache_statistics none;
    EXPECT_EQ(cache_stat_text(false, none), std::string(26, ' '));
    none.errors = 1;
    EXPECT_EQ(cache_stat_text(false, none), "  error   error   error   ");
    // Through the column's statistics operations.
    mark_statistics block{};
    EXPECT_EQ(dcache_mark_column.accumulate(*m.d, a, 0x80, &block), 1);
    EXPECT_EQ(block.words[3], 0x40u);
}

TEST(cache_views, LongUncachedRangesFindTheirCachedNeighbours) {
    model_fixture m = two_lines();
    std::vector<uint32_t> w(4096);
    address_value a{};
    a.mode = class_dc;
    cache_neighbours n;
    a.offset = 0x1000;
    cache_mark_range(*m.d, a, 4096, w.data(), -1, &n);
    EXPECT_TRUE(n.searched);
    EXPECT_FALSE(n.below_found);
    ASSERT_TRUE(n.above_found);
    EXPECT_EQ(n.above, 0x123450A0u);
    a.offset = 0x20000000;
    cache_mark_range(*m.d, a, 4096, w.data(), -1, &n);
    ASSERT_TRUE(n.below_found);
    EXPECT_EQ(n.below, 0x123450DFu);
    EXPECT_FALSE(n.above_found);
    // Shorter reads, or reads that hit a line, do not search.
    cache_mark_range(*m.d, a, 4095, w.data(), -1, &n);
    EXPECT_FALSE(n.searched);
    a.offset = 0x12345000;
    cache_mark_range(*m.d, a, 4096, w.data(), -1, &n);
    EXPECT_FALSE(n.searched);
}

TEST(cache_views, SplitValidLinesMarkTheirValidHalfOnly) {
    // Set 5: way 0 with only its second half valid (0x08).
    model_fixture m({{5, {0x12345000u | 0x08, 0}}}, 2);
    const std::vector<uint32_t> w = m.marks(0x123450A0, 32);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[15], 0u);
    EXPECT_EQ(w[16], 0x400u);
    EXPECT_EQ(w[31], 0x400u);
}

TEST(cache_views, CacheColumnsMoveAddressesToTheirCache) {
    const struct {
        const mark_column* column;
        uint32_t in, out;
    } cases[] = {
        {&icache_mark_column, class_p | 0x5, class_ic | 0x5},
        {&dcache_mark_column, class_d, class_dc},
        {&l2cache_mark_column, class_d, class_l2},
        {&dcache_mark_column, class_nc, class_nc},  // already a cache class
        {&dcache_mark_column, class_ic, class_ic},
        {&bp_mark_column, class_d, class_d},        // not a cache column
    };
    for (const auto& k : cases) {
        address_value s{}, e{};
        s.mode = e.mode = k.in;
        cache_view_address_class(k.column, s, e);
        EXPECT_EQ(s.mode, k.out) << std::hex << k.in;
        EXPECT_EQ(e.mode, k.out) << std::hex << k.in;
    }
    EXPECT_STREQ(icache_mark_column.title, "    icache");
    EXPECT_STREQ(dcache_mark_column.name, "DCACHE");
}

}  // namespace
}  // namespace ksx::test

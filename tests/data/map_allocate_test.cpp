// The allocation of module halves to ROM groups: size index and word from
// the module type's table, bus widths starting at L halves, paged halves
// closed bank by bank, the image cleared when a module's halves disagree,
// and target addresses of allocated ranges reaching their half.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/map_allocate.h"
#include "data/map_commands.h"

namespace ksx::test {
namespace {

constexpr uint32_t w8 = 0x20000, w16 = 0x40000, mb1 = 0x10000, mb2 = 0x200000;

// A map over the halves given (L, H, L, H ...), reset to one range.
memory_map map_over(const std::vector<uint32_t>& halves) {
    memory_map m;
    for (uint32_t d : halves) {
        map_module mod;
        mod.descriptor = d;
        m.modules.push_back(mod);
    }
    map_group_reset(m, map_target{});
    return m;
}

void rom(memory_map& m, uint32_t s, uint32_t e, uint32_t bus_row, bool word = false) {
    map_apply(m, s, e, true, map_op_row(mr_rom), map_target{});
    map_apply(m, s, e, true, map_op_row(bus_row), map_target{});
    if (word) map_apply(m, s, e, true, map_op_row(mr_word), map_target{});
}

void page(memory_map& m, uint32_t s, uint32_t bank) {
    map_op o = map_op_row(mr_page);
    o.number = bank;
    map_apply(m, s, s + 0x3FFF, true, o, map_target{});
}

const map_block& block_at(const memory_map& m, uint32_t offset) {
    for (const map_block& b : m.records)
        if (b.in_use && b.first <= offset && offset <= b.last) return b;
    static const map_block none;
    return none;
}

std::vector<uint32_t> image(const memory_map& m) {
    std::vector<uint32_t> out;
    for (const map_module& mod : m.modules) out.push_back(mod.programming);
    return out;
}

TEST(map_allocate, TableEntriesAndBankBytes) {
    struct row {
        uint32_t descriptor;
        int index;
        uint32_t entry;
    };
    const row rows[] = {
        {w8, 2, 0xA2},           {w8, 6, 0xAE},          {w8, 7, 0},
        {mb1, 8, 0xCF},          {mb1, 9, 0},            {0x600000, 10, 0x300000CF},
        {0x400000, 8, 0x100000CF}, {0x400000, 9, 0},     {0x800000, 11, 0xF00000CF},
    };
    for (const row& r : rows)
        EXPECT_EQ(map_module_config_entry(r.descriptor, r.index), r.entry) << std::hex << r.descriptor << " " << r.index;
    EXPECT_EQ(map_module_bank_byte(0, 1), 0x33u);
    EXPECT_EQ(map_module_bank_byte(0, 5), 0u);
    EXPECT_EQ(map_module_bank_byte(mb1, 6), 0x5Fu);
}

TEST(map_allocate, Bus8RangeOnABaseModuleGetsItsSizeIndexAndWord) {
    memory_map m = map_over({w8 | 0x7FFF, w8 | 0x7FFF});
    rom(m, 0x10000, 0x13FFF, mr_bus8);
    const map_block& b = block_at(m, 0x10000);
    EXPECT_EQ(b.first_module, 1);
    EXPECT_EQ(b.module_count, 1);
    EXPECT_EQ(b.module_size_index, 2);
    EXPECT_EQ(b.module_config, 0x22u);
    EXPECT_EQ(image(m), (std::vector<uint32_t>{0x22, 0}));
    EXPECT_EQ(map_allocation_text(b), "1*16K*8, E1L");

    // A target address of the range reaches the half at the same offset.
    address_value in{}, out{};
    in.offset = 0x10004;
    uint32_t length = 0;
    ASSERT_TRUE(map_translate_address(m, in, out, &length) & map_translated);
    EXPECT_EQ(out.offset, 4u);
    EXPECT_EQ(out.mode, map_class_module + 1);
    EXPECT_EQ(length, 0x3FFCu);
}

TEST(map_allocate, WiderGroupsStartAtAnLHalf) {
    // BUS8 takes E1L; the BUS16 group skips E1H and takes module 2.
    memory_map m = map_over({w8, w8, w8, w8});
    rom(m, 0x0, 0x3FFF, mr_bus8);
    rom(m, 0x10000, 0x17FFF, mr_bus16);
    const map_block& b = block_at(m, 0x10000);
    EXPECT_EQ(b.first_module, 3);
    EXPECT_EQ(b.module_count, 2);
    EXPECT_EQ(b.module_size_index, 2);  // 16 KB per half
    EXPECT_EQ(map_allocation_text(b), "2*16K*8, E2L,E2H");
    EXPECT_EQ(image(m), (std::vector<uint32_t>{0x22, 0, 0xA2, 0xA2}));
    // Interleaved: the class carries the number of halves.
    address_value in{}, out{};
    in.offset = 0x10005;
    ASSERT_TRUE(map_translate_address(m, in, out, nullptr) & map_translated);
    EXPECT_EQ(out.mode, map_class_module + 3 + (2u << 16));
}

TEST(map_allocate, Bus16WordNeedsASixteenBitHalf) {
    memory_map m8 = map_over({w8, w8});
    rom(m8, 0x0, 0x7FFF, mr_bus16, true);
    EXPECT_EQ(block_at(m8, 0).first_module, 0);
    EXPECT_EQ(map_allocation_text(block_at(m8, 0)), "ERROR");

    memory_map m16 = map_over({w16, w8});
    rom(m16, 0x0, 0x7FFF, mr_bus16, true);
    const map_block& b = block_at(m16, 0);
    EXPECT_EQ(b.first_module, 1);
    EXPECT_EQ(b.module_config, 0xA2u | 8);
    EXPECT_EQ(map_allocation_text(b), "1*16K*16, E1L,E1H");
}

TEST(map_allocate, LargestSizeOnATwoMegabyteModuleBecomes20CF) {
    const uint32_t d = mb1 | mb2 | w8;
    memory_map m = map_over({d, d});
    rom(m, 0x0, 0x1FFFFF, mr_bus16);  // 1 MB per half: the last entry of the table
    EXPECT_EQ(block_at(m, 0).module_config, 0x20CFu);
}

TEST(map_allocate, PagedRangesWithOneBankGoToTwoModules) {
    memory_map m = map_over({w8, w8, w8, w8});
    rom(m, 0x0, 0x7FFF, mr_bus8);
    map_apply(m, 0x0, 0x7FFF, true, map_op_row(mr_nopage), map_target{});
    page(m, 0x0, 1);
    page(m, 0x4000, 1);
    const map_block& a = block_at(m, 0x0);
    const map_block& b = block_at(m, 0x4000);
    EXPECT_EQ(a.first_module, 1);
    EXPECT_EQ(b.first_module, 3);
    // Bank 1 needs the class of up to two banks.
    EXPECT_EQ(a.module_config, 0x33u);
    EXPECT_EQ(a.module_size_index, 65);
    EXPECT_EQ(image(m), (std::vector<uint32_t>{0x33, 0, 0x33, 0}));
}

TEST(map_allocate, HalvesOfOneModuleThatDisagreeClearEverything) {
    // E1L gets 0x22 (16 KB), E1H 0x23 (32 KB): the module cannot hold both.
    memory_map m = map_over({w8, w8});
    rom(m, 0x0, 0x3FFF, mr_bus8);
    rom(m, 0x10000, 0x17FFF, mr_bus8);
    EXPECT_EQ(block_at(m, 0x0).first_module, 0);
    EXPECT_EQ(block_at(m, 0x10000).first_module, 0);
    EXPECT_EQ(image(m), (std::vector<uint32_t>{0, 0}));
}

TEST(map_allocate, WithoutModulesNothingIsAllocated) {
    memory_map m = map_over({});
    rom(m, 0x0, 0x3FFF, mr_bus8);
    EXPECT_EQ(block_at(m, 0).first_module, 0);
    const map_allocation a = map_module_allocate(m);
    EXPECT_TRUE(a.image.empty());
    EXPECT_FALSE(a.changed);
}

TEST(map_allocate, RomSizeCountsEachModuleByItsSizeClass) {
    EXPECT_EQ(map_rom_size(map_over({})), 0u);
    // One module per pair of halves, classed by its L half.
    EXPECT_EQ(map_rom_size(map_over({w8, w8})), 0x40000u);
    EXPECT_EQ(map_rom_size(map_over({w8 | mb1, w8 | mb1, w16 | mb2, w16 | mb2})), 0x100000u + 0x200000u);
    EXPECT_EQ(map_rom_size(map_over({0x800000 | mb2, 0x800000})), 0x800000u) << "the 8 MB class wins";
}

TEST(map_allocate, CommunicationAreaInAnAllocatedRange) {
    memory_map m = map_over({w8, w8});
    rom(m, 0x10000, 0x13FFF, mr_bus8);
    m.hardware.comstart = 0x11000;
    const map_allocation a = map_module_allocate(m);
    EXPECT_EQ(a.comm_half, 1);
    EXPECT_EQ(a.comm_address, 0x1000u);
    EXPECT_EQ(a.comm_length, 0x1000u);
}

}  // namespace
}  // namespace ksx::test

// The MAP group's edits of the memory map: splits at the range ends, the
// ROM and RAM side effects, WORD on an odd bus width, merges of equal
// neighbours, COMSTART's ranges, and the STOre lines; a random sequence of
// commands against a per-address model of a small map, checked through the
// map's own lookup.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "data/map_commands.h"

namespace ksx::test {
namespace {

std::vector<map_block> live(const memory_map& m) {
    std::vector<map_block> out;
    for (const map_block& b : m.records)
        if (b.in_use) out.push_back(b);
    return out;
}

uint32_t attributes_at(memory_map& m, uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = 0x21100000u;  // D:
    return map_lookup_block(m, a, nullptr, nullptr);
}

memory_map reset_map(const map_target& t = {}) {
    memory_map m;
    map_group_reset(m, t);
    return m;
}

// The emulator's mapping hardware as a fake: every request kept; RAM
// requests rounded out to `block` (0: as asked); `fail` the sub-code that
// fails with error 36.
struct fake_mapper {
    struct request {
        uint16_t code;
        uint32_t start, length;
    };
    std::vector<request> requests;
    std::vector<std::vector<uint8_t>> data;
    uint32_t block = 0;
    int fail = -1;
    bool always_widen = false;
    map_emulator_link link() {
        map_emulator_link l;
        l.request = [this](uint16_t code, map_emulator_run& run) -> uint8_t {
            requests.push_back({code, run.start, run.length});
            if (code == fail) return 36;
            if (always_widen && run.start >= 0x1000) {
                run.start -= 0x1000;
                run.length += 0x1000;
            } else if (block && (code == mec_map_ram || code == mec_unmap_ram) && run.length) {
                const uint64_t end = (uint64_t(run.start) + run.length - 1) | (block - 1);
                run.start &= ~(block - 1);
                run.length = uint32_t(end - run.start + 1);
            }
            return 1;
        };
        l.data = [this](uint16_t code, const uint8_t* bytes, uint32_t n) -> uint8_t {
            std::vector<uint8_t> v{uint8_t(code)};
            v.insert(v.end(), bytes, bytes + n);
            data.push_back(v);
            return 1;
        };
        return l;
    }
    bool sent(uint16_t code, uint32_t start, uint32_t length) const {
        for (const request& r : requests)
            if (r.code == code && r.start == start && r.length == length) return true;
        return false;
    }
};

const map_target emulator_target{true, false};

TEST(MapHardware, ResetClearsTheSpaceAndProgramsTheBusWidth) {
    memory_map m;
    fake_mapper hw;
    EXPECT_EQ(map_group_reset_programmed(m, emulator_target, hw.link()), 1);
    ASSERT_GE(hw.requests.size(), 2u);
    EXPECT_EQ(hw.requests[0].code, mec_clear);
    EXPECT_TRUE(hw.sent(mec_bus, 0, 0));  // BUS32 over the whole space
    EXPECT_EQ(live(m).size(), 1u);
}

TEST(MapHardware, RunsCarryTheirSubCodes) {
    memory_map m;
    fake_mapper hw;
    map_group_reset_programmed(m, emulator_target, hw.link());
    hw.requests.clear();
    EXPECT_EQ(map_apply_programmed(m, 0x4000, 0x7FFF, true, map_op_row(mr_ram), emulator_target, hw.link()), 1);
    EXPECT_TRUE(hw.sent(mec_map_ram, 0x4000, 0x4000));
    hw.requests.clear();
    EXPECT_EQ(map_apply_programmed(m, 0x4000, 0x7FFF, true, map_op_row(mr_bus8), emulator_target, hw.link()), 1);
    EXPECT_TRUE(hw.sent(mec_bus | mec_bus_byte8, 0x4000, 0x4000));
    hw.requests.clear();
    map_apply_programmed(m, 0x4000, 0x7FFF, true, map_op_row(mr_bus16), emulator_target, hw.link());
    map_apply_programmed(m, 0x4000, 0x7FFF, true, map_op_row(mr_intern), emulator_target, hw.link());
    EXPECT_TRUE(hw.sent(mec_bus | mec_bus_byte16, 0x4000, 0x4000));
    EXPECT_TRUE(hw.sent(mec_bus | mec_bus_byte16 | mec_bus_intern, 0x4000, 0x4000));
    hw.requests.clear();
    map_apply_programmed(m, 0x4000, 0x4FFF, true, map_op_row(mr_readflag), emulator_target, hw.link());
    map_apply_programmed(m, 0x5000, 0x5FFF, true, map_op_row(mr_writeflag), emulator_target, hw.link());
    map_apply_programmed(m, 0x4000, 0x5FFF, true, map_op_row(mr_noflag), emulator_target, hw.link());
    EXPECT_TRUE(hw.sent(mec_read_flags, 0x4000, 0x1000));
    EXPECT_TRUE(hw.sent(mec_write_flags, 0x5000, 0x1000));
    EXPECT_TRUE(hw.sent(mec_no_flags, 0x4000, 0x2000));
    // The chip-select lines go as one data byte, the union of the blocks'.
    map_op cs = map_op_row(mr_cs);
    cs.number = 2;
    map_apply_programmed(m, 0, m.address_mask, false, cs, emulator_target, hw.link());
    cs.number = 5;
    map_apply_programmed(m, 0, m.address_mask, false, cs, emulator_target, hw.link());
    ASSERT_EQ(hw.data.size(), 2u);
    EXPECT_EQ(hw.data[1], (std::vector<uint8_t>{uint8_t(mec_chip_selects), 0x24}));
}

TEST(MapHardware, AWidenedRunIsAppliedAgainOverTheWidenedArea) {
    memory_map m;
    fake_mapper hw;
    hw.block = 0x1000;
    map_group_reset_programmed(m, emulator_target, hw.link());
    EXPECT_EQ(map_apply_programmed(m, 0x1000, 0x17FF, true, map_op_row(mr_ram), emulator_target, hw.link()), 1);
    const auto b = live(m);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[1].first, 0x1000u);
    EXPECT_EQ(b[1].last, 0x1FFFu);
    EXPECT_TRUE(b[1].attributes & map_ram);
    EXPECT_TRUE(hw.sent(mec_map_ram, 0x1000, 0x800));
    EXPECT_TRUE(hw.sent(mec_map_ram, 0x1000, 0x1000));
    // The second pass programs the bus width of the whole new block.
    EXPECT_TRUE(hw.sent(mec_bus, 0x1000, 0x1000));
}

TEST(MapHardware, AFailureOrASecondWideningLeavesTheBlocksAsTheyWere) {
    memory_map m;
    fake_mapper hw;
    map_group_reset_programmed(m, emulator_target, hw.link());
    hw.fail = mec_map_ram;
    EXPECT_EQ(map_apply_programmed(m, 0x1000, 0x1FFF, true, map_op_row(mr_ram), emulator_target, hw.link()), 36);
    ASSERT_EQ(live(m).size(), 1u);
    EXPECT_FALSE(live(m)[0].attributes & map_ram);
    // The hardware is told the old state again.
    EXPECT_EQ(hw.requests.back().code, mec_bus);
    EXPECT_TRUE(hw.sent(mec_unmap_ram, 0, 0));
    fake_mapper wide;
    wide.always_widen = true;
    EXPECT_EQ(map_apply_programmed(m, 0x4000, 0x4FFF, true, map_op_row(mr_ram), emulator_target, wide.link()), 0);
}

TEST(MapCommands, RomInTheMiddleSplitsIntoThreeWithTheDefaultBusWidth) {
    memory_map m = reset_map();
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_rom), {});
    const auto b = live(m);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].first, 0u);
    EXPECT_EQ(b[0].last, 0xFFFu);
    EXPECT_EQ(b[1].first, 0x1000u);
    EXPECT_EQ(b[1].last, 0x1FFFu);
    EXPECT_EQ(b[2].first, 0x2000u);
    EXPECT_EQ(b[2].last, 0xFFFFFFFFu);
    EXPECT_EQ(b[1].attributes, map_rom | 1u);  // BUS8
    EXPECT_EQ(b[1].target_base, 0u);
    EXPECT_NE(b[1].group_id, 0u);
    EXPECT_EQ(b[0].attributes, 0u);
    EXPECT_EQ(b[2].attributes, 0u);
    // A second ROM group gets another id.
    map_apply(m, 0x4000, 0x4FFF, true, map_op_row(mr_rom), {});
    EXPECT_NE(live(m)[3].group_id, b[1].group_id);
}

// The map follows the address bits of the CPU: blocks above them go, the
// top block ends at the mask, lookups fold onto the bits the CPU drives;
// with more address bits again the top block reaches the new end.
TEST(MapCommands, TheMapFoldsToTheCpuAddressBits) {
    memory_map m = reset_map();
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_rom), {});
    map_apply(m, 0x02000000, 0x02000FFF, true, map_op_row(mr_rom), {});
    map_fold_address_mask(m, 0xFFFFFF);
    auto b = live(m);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2].first, 0x2000u);
    EXPECT_EQ(b[2].last, 0xFFFFFFu);
    EXPECT_EQ(attributes_at(m, 0x05001000) & map_rom, map_rom);
    EXPECT_EQ(attributes_at(m, 0x02000000) & map_rom, 0u);
    map_fold_address_mask(m, 0xFFFFFFFFu);
    b = live(m);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2].last, 0xFFFFFFFFu);
    EXPECT_EQ(attributes_at(m, 0x05001000) & map_rom, 0u);
}

TEST(MapCommands, WordOnAnOddBusWidthWidensIt) {
    memory_map m = reset_map();
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_bus8), {});
    map_apply(m, 0x3000, 0x3FFF, true, map_op_row(mr_bus24), {});
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_word), {});
    map_apply(m, 0x3000, 0x3FFF, true, map_op_row(mr_word), {});
    EXPECT_EQ(attributes_at(m, 0x1000), map_rom | map_word | 2u);  // BUS16
    EXPECT_EQ(attributes_at(m, 0x3000), map_rom | map_word | 4u);  // BUS32
    // BYTE leaves the bus width; NOROM drops the ROM kinds with it.
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_byte), {});
    EXPECT_EQ(attributes_at(m, 0x1000), map_rom | 2u);
    map_apply(m, 0x3000, 0x3FFF, true, map_op_row(mr_norom), {});
    EXPECT_EQ(attributes_at(m, 0x3000), 4u);
}

TEST(MapCommands, InternAndProtectConcernRam) {
    memory_map m = reset_map();
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_intern), {});
    EXPECT_EQ(attributes_at(m, 0x1000), 0u);
    EXPECT_EQ(live(m).size(), 1u);
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_protect), {});
    EXPECT_EQ(attributes_at(m, 0x1000), 0u);
    // The simulator protects any block.
    map_target sim;
    sim.simulator = true;
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_protect), sim);
    EXPECT_EQ(attributes_at(m, 0x1000), uint32_t(map_protect));
    // RAM gets the default bus width, then INTERN holds.
    map_apply(m, 0x8000, 0x8FFF, true, map_op_row(mr_ram), {});
    map_apply(m, 0x8000, 0x8FFF, true, map_op_row(mr_intern), {});
    EXPECT_EQ(attributes_at(m, 0x8000), map_ram | map_intern | 1u);
}

TEST(MapCommands, EqualNeighboursMergeAgain) {
    memory_map m = reset_map();
    map_apply(m, 0x2000, 0x2FFF, true, map_op_row(mr_denyaccess), {});
    map_apply(m, 0x2800, 0x3FFF, true, map_op_row(mr_volatile), {});
    EXPECT_EQ(live(m).size(), 5u);
    // The lookup sees the edit at once (the rebuild emptied its cache).
    uint32_t left = 0;
    address_value a{};
    a.offset = 0x2100;
    a.mode = 0x21100000u;
    EXPECT_EQ(map_lookup_block(m, a, &left, nullptr), uint32_t(map_deny_access));
    EXPECT_EQ(left, 0x700u);
    EXPECT_EQ(map_is_volatile(m, a), 0);
    a.offset = 0x2900;
    EXPECT_EQ(map_is_volatile(m, a), 1);
    // WAIT splits and stores its count, without attributes.
    map_op wait = map_op_row(mr_wait);
    wait.number = 3;
    map_apply(m, 0x2000, 0x20FF, true, wait, {});
    EXPECT_EQ(live(m).size(), 6u);
    map_apply(m, 0, 0xFFFFFFFFu, false, map_op_row(mr_nodenyaccess), {});
    map_apply(m, 0, 0xFFFFFFFFu, false, map_op_row(mr_novolatile), {});
    wait.number = 0;
    map_apply(m, 0x2000, 0x20FF, true, wait, {});
    const auto b = live(m);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].first, 0u);
    EXPECT_EQ(b[0].last, 0xFFFFFFFFu);
}

TEST(MapCommands, ComstartRanges) {
    struct row {
        uint32_t first, last;
        bool ranged, valid;
    };
    const row rows[] = {
        {0x1400, 0x17FF, true, true},   // 1 KB at 0x400 within its 2 KB block
        {0x1000, 0x13FF, true, false},  // 1 KB at the start of the block
        {0x1C00, 0x1FFF, true, true},
        {0x2000, 0x2FFF, true, true},   // 4 KB aligned
        {0x2400, 0x33FF, true, false},  // 4 KB not aligned
        {0x2000, 0x27FF, true, false},  // 2 KB
        {0x3000, 0, false, true},
        {0x3400, 0, false, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(map_comstart_valid(r.first, r.last, r.ranged), r.valid) << std::hex << r.first << "--" << r.last;
}

TEST(MapCommands, StoreLinesRebuildTheBlocks) {
    EXPECT_EQ(map_store_lines(reset_map()), (std::vector<std::string>{"MAP.RESET", ""}));
    map_target emulator;
    emulator.emulator = true;
    EXPECT_EQ(map_store_lines(reset_map(emulator)),
              (std::vector<std::string>{"MAP.RESET", "MAP.BUS32 C:0x0--0xFFFFFFFF", ""}));

    memory_map m = reset_map();
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_ram), {});
    map_apply(m, 0x1000, 0x1FFF, true, map_op_row(mr_readflag), {});
    map_apply(m, 0x4000, 0x4FFF, true, map_op_row(mr_denyaccess), {});
    map_apply(m, 0x4000, 0x4FFF, true, map_op_row(mr_le), {});
    map_apply(m, 0x8000, 0x8FFF, true, map_op_row(mr_pool), {});
    map_op wait = map_op_row(mr_wait);
    wait.number = 12;
    map_apply(m, 0x8000, 0x80FF, true, wait, {});
    EXPECT_EQ(map_store_lines(m), (std::vector<std::string>{
                                      "MAP.RESET",
                                      "MAP.RAM C:0x1000--0x1FFF",
                                      "MAP.READFLAG  C:0x1000--0x1FFF",
                                      "MAP.BUS8 C:0x1000--0x1FFF",
                                      "MAP.LE C:0x4000--0x4FFF",
                                      "MAP.DENYACCESS C:0x4000--0x4FFF",
                                      "MAP.POOL C:0x8000--0x80FF",
                                      "MAP.WAIT 12. C:0x8000--0x80FF",
                                      "MAP.POOL C:0x8100--0x8FFF",
                                      "",
                                  }));
}

// Random set and clear commands over a 4 KB map against a model holding the
// attributes of every address; after each the map's lookup agrees with the
// model at every address, the blocks cover the space in order, and no two
// neighbours are equal (they would have merged).
TEST(MapCommands, RandomEditsAgreeWithAPerAddressModel) {
    constexpr uint32_t size = 0x1000;
    memory_map m;
    m.address_mask = size - 1;
    map_group_reset(m, {});
    std::vector<uint32_t> model(size, 0);
    const map_row rows[] = {mr_denyaccess, mr_nodenyaccess, mr_volatile, mr_novolatile, mr_le,
                            mr_nole,       mr_bus16,        mr_bus32,    mr_const,      mr_noconst};
    std::mt19937 rng(36);
    for (int step = 0; step < 400; ++step) {
        const map_op& o = map_op_row(rows[rng() % std::size(rows)]);
        uint32_t s = rng() % size, e = rng() % size;
        if (s > e) std::swap(s, e);
        map_apply(m, s, e, true, o, {});
        for (uint32_t a = s; a <= e; ++a) model[a] = o.value | (model[a] & ~o.mask);
        const auto b = live(m);
        ASSERT_FALSE(b.empty());
        ASSERT_EQ(b.front().first, 0u);
        ASSERT_EQ(b.back().last, size - 1);
        for (size_t i = 1; i < b.size(); ++i) {
            ASSERT_EQ(b[i].first, b[i - 1].last + 1);
            ASSERT_NE(b[i].attributes, b[i - 1].attributes) << "unmerged neighbours at step " << step;
        }
        for (uint32_t a = 0; a < size; ++a) ASSERT_EQ(attributes_at(m, a), model[a]) << "step " << step << " at " << a;
    }
}

}  // namespace
}  // namespace ksx::test

// The declaration table and the FLASH commands' arguments, and the write
// path against flash chip models on the simulated bus: Program state,
// AUTO state with its flush, erase, lock and unlock, for the AMD-style
// (unlock cycles, data polling) and Intel-style (status register, write
// buffer) algorithm families.
#include <algorithm>

#include "flash/flash_blocks.h"
#include "flash/flash_chips.h"
#include "flash_fixture.h"

namespace ksx::test {
namespace {

// Drives the flash module with command lines and memory writes, then checks the declaration table,
// the returned error keys and the state of a chip model. A write test declares blocks with
// FLASH.Create, switches them to Program or AUTO, writes through the memory layer and looks at the
// model's mem, counters and log directly, so the result does not rest on the module's own reads.
// The AMD and Intel fixtures place their model at 0x40000000, and the declared ranges have to
// match that base. The helper here follows f.sorted, a list of indexes into f.blocks, and so
// yields units in address order.
std::vector<int32_t> units(const flash_module& f) {
    std::vector<int32_t> u;
    for (int i : f.sorted) u.push_back(f.blocks[size_t(i)].unit);
    return u;
}

TEST_F(flash_test, CreateNumbersUnitsAsDeclared) {
    ASSERT_EQ(run("FLASH.Create 0x0--0xFFFF 0x4000 AM29F010"), "");
    EXPECT_EQ(units(f), (std::vector<int32_t>{1, 1, 1, 1})) << "the sectors of one Create share a unit";
    // The 0x10000-byte range splits into four 0x4000 sectors, so the last starts at 3 * 0x4000 =
    // 0xC000. End offsets are inclusive.
    EXPECT_EQ(f.blocks[3].start.offset, 0xC000u);
    EXPECT_EQ(f.blocks[3].end.offset, 0xFFFFu);
    ASSERT_EQ(run("FLASH.Create 0x10000--0x1FFFF"), "");
    EXPECT_EQ(f.blocks.back().unit, 1) << "the counter ended where it was before";
    EXPECT_EQ(f.blocks.back().chip_type, fct_target);

    ASSERT_EQ(run("FLASH.RESet"), "");
    ASSERT_EQ(run("FLASH.Create 3. 0x0--0xFFF I28F200B Word"), "");
    EXPECT_EQ(f.blocks[0].unit, 3);
    EXPECT_EQ(f.blocks[0].bus_width, 2);
    // With no unit given, numbering continues from the explicit 3 before it and yields 4.
    ASSERT_EQ(run("FLASH.Create 0x1000--0x1FFF"), "");
    EXPECT_EQ(f.blocks[1].unit, 4);
    // Equal starts are ordered by unit; a delete leaves the others' units.
    ASSERT_EQ(run("FLASH.Create 1. 0x1000--0x1FFF"), "");
    // Unit 3 starts at 0 and comes first; units 1 and 4 both start at 0x1000, so the later Create
    // with the lower unit sorts ahead.
    EXPECT_EQ(units(f), (std::vector<int32_t>{3, 1, 4}));
    ASSERT_EQ(run("FLASH.Delete 0x1000--0x1FFF"), "");
    EXPECT_EQ(units(f), (std::vector<int32_t>{3})) << "both blocks of that range go";
    ASSERT_EQ(run("FLASH.Delete 3."), "");
    EXPECT_TRUE(f.sorted.empty());
}

TEST_F(flash_test, CreateRefusesBadSectorSizesAndSelectionsThatFindNothing) {
    // The cases share one table without a reset between them, so a refused Create must leave
    // nothing behind: the later Program and Erase lines rely on finding no block. 0x10000 bytes
    // are not a whole number of 0x3000 sectors, and a 0x2000 sector does not fit a 0x1000-byte
    // range.
    const struct {
        const char* line;
        const char* key;
    } cases[] = {
        {"FLASH.Create 0x0--0xFFFF 0x3000", "##cbf_serror"},
        {"FLASH.Create 0x0--0xFFF 0x2000", "##cbf_valtoolarge"},
        {"FLASH.Create 0x0--0xFFF 0x0", "##cbf_valtoosmall"},
        {"FLASH.Create 0x1000", "##cbf_simplerange"},
        {"FLASH.Program 7.", "#emu_flashnfnd"},
        {"FLASH.Erase 0x90000000--0x9000FFFF", "#emu_flashnfnd"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.key) << c.line;
    EXPECT_TRUE(f.sorted.empty());
}

// The lookup returns the block's index or -1 and sets n to the bytes left before the answer
// changes. From 0x800 the block at 0x1000 is 0x800 bytes away; from 0x1800 its inclusive end
// 0x1FFF also leaves 0x800.
TEST_F(flash_test, LookupCutsPiecesAtBlockEdges) {
    ASSERT_EQ(run("FLASH.Create 0x1000--0x1FFF"), "");
    uint32_t n = 0;
    EXPECT_EQ(flash_block_lookup(f, at(0x800), &n), -1);
    EXPECT_EQ(n, 0x800u);
    EXPECT_EQ(flash_block_lookup(f, at(0x1800), &n), 0);
    EXPECT_EQ(n, 0x800u);
    EXPECT_EQ(flash_block_lookup(f, at(0x2000), &n), -1);
    // No block lies above 0x2000, so no edge ends the piece and n comes back as this fixed upper
    // limit.
    EXPECT_EQ(n, 0x40000000u);
    // The last argument is a page mask: from 0x2000 the page runs to 0x2FFF, which leaves 0x1000
    // bytes.
    EXPECT_EQ(flash_block_lookup(f, at(0x2000), &n, 0xFFF), -1);
    EXPECT_EQ(n, 0x1000u) << "a page boundary ends the piece";
}

TEST_F(flash_test, ListShowsTypeWidthStateAndUnit) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x40007FFF 0x4000 AM29F010 Word"), "");
    ASSERT_EQ(run("FLASH.Create 0x50000000--0x5000FFFF TARGET Long 0x1234"), "");
    std::vector<std::string> lines = flash_list_lines(f, d);
    // One heading, two 0x4000 sectors of the first range and the single TARGET block make four
    // lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("address"), std::string::npos);
    EXPECT_NE(lines[1].find("AM29F010   word          1."), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("TARGET     long          1. (00001234)"), std::string::npos) << lines[3];
    EXPECT_EQ(run("FLASH.List"), "");
}

// --- AMD-style devices -------------------------------------------------------------------------

struct amd_flash : flash_test {
    flash_chip_model chip;
    // The base SetUp runs first, so the debugger is up and the flash table is reset before the
    // model joins the bus. The geometry is filled in before attach; a test that changes it later
    // calls chip.init() again.
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::amd;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x4000;
        ASSERT_TRUE(chip.attach(*target));
    }
};

TEST_F(amd_flash, ProgramStateWritesThroughUnlockCyclesAndDataPolling) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29F010"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    EXPECT_EQ(f.mode, flash_program);
    // Logging starts only after the setup commands, so log[0] is the first cycle of the write
    // itself. Logged addresses are relative to the chip's base: 0x40000010 appears as 10.
    chip.logging = true;
    ASSERT_EQ(write(0x40000010, {0x12, 0x34}), 1);
    EXPECT_EQ(chip.mem[0x10], 0x12);
    EXPECT_EQ(chip.mem[0x11], 0x34);
    ASSERT_GE(chip.log.size(), 4u);
    EXPECT_EQ(chip.log[0], "W 5555 AA");
    EXPECT_EQ(chip.log[1], "W 2AAA 55");
    EXPECT_EQ(chip.log[2], "W 5555 A0");
    EXPECT_EQ(chip.log[3], "W 10 12");
    // The Create line names no width and the device is programmed byte by byte, so two bytes take
    // two program operations, each with its own unlock sequence.
    EXPECT_EQ(chip.programs, 2);
    // A write outside the blocks goes to memory as it is.
    ASSERT_EQ(write(0x00001000, {0xAB}), 1);
    EXPECT_EQ(read(0x1000, 1)[0], 0xAB);
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(f.mode, flash_idle);
    EXPECT_EQ(read(0x40000010, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST_F(amd_flash, ProgrammingOverZerosFailsWithTheFailingAddress) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29F010"), "");
    // Programming can clear bits but not set them. The zero at 0x21 cannot become 0xFF, so the
    // second byte of the write fails and the reported address is 0x40000020 + 1.
    chip.mem[0x21] = 0x00;
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    EXPECT_EQ(write(0x40000020, {0x55, 0xFF}), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000021u);
    EXPECT_EQ(chip.mem[0x20], 0x55) << "the unit before the failure was programmed";
    // The device was reset, so the next write works again.
    chip.dev[0] = {};
    EXPECT_EQ(write(0x40000030, {0x0F}), 1);
    EXPECT_EQ(run("Data.Set 0x40000021 %Byte 0xFF"), "#emu_errflpro");
}

TEST_F(amd_flash, EraseOfAUnitUsesChipEraseAndOfARangeTheSectors) {
    // Starting from all zeros makes each erased byte visible as 0xFF. The bytes at 0x3FFF and
    // 0x8000 are the direct neighbours of the erased sector and must stay zero.
    std::fill(chip.mem.begin(), chip.mem.end(), 0x00);
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29F010"), "");
    ASSERT_EQ(run("FLASH.Erase 0x40004000--0x40007FFF"), "");
    EXPECT_EQ(chip.erases, 1);
    EXPECT_EQ(chip.chip_erases, 0);
    EXPECT_EQ(chip.mem[0x4000], 0xFF);
    EXPECT_EQ(chip.mem[0x3FFF], 0x00);
    EXPECT_EQ(chip.mem[0x8000], 0x00);
    ASSERT_EQ(run("FLASH.Erase 1."), "");
    EXPECT_EQ(chip.chip_erases, 1);
    EXPECT_TRUE(std::all_of(chip.mem.begin(), chip.mem.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(f.mode, flash_idle) << "erase leaves programming off";
}

TEST_F(amd_flash, EraseOfAProtectedSectorFails) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29F010"), "");
    // Index 1 is the model's second 0x4000 sector, the one at 0x40004000.
    chip.locked[1] = true;
    EXPECT_EQ(run("FLASH.Erase 0x40004000--0x40007FFF"), "#emu_errflera");
}

TEST_F(amd_flash, TwoByteDevicesOnAWordBusGetEveryCommandInBothLanes) {
    chip.device_bytes = 1;
    chip.devices = 2;
    chip.sector = 0x8000;
    // SetUp attached the model as a single device, so it is initialised again for the two-device
    // layout.
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x8000 AM29F010 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    ASSERT_EQ(write(0x40000100, {0x12, 0x34, 0x56, 0x78}), 1);
    // On a word bus the device's address 0x5555 becomes byte offset 0xAAAA and 0x2AAA becomes
    // 0x5554, and each command byte is doubled so that both devices receive it in the same cycle.
    EXPECT_EQ(chip.log[0], "W AAAA AAAA");
    EXPECT_EQ(chip.log[1], "W 5554 5555");
    EXPECT_EQ(chip.log[2], "W AAAA A0A0");
    EXPECT_EQ(chip.log[3], "W 100 1234");
    EXPECT_EQ(std::vector<uint8_t>(chip.mem.begin() + 0x100, chip.mem.begin() + 0x104),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    // Each device is polled on its own lane: one failing lane fails.
    chip.mem[0x201] = 0x00;
    EXPECT_EQ(write(0x40000200, {0xFF, 0x0F}), emu_err_flash_program);
    EXPECT_TRUE(chip.dev[1].failed);
    EXPECT_FALSE(chip.dev[0].failed);
}

TEST_F(amd_flash, ProgramStateRefusesMisalignedWrites) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF AM29F100 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    // The odd start cannot be split into whole bus words; the write is refused before any program
    // operation reaches the chip.
    EXPECT_EQ(write(0x40000001, {1, 2, 3, 4}), emu_err_align);
    EXPECT_EQ(chip.programs, 0);
}

TEST_F(amd_flash, AutoStateCollectsWritesAndFlushesChangedBlocksOnly) {
    chip.sector = 0x1000;
    chip.init();
    // Each byte holds the low eight bits of its offset, so bytes that the flush must preserve have
    // known values, such as 0xFE at 0x3FFE.
    for (uint32_t i = 0; i < chip.size; ++i) chip.mem[i] = uint8_t(i);
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x40003FFF 0x1000 AM29F010"), "");
    ASSERT_EQ(run("FLASH.AUTO ALL"), "");
    EXPECT_EQ(f.mode, flash_auto);
    // The two bytes straddle the edge at 0x2000, so this one write changes both the second and the
    // third block.
    ASSERT_EQ(write(0x40001FFF, {0xA1, 0xA2}), 1);
    // A write spanning the last block's edge: the rest goes to the target.
    chip.logging = true;
    ASSERT_EQ(write(0x40003FFF, {0xB1, 0xB2}), 1);
    // Offset 0x4000 lies past the declared blocks but still inside the model, so it shows up as a
    // plain bus write. 0xB1 stays buffered and causes no cycle.
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 4000 B2"}));
    chip.logging = false;
    EXPECT_EQ(read(0x40001FFF, 2), (std::vector<uint8_t>{0xA1, 0xA2})) << "reads see the new contents";
    EXPECT_EQ(chip.mem[0x1FFF], 0xFF) << "the chip is unchanged before the flush";
    // Writing back what a block held leaves it unchanged.
    ASSERT_EQ(write(0x40000000, {0x00}), 1);
    std::vector<std::string> lines = flash_list_lines(f, d);
    EXPECT_NE(lines[1].find("auto   "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("pending"), std::string::npos) << lines[2];
    // The range covers 0x1FFE and 0x1FFF, and the second of these was changed. The query below
    // covers only the block whose contents were written back unchanged.
    EXPECT_TRUE(flash_auto_range_changed(f, at(0x40001FFE), 2));
    EXPECT_FALSE(flash_auto_range_changed(f, at(0x40000000), 4));

    // Leaving AUTO is what triggers the flush, so the chip's contents are checked only after this
    // command.
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(chip.erases, 3) << "only the three changed sectors";
    EXPECT_EQ(chip.mem[0x1FFF], 0xA1);
    EXPECT_EQ(chip.mem[0x2000], 0xA2);
    EXPECT_EQ(chip.mem[0x1000], 0x00) << "the rest of the sector is programmed back";
    EXPECT_EQ(chip.mem[0x2001], 0x01);
    EXPECT_EQ(chip.mem[0x3FFF], 0xB1);
    EXPECT_EQ(chip.mem[0x3FFE], 0xFE);
    EXPECT_EQ(f.mode, flash_idle);
}

TEST_F(amd_flash, EraseWithoutArgumentOnlySwitchesProgrammingOff) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29F010"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    ASSERT_EQ(run("FLASH.Erase"), "");
    EXPECT_EQ(f.mode, flash_idle);
    EXPECT_EQ(chip.erases + chip.chip_erases, 0);
    for (int i : f.sorted) EXPECT_EQ(f.blocks[size_t(i)].state, flash_idle);
}

// --- Intel-style devices -----------------------------------------------------------------------

struct intel_flash : flash_test {
    flash_chip_model chip;
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::intel;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x4000;
        // One 16-bit device fills the word bus. The write buffer test sets this back to 1 and
        // initialises the model again.
        chip.device_bytes = 2;
        ASSERT_TRUE(chip.attach(*target));
    }
};

TEST_F(intel_flash, StatusRegisterDeviceProgramsErasesAndLocks) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 I28F200B Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    ASSERT_EQ(write(0x40000040, {0x12, 0x34, 0x56, 0x78}), 1);
    // The model is indexed in device words: byte offset 0x40 is word 0x20, and the bytes 0x12,
    // 0x34 form 0x1234 there.
    EXPECT_EQ(chip.get(0, 0x20), 0x1234u);
    EXPECT_EQ(chip.get(0, 0x21), 0x5678u);
    EXPECT_EQ(chip.dev[0].mode, 0) << "left in read-array mode";
    EXPECT_EQ(read(0x40000040, 2), (std::vector<uint8_t>{0x12, 0x34}));

    ASSERT_EQ(run("FLASH.LOCK 0x40004000--0x40007FFF"), "");
    EXPECT_TRUE(chip.locked[1]);
    EXPECT_EQ(run("FLASH.Erase 0x40004000--0x40007FFF"), "#emu_errflera");
    ASSERT_EQ(run("FLASH.UNLOCK 0x40004000--0x40007FFF"), "");
    EXPECT_FALSE(chip.locked[1]);
    // A zero in the sector lets the check tell a real erase from one that did nothing. The refused
    // erase above is not counted, so erases is 1 afterwards.
    chip.mem[0x4000] = 0;
    ASSERT_EQ(run("FLASH.Erase 0x40004000--0x40007FFF"), "");
    EXPECT_EQ(chip.mem[0x4000], 0xFF);
    EXPECT_EQ(chip.erases, 1);
    // The boot-block parts have no bulk erase: a unit is erased block by block.
    ASSERT_EQ(run("FLASH.Erase 1."), "");
    // The single erase before plus four 0x4000 blocks gives 5.
    EXPECT_EQ(chip.erases, 5);
}

TEST_F(intel_flash, ProgrammingALockedBlockFails) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 I28F200B Word"), "");
    chip.locked[0] = true;
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    EXPECT_EQ(write(0x40000000, {0x12, 0x34}), emu_err_flash_program);
    EXPECT_EQ(chip.dev[0].mode, 0) << "read-array mode after the failure";
}

TEST_F(intel_flash, WriteBufferDeviceProgramsInBufferPieces) {
    chip.device_bytes = 1;
    chip.id_lock_word = 4;  // byte mode: the lock configuration at byte 4
    chip.init();
    // I28F001J3: byte device, 32-byte write buffer.
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 I28F001J3"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x80 + i);
    // The 100 bytes run from 0x10 to 0x73. Cuts fall at 0x20, 0x40 and 0x60, because a buffer load
    // must not cross a 32-byte boundary.
    ASSERT_EQ(write(0x40000010, data), 1);
    EXPECT_EQ(std::vector<uint8_t>(chip.mem.begin() + 0x10, chip.mem.begin() + 0x74), data);
    EXPECT_EQ(chip.buffer_programs, 4) << "16 + 32 + 32 + 20 bytes up to buffer boundaries";
    ASSERT_EQ(run("FLASH.LOCK 0x40000000--0x40003FFF"), "");
    EXPECT_TRUE(chip.locked[0]);
    ASSERT_EQ(run("FLASH.LOCK 0x40000000--0x40003FFF"), "") << "already locked: nothing more to do";
    ASSERT_EQ(run("FLASH.UNLOCK 0x40000000--0x40003FFF"), "");
    EXPECT_FALSE(chip.locked[0]);
    ASSERT_EQ(run("FLASH.Erase 0x40000000--0x40003FFF"), "");
    EXPECT_EQ(chip.mem[0x10], 0xFF);
}

}  // namespace
}  // namespace ksx::test

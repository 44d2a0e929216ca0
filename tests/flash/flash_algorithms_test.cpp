// The host-driven algorithm families beyond the AMD and Intel basics,
// against the chip models on the simulated bus: the page-write devices
// and the M29F800A page program, the AMD write-buffer program, the
// devices without embedded algorithms (28F256 style), the page-buffer
// devices (28F016).
#include <algorithm>

#include "flash/flash_blocks.h"
#include "flash/flash_chips.h"
#include "flash_fixture.h"

namespace ksx::test {
namespace {

// Byte i is (from + i) modulo 256, so a lost or swapped byte shows up in a compare. ramp(100,
// 0x01) ends in 0x64; longer ramps start over after 0xFF, so ramp(512, 0x00) holds the same 256
// bytes twice.
std::vector<uint8_t> ramp(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
    return v;
}

// --- page-write devices ----------------------------------------------------------------------

struct page_flash : flash_test {
    // Chip model on the simulated bus. Tests set its fault switches, clear its counters and read
    // its log directly, without going through the FLASH commands.
    flash_chip_model chip;
    // The base SetUp has to run first, because attach() needs its target. The geometry is set
    // before attach(); a test that changes the number or width of the devices later calls
    // chip.init() again.
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::atmel;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x10000;
        // Counted per device: with one byte-wide device a page is 64 bytes on the bus, with two
        // devices side by side it would be 128.
        chip.page_words = 64;
        ASSERT_TRUE(chip.attach(*target));
    }
    // Takes an offset from the chip's base, not a bus address, and copies straight out of the
    // model, so checking contents adds no entry to the log. off + n must stay within chip.size.
    std::vector<uint8_t> mem(uint32_t off, uint32_t n) const {
        return {chip.mem.begin() + off, chip.mem.begin() + off + n};
    }
};

// The write starts at 0x30, so the pieces run 0x30-0x3F, 0x40-0x7F and 0x80-0x93. In 32-bit
// accesses that makes 4 + 16 + 5 = 25 log entries, with entry 3 the last of the first page and
// entry 4 the first of the second.
TEST_F(page_flash, WritesArePiecedAtPageEndsWithWideAccesses) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x40007FFF AT29C256"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    // Logging is turned on only after the declaration and FLASH.Program, so that log[0] is the
    // first cycle of the write itself.
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(100, 0x01);
    // write() yields 1 on success and the error code otherwise, unlike run(), which yields an
    // empty string on success and the error's name on failure.
    ASSERT_EQ(write(0x40000030, data), 1);
    EXPECT_EQ(mem(0x30, 100), data);
    EXPECT_EQ(chip.page_writes, 3) << "16 + 64 + 20 bytes up to the 64-byte page ends";
    EXPECT_EQ(chip.page_overruns, 0);
    // Each page is loaded in 32-bit accesses.
    ASSERT_EQ(chip.log.size(), 25u);
    EXPECT_EQ(chip.log[0], "W 30 01020304");
    EXPECT_EQ(chip.log[3], "W 3C 0D0E0F10");
    EXPECT_EQ(chip.log[4], "W 40 11121314");
    EXPECT_EQ(chip.log[24], "W 90 61626364");
}

TEST_F(page_flash, WithoutWideAccessOrOnAnOddPieceTheBusWidthIsUsed) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x40007FFF AT29C256"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    // Three bytes do not fill a 32-bit access, so the whole piece goes out in bytes although wide
    // accesses are still permitted here.
    ASSERT_EQ(write(0x40000100, {0xA1, 0xA2, 0xA3}), 1);
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 100 A1", "W 101 A2", "W 102 A3"}));
    // The next write is four bytes at an aligned address and would qualify for one 32-bit access;
    // only this switch makes it four byte cycles.
    f.wide_access = false;
    chip.log.clear();
    ASSERT_EQ(write(0x40000200, {0xB1, 0xB2, 0xB3, 0xB4}), 1);
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 200 B1", "W 201 B2", "W 202 B3", "W 203 B4"}));
    EXPECT_EQ(mem(0x200, 4), (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
}

// Two devices with 128-byte pages share a 16-bit bus, so a page spans 256 bytes of addresses. 512
// bytes from 0x100 fill two such pages, and each is counted once per device: 2 * 2 = 4.
TEST_F(page_flash, TwoByteDevicesOnAWordBusWritePagesOf256Bytes) {
    chip.devices = 2;
    chip.page_words = 128;  // AT29C512
    // Needed after the change of devices and page size, since attach() has already run with the
    // fixture's geometry.
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF AT29C512 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    std::vector<uint8_t> data = ramp(512, 0x10);
    ASSERT_EQ(write(0x40000100, data), 1);
    EXPECT_EQ(mem(0x100, 512), data);
    EXPECT_EQ(chip.page_writes, 4) << "two pages in each device";
    EXPECT_EQ(chip.page_overruns, 0);
    // AT29C020: 256-byte pages of one byte device.
    ASSERT_EQ(run("FLASH.RESet"), "");
    chip.devices = 1;
    chip.page_words = 256;
    // Cleared so that the count below covers the second device type alone.
    chip.page_writes = 0;
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF AT29C020"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    data = ramp(300, 0x20);
    // 0xF0 is 16 bytes short of the page end at 0x100; the next page is filled to 0x200 and 28
    // bytes remain, ending at 0x21B.
    ASSERT_EQ(write(0x400000F0, data), 1);
    EXPECT_EQ(mem(0xF0, 300), data);
    EXPECT_EQ(chip.page_writes, 3) << "16 + 256 + 28 bytes";
    EXPECT_EQ(chip.page_overruns, 0);
}

TEST_F(page_flash, ADeviceThatNeverEndsItsWriteFailsAtThePage) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x40007FFF AT29C256"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.stuck = true;
    EXPECT_EQ(write(0x40000040, ramp(8, 1)), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000040u);
    EXPECT_EQ(chip.page_writes, 1) << "given up after the first page";
    // The same failure through a command instead of write(): the error arrives as text. The
    // address lies in another page, so the device is still stuck for every page tried.
    EXPECT_EQ(run("Data.Set 0x40000080 %Byte 0x12"), "#emu_errflpro");
}

TEST_F(page_flash, AWidthOtherThanTheBusWidthFailsAndEraseIsNotAvailable) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF AT29C512 Word"), "");
    // f.sorted holds indexes into f.blocks, not blocks. The test needs the block itself to call
    // the chip record's program routine directly, with a width of its own choosing.
    flash_block& b = f.blocks[size_t(f.sorted[0])];
    const flash_chip_record& c = flash_chip(b.chip_type);
    flash_access x{f, d};
    const uint8_t data[2] = {1, 2};
    chip.logging = true;
    // Length 2 and width 1 on a bus declared as Word. The width is checked before the first bus
    // cycle, which is why the log must stay empty and the fail address is the start address.
    EXPECT_EQ(c.program(x, b, at(0x40000010), data, 2, 1, 0, c.flags), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000010u);
    EXPECT_TRUE(chip.log.empty()) << "nothing written";
    EXPECT_EQ(run("FLASH.Erase 1."), "#emu_errnotimp");
    EXPECT_EQ(c.enter, nullptr);
    EXPECT_EQ(c.leave, nullptr);
    // So an AUTO flush, which erases before it programs, stops there.
    ASSERT_EQ(run("FLASH.AUTO ALL"), "");
    // Under AUTO the write is only held back, so it succeeds; the missing erase shows up at the
    // flush, and the chip keeps its erased 0xFF.
    ASSERT_EQ(write(0x40000020, {0x12, 0x34}), 1);
    EXPECT_EQ(run("FLASH.Program OFF"), "#emu_errnotimp");
    EXPECT_EQ(chip.mem[0x20], 0xFF);
}

// --- M29F800A page program ----------------------------------------------------------------------

struct page_program_flash : flash_test {
    flash_chip_model chip;
    // One 16-bit device with four sectors of 0x4000 bytes, numbered from 0 in chip.locked.
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::intel;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x4000;
        chip.device_bytes = 2;
        ASSERT_TRUE(chip.attach(*target));
    }
    std::vector<uint8_t> mem(uint32_t off, uint32_t n) const {
        return {chip.mem.begin() + off, chip.mem.begin() + off + n};
    }
};

// Two pages of 256 bytes take one command and 64 accesses of 32 bits each. With one cycle before
// the first page and one after the last, that is 1 + 2 * 65 + 1 = 132 entries.
TEST_F(page_program_flash, WholePagesGoInThirtyTwoBitAccessesAfterThePageCommand) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 M29F800A Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(512, 0x00);
    ASSERT_EQ(write(0x40000100, data), 1);
    EXPECT_EQ(mem(0x100, 512), data);
    EXPECT_EQ(chip.page_programs, 2);
    ASSERT_EQ(chip.log.size(), 1u + 2u * 65u + 1u);
    EXPECT_EQ(chip.log[0], "W 100 0050");
    EXPECT_EQ(chip.log[1], "W 100 0041");
    EXPECT_EQ(chip.log[2], "W 100 00010203");
    // Entry 2 + 63 is the last access of the first page: 0x100 + 63 * 4 = 0x1FC. The second page's
    // command follows at once, without the opening 0050 being repeated.
    EXPECT_EQ(chip.log[65], "W 1FC FCFDFEFF");
    EXPECT_EQ(chip.log[66], "W 200 0041");
    // The closing cycle goes to the start address of the whole write, not to the last page.
    EXPECT_EQ(chip.log.back(), "W 100 00FF");
    EXPECT_EQ(chip.dev[0].mode, 0) << "read-array mode at the end";
}

TEST_F(page_program_flash, PartialOrMisalignedPagesAndStatusErrorsFail) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 M29F800A Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    // 300 bytes from a page boundary: the first page, then the failure.
    const std::vector<uint8_t> data = ramp(300, 0x40);
    // 300 bytes are one full page and 44 bytes more. Pages are handled in order, so the first one
    // stays programmed and the fail address is the start of the incomplete one.
    EXPECT_EQ(write(0x40000200, data), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000300u);
    EXPECT_EQ(mem(0x200, 256), std::vector<uint8_t>(data.begin(), data.begin() + 256));
    EXPECT_EQ(chip.mem[0x300], 0xFF);
    EXPECT_EQ(chip.dev[0].mode, 0);
    // A page that does not start on a 256-byte boundary.
    chip.logging = true;
    EXPECT_EQ(write(0x40000480, ramp(256, 0)), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000480u);
    // Neither the page command 0041 nor any data appears: alignment is checked before the page is
    // started.
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 480 0050", "W 480 00FF", "W 480 00FF"}));
    // A locked block reports its error in the status.
    chip.locked[1] = true;
    EXPECT_EQ(write(0x40004000, ramp(256, 0)), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40004000u);
    // One is the page at 0x200, the other the attempt on the locked sector, which the model counts
    // although it ends in an error.
    EXPECT_EQ(chip.page_programs, 2);
    EXPECT_EQ(chip.dev[0].mode, 0);
    // The routine itself refuses a width other than the bus width.
    flash_block& b = f.blocks[size_t(f.sorted[0])];
    const flash_chip_record& c = flash_chip(b.chip_type);
    flash_access x{f, d};
    chip.log.clear();
    // Length 256 and width 4 on a Word bus. The routine loads its pages in 32-bit accesses itself,
    // but the width passed in must still be the bus width.
    EXPECT_EQ(c.program(x, b, at(0x40000600), data.data(), 256, 4, 0, c.flags), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000600u);
    EXPECT_TRUE(chip.log.empty());
}

// --- AMD write-buffer program ------------------------------------------------------------------

struct buffer_flash : flash_test {
    flash_chip_model chip;
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::amd;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x4000;
        chip.device_bytes = 2;
        ASSERT_TRUE(chip.attach(*target));
    }
    std::vector<uint8_t> mem(uint32_t off, uint32_t n) const {
        return {chip.mem.begin() + off, chip.mem.begin() + off + n};
    }
};

// From 0x10 the pieces end at 0x20, 0x40, 0x60 and 0x74. Each one is two unlock cycles, the buffer
// command, the number of words less one, the data, and the confirm at the last word's address. The
// first has 8 words, so its count is 7 and it takes 5 + 8 = 13 cycles.
TEST_F(buffer_flash, PiecesEndAtBufferBoundariesWithCountAndConfirmAtTheLastWord) {
    // AM29LV256, one 16-bit device on a 16-bit bus: buffers of 32 bytes.
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29LV256 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(100, 0x01);
    ASSERT_EQ(write(0x40000010, data), 1);
    EXPECT_EQ(mem(0x10, 100), data);
    EXPECT_EQ(chip.buffer_programs, 4) << "16 + 32 + 32 + 20 bytes";
    // Counted in 16-bit words: 100 / 2.
    EXPECT_EQ(chip.programs, 50);
    const std::vector<std::string> first(chip.log.begin(), chip.log.begin() + 13);
    EXPECT_EQ(first, (std::vector<std::string>{"W AAAA 00AA", "W 5554 0055", "W 10 0025", "W 10 0007", "W 10 0102",
                                                "W 12 0304", "W 14 0506", "W 16 0708", "W 18 090A", "W 1A 0B0C",
                                                "W 1C 0D0E", "W 1E 0F10", "W 1E 0029"}));
    EXPECT_EQ(chip.log[13], "W AAAA 00AA");
    // Entry 13 starts the second piece, so its count is entry 16: 32 bytes are 16 words, less one
    // gives 0x0F.
    EXPECT_EQ(chip.log[16], "W 20 000F");
    EXPECT_EQ(chip.log.back(), "W 10 0000");
}

TEST_F(buffer_flash, TwoDevicesOnALongBusShareEachPieceWithSixtyFourWordBuffers) {
    // AM29N256: short unlock addresses, 64-word buffers; two 16-bit devices.
    chip.devices = 2;
    // Unlock addresses are in bus words. On the 32-bit bus they are multiplied by four: 0x555
    // becomes 0x1554 and 0x2AA becomes 0xAA8 in the log.
    chip.unlock1 = 0x555;
    chip.unlock2 = 0x2AA;
    chip.buffer_words = 64;
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29N256 Long"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(0x180, 0x30);
    ASSERT_EQ(write(0x40000080, data), 1);
    EXPECT_EQ(mem(0x80, 0x180), data);
    // 0x180 bytes make three pieces, and both devices program their half of each.
    EXPECT_EQ(chip.buffer_programs, 6) << "three 128-byte pieces, one per device each";
    EXPECT_EQ(chip.log[0], "W 1554 00AA00AA");
    EXPECT_EQ(chip.log[1], "W AA8 00550055");
    EXPECT_EQ(chip.log[2], "W 80 00250025");
    // The count is per device: 128 bytes on a 4-byte bus are 32 words for each, less one is 0x1F,
    // repeated in both halves of the bus.
    EXPECT_EQ(chip.log[3], "W 80 001F001F");
}

TEST_F(buffer_flash, AFailingWordFailsItsPieceAndReturnsToRead) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 AM29LV256 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    // The ramp wants 0xC5 at offset 0x45, but programming can only clear bits, so a cell already
    // at 0x00 can never take it. The offset lies in the third 32-byte piece, 0x40-0x5F.
    chip.mem[0x45] = 0x00;
    chip.logging = true;
    EXPECT_EQ(write(0x40000000, ramp(0x60, 0x80)), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000040u) << "the piece that held the word";
    // The failing piece is included, since its error is only seen after the buffer has been
    // started.
    EXPECT_EQ(chip.buffer_programs, 3);
    EXPECT_EQ(mem(0, 0x40), ramp(0x40, 0x80)) << "the pieces before it were programmed";
    EXPECT_EQ(chip.log.back(), "W 0 0000");
}

// --- devices without embedded algorithms (28F256 style) ----------------------------------------

struct bare_flash : flash_test {
    flash_chip_model chip;
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::bare;
        chip.base = 0x40000000;
        chip.size = 0x400;
        chip.sector = 0x400;
        ASSERT_TRUE(chip.attach(*target));
        // Without this the test that runs to 1000 erase pulses would really wait about ten
        // seconds.
        d.services.sleep_ms = [](int) {};  // the erase pulses' 10 ms
    }
    std::vector<uint8_t> mem(uint32_t off, uint32_t n) const {
        return {chip.mem.begin() + off, chip.mem.begin() + off + n};
    }
};

TEST_F(bare_flash, ProgramPulsesWithVerifyUntilEachUnitReadsBack) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x400003FF AM28F256"), "");
    chip.logging = true;
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 0 FF", "W 0 FF", "W 0 00"})) << "reset on entering";
    chip.log.clear();
    // Each location of device 0 takes its value on the second pulse only. A pulse is three cycles
    // (command, data, verify command), so each of the two bytes shows that group twice before the
    // next byte begins.
    chip.program_need[0] = 2;
    ASSERT_EQ(write(0x40000010, {0x12, 0x34}), 1);
    EXPECT_EQ(mem(0x10, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 10 40", "W 10 12", "W 10 C0", "W 10 40", "W 10 12", "W 10 C0",
                                                  "W 11 40", "W 11 34", "W 11 C0", "W 11 40", "W 11 34", "W 11 C0",
                                                  "W 10 00"}));
    // A cell that never takes its value: 25 tries, then the failure.
    chip.program_need[0] = 1000;
    chip.program_pulses = 0;
    chip.log.clear();
    // The need of 1000 pulses lies far beyond the limit of 25, so the loop ends by its limit; the
    // closing 00 is still written after the failure.
    EXPECT_EQ(write(0x40000020, {0x00}), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000020u);
    EXPECT_EQ(chip.program_pulses, 25);
    EXPECT_EQ(chip.log.back(), "W 20 00");
}

TEST_F(bare_flash, ALaneThatIsDoneGetsReadCommandsWhileTheOtherIsPulsedAgain) {
    chip.devices = 2;
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x400003FF AM28F256 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    // Device 1 is the low byte lane. Both lanes are pulsed in the first round; then device 0
    // verifies and gets FF in every cycle, while device 1 goes through two more rounds.
    chip.program_need[1] = 3;
    chip.logging = true;
    ASSERT_EQ(write(0x40000100, {0x12, 0x34}), 1);
    EXPECT_EQ(mem(0x100, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 100 4040", "W 100 1234", "W 100 C0C0", "W 100 FF40",
                                                  "W 100 FF34", "W 100 FFC0", "W 100 FF40", "W 100 FF34",
                                                  "W 100 FFC0", "W 100 0000"}));
    // Erase: device 0 is erased by the first pulse, device 1 needs three;
    // its further pulses leave device 0 out.
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    chip.erase_need[1] = 3;
    chip.log.clear();
    ASSERT_EQ(run("FLASH.Erase ALL"), "");
    // One for device 0 and three for device 1. The erase command is written twice per pulse, so
    // the shared first pulse gives two 2020 entries and the two further ones give four FF20.
    EXPECT_EQ(chip.erases, 4);
    EXPECT_EQ(std::count(chip.log.begin(), chip.log.end(), "W 0 2020"), 2);
    EXPECT_EQ(std::count(chip.log.begin(), chip.log.end(), "W 0 FF20"), 4);
    EXPECT_TRUE(std::all_of(chip.mem.begin(), chip.mem.end(), [](uint8_t c) { return c == 0xFF; }));
}

TEST_F(bare_flash, EraseProgramsToZeroFirstUnlessTheBlockAlreadyReadsZero) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x400003FF AM28F256"), "");
    // One byte other than zero is enough to make the erase program the whole block first, one
    // pulse for each of its 0x400 bytes.
    chip.mem[0x3FF] = 0x5A;
    ASSERT_EQ(run("FLASH.Erase ALL"), "");
    EXPECT_EQ(chip.program_pulses, 0x400);
    EXPECT_EQ(chip.erases, 1);
    EXPECT_TRUE(std::all_of(chip.mem.begin(), chip.mem.end(), [](uint8_t c) { return c == 0xFF; }));
    std::fill(chip.mem.begin(), chip.mem.end(), 0x00);
    chip.program_pulses = 0;
    chip.logging = true;
    ASSERT_EQ(run("FLASH.Erase ALL"), "");
    EXPECT_EQ(chip.program_pulses, 0) << "already zero: no pre-programming";
    // The counter was not cleared, so this is the first erase plus one more.
    EXPECT_EQ(chip.erases, 2);
    const std::vector<std::string> tail(chip.log.end() - 3, chip.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"W 0 FF", "W 0 FF", "W 0 00"})) << "reset at the end";
    // Only the whole block: a part of it is refused.
    EXPECT_EQ(run("FLASH.Erase 0x40000000--0x400001FF"), "#flash_errnosec");
}

TEST_F(bare_flash, AnEraseThatNeverVerifiesFailsAfterAThousandPulses) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x400003FF AM28F256"), "");
    // A block of zeros skips the pre-programming, so the test goes straight to the erase pulses.
    // The need of 5000 is above the limit of 1000.
    std::fill(chip.mem.begin(), chip.mem.end(), 0x00);
    chip.erase_need[0] = 5000;
    EXPECT_EQ(run("FLASH.Erase ALL"), "#emu_errflera");
    EXPECT_EQ(chip.erases, 1000);
}

TEST_F(bare_flash, AutoFlushErasesAndReprogramsTheBlock) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x400003FF I28F512"), "");
    // Gives the block old contents that must survive: only two bytes are written, but the flush
    // has to erase all of it.
    for (uint32_t i = 0; i < chip.size; ++i) chip.mem[i] = uint8_t(i);
    ASSERT_EQ(run("FLASH.AUTO ALL"), "");
    ASSERT_EQ(write(0x40000200, {0xA5, 0x5A}), 1);
    EXPECT_EQ(chip.mem[0x200], 0x00) << "unchanged before the flush";
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(chip.erases, 1);
    EXPECT_EQ(mem(0x200, 2), (std::vector<uint8_t>{0xA5, 0x5A}));
    EXPECT_EQ(chip.mem[0x1FF], 0xFF);
    // 0xFE cannot be left over from the erase, so it shows that the untouched bytes were
    // programmed back.
    EXPECT_EQ(chip.mem[0x3FE], 0xFE);
}

// --- page-buffer devices (28F016) --------------------------------------------------------------

struct page_buffer_flash : flash_test {
    flash_chip_model chip;
    // One 16-bit device with two device blocks of 0x10000 bytes each.
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::intel;
        chip.base = 0x40000000;
        chip.size = 0x20000;
        chip.sector = 0x10000;
        chip.device_bytes = 2;
        ASSERT_TRUE(chip.attach(*target));
    }
    std::vector<uint8_t> mem(uint32_t off, uint32_t n) const {
        return {chip.mem.begin() + off, chip.mem.begin() + off + n};
    }
};

TEST_F(page_buffer_flash, PiecesStopAtDeviceBlocksAndUseTheBlocksStatusRegisters) {
    // One declared block over both device blocks: the write reaches the
    // routine whole.
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4001FFFF I28F016 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(1000, 0x00);
    // The block boundary at 0x10000 comes after 100 bytes, and the remaining 900 split into 256 +
    // 256 + 256 + 132.
    ASSERT_EQ(write(0x4000FF9C, data), 1);
    EXPECT_EQ(mem(0xFF9C, 1000), data);
    EXPECT_EQ(chip.buffer_programs, 5) << "100, 256, 256, 256 and 132 bytes";
    const std::vector<std::string> first(chip.log.begin(), chip.log.begin() + 5);
    // The status address is the device block's start plus 4, wherever in the block the piece lies.
    // 0x31 is the word count less one: 100 bytes are 50 words. The count takes two cycles, the
    // second one being 0 here.
    EXPECT_EQ(first, (std::vector<std::string>{"W FF9C 0050", "W 4 0071", "W 4 00E0", "W FF9C 0031", "W FF9C 0000"}));
    EXPECT_EQ(chip.log[5], "W FF9C 00010203") << "the page in 32-bit accesses";
    // The first piece has 5 command cycles and 25 data accesses, so its start sequence begins at
    // entry 30 and repeats the count. From entry 34 on, the second piece uses the status address
    // of its own block, and 128 words give 0x7F.
    const std::vector<std::string> second(chip.log.begin() + 30, chip.log.begin() + 38);
    EXPECT_EQ(second, (std::vector<std::string>{"W 4 0071", "W FF9C 000C", "W FF9C 0031", "W FF9C 0000",
                                                 "W 10004 0071", "W 10004 00E0", "W 10000 007F", "W 10000 0000"}));
    EXPECT_EQ(chip.log.back(), "W FF9C 00FF");
    EXPECT_EQ(chip.dev[0].mode, 0);
}

TEST_F(page_buffer_flash, ByteDevicesRoundPiecesToFourBytesAndUseTheirStatusAddresses) {
    chip.device_bytes = 1;
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4001FFFF 0x10000 I28F016B"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(10, 0x40);
    ASSERT_EQ(write(0x40000100, data), 1);
    EXPECT_EQ(mem(0x100, 10), data);
    EXPECT_EQ(chip.buffer_programs, 2) << "8 and 2 bytes";
    const std::vector<std::string> first(chip.log.begin(), chip.log.begin() + 9);
    // A byte device counts in bytes: 8 less one is 7. The 8 bytes then go out in two 32-bit
    // accesses.
    EXPECT_EQ(first, (std::vector<std::string>{"W 100 50", "W 4 71", "W 4 E0", "W 100 07", "W 100 00",
                                                "W 100 40414243", "W 104 44454647", "W 4 71", "W 100 0C"}));
    // This is the count of the 2-byte piece, 2 less one; its data bytes are 0x48 and 0x49.
    EXPECT_NE(std::find(chip.log.begin(), chip.log.end(), "W 108 01"), chip.log.end());
}

TEST_F(page_buffer_flash, AnErrorInTheBlockStatusFailsAtThePieceBeingHandled) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4001FFFF 0x10000 I28F016 Word"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.locked[0] = true;
    chip.logging = true;
    EXPECT_EQ(write(0x40000000, ramp(300, 0)), emu_err_flash_program);
    // Status is read for the previous piece while the next is set up, so bytes below this fail
    // address may belong to the piece that failed.
    EXPECT_EQ(f.fail_address.offset, 0x40000100u) << "the first piece's error is found while the second is handled";
    const std::vector<std::string> tail(chip.log.end() - 2, chip.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"W 0 00FF", "W 0 00FF"}));
    EXPECT_EQ(chip.dev[0].mode, 0);
    // The routine refuses a width other than the bus width before writing.
    flash_block& b = f.blocks[size_t(f.sorted[0])];
    const flash_chip_record& c = flash_chip(b.chip_type);
    flash_access x{f, d};
    const uint8_t two[4] = {1, 2, 3, 4};
    chip.log.clear();
    // Length 4 and width 4 on a Word bus.
    EXPECT_EQ(c.program(x, b, at(0x40000200), two, 4, 4, 0, c.flags), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000200u);
    EXPECT_TRUE(chip.log.empty());
}

TEST_F(page_buffer_flash, BlocksEraseOneByOneButNotTheWholeDevice) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4001FFFF 0x10000 I28F016 Word"), "");
    std::fill(chip.mem.begin(), chip.mem.end(), 0x00);
    // Erasing by unit number asks for the whole unit, which this chip type does not offer; the
    // range given below covers exactly one device block and is accepted.
    EXPECT_EQ(run("FLASH.Erase 1."), "#flash_errnobulk");
    EXPECT_EQ(chip.erases, 0);
    chip.logging = true;
    ASSERT_EQ(run("FLASH.Erase 0x40010000--0x4001FFFF"), "");
    EXPECT_EQ(chip.erases, 1);
    // The first byte of the erased block and the last byte of the one before it: the erase reached
    // its block and did not spill over the boundary.
    EXPECT_EQ(chip.mem[0x10000], 0xFF);
    EXPECT_EQ(chip.mem[0xFFFF], 0x00);
    const std::vector<std::string> first(chip.log.begin(), chip.log.begin() + 3);
    EXPECT_EQ(first, (std::vector<std::string>{"W 10000 0020", "W 10000 00D0", "W 10000 00D0"}));
    chip.locked[0] = true;
    EXPECT_EQ(run("FLASH.Erase 0x40000000--0x4000FFFF"), "#emu_errflera");
}

}  // namespace
}  // namespace ksx::test

// The host-driven algorithm families beyond the AMD and Intel basics,
// against the chip models on the simulated bus: the page-write devices.
#include <algorithm>

#include "flash/flash_blocks.h"
#include "flash/flash_chips.h"
#include "flash_fixture.h"

namespace ksx::test {
namespace {

std::vector<uint8_t> ramp(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
    return v;
}

// --- page-write devices ----------------------------------------------------------------------

struct page_flash : flash_test {
    flash_chip_model chip;
    void SetUp() override {
        flash_test::SetUp();
        chip.kind = flash_chip_model::atmel;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x10000;
        chip.page_words = 64;
        ASSERT_TRUE(chip.attach(*target));
    }
    std::vector<uint8_t> mem(uint32_t off, uint32_t n) const {
        return {chip.mem.begin() + off, chip.mem.begin() + off + n};
    }
};

TEST_F(page_flash, WritesArePiecedAtPageEndsWithWideAccesses) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x40007FFF AT29C256"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    chip.logging = true;
    const std::vector<uint8_t> data = ramp(100, 0x01);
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
    ASSERT_EQ(write(0x40000100, {0xA1, 0xA2, 0xA3}), 1);
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 100 A1", "W 101 A2", "W 102 A3"}));
    f.wide_access = false;
    chip.log.clear();
    ASSERT_EQ(write(0x40000200, {0xB1, 0xB2, 0xB3, 0xB4}), 1);
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W 200 B1", "W 201 B2", "W 202 B3", "W 203 B4"}));
    EXPECT_EQ(mem(0x200, 4), (std::vector<uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
}

TEST_F(page_flash, TwoByteDevicesOnAWordBusWritePagesOf256Bytes) {
    chip.devices = 2;
    chip.page_words = 128;  // AT29C512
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
    chip.page_writes = 0;
    chip.init();
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF AT29C020"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    data = ramp(300, 0x20);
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
    EXPECT_EQ(run("Data.Set 0x40000080 %Byte 0x12"), "#emu_errflpro");
}

TEST_F(page_flash, AWidthOtherThanTheBusWidthFailsAndEraseIsNotAvailable) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF AT29C512 Word"), "");
    flash_block& b = f.blocks[size_t(f.sorted[0])];
    const flash_chip_record& c = flash_chip(b.chip_type);
    flash_access x{f, d};
    const uint8_t data[2] = {1, 2};
    chip.logging = true;
    EXPECT_EQ(c.program(x, b, at(0x40000010), data, 2, 1, 0, c.flags), emu_err_flash_program);
    EXPECT_EQ(f.fail_address.offset, 0x40000010u);
    EXPECT_TRUE(chip.log.empty()) << "nothing written";
    EXPECT_EQ(run("FLASH.Erase 1."), "#emu_errnotimp");
    EXPECT_EQ(c.enter, nullptr);
    EXPECT_EQ(c.leave, nullptr);
}

}  // namespace
}  // namespace ksx::test

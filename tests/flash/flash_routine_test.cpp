// The target-resident routine: FLASH.TARGET's configuration, and a routine
// of ours (assembled by the cross assembler at test time) run on the
// simulator to erase and program an AMD-style chip model through the
// parameter block.
#include <cstdlib>
#include <fstream>

#include "flash/flash_routine.h"
#include "flash_fixture.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string write_file(const std::string& path, size_t n) {
    std::ofstream(path, std::ios::binary) << std::string(n, '\x60');
    return path;
}

TEST_F(flash_test, TargetSplitsACodeRangeIntoRoutineAndWorkArea) {
    scratch_dir dir;
    const std::string file = write_file(dir / "r.bin", 0x400);
    ASSERT_EQ(run("FLASH.TARGET 0x10000--0x11FFF " + file), "");
    EXPECT_TRUE(f.target.configured);
    EXPECT_EQ(f.target.image_size, 0x410);
    EXPECT_EQ(f.target.code.offset, 0x10000u);
    EXPECT_EQ(f.target.data.offset, 0x10410u);
    EXPECT_EQ(f.target.buffer_size, 0x1BF0 - 288);
    // Addresses and a buffer size: the size is cut to the largest piece.
    ASSERT_EQ(run("FLASH.TARGET 0x20000 0x30000 20000."), "");
    EXPECT_EQ(f.target.buffer_size, flash_buffer_max);
    EXPECT_FALSE(f.target.configured) << "no image and no code range: the routine is in memory";
    EXPECT_EQ(run("FLASH.TARGET 0x20000 0x30000 8."), "##cbf_valtoosmall");
    ASSERT_EQ(run("FLASH.RESet"), "");
    EXPECT_FALSE(f.target.code_set);
}

TEST_F(flash_test, TargetTypeNeedsARoutine) {
    ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF"), "");
    EXPECT_EQ(run("FLASH.Program ALL"), "#flash_notset");
    EXPECT_EQ(run("FLASH.Erase ALL"), "#flash_notset");
}

struct routine_flash : flash_test {
    flash_chip_model chip;
    scratch_dir dir;
    std::string image;
    void SetUp() override {
        flash_test::SetUp();
        if (std::system("command -v powerpc-linux-gnu-as >/dev/null && command -v powerpc-linux-gnu-objcopy "
                        ">/dev/null") != 0)
            GTEST_SKIP() << "powerpc-linux-gnu-as not installed";
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/flash/programs/amd_routine.S";
        const std::string obj = dir / "r.o";
        image = dir / "r.bin";
        ASSERT_EQ(std::system(("powerpc-linux-gnu-as -mregnames -o '" + obj + "' '" + src +
                               "' && powerpc-linux-gnu-objcopy -O binary '" + obj + "' '" + image + "'")
                                  .c_str()),
                  0);
        chip.kind = flash_chip_model::amd;
        chip.base = 0x40000000;
        chip.size = 0x10000;
        chip.sector = 0x4000;
        ASSERT_TRUE(chip.attach(*target));
        ASSERT_EQ(run("FLASH.TARGET 0x10000--0x11FFF " + image), "");
        ASSERT_EQ(run("FLASH.Create 0x40000000--0x4000FFFF 0x4000 TARGET"), "");
    }
};

TEST_F(routine_flash, RoutineErasesAndProgramsAndTheTargetIsPutBack) {
    // What the routine's areas held comes back after the runs.
    std::vector<uint8_t> before(0x100, 0x5A);
    ASSERT_EQ(write(0x10000, before), 1);
    std::fill(chip.mem.begin(), chip.mem.end(), 0x00);
    ASSERT_EQ(run("FLASH.Erase 0x40004000--0x40007FFF"), "");
    EXPECT_EQ(chip.erases, 1);
    EXPECT_EQ(chip.mem[0x4000], 0xFF);
    EXPECT_EQ(chip.mem[0x8000], 0x00);
    EXPECT_EQ(read(0x10000, 0x100), before);

    ASSERT_EQ(run("FLASH.Program ALL"), "");
    ASSERT_EQ(write(0x40004010, {1, 2, 3, 4, 5}), 1);
    EXPECT_EQ(std::vector<uint8_t>(chip.mem.begin() + 0x4010, chip.mem.begin() + 0x4015),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(read(0x10000, 0x100), before);

    // The routine answers "not supported" for the whole device: the blocks
    // are erased one by one.
    ASSERT_EQ(run("FLASH.Erase ALL"), "");
    EXPECT_EQ(chip.erases, 5);
    EXPECT_EQ(chip.mem[0x4010], 0xFF);
}

}  // namespace
}  // namespace ksx::test

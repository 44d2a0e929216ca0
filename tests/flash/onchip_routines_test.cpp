// The on-chip flash modules end to end on the simulator: CMF and UC3F
// modules modelled on the bus with IMMR at SPR 638; FLASH.Create, Erase,
// Program and MultiProgram run the built-in routine images on the
// simulated core. This build's CPU table declares no on-chip arrays, so
// the blocks are declared with FLASH.Create (absolute register address) or,
// for the unit-relative forms, set up as FLASH.RESet would declare them.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "debug/address_classes.h"
#include "flash/flash_blocks.h"
#include "flash/onchip_flash.h"
#include "flash_fixture.h"
#include "support/onchip_flash_model.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

bool cross_tools() {
    return std::system("command -v powerpc-linux-gnu-as >/dev/null && command -v powerpc-linux-gnu-objcopy "
                       ">/dev/null") == 0;
}

TEST(onchip_images, CheckedInArraysAreTheAssembledSources) {
    if (!cross_tools()) GTEST_SKIP() << "powerpc-linux-gnu-as not installed";
    scratch_dir dir;
    struct row {
        const char* name;
        onchip_image image;
    };
    for (const row& r : {row{"imb_routine", imb_routine_code()}, row{"cmf_routine", cmf_routine_code()},
                         row{"uc3f_routine", uc3f_routine_code()}}) {
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/src/flash/images/" + r.name + ".S";
        const std::string obj = dir / (std::string(r.name) + ".o"), bin = dir / (std::string(r.name) + ".bin");
        ASSERT_EQ(std::system(("powerpc-linux-gnu-as -o '" + obj + "' '" + src + "' && powerpc-linux-gnu-objcopy -O binary '" +
                               obj + "' '" + bin + "'")
                                  .c_str()),
                  0)
            << r.name;
        std::ifstream in(bin, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, std::vector<uint8_t>(r.image.bytes, r.image.bytes + r.image.size))
            << r.name << ": run tools/gen_flash_images.py";
    }
}

constexpr uint32_t internal = 0x400000;          // IMMR's ISB = 1
constexpr uint32_t module_a = 0x2FC800, module_b = 0x2FC840;  // relative to the internal base
constexpr uint32_t cmf_data = internal + 0x3FD800, cmf_code = internal + 0x3FE820;

struct onchip_flash : flash_test {
    immr_model immr;
    onchip_array_model a, b;
    void SetUp() override {
        flash_test::SetUp();
        immr.immr = 0x30300000u | (1u << 1);
        ASSERT_TRUE(immr.attach(*target));
    }
    void attach_cmf() {
        a.registers = internal + module_a;
        a.array = internal;
        a.array_size = 0x40000;
        ASSERT_TRUE(a.attach(*target));
        b.registers = internal + module_b;
        b.array = internal + 0x40000;
        b.array_size = 0x30000;
        ASSERT_TRUE(b.attach(*target));
    }
    // Units as FLASH.RESet declares them for a processor with two CMF
    // modules: 1-8 in the first, 9-14 in the second, relative to IMMR.
    void declare_cmf_units(int last_unit = 14) {
        for (int u = 1; u <= last_unit; ++u) {
            address_value s{}, e{};
            s.mode = e.mode = flash_any_memory_class;
            s.offset = internal + uint32_t(u - 1) * 0x8000;
            e.offset = s.offset + 0x7FFF;
            const int i = flash_add_block(f, s, e, 4, fct_cmfflash);
            flash_block& blk = f.blocks[size_t(i)];
            blk.unit = u;
            blk.absolute = 0;
            blk.parameter = u <= 8 ? module_a : module_b;
            blk.size_parameter = 0x8000;
        }
        flash_rebuild_sorted(f);
    }
    std::vector<uint8_t> ram(uint32_t at, uint32_t n) { return read(at, n); }
};

TEST_F(onchip_flash, CmfModuleErasesAndProgramsThroughItsRoutine) {
    attach_cmf();
    std::fill(a.mem.begin(), a.mem.end(), 0x00);
    // What the routine's RAM held comes back afterwards.
    const std::vector<uint8_t> data_before(0x200, 0x5A), code_before(0x300, 0xA5);
    ASSERT_EQ(write(cmf_data, data_before), 1);
    ASSERT_EQ(write(cmf_code, code_before), 1);
    ASSERT_EQ(run("FLASH.Create 0x400000--0x43FFFF CMFFLASH 0x6FC800"), "");
    // The first routine run calibrates; the simulated core runs the loop
    // far faster than a real one: the time is limited, with a warning.
    ASSERT_EQ(run("FLASH.Erase ALL"), "#emu_errfltim");
    EXPECT_EQ(f.onchip.calibration_ms, cmf_calibration_min_ms) << f.onchip.routine.last_run_ms;
    EXPECT_EQ(a.erase_pulses, 1);
    EXPECT_EQ(a.erased_blocks.size(), 8u) << "an absolute block selects the whole module";
    EXPECT_EQ(a.mem[0x1234], 0xFF);
    EXPECT_EQ(immr.immr & 0x800u, 0x800u) << "flash enabled in IMMR";
    EXPECT_EQ(immr.spr560, 0x04000000u);
    EXPECT_GE(f.onchip.calibration_ms, cmf_calibration_min_ms);
    EXPECT_LE(f.onchip.calibration_ms, cmf_calibration_max_ms);
    EXPECT_EQ(f.onchip.program_timing, cmf_timing_words(0x3030, f.onchip.calibration_ms).program);
    // Left: protected again, nothing selected, the RAM as it was.
    EXPECT_EQ(a.regs.word(0) & 0xFF, 0xFFu);
    EXPECT_EQ(a.regs.word(8) & 0xFF00, 0u);
    EXPECT_EQ(ram(cmf_data, 0x200), data_before);
    EXPECT_EQ(ram(cmf_code, 0x300), code_before);

    ASSERT_EQ(run("FLASH.Program ALL"), "");
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(write(0x408010, bytes), 1);
    // More than one routine buffer in one write.
    std::vector<uint8_t> big(0x1800);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    ASSERT_EQ(write(0x420000, big), 1);
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(std::vector<uint8_t>(a.mem.begin() + 0x8010, a.mem.begin() + 0x8018), bytes);
    EXPECT_EQ(std::vector<uint8_t>(a.mem.begin() + 0x20000, a.mem.begin() + 0x21800), big);
    EXPECT_EQ(a.program_pulses, 3);
    EXPECT_EQ(a.stray_writes, 0);
    EXPECT_EQ(a.regs.word(0) & 0xFF, 0xFFu);
    EXPECT_EQ(ram(cmf_data, 0x200), data_before);
    EXPECT_EQ(ram(cmf_code, 0x300), code_before);
    EXPECT_EQ(read(0x408010, 8), bytes);
}

TEST_F(onchip_flash, ExplicitTargetAddressesPlaceTheRoutine) {
    attach_cmf();
    std::fill(a.mem.begin(), a.mem.end(), 0x00);
    const std::vector<uint8_t> code_before(0x400, 0x3C), internal_before(0x100, 0x77);
    ASSERT_EQ(write(0x20000, code_before), 1);
    ASSERT_EQ(write(cmf_code, internal_before), 1);
    ASSERT_EQ(run("FLASH.TARGET 0x20000 0x30000"), "");
    ASSERT_EQ(run("FLASH.Create 0x400000--0x43FFFF CMFFLASH 0x6FC800"), "");
    run("FLASH.Erase ALL");
    EXPECT_EQ(a.mem[0x100], 0xFF);
    EXPECT_EQ(f.onchip.routine.code.offset, 0x20000u);
    EXPECT_EQ(f.onchip.routine.data.offset, 0x30000u);
    EXPECT_EQ(read(0x20000, 0x400), code_before);
    EXPECT_EQ(read(cmf_code, 0x100), internal_before) << "the internal RAM was not used";
}

TEST_F(onchip_flash, CmfUnitTenIsTheSecondModulesSecondBlock) {
    attach_cmf();
    std::fill(b.mem.begin(), b.mem.end(), 0x00);
    declare_cmf_units();
    ASSERT_EQ(run("FLASH.Erase 10."), "#emu_errfltim");  // the calibration's warning
    EXPECT_EQ(a.erase_pulses, 0);
    EXPECT_EQ(b.erased_blocks, std::vector<int>{1});
    EXPECT_EQ(b.mem[0x8000], 0xFF);
    EXPECT_EQ(b.mem[0x0], 0x00);
    EXPECT_EQ(b.mem[0x10000], 0x00);
    EXPECT_EQ(b.regs.word(0) & 0xFF, 0xFFu) << "protect bit 0x40 set again";
}

TEST_F(onchip_flash, CmfFailuresAreReported) {
    attach_cmf();
    ASSERT_EQ(run("FLASH.Create 0x400000--0x43FFFF CMFFLASH 0x6FC800"), "");
    ASSERT_EQ(run("FLASH.Program ALL"), "#emu_errfltim");  // calibrated once
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    std::fill(a.mem.begin(), a.mem.end(), 0x00);
    a.erase_fails = true;
    EXPECT_EQ(run("FLASH.Erase ALL"), "#emu_errflera");
    EXPECT_EQ(a.regs.word(0) & 0xFF, 0xFFu) << "left after the failure";
    EXPECT_FALSE(f.target.prepared);
    a.program_fails = true;
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    EXPECT_NE(write(0x400100, {1, 2, 3, 4}), 1);
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(f.fail_address.offset, 0x400100u);
}

TEST_F(onchip_flash, Uc3fModuleErasesFromTheHostAndProgramsThroughItsRoutine) {
    a.kind = onchip_array_model::uc3f;
    a.registers = internal + module_a;
    a.array = internal;
    a.array_size = 0x80000;
    a.block_offsets = {0x0, 0x4000, 0x10000, 0x1C000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000};
    ASSERT_TRUE(a.attach(*target));
    std::fill(a.mem.begin(), a.mem.end(), 0x00);
    ASSERT_EQ(run("FLASH.Create 0x400000--0x47FFFF C3FFLASH 0x6FC800"), "");
    ASSERT_EQ(run("FLASH.Erase ALL"), "");
    EXPECT_EQ(a.erased_blocks.size(), 10u);
    EXPECT_EQ(a.mem[0x7FFFF], 0xFF);
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    ASSERT_EQ(write(0x404000, {0xDE, 0xAD, 0xBE, 0xEF}), 1);
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(a.array_read(0x4000, 4), 0xDEADBEEFu);
    EXPECT_EQ(a.regs.word(0) & 0xFF, 0xFFu);
    EXPECT_EQ(a.regs.word(4) & 0x3000000u, 0x3000000u);
    EXPECT_EQ(a.regs.word(8) & uc3f_select_all, 0u);
    // Without programming voltage neither runs.
    a.vpp = 0;
    EXPECT_EQ(run("FLASH.Erase ALL"), "#emu_errflnovpp");
    ASSERT_EQ(run("FLASH.Program ALL"), "");
    EXPECT_EQ(run("Data.Set 0x404000 %Long 0x01020304"), "#emu_errflnovpp");
    ASSERT_EQ(run("FLASH.Program OFF"), "");
}

TEST_F(onchip_flash, MultiProgramWritesEveryModulesLinesAtOnce) {
    attach_cmf();
    declare_cmf_units();
    // Program data in the host's virtual memory: a line in unit 1, one in
    // unit 9 at the same offset, one erased line that stays out.
    const std::vector<uint8_t> line1(64, 0x11), line9(64, 0x99), erased(64, 0xFF);
    auto vm = [&](uint32_t offset, const std::vector<uint8_t>& bytes) {
        address_value at{};
        at.offset = offset;
        at.mode = class_vm;
        ASSERT_EQ(mem_write(d, at, uint32_t(bytes.size()), 0, bytes.data(), mwm_write), 1);
    };
    vm(internal, std::vector<uint8_t>(0x70000, 0xFF));
    vm(internal + 0x100, line1);
    vm(internal + 8 * 0x8000 + 0x100, line9);
    vm(internal + 0x200, erased);
    EXPECT_EQ(run("FLASH.MultiProgram 0x400000--0x46FFFF"), "##notimp") << "one CMF module only";
    f.onchip.two_cmf_modules = true;
    ASSERT_EQ(run("FLASH.MultiProgram 0x400000--0x46FFFF"), "#emu_errfltim");  // the calibration's warning
    EXPECT_EQ(std::vector<uint8_t>(a.mem.begin() + 0x100, a.mem.begin() + 0x140), line1);
    EXPECT_EQ(std::vector<uint8_t>(b.mem.begin() + 0x100, b.mem.begin() + 0x140), line9);
    EXPECT_EQ(a.program_pulses, 1);
    EXPECT_EQ(b.program_pulses, 1);
    EXPECT_EQ(f.mode, flash_idle);
    for (int i : f.sorted) EXPECT_EQ(f.blocks[size_t(i)].state, flash_idle);
    EXPECT_EQ(a.regs.word(0) & 0xFF, 0xFFu);
    // A window without data programs nothing, yet enters and leaves.
    ASSERT_EQ(run("FLASH.MultiProgram 0x400400--0x4007FF"), "");
    EXPECT_EQ(a.program_pulses, 1);
    EXPECT_EQ(f.mode, flash_idle);
    EXPECT_FALSE(f.target.prepared);
}

// --- IMB ---------------------------------------------------------------------------------------

struct imb_flash : onchip_flash {
    imb_model m;
    void SetUp() override {
        onchip_flash::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(m.attach(*target));
        std::fill(m.mem.begin(), m.mem.end(), 0x00);
        ASSERT_EQ(run("FLASH.Create 0xC0000--0xFFFFF IMBFLASH 0x3FF800"), "");
    }
};

TEST_F(imb_flash, ErasePulsesUntilTheBlockVerifiesThenOneMarginPulse) {
    // Pulses of 100, 200, 300, 400 ms: a verify that passes earns one more
    // pulse as long as the time so far; none passing by 800 ms fails.
    struct row {
        int needed, pulses;
        const char* key;
    };
    // Each erase places the routine and calibrates it again: the simulated
    // core is fast, so the calibration warns every time.
    for (const row r : {row{1, 2, ""}, row{2, 3, ""}, row{99, 4, "#emu_errflera"}}) {
        m.erase_pulses = 0;
        m.erase_pulses_needed = r.needed;
        std::fill(m.mem.begin(), m.mem.end(), 0x00);
        const std::string key = run("FLASH.Erase ALL");
        EXPECT_EQ(key, *r.key ? r.key : "#emu_errfltim") << r.needed;
        EXPECT_EQ(m.erase_pulses, r.pulses) << r.needed;
        EXPECT_EQ(m.mem[0x1000], r.needed < 99 ? 0xFF : 0x00) << r.needed;
        EXPECT_EQ(m.regs.get(8, 2) & 0xFF, 0u) << "left";
        EXPECT_FALSE(f.target.prepared);
    }
    EXPECT_GE(f.target.clock_factor, imb_clock_factor_min);
}

TEST_F(imb_flash, ProgramsHalfWordsAndRefusesAPartialErase) {
    ASSERT_EQ(run("FLASH.Erase 0xC0000--0xC0FFF"), "#flash_errnosec");
    std::fill(m.mem.begin(), m.mem.end(), 0xFF);
    run("FLASH.Program ALL");
    EXPECT_EQ(f.control_window, uint8_t(f.blocks[size_t(f.sorted[0])].unit));
    ASSERT_EQ(write(0xC0100, {0x12, 0x34, 0x56, 0x78}), 1);
    ASSERT_EQ(run("FLASH.Program OFF"), "");
    EXPECT_EQ(m.read(0xC0100, 4), 0x12345678u);
    EXPECT_GE(m.program_pulses, 2);
    EXPECT_EQ(m.stray_writes, 0);
}

TEST_F(imb_flash, RamInsideTheArrayIsRefused) {
    m.ram_select = 1;  // 0xFF000: inside 0xC0000--0xFFFFF
    EXPECT_EQ(run("FLASH.Program ALL"), "#emu_flashcfe");
    m.ram_select = 0;
    EXPECT_EQ(run("FLASH.Program ALL"), "#emu_noflashr");
}

}  // namespace
}  // namespace ksx::test

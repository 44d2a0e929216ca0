// The in-circuit emulator's profile selection by part and the settings
// block it builds from it: the physical address mask the breakpoint memory
// takes, the cache geometry and family byte of the block, and the RESETCONF
// bits the 8xx block clears.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "debug/debug_fixture.h"
#include "debug/emulator_system.h"
#include "debug/system_settings.h"

namespace ksx::test {
namespace {

struct emulator_profile : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_ice;
    }
    std::vector<uint8_t> block(uint8_t code) {
        d.system.emulator.cpu_code = code;
        emulator_profile_select(d);
        std::vector<uint8_t> b(emulator_settings_block_size);
        emulator_settings_block(d, b.data());
        return b;
    }
};

TEST_F(emulator_profile, EachPartTakesItsMaskCachesAndFamily) {
    struct row {
        uint8_t code;
        uint32_t mask;
        uint8_t family;
        uint8_t iline, iways;
        uint16_t isets;
        uint8_t dline, dways;
        uint16_t dsets;
    };
    const row rows[] = {
        {ecc_555, 0xFFFFFF, efb_5xx, 4, 2, 128, 0, 0, 0},
        {ecc_823, 0x3FFFFFF, efb_8xx, 4, 2, 64, 4, 2, 32},
        {ecc_823e, 0x3FFFFFF, efb_8xx, 4, 4, 256, 4, 2, 256},
        {ecc_850sar, 0x3FFFFFF, efb_8xx, 4, 2, 64, 4, 2, 32},
        {ecc_860, 0, efb_8xx, 4, 2, 128, 4, 2, 128},
        {ecc_860dp, 0, efb_8xx, 4, 4, 256, 4, 2, 256},
        {ecc_855t, 0, efb_8xx, 4, 2, 128, 4, 2, 128},
        {3, 0, efb_other, 0, 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.code));
        const std::vector<uint8_t> b = block(r.code);
        EXPECT_EQ(d.emulator_bp.physical_address_mask, r.mask);
        EXPECT_EQ(b[0], r.code);
        EXPECT_EQ(b[60], r.family);
        EXPECT_EQ(b[76], r.iline);
        EXPECT_EQ(b[77], r.iways);
        EXPECT_EQ(get_u16le(b.data() + 78), r.isets);
        EXPECT_EQ(b[80], r.dline);
        EXPECT_EQ(b[81], r.dways);
        EXPECT_EQ(get_u16le(b.data() + 82), r.dsets);
    }
    EXPECT_EQ(emulator_cpu_name(ecc_850sar), "MPC850SAR");
    EXPECT_EQ(emulator_cpu_name(3), "UNDEF");
}

TEST_F(emulator_profile, The8xxBlockClearsTwoResetConfigurationBits) {
    d.system.emulator.resetconf = 0x7A0000;
    EXPECT_EQ(get_u32le(block(ecc_860).data() + 48), 0x620000u);
    EXPECT_FALSE(d.system.debug_pin);
    // The MPC555 takes the word as it is, without ICFLUSH.
    d.system.on_off[so_icflush] = 1;
    const std::vector<uint8_t> b = block(ecc_555);
    EXPECT_EQ(get_u32le(b.data() + 48), 0x7A0000u);
    EXPECT_EQ(b[46], 0);
    // Neither debug-pin bit: the debug pins are the port's.
    d.system.emulator.resetconf = 0x100000;
    EXPECT_EQ(get_u32le(block(ecc_860).data() + 48), 0u);
    EXPECT_TRUE(d.system.debug_pin);
}

}  // namespace
}  // namespace ksx::test

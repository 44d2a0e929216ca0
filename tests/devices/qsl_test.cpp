// The EPROM simulator's modules, access layer and device frame over the
// simulated module set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/map_commands.h"
#include "devices/eprom_device.h"
#include "devices/qsl/qsl_data.h"
#include "devices/qsl/qsl_device.h"
#include "devices/qsl/qsl_map.h"
#include "devices/qsl/qsl_modules.h"
#include "devices/qsl/qsl_sim_modules.h"

namespace ksx::test {
namespace {

struct modules_fixture : ::testing::Test {
    qsl_sim_modules sim;
    qsl_modules m;
    void install(int count, bool large) {
        qsl_sim_install(sim, count, large);
        m = qsl_modules{};
        m.link = qsl_sim_link(sim);
    }
};

TEST_F(modules_fixture, DetectionGivesTwoHalvesPerModuleWithOneColdAddresses) {
    install(3, false);
    ASSERT_EQ(qsl_module_detect(m), 6);
    EXPECT_EQ(m.halves[0] & qmd_address_mask, 0x7FFFu);
    EXPECT_EQ(m.halves[1] & qmd_address_mask, 0x7FFFu);
    EXPECT_EQ(m.halves[2] & qmd_address_mask, 0xBFFFu);
    EXPECT_EQ(m.halves[4] & qmd_address_mask, 0xDFFFu);
    EXPECT_EQ(m.halves[6], 0u);
    EXPECT_EQ(m.first_address, 0x7FFFu);
    // Positions the probe does not serve and unknown module bytes are skipped.
    sim.modules[1].adapter_id = 0x55;
    m.link.position_mask = 0xFFFB;
    EXPECT_EQ(qsl_module_detect(m), 2);
}

TEST_F(modules_fixture, SelfTestFindsWidthsAndTheSizeClass) {
    for (bool large : {false, true}) {
        install(2, large);
        qsl_module_detect(m);
        ASSERT_TRUE(qsl_module_selftest(m, false)) << large;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ((m.halves[size_t(i)] & qmd_1mb) != 0, large) << i;
            // L halves identify as both widths, H halves as 8-bit.
            EXPECT_EQ(m.halves[size_t(i)] & (qmd_width8 | qmd_width16),
                      (i & 1) ? uint32_t(qmd_width8) : uint32_t(qmd_width8 | qmd_width16));
        }
        EXPECT_STREQ(qsl_module_size_text(m.halves[0]), large ? " 1024K" : "  256K");
        EXPECT_EQ(qsl_half_size(m.halves[0]), large ? 0x80000u : 0x20000u);
    }
}

TEST_F(modules_fixture, SelfTestFailsOnABrokenHalfAndKeepsWhatWasFound) {
    install(2, false);
    qsl_module_detect(m);
    // A shorted address line: address bit 13 drives bit 12 instead, so the
    // offsets 0x1000 and 0x2000 of the address-line test land on one cell.
    struct stuck {
        static bool request(void* self, uint32_t module, qsl_request& r) {
            const uint32_t a = r.get32(qrq_address);
            if (a & 0x2000) r.put32(qrq_address, (a & ~0x2000u) | 0x1000u);
            return qsl_sim_link(*static_cast<qsl_sim_modules*>(self)).request(self, module, r);
        }
    };
    m.link.request = stuck::request;
    EXPECT_FALSE(qsl_module_selftest(m, false));
    EXPECT_EQ(m.count, 4);
}

TEST_F(modules_fixture, ModuleClassAddressesTranslateWithinTheHalf) {
    install(1, false);
    qsl_module_detect(m);
    qsl_module_selftest(m, false);
    qsl_translation t = qsl_translate(m, 0x100, qsl_module_class + 2);
    EXPECT_EQ(t.found, 1);
    EXPECT_EQ(t.limit, 0x20000u - 0x100);
    EXPECT_EQ(qsl_translate(m, 0x20000, qsl_module_class + 1).found, 0);  // past the half
    EXPECT_EQ(qsl_translate(m, 0, qsl_module_class + 3).found, 0);        // no such half
    EXPECT_EQ(qsl_translate(m, 0x100, 0).found, 0);                       // target addresses need the map
}

TEST_F(modules_fixture, DataRequestsReachEachHalfAndInterleavedLanes) {
    for (bool swap : {false, true}) {
        install(2, true);
        qsl_module_detect(m);
        qsl_module_selftest(m, swap);
        // One half: L and H of a module hold apart.
        std::vector<uint8_t> a{1, 2, 3, 4}, b{9, 8, 7, 6}, back(4);
        ASSERT_EQ(qsl_module_data_request(m, qrq_write, 1, 1, 0x100, 4, a.data()), 1);
        ASSERT_EQ(qsl_module_data_request(m, qrq_write, 2, 1, 0x100, 4, b.data()), 1);
        ASSERT_EQ(qsl_module_data_request(m, qrq_read, 1, 1, 0x100, 4, back.data()), 1);
        EXPECT_EQ(back, a);
        ASSERT_EQ(qsl_module_data_request(m, qrq_read, 2, 1, 0x100, 4, back.data()), 1);
        EXPECT_EQ(back, b);
        // Four halves interleaved from an address that is not a multiple of
        // four: every byte lands in lane (address mod 4) (or its mirror with
        // the swap flag) at row address / 4, and reads back whole.
        std::vector<uint8_t> data(11), got(11);
        for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(0x40 + k);
        const uint32_t at = 0x1002;
        ASSERT_EQ(qsl_module_data_request(m, qrq_write, 1, 4, at, 11, data.data()), 1);
        ASSERT_EQ(qsl_module_data_request(m, qrq_read, 1, 4, at, 11, got.data()), 1);
        EXPECT_EQ(got, data) << swap;
        for (uint32_t k = 0; k < 11; ++k) {
            const uint32_t address = at + k;
            const uint32_t lane = swap ? 3 - address % 4 : address % 4;
            uint8_t one = 0;
            ASSERT_EQ(qsl_module_data_request(m, qrq_read, int(lane) + 1, 1, address / 4, 1, &one), 1);
            EXPECT_EQ(one, data[k]) << "swap " << swap << " byte " << k;
        }
    }
}

TEST(qsl_fill, PiecesAreWholeRepetitionsOfAtMost4096Bytes) {
    EXPECT_EQ(qsl_fill_pieces(10000, 3), (std::vector<uint32_t>{4095, 4095, 1809, 1}));
    EXPECT_EQ(qsl_fill_pieces(8192, 4), (std::vector<uint32_t>{4096, 4096}));
    EXPECT_EQ(qsl_fill_pieces(2, 5), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(qsl_fill_pieces(100, 0).empty());
}

struct device_fixture : ::testing::Test {
    void SetUp() override {
        ::setenv("KSX_QSL_MODULES", "2", 1);
        eprom_device_reset();
        qsl_reset();
        qsl_module_init(*eprom_device());
    }
    void TearDown() override { ::unsetenv("KSX_QSL_MODULES"); }
};

TEST_F(device_fixture, StateLineFollowsTheModes) {
    int attribute = -1;
    EXPECT_EQ(qsl_state_text(&attribute), "not configured       ");
    qsl_set_mode(qsl_mode_up);
    EXPECT_EQ(qsl_state_text(&attribute), "running              ");
    EXPECT_EQ(attribute, 2);
    qsl_set_mode(qsl_mode_down);
    EXPECT_EQ(qsl_state_text(&attribute), "system down          ");
    qsl().standby = true;
    EXPECT_EQ(qsl_state_text(&attribute), "system standby       ");
    qsl().power = false;
    EXPECT_EQ(qsl_state_text(&attribute), "POWER DOWN           ");
}

TEST_F(device_fixture, PowerFailPutsTheDeviceDownAndStandByComesBack) {
    qsl().standby = true;
    qsl_set_mode(qsl_mode_up);
    for (qsl_sim_module& m : qsl().sim.modules) m.power = false;
    EXPECT_EQ(qsl_probe(), 0);
    EXPECT_EQ(qsl().mode, qsl_mode_down);
    EXPECT_EQ(qsl().error.code, qsl_err_power);
    EXPECT_TRUE(qsl().standby);
    // Still no power: the step hook leaves it Down; power back: Up again.
    qsl_step(0);
    EXPECT_EQ(qsl().mode, qsl_mode_down);
    for (qsl_sim_module& m : qsl().sim.modules) m.power = true;
    qsl_step(0);
    EXPECT_EQ(qsl().mode, qsl_mode_up);
    EXPECT_TRUE(qsl().standby);
}

TEST_F(device_fixture, StoreWritesTheSystemMode) {
    qsl().standby = true;
    qsl_set_mode(qsl_mode_up);
    EXPECT_EQ(qsl_system_store_lines(), "SYSTEM.MODE STANDBY\n\n");
    qsl().standby = false;
    EXPECT_EQ(qsl_system_store_lines(), "SYSTEM.UP\n\n");
    qsl_set_mode(qsl_mode_down);
    EXPECT_EQ(qsl_system_store_lines(), "SYSTEM.DOWN\n\n");
}

TEST_F(device_fixture, AccessLayerRefusesWhileUpAndReadsDeadOutsideModules) {
    uint8_t b[6] = {};
    ASSERT_EQ(qsl_read(0x1001, qsl_class_target, b, 6), 1);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{0xAD, 0xDE, 0xAD, 0xDE, 0xAD, 0xDE}));
    const uint8_t v[3] = {5, 6, 7};
    EXPECT_EQ(qsl_write(0x10, qsl_module_class + 3, v, 3, true), 1);
    ASSERT_EQ(qsl_read(0x10, qsl_module_class + 3, b, 3), 1);
    EXPECT_EQ(std::memcmp(b, v, 3), 0);
    qsl_set_mode(qsl_mode_up);
    EXPECT_EQ(qsl_read(0x10, qsl_module_class + 3, b, 3), qsl_err_not_accessible);
    EXPECT_EQ(qsl().error.code, qsl_err_not_accessible);
}

TEST_F(device_fixture, VerifyReportsTheFirstDifferingAddress) {
    // A lane that loses bit 0 of every byte it stores.
    struct lossy {
        static bool request(void* self, uint32_t module, qsl_request& r) {
            if (r.bytes[qrq_code] == qrq_write)
                for (size_t k = qrq_data; k < r.bytes.size(); ++k) r.bytes[k] &= 0xFE;
            return qsl_sim_link(*static_cast<qsl_sim_modules*>(self)).request(self, module, r);
        }
    };
    qsl().modules.link.request = lossy::request;
    const uint8_t v[4] = {0x10, 0x20, 0x31, 0x40};
    EXPECT_EQ(qsl_write(0x200, qsl_module_class + 1, v, 4, false), 1);
    EXPECT_EQ(qsl_write(0x200, qsl_module_class + 1, v, 4, true), qsl_err_verify);
    EXPECT_EQ(qsl().error.address, 0x202u);
}

TEST_F(device_fixture, ExceptionPulsesDriveTheLinesAtTheirPolarity) {
    // Every control byte the modules get, in order.
    static std::vector<uint8_t> controls;
    controls.clear();
    qsl().units.send = [](void* self, uint32_t module, const uint8_t* r, uint32_t n, uint8_t* reply, uint32_t m) {
        if (n == qsl_control_size && r[0] == qsl_control_type && (module & 0xFFFF) == (qsl().modules.halves[0] & 0xFFFF))
            controls.push_back(r[1]);
        return qsl_sim_unit_send(self, module, r, n, reply, m);
    };
    // Outside emulation a reset pulse does nothing; an NMI pulse goes out.
    qsl_reset_pulse(qsl());
    EXPECT_TRUE(controls.empty());
    qsl_nmi_pulse(qsl());
    // Active-low lines: NMI low, then both high again; 0x60 outside emulation.
    EXPECT_EQ(controls, (std::vector<uint8_t>{0x80 | 0x60 | 0x10, 0x80 | 0x60 | 0x18}));
    qsl_set_mode(qsl_mode_up);
    controls.clear();
    qsl_reset_pulse(qsl());
    // In emulation a 16-bit L half gives 0x20; RESET low, then high.
    EXPECT_EQ(controls, (std::vector<uint8_t>{0x20 | 0x08, 0x20 | 0x18}));
    EXPECT_EQ(qsl_exception_store_lines(qsl()),
              (std::vector<std::string>{"EXCEPTION.RESET", "EXCEPTION.RESETPOL - ", "EXCEPTION.NMIPOL - ",
                                        "EXCEPTION.NMIBREAK OFF", ""}));
}

TEST_F(device_fixture, MapAllocationGivesTheModulesTheirConfiguration) {
    // A 16 KB BUS8 ROM range: the first half gets word 0x22 in the image
    // and in its unit slot, and the range's bytes land in that half.
    qsl_state& s = qsl();
    map_apply(s.map, 0x8000, 0xBFFF, true, map_op_row(mr_rom), map_target{});
    qsl_map_changed(s);
    EXPECT_EQ(s.modules.config_image[0], 0x22u);
    EXPECT_FALSE(s.loaded);
    qsl_fill_units(s);
    EXPECT_EQ(s.units.slots[0].config_word, 0x22u);
    const uint8_t v[2] = {0x5A, 0xA5};
    ASSERT_EQ(qsl_write(0x8010, qsl_class_target, v, 2, true), 1);
    uint8_t b[2] = {};
    ASSERT_EQ(qsl_read(0x10, qsl_module_class + 1, b, 2), 1);
    EXPECT_EQ(std::memcmp(b, v, 2), 0);
}

TEST(qsl_addresses, ClassPrefixesAndTheirTexts) {
    uint32_t c = 99;
    EXPECT_TRUE(qsl_class_of("C", &c));
    EXPECT_EQ(c, qsl_class_target);
    EXPECT_TRUE(qsl_class_of("e2h", &c));
    EXPECT_EQ(c, qsl_module_class + 4);
    EXPECT_TRUE(qsl_class_of("E1L", &c));
    EXPECT_EQ(c, qsl_module_class + 1);
    for (const char* bad : {"E0L", "E1X", "D", "E10L", ""}) EXPECT_FALSE(qsl_class_of(bad, &c)) << bad;
    EXPECT_EQ(qsl_address_text(0x1234, qsl_module_class + 4), "E2H:00001234");
    EXPECT_EQ(qsl_address_text(0xFFFFFFFF, qsl_class_target), "  C:FFFFFFFF");
}

}  // namespace
}  // namespace ksx::test

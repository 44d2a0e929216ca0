// The module-bus access of the debugger core against the emulated probe:
// the probe's link from its configuration text, every cycle family keeping
// what is written, the trace module's registers where a trace unit stands, a planted stuck bit, no probe answering false, and the
// firmware update that takes a new image only when it arrived whole.
#include "debug/module_bus.h"

#include <vector>

#include "debug_fixture.h"

namespace ksx::test {
namespace {

struct module_bus_test : debug_test {
    void TearDown() override {
        module_bus_reset();
        debug_test::TearDown();
    }
};

TEST_F(module_bus_test, ConfigurationNamesTheLinkAndTheFaults) {
    struct row {
        const char* text;
        bool connected;
        probe_link_kind link;
        int stuck_store;
        int drop;
    };
    const row rows[] = {
        {nullptr, false, plk_none, -1, 0},
        {"", false, plk_none, -1, 0},
        {"serial", false, plk_none, -1, 0},
        {"usb", true, plk_usb, -1, 0},
        {"eth,drop=3", true, plk_eth2, -1, 3},
        {"usb,stuck=FM:0x21:0x04", true, plk_usb, eps_controller_1 + 1, 0},
        {"usb,stuck=QQ:1:1", true, plk_usb, -1, 0},
    };
    for (const row& r : rows) {
        emulated_probe p;
        EXPECT_EQ(emulated_probe_configure(p, r.text), r.connected) << (r.text ? r.text : "null");
        EXPECT_EQ(p.link, r.link);
        EXPECT_EQ(p.stuck.store, r.stuck_store);
        EXPECT_EQ(p.drop_at_piece, r.drop);
    }
}

TEST_F(module_bus_test, EveryFamilyKeepsWhatIsWrittenApart) {
    ASSERT_TRUE(emulated_probe_configure(module_bus().probe, "usb"));
    struct row {
        int family, sub;
    };
    const row rows[] = {{mbf_controller, 1}, {mbf_controller, 2}, {mbf_controller, 3}, {mbf_config, 0},
                        {mbf_probe_unit, 0}, {mbf_probe_unit, 1}, {mbf_probe_unit, 2}, {mbf_probe_unit, 3},
                        {mbf_module, 0},     {mbf_module, 1},     {mbf_module, 2},     {mbf_module, 3},
                        {mbf_trace, 0}};
    uint8_t value = 0x40;
    for (const row& r : rows) {
        const uint8_t data[2] = {value, uint8_t(value + 1)};
        EXPECT_TRUE(module_bus_write(nullptr, r.family, r.sub, 0x30, data, 2, 1));
        value = uint8_t(value + 2);
    }
    value = 0x40;
    for (const row& r : rows) {
        uint8_t got[2] = {};
        EXPECT_TRUE(module_bus_read(nullptr, r.family, r.sub, 0x30, got, 2, 1));
        EXPECT_EQ(got[0], value) << r.family << "/" << r.sub;
        EXPECT_EQ(got[1], value + 1) << r.family << "/" << r.sub;
        value = uint8_t(value + 2);
    }
}

// The registers of a trace unit behind the trace module: its first four
// bytes; a write of 0xFF to the last reads back as 1 (a switch).
struct trace_registers {
    uint8_t r[4] = {};
    static bool read(void* c, uint32_t offset, uint8_t* out) {
        if (offset >= 4) return false;
        *out = static_cast<trace_registers*>(c)->r[offset];
        return true;
    }
    static bool write(void* c, uint32_t offset, uint8_t value) {
        if (offset >= 4) return false;
        static_cast<trace_registers*>(c)->r[offset] = offset == 3 ? uint8_t(value != 0) : value;
        return true;
    }
};

TEST_F(module_bus_test, TraceModuleRegistersAreTheTraceUnitsOwn) {
    trace_registers unit;
    module_bus().probe.trace_unit = {&unit, trace_registers::read, trace_registers::write};
    // Configuring the probe again keeps the unit.
    ASSERT_TRUE(emulated_probe_configure(module_bus().probe, "eth"));
    const uint8_t data[6] = {0x11, 0x22, 0x33, 0xFF, 0x55, 0x66};
    ASSERT_TRUE(module_bus_write(nullptr, mbf_trace, 0, 0, data, 6, 1));
    EXPECT_EQ(unit.r[0], 0x11);
    EXPECT_EQ(unit.r[3], 1);
    uint8_t got[6] = {};
    ASSERT_TRUE(module_bus_read(nullptr, mbf_trace, 0, 0, got, 6, 1));
    const uint8_t want[6] = {0x11, 0x22, 0x33, 0x01, 0x55, 0x66};
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>(want, want + 6));
    // The unit changes on its own: the bus reads what it holds now.
    unit.r[1] = 0x99;
    ASSERT_TRUE(module_bus_read(nullptr, mbf_trace, 0, 1, got, 1, 1));
    EXPECT_EQ(got[0], 0x99);
    // Other families never reach the unit.
    ASSERT_TRUE(module_bus_write(nullptr, mbf_module, 2, 0, data, 1, 1));
    EXPECT_EQ(unit.r[0], 0x11);
}

TEST_F(module_bus_test, StuckBitReadsAsZeroAndNoProbeReadsNothing) {
    ASSERT_TRUE(emulated_probe_configure(module_bus().probe, "usb,stuck=FD:0x10:0x08"));
    const uint8_t ff = 0xFF;
    ASSERT_TRUE(module_bus_write(nullptr, mbf_module, 0, 0x10, &ff, 1, 1));
    uint8_t got = 0;
    ASSERT_TRUE(module_bus_read(nullptr, mbf_module, 0, 0x10, &got, 1, 1));
    EXPECT_EQ(got, 0xF7);
    module_bus_reset();
    got = 0x5A;
    EXPECT_FALSE(module_bus_read(nullptr, mbf_module, 0, 0x10, &got, 1, 1));
    EXPECT_EQ(got, 0x5A) << "the buffer is left as it was";
    EXPECT_FALSE(module_bus_write(nullptr, mbf_module, 0, 0x10, &ff, 1, 1));
}

TEST_F(module_bus_test, FirmwareIsTakenOnlyWhole) {
    ASSERT_TRUE(emulated_probe_configure(module_bus().probe, "usb,drop=5"));
    std::vector<uint8_t> first(49152), second(65536);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7);
    for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(i * 3 + 1);
    EXPECT_EQ(probe_eth_firmware_write(first.data(), uint32_t(first.size())), 1) << "not the link in use";
    EXPECT_EQ(probe_usb_firmware_write(first.data(), uint32_t(first.size())), 0);
    EXPECT_EQ(module_bus().probe.firmware, first);
    // Pieces 4 to 7: the link drops at the fifth piece seen.
    EXPECT_EQ(probe_usb_firmware_write(second.data(), uint32_t(second.size())), 1);
    EXPECT_EQ(module_bus().probe.firmware, first) << "the previous firmware stays";
    EXPECT_EQ(probe_usb_firmware_write(second.data(), uint32_t(second.size())), 0);
    EXPECT_EQ(module_bus().probe.firmware, second);
    EXPECT_EQ(probe_usb_firmware_write(second.data(), 0), 0);
}

TEST_F(module_bus_test, PiecesOutOfOrderAreRefused) {
    emulated_probe p;
    ASSERT_TRUE(emulated_probe_configure(p, "usb"));
    uint8_t piece[8] = {};
    put_u32le(piece, 4);  // a piece at offset 4 with nothing before it
    EXPECT_EQ(emulated_probe_transfer(p, probe_transfer_firmware, piece, sizeof piece), 0);
    put_u32le(piece, 0x80000000u);
    EXPECT_EQ(emulated_probe_transfer(p, probe_transfer_firmware, piece, sizeof piece), 1);
    EXPECT_EQ(p.firmware.size(), 4u);
    EXPECT_EQ(emulated_probe_transfer(p, probe_transfer_firmware, piece, 3), 0) << "no room for the offset";
}

}  // namespace
}  // namespace ksx::test

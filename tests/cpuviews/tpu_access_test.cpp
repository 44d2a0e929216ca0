// The TPU access layer over a register file of our own: the run-state
// poll, the reads that read-all leaves out, the failures of the injection
// test, the injection's shift sequence, read-only registers and the
// memory image's end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cpuviews/tpu/tpu_access.h"

namespace ksx::test {
namespace {

// Registers by address; reads give the stored value (the shift output a
// fixed one), every write is logged.
struct fake_tpu {
    std::map<uint32_t, uint16_t> regs;
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    std::vector<std::string> warnings;
    uint32_t control_word = 0;
    int fail_reads_at = -1;
    bool gone = false;
    tpu_bus bus() {
        tpu_bus b;
        b.read16 = [this](uint32_t a, uint16_t* v) {
            if (int(a) == fail_reads_at) return 16;
            *v = regs[a];
            return 1;
        };
        b.write16 = [this](uint32_t a, uint16_t v) {
            writes.push_back({a, v});
            regs[a] = v;
            return 1;
        };
        b.read32 = [this](uint32_t, uint32_t* v) {
            *v = control_word;
            return 1;
        };
        b.write32 = [this](uint32_t, uint32_t v) {
            control_word = v;
            return 1;
        };
        b.target_gone = [this] { return gone; };
        b.warning = [this](const char* k) { warnings.push_back(k); };
        return b;
    }
    int writes_to(uint32_t a) const {
        int n = 0;
        for (const auto& w : writes) n += w.first == a;
        return n;
    }
};

constexpr uint32_t base = 0xFFF000;
constexpr uint32_t tcr = base + 0xE02, dscr = base + 0xE04, dssr = base + 0xE06, shift_in = base + 0xA30,
                   shift_out = base + 0xA32, shift_count = base + 0xA34, control = base + 0xA38,
                   dcnr = base + 0xE26, cisr = base + 0xE20, mcr = base + 0xE00, param = base + 0xF00;

struct tpu_fixture : ::testing::Test {
    fake_tpu fake;
    tpu_debug_state t;
    void SetUp() override {
        t.bus = fake.bus();
        tpu_init(t, base, true, false);
    }
    void halt(uint16_t channel_bits) {
        fake.regs[control] = 0x1;
        fake.regs[dscr] = 0x8000;
        fake.regs[dcnr] = channel_bits;
    }
};

TEST_F(tpu_fixture, PollStateRunningHaltedIdleAndSize) {
    EXPECT_EQ(tpu_poll_state(t), 1);
    EXPECT_EQ(t.state, tpu_running);

    // A breakpoint hit (DSSR 0x80) without the halt bit: DSCR gets it.
    fake.regs[control] = 0x1;
    fake.regs[dssr] = 0x88;
    fake.regs[dscr] = 0x0025;
    fake.regs[dcnr] = 0x4;
    fake.regs[mcr] = 0x20;
    t.regs_valid = true;
    t.image_valid = true;
    EXPECT_EQ(tpu_poll_state(t), 1);
    EXPECT_EQ(t.state, 0x8088);
    EXPECT_FALSE(t.regs_valid);
    // Entering the halted state clears the breakpoint enables.
    EXPECT_EQ(fake.regs[dscr], 0x8000);
    // TPU2 with the large memory: 2048 words, the image read again.
    EXPECT_EQ(t.size, 2048);
    EXPECT_FALSE(t.image_valid);

    // Halted with no channel in service: idle, and it stays idle.
    tpu_init(t, base, true, false);
    halt(0);
    fake.regs[dssr] = 0;
    EXPECT_EQ(tpu_poll_state(t), 1);
    EXPECT_EQ(t.state, tpu_halted_idle);
    EXPECT_EQ(tpu_poll_state(t), 1);
    EXPECT_EQ(t.state, tpu_halted_idle);

    // A failed access: state unknown; with the target gone, error 6.
    fake.fail_reads_at = int(control);
    EXPECT_EQ(tpu_poll_state(t), 16);
    EXPECT_EQ(t.state, tpu_state_unknown);
    fake.gone = true;
    EXPECT_EQ(tpu_poll_state(t), tpu_err_timeout);
}

TEST_F(tpu_fixture, WithoutReadAllOnlyScanRegistersAndNoInjection) {
    halt(0x4);
    t.read_all = false;
    fake.regs[shift_out] = 0xABCD;
    ASSERT_EQ(tpu_read_registers(t), 1);
    EXPECT_EQ(t.regs[tpu_upc], 0xABCDu >> 7);  // nine bits
    EXPECT_EQ(t.regs[tpu_bcr], 0xABCDu);
    EXPECT_EQ(t.regs[tpu_hscr], 0xABCDu);
    EXPECT_EQ(t.regs[tpu_break_channel], 0xAu);
    EXPECT_EQ(t.regs[tpu_uinst], 0xABCDABCDu);
    EXPECT_EQ(fake.writes_to(param), 0);
    EXPECT_EQ(fake.writes_to(cisr), 0);
    for (const auto& w : fake.writes) EXPECT_FALSE(w.first == shift_in && w.second == 0xFFFB) << "injected";
}

TEST_F(tpu_fixture, ReadAllFailsWithoutAChannelInService) {
    // Halted between services: the read runs and finds no channel; the
    // array stays invalid and the window gets the error.
    halt(0);
    EXPECT_EQ(tpu_refresh(t), tpu_err_access);
    EXPECT_FALSE(t.regs_valid);
    EXPECT_EQ(t.error, tpu_err_access);
    EXPECT_EQ(fake.warnings, (std::vector<std::string>{"#tpu_nochserv"}));
    // Running: error 6 without touching the registers.
    fake.regs[control] = 0;
    EXPECT_EQ(tpu_refresh(t), tpu_err_timeout);
    // A channel in service whose interrupt status never comes: two tries.
    fake.warnings.clear();
    halt(0x4);
    EXPECT_EQ(tpu_read_registers(t), tpu_err_access);
    EXPECT_EQ(fake.warnings, (std::vector<std::string>{"#tpu_nochisr"}));
    EXPECT_EQ(t.regs[tpu_flush], 1u);
}

TEST_F(tpu_fixture, InjectionShiftsTheHalvesThroughTheShiftInput) {
    halt(0x4);
    fake.writes.clear();
    ASSERT_EQ(tpu_write_register(t, tpu_uinst, 0x12345678), 1);
    // Count 0x1000, low half, a shift pulse; count 0x1000, high half, pulse.
    std::vector<std::pair<uint32_t, uint16_t>> shifts;
    for (const auto& w : fake.writes)
        if (w.first == shift_in || w.first == shift_count || (w.first == control && (w.second & 0x4)))
            shifts.push_back(w);
    ASSERT_EQ(shifts.size(), 6u);
    EXPECT_EQ(shifts[0], std::make_pair(shift_count, uint16_t(0x1000)));
    EXPECT_EQ(shifts[1], std::make_pair(shift_in, uint16_t(0x5678)));
    EXPECT_EQ(shifts[2].first, control);
    EXPECT_EQ(shifts[3], std::make_pair(shift_count, uint16_t(0x1000)));
    EXPECT_EQ(shifts[4], std::make_pair(shift_in, uint16_t(0x1234)));
    EXPECT_EQ(shifts[5].first, control);
    // The strobe bit is not kept: the last write of the test control
    // (leaving debug access) has neither the pulse nor the access bit.
    uint16_t last_control = 0;
    for (const auto& w : fake.writes)
        if (w.first == control) last_control = w.second;
    EXPECT_EQ(last_control & (0x4 | 0x1000), 0);
}

TEST_F(tpu_fixture, ReadOnlyRegistersAndTheHaltedRule) {
    halt(0x4);
    for (int index : {int(tpu_mer), int(tpu_trans), int(tpu_ip), int(tpu_bcr_after)}) {
        fake.writes.clear();
        EXPECT_EQ(tpu_write_register(t, index, 0x55), 1);
        EXPECT_EQ(fake.writes_to(param), 0) << index;
        EXPECT_EQ(fake.writes_to(shift_in), 0) << index;
    }
    // A register without scan path needs the halted TPU; LINK does not.
    fake.regs[control] = 0;
    EXPECT_EQ(tpu_write_register(t, tpu_a, 1), tpu_err_timeout);
    EXPECT_EQ(tpu_write_register(t, tpu_link, 0x8001), 1);
    EXPECT_EQ(fake.regs[base + 0xE22], 0x8001);
    // Breakpoint addresses need it too; conditions alone do not.
    EXPECT_EQ(tpu_arm_breakpoints(t, 0x20, -1, 0), tpu_err_timeout);
    EXPECT_EQ(tpu_arm_breakpoints(t, -1, -1, tpu_break_bh), 1);
    EXPECT_EQ(fake.regs[dscr] & 0x3F, int(tpu_break_bh));
}

TEST_F(tpu_fixture, MemoryBeyondTheLastWordReadsZero) {
    t.image.assign(2048 * 4, 0xEE);
    t.branch_sources.assign(2048, -1);
    t.size = 512;
    t.image_valid = true;
    uint8_t b[8];
    ASSERT_EQ(tpu_memory_read(t, 512 * 4 - 4, b, 8), 1);
    EXPECT_EQ(b[3], 0xEE);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[7], 0);
}

TEST_F(tpu_fixture, VariantsAndInstances) {
    tpu_init(t, 0x300000, true, true);
    EXPECT_EQ(t.type, 3);
    EXPECT_EQ(t.variant, tpu_variant_usiu);
    EXPECT_EQ(t.step_mode, 3);
    EXPECT_EQ(t.base, 0x304000u);
    EXPECT_EQ(t.offsets[tpu_slot_test_control], 0x2E);
    EXPECT_EQ(t.offsets[tpu_slot_shift_in], tpu_no_register);
    t.instance = 3;
    t.immr = 0x4;
    t.regs_valid = true;
    tpu_setup_variant(t);
    EXPECT_EQ(t.base, 0x305C00u + 4 * 0x200000u);
    // The variant-2 run state comes from the control word's bit 31.
    t.bus = fake.bus();
    fake.control_word = 0;
    EXPECT_EQ(tpu_poll_state(t), 1);
    EXPECT_EQ(t.state, tpu_running);
}

}  // namespace
}  // namespace ksx::test

// VM mode: instructions run in the host's simulator against the VM pages
// where they exist and target memory elsewhere; VM.OFF writes the
// registers back, and a run refuses more than 32 stop addresses.
#include <gtest/gtest.h>

#include "data_command_fixture.h"
#include "debug/vm_memory.h"
#include "simcmd/vm_mode.h"

namespace ksx::test {
namespace {

constexpr uint32_t addi(uint32_t rt, uint32_t ra, int16_t imm) {
    return 14u << 26 | rt << 21 | ra << 16 | uint16_t(imm);
}
constexpr uint32_t stw(uint32_t rs, uint32_t ra, int16_t d) { return 36u << 26 | rs << 21 | ra << 16 | uint16_t(d); }
constexpr uint32_t lwz(uint32_t rt, uint32_t ra, int16_t d) { return 32u << 26 | rt << 21 | ra << 16 | uint16_t(d); }

constexpr command_record vm_top[] = {
    cmd_header(),
    cmd_include(fixture_top),
    cmd_include(vm_group),
    cmd_end(),
};

struct vm_test : data_command_test {
    void SetUp() override {
        data_command_test::SetUp();
        dev->commands = vm_top;
        device_activate_tables(dev);
        vm_mode_reset(vm_mode());
        d.run.vm_mode_active = vm_mode_active;
        d.run.replay_step = vm_replay_step;
        d.registers.words[regw::valid] = 1;
        d.registers.words[regw::pc] = 0x100;
    }
    void TearDown() override {
        vm_mode_reset(vm_mode());
        data_command_test::TearDown();
    }
    void put_long(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) target.bytes[a + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
};

TEST_F(vm_test, StepsRunOnTheHostAndLoadsPreferTheVm) {
    // The VM's pages are 64 KB: its page at 0x10000 leaves the code to the target.
    put_long(0x100, 15u << 26 | 3u << 21 | 1);  // lis r3, 1
    put_long(0x104, lwz(4, 3, 0x2000));         // r4 = [0x12000]
    put_long(0x108, addi(5, 0, 7));
    put_long(0x10C, stw(5, 3, 0x2004));         // [0x12004] = 7
    put_long(0x2000, 0x11223344);               // what the target holds there
    EXPECT_EQ(run("VM.ON"), "");
    ASSERT_TRUE(vm_mode().on);
    EXPECT_EQ(d.registers.words[regw::program_class], vm_program_class);
    // The VM holds a page at 0x10000 after VM.ON freed it: the load sees the VM.
    const uint8_t vm_word[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    uint8_t* page = nullptr;
    uint32_t n = 0;
    page = vm_memory_page(d.vm, 0x12000, 4, &n, true);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(vm_memory_write(d.vm, 0x12000, vm_word, 4));
    const size_t target_writes = target.writes.size();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(vm_step(d)) << i;
    EXPECT_EQ(d.registers.words[3], 0x10000u);
    EXPECT_EQ(d.registers.words[4], 0xAABBCCDDu);
    EXPECT_EQ(d.registers.words[regw::pc], 0x110u);
    uint8_t stored[4];
    ASSERT_TRUE(vm_memory_read(d.vm, 0x12004, stored, 4, false));
    EXPECT_EQ(stored[3], 7);
    EXPECT_EQ(target.writes.size(), target_writes) << "the store went to the VM, not the target";
    EXPECT_EQ(long_at(0x2004), 0u);
    // Outside the VM's pages a load reads the target.
    EXPECT_FALSE(vm_memory_present(d.vm, 0x2000));
}

TEST_F(vm_test, OnTwiceKeepsTheStateAndOffWritesTheRegisters) {
    put_long(0x100, addi(3, 0, 5));
    EXPECT_EQ(run("VM.ON"), "");
    ASSERT_TRUE(vm_step(d));
    EXPECT_EQ(run("VM.ON"), "");
    EXPECT_EQ(d.registers.words[3], 5u) << "a second VM.ON keeps the simulator state";
    EXPECT_EQ(d.registers.words[regw::pc], 0x104u);
    EXPECT_EQ(run("VM.OFF"), "");
    EXPECT_FALSE(vm_mode().on);
    EXPECT_EQ(run("VM.OFF"), "");
    EXPECT_EQ(run("VM"), "");
}

TEST_F(vm_test, RunStopsAtAnAddressAndRefusesMoreThan32) {
    for (uint32_t i = 0; i < 8; ++i) put_long(0x100 + 4 * i, addi(3, 3, 1));
    EXPECT_EQ(run("VM.ON"), "");
    std::vector<address_value> stops(33);
    for (size_t i = 0; i < stops.size(); ++i) stops[i].offset = 0x1000 + uint32_t(i);
    EXPECT_EQ(vm_run_until(d, stops), -2);
    EXPECT_EQ(d.registers.words[regw::pc], 0x100u) << "nothing was run";
    stops.resize(2);
    stops[1].offset = 0x10C;
    EXPECT_EQ(vm_run_until(d, stops), 1);
    EXPECT_EQ(d.registers.words[3], 3u);
}

TEST_F(vm_test, AFailedFetchEndsTheStepWithTheError) {
    EXPECT_EQ(run("VM.ON"), "");
    vm_mode().context.reg[rw::pc] = 0x20000;  // beyond the 64 KB target: the read fails
    d.backend.installed = {[](void*, link_request& r, request_length_word, uint32_t) {
                               link_set_result(r, emu_err_bus_error);
                               return 16;
                           },
                           nullptr, nullptr, "failing"};
    EXPECT_FALSE(vm_step(d));
    EXPECT_FALSE(vm_mode().run);
}

}  // namespace
}  // namespace ksx::test

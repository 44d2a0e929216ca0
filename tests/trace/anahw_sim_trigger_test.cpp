// The simulated probe's trigger logic over hand-built tables: the bus
// analyzer's data comparator as an input line of the trigger RAM, the
// on-chip unit's sampling switched on by a comparator hit, its dead time,
// and the break and output lines both units drive.
#include <gtest/gtest.h>

#include "trace/analyzer/anahw_sim_trigger.h"

namespace ksx::test {
namespace {

constexpr uint32_t neutral_word = 0x00F00100u;

TEST(AnahwSimTrigger, BusDataComparatorSelectsTheSampledCycles) {
    // One level; multiplexer 0 selects _DSEL (code 4), whose RAM address bit
    // is bit 4: those words sample. Comparator A watches the low halfword
    // (width W0, value 0x1234: lanes 2 and 3 compared).
    anahw_sim_trigger_unit t;
    t.kind = atk_bus;
    t.ram.assign(16384, neutral_word);
    for (uint32_t a = 0; a < 16384; ++a)
        if (a & 0x10) t.ram[a] |= 1;
    t.setup[6] = 4;
    t.setup[18] = 2;
    t.setup[19] = 0x03 | 0xC0;
    t.setup[22] = 0x12;
    t.setup[23] = 0x34;
    anahw_sim_trigger_restart(t);
    struct row {
        uint32_t data;
        int kind;
        bool sampled;
    } rows[] = {
        {0x00001234, 1, true}, {0xABCD1234, 2, true}, {0x00001235, 1, false}, {0x12340000, 1, false},
        {0x00001234, 0, false},  // a fetch is no data cycle
    };
    uint64_t time = 0;
    for (const row& r : rows) {
        time += 100000;
        EXPECT_EQ(anahw_sim_trigger_cycle(t, 0x100, r.data, r.kind, 4, time).sample, r.sampled)
            << std::hex << r.data << " kind " << r.kind;
    }
}

TEST(AnahwSimTrigger, OnchipSamplingStartsOffUntilTheComparatorSwitchesItOn) {
    // Level 0: multiplexer 0 watches _SEL0 (code 1); every entry samples,
    // the entries with the multiplexer's output (index bit 3) switch
    // sampling on. The start state says SAMPLE.ON is used: sampling is off.
    anahw_sim_trigger_unit t;
    t.kind = atk_onchip;
    t.images.assign(4096, 0);
    for (int i = 0; i < 128; ++i) {
        uint64_t e = uint64_t(1) << 12 | uint64_t(1) << 28;
        if (i & 8) e |= uint64_t(1) << 13;
        for (int b = 0; b < 8; ++b) t.images[size_t(8 * i + b)] = uint8_t(e >> (8 * b));
    }
    t.counter_setup[28] = 0x10;
    t.comparators[0].push_back({0x200, 0x20F, 7});
    anahw_sim_trigger_restart(t);
    const uint32_t addresses[] = {0x100, 0x204, 0x100};
    const bool sampled[] = {false, true, true};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(anahw_sim_trigger_cycle(t, addresses[i], 0, 0, 4, uint64_t(i) * 100000).sample, sampled[i]) << i;
}

// Level 0 of an on-chip image whose entries all hold `plain`, and those
// whose index has multiplexer 0's output (bit 3) `hit`; multiplexer 0
// watches _SEL0, which the comparator drives for 0x200-0x20F.
anahw_sim_trigger_unit onchip_unit(uint64_t plain, uint64_t hit) {
    anahw_sim_trigger_unit t;
    t.kind = atk_onchip;
    t.images.assign(4096, 0);
    for (int i = 0; i < 128; ++i) {
        const uint64_t e = (i & 8 ? hit : plain) | uint64_t(1) << 28;
        for (int b = 0; b < 8; ++b) t.images[size_t(8 * i + b)] = uint8_t(e >> (8 * b));
    }
    t.comparators[0].push_back({0x200, 0x20F, 7});
    anahw_sim_trigger_restart(t);
    return t;
}

constexpr uint64_t bit(int n) { return uint64_t(1) << n; }

TEST(AnahwSimTrigger, OnchipHoldLeavesTheNextCyclesUnread) {
    // The hit samples and marks and holds three cycles (thermometer code
    // 0b111): the next three cycles, hits or not, are sampled as the held
    // entry says and make no marks; the fourth is read again.
    anahw_sim_trigger_unit t = onchip_unit(0, bit(12) | bit(18) | bit(15) | uint64_t(7) << 48);
    struct row {
        uint32_t address;
        bool sampled;
        uint8_t marks;
    } rows[] = {{0x204, true, 1}, {0x100, true, 0}, {0x204, true, 0}, {0x100, true, 0}, {0x100, false, 0},
                {0x204, true, 1}};
    uint64_t time = 0;
    int n = 0;
    for (const row& r : rows) {
        const anahw_trigger_result d = anahw_sim_trigger_cycle(t, r.address, 0, 0, 4, time += 100000);
        EXPECT_EQ(d.sample, r.sampled) << n;
        EXPECT_EQ(d.marks, r.marks) << n;
        ++n;
    }
}

TEST(AnahwSimTrigger, ActionsDriveTheBreakAndTheOutputLines) {
    // On-chip: BREAK.PROGRAM, OUT.B, BUS.A and the pulse on a hit.
    anahw_sim_trigger_unit t = onchip_unit(bit(12), bit(12) | bit(25) | bit(23) | bit(17) | bit(19));
    anahw_trigger_result d = anahw_sim_trigger_cycle(t, 0x100, 0, 0, 4, 100000);
    EXPECT_FALSE(d.break_program);
    EXPECT_EQ(t.outputs, 0);
    d = anahw_sim_trigger_cycle(t, 0x208, 0, 1, 4, 200000);
    EXPECT_TRUE(d.break_program);
    EXPECT_EQ(t.outputs, aol_out_b | aol_bus_a | aol_pulse);
    anahw_sim_trigger_cycle(t, 0x100, 0, 0, 4, 300000);
    EXPECT_EQ(t.outputs, 0);
    EXPECT_EQ(t.outputs_seen, aol_out_b | aol_bus_a | aol_pulse);
    EXPECT_EQ(t.output_cycles[1], 1u);

    // Bus analyzer: Out.A and the bus lines are low-active; the word's
    // trigger bit also breaks the program.
    anahw_sim_trigger_unit b;
    b.kind = atk_bus;
    b.ram.assign(16384, neutral_word & ~(1u << 8) & ~(1u << 22));
    b.ram[0] |= 2;  // status lines all low: a fetch of four bytes
    anahw_sim_trigger_restart(b);
    d = anahw_sim_trigger_cycle(b, 0x100, 0, 0, 4, 100000);
    EXPECT_TRUE(d.break_program);
    EXPECT_EQ(b.outputs, aol_out_a | aol_bus_c);
}

}  // namespace
}  // namespace ksx::test

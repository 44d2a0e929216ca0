// The simulated PowerQUICC II trace module's address comparators: the
// cycle word each option table reads, the counter conditions, and the
// trace actions' gating of what is recorded.
#include <gtest/gtest.h>

#include <string>

#include "trace/analyzer/anahw_sim.h"

namespace ksx::test {
namespace {

TEST(AnahwSimComparators, CycleWordPerTable) {
    struct row {
        bool newer, extended;
        int kind;
        uint32_t width, word;
    } rows[] = {
        {false, false, asc_fetch, 4, 0x800 | 0x000},      // read, fetch, TSIZ 0 in bits 9-10
        {false, false, asc_read, 2, 0x800 | 0x40 | 0x400},  // read, data, TSIZ 2
        {false, false, asc_write, 4, 0x40},               // write, data
        {false, true, asc_read, 1, 0x800 | 0x1000 | 0x200}, // data in bit 12
        {true, false, asc_fetch, 4, 0x41},                // read, TSIZ 4 in bits 4-7
        {true, false, asc_write, 8, 0x00},                // write, 8 bytes: TSIZ 0
    };
    for (const row& r : rows) {
        anahw_sim_comparator_unit u;
        u.newer_table = r.newer;
        u.extended_cycles = r.extended;
        EXPECT_EQ(anahw_sim_cycle_word(u, r.kind, r.width), r.word) << r.newer << " " << r.kind << " " << r.width;
    }
}

// One comparator on writes to 0x2000 with an action and a counter
// condition: the hits (1-based) on which it acts.
TEST(AnahwSimComparators, CounterConditions) {
    struct row {
        uint8_t action, condition;
        uint32_t value;
        const char* acts;  // per hit 1..5: 'x' acts, '.' not
    } rows[] = {
        {2, 0x00, 3, "xxxxx"},  // direct
        {2, 0x04, 3, "...xx"},  // GT 3
        {1, 0x44, 2, "xx..."},  // LE 2
    };
    for (const row& r : rows) {
        anahw_sim_comparator_unit setup;
        setup.counter_value = r.value;
        anahw_sim_address_comparator& c = setup.comp[0];
        c.present = true;
        c.any_address = false;
        c.start = c.end = 0x2000;
        c.cycle_value = 0;
        c.cycle_mask = ~1u;  // writes only (newer table: bit 0 is read)
        c.action = r.action;
        c.counter_condition = r.condition;
        anahw_sim_comparator_unit u;
        anahw_sim_comparators_load(u, setup);
        anahw_trigger_result miss{};
        anahw_sim_comparators_cycle(u, 0x2000, asc_read, 4, miss);
        anahw_sim_comparators_cycle(u, 0x2004, asc_write, 4, miss);
        EXPECT_FALSE(miss.trigger || miss.break_program);
        for (int hit = 0; hit < 5; ++hit) {
            anahw_trigger_result res{};
            anahw_sim_comparators_cycle(u, 0x2000, asc_write, 4, res);
            const bool acted = r.action == 2 ? res.break_program : res.trigger;
            EXPECT_EQ(acted, r.acts[hit] == 'x') << int(r.condition) << " hit " << hit + 1;
            EXPECT_EQ(res.trigger || res.break_program, acted);
        }
    }
}

// TON on 0x2000 and TOFF on 0x3000 (older table: TON 3, TOFF 5): nothing
// is recorded before the TON hit, the TOFF hit is the last recorded; the
// same set-up sent again keeps the state, a reload starts over.
TEST(AnahwSimComparators, TraceOnOffGatesTheRecording) {
    anahw_sim_comparator_unit setup;
    setup.newer_table = false;
    setup.comp[0] = {true, false, 0x2000, 0x2000, 0, 0xFFFFFFFFu, 0, 3};
    setup.comp[1] = {true, false, 0x3000, 0x3000, 0, 0xFFFFFFFFu, 0, 5};
    anahw_sim_comparator_unit u;
    anahw_sim_comparators_load(u, setup);
    const uint32_t trail[] = {0x1000, 0x2000, 0x1004, 0x3000, 0x1008};
    const bool sampled[] = {false, true, true, true, false};
    for (int i = 0; i < 5; ++i) {
        anahw_trigger_result r{};
        anahw_sim_comparators_cycle(u, trail[i], asc_read, 4, r);
        EXPECT_EQ(r.sample, sampled[i]) << i;
        if (i == 2) {
            anahw_sim_comparators_load(u, setup);
            EXPECT_TRUE(u.trace_on);
            EXPECT_EQ(u.loads, 1u);
        }
    }
    setup.comp[1].start = setup.comp[1].end = 0x3004;
    anahw_sim_comparators_load(u, setup);
    EXPECT_FALSE(u.trace_on);
    EXPECT_EQ(u.loads, 2u);
}

// The MPC5xx/8xx module's watchpoint inputs: per cycle the signals it
// carries (LW0 0x1, IW0 0x4, IW1 0x8) and what is recorded or triggers.
TEST(AnahwSimWatchpoints, TraceActionsGateTheRecording) {
    struct row {
        const char* name;
        uint32_t enable, on, off, trigger;
        uint32_t signals[6];
        const char* recorded;   // per cycle 'x' recorded, '.' not
        const char* triggers;   // per cycle 't' triggers
    } rows[] = {
        {"TraceEnable LW0", 0x1, 0, 0, 0, {0, 0x1, 0, 0x1, 0x4, 0}, ".x.x..", "......"},
        {"TraceON IW0, TraceOFF IW1", 0, 0x4, 0x8, 0, {0, 0x4, 0, 0x8, 0, 0x4}, ".xxx.x", "......"},
        {"TraceTrigger LW0", 0, 0, 0, 0x1, {0, 0, 0x1, 0, 0, 0}, "xxxxxx", "..t..."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        anahw_sim_watchpoint_unit setup, u;
        setup.enable = r.enable, setup.on = r.on, setup.off = r.off, setup.trigger = r.trigger;
        anahw_sim_watchpoints_load(u, setup);
        EXPECT_TRUE(anahw_sim_watchpoints_active(u));
        std::string recorded, triggers;
        for (uint32_t s : r.signals) {
            anahw_trigger_result res{};
            u.signals = s;
            anahw_sim_watchpoints_cycle(u, res);
            recorded += res.sample ? 'x' : '.';
            triggers += res.trigger ? 't' : '.';
        }
        EXPECT_EQ(recorded, r.recorded);
        EXPECT_EQ(triggers, r.triggers);
    }
    // The same set-up again keeps the recording state; a restart goes back
    // to waiting for TraceON.
    anahw_sim_watchpoint_unit setup, u;
    setup.on = 0x4;
    anahw_sim_watchpoints_load(u, setup);
    EXPECT_FALSE(u.trace_on);
    u.signals = 0x4;
    anahw_trigger_result res{};
    anahw_sim_watchpoints_cycle(u, res);
    anahw_sim_watchpoints_load(u, setup);
    EXPECT_TRUE(u.trace_on);
    anahw_sim_watchpoints_restart(u);
    EXPECT_FALSE(u.trace_on);
}

}  // namespace
}  // namespace ksx::test

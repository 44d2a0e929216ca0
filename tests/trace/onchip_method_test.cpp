// The ONCHIP method on a scripted ring: reset per target, the state
// machine and its run hooks, record numbering by MODE, record fields, and
// the method selection of the Trace group.
#include "trace_fixture.h"

namespace ksx::test {
namespace {

using onchip = trace_test;

bool keyword_locked(const trace_store& t, const char* name) {
    const command_record* r = cmd_table_find(t.method_keywords, name);
    return r && cmd_locked(*r);
}

TEST_F(onchip, ResetFollowsTheTargetAndChoosesTheDefaultMethod) {
    // A target without on-chip trace: state 5, ONCHIP refused, ART chosen.
    ring.family = ocf_none;
    onchip_reset(t);
    update_trace_method_menu(t);
    EXPECT_EQ(t.onchip.state, ocs_none);
    EXPECT_EQ(t.onchip.availability, oca_none);
    EXPECT_EQ(t.method, tm_art);
    for (const char* k : {"ANALYZER", "ONCHIP", "KORDIAN", "PROBE"}) EXPECT_TRUE(keyword_locked(t, k)) << k;
    EXPECT_FALSE(keyword_locked(t, "ART"));

    // The simulator: a ring, OFF, the default method.
    ring.family = ocf_simulator;
    onchip_reset(t);
    update_trace_method_menu(t);
    EXPECT_EQ(t.onchip.state, ocs_off);
    EXPECT_EQ(t.onchip.availability, oca_default);
    EXPECT_EQ(t.onchip.size, onchip_simulator_size);
    EXPECT_TRUE(t.onchip.auto_arm);
    EXPECT_FALSE(t.onchip.auto_init);
    EXPECT_EQ(t.method, tm_onchip);
    EXPECT_FALSE(keyword_locked(t, "ONCHIP"));
    EXPECT_TRUE(keyword_locked(t, "ANALYZER"));
    // Every view finds the live source through the current cell.
    EXPECT_EQ(trace_cell_source(t, tc_current), &t.onchip.live);
    EXPECT_EQ(trace_cell_source(t, tc_secondary), &t.onchip_file.source);
    EXPECT_EQ(trace_cell_source(t, tc_ht), nullptr);
}

TEST_F(onchip, OtherHardwareOverridesTheDefaultInTestOrder) {
    onchip_reset(t);
    t.hardware.analyzer = true;
    t.hardware.core_number = 2;
    update_trace_method_menu(t);
    // Analyzer hardware on core 2 is unlocked but not the default.
    EXPECT_FALSE(keyword_locked(t, "ANALYZER"));
    EXPECT_EQ(t.method, tm_onchip);
    t.hardware.core_number = 0;
    update_trace_method_menu(t);
    EXPECT_EQ(t.method, tm_analyzer);
    t.hardware = {};
    t.hardware.dravonel_probe = true;
    t.onchip.availability = oca_explicit;
    update_trace_method_menu(t);
    EXPECT_EQ(t.method, tm_kordian);
    EXPECT_FALSE(keyword_locked(t, "ONCHIP"));
}

TEST_F(onchip, ArmRecordsAndOffMakesTheRecordsReadableNumberedByMode) {
    struct mode_case {
        uint8_t mode;
        int fetches;
        int32_t first, last;
        uint32_t oldest_address;
    };
    // A ring of 8: FIFO keeps the newest 8 as -8..-1; STACK stops at full
    // and gives 0..7 from the first; not full both hold what came.
    const mode_case cases[] = {
        {ocm_fifo, 11, -8, -1, 0x1000 + 4 * 3},
        {ocm_fifo, 5, -5, -1, 0x1000},
        {ocm_stack, 11, 0, 7, 0x1000},
        {ocm_leash, 3, 0, 2, 0x1000},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(int(c.mode) * 100 + c.fetches);
        onchip_reset(t);
        t.onchip.size = 8;
        t.onchip.mode = c.mode;
        onchip_init(t, 0);
        onchip_arm(t, 0);
        EXPECT_EQ(t.onchip.state, ocs_arm);
        EXPECT_TRUE(ring.recording);
        // While armed the source is not readable.
        EXPECT_EQ(trace_source_state(t.onchip.live), tss_not_readable);
        EXPECT_EQ(raised([&] { trace_source_check_state(t.onchip.live); }), "#ana_isarmed");
        ring.run_fetches(c.fetches);
        onchip_off(t, 0);
        EXPECT_FALSE(ring.recording);
        EXPECT_EQ(trace_source_state(t.onchip.live), tss_renumbered);
        EXPECT_EQ(trace_source_first(t.onchip.live), c.first);
        EXPECT_EQ(trace_source_last(t.onchip.live), c.last);
        // The next query without a new recording changes nothing.
        EXPECT_EQ(trace_source_state(t.onchip.live), tss_unchanged);
        const trace_record oldest = read(t.onchip.live, c.first);
        EXPECT_EQ(oldest.address.offset, c.oldest_address);
        // Consecutive records are consecutive fetches.
        for (int32_t n = c.first + 1; n <= c.last; ++n)
            EXPECT_EQ(read(t.onchip.live, n).address.offset, read(t.onchip.live, n - 1).address.offset + 4) << n;
    }
}

TEST_F(onchip, RecordFieldsComeFromTheBusCycle) {
    onchip_reset(t);
    t.onchip.size = 4;
    onchip_init(t, 0);
    onchip_arm(t, 0);
    ring.feed({1000, 0x1000, 0x38600001, 4, occ_fetch});
    ring.feed({2000, 0x2004, 0xA1B2C3D4, 4, occ_write});
    ring.feed({3125, 0x3001, 0x7F, 1, occ_read | occ_failed});
    onchip_off(t, 0);
    trace_source_state(t.onchip.live);
    ASSERT_EQ(trace_source_first(t.onchip.live), -3);

    const trace_record f = read(t.onchip.live, -3);
    EXPECT_EQ(f.status & trs_valid, trs_valid);
    EXPECT_EQ(f.record_class, trace_class_method);
    EXPECT_EQ(f.format, tsk_onchip);
    EXPECT_EQ(f.cycle, uint32_t(tcy_fetch));
    EXPECT_EQ(f.address.access_class, trace_class_program);
    EXPECT_EQ(f.physical.access_class, trace_class_none);
    EXPECT_EQ(trace_record_data_word(f, 0), 0x38600001u);
    EXPECT_EQ(f.data[0], 0x38);  // most significant byte first
    EXPECT_EQ(f.time, 12);       // 1000 ps in ticks of 78.125 ps

    const trace_record w = read(t.onchip.live, -2);
    EXPECT_EQ(w.cycle, uint32_t(tcy_write));
    EXPECT_EQ(w.address.offset, 0x2004u);
    EXPECT_EQ(w.address.access_class, trace_class_data);
    EXPECT_EQ(w.size, 4);
    EXPECT_EQ(w.time, 25);

    const trace_record r = read(t.onchip.live, -1);
    EXPECT_EQ(r.cycle, uint32_t(tcy_read | tcy_special));
    EXPECT_EQ(r.size, 1);
    EXPECT_EQ(r.time, 40);

    // Outside the recording: an empty record of cycle type 8.
    for (int32_t n : {-4, 0, 100}) {
        const trace_record e = read(t.onchip.live, n);
        EXPECT_EQ(e.cycle, uint32_t(tcy_no_access)) << n;
        EXPECT_EQ(e.status, trs_valid) << n;
    }
}

TEST_F(onchip, TheHooksFollowTheRunAsTheAutoFlagsSay) {
    onchip_reset(t);
    t.onchip.size = 16;
    // AutoArm: armed at the start, off at the stop; the records of two runs
    // add up while AutoInit is off.
    for (int run = 0; run < 2; ++run) {
        onchip_before_go_hook(t);
        onchip_go_hook(t);
        EXPECT_EQ(t.onchip.state, ocs_arm);
        ring.run_fetches(3);
        onchip_break_hook(t);
        EXPECT_EQ(t.onchip.state, ocs_off);
    }
    trace_source_state(t.onchip.live);
    EXPECT_EQ(trace_source_first(t.onchip.live), -6);

    // AutoInit empties the buffer before every go.
    t.onchip.auto_init = 1;
    onchip_before_go_hook(t);
    onchip_go_hook(t);
    ring.run_fetches(2);
    onchip_break_hook(t);
    trace_source_state(t.onchip.live);
    EXPECT_EQ(trace_source_first(t.onchip.live), -2);

    // AutoArm OFF: the hooks leave the state alone.
    t.onchip.auto_arm = 0;
    onchip_go_hook(t);
    EXPECT_EQ(t.onchip.state, ocs_off);

    // DISabled: no hook arms or clears.
    t.onchip.auto_arm = 1;
    onchip_program(t, ocs_disable);
    const int clears = ring.clears;
    onchip_before_go_hook(t);
    onchip_go_hook(t);
    EXPECT_EQ(t.onchip.state, ocs_disable);
    EXPECT_EQ(ring.clears, clears);
    // OFF enables it again.
    onchip_off(t, 0);
    EXPECT_EQ(t.onchip.state, ocs_off);
}

TEST_F(onchip, AutoTestRestartsOnlyWhileNoViewHoldsTheRecording) {
    onchip_reset(t);
    t.onchip.auto_test = 1;
    t.view_hold_count = 1;
    onchip_poll_hook(t);
    EXPECT_EQ(t.onchip.state, ocs_off);
    t.view_hold_count = 0;
    onchip_poll_hook(t);
    EXPECT_EQ(t.onchip.state, ocs_arm);
}

TEST_F(onchip, TheBufferIsTouchedOnlyWhileTheTargetCanBeAsked) {
    onchip_reset(t);
    ring.accessible = false;
    const int calls = ring.record_calls;
    onchip_arm(t, 0);
    EXPECT_EQ(ring.record_calls, calls);
    EXPECT_EQ(t.onchip.state, ocs_arm);
    // A stopped recording that cannot be read now stays unreadable.
    onchip_off(t, 0);
    EXPECT_EQ(trace_source_state(t.onchip.live), tss_not_readable);
    ring.accessible = true;
    EXPECT_EQ(trace_source_state(t.onchip.live), tss_renumbered);
}

TEST_F(onchip, ArmWithoutASizeDoesNothing) {
    onchip_reset(t);
    t.onchip.size = 0;
    onchip_arm(t, 0);
    EXPECT_EQ(t.onchip.state, ocs_off);
}

TEST_F(onchip, TdelayPercentages) {
    uint32_t v = 0;
    EXPECT_TRUE(onchip_tdelay_percent("50%", 256, &v));
    EXPECT_EQ(v, 128u);
    EXPECT_TRUE(onchip_tdelay_percent("100% rest", 256, &v));
    EXPECT_EQ(v, 256u);
    EXPECT_FALSE(onchip_tdelay_percent("300", 256, &v));
    // (The keys and positions of the errors are checked through the
    // command line in onchip_sim_test.)
    for (const char* bad : {"101%", "5x%", "%", "50%x", "1000000000000%"})
        EXPECT_NE(raised([&] { onchip_tdelay_percent(bad, 256, &v); }), "") << bad;
}

TEST_F(onchip, SelectingADisabledMethodSwitchesItOffExceptOnTheSimulator) {
    onchip_reset(t);
    onchip_program(t, ocs_disable);
    t.hardware.simulator = true;
    trace_method_select(t, tm_onchip);
    EXPECT_EQ(trace_method_state(t), ocs_disable);
    t.hardware.simulator = false;
    trace_method_select(t, tm_onchip);
    EXPECT_EQ(trace_method_state(t), ocs_off);
    // The group's cells hold copies of the method's sources.
    EXPECT_EQ(t.cells[tc_current], &t.group_cells[tc_current]);
    EXPECT_EQ(t.group_cells[tc_primary], &t.onchip.live);
    trace_method_select(t, tm_art);
    EXPECT_EQ(trace_cell_source(t, tc_current), &t.art.live);
    EXPECT_EQ(trace_method_state(t), 0);
    // LA's current source is its live source.
    trace_method_select(t, tm_la);
    EXPECT_EQ(trace_cell_source(t, tc_current), &t.la.live);
    EXPECT_EQ(trace_cell_source(t, tc_secondary), &t.la.file.source);
    // A method without a unit has no sources.
    trace_method_select(t, tm_kordian);
    EXPECT_EQ(trace_cell_source(t, tc_current), nullptr);
}

}  // namespace
}  // namespace ksx::test

// The trace-module comparators COMP0/COMP1 of the TrOnchip group, its
// TDelay, and the TrOnchip window, on the simulator back-end through the
// command interpreter: the options of both option tables into the
// comparator words, the refused arguments, the pairing flag, the marker
// breakpoint that follows the comparator's address, the watchpoints' trace
// actions giving way, and the window's groups per family with their
// elements running TrOnchip commands.
#include <memory>
#include <string>

#include "cli/interp.h"
#include "debug/breakpoints.h"
#include "debug/core_backend.h"
#include "debug/debugger_start.h"
#include "debug/tronchip.h"
#include "debug/tronchip_comp.h"
#include "debug/tronchip_window.h"
#include "debug_fixture.h"
#include "expr/arg_values.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "sim/sim_services.h"
#include "sim_device_fixture.h"
#include "simul/simul_instance.h"

namespace ksx::test {
namespace {

// The fixture brings a debugger up on a simulated target and steers the comparator code through
// static members. They are static because the service hooks are static functions that receive only
// the debugger state, so a test sets `table`, `extended` or `trace_actions` and the next command
// reads it.
struct tronchip_comp : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    static inline int trace_setups = 0;
    static inline int table = cpt_second_table;
    static inline bool extended = false;
    static inline bool trace_actions = false;
    static void count_setup(debugger_state&) { ++trace_setups; }
    static int option_table(debugger_state&) { return table; }
    static bool extended_cycles(debugger_state&) { return extended; }
    static bool actions_from_watchpoints(debugger_state&) { return trace_actions; }

    // The statics outlive one test's fixture object, so they are put back first, before start-up
    // or a command can call the hooks. Selecting the MPC8260 has to come before the comparator
    // commands, which another CPU such as the MPC860 refuses.
    void SetUp() override {
        debug_test::SetUp();
        trace_setups = 0;
        table = cpt_second_table;
        extended = false;
        trace_actions = false;
        dev = sim_debugger_device_up(d, *target, saved_state, true);
        d.tronchip_services.trace_setup_apply = count_setup;
        d.tronchip_services.trace_actions_from_watchpoints = actions_from_watchpoints;
        // Starts from a copy of the defaults so that only the two hooks replaced here differ.
        // `trigger_delay` keeps its default, on which the first check of the TDelay test depends.
        onchip_comparator_services s = default_onchip_comparator_services;
        s.option_table = option_table;
        s.extended_cycle_coding = extended_cycles;
        onchip_comparator_services_install(s);
        debugger_startup(d);
        ASSERT_EQ(run("SYStem.CPU MPC8260"), "");
        ASSERT_EQ(run("TrOnchip.RESet"), "");
    }
    // The device gets its earlier state pointer back before the services are reset. `target` is
    // still alive at this point, since the fixture's members are destroyed only after TearDown.
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    // Returns the message key raised by this line alone. Clearing the key first makes an empty
    // result mean that the line raised none; otherwise the key of an earlier refused line would
    // still be there.
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    // Refers to the live record, so a later command shows through it. A test that needs the old
    // contents must take a copy.
    const onchip_comparator& comp(int n) const { return onchip_comparators().comp[n]; }
};

// One command line and the comparator contents expected after it. The counter belongs to both
// comparators and outlasts a line that names no count, so the rows depend on their order.
struct comp_case {
    int table;
    bool extended;
    const char* line;
    uint8_t action, trace_action, counter_condition;
    uint32_t counter;  // the shared compare value after the line
    uint32_t cycle_value, cycle_mask;
    uint8_t ext_value, ext_mask;
    uint32_t chip_selects;
};

TEST_F(tronchip_comp, OptionsOfBothTablesFillTheComparatorWords) {
    // A set mask bit takes that bit out of the comparison, so all ones stands for no condition on
    // the cycle.
    constexpr uint32_t all = 0xFFFFFFFFu;
    // Fields are shifted into place and their mask bits cleared: TSIZ 0y1x01 lands on bits 7 to 4,
    // giving value 0x90 and clearing bits 7, 5 and 4, while the x leaves bit 6 masked. Conditions
    // of both kinds are combined: T GT gives 0x04 and TB LE gives 0x11, together 0x15, and the
    // later count 4 replaces 3. CS 3 sets bit 3 and RCS 2 sets bit 10, hence 0x408. The 9 of the B
    // LE row stays until TOFF GT 2.
    const comp_case cases[] = {
        // Second table: TON 2, TOFF 3, TUser 4; counter GT/LE of trace actions 1/0x11, of actions 4/0x44.
        {cpt_second_table, false, "TO.COMP0 TE DIRECT", 0, 1, 0, 0, 0, all, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 TON GT 5.", 0, 2, 0x1, 5, 0, all, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 TSTOP LE 7.", 0, 3, 0x11, 7, 0, all, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 T GT 3. TB LE 4.", 1, 2, 0x15, 4, 0, all, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 B LE 9.", 2, 0, 0x44, 9, 0, all, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 TU", 0, 4, 0, 9, 0, all, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 CS 3 RCS 2", 0, 0, 0, 9, 0, all, 0, 0xFF, 0x408},
        {cpt_second_table, false, "TO.COMP0 R", 0, 0, 0, 9, 0x1, all & ~1u, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 W", 0, 0, 0, 9, 0x0, all & ~1u, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 TSIZ 0y1x01", 0, 0, 0, 9, 0x90, 0xFFFFFF4Fu, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 TC 5 TBST 1", 0, 0, 0, 9, 0x10A, all & ~0x10Eu, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 MAA 2", 0, 0, 0, 9, 0x4, all & ~0xEu, 0, 0xFF, 0},
        {cpt_second_table, false, "TO.COMP0 X 0y1010xxxx", 0, 0, 0, 9, 0, all, 0xA0, 0x0F, 0},
        // First table: TON 3, TOFF 5; R/W bit 11, D/F bit 6 (12 extended), TSIZ bits 9-10, X bits 0-2.
        {cpt_first_table, false, "TO.COMP1 TON", 0, 3, 0, 9, 0, all, 0, 0xFF, 0},
        {cpt_first_table, false, "TO.COMP1 TOFF GT 2.", 0, 5, 0x1, 2, 0, all, 0, 0xFF, 0},
        {cpt_first_table, false, "TO.COMP1 R D", 0, 0, 0, 2, 0x840, all & ~0x840u, 0, 0xFF, 0},
        {cpt_first_table, true, "TO.COMP1 W F", 0, 0, 0, 2, 0, all & ~0x1800u, 0, 0xFF, 0},
        {cpt_first_table, true, "TO.COMP1 D", 0, 0, 0, 2, 0x1000, all & ~0x1000u, 0, 0xFF, 0},
        {cpt_first_table, false, "TO.COMP1 TSIZ 3 X 5", 0, 0, 0, 2, 0x605, all & ~0x607u, 0, 0xFF, 0},
        {cpt_first_table, false, "TO.COMP1 CYCLE 0y1x", 0, 0, 0, 2, 0x2, 0x1, 0, 0xFF, 0},
    };
    for (const comp_case& c : cases) {
        // Both settings must be in place before the line runs, because the hooks hand them out
        // while the command is being carried out.
        table = c.table;
        extended = c.extended;
        ASSERT_EQ(run(c.line), "") << c.line;
        // The comparator number is the character at index 7 of "TO.COMPn", so each row has to use
        // this short spelling.
        const onchip_comparator& k = comp(c.line[7] - '0');
        EXPECT_EQ(k.action, c.action) << c.line;
        EXPECT_EQ(k.trace_action, c.trace_action) << c.line;
        EXPECT_EQ(k.counter_condition, c.counter_condition) << c.line;
        EXPECT_EQ(onchip_comparators().counter_value, c.counter) << c.line;
        EXPECT_EQ(k.cycle_value, c.cycle_value) << c.line;
        EXPECT_EQ(k.cycle_mask, c.cycle_mask) << c.line;
        EXPECT_EQ(k.ext_value, c.ext_value) << c.line;
        EXPECT_EQ(k.ext_mask, c.ext_mask) << c.line;
        EXPECT_EQ(k.chip_selects, c.chip_selects) << c.line;
    }
}

// Several lines fail only after a valid part: TE GT has a good trace action but lacks its count.
// The old values must survive that too, so nothing may reach the record before the whole line is
// accepted. The size limits follow the fields: 0x10 needs five bits where TSIZ has four, 4 needs
// three bits where the first table has two, and RCS 24 would be bit 32.
TEST_F(tronchip_comp, RefusedArgumentsLeaveTheComparatorAsItWas) {
    ASSERT_EQ(run("TO.COMP0 TON GT 6. CS 1"), "");
    // A copy, not a reference, since `comp` returns the live record and the comparison would
    // otherwise be of the record with itself.
    const onchip_comparator before = comp(0);
    struct refused {
        int table;
        const char* line;
        const char* key;
    };
    for (const refused& r : {refused{cpt_second_table, "TO.COMP0 A 0x1000", "##cbf_serror"},
                             refused{cpt_second_table, "TO.COMP0 TSIZ 0x10", "##cbf_valtoolarge"},
                             refused{cpt_second_table, "TO.COMP0 TBST 0y1x", "##cbf_valtoolarge"},
                             refused{cpt_second_table, "TO.COMP0 TE GT", "##cbf_morearg"},
                             refused{cpt_second_table, "TO.COMP0 RCS 24", "##cbf_valtoolarge"},
                             refused{cpt_second_table, "TO.COMP0 D", "##cbf_nomorearg"},
                             refused{cpt_first_table, "TO.COMP0 B", "##cbf_nomorearg"},
                             refused{cpt_first_table, "TO.COMP0 TSIZ 4", "##cbf_valtoolarge"}}) {
        table = r.table;
        EXPECT_EQ(run(r.line), r.key) << r.line;
        EXPECT_EQ(comp(0).trace_action, before.trace_action) << r.line;
        EXPECT_EQ(comp(0).chip_selects, before.chip_selects) << r.line;
        EXPECT_EQ(comp(0).cycle_mask, before.cycle_mask) << r.line;
        EXPECT_EQ(onchip_comparators().counter_value, 6u) << r.line;
    }
    // Not a PowerQUICC II: the records are not offered.
    ASSERT_EQ(run("SYStem.CPU MPC860"), "");
    EXPECT_EQ(run("TO.COMP0 TE"), "##cbf_invcomm");
}

TEST_F(tronchip_comp, ThePairingFlagFollowsTheTraceActionsOfBothComparators) {
    struct pairing_case {
        int table;
        const char* comp0;
        const char* comp1;
        uint8_t pairing;
        bool watchpoint_trace;
    };
    // The flag is set when COMP0 has code 3, or COMP1 has it and COMP0 not
    // the partner code (5 in the first table, 2 in the second).
    for (const pairing_case& c : {pairing_case{cpt_second_table, "TO.COMP0 TOFF", "TO.COMP1", 1, false},
                                  pairing_case{cpt_second_table, "TO.COMP0 TON", "TO.COMP1 TOFF", 0, false},
                                  pairing_case{cpt_second_table, "TO.COMP0 TE", "TO.COMP1 TS", 1, false},
                                  pairing_case{cpt_second_table, "TO.COMP0 T", "TO.COMP1 B", 0, true},
                                  pairing_case{cpt_first_table, "TO.COMP0 TON", "TO.COMP1", 1, false},
                                  pairing_case{cpt_first_table, "TO.COMP0 TOFF", "TO.COMP1 TON", 0, false},
                                  pairing_case{cpt_first_table, "TO.COMP0 TE", "TO.COMP1 TON", 1, false}}) {
        table = c.table;
        ASSERT_EQ(run(c.comp0), "") << c.comp0;
        ASSERT_EQ(run(c.comp1), "") << c.comp1;
        EXPECT_EQ(onchip_comparators().pairing, c.pairing) << c.comp0 << " / " << c.comp1;
        EXPECT_EQ(onchip_comparators().watchpoint_trace, c.watchpoint_trace) << c.comp0 << " / " << c.comp1;
    }
}

TEST_F(tronchip_comp, TheAddressMarkerMovesItsBreakpointAndBecomesTheHardwareDefault) {
    d.core_backend.hard_bp_handler = take_all_breakpoints;
    // Trace actions of the watchpoints give way to the comparators; the
    // bus triggers stay.
    d.tronchip.actions[oak_on][1] = 1;
    d.tronchip.actions[oak_trigger][3] = 1;
    d.tronchip.actions[oak_enable][2] = 1;
    // Starts at 0 so that the 1 expected below shows the command setting this entry, not merely
    // leaving it alone.
    d.tronchip.actions[oak_enable][0] = 0;
    d.tronchip.actions[oak_bus][7] = 1;
    // The RESet in SetUp may already have applied the trace setup, so the check is for growth from
    // here and not for a fixed number of calls.
    const int setups = trace_setups;
    ASSERT_EQ(run("TO.COMP0 TE A Beta 0x1000--0x1FFF"), "");
    EXPECT_GT(trace_setups, setups);
    EXPECT_EQ(d.tronchip.actions[oak_on][1], 0);
    EXPECT_EQ(d.tronchip.actions[oak_trigger][3], 0);
    EXPECT_EQ(d.tronchip.actions[oak_enable][2], 0);
    EXPECT_EQ(d.tronchip.actions[oak_enable][0], 1);
    EXPECT_EQ(d.tronchip.actions[oak_bus][7], 1);
    EXPECT_EQ(comp(0).marker, uint32_t(bpt_beta));
    EXPECT_EQ(d.bp.default_hard_types, uint32_t(bpt_beta));
    ASSERT_EQ(bp_count(d.bp.main), 1u);
    EXPECT_EQ(d.bp.main.sorted[0]->types, uint32_t(bpt_beta));
    EXPECT_EQ(d.bp.main.sorted[0]->start.offset, 0x1000u);
    // The end of a range is its last address, not the one after it.
    EXPECT_EQ(d.bp.main.sorted[0]->end.offset, 0x1FFFu);
    // A second Beta breakpoint set by hand goes too when COMP1 takes Beta.
    ASSERT_EQ(run("Break.Set 0x4000 /Beta"), "");
    ASSERT_EQ(bp_count(d.bp.main), 2u);
    // After the marker option A, the B is short for Beta; as an option of its own it would be the
    // action tested in the table above. Breakpoints are removed by marker type, whoever set them,
    // so both the one at 0x1000 and the one at 0x4000 go and one new one remains.
    ASSERT_EQ(run("TO.COMP1 A B 0x2000"), "");
    ASSERT_EQ(bp_count(d.bp.main), 1u);
    EXPECT_EQ(d.bp.main.sorted[0]->start.offset, 0x2000u);
    // A single address is stored as a range whose start and end are equal.
    EXPECT_EQ(d.bp.main.sorted[0]->end.offset, 0x2000u);
    // COMP0 without an address has no marker; COMP1's stays the default.
    ASSERT_EQ(run("TO.COMP0 A Echo 0x3000"), "");
    // The default is the union of both comparators' markers, so changing one must not drop the
    // other's.
    EXPECT_EQ(d.bp.default_hard_types, uint32_t(bpt_beta | bpt_echo));
    ASSERT_EQ(run("TO.COMP0 TE"), "");
    EXPECT_EQ(d.bp.default_hard_types, uint32_t(bpt_beta));
    // RESet: the start values, no markers.
    ASSERT_EQ(run("TO.RESet"), "");
    EXPECT_EQ(comp(1).marker, 0u);
    EXPECT_EQ(comp(1).cycle_mask, 0xFFFFFFFFu);
    EXPECT_EQ(comp(1).ext_mask, 0xFF);
    EXPECT_EQ(onchip_comparators().pairing, 0);
    EXPECT_TRUE(onchip_comparators().watchpoint_trace);
    EXPECT_EQ(d.bp.default_hard_types, 0u);
}

TEST_F(tronchip_comp, TDelayIsTheAnalysersCommandOnTheRestOfTheLine) {
    // Without an analyser the command is not there.
    EXPECT_EQ(run("TO.TD 10."), "##cbf_invcomm");
    // Static so that the lambda can write it without a capture. It starts at -1, a value neither
    // command line passes.
    static int64_t seen = -1;
    // Taken from the installed services rather than the defaults, which keeps the fixture's own
    // hooks in place.
    onchip_comparator_services s = onchip_comparators().services;
    // The hook parses the argument itself: it reads one value from what follows the command name
    // and then requires the line to end.
    s.trigger_delay = [](const cmd_call&) {
        args_value(" <cycles> ");
        seen = args_value_number();
        args_end();
    };
    onchip_comparator_services_install(s);
    ASSERT_EQ(run("TrOnchip.TDelay 123."), "");
    EXPECT_EQ(seen, 123);
    ASSERT_EQ(run("TO.TD 0x20"), "");
    EXPECT_EQ(seen, 0x20);
}

// --- the window ------------------------------------------------------------------------------

struct tronchip_window : tronchip_comp {
    // The window is recognised by the element table it shows. The result is null when no such
    // window is open.
    window_record* window() const {
        for (window_record* w : windows().list)
            if (w->view.panel_list == onchip_trigger_window_elements) return w;
        return nullptr;
    }
    // The shown element that runs that command, and its number.
    static const panel_element* element(window_record* w, const std::string& command, int* number = nullptr) {
        // Empty numbers are skipped rather than ending the search. The command must match exactly,
        // including the trailing blank of elements that wait for an argument, such as "TO.A ".
        for (int n = 0; n < 400; ++n)
            if (const panel_element* e = panel_element_at(w, n); e && e->command && command == e->command) {
                if (number) *number = n;
                return e;
            }
        return nullptr;
    }
    static int state(window_record* w, const panel_element* e) {
        // The callback is not passed a window, so the current one has to be set before it is
        // called directly.
        windows().current = w;
        return e->callback(e, nullptr, 0, panel_cb_state);
    }
    static std::string text(window_record* w, const panel_element* e) {
        windows().current = w;
        char t[64] = {};
        // One byte less than the buffer is offered, so the zeroed last byte still ends the text
        // when it is filled completely.
        e->callback(e, t, 63, panel_cb_text);
        return t;
    }
    window_record* open_for(uint64_t family) {
        // Replaces all CPU flags, so only the family bits given here decide what is shown.
        d.cpu.flags = family;
        // EXPECT is used because ASSERT cannot return from a function with a result; callers test
        // the pointer themselves.
        EXPECT_EQ(run("TrOnchip.view"), "");
        window_record* w = window();
        EXPECT_NE(w, nullptr);
        return w;
    }
};

TEST_F(tronchip_window, EachFamilyShowsItsGroups) {
    struct family_case {
        uint64_t flags;
        bool trace;
        int32_t mask;
        const char* shown;
        const char* hidden;
    };
    // Bits 0 and 1 are in each mask, the others vary by family. The two cff_5xx rows differ only
    // in `trace`: it adds 0x4000, turning 0x33 into 0x4033, and brings in the TOFF elements.
    for (const family_case& c : {family_case{cff_4xx, false, 0xF, "TO.TON B", "TO.S RSTE"},
                                 family_case{cff_8xx, false, 0xC3, "TO.S ITLBMSE", "TO.S DSIE"},
                                 family_case{cff_5xx, false, 0x33, "TO.S DSIE", "TO.TE ALL"},
                                 family_case{cff_5xx, true, 0x4033, "TO.TOFF IW3", "TO.BT LW01"},
                                 family_case{cff_56x_nexus, false, 0x2033, "TO.BT IW23", "TO.TE ALL"},
                                 family_case{cff_55xx_nexus, false, 0x803, "TO.EXT IN1", "TO.LW0.I "},
                                 family_case{cff_85xx, false, 0x403, "TO.S CRET", "TO.A "},
                                 family_case{cff_8240_8266, false, 0x3, "TO.VCONV", "TO.S CRET"}}) {
        trace_actions = c.trace;
        window_record* w = open_for(c.flags);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->view.panel_mode, c.mask) << c.shown;
        EXPECT_NE(element(w, c.shown), nullptr) << c.shown;
        EXPECT_EQ(element(w, c.hidden), nullptr) << c.hidden;
        EXPECT_NE(element(w, "TO.RES"), nullptr) << c.shown;
    }
}

TEST_F(tronchip_window, ElementsRunTheirCommands) {
    // Set before the window opens, since the TE elements used below depend on it.
    trace_actions = true;
    window_record* w = open_for(cff_8xx);
    ASSERT_NE(w, nullptr);
    // A check box adds ON or OFF to its command.
    const panel_element* rste = element(w, "TO.S RSTE");
    ASSERT_NE(rste, nullptr);
    EXPECT_EQ(state(w, rste), 0);
    panel_activate(w, rste);
    EXPECT_EQ(d.tronchip.events[0], 1);
    EXPECT_EQ(state(w, rste), 1);
    panel_activate(w, rste);
    EXPECT_EQ(d.tronchip.events[0], 0);
    // TE LW0 clears TE ALL, both shown.
    const panel_element* all = element(w, "TO.TE ALL");
    const panel_element* lw0 = element(w, "TO.TE LW0");
    ASSERT_NE(all, nullptr);
    ASSERT_NE(lw0, nullptr);
    EXPECT_EQ(state(w, all), 1);
    panel_activate(w, lw0);
    EXPECT_EQ(state(w, lw0), 1);
    EXPECT_EQ(state(w, all), 0);
    // A choice runs its command with the chosen item; fields show the value
    // as it is typed again.
    int number = -1;
    const panel_element* ibus = element(w, "TO.IW2.I ", &number);
    ASSERT_NE(ibus, nullptr);
    // The text completes the element's command, so this runs "TO.IW2.I Charly".
    panel_on_text(w, number, "Charly");
    EXPECT_EQ(d.tronchip.wp[owp_iw2].ibus, omk_charly);
    EXPECT_EQ(text(w, ibus), "Charly");
    const panel_element* count = element(w, "TO.LW1.C ", &number);
    ASSERT_NE(count, nullptr);
    panel_on_text(w, number, "12.");
    EXPECT_EQ(d.tronchip.wp[owp_lw1].count, 12u);
    EXPECT_EQ(text(w, count), "12.");
    const panel_element* value = element(w, "TO.H.V ", &number);
    ASSERT_NE(value, nullptr);
    panel_on_text(w, number, "0xxx34xx78");
    EXPECT_EQ(text(w, value), "0xxx34xx78");
    // One bit per byte that is compared, the highest byte first: xx 34 xx 78 gives binary 1010,
    // which is 0xA.
    EXPECT_EQ(d.tronchip.gh[1].mask_code, 0xA);
    const panel_element* match = element(w, "TO.G.M ", &number);
    ASSERT_NE(match, nullptr);
    panel_on_text(w, number, "UGE");
    EXPECT_EQ(text(w, match), "UGE");
    // The U of UGE selects the unsigned comparison, so the sign flag must be clear while the text
    // still shows the full name.
    EXPECT_EQ(d.tronchip.gh[0].is_signed, 0);
    // The button runs its command as it stands.
    panel_activate(w, element(w, "TO.RES"));
    EXPECT_EQ(d.tronchip.wp[owp_iw2].ibus, omk_off);
    // The count goes back to 1, not 0, and the field shows the reset value without the window
    // being reopened.
    EXPECT_EQ(text(w, count), "1.");
}

TEST_F(tronchip_window, TheNexusUnitsRadiosAndChoices) {
    window_record* w = open_for(cff_55xx_nexus | cff_55xx);
    ASSERT_NE(w, nullptr);
    const panel_element* in1 = element(w, "TO.EXT IN1");
    const panel_element* off = element(w, "TO.EXT OFF");
    ASSERT_NE(in1, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(state(w, off), 1);
    panel_activate(w, in1);
    // Both radios take their state from this one field, so choosing IN1 switches OFF off without a
    // second command.
    EXPECT_EQ(d.tronchip.external, 2);
    EXPECT_EQ(state(w, in1), 1);
    EXPECT_EQ(state(w, off), 0);
    int number = -1;
    const panel_element* charly = element(w, "TO.C ", &number);
    ASSERT_NE(charly, nullptr);
    panel_on_text(w, number, "TraceDataDMA");
    EXPECT_EQ(d.tronchip.dma[2], 2);
    EXPECT_EQ(text(w, charly), "TraceDataDMA");
    // A DMA event makes its marker kind an on-chip type.
    EXPECT_EQ(d.tronchip.forced_types & uint32_t(bpt_charly), uint32_t(bpt_charly));
}

}  // namespace
}  // namespace ksx::test

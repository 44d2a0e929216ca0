// The counter engine over the simulated module: gate arithmetic, the
// multiplier, measurements in every mode, the event hold, the value text,
// the adapter test, the debugger's presence and sources, and STOre.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/devices.h"
#include "core/timing.h"
#include "devices/counter/counter.h"

namespace ksx::test {
namespace {

// Exercises the counter engine against a simulated module whose input frequency comes from an
// environment variable. attach() rebuilds the state and resets one counter copy; a test then
// writes the gate or mode, applies it, and reads results through counter_go, the record or the log
// of requests the module received. The counters, the bus value and the hooks are global, so SetUp
// and TearDown bring them back to a known state. The bus value acts as the prescaler and must be 1
// wherever a test expects unscaled results.
struct counter_fixture : ::testing::Test {
    void SetUp() override { attach("1000000"); }
    // The bus is released while the hooks of the test are still installed, so data that a hook
    // writes to must outlive the test body; that is why the tests keep it static.
    void TearDown() override {
        ::unsetenv("KSX_COUNTER_MODULE");
        module_bus_release();
        devreg().bus_value = 1;
        counters().backend_flags = nullptr;
        counters().trace_port_variant = nullptr;
    }
    // The variable is set before the reset that looks for the module. The fatal hook goes in after
    // counter_reset_state and before counter_reset, because the adapter test inside the reset may
    // already report through it. An empty string means no module, "0" a module without a signal.
    void attach(const char* hz) {
        ::setenv("KSX_COUNTER_MODULE", hz, 1);
        module_bus_release();
        devreg().bus_value = 1;
        counter_reset_state();
        counters().link.fatal = [](const char* text) { fatal_text() = text; };
        fatal_text().clear();
        counter_reset(cc_qsl);
    }
    // A function static, so that the lambda in attach can reach it without a capture. It keeps its
    // text between tests, hence the clear in attach.
    static std::string& fatal_text() {
        static std::string t;
        return t;
    }
    counter_sim_module& sim() { return counters().sim; }
    counter_record& rec() { return counter_of(cc_qsl); }
    // Byte 8 of a request record is its code. The matching records are copied in the order sent,
    // so back() is the latest.
    std::vector<std::vector<uint8_t>> sent(uint8_t code) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : sim().requests)
            if (r[8] == code) out.push_back(r);
        return out;
    }
    // Takes the gate in ticks. The restart works out count, divider and factor from the gate and
    // the mode, so the mode has to be set beforehand.
    void gate(int64_t ticks) {
        rec().gate = ticks;
        counter_restart(cc_qsl);
    }
};

// Count times divider is the gate in steps of 200 ns: 25000 x 20 = 500,000 steps are 100 ms, and
// 7500 x 20 are 30 ms. For frequency the factor is twice the number of gates in a second, times
// 1000 when fine is set: 20 for 100 ms, 2000 for 1 s. At 30 ms it would be 66.67, so 66 is stored
// and marked inexact.
TEST_F(counter_fixture, GateBecomesCountAndDividerAndGateCode) {
    struct row {
        int64_t gate;
        uint8_t mode;
        uint16_t n, d;
        uint8_t code;
        uint32_t factor;
        uint8_t fine;
        bool inexact;
    };
    const int64_t s = counter_ticks_per_s;
    for (const row& r : {
             row{s / 10, cm_frequency, 25000, 20, cg_100ms, 20, 0, false},
             row{10 * s, cm_frequency, 25000, 2000, cg_10s, 200, 0xFF, false},
             row{0, cm_frequency, 25000, 2, cg_10ms, 200, 0, false},  // 0 becomes 0.01 s
             row{s, cm_frequency, 25000, 200, cg_1s, 2000, 0xFF, false},
             row{3 * s / 100, cm_frequency, 7500, 20, cg_variable, 66, 0, true},
             row{s / 10, cm_period, 25000, 20, cg_100ms, 100, 0, false},
             row{0, cm_period, 0, 2, cg_endless, 100, 0, false},
             row{s / 10, cm_event_high, 25000, 20, cg_100ms, 1, 0, false},
         }) {
        rec().mode = r.mode;
        gate(r.gate);
        EXPECT_EQ(rec().gate_count, r.n) << r.gate;
        EXPECT_EQ(rec().gate_divider, r.d) << r.gate;
        EXPECT_EQ(rec().gate_code, r.code) << r.gate;
        EXPECT_EQ(rec().factor, r.factor) << r.gate;
        EXPECT_EQ(rec().fine, r.fine) << r.gate;
        EXPECT_EQ(rec().inexact != 0, r.inexact) << r.gate;
        // Event modes run free whatever the gate, a period only with gate 0. The field is compared
        // with a bool, so it has to hold exactly 0 or 1.
        EXPECT_EQ(rec().free_running, (r.mode & cm_event) || (r.mode == cm_period && r.gate == 0)) << r.gate;
    }
}

TEST_F(counter_fixture, CounterWordsAreOneAboveTheirParts) {
    // Covers the edges of the 48-bit format. A part of 0xFFFF plus one no longer fits its word and
    // wraps to 0, and negative values need the sign carried up from bit 47 when they are read
    // back.
    for (int64_t v : {0ll, 1ll, 0xFFFFll, 0x1FFFFll, 0x7FFF00001234ll, 0x0000FFFFFFFFll, -1ll, -0x10000ll}) {
        uint8_t w[6];
        counter_value_put(w, v);
        EXPECT_EQ(counter_value_of(w), v) << v;
    }
    // The literal layout: 0x0002 0x0003 0x0004 is 1 + (2 << 16) + (3 << 32).
    const uint8_t w[6] = {2, 0, 3, 0, 4, 0};
    // Each little-endian word gives its value less one: 2, 3 and 4 stand for the parts 1, 2 and 3.
    EXPECT_EQ(counter_value_of(w), 1 + (int64_t(2) << 16) + (int64_t(3) << 32));
}

TEST_F(counter_fixture, GoMeasuresEveryModeOfTheSimulatedInput) {
    sim().high_ns = 300;  // 1 MHz: high 300 ns, low 700 ns
    struct row {
        uint8_t mode;
        int64_t gate;
        const char* text;
    };
    // At 1 MHz the period is 1000 ns, of which 300 are high and 700 low. The same frequency reads
    // 1000 times larger with the 1 s gate, because the fine result counts thousandths.
    for (const row& r : {row{cm_frequency, counter_default_gate, "        1000000."},
                         row{cm_frequency, counter_ticks_per_s, "     1000000000."},  // thousandths of Hz
                         row{cm_period, counter_default_gate, "           1000."},
                         row{cm_puls_high, counter_default_gate, "            300."},
                         row{cm_puls_low, counter_default_gate, "            700."}}) {
        // The gate has to be in the record before counter_apply, so that the measurement it sets
        // up uses the new value.
        rec().gate = r.gate;
        counter_apply(cc_qsl, r.mode);
        EXPECT_EQ(counter_go(cc_qsl), r.text) << int(r.mode);
    }
    // The start request carries n, d, the mode and the shared BNC flag.
    counters().bnc = 1;
    rec().gate = counter_ticks_per_s;
    counter_apply(cc_qsl, cm_frequency);
    counter_go(cc_qsl);
    const auto starts = sent(crq_start);
    ASSERT_FALSE(starts.empty());
    const auto& st = starts.back();
    EXPECT_EQ(st.size(), size_t(crq_start_length));
    EXPECT_EQ(st[9], cm_frequency);
    EXPECT_EQ(st[10], 1);
    // Count and divider travel low byte first: 25000 is 0x61A8, so byte 16 holds 0xA8 and byte 17
    // holds 0x61.
    EXPECT_EQ(st[16] | st[17] << 8, 25000);  // 1 s: n = 25,000, d = 200
    EXPECT_EQ(st[18] | st[19] << 8, 200);
}

// Without edges there is no period to show, so the result falls back to the level of the input.
// The endless gate must not make counter_go wait for a signal that never comes.
TEST_F(counter_fixture, PeriodWithoutResultEndsWithTheLevel) {
    attach("0");  // a module, no signal
    sim().present = true;
    sim().level = true;
    rec().gate = 0;
    counter_apply(cc_qsl, cm_period);
    // Free-running with gate code 1: one poll and back.
    EXPECT_EQ(counter_go(cc_qsl), "");
    rec().gate = counter_ticks_per_ms;  // 1 ms gate
    counter_apply(cc_qsl, cm_period);
    counter_mark_start(cc_qsl);
    counter_poll(cc_qsl);
    // Polls for about 5 ms, well past the 1 ms gate. The signed difference keeps the loop right
    // even if the millisecond counter wraps meanwhile.
    const uint32_t until = ticks_ms() + 5;
    while (int32_t(ticks_ms() - until) < 0) counter_poll(cc_qsl);
    EXPECT_EQ(rec().phase, cp_result_ready);
    EXPECT_EQ(rec().display, cd_no_result);
    EXPECT_EQ(rec().level, 1);
    EXPECT_NE(counter_value_line(cc_qsl).find("HIGH"), std::string::npos);
}

// Going from EVENTHIGH to EVENTHOLD and back resumes the count without a new start request, so 5
// events plus 2 later ones give 7, and the 7 sent during the hold are lost. Coming back to a
// different event mode than the one that was held starts from 0.
TEST_F(counter_fixture, EventHoldKeepsTheCountOnlyForTheModeItCameFrom) {
    counter_apply(cc_qsl, cm_event_high);
    counter_sim_events(sim(), 5);
    EXPECT_EQ(counter_value_function(cc_qsl), 0);  // no reading yet
    EXPECT_EQ(counter_go(cc_qsl), "              5.");
    counter_apply(cc_qsl, cm_event_hold);
    counter_sim_events(sim(), 7);  // not counted while held
    EXPECT_EQ(counter_go(cc_qsl), "              5.");
    // Taken after the hold was applied, so the check below covers only the way back to EVENTHIGH.
    const size_t starts = sent(crq_start).size();
    counter_apply(cc_qsl, cm_event_high);  // back: resumed, same count
    EXPECT_EQ(sent(crq_start).size(), starts);
    counter_sim_events(sim(), 2);
    EXPECT_EQ(counter_go(cc_qsl), "              7.");
    EXPECT_EQ(counter_value_function(cc_qsl), 7);
    // EVENTLOW -> EVENTHOLD -> EVENTHIGH starts again.
    counter_apply(cc_qsl, cm_event_low);
    counter_sim_events(sim(), 3);
    counter_apply(cc_qsl, cm_event_hold);
    counter_apply(cc_qsl, cm_event_high);
    // At least two starts are expected here, one for EVENTLOW and one for the return to EVENTHIGH.
    EXPECT_GT(sent(crq_start).size(), starts + 1);
    EXPECT_EQ(counter_go(cc_qsl), "              0.");
}

// For a period the factor 100 is divided by the prescaler: 100 / 16 = 6.25 becomes 6 and is shown
// with a question mark, while 100 / 4 = 25 is exact. For a frequency the prescaler multiplies
// instead, 20 x 4 = 80 at the default gate.
TEST_F(counter_fixture, PrescalerDividesPeriodsAndMarksInexactMultipliers) {
    devreg().bus_value = 16;
    counter_apply(cc_qsl, cm_period);
    bool inexact = false;
    EXPECT_EQ(counter_multiplier(cc_qsl, &inexact), 6);
    EXPECT_TRUE(inexact);
    EXPECT_NE(counter_value_line(cc_qsl).find("(*6?)"), std::string::npos);
    devreg().bus_value = 4;
    EXPECT_EQ(counter_multiplier(cc_qsl, &inexact), 25);
    // The flag was true from the call before, so counter_multiplier has to write it for exact
    // results as well.
    EXPECT_FALSE(inexact);
    counter_apply(cc_qsl, cm_frequency);
    EXPECT_EQ(counter_multiplier(cc_qsl, &inexact), 80);  // frequency: factor x prescaler
}

// The exponent already in the record influences the next one, which keeps the unit from jumping
// between readings. 1234567 Hz reads as 1.234567 MHz from a fresh start, but stays 1234.567 KHz
// when the display was in KHz.
TEST_F(counter_fixture, ValueTextKeepsItsExponentForFourMoreDigits) {
    struct row {
        int previous;
        int exponent;
        const char* field;
        const char* unit;
    };
    for (const row& r : {row{0, 6, "        1.234567", "MHz    "}, row{6, 6, "        1.234567", "MHz    "},
                         row{3, 3, "     1234.567", "KHz   "}}) {
        counter_record c;
        c.mode = cm_frequency;
        c.display = cd_new_result;
        c.exponent = r.previous;
        counter_format(c, 1234567);
        EXPECT_EQ(c.exponent, r.exponent) << r.previous;
        std::string f = counter_value_field(c);
        // Leading blanks are stripped from both sides, so this loop checks the digits and the
        // point but not the column width.
        EXPECT_EQ(f.substr(f.find_first_not_of(' ')), std::string(r.field).substr(std::string(r.field).find_first_not_of(' ')));
        EXPECT_STREQ(counter_unit(c.mode, c.exponent, false), r.unit);
    }
    // Fine frequency: always three decimals in Hz, zeros filled in.
    counter_record c;
    c.mode = cm_frequency;
    c.fine = 0xFF;
    c.display = cd_shown;
    counter_format(c, 5);
    EXPECT_EQ(counter_value_field(c), "           0.005");
    EXPECT_STREQ(counter_unit(c.mode, c.exponent, true), "Hz    ");
    // A small value shows its ones digit.
    counter_record z;
    z.mode = cm_period;
    z.display = cd_shown;
    counter_format(z, 0);
    EXPECT_EQ(counter_value_field(z), "              0.");
    // A mode code without a unit yields blanks of the usual width, not a null or empty string.
    EXPECT_STREQ(counter_unit(0x33, 0, false), "      ");
}

TEST_F(counter_fixture, AdapterTestRunsOncePerProgramRun) {
    attach("");
    EXPECT_TRUE(sent(crq_identify).empty());  // no module, no test
    ::setenv("KSX_COUNTER_MODULE", "1000", 1);
    counter_reset_state();
    counters().link.fatal = [](const char* text) { fatal_text() = text; };
    // Makes the module silent between the state reset and the counter reset, so that the identify
    // request goes out but gets no answer.
    counters().sim.answers = false;
    counter_reset(cc_qsl);
    EXPECT_EQ(fatal_text(), "Cannot access ZUNAT Adapter.\nCheck address configuration.");
    counters().link.parallel_mode = 6;  // a port mode that reaches the bus
    // Cleared so that a second report would be noticed. The reset of another copy must neither
    // repeat the message nor send another identify request.
    fatal_text().clear();
    counter_reset(cc_vor);
    EXPECT_EQ(fatal_text(), "");  // tested already
    EXPECT_EQ(sent(crq_identify).size(), 1u);
}

// Parallel mode 3 blocks the module bus unless the link kind is 2, and mode 6 reaches it without
// that. Presence is settled by the reset, so each row needs one after its link fields are set.
TEST_F(counter_fixture, LinkKindsWithoutTheModuleBusLeaveTheCounterAbsent) {
    struct row {
        int network_kind, parallel_mode, link_kind;
        bool present;
    };
    for (const row& r : {row{0, 0, 0, true}, row{3, 0, 0, false}, row{0, 3, 0, false}, row{0, 3, 2, true},
                         row{0, 6, 0, true}}) {
        counters().link.network_kind = r.network_kind;
        counters().link.parallel_mode = r.parallel_mode;
        counters().link.link_kind = r.link_kind;
        counter_reset(cc_qsl);
        EXPECT_EQ(counter_present_now(cc_qsl), r.present) << r.network_kind << r.parallel_mode << r.link_kind;
    }
}

TEST_F(counter_fixture, DebuggerCopyNeedsItsBackEndAndPicksSourcesByVariant) {
    // The flag word decides which sources the debugger's copy has: 0x10 leaves it absent, 0x40
    // gives it the emulator's list.
    static uint32_t flags = 0x10;  // the simulator back-end
    counters().backend_flags = [] { return flags; };
    counter_reset(cc_debugger);
    EXPECT_FALSE(counter_present_now(cc_debugger));
    EXPECT_TRUE(counter_store_lines(cc_debugger).empty());
    EXPECT_STREQ(devreg().bus_label, " ZEMBAL  ");  // the bus is left alone

    // Emulator variant: CPUCLOCK with prescaler 16 after the reset.
    flags = 0x40;
    static std::vector<int> emu;
    emu.clear();
    // Packs source and prescaler into one number: 116 is source 1 with prescaler 16, and 1 is
    // source 0 with prescaler 1.
    counters().emu_source_request = [](int i, int p) { emu.push_back(i * 100 + p); };
    counter_reset(cc_debugger);
    EXPECT_TRUE(counter_present_now(cc_debugger));
    EXPECT_EQ(counter_of(cc_debugger).source, 1);
    EXPECT_EQ(devreg().bus_value, 16);
    EXPECT_STREQ(devreg().bus_label, "CPUClock ");
    counter_select_source(7);  // PULSE
    EXPECT_EQ(devreg().bus_value, 1);
    module_bus_release();      // each release sends source 0 with prescaler 1
    EXPECT_EQ(counter_of(cc_debugger).source, 0);
    // Selecting a new source releases the old one first, which puts a 1 between 116 and 701; the
    // last 1 comes from the explicit release.
    EXPECT_EQ(emu, (std::vector<int>{116, 1, 701, 1}));

    // Probe variant rules.
    struct row {
        int variant, index, prescaler;
        uint32_t mask;
    };
    // The mask bit counts from the first event of the variant: index - 2 for variant 1, so 7 gives
    // 0x20, and index - 9 for variant 2, so 20 gives 0x800. Index 9 lies outside variant 1 and
    // gets mask 0. In the variant 0 row the mask is the index itself.
    for (const row& r : {row{1, 2, 1, 0x1}, row{1, 7, 1, 0x20}, row{1, 8, 8, 0x40}, row{1, 9, 8, 0},
                         row{2, 9, 1, 0x1}, row{2, 16, 1, 0x80}, row{2, 17, 8, 0x100}, row{2, 18, 8, 0x200},
                         row{2, 19, 1, 0x400}, row{2, 20, 1, 0x800}, row{0, 5, 8, 5}}) {
        int p = 0;
        uint32_t m = 0;
        counter_probe_source_rule(r.variant, r.index, &p, &m);
        EXPECT_EQ(p, r.prescaler) << r.variant << "/" << r.index;
        EXPECT_EQ(m, r.mask) << r.variant << "/" << r.index;
    }
    EXPECT_TRUE(counter_source_active(2, 18));
    EXPECT_FALSE(counter_source_active(2, 1));
    EXPECT_FALSE(counter_source_active(1, 9));
}

// The debugger window's Select buttons: the commands of each variant in
// order, and which button shows the current source.
TEST_F(counter_fixture, DebuggerSelectButtonsFollowTheVariant) {
    auto commands = [](bool emulator, int variant) {
        std::string out;
        for (const counter_select_button& b : counter_select_buttons(emulator, variant))
            out += std::string(out.empty() ? "" : "|") + b.command;
        return out;
    };
    // The emulator's list ignores the variant: 2 is passed, yet none of that variant's sources
    // appear.
    EXPECT_EQ(commands(true, 2), "C.S CC|C.S BC|C.S CY|C.S T|C.S EA|C.S EB|C.S P|C.S VCO|C.S ZEMBAL");
    EXPECT_EQ(commands(false, 0), "C.S ZEMBAL|C.S CLOCK");
    EXPECT_EQ(commands(false, 1), "C.S ZEMBAL|C.S CLOCK|C.S LW0|C.S LW1|C.S IW0|C.S IW1|C.S IW2|C.S IW3|C.S MCKO");
    EXPECT_EQ(commands(false, 2),
              "C.S ZEMBAL|C.S CLOCK|C.S IAC1|C.S IAC2|C.S IAC3|C.S IAC4|C.S DAC1|C.S DAC2|C.S DCNT1|C.S DCNT2|"
              "C.S MCKO|C.S DMA1|C.S DMA2");
    // Every button carries its label and runs the keyword its source index names.
    for (const counter_select_button& b : counter_select_buttons(false, 2)) {
        EXPECT_STRNE(b.label, "") << b.command;
        // Ties the two tables together: a button whose index and command name different sources
        // would fail here.
        EXPECT_EQ(std::string("C.S ") + counter_source_row_of(b.index).name, b.command);
    }
    EXPECT_STREQ(counter_select_buttons(true, 0)[1].label, "BusClock ");

    // Variant B's CLOCK is source 18: the CLOCK button shows it.
    EXPECT_TRUE(counter_select_button_on(1, 18));
    EXPECT_TRUE(counter_select_button_on(1, 1));
    // Button and source otherwise match by index; only CLOCK also stands for 18, so neither button
    // 0 nor button 17 may claim a foreign source.
    EXPECT_FALSE(counter_select_button_on(0, 18));
    EXPECT_FALSE(counter_select_button_on(17, 8));
    static uint32_t flags = 0x40;
    counters().backend_flags = [] { return flags; };
    EXPECT_FALSE(counter_select_button_on(1, 18));  // no source 18 in the emulator variant
}

// The BNC flag belongs to all copies together, unlike the gate, mode and autoinit, which sit in
// the record of one copy. The stored lines end with an empty one, and without a module there are
// none at all.
TEST_F(counter_fixture, StoreLinesAndTheSharedBncFlag) {
    rec().autoinit = 1;
    counters().bnc = 1;
    rec().gate = counter_ticks_per_s;
    counter_apply(cc_qsl, cm_puls_high);
    EXPECT_EQ(counter_store_lines(cc_qsl),
              (std::vector<std::string>{"COUNT.AUTOINIT ON", "COUNT.OUT ON", "COUNT.GATE    1.000s ",
                                        "COUNT.MODE PULSHIGH", ""}));
    // Another copy sends the same flag with its start request.
    counter_reset(cc_vor);
    // The mode is written straight into the record without counter_apply, so counter_go itself has
    // to send the start request that is checked next.
    counter_of(cc_vor).mode = cm_frequency;
    counter_go(cc_vor);
    EXPECT_EQ(sent(crq_start).back()[10], 1);
    attach("");
    EXPECT_TRUE(counter_store_lines(cc_qsl).empty());
}

// The hook acts only with autoinit set, and then sends exactly one start request. The restarted
// count begins at 0, so the 4 events give a sample of 4 with multiplier 1.
TEST_F(counter_fixture, GoHookRestartsFreeRunningCountersWithAutoinit) {
    counter_apply(cc_qsl, cm_event_high);
    const size_t before = sent(crq_start).size();
    counter_go_hook(cc_qsl);
    EXPECT_EQ(sent(crq_start).size(), before);
    rec().autoinit = 1;
    counter_go_hook(cc_qsl);
    EXPECT_EQ(sent(crq_start).size(), before + 1);
    // A free-running sample gives raw x multiplier and the time stamp.
    counter_sim_events(sim(), 4);
    uint32_t stamp = 0;
    EXPECT_EQ(counter_sample(cc_qsl, &stamp), 4);
    counter_apply(cc_qsl, cm_frequency);
    EXPECT_EQ(counter_sample(cc_qsl, &stamp), 0);  // gated: no sample
}

// A BusCount breakpoint's on-chip event: the watchpoint's label from the
// probe table, prescaler 1 and request 22 with the code; codes that are no
// on-chip event (the clocks and MCKO) change nothing.
TEST_F(counter_fixture, OnchipEventsTakeTheBusWithTheWatchpointsLabel) {
    counters().backend_flags = [] { return uint32_t(0x40); };  // the in-circuit emulator
    // Static because the hook stays installed after the test body, and the bus release in TearDown
    // may still call it.
    static std::vector<int> emu;
    counters().emu_source_request = [](int i, int p) { emu.push_back(i * 100 + p); };
    counter_reset(cc_debugger);
    struct row {
        int code;
        const char* label;
    };
    for (const row& r : {row{2, "   LW0   "}, row{4, "   IW0   "}, row{7, "   IW3   "}, row{9, "  IAC1   "},
                         row{14, "  DAC2   "}, row{15, "  DCNT1  "}, row{16, "  DCNT2  "}, row{20, "  DMA2   "}}) {
        emu.clear();
        counter_select_onchip_event(r.code);
        EXPECT_STREQ(devreg().bus_label, r.label) << r.code;
        EXPECT_EQ(devreg().bus_value, 1) << r.code;
        EXPECT_EQ(counter_of(cc_debugger).source, 0xFF) << r.code;
        // Only the last entry is compared, since the release of the previous source is logged
        // ahead of it. Code 4 gives 401.
        EXPECT_EQ(emu.back(), r.code * 100 + 1) << r.code;
    }
    // The label of the last accepted row, DMA2, must survive each of these codes, which shows that
    // a rejected code does not even release the bus.
    for (int code : {0, 1, 8, 17, 18, 21}) {
        EXPECT_FALSE(counter_onchip_event_code(code)) << code;
        emu.clear();
        counter_select_onchip_event(code);
        EXPECT_TRUE(emu.empty()) << code;
        EXPECT_STREQ(devreg().bus_label, "  DMA2   ") << code;
    }
    // With the emulator's event request the code goes there, so that IW0's
    // code is not taken for the emulator table's TRIGGER.
    static std::vector<int> events;
    counters().emu_event_request = [](int code) { events.push_back(code); };
    emu.clear();
    // Two above LW0 is IW0, code 4. With the event hook set, the code must not show up in the
    // source log as 401.
    counter_select_onchip_event(coe_lw0 + 2);
    EXPECT_EQ(events, std::vector<int>{coe_lw0 + 2});
    // Only the release of the event before (source 0, prescaler 1).
    EXPECT_EQ(emu, std::vector<int>{1});
    // TearDown does not clear this hook, so the test removes it itself.
    counters().emu_event_request = nullptr;
}

// A read whose request got no answer (the link failed) keeps the count.
TEST_F(counter_fixture, UnansweredReadKeepsTheCount) {
    counter_apply(cc_qsl, cm_event_high);
    counter_sim_events(sim(), 3);
    ASSERT_EQ(counter_go(cc_qsl), "              3.");
    // Stands in for the link: it sets byte 12 to 0xFF and fills in no count. Unless the engine
    // checks that byte, it would take whatever is in the record for a reading.
    counters().link.request = [](void*, uint8_t* record, uint32_t) { record[12] = 0xFF; };
    counter_sim_events(sim(), 2);
    EXPECT_EQ(counter_go(cc_qsl), "              3.");
    // The raw count has to survive as well as the text, or the next display would work from a
    // wrong value.
    EXPECT_EQ(rec().raw, 3);
}

}  // namespace
}  // namespace ksx::test

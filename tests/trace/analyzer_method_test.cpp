// The ANALYZER method over the simulated probe: SIZE's rounding, RESet's
// settings, the target hooks, the focus-test helpers, the STOre lines; and
// the group through kestrel-headless: the simulator's bus cycles recorded
// while armed, the commands' errors, SAVE and LOAD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "support/scratch_dir.h"
#include "trace/analyzer/analyzer_method.h"
#include "trace/method_file.h"
#include "trace/trace_file.h"

namespace ksx::test {
namespace {

struct analyzer_method_test : core_test {
    analyzer_method m;
    void SetUp() override {
        core_test::SetUp();
        analyzer_method_reset(m);
        analyzer_start(m);
    }
    void fetches(int n, uint32_t from = 0x1000) {
        for (int i = 0; i < n; ++i) analyzer_bus_cycle(m, from + 4 * uint32_t(i), 0, asc_fetch, 1000 + uint64_t(i) * 40000);
    }
    bool has_line(const std::vector<std::string>& lines, const std::string& l) {
        for (const auto& x : lines)
            if (x == l) return true;
        return false;
    }
};

TEST_F(analyzer_method_test, SizeIsAMultipleOfTheRatioAndAtLeastOne) {
    ASSERT_TRUE(m.hw.hw.present);
    m.hw.hw.ratio = 16;
    EXPECT_EQ(analyzer_set_size(m, 1000), 992u);
    EXPECT_EQ(analyzer_set_size(m, 5), 16u);
    EXPECT_EQ(m.hw.settings.size, 16u);
    // Without prestore the size is remembered as the maximum.
    EXPECT_EQ(m.max_records, 16u);
}

TEST_F(analyzer_method_test, ResetRestoresSlaveAndTheSkipMask) {
    m.hw.settings.slave = false;
    analyzer_update_derived(m);
    EXPECT_EQ(m.skip_mask, 0);
    m.autoarm = 0;
    m.hw.settings.mode = anm_stack;
    m.hw.settings.tdelay = 7;
    analyzer_reset(m);
    EXPECT_TRUE(m.hw.settings.slave);
    EXPECT_EQ(m.skip_mask, 2);
    EXPECT_EQ(m.autoarm, 1);
    EXPECT_EQ(m.hw.settings.mode, anm_fifo);
    EXPECT_EQ(m.hw.settings.tdelay, 0u);
    // The size is the capacity less one sample.
    EXPECT_EQ(m.hw.settings.size, m.hw.hw.capacity - 1);
    EXPECT_EQ(m.half_records, m.max_records / 2 + 1);
}

TEST_F(analyzer_method_test, GoArmsAndBreakStopsWithAutoArm) {
    fetches(5);  // not armed: nothing recorded
    analyzer_before_go(m);
    analyzer_at_go(m);
    analyzer_after_go(m);
    EXPECT_EQ(m.hw.state, ans_arm);
    fetches(7, 0x2000);
    analyzer_at_break(m);
    EXPECT_EQ(m.hw.state, ans_off);
    EXPECT_EQ(analyzer_records(m), 7);
    trace_record r;
    ASSERT_EQ(trace_source_read(m.hw.source, -7, r, trf_all), trr_ok);
    EXPECT_EQ(r.address.offset, 0x2000u);
    ASSERT_EQ(trace_source_read(m.hw.source, -1, r, trf_all), trr_ok);
    EXPECT_EQ(r.address.offset, 0x2018u);
}

// A trigger program downloaded while the recorder runs decides from the
// next cycle on: here one that samples data cycles only.
TEST_F(analyzer_method_test, AProgramLoadedWhileRecordingTakesEffectAtOnce) {
    static uint32_t downloads;
    downloads = 0;
    m.target.trigger_downloads = [](void*) { return downloads; };
    m.target.trigger_program = [](void*, anahw_sim_trigger_unit& t) {
        if (!downloads) return;
        t.kind = atk_bus;
        t.ram.assign(16384, 0x00F00100u);
        for (uint32_t a = 1; a < 16384; a += 2) t.ram[a] |= 1;  // status line _ST0: a data cycle
    };
    analyzer_before_go(m);
    analyzer_at_go(m);
    analyzer_after_go(m);
    fetches(3);
    downloads = 1;
    fetches(3, 0x2000);
    analyzer_bus_cycle(m, 0x3000, 7, asc_read, 400000);
    analyzer_at_break(m);
    EXPECT_EQ(analyzer_records(m), 4);
    trace_record r;
    ASSERT_EQ(trace_source_read(m.hw.source, -1, r, trf_all), trr_ok);
    EXPECT_EQ(r.address.offset, 0x3000u);
}

// With a Nexus message port the recorder records the messages of the
// fetched program's flow: a recording begun anew from a sync message on;
// one that goes on after a stop goes on with the messages where the flow
// goes straight on, and reports the rest as lost before a sync message; a
// focus test's recording keeps the bus cycles.
TEST_F(analyzer_method_test, AMessagePortRecordsTheFlowsMessages) {
    nexus_encoder_config port;
    port.port = nep_eight_mdo8;
    analyzer_set_message_port(m, &port);
    // li r3,1; b back to it, three times round; stopped on the li.
    auto record = [&](uint32_t start) {
        analyzer_before_go(m);
        analyzer_at_go(m);
        analyzer_after_go(m);
        for (int i = 0; i < 3; ++i) {
            analyzer_bus_cycle(m, start, 0x38600001, asc_fetch, 1000);
            analyzer_bus_cycle(m, start + 4, 0x4BFFFFFC, asc_fetch, 2000);
        }
        analyzer_bus_cycle(m, start, 0x38600001, asc_fetch, 3000);
        analyzer_at_break(m);
    };
    auto tcodes = [&] {
        std::vector<int> out;
        for (int32_t n = -analyzer_records(m); n < 0; ++n) {
            trace_record r;
            EXPECT_EQ(trace_source_read(m.hw.source, n, r, trf_all), trr_ok);
            EXPECT_EQ(r.cycle & tcy_no_cycle, uint32_t(tcy_no_cycle));
            out.push_back(r.samples[0] & 0x3F);
        }
        return out;
    };
    record(0x1000);
    EXPECT_EQ(tcodes(), (std::vector<int>{11, 3, 3, 3}));
    // The records as the port sent them, with the NEXUS column's slots.
    const nexus_port_record sync = nexus_encode_message(nep_eight_mdo8, {{11, 7}, {0x1000 >> 2, 23}}).at(0);
    trace_record r;
    ASSERT_EQ(trace_source_read(m.hw.source, -4, r, trf_all), trr_ok);
    EXPECT_TRUE(std::equal(sync.begin(), sync.end(), r.samples));
    EXPECT_EQ(r.message.count, 9);
    EXPECT_EQ(r.message.mdo[0], sync[0]);
    // Going on where it stopped; then from elsewhere.
    record(0x1000);
    EXPECT_EQ(tcodes(), (std::vector<int>{11, 3, 3, 3, 3, 3, 3}));
    record(0x2000);
    EXPECT_EQ(tcodes(), (std::vector<int>{11, 3, 3, 3, 3, 3, 3, 8, 11, 3, 3, 3}));
    // A recording begun anew.
    trace_analyzer_abort(m.hw);
    record(0x3000);
    EXPECT_EQ(tcodes(), (std::vector<int>{11, 3, 3, 3}));
    trace_analyzer_abort(m.hw);
    m.focus_test = true;
    record(0x3000);
    m.focus_test = false;
    EXPECT_EQ(analyzer_records(m), 7);
    ASSERT_EQ(trace_source_read(m.hw.source, -7, r, trf_all), trr_ok);
    EXPECT_EQ(r.address.offset, 0x3000u);
}

// The DMA client's watchpoints on the message port: one of the TraceTrigger
// or BusTrigger masks triggers the recording after its watchpoint message
// (the bus pulse counted), so the flow after it is not recorded; one of
// neither mask only sends its message.
TEST_F(analyzer_method_test, DmaTriggerWatchpointsEndTheRecordingAfterTheirMessage) {
    nexus_encoder_config port;
    port.port = nep_message_12bit;
    analyzer_set_message_port(m, &port);
    const struct {
        uint32_t trace_trigger, bus_trigger;
        bool triggers;
        uint32_t pulses;
    } cases[] = {{0, 0, false, 0}, {0x4, 0, true, 0}, {0, 0x4, true, 1}, {0x8, 0x10, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace_trigger | c.bus_trigger << 8);
        trace_analyzer_abort(m.hw);
        m.sim.dma_bus_pulses = 0;
        analyzer_before_go(m);
        analyzer_at_go(m);
        analyzer_after_go(m);
        analyzer_bus_cycle(m, 0x1000, 0x38600001, asc_fetch, 1000);
        analyzer_bus_cycle(m, 0x1004, 0x4BFFFFFC, asc_fetch, 2000);
        analyzer_dma_watchpoint(m, 0x4, c.trace_trigger, c.bus_trigger, 3000);
        for (int i = 0; i < 2; ++i) {
            analyzer_bus_cycle(m, 0x1000, 0x38600001, asc_fetch, 4000);
            analyzer_bus_cycle(m, 0x1004, 0x4BFFFFFC, asc_fetch, 5000);
        }
        analyzer_at_break(m);
        std::vector<int> tcodes;
        for (int32_t n = -analyzer_records(m); n < 0; ++n) {
            trace_record r;
            ASSERT_EQ(trace_source_read(m.hw.source, n, r, trf_all), trr_ok);
            tcodes.push_back(r.samples[0] & 0x3F);
        }
        ASSERT_FALSE(tcodes.empty());
        EXPECT_EQ(tcodes.back() == 15, c.triggers) << "the watchpoint message ends a triggered recording";
        EXPECT_EQ(std::count(tcodes.begin(), tcodes.end(), 15), 1);
        EXPECT_EQ(m.sim.dma_bus_pulses, c.pulses);
    }
}

TEST_F(analyzer_method_test, WithoutAutoArmGoLeavesTheRecorderOff) {
    m.autoarm = 0;
    analyzer_at_go(m);
    analyzer_after_go(m);
    EXPECT_EQ(m.hw.state, ans_off);
    // A disabled recorder is not armed by a go either.
    m.autoarm = 1;
    trace_analyzer_disable(m.hw);
    analyzer_at_go(m);
    analyzer_after_go(m);
    EXPECT_TRUE(anahw_is_disabled(m.hw.state));
}

TEST_F(analyzer_method_test, AutoTestRearmsAfterAStopUnlessAViewHoldsTheRecording) {
    m.autotest = 1;
    analyzer_at_go(m);
    analyzer_after_go(m);
    fetches(3);
    analyzer_at_break(m);
    EXPECT_EQ(m.hw.state, ans_off);
    analyzer_after_stop(m, 1, false);  // a view holds it: stays off
    EXPECT_EQ(m.hw.state, ans_off);
    m.target_running = true;           // the stop of a running target
    analyzer_after_stop(m, 0, false);
    EXPECT_EQ(m.hw.state, ans_arm);
    // A list reading suspends AutoTEST until it ends.
    analyzer_list_begin(m);
    EXPECT_EQ(m.autotest, 2);
    EXPECT_EQ(m.hw.state, ans_off);
    analyzer_list_end(m);
    EXPECT_EQ(m.autotest, 1);
}

// LEASH: the recorder stops at SIZE records and holds the target (the
// target's break is asked once); the stop finds the recorder stopped by
// itself. AutoTEST follows such a stop only when the debugger core allows
// it: with AutoArm the target is restarted, the recording initialised
// first under AutoInit; STACK records to SIZE with the target running on.
TEST_F(analyzer_method_test, ALeashRecordingStopsTheTargetAtSizeAndAutoTestRestartsIt) {
    static int breaks, restarts;
    breaks = restarts = 0;
    m.target.break_program = [](void*) { ++breaks; };
    m.target.restart = [](void*) { ++restarts; };
    auto mode = [&](uint8_t mode) {
        trace_analyzer_break(m.hw, 0);
        m.hw.settings.mode = mode;
        trace_hw_apply_setup(m.hw);
        trace_analyzer_abort(m.hw);
    };
    auto run = [&](int n) {
        analyzer_before_go(m);
        analyzer_at_go(m);
        analyzer_after_go(m);
        fetches(n, 0x2000);
        analyzer_at_break(m);
    };
    analyzer_set_size(m, 16);
    mode(anm_stack);
    run(20);
    EXPECT_EQ(breaks, 0);
    EXPECT_EQ(analyzer_records(m), 16);
    EXPECT_EQ(m.state_at_stop, ans_off);

    mode(anm_leash);
    run(20);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(m.state_at_stop, ans_break);
    EXPECT_EQ(m.hw.state, ans_off);  // AutoArm's break at the stop
    EXPECT_EQ(analyzer_records(m), 16);
    trace_record r;
    ASSERT_EQ(trace_source_read(m.hw.source, 1, r, trf_all), trr_ok);
    EXPECT_EQ(r.address.offset, 0x2000u);
    ASSERT_EQ(trace_source_read(m.hw.source, 16, r, trf_all), trr_ok);
    EXPECT_EQ(r.address.offset, 0x203Cu);
    // Without AutoTEST nothing follows the stop.
    EXPECT_FALSE(analyzer_leash_stop(m));
    m.autotest = 1;
    ASSERT_TRUE(analyzer_leash_stop(m));
    analyzer_after_stop(m, 0, false);  // the core does not allow it
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(analyzer_records(m), 16);
    m.autoinit = 1;
    analyzer_after_stop(m, 0, true);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(analyzer_records(m), 0);  // initialised for the run going on
    // A stop that was not the leash's (the recorder still recording).
    run(3);
    EXPECT_EQ(m.state_at_stop, ans_arm);
    EXPECT_FALSE(analyzer_leash_stop(m));
    // A view that reads the recording between the leash's pull and the
    // stop breaks the recorder for its reading: the stop is still the
    // leash's.
    trace_analyzer_abort(m.hw);
    analyzer_before_go(m);
    analyzer_at_go(m);
    analyzer_after_go(m);
    fetches(20, 0x2000);
    analyzer_list_begin(m);
    analyzer_list_end(m);
    analyzer_at_break(m);
    EXPECT_EQ(m.state_at_stop, ans_break);
    EXPECT_TRUE(analyzer_leash_stop(m));
    EXPECT_EQ(analyzer_records(m), 16);
}

TEST_F(analyzer_method_test, FocusHelpersRestoreTheSettings) {
    analyzer_set_size(m, 4096);
    m.hw.settings.tdelay = 100;
    m.autoarm = 0;
    analyzer_focus_saved s;
    analyzer_focus_access_begin(m, s);
    EXPECT_EQ(m.access, 0xE0000u);
    EXPECT_EQ(m.access_choice, 3);
    EXPECT_EQ(m.autoarm, 1);
    analyzer_focus_access_end(m, s);
    EXPECT_EQ(m.access, 0u);
    EXPECT_EQ(m.access_choice, 0);
    EXPECT_EQ(m.autoarm, 0);
    analyzer_focus_size_begin(m, s);
    EXPECT_EQ(m.hw.settings.tdelay, m.hw.settings.size);
    analyzer_focus_size_end(m, s);
    EXPECT_EQ(m.hw.settings.size, 4096u);
    EXPECT_EQ(m.hw.settings.tdelay, 100u);
}

TEST_F(analyzer_method_test, StoreLinesAfterReset) {
    auto lines = analyzer_store_lines(m);
    for (const char* l : {"IF ANALYZER()", "ANALYZER.RESET", "ANALYZER.MODE FIFO", "ANALYZER.MODE BUSTRACE",
                          "ANALYZER.MODE.SLAVE ON", "ANALYZER.AUTOARM ON", "ANALYZER.INIT"})
        EXPECT_TRUE(has_line(lines, l)) << l;
    // No trigger delay line while it is 0; with one it is written.
    for (const auto& l : lines) EXPECT_EQ(l.find("TDELAY"), std::string::npos);
    m.hw.settings.tdelay = 12;
    m.access = 0x80000000u;
    analyzer_update_access_choice(m);
    lines = analyzer_store_lines(m);
    EXPECT_TRUE(has_line(lines, "ANALYZER.TDELAY 12."));
    EXPECT_TRUE(has_line(lines, "ANALYZER.ACCESS E:"));
    // Without the analyser nothing is written.
    analyzer_method none;
    analyzer_method_reset(none);
    EXPECT_TRUE(analyzer_store_lines(none).empty());
}

// --- through kestrel-headless ---------------------------------------------------------

std::string run(const scratch_dir& work, const std::string& lines) {
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN +
                            "' < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// li r3,1; addi r3,r3,1; stw r3,0x100(0); lwz r4,0x100(0); b .
const char* program =
    "SYStem.Up\n"
    "Data.Set 0x1000 %Long 0x38600001 0x38630001 0x90600100 0x80800100 0x48000000\n"
    "Register.Set PC 0x1000\n";

using analyzer_headless = core_test;

TEST_F(analyzer_headless, StepsRecordTheSimulatedBusCycles) {
    scratch_dir work;
    const std::string out = run(work, std::string(program) +
                                          "PRINT ANALYZER() \" \" A.STATE()\n"
                                          "Step\nStep\nStep\nStep\n"
                                          "PRINT A.RECORDS() \" \" A.STATE()\n"
                                          "PRINT \"rec \" A.RECORD.OFFSET(-6.) \" \" A.RECORD.OFFSET(-1.) \" \" A.RECORD.OFFSET(5.)\n"
                                          "Analyzer.SAVE rec.ad\n"
                                          "Analyzer.LOAD rec.ad\n"
                                          "WINPOS 0. 0. 90. 8.\n"
                                          "Analyzer.List /FILE\n"
                                          "@dump\n");
    EXPECT_NE(out.find("TRUE  0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n6 0x0\n"), std::string::npos) << out;
    // A record outside the recording answers 0.
    EXPECT_NE(out.find("rec 0x1000 0x100 0x0\n"), std::string::npos) << out;
    // The loaded recording lists the fetches and the store and load of 0x100.
    EXPECT_NE(out.find("|-0006"), std::string::npos) << out;
    std::vector<uint8_t> bytes;
    {
        const std::string s = text_of(work / "rec.ad");
        bytes.assign(s.begin(), s.end());
    }
    // The file is the recording format with the module's 22-byte records.
    ASSERT_GT(bytes.size(), 56u);
    const trace_file_header h = trace_file_header_get(bytes.data() + 32);
    EXPECT_EQ(h.count, 6u);
    EXPECT_EQ(h.last, -1);
    EXPECT_EQ(h.record_size, 22);
    EXPECT_EQ(bytes.size(), 56u + 6 * 22);
}

TEST_F(analyzer_headless, CommandErrorsAndSettings) {
    scratch_dir work;
    const std::string out = run(work, std::string(program) +
                                          "Analyzer.SIZE 1\n"
                                          "Analyzer.SIZE 4096.\n"
                                          "Analyzer.TDelay 101%\n"
                                          "Analyzer.TDelay 5000.\n"
                                          "Analyzer.TDelay 50%\n"
                                          "Analyzer.LeVel foo\n"
                                          "Analyzer.DISable\n"
                                          "PRINT A.STATE()\n"
                                          "Analyzer.Arm\n"
                                          "PRINT A.STATE() \" \" A.SIZE()\n"
                                          "Analyzer.OFF\n"
                                          "Analyzer.Mode.SLAVE OFF\n"
                                          "STOre a NODATE ANALYZER\n"
                                          "Analyzer.RESet\n"
                                          "STOre b NODATE ANALYZER\n");
    EXPECT_NE(out.find("^ value too small"), std::string::npos) << out;
    EXPECT_NE(out.find("^ syntax error"), std::string::npos) << out;
    EXPECT_NE(out.find("^ value too large"), std::string::npos) << out;
    EXPECT_NE(out.find("^ trigger level not found"), std::string::npos) << out;
    // Arm from DISABLE breaks first, then arms.
    EXPECT_NE(out.find("0x4\n0x1 4096\n"), std::string::npos) << out;
    const std::string a = text_of(work / "a.cmm");
    EXPECT_NE(a.find("ANALYZER.SIZE 4096."), std::string::npos) << a;
    EXPECT_NE(a.find("ANALYZER.TDELAY 2048."), std::string::npos) << a;
    EXPECT_NE(a.find("ANALYZER.MODE.SLAVE OFF"), std::string::npos) << a;
    const std::string b = text_of(work / "b.cmm");
    EXPECT_NE(b.find("ANALYZER.MODE FIFO"), std::string::npos) << b;
    EXPECT_NE(b.find("ANALYZER.MODE BUSTRACE"), std::string::npos) << b;
    EXPECT_NE(b.find("ANALYZER.MODE.SLAVE ON"), std::string::npos) << b;
    EXPECT_EQ(b.find("TDELAY"), std::string::npos) << b;
}

TEST_F(analyzer_headless, StoredSettingsReplay) {
    scratch_dir work;
    const std::string out = run(work, std::string(program) +
                                          "Analyzer.SIZE 2048.\n"
                                          "Analyzer.Mode.Stack\n"
                                          "STOre s NODATE ANALYZER\n"
                                          "Analyzer.RESet\n"
                                          "DO s.cmm\n"
                                          "PRINT \"size \" A.SIZE()\n");
    EXPECT_NE(out.find("size 2048\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("invalid command"), std::string::npos) << out;
}

TEST_F(analyzer_headless, LoadWithoutANameUnloads) {
    scratch_dir work;
    const std::string out = run(work, std::string(program) +
                                          "Analyzer.Arm\nStep\nStep\n"
                                          "Analyzer.SAVE rec.ad\n"
                                          "Analyzer.LOAD rec.ad\n"
                                          "WINPOS 0. 0. 60. 3.\n"
                                          "Analyzer.List /FILE\n"
                                          "PRINT \"loaded\"\n"
                                          "@dump\n"
                                          "Analyzer.LOAD\n"
                                          "PRINT \"dropped\"\n"
                                          "@dump\n"
                                          "Analyzer.LOAD nothere.ad\n");
    const size_t loaded = out.find("message: loaded"), dropped = out.find("message: dropped");
    ASSERT_NE(loaded, std::string::npos) << out;
    ASSERT_NE(dropped, std::string::npos) << out;
    EXPECT_NE(out.substr(loaded, dropped - loaded).find("00001000"), std::string::npos) << out;
    EXPECT_EQ(out.substr(dropped).find("00001000"), std::string::npos) << out;
    // A file that is not there: the file layer's error.
    EXPECT_NE(out.find("file not found"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test

// The timing analysers' front end: REPROGRAM and the default program, the
// probe's stop/prepare/arm around a compile, the entry-table check, the
// dead times, the A/B multiplexer package and the channel lookups.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cli/interp.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "support/scratch_dir.h"
#include "hostcmd/prog_loader.h"
#include "screen/area.h"
#include "trigger/sxta/sxta_frontend.h"
#include "trigger/sxta_probe_fake.h"

namespace ksx::test {
namespace {

// Runs front-end functions and commands inside the interpreter's guarded call, against a fake
// probe whose call log, trigger RAM and multiplexer bytes the tests inspect. call() scans the
// arguments and runs a function; command() looks a handler up in the command table and goes
// through call(). The front end keeps state between calls: a compile or reprogram call hands it
// the fake's function table, which later compiles, multiplexer commands and channel lookups rely
// on. A failure shows as a false return, with its key left in msg_state().
struct sxta_frontend_test : debug_test {
    sxta_probe_fake fake;
    void SetUp() override {
        debug_test::SetUp();
        install_command_language();
        // The front end's state is reached through a free function and not owned by the fixture,
        // so file names and dead times set by one test would otherwise reach the next.
        sxta_frontend_reset();
    }
    // Runs fn with `args` as the command's arguments; false when it raised.
    // The message line starts empty and wide (the check keys are long).
    bool call(const std::string& args, std::function<void()> fn) {
        // The callback below captures nothing, so it finds fn through this static pointer. It
        // refers to the parameter of the running call and is stale once call() returns.
        static std::function<void()>* current = nullptr;
        current = &fn;
        prog_scan_line(args);
        interp().execute_mode = exec_run;
        interp().cmd_error = false;
        interp().last_error_pos = -2;  // a new command: the same error is reported again
        msg_reset();
        msg_state().line_width = 200;
        const int ok = cmd_guarded_call([](const command_record*) { (*current)(); }, nullptr);
        // A handler can fail by raising or by setting cmd_error alone; both count as failure.
        return ok && !interp().cmd_error;
    }
    bool command(const char* name, const std::string& args) {
        // The table ends at the record whose kind is 0. Names must match the abbrev field in full.
        for (const command_record* r = sxta_service_commands; r->kind() != 0; ++r) {
            if (std::string_view(r->abbrev) == name)
                return call(args, [r] { cmd_call_handler(*r); });
        }
        // Without this a misspelt name would return false and satisfy an EXPECT_FALSE.
        ADD_FAILURE() << name;
        return false;
    }
    // Assembles eight bytes, lowest first, by starting from the highest. at() throws when the RAM
    // has not been written that far.
    uint64_t word(int level, int i) const {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = v << 8 | fake.ram.at(size_t(1024 * level + 8 * i + k));
        return v;
    }
    std::string file(const std::string& text) {
        const std::string path = dir / "prog.tap";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is used.
        std::ofstream(path) << text;
        return path;
    }
    scratch_dir dir;
};

TEST_F(sxta_frontend_test, ReprogramWithoutAFileLoadsTheDefaultProgram) {
    // A stale name, to show that loading the default program clears it.
    sxta_frontend().sornix.program_file = "/old/file.tap";
    ASSERT_TRUE(call("", [&] { timing_reprogram(&fake.sx); })) << msg_state().last_key;
    // Four levels of 128 words of 8 bytes.
    ASSERT_EQ(fake.ram.size(), 4096u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(word(0, i), 0x3000u) << i;
    EXPECT_EQ(sxta_frontend().sornix.program_file, "");
}

TEST_F(sxta_frontend_test, AFailedCompileLeavesTheStoppedAnalyserWithTheDefault) {
    fake.armed = 1;
    const std::string bad = file("BREAK IF nothing\n");
    sxta_frontend().dravonel.program_file = "/x";
    EXPECT_FALSE(call(bad, [&] { timing_reprogram_dv(&fake.dv); }));
    EXPECT_EQ(msg_state().last_key, "##SXTA_3P1.1");
    EXPECT_EQ(fake.calls.front(), "stop");
    // The analyser was armed and has been stopped, but the failed compile must not arm it again.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "arm"), 0);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(word(0, i), 0x3000u) << i;
    EXPECT_EQ(sxta_frontend().dravonel.program_file, "");
    expr_value v;
    // The name function of the command language must agree with the cleared state.
    fn_dv_program_file_name(&v, nullptr);
    EXPECT_STREQ(v.s, "");
}

TEST_F(sxta_frontend_test, AGoodCompileWhileArmedStopsPreparesAndRearms) {
    fake.armed = 1;
    const std::string good = file("EVENTCOUNTER ev 3\nC ev\nBREAK IF ev\n");
    ASSERT_TRUE(call(good, [&] { timing_reprogram(&fake.sx); })) << msg_state().last_key;
    // The order matters: stop comes before the first write, and prepare and arm follow only after
    // RAM, counters and selectors are loaded.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop", "ram", "counter", "selector", "prepare", "arm"}));
    EXPECT_EQ(fake.counters.values[0], 3u);
    EXPECT_EQ(sxta_frontend().sornix.program_file, good);
    // Bit 0 of the word index is the state of ev, so BREAK IF ev sets bit 16 in word 1 and leaves
    // it clear in word 0.
    EXPECT_TRUE(word(0, 1) & (1ull << 16));
    EXPECT_FALSE(word(0, 0) & (1ull << 16));
}

TEST_F(sxta_frontend_test, TheTableCheckNamesTheFirstMissingSlot) {
    fake.sx.soc_table = nullptr;
    EXPECT_FALSE(call("", [&] { timing_compile_current(&fake.sx); }));
    EXPECT_EQ(msg_state().last_key, "##SXTA_INTERNAL_ERROR");
    EXPECT_EQ(msg_current_text(), "timing analyser compiler internal error ##COMITIM_Read_And_Check_ExternalFunctionTable.i6");
    // The check comes before the compile writes to the probe.
    EXPECT_TRUE(fake.ram.empty());
    EXPECT_FALSE(call("", [&] { timing_compile_current(nullptr); }));
    EXPECT_NE(msg_current_text().find("ExternalFunctionTable.i0"), std::string::npos);
    fake.address_class = 0;
    EXPECT_FALSE(call("", [&] { timing_compile_current_dv(&fake.dv); }));
    EXPECT_NE(msg_current_text().find("##COMDV_Read_And_Check_ExternalFunctionTable.i27"), std::string::npos);
    // Restored so that the next call gets past this check and bp_add is the one entry missing.
    fake.address_class = 0x1000;
    fake.dv.bp_add = nullptr;
    EXPECT_FALSE(call("", [&] { timing_compile_current_dv(&fake.dv); }));
    EXPECT_NE(msg_current_text().find("##COMDV_Read_And_Check_ExternalFunctionTable.i23"), std::string::npos);
}

TEST_F(sxta_frontend_test, DeadTimesAreCheckedAndApplyToTheNextCompile) {
    EXPECT_FALSE(command("SET_SXTA_DT_CR", "17."));
    EXPECT_EQ(msg_state().last_key, "##COMITIM_SXTA_Set_Deadtimes_Parse.1");
    // The refused 17 leaves the former value in place.
    EXPECT_EQ(sxta_frontend().dead_times.counter_restart, 3);
    ASSERT_TRUE(command("SET_SXTA_DT_F", "16."));
    EXPECT_EQ(sxta_frontend().dead_times.flag, 16);
    // timing_compile_text takes a probe kind and no function table, so this call has to supply the
    // table first.
    ASSERT_TRUE(call("", [&] { timing_compile_current(&fake.sx); }));
    ASSERT_TRUE(timing_compile_text(sxta_probe::sornix, "FLAGS fa\nF.ON fa\ns.e IF fa\n", "", true));
    // The upper 16 bits are the hold bits; a dead time of 16 sets them all.
    EXPECT_EQ(word(0, 0) >> 48, 0xFFFFu);
    ASSERT_TRUE(command("SET_SXTA_DT_DEFAULTS", ""));
    EXPECT_EQ(sxta_frontend().dead_times.flag, 4);
    EXPECT_EQ(area0_lines().back(), "current value set_sxta_dt_muxlv : 004");
}

TEST_F(sxta_frontend_test, MultiplexerPackage) {
    ASSERT_TRUE(call("", [&] { timing_compile_current_dv(&fake.dv); }));
    // With nothing defined there is no package to write.
    EXPECT_FALSE(command("DV_MUX_PROGRAM", ""));
    EXPECT_EQ(msg_state().last_key, "#COMITIM_SXTA_DV_A_BMUX_Program_Parse.0");
    ASSERT_TRUE(command("DV_MUX", "AMUX.18 I.K1")) << msg_state().last_key;
    EXPECT_EQ(sxta_frontend().mux_a[18], 0x10001);
    // Index 18 was accepted for AMUX with the same channel, but not for BMUX or BASE.
    EXPECT_FALSE(command("DV_MUX", "BMUX.18 I.K1"));
    EXPECT_FALSE(command("DV_MUX", "BASE.18 I.K1 LOW 1"));
    ASSERT_TRUE(command("DV_MUX", "BASE.3 I.K2 HIGH 0x12345678")) << msg_state().last_key;
    // BASE.3 was defined just above; defining it again with another channel is refused.
    EXPECT_FALSE(command("DV_MUX", "BASE.3 I.K3 LOW 1"));
    EXPECT_EQ(msg_state().last_key, "##COMITIM_SXTA_DV_A_BMUX_Define_Parse.2");
    ASSERT_TRUE(command("DV_MUX", "BASE.1 I.K4 LOW 7"));
    EXPECT_FALSE(command("DV_MUX", "AMUX.0 I.K200"));
    EXPECT_EQ(msg_state().last_key, "##COMITIM_SXTA_DV_A_BMUX_Define_Parse.0");
    ASSERT_TRUE(command("DV_MUX_PROGRAM", "")) << msg_state().last_key;
    ASSERT_EQ(fake.mux_package.size(), dv_mux_package_bytes);
    // BASE.1 took slot 0 and BASE.3 slot 1 (row 0): where both hold, BASE.1 wins.
    const uint8_t* row = fake.mux_package.data() + 13632;
    // Bit 0 of the index is the level of K4 and bit 1 that of K2. BASE.1 wants K4 low and BASE.3
    // wants K2 high.
    EXPECT_EQ(row[0], 9);   // bit 0 clear: BASE.1 (LOW, slot 0)
    EXPECT_EQ(row[3], 10);  // bit 0 set, bit 1 set: BASE.3 (HIGH, slot 1)
    EXPECT_EQ(row[1], 0);   // neither
    EXPECT_EQ(row[2], 9);   // both: the lower-numbered entry
    // The value of slot 0 starts here and that of slot 1 five bytes on, low byte first: 0x12345678
    // puts 0x78 at 14066 and 0x12 at 14069.
    EXPECT_EQ(fake.mux_package[14061], 7);
    EXPECT_EQ(fake.mux_package[14066], 0x78);
    EXPECT_EQ(fake.mux_package[14069], 0x12);
    // A output 18 selects bit (position % 7) of the entries of its group.
    const int p = dv_mux_a_position(0x10001);
    EXPECT_EQ(p, 1);
    // Entries are five bytes long. Output 18 is 2 * 8 + 2, hence byte 2 and mask 0x04. Position 1
    // tests bit 1 of the entry number, which is set in 2 and clear in 1.
    EXPECT_EQ(fake.mux_package[size_t(5 * 2 + 2)] & 0x04, 0x04);  // entry 2 has bit 1: output 18
    EXPECT_EQ(fake.mux_package[size_t(5 * 1 + 2)] & 0x04, 0);
    ASSERT_TRUE(command("DV_MUX_RESET", ""));
    EXPECT_EQ(std::count(fake.mux_package.begin(), fake.mux_package.end(), 0), long(dv_mux_package_bytes));
    // The reset drops the definitions as well as the loaded bytes, so there is again nothing to
    // program.
    EXPECT_FALSE(command("DV_MUX_PROGRAM", ""));
}

TEST_F(sxta_frontend_test, ChannelAndWordLookups) {
    // Before a compile has handed over the function table the lookup answers -5, even for a name
    // that is found later.
    EXPECT_EQ(find_dv_channel("K5", true), -5);
    ASSERT_TRUE(call("", [&] { timing_compile_current_dv(&fake.dv); }));
    EXPECT_EQ(find_dv_channel("K5", true), 0x10005);
    EXPECT_EQ(find_dv_channel("K5x", true), -1);
    EXPECT_EQ(find_dv_channel("", true), -3);
    EXPECT_EQ(find_dv_channel("", false), -2);
    EXPECT_EQ(find_dv_channel("K5+", true), -6);
    // The command itself succeeds; the lookup's negative code appears only in the printed line.
    ASSERT_TRUE(command("FIND_DV_CHANNEL", std::string(99, 'K')));
    EXPECT_EQ(area0_lines().back(), "searched channel: I." + std::string(99, 'K') + " = internal error occured: -4");
    ASSERT_TRUE(command("FIND_DV_CHANNEL", "K16"));
    // K16 is 0x10000 + 16.
    EXPECT_EQ(area0_lines().back(), "searched channel: I.K16 = 0x00010010");
    int error = 0;
    EXPECT_EQ(find_dv_word("DW", true, &error), 1);
    EXPECT_EQ(find_dv_word("DX", true, &error), 0);
    ASSERT_TRUE(command("FIND_DV_WORD", "DW"));
    EXPECT_EQ(area0_lines().back(), "searched wordname: W.DW exist");
    expr_value v;
    fn_dv_dsel_names(&v, nullptr);
    EXPECT_STREQ(v.s, "B0,B1,B2,B3,W0,W1,W2,T0,T1,L0");
}

}  // namespace
}  // namespace ksx::test

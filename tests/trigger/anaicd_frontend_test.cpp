// The on-chip unit's front end: what reaches the unit after a compile, the
// default program after a failure, the recompile after a breakpoint change
// with the comparators kept, and the dead-time commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/interp.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debug_fixture.h"
#include "debug/onchip_handlers.h"
#include "debug/backend_select.h"
#include "debug/emulator_system.h"
#include "debug/sim_device_fixture.h"
#include "sim/sim_services.h"
#include "trigger/anaicd/anaicd_frontend.h"
#include "trigger/busana_frontend.h"

namespace ksx::test {
namespace {

// Both front ends keep global state, so each test resets them. The controller flag is set because
// a recompile does nothing without it.
struct anaicd_frontend_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        install_command_language();
        busana_frontend_reset();
        anaicd_frontend_reset();
        d.backend.flags |= bf_controller_new;
    }
    void TearDown() override {
        // The hooks may point at a local object of the test that just ended, so they are taken out
        // before anything else runs.
        anaicd_downloads() = anaicd_download_none;
        debug_test::TearDown();
    }
};

constexpr uint64_t bit(int n) { return uint64_t(1) << n; }
// Puts one entry together from the bytes held by the unit, lowest byte first. A level takes 1024
// bytes, that is 128 entries of 8 bytes, so entry 3 of level 2 starts at 2048 + 24 = 2072.
uint64_t entry(const anaicd_hardware& hw, int level, int i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | hw.images[size_t(1024 * level + 8 * i + b)];
    return v;
}

TEST_F(anaicd_frontend_test, ACompileReachesTheUnitAndAFailureLoadsTheDefault) {
    // A reference to the one global state, so it shows the result of each later compile without
    // being fetched again.
    anaicd_frontend_state& s = anaicd_frontend();
    ASSERT_TRUE(anaicd_compile_text(d, "EVENTCOUNTER ev\nCounter ev\nBREAK IF ev\n", "/x/a.ts", true))
        << msg_state().last_key;
    EXPECT_EQ(s.hw.image_requests, 1);
    EXPECT_EQ(s.hw.setup_requests, 1);
    EXPECT_EQ(s.hw.reset_flag, 0);
    EXPECT_EQ(s.hw.setup[0], 1);
    // The default count 0x1FFFFFFFFFFE, low word first.
    EXPECT_EQ(s.hw.setup[4], 0xFE);
    EXPECT_EQ(s.hw.setup[9], 0x1F);
    EXPECT_TRUE(entry(s.hw, 0, 1) & bit(aab_break_trace));
    EXPECT_FALSE(entry(s.hw, 0, 0) & bit(aab_break_trace));
    EXPECT_EQ(busana_frontend().program_file, "/x/a.ts");

    EXPECT_FALSE(anaicd_compile_text(d, "BREAK IF nothing\n", "/x/b.ts", true));
    // A failed compile does not leave the earlier program running. The file name is dropped, the
    // default text becomes the kept source, and the images and the counter set-up are replaced as
    // well.
    EXPECT_EQ(busana_frontend().program_file, "");
    EXPECT_EQ(s.kept_source, anaicd_default_program);
    for (int i = 0; i < anaicd_entries; ++i) EXPECT_EQ(entry(s.hw, 0, i), bit(aab_sample)) << i;
    EXPECT_EQ(s.hw.setup[0], 0);
}

// Each compile sends the level images with the reset flag, then the
// counter set-up; a download the probe refused (reported by the service)
// leaves the compile done and the set-up still sent.
struct sent_downloads {
    std::vector<std::string> order;
    std::vector<uint8_t> images, setup;
    // Starts at a value that is neither of the two flags a download sends, so a download that
    // never came cannot pass for one.
    uint8_t flag = 0xFF;
    int images_result = 1;
};
TEST_F(anaicd_frontend_test, EachCompileSendsTheImagesThenTheSetUp) {
    sent_downloads sent;
    // The hooks are plain function pointers and cannot capture, so the record travels as the
    // context pointer. They copy the bytes, which lets the test compare them after the compile has
    // returned.
    anaicd_downloads() = {&sent,
                          [](void* c, const uint8_t* images, uint8_t flag) {
                              sent_downloads& s = *static_cast<sent_downloads*>(c);
                              s.order.push_back("images");
                              s.images.assign(images, images + anaicd_image_bytes);
                              s.flag = flag;
                              return s.images_result;
                          },
                          [](void* c, const uint8_t* setup) {
                              sent_downloads& s = *static_cast<sent_downloads*>(c);
                              s.order.push_back("setup");
                              s.setup.assign(setup, setup + anaicd_setup_bytes);
                              return 1;
                          }};
    anaicd_frontend_state& s = anaicd_frontend();
    // Stands for a refused image download. The compile below still has to succeed and go on to the
    // set-up.
    sent.images_result = 122;
    EXPECT_TRUE(anaicd_compile_text(d, "EVENTCOUNTER ev\nCounter ev\nBREAK IF ev\n", "", true)) << msg_state().last_key;
    EXPECT_EQ(sent.order, std::vector<std::string>({"images", "setup"}));
    // A program of the user goes out with flag 0, the default program further down with 1.
    EXPECT_EQ(sent.flag, 0);
    EXPECT_TRUE(std::equal(sent.images.begin(), sent.images.end(), s.hw.images.begin()));
    EXPECT_TRUE(std::equal(sent.setup.begin(), sent.setup.end(), s.hw.setup.begin()));
    EXPECT_EQ(sent.setup[0], 1);
    EXPECT_EQ(s.summary.counters[0].name, "EV");
    // The default program goes with the reset flag set.
    sent.order.clear();
    anaicd_load_default(d);
    EXPECT_EQ(sent.order, std::vector<std::string>({"images", "setup"}));
    EXPECT_EQ(sent.flag, 1);
    EXPECT_EQ(sent.setup[0], 0);
}

// If the declared 0x3 were not evaluated, the unit would keep its default count, whose top byte is
// 0x1F.
TEST_F(anaicd_frontend_test, DeclaredCountsComeThroughTheDebuggersEvaluator) {
    anaicd_frontend_state& s = anaicd_frontend();
    ASSERT_TRUE(anaicd_compile_text(d, "EVENTCOUNTER ev 0x3\nCounter ev\nBREAK IF ev\n", "", true))
        << msg_state().last_key;
    // Not the default count's top byte.
    EXPECT_NE(s.hw.setup[9], 0x1F);
}

TEST_F(anaicd_frontend_test, TheRecompileFollowsTheComparatorsTriggerLine) {
    anaicd_frontend_state& s = anaicd_frontend();
    d.backend.flags &= ~bf_controller_new;
    // Without the controller flag the recompile gives up and returns 0.
    EXPECT_EQ(anaicd_recompile(d), 0);
    d.backend.flags |= bf_controller_new;
    ASSERT_TRUE(anaicd_compile_text(d, "Sample IF AB\n", "", true));
    // The comparator has no trigger line yet, so nothing is selected on the multiplexer.
    EXPECT_EQ((entry(s.hw, 0, 0) >> aab_select) & 0xF, 0u);
    // A user's Alpha breakpoint gives the comparator its line (_SEL0).
    address_value a{};
    a.offset = 0x100;
    bp_add_types(d, a, a, bpt_alpha);
    // The text is not passed again: the recompile works from the source kept by the last compile.
    // The new breakpoint now gives AB a line, and _SEL0 appears as selection 1.
    ASSERT_EQ(anaicd_recompile(d), 1);
    EXPECT_EQ((entry(s.hw, 0, 0) >> aab_select) & 0xF, 1u);
    // Index 8 is the entry with the output of multiplexer 0 active, so sampling follows the
    // comparator.
    EXPECT_TRUE(entry(s.hw, 0, 8) & bit(aab_sample));
    EXPECT_FALSE(entry(s.hw, 0, 0) & bit(aab_sample));
}

TEST_F(anaicd_frontend_test, DeadTimeCommands) {
    anaicd_frontend_state& s = anaicd_frontend();
    simul_instance target;
    void* saved = nullptr;
    // The commands need a debugger device that is up. Its former state comes back in saved and is
    // restored at the end, before the local target goes out of scope.
    device_record* dev = sim_debugger_device_up(d, target, saved, true);
    msg_state().last_key.clear();
    // 17 is over the limit, so it is refused and the default of 1 stays. 0 is valid and switches
    // the dead time off.
    cmd_execute("A.SET_DT_LV 17.");
    EXPECT_EQ(msg_state().last_key, "##COMEMU_ANAICD_Set_Deadtimes_Parse.1");
    EXPECT_EQ(s.dead_times.level_change, 1);
    msg_state().last_key.clear();
    cmd_execute("A.SET_DT_LV 0.");
    EXPECT_EQ(msg_state().last_key, "");
    EXPECT_EQ(s.dead_times.level_change, 0);
    cmd_execute("A.SET_DT_MUXLV 3.");
    EXPECT_EQ(s.dead_times.mux_level_change, 3);
    // Brings back all four times at once, including the two that no command here has changed.
    cmd_execute("A.SET_DT_DEFAULTS");
    EXPECT_EQ(s.dead_times.level_change, 1);
    EXPECT_EQ(s.dead_times.mux_level_change, 10);
    EXPECT_EQ(s.dead_times.counter_restart, 2);
    EXPECT_EQ(s.dead_times.flag_change, 2);
    dev->state = saved;
    sim_services_reset();
}

// The unit numbers are shown before every change, a number above 15 is
// refused, and only the MPC55xx emulation module keeps them.
TEST_F(anaicd_frontend_test, UnitNumberCommands) {
    simul_instance target;
    void* saved = nullptr;
    device_record* dev = sim_debugger_device_up(d, target, saved, true);
    // Points into the live table, so the checks below see each change. DTM1 is at index 1, WTM1 at
    // 3 and WTM3 at 5.
    const uint8_t* units = d.core_backend.hard_tables.units;
    cmd_execute("A.SET_UNITNO_WTM1 4.");
    EXPECT_EQ(units[3], 0) << "without the emulation module nothing is kept";
    // The flags and the pod are saved because the test turns the target into an emulation module
    // and has to undo that at the end.
    const uint32_t flags = d.backend.flags;
    const auto pod = d.system.emulator.pod;
    d.backend.flags |= bf_ice;
    d.system.emulator.pod = epk_mpc5554;
    msg_state().last_key.clear();
    cmd_execute("A.SET_UNITNO_DTM1 16.");
    EXPECT_EQ(msg_state().last_key, "##COMEMU_ANAICD_Set_Unitnumbers_Parse.1");
    // The refused 16 must not be stored, not even cut down to fit.
    EXPECT_EQ(units[1], 0);
    msg_state().last_key.clear();
    cmd_execute("A.SET_UNITNO_DTM1 15.");
    cmd_execute("A.SET_UNITNO_WTM3 7.");
    EXPECT_EQ(msg_state().last_key, "");
    EXPECT_EQ(units[1], 15);
    EXPECT_EQ(units[5], 7);
    // The bitwise or is 0 just when all four are 0, so neither command touched a neighbour.
    EXPECT_EQ(units[0] | units[2] | units[3] | units[4], 0);
    uint8_t block[emu_trace_unit_block_size];
    emu_trace_unit_block_fill(d, block);
    EXPECT_EQ(block[31], 15) << "DTM1 travels in the unit block";
    EXPECT_EQ(block[39], 7) << "WTM3 travels in the unit block";
    cmd_execute("A.SET_UNITNO_DEFAULTS");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(units[i], 0) << i;
    d.backend.flags = flags;
    d.system.emulator.pod = pod;
    dev->state = saved;
    sim_services_reset();
}

}  // namespace
}  // namespace ksx::test

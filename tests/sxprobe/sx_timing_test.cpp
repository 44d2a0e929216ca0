// The analyser's trigger-program join: the loaders behind the compiler's
// table, REPROGRAM on an armed analyser over the simulated probe, the
// multiplexed-channel lookups through the live placement, and the lock of
// PROGRAM / REPROGRAM without the probe's program logic.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cli/interp.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "hostcmd/prog_loader.h"
#include "support/scratch_dir.h"
#include "sxprobe/sx_commands.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_sim.h"
#include "sxprobe/sx_timing.h"
#include "trigger/sxta/sxta_frontend.h"

namespace ksx::test {
namespace {

struct sx_timing_test : debug_test {
    // The simulated probe outlives each reset(), which renews only the copy. Its request counts
    // therefore run on, and the tests compare them with a value taken before.
    sx_sim_probe sim;
    sx_copy c;
    scratch_dir dir;

    void SetUp() override {
        debug_test::SetUp();
        install_command_language();
        // The front end is shared by all tests, so a program left by an earlier one must be
        // dropped here.
        sxta_frontend_reset();
    }
    void reset() {
        c = sx_copy{};
        // The bus must be in place before the defaults are set up, as they depend on what the
        // probe reports about itself.
        c.bus = sx_sim_bus(sim);
        c.id.load_image_at_start = false;
        sx_init_defaults(c, 0);
    }
    // Runs fn with `args` as the command's arguments; false when it raised.
    bool call(const std::string& args, std::function<void()> fn) {
        // The guarded call is given a lambda without captures, so fn has to be reached through a
        // static pointer. Calls must not be nested, since an inner one would replace the pointer.
        static std::function<void()>* current = nullptr;
        current = &fn;
        prog_scan_line(args);
        interp().execute_mode = exec_run;
        // Error flag and messages are cleared before the run, or a failure of an earlier call
        // would count for this one.
        interp().cmd_error = false;
        interp().last_error_pos = -2;
        msg_reset();
        msg_state().line_width = 200;
        const int ok = cmd_guarded_call([](const command_record*) { (*current)(); }, nullptr);
        // A command can fail by leaving the guarded call or by setting the error flag and
        // returning, so both are tested.
        return ok && !interp().cmd_error;
    }
    std::string file(const std::string& text) {
        const std::string path = dir / "trig.tap";
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the path is used. A second call overwrites the first file.
        std::ofstream(path) << text;
        return path;
    }
    // Compiles through the copy's table as REPROGRAM's compile does.
    bool compile(const std::string& text) {
        // The table is made from the copy as it is now, so a reset or a new channel selection must
        // come before the compile.
        const sornix_module_table t = sx_timing_table(c);
        bool ok = false;
        const bool ran = call("", [&] {
            sornix_check_table(&t);
            ok = timing_compile_text(sxta_probe::sornix, text, "t.tap", false);
        });
        // ok stays false when an error leaves the lambda early. A compile that ends normally but
        // refuses the text is caught by ok alone.
        return ran && ok;
    }
};

TEST_F(sx_timing_test, ImagesArePaddedToTheirBlockAndLongerOnesRefused) {
    reset();
    // One image is shorter than its block and one is a single byte too long.
    const std::vector<uint8_t> short_image(100, 0xA5), long_image(sx_block40_bytes + 1, 1);
    ASSERT_TRUE(sx_send_block40(c, short_image.data(), short_image.size()));
    ASSERT_EQ(sim.block40.size(), sx_block40_bytes);
    EXPECT_EQ(sim.block40[99], 0xA5);
    // Index 99 is the last byte of the image; from 100 on the block is filled with zeros.
    EXPECT_EQ(sim.block40[100], 0);
    const uint32_t sent = sim.requests[sxr_block40];
    EXPECT_FALSE(sx_send_block40(c, long_image.data(), long_image.size()));
    // An unchanged count shows that the long image was refused before anything was sent, not cut
    // to size.
    EXPECT_EQ(sim.requests[sxr_block40], sent);
    ASSERT_TRUE(sx_send_block41(c, short_image.data(), short_image.size()));
    EXPECT_EQ(sim.block41.size(), sx_block41_bytes);
    // Without a probe nothing goes out.
    sim.present = false;
    // The copy has to be set up again to notice that the probe is gone.
    reset();
    const uint32_t params = sim.requests[sxr_trigger_params];
    EXPECT_FALSE(sx_send_trigger_params(c, sxta_counter_setup{}));
    EXPECT_EQ(sim.requests[sxr_trigger_params], params);
}

TEST_F(sx_timing_test, ReprogramWhileArmedLoadsTheProbeAndRearms) {
    reset();
    // Two other trigger sources are switched on first, so the test can see that loading a program
    // clears them.
    c.set.tselect_tsync = c.set.tselect_async = 1;
    sx_analyzer_arm(c);
    ASSERT_EQ(c.set.state, sxs_armed);
    // Taken after arming, so that only the requests made by the reprogram are counted.
    const uint32_t inits = sim.requests[sxr_state];
    const std::string path = file("EVENTCOUNTER ev 3\nC ev\nBREAK IF ev\n");
    ASSERT_TRUE(call(path, [&] { sx_timing_program(c, true); })) << msg_state().last_key;
    EXPECT_EQ(c.set.tselect_program, 1);
    EXPECT_EQ(c.set.tselect_tsync + c.set.tselect_async + c.set.tselect_busa + c.set.tselect_pattern, 0);
    ASSERT_EQ(sim.block40.size(), sx_block40_bytes);
    ASSERT_EQ(sim.block41.size(), sx_block41_bytes);
    // Ensures the block is long enough before byte 4 is read. That byte holds the limit 3 from the
    // program text.
    ASSERT_GE(sim.trigger_params.size(), 29u);
    EXPECT_EQ(sim.trigger_params[4], 3);  // the first counter's value, low byte first
    // Off, init, arm: three state requests, the last one arms.
    EXPECT_EQ(sim.requests[sxr_state] - inits, 3u);
    EXPECT_EQ(sim.last_state_mode, 1);
    EXPECT_EQ(c.set.state, sxs_armed);
    EXPECT_EQ(sxta_frontend().sornix.program_file, path);
    const std::vector<std::string> lines = sx_state_lines(c);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "program:   " + path), lines.end());
    // The program names the counter ev, but the state list shows it in capitals.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "counter:   EV"), lines.end());
}

TEST_F(sx_timing_test, AFailedReprogramLeavesTheAnalyserOffWithTheDefault) {
    reset();
    sx_analyzer_arm(c);
    // The second && has no right side, so the text cannot compile.
    const std::string path = file("FLAGS fa\ns.e IF fa&&\n");
    EXPECT_FALSE(call(path, [&] { sx_timing_program(c, true); }));
    // The analyser was armed before. After a failed compile it must stay off and not be armed
    // again with a program the user did not ask for.
    EXPECT_EQ(c.set.state, sxs_off);
    EXPECT_EQ(sxta_frontend().sornix.program_file, "");
    EXPECT_EQ(sim.block40.size(), sx_block40_bytes);
}

TEST_F(sx_timing_test, ChannelNamesFollowTheProbeAndThePlacement) {
    struct row {
        bool mux;
        const char* text;
        const char* key;  // "" compiles
    };
    // X.40 is usable only without the multiplexer and S.5 only with it, while X.3 passes with it
    // as well. S.6 fails even then, because only s.5 has been placed.
    const row rows[] = {
        {false, "SELECTOR sel X.40 1\ns.e IF sel\n", ""},
        {true, "SELECTOR sel X.40 1\ns.e IF sel\n", "##SXTA_Mod_SelDec.11"},
        {true, "SELECTOR sel X.3 1\ns.e IF sel\n", ""},
        {true, "SELECTOR sel S.5 1\ns.e IF sel\n", ""},
        {true, "SELECTOR sel S.6 1\ns.e IF sel\n", "##SXTA_Mod_SelDec.12"},
        {false, "SELECTOR sel S.5 1\ns.e IF sel\n", "##SXTA_Mod_SelDec.11"},
    };
    for (const row& r : rows) {
        sim.multiplexer = r.mux;
        sim.depth_code = r.mux ? 4 : 2;
        reset();
        ASSERT_EQ(c.id.multiplexer_present, r.mux);
        if (r.mux) {
            // All slots are emptied first, so s.5 is the only selected channel. Its number is 32 +
            // 5 = 37.
            std::fill(c.set.selected_channels.begin(), c.set.selected_channels.end(), -1);
            c.set.selected_channels[0] = 32 + 5;  // s.5
            // The selection must be applied before the compile, which looks channels up in the
            // live placement.
            sx_analyzer_apply(c);
        }
        const bool ok = compile(r.text);
        // An empty key string marks a row that must compile.
        EXPECT_EQ(ok, *r.key == 0) << r.text << " mux " << r.mux << " " << msg_state().last_key;
        if (*r.key) EXPECT_EQ(msg_state().last_key, r.key) << r.text;
    }
}

TEST_F(sx_timing_test, ProgramIsLockedWithoutTheProgramLogic) {
    auto locked = [](const char* name) {
        // The table ends with a row of kind 0. Rows may have no full name, so the pointer is
        // tested before it is compared.
        for (const command_record* r = sx_analyzer_rows(); r->kind() != 0; ++r)
            if (r->full_name && std::string_view(r->full_name) == name) return (cmd_flags(*r) & cf_locked) != 0;
        // A name that is not in the table is a test failure of its own; without this, the returned
        // false would look like an unlocked command.
        ADD_FAILURE() << name;
        return false;
    };
    sx_device_reset();
    // This test uses the device's own simulated probe, not the fixture's. The locks are set by the
    // module reset, so each change of program_logic needs a reset after it.
    sx_device_sim().program_logic = false;
    sx_module_reset(0);
    EXPECT_TRUE(locked("PROGRAM"));
    EXPECT_TRUE(locked("REPROGRAM"));
    sx_device_sim().program_logic = true;
    sx_module_reset(0);
    EXPECT_FALSE(locked("PROGRAM"));
    EXPECT_FALSE(locked("REPROGRAM"));
    // The reset compiled and loaded the default program.
    EXPECT_EQ(sx_device_sim().block40.size(), sx_block40_bytes);
    // The fixture has no TearDown of its own, so the device is put back here for the tests that
    // follow.
    sx_device_reset();
}

}  // namespace
}  // namespace ksx::test

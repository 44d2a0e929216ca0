// The front end's steps around a compilation: the analyser stopped and
// armed again, the empty program after a failure, the file name kept only
// on success, and the recompilation after a breakpoint change.
#include <gtest/gtest.h>

#include "cli/interp.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debug_fixture.h"
#include "trigger/busana_frontend.h"

namespace ksx::test {
namespace {

struct frontend_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        install_command_language();
        busana_frontend_reset();
    }
};

TEST_F(frontend_test, ACompilationWhileArmedArmsAgainOnlyWhenItSucceeded) {
    busana_frontend_state& s = busana_frontend();
    s.hw.state = ast_armed;
    ASSERT_TRUE(busana_compile_text(d, "Trigger.A IF EXTA\n", "/x/good.ts", true));
    EXPECT_EQ(s.program_file, "/x/good.ts");
    EXPECT_EQ(s.hw.state, ast_armed);
    EXPECT_EQ(s.hw.breaks, 1);
    EXPECT_EQ(s.hw.aborts, 1);
    EXPECT_EQ(s.hw.arms, 1);
    EXPECT_EQ(s.kept_source, "Trigger.A IF EXTA\n");

    EXPECT_FALSE(busana_compile_text(d, "Trigger.A IF nothing\n", "/x/bad.ts", true));
    EXPECT_EQ(s.hw.state, ast_stopped);
    EXPECT_EQ(s.hw.arms, 1);
    EXPECT_EQ(s.program_file, "");
    EXPECT_EQ(s.kept_source, busana_empty_program);
    EXPECT_TRUE(s.published.valid);
    EXPECT_EQ(s.program.lists[0].size(), 0u);
}

TEST_F(frontend_test, WarningsShowOnlyOutsideQuietMode) {
    busana_frontend_state& s = busana_frontend();
    ASSERT_TRUE(busana_compile_text(d, "EVENT ev\nCounter ev\n", "", true)) << msg_state().last_key;
    EXPECT_EQ(s.warnings_shown, 0);
    ASSERT_TRUE(busana_compile_text(d, "EVENT ev\nCounter ev\n", "", false));
    EXPECT_EQ(s.warnings_shown, 1);
}

// A compilation outside a command (the recompilation after a breakpoint
// change, a test) still reads declared values: the end of the program text
// is not the quiet end of a line being typed.
TEST_F(frontend_test, DeclaredCountsGoThroughTheDebuggersEvaluator) {
    interp().execute_mode = exec_preview;
    for (const char* count : {"0x3", "3.", "2--5"}) {
        const std::string text = std::string("EVENT ev ") + count + "\nCounter ev\n";
        EXPECT_TRUE(busana_compile_text(d, text.c_str(), "", true)) << count << ": " << msg_state().last_key;
        EXPECT_EQ(interp().execute_mode, exec_preview);
    }
}

TEST_F(frontend_test, TheRecompilationFollowsTheReadBreakpoint) {
    busana_frontend_state& s = busana_frontend();
    EXPECT_EQ(busana_recompile(d), -1);
    d.bp.services.analyser_channel_width = busana_channel_width;
    ASSERT_TRUE(busana_compile_text(d, "Trigger.A IF EXTA\n", "/x/t.ts", false));
    ASSERT_EQ(s.program.lists[0].size(), 1u);
    address_value a{};
    a.offset = 0x100;
    bp_add_types(d, a, a, bpt_read);
    EXPECT_EQ(busana_channel_width(d, bpt_read), 1);
    EXPECT_EQ(busana_channel_width(d, bpt_alpha), 0);
    ASSERT_EQ(busana_recompile(d), 1);
    // The implicit instruction stops the program on a read.
    ASSERT_EQ(s.program.lists[0].size(), 2u);
    EXPECT_EQ(s.program.lists[0][0].action, 2u);
    EXPECT_EQ(s.program_file, "/x/t.ts");
}

TEST_F(frontend_test, ResetDownloadsEveryLevel) {
    busana_frontend_state& s = busana_frontend();
    ASSERT_TRUE(busana_compile_text(d, "L1:\nL2:\n", "", true));
    s.hw.messages.clear();
    busana_reset(d);
    size_t bytes = 0;
    for (const anahw_message& m : s.hw.messages)
        if (m.table == atb_ram) bytes += m.length;
    EXPECT_EQ(bytes, 8u * busana_level_bytes);
    EXPECT_EQ(s.loaded_levels, 1);
    EXPECT_EQ(s.program_file, "");
}

}  // namespace
}  // namespace ksx::test

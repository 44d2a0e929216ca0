#include <algorithm>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/help_files.h"
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/recovery.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "screen/area.h"
#include "debug/debugger_device.h"
#include "hostcmd/diag_commands.h"
#include "hostcmd/edit.h"
#include "hostcmd/os_commands.h"
#include "hostcmd/os_device.h"
#include "support/message_texts.h"

namespace ksx::test {
namespace {

struct os_commands_test : core_test {
    static inline std::vector<int32_t> events;
    void SetUp() override {
        core_test::SetUp();
        testing_support::load_message_texts();
        device_register(os_device());
        device_register(debugger_device());
        device_registry_setup();
        install_command_language();
        cmd_interpreter_init();
        events.clear();
    }
    static int type(const std::string& line) {
        cmdline_store_text(line.c_str());
        return cmdline_enter();
    }
    static std::string last_line() { return area0_lines().empty() ? "" : area0_lines().back(); }
};

TEST_F(os_commands_test, RadixShowsAndSetsTheMode) {
    EXPECT_EQ(cmd_radix_mode(), 16);
    EXPECT_EQ(type("RADIX"), 1);
    EXPECT_EQ(area0_lines(), std::vector<std::string>{"radixmode: Hex"});
    EXPECT_EQ(type("radix decimal"), 1);
    EXPECT_EQ(cmd_radix_mode(), 10);
    // The current mode is not written while a keyword follows.
    EXPECT_EQ(area0_lines(), (std::vector<std::string>{"radixmode: Hex", "radixmode: Decimal"}));
    EXPECT_EQ(type("RADIX C"), 1);
    EXPECT_EQ(cmd_radix_mode(), 0);
    EXPECT_EQ(last_line(), "radixmode: Classic");
    EXPECT_EQ(type("RADIX Octal"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
    EXPECT_EQ(cmd_radix_mode(), 0);
    // By program the information is not shown, the mode is set all the same.
    const size_t lines = area0_lines().size();
    EXPECT_NE(cmd_execute("RADIX Hex"), 0);
    EXPECT_EQ(cmd_radix_mode(), 16);
    EXPECT_EQ(area0_lines().size(), lines);
}

TEST_F(os_commands_test, ZeroMovesTheZeroPointByATime) {
    static int hooked = 0;
    hooked = 0;
    services().debugger.zero_point_moved = [] { ++hooked; };
    EXPECT_EQ(type("ZERO 2"), 1);  // a number counts seconds
    EXPECT_EQ(os_commands().zero_point, 2 * 12'800'000'000LL);
    EXPECT_EQ(hooked, 1);
    EXPECT_TRUE(mainloop().update_word & uw_zero_point);
    cmd_radix_mode() = 16;
    EXPECT_EQ(type("ZERO 10."), 1);  // a trailing point reads decimal
    EXPECT_EQ(os_commands().zero_point, 12 * 12'800'000'000LL);
    // A time value, added signed.
    EXPECT_EQ(type("ZERO 1.5s"), 1);
    EXPECT_EQ(os_commands().zero_point, 12 * 12'800'000'000LL + 19'200'000'000LL);
    EXPECT_EQ(type("ZERO -13.5s"), 1);
    EXPECT_EQ(os_commands().zero_point, 0);
    EXPECT_EQ(hooked, 4);
    EXPECT_EQ(type("ZERO 1x"), 0);
    EXPECT_NE(msg_state().last_key, "");
    EXPECT_EQ(os_commands().zero_point, 0);
}

TEST_F(os_commands_test, ZeroRefusesAPointBeyondSixtyFourBits) {
    // 720,575,940 s is the most the time unit holds in 64 bits.
    EXPECT_EQ(type("ZERO 720575941."), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_valtoolarge");
    // A number beyond 64 bits is refused by the expression reader.
    EXPECT_EQ(type("ZERO 99999999999999999999."), 0);
    EXPECT_NE(msg_state().last_key, "");
    EXPECT_EQ(os_commands().zero_point, 0);
    // Each move fits, the sum would not.
    EXPECT_EQ(type("ZERO 500000000."), 1);
    EXPECT_EQ(type("ZERO 300000000."), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_valtoolarge");
    EXPECT_EQ(os_commands().zero_point, 500'000'000 * 12'800'000'000LL);
}

TEST_F(os_commands_test, PrintJoinsItsItems) {
    EXPECT_EQ(type("PRINT \"Hello\" \", world\""), 1);
    EXPECT_EQ(last_line(), "Hello, world");
    EXPECT_NE(cmd_execute("PRINT \"by program\""), 0);
    EXPECT_EQ(last_line(), "by program");
    // The items are expressions: an open string is the parser's error at
    // the end of the line.
    EXPECT_EQ(type("PRINT \"open"), 0);
    EXPECT_EQ(msg_state().last_key, "##PAR_106");
    EXPECT_EQ(msg_state().mark_begin, 14);
    EXPECT_EQ(type("PRINT 1 10."), 1);
    EXPECT_EQ(last_line(), "0x110");
}

TEST_F(os_commands_test, QuitEndsWithItsReturnValueAfterTellingTheDevices) {
    static std::vector<int32_t>* seen = &events;
    int (*saved)(int32_t) = debugger_device()->on_event;
    debugger_device()->on_event = [](int32_t code) {
        seen->push_back(code);
        return 0;
    };
    try {
        type("QUIT 3");
        FAIL() << "QUIT returned";
    } catch (const process_exit& e) {
        EXPECT_EQ(e.code, 3);
    }
    debugger_device()->on_event = saved;
    EXPECT_EQ(events, std::vector<int32_t>{0});
    EXPECT_EQ(type("QUIT now"), 0);  // a bad argument quits nothing
    EXPECT_EQ(msg_state().last_key, "##cbf_nomorearg");
}

TEST_F(os_commands_test, StartAndExitHooks) {
    // The start frees the editor's buffers, sets the update period and
    // registers the top table with the help; the exit closes the printer
    // output.
    edit().buffers[3].name = "/tmp/left.txt";
    screen().refresh_interval = 7;
    help_files_reset();
    os_device()->on_start();
    EXPECT_TRUE(edit().buffers[3].name.empty());
    EXPECT_EQ(screen().refresh_interval, 100);
    EXPECT_EQ(help_files().tables, std::vector<const command_record*>{os_device()->commands});
    static int closed = 0;
    closed = 0;
    services().print.close_output = [] { ++closed; };
    os_device()->on_exit();
    EXPECT_EQ(closed, 1);
}

TEST_F(os_commands_test, CommandsWithoutTheirSubsystemsAnswerNotImplemented) {
    for (const char* line : {"HELP", "PRT", "PRINTER", "DIALOG"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(type(line), 0);
        EXPECT_EQ(msg_state().last_key, "##notimp");
    }
}

// The menu's HARDCOPY entry asks the print service for the hard copy.
TEST_F(os_commands_test, HardcopyRunsThePrintService) {
    static int copies = 0;
    copies = 0;
    services().print.hardcopy = [] { ++copies; };
    type("HARDCOPY");
    EXPECT_EQ(copies, 1);
}

// DIAG hands its four numbers (1, 0, 0, 0 by default) to every hook in the
// order they registered; a hook registered twice runs once; the hooks'
// lines go to the area DIAG names; the access code switches the hidden
// mode, its first word with another rest clears it.
TEST_F(os_commands_test, DiagCallsItsHooksAndNamesTheirArea) {
    diag_hooks_reset();
    static std::vector<std::string> calls;
    calls.clear();
    const auto first = [](void* tag, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        calls.push_back(std::string(static_cast<const char*>(tag)) + " " + std::to_string(a) + " " +
                        std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
        diag_printf("hook %s saw %u", static_cast<const char*>(tag), unsigned(a));
    };
    static char one[] = "one", two[] = "two";
    EXPECT_EQ(diag_hook_add(first, one), 0);
    EXPECT_EQ(diag_hook_add(first, two), 0);
    EXPECT_EQ(diag_hook_add(first, one), 0);
    EXPECT_EQ(diag_hooks().hooks.size(), 2u);

    EXPECT_EQ(type("DIAG"), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"one 1 0 0 0", "two 1 0 0 0"}));
    EXPECT_EQ(last_line(), "hook two saw 1");
    calls.clear();
    EXPECT_EQ(type("DIAG 0x1055 2 3 4"), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"one 4181 2 3 4", "two 4181 2 3 4"}));

    // Another area receives the lines; an unknown one is refused before
    // any hook runs.
    const int area = area_create("DIAGS", 80, 8);
    const size_t kept = area0_lines().size();
    EXPECT_EQ(type("DIAG 7 /AREA DIAGS"), 1);
    EXPECT_EQ(areas().diag, area);
    EXPECT_EQ(area0_lines().size(), kept);
    calls.clear();
    EXPECT_EQ(type("DIAG 7 /AREA NOSUCH"), 0);
    EXPECT_EQ(msg_state().last_key, "##com_invarea");
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(diag_run_hooks(diag_access_code[0], diag_access_code[1], diag_access_code[2], diag_access_code[3]), 0);
    EXPECT_TRUE(diag_hooks().hidden_mode);
    diag_run_hooks(5, 0, 0, 0);
    EXPECT_TRUE(diag_hooks().hidden_mode);
    diag_run_hooks(diag_access_code[0], 0, 0, 0);
    EXPECT_FALSE(diag_hooks().hidden_mode);

    // The table holds at most 100 hooks.
    diag_hooks_reset();
    static char tags[diag_hooks_max + 1];
    for (int i = 0; i < diag_hooks_max; ++i) EXPECT_EQ(diag_hook_add(first, &tags[i]), 0);
    EXPECT_EQ(diag_hook_add(first, &tags[diag_hooks_max]), -1);
    diag_hooks_reset();
}

}  // namespace
}  // namespace ksx::test

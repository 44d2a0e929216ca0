#include <cstring>

#include "core/interp_fixture.h"
#include "core/recovery.h"

namespace ksx::test {
namespace {

struct interp_test : core_test {
    void SetUp() override {
        core_test::SetUp();
        cmd_world::setup();
    }
    // The key of the last message and its marked position.
    static std::string last_key() { return msg_state().last_key; }
};

// A typed line and what it must do: the record that ran (its full name), or
// the key raised and the position marked (a column on the command line,
// counted from the start of the prompt "B::").
struct line_case {
    std::string line;
    std::string ran;
    std::string key;
    int pos;
};

TEST_F(interp_test, TypedLinesReachTheirRecordOrRaiseAtTheirPosition) {
    const std::string k31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    const line_case cases[] = {
        {"DATA.DUMP", "DUMP", "", -1},
        {"data.dump", "DUMP", "", -1},
        {"D.D", "DUMP", "", -1},
        {"Data.Set", "SET", "", -1},
        {"d.s   ", "SET", "", -1},
        {"DAT.dump", "", "##cbf_invcomm", 3},           // no prefix matching
        {"DATA.DUM", "", "##cbf_invcomm", 8},           // one character short
        {"DATA.DUMPX", "", "##cbf_invcomm", 8},
        {"DATA", "", "##cbf_needkeyword", 7},           // a sub-table needs its keyword
        {"DATA.", "", "##cbf_needkeyword", 8},          // '.' at the end is final
        {k31, k31, "", -1},                             // 31 characters
        {k31 + "5", "", "##cbf_toolongspec", 3},        // 32 characters
        {"LOCKED", "", "##cbf_lockcomm", 3},
        {"GONE", "", "##cbf_invcomm", 3},               // inactive: never matched
        {"FIN", "FINAL", "", -1},
        {"FINAL.", "FINAL", "", -1},                    // a '.' at the end of an executed line is final
        {"FIN.X", "", "##cbf_invcomm", 3},              // a final keyword never takes '.'
        {"VALUE", "VALUE", "", -1},
        {"Q.FIN", "FINAL", "", -1},                     // qualifier: same table again
        {"Q", "", "##cbf_invcomm", 3},                  // a qualifier needs its '.'
        {"INC", "INCLUDED", "", -1},                    // included table, searched in place
        {"OSCMD", "OSCMD", "", -1},                     // the OS device's command behind B::
        {"BOTH", "BOTH", "", -1},                       // the device's own record comes first
        {"B::DATA.DUMP", "DUMP", "", -1},
        {"B:DATA.DUMP", "DUMP", "", -1},
        {"::OSCMD", "OSCMD", "", -1},
        {"::DATA.DUMP", "", "##cbf_invcomm", 5},        // the OS device has no DATA
        {"X::DATA.DUMP", "", "##cbf_invcomm", 3},       // no device X
        {"DATA.DUMP extra", "", "##cbf_nomorearg", 13},
        {"DATA.OPT /A /B", "OPT", "", -1},
        {"DATA.OPT /A /C", "", "##cbf_invcomm", 16},
        {"DATA.OPT //A", "", "##cbf_nomorearg", 12},    // "//" ends the options
        {"", "", "", -1},                                // an empty line does nothing
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        cmd_world::ran.clear();
        msg_reset();
        device_activate_tables(&cmd_world::dbg);
        cmdline_show_prompt();
        const int r = cmd_world::type(c.line);
        if (c.key.empty()) {
            EXPECT_EQ(r, 1);
            if (c.ran.empty())
                EXPECT_TRUE(cmd_world::ran.empty());
            else
                EXPECT_EQ(cmd_world::ran, std::vector<std::string>{c.ran});
            EXPECT_EQ(msg_state().last_key, "");
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(cmd_world::ran.empty());
            EXPECT_EQ(msg_state().last_key, c.key);
            EXPECT_EQ(msg_state().mark_begin, c.pos);
            EXPECT_EQ(cmdline().error_mark, c.pos);
            // The failed line stays for correction.
            EXPECT_EQ(cmdline().edit, c.line);
        }
    }
}

TEST_F(interp_test, OptionsAreAllDispatched) {
    cmd_world::type("DATA.OPT /A /B");
    EXPECT_EQ(cmd_world::options, 3u);
    cmd_world::options = 0;
    cmd_world::type("DATA.OPT /Beta");
    EXPECT_EQ(cmd_world::options, 2u);
}

TEST_F(interp_test, DevicePromptAloneSwitchesTheCommandLine) {
    EXPECT_EQ(cmdline().prompt, "B::");
    EXPECT_EQ(cmd_world::type("::"), 1);
    EXPECT_EQ(cmdline().prompt, "::");
    EXPECT_EQ(device_current(), &cmd_world::os);
    EXPECT_EQ(cmd_world::type("DATA.DUMP"), 0);  // the OS device has no DATA
    EXPECT_EQ(cmd_world::type("B:"), 1);
    EXPECT_EQ(cmdline().prompt, "B::");
    EXPECT_EQ(device_current(), &cmd_world::dbg);
    EXPECT_EQ(cmd_world::type("DATA.DUMP"), 1);
    // A prefix with a command behind it runs there but keeps the line's device.
    EXPECT_EQ(cmd_world::type("::OSCMD"), 1);
    EXPECT_EQ(cmdline().prompt, "B::");
    EXPECT_EQ(device_current(), &cmd_world::dbg);
}

TEST_F(interp_test, TypedLineLimitIsPromptAndTextTogether) {
    // 4,199 characters with the prompt run; one more runs nothing.
    const std::string ok = "FIN" + std::string(cmd_typed_max - 3 - 3, ' ');
    EXPECT_EQ(cmd_world::type(ok), 1);
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"FINAL"});
    cmd_world::ran.clear();
    EXPECT_EQ(cmd_world::type(ok + " "), 0);
    EXPECT_TRUE(cmd_world::ran.empty());
    EXPECT_EQ(msg_state().last_key, "#cbf_linetoolong");
}

TEST_F(interp_test, ProgramLineLimitLeavesRoomForOneMore) {
    // cmd_execute: prompt + text + 1 may not pass 4,199.
    const std::string ok = "FIN" + std::string(4198 - 3 - 3, ' ');
    EXPECT_NE(cmd_execute(ok.c_str()), 0);
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"FINAL"});
    cmd_world::ran.clear();
    EXPECT_EQ(cmd_execute((ok + " ").c_str()), 0);
    EXPECT_TRUE(cmd_world::ran.empty());
    EXPECT_EQ(msg_state().last_key, "#cbf_linetoolong");
}

TEST_F(interp_test, ProgramLinesRestoreTheDeviceAndHaveNoPosition) {
    EXPECT_NE(cmd_execute("::OSCMD"), 0);
    EXPECT_EQ(device_current(), &cmd_world::dbg);
    EXPECT_EQ(cmd_execute("NOSUCH"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
    EXPECT_EQ(msg_state().mark_begin, -1);
    EXPECT_EQ(msg_state().klass, msg_class_error);
    // The same error by program again is reported again.
    const size_t lines = area0_lines().size();
    EXPECT_EQ(cmd_execute("NOSUCH"), 0);
    EXPECT_EQ(area0_lines().size(), lines + 1);
}

TEST_F(interp_test, ScriptLinesRunBehindTheCommandLinesPromptAndEncryptedOnesStayOutOfTheLog) {
    static std::vector<std::string> logged;
    logged.clear();
    services().session.command_log = [](const char* line) { logged.push_back(line); };
    device_activate_tables(&cmd_world::os);  // the command line still shows B::
    EXPECT_NE(cmd_execute_on_cmdline_device("FIN", 0), 0);
    EXPECT_NE(cmd_execute_on_cmdline_device("FIN", 1), 0);
    EXPECT_EQ(cmd_world::ran, (std::vector<std::string>{"FINAL", "FINAL"}));
    EXPECT_EQ(logged, std::vector<std::string>{"B::FIN"});
    EXPECT_EQ(device_current(), &cmd_world::os);
    // The whole line may have 4,199 characters here.
    const std::string ok = "FIN" + std::string(cmd_typed_max - 3 - 3, ' ');
    EXPECT_NE(cmd_execute_on_cmdline_device(ok.c_str(), 0), 0);
    EXPECT_EQ(cmd_execute_on_cmdline_device((ok + " ").c_str(), 0), 0);
}

TEST_F(interp_test, RecalledLineGetsThePromptOnce) {
    static std::vector<std::string> typed;
    typed.clear();
    services().session.history_add = [](const char* line) { typed.push_back(line); };
    EXPECT_EQ(cmd_execute_recalled("B::FIN"), 1);
    EXPECT_EQ(cmd_execute_recalled("VALUE"), 1);
    EXPECT_EQ(typed, (std::vector<std::string>{"B::FIN", "B::VALUE"}));
    EXPECT_EQ(cmd_world::ran, (std::vector<std::string>{"FINAL", "VALUE"}));
}

TEST_F(interp_test, SilentLinesReportNothing) {
    interp().by_program = run_silent;
    EXPECT_EQ(cmd_execute("NOSUCH"), 0);
    EXPECT_TRUE(area0_lines().empty());
}

TEST_F(interp_test, MacroAssignmentGoesToTheScriptEngine) {
    static std::vector<std::string> assigned;
    static std::string rest;
    assigned.clear();
    services().script.macro_assign = [](const char* name) {
        assigned.push_back(name);
        rest = interp().buffer + interp().scan;
        interp().scan += int(rest.size());
        return true;
    };
    EXPECT_NE(cmd_execute("&x= 5"), 0);
    EXPECT_EQ(assigned, std::vector<std::string>{"&x"});
    EXPECT_EQ(rest, "5");
    EXPECT_NE(cmd_execute("&x 5"), 0);  // no '=' before the blank: nothing
    EXPECT_EQ(assigned.size(), 1u);
}

TEST_F(interp_test, PreviewEndsQuietlyWithTheNextElementOnTop) {
    cmdline_store_text("DATA.DU");
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_TRUE(area0_lines().empty());
    EXPECT_EQ(interp().top->element, cmd_world::data_table);
    EXPECT_TRUE(cmd_world::ran.empty());
    // A complete keyword behind a blank runs nothing in a preview either.
    cmdline_store_text("DATA.DUMP ");
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_TRUE(cmd_world::ran.empty());
    EXPECT_EQ(interp().top->element, cmd_root_table());
    // The text is cut at the cursor.
    cmdline_store_text("DATA.DUMP", 3 + 5);
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_EQ(interp().top->element, cmd_world::data_table);
}

TEST_F(interp_test, RepeatedPreviewErrorIsReportedOnceButEachExecutedLineReports) {
    cmdline_store_text("NOSUCH ");
    cmd_preview_typed();
    cmd_preview_typed();
    EXPECT_EQ(area0_lines().size(), 1u);
    cmd_world::type("NOSUCH");
    cmd_world::type("NOSUCH");
    EXPECT_EQ(area0_lines().size(), 3u);
}

TEST_F(interp_test, FirstGroupKeywordAndHelpTopicAreNoted) {
    cmd_world::type("DATA.DUMP");
    EXPECT_EQ(interp().first_group_start, 3);
    EXPECT_STREQ(interp().help_topic, "emu:data.dump");
}

TEST_F(interp_test, SuccessfulTypedLineLeavesTheStackReadyBehindThePrompt) {
    cmd_world::type("DATA.DUMP");
    EXPECT_TRUE(cmdline().edit.empty());
    const parse_element* top = parse_main_saved_top();
    EXPECT_EQ(top->start, 3);
    EXPECT_EQ(top->end, -1);
    EXPECT_EQ(top->matched, nullptr);
}

// --- nesting ------------------------------------------------------------

struct nested_world {
    static inline std::string inner_result;
    static inline int inner_ok = -1;
    // Reads one keyword, runs a nested line, then reads the rest: the outer
    // line must not notice the nested one.
    static void outer(const cmd_call& call) {
        const int scan = interp().scan;
        inner_ok = cmd_execute("NOSUCH");  // fails inside
        EXPECT_EQ(interp().scan, scan);
        EXPECT_FALSE(interp().cmd_error);
        EXPECT_EQ(interp().by_program, run_typed);
        args_need_keyword(cmd_world::data_table);
        args_end();
        cmd_world::ran.push_back(cmd_world::name_of(call.rec));
    }
};

TEST_F(interp_test, NestedLineSavesAndRestoresTheWholeState) {
    static constexpr command_record table[] = {
        cmd_command("OUTER", nested_world::outer).label("  Outer  "),
        cmd_end(),
    };
    cmd_world::dbg.commands = table;
    EXPECT_EQ(cmd_world::type("OUTER DUMP"), 1);
    EXPECT_EQ(nested_world::inner_ok, 0);
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"OUTER"});
    EXPECT_EQ(interp().nested, 0);
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

TEST_F(interp_test, RaiseLeavingANestedLineRestoresTheOuterStateFirst) {
    // A raise inside a nested line but outside its guarded call (here from
    // the command log as the nested line finishes) puts the outer state
    // back before the outer code sees the unwinding.
    static bool checked = false;
    checked = false;
    services().session.command_log = [](const char* line) {
        if (std::strstr(line, "FIN")) raise_message("#notimp");
    };
    static constexpr command_record table[] = {
        cmd_command("RAISE", [](const cmd_call&) {
             const int scan = interp().scan;
             try {
                 cmd_execute("FIN");
             } catch (const command_abort&) {
                 checked = interp().scan == scan && interp().nested == 0 && interp().execute_mode == exec_run;
                 throw;
             }
         }).label("  Raise  "),
        cmd_final("FIN", cmd_world::plain).label("  Fin    "),
        cmd_end(),
    };
    cmd_world::dbg.commands = table;
    EXPECT_EQ(cmd_world::type("RAISE"), 0);  // a raise with a message fails the line
    EXPECT_TRUE(checked);
    EXPECT_EQ(interp().nested, 0);
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

TEST_F(interp_test, ParseStackOverflowRaisesItsKey) {
    static constexpr command_record table[] = {
        cmd_command("DEEP", [](const cmd_call&) {
             for (int i = 0; i < parse_stack_size; ++i) parse_push(cmd_root_table());
         }).label("  Deep   "),
        cmd_end(),
    };
    cmd_world::dbg.commands = table;
    EXPECT_EQ(cmd_world::type("DEEP x"), 0);
    EXPECT_EQ(msg_state().last_key, "#cbf_stackov");
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

TEST_F(interp_test, GuardedCallCountsNestingDepth) {
    static int depth = -1;
    EXPECT_EQ(cmd_guarded_call([](const command_record*) { depth = nest_depth(); }, nullptr), 1);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(cmd_guarded_call([](const command_record*) { raise_message(nullptr); }, nullptr), 0);
    EXPECT_EQ(nest_depth(), 0);
    EXPECT_EQ(cmd_guard_depth(), 0);
}

TEST_F(interp_test, RepeatCounterRunsTheLineAgainWithLightPasses) {
    static int passes = 0;
    passes = 0;
    cmd_world::dbg.on_pass_begin = [] { ++passes; };
    static constexpr command_record table[] = {
        cmd_command("REP", [](const cmd_call&) {
             args_end();
             cmd_world::ran.push_back("REP");
             if (interp().repeat == 0) interp().repeat = 3;
         }).label("   Rep   "),
        cmd_end(),
    };
    cmd_world::dbg.commands = table;
    EXPECT_NE(cmd_execute("REP"), 0);
    EXPECT_EQ(cmd_world::ran.size(), 3u);
    EXPECT_EQ(passes, 2);
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

// A command word whose lookup walks through many tables built at run time
// (the full system's tables include five or more before the script
// commands): the interpreter may remember the lookup only while every one of
// those functions still returns the table it walked. The sixth and the
// ninth function here switch tables between runs of the same line, without
// a change of the tables' generation.
TEST_F(interp_test, LookupsThroughManyRunTimeTablesSeeTheTablesOfNow) {
    static const command_record* sixth = nullptr;
    static const command_record* ninth = nullptr;
    static constexpr command_record none[] = {cmd_end()};
    static constexpr command_record six_a[] = {cmd_command({"SIX", "SIXA"}, cmd_world::plain).label("  Six A  "), cmd_end()};
    static constexpr command_record six_b[] = {cmd_command({"SIX", "SIXB"}, cmd_world::plain).label("  Six B  "), cmd_end()};
    static constexpr command_record nine_a[] = {cmd_command({"NINE", "NINEA"}, cmd_world::plain).label(" Nine A  "), cmd_end()};
    static constexpr command_record nine_b[] = {cmd_command({"NINE", "NINEB"}, cmd_world::plain).label(" Nine B  "), cmd_end()};
    constexpr cmd_table_fn empty = [] { return static_cast<const command_record*>(none); };
    static constexpr command_record table[] = {
        cmd_include(empty), cmd_include(empty), cmd_include(empty), cmd_include(empty), cmd_include(empty),
        cmd_include(+[] { return sixth; }),
        cmd_include(empty), cmd_include(empty),
        cmd_include(+[] { return ninth; }),
        cmd_end(),
    };
    sixth = six_a;
    ninth = nine_a;
    cmd_world::dbg.commands = table;
    const struct {
        const command_record** fn_table;
        const command_record* now;
        const char* line;
        const char* ran;
    } steps[] = {
        {&sixth, six_a, "SIX", "SIXA"},   {&sixth, six_a, "SIX", "SIXA"},   {&sixth, six_b, "SIX", "SIXB"},
        {&sixth, six_b, "SIX", "SIXB"},   {&sixth, six_a, "SIX", "SIXA"},   {&ninth, nine_a, "NINE", "NINEA"},
        {&ninth, nine_a, "NINE", "NINEA"}, {&ninth, nine_b, "NINE", "NINEB"}, {&ninth, nine_b, "NINE", "NINEB"},
    };
    for (const auto& s : steps) {
        *s.fn_table = s.now;
        cmd_world::ran.clear();
        EXPECT_NE(cmd_execute(s.line), 0) << s.line << " " << s.ran;
        ASSERT_EQ(cmd_world::ran.size(), 1u) << s.ran;
        EXPECT_EQ(cmd_world::ran[0], s.ran);
    }
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

}  // namespace
}  // namespace ksx::test

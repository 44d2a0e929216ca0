// The interpreter remembers the command words it looked up at the start of a
// line; these tests change what a word means between two runs of the same
// line (ON CMD commands, device prefixes, locked commands, macros holding
// the command) and check that the second run gets the new meaning.
#include <string>

#include "core/command_table.h"
#include "core/devices.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

struct script_lookup_memo_test : script_test {};

TEST_F(script_lookup_memo_test, OnCmdCommandsComeAndGoBetweenRunsOfTheSameLine) {
    // The line before the command exists, while it exists, and after the
    // script that registered it has ended.
    write("call.cmm", "greet me\nENDDO\n");
    EXPECT_EQ(run_file("call.cmm"), lines({"invalid command"}));
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
    EXPECT_EQ(type("GREET x"), 0);

    run("cmd.cmm",
        "ON CMD greet GOSUB greet\n"
        "STOP\n"
        "ENDDO\n"
        "greet:\n"
        "  ENTRY %LINE &who\n"
        "  PRINT \"hello &who\"\n"
        "  RETURN\n");
    ASSERT_TRUE(script_loaded());
    area_reset();
    EXPECT_NE(type("GREET x"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"hello x"}));

    EXPECT_NE(type("END"), 0);
    EXPECT_FALSE(script_loaded());
    msg_state().last_key.clear();
    EXPECT_EQ(type("GREET x"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
    EXPECT_EQ(run_file("call.cmm"), lines({"invalid command"}));
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
}

TEST_F(script_lookup_memo_test, RenamedDevicePrefixTakesEffectAtOnce) {
    device_record* d = device_current();
    ASSERT_NE(d, nullptr);
    const std::string old_prefix = std::string(d->short_name) + "::";
    EXPECT_EQ(type("ZQ::PRINT \"before\""), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
    area_reset();
    EXPECT_NE(type(old_prefix + "PRINT \"old\""), 0);
    EXPECT_EQ(area0_lines(), lines({"old"}));

    ASSERT_NE(type("SETUP.DEVNAME ZQ"), 0);
    area_reset();
    EXPECT_NE(type("ZQ::PRINT \"new\""), 0);
    EXPECT_EQ(area0_lines(), lines({"new"}));
    msg_state().last_key.clear();
    EXPECT_EQ(type(old_prefix + "PRINT \"old\""), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
}

TEST_F(script_lookup_memo_test, LockingACommandIsSeenByTheNextRun) {
    struct step {
        int locked;  // -1 leave as it is
        bool runs;
        const char* key;  // when it does not run
    };
    // Each row runs the same line; a row repeats the one before it so that
    // the second run of an unchanged state is checked too.
    const step steps[] = {
        {-1, true, nullptr},
        {1, false, "##cbf_lockcomm"},
        {-1, false, "##cbf_lockcomm"},
        {0, true, nullptr},
        {-1, true, nullptr},
    };
    write("empty.cmm", "ENDDO\n");
    for (const step& s : steps) {
        if (s.locked >= 0) cmd_table_set_locked(script_command_table, "PLIST", s.locked);
        msg_state().last_key.clear();
        if (s.runs) {
            EXPECT_NE(type("PLIST"), 0);
        } else {
            EXPECT_EQ(type("PLIST"), 0);
            EXPECT_EQ(msg_state().last_key, s.key);
        }
    }
}

TEST_F(script_lookup_memo_test, ALineWhoseCommandIsAMacroRunsWhatTheMacroHoldsEachTime) {
    const auto out = run("macro.cmm",
                         "GOSUB run PRINT \"one\"\n"
                         "GOSUB run GOSUB other\n"
                         "GOSUB run PRINT \"three\"\n"
                         "ENDDO\n"
                         "run:\n"
                         "  ENTRY %LINE &w\n"
                         "  &w\n"
                         "  RETURN\n"
                         "other:\n"
                         "  PRINT \"other\"\n"
                         "  RETURN\n");
    EXPECT_EQ(out, lines({"one", "other", "three"}));
}

TEST_F(script_lookup_memo_test, GotoIntoALineRunBeforeRunsItWithTheMacrosOfNow) {
    const auto out = run("loop.cmm",
                         "&i=0\n"
                         "again:\n"
                         "PRINT \"pass &i\"\n"
                         "&i=&i+1\n"
                         "IF &i<3\n"
                         "  GOTO again\n"
                         "ENDDO\n");
    EXPECT_EQ(out, lines({"pass 0x0", "pass 0x1", "pass 0x2"}));
}

}  // namespace
}  // namespace ksx::test

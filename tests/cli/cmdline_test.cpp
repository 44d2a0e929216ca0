// The command line: its model sent to a decoding screen side, softkeys from
// the top parse element, completion, device switching and dropped files.
#include <gtest/gtest.h>

#include "core/interp_fixture.h"
#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

struct cmdline_test : screen_test {
    void SetUp() override {
        screen_test::SetUp();
        cmd_world::setup();
        cmdline_send();
    }
    // Types text as the screen side's edit control reports it.
    void edit(const std::string& text, int caret = -1) {
        cmdline_event(text, caret < 0 ? int(text.size()) : caret, cmdline_sub_edit);
    }
    std::vector<std::string> labels(int count) {
        softkeys().setting = count;
        std::vector<softkey_entry> out;
        softkey_labels(out);
        std::vector<std::string> t;
        for (const softkey_entry& e : out) t.push_back(e.text);
        return t;
    }
    // The model as the screen side shows it after an update.
    const proto::msg_command_line& shown() {
        screen_update();
        return m.command_line;
    }
};

TEST_F(cmdline_test, PromptAndEditTextReachTheScreenSide) {
    EXPECT_EQ(shown().prompt, "B::");
    cmdline_set_text("DATA.DU");
    EXPECT_EQ(shown().text, "DATA.DU");
    EXPECT_EQ(m.command_line.caret, 7);
    // Nothing changed: no further command-line message.
    const size_t before = decoding_screen::packets.size();
    screen_update();
    EXPECT_EQ(decoding_screen::packets.size(), before + 1);  // only the update itself
}

TEST_F(cmdline_test, DevicePrefixAloneSwitchesThePrompt) {
    cmd_world::type("::");
    EXPECT_EQ(shown().prompt, "::");
    EXPECT_EQ(cmdline().device, &cmd_world::os);
    cmd_world::type("B::");
    EXPECT_EQ(shown().prompt, "B::");
    EXPECT_EQ(m.command_line.text, "");
    EXPECT_TRUE(cmd_world::ran.empty());
    // A prefix in front of a command runs it without switching.
    cmd_world::type("::OSCMD");
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"OSCMD"});
    EXPECT_EQ(shown().prompt, "B::");
}

TEST_F(cmdline_test, SoftkeysFollowTheTopElementAndPageWhenTheyDoNotFit) {
    edit("DATA.");
    // The data table: [ok], Dump, Set, OPT; the previous-level key last.
    std::vector<std::string> l = labels(6);
    EXPECT_EQ(l, (std::vector<std::string>{"  [ok]   ", "  Dump   ", "   Set   ", "  OPT    ", "", " previous"}));
    // Three slots for records: two records and the paging key.
    l = labels(4);
    EXPECT_EQ(l, (std::vector<std::string>{"  [ok]   ", "  Dump   ", "  other  ", " previous"}));
    // The paging key shows the records that did not fit.
    EXPECT_EQ(softkey_press_current(2), 1);
    l = labels(4);
    EXPECT_EQ(l, (std::vector<std::string>{"   Set   ", "  OPT    ", "", " previous"}));
    // Back one level: the first page again.
    EXPECT_EQ(softkey_press_current(3), 1);
    l = labels(4);
    EXPECT_EQ(l[1], "  Dump   ");
    EXPECT_EQ(cmdline().edit, "DATA.");
}

TEST_F(cmdline_test, SoftkeysBehindADeviceTableOfferTheOsCommandsAndSkipInactiveOnes) {
    edit("V");
    std::vector<std::string> l = labels(20);
    // Debugger records in order (the unlabelled include walked in place),
    // GONE (inactive) left out, then the OS device's commands.
    const std::vector<std::string> expected = {"  Data   ", "  long   ", "  long2  ", " Locked  ", "  Final  ",
                                               "  Value  ", " Qualify ", "Included ", "  Both   ", "   ::    ",
                                               "    B    ", "  OsCmd  ", "  Both   "};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(l[i], expected[i]) << i;
    std::vector<softkey_entry> out;
    softkey_labels(out);
    // A locked record is shown disabled; the style byte is the record's kind.
    EXPECT_EQ(out[3].flags, ck_group | 0x80);
    EXPECT_EQ(out[0].flags, ck_subtable);
}

// A command whose argument element is a lone prompt record, not a table.
constexpr command_record lone_prompt = cmd_prompt(" <lone>  ");
void lone_cmd(const cmd_call&) {
    parse_push(&lone_prompt);
    args_end();
}
constexpr command_record lone_table[] = {
    cmd_command("LONE", lone_cmd),
    cmd_include(cmd_world::dbg_table),
    cmd_end(),
};

TEST_F(cmdline_test, LonePromptRecordIsItsOwnSoftkey) {
    cmd_world::dbg.commands = lone_table;
    edit("LONE ");
    EXPECT_EQ(parse_main_saved_top()->element, &lone_prompt);
    const std::vector<std::string> l = labels(4);
    EXPECT_EQ(l, (std::vector<std::string>{" <lone>  ", "", "", " previous"}));
    cmdline_event("LONE ", 5, cmdline_sub_complete);
    EXPECT_EQ(completion().count, 0);
}

TEST_F(cmdline_test, SoftkeyInsertsItsKeywordAtTheElementThatHoldsTheCursor) {
    struct row {
        const char* typed;
        int key;  // softkey index in an 20-slot line
        const char* expected;
    };
    const row rows[] = {
        {"", 0, "DATA."},                 // sub-table: '.'
        {"VAL", 5, "VALUE "},             // value keyword: blank
        {"DATA.DU", 1, "DATA.DUMP "},     // the element being typed is replaced
        {"DATA.", 2, "DATA.SET "},
        {"Q", 6, "QUALIFY."},             // qualifier: '.'
        {"", 10, "B::"},                  // device prefix: "::"
    };
    for (const row& r : rows) {
        cmdline_store_text("");
        edit(r.typed);
        labels(20);
        EXPECT_EQ(softkey_press_current(r.key), 1) << r.typed;
        EXPECT_EQ(cmdline().edit, r.expected) << r.typed;
        EXPECT_EQ(cmdline().cursor, int(3 + std::strlen(r.expected))) << r.typed;
    }
}

TEST_F(cmdline_test, OkSoftkeyRunsTheLineAndLockedKeysDoNothing) {
    edit("DATA.DUMP ");
    m.command_line.text = "DATA.DUMP ";  // as the edit control holds it
    labels(6);
    cmdline_event("DATA.DUMP ", 10, cmdline_sub_softkey + 0);
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"DUMP"});
    EXPECT_EQ(cmdline().edit, "");
    // The line ran from a softkey: the screen's line is cleared by the core.
    EXPECT_EQ(shown().text, "");
    edit("");
    labels(20);
    EXPECT_EQ(softkey_press_current(3), 1);  // Locked
    EXPECT_EQ(cmdline().edit, "");
    EXPECT_EQ(softkey_press_current(25), 0);  // beyond the count
}

TEST_F(cmdline_test, CompletionOfOneChoiceInsertsIt) {
    // "Da" in the debugger's top table: every active labelled keyword that
    // begins with DA.
    edit("Da");
    cmdline_event("Da", 2, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "DATA.");
    EXPECT_EQ(completion().count, 0);
    // The line was parsed again: the data table is on top.
    EXPECT_EQ(parse_main_saved_top()->element, cmd_world::data_table);
}

TEST_F(cmdline_test, CompletionOfSeveralChoicesListsThemAndCyclesBack) {
    edit("B");
    cmdline_event("B", 1, cmdline_sub_complete);
    // The debugger's BOTH, the OS device's BOTH (the same text once) and
    // the prefix B:: at the start of the line.
    EXPECT_EQ(completion().count, 2);
    EXPECT_EQ(choice_at(0), "BOTH ");
    EXPECT_EQ(choice_at(1), "B::");
    EXPECT_EQ(cmdline().edit, "B");
    EXPECT_EQ(msg_current_text(), "   >>BOTH B:: B");
    EXPECT_EQ(msg_state().klass, msg_class_info);
    cmdline_event("B", 1, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "BOTH ");
    cmdline_event("BOTH ", 5, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "B::");
    cmdline_event("B::", 3, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "B");
    EXPECT_FALSE(completion().open);
    // Backwards from a fresh list takes the last choice first.
    cmdline_event("B", 1, cmdline_sub_complete);
    cmdline_event("B", 1, cmdline_sub_complete_back);
    EXPECT_EQ(cmdline().edit, "B::");
    // An edit in between starts a new list.
    edit("BO");
    cmdline_event("BO", 2, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "BOTH ");
}

TEST_F(cmdline_test, NoChoiceLeavesTheLine) {
    edit("XYZ");
    cmdline_event("XYZ", 3, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "XYZ");
    EXPECT_EQ(completion().count, 0);
}

TEST_F(cmdline_test, DroppedFilesBecomeTheCommandOfTheirKind) {
    struct row {
        const char* name;
        const char* expected;
    };
    const row rows[] = {
        {"trace.ad", "A.LOAD trace.ad"},
        {"/x/run.cmm", "CD.DO /x/run.cmm"},
        {"prog.elf", "D.LOAD prog.elf"},
        {"noext", "D.LOAD noext"},
        {"cfg.ksx", "D.LOAD cfg.ksx"},  // a kind without a command
        {"menu.men", "MENU.P menu.men"},
        // A blank or a quote: one quoted word, each quote doubled.
        {"my file.ad", "A.LOAD \"my file.ad\""},
        {"a\"b.log", "TYPE \"a\"\"b.log\""},
        {"x\" ; QUIT.lst", "TYPE \"x\"\" ; QUIT.lst\""},
    };
    for (const row& r : rows) {
        cmdline_insert_file(r.name, 1);
        EXPECT_EQ(cmdline().edit, r.expected) << r.name;
    }
    cmdline_store_text("DATA.DUMP");
    cmdline_insert_file("a b", 0);
    EXPECT_EQ(cmdline().edit, "DATA.DUMP \"a b\"");
}

TEST_F(cmdline_test, ReplaceTextKeepsTheRestPadsAndCuts) {
    cmdline_store_text("ABC DEF");
    cmdline_replace_text(3, 6, "XY");  // "ABC" -> "XY"
    EXPECT_EQ(cmdline().edit, "XY DEF");
    cmdline_replace_text(3 + 10, 3 + 10, "Z");  // behind the end: one blank
    EXPECT_EQ(cmdline().edit, "XY DEF Z");
    cmdline_replace_text(3 + 2, 0, nullptr);  // null cuts
    EXPECT_EQ(cmdline().edit, "XY");
    cmdline_store_text("AB");
    cmdline_cursor_to_end();
    EXPECT_EQ(cmdline().cursor, 3 + 3);  // behind a word: one more
}

TEST_F(cmdline_test, HelpTopicFollowsTheCursor) {
    edit("DATA.DU");
    EXPECT_STREQ(cmdline_help_topic(), "emu:data");
    edit("DATA.DUMP ");
    EXPECT_STREQ(cmdline_help_topic(), "emu:data.dump");
    edit("DATA.DUMP ", 2);  // the cursor back in the first keyword: the device's topic
    EXPECT_STREQ(cmdline_help_topic(), "emu:");  // the device prefix's
}

TEST_F(cmdline_test, BackMovesTheCursorThenDropsTheElement) {
    edit("DATA.DU");
    ASSERT_EQ(parse_main_saved_top()->element, cmd_world::data_table);
    cmdline_back();
    EXPECT_EQ(cmdline().cursor, 3 + 5);  // the start of "DU"
    cmdline_back();
    EXPECT_EQ(parse_main_saved_top()->element, cmd_world::dbg_table);
    EXPECT_EQ(cmdline().edit, "DATA.DU");  // the text stays
}

TEST_F(cmdline_test, FailedTypedLineKeepsItsTextAndTheCursorAtTheError) {
    cmdline_event("DATA.NOSUCH", 11, cmdline_sub_execute);
    EXPECT_EQ(shown().text, "DATA.NOSUCH");
    EXPECT_EQ(m.command_line.caret, 5);
    // The edit control empties itself on Enter; the core sends nothing new
    // after a line that ran.
    m.command_line.text = "DATA.DUMP";
    const size_t before = decoding_screen::packets.size();
    cmdline_event("DATA.DUMP", 9, cmdline_sub_execute);
    m.command_line.text.clear();
    EXPECT_EQ(shown().text, "");
    EXPECT_EQ(decoding_screen::packets.size(), before + 1);
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"DUMP"});
}

}  // namespace
}  // namespace ksx::test

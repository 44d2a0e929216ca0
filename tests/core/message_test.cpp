#include "core/recovery.h"
#include "core_fixture.h"

namespace ksx::test {
namespace {

struct message_test : core_test {
    static void position(int* b, int* e) {
        *b = 3;
        *e = 7;
    }
    static int column() { return 10; }
    void SetUp() override {
        core_test::SetUp();
        msgtext_load(
            "##cbf_nomorearg\ttoo many arguments\n"
            "#win_queueover\tinput queue overflow\n"
            "#tst_param\tvalue <v> is bad\t3\n"
            "#tst_brackets\ta <> b < c\n");
        core_hooks_get().error_position = position;
    }
};

TEST_F(message_test, DoubleHashRecordsThePositionSingleDoesNot) {
    EXPECT_THROW(raise_message("##cbf_nomorearg"), command_abort);
    EXPECT_EQ(msg_state().mark_begin, 3);
    EXPECT_EQ(msg_state().mark_end, 7);
    EXPECT_THROW(raise_message("#win_queueover"), command_abort);
    EXPECT_EQ(msg_state().mark_begin, -1);
    EXPECT_EQ(msg_current_text(), "input queue overflow");
    EXPECT_EQ(area0_lines().back(), "input queue overflow");
}

TEST_F(message_test, KeysAreNormalisedWithPoints) {
    EXPECT_EQ(msgtext_normalize("#win_queueover"), ".WIN_QUEUEOVER");
    EXPECT_EQ(msgtext_normalize("##cbf_nomorearg"), "..CBF_NOMOREARG");
    EXPECT_EQ(msgtext_find("#CBF_NOMOREARG"), nullptr);  // one '#' is another key
}

TEST_F(message_test, ParametersAndWarningPrefix) {
    msg_set_param(3, "42");
    msg_show_warning("#tst_param");
    EXPECT_EQ(msg_current_text(), "Warning: value 42 is bad");
    const message_state& m = msg_state();
    EXPECT_EQ(m.cells[0] & 0xFF00u, uint32_t(attr_warning));
    EXPECT_EQ(m.cells[15] & 0xFF00u, uint32_t(attr_warning_param));  // the '4'
    msg_show_error("#tst_brackets");
    EXPECT_EQ(msg_current_text(), "a <> b < c");
}

TEST_F(message_test, UnknownKeyAndShortKey) {
    msg_show_error("#tst_missing");
    EXPECT_EQ(msg_current_text(), "error occured, id='#tst_missing' ");
    msg_show_error("#");
    EXPECT_EQ(msg_current_text(), "Invalid Warning/Error: #");
}

TEST_F(message_test, MarkerPlacementUnderTheFailingColumn) {
    msgtext_load("##tst_twenty\tabcdefghijklmnopqrst\n");
    msg_state().line_width = 100;
    static int col;
    core_hooks_get().error_column = [] { return col; };
    col = 10;
    msg_show_error("##tst_twenty");
    const message_state& m = msg_state();
    EXPECT_EQ(m.cells[10] & 0xFF, 0x1Eu);
    EXPECT_EQ(char(m.cells[12] & 0xFF), 'a');
    EXPECT_EQ(char(m.cells[31] & 0xFF), 't');
    col = 95;
    msg_show_error("##tst_twenty");
    EXPECT_EQ(char(m.cells[73] & 0xFF), 'a');
    EXPECT_EQ(char(m.cells[92] & 0xFF), 't');
    EXPECT_EQ(m.cells[95] & 0xFF, 0x1Eu);
}

// A failing column beyond the line with a text as wide as the line: the text
// is cut to fit before the end of the line, nothing lands before its start.
TEST_F(message_test, MarkerBeyondTheLineWithALineWideText) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += char('a' + i % 26);
    msgtext_load("##tst_wide\t" + text + "\n");
    msg_state().line_width = 100;
    static int col;
    core_hooks_get().error_column = [] { return col; };
    for (const int c : {150, 102}) {
        col = c;
        msg_show_error("##tst_wide");
        const message_state& m = msg_state();
        EXPECT_EQ(m.cell_count, 98) << c;
        EXPECT_EQ(m.mark_column, -1) << c;
        EXPECT_EQ(char(m.cells[0] & 0xFF), 'a') << c;
        EXPECT_EQ(char(m.cells[97] & 0xFF), text[97]) << c;
    }
}

TEST_F(message_test, InformationDoesNotReplaceAShowingError) {
    msg_show_error("#win_queueover");
    msg_show_info("just so");
    EXPECT_EQ(msg_current_text(), "input queue overflow");
    EXPECT_EQ(area0_lines().back(), "just so");
    msg_show_notice("notice");
    EXPECT_EQ(msg_current_text(), "notice");
    EXPECT_TRUE(msg_state().sticky);
}

TEST_F(message_test, RaiseWithNullKeepsTheFatalText) {
    msg_show_fatal("memory overflow");
    EXPECT_THROW(raise_message(nullptr), command_abort);
    EXPECT_EQ(msg_current_text(), "memory overflow");
}

TEST_F(message_test, RaiseGivesTheScriptItsError) {
    static int script_errors;
    script_errors = 0;
    core_hooks_get().script_error = [] { ++script_errors; };
    EXPECT_THROW(raise_message("#win_queueover"), command_abort);
    EXPECT_EQ(script_errors, 1);
}

TEST_F(message_test, TableNamesAndNameForValue) {
    static const command_record inner[] = {
        cmd_value({"LOW", "LowValue"}, 0x102).with_text("x").label("  Low    "),
        cmd_end(),
    };
    static const command_record table[] = {
        cmd_value("HI", 0x201).with_text("y").label("  HI     "),
        cmd_value("OFF", 0x3).with_text("z").label("  OFF    ").starts_inactive(),
        cmd_include(inner),
        cmd_end(),
    };
    std::string out;
    EXPECT_EQ(cmd_table_name_for_value(out, "mode ", table, 0x2), 1);
    EXPECT_EQ(out, "mode LowValue");  // low bytes compared, included table searched
    EXPECT_EQ(cmd_table_name_for_param(out, "mode ", table, 0x2), 0);
    EXPECT_EQ(out, "mode ");
    msg_show_table_names("choose:", table);
    EXPECT_EQ(msg_current_text(), "choose: HI");
    static const command_record empty[] = {
        cmd_value("A", 1).with_text("t").label(""),
        cmd_end(),
    };
    msg_show_table_names("choose:", empty);
    EXPECT_EQ(msg_current_text(), "choose: nothing");
}

}  // namespace
}  // namespace ksx::test

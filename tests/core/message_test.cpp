/*
 * Checks how message keys become texts, screen cells and aborted commands. The fixture loads a
 * small table of tab-separated key, text and optional parameter number, and each test then shows
 * or raises a key and reads the result from msg_state, msg_current_text and the lines of area 0.
 * Showing returns to the caller, while raising also throws command_abort. Services the message
 * code asks for positions or columns are replaced by functions with fixed answers.
 */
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
        services().command.error_position = position;
    }
};

TEST_F(message_test, DoubleHashRecordsThePositionSingleDoesNot) {
    EXPECT_THROW(raise_message("##cbf_nomorearg"), command_abort);
    EXPECT_EQ(msg_state().mark_begin, 3);
    EXPECT_EQ(msg_state().mark_end, 7);
    EXPECT_THROW(raise_message("#win_queueover"), command_abort);
    // A single '#' also clears the 3 and 7 left by the message before, so an old position is not
    // taken for the new error's.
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
    // A cell holds the character in its low byte and the attribute above it. "Warning: " takes 9
    // cells and "value " 6, so the parameter begins at cell 15.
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
    services().command.error_column = [] { return col; };
    col = 10;
    msg_show_error("##tst_twenty");
    const message_state& m = msg_state();
    // The marker stands in the failing column and the text starts two cells to its right, so 20
    // letters fill cells 12 to 31.
    EXPECT_EQ(m.cells[10] & 0xFF, 0x1Eu);
    EXPECT_EQ(char(m.cells[12] & 0xFF), 'a');
    EXPECT_EQ(char(m.cells[31] & 0xFF), 't');
    col = 95;
    msg_show_error("##tst_twenty");
    // To the right the text would need cells 97 to 116 of a line of 100, so it goes to the left of
    // the marker, from 95 - 22 = 73 to 92.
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
    services().command.error_column = [] { return col; };
    for (const int c : {150, 102}) {
        col = c;
        msg_show_error("##tst_wide");
        const message_state& m = msg_state();
        // The text loses its last two characters and no marker is placed, for a column just beyond
        // the line as for one far beyond.
        EXPECT_EQ(m.cell_count, 98) << c;
        EXPECT_EQ(m.mark_column, -1) << c;
        EXPECT_EQ(char(m.cells[0] & 0xFF), 'a') << c;
        EXPECT_EQ(char(m.cells[97] & 0xFF), text[97]) << c;
    }
}

TEST_F(message_test, InformationDoesNotReplaceAShowingError) {
    msg_show_error("#win_queueover");
    msg_show_info("just so");
    // The information reaches area 0 only; a notice, in contrast, replaces the error and stays as
    // sticky.
    EXPECT_EQ(msg_current_text(), "input queue overflow");
    EXPECT_EQ(area0_lines().back(), "just so");
    msg_show_notice("notice");
    EXPECT_EQ(msg_current_text(), "notice");
    EXPECT_TRUE(msg_state().sticky);
}

TEST_F(message_test, RaiseWithNullKeepsTheFatalText) {
    msg_show_fatal("memory overflow");
    // Null stands for a text that is already showing: the command is aborted without a new
    // message.
    EXPECT_THROW(raise_message(nullptr), command_abort);
    EXPECT_EQ(msg_current_text(), "memory overflow");
}

TEST_F(message_test, RaiseGivesTheScriptItsError) {
    static int script_errors;
    script_errors = 0;
    services().script.error = [] { ++script_errors; };
    EXPECT_THROW(raise_message("#win_queueover"), command_abort);
    EXPECT_EQ(script_errors, 1);
}

}  // namespace
}  // namespace ksx::test

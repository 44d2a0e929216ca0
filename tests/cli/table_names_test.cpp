/*
 * Checks the search of a command table for the name that belongs to a value, and the message that
 * lists a table's names behind a prompt text.
 */
#include "cli/table_names.h"
#include "core/core_fixture.h"

namespace ksx::test {
namespace {

using table_names_test = core_test;

TEST_F(table_names_test, TableNamesAndNameForValue) {
    static const command_record inner[] = {
        cmd_value({"LOW", "LowValue"}, 0x102).with_text("x").label("  Low    "),
        cmd_end(),
    };
    // HI has 2 only in its high byte (0x201), so a search for 0x2 must pass it and reach 0x102 in
    // the included table.
    static const command_record table[] = {
        cmd_value("HI", 0x201).with_text("y").label("  HI     "),
        cmd_value("OFF", 0x3).with_text("z").label("  OFF    ").starts_inactive(),
        cmd_include(inner),
        cmd_end(),
    };
    std::string out;
    EXPECT_EQ(cmd_table_name_for_value(out, "mode ", table, 0x2), 1);
    EXPECT_EQ(out, "mode LowValue");  // low bytes compared, included table searched
    // A miss still writes to the string: the earlier name is gone and only the prefix is left.
    EXPECT_EQ(cmd_table_name_for_param(out, "mode ", table, 0x2), 0);
    EXPECT_EQ(out, "mode ");
    msg_show_table_names("choose:", table);
    // Neither the inactive OFF nor the included table's entry is listed.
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

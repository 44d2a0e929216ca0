// The record constructors (derived labels) and the switches that hold the
// inactive and locked state beside constant tables.
#include <gtest/gtest.h>

#include <string>

#include "core/command_table.h"

namespace ksx::test {
namespace {

void nothing(const cmd_call&) {}

// A derived label is nine characters wide. The full name is centred, with an odd blank going to
// the right, and the letters matched by the abbreviation stay upper case while the others turn
// lower. "DO" leaves seven blanks, three before and four behind.
TEST(command_table_test, LabelDerivedFromTheNamesUnlessGiven) {
    struct label_case {
        command_record record;
        const char* label;
    };
    // Being constexpr, the rows also require that every label can be worked out at compile time.
    static constexpr label_case cases[] = {
        {cmd_command("DO", nothing), "   DO    "},
        {cmd_command({"RES", "RESET"}, nothing), "  RESet  "},
        {cmd_command({"X", "EXECUTE"}, nothing), " eXecute "},       // the abbreviation inside the name
        {cmd_command({"RPT", "REPEAT"}, nothing), " RePeaT  "},      // letters spread over the name
        {cmd_command({"TFIND", "TRACEFIND"}, nothing), "TraceFIND"},
        {cmd_value({"CONT", "CONTINUE"}, 1), "CONTinue "},
        {cmd_command("DODECRYPT", nothing), "DODECRYPT"},            // nine characters fill the label
        {cmd_command("DODECRYPTS", nothing), ""},                    // ten have no label
        {cmd_command({"XY", "EXIT"}, nothing), ""},                  // Y is not in EXIT
        {cmd_command("LIST", nothing).label("  list   "), "  list   "},
        {cmd_command("GOTONE", nothing).no_softkey(), ""},
        {cmd_prompt(" <time>  "), " <time>  "},
        {cmd_header(), "  [ok]   "},
        {cmd_include(static_cast<const command_record*>(nullptr)), ""},
    };
    for (const label_case& c : cases) EXPECT_EQ(std::string(c.record.softkey), c.label) << c.record.abbrev;
    // An empty label alone does not tell a refused softkey from a name that is too long, so the
    // flag must be set too.
    EXPECT_TRUE(cmd_command("GOTONE", nothing).no_softkey().declared & cf_no_softkey);
}

TEST(command_table_test, StateStartsAsDeclaredAndIsSwitchedApartFromTheRecords) {
    // The table is constant, so a switch cannot write into its records; what the steps below
    // change is kept elsewhere and has to be put back by the reset.
    static constexpr command_record table[] = {
        cmd_command("A", nothing),
        cmd_command("B", nothing).starts_locked(),
        cmd_command("C", nothing).starts_inactive(),
        cmd_command("D", nothing).mark(cf_lock_mark),
        cmd_end(),
    };
    EXPECT_FALSE(cmd_locked(table[0]));
    EXPECT_TRUE(cmd_locked(table[1]));
    EXPECT_TRUE(cmd_inactive(table[2]));
    EXPECT_EQ(cmd_flags(table[1]), uint32_t(ck_group | cf_locked));

    // The result expected is B's flags after the switch: its declared cf_locked is gone and
    // ck_group remains.
    EXPECT_EQ(cmd_table_set_locked(table, "B", 0), uint32_t(ck_group));
    cmd_table_set_invalid_at(table, 2, 0);
    // Only D carries cf_lock_mark, so B, unlocked just before, must stay unlocked.
    cmd_table_lock_marked(table, 1);
    cmd_table_set_locked_at(table, 4, 1);  // the end record is not switched
    EXPECT_FALSE(cmd_locked(table[1]));
    EXPECT_FALSE(cmd_inactive(table[2]));
    EXPECT_TRUE(cmd_locked(table[3]));
    EXPECT_EQ(cmd_flags(table[3]), uint32_t(ck_group | cf_lock_mark | cf_locked));
    EXPECT_FALSE(cmd_locked(table[4]));
    // The records themselves never change.
    EXPECT_EQ(table[1].declared, uint32_t(ck_group | cf_locked));

    // The reset goes back to the declared state, not to "all clear": B is locked and C inactive
    // again, while D loses its lock.
    command_table_reset();
    EXPECT_TRUE(cmd_locked(table[1]));
    EXPECT_TRUE(cmd_inactive(table[2]));
    EXPECT_FALSE(cmd_locked(table[3]));
}

TEST(command_table_test, IncludeOfABuiltTableFollowsItsFunction) {
    // Static storage lets the captureless lambda name the array and lets a constexpr table hold
    // its address, though the records are filled in at run time.
    static command_record built[2];
    built[0] = cmd_command("LATE", nothing);
    built[1] = cmd_end();
    static constexpr command_record table[] = {
        cmd_include(+[]() -> const command_record* { return built; }),
        cmd_include(static_cast<const command_record*>(built)).starts_inactive(),
        cmd_end(),
    };
    EXPECT_EQ(table[0].table(), built);
    EXPECT_TRUE(cmd_is_plain_include(table[0]));
    // An include that is inactive does not count as plain. The answer follows the switched state,
    // so activating the record below changes it.
    EXPECT_FALSE(cmd_is_plain_include(table[1]));
    cmd_table_set_invalid_at(table, 1, 0);
    EXPECT_TRUE(cmd_is_plain_include(table[1]));
    command_table_reset();
}

}  // namespace
}  // namespace ksx::test

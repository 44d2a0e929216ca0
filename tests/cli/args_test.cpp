/*
 * Checks how typed command lines are parsed into arguments: on/off words, keywords of a command
 * group, numbers with radix marks, and the lock and active state of command tables. Small commands
 * in a private table call the argument functions and leave what they saw in static fields. A test
 * types a line, then compares the return value, those fields, and on failure the message key and
 * marked columns. The last two tests call the number scanner and the table operations directly,
 * without the fixture.
 */
#include <cstring>

#include "core/interp_fixture.h"

namespace ksx::test {
namespace {

struct arg_world {
    static inline uint8_t flag = 0;
    static inline int result = -1;
    static inline bool script = false;

    // result becomes 1 when a word was given and 0 when the flag was toggled.
    static void flag_cmd(const cmd_call&) { result = args_on_off_end(&flag); }
    static void first(const cmd_call&) {
        args_end();
        cmd_world::ran.push_back("FIRST");
    }
    static void second(const cmd_call&) {
        args_end();
        cmd_world::ran.push_back("SECOND");
    }
    // Order matters: GRP typed alone runs FIRST because it is the first command behind the header.
    static constexpr command_record group[] = {
        cmd_header(),
        cmd_command("FIRST", first, ":grp.first").label("  First  "),
        cmd_command("SECOND", second, ":grp.second").label(" Second  "),
        cmd_end(),
    };
    static void comma_cmd(const cmd_call&) {
        result = cmd_parse_keyword_or_comma(group);
        // A matched keyword has already run its record, and first or second called args_end there;
        // only the unmatched case still has to check for leftover text.
        if (!result) args_end();
    }
    static void slash_cmd(const cmd_call&) {
        result = cmd_parse_optional_keyword_slash(group);
        // Options must be read before args_end, which would otherwise reject the /A of "SL /A" as
        // a surplus argument.
        if (!result) cmd_parse_options(cmd_world::option_table);
        if (!result) args_end();
    }
    static void try_cmd(const cmd_call&) {
        result = args_try_dispatch_keyword(group) ? 1 : 0;
        if (!result) args_end();
    }
    static void need_cmd(const cmd_call&) {
        args_need_keyword(group);
        args_end();
        result = 1;
    }
    // Reads a word and rejects it at its start.
    static void big_cmd(const cmd_call&) {
        // The pushed element fixes where the argument begins. The loop then moves scan to the
        // first blank or the terminating zero, so the error marks the whole word.
        parse_push(cmd_root_table());
        while (*(interp().buffer + interp().scan) > ' ') ++interp().scan;
        raise_value_too_large();
    }
    static constexpr command_record table[] = {
        cmd_command("FLAG", flag_cmd).label("  Flag   "),
        cmd_group("GRP", group, ":grp").label("   Grp   "),
        cmd_command("KC", comma_cmd).label("   Kc    "),
        cmd_command("SL", slash_cmd).label("   Sl    "),
        cmd_command("TRY", try_cmd).label("   Try   "),
        cmd_command("NEED", need_cmd).label("  Need   "),
        cmd_command("BIG", big_cmd).label("   Big   "),
        cmd_end(),
    };
};

struct args_test : core_test {
    void SetUp() override {
        core_test::SetUp();
        cmd_world::setup();
        // Must follow cmd_world::setup, and TearDown puts the shared table back, since dbg is
        // static and outlives the test.
        cmd_world::dbg.commands = arg_world::table;
        arg_world::flag = 0;
        // No command here stores -1, so it stands for "not reached".
        arg_world::result = -1;
        arg_world::script = false;
        // The hook reads the static on each call, so a test can switch script on after SetUp.
        services().script.running = [] { return arg_world::script; };
    }
    void TearDown() override {
        cmd_world::dbg.commands = cmd_world::dbg_table;
        core_test::TearDown();
    }
};

TEST_F(args_test, OnOffSetsOrTogglesAndRejectsOtherWords) {
    EXPECT_EQ(cmd_world::type("FLAG ON"), 1);
    EXPECT_EQ(arg_world::flag, 1);
    EXPECT_EQ(arg_world::result, 1);
    EXPECT_EQ(cmd_world::type("FLAG off"), 1);
    EXPECT_EQ(arg_world::flag, 0);
    EXPECT_EQ(cmd_world::type("FLAG"), 1);  // omitted: toggled
    EXPECT_EQ(arg_world::flag, 1);
    EXPECT_EQ(arg_world::result, 0);
    EXPECT_EQ(cmd_world::type("FLAG"), 1);
    EXPECT_EQ(arg_world::flag, 0);
    EXPECT_EQ(cmd_world::type("FLAG MAYBE"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_onlyonoff");
    // Columns count the three characters of the prompt "B::": 3 + 5 for "FLAG " gives 8.
    EXPECT_EQ(msg_state().mark_begin, 8);
    EXPECT_EQ(cmd_world::type("FLAG ON x"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_nomorearg");
}

// Without a word there is no toggling in a script: the line fails with a key of its own and the
// flag is untouched.
TEST_F(args_test, OmittedOnOffInAScriptIsAnError) {
    arg_world::script = true;
    EXPECT_EQ(cmd_execute("FLAG"), 0);
    EXPECT_EQ(msg_state().last_key, "#cbf_onlyonoffr");
    EXPECT_EQ(arg_world::flag, 0);
}

TEST_F(args_test, PreviewChangesNothing) {
    cmdline_store_text("FLAG ON ");
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_EQ(arg_world::flag, 0);
    cmdline_store_text("FLAG ");
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_EQ(arg_world::flag, 0);
    // The blank behind FLAG opens the argument, so the preview ends with the on/off table on top.
    EXPECT_EQ(interp().top->element, on_off_table());
}

TEST_F(args_test, GroupKeywordAloneRunsItsFirstRecord) {
    EXPECT_EQ(cmd_world::type("GRP"), 1);
    EXPECT_EQ(cmd_world::type("GRP.SECOND"), 1);
    EXPECT_EQ(cmd_world::ran, (std::vector<std::string>{"FIRST", "SECOND"}));
    EXPECT_STREQ(interp().help_topic, ":grp.second");  // the topic of the record that ran
    // The table is constexpr, so lock and invalid state are kept outside its records. Naming only
    // GRP still checks the state of FIRST.
    cmd_table_set_locked(arg_world::group, "FIRST", 1);
    EXPECT_EQ(cmd_world::type("GRP"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_lockcomm");
    // Unlocked first, so that the next failure can come only from the invalid state.
    cmd_table_set_locked(arg_world::group, "FIRST", 0);
    cmd_table_set_invalid(arg_world::group, "FIRST", 1);
    EXPECT_EQ(cmd_world::type("GRP"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
}

TEST_F(args_test, KeywordOrComma) {
    // The lone comma is consumed as a left-out keyword, so args_end finds nothing more.
    EXPECT_EQ(cmd_world::type("KC , "), 1);
    EXPECT_EQ(arg_world::result, 0);
    EXPECT_EQ(cmd_world::type("KC"), 1);
    EXPECT_EQ(arg_world::result, 0);
    EXPECT_EQ(cmd_world::type("KC SECOND"), 1);
    EXPECT_EQ(arg_world::result, 1);
    // Only SECOND ran: unlike GRP alone, a left-out keyword here does not fall back to the group's
    // first record.
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"SECOND"});
}

TEST_F(args_test, OptionalKeywordStopsAtASlash) {
    EXPECT_EQ(cmd_world::type("SL /A"), 1);
    EXPECT_EQ(arg_world::result, 0);
    // The keyword parser left "/A" unread for the option parser that slash_cmd calls next.
    EXPECT_EQ(cmd_world::options, 1u);
    EXPECT_EQ(cmd_world::type("SL FIRST"), 1);
    EXPECT_EQ(arg_world::result, 1);
}

TEST_F(args_test, TryingAndNeedingKeywords) {
    EXPECT_EQ(cmd_world::type("TRY second"), 1);
    EXPECT_EQ(arg_world::result, 1);
    EXPECT_EQ(cmd_world::ran, std::vector<std::string>{"SECOND"});
    EXPECT_EQ(cmd_world::type("TRY"), 1);
    EXPECT_EQ(arg_world::result, 0);
    EXPECT_EQ(cmd_world::type("TRY THIRD"), 0);  // not matched: the word is left over
    EXPECT_EQ(msg_state().last_key, "##cbf_nomorearg");
    EXPECT_EQ(msg_state().mark_begin, 7);
    // args_need_keyword rejects the unknown word itself, hence a different key from TRY, where
    // args_end finds it left over.
    EXPECT_EQ(cmd_world::type("NEED THIRD"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invkeyw");
    EXPECT_EQ(msg_state().mark_begin, 8);
}

TEST_F(args_test, RaiseAtTheElementMarksWhereTheArgumentBegan) {
    EXPECT_EQ(cmd_world::type("BIG 123456"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_valtoolarge");
    EXPECT_EQ(msg_state().mark_begin, 7);
    // The end is one past the last digit: the word starts at 3 + 4 = 7 and has six characters,
    // giving 13.
    EXPECT_EQ(msg_state().mark_end, 13);
}

struct number_case {
    const char* text;
    // Radix asked for; with 0 the scanner reads "1F" as hexadecimal.
    int radix;
    uint64_t value;
    // Radix really applied, which can differ: "10." asked as 16 is read as 10.
    int used;
    const char* rest;
};

// Leading blanks are skipped. Text without a digit, such as "zz", gives 0 and leaves the pointer
// where it was, so only the rest tells it from a real zero.
TEST(text_scan_number_test, RadixPrefixesAndDecimalPoint) {
    const number_case cases[] = {
        {"  1F", 0, 0x1F, 16, ""},
        {"10", 16, 0x10, 16, ""},
        {"10.", 16, 10, 10, ""},          // trailing point: decimal, consumed
        {"10. x", 16, 10, 10, " x"},
        {"10.5", 16, 10, 10, ".5"},       // a point before more text stays
        {"0x10.5", 10, 0x10, 16, ".5"},   // "0x" wins over the point
        {"0X1f", 10, 0x1F, 16, ""},
        {"99", 10, 99, 10, ""},
        {"9a", 10, 9, 10, "a"},           // letters only in hexadecimal
        {"zz", 16, 0, 16, "zz"},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* p = c.text;
        // No row expects -1, so a scan that fails to report its radix is caught.
        int used = -1;
        EXPECT_EQ(text_scan_number(&p, c.radix, &used), c.value);
        EXPECT_EQ(used, c.used);
        EXPECT_STREQ(p, c.rest);
    }
}

TEST(command_table_ops_test, LockValidateAndEnableByNames) {
    static constexpr command_record t[] = {
        cmd_command({"A", "ALPHA"}, nullptr).label("").mark(cf_lock_mark),
        cmd_command({"B", "BETA"}, nullptr).label("").cpus("MPC555;MPC565").mark(cf_map_lock_mark),
        cmd_command("C", nullptr).label("").cpus("MPC8260"),
        cmd_end(),
    };
    // Returns the end record, t[3], as validating all does; invalidating all returns null.
    EXPECT_EQ(cmd_table_lock_all(t), &t[3]);
    EXPECT_TRUE(cmd_locked(t[0]) && cmd_locked(t[2]));
    cmd_table_unlock_all(t);
    EXPECT_FALSE(cmd_locked(t[1]));
    // Each marked lock touches only its own mark: t[0] carries cf_lock_mark, while t[1] stays open
    // until the map-marked call.
    cmd_table_lock_marked(t, 1);
    EXPECT_TRUE(cmd_locked(t[0]));
    EXPECT_FALSE(cmd_locked(t[1]));
    cmd_table_lock_map_marked(t, 1);
    EXPECT_TRUE(cmd_locked(t[1]));
    EXPECT_EQ(cmd_table_invalidate_all(t), nullptr);
    EXPECT_EQ(cmd_table_validate_all(t), &t[3]);
    EXPECT_FALSE(cmd_inactive(t[0]));
    // Full name first, then abbreviation; the new flags come back.
    EXPECT_EQ(cmd_table_set_invalid(t, "BETA", 1) & cf_inactive, uint32_t(cf_inactive));
    EXPECT_EQ(cmd_table_set_invalid(t, "B", 0) & cf_inactive, 0u);
    // An unknown name changes no record and returns 0 as its flags.
    EXPECT_EQ(cmd_table_set_locked(t, "NONE", 1), 0u);
    // One shared name is enough: MPC565 is in the list of t[1], while t[2] lists only MPC8260 and
    // goes inactive.
    cmd_table_enable_by_names(t, "MPC565;MPC5554");
    EXPECT_FALSE(cmd_inactive(t[1]));
    EXPECT_TRUE(cmd_inactive(t[2]));
    EXPECT_FALSE(cmd_inactive(t[0]));  // no list: left alone
    // A later call decides anew in both directions: t[1] is switched off and t[2] on again.
    cmd_table_enable_by_names(t, "MPC8260");
    EXPECT_TRUE(cmd_inactive(t[1]));
    EXPECT_FALSE(cmd_inactive(t[2]));
    EXPECT_EQ(cmd_table_find(t, "ALPHA"), &t[0]);
    EXPECT_EQ(cmd_table_find(t, "C"), &t[2]);
    EXPECT_EQ(cmd_table_find(t, "D"), nullptr);
    // There is no fixture here to clear the table state, so the test does it itself.
    command_table_reset();
}

}  // namespace
}  // namespace ksx::test

// NAME through the command interpreter on channel tables with a logic-
// analyser probe (SOC and EXT channels) and a KORDIAN probe: renames with
// polarity, type and colour, the name rules, words and groups, the reset,
// the list window's lines and the store lines, which replay what they store.
#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/interp_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "trace/channel_parse.h"
#include "trace/name_tables.h"

namespace ksx::test {
namespace {

// The tests type whole command lines into the interpreter, take back the message key the line
// left, and then look at the channel records and name entries the command touched. The command
// tables reach the data through a function without arguments, so a static pointer links them to
// the store of the running test. The fixture sets that pointer first, binds and activates the
// tables, describes the probe hardware, and then has the channel tables selected from it. Teardown
// undoes this and clears the pointer last but for the base class.
struct name_world {
    static inline trace_store* store = nullptr;
    static trace_store& store_fn() { return *store; }
    static void setup() {
        cmd_world::setup();
        cmd_world::dbg.commands = name_tables<store_fn>::groups;
        // Activation comes after the NAME groups are put in place, so that it works on these
        // tables and not on those cmd_world::setup left.
        device_activate_tables(&cmd_world::dbg);
    }
};

struct name_test : core_test {
    trace_store t;
    void SetUp() override {
        core_test::SetUp();
        name_world::store = &t;
        name_world::setup();
        trace_store_reset(t);
        // The hardware description must be complete before the selection below, which decides from
        // it which channel tables exist. PORT hardware is left unset, and the error test relies on
        // that to see PORT.3 refused.
        channel_hardware& hw = t.channels.hw;
        hw.sx_probe = true;
        hw.sx_extended = true;
        hw.sx_pods = 1;
        hw.kordian = true;
        hw.kordian_pods = 0x3;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on
        // half-built tables.
        ASSERT_TRUE(select_channel_tables_for_probe(t.channels));
    }
    void TearDown() override {
        channel_state_reset(t.channels);
        name_world::store = nullptr;
        core_test::TearDown();
    }
    // Runs one line as if typed and returns the key of the message it raised. The old key is
    // cleared first, so an empty result means that this line was accepted and not that an earlier
    // key was overlooked.
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmdline_store_text(line.c_str());
        cmdline_enter();
        return msg_state().last_key;
    }
    const channel_record* channel(const char* text) { return parse_channel_name(t.channels, text); }
    // Looks up the channel by its text and reads its settings from the table of the given letter.
    // An unknown name is recorded as a failure and gives a default view, so the caller can go on
    // without a null record.
    name_channel_view settings(char letter, const char* text) {
        const channel_record* r = channel(text);
        EXPECT_NE(r, nullptr) << text;
        return r ? name_channel_settings(t.names, letter, *r) : name_channel_view{};
    }
    std::vector<std::string> store() { return name_store_lines(t.channels, t.names); }
};

TEST_F(name_test, SetRenamesWithPolarityTypeAndColour) {
    // The minus is written against the name, yet it is split off as the polarity: the name becomes
    // s.CLK and the prefix is added by the command.
    ASSERT_EQ(run("NAME.Set SOC.3 CLK-"), "");
    name_channel_view v = settings('s', "S.3");
    EXPECT_EQ(v.display, "s.CLK");
    EXPECT_TRUE(v.renamed);
    EXPECT_EQ(v.polarity, np_minus);
    // No type was typed, so the default remains.
    EXPECT_EQ(v.type, nt_transient);
    // The record shows the new name, active low.
    const channel_record* r = channel("S.3");
    // The lookup by S.3 still works after the rename; what changed is the name the record shows.
    EXPECT_EQ(channel_plain_name(*r), "s.CLK");
    EXPECT_EQ(r->active_low, 1);
    EXPECT_TRUE(t.names.dirty);
    EXPECT_EQ(t.names.current, "s.3");

    // The prefix typed by the user is kept once, in lower case.
    ASSERT_EQ(run("NAME.S K.A0 k.strobe + NT RED"), "");
    v = settings('k', "K.A0");
    EXPECT_EQ(v.display, "k.STROBE");
    EXPECT_EQ(v.polarity, np_plus);
    EXPECT_EQ(v.type, nt_no_transient);
    EXPECT_EQ(v.colour, nc_red);
    // Only settings, no new name.
    ASSERT_EQ(run("NAME.S K.A1 , - FT MARK"), "");
    v = settings('k', "K.A1");
    // The comma holds the place of the name. The settings are stored, while the display falls back
    // to the channel's own name.
    EXPECT_FALSE(v.renamed);
    EXPECT_EQ(v.display, "k.A1");
    EXPECT_EQ(v.type, nt_falling);
    EXPECT_EQ(v.colour, nc_mark);
}

TEST_F(name_test, TypeAvailabilityFollowsTheTable) {
    EXPECT_EQ(run("NAME.S K.A2 , FT"), "");
    EXPECT_EQ(run("NAME.S K.A2 , RT"), "");
    // The edge types just accepted for a K channel are locked for a SOC channel, so the same word
    // can pass or fail depending on the table of the channel named before it.
    EXPECT_EQ(run("NAME.S SOC.4 , FT"), "##cbf_lockcomm");
    EXPECT_EQ(run("NAME.S SOC.4 , RT"), "##cbf_lockcomm");
    EXPECT_EQ(run("NAME.S K.A2 , SYNC"), "##cbf_lockcomm");
    // SYNC is the reverse case: refused for K.A2 above, accepted for an X channel.
    EXPECT_EQ(run("NAME.S X.1 , SYNC"), "");
    EXPECT_EQ(settings('x', "X.1").type, nt_sync);
    // After a type only a colour.
    EXPECT_EQ(run("NAME.S K.A2 , T NT"), "##cbf_lockcomm");
    // R passes in the place where NT was refused, because it is read there as a colour and not as
    // a second type.
    EXPECT_EQ(run("NAME.S K.A2 , T R"), "");
}

TEST_F(name_test, NameRulesAndErrors) {
    // The limit is ten characters for the name itself. A prefix adds its two characters on top,
    // which is why twelve pass with p. and eleven fail without it.
    struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"ABCDEFGHIJ", true},     // 10 without prefix
        {"ABCDEFGHIJK", false},   // 11 without prefix
        {"p.ABCDEFGHIJ", true},   // 12 with prefix
        {"p.", false},            // a prefix alone
        {"s.A.B", false},         // '.' after the prefix
        {"A/B", false},
        {"", false},
    };
    // A broken rule is reported by throwing command_abort. Catching it turns both outcomes into a
    // bool, so that one table can hold good and bad names.
    for (const auto& c : cases) {
        bool ok = true;
        try {
            name_check_and_centre(c.name);
        } catch (const command_abort&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // The result is a field of 12: the 5 characters of s.CLK leave 7 blanks, 3 before and 4 after,
    // so the odd blank goes to the right.
    EXPECT_EQ(name_check_and_centre("s.CLK"), "   s.CLK    ");
    EXPECT_EQ(run("NAME.S SOC.3 ABCDEFGHIJK"), "##cbf_serror");  // s. + 11 characters
    EXPECT_EQ(run("NAME.S SOC.3 A/B"), "##cbf_serror");
    // An unknown channel gives the same key as a bad name.
    EXPECT_EQ(run("NAME.S NOSUCH X"), "##cbf_serror");
    // Name, polarity, type and colour are all valid here and just the extra word is wrong. The
    // line must therefore be checked to its end before anything is stored, or the entries would
    // not be empty below.
    EXPECT_EQ(run("NAME.S SOC.3 CLK - T R MORE"), "##cbf_nomorearg");
    // A table whose hardware is absent.
    EXPECT_EQ(run("NAME.S PORT.3 X"), "##cbf_lockcomm");
    // Nothing changed by the refused lines.
    EXPECT_TRUE(t.names.entries.empty());
}

TEST_F(name_test, WordsAndGroupsAreDefinedListedAndDeleted) {
    ASSERT_EQ(run("NAME.WORD BUS K.A0 K.A1 K.A2"), "");
    const channel_record* w = parse_channel_name(t.channels, "W.BUS");
    ASSERT_NE(w, nullptr);
    std::vector<int64_t> keys;
    // The key list has no count; it runs until channel_key_end.
    for (const int64_t* k = w->keys; *k != channel_key_end; ++k) keys.push_back(*k);
    EXPECT_EQ(keys, (std::vector<int64_t>{0x10000, 0x10001, 0x10002}));
    // A word as a member contributes its keys.
    ASSERT_EQ(run("NAME.WORD w.wide W.BUS K.A3"), "");
    const channel_record* wide = parse_channel_name(t.channels, "W.WIDE");
    ASSERT_NE(wide, nullptr);
    int n = 0;
    for (const int64_t* k = wide->keys; *k != channel_key_end; ++k) ++n;
    // Three keys from W.BUS and one for K.A3.
    EXPECT_EQ(n, 4);
    ASSERT_EQ(run("NAME.GROUP PAIR W.BUS K.B0"), "");
    const std::vector<std::string> lines = name_window_lines(t.channels, t.names);
    // Fatal, because the lines below index up to lines[4].
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "         pinname        pol configuration");
    EXPECT_EQ(lines[1], "        word   w.BUS     K.A0 K.A1 K.A2");
    // A word is listed with the channels it was resolved to, so W.BUS does not appear here. The
    // group in the next line does keep the word's name as its member.
    EXPECT_EQ(lines[2], "        word   w.WIDE    K.A0 K.A1 K.A2 K.A3");
    EXPECT_EQ(lines[3], "       group   g.PAIR    W.BUS K.B0");
    // Then the channels with their polarity and type.
    EXPECT_EQ(lines[4], "         x.0    x.0      +  Transient");
    // Delete one word; the others stay.
    ASSERT_EQ(run("NAME.D W.BUS"), "");
    // The delete is accepted although g.PAIR was defined with W.BUS. W.WIDE survives because it
    // holds keys of its own.
    EXPECT_EQ(parse_channel_name(t.channels, "W.BUS"), nullptr);
    EXPECT_NE(parse_channel_name(t.channels, "W.WIDE"), nullptr);
    // A name that breaks the rules defines nothing.
    EXPECT_EQ(run("NAME.WORD ABCDEFGHIJK K.A0"), "##cbf_serror");
}

TEST_F(name_test, ResetGivesDefaultsBack) {
    ASSERT_EQ(run("NAME.S SOC.3 CLK-"), "");
    ASSERT_EQ(run("NAME.S K.A0 STB + RT"), "");
    ASSERT_EQ(run("NAME.WORD BUS K.A0 K.A1"), "");
    ASSERT_EQ(run("NAME.RES SOC.3"), "");
    // With a channel as argument the reset touches that channel alone: S.3 loses its name and
    // polarity, while K.A0 keeps k.STB until the reset without argument.
    EXPECT_EQ(channel_plain_name(*channel("S.3")), "s.3");
    EXPECT_EQ(channel("S.3")->active_low, 0);
    EXPECT_EQ(settings('k', "K.A0").display, "k.STB");
    ASSERT_EQ(run("NAME.RESET"), "");
    EXPECT_EQ(settings('k', "K.A0").display, "k.A0");
    EXPECT_EQ(settings('k', "K.A0").type, nt_transient);
    EXPECT_EQ(parse_channel_name(t.channels, "W.BUS"), nullptr);
    // With nothing named, the store still gives the reset line and the closing empty line.
    EXPECT_EQ(store(), (std::vector<std::string>{"NAME.RESET", ""}));
}

TEST_F(name_test, StoreLinesReplayWhatTheyStore) {
    ASSERT_EQ(run("NAME.S SOC.3 CLK-"), "");
    ASSERT_EQ(run("NAME.S K.A1 , - FT MARK"), "");
    ASSERT_EQ(run("NAME.S X.2 IRQ NT"), "");
    ASSERT_EQ(run("NAME.WORD BUS K.A0 K.A1"), "");
    ASSERT_EQ(run("NAME.GROUP PAIR W.BUS SOC.3"), "");
    const std::vector<std::string> lines = store();
    // Channel lines follow the order of the tables and not that of entry: X.2 was named third and
    // comes first. Words stand before groups, since g.PAIR can be replayed only once W.BUS exists.
    // Settings left at their default are not written, as the missing polarity of X.2 shows.
    const std::vector<std::string> expected = {
        "NAME.RESET",
        "NAME.SET X.2 X.IRQ NOTRANSIENT",
        "NAME.SET S.3 S.CLK -",
        "NAME.SET K.A1 , - FALLINGTRANSIENT MARK",
        "NAME.WORD w.BUS K.A0 K.A1",
        "NAME.GROUP g.PAIR W.BUS S.3",
        "",
    };
    EXPECT_EQ(lines, expected);
    // Replaying the lines on a fresh state gives the same lines.
    ASSERT_EQ(run("NAME.RESET"), "");
    // The leading NAME.RESET is replayed as well; the empty closing line is no command and is
    // skipped.
    for (const std::string& l : lines) {
        if (l.empty()) continue;
        ASSERT_EQ(run(l), "") << l;
    }
    EXPECT_EQ(store(), expected);
}

TEST_F(name_test, ApplyPendingChangesBuildsTheListText) {
    int rebuilt = 0;
    t.names.services.context = &rebuilt;
    // The service is a plain function pointer, so the lambda can capture nothing and gets the
    // counter through the context.
    t.names.services.rebuild_configurations = [](void* c) { ++*static_cast<int*>(c); };
    ASSERT_EQ(run("NAME.S K.A0 STB"), "");
    // The first call finds the rename pending, rebuilds and returns 1. The second finds nothing to
    // do, returns 0 and must not call the service, so the counter stays at 1.
    EXPECT_EQ(apply_pending_name_changes(t.channels, t.names), 1);
    EXPECT_EQ(apply_pending_name_changes(t.channels, t.names), 0);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_NE(t.names.list_text.find("k.STB,k.A1,"), std::string::npos);
}

TEST_F(name_test, RebuildOfTheTablesForgetsTheNames) {
    ASSERT_EQ(run("NAME.S SOC.3 CLK"), "");
    // The names are dropped before the tables are selected anew, so no entry for the old tables is
    // left when the new ones stand.
    name_forget_before_rebuild(t.channels, t.names);
    ASSERT_TRUE(select_channel_tables_for_probe(t.channels));
    EXPECT_EQ(channel_plain_name(*channel("S.3")), "s.3");
    EXPECT_TRUE(t.names.entries.empty());
}

TEST(name_proposal, TrailingDigitsCountUp) {
    // The carry may lengthen the number, 9 to 10. A name without trailing digits has no successor
    // and gives an empty string.
    EXPECT_EQ(name_next_proposal("DATA9"), "DATA10");
    EXPECT_EQ(name_next_proposal("D19"), "D20");
    EXPECT_EQ(name_next_proposal("A7"), "A8");
    EXPECT_EQ(name_next_proposal("CLK"), "");
}

}  // namespace
}  // namespace ksx::test

// The on-chip trigger compiler and its back end: real programs compiled
// into the four level images, the counter set-up and the summary; the
// resource limits and the syntax errors by their keys.
#include <gtest/gtest.h>

#include <string>

#include "trigger/anaicd/anaicd_compiler.h"
#include "trigger_env.h"

namespace ksx::test {
namespace {

// Keeps every stage of one compile, so a test can tell a wrong unit assignment in the program from
// a wrong bit in the images.
struct compiled {
    anaicd_program p;
    anaicd_images img;
    anaicd_summary sum;
};

struct anaicd : ::testing::Test {
    test_env e;
    anaicd_options opt;

    // Runs both stages, the compiler into the program and the back end into images and summary. A
    // trigger_error from either passes through to the caller. The environment e is shared by all
    // compiles of a test, so routes and warnings carry over.
    compiled compile(const std::string& text) {
        compiled c;
        SCOPED_TRACE(text);
        anaicd_compile(text, e.env, opt, c.p);
        anaicd_ram_prog(c.p, e.env, 1, c.img, c.sum);
        return c;
    }
    // Gives the key of the error, or an empty string if the text compiles. Internal errors all
    // share one key and carry the specific one in their parameter, so that is returned instead.
    std::string error_of(const std::string& text) {
        try {
            compile(text);
        } catch (const trigger_error& err) {
            return err.key == anaicd_internal_error ? err.param : err.key;
        }
        return "";
    }
};

// The shift is done in 64 bits because a level entry is that wide; an int shift would overflow for
// the upper fields.
constexpr uint64_t bit(int n) { return uint64_t(1) << n; }

// An entry is chosen by the state of the inputs, so sampling without a condition means the sample
// bit in each entry. The level count is 0 because the program has no labels, although level 0 is
// in use. The other levels stay empty.
TEST_F(anaicd, TheDefaultProgramSamplesInEveryEntryOfOneLevel) {
    const compiled c = compile("s.e\n\n\n");
    EXPECT_EQ(c.sum.level_count, 0);
    for (int i = 0; i < anaicd_entries; ++i) EXPECT_EQ(anaicd_entry(c.img, 0, i), bit(aab_sample)) << i;
    for (int k = 1; k < anaicd_levels; ++k) EXPECT_EQ(anaicd_entry(c.img, k, 5), 0u);
}

TEST_F(anaicd, SamplingFollowsItsConditionAndCountersCountByDefault) {
    // A counter tested in the condition takes unit 0; it has no count action
    // so it counts in every entry; SAMPLE only where the unit has reached zero.
    const compiled c = compile("EVENTCOUNTER cnt 7.\nSample IF cnt\n");
    EXPECT_EQ(c.p.units[0].kind, akd_event);
    EXPECT_EQ(c.p.units[0].value, 7u);
    for (int i = 0; i < anaicd_entries; ++i) {
        const uint64_t e = anaicd_entry(c.img, 0, i);
        // Bit 0 of the index is the output of unit 0, so the odd entries are those where the
        // counter has run out.
        EXPECT_EQ((e & bit(aab_sample)) != 0, (i & 1) != 0) << i;
        EXPECT_TRUE(e & bit(0)) << i;
    }
    EXPECT_EQ(c.img.setup[0], 1);
    // The counter's value starts at byte 4 of the set-up with its low byte, and byte 0 is 1 for an
    // event counter.
    EXPECT_EQ(c.img.setup[4], 7);
    EXPECT_TRUE(e.warned("#ANAICD_2P1.7"));
}

// A unit reports that its count has been reached. A range from 0 therefore needs one unit loaded
// with the upper end plus one, and holds until that is reached. 5.--9. needs two, loaded with 5
// and 10, and holds while the first has been reached and the second has not.
TEST_F(anaicd, CounterRangesTakeOneOrTwoUnits) {
    struct row {
        const char* decl;
        int units;
        uint64_t first, second;
        bool (*holds)(int index);
    };
    const row rows[] = {
        {"0.--9.", 1, 10, 0, [](int i) { return (i & 1) == 0; }},
        {"5.--9.", 2, 5, 10, [](int i) { return (i & 1) && !(i & 2); }},
        {"7.", 1, 7, 0, [](int i) { return (i & 1) != 0; }},
    };
    for (const row& r : rows) {
        const compiled c = compile(std::string("EVENTCOUNTER n ") + r.decl + "\nCounter n IF TRUE\nBREAK IF n\n");
        EXPECT_EQ(c.p.units[0].value, r.first) << r.decl;
        EXPECT_EQ(c.p.units[1].kind != 0, r.units == 2) << r.decl;
        if (r.units == 2) EXPECT_EQ(c.p.units[1].value, r.second) << r.decl;
        for (int i = 0; i < anaicd_entries; ++i)
            EXPECT_EQ((anaicd_entry(c.img, 0, i) & bit(aab_break_trace)) != 0, r.holds(i)) << r.decl << " " << i;
    }
    // Three declarations pass, but the range takes two units, so this condition asks for four. The
    // next case fails earlier, on the fourth declaration, although its condition uses just k1.
    EXPECT_EQ(error_of("EVENTCOUNTER k1 5.--9.\nEVENTCOUNTER k2 3.\nEVENTCOUNTER k3 4.\nBREAK IF k1||k2||k3\n"),
              "##ANAICD_3P1.2");
    EXPECT_EQ(error_of("EVENTCOUNTER k1 1.\nEVENTCOUNTER k2 2.\nEVENTCOUNTER k3 3.\nEVENTCOUNTER k4 4.\nBREAK IF k1\n"),
              "#ANAICD_2P1.13");
}

TEST_F(anaicd, LevelsGotoHoldsAndFlags) {
    e.routed[trigger_breakpoint_row(tbp_alpha)] = 514;  // _SEL1
    const compiled c = compile(
        "FLAGS fl\n"
        "START:\n"
        "  Flag.ON fl, GOTO two IF AB\n"
        "two:\n"
        "  Sample IF fl\n"
        "  GOTO START IF !fl\n");
    ASSERT_EQ(c.sum.level_count, 2);
    EXPECT_EQ(c.sum.level_names[0], "START");
    EXPECT_EQ(c.sum.level_names[1], "TWO");
    EXPECT_EQ(c.sum.flag_names[0], "FL");
    // Level 0: the comparator on multiplexer 0 (select 2); level 1: the flag
    // on multiplexer 0 (select 9).
    const uint64_t idle0 = anaicd_entry(c.img, 0, 0);
    EXPECT_EQ((idle0 >> aab_level) & 3, 0u);
    EXPECT_EQ((idle0 >> aab_select) & 0xF, 2u);
    const uint64_t hit = anaicd_entry(c.img, 0, 8);  // multiplexer 0 output
    EXPECT_EQ((hit >> aab_level) & 3, 1u);
    // The selection for the next level is loaded together with the level change, so level 1 finds
    // the flag on its input at once.
    EXPECT_EQ((hit >> aab_select) & 0xF, 9u);
    EXPECT_TRUE(hit & bit(aab_flag));
    EXPECT_FALSE(hit & bit(aab_flag + 1));
    // Different selections: the longer hold of a multiplexer change (10), and
    // the flag tested in the next level adds its own (2, smaller).
    EXPECT_TRUE(hit & bit(aab_hold));
    // The hold time is written as a run of ones, one per cycle: ten cycles give 0x3FF. The longer
    // of the two holds wins; they are not added.
    EXPECT_EQ(hit >> aab_hold_count, 0x3FFu);
    EXPECT_FALSE(anaicd_entry(c.img, 1, 0) & bit(aab_sample));
    EXPECT_TRUE(anaicd_entry(c.img, 1, 8) & bit(aab_sample));
    EXPECT_EQ((anaicd_entry(c.img, 1, 0) >> aab_level) & 3, 0u);
    EXPECT_EQ((anaicd_entry(c.img, 1, 8) >> aab_level) & 3, 1u);
}

TEST_F(anaicd, AComparatorWithoutATriggerLineIsFalseWithAWarning) {
    const compiled c = compile("Sample.Enable IF AB\n");
    EXPECT_TRUE(e.warned("##ANAICD_12P2.3"));
    // The condition becomes false instead of stopping the compile, so no entry samples.
    for (int i = 0; i < anaicd_entries; ++i) EXPECT_FALSE(anaicd_entry(c.img, 0, i) & bit(aab_sample)) << i;
}

TEST_F(anaicd, ActionBitsOfTheCommands) {
    struct row {
        const char* line;
        uint64_t bits;
    };
    const row rows[] = {
        {"BREAK", bit(aab_break_trace)},       {"BREAK.PROGRAM", bit(aab_break_program)},
        {"Bus", bit(aab_bus_a)},               {"TRIGGER.ZEMBAL", bit(aab_bus_a)},
        {"TRIGGER.PULSE", bit(aab_pulse)},     {"Mark.B", bit(aab_mark_b)},
        {"Out.C", bit(aab_out_a + 2)},         {"Sample.ON", bit(aab_sample_on) | bit(aab_sample)},
    };
    for (const row& r : rows) {
        const compiled c = compile(std::string(r.line) + "\n");
        // The sample bit is masked out on both sides because this table is about the other
        // actions. One entry is enough, as the lines have no condition.
        EXPECT_EQ(anaicd_entry(c.img, 0, 3) & ~bit(aab_sample), r.bits & ~bit(aab_sample)) << r.line;
    }
    const compiled c = compile("Sample.ON\n");
    EXPECT_EQ(c.sum.start_state, 0x10);
}

TEST_F(anaicd, MessageTypesAndOwnershipComparators) {
    compiled c = compile("OTME task 0x1234 /ETPU1\nSample IF task&&DBM\n");
    EXPECT_EQ(c.sum.otme_present, 1);
    EXPECT_EQ(c.sum.otme_unit[0], 2);
    EXPECT_EQ(c.sum.otme_value[0], 0x1234u);
    EXPECT_EQ(c.sum.message_selected, 1);
    EXPECT_EQ(c.sum.tcode, 3);
    EXPECT_EQ(error_of("Sample IF DBM||IBM\n"), "##ANAICD_20P1.2");
    // One message type can be selected at a time. DBM already stands for code 3, so naming TCODE_3
    // beside it asks for nothing new, whereas IBM does.
    EXPECT_EQ(error_of("Sample IF DBM||TCODE_3\n"), "");
    // The value is one more than 32 bits can hold.
    EXPECT_EQ(error_of("OTME tk 0x100000000\nSample IF tk\n"), "##ANAICD_IsDeclType.7");
}

TEST_F(anaicd, ErrorsByKey) {
    struct row {
        const char* text;
        const char* key;
    };
    // An empty key marks a text that has to compile. The first row has five labels for four
    // levels, and START, accepted as a first label elsewhere, is refused as the second.
    const row rows[] = {
        {"l1:\nl2:\nl3:\nl4:\nl5:\n", "##ANAICD_4P1.2"},
        {"l1:\nSTART:\n", "##ANAICD_Mod_Label.1"},
        {"Sample.Enable GOTO x\nx:\n", "##ANAICD_Mod_Instr.1"},
        {"Sample IF\n", "##ANAICD_Mod_Comlist.2"},
        {"CONTinue\n", "##ANAICD_CommandContinue.1"},
        {"Counter.X n\n", "##ANAICD_CommandCounter.2"},
        {"Flag f\n", "##ANAICD_CommandFlag.2"},
        {"Mark\n", "##ANAICD_CommandMark.1"},
        {"GOTO nowhere\n", "#ANAICD_2P1.1"},
        {"Sample IF (TRUE\n", "##ANAICD_Mod_T3.1"},
        {"Sample IF x\n", "##ANAICD_3P1.1"},
        {"Sample\nEVENTCOUNTER x\n", "##ANAICD_Mod_TrProg.1"},
        {"Sample IF TRUE:A:FALSE\n", ""},
        {"FLAGS fa fb fc\nSample IF fa||fb||fc\nFlag.T fa fb fc\n", "#ANAICD_2P1.14"},
        {"Sample $\n", "##ANAICD_GetSymbol.3"},
        {"Sample IF TRUE &\n", "##ANAICD_GetSymbol.7"},
    };
    for (const row& r : rows) EXPECT_EQ(error_of(r.text), r.key) << r.text;
    // Set after the table has run, because the same text compiles there and fails with this radix
    // mode.
    e.env.radix_mode = 10;
    EXPECT_EQ(error_of("Sample IF TRUE:A:FALSE\n"), "##ANAICD_GetSymbol.9");
}

TEST_F(anaicd, ContinueInTheLastLevelWarnsAndStays) {
    const compiled c = compile("la:\n  GOTO lb IF TRUE\nlb:\n  CONTinue IF TRUE\n");
    EXPECT_TRUE(e.warned("#ANAICD_MakeFormularMain.1"));
    // There is no level after the last one, so the level field keeps pointing at level 1.
    EXPECT_EQ((anaicd_entry(c.img, 1, 0) >> aab_level) & 3, 1u);
}

TEST_F(anaicd, CounterRestartAddsItsDeadTime) {
    opt.dead_times.counter_restart = 0;
    // A dead time of 0 leaves the hold bit clear even though the restart takes place. With 16 the
    // run of ones fills to 0xFFFF, and just in entry 1, where the counter has run out; entry 0
    // restarts nothing.
    compiled c = compile("EVENTCOUNTER n 3.\nCounter.Restart n IF n\nCounter n\n");
    EXPECT_FALSE(anaicd_entry(c.img, 0, 1) & bit(aab_hold));
    opt.dead_times.counter_restart = 16;
    c = compile("EVENTCOUNTER n 3.\nCounter.Restart n IF n\nCounter n\n");
    EXPECT_TRUE(anaicd_entry(c.img, 0, 1) & bit(3));
    EXPECT_EQ(anaicd_entry(c.img, 0, 1) >> aab_hold_count, 0xFFFFu);
    EXPECT_FALSE(anaicd_entry(c.img, 0, 0) & bit(aab_hold));
}

TEST_F(anaicd, TimeCountersSendTheirValueIn256Units) {
    const compiled c = compile("TIMECOUNTER tc 256ns\nBREAK IF tc\n");
    EXPECT_EQ(c.p.units[0].kind, akd_time);
    EXPECT_EQ(c.img.setup[0], 0);
    // 128 / 10 is an integer division and gives 12. Then 256 * 12 = 3072, and shifting by 8 leaves
    // 12 for the low byte.
    EXPECT_EQ(c.img.setup[4], uint8_t((256 * (128 / 10)) >> 8));
}

}  // namespace
}  // namespace ksx::test

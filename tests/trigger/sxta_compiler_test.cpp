// The timing analyser's trigger language and compiler passes: errors by
// key, the formulas of conditions, counters, flags, selectors and
// multiplexers, jumps and the level programs.
#include <gtest/gtest.h>

#include <algorithm>

#include "trigger/sxta/sxta_compiler.h"
#include "trigger/sxta_env.h"

namespace ksx::test {
namespace {

// One row of the language table: a program text, the probe it is compiled for and the key that
// compiling must return. An empty key means the text must compile.
struct error_case {
    const char* text;
    sxta_probe probe;
    const char* key;
    // Copied into the environment's radix_mode before compiling, so rows that leave it out run
    // with 0. The operator rows show why it matters: fa:A:fb compiles with 0 but ends in
    // GetSymbol.9 with 16, while fa&&fb compiles with both.
    int radix = 0;
};

// Table-driven: each row is compiled on its own and the returned key is compared as a whole
// string, so the difference between one and two leading # signs counts too. Many refused texts
// have an accepted neighbour that differs in one detail, which pins the exact limit, as with
// 35184372088832 (2^45) against 35184372088831.
TEST(sxta_compiler, LanguageErrorsByKey) {
    // A row has to name its probe because the languages differ: ADDRESS AB 0x100 is refused for
    // sx, and a selector on X.E0 is refused for dv although sx takes it.
    const sxta_probe sx = sxta_probe::sornix, dv = sxta_probe::dravonel;
    const error_case cases[] = {
        // A blank ends a condition; the line must end there.
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa &&fb\n", sx, "##SXTA_Mod_Instr.1"},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa&&fb\n", sx, ""},
        // GOTO and CONTINUE follow another command only after a comma.
        {"T.A GOTO L1\nL1:\n", sx, "##SXTA_Mod_Instr.1"},
        {"T.A,GOTO L1\nL1:\n", sx, ""},
        {"FLAGS fa\nF fa\ns.e IF fa\n", sx, "##SXTA_CommandFlag.2"},
        {"FLAGS fa\nF.\n", sx, "##SXTA_CommandFlag.3"},
        {"FLAGS fa\nF.MAYBE fa\n", sx, "##SXTA_CommandFlag.4"},
        {"EVENTCOUNTER TRUE\n", sx, "##SXTA_Mod_EveDec.3"},
        {"EVENTCOUNTER 'x'\n", sx, "##SXTA_GetSymbol.3"},
        {"TIMECOUNTER GOTO\n", sx, "##SXTA_Mod_TimDec.3"},
        {"EVENTCOUNTER\n", sx, "##SXTA_Mod_EveDec.1"},
        {"EVENTCOUNTER ev 35184372088832\n", sx, "##SXTA_IsDeclType.2"},
        {"EVENTCOUNTER ev 35184372088831\nC ev\ns.e IF ev\n", sx, ""},
        {"EVENTCOUNTER ev 1us\n", sx, "##SXTA_Mod_EveDec.5"},
        {"TIMECOUNTER tt 0us\n", sx, "##SXTA_IsDeclType.3"},
        {"EVENTCOUNTER ev soft\n", sx, "##SXTA_IsDeclType.1"},
        {"EVENTCOUNTER ev\nEVENTCOUNTER ev\n", sx, "##SXTA_9P1.1"},
        {"; a comment without its line end", sx, "##SXTA_GetSymbol.4"},
        {"s.e", sx, "##SXTA_GetSymbol.4"},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa:A:fb\n", sx, "##SXTA_GetSymbol.9", 16},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa&&fb\n", sx, "", 16},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa:A:fb\n", sx, ""},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa:Afb\n", sx, "##SXTA_GetSymbol.2"},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa&fb\n", sx, "##SXTA_GetSymbol.7"},
        {"FLAGS fa fb\nF.ON fa fb\ns.e IF fa|fb\n", sx, "##SXTA_GetSymbol.5"},
        {"s.e / x\n", sx, "##SXTA_GetSymbol.8"},
        {"s.e IF N:TRUE\n", sx, ""},
        {"s.e IF N:TRUE\n", sx, "##SXTA_GetSymbol.9", 10},
        {"LA:\nLB:\nLC:\nLD:\nLE:\n", sx, "##SXTA_4P1.2"},
        {"LA:\nLA:\n", sx, "##SXTA_4P1.1"},
        {"L1:\nSTART:\n", sx, "##SXTA_Mod_Label.2"},
        {"L1\n", sx, "##SXTA_Mod_Label.1"},
        {"CONT\n", sx, "##SXTA_CommandContinue.1"},
        {"s.e\nEVENTCOUNTER ev\n", sx, "##SXTA_Mod_TrProg.1"},
        {"TRUE\n", sx, "##SXTA_Mod_TrProg.2"},
        {"IF\n", sx, "##SXTA_Mod_TrProg.4"},
        {"ADDR\n", sx, "##SXTA_Mod_TrProg.4"},
        {"s.e IF\n", sx, "##SXTA_Mod_Comlist.2"},
        {"s.e IF(TRUE)\n", sx, "##SXTA_Mod_Comlist.3"},
        {"s.e,\n", sx, "##SXTA_Mod_Comlist.1"},
        {"s.e,IF TRUE\n", sx, "##SXTA_Mod_Command.1"},
        {"s.e IF (TRUE\n", sx, "##SXTA_Mod_T3.1"},
        {"s.e IF (TRUE(\n", sx, "##SXTA_Mod_T3.2"},
        {"s.e IF GOTO\n", sx, "##SXTA_Mod_T3.8"},
        {"s.e IF undecl\n", sx, "##SXTA_3P1.1"},
        {"L1:\ns.e IF L1\n", sx, "##SXTA_3P1.i0"},
        {"FLAGS fa\nF.ON fa\ns.e IF fa.S\n", sx, "##SXTA_Mod_T3.3"},
        {"s.e IF X.E0\n", dv, "##SXTA_Mod_T3.6"},
        {"s.e IF I.K0\n", sx, "##SXTA_Mod_T3.12"},
        {"s.e IF X.E0\n", sx, "##SXTA_Mod_T3.direct"},
        {"s.e IF X.\n", sx, "##SXTA_Mod_T3.11"},
        {"SELECTOR sel X.E0 1\ns.e IF sel.1\n", sx, "##SXTA_Mod_T3.5"},
        {"SELECTOR sel X.E0 1\ns.e IF sel.XH\n", sx, "##SXTA_Mod_T3.5"},
        {"SELECTOR sel I.K0.XH\ns.e IF sel.1\n", dv, ""},
        {"SELECTOR sel I.K0.XH\ns.e IF sel.DF\n", dv, "##SXTA_Mod_T3.5"},
        {"SELECTOR sel X.E0 1\ns.e IF sel.\n", sx, "##SXTA_Mod_T3.4"},
        {"SELECTOR sel I.K0 1\n", sx, "##SXTA_Mod_SelDec.7"},
        {"SELECTOR sel X.E0 1\n", dv, "##SXTA_Mod_SelDec.14"},
        {"SELECTOR sel X.NOPE 1\n", sx, "##SXTA_Mod_SelDec.11"},
        {"SELECTOR sel X.E0\n", sx, "##SXTA_Mod_SelDec.6"},
        {"SELECTOR sel X.E0 2\n", sx, "##SXTA_IsDeclType.7"},
        {"SELECTOR sel X.E0 1 X.E0 0\n", sx, "##SXTA_Mod_SelDec.0"},
        {"SELECTOR sel S.S9 1\n", sx, "##SXTA_Mod_SelDec.12"},
        {"SELECTOR sel X.E0 1 X\n", sx, "##SXTA_Mod_SelDec.8"},
        {"SELECTOR sel X E0\n", sx, "##SXTA_Mod_SelDec.9"},
        {"SELECTOR sel I.K0\n", dv, "##SXTA_Mod_SelDec.15"},
        {"SELECTOR sel I.K0.\n", dv, "##SXTA_Mod_SelDec.17"},
        {"SELECTOR sel I.K0.DF\n", dv, "##SXTA_Mod_SelDec.18"},
        {"SELECTOR sel\n", sx, "##SXTA_Mod_SelDec.5"},
        {"ADDRESS AB 0x100\n", sx, "##SXTA_Mod_Decls.3"},
        {"ADDRESS XB 0x100\n", dv, "##SXTA_Mod_AdrDec.3"},
        {"ADDRESS AB 1us\n", dv, "##SXTA_Mod_AdrDec.6"},
        {"ADDRESS AB 0x100,1us\n", dv, "##SXTA_Mod_AdrDec.0"},
        {"ADDRESS AB\n", dv, "##SXTA_Mod_AdrDec.4"},
        {"FLAGS fa,\n", sx, "##SXTA_Mod_FlgDec.1"},
        {"FLAGS 0\n", sx, "##SXTA_Mod_FlgDec.3"},
        {"C.R\n", sx, "##SXTA_CommandCounter.3"},
        {"C.X ev\n", sx, "##SXTA_CommandCounter.2"},
        {"C ev\n", sx, "##SXTA_5P1.1"},
        {"FLAGS fa\nC fa\ns.e IF fa\n", sx, "##SXTA_5P1.2"},
        {"C.R ev\n", sx, "##SXTA_22P1.1"},
        {"F.ON fa\n", sx, "##SXTA_18P1.1"},
        {"EVENTCOUNTER ev\nF.ON ev\n", sx, "##SXTA_18P1.2"},
        {"O\n", sx, "##SXTA_CommandOut.1"},
        {"O A\n", sx, "##SXTA_CommandOut.2"},
        {"O.E\n", sx, "##SXTA_CommandOut.4"},
        {"T\n", sx, "##SXTA_CommandTrigger.1"},
        {"T.X\n", sx, "##SXTA_CommandTrigger.4"},
        {"BREAK.A\n", sx, "##SXTA_CommandBreak.2"},
        {"B.B\n", sx, "##SXTA_CommandBus.4"},
        {"S.X\n", sx, "##SXTA_CommandSample.2"},
        {"GOTO\n", sx, "##SXTA_CommandGoto.1"},
        {"GOTO(\n", sx, "##SXTA_CommandGoto.2"},
        {"GOTO TRUE\n", sx, "##SXTA_CommandGoto.3"},
        {"GOTO L9\n", sx, "#SXTA_2P1.1"},
        {"GOTO START\nL1:\n", sx, "#SXTA_2P1.12"},
        {"L1: GOTO START\nSTART:\n", sx, "##SXTA_13P1.2"},
        {"FLAGS fa\nF.ON fa\nGOTO fa\ns.e IF fa\n", sx, "##SXTA_13P1.1"},
        {"FLAGS fa fb fc\nF.ON fa fb fc\ns.e IF fa&&fb&&fc\n", sx, "#SXTA_2P1.14"},
        {"EVENTCOUNTER c1\nEVENTCOUNTER c2\nEVENTCOUNTER c3\nEVENTCOUNTER c4\nC c1 c2 c3 c4\ns.e IF c1&&c2&&c3&&c4\n", sx,
         "##SXTA_3P1.13"},
        {"EVENTCOUNTER c1\nEVENTCOUNTER c2\nEVENTCOUNTER c3 3--9\nC c1 c2 c3\ns.e IF c1&&c2&&c3\n", sx, "##SXTA_3P1.13"},
        {"EVENTCOUNTER c1\nEVENTCOUNTER c2\nEVENTCOUNTER c3 3--9\nC c1 c2 c3\n", sx, "#SXTA_2P1.13"},
        // Two flags and three selector pairs in one level need five multiplexers.
        {"FLAGS fa fb\nSELECTOR sa X.E0 1\nSELECTOR sb X.E3 1\nSELECTOR sc X.E5 0\nF.ON fa fb\n"
         "L1: s.e IF fa&&fb&&sa&&sb&&sc\n",
         sx, "#SXTA_2P1.16"},
        {"s.e IF __DSEL0&&__DSEL1&&__DSEL2&&__DSEL3&&__DSEL4\n", sx, "##SXTA_21P1.1"},
        {"s.e IF AB\n", sx, "##SXTA_12P2.i8"},
    };
    // Environment and program are built anew for each row, so declarations, labels and the radix
    // of one row cannot influence the next.
    for (const error_case& c : cases) {
        sxta_test_env t(c.probe);
        t.env.radix_mode = c.radix;
        sxta_program p;
        // The source text is streamed into the failure message because the rows share this one
        // check; without it a mismatch would not tell which program caused it.
        EXPECT_EQ(t.compile(c.text, p), c.key) << c.text;
    }
}

// Checks the parameters that go with the key, which the table above cannot see. Two flags and
// three selectors tested together in L1 need five multiplexers, and the failure has to name the
// last selector, sc, and the label of the level.
TEST(sxta_compiler, FiveMultiplexersNameTheSelectorAndTheLevel) {
    sxta_test_env t;
    sxta_program p;
    try {
        // Called directly instead of through the environment's compile(), which hands back just
        // the key; the parameters are read from the exception itself.
        sxta_compile_text("FLAGS fa fb\nSELECTOR sa X.E0 1\nSELECTOR sb X.E3 1\nSELECTOR sc X.E5 0\nF.ON fa fb\n"
                          "L1: s.e IF fa&&fb&&sa&&sb&&sc\n",
                          t.env, p);
        // Reached only if nothing was thrown. Without it the test would pass silently when the
        // compiler accepts the program.
        FAIL();
    } catch (const sxta_failure& e) {
        EXPECT_EQ(e.key, "#SXTA_2P1.16");
        // Declared as sc but reported as SC: names are kept in upper case, as with USED in the
        // usage test below.
        EXPECT_EQ(e.param, "SC");
        EXPECT_EQ(e.param1, "L1");
    }
}

// Formulas are in postfix order and end with 0. Positive numbers are operand masks, -20 negates,
// -21 is AND and -23 is OR. TRUE therefore becomes "bit 1 or not bit 1" and FALSE "bit 1 and not
// bit 1", so neither needs an operand of its own.
TEST(sxta_compiler, TrueAndFalseExpandOverTheFirstCounterBit) {
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile("s.e IF TRUE\nBREAK IF FALSE\n", p), "");
    // Instructions that stand before any label are collected in list 4. Lists 0 to 3 belong to the
    // levels, START being list 0 when it is used.
    ASSERT_EQ(p.lists[4].size(), 2u);
    EXPECT_EQ(p.lists[4][0].formula, (std::vector<int32_t>{1, 1, -20, -23, 0}));
    EXPECT_EQ(p.lists[4][1].formula, (std::vector<int32_t>{1, 1, -20, -21, 0}));
    // An action is a mask with one bit for each output line, so a command that drives a single
    // line is a single shifted one.
    EXPECT_EQ(p.lists[4][0].action, 1ull << sol_sample_enable);
    EXPECT_EQ(p.lists[4][1].action, 1ull << sol_break_trace);
}

TEST(sxta_compiler, CommandDefaultsAndOutputLines) {
    struct row {
        const char* command;
        int line;
    } rows[] = {{"s", 12}, {"SAMPLE.ON", 13}, {"S.OFF", 14}, {"BREAK", 16}, {"BREAK.TRACE", 16}, {"B", 17},
                {"BUS.A", 17}, {"T.ZEMBAL", 17}, {"T.P", 18}, {"TRIGGER.PULS", 19}, {"T.PULSE", 19},
                {"T.TRCNT", 20}, {"T.A", 21}, {"T.TRACE", 21}, {"O.A", 22}, {"OUT.D", 25}};
    for (const row& r : rows) {
        sxta_test_env t;
        sxta_program p;
        ASSERT_EQ(t.compile(std::string(r.command) + "\n", p), "") << r.command;
        // Compares the whole action rather than testing one bit, so a command that also set a
        // second line would fail here.
        EXPECT_EQ(p.lists[4].at(0).action, 1ull << r.line) << r.command;
        EXPECT_TRUE(p.used[r.line]);
    }
}

// Units are handed out in order of declaration: rng needs two for its lower and upper limit and
// gets 0 and 1, so z gets unit 2. The operand masks follow the units: 1, 2 and 4.
TEST(sxta_compiler, CountersTakeUnitsAndRangesTwo) {
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile("EVENTCOUNTER rng 10--20\nTIMECOUNTER z 0us--2us\nC rng\nC.ON z\n"
                        "s.e IF rng\nBREAK IF z\n",
                        p),
              "");
    // r: first unit reached 10 and second unit not yet 21.
    EXPECT_EQ(p.lists[4][2].formula, (std::vector<int32_t>{1, 2, -20, -21, 0}));
    EXPECT_EQ(p.units[0].value, 10u);
    // The upper limit of an event range is stored one higher, 20 becoming 21, because the formula
    // negates "second unit reached". At a count of 20 the range still holds, at 21 it no longer
    // does.
    EXPECT_EQ(p.units[1].value, 21u);
    // The first unit points to the one that holds its upper limit; both have to count together for
    // the range to be right.
    EXPECT_EQ(p.units[0].partner, 1);
    EXPECT_TRUE(p.units[0].paired);
    // z: a range from zero has one unit, its term negated.
    EXPECT_EQ(p.lists[4][3].formula, (std::vector<int32_t>{4, -20, 0}));
    // Time is held at 12800 steps per microsecond, so 2us is 25600. Unlike the event range, the
    // time limit is not raised by one.
    EXPECT_EQ(p.units[2].value, 2u * 12800);
    EXPECT_EQ(p.units[2].mode, 1);
    // COUNTER r counts both units; COUNTER.ON z switches unit 2.
    EXPECT_EQ(p.lists[4][0].action, 1ull << 0 | 1ull << 4);
    // Each counter unit owns four action lines starting at 4 * unit. Plain counting uses the first
    // of them (0 and 4 for rng), and ON uses the second, so unit 2 gives 4 * 2 + 1 = 9.
    EXPECT_EQ(p.lists[4][1].action, 1ull << 9);
    EXPECT_TRUE(p.units[2].on_used);
    // Switching a counter on must not be recorded as incrementing it; the two uses are tracked
    // separately.
    EXPECT_FALSE(p.units[2].increment_used);
}

// Covers how a written or missing limit ends up in the declaration. Without a limit an event
// counter gets the highest count, 2^45 - 1, while the default of a time counter depends on the
// probe and, on the Sornix, on the fast timer: 4094 * 256 without it, 8190 * 128 with it.
TEST(sxta_compiler, DeclaredLimitsAndDefaults) {
    struct row {
        const char* text;
        sxta_probe probe;
        bool fast;
        // The single or lower limit. For a range from zero it holds the upper limit instead,
        // raised by one for counts: 0--7 gives 8.
        uint64_t value;
        // Stays 0 unless the range has two real limits, so 0 here means that one unit is enough.
        uint64_t upper;
        // Tells 0--7 apart from a plain limit of 8, which would store the same value. The term in
        // the formula is negated for the former.
        bool from_zero;
    } rows[] = {
        {"EVENTCOUNTER cnt\n", sxta_probe::sornix, false, (1ull << 45) - 1, 0, false},
        {"EXTERNCOUNTER cnt 0--7\n", sxta_probe::sornix, false, 8, 0, true},
        {"EVENTCOUNTER cnt 5\n", sxta_probe::sornix, false, 5, 0, false},
        {"TIMECOUNTER cnt\n", sxta_probe::sornix, false, 4094ull * 256, 0, false},
        {"TIMECOUNTER cnt\n", sxta_probe::sornix, true, 8190ull * 128, 0, false},
        {"TIMECOUNTER cnt\n", sxta_probe::dravonel, false, 51ull * ((1ull << 45) - 1), 0, false},
        {"TIMECOUNTER cnt 1us--2us\n", sxta_probe::sornix, false, 12800, 25600, false},
        // One Dravonel tick is kept one unit above it.
        {"TIMECOUNTER cnt 4ns\n", sxta_probe::dravonel, false, 52, 0, false},
    };
    for (const row& r : rows) {
        sxta_test_env t(r.probe);
        // Has to be set before compiling, because the default time limit is worked out from it.
        t.config.fast_timer = r.fast;
        sxta_program p;
        // The appended lines both count and test the counter, so that it is a fully used
        // declaration and none of the usage warnings checked in the next test come into play.
        ASSERT_EQ(t.compile(std::string(r.text) + "C cnt\ns.e IF cnt\n", p), "") << r.text;
        const sxta_declaration& d = p.declarations.at(0);
        EXPECT_EQ(d.value, r.value) << r.text;
        EXPECT_EQ(d.upper, r.upper) << r.text;
        EXPECT_EQ(d.from_zero, r.from_zero) << r.text;
    }
    // The Sornix time width: 44 bits without the fast timer.
    sxta_test_env t;
    sxta_program p;
    // 400000000000us times 12800 is 5.12e15 steps. That exceeds 2^44 even when counted in units of
    // 256 steps (about 4.50e15), so the limit is refused with the same key as a count that is too
    // large.
    EXPECT_EQ(t.compile("TIMECOUNTER cnt 400000000000us\n", p), "##SXTA_IsDeclType.2");
}

// Each name is half used in a different way: one flag is not used at all, one is set but not
// tested, the selector is only declared, ev is only counted and tm is only tested. All of these
// are warnings, so the compilation itself still has to succeed.
TEST(sxta_compiler, UsageWarningsAndDroppedDeclarations) {
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile("FLAGS unused used\nSELECTOR never X.E0 1\nEVENTCOUNTER ev\nTIMECOUNTER tm\n"
                        "F.ON used\nC ev\ns.e IF tm\n",
                        p),
              "");
    EXPECT_TRUE(t.warned("#SXTA_2P1.9"));   // unused flag
    EXPECT_TRUE(t.warned("#SXTA_2P1.11"));  // set, never tested
    EXPECT_TRUE(t.warned("#SXTA_2P1.2"));   // selector never tested
    EXPECT_TRUE(t.warned("#SXTA_2P1.8"));   // counted, never tested
    EXPECT_TRUE(t.warned("#SXTA_2P1.4"));   // tested, never counted
    // The unused flag takes no flag entry.
    EXPECT_EQ(p.symbols[size_t(p.flag_symbol[0])].name, "USED");
    // Symbol 0 marks a free entry. Flag entries are given by use and not by position in the
    // declaration, so the second declared flag sits in entry 0 and entry 1 stays free.
    EXPECT_EQ(p.flag_symbol[1], 0);
    // The selector that is never tested must not occupy any of the selector entries either.
    for (const sxta_pair& d : p.dsel) EXPECT_EQ(d.symbol, 0);
}

// Four spellings stand for two modes: 1 and XH are the same, and so are RAISING and LH. They must
// be merged before entries are allocated, otherwise four tests of one selector would take four
// entries instead of two.
TEST(sxta_compiler, DravonelModeSynonymsNameTheSameSelectorUse) {
    sxta_test_env t(sxta_probe::dravonel);
    sxta_program p;
    ASSERT_EQ(t.compile("SELECTOR sel I.K0.XH\ns.e IF sel.1\nBREAK IF sel.XH\nT.A IF sel.RAISING\nO.A IF sel.LH\n", p), "");
    // The symbol is taken from the entry itself, so this line checks only the mode; the next one
    // then requires the second entry to belong to the same symbol.
    EXPECT_EQ(p.dsel[0], (sxta_pair{p.dsel[0].symbol, skw_xh}));
    EXPECT_EQ(p.dsel[1], (sxta_pair{p.dsel[0].symbol, skw_lh}));
    EXPECT_EQ(p.dsel[2].symbol, 0);
    // Sharing an entry also means sharing the multiplexer, which makes the formulas of the
    // synonyms identical, while the two modes must still differ.
    EXPECT_EQ(p.lists[4][0].formula, p.lists[4][1].formula);
    EXPECT_EQ(p.lists[4][2].formula, p.lists[4][3].formula);
    EXPECT_NE(p.lists[4][0].formula, p.lists[4][2].formula);
}

// A flag or selector is tested through a multiplexer that selects it. What an unlabelled
// instruction tests must be available in every level, so glob takes the same multiplexer
// everywhere; what a level tests itself is placed behind it and may differ from level to level.
TEST(sxta_compiler, FlagsAndSelectorsRouteThroughMultiplexers) {
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile("FLAGS glob lf\nSELECTOR sel X.E0 1\nF.ON glob lf\nBREAK IF glob\n"
                        "START: s.e IF sel.DF\nL1: T.A IF lf&&sel.DF\n",
                        p),
              "");
    // g global: multiplexer 0 in every level; s.DF and l per level behind it.
    ASSERT_EQ(p.global_mux.size(), 1u);
    // Selection numbers: selector entry n is n + 1 and flag n is 9 + n. Selector entry 7 is thus
    // 8, just below the first flag.
    EXPECT_EQ(p.selection[4][0], 9);  // flag 0
    EXPECT_EQ(p.selection[0][1], 1);  // DSEL 0
    EXPECT_EQ(p.selection[1][1], 10); // flag 1 (flags before selectors)
    EXPECT_EQ(p.selection[1][2], 1);
    // Operand bits 0 to 2 belong to the counter units, so multiplexer m is bit 3 + m. The global
    // flag on multiplexer 0 is 1 << 3, and the first multiplexer of a level's own is 1 << 4.
    EXPECT_EQ(p.lists[4][1].formula, (std::vector<int32_t>{1 << 3, 0}));
    EXPECT_EQ(p.lists[0][0].formula, (std::vector<int32_t>{1 << 4, 0}));
    EXPECT_EQ(p.lists[1][0].formula, (std::vector<int32_t>{1 << 4, 1 << 5, -21, 0}));
    uint64_t w = 0;
    sxta_word_set_mux_fields(p, 1, w);
    // Each multiplexer has a four-bit field in the word, starting at bit 28. Level 1 selects 9, 10
    // and 1, which gives 0x1A9 shifted left by 28.
    EXPECT_EQ(w, 9ull << 28 | 10ull << 32 | 1ull << 36);
}

// A jump has to bring along the settings of the level it enters, since that level may select other
// multiplexer inputs than the one being left. Both GOTO with a named target and CONT, which means
// the following level, are checked.
TEST(sxta_compiler, JumpsCarryTheTargetsFieldsAndHolds) {
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile("FLAGS fa\nF.ON fa\nSTART: GOTO L1 IF TRUE\nL1: CONT IF fa\nL2: s.e\n", p), "");
    const sxta_instruction& go = p.lists[0][0];
    EXPECT_EQ(go.goto_level, 1);
    // Bits 26 and 27 hold the target level, 1 for this GOTO. They agree with goto_level, which
    // keeps the target in readable form.
    EXPECT_EQ((go.action >> 26) & 3, 1u);
    // Level 1 has the flag's multiplexer, level 0 none: the level-and-
    // multiplexer dead time (4).
    EXPECT_EQ((go.action >> 28) & 0xF, 9u);
    // Shifting without a mask also proves that nothing is set above the four hold bits 48 to 51.
    EXPECT_EQ(go.action >> 48, 0xFu);
    EXPECT_TRUE(go.action & (1ull << 15));
    const sxta_instruction& cont = p.lists[1][0];
    EXPECT_EQ(cont.goto_level, 2);
    // CONT in level 1 resolves to level 2, although no label is written in the command.
    EXPECT_EQ((cont.action >> 26) & 3, 2u);
    EXPECT_EQ(cont.action >> 48, 0xFu);

    sxta_test_env t2;
    sxta_program q;
    // Two unconditional jumps to different levels contradict each other, but this is reported as a
    // warning and the program still compiles.
    ASSERT_EQ(t2.compile("START: GOTO LA,GOTO LB\nLA:\nLB:\n", q), "");
    EXPECT_TRUE(t2.warned("##SXTA_7P2.1"));
}

// AlphaBreak has been given a line and is tested through a multiplexer like a selector. BetaBreak
// has none, so its test compiles to FALSE with a warning rather than failing.
TEST(sxta_compiler, DravonelBreaksTakeAMultiplexerOrAreFalse) {
    sxta_test_env t(sxta_probe::dravonel);
    t.break_lines[0] = 520;  // AlphaBreak on _DSEL7
    sxta_program p;
    // AB is declared twice on purpose. The second declaration does not replace the first: it adds
    // its address to the same declaration and raises a warning.
    ASSERT_EQ(t.compile("ADDRESS AB 0x100--0x1ff\nADDRESS AB P:0x400 /Write\ns.e IF AB\nBREAK IF BB\n", p), "");
    EXPECT_TRUE(t.warned("##SXTA_9P1.2"));
    EXPECT_EQ(t.warnings.back().key, "##SXTA_12P2.3");
    EXPECT_EQ(t.warnings.back().param, "BetaBreak");
    EXPECT_EQ(p.lists[4][0].formula, (std::vector<int32_t>{1 << 3, 0}));
    // Selector entry 7 plus one, by the same numbering as for selectors. Since the test stands
    // before any label, the selection is checked in list 4.
    EXPECT_EQ(p.selection[4][0], 8);
    // The same formula that a written FALSE produces, so the BREAK instruction stays in the list
    // but can never become true.
    EXPECT_EQ(p.lists[4][1].formula, (std::vector<int32_t>{1, 1, -20, -21, 0}));
    const sxta_declaration& d = p.declarations[size_t(p.break_declaration[0])];
    ASSERT_EQ(d.addresses.size(), 2u);
    EXPECT_EQ(d.addresses[0].address.start, 0x100u);
    // The end address is kept as written and is inclusive, unlike the upper limit of an event
    // range, which is stored one higher.
    EXPECT_EQ(d.addresses[0].address.end, 0x1FFu);
    EXPECT_EQ(d.addresses[0].address.access, 0x1000u);
    EXPECT_EQ(d.addresses[0].address.access2, 0x3F100000u);
    // The P: prefix changes the access value from the 0x1000 of the plain address; the option
    // after the slash is kept with this one address and does not spread to the first.
    EXPECT_EQ(d.addresses[1].address.access, 0x2000u);
    EXPECT_EQ(d.addresses[1].options.block, "Write");
    EXPECT_EQ(p.break_usage[0], 0xFFFF);
}

// Channels are kept in the order in which they are written, which the indexes below rely on. A
// channel can be a single line or a named group such as W.PAIR with several member bits, and can
// carry more than one value.
TEST(sxta_compiler, SelectorChannelsAndValues) {
    sxta_test_env t;
    // Set before compiling because the text selects an S channel.
    t.config.soc = true;
    sxta_program p;
    ASSERT_EQ(t.compile("SELECTOR sel X.E9 1 X.E40 0--1 S.S0 0y1 W.PAIR 1 2\ns.e IF sel\n", p), "");
    const sxta_declaration& d = p.declarations.at(0);
    ASSERT_EQ(d.channels.size(), 4u);
    EXPECT_EQ(d.channels[3].values.size(), 2u);
    EXPECT_EQ(d.channels[3].member_bits, (std::vector<int>{3, 5}));
    EXPECT_EQ(d.channels[2].bit, 37);  // SOC 32 is line 5
    ASSERT_EQ(d.channels[2].values.size(), 1u);
    sxta_program q;
    // X.E3 is already a member of W.PAIR, so the same line would be given twice. The key is the
    // one for repeating a channel directly, as in X.E0 1 X.E0 0.
    EXPECT_EQ(t.compile("SELECTOR sel X.E3 1 W.PAIR 1\ns.e IF sel\n", q), "##SXTA_Mod_SelDec.0");
    EXPECT_EQ(t.compile("SELECTOR sel W.PAIR 1 2 4\ns.e IF sel\n", q), "##SXTA_IsDeclType.7");
}

// Repeats one instruction 80 times to make the level program long. The repeats all drive the same
// line with the same condition, so the expected image does not depend on how many there are, and a
// program damaged while growing would show up in some word.
TEST(sxta_compiler, LongLevelProgramsGrowAndStillFillEveryWord) {
    std::string text = "EVENTCOUNTER c1\nEVENTCOUNTER c2\nEVENTCOUNTER c3\nC c1 c2 c3\n";
    for (int i = 0; i < 80; ++i) text += "O.A IF c1&&!c2||c3^^__ZEROCNT1\n";
    text += "BREAK IF c1&&c2&&c3\n";
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile(text, p), "");
    // No label is used, yet level 0 is built: unlabelled instructions belong to the program of
    // each level.
    const std::vector<uint64_t> code = sxta_make_level_program(p, 0, t.env);
    // Guards the purpose of the test: if the code became shorter than this, the checks below would
    // still pass but no longer cover a long program.
    EXPECT_GT(code.size(), 1024u);
    std::array<uint8_t, 4096> image{};
    sxta_run_level_program(code, image);
    // A level has 128 words of eight bytes, one for every combination of the three counter bits
    // and four multiplexer bits. That is 1024 bytes a level and 4096 for the four levels of the
    // image.
    for (int i = 0; i < 128; ++i) {
        uint64_t w = 0;
        // The words are stored with the lowest byte first, so the loop starts at byte 7 and shifts
        // upwards.
        for (int k = 7; k >= 0; --k) w = w << 8 | image[size_t(8 * i + k)];
        // The low three index bits are the states of c1, c2 and c3. For i = 3, c1 and c2 are set:
        // c1&&!c2||c3 is false, and the final ^^ with the second counter's bit turns it into true,
        // so the line must be set.
        const bool a = i & 1, b = i & 2, c = i & 4;
        const bool out = ((a && !b) || c) != b;
        EXPECT_EQ(bool(w & (1ull << sol_out_a)), out) << i;
        EXPECT_EQ(bool(w & (1ull << sol_break_trace)), a && b && c) << i;
        // The C command has no condition, so the count lines of units 0, 1 and 2 (bits 0, 4 and 8)
        // must be set in every word, whatever the index.
        EXPECT_EQ(w & (1ull << 0 | 1ull << 4 | 1ull << 8), 0x111u) << i;
    }
}

// L1 is the last level, so CONT has no level to go to. This is not an error: a warning is given
// and the BREAK in the same instruction still has to take effect.
TEST(sxta_compiler, ContinueInTheLastLevelKeepsTheLevel) {
    sxta_test_env t;
    sxta_program p;
    ASSERT_EQ(t.compile("START: s.e\nL1: BREAK,CONT IF TRUE\n", p), "");
    std::array<uint8_t, 4096> image{};
    sxta_run_level_program(sxta_make_level_program(p, 1, t.env), image);
    EXPECT_TRUE(t.warned("#SXTA_MakeFormularMain.1"));
    // Level 1 starts at byte 1024, and byte 2 of a word holds bits 16 to 23. The value 1 is
    // therefore the BREAK line alone, in all 128 words because the condition is TRUE.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(image[size_t(1024 + 8 * i + 2)], 1u) << i;  // bit 16 only
}

// The interpreter has to report malformed code by itself instead of running on. In particular {10,
// 0} would hang the test if endless execution were not stopped.
TEST(sxta_compiler, TheInterpreterRefusesBrokenPrograms) {
    std::array<uint8_t, 4096> image{};
    auto key = [&](std::vector<uint64_t> code) {
        try {
            sxta_run_level_program(code, image);
        } catch (const trigger_error& e) {
            // The key to compare arrives in the parameter of the general trigger_error, not in a
            // key field as with sxta_failure.
            return e.param;
        }
        // An accepted program yields an empty string, which matches none of the expected keys, so
        // wrong acceptance also fails the test.
        return std::string();
    };
    EXPECT_EQ(key({}), "#SXTA_CodeInterpreter.i9");
    EXPECT_EQ(key({99}), "#SXTA_CodeInterpreter.i8");
    EXPECT_EQ(key({4}), "#SXTA_CodeInterpreter.i1");
    EXPECT_EQ(key({24, 1}), "#SXTA_CodeInterpreter.i0");
    EXPECT_EQ(key({10, 0}), "#SXTA_CodeInterpreter.i8");  // never ends
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Offered at the position: on the softkey line or in the table one of its
// group entries opens.
bool offers(const sxta_guide& g, const std::string& label) {
    // Both places are searched because a label may sit directly on the softkey line or be
    // reachable only through a group; callers need not know which.
    if (std::find(g.labels.begin(), g.labels.end(), label) != g.labels.end()) return true;
    for (const std::vector<std::string>& group : g.groups)
        if (std::find(group.begin(), group.end(), label) != group.end()) return true;
    return false;
}

// The guide is given the text up to the cursor and offers what may follow. After IF an operand is
// expected, so negation and names appear but no binary operators; after TRUE it is the other way
// round.
TEST(sxta_guide, SoftkeysFollowTheProbeTheRadixAndThePosition) {
    sxta_test_env sx, dv(sxta_probe::dravonel);
    EXPECT_FALSE(offers(sxta_syntax_guide("", sx.env), "ADDRESS"));
    EXPECT_TRUE(offers(sxta_syntax_guide("", dv.env), "ADDRESS"));
    const sxta_guide after_if = sxta_syntax_guide("s.e IF ", sx.env);
    for (const char* l : {"!", "(", "N:", "TRUE", "BUSA"}) EXPECT_TRUE(offers(after_if, l)) << l;
    for (const char* l : {"&&", ":A:", "__DSEL0"}) EXPECT_FALSE(offers(after_if, l)) << l;
    const sxta_guide after_operand = sxta_syntax_guide("s.e IF TRUE", sx.env);
    for (const char* l : {"&&", "^^", "||", ")", ":A:", "<return> "}) EXPECT_TRUE(offers(after_operand, l)) << l;
    EXPECT_FALSE(offers(after_operand, "!"));
    // The setting stays in sx.env for all later calls in this test. It removes :A: from the offer,
    // matching the compiler, which refuses that operator under radix 16.
    sx.env.radix_mode = 16;
    const sxta_guide hex = sxta_syntax_guide("s.e IF TRUE", sx.env);
    EXPECT_TRUE(offers(hex, "&&"));
    EXPECT_FALSE(offers(hex, ":A:"));
    // With this option value __DSEL0 is offered at the same position where it was missing above.
    sx.env.diag_option = 8;
    EXPECT_TRUE(offers(sxta_syntax_guide("s.e IF ", sx.env), "__DSEL0"));
    // The mode's help topic names the probe.
    const std::string sel = "SELECTOR sel I.K0.XH\ns.e IF sel.";
    EXPECT_EQ(sxta_syntax_guide(sel, dv.env).help, "__DV_PRG_MODE");
    EXPECT_TRUE(offers(sxta_syntax_guide(sel, dv.env), "RAISING"));
    EXPECT_EQ(sxta_syntax_guide("SELECTOR sel X.E0 1\ns.e IF sel.", sx.env).help, "__SX_PRG_MODE");
    // An error before the end of the text is no guidance.
    EXPECT_TRUE(sxta_syntax_guide("s.e IF TRUE\n", sx.env).labels.size() > 0);
}

// Groups run parallel to the labels: entry i of one belongs to entry i of the other. An empty
// group marks a plain softkey, a filled one is the table the softkey opens.
TEST(sxta_guide, LabelledIncludesAreGroupsThatOpenTheirTables) {
    sxta_test_env sx, dv(sxta_probe::dravonel);
    const sxta_guide start = sxta_syntax_guide("", dv.env);
    // The labels are compared with their padding; all three are nine characters wide, so trimming
    // or re-centring them breaks this check.
    ASSERT_EQ(start.labels, (std::vector<std::string>{"  decl   ", "glob inst", "loc instr"}));
    ASSERT_EQ(start.groups.size(), 3u);
    EXPECT_EQ(start.groups[0].front(), "ADDRESS");
    // The level table's own groups open in place of the level entry.
    EXPECT_EQ(start.groups[2].front(), " <name:> ");
    EXPECT_NE(std::find(start.groups[2].begin(), start.groups[2].end(), "GOTO"), start.groups[2].end());
    // The Sornix has no ADDRESS: its declaration group has the others.
    EXPECT_EQ(sxta_syntax_guide("", sx.env).groups[0].front(), "EVentCouNTer");
    // After IF: the name groups and the operators; a group whose entries
    // are all locked is not offered.
    const sxta_guide after_if = sxta_syntax_guide("s.e IF ", sx.env);
    EXPECT_NE(std::find(after_if.labels.begin(), after_if.labels.end(), " operator"), after_if.labels.end());
    // Indexes groups by the position of the label, so it depends on both vectors having the same
    // length.
    for (size_t i = 0; i < after_if.labels.size(); ++i) EXPECT_FALSE(after_if.groups[i].empty()) << after_if.labels[i];
    // Option tables are plain.
    const sxta_guide options = sxta_syntax_guide("s.e Counter.", sx.env);
    // Plain tables still carry one group per label, all of them empty, so code that walks both
    // vectors together needs no special case.
    ASSERT_EQ(options.groups.size(), options.labels.size());
    for (const std::vector<std::string>& group : options.groups) EXPECT_TRUE(group.empty());
}

}  // namespace
}  // namespace ksx::test

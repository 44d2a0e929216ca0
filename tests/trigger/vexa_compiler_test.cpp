// The bus analyzer's trigger compiler and trigger memory: small programs
// compiled into the trigger-RAM images and the setup block, checked word by
// word against what their conditions say, and a table of refused programs
// with the key each gives.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trigger/busana_hw.h"
#include "trigger/busana_memory.h"
#include "trigger_env.h"

namespace ksx::test {
namespace {

// Checks the bus analyzer's trigger language from source text to hardware words. The helper
// compiled runs a program through compile_key and, when that succeeds, through busana_ram_prog,
// and keeps the compiler's result, the RAM and setup images and the recorded download. The
// vexa_memory tests walk the RAM words, where the address stands for the state of the input lines
// and the word holds the outputs and the next level. The vexa_compiler tests compare error keys
// and warnings, and the vexa_guide_test tests compare the softkeys offered for a text that ends at
// the cursor.
constexpr uint32_t words = busana_level_words;

// One program with its results. The members stay in place between calls to run, so warnings add up
// and loaded remembers the levels of the previous download.
struct compiled {
    test_env e;
    vexa_program p;
    busana_hardware hw;
    busana_images img;
    busana_published pub;
    int loaded = 0;
    std::string key;

    explicit compiled(const std::string& text, int revision = 4, int loaded_levels = 0) : loaded(loaded_levels) {
        // Set before run, because the revision reaches the compiler through the environment.
        e.env.hw_revision = revision;
        run(text);
    }
    void run(const std::string& text) {
        key = compile_key(text, e, p);
        // A refused program stops here and leaves the images and recorded messages as the last
        // successful run left them.
        if (!key.empty()) return;
        try {
            busana_ram_prog(p, e.env, hw, loaded, false, img, pub);
        } catch (const trigger_error& err) {
            key = err.key + " " + err.param;
        }
    }
    // Levels lie one after another, each with words entries; address must stay below words or it
    // reads from the next level.
    uint32_t word(int level, uint32_t address) const { return img.ram[size_t(level) * words + address]; }
    uint8_t setup(size_t at) const { return img.setup[at]; }
};

// The RAM address bit of multiplexer m.
constexpr uint32_t mux_bit(int m) { return 16u << m; }

TEST(vexa_memory, TheEmptyProgramLoadsNeutralWordsKeepingEachLevel) {
    compiled c("\n \n\n");
    ASSERT_EQ(c.key, "");
    ASSERT_EQ(c.img.ram.size(), 8u * words);
    // Each word names its own level as the next one in bits 24 to 26, so level 3 holds the neutral
    // word with 3 << 24 added.
    for (int level = 0; level < 8; ++level)
        for (uint32_t a : {0u, 1u, 0x155u, words - 1})
            EXPECT_EQ(c.word(level, a), vexa_neutral_word | uint32_t(level) << 24) << level << " " << a;
    // After a reset the download covers every level.
    EXPECT_EQ(c.hw.tables[atb_ram].size(), 8u * busana_level_bytes);
    EXPECT_EQ(c.hw.tables[atb_setup].size(), busana_setup_bytes);
    for (const anahw_message& m : c.hw.messages) {
        EXPECT_EQ(m.type, anahw_message_type);
        EXPECT_LE(m.length, anahw_message_max);
    }
    // The RAM goes out in messages of the greatest length; the one extra message carries the setup
    // block.
    EXPECT_EQ(c.hw.messages.size(), 8u * busana_level_bytes / anahw_message_max + 1);
    // Neither Sample nor Mark, no BREAK.TRACE.
    EXPECT_EQ(c.setup(bso_mode_a), 0x14);
    EXPECT_EQ(c.setup(bso_mode_b), 0xFF);
    EXPECT_EQ(c.loaded, 1);
    // Little-endian words in the download.
    EXPECT_EQ(c.hw.tables[atb_ram][4 * words * 3 + 3], 0x03);
    EXPECT_EQ(c.hw.tables[atb_ram][1], 0x01);
}

TEST(vexa_memory, AConditionSetsItsActionOnlyWhereItsLinesAreTrue) {
    // EXTA is _TRIGINPUT0: pre-multiplexer 5 (code 0), whose output _FMUX5
    // goes through multiplexer 7 (code 1); RUNF through multiplexer 2.
    compiled c("Trigger.A IF EXTA\n");
    ASSERT_EQ(c.key, "");
    EXPECT_EQ(c.p.premux[5].line, il_trig_input0);
    EXPECT_EQ(c.p.mux[7].line, il_fmux5);
    EXPECT_EQ(c.setup(bso_mux + 7), 1);
    EXPECT_EQ(c.setup(bso_mux + 2), 1);
    EXPECT_EQ(c.setup(bso_premux + 5), 0);
    int set = 0;
    for (uint32_t a = 0; a < words; ++a) {
        // Both bits are needed because RUNF is and-ed to the condition as written: mux_bit(7) is
        // 0x800 and mux_bit(2) is 0x40.
        const bool applies = (a & mux_bit(7)) && (a & mux_bit(2));
        ASSERT_EQ(c.word(0, a), vexa_neutral_word | (applies ? 2u : 0u)) << a;
        set += applies;
    }
    // Two address bits must be 1 and the others are free, which leaves a quarter of the words.
    EXPECT_EQ(set, int(words / 4));
}

TEST(vexa_memory, BusLinesAreLowActive) {
    compiled c("Bus.B IF DATA\n");
    ASSERT_EQ(c.key, "");
    for (uint32_t a = 0; a < words; ++a) {
        // DATA is address bit 0 itself and needs no multiplexer, unlike EXTA.
        const bool applies = (a & 1) && (a & mux_bit(2));
        ASSERT_EQ((c.word(0, a) >> 21) & 1, applies ? 0u : 1u) << a;
        // The mask covers bits 8, 20, 22 and 23, which stay 1 while bit 21 drops for Bus.B.
        ASSERT_EQ(c.word(0, a) & 0x00D00100u, 0x00D00100u) << a;
    }
}

TEST(vexa_memory, CommaAndBlankSeparateCommandsAlike) {
    compiled a("Trigger.A,Sample IF EXTA\n"), b("Trigger.A Sample IF EXTA\n");
    ASSERT_EQ(a.key, "");
    ASSERT_EQ(b.key, "");
    ASSERT_EQ(a.p.lists[0].size(), 1u);
    // One list entry carries both commands: Trigger.A is bit 1 and Sample bit 0, together 3.
    EXPECT_EQ(a.p.lists[0][0].action, 3u);
    EXPECT_EQ(a.p.lists[0][0].formula, b.p.lists[0][0].formula);
    EXPECT_EQ(a.img.ram, b.img.ram);
    // Sample used: mode bytes without the "no records" bits.
    EXPECT_EQ(a.setup(bso_mode_a), 0x10);
    EXPECT_EQ(a.setup(bso_mode_b), 0xFB);
}

TEST(vexa_memory, MarkWithoutSampleSamplesEveryCycle) {
    compiled c("Mark.A IF DATA\n");
    ASSERT_EQ(c.key, "");
    for (uint32_t a = 0; a < words; ++a) {
        // Bit 0 is the sample output; it is set even in words without RUNF, while Mark.A in bit 9
        // follows its condition.
        ASSERT_EQ(c.word(0, a) & 1u, 1u);
        ASSERT_EQ((c.word(0, a) >> 9) & 1, (a & 1) && (a & mux_bit(2)) ? 1u : 0u);
    }
    EXPECT_EQ(c.setup(bso_mode_a), 0x10);
    compiled t("BREAK.TRACE\n");
    // BREAK.TRACE clears bit 4 in both bytes: 0x14 becomes 0x04 and 0xFF becomes 0xEF.
    EXPECT_EQ(t.setup(bso_mode_a), 0x04);
    EXPECT_EQ(t.setup(bso_mode_b), 0xEF);
}

TEST(vexa_memory, DataComparatorLanes) {
    compiled c("DATA.W0 dv 0x1234\nTrigger.A IF dv\n");
    ASSERT_EQ(c.key, "");
    EXPECT_EQ(c.p.mux[0].line, il_dsel);
    EXPECT_EQ(c.setup(bso_mux + 0), 4);
    EXPECT_EQ(c.setup(bso_comparator_a), 2);
    // The high four bits mark the lanes compared and the low four the lanes ignored. W0 uses lanes
    // 2 and 3 for 0x12 and 0x34, which gives 0xC0, and leaves out lanes 0 and 1, which gives 0x03.
    EXPECT_EQ(c.setup(bso_comparator_a + 1), 0x03 | 0xC0);
    EXPECT_EQ(c.setup(bso_comparator_a + 2), 0);
    EXPECT_EQ(c.setup(bso_comparator_a + 3), 0);
    EXPECT_EQ(c.setup(bso_comparator_a + 4), 0x12);
    EXPECT_EQ(c.setup(bso_comparator_a + 5), 0x34);
    EXPECT_EQ(c.word(0, mux_bit(0) | mux_bit(2)) & 2u, 2u);
    EXPECT_EQ(c.word(0, mux_bit(2)) & 2u, 0u);

    // Two data names: the second declared goes through multiplexer 4 and
    // comparator B; don't-care bytes are ignored lanes.
    compiled two("DATA.B da 0x5A\nDATA.W dy 0y11111111xxxxxxxx\nT.A IF da^^dy\n");
    ASSERT_EQ(two.key, "");
    EXPECT_EQ(two.p.mux[4].line, il_dsel2);
    EXPECT_EQ(two.setup(bso_comparator_a), 0);
    EXPECT_EQ(two.setup(bso_comparator_a + 1), 0xF0);
    // A byte without a lane number is compared on all four lanes, so each of them holds 0x5A.
    for (int n = 0; n < 4; ++n) EXPECT_EQ(two.setup(bso_comparator_a + 2 + size_t(n)), 0x5A);
    EXPECT_EQ(two.setup(bso_comparator_b), 1);
    // W: lanes 0 and 2 the high byte (compared), 1 and 3 the low byte
    // (don't care).
    EXPECT_EQ(two.setup(bso_comparator_b + 1), 0x10 | 0x02 | 0x40 | 0x08);
    EXPECT_EQ(two.setup(bso_comparator_b + 2), 0xFF);
    EXPECT_EQ(two.setup(bso_comparator_b + 4), 0xFF);
    EXPECT_EQ(two.setup(bso_comparator_b + 3), 0);
}

TEST(vexa_memory, LevelsAndGotoSetTheNextLevel) {
    compiled c(
        "; levels\n"
        "Trigger.A IF EXTA\n"
        "START:\n"
        "  GOTO L2 IF DATA\n"
        "L2: Sample\n"
        "  GOTO START IF FETCH\n");
    ASSERT_EQ(c.key, "");
    EXPECT_EQ(c.p.level_count, 2);
    EXPECT_EQ(c.pub.level_names[0], "START");
    EXPECT_EQ(c.pub.level_names[1], "L2");
    EXPECT_EQ(c.pub.start_level, 0u);
    for (uint32_t a = 0; a < words; ++a) {
        const bool run = a & mux_bit(2);
        const bool data = a & 1;
        const uint32_t l0 = c.word(0, a), l1 = c.word(1, a);
        // A true GOTO puts its target in bits 24 to 26; in the other words the level names itself,
        // here 0.
        ASSERT_EQ(l0 >> 24 & 7, run && data ? 1u : 0u) << a;
        // FETCH is the same address bit as DATA with the opposite sense, so L2 goes back to level
        // 0 where bit 0 is 0.
        ASSERT_EQ(l1 >> 24 & 7, run && !data ? 0u : 1u) << a;
        // A command without IF still waits for RUNF.
        ASSERT_EQ(l1 & 1u, run ? 1u : 0u) << a;
        // The global instruction is in force in both levels.
        const bool exta = run && (a & mux_bit(7));
        ASSERT_EQ(l0 >> 1 & 1, exta ? 1u : 0u) << a;
        ASSERT_EQ(l1 >> 1 & 1, exta ? 1u : 0u) << a;
    }
    EXPECT_TRUE(c.e.warnings.empty());
}

TEST(vexa_memory, ContinueInTheLastLevelKeepsTheLevelWithAWarning) {
    compiled c("L1:\n  CONT IF DATA\n");
    ASSERT_EQ(c.key, "");
    EXPECT_TRUE(c.e.warned("#VEXA_MakeForMain.1"));
    // With no level after it, CONT leaves level 0 as its own successor, so no word differs from
    // the empty program.
    for (uint32_t a = 0; a < words; ++a) ASSERT_EQ(c.word(0, a), vexa_neutral_word) << a;

    compiled two("L1:\n  CONT IF DATA\nL2:\n");
    ASSERT_EQ(two.key, "");
    // DeclarationsAndWarnings expects this key where L2 follows L1 without GOTO or CONT; here CONT
    // leads into L2.
    EXPECT_FALSE(two.e.warned("#VEXA_2P1.24"));
    EXPECT_EQ(two.word(0, 1 | mux_bit(2)) >> 24 & 7, 1u);
}

TEST(vexa_memory, TheSecondTargetOfALineCounts) {
    compiled c("L1:\n GOTO L2, GOTO L3\nL2:\nL3:\n");
    ASSERT_EQ(c.key, "");
    EXPECT_TRUE(c.e.warned("##VEXA_7P2.1"));
    // L3 is level 2 and overrides L2. With RUNF at 0 the word keeps level 0.
    EXPECT_EQ(c.word(0, mux_bit(2)) >> 24 & 7, 2u);
    EXPECT_EQ(c.word(0, 0) >> 24 & 7, 0u);
    // A CONTINUE replaces an earlier target silently.
    compiled d("L1:\n GOTO L3 CONT\nL2:\nL3:\n");
    ASSERT_EQ(d.key, "");
    EXPECT_FALSE(d.e.warned("##VEXA_7P2.1"));
    // CONT means the level after the current one, so level 1 wins over L3, which is level 2.
    EXPECT_EQ(d.word(0, mux_bit(2)) >> 24 & 7, 1u);
}

TEST(vexa_memory, CountersTakeTheirUnitsAndValues) {
    // An event counter without a value counts to 2^28 - 8 in unit 3,
    // enabled by the instruction (so it does not count freely).
    compiled c("EVENT ev\nCounter ev IF DATA\nTrigger.A IF ev\n");
    ASSERT_EQ(c.key, "");
    EXPECT_EQ(c.p.units[3].type, vdk_event);
    // The setup block holds the value in little-endian order; the four bytes make 0x0FFFFFF8,
    // which is 268435448.
    EXPECT_EQ(c.setup(bso_counter3) | c.setup(bso_counter3 + 1) << 8 | c.setup(bso_counter3 + 2) << 16 |
                  c.setup(bso_counter3 + 3) << 24,
              0x0FFFFFF8);
    EXPECT_EQ(c.p.mux[8].line, il_zero3);
    // Bit 18 enables unit 3. At address 0 neither DATA nor RUNF is true, so the counter stands
    // still.
    EXPECT_EQ(c.word(0, 0) & (1u << 18), 0u);
    EXPECT_EQ(c.word(0, 1 | mux_bit(2)) & (1u << 18), 1u << 18);
    // The name is published in capitals although the program wrote ev.
    EXPECT_EQ(c.pub.counters[3].name, "EV");
    EXPECT_EQ(c.pub.counters[3].value, 268435448u);

    // A time range occupies units 1 and 0; tested but never counted, both
    // count freely.
    compiled t("TIME tm 1.us--2.us\nTrigger.A IF tm\n");
    ASSERT_EQ(t.key, "");
    EXPECT_TRUE(t.e.warned("#VEXA_2P1.5"));
    // The test evaluator gives 12800 units for a microsecond, so the bounds are 12800 and 25600.
    EXPECT_EQ(t.p.units[1].value, 12800u);
    EXPECT_EQ(t.p.units[0].value, 25600u);
    EXPECT_EQ(t.p.units[1].partner, 0);
    // Bits 28 and 30 are both set even at address 0, where RUNF is not true.
    EXPECT_EQ(t.word(0, 0) & (5u << 28), 5u << 28);
    // True while unit 1 has run out and unit 0 has not.
    const uint32_t z1 = mux_bit(5), z0 = mux_bit(9), run = mux_bit(2);
    EXPECT_EQ(t.word(0, z1 | run) & 2u, 2u);
    EXPECT_EQ(t.word(0, z1 | z0 | run) & 2u, 0u);
    // 12800 is 0x3200 and 25600 is 0x6400, so the bytes compared are 0x00 and 0x64.
    EXPECT_EQ(t.setup(bso_counter1), 12800 & 0xFF);
    EXPECT_EQ(t.setup(bso_counter0 + 1), 25600 >> 8);

    // The range takes units 1 and 0, so the second timer finds none left.
    compiled full("TIME tm 1.us--2.us\nTIME tu\nTrigger.A IF tm&&tu\n");
    EXPECT_EQ(full.key, "#VEXA_2P1.31");

    // Two counters named by one command, counted and restarted.
    compiled two("EVENT ea\nEVENT ey\nCounter ea ey\nCounter.R ea ey IF DATA\nT.A IF ea&&ey\n");
    ASSERT_EQ(two.key, "");
    // Each entry joins the bits of both counters: bits 18 and 16 count, bits 17 and 31 restart.
    EXPECT_EQ(two.p.lists[0][0].action, (1u << 18) | (1u << 16));
    EXPECT_EQ(two.p.lists[0][1].action, (1u << 17) | (1u << 31));
}

TEST(vexa_memory, ElevenMultiplexedSignalsAreTooMany) {
    // The program names ten signals; RUNF, which is and-ed to the condition, is the eleventh.
    compiled c("Trigger.A IF _TR||_TRIGGER||_TREXT||_SWTRIGGER||_TVALID||EXTA||EXTB||_XT0||_XT1||_XT2\n");
    EXPECT_EQ(c.key, "##VEXA_12P2.2");
    // One data name used twice is routed once.
    compiled d("DATA.B dx 1\nT.A IF dx&&(dx||DATA)\n");
    ASSERT_EQ(d.key, "");
    // A second routing would have taken multiplexer 4, as dy does in DataComparatorLanes.
    EXPECT_EQ(d.p.mux[4].line, -1);
}

TEST(vexa_memory, RoutedReadBreakpointStopsOnlyOnReads) {
    // The empty program only builds the environment; the routing has to be set before the second
    // compilation, which reads it.
    compiled c("", 4);
    c.e.routed[trigger_breakpoint_row(tbp_read)] = int(input_line_base) + int(il_break0);
    c.run("Trigger.A IF EXTA\n");
    ASSERT_EQ(c.key, "");
    // The routed breakpoint adds an instruction of its own in front of the written one.
    ASSERT_EQ(c.p.lists[0].size(), 2u);
    // _BREAK0 through multiplexer 1, READ is _ST1, then RUNF.
    const std::vector<int16_t> expected = {int16_t(mux_bit(1)), 2, rpn_and, int16_t(mux_bit(2)), rpn_and};
    // Postfix order: an address bit pushes its state and rpn_and joins the top two, so the formula
    // reads (_BREAK0 and READ) and RUNF.
    EXPECT_EQ(c.p.lists[0][0].formula, expected);
    EXPECT_EQ(c.p.lists[0][0].action, 2u);
    EXPECT_EQ(c.word(0, mux_bit(1) | 2 | mux_bit(2)) & 2u, 2u);
    EXPECT_EQ(c.word(0, mux_bit(1) | mux_bit(2)) & 2u, 0u);
    // A breakpoint on no comparator is FALSE, with a warning when the
    // program does not declare it.
    compiled f("Trigger.A IF AB||DATA\n");
    ASSERT_EQ(f.key, "");
    EXPECT_TRUE(f.e.warned("##VEXA_12P2.4"));
    // AB counts as false, so DATA alone decides: address bit 0 is clear in this word and set in
    // the next.
    EXPECT_EQ(f.word(0, mux_bit(2)) & 2u, 0u);
    EXPECT_EQ(f.word(0, mux_bit(2) | 1) & 2u, 2u);
}

TEST(vexa_memory, QualificationOffLeavesConditionsAsWritten) {
    compiled c("", 4);
    // This option value leaves out the RUNF term, so it must be set before the run that is tested.
    c.e.env.diag_option = 0x22;
    c.run("Out.A\n");
    ASSERT_EQ(c.key, "");
    // Out.A is low-active in bit 8; with no RUNF term it is 0 at every address, also where RUNF is
    // false.
    for (uint32_t a = 0; a < words; ++a) ASSERT_EQ(c.word(0, a) & 0x100u, 0u);
}

TEST(vexa_memory, DownloadsCoverLevelsLeftFromALongerProgram) {
    compiled c("\n \n\n");
    ASSERT_EQ(c.loaded, 1);
    const auto download = [&](const std::string& text) {
        // Forgets earlier messages so that the sum covers this download alone.
        c.hw.messages.clear();
        c.run(text);
        EXPECT_EQ(c.key, "") << text;
        size_t bytes = 0;
        for (const anahw_message& m : c.hw.messages)
            if (m.table == atb_ram) bytes += m.length;
        return bytes / busana_level_bytes;
    };
    EXPECT_EQ(download("L1:\nL2:\n"), 2u);
    EXPECT_EQ(download("L1:\nL2:\nL3:\nL4:\nL5:\n"), 5u);
    // The download covers the larger of the new and the previously loaded level count: 2 levels
    // after 5 still send 5, which overwrites the three left behind, and the next run sends 2.
    EXPECT_EQ(download("L1:\nL2:\n"), 5u);
    EXPECT_EQ(download("L1:\nL2:\n"), 2u);
}

TEST(vexa_memory, AFormulaDeeperThanTheStackIsAnInternalError) {
    // Each nesting leaves one DATA waiting on the stack until the brackets close: 40 nestings hold
    // 41 operands and fit, 48 hold 49 and do not.
    auto nested = [](int n) {
        std::string s = "Trigger.A IF ";
        for (int i = 0; i < n; ++i) s += "DATA&&(";
        s += "DATA";
        s += std::string(size_t(n), ')');
        return s + "\n";
    };
    EXPECT_EQ(compiled(nested(40)).key, "");
    EXPECT_EQ(compiled(nested(48)).key, "##VEXA_Intern_Error #VEXA_CodeInterpreter.i10");
}

TEST(vexa_compiler, ConditionsAndOperators) {
    for (const char* ok : {"Trigger.A IF AB&&!(DATA^^EXTA)\n", "Trigger.A IF (EXTA )\n", "T.A IF N:EXTA:A:EXTB:O:DATA\n",
                           "\n\n  ; only comments\n// and these\n", "Trigger.PULSE IF TRUE\n", "S.E\n",
                           "Trigger.A IF RUNFOREGROUND\n", "ADDRESS AB 0x100, 0x200 0x300--0x3FF /ONCHIP\nT.A IF AB\n"}) {
        // A new environment and program for each text, so no declaration or warning carries over.
        test_env e;
        vexa_program p;
        EXPECT_EQ(compile_key(ok, e, p), "") << ok;
    }
    // TRUE is true everywhere, FALSE nowhere.
    compiled t("Trigger.A IF TRUE||FALSE\n", 4);
    // TRUE is still and-ed with RUNF, so the trigger bit follows multiplexer 2.
    for (uint32_t a = 0; a < words; ++a) ASSERT_EQ(t.word(0, a) >> 1 & 1, (a & mux_bit(2)) ? 1u : 0u);
    compiled f("Trigger.A IF FALSE\n", 4);
    for (uint32_t a = 0; a < words; ++a) ASSERT_EQ(f.word(0, a) >> 1 & 1, 0u);
}

TEST(vexa_compiler, RadixModeRefusesTheWordOperators) {
    test_env e;
    e.env.radix_mode = 10;
    vexa_program p;
    EXPECT_EQ(compile_key("Trigger.A IF N:EXTA\n", e, p), "##VEXA_GetSymbol.9");
    EXPECT_EQ(compile_key("Trigger.A IF EXTA:A:EXTB\n", e, p), "##VEXA_GetSymbol.9");
    EXPECT_EQ(compile_key("Trigger.A IF !EXTA\n", e, p), "");
}

TEST(vexa_compiler, DeclarationsAndWarnings) {
    test_env e;
    vexa_program p;
    ASSERT_EQ(compile_key("ADDRESS AB 0x100\nADDRESS AB 0x200\nDATA.B dv 1\nEVENT ev 3--5\n"
                          "TIME tm 5.us\nCounter ev\nL1:\nL2:\n",
                          e, p),
              "");
    EXPECT_TRUE(e.warned("##VEXA_9P1.4"));
    EXPECT_TRUE(e.warned("#VEXA_2P1.10"));
    EXPECT_TRUE(e.warned("#VEXA_2P1.2"));
    EXPECT_TRUE(e.warned("#VEXA_2P1.23"));
    EXPECT_TRUE(e.warned("#VEXA_2P1.4"));
    EXPECT_TRUE(e.warned("#VEXA_2P1.24"));
    // The breakpoints are set once for the whole program, not once per ADDRESS line.
    EXPECT_EQ(e.programmed, 1);
    // The breakpoint's addresses joined in the later record.
    int address_records = 0;
    for (const vexa_declaration& d : p.declarations) {
        if (d.kind != vdk_address) continue;
        ++address_records;
        EXPECT_EQ(d.addresses.size(), 2u);
    }
    EXPECT_EQ(address_records, 1);
    // A range of counts: the partner holds the upper bound plus one.
    EXPECT_EQ(p.units[3].value, 3u);
    // The range 3--5 gives 3 in unit 3 and 5 + 1 = 6 in unit 2.
    EXPECT_EQ(p.units[2].value, 6u);
}

TEST(vexa_compiler, RefusedPrograms) {
    struct row {
        const char* text;
        const char* key;
    };
    // Keys are matched exactly, so a change in which check comes first shows up as a different
    // key.
    static const row rows[] = {
        {"1\n", "##VEXA_GetSymbol.1"},
        {"Trigger.A IF EXTA:A EXTB\n", "##VEXA_GetSymbol.2"},
        {"Trigger.A #\n", "##VEXA_GetSymbol.3"},
        {"Trigger.A\r\n", "##VEXA_GetSymbol.3"},
        {"Trigger.A", "##VEXA_GetSymbol.4"},
        {"Trigger.A IF EXTA|EXTB\n", "##VEXA_GetSymbol.5"},
        {"Trigger.A IF EXTA^EXTB\n", "##VEXA_GetSymbol.6"},
        {"Trigger.A IF EXTA&EXTB\n", "##VEXA_GetSymbol.7"},
        {"L1:\nL1:\n", "##VEXA_4P1.1"},
        {"START:\nSTART:\n", "##VEXA_4P1.1"},
        {"L1:\nL2:\nL3:\nL4:\nL5:\nL6:\nL7:\nL8:\nL9:\n", "##VEXA_4P1.2"},
        {"Trigger.A IF EXTA && EXTB\n", "##VEXA_Mod_Instr.1"},
        {"PROGRAM:\n", "##VEXA_Mod_TrProg.3"},
        {"TRIGGER:\n", "##VEXA_CmdTrigger.2"},
        {"Trigger.A\nDATA.B dv 1\n", "##VEXA_Mod_TrProg.2"},
        {"Trigger.A\nEXTA\n", "##VEXA_Mod_TrProg.1"},
        {"VDATA x 1\n", "##VEXA_Mod_Decls.4"},
        {"EVENT ev 1 x\n", "##VEXA_Mod_Decls.3"},
        {"EVENT ev 0\n", "##VEXA_IsDeclTyp.10"},
        {"EVENT ev 1--0x10000000\n", "##VEXA_IsDeclTyp.8"},
        {"TIME tm 0.us\n", "##VEXA_IsDeclTyp.10"},
        {"TIME tm 1.ms--100000.ms\n", "##VEXA_IsDeclTyp.9"},
        {"TIME tm 5\n", "##VEXA_Mod_TimDec.2"},
        {"EVENT ev 5.us\n", "##VEXA_Mod_EveDec.2"},
        {"EVENT TRUE\n", "##VEXA_Mod_EveDec.5"},
        {"EVENT\n", "##VEXA_Mod_EveDec.3"},
        {"TIME(\n", "##VEXA_Mod_TimDec.6"},
        {"DATA.B0 dv 0x100\n", "##VEXA_IsDeclType.2"},
        {"DATA.W1 dv 0x10000\n", "##VEXA_IsDeclType.4"},
        {"DATA.T0 dv 0x1000000\n", "##VEXA_IsDeclType.5"},
        {"DATA.L0 dv 0x100000000\n", "##VEXA_IsDeclType.7"},
        {"DATA.W dv 0y1x\n", "##VEXA_IsDeclType.3"},
        {"DATA.Q dv 1\n", "##VEXA_Mod_DatDec.4"},
        {"DATA.L dv 1\n", "##VEXA_Mod_DatDec.4"},
        {"DATA.B TRUE 1\n", "##VEXA_Mod_DatDec.7"},
        {"DATA.B dv\n", "##VEXA_Mod_DatDec.9"},
        {"DATA B d 1\n", "##VEXA_Mod_DatDec.2"},
        {"DATA.B dv 1\nDATA.B dv 2\n", "##VEXA_9P1.1"},
        {"DATA.B dv x\n", "##VEXA_Mod_DatDe.11"},
        {"DATA.B da 1\nDATA.B dy 2\nDATA.B dc 3\nT.A IF da&&dy&&dc\n", "##VEXA_3P1.7"},
        {"ADDRESS\n", "##VEXA_Mod_AdrDec.8"},
        {"ADDRESS XB 1\n", "##VEXA_Mod_AdrDec.1"},
        {"ADDRESS AB\n", "##VEXA_Mod_AdrDec.9"},
        {"ADDRESS AB x\n", "##VEXA_Mod_AdrDec.2"},
        {"ADDRESS AB 1, x\n", "##VEXA_Mod_AdrDec.0"},
        {"GOTO L9\nL1:\n", "#VEXA_2P1.1"},
        {"GOTO START\nL1:\n", "#VEXA_2P1.8"},
        {"EVENT ev\nGOTO ev\n", "##VEXA_13P1.1"},
        {"CONT\n", "##VEXA_CmdCont.1"},
        {"Trigger.A IF (EXTA\n", "##VEXA_Mod_T3.4"},
        {"Trigger.A IF (EXTA EXTB)\n", "##VEXA_Mod_T3.1"},
        {"Trigger.A IF &&EXTA\n", "##VEXA_Mod_T3.2"},
        {"Trigger.A IF\n", "##VEXA_Mod_Comlst.2"},
        {"Trigger.A IF(EXTA)\n", "##VEXA_Mod_Comlst.1"},
        {"Trigger.A,\n", "##VEXA_Mod_Comlst.3"},
        {"Trigger.A, EXTA\n", "##VEXA_Mod_Cmd.2"},
        {"L1 Trigger.A\n", "##VEXA_Mod_Label.1"},
        {"L1: EXTA\n", "##VEXA_Mod_Cmd.2"},
        {"Trigger.A IF foo\n", "##VEXA_3P1.1"},
        {"Counter x\n", "##VEXA_5P1.1"},
        {"DATA.B dv 1\nCounter dv\n", "##VEXA_5P1.2"},
        {"BREAK\n", "##VEXA_CmdBreak.1"},
        {"BREAK PROGRAM\n", "##VEXA_CmdBreak.2"},
        {"BREAK.\n", "##VEXA_CmdBreak.3"},
        {"BREAK.X\n", "##VEXA_CmdBreak.4"},
        {"Bus.E\n", "##VEXA_CommandBus.4"},
        {"Mark.D\n", "##VEXA_CmdMark.4"},
        {"Out.B\n", "##VEXA_CommandOut.4"},
        {"Trigger.B\n", "##VEXA_CmdTrigger.4"},
        {"Sample.X\n", "##VEXA_CmdSample.2"},
        {"Counter.X e\n", "##VEXA_CommandCnt.2"},
        {"EVENT ev\nCounter\n", "##VEXA_CommandCnt.3"},
        {"EVENT ev\nCounter.R(ev)\n", "##VEXA_CommandCnt.4"},
        {"EVENT ev\nCounter TRUE\n", "##VEXA_CommandCnt.5"},
        {"GOTO\n", "##VEXA_CmdGoto.1"},
        {"GOTO(\n", "##VEXA_CmdGoto.2"},
        {"GOTO EXTA\n", "##VEXA_CmdGoto.3"},
        {"L1:\n  Trigger.A IF ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
         "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
         "(((((((((((((((((((((((((((((((((((((((((((((EXTA\n",
         "##VEXA_Mod_T3.5"},
    };
    for (const row& r : rows) {
        test_env e;
        vexa_program p;
        // EXPECT rather than ASSERT lets the remaining rows run, and the text names the row that
        // differs.
        EXPECT_EQ(compile_key(r.text, e, p), r.key) << r.text;
    }
    // The 128th name.
    std::string many;
    for (int i = 0; i < 128; ++i) many += "EVENT n" + std::to_string(i) + "\n";
    test_env e;
    vexa_program p;
    EXPECT_EQ(compile_key(many, e, p), "##VEXA_NameNr.2");
    // Analysers up to revision 3: four levels and no DATA.
    test_env old;
    old.env.hw_revision = 3;
    EXPECT_EQ(compile_key("DATA.B d 1\n", old, p), "##VEXA_Mod_Decls.1");
    // Five levels give the same key as the nine-level row in the table; four still compile.
    EXPECT_EQ(compile_key("L1:\nL2:\nL3:\nL4:\nL5:\n", old, p), "##VEXA_4P1.2");
    EXPECT_EQ(compile_key("L1:\nL2:\nL3:\nL4:\n", old, p), "");
}

TEST(vexa_compiler, ErrorsPointAtTheFailingToken) {
    test_env e;
    vexa_program p;
    const std::string text = "Trigger.A\nMark.A IF DATA && EXTA\n";
    try {
        vexa_compile(text, e.env, p);
        // Reached only when nothing was thrown.
        FAIL();
    } catch (const trigger_error& err) {
        EXPECT_EQ(err.key, "##VEXA_Mod_Instr.1");
        // The position counts from the start of the whole text, not of the line: "&&" stands at
        // 25, after 10 characters of the first line and 15 of the second.
        EXPECT_EQ(text.substr(err.position, 2), "&&");
    }
    try {
        vexa_compile("GOTO L9\nL1:\n", e.env, p);
        FAIL();
    } catch (const trigger_error& err) {
        EXPECT_EQ(err.param, "L9");
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Offered at the position: on the softkey line or in the table one of its
// group entries opens.
bool offers(const vexa_guide& g, const char* label) {
    // Labels are compared with their padding blanks, so a test must write a label at its full
    // width.
    for (const std::string& l : g.labels)
        if (l == label) return true;
    for (const std::vector<std::string>& group : g.groups)
        for (const std::string& l : group)
            if (l == label) return true;
    return false;
}

TEST(vexa_guide_test, SoftkeysFollowTheCursor) {
    test_env e;
    vexa_guide g = vexa_syntax_guide("Trigger.", e.env);
    EXPECT_TRUE(offers(g, "  FSTOP  "));
    EXPECT_TRUE(offers(g, "PULSEHIGH"));
    EXPECT_EQ(g.help, "__A_PROG_CMD_TRIG");
    g = vexa_syntax_guide("DATA.", e.env);
    EXPECT_TRUE(offers(g, "   W0    "));
    EXPECT_TRUE(offers(g, "   L0    "));
    EXPECT_EQ(g.help, "__A_PROG_DECL_DATA");
    // At an operand: NOT, bracket and the predefined names; after one the
    // binary operators and ')'.
    g = vexa_syntax_guide("Trigger.A IF ", e.env);
    EXPECT_TRUE(offers(g, "    !    "));
    EXPECT_TRUE(offers(g, "    (    "));
    EXPECT_TRUE(offers(g, "    N:   "));
    EXPECT_TRUE(offers(g, "EXTA"));
    EXPECT_TRUE(offers(g, "Read"));
    EXPECT_FALSE(offers(g, "    &&   "));
    EXPECT_EQ(g.help, "+VEXA");
    g = vexa_syntax_guide("Trigger.A IF (EXTA", e.env);
    EXPECT_TRUE(offers(g, "    &&   "));
    EXPECT_TRUE(offers(g, "    )    "));
    EXPECT_TRUE(offers(g, "   :O:   "));
    EXPECT_FALSE(offers(g, "    !    "));
    EXPECT_EQ(g.help, "__A_PROG_CONDITIONS");
    // Line starts: declarations only before the instructions.
    g = vexa_syntax_guide("EVENT ev\n", e.env);
    // The trailing newline puts the cursor at the start of the next line, where more declarations
    // may still follow an EVENT.
    EXPECT_TRUE(offers(g, " ADDRESS "));
    EXPECT_TRUE(offers(g, " Trigger."));
    g = vexa_syntax_guide("Trigger.A\n", e.env);
    // An instruction has been read, and the compiler refuses a declaration after it with
    // ##VEXA_Mod_TrProg.2.
    EXPECT_FALSE(offers(g, " ADDRESS "));
    EXPECT_TRUE(offers(g, " <name:> "));
    g = vexa_syntax_guide("ADDRESS ", e.env);
    EXPECT_TRUE(offers(g, "WriteBreak"));
    g = vexa_syntax_guide("TIME tm ", e.env);
    EXPECT_TRUE(offers(g, "<tmrange>"));
    g = vexa_syntax_guide("Trigger.A ", e.env);
    EXPECT_TRUE(offers(g, "    IF   "));
}

TEST(vexa_guide_test, LineStartsAndOperandsOfferGroupsThatOpenTheirTables) {
    test_env e;
    vexa_guide g = vexa_syntax_guide("", e.env);
    ASSERT_EQ(g.labels, (std::vector<std::string>{"  decl   ", "glob inst", "loc instr"}));
    // groups runs parallel to labels: groups[i] is the table that labels[i] opens.
    ASSERT_EQ(g.groups.size(), 3u);
    EXPECT_EQ(g.groups[0].front(), " ADDRESS ");
    EXPECT_EQ(g.groups[1].back(), " Trigger.");
    EXPECT_EQ(g.groups[2].front(), " <name:> ");
    g = vexa_syntax_guide("Trigger.A IF ", e.env);
    ASSERT_EQ(g.labels, (std::vector<std::string>{"<usrdefined>", " cpuspec ", " general ", " operator"}));
    // The program declares no names, so the user-defined group has nothing to offer.
    EXPECT_TRUE(g.groups[0].empty());
    EXPECT_NE(std::find(g.groups[1].begin(), g.groups[1].end(), "Read"), g.groups[1].end());
    EXPECT_EQ(std::find(g.groups[1].begin(), g.groups[1].end(), "EXTA"), g.groups[1].end());
    EXPECT_NE(std::find(g.groups[2].begin(), g.groups[2].end(), "EXTA"), g.groups[2].end());
    // Plain tables have no groups.
    g = vexa_syntax_guide("DATA.", e.env);
    // Even a plain table has one empty entry for each label, so the same index works for both
    // vectors.
    ASSERT_EQ(g.groups.size(), g.labels.size());
    for (const std::vector<std::string>& group : g.groups) EXPECT_TRUE(group.empty());
}

TEST(vexa_guide_test, WordOperatorsOnlyInClassicRadix) {
    test_env e;
    e.env.radix_mode = 10;
    vexa_guide g = vexa_syntax_guide("Trigger.A IF ", e.env);
    // Matches the compiler, which refuses N: and :A: in this mode with ##VEXA_GetSymbol.9.
    EXPECT_FALSE(offers(g, "    N:   "));
    EXPECT_TRUE(offers(g, "    !    "));
    g = vexa_syntax_guide("Trigger.A IF EXTA", e.env);
    EXPECT_FALSE(offers(g, "   :A:   "));
    EXPECT_TRUE(offers(g, "    &&   "));
}

}  // namespace
}  // namespace ksx::test

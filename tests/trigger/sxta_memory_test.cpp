// The timing analyser's back end: trigger RAM, holds, counter set-up, the
// Sornix selector image, and the Dravonel's comparators and DSEL images.
#include <gtest/gtest.h>

#include "trigger/sxta/sxta_memory.h"
#include "trigger/sxta_env.h"
#include "trigger/sxta_probe_fake.h"

namespace ksx::test {
namespace {

// Compiles a text, loads it into a fake probe and keeps the results, so that the tests can decode
// trigger RAM, counters and selector images bit by bit. run() passes the program from the compiler
// in t to a back end that points at the fake and at the members here; for a Dravonel the address
// comparators are set before the RAM is written. p, g and dsel outlive run(), so a test may read
// them or build a second back end on them. A failed step returns false and leaves its key in
// error.
struct backend_run {
    sxta_test_env t;
    sxta_probe_fake fake;
    sxta_program p;
    sxta_global_data g;
    sxta_dsel_state dsel;
    std::string error, param0, param1;

    explicit backend_run(sxta_probe probe = sxta_probe::sornix) : t(probe) {}

    bool run(const std::string& text) {
        // Compiler and back end must see the same configuration. Tests therefore set fake.config
        // before run(); what they put in t.config is overwritten here.
        t.config = fake.config;
        try {
            sxta_compile_text(text, t.env, p);
            sxta_backend b;
            // Only the table of the chosen probe is filled in.
            if (t.env.probe == sxta_probe::dravonel) b.dv = &fake.dv;
            else b.sx = &fake.sx;
            b.global = &g;
            b.dsel = &dsel;
            b.env = &t.env;
            // The comparator test expects the breakpoint calls as the first entries of the call
            // log.
            if (b.dravonel()) dv_prog_addr(p, b);
            sxta_ram_prog(p, b);
        } catch (const sxta_failure& e) {
            // This type carries two parameters beside the key, so it has its own clause ahead of
            // the general one.
            error = e.key;
            param0 = e.param;
            param1 = e.param1;
            return false;
        } catch (const trigger_error& e) {
            error = e.key == sxta_internal_key ? e.param : e.key;
            return false;
        }
        return true;
    }
    uint64_t word(int level, int i) const {
        uint64_t v = 0;
        // Level 1, word 5 starts at byte 1024 + 40 = 1064.
        for (int k = 7; k >= 0; --k) v = v << 8 | fake.ram.at(size_t(1024 * level + 8 * i + k));
        return v;
    }
};

// The 64-bit literal is needed, as bits up to 44 are asked for.
constexpr uint64_t bit(int n) { return 1ull << n; }

TEST(sxta_memory, AProgramWithoutLabelsFillsOneLevel) {
    backend_run r;
    ASSERT_TRUE(r.run("s.e\n\n\n")) << r.error;
    ASSERT_EQ(r.fake.ram.size(), 4096u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(r.word(0, i), bit(12) | bit(13)) << i;
    for (size_t b = 1024; b < 4096; ++b) ASSERT_EQ(r.fake.ram[b], 0) << b;
    // Level 0 is filled although the count is 0; a program with the two labels START and L1 gives
    // 2.
    EXPECT_EQ(r.g.level_count, 0);
    EXPECT_EQ(r.fake.calls, (std::vector<std::string>{"ram", "counter", "selector"}));
}

TEST(sxta_memory, CounterDefaultsGiveWayToTheProgramsControls) {
    backend_run r;
    ASSERT_TRUE(r.run("EVENTCOUNTER cnt\ns.e IF cnt\n")) << r.error;
    for (int i = 0; i < 128; ++i) EXPECT_EQ(r.word(0, i) & 0xF, 0x3u) << i;
    backend_run on;
    ASSERT_TRUE(on.run("EVENTCOUNTER cnt\nC.ON cnt IF cnt\n")) << on.error;
    // Bit 0 of the index is the state of cnt. Bit 1 of the word follows the condition while bit 0
    // stays set, hence 3 for odd and 1 for even words.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(on.word(0, i) & 0xF, (i & 1) ? 0x3u : 0x1u) << i;
    EXPECT_EQ(on.g.action_flags, 1);
}

TEST(sxta_memory, RestartHoldsOnlyWhereTheTargetLevelTestsTheCounter) {
    backend_run r;
    ASSERT_TRUE(r.run("EVENTCOUNTER cnt\nSTART: C.R cnt,GOTO L1 IF TRUE\nL1: s.e IF cnt\n")) << r.error;
    const uint64_t w = r.word(0, 0);
    EXPECT_TRUE(w & bit(3));
    // Bits 26 and 27 hold the number of the next level, here L1 as level 1.
    EXPECT_EQ((w >> 26) & 3, 1u);
    EXPECT_TRUE(w & bit(15));
    // A hold of n sets the n lowest of the upper 16 bits: 3 gives 0x7.
    EXPECT_EQ(w >> 48, 0x7u);  // counter-restart dead time 3
    backend_run q;
    // L1 no longer tests cnt, so the restart needs no hold of its own.
    ASSERT_TRUE(q.run("EVENTCOUNTER cnt\nC cnt\nSTART: C.R cnt,GOTO L1 IF TRUE\nL1: s.e\n")) << q.error;
    EXPECT_EQ(q.word(0, 0) >> 48, 0x3u);  // the level change alone (2)
    // Words that stay in their level keep its number.
    EXPECT_EQ((q.word(1, 5) >> 26) & 3, 1u);
    EXPECT_EQ(q.g.level_names[0], "START");
    EXPECT_EQ(q.g.level_names[1], "L1");
    EXPECT_EQ(q.g.level_count, 2);
}

TEST(sxta_memory, FlagDeadTimesFromNoneToAllHoldBits) {
    for (int dead : {0, 16}) {
        backend_run r;
        // The dead time is read during run(), so it has to be set first.
        r.t.env.dead_times.flag = dead;
        ASSERT_TRUE(r.run("FLAGS fa\nF.ON fa\ns.e IF fa\n")) << r.error;
        const uint64_t w = r.word(0, 0);
        EXPECT_TRUE(w & bit(44));
        EXPECT_EQ(w >> 48, dead ? 0xFFFFu : 0u);
        // Bit 15 goes with the hold bits and stays clear when there are none.
        EXPECT_EQ(bool(w & bit(15)), dead != 0);
    }
    uint64_t w = 0;
    // The word has sixteen hold bits, so 17 cannot be expressed.
    EXPECT_THROW(sxta_word_hold(17, w), trigger_error);
}

TEST(sxta_memory, CounterSetupInProbeUnits) {
    backend_run r;
    ASSERT_TRUE(r.run("TIMECOUNTER tm 1us\nEXTERNCOUNTER ex 7\nC.ON tm\nC ex\ns.e IF tm&&ex\n")) << r.error;
    EXPECT_EQ(r.fake.counters.modes[0], 1);
    // The environment reads 1us as 12800, which is 256 per 20 ns: 12800 / 256 = 50.
    EXPECT_EQ(r.fake.counters.values[0], 50u);  // 20 ns units
    EXPECT_EQ(r.fake.counters.modes[1], 0);
    EXPECT_EQ(r.fake.counters.values[1], 7u);
    const std::vector<uint8_t> payload = sxta_counter_payload(r.fake.counters);
    EXPECT_EQ(payload[0], 1);
    // Counter values start at byte 4 and lie eight bytes apart, so the second one is at 12.
    EXPECT_EQ(payload[4], 50);
    EXPECT_EQ(payload[12], 7);
    EXPECT_EQ(payload[28], 1);
    backend_run dv(sxta_probe::dravonel);
    ASSERT_TRUE(dv.run("TIMECOUNTER tm 1us\nC tm\ns.e IF tm\n")) << dv.error;
    // 64000 >> 8 = 250, the number of 4 ns steps in 1us.
    EXPECT_EQ(dv.fake.counters.values[0], 12800u * 5 >> 8);  // 4 ns units
    EXPECT_EQ(dv.g.sample_rate, 250);
}

// Each lane is a table of 256 bytes; bit 0 of an entry belongs to the first selector.
uint8_t sel(const backend_run& r, int lane, int entry) { return r.fake.selector.at(size_t(256 * lane + entry)); }

TEST(sxta_memory, SornixSelectorLanes) {
    backend_run r;
    ASSERT_TRUE(r.run("SELECTOR sel X.E3 1 X.E5 0\ns.e IF sel.DF\n")) << r.error;
    // Lane 0 is indexed by the levels of channels 0 to 7, so E3 is 8 and E5 is 32. Entry 8
    // matches; entry 40 has E5 high and does not.
    for (int e = 0; e < 256; ++e) EXPECT_EQ(sel(r, 0, e) & 1, ((e & 8) && !(e & 32)) ? 1 : 0) << e;
    // Lanes without a condition must accept every entry, or they would veto the match in lane 0.
    for (int lane = 1; lane < 8; ++lane)
        for (int e = 0; e < 256; ++e) ASSERT_EQ(sel(r, lane, e) & 1, 1) << lane;
    EXPECT_EQ(r.fake.selector[2048], 2);
    EXPECT_EQ(r.fake.selector[2056], 0x81);
    EXPECT_EQ(r.g.selector_flag, 1);
}

TEST(sxta_memory, SornixWordValuesMustDifferInOneLane) {
    backend_run bad;
    bad.fake.word.clear();
    for (int i = 0; i < 16; ++i) bad.fake.word.push_back(i);
    bad.t.words["LOW16"] = bad.fake.word;
    // The two values differ in both bytes. Separate lane tables would then also accept the
    // mixtures 0x00FF and 0xFF00, so the selector is refused.
    EXPECT_FALSE(bad.run("SELECTOR sel W.LOW16 0x0000 0xFFFF\ns.e IF sel\n"));
    EXPECT_EQ(bad.error, "#SXTA_ProgData.6");
    EXPECT_EQ(bad.param0, "008..015");
    EXPECT_EQ(bad.param1, "SEL");
    backend_run good;
    // Both values have 0x02 in the low byte. Lane 0 accepts only 2, and lane 1 accepts 1 and 2.
    ASSERT_TRUE(good.run("SELECTOR sel W.LOW16 0x0102 0x0202\ns.e IF sel\n")) << good.error;
    EXPECT_EQ(sel(good, 0, 2) & 1, 1);
    EXPECT_EQ(sel(good, 0, 1) & 1, 0);
    EXPECT_EQ(sel(good, 1, 1) & 1, 1);
    EXPECT_EQ(sel(good, 1, 2) & 1, 1);
    EXPECT_EQ(sel(good, 1, 3) & 1, 0);
    // A wide range stops at the first value that leaves the lane form.
    backend_run wide;
    // 0 to 255 differ in lane 0 alone; 256 is the first value that changes lane 1 too.
    EXPECT_FALSE(wide.run("SELECTOR sel W.LOW16 0--65535\ns.e IF sel\n"));
    EXPECT_EQ(wide.error, "#SXTA_ProgData.6");
}

TEST(sxta_memory, SornixSocAnd400MHzReplicateLanes) {
    backend_run r;
    r.fake.config.soc = true;
    r.fake.config.mhz400 = true;
    r.fake.config.fast_timer = true;
    ASSERT_TRUE(r.run("SELECTOR sel X.E3 1\ns.e IF sel\n")) << r.error;
    for (int e = 0; e < 256; ++e) {
        const int want = (e & 8) ? 1 : 0;
        // The condition on E3 must stand in lanes 0 to 3 alike, not just in lane 0.
        for (int lane = 0; lane < 4; ++lane) ASSERT_EQ(sel(r, lane, e) & 1, want) << lane << " " << e;
        for (int lane = 4; lane < 8; ++lane) ASSERT_EQ(sel(r, lane, e) & 1, 1);
    }
    EXPECT_EQ(r.g.sample_rate, 400);
}

// An entry is three bytes long.
uint8_t dsel_byte(const std::vector<uint8_t>& img, size_t entry, int b) { return img.at(3 * entry + size_t(b)); }

TEST(sxta_memory, DravonelCombinationOfAnEmptySimpleTriggerList) {
    backend_run r(sxta_probe::dravonel);
    r.t.env.diag_option = 0;
    ASSERT_TRUE(r.run("s.e\n")) << r.error;
    EXPECT_TRUE(r.dsel.program_changed);
    // The back end of run() was local to it; this one takes up the state it left in g and dsel.
    sxta_backend b;
    b.dv = &r.fake.dv;
    b.global = &r.g;
    b.dsel = &r.dsel;
    b.env = &r.t.env;
    dv_generate_simple_trigger(b);
    dv_combine_and_write(b);
    EXPECT_TRUE(r.t.warned("#SXTA_DV_Combine_And_Write_DSELs.3"));
    // Combining writes the images out and so clears the change flags, program_changed among them,
    // which run() had left set.
    EXPECT_FALSE(r.dsel.program_changed || r.dsel.transient_changed || r.dsel.simple_changed);
    // Four pieces of 3328 entries make 13312, and the last piece adds 128 more, three bytes each.
    ASSERT_EQ(r.fake.pieces, (std::vector<std::pair<int, size_t>>{{0, 9984}, {1, 9984}, {2, 9984}, {3, 9984}, {4, 384}}));
    for (size_t e = 0; e < 13312; ++e) ASSERT_EQ(dsel_byte(r.fake.dsel, e, 2) & 1, 1) << e;
    // These are the last 32 of the 128 extra entries; only those with bit 1 of the index set are
    // accepted.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(dsel_byte(r.fake.dsel, 13312 + 96 + size_t(i), 2) & 1, (i & 2) ? 1 : 0) << i;
}

TEST(sxta_memory, DravonelSelectorsAnd500MHz) {
    backend_run r(sxta_probe::dravonel);
    r.fake.config.mhz500 = true;
    ASSERT_TRUE(r.run("SELECTOR sel I.K5.RAISING\ns.e IF sel\n")) << r.error;
    const std::vector<uint8_t>& img = r.dsel.program;
    // Position 5: block 1, codes at bits 2-3 of the entry; LH accepts code 1.
    for (size_t e = 0; e < 256; ++e)
        EXPECT_EQ(dsel_byte(img, 256 + e, 0) & 1, ((e >> 2) & 3) == 1 ? 1 : 0) << e;
    for (size_t e = 0; e < 256; ++e) ASSERT_EQ(dsel_byte(img, e, 0) & 1, 1);  // block 0 unconstrained
    for (size_t e = 26 * 256; e < 52 * 256; ++e) ASSERT_EQ(dsel_byte(img, e, 0) & 1, 1);
    EXPECT_EQ(r.g.sample_rate, 500);
}

TEST(sxta_memory, DravonelComparatorsBecomeBreakpoints) {
    backend_run none(sxta_probe::dravonel);
    ASSERT_TRUE(none.run("s.e\n"));
    // rfind with position 0 tests the start of the string only. Without an ADDRESS declaration no
    // breakpoint may be added or committed.
    for (const std::string& c : none.fake.calls) EXPECT_TRUE(c.rfind("add", 0) != 0 && c != "commit") << c;
    backend_run r(sxta_probe::dravonel);
    // Entry 0 answers for bit 32, the 20 hex in the expected add calls.
    r.t.break_lines[0] = 515;
    ASSERT_TRUE(r.run("ADDRESS AB 0x100--0x1ff,0x400\nADDRESS CB 0x800\ns.e IF AB\n")) << r.error;
    // Old breakpoints of both declared comparators go first. AB then gets one add per range, a
    // single address being a range of one. CB has no break line and no statement tests it, so
    // nothing is added for it.
    const std::vector<std::string> want = {"delete 32", "delete 128", "add 100-1FF 20 1", "add 400-400 20 1", "commit"};
    // Guards the begin() + 5 below against a shorter log.
    ASSERT_GE(r.fake.calls.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(r.fake.calls.begin(), r.fake.calls.begin() + 5), want);
    EXPECT_EQ(r.p.selection[4][0], 3);
}

}  // namespace
}  // namespace ksx::test

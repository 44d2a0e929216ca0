// The pattern program compiler: steps, delays, repeats, defaults, channel
// prefixes, the errors with their places, and the download words, in both
// variants. Values come from a small evaluator of the test's own: decimal
// numbers, 0x hexadecimal, "text" strings, 0y bit masks (x = don't care)
// and times with the suffix ns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/pattern_lang.h"

namespace ksx::test {
namespace {

// Feeds short program texts to the compiler and checks the steps, times, counts and error keys
// that come back. The evaluator and the channel lookup here are plugged in as callbacks by run(),
// which turns a thrown pattern_error into fields, so a test can look at the error and at the steps
// made before it. The evaluator returns null for success or an error key, and shifts mask digits
// into the fields of the result, so these must start at zero. The last tests cover keyword
// completion and the packing of steps into download words, which need no callbacks.
const char* evaluate(void*, std::string_view t, pattern_value& out) {
    std::string s(t);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        out.kind = pattern_value::string;
        out.text = s.substr(1, s.size() - 2);
        return nullptr;
    }
    if (s.rfind("0y", 0) == 0) {
        out.kind = pattern_value::bitmask;
        for (char c : s.substr(2)) {
            out.value <<= 1, out.dont_care <<= 1;
            if (c == '1') out.value |= 1;
            else if (c == 'x') out.dont_care |= 1;
            else if (c != '0') return "##test_bad";
        }
        return nullptr;
    }
    bool time = false;
    // The suffix is cut off before the number is parsed. A bare "ns" is too short to match and
    // fails in stoll instead.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "ns") == 0) time = true, s.resize(s.size() - 2);
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used, 0);
        // stoll stops at the first character it can't use, so trailing text shows up only as a
        // used count shorter than the string.
        if (used != s.size()) return "##test_bad";
        out.kind = time ? pattern_value::time : pattern_value::number;
        out.value = time ? v * 128 / 10 : v;  // 10 ns = 128 units
    } catch (...) {
        return "##test_bad";
    }
    return nullptr;
}

// Narrow: "p.N" is not used here (the prefix is dropped before); names
// CLK (bit 2) and D0 (bit 0). Wide: codes of the VOR's table.
int channel(void* ctx, std::string_view name) {
    // The context pointer carries nothing but the variant: null means narrow, anything else wide.
    const bool wide = ctx != nullptr;
    if (!wide) {
        if (name == "CLK") return 2;
        if (name == "D0") return 0;
        if (name == "3") return 3;
        return -1;
    }
    if (name == "B7") return 7;     // one bit
    if (name == "BYTE1") return 65;  // bits 8-15
    if (name == "ALL") return 78;
    return -1;
}

// An empty error means the compile succeeded; position has a meaning only when error is set.
struct compiled {
    pattern_program p;
    std::string error;
    size_t position = 0;
};

compiled run(const std::string& text, pattern_variant v = pattern_variant::narrow, bool compiling = true) {
    // Only the address of this variable matters, as a non-null context for channel(); its value is
    // not read.
    static int wide_tag;
    pattern_env env;
    env.context = v == pattern_variant::wide ? &wide_tag : nullptr;
    env.evaluate = evaluate;
    env.channel = channel;
    compiled c;
    try {
        // The program is filled through a reference, so steps stored before an exception are still
        // in c.p afterwards. The 128 is one clock in time units, the same scale in which
        // evaluate() returns 10 ns.
        pattern_compile_text(v, text, 128, env, c.p, compiling);
    } catch (const pattern_error& e) {
        c.error = e.key;
        c.position = e.position;
    }
    return c;
}

compiled wide(const std::string& text) { return run(text, pattern_variant::wide); }

std::vector<uint8_t> flags_of(const compiled& c) {
    std::vector<uint8_t> f;
    for (const pattern_step& s : c.p.steps) f.push_back(s.flags);
    return f;
}

// A narrow program gets one more empty step after its STOP, a wide one doesn't. This is why the
// narrow tests below add two to the number of steps they expect. Times start at one clock, not at
// zero.
TEST(pattern_lang, EmptyProgramEndsWithStop) {
    const compiled n = run("");
    ASSERT_EQ(n.error, "");
    EXPECT_EQ(flags_of(n), (std::vector<uint8_t>{pfn_stop, 0}));
    EXPECT_EQ(n.p.steps[0].time, 128);
    EXPECT_EQ(n.p.steps[1].time, 256);
    const compiled w = wide("");
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(flags_of(w), (std::vector<uint8_t>{pfw_stop}));
}

// A line makes one step, and in the narrow word the SET value and the DELAY count share the low
// bits (see DownloadWords), so both can't go on one line.
TEST(pattern_lang, SetAndDelayOnOneLineOverwriteButOnTwoLinesMakeTwoSteps) {
    EXPECT_EQ(run("SET 1, DELAY 5\n").error, "##pat_overwrite");
    const compiled c = run("SET 1\nDELAY 5\n");
    ASSERT_EQ(c.error, "");
    ASSERT_GE(c.p.steps.size(), 2u);
    EXPECT_EQ(c.p.steps[0].flags, pfn_set);
    EXPECT_EQ(c.p.steps[0].value, 1u);
    EXPECT_EQ(c.p.steps[1].flags, pfn_delay);
    // A short delay of n clocks is stored as 257 - n, here 257 - 5 = 252.
    EXPECT_EQ(c.p.steps[1].count, 252u);
    // The delay step lasts five clocks: the STOP step comes 5 x 128 later.
    EXPECT_EQ(c.p.steps[2].time - c.p.steps[1].time, 5 * 128);
}

// The cases sit on both sides of each change of encoding. One clock is a plain step, 2 to 257
// clocks fit one delay step, and from 258 on a pair of long steps is needed, which reaches up to
// 2^24 + 257 = 16,777,473 clocks. What is left over goes into further steps. For a rest of 300 the
// pair encodes 300 - 2 = 298: the low part is 255 - 42 = 213, the high part 65536 - 1 = 65535.
TEST(pattern_lang, DelayCountsForEveryRange) {
    struct delay_case {
        int64_t n;
        std::vector<uint8_t> flags;   // flags of the steps before the STOP
        std::vector<uint32_t> counts;
    };
    const std::vector<delay_case> cases = {
        {0, {}, {}},
        {1, {0}, {0}},
        {2, {pfn_delay}, {255}},
        {257, {pfn_delay}, {0}},
        {258, {pfn_delay | pfn_long, pfn_long}, {255, 65535}},
        {16'777'473, {pfn_delay | pfn_long, pfn_long}, {0, 0}},
        {16'777'474, {pfn_delay | pfn_long, pfn_long, 0}, {0, 0, 0}},
        {16'777'473 + 300, {pfn_delay | pfn_long, pfn_long, pfn_delay | pfn_long, pfn_long},
         {0, 0, uint32_t(255 - (298 & 0xFF)), uint32_t(0x10000 - (298 >> 8))}},
    };
    for (const delay_case& d : cases) {
        SCOPED_TRACE(d.n);
        const compiled c = run("DELAY " + std::to_string(d.n) + "\n");
        ASSERT_EQ(c.error, "");
        // The two extra steps are the STOP and the empty step behind it.
        ASSERT_EQ(c.p.steps.size(), d.flags.size() + 2);
        for (size_t i = 0; i < d.flags.size(); ++i) {
            EXPECT_EQ(c.p.steps[i].flags, d.flags[i]) << i;
            EXPECT_EQ(c.p.steps[i].count, d.counts[i]) << i;
        }
        // The STOP step follows after exactly n clocks (from the first clock).
        EXPECT_EQ(c.p.steps[d.flags.size()].time, 128 + d.n * 128);
    }
}

TEST(pattern_lang, DelayTakesTimesAndRefusesNegativeOrHugeCounts) {
    const compiled c = run("DELAY 50ns\n");
    ASSERT_EQ(c.error, "");
    // 50 ns becomes 50 * 128 / 10 = 640 units, which is 5 clocks of 128.
    EXPECT_EQ(c.p.steps[0].count, 257u - 5);
    EXPECT_EQ(run("DELAY -1\n").error, "##cbf_valtoolarge");
    EXPECT_EQ(run("DELAY 0x100000000\n").error, "##cbf_valtoolarge");
    EXPECT_EQ(run("DELAY \"x\"\n").error, "##STDPAR_101");
}

TEST(pattern_lang, RepeatsReplicateStepsWithTheirTimes) {
    const compiled one = run("REPEAT 3, SET 1\n");
    ASSERT_EQ(one.error, "");
    // Three copies of the SET, the STOP and the closing step.
    ASSERT_EQ(one.p.steps.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(one.p.steps[size_t(i)].flags, pfn_set);
        EXPECT_EQ(one.p.steps[size_t(i)].time, 128 * (i + 1));
    }
    const compiled nested = run("REPEAT 2\nREPEAT 3\nSET 1\n");
    ASSERT_EQ(nested.error, "");
    EXPECT_EQ(nested.p.steps.size(), 6u + 2);
    // A block of two steps, the second a delay of four clocks.
    const compiled block = run("RPT 2\n(\nSET 1\nDELAY 4\n)\nSET 2\n");
    ASSERT_EQ(block.error, "");
    ASSERT_EQ(block.p.steps.size(), 7u);
    // One pass of the block lasts one clock for the SET and four for the delay, so the second SET
    // comes five clocks after the first.
    EXPECT_EQ(block.p.steps[2].time - block.p.steps[0].time, 5 * 128);
    EXPECT_EQ(block.p.steps[4].value, 2u);
    EXPECT_EQ(block.p.steps[4].time - block.p.steps[3].time, 4 * 128);
}

// Ten open brackets are the limit, and brackets still open at the end of the text are no error.
// Repeat counts run from 1 to 8192.
TEST(pattern_lang, RepeatLevelsAndRangesAreChecked) {
    std::string ten, eleven;
    for (int i = 0; i < 10; ++i) ten += "(\n";
    eleven = ten + "(\n";
    EXPECT_EQ(run(ten + "SET 1\n").error, "");
    EXPECT_EQ(run(eleven).error, "##pat_repovfl");
    EXPECT_EQ(run(")\n").error, "##pat_repunfl");
    EXPECT_EQ(run("REPEAT 0\n").error, "##cbf_valtoosmall");
    EXPECT_EQ(run("REPEAT 8193\n").error, "##cbf_valtoolarge");
    // The count itself is allowed; it is the replicated steps that don't fit the buffer.
    EXPECT_EQ(run("REPEAT 8192\nSET 1\n").error, "##pat_bufovfl");
    // REPEAT may stand ahead of a step on its line, as in "REPEAT 3, SET 1", but not behind one.
    EXPECT_EQ(run("WAIT, REPEAT 2\n").error, "##pat_overwrite");
}

TEST(pattern_lang, TheBufferHoldsTwoHundredFiftySixSteps) {
    std::string text;
    for (int i = 0; i < 254; ++i) text += "SET 1\n";
    EXPECT_EQ(run(text).error, "");  // 254 + STOP + the last step
    // With 255 SETs the STOP takes the last place and the closing step finds no room, so the
    // buffer is left full at 256.
    const compiled over = run(text + "SET 1\n");
    EXPECT_EQ(over.error, "##pat_bufovfl");
    EXPECT_EQ(over.p.steps.size(), 256u);
}

// Each SET with channels or a mask starts from the value of the step before, so the expected
// values build on one another and the order of the lines matters.
TEST(pattern_lang, SetBuildsTheValueFromChannelsMasksAndStrings) {
    const compiled c = run("SET 0x1FF\nSET D0:0 CLK:0\nSET 0y1111x0x0x\nSET P.3:1\nSET PATTERN.D0:1\n");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.p.steps[0].value, 0x1FFu);
    // Clearing bit 0 (D0) and bit 2 (CLK) of 0x1FF leaves 0x1FA.
    EXPECT_EQ(c.p.steps[1].value, 0x1FAu);
    // The don't-care bits 4, 2 and 0 keep their values.
    EXPECT_EQ(c.p.steps[2].value, 0x1F0u);
    EXPECT_EQ(c.p.steps[3].value, 0x1F8u);
    EXPECT_EQ(c.p.steps[4].value, 0x1F9u);
    EXPECT_EQ(run("SET NOPE:1\n").error, "##pat_nosuchch");
    // A string makes one step per character.
    const compiled s = run("SET \"A\xC1\"\n");
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.p.steps[0].value, 0x41u);
    EXPECT_EQ(s.p.steps[1].value, 0xFFFFFFC1u);  // sign-extended, 32 bits kept
    EXPECT_EQ(s.p.steps[1].flags, pfn_set);
    EXPECT_EQ(run("SET \"A\" 1\n").error, "##cbf_nomorearg");
}

TEST(pattern_lang, FlagsAndTheirConflicts) {
    const compiled c = run("WAIT\nTRIGGER ANALYZER ZEMBAL\nT zm\nSTOP\nSET 5\n");
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.p.steps.size(), 5u);  // nothing after STOP's line is read
    EXPECT_EQ(c.p.steps[0].flags, pfn_wait);
    EXPECT_EQ(c.p.steps[1].flags, pfn_trigger);
    // Both trigger names together give 3 and ZEMBAL alone gives 1. The next line also shows that
    // TRIGGER may be shortened to T and that case doesn't matter.
    EXPECT_EQ(c.p.steps[1].value, 3u);
    EXPECT_EQ(c.p.steps[2].value, 1u);
    EXPECT_EQ(c.p.steps[3].flags, pfn_stop);
    EXPECT_EQ(run("TRIGGER FOO\n").error, "##pat_nosuchch");
    EXPECT_EQ(run("SET 1, WAIT\n").error, "##pat_overwrite");
    EXPECT_EQ(run("SET 1, STOP\n").error, "##pat_overwrite");
    // A key returned by the evaluator comes through as the compile error unchanged.
    EXPECT_EQ(run("SET 1 2 x\n").error, "##test_bad");
    EXPECT_EQ(run("WAIT 1\n").error, "##cbf_nomorearg");
    EXPECT_EQ(run("BUSA\n").error, "##cbf_invkeyw");
    const compiled r = run("SET 1\nRESTART\n");
    ASSERT_EQ(r.error, "");
    // Three empty steps follow a RESTART, where a STOP has one.
    EXPECT_EQ(flags_of(r), (std::vector<uint8_t>{pfn_set, pfn_restart, 0, 0, 0}));
}

TEST(pattern_lang, DefaultsApplyToEveryFollowingStep) {
    const compiled c = run("DEFAULT WAIT, DELAY 4\nSET 1\nSET 2\nDEFAULT NONE\nSET 3\n");
    ASSERT_EQ(c.error, "");
    // The default delay adds a step of its own behind each SET, and the default WAIT is merged
    // into both. DEFAULT NONE ends this before the third SET, so the STOP is bare as well.
    EXPECT_EQ(flags_of(c), (std::vector<uint8_t>{pfn_set | pfn_wait, pfn_delay | pfn_wait, pfn_set | pfn_wait,
                                                 pfn_delay | pfn_wait, pfn_set, pfn_stop, 0}));
    EXPECT_EQ(c.p.steps[1].count, 257u - 4);
    const compiled w = wide("DEFAULT WAIT, DELAY 4\nSET 1\n");
    ASSERT_EQ(w.error, "");
    // Here the defaults are still in force at the end, so the automatic STOP also gets the WAIT
    // and a delay step. A wide SET has no flag of its own.
    EXPECT_EQ(flags_of(w), (std::vector<uint8_t>{pfw_wait, pfw_wait | pfw_delay, pfw_wait | pfw_stop,
                                                 pfw_wait | pfw_delay}));
    EXPECT_EQ(w.p.steps[1].count, uint32_t(pattern_wide_chunk - 4));
}

TEST(pattern_lang, ErrorsCarryTheirPlaceInTheText) {
    const compiled c = run("SET 1\nSET NOPE:1\n");
    EXPECT_EQ(c.error, "##pat_nosuchch");
    // "SET 1" and its newline take offsets 0 to 5 and the second "SET " 6 to 9, so the place is
    // the start of the bad name, not of its line.
    EXPECT_EQ(c.position, 10u);
    EXPECT_EQ(c.p.steps.size(), 1u);  // the steps before the error stay
}

// With compiling off the text is still parsed and DEFAULT still changes the program's defaults,
// but no step is added, not even the STOP.
TEST(pattern_lang, CheckModeStoresNothing) {
    const compiled c = run("SET 1, WAIT\nDEFAULT DELAY 3\n", pattern_variant::narrow, false);
    ASSERT_EQ(c.error, "");
    EXPECT_TRUE(c.p.steps.empty());
    EXPECT_EQ(c.p.default_delay, 3);
    // A line alone: a bracket's depth is the compile's; an unknown word
    // still fails.
    EXPECT_EQ(run(")\n", pattern_variant::narrow, false).error, "");
    EXPECT_EQ(run("SET 1, FOO\n", pattern_variant::narrow, false).error, "##cbf_invkeyw");
}

// The order of the suggestions is part of the comparison. After TRIGGER both names are offered
// although only one begins with the typed letters, and after a comma the words still belong to the
// DEFAULT. Nothing is offered behind a semicolon or inside a number.
TEST(pattern_lang, NextKeywordsAtTheCaret) {
    using v = std::vector<std::string>;
    struct row {
        const char* line;
        pattern_variant variant;
        v want;
    };
    const row rows[] = {
        {"DE", pattern_variant::narrow, {"DELAY", "DEFAULT"}},
        {"SET 1, w", pattern_variant::narrow, {"WAIT"}},
        {"S", pattern_variant::narrow, {"SET", "STOP"}},
        {"S", pattern_variant::wide, {"SET", "STANDBY", "STOP"}},
        {"TRIGGER AN", pattern_variant::narrow, {"ANALYZER", "ZEMBAL"}},
        {"DEFAULT DELAY 2, ", pattern_variant::narrow, {"DELAY", "WAIT", "NONE"}},
        {"DEFAULT ", pattern_variant::narrow, {"DELAY", "WAIT", "NONE"}},
        {"SET 1 ; D", pattern_variant::narrow, {}},
        {"SET 0x1F", pattern_variant::narrow, {}},
    };
    for (const row& r : rows) EXPECT_EQ(pattern_next_keywords(r.variant, r.line), r.want) << r.line;
}

TEST(pattern_lang, WideChannelsStandbyAndDelays) {
    const compiled c = wide("SET ALL 0\nSET BYTE1:0xAB B7 1\nSTANDBY 0x55\nSET 2\nBUSA\nDELAY 0x1000001\n");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.p.steps[0].value, 0u);
    // 0xAB goes to bits 8 to 15 and B7 adds 0x80, on top of the zero set by the line before.
    EXPECT_EQ(c.p.steps[1].value, 0xAB80u);
    EXPECT_EQ(c.p.standby_value, 0x55u);
    // STANDBY stores its value apart and makes no step, so the next SET is step 2.
    EXPECT_EQ(c.p.steps[2].value, 2u);
    EXPECT_EQ(c.p.steps[3].flags, pfw_busa);
    // 2^24 + 1 clocks: a full chunk and one of one clock.
    EXPECT_EQ(c.p.steps[4].flags, pfw_delay);
    // A wide count is the chunk length less the clocks, so a full chunk is stored as 0.
    EXPECT_EQ(c.p.steps[4].count, 0u);
    EXPECT_EQ(c.p.steps[5].count, uint32_t(pattern_wide_chunk - 1));
    // A value with a blank behind it is read as a channel name.
    EXPECT_EQ(wide("SET 5 \n").error, "##pat_nosuchch");
    EXPECT_EQ(wide("STANDBY 0y1x\n").error, "##STDPAR_101");
    EXPECT_EQ(wide("TRIGGER ZM\n").error, "##cbf_invkeyw");
}

// A narrow word has its flags from bit 9 up. Below them comes the 9-bit value of a SET or the low
// 8 bits of a delay count, and the field that doesn't apply is left out. A long step is the
// exception: its count fills all 16 bits and no flags are sent.
TEST(pattern_lang, DownloadWords) {
    pattern_step s;
    s.flags = pfn_set, s.value = 0x3FF, s.count = 7;
    EXPECT_EQ(pattern_narrow_word(s), uint16_t((pfn_set << 9) | 0x1FF));
    s.flags = pfn_delay | pfn_wait, s.count = 0x1FC;
    EXPECT_EQ(pattern_narrow_word(s), uint16_t(((pfn_delay | pfn_wait) << 9) | 0xFC));
    s.flags = pfn_long, s.count = 0xFFFF;
    EXPECT_EQ(pattern_narrow_word(s), 0xFFFF);
    s.flags = pfn_wait, s.value = 0x1FF;
    EXPECT_EQ(pattern_narrow_word(s), uint16_t(pfn_wait << 9));

    std::vector<pattern_step> steps(700);
    // Both fields are filled to show which one is sent: a delay step carries its count, not the
    // 99.
    steps[0].flags = pfw_delay, steps[0].count = 0x123, steps[0].value = 99;
    steps[1].value = 0x1122334455667788ull;
    const std::vector<pattern_wide_chunk_data> chunks = pattern_wide_chunks(steps, 0xAA);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].step_count, 682u);
    // Nine bytes a step, the flags and then eight bytes with the lowest first. The first chunk
    // holds 682 steps and the standby pseudo-step ahead of them.
    EXPECT_EQ(chunks[0].data.size(), 9u * 683);
    EXPECT_EQ(chunks[0].data[1], 0xAA);  // the standby pseudo-step
    EXPECT_EQ(chunks[0].data[9], pfw_delay);
    EXPECT_EQ(chunks[0].data[10], 0x23);
    EXPECT_EQ(chunks[0].data[18 + 1], 0x88);
    EXPECT_EQ(chunks[1].first_step, 682u);
    // The remaining 700 - 682 = 18 steps, without another pseudo-step.
    EXPECT_EQ(chunks[1].data.size(), 9u * 18);
}

}  // namespace
}  // namespace ksx::test

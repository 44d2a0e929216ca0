// The coverage map: marking executed instructions and branch outcomes, the
// coverage file, the runs of the List window, the column texts, and the
// COVerage commands as typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "trace/trace_fixture.h"
#include "traceview/coverage/coverage_commands.h"
#include "traceview/coverage/coverage_map.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/trace_tables.h"

namespace ksx::test {
namespace {

uint8_t at(uint32_t a) { return coverage_flags_at(coverage_address{a, 0}); }

struct coverage_test : ::testing::Test {
    void SetUp() override { coverage_reset(); }
    void TearDown() override { coverage_reset(); }
};

// One executed instruction as the walk reports it.
struct instruction {
    uint32_t address;
    uint32_t word;
    int64_t position;
};
void report(coverage_walk& w, const instruction& i) {
    uint8_t bytes[4] = {uint8_t(i.word >> 24), uint8_t(i.word >> 16), uint8_t(i.word >> 8), uint8_t(i.word)};
    trace_sub_entry e;
    e.position = i.position;
    e.address = i.address;
    e.size = 4;
    e.bytes = bytes;
    coverage_add_instruction(&w, e);
}

constexpr uint32_t beq_8 = 0x41820008;  // bc 12,2,+8: conditional
constexpr uint32_t nop = 0x60000000;

TEST_F(coverage_test, ConditionalBranchOutcomesAndInstructionBytes) {
    coverage_ensure_map();
    coverage_walk w;
    w.last_reported = -1;
    // Taken once: the fall-through outcome is still missing.
    report(w, {0x1000, beq_8, 1});
    report(w, {0x1008, nop, 2});
    EXPECT_EQ(at(0x1000), COV_EXECUTED | COV_INSTR_START | COV_COND_BRANCH | COV_NOTTAKEN_MISSING);
    EXPECT_EQ(at(0x1001), COV_EXECUTED);
    EXPECT_EQ(at(0x1004), 0);
    // Then seen falling through: both outcomes seen.
    report(w, {0x1000, beq_8, 3});
    report(w, {0x1004, nop, 4});
    EXPECT_EQ(at(0x1000), 0x07);
    // A position already reported is ignored (blocks overlap).
    report(w, {0x2000, nop, 4});
    EXPECT_EQ(at(0x2000), 0);
    // An instruction across a 256-byte boundary marks two leaves.
    report(w, {0x30FE, nop, 5});
    EXPECT_EQ(at(0x30FE), 0x03);
    EXPECT_EQ(at(0x3101), 0x01);
    EXPECT_EQ(at(0x3102), 0);
    EXPECT_TRUE(coverage_conditional_branch(0x4E800020) == false);  // blr: always
    EXPECT_TRUE(coverage_conditional_branch(0x4D820020));           // beqlr
    EXPECT_FALSE(coverage_conditional_branch(0x48000010));          // b
}

TEST_F(coverage_test, AlphaBreakpointsOnNewlyCoveredCode) {
    coverage_ensure_map();
    std::vector<std::pair<uint32_t, uint32_t>> added;
    coverage_walk w;
    w.last_reported = -1;
    w.alpha = true;
    w.ctx = &added;
    w.add_alpha = [](void* ctx, uint32_t a, uint32_t b, uint32_t) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(ctx)->push_back({a, b});
    };
    report(w, {0x1000, nop, 1});
    report(w, {0x1000, nop, 2});  // executed before: no new breakpoint
    report(w, {0x1004, beq_8, 3});
    report(w, {0x100C, nop, 4});  // the branch is only half covered
    report(w, {0x1004, beq_8, 5});
    report(w, {0x1008, nop, 6});  // now fully: a breakpoint over the branch
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x1000, 0x1003}, {0x1004, 0x1007}, {0x100C, 0x100F}, {0x1004, 0x1007}, {0x1008, 0x100B}};
    EXPECT_EQ(added, want);
}

// --- the file ------------------------------------------------------------------------

std::string load_key(const std::vector<uint8_t>& image) {
    try {
        coverage_load_image(image.data(), image.size());
    } catch (const command_abort&) {
        return msg_state().last_key;
    }
    return "";
}

TEST_F(coverage_test, FileRoundTripAndItsHeader) {
    // An empty map saves to exactly the header.
    std::vector<uint8_t> image = coverage_file_image();
    ASSERT_EQ(image.size(), 48u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), 21), "kestrel coverage data");
    EXPECT_EQ(image[30], 0x1A);
    EXPECT_EQ(image[31], 0);
    EXPECT_EQ(load_key(image), "");
    EXPECT_EQ(at(0x1000), 0);
    // Set and Delete: Delete over a range never touched allocates zeroed
    // leaves, which are saved as records of zeros.
    coverage_fill_range({0x1000, 0}, 4, COV_EXECUTED);
    coverage_fill_range({0x80000000, 0}, 300, 0);
    image = coverage_file_image();
    ASSERT_EQ(image.size(), 48u + 3 * 260u);
    // Records in address order, base address little-endian.
    EXPECT_EQ(image[48 + 0], 0x00);
    EXPECT_EQ(image[48 + 1], 0x10);
    EXPECT_EQ(image[48 + 4], COV_EXECUTED);
    EXPECT_EQ(image[48 + 260 + 3], 0x80);
    coverage_free_map();
    EXPECT_EQ(load_key(image), "");
    EXPECT_EQ(at(0x1003), COV_EXECUTED);
    EXPECT_EQ(at(0x1004), 0);
    EXPECT_NE(coverage_find_leaf({0x80000100, 0}), nullptr);
    // A later record for the same leaf wins.
    std::vector<uint8_t> twice = image;
    twice.insert(twice.end(), image.begin() + 48, image.begin() + 48 + 260);
    twice[twice.size() - 256] = COV_READ;
    EXPECT_EQ(load_key(twice), "");
    EXPECT_EQ(at(0x1000), COV_READ);
}

TEST_F(coverage_test, BadFilesAreRefusedByKey) {
    coverage_fill_range({0x1000, 0}, 4, COV_EXECUTED);
    const std::vector<uint8_t> good = coverage_file_image();
    std::vector<uint8_t> magic = good;
    magic[3] = 'X';
    EXPECT_EQ(load_key(magic), "#ana_invmagic");
    EXPECT_EQ(at(0x1000), 0);  // LOAD replaces the map: it is empty now
    EXPECT_EQ(load_key(std::vector<uint8_t>(good.begin(), good.begin() + 20)), "#ana_invmagic");
    EXPECT_EQ(load_key(std::vector<uint8_t>(good.begin(), good.begin() + 40)), "#ana_invformat");
    EXPECT_EQ(load_key(std::vector<uint8_t>(good.begin(), good.end() - 1)), "#ana_invformat");
    EXPECT_EQ(load_key(std::vector<uint8_t>(good.begin(), good.begin() + 50)), "#ana_invformat");
    // A space word announced but missing.
    std::vector<uint8_t> spaced(good.begin(), good.begin() + 48);
    for (uint8_t b : {0x01, 0x10, 0x00, 0x00, 0x05}) spaced.push_back(b);
    EXPECT_EQ(load_key(spaced), "#ana_invformat");
}

TEST_F(coverage_test, MemoryOverflowWhenThePoolIsExhausted) {
    coverage().pool_limit = 64 * 1024;
    try {
        coverage_fill_range({0, 0}, uint64_t(1) << 24, COV_EXECUTED);
        FAIL() << "no overflow";
    } catch (const command_abort&) {
    }
    EXPECT_LE(coverage().map.allocated, size_t(64 * 1024));
}

// --- runs and texts ------------------------------------------------------------------------

std::vector<std::string> run_texts() {
    std::vector<coverage_run> runs;
    EXPECT_TRUE(coverage_build_runs(runs));
    std::vector<std::string> out;
    for (const coverage_run& r : runs) {
        char b[64];
        std::snprintf(b, sizeof b, "%08X-%08X %s", r.end - r.length, r.end - 1, coverage_run_text(r.flags));
        out.push_back(b);
    }
    return out;
}

TEST_F(coverage_test, RunsOfEqualState) {
    coverage_ensure_map();
    EXPECT_TRUE(run_texts().empty());  // a zero run over the whole space has length 0
    coverage_make_leaf({0x1000, 0})->flags[0] = 0x03;
    EXPECT_EQ(run_texts(), (std::vector<std::string>{"00000000-00000FFF never executed  ",
                                                     "00001000-00001000 ok              ",
                                                     "00001001-FFFFFFFF never executed  "}));
    // A branch seen only taken is one run over all its bytes; data only
    // read is a run of its own.
    coverage_free_map();
    coverage_walk w;
    w.last_reported = -1;
    coverage_ensure_map();
    report(w, {0x2000, beq_8, 1});
    report(w, {0x2008, nop, 2});
    coverage_fill_range({0x2010, 0}, 4, COV_READ);
    EXPECT_EQ(run_texts(), (std::vector<std::string>{
                               "00000000-00001FFF never executed  ", "00002000-00002003 branch taken    ",
                               "00002004-00002007 never executed  ", "00002008-0000200B ok              ",
                               "0000200C-0000200F never executed  ", "00002010-00002013 read only       ",
                               "00002014-FFFFFFFF never executed  "}));
}

TEST_F(coverage_test, ColumnTextsOverARange) {
    coverage_ensure_map();
    coverage_fill_range({0x100, 0}, 8, COV_READ);
    coverage_fill_range({0x100, 0}, 4, COV_READ | COV_WRITE);
    coverage_fill_range({0x200, 0}, 8, COV_EXECUTED);
    coverage_fill_range({0x5FC, 0}, 4, COV_EXECUTED);
    coverage_make_leaf({0x300, 0})->flags[0] = COV_EXECUTED | COV_INSTR_START | COV_COND_BRANCH | COV_TAKEN_MISSING;
    coverage_make_leaf({0x300, 0})->flags[1] = COV_EXECUTED;
    const struct {
        uint32_t at, length;
        const char* text;
        bool highlight;
    } cases[] = {
        {0x100, 8, " p-wr read", false}, {0x100, 4, " readwrite", false}, {0x104, 4, "      read", false},
        {0x200, 8, "        ok", false}, {0x1FC, 8, "   partial", true},  {0x300, 2, " not taken", true},
        {0x400, 4, "     never", true},  {0x200, 1, "        ok", false},
        {0x2F8, 16, "   partial", true},
        // Reaching into an unallocated leaf: never "ok".
        {0x5FC, 8, "   partial", true},
    };
    for (const auto& k : cases) {
        bool h = false;
        EXPECT_STREQ(coverage_column_text(k.at, 0, k.length, &h), k.text) << std::hex << k.at;
        EXPECT_EQ(h, k.highlight) << std::hex << k.at;
    }
    const coverage_code_count c = coverage_count_code(0x300, 0, 4);
    EXPECT_EQ(c.instructions, 1u);
    EXPECT_EQ(c.conditional, 1u);
    EXPECT_EQ(c.taken_missing, 1u);
    EXPECT_EQ(c.executed, 2u);
    EXPECT_EQ(c.fully_covered, 0u);
    uint32_t r = 0, wr = 0;
    coverage_count_data(0x100, 0, 8, &r, &wr);
    EXPECT_EQ(r, 8u);
    EXPECT_EQ(wr, 4u);
}

// The tree windows' sums come in pieces of a range; an instruction that
// lacks an outcome stays partial across the pieces.
TEST_F(coverage_test, TreeSumsAndRows) {
    coverage_ensure_map();
    coverage_walk w;
    w.last_reported = -1;
    report(w, {0x1000, beq_8, 1});
    report(w, {0x1008, nop, 2});
    coverage_tree_sums whole, pieces;
    coverage_tree_accumulate(whole, 0x1000, 0, 12);
    coverage_tree_accumulate(pieces, 0x1000, 0, 2);
    coverage_tree_accumulate(pieces, 0x1002, 0, 10);
    for (const coverage_tree_sums* s : {&whole, &pieces}) {
        EXPECT_EQ(s->bytes, 12u);
        EXPECT_EQ(s->conditional, 1u);
        EXPECT_EQ(s->nottaken_missing, 1u);
        EXPECT_EQ(s->taken_missing, 0u);
        EXPECT_EQ(s->fully_covered, 4u);  // the nop; the branch lacks its fall-through
    }
    const std::string row = coverage_tree_row(false, &pieces);
    EXPECT_EQ(row.substr(0, 18), "   partial 33.333%");
    // Taken seen once, fall-through never.
    EXPECT_EQ(row.substr(row.size() - 16), "      1.      0.");
    EXPECT_EQ(coverage_tree_row(false, nullptr), std::string(size_t(coverage_tree_width(false)), ' '));
    EXPECT_EQ(coverage_tree_header(false).substr(0, 18), "coverage  executed");
    EXPECT_EQ(int(row.size()), coverage_tree_width(false));
    // A variable written in all its bytes and never read.
    coverage_fill_range({0x100, 0}, 4, COV_WRITE);
    coverage_tree_sums v;
    coverage_tree_accumulate(v, 0x100, 0, 4);
    const std::string vrow = coverage_tree_row(true, &v);
    EXPECT_EQ(vrow.substr(0, 18), "     write  0.000%");
    EXPECT_EQ(vrow.substr(39, 8), "100.000%");
}

// --- commands ------------------------------------------------------------------------------

constexpr command_record test_top[] = {
    cmd_header(),
    cmd_include(trace_tables<trace_test::store_fn>::groups),
    cmd_end(),
};

struct coverage_command_test : trace_test {
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = test_top;
        coverage_reset();
    }
    void TearDown() override {
        cmd_world::dbg.commands = cmd_world::dbg_table;
        coverage_reset();
        trace_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
};

TEST_F(coverage_command_test, SetSaveInitLoad) {
    const std::string file = ::testing::TempDir() + "cov_round.acd";
    EXPECT_EQ(run("Onchip.COVerage.Set"), "");  // nothing to set
    EXPECT_TRUE(coverage().map.exists);
    EXPECT_EQ(run("Onchip.COVerage.Set 0x1000--0x1007"), "");
    EXPECT_EQ(run("Onchip.COVerage.Delete 0x1004"), "");
    EXPECT_EQ(at(0x1003), COV_EXECUTED);
    EXPECT_EQ(at(0x1004), 0);
    EXPECT_EQ(at(0x1005), COV_EXECUTED);
    EXPECT_EQ(run("Onchip.COVerage.SAVE " + file), "");
    EXPECT_EQ(run("Onchip.COVerage.Init"), "");
    EXPECT_FALSE(coverage().map.exists);
    EXPECT_EQ(run("Onchip.COVerage.LOAD " + file), "");
    EXPECT_EQ(at(0x1000), COV_EXECUTED);
    EXPECT_EQ(at(0x1004), 0);
    std::remove(file.c_str());
    EXPECT_NE(run("Onchip.COVerage.LOAD " + file), "");  // a missing file is an error
}

TEST_F(coverage_command_test, ListShowsTheRuns) {
    EXPECT_EQ(run("Onchip.COVerage.Set 0x1000--0x1003"), "");
    EXPECT_EQ(run("Onchip.COVerage.List"), "");
    const std::vector<std::string>* lines = coverage_list_lines(windows().current);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->size(), 4u);
    EXPECT_EQ((*lines)[1], "00000000--00000FFF never executed");
    EXPECT_EQ((*lines)[2], "00001000--00001003 ok");
    // The window rebuilds when the map changes.
    run("Onchip.COVerage.RESet");
    win_refresh_all(0);
    lines = coverage_list_lines(windows().current);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->size(), 1u);
}

}  // namespace
}  // namespace ksx::test

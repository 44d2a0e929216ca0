// Function tags and rerouting over a 64 KB target, decoded by the
// disassembler: stubs and branches as the target will execute them, the
// cases that cannot be tagged, UNTAGFunc's restore and ReRoute's link bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "data/function_tags.h"
#include "debug/breakpoints.h"
#include "data_command_fixture.h"
#include "disasm/dis_frame.h"
#include "disasm/dis_state.h"
#include "support/scratch_dir.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"
#include "symbols/symdb_user.h"

namespace ksx::test {
namespace {

step_decoded decode(debugger_state&, uint32_t address, uint32_t access_class, const uint8_t* bytes, int length) {
    step_decoded x;
    dis_state st;
    dis_configure(st, cpu_feature_flags{}, false, false);
    char plain[256], symbolic[256];
    int n = 0;
    const uint32_t target = dis_decode_instruction(st, dis_address{address, access_class},
                                                   std::span<const uint8_t>(bytes, size_t(length)), plain, symbolic,
                                                   &n, 1, dis_flag_analysis | dis_flag_by_class);
    x.length = n;
    x.flow = st.result.flow;
    if (st.result.has_target) x.target = target;
    return x;
}

constexpr uint32_t nop = 0x60000000, blr = 0x4E800020, mflr0 = 0x7C0802A6, addi_r3 = 0x38630001;

struct tags_test : data_command_test {
    symdb_state symbols;
    void SetUp() override {
        data_command_test::SetUp();
        d.steps.decode = decode;
        symdb_reset(symbols);
        st.symbols = &symbols;
    }
    void TearDown() override {
        st.symbols = nullptr;
        symdb_reset(symbols);
        data_command_test::TearDown();
    }
    void put(uint32_t a, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) target.bytes[a + uint32_t(i)] = uint8_t(w >> (24 - 8 * i));
            a += 4;
        }
    }
    struct fn {
        uint32_t start, end;
        const char* name;
    };
    void functions(std::initializer_list<fn> list) {
        symdb_user_begin(symbols, "(code)");
        for (const fn& f : list) symdb_user_add_function(symbols, f.start, 0x11100000, f.end, f.name);
        symdb_finish_program(symbols);
    }
};

TEST_F(tags_test, EntryAndTwoExitStubsAndUntagRestores) {
    put(0x1000, {mflr0, addi_r3, 0x41820008 /* beq +8 */, blr, nop, blr});
    put(0x1100, {blr});  // too near the range's end: left alone
    functions({{0x1000, 0x1017, "twice"}, {0x1100, 0x1103, "late"}});
    const std::vector<uint8_t> before = target.bytes;
    EXPECT_EQ(run("Data.TAGFunc 0x1000--0x113F 0x6000--0x60FF"), "");
    // Entry tags at (0x60FF - 2 * 2 - 8) & ~3 = 0x60F0, the exit tag one above.
    EXPECT_EQ(long_at(0x6000), 0x98000000u | 0x60F0);
    EXPECT_EQ(long_at(0x6004), mflr0);
    EXPECT_EQ(long_at(0x6008), 0x48000002u | 0x1004) << "ba back behind the entry region";
    EXPECT_EQ(long_at(0x600C), 0x98000000u | 0x60F1);
    EXPECT_EQ(long_at(0x6010), blr);
    EXPECT_EQ(long_at(0x6014), 0x98000000u | 0x60F1);
    EXPECT_EQ(long_at(0x6018), blr);
    // Below 32 MB the region branches are absolute.
    EXPECT_EQ(long_at(0x1000), 0x48000002u | 0x6000);
    EXPECT_EQ(long_at(0x100C), 0x48000002u | 0x600C);
    EXPECT_EQ(long_at(0x1014), 0x48000002u | 0x6014);
    EXPECT_EQ(long_at(0x1100), blr);
    EXPECT_EQ(msg_current_text(), "program patched at 3 locations, failed for 0 functions.");
    ASSERT_NE(symdb_find_user_program(symbols, "tags"), nullptr);
    EXPECT_EQ(run("Data.UNTAGFunc"), "");
    EXPECT_EQ(symdb_find_user_program(symbols, "tags"), nullptr);
    // A tag area above 32 KB is out of reach of the stubs' 16-bit
    // displacement (it would store to 0xFFFF80F0): refused, nothing written.
    EXPECT_EQ(run("Data.TAGFunc 0x1000--0x113F 0x8000--0x80FF"), "#emu_dtagaddr");
    EXPECT_EQ(long_at(0x1000), mflr0);
    for (uint32_t a = 0x1000; a < 0x1200; ++a) ASSERT_EQ(target.bytes[a], before[a]) << std::hex << a;
}

// A function "two(int a, int b)" with a result: a and b in r3 and r4 at
// its entry, the result in r3, as the loaders describe them.
void two_with_parameters(symdb_state& symbols) {
    symbols.files.entries[symbols.files.current].word = 1;  // arguments in registers
    symdb_user_begin(symbols, "(code)");
    symdb_symbol* f = symdb_user_add_function(symbols, 0x1000, 0x11100000, 0x1007, "two");
    symdb_type h{};
    h.code = 2;
    h.size = 4;
    symdb_type* int_type = symdb_add_type(symbols, h, "int", 3);
    const struct {
        const char* name;
        uint8_t flags;
        uint32_t reg;
    } locals[] = {{"a", 0x80 | symf_local | symf_register, 3}, {"b", 0x80 | symf_local | symf_register, 4},
                  {"return", symf_local | symf_register, 3}};
    for (const auto& l : locals) {
        symdb_symbol v{};
        v.kind = symk_variable;
        v.flags = l.flags;
        v.start = l.reg;
        v.end = l.reg - 1;
        v.type = int_type;
        v.location1 = 0x1000;
        v.location2 = 0x1007;
        v.parent = f;
        symdb_add_local_symbol(symbols, v, l.name, int(std::strlen(l.name)));
    }
    symdb_finish_program(symbols);
}

TEST_F(tags_test, ParameterAreaPlacement) {
    struct row {
        const char* areas;
        const char* key;
        uint32_t stub, entry_tag, parameters, exit_tag;
    };
    // One function needing 12 bytes: an area of (12 + 7) & ~3 = 16.
    const row rows[] = {
        // At the end of the code area, the tags below it.
        {"0x6000--0x60FF", "", 0x6000, ((0x60FF - 2 - 8) & ~3u) - 16, (0x60FF - 16 + 1) & ~3u, ((0x60FF - 2 - 8) & ~3u) - 15},
        // At the end of the entry-tag area, with or without exit-tag area.
        {"0x6000--0x60FF 0x7000--0x701F", "", 0x6000, 0x7000, 0x7010, 0x7001},
        {"0x6000--0x60FF 0x7000--0x701F 0x7100--0x710F", "", 0x6000, 0x7000, 0x7010, 0x7100},
        // Given: used as it is.
        {"0x6000--0x60FF 0x7000--0x701F 0x7100--0x710F 0x7200--0x720F", "", 0x6000, 0x7000, 0x7200, 0x7100},
        {"0x6000--0x60FF 0x7000--0x701F 0x7100--0x710F 0x7200--0x7207", "#emu_dtagover"},
        {"0x6000--0x60FF 0x7000--0x7010", "#emu_dtagover"},
        {"0x6000--0x601F", "#emu_dtagover"},
        // stw rN, slot(0) cannot reach it.
        {"0x6000--0x60FF 0x7000--0x701F 0x7100--0x710F 0x9000--0x900F", "#emu_dtagaddr"},
    };
    two_with_parameters(symbols);
    for (const row& r : rows) {
        put(0x1000, {mflr0, blr});
        const std::string line = std::string("Data.TAGFunc 0x1000--0x113F ") + r.areas + " /Parameter";
        EXPECT_EQ(run(line.c_str()), r.key) << r.areas;
        if (*r.key) {
            EXPECT_EQ(long_at(0x1000), mflr0) << r.areas;
            continue;
        }
        const uint32_t p = r.parameters, s = r.stub;
        const uint32_t exit_tag = r.exit_tag;
        EXPECT_EQ(long_at(s), ppc_stb_r0 | r.entry_tag) << r.areas;
        EXPECT_EQ(long_at(s + 4), ppc_stw | 3u << 21 | p) << r.areas;
        EXPECT_EQ(long_at(s + 8), ppc_stw | 4u << 21 | (p + 4)) << r.areas;
        EXPECT_EQ(long_at(s + 12), mflr0) << r.areas;
        EXPECT_EQ(long_at(s + 16), 0x48000002u | 0x1004) << r.areas;
        EXPECT_EQ(long_at(s + 20), ppc_stw | 3u << 21 | (p + 8)) << r.areas << ": the result before the exit tag";
        EXPECT_EQ(long_at(s + 24), ppc_stb_r0 | exit_tag) << r.areas;
        EXPECT_EQ(long_at(s + 28), blr) << r.areas;
        EXPECT_TRUE(st.tags.parameters);
        EXPECT_EQ(st.tags.parameter_first, p) << r.areas;
        EXPECT_EQ(st.tags.parameter_last, p + 11) << r.areas;
        // An Alpha breakpoint over the used part of the area.
        address_value at{};
        at.mode = 0x21100000;
        at.offset = p + 8;
        EXPECT_NE(bp_find_enabled_at(d, at, 32), nullptr) << r.areas;
        at.offset = p + 12;
        EXPECT_EQ(bp_find_enabled_at(d, at, 32), nullptr) << r.areas;
        EXPECT_EQ(run("Data.UNTAGFunc"), "");
        EXPECT_EQ(long_at(0x1000), mflr0);
        EXPECT_FALSE(st.tags.parameters);
    }
}

TEST_F(tags_test, FunctionsThatCannotBeTagged) {
    struct row {
        std::initializer_list<uint32_t> code;
        const char* why;
    };
    const row rows[] = {
        {{0x48000010 /* b */, blr}, "a branch first"},
        {{blr}, "the return is the entry"},
    };
    for (const row& r : rows) {
        put(0x2000, r.code);
        tag_request q;
        q.start.offset = 0x2000;
        q.start.mode = 0x11100000;
        q.end = 0x2000 + 4 * uint32_t(r.code.size()) - 1;
        q.code = 0x9000;
        q.code_end = 0x90FF;
        q.entry_tag = 0x7100;
        q.exit_tag = 0x7101;
        EXPECT_EQ(tag_patch_function(d, q, nullptr, nullptr), tag_not_taggable) << r.why;
    }
    // A code area too small overflows and writes nothing.
    put(0x2000, {mflr0, blr});
    tag_request q;
    q.start.offset = 0x2000;
    q.start.mode = 0x11100000;
    q.end = 0x2007;
    q.code = 0x9000;
    q.code_end = 0x900B;  // the entry stub (12 bytes) fits, the exit stub not
    EXPECT_EQ(tag_patch_function(d, q, nullptr, nullptr), tag_overflow);
    EXPECT_EQ(long_at(0x2000), mflr0);
}

TEST_F(tags_test, RerouteKeepsTheLinkBitAndSkipsConditionals) {
    uint32_t out = 0;
    ASSERT_TRUE(reroute_word(0x48000101, 0x3000, 0x3200, &out));
    EXPECT_EQ(out, 0x48000201u);
    ASSERT_TRUE(reroute_word(0x48003102 /* ba 0x3100 */, 0x3000, 0x2F00, &out));
    EXPECT_EQ(out, 0x4BFFFF00u) << "an absolute branch becomes relative";
    EXPECT_FALSE(reroute_word(0x41820100, 0x3000, 0x3200, &out));
    EXPECT_FALSE(reroute_word(0x48000100, 0x0, 0x2000000, &out)) << "out of reach";

    put(0x3000, {0x48000101, nop, 0x418200F8 /* beq 0x3100 */, 0x480000F5 /* bl 0x3100 from 0x300C */});
    EXPECT_EQ(run("Data.ReRoute 0x3000--0x300F 0x3100 0x3200"), "#emu_dredirnots");
    EXPECT_EQ(long_at(0x3000), 0x48000201u);
    EXPECT_EQ(long_at(0x3008), 0x418200F8u) << "the conditional branch stays";
    EXPECT_EQ(long_at(0x300C), 0x480001F5u);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The stub and branch words against the PowerPC cross assembler (skipped
// without it).
TEST(function_tag_words, MatchTheCrossAssembler) {
    scratch_dir dir;
    const std::string src = dir.path + "/words.s", obj = dir.path + "/words.o", bin = dir.path + "/words.bin";
    FILE* f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(".text\n stb 0, 0x70F0(0)\n stw 5, 0x7000(0)\n ba 0x1004\n b .+0x100\n bl .-0x200\n", f);
    std::fclose(f);
    if (std::system(("powerpc-linux-gnu-as -o '" + obj + "' '" + src + "' >/dev/null 2>&1").c_str()) != 0 ||
        std::system(("powerpc-linux-gnu-objcopy -O binary -j .text '" + obj + "' '" + bin + "' >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "no PowerPC cross assembler";
    FILE* in = std::fopen(bin.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    uint8_t b[20] = {};
    ASSERT_EQ(std::fread(b, 1, sizeof b, in), sizeof b);
    std::fclose(in);
    auto word = [&](int i) { return uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 | b[4 * i + 3]; };
    EXPECT_EQ(word(0), ppc_stb_r0 | 0x70F0);
    EXPECT_EQ(word(1), ppc_stw | 5u << 21 | 0x7000);
    EXPECT_EQ(word(2), ppc_branch | ppc_branch_absolute | (0x1004 & ppc_branch_field));
    uint32_t out = 0;
    ASSERT_TRUE(reroute_word(ppc_branch, 0xC, 0x10C, &out));
    EXPECT_EQ(word(3), out);
    ASSERT_TRUE(reroute_word(ppc_branch | ppc_branch_link, 0x10, 0x10 - 0x200, &out));
    EXPECT_EQ(word(4), out);
}

}  // namespace
}  // namespace ksx::test

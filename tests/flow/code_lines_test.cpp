// The code-line cache: classification of instruction words by variant,
// the hashing and refill rules, unreadable code, and the direct targets of
// a cross-compiled program against objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>

#include "flow_fixture.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

struct code_lines : ::testing::Test {
    flow_memory mem;
    code_pool pool;
    flow_services sv;
    void SetUp() override {
        sv = mem.services();
        ASSERT_TRUE(code_pool_make(pool, false));
    }
    int32_t lookup(uint32_t a, uint32_t* target = nullptr, uint8_t* data = nullptr, uint32_t access = trace_class_program) {
        uint32_t tc = 0;
        return code_line_lookup(pool, sv, a, access, target, &tc, data);
    }
};

TEST_F(code_lines, ClassifiesEachKindOfWordAsTheTableSays) {
    struct row {
        uint32_t word;
        code_line_variant variant;
        uint32_t core;
        int32_t word_class;
        uint8_t flags;
        uint32_t target;  // at address 0x1000
        uint8_t data;
    };
    const row rows[] = {
        {0x41820010, clv_classic, 0, ccl_cond, 0x02, 0x1010, 0},          // beq +16
        {0x41820011, clv_classic, 0, ccl_cond_link, 0x42, 0x1010, 0},     // beql
        {0x4BFFFFF1, clv_classic, 0, ccl_branch_link, 0x41, 0x0FF0, 0},   // bl -16
        {0x48000100, clv_classic, 0, ccl_branch, 0x01, 0x1100, 0},        // b +256
        {0x48000102, clv_classic, 0, ccl_branch, 0x01, 0x0100, 0},        // ba 0x100
        {0x4082FFF2, clv_classic, 0, ccl_cond, 0x02, 0xFFFFFFF0, 0},      // bnea -16
        {0x4E800020, clv_classic, 0, ccl_bclr, 0x14, 0, 0},               // blr
        {0x4E800021, clv_classic, 0, ccl_bclr_link, 0x44, 0, 0},          // blrl
        {0x7C600124, clv_classic, 0, ccl_mtmsr, 0, 0, 0},                 // mtmsr r3
        {0x4E800420, clv_classic, 0, ccl_bcctr, 0x04, 0, 0},              // bctr
        {0x4E800421, clv_classic, 0, ccl_bcctr_link, 0x44, 0, 0},         // bctrl
        {0x4C000064, clv_classic, 0, ccl_rfi, 0x14, 0, 0},
        {0x4C000066, clv_classic, 0, ccl_rfci, 0x14, 0, 0},
        {0x4C00012C, clv_classic, 0, ccl_isync, 0, 0, 0},
        {0x7C7E23A6, clv_classic, 0, ccl_mtspr_ictrl, 0, 0, 0},           // mtspr 158,r3
        {0x38630001, clv_classic, 0, ccl_plain, 0, 0, 0},                 // addi
        {0x80830008, clv_classic, 0, ccl_plain, 0, 0, 4},                 // lwz
        {0x90830008, clv_classic, 0, ccl_plain, 0, 0, 0x84},              // stw
        {0xB0830008, clv_classic, 0, ccl_plain, 0, 0, 0x82},              // sth
        // VLE-capable lines: isync branches to the next word, mtmsr is plain,
        // change-of-flow words get bit 3.
        {0x4C00012C, clv_vle, 0, ccl_branch | ccl_change_of_flow, 0x01, 0x1004, 0},
        {0x7C600124, clv_vle, 0, ccl_plain, 0, 0, 0},
        {0x41820010, clv_vle, 0, ccl_cond | ccl_change_of_flow, 0x02, 0x1010, 0},
        {0x4E800020, clv_vle, 0, ccl_bclr | ccl_change_of_flow, 0x14, 0, 0},
        // Data-trace lines: mtspr by SPR number and core.
        {0x7C6803A6, clv_data_trace, fcb_ppc4xx, ccl_mtspr_lr, 0, 0, 0},                 // mtlr
        {0x7C6803A6, clv_data_trace, 0, ccl_plain, 0, 0, 0},
        {0x7C6903A6, clv_data_trace, fcb_ppc4xx | fcb_ppc405, ccl_mtspr_ctr, 0, 0, 0},   // mtctr
        {0x7C6903A6, clv_data_trace, fcb_ppc4xx | fcb_ppc440, ccl_plain, 0, 0, 0},
        {0x7C700BA6, clv_data_trace, fcb_ppc4xx | fcb_ppc440, ccl_mtspr_pid, 0, 0, 0},   // mtspr 48
        {0x7C7B03A6, clv_data_trace, fcb_ppc4xx | fcb_ppc440, ccl_mtspr_srr1, 0, 0, 0},  // mtspr 27
        {0x7C7B0BA6, clv_data_trace, fcb_ppc4xx | fcb_ppc440, ccl_mtspr_csrr1, 0, 0, 0}, // mtspr 59
        {0x7C7E23A6, clv_data_trace, fcb_mpc5xx, ccl_mtspr_ictrl, 0, 0, 0},
        {0x7C600124, clv_data_trace, fcb_mpc55xx, ccl_plain, 0, 0, 0},
        {0x7C600124, clv_data_trace, 0, ccl_mtmsr, 0, 0, 0},
        {0x4C00012C, clv_data_trace, fcb_mpc55xx, ccl_branch | ccl_change_of_flow, 0x01, 0x1004, 0},
    };
    for (const row& r : rows) {
        const code_word_class c = code_classify_word(sv, r.core, 0, r.word, 0x1000, r.variant);
        EXPECT_EQ(c.word_class, r.word_class) << std::hex << r.word << " variant " << int(r.variant);
        EXPECT_EQ(c.flags, r.flags) << std::hex << r.word;
        if (!(c.word_class & ccl_no_target)) EXPECT_EQ(c.target, r.target) << std::hex << r.word;
        EXPECT_EQ(c.data, r.data) << std::hex << r.word;
    }
    // A trace without loads or stores gets no data bytes.
    EXPECT_EQ(code_classify_word(sv, 0, 0x20, 0x80830008, 0, clv_classic).data, 0);
    EXPECT_EQ(code_classify_word(sv, 0, 0x40, 0x90830008, 0, clv_classic).data, 0);
    EXPECT_EQ(code_classify_word(sv, 0, 0x40, 0x80830008, 0, clv_classic).data, 4);
    // mtlr at the start of a data-trace routine, with DATATRACE on.
    mem.data_trace_address = 0x2000;
    EXPECT_EQ(code_classify_word(sv, fcb_ppc4xx | fcb_datatrace, 0, 0x7C6803A6, 0x2000, clv_data_trace).word_class,
              ccl_data_trace);
    EXPECT_EQ(code_classify_word(sv, fcb_ppc4xx, 0, 0x7C6803A6, 0x2000, clv_data_trace).word_class, ccl_mtspr_lr);
}

TEST_F(code_lines, LinesAreReadOnceAndKeyedByTheirAccessClass) {
    mem.put_words(0x1000, {0x38600001, 0x48000008, 0x60000000, 0x4BFFFFF5});
    for (int i = 0; i < 32; ++i) mem.put_words(0x1010 + 4 * uint32_t(i), {0x60000000});
    uint32_t target = 0;
    EXPECT_EQ(lookup(0x1004, &target), ccl_branch);
    EXPECT_EQ(target, 0x100Cu);
    EXPECT_EQ(lookup(0x100C, &target), ccl_branch_link);
    EXPECT_EQ(target, 0x1000u);
    EXPECT_EQ(lookup(0x1000), ccl_plain);
    EXPECT_EQ(mem.reads, 1);
    // The same line under another class is read and classified again.
    EXPECT_EQ(lookup(0x1004, &target, nullptr, 0x11100005u), ccl_branch);
    EXPECT_EQ(mem.reads, 2);
    // Back to the first class: still cached.
    EXPECT_EQ(lookup(0x1008), ccl_plain);
    EXPECT_EQ(mem.reads, 2);
    // A reset forgets every line.
    code_caches_reset(pool);
    EXPECT_EQ(lookup(0x1008), ccl_plain);
    EXPECT_EQ(mem.reads, 3);
    // Unreadable code.
    EXPECT_EQ(lookup(0x9000), -1);
    EXPECT_EQ(pool.last_error, 4u);
    uint8_t raw[4];
    int words = -1;
    EXPECT_EQ(code_fetch_info(pool, sv, 0x9000, 0x11100000u, raw, &words, &target), -1);
    EXPECT_EQ(code_fetch_info(pool, sv, 0x100C, 0x11100000u, raw, &words, &target), 0x41);
    EXPECT_EQ(raw[0], 0x4B);
    EXPECT_EQ(words, 0);
}

TEST_F(code_lines, TheHundredthProbeRefillsTheLeastUsedLine) {
    // Lines 1,280,896 bytes apart share their home bucket (4 x 10,007 x 32).
    const uint32_t step = 4 * code_buckets * 32;
    for (uint32_t k = 0; k <= 100; ++k)
        for (uint32_t i = 0; i < code_line_bytes; ++i) mem.bytes[k * step + i] = 0x60;
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(lookup(k * step), ccl_plain) << k;
    ASSERT_EQ(mem.reads, 100);
    // A fill starts one above the smallest count it probed past and is
    // swapped into the home bucket, so the home bucket holds line 99 and the
    // next buckets lines 0, 1, 2 ... Line 0, looked up often, moves home and
    // line 99 comes second on the probe path, the first of the least used.
    for (int i = 0; i < 50; ++i) lookup(4 * uint32_t(i % 32));
    EXPECT_EQ(mem.reads, 100);
    lookup(100 * step);  // no empty bucket within 100 probes: line 99 is refilled
    EXPECT_EQ(mem.reads, 101);
    lookup(0);
    lookup(1 * step);
    lookup(98 * step);
    EXPECT_EQ(mem.reads, 101);
    lookup(99 * step);
    EXPECT_EQ(mem.reads, 102);
}

TEST_F(code_lines, VleCapableLinesKeepTheirReadErrors) {
    mem.put_words(0x3000, {0x4C00012C});
    // 0x3000 line unreadable past the first word: kept with its error.
    const code_line_entry* line = code_line_lookup_vle(pool, sv, 0x3000, 0x11100000u);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(mem.reads, 1);
    EXPECT_EQ(code_line_lookup_vle(pool, sv, 0x3004, 0x11100000u), nullptr);
    EXPECT_EQ(mem.reads, 1);
    EXPECT_EQ(pool.last_error, 4u);
    for (uint32_t i = 4; i < code_line_bytes; ++i) mem.bytes[0x3000 + i] = 0x60;
    code_caches_reset(pool);
    line = code_line_lookup_vle(pool, sv, 0x3000, 0x11100000u);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->classes[0], ccl_branch | ccl_change_of_flow);
    EXPECT_EQ(line->targets[0], 0x3004u);
}

std::string run_command(const std::string& cmd, int* status) {
    std::string out;
    FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!f) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    *status = ::pclose(f);
    return out;
}

// A program with loops, calls, a switch and returns: every direct branch's
// target as the cache computes it equals objdump's.
TEST_F(code_lines, DirectTargetsOfACompiledProgramMatchObjdump) {
    int status = 0;
    run_command("powerpc-linux-gnu-gcc --version", &status);
    if (status != 0) GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed";
    scratch_dir dir;
    dir.write("p.c",
              "volatile int sink;\n"
              "static int __attribute__((noinline)) leaf(int x) { return x * 3 + 1; }\n"
              "int __attribute__((noinline)) pick(int k) {\n"
              "  switch (k) { case 0: return leaf(1); case 1: return 7; case 2: return leaf(k) + 2;\n"
              "  case 3: return 9; case 4: return leaf(4); default: return -1; } }\n"
              "void entry(void) { for (int i = 0; i < 10; ++i) { if (i & 1) sink += pick(i); else sink -= leaf(i); }\n"
              "  while (sink > 100) sink >>= 1; for (;;) {} }\n");
    const std::string elf = dir / "p.elf", bin = dir / "p.bin";
    std::string out = run_command("powerpc-linux-gnu-gcc -O2 -static -nostdlib -ffreestanding -Wl,-Ttext=0x10000000 "
                                  "-Wl,--build-id=none -Wl,-e,entry -o '" + elf + "' '" + (dir / "p.c") + "'",
                                  &status);
    ASSERT_EQ(status, 0) << out;
    out = run_command("powerpc-linux-gnu-objcopy -O binary -j .text '" + elf + "' '" + bin + "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(bin, std::ios::binary);
    const std::vector<uint8_t> text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(text.size(), 16u);
    mem.put_bytes(0x10000000, text);
    for (uint32_t a = uint32_t(text.size()); a % code_line_bytes; ++a) mem.bytes[0x10000000 + a] = 0;
    const std::string dump = run_command("powerpc-linux-gnu-objdump -d -j .text '" + elf + "'", &status);
    ASSERT_EQ(status, 0) << dump;
    // "10000010:	48 00 00 15 	bl      10000024 <leaf>"
    const std::regex line(R"(^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} ){4})\s*(\S+)\s+(?:\S*,)?([0-9a-f]+) <)");
    std::istringstream lines(dump);
    std::string l;
    int branches = 0;
    while (std::getline(lines, l)) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        const std::string mnemonic = m[3];
        if (mnemonic[0] != 'b') continue;
        const uint32_t at = uint32_t(std::stoul(m[1], nullptr, 16));
        const uint32_t want = uint32_t(std::stoul(m[4], nullptr, 16));
        uint32_t target = 0;
        const int32_t word_class = lookup(at, &target);
        ASSERT_GE(word_class, 0) << l;
        EXPECT_EQ(word_class & ccl_no_target, 0) << l;
        // The link forms (bit 0 of the word: the last byte objdump shows).
        const std::string bytes = m[2];
        const bool link = std::stoul(bytes.substr(9, 2), nullptr, 16) & 1;
        EXPECT_EQ(bool(word_class & ccl_link), link) << l;
        EXPECT_EQ(target, want) << l;
        ++branches;
    }
    EXPECT_GE(branches, 5) << dump;
    // Every return is a bclr.
    for (uint32_t a = 0; a < text.size(); a += 4)
        if (((text[a] << 24) | (text[a + 1] << 16) | (text[a + 2] << 8) | text[a + 3]) == 0x4E800020u)
            EXPECT_EQ(lookup(0x10000000 + a), ccl_bclr);
}


// Compressed code: a decompressor of the test's own hands out the
// instructions of a block (second generation: shift 4, blocks of 512
// address units), and the branch targets it knows.
struct compressed_code {
    std::vector<flow_ccomp_insn> program;
    std::map<uint32_t, uint32_t> targets;  // branch address -> target
    int blocks = 0, translations = 0;
    static compressed_code& of(void* c) { return *static_cast<compressed_code*>(c); }
    static int block(void* c, uint32_t at, uint32_t from, uint32_t to, uint32_t, flow_ccomp_insn* out, int max,
                     int* count, uint32_t* next) {
        compressed_code& cc = of(c);
        ++cc.blocks;
        *count = 0;
        *next = to;
        for (const flow_ccomp_insn& i : cc.program) {
            if (i.address < std::max(at, from)) continue;
            if (i.address >= to || *count == max) {
                *next = i.address;
                break;
            }
            out[(*count)++] = i;
        }
        return *count ? 1 : 122;
    }
    static bool target(void* c, uint32_t address, uint32_t, uint32_t, uint32_t* t) {
        const auto it = of(c).targets.find(address);
        if (it == of(c).targets.end()) return false;
        *t = it->second;
        return true;
    }
    static int from_trace(void* c, uint32_t* address, uint32_t* cls, uint8_t status) {
        ++of(c).translations;
        if (*address == 0xBAD0) return 122;
        *address = ((*address >> 2) << 4) | ((status >> 3) & 0xF);
        *cls = 0x11070000u;
        return 1;
    }
    static int shift(void*) { return 4; }
};

struct compressed_lines : ::testing::Test {
    flow_memory mem;
    compressed_code cc;
    code_pool pool;
    flow_services sv;
    void SetUp() override {
        sv = mem.services();
        sv.context = &mem;
        ASSERT_TRUE(code_pool_make(pool, true));
        EXPECT_EQ(pool.size, code_pool_size(true));
        EXPECT_GT(code_pool_size(true), code_pool_size(false));
    }
    // The decompressor's services, on the test's own context.
    flow_services with_decompressor() {
        static compressed_code* current = nullptr;
        current = &cc;
        flow_services v = sv;
        v.ccomp_block = [](void*, uint32_t at, uint32_t from, uint32_t to, uint32_t cls, flow_ccomp_insn* out, int max,
                           int* count, uint32_t* next) {
            return compressed_code::block(current, at, from, to, cls, out, max, count, next);
        };
        v.ccomp_branch_target = [](void*, uint32_t a, uint32_t cls, uint32_t w, uint32_t* t) {
            return compressed_code::target(current, a, cls, w, t);
        };
        v.ccomp_from_trace = [](void*, uint32_t* a, uint32_t* cls, uint8_t status) {
            return compressed_code::from_trace(current, a, cls, status);
        };
        v.ccomp_address_shift = compressed_code::shift;
        return v;
    }
};

TEST_F(compressed_lines, ListsTheInstructionsOfABlockWithTheirClassesTargetsAndNextAddresses) {
    cc.program = {{0x4000, 0x38600000},   // li r3,0
                  {0x4004, 0x80830008},   // lwz r4,8(r3)
                  {0x4009, 0x4082FFE0},   // bne: the decompressor knows its target
                  {0x401E, 0x4182FFE0},   // beq: it does not
                  {0x4022, 0x4E800020},   // blr
                  {0x4026, 0x4C000066},   // rfci: no special class here
                  {0x41FE, 0x48000011},   // bl, the block's last instruction
                  {0x4203, 0x60000000}};  // the next block
    cc.targets = {{0x4009, 0x4000}, {0x41FE, 0x4203}};
    const flow_services v = with_decompressor();
    struct row {
        uint32_t address;
        int32_t word_class;
        uint32_t target, next, raw;
        uint8_t data;
    };
    const row rows[] = {
        {0x4000, ccl_plain, 0, 0x4004, 0x38600000, 0},
        {0x4004, ccl_plain, 0, 0x4009, 0x80830008, 4},
        {0x4009, ccl_cond, 0x4000, 0x401E, 0x4082FFE0, 0},
        {0x401E, ccl_plain, 0, 0x4022, 0x4182FFE0, 0},
        {0x4022, ccl_bclr, 0, 0x4026, 0x4E800020, 0},
        {0x4026, ccl_plain, 0, 0x41FE, 0x4C000066, 0},
        {0x41FE, ccl_branch, 0x4203, 0x4203, 0x48000011, 0},
    };
    for (const row& r : rows) {
        uint32_t target = 0, next = 0, raw = 0;
        uint8_t data = 0xFF;
        EXPECT_EQ(code_list_lookup(pool, v, r.address, 0x11070000u, &target, &next, &data, &raw), r.word_class)
            << std::hex << r.address;
        EXPECT_EQ(target, r.target) << std::hex << r.address;
        EXPECT_EQ(next, r.next) << std::hex << r.address;
        EXPECT_EQ(raw, r.raw) << std::hex << r.address;
        EXPECT_EQ(data, r.data) << std::hex << r.address;
    }
    // One decompression served the whole block.
    EXPECT_EQ(cc.blocks, 1);
    // Inside an instruction: no instruction starts there.
    pool.last_error = 0;
    EXPECT_EQ(code_list_lookup(pool, v, 0x4005, 0x11070000u, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pool.last_error, uint32_t(code_error_decompression));
    // After a reset the block is decompressed again.
    code_caches_reset(pool);
    const int before = cc.blocks;
    EXPECT_EQ(code_list_lookup(pool, v, 0x4000, 0x11070000u, nullptr, nullptr, nullptr, nullptr), ccl_plain);
    EXPECT_EQ(cc.blocks, before + 1);
}

TEST_F(compressed_lines, WithoutTheDecompressorCompressedCodeFailsWithTheDecompressionError) {
    pool.last_error = 0;
    EXPECT_EQ(code_list_lookup(pool, sv, 0x4000, 0x11070000u, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pool.last_error, uint32_t(code_error_decompression));
    uint8_t raw[4];
    EXPECT_EQ(code_fetch_info(pool, sv, 0x4000, 0x11070000u, raw, nullptr, nullptr), -1);
}

TEST_F(compressed_lines, TranslatesShowCycleAddressesOnceAndKeepsFailures) {
    const flow_services v = with_decompressor();
    struct row {
        uint32_t address;
        uint8_t status;
        int result;
        uint32_t translated, access_class;
    };
    const row rows[] = {
        {0x1000, 0x00, 1, 0x1000, 0x11100000u},        // no compressed mark: plain code
        {0x1000, 0x80 | (5 << 3), 1, 0x4005, 0x11070000u},
        {0x1000, 0x80 | (5 << 3), 1, 0x4005, 0x11070000u},  // the cache answers
        {0xBAD0, 0x80, 0, 0xBAD0, 0x11100000u},        // fails, and stays failed
        {0xBAD0, 0x80, 0, 0xBAD0, 0x11100000u},
    };
    for (const row& r : rows) {
        uint32_t a = r.address, cls = 0x11100000u;
        pool.last_error = 0;
        EXPECT_EQ(ccomp_address_translate(pool, v, &a, &cls, r.status), r.result) << std::hex << r.address;
        EXPECT_EQ(a, r.translated);
        EXPECT_EQ(cls, r.access_class);
        if (!r.result) EXPECT_EQ(pool.last_error, uint32_t(code_error_decompression));
    }
    EXPECT_EQ(cc.translations, 2);
}

}  // namespace
}  // namespace ksx::test

// Compressed code on a fake target: block translation with its cache,
// symbols splitting the code into functions with gaps, offsets printed as
// instruction counts, and the address conversions of the second
// generation.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "disasm/ccomp.h"

namespace ksx {
namespace {

// The vocabulary: class 1 (U 2, K 2: 8 bits) looks both halves up, class
// 0 carries 32 plain bits; table A[i] = 0x3800 + i, B[i] = 0x1000 + i.
std::vector<uint8_t> vocabulary() {
    const uint32_t n = 512;
    std::vector<uint32_t> w(31 + n, 0);
    w[1] = 2;
    w[16] = 0x22000000;
    for (uint32_t i = 0; i < n; ++i) w[31 + i] = (0x3800u + i) << 16 | (0x1000u + i);
    uint32_t sum = 0;
    for (size_t i = 16; i < w.size(); ++i) sum += w[i];
    w[15] = sum;
    std::vector<uint8_t> out;
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(x >> s));
    std::memcpy(out.data(), "_CFB", 4);
    return out;
}

// A class-1 instruction: index 1, then the two 2-bit codes bit-reversed.
uint32_t insn(uint32_t upper, uint32_t lower) {
    auto rev2 = [](uint32_t v) { return (v & 1) << 1 | (v >> 1 & 1); };
    return 1u << 4 | rev2(upper) << 2 | rev2(lower);
}

struct target {
    std::map<uint32_t, uint8_t> memory;
    std::vector<uint32_t> symbols;   // starts of compressed-code functions, ascending
    int errors = 0;
    void word(uint32_t at, uint32_t w) {
        for (int i = 0; i < 4; ++i) memory[at + uint32_t(i)] = uint8_t(w >> (24 - 8 * i));
    }
    static int read(void* self, ccomp_address at, uint8_t* buf, int n) {
        auto& t = *static_cast<target*>(self);
        for (int i = 0; i < n; ++i) {
            auto it = t.memory.find(at.offset + uint32_t(i));
            buf[i] = it == t.memory.end() ? 0 : it->second;
        }
        return 1;
    }
    static bool symbol(void* self, ccomp_address at, bool next, uint32_t* start) {
        auto& t = *static_cast<target*>(self);
        const uint32_t* found = nullptr;
        for (const uint32_t& s : t.symbols) {
            if (next ? s > at.offset : s <= at.offset) {
                found = &s;
                if (next) break;
            }
        }
        if (found) *start = *found;
        return found != nullptr;
    }
    static void error(void* self, int code) {
        if (code == ccomp_error) ++static_cast<target*>(self)->errors;
    }
};

struct ccomp : ::testing::Test {
    target t;
    ccomp_state c;
    const std::vector<uint8_t> voc = vocabulary();
    static constexpr uint32_t a0 = 0x1000 / 4 * 16;   // the compressed address of the word at 0x1000
    void SetUp() override {
        c.services = {target::read, target::symbol, target::error, &t};
        dis_alloc_tables(c, true, 2, false, 0, voc.data(), voc.size());
    }
    std::vector<uint32_t> words() const {
        std::vector<uint32_t> w;
        for (uint32_t i = 0; i < c.count; ++i) w.push_back(c.table[i].word);
        return w;
    }
};

TEST_F(ccomp, TablesFollowTheProcessorAndItsOption) {
    ccomp_state off;
    dis_alloc_tables(off, false, 2, true, 0, nullptr, 0);
    EXPECT_EQ(off.step_unit, 2);
    dis_alloc_tables(off, false, 2, false, 0, nullptr, 0);
    EXPECT_EQ(off.step_unit, 4);
    EXPECT_EQ(ccomp_format_offset(off, 0, 4, ccomp_class), "xi");
    EXPECT_EQ(c.step_unit, 1);
    EXPECT_EQ(c.shift, 4);
    EXPECT_EQ(c.model.kind, 1);
    EXPECT_EQ(ccomp_patch_size(c), 8);
    EXPECT_EQ(ccomp_load_vocabulary(c, voc.data(), voc.size() - 1), 0);
    EXPECT_EQ(ccomp_load_vocabulary(c, voc.data(), voc.size()), 1);

    const ccomp_address k = dis_make_cache_key(c, {a0 + 6, 0x11070000u});
    EXPECT_EQ(k.offset, 0x1000u);
    EXPECT_EQ(k.access_class, 0x11100000u);
    const ccomp_address n = ccomp_from_native(c, {0x1002, 0x11100000u}, 0);
    EXPECT_EQ(n.offset, a0);
    EXPECT_EQ(n.access_class, 0x11070000u);
    EXPECT_EQ(dis_page_distance(c, a0 + 3, a0 + 0x25), 2);
    ccomp_address tr{0x1004, 0};
    ASSERT_EQ(ccomp_from_trace(c, &tr, 0x80 | (5 << 3)), 1);
    EXPECT_EQ(tr.offset, a0 + 0x10 + 5);
    EXPECT_EQ(tr.access_class, ccomp_class);
    ccomp_address plain{0x1004, 0x11070000u};
    ASSERT_EQ(ccomp_from_trace(c, &plain, 0), 1);
    EXPECT_EQ(plain.access_class, ccomp_program_class);

    // The first generation takes this system's own table set: variant 1
    // for the MPC553, variant 2 for the MPC555 and MPC556.
    ccomp_state first;
    first.services = c.services;
    dis_alloc_tables(first, true, 1, false, ccomp_model_first, nullptr, 0);
    EXPECT_EQ(first.shift, 12);
    EXPECT_EQ(ccomp_patch_size(first), 16);
    EXPECT_EQ(first.model.kind, 0);
    EXPECT_EQ(first.model.variant, 1);
    ccomp_state first_555;
    dis_alloc_tables(first_555, true, 1, false, ccomp_model_first_555, nullptr, 0);
    EXPECT_EQ(first_555.model.variant, 2);
    EXPECT_EQ(t.errors, 0);
}

TEST_F(ccomp, ARunningCoreDecodesOneInstructionAndWhereTheNextStarts) {
    // Three 8-bit instructions, then a 36-bit plain one across the two
    // words, then four bits before the words end: no instruction fits.
    const uint32_t w[2] = {insn(1, 2) << 24 | insn(3, 0) << 16 | insn(2, 2) << 8 | 0x07, 0xC6322140};
    struct expected {
        uint32_t at;
        int rc;
        uint32_t word, next;
    };
    const expected cases[] = {
        {a0, 1, 0x38011002, a0 + 4},
        {a0 + 4, 1, 0x38031000, a0 + 8},
        {a0 + 8, 1, 0x38021002, a0 + 12},
        {a0 + 12, 1, 0x7C632214, a0 + 30},
        {a0 + 30, ccomp_error, 0, 0},
    };
    for (const expected& e : cases) {
        uint32_t word = 0, next = 0;
        EXPECT_EQ(ccomp_decode_one(c, {e.at, ccomp_class}, w, 2, &word, &next), e.rc) << std::hex << e.at;
        if (e.rc != 1) continue;
        EXPECT_EQ(word, e.word) << std::hex << e.at;
        EXPECT_EQ(next, e.next) << std::hex << e.at;
    }
    // Nothing is reported: the running core stops on its own.
    EXPECT_EQ(t.errors, 0);
}

TEST_F(ccomp, TwoStartsInOneWordAreTranslatedApart) {
    t.word(0x1000, insn(1, 2) << 24 | insn(3, 0) << 16 | insn(0, 0) << 8 | insn(2, 2));
    ASSERT_EQ(dis_fetch_code_cached(c, {a0, ccomp_class}, 2), 1);
    EXPECT_EQ(words().size(), 4u);
    // From the second instruction of the same word: not the cached block
    // of the first.
    ASSERT_EQ(dis_fetch_code_cached(c, {a0 + 4, ccomp_class}, 2), 1);
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x38031000, 0x38001000, 0x38021002}));
    EXPECT_EQ(c.table[0].address, a0 + 4);
}

TEST_F(ccomp, ChangedCodeIsTranslatedAnew) {
    t.word(0x1000, insn(1, 2) << 24 | insn(3, 0) << 16 | insn(0, 0) << 8 | insn(2, 2));
    // Room for two entries a word: the first word's four instructions.
    ASSERT_EQ(dis_fetch_code_cached(c, {a0, ccomp_class}, 2), 1);
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x38011002, 0x38031000, 0x38001000, 0x38021002}));
    EXPECT_EQ(c.table[c.count].address, a0 + 16);   // the closing entry
    EXPECT_EQ(c.table[c.count].word, 0u);
    ASSERT_EQ(dis_fetch_code_cached(c, {a0, ccomp_class}, 2), 1);   // from the cache
    EXPECT_EQ(words().size(), 4u);
    t.word(0x1000, insn(2, 1) << 24 | insn(3, 0) << 16 | insn(0, 0) << 8 | insn(2, 2));
    ASSERT_EQ(dis_fetch_code_cached(c, {a0, ccomp_class}, 2), 1);
    EXPECT_EQ(words()[0], 0x38021001u);
}

TEST_F(ccomp, AFunctionEndingInsideAWordIsFollowedByAGap) {
    // f: two instructions, then zero bits up to g at the next word.
    t.word(0x1000, insn(1, 1) << 24 | insn(2, 2) << 16);
    t.word(0x1004, insn(3, 3) << 24 | insn(0, 1) << 16 | insn(1, 0) << 8 | insn(2, 0));
    t.symbols = {a0, a0 + 16};
    ASSERT_EQ(dis_fetch_code_cached(c, {a0, ccomp_class}, 2), 1);
    ASSERT_GE(c.count, 7u);
    EXPECT_EQ(c.table[0].address, a0);
    EXPECT_EQ(c.table[1].address, a0 + 4);
    EXPECT_EQ(c.table[2].address, a0 + 8);
    EXPECT_EQ(c.table[2].word, 0u);   // the gap
    EXPECT_EQ(c.table[3].address, a0 + 16);
    EXPECT_EQ(c.table[3].word, 0x38031003u);
    EXPECT_EQ(c.table[6].word, 0x38021000u);

    // Offsets from g: an instruction start is counted, another address is a byte difference.
    EXPECT_EQ(ccomp_format_offset(c, a0 + 16, a0 + 20, ccomp_class), "1i");
    EXPECT_EQ(ccomp_format_offset(c, a0 + 16, a0 + 16, ccomp_class), "0i");
    EXPECT_EQ(ccomp_format_offset(c, a0 + 16, a0 + 22, ccomp_class), "0x6");
    EXPECT_EQ(ccomp_format_offset(c, a0 + 16, a0 + 20, ccomp_class), "1i");   // the offset cache

    ccomp_address r{};
    ASSERT_EQ(dis_resolve_address(c, {a0 + 21, ccomp_class}, &r), 1);
    EXPECT_EQ(r.offset, a0 + 20);
    // A block start from which the translation meets the address.
    ccomp_address s{a0 + 24, ccomp_class};
    ASSERT_EQ(ccomp_find_block_start(c, &s, 2), 1);
    EXPECT_LE(s.offset, a0 + 24);
    ASSERT_EQ(dis_fetch_code_cached(c, s, 6), 1);
    bool met = false;
    for (uint32_t i = 0; i < c.count; ++i) met |= c.table[i].address == a0 + 24 && c.table[i].word;
    EXPECT_TRUE(met);
}

}  // namespace
}  // namespace ksx

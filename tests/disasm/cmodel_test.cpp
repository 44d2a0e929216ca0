// The vocabulary model of compressed code: vocabulary images refused and
// accepted, instructions decoded class by class from hand-built bit
// streams, the translation's ends, the breakpoint patch and its restore,
// and branch targets.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "disasm/cmodel.h"

namespace ksx {
namespace {

using configs = std::array<uint32_t, 15>;

// A vocabulary image: magic, size code, checksum, class words 1-15, the
// table words (table A entry in the high half, table B in the low).
std::vector<uint8_t> image(uint32_t size_code, const configs& c, const std::function<uint32_t(uint32_t)>& table,
                           int checksum_delta = 0) {
    const uint32_t n = size_code * 256;
    std::vector<uint32_t> w(31 + n, 0);
    std::memcpy(&w[0], "\0\0\0\0", 4);
    w[1] = size_code;
    for (int i = 0; i < 15; ++i) w[16 + size_t(i)] = c[size_t(i)];
    for (uint32_t i = 0; i < n; ++i) w[31 + i] = table(i);
    uint32_t sum = 0;
    for (size_t i = 16; i < w.size(); ++i) sum += w[i];
    w[15] = sum + uint32_t(checksum_delta);
    std::vector<uint8_t> out;
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(x >> s));
    std::memcpy(out.data(), "_CFB", 4);
    return out;
}

uint32_t plain_table(uint32_t i) { return (0x3800u + i) << 16 | (0x1000u + i); }

// A stream of bits, most significant first, in 32-bit words.
struct stream {
    std::vector<uint32_t> words;
    uint64_t bits = 0;
    stream& put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i, ++bits) {
            if (bits / 32 >= words.size()) words.push_back(0);
            if ((v >> i) & 1) words[bits / 32] |= 1u << (31 - bits % 32);
        }
        return *this;
    }
};

// A 4-bit code as the vocabulary stores it: bit-reversed.
uint32_t reversed(uint32_t v, int width) {
    uint32_t r = 0;
    for (int i = 0; i < width; ++i)
        if (v & (1u << i)) r |= 1u << (width - 1 - i);
    return r;
}

struct cmodel : ::testing::Test {
    cmodel_record m;
    std::vector<vocab_output> out = std::vector<vocab_output>(16);
    uint32_t count = 0, end = 0;

    void select(const configs& c) {
        const auto img = image(2, c, plain_table);
        ASSERT_EQ(cmodel_select(m, cmodel_code_vocabulary, img.data(), img.size()), 0);
    }
    int translate(const stream& s, uint32_t room = 16, uint32_t start = 0) {
        cmodel_request r;
        r.code = s.words.data();
        r.count = uint32_t(s.words.size());
        r.start = start;
        r.out = out.data();
        r.room = room;
        r.out_count = &count;
        r.end = &end;
        return cmodel_translate(m, r);
    }
};

TEST_F(cmodel, VocabulariesAreCheckedBeforeTheyReplaceTheModel) {
    const configs plain{0x22000000};
    select(plain);
    const auto* before = m.vocab.get();
    EXPECT_EQ(cmodel_kind_flag(m), 0x2000000u);
    struct row {
        const char* what;
        std::vector<uint8_t> img;
    } rows[] = {
        {"size code 3", image(3, plain, plain_table)},
        {"checksum off by one", image(2, plain, plain_table, 1)},
        {"class kind K = 1", image(2, configs{0x21000000}, plain_table)},
        {"odd class U = 3, K = 0", image(2, configs{0x30000000}, plain_table)},
        {"U = 1", image(2, configs{0x12000000}, plain_table)},
        {"U = 2 with K = 15", image(2, configs{0x2F000000}, plain_table)},
    };
    for (row& r : rows) {
        EXPECT_EQ(cmodel_select(m, cmodel_code_vocabulary, r.img.data(), r.img.size()), cmodel_fail) << r.what;
        EXPECT_EQ(m.vocab.get(), before) << r.what;
    }
    auto img = image(2, plain, plain_table);
    img[3] = 'X';
    EXPECT_EQ(cmodel_select(m, cmodel_code_vocabulary, img.data(), img.size()), cmodel_fail);
    img = image(2, plain, plain_table);
    EXPECT_EQ(cmodel_select(m, cmodel_code_vocabulary, img.data(), img.size() - 4), cmodel_fail);
    // An unknown model code clears the model.
    EXPECT_EQ(cmodel_select(m, 0x12345678u, nullptr, 0), cmodel_fail);
    EXPECT_EQ(m.kind, -1);
    EXPECT_EQ(cmodel_kind_flag(m), 0u);
    stream s;
    s.put(0, 36);
    EXPECT_EQ(translate(s), 1);
}

TEST_F(cmodel, ClassesDecodeTheirHalves) {
    // 1: U 4, K 0 (one code for both halves); 2: U 2, K 4, upper table
    // offset 1 (table A + 8); 3: U 2, K 12 (signed displacement); 4: as 2
    // without the offset, with the result swap; 5: U 2, K 11 (lower half
    // 0); 6: U 2, K 14 (literal lower half).
    select(configs{0x40000000, 0x24020000, 0x2C000000, 0x24000100, 0x2B000000, 0x2E000000});
    stream s;
    s.put(1, 4).put(reversed(5, 4), 4);
    s.put(0, 4).put(0x7C0802A6, 32);   // class 0: a plain instruction in 36 bits
    s.put(2, 4).put(reversed(1, 2), 2).put(reversed(6, 4), 4);
    s.put(3, 4).put(reversed(2, 2), 2).put(0x3FF, 10);
    s.put(4, 4).put(reversed(1, 2), 2).put(reversed(6, 4), 4);
    s.put(5, 4).put(reversed(3, 2), 2);
    s.put(6, 4).put(0, 2).put(0xBEEF, 16);
    ASSERT_EQ(translate(s), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 0x38051005}, {4, 0x7C0802A6}, {22, 0x38091006}, {27, 0x3802FFFD},
        {35, 0x10063801}, {40, 0x38030000}, {43, 0x3800BEEF},
    };
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out[i].address, expected[i].first) << i;
        EXPECT_EQ(out[i].word, expected[i].second) << i;
    }
    EXPECT_EQ(end, 54u);
    // Addresses count from the key word: the same code at key 0x400.
    cmodel_request r;
    r.code = s.words.data();
    r.count = uint32_t(s.words.size());
    r.key = 0x400;
    r.start = 0x400 / 4 * 16 + 4;
    r.out = out.data();
    r.room = 16;
    r.out_count = &count;
    r.end = &end;
    ASSERT_EQ(cmodel_translate(m, r), 0);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(out[0].address, r.start);
    EXPECT_EQ(out[0].word, 0x7C0802A6u);
}

TEST_F(cmodel, TranslationsEndAtTheWordsTheRoomOrABreakpoint) {
    select(configs{0x22000000});
    stream cut;
    cut.put(0, 4).put(0x60000000, 28);   // an instruction cut by the end of the words
    EXPECT_EQ(translate(cut), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(end, 0u);

    stream two;
    two.put(0, 4).put(0x60000000, 32).put(0, 4).put(0x60000000, 32);
    EXPECT_EQ(translate(two, 1), cmodel_room);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(end, 18u);

    stream brk;
    brk.put(0, 4).put(0x60000000, 32).put(0, 4).put(0xE4000000, 32);
    EXPECT_EQ(translate(brk), cmodel_breakpoint);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0].word, 0x60000000u);

    stream unused;
    unused.put(9, 4).put(0, 28);
    EXPECT_EQ(translate(unused), cmodel_bad_class);
    EXPECT_EQ(translate(two, 16, 64), cmodel_end);   // the start beyond the words
    cmodel_request incomplete;
    incomplete.end = &end;
    EXPECT_EQ(cmodel_translate(m, incomplete), cmodel_incomplete);
}

TEST_F(cmodel, ABreakpointPatchIsRestoredBitForBit) {
    // Class 1 (U 2, K 2: 8 bits) is the shortest: code 0001 1111.
    select(configs{0x22000000, 0x44000000});
    const uint32_t key = 0x100, address = key / 4 * 16 + 2;   // bit 4 of the first word
    const uint32_t in[2] = {0xA5A5A5A5u, 0x5A5A5A5Au};
    uint32_t patched[2];
    ASSERT_EQ(cmodel_patch_breakpoint(m, key, address, in, patched), 0);
    EXPECT_EQ(patched[0], 0xA1F5A5A5u);
    EXPECT_EQ(patched[1], in[1]);
    uint32_t current[2] = {patched[0], patched[1]};
    ASSERT_EQ(cmodel_restore(m, key, address, current, in), 0);
    EXPECT_EQ(current[0], in[0]);
    EXPECT_EQ(cmodel_restore(m, key, address, current, in), cmodel_no_breakpoint);

    // Zero bits to the end of the words: the 20-bit pattern 0xE400.
    const uint32_t zero_tail[2] = {0xF0000000u, 0};
    ASSERT_EQ(cmodel_patch_breakpoint(m, key, address, zero_tail, patched), 0);
    EXPECT_EQ(patched[0], 0xF0E40000u);
    uint32_t back[2] = {patched[0], patched[1]};
    ASSERT_EQ(cmodel_restore(m, key, address, back, zero_tail), 0);
    EXPECT_EQ(back[0], zero_tail[0]);

    // A patch that spans into the second word.
    const uint32_t late = key / 4 * 16 + 14;   // bit 28
    ASSERT_EQ(cmodel_patch_breakpoint(m, key, late, in, patched), 0);
    EXPECT_EQ(patched[0], (in[0] & ~0xFu) | 0x1);
    EXPECT_EQ(patched[1], (in[1] & 0x0FFFFFFFu) | 0xF0000000u);
}

TEST_F(cmodel, BranchTargetsOfRelativeAndAbsoluteBranches) {
    select(configs{0x22000000});
    struct row {
        uint32_t address, word, target;
    } rows[] = {
        {0x1234, 0x48000010, 0x1230 + 4},
        {0x1234, 0x4BFFFFF0, 0x1230 - 4},
        {0x1234, 0x48000012, 4},
        {0x1234, 0x41820008, 0x1230 + 2},
        {0x1234, 0x4182FFF8, 0x1230 - 2},
    };
    for (const row& r : rows) {
        uint32_t t = 0;
        ASSERT_EQ(cmodel_branch_target(m, r.address, r.word, &t), 0);
        EXPECT_EQ(t, r.target) << std::hex << r.word;
    }
}

}  // namespace
}  // namespace ksx

// The first-generation compression model on a small table set of its
// layout: bytes as escape + 8 literal bits, byte 0x60 as the code "111",
// sync markers "10" and the raw-halves marker "110" of row 2.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disasm/cmodel.h"
#include "disasm/cmodel_gen1.h"
#include "disasm/cmodel_gen1_builtin.h"

namespace ksx::test {
namespace {

gen1_tables small_tables() {
    gen1_tables t;
    for (int r = 0; r < 4; ++r) {
        gen1_row& row = t.rows[r];
        row.short_codes[0] = {0b0, 1, gen1_escape};
        row.short_codes[1] = {0b10, 2, gen1_sync};
        if (r == 2) row.short_codes[2] = {0b110, 3, gen1_raw};
        row.index_width = 0;
        row.lists.push_back({{0b111, 3, 0x60}});
    }
    return t;
}

std::string bits(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char('0' + ((v >> i) & 1));
    return s;
}
std::string byte_code(uint32_t b) { return b == 0x60 ? "111" : "0" + bits(b, 8); }

// Packs the two streams into words with the given split flags; unused
// bits stay 0.
std::vector<uint32_t> pack(const std::string& upper, const std::string& lower, const std::vector<int>& split) {
    std::vector<uint32_t> words;
    size_t u = 0, l = 0;
    for (int flag : split) {
        uint32_t w = uint32_t(flag);
        const int ucap = flag ? 12 : 19;
        for (int i = 0; i < ucap; ++i, ++u)
            if (u < upper.size() && upper[u] == '1') w |= 1u << (31 - i);
        for (int i = 0; i < 31 - ucap; ++i, ++l)
            if (l < lower.size() && lower[l] == '1') w |= 1u << (1 + i);
        words.push_back(w);
    }
    return words;
}

struct translated {
    int status;
    std::vector<gen1_entry> entries;
    uint32_t end_offset;
};
translated run(const gen1_tables& t, int variant, const std::vector<uint32_t>& words, uint32_t start,
               uint32_t room = 16) {
    std::vector<gen1_entry> out(room);
    uint32_t n = 0;
    gen1_request r;
    r.tables = &t;
    r.variant = variant;
    r.code = words.data();
    r.count = uint32_t(words.size());
    r.key = 0x10;
    r.class_byte = 0;
    r.start = start;
    r.out = out.data();
    r.room = room;
    r.out_count = &n;
    const int s = gen1_translate(r);
    out.resize(n);
    return {s, out, r.end_offset};
}

TEST(cmodel_gen1, SplitFlagGivesTheStreamWidths) {
    EXPECT_EQ(gen1_upper_capacity(1), 12);
    EXPECT_EQ(gen1_upper_capacity(0), 19);
    // Word 0 with flag 1: 12 upper bits (one coded byte and three bits),
    // 19 lower bits.
    const gen1_tables t = small_tables();
    const std::string upper = byte_code(0x7C) + byte_code(0x60) + byte_code(0x38) + byte_code(0x21);
    const std::string lower = byte_code(0x12) + byte_code(0x34) + byte_code(0x56) + byte_code(0x78);
    for (const std::vector<int>& split : {std::vector<int>{1, 1, 0}, std::vector<int>{0, 0, 1}}) {
        const translated r = run(t, 2, pack(upper, lower, split), 0x1000 * 4);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.entries.size(), 2u);
        EXPECT_EQ(r.entries[0].word, 0x7C601234u);
        EXPECT_EQ(r.entries[1].word, 0x38215678u);
    }
}

TEST(cmodel_gen1, AddressesCarryTheStreamPositionsAndWordFlags) {
    const gen1_tables t = small_tables();
    // Flag 0 words: upper 19, lower 12. The first instruction uses 12
    // upper and 18 lower bits, so the second starts at upper position 12
    // of word 0 and lower position 6 of word 1.
    const std::string upper = byte_code(0x7C) + byte_code(0x60) + byte_code(0x38) + byte_code(0x60);
    const std::string lower = byte_code(0x12) + byte_code(0x34) + byte_code(0x56) + byte_code(0x78);
    const std::vector<uint32_t> words = pack(upper, lower, {0, 0, 0});
    const translated r = run(t, 2, words, 0x1000 * 4);
    ASSERT_GE(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].offset, 0x4000u);
    EXPECT_EQ(r.entries[1].offset, 0x4000u | 0x400 | 12 << 5 | 6);
    EXPECT_EQ(r.entries[1].offset & 0x800, 0u);  // the upper stream is in the earlier word
    // Translating from the second address gives the same instruction.
    const translated again = run(t, 2, words, r.entries[1].offset);
    ASSERT_FALSE(again.entries.empty());
    EXPECT_EQ(again.entries[0].word, 0x38605678u);
    // The position helpers take the address apart.
    const gen1_position p = gen1_position_of(0, r.entries[1].offset);
    EXPECT_EQ(p.upper_word, 0x10u);
    EXPECT_EQ(p.lower_word, p.upper_word + 4);
    EXPECT_EQ(p.upper_bits, 12u << 5);
    EXPECT_EQ(p.lower_position, 6u);
    uint32_t native = 0, position = 0;
    gen1_block_key(0, r.entries[1].offset, &native, &position);
    EXPECT_EQ(native, 0x10u);
    uint8_t cls = 0xFF;
    uint32_t offset = 0;
    gen1_from_native(native, position, &cls, &offset);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(offset, r.entries[1].offset);
}

TEST(cmodel_gen1, SyncMarkersRawHalvesAndBreakpoints) {
    const gen1_tables t = small_tables();
    // Variant 1: row 2 from the lower stream first; a raw marker takes
    // two 16-bit halves.
    {
        const std::string upper = bits(0xABCD, 16);
        const std::string lower = "110" + bits(0x1234, 16);
        const translated r = run(t, 1, pack(upper, lower, {0, 0}), 0x4000);
        ASSERT_FALSE(r.entries.empty());
        EXPECT_EQ(r.entries[0].word, 0xABCD1234u);
    }
    // A sync marker before row 0 is consumed; the alternate address lies
    // 12 bits further in the upper stream.
    {
        const std::string upper = "10" + bits(0, 10) + byte_code(0x7C) + byte_code(0x60);
        const std::string lower = byte_code(0x12) + byte_code(0x34);
        const translated r = run(t, 2, pack(upper, lower, {0, 0, 0}), 0x4000);
        ASSERT_FALSE(r.entries.empty());
        EXPECT_EQ(r.entries[0].word, 0x7C601234u);
        EXPECT_EQ(r.entries[0].alternate_offset, 0x4000u | 12u << 5);
    }
    // Byte 0xE4 in row 0 ends the translation: literal in variant 1 only.
    {
        const std::string upper = byte_code(0xE4) + byte_code(0x00);
        const std::string lower = byte_code(0x00) + byte_code(0x00);
        EXPECT_EQ(run(t, 1, pack(upper, lower, {0, 0}), 0x4000).status, gen1_breakpoint);
        EXPECT_EQ(run(t, 2, pack(upper, lower, {0, 0}), 0x4000).status, 0);
    }
    // Variant 2 takes the low bytes of a branch as literal bits.
    {
        const std::string upper = byte_code(0x48) + byte_code(0x00);
        const std::string lower = bits(0x01, 8) + bits(0x02, 8);
        const translated r = run(t, 2, pack(upper, lower, {0, 0}), 0x4000);
        ASSERT_FALSE(r.entries.empty());
        EXPECT_EQ(r.entries[0].word, 0x48000102u);
        EXPECT_TRUE(r.entries[0].branch);
    }
}

TEST(cmodel_gen1, RequestLimits) {
    const gen1_tables t = small_tables();
    const std::string upper = byte_code(0x7C) + byte_code(0x60) + byte_code(0x38) + byte_code(0x60);
    const std::string lower = byte_code(0x12) + byte_code(0x34) + byte_code(0x56) + byte_code(0x78);
    const std::vector<uint32_t> words = pack(upper, lower, {0, 0, 0});
    EXPECT_EQ(run(t, 2, words, 0x4000, 1).status, gen1_room);
    // A start outside the words given.
    EXPECT_EQ(run(t, 2, words, 0x9000).status, gen1_end);
    gen1_request r;
    EXPECT_EQ(gen1_translate(r), gen1_incomplete);
}

TEST(cmodel_gen1, BranchTargetsAndTheirRefinement) {
    int32_t target = 0;
    uint32_t position = 0;
    // "b" with LI 0x100: 64 thirty-seconds from the branch's word (index 5).
    gen1_branch_target(0, 0x5000, 0x48000100u, &target, &position);
    EXPECT_EQ(target, (64 + 32 * 5) / 8 & ~3);
    EXPECT_EQ(position, 0u);
    // Absolute: the displacement alone; a negative one keeps its sign.
    gen1_branch_target(0, 0x5000, 0x4BFFFF02u, &target, &position);
    EXPECT_LT(target, 0);
    const gen1_tables t = small_tables();
    // A sync marker at upper position 3 naming lower position 7 in the
    // same word.
    const std::string upper = "000" + std::string("10") + bits(7 << 1 | 1, 10);
    const std::vector<uint32_t> words = pack(upper, "", {0, 0});
    uint8_t cls = 0;
    uint32_t offset = 0;
    ASSERT_EQ(gen1_refine_target(t, 0x40, 3, words.data(), &cls, &offset), 0);
    EXPECT_EQ(offset, (0x40u >> 2) << 12 | 3 << 5 | 7);
    // Without the marker the target cannot be refined.
    const std::vector<uint32_t> plain = pack("000" + byte_code(0x7C), "", {0, 0});
    EXPECT_EQ(gen1_refine_target(t, 0x40, 3, plain.data(), &cls, &offset), gen1_mismatch);
}

TEST(cmodel_gen1, BreakpointPatchAcrossTheWordAndItsRestore) {
    gen1_tables t = small_tables();
    t.breakpoint_code = 0x1C7;  // 1 1100 0111
    t.breakpoint_length = 9;
    t.raw_shortening = 3;
    const std::string upper = std::string(15, '1') + byte_code(0x7C) + byte_code(0x60);
    const std::string lower = std::string(31, '1');
    const std::vector<uint32_t> in = pack(upper, lower, {0, 0});
    uint32_t out[2] = {};
    // Upper position 15 of a 19-bit part: 4 bits in the first word, 5 in
    // the second.
    const uint32_t at = 0x4000 | 15 << 5;
    ASSERT_EQ(gen1_patch_breakpoint(t, 2, 0x10, at, in.data(), out), 0);
    EXPECT_EQ((out[0] >> 13) & 0xF, 0x1C7u >> 5);
    EXPECT_EQ(out[1] >> 27, 0x1C7u & 0x1F);
    // Every other bit stays.
    EXPECT_EQ(out[0] & ~(0xFu << 13), in[0] & ~(0xFu << 13));
    EXPECT_EQ(out[1] & ~(0x1Fu << 27), in[1] & ~(0x1Fu << 27));
    uint32_t current[2] = {out[0], out[1]};
    ASSERT_EQ(gen1_restore(t, 2, 0x10, at, current, in.data()), 0);
    EXPECT_EQ(current[0], in[0]);
    EXPECT_EQ(current[1], in[1]);
    // Without the code there is nothing to restore.
    EXPECT_EQ(gen1_restore(t, 2, 0x10, at, current, in.data()), gen1_no_breakpoint);
    // Variant 1 over raw halves: the code loses its 3 leading bits.
    const std::vector<uint32_t> raw = pack(std::string(16, '0'), "110" + std::string(16, '0'), {0, 0});
    ASSERT_EQ(gen1_patch_breakpoint(t, 1, 0x10, 0x4000, raw.data(), out), 0);
    EXPECT_EQ(out[0] >> 26, 0x1C7u & 0x3F);
    EXPECT_EQ(out[0] & 0x03FFFFFFu, raw[0] & 0x03FFFFFFu);
    // A key that does not hold the address.
    EXPECT_EQ(gen1_patch_breakpoint(t, 2, 0x20, at, in.data(), out), gen1_end);
}

// Word and position of a stream bit offset over words of the given split
// flags.
std::pair<int, int> place_of(int bit, bool upper, const std::vector<int>& split) {
    for (int w = 0; w < int(split.size()); ++w) {
        const int cap = upper ? (split[size_t(w)] ? 12 : 19) : (split[size_t(w)] ? 19 : 12);
        if (bit < cap) return {w, bit};
        bit -= cap;
    }
    return {int(split.size()), 0};
}

TEST(cmodel_gen1, BlockStartIsFoundAtAnInstructionBoundary) {
    gen1_tables t;
    for (gen1_row& row : t.rows) {
        row.short_codes[0] = {0b0, 1, gen1_escape};
        row.short_codes[1] = {0b110, 3, gen1_sync};
        row.lists.push_back({{0b111, 3, 0x60}});
    }
    std::vector<int> split(50);
    for (size_t i = 0; i < split.size(); ++i) split[i] = int(i & 1);
    // Each instruction: a sync marker naming the lower start, 0x60 0x60
    // in the upper stream, two literal bytes in the lower stream.
    std::string upper, lower;
    for (int i = 0; i < 40; ++i) {
        const auto [uw, up] = place_of(int(upper.size()), true, split);
        const auto [lw, lp] = place_of(int(lower.size()), false, split);
        ASSERT_TRUE(lw == uw || lw == uw + 1);
        upper += "110" + bits(uint32_t(lp) << 1 | (lw == uw ? 1 : 0), 9) + "111" + "111";
        lower += byte_code(uint32_t(i)) + byte_code(0x5A);
    }
    const std::vector<uint32_t> words = pack(upper, lower, split);
    const translated truth = run(t, 2, words, 0x4000, 110);
    ASSERT_GE(truth.entries.size(), 30u);
    EXPECT_EQ(truth.entries[3].word, 0x6060035Au);
    uint8_t cls = 0xFF;
    uint32_t offset = 0;
    ASSERT_EQ(gen1_find_block_start(t, 2, words.data(), uint32_t(words.size()), 0x10, &cls, &offset), 0);
    EXPECT_EQ(cls, 0);
    bool boundary = false;
    for (const gen1_entry& e : truth.entries) boundary |= e.offset == offset;
    EXPECT_TRUE(boundary) << std::hex << offset;
    // Code without markers offers no start.
    const std::vector<uint32_t> zeros(50, 0);
    EXPECT_EQ(gen1_find_block_start(t, 2, zeros.data(), 50, 0x10, &cls, &offset), gen1_no_start);
}

TEST(cmodel_gen1, ModelCodesSelectARegisteredTableSet) {
    cmodel_record m;
    // This system's own set is registered from the start.
    ASSERT_EQ(cmodel_select(m, 0x30100000u, nullptr, 0), 0);
    EXPECT_EQ(m.tables, gen1_builtin_tables(2));
    cmodel_register_gen1_tables(2, std::make_shared<gen1_tables>(small_tables()));
    ASSERT_EQ(cmodel_select(m, 0x30200000u, nullptr, 0), 0);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.variant, 2);
    EXPECT_EQ(cmodel_kind_flag(m), 0x1000000u);
    EXPECT_EQ(cmodel_gen1_variant(0x04000000u), 1);
    EXPECT_EQ(cmodel_gen1_variant(0x31000000u), 1);
    EXPECT_EQ(cmodel_gen1_variant(0x33000000u), 0);
    // Through the record's request: the words, addresses and alternates.
    const std::string upper = "10" + bits(0, 10) + byte_code(0x7C) + byte_code(0x60);
    const std::string lower = byte_code(0x12) + byte_code(0x34);
    const std::vector<uint32_t> words = pack(upper, lower, {0, 0, 0});
    vocab_output out[4];
    uint32_t alternate[4] = {};
    uint32_t n = 0, end = 0;
    cmodel_request r;
    r.code = words.data();
    r.key = 0x10;
    r.start = 0x4000;
    r.count = uint32_t(words.size());
    r.out = out;
    r.room = 4;
    r.out_count = &n;
    r.end = &end;
    r.alternate = alternate;
    EXPECT_EQ(cmodel_translate(m, r), 0);
    // The zero bits behind the instruction decode as literal zero bytes.
    ASSERT_GE(n, 1u);
    EXPECT_EQ(out[0].word, 0x7C601234u);
    EXPECT_EQ(out[0].address, 0x4000u);
    EXPECT_EQ(alternate[0], 0x4000u | 12u << 5);
    EXPECT_GT(end, 0x4000u);
    // Without a set the first generation cannot be chosen.
    cmodel_register_gen1_tables(2, nullptr);
    EXPECT_EQ(cmodel_select(m, 0x30200000u, nullptr, 0), cmodel_fail);
    EXPECT_EQ(m.kind, -1);
    cmodel_register_gen1_tables(2, gen1_builtin_tables(2));
}

}  // namespace
}  // namespace ksx::test

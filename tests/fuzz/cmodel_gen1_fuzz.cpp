// libFuzzer target of the first-generation compression model: the input's
// first byte picks the variant and the start position bits, the rest are
// code words. The table set is a small one of the model's layout (short
// codes, a first-level list and one context table). Whatever the words,
// the walk ends with a status and stays within its room, and a breakpoint
// patch is undone by its restore.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disasm/cmodel_gen1.h"

namespace {

ksx::gen1_tables make_tables() {
    ksx::gen1_tables t;
    for (int r = 0; r < 4; ++r) {
        ksx::gen1_row& row = t.rows[r];
        row.short_codes[0] = {0b0, 1, ksx::gen1_escape};
        row.short_codes[1] = {0b10, 2, ksx::gen1_sync};
        if (r == 2) row.short_codes[2] = {0b110, 3, ksx::gen1_raw};
        row.index_width = 2;
        for (int i = 0; i < 4; ++i) row.lists.push_back({{uint16_t(0b1110 | (i & 1)), 4, uint16_t(0x60 + i)}});
        if (r == 1 || r == 3) {
            ksx::gen1_context_table c;
            c.width = 1;
            c.lists[0] = {{0b0, 1, 0x11}};
            c.lists[1] = {{0b1, 1, ksx::gen1_escape}};
            row.contexts.push_back(c);
            row.context_map[0x7C] = 0;
        }
    }
    t.breakpoint_code = 0x1C7;
    t.breakpoint_length = 9;
    t.raw_shortening = 3;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ksx::gen1_tables tables = make_tables();
    if (size < 3) return 0;
    std::vector<uint32_t> words;
    for (size_t i = 3; i + 4 <= size; i += 4)
        words.push_back(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 |
                        data[i + 3]);
    if (words.empty()) return 0;
    constexpr uint32_t room = 110;
    std::vector<ksx::gen1_entry> out(room);
    uint32_t n = 0;
    ksx::gen1_request r;
    r.tables = &tables;
    r.variant = (data[0] & 1) ? 2 : 1;
    r.code = words.data();
    r.count = uint32_t(words.size());
    r.key = 0x100;
    r.start = 0x40u << 12 | ((uint32_t(data[1]) << 8 | data[2]) & 0xFFF);
    r.out = out.data();
    r.room = room;
    r.out_count = &n;
    const int s = ksx::gen1_translate(r);
    if (n > room || s > 0 || s < ksx::gen1_incomplete) std::abort();
    ksx::gen1_scan(r);
    if (words.size() >= 2) {
        uint8_t cls = 0;
        uint32_t offset = 0;
        ksx::gen1_refine_target(tables, 0x100, data[1] & 0x1F, words.data(), &cls, &offset);
        // A patched breakpoint restores to the words it was made from.
        uint32_t patched[2] = {};
        if (ksx::gen1_patch_breakpoint(tables, r.variant, 0x100, r.start, words.data(), patched) == 0) {
            if (ksx::gen1_restore(tables, r.variant, 0x100, r.start, patched, words.data()) != 0) std::abort();
            if (patched[0] != words[0] || patched[1] != words[1]) std::abort();
        }
    }
    if (words.size() <= 64) {
        uint8_t cls = 0;
        uint32_t offset = 0;
        ksx::gen1_find_block_start(tables, r.variant, words.data(), uint32_t(words.size()), 0x100, &cls, &offset);
    }
    return 0;
}

// The first-generation table sets this system brings for the MPC553, MPC555
// and MPC556. The processors' own decode tables are not part of it: these
// sets have the same layout and are what tools/ccomp_pack.py compresses
// with, so code packed by that tool lists, breaks and steps here; code
// compressed for the real parts needs the parts' tables.
//
// Every row codes a byte as "0" and 8 literal bits (the escape), a sync
// marker as "10", and sixteen frequent bytes of its position as "1111"
// and a 4-bit index. Row 0 codes the breakpoint byte 0xE4 as "1110" (the
// breakpoint code); in variant 1 row 2 marks an instruction of two raw
// halves with "110".
#include "disasm/cmodel_gen1_builtin.h"

namespace ksx {

namespace {

constexpr uint8_t frequent[4][16] = {
    {0x60, 0x38, 0x7C, 0x80, 0x90, 0x94, 0x48, 0x4E, 0x3C, 0x2C, 0x41, 0x40, 0x81, 0x91, 0x39, 0x4B},
    {0x00, 0x60, 0x63, 0x84, 0x01, 0x21, 0x80, 0x03, 0x04, 0x08, 0x61, 0x82, 0x1F, 0x9F, 0xA6, 0x6B},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0x18, 0x1A, 0x20, 0x22, 0x14, 0x0C, 0xFF, 0x80, 0x7C},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0x14, 0x18, 0x20, 0x28, 0x2A, 0x78, 0xA6, 0x40, 0x0C},
};

constexpr uint16_t breakpoint_pattern = 0b1110;
constexpr int breakpoint_bits = 4;

gen1_tables build(int variant) {
    gen1_tables t;
    for (int r = 0; r < 4; ++r) {
        gen1_row& row = t.rows[r];
        row.short_codes[0] = {0b0, 1, gen1_escape};
        row.short_codes[1] = {0b10, 2, gen1_sync};
        if (r == 0) row.short_codes[2] = {breakpoint_pattern, breakpoint_bits, 0xE4};
        if (r == 2 && variant == 1) row.short_codes[2] = {0b110, 3, gen1_raw};
        row.index_width = 0;
        std::vector<gen1_code> list;
        for (int i = 0; i < 16; ++i) list.push_back({uint16_t(0b11110000 | i), 8, frequent[r][i]});
        row.lists.push_back(std::move(list));
    }
    t.breakpoint_code = breakpoint_pattern;
    t.breakpoint_length = breakpoint_bits;
    t.raw_shortening = 0;
    return t;
}

}  // namespace

std::shared_ptr<const gen1_tables> gen1_builtin_tables(int variant) {
    static const std::shared_ptr<const gen1_tables> sets[2] = {std::make_shared<const gen1_tables>(build(1)),
                                                               std::make_shared<const gen1_tables>(build(2))};
    return variant == 1 || variant == 2 ? sets[variant - 1] : nullptr;
}

}  // namespace ksx

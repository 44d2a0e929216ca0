// Field extractors of the PowerPC and VLE instruction words, shared by the
// simulator, the disassembler and the assembler.
//
// Names are the architecture's; the comments give the bit positions with
// bit 0 the least significant bit of the 32-bit word. A 16-bit VLE
// instruction sits in the upper half of the word (its first halfword), so
// its own fields are read from bits 16-31.
#pragma once
#include <cstdint>

namespace ksx {

// --- 32-bit forms -----------------------------------------------------------
inline constexpr uint32_t insn_primary(uint32_t i) { return i >> 26; }
inline constexpr uint32_t insn_rd(uint32_t i) { return (i >> 21) & 31; }   // also rS, BO, TO, crbD, vD
inline constexpr uint32_t insn_ra(uint32_t i) { return (i >> 16) & 31; }   // also BI, crbA, vA
inline constexpr uint32_t insn_rb(uint32_t i) { return (i >> 11) & 31; }   // also SH, NB, crbB, vB
inline constexpr uint32_t insn_mb(uint32_t i) { return (i >> 6) & 31; }    // also frC, vC, BC of isel
inline constexpr uint32_t insn_me(uint32_t i) { return (i >> 1) & 31; }
inline constexpr uint32_t insn_rc(uint32_t i) { return i & 1; }           // also LK
inline constexpr uint32_t insn_aa(uint32_t i) { return (i >> 1) & 1; }
inline constexpr uint32_t insn_xo(uint32_t i) { return (i >> 1) & 0x3FF; } // bits 1-10
inline constexpr uint32_t insn_crfd(uint32_t i) { return (i >> 23) & 7; }
inline constexpr uint32_t insn_crfs(uint32_t i) { return (i >> 18) & 7; }
inline constexpr uint32_t insn_oe(uint32_t i) { return (i >> 10) & 1; }     // OE of the XO forms
inline constexpr uint32_t insn_l(uint32_t i) { return (i >> 21) & 1; }
inline constexpr uint32_t insn_uimm(uint32_t i) { return i & 0xFFFF; }
inline constexpr uint32_t insn_simm(uint32_t i) { return uint32_t(int32_t(int16_t(i & 0xFFFF))); }
inline constexpr uint32_t insn_bd(uint32_t i) { return uint32_t(int32_t(int16_t(i & 0xFFFC))); }
inline constexpr uint32_t insn_li(uint32_t i) {
    return (i & 0x02000000) ? (i & 0x03FFFFFC) | 0xFC000000u : (i & 0x03FFFFFC);
}
// SPR, TBR, DCR and PMR numbers: bits 16-20 are the low five bits of the
// number and bits 11-15 the high five.
inline constexpr uint32_t insn_spr(uint32_t i) { return ((i >> 16) & 31) | (((i >> 11) & 31) << 5); }
inline constexpr uint32_t insn_sr(uint32_t i) { return (i >> 16) & 15; }    // mfsr, mtsr
inline constexpr uint32_t insn_crm(uint32_t i) { return (i >> 12) & 0xFF; } // mtcrf
inline constexpr uint32_t insn_fm(uint32_t i) { return (i >> 17) & 0xFF; }  // mtfsf
inline constexpr uint32_t insn_imm4(uint32_t i) { return (i >> 12) & 15; }  // mtfsfi
inline constexpr uint32_t insn_strm(uint32_t i) { return (i >> 21) & 3; }   // dst, dss
inline constexpr uint32_t insn_vsh(uint32_t i) { return (i >> 6) & 15; }    // vsldoi

// --- VLE forms ----------------------------------------------------------------
// 16-bit forms: fields of the first halfword.
inline constexpr uint32_t vle_half(uint32_t i) { return i >> 16; }
// A four-bit register field: r0-r7 for 0-7, r24-r31 for 8-15.
inline constexpr uint32_t vle_reg4(uint32_t field) { return field < 8 ? field : field + 16; }
inline constexpr uint32_t vle_rx(uint32_t i) { return vle_reg4((i >> 16) & 15); }
inline constexpr uint32_t vle_ry(uint32_t i) { return vle_reg4((i >> 20) & 15); }  // also RZ
inline constexpr uint32_t vle_arx(uint32_t i) { return 8 + ((i >> 16) & 15); }
inline constexpr uint32_t vle_ary(uint32_t i) { return 8 + ((i >> 20) & 15); }
inline constexpr uint32_t vle_oimm(uint32_t i) { return ((i >> 20) & 31) + 1; }  // bits 4-8 plus 1
inline constexpr uint32_t vle_ui5(uint32_t i) { return (i >> 20) & 31; }         // bits 4-8
inline constexpr uint32_t vle_ui7(uint32_t i) { return (i >> 20) & 127; }        // bits 4-10
inline constexpr uint32_t vle_sd4(uint32_t i) { return (i >> 24) & 15; }         // bits 8-11
inline constexpr uint32_t vle_bd8(uint32_t i) { return uint32_t(int32_t(int8_t((i >> 16) & 0xFF)) * 2); }
inline constexpr uint32_t vle_bo16(uint32_t i) { return (i >> 26) & 1; }         // bit 10
inline constexpr uint32_t vle_bi16(uint32_t i) { return (i >> 24) & 3; }         // bits 8-9
// 32-bit forms.
inline constexpr uint32_t vle_d8(uint32_t i) { return uint32_t(int32_t(int8_t(i & 0xFF))); }
inline constexpr uint32_t vle_sci8(uint32_t i) {
    const uint32_t ui8 = i & 0xFF;
    const uint32_t scl = (i >> 8) & 3;
    const uint32_t fill = (i >> 10) & 1 ? 0xFFFFFFFFu : 0;
    const uint32_t field = 0xFFu << (8 * scl);
    return (fill & ~field) | (ui8 << (8 * scl));
}
inline constexpr uint32_t vle_li20(uint32_t i) {
    const uint32_t v = (((i >> 11) & 15) << 16) | (((i >> 16) & 31) << 11) | (i & 0x7FF);
    return (v & 0x80000) ? v | 0xFFF00000u : v;
}
// The 16-bit immediate of the I16A forms (on rA: bits 21-25 high, 0-10 low)
// and of the I16L forms (on rD: bits 16-20 high, 0-10 low).
inline constexpr uint32_t vle_i16a(uint32_t i) { return (((i >> 21) & 31) << 11) | (i & 0x7FF); }
inline constexpr uint32_t vle_i16l(uint32_t i) { return (((i >> 16) & 31) << 11) | (i & 0x7FF); }
inline constexpr uint32_t vle_bd24(uint32_t i) {
    const uint32_t v = i & 0x01FFFFFE;
    return (v & 0x01000000) ? v | 0xFE000000u : v;
}
inline constexpr uint32_t vle_bd15(uint32_t i) {
    const uint32_t v = i & 0xFFFE;
    return (v & 0x8000) ? v | 0xFFFF0000u : v;
}
inline constexpr uint32_t vle_bo32(uint32_t i) { return (i >> 20) & 3; }
inline constexpr uint32_t vle_bi32(uint32_t i) { return (i >> 16) & 15; }
inline constexpr uint32_t vle_crd32(uint32_t i) { return (i >> 21) & 3; }

// A VLE word is 32-bit when its primary opcode is one of these (bit n of
// the mask for primary n).
inline constexpr uint64_t vle_32bit_primaries = (1ull << 4) | (1ull << 5) | (1ull << 6) | (1ull << 7) |
                                                (1ull << 12) | (1ull << 13) | (1ull << 14) | (1ull << 15) |
                                                (1ull << 20) | (1ull << 21) | (1ull << 22) | (1ull << 23) |
                                                (1ull << 28) | (1ull << 29) | (1ull << 30) | (1ull << 31);
inline constexpr bool vle_is_32bit(uint32_t first_half) {
    return (vle_32bit_primaries >> (first_half >> 10)) & 1;
}

}  // namespace ksx

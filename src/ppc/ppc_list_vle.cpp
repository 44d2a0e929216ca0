// The VLE lists: 16-bit instructions, 32-bit instructions and VLE's own
// opcode-31 table. Primary opcodes 4 and 5 of VLE code are classic words
// (ppc_classic_family).
#include "ppc/ppc_forms.h"
#include "ppc/ppc_list_helpers.h"

namespace ksx {

namespace {

using namespace ppc_list;

// A 16-bit form: its first halfword and the mask of that halfword.
constexpr uint32_t H(uint32_t half) { return half << 16; }
// The low half of the mask stays 0, so whatever follows a 16-bit instruction in the word cannot
// affect the match. `hm(0xFF00)` is 0xFF000000.
constexpr uint32_t hm(uint32_t mask) { return mask << 16; }

// An unconditional indirect transfer without `pfl_return`, because that flag stands for a return
// through the link register, as in `se_blr`.
constexpr uint16_t rfi_flow = pfl_indirect;

// Link and record variants are separate rows here, such as `se_b` and `se_bl` or `se_and` and
// `se_and.`. The suffix rules test low bits of the word, which lie outside the halfword of a
// 16-bit instruction, so `suffix` must stay 0 in this list. The load and store rows differ in the
// scale of their displacement: the word 0xC1230000 matches `se_lwz`, has 1 in bits 24-27 and so a
// displacement of 1 * 4 = 4, whereas the same bits in `se_lhz` give 2 and in `se_lbz` 1.
constexpr ppc_insn_desc vle16_list[] = {
    {H(0x0000), hm(0xFFFF), "se_illegal", Fm::none},
    {H(0x0001), hm(0xFFFF), "se_isync", Fm::none},
    {H(0x0002), hm(0xFFFF), "se_sc", Fm::none, A::none, 0, Al::none, always, pfl_indirect_cond | pfl_link},
    {H(0x0004), hm(0xFFFF), "se_blr", Fm::none, A::none, 0, Al::none, always, pfl_indirect | pfl_return},
    {H(0x0005), hm(0xFFFF), "se_blrl", Fm::none, A::none, 0, Al::none, always, pfl_indirect | pfl_link},
    {H(0x0006), hm(0xFFFF), "se_bctr", Fm::none, A::none, 0, Al::none, always, pfl_indirect},
    {H(0x0007), hm(0xFFFF), "se_bctrl", Fm::none, A::none, 0, Al::none, always, pfl_indirect | pfl_link},
    {H(0x0008), hm(0xFFFF), "se_rfi", Fm::none, A::none, 0, Al::none, always, rfi_flow},
    {H(0x0009), hm(0xFFFF), "se_rfci", Fm::none, A::none, 0, Al::none, always, rfi_flow},
    {H(0x000A), hm(0xFFFF), "se_rfdi", Fm::none, A::none, 0, Al::none, always, rfi_flow},
    {H(0x0020), hm(0xFFF0), "se_not", Fm::vx},
    {H(0x0030), hm(0xFFF0), "se_neg", Fm::vx},
    {H(0x0080), hm(0xFFF0), "se_mflr", Fm::vx},
    {H(0x0090), hm(0xFFF0), "se_mtlr", Fm::vx},
    {H(0x00A0), hm(0xFFF0), "se_mfctr", Fm::vx},
    {H(0x00B0), hm(0xFFF0), "se_mtctr", Fm::vx},
    {H(0x00C0), hm(0xFFF0), "se_extzb", Fm::vx},
    {H(0x00D0), hm(0xFFF0), "se_extsb", Fm::vx},
    {H(0x00E0), hm(0xFFF0), "se_extzh", Fm::vx},
    {H(0x00F0), hm(0xFFF0), "se_extsh", Fm::vx},
    {H(0x0100), hm(0xFF00), "se_mr", Fm::vx_vy},
    {H(0x0200), hm(0xFF00), "se_mtar", Fm::varx_vy},
    {H(0x0300), hm(0xFF00), "se_mfar", Fm::vx_vary},
    {H(0x0400), hm(0xFF00), "se_add", Fm::vx_vy},
    {H(0x0500), hm(0xFF00), "se_mullw", Fm::vx_vy},
    {H(0x0600), hm(0xFF00), "se_sub", Fm::vx_vy},
    {H(0x0700), hm(0xFF00), "se_subf", Fm::vx_vy},
    {H(0x0C00), hm(0xFF00), "se_cmp", Fm::vx_vy},
    {H(0x0D00), hm(0xFF00), "se_cmpl", Fm::vx_vy},
    {H(0x0E00), hm(0xFF00), "se_cmph", Fm::vx_vy},
    {H(0x0F00), hm(0xFF00), "se_cmphl", Fm::vx_vy},
    {H(0x2000), hm(0xFE00), "se_addi", Fm::vx_oimm},
    {H(0x2200), hm(0xFE00), "se_cmpli", Fm::vx_oimm},
    {H(0x2400), hm(0xFE00), "se_subi", Fm::vx_oimm},
    {H(0x2600), hm(0xFE00), "se_subi.", Fm::vx_oimm},
    {H(0x2A00), hm(0xFE00), "se_cmpi", Fm::vx_ui5},
    {H(0x2C00), hm(0xFE00), "se_bmaski", Fm::vx_ui5},
    {H(0x2E00), hm(0xFE00), "se_andi", Fm::vx_ui5},
    {H(0x4000), hm(0xFF00), "se_srw", Fm::vx_vy},
    {H(0x4100), hm(0xFF00), "se_sraw", Fm::vx_vy},
    {H(0x4200), hm(0xFF00), "se_slw", Fm::vx_vy},
    {H(0x4400), hm(0xFF00), "se_or", Fm::vx_vy},
    {H(0x4500), hm(0xFF00), "se_andc", Fm::vx_vy},
    {H(0x4600), hm(0xFF00), "se_and", Fm::vx_vy},
    {H(0x4700), hm(0xFF00), "se_and.", Fm::vx_vy},
    {H(0x4800), hm(0xF800), "se_li", Fm::vx_ui7},
    {H(0x6000), hm(0xFE00), "se_bclri", Fm::vx_ui5},
    {H(0x6200), hm(0xFE00), "se_bgeni", Fm::vx_ui5},
    {H(0x6400), hm(0xFE00), "se_bseti", Fm::vx_ui5},
    {H(0x6600), hm(0xFE00), "se_btsti", Fm::vx_ui5},
    {H(0x6800), hm(0xFE00), "se_srwi", Fm::vx_ui5},
    {H(0x6A00), hm(0xFE00), "se_srawi", Fm::vx_ui5},
    {H(0x6C00), hm(0xFE00), "se_slwi", Fm::vx_ui5},
    {H(0x8000), hm(0xF000), "se_lbz", Fm::vz_sd4_1, A::r1},
    {H(0x9000), hm(0xF000), "se_stb", Fm::vz_sd4_1, A::w1},
    {H(0xA000), hm(0xF000), "se_lhz", Fm::vz_sd4_2, A::r2},
    {H(0xB000), hm(0xF000), "se_sth", Fm::vz_sd4_2, A::w2},
    {H(0xC000), hm(0xF000), "se_lwz", Fm::vz_sd4_4, A::r4},
    {H(0xD000), hm(0xF000), "se_stw", Fm::vz_sd4_4, A::w4},
    {H(0xE000), hm(0xF800), "se_bc", Fm::bo16_bi16_rel, A::none, 0, Al::se_bc, always, pfl_direct_cond},
    {H(0xE800), hm(0xFF00), "se_b", Fm::rel8, A::none, 0, Al::none, always, pfl_direct},
    {H(0xE900), hm(0xFF00), "se_bl", Fm::rel8, A::none, 0, Al::none, always, pfl_direct | pfl_link},
};

// Primary 6: the D8 forms (bit 15 clear, extended opcode in bits 8-11) and
// the SCI8 forms (bits 12-15, Rc in bit 11).
constexpr uint32_t D8(uint32_t xo) { return P(6) | (xo << 8); }
// Covers the primary opcode, bit 15 and bits 8-11. D8(2) is 0x18000200. Bits 12-14 are neither
// tested nor read by an operand, so a word that has them set still matches and ppc_used_bits
// leaves them out as reserved.
constexpr uint32_t d8m = 0xFC008F00u;
// The opcodes used below run from 8 to 14, so bit 15 is set in each of them. That keeps these
// forms apart from the D8 forms under the same primary opcode: SCI8(8) is 0x18008000.
constexpr uint32_t SCI8(uint32_t xo) { return P(6) | (xo << 12); }
// Leaves bit 11 free for the record bit. Rows in which bit 11 selects the instruction must add
// 0x800 to this mask.
constexpr uint32_t sci8m = 0xFC00F000u;
// The extended opcode fills bits 11-15: I16(17) is 0x70008800. The values used below are all above
// 16, so bit 15 is set, while `e_li` under the same primary opcode demands that it is clear.
constexpr uint32_t I16(uint32_t xo) { return P(28) | (xo << 11); }
// The remaining bits hold one register and an immediate split in two. The `i16a` fields take bits
// 21-25 and 0-10 and leave RA free; the `i16l` fields take bits 16-20 and 0-10 and leave RD free.
constexpr uint32_t i16m = 0xFC00F800u;
// The record bit is bit 11 here because the SCI8 immediate takes up bits 0-10, bit 0 included.
constexpr uint8_t rc11 = sx_rc11;

// Rows that share a primary opcode must be told apart by their masks. `e_mulli` and `e_cmpi` have
// the same extended opcode 10 and differ in bit 11, so neither can take `rc11`. `e_rlwimi` and
// `e_rlwinm` differ in bit 0 and so have no record suffix. `e_b` is 0x78000000 and tests that bit
// 25 is clear, while `e_bc` is 0x7A000000 with bit 25 set; both leave bit 0 free for the link
// suffix. A dot that is part of a name, as in `e_add2i.`, belongs to the instruction and depends
// on no bit.
constexpr ppc_insn_desc vle32_list[] = {
    {D8(0), d8m, "e_lbzu", Fm::rd_d8, A::r1},
    {D8(1), d8m, "e_lhzu", Fm::rd_d8, A::r2},
    {D8(2), d8m, "e_lwzu", Fm::rd_d8, A::r4},
    {D8(3), d8m, "e_lhau", Fm::rd_d8, A::r2},
    {D8(4), d8m, "e_stbu", Fm::rd_d8, A::w1},
    {D8(5), d8m, "e_sthu", Fm::rd_d8, A::w2},
    {D8(6), d8m, "e_stwu", Fm::rd_d8, A::w4},
    {D8(8), d8m, "e_lmw", Fm::rd_d8, A::r_multiple},
    {D8(9), d8m, "e_stmw", Fm::rd_d8, A::w_multiple},
    {SCI8(8), sci8m, "e_addi", Fm::rd_ra_sci8, A::none, rc11},
    {SCI8(9), sci8m, "e_addic", Fm::rd_ra_sci8, A::none, rc11},
    {SCI8(10), sci8m | 0x800u, "e_mulli", Fm::rd_ra_sci8},
    {SCI8(10) | 0x800u, sci8m | 0x800u, "e_cmpi", Fm::crd32_ra_sci8},
    {SCI8(11), sci8m, "e_subfic", Fm::rd_ra_sci8, A::none, rc11},
    {SCI8(12), sci8m, "e_andi", Fm::ra_rs_sci8, A::none, rc11},
    {SCI8(13), sci8m, "e_ori", Fm::ra_rs_sci8, A::none, rc11},
    {SCI8(14), sci8m, "e_xori", Fm::ra_rs_sci8, A::none, rc11},
    {P(7), pm, "e_add16i", Fm::rd_ra_simm},
    {P(12), pm, "e_lbz", Fm::rd_disp, A::r1},
    {P(13), pm, "e_stb", Fm::rd_disp, A::w1},
    {P(14), pm, "e_lha", Fm::rd_disp, A::r2},
    {P(20), pm, "e_lwz", Fm::rd_disp, A::r4},
    {P(21), pm, "e_stw", Fm::rd_disp, A::w4},
    {P(22), pm, "e_lhz", Fm::rd_disp, A::r2},
    {P(23), pm, "e_sth", Fm::rd_disp, A::w2},
    {P(28), 0xFC008000u, "e_li", Fm::rd_li20},
    {I16(17), i16m, "e_add2i.", Fm::ra_i16a},
    {I16(18), i16m, "e_add2is", Fm::ra_i16a_shifted},
    {I16(19), i16m, "e_cmp16i", Fm::ra_i16a},
    {I16(20), i16m, "e_mull2i", Fm::ra_i16a},
    {I16(21), i16m, "e_cmpl16i", Fm::ra_i16a_u},
    {I16(22), i16m, "e_cmph16i", Fm::ra_i16a},
    {I16(23), i16m, "e_cmphl16i", Fm::ra_i16a_u},
    {I16(24), i16m, "e_or2i", Fm::rd_i16l},
    {I16(25), i16m, "e_and2i.", Fm::rd_i16l},
    {I16(26), i16m, "e_or2is", Fm::rd_i16l_shifted},
    {I16(28), i16m, "e_lis", Fm::rd_i16l_shifted},
    {I16(29), i16m, "e_and2is.", Fm::rd_i16l_shifted},
    {P(29), 0xFC000001u, "e_rlwimi", Fm::rlw_imm},
    {P(29) | 1, 0xFC000001u, "e_rlwinm", Fm::rlw_imm},
    {P(30), 0xFE000000u, "e_b", Fm::rel24, A::none, lk, Al::none, always, pfl_direct},
    {P(30) | (8u << 22), 0xFFC00000u, "e_bc", Fm::bo32_bi32_rel15, A::none, lk, Al::e_bc, always,
     pfl_direct_cond},
};

// VLE's opcode-31 table checks that the register fields a form does not
// read are 0: the masks below include them.
constexpr uint32_t unused_fields(ppc_form form) {
    // Collects the bits of all operands first, since one operand may reach into two register
    // fields: `F::spr` covers both RA and RB.
    uint32_t used = 0;
    // Evaluated while the list is built by the compiler, so it needs the constexpr lookup from
    // ppc_forms.h; ppc_form_of is an ordinary function and would not do.
    for (const ppc_operand_spec& op : ppc_form_desc_of(form).ops) used |= ppc_field_bits(op.field) | ppc_field_bits(op.aux);
    uint32_t unused = 0;
    // A register field counts as used as soon as an operand reads one of its bits, and then none
    // of it is forced to 0. `Fm::ucrfd` reads only bits 23-25, so bits 21-22 stay out of the mask
    // too. `Fm::e_bit` reads bit 15, which lies in the RB field, so only RD and RA are returned:
    // 0x03FF0000.
    for (uint32_t field : {rd_bits, ra_bits, rb_bits})
        if (!(used & field)) unused |= field;
    // With `Fm::none` this is all three fields, 0x03FFF800; with `Fm::rd` it is RA and RB,
    // 0x001FF800.
    return unused;
}

// Builds one opcode-31 record. `mask` is the bare mask of the encoding, `xm`, `xom` or `am`; the
// operand form adds the rest. `flow` directly follows `alias` here, unlike in ppc_insn_desc, where
// the gate stands between them.
constexpr ppc_insn_desc V(uint32_t xo, uint32_t mask, const char* name, ppc_form form, ppc_access access = A::none,
                          uint8_t suffix = 0, ppc_alias alias = Al::none, uint16_t flow = 0) {
    // X leaves the register fields of the match 0, so adding a field to the mask means that it
    // must be 0 in the word. For `mfcr` the match is 0x7C000026 and the mask 0xFC0007FE |
    // 0x001FF800 = 0xFC1FFFFE. Changing a row's form thus also changes which words it accepts.
    return {X(31, xo), mask | unused_fields(form), name, form, access, suffix, alias, always, flow};
}

// The mask given in a row must fit its suffixes: `oe_rc` goes with `xom`, which leaves bit 10
// free, so that `add` (266) also matches with OE set, where bits 1-10 read 266 + 512 = 778. `isel`
// uses `am` and tests only bits 1-5 of the extended opcode, because bits 6-10 hold its last
// operand. The `ucr` and `_num` forms give CR fields and SPR or DCR numbers as plain numbers.
constexpr ppc_insn_desc vle31_list[] = {
    V(0, xm, "cmp", Fm::ucrfd_l_ra_rb),
    V(4, xm, "tw", Fm::to_ra_rb, A::none, 0, Al::tw),
    V(8, xom, "subfc", Fm::rd_ra_rb, A::none, oe_rc),
    V(10, xom, "addc", Fm::rd_ra_rb, A::none, oe_rc),
    V(11, xm, "mulhwu", Fm::rd_ra_rb, A::none, rc),
    V(14, xm, "e_cmph", Fm::ucrd_ra_rb),
    V(15, am, "isel", Fm::rd_ra_rb_ubc),
    V(16, xm, "e_mcrf", Fm::ucrd_ucrs),
    V(19, xm, "mfcr", Fm::rd),
    V(20, xm, "lwarx", Fm::rd_ra_rb, A::r4),
    V(22, xm, "icbt", Fm::ct_ra_rb),
    V(23, xm, "lwzx", Fm::rd_ra_rb, A::r4),
    V(24, xm, "slw", Fm::ra_rs_rb, A::none, rc),
    V(26, xm, "cntlzw", Fm::ra_rs, A::none, rc),
    V(28, xm, "and", Fm::ra_rs_rb, A::none, rc),
    V(32, xm, "cmpl", Fm::ucrfd_l_ra_rb),
    V(33, xm, "e_crnor", Fm::crb3),
    V(40, xom, "subf", Fm::rd_ra_rb, A::none, oe_rc),
    V(46, xm, "e_cmphl", Fm::ucrd_ra_rb),
    V(54, xm, "dcbst", Fm::ra_rb),
    V(55, xm, "lwzux", Fm::rd_ra_rb, A::r4),
    V(56, xm, "e_slwi", Fm::ra_rs_sh, A::none, rc),
    V(60, xm, "andc", Fm::ra_rs_rb, A::none, rc),
    V(75, xm, "mulhw", Fm::rd_ra_rb, A::none, rc),
    V(83, xm, "mfmsr", Fm::rd),
    V(86, xm, "dcbf", Fm::ra_rb),
    V(87, xm, "lbzx", Fm::rd_ra_rb, A::r1),
    V(104, xom, "neg", Fm::rd_ra, A::none, oe_rc),
    V(119, xm, "lbzux", Fm::rd_ra_rb, A::r1),
    V(124, xm, "nor", Fm::ra_rs_rb, A::none, rc, Al::nor),
    V(129, xm, "e_crandc", Fm::crb3),
    V(131, xm, "wrtee", Fm::rd),
    V(136, xom, "subfe", Fm::rd_ra_rb, A::none, oe_rc),
    V(138, xom, "adde", Fm::rd_ra_rb, A::none, oe_rc),
    V(144, xm, "mtcrf", Fm::crm_rs),
    V(146, xm, "mtmsr", Fm::rd, A::none, 0, Al::none, pfl_writes_msr),
    V(150, xm, "stwcx.", Fm::rd_ra_rb, A::w4),
    V(151, xm, "stwx", Fm::rd_ra_rb, A::w4),
    V(163, xm, "wrteei", Fm::e_bit),
    V(183, xm, "stwux", Fm::rd_ra_rb, A::w4),
    V(193, xm, "e_crxor", Fm::crb3),
    V(200, xom, "subfze", Fm::rd_ra, A::none, oe_rc),
    V(202, xom, "addze", Fm::rd_ra, A::none, oe_rc),
    V(215, xm, "stbx", Fm::rd_ra_rb, A::w1),
    V(225, xm, "e_crnand", Fm::crb3),
    V(232, xom, "subfme", Fm::rd_ra, A::none, oe_rc),
    V(234, xom, "addme", Fm::rd_ra, A::none, oe_rc),
    V(235, xom, "mullw", Fm::rd_ra_rb, A::none, oe_rc),
    V(246, xm, "dcbtst", Fm::ct_ra_rb),
    V(247, xm, "stbux", Fm::rd_ra_rb, A::w1),
    V(257, xm, "e_crand", Fm::crb3),
    V(266, xom, "add", Fm::rd_ra_rb, A::none, oe_rc),
    V(275, xm, "mfapidi", Fm::rd_ra),
    V(278, xm, "dcbt", Fm::ct_ra_rb),
    V(279, xm, "lhzx", Fm::rd_ra_rb, A::r2),
    V(280, xm, "e_rlw", Fm::ra_rs_rb, A::none, rc),
    V(284, xm, "eqv", Fm::ra_rs_rb, A::none, rc),
    V(289, xm, "e_creqv", Fm::crb3),
    V(311, xm, "lhzux", Fm::rd_ra_rb, A::r2),
    V(312, xm, "e_rlwi", Fm::ra_rs_sh, A::none, rc),
    V(316, xm, "xor", Fm::ra_rs_rb, A::none, rc),
    V(323, xm, "mfdcr", Fm::rd_dcr_num),
    V(339, xm, "mfspr", Fm::rd_spr_num, A::spr_read, 0, Al::vle_mfspr),
    V(343, xm, "lhax", Fm::rd_ra_rb, A::r2),
    V(375, xm, "lhaux", Fm::rd_ra_rb, A::r2),
    V(407, xm, "sthx", Fm::rd_ra_rb, A::w2),
    V(412, xm, "orc", Fm::ra_rs_rb, A::none, rc),
    V(417, xm, "e_crorc", Fm::crb3),
    V(439, xm, "sthux", Fm::rd_ra_rb, A::w2),
    V(444, xm, "or", Fm::ra_rs_rb, A::none, rc, Al::or_),
    V(449, xm, "e_cror", Fm::crb3),
    V(451, xm, "mtdcr", Fm::dcr_num_rs),
    V(459, xom, "divwu", Fm::rd_ra_rb, A::none, oe_rc),
    V(467, xm, "mtspr", Fm::spr_num_rs, A::spr_write, 0, Al::vle_mtspr),
    V(470, xm, "dcbi", Fm::ra_rb),
    V(476, xm, "nand", Fm::ra_rs_rb, A::none, rc),
    V(491, xom, "divw", Fm::rd_ra_rb, A::none, oe_rc),
    V(512, xm, "mcrxr", Fm::ucrfd),
    V(534, xm, "lwbrx", Fm::rd_ra_rb, A::r4),
    V(536, xm, "srw", Fm::ra_rs_rb, A::none, rc),
    V(566, xm, "tlbsync", Fm::none),
    V(568, xm, "e_srwi", Fm::ra_rs_sh, A::none, rc),
    V(598, xm, "msync", Fm::none),
    V(661, xm, "stswx", Fm::none, A::w4, rc),
    V(662, xm, "stwbrx", Fm::rd_ra_rb, A::w4, rc),
    V(725, xm, "stswi", Fm::none, A::w4),
    V(758, xm, "dcba", Fm::ra_rb),
    V(786, xm, "tlbivax", Fm::ra_rb),
    V(790, xm, "lhbrx", Fm::rd_ra_rb, A::r2),
    V(792, xm, "sraw", Fm::ra_rs_rb, A::none, rc),
    V(824, xm, "srawi", Fm::ra_rs_sh, A::none, rc),
    V(854, xm, "mbar", Fm::mo),
    V(914, xm, "tlbsx", Fm::ra_rb),
    V(918, xm, "sthbrx", Fm::rd_ra_rb, A::w2),
    V(922, xm, "extsh", Fm::ra_rs, A::none, rc),
    V(946, xm, "tlbre", Fm::none),
    V(954, xm, "extsb", Fm::ra_rs, A::none, rc),
    V(978, xm, "tlbwe", Fm::none),
    V(982, xm, "icbi", Fm::ra_rb),
    V(1014, xm, "dcbz", Fm::ra_rb),
};

// Indexed by bits 20-31, the top 12 bits of the halfword. The rows from `se_illegal` to `se_rfdi`
// agree in all of these and differ only in bits 16-19, so the index alone cannot tell them apart
// and the full match is still needed.
constexpr ppc_family vle16_family = family_index<vle16_list, 20, 12>::make("VLE 16-bit", always, 64, true);
// Indexed by the primary opcode alone, so all D8 and SCI8 rows share one slot and so do `e_li` and
// the I16 rows. Their masks do the rest.
constexpr ppc_family vle32_family = family_index<vle32_list, 26, 6>::make("VLE 32-bit", always, 64, true);
// Indexed by bits 1-10, the full extended opcode. Bits that a row's mask leaves free spread it
// over several slots: two for an `xom` row, and 32 for `isel`, whose free bits are 6-10.
constexpr ppc_family vle31_family = family_index<vle31_list, 1, 10>::make("VLE opcode 31", always, 31, true);

}  // namespace

// The family objects are local to this source file, so these three functions are the way to reach
// them from outside. The references, and the list and index pointers inside the records, refer to
// static constants: they stay valid for the whole program and the caller owns nothing.
const ppc_family& ppc_family_vle16() { return vle16_family; }
const ppc_family& ppc_family_vle32() { return vle32_family; }
const ppc_family& ppc_family_vle31() { return vle31_family; }

}  // namespace ksx

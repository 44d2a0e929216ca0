// The instruction description shared by the disassembler, the simulator and
// the assembler: one `ppc_insn_desc` per instruction (its encoding as match
// and mask, base name, feature gate, operand form, data access rule, flow
// flags, suffix rules and simplified-mnemonic group), in constexpr lists
// per family (ppc_lists.h).
//
// An operand form is a list of up to five operands, each an operand kind
// (how it prints: register, immediate, displacement ...) and the field it
// is read from. Fields are computed from the word by ppc_field_value, so a
// list record holds no code.
#pragma once
#include <cstdint>
#include <span>

#include "ppc/ppc_features.h"
#include "ppc/ppc_fields.h"

namespace ksx {

// --- operand kinds: how an operand prints ---------------------------------------
enum class ppc_opnd : uint8_t {
    end,     // no operand: ends the list
    gpr,     // general register number
    fpr,     // floating-point register number
    vr,      // vector register number
    crf,     // CR field 0-7
    crbit,   // CR bit 0-31 (condition names in the simplified style)
    uimm,    // unsigned number
    simm,    // number, may be replaced by a symbol
    number,  // number (the TO field of traps)
    disp,    // displacement and base register (aux)
    target,  // the whole b/bc word; the target is computed when printed
    spr,     // SPR or TBR number
    pmr,     // performance-monitor register number
    dcr,     // device control register number
    sr,      // segment register number
    rel,     // signed byte displacement from the instruction address
    word,    // a raw value in hexadecimal (undefined words, align, data)
};

// --- fields ------------------------------------------------------------------------
enum class ppc_field : uint8_t {
    none,
    rd, ra, rb, rc6, me,          // bits 21-25, 16-20, 11-15, 6-10, 1-5
    crfd, crfs,                   // bits 23-25, 18-20
    crfs_low,                     // bits 0-2 (evsel)
    l,                            // bit 21
    simm, uimm, neg_simm,         // bits 0-15
    shifted_uimm,                 // bits 0-15 shifted left 16
    word,                         // the whole word
    spr, sr, crm, fm, imm4, strm, vsh, e_bit,
    bi_field,                     // BI / 4: the CR field of a branch condition
    ev_d8, ev_d4, ev_d2,          // SPE displacement: bits 11-15 times 8, 4, 2
    de,                           // DE form: signed 12-bit displacement in bits 4-15
    ins_n,                        // ME - MB + 1
    ext_n,                        // 32 - MB
    ext_b,                        // (SH + MB) mod 32
    mb_plus_sh,                   // MB + SH
    me_inv,                       // 31 - ME
    me_plus_1,                    // ME + 1
    // VLE
    vrx, vry, varx, vary, voimm, vui5, vui7, vsd4_1, vsd4_2, vsd4_4, vbd8, vbo16, vbi16,
    vd8, vsci8, vli20, vi16a, vi16a_shifted, vi16l, vi16l_shifted, vbd24, vbd15,
    vbo32, vbi32, vbi32_field, vcrd32, vi16a_u,
    count_
};

constexpr uint32_t ppc_field_value(ppc_field f, uint32_t w) {
    switch (f) {
    case ppc_field::none: return 0;
    case ppc_field::rd: return insn_rd(w);
    case ppc_field::ra: return insn_ra(w);
    case ppc_field::rb: return insn_rb(w);
    case ppc_field::rc6: return insn_mb(w);
    case ppc_field::me: return insn_me(w);
    case ppc_field::crfd: return insn_crfd(w);
    case ppc_field::crfs: return insn_crfs(w);
    case ppc_field::crfs_low: return w & 7;
    case ppc_field::l: return insn_l(w);
    case ppc_field::simm: return insn_simm(w);
    case ppc_field::uimm: return insn_uimm(w);
    case ppc_field::neg_simm: return 0u - insn_simm(w);
    case ppc_field::shifted_uimm: return insn_uimm(w) << 16;
    case ppc_field::word: return w;
    case ppc_field::spr: return insn_spr(w);
    case ppc_field::sr: return insn_sr(w);
    case ppc_field::crm: return insn_crm(w);
    case ppc_field::fm: return insn_fm(w);
    case ppc_field::imm4: return insn_imm4(w);
    case ppc_field::strm: return insn_strm(w);
    case ppc_field::vsh: return insn_vsh(w);
    case ppc_field::e_bit: return (w >> 15) & 1;
    case ppc_field::bi_field: return insn_ra(w) >> 2;
    case ppc_field::ev_d8: return insn_rb(w) * 8;
    case ppc_field::ev_d4: return insn_rb(w) * 4;
    case ppc_field::ev_d2: return insn_rb(w) * 2;
    case ppc_field::de: return uint32_t(int32_t(int16_t(w & 0xFFF0)) >> 4);
    case ppc_field::ins_n: return (insn_me(w) - insn_mb(w) + 1) & 0xFFFFFFFFu;
    case ppc_field::ext_n: return 32 - insn_mb(w);
    case ppc_field::ext_b: return (insn_rb(w) + insn_mb(w)) & 31;
    case ppc_field::mb_plus_sh: return insn_mb(w) + insn_rb(w);
    case ppc_field::me_inv: return 31 - insn_me(w);
    case ppc_field::me_plus_1: return insn_me(w) + 1;
    case ppc_field::vrx: return vle_rx(w);
    case ppc_field::vry: return vle_ry(w);
    case ppc_field::varx: return vle_arx(w);
    case ppc_field::vary: return vle_ary(w);
    case ppc_field::voimm: return vle_oimm(w);
    case ppc_field::vui5: return vle_ui5(w);
    case ppc_field::vui7: return vle_ui7(w);
    case ppc_field::vsd4_1: return vle_sd4(w);
    case ppc_field::vsd4_2: return vle_sd4(w) * 2;
    case ppc_field::vsd4_4: return vle_sd4(w) * 4;
    case ppc_field::vbd8: return vle_bd8(w);
    case ppc_field::vbo16: return vle_bo16(w);
    case ppc_field::vbi16: return vle_bi16(w);
    case ppc_field::vd8: return vle_d8(w);
    case ppc_field::vsci8: return vle_sci8(w);
    case ppc_field::vli20: return vle_li20(w);
    case ppc_field::vi16a: return uint32_t(int32_t(int16_t(vle_i16a(w))));
    case ppc_field::vi16a_shifted: return vle_i16a(w) << 16;
    case ppc_field::vi16l: return vle_i16l(w);
    case ppc_field::vi16l_shifted: return vle_i16l(w) << 16;
    case ppc_field::vbd24: return vle_bd24(w);
    case ppc_field::vbd15: return vle_bd15(w);
    case ppc_field::vbo32: return vle_bo32(w);
    case ppc_field::vbi32: return vle_bi32(w);
    case ppc_field::vbi32_field: return vle_bi32(w) >> 2;
    case ppc_field::vcrd32: return vle_crd32(w);
    case ppc_field::vi16a_u: return vle_i16a(w);
    case ppc_field::count_: break;
    }
    return 0;
}

// The bits of the word a field reads (for the checks of reserved bits).
constexpr uint32_t ppc_field_bits(ppc_field f) {
    switch (f) {
    case ppc_field::rd: return 0x03E00000u;
    case ppc_field::ra: return 0x001F0000u;
    case ppc_field::rb: case ppc_field::ev_d8: case ppc_field::ev_d4: case ppc_field::ev_d2: return 0x0000F800u;
    case ppc_field::rc6: return 0x000007C0u;
    case ppc_field::me: return 0x0000003Eu;
    case ppc_field::crfd: return 0x03800000u;
    case ppc_field::crfs: return 0x001C0000u;
    case ppc_field::crfs_low: return 0x7u;
    case ppc_field::l: return 0x00200000u;
    case ppc_field::simm: case ppc_field::uimm: case ppc_field::neg_simm: case ppc_field::shifted_uimm: return 0xFFFFu;
    case ppc_field::de: return 0xFFF0u;
    case ppc_field::word: return 0x03FFFFFFu;
    case ppc_field::spr: return 0x001FF800u;
    case ppc_field::sr: return 0x000F0000u;
    case ppc_field::crm: return 0x000FF000u;
    case ppc_field::fm: return 0x01FE0000u;
    case ppc_field::imm4: return 0x0000F000u;
    case ppc_field::strm: return 0x00600000u;
    case ppc_field::vsh: return 0x000003C0u;
    case ppc_field::e_bit: return 0x00008000u;
    case ppc_field::bi_field: return 0x001C0000u;
    case ppc_field::ins_n: case ppc_field::ext_n: case ppc_field::me_inv: case ppc_field::me_plus_1: return 0x7FEu;
    case ppc_field::ext_b: case ppc_field::mb_plus_sh: return 0xFFC0u;
    case ppc_field::vrx: case ppc_field::varx: return 0x000F0000u;
    case ppc_field::vry: case ppc_field::vary: return 0x00F00000u;
    case ppc_field::voimm: case ppc_field::vui5: return 0x01F00000u;
    case ppc_field::vui7: return 0x07F00000u;
    case ppc_field::vsd4_1: case ppc_field::vsd4_2: case ppc_field::vsd4_4: return 0x0F000000u;
    case ppc_field::vbd8: return 0x00FF0000u;
    case ppc_field::vbo16: return 0x04000000u;
    case ppc_field::vbi16: return 0x03000000u;
    case ppc_field::vd8: return 0xFFu;
    case ppc_field::vsci8: return 0x7FFu;
    case ppc_field::vli20: return 0x001F7FFFu;
    case ppc_field::vi16a: case ppc_field::vi16a_u: case ppc_field::vi16a_shifted: return 0x03E007FFu;
    case ppc_field::vi16l: case ppc_field::vi16l_shifted: return 0x001F07FFu;
    case ppc_field::vbd24: return 0x01FFFFFEu;
    case ppc_field::vbd15: return 0x0000FFFEu;
    case ppc_field::vbo32: return 0x00300000u;
    case ppc_field::vbi32: case ppc_field::vbi32_field: return 0x000F0000u;
    case ppc_field::vcrd32: return 0x00600000u;
    default: return 0;
    }
}

struct ppc_operand_spec {
    ppc_opnd kind = ppc_opnd::end;
    ppc_field field = ppc_field::none;
    ppc_field aux = ppc_field::none;  // the base register of a displacement
};

// --- operand forms ---------------------------------------------------------------
enum class ppc_form : uint8_t {
    none,
    // integer
    rd_ra_simm, rd_ra_uimm, rd_simm, rd_uimm, rd_ra, rd_ra_negsimm, ra_rs_uimm, ra_rs,
    crfd_l_ra_simm, crfd_l_ra_uimm, crfd_l_ra_rb, crfd_ra_simm, crfd_ra_uimm, crfd_ra_rb,
    ra_simm, ra_uimm, ra_rb, l_ra_simm, l_ra_uimm, l_ra_rb,
    rlw_imm, rlw_reg, ra_rs_rb, ra_rs_sh, ra_rs_mb, ra_rs_me_inv, inslwi, extrwi, clrlslwi, extlwi,
    rd_disp, frd_disp, rd_de, frd_de, rd_ra_rb, frd_ra_rb, vd_ra_rb, rb, rd, crfd, crfd_crfs, crb3, crb1, crb2,
    to_ra_rb, to_ra_simm, rd_spr, spr_rs, rd_dcr, dcr_rs, rd_pmr, pmr_rs, rd_sr, sr_rs, rd_rb,
    crm_rs, ct_ra_rb, rd_ra_nb, e_bit, rd_ra_ws, mo, ra_rb_strm, strm, rd_ra_rb_bc,
    // branches
    bo_bi_target, target, bo_bi, bi_target, crf_target, bi, crf_bi,
    // floating point
    frd_fra_frb, frd_frb, frd_fra_frc, frd_fra_frc_frb, crfd_fra_frb, crbd, crfd_imm, frd, fm_frb,
    // AltiVec
    vd_va_vb, vd_va_vb_vc, vd_va_vb_sh, vd_vb_uimm, vd_vb, vd_simm5, vd, vb,
    // SPE
    rd_rb_uimm5, rd_uimm5_rb, rd_ra_uimm5, rd_simm5, rd_ra_rb_crfs, rd_evd8, rd_evd4, rd_evd2,
    // VLE 16-bit
    vx, vx_vy, varx_vy, vx_vary, vx_oimm, vx_ui5, vx_ui7, vz_sd4_1, vz_sd4_2, vz_sd4_4,
    bo16_bi16_rel, rel8,
    // VLE 32-bit
    rd_d8, rd_ra_sci8, ra_rs_sci8, crd32_ra_sci8, rd_li20, ra_i16a, ra_i16a_u, ra_i16a_shifted, rd_i16l, rd_i16l_shifted,
    rel24, bo32_bi32_rel15, rel15, crf32_rel15,
    ucrfd_l_ra_rb, ucrfd, rd_spr_num, spr_num_rs, rd_dcr_num, dcr_num_rs, rd_ra_rb_ubc, ucrd_ra_rb, ucrd_ucrs,
    count_
};

struct ppc_form_desc {
    ppc_operand_spec ops[5];
};

// --- data access rules -------------------------------------------------------------
enum class ppc_access : uint8_t {
    none,
    r1, r2, r4, r8, w1, w2, w4, w8,
    r_multiple, w_multiple,  // lmw, stmw: (32 - rD) x 4
    r_nb, w_nb,              // lswi, stswi: NB as coded
    spr_read, spr_write,     // mfspr, mtspr of SPR 22 or 280-1021 with spr_data_access
};

// Access kinds of the disassembler's effect note.
inline constexpr uint8_t ppc_access_read = 1;
inline constexpr uint8_t ppc_access_write = 2;

// --- suffix rules ---------------------------------------------------------------------
enum ppc_suffix : uint8_t {
    sx_oe = 1 << 0,    // bit 10 set: "o"
    sx_rc = 1 << 1,    // bit 0 set: "."
    sx_lk = 1 << 2,    // bit 0 set: "l"
    sx_aa = 1 << 3,    // bit 1 set: "a"
    sx_rc11 = 1 << 4,  // bit 11 set: "." (VLE SCI8 forms)
};

// --- flow flags -------------------------------------------------------------------------
enum ppc_flow : uint32_t {
    pfl_direct = 0x001,       // direct branch, unconditional
    pfl_direct_cond = 0x002,  // direct branch, conditional
    pfl_indirect = 0x004,     // indirect transfer, unconditional
    pfl_indirect_cond = 0x008,
    pfl_return = 0x010,       // through the link register without link
    pfl_link = 0x040,         // a call
    pfl_undefined = 0x080,    // set by the frame for an undefined word
    pfl_writes_lr = 0x400,
    pfl_writes_msr = 0x800,
};

// --- groups of simplified-mnemonic rules ---------------------------------------
// A record names the group of rules that the simplified style tries on it;
// the rules themselves belong to the disassembler.
enum class ppc_alias : uint8_t {
    none, addi, addis, addic, addic_dot, ori, or_, nor, cmpi, cmpli, cmp, cmpl, crxor, creqv, cror, crnor, rlwnm,
    evor, evnor, isel, tlbwe, rlwimi, rlwinm, bc, bclr, bcctr, tw, twi, mfspr, mtspr, mftb, vle_mfspr, vle_mtspr,
    se_bc, e_bc, count_
};

struct ppc_insn_desc {
    uint32_t match;
    uint32_t mask;
    const char* name;
    ppc_form form;
    ppc_access access = ppc_access::none;
    uint8_t suffix = 0;
    ppc_alias alias = ppc_alias::none;
    ppc_gate gate = {};
    uint16_t flow = 0;
    // Words of the encoding that are nonetheless not this instruction
    // (twi with TO = 31): (word & not_mask) == not_match.
    uint32_t not_mask = 0;
    uint32_t not_match = 0;
};

using ppc_insn_list = std::span<const ppc_insn_desc>;

const ppc_form_desc& ppc_form_of(ppc_form f);
// The bits of a word that the record's encoding and operands read; the
// others are reserved.
uint32_t ppc_used_bits(const ppc_insn_desc& d);

}  // namespace ksx

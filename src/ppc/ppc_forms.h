// The operand forms: for each form its operands in order. A header so that
// the lists can read the forms at compile time.
#pragma once
#include <array>

#include "ppc/ppc_insn.h"

namespace ksx {

namespace ppc_forms_detail {


using F = ppc_field;
using K = ppc_opnd;

// The helpers from here to `sr` pair a kind, which decides how an operand prints, with the field
// its value is read from. The compiler does not check that the two fit: `F::rd` serves as a
// general, floating-point or vector register and also as a plain number, depending only on the
// helper around it.
inline constexpr ppc_operand_spec gpr(F f) { return {K::gpr, f, F::none}; }
inline constexpr ppc_operand_spec fpr(F f) { return {K::fpr, f, F::none}; }
inline constexpr ppc_operand_spec vr(F f) { return {K::vr, f, F::none}; }
// Needs a field that already yields a CR field number. With BI = 14, `F::bi_field` gives 14 >> 2 =
// 3, while `crbit(F::ra)` keeps the whole bit number 14.
inline constexpr ppc_operand_spec crf(F f) { return {K::crf, f, F::none}; }
inline constexpr ppc_operand_spec crbit(F f) { return {K::crbit, f, F::none}; }
inline constexpr ppc_operand_spec uimm(F f) { return {K::uimm, f, F::none}; }
// Unlike `uimm`, this number may be replaced by a symbol. The kind does not settle the sign, the
// field does: `simm(F::uimm)` is the unsigned immediate and `simm(F::simm)` the signed one.
inline constexpr ppc_operand_spec simm(F f) { return {K::simm, f, F::none}; }
inline constexpr ppc_operand_spec number(F f) { return {K::number, f, F::none}; }
// The base register goes into `aux`. Both ppc_used_bits and unused_fields add the bits of `aux` to
// those of `field`; without it the base register's bits would count as unread.
inline constexpr ppc_operand_spec disp(F value, F base) { return {K::disp, value, base}; }
// Reads `F::word`, whose ppc_field_bits cover the low 26 bits. An instruction with this operand
// therefore has no reserved bits below its primary opcode.
inline constexpr ppc_operand_spec target() { return {K::target, F::word, F::none}; }
inline constexpr ppc_operand_spec rel(F f) { return {K::rel, f, F::none}; }
inline constexpr ppc_operand_spec spr(F f) { return {K::spr, f, F::none}; }
// PMR and DCR numbers sit in the same bits as an SPR number, so this helper and `dcr` fix the
// field and differ only in kind.
inline constexpr ppc_operand_spec pmr() { return {K::pmr, F::spr, F::none}; }
inline constexpr ppc_operand_spec dcr() { return {K::dcr, F::spr, F::none}; }
inline constexpr ppc_operand_spec sr() { return {K::sr, F::sr, F::none}; }

// A row carries its own form value, so build_forms can place it by that value and not by its
// position in the list.
struct form_entry {
    ppc_form form;
    // Slots that a row leaves out keep the kind `end` and the field `none`: they end the operand
    // list and add no bits to a mask. A sixth operand does not compile.
    ppc_form_desc desc;
};

// Rows may stand in any order, but each form below `count_` needs exactly one, `none` included.
// Operands are listed as they print, not as they lie in the word: the `ra_rs` forms put RA first
// and then the source register, which is read from the `rd` bits. Some operands are computed from
// several fields. For `extrwi`, SH = 12 and MB = 24 print as 32 - 24 = 8 and (12 + 24) mod 32 = 4;
// for `clrlslwi`, SH = 2 and MB = 22 print as 24 and 2.
inline constexpr form_entry form_entries[] = {
    {ppc_form::none, {}},
    {ppc_form::rd_ra_simm, {{gpr(F::rd), gpr(F::ra), simm(F::simm)}}},
    {ppc_form::rd_ra_uimm, {{gpr(F::rd), gpr(F::ra), simm(F::uimm)}}},
    {ppc_form::rd_simm, {{gpr(F::rd), simm(F::simm)}}},
    {ppc_form::rd_uimm, {{gpr(F::rd), simm(F::uimm)}}},
    {ppc_form::rd_ra, {{gpr(F::rd), gpr(F::ra)}}},
    {ppc_form::rd_ra_negsimm, {{gpr(F::rd), gpr(F::ra), simm(F::neg_simm)}}},
    {ppc_form::ra_rs_uimm, {{gpr(F::ra), gpr(F::rd), simm(F::uimm)}}},
    {ppc_form::ra_rs, {{gpr(F::ra), gpr(F::rd)}}},
    {ppc_form::crfd_l_ra_simm, {{crf(F::crfd), simm(F::l), gpr(F::ra), simm(F::simm)}}},
    {ppc_form::crfd_l_ra_uimm, {{crf(F::crfd), simm(F::l), gpr(F::ra), simm(F::uimm)}}},
    {ppc_form::crfd_l_ra_rb, {{crf(F::crfd), simm(F::l), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::crfd_ra_simm, {{crf(F::crfd), gpr(F::ra), simm(F::simm)}}},
    {ppc_form::crfd_ra_uimm, {{crf(F::crfd), gpr(F::ra), simm(F::uimm)}}},
    {ppc_form::crfd_ra_rb, {{crf(F::crfd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::ra_simm, {{gpr(F::ra), simm(F::simm)}}},
    {ppc_form::ra_uimm, {{gpr(F::ra), simm(F::uimm)}}},
    {ppc_form::ra_rb, {{gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::l_ra_simm, {{simm(F::l), gpr(F::ra), simm(F::simm)}}},
    {ppc_form::l_ra_uimm, {{simm(F::l), gpr(F::ra), simm(F::uimm)}}},
    {ppc_form::l_ra_rb, {{simm(F::l), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::rlw_imm, {{gpr(F::ra), gpr(F::rd), simm(F::rb), simm(F::rc6), simm(F::me)}}},
    {ppc_form::rlw_reg, {{gpr(F::ra), gpr(F::rd), gpr(F::rb), simm(F::rc6), simm(F::me)}}},
    {ppc_form::ra_rs_rb, {{gpr(F::ra), gpr(F::rd), gpr(F::rb)}}},
    {ppc_form::ra_rs_sh, {{gpr(F::ra), gpr(F::rd), simm(F::rb)}}},
    {ppc_form::ra_rs_mb, {{gpr(F::ra), gpr(F::rd), simm(F::rc6)}}},
    {ppc_form::ra_rs_me_inv, {{gpr(F::ra), gpr(F::rd), simm(F::me_inv)}}},
    {ppc_form::inslwi, {{gpr(F::ra), gpr(F::rd), simm(F::ins_n), simm(F::rc6)}}},
    {ppc_form::extrwi, {{gpr(F::ra), gpr(F::rd), simm(F::ext_n), simm(F::ext_b)}}},
    {ppc_form::clrlslwi, {{gpr(F::ra), gpr(F::rd), simm(F::mb_plus_sh), simm(F::rb)}}},
    {ppc_form::extlwi, {{gpr(F::ra), gpr(F::rd), simm(F::me_plus_1), simm(F::rb)}}},
    {ppc_form::rd_disp, {{gpr(F::rd), disp(F::simm, F::ra)}}},
    {ppc_form::frd_disp, {{fpr(F::rd), disp(F::simm, F::ra)}}},
    {ppc_form::rd_de, {{gpr(F::rd), disp(F::de, F::ra)}}},
    {ppc_form::frd_de, {{fpr(F::rd), disp(F::de, F::ra)}}},
    {ppc_form::rd_ra_rb, {{gpr(F::rd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::frd_ra_rb, {{fpr(F::rd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::vd_ra_rb, {{vr(F::rd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::rb, {{gpr(F::rb)}}},
    {ppc_form::rd, {{gpr(F::rd)}}},
    {ppc_form::crfd, {{crf(F::crfd)}}},
    {ppc_form::crfd_crfs, {{crf(F::crfd), crf(F::crfs)}}},
    {ppc_form::crb3, {{uimm(F::rd), uimm(F::ra), uimm(F::rb)}}},
    {ppc_form::crb1, {{uimm(F::rd)}}},
    {ppc_form::crb2, {{uimm(F::rd), uimm(F::ra)}}},
    {ppc_form::to_ra_rb, {{number(F::rd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::to_ra_simm, {{number(F::rd), gpr(F::ra), simm(F::simm)}}},
    {ppc_form::rd_spr, {{gpr(F::rd), spr(F::spr)}}},
    {ppc_form::spr_rs, {{spr(F::spr), gpr(F::rd)}}},
    {ppc_form::rd_dcr, {{gpr(F::rd), dcr()}}},
    {ppc_form::dcr_rs, {{dcr(), gpr(F::rd)}}},
    {ppc_form::rd_pmr, {{gpr(F::rd), pmr()}}},
    {ppc_form::pmr_rs, {{pmr(), gpr(F::rd)}}},
    {ppc_form::rd_sr, {{gpr(F::rd), sr()}}},
    {ppc_form::sr_rs, {{sr(), gpr(F::rd)}}},
    {ppc_form::rd_rb, {{gpr(F::rd), gpr(F::rb)}}},
    {ppc_form::crm_rs, {{simm(F::crm), gpr(F::rd)}}},
    {ppc_form::ct_ra_rb, {{simm(F::rd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::rd_ra_nb, {{gpr(F::rd), gpr(F::ra), simm(F::rb)}}},
    {ppc_form::e_bit, {{simm(F::e_bit)}}},
    {ppc_form::rd_ra_ws, {{gpr(F::rd), gpr(F::ra), simm(F::rb)}}},
    {ppc_form::mo, {{simm(F::rd)}}},
    {ppc_form::ra_rb_strm, {{gpr(F::ra), gpr(F::rb), simm(F::strm)}}},
    {ppc_form::strm, {{simm(F::strm)}}},
    {ppc_form::rd_ra_rb_bc, {{gpr(F::rd), gpr(F::ra), gpr(F::rb), uimm(F::rc6)}}},
    {ppc_form::bo_bi_target, {{simm(F::rd), crbit(F::ra), target()}}},
    {ppc_form::target, {{target()}}},
    {ppc_form::bo_bi, {{simm(F::rd), crbit(F::ra)}}},
    {ppc_form::bi_target, {{crbit(F::ra), target()}}},
    {ppc_form::crf_target, {{crf(F::bi_field), target()}}},
    {ppc_form::bi, {{crbit(F::ra)}}},
    {ppc_form::crf_bi, {{crf(F::bi_field)}}},
    {ppc_form::frd_fra_frb, {{fpr(F::rd), fpr(F::ra), fpr(F::rb)}}},
    {ppc_form::frd_frb, {{fpr(F::rd), fpr(F::rb)}}},
    {ppc_form::frd_fra_frc, {{fpr(F::rd), fpr(F::ra), fpr(F::rc6)}}},
    {ppc_form::frd_fra_frc_frb, {{fpr(F::rd), fpr(F::ra), fpr(F::rc6), fpr(F::rb)}}},
    {ppc_form::crfd_fra_frb, {{crf(F::crfd), fpr(F::ra), fpr(F::rb)}}},
    {ppc_form::crbd, {{uimm(F::rd)}}},
    {ppc_form::crfd_imm, {{crf(F::crfd), simm(F::imm4)}}},
    {ppc_form::frd, {{fpr(F::rd)}}},
    {ppc_form::fm_frb, {{simm(F::fm), fpr(F::rb)}}},
    {ppc_form::vd_va_vb, {{vr(F::rd), vr(F::ra), vr(F::rb)}}},
    {ppc_form::vd_va_vb_vc, {{vr(F::rd), vr(F::ra), vr(F::rb), vr(F::rc6)}}},
    {ppc_form::vd_va_vb_sh, {{vr(F::rd), vr(F::ra), vr(F::rb), simm(F::vsh)}}},
    {ppc_form::vd_vb_uimm, {{vr(F::rd), vr(F::rb), simm(F::ra)}}},
    {ppc_form::vd_vb, {{vr(F::rd), vr(F::rb)}}},
    {ppc_form::vd_simm5, {{vr(F::rd), simm(F::ra)}}},
    {ppc_form::vd, {{vr(F::rd)}}},
    {ppc_form::vb, {{vr(F::rb)}}},
    {ppc_form::rd_rb_uimm5, {{gpr(F::rd), gpr(F::rb), simm(F::ra)}}},
    {ppc_form::rd_uimm5_rb, {{gpr(F::rd), simm(F::ra), gpr(F::rb)}}},
    {ppc_form::rd_ra_uimm5, {{gpr(F::rd), gpr(F::ra), simm(F::rb)}}},
    {ppc_form::rd_simm5, {{gpr(F::rd), simm(F::ra)}}},
    {ppc_form::rd_ra_rb_crfs, {{gpr(F::rd), gpr(F::ra), gpr(F::rb), crf(F::crfs_low)}}},
    {ppc_form::rd_evd8, {{gpr(F::rd), disp(F::ev_d8, F::ra)}}},
    {ppc_form::rd_evd4, {{gpr(F::rd), disp(F::ev_d4, F::ra)}}},
    {ppc_form::rd_evd2, {{gpr(F::rd), disp(F::ev_d2, F::ra)}}},
    {ppc_form::vx, {{gpr(F::vrx)}}},
    {ppc_form::vx_vy, {{gpr(F::vrx), gpr(F::vry)}}},
    {ppc_form::varx_vy, {{gpr(F::varx), gpr(F::vry)}}},
    {ppc_form::vx_vary, {{gpr(F::vrx), gpr(F::vary)}}},
    {ppc_form::vx_oimm, {{gpr(F::vrx), simm(F::voimm)}}},
    {ppc_form::vx_ui5, {{gpr(F::vrx), simm(F::vui5)}}},
    {ppc_form::vx_ui7, {{gpr(F::vrx), simm(F::vui7)}}},
    {ppc_form::vz_sd4_1, {{gpr(F::vry), disp(F::vsd4_1, F::vrx)}}},
    {ppc_form::vz_sd4_2, {{gpr(F::vry), disp(F::vsd4_2, F::vrx)}}},
    {ppc_form::vz_sd4_4, {{gpr(F::vry), disp(F::vsd4_4, F::vrx)}}},
    {ppc_form::bo16_bi16_rel, {{simm(F::vbo16), uimm(F::vbi16), rel(F::vbd8)}}},
    {ppc_form::rel8, {{rel(F::vbd8)}}},
    {ppc_form::rd_d8, {{gpr(F::rd), disp(F::vd8, F::ra)}}},
    {ppc_form::rd_ra_sci8, {{gpr(F::rd), gpr(F::ra), simm(F::vsci8)}}},
    {ppc_form::ra_rs_sci8, {{gpr(F::ra), gpr(F::rd), simm(F::vsci8)}}},
    {ppc_form::crd32_ra_sci8, {{crf(F::vcrd32), gpr(F::ra), simm(F::vsci8)}}},
    {ppc_form::rd_li20, {{gpr(F::rd), simm(F::vli20)}}},
    {ppc_form::ra_i16a, {{gpr(F::ra), simm(F::vi16a)}}},
    {ppc_form::ra_i16a_u, {{gpr(F::ra), simm(F::vi16a_u)}}},
    {ppc_form::ra_i16a_shifted, {{gpr(F::ra), simm(F::vi16a_shifted)}}},
    {ppc_form::rd_i16l, {{gpr(F::rd), simm(F::vi16l)}}},
    {ppc_form::rd_i16l_shifted, {{gpr(F::rd), simm(F::vi16l_shifted)}}},
    {ppc_form::rel24, {{rel(F::vbd24)}}},
    {ppc_form::bo32_bi32_rel15, {{simm(F::vbo32), simm(F::vbi32), rel(F::vbd15)}}},
    {ppc_form::rel15, {{rel(F::vbd15)}}},
    {ppc_form::crf32_rel15, {{crf(F::vbi32_field), rel(F::vbd15)}}},
    {ppc_form::ucrfd_l_ra_rb, {{uimm(F::crfd), simm(F::l), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::ucrfd, {{uimm(F::crfd)}}},
    {ppc_form::rd_spr_num, {{gpr(F::rd), simm(F::spr)}}},
    {ppc_form::spr_num_rs, {{simm(F::spr), gpr(F::rd)}}},
    {ppc_form::rd_dcr_num, {{gpr(F::rd), simm(F::spr)}}},
    {ppc_form::dcr_num_rs, {{simm(F::spr), gpr(F::rd)}}},
    {ppc_form::rd_ra_rb_ubc, {{gpr(F::rd), gpr(F::ra), gpr(F::rb), uimm(F::rc6)}}},
    {ppc_form::ucrd_ra_rb, {{uimm(F::crfd), gpr(F::ra), gpr(F::rb)}}},
    {ppc_form::ucrd_ucrs, {{uimm(F::crfd), uimm(F::crfs)}}},
};

// Turns the rows into an array indexed by form value, so a lookup needs no search. The array sizes
// follow `count_`, so a new enumerator gets a slot at once, and the build then fails until a row
// is added for it.
inline constexpr std::array<ppc_form_desc, size_t(ppc_form::count_)> build_forms() {
    std::array<ppc_form_desc, size_t(ppc_form::count_)> out{};
    std::array<bool, size_t(ppc_form::count_)> seen{};
    for (const form_entry& e : form_entries) {
        // Without this check a second row for the same form would silently replace the first.
        // During constant evaluation a reached throw is a compile error, so nothing is thrown at
        // run time.
        if (seen[size_t(e.form)]) throw "operand form listed twice";
        seen[size_t(e.form)] = true;
        out[size_t(e.form)] = e.desc;
    }
    // A form without a row would otherwise keep an empty description and pass for an instruction
    // without operands. This is also why `none` has a row of its own.
    for (bool s : seen)
        if (!s) throw "operand form without its operands";
    // Reached only when each slot was filled exactly once.
    return out;
}

// Being constexpr, this variable forces build_forms to run in the compiler, which is what turns
// its two throws into build errors. `inline` gives all source files that include the header the
// same one array.
inline constexpr auto forms = build_forms();

}  // namespace ppc_forms_detail

// Usable in constant expressions, which the VLE list relies on to work out its masks. The
// reference points into `forms` and stays valid for the whole program. The index is not checked at
// run time, so `f` must be a real form, below `count_`.
inline constexpr const ppc_form_desc& ppc_form_desc_of(ppc_form f) { return ppc_forms_detail::forms[size_t(f)]; }

}  // namespace ksx

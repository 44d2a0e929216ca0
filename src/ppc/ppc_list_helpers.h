// Vocabulary the instruction lists are written in (only the list files
// include it).
#pragma once
#include "ppc/ppc_lists.h"

namespace ksx::ppc_list {

using A = ppc_access;
using Fm = ppc_form;
using Al = ppc_alias;

constexpr uint32_t P(uint32_t primary) { return primary << 26; }
constexpr uint32_t X(uint32_t primary, uint32_t xo) { return P(primary) | (xo << 1); }
constexpr uint32_t pm = 0xFC000000u;  // primary opcode
constexpr uint32_t xm = 0xFC0007FEu;  // X and XL forms: bits 1-10
constexpr uint32_t xom = 0xFC0003FEu; // XO forms: bits 1-9, OE free
constexpr uint32_t am = 0xFC00003Eu;  // A forms: bits 1-5
constexpr uint32_t dem = 0xFC00000Fu; // DE forms: bits 0-3

constexpr uint32_t rd_bits = 0x03E00000u;
constexpr uint32_t ra_bits = 0x001F0000u;
constexpr uint32_t rb_bits = 0x0000F800u;

constexpr uint8_t rc = sx_rc;
constexpr uint8_t oe_rc = sx_oe | sx_rc;
constexpr uint8_t lk = sx_lk;
constexpr uint8_t lk_aa = sx_lk | sx_aa;

constexpr ppc_gate always{};
constexpr ppc_gate altivec{pf_altivec, 0};
constexpr ppc_gate booke{pf_booke_spe, 0};
constexpr ppc_gate not_booke{0, pf_booke_spe};
constexpr ppc_gate ppc4xx{pf_ppc4xx, 0};
constexpr ppc_gate ppc4xx_only{pf_ppc4xx, pf_booke_spe};
constexpr ppc_gate booke_or_4xx{pf_booke_spe | pf_ppc4xx, 0};
constexpr ppc_gate booke_or_440{pf_booke_spe | pf_ppc440, 0};
constexpr ppc_gate not_booke_440{0, pf_booke_spe | pf_ppc440};
constexpr ppc_gate not_booke_4xx{0, pf_booke_spe | pf_ppc4xx};
constexpr ppc_gate ppc440_only{pf_ppc440, pf_booke_spe};
constexpr ppc_gate ppc440{pf_ppc440, 0};

// The compile-time index of a family list and the family record over it.
template <const auto& List, int Shift, int Bits>
struct family_index {
    static constexpr uint32_t slot_mask = (1u << Bits) - 1;
    static constexpr size_t n = ppc_index_size(ppc_insn_list(List), Shift, slot_mask);
    static constexpr auto ix = ppc_build_index<(1u << Bits), n>(ppc_insn_list(List), Shift);
    static constexpr ppc_family make(const char* name, ppc_gate gate, uint32_t primary, bool vle) {
        return {name, gate, primary, vle, ppc_insn_list(List), uint8_t(Shift), slot_mask, ix.start.data(),
                ix.candidates.data()};
    }
};

}  // namespace ksx::ppc_list

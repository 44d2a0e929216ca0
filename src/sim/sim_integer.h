// Integer immediate, rotate, compare, branch and system instructions: the
// classic primary opcodes other than 31, the loads and stores and floating
// point, with the opcode-19 group (CR logic, mcrf, bclr, bcctr, rfi, rfci,
// isync). Also the two routines the other integer handlers share: the CR0
// update and the XER overflow update.
#pragma once
#include <array>
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

// CR nibble (LT 8, GT 4, EQ 2, SO 1) at the top of the word, indexed by a
// compare result (1 less, 2 greater, 4 equal) plus 8 when XER[SO] is set:
// entry i is the 4-bit reversal of i.
inline constexpr std::array<uint32_t, 16> cr_field_table = [] {
    std::array<uint32_t, 16> t{};
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t r = ((i & 1) << 3) | ((i & 2) << 1) | ((i & 4) >> 1) | ((i & 8) >> 3);
        t[i] = r << 28;
    }
    return t;
}();

// Compare results as cr_field_table indexes them.
inline constexpr int sim_compare_signed(uint32_t a, uint32_t b) {
    return int32_t(a) < int32_t(b) ? 1 : int32_t(a) > int32_t(b) ? 2 : 4;
}
inline constexpr int sim_compare_unsigned(uint32_t a, uint32_t b) { return a < b ? 1 : a > b ? 2 : 4; }
// A 64-bit compare (L = 1) is not implemented on these cores: true after
// stopping the run, and the handler returns sim_not_executed.
bool sim_stops_wide_compare(sim_core& core, uint32_t i);

// CR field n from a compare result (1 less, 2 greater, 4 equal; SO is
// copied from XER); the field's known nibble is all ones or none.
void sim_set_cr_field(sim_core& core, uint32_t n, int result, bool field_known);
// CR field 0 from a result and its known mask; SO is copied from XER.
void sim_set_cr0(sim_core& core, uint32_t value, uint32_t value_known);
// XER[OV] from an overflow decided by the caller; SO is sticky. The two
// known bits are both known or both unknown.
void sim_set_ov(sim_core& core, bool overflow, bool ov_known);
// XER[OV] and XER[SO] after the signed addition op_a + op_b = result; OV is
// cleared when there is no overflow, SO is sticky. XER's OV/SO known bits
// follow `known` (all ones or not).
void sim_set_overflow(sim_core& core, uint32_t result, uint32_t op_b, uint32_t op_a, uint32_t known);

// mcrf: CR field crfD = CR field crfS, known nibble included.
void sim_move_cr_field(sim_core& core, uint32_t i);
// CR bit crbD = op(crbA, crbB). With bit_exact (the XOR forms) the result
// bit is known when both inputs are; otherwise the whole CR is forgotten.
void sim_cr_logic(sim_core& core, uint32_t i, bool (*op)(bool, bool), bool bit_exact);
template <bool (*Op)(bool, bool), bool BitExact>
int sim_cr_logic_insn(sim_core& core, uint32_t i) {
    sim_cr_logic(core, i, Op, BitExact);
    return sim_executed;
}
constexpr bool cr_and(bool a, bool b) { return a && b; }
constexpr bool cr_or(bool a, bool b) { return a || b; }
constexpr bool cr_xor(bool a, bool b) { return a != b; }
constexpr bool cr_nand(bool a, bool b) { return !(a && b); }
constexpr bool cr_nor(bool a, bool b) { return !(a || b); }
constexpr bool cr_eqv(bool a, bool b) { return a == b; }
constexpr bool cr_andc(bool a, bool b) { return a && !b; }
constexpr bool cr_orc(bool a, bool b) { return a || !b; }

// The integer instruction list.
sim_insn_list sim_integer_insns();

}  // namespace ksx

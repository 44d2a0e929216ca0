// The signal-processing engine (SPE) of e500 and e200 cores: primary opcode
// 4 on SPE cores, decoded by the 11-bit XO (bits 21-31).
//
// SPE instructions treat each 64-bit GPR as two 32-bit halves: half 0 is
// the upper half (register words 162-193), half 1 the lower half, the
// classic 32-bit GPR word. The 64-bit accumulator ACC is words 292 (upper,
// half 0) and 293 (lower, half 1); SPEFSCR is word 294 (its known mask is
// not kept). Per-half operations compute half 0, then half 1. Every half
// carries its own known mask.
//
// Integer overflow of the saturating forms and the embedded floating-point
// status are reported in SPEFSCR only; no SPE instruction raises an
// exception: division by zero saturates and misaligned loads and stores are
// split at the word boundary.
#pragma once
#include <cstdint>

#include "sim/sim_core.h"
#include "sim/sim_insn.h"

namespace ksx {

// SPEFSCR bits.
enum spefscr_bit : uint32_t {
    spefscr_sovh = 0x80000000u,   // summary overflow, upper half (sticky)
    spefscr_ovh = 0x40000000u,    // overflow, upper half
    spefscr_fgh = 0x20000000u,    // guard bit, upper half
    spefscr_fxh = 0x10000000u,    // sticky bit, upper half
    spefscr_finvh = 0x08000000u,  // invalid operand, upper half
    spefscr_fdbzh = 0x04000000u,  // divide by zero, upper half
    spefscr_funfh = 0x02000000u,  // underflow, upper half
    spefscr_fovfh = 0x01000000u,  // overflow, upper half
    spefscr_finxs = 0x00200000u,  // inexact, sticky
    spefscr_finvs = 0x00100000u,  // invalid, sticky
    spefscr_fdbzs = 0x00080000u,  // divide by zero, sticky
    spefscr_funfs = 0x00040000u,  // underflow, sticky
    spefscr_fovfs = 0x00020000u,  // overflow, sticky
    spefscr_sov = 0x00008000u,    // summary overflow, lower half (sticky)
    spefscr_ov = 0x00004000u,     // overflow, lower half
    spefscr_fg = 0x00002000u,     // guard bit, lower half
    spefscr_fx = 0x00001000u,     // sticky bit, lower half
    spefscr_finv = 0x00000800u,   // invalid operand, lower half
    spefscr_fdbz = 0x00000400u,   // divide by zero, lower half
    spefscr_funf = 0x00000200u,   // underflow, lower half
    spefscr_fovf = 0x00000100u,   // overflow, lower half
    spefscr_frmc = 0x00000003u,   // rounding mode of the floating-point forms
};

// The bit of the lower half (the names without H) moved to the upper half
// for half 0: the upper-half bits are the lower-half ones shifted by 16.
inline constexpr uint32_t spefscr_of_half(uint32_t lower_bit, int half) {
    return half == 0 ? lower_bit << 16 : lower_bit;
}

// Register words of the halves.
inline constexpr int spe_gpr_word(uint32_t r, int half) { return half == 0 ? rw::gpr_upper0 + int(r) : int(r); }
inline constexpr int spe_acc_word(int half) { return half == 0 ? rw::acc_high : rw::acc_low; }

// Half accessors (half 0 upper, 1 lower).
inline uint32_t spe_gpr_get_half(sim_core& core, uint32_t r, int half) { return reg(core, spe_gpr_word(r, half)); }
inline void spe_gpr_set_half(sim_core& core, uint32_t r, int half, uint32_t v) { reg(core, spe_gpr_word(r, half)) = v; }
inline uint32_t spe_gpr_get_half_known(sim_core& core, uint32_t r, int half) {
    return known(core, spe_gpr_word(r, half));
}
inline void spe_gpr_set_half_known(sim_core& core, uint32_t r, int half, uint32_t k) {
    known(core, spe_gpr_word(r, half)) = k;
}
inline uint32_t spe_acc_get_half(sim_core& core, int half) { return reg(core, spe_acc_word(half)); }
inline void spe_acc_set_half(sim_core& core, int half, uint32_t v) { reg(core, spe_acc_word(half)) = v; }
inline uint32_t spe_acc_get_half_known(sim_core& core, int half) { return known(core, spe_acc_word(half)); }
inline void spe_acc_set_half_known(sim_core& core, int half, uint32_t k) { known(core, spe_acc_word(half)) = k; }
// The same value (or mask) into rD.h and ACC.h.
inline void spe_set_gpr_and_acc_half(sim_core& core, uint32_t r, int half, uint32_t v) {
    spe_gpr_set_half(core, r, half, v);
    spe_acc_set_half(core, half, v);
}
inline void spe_set_gpr_and_acc_half_known(sim_core& core, uint32_t r, int half, uint32_t k) {
    spe_gpr_set_half_known(core, r, half, k);
    spe_acc_set_half_known(core, half, k);
}

// The overflow report of half h: a saturated half sets OV(H) and SOV(H),
// another clears OV(H) and leaves the summary bit.
void spe_ov_update(sim_core& core, int half, bool saturated);

// The CR field of a vector compare from the results of the two halves:
// ch*8 + cl*4 + (ch|cl)*2 + (ch&cl).
inline constexpr uint32_t spe_cr_field(bool ch, bool cl) {
    return (ch ? 8u : 0u) | (cl ? 4u : 0u) | ((ch || cl) ? 2u : 0u) | ((ch && cl) ? 1u : 0u);
}

// Executes one SPE instruction: 0 executed, 1 after sim_stop_illegal for an
// XO the engine does not have (no register changed).
int spe_execute(sim_core& core, uint32_t insn);

// The SPE instruction records (integer and floating point), for table walks.
sim_insn_list sim_spe_insns();

}  // namespace ksx

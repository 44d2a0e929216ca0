// The floating-point instructions: primary opcode 63 (double precision and
// the FPSCR moves) and 59 (single precision).
//
// The FPRs hold IEEE doubles (register words 92 + 2n high, 93 + 2n low).
// Arithmetic converts its operands to the system's software float
// (fp_value), computes with its operations and converts the result back,
// rounded by FPSCR[RN]; the single-precision forms round their result to
// single precision as frsp does. The FPSCR keeps its condition code (FPCC)
// up to date and otherwise holds what the FPSCR moves write: exception
// bits are not modelled. A record form (Rc = 1) copies the result's class
// into CR field 1.
//
// Known masks: a result is known when every FPR it was computed from is
// fully known; FPCC and CR1 follow the result.
#pragma once
#include <cstdint>

#include "base/softfloat.h"
#include "sim/sim_insn.h"

namespace ksx {

// FPSCR fields the simulator keeps.
inline constexpr uint32_t fpscr_fpcc = 0x0000F000u;  // FL 0x8000, FG 0x4000, FE 0x2000, FU 0x1000
inline constexpr uint32_t fpscr_rn = 0x00000003u;    // rounding mode

// The condition nibble of a value (LT/FL 8, GT/FG 4, EQ/FE 2, SO/FU 1 at
// the top of the word, as CR fields hold it): negative, zero or positive,
// plus unordered for an infinity; a NaN is unordered alone.
uint32_t sim_fp_class_field(fp_value v);
// That field of a normal number of the sign: LT/FL when negative, else
// GT/FG.
constexpr uint32_t sim_fp_normal_field(bool negative) { return negative ? 0x80000000u : 0x40000000u; }

// FPSCR[FPCC] = the class of v (the rest of FPSCR unchanged); with Rc = 1
// also CR field 1. value_known: v was computed from fully known registers.
void sim_fp_result_flags(sim_core& core, fp_value v, uint32_t insn, bool value_known = true);
// With Rc = 1, CR field 1 = the class of v; FPSCR unchanged.
void sim_fp_cr1(sim_core& core, fp_value v, uint32_t insn, bool value_known = true);

// Whether the common case (round to nearest, normal operands and result)
// takes the host's IEEE arithmetic, which gives the same bits (on by
// default; tests turn it off to compare the two).
void sim_fp_host_arithmetic(sim_core& core, bool on);

// fp_value to a signed 32-bit integer rounded by the mode; NaN gives 0,
// values beyond the range saturate.
int32_t sim_fp_to_i32(fp_value v, uint8_t rounding_mode);

// The table handlers of the two families: 0 executed, 1 after
// sim_stop_illegal for a form the family does not have.
int sim_fp63(sim_core& core, uint32_t insn);
int sim_fp59(sim_core& core, uint32_t insn);

// The floating-point instruction list.
sim_insn_list sim_fpu_insns();

}  // namespace ksx

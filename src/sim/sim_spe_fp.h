// SPE embedded floating point: IEEE singles in the GPR halves, the vector
// forms (evfs*) on both halves, the scalar forms (efs*) on the lower half.
//
// Operands are unpacked into the system's software float (fp_value); a
// denormal gets a class of its own (efp_class_denormal) and, like an
// infinity or a NaN, is an invalid operand: the core reports it in SPEFSCR
// and gives a saturated or zero result instead of IEEE's. Arithmetic is
// computed exactly (the result's mantissa holds every bit that decides the
// rounding, the lowest one sticky) and rounded to single precision by the
// rounding mode of SPEFSCR[FRMC]. No floating-point exception is raised:
// everything is reported in SPEFSCR.
#pragma once
#include <cstdint>

#include "base/softfloat.h"
#include "sim/sim_insn.h"

namespace ksx {

// The class of a denormal operand (used only here).
inline constexpr int8_t efp_class_denormal = -5;
// The precision class of a value unpacked from a single.
inline constexpr int8_t efp_digits_single = 7;

// Status of an arithmetic step.
enum efp_status : unsigned {
    efp_guard = 0x20,
    efp_sticky = 0x10,
    efp_overflow_neg = 0x02,
    efp_overflow_pos = 0x03,
    efp_underflow = 0x04,
};
inline constexpr bool efp_overflowed(unsigned status) { return (status & 0x02) != 0; }

// SPEFSCR[FRMC] rounding modes.
enum efp_rounding : uint32_t {
    efp_round_nearest = 0,
    efp_round_zero = 1,
    efp_round_up = 2,    // toward +infinity
    efp_round_down = 3,  // toward -infinity
};

fp_value efp_unpack_single(uint32_t bits);
// Packs a value: special classes give back the bits they were unpacked
// from; a number is rounded to 24 bits by the mode (a carry into exponent
// 255 gives the infinity of its sign).
uint32_t efp_pack_single(fp_value v, uint32_t rounding = efp_round_nearest);

fp_value efp_read_half(sim_core& core, uint32_t r, int half);
void efp_store_half(sim_core& core, uint32_t r, fp_value v, int half);

// The exact operations on normal operands: out's mantissa is normalised
// with the lowest bit sticky; the status has guard and sticky for the
// 24-bit result and the range.
unsigned efp_add(fp_value& out, fp_value a, fp_value b);
unsigned efp_subtract(fp_value& out, fp_value b, fp_value a);  // a - b
unsigned efp_multiply(fp_value& out, fp_value a, fp_value b);
unsigned efp_divide(fp_value& out, fp_value divisor, fp_value dividend);

// SPEFSCR updates.
int efp_check_operand(sim_core& core, fp_value v, int half);
void efp_clear_status(sim_core& core);
void efp_set_inexact(sim_core& core, unsigned status, int half);
uint32_t efp_range_result(sim_core& core, unsigned status, int half);
// Guard and sticky of a converted value's mantissa (bit 39 and bits 0-38)
// set or cleared, FINXS when either is set.
void efp_conversion_status(sim_core& core, fp_value v, int half);

// The floating-point instruction records.
sim_insn_list spe_fp_insns();

}  // namespace ksx

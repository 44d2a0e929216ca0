// IEEE 754 single and double precision against the system's software float
// (fp_value): the readers and writers of float formats 1 (IEEE) and 2
// (IEEEDBL), which the reordered IEEE formats, the floating-point register
// views and the simulator's FPU build on.
//
// Reading keeps what the value needs for display and arithmetic: a normal
// number exactly (7 digits for a single, 16 for a double), zero with its
// sign, infinity with its sign, any NaN as a quiet NaN with the sign clear.
// Denormals are read as zero of their sign.
//
// Writing rounds the 64-bit mantissa to the format's 24 or 53 bits by the
// chosen rounding mode (round to nearest, ties to even, unless told
// otherwise), gives overflow the format's infinity or largest finite value
// as the mode says, and gives values below the normal range the rounded
// denormal. A zero is written as all-zero bits whatever its sign; a NaN as
// the default quiet NaN with the value's sign; a signalling NaN as a
// signalling NaN.
//
// The two layers: the *_bits forms work on the format's bit pattern as an
// integer; the byte forms take and give the bytes in the order the float
// format stores them in target memory (code 1 a host word, code 2 eight
// bytes least significant first).
//
// Only integer operations; results are the same on every host.
#pragma once
#include <cstdint>

#include "base/softfloat.h"

namespace ksx {

// Rounding modes in the encoding of the PowerPC FPSCR[RN] field.
enum float_rounding : uint8_t {
    float_round_nearest = 0,  // to nearest, ties to even
    float_round_zero = 1,     // toward zero
    float_round_up = 2,       // toward +infinity
    float_round_down = 3,     // toward -infinity
};

// Digit counts of values read from the two formats.
inline constexpr int8_t float_digits_single = 7;
inline constexpr int8_t float_digits_double = 16;

fp_value float_from_ieee_single_bits(uint32_t bits);
uint32_t float_to_ieee_single_bits(fp_value value, float_rounding mode = float_round_nearest);
fp_value float_from_ieee_double_bits(uint64_t bits);
uint64_t float_to_ieee_double_bits(fp_value value, float_rounding mode = float_round_nearest);

// Float format 1: a single held in a host word.
void float_from_ieee_single(fp_value& out, const uint32_t* word);
void float_to_ieee_single(uint32_t& out, fp_value value);
// Float format 2: a double as eight bytes, least significant first.
void float_from_ieee_double(fp_value& out, const uint8_t bytes[8]);
void float_to_ieee_double(uint8_t bytes[8], fp_value value);

}  // namespace ksx

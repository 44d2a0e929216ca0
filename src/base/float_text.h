// Conversions between fp_value and decimal text.
//
// float_parse_decimal reads an optional sign, digits with at most one '.',
// and an optional exponent ('E' or 'e', an optional sign, at most 40); any
// other character ends the number. Digits beyond what a 64-bit integer takes
// are rounded away. The result carries 15 digits.
//
// format_float writes n significant digits (1..19) in one of three notations:
// decimals 0 automatic (plain for 1e-3 <= |x| < 1e7, else engineering), -1
// engineering ('100.0e-6', '1.234567e+6'), d > 0 fixed with d decimals,
// right-aligned in n + 2 characters (engineering when it does not fit).
#pragma once
#include <cstddef>

#include "base/softfloat.h"

namespace ksx {

// Longest text format_float writes, with its terminating NUL.
constexpr size_t float_text_max = 32;

// Returns null on success (the end of the number in *end, which may be
// null), else the position of the offending character (a digit that makes
// the exponent exceed 40, a second '.'); *out is then left unchanged.
const char* float_parse_decimal(const char* text, fp_value* out, const char** end);

// Writes the text and a NUL into buf (float_text_max bytes); returns the
// length without the NUL.
int format_float(char* buf, fp_value x, int digits, int decimals);
// format_float with the value's own digit count and automatic notation.
int format_float_default(char* buf, fp_value x);

// The decimal digits behind format_float: x's magnitude rounded (half up)
// to n significant digits is M * 10^(c - 18) with M in [10^18, 10^19) and
// its digits beyond the n-th zero. For normal values only.
void fp_decimal_digits(fp_value x, int n, uint64_t& M, int& c);

}  // namespace ksx

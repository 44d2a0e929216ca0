// Comparison, time-range and string kernels: the relations of the
// comparison operators for integers, floats, strings, times, time ranges
// and bit masks, and the string concatenations and padding shifts of the
// additive and shift operators. Relations are the comparison tokens
// (par_scanner.h: tk_lt .. tk_gt). The comparisons never fail; type errors
// are the operators' concern.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

bool compare_int(int rel, int64_t l, int64_t r);  // signed; times too
bool compare_float(int rel, fp_value l, fp_value r);
// "==" and "!=" compare the bytes; the order relations the lengths first
// (a shorter string is less), then the bytes as unsigned values.
bool compare_string(int rel, const char* l, int l_len, const char* r, int r_len);
bool compare_time_timerange(int rel, int64_t t, timerange_value r);
bool compare_timerange_time(int rel, timerange_value l, int64_t t);
bool compare_timerange(int rel, timerange_value l, timerange_value r);
// True for "==" when (v AND NOT mask) equals the value bits; "!=" is the
// negation; every other relation is false.
bool bitmask_match(int rel, bitmask_value m, uint64_t v);

// String kernels on a text of len characters in a buffer of 4,096 bytes
// (the NUL included). They return the new length, or -1 when the result
// would exceed 4,095 characters (par_err::string_too_long).
int string_prepend_char(char* s, int len, char c);  // a NUL character changes nothing
int string_append_char(char* s, int len, char c);
int string_concat(char* s, int len, const char* t, int t_len);
// Padding by the count (its low 32 bits when the high 32 are 0, else
// 4,096): right puts copies of the first character in front, left appends
// copies of the last one; an empty string counts as one blank. The result
// is cut to 4,095 characters.
int string_shift_right(char* s, int len, uint64_t count);
int string_shift_left(char* s, int len, uint64_t count);

}  // namespace ksx

// The host functions that compute a value from their arguments alone: the
// STRING.* text functions, the CONV.* conversions between types, the
// FORMAT.* number-to-text functions and the float functions, each a handler
// of the main function table (function_table.h); and the conversion of
// time literals ("1.5ms") that the token scanner calls.
//
// Texts are byte strings and letters are the ASCII letters. Positions,
// counts and widths are the low 32 bits of their argument, signed. A
// negative position finds nothing (-1 or the empty text): no handler reads
// in front of its text. None of them raises.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

// STRING.*
void fn_string_len(expr_value* r, void* const* a);
void fn_string_char(expr_value* r, void* const* a);
void fn_string_cut(expr_value* r, void* const* a);
void fn_string_mid(expr_value* r, void* const* a);
void fn_string_scan(expr_value* r, void* const* a);
void fn_string_find(expr_value* r, void* const* a);
void fn_string_upr(expr_value* r, void* const* a);  // also CONV.TOUPPER
void fn_string_lwr(expr_value* r, void* const* a);

// CONV.*
void fn_conv_time_s(expr_value* r, void* const* a);
void fn_conv_time_ms(expr_value* r, void* const* a);
void fn_conv_time_us(expr_value* r, void* const* a);
void fn_conv_signed_byte(expr_value* r, void* const* a);
void fn_conv_signed_word(expr_value* r, void* const* a);
void fn_conv_signed_long(expr_value* r, void* const* a);
void fn_conv_char(expr_value* r, void* const* a);
void fn_conv_mask_value(expr_value* r, void* const* a);
void fn_conv_mask_mask(expr_value* r, void* const* a);
void fn_conv_int_to_mask(expr_value* r, void* const* a);
void fn_conv_float_to_int(expr_value* r, void* const* a);

// Float functions.
void fn_fsqrt(expr_value* r, void* const* a);
void fn_flog(expr_value* r, void* const* a);
void fn_flog10(expr_value* r, void* const* a);
void fn_fexp(expr_value* r, void* const* a);
void fn_fexp10(expr_value* r, void* const* a);

// FORMAT.*: (width, value); FORMAT.FLOAT (digits, decimals, value).
void fn_format_hex(expr_value* r, void* const* a);
void fn_format_binary(expr_value* r, void* const* a);
void fn_format_decimal(expr_value* r, void* const* a);
void fn_format_udecimal(expr_value* r, void* const* a);
void fn_format_float(expr_value* r, void* const* a);

// A time literal: an optional sign, digits with at most one '.', and unit
// letters S, KS, MS, US, NS (the S after K, M, U, N may be left out; the
// last unit letter counts). Returns null and the time in units of
// 1/12,800,000,000 s, else the position where the text fails: the
// offending character, or the start of the text for a unit finer than a
// nanosecond or a value that does not fit 64 bits.
const char* time_literal_parse(const char* text, int64_t* out);

}  // namespace ksx

// The token scanner of the expression language. It cuts the text of a
// command argument into tokens; literal tokens (numbers, characters,
// strings, times, bit masks) carry their value, converted here. Both passes
// of the parser use the same scanner: the syntax check takes only the
// literal's type. The radix mode of the RADIX command decides how plain
// digits read (Classic: hexadecimal, a trailing '.' decimal; Decimal; Hex)
// and which alternative spellings are allowed.
//
// Each call starts afresh at the scan position: the scanner keeps no state
// beyond one token. Errors go through the parser's error routine with their
// number and the position of the character where the scan could not go on.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

// Token codes (visible to callers as scaninfo.last_symbol).
enum : int {
    tk_none = 0,
    tk_end = 1,         // end of text
    tk_blank = 2,       // blanks not followed by a separator
    tk_comma = 3,       // with the blanks before and after it
    tk_semicolon = 4,   // not consumed
    tk_linefeed = 5,
    tk_function = 14,   // name( : upper-cased, '(' consumed
    tk_program_ref = 15,
    tk_line_ref = 33,
    tk_line_ref_bs = 34,
    tk_symbol = 38,
    tk_module = 39,
    tk_question = 44,
    tk_binary = 45,
    tk_hex = 46,
    tk_integer = 47,
    tk_float = 48,
    tk_time = 49,
    tk_char = 50,
    tk_string = 51,
    tk_oror = 52,       // || :O:
    tk_xorxor = 53,     // ^^ :X:
    tk_andand = 54,     // && :A:
    tk_or = 55,         // |  #O#
    tk_xor = 56,        // ^  #X#
    tk_and = 57,        // &  #A#
    tk_lt = 58,
    tk_le = 59,         // <= =<
    tk_eq = 60,
    tk_ne = 61,         // != <> ><
    tk_ge = 62,         // >= =>
    tk_gt = 63,
    tk_plus = 64,
    tk_minus = 65,
    tk_mul = 66,
    tk_div = 67,
    tk_shl = 68,
    tk_shr = 69,
    tk_not = 70,        // ! N:
    tk_tilde = 71,      // ~ N#
    tk_plusplus = 72,
    tk_minusminus = 73, // -- ..
    tk_lparen = 74,
    tk_rparen = 75,
    tk_lbrace = 76,
    tk_rbrace = 77,
    tk_lbracket = 78,
    tk_rbracket = 79,
    tk_bitmask_bin = 80,
    tk_bitmask_hex = 81,
    tk_program_qual = 82,
    tk_access = 83,     // name: (colon consumed)
    tk_number_colon = 85,
    tk_bit_number = 87, // number. in bit-address mode
    tk_percent = 88,
    tk_at = 89,         // only with switch 0x2000
};

// Radix modes (cmd_radix_mode()).
enum : int {
    radix_classic = 0,
    radix_decimal = 10,
};

// The character class of a byte (0..48).
int par_char_class(unsigned char c);

// Reads the next token at the scan position into the scanner state
// (parser_state.h): token code, start, text and a literal's value.
void par_scan();

// Digit strings, both ends included. Kind 2 binary, 3 hexadecimal, 4
// decimal digits; any other kind gives all ones.
uint64_t par_number_from_text(int kind, const char* first, const char* last);
// Digits with don't-care digits X: kind 80 binary, 81 hexadecimal. Returns
// the number of X digits.
int par_bitmask_from_text(int kind, const char* first, const char* last, bitmask_value* out);
// Decimal float text; null on success, else the offending character.
const char* par_float_from_text(const char* first, const char* last, fp_value* out);

}  // namespace ksx

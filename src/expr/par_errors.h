// The parser's error numbers and their properties.
//
// Every error the scanner, the operators, the primaries, the call path and
// the kernels raise has a name here and one record in par_error_table: its
// message key ("##PAR_" and the number in three digits, the number being
// what the system reports), the switch that makes it soft besides sw_soft,
// and how a preview parse of a line being typed treats it. par_error reads
// the record; a number without one is a fault of this module.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "expr/expr_result.h"

namespace ksx {

enum class par_err : uint16_t {
    none = 0,  // no error (what the checks return when they pass)
    // The scanner.
    colon_op_letter = 100,        // ':' must start :A:, :O: or :X:
    colon_op_close = 101,         // closing ':' missing after :A, :O or :X
    hash_op_letter = 102,         // '#' must start #A#, #O# or #X#
    hash_op_close = 103,          // closing '#' missing after #A, #O or #X
    equals_op = 104,              // '=' must be part of ==, =< or =>
    char_constant = 105,          // character constant must be one character in single quotes
    string_unclosed = 106,        // closing '"' of the string missing
    after_number = 108,           // invalid character after a number
    after_hex_number = 109,       // invalid character after a hexadecimal number
    after_point = 110,            // invalid character after the decimal point
    float_invalid = 111,          // invalid floating-point number
    exponent_missing = 112,       // exponent digits missing
    exponent_after_sign = 113,    // exponent digits missing after the sign
    after_exponent = 114,         // invalid character after the exponent
    name_char = 115,              // invalid character in a name
    name_quote_unclosed = 116,    // closing '`' of the name missing
    hex_mask_digit = 117,         // invalid digit in a hexadecimal bit mask
    binary_digit = 121,           // only digits 0 and 1 allowed in a binary number
    time_unit = 124,              // time unit must end with 's' (ks, ms, us, ns)
    binary_mask_digit = 125,      // invalid digit in a binary bit mask
    bang_after_hex = 126,         // invalid '!' after a hexadecimal number
    bang_after_binary = 127,      // invalid '!' after a binary number
    bang_after_hex_mask = 128,    // invalid '!' after a hexadecimal bit mask
    bang_after_binary_mask = 129, // invalid '!' after a binary bit mask
    after_zero = 130,             // invalid character after 0
    binary_digits_missing = 131,  // binary digits missing after 0y
    hex_digits_missing = 132,     // hexadecimal digits missing after 0x
    // The operators, the primaries and the call path.
    cannot_end = 200,             // the expression cannot end here
    oror_right_boolean = 201,     // || : Boolean operand expected on the right
    oror_right_int = 202,         // || : integer or range expected on the right
    oror_left = 203,              // || : Boolean, integer, range or address expected on the left
    xorxor_right_boolean = 204,
    xorxor_right_int = 205,
    xorxor_left = 206,
    andand_right_boolean = 207,
    andand_right_int = 208,
    andand_left = 209,
    or_right = 210,               // | : integer or bit mask expected on the right
    or_left = 211,
    xor_right = 212,              // ^ : integer expected on the right
    xor_left = 213,
    and_right = 214,              // & : integer or bit mask expected on the right
    and_left = 215,
    compare_time = 216,           // a time can only be compared with a time or time range
    compare_number = 217,         // a number or range can only be compared with a number or range
    compare_string = 218,         // a string can only be compared with a string
    function_failed = 219,        // raised with the key the function or hook left
    symbol_expected = 220,        // symbol name expected
    after_line_number = 221,      // symbol or line number expected after the line number
    after_program = 222,          // module, symbol or line number expected after the program
    unknown_model = 224,          // address of an unknown address model <kind>
    not_comparable = 225,         // this type cannot be compared
    add_integer_right = 226,      // + - : the right operand does not fit the integer
    add_char_string = 227,        // a character and a string can only be added
    add_char_right = 228,         // + - : the right operand does not fit the character
    add_float_right = 229,        // + - : the right operand does not fit the float
    add_strings = 230,            // strings can only be added
    add_string_right = 231,       // + - : the right operand does not fit the string
    add_left = 232,               // + - : invalid left operand
    division_by_zero = 233,
    mul_right = 234,              // * / % : invalid right operand
    mul_left = 235,               // * / % : invalid left operand
    shift_count = 236,            // << >> : integer or float count expected
    shift_left = 237,             // << >> : integer, string or range expected on the left
    prefix_boolean = 238,         // only ! applies to a Boolean
    prefix_float = 240,           // only + and - apply to a float
    prefix_range = 241,           // only ! applies to a range
    prefix_type = 242,            // no prefix operator applies to this type
    range_right_number = 243,     // -- ++ : number expected on the right
    range_left = 244,             // -- ++ : number, address or time expected on the left
    time_value_range = 245,       // time value out of range
    rparen_missing = 246,         // ')' missing
    range_operands = 247,         // -- ++ : the operands do not fit together
    range_right = 248,            // -- ++ : number, address or time expected on the right
    range_after_address = 249,    // -- : number or address expected after the address
    end_below_start = 250,        // end address below the start address
    range_passes_end = 251,       // address range passes the end of the address space
    rbrace_missing = 252,         // '}' missing
    operand_expected = 253,
    length_after_address = 254,   // ++ : a length is expected after the address
    end_offset_below_start = 255, // end offset below the start address
    function_result = 256,        // invalid function result
    function_args_long = 257,     // function arguments too long
    function_arg_type = 258,      // function argument of an invalid type <type>
    record_arg_count = 260,       // function record: invalid argument count
    record_no_handler = 261,      // function record: no handler
    record_arg_type = 262,        // function record: invalid argument type <type>
    function_off = 264,           // function <name> switched off
    function_unknown = 265,       // unknown function <name>
    string_too_long = 266,
    name_too_long = 267,
    arg_blank = 268,              // blank not allowed at the start of an argument
    class_alone = 269,            // an access class alone must be the whole expression
    too_complex = 270,            // expression too complex
    stack_empty = 271,            // expression stack empty
    no_args_taken = 272,          // function takes no arguments
    arg_type = 273,               // argument of the wrong type, <type> expected
    too_many_args = 274,
    too_few_args = 275,
    args_missing = 276,
    unknown_type = 277,           // result of unknown type
    models_differ = 278,          // addresses of different address models
    class_model = 279,            // access class does not fit the address model
    no_access_classes = 280,      // no access classes on this device
    empty_range = 283,
    oror_right = 284,             // || : Boolean, integer, range or address expected on the right
    xorxor_right = 285,
    andand_right = 286,
    check_not_comparable = 287,   // this type cannot be compared (syntax check)
    not_operand = 288,            // ! : Boolean, integer, range or address expected
    tilde_operand = 289,          // ~ : integer expected
    plus_operand = 290,           // + : number or time expected
    minus_operand = 291,          // - : number or time expected
    range_after_time = 292,       // -- ++ : time expected after the time
    no_segments = 293,            // no segments on this device
    class_on_value = 294,         // an access class cannot be applied to this value
    classes_differ = 295,         // addresses of different access classes
    class_on_type = 296,          // an access class cannot be applied to this value (other types)
    class_range_large = 297,      // address range too large (class applied to a range)
    number_too_large = 298,
    no_descriptor = 299,          // no access-mode descriptor
    range_models_differ = 301,    // addresses of different address models (address ranges)
    add_address_right = 303,      // + - : number or address expected after the address
    float_above_int32 = 304,      // float above 2147483647
    float_below_int32 = 305,      // float below -2147483648
    float_outside_int32 = 306,    // float outside the 32-bit range
    compare_address = 307,        // an address can only be compared with an address or address range
    time_negative = 311,
    time_range_large = 312,       // time range too large
    range_large = 313,            // range too large or its end before its start
    complement_model = 315,       // complement of an address of an unknown model
    complement_no_descriptor = 316,
    prefix_address = 317,         // only ! applies to an address
    adrrange_empty = 318,         // empty address range
    adrrange_model = 319,         // address range of an unknown address model
    adrrange_no_descriptor = 320, // address range without access-mode descriptor
    adrrange_large = 321,         // address range too large (more addresses than it holds)
    prefix_adrrange = 322,        // only ! applies to an address range
    oror_boolean_int = 323,       // || : Boolean or integer operands do not fit together
    oror_boolean_address = 324,   // || : Boolean or address operands do not fit together
    oror_operands = 325,          // || : operands do not fit together
    oror_right_address = 326,     // || : address expected on the right
    union_model = 327,            // address range of an unknown address model (union)
    token_too_long = 329,         // name or string too long
    xorxor_boolean_int = 330,
    xorxor_boolean_address = 331,
    xorxor_operands = 332,
    xorxor_right_address = 333,
    andand_boolean_int = 334,
    andand_boolean_address = 335,
    andand_operands = 336,
    andand_right_address = 337,
    prefix_time = 338,            // only + and - apply to a time
    spaces_differ = 342,          // addresses of different spaces
    lparen_after = 346,           // '(' not allowed after the expression
    bracket_after = 347,          // '[' or ']' not allowed after the expression
    rparen_after = 348,           // ')' not allowed after the expression
    no_addresses = 358,           // no addresses on this device
    segment_large = 359,          // segment value too large
    space_above_15 = 360,         // space number above 15 with the A class
    segment_offset = 362,         // integer offset expected after the segment
    segment_unknown = 363,        // unknown segment <name>
    e_class_before = 366,         // the E class cannot be put in front of <class>
    a_class_before = 367,         // the A class cannot be put in front of <class>
    add_time_right = 370,         // + - : time expected after the time
    time_sum_large = 372,         // time sum or difference too large
    bit_after_class = 373,        // bit number expected after the access class
    bit_offset_large = 374,       // byte offset of the bit address too large
    bit_after_point = 375,        // bit number expected after the point
    bit_above_15 = 376,           // bit number above 15
    internal = 377,               // internal error: <routine> <kind>
    no_banks = 380,               // no banks on this device
    arg_rparen_missing = 381,     // ')' missing at the end of the argument
    arg_quote_unclosed = 383,     // closing '"' of the argument missing
    arg_paren_missing = 384,      // ')' of the argument missing
    radix_mode = 385,             // not allowed in this radix mode
    point_number = 386,           // a number cannot start with '.'
    at_after = 387,               // '@' not allowed after the expression
    bitmask_compare_op = 388,     // a bit mask can only be compared by == or !=
    compare_integer = 389,        // an integer can only be compared with a number, range or bit mask
    compare_bitmask = 390,        // a bit mask can only be compared with an integer
    function_string_long = 398,   // function result string too long
    segment_form = 399,           // invalid segment form
};

// How a preview parse (a line being typed) treats an error. Whatever the
// rule, an error at the end of the text behind a character other than a
// blank, tab, vertical tab, ';' or ',' ends the preview quietly, but for
// quiet_at_end_unless_blank, which decides alone.
enum class preview_rule : uint8_t {
    report,                     // reported
    quiet,                      // quiet everywhere
    quiet_at_end,               // quiet at the end of the text
    quiet_at_end_unless_blank,  // quiet at the end unless behind a blank, tab or vertical tab
    quiet_at_end_after_comma,   // quiet at the end behind ',' or ":;"
    quiet_at_last_aox,          // quiet when the failing character is A, O or X and the last one
};

// The properties of one error.
struct par_err_info {
    par_err error = par_err::none;
    uint32_t soft_switch = 0;  // the switch that makes it soft besides sw_soft (0: none)
    preview_rule preview = preview_rule::report;
    char key[10] = {};         // the message key: "##PAR_" and the number in three digits

    constexpr par_err_info(par_err e, uint32_t soft = 0, preview_rule p = preview_rule::report)
        : error(e), soft_switch(soft), preview(p) {
        const char head[] = "##PAR_";
        for (int i = 0; i < 6; ++i) key[i] = head[i];
        const int n = int(e);
        key[6] = char('0' + n / 100 % 10);
        key[7] = char('0' + n / 10 % 10);
        key[8] = char('0' + n % 10);
    }
};

// One record per error, ascending; what is not given is the default (not
// soft, reported in a preview). The rules also know numbers that no code
// raises yet, and that have no record therefore: 122, 123 and 344 end a
// preview quietly at the end of the text, 350 as segment_offset does;
// 282 and 345 are soft with sw_soft_282 and sw_soft_345.
inline constexpr par_err_info par_error_table[] = {
    {par_err::colon_op_letter},
    {par_err::colon_op_close},
    {par_err::hash_op_letter},
    {par_err::hash_op_close},
    {par_err::equals_op},
    {par_err::char_constant},
    {par_err::string_unclosed, 0, preview_rule::quiet_at_end},
    {par_err::after_number},
    {par_err::after_hex_number},
    {par_err::after_point},
    {par_err::float_invalid},
    {par_err::exponent_missing},
    {par_err::exponent_after_sign},
    {par_err::after_exponent},
    {par_err::name_char},
    {par_err::name_quote_unclosed, 0, preview_rule::quiet_at_end},
    {par_err::hex_mask_digit},
    {par_err::binary_digit},
    {par_err::time_unit},
    {par_err::binary_mask_digit},
    {par_err::bang_after_hex, 0, preview_rule::quiet_at_end},
    {par_err::bang_after_binary, 0, preview_rule::quiet_at_end},
    {par_err::bang_after_hex_mask, 0, preview_rule::quiet_at_end},
    {par_err::bang_after_binary_mask, 0, preview_rule::quiet_at_end},
    {par_err::after_zero},
    {par_err::binary_digits_missing, 0, preview_rule::quiet_at_end},
    {par_err::hex_digits_missing, 0, preview_rule::quiet_at_end},
    {par_err::cannot_end},
    {par_err::oror_right_boolean},
    {par_err::oror_right_int},
    {par_err::oror_left},
    {par_err::xorxor_right_boolean},
    {par_err::xorxor_right_int},
    {par_err::xorxor_left},
    {par_err::andand_right_boolean},
    {par_err::andand_right_int},
    {par_err::andand_left},
    {par_err::or_right},
    {par_err::or_left},
    {par_err::xor_right},
    {par_err::xor_left},
    {par_err::and_right},
    {par_err::and_left},
    {par_err::compare_time},
    {par_err::compare_number},
    {par_err::compare_string},
    {par_err::function_failed, sw_soft_function_failed},
    {par_err::symbol_expected},
    {par_err::after_line_number},
    {par_err::after_program, 0, preview_rule::quiet_at_end},
    {par_err::unknown_model},
    {par_err::not_comparable},
    {par_err::add_integer_right},
    {par_err::add_char_string},
    {par_err::add_char_right},
    {par_err::add_float_right},
    {par_err::add_strings},
    {par_err::add_string_right},
    {par_err::add_left},
    {par_err::division_by_zero},
    {par_err::mul_right},
    {par_err::mul_left},
    {par_err::shift_count},
    {par_err::shift_left},
    {par_err::prefix_boolean},
    {par_err::prefix_float},
    {par_err::prefix_range},
    {par_err::prefix_type},
    {par_err::range_right_number},
    {par_err::range_left},
    {par_err::time_value_range},
    {par_err::rparen_missing, 0, preview_rule::quiet_at_end_unless_blank},
    {par_err::range_operands},
    {par_err::range_right},
    {par_err::range_after_address},
    {par_err::end_below_start},
    {par_err::range_passes_end},
    {par_err::rbrace_missing},
    {par_err::operand_expected, 0, preview_rule::quiet_at_end_after_comma},
    {par_err::length_after_address},
    {par_err::end_offset_below_start, 0, preview_rule::quiet},
    {par_err::function_result},
    {par_err::function_args_long},
    {par_err::function_arg_type},
    {par_err::record_arg_count, 0, preview_rule::quiet_at_end},
    {par_err::record_no_handler, 0, preview_rule::quiet_at_end},
    {par_err::record_arg_type, 0, preview_rule::quiet_at_end},
    {par_err::function_off, 0, preview_rule::quiet_at_end},
    {par_err::function_unknown, 0, preview_rule::quiet_at_end},
    {par_err::string_too_long},
    {par_err::name_too_long},
    {par_err::arg_blank},
    {par_err::class_alone, 0, preview_rule::quiet_at_end},
    {par_err::too_complex},
    {par_err::stack_empty},
    {par_err::no_args_taken, 0, preview_rule::quiet_at_end},
    {par_err::arg_type, 0, preview_rule::quiet_at_end},
    {par_err::too_many_args, 0, preview_rule::quiet_at_end},
    {par_err::too_few_args, 0, preview_rule::quiet_at_end},
    {par_err::args_missing, 0, preview_rule::quiet_at_end},
    {par_err::unknown_type},
    {par_err::models_differ},
    {par_err::class_model},
    {par_err::no_access_classes},
    {par_err::empty_range},
    {par_err::oror_right},
    {par_err::xorxor_right},
    {par_err::andand_right},
    {par_err::check_not_comparable},
    {par_err::not_operand},
    {par_err::tilde_operand},
    {par_err::plus_operand},
    {par_err::minus_operand},
    {par_err::range_after_time},
    {par_err::no_segments},
    {par_err::class_on_value},
    {par_err::classes_differ},
    {par_err::class_on_type},
    {par_err::class_range_large},
    {par_err::number_too_large},
    {par_err::no_descriptor},
    {par_err::range_models_differ},
    {par_err::add_address_right},
    {par_err::float_above_int32},
    {par_err::float_below_int32},
    {par_err::float_outside_int32},
    {par_err::compare_address},
    {par_err::time_negative},
    {par_err::time_range_large},
    {par_err::range_large},
    {par_err::complement_model},
    {par_err::complement_no_descriptor},
    {par_err::prefix_address},
    {par_err::adrrange_empty},
    {par_err::adrrange_model},
    {par_err::adrrange_no_descriptor},
    {par_err::adrrange_large},
    {par_err::prefix_adrrange},
    {par_err::oror_boolean_int},
    {par_err::oror_boolean_address},
    {par_err::oror_operands},
    {par_err::oror_right_address},
    {par_err::union_model},
    {par_err::token_too_long},
    {par_err::xorxor_boolean_int},
    {par_err::xorxor_boolean_address},
    {par_err::xorxor_operands},
    {par_err::xorxor_right_address},
    {par_err::andand_boolean_int},
    {par_err::andand_boolean_address},
    {par_err::andand_operands},
    {par_err::andand_right_address},
    {par_err::prefix_time},
    {par_err::spaces_differ},
    {par_err::lparen_after},
    {par_err::bracket_after},
    {par_err::rparen_after},
    {par_err::no_addresses},
    {par_err::segment_large},
    {par_err::space_above_15},
    {par_err::segment_offset, 0, preview_rule::quiet_at_last_aox},
    {par_err::segment_unknown},
    {par_err::e_class_before},
    {par_err::a_class_before},
    {par_err::add_time_right},
    {par_err::time_sum_large},
    {par_err::bit_after_class},
    {par_err::bit_offset_large},
    {par_err::bit_after_point},
    {par_err::bit_above_15},
    {par_err::internal},
    {par_err::no_banks},
    {par_err::arg_rparen_missing, 0, preview_rule::quiet},
    {par_err::arg_quote_unclosed},
    {par_err::arg_paren_missing},
    {par_err::radix_mode},
    {par_err::point_number, sw_soft_point_number},
    {par_err::at_after},
    {par_err::bitmask_compare_op},
    {par_err::compare_integer},
    {par_err::compare_bitmask},
    {par_err::function_string_long},
    {par_err::segment_form},
};

// The record of an error number, or null for a number the parser does not
// raise.
constexpr const par_err_info* par_err_find(int number) {
    size_t lo = 0, hi = std::size(par_error_table);
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int n = int(par_error_table[mid].error);
        if (n == number) return &par_error_table[mid];
        if (n < number) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}
constexpr const par_err_info* par_err_find(par_err e) { return par_err_find(int(e)); }

constexpr bool par_error_table_ascending() {
    for (size_t i = 1; i < std::size(par_error_table); ++i)
        if (int(par_error_table[i - 1].error) >= int(par_error_table[i].error)) return false;
    return int(par_error_table[0].error) >= 100 && int(std::end(par_error_table)[-1].error) <= 999;
}
static_assert(par_error_table_ascending(), "par_error_table: numbers ascending, three digits");

// The operator type rules answer a type code, or minus the error number of
// a refused combination.
constexpr int rule_refusal(par_err e) { return -int(e); }
constexpr par_err rule_error(int64_t rule) { return par_err(-rule); }

}  // namespace ksx

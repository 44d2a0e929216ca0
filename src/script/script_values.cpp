/*
 * Reads one command argument at the scan position through the expression evaluator and hands it on
 * as a C++ value or as macro text. The readers go through expect, which takes a mask of accepted
 * types and leaves the value in the shared par_result, so each reader picks it up before anything
 * else is parsed. Where the mask includes tm_empty, an empty argument returns false and leaves the
 * caller's value as it was.
 */
#include "script/script_values.h"

#include <cstdint>

#include "cli/args.h"
#include "base/float_text.h"
#include "cli/interp.h"
#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "base/softfloat.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"

namespace ksx {
namespace {

// Values of these types are all taken from value.i, so a reader that accepts them needs no case
// for each.
constexpr uint32_t integer_types = tm_binary | tm_hex | tm_integer | tm_ascii;
// What a macro assignment accepts.
constexpr uint32_t assignment_types = tm_boolean | tm_binary | tm_hex | tm_integer | tm_float | tm_ascii | tm_string |
                                      tm_time | tm_bitmask | tm_empty;

// One expression at the scan position, the scan behind it and the blanks
// that follow.
uint32_t expect(uint32_t mask) {
    const uint32_t t = par_expect(mask, sw_consume_end);
    skip_blanks();
    return t;
}

}  // namespace

// A condition is not optional: the mask has no tm_empty and the result of the push is not looked
// at. False therefore means a false condition or a result that is not Boolean, and from_variable
// is set in both cases.
bool script_arg_condition(const command_record* prompt, bool* from_variable) {
    if (prompt) parse_push(prompt);
    const uint32_t t = expect(tm_boolean);
    const expr_result& r = par_result();
    *from_variable = r.s_variable;
    return t == tm_boolean && r.value.i != 0;
}

bool script_arg_integer(const command_record* prompt, int64_t* value) {
    if (prompt && !parse_push(prompt)) return false;
    if (expect(integer_types | tm_empty) == tm_empty) return false;
    *value = par_result().value.i;
    return true;
}

bool script_arg_time(const command_record* prompt, int64_t* units) {
    if (prompt && !parse_push(prompt)) return false;
    const uint32_t t = expect(tm_time | integer_types | tm_float | tm_empty);
    const expr_result& r = par_result();
    if (t == tm_empty) return false;
    if (t == tm_time) {
        *units = r.value.i;
    } else if (t == tm_float) {
        // Seconds, in the software floating point.
        *units = fp_round_i64(fp_mul(r.value.f, fp_from_i64(time_units_per_second)));
    } else {
        // An integer where a time is expected is seconds; the product is
        // checked before it is formed.
        if (r.value.i > INT64_MAX / time_units_per_second) raise_value_too_large();
        // Division truncates toward zero, so a value equal to either quotient can still be
        // multiplied without overflow; only values beyond it are refused.
        if (r.value.i < INT64_MIN / time_units_per_second) raise_value_too_small();
        *units = r.value.i * time_units_per_second;
    }
    return true;
}

bool script_arg_string(const command_record* prompt, std::string& out) {
    if (prompt && !parse_push(prompt)) return false;
    if (expect(tm_string | tm_empty) == tm_empty) return false;
    const expr_result& r = par_result();
    // length is one more than the number of characters: 6 copies five, and the test for 0 keeps
    // the unsigned subtraction from wrapping around.
    out.assign(r.value.s, r.length ? r.length - 1 : 0);
    return true;
}

bool script_arg_assignment(std::string& text, bool* from_variable) {
    const uint32_t t = expect(assignment_types);
    const expr_result& r = par_result();
    *from_variable = r.s_variable;
    if (t == tm_empty) return false;
    text = script_result_text(r);
    return true;
}

std::string script_result_text(const expr_result& r) {
    char b[96];
    int n = 0;
    switch (r.type) {
        case tm_boolean: return r.value.i ? "(0==0)" : "(0==1)";
        case tm_hex: n = format_hex_0x_u64(b, uint64_t(r.value.i)); break;
        case tm_integer: n = format_i64_decimal_mark(b, r.value.i); break;
        case tm_binary: n = format_binary_0y_u64(b, uint64_t(r.value.i)); break;
        case tm_float: n = format_float_default(b, r.value.f); break;
        case tm_time: n = format_time_seconds_compact(b, r.value.i); break;
        case tm_bitmask: n = format_binary_mask_0y_u64(b, r.value.bitmask.value_bits, r.value.bitmask.mask_bits); break;
        case tm_ascii:
            b[0] = '\'';
            b[1] = char(r.value.i);
            b[2] = '\'';
            n = 3;
            break;
        case tm_string: {
            size_t len = r.length ? r.length - 1 : 0;
            // A longer string is cut without a message: 5,000 characters become 4,199.
            if (len > 4199) len = 4199;
            return std::string(r.value.s, len);
        }
        default: return std::string();
    }
    return std::string(b, size_t(n));
}

}  // namespace ksx

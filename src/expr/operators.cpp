/*
 * Parses and applies the operators of an expression. par_level1() climbs the binary levels, which
 * read their operands through the prefix and range levels down to par_primary(). The left operand
 * is pushed while the right one is read into par().result; combine_pending() then pops it into
 * par().left and joins the two. In check mode only sets of possible types are joined, otherwise
 * real values are. Both modes take their answer from the same type rules, where a positive number
 * is a result type and a negative one an error. The combining code writes its result over the
 * right operand, so operands must be read or copied before the result is set.
 */
#include "expr/operators.h"

#include <array>
#include <cstring>

#include "expr/address.h"
#include "expr/compare_kernels.h"
#include "expr/evaluator.h"
#include "expr/par_scanner.h"
#include "expr/parser_state.h"
#include "expr/range_kernels.h"

namespace ksx {
namespace {

using E = par_err;

// ---- type rules ---------------------------------------------------------------

constexpr bool is_number(int t) { return type_is_int(t) || t == ty_float; }
constexpr bool is_adr(int t) { return t == ty_address || t == ty_addressrange; }
// This relies on the token codes from tk_lt to tk_gt being consecutive and holding the comparisons
// alone.
constexpr bool is_relation(int op) { return op >= tk_lt && op <= tk_gt; }

// Ascii < Binary < Hex < Integer: the result takes the most decimal type.
constexpr int radix_rank(int t) { return t == ty_ascii ? 0 : t == ty_binary ? 1 : t == ty_hex ? 2 : 3; }
// Two characters stay Ascii except for "+" and "-", where they give an Integer. Otherwise the
// higher rank wins whichever side it is on: Binary with Hex gives Hex, Hex with Integer gives
// Integer.
constexpr int radix_rule(int l, int r, bool additive) {
    if (l == ty_ascii && r == ty_ascii) return additive ? ty_integer : ty_ascii;
    return radix_rank(l) >= radix_rank(r) ? l : r;
}

// The error numbers of the three set operators: right not Boolean, right
// not integer or Range, left of another type, right not an address; and the
// syntax check's right-set error and its four combination errors (Boolean
// with integers, Boolean with addresses, all three kinds, no integers).
struct set_errors {
    par_err right_bool, right_int, left, right_adr;
    par_err right_set, bool_int, bool_adr, all, no_int;
};
// The three tables are filled by position, so they must follow the field order of set_errors.
// Their last entry, no_int, reuses the right-address error.
constexpr set_errors errors_oror{
    E::oror_right_boolean, E::oror_right_int,      E::oror_left,
    E::oror_right_address, E::oror_right,          E::oror_boolean_int,
    E::oror_boolean_address, E::oror_operands,     E::oror_right_address};
constexpr set_errors errors_xorxor{
    E::xorxor_right_boolean, E::xorxor_right_int,  E::xorxor_left,
    E::xorxor_right_address, E::xorxor_right,      E::xorxor_boolean_int,
    E::xorxor_boolean_address, E::xorxor_operands, E::xorxor_right_address};
constexpr set_errors errors_andand{
    E::andand_right_boolean, E::andand_right_int,  E::andand_left,
    E::andand_right_address, E::andand_right,      E::andand_boolean_int,
    E::andand_boolean_address, E::andand_operands, E::andand_right_address};

constexpr const set_errors& set_errors_of(int op) {
    // Any operator other than the first two gets the tk_andand errors, so callers make sure
    // beforehand that they hold a set operator.
    return op == tk_oror ? errors_oror : op == tk_xorxor ? errors_xorxor : errors_andand;
}

constexpr int set_rule(const set_errors& e, int l, int r) {
    if (l == ty_boolean) return r == ty_boolean ? ty_boolean : rule_refusal(e.right_bool);
    // Two plain integers already make a Range, because the operators work on sets of values: 1
    // joined with 5 has no integer form.
    if (type_is_int(l) || l == ty_range) return type_is_int(r) || r == ty_range ? ty_range : rule_refusal(e.right_int);
    if (is_adr(l)) return is_adr(r) ? ty_addressrange : rule_refusal(e.right_adr);
    return rule_refusal(e.left);
}

constexpr int compare_rule(int op, int l, int r) {
    // A Bitmask can only match or not match, so ordering comparisons with it are refused with an
    // error of their own, distinct from the one for a wrong operand type.
    const bool eq_ne = op == tk_eq || op == tk_ne;
    if (type_is_int(l)) {
        if (is_number(r) || r == ty_range) return ty_boolean;
        if (r == ty_bitmask) return eq_ne ? ty_boolean : rule_refusal(E::bitmask_compare_op);
        return rule_refusal(E::compare_integer);
    }
    // A Bitmask is accepted opposite integer types only; against a Float or a Range it fails here.
    if (l == ty_float || l == ty_range)
        return is_number(r) || r == ty_range ? ty_boolean : rule_refusal(E::compare_number);
    if (l == ty_string) return r == ty_string ? ty_boolean : rule_refusal(E::compare_string);
    if (is_adr(l)) return is_adr(r) ? ty_boolean : rule_refusal(E::compare_address);
    if (l == ty_time || l == ty_timerange)
        return r == ty_time || r == ty_timerange ? ty_boolean : rule_refusal(E::compare_time);
    if (l == ty_bitmask) {
        if (!type_is_int(r)) return rule_refusal(E::compare_bitmask);
        return eq_ne ? ty_boolean : rule_refusal(E::bitmask_compare_op);
    }
    return rule_refusal(E::not_comparable);
}

constexpr int additive_rule(int op, int l, int r) {
    const bool plus = op == tk_plus;
    if (type_is_int(l)) {
        if (type_is_int(r)) return radix_rule(l, r, true);
        if (r == ty_float) return ty_float;
        if (r == ty_address) return ty_address;
        // Ascii is an integer type, so this test sits inside the integer branch, after the numeric
        // partners: a character plus a String joins text, while "-" on the same pair is refused.
        if (l == ty_ascii)
            return r == ty_string ? (plus ? ty_string : rule_refusal(E::add_char_string))
                                  : rule_refusal(E::add_char_right);
        return rule_refusal(E::add_integer_right);
    }
    if (l == ty_float) return is_number(r) ? ty_float : r == ty_address ? ty_address : rule_refusal(E::add_float_right);
    if (l == ty_address) {
        if (is_number(r)) return ty_address;
        // The difference of two addresses is a distance, returned as Hex; their sum remains an
        // Address.
        if (r == ty_address) return plus ? ty_address : ty_hex;
        return rule_refusal(E::add_address_right);
    }
    if (l == ty_string)
        return r == ty_ascii || r == ty_string ? (plus ? ty_string : rule_refusal(E::add_strings))
                                               : rule_refusal(E::add_string_right);
    if (l == ty_time) return r == ty_time ? ty_time : rule_refusal(E::add_time_right);
    return rule_refusal(E::add_left);
}

constexpr int multiplicative_rule(int op, int l, int r) {
    const bool mod = op == tk_percent;
    if (type_is_int(l)) {
        if (type_is_int(r)) return radix_rule(l, r, false);
        // A remainder is computed on whole numbers even for Float operands, hence the Integer
        // result; see combine_multiplicative().
        if (r == ty_float) return mod ? ty_integer : ty_float;
        if (r == ty_address) return ty_address;
        return rule_refusal(E::mul_right);
    }
    if (l == ty_float)
        return is_number(r) ? (mod ? ty_integer : ty_float) : r == ty_address ? ty_address : rule_refusal(E::mul_right);
    if (l == ty_address) return is_number(r) || r == ty_address ? ty_address : rule_refusal(E::mul_right);
    return rule_refusal(E::mul_left);
}

constexpr int shift_rule(int l, int r) {
    if (!type_is_int(l) && l != ty_string && l != ty_range) return rule_refusal(E::shift_left);
    if (!is_number(r)) return rule_refusal(E::shift_count);
    // A shifted character is no longer a character, so Ascii becomes Integer; the other left types
    // are kept.
    return l == ty_ascii ? ty_integer : l;
}

constexpr int range_rule(int op, int l, int r) {
    const bool length = op == tk_plusplus;
    if (is_number(l)) return is_number(r) ? ty_range : rule_refusal(E::range_right_number);
    if (l == ty_address) {
        if (is_number(r)) return ty_addressrange;
        // Two addresses can be the start and end of a range, but an address cannot serve as a
        // length.
        if (r == ty_address) return length ? rule_refusal(E::length_after_address) : ty_addressrange;
        return length ? rule_refusal(E::length_after_address) : rule_refusal(E::range_after_address);
    }
    if (l == ty_time) return r == ty_time ? ty_timerange : rule_refusal(E::range_after_time);
    return rule_refusal(E::range_left);
}

constexpr int binary_rule(int op, int l, int r) {
    switch (op) {
        case tk_oror:
        case tk_xorxor:
        case tk_andand: return set_rule(set_errors_of(op), l, r);
        case tk_or:
        case tk_and: {
            const int right = rule_refusal(op == tk_or ? E::or_right : E::and_right);
            const int left = rule_refusal(op == tk_or ? E::or_left : E::and_left);
            // An integer with a Bitmask gives a Bitmask, since some result bits may stay
            // undecided. The same holds with the sides exchanged.
            if (type_is_int(l)) return type_is_int(r) ? radix_rule(l, r, false) : r == ty_bitmask ? ty_bitmask : right;
            if (l == ty_bitmask) return type_is_int(r) || r == ty_bitmask ? ty_bitmask : right;
            return left;
        }
        case tk_xor:
            if (!type_is_int(l)) return rule_refusal(E::xor_left);
            return type_is_int(r) ? radix_rule(l, r, false) : rule_refusal(E::xor_right);
        case tk_plus:
        case tk_minus: return additive_rule(op, l, r);
        case tk_mul:
        case tk_div:
        case tk_percent: return multiplicative_rule(op, l, r);
        case tk_shl:
        case tk_shr: return shift_rule(l, r);
        case tk_plusplus:
        case tk_minusminus: return range_rule(op, l, r);
        // A token that is no binary operator ends up here and is refused as something that cannot
        // end an expression.
        default: return is_relation(op) ? compare_rule(op, l, r) : rule_refusal(E::cannot_end);
    }
}

constexpr int unary_rule(int op, int t) {
    if (t == ty_boolean) return op == tk_not ? ty_boolean : rule_refusal(E::prefix_boolean);
    // tk_not on an integer gives a Range, namely every value except this one; the other three
    // prefixes keep the integer's type.
    if (type_is_int(t)) return op == tk_not ? ty_range : t;
    if (t == ty_float) return op == tk_plus || op == tk_minus ? ty_float : rule_refusal(E::prefix_float);
    if (t == ty_range) return op == tk_not ? ty_range : rule_refusal(E::prefix_range);
    if (t == ty_address) return op == tk_not ? ty_addressrange : rule_refusal(E::prefix_address);
    if (t == ty_addressrange) return op == tk_not ? ty_addressrange : rule_refusal(E::prefix_adrrange);
    if (t == ty_time) return op == tk_plus || op == tk_minus ? ty_time : rule_refusal(E::prefix_time);
    return rule_refusal(E::prefix_type);
}

// The binary operators in one order, for the rule tables.
constexpr int binary_ops[] = {tk_oror, tk_xorxor, tk_andand, tk_or,    tk_xor,    tk_and,   tk_lt,
                              tk_le,   tk_eq,     tk_ne,     tk_ge,    tk_gt,     tk_plus,  tk_minus,
                              tk_mul,  tk_div,    tk_percent, tk_shl,  tk_shr,    tk_plusplus, tk_minusminus};
constexpr int binary_op_count = int(std::size(binary_ops));
// The position found here is also the operator's row in the rule table. Callers that may hold
// another token must test for -1.
constexpr int op_index(int op) {
    for (int i = 0; i < binary_op_count; ++i)
        if (binary_ops[i] == op) return i;
    return -1;
}

struct rule_table {
    // Type codes index the table directly, so row and column 0 exist although the walks over type
    // sets start at 1. Each result type and each refusal has to fit 16 bits.
    int16_t t[binary_op_count][ty_count][ty_count] = {};
    constexpr rule_table() {
        for (int o = 0; o < binary_op_count; ++o)
            for (int l = 0; l < ty_count; ++l)
                for (int r = 0; r < ty_count; ++r) t[o][l][r] = int16_t(binary_rule(binary_ops[o], l, r));
    }
};
// As a constexpr object the table is computed during compilation, so a lookup costs only an index
// and the rules cannot change at run time.
constexpr rule_table rules;

// The binary level of a token (1 to 10), 0 for any other token.
constexpr int binary_level(int token) {
    // A higher level binds tighter. The two range operators are absent on purpose: range_level()
    // reads them itself, and a 0 makes binary_levels() stop at them.
    switch (token) {
        case tk_oror: return 1;
        case tk_xorxor: return 2;
        case tk_andand: return 3;
        case tk_or: return 4;
        case tk_xor: return 5;
        case tk_and: return 6;
        case tk_plus: case tk_minus: return 8;
        case tk_mul: case tk_div: case tk_percent: return 9;
        case tk_shl: case tk_shr: return 10;
        default: return is_relation(token) ? 7 : 0;
    }
}

// The operators of one precedence level share their operand types: a
// left type that another operator of the level takes (a String for "-", a
// Bitmask for "<") fails as a combination, at the right operand.
constexpr int level_of(int op) { return op == tk_plusplus || op == tk_minusminus ? 12 : binary_level(op); }

// A left type that some operator of the level takes with some right type.
bool left_accepted(int o, int l) {
    // The question is asked for the whole level, not for the one operator. It decides whether an
    // error points at the operator or at the right operand.
    const int level = level_of(binary_ops[o]);
    for (int k = 0; k < binary_op_count; ++k) {
        if (level_of(binary_ops[k]) != level) continue;
        for (int r = 1; r < ty_count; ++r)
            if (rules.t[k][l][r] > 0) return true;
    }
    return false;
}
// Mirror of left_accepted(): the right type is fixed and the left types are tried.
bool right_accepted(int o, int r) {
    const int level = level_of(binary_ops[o]);
    for (int k = 0; k < binary_op_count; ++k) {
        if (level_of(binary_ops[k]) != level) continue;
        for (int l = 1; l < ty_count; ++l)
            if (rules.t[k][l][r] > 0) return true;
    }
    return false;
}

// The check's errors when the left set holds no usable type, and when the
// right set holds none (0: fall through to the combination error).
par_err check_left_error(int op) {
    switch (op) {
        case tk_oror: return E::oror_left;
        case tk_xorxor: return E::xorxor_left;
        case tk_andand: return E::andand_left;
        case tk_or: return E::or_left;
        case tk_xor: return E::xor_left;
        case tk_and: return E::and_left;
        case tk_plus:
        case tk_minus: return E::add_left;
        case tk_mul:
        case tk_div:
        case tk_percent: return E::mul_left;
        case tk_shl:
        case tk_shr: return E::shift_left;
        case tk_plusplus:
        case tk_minusminus: return E::range_left;
        default: return E::not_comparable;
    }
}
par_err check_right_error(int op) {
    switch (op) {
        case tk_oror: return E::oror_right;
        case tk_xorxor: return E::xorxor_right;
        case tk_andand: return E::andand_right;
        case tk_or: return E::or_right;
        case tk_xor: return E::xor_right;
        case tk_and: return E::and_right;
        case tk_mul:
        case tk_div:
        case tk_percent: return E::mul_right;
        case tk_shl:
        case tk_shr: return E::shift_count;
        case tk_plusplus:
        case tk_minusminus: return E::range_right;
        case tk_plus:
        // "+" and "-" have no general error for the right side, so op_binary_check() goes on to
        // the error of the first failing pair, which is more exact.
        case tk_minus: return E::none;
        default: return E::check_not_comparable;
    }
}

template <typename F>
void each_type(uint32_t set, F f) {
    // Types are visited in ascending code order, which decides what "first pair" means in
    // op_binary_check(). The walk cannot be stopped early from inside `f`.
    for (int t = 1; t < ty_count; ++t)
        if (set & type_mask(t)) f(t);
}

}  // namespace

int op_binary_type(int op, int left, int right) {
    const int o = op_index(op);
    // Types outside the table are rejected before indexing. The return value is a type code, or a
    // negative refusal for rule_error().
    if (o < 0 || left < 0 || left >= ty_count || right < 0 || right >= ty_count) return rule_refusal(E::cannot_end);
    return rules.t[o][left][right];
}

int op_unary_type(int op, int operand) {
    return operand >= 0 && operand < ty_count ? unary_rule(op, operand) : rule_refusal(E::prefix_type);
}

namespace {
// The result types of an operator over two type sets, remembered for the
// sets last seen: a script checks the same few combinations line after
// line, and the walk over every pair of types was a noticeable part of an
// expression's check. The rule table is constant, so an entry never goes
// stale.
struct binary_check_memo {
    // An entry never filled has operator -1, which keeps it from matching a real request for empty
    // sets.
    int op = -1;
    uint32_t left = 0, right = 0, out = 0;
};
constexpr int binary_check_memo_size = 64;

uint32_t binary_result_types(int op, uint32_t left, uint32_t right) {
    static binary_check_memo memo[binary_check_memo_size];
    // The sum picks one slot; operator 2 with sets 4 and 8 gives 62 + 28 + 8 = 98, slot 34.
    // Different requests may share a slot, so the full key is compared and the later one simply
    // replaces the earlier.
    binary_check_memo& m = memo[(uint32_t(op) * 31u + left * 7u + right) % binary_check_memo_size];
    if (m.op == op && m.left == left && m.right == right) return m.out;
    const int o = op_index(op);
    uint32_t out = 0;
    // One working pair is enough: the result holds the types of all pairs that work, and refused
    // pairs are left out. Only an empty result means that the operator can never apply.
    each_type(left, [&](int l) { each_type(right, [&](int r) {
        const int t = rules.t[o][l][r];
        if (t > 0) out |= type_mask(t);
    }); });
    m = {op, left, right, out};
    return out;
}
}  // namespace

int64_t op_binary_check(int op, uint32_t left, uint32_t right, bool* at_right) {
    // `op` must be one of binary_ops, as its index is used without a test. The parser passes only
    // tokens that it has recognised as binary or range operators.
    const uint32_t out = binary_result_types(op, left, right);
    if (out) return out;
    const int o = op_index(op);
    *at_right = false;
    // From here on every pair has failed and only the error is being chosen: first an unusable
    // left side, then an unusable right side, and last a bad combination of types that are usable
    // separately.
    bool any_left = false, any_right = false;
    each_type(left, [&](int l) { any_left |= left_accepted(o, l); });
    if (!any_left) return rule_refusal(check_left_error(op));
    *at_right = true;
    each_type(right, [&](int r) { any_right |= right_accepted(o, r); });
    if (!any_right && check_right_error(op) != E::none) return rule_refusal(check_right_error(op));
    if (op == tk_oror || op == tk_xorxor || op == tk_andand) {
        const set_errors& e = set_errors_of(op);
        const bool b = left & tm_boolean;
        const bool ir = left & (tm_int | tm_range);
        const bool a = left & (tm_address | tm_addressrange);
        // A left set that may be Boolean is reported by what else it may be: integers first, then
        // addresses, and with neither the right side should have been Boolean.
        if (b) return rule_refusal(ir ? e.bool_int : a ? e.bool_adr : e.right_bool);
        // Without Boolean, the left set is judged by its integers and addresses: no integers gives
        // no_int, integers alone give right_int, both give `all`.
        return rule_refusal(!ir ? e.no_int : !a ? e.right_int : e.all);
    }
    if (op == tk_plusplus || op == tk_minusminus) return rule_refusal(E::range_operands);
    // The first pair that fails names the combination.
    int64_t err = rule_refusal(E::cannot_end);
    // The flag keeps the first refusal while the walk runs on. For String "-" String the left type
    // passes, because "+" takes it, and the pair's own entry add_strings is reported.
    bool found = false;
    each_type(left, [&](int l) { each_type(right, [&](int r) {
        if (!found && left_accepted(o, l)) {
            err = rules.t[o][l][r];
            found = true;
        }
    }); });
    return err;
}

int64_t op_unary_check(int op, uint32_t operand) {
    uint32_t out = 0;
    each_type(operand, [&](int t) {
        const int r = unary_rule(op, t);
        if (r > 0) out |= type_mask(r);
    });
    // As with two operands, one usable type is enough; the errors below apply only when every
    // possible type is refused.
    if (out) return out;
    switch (op) {
        case tk_not: return rule_refusal(E::not_operand);
        case tk_tilde: return rule_refusal(E::tilde_operand);
        case tk_plus: return rule_refusal(E::plus_operand);
        default: return rule_refusal(E::minus_operand);
    }
}

int64_t float_to_bound(fp_value f, const char* position) {
    // Both limits are inclusive and are compared before the conversion, so 2147483647 passes while
    // 2147483647.5 is refused as too large.
    static const fp_value lowest = fp_from_i32(INT32_MIN);
    static const fp_value highest = fp_from_i32(INT32_MAX);
    if (float_less(highest, f)) par_error(E::float_above_int32, position);
    if (float_less(f, lowest)) par_error(E::float_below_int32, position);
    return fp_to_i64(f);
}

namespace {

// ---- operands and results -------------------------------------------------------

expr_result& R() { return par().result; }
expr_result& L() { return par().left; }

void set_int(int type, int64_t v) {
    // R() is also the right operand: after any of these setters its old value is gone, so callers
    // pass values that they have already computed.
    R().type = uint32_t(type);
    R().value.i = v;
    R().length = 8;
}
void set_bool(bool b) { set_int(ty_boolean, b ? 1 : 0); }
void set_float(fp_value f) {
    R().type = ty_float;
    R().value.f = f;
    R().length = 16;
}
void set_range(const range_set& s, const char* at) {
    // The size is tested before anything is written; `at` is the source position reported when the
    // range has too many parts.
    if (s.n > range_operator_max) par_error(E::range_large, at);
    range_to_value(s, R().value.r);
    R().type = ty_range;
    // Lengths are in bytes: 8 for the head and 8 per bound, so a range with two bounds takes 24.
    R().length = uint32_t(8 + 8 * s.n);
}
void set_adrrange(const adrrange_value& a) {
    // Only the elements in use are copied, since the rest of the array may never have been set.
    std::memcpy(&R().value.adrr, &a, 8 + sizeof(address_value) * size_t(a.elnumber));
    R().type = ty_addressrange;
    R().length = uint32_t(8 + sizeof(address_value) * size_t(a.elnumber));
}
void set_address(const address_value& a) {
    R().value.adr = a;
    R().type = ty_address;
    R().length = sizeof(address_value);
}
void set_string_length(int len) {
    R().type = ty_string;
    // A String's length includes its closing NUL: "abc" is stored as 4, and string_length() takes
    // the 1 off again.
    R().length = uint32_t(len + 1);
}

int type_of(const expr_result& r) { return int(r.type); }
// A length of 0 is treated as an empty String, so that the subtraction cannot give -1.
int string_length(const expr_result& r) { return r.length ? int(r.length) - 1 : 0; }

fp_value as_float(const expr_result& r) {
    // The operand has to be a number already; any other type would have its first 8 bytes read as
    // an integer.
    return type_of(r) == ty_float ? r.value.f : fp_from_i64(r.value.i);
}

// An integer operand, a Float converted as a bound.
int64_t as_bound(const expr_result& r, const char* at) {
    return type_of(r) == ty_float ? float_to_bound(r.value.f, at) : r.value.i;
}

// An integer or Range operand as a range; a Float meeting a range is
// truncated (float_outside_int32 outside the signed 32-bit interval, when
// that is the error asked for; else float_to_bound's errors).
range_set as_range(const expr_result& r, const char* at, par_err float_error) {
    if (type_of(r) == ty_range) return range_from_value(r.value.r);
    if (type_of(r) == ty_float) {
        static const fp_value lowest = fp_from_i32(INT32_MIN);
        static const fp_value highest = fp_from_i32(INT32_MAX);
        // Comparisons ask for one common error for both directions. Any other request falls
        // through to float_to_bound(), which reports too large and too small separately.
        if (float_error == E::float_outside_int32 && (float_less(highest, r.value.f) || float_less(r.value.f, lowest)))
            par_error(E::float_outside_int32, at);
        return range_single(uint64_t(float_to_bound(r.value.f, at)));
    }
    // The cast keeps the bit pattern, so -1 becomes the highest unsigned value. Integers are not
    // held to 32 bits as Floats are.
    return range_single(uint64_t(r.value.i));
}

// An Address or Addressrange operand as an address range.
adrrange_value as_adrrange(const expr_result& r) {
    adrrange_value a;
    if (type_of(r) == ty_address) {
        // elnumber counts bounds, not ranges: a single address becomes one range whose start and
        // end are the same.
        a.elnumber = 2;
        a.elemente[0] = a.elemente[1] = r.value.adr;
    } else {
        // The count is cut to what the array holds, and the max() below prevents a negative count
        // from turning into a huge copy size.
        a.elnumber = std::min(r.value.adrr.elnumber, adrrange_bounds_max);
        std::memcpy(a.elemente, r.value.adrr.elemente, sizeof(address_value) * size_t(std::max(a.elnumber, 0)));
    }
    // set_adrrange() copies the 8-byte head as it stands, so the padding is given a fixed value.
    a.pad = 0;
    return a;
}

// ---- combining values -----------------------------------------------------------

struct operands {
    // Only the operator and source positions for errors travel in this record; the operand values
    // stay in par().left and par().result.
    int op;
    const char* op_pos;
    const char* left_start;
    const char* right_start;
};

// The exclusive kernel's codes: 100 + a complement code, 200 + an
// intersection code, 300 + a union code, 104 too many addresses.
par_err exclusive_error(int c) {
    if (c == 104) return E::adrrange_large;
    // For example, 101 splits into family 1, code 1 and reports an empty range; 203 and 303 both
    // lead to entry 3, differing range models.
    const int family = c / 100, code = c % 100;
    if (family == 1)
        return code == 1   ? E::adrrange_empty
               : code == 3 ? E::adrrange_no_descriptor
               : code == 4 ? E::adrrange_large
                           : E::adrrange_model;
    static constexpr par_err codes[] = {E::adrrange_model, E::adrrange_empty,
                                        E::adrrange_model, E::range_models_differ,
                                        E::classes_differ, E::spaces_differ};
    return code >= 0 && code < 6 ? codes[code] : E::adrrange_model;
}

void combine_set(const operands& o, int type) {
    expr_result &l = L(), &r = R();
    if (type == ty_boolean) {
        // Both truth values are taken before set_bool() overwrites the right one. Any nonzero
        // value counts as TRUE.
        const bool a = l.value.i != 0, b = r.value.i != 0;
        return set_bool(o.op == tk_oror ? (a || b) : o.op == tk_xorxor ? (a != b) : (a && b));
    }
    if (type == ty_range) {
        const range_set a = as_range(l, o.left_start, E::float_above_int32);
        const range_set b = as_range(r, o.right_start, E::float_above_int32);
        range_set out;
        // A union of two sets with members cannot be empty, so only the other two kernels report
        // that, by returning true: 1 intersected with 2 is an error, not an empty Range.
        if (o.op == tk_oror) {
            range_union(a, b, out);
        } else if (o.op == tk_xorxor ? range_exclusive(a, b, out) : range_intersection(a, b, out)) {
            par_error(E::empty_range, o.op_pos);
        }
        return set_range(out, o.left_start);
    }
    // Address ranges: the kernels' codes name the errors.
    const adrrange_value a = as_adrrange(l), b = as_adrrange(r);
    adrrange_value out;
    if (o.op == tk_oror) {
        static constexpr par_err codes[] = {E::none,           E::adrrange_large,
                                            E::union_model,    E::range_models_differ,
                                            E::classes_differ, E::spaces_differ};
        // The kernel's code indexes the table above; a code outside it is reported as a model
        // error instead of reading past the end.
        const int c = adrrange_union(a, b, out);
        if (c) par_error(c > 0 && c < 6 ? codes[c] : E::union_model, o.op_pos);
    } else if (o.op == tk_andand) {
        static constexpr par_err codes[] = {E::none,           E::adrrange_empty,
                                            E::adrrange_model, E::range_models_differ,
                                            E::classes_differ, E::spaces_differ};
        const int c = adrrange_intersection(a, b, out);
        if (c) par_error(c > 0 && c < 6 ? codes[c] : E::adrrange_model, o.op_pos);
    } else {
        if (const int c = adrrange_exclusive(a, b, out)) par_error(exclusive_error(c), o.op_pos);
    }
    set_adrrange(out);
}

void combine_bitwise(const operands& o, int type) {
    expr_result &l = L(), &r = R();
    if (type != ty_bitmask) {
        // Type rules let only integer types reach this branch, and `type` already carries the
        // radix chosen for the result.
        const int64_t a = l.value.i, b = r.value.i;
        return set_int(type, o.op == tk_or ? (a | b) : o.op == tk_xor ? (a ^ b) : (a & b));
    }
    // Bit masks: value bits and don't-care bits.
    const bool lm = type_of(l) == ty_bitmask, rm = type_of(r) == ty_bitmask;
    bitmask_value out;
    if (lm && rm) {
        // The operands are copied because the result is written into the right one. The type rules
        // admit masks for "or" and "and" only, so tk_xor does not arrive here.
        const bitmask_value x = l.value.bitmask, y = r.value.bitmask;
        if (o.op == tk_or) {
            out.value_bits = x.value_bits | y.value_bits;
            // A 1 on either side settles the bit, so an undecided bit survives only where the
            // result is not 1: X or 1 is 1, X or 0 stays X.
            out.mask_bits = (x.mask_bits | y.mask_bits) & ~out.value_bits;
        } else {
            out.value_bits = x.value_bits & y.value_bits;
            // A 0 on either side settles the bit. It stays undecided for X and X, or for X and 1,
            // which are the three terms here.
            out.mask_bits = (x.mask_bits & y.mask_bits) | (x.mask_bits & y.value_bits) | (y.mask_bits & x.value_bits);
        }
    } else {
        // Both operations are symmetric, so it does not matter which side the mask came from.
        const bitmask_value m = lm ? l.value.bitmask : r.value.bitmask;
        const uint64_t a = uint64_t(lm ? r.value.i : l.value.i);
        if (o.op == tk_or) {
            out.value_bits = m.value_bits | a;
            // Mask 10XX (value 1000, undecided 0011) or 0001 gives value 1001 and undecided 0010,
            // that is 10X1.
            out.mask_bits = m.mask_bits & ~out.value_bits;
        } else {
            out.value_bits = m.value_bits & a;
            // Mask 10XX and 1001 gives value 1000 and undecided 0001, that is 100X.
            out.mask_bits = m.mask_bits & a;
        }
    }
    R().value.bitmask = out;
    R().type = ty_bitmask;
    R().length = 16;
}

void combine_compare(const operands& o) {
    expr_result &l = L(), &r = R();
    const int lt = type_of(l), rt = type_of(r), rel = o.op;
    bool v = false;
    // Ranges come first because their partner may be an integer or a Float, and the numeric
    // branches below would misread the Range operand.
    if (lt == ty_range || rt == ty_range) {
        if (lt == ty_range && rt == ty_range) {
            v = range_compare(rel, range_from_value(l.value.r), range_from_value(r.value.r));
        } else if (lt == ty_range) {
            // as_range() makes a single-value range of the number, whose first bound is the value
            // itself; this way the Float limits are checked as well.
            v = range_compare_to_value(rel, range_from_value(l.value.r),
                                       as_range(r, o.right_start, E::float_outside_int32).b[0]);
        } else {
            v = range_compare_value(rel, as_range(l, o.left_start, E::float_outside_int32).b[0],
                                    range_from_value(r.value.r));
        }
    } else if (type_is_int(lt) && type_is_int(rt)) {
        // Two integers are compared exactly. Only a pair with at least one Float goes through the
        // conversion below.
        v = compare_int(rel, l.value.i, r.value.i);
    } else if (is_number(lt) && is_number(rt)) {
        v = compare_float(rel, as_float(l), as_float(r));
    } else if (lt == ty_string) {
        v = compare_string(rel, l.value.s, string_length(l), r.value.s, string_length(r));
    } else if (lt == ty_bitmask || rt == ty_bitmask) {
        // The sides may be exchanged because the type rules allow only "equal" and "not equal"
        // with a Bitmask.
        v = lt == ty_bitmask ? bitmask_match(rel, l.value.bitmask, uint64_t(r.value.i))
                             : bitmask_match(rel, r.value.bitmask, uint64_t(l.value.i));
    } else if (lt == ty_time && rt == ty_time) {
        v = compare_int(rel, l.value.i, r.value.i);
    } else if (lt == ty_time) {
        v = compare_time_timerange(rel, l.value.i, r.value.tr);
    } else if (lt == ty_timerange) {
        v = rt == ty_time ? compare_timerange_time(rel, l.value.tr, r.value.i) : compare_timerange(rel, l.value.tr, r.value.tr);
    } else {
        // Only address types are left at this point. An unknown model is reported at the left
        // operand, the other codes at the operator.
        const int c = address_compare(rel, l, r, &v);
        static constexpr par_err codes[] = {E::none, E::models_differ, E::unknown_model,
                                            E::classes_differ, E::spaces_differ};
        if (c) par_error(c > 0 && c < 5 ? codes[c] : E::unknown_model, c == 2 ? o.left_start : o.op_pos);
    }
    set_bool(v);
}

// Address arithmetic of "+ - * / %": the kernels' codes name the errors.
void combine_address(const operands& o) {
    expr_result &l = L(), &r = R();
    const int lt = type_of(l), rt = type_of(r);
    // The result is built apart because `r` is still an input until the kernel returns.
    address_value out;
    int c;
    if (lt == ty_address && rt == ty_address) {
        uint64_t distance = 0;
        c = address_op_address(o.op, l.value.adr, r.value.adr, out, &distance);
        // For "-" the kernel's distance is the answer and `out` is dropped; the other operators
        // use the Address.
        if (c == 0 && o.op == tk_minus) return set_int(ty_hex, int64_t(distance));
        if (c) {
            // A negative code means that the kernel does not handle the operator. It is reported
            // as an internal error with the operator as detail, before the code could index the
            // table.
            if (c < 0) par_error_detail(E::internal, "PAR_Adr_Compute_Adr.i0", uint32_t(o.op));
            static constexpr par_err codes[] = {E::none, E::division_by_zero, E::models_differ,
                                                E::unknown_model};
            par_error(c < 4 ? codes[c] : E::unknown_model, c == 3 ? o.left_start : o.op_pos);
        }
    } else if (lt == ty_address) {
        // A Float operand passes through as_bound(), so it must lie within the signed 32-bit
        // interval; an integer is used in full.
        c = address_op_integer(o.op, l.value.adr, as_bound(r, o.right_start), out);
        if (c) par_error(c == 1 ? E::division_by_zero : E::unknown_model, c == 1 ? o.right_start : o.left_start);
    } else {
        // The number stays on the left, since "-", "/" and "%" depend on the order. A zero divisor
        // is reported at the right operand.
        c = integer_op_address(o.op, as_bound(l, o.left_start), r.value.adr, out);
        if (c) par_error(c == 1 ? E::division_by_zero : E::unknown_model, c == 1 ? o.right_start : o.left_start);
    }
    set_address(out);
}

void combine_additive(const operands& o, int type) {
    expr_result &l = L(), &r = R();
    const int lt = type_of(l), rt = type_of(r);
    const bool plus = o.op == tk_plus;
    // Hex alone does not tell an address distance from ordinary Hex arithmetic, so the left type
    // is tested too.
    if (type == ty_address || (type == ty_hex && lt == ty_address)) return combine_address(o);
    if (type == ty_float) {
        const fp_value a = as_float(l), b = as_float(r);
        // fp_sub() is handed the right operand first, just as fp_div() is in
        // combine_multiplicative(); keep that order when changing either call.
        return set_float(plus ? fp_add(a, b) : fp_sub(b, a));
    }
    if (type == ty_string) {
        int len;
        if (lt == ty_ascii) {
            // The right operand is the string: the character goes in front.
            len = string_prepend_char(r.value.s, string_length(r), char(l.value.i));
        } else {
            // Build in the result: the left string, then the right operand.
            expr_value right = r.value;
            // The left text is about to be copied over the right operand, so its value and length
            // are saved first; after the memcpy `r` no longer describes it.
            const int rlen = string_length(r);
            std::memcpy(r.value.s, l.value.s, size_t(string_length(l)) + 1);
            len = rt == ty_ascii ? string_append_char(r.value.s, string_length(l), char(right.i))
                                 : string_concat(r.value.s, string_length(l), right.s, rlen);
        }
        // The string kernels signal a text that does not fit by a negative length, which must not
        // reach set_string_length().
        if (len < 0) par_error(E::string_too_long, o.right_start);
        return set_string_length(len);
    }
    if (type == ty_time) {
        // Times report an overflow as an error, unlike the integers below.
        int64_t v;
        const bool overflow = plus ? __builtin_add_overflow(l.value.i, r.value.i, &v)
                                   : __builtin_sub_overflow(l.value.i, r.value.i, &v);
        if (overflow) par_error(E::time_sum_large, o.op_pos);
        return set_int(ty_time, v);
    }
    // Integers wrap round at 64 bits; the unsigned types make this defined, where signed overflow
    // would not be.
    const uint64_t a = uint64_t(l.value.i), b = uint64_t(r.value.i);
    set_int(type, int64_t(plus ? a + b : a - b));
}

void combine_multiplicative(const operands& o, int type) {
    expr_result &l = L(), &r = R();
    const int lt = type_of(l), rt = type_of(r);
    if (type == ty_address) return combine_address(o);
    if (lt == ty_float || rt == ty_float) {
        if (o.op == tk_percent) {
            // Both sides lose their fractions first: 7.5 % 2.0 becomes 7 % 2 = 1.
            const int64_t a = fp_to_i64(as_float(l)), b = fp_to_i64(as_float(r));
            // The test follows the conversion because a divisor such as 0.5 only becomes 0 there.
            if (b == 0) par_error(E::division_by_zero, o.right_start);
            // Any remainder by -1 is 0. Answering directly avoids dividing the lowest 64-bit
            // integer by -1, which C++ leaves undefined.
            return set_int(ty_integer, b == -1 ? 0 : a % b);
        }
        const fp_value a = as_float(l), b = as_float(r);
        if (o.op == tk_mul) return set_float(fp_mul(a, b));
        if (fp_is_zero(b)) par_error(E::division_by_zero, o.right_start);
        // The divisor goes first, matching the zero test on `b` above.
        return set_float(fp_div(b, a));
    }
    const int64_t a = l.value.i, b = r.value.i;
    // The product is taken unsigned so that it wraps instead of overflowing a signed type.
    if (o.op == tk_mul) return set_int(type, int64_t(uint64_t(a) * uint64_t(b)));
    if (b == 0) par_error(E::division_by_zero, o.right_start);
    // The one quotient that does not fit wraps round; its remainder is 0.
    if (b == -1) return set_int(type, o.op == tk_div ? int64_t(0 - uint64_t(a)) : 0);
    set_int(type, o.op == tk_div ? a / b : a % b);
}

void combine_shift(const operands& o, int type) {
    expr_result &l = L(), &r = R();
    // The count is read before anything else, since the String branch copies the left text over
    // the right operand that holds it.
    int64_t count = as_bound(r, o.right_start);
    bool left = o.op == tk_shl;
    if (type == ty_string || type == ty_range) {
        // A negative count swaps the two operations; 0 changes nothing.
        if (count < 0) {
            left = !left;
            // Negating as unsigned also works for the lowest 64-bit integer, which has no positive
            // signed counterpart.
            count = int64_t(0 - uint64_t(count));
        }
        if (type == ty_string) {
            expr_value& v = r.value;
            std::memcpy(v.s, l.value.s, size_t(string_length(l)) + 1);
            const int len = left ? string_shift_left(v.s, string_length(l), uint64_t(count))
                                 : string_shift_right(v.s, string_length(l), uint64_t(count));
            return set_string_length(len);
        }
        const range_set s = range_from_value(l.value.r);
        range_set out;
        if (left)
            range_shift_up(s, uint64_t(count), out);
        else
            range_shift_down(s, uint64_t(count), out);
        return set_range(out, o.left_start);
    }
    const int64_t v = l.value.i;
    // C++ defines shifts of a 64-bit value only for counts from 0 to 63, so larger counts act as
    // 63. For a negative count only the sign matters below.
    if (count > 63) count = 63;
    if (count < -63) count = -63;
    // For integers a negative count does not reverse the direction: a left shift gives 0 and a
    // right shift gives only the sign, so -8 becomes -1 and 8 becomes 0.
    int64_t out;
    if (left)
        out = count < 0 ? 0 : int64_t(uint64_t(v) << count);
    else
        out = count < 0 ? (v < 0 ? -1 : 0) : v >> count;
    set_int(type, out);
}

void combine_range(const operands& o, int type) {
    expr_result &l = L(), &r = R();
    // After tk_plusplus the right operand is a length, after tk_minusminus it is the end.
    const bool length = o.op == tk_plusplus;
    if (type == ty_range) {
        // Bounds are kept as unsigned 64-bit patterns. Float operands must fit the signed 32-bit
        // interval and are converted here, the left one first, so its error is reported first.
        const uint64_t a = uint64_t(as_bound(l, o.left_start)), b = uint64_t(as_bound(r, o.right_start));
        return set_range(length ? range_from_length(a, b) : range_from_to(a, b), o.left_start);
    }
    if (type == ty_timerange) {
        // The result overlays the right operand, so both times are copied before `tr` is written.
        const int64_t a = l.value.i, b = r.value.i;
        if (a < 0) par_error(E::time_negative, o.left_start);
        if (b < 0) par_error(E::time_negative, o.right_start);
        int64_t to = b;
        // Start 100 with length 50 gives {100, 150}, the same as start 100 with end 150. A sum
        // past 64 bits is an error at the operator.
        if (length && __builtin_add_overflow(a, b, &to)) par_error(E::time_range_large, o.op_pos);
        // An end equal to the start is accepted; only an earlier end is refused.
        if (!length && to < a) par_error(E::range_large, o.right_start);
        R().value.tr = {a, to};
        R().type = ty_timerange;
        R().length = 16;
        return;
    }
    // From an address.
    adrrange_value out;
    int c;
    if (type_of(r) == ty_address) {
        c = address_to_address(l.value.adr, r.value.adr, out);
        static constexpr par_err codes[] = {E::none,            E::unknown_model,
                                            E::models_differ,   E::end_below_start,
                                            E::end_below_start, E::spaces_differ};
        // Code 1 concerns the start address and points left. The others arise from the end and
        // point right.
        if (c) par_error(c > 0 && c < 6 ? codes[c] : E::unknown_model, c == 1 ? o.left_start : o.right_start);
    } else if (length) {
        c = address_plus_length(l.value.adr, uint64_t(as_bound(r, o.right_start)), out);
        // Again code 1 blames the start address; any other code means that the length runs past
        // the end of the address space.
        if (c) par_error(c == 1 ? E::unknown_model : E::range_passes_end, c == 1 ? o.left_start : o.right_start);
    } else {
        c = address_to_offset(l.value.adr, uint64_t(as_bound(r, o.right_start)), out);
        if (c) par_error(c == 1 ? E::unknown_model : E::end_offset_below_start, c == 1 ? o.left_start : o.right_start);
    }
    set_adrrange(out);
}

void combine(const operands& o) {
    parser_state& s = par();
    const expr_result& l = s.left;
    const int lt = type_of(l), rt = type_of(s.result);
    const int type = op_binary_type(o.op, lt, rt);
    // If the left type suits some operator of this level, the right operand is blamed, otherwise
    // the operator is marked. Unlike in check mode, a single pair of actual types is judged here.
    if (type < 0) par_error(rule_error(type), left_accepted(op_index(o.op), lt) ? o.right_start : o.op_pos);
    const bool variable = l.s_variable;
    switch (o.op) {
        case tk_oror:
        case tk_xorxor:
        case tk_andand: combine_set(o, type); break;
        case tk_or:
        case tk_xor:
        case tk_and: combine_bitwise(o, type); break;
        case tk_plus:
        case tk_minus: combine_additive(o, type); break;
        case tk_mul:
        case tk_div:
        case tk_percent: combine_multiplicative(o, type); break;
        case tk_shl:
        case tk_shr: combine_shift(o, type); break;
        case tk_plusplus:
        case tk_minusminus: combine_range(o, type); break;
        default: combine_compare(o); break;
    }
    // The combined value inherits s_variable from the left operand and drops s_adr. This comes
    // after the switch so that it holds for every operator.
    s.result.s_variable = variable;
    s.result.s_adr = false;
}

void combine_check(const operands& o) {
    parser_state& s = par();
    bool at_right = false;
    const int64_t set = op_binary_check(o.op, s.left.f_types, s.result.f_types, &at_right);
    // A negative value is a refusal, anything else the set of possible result types. No operand
    // value has been looked at, so errors such as a zero divisor show up only when combine() runs.
    if (set < 0) par_error(rule_error(set), at_right ? o.right_start : o.op_pos);
    s.result.f_types = uint32_t(set);
    s.result.s_variable = s.left.s_variable;
}

void apply_unary(int op, const char* op_pos) {
    parser_state& s = par();
    expr_result& r = s.result;
    // Check mode replaces only the set of possible types; the value may not be filled in and is
    // left alone.
    if (s.check) {
        const int64_t set = op_unary_check(op, r.f_types);
        if (set < 0) par_error(rule_error(set), op_pos);
        r.f_types = uint32_t(set);
        return;
    }
    const int t = type_of(r);
    const int type = op_unary_type(op, t);
    if (type < 0) par_error(rule_error(type), op_pos);
    // The type rules have already refused operands that "+" does not take, so what remains passes
    // through unchanged.
    if (op == tk_plus) return;
    switch (t) {
        case ty_boolean: return set_bool(r.value.i == 0);
        // Only "-" can arrive here: "+" has returned and the rules refuse the other prefixes for a
        // Float. The same is true of Time below.
        case ty_float: return set_float(fp_negate(r.value.f));
        case ty_time: return set_int(ty_time, int64_t(0 - uint64_t(r.value.i)));
        case ty_range: {
            range_set out;
            // A Range that covers every value has no complement, which is reported as an empty
            // range.
            if (range_complement(range_from_value(r.value.r), out)) par_error(E::empty_range, op_pos);
            return set_range(out, op_pos);
        }
        case ty_address: {
            adrrange_value out;
            const int c = address_complement(r.value.adr, out);
            if (c) par_error(c == 3 ? E::complement_no_descriptor : E::complement_model, op_pos);
            return set_adrrange(out);
        }
        case ty_addressrange: {
            adrrange_value out;
            const int c = adrrange_complement(r.value.adrr, out);
            static constexpr par_err codes[] = {E::none, E::adrrange_empty, E::adrrange_model,
                                                E::adrrange_no_descriptor, E::adrrange_large};
            if (c) par_error(c > 0 && c < 5 ? codes[c] : E::adrrange_model, op_pos);
            return set_adrrange(out);
        }
        default: break;
    }
    // Integers.
    const uint64_t v = uint64_t(r.value.i);
    // Negation is unsigned and wraps, so the lowest 64-bit integer stays itself. The type, and
    // with it the radix, is kept.
    if (op == tk_minus) return set_int(t, int64_t(0 - v));
    if (op == tk_tilde) return set_int(t, int64_t(~v));
    range_set out;
    // Only tk_not is left: the integer becomes a one-value range, and the result is everything
    // outside it.
    if (range_complement(range_single(v), out)) par_error(E::empty_range, op_pos);
    set_range(out, op_pos);
}

// ---- the levels -------------------------------------------------------------------

void combine_pending(const operands& o) {
    // The pop has to come first, because both ways of combining expect the left operand in
    // par().left and the right one in par().result.
    par_pop_left();
    if (par().check)
        combine_check(o);
    else
        combine(o);
}

// Level 12: a primary, and at most one range operator with a primary.
void range_level() {
    parser_state& s = par();
    // The position is saved before par_primary() scans on; otherwise errors about the left operand
    // would point behind it.
    const char* left_start = s.scan.tok_start;
    par_primary();
    const int t = s.scan.token;
    // Only one range operator is read. A second one stays as the current token, and as
    // binary_level() gives it 0, the expression ends there.
    if (t != tk_plusplus && t != tk_minusminus) return;
    operands o{t, s.scan.tok_start, left_start, nullptr};
    // The push must precede the next primary, which puts its value in par().result, where the left
    // operand still is.
    par_push();
    par_scan();
    o.right_start = s.scan.tok_start;
    par_primary();
    combine_pending(o);
}

// Level 11: prefix operators, applied innermost first.
void unary_level() {
    parser_state& s = par();
    const int t = s.scan.token;
    if (t != tk_plus && t != tk_minus && t != tk_not && t != tk_tilde) return range_level();
    const char* op_pos = s.scan.tok_start;
    s.expr_start = false;
    // Each prefix operator costs one level of recursion, bracketed by par_enter() and par_leave();
    // keep the pair balanced on every normal path.
    par_enter();
    par_scan();
    unary_level();
    par_leave();
    // The operator is applied after its whole operand, so prefixes work from the inside out, and a
    // prefix before a range operator acts on the finished range, not on its first bound.
    apply_unary(t, op_pos);
}

// Levels `lowest` to 10 at once, by precedence climbing: the operand of an
// operator of level n takes everything of the levels above n. It reads
// what the recursive descent of one function per level would: operators
// of a level chain to the left, and the comparisons take one operator per
// level. A comparison that follows a comparison (or any operator that a
// higher level left unread) ends every level, so the expression ends
// there.
void binary_levels(int lowest) {
    parser_state& s = par();
    const char* left_start = s.scan.tok_start;
    unary_level();
    // 0 means that no operator has been read in this call, so the first one is limited by `lowest`
    // alone.
    int last = 0;
    for (;;) {
        const int n = binary_level(s.scan.token);
        if (n == 0 || n < lowest) return;
        // In a < b < c the operand call stops at the second "<" and this test then ends the loop.
        // An outer call that was reading level 3 sees 7 > 3 and stops too, so no caller picks up
        // the leftover comparison. A lower level may still follow: a + b < c goes on from 8 to 7.
        if (last && (n > last || (n == last && n == 7))) return;
        operands o{s.scan.token, s.scan.tok_start, left_start, nullptr};
        par_push();
        par_scan();
        o.right_start = s.scan.tok_start;
        // Asking for n + 1 gives both precedence and left chaining: in 1 + 2 * 3 the operand call
        // reads 2 * 3, while in 8 - 3 - 2 it stops at the second "-", and the loop computes 5 - 2.
        binary_levels(n + 1);
        combine_pending(o);
        // left_start is kept across rounds, so for a chain it marks the beginning of the whole
        // left part.
        last = n;
    }
}

}  // namespace

void par_level1() {
    // Entry for a whole expression: the outcome is left in par().result and the first token not
    // belonging to it in the scanner, where the caller must decide whether it may follow.
    par_enter();
    binary_levels(1);
    par_leave();
}

}  // namespace ksx

// The V.* functions of the debugger's expression language: each evaluates a
// source-language expression given as raw text in a private expression
// context under the evaluator's catch point and returns one thing of the
// result (its address, end, range, size, bit-field position and width, its
// value as a 64-bit number or as a float). The display format and the
// current context are put back on every way out; outside command execution
// the functions answer without evaluating (0, or address 0 and size 1).
#pragma once
#include <cstdint>

#include "base/softfloat.h"
#include "expr/expr_result.h"
#include "expr/functions.h"
#include "hll/hll_state.h"

namespace ksx {

// The start and last address of the expression's object, in display
// units; false outside command execution (both 0).
bool vfunc_range(hll_state& h, const char* text, address_value* start, address_value* last);
int64_t vfunc_sizeof(hll_state& h, const char* text);
// 1 when the expression is a bit-field: its bit position and width word.
int var_eval_bitfield(hll_state& h, const char* text, int32_t* position, int32_t* width);
int64_t vfunc_value(hll_state& h, const char* text);
fp_value vfunc_fvalue(hll_state& h, const char* text);
// The value rendered as text under the SETUP.VAR format with strings shown
// as text, without enclosing double quotes, at most 256 characters, into
// `out` (var_string_result_max + 1 bytes); false (empty text) outside
// command execution or after an error without a key.
inline constexpr int var_string_result_max = 256;
bool vfunc_string(hll_state& h, const char* text, char* out);
// A value of a type, given as the number of its bytes (words[0] the low
// 32 bits), rendered as the variable display shows it under the SETUP.VAR
// format, at most var_string_result_max characters into `out`
// (var_string_result_max + 1 bytes); false when the type cannot be shown
// from its bytes alone (no text is written then).
bool var_format_typed_value(hll_state& h, symdb_type* type, const uint32_t words[2], char* out);
// The value as a 32-bit number for a breakpoint condition: 1 when it was
// evaluated, 0 on any failure (no message).
int var_eval_condition(hll_state& h, const char* text, int32_t* value);

// --- breakpoint evaluations ---------------------------------------------------
// Each reads the HLL expression at the command line's scan position (the
// scanner goes past it) and evaluates it without side effects; an error
// is reported with the mark on the failing character. Outside command
// execution nothing is evaluated.

// The value as a 64-bit number: 0 when there is no expression, else 1.
int var_eval_break_value(hll_state& h, int64_t* value);
// The expression checked in the scope of `address` (the program counter
// is that address meanwhile): its length, its start through `start`.
int var_eval_break_condition(hll_state& h, uint32_t address, int* start);
// Where the object of the expression lives, in the scope of `address`:
// the kind (var_break_*), first and last address (a register: its number,
// class 0). "#hll_nolvalue" for a value without a place. Returns the
// expression's length.
enum var_break_kind : int {
    var_break_nothing = -1,  // nothing evaluated
    var_break_memory = 0,
    var_break_register = 1,
    var_break_based = 2,  // memory reached through a register
};
int var_eval_break_range(hll_state& h, uint32_t address, int* kind, address_value* start, address_value* last);

void fn_v_address(hll_state& h, expr_value* r, void* const* a);
void fn_v_end(hll_state& h, expr_value* r, void* const* a);
void fn_v_range(hll_state& h, expr_value* r, void* const* a);
void fn_v_sizeof(hll_state& h, expr_value* r, void* const* a);
void fn_v_isbit(hll_state& h, expr_value* r, void* const* a);
void fn_v_bitpos(hll_state& h, expr_value* r, void* const* a);
void fn_v_bitsize(hll_state& h, expr_value* r, void* const* a);
void fn_v_value(hll_state& h, expr_value* r, void* const* a);
void fn_v_fvalue(hll_state& h, expr_value* r, void* const* a);
void fn_v_string(hll_state& h, expr_value* r, void* const* a);
// Y.VARNAME(address): the variable and member path of a data address
// (var_format_data_symbol); no evaluation, also outside command execution.
void fn_y_varname(hll_state& h, expr_value* r, void* const* a);

template <hll_state& (*hll)(), void (*f)(hll_state&, expr_value*, void* const*)>
void var_fn_bound(expr_value* r, void* const* a) {
    f(hll(), r, a);
}

// The rows of the V.* functions bound to the HLL state of `hll`, ending in
// the table `rest` gives.
template <hll_state& (*hll)(), const expr_function_record* (*rest)()>
struct var_function_rows {
    template <void (*f)(hll_state&, expr_value*, void* const*)>
    static constexpr expr_function_handler h = var_fn_bound<hll, f>;
    static constexpr int text = 1;  // the one argument is read as raw text
    static inline const expr_function_record rows[] = {
        {0, "V.ADDRESS", h<fn_v_address>, ty_address, 1, text, {ty_string}},
        {0, "V.END", h<fn_v_end>, ty_address, 1, text, {ty_string}},
        {0, "V.RANGE", h<fn_v_range>, ty_addressrange, 1, text, {ty_string}},
        {0, "V.SIZEOF", h<fn_v_sizeof>, ty_hex, 1, text, {ty_string}},
        {0, "V.ISBIT", h<fn_v_isbit>, ty_boolean, 1, text, {ty_string}},
        {0, "V.BITPOS", h<fn_v_bitpos>, ty_hex, 1, text, {ty_string}},
        {0, "V.BITSIZE", h<fn_v_bitsize>, ty_hex, 1, text, {ty_string}},
        {0, "V.VALUE", h<fn_v_value>, ty_hex, 1, text, {ty_string}},
        {0, "V.FVALUE", h<fn_v_fvalue>, ty_float, 1, text, {ty_string}},
        {0, "V.STRING", h<fn_v_string>, ty_string, 1, text, {ty_string}},
        {0, "Y.VARNAME", h<fn_y_varname>, ty_string, 1, 0, {ty_address}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx

// The evaluator core of the expression language: the two passes over an
// expression (a syntax check that computes only the set of types the
// expression can have, without side effects, then the interpretation that
// computes the value), the primary expressions at the top of the operator
// levels (literals, parentheses, function calls, symbols, access-class
// prefixes and address forms), and the parser's error routine.
//
// Errors are the numbers of par_errors.h, raised under their message keys
// at the failing position of the text. In soft mode (sw_soft, and for
// single errors the switch their record names) the pass returns an Error
// result instead. During a preview parse of a line being typed, errors that
// only mean the input is incomplete end the parse quietly, as their records
// say.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"
#include "expr/par_errors.h"

namespace ksx {

// The one result record of the parser.
expr_result& par_result();

// The passes. Both leave their outcome in par_result(): type (a mask),
// f_types (syntax check), value (interpretation), p_ib, scaninfo. They
// return the type mask.
uint32_t par_interpret(const char* text, uint32_t switches);
uint32_t par_syntax_check(const char* text, uint32_t switches);

// The error routine: makes the result an Error and raises, returns to the
// pass (soft) or ends quietly (preview). Never returns to its caller.
[[noreturn]] void par_error(par_err error, const char* position);
// The same at the start of the current token, with a detail text (and a
// value in hexadecimal when with_value) for the message.
[[noreturn]] void par_error_detail(par_err error, const char* detail, uint32_t value = 0, bool with_value = true);

// The key a function or hook sets before it fails; par_err::function_failed
// raises it.
void par_set_function_error(const char* key);
// Message detail texts of the next error (message parameter slots 0 and 1).
void par_set_detail(const char* text, const char* second = nullptr);

// The parser diagnostics (dump of the result after every pass and before
// every raised error) on or off.
void par_set_diagnostics(bool on);

}  // namespace ksx

// The operator levels of the expression language, from the lowest
// precedence to the highest:
//
//   1  ||  :O:            logical or, set union              binary, loop
//   2  ^^  :X:            logical exclusive or, difference   binary, loop
//   3  &&  :A:            logical and, intersection          binary, loop
//   4  |   #O#            bitwise or                         binary, loop
//   5  ^   #X#            bitwise exclusive or               binary, loop
//   6  &   #A#            bitwise and                        binary, loop
//   7  < <= == != >= >    comparisons                        binary, single
//   8  + -                                                   binary, loop
//   9  * / %                                                 binary, loop
//  10  << >>                                                 binary, loop
//  11  prefix + - ! ~ (N: N#)                                unary, nested
//  12  ++ (from, length)  -- .. (from, to)                   binary, single
//
// Each level works in both passes: the interpretation combines values, the
// syntax check combines the sets of possible types. Both take their type
// rules from one table per operator, so the two passes cannot disagree
// about what an operator accepts.
#pragma once
#include <cstdint>

#include "base/softfloat.h"
#include "expr/par_errors.h"

namespace ksx {

// A full expression (level 1) of the current pass; the result is in
// par_result(), the token that ended it is the current token.
void par_level1();
// The primary level (evaluator.cpp), called by the highest operator level.
void par_primary();

// The type rules. Binary operators: the result type code for the operand
// types, or rule_refusal of the interpretation's error (par_errors.h).
// Prefix operators the same for one operand.
int op_binary_type(int op, int left, int right);
int op_unary_type(int op, int operand);
// The result set of the syntax check for operand sets, or rule_refusal of
// the error the check raises.
int64_t op_binary_check(int op, uint32_t left, uint32_t right, bool* at_right);
int64_t op_unary_check(int op, uint32_t operand);

// Float to integer wherever a Float meets an address, a shift count or a
// range bound: within the signed 32-bit interval (par_err::float_above_int32
// above, float_below_int32 below), truncated toward zero.
int64_t float_to_bound(fp_value f, const char* position);

}  // namespace ksx

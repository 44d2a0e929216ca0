// The values the script commands read through the expression language:
// conditions of IF and WHILE, counts and line numbers, times, key texts,
// and the value of a macro assignment as the text the macro keeps. Each
// reader pushes its argument element and reads one expression at the scan
// position; `from_variable` tells whether the value was read from a named
// item (a symbol, function or variable), after which the script takes a
// light main-loop step.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

// A Boolean condition (IF, WHILE). In a preview the value is false.
bool script_arg_condition(const command_record* prompt, bool* from_variable);
// An optional integer; false when the argument is empty.
bool script_arg_integer(const command_record* prompt, int64_t* value);
// An optional time in the system's units; false when empty.
bool script_arg_time(const command_record* prompt, int64_t* units);
// A String argument (the key of DODECRYPT).
bool script_arg_string(const command_record* prompt, std::string& out);
// The value of an assignment formatted as the macro keeps it; false when the
// expression is empty (the macro stays as it is).
bool script_arg_assignment(std::string& text, bool* from_variable);
// The text a macro keeps for a value: Hex "0x..", Integer in decimal with
// '.', Binary and Bitmask "0y..", Float in its own precision, Time in
// seconds with its unit, Boolean "(0==0)" or "(0==1)", Ascii in single
// quotes, String as it is (at most 4,199 characters); other types empty.
std::string script_result_text(const expr_result& r);

}  // namespace ksx

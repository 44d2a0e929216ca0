// Calls of target functions from expressions: the call frame is built in
// target memory and registers by the program's calling convention, a
// return trap (a branch to itself) is planted at the return address, the
// target runs until it reaches the trap, the result is taken and the
// registers are put back as they were.
//
// `hll_call_target_function` is the entry every caller uses (the call
// nodes of the evaluator, Var.CALL): callee value, arguments (argument 0
// of a method call is the object pointer), the return value out.
#pragma once
#include <cstdint>

#include "hll/hll_state.h"
#include "hll/hll_value.h"

namespace ksx {

// Bits of the call-convention word of the language record.
enum hll_call_convention_bit : uint32_t {
    hll_cc_register_arguments = 0x1,  // the PowerPC SysV/EABI frame gcc uses
    hll_cc_cast_to_parameters = 0x2,
    hll_cc_push_first_to_last = 0x4,
    hll_cc_float_registers = 0x20,    // reals in f1-f8 (the FPU option)
};

// The trap written at the return address: "b ." (a branch to itself).
inline constexpr uint32_t hll_return_trap = 0x48000000u;

// The promoted type of an argument or operand by the current language:
// C++ keeps every type; integer-like types below int (below short in
// Pascal) grow to it; reals below double grow to double except in Java.
symdb_type* hll_promote_type(hll_state& h, symdb_type* type);
hll_value* hll_promote_argument(hll_state& h, hll_value* v);

// The entry address of a callee (a function, a pointer to one, an
// address or a void object) and its return type ("#hll_noftype" for
// anything else).
hll_address hll_function_entry(hll_state& h, hll_value* callee, symdb_type** return_type);

// The parameters of the function whose code starts at the entry, in
// order (null-terminated; empty when the function or its parameters are
// unknown).
symdb_symbol** hll_function_parameters(hll_state& h, hll_address entry);

// The value's bytes below the stack address; the new stack address.
uint32_t hll_push_value(hll_state& h, uint32_t stack, uint32_t access_class, hll_value* v);
// Arrays raise "#hll_callipar"; others are promoted and pushed.
uint32_t hll_push_argument(hll_state& h, uint32_t stack, uint32_t access_class, hll_value* v);

// Runs the function on the target and gives its return value. Raises
// "#hll_fcnoni" outside one-shot evaluations with side effects,
// "#hll_timeout", "#hll_callfail" when the target stopped elsewhere, and
// unwinds silently on a user break; every exit after the registers were
// set up stops the target and restores them. Var.CALL (open level -2)
// leaves the frame built with the target at the entry and unwinds
// silently.
hll_value* hll_call_target_function(hll_state& h, hll_value* callee, int count, hll_value** args);

}  // namespace ksx

// The typed parameter fetch: how every command handler reads a value
// argument. The handler names the set of types it accepts as a mask;
// par_expect parses the expression at the argument scanner's position,
// rejects a type the command refuses (after the syntax check, before
// anything is evaluated), leaves the value in par_result(), moves the
// argument scanner behind the expression and returns the type mask.
//
// Refused arguments raise "##STDPAR_100" (empty), "##STDPAR_101" (a type
// not accepted), "##STDPAR_102" (no known type); par_expect_range adds
// "##STDPAR_103" (below the minimum), "##STDPAR_104" (above the maximum) and
// "##STDPAR_105" (not an integer or character). In soft mode (switch 0x800)
// they return an Error result instead.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

// Masks in common use.
enum : uint32_t {
    pe_any_or_none = tm_any_value | tm_empty,
    pe_number_or_none = tm_hex | tm_integer | tm_empty,
    pe_string_or_none = tm_string | tm_empty,
    pe_bool_or_none = tm_boolean | tm_empty,
};

// Switches are the pass switches of expr_result.h (sw_*); 0x201 (interpret
// directly, consume the separator) is common.
uint32_t par_expect(uint32_t mask, uint32_t switches);

// par_expect with both passes, then a bound check of a Binary, Hex, Integer
// or Ascii value (its low 32 bits, unsigned) against [min, max]: 0 within,
// 1 below and 2 above when soft is non-zero (else raised). Empty passes.
// -1 when a pass returned an Error under the soft switches.
int par_expect_range(uint32_t min, uint32_t max, uint32_t mask, int soft, uint32_t switches);

}  // namespace ksx

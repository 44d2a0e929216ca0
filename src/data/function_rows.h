// The debugger's function tables chain one after the other; each holds in
// front the fixed records of a device table (_SYMBOL, _ACCESS, _SEGMENT,
// CPUHELP, CPUDERIVATE), copied from the table it continues with.
#pragma once
#include <cstddef>

#include "expr/functions.h"

namespace ksx {

inline constexpr int function_rows_fixed = 5;

// Copies the fixed records of `rest` into the first positions of `rows`
// ("_NONE" where rest has fewer) and continues the end record of `rows`
// (its last of `count`) with what follows them in `rest`.
void function_rows_chain(expr_function_record* rows, size_t count, const expr_function_record* rest);

}  // namespace ksx

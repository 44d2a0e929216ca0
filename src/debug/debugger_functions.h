// The debugger device's function table and its access-mode descriptor.
//
// STAND-IN until the debugger's functions arrive: the table holds the five
// fixed records (_SYMBOL, _ACCESS, _SEGMENT, CPUHELP, CPUDERIVATE) and
// ERROR.ADDRESS (the current error's address, debug/emu_errors.h); the
// symbol and segment hooks find nothing (there is no symbol database yet)
// and no processor is selected. The descriptor is the debugger's address
// model (`debugger_access_mode` of debug/address_classes.h). The debugger
// core replaces the table with its own of 252 records, keeping these first
// five positions and the descriptor.
#pragma once
#include "expr/access_classes.h"
#include "expr/functions.h"

namespace ksx {

const expr_function_record* debugger_function_table();
const access_mode_descriptor* debugger_access_descriptor();

}  // namespace ksx

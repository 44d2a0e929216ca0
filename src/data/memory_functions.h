// The memory functions of the expression language: Data.Byte() ...
// Data.Quad.BigEndian(), Data.STRING(), FLAG(), FLAG.READ(), FLAG.WRITE(),
// EVAL() and D.AL.ERRORS(), as rows of the debugger's function table, and
// the debugger's EVAL command with the store it shares with the remote
// peers and the OS awareness.
//
// In a preview parse (a line being checked, a typed line not yet run) the
// readers answer 0 or "" without touching the target; a failed read raises
// the emulator's error message.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

struct debugger_state;

// The rows; the table's end continues with `rest` (the debugger core's
// own functions), so the table can stand where the device table is.
const expr_function_record* memory_function_rows(const expr_function_record* rest);

// EVAL(): the value and type kept by the last EVAL.
void eval_result_get(expr_value* out);
void eval_store(uint32_t low, uint32_t high, uint32_t type);

// EVAL <expression> of the debugger device.
void data_eval_command(const cmd_call& call);

}  // namespace ksx

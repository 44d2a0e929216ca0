// Breakpoints on source-language objects and script branches on
// source-language conditions: Var.Break (direct), Var.Break.Set,
// Var.Break.Delete, Var.Go (direct), Var.Go.Back, Var.IF and Var.WHILE.
#pragma once
#include <cstdint>

#include "hll/hll_state.h"

namespace ksx {

struct cmd_call;

// The record parameters of the breakpoint commands.
enum var_break_command_kind : int {
    var_break_cmd_set = 0,     // Var.Break.Set: a breakpoint (option flags OR the HLL address bit)
    var_break_cmd_delete = 1,  // Var.Break.Delete: the breakpoints of the range and types
    var_break_cmd_go = 2,      // Var.Go: a temporary breakpoint, then go
    var_break_cmd_direct = 3,  // Var.Break: a temporary breakpoint
    var_break_cmd_go_back = 4, // Var.Go.Back: a search backwards through a replay
};

// "%"options [expression] [/Break.Set options]: the expression's object
// (its address and size; "#hll_nolvalue" for a value without a place)
// becomes the breakpoint's range, one address when the object is a single
// element and the debugger's element-breakpoint setting is on. Without an
// expression Var.Break.Set opens the breakpoint dialog in HLL mode, the
// other kinds do nothing; /DIALOG opens it with the expression.
void var_break_command(hll_state& h, const cmd_call& call);

// Var.IF and Var.WHILE "%"options expression: the script's IF or WHILE
// with the truth of the expression (any of its value's 64 bits set, as
// for the run conditions); an empty expression does nothing.
void var_branch_command(hll_state& h, const cmd_call& call);

// The 64-bit value of the expression in a private context; an
// error comes back with the mark on the expression (`start` its offset in
// the command line).
int64_t var_condition_value(hll_state& h, const char* text, int start);

}  // namespace ksx

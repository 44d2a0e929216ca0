// The Var.TYPE and Var.INFO windows: the types of expressions (evaluated
// for their type only, so the target is not read), and what the symbol
// database knows about the symbol an expression names, or about the place
// its value lives in.
#pragma once
#include "core/command_table.h"
#include "hll/hll_state.h"

namespace ksx {

struct window_record;

inline constexpr int var_type_expressions_max = 100;
inline constexpr int var_info_expressions_max = 1;

// Var.TYPE [0] { "%"options expression }, Var.INFO [1] "%"options
// expression. Expressions may be separated by ";".
void var_type_command(hll_state& h, const cmd_call& call);

// 1 all items drawn, 2 items are left below the visible lines.
int var_type_draw(window_record* w);
// The symbol information's result: 1.
int var_info_draw(window_record* w);

// The symbol database's information on a symbol (or on a variable made up
// from a value's location) at the current output position, as sYmbol.INFO
// writes it: its paths, its place and storage, its kind and its type with
// every type that type uses. The text names the made-up symbol. Width and
// height of what was written go to the out words.
int var_put_symbol_info(hll_state& h, const char* text, const symdb_symbol* symbol, symdb_type* type, int* width,
                        int* height);

}  // namespace ksx

// Breakpoints from the symbol database: Break.SetSec guards the address
// space by the sections' access rights, Break.SetFunc marks function entries
// and exits, Break.SetLine marks the start of every source line and
// Break.SetHll sets the high-level step breakpoints of every line. Each
// command adds its records without committing them and commits the set once
// at the end. Here too: the range argument these commands share, the exits
// of a function and Y.EXIT.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "expr/functions.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

struct debugger_state;

// The range argument: the whole address space when nothing is given, an
// address range as it is, else a symbol reference (a symbol's range, a
// source line's record range). An unresolved word raises the resolver's
// message at its position.
struct sym_range_argument {
    uint32_t start = 0;
    uint32_t end = 0xFFFFFFFFu;
    uint32_t access_class = 0;
    const symdb_header* symbol = nullptr;
    bool given = false;
};
sym_range_argument sym_parse_range_argument(symdb_state& st);

// How the exits of a function are found.
enum function_exit_kind_code : int {
    fek_listed = 1,     // the frame information lists the return points
    fek_walked = 2,     // found by walking the function's code
    fek_last_word = 3,  // the function's last four bytes are its only exit
};
// The exits of a function: its return instructions, found by decoding its
// code (fek_walked; `exits` may stay empty when it has none), or the last
// word when the code cannot be read (fek_last_word). -1 without a debugger.
int function_exit_kind(symdb_state& st, debugger_state* d, const symdb_header& function,
                       std::vector<uint32_t>& exits);

// Break.SetSec, Break.SetFunc, Break.SetLine and Break.SetHll.
void break_set_sec_command(symdb_state& st, const cmd_call& call);
void break_set_func_command(symdb_state& st, const cmd_call& call);
void break_set_line_command(symdb_state& st, const cmd_call& call);
void break_set_hll_command(symdb_state& st, const cmd_call& call);

// Y.EXIT(<function>): the one exit of a FUNCTION symbol.
void fn_y_exit(symdb_state& st, expr_value* r, void* const* a);

// Start-up: the commands' option state back to its defaults.
void symbol_breaks_reset();

}  // namespace ksx

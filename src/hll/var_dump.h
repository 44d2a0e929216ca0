// Var.DUMP: the memory dump window over the addresses of HLL expressions.
// The window belongs to the memory views; this side reads the expressions
// from the command line, keeps one evaluation context for each and gives
// their addresses again whenever the window is drawn.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"
#include "hll/hll_state.h"

namespace ksx {

// At most this many expressions in one Var.DUMP.
inline constexpr int var_dump_expression_max = 100;

// The expressions of one dump window; their heaps go with the list.
struct var_dump_list {
    std::vector<std::unique_ptr<hll_expression_context>> contexts;
    var_dump_list() = default;
    var_dump_list(const var_dump_list&) = delete;
    var_dump_list& operator=(const var_dump_list&) = delete;
    ~var_dump_list();
};

// Var.DUMP [%formats] expression... [/options]: the dump window of the
// memory views (through the HLL services).
void var_dump_command(hll_state& h, const cmd_call& call);

// Reads up to 100 expressions (each with its "%" formats) at the scan
// position, then the dump options behind them through
// read_options(context), and evaluates every address. Returns the number
// of expressions (0 when none was given) with the list through *out and
// the address of the last expression that evaluated through *address; -1
// in a preview. An evaluation error is shown once and the window still
// opens; a user break during an evaluation ends the command quietly.
int var_dump_parse_expressions(hll_state& h, void (*read_options)(void* context), void* context,
                               std::unique_ptr<var_dump_list>* out, address_value* address);

// Evaluates the addresses again: *first gets the first expression's
// address, words[i] the low word of expression i's (0xFFFFFFFF when it
// failed). Returns 1; -1 when the first expression failed; the debugger's
// current error code when a target access failed.
int var_dump_refresh_addresses(hll_state& h, var_dump_list& list, address_value* first, uint32_t* words);

}  // namespace ksx

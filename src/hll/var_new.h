// Script variables of a source-language type (Var.NEW): a script macro
// "\name" of the current script frame whose value is storage of that type
// on the host. HLL expressions made at the same script level use it as a
// \NAME item: read, assigned, taken apart into members and elements. The
// variable goes when its frame ends (the script, subroutine or block that
// made it), or at PMACRO.RESet.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/command_table.h"
#include "hll/hll_state.h"

namespace ksx {

struct hll_host_item;

// Var.NEW [type] \name: the last word of the rest of the line is the name
// ("##cbf_serror" unless it begins with '\'), the words before it the type
// text ("int" when there is none). A variable of that name made at the
// current script level is made again in place; otherwise a new one goes
// into the current frame. The storage (the type's size) starts zeroed.
void var_new_command(hll_state& h, const cmd_call& call);

// The script variable of a \NAME made at the current script level, as a
// host item in the current context's heap; null when there is none. A
// variable whose program was loaded again since it was made refers to
// types that went with the old program: "#hll_varold" with the name.
const hll_host_item* var_script_variable_item(hll_state& h, const char* name, size_t length);

// Checks that a script variable's host item still names the live variable
// before its storage is used: "#hll_vargone" with the name once the
// variable went (its frame ended, or it was made again).
void var_script_variable_check(hll_state& h, const hll_host_item* item);

}  // namespace ksx

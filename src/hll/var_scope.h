// The variables in scope at a code address and their one-line values, for
// views that follow a program line by line (the annotated CTS list): the
// function's arguments and locals alive there, then the variables of the
// module that holds the address.
#pragma once
#include <cstdint>
#include <string>

#include "hll/hll_state.h"

namespace ksx {

struct symdb_symbol;
struct register_file;

enum var_scope_which : int {
    vsw_scope = 0,   // the function's variables, then the module's
    vsw_locals = 1,  // the function's locals (not its arguments)
    vsw_return = 2,  // the function's local named "return"
};

// Up to `max` variables at the address; their count.
int var_scope_variables(hll_state& h, uint32_t address, uint32_t access_class, int which, symdb_symbol** out,
                        int max);
// Whether the variable is in scope at the address (a local: its function
// holds the address and its live range does; a module's variable always).
bool var_scope_holds(hll_state& h, const symdb_symbol* s, uint32_t address, uint32_t access_class);
// "name = value" as the Var views draw it, registers from `image`, at most
// `cells` characters, the name padded to `name_width` where the display
// format aligns names (SETUP.Var %Fixed); false when the value cannot be
// read.
bool var_scope_value_text(hll_state& h, symdb_symbol* s, register_file& image, int cells, std::string* text,
                          int name_width = 0);

}  // namespace ksx

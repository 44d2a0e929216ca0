// The TERM group of the debugger device and its expression function.
#pragma once
#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

struct term_state;

// The group record of TERM (typed; no softkey of its own at the top).
const command_record* term_command_rows();
// The group's own table (tests walk it).
const command_record* term_command_table();
// TERM.LINE(<receive address>, <line>): the text of a terminal's screen
// line (0 top, negative from the bottom), trailing blanks removed.
void fn_term_line(expr_value* result, void* const* args);

// The function rows of the debugger device, in front of `rest`.
template <const expr_function_record* (*rest)()>
struct term_function_rows {
    static inline const expr_function_record rows[] = {
        {0, "TERM.LINE", fn_term_line, ty_string, 2, 0, {ty_address, ty_integer}, nullptr, 1},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};
// TERM.RESet: the default settings, every attachment closed, every terminal
// closed (also run by the debugger core's reset list).
void term_reset_command(term_state& s);

}  // namespace ksx

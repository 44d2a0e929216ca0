// The selection of the text windows: the expression a click pointed at
// (cut out of the window line by hll_find_expression_in_line), probed as an
// HLL expression (a value, a function, a code symbol, or nothing the
// evaluator understands; where it lives; what type it has) and shown in the
// message line. The probe's findings stay in h.selection for the pop-up
// menus and commands chosen on it until the next reset or probe.
#pragma once
#include <cstddef>
#include <string>

#include "hll/hll_state.h"

namespace ksx {

// What a probe found.
enum var_probe_result : int {
    var_probe_none = -1,      // neither evaluates nor names a memory symbol
    var_probe_value = 0,      // a value (or a text too long to probe)
    var_probe_function = 1,   // a function or method
    var_probe_code = 2,       // a code label, or a memory symbol the evaluator does not read
};

// The longest selection text a probe takes.
inline constexpr size_t var_selection_text_max = 4095;
// A text output of a probe holds at least this many bytes.
inline constexpr int var_probe_text_size = 136;
inline constexpr int var_probe_text_cut = 128;

// Where a probe sends the value line besides the selection record.
struct var_probe_output {
    bool message_line = false;  // show it in the message line (and area 0)
    char* text = nullptr;       // return it as text (var_probe_text_size bytes)
};

// Back to no selection before a window renders or handles a click.
void var_selection_reset(hll_state& h);

// Probes h.selection.text in the default context: the result (also in
// h.selection.probe), with the address, type and element information in
// h.selection. Errors of the evaluation never show: a text that does not
// evaluate is looked up as a symbol reference. Out of memory for the
// context aborts the command.
int hll_evaluate_expression(hll_state& h, const var_probe_output& output);

// The message line's drawing of the probed value: the default context's
// line drawn again at the current output position, cut with "..." at the
// line's width. Information messages are cleared when the context has
// gone or the value fails (an emulator time-out leaves the line).
void var_value_tip_draw(hll_state& h, int width);
template <hll_state& (*hll)()>
void var_value_tip_bound() {
    var_value_tip_draw(hll(), -1);
}

// The value part of an expression's value line (what follows the
// expression and " = "): false when the expression does not evaluate or
// is 4,096 characters or longer.
bool var_expression_value_text(hll_state& h, std::string* out, const char* text);

// Whether the expression is an element, member or dereference of another
// expression; that expression goes to `out` when given.
bool var_parent_expression(std::string* out, const char* text);

}  // namespace ksx

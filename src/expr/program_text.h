// Values written in program text (trigger and pattern programs): a piece is
// evaluated as a running script evaluates, so its end is the value's end,
// not the quiet stop of a line that is still being typed.
#pragma once
#include <string>

namespace ksx {

// Checks and evaluates `piece` in run mode. False when the evaluation
// aborted; otherwise par_result() holds the value, or the error.
bool expr_evaluate_program_text(const std::string& piece);

}  // namespace ksx

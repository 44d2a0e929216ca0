// Parser diagnostics: a dump of the parser's result record, shown as
// information lines in the message line (and so in message area 0), after
// every pass and before every raised parser error while the diagnostics are
// switched on (par_set_diagnostics). For debugging the expression language.
#pragma once
#include <cstdint>

namespace ksx {

// Kind 1 after the syntax check, 2 after the interpretation and before an
// error, 3 a pass that does not exist yet. Returns 0.
int par_diagnose(int kind, const char* text, uint32_t switches);

}  // namespace ksx

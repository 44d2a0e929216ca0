// What the pattern generators' command groups share around the pattern
// compiler: values through the expression language, the link kept alive
// during long compiles, and compile errors raised at their place in the
// program text.
#pragma once
#include <string>
#include <string_view>

#include "devices/pattern_lang.h"

namespace ksx {

// The compiler's evaluator: one argument's text through the expression
// language (an error key, or null with the value).
const char* pattern_evaluate_expression(void* context, std::string_view text, pattern_value& out);
// Polls the link at most every 200 ms.
void pattern_poll_link(void* context);
// Raises the compiler's error as a command error on its line of the text.
[[noreturn]] void pattern_raise_at(const std::string& text, const pattern_error& e);

}  // namespace ksx

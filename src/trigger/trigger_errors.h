// Raising a trigger compiler's error at its place in the program text: the
// failing line goes into the interpreter's buffer with its number, the scan
// at the failing column, so that the message marks it.
#pragma once
#include <string>

#include "trigger/vexa_compiler.h"

namespace ksx {

[[noreturn]] void trigger_raise_at(const std::string& text, const trigger_error& e);

}  // namespace ksx

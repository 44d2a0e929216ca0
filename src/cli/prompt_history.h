// The argument history an argument prompt feeds and offers.
#pragma once
#include "core/command_table.h"

namespace ksx {

// A prompt's parameter (1-3) names its history: the input list one less (0
// HLL expressions, 1 addresses, 2 ranges); -1 for none (parameter 0).
constexpr int arg_prompt_history(const command_record& r) { return int(r.value & 3) - 1; }

}  // namespace ksx

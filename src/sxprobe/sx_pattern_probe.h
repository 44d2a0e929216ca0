// The debugger's copy of the Sornix probe's pattern generator, as the
// debugger's tables and STOre item reach it (apart from sx_pattern.h, whose
// names the debugger's own Data pattern settings would meet).
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// The debugger's PATTERN record (on the PROBE method's analyser copy,
// without the views over the step buffer).
const command_record* sx_pattern_probe_rows();
// The debugger's copy's RESET, then its record locked unless the probe
// has its pattern logic.
void sx_pattern_probe_reset();
// The debugger's record locked unless the probe has its pattern logic.
void sx_pattern_probe_locks();
// The STOre item PATTERN (none without the pattern logic).
std::vector<std::string> sx_pattern_probe_store_lines();

}  // namespace ksx

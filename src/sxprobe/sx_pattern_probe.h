// The debugger's copy of the Sornix probe's pattern generator, as the
// debugger's tables and STOre item reach it (apart from sx_pattern.h, whose
// names the debugger's own Data pattern settings would meet).
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// The debugger's PATTERN record (on the PROBE method's analyser copy).
const command_record* sx_pattern_probe_rows();
// Its views over the step buffer (LIST, TIMING, REF, GOTO, FIND, FINDALL)
// are the debugger's trace views: the debugger installs the handler that
// points its trace-source cells at the step buffer and runs its view.
enum pattern_view : int { pv_list, pv_timing, pv_ref, pv_goto, pv_find, pv_findall };
using pattern_view_handler = void (*)(int view, const cmd_call& call);
void sx_pattern_probe_set_views(pattern_view_handler run);
// The debugger's copy's RESET, then its record locked unless the probe
// has its pattern logic.
void sx_pattern_probe_reset();
// The debugger's record locked unless the probe has its pattern logic.
void sx_pattern_probe_locks();
// The STOre item PATTERN (none without the pattern logic).
std::vector<std::string> sx_pattern_probe_store_lines();

}  // namespace ksx

/*
 * Fixed answers for the step services: nearly all of them ignore their arguments, report that
 * nothing was found or done, and leave their outputs unwritten.
 */
#include "debug/step_services.h"

#include "debug/bp_query.h"

namespace ksx {

// The line is not filled in, so callers may read it only after true. Used as line_at, this makes
// pc_inside_line answer false.
bool step_no_line(debugger_state&, uint32_t, uint32_t, step_line*) { return false; }
bool step_no_line_start(debugger_state&, uint32_t, uint32_t) { return false; }
bool step_no_function(debugger_state&, uint32_t, uint32_t, uint32_t*, uint32_t*) { return false; }
bool step_not_inline(debugger_state&, uint32_t, uint32_t) { return false; }
step_decoded step_no_decode(debugger_state&, uint32_t, uint32_t, const uint8_t*, int) { return step_decoded{}; }
int step_no_pre_analysis(debugger_state&, uint32_t, void (*)(debugger_state&, uint32_t)) { return 0; }
bool step_no_frame(debugger_state&, step_frame*) { return false; }
bool step_no_unwind(debugger_state&, int, uint32_t*) { return false; }
// Adds nothing to the vector; entries already in it stay.
int step_no_return_points(debugger_state&, uint32_t, uint32_t, std::vector<uint32_t>&) { return sra_none; }
// The one function here with an effect: it turns bp_add_temporary's 0 into true and any other
// result into false.
bool step_add_temporary(debugger_state& d, const address_value& at) { return bp_add_temporary(d, at) == 0; }
// Answers true for every address, unlike the other bool answers.
bool step_group_enabled(debugger_state&, const address_value&) { return true; }
bool step_no_flash_auto(debugger_state&) { return false; }
void step_no_art(debugger_state&, const step_saved_instruction*, size_t) {}
void step_no_replay_run(debugger_state&, const replay_stop*, size_t, bool) {}
void step_no_replay_over(debugger_state&, bool) {}
void step_no_replay_back(debugger_state&, bool, bool) {}
void step_no_replay_till(debugger_state&, bool, bool) {}
void step_no_replay_refresh(debugger_state&) {}
void step_no_vm_run(debugger_state&, const uint32_t*, size_t) {}

}  // namespace ksx

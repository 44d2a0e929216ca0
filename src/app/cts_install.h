// CTS in the system: its state, the services it takes from the debugger,
// the symbols and the trace sources, and the debugger's replay entries.
#pragma once
#include "cts/cts_commands.h"

namespace ksx {

struct system_record;
struct var_display_format;

cts_state& system_cts();
void cts_install(system_record& s);
void cts_install_reset();
// The display format of context tracking's variable values (the trace
// list's Variables menu edits it): a copy of the SETUP.Var format taken
// when it is first asked for; until then the values take SETUP.Var's.
var_display_format& cts_value_format();

}  // namespace ksx

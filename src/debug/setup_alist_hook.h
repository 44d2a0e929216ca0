// SETUP.ALIST belongs to the trace layer, which installs its handler;
// without one (or without trace hardware, which the handler checks) the
// command is locked.
#pragma once
#include "core/command_table.h"

namespace ksx {

void setup_alist_install(cmd_handler handler);
// The module reset: no handler installed.
void debugger_setup_reset();

}  // namespace ksx

// Address groups and bookmarks in the system: their state, the neighbours
// they are given, and the reset of the module list.
#pragma once
#include "flow/marks/marks_commands.h"

namespace ksx {

struct system_record;

marks_state& system_marks();
void marks_install(system_record& s);
// Back to the start (neighbours and services kept); also the debugger's
// general reset.
void marks_install_reset();

}  // namespace ksx

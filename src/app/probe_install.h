// Installs the probe link's host side and the probe back-ends.
#pragma once

namespace ksx {

struct debugger_state;

void probe_install(debugger_state& d);

}  // namespace ksx

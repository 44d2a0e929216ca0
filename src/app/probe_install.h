// Installs the probe link's host side and the probe back-ends.
#pragma once

namespace ksx {

struct debugger_state;

void probe_install(debugger_state& d);
// The link sampler's counters from the probe link (after the driver table
// was set up).
void probe_sampler_install();

}  // namespace ksx

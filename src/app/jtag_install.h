// The JTAG player's port: its port values other than the debug cable's
// lead to a simulated chain owned here; the debug cable's (-4) goes through
// the debugger's back-end, over a probe link to the probe's cable, or to
// the simulator's back-end, whose simulated debug cable drives the same
// chain here (as it does for manual JTAG).
#pragma once
#include "devices/jtag_sim_cable.h"
#include "devices/jtag_sim_chain.h"

namespace ksx {

// Installs the simulated chain as the player's port.
void jtag_install();
// The chain back to power-on with its default devices.
void jtag_install_reset();
jtag_sim_chain& jtag_installed_chain();
jtag_sim_cable& jtag_installed_cable();

}  // namespace ksx

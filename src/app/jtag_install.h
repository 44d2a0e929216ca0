// The JTAG player's port: this machine has no probe that drives a JTAG
// chain, so the player's port hooks lead to a simulated chain owned here.
// Manual JTAG reaches the same chain through the simulated debug cable,
// which the simulator's back-end serves.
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

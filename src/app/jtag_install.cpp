#include "app/jtag_install.h"

#include "flash/player_commands.h"

namespace ksx {

namespace {

struct jtag_install_state {
    jtag_sim_chain chain;
    jtag_sim_cable cable;
};
jtag_install_state g_jtag_install;

void sim_port_setup(void* context, bool open, const jtag_port_set&) {
    jtag_sim_chain& c = *static_cast<jtag_sim_chain*>(context);
    (open ? c.opens : c.closes) += 1;
}

}  // namespace

void jtag_install() {
    if (g_jtag_install.chain.devices.empty()) jtag_sim_default_chain(g_jtag_install.chain);
    jtag_sim_cable_reset(g_jtag_install.cable);
    player_global().hooks = jtag_port_hooks{true, true, &g_jtag_install.chain, jtag_sim_port_io, sim_port_setup};
}

void jtag_install_reset() {
    jtag_sim_default_chain(g_jtag_install.chain);
    jtag_sim_cable_reset(g_jtag_install.cable);
}

jtag_sim_chain& jtag_installed_chain() { return g_jtag_install.chain; }
jtag_sim_cable& jtag_installed_cable() { return g_jtag_install.cable; }

}  // namespace ksx

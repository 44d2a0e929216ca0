#include "app/jtag_install.h"

#include "app/system_record.h"
#include "debug/module_bus.h"
#include "flash/player_commands.h"
#include "link/probe_device_link.h"

namespace ksx {

namespace {

struct jtag_install_state {
    jtag_sim_chain chain;
    jtag_sim_cable cable;
};
jtag_install_state g_jtag_install;

// The player's port: on the debug cable (port -4) through the debugger's
// back-end (the probe's cable, or the simulator's, which drives the chain
// here); with a probe on the link the trace module's port (-2), the
// analyser preprocessor's (-1) and the ports of the modules behind the
// controller go to the probe; without one any other port value reaches the
// chain here directly.
void port_setup(void* context, bool open, const jtag_port_set& ports) {
    if (ports.output == jtag_port_cable) {
        const uint32_t words[3] = {uint32_t(ports.input), uint32_t(ports.tms), uint32_t(ports.tck)};
        cable_jtag_setup(system_state().debugger, open, words);
        return;
    }
    if (probe_device_present()) {
        probe_jtag_setup(system_state().debugger, open, ports.output);
        return;
    }
    jtag_sim_chain& c = *static_cast<jtag_sim_chain*>(context);
    (open ? c.opens : c.closes) += 1;
}

// The port value the shifts carry beside the port.
constexpr uint32_t module_port_value = 1;

void port_io(void* context, int32_t port, uint8_t* bytes, int count, bool read_back) {
    if (port == jtag_port_cable) {
        cable_jtag_shift(system_state().debugger, bytes, count, read_back);
        return;
    }
    if (probe_device_present()) {
        probe_jtag_shift(system_state().debugger, port, module_port_value, bytes, count, read_back);
        return;
    }
    jtag_sim_port_io(context, port, bytes, count, read_back);
}

}  // namespace

void jtag_install() {
    if (g_jtag_install.chain.devices.empty()) jtag_sim_default_chain(g_jtag_install.chain);
    jtag_sim_cable_reset(g_jtag_install.cable);
    player_global().hooks = jtag_port_hooks{true, true, &g_jtag_install.chain, port_io, port_setup};
}

void jtag_install_reset() {
    jtag_sim_default_chain(g_jtag_install.chain);
    jtag_sim_cable_reset(g_jtag_install.cable);
}

jtag_sim_chain& jtag_installed_chain() { return g_jtag_install.chain; }
jtag_sim_cable& jtag_installed_cable() { return g_jtag_install.cable; }

}  // namespace ksx

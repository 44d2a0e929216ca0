#pragma once
// The debugger over the simulator as the device of the command language, as
// the command tests need it.
#include "core/core_fixture.h"
#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "debug/backend_select.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "hostcmd/os_device.h"
#include "sim/sim_backend.h"
#include "sim/sim_context.h"
#include "sim/sim_services.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {

// The simulator (its models from `target`) behind `d`, and the debugger
// device beside the OS device with `d` as its state and the command
// language installed. The device's previous state goes to `saved` (put it
// back at TearDown); with `top_table` the device's commands are the
// debugger's top table.
inline device_record* sim_debugger_device_up(debugger_state& d, simul_instance& target, void*& saved,
                                             bool top_table) {
    sim_services_reset();
    sim_install_model_services(simul_sim_services(target));
    sim_engine_reset();
    sim_backend_reset();
    debugger_backends_install(d);
    interface_line_parse(d, "SIM");
    device_record* dev = debugger_device();
    saved = dev->state;
    dev->state = &d;
    device_register(os_device());
    device_register(dev);
    if (top_table) dev->commands = debugger_top_table();
    device_registry_setup();
    install_command_language();
    cmd_interpreter_init();
    device_activate_tables(dev);
    return dev;
}

}  // namespace ksx::test

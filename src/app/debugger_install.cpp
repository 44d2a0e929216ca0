#include "app/debugger_install.h"

#include "app/host_lines.h"
#include "app/system_record.h"
#include "core/services.h"
#include "debug/debugger_device.h"
#include "debug/spr_read.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "simul/simul_sim.h"

namespace ksx {
namespace {

bool simulator_serves(void*, uint8_t code) { return sim_backend_serves(code); }

// The simulator's view of the debugger: the system's register file, the
// target's SPR space through a memory request, the current error shown.
uint32_t* sim_register_file() { return system_state().debugger.registers.words; }
int interface_line(const char* line) { return interface_line_parse(system_state().debugger, line); }
int sim_read_spr(uint32_t address, uint32_t* out) { return spr_word_read(system_state().debugger, address, out); }
void sim_report_error() { emu_error_report(system_state().debugger); }

}  // namespace

void debugger_backends_install(debugger_state& d) {
    target_handler_fn simulator = sim_backend_request;
    d.backend.slots[slot_simulator] = {simulator, nullptr, simulator_serves, "simulator"};
    gdb_client& gdb = system_state().gdb;
    gdb.debugger = &d;
    gdb.lines = posix_host_lines();
    d.backend.slots[slot_gdb] = {gdb_link_request, &gdb, gdb_link_serves, "gdb"};
    serial_monitor& monitor = system_state().monitor;
    monitor.debugger = &d;
    monitor.lines = posix_host_lines();
    d.backend.slots[slot_serial_monitor] = {serial_monitor_request, &monitor, serial_monitor_serves, "monitor"};
}

void debugger_install() {
    debugger_state& d = system_state().debugger;
    debugger_backends_install(d);
    backend_install_local(d);
    sim_debugger_services s = sim_default_debugger_services();
    s.register_file = sim_register_file;
    s.read_spr_word = sim_read_spr;
    s.report_error_state = sim_report_error;
    sim_install_debugger_services(s);
    sim_install_model_services(simul_sim_services(system_state().simulator));
    debugger_device()->state = &d;
    services().debugger.interface_line = interface_line;
}

}  // namespace ksx

// The system record: the state of the subsystems that take theirs as an
// explicit parameter (`symdb_state& st`, `debugger_state& d`), owned here
// for the life of the process. Nothing below this folder reaches it: each
// subsystem's functions get the part they work on, command tables are bound
// to it where the devices are assembled (debugger_top_table), and the
// debugger device carries its `debugger_state` for its hooks and handlers.
//
// The pattern for a new subsystem: its state is one struct named after the
// module with its own reset; add a member here, install the subsystem's
// services in system_install_services, and bind its command tables to an
// accessor of the member (as system_symbols does for the sYmbol group).
#pragma once
#include "core/command_table.h"
#include "menus/menu_commands.h"
#include "data/data_state.h"
#include "expr/functions.h"
#include "hll/hll_state.h"
#include "debug/debugger_state.h"
#include "debug/gdb_client.h"
#include "debug/forward_backend.h"
#include "debug/gdi_backend.h"
#include "debug/link_dll.h"
#include "debug/ose_backend.h"
#include "debug/serial_monitor.h"
#include "flash/flash_state.h"
#include "lists/code_lists.h"
#include "osaware/java/java_commands.h"
#include "osaware/ext_program.h"
#include "osaware/task_state.h"
#include "loaders/load_job.h"
#include "platform/posix_netassist.h"
#include "platform/posix_netlink.h"
#include "simcmd/sim_commands.h"
#include "simul/simul_instance.h"
#include "symbols/symdb_state.h"
#include "trace/trace_methods.h"
#include "flow/flow_source.h"
#include "devices/dravonel/kordian_method.h"

namespace ksx {

struct system_record {
    // The installed menu programs, the MENU commands' settings and the
    // visibility of the tool bar and status bar.
    menu_state menus;
    symdb_state symbols;
    // The debugger core: request ring, back-end, errors, target state,
    // register file and the address settings every address text follows.
    debugger_state debugger;
    // The simulated target the instruction-set simulator runs on: its
    // buses, time and peripheral models.
    simul_instance simulator;
    // What the SIM commands work on: the simulated target and the debugger.
    sim_target sim;
    // The GDB remote client back-end (slot gdb) and its line.
    gdb_client gdb;
    // The target monitor back-end over a serial line or UDP (slot
    // serial_monitor).
    serial_monitor monitor;
    // Forwarding the target requests to another running instance (slot
    // forward), and serving the requests such an instance forwards here.
    forward_state forward;
    // The network link driver (driver slot 9).
    netlink_state netlink;
    // The network assistant driver of the IC= section (InterCom peers).
    netassist_state netassist;
    // The link library (slot link_dll): loaded at the first mode request,
    // kept for the life of the process.
    link_dll link_library;
    // The GDI debug library back-end (slot gdi).
    gdi_backend gdi;
    // The OSE debug-client back-end (slot ose).
    ose_backend ose;
    // The disassembler and the code list windows' settings.
    code_lists lists;
    // The memory map, the host caches and the Data commands' settings.
    data_state data;
    // The running load or save of Data.LOAD and Data.SAVE, with the
    // loader frame's state that lasts between commands.
    load_job load;
    // Source-language expressions and the Var commands.
    hll_state hll;
    // The trace methods, their sources and recordings.
    trace_store trace;
    // The Dravonel probe: the KORDIAN trace method.
    kordian_method kordian;
    // Program flow decoded from the trace sources.
    flow_layer flow;
    // Flash programming: the declared blocks, their states and the
    // target routine's configuration.
    flash_module flash;
    // OS awareness: task-definition byte code, ORTI data, the task names.
    task_state tasks;
    extension_state extension;
    // The Java map and its switches.
    java_commands_state java;
};

system_record& system_state();
symdb_state& system_symbols();
debugger_state& system_debugger();
sim_target& system_sim();
code_lists& system_lists();
hll_state& system_hll();
menu_state& system_menus();
flash_module& system_flash();
kordian_method& system_kordian();
// The debugger and the symbol store back to their start, with the services
// installed in them kept (the module list's entry of the record). The
// simulated target keeps the models start-up attached to it.
void system_record_reset();

// The neighbours' services of the subsystems in the record.
void system_install_services(system_record& s);

// The debugger device's top table: the groups of every subsystem that
// serves the debugger, each bound to its state in the system record.
const command_record* debugger_top_table();
// The OS device's top table: its host commands and the groups of the
// subsystems above them (MENU, TOOLBAR, STATUSBAR), bound to the record.
const command_record* os_top_table();
// The debugger device's function table: the symbol hooks and the Y.*
// functions, then the debugger core's own functions.
const expr_function_record* debugger_functions();
// Runs the commands that symbol lookups queued (autoload entries); the
// debugger device's pass hook.
void run_queued_symbol_commands();

}  // namespace ksx

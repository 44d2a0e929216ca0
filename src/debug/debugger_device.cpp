#include "debug/debugger_device.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/remote.h"
#include "debug/debugger_functions.h"
#include "debug/debugger_start.h"
#include "debug/debugger_state.h"
#include "debug/remote_debug.h"
#include "debug/run_commands.h"
#include "debug/system_commands.h"

namespace ksx {

void debugger_device_start() {
    debugger_state* d = debugger_of(debugger_device());
    if (!d) return;
    // Remote peers' debugger requests come here from now on.
    remote_set_debug_handler(remote_debug_request);
    debugger_startup(*d);
}

debugger_state& debugger_for_call(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_message("#emu_notpresent");
    return *d;
}

namespace {

// NTIMESCC (hidden, no arguments): requests wait for their answers without
// a time-out.
void cmd_ntimescc(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    if (debugger_state* d = debugger_of(call.device)) link_timeouts_off(*d);
}

}  // namespace

// The debugger core's own commands; the program's top table of the
// debugger includes them with the groups of the other subsystems.
constexpr command_record debugger_core_commands[] = {
    cmd_command("NTIMESCC", cmd_ntimescc, "emu:ntimescc").no_softkey(),
    cmd_include(system_group_record),
    cmd_include(run_command_groups),
    cmd_end(),
};

namespace {

// The record as the program starts with it.
device_record start_record() {
    device_record d;
    device_record_init(d, {"B::", "B::", "emu:", "B", "B", "    B    ", "_emu_stateline", "Apr 15 2006   Debugger ", 0x1000, 0x7fff, 0, 0});
    device_record_default_hooks(d, true);
    d.on_start = debugger_device_start;
    d.commands = debugger_core_commands;
    d.functions = debugger_function_table();
    return d;
}

device_record g_debugger_device = start_record();

}  // namespace

device_record* debugger_device() { return &g_debugger_device; }
void debugger_device_reset() {
    g_debugger_device = start_record();
}

debugger_state* debugger_of(const device_record* dev) {
    return dev ? static_cast<debugger_state*>(dev->state) : nullptr;
}

}  // namespace ksx

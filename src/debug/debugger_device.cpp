/*
 * Connects the debugger to the program's device framework by building the device record whose
 * hooks lead to start-up, exit, the state line and events. The hooks receive no debugger state, so
 * they fetch it from the record and do no debugger work while none is attached. Start-up and the
 * reset commands meet in one reset list, whose argument says which of them is running. Work for
 * units above the debugger core goes out through the device services, and results come back as
 * lines, fields or flags.
 */
#include "debug/debugger_device.h"

#include <cstdio>
#include <iterator>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/remote.h"
#include "core/timing.h"
#include "debug/breakpoints.h"
#include "debug/synch.h"
#include "debug/vco_trbus.h"
#include "debug/debugger_functions.h"
#include "debug/debugger_start.h"
#include "debug/debugger_state.h"
#include "debug/tronchip.h"
#include "debug/jtag_pins.h"
#include "debug/remote_debug.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/system_commands.h"
#include "debug/system_modes.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"

namespace ksx {

// These functions have the shape of service calls but do nothing: those with a result answer
// false, 0 or empty, and an out-parameter stays as the caller set it. A caller must therefore
// initialise what it passes in, as debugger_event does with its empty list of unit lines.
void no_symbols_to_delete(debugger_state&) {}
void no_units_to_reset(debugger_state&, int) {}
bool no_variable_text(debugger_state&, const char*) { return false; }
void no_version_report(const char*) {}
bool no_run_description(debugger_state&, std::string*) { return false; }
int no_trace_state(debugger_state&) { return 0; }
void no_units_per_step(debugger_state&) {}
void no_state_line_units(debugger_state&, state_line_unit_fields*) {}
bool no_task_known(debugger_state&, std::string*) { return false; }
int32_t no_record_indicator(debugger_state&) { return 0; }
std::string no_unit_help_files(debugger_state&) { return {}; }
bool no_exception_indicator(debugger_state&) { return false; }
void no_unit_version_lines(debugger_state&, std::vector<std::string>*) {}

namespace {

// Looks the state up in the record at each call and keeps no copy, so a state attached or replaced
// later is seen at once. The result is null while the record has none.
debugger_state* own_state() { return debugger_of(debugger_device()); }

// The units of the debugger core in the reset list's order; the units
// above it reset through the device services at the symbol database's
// place.
void reset_system_settings(debugger_state& d, int argument) {
    // At start-up the start sequence has just set the settings up.
    if (argument != 1) system_settings_reset(d, false);
}
void reset_outside_units(debugger_state& d, int argument) { d.device.services.reset_units(d, argument); }
void reset_breakpoint_commands(debugger_state& d, int) { d.runs.hit_command = -1; }
void reset_onchip_trigger(debugger_state& d, int) { onchip_trigger_reset(d); }
void reset_vco(debugger_state& d, int) { vco_reset(d); }
void reset_trigger_bus(debugger_state&, int) {
    // The items the probe offered stay offered.
    trbus_state& b = vco_trbus().bus;
    // The assignment below replaces the whole structure with a default one, so these two flags
    // have to be copied out first. Any other field of trbus_state is reset unless it is saved here
    // as well.
    const bool break_offered = b.break_offered, analyser_offered = b.analyser_offered;
    b = trbus_state{};
    b.break_offered = break_offered;
    b.analyser_offered = analyser_offered;
}

void reset_jtag(debugger_state& d, int) { jtag_manual_reset(d); }

struct reset_list_entry {
    const char* unit;
    void (*reset)(debugger_state& d, int argument);
};
// The rows run from top to bottom, so a row's position is its place in the reset. SYStem is the
// row that skips its work for argument 1; the outside units receive the argument unchanged, and
// the other rows ignore it.
constexpr reset_list_entry reset_list[] = {
    {"SYStem", reset_system_settings},
    {"sYmbol", reset_outside_units},
    {"breakpoint commands", reset_breakpoint_commands},
    {"TrOnchip", reset_onchip_trigger},
    {"VCO", reset_vco},
    {"TrBus", reset_trigger_bus},
    {"JTAG", reset_jtag},
};

}  // namespace

// Sub-types count from 1, so sub-type 3 reaches intercom_units[2], while 0 gives index -1 and is
// dropped. The length test comes before both bytes are read, and the unit's handler gets the whole
// message including these two bytes.
void debugger_intercom_handler(const uint8_t* message, int length, const intercom_sender& from) {
    constexpr uint8_t debugger_message = 16;
    debugger_state* d = own_state();
    if (!d || length < 2 || message[0] != debugger_message) return;
    const int unit = message[1] - 1;
    if (unit < 0 || unit >= int(std::size(d->device.services.intercom_units))) return;
    if (const intercom_handler h = d->device.services.intercom_units[unit]) h(message, length, from);
}

// Argument 1 comes from the start hook, 0 from RESet and 2 from SELFTEST. The start hook has
// already run debugger_startup, so 1 leaves debugger_start out; 2 is handed on to it, and other
// values become 0.
void debugger_reset_list(debugger_state& d, int argument) {
    intercom_register(debugger_intercom_handler);
    remote_set_debug_handler(remote_debug_request);
    remote_debug_reset();
    if (argument != 1) debugger_start(d, argument == 2 ? 2 : 0);
    emu_error_reset(d);
    d.runs.debug_mode = debug_mode_mix;
    for (const reset_list_entry& e : reset_list) e.reset(d, argument);
    // The comparison relies on the system states being ordered by number. The poll comes after the
    // rows, so it runs with the settings they have just reset.
    if (d.target.system_state >= system_state_access_from) emu_poll_state(d);
}

// Everything is taken down before the reset list runs, because for arguments 0 and 2 the list
// calls debugger_start, which begins anew. Moving the list up would let the teardown undo that
// start.
void debugger_reset(debugger_state& d, int argument) {
    ui_set_busy();
    system_down_on_error(d);
    bp_reset_all(d);
    d.device.services.delete_symbols(d);
    system_release_target(d);
    debugger_reset_list(d, argument);
}

void debugger_device_start() {
    debugger_state* d = own_state();
    if (!d) return;
    // Remote peers' debugger requests come here from now on.
    remote_set_debug_handler(remote_debug_request);
    // This has to come before the reset list: called with 1, the list skips debugger_start and the
    // SYStem settings on the understanding that both are already set up.
    debugger_startup(*d);
    d->runs.debug_mode = debug_mode_mix;
    d->runs.change_mask = 0xFFFFFFFFu;
    debugger_reset_list(*d, 1);
    // The help files are chosen from the back-end and CPU flags, so they can be registered only
    // after start-up has settled on a back-end.
    register_cpu_help_files(*d);
}

// Mode 0 writes text and any other mode fills the fields. The result is 0 in each case, and the
// char pointer is not used.
int debugger_state_line(int mode, char*) {
    debugger_state* d = own_state();
    if (!d) return 0;
    if (mode == 0) {
        const std::string& text = state_line_address(*d, d->device.line);
        if (!text.empty()) out_text(text.c_str(), int(text.size()));
        return 0;
    }
    // Built in the kept buffers, then exchanged with the screen update's
    // (which it clears before each pass): both keep their room.
    state_line_fields& f = d->device.fields;
    state_line_build_into(*d, f);
    status_line_fields& out = status_fields();
    out.widths.swap(f.widths);
    out.texts.swap(f.texts);
    out.attributes.swap(f.codes);
    return 0;
}

// Codes -3 and -2 give the same lines here, and a code other than these or -4 gives an empty list.
// The flag tests form one chain, so a back-end with several flags set is described by the first
// that matches.
std::vector<std::string> debugger_version_lines(const debugger_state& d, int code) {
    std::vector<std::string> lines;
    if (code == -4) {
        lines.push_back(std::string("  ") + debugger_device()->title);
        return lines;
    }
    if (code != -3 && code != -2) return lines;
    const multicore_settings& mc = d.system.multicore;
    // The buffer is reused from line to line, which works because push_back makes a std::string of
    // its contents.
    char text[64];
    // A mask with all bits set counts as no restriction and prints nothing, just as
    // SYSTEM.USEMASK() reports it as -1. A mask of 3 prints as 0003.
    if (mc.use_mask != 0xFFFFFFFFu) {
        std::snprintf(text, sizeof text, "   USEMASK: %04x (hex)", unsigned(mc.use_mask));
        lines.push_back(text);
    }
    if (d.backend.core_number != 0) {
        std::snprintf(text, sizeof text, "   USECORE: %d", d.backend.core_number);
        lines.push_back(text);
    }
    const uint32_t f = d.backend.flags;
    const auto cable_line = [&] {
        // A version of 0 adds no line, so the probe's name can stand alone.
        if (d.system.cable_version) {
            std::snprintf(text, sizeof text, "   Debug Cable V%d", int(d.system.cable_version));
            lines.push_back(text);
        }
    };
    if (f & bf_module) {
        const int kind = d.system.cable_type;
        // The choice tests for 2 first and then for nonzero, so only type 0 gets the small label.
        lines.push_back(kind == 2 ? "Velmora (passive)" : kind ? "DEBUG INTERFACE" : "DEBUG INTERFACE (small)");
        cable_line();
    } else if (f & bf_controller_new) {
        // This flag is tested before bf_controller, so a back-end carrying both is listed under
        // this name.
        lines.push_back("Quistar");
        cable_line();
    } else if (f & bf_controller) {
        lines.push_back("Velmora");
        cable_line();
    } else if (f & bf_ice) {
        lines.push_back("ORVEL");
    } else {
        // The back-end's name by the first of its flags that is set.
        static constexpr struct {
            uint32_t flag;
            const char* name;
        } names[] = {
            {bf_adapter_80, "ADS"},         {bf_adapter_1000, "EBDI"},        {bf_link_dll, "NEXUS-Lite"},
            {bf_gdb, "GDB Interface"},      {bf_local_80000, "DAS Interface"}, {bf_ose, "OSE Interface"},
            {bf_gdi, "GDI Interface"},      {bf_local_10000, "MDI Interface"}, {bf_local_40000, "VIRTIO Interface"},
            {bf_local_100000, "VAST Interface"}, {bf_monitor_module, "QSL Monitor"}, {bf_link_monitor, "Serial Monitor"},
            {bf_simulator, "Simulator"},
        };
        // The order of the names is their priority, and a back-end with none of these flags adds
        // no line.
        for (const auto& n : names)
            if (f & n.flag) {
                lines.push_back(n.name);
                break;
            }
    }
    return lines;
}

// The code relies on raise_message not returning, since the pointer is dereferenced right after
// it.
debugger_state& debugger_for_call(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_message("#emu_notpresent");
    return *d;
}

namespace {

// -4, -3 and -2: the debugger's lines of the version report; 1: remote
// peers' debugger requests come here.
int debugger_event(int32_t code) {
    // The report codes answer 1 even when no state is attached and nothing was written. The
    // debugger's own lines come first, then the hardware report and the other units' lines; -4
    // stops after the title. Only -2 passes true to hardware_report.
    if (code == -4 || code == -3 || code == -2) {
        if (debugger_state* d = own_state()) {
            for (const std::string& line : debugger_version_lines(*d, code)) d->device.services.version_line(line.c_str());
            if (code != -4) {
                for (const std::string& line : hardware_report(*d, code == -2, false))
                    d->device.services.version_line(line.c_str());
                std::vector<std::string> units;
                d->device.services.unit_version_lines(*d, &units);
                for (const std::string& line : units) d->device.services.version_line(line.c_str());
            }
        }
        return 1;
    }
    if (code == 1) {
        remote_set_debug_handler(remote_debug_request);
        return 1;
    }
    return 0;
}

void debugger_exit() {
    debugger_state* d = own_state();
    if (!d) return;
    // A system already down or in the no-debug state needs no mode change, but the target is
    // released in either case, and only after the system is down.
    if (d->target.system_state != system_nodebug && d->target.system_state != system_down)
        system_mode_change(*d, mode_down);
    system_release_target(*d);
}

// NTIMESCC (hidden, no arguments): requests wait for their answers without
// a time-out.
void cmd_ntimescc(const cmd_call& call) {
    // In a preview the command ends once its arguments are parsed, before it changes anything. The
    // two handlers below begin in the same way.
    if (args_end() == exec_preview) return;
    if (debugger_state* d = debugger_of(call.device)) link_timeouts_off(*d);
}

// RESet (0) and SELFTEST (2).
void cmd_reset(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    debugger_state* d = debugger_of(call.device);
    // When neither device has a state the command ends silently, whereas debugger_for_call raises
    // a message.
    if (!d) d = own_state();
    if (d) debugger_reset(*d, int(call.rec.value));
}

// CORESCC: the controller's core dump on demand; a probe without
// controller has none to give.
void cmd_corescc(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    debugger_state* d = debugger_of(call.device);
    // The tests run from left to right, so the flags are read only with a state, and the
    // controller is looked for only on a back-end that can have one.
    if (!d || !(d->backend.flags & bf_any_controller) || !controller_found(*d)) raise_cmd_error("#emu_errnotdef");
    controller_core_dump(*d, dump_command);
}

}  // namespace

// The debugger core's own commands; the program's top table of the
// debugger includes them with the groups of the other subsystems.
constexpr command_record debugger_core_commands[] = {
    cmd_command("NTIMESCC", cmd_ntimescc, "emu:ntimescc").no_softkey(),
    cmd_command("CORESCC", cmd_corescc, "emu:corescc").no_softkey(),
    cmd_include(system_group_record),
    cmd_include(run_command_groups),
    cmd_include(jtag_group_record),
    cmd_include(synch_group_record),
    cmd_include(vco_trbus_group_records),
    cmd_include(no_effect_records),
    cmd_command({"TO", "TRONCHIP"}, onchip_trigger_cmd, "+to_").with_table(onchip_trigger_root).no_softkey(),
    cmd_end(),
};

// One handler serves both commands: the param value reaches debugger_reset as its argument. The
// value 1 stays reserved for start-up.
constexpr command_record debugger_reset_commands[] = {
    cmd_command({"RES", "RESET"}, cmd_reset, "emu:reset").param(0).no_softkey(),
    cmd_command("SELFTEST", cmd_reset, "emu:selftest").param(2).no_softkey(),
    cmd_end(),
};

namespace {

// The record as the program starts with it.
device_record start_record() {
    // The defaults are set before the debugger's own hooks, so the assignments that follow replace
    // them; in the other order the defaults could overwrite these hooks.
    device_record d;
    device_record_init(d, {"B::", "B::", "emu:", "B", "B", "    B    ", "_emu_stateline", "Apr 15 2006   Debugger ", 0x1000, 0x7fff, 0, 0});
    device_record_default_hooks(d, true);
    d.on_state_line = debugger_state_line;
    d.on_start = debugger_device_start;
    d.on_exit = debugger_exit;
    d.on_event = debugger_event;
    d.commands = debugger_core_commands;
    d.functions = debugger_function_table();
    return d;
}

// The record is filled by a function call during dynamic initialisation, so static initialisers in
// other source files cannot count on it being ready.
device_record g_debugger_device = start_record();

}  // namespace

device_record* debugger_device() { return &g_debugger_device; }
// The new record is assigned over the old one, so pointers from debugger_device() stay valid. The
// state pointer is overwritten too, but the state object itself is not freed here.
void debugger_device_reset() {
    g_debugger_device = start_record();
}

// The state is stored without its type and the cast is not checked at run time, so a record passed
// here must hold a debugger_state or null. A null device gives null, which lets callers try one
// device after another.
debugger_state* debugger_of(const device_record* dev) {
    return dev ? static_cast<debugger_state*>(dev->state) : nullptr;
}

}  // namespace ksx

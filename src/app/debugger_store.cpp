#include "app/debugger_store.h"

#include "sxprobe/sx_probe_functions.h"
#include "help/help_commands.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/system_record.h"
#include "osaware/task_commands.h"
#include "app/trace_install.h"
#include "app/perf_install.h"
#include "app/marks_install.h"
#include "perf/perf_commands.h"
#include "cli/interp.h"
#include "cpuviews/register_images.h"
#include "cpuviews/register_names.h"
#include "cpuviews/register_window.h"
#include "data/flag_memory.h"
#include "devices/counter/counter_commands.h"
#include "devices/emulator/emu_units.h"
#include "sxprobe/sx_pattern_probe.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_pulse.h"
#include "data/map_commands.h"
#include "core/devices.h"
#include "debug/settings_writers.h"
#include "debug/synch.h"
#include "debug/tronchip.h"
#include "debug/vco_trbus.h"
#include "hostcmd/store.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

// The debugger's address texts follow the store's symbolic switch while a
// group writes (SYMBOLIC and HEX named before it decide), and return to the
// user's setting afterwards.
struct symbolic_scope {
    address_settings& addresses;
    bool saved;
    explicit symbolic_scope(address_settings& a) : addresses(a), saved(a.symbolic_output) {
        a.symbolic_output = store_symbolic();
    }
    ~symbolic_scope() { addresses.symbolic_output = saved; }
    symbolic_scope(const symbolic_scope&) = delete;
    symbolic_scope& operator=(const symbolic_scope&) = delete;
};

void write_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.empty()) store_write_empty();
        else store_write_line(l);
    }
}

void write_system() {
    debugger_state& d = system_state().debugger;
    const symbolic_scope s(d.addresses);
    write_lines(system_settings_lines(d));
}

void write_breakpoints() {
    debugger_state& d = system_state().debugger;
    const symbolic_scope s(d.addresses);
    write_lines(break_settings_lines(d));
}

// REGISTER.SET lines of an image, then an empty line: only the names the
// CPU offers, so that Register.Set takes the file back.
void write_register_values(const register_file& image) {
    const auto values = register_store_values(image);
    if (values.empty()) return;
    const debugger_state& d = system_state().debugger;
    const size_t prefix = std::strlen("REGISTER.SET ");
    for (const auto& [text, value] : values)
        if (register_name_offered(d, text.c_str() + prefix)) store_write_hex(text, value);
    store_write_empty();
}

// REGISTER: the target's registers, unless they are all zero.
void write_registers() {
    const register_file image = register_store_image(system_state().debugger);
    if (register_store_wanted(image)) write_register_values(image);
}

// MAP: "MAP.RESET" and the lines that rebuild every block.
void write_map() { write_lines(map_store_lines(system_state().data.map)); }

void system_item(const cmd_call&) { write_system(); }
void map_item(const cmd_call&) { write_map(); }
void register_item(const cmd_call&) { write_registers(); }
// REGSET: the register file as it is.
void regset_item(const cmd_call&) { write_register_values(system_state().debugger.registers); }
void break_item(const cmd_call&) { write_breakpoints(); }
void synch_item(const cmd_call&) { write_lines(synch_store_lines()); }
void onchip_item(const cmd_call&) { write_lines(onchip_store_lines(system_trace().onchip)); }
void name_item(const cmd_call&) {
    const trace_store& t = system_trace();
    write_lines(name_store_lines(t.channels, t.names));
}
void snoop_store_item(const cmd_call&) { write_lines(snoop_store_lines(system_trace().snoop)); }
// ART's settings are not stored.
void art_store_item(const cmd_call&) {}
void perf_item(const cmd_call&) { write_lines(perf_store_lines(system_perf())); }
void group_item(const cmd_call&) { write_lines(marks_group_store_lines(system_marks(), store_symbolic())); }
void bookmark_item(const cmd_call&) { write_lines(marks_bookmark_store_lines(system_marks())); }
// The groups of units this build does not have write nothing.
void absent_item(const cmd_call&) {}
// The VCO is stored where the probe generates the clock: the emulator line
// and the back-ends with flag 0x400.
void vco_store_item(const cmd_call&) {
    constexpr uint32_t clock_generator_flags = bf_ice | 0x400;
    if (system_state().debugger.backend.flags & clock_generator_flags) write_lines(vco_store_lines());
}
void logger_store_item(const cmd_call&) { write_lines(logger_store_lines(system_trace().logger)); }
void fdx_store_item(const cmd_call&) { write_lines(fdx_store_lines(system_trace().fdx)); }
void analyzer_store_item(const cmd_call&) { write_lines(analyzer_store_lines(system_trace().analyzer)); }
void analyzer_focus_item(const cmd_call&) {
    const analyzer_method& a = system_trace().analyzer;
    const anahw_settings& s = a.hw.settings;
    write_lines(analyzer_focus_store_lines(a.hw.hw.present, s.termination, s.threshold[0], s.threshold[1],
                                           a.focus.pins));
}

void tronchip_item(const cmd_call&) { write_lines(onchip_trigger_store_lines(system_state().debugger)); }
void spath_item(const cmd_call&) { write_lines(spath_store_lines(system_symbols().spath)); }
void spath_cache_item(const cmd_call&) { write_lines(spath_cache_store_lines(system_symbols().spath)); }

void flag_item(const cmd_call&) {
    debugger_state& d = system_state().debugger;
    const symbolic_scope s(d.addresses);
    write_lines(store_flag_settings(d));
}

// A common item's writer by its full name (WIN for ALL).
void run_common_item(const cmd_call& call, const char* full_name) {
    for (const command_record* r = store_common_items; !r->at_end(); ++r)
        if (r->full_name && std::strcmp(r->full_name, full_name) == 0 && r->handler) {
            r->handler(cmd_call{*r, call.interp, call.device});
            return;
        }
}

// DEFAULT: VCO, MAP, SYStem, NAME, TASK, SYnch, eXception, TrOnchip, TrPod,
// the second SYStem writer, the pulse generators, PERF, the analysers and
// probes, POD and REGISTER. Of them MAP, SYStem, NAME, TASK, TrOnchip and
// REGISTER have a unit in this build; the second SYStem writer writes nothing by design.
void default_item(const cmd_call& call) {
    write_map();
    write_system();
    name_item(call);
    write_lines(task_store_lines());
    write_lines(onchip_trigger_store_lines(system_state().debugger));
    write_registers();
}

// ALL: DEFAULT, then BREAK, FLAG, SPATH and WIN.
void all_item(const cmd_call& call) {
    default_item(call);
    write_breakpoints();
    spath_item(call);
    run_common_item(call, "WIN");
}

void dorvak_item(const cmd_call&) { write_lines(dorvak_store_lines(system_trace().dorvak)); }

// The PORT analyser's channels are the Port table's p.0, p.1 ... by key.
std::string port_channel_text(void*, int key) { return "p." + std::to_string(key); }
void port_item(const cmd_call&) { write_lines(port_store_lines(system_trace().port, port_channel_text, nullptr)); }

void count_item(const cmd_call&) { counter_store_item(cc_debugger); }
void kordian_item(const cmd_call&) { write_lines(kordian_store_lines(system_state().kordian)); }
void trpod_item(const cmd_call&) { emu_store_trpod(); }
void exception_item(const cmd_call&) { emu_store_exception(); }
void pulse_item(const cmd_call&) { emu_store_pulse(); }
void pulse2_item(const cmd_call&) { emu_store_pulse2(); }
void pod_item(const cmd_call&) { write_lines(sx_pod_probe_store_lines()); }
void pulsep_item(const cmd_call&) { write_lines(sx_pulse_probe_store_lines()); }
void pattern_item(const cmd_call&) { write_lines(sx_pattern_probe_store_lines()); }

void debugger_store_cmd(const cmd_call& call) { store_command(debugger_store_items, int(call.rec.value)); }

}  // namespace

constexpr command_record debugger_store_items[] = {
    cmd_header(),
    store_item("DEFAULT", default_item, "emu:store"),
    store_item("ALL", all_item, "emu:store"),
    store_item("NAME", name_item, "emu:store"),
    store_item("POD", pod_item, "emu:store"),
    store_item("VCO", vco_store_item, "emu:store"),
    store_item({"X", "EXCEPTION"}, exception_item, "emu:store"),
    store_item("MAP", map_item, "emu:store"),
    store_item({"SYS", "SYSTEM"}, system_item, "emu:store"),
    store_item({"B", "BREAK"}, break_item, "emu:store"),
    store_item({"F", "FLAG"}, flag_item, "emu:store"),
    store_item({"C", "COUNT"}, count_item, "emu:store"),
    store_item("PERF", perf_item, "emu:store"),
    store_item({"A", "ANALYZER"}, analyzer_store_item, "emu:store"),
    store_item({"AF", "ANALYZERFOCUS"}, analyzer_focus_item, "emu:store").label(" AFocus  "),
    store_item({"DK", "DORVAK"}, dorvak_item, "emu:store").label(" Dorvak  ").starts_inactive(),
    store_item({"P", "PORT"}, port_item, "emu:store").starts_inactive(),
    store_item({"KO", "KORDIAN"}, kordian_item, "emu:store").starts_inactive(),
    store_item({"P", "PROBE"}, store_sx_probe_settings, "emu:store").starts_inactive(),
    // Valid while the probe is there.
    store_item("PATTERN", pattern_item, "emu:store").starts_inactive(),
    store_item("SNOOP", snoop_store_item, "emu:store"),
    store_item({"L", "LOGGER"}, logger_store_item, "emu:store"),
    store_item("FDX", fdx_store_item, "emu:store"),
    store_item("ART", art_store_item, "emu:store"),
    store_item({"O", "ONCHIP"}, onchip_item, "emu:store"),
    store_item("LA", absent_item, "emu:store"),
    store_item({"SY", "SYNCH"}, synch_item, "emu:store"),
    store_item({"TO", "TRONCHIP"}, tronchip_item, "emu:store"),
    store_item({"TP", "TRPOD"}, trpod_item, "emu:store"),
    store_item({"PULS", "PULSE"}, pulse_item, "emu:store"),
    store_item({"PULS2", "PULSE2"}, pulse2_item, "emu:store"),
    // Made valid by the hand-over of the probe to the debugger's copy.
    store_item({"PULSP", "PULSEP"}, pulsep_item, "emu:store").starts_inactive(),
    store_item({"R", "REGISTER"}, register_item, "emu:store"),
    store_item({"RS", "REGSET"}, regset_item, "emu:store"),
    store_item("SPATH", spath_item, "emu:store"),
    store_item("SPATHCACHE", spath_cache_item, "emu:store").label("SPATHCach"),
    store_item("GROUP", group_item, "emu:store"),
    store_item({"BM", "BOOKMARK"}, bookmark_item, "emu:store"),
    cmd_include(store_common_items),
    store_item("HELP", help_store_item, "emu:store"),
    cmd_end(),
    // The default item.
    store_item("DEFAULT", default_item, "emu:store"),
};

// Typed only, as the OS device's: the softkey line stays as it is.
constexpr command_record debugger_store_commands[] = {
    cmd_command({"STO", "STORE"}, debugger_store_cmd, "emu:store").param(store_mode_store).no_softkey(),
    cmd_command({"ASTO", "AUTOSTORE"}, debugger_store_cmd, "emu:autostore").param(store_mode_auto).no_softkey(),
    cmd_command({"CSTO", "CLIPSTORE"}, debugger_store_cmd, "emu:clipstore").param(store_mode_clip).no_softkey(),
    cmd_end(),
};

}  // namespace ksx

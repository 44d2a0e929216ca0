/*
 * Ties the analyser into the debugger as the SX device: its command tables, STORE items,
 * expression functions, device hooks and raw probe access. One global state holds two analyser
 * copies on the same simulated probe bus, one for the device's own ANALYZER commands and one for
 * the PROBE trace method. A command entry point marks its copy as current, dispatches through a
 * table, and the sub-commands fetch that copy through sx_command_copy(). sx_device_reset() wires
 * the bus, the callbacks and the links between the copies, so it has to run before the startup
 * hook initialises them. From then on the pass hooks serve both copies, and the go and break calls
 * reach each copy whose hooks are installed.
 */
#include "sxprobe/sx_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "devices/counter/counter_commands.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/par_errors.h"
#include "expr/host_queries.h"
#include "hostcmd/store.h"
#include "hostcmd/version_report.h"
#include "screen/screen_update.h"
#include "sxprobe/sx_commands.h"
#include "sxprobe/sx_pattern.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_pulse.h"
#include "sxprobe/views/sx_names.h"

namespace ksx {
namespace {

// The groups that the modules implementing them hand in (DisConfig of the
// Analyzer); installed once, kept over resets as the wiring of the build.
constexpr command_record no_groups[] = {cmd_end()};
const command_record* g_sx_device_groups = no_groups;
// The tables include this function rather than the pointer, because they are constexpr while the
// groups are set at run time. A walk of the table therefore sees whatever sx_device_set_groups()
// installed last.
const command_record* sx_groups() { return g_sx_device_groups; }
// The trace views' groups of the PROBE method (METHOD, COVERAGE, ...).
const command_record* g_sx_device_probe_groups = no_groups;
const command_record* sx_probe_groups() { return g_sx_device_probe_groups; }

// This and no_probe_release stand in when no callback is set, so the callers can call through the
// pointers without a null test.
bool no_trace_state(const cmd_call&) { return false; }
void no_probe_release(int) {}

struct sx_device_state {
    sx_copy copy;
    // The debugger's PROBE trace method: the second copy on the same probe.
    sx_copy probe;
    // The copy the analyser commands work on while one runs.
    sx_copy* current = nullptr;
    bool entered_through_trace = false;
    // Releases or locks the debugger's PROBE commands (the default: none).
    void (*probe_release)(int on) = no_probe_release;
    // The common trace state window; the default has none (false).
    bool (*trace_state)(const cmd_call& call) = no_trace_state;
    sx_sim_probe sim;
    // Go is first and Break is second. Both stay empty when startup finds no probe, and
    // sornix_present() tests the first one.
    sx_device_services services;
    bool started = false;
};
sx_device_state g_sx_device_state;

sx_copy& dc() { return g_sx_device_state.copy; }
sx_copy& pc() { return g_sx_device_state.probe; }

// Runs the analyser sub-command on the copy; the device copy is current again afterwards.
struct current_copy_scope {
    sx_copy* saved;
    // The previous pointer is kept rather than cleared at the end, so scopes can nest: a device
    // command run inside a PROBE command gives the probe copy back when it finishes. Outside any
    // scope the pointer is null and sx_command_copy() falls back to the device copy.
    explicit current_copy_scope(sx_copy& c) : saved(g_sx_device_state.current) { g_sx_device_state.current = &c; }
    ~current_copy_scope() { g_sx_device_state.current = saved; }
};

// --- commands -------------------------------------------------------------------

void analyzer_root(const cmd_call&);

constexpr command_record analyzer_table[] = {
    cmd_include(sx_analyzer_rows),
    cmd_include(sx_groups),
    cmd_end(),
};

constexpr command_record name_table[] = {
    cmd_include(sx_name_table),
    cmd_end(),
};

constexpr command_record probe_method_table[] = {
    cmd_include(sx_analyzer_rows),
    cmd_include(sx_probe_groups),
    cmd_end(),
};

void analyzer_root(const cmd_call&) {
    sx_copy& c = dc();
    // Only one copy can use the probe at a time. When a command really executes while the other
    // copy holds the slot, this copy's state is set before the dispatch, so the sub-commands
    // already see that the probe is taken.
    if (cmd_executing() && c.other && c.other->use_slot == sx_slot_in_use) c.set.state = sxs_other_copy;
    current_copy_scope scope(c);
    cmd_record_dispatch(analyzer_table);
}

// Writes the analyser settings in two selectable parts that are split at the first empty line.
void store_analyzer_lines(bool first_part, bool second_part) {
    const sx_copy& c = dc();
    const std::vector<std::string> lines = sx_store_lines(c);
    // Lines 1-9 end at the first empty line.
    bool first = true;
    for (const std::string& l : lines) {
        const bool write = first ? first_part : second_part;
        if (write) {
            if (l.empty()) store_write_empty();
            else store_write_line(l);
        }
        // The flag changes after the write, so the separating empty line still belongs to the
        // first part. With the lines "a", "", "b", first_part governs "a" and the empty line, and
        // second_part governs "b". Later empty lines change nothing.
        if (l.empty() && first) first = false;
    }
}

void store_analyzer(const cmd_call&) {
    // This test covers the ANALYZER item alone; store_default calls store_analyzer_lines directly
    // and does not pass through it.
    if (dc().set.state == sxs_no_probe) return;
    store_analyzer_lines(true, true);
}
void store_count_settings_sx(const cmd_call&) { counter_store_item(cc_sx); }

void write_store_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.empty()) store_write_empty();
        else store_write_line(l);
    }
}
void store_pattern(const cmd_call&) { write_store_lines(sx_pattern_store_lines()); }
void store_pulse(const cmd_call&) { write_store_lines(sx_pulse_store_lines()); }
void store_pod(const cmd_call&) { write_store_lines(sx_pod_store_lines()); }

void store_default(const cmd_call& call) {
    store_analyzer_lines(true, true);
    store_count_settings_sx(call);
    store_pattern(call);
    store_pulse(call);
    store_pod(call);
}

void store_all(const cmd_call& call);
void store_names(const cmd_call&) {
    for (const std::string& l : sx_name_store_lines()) {
        if (l.empty()) store_write_empty();
        else store_write_line(l);
    }
}

// The DEFAULT row stands behind the end marker, so a walk that stops at at_end() does not meet it.
// Keep it last when adding items, and put new ones before cmd_end().
constexpr command_record store_items[] = {
    cmd_header(),
    store_item("ALL", store_all),
    store_item({"A", "ANALYZER"}, store_analyzer),
    store_item({"C", "COUNT"}, store_count_settings_sx),
    store_item({"N", "NAME"}, store_names),
    store_item({"P", "PATTERN"}, store_pattern),
    store_item({"PULS", "PULSE"}, store_pulse),
    store_item("POD", store_pod),
    cmd_include(store_common_items),
    cmd_end(),
    store_item("DEFAULT", store_default),
};

// ALL is the default set followed by the shared WIN item. That item is looked up by name in the
// common table, and its handler gets a call built from its own record, so it sees its own row's
// value instead of that of ALL.
void store_all(const cmd_call& call) {
    store_default(call);
    for (const command_record* r = store_common_items; !r->at_end(); ++r)
        if (r->full_name && std::strcmp(r->full_name, "WIN") == 0 && r->handler) {
            r->handler(cmd_call{*r, call.interp, call.device});
            return;
        }
}

void store_cmd(const cmd_call& call) { store_command(store_items, int(call.rec.value)); }

void reset_command(const cmd_call& call) {
    // A preview of the command line must not reset anything, so the handler leaves before it
    // touches the module.
    if (args_end() == exec_preview) return;
    sx_module_reset(int(call.rec.value));
}

// The param value of a row reaches its handler as call.rec.value. That is how three rows share
// store_cmd with different store modes, and how SELFTEST and RESET share reset_command with modes
// 2 and 0; mode 1 is what startup_hook passes.
constexpr command_record top_table[] = {
    cmd_command({"A", "ANALYZER"}, analyzer_root, "sx:a").with_table(analyzer_table),
    cmd_include(counter_sx_group),
    cmd_include(sx_pattern_rows),
    cmd_include(sx_pulse_rows),
    cmd_include(sx_pod_rows),
    cmd_command({"STO", "STORE"}, store_cmd, "sx:sto").param(store_mode_store),
    cmd_command({"ASTO", "AUTOSTORE"}, store_cmd, "sx:asto").param(store_mode_auto),
    cmd_command({"CSTO", "CLIPSTORE"}, store_cmd, "sx:csto").param(store_mode_clip),
    cmd_command("SELFTEST", reset_command, "sx:res").param(2),
    cmd_command({"RES", "RESET"}, reset_command, "sx:res").param(0),
    cmd_group({"N", "NAME"}, name_table, "sx:name"),
    cmd_end(),
};

// --- expression functions ---------------------------------------------------------

bool probe_there() { return dc().set.state != sxs_no_probe; }

void fn_ref(expr_value* r, void* const*) { r->i = dc().rec.reference; }
// The pattern recording's reference record (the Goto dialog's Ref of the
// pattern recording).
void fn_pattern_ref(expr_value* r, void* const*) {
    r->i = sx_pattern().reference >= 0 ? sx_pattern().reference : sx_no_record;
}
void fn_size(expr_value* r, void* const*) { r->i = dc().set.size; }
void fn_records(expr_value* r, void* const*) {
    sx_copy& c = dc();
    if (!probe_there()) {
        r->i = 0;
        return;
    }
    // The record range is brought up to date before it is read, since the trace may still be
    // growing.
    sx_live_source_state(c, false, nullptr);
    // Both ends count: first -99 and last 0 give 100 records. A last below first means an empty
    // trace and gives 0. Widening before the subtraction keeps the arithmetic in 64 bits.
    r->i = c.rec.last >= c.rec.first ? int64_t(c.rec.last) - c.rec.first + 1 : 0;
}
void fn_state(expr_value* r, void* const*) {
    sx_copy& c = dc();
    if (!probe_there()) {
        r->i = 0;
        return;
    }
    // The idle step runs first, so the function returns the state as it stands after that step.
    // Without a probe the result is a plain 0, not the value of sxs_no_probe.
    sx_idle(c);
    r->i = c.set.state;
}
void fn_get(expr_value* r, void* const* a) { sx_channel_level(dc(), probe_there(), r, a); }
void fn_track(expr_value* r, void* const*) { r->i = dc().rec.tracked; }
void fn_pattern(expr_value* r, void* const*) { r->i = dc().id.program_logic_present ? 1 : 0; }
void fn_analyzer(expr_value* r, void* const*) { r->i = probe_there() ? 1 : 0; }
void fn_build(expr_value* r, void* const*) { r->i = 4943; }

constexpr access_mode_descriptor sx_descriptor{};
// _ACCESS has no function of its own and carries an access descriptor instead. The A. functions,
// PATTERN, ANALYZER and TRACK.RECORD read the device copy directly, whichever copy is current.
constexpr expr_function_record functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, ty_address, 1, 0, {ty_string}},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, &sx_descriptor},
    {0, "_SEGMENT", fn_segment_not_available, ty_address, 1, 0, {ty_string}},
    {0, "CPUHELP", fn_empty_string, ty_string, 0, 0, {}},
    {0, "CPUDERIVATE", fn_empty_string, ty_string, 0, 0, {}},
    {0, "A.REF", fn_ref, ty_hex, 0, 0, {}},
    {0, "P.REF", fn_pattern_ref, ty_hex, 0, 0, {}},
    {0, "A.SIZE", fn_size, ty_integer, 0, 0, {}},
    {0, "A.RECORDS", fn_records, ty_hex, 0, 0, {}},
    {0, "A.STATE", fn_state, ty_hex, 0, 0, {}},
    {0, "A.GET", fn_get, ty_hex, 1, 1, {ty_string}},
    {0, "TRACK.RECORD", fn_track, ty_hex, 0, 0, {}},
    {0, "PATTERN", fn_pattern, ty_boolean, 0, 0, {}},
    {0, "ANALYZER", fn_analyzer, ty_boolean, 0, 0, {}},
    {0, "VERSION.BUILD", fn_build, ty_integer, 0, 0, {}},
    {},
};

// --- hooks ------------------------------------------------------------------------

int state_line_hook(int mode, char*) {
    if (mode == 0) return 0;
    int attribute = 0;
    const std::string text = sx_state_text(&attribute);
    status_line_fields& out = status_fields();
    out.widths = {uint8_t(text.size())};
    out.texts = text;
    out.attributes = {uint8_t(attribute)};
    return 0;
}

void step_hook(int full) {
    for (sx_copy* c : {&dc(), &pc()}) {
        // The marks are cleared before the step, so that the step itself already works with the
        // cleared value.
        if (full) c->refresh_marks = 0;
        sx_step(*c);
    }
}

void idle_hook() {
    for (sx_copy* c : {&dc(), &pc()}) {
        sx_idle(*c);
        // The busy count is dropped after the idle step, which can thus still see the value left
        // from the previous pass.
        c->busy = 0;
    }
}

// COUNT.SELECT of the device: the analyser's counter channel.
void count_select(const cmd_call& call) {
    // COUNT.SELECT can arrive without a current copy, or with the PROBE copy current; the scope
    // makes sx_cselect_command work on the device copy in both cases.
    current_copy_scope scope(dc());
    sx_cselect_command(call);
}

// The counter window's choices: the analyser's CSELECT list of the
// device's copy, and of the PROBE method's copy while it has the probe.
std::string count_select_choices(std::string* current) {
    *current = dc().set.cselect_text;
    return dc().d.cselect_list;
}
std::string probe_count_choices(std::string* current) {
    const sx_copy& c = sx_probe_method_copy();
    // Without a probe the list is empty and the caller's current text is left as it was.
    if (c.set.state == sxs_no_probe) return {};
    *current = c.set.cselect_text;
    return c.d.cselect_list;
}

// The analyser's Go and Break hooks (auto-arm on Go, auto-off on Break),
// the pair the device installs when it starts with a probe; SORNIX()
// answers whether they are there.
void sornix_go() { sx_go_hook(dc()); }
void sornix_break() { sx_break_hook(dc()); }

// The order matters at the end: sx_module_reset(1) determines the device copy's state, and only
// then can probe_there() decide whether the go and break services are installed.
void startup_hook() {
    counter_set_sx_select(count_select);
    counters().sx_select_choices = count_select_choices;
    counters().probe_select_choices = probe_count_choices;
    sx_module_reset(1);
    sx_probe_method_reset(1);
    g_sx_device_state.started = true;
    if (probe_there()) g_sx_device_state.services = {sornix_go, sornix_break};
}

// Returns 1 when a line was added to the version report and 0 otherwise. Without a probe every
// code gives 0, so neither the title nor the version line is added.
int event_hook(int32_t code) {
    if (!probe_there()) return 0;
    if (code == -4) {
        version_add_indented(sx_device()->title);
        return 1;
    }
    if (code == -3 || code == -2) {
        version_add_line(sx_version_line().c_str());
        return 1;
    }
    return 0;
}

void prefix_hook(const cmd_call&) { device_prefix_execute(sx_device()); }

void release_probe_commands(sx_copy&, int on) {
    g_sx_device_state.probe_release(on);
}

// A nonzero value locks both groups and 0 opens them again. The PROBE copy has its own callback,
// so its use of the probe does not pass through these locks.
void release_commands(sx_copy&, int on) {
    cmd_table_set_locked(top_table, "ANALYZER", on);
    cmd_table_set_locked(sx_pulse_rows(), "PULSE", on);
}

// The counter module's owner: 0 when another user takes it, 1 or 2 the
// counter's gate.
void* counter_callback(int code) {
    sx_copy& c = dc();
    if (code == 0) {
        // The selection is dropped and sent to the probe once; when nothing is selected any more,
        // the apply is skipped.
        if (c.set.cselect_channel != -1) {
            c.set.cselect_channel = -1;
            sx_analyzer_apply(c);
        }
        return nullptr;
    }
    if (c.set.cselect_channel == sx_special_clock) return nullptr;
    // Code 1 selects gate 1 and any other nonzero code selects gate 10. The settings are applied
    // only when the gate really changes.
    const int32_t gate = code == 1 ? 1 : 10;
    if (gate != c.set.counter_gate) {
        c.set.counter_gate = gate;
        sx_analyzer_apply(c);
    }
    return nullptr;
}

// Brings the counter module into line with the channel selection: releases it, relabels it or
// takes it.
void counter_take(sx_copy& c) {
    devices_state& r = devreg();
    if (c.set.cselect_channel == -1) {
        // With no channel selected the module is released only if the analyser owns it, otherwise
        // another user would lose it.
        if (r.bus_owner == counter_callback) module_bus_release();
        return;
    }
    // The special clock is passed as 20, while other channels pass their gate, for example 10
    // after the callback chose the long gate.
    const int32_t value = c.set.cselect_channel == sx_special_clock ? 20 : c.set.counter_gate;
    if (r.bus_owner == counter_callback) {
        // Kept: only its value and label change.
        r.bus_value = value;
        std::snprintf(r.bus_label, sizeof r.bus_label, "%s", c.set.cselect_text.c_str());
        return;
    }
    module_bus_take(counter_callback, value, c.set.cselect_text.c_str());
}

void install_simulated(sx_device_state& s) {
    s.sim = sx_sim_probe{};
    // An unset or empty variable keeps the default probe. A leading 0 removes the probe, and an M
    // or m anywhere adds the multiplexer with depth code 4; the two tests are independent, so "0M"
    // does both. This has to happen before the bus is made from s.sim.
    if (const char* e = std::getenv("KSX_SX_PROBE"); e && *e) {
        if (e[0] == '0') s.sim.present = false;
        if (std::strchr(e, 'M') || std::strchr(e, 'm')) {
            s.sim.multiplexer = true;
            s.sim.depth_code = 4;
        }
    }
    // Assigning fresh copies wipes their callbacks, bus and links, so all the wiring below must
    // follow the assignments.
    s.copy = sx_copy{};
    s.copy.bus = sx_sim_bus(s.sim);
    s.copy.release = release_commands;
    s.copy.counter_take = counter_take;
    // The probe's logic is in the simulated probe already.
    s.copy.id.load_image_at_start = false;
    s.probe = sx_copy{};
    // The debugger's own group: "P." there is PORT.
    s.probe.prefix = "PROBE.";
    s.probe.device_copy = false;
    // Both copies talk to the same bus, which is why each needs the link to the other to see who
    // holds the probe.
    s.probe.bus = s.copy.bus;
    s.probe.release = release_probe_commands;
    s.probe.id.load_image_at_start = false;
    s.copy.other = &s.probe;
    s.probe.other = &s.copy;
    s.current = nullptr;
    s.entered_through_trace = false;
}

device_record start_record() {
    device_record d;
    device_record_init(d, {"SX::", "SX::", "sx:", "SX", "SX", "   SX    ", "_sx_stateline", "Apr 15 2006   Sornix", 0x1000, 0, 0, 4});
    device_record_default_hooks(d, true);
    d.commands = top_table;
    d.functions = functions;
    d.on_state_line = state_line_hook;
    d.on_pass_end = step_hook;
    d.on_pass_begin = idle_hook;
    d.on_start = startup_hook;
    d.on_event = event_hook;
    d.on_prefix = prefix_hook;
    return d;
}

device_record g_sx_device = start_record();

}  // namespace

device_record* sx_device() { return &g_sx_device; }

// Puts the device back to its state before startup. The installed command groups, the release
// callback and the trace state callback survive, while the go and break services are gone until
// startup_hook runs again.
void sx_device_reset() {
    // A counter module taken by the analyser is free again (no callback).
    if (devreg().bus_owner == counter_callback) {
        devreg().bus_owner = nullptr;
        std::strcpy(devreg().bus_label, " ZEMBAL  ");
    }
    // The record is overwritten in place, so pointers obtained from sx_device() stay valid, and a
    // title emptied by an earlier reset comes back.
    g_sx_device = start_record();
    g_sx_device_state.services = {};
    g_sx_device_state.started = false;
    install_simulated(g_sx_device_state);
    sx_pattern_system_reset();
    sx_pulse_system_reset();
    cmd_table_set_locked(sx_pattern_rows(), "PATTERN", 0);
    cmd_table_set_locked(top_table, "ANALYZER", 0);
}

void sx_device_set_groups(const command_record* groups) {
    // Null goes back to the empty table, so the include always has rows to walk. The change must
    // be announced afterwards through cmd_tables_changed().
    g_sx_device_groups = groups ? groups : no_groups;
    cmd_tables_changed();
}
sx_device_services& sornix_services() { return g_sx_device_state.services; }
bool sornix_present() { return g_sx_device_state.services.first != nullptr; }

sx_copy& sx_device_copy() { return g_sx_device_state.copy; }
sx_sim_probe& sx_device_sim() { return g_sx_device_state.sim; }

void sx_module_reset(int mode) {
    sx_copy& c = dc();
    c.pod_level.fill(36);
    sx_init_defaults(c, mode);
    counter_init(cc_sx);
    sx_pulse_reset();
    pod_reset();
    pattern_reset();
    // The probe's identity is read after sx_init_defaults has run. Without program logic the
    // PATTERN group is locked, and a later reset that finds the logic opens it again.
    cmd_table_set_locked(sx_pattern_rows(), "PATTERN", c.id.program_logic_present ? 0 : 1);
    if (c.set.state == sxs_no_probe) g_sx_device.title = "";
    else g_sx_device.title = "Apr 15 2006   Sornix";
}

// Every text is ten characters long, so the state field keeps its width as the state changes. A
// running upload replaces OFF and BREAK by "processing" with attribute 1; the armed and triggered
// states are shown regardless of it.
std::string sx_state_text(int* attribute) {
    const sx_copy& c = dc();
    *attribute = 0;
    switch (c.set.state) {
    case sxs_off:
        if (c.rec.upload_in_progress) return *attribute = 1, "processing";
        return "OFF       ";
    case sxs_armed: return *attribute = 2, "ARM       ";
    case sxs_break:
        if (c.rec.upload_in_progress) return *attribute = 1, "processing";
        return "BREAK     ";
    case sxs_triggered: return *attribute = 1, "TRIGGER   ";
    default: return "          ";
    }
}

// A depth of 0x40000 with program logic and multiplexer gives "Sornix 256K LARGE SOC". The
// multiplexer is named only together with the program logic, and an unlisted depth adds nothing.
std::string sx_version_line() {
    const sx_copy& c = dc();
    if (c.set.state == sxs_no_probe) return "";
    std::string s = "Sornix";
    switch (c.id.trace_depth) {
    case 0x10000: s += " 64K"; break;
    case 0x20000: s += " 128K"; break;
    case 0x40000: s += " 256K"; break;
    case 0x80000: s += " 512K"; break;
    default: break;
    }
    if (c.id.program_logic_present) {
        s += " LARGE";
        if (c.id.multiplexer_present) s += " SOC";
    }
    return s;
}

int sx_register_read(uint32_t address, uint32_t width, uint8_t* buffer, uint32_t length) {
    sx_copy& c = dc();
    sx_request r(sxr_register_read);
    r.put32(sxq_p0, address);
    r.put32(sxq_p1, width);
    r.put32(sxq_p2, length);
    r.reserve_reply(length);
    // An address above 0xFFFF carries the module in its upper half: 0x120034 goes to module 0x12.
    // Smaller addresses go to the probe's own module. The request holds the full address in either
    // case.
    const int32_t module = address > 0xFFFF ? int32_t(address >> 16) : c.id.module_address;
    const uint32_t got = sx_send_module(c.bus, module, r, 32);
    std::memcpy(buffer, r.data(), std::min<size_t>(length, r.bytes.size() - sxq_data));
    return int(got);
}

int sx_register_write(uint32_t address, uint32_t width, const uint8_t* buffer, uint32_t length) {
    sx_copy& c = dc();
    sx_request r(sxr_register_write, length);
    r.put32(sxq_p0, address);
    r.put32(sxq_p1, width);
    r.put32(sxq_p2, length);
    std::memcpy(r.data(), buffer, length);
    const int32_t module = address > 0xFFFF ? int32_t(address >> 16) : c.id.module_address;
    // The size sent covers the request header as well as the data behind it.
    return int(sx_send_module(c.bus, module, r, length + sxq_data));
}

int sx_trace_read(uint32_t offset, uint8_t* buffer, uint32_t length) {
    sx_copy& c = dc();
    // The mode is switched and sent once; as long as the flag stays set, later reads go straight
    // to the trace memory.
    if (!c.id.selftest_mode) {
        // Upload mode: the probe hands its trace memory to the host.
        c.id.selftest_mode = true;
        sx_analyzer_send_update(c, false);
    }
    std::vector<uint8_t> out;
    const bool ok = sx_trace_ram_read(c, offset / 12, (length + 11) / 12, out);
    const uint32_t skip = offset % 12;
    for (uint32_t k = 0; k < length; ++k) buffer[k] = skip + k < out.size() ? out[skip + k] : 0;
    return ok ? 1 : 0;
}

int sx_trace_write(uint32_t offset, const uint8_t* buffer, uint32_t length) {
    sx_copy& c = dc();
    const uint32_t count = (length + 11) / 12;
    std::vector<uint8_t> bytes(count);
    // Takes the first byte of each group of twelve. A length of 25 gives a count of 3 and the
    // indices 0, 12 and 24, so a partial last group is still written and the index stays below
    // length.
    for (uint32_t k = 0; k < count; ++k) bytes[k] = buffer[size_t(k) * 12];
    return sx_trace_ram_write(c, offset / 12, bytes.data(), count);
}

uint32_t sx_module_read(uint32_t address, uint8_t* buffer, uint32_t length) {
    sx_copy& c = dc();
    sx_request r(sxr_module_read);
    r.put32(sxq_p0, address);
    r.put32(sxq_p1, 0);
    r.put32(sxq_p2, length);
    r.reserve_reply(length);
    const uint32_t got = sx_send(c.bus, c.id.module_address, r, 32);
    // On failure the whole buffer is filled with 0xDE and the same pattern is returned, so stale
    // buffer contents cannot pass for data that was read.
    if (r.result() != sx_status_done) {
        std::memset(buffer, 0xDE, length);
        return 0xDEDEDEDE;
    }
    std::memcpy(buffer, r.data(), std::min<size_t>(length, r.bytes.size() - sxq_data));
    return got;
}

int sx_module_write(uint32_t address, const uint8_t* buffer, uint32_t length) {
    sx_copy& c = dc();
    sx_request r(sxr_module_write, length);
    r.put32(sxq_p0, address);
    r.put32(sxq_p2, length);
    std::memcpy(r.data(), buffer, length);
    return int(sx_send(c.bus, c.id.module_address, r, length + sxq_data));
}

// The two copies are reached in different ways: the device copy through the services that startup
// installs, the PROBE copy through its own flag from sx_probe_method_reset(). Either can be absent
// without stopping the other.
void sx_target_go() {
    if (const auto go = g_sx_device_state.services.first) go();
    if (pc().hooks_installed) sx_go_hook(pc());
}
void sx_target_break() {
    if (const auto stop = g_sx_device_state.services.second) stop();
    if (pc().hooks_installed) sx_break_hook(pc());
}

void sx_probe_set_groups(const command_record* groups) {
    g_sx_device_probe_groups = groups ? groups : no_groups;
    cmd_tables_changed();
}

namespace {
constexpr command_record probe_method_rows[] = {
    // Typed in full: "P" is PORT's in the debugger's top table.
    cmd_command("PROBE", sx_probe_command_root, "emu:probe").param(0).with_table(probe_method_table).no_softkey(),
    cmd_end(),
};
}  // namespace

const command_record* sx_probe_method_rows() { return probe_method_rows; }

sx_copy& sx_command_copy() { return g_sx_device_state.current ? *g_sx_device_state.current : dc(); }
sx_copy& sx_probe_method_copy() { return pc(); }

void sx_probe_method_reset(int mode) {
    sx_copy& c = pc();
    sx_init_defaults(c, mode);
    // The flag follows the state found by the initialisation, so sx_target_go and sx_target_break
    // skip this copy when it has no probe.
    c.hooks_installed = c.set.state != sxs_no_probe;
}

void sx_probe_prepare_model(bool multiplexer) {
    sx_copy& c = pc();
    // The flag is raised only around the initialisation. If that leaves no module address, the
    // model gets a depth of 0x40000 and the requested multiplexer setting, and is applied; with a
    // module present its own identity stands and the argument has no effect.
    c.model_without_probe = true;
    sx_init_defaults(c, 0);
    c.model_without_probe = false;
    if (c.id.module_address == -1) {
        c.id.trace_depth = 0x40000;
        c.id.multiplexer_present = multiplexer;
        sx_analyzer_apply(c);
    }
}

void sx_set_probe_release(void (*release)(int on)) {
    g_sx_device_state.probe_release = release ? release : no_probe_release;
}

bool sx_probe_entered_through_trace() { return g_sx_device_state.entered_through_trace; }

namespace {
// Common entry for PROBE typed directly and for the Trace group. The through_trace flag is set
// before the dispatch because sub-commands read it, and it keeps its value after the command until
// the next entry or device reset.
void probe_entry(bool through_trace) {
    sx_copy& c = pc();
    g_sx_device_state.entered_through_trace = through_trace;
    // METHOD selects the trace method only under Trace.
    cmd_table_set_invalid(sx_probe_groups(), "METHOD", through_trace ? 0 : 1);
    if (cmd_executing() && c.other && c.other->use_slot == sx_slot_in_use) c.set.state = sxs_other_copy;
    current_copy_scope scope(c);
    cmd_record_dispatch(probe_method_table);
}
}  // namespace

void sx_probe_command_root(const cmd_call& call) { probe_entry(call.rec.value == 1); }
void sx_probe_trace_group(const cmd_call&) { probe_entry(true); }

void sx_probe_set_trace_state(bool (*open)(const cmd_call& call)) {
    g_sx_device_state.trace_state = open ? open : no_trace_state;
}

bool sx_probe_trace_state(const cmd_call& call) {
    sx_device_state& s = g_sx_device_state;
    // The callback is asked only while a command works on the PROBE copy and was entered through
    // Trace; in every other case the answer is false.
    return s.current == &s.probe && s.entered_through_trace && s.trace_state(call);
}

std::vector<std::string> sx_probe_store_lines() {
    if (pc().set.state == sxs_no_probe) return {};
    return sx_store_lines(pc());
}

// Yields 0 or 1 for the level, 2 for a channel without a place in the display map, and 3 for one
// that changed within the record.
void sx_channel_level(sx_copy& c, bool present, expr_value* r, void* const* a) {
    const int32_t ch = sx_channel_number(c, fn_arg_text(a, 0), false);
    r->i = 0;
    if (ch < 0 || !present) {
        par_set_function_error("##ana_noschan");
        par_error_detail(par_err::function_failed, fn_arg_text(a, 0), 0, false);
    }
    sx_record rec;
    if (!sx_current_sample(c, rec)) {
        par_set_function_error("#ana_notread");
        par_error_detail(par_err::function_failed, fn_arg_text(a, 0), 0, false);
    }
    const int32_t e = ch < sx_channels_max ? c.display_map[size_t(ch)] : -1;
    if (e == -1) {
        r->i = 2;
        return;
    }
    // The low byte of the entry is the bit mask and the next byte is the offset into the record:
    // 0x0304 means mask 4, bit 2, in byte 3.
    const int mask = e & 0xFF, offset = (e >> 8) & 0xFF;
    // The change bits are consulted for the first eight bytes only. They are tested before the
    // level, so a changed channel gives 3 whatever its level is.
    if (offset < 8 && (rec.changed[size_t(offset)] & mask)) r->i = 3;
    else r->i = (rec.bytes[size_t(offset)] & mask) ? 1 : 0;
}

}  // namespace ksx

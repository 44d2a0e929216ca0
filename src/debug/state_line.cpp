#include "debug/state_line.h"

#include <iterator>

#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/run_commands.h"
#include "debug/step_services.h"

namespace ksx {
namespace {

std::string padded(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

// Only the probes that report the target's power know that it is missing.
bool power_missing(const debugger_state& d) {
    return !d.target.power_present && (d.backend.flags & (bf_any_controller | bf_monitor_module)) != 0;
}

// In HLL mode: the program counter lies in a line that does not start
// there (a step or a stop left it between the line's first and last
// instruction).
bool pc_inside_line(debugger_state& d) {
    if (d.runs.debug_mode != debug_mode_hll || !d.registers.words[regw::valid]) return false;
    const uint32_t pc = d.registers.words[regw::pc];
    const uint32_t cls = d.registers.words[regw::program_class];
    step_line line;
    return d.steps.line_at(d, pc, cls, &line) && !d.steps.line_starts_at(d, pc, cls);
}

}  // namespace

uint8_t state_line_running_code(int trace_state) {
    switch (trace_state) {
    case 1: return slc_active;
    case 3: return slc_running_traced;
    default: return slc_running;
    }
}

std::string state_line_text(debugger_state& d, uint8_t* code) {
    *code = slc_normal;
    const target_state& t = d.target;
    if (t.thermal_overload) {
        *code = slc_alert;
        return padded("THERMAL OVERLOAD", 21);
    }
    if (d.start_count == 0) return padded("selftest", 21);
    if (d.run.vm_mode_active(d)) {
        *code = slc_alert;
        return padded("", 21);
    }
    if (d.run.cts_replay_active(d)) {
        *code = slc_replay;
        return padded("", 21);
    }
    if (power_missing(d)) return padded("POWER DOWN", 21);
    if (t.system_state == system_down) return padded("system down", 21);
    if (t.system_state == system_standby) return padded("system standby", 21);
    if (t.run_state == run_running || t.run_state == run_running_coupled) {
        const debugger_device_services& units = d.device.services;
        *code = state_line_running_code(units.trace_state(d));
        std::string description;
        if (units.run_description(d, &description)) return padded("running (" + description + ")", 21);
        return padded(t.run_state == run_running ? "running" : "waiting for sync", 21);
    }
    if (d.runctl.spot_stop) {
        *code = slc_active;
        return padded("spotted", 21);
    }
    // The target stopped, the end of its run not handled yet.
    if (d.runs.go_pending) return padded(d.runctl.run_kind == 2 ? "stepping" : "going", 21);
    if (!d.runctl.stop_message.empty()) return padded(d.runctl.stop_message, 21);
    if (d.runctl.bp_hit) return "stopped at breakpoint";
    if (d.runctl.data_bp_hit) return padded("stopped by r/w break", 21);
    if (pc_inside_line(d)) return "stopped (inside line)";
    return padded("stopped", 21);
}

state_line_fields state_line_build(debugger_state& d) {
    state_line_fields f;
    // The unit display's fields come first.
    state_line_unit_fields units;
    d.device.services.state_line_units(d, &units);
    const uint8_t* unit_widths = nullptr;
    size_t unit_count = 0;
    if (units.kind == slu_processor_units) {
        unit_widths = state_line_processor_unit_widths;
        unit_count = std::size(state_line_processor_unit_widths);
    } else if (units.kind == slu_apu) {
        unit_widths = state_line_apu_widths;
        unit_count = std::size(state_line_apu_widths);
    }
    for (size_t i = 0; i < unit_count; ++i) {
        f.widths.push_back(unit_widths[i]);
        f.texts += padded(i < units.texts.size() ? units.texts[i] : std::string(), unit_widths[i]);
        f.codes.push_back(i < units.codes.size() ? units.codes[i] : slc_normal);
    }
    f.widths.insert(f.widths.end(), std::begin(state_line_widths), std::end(state_line_widths));
    const target_state& t = d.target;
    uint8_t code = 0;
    f.texts += state_line_text(d, &code);
    f.codes.push_back(code);
    // Marker: in the target monitor, or entry armed.
    f.texts += t.in_monitor || t.monitor_set ? "M" : " ";
    f.codes.push_back(t.in_monitor ? slc_active : slc_normal);
    // Reset, or the eXception unit's letter.
    f.texts += t.reset_active ? "reset" : d.device.services.exception_indicator(d) ? "X    " : "     ";
    f.codes.push_back(t.reset_active ? slc_alert : slc_normal);
    f.texts += d.system.lock ? "LOCKED " : "       ";
    f.codes.push_back(d.system.lock ? slc_alert : slc_normal);
    f.texts += d.stop_word ? "S  " : "   ";
    f.codes.push_back(d.stop_word ? slc_alert : slc_normal);
    static constexpr const char* modes[] = {"ASM ", "MIX ", "HLL "};
    const int m = d.runs.debug_mode;
    f.texts += modes[m >= 0 && m <= 2 ? m : 0];
    f.codes.push_back(slc_normal);
    const int s = t.system_state >= 0 && t.system_state <= 13 ? t.system_state : 0;
    f.texts.append(state_line_pairs + 2 * s, 2);
    f.codes.push_back(slc_normal);
    return f;
}

const std::string& state_line_address(debugger_state& d, state_line_cache& cache) {
    static const std::string none;
    const register_file& r = d.registers;
    if (!r.words[regw::valid]) {
        cache.valid = false;
        return none;
    }
    const debugger_device_services& units = d.device.services;
    address_value pc{};
    pc.kind = adr_kind_std;
    pc.offset = r.words[regw::pc];
    pc.mode = r.words[regw::program_class];
    std::string task;
    const bool tasks_known = units.current_task_name(d, &task);
    if (!cache.valid || cache.offset != pc.offset || cache.mode != pc.mode || cache.task != task) {
        char text[address_text_max];
        const int n = format_address(d.addresses, text, pc);
        cache.text.assign(text, size_t(n > 0 ? n : 0));
        std::string name;
        if (d.addresses.symbols.name_at(d.addresses.symbols.symbols, pc, name)) cache.text += "  " + name;
        if (tasks_known) cache.text += "@" + task;
        cache.valid = true;
        cache.offset = pc.offset;
        cache.mode = pc.mode;
        cache.task = task;
    }
    cache.shown = cache.text;
    std::string selected;
    if (units.selected_task_name(d, &selected)) cache.shown += " (task=" + selected + ")";
    if (const int32_t indicator = units.record_indicator(d)) {
        std::string what;
        if (indicator > 0) what = std::to_string(indicator);
        else if (indicator == -3) what = "Temporary";
        else if (d.run.vm_mode_active(d)) what = "VM";
        else if (d.run.cts_replay_active(d)) what = "CTS";
        else what = "skipped";
        cache.shown += " (" + what + ")";
    }
    return cache.shown;
}

}  // namespace ksx

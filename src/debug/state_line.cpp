/*
 * Builds the status bar's fields as three parallel results: widths, one run of padded text, and
 * colour codes. state_line_build_into empties them, puts a unit display's fields first when there
 * is one, then appends the standard fields, whose first text and code come from put_state_text, a
 * ladder of tests where the first match wins. The address text is made separately by
 * state_line_address, which keeps the formatted PC, symbol and task in the caller's cache and adds
 * the rest on each call.
 */
#include "debug/state_line.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/run_commands.h"
#include "debug/step_services.h"

namespace ksx {
namespace {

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
    // line_at has to succeed first: with no line known at the PC the answer is false and the state
    // text stays the plain "stopped".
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

namespace {

// Appends `s` cut or padded to `width`.
void append_padded(std::string& out, std::string_view s, size_t width) {
    // The text grows by exactly `width` either way: at width 4, "abcdef" adds "abcd", and "ab"
    // adds "ab" and two blanks.
    const size_t n = s.size() < width ? s.size() : width;
    out.append(s.data(), n);
    out.append(width - n, ' ');
}

// Must stay equal to the first entry of state_line_widths, or the fields after the state text
// shift against their widths.
constexpr size_t state_text_width = 21;

// Writes `s` cut or padded to the state text's width.
void put_state_padded(char* out, std::string_view s) {
    // Fills 21 characters and writes no terminating zero, so `out` needs room for just those.
    const size_t n = s.size() < state_text_width ? s.size() : state_text_width;
    std::memcpy(out, s.data(), n);
    std::memset(out + n, ' ', state_text_width - n);
}

// A running target's state text (with the trace units' description).
[[gnu::noinline]] uint8_t put_running_text(debugger_state& d, char* out) {
    const target_state& t = d.target;
    const debugger_device_services& units = d.device.services;
    const uint8_t code = state_line_running_code(units.trace_state(d));
    std::string description;
    // "running (" takes 9 of the 21 characters, so a description longer than 11 loses its closing
    // parenthesis. Without a description, the text tells the two running states apart; the colour
    // comes from the trace state in both cases.
    if (units.run_description(d, &description)) put_state_padded(out, "running (" + description + ")");
    else put_state_padded(out, t.run_state == run_running ? "running" : "waiting for sync");
    return code;
}

// Writes the state text (21 characters, the longer texts cut) and returns
// its code: the first rule that applies.
uint8_t put_state_text(debugger_state& d, char* out) {
    const target_state& t = d.target;
    if (t.thermal_overload) [[unlikely]] {
        put_state_padded(out, "THERMAL OVERLOAD");
        return slc_alert;
    }
    if (d.start_count == 0) [[unlikely]] {
        put_state_padded(out, "selftest");
        return slc_normal;
    }
    // This test and the replay test below come before power and run state, so while either mode is
    // active the live target's state is not reported.
    if (d.run.vm_mode_active(d)) [[unlikely]] {
        put_state_padded(out, "");
        return slc_alert;
    }
    if (d.run.cts_replay_active(d)) [[unlikely]] {
        put_state_padded(out, "");
        return slc_replay;
    }
    // Power is asked first: a target without it reads "POWER DOWN" even if its system state is
    // down too. Any of these texts also hides the run state.
    const char* text = nullptr;
    if (power_missing(d)) text = "POWER DOWN";
    else if (t.system_state == system_down) text = "system down";
    else if (t.system_state == system_standby) text = "system standby";
    if (text) {
        put_state_padded(out, text);
        return slc_normal;
    }
    if (t.run_state == run_running || t.run_state == run_running_coupled) return put_running_text(d, out);
    // From here on the target is not running. A pending go outranks the stop reasons, a stop
    // message outranks the breakpoint flags, and the line lookup is made only when nothing else
    // explains the stop.
    if (d.runctl.spot_stop) {
        put_state_padded(out, "spotted");
        return slc_active;
    }
    // The target stopped, the end of its run not handled yet.
    if (d.runs.go_pending) put_state_padded(out, d.runctl.run_kind == 2 ? "stepping" : "going");
    else if (!d.runctl.stop_message.empty()) put_state_padded(out, d.runctl.stop_message);
    else if (d.runctl.bp_hit) put_state_padded(out, "stopped at breakpoint");
    else if (d.runctl.data_bp_hit) put_state_padded(out, "stopped by r/w break");
    else if (pc_inside_line(d)) put_state_padded(out, "stopped (inside line)");
    else put_state_padded(out, "stopped");
    // "stopped at breakpoint" and "stopped (inside line)" fill the 21 characters exactly; a longer
    // wording would be cut.
    return slc_normal;
}

}  // namespace

std::string state_line_text(debugger_state& d, uint8_t* code) {
    char text[state_text_width];
    *code = put_state_text(d, text);
    // The length is passed because the buffer has no terminating zero.
    return std::string(text, sizeof text);
}

state_line_fields state_line_build(debugger_state& d) {
    state_line_fields f;
    state_line_build_into(d, f);
    return f;
}

namespace {

// The unit display's fields (shown only with a unit display open).
[[gnu::cold, gnu::noinline]] void append_unit_fields(state_line_fields& f, const state_line_unit_fields& units) {
    const uint8_t* unit_widths = nullptr;
    size_t unit_count = 0;
    if (units.kind == slu_processor_units) {
        unit_widths = state_line_processor_unit_widths;
        unit_count = std::size(state_line_processor_unit_widths);
    } else if (units.kind == slu_apu) {
        unit_widths = state_line_apu_widths;
        unit_count = std::size(state_line_apu_widths);
    }
    // The kind alone sets the number of fields: missing texts become blanks, missing codes become
    // normal and surplus entries are ignored, so widths, texts and codes stay in step. The
    // processor units add 1 + 4 + 4 = 9 characters and three codes.
    for (size_t i = 0; i < unit_count; ++i) {
        f.widths.push_back(unit_widths[i]);
        append_padded(f.texts, i < units.texts.size() ? std::string_view(units.texts[i]) : std::string_view(), unit_widths[i]);
        f.codes.push_back(i < units.codes.size() ? units.codes[i] : uint8_t(slc_normal));
    }
}

}  // namespace

void state_line_build_into(debugger_state& d, state_line_fields& f) {
    // Everything below appends, so without this a reused `f` would gain a second set of fields on
    // the next pass.
    f.widths.clear();
    f.texts.clear();
    f.codes.clear();
    // The unit display's fields come first.
    {
        state_line_unit_fields units;
        d.device.services.state_line_units(d, &units);
        if (units.kind != slu_none) [[unlikely]]
            append_unit_fields(f, units);
    }
    f.widths.insert(f.widths.end(), std::begin(state_line_widths), std::end(state_line_widths));
    const target_state& t = d.target;
    // The state text and the fixed-width fields (this runs on every screen
    // pass): put together here and appended at once, their codes likewise.
    char fixed[state_text_width + 1 + 5 + 7 + 3 + 4 + 2];
    const uint8_t state_code = put_state_text(d, fixed);
    char* p = fixed + state_text_width;
    // `put` checks no bounds: the counts passed below must follow the order of state_line_widths
    // and, with the state text, add up to the buffer's 43 characters.
    const auto put = [&p](const char* text, size_t n) {
        std::memcpy(p, text, n);
        p += n;
    };
    // Marker: in the target monitor, or entry armed.
    put(t.in_monitor || t.monitor_set ? "M" : " ", 1);
    // Reset, or the eXception unit's letter.
    put(t.reset_active ? "reset" : d.device.services.exception_indicator(d) ? "X    " : "     ", 5);
    put(d.system.lock ? "LOCKED " : "       ", 7);
    put(d.stop_word ? "S  " : "   ", 3);
    static constexpr const char* modes[] = {"ASM ", "MIX ", "HLL "};
    const int m = d.runs.debug_mode;
    // A mode outside 0 to 2 shows as "ASM ".
    put(modes[m >= 0 && m <= 2 ? m : 0], 4);
    const int s = t.system_state >= 0 && t.system_state <= 13 ? t.system_state : 0;
    // State 5 starts at letter 10 and gives "NP"; a state outside 0 to 13 is shown as state 0.
    put(state_line_pairs + 2 * s, 2);
    f.texts.append(fixed, sizeof fixed);
    // Same order as the texts. An armed monitor entry shows its M in the normal colour, and so
    // does the exception's X; only being in the monitor or in reset changes the colour.
    const uint8_t codes[state_line_field_count] = {
        state_code,
        t.in_monitor ? slc_active : slc_normal,
        t.reset_active ? slc_alert : slc_normal,
        d.system.lock ? slc_alert : slc_normal,
        d.stop_word ? slc_alert : slc_normal,
        slc_normal,
        slc_normal,
    };
    f.codes.insert(f.codes.end(), std::begin(codes), std::end(codes));
}

// The reference returned points into `cache` or to the static empty string, so the next call with
// the same cache can change the text behind it.
const std::string& state_line_address(debugger_state& d, state_line_cache& cache) {
    static const std::string none;
    const register_file& r = d.registers;
    if (!r.words[regw::valid]) {
        // Forces a rebuild once the registers are valid again, even at the same PC.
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
    // Only the PC, its class and the current task's name are compared; after any other change,
    // such as in the symbols, clearing cache.valid forces a rebuild.
    if (!cache.valid || cache.offset != pc.offset || cache.mode != pc.mode || cache.task != task) {
        char text[address_text_max];
        const int n = format_address(d.addresses, text, pc);
        // A count of zero or less leaves the address part empty; the symbol and task can still
        // follow.
        cache.text.assign(text, size_t(n > 0 ? n : 0));
        std::string name;
        if (d.addresses.symbols.name_at(d.addresses.symbols.symbols, pc, name)) cache.text += "  " + name;
        if (tasks_known) cache.text += "@" + task;
        cache.valid = true;
        cache.offset = pc.offset;
        cache.mode = pc.mode;
        cache.task = task;
    }
    // Starts again from the cached text on each call, since the selected task and the indicator
    // can change while the PC stays, and appending to `shown` itself would pile them up.
    cache.shown = cache.text;
    std::string selected;
    if (units.selected_task_name(d, &selected)) cache.shown += " (task=" + selected + ")";
    // Zero adds nothing, and a positive value is shown as its number, so 12 gives " (12)". Of the
    // negative ones only -3 has its own text; the others are named by the active mode, VM before
    // CTS as in the state text.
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

/*
 * Parses the TRPOD, TARGET, EXCEPTION, PULSE and PULSE2 commands and applies them to the shared
 * unit state. A handler reads its arguments into locals, calls args_end, and returns on
 * exec_preview before it changes or sends anything. On execution it stores the values and calls
 * the send step, which may round times and write them back, so settings are shown after the send.
 * The TRPOD, TARGET and EXCEPTION groups have root functions that look at the hardware before they
 * dispatch. PULSE and the exception pulse share a generator, so commands that change its use must
 * also refresh the locks.
 */
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "devices/emulator/emu_units.h"
#include "devices/emulator/emu_units_windows.h"
#include "devices/vor/vor_commands.h"
#include "devices/vor/vor_frame.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"

namespace ksx {
namespace {

// An empty string in the list stands for a blank line in the store file.
void write_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.empty()) store_write_empty();
        else store_write_line(l);
    }
}

// A time argument; false when left out.
bool time_arg(int64_t* t) {
    // When the time is left out, *t keeps the caller's value, so callers preset it with the
    // current setting or a default. Negative times are refused.
    const uint32_t type = args_value_typed(tm_time | tm_empty, " <time>  ");
    if (type != tm_time) return false;
    *t = par_result().value.i;
    if (*t < 0) raise_value_too_small();
    return true;
}

// The repeat count of SINGLE (1 when left out): the value, not the type
// the argument parser answers.
int64_t repeat_arg() {
    args_count_value("<repeat> ", 1);
    return par_result().value.i;
}

// "+" or "-" (1), -1 when neither stands next.
int polarity_arg() {
    // Only a sign is consumed. With -1 the scan stands at the next non-blank character, so the
    // caller can try another kind of argument there.
    const char c = skip_blanks();
    if (c != '+' && c != '-') return -1;
    ++interp().scan;
    skip_blanks();
    return c == '-' ? 1 : 0;
}

// A pattern: a number (mask 0) or a bit mask; false when left out.
bool pattern_arg(uint32_t* value, uint32_t* mask) {
    // Left out, neither output is written, and the caller must skip the update.
    const uint32_t type = args_value_checked(uint32_t(tm_int) | uint32_t(tm_bitmask) | uint32_t(tm_empty));
    const expr_value& r = par_result().value;
    if (type & tm_empty) return false;
    if (type & tm_bitmask) {
        *value = uint32_t(r.bitmask.value_bits);
        *mask = uint32_t(r.bitmask.mask_bits);
    } else {
        *value = uint32_t(r.i);
        *mask = 0;
    }
    return true;
}

// Waits until `ms` have passed; false on a user break ("interrupted").
bool wait_between(uint32_t ms) {
    // The signed difference lets the deadline lie beyond a wrap of the millisecond counter. The
    // loop polls for a break instead of sleeping, so a long repeat can be stopped.
    const uint32_t until = ticks_ms() + ms;
    while (int32_t(ticks_ms() - until) < 0) {
        if (check_user_break()) {
            print_interrupted();
            return false;
        }
    }
    return true;
}

// --- TRPOD --------------------------------------------------------------------------------

constexpr command_record trpod_modes[] = {
    cmd_value("DATA", tpm_data),       cmd_value("CLOCK", tpm_clock),
    cmd_value("SYNC", tpm_sync),       cmd_value("LONGER", tpm_longer),
    cmd_value("SHORTER", tpm_shorter), cmd_value("GLITCH+", tpm_glitch_plus),
    cmd_value("GLITCH-", tpm_glitch_minus), cmd_value("GLITCH", tpm_glitch),
    cmd_end(),
};

void show_trpod_mode() {
    msg_show_command_info((std::string("mode: ") + trpod_mode_names[emu_units().trpod.mode & 7]).c_str());
}

void tp_view(const cmd_call&) {
    if (args_end() == exec_preview) return;
    emu_trpod_window_open();
}

// The mode is shown before parsing, so the current value is visible while the command is typed,
// and again once it has changed.
void tp_mode(const cmd_call&) {
    show_trpod_mode();
    args_need_keyword(trpod_modes);
    const uint8_t m = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    emu_units().trpod.mode = m;
    // The send rounds the stored time anew for the new mode: 484 under LONGER becomes 460 under
    // SHORTER.
    trpod_send();
    show_trpod_mode();
}

// Serves DATA (record value 0) and CLOCK (1). A plain number arrives with mask 0, and value and
// mask are cut to eight bits. Without an argument the pattern stays and nothing is sent.
void tp_pattern(const cmd_call& call) {
    uint32_t v = 0, m = 0;
    const bool given = pattern_arg(&v, &m);
    if (args_end() == exec_preview || !given) return;
    trpod_settings& p = emu_units().trpod;
    (call.rec.value ? p.clock : p.data) = v & 0xFF;
    (call.rec.value ? p.clock_mask : p.data_mask) = m & 0xFF;
    trpod_send();
}

constexpr command_record polarity_keywords[] = {
    cmd_value("+", 0),
    cmd_value("-", 1),
    cmd_end(),
};

void tp_polarity(const cmd_call& call) {
    args_need_keyword(polarity_keywords);
    const uint8_t pol = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    (call.rec.value ? emu_units().trpod.clock_polarity : emu_units().trpod.data_polarity) = pol;
    trpod_send();
}

// Without an argument the time becomes 0. The send then replaces it by what the pod realises in
// the current mode, which for SHORTER is 230 rather than 0.
void tp_time(const cmd_call&) {
    int64_t t = 0;
    time_arg(&t);
    if (args_end() == exec_preview) return;
    emu_units().trpod.time = t;
    trpod_send();
}

void tp_switch(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    emu_units().trpod.enabled = uint8_t(call.rec.value);
    trpod_send();
}

void tp_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    trpod_reset();
}

constexpr command_record trpod_table[] = {
    cmd_header(),
    cmd_command("VIEW", tp_view, "emu:tp.").no_softkey(),
    cmd_command({"M", "MODE"}, tp_mode, "emu:tp.m"),
    cmd_command({"D", "DATA"}, tp_pattern, "emu:tp.d").param(0),
    cmd_command({"C", "CLOCK"}, tp_pattern, "emu:tp.c").param(1),
    cmd_command({"DPOL", "DATAPOL"}, tp_polarity, "emu:tp.dpol").param(0),
    cmd_command({"CPOL", "CLOCKPOL"}, tp_polarity, "emu:tp.cpol").param(1),
    cmd_command({"T", "TIME"}, tp_time, "emu:tp.t"),
    cmd_command("OFF", tp_switch, "emu:tp.off").param(0),
    cmd_command("ON", tp_switch, "emu:tp.on").param(1),
    cmd_command({"RES", "RESET"}, tp_reset, "emu:tp.res"),
    cmd_end(),
};

// Scans at each entry, so the address is current before a command sends. The locks must be set
// before the dispatch, which works on the same table.
void trpod_root(const cmd_call&) {
    emu_units_scan();
    cmd_table_set_locked_all(trpod_table, emu_units().trpod_address < 0 ? 1 : 0);
    cmd_record_dispatch(trpod_table);
}

// --- TARGET ---------------------------------------------------------------------------------

void target_view(const cmd_call&) { args_end(); }

constexpr command_record option_keywords[] = {
    cmd_value("MAP", 0),
    cmd_end(),
};

void target_option(const cmd_call&) {
    args_need_keyword(option_keywords);
    // Preset with the current switch, so a form of the argument that writes nothing leaves MAP as
    // it is.
    uint8_t on = emu_units().target.map;
    args_on_off(&on);
    if (args_end() == exec_preview) return;
    emu_units().target.map = on;
    target_send_options();
}

// Holds the reset output for 500 ms and blocks meanwhile. Both requests also carry the MAP switch,
// which stays as set, and the flag is back at 0 afterwards.
void target_reset_out(const cmd_call&) {
    if (args_end() == exec_preview) return;
    emu_units().target.reset_out = 1;
    target_send_options();
    sleep_ms(500);
    emu_units().target.reset_out = 0;
    target_send_options();
}

void target_pload(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_plain);
    if (args_end() == exec_preview) return;
    // The file is loaded only past the preview check, so typing the name does not read it. A
    // refused block is reported from inside the send.
    target_send_logic(vor_hex_load_file(name));
}

constexpr command_record target_table[] = {
    cmd_header(),
    cmd_command("VIEW", target_view, "emu:target.").no_softkey(),
    cmd_command({"O", "OPTION"}, target_option, "emu:target.o"),
    cmd_command({"RESO", "RESETOUT"}, target_reset_out, "emu:target.reso"),
    cmd_command("PLOAD", target_pload, "emu:target.pload"),
    cmd_end(),
};

// Nothing is locked here when the adapter is absent; the address is then -1 and requests to it end
// with code 255.
void target_root(const cmd_call&) {
    emu_units_scan();
    cmd_record_dispatch(target_table);
}

// --- eXception ------------------------------------------------------------------------------------

constexpr command_record kind_keywords[] = {
    cmd_value("OFF", xk_off),       cmd_value("HRESET", xk_hreset), cmd_value("SRESET", xk_sreset),
    cmd_value("IRQ0", xk_irq0),     cmd_value("IRQ7", xk_irq7),     cmd_end(),
};
// The values index exception_settings::activate directly. OFF lies outside that range and means
// all four lines.
constexpr command_record activate_keywords[] = {
    cmd_value("OFF", 0xFF),  cmd_value("HRESET", 0), cmd_value("SRESET", 1),
    cmd_value("IRQ0", 2),    cmd_value("IRQ7", 3),   cmd_end(),
};
// OFF and ON without a line name act on both enables, so they take the two values from 0xFE up,
// clear of the indexes 0 and 1.
constexpr command_record enable_keywords[] = {
    cmd_value("OFF", 0xFE), cmd_value("ON", 0xFF), cmd_value("HRESET", 0), cmd_value("SRESET", 1), cmd_end(),
};
constexpr const char* line_names[] = {"HRESET", "SRESET", "IRQ0", "IRQ7"};

void show_switches(const char* title, const uint8_t* switches, int n) {
    std::string t = title;
    for (int k = 0; k < n; ++k)
        if (switches[k]) t += std::string(" ") + line_names[k];
    msg_show_command_info(t.c_str());
}

void x_state(const cmd_call&) {
    if (args_end() == exec_preview) return;
    emu_exception_window_open();
}

void x_activate(const cmd_call&) {
    exception_settings& x = emu_units().exception;
    show_switches("activate:", x.activate.data(), 4);
    args_need_keyword(activate_keywords);
    const uint32_t which = cmd_last_match()->value;
    // OFF takes no switch argument. For a named line the current state is the preset, and the
    // index is masked to stay inside the four entries.
    uint8_t on = which == 0xFF ? 0 : x.activate[which & 3];
    if (which != 0xFF) args_on_off(&on);
    if (args_end() == exec_preview) return;
    if (which == 0xFF) x.activate.fill(0);
    else x.activate[which] = on;
    exception_send();
    show_switches("activate:", x.activate.data(), 4);
}

void x_enable(const cmd_call&) {
    exception_settings& x = emu_units().exception;
    show_switches("enable:", x.enable.data(), 2);
    args_need_keyword(enable_keywords);
    const uint32_t which = cmd_last_match()->value;
    // 0xFF (ON) gives 1 and 0xFE (OFF) gives 0 for both lines; a named line starts from its
    // present state.
    uint8_t on = which >= 0xFE ? uint8_t(which == 0xFF) : x.enable[which & 1];
    if (which < 0xFE) args_on_off(&on);
    if (args_end() == exec_preview) return;
    if (which >= 0xFE) x.enable.fill(on);
    else x.enable[which] = on;
    exception_send();
    show_switches("enable:", x.enable.data(), 2);
}

// Declared ahead because the exception commands change the locks of the PULSE table, which is
// defined further down.
void pulse_locks();

void x_single(const cmd_call&) {
    exception_settings& x = emu_units().exception;
    // With kind OFF the generator belongs to PULSE, so there is no exception pulse to fire. The
    // check precedes the parsing and therefore applies while typing too.
    if (x.kind == xk_off) raise_message("#emu_excpnopuls");
    msg_show_command_info(exception_settings_text().c_str());
    const int64_t n = repeat_arg();
    if (args_end() == exec_preview) return;
    for (int64_t k = 0; k < n; ++k) {
        if (pulse_single_shot() != 1) return;
        // Waits about two pulse widths between shots, rounded down to milliseconds plus one: a 5
        // ms width (64000000) gives 11 ms, the default 1 us gives 1 ms. There is no wait after the
        // last shot.
        if (k + 1 < n && !wait_between(uint32_t(2 * x.width / 12800000 + 1))) return;
    }
}

// ON, OFF or a time: the period and its switch.
void period_arg(int64_t* period, uint8_t* on) {
    // ON or OFF changes just the switch and keeps the period. A time sets the period and turns it
    // on. With neither, both stay as the caller preset them.
    if (args_match_on_off(on)) return;
    int64_t t = 0;
    if (time_arg(&t)) {
        *period = t;
        *on = 1;
    }
}

void x_pulse(const cmd_call&) {
    // Works on a copy, because width and period are parsed straight into it; the shared settings
    // are replaced in one go on execution.
    exception_settings x = emu_units().exception;
    msg_show_command_info(exception_settings_text().c_str());
    args_need_keyword(kind_keywords);
    x.kind = uint8_t(cmd_last_match()->value);
    if (x.kind != xk_off) {
        time_arg(&x.width);
        period_arg(&x.period, &x.period_on);
    }
    if (args_end() == exec_preview) return;
    emu_units().exception = x;
    // PULSE's periodic mode ends with either choice of kind. This must precede the send, since
    // with OFF the record is built from the PULSE settings, and it also lets pulse_locks free
    // PULSE's SINGLE.
    emu_units().pulse.period_on = 0;
    exception_send();
    pulse_locks();
    msg_show_command_info(exception_settings_text().c_str());
}

void x_width(const cmd_call&) {
    int64_t t = emu_units().exception.width;
    time_arg(&t);
    if (args_end() == exec_preview) return;
    // With kind OFF the width is just kept for later: the request then carries PULSE's width, and
    // the reply does not touch this one.
    emu_units().exception.width = t;
    exception_send();
}

void x_period(const cmd_call&) {
    exception_settings& x = emu_units().exception;
    int64_t period = x.period;
    uint8_t on = x.period_on;
    // Parsed into locals so that a preview cannot change the live settings behind the reference.
    period_arg(&period, &on);
    if (args_end() == exec_preview) return;
    x.period = period;
    x.period_on = on;
    exception_send();
}

void x_switch(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // OFF sends kind 0 and cleared line switches but keeps the settings, so ON brings them back.
    emu_units().exception.enabled = uint8_t(call.rec.value);
    exception_send();
}

void x_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    exception_reset();
    // The kind is OFF again after the reset, so PULSE has to be unlocked.
    pulse_locks();
}

constexpr command_record exception_table[] = {
    cmd_header(),
    cmd_command("STATE", x_state, "emu:x.").no_softkey(),
    cmd_command({"A", "ACTIVATE"}, x_activate, "emu:x.a"),
    cmd_command({"E", "ENABLE"}, x_enable, "emu:x.e"),
    cmd_command({"S", "SINGLE"}, x_single, "emu:x.s"),
    cmd_command({"P", "PULSE"}, x_pulse, "emu:x.p"),
    cmd_command({"W", "WIDTH"}, x_width, "emu:x.w"),
    cmd_command({"PER", "PERIOD"}, x_period, "emu:x.per"),
    cmd_command("OFF", x_switch, "emu:x.off").param(0),
    cmd_command("ON", x_switch, "emu:x.on").param(1),
    cmd_command({"RES", "RESET"}, x_reset, "emu:x.res"),
    cmd_end(),
};

// --- the exception lines without the unit ---------------------------------------------

enum : uint32_t { ls_nmibreak, ls_resdtr, ls_resrts, ls_nmidtr, ls_nmirts };

// Returns a reference, so l_switch uses it both to read the present state and to store the new
// one. NMIBREAK is served by the default branch.
uint8_t& line_switch(uint32_t which) {
    exception_lines_settings& x = emu_units().lines;
    switch (which) {
    case ls_resdtr: return x.resdtr;
    case ls_resrts: return x.resrts;
    case ls_nmidtr: return x.nmidtr;
    case ls_nmirts: return x.nmirts;
    default: return x.nmibreak;
    }
}

void l_view(const cmd_call&) {
    if (args_end() == exec_preview) return;
    emu_exception_lines_window_open();
}

void l_reset_polarity(const cmd_call&) {
    args_need_keyword(polarity_keywords);
    const uint8_t p = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    emu_units().lines.reset_polarity = p;
    // Runs on each execution, even if the polarity given is the one already set, and after the new
    // value is stored.
    if (emu_units().link.system_down) emu_units().link.system_down();
}

void l_nmi_polarity(const cmd_call&) {
    args_need_keyword(polarity_keywords);
    const uint8_t p = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    emu_units().lines.nmi_polarity = p;
}

void l_switch(const cmd_call& call) {
    uint8_t v = line_switch(call.rec.value);
    // This call parses the switch and the end of the line together, so cmd_executing takes the
    // place of the usual preview test.
    args_on_off_end(&v);
    if (!cmd_executing()) return;
    line_switch(call.rec.value) = v;
}

// Record value 0 pulses the reset line and 1 the NMI line, each with its own width. Without an
// installed pulse function nothing happens.
void l_pulse(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    const exception_lines_settings& x = emu_units().lines;
    if (emu_units().link.module_pulse)
        emu_units().link.module_pulse(int(call.rec.value), call.rec.value ? x.nmi_width : x.reset_width);
}

// Nothing is sent here, because l_pulse passes the width with each pulse. Without an argument the
// old width stays.
void l_width(const cmd_call& call) {
    int64_t t = 0;
    const bool given = time_arg(&t);
    if (args_end() == exec_preview || !given) return;
    (call.rec.value ? emu_units().lines.nmi_width : emu_units().lines.reset_width) = t;
}

void l_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    exception_lines_reset();
}

// Records marked M need the probe's module lines (flag 1), those marked
// H the host handshake lines (flag 4).
constexpr uint32_t M = cf_lock_mark, H = cf_map_lock_mark;

constexpr command_record lines_table[] = {
    cmd_header(),
    cmd_command("VIEW", l_view, "qsl:x.").no_softkey(),
    cmd_command({"RESPOL", "RESETPOL"}, l_reset_polarity, "qsl:x.respol").label("RESPOL").mark(M),
    cmd_command("NMIPOL", l_nmi_polarity, "qsl:x.nmipol").mark(M),
    cmd_command("NMIBREAK", l_switch, "qsl:x.nmibreak").param(ls_nmibreak).mark(M),
    cmd_command("RESDTR", l_switch, "qsl:x.resdtr").param(ls_resdtr).mark(H),
    cmd_command("RESRTS", l_switch, "qsl:x.resrts").param(ls_resrts).mark(H),
    cmd_command("NMIDTR", l_switch, "qsl:x.nmidtr").param(ls_nmidtr).mark(H),
    cmd_command("NMIRTS", l_switch, "qsl:x.nmirts").param(ls_nmirts).mark(H),
    cmd_command({"RESO", "RESETOUT"}, l_pulse, "qsl:x.reso").param(0).label("RESOut").mark(M),
    cmd_command({"NMIO", "NMIOUT"}, l_pulse, "qsl:x.nmio").param(1).mark(M),
    cmd_command({"RESW", "RESETWIDTH"}, l_width, "qsl:x.resw").param(0).label("RESWidth").mark(M),
    cmd_command({"NMIW", "NMIWIDTH"}, l_width, "qsl:x.nmiw").param(1).mark(M),
    cmd_command({"RES", "RESET"}, l_reset, "qsl:x.res"),
    cmd_end(),
};

void exception_root(const cmd_call&) {
    if (emu_exception_unit_present()) {
        cmd_table_set_locked_all(exception_table, 0);
        cmd_record_dispatch(exception_table);
        return;
    }
    // Without the unit: the exception lines, as far as the hardware has them.
    const uint32_t f = emu_units().link.hardware_flags ? emu_units().link.hardware_flags() : 0;
    // The handshake flag takes precedence. With flags 0x5 the handshake switches are open and the
    // module-line records locked; with 0x1 it is the other way round; with 0 the whole table is
    // locked.
    const bool handshake = (f & emu_flag_link_monitor) != 0;
    const bool lines = !handshake && (f & emu_flag_map_hardware) != 0;
    // Sets the state of the whole table first; the two calls below then refine the marked records,
    // so this order matters. VIEW and RESET carry no mark and stay open if either kind of line
    // exists.
    cmd_table_set_locked_all(lines_table, handshake || lines ? 0 : 1);
    cmd_table_lock_marked(lines_table, lines ? 0 : 1);
    cmd_table_lock_map_marked(lines_table, handshake ? 0 : 1);
    cmd_record_dispatch(lines_table);
}

// --- PULSE and PULSE2 -------------------------------------------------------------------------

void show_pulse() { msg_show_command_info(pulse_settings_text().c_str()); }
void show_pulse2() { msg_show_command_info(pulse2_settings_text().c_str()); }

void p_state(const cmd_call&) {
    if (args_end() == exec_preview) return;
    emu_pulse_window_open();
}

void p2_state(const cmd_call&) {
    if (args_end() == exec_preview) return;
    emu_pulse2_window_open();
}

void p_single(const cmd_call&) {
    const int64_t n = repeat_arg();
    if (args_end() == exec_preview) return;
    for (int64_t k = 0; k < n; ++k) {
        if (pulse_single_shot() != 1) return;
        // One pulse width, rounded down to milliseconds, plus one: a 10 ms width waits 11 ms. A
        // refused request or a user break ends the series.
        if (k + 1 < n && !wait_between(uint32_t(emu_units().pulse.width / 12800000 + 1))) return;
    }
}

// Takes width, then period or ON/OFF, then polarity, each optional. The polarity is tried at every
// position and ends the list, so a sign alone changes just the polarity and keeps both times.
void p_pulse(const cmd_call&) {
    pulse_settings p = emu_units().pulse;
    int pol = polarity_arg();
    if (pol < 0) {
        time_arg(&p.width);
        pol = polarity_arg();
        if (pol < 0) {
            period_arg(&p.period, &p.period_on);
            pol = polarity_arg();
        }
    }
    if (pol >= 0) p.polarity = uint8_t(pol);
    if (args_end() == exec_preview) return;
    // Stored complete before the send, which may then replace width and period by the realised
    // values that show_pulse prints.
    emu_units().pulse = p;
    exception_send();
    pulse_locks();
    show_pulse();
}

void p_width(const cmd_call&) {
    int64_t t = emu_units().pulse.width;
    time_arg(&t);
    if (args_end() == exec_preview) return;
    // While an exception pulse kind is set, this width is stored but not part of the request; it
    // takes effect once the kind is OFF again.
    emu_units().pulse.width = t;
    exception_send();
    show_pulse();
}

void p_period(const cmd_call&) {
    pulse_settings& p = emu_units().pulse;
    int64_t period = p.period;
    uint8_t on = p.period_on;
    period_arg(&period, &on);
    if (args_end() == exec_preview) return;
    p.period = period;
    p.period_on = on;
    exception_send();
    // Turning the period on locks SINGLE, and turning it off frees it.
    pulse_locks();
    show_pulse();
}

void p_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    pulse_reset();
    pulse_locks();
}

// PULSE is listed twice so that both short forms, P and PULS, reach the same handler; the second
// entry has no softkey.
constexpr command_record pulse_table[] = {
    cmd_header(),
    cmd_command("STATE", p_state, "emu:pulse.").no_softkey(),
    cmd_command({"S", "SINGLE"}, p_single, "emu:pulse.s"),
    cmd_command({"P", "PULSE"}, p_pulse, "emu:pulse.p"),
    cmd_command({"PULS", "PULSE"}, p_pulse, "emu:pulse.p").no_softkey(),
    cmd_command({"W", "WIDTH"}, p_width, "emu:pulse.w"),
    cmd_command({"PER", "PERIOD"}, p_period, "emu:pulse.per"),
    cmd_command({"RES", "RESET"}, p_reset, "emu:pulse.res"),
    cmd_end(),
};

// Width of PULSE2: whole microseconds from 1 us to 1 s.
int64_t pulse2_width_of(int64_t t) {
    // The fraction is dropped: 19200 (1.5 us) becomes 12800. It is also dropped before the upper
    // check, so a time less than 1 us above 1 s is still taken as 1 s. Whole microseconds are what
    // the single-shot request carries.
    const int64_t us = t / 12800;
    if (us < 1) raise_value_too_small();
    if (us > 1000000) raise_value_too_large();
    return us * 12800;
}

void p2_single(const cmd_call&) {
    const int64_t n = repeat_arg();
    if (args_end() == exec_preview) return;
    for (int64_t k = 0; k < n; ++k) {
        if (pulse2_single_shot() != 1) return;
        // The default width of 10 ms gives a wait of 11 ms, so the next request comes after the
        // pulse time has passed.
        if (k + 1 < n && !wait_between(uint32_t(emu_units().pulse2.width / 12800000 + 1))) return;
    }
}

// Like PULSE but without a period: an optional width, then an optional polarity. The width is
// checked while parsing, so a value out of range is refused before anything is stored.
void p2_pulse(const cmd_call&) {
    pulse2_settings p = emu_units().pulse2;
    int pol = polarity_arg();
    if (pol < 0) {
        int64_t t = 0;
        if (time_arg(&t)) p.width = pulse2_width_of(t);
        pol = polarity_arg();
    }
    if (pol >= 0) p.polarity = uint8_t(pol);
    if (args_end() == exec_preview) return;
    emu_units().pulse2 = p;
    // This request carries only the polarity of PULSE2. The new width stays in the state until
    // pulse2_single_shot sends it.
    exception_send();
    show_pulse2();
}

void p2_width(const cmd_call&) {
    int64_t t = 0;
    const bool given = time_arg(&t);
    // The stored width is used again when none is given, so the command then just sends and shows
    // the current settings.
    const int64_t w = given ? pulse2_width_of(t) : emu_units().pulse2.width;
    if (args_end() == exec_preview) return;
    emu_units().pulse2.width = w;
    exception_send();
    show_pulse2();
}

void p2_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // No lock refresh follows, because neither lock depends on the PULSE2 settings.
    pulse2_reset();
}

constexpr command_record pulse2_table[] = {
    cmd_header(),
    cmd_command("STATE", p2_state, "emu:pulse2.").no_softkey(),
    cmd_command({"S", "SINGLE"}, p2_single, "emu:pulse2.s"),
    cmd_command({"P", "PULSE"}, p2_pulse, "emu:pulse2.p"),
    cmd_command({"PULS", "PULSE"}, p2_pulse, "emu:pulse2.p").no_softkey(),
    cmd_command({"W", "WIDTH"}, p2_width, "emu:pulse2.w"),
    cmd_command({"RES", "RESET"}, p2_reset, "emu:pulse2.res"),
    cmd_end(),
};

// PULSE is locked while an exception pulse kind holds the shared generator, and SINGLE while the
// generator repeats by itself. Call it after a change to exception.kind or pulse.period_on, or the
// table keeps the old locks.
void pulse_locks() {
    cmd_table_set_locked(pulse_table, "PULSE", emu_units().exception.kind != xk_off ? 1 : 0);
    cmd_table_set_locked(pulse_table, "SINGLE", emu_units().pulse.period_on ? 1 : 0);
}

}  // namespace

// Typed only (the top softkey line of the debugger stays as it was). PULSE
// and PULSE2 are valid only on hardware with the exception and pulse unit.
const command_record emu_unit_groups[] = {
    cmd_group({"TP", "TRPOD"}, trpod_table, "emu:tp").calls(trpod_root).label("  TrPod  ").no_softkey(),
    cmd_group("TARGET", target_table, "emu:target").calls(target_root).no_softkey(),
    cmd_group({"X", "EXCEPTION"}, exception_table, "emu:x").calls(exception_root).label("eXception").no_softkey(),
    cmd_group({"PULS", "PULSE"}, pulse_table, "emu:pulse").no_softkey().starts_inactive(),
    cmd_group({"PULS2", "PULSE2"}, pulse2_table, "emu:pulse2").no_softkey().starts_inactive(),
    cmd_end(),
};

// Both groups start inactive in the table, so this has to run after the link or the simulated unit
// changes, or they keep their earlier validity.
void emu_units_update_records() {
    const bool unit = emu_exception_unit_present();
    cmd_table_set_invalid(emu_unit_groups, "PULSE", unit ? 0 : 1);
    cmd_table_set_invalid(emu_unit_groups, "PULSE2", unit ? 0 : 1);
    pulse_locks();
}

// The line builders return an empty list when their hardware is absent, and then nothing is
// written.
void emu_store_trpod() { write_lines(trpod_store_lines()); }
void emu_store_exception() { write_lines(exception_store_lines()); }
void emu_store_pulse() { write_lines(pulse_store_lines()); }
void emu_store_pulse2() { write_lines(pulse2_store_lines()); }

}  // namespace ksx

/*
 * Parses the polarity, switch, pulse and width commands of the X group and keeps their results in
 * the one qsl_state that qsl() returns. Each handler reads its arguments before it changes state,
 * so a preview run passes through without effect. The dialog window shares that state: its
 * elements hold pointers to the same bytes and the text of the matching commands. Pulses follow a
 * fixed path: fill the units from the settings, switch the line on, wait, switch it off.
 */
#include "devices/qsl/qsl_exception.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "devices/qsl/qsl_device.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// Pulse widths in units of 1/12,800,000 ms.
constexpr uint64_t default_width = 10ull * qsl_pulse_units_per_ms;

// Which setting a record's parameter names.
enum : uint32_t {
    xs_nmibreak,
    xs_resdtr,
    xs_resrts,
    xs_nmidtr,
    xs_nmirts,
};

// Gives a reference, so switch_command can read the old value and later write the new one through
// the same selection. A number outside the four named cases ends at nmibreak, just as xs_nmibreak
// itself does.
uint8_t& switch_of(qsl_state& s, uint32_t which) {
    switch (which) {
    case xs_resdtr: return s.exception.resdtr;
    case xs_resrts: return s.exception.resrts;
    case xs_nmidtr: return s.exception.nmidtr;
    case xs_nmirts: return s.exception.nmirts;
    default: return s.exception.nmibreak;
    }
}

constexpr command_record polarity_keywords[] = {
    cmd_value("+", 0),
    cmd_value("-", 1),
    cmd_end(),
};

// "+" or "-" ("-" is 1: active low).
uint8_t read_polarity() {
    args_need_keyword(polarity_keywords);
    return uint8_t(cmd_last_match()->value);
}

// Any mode other than qsl_mode_down counts as emulation, so a mode added later is treated as
// emulating without a change here.
bool in_emulation(const qsl_state& s) { return s.mode != qsl_mode_down; }

// --- the window ---------------------------------------------------------------------

enum : int32_t {
    exc_pk_check = 1,
    exc_pk_radio = 2,
    exc_pk_frame = 4,
    exc_pk_button = 9,
};

// Mind the argument order: right comes before left. The third argument of panel_element_make is
// fixed at -1 here, where the two frames pass 6 and 7. Buttons leave the variable null, while
// radio and check elements pass the byte they show.
panel_element element(int right, int left, int top, int32_t kind, int32_t value, const char* label,
                      const char* command, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(1, right, -1, left, top, kind, nullptr, value, label, variable);
    e.command = command;
    return e;
}

// The elements point at the device's settings, which live as long as the
// program.
const panel_element* view_elements() {
    static std::vector<panel_element> v;
    // The list is built on the first call and not touched again, so the returned pointer stays
    // valid. Later changes to the settings need no rebuild, because the elements hold addresses
    // rather than values.
    if (!v.empty()) return v.data();
    qsl_state& s = qsl();
    v.push_back(panel_element_make(1, 24, 6, 0, 0, exc_pk_frame, nullptr, 0, "  reset"));
    v.push_back(element(12, 1, 1, exc_pk_button, 0, "RESetOut ", "X.RESO"));
    // The two radio elements of a pair share one variable and differ in their value, 0 for "+" and
    // 1 for "-". This must stay the encoding of polarity_keywords, or the window and the commands
    // would disagree.
    v.push_back(element(23, 1, 2, exc_pk_radio, 0, "[:pulsehigh]    +    ", "X.RESPOL +", &s.units.reset_polarity));
    v.push_back(element(23, 1, 3, exc_pk_radio, 1, "[:pulselow]    -    ", "X.RESPOL -", &s.units.reset_polarity));
    v.push_back(element(23, 1, 4, exc_pk_check, 1, "RESDTR", "X.RESDTR", &s.exception.resdtr));
    v.push_back(element(23, 1, 5, exc_pk_check, 1, "RESRTS", "X.RESRTS", &s.exception.resrts));
    v.push_back(panel_element_make(1, 49, 7, 25, 0, exc_pk_frame, nullptr, 0, "   nmi"));
    v.push_back(element(37, 26, 1, exc_pk_button, 0, " NMIOut  ", "X.NMIO"));
    v.push_back(element(48, 26, 2, exc_pk_radio, 0, "[:pulsehigh]    +    ", "X.NMIPOL +", &s.units.second_polarity));
    v.push_back(element(48, 26, 3, exc_pk_radio, 1, "[:pulselow]    -    ", "X.NMIPOL -", &s.units.second_polarity));
    v.push_back(element(48, 26, 4, exc_pk_check, 1, "NMIBREAK", "X.NMIBREAK", &s.exception.nmibreak));
    v.push_back(element(48, 26, 5, exc_pk_check, 1, "NMIDTR", "X.NMIDTR", &s.exception.nmidtr));
    v.push_back(element(48, 26, 6, exc_pk_check, 1, "NMIRTS", "X.NMIRTS", &s.exception.nmirts));
    // The empty element closes the list, since callers get a bare pointer without a count.
    v.push_back(panel_element{});
    return v.data();
}

// --- the handlers -------------------------------------------------------------------

void view_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_panel, 0, 0, 0, 0, 0);
    if (!w) return;
    // The list has to be in place before panel_measure(), which is given nothing but the window.
    w->view.panel_list = view_elements();
    w->view.panel_mode = 1;
    panel_measure(w);
    win_output_done();
}

void reset_polarity_command(const cmd_call&) {
    const uint8_t p = read_polarity();
    if (args_end() == exec_preview) return;
    qsl_state& s = qsl();
    s.units.reset_polarity = p;
    // The modules leave emulation with the new levels.
    qsl_set_mode(qsl_mode_down);
}

// Unlike the RESET polarity, this one leaves the mode alone. During emulation the units are
// refilled and controlled with both pulse arguments 0, so the new level applies without a pulse;
// outside emulation the setting is only stored.
void nmi_polarity_command(const cmd_call&) {
    const uint8_t p = read_polarity();
    if (args_end() == exec_preview) return;
    qsl_state& s = qsl();
    s.units.second_polarity = p;
    if (in_emulation(s)) {
        qsl_fill_units(s);
        qsl_units_control(s.units, s.mode, 0, 0);
    }
}

void switch_command(const cmd_call& call) {
    qsl_state& s = qsl();
    // Parsing works on a copy that starts with the current setting. The setting itself is written
    // only when the command really executes.
    uint8_t value = switch_of(s, call.rec.value);
    args_on_off_end(&value);
    if (!cmd_executing()) return;
    switch_of(s, call.rec.value) = value;
}

void reset_out_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    qsl_reset_pulse(qsl());
}

void nmi_out_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    qsl_nmi_pulse(qsl());
}

void width_command(const cmd_call& call) {
    const uint32_t type = args_value_typed(tm_time | tm_empty, " <time>  ");
    // The -1 only fills the empty case. The check below also looks at the type, so an omitted time
    // raises no error and leaves the width as it was.
    const int64_t width = type == tm_time ? par_result().value.i : -1;
    if (type == tm_time && width < 0) raise_value_too_small();
    if (args_end() == exec_preview || type == tm_empty) return;
    // The time is stored without conversion, in the units of default_width: 10 ms is 10 *
    // 12,800,000 = 128,000,000. Index 0 is the RESET pulse, 1 the NMI pulse.
    qsl().units.pulse[call.rec.value ? 1 : 0] = uint64_t(width);
}

void exception_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    qsl_exception_reset(qsl());
}

// The window, RESET and the settings STOre writes (so that a stored file
// runs again) work in this device; the rest belongs to hardware that drives
// the lines from the host's handshake lines or gives single pulses itself.
constexpr uint32_t L = cf_lock_mark;

constexpr command_record exception_root[] = {
    cmd_header(),
    cmd_command("VIEW", view_command, "qsl:x.").no_softkey(),
    cmd_command({"RESPOL", "RESETPOL"}, reset_polarity_command, "qsl:x.respol").label("RESPOL"),
    cmd_command("NMIPOL", nmi_polarity_command, "qsl:x.nmipol"),
    cmd_command("NMIBREAK", switch_command, "qsl:x.nmibreak").param(xs_nmibreak),
    cmd_command("RESDTR", switch_command, "qsl:x.resdtr").param(xs_resdtr).mark(L),
    cmd_command("RESRTS", switch_command, "qsl:x.resrts").param(xs_resrts).mark(L),
    cmd_command("NMIDTR", switch_command, "qsl:x.nmidtr").param(xs_nmidtr).mark(L),
    cmd_command("NMIRTS", switch_command, "qsl:x.nmirts").param(xs_nmirts).mark(L),
    cmd_command({"RESO", "RESETOUT"}, reset_out_command, "qsl:x.reso").label("RESOut").mark(L),
    cmd_command({"NMIO", "NMIOUT"}, nmi_out_command, "qsl:x.nmio").mark(L),
    cmd_command({"RESW", "RESETWIDTH"}, width_command, "qsl:x.resw").param(0).label("RESWidth").mark(L),
    cmd_command({"NMIW", "NMIWIDTH"}, width_command, "qsl:x.nmiw").param(1).mark(L),
    cmd_command({"RES", "RESET"}, exception_reset_command, "qsl:x.res"),
    cmd_end(),
};

const command_record* exception_group_root() {
    // The 1 is constant, so the marked records are locked whatever the device's state is.
    cmd_table_lock_marked(exception_root, 1);
    return exception_root;
}

constexpr command_record exception_group_record() {
    command_record r = cmd_group({"X", "EXCEPTION"}, nullptr, "qsl:x").label("eXception");
    r.table_fn = exception_group_root;
    return r;
}

}  // namespace

const command_record qsl_exception_group[] = {
    exception_group_record(),
    cmd_end(),
};

void qsl_exception_defaults(qsl_state& s) {
    s.units.reset_polarity = 1;
    s.units.second_polarity = 1;
    s.exception = qsl_exception_switches{};
    s.units.pulse[0] = s.units.pulse[1] = default_width;
}

// The defaults come first so that the modules leave emulation with the default levels.
void qsl_exception_reset(qsl_state& s) {
    qsl_exception_defaults(s);
    qsl_set_mode(qsl_mode_down);
}

// Without emulation this returns at once. The second control call is what ends the pulse; leaving
// it out would keep the line active after the wait.
void qsl_reset_pulse(qsl_state& s) {
    if (!in_emulation(s)) return;
    qsl_fill_units(s);
    qsl_units_control(s.units, s.mode, 1, 0);
    qsl_wait_pulse(s.units, 0);
    qsl_units_control(s.units, s.mode, 0, 0);
}

void qsl_nmi_pulse(qsl_state& s) {
    qsl_fill_units(s);
    // Outside emulation 0 stands in for the mode. The value is taken once, so the start and the
    // end of the pulse are sent with the same mode.
    const int on = in_emulation(s) ? s.mode : 0;
    qsl_units_control(s.units, on, 0, 1);
    qsl_wait_pulse(s.units, 1);
    qsl_units_control(s.units, on, 0, 0);
}

std::vector<std::string> qsl_exception_store_lines(const qsl_state& s) {
    // EXCEPTION.RESET has to stay first: it sets the whole group to its defaults and would undo
    // any line placed before it. Widths and handshake switches therefore come back as defaults.
    // Each name must be one that exception_root accepts. With polarity 1 the second line reads
    // "EXCEPTION.RESETPOL - ".
    return {
        "EXCEPTION.RESET",
        std::string("EXCEPTION.RESETPOL ") + (s.units.reset_polarity ? "- " : "+ "),
        std::string("EXCEPTION.NMIPOL ") + (s.units.second_polarity ? "- " : "+ "),
        std::string("EXCEPTION.NMIBREAK") + (s.exception.nmibreak ? " ON" : " OFF"),
        "",
    };
}

}  // namespace ksx

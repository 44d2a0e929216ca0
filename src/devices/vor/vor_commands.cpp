/*
 * Parses the device's command line, carries the commands out on the shared state returned by
 * vor(), and supplies the expression functions that read that state. A handler reads its arguments
 * first, stops after args_end() when the line is only previewed, and then changes the state, marks
 * it changed and passes it to the device. The store functions turn the same state back into
 * command lines that these tables can parse. Selector values, mode codes and name lists are tied
 * together by their numbers, so a change to one table has to be followed in the others.
 */
#include "devices/vor/vor_commands.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "base/softfloat.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "devices/counter/counter_commands.h"
#include "devices/device_text.h"
#include "devices/vor/vor_frame.h"
#include "devices/vor/vor_pattern.h"
#include "devices/vor/vor_windows.h"
#include "expr/access_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/host_queries.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"

namespace ksx {

namespace {

// Selectors: the lines A0..H7, the ports and the words; the analog lines.
constexpr command_record line_selectors[] = {
    cmd_header(),
    cmd_value("A0", 0),
    cmd_value("A1", 1),
    cmd_value("A2", 2),
    cmd_value("A3", 3),
    cmd_value("A4", 4),
    cmd_value("A5", 5),
    cmd_value("A6", 6),
    cmd_value("A7", 7),
    cmd_value("B0", 8),
    cmd_value("B1", 9),
    cmd_value("B2", 10),
    cmd_value("B3", 11),
    cmd_value("B4", 12),
    cmd_value("B5", 13),
    cmd_value("B6", 14),
    cmd_value("B7", 15),
    cmd_value("C0", 16),
    cmd_value("C1", 17),
    cmd_value("C2", 18),
    cmd_value("C3", 19),
    cmd_value("C4", 20),
    cmd_value("C5", 21),
    cmd_value("C6", 22),
    cmd_value("C7", 23),
    cmd_value("D0", 24),
    cmd_value("D1", 25),
    cmd_value("D2", 26),
    cmd_value("D3", 27),
    cmd_value("D4", 28),
    cmd_value("D5", 29),
    cmd_value("D6", 30),
    cmd_value("D7", 31),
    cmd_value("E0", 32),
    cmd_value("E1", 33),
    cmd_value("E2", 34),
    cmd_value("E3", 35),
    cmd_value("E4", 36),
    cmd_value("E5", 37),
    cmd_value("E6", 38),
    cmd_value("E7", 39),
    cmd_value("F0", 40),
    cmd_value("F1", 41),
    cmd_value("F2", 42),
    cmd_value("F3", 43),
    cmd_value("F4", 44),
    cmd_value("F5", 45),
    cmd_value("F6", 46),
    cmd_value("F7", 47),
    cmd_value("G0", 48),
    cmd_value("G1", 49),
    cmd_value("G2", 50),
    cmd_value("G3", 51),
    cmd_value("G4", 52),
    cmd_value("G5", 53),
    cmd_value("G6", 54),
    cmd_value("G7", 55),
    cmd_value("H0", 56),
    cmd_value("H1", 57),
    cmd_value("H2", 58),
    cmd_value("H3", 59),
    cmd_value("H4", 60),
    cmd_value("H5", 61),
    cmd_value("H6", 62),
    cmd_value("H7", 63),
    cmd_value("A", 64),
    cmd_value("B", 65),
    cmd_value("C", 66),
    cmd_value("D", 67),
    cmd_value("E", 68),
    cmd_value("F", 69),
    cmd_value("G", 70),
    cmd_value("H", 71),
    cmd_value("AB", 72),
    cmd_value("CD", 73),
    cmd_value("EF", 74),
    cmd_value("GH", 75),
    cmd_value("ABCD", 76),
    cmd_value("EFGH", 77),
    cmd_value("ABCDEFGH", 78),
    cmd_end(),
};
// The values go on from the line selectors, because all selectors share one index into
// vor().signals. Handlers subtract vor_signal_inputs to get the channel number.
constexpr command_record input_selectors[] = {
    cmd_header(),
    cmd_value("I0", 79),
    cmd_value("I1", 80),
    cmd_value("I2", 81),
    cmd_value("I3", 82),
    cmd_value("I4", 83),
    cmd_value("I5", 84),
    cmd_value("I6", 85),
    cmd_value("I7", 86),
    cmd_end(),
};
// Numbered on from the inputs in the same way; vor_signal_outputs is subtracted to get the output
// number.
constexpr command_record output_selectors[] = {
    cmd_header(),
    cmd_value("O0", 87),
    cmd_value("O1", 88),
    cmd_value("O2", 89),
    cmd_value("O3", 90),
    cmd_end(),
};

bool at_line_end() {
    const char c = skip_blanks();
    return c == 0 || c == '\n';
}

// An optional selector of the table: its index, -1 when the line ends.
int selector_of(const command_record* table) {
    if (args_try_keyword(table)) {
        const int index = int(cmd_last_match()->value);
        // The keyword's value is used directly as an index into the signal table, so the selector
        // values must keep that table's order. The indicator is lit during a preview as well.
        vor_indicator_light(vor().signals[size_t(index)].code);
        return index;
    }
    // Text that matches no keyword is an error; only an empty rest of the line counts as a
    // selector left out.
    if (!at_line_end()) raise_cmd_error("##cbf_invkeyw");
    return -1;
}

// Sets bit 0 and leaves the other bits of the mask as they are.
void changed() { vor().change_mask |= 1; }

// A command without arguments that opens a window.
void open_window(void (*open)()) {
    if (args_end() == exec_preview) return;
    open();
}


// --- MODE -----------------------------------------------------------------------------

enum : uint32_t {
    mode_edge_flag = 0x100,
};

// Bits 0 and 1 of a value go to the two mode planes, bits 4 and 5 to the two edge planes, and
// 0x100 marks an edge mode. INFALL, 0x113, thus sets both mode bits and only the first edge bit.
constexpr command_record mode_keywords[] = {
    cmd_header(),
    cmd_value({"O", "OUT"}, 0),
    cmd_value({"I", "IN"}, 1),
    cmd_value({"OE", "OUTENABLE"}, 2),
    cmd_value({"IR", "INRISE"}, 0x103),
    cmd_value({"IF", "INFALL"}, 0x113),
    cmd_value({"ICR", "INCRISE"}, 0x123),
    cmd_value({"ICF", "INCFALL"}, 0x133),
    cmd_end(),
};

// In the order of mode_keywords; vor_store_modes indexes this list, so the two must stay in step.
constexpr const char* mode_names[] = {"OUT", "IN", "OUTENABLE", "INRISE", "INFALL", "INCRISE", "INCFALL"};

// A plane holds one bit per port. First 2 and count 2 touch bits 2 and 3, the mask 0x0C, and leave
// the other ports alone.
uint8_t with_bits(uint8_t plane, int first, int count, bool on) {
    for (int p = first; p < first + count; ++p) plane = on ? uint8_t(plane | 1u << p) : uint8_t(plane & ~(1u << p));
    return plane;
}

void mode_cmd(const cmd_call&) {
    const int s = selector_of(line_selectors);
    if (s < 0) return open_window(vor_mode_window_open);
    int v = -1;
    if (args_try_keyword(mode_keywords)) v = int(cmd_last_match()->value);
    // A port given without a mode changes nothing.
    if (args_end() == exec_preview || v < 0) return;
    // The mode belongs to whole ports, so the selectors of single lines, which lie below
    // vor_signal_ports, are refused.
    if (s < vor_signal_ports) raise_cmd_error_at_element("##vor_notbits");
    vor_state& st = vor();
    vor_settings& set = st.settings;
    int first = 0, count = 0;
    vor_signal_ports_of(s, &first, &count);
    set.mode_plane0 = with_bits(set.mode_plane0, first, count, v & 1);
    set.mode_plane1 = with_bits(set.mode_plane1, first, count, v & 2);
    set.edge_plane0 = with_bits(set.edge_plane0, first, count, v & 0x10);
    set.edge_plane1 = with_bits(set.edge_plane1, first, count, v & 0x20);
    if (v & mode_edge_flag) {
        set.edge_mode = uint8_t((v >> 4) & 3);
        // Without type_pattern the edge choice holds for all eight ports at once: INFALL on port A
        // fills edge_plane0 with 0xFF and clears edge_plane1, whatever other ports had before.
        if (!st.type_pattern) {
            set.edge_plane0 = (v & 0x10) ? 0xFF : 0;
            set.edge_plane1 = (v & 0x20) ? 0xFF : 0;
        }
    }
    // All four edge modes set both mode bits, so the AND of the planes picks out exactly the ports
    // in an edge mode. It must follow the plane updates above.
    set.pending_edges = set.mode_plane0 & set.mode_plane1;
    changed();
    vor_write_settings();
}

// --- SET and GET -------------------------------------------------------------------------

void set_cmd(const cmd_call&) {
    const int s = selector_of(line_selectors);
    if (s < 0) return open_window([] { vor_data_window_open(false); });
    uint64_t value = 0;
    bool given = false;
    const char c = skip_blanks();
    // A single line also takes ON or OFF, recognised by the leading letter O. Ports and words
    // always go through the value parser.
    if (s < vor_signal_ports && (c == 'O' || c == 'o')) {
        uint8_t on = 0;
        if (args_on_off_end(&on) == exec_preview) return;
        value = on;
        given = true;
    } else {
        const uint32_t type = args_value_end(" <value> ");
        if (interp().execute_mode == exec_preview) return;
        // SET with a selector but no value leaves the outputs as they are.
        given = type != tm_empty;
        value = uint64_t(args_value_number());
    }
    if (!given || s >= vor_signal_inputs) return;
    vor_signal_store(s, value, vor().settings.output);
    changed();
    vor_write_settings();
}

std::string hex_text(uint64_t v) {
    char buf[32] = {};
    format_hex_0x_u64(buf, v);
    return buf;
}

const char* shown_name(const vor_signal_record& r) { return r.user[0] ? r.user : r.name; }

void get_cmd(const cmd_call&) {
    const int s = selector_of(line_selectors);
    if (s < 0) return open_window([] { vor_data_window_open(true); });
    if (args_end() == exec_preview) return;
    // The status has to be read before the value is taken, because the text is made from
    // settings.input.
    vor_read_status();
    const vor_signal_record& r = vor().signals[size_t(s)];
    const std::string text = std::string("POD ") + shown_name(r) + " = " + hex_text(vor_signal_value(s, vor().settings.input));
    msg_show_info(text.c_str());
}

// --- CON --------------------------------------------------------------------------------------

void con_cmd(const cmd_call&) {
    uint8_t on = vor().con_beep ? 1 : 0;
    if (args_on_off_end(&on) == exec_preview) return;
    vor().con_beep = on != 0;
    changed();
}

// --- IN and OUT --------------------------------------------------------------------------------

constexpr command_record input_modes[] = {
    cmd_header(),
    cmd_value({"S", "SINGLE"}, 1),
    cmd_value({"D", "DIFF"}, 2),
    cmd_value({"PD", "PDIFF"}, 3),
    cmd_end(),
};

void in_view(const cmd_call&) {
    open_window([] { vor_analog_view_open(false); });
}

void in_mode(const cmd_call&) {
    const int n = selector_of(input_selectors);
    int k = -1;
    if (n >= 0) {
        if (args_try_keyword(input_modes)) k = int(cmd_last_match()->value);
        else if (!at_line_end()) raise_syntax_error_at_element();
    }
    // The channel and the mode must both be given; if either is missing, nothing is changed. An
    // unknown word after the channel has already raised a syntax error.
    if (args_end() == exec_preview || n < 0 || k < 0) return;
    vor().settings.analog_mode[size_t(n - vor_signal_inputs)] = uint8_t(k);
    changed();
    vor_analog_in_value(n - vor_signal_inputs);
}

void in_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Mode 1 is SINGLE in input_modes.
    vor().settings.analog_mode.fill(1);
    changed();
}

constexpr command_record in_table[] = {
    cmd_header(),
    cmd_command("VIEW", in_view, "vor:in.").no_softkey(),
    cmd_command({"PRO", "PROFILE"}, counter_in_profile_command, "vor:in.pro"),
    cmd_command({"M", "MODE"}, in_mode, "vor:in.m"),
    cmd_command({"RES", "RESET"}, in_reset, "vor:in.res"),
    cmd_end(),
};

}  // namespace

// Sends an analog output value; the stored value follows only a sent request.
void vor_analog_out(int line, int value) {
    vor_state& st = vor();
    if (st.presence != 1 || st.type_small) return;
    vor_request r(vrq_analog_out, vrq_analog_length);
    // The request carries both arguments as single bytes, so callers must keep the value within 0
    // to 255, as out_set does before it calls here.
    r.b[16] = uint8_t(line);
    r.b[17] = uint8_t(value);
    vor_send(r, vrq_analog_length);
    st.settings.analog_out[size_t(line)] = value;
}

namespace {

void out_view(const cmd_call&) {
    open_window([] { vor_analog_view_open(true); });
}

void out_set(const cmd_call&) {
    const int n = selector_of(output_selectors);
    uint32_t type = tm_empty;
    if (n >= 0) type = args_value_checked(uint32_t(tm_empty) | uint32_t(tm_float) | uint32_t(tm_int));
    const fp_value volts = par_result().value.f;
    if (args_end() == exec_preview || n < 0 || !(type & tm_float)) return;
    // One volt is 51.4 steps. Multiplying by 514, adding 5 and dividing by 10 rounds to the
    // nearest step in integers: 1 V gives 519 / 10 = 51, and 2.5 V gives 1290 / 10 = 129.
    int64_t value = (fp_to_i64(fp_mul(volts, fp_from_i32(514))) + 5) / 10;
    // One step over the top is taken as full scale, while anything higher raises an error.
    if (value == 256) value = 255;
    if (value < 0) raise_value_too_small();
    if (value > 255) raise_value_too_large();
    vor_analog_out(n - vor_signal_outputs, int(value));
    changed();
}

void out_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    for (int k = 0; k < 4; ++k) vor_analog_out(k, 0);
    changed();
}

constexpr command_record out_table[] = {
    cmd_header(),
    cmd_command("VIEW", out_view, "vor:out.").no_softkey(),
    cmd_command({"S", "SET"}, out_set, "vor:out.s"),
    cmd_command({"RES", "RESET"}, out_reset, "vor:out.res"),
    cmd_end(),
};

// --- PULSE --------------------------------------------------------------------------------------

constexpr int64_t width_unit = 1280;   // 100 ns
constexpr int64_t period_unit = 2560;  // 200 ns

// The period is shown only while the generator runs periodically, although a stored period may
// exist otherwise.
std::string pulse_info() {
    const vor_pulse& p = vor().pulse;
    std::string t = "width:" + device_time_text(p.width);
    if (p.periodic) t += " period:" + device_time_text(p.period);
    t += std::string(" pol: ") + (p.polarity ? "-" : "+");
    return t;
}

// A time argument in ticks; false when left out.
bool time_argument(const char* prompt, int64_t* ticks) {
    (void)prompt;
    // When the argument is left out, *ticks keeps its old content, so callers look at the return
    // value before they use it.
    const uint32_t type = args_value_checked(uint32_t(tm_empty) | uint32_t(tm_time) | uint32_t(av_time));
    if (type & tm_empty) return false;
    *ticks = par_result().value.i;
    return true;
}

// Cuts the time down to whole 100 ns units and returns it in ticks again: 2000 ticks become 1280.
// Allowed are 1 to 65535 units, that is 100 ns to 6.5535 ms.
int64_t width_of(int64_t ticks) {
    const int64_t units = ticks / width_unit;
    if (units <= 0) raise_value_too_small();
    if (units > 0xFFFF) raise_value_too_large();
    return units * width_unit;
}

// Cuts down to whole 200 ns units, so 6000 ticks become 5120. The time as given must also not be
// shorter than the pulse width, so a caller that changes both has to settle the width first.
int64_t period_of(int64_t ticks, int64_t width) {
    const int64_t units = ticks / period_unit;
    if (units < 0) raise_value_too_small();
    if (units > 0xFFFFFFFFll) raise_value_too_large();
    if (ticks < width) raise_value_too_small();
    return units * period_unit;
}

void set_polarity(int polarity) {
    vor_state& st = vor();
    st.pulse.polarity = polarity;
    if (st.pulse.line >= 0) {
        uint8_t& b = st.settings.output[size_t(st.pulse.line / 8)];
        const uint8_t m = uint8_t(1u << (st.pulse.line % 8));
        b = polarity ? uint8_t(b & ~m) : uint8_t(b | m);
        vor_write_settings();
    }
}

// "+" or "-": the polarity (0 or 1), -1 when neither stands next.
int polarity_argument() {
    const char c = skip_blanks();
    if (c != '+' && c != '-') return -1;
    // The scan moves on only when a sign was found, so a caller can try again after the next
    // argument.
    ++interp().scan;
    skip_blanks();
    return c == '+' ? 0 : 1;
}

void pulse_view(const cmd_call&) { open_window(vor_pulse_window_open); }

void pulse_select(const cmd_call&) {
    const int s = selector_of(line_selectors);
    // Only single lines can carry the pulse. Without a selector s is -1, which passes this test
    // and is stored below as "no line selected".
    if (s >= vor_signal_ports) raise_syntax_error_at_element();
    if (args_end() == exec_preview) return;
    vor().pulse.line = s;
    changed();
    vor_pulse_apply();
}

void pulse_single(const cmd_call&) {
    args_count_value(" <count> ", 1);
    const int64_t n = args_value_number();
    if (args_end() == exec_preview) return;
    vor_state& st = vor();
    // Single pulses are silently skipped while the generator runs periodically, and also without a
    // present device or on a small type.
    if (st.pulse.periodic || st.presence != 1 || st.type_small) return;
    for (int64_t k = 0; k < n; ++k) {
        vor_request r(vrq_single, vrq_single_length);
        vor_send(r, vrq_single_length);
        // There is no wait after the last pulse, so the command returns at once.
        if (k + 1 == n) break;
        // 12800000 ticks are one millisecond. The extra 1 makes up for the division cutting down:
        // a 100 us width, 1280000 ticks, gives 0 + 1 = 1 ms.
        const uint32_t wait_ms = uint32_t(st.pulse.width / 12800000 + 1);
        const uint32_t until = ticks_ms() + wait_ms;
        // The signed difference stays right when the millisecond counter wraps: now 0xFFFFFFFE and
        // until 5 give -7, so the wait goes on.
        while (int32_t(ticks_ms() - until) < 0) {
            // A break by the user drops the remaining pulses too, not only this wait.
            if (check_user_break()) return;
        }
    }
}

// Accepts a polarity alone, or a width followed by ON, OFF or a period, with the polarity after
// either of them. The arguments are collected in a copy, so a preview or an error halfway through
// leaves the running pulse settings untouched.
void pulse_pulse(const cmd_call&) {
    vor_pulse p = vor().pulse;
    int polarity = polarity_argument();
    uint8_t periodic = p.periodic ? 1 : 0;
    if (polarity < 0) {
        int64_t t = 0;
        if (time_argument(" <width> ", &t)) p.width = width_of(t);
        polarity = polarity_argument();
        if (polarity < 0 && !at_line_end()) {
            // ON and OFF switch periodic running and keep the stored period, whereas a period
            // given as a time also switches it on.
            if (args_match_on_off(&periodic)) {
                p.periodic = periodic != 0;
            } else if (time_argument("<period> ", &t)) {
                // Checked against the width just parsed from this line, not the one still in
                // force.
                p.period = period_of(t, p.width);
                p.periodic = true;
            }
            polarity = polarity_argument();
        }
    }
    if (args_end() == exec_preview) return;
    vor().pulse.width = p.width;
    vor().pulse.period = p.period;
    vor().pulse.periodic = p.periodic;
    // The polarity goes through set_polarity, not the copy, so that the selected line's output bit
    // changes with it. A value of -1 means no sign was given and keeps the present polarity.
    if (polarity >= 0) set_polarity(polarity);
    changed();
    vor_pulse_apply();
}

void pulse_width(const cmd_call&) {
    int64_t t = 0;
    const bool given = time_argument(" <width> ", &t);
    // The range is checked before args_end(), so a bad width is refused before the handler knows
    // whether this is a preview.
    const int64_t w = given ? width_of(t) : 0;
    if (args_end() == exec_preview || !given) return;
    vor().pulse.width = w;
    changed();
    vor_pulse_apply();
}

void pulse_period(const cmd_call&) {
    // This is a reference to the live settings, unlike the copy in pulse_pulse, so nothing may be
    // written through it until args_end() has ruled out a preview.
    vor_pulse& p = vor().pulse;
    uint8_t periodic = p.periodic ? 1 : 0;
    int64_t t = 0;
    if (args_match_on_off(&periodic)) {
        if (args_end() == exec_preview) return;
        p.periodic = periodic != 0;
    } else {
        if (!time_argument("<period> ", &t)) {
            // Without an argument the line is still finished properly, but the settings stay as
            // they are.
            args_end();
            return;
        }
        const int64_t period = period_of(t, p.width);
        if (args_end() == exec_preview) return;
        p.period = period;
        // Giving a period implies periodic running; PERIOD OFF ends it without losing the period.
        p.periodic = true;
    }
    changed();
    vor_pulse_apply();
}

void pulse_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    vor_pulse_reset();
    changed();
}

constexpr command_record pulse_table[] = {
    cmd_header(),
    cmd_command("VIEW", pulse_view, "vor:pulse.").label("  view   "),
    cmd_command({"SEL", "SELECT"}, pulse_select, "vor:pulse.sel"),
    cmd_command({"S", "SINGLE"}, pulse_single, "vor:pulse.s"),
    cmd_command({"P", "PULSE"}, pulse_pulse, "vor:pulse.p"),
    cmd_command({"W", "WIDTH"}, pulse_width, "vor:pulse.w"),
    cmd_command({"PER", "PERIOD"}, pulse_period, "vor:pulse.per"),
    cmd_command({"RES", "RESET"}, pulse_reset, "vor:pulse.res"),
    cmd_end(),
};

void pulse_root(const cmd_call&) {
    // The settings are shown before and after the subcommand, so the user sees what it changed. A
    // preview prints neither line.
    const bool executing = interp().execute_mode != exec_preview;
    if (executing) msg_show_command_info(pulse_info().c_str());
    cmd_record_dispatch(pulse_table);
    if (executing) msg_show_command_info(pulse_info().c_str());
}

// --- NAME ---------------------------------------------------------------------------------------

void name_list(const cmd_call&) { open_window(vor_name_list_open); }

void name_set(const cmd_call&) {
    const int s = selector_of(line_selectors);
    std::string word;
    if (s >= 0) {
        skip_blanks();
        interp_state& in = interp();
        // The name is taken as raw text up to a blank, tab or line end, not as an expression. The
        // cast to unsigned char is needed because toupper is undefined for negative char values.
        while (in.buffer[in.scan] && in.buffer[in.scan] != ' ' && in.buffer[in.scan] != '\n' && in.buffer[in.scan] != '\t')
            word += char(std::toupper(static_cast<unsigned char>(in.buffer[in.scan++])));
    }
    if (args_end() == exec_preview || s < 0 || word.empty()) return;
    // Names longer than nine characters are refused, not cut short.
    if (word.size() > 9) raise_value_too_large();
    vor_signal_record& r = vor().signals[size_t(s)];
    std::snprintf(r.user, sizeof r.user, "%s", word.c_str());
    vor_signal_relabel(r);
    vor_signal_names_changed();
}

void name_reset(const cmd_call&) {
    const int s = selector_of(line_selectors);
    if (args_end() == exec_preview) return;
    for (int i = 0; i < vor_signal_count; ++i) {
        // With a selector only that signal loses its user name; without one, s is -1 and all of
        // them do.
        if (s >= 0 && i != s) continue;
        vor_signal_record& r = vor().signals[size_t(i)];
        r.user[0] = 0;
        vor_signal_relabel(r);
    }
    vor_signal_names_changed();
}

constexpr command_record name_table[] = {
    cmd_header(),
    cmd_command("LIST", name_list, "vor:name.").no_softkey(),
    cmd_command({"S", "SET"}, name_set, "vor:name.s"),
    cmd_command({"RES", "RESET"}, name_reset, "vor:name.res"),
    cmd_end(),
};

// --- COUNT and PATTERN ----------------------------------------------------------------------------


// --- RESet, PLDLOAD ---------------------------------------------------------------------------------

void reset_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    vor_reset();
}

void pldload_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_plain | fname_optional);
    if (args_end() == exec_preview || name.empty()) return;
    const std::vector<uint8_t> image = vor_hex_load_file(name);
    // Cleared only after the file has been read, since a file or format error leaves the command
    // before this point and keeps the flag.
    vor().builtin_image_due = false;
    vor_pld_load(image.data(), uint32_t(image.size()));
}

// --- STOre --------------------------------------------------------------------------------------------

void write_lines(const std::string& lines) {
    // Splits at line feeds and sends empty lines through their own call. "a\n\n" gives the line
    // "a" and one empty line; the final line feed adds no further one.
    size_t at = 0;
    while (at < lines.size()) {
        const size_t nl = lines.find('\n', at);
        const std::string line = lines.substr(at, nl - at);
        if (line.empty()) store_write_empty();
        else store_write_line(line);
        at = nl == std::string::npos ? lines.size() : nl + 1;
    }
}

void store_name(const cmd_call&) { write_lines(vor_store_names()); }
void store_count(const cmd_call&) {
    const std::string line = vor_store_count_select();
    // The selection line, if there is one, goes out with an empty line after it and ahead of the
    // shared counter settings.
    if (!line.empty()) write_lines(line + "\n\n");
    counter_store_item(cc_vor);
}
void store_mode(const cmd_call&) { write_lines(vor_store_modes()); }
void store_set(const cmd_call&) { write_lines(vor_store_set()); }
void store_pulse(const cmd_call&) { write_lines(vor_store_pulse()); }
void store_pattern(const cmd_call&) {
    // The pattern lines come without line feeds, so one is added here; an empty entry becomes a
    // single empty line.
    for (const std::string& l : vor_pattern_store_lines()) write_lines(l.empty() ? "\n" : l + "\n");
}
// The order of these calls is the order of the sections in the stored text.
void store_default(const cmd_call& call) {
    store_name(call);
    store_count(call);
    store_mode(call);
    store_set(call);
    store_pulse(call);
    store_pattern(call);
}

// The DEFAULT record stands behind the end record, outside the list of ordinary keywords.
constexpr command_record store_items[] = {
    cmd_header(),
    store_item("NAME", store_name),
    store_item({"C", "COUNT"}, store_count),
    store_item({"M", "MODE"}, store_mode),
    store_item({"S", "SET"}, store_set),
    store_item({"PULS", "PULSE"}, store_pulse),
    store_item({"P", "PATTERN"}, store_pattern),
    cmd_include(store_common_items),
    cmd_end(),
    store_item("DEFAULT", store_default),
};

// One handler serves STORE and AUTOSTORE; the mode comes from the parameter set on the table
// record that was matched.
void store_cmd(const cmd_call& call) { store_command(store_items, int(call.rec.value)); }

// PULSE goes through pulse_root instead of straight to its table, which is how its settings get
// shown around each subcommand.
constexpr command_record top_table[] = {
    cmd_command({"M", "MODE"}, mode_cmd, "vor:m"),
    cmd_command({"S", "SET"}, set_cmd, "vor:s"),
    cmd_command({"G", "GET"}, get_cmd, "vor:g"),
    cmd_include(counter_vor_group),
    cmd_group({"PULS", "PULSE"}, pulse_table, "vor:pulse").calls(pulse_root),
    cmd_group({"P", "PATTERN"}, vor_pattern_table, "vor:p"),
    cmd_group("IN", in_table, "vor:in"),
    cmd_group("OUT", out_table, "vor:out"),
    cmd_command("CON", con_cmd, "vor:con"),
    cmd_group("NAME", name_table, "vor:name"),
    cmd_command({"STO", "STORE"}, store_cmd, "vor:sto").param(store_mode_store),
    cmd_command({"ASTO", "AUTOSTORE"}, store_cmd, "vor:asto").param(store_mode_auto),
    cmd_command({"RES", "RESET"}, reset_cmd, "vor:res"),
    cmd_command("PLDLOAD", pldload_cmd, "vor:pldload").no_softkey(),
    cmd_end(),
};

// --- expression functions ---------------------------------------------------------------------------------

constexpr const char* no_signal = "##VOR_NOSPOD";

// The selector named by a function's text, after a status read.
int status_signal(void* const* a) {
    const int s = vor_signal_find(fn_arg_text(a, 0));
    // An unknown signal and an absent device raise the same message, and the status is read only
    // once both are ruled out.
    if (s < 0 || !vor_present_now()) raise_message(no_signal);
    vor_read_status();
    return s;
}

void fn_pod(expr_value* r, void* const* a) {
    const int s = status_signal(a);
    r->i = int64_t(vor_signal_value(s, vor().settings.input));
}

void fn_trigger(expr_value* r, void* const* a) {
    const int s = status_signal(a);
    const uint8_t pending = vor().settings.pending_edges;
    if (s < vor_signal_ports) {
        // Pending edges are kept per port, so a single line reports its port's bit: B2 is 10, and
        // 10 / 8 gives bit 1.
        r->i = (pending >> (s / 8)) & 1;
        return;
    }
    int first = 0, count = 0;
    vor_signal_ports_of(s, &first, &count);
    // For several ports the result is shifted so that the first one is bit 0. With first 2 and
    // count 2 it is (pending >> 2) & 3. A selector without ports gives 0.
    r->i = count ? (pending >> first) & ((1 << count) - 1) : 0;
}

void fn_in(expr_value* r, void* const* a) {
    const int s = vor_signal_find(fn_arg_text(a, 0));
    // Only the analog inputs pass. The lower bound also catches the negative result for an unknown
    // name.
    if (s < vor_signal_inputs || s >= vor_signal_outputs || !vor_present_now()) raise_message(no_signal);
    const int value = vor_analog_in_value(s - vor_signal_inputs);
    r->f = fp_div(fp_from_i32(514), fp_from_i32(value * 10));
}

// Reads the status only when no valid one is held, whereas POD and TRIGGER read it on each call.
void status_if_needed() {
    if (!vor().settings.status_valid) vor_read_status();
}

void fn_level(expr_value* r, void* const*) {
    status_if_needed();
    static constexpr int64_t levels[4] = {3, 1, 0, 2};  // HI-Z, HIGH, LOW, FREQ
    // Translates the device's level code into the function's result: code 2, low, gives 0 and code
    // 1, high, gives 1. Codes above 3 give -1.
    const uint8_t l = vor().settings.level;
    r->i = l < 4 ? levels[l] : -1;
}

void fn_con(expr_value* r, void* const*) {
    status_if_needed();
    r->i = vor().settings.con;
}

constexpr int64_t build_number = 4943;
void fn_build(expr_value* r, void* const*) { r->i = build_number; }

// The device has no address model of its own.
constexpr access_mode_descriptor vor_descriptor{};

// The list is closed by an empty record. _ACCESS has no function and carries the access descriptor
// instead.
constexpr expr_function_record functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, ty_address, 1, 0, {ty_string}},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, &vor_descriptor},
    {0, "_SEGMENT", fn_segment_not_available, ty_address, 1, 0, {ty_string}},
    {0, "CPUHELP", fn_empty_string, ty_string, 0, 0, {}},
    {0, "CPUDERIVATE", fn_empty_string, ty_string, 0, 0, {}},
    {0, "POD", fn_pod, ty_hex, 1, 1, {ty_string}},
    {0, "TRIGGER", fn_trigger, ty_hex, 1, 1, {ty_string}},
    {0, "IN", fn_in, ty_float, 1, 1, {ty_string}},
    {0, "LEVEL", fn_level, ty_integer, 0, 0, {}},
    {0, "CON", fn_con, ty_integer, 0, 0, {}},
    {0, "VERSION.BUILD", fn_build, ty_integer, 0, 0, {}},
    {0, "COUNT.VALUE", counter_fn_value_vor, ty_integer, 0, 0, {}},
    {0, "COUNT.LEVEL", counter_fn_level_vor, ty_integer, 0, 0, {}},
    {},
};

}  // namespace

// The tables are local to this unit, so other code reaches them through these accessors.
const command_record* vor_top_table() { return top_table; }
const expr_function_record* vor_functions() { return functions; }

// Finds the group by its keyword text, so the word here must match the one in top_table.
void vor_lock_pattern(bool locked) { cmd_table_set_locked(top_table, "PATTERN", locked ? 1 : 0); }

// These three return the index into the shared signal table, or -1 when the argument is left out.
int vor_signal_argument() { return selector_of(line_selectors); }
int vor_input_line_argument() { return selector_of(input_selectors); }
int vor_output_line_argument() { return selector_of(output_selectors); }
// Unlike vor_input_line_argument this returns the channel number itself, starting at 0 for I0.
int vor_parse_input_line() {
    const int s = selector_of(input_selectors);
    return s < 0 ? -1 : s - vor_signal_inputs;
}

std::string vor_store_names() {
    // The reset comes first, so that replaying the text also clears names that are not listed. The
    // lines after it select each signal by its built-in name.
    std::string t = "NAME.RESET\n";
    for (const vor_signal_record& r : vor().signals)
        if (r.user[0]) t += std::string("NAME.SET ") + r.name + " " + r.user + "\n";
    return t + "\n";
}

std::string vor_store_modes() {
    const vor_state& st = vor();
    std::string t;
    for (int p = 0; p < 8; ++p) {
        const uint8_t code = st.port_codes[size_t(p)];
        // The codes 0 to 2 are indexes as they stand, while the edge codes start at 4 and move
        // down by one: 5 becomes 4, INFALL. An index past the list is written as OUT.
        const int k = code < 3 ? code : 3 + (code - 4);
        t += std::string("MODE ") + char('A' + p) + " " + mode_names[k < 7 ? k : 0] + "\n";
    }
    return t + "\n";
}

std::string vor_store_set() {
    const vor_settings& v = vor().settings;
    std::string t;
    for (int p = 0; p < 8; ++p) {
        const uint8_t b = v.output[size_t(p)];
        // A port whose bits are all equal needs one line. Otherwise each bit gets its own: 0x05 on
        // port A writes -1 for A0 and A2 and 0 for the other six.
        if (b == 0x00 || b == 0xFF) {
            t += std::string("SET ") + char('A' + p) + "  " + (b ? "-1" : "0") + "\n";
            continue;
        }
        for (int bit = 0; bit < 8; ++bit)
            t += std::string("SET ") + char('A' + p) + char('0' + bit) + " " + (((b >> bit) & 1) ? "-1" : "0") + "\n";
    }
    return t + "\n";
}

std::string vor_store_pulse() {
    const vor_pulse& p = vor().pulse;
    // Width, optional period and sign are written in the order pulse_pulse reads them.
    std::string t = "PULSE.RESET\nPULSE.PULSE " + device_time_text(p.width);
    if (p.periodic) t += " " + device_time_text(p.period);
    t += p.polarity ? " -" : " +";
    t += "\n";
    // The line number splits into port letter and bit, so 10 is written as B2.
    if (p.line >= 0) t += std::string("PULSE.SELECT ") + char('A' + p.line / 8) + char('0' + p.line % 8) + "\n";
    return t + "\n";
}

// Every file error aborts the command.
constexpr uint32_t logic_image_open_flags = FILE_READ | FILE_AUTOCLOSE | FILE_HOSTTEMP | FILE_ABORT_MASK;

std::vector<uint8_t> vor_hex_load_file(const std::string& name) {
    const std::vector<uint8_t> text = file_read_whole(name, logic_image_open_flags);
    std::vector<uint8_t> image;
    int checksum_warnings = 0;
    // A byte takes two hex digits, so half the text size is enough room for the image.
    const std::string error = vor_hex_read(text.data(), text.size(), text.size() / 2, image, &checksum_warnings);
    // A wrong checksum only warns and the image is still used. The warning is shown before the
    // error test, because raising the error would leave the function without it.
    if (checksum_warnings) msg_show_warning("!!wrong checksum");
    if (!error.empty()) raise_message(error.c_str());
    return image;
}

}  // namespace ksx

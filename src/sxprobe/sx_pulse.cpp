// The PULSE group of the SX device.
#include "sxprobe/sx_pulse.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_device.h"

namespace ksx {

namespace {

// The two copies: the SX device's PULSE and the debugger's PULSEPROBE. They
// share the code and keep their own settings; each drives the probe through
// its own analyser copy (base period, trigger output E, probe presence).
enum pulse_copy_index : int { pk_device = 0, pk_probe = 1 };

// An open pulse window points into elements, and the elements point at fields of settings. Both
// must therefore stay at their address while the window is open, and elements may be refilled only
// after that window has been closed.
struct pulse_copy {
    sx_pulse_settings settings;
    std::vector<panel_element> elements;  // the pulse window's
};
struct sx_pulse_module {
    std::array<pulse_copy, 2> copies;
};
sx_pulse_module g_sx_pulse;

pulse_copy& pcopy(int k) { return g_sx_pulse.copies[size_t(k)]; }
sx_copy& owner(int k) { return k == pk_device ? sx_device_copy() : sx_probe_method_copy(); }
bool probe_absent(int k) { return owner(k).set.state == sxs_no_probe; }

std::string time10(int64_t t) {
    char buf[32];
    const int n = format_time10(buf, t);
    return std::string(buf, size_t(n));
}

std::string time_compact(int64_t t) {
    char buf[40];
    const int n = format_time_compact(buf, t);
    return std::string(buf, size_t(n));
}

// Analyser output E (index 4) set to its third value.
bool trigger_e(int k) { return owner(k).set.tout[4] == 2; }

// The image is built before the probe is tested, because pulse_build_image also rounds the stored
// settings. With no probe, or with the probe held by the other copy, the user therefore still sees
// the values the image would carry, and only the request is dropped.
void send_image(int k, uint8_t code) {
    sx_copy& c = owner(k);
    std::array<uint8_t, 8> image = pulse_build_image(pcopy(k).settings, c.d.base_period, trigger_e(k));
    if (probe_absent(k)) return;
    // The debugger's copy leaves the probe alone while the SX device's
    // analyser holds it (its reset runs from the debugger's reset list).
    if (k == pk_probe && c.other && c.other->use_slot == sx_slot_in_use) return;
    // The eight image bytes go in at sxq_p0 and the request is 24 bytes long, so the image forms
    // its tail, bytes 16 to 23.
    sx_request r(code);
    std::memcpy(r.bytes.data() + sxq_p0, image.data(), image.size());
    sx_send(c.bus, c.id.module_address, r, 24);
}

// The run functions call this after their last argument and before they store or send anything, so
// a preview pass checks the input and leaves settings and probe alone.
bool done_parsing() { return args_end() == exec_preview; }

// A polarity symbol: '+', '-', S or SYM; -1 when the text does not start
// with one.
int read_polarity() {
    interp_state& in = interp();
    const char c = skip_blanks();
    if (c == '+' || c == '-') {
        ++in.scan;
        return c == '+' ? ppol_plus : ppol_minus;
    }
    // Nothing has been consumed beyond the blanks at this point, so the caller can still read the
    // text as something else.
    if (c != 'S' && c != 's') return -1;
    // The word runs to the next blank, tab, newline or end of text and must match as a whole:
    // "sym" is accepted, while "single" raises the keyword error. The scan position moves only
    // after the match.
    int end = in.scan;
    std::string w;
    while (in.buffer[end] && in.buffer[end] != ' ' && in.buffer[end] != '\t' && in.buffer[end] != '\n')
        w += char(std::toupper(static_cast<unsigned char>(in.buffer[end++])));
    if (w != "S" && w != "SYM") raise_cmd_error("##cbf_invkeyw");
    in.scan = end;
    return ppol_sym;
}

// Looks at the first character without consuming it. A leading '-' therefore counts as a polarity
// before the evaluator can take it as the sign of a time, and a word that starts with S goes to
// read_polarity, which accepts or rejects it.
bool polarity_next() {
    const char c = skip_blanks();
    return c == '+' || c == '-' || c == 'S' || c == 's';
}

// A width: Time or empty; false when empty.
bool read_time(int64_t* out) {
    // An empty argument leaves *out untouched, so callers must look at the result before they use
    // the time.
    const uint32_t type = args_value_checked(uint32_t(tm_time) | uint32_t(tm_empty));
    if (type & tm_empty) return false;
    *out = par_result().value.i;
    return true;
}

// A period: ON, OFF or a Time.
void read_period(sx_pulse_settings& s) {
    // ON and OFF change just the switch and keep the stored period, so a later ON brings the old
    // period back. A time sets the period and turns it on, and an empty argument changes neither.
    uint8_t on = s.period_on;
    if (args_match_on_off(&on)) {
        s.period_on = on;
        return;
    }
    int64_t t = 0;
    if (read_time(&t)) {
        if (t < 0) raise_value_too_small();
        s.period = t;
        s.period_on = 1;
    }
}

// With the symmetric polarity the width follows from the period, so an explicit width cannot stand
// beside it. Setting one moves SYM to '-' and leaves '+' and '-' as they are. Zero is accepted, a
// negative time is not.
void set_width(sx_pulse_settings& s, int64_t t) {
    if (t < 0) raise_value_too_small();
    s.width = t;
    if (s.polarity == ppol_sym) s.polarity = ppol_minus;
}

// The settings must be stored before the send, because send_image works on the stored copy and
// rounds it in place.
void apply(int k, const sx_pulse_settings& s) {
    pcopy(k).settings = s;
    send_image(k, sxr_pulse_image);
}

// Accepts a polarity alone, or a width followed by a polarity or by a period with an optional
// polarity, as in "10us 50us +". The polarity is read last so that it wins over the change from
// SYM in set_width. Parsing works on a local copy, so input that fails halfway leaves the stored
// settings as they were.
void pulse_run(int k) {
    sx_pulse_settings s = pcopy(k).settings;
    if (polarity_next()) {
        s.polarity = uint8_t(read_polarity());
    } else {
        int64_t t = 0;
        if (read_time(&t)) set_width(s, t);
        if (polarity_next()) {
            s.polarity = uint8_t(read_polarity());
        } else {
            read_period(s);
            if (polarity_next()) s.polarity = uint8_t(read_polarity());
        }
    }
    if (done_parsing()) return;
    apply(k, s);
}

void width_run(int k) {
    sx_pulse_settings s = pcopy(k).settings;
    int64_t t = 0;
    const bool given = read_time(&t);
    if (given) set_width(s, t);
    // An empty width sends nothing, unlike an empty period in period_run, which sends the current
    // image again.
    if (done_parsing() || !given) return;
    apply(k, s);
}

void period_run(int k) {
    sx_pulse_settings s = pcopy(k).settings;
    read_period(s);
    if (done_parsing()) return;
    apply(k, s);
}

void busa_run(int k) {
    uint8_t v = pcopy(k).settings.busa;
    args_on_off_end(&v);
    if (!cmd_executing()) return;
    sx_pulse_settings s = pcopy(k).settings;
    s.busa = v;
    apply(k, s);
}

void single_run(int k) {
    const uint32_t type = args_value_prompted("<count>", 1);
    int64_t n = par_result().value.i;
    if (type & tm_empty) n = 1;
    if (done_parsing()) return;
    const sx_pulse_settings& s = pcopy(k).settings;
    // A single pulse is sent only while the period is off. The test comes after the argument
    // check, so wrong input is still reported when there is nothing to send.
    if (probe_absent(k) || s.period_on) return;
    uint32_t last = 0;
    // A count of zero or less sends no pulse. The first pulse goes out without a wait, so the
    // starting value of last is never compared with the clock.
    for (int64_t i = 0; i < n; ++i) {
        if (i > 0) {
            // At most wait_ms sleeps of a millisecond, so that a clock that
            // stands still cannot hold the command.
            const uint32_t wait_ms = uint32_t(s.width / 12'800'000 + 1);
            // Times count 12,800 units per microsecond, so 12,800,000 units are one millisecond. A
            // width of 2.5 ms is 32,000,000 units and gives 2 + 1 = 3 ms, which is longer than the
            // pulse itself. The unsigned difference stays right when the millisecond counter
            // wraps.
            for (uint32_t slept = 0; ticks_ms() - last < wait_ms && slept < wait_ms; ++slept) {
                if (check_user_break()) {
                    print_interrupted();
                    return;
                }
                sleep_ms(1);
            }
        }
        send_image(k, sxr_pulse_single);
        last = ticks_ms();
    }
}

void reset_run(int k) {
    if (done_parsing()) return;
    if (k == pk_device) sx_pulse_reset();
    else sx_pulse_probe_reset();
}

// --- the pulse window ---------------------------------------------------------------

enum : int32_t { pk_label = 0, pk_check = 1, pk_radio = 2, pk_frame = 4, pk_button = 9, pk_edit = 10 };

int time_text(char* text, int capacity, int64_t t) {
    const std::string s = time_compact(t);
    // The capacity excludes the terminating zero, hence the + 1. The result is the full text
    // length, even when the text was cut to fit.
    return std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
}
// The callback receives no copy index, so the index is a template argument and each copy has its
// own function; build_window picks it from the arrays below by k. Modes other than the text
// request are answered with 0.
template <int K>
int width_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? time_text(text, capacity, pcopy(K).settings.width) : 0;
}
template <int K>
int period_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? time_text(text, capacity, pcopy(K).settings.period) : 0;
}
constexpr panel_callback width_fields[2] = {width_field<pk_device>, width_field<pk_probe>};
constexpr panel_callback period_fields[2] = {period_field<pk_device>, period_field<pk_probe>};

panel_element element(int right, int left, int top, int32_t kind, panel_callback cb, int32_t value, const char* label,
                      const char* command = nullptr, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(1, right, -1, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}

// The window's commands name the group PULSE: with the window's device
// prefix they reach the copy that is valid in that device's table (in the
// debugger, the probe's group is valid only while the emulator's own pulse
// group is not).
void build_window(int k) {
    pulse_copy& p = pcopy(k);
    std::vector<panel_element>& v = p.elements;
    v.clear();
    v.push_back(element(12, 0, 0, pk_button, nullptr, 0, "Single", "PULSE.S"));
    v.push_back(element(12, 0, 1, pk_check, nullptr, 1, "BusA", "PULSE.BUSA", &p.settings.busa));
    // The three polarity buttons share one variable and differ in their value, so the window shows
    // the stored polarity without a callback. The OFF and ON buttons below do the same with
    // period_on.
    v.push_back(element(12, 0, 2, pk_radio, nullptr, ppol_plus, "+", "PULSE.P +", &p.settings.polarity));
    v.push_back(element(12, 0, 3, pk_radio, nullptr, ppol_minus, "-", "PULSE.P -", &p.settings.polarity));
    v.push_back(element(12, 0, 4, pk_radio, nullptr, ppol_sym, "Sym", "PULSE.P S", &p.settings.polarity));
    v.push_back(element(12, 0, 5, pk_label, nullptr, 0, "Width"));
    v.push_back(element(12, 0, 6, pk_edit, width_fields[k], 16, nullptr, "PULSE.W "));
    v.push_back(panel_element_make(1, 12, 10, 0, 7, pk_frame, nullptr, 0, "pulse"));
    v.push_back(element(11, 1, 8, pk_radio, nullptr, 0, "OFF", "PULSE.PER OFF", &p.settings.period_on));
    v.push_back(element(11, 1, 9, pk_radio, nullptr, 1, "ON", "PULSE.PER ON", &p.settings.period_on));
    v.push_back(element(12, 0, 11, pk_label, nullptr, 0, "PERiod"));
    v.push_back(element(12, 0, 12, pk_edit, period_fields[k], 16, nullptr, "PULSE.PER "));
    // The empty element ends the list. state_run hands over just the address of the first element,
    // without a count, so this entry must stay last.
    v.push_back(panel_element{});
}

constexpr int32_t pulse_window_key = 0x50554C57;  // "PULW"; the debugger's copy "PULW" + 1

void state_run(int k) {
    if (done_parsing()) return;
    const int32_t key = pulse_window_key + k;
    // An open window of this copy still points into the elements that build_window is about to
    // clear and refill, so it must be closed first. The loop stops right after the close, because
    // closing may change the list being walked.
    for (window_record* v : windows().list)
        if (v->key == key) {
            win_close(v);
            break;
        }
    build_window(k);
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return;
    w->view.panel_list = pcopy(k).elements.data();
    w->view.panel_mode = 1;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

// The command table stores handlers that take only the call record, so the copy index travels as a
// template argument from the table to the shared run functions.
template <int K> void state_cmd(const cmd_call&) { state_run(K); }
template <int K> void single_cmd(const cmd_call&) { single_run(K); }
template <int K> void pulse_cmd(const cmd_call&) { pulse_run(K); }
template <int K> void width_cmd(const cmd_call&) { width_run(K); }
template <int K> void period_cmd(const cmd_call&) { period_run(K); }
template <int K> void busa_cmd(const cmd_call&) { busa_run(K); }
template <int K> void reset_cmd(const cmd_call&) { reset_run(K); }

// Both copies: the same keywords and sub-command help topics.
template <int K>
constexpr command_record pulse_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd<K>, "sx:pulse."),
    cmd_command({"S", "SINGLE"}, single_cmd<K>, "sx:pulse.s"),
    cmd_command({"P", "PULSE"}, pulse_cmd<K>, "sx:pulse.p"),
    cmd_command({"W", "WIDTH"}, width_cmd<K>, "sx:pulse.w"),
    cmd_command({"PER", "PERIOD"}, period_cmd<K>, "sx:pulse.per"),
    cmd_command({"BA", "BUSA"}, busa_cmd<K>, "sx:pulse.ba"),
    cmd_command({"RES", "RESET"}, reset_cmd<K>, "sx:pulse.res"),
    cmd_end(),
};

template <int K>
void pulse_root(const cmd_call&) {
    msg_show_command_info(pulse_info_text(pcopy(K).settings).c_str());
    cmd_record_dispatch(pulse_table<K>);
    // The text is built again after the dispatch, because the sub-command may have changed the
    // settings and the image step may have rounded them.
    msg_show_command_info(pulse_info_text(pcopy(K).settings).c_str());
}

constexpr command_record pulse_rows[] = {
    cmd_command({"PULS", "PULSE"}, pulse_root<pk_device>, "sx:puls").with_table(pulse_table<pk_device>),
    cmd_end(),
};

// The debugger's copy: typed as PULSEPROBE, or as PULSE while the
// emulator's own pulse group (found first) is not valid. Locked until the
// hand-over between the analyser copies frees it.
constexpr command_record pulse_probe_rows[] = {
    cmd_command({"PULSEPROBE", "PULSE"}, pulse_root<pk_probe>, "sx:pulse")
        .with_table(pulse_table<pk_probe>)
        .no_softkey()
        .starts_locked(),
    cmd_end(),
};

std::vector<std::string> store_lines(int k) {
    if (probe_absent(k)) return {};
    // PULSE.RESET comes first, so the lines after it need to state only what differs from a known
    // start: a period that is off is simply left out. The polarity ends its line, where pulse_run
    // reads it after the width, so SYM survives reading back.
    const sx_pulse_settings& s = pcopy(k).settings;
    std::string line = "PULSE.PULSE " + time10(s.width);
    if (s.period_on) line += " " + time10(s.period);
    line += s.polarity == ppol_plus ? " +" : s.polarity == ppol_minus ? " -" : " SYM";
    return {"PULSE.RESET", line, std::string("PULSE.BUSA ") + (s.busa ? "ON" : "OFF"), ""};
}

}  // namespace

sx_pulse_settings& sx_pulse() { return pcopy(pk_device).settings; }
sx_pulse_settings& sx_pulse_probe() { return pcopy(pk_probe).settings; }
// Puts both copies back to their defaults in memory and sends nothing to the probe.
void sx_pulse_system_reset() { g_sx_pulse = sx_pulse_module{}; }

std::string pulse_info_text(const sx_pulse_settings& s) {
    std::string t = "width:" + time10(s.width);
    if (s.period_on) t += " period:" + time10(s.period);
    t += std::string(" pol: ") + (s.polarity == ppol_plus ? '+' : '-');
    return t;
}

// Turns times into 16-bit counts of the base period, dividing by ten until they fit and collecting
// the divisor in scale, then writes the settings back as the counts express them. A unit of 128
// with a width of 12,800 gives a count of 100 and a scale of 1.
std::array<uint8_t, 8> pulse_build_image(sx_pulse_settings& s, int64_t unit, bool trigger_e_set) {
    if (unit <= 0) unit = 128;
    const bool sym = s.polarity == ppol_sym;
    int64_t w = 0, scale = 1;
    bool width_scaled = false;
    if (sym) {
        // The width field carries half the period in the system's unit.
        w = s.period / 2;
    } else {
        // Example with unit 128: 10 ms is 128,000,000 units or 1,000,000 counts, which becomes
        // 100,000 and then 10,000 with scale 100. Each division drops the remainder, so the width
        // can only get shorter.
        w = s.width / unit;
        while (w > 65'535) w /= 10, scale *= 10;
        width_scaled = scale > 1;
    }
    int64_t p = 0;
    if (s.period_on) {
        // The period starts from the scale the width needed, since the image has one scale field
        // for both. With scale 100, a period of 50 ms is 5,000,000 counts and becomes 50,000. For
        // SYM the count is that of half a period.
        p = (s.period / unit) / scale;
        if (sym) p /= 2;
        // The limit is 65,536 and not 65,535 because the field holds the count minus one. When the
        // period needs a larger scale, a scaled width must shrink with it; an unscaled width keeps
        // counting plain base periods.
        while (p > 65'536) {
            p /= 10;
            scale *= 10;
            if (width_scaled) w /= 10;
        }
    }
    std::array<uint8_t, 8> im{};
    im[0] = uint8_t(w), im[1] = uint8_t(w >> 8);
    // Period and scale are stored minus one, low byte first: a scale of 1 is written as 0, and a
    // period that is off has p = 0 and is written as 0xFFFF, with pib_period_on clear.
    const uint16_t pm1 = uint16_t(p - 1);
    im[2] = uint8_t(pm1), im[3] = uint8_t(pm1 >> 8);
    const uint16_t sm1 = uint16_t(scale - 1);
    im[4] = uint8_t(sm1), im[5] = uint8_t(sm1 >> 8);
    im[6] = uint8_t((s.period_on ? pib_period_on : 0) | (s.busa ? pib_busa : 0) | (sym ? pib_sym : 0) |
                    (width_scaled ? pib_width_scaled : 0));
    im[7] = uint8_t(((s.polarity & 3) << 5) | (trigger_e_set ? pib_trigger_e : 0));
    // Reports the width the counts really give. With unit 128 a width of 1,000 is 7 counts and
    // becomes 896. A scaled width is multiplied by the final scale, which the period loop may have
    // raised.
    if (!sym) s.width = (width_scaled ? scale : 1) * unit * w;
    if (s.period_on) {
        // For SYM p counts half a period, so it gives the width and twice it gives the period.
        // With unit 128 a period of 128,000 yields p = 500, a width of 64,000 and a period of
        // 128,000 again.
        const int64_t v = scale * unit * p;
        if (sym) s.width = v, s.period = 2 * v;
        else s.period = v;
    }
    return im;
}

void sx_pulse_reset() {
    pcopy(pk_device).settings = sx_pulse_settings{};
    send_image(pk_device, sxr_pulse_image);
}

// While the SX device's analyser holds the probe, send_image drops the request, so this resets the
// stored settings and leaves the pulse output of the other copy alone.
void sx_pulse_probe_reset() {
    pcopy(pk_probe).settings = sx_pulse_settings{};
    send_image(pk_probe, sxr_pulse_image);
}

const command_record* sx_pulse_rows() { return pulse_rows; }
const command_record* sx_pulse_probe_rows() { return pulse_probe_rows; }

std::vector<std::string> sx_pulse_store_lines() { return store_lines(pk_device); }
std::vector<std::string> sx_pulse_probe_store_lines() { return store_lines(pk_probe); }

}  // namespace ksx

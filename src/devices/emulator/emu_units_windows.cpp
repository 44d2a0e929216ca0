/*
 * Builds and opens the panel windows for the trigger pod, the exception unit, the two pulse
 * generators and the exception lines. An open function first fills its element list and then hands
 * it to open_panel, which closes a window with the same key and points a new one at the list.
 * Elements can carry a command string, a pointer to a settings byte or a callback; the callbacks
 * here read the settings and answer with text, a state or a command, without changing the settings
 * themselves. The lists are shared state and must outlive the windows that show them.
 */
#include "devices/emulator/emu_units_windows.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "core/timing.h"
#include "devices/device_text.h"
#include "devices/emulator/emu_units.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// Element kinds of the panels below.
enum : int32_t {
    // These numbers are passed to panel_element_make as they are, so they have to agree with the
    // panel code.
    pk_label = 0,
    pk_check = 1,
    pk_radio = 2,
    pk_frame = 4,
    pk_callback_radio = 7,
    pk_button = 9,
    pk_edit = 10,
    pk_text = 11,
};

// Panel modes: the elements every window shows, and those shown only while
// the trigger pod answers.
enum : uint16_t { pm_always = 1, pm_pod = 2 };

// The keys must differ from each other: open_panel finds the window to replace by its key, and
// emu_units_windows_reset uses the keys to see whether a list is still in use.
constexpr int32_t trpod_window_key = 0x54504F44;    // "TPOD"
constexpr int32_t exception_window_key = 0x58535457; // "XSTW"
constexpr int32_t pulse_window_key = 0x45504C53;     // "EPLS"
constexpr int32_t pulse2_window_key = 0x45503253;    // "EP2S"
constexpr int32_t lines_window_key = 0x584C494E;     // "XLIN"

// The element lists of the open windows (they point at the units'
// settings, which live as long as the program).
struct emu_units_windows_state {
    std::vector<panel_element> trpod, exception, pulse, pulse2, lines;
};
// A list stays filled after its window closes, until the next build of that window or
// emu_units_windows_reset.
emu_units_windows_state g_emu_units_windows;

// Makes an element without a bottom edge of its own (-1), unlike frame. The label, command and
// variable are kept as plain pointers, so callers pass string literals and settings that stay in
// place.
panel_element element(uint16_t mode, int right, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                      const char* label, const char* command = nullptr, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(mode, right, -1, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}
// The edges come in the order right, bottom, left, top: frame(24, 6, 0, 1, "mode") runs from
// column 0 to 24 and from row 1 to 6.
panel_element frame(int right, int bottom, int left, int top, const char* title) {
    return panel_element_make(pm_always, right, bottom, left, top, pk_frame, nullptr, 0, title);
}

// The capacity counts characters without the closing zero, so the buffer needs capacity + 1 bytes.
// The result is the full length of s even when the copy was cut short, and 0 for an empty string.
int copy_text(char* text, int capacity, const std::string& s) {
    return std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
}

// Opens (or reopens) the panel window of `key` over `elements`.
window_record* open_panel(int32_t key, std::vector<panel_element>& elements, uint16_t mode,
                          int (*draw)(window_record*)) {
    for (window_record* v : windows().list)
        if (v->key == key) {
            // The loop ends right after the close, so it does not walk on through a list that the
            // close may have changed.
            win_close(v);
            break;
        }
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return nullptr;
    // The window gets a bare pointer without a count. The list must therefore be complete before
    // this call, because a later push_back could move its storage, and it needs the empty element
    // that the builders put last.
    w->view.panel_list = elements.data();
    w->view.panel_mode = mode;
    // Without a draw function of its own the window keeps the one it was opened with.
    if (draw) w->on_draw = draw;
    w->update_flags |= wu_live;
    // Measuring is given just the window, so the list and the mode have to be set before it.
    panel_measure(w);
    win_output_done();
    return w;
}

// --- the trigger pod ---------------------------------------------------------------------

// A bit button's value: bits 0-2 the bit number, bit 3 the clock pattern,
// bit 4 the value the button stands for.
constexpr int32_t bit_clock = 0x8, bit_one = 0x10;

// The value a bit shows: 0, 1, or -1 for don't care.
int shown_bit(const trpod_settings& p, int32_t v) {
    const uint32_t bit = 1u << (v & 7);
    const uint32_t value = v & bit_clock ? p.clock : p.data;
    const uint32_t mask = v & bit_clock ? p.clock_mask : p.data_mask;
    // The mask wins over the value. The -1 equals neither 0 nor 1, so both buttons of a don't care
    // bit show as off.
    if (mask & bit) return -1;
    return (value & bit) ? 1 : 0;
}

// State: on when the bit shows this button's value. Activation: a press on
// the value shown makes the bit don't care, another sets it.
int bit_button(const panel_element* e, char* text, int capacity, int mode) {
    const trpod_settings& p = emu_units().trpod;
    const int want = e->value & bit_one ? 1 : 0;
    if (mode == panel_cb_state) return shown_bit(p, e->value) == want ? 1 : 0;
    // Modes other than state and activation are answered with 0 and leave the text untouched.
    if (mode != panel_cb_activate) return 0;
    const uint32_t bit = 1u << (e->value & 7);
    const bool clock = e->value & bit_clock;
    uint32_t value = clock ? p.clock : p.data;
    uint32_t mask = clock ? p.clock_mask : p.data_mask;
    // With data 0x05 and an empty mask, pressing "1" of bit 0 matches the value shown and sets
    // mask bit 0. Pressing "0" instead gives data 0x04 with the mask still empty. From don't care
    // either button differs from -1, so the press clears the mask bit and sets the value.
    if (shown_bit(p, e->value) == want) {
        mask |= bit;
    } else {
        mask &= ~bit;
        value = want ? value | bit : value & ~bit;
    }
    char pattern[48] = {};
    // The formatter's result is used as the text length, and the closing zero goes there. Both
    // numbers are cut to eight bits, the width of the patterns shown.
    pattern[format_binary_mask_0y(pattern, value & 0xFF, mask & 0xFF)] = 0;
    // The press only writes a TP.C or TP.D command into the text; value and mask are local copies,
    // so the setting changes when that command is run.
    return std::snprintf(text, size_t(capacity) + 1, "%s%s", clock ? "TP.C " : "TP.D ", pattern) > 0;
}

int trpod_time_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? copy_text(text, capacity, device_time_text(emu_units().trpod.time)) : 0;
}

// The status byte as eight binary digits after a blank.
int trpod_status_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    std::string s = " ";
    // Bit 7 comes first, so a status of 0x05 reads " 00000101": nine characters, the number given
    // to this element in build_trpod_window.
    for (int b = 7; b >= 0; --b) s += (emu_units().trpod.status >> b) & 1 ? '1' : '0';
    return copy_text(text, capacity, s);
}

int trpod_strip_field(const panel_element*, char* text, int capacity, int mode) {
    // Takes exactly ten characters, so the strip needs no closing zero; a zero among them would
    // end the copied text early.
    return mode == panel_cb_text ? copy_text(text, capacity, std::string(emu_units().trpod.strip, 10)) : 0;
}


// Labels and commands go in pairs, and the index is also the value compared with the mode setting.
// A new order must be made in both tables and must fit the numbering of that setting.
constexpr const char* mode_labels[] = {"DATA", "CLOCK", "SYNC", "LONGER", "SHORTER", "GLITCH+", "GLITCH-", "GLITCH"};
constexpr const char* mode_commands[] = {"TP.M DATA",    "TP.M CLOCK",   "TP.M SYNC",    "TP.M LONGER",
                                         "TP.M SHORTER", "TP.M GLITCH+", "TP.M GLITCH-", "TP.M GLITCH"};
constexpr const char* bit_labels[2] = {"  0  ", "  1  "};

// Fills the list from the top row down. Buttons and radios carry a whole command, while the edit
// field's command ends in a blank before its argument.
void build_trpod_window() {
    std::vector<panel_element>& v = g_emu_units_windows.trpod;
    trpod_settings& p = emu_units().trpod;
    v.clear();
    v.push_back(element(pm_always, 11, 0, 0, pk_button, nullptr, 0, "   OFF   ", "TP.OFF"));
    v.push_back(element(pm_always, 23, 12, 0, pk_button, nullptr, 0, "   ON    ", "TP.ON"));
    v.push_back(element(pm_always, 35, 24, 0, pk_button, nullptr, 0, "  RESet  ", "TP.RES"));
    v.push_back(frame(24, 6, 0, 1, "mode"));
    // Modes 0 to 3 fill the left column and 4 to 7 the right: m = 5 lands at column 12, row 2 + 5
    // % 4 = 3.
    for (int m = 0; m < 8; ++m)
        v.push_back(element(pm_always, m < 4 ? 12 : 23, m < 4 ? 1 : 12, 2 + m % 4, pk_radio, nullptr, m, mode_labels[m],
                            mode_commands[m], &p.mode));
    v.push_back(element(pm_always, 35, 25, 2, pk_label, nullptr, 0, "time"));
    v.push_back(element(pm_always, 41, 25, 3, pk_edit, trpod_time_field, 16, nullptr, "TP.T "));
    // Data and clock patterns, bit 7 on the left; the polarity beside them.
    const char* titles[2] = {"data", "clock"};
    const char* pol_plus[2] = {"TP.DPOL +", "TP.CPOL +"};
    const char* pol_minus[2] = {"TP.DPOL -", "TP.CPOL -"};
    uint8_t* polarity[2] = {&p.data_polarity, &p.clock_polarity};
    for (int c = 0; c < 2; ++c) {
        // The data frame takes rows 7 to 10 and the clock frame rows 11 to 14, which leaves row 15
        // for the status.
        const int top = 7 + c * 4;
        v.push_back(frame(57, top + 3, 0, top, titles[c]));
        for (int b = 7; b >= 0; --b) {
            // Every bit is 7 columns wide: bit 7 starts at column 1 and bit 0 at column 50, ending
            // at 57, the right edge of the frame.
            const int left = 1 + (7 - b) * 7;
            // The "0" button sits above the "1" button. They have no variable or fixed command,
            // since bit_button works out both state and command from the value.
            for (int one = 0; one < 2; ++one)
                v.push_back(element(pm_always, left + 7, left, top + 1 + one, pk_callback_radio, bit_button,
                                    b | (c ? bit_clock : 0) | (one ? bit_one : 0), bit_labels[one]));
        }
        v.push_back(element(pm_always, 63, 58, top + 1, pk_radio, nullptr, 0, "+", pol_plus[c], polarity[c]));
        v.push_back(element(pm_always, 63, 58, top + 2, pk_radio, nullptr, 1, "-", pol_minus[c], polarity[c]));
    }
    v.push_back(element(pm_always, 7, 0, 15, pk_label, nullptr, 0, "status"));
    // The status and the strip are marked pm_pod, so they disappear with the pod while their label
    // stays.
    v.push_back(element(pm_pod, 17, 7, 15, pk_text, trpod_status_field, 9, nullptr));
    v.push_back(element(pm_pod, 29, 18, 15, pk_text, trpod_strip_field, 10, nullptr));
    v.push_back(panel_element{});
}

// A negative address means that no pod was found.
uint16_t trpod_mode() { return emu_units().trpod_address >= 0 ? pm_always | pm_pod : pm_always; }

// The update: the status request and the hit strip while the pod answers.
int trpod_window_draw(window_record* w) {
    // The update runs first, so that the mode and the fields drawn below use the state it leaves
    // behind.
    trpod_update(ticks_ms());
    const uint16_t mode = trpod_mode();
    // A change of mode changes which elements are shown, so it asks for a redraw; an unchanged
    // mode does not.
    if (w->view.panel_mode != mode) {
        w->view.panel_mode = mode;
        w->update_flags |= wu_redraw;
    }
    return panel_on_draw(w);
}

// --- the exception unit and the pulse generators ---------------------------------------

int x_width_field(const panel_element*, char* text, int capacity, int mode) {
    // This and the four field functions after it ignore the element they get: a field is tied to
    // its setting by the callback chosen in the builder. The setting is read at each call, so the
    // text follows later changes.
    return mode == panel_cb_text ? copy_text(text, capacity, device_time_text(emu_units().exception.width)) : 0;
}
int x_period_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? copy_text(text, capacity, device_time_text(emu_units().exception.period)) : 0;
}
int pulse_width_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? copy_text(text, capacity, device_time_text(emu_units().pulse.width)) : 0;
}
int pulse_period_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? copy_text(text, capacity, device_time_text(emu_units().pulse.period)) : 0;
}
int pulse2_width_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? copy_text(text, capacity, device_time_text(emu_units().pulse2.width)) : 0;
}


void build_exception_window() {
    std::vector<panel_element>& v = g_emu_units_windows.exception;
    exception_settings& x = emu_units().exception;
    v.clear();
    // Both radios point at the same byte, and the one whose value (0 or 1) equals it is the one
    // that is on.
    v.push_back(element(pm_always, 10, 0, 0, pk_radio, nullptr, 0, "OFF", "X.OFF", &x.enabled));
    v.push_back(element(pm_always, 20, 11, 0, pk_radio, nullptr, 1, "ON", "X.ON", &x.enabled));
    v.push_back(element(pm_always, 31, 21, 0, pk_button, nullptr, 0, "Single", "X.S"));
    v.push_back(element(pm_always, 43, 32, 0, pk_button, nullptr, 0, "RESet", "X.RES"));
    v.push_back(frame(14, 6, 0, 1, "activate"));
    constexpr const char* lines[] = {"HRESET", "SRESET", "IRQ0", "IRQ7"};
    constexpr const char* activate[] = {"X.A HRESET", "X.A SRESET", "X.A IRQ0", "X.A IRQ7"};
    // The index ties label, command and settings byte together: k = 2 is IRQ0, "X.A IRQ0" and
    // x.activate[2], on row 4.
    for (int k = 0; k < 4; ++k)
        v.push_back(element(pm_always, 13, 1, 2 + k, pk_check, nullptr, 1, lines[k], activate[k], &x.activate[size_t(k)]));
    v.push_back(frame(29, 6, 15, 1, "enable"));
    v.push_back(element(pm_always, 28, 16, 2, pk_check, nullptr, 1, "HRESET", "X.E HRESET", &x.enable[0]));
    v.push_back(element(pm_always, 28, 16, 3, pk_check, nullptr, 1, "SRESET", "X.E SRESET", &x.enable[1]));
    v.push_back(frame(43, 8, 30, 1, "pulse"));
    constexpr const char* kinds[] = {"OFF", "HRESET", "SRESET", "IRQ0", "IRQ7"};
    constexpr const char* pulses[] = {"X.P OFF", "X.P HRESET", "X.P SRESET", "X.P IRQ0", "X.P IRQ7"};
    // OFF takes 0 here, so the lines are numbered one higher than in the activate group: IRQ0 is
    // 3, not 2.
    for (int k = 0; k < 5; ++k)
        v.push_back(element(pm_always, 42, 31, 2 + k, pk_radio, nullptr, k, kinds[k], pulses[k], &x.kind));
    v.push_back(element(pm_always, 14, 0, 7, pk_label, nullptr, 0, "width"));
    v.push_back(element(pm_always, 14, 0, 8, pk_edit, x_width_field, 16, nullptr, "X.W "));
    v.push_back(element(pm_always, 29, 15, 7, pk_label, nullptr, 0, "period"));
    v.push_back(element(pm_always, 29, 15, 8, pk_edit, x_period_field, 16, nullptr, "X.PER "));
    // Whether the period is on is a byte apart from its length, so the field above still shows the
    // length while the period is off.
    v.push_back(element(pm_always, 22, 15, 9, pk_radio, nullptr, 0, "OFF", "X.PER OFF", &x.period_on));
    v.push_back(element(pm_always, 29, 23, 9, pk_radio, nullptr, 1, "ON", "X.PER ON", &x.period_on));
    v.push_back(panel_element{});
}

// The commands a pulse generator's window runs.
struct pulse_commands {
    const char* single;
    const char* plus;
    const char* minus;
    const char* width;
    const char* reset;
};
constexpr pulse_commands pulse_group{"PULSE.S", "PULSE.P +", "PULSE.P -", "PULSE.W ", "PULSE.RES"};
constexpr pulse_commands pulse2_group{"PULSE2.S", "PULSE2.P +", "PULSE2.P -", "PULSE2.W ", "PULSE2.RES"};

// The rows both pulse windows start with: Single, the polarity, the width.
void pulse_head(std::vector<panel_element>& v, const pulse_commands& c, uint8_t* polarity, panel_callback width) {
    v.clear();
    v.push_back(element(pm_always, 12, 0, 0, pk_button, nullptr, 0, "Single", c.single));
    v.push_back(element(pm_always, 12, 0, 1, pk_radio, nullptr, 0, "+", c.plus, polarity));
    v.push_back(element(pm_always, 12, 0, 2, pk_radio, nullptr, 1, "-", c.minus, polarity));
    v.push_back(element(pm_always, 12, 0, 3, pk_label, nullptr, 0, "width"));
    v.push_back(element(pm_always, 12, 0, 4, pk_edit, width, 16, nullptr, c.width));
}

void build_pulse_window() {
    std::vector<panel_element>& v = g_emu_units_windows.pulse;
    pulse_settings& p = emu_units().pulse;
    pulse_head(v, pulse_group, &p.polarity, pulse_width_field);
    // Continues below the shared head: the period frame takes rows 5 to 8, and the field for its
    // length follows on row 10.
    v.push_back(frame(12, 8, 0, 5, "period"));
    v.push_back(element(pm_always, 11, 1, 6, pk_radio, nullptr, 0, "OFF", "PULSE.PER OFF", &p.period_on));
    v.push_back(element(pm_always, 11, 1, 7, pk_radio, nullptr, 1, "ON", "PULSE.PER ON", &p.period_on));
    v.push_back(element(pm_always, 12, 0, 9, pk_label, nullptr, 0, "PERiod"));
    v.push_back(element(pm_always, 12, 0, 10, pk_edit, pulse_period_field, 16, nullptr, "PULSE.PER "));
    v.push_back(element(pm_always, 12, 0, 12, pk_button, nullptr, 0, "RESet", pulse_group.reset));
    v.push_back(panel_element{});
}

void build_pulse2_window() {
    std::vector<panel_element>& v = g_emu_units_windows.pulse2;
    pulse2_settings& p = emu_units().pulse2;
    pulse_head(v, pulse2_group, &p.polarity, pulse2_width_field);
    // This window has no period rows, so RESet moves up to row 6.
    v.push_back(element(pm_always, 12, 0, 6, pk_button, nullptr, 0, "RESet", pulse2_group.reset));
    v.push_back(panel_element{});
}

// The exception lines without the unit: the reset and NMI groups.
void build_lines_window() {
    std::vector<panel_element>& v = g_emu_units_windows.lines;
    exception_lines_settings& x = emu_units().lines;
    v.clear();
    v.push_back(frame(24, 6, 0, 0, "  reset"));
    v.push_back(element(pm_always, 12, 1, 1, pk_button, nullptr, 0, "RESetOut ", "X.RESO"));
    v.push_back(element(pm_always, 23, 1, 2, pk_radio, nullptr, 0, "[:pulsehigh]    +    ", "X.RESPOL +", &x.reset_polarity));
    v.push_back(element(pm_always, 23, 1, 3, pk_radio, nullptr, 1, "[:pulselow]    -    ", "X.RESPOL -", &x.reset_polarity));
    // A check box has a byte to itself and stands for the value 1, so unlike the polarity radios
    // it is independent of its neighbours.
    v.push_back(element(pm_always, 23, 1, 4, pk_check, nullptr, 1, "RESDTR", "X.RESDTR", &x.resdtr));
    v.push_back(element(pm_always, 23, 1, 5, pk_check, nullptr, 1, "RESRTS", "X.RESRTS", &x.resrts));
    // The frame reaches row 7, one further than the reset group, because NMIBREAK adds a third
    // check box.
    v.push_back(frame(49, 7, 25, 0, "   nmi"));
    v.push_back(element(pm_always, 37, 26, 1, pk_button, nullptr, 0, " NMIOut  ", "X.NMIO"));
    v.push_back(element(pm_always, 48, 26, 2, pk_radio, nullptr, 0, "[:pulsehigh]    +    ", "X.NMIPOL +", &x.nmi_polarity));
    v.push_back(element(pm_always, 48, 26, 3, pk_radio, nullptr, 1, "[:pulselow]    -    ", "X.NMIPOL -", &x.nmi_polarity));
    v.push_back(element(pm_always, 48, 26, 4, pk_check, nullptr, 1, "NMIBREAK", "X.NMIBREAK", &x.nmibreak));
    v.push_back(element(pm_always, 48, 26, 5, pk_check, nullptr, 1, "NMIDTR", "X.NMIDTR", &x.nmidtr));
    v.push_back(element(pm_always, 48, 26, 6, pk_check, nullptr, 1, "NMIRTS", "X.NMIRTS", &x.nmirts));
    v.push_back(panel_element{});
}

}  // namespace

void emu_exception_lines_window_open() {
    build_lines_window();
    open_panel(lines_window_key, g_emu_units_windows.lines, pm_always, nullptr);
}

void emu_trpod_window_open() {
    build_trpod_window();
    // The pod's window is the one with a draw function and a mode that can change; the mode passed
    // here is just the starting one.
    open_panel(trpod_window_key, g_emu_units_windows.trpod, trpod_mode(), trpod_window_draw);
}

void emu_exception_window_open() {
    build_exception_window();
    open_panel(exception_window_key, g_emu_units_windows.exception, pm_always, nullptr);
}

void emu_pulse_window_open() {
    build_pulse_window();
    open_panel(pulse_window_key, g_emu_units_windows.pulse, pm_always, nullptr);
}

void emu_pulse2_window_open() {
    build_pulse2_window();
    open_panel(pulse2_window_key, g_emu_units_windows.pulse2, pm_always, nullptr);
}

void emu_units_windows_reset() {
    // One open window is enough to keep all five lists. A further window kind needs its key in
    // this test, or its list would be freed while still shown.
    for (window_record* v : windows().list)
        if (v->key == trpod_window_key || v->key == exception_window_key || v->key == pulse_window_key ||
            v->key == pulse2_window_key || v->key == lines_window_key)
            return;  // an open window still points at its list
    g_emu_units_windows = emu_units_windows_state{};
}

}  // namespace ksx

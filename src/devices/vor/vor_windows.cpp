#include "devices/vor/vor_windows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "cli/panel_dialog.h"
#include "cli/window_command.h"
#include "devices/vor/vor_commands.h"
#include "devices/vor/vor_frame.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {

// Window keys: "VOR" and a letter per window.
enum : int32_t {
    key_mode = 0x564F524D,   // "VORM"
    key_data = 0x564F5244,   // "VORD"
    key_pulse = 0x564F5250,  // "VORP"
    key_in = 0x564F5249,     // "VORI"
    key_out = 0x564F524F,    // "VORO"
    key_names = 0x564F524E,  // "VORN"
};

enum : int32_t {
    vor_pk_label = 0,
    vor_pk_radio = 2,
    vor_pk_frame = 4,
    vor_pk_radio_cb = 7,
    vor_pk_check_cb = 8,
    vor_pk_button = 9,
    vor_pk_edit = 10,
    vor_pk_choice = 19,
};

// The choice lists hold the 64 line labels (9 characters and a comma each).
constexpr int choice_capacity = 1024;

struct vor_windows_state {
    std::vector<panel_element> mode_elements, data_elements, pulse_elements;
    // The command texts the elements point at (a deque keeps them in place).
    std::deque<std::string> mode_commands, data_commands;
    // The choice lists of the counter input (MODE) and of the pulse line
    // (PULSE), and where their elements stand.
    std::string counter_list, pulse_list;
    size_t counter_at = 0, pulse_at = 0;
    bool data_inputs = false;               // the data panel shows the read-back inputs
    std::string data_labels_built;          // the line labels the data panel was laid out with
    std::array<std::string, 64> bit_labels; // the check boxes' labels
    // A press in an output bar: the line followed, the pointer's column at the press.
    int drag_line = -1, drag_column = 0;
    bool drag_moved = false;
};
vor_windows_state g_vor_windows;

std::string trimmed(const char* t) {
    std::string s = t;
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

panel_element element(int right, int left, int top, int32_t kind, panel_callback cb, int32_t value, const char* label,
                      const char* command = nullptr, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(1, right, -1, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}

// A command text kept as long as its panel's element list.
const char* keep(std::deque<std::string>& texts, const std::string& s) {
    texts.push_back(s);
    return texts.back().c_str();
}

constexpr const char* port_names[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};

// Reopens the keyed panel with the element list.
void open_panel(int32_t key, std::vector<panel_element>& v, int (*on_draw)(window_record*)) {
    panel_dialogs_close({key});
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return;
    w->view.panel_list = v.data();
    w->view.panel_mode = 1;
    w->update_flags |= wu_live;
    if (on_draw) w->on_draw = on_draw;
    panel_measure(w);
    win_output_done();
}

// A line chosen from a choice list by its label (a user name or the
// line's name): the line's own name, which the commands take.
std::string line_name_of_label(const char* text) {
    const std::string label = trimmed(text);
    const int i = vor_signal_find(label);
    if (i >= 0 && i < vor_signal_ports) return vor().signals[size_t(i)].name;
    return label;
}

// --- MODE -----------------------------------------------------------------------------

// A port's mode buttons: the keyword (also the label) and the port code it
// gives (mode 0-2, or 4 + edge kind), which the button compares.
struct mode_choice {
    const char* keyword;
    uint8_t code;
};
constexpr mode_choice mode_choices[] = {
    {"O", 0}, {"I", 1}, {"OE", 2}, {"IR", 4}, {"IF", 5}, {"ICR", 6}, {"ICF", 7},
};

// The counter input: its label shown; a choice runs "C.S " with the line.
int counter_choice(const panel_element*, char* text, int capacity, int mode) {
    const vor_state& s = vor();
    if (mode == panel_cb_text) {
        const uint8_t c = s.settings.counter_input;
        return panel_copy_text(text, capacity, c < vor_signal_ports ? s.signals[c].label : "");
    }
    if (mode != panel_cb_activate) return 0;
    return panel_copy_text(text, capacity, "C.S " + line_name_of_label(text));
}

// The lines the counter can take: port A's on the small module (its
// counter input goes up to A7), else all 64.
std::string counter_lines() {
    const vor_state& s = vor();
    if (!s.type_small) return s.signal_choices;
    std::string list;
    for (int i = 0; i < 8; ++i) list += std::string(s.signals[size_t(i)].label) + ",";
    return list;
}

std::string pulse_lines() { return "   none  ," + vor().signal_choices; }

// A choice list follows renamed lines: the panel's controls go out again
// with the new list.
void refresh_list(window_record* w, std::vector<panel_element>& v, size_t at, std::string& list,
                  const std::string& now) {
    if (list == now || at >= v.size()) return;
    list = now;
    v[at].label = list.c_str();
    panel_dialog_show(w, v.data(), 1, true);
}

int mode_draw(window_record* w) {
    vor_windows_state& g = g_vor_windows;
    refresh_list(w, g.mode_elements, g.counter_at, g.counter_list, counter_lines());
    return panel_on_draw(w);
}

int pulse_draw(window_record* w) {
    vor_windows_state& g = g_vor_windows;
    refresh_list(w, g.pulse_elements, g.pulse_at, g.pulse_list, pulse_lines());
    return panel_on_draw(w);
}

void build_mode_panel() {
    vor_windows_state& g = g_vor_windows;
    std::vector<panel_element>& v = g.mode_elements;
    v.clear();
    g.mode_commands.clear();
    g.counter_list = counter_lines();
    // A row per port: its letter, then a button per mode.
    constexpr int column = 6;
    for (int p = 0; p < 8; ++p) {
        const char* port = port_names[p];
        v.push_back(element(2, 0, p, vor_pk_label, nullptr, 0, port));
        for (int i = 0; i < 7; ++i) {
            const std::string command = std::string("MODE ") + port + " " + mode_choices[i].keyword;
            v.push_back(element(2 + (i + 1) * column, 2 + i * column, p, vor_pk_radio, nullptr, mode_choices[i].code,
                                mode_choices[i].keyword, keep(g.mode_commands, command), &vor().port_codes[size_t(p)]));
        }
    }
    v.push_back(element(7, 0, 9, vor_pk_label, nullptr, 0, "count"));
    g.counter_at = v.size();
    v.push_back(element(20, 8, 9, vor_pk_choice, counter_choice, choice_capacity, g.counter_list.c_str()));
    v.push_back(panel_element{});
}

// --- SET and GET ------------------------------------------------------------------------

const std::array<uint8_t, 8>& shown_data() {
    const vor_settings& s = vor().settings;
    return g_vor_windows.data_inputs ? s.input : s.output;
}

// A line's check box: on with its bit; a press sets the other level.
int line_check(const panel_element* e, char* text, int capacity, int mode) {
    const int line = e->value;
    const bool on = (shown_data()[size_t(line / 8)] >> (line % 8)) & 1;
    if (mode == panel_cb_state) return on ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    return panel_copy_text(text, capacity, std::string("S ") + vor().signals[size_t(line)].name + " " + (on ? "OFF" : "ON"));
}

// A port, pair, quad or the whole in hexadecimal (the value field of the
// selector whose index the element holds; the index, 64-78, is also the
// field's capacity, room enough for "0x" and 16 digits).
int hex_field(const panel_element* e, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    char buf[32] = {};
    format_hex_0x_u64(buf, vor_signal_value(e->value, shown_data()));
    return panel_copy_text(text, capacity, buf);
}

std::string line_labels() {
    std::string t;
    for (int i = 0; i < vor_signal_ports; ++i) t += vor().signals[size_t(i)].label;
    return t;
}

void build_data_panel() {
    vor_windows_state& g = g_vor_windows;
    std::vector<panel_element>& v = g.data_elements;
    v.clear();
    g.data_commands.clear();
    g.data_labels_built = line_labels();
    size_t widest = 2;
    for (int i = 0; i < vor_signal_ports; ++i) {
        g.bit_labels[size_t(i)] = trimmed(vor().signals[size_t(i)].label);
        widest = std::max(widest, g.bit_labels[size_t(i)].size());
    }
    const int box = int(widest) + 3;
    const int fields = 2 + 8 * box + 1;
    // Where the value fields stand: port, pair, quad and the whole, and how wide.
    constexpr int port_width = 6, pair_width = 8, quad_width = 12, all_width = 20;
    const int port_at = fields, pair_at = port_at + port_width + 1, quad_at = pair_at + pair_width + 1,
              all_at = quad_at + quad_width + 1;
    v.push_back(element(port_at + port_width, port_at, 0, vor_pk_label, nullptr, 0, "port"));
    v.push_back(element(pair_at + pair_width, pair_at, 0, vor_pk_label, nullptr, 0, "pair"));
    v.push_back(element(quad_at + quad_width, quad_at, 0, vor_pk_label, nullptr, 0, "quad"));
    v.push_back(element(all_at + all_width, all_at, 0, vor_pk_label, nullptr, 0, "all"));
    auto field = [&](int index, int left, int width, int top) {
        const std::string command = std::string("S ") + vor().signals[size_t(index)].name + " ";
        v.push_back(element(left + width, left, top, vor_pk_edit, hex_field, index, nullptr, keep(g.data_commands, command)));
    };
    for (int p = 0; p < 8; ++p) {
        const int top = p + 1;
        v.push_back(element(2, 0, top, vor_pk_label, nullptr, 0, port_names[p]));
        // Bit 7 first, as the state line shows a port.
        for (int bit = 7; bit >= 0; --bit) {
            const int line = p * 8 + bit, left = 2 + (7 - bit) * box;
            v.push_back(element(left + box, left, top, vor_pk_check_cb, line_check, line, g.bit_labels[size_t(line)].c_str()));
        }
        field(vor_signal_ports + p, port_at, port_width, top);
        if (p % 2 == 0) field(vor_signal_words + p / 2, pair_at, pair_width, top);
        if (p % 4 == 0) field(vor_signal_quads + p / 4, quad_at, quad_width, top);
        if (p == 0) field(vor_signal_all, all_at, all_width, top);
    }
    v.push_back(panel_element{});
}

// The window reads the status before each draw; a renamed line lays the
// panel out again.
int data_draw(window_record* w) {
    if (vor().presence == 1) vor_read_status();
    if (line_labels() != g_vor_windows.data_labels_built) {
        build_data_panel();
        panel_dialog_show(w, g_vor_windows.data_elements.data(), 1, true);
    }
    return panel_on_draw(w);
}

// --- PULSE ------------------------------------------------------------------------------

int pulse_line_choice(const panel_element*, char* text, int capacity, int mode) {
    const vor_state& s = vor();
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, s.pulse.line >= 0 ? s.signals[size_t(s.pulse.line)].label : "none");
    if (mode != panel_cb_activate) return 0;
    const std::string name = trimmed(text);
    return panel_copy_text(text, capacity, "PULS.SEL " + (name == "none" ? std::string() : line_name_of_label(text)));
}

int polarity_radio(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_activate) return 1;
    return mode == panel_cb_state && vor().pulse.polarity == e->value ? 1 : 0;
}

int periodic_radio(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_activate) return 1;
    return mode == panel_cb_state && int(vor().pulse.periodic) == e->value ? 1 : 0;
}

int time_text(char* text, int capacity, int64_t ticks) {
    char buf[40] = {};
    format_time_compact(buf, ticks);
    return panel_copy_text(text, capacity, buf);
}
int width_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? time_text(text, capacity, vor().pulse.width) : 0;
}
int period_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? time_text(text, capacity, vor().pulse.period) : 0;
}

void build_pulse_panel() {
    vor_windows_state& g = g_vor_windows;
    std::vector<panel_element>& v = g.pulse_elements;
    v.clear();
    g.pulse_list = pulse_lines();
    v.push_back(element(6, 0, 0, vor_pk_label, nullptr, 0, "line"));
    g.pulse_at = v.size();
    v.push_back(element(20, 7, 0, vor_pk_choice, pulse_line_choice, choice_capacity, g.pulse_list.c_str()));
    v.push_back(element(20, 0, 1, vor_pk_button, nullptr, 0, "Single", "PULS.S"));
    v.push_back(element(20, 0, 2, vor_pk_radio_cb, polarity_radio, 0, "+", "PULS.P +"));
    v.push_back(element(20, 0, 3, vor_pk_radio_cb, polarity_radio, 1, "-", "PULS.P -"));
    v.push_back(element(20, 0, 4, vor_pk_label, nullptr, 0, "width"));
    v.push_back(element(20, 0, 5, vor_pk_edit, width_field, 16, nullptr, "PULS.W "));
    v.push_back(panel_element_make(1, 20, 8, 0, 6, vor_pk_frame, nullptr, 0, "period"));
    v.push_back(element(19, 1, 7, vor_pk_radio_cb, periodic_radio, 0, "OFF", "PULS.PER OFF"));
    v.push_back(element(19, 1, 8, vor_pk_radio_cb, periodic_radio, 1, "ON", "PULS.PER ON"));
    v.push_back(element(20, 0, 9, vor_pk_edit, period_field, 16, nullptr, "PULS.PER "));
    v.push_back(panel_element{});
}

// --- IN.VIEW and OUT.VIEW --------------------------------------------------------------------

constexpr const char* input_mode_texts[4] = {"       ", "       ", "(diff) ", "(pdiff)"};
// Where a view's bar starts: label and blank (3), volts (5), mode text (7)
// and blanks.
constexpr int out_bar_column = 3 + 5 + 1;
constexpr int in_bar_column = out_bar_column + 7 + 1;

int view_draw(window_record* w, bool outputs) {
    vor_state& s = vor();
    win_select_region(region_scroll_all);
    const int lines = outputs ? 4 : 8;
    for (int n = 0; n < lines; ++n) {
        const int value = outputs ? s.settings.analog_out[size_t(n)] : vor_analog_in_value(n);
        char volts[8];
        char bar[vor_bar_cells + 2];
        vor_bar_text(value, bar);
        std::string line = std::string(outputs ? "O" : "I") + char('0' + n) + " " + vor_volts_text(value, volts) + " ";
        if (!outputs) {
            const uint8_t m = s.settings.analog_mode[size_t(n)];
            line += std::string(input_mode_texts[m < 4 ? m : 0]) + " ";
        }
        line += bar;
        out_position(0, n);
        out_text(line.data(), int(line.size()));
    }
    out_position(0, lines);
    win_clear_to_region_bottom();
    w->content_width = (outputs ? out_bar_column : in_bar_column) + vor_bar_cells + 1;
    w->content_height = lines;
    return 1;
}

int in_view_draw(window_record* w) { return view_draw(w, false); }
int out_view_draw(window_record* w) { return view_draw(w, true); }

// The content cell under the pointer.
void pointer_cell(const window_record* w, int* column, int* line) {
    const window_ops_state& m = mouse();
    *column = m.column - w->view.fixed_cols_shown + w->view.scroll_col;
    *line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
}

// Sets output `line` to the value under bar cell `cell`.
void set_output_at(int line, int cell) {
    if (cell < 0) cell = 0;
    if (cell > vor_bar_cells) cell = vor_bar_cells;
    vor_analog_out(line, vor_bar_value_at(cell));
}

int out_view_event(window_record* w, int code) {
    vor_windows_state& g = g_vor_windows;
    int column = 0, line = 0;
    pointer_cell(w, &column, &line);
    const int cell = column - out_bar_column;
    switch (code) {
        case 2:
            // A press in a bar sets the output there and starts following the pointer.
            g.drag_line = -1;
            if (line < 0 || line > 3 || cell < 0 || cell > vor_bar_cells) return 0;
            set_output_at(line, cell);
            g.drag_line = line;
            g.drag_column = column;
            g.drag_moved = false;
            w->update_flags |= wu_redraw;
            return 1;
        case hook_pointer_move:
            if (g.drag_line < 0) return 0;
            if (!g.drag_moved && std::abs(column - g.drag_column) <= 1) return 1;
            g.drag_moved = true;
            set_output_at(g.drag_line, cell);
            w->update_flags |= wu_redraw;
            return 1;
        case 3:
            g.drag_line = -1;
            return 0;
        case 4:
            // The command action: the line's OUT.S to complete.
            if (line < 0 || line > 3) return 0;
            win_execute_command_cb((std::string("OUT.S O") + char('0' + line) + " ").c_str());
            return 1;
        default: return 0;
    }
}

void open_view(bool outputs) {
    const int32_t key = outputs ? key_out : key_in;
    panel_dialogs_close({key});
    window_record* w = win_open_keyed(wo_text8, 0, 0, 0, 0, 0, key);
    if (!w) return;
    w->on_draw = outputs ? out_view_draw : in_view_draw;
    if (outputs) w->on_window_event = out_view_event;
    w->update_flags |= wu_live;
    w->on_draw(w);
    win_output_done();
}

// --- NAME.LIST ------------------------------------------------------------------------

constexpr int name_lines = vor_signal_inputs;  // the lines, ports and words

std::string centred9(const char* t) {
    const size_t n = std::min<size_t>(std::strlen(t), 9);
    std::string s(9, ' ');
    s.replace((9 - n) / 2, n, t, n);
    return s;
}

int names_draw(window_record* w) {
    win_select_region(region_scroll_all);
    out_position(0, 0);
    out_cstring("   pin   name");
    for (int i = 0; i < name_lines; ++i) {
        const vor_signal_record& r = vor().signals[size_t(i)];
        const std::string line = centred9(r.name) + r.label;
        out_position(0, i + 1);
        out_text(line.data(), int(line.size()));
    }
    out_position(0, name_lines + 1);
    win_clear_to_region_bottom();
    w->content_width = 18;
    w->content_height = name_lines + 1;
    return 1;
}

int names_event(window_record* w, int code) {
    if (code != 4) return 0;
    int column = 0, line = 0;
    pointer_cell(w, &column, &line);
    const int i = line - 1;
    if (i < 0 || i >= name_lines) return 0;
    win_execute_command_cb((std::string("NAME.S ") + vor().signals[size_t(i)].name + " ").c_str());
    return 1;
}

}  // namespace

const char* vor_volts_text(int value, char out[8]) {
    const int hundredths = (value * 1000 + 257) / 514;
    std::snprintf(out, 8, "%d.%02dV", (hundredths / 100) % 10, hundredths % 100);
    return out;
}

void vor_bar_text(int value, char out[vor_bar_cells + 2]) {
    // The scale: eleven tick marks, every fifth cell, alternating '|' and
    // ':'; the bar covers it up to the value.
    const int filled = (value * vor_bar_cells + 127) / 255;
    for (int c = 0; c <= vor_bar_cells; ++c) {
        char t = '.';
        if (c % 5 == 0) t = (c / 5) % 2 ? ':' : '|';
        out[c] = c < filled ? '#' : t;
    }
    out[vor_bar_cells + 1] = 0;
}

int vor_bar_value_at(int cell) { return (cell * 255 + vor_bar_cells / 2) / vor_bar_cells; }

void vor_windows_system_reset() { g_vor_windows = vor_windows_state{}; }

void vor_mode_window_open() {
    build_mode_panel();
    open_panel(key_mode, g_vor_windows.mode_elements, mode_draw);
}

void vor_data_window_open(bool inputs) {
    g_vor_windows.data_inputs = inputs;
    if (vor().presence == 1) vor_read_status();
    build_data_panel();
    open_panel(key_data, g_vor_windows.data_elements, data_draw);
}

void vor_pulse_window_open() {
    build_pulse_panel();
    open_panel(key_pulse, g_vor_windows.pulse_elements, pulse_draw);
}

void vor_analog_view_open(bool outputs) { open_view(outputs); }

void vor_name_list_open() {
    panel_dialogs_close({key_names});
    window_record* w = win_open_keyed(wo_text8, 0, 0, 0, 0, 0, key_names);
    if (!w) return;
    w->on_draw = names_draw;
    w->on_window_event = names_event;
    w->update_flags |= wu_live;
    names_draw(w);
    win_output_done();
}

}  // namespace ksx

/*
 * Implements the COUNT command group for four copies of a frequency and event counter, with its
 * panel window and its text-cell profile charts. Each copy has its own command table; the group's
 * root sets the locks on the rows and dispatches to a handler, which learns its copy from the
 * matched row. Handlers also run as a preview while a line is being entered, so they parse and
 * check first and act once the argument parser reports real execution. Panel buttons carry command
 * strings such as "C.I", so a click and a typed line lead to the same handlers. The element lists
 * behind the windows live in one global and are pointed at directly, which limits when they may be
 * rebuilt.
 */
#include "devices/counter/counter_commands.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "base/scaled_fmt.h"
#include "core/timing.h"
#include "devices/counter/profile_chart.h"
#include "devices/vor/vor_commands.h"
#include "devices/vor/vor_frame.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hostcmd/store.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// The copy number is put into each table row with param(C), so one handler serves all four copies
// and reads it back here.
int copy_of(const cmd_call& call) { return int(call.rec.value); }
// Seconds beyond any gate the module can time (the multiplication stays in range).
constexpr int64_t counter_max_gate_seconds = 1000000;
bool previewing() { return interp().execute_mode == exec_preview; }

// --- MODE ------------------------------------------------------------------------------

constexpr command_record mode_keywords[] = {
    cmd_value({"F", "FREQUENCY"}, cm_frequency).label("Frequency"),
    cmd_value({"P", "PERIOD"}, cm_period).label(" Period  "),
    cmd_value({"PL", "PULSLOW"}, cm_puls_low).label(" PulsLow "),
    cmd_value({"PH", "PULSHIGH"}, cm_puls_high).label("PulsHigh "),
    cmd_value({"EL", "EVENTLOW"}, cm_event_low).label("EventLow "),
    cmd_value({"EH", "EVENTHIGH"}, cm_event_high).label("EventHigh"),
    cmd_value({"EHO", "EVENTHOLD"}, cm_event_hold).label("EventHOld"),
    cmd_end(),
};

void show_mode(int copy) {
    msg_show_command_info((std::string("mode: ") + counter_mode_keyword(counter_of(copy).mode)).c_str());
}

// During preview the current mode is shown before the keyword is demanded, so it appears even
// while the argument is still missing. On execution the mode is printed once, after counter_apply
// has run.
void mode_cmd(const cmd_call& call) {
    const int copy = copy_of(call);
    if (previewing()) show_mode(copy);
    args_need_keyword(mode_keywords);
    const uint8_t m = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    counter_apply(copy, m);
    show_mode(copy);
}

// --- GATE, GO, INIT, AUTOINIT, OUT, RESET -----------------------------------------------

// The divider is a 16-bit field: gates that need a larger one are refused.
bool gate_fits(int64_t gate) {
    // Splits the gate into a count n and a divider d by moving factors of ten from one to the
    // other until n fits 16 bits. The divider goes 2, 20, 200, 2000, 20000, and the next step,
    // 200000, no longer fits. So n may start at up to 655359999: four divisions give 65535 with d
    // at 20000, while 655360000 needs a fifth and is refused.
    int64_t n = (gate / 2560) / 2;
    int64_t d = 2;
    while (n > 0xFFFF) {
        n /= 10;
        d *= 10;
    }
    return d <= 0xFFFF;
}

// A time, or a whole number of seconds ("C.G 0." is the endless gate of
// the counter window's button).
void gate_cmd(const cmd_call& call) {
    // The empty type is accepted so that a bare GATE parses without an error; it then leaves the
    // gate unchanged.
    const uint32_t type = args_value_typed(uint32_t(tm_time) | uint32_t(tm_int) | uint32_t(tm_empty), " <time>  ");
    const bool given = type != tm_empty;
    const int64_t value = given ? par_result().value.i : 0;
    if (given && value < 0) raise_value_too_small();
    // Must come before the multiplication below, which could otherwise overflow for a huge whole
    // number. A value typed as a time is already in ticks, so it skips this limit and is bounded
    // by gate_fits alone.
    if (type != tm_time && value > counter_max_gate_seconds) raise_value_too_large();
    const int64_t gate = type == tm_time ? value : value * counter_ticks_per_s;
    if (given && !gate_fits(gate)) raise_value_too_large();
    // Range errors are raised above this point, so they already show in the preview. A gate of 0
    // counts as given and passes gate_fits with n = 0 and d = 2.
    if (args_end() == exec_preview || !given) return;
    counter_of(copy_of(call)).gate = gate;
    // The restart follows the store so that the new measurement starts with the new gate.
    counter_restart(copy_of(call));
}

// counter_go hands back the result as text; an empty string means there is nothing to report and
// no message is shown.
void go_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    const std::string value = counter_go(copy_of(call));
    if (!value.empty()) msg_show_info(value.c_str());
}

void init_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    counter_restart(copy_of(call));
}

void show_autoinit(int copy) {
    msg_show_command_info(counter_of(copy).autoinit ? "autoinit is ON" : "autoinit is OFF");
}

// Prints the state before parsing, in preview as well as in execution, and a second time after the
// change. An executed command therefore shows the old and the new setting. args_on_off_end writes
// straight into the copy's record.
void autoinit_cmd(const cmd_call& call) {
    const int copy = copy_of(call);
    show_autoinit(copy);
    args_on_off_end(&counter_of(copy).autoinit);
    if (!cmd_executing()) return;
    show_autoinit(copy);
}

void show_bnc() { msg_show_command_info(counters().bnc ? "BNC is COUNTER" : "BNC is TRIGGER"); }

// The BNC flag is shared by all copies, unlike autoinit, which each copy has for itself. Changing
// it restarts only the copy whose command was used.
void out_cmd(const cmd_call& call) {
    show_bnc();
    args_on_off_end(&counters().bnc);
    if (!cmd_executing()) return;
    show_bnc();
    counter_restart(copy_of(call));
}

void reset_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    counter_reset(copy_of(call));
}

// --- the counter window --------------------------------------------------------------------

int& window_copy(window_record* w) { return *static_cast<int*>(w->priv); }

// Element kinds of the counter panel.
enum : int32_t {
    ck_check = 1,
    ck_radio = 2,
    ck_frame = 4,
    ck_callback_radio = 7,
    ck_button = 9,
    ck_edit = 10,
    ck_text = 11,
    ck_choice = 19,
};

// Panel modes: every window shows the common elements; the debugger's
// window adds the source buttons of its variant and, where those probes
// are there, the PROBE trace method's and the Dravonel probe's choosers.
enum : uint16_t {
    // These are separate bits because one window can show several sets at once. An element carries
    // the bits it belongs to, and the window's panel mode is the sum of those wanted.
    cpm_common = 1,
    cpm_emulator = 2,
    cpm_probe_none = 4,
    cpm_probe_a = 8,
    cpm_probe_b = 16,
    cpm_probe_chooser = 32,
    cpm_kordian_chooser = 64,
};
// A chooser's list: room for the 64 signal labels or a probe's channels.
constexpr int select_list_capacity = 2048;

// Whose channels a chooser lists.
enum chooser_source : int { cs_own, cs_probe, cs_kordian };
// Ties a choice element to the string that holds its list. The element is kept as an index, not a
// pointer, because the element vector reallocates while the panel is being built.
struct chooser {
    int at;                 // the element's place in the copy's list
    chooser_source source;
    std::string list;       // the element's label points into it
};

// Both arrays are indexed by copy. Open windows and the elements' labels hold raw pointers into
// them, so a list must not grow or be cleared while a window shows it.
struct counter_commands_state {
    std::array<std::vector<panel_element>, cc_copies> elements;
    std::array<std::vector<chooser>, cc_copies> choosers;
};
counter_commands_state g_counter_commands;

// The copy whose panel holds the element.
int copy_of_element(const panel_element* e) {
    // Panel callbacks receive only the element, so its address has to tell the copy. This works
    // only for elements inside the stored vectors; a local duplicate of an element would be taken
    // for the debugger's.
    for (int k = 0; k < cc_copies; ++k) {
        const std::vector<panel_element>& v = g_counter_commands.elements[size_t(k)];
        if (!v.empty() && e >= v.data() && e < v.data() + v.size()) return k;
    }
    return cc_debugger;
}

// The value line's fields: each shows its columns [left, right) of the
// value line.
int value_line_field(const panel_element* e, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    std::string line = counter_value_line(copy_of_element(e));
    // Pads to 76 columns, the right edge of the last field, so that substr never starts past the
    // end of a short line. The field from 35 to 43, for example, then always yields eight
    // characters.
    line.resize(76, ' ');
    const std::string part = line.substr(size_t(e->left), size_t(e->right - e->left));
    // The capacity does not count the terminating zero, hence the extra one here and in the other
    // text callbacks.
    return std::snprintf(text, size_t(capacity) + 1, "%s", part.c_str());
}

// The element's value: its gate code; greyed in the event modes.
int gate_radio(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_activate) return 1;
    if (mode != panel_cb_state) return 0;
    const counter_record& c = counter_of(copy_of_element(e));
    // The state is a pair of bits: 1 for switched on, 2 for greyed. A button can be both, so the
    // selected gate stays visible in an event mode.
    int st = c.gate_code == uint8_t(e->value) ? 1 : 0;
    if (counter_event_mode(c.mode)) st |= 2;
    return st;
}

// The gate time in the ten-character form while the gate is none of the
// buttons'.
int gate_field(const panel_element* e, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const counter_record& c = counter_of(copy_of_element(e));
    char gate[16] = {};
    // format_time10 returns the length it wrote, which places the terminator. With any other gate
    // code the buffer stays empty and so does the field.
    if (c.gate_code == cg_variable) gate[format_time10(gate, c.gate)] = 0;
    return std::snprintf(text, size_t(capacity) + 1, "%s", gate);
}

// PROfile only while the counter runs free, and only where the group has
// its profile (the logic-analyser probe and the stimulus generator).
int profile_button(const panel_element* e, char*, int, int mode) {
    const int copy = copy_of_element(e);
    const bool free = (copy == cc_sx || copy == cc_vor) && counter_is_free_running(copy);
    // A refused activation returns 0 in the same condition that greys the button with state 2, so
    // the two answers must be kept in step.
    if (mode == panel_cb_activate) return free ? 1 : 0;
    if (mode != panel_cb_state) return 0;
    return free ? 0 : 2;
}

// A chooser's list and current choice: the probe's counter channels or
// the stimulus generator's 64 line labels (SELECT), the PROBE trace
// method's or the Dravonel probe's channels.
std::string chooser_choices(int copy, chooser_source source, std::string* current) {
    // Clears the result first, since several paths below return without setting a choice. An empty
    // list is also a signal: debugger_panel_mode leaves out the chooser of a probe that has none.
    current->clear();
    const counter_shared& sh = counters();
    if (source == cs_probe) return sh.probe_select_choices ? sh.probe_select_choices(current) : std::string();
    if (source == cs_kordian) return sh.kordian_select_choices ? sh.kordian_select_choices(current) : std::string();
    if (copy == cc_sx) return sh.sx_select_choices ? sh.sx_select_choices(current) : std::string();
    if (copy != cc_vor) return {};
    const vor_state& s = vor();
    // The stored input can be beyond the port lines, which have labels here; in that case the
    // current choice stays empty.
    if (s.settings.counter_input < vor_signal_ports) *current = s.signals[s.settings.counter_input].label;
    if (!s.type_small) return s.signal_choices;
    // The small module counts port A's lines only.
    std::string list;
    // Every label is followed by a comma, including the last one.
    for (int i = 0; i < 8; ++i) list += std::string(s.signals[size_t(i)].label) + ",";
    return list;
}

std::string trimmed(const std::string& t) {
    // A text of spaces alone has no first character to find and gives an empty string; past that
    // test find_last_not_of is sure to succeed.
    const size_t b = t.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return t.substr(b, t.find_last_not_of(' ') - b + 1);
}

// Shows the current choice; a choice runs the chooser's command and its
// name (a line's label may be its user name: the line's own name is what
// SELECT takes).
int chooser_callback(chooser_source source, const panel_element* e, char* text, int capacity, int mode) {
    // The text buffer works in both directions. For panel_cb_text it receives the current choice;
    // for panel_cb_activate it comes in holding the picked label and goes out holding the command
    // to run.
    const int copy = copy_of_element(e);
    if (mode == panel_cb_text) {
        std::string current;
        chooser_choices(copy, source, &current);
        return std::snprintf(text, size_t(capacity) + 1, "%s", current.c_str());
    }
    if (mode != panel_cb_activate) return 0;
    // Takes a copy of the label, because the same buffer is overwritten with the command further
    // down.
    std::string name = trimmed(text);
    if (source == cs_own && copy == cc_vor && !name.empty()) {
        // Looks the label up to replace it with the line's own name. If no port line matches, the
        // label goes into the command as it was picked.
        const int i = vor_signal_find(name);
        if (i >= 0 && i < vor_signal_ports) name = vor().signals[size_t(i)].name;
    }
    const char* command = source == cs_probe ? "P.CSEL" : source == cs_kordian ? "I.CSEL" : "C.S";
    // Picking " X " from the own list, where no other name replaces it, gives "C.S X"; the same
    // pick from the probe's list gives "P.CSEL X".
    std::snprintf(text, size_t(capacity) + 1, "%s %s", command, name.c_str());
    return 1;
}
int select_chooser(const panel_element* e, char* text, int capacity, int mode) {
    return chooser_callback(cs_own, e, text, capacity, mode);
}
int probe_chooser(const panel_element* e, char* text, int capacity, int mode) {
    return chooser_callback(cs_probe, e, text, capacity, mode);
}
int kordian_chooser(const panel_element* e, char* text, int capacity, int mode) {
    return chooser_callback(cs_kordian, e, text, capacity, mode);
}

// Refreshes the choosers' lists (names change, channels come and go).
void refresh_choosers(int copy) {
    for (chooser& c : g_counter_commands.choosers[size_t(copy)]) {
        std::string current;
        c.list = chooser_choices(copy, c.source, &current);
        // The label has to be set again after each assignment, because the new list may have moved
        // the string's characters and left the old pointer dangling.
        g_counter_commands.elements[size_t(copy)][size_t(c.at)].label = c.list.c_str();
    }
}

// A source button of the debugger's window: on for the current source.
int source_radio(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_activate) return 1;
    if (mode != panel_cb_state) return 0;
    return counter_select_button_on(e->value, counter_of(cc_debugger).source) ? 1 : 0;
}

// The debugger window's panel mode for the present variant.
uint16_t debugger_panel_mode() {
    std::string current;
    // Exactly one of the four source bits is added to the common bit, plus a chooser bit for each
    // probe that offers channels. Trace-port variant 1 with the PROBE chooser gives 1 + 32 + 8 =
    // 41.
    uint16_t mode = cpm_common;
    if (!chooser_choices(cc_debugger, cs_probe, &current).empty()) mode |= cpm_probe_chooser;
    if (!chooser_choices(cc_debugger, cs_kordian, &current).empty()) mode |= cpm_kordian_chooser;
    // The emulator test comes first, so the trace-port variant is not asked for when it holds.
    if (counter_emulator_variant()) return mode | cpm_emulator;
    const int variant = counters().trace_port_variant ? counters().trace_port_variant() : 0;
    return mode | (variant == 1 ? cpm_probe_a : variant == 2 ? cpm_probe_b : cpm_probe_none);
}

// Takes the right edge before the left one, as panel_element_make does. The -1 stands where frames
// pass their bottom row. Elements made here belong to the common mode unless the caller changes
// mode_mask afterwards.
panel_element element(int right, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                      const char* label, const char* command = nullptr, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(1, right, -1, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}

const panel_element* build_counter_panel(int copy) {
    std::vector<panel_element>& v = g_counter_commands.elements[size_t(copy)];
    // The list is built once per copy and then reused, so windows of the same copy share it. Its
    // elements hold addresses of the counter's mode, autoinit and BNC variables, which must
    // therefore stay in place.
    if (!v.empty()) return v.data();
    counter_record& c = counter_of(copy);
    // The value line: marker, value, unit, input, multiplier, level.
    constexpr int fields[][2] = {{0, 1}, {2, 35}, {35, 43}, {43, 53}, {54, 63}, {63, 76}};
    for (const auto& f : fields)
        v.push_back(element(f[1], f[0], 0, ck_text, value_line_field, f[1] - f[0], nullptr));
    v.push_back(panel_element_make(1, 12, 9, 0, 1, ck_frame, nullptr, 0, "Mode"));
    constexpr const char* modes[] = {"C.M.F", "C.M.P", "C.M.PL", "C.M.PH", "C.M.EL", "C.M.EH", "C.M.EHO"};
    constexpr uint8_t mode_values[] = {cm_frequency, cm_period,     cm_puls_low,  cm_puls_high,
                                       cm_event_low, cm_event_high, cm_event_hold};
    for (int k = 0; k < 7; ++k)
        v.push_back(element(11, 1, 2 + k, ck_radio, nullptr, mode_values[k], counter_mode_label(mode_values[k]),
                            modes[k], &c.mode));
    v.push_back(panel_element_make(1, 25, 9, 13, 1, ck_frame, nullptr, 0, "Gate"));
    constexpr const char* gate_labels[] = {"  0.01 s ", "  0.1 s  ", "   1 s   ", "   10 s  ", " endless "};
    constexpr const char* gate_commands[] = {"C.G 0.01s", "C.G 0.1s", "C.G 1.0s", "C.G 10.s", "C.G 0."};
    constexpr uint8_t gate_codes[] = {cg_10ms, cg_100ms, cg_1s, cg_10s, cg_endless};
    for (int k = 0; k < 5; ++k)
        v.push_back(element(24, 14, 2 + k, ck_callback_radio, gate_radio, gate_codes[k], gate_labels[k],
                            gate_commands[k]));
    v.push_back(element(24, 14, 7, ck_edit, gate_field, 10, nullptr, "C.G "));
    v.push_back(panel_element_make(1, 38, 4, 26, 1, ck_frame, nullptr, 0, "init"));
    v.push_back(element(37, 27, 2, ck_button, nullptr, 0, "  Init   ", "C.I"));
    v.push_back(element(37, 27, 3, ck_check, nullptr, 1, "AutoInit ", "C.AI", &c.autoinit));
    v.push_back(panel_element_make(1, 38, 6, 26, 5, ck_frame, nullptr, 0, "out"));
    v.push_back(element(37, 27, 6, ck_check, nullptr, 1, "   OUT   ", "C.OUT", &counters().bnc));
    v.push_back(panel_element_make(1, 52, 4, 39, 1, ck_frame, nullptr, 0, "profile"));
    v.push_back(element(51, 40, 2, ck_button, profile_button, 0, "[:profile]PROfile", "Count.PROfile"));
    if (copy == cc_sx || copy == cc_vor) {
        v.push_back(panel_element_make(1, 76, 4, 53, 1, ck_frame, nullptr, 0, "Select"));
        // The index is taken before the push, so it names the element that the next line appends.
        // Inserting anything between the two lines would tie the list to the wrong element.
        g_counter_commands.choosers[size_t(copy)].push_back({int(v.size()), cs_own, {}});
        v.push_back(element(75, 54, 2, ck_choice, select_chooser, select_list_capacity, ""));
    }
    if (copy == cc_debugger) {
        // One frame per variant (the frame of the window's mode is shown),
        // the buttons in two columns.
        constexpr struct {
            uint16_t mode;
            bool emulator;
            int variant;
        } sets[] = {{cpm_emulator, true, 0}, {cpm_probe_none, false, 0}, {cpm_probe_a, false, 1}, {cpm_probe_b, false, 2}};
        for (const auto& set : sets) {
            v.push_back(panel_element_make(set.mode, 76, 9, 53, 1, ck_frame, nullptr, 0, "Select"));
            int k = 0;
            for (const counter_select_button& b : counter_select_buttons(set.emulator, set.variant)) {
                // Seven buttons fill a column, which gives 14 places in all. Button k = 9, for
                // example, lands in the column at 65, on row 2 + 9 % 7 = 4.
                const int column = k < 7 ? 54 : 65;
                panel_element e = element(column + 10, column, 2 + k % 7, ck_callback_radio, source_radio, b.index,
                                          b.label, b.command);
                // Replaces the common mode that element() sets, so the button shows only together
                // with the frame of its own variant.
                e.mode_mask = set.mode;
                v.push_back(e);
                ++k;
            }
        }
        // The choosers under the groups, each shown while its probe is there.
        v.push_back(panel_element_make(cpm_probe_chooser, 26, 12, 0, 10, ck_frame, nullptr, 0, "Probe"));
        g_counter_commands.choosers[size_t(copy)].push_back({int(v.size()), cs_probe, {}});
        v.push_back(panel_element_make(cpm_probe_chooser, 25, -1, 1, 11, ck_choice, probe_chooser,
                                       select_list_capacity, ""));
        v.push_back(panel_element_make(cpm_kordian_chooser, 52, 12, 26, 10, ck_frame, nullptr, 0, "Kordian"));
        g_counter_commands.choosers[size_t(copy)].push_back({int(v.size()), cs_kordian, {}});
        v.push_back(panel_element_make(cpm_kordian_chooser, 51, -1, 27, 11, ck_choice, kordian_chooser,
                                       select_list_capacity, ""));
    }
    // An empty element closes the list.
    v.push_back(panel_element{});
    // Has to follow the last push: choosers and elements no longer move from here on, so the label
    // pointers set now stay valid. Until this call the choice elements carry an empty label.
    refresh_choosers(copy);
    return v.data();
}

// The tick measures; the drawing formats the value, then the panel draws
// its fields from it.
int counter_window_on_draw(window_record* w) {
    const int copy = window_copy(w);
    // Runs before the panel is drawn, so the labels it reads already point at the fresh lists.
    refresh_choosers(copy);
    if (counter_window_tick(copy, false)) w->update_flags |= wu_redraw;
    counter_window_draw(copy);
    return panel_on_draw(w);
}

void view_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    const int copy = copy_of(call);
    counter_apply(copy, counter_of(copy).mode);
    // The private area is sized for the one int that window_copy reads. Since a window may be
    // reused, everything it needs is assigned again below.
    window_record* w = win_open(wo_panel | wo_reuse, 0, 0, 0, 0, sizeof(int));
    if (!w) return;
    window_copy(w) = copy;
    w->view.panel_list = build_counter_panel(copy);
    // Set when VIEW runs; the draw callback does not work it out again. List and mode both have to
    // be in place before panel_measure looks at the window.
    w->view.panel_mode = counter_panel_mode(copy);
    w->on_draw = counter_window_on_draw;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_clear_to_region_bottom();
    win_output_done();
}

// --- the profile chart window ---------------------------------------------------------------

constexpr int chart_rows = 12;
constexpr int chart_columns = 64;

// The window's private area holds just this pointer; the chart itself is a heap object owned by
// the window.
profile_chart*& chart_of(window_record* w) { return *static_cast<profile_chart**>(w->priv); }

// The chart drawn in text cells: one column per sample (the newest at the
// right), one row per pixel of height.
int chart_draw(window_record* w) {
    profile_chart* c = chart_of(w);
    if (!c) return 0;
    // The order matters: new samples are taken first, a counter that has stopped running free
    // loses its history, and only then are scaling, derived values and plot worked out from what
    // remains.
    profile_tick(*c, time_us());
    if (c->kind == pk_counter && !counter_is_free_running(c->copy)) profile_clear(*c);
    profile_autoscale_step(*c);
    profile_derive(*c);
    profile_plot(*c, chart_rows);
    win_select_region(region_scroll_all);
    std::vector<std::string> grid(chart_rows, std::string(chart_columns, ' '));
    for (size_t ch = 0; ch < c->channels.size(); ++ch) {
        for (int col = 0; col < chart_columns; ++col) {
            // Column 63 reads the slot just before the write position, and column 0 the one 64
            // slots back. Adding the ring size and taking the remainder again keeps the index
            // positive when the write position is below 64, where % alone would give a negative
            // result.
            const int at = ((c->write - chart_columns + col) % profile_ring + profile_ring) % profile_ring;
            const int64_t d = c->channels[ch].derived[size_t(at)];
            // A negative derived value leaves its cell blank.
            if (d < 0) continue;
            // Drops eight fraction bits, then shifts right for a positive magnitude and left for a
            // negative one. A derived value of 1280 gives 5 at magnitude 0, 2 at magnitude 1 and
            // 10 at magnitude -1.
            const int64_t y = c->mag_y >= 0 ? (d >> 8) >> c->mag_y : (d >> 8) << -c->mag_y;
            // Row 0 is the top, so a height of 5 goes to row 12 - 1 - 5 = 6. Heights of 12 and
            // more are held at the top row and marked with a caret.
            const int row = y >= chart_rows ? 0 : chart_rows - 1 - int(y);
            // The first channel is drawn with an asterisk and the others with a plus sign. Where
            // channels meet in a cell, the later one wins.
            grid[size_t(row)][size_t(col)] = y >= chart_rows ? '^' : char('*' + (ch ? 1 : 0));
        }
    }
    int line = 0;
    const std::string header = profile_unit_header(c->kind);
    out_position(0, line++);
    out_text(header.data(), int(header.size()));
    for (const std::string& row : grid) {
        out_position(0, line++);
        out_text(row.data(), int(row.size()));
    }
    std::string info = profile_info(*c, 0);
    // Padding to the chart's width overwrites what a longer info line left behind at the previous
    // draw; a text that is already longer is not cut.
    if (info.size() < size_t(chart_columns)) info.resize(size_t(chart_columns), ' ');
    out_position(0, line++);
    out_text(info.data(), int(info.size()));
    out_position(0, line);
    win_clear_to_region_bottom();
    // By now the count covers the header, 12 chart rows and the info line, which makes 14.
    w->content_height = line;
    w->content_width = chart_columns;
    return 1;
}

// Clearing the pointer after the delete matters because chart_draw tests it and returns early when
// it is null.
void chart_close(window_record* w) {
    delete chart_of(w);
    chart_of(w) = nullptr;
}

// Takes the chart by value and moves it to the heap only once a window exists, so a failed
// win_open leaves nothing to free. From then on chart_close is what releases it.
void open_chart(profile_chart c) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(profile_chart*));
    if (!w) return;
    chart_of(w) = new profile_chart(std::move(c));
    w->on_draw = chart_draw;
    w->on_close = chart_close;
    // Draws at once, so the first picture does not wait for the window's next refresh.
    chart_draw(w);
    win_output_done();
}

// [period] [scale]: the period factor and whether autoscale starts on.
uint32_t chart_arguments(bool* autoscale) {
    // Factor 1 applies when no period is given. A converted period is refused with two different
    // errors: a negative factor means too large, and zero means the value is not valid.
    uint32_t factor = 1;
    int64_t t = 0;
    const uint32_t type = args_value_typed(tm_time | tm_empty, " <period> ");
    if (type == tm_time) {
        t = par_result().value.i;
        const int f = counter_profile_period_factor(t);
        if (f < 0) raise_value_too_large();
        if (f == 0) raise_cmd_error("##cbf_invval");
        factor = uint32_t(f);
    }
    // Giving a scale starts the chart with autoscale off; leaving it out starts it on.
    const uint32_t scale = args_value_typed(tm_int | tm_empty, " <scale> ");
    *autoscale = scale == tm_empty;
    return factor;
}

void profile_cmd(const cmd_call& call) {
    // The debugger's copy samples the probe's event counter in the trace
    // views' PROfile window, which reads its own arguments.
    if (copy_of(call) == cc_debugger) {
        // Branches off before any argument is read, because the installed handler parses the whole
        // rest of the line itself.
        if (!counters().event_profile) raise_syntax_error_at_element();
        counters().event_profile(call);
        return;
    }
    bool autoscale = true;
    const uint32_t factor = chart_arguments(&autoscale);
    if (args_end() == exec_preview) return;
    profile_chart c;
    c.copy = copy_of(call);
    profile_start(c, pk_counter, factor, autoscale, time_us());
    open_chart(std::move(c));
}

// --- SELECT -------------------------------------------------------------------------------

void select_none(const cmd_call&) { args_end(); }

// The handler is installed through counter_set_sx_select. Without one, SELECT is answered with a
// syntax error.
void select_sx(const cmd_call& call) {
    if (!counters().sx_select) raise_syntax_error_at_element();
    counters().sx_select(call);
}

void select_vor(const cmd_call&) {
    const int s = vor_signal_argument();
    if (s >= vor_signal_ports || (s > 7 && vor().type_small)) raise_syntax_error_at_element();
    if (args_end() == exec_preview) return;
    vor_count_select(s);
}

// The values are the source numbers handed to counter_select_source.
constexpr command_record emulator_source_keywords[] = {
    cmd_value("ZEMBAL", 0).label(" ZEMBAL  "),
    cmd_value({"CC", "CPUCLOCK"}, 1),
    cmd_value({"BC", "CLOCK"}, 2).label("BusClock "),
    cmd_value({"CY", "CYCLE"}, 3),
    cmd_value({"T", "TRIGGER"}, 4),
    cmd_value({"EA", "EXTA"}, 5),
    cmd_value({"EB", "EXTB"}, 6),
    cmd_value({"P", "PULSE"}, 7),
    cmd_value("VCO", 8),
    cmd_end(),
};

// Made active by the trace-port variant (counter_enable_sources).
constexpr command_record probe_source_keywords[] = {
    cmd_value("ZEMBAL", 0).label(" ZEMBAL  "),
    cmd_value("CLOCK", 1),
    cmd_value("LW0", 2).starts_inactive(),
    cmd_value("LW1", 3).starts_inactive(),
    cmd_value("IW0", 4).starts_inactive(),
    cmd_value("IW1", 5).starts_inactive(),
    cmd_value("IW2", 6).starts_inactive(),
    cmd_value("IW3", 7).starts_inactive(),
    cmd_value("MCKO", 8).starts_inactive(),
    cmd_value("IAC1", 9).starts_inactive(),
    cmd_value("IAC2", 10).starts_inactive(),
    cmd_value("IAC3", 11).starts_inactive(),
    cmd_value("IAC4", 12).starts_inactive(),
    cmd_value("DAC1", 13).starts_inactive(),
    cmd_value("DAC2", 14).starts_inactive(),
    cmd_value("DCNT1", 15).starts_inactive(),
    cmd_value("DCNT2", 16).starts_inactive(),
    cmd_value("MCKO", 17).starts_inactive(),
    cmd_value({"C", "CLOCK"}, 18).starts_inactive().no_softkey(),
    cmd_value("DMA1", 19).starts_inactive(),
    cmd_value("DMA2", 20).starts_inactive(),
    cmd_end(),
};

void counter_enable_sources() {
    const int variant = counters().trace_port_variant ? counters().trace_port_variant() : 0;
    // Row position and source number are treated as the same thing, so the rows of
    // probe_source_keywords must stay in the order of their values, 0 to 20. A row added there
    // needs this bound raised too.
    for (int i = 0; i <= 20; ++i) cmd_table_set_invalid_at(probe_source_keywords, i, counter_source_active(variant, i) ? 0 : 1);
}

void show_source() {
    const counter_record& c = counter_of(cc_debugger);
    msg_show_command_info((std::string("select: ") + counter_source_row_of(c.source).name).c_str());
}

void select_debugger(const cmd_call&) {
    // Shows the present source before asking for a keyword. The probe table relies on the group's
    // root having run counter_enable_sources, which decides which of its rows can match.
    if (previewing()) show_source();
    args_need_keyword(counter_emulator_variant() ? emulator_source_keywords : probe_source_keywords);
    const int index = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    counter_select_source(index);
    show_source();
}

// --- the tables ---------------------------------------------------------------------------

template <int C>
struct copy_tables {
    // One instance per copy, so that each has rows of its own with separate lock states. The
    // SELECT handler and the availability of PROFILE are settled at compile time.
    static constexpr cmd_handler select = C == cc_qsl ? select_none
                                          : C == cc_sx ? select_sx
                                          : C == cc_vor ? select_vor
                                                        : select_debugger;
    static constexpr bool profile = C == cc_sx || C == cc_vor || C == cc_debugger;
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command("VIEW", view_cmd, "emu:c.").param(C).no_softkey().starts_locked(),
        cmd_command({"S", "SELECT"}, select, "emu:c.s").param(C),
        cmd_command({"M", "MODE"}, mode_cmd, "emu:c.m").param(C).starts_locked(),
        cmd_command({"G", "GATE"}, gate_cmd, "emu:c.g").param(C).starts_locked(),
        cmd_command("GO", go_cmd, "emu:c.go").param(C).starts_locked(),
        cmd_command({"I", "INIT"}, init_cmd, "emu:c.i").param(C).starts_locked(),
        cmd_command({"AI", "AUTOINIT"}, autoinit_cmd, "emu:c.ai").param(C).starts_locked(),
        cmd_command("OUT", out_cmd, "emu:c.out").param(C).starts_locked(),
        profile ? cmd_command({"PRO", "PROFILE"}, profile_cmd, "emu:c.pro").param(C).starts_locked()
                : cmd_command({"PRO", "PROFILE"}, profile_cmd, "emu:c.pro").param(C).starts_inactive(),
        cmd_command({"RES", "RESET"}, reset_cmd, "emu:c.res").param(C).starts_locked(),
        cmd_end(),
    };
    // Unlocks the group when the counter is there, then runs the sub-command.
    static void root(const cmd_call&) {
        if (C == cc_debugger) counter_enable_sources();
        // Locks or unlocks the whole table on each use of the group, so a counter that has
        // appeared or gone is noticed. This has to precede the SELECT line, which it would
        // otherwise undo.
        cmd_table_set_locked_all(rows, counter_present_now(C) ? 0 : 1);
        // SELECT stays usable (it also chooses what another copy counts).
        cmd_table_set_locked(rows, "SELECT", 0);
        cmd_record_dispatch(rows);
    }
};

constexpr const char* group_topic(int c) {
    return c == cc_qsl ? "qsl:c" : c == cc_sx ? "sx:c" : c == cc_vor ? "vor:c" : "emu:c";
}

template <int C>
constexpr command_record group_record() {
    command_record r = cmd_group({"C", "COUNT"}, copy_tables<C>::rows, group_topic(C)).calls(copy_tables<C>::root);
    // Only the stimulus generator had the group before: the other devices'
    // top softkey lines stay as they were, and the group is typed there.
    return C == cc_vor ? r : r.no_softkey();
}

}  // namespace

const command_record counter_qsl_group[] = {group_record<cc_qsl>(), cmd_end()};
const command_record counter_sx_group[] = {group_record<cc_sx>(), cmd_end()};
const command_record counter_vor_group[] = {group_record<cc_vor>(), cmd_end()};
const command_record counter_debugger_group[] = {group_record<cc_debugger>(), cmd_end()};

// Any number other than the three named copies yields the debugger's table.
const command_record* counter_table(int copy) {
    switch (copy) {
    case cc_qsl: return copy_tables<cc_qsl>::rows;
    case cc_sx: return copy_tables<cc_sx>::rows;
    case cc_vor: return copy_tables<cc_vor>::rows;
    default: return copy_tables<cc_debugger>::rows;
    }
}

void counter_set_sx_select(cmd_handler h) { counters().sx_select = h; }

// The first call for a copy builds the list; later calls return the same pointer until
// counter_commands_system_reset clears it.
const panel_element* counter_panel(int copy) { return build_counter_panel(copy); }
uint16_t counter_panel_mode(int copy) { return copy == cc_debugger ? debugger_panel_mode() : uint16_t(cpm_common); }

void counter_in_profile_command(const cmd_call&) {
    std::vector<int> lines;
    // Takes one to three input lines and stops at the first argument that is not one, leaving the
    // rest for the period and scale. A line named twice gets two channels.
    while (lines.size() < 3) {
        const int l = vor_parse_input_line();
        if (l < 0) break;
        lines.push_back(l);
    }
    if (lines.empty()) raise_syntax_error_at_element();
    bool autoscale = true;
    const uint32_t factor = chart_arguments(&autoscale);
    if (args_end() == exec_preview) return;
    profile_chart c;
    c.channels.resize(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        c.channels[k].line = lines[k];
        c.channels[k].name = "I" + std::to_string(lines[k]);
    }
    profile_start(c, pk_analog, factor, autoscale, time_us());
    open_chart(std::move(c));
}

// These adapters give the expression evaluator the value and level of one fixed copy each; the
// argument array is not used.
void counter_fn_value_qsl(expr_value* r, void* const*) { r->i = counter_value_function(cc_qsl); }
void counter_fn_level_qsl(expr_value* r, void* const*) { r->i = counter_level_function(cc_qsl); }
void counter_fn_value_vor(expr_value* r, void* const*) { r->i = counter_value_function(cc_vor); }
void counter_fn_level_vor(expr_value* r, void* const*) { r->i = counter_level_function(cc_vor); }
void counter_fn_value_debugger(expr_value* r, void* const*) { r->i = counter_value_function(cc_debugger); }
void counter_fn_level_debugger(expr_value* r, void* const*) { r->i = counter_level_function(cc_debugger); }

void counter_store_item(int copy) {
    // Blank lines go through their own call, which keeps the spacing of the stored text.
    for (const std::string& line : counter_store_lines(copy)) {
        if (line.empty()) store_write_empty();
        else store_write_line(line);
    }
}

void counter_commands_system_reset() {
    // An open counter window still points at its list.
    for (window_record* w : windows().list)
        if (w->on_draw == counter_window_on_draw) return;
    // Reached only when no counter window is open for any copy, since a single one keeps all lists
    // alive. After this the next VIEW builds its panel anew.
    g_counter_commands = counter_commands_state{};
}

}  // namespace ksx

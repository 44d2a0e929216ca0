// The ONCHIP command handlers, the state windows and the script functions.
#include <array>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/snoop_commands.h"
#include "trace/state_panel.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// --- state windows -----------------------------------------------------------------

constexpr window_cell attr_plain = 0x0000;

// Lives in the private bytes of the text window, which win_open is asked to reserve. It holds a
// pointer to the store, so the store must outlive the window.
struct state_view {
    trace_store* store;
    bool through_trace;  // the Trace state window (with the METHOD row)
};

// Clearing to the end of the line removes what a longer text left there in the draw before.
void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

// Writes the panel from row y on and returns the first free row, so that the caller can go on
// below it or clear the rest.
int onchip_panel(const trace_store& t, int y) {
    const onchip_method& m = t.onchip;
    std::string row = "state    ";
    row += choice("DISable", m.state == ocs_disable);
    row += choice("OFF", m.state == ocs_off);
    row += choice("Arm", m.state == ocs_arm);
    row += choice("trigger", m.state == ocs_trigger);
    row += choice("break", m.state == ocs_break);
    put_row(y++, row);
    put_row(y++, "commands RESet  Init  TEST  List");
    put_row(y++, "         " + check("AutoArm", m.auto_arm) + check("AutoInit", m.auto_init) +
                     check("AutoTEST", m.auto_test));
    if (m.size == 0) {
        put_row(y++, "used     n/a   SIZE n/a");
    } else {
        // An empty range is 0 to -1, which gives 0. The 64-bit arithmetic keeps the difference and
        // the product below from overflowing.
        const int64_t used = int64_t(m.last) - m.first + 1;
        // The fill is in half percent: 1024 of 4096 records give 50, printed as 25%. A buffer that
        // holds anything gets at least 1.
        int64_t bar = used * 200 / m.size;
        if (used > 0 && bar < 1) bar = 1;
        if (used < int64_t(m.size) && bar > 199) bar = 199;
        put_row(y++, "used     " + std::to_string(used) + " (" + std::to_string(bar / 2) + "%)   SIZE " +
                         std::to_string(m.size));
    }
    put_row(y++, "Mode     " + choice("Fifo", m.mode == ocm_fifo) + choice("Stack", m.mode == ocm_stack) +
                     choice("Leash", m.mode == ocm_leash) + check("FlowTrace", m.flowtrace));
    put_row(y++, "TDelay   " + std::to_string(m.tdelay));
    return y;
}

// --- the ONCHIP state window as a panel ------------------------------------------------------

enum onchip_panel_item : int {
    // Starts at spi_method_base to keep these numbers apart from the spi_ items that the panels
    // share, since both go through the same callbacks.
    opi_mode = spi_method_base,
    opi_flowtrace,
    opi_tdelay,
    opi_access,
    opi_clock,
};

// Asking for the source state renumbers the records after a recording, so the callbacks below,
// which read first and last directly, find the current range.
void panel_refresh(state_panel_view& v) { trace_source_state(v.store->onchip.live); }

// The values for the state and the mode are the enum values themselves; the radio buttons of the
// panel carry the same constants and are compared with them.
int panel_value(const state_panel_view& v, int item) {
    const onchip_method& m = v.store->onchip;
    switch (item) {
        case spi_state: return m.state;
        case spi_auto_arm: return m.auto_arm;
        case spi_auto_init: return m.auto_init;
        case spi_auto_test: return m.auto_test;
        case opi_mode: return m.mode;
        case opi_flowtrace: return m.flowtrace;
        default: return 0;
    }
}

// SIZE 0 means that there is no buffer, so the record count and the size read "n/a" instead of a
// number.
std::string panel_text(const state_panel_view& v, int item) {
    const onchip_method& m = v.store->onchip;
    switch (item) {
        case spi_records: return m.size ? std::to_string(int64_t(m.last) - m.first + 1) + "." : "n/a";
        case spi_size: return m.size ? std::to_string(m.size) + "." : "n/a";
        case opi_tdelay: return std::to_string(m.tdelay) + ".";
        case opi_access: {
            static constexpr const char* choices[] = {"", "C:", "E:", "VM:"};
            // The mask keeps the index inside the four choices whatever the stored value is.
            return choices[v.store->analyzer.access_choice & 3];
        }
        case opi_clock: {
            const uint32_t hz = v.store->analyzer.hw.settings.clock;
            // A clock of 0 leaves the field blank instead of showing a frequency of zero.
            if (!hz) return {};
            char b[32];
            format_frequency(b, hz);
            return b;
        }
        default: return {};
    }
}

// The fields of the fill level are grey without a buffer. TDelay and CLOCK are reported grey in
// every state.
bool panel_greyed(const state_panel_view& v, int item) {
    const onchip_method& m = v.store->onchip;
    if (item == spi_records || item == spi_size || item == spi_used) return m.size == 0;
    return item == opi_tdelay || item == opi_clock;
}

// A negative count is taken as 0 before the cast; as an unsigned number it would look like an
// overfull buffer.
int panel_bar(const state_panel_view& v, int) {
    const onchip_method& m = v.store->onchip;
    const int64_t used = int64_t(m.last) - m.first + 1;
    return state_panel_fill(used > 0 ? uint64_t(used) : 0, m.size);
}

// The last slot, the command callback, is empty; in the Trace window trace_panel_command then
// falls back to the fixed command of the element.
constexpr state_panel_source onchip_panel_source{panel_refresh, panel_value, panel_text, panel_greyed, panel_bar,
                                                 nullptr};

// The empty element at the end closes the list. "trigger" and "break" have no command, as they are
// states the user cannot choose. The choice texts are cut into separate literals because a hex
// escape takes every hex digit after it: "\x01" directly followed by "10%" or "C:" would be read
// as another character.
constexpr panel_element onchip_state_panel[] = {
    sp_frame(0, 0, 58, 2, "state"),
    sp_radio<spi_state>(1, 1, 11, ocs_disable, "DISable", "O.DIS"),
    sp_radio<spi_state>(12, 1, 22, ocs_off, "OFF", "O.OFF"),
    sp_radio<spi_state>(23, 1, 33, ocs_arm, "Arm", "O.A"),
    sp_radio<spi_state>(34, 1, 44, ocs_trigger, "trigger"),
    sp_radio<spi_state>(45, 1, 55, ocs_break, "break"),
    sp_frame(0, 3, 58, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "RESet", "O.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "O.I"),
    sp_button<spi_state>(23, 4, 33, "TEST", "O.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "O.List"),
    sp_check<spi_auto_arm>(1, 5, 13, "AutoArm", "O.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit", "O.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST", "O.ATEST"),
    sp_frame(0, 7, 58, 9, "used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "O.SIZE "),
    sp_frame(0, 10, 58, 12, "Mode"),
    sp_radio<opi_mode>(1, 11, 11, ocm_fifo, "Fifo", "O.M.F"),
    sp_radio<opi_mode>(12, 11, 22, ocm_stack, "Stack", "O.M.S"),
    sp_radio<opi_mode>(23, 11, 33, ocm_leash, "Leash", "O.M.L"),
    sp_check<opi_flowtrace>(34, 11, 46, "FlowTrace", "O.M.FT"),
    sp_frame(0, 13, 58, 15, "TDelay"),
    sp_edit_list<opi_tdelay>(1, 14, 20, "0%\x01" "10%\x01" "50%\x01" "90%\x01" "100%\x01", "O.TD "),
    sp_frame(0, 16, 58, 18, "ACCESS"),
    sp_edit_list<opi_access>(1, 17, 20, "\x01" "C:\x01" "E:\x01" "VM:\x01", "O.ACCESS "),
    sp_frame(0, 19, 58, 21, "CLOCK"),
    sp_edit<opi_clock>(1, 20, 20, 16, "O.CLOCK "),
    panel_element{},
};

// Draws the whole window again on each call, row by row; y carries the next free row from one
// panel to the next and ends as the content height.
int state_draw(window_record* w) {
    const state_view& v = *static_cast<state_view*>(w->priv);
    trace_store& t = *v.store;
    // The panel shows the state the hardware gives now.
    trace_source_state(t.onchip.live);
    win_select_region(region_scroll_all);
    int y = 0;
    if (v.through_trace) {
        // The methods in the order they are offered, in two rows.
        std::string row = "METHOD   ";
        int n = 0;
        for (int m : {tm_analyzer, tm_art, tm_logger, tm_snooper, tm_fdx, tm_onchip, tm_kordian, tm_probe, tm_la}) {
            row += choice(trace_method_rows[m].label, t.method == m);
            // The first row takes five methods; the other four go into the second, indented to the
            // width of the "METHOD" heading.
            if (++n == 5) {
                put_row(y++, row);
                row = "         ";
            }
        }
        put_row(y++, row);
    }
    if (!v.through_trace || (trace_state_panel_mode(t) & trace_method_rows[tm_onchip].panel_bit))
        y = onchip_panel(t, y);
    if (v.through_trace && t.method == tm_snooper) y = snoop_state_panel(t, y);
    if (v.through_trace && t.method == tm_art) y = art_state_panel(t, y);
    if (v.through_trace && t.method == tm_la) y = la_state_panel(t, y);
    // The panels differ in height with the method, so the rows a taller one left below are
    // cleared.
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 64;
    return 1;
}

// Opens the text form of the state window. A failed win_open ends it without an error.
void open_state_window(trace_store& t, bool through_trace) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(state_view));
    if (!w) return;
    *static_cast<state_view*>(w->priv) = {&t, through_trace};
    // The private data is filled in before this point, since state_draw reads it in the direct
    // call below, which shows the window without waiting for the next update.
    w->on_draw = state_draw;
    w->update_flags |= wu_live;
    state_draw(w);
    win_output_done();
}

// --- the Trace state window ----------------------------------------------------------------

// The item of the method choice; the method's own panel answers the others.
constexpr int tpi_method = 1000;
// The mode bits every mode code of the window has a part of.
constexpr uint16_t all_modes = 0x7FFF;

// An empty result means that the method has no panel: the element list then leaves it out, and the
// Trace state window falls back to text. KORDIAN and PROBE are asked through callbacks in the
// store.
state_panel_method method_panel(const trace_store& t, int method) {
    switch (method) {
        case tm_analyzer: return analyzer_state_panel_method();
        case tm_onchip: return onchip_state_panel_method();
        case tm_logger: return logger_state_panel_method();
        case tm_fdx: return fdx_state_panel_method();
        case tm_art: return art_state_panel_method();
        case tm_snooper: return snoop_state_panel_method();
        case tm_la: return la_state_panel_method();
        case tm_kordian: return t.kordian.state_panel(t);
        case tm_probe: return t.probe.state_panel(t);
        default: return {};
    }
}

// The current method's panel and the view its source reads (with the
// method's owner).
struct method_view {
    state_panel_method panel;
    state_panel_view view;
};
// Works on a copy of the view, in which owner and source are replaced by those of the method. The
// callbacks of a method thus see the view they would get in their own window, and the Trace
// window's view keeps its source.
method_view current_method(const state_panel_view& v) {
    method_view m{method_panel(*v.store, v.store->method), v};
    m.view.owner = m.panel.owner;
    m.view.source = m.panel.source;
    return m;
}

void trace_panel_refresh(state_panel_view& v) {
    // The parts shown follow the method and its mode.
    window_record* w = windows().current;
    const int32_t mode = int32_t(trace_state_panel_mode(*v.store));
    // Measuring and sending the controls again is needed only when the set of visible parts
    // changes, not on every refresh.
    if (w && w->view.panel_mode != mode) {
        w->view.panel_mode = mode;
        panel_measure(w);
        scr_send_window_controls(w, static_cast<const panel_element*>(w->view.panel_list), mode);
    }
    method_view m = current_method(v);
    // Either pointer may be null: a method can have no panel, and a panel can leave out callbacks.
    // The functions below test both in the same way.
    if (m.panel.source && m.panel.source->refresh) m.panel.source->refresh(m.view);
}

// The method choice is answered here, before the item reaches a method's panel, which does not
// know that number. The value is the method's index, the same one the radio buttons carry.
int trace_panel_value(const state_panel_view& v, int item) {
    if (item == tpi_method) return v.store->method;
    const method_view m = current_method(v);
    return m.panel.source && m.panel.source->value ? m.panel.source->value(m.view, item) : 0;
}

std::string trace_panel_text(const state_panel_view& v, int item) {
    const method_view m = current_method(v);
    return m.panel.source && m.panel.source->text && item != tpi_method ? m.panel.source->text(m.view, item)
                                                                        : std::string();
}

bool trace_panel_greyed(const state_panel_view& v, int item) {
    const method_view m = current_method(v);
    return m.panel.source && m.panel.source->greyed && item != tpi_method && m.panel.source->greyed(m.view, item);
}

int trace_panel_bar(const state_panel_view& v, int item) {
    const method_view m = current_method(v);
    return m.panel.source && m.panel.source->bar ? m.panel.source->bar(m.view, item) : 0;
}

// A method's own callback decides about its items. Without one, and for the method choice, the
// answer is whether the element has a fixed command.
bool trace_panel_command(const state_panel_view& v, const panel_element* e, int item, char* text, int capacity) {
    const method_view m = current_method(v);
    if (item != tpi_method && m.panel.source && m.panel.source->command)
        return m.panel.source->command(m.view, e, item, text, capacity);
    return e->command != nullptr;
}

constexpr state_panel_source trace_panel_source{trace_panel_refresh, trace_panel_value, trace_panel_text,
                                                trace_panel_greyed, trace_panel_bar, trace_panel_command};

// The choice of method, then each method's panel in the part of its mode.
// KORDIAN's and PROBE's panels come with their probes, so a list is built
// for each set of panels; a list stays while windows may show it.
const panel_element* trace_state_elements(const trace_store& t) {
    using panel_set = std::array<const panel_element*, trace_method_count>;
    // A list, not a vector: open windows keep pointers to the elements, and adding an entry to a
    // std::list moves none of the others. Entries are not removed, and their vectors are not
    // changed after they are built.
    static std::list<std::pair<panel_set, std::vector<panel_element>>> built;
    // The key is the element pointer of each method, null where it has no panel. When a probe's
    // panel comes or goes the key differs and another list is built; otherwise the same one is
    // returned.
    panel_set set{};
    for (int m = 0; m < trace_method_count; ++m) set[size_t(m)] = method_panel(t, m).elements;
    for (const auto& b : built)
        if (b.first == set) return b.second.data();
    built.emplace_back(set, [&t] {
        struct offered {
            int method;
            const char* command;
        };
        static constexpr offered methods[] = {
            {tm_analyzer, "T.METHOD A"}, {tm_art, "T.METHOD ART"},   {tm_logger, "T.METHOD L"},
            {tm_snooper, "T.METHOD SNOOP"}, {tm_fdx, "T.METHOD FDX"}, {tm_onchip, "T.METHOD O"},
            {tm_kordian, "T.METHOD K"},  {tm_probe, "T.METHOD P"},  {tm_la, "T.METHOD LA"},
        };
        std::vector<panel_element> l;
        panel_element frame = sp_frame(0, 0, 64, 3, "METHOD");
        // Without this mask the choice of method would depend on the mode like the panels below
        // it.
        frame.mode_mask = all_modes;
        l.push_back(frame);
        int i = 0;
        for (const offered& o : methods) {
            const int col = 1 + (i % 5) * 12, line = 1 + i / 5;
            panel_element r =
                sp_radio<tpi_method>(col, line, col + 11, o.method, trace_method_rows[o.method].label, o.command);
            r.mode_mask = all_modes;
            l.push_back(r);
            ++i;
        }
        for (int m : {tm_analyzer, tm_onchip, tm_logger, tm_fdx, tm_art, tm_snooper, tm_la, tm_kordian, tm_probe}) {
            const panel_element* elements = method_panel(t, m).elements;
            if (!elements) continue;
            panel_element g;
            // The mode bit of the method ties the group to it, so the panels can share the same
            // place while the mode selects among them.
            g.mode_mask = uint16_t(panel_group | trace_method_rows[m].panel_bit);
            g.left = 0;
            // Below the METHOD frame, which ends in row 3. The children keep their own
            // coordinates, counted from 0, as in the method's own window.
            g.top = 4;
            // The elements are referred to, not copied, so a method's table must stay in place as
            // long as this list exists.
            g.children = elements;
            l.push_back(g);
        }
        l.push_back(panel_element{});
        return l;
    }());
    return built.back().second.data();
}

// Through Trace: the panel when the method has one, else the text window.
void open_trace_state_window(trace_store& t) {
    // Decided by the method current at the time of opening; a window already open is not exchanged
    // for the other kind.
    if (!method_panel(t, t.method).elements) {
        open_state_window(t, true);
        return;
    }
    state_panel_view v;
    v.store = &t;
    v.source = &trace_panel_source;
    window_record* w = state_panel_open(trace_state_elements(t), v, nullptr);
    if (!w) return;
    // Set before the first measuring, so the size fits the current method and the next refresh
    // finds no change of mode to act on.
    w->view.panel_mode = int32_t(trace_state_panel_mode(t));
    panel_measure(w);
    scr_send_window_controls(w, static_cast<const panel_element*>(w->view.panel_list), w->view.panel_mode);
}

// Steps MODE's keywords share.
void mode_changed(trace_store& t) {
    onchip_method& m = t.onchip;
    // Not called for the other states, because onchip_off would turn a disabled method back to
    // OFF. With DISable the new mode is just stored, as onchip_init does nothing there.
    if (m.state == ocs_arm || m.state == ocs_trigger) onchip_off(t, 0);
    onchip_program(t, ocp_keep);
    onchip_init(t, 0);
}

}  // namespace

void trace_state_window_command(trace_store& t, const cmd_call&) {
    // In a preview the arguments are parsed but nothing may change, so each handler here returns
    // after args_end and before its first effect.
    if (args_end() == exec_preview) return;
    open_trace_state_window(t);
}

void onchip_state_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Reached through the Trace group, the command opens the window with the choice of method
    // instead of the method's own panel.
    if (t.onchip.via_trace) {
        open_trace_state_window(t);
        return;
    }
    state_panel_view v;
    v.store = &t;
    v.source = &onchip_panel_source;
    state_panel_open(onchip_state_panel, v, nullptr);
}

state_panel_method onchip_state_panel_method() { return {onchip_state_panel, &onchip_panel_source}; }

// The table comes from the command record. The optional keyword is parsed only when the dispatch
// into the group reports that it did not take the command.
void onchip_mode_group(trace_store&, const cmd_call& call) {
    const command_record* table = call.rec.table();
    if (cmd_dispatch_group(table)) return;
    cmd_parse_optional_keyword(table);
}

// One handler serves every mode keyword; the record's value is the onchip_mode to set.
void onchip_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    t.onchip.mode = uint8_t(call.rec.value);
    mode_changed(t);
}

void onchip_flowtrace_command(trace_store& t, const cmd_call&) {
    // Parsed into a copy, so a preview or a bad argument leaves the setting as it was.
    uint8_t v = t.onchip.flowtrace;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    t.onchip.flowtrace = v;
    mode_changed(t);
}

void onchip_ifsel_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    t.onchip.ifsel = uint8_t(call.rec.value);
    onchip_program(t, ocp_keep);
}

void onchip_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    // No argument means no change. The limits are tested after this, so a value out of range
    // raises its error only when the command really runs.
    if (args_end() == exec_preview || type == tm_empty) return;
    if (v < 0) raise_value_too_small();
    // Sizes from 0 to onchip_size_max are accepted, the limit included. With 0 the method can no
    // longer be armed, as onchip_arm returns at once.
    if (v > int64_t(onchip_size_max)) raise_value_too_large();
    // The simulator's ring takes any size; a buffer built into a processor
    // keeps its own.
    if (t.onchip.target.family(t.onchip.target.context) == ocf_simulator) t.onchip.size = uint32_t(v);
    onchip_program(t, ocp_keep);
    // Stops a running recording and drops the records, since their numbers belong to the old size.
    // The target gets the new size with the next arm.
    onchip_init(t, 0);
}

void onchip_tdelay_command(trace_store& t, const cmd_call& call) {
    skip_blanks();
    interp_state& in = call.interp;
    uint32_t value = 0;
    // The percentage is worked out from the raw text, which stays unread; args_word then takes it
    // from the line. It is converted with the SIZE of this moment and stored in records, so a
    // later change of SIZE does not rescale it.
    if (onchip_tdelay_percent(in.buffer + in.scan, t.onchip.size, &value)) {
        args_word("<percent>", 0, nullptr);
    } else {
        const uint32_t type = args_value_prompted("<cycles> ", 0);
        const int64_t v = args_value_number();
        if (type != tm_empty) {
            if (v < 0) raise_value_too_small();
            // A delay equal to SIZE is allowed, the same value that "100%" gives. An empty
            // argument skips both limits.
            if (v > int64_t(t.onchip.size)) raise_value_too_large();
        }
        value = uint32_t(v);
    }
    if (args_end() == exec_preview) return;
    t.onchip.tdelay = value;
    onchip_init(t, 0);
}

void onchip_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // A target without on-chip trace stays at none; otherwise DISable followed by OFF would make
    // it look present. An armed trace stops recording through onchip_program.
    if (t.onchip.state != ocs_none) onchip_program(t, ocs_disable);
}

void onchip_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // From DISable this is also the way to enable the method again, with an empty buffer.
    onchip_off(t, 0);
}

void onchip_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // onchip_arm would go straight from DISable to Arm; passing through OFF first initialises the
    // buffer.
    if (t.onchip.state == ocs_disable) onchip_off(t, 0);
    onchip_arm(t, 0);
}

void onchip_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // onchip_init ignores a disabled method, so it is brought to OFF first. INIT therefore also
    // enables it.
    onchip_off(t, 0);
    onchip_init(t, 0);
}

void onchip_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    onchip_test(t, 0);
}

// One handler for the three switches: the record's value picks the flag, and whatever is neither
// AutoArm nor AutoInit means AutoTEST.
void onchip_flag_command(trace_store& t, const cmd_call& call) {
    onchip_method& m = t.onchip;
    uint8_t* flag = call.rec.value == ocf_auto_arm ? &m.auto_arm : call.rec.value == ocf_auto_init ? &m.auto_init
                                                                                                   : &m.auto_test;
    uint8_t v = *flag;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    *flag = v;
    onchip_program(t, ocp_keep);
}

void onchip_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    onchip_reset(t);
    // A reset can change the availability of the method, which is set anew in onchip_reset, so the
    // menu of methods is brought up to date after it.
    update_trace_method_menu(t);
}

void onchip_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    // The name is optional; when left out, an empty one goes on to onchip_file_load.
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    onchip_file_load(t, name.c_str());
}

namespace {
// SAVE's options.
enum save_option : uint32_t { so_zip = 1, so_pack = 2, so_flowtrace = 3, so_bustrace = 4 };
constexpr command_record save_options[] = {
    cmd_header(),
    cmd_value("ZIP", so_zip),
    cmd_value("PACK", so_pack),
    cmd_value({"FT", "FLOWTRACE"}, so_flowtrace),
    cmd_value({"BT", "BUSTRACE"}, so_bustrace),
    cmd_end(),
};
}  // namespace

// Takes a file name, then an optional record or range, then options that each start with a slash.
// The source is looked up and its state read only after the whole line has been parsed.
void onchip_save_command(trace_store& t, const cmd_call& call) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional | fname_save);
    onchip_save_options o;
    int32_t first = trace_record_unset, last = trace_record_unset;
    skip_blanks();
    interp_state& in = call.interp;
    // Anything but the end of the line or a slash begins the record range. Without one, first and
    // last stay unset and trace_default_range fills them in.
    if (in.buffer[in.scan] && in.buffer[in.scan] != '/') {
        const uint32_t type = args_value_checked(tm_range | tm_integer | tm_hex | tm_empty);
        const expr_result& r = par_result();
        if (type == tm_range && r.value.r.elnumber >= 2) {
            first = int32_t(int64_t(r.value.r.elemente[0]));
            last = int32_t(int64_t(r.value.r.elemente[1]));
        } else if (type != tm_empty) {
            // A single number saves just that record, as first and last are the same.
            first = last = int32_t(args_value_number());
        }
    }
    while (skip_blanks() == '/') {
        // Steps over the slash so that the keyword parser starts at the option's name.
        ++in.scan;
        const command_record* opt = nullptr;
        args_need_keyword(save_options);
        opt = cmd_last_match();
        if (opt->value == so_zip) o.gzip = true;
        if (opt->value == so_pack) o.packed = true;
    }
    if (args_end() == exec_preview) return;
    // Saves what the views currently show, which may be another source than the live one; the live
    // source is taken only when the cell is empty.
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) s = &t.onchip.live;
    // Brings the record numbers up to date before the range is completed and clamped against them.
    trace_source_check_state(*s);
    // When the dialog takes over the saving, nothing more is done here.
    if (trace_save_to_dialog(t, name, false)) return;
    // Must come before the clamping, which would otherwise treat the unset marks as record
    // numbers.
    trace_default_range(*s, first, last);
    trace_clamp_range(*s, first, last);
    onchip_file_save(*s, name.c_str(), first, last, o);
}

// --- script functions --------------------------------------------------------------------

void fn_trace_method_is(trace_store& t, int method, expr_value* r) { r->i = t.method == method ? 1 : 0; }

// As in the two functions below, the source state is asked first, so a script gets the numbers of
// the latest recording even with no window open. An empty buffer gives 0.
void fn_onchip_records(trace_store& t, expr_value* r) {
    trace_source_state(t.onchip.live);
    r->i = int64_t(t.onchip.last) - t.onchip.first + 1;
}

// The result is the number of the onchip_state_value, from 0 for OFF to 5 for no on-chip trace.
void fn_onchip_state(trace_store& t, expr_value* r) {
    trace_source_state(t.onchip.live);
    r->i = t.onchip.state;
}

void fn_onchip_ref(trace_store& t, expr_value* r) {
    trace_source_state(t.onchip.live);
    r->i = t.onchip.reference;
}

}  // namespace ksx

/*
 * Runs the Find and Goto panels of a trace list by turning their fields into command texts and
 * executing them. Opening either one links it to a store, list and source, builds the element
 * array and shows the window; the panel then calls the element callbacks, which edit the shared
 * state, run commands and redraw. Find keeps track of whether the next press has to start a new
 * search or may continue the last one. Both dialogs use the same link and element array, so each
 * open first closes whichever is there.
 */
#include "traceview/search/trace_find_dialog.h"

#include <string>
#include <vector>

#include "cli/panel_dialog.h"
#include "core/services.h"
#include "flow/marks/marks_commands.h"
#include "hostcmd/history.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "symbols/symbol_browser.h"
#include "trace/trace_methods.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_columns.h"

namespace ksx {

namespace {

enum : int32_t {
    pk_label = 0,
    pk_frame = 4,
    pk_callback_radio = 7,
    pk_callback_check = 8,
    pk_button = 9,
    pk_edit = 10,
};
// Panel modes: one bit a tab, and the elements every tab shows.
constexpr uint16_t pm_all_tabs = 0x20;
// Expert to Signal give 1, 2, 4, 8 and 16. A tab value of 5 would collide with pm_all_tabs.
constexpr uint16_t tab_mode(int tab) { return uint16_t(1u << tab); }
// The five tab bits and pm_all_tabs together, so these elements match whichever tab is shown.
constexpr uint16_t pm_common = 0x3F;

constexpr int32_t find_window_key = 0x54464E44;  // "TFND"
constexpr int32_t goto_window_key = 0x54474F54;  // "TGOT"

// What the open dialog works on. The pointers are borrowed; the record is replaced as a whole on
// opening and emptied when its window closes, so callbacks have to expect null here.
struct dialog_link {
    trace_store* store = nullptr;
    window_record* list = nullptr;
    trace_source* source = nullptr;
    window_record* window = nullptr;
    // The decoder words of a protocol list: the dialog searches its events.
    std::string decoder;
};

// Everything but the field is derived from the source when the dialog opens and stays fixed until
// the next open.
struct goto_fields {
    std::string field;
    std::string prefix, ref_argument, track_argument, suffix;
};

// Only the link is emptied when a window closes; the fields of both dialogs last until the next
// open or a reset. previous_items is the items text last composed from the tabs, against which
// fields_changed compares.
struct trace_find_dialog_state {
    tfind_dialog_state find;
    goto_fields go;
    dialog_link link;
    std::vector<panel_element> elements;
    std::string previous_items;
};
trace_find_dialog_state g_trace_find_dialog;

tfind_dialog_state& fields() { return g_trace_find_dialog.find; }
dialog_link& link() { return g_trace_find_dialog.link; }

// A null source counts as neither file nor history, so the options are left out then.
bool is_file(const trace_source* s) { return s && !s->live; }
bool is_ht(const trace_source* s) { return s && (s->flags & tsf_history) != 0; }
std::string group_name() { return source_command_group_name(link().source ? link().source->kind : 0); }

// Closing can run the close callback, which empties the whole link. Callers that still need the
// list or source have to copy them first.
void close_dialogs() {
    panel_dialogs_close({find_window_key, goto_window_key});
    link().window = nullptr;
}

// The options of a continued search: /Back, /FILE, /HT as they apply.
std::string find_options(const tfind_dialog_state& f, bool file, bool ht) {
    // Carries no items: a continued search reuses the expression set up by the search before.
    std::string out;
    if (f.up) out += " /Back";
    if (file) out += " /FILE";
    if (ht) out += " /HT";
    return out;
}

bool run(const std::string& text) { return panel_dialog_run(text); }

// --- the Find dialog -------------------------------------------------------------------

// The Expert items follow the fields of the Cycle, Group and Signal tabs.
void fields_changed() {
    tfind_dialog_state& f = fields();
    // Expert text belongs to the user and Changes has no items, so neither is overwritten.
    if (f.tab == tft_expert || f.tab == tft_changes) return;
    const std::string items = tfind_items_text(f);
    // Only a changed text forces a new search. Retyping the same address leaves the running search
    // to be continued.
    if (items != g_trace_find_dialog.previous_items) f.start_afresh = true;
    g_trace_find_dialog.previous_items = items;
    f.items = items;
}

// The shown elements follow the tab: a changed mode sends the controls
// again and measures the window.
void redraw_dialog() {
    window_record* w = link().window;
    if (!win_is_open(w)) return;
    // The Goto dialog has no tabs and shows its elements in the common mode. Find on the Cycle tab
    // gives 0x20 with 0x02, so 0x22.
    const uint16_t m = w->key == find_window_key ? uint16_t(pm_all_tabs | tab_mode(fields().tab)) : pm_common;
    panel_dialog_show(w, g_trace_find_dialog.elements.data(), m);
}

void add_histories(const tfind_dialog_state& f) {
    services().session.arg_history_add(ih_tracefind, f.items.c_str());
    if (f.address.empty()) return;
    int which = ih_address;
    // An address such as main--sub goes to the range history.
    if (!f.hll && (f.address.find("--") != std::string::npos || f.address.find("++") != std::string::npos))
        which = ih_range;
    services().session.arg_history_add(which, f.address.c_str());
}

void run_find(const std::string& text) {
    if (text.empty()) return;
    tfind_dialog_state& f = fields();
    run(text);
    // Cleared after the run whatever its result, so the next Find Next continues. An empty text
    // has returned before this and leaves the flag as it was.
    f.start_afresh = false;
    add_histories(f);
}

// The text fields: template parameter the field.
enum text_field : int { tf_items, tf_address, tf_cycle, tf_data, tf_width, tf_group, tf_signal, tf_level, tf_pulse };
// Gives a reference into the shared state, through which text_cb both reads and stores. A value
// without a case of its own ends at the pulse field.
std::string& field_of(int k) {
    tfind_dialog_state& f = fields();
    switch (k) {
        case tf_items: return f.items;
        case tf_address: return f.address;
        case tf_cycle: return f.cycle;
        case tf_data: return f.data;
        case tf_width: return f.width;
        case tf_group: return f.group;
        case tf_signal: return f.signal;
        case tf_level: return f.level;
        default: return f.pulse;
    }
}
// The field is a template parameter because the value of an edit element already holds its
// capacity, so the element cannot tell the callback which field it belongs to.
template <int K>
int text_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, field_of(K));
    if (mode == panel_cb_proposals && K == tf_width) {
        // The byte 1 ends each entry. The empty first entry lets the user choose no width.
        static constexpr const char* widths[] = {"", "B", "W", "T", "L", "B0", "B1", "B2", "B3", "W0", "W1", "W2", "T0", "T1"};
        std::string list;
        for (const char* w : widths) list += std::string(w) + '\1';
        return panel_copy_text(text, capacity, list);
    }
    if (mode != panel_cb_activate) return 0;
    field_of(K) = text;
    // Typing in the Expert field always asks for a new search; the other fields do so through
    // fields_changed, and only if the composed items differ.
    if (K == tf_items) fields().start_afresh = true;
    else fields_changed();
    redraw_dialog();
    return 0;
}

int tab_cb(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return fields().tab == e->value ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    // Only the shown tab changes; what was typed on the other tabs stays and is there again on
    // return.
    fields().tab = e->value;
    redraw_dialog();
    return 0;
}

int direction_cb(const panel_element* e, char*, int, int mode) {
    const bool up = e->value != 0;
    if (mode == panel_cb_state) return fields().up == up ? 1 : 0;
    // start_afresh stays as it is, so a search can turn round and continue in the other direction
    // with /Back added or dropped.
    if (mode == panel_cb_activate) fields().up = up, redraw_dialog();
    return 0;
}

int condition_cb(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return fields().condition == e->value ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    fields().condition = e->value;
    // Overwrites a level typed before with the one that fits the condition, for example "1" for
    // rising. It has to be set before fields_changed composes the items.
    fields().level = tfind_condition_level(e->value);
    fields_changed();
    redraw_dialog();
    return 0;
}

int hll_cb(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_state) return fields().hll ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    fields().hll = !fields().hll;
    // The flag wraps the address in V.RANGE, so the composed items change with it.
    fields_changed();
    redraw_dialog();
    return 0;
}

int symbols_cb(const panel_element*, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    trace_store* t = link().store;
    // The link is emptied when the dialog closes, which leaves no store to browse.
    if (!t || !t->marks || !t->marks->symbols) return 0;
    const std::string& a = fields().address;
    const std::string pattern = a.find_first_of("*?") != std::string::npos ? a : std::string();
    browse_symbols(*t->marks->symbols, fields().hll ? browse_variables : browse_symbols_all, pattern, "",
                   [](symdb_state& st, const symdb_header& s) {
                       // The whole address is replaced, and fields_changed then brings the items
                       // up to date before the redraw.
                       fields().address = browse_symbol_name(st, s);
                       fields_changed();
                       redraw_dialog();
                   });
    return 0;
}

// The source's find record (trace_record_unset: none); records before the
// trigger are negative.
int32_t find_record() {
    const trace_source* s = link().source;
    return s ? s->cursor : trace_record_unset;
}

bool protocol_list() { return !link().decoder.empty(); }

bool search_started(const tfind_dialog_state& f) {
    // The answer comes from the search state all lists share, not from this dialog: a search
    // started by a typed command can be continued here as well.
    if (protocol_list()) return tsearch().protocol;
    return f.tab == tft_changes ? tsearch().seen != nullptr : tsearch().has_expression;
}

// A protocol list's dialog takes the decoder's find arguments from the
// Expert text; the other tabs compose record expressions.
bool tab_has_input(const tfind_dialog_state& f) {
    // Blanks alone are refused here because tfind_protocol_command_text trims them and would
    // return an empty command.
    if (protocol_list()) return f.tab == tft_expert && f.items.find_first_not_of(' ') != std::string::npos;
    return tfind_tab_has_input(f);
}

// The command of a new search from a start record (trace_record_unset:
// from the start).
std::string new_search_text(const tfind_dialog_state& f, int32_t start, bool file, bool ht) {
    if (protocol_list()) return tfind_protocol_command_text(f, group_name(), link().decoder, start, file, ht);
    return tfind_command_text(f, group_name(), start, file, ht);
}

// The values are the positions in the button labels of build_find_elements, so both have to keep
// the same order.
enum find_button : int { fb_next, fb_first, fb_here, fb_all, fb_clear, fb_cancel };

// Next needs a search to continue. Here needs a list with a cursor record. Clear and Cancel stay
// enabled without input.
bool button_enabled(int b) {
    const tfind_dialog_state& f = fields();
    const bool input = tab_has_input(f);
    switch (b) {
        case fb_next: return input && search_started(f);
        case fb_first: return input && f.tab != tft_changes;
        // The decoded events have no FindAll list.
        case fb_all: return input && f.tab != tft_changes && !protocol_list();
        case fb_here: return input && link().list && tlist_cursor_record(link().list) != trace_record_unset;
        default: return true;
    }
}

int find_button_cb(const panel_element* e, char*, int, int mode) {
    // State 2 shows a button as disabled and 0 as enabled. Activation checks the condition again,
    // so a press on a disabled button does nothing.
    if (mode == panel_cb_state) return button_enabled(e->value) ? 0 : 2;
    if (mode != panel_cb_activate || !button_enabled(e->value)) return 0;
    tfind_dialog_state& f = fields();
    // Read before the switch, because Find All closes the dialog and with it the link to the
    // source.
    const bool file = is_file(link().source), ht = is_ht(link().source);
    switch (e->value) {
        case fb_next:
            // After changed fields Next acts like Find First and sends the whole expression.
            // Otherwise it sends just the command and its options, for example "Onchip.Find
            // /Back".
            if (f.start_afresh) run_find(new_search_text(f, trace_record_unset, file, ht));
            else run_find(group_name() + ".Find" + find_options(f, file, ht));
            break;
        case fb_first: run_find(new_search_text(f, trace_record_unset, file, ht)); break;
        case fb_here: {
            // The record of the last find goes before the list's cursor, which is used only while
            // nothing has been found or gone to.
            const int32_t at = find_record() != trace_record_unset ? find_record() : tlist_cursor_record(link().list);
            // Changes always sends its full FindChange command with the start record. The other
            // tabs can continue from a record, for example "Onchip.Find -20. /Back".
            if (f.start_afresh || f.tab == tft_changes)
                run_find(new_search_text(f, at, file, ht));
            else
                run_find(group_name() + ".Find " + std::to_string(at) + "." + find_options(f, file, ht));
            break;
        }
        case fb_all: {
            // The text and the list pointer are taken before close_dialogs, which may empty the
            // link. The fields live outside the link, so f stays valid after it.
            const std::string text = group_name() + ".FindAll , " + tfind_items_text(f) + find_options(f, file, ht);
            window_record* list = link().list;
            close_dialogs();
            // The list becomes the current window before the command runs, provided it is still
            // open.
            if (win_is_open(list)) windows().current = list;
            run(text);
            f.start_afresh = false;
            add_histories(f);
            break;
        }
        case fb_clear: {
            // The tab survives the clearing. The fresh state has start_afresh set, previous_items
            // is emptied to match it, and the search setup is freed, so nothing is left to
            // continue.
            const int tab = f.tab;
            f = tfind_dialog_state{};
            f.tab = tab;
            g_trace_find_dialog.previous_items.clear();
            tsearch_free_setup();
            redraw_dialog();
            break;
        }
        default: close_dialogs(); break;
    }
    return 0;
}

panel_element element(uint16_t mode, int right, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                      const char* label) {
    return panel_element_make(mode, right, -1, left, top, kind, cb, value, label);
}

void build_find_elements(std::vector<panel_element>& v) {
    v.clear();
    // The index becomes the element's value and is compared with the tab, so the order has to
    // follow tfind_tab. Changes, at 3, takes columns 27 to 35.
    static constexpr const char* tabs[] = {"Expert", "Cycle", "Group", "Changes", "Signal"};
    for (int i = 0; i < 5; ++i)
        v.push_back(element(pm_common, 9 * i + 8, 9 * i, 0, pk_callback_radio, tab_cb, i, tabs[i]));
    // Expert
    v.push_back(element(tab_mode(tft_expert), 8, 0, 2, pk_label, nullptr, 0, "items"));
    // For an edit element the value is the capacity of its text, here 120.
    v.push_back(element(tab_mode(tft_expert), 60, 9, 2, pk_edit, text_cb<tf_items>, 120, nullptr));
    // Cycle
    v.push_back(element(tab_mode(tft_cycle), 8, 0, 2, pk_label, nullptr, 0, "address"));
    v.push_back(element(tab_mode(tft_cycle), 44, 9, 2, pk_edit, text_cb<tf_address>, 120, nullptr));
    v.push_back(element(tab_mode(tft_cycle), 48, 45, 2, pk_button, symbols_cb, 0, "[:symbols]"));
    v.push_back(element(tab_mode(tft_cycle), 56, 49, 2, pk_callback_check, hll_cb, 0, "HLL"));
    v.push_back(element(tab_mode(tft_cycle), 8, 0, 3, pk_label, nullptr, 0, "cycle"));
    v.push_back(element(tab_mode(tft_cycle), 30, 9, 3, pk_edit, text_cb<tf_cycle>, 40, nullptr));
    v.push_back(element(tab_mode(tft_cycle), 8, 0, 4, pk_label, nullptr, 0, "data"));
    v.push_back(element(tab_mode(tft_cycle), 30, 9, 4, pk_edit, text_cb<tf_data>, 60, nullptr));
    v.push_back(element(tab_mode(tft_cycle), 37, 31, 4, pk_label, nullptr, 0, "width"));
    v.push_back(element(tab_mode(tft_cycle), 44, 38, 4, pk_edit, text_cb<tf_width>, 4, nullptr));
    // Group
    v.push_back(element(tab_mode(tft_group), 8, 0, 2, pk_label, nullptr, 0, "group"));
    v.push_back(element(tab_mode(tft_group), 44, 9, 2, pk_edit, text_cb<tf_group>, 60, nullptr));
    // Changes
    v.push_back(element(tab_mode(tft_changes), 44, 0, 2, pk_label, nullptr, 0, "Search for changes in addresses"));
    // Signal
    v.push_back(element(tab_mode(tft_signal), 8, 0, 2, pk_label, nullptr, 0, "signal"));
    v.push_back(element(tab_mode(tft_signal), 30, 9, 2, pk_edit, text_cb<tf_signal>, 60, nullptr));
    struct condition {
        const char* label;
        int value;
    };
    // Listed in display order, which differs from the order of tfind_condition; each entry
    // therefore carries its value and the callback never sees the index.
    static constexpr condition conditions[] = {
        {"[:STATICHIGH]High", tfc_static_high},
        {"[:STATICLOW]Low", tfc_static_low},
        {"[:RISINGEDGE]Rising", tfc_rising},
        {"[:FALLINGEDGE]Falling", tfc_falling},
        {"[:pulsehigh]Shorter", tfc_pulse_high_shorter},
        {"[:pulselow]Shorter", tfc_pulse_low_shorter},
        {"[:pulsehigh]Longer", tfc_pulse_high_longer},
        {"[:pulselow]Longer", tfc_pulse_low_longer},
    };
    // Four to a row: index 5, the shorter low pulse, gets columns 13 to 25 in row 4.
    for (int i = 0; i < 8; ++i)
        v.push_back(element(tab_mode(tft_signal), 13 * (i % 4) + 12, 13 * (i % 4), 3 + i / 4, pk_callback_radio,
                            condition_cb, conditions[i].value, conditions[i].label));
    v.push_back(element(tab_mode(tft_signal), 8, 0, 5, pk_label, nullptr, 0, "level"));
    v.push_back(element(tab_mode(tft_signal), 20, 9, 5, pk_edit, text_cb<tf_level>, 20, nullptr));
    v.push_back(element(tab_mode(tft_signal), 27, 21, 5, pk_label, nullptr, 0, "width"));
    // This width is the pulse width of the signal conditions, kept apart from the data width of
    // the Cycle tab.
    v.push_back(element(tab_mode(tft_signal), 40, 28, 5, pk_edit, text_cb<tf_pulse>, 20, nullptr));
    // Direction and buttons.
    v.push_back(element(pm_common, 8, 0, 7, pk_callback_radio, direction_cb, 1, "  Up  "));
    v.push_back(element(pm_common, 17, 9, 7, pk_callback_radio, direction_cb, 0, " Down "));
    // The order has to follow find_button, as the index is the value the callback switches on.
    static constexpr const char* buttons[] = {"Find Next", "Find First", "Find Here", "Find All ", "  Clear  ", " Cancel  "};
    for (int i = 0; i < 6; ++i)
        v.push_back(element(pm_common, 11 * i + 10, 11 * i, 8, pk_button, find_button_cb, i, buttons[i]));
    // The empty element marks the end of the array.
    v.push_back(panel_element{});
}

// --- the Goto dialog -------------------------------------------------------------------

std::vector<std::string> bookmark_names() {
    // Copied afresh at each call, so proposals and button states follow bookmarks set or deleted
    // while the dialog is open.
    std::vector<std::string> out;
    trace_store* t = link().store;
    if (!t || !t->marks) return out;
    for (const bookmark& b : t->marks->bookmarks.marks) out.push_back(b.name);
    return out;
}

int goto_field_cb(const panel_element*, char* text, int capacity, int mode) {
    goto_fields& g = g_trace_find_dialog.go;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g.field);
    if (mode == panel_cb_proposals) {
        std::string list;
        // The quotes mark a bookmark name, apart from a record or time; tgoto_bookmark_step looks
        // for the same form in the field.
        for (const std::string& n : bookmark_names()) list += "\"" + n + "\"\1";
        return panel_copy_text(text, capacity, list);
    }
    if (mode == panel_cb_activate) g.field = text, redraw_dialog();
    return 0;
}

// The order is used twice: as the positions of the labels in build_goto_elements and, from
// gb_first on, as the index into the fixed arguments.
enum goto_button : int {
    gb_goto,
    gb_previous,
    gb_next,
    gb_first,
    gb_last,
    gb_trigger,
    gb_ref,
    gb_zero,
    gb_track,
    gb_cancel,
};

int goto_button_cb(const panel_element* e, char*, int, int mode) {
    goto_fields& g = g_trace_find_dialog.go;
    const bool marks = !bookmark_names().empty();
    if (mode == panel_cb_state) {
        if (e->value == gb_goto) return g.field.empty() ? 2 : 0;
        if (e->value == gb_previous || e->value == gb_next) return marks ? 0 : 2;
        return 0;
    }
    if (mode != panel_cb_activate) return 0;
    switch (e->value) {
        case gb_goto:
            // The field is emptied only after a successful jump; a failed one leaves the text to
            // be edited.
            if (!g.field.empty() && run(g.prefix + g.field + g.suffix)) g.field.clear();
            break;
        case gb_previous:
        case gb_next: {
            const std::string name = tgoto_bookmark_step(bookmark_names(), g.field, e->value == gb_next);
            if (name.empty()) break;
            // The name stays in the field, as the next press of Previous or Next steps on from it.
            g.field = name;
            run(g.prefix + g.field + g.suffix);
            break;
        }
        // Returns at once, since there is no dialog left to redraw.
        case gb_cancel: close_dialogs(); return 0;
        default: {
            // Indexed from gb_first: First 0, Last 1, Trigger 2, Zero 4. Ref sits at 3 as null and
            // Track would be 5, past the end, so both have to be handled before the lookup. First
            // and Last name records far outside a recording and rely on the command's clamping to
            // reach its ends.
            static constexpr const char* fixed[] = {"-1000000000.", "1000000000.", "0.", nullptr, "0.0s"};
            const int k = e->value - gb_first;
            std::string argument;
            if (e->value == gb_ref) argument = g.ref_argument;
            else if (e->value == gb_track) argument = g.track_argument;
            else argument = fixed[k];
            run(g.prefix + argument + g.suffix);
            break;
        }
    }
    redraw_dialog();
    return 0;
}

void build_goto_elements(std::vector<panel_element>& v) {
    v.clear();
    v.push_back(element(pm_common, 30, 0, 0, pk_label, nullptr, 0, " Record / Time / Bookmark"));
    v.push_back(element(pm_common, 40, 0, 1, pk_edit, goto_field_cb, 120, nullptr));
    static constexpr const char* buttons[] = {"  Goto   ", "Previous ", "  Next   ", "  First  ", "  Last   ",
                                              " Trigger ", "   Ref   ", "  Zero   ", "  Track  ", " Cancel  "};
    // Five to a row: index 7, Zero, gets columns 22 to 32 in row 4.
    for (int i = 0; i < 10; ++i)
        v.push_back(element(pm_common, 11 * (i % 5) + 10, 11 * (i % 5), 3 + i / 5, pk_button, goto_button_cb, i,
                            buttons[i]));
    v.push_back(panel_element{});
}

window_record* open_dialog(int32_t key, uint16_t mode) {
    return panel_dialog_open(key, g_trace_find_dialog.elements.data(), mode, nullptr, [](window_record* v) {
        // The comparison protects the link of a newer dialog from the closing of an older window.
        // Emptying the link also drops the list and source pointers, so no callback uses them
        // later.
        if (link().window == v) link() = dialog_link{};
    });
}

void take_link(trace_store& t, window_record* list, trace_source* s) {
    // Has to come first: closing the old dialog can empty the link, which would wipe out the new
    // one.
    close_dialogs();
    link() = dialog_link{&t, list, s, nullptr, tlist_protocol_decoder_text(list)};
}

}  // namespace

void tfind_dialog_open(trace_store& t, window_record* list, trace_source* s, const char* text, bool hll) {
    take_link(t, list, s);
    tfind_dialog_state& f = fields();
    // Needs the link taken above, since it tests the decoder text of the new list.
    if (protocol_list()) {
        // The decoder's find arguments go into the Expert text; a search of
        // another list is not continued.
        f.tab = tft_expert;
        f.start_afresh = true;
        if (text) f.items = text;
    } else if (text) {
        // A text opens the Cycle tab for a new forward search by address alone; cycle, data and
        // width of an earlier search would narrow it. Without a text the fields stay as the last
        // use left them.
        f.tab = tft_cycle;
        f.up = false;
        f.start_afresh = true;
        f.address = text;
        f.hll = hll;
        f.cycle.clear(), f.data.clear(), f.width.clear();
        fields_changed();
    }
    build_find_elements(g_trace_find_dialog.elements);
    // The window is stored only after the open has returned, and redraw_dialog depends on it.
    link().window = open_dialog(find_window_key, uint16_t(pm_all_tabs | tab_mode(f.tab)));
}

void tgoto_dialog_open(trace_store& t, window_record* list, trace_source* s) {
    take_link(t, list, s);
    goto_fields& g = g_trace_find_dialog.go;
    // A null source is treated as kind 0, which gives the A commands. The field is not touched, so
    // a text left from the last use shows again.
    const int kind = s ? s->kind : 0;
    const tgoto_words words = tgoto_words_for(kind);
    g.prefix = words.prefix;
    g.ref_argument = words.ref;
    // Track passes a time if the source has one, otherwise a record number.
    g.track_argument = tgoto_track_argument(s && tstat_source_has_time(t, *s));
    g.suffix = tgoto_option_suffix(is_file(s), is_ht(s));
    build_goto_elements(g_trace_find_dialog.elements);
    link().window = open_dialog(goto_window_key, pm_common);
}

void tfind_dialogs_list_closed(window_record* list) {
    // The null test keeps a missing list from matching an empty link. The closing of any other
    // list leaves the dialogs open.
    if (list && link().list == list) close_dialogs();
}

tfind_dialog_state& tfind_dialog_fields() { return fields(); }

const panel_element* tfind_dialog_elements() {
    // Null until a dialog has been built. The pointer ends with the next open or reset, which
    // changes the vector.
    return g_trace_find_dialog.elements.empty() ? nullptr : g_trace_find_dialog.elements.data();
}

// Drops the fields, link and elements without closing a window.
void tfind_dialogs_reset() { g_trace_find_dialog = trace_find_dialog_state{}; }

}  // namespace ksx

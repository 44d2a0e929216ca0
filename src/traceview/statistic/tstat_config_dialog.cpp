// The Statistic Config window. One at a time (its window key); it lives
// as long as its target: closing the statistic window closes it, and
// LISTCONFIG then has no target.
#include "traceview/statistic/tstat_config_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/panel_dialog.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "traceview/eval/teval.h"
#include "traceview/statistic/tstat_columns.h"

namespace ksx {

// Shows a panel over one statistic or chart window and turns clicks into command texts. The
// callbacks, the two column lists and the element array share one global state. A click passes
// through run_for_target, which makes the configured window current, runs the command and redraws
// the panel. The column lists are not edited in place: they are read back from the target's
// columns by take_lists, so the panel shows what the command achieved. tstat_config_open must have
// set the target before a command can run.
const tstat_sort_item tstat_sort_items[tstat_sort_item_count] = {
    {"OFF", tsc_off},          {"N", tsc_nesting},    {"A", tsc_address},
    {"Y", tsc_symbol},         {"IR", tsc_internal_ratio}, {"OR", tsc_own_ratio},
    {"TIR", tsc_time_ratio},   {"R", tsc_ratio},      {"C", tsc_count},
};

namespace {

enum : int32_t { pk_label = 0, pk_callback_radio = 7, pk_callback_check = 8, pk_button = 9, pk_choice = 19 };
constexpr uint16_t pm_all = 0x1;
constexpr int32_t config_window_key = 0x464E4F41;  // "FNOA"

// The elements hold raw c_str() pointers into selected and available, so build_elements has to run
// again after either string changes and before the panel is drawn. The two chosen strings are the
// marked entries; empty means none.
struct tstat_config_state {
    tstat_config_request target;
    window_record* window = nullptr;
    std::string selected, available;
    std::string chosen_selected, chosen_available;
    bool all_windows = false;
    std::vector<panel_element> elements;
};
tstat_config_state g_tstat_config_dialog;

// Tests the stored pointer against the open windows before anything dereferences it, because the
// target can close while the panel is up.
bool has_target() { return g_tstat_config_dialog.target.window && win_is_open(g_tstat_config_dialog.target.window); }

void build_elements();

// The lists from the target's columns; the choices stay on entries of
// their lists.
void take_lists() {
    // Refreshes the strings only; the caller must follow with show or build_elements, since the
    // old elements still point at the previous text.
    tstat_config_state& d = g_tstat_config_dialog;
    const tstat_config_texts t = tstat_config_lists(d.target.table, d.target.columns);
    d.selected = t.selected;
    d.available = t.available;
    listcfg_keep_choice(d.chosen_selected, d.selected);
    listcfg_keep_choice(d.chosen_available, d.available);
}

// Rebuilds the elements even with no panel open, and hands them to the panel only when its window
// still exists.
void show() {
    tstat_config_state& d = g_tstat_config_dialog;
    build_elements();
    if (win_is_open(d.window)) panel_dialog_show(d.window, d.elements.data(), pm_all, true);
}

// Runs a command with the target as the current window, so that commands
// about "the current statistic window" reach it; the dialog stays current
// afterwards.
bool run_for_target(const std::string& text) {
    tstat_config_state& d = g_tstat_config_dialog;
    if (!has_target()) return false;
    // Saves whichever window is current, normally the dialog whose callback is running, so that it
    // can be put back after the command.
    window_record* dialog = windows().current;
    windows().current = d.target.window;
    const bool ok = panel_dialog_run(text);
    // The command may have closed that window, so it becomes current again only if it is still
    // open.
    if (win_is_open(dialog)) windows().current = dialog;
    show();
    return ok;
}

// The entry after `item` in a list (else the one before it, else none).
std::string neighbour(const std::string& list, const std::string& item) {
    // In "A,B,C" the neighbour of B is C and that of C is B; a single entry or an unknown one
    // gives an empty string, which means no choice.
    const std::vector<std::string> items = listcfg_items(list);
    auto at = std::find(items.begin(), items.end(), item);
    if (at == items.end()) return {};
    if (at + 1 != items.end()) return *(at + 1);
    return at != items.begin() ? *(at - 1) : std::string();
}

// Composes the new list on a copy and leaves d.selected alone until LISTCONFIG has installed the
// columns. An empty choice, or one no longer in the available list, does nothing.
void insert_chosen() {
    tstat_config_state& d = g_tstat_config_dialog;
    if (d.chosen_available.empty() || !listcfg_holds(d.available, d.chosen_available)) return;
    const std::string entry = d.chosen_available;
    std::string list = d.selected;
    listcfg_insert_item(list, entry, nullptr);
    // Both choices are set before the command runs, because take_lists checks them against the new
    // lists during it. The neighbour is looked up while the entry is still in the old available
    // list.
    d.chosen_selected = entry;
    d.chosen_available = neighbour(d.available, entry);
    std::string args;
    listcfg_to_args(list, args);
    run_for_target("A.STAT.LISTCONFIG " + args);
}

// The mirror of insert_chosen: the removed entry becomes the choice on the available side, so that
// pressing the opposite button brings it back.
void remove_chosen() {
    tstat_config_state& d = g_tstat_config_dialog;
    if (d.chosen_selected.empty() || !listcfg_holds(d.selected, d.chosen_selected)) return;
    // A copy, because chosen_selected is overwritten below while the entry is still needed.
    const std::string entry = d.chosen_selected;
    std::string list = d.selected;
    listcfg_remove_item(list, entry, nullptr);
    d.chosen_available = entry;
    d.chosen_selected = neighbour(d.selected, entry);
    std::string args;
    listcfg_to_args(list, args);
    run_for_target("A.STAT.LISTCONFIG " + args);
}

// A list: its chosen entry; a chosen entry of the list is marked; a text
// that starts with ',' moves the marked entry over (available: in,
// selected: out); a text with commas given to the selected list is the
// list in a new order.
int list_cb(const panel_element* e, char* text, int capacity, int mode) {
    tstat_config_state& d = g_tstat_config_dialog;
    const bool available = e->value == 0;
    std::string& chosen = available ? d.chosen_available : d.chosen_selected;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, chosen);
    if (mode != panel_cb_activate) return 0;
    const std::string typed = text;
    // Tested before the reorder case, since a text with a leading comma also contains a comma and
    // would otherwise be taken for a new order.
    if (!typed.empty() && typed[0] == ',') {
        if (available)
            insert_chosen();
        else
            remove_chosen();
    } else if (!available && typed.find(',') != std::string::npos) {
        std::string args;
        // Typing "TIme,Count" here runs LISTCONFIG with both keywords separated by blanks, the
        // form that command reads.
        listcfg_to_args(typed, args);
        run_for_target("A.STAT.LISTCONFIG " + args);
    } else if (listcfg_holds(available ? d.available : d.selected, typed)) {
        chosen = typed;
    }
    return 0;
}

int move_cb(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return has_target() ? 0 : 2;
    if (mode != panel_cb_activate) return 0;
    // The element's value gives the direction, 1 for "->" and 0 for "<-". It is read before the
    // command, which rebuilds the element array.
    if (e->value)
        insert_chosen();
    else
        remove_chosen();
    return 0;
}

// A negative criterion in the evaluation state means the window follows the global setting. With
// "All Windows" on, the global value is shown even if the window has its own.
int32_t current_criterion() {
    const tstat_config_state& d = g_tstat_config_dialog;
    if (!d.all_windows && d.target.eval && d.target.eval->sort_criterion >= 0) return d.target.eval->sort_criterion;
    return teval_settings().sort;
}

// A sort criterion: for the window alone, or with "All Windows" the
// default of every window (the target then follows it again).
int sort_cb(const panel_element* e, char*, int, int mode) {
    tstat_config_state& d = g_tstat_config_dialog;
    const tstat_sort_item& item = tstat_sort_items[e->value];
    // The radio state is computed from the live settings and not remembered here, so it also
    // follows a SORT command typed by hand.
    if (mode == panel_cb_state) return current_criterion() == item.criterion ? 1 : 0;
    if (mode != panel_cb_activate || !has_target()) return 0;
    if (d.all_windows) {
        // Both overrides go back to -1 first; otherwise the window would keep its own order and
        // ignore the new default.
        if (d.target.eval) {
            d.target.eval->sort_criterion = -1;
            d.target.eval->sort_visible_first = -1;
        }
        d.target.window->update_flags |= wu_redraw;
        run_for_target(tstat_config_sort_text(item.text, true));
    } else {
        run_for_target(tstat_config_sort_text(item.text, false));
    }
    return 0;
}

// WINDOW/GLOBAL of a chart: whether the visible entries sort first.
bool visible_first() {
    const tstat_config_state& d = g_tstat_config_dialog;
    if (!d.all_windows && d.target.eval && d.target.eval->sort_visible_first >= 0)
        return d.target.eval->sort_visible_first != 0;
    return teval_settings().sort_visible_first;
}

int window_scope_cb(const panel_element*, char*, int, int mode) {
    tstat_config_state& d = g_tstat_config_dialog;
    if (mode == panel_cb_state) return visible_first() ? 1 : 0;
    if (mode != panel_cb_activate || !has_target()) return 0;
    // The check box toggles, so the command names the opposite of the present state: visible
    // entries first now leads to GLOBAL.
    const char* scope = visible_first() ? "GLOBAL" : "WINDOW";
    run_for_target(tstat_config_sort_text(scope, d.all_windows));
    return 0;
}

// Runs no command; it changes which settings the sort elements show and where later clicks go,
// hence the redraw.
int all_windows_cb(const panel_element*, char*, int, int mode) {
    tstat_config_state& d = g_tstat_config_dialog;
    if (mode == panel_cb_state) return d.all_windows ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    d.all_windows = !d.all_windows;
    show();
    return 0;
}

// Rebuilds the whole array from the state; an empty element ends it.
void build_elements() {
    tstat_config_state& d = g_tstat_config_dialog;
    std::vector<panel_element>& v = d.elements;
    v.clear();
    v.push_back(panel_element_make(pm_all, 8, -1, 0, 0, pk_label, nullptr, 0, "   Sort"));
    // Each radio is 5 columns wide on a step of 6, starting at column 9: item 2 runs from column
    // 21 to 26. The index i travels as the element value and selects the row of tstat_sort_items
    // in sort_cb.
    for (int i = 0; i < tstat_sort_item_count; ++i)
        v.push_back(panel_element_make(pm_all, int16_t(9 + 6 * i + 5), -1, int16_t(9 + 6 * i), 0, pk_callback_radio,
                                       sort_cb, i, tstat_sort_items[i].text));
    v.push_back(panel_element_make(pm_all, 14, -1, 0, 1, pk_callback_check, all_windows_cb, 0, "All Windows"));
    // A chart has no columns to pick, so its panel ends after the sort elements and the "Window"
    // box.
    if (d.target.chart) {
        v.push_back(panel_element_make(pm_all, 24, -1, 16, 1, pk_callback_check, window_scope_cb, 0, "Window"));
        v.push_back(panel_element{});
        return;
    }
    v.push_back(panel_element_make(pm_all, 18, -1, 0, 3, pk_label, nullptr, 0, "available"));
    v.push_back(panel_element_make(pm_all, 46, -1, 28, 3, pk_label, nullptr, 0, "selected"));
    v.push_back(panel_element_make(pm_all, 18, -1, 0, 4, pk_choice, list_cb, 0, d.available.c_str()));
    v.push_back(panel_element_make(pm_all, 26, -1, 20, 4, pk_button, move_cb, 1, "  ->  "));
    v.push_back(panel_element_make(pm_all, 26, -1, 20, 5, pk_button, move_cb, 0, "  <-  "));
    v.push_back(panel_element_make(pm_all, 46, -1, 28, 4, pk_choice, list_cb, 1, d.selected.c_str()));
    v.push_back(panel_element{});
}

// Clears the shared globals together with the dialog's own target, so that LISTCONFIG cannot write
// through pointers into a window that is gone.
void forget_target() {
    tstat_globals& g = tstat_settings();
    g.config_target = nullptr;
    g.config_target_widths = nullptr;
    g.config_format_table = -1;
    g.config_target_window = nullptr;
    g_tstat_config_dialog.target = tstat_config_request{};
}

// Drops only the panel's own pointer. The target stays set, so LISTCONFIG still reaches that
// window after the panel is closed.
void dialog_closed(window_record* w) {
    if (g_tstat_config_dialog.window == w) g_tstat_config_dialog.window = nullptr;
}

}  // namespace

void tstat_config_open(const tstat_config_request& r) {
    tstat_config_state& d = g_tstat_config_dialog;
    // The old panel goes first, while the state still describes it; its close callback then cannot
    // clear the pointer to the new window.
    panel_dialogs_close({config_window_key});
    d.window = nullptr;
    d.target = r;
    d.all_windows = false;
    d.chosen_selected.clear();
    d.chosen_available.clear();
    tstat_globals& g = tstat_settings();
    g.config_target = r.columns;
    g.config_target_widths = r.widths;
    g.config_format_table = r.table;
    g.config_target_has_time = r.has_time;
    g.config_target_window = r.window;
    // Needs the target set above, and must come before build_elements, which takes pointers into
    // the lists.
    if (!r.chart) take_lists();
    build_elements();
    d.window = panel_dialog_open(config_window_key, d.elements.data(), pm_all,
                                 r.chart ? "Chart Config" : "Statistic Config", dialog_closed);
    // Without a panel the globals set above must not stay behind as a target.
    if (!d.window) forget_target();
}

void tstat_config_columns_changed() {
    tstat_config_state& d = g_tstat_config_dialog;
    if (!has_target()) return;
    d.target.window->update_flags |= wu_redraw;
    take_lists();
    show();
}

void tstat_config_target_closed(window_record* w) {
    // The null test matters: with no target the stored window is null too, and a null argument
    // would match it.
    if (!w || g_tstat_config_dialog.target.window != w) return;
    // Done before the panel closes, so that a callback running during the close finds no target.
    forget_target();
    panel_dialogs_close({config_window_key});
    g_tstat_config_dialog.window = nullptr;
}

window_record* tstat_config_window() { return win_is_open(g_tstat_config_dialog.window) ? g_tstat_config_dialog.window : nullptr; }
std::string tstat_config_selected_text() { return g_tstat_config_dialog.selected; }
std::string tstat_config_available_text() { return g_tstat_config_dialog.available; }

void tstat_config_reset() { g_tstat_config_dialog = tstat_config_state{}; }

}  // namespace ksx

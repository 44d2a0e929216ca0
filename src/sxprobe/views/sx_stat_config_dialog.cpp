/*
 * Lets a user pick the columns of a statistic window with two lists and two arrow buttons. The
 * window's own columns stay the reference: a button press edits a copy of the selected list, runs
 * the LISTCONFIG command made from it, and refresh() then reads both lists back from the window.
 * The choices are checked against the new lists next, and the dialog elements are built last
 * because they point into the list strings. One global record holds this state, so a single
 * statistic window is configured at a time.
 */
#include "sxprobe/views/sx_stat_config_dialog.h"

#include <algorithm>

#include "cli/panel_dialog.h"
#include "screen/window.h"

namespace ksx {

namespace {

enum : int32_t { pk_label = 0, pk_button = 9, pk_choice = 19 };
constexpr uint16_t pm_all = 0x1;
constexpr int32_t config_window_key = 0x53434647;  // "SCFG"

// `stat` is the window being configured and `window` the dialog itself; neither is owned here, and
// both are null while no dialog is open.
struct config_dialog {
    window_record* stat = nullptr;
    window_record* window = nullptr;
    sx_stat_config_lists lists;
    std::string chosen_available, chosen_selected;
    std::vector<panel_element> elements;
};
config_dialog g_sx_stat_config_dialog;

// The chosen entries stay on entries of their lists (else the first).
void keep_choices() {
    config_dialog& d = g_sx_stat_config_dialog;
    listcfg_keep_choice(d.chosen_available, d.lists.available);
    listcfg_keep_choice(d.chosen_selected, d.lists.selected);
}

// Serves both directions: it supplies the chosen keyword as text, and on activation takes over the
// keyword clicked. A text that is not in the list is ignored, so the choice stays on an existing
// entry.
int available_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g_sx_stat_config_dialog.chosen_available);
    if (mode == panel_cb_activate && listcfg_holds(g_sx_stat_config_dialog.lists.available, text)) g_sx_stat_config_dialog.chosen_available = text;
    return 0;
}
int selected_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g_sx_stat_config_dialog.chosen_selected);
    if (mode == panel_cb_activate && listcfg_holds(g_sx_stat_config_dialog.lists.selected, text)) g_sx_stat_config_dialog.chosen_selected = text;
    return 0;
}

// Declared ahead because build() puts it into the buttons, while its body calls refresh(), which
// calls build().
int move_cb(const panel_element* e, char*, int, int mode);

void build(std::vector<panel_element>& v) {
    const config_dialog& d = g_sx_stat_config_dialog;
    v.clear();
    v.push_back(panel_element_make(pm_all, 16, -1, 0, 0, pk_label, nullptr, 0, "available"));
    v.push_back(panel_element_make(pm_all, 42, -1, 26, 0, pk_label, nullptr, 0, "selected"));
    // The element gets the raw characters of the list string, so a changed list takes effect only
    // once the elements are built again.
    v.push_back(panel_element_make(pm_all, 16, -1, 0, 1, pk_choice, available_cb, 16, d.lists.available.c_str()));
    // Both arrows share move_cb and differ in their value: 1 moves a keyword into the selected
    // list, 0 takes it out.
    v.push_back(panel_element_make(pm_all, 24, -1, 18, 1, pk_button, move_cb, 1, "  ->  "));
    v.push_back(panel_element_make(pm_all, 24, -1, 18, 2, pk_button, move_cb, 0, "  <-  "));
    v.push_back(panel_element_make(pm_all, 42, -1, 26, 1, pk_choice, selected_cb, 16, d.lists.selected.c_str()));
    // An empty element closes the list, since the dialog calls receive a pointer without a count.
    v.push_back(panel_element{});
}

// The lists from the window's columns; the elements are built anew.
void refresh(bool send) {
    config_dialog& d = g_sx_stat_config_dialog;
    sx_stat_window* v = sx_stat_of(d.stat);
    if (!v) return;
    d.lists = sx_stat_config_lists_of(v->columns);
    keep_choices();
    build(d.elements);
    // While sx_stat_config_open() prepares the elements there is no dialog to update yet, so it
    // passes false.
    if (send) panel_dialog_show(d.window, d.elements.data(), pm_all, true);
}

// Runs LISTCONFIG with the statistic window current, so that its columns
// change.
int move_cb(const panel_element* e, char*, int, int mode) {
    config_dialog& d = g_sx_stat_config_dialog;
    // win_is_open() comes first because sx_stat_of() reads fields of the record.
    if (mode != panel_cb_activate || !win_is_open(d.stat) || !sx_stat_of(d.stat)) return 0;
    // Only this copy is edited; d.lists changes when refresh() reads what the command really set.
    std::string list = d.lists.selected, proposal;
    if (e->value) {
        if (d.chosen_available.empty()) return 0;
        listcfg_insert_item(list, d.chosen_available, &proposal);
        if (!proposal.empty()) d.chosen_available = proposal;
        d.chosen_selected = d.chosen_available;
    } else {
        if (d.chosen_selected.empty()) return 0;
        // Copied because chosen_selected is overwritten before the removed keyword becomes the
        // choice of the other list.
        const std::string removed = d.chosen_selected;
        listcfg_remove_item(list, removed, &proposal);
        d.chosen_selected = proposal;
        d.chosen_available = removed;
    }
    window_record* dialog = windows().current;
    // listconfig_cmd() takes the current window as its target if it is a statistic, hence the
    // switch. Afterwards the dialog becomes current again only if the command left it open.
    windows().current = d.stat;
    panel_dialog_run(sx_stat_config_command(list, sx_stat_of(d.stat)->columns));
    if (win_is_open(dialog)) windows().current = dialog;
    refresh(true);
    return 0;
}

void dialog_closed(window_record* w) {
    if (g_sx_stat_config_dialog.window == w) g_sx_stat_config_dialog.window = nullptr, g_sx_stat_config_dialog.stat = nullptr;
}

}  // namespace

// The capitals mark the short form that the parser's column words accept: AVeRage is AVR, TIme is
// TI. An unknown kind gives an empty text, which the list builder skips.
std::string sx_stat_column_keyword(const sx_stat_column& c) {
    switch (c.kind) {
        case scc_time: return "TIme";
        case scc_min: return "MIN";
        case scc_max: return "MAX";
        case scc_average: return "AVeRage";
        case scc_count: return "Count";
        case scc_ratio: return "Ratio";
        case scc_bar: return c.log ? "BAR" : "BAR LINear";
        case scc_cratio: return "CRatio";
        case scc_cbar: return c.log ? "CBAR" : "CBAR LINear";
        default: return {};
    }
}

sx_stat_config_lists sx_stat_config_lists_of(const std::vector<sx_stat_column>& columns) {
    sx_stat_config_lists out;
    std::vector<int> used;
    for (const sx_stat_column& c : columns) {
        const std::string k = sx_stat_column_keyword(c);
        if (k.empty()) continue;
        out.selected += (out.selected.empty() ? "" : ",") + k;
        used.push_back(c.kind);
    }
    for (int kind = scc_time; kind <= scc_cbar; ++kind) {
        // Compared by kind and not by keyword, so a selected "BAR LINear" also keeps the plain bar
        // out of the available list.
        if (std::find(used.begin(), used.end(), kind) != used.end()) continue;
        sx_stat_column c;
        c.kind = kind;
        out.available += (out.available.empty() ? "" : ",") + sx_stat_column_keyword(c);
    }
    return out;
}

// Example: a fixed time column of width 20, an automatic minimum of width 10 and the list
// "TIme,MIN,Count" give "A.STAT.LISTCONFIG %DEFault %TimeFixed TIme %DEFault MIN Count".
std::string sx_stat_config_command(const std::string& selected, const std::vector<sx_stat_column>& columns) {
    struct format {
        bool fixed = false;
        int len = 0;
        bool operator==(const format&) const = default;
    };
    // The format a column was made with: TimeFixed, and a width other than
    // its default as LEN (time columns only).
    auto format_of = [](const sx_stat_column& c) {
        format f;
        if (c.kind < scc_time || c.kind > scc_average) return f;
        f.fixed = c.fixed;
        if (c.width != (c.fixed ? 20 : 10)) f.len = c.width;
        return f;
    };
    // Each column lends its format once, so with a keyword listed twice the second entry takes the
    // format of the second such column.
    std::vector<bool> taken(columns.size(), false);
    format current;
    std::string out = "A.STAT.LISTCONFIG";
    for (const std::string& e : listcfg_items(selected)) {
        format wanted;
        for (size_t i = 0; i < columns.size(); ++i)
            if (!taken[i] && sx_stat_column_keyword(columns[i]) == e) {
                taken[i] = true;
                wanted = format_of(columns[i]);
                break;
            }
        if (!(wanted == current)) {
            // In the parser a format stays in force for the columns after it, so each change
            // starts from the default before adding what differs.
            out += " %DEFault";
            if (wanted.fixed) out += " %TimeFixed";
            if (wanted.len) out += " %LEN " + std::to_string(wanted.len) + ".";
            current = wanted;
        }
        out += " " + e;
    }
    return out;
}

void sx_stat_config_open(window_record* stat) {
    if (!sx_stat_of(stat)) return;
    // The old dialog has to go before `stat` is set, because its close callback clears that field.
    panel_dialogs_close({config_window_key});
    g_sx_stat_config_dialog.stat = stat;
    refresh(false);
    g_sx_stat_config_dialog.window = panel_dialog_open(config_window_key, g_sx_stat_config_dialog.elements.data(), pm_all, "Statistic List Config",
                                        dialog_closed);
    // Without a dialog no close callback will come to clear the field.
    if (!g_sx_stat_config_dialog.window) g_sx_stat_config_dialog.stat = nullptr;
}

void sx_stat_config_window_closed(window_record* stat) {
    // The null test keeps a null argument from matching the null `stat` of a closed dialog.
    if (stat && g_sx_stat_config_dialog.stat == stat) panel_dialogs_close({config_window_key});
}

void sx_stat_config_reset() { g_sx_stat_config_dialog = config_dialog{}; }

}  // namespace ksx

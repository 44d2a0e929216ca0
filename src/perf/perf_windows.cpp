/*
 * Gives a List window of measurement results its mouse events, status text, tool bar and menus,
 * and runs the two dialogs that configure it and send it to an address. A click on a row records
 * the chosen entry in the perf_state, and the status line, the menus and the commands built here
 * then work from that record. Tracking has two steps in a draw: perf_list_take_track notes a new
 * tracked address as pending, and perf_list_track consumes it to set the scroll line and cursor.
 * Both dialogs share one static record, which remembers the List each one serves. Call
 * perf_list_attach first, since the other functions recognise a List by the event handler it
 * installs.
 */
#include "perf/perf_windows.h"

#include <algorithm>
#include <cstdio>

#include "cli/panel_dialog.h"
#include "cli/window_command.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/debugger_state.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/symtext.h"
#include "symbols/tree_list.h"

namespace ksx {

namespace {

enum : int32_t { pk_label = 0, pk_button = 9, pk_edit = 10, pk_choice = 19 };
// Not a perf_mode despite the prefix: the mask goes to the panel elements and the dialog calls.
constexpr uint16_t pm_all = 0x1;
constexpr int32_t config_window_key = 0x434F4E46;  // "CONF"
constexpr int32_t goto_window_key = 0x47494F44;    // "GIOD"

// The names the configuration dialog shows, in item-code order 1..16.
constexpr const char* item_names[] = {"Name",     "TIme",     "WatchTIme", "AVeRage", "DAVeRage", "Ratio",
                                      "DRatio",   "BAR.LOG",  "BAR.LIN",   "DBAR.LOG", "DBAR.LIN", "Passes",
                                      "Entrys",   "Hits",     "Address",   "Break"};
constexpr uint32_t item_name_count = sizeof item_names / sizeof item_names[0];

// There is one instance for all List windows, so a single configuration dialog and a single Goto
// dialog exist at a time. The window pointers are not owned; the close handlers clear them, and
// code that uses a List pointer after a command or a close checks win_is_open first.
struct perf_dialogs {
    window_record* config_list = nullptr;  // the List the configuration dialog serves
    window_record* config = nullptr;
    perf_listcfg_lists lists;
    // The item shown in each choice box, kept apart from the lists so that it survives a rebuild
    // of the elements.
    std::string chosen_available, chosen_selected;
    std::vector<panel_element> config_elements;
    window_record* goto_list = nullptr;  // the List the Goto dialog serves
    window_record* goto_window = nullptr;
    // True only when opening the Goto dialog switched the List's tracking on; closing may then
    // switch it off again without undoing the user's own setting.
    bool goto_track_set = false;
    std::string goto_field;
    std::vector<panel_element> goto_elements;
    // The List whose cursor drives tracking (its own selection).
    window_record* driver = nullptr;
};
perf_dialogs g_perf_windows;
perf_dialogs& dl() { return g_perf_windows; }

std::string hex8(uint32_t v) {
    char t[12];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

// Both range ends are inclusive, so an entry 0x1000 to 0x10FF holds 0x10FF. A start class of 0
// means that no range is defined and nothing matches. A pending entry is tested by its pending
// range, because its regular one is not defined from it yet.
bool entry_holds(const perf_entry& e, uint32_t address) {
    if (e.state == pes_pending) return e.pending_start_class && e.pending_start <= address && address <= e.pending_end;
    return e.start_class && e.start <= address && address <= e.end;
}

// Item codes count from 1, so code 1 reads item_names[0]. Code 0 and codes above 16 give an empty
// string, which callers take as no item.
std::string text_of(uint32_t code) { return code >= 1 && code <= item_name_count ? item_names[code - 1] : ""; }

}  // namespace

// --- the chosen entry and the command texts ----------------------------------------------

bool perf_choose_row(perf_state& p, int32_t row) {
    // The old choice is cleared before any test, so a row without an entry or without a range
    // leaves nothing chosen rather than a stale address.
    p.chosen = -1;
    p.chosen_address = p.chosen_class = 0;
    p.chosen_code = false;
    const int32_t index = perf_row_entry(p, row);
    if (index < 0 || uint32_t(index) >= p.table.count) return false;
    const perf_entry& e = p.table.entries[size_t(index)];
    const bool pending = e.state == pes_pending;
    const uint32_t cls = pending ? e.pending_start_class : e.start_class;
    if (!cls) return false;
    p.chosen = index;
    p.chosen_address = pending ? e.pending_start : e.start;
    p.chosen_class = cls;
    // PROGRAM and the code modes share the effective mode pm_program; in the other modes the
    // chosen address is a value, and the code menu and code listing stay off.
    p.chosen_code = perf_effective_mode(p.settings.mode) == pm_program;
    return true;
}

std::string perf_chosen_status(perf_state& p) {
    if (p.chosen < 0) return {};
    // A value has no symbol or address class to show, so its eight hex digits are the whole text.
    if (!p.chosen_code) return hex8(p.chosen_address);
    if (!p.debugger) return {};
    char a[address_text_max];
    const int n =
        format_address_column(p.debugger->addresses, a, address_value{0, p.chosen_address, p.chosen_class, {}});
    std::string s(a, size_t(std::max(n, 0)));
    std::string symbolic;
    if (p.symbols) {
        char b[symtext_path_size];
        const int m = format_address_symbolic(*p.symbols, b, p.chosen_address, p.chosen_class);
        if (m > 0) symbolic.assign(b, size_t(m));
    }
    // Padding to 60 characters covers the rest of a longer symbol from an earlier status text;
    // longer names are kept whole.
    symbolic.resize(std::max<size_t>(symbolic.size(), 60), ' ');
    return s + "  " + symbolic;
}

std::string perf_dlist_command(perf_state& p) {
    // An empty result means there is no code to list; run_in ignores an empty command, so callers
    // need no test of their own.
    if (p.chosen < 0 || !p.chosen_code || !p.debugger) return {};
    uint32_t cls = p.chosen_class;
    // While the target runs the register file is not valid: the list reads
    // memory at run time.
    if (p.debugger->target.run_state != run_stopped) cls |= acc_runtime;
    char a[address_text_max];
    const int n = format_address(p.debugger->addresses, a, address_value{0, p.chosen_address, cls, {}});
    return "d.l " + std::string(a, size_t(std::max(n, 0)));
}

std::string perf_entry_view_command(const perf_state& p) {
    // The test is above 0, not at least 0: entry 0 gets no argument, just like no choice at all,
    // and the command is sent without an entry name.
    return "PERF.View " + (p.chosen > 0 ? perf_entry_text(p, uint32_t(p.chosen)) : std::string());
}

std::string perf_entry_profile_command(const perf_state& p) {
    return "PERF.PROfile " + (p.chosen > 0 ? perf_entry_text(p, uint32_t(p.chosen)) : std::string());
}

std::string perf_profile_button_command(const perf_state& p) {
    std::string out = "PERF.PROfile";
    if (!p.has_table) return out;
    int taken = 0;
    // Rows run in the order of the positions they show.
    for (uint32_t q = 0; q < p.table.count && taken < 3; ++q) {
        const uint32_t i = p.table.order[q];
        // Entry 0 is passed over, as are positions that no display row shows.
        if (i == 0 || perf_position_row(p, q) < 0) continue;
        const perf_entry& e = p.table.entries[size_t(i)];
        // Only entries with a defined range that are already being measured count towards the
        // three; new and pending ones are skipped.
        if (!e.start_class || e.state != pes_measuring) continue;
        out += " " + perf_entry_text(p, uint32_t(i));
        ++taken;
    }
    return out;
}

// Walks the display order and returns the row of the first entry that holds the address, so with
// nested or overlapping ranges the current sort decides which one wins. Entry 0 is left out.
// Returns -1 without a table or a match.
int32_t perf_row_holding(const perf_state& p, uint32_t address) {
    if (!p.has_table) return -1;
    for (uint32_t q = 0; q < p.table.count; ++q) {
        const uint32_t i = p.table.order[q];
        const int64_t row = perf_position_row(p, q);
        if (i == 0 || row < 0) continue;
        if (entry_holds(p.table.entries[size_t(i)], address)) return int32_t(row);
    }
    return -1;
}

// True when rows stand for candidates rather than table entries, so the List can be longer than
// the table. That needs an unsorted code mode: a sort orders only the entries present, and TREE
// takes its rows from the symbol tree.
bool perf_list_candidate_rows(const perf_state& p) {
    return p.has_table && perf_code_mode(p.settings.mode) && p.settings.mode != pm_tree && p.settings.sort == ps_off;
}

// Returns the first row to show and shifts the table's window of entries so that it covers the
// visible rows. Outside candidate rows it returns first unchanged and shifts nothing.
int32_t perf_list_follow(perf_state& p, int32_t first, int32_t visible, const uint32_t* track_address) {
    if (!perf_list_candidate_rows(p)) return first;
    perf_table& t = p.table;
    // One row more than there are candidates, for row 0; the last valid row is therefore height -
    // 1.
    const int64_t height = int64_t(t.candidates) + 1;
    visible = std::max(visible, 1);
    first = std::max(first, 0);
    if (track_address) {
        // The row of the address is centred; the entry window moves as far
        // as the rows do.
        const int32_t row = perf_row_of_address(p, *track_address, 0);
        // Rejects a failed lookup and row 0, so an address outside the candidates leaves the
        // scroll position as it is.
        if (row >= 1 && row < height) {
            // With 20 visible rows and the address on row 100, top becomes 90; coming from row 0,
            // the entry window is asked to move by the same 90.
            const int32_t top = std::max(0, row - visible / 2);
            if (top != first) perf_window_shift(p, top - first);
            first = top;
        }
    }
    // Rows the table does not cover: the entry window follows the visible
    // ones (row 0 is "(other)").
    const int64_t low = int64_t(t.window_top) - t.first_candidate + 1;
    const int64_t high = low + int64_t(t.count) - 2;
    const int64_t top = std::max<int64_t>(first, 1);
    const int64_t last = std::min<int64_t>(int64_t(first) + visible - 1, height - 1);
    // Scrolling up shifts by a negative amount. Scrolling down shifts only a full table: with high
    // 63, first 50 and 20 visible rows, last is 69 and the shift is 6.
    if (top < low)
        perf_window_shift(p, int32_t(top - low));
    else if (last > high && t.count >= t.capacity)
        perf_window_shift(p, int32_t(last - high));
    return first;
}

// Splits the 16 items into two comma-separated lists. Selected keeps the order of the codes given
// and drops unknown ones; available holds the rest in code order. Codes 1 and 8 give
// "Name,BAR.LOG" as selected.
perf_listcfg_lists perf_listcfg_lists_of(const std::vector<uint32_t>& items) {
    perf_listcfg_lists out;
    for (uint32_t code : items) {
        const std::string t = text_of(code);
        if (!t.empty()) out.selected += (out.selected.empty() ? "" : ",") + t;
    }
    for (uint32_t code = 1; code <= item_name_count; ++code)
        if (std::find(items.begin(), items.end(), code) == items.end())
            out.available += (out.available.empty() ? "" : ",") + text_of(code);
    return out;
}

// Every point in the arguments becomes a blank, including those in text typed by the user, so
// "BAR.LOG" reaches the command as "BAR LOG".
std::string perf_listcfg_command(const std::string& selected) {
    std::string args;
    listcfg_to_args(selected, args);
    // The bar names carry their scale after a point ("BAR.LOG"): the
    // command takes it as the keyword after BAR.
    std::replace(args.begin(), args.end(), '.', ' ');
    return "PERF.LISTCONFIG " + args;
}

// --- the List window's events ----------------------------------------------------------------

namespace {

int list_event(window_record* w, int code);

// The handler address serves as the type tag: priv is cast only when the window carries
// list_event, so a null window or one of another kind gives null. A window whose handler is
// replaced is no longer seen as a List.
perf_list_view* view_of(window_record* w) {
    return w && w->on_window_event == list_event ? static_cast<perf_list_view*>(w->priv) : nullptr;
}

// Makes the window current first, because the command runs in the current window's device.
void run_in(window_record* w, const std::string& text) {
    if (text.empty()) return;
    if (win_is_open(w)) windows().current = w;
    cmd_execute_in_window_device(text.c_str());
}

int list_event(window_record* w, int code) {
    perf_list_view* v = static_cast<perf_list_view*>(w->priv);
    if (!v || !v->p) return 0;
    perf_state& p = *v->p;
    switch (code) {
    case 1:
        // The entry menu opens: the debugger's code menu at a chosen code entry.
        windows().current = w;
        if (p.debugger && p.chosen >= 0 && p.chosen_code)
            build_address_menu(*p.debugger, p.debugger->address_menu);
        return 1;
    case 2: {
        const int row = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        if (p.has_table && p.settings.mode == pm_tree && p.symbols && (mouse().cell >> 24) == tree_marker_field &&
            row >= 0 && row < p.table.tree.count()) {
            // A click on a tree row's marker expands or collapses it; the
            // next draw makes the entries of the rows anew.
            p.chosen = -1;
            toggle_tree_node(*p.symbols, p.table.tree, row, 0);
            p.table.tree_filled = 0;
            v->cursor = row;
            w->update_flags |= wu_full_redraw;
            return 1;
        }
        perf_choose_row(p, row);
        v->cursor = p.chosen >= 0 ? row : -1;
        // The clicked window becomes the driver even when the row holds no entry; list_prepare
        // then keeps it from following the tracked address itself.
        dl().driver = w;
        w->update_flags |= wu_redraw;
        return 1;
    }
    case 4:
        // A double click on a code entry lists the code there.
        if (p.chosen >= 0 && p.chosen_code) run_in(w, perf_dlist_command(p));
        return 1;
    case hook_select_outside:
        // The chosen code entry becomes the debugger's current address.
        if (p.debugger && p.chosen >= 0 && p.chosen_code)
            remember_last_address(p.debugger->addresses, address_value{0, p.chosen_address, p.chosen_class, {}});
        return 1;
    default: return 0;
    }
}

void list_status(window_record* w) {
    perf_list_view* v = view_of(w);
    if (!v || !v->p) return;
    const std::string s = perf_chosen_status(*v->p);
    out_text(s.data(), int(s.size()));
}

// At the start of each draw: a tracking window that is not the one whose cursor
// drives tracking takes the debugger's tracked address as a request.
void list_prepare(window_record* w) {
    perf_list_view* v = view_of(w);
    // The driver is left out so that a click does not scroll the list under the user's own cursor.
    if (!v || !v->p || !v->track || dl().driver == w || !v->p->debugger) return;
    const address_value& t = v->p->debugger->addresses.track_program;
    // An address is requested once. Without this test each draw would centre the same address
    // again and the user could not scroll away from it.
    if (v->track_seen && t.offset == v->track_seen_offset && t.mode == v->track_seen_class) return;
    v->track_seen = true;
    v->track_seen_offset = t.offset;
    v->track_seen_class = t.mode;
    v->track_pending = true;
    v->track_address = t.offset;
}

// --- the tool bar and the entry menu ---------------------------------------------------------

window_record* current_list() { return view_of(windows().current) ? windows().current : nullptr; }

// Menu and tool bar callbacks are not handed their window, so they take the current one and do
// nothing when it is not a List.
void config_key(const cmd_call&) {
    if (window_record* w = current_list()) perf_listcfg_open(w);
}
void goto_key(const cmd_call&) {
    if (window_record* w = current_list()) perf_goto_open(w);
}
void profile_key(const cmd_call&) {
    if (window_record* w = current_list()) run_in(w, perf_profile_button_command(*view_of(w)->p));
}

constexpr command_record list_bar[] = {
    cmd_header(),
    menu_command("[:pconfig]Setup...", "PERF"),
    cmd_menu("[:wconfig]Config...", "", config_key),
    cmd_menu("[:jumpto]Goto...", "", goto_key),
    menu_command("[:pperf]List all", "PERF.List ALL"),
    menu_command("[:aview]View", "PERF.View /Track"),
    cmd_menu("[:aprofile]Profile", "", profile_key),
    menu_command("[:init]Init", "PERF.INIT"),
    menu_command("[:off]Off", "PERF.MODE OFF"),
    cmd_end(),
};

void entry_view(const cmd_call&) {
    if (window_record* w = current_list()) run_in(w, perf_entry_view_command(*view_of(w)->p));
}
void entry_profile(const cmd_call&) {
    if (window_record* w = current_list()) run_in(w, perf_entry_profile_command(*view_of(w)->p));
}

constexpr command_record entry_menu[] = {
    cmd_header(),
    cmd_menu("[:aview]View", "", entry_view),
    cmd_menu("[:aprofile]Profile", "", entry_profile),
    menu_command("[:pperf]List all", "PERF.List ALL"),
    cmd_end(),
};

// The code menu is offered at a chosen code entry, else greyed.
uint32_t code_menu_state(window_record* w, const command_record& r) {
    perf_list_view* v = view_of(w);
    // Separators keep the state 0, since greying applies only to entries that can be picked.
    if (!v || !v->p || v->p->chosen < 0 || !v->p->chosen_code) return r.kind() == ck_menu_separator ? 0u : uint32_t(lm_greyed);
    return address_menu_local_state(w, r);
}

constinit const local_menu_tables list_menus{
    {entry_menu, local_menu_declared_state},
    {address_menu_table, code_menu_state},
    nullptr,
};

// --- the configuration dialog ----------------------------------------------------------------

void keep_choices() {
    perf_dialogs& d = dl();
    // Runs after d.lists is read anew, so that the remembered choices are checked against the
    // lists now in force.
    listcfg_keep_choice(d.chosen_available, d.lists.available);
    listcfg_keep_choice(d.chosen_selected, d.lists.selected);
}

int config_run(const std::string& selected);

// Serves both directions of the choice box: panel_cb_text asks for the text to show,
// panel_cb_activate reports a pick. Text that is not among the available items is ignored.
int available_cb(const panel_element*, char* text, int capacity, int mode) {
    perf_dialogs& d = dl();
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, d.chosen_available);
    if (mode != panel_cb_activate || !listcfg_holds(d.lists.available, text)) return 0;
    // Choosing an item inserts it.
    std::string list = d.lists.selected, proposal;
    const std::string item = text;
    listcfg_insert_item(list, item, &proposal);
    // Both choices are stored before config_run, whose refresh goes through keep_choices and
    // rebuilds the elements from them.
    d.chosen_selected = item;
    d.chosen_available = proposal;
    return config_run(list);
}

// Text matching a selected item removes that item; other text that is not empty replaces the whole
// list. Typing "Ratio" while Ratio is selected drops it, while typing it when it is not selected
// leaves Ratio as the only item asked for.
int selected_cb(const panel_element*, char* text, int capacity, int mode) {
    perf_dialogs& d = dl();
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, d.chosen_selected);
    if (mode != panel_cb_activate) return 0;
    const std::string typed = text;
    if (listcfg_holds(d.lists.selected, typed)) {
        // Choosing an item removes it.
        std::string list = d.lists.selected, proposal;
        listcfg_remove_item(list, typed, &proposal);
        d.chosen_available = typed;
        d.chosen_selected = proposal;
        return config_run(list);
    }
    // The list edited as text.
    if (!typed.empty()) return config_run(typed);
    return 0;
}

int move_cb(const panel_element* e, char*, int, int mode) {
    perf_dialogs& d = dl();
    if (mode != panel_cb_activate) return 0;
    std::string list = d.lists.selected, proposal;
    // The button's value gives the direction: 1 inserts the available choice, 0 removes the
    // selected one. With an empty choice nothing is run.
    if (e->value) {
        if (d.chosen_available.empty()) return 0;
        const std::string item = d.chosen_available;
        listcfg_insert_item(list, item, &proposal);
        d.chosen_selected = item;
        d.chosen_available = proposal;
    } else {
        if (d.chosen_selected.empty()) return 0;
        const std::string item = d.chosen_selected;
        listcfg_remove_item(list, item, &proposal);
        d.chosen_available = item;
        d.chosen_selected = proposal;
    }
    return config_run(list);
}

// The elements are made from the strings in d.lists, so this must run again whenever those lists
// are replaced. The empty element at the end closes the table, which is passed on without a count.
void config_build() {
    perf_dialogs& d = dl();
    std::vector<panel_element>& v = d.config_elements;
    v.clear();
    v.push_back(panel_element_make(pm_all, 40, -1, 0, 0, pk_label, nullptr, 0, "\tavailable             selected"));
    v.push_back(panel_element_make(pm_all, 16, -1, 0, 1, pk_choice, available_cb, 16, d.lists.available.c_str()));
    v.push_back(panel_element_make(pm_all, 24, -1, 18, 1, pk_button, move_cb, 1, "  ->  "));
    v.push_back(panel_element_make(pm_all, 24, -1, 18, 2, pk_button, move_cb, 0, "  <-  "));
    v.push_back(panel_element_make(pm_all, 42, -1, 26, 1, pk_choice, selected_cb, 16, d.lists.selected.c_str()));
    v.push_back(panel_element{});
}

// Takes the items from the List's own view, so the dialog shows what the command really set rather
// than what was asked for. Pass send as false while the dialog is not open yet.
void config_refresh(bool send) {
    perf_dialogs& d = dl();
    perf_list_view* v = view_of(d.config_list);
    if (!v) return;
    d.lists = perf_listcfg_lists_of(std::vector<uint32_t>(v->items, v->items + v->item_count));
    keep_choices();
    config_build();
    if (send && d.config) panel_dialog_show(d.config, d.config_elements.data(), pm_all, true);
}

// Runs the configuration command with the List current, so that the
// List it served takes the items.
int config_run(const std::string& selected) {
    perf_dialogs& d = dl();
    // The List may have been closed, so win_is_open comes before view_of reads the record.
    if (!win_is_open(d.config_list) || !view_of(d.config_list)) return 0;
    window_record* dialog = windows().current;
    view_of(d.config_list)->p->config_window = d.config_list;
    windows().current = d.config_list;
    panel_dialog_run(perf_listcfg_command(selected));
    // The command may have closed the dialog; only a window that is still open is made current
    // again.
    if (win_is_open(dialog)) windows().current = dialog;
    config_refresh(true);
    return 0;
}

void config_closed(window_record* w) {
    // The comparison keeps the close of some other window from clearing the state of the dialog
    // now open.
    if (dl().config == w) dl().config = nullptr, dl().config_list = nullptr;
}

// --- the Goto dialog --------------------------------------------------------------------------

void goto_close() { panel_dialogs_close({goto_window_key}); }

int goto_field_cb(const panel_element*, char* text, int capacity, int mode) {
    perf_dialogs& d = dl();
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, d.goto_field);
    if (mode == panel_cb_activate) d.goto_field = text;
    return 0;
}

int goto_button_cb(const panel_element* e, char*, int, int mode) {
    perf_dialogs& d = dl();
    if (mode != panel_cb_activate) return 0;
    if (e->value == 0) {
        goto_close();
        return 0;
    }
    // Trims blanks at both ends, so "  main " runs "D.GOTO main" and a blank field runs nothing.
    // The dialog is not closed here, which allows another address to be entered.
    size_t a = 0, b = d.goto_field.size();
    while (a < b && d.goto_field[a] == ' ') ++a;
    while (b > a && d.goto_field[b - 1] == ' ') --b;
    if (a < b) panel_dialog_run("D.GOTO " + d.goto_field.substr(a, b - a));
    return 0;
}

void goto_build() {
    std::vector<panel_element>& v = dl().goto_elements;
    v.clear();
    v.push_back(panel_element_make(pm_all, 10, -1, 0, 0, pk_label, nullptr, 0, " Address"));
    v.push_back(panel_element_make(pm_all, 40, -1, 0, 1, pk_edit, goto_field_cb, 120, nullptr));
    v.push_back(panel_element_make(pm_all, 10, -1, 0, 3, pk_button, goto_button_cb, 1, "Goto"));
    v.push_back(panel_element_make(pm_all, 21, -1, 11, 3, pk_button, goto_button_cb, 0, "Cancel"));
    v.push_back(panel_element{});
}

// The dialog is gone: the List it served stops tracking unless it did
// before.
void goto_closed(window_record* w) {
    perf_dialogs& d = dl();
    if (d.goto_window != w) return;
    // Tracking is switched off only if this dialog switched it on, and only while the List still
    // exists.
    if (d.goto_track_set && win_is_open(d.goto_list))
        if (perf_list_view* v = view_of(d.goto_list)) v->track = 0;
    d.goto_track_set = false;
    d.goto_list = nullptr;
    d.goto_window = nullptr;
}

// Closes the dialogs that serve this List and drops the remaining pointers to it, so that no later
// event reaches a window that is gone.
void list_closed(window_record* w) {
    perf_dialogs& d = dl();
    if (d.config_list == w) panel_dialogs_close({config_window_key});
    if (d.goto_list == w) goto_close();
    if (d.driver == w) d.driver = nullptr;
    if (perf_list_view* v = view_of(w))
        if (v->p && v->p->config_window == w) v->p->config_window = nullptr;
}

}  // namespace

perf_list_view* perf_list_of(window_record* w) { return view_of(w); }

void perf_list_take_track(window_record* w) { list_prepare(w); }

void perf_list_track(window_record* w, int visible) {
    perf_list_view* v = view_of(w);
    if (!v || !v->p) return;
    perf_state& p = *v->p;
    const bool track = v->track_pending;
    // The request is used up even if no row holds the address, so it is not tried again on later
    // draws.
    v->track_pending = false;
    if (perf_list_candidate_rows(p)) {
        // One row per candidate: the table's window of entries follows
        // the rows shown, and the entries it took are defined.
        w->view.scroll_line = perf_list_follow(p, w->view.scroll_line, visible, track ? &v->track_address : nullptr);
        const int64_t shown = int64_t(p.table.first_candidate) + w->view.scroll_line - p.table.window_top;
        perf_pending_entries_define(p, uint32_t(std::max<int64_t>(shown, 0)));
        if (!track) return;
        // Looked up only after the shift and the definitions above, because both can change which
        // entry holds the address.
        const int32_t row = perf_row_holding(p, v->track_address);
        if (row >= 0) v->cursor = row;
        return;
    }
    if (!track) return;
    const int32_t row = perf_row_holding(p, v->track_address);
    if (row < 0) return;
    v->cursor = row;
    // Centres the row: row 30 with 20 visible rows scrolls to 20, and rows near the top stop at 0.
    w->view.scroll_line = std::max(0, row - std::max(visible, 1) / 2);
}

void perf_list_attach(window_record* w) {
    // This assignment is what makes view_of accept the window; priv must point to a
    // perf_list_view, as the handlers cast it without a further check.
    w->on_window_event = list_event;
    w->on_status_text = list_status;
    w->on_close = list_closed;
    w->local_menu = &list_menus;
    w->buttons = list_bar;
    w->update_flags |= wu_toolbar_text;
}

void perf_listcfg_open(window_record* list) {
    perf_list_view* v = view_of(list);
    if (!v) return;
    // Closing comes first, because the close handler clears config_list and would otherwise wipe
    // the List set on the next line.
    panel_dialogs_close({config_window_key});
    dl().config_list = list;
    if (v->p) v->p->config_window = list;
    config_refresh(false);
    dl().config = panel_dialog_open(config_window_key, dl().config_elements.data(), pm_all, "Perf List Config",
                                    config_closed);
    if (!dl().config) dl().config_list = nullptr;
}

void perf_goto_open(window_record* list) {
    perf_list_view* v = view_of(list);
    if (!v) return;
    // Closing an earlier dialog first restores the tracking it had switched on. Reopened for the
    // same List, track is thus back at 0 when it is read below, and the dialog still knows to undo
    // it.
    goto_close();
    perf_dialogs& d = dl();
    d.goto_list = list;
    d.goto_track_set = v->track == 0;
    if (d.goto_track_set) v->track = 2;
    goto_build();
    d.goto_window = panel_dialog_open(goto_window_key, d.goto_elements.data(), pm_all, nullptr, goto_closed);
    if (!d.goto_window) {
        // No dialog means no close event, so the tracking change is undone here.
        if (d.goto_track_set) v->track = 0;
        d.goto_track_set = false;
        d.goto_list = nullptr;
    }
}

window_record* perf_listcfg_window() { return dl().config; }
window_record* perf_goto_window() { return dl().goto_window; }

// Offers the chosen code entry as a single address, with end equal to start. On false, out is left
// untouched.
bool perf_list_window_address(window_record* w, window_address* out) {
    perf_list_view* v = view_of(w);
    if (!v || !v->p || v->p->chosen < 0 || !v->p->chosen_code) return false;
    *out = window_address{};
    out->present = true;
    out->start = address_value{0, v->p->chosen_address, v->p->chosen_class, {}};
    out->end = out->start;
    return true;
}

// Forgets the window pointers, remembered choices and Goto text without closing a window, and no
// close handler runs from here.
void perf_windows_reset() { g_perf_windows = perf_dialogs{}; }

}  // namespace ksx

/*
 * Shows the printer dialog and turns its controls into PRT commands instead of changing the
 * settings itself. prt_printer_dialog loads the lists, and build makes the texts and elements kept
 * in g_print_dialog. The callbacks then read print_jobs() for state and text, and on activation
 * write a command into the buffer they were given. Elements point into the stored texts, so the
 * two are rebuilt together and have to stay in place while the window uses them.
 */
#include "print/print_dialog.h"

#include <string>
#include <vector>

#include "cli/panel_dialog.h"
#include "print/print_jobs.h"
#include "screen/window.h"

namespace ksx {
namespace {

enum : int32_t { pk_label = 0, pk_frame = 4, pk_radio_cb = 7, pk_button = 9, pk_edit = 10, pk_choice = 19 };
constexpr uint16_t pm_all = 0x1;
constexpr int32_t printer_dialog_key = 0x50525444;  // "PRTD"
constexpr int list_width = 50;
constexpr int file_name_capacity = 255;

// The command that selects each list's entries.
constexpr const char* const select_commands[3] = {"PRT. ", "PRT.FT ", "PRT.CT "};

struct printer_dialog {
    window_record* window = nullptr;
    // Element labels are pointers into these strings, so changing one without a rebuild leaves a
    // stale label and breaks the lookup in list_cb.
    std::string lines[3];  // each list's lines, separated by ','
    std::vector<panel_element> elements;
};
printer_dialog g_print_dialog;

const std::string& entry_name(const printer_list_entry& e) { return e.display.empty() ? e.name : e.display; }

// A list line: the name the selection commands take, then the description.
std::string entry_line(const printer_list_entry& e) { return entry_name(e) + "  (" + e.description + ")"; }

std::string list_lines(int list) {
    std::string out;
    for (const printer_list_entry& e : print_jobs().lists[list]) {
        if (!out.empty()) out += ',';
        out += entry_line(e);
    }
    return out;
}

// The line of the entry that is the list's selection (same flags and type
// word), or "".
std::string current_line(int list) {
    const print_jobs_state& s = print_jobs();
    const printer_list_entry& sel = s.selected[list];
    for (const printer_list_entry& e : s.lists[list])
        if (e.flags == sel.flags && e.type == sel.type) return entry_line(e);
    return {};
}

// Two destinations belong to the file group, so the File button is on for an open file as well.
bool destination_of(int list) {
    const int d = print_jobs().destination;
    switch (list) {
        case list_printers: return d == dest_printer;
        case list_files: return d == dest_file || d == dest_open_file;
        default: return d == dest_clipboard;
    }
}

// The buffer serves as input and output: on activation the command replaces the text in it. The
// result is 1 when a command was written, else 0.
int put_command(char* text, int capacity, const std::string& command) { return panel_copy_text(text, capacity, command) > 0; }

// The radio buttons: on for the destination's group; the printer's is
// disabled without printers. Pressing one selects the group's current entry.
int radio_cb(const panel_element* e, char* text, int capacity, int mode) {
    const int list = e->value;
    const print_jobs_state& s = print_jobs();
    if (mode == panel_cb_state) {
        // Bit 0 means on and bit 1 disabled, so a printer destination with an empty printer list
        // gives 3.
        int st = destination_of(list) ? 1 : 0;
        if (list == list_printers && s.lists[list_printers].empty()) st |= 2;
        return st;
    }
    if (mode != panel_cb_activate) return 0;
    if (list == list_printers && s.lists[list_printers].empty()) return 0;
    return put_command(text, capacity, select_commands[list] + entry_name(s.selected[list]));
}

// The lists: the current line, and a chosen line's first word selected.
int list_cb(const panel_element* e, char* text, int capacity, int mode) {
    // The list is found by comparing pointers, not text: the label must still be the very c_str()
    // of its lines entry. If neither of the first two matches, list 2 is taken.
    int list = 0;
    while (list < 2 && e->label != g_print_dialog.lines[list].c_str()) ++list;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, current_line(list));
    if (mode != panel_cb_activate) return 0;
    std::string chosen = text;
    const size_t start = chosen.find_first_not_of(' ');
    if (start == std::string::npos) return 0;
    // The name ends at the first blank, so a file type line "csv  (text)" becomes PRT.FT csv.
    // Without a blank, end is npos and substr takes the rest of the line.
    const size_t end = chosen.find(' ', start);
    return put_command(text, capacity, select_commands[list] + chosen.substr(start, end - start));
}

int file_name_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, print_jobs().file_name);
    if (mode != panel_cb_activate) return 0;
    const std::string name = text;
    // A blank field gives no command, so PRT.FILE is not sent without a name.
    if (name.find_first_not_of(' ') == std::string::npos) return 0;
    return put_command(text, capacity, "PRT.FILE " + name);
}

// A list element: its lines are its label (which also tells the callback
// which list it shows), sent whole.
panel_element list_element(int right, int left, int top, int list) {
    return panel_element_make(pm_all, right, -1, left, top, pk_choice, list_cb, 0,
                              g_print_dialog.lines[list].c_str());
}

void build() {
    printer_dialog& d = g_print_dialog;
    // The texts must be complete before the first element is made, because list_element takes
    // pointers into them.
    for (int list = 0; list < 3; ++list) d.lines[list] = list_lines(list);
    std::vector<panel_element>& v = d.elements;
    v.clear();
    // A radio button carries its list in the value argument, which radio_cb uses as an index; the
    // list elements pass 0 there and are told apart by label.
    v.push_back(panel_element_make(pm_all, 12, -1, 0, 0, pk_radio_cb, radio_cb, list_printers, "Printer"));
    v.push_back(list_element(list_width, 0, 1, list_printers));
    v.push_back(panel_element_make(pm_all, list_width + 2, 5, 0, 3, pk_frame, nullptr, 0, "ClipType"));
    v.push_back(panel_element_make(pm_all, 13, -1, 1, 4, pk_radio_cb, radio_cb, list_clipboard, "ClipBoard"));
    v.push_back(list_element(list_width + 1, 14, 4, list_clipboard));
    v.push_back(panel_element_make(pm_all, list_width + 2, 9, 0, 6, pk_frame, nullptr, 0, "FileType"));
    v.push_back(panel_element_make(pm_all, 13, -1, 1, 7, pk_radio_cb, radio_cb, list_files, "File"));
    v.push_back(list_element(list_width + 1, 14, 7, list_files));
    v.push_back(panel_element_make(pm_all, 38, -1, 1, 8, pk_edit, file_name_cb, file_name_capacity, nullptr));
    // This button has no callback; pressing it relies on the fixed command set below.
    panel_element browse = panel_element_make(pm_all, list_width + 1, -1, 39, 8, pk_button, nullptr, 0, "browse...");
    browse.command = "PRT.FILE *";
    v.push_back(browse);
    v.push_back(panel_element_make(pm_all, list_width + 2, -1, 44, 0, pk_label, nullptr, 0, "Type"));
    // The array is handed over without a length, so this default element has to stay last to mark
    // its end.
    v.push_back(panel_element{});
}

void dialog_closed(window_record* w) {
    // Only the recorded window clears the pointer, so the closing of another one does not lose it.
    if (g_print_dialog.window == w) g_print_dialog.window = nullptr;
}

}  // namespace

// Window pointer, texts and elements are dropped together, since the elements point into the
// texts.
void print_dialog_reset() { g_print_dialog = printer_dialog{}; }

void prt_printer_dialog() {
    printer_dialog& d = g_print_dialog;
    prt_load_lists();
    // Done even when the dialog is already open, to show the current lists. Rebuilding can move
    // the element array, so the open window is given its address again below.
    build();
    if (win_is_open(d.window)) {
        panel_dialog_show(d.window, d.elements.data(), pm_all, true);
        return;
    }
    d.window = panel_dialog_open(printer_dialog_key, d.elements.data(), pm_all, "Printer", dialog_closed);
}

}  // namespace ksx

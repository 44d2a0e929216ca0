/*
 * Puts up three panel dialogs over the shared data state: one that composes a memory modification
 * command, one that searches memory and one that jumps to an address. Each panel is a table of
 * elements whose callbacks get a mode asking for state, text or proposals, or reporting an
 * activation. The callbacks find their data through the private area of the current window and
 * return 0 when that window is not their dialog, so the right window must be current when they
 * run. What is typed or chosen lives in the data state, not in the window. The modification dialog
 * executes its command itself, while the two search dialogs write a command line back into the
 * caller's text buffer.
 */
#include "data/modify_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/services.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"
#include "hostcmd/history.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symbol_browser.h"

namespace ksx {
namespace {

// Identifies the dialog's window: opening looks for it to close an earlier instance, callbacks
// check it before they read the private area, and the symbol browser uses it to find the dialog
// again.
constexpr int32_t modify_dialog_key = 0x4D4F4448;  // "MODH"
constexpr uint16_t mode_all = 1;

enum : int32_t {
    pk_frame = 4,
    pk_radio_cb = 7,  // on when the callback says so
    pk_check_cb = 8,
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
    pk_edit_proposals = 38,  // an edit field of 4,096 characters with a drop-down list
    pk_default_button = 35,
};
// Combined by OR with the on state in bit 0, so a check box that is on but not usable answers 3.
constexpr int panel_disabled = 2;

// The private area holds a pointer to the data state, not the state itself, hence the double
// indirection. The key is compared first because another window's private area has a different
// content.
data_state* dialog_data() {
    window_record* w = windows().current;
    return w && w->key == modify_dialog_key && w->priv ? *static_cast<data_state**>(w->priv) : nullptr;
}

modify_memory_state* fields() {
    data_state* st = dialog_data();
    return st ? &st->modify.fields : nullptr;
}

// The operation alone decides which inputs count. With Copy the source and target are enabled and
// the data field is not; with Fill it is source and data; with Sum only the source remains.
bool target_used(const modify_memory_state& f) { return f.operation == mo_copy || f.operation == mo_compare; }
bool data_used(const modify_memory_state& f) { return f.operation == mo_fill; }

// The element's value names the field: 0 source, 1 target, 2 data.
std::string* text_of(modify_memory_state& f, int32_t which) {
    return which == 0 ? &f.source : which == 1 ? &f.target : &f.data;
}
bool enabled(const modify_memory_state& f, int32_t which) {
    return which == 0 || (which == 1 ? target_used(f) : data_used(f));
}

// The upper half of the element's value selects the field: (1 << 16) | 4095 gives 1, the target.
// The buffer must hold capacity + 1 bytes, since that size is passed to snprintf, and the returned
// length is that of the whole text even if it was cut.
int text_field(const panel_element* e, char* text, int capacity, int mode) {
    modify_memory_state* f = fields();
    if (!f) return 0;
    std::string& field = *text_of(*f, e->value >> 16);
    if (mode == panel_cb_proposals) {
        // The source takes ranges and addresses, the target addresses; an
        // HLL field and the data field have none.
        data_state* st = dialog_data();
        // This dialog's window stores no debugger, so it is looked up for each request; without
        // one the proposal list stays empty.
        debugger_state* d = debugger_of(debugger_device());
        const int which = e->value >> 16;
        std::string p;
        if (st && d && which == 0 && !f->source_hll) p = edit_field_text_range(*st, *d);
        if (st && d && which == 1 && !f->target_hll) p = edit_field_text_address(*st, *d);
        return std::snprintf(text, size_t(capacity) + 1, "%s", p.c_str());
    }
    if (mode == panel_cb_state) return enabled(*f, e->value >> 16) ? 0 : panel_disabled;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", field.c_str());
    // Enabled is tested again here, so a field that the operation does not use keeps its old text.
    // Longer input is cut to 4096 characters.
    if (mode == panel_cb_activate && enabled(*f, e->value >> 16)) field.assign(text, std::min<size_t>(std::strlen(text), 4096));
    return 0;
}

// Here the value is the plain field number, not shifted as in the edit fields, and it can be
// passed to enabled and text_of directly.
int symbols_button(const panel_element* e, char*, int, int mode) {
    data_state* st = dialog_data();
    if (!st) return 0;
    modify_memory_state& f = st->modify.fields;
    if (mode == panel_cb_state) return enabled(f, e->value) ? 0 : panel_disabled;
    if (mode == panel_cb_activate && enabled(f, e->value))
        dialog_browse_symbols(*st, modify_dialog_key, *text_of(f, e->value));
    return 0;
}

int hll_check(const panel_element* e, char*, int, int mode) {
    modify_memory_state* f = fields();
    if (!f) return 0;
    bool& flag = e->value == 0 ? f->source_hll : f->target_hll;
    // The source's check box is usable with every operation, the target's only when the operation
    // has a target. An unusable box still shows its flag but does not toggle.
    const bool usable = e->value == 0 || target_used(*f);
    if (mode == panel_cb_state) return (flag ? 1 : 0) | (usable ? 0 : panel_disabled);
    if (mode == panel_cb_activate && usable) flag = !flag;
    return 0;
}

// The width goes with the data field and is enabled by the same test. It is kept as a value and
// converted to and from the choice text at this boundary.
int width_choice(const panel_element*, char* text, int capacity, int mode) {
    modify_memory_state* f = fields();
    if (!f) return 0;
    if (mode == panel_cb_state) return data_used(*f) ? 0 : panel_disabled;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", modify_width_name(f->width));
    if (mode == panel_cb_activate && data_used(*f)) f->width = modify_width_from_choice(text);
    return 0;
}

// All six buttons share this callback and one stored operation, so choosing one turns the others
// off. The other elements follow without further work, because their state callbacks derive it
// from the operation.
int operation_radio(const panel_element* e, char*, int, int mode) {
    modify_memory_state* f = fields();
    if (!f) return 0;
    if (mode == panel_cb_state) return f->operation == e->value ? 1 : 0;
    if (mode == panel_cb_activate) f->operation = e->value;
    return 0;
}

// The value tells the two buttons apart: 1 (Ok) asks for the dialog to be closed after a
// successful run, 0 (Execute) leaves it open.
int run_button(const panel_element* e, char*, int, int mode) {
    data_state* st = dialog_data();
    if (mode == panel_cb_activate && st) modify_memory_dialog_run(*st, windows().current, e->value != 0);
    return 0;
}

int cancel_button(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && dialog_data()) win_close(windows().current);
    return 0;
}

void build_elements(std::vector<panel_element>& v) {
    v.clear();
    // Coordinates come as right, bottom, left, top. In this table only the frames give a real
    // bottom; the other elements pass -1.
    auto add = [&](int right, int bottom, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                   const char* label) { v.push_back(panel_element_make(mode_all, right, bottom, left, top, kind, cb, value, label)); };
    add(40, -1, 1, 1, pk_edit_proposals, text_field, (0 << 16) | 4095, nullptr);
    add(46, -1, 41, 1, pk_button, symbols_button, 0, "[:symbols]");
    add(53, -1, 47, 1, pk_check_cb, hll_check, 0, "HLL");
    add(54, 2, 0, 0, pk_frame, nullptr, 0, "Address / Expression");
    add(40, -1, 1, 4, pk_edit_proposals, text_field, (1 << 16) | 4095, nullptr);
    add(46, -1, 41, 4, pk_button, symbols_button, 1, "[:symbols]");
    add(53, -1, 47, 4, pk_check_cb, hll_check, 1, "HLL");
    add(54, 5, 0, 3, pk_frame, nullptr, 0, "Target");
    add(40, -1, 1, 7, pk_edit, text_field, (2 << 16) | 4095, nullptr);
    add(53, -1, 41, 7, pk_choice, width_choice, 8, "Byte,Word,Long,Quad,TByte,TWord");
    add(54, 8, 0, 6, pk_frame, nullptr, 0, "Data");
    static const char* const operations[] = {"Fill", "Pattern", "Test", "Copy", "Compare", "Sum"};
    // The index is stored as the operation, so the labels must stay in the order of the mo_
    // constants. Each button is 9 columns wide: i = 0 spans columns 1 to 9, i = 5 spans 46 to 54.
    for (int i = 0; i < 6; ++i) add(9 * (i + 1), -1, 1 + 9 * i, 10, pk_radio_cb, operation_radio, i, operations[i]);
    add(54, 11, 0, 9, pk_frame, nullptr, 0, "Operation");
    add(12, -1, 1, 13, pk_default_button, run_button, 1, "Ok");
    add(30, -1, 19, 13, pk_button, run_button, 0, "Execute");
    add(53, -1, 42, 13, pk_button, cancel_button, 0, "Cancel");
    // The window receives a bare pointer to the first element and no count, so an empty element
    // has to close the list.
    v.push_back(panel_element{});
}

}  // namespace

// Text with a wildcard, such as "ab*", becomes the browser's search pattern; a plain name is not
// passed on. The browser's callback keeps a pointer to the field, so the string must outlive the
// dialog window, as the strings in the data state do.
window_record* dialog_browse_symbols(data_state& st, int32_t dialog_key, std::string& field) {
    if (!st.symbols) return nullptr;
    const bool pattern = field.find_first_of("*?") != std::string::npos;
    std::string* target = &field;
    return browse_symbols(*st.symbols, browse_symbols_all, pattern ? field : std::string(), std::string(),
                          [dialog_key, target](symdb_state& symbols, const symdb_header& chosen) {
                              // The choice may arrive after the dialog was closed. The field is
                              // written only if a window with the key is still listed, and that
                              // window is then marked for redrawing because its text changed from
                              // outside.
                              for (window_record* v : windows().list)
                                  if (v->key == dialog_key) {
                                      *target = browse_symbol_name(symbols, chosen);
                                      v->update_flags |= wu_redraw;
                                      return;
                                  }
                          });
}

namespace {
// Follows each proposal, the last one included, so lists can be joined by simply appending them.
constexpr char proposal_end = 1;

void add_history(std::string& out, int list) {
    // Reads at most input_history_depth entries and stops at the first missing one.
    for (int n = 0; n < input_history_depth; ++n) {
        const char* t = input_history_get(list, n);
        if (!t) break;
        out += t;
        out += proposal_end;
    }
}
void add_cursor(std::string& out, data_state& st, debugger_state& d) {
    // State 1 is a cursor and state 2 a selection. As add_selection tests for 2, a list that calls
    // both gets at most one of them.
    if (st.dump.cursor_state != 1) return;
    char text[address_text_max + 1] = {};
    format_address(d.addresses, text, st.dump.cursor);
    out += text;
    out += proposal_end;
}
void add_selection(std::string& out, data_state& st, debugger_state& d) {
    if (st.dump.cursor_state != 2) return;
    out += range_text(d, st.dump.selection_start, st.dump.selection_end);
    out += proposal_end;
}
}  // namespace

std::string edit_field_text_address(data_state& st, debugger_state& d) {
    std::string out;
    add_cursor(out, st, d);
    add_history(out, ih_address);
    return out;
}

std::string edit_field_text_range_only(data_state& st, debugger_state& d) {
    std::string out;
    add_selection(out, st, d);
    add_history(out, ih_range);
    return out;
}

// The order of the calls is the order of the list: the current selection or cursor first, then
// earlier addresses, then earlier ranges.
std::string edit_field_text_range(data_state& st, debugger_state& d) {
    std::string out;
    add_selection(out, st, d);
    add_cursor(out, st, d);
    add_history(out, ih_address);
    add_history(out, ih_range);
    return out;
}

std::string edit_field_text_registers() {
    std::string out;
    // Yields R0 to R15.
    for (int r = 0; r < 16; ++r) out += "R" + std::to_string(r) + proposal_end;
    return out;
}

window_record* modify_memory_dialog_open(data_state& st, bool hll, int width) {
    window_record* parent = windows().current;
    for (window_record* v : windows().list)
        if (v->key == modify_dialog_key) {
            // If the dialog is opened from its own earlier instance, that window is about to be
            // closed and must not be recorded as the owner of the new one.
            if (v == parent) parent = nullptr;
            win_close(v);
            // Leaves the loop at once, because closing a window can change the list being walked.
            break;
        }
    // Happens on each opening and before the window is created, so earlier input is dropped even
    // if the window cannot be opened.
    modify_memory_reset(st.modify.fields, hll, width);
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(data_state*), modify_dialog_key);
    if (!w) return nullptr;
    *static_cast<data_state**>(w->priv) = &st;
    // Built once and then reused. The window points into this vector, so it must not be rebuilt or
    // grown while a dialog shows it.
    if (st.modify.elements.empty()) build_elements(st.modify.elements);
    w->view.panel_list = st.modify.elements.data();
    w->view.panel_mode = mode_all;
    w->title_override = "Modify Memory";
    w->owner = parent;
    panel_measure(w);
    win_output_done();
    return w;
}

// Turns the fields into a command line and executes it with the dialog as the current window. If
// the builder says there is nothing to run, its success flag alone becomes the result, and that
// still decides whether Ok closes the dialog.
int modify_memory_dialog_run(data_state& st, window_record* w, bool close) {
    const modify_memory_line line = modify_memory_build(st.modify.fields);
    int result = line.success ? 1 : 0;
    if (line.run) {
        // Entered before the command is executed, so a source whose command then fails is offered
        // again as well.
        input_history_add(line.history, st.modify.fields.source.c_str());
        windows().current = w;
        result = services().command.execute_in_window(line.text.substr(0, 4200).c_str());
    }
    if (close && result) {
        // The command may itself have closed the dialog, which would leave w dangling. The pointer
        // is therefore only compared with the listed windows, and closed if it is still among
        // them.
        for (window_record* v : windows().list)
            if (v == w) {
                win_close(w);
                break;
            }
    }
    return result;
}

// --- Find in Memory and Goto Location -------------------------------------------------

namespace {

// Shared by the find and goto dialogs, so opening either one closes the other.
constexpr int32_t search_dialog_key = 0x46494E44;  // "FIND"

// Lies directly in the window's private area and owns nothing; both objects must outlive the
// window.
struct search_dialog {
    data_state* st;
    debugger_state* d;
};

search_dialog* search_of_current() {
    window_record* w = windows().current;
    return w && w->key == search_dialog_key && w->priv ? static_cast<search_dialog*>(w->priv) : nullptr;
}

std::string find_range(const search_dialog& s) {
    const memory_find_state& f = s.st->search.find;
    // Before a range has been set up the addresses have no meaning, so the field shows no text.
    return f.set_up ? range_text(*s.d, f.start, f.end) : std::string();
}
std::string find_data(const search_dialog& s) {
    return find_dialog_data_text(s.st->search.find, target_byte_order(*s.d));
}

// Each item hands its command line back to run (none: nothing runs).
int hand_back(char* text, int capacity, const std::string& line) {
    if (line.empty()) return 0;
    // The command replaces the text the caller passed in, and the result 1 tells the caller that
    // there is one to run.
    std::snprintf(text, size_t(capacity) + 1, "%s", line.c_str());
    return 1;
}

int find_field(const panel_element* e, char* text, int capacity, int mode) {
    search_dialog* s = search_of_current();
    if (!s) return 0;
    const bool data = e->value >> 16 == fdi_data;
    // The text is formatted from the search state on each request. Typed input is not stored here
    // but goes to find_dialog_command together with the current range and data texts.
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", (data ? find_data(*s) : find_range(*s)).c_str());
    if (mode != panel_cb_activate) return 0;
    const std::string typed = text;
    return hand_back(text, capacity,
                     find_dialog_command(s->st->search.find, e->value >> 16, find_range(*s), find_data(*s), typed));
}

int find_direction(const panel_element* e, char* text, int capacity, int mode) {
    search_dialog* s = search_of_current();
    if (!s) return 0;
    const bool up = e->value == fdi_up;
    // Both direction buttons read the one flag: with back set, Up answers 1 and Down 0, and the
    // reverse otherwise, so exactly one of them is on.
    if (mode == panel_cb_state) return s->st->search.find.back == up ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    return hand_back(text, capacity, find_dialog_command(s->st->search.find, e->value, "", "", ""));
}

int find_button(const panel_element* e, char* text, int capacity, int mode) {
    search_dialog* s = search_of_current();
    if (!s || mode != panel_cb_activate) return 0;
    return hand_back(text, capacity,
                     find_dialog_command(s->st->search.find, e->value, find_range(*s), find_data(*s), ""));
}

int find_clear(const panel_element*, char*, int, int mode) {
    search_dialog* s = search_of_current();
    if (!s || mode != panel_cb_activate) return 0;
    // Replaces the whole search state, so range, data and direction return to their defaults
    // together. The redraw is requested because the fields take their text from that state.
    s->st->search.find = memory_find_state{};
    windows().current->update_flags |= wu_redraw;
    return 0;
}

int goto_field(const panel_element*, char* text, int capacity, int mode) {
    search_dialog* s = search_of_current();
    if (!s) return 0;
    // Kept in the data state, so the address typed last appears again when the dialog is reopened.
    std::string& typed = s->st->modify.goto_text;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", typed.c_str());
    if (mode == panel_cb_activate) typed = text;
    return 0;
}

int goto_button(const panel_element*, char* text, int capacity, int mode) {
    search_dialog* s = search_of_current();
    // With no address typed no command is handed back.
    if (!s || mode != panel_cb_activate || s->st->modify.goto_text.empty()) return 0;
    return hand_back(text, capacity, goto_dialog_command(s->st->modify.goto_text));
}

int search_cancel(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && search_of_current()) win_close(windows().current);
    return 0;
}

void build_find(std::vector<panel_element>& v) {
    v.clear();
    auto add = [&](int right, int bottom, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                   const char* label) { v.push_back(panel_element_make(mode_all, right, bottom, left, top, kind, cb, value, label)); };
    // The edit fields carry their item number in the upper half of the value, while the radio and
    // push buttons below carry it unshifted; find_field shifts and the other callbacks do not.
    add(40, -1, 1, 1, pk_edit, find_field, (fdi_data << 16) | 255, nullptr);
    add(41, 2, 0, 0, pk_frame, nullptr, 0, "Data");
    add(40, -1, 1, 4, pk_edit, find_field, (fdi_range << 16) | 255, nullptr);
    add(41, 5, 0, 3, pk_frame, nullptr, 0, "Range");
    add(10, -1, 1, 6, pk_radio_cb, find_direction, fdi_up, "  Up  ");
    add(20, -1, 11, 6, pk_radio_cb, find_direction, fdi_down, " Down ");
    add(12, -1, 1, 8, pk_default_button, find_button, fdi_next, "Find Next");
    add(24, -1, 13, 8, pk_button, find_button, fdi_first, "Find First");
    add(34, -1, 25, 8, pk_button, find_clear, 0, "  Clear  ");
    add(44, -1, 35, 8, pk_button, search_cancel, 0, " Cancel  ");
    v.push_back(panel_element{});
}

void build_goto(std::vector<panel_element>& v) {
    v.clear();
    v.push_back(panel_element_make(mode_all, 40, -1, 1, 1, pk_edit, goto_field, 255, nullptr));
    v.push_back(panel_element_make(mode_all, 41, 2, 0, 0, pk_frame, nullptr, 0, "Address"));
    v.push_back(panel_element_make(mode_all, 12, -1, 1, 4, pk_default_button, goto_button, 0, "Goto"));
    v.push_back(panel_element_make(mode_all, 40, -1, 29, 4, pk_button, search_cancel, 0, " Cancel  "));
    v.push_back(panel_element{});
}

// Common opening path of both search dialogs. Each has its own element vector, and build is called
// only while that vector is empty, so later openings reuse the table.
window_record* open_search_dialog(data_state& st, debugger_state& d, std::vector<panel_element>& elements,
                                  void (*build)(std::vector<panel_element>&), const char* title) {
    for (window_record* v : windows().list)
        if (v->key == search_dialog_key) {
            win_close(v);
            break;
        }
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(search_dialog), search_dialog_key);
    if (!w) return nullptr;
    *static_cast<search_dialog*>(w->priv) = {&st, &d};
    if (elements.empty()) build(elements);
    w->view.panel_list = elements.data();
    w->view.panel_mode = mode_all;
    w->title_override = title;
    panel_measure(w);
    win_output_done();
    return w;
}

}  // namespace

window_record* data_find_dialog(data_state& st, debugger_state& d, const address_value* start,
                                const address_value* end) {
    memory_find_state& f = st.search.find;
    // A range is taken over only when both ends are given. Otherwise the state of the previous
    // search stays as it was, and the dialog opens with its range and data.
    if (start && end) {
        f.start = *start;
        f.end = *end;
        f.set_up = true;
        f.fresh = true;
    }
    return open_search_dialog(st, d, st.modify.find_elements, build_find, "Find in Memory");
}

window_record* data_goto_dialog(data_state& st, debugger_state& d) {
    return open_search_dialog(st, d, st.modify.goto_elements, build_goto, "Goto Location");
}

}  // namespace ksx

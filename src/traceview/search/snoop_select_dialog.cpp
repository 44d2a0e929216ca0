/*
 * Lets the user edit a selection text in a small panel and turns it into a SNOOP.SEL command.
 * snoop_select_dialog_open fills one global state, builds the element array and opens the window;
 * after that the panel drives the element callbacks, which read or change that state and redraw.
 * Ok and Add compose the command from the field, the HLL flag and the store's present selection,
 * run it and close the dialog if it succeeded. As there is a single state, opening again replaces
 * the dialog before.
 */
#include "traceview/search/snoop_select_dialog.h"

#include <vector>

#include "cli/panel_dialog.h"
#include "core/services.h"
#include "flow/marks/marks_commands.h"
#include "hostcmd/history.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "symbols/symbol_browser.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

enum : int32_t { ssd_label = 0, ssd_check = 8, ssd_button = 9, ssd_edit = 10 };
constexpr uint16_t ssd_mode = 1;
constexpr int32_t ssd_key = 0x534E5345;  // "SNSE"
constexpr int32_t ssd_field_capacity = 255;

// The elements are kept here because ssd_redraw passes the same array again after the open. Store
// and window are borrowed pointers, so the store must stay alive while the dialog is in use.
struct ssd_dialog {
    snoop_select_fields fields;
    trace_store* store = nullptr;
    window_record* window = nullptr;
    std::string (*address_proposals)() = nullptr;
    std::vector<panel_element> elements;
};
ssd_dialog g_snoop_select_dialog;

void ssd_redraw() {
    if (win_is_open(g_snoop_select_dialog.window)) panel_dialog_show(g_snoop_select_dialog.window, g_snoop_select_dialog.elements.data(), ssd_mode);
}

void ssd_close() {
    panel_dialogs_close({ssd_key});
    g_snoop_select_dialog.window = nullptr;
}

int ssd_field_cb(const panel_element*, char* text, int capacity, int mode) {
    snoop_select_fields& f = g_snoop_select_dialog.fields;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, f.field);
    // HLL mode proposes the HLL history; otherwise the opener's function supplies the list, and
    // without a function the list is empty.
    if (mode == panel_cb_proposals) {
        const std::string list = f.hll ? input_history_join(ih_hll)
                                       : (g_snoop_select_dialog.address_proposals ? g_snoop_select_dialog.address_proposals() : std::string());
        return panel_copy_text(text, capacity, list);
    }
    if (mode == panel_cb_activate) f.field = text, ssd_redraw();
    return 0;
}

int ssd_symbols_cb(const panel_element*, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    trace_store* t = g_snoop_select_dialog.store;
    if (!t || !t->marks || !t->marks->symbols) return 0;
    const std::string& a = g_snoop_select_dialog.fields.field;
    // Only a field with a wildcard, such as ma*, narrows the browser; a plain name is not used as
    // a pattern.
    const std::string pattern = a.find_first_of("*?") != std::string::npos ? a : std::string();
    browse_symbols(*t->marks->symbols, g_snoop_select_dialog.fields.hll ? browse_variables : browse_symbols_all, pattern, "",
                   [](symdb_state& st, const symdb_header& s) {
                       // The choice replaces the whole field. The lambda captures nothing and
                       // reaches the dialog through the global state.
                       g_snoop_select_dialog.fields.field = browse_symbol_name(st, s);
                       ssd_redraw();
                   });
    return 0;
}

int ssd_hll_cb(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_state) return g_snoop_select_dialog.fields.hll ? 1 : 0;
    if (mode == panel_cb_activate) g_snoop_select_dialog.fields.hll = !g_snoop_select_dialog.fields.hll, ssd_redraw();
    return 0;
}

enum ssd_button_value : int { ssb_ok, ssb_add, ssb_cancel };

int ssd_button_cb(const panel_element* e, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    if (e->value == ssb_cancel) {
        ssd_close();
        return 0;
    }
    const snoop_select_fields& f = g_snoop_select_dialog.fields;
    const std::string selection =
        g_snoop_select_dialog.store && g_snoop_select_dialog.store->snoop.has_selection ? g_snoop_select_dialog.store->snoop.selection : std::string();
    // Recorded before the command runs, so a text whose command fails joins the history too.
    if (!f.field.empty()) services().session.arg_history_add(snoop_select_history(f), f.field.c_str());
    // After a failed command the dialog stays open with its text in place.
    if (panel_dialog_run(snoop_select_command_text(f, e->value == ssb_add, selection))) ssd_close();
    else ssd_redraw();
    return 0;
}

panel_element ssd_element(int right, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                          const char* label) {
    return panel_element_make(ssd_mode, right, -1, left, top, kind, cb, value, label);
}

void ssd_build(std::vector<panel_element>& v) {
    // In each call the right column comes before the left one. The empty element at the end closes
    // the array, which is passed on without a length.
    v.clear();
    v.push_back(ssd_element(8, 0, 0, ssd_label, nullptr, 0, "SELect"));
    v.push_back(ssd_element(50, 0, 1, ssd_edit, ssd_field_cb, ssd_field_capacity, nullptr));
    v.push_back(ssd_element(56, 51, 1, ssd_button, ssd_symbols_cb, 0, "[:symbols]"));
    v.push_back(ssd_element(63, 57, 1, ssd_check, ssd_hll_cb, 0, "HLL"));
    v.push_back(ssd_element(10, 0, 3, ssd_button, ssd_button_cb, ssb_ok, "Ok"));
    v.push_back(ssd_element(21, 11, 3, ssd_button, ssd_button_cb, ssb_add, "Add"));
    v.push_back(ssd_element(32, 22, 3, ssd_button, ssd_button_cb, ssb_cancel, "Cancel"));
    v.push_back(panel_element{});
}

// "--" or "++" outside back-quoted parts.
bool has_range_operator(const std::string& s) {
    // Both characters must be the same: a--b counts, a-+b does not. An unclosed back quote hides
    // the rest of the text.
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '`') quoted = !quoted;
        else if (!quoted && i + 1 < s.size() && (s[i] == '-' || s[i] == '+') && s[i + 1] == s[i]) return true;
    }
    return false;
}

}  // namespace

int snoop_select_history(const snoop_select_fields& f) {
    if (f.hll) return ih_hll;
    return has_range_operator(f.field) ? ih_range : ih_address;
}

std::string snoop_select_command_text(const snoop_select_fields& f, bool add, const std::string& selection) {
    // With the field main and the selection (sub), Add gives SNOOP.SEL (sub) (main); in HLL mode
    // Ok gives SNOOP.SEL V.RANGE(main).
    std::string t = "SNOOP.SEL ";
    if (f.field.empty()) return t;
    if (add && !selection.empty()) t += selection + " ";
    if (f.hll) t += "V.RANGE";
    return t + "(" + f.field + ")";
}

void snoop_select_dialog_open(trace_store& t, const std::string& text, std::string (*address_proposals)()) {
    ssd_close();
    g_snoop_select_dialog.store = &t;
    g_snoop_select_dialog.address_proposals = address_proposals;
    // The reset comes before the text is stored, so text must not refer to the dialog's own field.
    g_snoop_select_dialog.fields = snoop_select_fields{};
    g_snoop_select_dialog.fields.field = text;
    ssd_build(g_snoop_select_dialog.elements);
    g_snoop_select_dialog.window = panel_dialog_open(ssd_key, g_snoop_select_dialog.elements.data(), ssd_mode, "SELect", [](window_record* w) {
        // The comparison keeps the closing of an earlier window from clearing the pointer to a
        // newer one.
        if (g_snoop_select_dialog.window == w) g_snoop_select_dialog.window = nullptr;
    });
}

snoop_select_fields& snoop_select_dialog_state() { return g_snoop_select_dialog.fields; }

// Replaces the state only; a window that is still open is not closed here.
void snoop_select_dialog_reset() { g_snoop_select_dialog = ssd_dialog{}; }

}  // namespace ksx

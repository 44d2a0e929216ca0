/*
 * Runs the save and export dialog on one global state block. Opening it closes a former dialog,
 * resets the fields, builds the element table and hands it to the panel layer, whose calls to the
 * element callbacks fetch texts, states and proposals and report input. A callback that changes a
 * field redraws the dialog from the same table. Ok turns the fields into a command line and runs
 * it. The text helpers after the callbacks work on their arguments alone.
 */
#include "traceview/search/trace_save_dialog.h"

#include <algorithm>
#include <cstdio>

#include "cli/file_select.h"
#include "cli/panel_dialog.h"
#include "flow/marks/marks_commands.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "trace/trace_methods.h"
#include "traceview/list/tlist_window.h"

namespace ksx {

namespace {

enum : int32_t {
    sd_pk_label = 0,
    sd_pk_callback_radio = 7,
    sd_pk_callback_check = 8,
    sd_pk_button = 9,
    sd_pk_edit = 10,
};
constexpr uint16_t sd_pm_dialog = 1;
// A callback's state: the disabled look.
constexpr int sd_state_disabled = 2;

constexpr int32_t sd_save_dialog_key = 0x54524173;  // "TRAs"
// Around a record: this many records on either side.
constexpr int32_t sd_around_records = 10'000;
constexpr int32_t sd_first_records = 10'000;
constexpr int32_t sd_last_records = 100'000;
// Each limit is used twice: as the value of the edit element and as the length to which its
// callback cuts the text.
constexpr size_t sd_file_capacity = 255, sd_range_capacity = 500;

// The panel layer is given a pointer into elements, so the vector must not be rebuilt while a
// window still shows it; trace_save_dialog_open therefore closes the old window first.
struct sd_dialog {
    tsave_dialog_fields fields;
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    window_record* window = nullptr;
    std::vector<panel_element> elements;
};
sd_dialog g_trace_save_dialog;

tsave_dialog_fields& sd_fields() { return g_trace_save_dialog.fields; }

void sd_redraw() {
    if (win_is_open(g_trace_save_dialog.window)) panel_dialog_show(g_trace_save_dialog.window, g_trace_save_dialog.elements.data(), sd_pm_dialog);
}

// The names keep the order of the bookmark list, since tsave_range_proposals pairs neighbours.
std::vector<std::string> sd_bookmark_names() {
    std::vector<std::string> out;
    trace_store* t = g_trace_save_dialog.store;
    if (!t || !t->marks) return out;
    for (const bookmark& b : t->marks->bookmarks.marks) out.push_back(b.name);
    return out;
}

void sd_browsed(const char* name) {
    sd_fields().file = std::string(name).substr(0, sd_file_capacity);
    sd_redraw();
}

// In text mode the buffer is filled from the field; on activation the same buffer carries the new
// text in.
int sd_file_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, sd_fields().file);
    if (mode == panel_cb_activate) sd_fields().file = std::string(text).substr(0, sd_file_capacity), sd_redraw();
    return 0;
}

int sd_browse_cb(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate) win_file_dialog(sd_fields().export_form ? "Export Trace" : "Save Trace", sd_browsed);
    return 0;
}

int sd_range_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, sd_fields().range);
    if (mode == panel_cb_proposals) {
        if (!g_trace_save_dialog.source) return 0;
        return panel_copy_text(text, capacity, tsave_range_proposals(*g_trace_save_dialog.source, sd_bookmark_names()));
    }
    if (mode == panel_cb_activate) sd_fields().range = std::string(text).substr(0, sd_range_capacity), sd_redraw();
    return 0;
}

// Both radio buttons share this callback and differ by e->value: with mode 1 the element of value
// 1 reports 1 and the other 0. When the choice is off, both report disabled and ignore activation.
int sd_mode_cb(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return sd_fields().choice_off ? sd_state_disabled : (sd_fields().mode == e->value ? 1 : 0);
    if (mode == panel_cb_activate && !sd_fields().choice_off) sd_fields().mode = e->value, sd_redraw();
    return 0;
}

int sd_zip_cb(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_state) return sd_fields().choice_off ? sd_state_disabled : (sd_fields().zip ? 1 : 0);
    if (mode == panel_cb_activate && !sd_fields().choice_off) sd_fields().zip = !sd_fields().zip, sd_redraw();
    return 0;
}

void sd_close_dialog() {
    panel_dialogs_close({sd_save_dialog_key});
    g_trace_save_dialog.window = nullptr;
}

enum sd_save_button : int { sd_sb_ok, sd_sb_cancel };

int sd_button_cb(const panel_element* e, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    if (e->value == sd_sb_cancel) {
        sd_close_dialog();
        return 0;
    }
    const int kind = g_trace_save_dialog.source ? (g_trace_save_dialog.source->kind & 0xF) : 0;
    // The dialog closes only when the command ran; otherwise it stays with its fields, so the
    // input can be corrected.
    if (panel_dialog_run(tsave_command_text(sd_fields(), kind))) sd_close_dialog();
    else sd_redraw();
    return 0;
}

panel_element sd_element(int right, int left, int top, int32_t kind, panel_callback cb, int32_t value, const char* label) {
    return panel_element_make(sd_pm_dialog, right, -1, left, top, kind, cb, value, label);
}

// Columns are given as right, then left: the label spans 0 to 8 and its edit field 9 to 60. The
// empty element at the end closes the table.
void sd_build_elements(std::vector<panel_element>& v) {
    v.clear();
    v.push_back(sd_element(8, 0, 0, sd_pk_label, nullptr, 0, "filename"));
    v.push_back(sd_element(60, 9, 0, sd_pk_edit, sd_file_cb, int32_t(sd_file_capacity), nullptr));
    v.push_back(sd_element(72, 61, 0, sd_pk_button, sd_browse_cb, 0, "browse..."));
    v.push_back(sd_element(8, 0, 1, sd_pk_label, nullptr, 0, "range"));
    v.push_back(sd_element(72, 9, 1, sd_pk_edit, sd_range_cb, int32_t(sd_range_capacity), nullptr));
    v.push_back(sd_element(8, 0, 2, sd_pk_label, nullptr, 0, "mode"));
    v.push_back(sd_element(20, 9, 2, sd_pk_callback_radio, sd_mode_cb, 0, "BusTrace"));
    v.push_back(sd_element(32, 21, 2, sd_pk_callback_radio, sd_mode_cb, 1, "FlowTrace"));
    v.push_back(sd_element(40, 33, 2, sd_pk_callback_check, sd_zip_cb, 0, "ZIP"));
    v.push_back(sd_element(18, 9, 4, sd_pk_button, sd_button_cb, sd_sb_ok, "Ok"));
    v.push_back(sd_element(30, 19, 4, sd_pk_button, sd_button_cb, sd_sb_cancel, "Cancel"));
    v.push_back(panel_element{});
}

}  // namespace

// For a recording of -5000 to 0, a range around record -200 starts as -10200 to 9800 and is
// written "(-5000.)--(0.)".
std::string tsave_format_range(int32_t from, int32_t to, int32_t first, int32_t last) {
    from = std::max(from, first);
    to = std::min(to, last);
    char b[64];
    std::snprintf(b, sizeof b, "(%d.)--(%d.)", int(from), int(to));
    return b;
}

std::string tsave_range_proposals(const trace_source& s, const std::vector<std::string>& bookmarks) {
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    std::string out;
    auto around = [&](int32_t r) {
        out += tsave_format_range(r - sd_around_records, r + sd_around_records, first, last) + '\1';
    };
    if (s.cursor != trace_record_unset) around(s.cursor);
    if (s.reference && *s.reference != trace_record_unset) around(*s.reference);
    out += tsave_format_range(first, first + sd_first_records, first, last) + '\1';
    out += tsave_format_range(last - sd_last_records, last, first, last) + '\1';
    // Comparing i + 1 with the size keeps an empty list from wrapping below zero. Bookmarks A, B
    // and C give the pairs A B and B C; a single one gives none.
    for (size_t i = 0; i + 1 < bookmarks.size(); ++i)
        out += "\"" + bookmarks[i] + "\" \"" + bookmarks[i + 1] + "\"\1";
    return out;
}

// Name "my trace", range "(-100.)--(0.)", mode 1 and ZIP give the group name followed by .SAVE "my
// trace" (-100.)--(0.) /FlowTrace /ZIP. The quotes are added only for a name with a blank in it.
// With choice_off neither option is written, whatever mode and zip hold.
std::string tsave_command_text(const tsave_dialog_fields& f, int source_kind) {
    std::string t = source_command_group_name(source_kind);
    t += f.export_form ? ".EXPORT " : ".SAVE ";
    if (f.file.empty()) t += "*";
    else if (f.file.find(' ') != std::string::npos) t += "\"" + f.file + "\"";
    else t += f.file;
    if (!f.range.empty()) t += " " + f.range;
    if (!f.choice_off) t += f.mode == 1 ? " /FlowTrace" : " /BusTrace";
    if (!f.choice_off && f.zip) t += " /ZIP";
    return t;
}

void trace_save_dialog_open(trace_store& t, bool export_form) {
    sd_close_dialog();
    trace_source* s = trace_cell_source(t, tc_current);
    g_trace_save_dialog.store = &t;
    g_trace_save_dialog.source = s;
    tsave_dialog_fields& f = sd_fields();
    // The reset has to come before the assignments below, which fill in the form and the defaults
    // for this source.
    f = tsave_dialog_fields{};
    f.export_form = export_form;
    const int kind = s ? (s->kind & 0xF) : tsk_analyzer;
    f.mode = s && (s->flags & (tsf_flow_source | tsf_carries_code)) ? 1 : 0;
    f.choice_off = kind != tsk_analyzer && kind != tsk_onchip;
    sd_build_elements(g_trace_save_dialog.elements);
    // The close handler compares windows before clearing the pointer, so the closing of an older
    // window cannot drop the link to a newer one.
    g_trace_save_dialog.window = panel_dialog_open(sd_save_dialog_key, g_trace_save_dialog.elements.data(), sd_pm_dialog,
                                             export_form ? "Export Trace" : "Save Trace",
                                             [](window_record* w) {
                                                 if (g_trace_save_dialog.window == w) g_trace_save_dialog.window = nullptr;
                                             });
}

tsave_dialog_fields& tsave_dialog_state() { return sd_fields(); }

void trace_save_dialog_reset() { g_trace_save_dialog = sd_dialog{}; }

}  // namespace ksx

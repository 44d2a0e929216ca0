/*
 * Runs two panel dialogs that search a recording or move to a record in it. Apart from Clear and
 * Cancel, the controls turn their input into a command text that panel_dialog_run executes, and
 * the dialog is redrawn afterwards so that it shows the new search state. Both dialogs share one
 * state object holding the served window, its recording and the field texts. Opening goes through
 * take_view, which first closes the earlier dialog, and closing ends in dialog_closed, which takes
 * back the tracking. The functions that compose command texts use only their arguments.
 */
#include "sxprobe/views/sx_find_dialog.h"

#include <cstring>
#include <vector>

#include "cli/panel_dialog.h"
#include "screen/window.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_timing_view.h"
#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/views/sx_protocol.h"
#include "sxprobe/views/sx_record_view.h"
#include "sxprobe/views/sx_search.h"

namespace ksx {

namespace {

enum : int32_t {
    pk_label = 0,
    pk_radio_cb = 7,
    pk_edit = 10,
    pk_button = 9,
    pk_default_button = 35,
};
constexpr uint16_t pm_all = 0x1;

constexpr int32_t find_window_key = 0x5346494E;  // "SFIN"
constexpr int32_t goto_window_key = 0x53474F54;  // "SGOT"

// Shared by both dialogs. dialog_closed clears the window pointers but leaves criteria and
// goto_field, so a dialog opened again can show the text typed last.
struct sx_dialogs {
    std::string criteria;  // the Find dialog's field
    bool up = false;
    std::string goto_field;
    // The window the dialog was opened for, its recording, and whether the
    // dialog switched its tracking on.
    window_record* view = nullptr;
    sx_view_recording rec;
    // True only if the window did not track before the dialog came; otherwise closing would switch
    // off a tracking the user had chosen.
    bool tracking_set = false;
    window_record* window = nullptr;
    // Kept beyond the opening because redraw passes the array's address again.
    std::vector<panel_element> elements;
};
sx_dialogs g_sx_find_dialog;
sx_dialogs& dl() { return g_sx_find_dialog; }

const char* group_letter(bool pattern) { return pattern ? "P" : "A"; }

// Whether a list, view or timing window tracks; switching it.
bool tracking(window_record* w) {
    if (sx_list_window* l = sx_list_of(w)) return l->track;
    if (sx_record_view* v = sx_record_view_of(w)) return v->track;
    if (timing_view* t = sx_tview_of(w)) return t->track != 0;
    return false;
}
void set_tracking(window_record* w, bool on) {
    if (sx_list_window* l = sx_list_of(w)) l->track = on;
    else if (sx_record_view* v = sx_record_view_of(w)) v->track = on;
    else if (timing_view* t = sx_tview_of(w)) t->track = on ? 1 : 0;
}
// The recording the window shows, when the dialogs serve it: the device's
// lists and views, and its timing views of the analyser and the pattern
// recording.
bool recording_of(window_record* w, sx_view_recording& out) {
    if (sx_list_window* l = sx_list_of(w)) {
        out = l->rec;
        return true;
    }
    if (sx_record_view* v = sx_record_view_of(w)) {
        out = v->rec;
        return true;
    }
    const timing_view* t = sx_tview_of(w);
    // A timing window must show a recording and belong to this device; timing windows of other
    // devices are refused here.
    if (!t || !t->rec || w->device != sx_device()) return false;
    const bool pattern = (t->rec->kind_flags & 0x80) != 0;
    if (!pattern && std::strcmp(t->rec->group, "A.") != 0) return false;
    out = sx_view_recording{};
    out.pattern = pattern;
    // Only an analyser recording can count as loaded; for a pattern recording file stays false
    // whatever live says.
    out.file = !pattern && t->rec->live == 0;
    return true;
}

// The dialog is gone: the window it served stops tracking unless it did
// before.
void dialog_closed(window_record* w) {
    // A callback for any window but the one now recorded must leave the state of the current
    // dialog alone.
    if (dl().window != w) return;
    // The served window may have closed first, so it is looked up before its tracking is touched.
    if (dl().tracking_set && win_is_open(dl().view))
        set_tracking(dl().view, false);
    dl().tracking_set = false;
    dl().view = nullptr;
    dl().window = nullptr;
}

void close_dialogs() { panel_dialogs_close({find_window_key, goto_window_key}); }

void redraw() { panel_dialog_show(dl().window, dl().elements.data(), pm_all); }

// Redraws after a failed command too, and hands the command's result on.
bool run(const std::string& text) {
    const bool ok = panel_dialog_run(text);
    redraw();
    return ok;
}

// Leading commas go as well as blanks because the command texts already contain the separating
// comma. " , x.1 " becomes "x.1", while a comma at the end stays.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == ',')) ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

// --- Find ------------------------------------------------------------------------------

std::string find_command(int control) {
    return sx_find_command(control, dl().rec.pattern, dl().rec.file, dl().up, dl().criteria);
}

int criteria_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, dl().criteria);
    if (mode != panel_cb_activate) return 0;
    // Stored before the command is composed, since find_command reads the criteria from the shared
    // state and not from the field.
    dl().criteria = trimmed(text);
    run(find_command(sfc_criteria));
    return 0;
}

int direction_cb(const panel_element* e, char*, int, int mode) {
    // The element's value carries the direction: build_find gives Up 1 and Down 0, so one callback
    // serves both radio buttons.
    const bool up = e->value != 0;
    if (mode == panel_cb_state) return dl().up == up ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    dl().up = up;
    run(find_command(sfc_direction));
    return 0;
}

enum find_button : int { fb_next, fb_first, fb_all, fb_clear, fb_cancel };

int find_button_cb(const panel_element* e, char*, int, int mode) {
    // Find Next reports state 2 while no criteria are set. The activation below checks the same
    // condition again, so a press without criteria runs nothing.
    if (mode == panel_cb_state) return e->value == fb_next && !sx_search().criteria_set ? 2 : 0;
    if (mode != panel_cb_activate) return 0;
    switch (e->value) {
        case fb_next:
            if (sx_search().criteria_set) run(find_command(sfc_next));
            break;
        case fb_first: run(find_command(sfc_first)); break;
        case fb_all: {
            const std::string text = find_command(sfc_all);
            // Copied before close_dialogs, because the close callback sets dl().view to null.
            window_record* view = dl().view;
            close_dialogs();
            if (win_is_open(view)) windows().current = view;
            // Called directly instead of through run, whose redraw would need the dialog that has
            // just been closed.
            panel_dialog_run(text);
            break;
        }
        case fb_clear: {
            // Empties the search state directly, without a command. The final redraw is needed for
            // Find Next to show that there is nothing left to search for.
            sx_search_state& s = sx_search();
            s.criteria = sx_item_list{};
            s.criteria_set = false;
            s.text.clear();
            s.position = sx_no_record;
            s.back = false;
            sx_protocol_find_text().clear();
            dl().criteria.clear();
            dl().up = false;
            redraw();
            break;
        }
        default: close_dialogs(); break;
    }
    return 0;
}

void build_find(std::vector<panel_element>& v) {
    v.clear();
    auto add = [&](int right, int left, int top, int32_t kind, panel_callback cb, int32_t value, const char* label) {
        v.push_back(panel_element_make(pm_all, right, -1, left, top, kind, cb, value, label));
    };
    add(56, 0, 0, pk_edit, criteria_cb, 255, nullptr);
    add(8, 0, 2, pk_radio_cb, direction_cb, 1, "  Up  ");
    add(17, 9, 2, pk_radio_cb, direction_cb, 0, " Down ");
    static constexpr const char* buttons[] = {"Find Next", "Find First", "Find All ", "  Clear  ", " Cancel  "};
    // The index is both the button's value and its place, so the labels must keep the order of
    // find_button. Button 2, Find All, spans columns 22 to 32.
    for (int i = 0; i < 5; ++i)
        add(11 * i + 10, 11 * i, 4, i == fb_next ? pk_default_button : pk_button, find_button_cb, i, buttons[i]);
    // An empty element closes the array, which is passed on as a bare pointer without a count.
    v.push_back(panel_element{});
}

// --- Goto ------------------------------------------------------------------------------

int goto_field_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, dl().goto_field);
    if (mode != panel_cb_activate) return 0;
    dl().goto_field = trimmed(text);
    // An empty field executes nothing; otherwise a GOTO without an argument would be sent.
    if (!dl().goto_field.empty()) run(sx_goto_command(dl().rec.pattern, dl().rec.file, dl().goto_field));
    return 0;
}

// Index of " Cancel  " in build_goto's labels. The values below it go to sx_goto_argument, so
// labels, this constant and that switch must change together.
constexpr int gb_cancel = 6;

int goto_button_cb(const panel_element* e, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    if (e->value == gb_cancel) {
        close_dialogs();
        return 0;
    }
    run(sx_goto_command(dl().rec.pattern, dl().rec.file, sx_goto_argument(e->value, dl().rec.pattern)));
    return 0;
}

void build_goto(std::vector<panel_element>& v) {
    v.clear();
    v.push_back(panel_element_make(pm_all, 20, -1, 0, 0, pk_label, nullptr, 0, " Record / Time"));
    v.push_back(panel_element_make(pm_all, 43, -1, 0, 1, pk_edit, goto_field_cb, 120, nullptr));
    static constexpr const char* buttons[] = {"  First  ", "  Last   ", " Trigger ", "   Ref   ",
                                              "  Zero   ", "  Track  ", " Cancel  "};
    // Four buttons to a row: button 5, Track, starts at column 11 * 1 = 11 in row 3 + 1 = 4.
    for (int i = 0; i < 7; ++i)
        v.push_back(panel_element_make(pm_all, 11 * (i % 4) + 10, -1, 11 * (i % 4), 3 + i / 4, pk_button,
                                       goto_button_cb, i, buttons[i]));
    v.push_back(panel_element{});
}

// Closes an open dialog, links the new one to the window and switches the
// window's tracking on for the dialog's time.
bool take_view(window_record* view) {
    sx_view_recording rec;
    // Checked before anything changes, so a window the dialogs do not serve leaves an open dialog
    // as it is.
    if (!recording_of(view, rec)) return false;
    // Must come before the state is overwritten, because the close callback restores the tracking
    // of the window still stored there.
    close_dialogs();
    dl().view = view;
    dl().rec = rec;
    // Read after the close and before tracking is set. If the dialog is opened again for the same
    // window, this sees the window's own setting and not the one the earlier dialog had lent it.
    dl().tracking_set = !tracking(view);
    set_tracking(view, true);
    return true;
}

}  // namespace

// Both results are six characters long, so the command text has the same length either way.
std::string sx_find_suffix(bool file) { return file ? " /FILE" : "      "; }

std::string sx_find_command(int control, bool pattern, bool file, bool up, const std::string& criteria) {
    const std::string x = group_letter(pattern);
    const std::string back = up ? " /b" : "";
    // Upwards for "x.1" in a loaded analyser recording, First gives "A.F , x.1 /FILE /b".
    // Direction and Next leave the criteria out, and an unknown control gives an empty text.
    switch (control) {
        case sfc_criteria: return x + ".F , " + criteria + " /NF" + sx_find_suffix(file) + back;
        case sfc_direction: return x + ".F , " + " /NF" + sx_find_suffix(file) + back;
        case sfc_next: return x + ".F , " + sx_find_suffix(file) + back;
        case sfc_first: return x + ".F , " + criteria + sx_find_suffix(file) + back;
        case sfc_all: return x + ".FA , " + criteria + sx_find_suffix(file) + back;
        default: return {};
    }
}

std::string sx_goto_command(bool pattern, bool file, const std::string& argument) {
    return std::string(group_letter(pattern)) + ".GOTO " + argument + sx_find_suffix(file);
}

std::string sx_goto_argument(int button, bool pattern) {
    // The case numbers are the button indexes of build_goto. Only Ref depends on the recording,
    // giving "P.REF()" or "A.REF()".
    switch (button) {
        case 0: return "-10000000.";
        case 1: return "10000000.";
        case 2: return "0.";
        case 3: return std::string(group_letter(pattern)) + ".REF()";
        case 4: return "0.0s";
        case 5: return "track.time()";
        default: return {};
    }
}

bool sx_find_dialog_open(window_record* view) {
    if (!take_view(view)) return false;
    const sx_search_state& s = sx_search();
    // Criteria already set elsewhere replace the dialog's text; without any, the text typed last
    // stays. The direction is taken over in both cases.
    if (s.criteria_set) dl().criteria = trimmed(s.text);
    dl().up = s.back;
    build_find(dl().elements);
    dl().window = panel_dialog_open(find_window_key, dl().elements.data(), pm_all,
                                    dl().rec.pattern ? "Pattern Find" : "Analyzer Find", dialog_closed);
    return true;
}

bool sx_goto_dialog_open(window_record* view) {
    if (!take_view(view)) return false;
    build_goto(dl().elements);
    dl().window = panel_dialog_open(goto_window_key, dl().elements.data(), pm_all, "Analyzer Goto", dialog_closed);
    return true;
}

void sx_find_dialogs_view_closed(window_record* view) {
    if (view && dl().view == view) {
        // Cleared first so that the close callback does not set the tracking of a window that is
        // itself closing.
        dl().tracking_set = false;
        close_dialogs();
    }
}

std::string& sx_find_dialog_text() { return dl().criteria; }

// Forgets the state, field texts included, without closing a dialog or restoring a window's
// tracking.
void sx_find_dialogs_reset() { g_sx_find_dialog = sx_dialogs{}; }

}  // namespace ksx

/*
 * Opens, refreshes and closes keyed panel windows, and edits the pair of comma-separated pick
 * lists such a dialog can show. The pointer that opening returns is handed back to
 * panel_dialog_show, which looks it up in the window list first and ignores a window that has
 * gone. The pick functions touch only the strings of the struct they are given, so showing the
 * change is left to their caller.
 */
#include "cli/panel_dialog.h"

#include <cstdio>

#include "cli/window_command.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

int panel_copy_text(char* text, int capacity, const std::string& s) {
    if (!text || capacity < 0) return 0;
    // snprintf returns the full length of s even when it cuts the text, hence the clamp below:
    // with capacity 3, "abcde" leaves "abc" in the buffer and returns 3, not 5.
    const int n = std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
    return n > capacity ? capacity : n;
}

bool win_is_open(const window_record* w) {
    if (!w) return false;
    // Only addresses are compared and w is not read through, so a pointer kept past its window's
    // closing can be tested.
    for (const window_record* v : windows().list)
        if (v == w) return true;
    return false;
}

void panel_dialogs_close(std::initializer_list<int32_t> keys) {
    for (bool again = true; again;) {
        again = false;
        for (window_record* v : windows().list) {
            bool ours = false;
            for (int32_t k : keys) ours = ours || v->key == k;
            if (ours) {
                win_close(v);
                again = true;
                // The scan starts over after a close, since win_close may change the list this
                // loop is walking.
                break;
            }
        }
    }
}

window_record* panel_dialog_open(int32_t key, const panel_element* elements, uint16_t mode, const char* title,
                                 void (*on_close)(window_record*)) {
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return nullptr;
    w->view.panel_list = elements;
    w->view.panel_mode = mode;
    if (title) w->title_override = title;
    w->update_flags |= wu_live;
    w->on_close = on_close;
    panel_measure(w);
    win_output_done();
    return w;
}

void panel_dialog_show(window_record* w, const panel_element* elements, uint16_t mode, bool rebuilt) {
    if (!win_is_open(w)) return;
    // A list rebuilt in place keeps its address, so comparing pointers can't reveal the change;
    // rebuilt forces the controls out.
    if (rebuilt || w->view.panel_mode != mode || w->view.panel_list != elements) {
        w->view.panel_list = elements;
        w->view.panel_mode = mode;
        w->dialog_mode = mode;
        panel_measure(w);
        scr_send_window_controls(w, elements, mode);
    }
    w->update_flags |= wu_redraw;
}

bool panel_dialog_run(const std::string& text) {
    if (text.empty()) return false;
    return cmd_execute_in_window_device(text.c_str()) != 0;
}

bool panel_pick_add(panel_pick_lists& l) {
    if (l.marked_available.empty()) return false;
    std::string next;
    listcfg_insert_item(l.selected, l.marked_available, &next);
    l.marked_selected = l.marked_available;
    // An empty next leaves this mark where it is, whereas panel_pick_remove lets its mark go
    // empty, and a further remove then returns false.
    if (!next.empty()) l.marked_available = next;
    return true;
}

bool panel_pick_remove(panel_pick_lists& l) {
    if (l.marked_selected.empty()) return false;
    std::string next;
    listcfg_remove_item(l.selected, l.marked_selected, &next);
    l.marked_available = l.marked_selected;
    l.marked_selected = next;
    return true;
}

void panel_pick_keep_marks(panel_pick_lists& l) {
    listcfg_keep_choice(l.marked_available, l.available);
    listcfg_keep_choice(l.marked_selected, l.selected);
}

int panel_pick_list_text(panel_pick_lists& l, bool available, char* text, int capacity, int mode) {
    std::string& marked = available ? l.marked_available : l.marked_selected;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, marked);
    // A text that is not in the list leaves the mark alone.
    if (mode == panel_cb_activate && listcfg_holds(available ? l.available : l.selected, text)) marked = text;
    return 0;
}

}  // namespace ksx

// What the dialog windows built on panels share: a keyed panel window with a
// title and an element list, the closing of a family of dialogs by their
// keys, a mode change that sends the controls again, and running a button's
// command behind the dialog's device.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "screen/panel.h"

namespace ksx {

struct window_record;

// Copies `s` into a callback's text buffer of `capacity` bytes (plus the
// NUL); returns the length copied.
int panel_copy_text(char* text, int capacity, const std::string& s);
// Whether the window is still in the window list.
bool win_is_open(const window_record* w);
// Closes every open window whose key is one of `keys`.
void panel_dialogs_close(std::initializer_list<int32_t> keys);
// Opens a panel dialog: the window keyed `key`, showing `elements` in
// `mode`, titled `title` (none: the window's own), redrawn while live;
// `on_close` runs when it closes.
window_record* panel_dialog_open(int32_t key, const panel_element* elements, uint16_t mode, const char* title,
                                 void (*on_close)(window_record*));
// Shows the dialog in another mode or with a rebuilt element list: the
// controls go to the screen side again and the window is measured anew.
// Always marks the window for redraw.
void panel_dialog_show(window_record* w, const panel_element* elements, uint16_t mode, bool rebuilt = false);
// Runs a command text behind the current window's device; true when it
// succeeded (an empty text runs nothing).
bool panel_dialog_run(const std::string& text);

// The two lists of a dialog that picks members: "available" and
// "selected" (comma-separated), with the entry marked in each.
struct panel_pick_lists {
    std::string available, selected;
    std::string marked_available, marked_selected;
};
// "->": the marked available entry joins the selection and is marked there;
// the available mark moves on. "<-": the marked selected entry leaves the
// selection and is marked among the available; the selected mark moves on.
// False when nothing was marked.
bool panel_pick_add(panel_pick_lists& l);
bool panel_pick_remove(panel_pick_lists& l);
// Keeps each mark on an entry of its list (else its first).
void panel_pick_keep_marks(panel_pick_lists& l);
// The callback work of either list's element: its marked entry as text, a
// chosen entry of the list marked.
int panel_pick_list_text(panel_pick_lists& l, bool available, char* text, int capacity, int mode);

}  // namespace ksx

// The small window operations of the window-event handlers: finding
// windows, running a command on behalf of a window with its device prompt,
// the window's state word, scrolling by the pending amounts, saved
// geometries, hit tests of the mouse cell against click areas, and the
// drag, copy and file-dialog requests to the screen side.
#pragma once
#include <cstdint>
#include <string>

#include "screen/window.h"

namespace ksx {

// Window hook codes of `on_window_event` that the event handlers call (the
// window kinds give them their meaning; a hook returns 1 when it took the
// event). Mouse codes 1-21 are passed as they are; the others:
enum : int {
    hook_deactivated = 7,       // the window lost the active mark
    hook_select_outside = 100,  // a click was handled (follows 2 or 104)
    hook_double_outside = 101,
    hook_double_done = 102,
    hook_choice_keys = 103,     // choice-list item of a window that takes keys
    hook_up_outside = 104,
    hook_double_outside_cells = 105,
    hook_title_changed = 106,
    hook_drag_agree = 107,
    hook_drag_outside = 108,
    hook_button_13 = 109,
    hook_button_14 = 110,
    hook_button_15 = 111,
    hook_down_outside = 112,
    hook_right_button = 113,
    hook_down_inactive = 114,
    hook_close_request = 115,   // the window refuses to be closed when it takes this
    hook_drag_test = 116,
    hook_right_select = 117,
    hook_field_text = 118,      // a line entered in the window's input field
    hook_pointer_move = 119,    // the pointer moved with a button held (no drag pending)
    hook_choice = 3,            // choice-list item (as a double click)
    hook_wheel_lines = 528,     // a wheel notch scrolls by value / 120 lines when taken
    hook_scroll_base = 432,     // scroll codes 80-127 are offered as code + 432
};

// Window state words.
enum : int32_t {
    win_state_normal = 0,
    win_state_active = 1,
    win_state_pinned = 2,
};

struct click_area {
    uint32_t event_mask = 0;  // 0 ends a table
    int16_t line = 0, column = 0;
    int16_t width = 0, height = 0;
    const click_area* nested = nullptr;
    const char* help = nullptr;
    int (*handler)(window_record* w, const click_area* area) = nullptr;
};

// Where the mouse is, in the window's cells (set by mouse events).
struct window_ops_state {
    window_record* window = nullptr;
    int column = 0, line = 0;        // visible cell of the window
    int rem_x = 0, rem_y = 0;        // pixels within the cell
    bool inside = false;             // on the window's cells
    // The cell made current by win_locate_cell.
    window_cell cell = 0;
    bool cell_visible = false;
    const char* help = nullptr;      // the help topic made current
    // A press that may start a drag (300 ms), and where it was.
    bool drag_pending = false;
    uint32_t drag_since = 0;
    int drag_x = 0, drag_y = 0;
};
window_ops_state& mouse();
void mouse_reset();

// Makes the window whose key equals `key` current; 1 when found.
int win_find_by_id(int32_t key);
// An unlocked window with that key, preferring the current one.
window_record* win_find_free_by_id(int32_t key);
void win_mark_active();
void win_unmark_active();
void win_set_state_2();
void win_clear_state_2();

// Applies the pending scroll amounts of a window, clamped to its content
// and to 0; 2 when the first line moved, else 1. The default on_scroll.
int win_scroll_by(window_record* w);
int win_clamp_hscroll(window_record* w);
int win_clamp_vscroll(window_record* w);

// Geometry copies of the current window (view block: position, size,
// scroll, fixed cells shown).
void win_save_geometry();
void win_restore_geometry();
void win_restore_geometry_alt();
void win_restore_geometry_initial();

// Hit test of the mouse cell against a table of click areas; the first
// area that holds the position and takes the event runs. 1 when one ran.
int win_click_area_dispatch(const click_area* table, uint32_t event_mask);
int win_click_area_dispatch_all(const click_area* table);
// The cell under the mouse of the current window becomes current.
void win_locate_cell();
int win_cell_x();
int win_cell_y();

// Whether an open window carries the name ("WINDOW.NAME").
bool window_name_exists(const char* name);
// Starts a drag of a text (screen message 51) and copies the selected
// characters of the current window's cursor line to the clipboard (46).
void win_start_drag(int mode, const char* text);
void win_copy_selection();

}  // namespace ksx

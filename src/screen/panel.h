// Panel windows: a window (win_open flag 0x4) whose contents are a static
// list of elements (labels, frames, check boxes, radio buttons, buttons,
// edit fields, lists, bars) bound to variables or callbacks. The core draws
// the panel into the cell buffer for text display, describes its controls to
// the screen side (message 49) so that it can build real controls, keeps a
// buffer of every element's current state and of the states last sent, and
// sends only the states that changed (message 50). An element the user
// activates (item 0x620A naming it, or 0x6211 with its new text) runs its
// command in the window's device context.
//
// Elements are numbered in the order of the panel's mode, groups entered:
// every element that gets a control record counts (kind 6, a spacer, and
// kinds above 46 have none and do not count), so that the numbers of both
// sides agree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/window.h"

namespace ksx {

struct panel_element;

// What a callback is asked: the element's state (returns it: bit 0 on,
// 2 the disabled look), its text (fills `text`, at most `capacity` bytes,
// returns the length; a bar writes its start and end bytes), or, on
// activation, whether the command text in `text` (editable, 4,200 bytes) is
// run (returns non-zero to run it).
enum : int {
    panel_cb_state = 0,
    panel_cb_text = 1,
    panel_cb_activate = 2,
    // The proposal list of an edit field with a drop-down list (entries
    // each ended by the byte 1) into `text`; returns its length (0: the
    // label's list).
    panel_cb_proposals = 3,
};
using panel_callback = int (*)(const panel_element* e, char* text, int capacity, int mode);

struct panel_element {
    uint16_t mode_mask = 0;   // part of the panel when mask & mode; 0 ends a list
    int16_t right = -1;       // exclusive end column; -1 unbounded
    int16_t bottom = -1;      // -1: a single line
    int16_t left = 0;
    int16_t top = -1;         // -1: the line after the previous element
    int32_t kind = 0;         // 0-46
    panel_callback callback = nullptr;
    int32_t value = 0;        // compared with the variable, bit mask, or text capacity; bit 8 inverts a bit test
    const char* label = nullptr;  // kind 3: a flag byte (0xC0 disabled) before the text
    const char* command = nullptr;
    uint8_t* variable = nullptr;
    const panel_element* children = nullptr;  // a group's list
};
constexpr uint16_t panel_group = 0x8000;

// An element of a list built at run time: its modes, place (right, bottom,
// left, top), kind, callback, value, label and variable.
inline panel_element panel_element_make(uint16_t mode, int right, int bottom, int left, int top, int32_t kind,
                                        panel_callback cb, int32_t value, const char* label,
                                        uint8_t* variable = nullptr) {
    panel_element e;
    e.mode_mask = mode;
    e.right = int16_t(right);
    e.bottom = int16_t(bottom);
    e.left = int16_t(left);
    e.top = int16_t(top);
    e.kind = kind;
    e.callback = cb;
    e.value = value;
    e.label = label;
    e.variable = variable;
    return e;
}

struct panel_state {
    // Labels keep a leading bracketed part (an icon) on screen sides of
    // version 48 or more.
    bool keep_label_icons = false;
    // The default button's element number of the last serialised panel.
    int default_button = -1;
};
panel_state& panels();
void panel_system_reset();

// Sizes the current window from its panel: width = largest right column
// (halved in fine units) + 1, or 13 without elements; height = last line
// (quartered in fine units) + 1. The height alone is the panel header
// height of a window with other contents.
void panel_measure(window_record* w);
int panel_measure_height(const window_record* w);
// Draws the elements of the mode into the scrollable region.
void panel_draw_dialog(window_record* w);
// Fills the current half of the state buffer.
void panel_serialize_state(window_record* w);
// Message 49 (continued by 255 across packets), into the current packet;
// (re)allocates the state buffer. False when there is nothing to send.
bool panel_send_controls(window_record* w);
// Message 49 in a packet of its own, ended by 13 (version 51 or more): the
// elements become the window's dialog list and mode.
bool scr_send_window_controls(window_record* w, const panel_element* elements, int32_t mode);
// Message 50 with the changed states, into the current packet.
void scr_send_panel_states(window_record* w);
void panel_invalidate_element(window_record* w, int number);
// The element with that number, or null.
const panel_element* panel_element_at(const window_record* w, int number);
void panel_activate(window_record* w, const panel_element* e);
// Window-event hook of panel windows: the choice item (codes 3 and 103)
// activates the element the screen side named (queue().args[0]); returns 1
// when handled.
int panel_on_event(window_record* w, int code);
// Item 0x6211 for a panel: the element's new text becomes the input line and
// the element is activated; the byte 1 alone (a combo box asking for its
// list) sends the element's states again instead.
void panel_on_text(window_record* w, int number, const std::string& text);
// The element list of a panel window from the window's dialog list.
const panel_element* panel_list_of(const window_record* w);
// Window callbacks of a panel (installed for windows opened with flag 0x4
// alone): draws and serialises.
int panel_on_draw(window_record* w);

// The wire forms of one element (exposed for tests): its control code for
// the screen side's version (0 none), and its state record code (0 none).
int panel_control_code(int kind, int version);
int panel_state_code(int kind, int version);

// Column lists of list windows: the comma-separated list with the item
// inserted after the one inserted last (or appended), the new item's
// trailing blanks, points and colons removed; `proposal` gets the next item
// to offer. Returns the list's length.
size_t listcfg_insert_item(std::string& list, const std::string& item, std::string* proposal);
// The list without the item (names compared up to the first blank);
// `proposal` the following item. 0 for an empty list.
size_t listcfg_remove_item(std::string& list, const std::string& item, std::string* proposal);
// The list as blank-separated names (what follows a blank inside an item is
// dropped); 0 for an empty list.
size_t listcfg_to_args(const std::string& list, std::string& out);
// The items of a comma-separated list (empty items skipped), whether the
// list holds an item, and a chosen item kept on an item of its list (else
// the list's first, or "" for an empty list).
std::vector<std::string> listcfg_items(const std::string& list);
bool listcfg_holds(const std::string& list, const std::string& item);
void listcfg_keep_choice(std::string& chosen, const std::string& list);

}  // namespace ksx

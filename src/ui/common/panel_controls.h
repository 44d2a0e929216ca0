// The controls of a panel (message 49) as the screen side builds them, and
// the rules of their events and updates (message 50), shared by every view
// and tested without a toolkit: which family of control each element code
// makes and with what traits, its id class, where it goes on the dialog
// grid, how item lists are split (marker bytes, the combo box's clear
// entry), the new order a drag-list drop gives, and the filled part of a
// bar. The view builds the widgets from these answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/common/child_window.h"

namespace ksx {

// Control ids: (id class << 12) | element index.
enum : uint16_t {
    panel_id_static = 0x1000,
    panel_id_edit = 0x2000,
    panel_id_list = 0x3000,
    panel_id_pulldown = 0x4000,
    panel_id_combo = 0x5000,
    panel_id_button = 0x6000,
    panel_id_hot_edit = 0x7000,
};

enum class panel_family : uint8_t {
    none,      // a code no control is built for
    check,     // check box
    radio,     // radio button
    button,    // push button (one or two faces)
    frame,     // a framed box (built in the second pass)
    caption,   // a line, a vertical line or a column caption (second pass)
    edit,      // edit field (reported when it loses the focus)
    hot_edit,  // edit field reported at every change
    text,      // a text with a state letter
    bar,       // a bar display
    pulldown,  // a drop-down list without an edit part
    list,      // list box
    combo,     // combo box with an edit part
    picture,   // static text or picture
};

// Traits of a control beyond its family.
enum : uint16_t {
    pc_default = 0x0001,      // the default push button
    pc_first_focus = 0x0002,  // gets the focus when the dialog does first
    pc_large = 0x0004,        // large font, 2 pixels higher, a quarter line lower
    pc_multi_line = 0x0008,   // multi-line edit (Return is a line break)
    pc_multi_select = 0x0010, // list box with multiple selection
    pc_drag = 0x0020,         // list box whose items the user reorders
    pc_on_request = 0x0040,   // combo box whose list is asked for at drop-down
    pc_hot = 0x0080,          // combo box reported at every change
    pc_wide = 0x0100,         // right edge half a cell further out
};

struct panel_kind {
    panel_family family = panel_family::none;
    uint16_t id_class = 0;
    uint16_t traits = 0;
};
// The family, id class and traits of element code `code` (1-30).
panel_kind panel_kind_of(uint8_t code);
inline uint16_t panel_control_id(const panel_kind& k, size_t element) {
    return uint16_t(k.id_class | (element & 0xFFF));
}

// The dialog grid: the margin around the controls in pixels.
inline constexpr int panel_margin = 2;
// The pixel rectangle of an element of the grid: half cells across,
// quarter cells down, right and bottom inclusive; an edge of 255 is open
// (20 columns, one line). `k` adds the wide and large rules.
area_rect panel_control_rect(uint8_t right, uint8_t bottom, uint8_t left, uint8_t top, cell_size cell,
                             const panel_kind& k);

// One entry of an item list, its marker byte taken off.
struct panel_item {
    std::string text;
    bool clear = false;  // the combo box's clear entry (marker 0x08)
};
// The items of a list text separated by `separator`: an item whose first
// byte is 0x02 is left out; one whose first byte is another control byte
// or 0x80 and above carries a marker that is not shown.
std::vector<panel_item> panel_items(const std::string& text, char separator);
// The items of a list record of message 50 (or of message 49's text):
// the core's list fields end their entries with the byte 1; a text without
// one is a ','-separated list.
std::vector<panel_item> panel_list_record_items(const std::string& field);

// The items of a selection text (','-separated names).
std::vector<std::string> panel_selection(const std::string& text);

// A drag list's new order after item `from` was dropped on item `to` (-1:
// dropped on no item), as the ','-separated text the core reads.
std::string panel_drag_order(const std::vector<std::string>& items, int from, int to);

// The filled span of a bar of inner width `width` from start/200 to
// end/200: x and width in pixels (width 0: nothing filled).
struct bar_span {
    int x = 0, width = 0;
    bool operator==(const bar_span&) const = default;
};
bar_span panel_bar_span(int width, int start, int end);

// The text reported for a single-line edit: its first two lines joined
// (a typed line break removed), every CR dropped.
std::string panel_edit_report(const std::string& text);

// The faces of a button or static text: an icon name in brackets
// in front ("[:FIND]Find..." the icon ":FIND" and the caption "Find...";
// "[[" stands for a plain '['), and for buttons of two faces the
// alternative behind a ',' after the icon part.
struct panel_face {
    std::string icon;     // the picture text without its brackets, empty when none
    std::string caption;  // what is left of the text
    bool operator==(const panel_face&) const = default;
};
panel_face panel_face_of(const std::string& text);
struct panel_faces {
    panel_face main, alternative;
    bool has_alternative = false;
    std::string main_text, alternative_text;  // the text of each face, icon included
};
panel_faces panel_faces_of(const std::string& text, bool two_faces);

// Whether a control shows its text in the modified-text colour while the
// user's edit is not reported yet: edit fields and combo boxes that are not
// hot (a hot one reports at once).
bool panel_shows_modified(const panel_kind& k);
// The palette entries of modified text (a dark red of the default
// palette) and of the window colour it stands on.
constexpr int palette_modified_text = 5;
constexpr int palette_window_background = 1;

}  // namespace ksx

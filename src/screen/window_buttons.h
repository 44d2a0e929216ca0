// A window's button bar. The window names a table of command records
// (`window_record::buttons`); the screen update turns it into the bar
// records of message 39: a menu entry (kind 12) becomes a button labelled
// with its name (a picture text in square brackets first, as "[:step]Step"),
// greyed while the record is locked; an argument prompt becomes the bar's
// text field ("Find:") with its edit field; inactive records are left out.
// The BUTTONS items of the menu files for the window follow its own
// buttons (window_menu_button_hooks). The screen side sends a pressed
// button back as the window item 0x8000 + its position among the buttons,
// and a line entered in the edit field as the window's field text.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.h"
#include "proto/screen_proto.h"

namespace ksx {

struct window_record;

// Bar record kinds of message 39.
enum : uint8_t {
    wb_button = 2,
    wb_field = 3,  // a label and an edit field
    wb_disabled = 0x80,
};
// The window item of the first button.
inline constexpr int window_button_item = 0x8000;

void window_button_records(const window_record* w, std::vector<proto::button_record>& out);
// The BUTTONS items of the menu files (installed by the program; none by
// default): their labels with a disabled flag for a window, and the run of
// the item at an index counted behind the window's own buttons (false:
// none there).
struct window_menu_buttons {
    void (*items)(const window_record* w, std::vector<std::pair<std::string, bool>>& out);
    bool (*run)(window_record* w, int index);
};
window_menu_buttons& window_menu_button_hooks();
// Whether the menu files give the window BUTTONS items (its bar is then
// sent after its creation).
bool window_has_menu_buttons(const window_record* w);
// The number of the window's own buttons (the positions of its table).
int window_button_count(const window_record* w);
// The record of the button at a position; null when there is none.
const command_record* window_button_at(const window_record* w, int position);

}  // namespace ksx

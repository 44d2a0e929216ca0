// The screen side's menus, toolkit-free: messages 20 (menu bar and local
// menus), 52 (tool bar) and 53 (bar visibility) built into the model's
// menus (proto::model_menus), which the headless view dumps and the Qt view
// turns into its menu bar, popups and tool bar; and the input event a
// chosen command id makes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/screen_model.h"

namespace ksx {

struct gui_side;

// A build that goes on over several messages (kind 255): the entries so far
// and the open popups (their child lists), the main bar's or a local
// menu's.
struct ui_menu_build_state {
    bool active = false;
    bool main_bar = false;
    uint16_t x = 0, y = 0;
    std::vector<proto::model_menu_entry> entries;
    std::vector<std::vector<proto::model_menu_entry>*> stack;
    int records = 0;      // entries made (at most 9,999)
    bool too_many = false;
    std::vector<proto::model_accelerator> accelerators;
    bool toolbar_active = false;
    std::vector<proto::model_tool_item> toolbar;
};

// Entries of one build at most (then "too many menu items").
constexpr int ui_menu_records_max = 9999;
// Accelerators from item labels at most.
constexpr int ui_accelerators_max = 100;

// Message 20's operands (behind the opcode). True when a build ended (the
// model's bar or pending popup is new).
bool ui_menu_build(gui_side& s, const std::vector<uint8_t>& operands);
// Message 52's operands. True when the tool bar is new.
bool ui_toolbar_build(gui_side& s, const std::vector<uint8_t>& operands);
// Message 53: true when a value changed (the bars are shown or hidden and
// the frame laid out again only then).
bool ui_bars_visibility(gui_side& s, uint8_t toolbar, uint8_t statusbar);

// An accelerator key text ("CTRL+SHIFT+D", "F5"): modifiers and key (0 when
// it names no usable key).
proto::model_accelerator ui_accelerator_of(const std::string& text, uint16_t command);

// The input event of a command id of the menus or the tool bar (0 for the
// ids the frame handles itself: built-in edit and window entries, the
// window list).
uint16_t ui_menu_event_of(uint16_t command);

// The Window Page popup of message 48: the pages with command ids
// cmd_page_first + index (the current one checked), a separator and
// "&New Page" with the next id; ids end at the popup's last (367). From
// the area's and the tool bar's context menu a page's entry comes back as
// its page event (ui_page_menu_event), from a child's system menu as a
// window command.
struct page_menu_entry {
    uint16_t command = 0;
    std::string label;
    bool checked = false;
    bool separator = false;
};
inline constexpr const char* page_menu_new_label = "&New Page";
std::vector<page_menu_entry> ui_page_menu(const proto::msg_page_list& pages);
uint16_t ui_page_menu_event(uint16_t command);

// The entry a path of labels names ("&File/E&xit", '&' optional, compared
// up to the key text): in the pending local menu first, else in the menu
// bar. Null when none.
const proto::model_menu_entry* ui_menu_find(const proto::ScreenModel& m, const std::string& path, bool* in_popup);

}  // namespace ksx

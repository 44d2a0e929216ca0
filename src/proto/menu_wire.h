// The entries of the menu and tool-bar messages (20 and 52) and of the bar
// visibility message (53): one definition for the core's encoders
// (menus/menu_send) and the screen side's builders (ui/common/ui_menus).
//
// Message 20: a menu kind byte (1 the main menu bar, 3 a window's local
// menu, 255 the continuation of the previous message 20), for kind 3 the
// click position (x, y: u16 each), then entry records and a 0 byte that
// ends the message. Entry record: the kind byte (the menu node's kind with
// 0x20 checked and 0x80 disabled), the u16 item id, for a popup titled
// exactly "&File", "&Edit", "&Window" or "&Help" a marker byte 1-4, then the
// label ended by 0. A popup's entry is followed by its children and an end
// record {8, 0, 0, 0}; every list, the top one too, ends with one. A 255 in
// place of a kind byte: the list goes on in the next message 20.
// A translation entry {10, 0, 0, from, 1, to, 0} follows the entry of an
// Edit, Window or Help popup and renames a built-in entry of the host.
//
// Message 52: a build kind byte (1 a new tool bar, 255 a continuation),
// then entry records {kind (2 button, 16 separator), u16 id, tool-tip, 0,
// icon text, 0}; a 0 byte ends the message, 255 continues it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/packet.h"

namespace ksx::proto {

enum : uint8_t {
    menu_bar = 1,           // message 20: the main menu bar
    menu_local = 3,         // message 20: a window's local menu
    menu_continued = 255,   // 20 and 52: the list goes on in this message
    toolbar_new = 1,        // message 52: a new tool bar
};

// Entry kinds on the wire (the low five bits of a menu node's kind).
enum : uint8_t {
    me_menu = 1,
    me_item = 2,
    me_item_default = 3,
    me_popup = 4,           // 4-7: + 1 default, + 2 tear-off
    me_popup_last = 7,
    me_list_end = 8,
    me_title = 9,
    me_translation = 10,
    me_separator = 16,
    me_buttons = 17,
    me_kind_mask = 0x1F,
    me_checked = 0x20,
    me_disabled = 0x80,
    me_message_end = 0,     // ends the message
    me_goes_on = 255,       // the list continues in the next message
};

// Markers of the four popups the host fills with entries of its own.
enum : uint8_t {
    marker_none = 0,
    marker_file = 1,
    marker_edit = 2,
    marker_window = 3,
    marker_help = 4,
    marker_last = 31,       // a byte 1-31 after the id is a marker
};
// The marker of a popup title ("&File" -> 1 ...), 0 for others.
uint8_t menu_marker_of(const std::string& title);

// The entries the host puts into the Edit popup (behind marker 2) and, in
// MDI mode, the Window popup (marker 3): command id (0 a separator),
// label with its key text behind a tab, the translation key the core's
// translation entries name, and the help topic. The core sends
// translations for the Edit and Help popups from the Edit keys and for the
// Window popup from the Window keys, in this order.
struct menu_builtin_entry {
    uint8_t marker;
    uint16_t command;
    const char* label;
    const char* key;
    const char* help;
};
inline constexpr menu_builtin_entry menu_builtins[] = {
    {marker_edit, 91, "&Undo\tCtrl+Z", "Undo", ":undo"},
    {marker_edit, 0, "", "", ""},
    {marker_edit, 89, "Cu&t\tCtrl+X", "Cut", ":cut"},
    {marker_edit, 88, "&Copy\tCtrl+C", "Copy", ":copy"},
    {marker_edit, 90, "&Paste\tCtrl+V", "Paste", ":paste"},
    {marker_edit, 87, "&Delete\tDel", "Delete", ""},
    {marker_edit, 0, "", "", ""},
    {marker_edit, 94, "&Find...\tCtrl+F", "Find...", ":find"},
    {marker_edit, 95, "&Replace...", "Replace...", ""},
    {marker_edit, 84, "Goto &Line", "Goto Line", ":jumpto"},
    {marker_edit, 83, "Goto Selection", "Goto Selection", ":here"},
    {marker_edit, 0, "", "", ""},
    {marker_edit, 85, "&Store Position", "Store Position", ""},
    {marker_edit, 86, "R&ecall Position", "Recall Position", ""},
    {marker_edit, 0, "", "", ""},
    {marker_window, 97, "Cascade", "Cascade", ":wincascade"},
    {marker_window, 98, "Tile Horizontally", "Tile Horizontally", ":wintilehor"},
    {marker_window, 99, "Tile Vertically", "Tile Vertically", ":wintilevert"},
    {marker_window, 100, "Arrange Icons", "Arrange Icons", ":winarrange"},
    {marker_window, 0, "", "", ""},
};
// The built-in Find entry, the Edit popup's default.
constexpr uint16_t menu_find_command = 94;
// The key list a popup's translations are sent for: the Edit keys for the
// Edit and Help popups, the Window keys for the Window popup.
constexpr uint8_t menu_key_list_of(uint8_t marker) {
    if (marker == marker_window) return marker_window;
    return marker == marker_edit || marker == marker_help ? uint8_t(marker_edit) : uint8_t(marker_none);
}

// Command ids on the host: item id n is command n + 512 (input event
// menu_event_base + command); STOP items are 208 (the user break event);
// the window list is 256 + window, the recent list 384 + entry, the Window
// Page popup 240 + page (its own id range, used only inside that popup).
enum : uint16_t {
    cmd_stop = 208,
    cmd_page_first = 240,
    cmd_page_last = 367,
    cmd_window_first = 256,
    cmd_recent_first = 384,
    cmd_item_first = 512,
    cmd_item_last = 4095,
};
constexpr uint16_t menu_event_base = 0x4000;

// The item id of entries whose command is STOP: never renumbered.
constexpr uint16_t menu_stop_id = 0xFFFF;
constexpr uint16_t menu_command_of(uint16_t id) {
    return id == menu_stop_id ? uint16_t(cmd_stop) : uint16_t(id + cmd_item_first);
}
// The byte that separates the two texts of a translation entry.
constexpr char translation_separator = 1;

struct menu_wire_entry {
    uint8_t kind = 0;     // with 0x20 / 0x80
    uint16_t id = 0;
    uint8_t marker = marker_none;
    std::string label;    // translation entries: the text to replace
    std::string second;   // translation entries: its replacement
    uint8_t base_kind() const { return kind & me_kind_mask; }
    bool is_popup() const { return base_kind() >= me_popup && base_kind() <= me_popup_last; }
};

// Writers: one entry, the end record of a list, the start of a message 20
// (with the position for a local menu) and of a message 52.
void menu_entry_write(packet_writer& w, const menu_wire_entry& e);
void menu_list_end_write(packet_writer& w);
void menu_head_write(packet_writer& w, uint8_t kind, uint16_t x = 0, uint16_t y = 0);
void toolbar_head_write(packet_writer& w, uint8_t kind);

struct toolbar_wire_entry {
    uint8_t kind = 0;     // 2 button, 16 separator (0x80 disabled)
    uint16_t id = 0;
    std::string tip;
    std::string icon;
};
void toolbar_entry_write(packet_writer& w, const toolbar_wire_entry& e);

// Readers over a message's operands (behind its opcode). Each reads the
// head and every entry up to the 0 that ends the message or the 255 that
// continues it (`goes_on`); false when the bytes end first or a record is
// cut (what was read is kept).
struct menu_message {
    uint8_t kind = 0;
    uint16_t x = 0, y = 0;
    std::vector<menu_wire_entry> entries;
    bool goes_on = false;
};
bool menu_message_read(const uint8_t* bytes, size_t n, menu_message& out);

struct toolbar_message {
    uint8_t kind = 0;
    std::vector<toolbar_wire_entry> entries;
    bool goes_on = false;
};
bool toolbar_message_read(const uint8_t* bytes, size_t n, toolbar_message& out);

}  // namespace ksx::proto

// The screen side's model of what the core has put on the screen: windows
// with their cells, captions, scroll state and controls, the message line,
// the status fields, softkeys, the command line and the smaller screen-wide
// settings. The decoder (screen_decode) applies the core's screen messages
// to it; the headless view dumps it as text and the Qt view paints it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "proto/screen_proto.h"

namespace ksx::proto {

// Window slots of the screen side: every window the protocol can name.
constexpr int model_window_slots = window_slots;
// Coordinates in the stream are single bytes.
constexpr int model_max_extent = 256;

struct model_cell {
    uint8_t ch = ' ';
    uint16_t attr = 0;  // attribute word: attribute | extension << 8
    bool graphic = false;  // a graphic cell: its bytes are in model_window::graphics
    bool operator==(const model_cell&) const = default;
};

// Where a content stream writes next, and with which attribute.
struct content_cursor {
    int column = 0, line = 0;
    uint16_t attr = 0;
    uint8_t extension = 0;
};

struct model_scroll {
    bool known = false;
    uint8_t code = 0;
    uint8_t mode = 0;
    uint16_t total = 0, position = 0, page = 0;
};

// Window flags of message 30 that make an editor window: an edit control
// instead of cells; with it, 0x200 adds a button bar and asks for line
// reports (0x6211).
constexpr uint16_t model_editor_flag = 0x10;
constexpr uint16_t model_editor_bar_flag = 0x200;

struct model_window {
    bool open = false;
    msg_window_create desc;  // as created; its cell size follows a font change
    // The character size the window is drawn with: 0 medium, 1 small,
    // 2 large (the cell of message 30, then the system menu's font entries).
    uint8_t font = 0;
    int columns = 0, lines = 0;
    bool hidden = false;
    uint8_t caption_flags = 0;
    std::string caption_text;  // from message 44 with 0x80
    // Cells, grid_w × grid_h, row-major; grows to cover every write.
    int grid_w = 0, grid_h = 0;
    std::vector<model_cell> cells;
    content_cursor cursor;
    // Graphic windows: how their cells are encoded, and the bytes of every
    // graphic cell by position (line * 256 + column).
    graphic_format gformat;
    std::map<int, std::vector<uint8_t>> graphics;
    model_scroll hscroll, vscroll;
    uint8_t header_cols = 0, header_lines = 0;
    std::vector<uint8_t> tab_marks;
    std::vector<softkey_label> softkeys;
    std::vector<button_record> buttons;
    std::vector<panel_control> controls;
    bool controls_continue = false;  // the last message 49 ended with 255
    std::map<uint16_t, panel_state> states;
    // The item list (state 255) of each list control, apart from its
    // selection, which comes in a second record of the same element: for
    // an edit field with a drop-down list, its proposals.
    std::map<uint16_t, std::string> list_items;
    msg_edit_state tip;
    msg_edit_field edit_field;
    bool colour_table = false;
    std::vector<uint8_t> colour_rgb;  // message 67: 256 × (red, green, blue)
    int raised = 0;
    // When the window was created or raised last (ScreenModel::stack_clock):
    // the highest is on top.
    uint32_t stacked = 0;
    // An editor window (message 40): the edit control's text (lines ended
    // by LF), the caret as a byte offset into it, whether the text changed
    // since the core last set it, the softkey line (mode 0 empty, 1
    // buttons, 2-4 a text, plain or highlighted) and a pending request of
    // the core to have the text sent back (kind 16).
    std::string editor_text;
    size_t editor_caret = 0;
    bool editor_modified = false;
    uint8_t editor_line_mode = 0;
    std::string editor_line_text;
    bool editor_send_pending = false;
    std::string title() const;
    model_cell cell(int x, int y) const;
    void put(int x, int y, const model_cell& c);
};

// Menus as the screen side built them from messages 20, 52 and 53 (the
// toolkit-free builder is ui/common/ui_menus): command ids as the host
// uses them (item id + 512, 208 for STOP).
struct model_menu_entry {
    uint8_t kind = 0;        // the wire kind (0x20 checked, 0x80 disabled)
    uint16_t command = 0;    // 0 for popups and separators
    uint8_t marker = 0;      // File 1, Edit 2, Window 3, Help 4
    std::string label;       // as shown ('&' marks the mnemonic)
    std::string key;         // the accelerator text shown behind the label
    std::string icon;        // the picture text split off a "[...]" prefix
    std::string help;        // the built-in entries' help topics
    bool popup = false, separator = false, title = false;
    bool checked = false, disabled = false, is_default = false;
    std::vector<model_menu_entry> children;
};
// A shortcut of the main menu bar: modifiers and a key (a letter or digit
// as itself, F1-F19 as 0x100 + n, 0 when the text names no usable key).
struct model_accelerator {
    bool ctrl = false, shift = false, alt = false;
    int key = 0;
    uint16_t command = 0;
    std::string text;        // the key text as the label shows it
};
constexpr int accelerator_function_key = 0x100;
struct model_tool_item {
    uint8_t kind = 0;        // 2 button, 16 separator (0x80 disabled)
    uint16_t command = 0;
    std::string tip, icon;
};
struct model_menus {
    bool bar_set = false;
    std::vector<model_menu_entry> bar;
    std::vector<model_accelerator> accelerators;
    // The local menu waiting to be shown at the click position.
    bool popup_pending = false;
    uint16_t popup_x = 0, popup_y = 0;
    std::vector<model_menu_entry> popup;
    bool toolbar_set = false;
    std::vector<model_tool_item> toolbar;
    // Message 53 (both shown at start) and how often it changed them.
    uint8_t toolbar_visible = 1, statusbar_visible = 1;
    int bars_changes = 0;
};

struct ScreenModel {
    model_window windows[model_window_slots];
    // The cells (width, height) of the side's medium, small and large
    // fonts, as its screen description gave them.
    uint8_t font_cells[3][2] = {{8, 16}, {8, 16}, {8, 16}};
    // The root screen (message 5): its cells, never shown as a window.
    model_window root;
    // Message line (message 37): the cells of the last message.
    std::vector<model_cell> message;
    content_cursor message_cursor;
    // Status bar: field widths (field 0 first), texts and colours.
    std::vector<uint8_t> status_widths;
    std::map<int, std::string> status_texts;
    std::map<int, uint8_t> status_colours;
    msg_progress progress;
    std::vector<softkey_label> softkeys;
    msg_command_line command_line;  // the accumulated prompt, text, caret
    bool command_focus = false;
    uint8_t state = 0;
    msg_main_frame main_frame;
    std::string main_caption;
    std::string window_text;
    bool help_pick = false;
    uint32_t popup_owner = 0;
    int tab_size = 8;
    int char_display = 0;
    std::string clipboard;
    msg_dialog_request dialog;
    bool dialog_pending = false;  // until the screen side answers it
    // The core asked for keys to go to the main window (message 42): a
    // script's INKEY waits for one.
    bool key_capture = false;
    std::vector<std::string> history;
    model_menus menus;
    msg_page_list pages;
    std::string plain_message;  // 254, 255
    int attention = 0;
    int updates = 0;            // chains ended by 13 (or empty polls)
    int packets = 0;
    int repaint_requests = 0;
    uint32_t stack_clock = 0;
};

void model_reset(ScreenModel& m);

// Lines of an editor's text. A line runs from `start` to `end` (its LF, or
// the end of the text); `number` counts from 1.
struct editor_line {
    size_t start = 0, end = 0;
    int number = 1;
};
// The line holding a byte offset (an offset past the end: the last line).
editor_line editor_line_of(const std::string& text, size_t offset);
// Line `line` (1-based), or the last one when the text has fewer.
editor_line editor_line_number(const std::string& text, int line);
// The offset of a caret put at line and column (1-based; line 0 the line
// of `caret`, column 0 as 1), kept within its line.
size_t editor_caret_at(const std::string& text, size_t caret, int line, int column);
// Replaces the line of `caret` by `replacement` (without its line end);
// the caret goes behind the new text.
void editor_replace_caret_line(std::string& text, size_t& caret, const std::string& replacement);
// Replaces line `line` (1-based) by `replacement`, as typing it there
// would: a line beyond the end is reached by adding empty lines. The caret
// goes to the end of the new line.
void editor_set_line(std::string& text, size_t& caret, int line, const std::string& replacement);

// The text form of the model (the harness's @dump): the message line, the
// status fields, the main window's title (message 56) when set, the
// softkeys (labels without their padding blanks), the
// command line (prompt, edit text and caret), the window pages (the current
// one in brackets, labels without their padding) and a pending dialog
// request when set, then every open window by number with its title, size
// and visible lines, its panel controls with their states, and the bytes of
// its graphic cells that are not all 0 (trailing 0 bytes dropped).
// Characters outside 32-126 show as '.', the fill glyph of unwritten cells
// (26) as a blank, a graphic cell as '#'; trailing blanks of a line are
// dropped. An editor window shows instead of its cells its caret ("editor
// line L col C", and "modified"), its softkey line's text or buttons and
// its text,
// each line behind "> ".
// The entries of a list control's item field (each ended by the byte 1;
// the field ends at its first 0).
std::vector<std::string> panel_list_entries(const std::string& field);
// Control codes of edit fields with a drop-down list of proposals.
constexpr bool panel_control_is_dropdown(int code) { return code == 23 || code == 24; }
std::string model_dump(const ScreenModel& m);
std::string cells_text(const std::vector<model_cell>& cells);
// The text form of the menus (the harness's "@dump menus"): the menu bar,
// a pending local menu and the tool bar once set, one line an entry,
// indented by depth: "popup &File", "  item E&xit [QUIT] 513" (the key text
// in brackets, the command id; "disabled", "checked", "default" behind),
// "  separator"; then "accelerators:" and "toolbar:" lines and the bars'
// visibility.
std::string menus_dump(const ScreenModel& m);

}  // namespace ksx::proto

// The rules of the core's windows as desktop windows, shared by every view
// and tested without a toolkit: what message 30 makes (class, outer size,
// cascaded or centred position), how the parts of a child window are laid
// out, which event a key, a mouse button, a scroll-bar action or a
// system-menu command sends, and how the window updates (33, 34, 39, 41, 44,
// 47, 62, 68) translate into sizes, ranges and texts.
//
// The view owns the widgets; it asks these functions where things go and
// what to post, so that every number here is the same in Qt and in tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/input_items.h"
#include "proto/screen_model.h"
#include "ui/common/screen_metrics.h"
#include "ui/common/screen_settings.h"

namespace ksx {

struct gui_side;

// Window flags of message 30 (low 16 bits).
enum : uint16_t {
    wf_sub_dialog = 0x0004,  // text windows: a sub-dialog strip of the given lines
    wf_editor = 0x0010,      // the window holds an edit control
    wf_text_mask = 0x0078,   // any of these: a text window, else a dialog
    wf_centred = 0x0080,     // no given position: centred instead of cascaded
    wf_typed_chars = 0x0100, // typed characters go to the core (0x100 + c)
    wf_editor_bar = 0x0200,  // with wf_editor: the editor has a button bar
    wf_top_level = 0x1000,   // a top-level window even in the MDI layout
    wf_own_keys = 0x2000,    // Escape and the edit keys are left to the core
};
// Show flags of message 30.
enum : uint8_t { show_hidden = 1, show_minimised = 2, show_maximised = 4 };
// Scroll flags of message 30.
enum : uint8_t { sf_hbar = 1, sf_vbar = 2, sf_hbuttons = 4, sf_vbuttons = 8 };

inline constexpr const char* text_window_create_error = "FATAL window create error";

enum class child_class : uint8_t { text, editor, dialog };

// What message 30 asks for, in the host's terms.
struct child_desc {
    int index = 0;
    child_class cls = child_class::text;
    bool top_level = false;  // not a multiple-document child
    uint16_t flags = 0;
    uint8_t show = 0;
    uint8_t drop_mode = 0;
    uint8_t scroll = 0;
    bool x_given = false, y_given = false;
    int x = 0, y = 0;
    cell_size cell;
    int columns = 0, lines = 0;
    int fixed_columns = 0, fixed_lines = 0;  // counts
    bool hscale = false, vscale = false;
    int sub_dialog_lines = 0;
    bool button_bar = false;
    std::string title;     // tabs made blanks
    std::string icon_text;
    int icon = 0;          // built-in icon 1-89, 0 none
};
// False for an index at or above the table size (the caller shows
// text_window_create_error and makes nothing).
bool child_desc_of(const proto::msg_window_create& m, bool mdi, child_desc& out);
// The window icon's text for the picture module: ":NAME" of a built-in
// icon chosen by number, else the text message 30 carried (empty: none).
std::string child_icon_text(const child_desc& d);

// The desktop's frame parts in pixels.
struct child_metrics {
    int frame_w = 4, frame_h = 4;     // sizing border, each side
    int caption_h = 22;
    int client_edge = 2;              // text windows: the sunken edge, each side
    int scroll_w = 16, scroll_h = 16; // vertical bar's width, horizontal bar's height
    int dialog_border = 3;
    int button_bar_h = 20;
    int split_size = 8;               // split handles and the least scale size
    int scroll_button = 16;           // page scroll buttons and drag handles
};

// Sub-dialog strip height (0 without one).
int child_sub_dialog_height(const child_desc& d, const child_metrics& m);

// The window's outer size from its cells and its parts.
pixel_size child_outer_size(const child_desc& d, const child_metrics& m);

// The running cascade offset of windows without a given position.
struct cascade_state {
    int offset = 0;
};
struct area_rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const area_rect&) const = default;
};
// Where the window goes: the area is the multiple-document client (MDI
// children) or the screen; `frame` the main window's outer rectangle on the
// screen (for windows outside the MDI client); `screen` the screen's size.
// The size may shrink to the area (centred windows larger than it).
area_rect child_place(cascade_state& c, const child_desc& d, pixel_size outer, area_rect area, bool mdi_child,
                      area_rect frame, pixel_size screen);

// --- layout of the parts ------------------------------------------------------

// Control ids of a child window (as the system numbers them).
enum : int {
    ctl_hscroll = 0x100,
    ctl_vscroll = 0x101,
    ctl_data = 0x104,
    ctl_hscale = 0x108,
    ctl_vscale = 0x109,
    ctl_hsplit = 0x10A,
    ctl_vsplit = 0x10B,
    ctl_hpage_less = 0x400,
    ctl_hdrag = 0x401,
    ctl_hpage_more = 0x402,
    ctl_vpage_less = 0x403,
    ctl_vdrag = 0x404,
    ctl_vpage_more = 0x405,
};
struct child_layout_in {
    pixel_size client;        // the child frame's client area
    int sub_dialog_h = 0;
    int button_bar_h = 0;     // 0: no bar
    bool text = true;         // a text window (scroll parts exist)
    uint8_t scroll = 0;       // sf_* flags (editors: both bars)
    bool hscale = false, vscale = false;
    int header_w = 0, header_h = 0;  // fixed columns' and lines' pixels
};
struct child_layout_out {
    area_rect sub_dialog, button_bar;
    area_rect hscale, hsplit, hpage_less, hdrag, hpage_more, hscroll;
    area_rect vscale, vsplit, vpage_less, vdrag, vpage_more, vscroll;
    area_rect size_box;
    area_rect data;
};
child_layout_out child_layout(const child_layout_in& in, const child_metrics& m);

// Sizing ends on whole cells: the client size minus the fixed parts
// rounded to the nearest multiple of the cell (at least one cell).
pixel_size child_snap(pixel_size client, pixel_size fixed, cell_size cell);
// The data area's size in whole cells, rounded up (event 0x6200).
pixel_size cells_of(pixel_size data, cell_size cell);
// The invalid rectangle in cells: left and top rounded down, right and
// bottom up (event 0x6201).
struct cell_span {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const cell_span&) const = default;
};
cell_span repaint_cells(area_rect pixels, cell_size cell);

// --- keys and the mouse ----------------------------------------------------------

enum class child_key : uint8_t {
    other, pause, escape, left, right, up, down, page_up, page_down, home, end, del, enter,
};
enum class key_effect : uint8_t {
    none,           // left to the toolkit
    focus_command,  // focus to the command line (Pause)
    leave_help,     // help-pick mode ends, nothing is sent
    close,          // 0x6203
    scroll,         // 0x6204 with code
    input,          // 0x620B with code (Delete 18, typed 0x100 + c)
    type_command,   // the focus moves to the command line and the key goes on there
};
struct key_action {
    key_effect effect = key_effect::none;
    uint16_t code = 0;
    bool operator==(const key_action&) const = default;
};
// `ch` is the typed character (0 none); alt: held.
key_action child_key_action(child_key k, bool ctrl, bool alt, uint16_t ch, uint16_t flags, bool help_pick,
                            bool no_escape);

// A key of window `window`'s data area: the events it sends go out here
// (scroll, window input, close; help-pick mode ends); the view does what
// the answer says beyond them (focus to the command line, the key typed
// there).
key_action child_key_send(gui_side& s, int window, child_key k, bool ctrl, bool alt, uint16_t ch);
// A key by its name as the harnesses write it: Home, End, PgUp, PgDn,
// Left, Right, Up, Down, Esc, Del, Enter, Pause, one character, each
// optionally after "Ctrl+". False when unknown.
bool child_key_named(const std::string& name, child_key& k, bool& ctrl, uint16_t& ch);

// Window input codes (0x620B).
enum : uint16_t {
    wi_context = 1,
    wi_left_down = 2,
    wi_left_up = 3,
    wi_left_double = 4,
    wi_right_down = 5,
    wi_focus_in = 6,
    wi_focus_out = 7,
    wi_drag = 8,
    wi_minimised = 9,
    wi_maximised = 10,
    wi_restored = 11,
    wi_copy = 12,
    wi_middle_down = 13,
    wi_middle_up = 14,
    wi_middle_double = 15,
    wi_cut = 16,
    wi_paste = 17,
    wi_clear = 18,
    wi_undo = 19,
    wi_menu_enter = 20,
    wi_help_pick = 21,
    wi_char = 0x100,
};
enum class mouse_button : uint8_t { left, right, middle };
enum class mouse_kind : uint8_t { press, release, double_click };
// The code of a mouse action in the data area (0: nothing is sent).
uint16_t data_mouse_code(mouse_button b, mouse_kind k, bool help_pick);

// Scroll-bar actions and their codes (0x6204).
enum class bar_action : uint8_t { line_less, line_more, page_less, page_more, thumb_position, thumb_track, to_min, to_max };
uint16_t bar_scroll_code(bool horizontal, bar_action a);
constexpr uint16_t scroll_wheel_code = proto::scroll_wheel;
// Page scroll buttons: their part id's code.
uint16_t page_button_code(int control);
// Drag handles: codes of a move and of the release.
constexpr uint16_t drag_h_step = proto::scroll_scale_h, drag_h_cross = proto::scroll_scale_set_h,
                   drag_v_step = proto::scroll_scale_v, drag_v_cross = proto::scroll_scale_set_v,
                   drag_release = proto::scroll_scale_reset;
struct drag_move {
    uint16_t code = 0;
    int value = 0;
    bool operator==(const drag_move&) const = default;
};
// A move of the mouse on a held drag handle: the step since the last
// point along the handle, or the distance from the press point across it
// when that is larger.
drag_move drag_handle_move(bool horizontal, int dx_step, int dy_step, int dx_press, int dy_press);

// Split handles (0x6205): the cell count of a drag position (x for
// columns, y less the bars above the data for lines).
int split_cell(int pos, int cell);
// Column tabs (0x6221): column of an x in the data area.
int tab_column(int x, int header_w, int cell_w);

// --- the system menu ----------------------------------------------------------------

enum : int {
    sys_command_line = 224,
    sys_freeze = 225,
    sys_print = 226,
    sys_font_small = 227,
    sys_font_medium = 228,
    sys_font_large = 229,
    sys_clipboard = 230,
    sys_transparent = 231,
    sys_reset_position = 232,
    sys_freeze_parameter = 233,
    sys_store_command = 234,
    sys_print_all = 235,
    sys_page_first = 240,
    sys_page_last = 367,
    sys_separator = 0,
    sys_page_popup = -1,
};
struct system_entry {
    int id;            // sys_separator, sys_page_popup or a command
    const char* text;
    bool text_only;    // only text windows have it
    uint8_t help;      // help code in help-pick mode
};
// The entries appended to a child window's system menu, in order.
extern const system_entry system_entries[];
extern const int system_entry_count;
// The entries a window of the class gets (separators only between kept
// entries).
std::vector<system_entry> system_menu_of(child_class c);
uint8_t system_help_code(int id);

// What the view does besides the events: the focus to the command line, a
// new font for an editor, the editor's text to the clipboard.
enum class system_effect : uint8_t { none, focus_command, font, editor_clipboard };
// Runs a system-menu command for window `index` (help-pick: the help
// request only). `position` is the window's position for 224.
system_effect system_command(gui_side& s, int index, child_class c, int id, int x, int y);
// The font kind (0 medium, 1 small, 2 large) and the cell size of the
// side's font that a font command stores.
uint8_t system_font_kind(int id);
cell_size system_font_cell(const gui_side& s, int id);

// --- updates ---------------------------------------------------------------------

// 33: one scroll bar as the toolkit sets it: range 0 to total - 1 with a
// page; enabled only when there is something to scroll (never hidden).
struct bar_state {
    int total = 1000;  // positions 0 .. total - 1
    int page = 1000;
    int position = 0;
    bool enabled = false;
    bool operator==(const bar_state&) const = default;
};
bar_state scroll_bar_of_model(const proto::model_scroll& b);

// 44: the caption shown for a caption and the flags (0x04 brackets).
std::string caption_shown(const std::string& current, uint8_t flags);
enum : uint8_t { cap_hatch_diagonal = 1, cap_hatch_vertical = 2, cap_brackets = 4, cap_translucent = 8 };

// 39: the items of a button bar, left to right.
enum class bar_item_kind : uint8_t { button, label, edit, text_field };
struct bar_item {
    bar_item_kind kind = bar_item_kind::button;
    int position = 0;    // buttons: their number (control id 0x300 + n)
    area_rect rect;
    std::string text;    // as given (button_face_of splits it)
    bool disabled = false;
    bool bold = false;   // text fields of kind 5
};
struct bar_metrics_in {
    int button_w = 75, button_h = 20;
    int dialog_cell_w = 8;
};
std::vector<bar_item> button_bar_items(const std::vector<proto::button_record>& records, const bar_metrics_in& m);
// Control ids and what a click sends (0x620A).
constexpr int bar_button_first = 768, bar_button_last = 817, bar_special = 1023, bar_edit_id = 261;
constexpr int bar_item_base = 32000;
uint16_t bar_item_code(int control_id);

// A button text split into caption and picture: '[[' stands for a caption
// beginning with '['; '[' starts a picture description up to ']'.
struct button_face {
    std::string caption;
    std::string icon;  // picture description (empty: none)
    bool operator==(const button_face&) const = default;
};
button_face button_face_of(const std::string& text);

// 41: the edit field's rectangle in the data area.
area_rect edit_field_rect(int column, int line, int width, cell_size cell, int data_width);
// The font the field takes for a cell height: 0 small, 1 normal, 2 large.
int edit_field_font(int cell_h, int normal_h);

// 47 with 3: the data area's size for columns and lines plus the parts
// above and beside it.
pixel_size show_size(int columns, int lines, cell_size cell, bool hbar, bool vbar, int bars_above,
                     const child_metrics& m);

// 62: mark k (1-based) at a column.
area_rect tab_mark_rect(int column, int header_w, int header_h, cell_size cell);
constexpr int tab_marks_max = 50;
constexpr int tab_id_first = 272;

// 68: the tool tip's cell range in pixels.
area_rect tip_rect(const proto::msg_edit_state& t, cell_size cell);
enum : uint8_t { tip_quick = 1, tip_tracking = 2 };
constexpr int tip_delay_ms = 500, tip_quick_ms = 10;

// 72: help tip texts are kept at these lengths.
constexpr size_t help_tip_title_max = 4095, help_tip_text_max = 511;

}  // namespace ksx

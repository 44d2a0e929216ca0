// What the toolkit-free screen side tells the view that shows it (headless
// text, Qt widgets, a test's recorder), and what it asks of that view.
//
// The screen side decodes every screen message into its ScreenModel and runs
// the rules every view shares (settings, palette, softkey fitting, main
// window placement, the layout report, input events); then it tells the view
// what changed through this record. The view draws from the model and
// answers the few questions only it can: where its windows are, how wide a
// label text is, its system colours, the screen's size, its fonts' cells and
// its message boxes.
//
// One plain record of function pointers; every entry always holds a
// function. `screen_host_none` is the record of named functions that do
// nothing and answer what a view without a screen answers (the headless
// metrics), so a side that cares about only some changes copies it and
// replaces those.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/screen_decode.h"
#include "proto/screen_proto.h"
#include "ui/common/screen_metrics.h"

namespace ksx {

struct gui_side;

// A rectangle of cells: columns left to right - 1, lines top to bottom - 1.
struct cell_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const cell_rect&) const = default;
};

// What of a window changed besides its cells (the opcode that changed it).
enum class window_part : uint8_t {
    scroll,          // 33
    header,          // 34 fixed columns and lines shown
    buttons,         // 39 button bar
    edit_field,      // 41
    caption,         // 44 caption flags and text
    show,            // 47 show state and size
    panel_controls,  // 49
    panel_states,    // 50
    tab_marks,       // 62
    colour_table,    // 67
    tip,             // 68 tool tip of a cell range
};

// What of the screen as a whole changed.
enum class screen_part : uint8_t {
    root_paint,       // 5: the root screen's cells (root_small_cells chooses the cell)
    logo,             // the start-up logo is to be drawn (first 5)
    caption,          // 56 or HEADER=: the main window's caption
    bars_shown,       // 53: tool bar and status bar shown or hidden
    attention,        // 60: the minimised main window flashes once
    repaint_request,  // 38: a screen-size report and a full redraw at the next wait
    tab_size,         // 64: tab width of editor windows
    char_display,     // 69: text encoding of code-font cells
    help_tip,         // 72: the help tip popup (help_tip_title and help_tip_text of the side)
    palette,          // the palette was resolved again: brushes and pens are to be rebuilt
};

// Menus and popups.
enum class menu_part : uint8_t {
    menu,          // 20: menu bar or popup menu (model bytes)
    toolbar,       // 52
    page_popup,    // 48: the Window Page popup
    recent_list,   // 66: the recent-command list of the File menu
    popup_owner,   // 58: the owner of popup menus (the main window here)
};

// The clipboard.
enum class clip_part : uint8_t {
    set_text,      // 46, or 59 with mode 2: s.clip.own_clipboard replaces the clipboard
    collect,       // 59: the collector got a piece (mode 0 starts it)
    read_request,  // 54: the clipboard's text is to be sent to the core (clip_request)
};

// The mouse cursor of the main window.
enum class gui_cursor : uint8_t { arrow, wait, help };

// Status-bar fields the status notification names besides the numbered
// ones (0-254): the layout (field widths) and the progress display.
constexpr int status_layout = 255;
constexpr int status_progress = -1;

// What a command-line notification says changed: the flags of message 36
// (proto::command_prompt, command_text, command_caret, command_focus) and
// the key capture of message 42.
constexpr unsigned command_capture = 0x10;

// The main window as the view has it, in pixels.
struct frame_geometry {
    int x = 0, y = 0;                 // normal position
    int width = 0, height = 0;        // outer size
    // The client area the cells live in: the multiple-document client in the
    // multiple-document layout, the frame's own client area otherwise.
    int client_width = 0, client_height = 0;
    int menu_bar_height = 0;
    int min_height = 0;               // the frame's minimal height (bars only)
    bool minimised = false;
};

// Where message 17 puts the main window; show 1 minimises, 2 maximises,
// other values leave its state.
struct frame_placement {
    int x = 0, y = 0, width = 0, height = 0;
    uint8_t show = 0;
    bool operator==(const frame_placement&) const = default;
};

// One window of the view in z-order, for the layout report: its first
// window word (256 + the window's index for the core's windows, 0 for
// others) and the left and top of its normal position.
struct layout_window {
    uint16_t first_word = 0;
    int16_t left = 0, top = 0;
};

// A message box. The detail of a configuration error holds its
// "CONFIG: ..." and "KSXSYS: ..." lines.
enum class box_kind : uint8_t { warning, config_error, assertion, confirm };
struct gui_box {
    box_kind kind = box_kind::warning;
    std::string text;
    std::string detail;
    // The whole text as a desktop box shows it.
    std::string full() const { return detail.empty() ? text : text + "\n" + detail; }
};
// Answers of boxes: OK or Yes, Cancel or No.
enum : int { box_no = 0, box_yes = 1 };

struct screen_host {
    // --- windows ------------------------------------------------------
    void (*window_created)(gui_side& s, int window);
    // New cells in the rectangle (message 31).
    void (*window_changed)(gui_side& s, int window, cell_rect dirty);
    void (*window_part_changed)(gui_side& s, int window, window_part part);
    void (*window_destroyed)(gui_side& s, int window);
    // Message 40 (the model keeps the text; carets and closing are the
    // view's).
    void (*editor_operation)(gui_side& s, const proto::msg_editor& op);

    // --- the frame and the screen as a whole ----------------------------
    void (*frame_place)(gui_side& s, const frame_placement& p);
    void (*screen_changed)(gui_side& s, screen_part part);
    // Message 8, help-pick mode on or off: the busy flag, the cursor and
    // the command line's caret (dispatch state).
    void (*busy_changed)(gui_side& s);

    // --- bars -----------------------------------------------------------
    // A status-bar field (0-254), status_layout or status_progress.
    void (*status_changed)(gui_side& s, int field);
    void (*message_line_changed)(gui_side& s);
    // Messages 254 and 255: a message text (colour 0 plain, 1 marked),
    // the start-up texts of the core among them.
    void (*message_shown)(gui_side& s, int colour, const std::string& text);
    void (*command_line_changed)(gui_side& s, unsigned what);
    // Labels of the command window (window -1) or of a window's softkey
    // line: `count` buttons of the side's softkey state.
    void (*softkeys_changed)(gui_side& s, int window, int count);

    // --- menus, popups and requests ---------------------------------------
    void (*menu_changed)(gui_side& s, menu_part part);
    // Message 22: the model holds the request; the view runs it at the next
    // wait (run_pending_request) and answers with event 0x620C.
    void (*dialog_requested)(gui_side& s);
    void (*run_pending_request)(gui_side& s);

    // --- clipboard, drag, sound -------------------------------------------
    void (*clipboard)(gui_side& s, clip_part part);
    void (*drag_started)(gui_side& s, uint8_t mode, const std::string& text);
    void (*beep)(gui_side& s);

    // --- reports ------------------------------------------------------------
    // Every screen packet before it is read (the messages behind the
    // operation byte).
    void (*packet_received)(gui_side& s, const uint8_t* messages, size_t size);
    // A packet that could not be read and was dropped whole.
    void (*packet_dropped)(gui_side& s, const proto::packet_result& why);
    // A line for the view's diagnostic log (requests this host has no
    // service for: WinHelp, DDE, help-viewer requests).
    void (*log)(gui_side& s, const std::string& line);
    // Messages 70-75: a request to the help viewer (its opcode and operand
    // bytes). No viewer is linked here: the default logs it.
    void (*help_viewer)(gui_side& s, uint8_t op, const std::vector<uint8_t>& operands);

    // --- questions ------------------------------------------------------------
    // The view's windows in z-order from the top: the multiple-document
    // children first, then the top-level windows.
    void (*window_layout)(gui_side& s, std::vector<layout_window>& out);
    frame_geometry (*frame)(gui_side& s);
    int (*label_width)(gui_side& s, label_font font, const std::string& text);
    // A system colour (0x00RRGGBB) by its index (5 window, 8 window text,
    // 13 highlight, 14 highlight text, 15 button face, 16 button shadow).
    uint32_t (*system_colour)(gui_side& s, int index);
    pixel_size (*full_screen)(gui_side& s);
    // The cells of the fonts the settings (s.settings) chose.
    font_cells (*fonts)(gui_side& s);
    // Shows a box and returns box_yes or box_no.
    int (*box)(gui_side& s, const gui_box& box);
};

// The named defaults: nothing is shown, questions get the headless
// metrics (a screen of 960 × 800 pixels, cells of 8 × 16 (the settings'
// cell), no windows of its own, the classic system colours, labels 6 pixels
// a character), boxes answer No. The clipboard is the side's own
// (s.clip.own_clipboard): 54 is answered from it.
void host_no_window(gui_side&, int);
void host_no_window_change(gui_side&, int, cell_rect);
void host_no_window_part(gui_side&, int, window_part);
void host_no_editor(gui_side&, const proto::msg_editor&);
void host_no_frame_place(gui_side&, const frame_placement&);
void host_no_screen_change(gui_side&, screen_part);
void host_no_change(gui_side&);
void host_no_status(gui_side&, int);
void host_no_message(gui_side&, int, const std::string&);
void host_no_command_line(gui_side&, unsigned);
void host_no_softkeys(gui_side&, int, int);
void host_no_menu(gui_side&, menu_part);
void host_no_clipboard(gui_side&, clip_part);
void host_no_drag(gui_side&, uint8_t, const std::string&);
void host_no_packet(gui_side&, const uint8_t*, size_t);
void host_no_drop_report(gui_side&, const proto::packet_result&);
void host_no_log(gui_side&, const std::string&);
void host_log_help_request(gui_side&, uint8_t op, const std::vector<uint8_t>& operands);
void host_no_windows(gui_side&, std::vector<layout_window>&);
frame_geometry host_fixed_frame(gui_side&);
int host_fixed_label_width(gui_side&, label_font, const std::string&);
uint32_t host_classic_colour(gui_side&, int index);
pixel_size host_fixed_screen(gui_side&);
font_cells host_fixed_fonts(gui_side&);
int host_no_box(gui_side&, const gui_box&);

inline constexpr screen_host screen_host_none = {
    .window_created = host_no_window,
    .window_changed = host_no_window_change,
    .window_part_changed = host_no_window_part,
    .window_destroyed = host_no_window,
    .editor_operation = host_no_editor,
    .frame_place = host_no_frame_place,
    .screen_changed = host_no_screen_change,
    .busy_changed = host_no_change,
    .status_changed = host_no_status,
    .message_line_changed = host_no_change,
    .message_shown = host_no_message,
    .command_line_changed = host_no_command_line,
    .softkeys_changed = host_no_softkeys,
    .menu_changed = host_no_menu,
    .dialog_requested = host_no_change,
    .run_pending_request = host_no_change,
    .clipboard = host_no_clipboard,
    .drag_started = host_no_drag,
    .beep = host_no_change,
    .packet_received = host_no_packet,
    .packet_dropped = host_no_drop_report,
    .log = host_no_log,
    .help_viewer = host_log_help_request,
    .window_layout = host_no_windows,
    .frame = host_fixed_frame,
    .label_width = host_fixed_label_width,
    .system_colour = host_classic_colour,
    .full_screen = host_fixed_screen,
    .fonts = host_fixed_fonts,
    .box = host_no_box,
};

// The headless metrics the defaults answer.
constexpr int fixed_screen_columns = 120, fixed_screen_lines = 50;
constexpr cell_size fixed_cell{8, 16};
constexpr int fixed_label_char_width = 6;

}  // namespace ksx

// Window records and the window-open service.
//
// Every window any command shows is a `window_record` owned by the core: a
// display command opens it with win_open, writes its contents into the
// current cell buffer through the output sinks (core/win_output), and ends
// with win_output_done, which settles size and position and announces the
// window to the screen side. The screen side knows a window only by its
// slot number (0-126) and the screen messages about it.
//
// A record holds two cell buffers of equal size: the current one, which
// output writes into, and the previous one, which holds what was last sent;
// the screen update sends the difference. The buffer covers a full-screen
// window plus the fixed cells, so scrolling redraws it from a new position.
// Coordinates on the wire are single bytes: windows stay within 255 columns
// and lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct device_record;
struct window_record;
struct local_menu_tables;
struct command_record;

// A cell: character (bits 0-7), attribute (8-15; 0xF0 and above a graphic
// cell), extension byte (16-23), field number (24-31).
using window_cell = uint32_t;

constexpr int window_slots = 127;
// The longest help topic a window keeps of the command that opened it.
constexpr size_t window_help_topic_max = 39;
constexpr window_cell cell_title_fill = 0xCC20;  // line 0 of a window with fixed lines
constexpr window_cell cell_unwritten = 0x7E1A;   // never written
constexpr window_cell cell_unknown = 0xFFFFFFFF; // previous buffer: nothing sent
constexpr int32_t size_not_given = 0x10001000;

// Open flags (win_open).
enum : uint32_t {
    wo_store_variant = 0x1,
    wo_fit_scroll_bars = 0x2,   // no scroll bar in a direction where the content fits
    wo_panel = 0x4,
    wo_text8 = 0x8,
    wo_editor = 0x10,
    wo_graphic_big = 0x20,
    wo_graphic_small = 0x40,
    wo_text_kinds = 0x68,
    wo_panel_kinds = 0x78,
    wo_centred = 0x80,
    wo_ext_attributes = 0x400,
    wo_extended = 0x1000,
    wo_graphic_76 = 0x400000,
    wo_graphic_60 = 0x20000,
    wo_fine_units = 0x10000,
    wo_reuse = 0x80000,
    wo_desc_bit20 = 0x100000,
    wo_desc_bit21 = 0x200000,
    wo_graphic_128 = 0x800000,
    wo_iconic = 0x1000000,
    wo_graphic_384 = 0x2000000,
    wo_utf8 = 0x4000000,
    // The flags the window description carries (its two flag bytes).
    wo_described = 0xFFFF,
};

// Update flags of a window (the screen update turns each into a message).
enum : uint32_t {
    wu_full_redraw = 0x2,
    wu_redraw = 0x4,
    wu_redraw2 = 0x8,
    wu_live = 0x10,
    // A draw request whose meaning the window's kind gives (variable
    // windows: their items' line layout again).
    wu_kind_request = 0x40,
    wu_list_changed = 0x100,
    wu_finish_output = 0x200,
    wu_cells = 0x800,
    wu_send = 0x1000,
    wu_fixed_shown = 0x10000,
    wu_columns = 0x20000,
    wu_local_menu = 0x40000,
    wu_colours = 0x80000,
    wu_toolbar_text = 0x200000,

    // The requests a draw serves (the low 16 bits): cleared after the draw.
    wu_draw_requests = 0xFFFF,
    // A window whose output is done: redrawn whole and its column layout sent.
    wu_output_done = wu_full_redraw | wu_redraw | wu_redraw2 | wu_columns,
    // Everything the screen side keeps of a window, after a screen reset.
    wu_resend_all = wu_cells | wu_columns | wu_colours | wu_toolbar_text,
};

// Bits of a window's `hidden`: why it is not shown.
enum : int32_t {
    hidden_other_page = 0x1,
    hidden_iconic = 0x2,
    hidden_shown = hidden_other_page | hidden_iconic,  // what the description sends
};

// States of a window's `freeze`.
enum : uint8_t {
    freeze_live = 0,
    freeze_frozen = 1,       // the bit that stops redraws
    freeze_after_draw = 4,   // frozen after the next draw
    freeze_one_draw = 8,     // drawn once more, then live
};

// A window's `print_kind`.
enum : uint8_t {
    print_kind_window = 1,   // an ordinary window
    print_kind_own = 3,      // the window kind's choice: its output asks the refresh for cells only
    print_kind_print = 4,    // built for printing
};

// The view block: copied as a whole to and from its snapshots.
struct window_view {
    int16_t x = 0, y = 0;
    int16_t width = 0, height = 0;
    int16_t fixed_cols_shown = 0, fixed_lines_shown = 0;
    int32_t scroll_col = 0, scroll_line = 0;
    const void* panel_list = nullptr;
    int32_t panel_mode = 0;
    int32_t kind_words[9] = {};  // window kinds' own view state
    int32_t& kind_flag() { return kind_words[7]; }
    int32_t kind_flag() const { return kind_words[7]; }
};

// Graphic-cell run callbacks (core/graphic_runs holds the two families).
// Words 0 and 1: (first column, last column, line, cell, current data,
// previous data, current stride, previous stride, window).
using graphic_run_fn = void (*)(int, int, int, window_cell, uint8_t*, uint8_t*, int, int, window_record*);
// Word 2, down a column: as words 0 and 1 with the cell length before the
// window.
using graphic_vertical_fn = void (*)(int, int, int, window_cell, uint8_t*, uint8_t*, int, int, int,
                                     window_record*);
// Word 3, into the print stream: (first column, last column, line, cell,
// current data, stride, window).
using graphic_print_fn = void (*)(int, int, int, window_cell, const uint8_t*, int, window_record*);

struct scroll_bar_state {
    int16_t total = -1;     // -1 no information, -2 everything visible
    int16_t shift = 0;
    int16_t position = 333;
    int16_t page = 0;
    int16_t sent_total = -3, sent_position = -3, sent_page = -3;
};

struct window_record {
    graphic_run_fn draw_graphic_partial = nullptr;
    graphic_run_fn draw_graphic_full = nullptr;
    graphic_vertical_fn draw_graphic_vertical = nullptr;
    graphic_print_fn print_graphic_cells = nullptr;
    int32_t hidden = 0;          // hidden_* bits
    uint8_t freeze = 0;          // freeze_* state
    uint8_t print_kind = 1;      // print_kind_*
    uint8_t extended = 0, transparent = 0;
    int32_t key = 0;
    int32_t active = 0;
    uint32_t update_flags = 0;
    window_view view;
    char command_context[32] = {};
    int32_t page = 0;
    int32_t number = 0;
    int32_t list_pos = 0;
    void (*on_prepare)(window_record*) = nullptr;
    device_record* device = nullptr;
    int32_t graphic_cell_size = 0;
    uint8_t* graphic_data[2] = {};
    // Content callbacks.
    int (*on_draw)(window_record*) = nullptr;      // 0 nothing drawn, -1 more to draw
    void (*on_output_end)(window_record*) = nullptr;
    void (*on_close)(window_record*) = nullptr;
    int (*on_scroll)(window_record*) = nullptr;
    void (*on_status_text)(window_record*) = nullptr;
    const void* (*on_item_list)(window_record*) = nullptr;
    int (*on_window_event)(window_record*, int code) = nullptr;
    void (*on_store)(window_record*) = nullptr;
    void (*on_title_line)(window_record*) = nullptr;
    uint8_t background = 0, resist = 0, maximised = 0;
    // Scroll bars.
    bool suppress_scroll_once = false;
    scroll_bar_state hbar, vbar;
    int16_t extra_scroll = 0, extra_scroll_sent = -3;
    // Line marker and cursor range.
    int32_t marker_value = -1, marker_start = -1, marker_end = -1, marker_line = -1;
    int32_t cursor_start = -1, cursor_end = -1, cursor_line = -1;
    // Where the marker stood on the screen at the last snapshot (start, end,
    // line) and the line before that.
    int32_t marker_screen_start = -1, marker_screen_end = -1, marker_screen_line = -1;
    int32_t marker_screen_line_old = -1;
    window_view view_begin, view_done, view_home;
    // The copy kept by a geometry save (win_save_geometry).
    window_view view_saved;
    // Scroll amounts not applied yet (on_scroll applies them).
    int32_t scroll_dx = 0, scroll_dy = 0;
    // While on_scroll runs for a drag of the vertical thumb: the thumb's
    // position in the bar's unscaled units; otherwise -1.
    int32_t scroll_thumb = -1;
    // The window computes its vertical bar itself in its draw
    // (win_vscroll_compute); the refresh and scrolls leave it as it is.
    bool own_vbar = false;
    int16_t buf_width = 0, buf_height = 0;
    int32_t content_width = 0, content_height = 0;
    int16_t fixed_cols = 0, fixed_lines = 0;
    int16_t max_width = 0, max_height = 0;
    int16_t marker_col_offset = 0;
    int16_t header_lines = 0;
    int32_t phase = 0;           // 1 built, 2 output done
    uint32_t open_flags = 0;
    int32_t changed = 0;
    const void* local_items = nullptr;
    const command_record* buttons = nullptr;  // the button bar (screen/window_buttons.h)
    int16_t pixel_x = -1, pixel_y = -1;
    int32_t last_state_sent = -1;
    int32_t announce_pending = 0;
    uint8_t kind_bytes[2] = {};  // passed unchanged in the description
    uint8_t class_code = 0;      // 0, 5 panel, 255 class_text names the class
    uint8_t font_kind = 0;
    uint8_t cell_px_width = 1, cell_px_height = 1;
    uint8_t gcell_px_width = 1, gcell_px_height = 1;
    window_record* replaced = nullptr;  // the window this one replaces
    const local_menu_tables* local_menu = nullptr;  // screen/local_menu.h
    uint8_t graphic_code = 0;
    window_record* owner = nullptr;
    window_record* child = nullptr;
    std::string title_override;
    // A text the window's kind shows after the title (a list's source
    // file); not a title of the user's, so STOre does not keep it. The
    // screen update sends the caption again when it changes.
    std::string title_extra, title_extra_sent;
    std::vector<int32_t> column_layout;  // widths, bit 31: boundary not shown
    // The window's local softkeys (an editor's softkey line): their
    // labels; the next update sends them (message 45) when marked changed.
    std::vector<std::string> local_softkeys;
    bool local_softkeys_changed = false;
    const void* dialog_list = nullptr;
    int32_t dialog_mode = 0;
    std::vector<uint8_t> panel_states;
    int16_t panel_header_height = 0;
    std::string class_text;
    int32_t requested_width = 0, requested_height = 0;
    std::vector<uint16_t> colour_table;  // 768 words when present
    std::string toolbar_text;
    bool toolbar_data = false;
    // The last bar sent held items of the menu files' BUTTONS: a bar
    // without them goes out even when empty, so that they leave the screen.
    bool menu_buttons_shown = false;
    std::string title;
    // "W" and the window number in three digits, or the name WinPOS gave
    // (named is then set).
    std::string name;
    bool named = false;
    // The help topic of the command that opened the window (at most 39
    // characters): the menu files' BUTTONS and local menus for the window
    // are found under it.
    std::string help_topic;
    void* priv = nullptr;        // the kind's private area
    window_cell* cells = nullptr;       // current buffer
    window_cell* prev_cells = nullptr;  // what was last sent (screen layout)

    size_t cell_count() const { return size_t(buf_width) * size_t(buf_height); }
    // Rows below the fixed lines that the screen shows; before the screen has
    // sized the window, those of its buffer.
    int visible_rows() const {
        const int rows = view.height - view.fixed_lines_shown;
        return rows > 0 ? rows : buf_height - fixed_lines;
    }
};

// Pending window options of the current command line, consumed by the next
// window opened.
enum : uint32_t {
    wopt_freeze = 0x1,
    wopt_resist = 0x2,
    wopt_back = 0x4,
    wopt_trans = 0x8,
    wopt_ext = 0x10,
};
struct window_options {
    uint32_t bits = 0;
    int32_t fixed_cols_shown = -1, fixed_lines_shown = -1;
    int32_t x_px = -1, y_px = -1;
    int32_t width = -1, height = -1;
    int32_t state = -1;  // 1 iconic, 2 maximised
    std::string name, title;
    std::vector<uint8_t> column_widths;
    int8_t font_kind = -1;  // WinSmall/WinMid/WinLarge: 1, 0, 2; -1 not given
    bool any() const {
        return bits || font_kind >= 0 || fixed_cols_shown >= 0 || fixed_lines_shown >= 0 || x_px >= 0 || y_px >= 0 || width >= 0 ||
               height >= 0 || state >= 0 || !name.empty() || !title.empty() || !column_widths.empty();
    }
};

struct window_state {
    window_record* table[window_slots] = {};
    std::vector<window_record*> list;  // stacking order, top first
    window_record* current = nullptr;
    window_options pending;
    int default_width = 80, default_height = 25;
    int tab_size = 8;
    char hex[256][3] = {};
    uint8_t char_display[256] = {};
    int char_display_flags = 0;
    bool utf8_display = false;
    int current_page = 0;
    // The text of the last field text (0x620E), title change (0x6218) or
    // fatal message (0x6222) of the screen side: what the window's hook of
    // that event reads.
    std::string event_text;
    // The tracking text of the windows: the expression or name the user
    // last selected in one (TRACK.STRING()).
    std::string track_text;
    // Replacement mode (a window's command is being re-edited) and print mode.
    bool replace_mode = false;
    window_record* replacing = nullptr;
    void (*handover)(window_record* old_w, window_record* new_w) = nullptr;
    int print_mode = 0;
    bool win_prefix = false;     // the command had the WIN prefix
    // Global references that closing a window drops.
    window_record* cursor_owner = nullptr;
    window_record* edit_owner = nullptr;
    window_record* print_window = nullptr;
    window_record* status_owner = nullptr;
    // Refresh requests of the global refresh flags: update bits (wu_*)
    // for every window, and refresh_no_live.
    uint32_t refresh_flags = 0;
};

window_state& windows();
// Frees every window and puts the window system back to its start.
void window_system_reset();

window_record* win_open(uint32_t flags, int fixed_cols, int fixed_lines, int marker_col_offset, int header_lines,
                        size_t private_size);
window_record* win_open_keyed(uint32_t flags, int fixed_cols, int fixed_lines, int marker_col_offset, int header_lines,
                              size_t private_size, int32_t key);
window_record* win_open_plain(int fixed_cols, int fixed_lines, int marker_col_offset, int header_lines,
                              size_t private_size);
window_record* win_find_reusable();
int win_output_done();
void win_close(window_record* w);
void win_clear_pending_options();
void win_to_top(window_record* w);
void win_to_bottom(window_record* w);
void win_raise(window_record* w);
void win_sink_background();
void win_list_reorder();
// Start-up of the window system: the screen side's description, display
// tables, marks. The window pages start after it (cli/window_pages.h).
void win_system_init();
// Flags of win_set_char_display; double_byte and utf8 also go to the
// screen side as the text encoding of code-font cells.
enum : int {
    chd_seven_bit = 0x1,      // bytes show without their top bit
    chd_dots = 0x2,           // values below 32 and above 126 show as '.'
    chd_double_byte = 0x8,    // code-font text in a two-byte character set
    chd_pc8 = 0x20,           // the PC8 character set (with chd_double_byte)
    chd_utf8 = 0x40,          // code-font text in UTF-8
};
void win_set_char_display(int flags);
// Whether the PC8 character set is in force, and its glyph table: what a
// byte of PC8 text is written as (itself, but for the control codes that
// would move the output: they show as '.').
bool pc8_in_force();
constexpr uint8_t pc8_glyph(uint8_t c) {
    const bool moves = c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1B;
    return moves ? uint8_t('.') : c;
}
int utf8_sequence_length(const uint8_t* bytes, size_t length);
// The bytes of the character that begins at b[0] in the text mode in
// force: a UTF-8 sequence, a double-byte lead byte with its trail, else 1
// (also when the character is not complete within `available`).
int text_character_length(const uint8_t* b, size_t available);
void text_euc_to_sjis(uint8_t* bytes, size_t length);
// A text window's character size (`font_kind`): the screen side's font
// whose cells it is drawn with.
enum : uint8_t { win_font_medium = 0, win_font_small = 1, win_font_large = 2 };
void win_set_font_kind(window_record* w, int kind);

// Lookups used by the screen side of the core.
window_record* win_by_number(int number);
int win_open_count();

}  // namespace ksx

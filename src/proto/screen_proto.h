// The screen protocol: the one definition of every screen message that the
// core writes and the screen side reads.
//
// A screen packet is a driver packet {u16 length, driver 0, operation 35}
// followed by a chain of messages: an opcode byte and its operands. Numbers
// are little-endian, texts end with a 0 byte unless a length is given. The
// reader executes messages in order; a continuing message is followed by the
// next opcode, an ending message ends the chain (the core puts at most one
// ending message in a packet, at its end). 13 ends an update, 14 ends a
// packet whose update goes on in the next one.
//
// Each message has a record here (the operands as fields) with a writer and
// a reader. The core's senders fill a record and write it; the screen side's
// decoder reads the record and applies it to its model. Where the core's
// writers and the screen side's readers once disagreed on bytes, the
// decision is written at the record ("Wire:").
//
// Window contents (messages 31 and 37) travel as a content stream: the codes
// are below, the core's encoder is core/screen_content, the reader is
// content_stream_read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/packet.h"
#include "proto/graphic_cell.h"

namespace ksx::proto {

// Operation of the host-services driver that carries screen packets.
constexpr uint8_t screen_packet_op = 35;
// A packet is never filled beyond this many bytes after its length word.
constexpr size_t packet_capacity = 16384;
// The reader's work buffer; longer chains are a limit the core respects.
constexpr size_t reader_capacity = 16624;

// Opcodes.
enum : uint8_t {
    op_root_paint = 5,
    op_state = 8,
    op_end_update = 13,
    op_end_continued = 14,
    op_main_frame = 17,
    op_declared_length = 18,
    op_window_text = 19,
    op_menu = 20,
    op_status = 21,
    op_dialog_request = 22,
    op_window_create = 30,
    op_window_content = 31,
    op_softkeys = 32,
    op_scroll = 33,
    op_header = 34,
    op_window_destroy = 35,
    op_command_line = 36,
    op_message_line = 37,
    op_repaint = 38,
    op_button_bar = 39,
    op_editor = 40,
    op_edit_field = 41,
    op_focus_capture = 42,
    op_layout_report = 43,
    op_caption = 44,
    op_local_softkeys = 45,
    op_clipboard = 46,
    op_show = 47,
    op_page_list = 48,
    op_panel_controls = 49,
    op_panel_states = 50,
    op_drag_text = 51,
    op_toolbar = 52,
    op_bars_shown = 53,
    op_clipboard_read = 54,
    op_winhelp = 55,
    op_main_caption = 56,
    op_help_pick = 57,
    op_popup_owner = 58,
    op_clipboard_put = 59,
    op_attention = 60,
    op_progress = 61,
    op_tab_marks = 62,
    op_viewer_dde = 63,
    op_tab_size = 64,
    op_accepted_65 = 65,
    op_history = 66,
    op_colour_table = 67,
    op_edit_state = 68,
    op_char_display = 69,
    op_help_request = 70,
    op_help_request_at = 71,
    op_help_pair = 72,
    op_viewer_start = 73,
    op_help_print = 74,
    op_help_find = 75,
    op_message_plain = 254,
    op_message_marked = 255,
};

enum class chain : uint8_t { none, continues, ends };

// One record per opcode: whether the chain goes on behind it, the lowest
// screen-side version the core sends it to (0: always), and its name.
struct message_def {
    uint8_t op;
    chain kind;
    uint8_t min_version;
    const char* name;
};

//  op                    chain             version  name
inline constexpr message_def message_defs[] = {
    {op_root_paint,       chain::continues, 0,  "root_paint"},
    {op_state,            chain::continues, 0,  "state"},
    {op_end_update,       chain::ends,      0,  "end_update"},
    {op_end_continued,    chain::ends,      0,  "end_continued"},
    {op_main_frame,       chain::continues, 0,  "main_frame"},
    {op_declared_length,  chain::continues, 0,  "declared_length"},
    {op_window_text,      chain::continues, 0,  "window_text"},
    {op_menu,             chain::ends,      0,  "menu"},
    {op_status,           chain::continues, 0,  "status"},
    {op_dialog_request,   chain::ends,      0,  "dialog_request"},
    {op_window_create,    chain::ends,      0,  "window_create"},
    {op_window_content,   chain::continues, 0,  "window_content"},
    {op_softkeys,         chain::continues, 0,  "softkeys"},
    {op_scroll,           chain::continues, 0,  "scroll"},
    {op_header,           chain::continues, 0,  "header"},
    {op_window_destroy,   chain::ends,      0,  "window_destroy"},
    {op_command_line,     chain::ends,      0,  "command_line"},
    {op_message_line,     chain::continues, 0,  "message_line"},
    {op_repaint,          chain::ends,      0,  "repaint"},
    {op_button_bar,       chain::continues, 0,  "button_bar"},
    {op_editor,           chain::ends,      0,  "editor"},
    {op_edit_field,       chain::ends,      0,  "edit_field"},
    {op_focus_capture,    chain::ends,      0,  "focus_capture"},
    {op_layout_report,    chain::ends,      0,  "layout_report"},
    {op_caption,          chain::continues, 0,  "caption"},
    {op_local_softkeys,   chain::continues, 0,  "local_softkeys"},
    {op_clipboard,        chain::ends,      0,  "clipboard"},
    {op_show,             chain::ends,      0,  "show"},
    {op_page_list,        chain::ends,      0,  "page_list"},
    {op_panel_controls,   chain::continues, 51, "panel_controls"},
    {op_panel_states,     chain::continues, 0,  "panel_states"},
    {op_drag_text,        chain::ends,      0,  "drag_text"},
    {op_toolbar,          chain::ends,      0,  "toolbar"},
    {op_bars_shown,       chain::ends,      0,  "bars_shown"},
    {op_clipboard_read,   chain::ends,      0,  "clipboard_read"},
    {op_winhelp,          chain::ends,      0,  "winhelp"},
    {op_main_caption,     chain::continues, 34, "main_caption"},
    {op_help_pick,        chain::ends,      34, "help_pick"},
    {op_popup_owner,      chain::ends,      0,  "popup_owner"},
    {op_clipboard_put,    chain::ends,      36, "clipboard_put"},
    {op_attention,        chain::continues, 37, "attention"},
    {op_progress,         chain::continues, 37, "progress"},
    {op_tab_marks,        chain::continues, 38, "tab_marks"},
    {op_viewer_dde,       chain::ends,      0,  "viewer_dde"},
    {op_tab_size,         chain::ends,      40, "tab_size"},
    {op_accepted_65,      chain::ends,      0,  "accepted_65"},
    {op_history,          chain::continues, 50, "history"},
    {op_colour_table,     chain::continues, 0,  "colour_table"},
    {op_edit_state,       chain::continues, 55, "edit_state"},
    {op_char_display,     chain::ends,      65, "char_display"},
    {op_help_request,     chain::ends,      0,  "help_request"},
    {op_help_request_at,  chain::ends,      0,  "help_request_at"},
    {op_help_pair,        chain::ends,      67, "help_pair"},
    {op_viewer_start,     chain::ends,      0,  "viewer_start"},
    {op_help_print,       chain::ends,      0,  "help_print"},
    {op_help_find,        chain::ends,      0,  "help_find"},
    {op_message_plain,    chain::ends,      0,  "message_plain"},
    {op_message_marked,   chain::ends,      0,  "message_marked"},
};

// The record of an opcode, or null for an opcode the protocol does not
// have (the reader reports it and drops the packet).
const message_def* message_find(uint8_t op);

// Protocol versions of the screen side at which messages or fields start.
enum : int {
    v_glyphs = 17,
    v_notice = 34,
    v_clipboard_put = 36,
    v_progress = 37,
    v_column_layout = 38,
    v_tab_size = 40,
    v_list_codes = 41,
    v_panel_bits = 48,
    v_small_cells = 49,
    v_state_bits = 50,
    v_panel_controls = 51,
    v_long_status = 55,
    v_toolbar_text = 57,
    v_extended_attributes = 64,
    v_char_display = 65,
    v_main_frame_position = 66,
    v_help_pair = 67,
    v_input_text_mode = 68,
};

// ---------------------------------------------------------------------------
// Content stream (messages 31 and 37).
enum : uint8_t {
    cs_literal = 0,    // 0, c: the character c (lets 0-4 be shown)
    cs_attribute = 1,  // 1, a: attribute a; 1, 0xF7, a, e: a with extension e
    cs_position = 2,   // 2, x, y: move to column x, line y
    cs_repeat = 3,     // 3, n, c: n copies of c (n is the total count)
    cs_end = 4,        // end of the content
};
// Marks the four-byte attribute form {1, 0xF7, a, e}. Wire: an attribute
// byte of 0xF7 itself is always sent in the four-byte form, since the
// reader would take {1, 0xF7} as this mark.
constexpr uint8_t cs_extended_mark = 0xF7;

// What a content stream does, one call per effect, for a reader to apply.
struct content_sink {
    void* ctx;
    void (*attribute)(void* ctx, uint16_t word);       // a | e << 8
    void (*position)(void* ctx, int column, int line);
    void (*chars)(void* ctx, uint8_t c, int count);
    // `count` equal graphic cells of `n` bytes each (graphic windows only).
    void (*graphic)(void* ctx, const uint8_t* cell, size_t n, int count) = nullptr;
};
// What a stream leaves behind for the next one of the same window: the
// extension byte of one-byte attribute codes and the attribute in force.
struct content_read_state {
    uint8_t extension = 0;
    uint16_t attribute = 0;
};
// Reads a content stream up to and including its end code. In a graphic
// attribute (attribute byte 0xF0 or more) of a window whose format is not
// none, cells are read in that format (proto/graphic_cell.h). Returns
// false when the stream runs past the end of the reader or a graphic cell
// cannot be read.
bool content_stream_read(packet_reader& r, content_read_state& st, const content_sink& sink,
                         const graphic_format& format);
// A text-only stream (the message line, the root screen).
bool content_stream_read(packet_reader& r, uint8_t* extension, const content_sink& sink);

// ---------------------------------------------------------------------------
// Message records. Every writer appends the opcode and its operands; every
// reader starts behind the opcode and returns false when the operands run
// past the end of the packet.

// 8: display state. Bit 4 busy.
struct msg_state {
    uint8_t state = 0;
};
void write(packet_writer& w, const msg_state& m);
bool read(packet_reader& r, msg_state& m);

// 17: main window size, and from version 66 its position and show state.
// Wire: the reader tells the short form {columns, lines} from the long one
// by the declared length of the packet (the payload length, or the value of
// a preceding message 18): 4 or less is the short form. The core sends
// either form as the first message of a packet of its own, ended by 13, so
// the short form's payload is exactly 4 bytes.
struct msg_main_frame {
    uint8_t columns = 255, lines = 255;  // 255 keeps the current value
    bool with_position = false;
    int16_t x = -1, y = -1;              // -1 (0xFFFF) keeps the position
    uint8_t show = 0;                    // 1 minimise, 2 maximise
};
void write(packet_writer& w, const msg_main_frame& m);
bool read(packet_reader& r, msg_main_frame& m, size_t declared_length);

// 18: replaces the declared length that message 17 reads.
struct msg_declared_length {
    uint16_t value = 0;
};
void write(packet_writer& w, const msg_declared_length& m);
bool read(packet_reader& r, msg_declared_length& m);

// 19: a message text for a window (0xFF: none); the screen side skips it.
struct msg_window_text {
    uint8_t window = 0xFF;
    std::string text;
};
void write(packet_writer& w, const msg_window_text& m);
bool read(packet_reader& r, msg_window_text& m);

// 21: a status-bar field. Field 0 is the message-line field of the status
// bar (the status text); field 255 carries the field layout: one width per
// field, the first (255) for field 0, ended by 0. Wire: a field text is
// written as exactly the field's width in bytes by the core; a 0 byte inside
// it would end the text early for the reader, so the writer turns 0 bytes
// into blanks.
struct msg_status {
    uint8_t field = 0;
    uint8_t colour = 0;
    std::string text;               // fields 0-254
    std::vector<uint8_t> widths;    // field 255
};
constexpr uint8_t status_layout_field = 255;
void write(packet_writer& w, const msg_status& m);
bool read(packet_reader& r, msg_status& m);

// 22: a dialog request run by the screen side at the core's next wait.
// Wire: the mode byte (its low 4 bits only below version 64), then always
// four texts, each ended by 0 and empty when not given. The core's Part
// calls them "default name, text 1, text 2, text 3"; they are read by
// position:
//   file and folder kinds (1, 2, 17, 18, 8, 24): title, path (directory and
//     file name), default extension, extension or pattern;
//   boxes (3, 6, 7): caption (empty: the product caption), two empty texts,
//     the question (as the dialog language's OK and YESNO send them);
//   colour (4): the palette entry number as decimal text first;
//   print (5): the printer's type code as a one-character fourth text.
struct msg_dialog_request {
    uint8_t mode = 0;
    std::string texts[4];
};
void write(packet_writer& w, const msg_dialog_request& m);
bool read(packet_reader& r, msg_dialog_request& m);

// 30: window description (creates the screen side's window).
// Wire decisions:
//  - The four bytes after the cell size are the core's content width and
//    height (low bytes), fixed columns and fixed lines - 1. The screen side
//    names them panel width and height (a panel's content size) and the
//    horizontal and vertical scale (non-zero: a scale of that many cells).
//    Fixed lines 0 is written as 0, not as 255.
//  - The panel header height byte is present exactly when bit 2 (0x4, the
//    panel bit) of the flags' low byte as written is set; it is 0 when the
//    window has no header height or the screen side is older than 48.
//  - The third flag byte (the second of the window kind's two bytes) of a
//    window of bitmap graphic cells (flag 0x20 without 0x40) carries the
//    window's graphic code, the plane mask of its cells: the reader needs it
//    to read them (proto/graphic_cell.h).
//  - The trailing byte is the number of local menu and tool-bar entries;
//    non-zero means the window has a button bar, and a second packet with
//    the entries follows. Message 30 ends the chain: no end code follows it.
struct msg_window_create {
    uint8_t window = 0;
    uint8_t show = 0;            // bit 0 hidden, bit 1 minimised, bit 2 maximised
    uint8_t icon = 0;            // class code: 255 = icon text follows
    std::string icon_text;
    uint16_t flags = 0;          // open flags, low 16 bits
    uint8_t kind[2] = {};        // drop mode, third flag byte
    uint8_t scroll = 0;          // 1 horizontal, 2 vertical bar, 4, 8 buttons
    uint8_t position = 0;        // 1 x, 2 y, 4 width, 8 height given
    uint8_t cell_w = 0, cell_h = 0;
    uint8_t content_w = 0, content_h = 0;
    uint8_t fixed_cols = 0, fixed_lines_less1 = 0;
    int16_t x = 0, y = 0;        // pixels
    uint8_t columns = 0, lines = 0;
    uint8_t fixed_cols_shown = 0, fixed_lines_shown = 0;
    uint8_t header_height = 0;   // present when flags & 0x4
    std::string title;
    uint8_t entries = 0;
};
void write(packet_writer& w, const msg_window_create& m);
bool read(packet_reader& r, msg_window_create& m);

// 32 and 45: softkey labels (45 for a window's local list).
// Wire: every label's flags byte is written with bit 0x20 set, which the
// reader removes: a label whose flags are 0 would otherwise end the list
// (the list ends with a flags byte of 0). The core sends flags & 0x9F, so
// bit 0x20 carries nothing else.
constexpr uint8_t label_present = 0x20;
struct softkey_label {
    uint8_t flags = 0;  // style bits 0-4, 0x80 disabled
    std::string text;
};
struct msg_softkeys {
    bool local = false;  // message 45
    uint8_t window = 0;
    std::vector<softkey_label> labels;
};
void write(packet_writer& w, const msg_softkeys& m);
bool read(packet_reader& r, msg_softkeys& m, bool local);

// 33: scroll-bar state. Wire: when the extra scroll code is set, one byte
// 0x20 + code (0x20-0x2F) comes first and carries both the 0x20 flag and the
// scroll mode; then the code byte: 0x41/0x42 no information, 0x81/0x82 all
// visible, 1/2 followed by u16 total, position and page (bit 0: horizontal,
// bit 1: vertical bar).
struct msg_scroll {
    uint8_t window = 0;
    bool has_mode = false;
    uint8_t mode = 0;  // 0-15
    uint8_t code = 0;
    uint16_t total = 0, position = 0, page = 0;
};
constexpr uint8_t scroll_mode_flag = 0x20;
void write(packet_writer& w, const msg_scroll& m);
bool read(packet_reader& r, msg_scroll& m);

// 34: header sizes: flags 1 a byte of shown fixed columns, 2 a byte of shown
// fixed lines.
struct msg_header {
    uint8_t window = 0;
    uint8_t flags = 3;
    uint8_t columns = 0, lines = 0;
};
void write(packet_writer& w, const msg_header& m);
bool read(packet_reader& r, msg_header& m);

// 35: destroys a window.
struct msg_window_destroy {
    uint8_t window = 0;
};
void write(packet_writer& w, const msg_window_destroy& m);
bool read(packet_reader& r, msg_window_destroy& m);

// 36: command line: flags 1 prompt, 2 line text, 4 u16 caret, 8 focus.
struct msg_command_line {
    uint8_t flags = 0;
    std::string prompt, text;
    uint16_t caret = 0;
};
void write(packet_writer& w, const msg_command_line& m);
bool read(packet_reader& r, msg_command_line& m);

// 39: a window's button bar (local menu entries, tool-bar text): records of
// a kind byte (bit 7 disabled), two bytes, a text; a kind of 0 ends them.
struct button_record {
    uint8_t kind = 0;
    uint8_t a = 0, b = 0;
    std::string text;
};
struct msg_button_bar {
    uint8_t window = 0;
    std::vector<button_record> records;
};
void write(packet_writer& w, const msg_button_bar& m);
bool read(packet_reader& r, msg_button_bar& m);

// 40: editor operation. Kinds:
//   0-3: a piece of a text transfer: bit 0 first piece, followed by two u32
//        (total length, value); bit 1 last piece; then the text and 0.
//   4, 5: caret to line a, column b (i16 each; 5 selects).
//   6: the caret's line is replaced by the text.
//   8, 9, 10: input text of the window's softkey line.
//   16: the screen side is to send the editor's text back (close).
// Wire: the core's append form (flag 4 instead of 1) of the edit-text
// transfer is the line replacement, kind 6 = 4 | 2: it is always sent as one
// piece (an append text that would need more is cut to one piece), since a
// first piece 4 or a middle piece would read as a caret move.
enum : uint8_t {
    editor_first = 1,
    editor_last = 2,
    editor_caret = 4,
    editor_caret_select = 5,
    editor_replace_line = 6,
    editor_input_text = 8,  // 8, 9, 10
    editor_close = 16,
};
struct msg_editor {
    uint8_t window = 0;
    uint8_t kind = 0;
    uint32_t total = 0, value = 0;  // kinds with bit 0, below 4
    int16_t a = 0, b = 0;           // kinds 4, 5
    std::string text;
};
void write(packet_writer& w, const msg_editor& m);
bool read(packet_reader& r, msg_editor& m);

// 41: the in-window edit field (the core's key capture): show 0 removes it;
// else column, line, width and a text.
struct msg_edit_field {
    uint8_t window = 0;
    uint8_t show = 0;
    uint8_t column = 0, line = 0, width = 0;
    std::string text;
};
void write(packet_writer& w, const msg_edit_field& m);
bool read(packet_reader& r, msg_edit_field& m);

// 44: window state, read by the screen side as caption flags: bit 0 frozen,
// bit 1 being replaced (caption hatches), bit 2 the kind's flag (caption in
// brackets), bit 3 transparent; 0x80: a caption text follows (the core does
// not send one).
struct msg_caption {
    uint8_t window = 0;
    uint8_t flags = 0;
    std::string text;  // with flags & 0x80
};
constexpr uint8_t caption_text_flag = 0x80;
void write(packet_writer& w, const msg_caption& m);
bool read(packet_reader& r, msg_caption& m);

// 46: clipboard text. 51: drag of a text. 59: clipboard collector.
struct msg_text {
    uint8_t mode = 0;  // 51 and 59 only
    std::string text;
};
void write(packet_writer& w, uint8_t op, const msg_text& m);
bool read(packet_reader& r, uint8_t op, msg_text& m);

// 47: show state: 0 hide, 1 show, 2 raise (below 50), 4 raise (from 50),
// 3 followed by columns and lines.
struct msg_show {
    uint8_t window = 0;
    uint8_t code = 0;
    uint8_t columns = 0, lines = 0;
};
void write(packet_writer& w, const msg_show& m);
bool read(packet_reader& r, msg_show& m);

// 48: the window page list: per page 2 (current) or 1 and its label; 0 ends.
struct msg_page_list {
    std::vector<std::pair<uint8_t, std::string>> pages;
};
void write(packet_writer& w, const msg_page_list& m);
bool read(packet_reader& r, msg_page_list& m);

// 49: panel controls: records of a code, right, bottom, left and top (fine
// units) and a text; ended by 0, or by 255 when the list goes on in the next
// message 49 of the same window (numbering then continues).
struct panel_control {
    uint8_t code = 0;
    uint8_t right = 0, bottom = 0, left = 0, top = 0;
    std::string text;
};
struct msg_panel_controls {
    uint8_t window = 0;
    std::vector<panel_control> controls;
    bool continued = false;
};
constexpr uint8_t list_continues = 255;
void write(packet_writer& w, const msg_panel_controls& m);
bool read(packet_reader& r, msg_panel_controls& m);

// 50: panel states: records of a code, u16 element number, a state byte and
// by code:
//   1, 2, 3: nothing more;
//   6, 7, 12, 22: u16 capacity, text, 0;
//   8: start byte, end byte (the bar's u16 value, 1/200 each);
//   9, 17, 18, 19, 20: u16 capacity, a field of capacity bytes (the text,
//     0-padded), 0.
// ended by 0, or 255 when the list goes on in the next message 50.
// Wire: the core's text records hold (u16 capacity, text), and list records
// a fixed field of capacity bytes; the reader follows them. Both records of
// a list (state 255: the item list; otherwise the selection) carry the
// list's own element number: the number + 1 of the second record would name
// the next control.
constexpr bool panel_state_has_text(int code) { return code == 6 || code == 7 || code == 12 || code == 22; }
constexpr bool panel_state_has_field(int code) { return code == 9 || (code >= 17 && code <= 20); }
struct panel_state {
    uint8_t code = 0;
    uint16_t element = 0;
    uint8_t state = 0;
    uint16_t capacity = 0;
    uint8_t start = 0, end = 0;
    std::string text;
};
struct msg_panel_states {
    uint8_t window = 0;
    std::vector<panel_state> states;
    bool continued = false;
};
void write(packet_writer& w, const msg_panel_states& m);
bool read(packet_reader& r, msg_panel_states& m);

// 53: tool bar shown, status bar shown.
struct msg_bars_shown {
    uint8_t toolbar = 0, statusbar = 0;
};
// 55: system help viewer: u16 command, file, data text.
struct msg_winhelp {
    uint16_t command = 0;
    std::string file, data;
};
void write(packet_writer& w, const msg_winhelp& m);
bool read(packet_reader& r, msg_winhelp& m);

// 56: the text becomes the main window's caption (the core's notice).
// 57: help-pick mode on (the core's cursor reset: the pick cursor).
// 58: the owner of popup menus. Wire: four bytes of a remote peer's screen
// context (payload bytes 2-5 of its request), read as one u32; 0 (also sent
// when the request ends) makes the main window the owner again.
struct msg_popup_owner {
    uint32_t owner = 0;
};
void write(packet_writer& w, const msg_popup_owner& m);
bool read(packet_reader& r, msg_popup_owner& m);

// 61: progress. Wire: the value is on the screen side's scale of 0-200
// (half percent): the core doubles its percentage 0-100. 255: no progress;
// 254 followed by the value and the start value (the activity bar: position
// + 20 and position, 0-200). Then the text, ended by 0 (empty with 255).
struct msg_progress {
    bool none = true;
    bool bar = false;    // with a start value
    uint8_t value = 0;   // 0-200
    uint8_t start = 0;   // 0-200
    std::string text;
};
constexpr uint8_t progress_none = 255;
constexpr uint8_t progress_bar = 254;
void write(packet_writer& w, const msg_progress& m);
bool read(packet_reader& r, msg_progress& m);
// The wire value of a percentage (0-100).
inline uint8_t progress_value(int percent) {
    return uint8_t(percent < 0 ? 0 : (percent > 100 ? 200 : percent * 2));
}

// 62: column boundaries (tab marks): bytes ended by 255 (254: outside).
struct msg_tab_marks {
    uint8_t window = 0;
    std::vector<uint8_t> columns;
};
void write(packet_writer& w, const msg_tab_marks& m);
bool read(packet_reader& r, msg_tab_marks& m);

// 64, 65, 69: one byte. 54: one byte. 53: two bytes.
struct msg_byte {
    uint8_t value = 0;
};

// 66: the recent-command list: texts ended by an empty text.
struct msg_history {
    std::vector<std::string> entries;
};
void write(packet_writer& w, const msg_history& m);
bool read(packet_reader& r, msg_history& m);

// 67: a window's colour table: 256 × (red, green, blue).
struct msg_colour_table {
    uint8_t window = 0;
    uint8_t rgb[768] = {};
};
void write(packet_writer& w, const msg_colour_table& m);
bool read(packet_reader& r, msg_colour_table& m);

// 68: the core's in-window edit state, read by the screen side as the tool
// tip of a cell range. Wire: the core's order holds: kind (the reader's
// flags), start column, start line, end column, end line (window
// coordinates, 0-255), text; the reader takes start as left and top, end as
// right and bottom. The end of an edit is the same record with kind and
// coordinates 0 and an empty text, which removes the tip.
struct msg_edit_state {
    uint8_t window = 0;
    uint8_t kind = 0;
    uint8_t start_col = 0, start_line = 0, end_col = 0, end_line = 0;
    std::string text;
};
void write(packet_writer& w, const msg_edit_state& m);
bool read(packet_reader& r, msg_edit_state& m);

// 70, 71, 73, 74, 75: help-viewer requests: a length byte counting the bytes
// that follow it, then those bytes. 73 (viewer start): the manual path and,
// Wire: as its second path, the system directory (where the viewer's plug-in
// is installed from), not the help directory joined with the file, which the
// reader would take as a directory.
struct msg_help_bytes {
    std::vector<uint8_t> bytes;
};
void write(packet_writer& w, uint8_t op, const msg_help_bytes& m);
bool read(packet_reader& r, msg_help_bytes& m);
msg_help_bytes viewer_start(const std::string& manual, const std::string& system_dir);

// 72: help tip: title and text. 63: DDE command text. 254/255: message text.
struct msg_two_texts {
    std::string first, second;
};

// ---------------------------------------------------------------------------
// A packet's chain of messages, for readers that split a packet: the
// positions of each message. The declared length rule of message 17 needs
// the whole payload.
struct packet_view {
    const uint8_t* messages;  // behind the operation byte
    size_t size;
};

// Writes the packet header {length placeholder, 0, 35}; the caller stores
// the length when the chain is complete.
void packet_begin(packet_writer& w);
void packet_finish(packet_writer& w);

}  // namespace ksx::proto

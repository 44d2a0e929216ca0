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
// Each message has a record here (the operands as fields) and one field list,
// `fields(IO&, record&)`, that the writer, the reader and the size count all
// walk (proto/wire_io.h), so that the two sides cannot drift apart. Only
// layouts that a list cannot state (an operand told apart by its value, or by
// the packet's declared length) have a hand-written writer and reader pair,
// each with its wire note. The core's senders fill a record and write it; the
// screen side reads every message into its record with one call
// (read_message, or read_packet for a whole chain) and applies it. Where the
// core's writers and the screen side's readers once disagreed on bytes, the
// decision is written at the record ("Wire:").
//
// Window contents (messages 5, 31 and 37) travel as a content stream: the
// codes are below, the core's encoder is screen/screen_content, the reader is
// content_stream_read, and the records hold the stream as content pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/packet.h"
#include "proto/graphic_cell.h"
#include "proto/wire_io.h"

namespace ksx::proto {

// The host-services driver and its operation that carry screen packets.
constexpr uint8_t screen_packet_driver = 0;
constexpr uint8_t screen_packet_op = 35;
// Window numbers the protocol can name (the core uses 0-126); a message
// naming another is refused whole.
constexpr int window_slots = 128;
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
    op_no_effect = 65,     // one byte, accepted and ignored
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
    {op_no_effect,        chain::ends,      0,  "no_effect"},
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
    v_activity_bar = 55,
    v_edit_state = 55,
    v_toolbar_text = 57,
    v_extended_attributes = 64,
    v_dialog_mode_bits = 64,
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
    // A run of plain characters at once, each one cell; without it they
    // come one at a time through `chars`.
    void (*text)(void* ctx, const uint8_t* bytes, size_t n) = nullptr;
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
// Content streams as records: what a stream does, in order. Consecutive
// characters (and the copies of a repeat) gather in one piece.
enum class piece_kind : uint8_t { attribute, position, chars, graphic };
struct content_piece {
    piece_kind kind = piece_kind::chars;
    uint16_t attribute = 0;        // attribute: the word a | e << 8
    uint8_t column = 0, line = 0;  // position
    std::vector<uint8_t> bytes;    // chars: one character a cell; graphic: one cell's bytes
    int count = 0;                 // graphic: the cells painted with those bytes
    bool operator==(const content_piece&) const = default;
};

// ---------------------------------------------------------------------------
// Message records. Every record names its opcode (`op`); its operands are in
// its field list, or in its hand-written pair where the list cannot state
// them. write() appends the opcode and the operands; read() starts behind
// the opcode and returns false when the operands run past the end of the
// packet.

// Messages without operands: 13 end of update, 14 end of a packet whose
// update goes on, 38 repaint request, 42 keys to the main window, 43 layout
// report request, 57 help-pick mode on (the core's cursor reset), 60
// attention.
template <uint8_t Op>
struct msg_signal {
    static constexpr uint8_t op = Op;
};
template <class IO, uint8_t Op>
void fields(IO&, msg_signal<Op>&) {}
using msg_end_update = msg_signal<op_end_update>;
using msg_end_continued = msg_signal<op_end_continued>;
using msg_repaint = msg_signal<op_repaint>;
using msg_focus_capture = msg_signal<op_focus_capture>;
using msg_layout_report = msg_signal<op_layout_report>;
using msg_help_pick = msg_signal<op_help_pick>;
using msg_attention = msg_signal<op_attention>;

// One byte: 54 clipboard read request (its mode, 0 or 1), 64 tab size
// (1-255), 65 accepted and ignored, 69 character display (bit 1 UTF-8, bit 0
// the display flag).
template <uint8_t Op>
struct msg_byte_of {
    static constexpr uint8_t op = Op;
    uint8_t value = 0;
};
template <class IO, uint8_t Op>
void fields(IO& io, msg_byte_of<Op>& m) {
    io.u8(m.value);
}
using msg_clipboard_read = msg_byte_of<op_clipboard_read>;
using msg_tab_size = msg_byte_of<op_tab_size>;
using msg_no_effect = msg_byte_of<op_no_effect>;
using msg_char_display = msg_byte_of<op_char_display>;

// A text: 46 clipboard text, 56 the main window's caption (the core's
// notice), 63 DDE command text, 254 and 255 message texts.
template <uint8_t Op>
struct msg_text_of {
    static constexpr uint8_t op = Op;
    std::string text;
};
template <class IO, uint8_t Op>
void fields(IO& io, msg_text_of<Op>& m) {
    io.text(m.text);
}
using msg_clipboard = msg_text_of<op_clipboard>;
using msg_main_caption = msg_text_of<op_main_caption>;
using msg_viewer_dde = msg_text_of<op_viewer_dde>;
using msg_message_plain = msg_text_of<op_message_plain>;
using msg_message_marked = msg_text_of<op_message_marked>;

// A mode byte and a text: 51 drag of a text, 59 clipboard collector (mode 0
// starts the collection, others append).
template <uint8_t Op>
struct msg_mode_text_of {
    static constexpr uint8_t op = Op;
    uint8_t mode = 0;
    std::string text;
};
template <class IO, uint8_t Op>
void fields(IO& io, msg_mode_text_of<Op>& m) {
    io.u8(m.mode);
    io.text(m.text);
}
using msg_drag_text = msg_mode_text_of<op_drag_text>;
using msg_clipboard_put = msg_mode_text_of<op_clipboard_put>;

// 70, 71, 73, 74, 75: help-viewer requests: a length byte counting the bytes
// that follow it, then those bytes. 73 (viewer start): the manual path and,
// Wire: as its second path, the system directory (where the viewer's plug-in
// is installed from), not the help directory joined with the file, which the
// reader would take as a directory.
template <uint8_t Op>
struct msg_help_of {
    static constexpr uint8_t op = Op;
    std::vector<uint8_t> bytes;
};
template <class IO, uint8_t Op>
void fields(IO& io, msg_help_of<Op>& m) {
    io.counted(m.bytes);
}
using msg_help_request = msg_help_of<op_help_request>;
using msg_help_request_at = msg_help_of<op_help_request_at>;
using msg_viewer_start = msg_help_of<op_viewer_start>;
using msg_help_print = msg_help_of<op_help_print>;
using msg_help_find = msg_help_of<op_help_find>;
msg_viewer_start viewer_start(const std::string& manual, const std::string& system_dir);

// 20 and 52: a menu and a tool bar. Their entries belong to the menu
// language; the message ends the chain, so the rest of the packet is theirs.
template <uint8_t Op>
struct msg_rest_of {
    static constexpr uint8_t op = Op;
    std::vector<uint8_t> bytes;
};
template <class IO, uint8_t Op>
void fields(IO& io, msg_rest_of<Op>& m) {
    io.rest(m.bytes);
}
using msg_menu = msg_rest_of<op_menu>;
using msg_toolbar = msg_rest_of<op_toolbar>;

// 5: the root screen's text, a text-only content stream (the screen side
// shows nothing of it).
struct msg_root_paint {
    static constexpr uint8_t op = op_root_paint;
    std::vector<content_piece> pieces;
};

// 8: display state. Bit 4 busy.
constexpr uint8_t display_busy = 0x10;
struct msg_state {
    static constexpr uint8_t op = op_state;
    uint8_t state = 0;
};
template <class IO>
void fields(IO& io, msg_state& m) {
    io.u8(m.state);
}

// 17: main window size, and from version 66 its position and show state.
// Wire: the reader tells the short form {columns, lines} from the long one
// by the declared length of the packet (the payload length, or the value of
// a preceding message 18): 4 or less is the short form. The core sends
// either form as the first message of a packet of its own, ended by 13, so
// the short form's payload is exactly 4 bytes.
struct msg_main_frame {
    static constexpr uint8_t op = op_main_frame;
    uint8_t columns = 255, lines = 255;  // 255 keeps the current value
    bool with_position = false;
    int16_t x = -1, y = -1;              // -1 (0xFFFF) keeps the position
    uint8_t show = 0;                    // 1 minimise, 2 maximise
};
void write(packet_writer& w, const msg_main_frame& m);
bool read(packet_reader& r, msg_main_frame& m, size_t declared_length);

// 18: replaces the declared length that message 17 reads (a reserved byte,
// then the length).
struct msg_declared_length {
    static constexpr uint8_t op = op_declared_length;
    uint16_t value = 0;
};
template <class IO>
void fields(IO& io, msg_declared_length& m) {
    io.reserved();
    io.u16(m.value);
}

// 19: a message text for a window (owner 0xFF: none); the screen side skips
// it.
struct msg_window_text {
    static constexpr uint8_t op = op_window_text;
    uint8_t owner = 0xFF;
    std::string text;
};
template <class IO>
void fields(IO& io, msg_window_text& m) {
    io.u8(m.owner);
    io.text(m.text);
}

// 21: a status-bar field. Field 0 is the message-line field of the status
// bar (the status text); field 255 carries the field layout: one width per
// field, the first (255) for field 0, ended by 0. Wire: a field text is
// written as exactly the field's width in bytes by the core; a 0 byte inside
// it would end the text early for the reader, so the writer turns 0 bytes
// into blanks. A width of 0 would end the layout: it travels as 1.
struct msg_status {
    static constexpr uint8_t op = op_status;
    uint8_t field = 0;
    uint8_t colour = 0;
    std::string text;               // fields 0-254
    std::vector<uint8_t> widths;    // field 255
};
constexpr uint8_t status_layout_field = 255;
template <class IO>
void fields(IO& io, msg_status& m) {
    io.u8(m.field);
    io.u8(m.colour);
    if (m.field == status_layout_field)
        io.list(m.widths, 0, [](auto& io, uint8_t& width) { io.u8(width, byte_never_zero{}); });
    else
        io.text_no_zeros(m.text);
}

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
    static constexpr uint8_t op = op_dialog_request;
    uint8_t mode = 0;
    std::string texts[4];
};
template <class IO>
void fields(IO& io, msg_dialog_request& m) {
    io.u8(m.mode);
    for (std::string& t : m.texts) io.text(t);
}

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
    static constexpr uint8_t op = op_window_create;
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
    uint8_t header_height = 0;   // present when flags & create_panel_flag
    std::string title;
    uint8_t entries = 0;
};
constexpr uint8_t create_icon_text = 255;
constexpr uint16_t create_panel_flag = 0x4;
template <class IO>
void fields(IO& io, msg_window_create& m) {
    io.u8(m.window);
    io.u8(m.show);
    io.u8(m.icon);
    if (m.icon == create_icon_text) io.text(m.icon_text);
    io.u16(m.flags);
    io.u8(m.kind[0]);
    io.u8(m.kind[1]);
    io.u8(m.scroll);
    io.u8(m.position);
    io.u8(m.cell_w);
    io.u8(m.cell_h);
    io.u8(m.content_w);
    io.u8(m.content_h);
    io.u8(m.fixed_cols);
    io.u8(m.fixed_lines_less1);
    io.i16(m.x);
    io.i16(m.y);
    io.u8(m.columns);
    io.u8(m.lines);
    io.u8(m.fixed_cols_shown);
    io.u8(m.fixed_lines_shown);
    if (m.flags & create_panel_flag) io.u8(m.header_height);
    io.text(m.title);
    io.u8(m.entries);
}

// 31: a window's content: the window, then a content stream read in the
// window's graphic format. The core writes it as a stream
// (screen/screen_content): content_head, the codes, cs_end.
struct msg_window_content {
    static constexpr uint8_t op = op_window_content;
    uint8_t window = 0;
    std::vector<content_piece> pieces;
    content_read_state after;  // the stream state the next message of the window starts from
};
void content_head(packet_writer& w, uint8_t window);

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
struct label_flags {
    static uint8_t out(uint8_t f) { return uint8_t((f & 0x9F) | label_present); }
    static uint8_t in(uint8_t f) { return uint8_t(f & ~label_present); }
};
template <class IO>
void label_fields(IO& io, std::vector<softkey_label>& labels) {
    io.list(labels, 0, [](auto& io, softkey_label& l) {
        io.u8(l.flags, label_flags{});
        io.text(l.text);
    });
}
struct msg_softkeys {
    static constexpr uint8_t op = op_softkeys;
    std::vector<softkey_label> labels;
};
template <class IO>
void fields(IO& io, msg_softkeys& m) {
    label_fields(io, m.labels);
}
struct msg_local_softkeys {
    static constexpr uint8_t op = op_local_softkeys;
    uint8_t window = 0;
    std::vector<softkey_label> labels;
};
template <class IO>
void fields(IO& io, msg_local_softkeys& m) {
    io.u8(m.window);
    label_fields(io, m.labels);
}

// 33: scroll-bar state. Wire: when the extra scroll code is set, one byte
// 0x20 + code (0x20-0x2F) comes first and carries both the 0x20 flag and the
// scroll mode; then the code byte: 0x41/0x42 no information, 0x81/0x82 all
// visible, 1/2 followed by u16 total, position and page (bit 0: horizontal,
// bit 1: vertical bar). The reader tells the mode byte by its value, so the
// message has a hand-written pair.
struct msg_scroll {
    static constexpr uint8_t op = op_scroll;
    uint8_t window = 0;
    bool has_mode = false;
    uint8_t mode = 0;  // 0-15
    uint8_t code = 0;
    uint16_t total = 0, position = 0, page = 0;
};
constexpr uint8_t scroll_mode_flag = 0x20;
// Codes with either of these bits carry no values.
constexpr uint8_t scroll_no_values = 0xC0;
void write(packet_writer& w, const msg_scroll& m);
bool read(packet_reader& r, msg_scroll& m);

// 34: header sizes: flags 1 a byte of shown fixed columns, 2 a byte of shown
// fixed lines.
struct msg_header {
    static constexpr uint8_t op = op_header;
    uint8_t window = 0;
    uint8_t flags = 3;
    uint8_t columns = 0, lines = 0;
};
template <class IO>
void fields(IO& io, msg_header& m) {
    io.u8(m.window);
    io.u8(m.flags);
    if (m.flags & 1) io.u8(m.columns);
    if (m.flags & 2) io.u8(m.lines);
}

// 35: destroys a window.
struct msg_window_destroy {
    static constexpr uint8_t op = op_window_destroy;
    uint8_t window = 0;
};
template <class IO>
void fields(IO& io, msg_window_destroy& m) {
    io.u8(m.window);
}

// 36: command line: flags 1 prompt, 2 line text, 4 u16 caret, 8 focus.
struct msg_command_line {
    static constexpr uint8_t op = op_command_line;
    uint8_t flags = 0;
    std::string prompt, text;
    uint16_t caret = 0;
};
enum : uint8_t {
    command_prompt = 1,
    command_text = 2,
    command_caret = 4,
    command_focus = 8,
};
template <class IO>
void fields(IO& io, msg_command_line& m) {
    io.u8(m.flags);
    if (m.flags & command_prompt) io.text(m.prompt);
    if (m.flags & command_text) io.text(m.text);
    if (m.flags & command_caret) io.u16(m.caret);
}

// 37: the message line: a reserved byte, then a text-only content stream.
// The core writes it as a stream: message_line_head, the codes, cs_end.
struct msg_message_line {
    static constexpr uint8_t op = op_message_line;
    std::vector<content_piece> pieces;
    uint8_t extension_after = 0;  // the extension the next message line starts from
};
void message_line_head(packet_writer& w);

// 39: a window's button bar (local menu entries, tool-bar text): records of
// a kind byte (bit 7 disabled), two bytes, a text; a kind of 0 ends them
// (a record of kind 0 travels as 1).
struct button_record {
    uint8_t kind = 0;
    uint8_t a = 0, b = 0;
    std::string text;
};
struct msg_button_bar {
    static constexpr uint8_t op = op_button_bar;
    uint8_t window = 0;
    std::vector<button_record> records;
};
template <class IO>
void fields(IO& io, msg_button_bar& m) {
    io.u8(m.window);
    io.list(m.records, 0, [](auto& io, button_record& b) {
        io.u8(b.kind, byte_never_zero{});
        io.u8(b.a);
        io.u8(b.b);
        io.text(b.text);
    });
}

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
    static constexpr uint8_t op = op_editor;
    uint8_t window = 0;
    uint8_t kind = 0;
    uint32_t total = 0, value = 0;  // kinds with bit 0, below 4
    int16_t a = 0, b = 0;           // kinds 4, 5
    std::string text;
};
template <class IO>
void fields(IO& io, msg_editor& m) {
    io.u8(m.window);
    io.u8(m.kind);
    if (m.kind == editor_caret || m.kind == editor_caret_select) {
        io.i16(m.a);
        io.i16(m.b);
        return;
    }
    if (m.kind == editor_close) return;
    if (m.kind < editor_caret && (m.kind & editor_first)) {
        io.u32(m.total);
        io.u32(m.value);
    }
    io.text(m.text);
}

// 41: the in-window edit field (the core's key capture): show 0 removes it;
// else column, line, width and a text.
struct msg_edit_field {
    static constexpr uint8_t op = op_edit_field;
    uint8_t window = 0;
    uint8_t show = 0;
    uint8_t column = 0, line = 0, width = 0;
    std::string text;
};
template <class IO>
void fields(IO& io, msg_edit_field& m) {
    io.u8(m.window);
    io.u8(m.show);
    if (!m.show) return;
    io.u8(m.column);
    io.u8(m.line);
    io.u8(m.width);
    io.text(m.text);
}

// 44: window state, read by the screen side as caption flags: bit 0 frozen,
// bit 1 being replaced (caption hatches), bit 2 the kind's flag (caption in
// brackets), bit 3 transparent; 0x80: a caption text follows (the core does
// not send one).
struct msg_caption {
    static constexpr uint8_t op = op_caption;
    uint8_t window = 0;
    uint8_t flags = 0;
    std::string text;  // with flags & 0x80
};
constexpr uint8_t caption_text_flag = 0x80;
template <class IO>
void fields(IO& io, msg_caption& m) {
    io.u8(m.window);
    io.u8(m.flags);
    if (m.flags & caption_text_flag) io.text(m.text);
}

// 47: show state: 0 hide, 1 show, 2 raise (below 50), 4 raise (from 50),
// 3 followed by columns and lines.
struct msg_show {
    static constexpr uint8_t op = op_show;
    uint8_t window = 0;
    uint8_t code = 0;
    uint8_t columns = 0, lines = 0;
};
enum : uint8_t {
    show_hide = 0,
    show_show = 1,
    show_raise_old = 2,
    show_size = 3,
    show_raise = 4,
};
template <class IO>
void fields(IO& io, msg_show& m) {
    io.u8(m.window);
    io.u8(m.code);
    if (m.code == show_size) {
        io.u8(m.columns);
        io.u8(m.lines);
    }
}

// 48: the window page list: per page 2 (current) or 1 and its label; 0 ends.
struct msg_page_list {
    static constexpr uint8_t op = op_page_list;
    std::vector<std::pair<uint8_t, std::string>> pages;
};
template <class IO>
void fields(IO& io, msg_page_list& m) {
    io.list(m.pages, 0, [](auto& io, std::pair<uint8_t, std::string>& p) {
        io.u8(p.first, byte_never_zero{});
        io.text(p.second);
    });
}

// 49: panel controls: records of a code, right, bottom, left and top (fine
// units) and a text; ended by 0, or by 255 when the list goes on in the next
// message 49 of the same window (numbering then continues). The core writes
// the records one by one (panel_list_head, put, panel_list_end), cutting the
// list across packets where it must.
struct panel_control {
    uint8_t code = 0;
    uint8_t right = 0, bottom = 0, left = 0, top = 0;
    std::string text;
};
template <class IO>
void fields(IO& io, panel_control& c) {
    io.u8(c.code);
    io.u8(c.right);
    io.u8(c.bottom);
    io.u8(c.left);
    io.u8(c.top);
    io.text(c.text);
}
struct msg_panel_controls {
    static constexpr uint8_t op = op_panel_controls;
    uint8_t window = 0;
    std::vector<panel_control> controls;
    bool continued = false;
};
constexpr uint8_t list_continues = 255;
template <class IO>
void fields(IO& io, msg_panel_controls& m) {
    io.u8(m.window);
    io.list_until(m.controls, 0, list_continues, [](auto& io, panel_control& c) { fields(io, c); });
    io.flag(m.continued, list_continues, 0);
}

// 50: panel states: records of a code, u16 element number, a state byte and
// by code:
//   1, 2, 3: nothing more;
//   6, 7, 12, 22: u16 capacity, text, 0;
//   8: start byte, end byte (the bar's u16 value, 1/200 each);
//   9, 17, 18, 19, 20: u16 capacity, a field of capacity bytes (the text,
//     0-padded), 0.
// ended by 0, or 255 when the list goes on in the next message 50; a record
// of another code cannot be stepped over (the reader refuses it).
// Wire: the core's text records hold (u16 capacity, text), and list records
// a fixed field of capacity bytes; the reader follows them. Both records of
// a list (state 255: the item list; otherwise the selection) carry the
// list's own element number: the number + 1 of the second record would name
// the next control.
constexpr uint8_t panel_state_bar = 8;
constexpr bool panel_state_has_text(int code) { return code == 6 || code == 7 || code == 12 || code == 22; }
constexpr bool panel_state_has_field(int code) { return code == 9 || (code >= 17 && code <= 20); }
constexpr bool panel_state_plain(int code) { return code >= 1 && code <= 3; }
struct panel_state {
    uint8_t code = 0;
    uint16_t element = 0;
    uint8_t state = 0;
    uint16_t capacity = 0;
    uint8_t start = 0, end = 0;
    std::string text;
};
template <class IO>
void fields(IO& io, panel_state& s) {
    io.u8(s.code);
    io.u16(s.element);
    io.u8(s.state);
    if (s.code == panel_state_bar) {
        io.u8(s.start);
        io.u8(s.end);
    } else if (panel_state_has_text(s.code)) {
        io.u16(s.capacity);
        io.text(s.text);
    } else if (panel_state_has_field(s.code)) {
        io.u16(s.capacity);
        io.field(s.text, s.capacity);
    } else if (!panel_state_plain(s.code)) {
        io.unknown_layout();
    }
}
struct msg_panel_states {
    static constexpr uint8_t op = op_panel_states;
    uint8_t window = 0;
    std::vector<panel_state> states;
    bool continued = false;
};
template <class IO>
void fields(IO& io, msg_panel_states& m) {
    io.u8(m.window);
    io.list_until(m.states, 0, list_continues, [](auto& io, panel_state& s) { fields(io, s); });
    io.flag(m.continued, list_continues, 0);
}
// The head of a message 49 or 50 (opcode, window) and its end byte.
void panel_list_head(packet_writer& w, uint8_t op, uint8_t window);
void panel_list_end(packet_writer& w, bool continued);

// 53: tool bar shown, status bar shown.
struct msg_bars_shown {
    static constexpr uint8_t op = op_bars_shown;
    uint8_t toolbar = 0, statusbar = 0;
};
template <class IO>
void fields(IO& io, msg_bars_shown& m) {
    io.u8(m.toolbar);
    io.u8(m.statusbar);
}

// 55: system help viewer: u16 command, file, data text.
struct msg_winhelp {
    static constexpr uint8_t op = op_winhelp;
    uint16_t command = 0;
    std::string file, data;
};
template <class IO>
void fields(IO& io, msg_winhelp& m) {
    io.u16(m.command);
    io.text(m.file);
    io.text(m.data);
}

// 58: the owner of popup menus. Wire: four bytes of a remote peer's screen
// context (payload bytes 2-5 of its request), read as one u32; 0 (also sent
// when the request ends) makes the main window the owner again.
struct msg_popup_owner {
    static constexpr uint8_t op = op_popup_owner;
    uint32_t owner = 0;
};
template <class IO>
void fields(IO& io, msg_popup_owner& m) {
    io.u32(m.owner);
}

// 61: progress. Wire: the value is on the screen side's scale of 0-200
// (half percent): the core doubles its percentage 0-100. 255: no progress;
// 254 followed by the value and the start value (the activity bar: position
// + 20 and position, 0-200). Then the text, ended by 0 (empty with 255). The
// first byte is told apart by its value, so the message has a hand-written
// pair.
struct msg_progress {
    static constexpr uint8_t op = op_progress;
    bool none = true;
    bool bar = false;    // with a start value
    uint8_t value = 0;   // 0-200
    uint8_t start = 0;   // 0-200
    std::string text;
};
constexpr uint8_t progress_none = 255;
constexpr uint8_t progress_bar = 254;
constexpr uint8_t progress_full = 200;
void write(packet_writer& w, const msg_progress& m);
bool read(packet_reader& r, msg_progress& m);
// The wire value of a percentage (0-100).
inline uint8_t progress_value(int percent) {
    return uint8_t(percent < 0 ? 0 : (percent > 100 ? progress_full : percent * 2));
}

// 62: column boundaries (tab marks): bytes ended by 255 (254: outside; a
// boundary of 255 travels as 254).
struct msg_tab_marks {
    static constexpr uint8_t op = op_tab_marks;
    uint8_t window = 0;
    std::vector<uint8_t> columns;
};
template <class IO>
void fields(IO& io, msg_tab_marks& m) {
    io.u8(m.window);
    io.list(m.columns, 255, [](auto& io, uint8_t& c) { io.u8(c, byte_below_255{}); });
}

// 66: the recent-command list: texts ended by an empty text.
struct msg_history {
    static constexpr uint8_t op = op_history;
    std::vector<std::string> entries;
};
template <class IO>
void fields(IO& io, msg_history& m) {
    io.text_list(m.entries);
}

// 67: a window's colour table: 256 × (red, green, blue).
struct msg_colour_table {
    static constexpr uint8_t op = op_colour_table;
    uint8_t window = 0;
    uint8_t rgb[768] = {};
};
template <class IO>
void fields(IO& io, msg_colour_table& m) {
    io.u8(m.window);
    io.bytes(m.rgb, sizeof m.rgb);
}

// 68: the core's in-window edit state, read by the screen side as the tool
// tip of a cell range. Wire: the core's order holds: kind (the reader's
// flags), start column, start line, end column, end line (window
// coordinates, 0-255), text; the reader takes start as left and top, end as
// right and bottom. The end of an edit is the same record with kind and
// coordinates 0 and an empty text, which removes the tip.
struct msg_edit_state {
    static constexpr uint8_t op = op_edit_state;
    uint8_t window = 0;
    uint8_t kind = 0;
    uint8_t start_col = 0, start_line = 0, end_col = 0, end_line = 0;
    std::string text;
};
template <class IO>
void fields(IO& io, msg_edit_state& m) {
    io.u8(m.window);
    io.u8(m.kind);
    io.u8(m.start_col);
    io.u8(m.start_line);
    io.u8(m.end_col);
    io.u8(m.end_line);
    io.text(m.text);
}

// 72: help tip: title and text.
struct msg_help_pair {
    static constexpr uint8_t op = op_help_pair;
    std::string first, second;
};
template <class IO>
void fields(IO& io, msg_help_pair& m) {
    io.text(m.first);
    io.text(m.second);
}

// ---------------------------------------------------------------------------
// Writing and reading records by their field lists.

template <class M>
concept field_listed = requires(wire_writer& w, wire_reader& r, M& m) {
    fields(w, m);
    fields(r, m);
};

// The operands alone: for records the core streams into a list (panel
// controls and states) and for records inside other messages.
template <field_listed M>
void put(packet_writer& w, const M& m) {
    wire_writer io{w};
    fields(io, const_cast<M&>(m));  // the writer only reads the record
}
// The opcode and the operands.
template <field_listed M>
void write(packet_writer& w, const M& m) {
    w.u8(M::op);
    put(w, m);
}
// Reads the operands into a fresh record.
template <field_listed M>
bool read(packet_reader& r, M& m) {
    m = M{};
    wire_reader io{r};
    fields(io, m);
    return io.ok();
}
// Bytes of the operands as the writer appends them.
template <field_listed M>
size_t wire_size(const M& m) {
    wire_counter io;
    fields(io, const_cast<M&>(m));
    return io.n;
}

// ---------------------------------------------------------------------------
// Reading any message: one record type per opcode, in opcode order.
using message = std::variant<
    msg_root_paint, msg_state, msg_end_update, msg_end_continued, msg_main_frame, msg_declared_length,
    msg_window_text, msg_menu, msg_status, msg_dialog_request, msg_window_create, msg_window_content, msg_softkeys,
    msg_scroll, msg_header, msg_window_destroy, msg_command_line, msg_message_line, msg_repaint, msg_button_bar,
    msg_editor, msg_edit_field, msg_focus_capture, msg_layout_report, msg_caption, msg_local_softkeys,
    msg_clipboard, msg_show, msg_page_list, msg_panel_controls, msg_panel_states, msg_drag_text, msg_toolbar,
    msg_bars_shown, msg_clipboard_read, msg_winhelp, msg_main_caption, msg_help_pick, msg_popup_owner,
    msg_clipboard_put, msg_attention, msg_progress, msg_tab_marks, msg_viewer_dde, msg_tab_size, msg_no_effect,
    msg_history, msg_colour_table, msg_edit_state, msg_char_display, msg_help_request, msg_help_request_at,
    msg_help_pair, msg_viewer_start, msg_help_print, msg_help_find, msg_message_plain, msg_message_marked>;

// The opcode of a message read.
uint8_t message_op(const message& m);

// What reading needs beyond the bytes, carried from message to message: the
// declared length message 17 reads (the payload's, until a message 18), and
// for content streams each window's graphic format and the stream state its
// previous content left (taken from the screen side's model before the
// packet), and the message line's attribute extension.
//
// A screen side with a model gives `load`: a window's slot is then taken
// from the model only when the packet first reads content for that window
// (most packets name no window at all), else the slots hold what the
// caller stored.
struct read_context {
    size_t declared_length = 0;
    graphic_format formats[window_slots];
    content_read_state windows[window_slots];
    uint8_t message_extension = 0;
    const void* source = nullptr;
    void (*load)(const void* source, int window, graphic_format& format, content_read_state& state) = nullptr;
    bool loaded[window_slots] = {};
    // Pieces a message line is read into, given back by the reader of a
    // packet once it is applied: a context kept from packet to packet reads
    // each message line into the buffers of the one before.
    std::vector<content_piece> line_pieces;
};

// Reads the message at the reader (its opcode first) into `out`. On failure
// returns false with `what` saying why: an unknown opcode, operands that run
// past the end of the packet, a window number out of range, a window's
// content or a panel state record that cannot be read.
bool read_message(packet_reader& r, read_context& ctx, message& out, const char** what);

// The result of reading a packet: where and why it failed.
// The reason a packet fails when a message names a window past the slots.
inline constexpr const char* window_out_of_range = "window number out of range";
struct packet_result {
    bool ok = true;
    size_t offset = 0;  // of the failing message
    int opcode = -1;
    std::string what;
};
// Reads a packet's whole chain of messages (the bytes behind the driver's
// operation byte). The packet fails whole: at a message that cannot be read,
// or at bytes behind a message that ends the chain; `out` then holds the
// messages before it.
packet_result read_packet(const uint8_t* messages, size_t size, read_context& ctx, std::vector<message>& out);

// The packet every PRINT of a running script sends: one message line and
// the end of the update, nothing else. Reads such a packet into `line` as
// read_packet reads its first record, without the list; false for any other
// packet and for one that cannot be read (`line` and the context's message
// extension are then left as reading left them: read_packet reads the
// packet whole after a fresh context).
bool read_lone_message_line(const uint8_t* messages, size_t size, read_context& ctx, msg_message_line& line);

// ---------------------------------------------------------------------------
// Writes the packet header {length placeholder, 0, 35}; the caller stores
// the length when the chain is complete.
void packet_begin(packet_writer& w);
void packet_finish(packet_writer& w);

}  // namespace ksx::proto

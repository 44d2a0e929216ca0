/*
 * Sends the core's requests to the screen side (dialogs, editor texts, clipboard, help, main
 * window) and keeps the state of those that wait for something. Most functions build one message
 * and send it at once; those that need a newer screen side return false without sending. Dialog
 * requests leave a callback in g_screen_requests, which screen_request_answer takes out and calls
 * when the answer comes. Edits work in two steps: win_edit_begin and win_edit_end record a change,
 * and scr_send_edit_state later writes it into the current packet. The input line is also kept
 * here and is copied to the current window's editor whenever it is set.
 */
#include "screen/screen_requests.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "core/config.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/remote.h"
#include "core/timing.h"
#include "files/host_files.h"
#include "proto/screen_proto.h"
#include "screen/screen_connect.h"
#include "screen/screen_update.h"
#include "screen/window.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

// Shared by all functions below: the callbacks of open requests, the edit being shown, and the
// input line with its column and owner.
screen_requests_state g_screen_requests;

constexpr size_t edit_text_max = 255;
// The longest input line in characters; a buffer for it needs one byte more for the closing 0.
constexpr int line_max = 4199;

bool at_least(int version) { return screen_version() >= version; }

// A null window is sent as number 0xFF.
uint8_t window_byte(const window_record* w) { return uint8_t(w ? w->number : 0xFF); }

// The editor message, sent alone; `idle` polls afterwards.
void send_editor(const proto::msg_editor& m, bool idle) {
    scr_send_single(m);
    if (idle) host_poll_until_idle();
}

// A nonzero result of file_path_resolve counts as failure, and the name then goes out as it was
// given.
std::string full_path_of(const std::string& file, bool full) {
    if (!full) return file;
    char out[512] = {};
    if (file_path_resolve(out, file.c_str())) return file;
    return out;
}

// A help message: the length byte counts what follows it; a message that
// would not fit its byte is not sent.
template <class M>
bool send_help(const M& m) {
    if (m.bytes.size() > 255) return false;
    scr_send_single(m);
    return true;
}

// The closing 0 separates the texts, so a reader can tell where the file ends and the topic
// begins.
void append_text(std::vector<uint8_t>& b, const std::string& t) {
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
}

// The four texts have fixed places: a box puts its caption in the first and its question in the
// last, a colour request its index in the first, a print request its type code in the last.
void send_dialog(uint8_t mode, const std::string& t0, const std::string& t1, const std::string& t2,
                 const std::string& t3) {
    proto::msg_dialog_request m;
    m.mode = mode;
    m.texts[0] = t0;
    m.texts[1] = t1;
    m.texts[2] = t2;
    m.texts[3] = t3;
    scr_send_dialog_request(m);
}

}  // namespace

screen_requests_state& screen_requests() { return g_screen_requests; }
void screen_requests_reset() { g_screen_requests = screen_requests_state{}; }

void scr_send_main_size(int columns, int lines) {
    packet_writer& p = packet_open_single();
    proto::msg_main_frame m;
    // A size outside one byte is sent as 255, so both -1 and 300 arrive as 255.
    m.columns = uint8_t(columns < 0 || columns > 255 ? 255 : columns);
    m.lines = uint8_t(lines < 0 || lines > 255 ? 255 : lines);
    proto::write(p, m);
    proto::write(p, proto::msg_end_update{});
    packet_send_single();
}

bool scr_send_main_frame(int x, int y, int columns, int lines, int show) {
    if (!at_least(proto::v_main_frame_position)) return false;
    packet_writer& p = packet_open_single();
    proto::msg_main_frame m;
    m.columns = uint8_t(columns < 0 || columns > 255 ? 255 : columns);
    m.lines = uint8_t(lines < 0 || lines > 255 ? 255 : lines);
    // Without this mark the message is the plain size form that scr_send_main_size sends.
    m.with_position = true;
    m.x = int16_t(x);
    m.y = int16_t(y);
    m.show = uint8_t(show);
    proto::write(p, m);
    proto::write(p, proto::msg_end_update{});
    packet_send_single();
    return true;
}

// The callback is stored before the message goes out, so it is in place whenever the answer
// arrives. There is one slot for boxes: a second box replaces the callback of one still open.
void scr_message_box(uint8_t kind, const std::string& caption, const std::string& question, void (*answer)(int)) {
    g_screen_requests.pending_kind = kind;
    g_screen_requests.box_answer = answer;
    send_dialog(kind, caption, "", "", question);
}

namespace {

// The kind of a box's request answer.
constexpr int box_answer_kind = 3;

// A box's answer that arrives while the question waits: its kind and byte
// count in the first payload word, the bytes from the third. Other
// answers stay queued.
bool question_answer_arrived(const uint16_t* item, int words) {
    // Returning false leaves the item in the queue for the normal dispatch; true means that the
    // answer has been dealt with here.
    if (words < 2 || (item[1] >> 8) != box_answer_kind) return false;
    const int kind = item[1] >> 8, n = item[1] & 0xFF;
    uint8_t bytes[256];
    int got = 0;
    // Two bytes travel in each word, low byte first. With item[1] = 0x0301 the kind is 3 and one
    // byte follows, the low half of item[3]. The loop also ends with the item's last word, so got
    // counts the bytes really present.
    for (int i = 0; i < n && 3 + i / 2 < words; ++i, ++got)
        bytes[i] = uint8_t(i % 2 ? item[3 + i / 2] >> 8 : item[3 + i / 2]);
    screen_request_answer(kind, bytes, got);
    return true;
}
}  // namespace

// Asks a yes/no question and blocks until it is answered. Returns 1 for yes, 0 for no, and -1 for
// cancel, a user break or a wait longer than wait_ms.
int scr_question_wait(const std::string& question, uint32_t wait_ms) {
    g_screen_requests.question_answered = false;
    g_screen_requests.question_answer = answer_cancel;
    // The callback is a plain function pointer and can capture nothing, so the result comes back
    // through the shared state, which is reset before the question is sent.
    scr_message_box(box_yes_no, "", question, [](int a) {
        g_screen_requests.question_answered = true;
        g_screen_requests.question_answer = a;
    });
    // This loop dispatches no events itself, so the answer is picked up by a hook at the moment it
    // is queued. The hook is removed on every way out of the loop.
    queue().answer_on_arrival = question_answer_arrived;
    const uint32_t start = ticks_ms();
    while (!g_screen_requests.question_answered) {
        if (check_user_break_quiet() || ticks_ms() - start > wait_ms) break;
        host().sleep_ms(10);
    }
    queue().answer_on_arrival = nullptr;
    if (!g_screen_requests.question_answered) {
        // Unanswered: a late answer finds no one waiting.
        g_screen_requests.box_answer = nullptr;
        g_screen_requests.pending_kind = 0;
        return -1;
    }
    const int a = g_screen_requests.question_answer;
    return a == answer_yes ? 1 : a == answer_no ? 0 : -1;
}

// The palette index travels as decimal text; the callback receives the entry followed by red,
// green and blue, each cut to 8 bits.
void scr_colour_request(int index, void (*answer)(int, int, int, int)) {
    g_screen_requests.pending_kind = box_colour;
    g_screen_requests.colour_answer = answer;
    send_dialog(box_colour, std::to_string(index), "", "", "");
}

void scr_print_request(char type_code, void (*answer)(bool, const uint8_t*)) {
    g_screen_requests.pending_kind = box_print;
    g_screen_requests.print_answer = answer;
    send_dialog(box_print, "", "", "", std::string(1, type_code));
}

// Delivers the answer of a dialog to the callback that waits for it. Each case takes the callback
// out and clears the slot before calling it, so the callback can open the next dialog without
// having its own request wiped afterwards. Unknown kinds are ignored.
void screen_request_answer(int kind, const uint8_t* data, int n) {
    switch (kind) {
        case 3: {
            // Boxes: 3 Yes, 2 No, 1 Cancel (a warning box answers 1).
            void (*cb)(int) = g_screen_requests.box_answer;
            g_screen_requests.box_answer = nullptr;
            g_screen_requests.pending_kind = 0;
            // An answer without data counts as cancel, and so does a value outside 1 to 3.
            const int a = n >= 1 ? int(data[0]) : int(answer_cancel);
            if (cb) cb(a >= answer_cancel && a <= answer_yes ? a : int(answer_cancel));
            return;
        }
        case 4: {
            // The entry and red, green and blue as 32-bit values.
            void (*cb)(int, int, int, int) = g_screen_requests.colour_answer;
            g_screen_requests.colour_answer = nullptr;
            g_screen_requests.pending_kind = 0;
            // One byte for the entry and three 32-bit values make 13 bytes. A shorter answer ends
            // the request without a call.
            if (!cb || n < 13) return;
            cb(data[0], int(get_u32le(data + 1) & 0xFF), int(get_u32le(data + 5) & 0xFF),
               int(get_u32le(data + 9) & 0xFF));
            return;
        }
        case 5: {
            void (*cb)(bool, const uint8_t*) = g_screen_requests.print_answer;
            g_screen_requests.print_answer = nullptr;
            g_screen_requests.pending_kind = 0;
            if (!cb) return;
            // Success needs a first byte of 1 and eight bytes after it. In other cases the
            // callback is still called, with false and a null pointer; on success the pointer
            // refers to the answer's own bytes.
            const bool ok = n >= 9 && data[0] == 1;
            cb(ok, ok ? data + 1 : nullptr);
            return;
        }
        default: return;
    }
}

void scr_send_repaint() {
    scr_send_single(proto::msg_repaint{});
}

// Sends a text to the window's editor in pieces of at most edit_text_piece characters, polling the
// host after each. A null text is treated as an empty one.
void scr_send_edit_text(window_record* w, const char* text, size_t length, uint32_t value, bool append) {
    if (!w) return;
    if (!text) length = 0;
    proto::msg_editor m;
    m.window = window_byte(w);
    if (append) {
        // The append form replaces the caret's line: always one piece.
        m.kind = proto::editor_replace_line;
        // What exceeds one piece is cut off here, not sent in a further message.
        m.text.assign(text ? text : "", length > edit_text_piece ? edit_text_piece : length);
        send_editor(m, true);
        return;
    }
    size_t at = 0;
    // The loop body runs at least once, so an empty text still sends one message, marked both
    // first and last. A text one character longer than a piece gives two: the first carries the
    // total length and the value, the second a single character and the last mark.
    do {
        const size_t n = length - at > edit_text_piece ? edit_text_piece : length - at;
        m.kind = 0;
        if (at == 0) {
            m.kind |= proto::editor_first;
            m.total = uint32_t(length);
            m.value = value;
        }
        if (at + n >= length) m.kind |= proto::editor_last;
        m.text.assign(text ? text + at : "", n);
        send_editor(m, true);
        at += n;
    } while (at < length);
}

void scr_send_input_text(window_record* w, const std::string& text, int mode) {
    if (!w) return;
    proto::msg_editor m;
    m.window = window_byte(w);
    // Mode 2 falls back to 1 on a screen side that does not know it; a mode outside 0 to 2, such
    // as 5, becomes 0.
    const int kind = mode == 2 && !at_least(proto::v_input_text_mode) ? 1 : (mode < 0 || mode > 2 ? 0 : mode);
    m.kind = uint8_t(proto::editor_input_text + kind);
    m.text = text;
    send_editor(m, false);
    // Makes the record of the softkeys on screen count as outdated.
    screen_updates().softkeys_valid = false;
}

void scr_send_edit_cursor(window_record* w, int a, int b, bool select) {
    if (!w) return;
    proto::msg_editor m;
    m.window = window_byte(w);
    m.kind = select ? proto::editor_caret_select : proto::editor_caret;
    m.a = int16_t(a);
    m.b = int16_t(b);
    send_editor(m, true);
}

void scr_send_edit_close(window_record* w) {
    if (!w) return;
    proto::msg_editor m;
    m.window = window_byte(w);
    m.kind = proto::editor_close;
    send_editor(m, true);
}

void scr_send_key_capture(window_record* w, int a, int b, int c) {
    if (!w) return;
    packet_writer& p = packet_open_single();
    // The attention message is left out for older screen sides; when sent, it shares the packet
    // with the field message and precedes it.
    if (at_least(proto::v_progress)) proto::write(p, proto::msg_attention{});
    proto::msg_edit_field f;
    f.window = window_byte(w);
    f.show = 1;
    f.column = uint8_t(a);
    f.line = uint8_t(b);
    f.width = uint8_t(c);
    proto::write(p, f);
    packet_send_single();
}

// Counterpart of scr_send_key_capture: the same message with show 0 and no position.
void scr_send_key_release(window_record* w) {
    if (!w) return;
    proto::msg_edit_field f;
    f.window = window_byte(w);
    f.show = 0;
    scr_send_single(f);
}

void scr_send_focus_main() {
    packet_writer& p = packet_open_single();
    if (at_least(proto::v_progress)) proto::write(p, proto::msg_attention{});
    proto::write(p, proto::msg_focus_capture{});
    packet_send_single();
}

// Asks for a layout report and runs the events that arrive, so that the core's state has caught up
// when it returns. The second round handles what the first round's events gave rise to.
void screen_sync() {
    window_record* current = windows().current;
    window_record* owner = g_screen_requests.input_owner;
    scr_send_single(proto::msg_layout_report{});
    // Poll until idle, run what came, twice over.
    for (int round = 0; round < 2; ++round) {
        host_poll_until_idle();
        while (!queue_empty()) {
            event_take();
            event_dispatch();
        }
    }
    host_poll_until_idle();
    // Dispatched events may change the current window and the input owner, so both are put back as
    // the caller had them.
    windows().current = current;
    g_screen_requests.input_owner = owner;
}

void scr_send_clipboard_text(const std::string& text) { scr_send_single(proto::msg_clipboard{text}); }

void scr_send_window_show(window_record* w, int a, int b) {
    if (!w) return;
    scr_send_single(proto::msg_show{window_byte(w), proto::show_size, uint8_t(a), uint8_t(b)});
    host_poll_until_idle();
}

void scr_send_drop_text(uint8_t code, const std::string& text) { scr_send_single(proto::msg_drag_text{code, text}); }

// Any nonzero mode is sent as 1. Events that have arrived by the end of the polling are dispatched
// before the return; unlike screen_sync, this does not restore the current window afterwards.
void scr_request_clipboard(uint8_t mode) {
    scr_send_single(proto::msg_clipboard_read{uint8_t(mode ? 1 : 0)});
    host_poll_until_idle();
    while (!queue_empty()) {
        event_take();
        event_dispatch();
    }
    host_poll_until_idle();
}

// Both the file and the data are required; if either is empty, nothing is sent.
bool scr_send_winhelp(uint16_t command, const std::string& file, const std::string& data) {
    if (file.empty() || data.empty()) return false;
    scr_send_single(proto::msg_winhelp{command, file, data});
    return true;
}

bool scr_send_notice(const std::string& text) {
    if (!at_least(proto::v_notice)) return false;
    packet_writer& p = packet_open_single();
    proto::write(p, proto::msg_main_caption{text});
    proto::write(p, proto::msg_end_update{});
    packet_send_single();
    return true;
}

bool scr_send_cursor_reset() {
    if (!at_least(proto::v_notice)) return false;
    scr_send_single(proto::msg_help_pick{});
    return true;
}

// The context is four bytes, low byte first; a null pointer sends 0.
void scr_send_remote_screen(const uint8_t* context4) {
    scr_send_single(proto::msg_popup_owner{context4 ? get_u32le(context4) : 0u});
}

bool scr_clipboard_put(uint8_t mode, const char* data, size_t length) {
    if (!at_least(proto::v_clipboard_put)) return false;
    // The data travels as a text: it ends at its first 0.
    const size_t n = data ? strnlen(data, length) : 0;
    // A mode above 2 is sent as 0, and null data as an empty text.
    scr_send_single(proto::msg_clipboard_put{uint8_t(mode > 2 ? 0 : mode), std::string(data ? data : "", n)});
    return true;
}

bool scr_send_tab_size(int n) {
    if (!at_least(proto::v_tab_size)) return false;
    // The size is stored as given and limited to 1 to 255 in the message alone: 0 is sent as 1,
    // 300 as 255. With an older screen side the stored size does not change either.
    windows().tab_size = n;
    scr_send_single(proto::msg_tab_size{uint8_t(n < 1 ? 1 : (n > 255 ? 255 : n))});
    return true;
}

bool scr_send_char_display() {
    if (!at_least(proto::v_char_display)) return false;
    const window_state& ws = windows();
    // Bit 1 stands for UTF-8 display and bit 0 for double-byte characters, so both together give
    // 3.
    const uint8_t display = uint8_t((ws.utf8_display ? 2 : 0) | ((ws.char_display_flags & chd_double_byte) ? 1 : 0));
    scr_send_single(proto::msg_char_display{display});
    return true;
}

// The body is the file and the topic, each with its closing 0: names of 5 and 3 characters take 6
// + 4 = 10 bytes. Returns false for an empty file name or a body over 255 bytes.
bool scr_send_help_request(const std::string& file, const std::string& topic, bool full_path) {
    if (file.empty()) return false;
    std::vector<uint8_t> b;
    append_text(b, full_path_of(file, full_path));
    append_text(b, topic);
    return send_help(proto::msg_help_request{b});
}

bool scr_send_help_request_at(const std::string& file, const std::string& topic, uint8_t a, uint8_t b_,
                              bool full_path, uint8_t c) {
    if (file.empty()) return false;
    // The three bytes lead the body in the order a, b_, c, although c is the last parameter.
    std::vector<uint8_t> b{a, b_, c};
    append_text(b, full_path_of(file, full_path));
    append_text(b, topic);
    return send_help(proto::msg_help_request_at{b});
}

bool scr_send_help_pair(const std::string& first, const std::string& second) {
    if (!at_least(proto::v_help_pair)) return false;
    scr_send_single(proto::msg_help_pair{first, second});
    return true;
}

bool scr_send_help_paths(const std::string& file, bool full_path) {
    if (file.empty()) return false;
    return send_help(proto::viewer_start(full_path_of(file, full_path), config().system_dir));
}

bool scr_send_help_data(const uint8_t* data, size_t n, uint8_t a, uint8_t b_) {
    // The two leading bytes count towards the limit of 255, which leaves room for 253 bytes of
    // data.
    std::vector<uint8_t> b{a, b_};
    if (data) b.insert(b.end(), data, data + n);
    return send_help(proto::msg_help_print{b});
}

bool scr_send_help_find(const std::string& file, const std::string& first, uint8_t a, bool full_path,
                        const std::string& second) {
    if (file.empty()) return false;
    // The body holds a, the file, first and second in this order, which differs from the parameter
    // order.
    std::vector<uint8_t> b{a};
    append_text(b, full_path_of(file, full_path));
    append_text(b, first);
    append_text(b, second);
    return send_help(proto::msg_help_find{b});
}

// Records the edit without sending anything. Start and end are positions in the window's buffer;
// scr_send_edit_state converts them to visible ones, so scrolling in between does no harm.
void win_edit_begin(window_record* w, const std::string& text, int kind, int32_t start_col, int32_t start_line,
                    int32_t end_col, int32_t end_line) {
    if (!w) return;
    g_screen_requests.edit_owner = w;
    // The second reference lets the closing of a window be noticed: once it no longer matches, the
    // pointer held here must not be followed.
    windows().edit_owner = w;
    g_screen_requests.edit_text = text.substr(0, edit_text_max);
    g_screen_requests.edit_kind = uint8_t(kind);
    g_screen_requests.edit_start_col = start_col;
    g_screen_requests.edit_start_line = start_line;
    g_screen_requests.edit_end_col = end_col;
    g_screen_requests.edit_end_line = end_line;
    if (g_screen_requests.edit_change == 0) g_screen_requests.edit_change = 1;
}

void win_edit_end() {
    if (!g_screen_requests.edit_owner) return;
    // The closing message needs the window's number, which is saved before the pointer is dropped.
    g_screen_requests.edit_last_owner = g_screen_requests.edit_owner->number;
    g_screen_requests.edit_owner = nullptr;
    windows().edit_owner = nullptr;
    g_screen_requests.edit_text.clear();
    g_screen_requests.edit_kind = 0;
    g_screen_requests.edit_start_col = g_screen_requests.edit_start_line = g_screen_requests.edit_end_col = g_screen_requests.edit_end_line = 0;
    g_screen_requests.edit_change = 2;
}

// Writes a recorded edit change into the packet being filled, and so has to be called while an
// update is under construction. edit_change is 0 when nothing is due, 1 for an edit to show and 2
// for one that has ended.
void scr_send_edit_state() {
    // A closed owner window (win_close dropped the global reference) or one
    // no longer being updated ends the edit.
    if (g_screen_requests.edit_owner && windows().edit_owner != g_screen_requests.edit_owner) {
        g_screen_requests.edit_last_owner = -1;
        g_screen_requests.edit_owner = nullptr;
        g_screen_requests.edit_change = 0;
    }
    if (g_screen_requests.edit_owner && g_screen_requests.edit_owner->changed == 0) win_edit_end();
    // On a screen side without this message the change stays recorded and nothing is written.
    if (!g_screen_requests.edit_change || !at_least(proto::v_edit_state)) return;
    proto::msg_edit_state m;
    if (g_screen_requests.edit_change == 2 || !g_screen_requests.edit_owner) {
        if (g_screen_requests.edit_last_owner < 0) {
            g_screen_requests.edit_change = 0;
            return;
        }
        // An ended edit sends its window number and leaves the other fields at their defaults.
        m.window = uint8_t(g_screen_requests.edit_last_owner);
    } else {
        const window_record* w = g_screen_requests.edit_owner;
        auto clamp = [](int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
        m.window = uint8_t(w->number);
        m.kind = g_screen_requests.edit_kind;
        // Buffer column 30 with 2 fixed columns shown and a scroll of 10 is visible column 22.
        // Column 5 would give -3 and is sent as 0; results above 255 are sent as 255.
        m.start_col = clamp(g_screen_requests.edit_start_col + w->view.fixed_cols_shown - w->view.scroll_col);
        m.start_line = clamp(g_screen_requests.edit_start_line + w->view.fixed_lines_shown - w->view.scroll_line);
        m.end_col = clamp(g_screen_requests.edit_end_col + w->view.fixed_cols_shown - w->view.scroll_col);
        m.end_line = clamp(g_screen_requests.edit_end_line + w->view.fixed_lines_shown - w->view.scroll_line);
        m.text = g_screen_requests.edit_text;
    }
    proto::write(screen_packet(), m);
    g_screen_requests.edit_change = 0;
}

// Copies as much of the input line as fits and closes it with a 0. The result counts that 0: the
// line abc with capacity 3 yields ab and returns 3. Without a buffer it returns 0 and writes
// nothing.
size_t input_line_get(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return 0;
    const size_t n = g_screen_requests.input_line.size() < capacity - 1 ? g_screen_requests.input_line.size() : capacity - 1;
    std::memcpy(buffer, g_screen_requests.input_line.data(), n);
    buffer[n] = 0;
    return n + 1;
}

// Stores the line, cut to line_max, and shows it in the current window if there is one. The stored
// line may be longer than the single piece the editor receives.
void input_line_set(const std::string& text) {
    g_screen_requests.input_line = text.substr(0, line_max);
    if (window_record* w = windows().current)
        scr_send_edit_text(w, g_screen_requests.input_line.c_str(), g_screen_requests.input_line.size(), 0, true);
}

// With a text, replaces the characters from n up to a; without one, cuts the line at n.
void input_line_edit(int n, int a, const char* text) {
    if (window_record* w = windows().current) w->update_flags |= wu_redraw;
    const std::string old = g_screen_requests.input_line;
    std::string line;
    if (text) {
        // With the line abcdef, n = 2, a = 4 and the text X, ab is kept, X added and ef appended,
        // giving abXef. A negative a, or one at or past the old end, appends nothing.
        const size_t keep = n < 0 ? 0 : (size_t(n) > old.size() ? old.size() : size_t(n));
        line = old.substr(0, keep) + text;
        if (a >= 0 && size_t(a) < old.size()) line += old.substr(size_t(a));
    } else {
        // A cut position outside 0 to 256 leaves the line as it is, though the current window has
        // already been marked for redrawing.
        if (n < 0 || n > 256) return;
        line = old.substr(0, size_t(n) < old.size() ? size_t(n) : old.size());
    }
    input_line_set(line);
}

void input_line_send_cells(int mode) {
    std::string text;
    // The low byte of a cell is its character; the attribute bits above it are dropped.
    for (window_cell c : refresh().input_line) text += char(uint8_t(c));
    window_record* owner = g_screen_requests.input_owner ? g_screen_requests.input_owner : windows().current;
    // Mode 1 is sent as editor mode 2, any other value as 1. The input owner takes precedence over
    // the current window.
    if (owner) scr_send_input_text(owner, text, mode == 1 ? 2 : 1);
}

// Runs an action on a copy of the input line with w as the current window and its device's tables
// active, then restores both. Returns 1 on success, and also when the window or the action is
// null; 0 means that the action failed or an error was reported.
int win_run_key_action(window_record* w, int (*action)(window_record* w, char* line)) {
    if (!w || !action) return 1;
    const bool flag = g_screen_requests.key_action_flag;
    // The flag applies to one action: it is read and cleared before the action runs.
    g_screen_requests.key_action_flag = false;
    char line[line_max + 1] = {};
    input_line_get(line, sizeof line);
    if (!flag) {
        // Padded with blanks up to the input column and cut there.
        size_t n = std::strlen(line);
        // Limiting the column to line_max keeps the closing 0 inside the buffer. At column 5 the
        // line abc gets two blanks; at column 2 it becomes ab.
        const size_t col = g_screen_requests.input_column < 0 ? 0 : size_t(g_screen_requests.input_column) > size_t(line_max)
                                                             ? size_t(line_max)
                                                             : size_t(g_screen_requests.input_column);
        while (n < col) line[n++] = ' ';
        line[col] = 0;
    }
    msg_clear(msg_class_any);
    // Saved because the action may move the input column, which is needed again if it fails.
    const int column = g_screen_requests.input_column;
    window_record* current = windows().current;
    windows().current = w;
    device_record* before = device_current();
    if (w->device) device_activate_tables(w->device);
    const int ok = action(w, line);
    // The tables are switched back if a device was current before and is no longer so. This
    // happens before the result is examined, so a failure restores them too.
    if (before && device_current() != before) device_activate_tables(before);
    windows().current = current;
    if (!ok || msg_state().error_this_pass) {
        w->update_flags |= wu_redraw;
        // When the flag was set, the caret also returns to the column it had before the action.
        if (flag) {
            scr_send_edit_cursor(w, 0, column, true);
            g_screen_requests.input_column = column;
        }
        return 0;
    }
    return 1;
}

}  // namespace ksx

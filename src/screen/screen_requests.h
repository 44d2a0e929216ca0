// Single screen requests: the services that send one screen message at once
// in a packet of their own (outside the per-pass screen update): the main
// window's size, dialogs and message boxes, edit texts of editor windows in
// pieces, the input line of a window, key capture, focus, the clipboard, the
// help viewer, the tab size and character display, and the window sync.
// Each builds its packet in the request area and sends it; the reply's input
// items go to the queue. "Idle" requests then poll the screen side until it
// is idle; "sync" ones also run every queued item in between. A request
// below the screen side's version for it is not sent (the function returns
// false).
//
// Also here: the state the requests keep: the in-window edit (message 68 of
// the next update), the input line of the current window, and the requests
// that wait for the screen side's answer (item 0x620C): file dialogs go to
// core/file_select, message boxes, colours and printers to their callbacks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ksx {

struct window_record;

// Message-box kinds of message 22 and their answers (item 0x620C kind 3).
enum : uint8_t {
    box_yes_no_cancel = 3,
    box_colour = 4,
    box_print = 5,
    box_yes_no = 6,
    box_warning = 7,
};
enum : int {
    answer_cancel = 1,
    answer_no = 2,
    answer_yes = 3,
};

// Edit texts travel in pieces that leave room for the message's own bytes
// in a packet.
constexpr size_t edit_text_piece = 16384 - 32;

struct screen_requests_state {
    // The in-window edit (message 68).
    window_record* edit_owner = nullptr;
    std::string edit_text;  // at most 255 characters
    uint8_t edit_kind = 0;
    int32_t edit_start_col = 0, edit_start_line = 0, edit_end_col = 0, edit_end_line = 0;
    int edit_last_owner = -1;
    int edit_change = 0;  // 0 none, 1 begin or change to send, 2 end to send
    // The input line of the current window and the window that owns it.
    std::string input_line;
    window_record* input_owner = nullptr;
    int input_column = 0;
    bool key_action_flag = false;
    // Requests waiting for their answer.
    void (*box_answer)(int answer) = nullptr;
    void (*colour_answer)(int index, int red, int green, int blue) = nullptr;
    void (*print_answer)(bool ok, const uint8_t* metrics) = nullptr;
    int pending_kind = 0;  // the kind of the box, colour or print request
    // The question a running command waits for, and its answer.
    bool question_answered = false;
    int question_answer = 0;
};

screen_requests_state& screen_requests();
void screen_requests_reset();

// 17: the main window.
void scr_send_main_size(int columns, int lines);
bool scr_send_main_frame(int x, int y, int columns, int lines, int show);
// 22: a message box (kinds 3, 6, 7) with its caption ("" the product's) and
// question; the answer (answer_yes, answer_no, answer_cancel) goes to the
// callback.
void scr_message_box(uint8_t kind, const std::string& caption, const std::string& question, void (*answer)(int));
// 22: a yes/no box asked by a running command, which waits here for the
// answer (the screen is polled on the way): 1 Yes, 0 No, -1 no answer (a
// user break, the box cancelled, or wait_ms passed).
int scr_question_wait(const std::string& question, uint32_t wait_ms);
// 22: the colour dialog for a palette entry; a cancelled dialog answers
// nothing.
void scr_colour_request(int index, void (*answer)(int index, int red, int green, int blue));
// 22: the print dialog for a printer type; the answer carries the page
// metrics (8 bytes) when accepted.
void scr_print_request(char type_code, void (*answer)(bool ok, const uint8_t* metrics));
// 38: the screen side repaints everything.
void scr_send_repaint();
// 40: an editor's text in pieces (first with the total length and the value,
// last marked), or in append form one piece that replaces the caret's line.
void scr_send_edit_text(window_record* w, const char* text, size_t length, uint32_t value, bool append);
void scr_send_input_text(window_record* w, const std::string& text, int mode);
void scr_send_edit_cursor(window_record* w, int a, int b, bool select);
void scr_send_edit_close(window_record* w);
// 41: key capture by the window's edit field at column a, line b, width c.
void scr_send_key_capture(window_record* w, int a, int b, int c);
void scr_send_key_release(window_record* w);
// 42: the focus to the command line.
void scr_send_focus_main();
// 43: the window layout report, with every queued item run on the way.
void screen_sync();
void scr_send_clipboard_text(const std::string& text);
// 47 with code 3: the window's columns and lines.
void scr_send_window_show(window_record* w, int a, int b);
void scr_send_drop_text(uint8_t code, const std::string& text);
// 54: the screen side sends the clipboard's text as an item.
void scr_request_clipboard(uint8_t mode);
bool scr_send_winhelp(uint16_t command, const std::string& file, const std::string& data);
bool scr_send_notice(const std::string& text);
bool scr_send_cursor_reset();
// 58: the screen context of a remote request (4 bytes; all 0: none).
void scr_send_remote_screen(const uint8_t* context4);
bool scr_clipboard_put(uint8_t mode, const char* data, size_t length);
bool scr_send_tab_size(int n);
bool scr_send_char_display();
// 70-75: the help viewer. A request whose texts do not fit its length byte
// is not sent (false), nor one without a file.
bool scr_send_help_request(const std::string& file, const std::string& topic, bool full_path);
bool scr_send_help_request_at(const std::string& file, const std::string& topic, uint8_t a, uint8_t b,
                              bool full_path, uint8_t c);
bool scr_send_help_pair(const std::string& first, const std::string& second);
bool scr_send_help_paths(const std::string& file, bool full_path);
bool scr_send_help_data(const uint8_t* data, size_t n, uint8_t a, uint8_t b);
bool scr_send_help_find(const std::string& file, const std::string& first, uint8_t a, bool full_path,
                        const std::string& second);

// The in-window edit.
void win_edit_begin(window_record* w, const std::string& text, int kind, int32_t start_col, int32_t start_line,
                    int32_t end_col, int32_t end_line);
void win_edit_end();
// Inside the screen update: ends an edit whose owner's update state is 0
// and sends a pending change as message 68.
void scr_send_edit_state();

// The input line of the current window.
size_t input_line_get(char* buffer, size_t capacity);
void input_line_set(const std::string& text);
void input_line_edit(int n, int a, const char* text);
void input_line_send_cells(int mode);
// Runs an editor window's key action as a command; 1 when no action exists
// or it succeeded, else 0.
int win_run_key_action(window_record* w, int (*action)(window_record* w, char* line));

// The answer of a request (item 0x620C kinds 3, 4 and 5).
void screen_request_answer(int kind, const uint8_t* data, int n);

}  // namespace ksx

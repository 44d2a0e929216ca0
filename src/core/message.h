// The message line and raising errors by message key.
//
// Every message the system shows goes through one current message: a key
// ("#win_queueover", "##cbf_nomorearg") that the message-text table turns
// into text, or a literal text. Each message shown is also written as a line
// into message area 0. Keys with two leading '#' mark a failing position in
// the command line; keys with one do not. Raising shows a message and then
// unwinds to the innermost recovery point by throwing `command_abort`.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// Class flags of the current message.
enum : int {
    msg_class_line = 0x01,      // lasts until the next line is entered
    msg_class_cmdline = 0x02,   // command-line error with position
    msg_class_window = 0x08,    // of the window command mode: ends with it; refused while an error shows
    msg_class_error = 0x10,     // error, warning or fatal
    msg_class_info = 0x20,
    msg_class_notice = 0x40,
    msg_class_title = 0x80,
    msg_class_any = 0xFF,
    msg_error_showing = msg_class_cmdline | msg_class_error,  // any of these: an error is showing
    msg_sticky = msg_class_error | msg_class_notice,          // kept until it has been read
};

// Cell attributes (cell = attribute | character).
enum : uint32_t {
    attr_text = 0x8000,
    attr_title = 0x8100,
    attr_highlight = 0x8400,
    attr_fatal = 0x8500,
    attr_error_param = 0x8700,
    attr_warning = 0x8D00,
    attr_warning_param = 0x8F00,
};

constexpr int msg_max_cells = 255;
constexpr int msg_param_slots = 10;

using msg_display_fn = void (*)();

struct message_state {
    int klass = 0;
    std::string text;  // key or literal text; also the message line's help topic
    msg_display_fn routine = nullptr;
    uint32_t cells[msg_max_cells] = {};
    int cell_count = 0;
    bool sticky = false;
    bool error_this_pass = false;
    bool error_prev_pass = false;
    // Failing position in the command line of a "##" error (-1 = none).
    int mark_begin = -1;
    int mark_end = -1;
    // Column the message line places its marker at (-1 = none), and the
    // width of the message line (the screen's columns).
    int mark_column = -1;
    int line_width = 80;
    // Message parameters, referred to by the texts of the message table.
    std::string params[msg_param_slots];
    // Key of the message last written to area 0 (empty for literal texts).
    std::string last_key;
    // When the current message was set (ticks): window events clear old
    // errors and notices.
    uint32_t shown_at = 0;
    // Set while a message is composed from its text: a message raised
    // meanwhile is a loop.
    bool composing = false;
};

message_state& msg_state();
void msg_reset();


int msg_set_state(msg_display_fn routine, int klass, const char* text);
int msg_clear(int mask);
void msg_set_param(int slot, const std::string& text);

void msg_show_error(const char* key_or_text);
void msg_show_warning(const char* key_or_text);
void msg_show_fatal(const char* text);
int msg_show_text(const char* text, const char* help_topic, int klass, bool show, uint32_t attribute);
void msg_show_info(const char* text);
void msg_show_notice(const char* text);
void msg_show_highlight(const char* text);
void msg_show_command_info(const char* text);
void msg_show_out_of_memory();
// A line already drawn as cells (attribute | character; at most 255) shown
// in the message line with the class and written to message area 0.
int msg_show_drawn(const uint32_t* cells, int count, int klass);

// The current message's text as plain characters.
std::string msg_current_text();

[[noreturn]] void raise_message(const char* key_or_text);
[[noreturn]] void raise_abort();
[[noreturn]] void raise_out_of_memory();
[[noreturn]] void raise_memory_overflow();
[[noreturn]] void raise_not_implemented_msg();
void msg_show_error_stop_script(const char* key_or_text);

// The main loop moves "error shown in this pass" into "previous pass".
void msg_pass_advance();

}  // namespace ksx

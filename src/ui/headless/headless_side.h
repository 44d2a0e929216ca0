// The headless screen side: the screen driver that kestrel-headless
// installs, and its input pump. It answers the start-up and screen
// description exchange, shows start-up texts on standard error, writes every
// line of message area 0 to standard output, and types the lines of its
// input into the command line when the core waits for window messages.
// Lines starting with '@' are harness directives.
#pragma once
#include <cstdint>
#include <deque>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/driver.h"
#include "proto/screen_model.h"
#include "ui/common/gui_side.h"

namespace ksx {

struct headless_options {
    bool keys = false;       // message keys instead of texts
    std::string trace_file;  // every screen packet, as hex lines
};

struct headless_side_state {
    headless_options options;
    std::istream* input = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    bool input_ended = false;
    // The core was told that the user has gone (item_user_gone).
    bool user_gone_told = false;
    // The input line read so far (the rest has not arrived yet).
    std::string partial_line;
    bool partial_started = false;
    // Whole lines read ahead while a script waited for what only the user
    // can end (the core takes no line then), oldest first, and whether the input's end came behind them:
    // the lines still run, in order, but nobody is left to end a wait.
    std::deque<std::string> ahead;
    bool ahead_ended = false;
    // @wait: no input is read before this tick.
    bool wait_active = false;
    uint32_t wait_until = 0;
    bool quit_sent = false;
    // The input line that answers the pending request (the runner's
    // scripted dialogs read it).
    std::string answer_line;
    // The shared screen side with the headless host record: its model is
    // what the core has put on the screen; its pending batches of input
    // items, oldest first, each go out as the reply to one packet.
    gui_side side;
    std::ostream* trace = nullptr;
    int bad_packets = 0;
};

headless_side_state& headless();
void headless_reset();

void headless_screen_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
// The screen driver's work for one screen packet (op host_op_screen_packet).
void headless_screen_packet(const driver_request& req, driver_reply& reply);
void headless_install_hooks();
// The sound driver over the headless side (its beep is silent).
void headless_sound_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

// Queues a command-line event that executes the text (the whole line).
void headless_type_line(const std::string& text);
// Types text at the caret of the command line (an edit event).
void headless_type_text(const std::string& text);
// Presses a named key of the command line (@key); false when the name is
// unknown.
bool headless_key(const std::string& name);
// Answers the open dialog of the core: the text, empty to cancel.
void headless_answer_dialog(const std::string& text);

// Runs one screen packet (the messages behind operation 35) through the
// shared screen side, writing it to the trace first.
void headless_screen_packet(const uint8_t* messages, size_t size);

// The headless host record: fixed metrics (120 × 50 cells of 8 × 16), boxes
// and dropped packets on standard error, every packet to the trace.
screen_host headless_host();
// The headless pump record: a message is an input line read while the core
// waits, or the key a script waits for while it runs.
gui_pump headless_pump_record();

// Runs the directive of a line that starts with '@'; false when unknown
// (a malformed one writes its reason to standard error).
bool headless_directive(const std::string& line);

// The milliseconds of an @wait duration ("1s", "0.5s", "100ms", "2" in
// seconds); -1 when malformed.
int headless_duration_ms(const std::string& text);

// The items of "@remote CLASS ARG ID [TEXT]"; empty when malformed, with
// the reason in *error.
std::vector<uint16_t> headless_remote_item(const std::string& args, std::string* error);
// The batches of "@item WORD ... [| WORD ...]"; empty when malformed.
std::vector<std::vector<uint16_t>> headless_item_batches(const std::string& args, std::string* error);
// The line a remote reply prints.
std::string headless_remote_reply_line(int slot, uint16_t code, const uint8_t* data, size_t length);

extern const char* const headless_usage;

}  // namespace ksx

// The script commands that talk to the user and to files: PRINT, WRITE,
// APPEND and TITLE (through the formatter of script_output.h), OPEN, CLOSE
// and READ of the numbered script files, ENTER and INKEY (keyboard input),
// WAIT, BEEP, the SCREEN group, and INTERCOM.WAIT.
//
// Waiting commands never block the main loop: a WAIT or INKEY that is not
// done sets its statement to run again and the script's stepping executes it
// once more; ENTER halts the script until the line typed into the message
// area's window resumes it. One wait word serves WAIT and INKEY: it belongs
// to the statement that set it, so a repeated execution of that statement
// finds its deadline, and any other statement starts afresh.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

struct file_handle;
struct intercom_sender;
struct script_line;
struct window_record;

enum : int {
    wait_none = 0,
    wait_time = 1,   // WAIT: deadline in ticks
    wait_key = 2,    // INKEY: a key is awaited
};

// The longest WAIT and the deadline of a WAIT without time (about 74.6 h).
constexpr int64_t wait_ms_max = 100'000'000;
constexpr uint32_t wait_forever_ms = 268'439'552;

struct script_io_state {
    // The wait word and the statement it belongs to.
    int wait = wait_none;
    uint32_t deadline = 0;
    const script_line* wait_line = nullptr;
    // INKEY: the key that arrived (0 none).
    uint16_t key = 0;
    // ENTER: the text typed into the area window, the window in input mode
    // (null when none), whether that input is for ENTER, the input-done flag
    // and the ENTER-text-ready flag.
    std::string text;
    window_record* input_window = nullptr;
    bool enter_input = false;
    bool input_done = false;
    bool enter_ready = false;
    // INTERCOM.WAIT: non-zero while the peer has not reported idle.
    volatile int intercom_wait = 0;
};

script_io_state& script_io();
// Back to the start (tests).
void script_io_reset();

// The command records: PRINT, WRITE, READ, APPEND, ENTER, INKEY, OPEN,
// CLOSE, TITLE, WAIT, BEEP and SCREEN (a group).
extern const command_record script_io_table[];

// A file number argument: '#' and one or two decimal digits (a '.' may
// follow), below 20, or "#0x" and one digit. Anything else raises
// "##cbf_serror". Returns the slot.
int script_file_number();

// A key for a pending INKEY (window-event dispatch of item 0x620F).
void script_set_inkey_key(uint16_t code);
// The user ended a line typed into an area window.
void script_input_done(window_record* w, const std::string& text);
// Drops a pending ENTER text and a pending wait (an ON handler takes over,
// or DO starts a script).
void script_io_drop_pending();
// InterCom type 7: the peer INTERCOM.WAIT waits for reports that it is idle.
void script_intercom_idle_answer();

// INTERCOM.WAIT peer: waits until the peer reports that it is idle (the
// INTERCOM group's WAIT record calls it).
void intercom_wait_cmd(const cmd_call& call);

}  // namespace ksx

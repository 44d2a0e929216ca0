// The direct hooks of the core into its host side: waiting for and pumping
// window messages, sleeping, clocks, running a program, message boxes, the
// end of the process, and the line output of message area 0. Everything
// else goes through the driver table. The program installs the hooks it
// has; the defaults keep the core usable in unit tests (clocks from the
// standard library, no windows, no messages).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ksx {

struct host_interface {
    // Waits for the next window message for at most ms milliseconds and
    // dispatches it (gui_wait_message). Returns the screen side's result.
    int (*wait_message)(int ms);
    // Dispatches pending window messages without waiting (gui_pump_messages).
    int (*pump_messages)();
    void (*kill_timers)();
    void (*run_pending_request)();
    uint32_t (*ticks_ms)();
    // Low 32 bits of the microsecond counter; the high word goes to *high.
    uint32_t (*time_us)(uint32_t* high);
    void (*sleep_ms)(int ms);
    // Runs a host program by its argument vector (argv[0] looked up on the
    // PATH); with wait, stores the exit code (128 + n for signal n). Returns -1
    // when it cannot be started, else the exit code (0 when not waiting).
    int (*run_program)(const char* const* argv, bool wait, int* exit_code);
    std::string (*program_file_name)();
    void (*warning_box)(const char* text);
    void (*config_error_box)(const char* text);
    // File queries the core needs before its file layer runs.
    bool (*file_exists)(const char* path);
    bool (*is_directory)(const char* path);
    // Why a name is no file to read: "is a directory", "not a regular file"
    // (a FIFO, a socket, a device), "too many links" (a link loop); null
    // when none of these holds (it is missing, or it is readable).
    const char* (*path_problem)(const char* path);
    // A line that enters message area 0: its text, the message key it came
    // from (null for literal texts) and the marked failing position in the
    // command line (-1 when none).
    void (*area_line)(const char* text, const char* key, int mark_begin, int mark_end);
    // A reply to a remote-peer request on its way to the peer: the peer
    // slot (-1 the plain peer), the reply code {identifier << 8 | status}
    // and its data.
    void (*remote_reply)(int slot, uint16_t code, const uint8_t* data, size_t length);
    // Whether a file may be run as the user's own settings: 1 a regular file
    // (no link) owned by the user that no one else may write, 0 missing, -1
    // anything else.
    int (*file_private)(const char* path);
    // Whether the screen side holds input that the core has not taken yet
    // (a typed line, a key press): the main loop takes it at its next wait.
    bool (*input_waiting)();
};

host_interface& host();
// Puts back the defaults (tests).
void host_reset();

inline uint32_t ticks_now() { return host().ticks_ms(); }

}  // namespace ksx

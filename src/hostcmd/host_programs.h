// The OS group: host command lines run on the console (OS), hidden with
// their output discarded (OS.Hidden) or written into message area 0
// (OS.Area). The host-services driver runs them as {shell, "-c", line};
// the exit code is OS.RETURN().
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

struct host_programs_state {
    // Exit code of the last host program (OS.RETURN()).
    int32_t last_exit_code = 0;
    // SETUP.HOLDDIR: the system's current directory is given back to the
    // host after each host program.
    uint8_t hold_dir = 0;
};
host_programs_state& host_programs();
void host_programs_reset();

// The OS group (its default record "screen" runs on the console).
extern const command_record os_program_table[];
void os_group_cmd(const cmd_call& call);

// Runs a command line in a mode (host_run_console, or host_run_hidden with
// its output) and hands each piece of output to sink (host_run_hidden). Sets the last exit code;
// false when a user break ended the program ("interrupted" shown).
struct window_record;
struct file_handle;

// The file view window's callbacks on a text file: draw fills the window's
// visible lines from the file position of its first line (at most max
// characters; line ends, the host's line-end pair skipped, TABs to the tab
// size); 1 at the end of the file, 2 when the window is full. Scroll moves
// the first line by the pending lines (stopping at either end) and the
// columns by the pending columns; 2 when lines moved, else 1.
int file_view_draw(window_record* w, file_handle* h, uint64_t first_line, int64_t line, int max);
int file_view_scroll(window_record* w, file_handle* h, uint64_t& first_line, int64_t& line);

bool host_run_command_line(const std::string& line, int mode,
                           void (*sink)(const char* data, size_t n, void* context) = nullptr,
                           void* context = nullptr);

}  // namespace ksx

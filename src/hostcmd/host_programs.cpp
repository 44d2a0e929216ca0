#include "hostcmd/host_programs.h"

#include <cstring>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/driver.h"
#include "core/message.h"
#include "core/timing.h"
#include "files/host_files.h"
#include "screen/area.h"
#include "screen/screen_update.h"
#include "script/script_commands.h"

namespace ksx {
namespace {

host_programs_state g_host_programs;

enum : uint32_t { os_window = 0, os_hidden = 1, os_area = 2 };

constexpr command_record cmdline_prompt[] = {cmd_prompt("<cmdline>", ":os"), cmd_end()};

// The text of a host command line: the rest of the line, whole.
std::string read_command_line() {
    std::string line = script_arg_rest_of_line(cmdline_prompt);
    if (args_end() == exec_preview) return std::string();
    return line;
}

// OS.Area: the output split at line ends into message area 0; a line cut
// by the end of a piece is joined with the next piece.
struct area_lines {
    std::string pending;
    void put(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                flush();
                continue;
            }
            if (data[i] != '\r') pending += data[i];
        }
    }
    void flush() {
        area_print(0, pending.c_str());
        pending.clear();
    }
};

void to_area(const char* data, size_t n, void* context) { static_cast<area_lines*>(context)->put(data, n); }

void console_cmd(const cmd_call&) {
    const std::string line = read_command_line();
    if (interp().execute_mode == exec_preview) return;
    host_run_command_line(line, host_run_console);
    // What the screen side showed may be gone: everything is sent again.
    screen_reset_sent_state();
}

void hidden_cmd(const cmd_call& call) {
    const std::string line = read_command_line();
    if (interp().execute_mode == exec_preview) return;
    switch (call.rec.value) {
        case os_hidden: host_run_command_line(line, host_run_hidden); return;
        case os_area: {
            area_lines lines;
            host_run_command_line(line, host_run_hidden, to_area, &lines);
            if (!lines.pending.empty()) lines.flush();
            return;
        }
        default:
            // The file view window of the output needs the window records.
            raise_not_implemented();
    }
}

}  // namespace

constexpr command_record os_program_table[] = {
    cmd_header(),
    cmd_command({"SCREEN"}, console_cmd, ":os").label(" screen  "),
    cmd_command({"W", "WINDOW"}, hidden_cmd, ":os.window").param(os_window),
    cmd_command({"H", "HIDDEN"}, hidden_cmd, ":os.hidden").param(os_hidden),
    cmd_command({"A", "AREA"}, hidden_cmd, ":os.area").param(os_area),
    cmd_end(),
};

host_programs_state& host_programs() { return g_host_programs; }
void host_programs_reset() { g_host_programs = host_programs_state{}; }

void os_group_cmd(const cmd_call& call) {
    // OS alone before its command line runs it on the console.
    if (call.interp.token != tok_group) {
        console_cmd(call);
        return;
    }
    parse_push(call.rec.table());
    cmd_dispatch_keyword_in(call.rec.table());
}

bool host_run_command_line(const std::string& line, int mode, void (*sink)(const char*, size_t, void*),
                           void* context) {
    // With SETUP.HOLDDIR the directory the system had before the program
    // is the host's again after it (a program that removed and made it
    // anew leaves the host in a directory that is gone).
    const std::string held = file_conventions().current_dir;
    std::string request;
    request += char(mode);
    request += line;
    request += '\0';
    const uint16_t n = driver_call(drv_host, host_op_run, request.data(), request.size());
    const uint8_t* reply = driver_reply_area() + 2;
    const bool complete = n >= host_run_reply_size;
    const bool interrupted = complete && reply[host_run_interrupted] != 0;
    g_host_programs.last_exit_code = complete ? int32_t(get_u32le(reply + host_run_exit_code)) : -1;
    if (mode == host_run_hidden) {
        // The output piece by piece.
        const uint8_t more = host_run_next_piece;
        for (;;) {
            const uint16_t got = driver_call(drv_host, host_op_run, &more, 1);
            if (got <= 1) break;
            const uint8_t* piece = driver_reply_area() + 2;
            if (piece[0] != host_run_piece) break;
            if (sink) sink(reinterpret_cast<const char*>(piece + 1), size_t(got - 1), context);
        }
    }
    if (g_host_programs.hold_dir) dir_change(held.c_str(), 0);
    // The host's current directory is the system's again.
    file_read_current_dir();
    if (interrupted) print_interrupted();
    return !interrupted;
}

}  // namespace ksx

#include "hostcmd/os_device.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/help_files.h"
#include "core/services.h"
#include "screen/area.h"
#include "screen/screen_update.h"
#include "expr/function_table.h"
#include "script/script_engine.h"
#include "hostcmd/command_log.h"
#include "hostcmd/edit.h"
#include "hostcmd/os_commands.h"
#include "core/recovery.h"
#include "core/driver.h"
#include "hostcmd/version_report.h"
#include "hostcmd/window_commands.h"

namespace ksx {

// The top table of the OS device. Its first record includes the table of
// device prompts, so every device's prompt is a keyword of the OS device;
// HELP, the OS table, the windows table and the script commands follow,
// then the general commands. (The program's table adds the menu commands
// in their places.)
constexpr command_record os_command_table[] = {
    cmd_include(os_head_table),
    cmd_include(os_file_table),
    cmd_include(window_os_commands),
    cmd_include(os_script_table),
    cmd_include(os_general_table),
    cmd_include(os_dialog_table),
    cmd_include(os_general_tail),
    cmd_end(),
};

namespace {

device_record g_os_device;

// The screen update period, the editor's buffers all free, and the top
// table registered with the online help.
void os_start() {
    screen().refresh_interval = 100;
    for (edit_buffer& b : edit().buffers) {
        if (b.windows == 0) b = edit_buffer{};
    }
    help_register_files(nullptr, g_os_device.commands);
}

// The files the session keeps open are closed, so that what they hold is
// written: the command log, the message areas' logs and the script's file
// slots. A write that failed without being reported yet (a block still in
// the cache when the disk filled up) is reported as its file closes; the
// report does not stop the other files from closing or the program from
// ending.
template <typename Close>
void close_reporting(Close close) {
    try {
        close();
    } catch (const command_abort&) {
        // The error has been shown on the message line.
    }
}

void os_exit() {
    close_reporting(log_close);
    close_reporting(services().print.close_output);
    close_reporting(area_log_close_all);
    for (int i = 0; i < script_file_slots; ++i) close_reporting([i] { script_file_close(i); });
}

// The host's version texts (host services, operation 14): pairs of texts,
// every pair from the third text on first, the pair of texts 1 and 2 last;
// the first of a pair a report line, the second indented.
void add_host_version_lines() {
    const uint16_t n = driver_call(drv_host, host_op_versions, nullptr, 0);
    const char* d = reinterpret_cast<const char*>(driver_reply_area() + 2);
    std::vector<std::string> texts;
    for (size_t at = 0; at < n;) {
        const size_t len = strnlen(d + at, n - at);
        texts.emplace_back(d + at, len);
        at += len + 1;
    }
    auto pair = [&](size_t i) {
        if (i < texts.size()) version_add_line(texts[i].c_str());
        if (i + 1 < texts.size()) version_add_indented(texts[i + 1].c_str());
    };
    for (size_t i = 2; i < texts.size(); i += 2) pair(i);
    pair(0);
}

// The software report (-4): the host's version lines and the device's
// title. The hardware reports (-3, -2) belong to the probe link, which
// adds nothing while no link exists. Quit (0), abort (-1) and the other
// codes go to the editors, which may ask about changed buffers first (and
// stop the command then).
int os_event(int32_t code) {
    if (code > 0) return 0;
    switch (code) {
        case -4:
            add_host_version_lines();
            version_add_indented(g_os_device.title);
            return 1;
        case -3:
        case -2: return 1;
        default: edit_check_quit(code); return 1;
    }
}

// The record as the program starts with it.
device_record start_record() {
    device_record d;
    device_record_init(d, {"::", "::", ":", "", "", "   ::    ", "_logo", "Apr 15 2006   Operation System", 0, 0, 0, 0});
    d.on_start = os_start;
    d.on_event = os_event;
    device_record_default_hooks(d, false);
    d.on_exit = os_exit;
    d.commands = os_command_table;
    d.functions = os_function_table();
    return d;
}



}  // namespace

device_record* os_device() {
    static const bool started = (g_os_device = start_record(), true);
    (void)started;
    return &g_os_device;
}
void os_device_reset() {
    g_os_device = start_record();
}

}  // namespace ksx

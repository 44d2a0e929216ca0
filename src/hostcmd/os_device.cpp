#include "hostcmd/os_device.h"

#include "screen/area.h"
#include "screen/screen_update.h"
#include "expr/function_table.h"
#include "script/script_engine.h"
#include "hostcmd/command_log.h"
#include "hostcmd/os_commands.h"

namespace ksx {
namespace {

// The top table of the OS device. Its first record includes the table of
// device prompts, so every device's prompt is a keyword of the OS device;
// the OS table and the script commands follow, then the general commands.
command_record g_os_table[] = {
    {ck_include, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    {ck_include, nullptr, nullptr, nullptr, 0, os_file_table(), nullptr, nullptr, nullptr},
    {ck_include, nullptr, nullptr, nullptr, 0, os_script_table(), nullptr, nullptr, nullptr},
    {ck_include, nullptr, nullptr, nullptr, 0, os_general_table(), nullptr, nullptr, nullptr},
    {},
};

void os_start() { screen().refresh_interval = 100; }

// The files the session keeps open are closed, so that what they hold is
// written: the command log, the message areas' logs and the script's file
// slots.
void os_exit() {
    log_close();
    area_log_close_all();
    for (int i = 0; i < script_file_slots; ++i) script_file_close(i);
}

device_record g_os = [] {
    device_record d;
    device_record_init(d, {"::", "::", ":", "", "", "   ::    ", "_logo", "Apr 15 2006   Operation System", 0, 0, 0, 0});
    d.on_start = os_start;
    device_record_default_hooks(d, false);
    d.on_exit = os_exit;
    d.commands = g_os_table;
    d.functions = os_function_table();
    return d;
}();

}  // namespace

device_record* os_device() {
    g_os_table[0].ref = devreg().prefix_table;
    return &g_os;
}

const command_record* os_command_table() { return g_os_table; }

}  // namespace ksx

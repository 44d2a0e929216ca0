#include "hostcmd/os_device.h"

#include "core/screen_update.h"
#include "hostcmd/os_commands.h"

namespace ksx {
namespace {

void os_prefix(const command_record&);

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

int os_state_line(int, char*) { return 0; }
void os_start() { screen().refresh_interval = 100; }
void os_exit() {}
int os_event(int32_t) { return 0; }

device_record g_os = [] {
    device_record d;
    device_record_init(d, {"::", "::", ":", "", "", "   ::    ", "_logo", "Apr 15 2006   Operation System", 0, 0, 0, 0});
    d.on_state_line = os_state_line;
    d.on_start = os_start;
    d.on_exit = os_exit;
    d.on_event = os_event;
    d.on_prefix = os_prefix;
    d.commands = g_os_table;
    return d;
}();

void os_prefix(const command_record&) { device_prefix_execute(&g_os); }

}  // namespace

device_record* os_device() {
    g_os_table[0].ref = devreg().prefix_table;
    return &g_os;
}

const command_record* os_command_table() { return g_os_table; }

}  // namespace ksx

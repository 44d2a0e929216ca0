/*
 * Puts the whole program's module state back to its start by calling one reset function per table
 * row, from the system record down to the base helpers. The table holds plain function pointers,
 * so the includes below are needed for the declarations of the reset functions. The position of a
 * row is the only statement of dependency: nothing here works out or checks an order. The walk and
 * the exported count both take their length from the table, so a new row needs no other change in
 * this code.
 */
#include "app/system_modules.h"

#include "app/system_record.h"

#include "base/memstr.h"
#include "base/numfmt.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/file_select.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "cli/window_command.h"
#include "cli/window_events.h"
#include "cli/window_pages.h"
#include "core/command_table.h"
#include "core/config.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/msgtext.h"
#include "core/nesting.h"
#include "core/peer_requests.h"
#include "core/remote.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/debugger_device.h"
#include "debug/gdi_backend.h"
#include "devices/eprom_device.h"
#include "devices/vor_device.h"
#include "expr/access_classes.h"
#include "expr/arg_values.h"
#include "expr/host_queries.h"
#include "expr/parser_state.h"
#include "files/config_file.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/command_log.h"
#include "hostcmd/file_writers.h"
#include "hostcmd/history.h"
#include "hostcmd/os_commands.h"
#include "hostcmd/os_device.h"
#include "platform/posix_files.h"
#include "platform/posix_host.h"
#include "platform/posix_signals.h"
#include "screen/area.h"
#include "screen/graphic_runs.h"
#include "screen/panel.h"
#include "screen/screen_content.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "script/script_commands.h"
#include "script/script_engine.h"
#include "script/script_io.h"
#include "sim/sim_backend.h"
#include "sim/sim_context.h"
#include "sim/sim_services.h"
#include "sxprobe/sx_device.h"
#include "ui/headless/headless_side.h"

namespace ksx {

// A row must stand above the modules its reset still calls and below those whose resets call into
// it; a row moved too far down would work on state already put back. The record comes first
// because its reset runs through many subsystems, while the services installed in it are kept. The
// reset function need not be named so: queue_init and msgtext_clear serve as well. Rows hold only
// literals and function addresses, so the table is ready before any dynamic initialization runs.
const system_module system_modules[] = {
    {"app/system_record", system_record_reset},
    {"ui/headless/headless_side", headless_reset},
    {"platform/posix_files", host_file_driver_reset},
    {"platform/posix_host", posix_host_reset},
    {"platform/posix_signals", posix_signals_reset},
    {"sxprobe/sx_device", sx_device_reset},
    {"devices/vor_device", vor_device_reset},
    {"devices/eprom_device", eprom_device_reset},
    {"debug/debugger_device", debugger_device_reset},
    {"debug/gdi_backend", gdi_backend_reset},
    {"sim/sim_backend", sim_backend_reset},
    {"sim/sim_context", sim_engine_reset},
    {"sim/sim_services", sim_services_reset},
    {"hostcmd/command_log", command_log_reset},
    {"hostcmd/history", history_reset},
    {"hostcmd/file_writers", file_writers_reset},
    {"hostcmd/os_device", os_device_reset},
    {"hostcmd/os_commands", os_commands_reset},
    {"script/script_io", script_io_reset},
    {"script/script_engine", script_reset},
    {"script/script_commands", script_cmd_reset},
    {"expr/host_queries", host_queries_reset},
    {"expr/arg_values", arg_values_reset},
    {"expr/access_classes", access_classes_reset},
    {"expr/parser_state", par_state_reset},
    {"cli/window_pages", window_pages_reset},
    {"cli/window_command", window_command_reset},
    {"cli/window_events", window_events_reset},
    {"cli/file_select", file_select_reset},
    {"cli/args_words", args_words_reset},
    {"cli/completion", completion_reset},
    {"cli/softkeys", softkeys_reset},
    {"cli/command_line", cmdline_reset},
    {"cli/interp", interp_reset},
    {"screen/panel", panel_system_reset},
    {"screen/screen_requests", screen_requests_reset},
    {"screen/window_marks", window_marks_reset},
    {"screen/window_ops", mouse_reset},
    {"screen/window_refresh", refresh_reset},
    {"screen/area", area_reset},
    {"screen/graphic_runs", graphic_print_reset},
    {"screen/screen_update", screen_update_state_reset},
    {"screen/screen_content", scr_content_reset},
    {"screen/win_output", output_reset},
    {"screen/window", window_system_reset},
    {"files/config_file", config_file_reset},
    {"files/file_layer", file_layer_reset},
    {"files/host_files", file_conventions_reset},
    {"core/peer_requests", peer_drivers_reset},
    {"core/remote", remote_reset},
    {"core/mainloop", mainloop_reset},
    {"core/timing", timing_reset},
    {"core/input_queue", queue_init},
    {"core/config", config_reset},
    {"core/driver", driver_table_reset},
    {"core/devices", device_registry_reset},
    {"core/command_table", command_table_reset},
    {"core/msgtext", msgtext_clear},
    {"core/message", msg_reset},
    {"core/nesting", nest_reset},
    {"core/memory", memory_reset},
    {"core/screen_state", screen_state_reset},
    {"core/services", services_reset},
    {"core/host", host_reset},
    {"base/numfmt", format_modes_reset},
    {"base/memstr", memstr_reset},
};
// The header declares the array without a size, so other code can't use sizeof or a range-for on
// it and needs this count. There is no terminating row to stop at. With 8-byte pointers a row
// takes 16 bytes, and the 66 rows give 1056 / 16 = 66.
const size_t system_module_count = sizeof system_modules / sizeof system_modules[0];

// Each reset finishes before the next starts, and the pointer is called unchecked, so a row must
// never hold null. An exception from a reset would leave the loop with the later, lower modules
// not yet reset. If nothing has used the system record before, the first row's call to
// system_state() also constructs it.
void system_modules_reset() {
    for (const system_module& m : system_modules) m.reset();
}

}  // namespace ksx

/*
 * Composes the table of function slots through which the core reaches the command line, scripts,
 * screen, files, InterCom, help and menus. Constant records cover the subsystems whose slots are
 * filled as a group; small adapters and lambdas fit the remaining functions to their slots'
 * signatures. compose() merges these over the defaults, program_services() keeps the one result,
 * and program_services_install() copies it into the live services() record together with two hooks
 * that lie outside the set.
 */
#include "app/program_services.h"
#include "app/print_install.h"
#include "core/log_query.h"
#include "help/help_db.h"
#include "help/help_lookup.h"
#include "menus/dialog_commands.h"
#include "flash/player_commands.h"

#include <string>

#include "app/host_lines.h"
#include "app/system_record.h"

#include "cli/command_line.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "cli/window_command.h"
#include "cli/window_pages.h"
#include "cli/window_events.h"
#include "files/file_layer.h"
#include "hostcmd/file_commands.h"
#include "hostcmd/intercom_commands.h"
#include "core/peer_requests.h"
#include "core/probe_interface.h"
#include "core/remote.h"
#include "base/bytes.h"
#include "expr/host_queries.h"
#include "files/host_files.h"
#include "hostcmd/command_log.h"
#include "devices/vor_device.h"
#include "hostcmd/edit.h"
#include "hostcmd/history.h"
#include "hostcmd/os_commands.h"
#include "screen/area.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/window.h"
#include "screen/window_buttons.h"
#include "screen/window_refresh.h"
#include "script/script_engine.h"
#include "script/script_io.h"
#include "script/script_macros.h"
#include "sxprobe/sx_device.h"
#include "trace/trace_tracking.h"

namespace ksx {
namespace {

// The windows_init slot holds one function, so both steps are bundled here, the window system
// before its pages.
void start_windows() {
    win_system_init();
    window_pages_init();
}

// InterCom peers through the network driver: "name:port" resolved to an
// address; messages sent to address and port.
bool resolve_peer(const char* text, intercom_sender* out) {
    intercom_peer peer;
    // Two outcomes count as failure: an error code, and a handle of -1 despite success. In both
    // cases out stays untouched.
    if (intercom_resolve(text, peer) != 0 || peer.handle == -1) return false;
    // The handle is stored as four bytes, low byte first. send_to_peer rebuilds it with the
    // matching read, so the two functions must change together.
    put_u32le(out->address, uint32_t(peer.handle));
    out->port = peer.port;
    out->slot = peer.bits;
    return true;
}

void send_to_peer(const intercom_sender& to, const uint8_t* message, int length) {
    intercom_peer peer;
    peer.handle = int32_t(get_u32le(to.address));
    peer.port = to.port;
    peer.bits = to.slot;
    // A negative length is sent as 0, because its conversion to size_t would give a huge byte
    // count.
    intercom_send(message, size_t(length > 0 ? length : 0), peer);
}

// Opens the file just to learn where the search finds it, and closes it at once. The result is
// true only if the search changed the name: a file that opens under the name as given returns
// false, like one not found, and name stays as it was.
bool find_on_search_path(std::string& name) {
    std::string found = name;
    file_handle* h = file_open_on_path(found, FILE_READ);
    if (h == file_none) return false;
    file_close(h);
    if (found == name) return false;
    name = found;
    return true;
}

// A nonzero result from the resolver means failure, and out is then left alone. The path is built
// in a local buffer of file_path_max characters first.
bool resolve_system_file(std::string& out, const char* name) {
    char path[file_path_max];
    if (file_path_resolve_system(path, name)) return false;
    out = path;
    return true;
}

// This record and the ones below replace their part of the set as a whole, so a slot left out here
// does not keep the entry from service_defaults(). Designated initializers must follow the order
// in which the struct declares its members.
constexpr command_services command_language = {
    .execute = cmd_execute,
    .execute_in_window = cmd_execute_in_window_device,
    .finish = cmd_finish,
    .init = cmd_interpreter_init,
    .guard_depth = cmd_guard_depth,
    .current_text = interp_current_command_text,
    .current_help_topic = interp_current_help_topic,
    .activate_tables = device_activate_tables_full,
    .prefix_execute = device_prefix_run,
    .error_position = interp_error_position,
    .error_column = interp_error_column,
    .executed_by_program = interp_executed_by_program,
    .command_line_scanned = interp_command_line_scanned,
    .restore_nested_parse = interp_restore_nested_parse,
    .build_softkeys = softkey_labels,
    .after_screen_update = cmdline_after_screen_update,
};

constexpr window_event_services window_event_handler = {
    .dispatch = window_event_dispatch,
    .on_arrival = window_event_on_queue,
};

constexpr script_services script_engine = {
    .running = script_running,
    .step = script_step,
    .event = script_run_event_handlers,
    .time_event = script_time_event,
    .error = script_error_event,
    .stop = script_stop,
    .single_step = script_step_one,
    .macro_assign = script_macro_assign,
    .error_stop = script_error_stops_repeat,
    .key = script_set_inkey_key,
    .area_input = script_input_done,
    .wait_for_choice = script_wait_for_choice,
    .resume = script_resume_after_choice,
};

constexpr session_services session = {
    .history_add = cmd_history_add,
    .history_step = history_recall,
    .history_list = recent_list,
    .run_recent = recent_execute,
    .recent_add = recent_add_here,
    .command_log = log_write_line,
    .command_log_encrypted = log_encrypted_script,
    .arg_history_entry = arg_history_entry,
    .arg_history_add = arg_history_add,
    .history_mask = cmd_history_mask,
};

constexpr screen_services screen_side = {
    .update = screen_update,
    .empty_update = screen_send_empty_update,
    .reset_sent_state = screen_reset_sent_state,
    .startup_request = screen_send_startup_request,
    .show_busy = screen_show_busy,
    .sound = screen_sound,
    .area_write = area_write_line,
    .areas_reset = area_reset,
    .windows_init = start_windows,
    .windows_refresh = win_refresh_pass,
    .remote_context = scr_send_remote_screen,
};

constexpr file_services file_layer = {
    .layer_init = file_layer_init,
    .pass_end = file_pass_end,
    .is_file = host_is_file,
    .is_directory = host_is_directory,
    .resolve_system = resolve_system_file,
    .find_on_path = find_on_search_path,
};

constexpr status_services subsystem_status = {
    .zero_point = os_zero_point,
    .last_exit_code = os_last_exit_code,
    .sornix_present = sornix_present,
    .vor_present = vor_present,
    .jam_export_value = player_last_export_value,
    .jam_export_string = player_last_export_string,
    .jam_exit_code = player_last_exit_code,
};

// Starts from the defaults and overwrites seven records completely. The debugger, intercom, peer,
// help and window_input records are changed slot by slot instead, so whatever is not assigned
// there keeps its default. Whole records have to come before single slots of the same record, or
// the assignment would wipe them out.
service_set compose() {
    service_set s = service_defaults();
    s.command = command_language;
    s.window_event = window_event_handler;
    s.script = script_engine;
    s.session = session;
    s.screen = screen_side;
    s.file = file_layer;
    s.status = subsystem_status;
    // A new zero point goes to the cross-tracking peer.
    s.debugger.zero_point_moved = xtrack_send_zero;
    // The ABORT item ends the program as the ABORT command does, whatever
    // device the command line is in.
    s.debugger.abort_command = [](int ret) { cmd_execute(("::ABORT " + std::to_string(ret)).c_str()); };
    // The target core this instance serves (CORE= of the probe interface):
    // temporary file names carry it, so instances on the cores of one
    // cable do not share names.
    s.debugger.current_core = [] { return int(probe_interface().core); };
    s.intercom.on_idle_answer = script_intercom_idle_answer;
    s.peer.collect = netassist_collect_items;
    // The lambdas fetch the system state when they are called, not while the set is composed.
    s.peer.mirror_request = [](const uint8_t* packet) { netassist_forward(system_state().netassist, packet); };
    s.peer.mirror_reply = [](uint8_t* reply) {
        netassist_collect_reply(system_state().netassist, reply, driver_packet_max - 2);
    };
    s.peer.reply_wait_active = [] { return netassist_any_readable(system_state().netassist); };
    s.intercom.resolve = resolve_peer;
    s.intercom.send = send_to_peer;
    s.intercom.pipe_write = intercom_pipe_write_text;
    s.intercom.on_ping_reply = intercom_on_ping_reply;
    s.intercom.on_evaluate_reply = intercom_on_evaluate_reply;
    s.intercom.on_done = intercom_on_done;
    s.intercom.ping = intercom_ping;
    // The drivers are located before the record is read, on each call. Without a network driver
    // the answer is 0.
    s.intercom.own_port = [] {
        peer_drivers_locate();
        return int64_t(peer_drivers().network ? peer_drivers().network_capacity : 0);
    };
    // Starting from 0 gives a defined answer even if no result is written. The 64 bits are passed
    // on as signed, so a result of 0xFFFFFFFFFFFFFFFF arrives as -1.
    s.intercom.eval_result = [] {
        uint64_t v = 0;
        eval_get_result(&v);
        return int64_t(v);
    };
    s.help.menu_load_file = [] { menu_load_default(system_menus()); };
    s.help.init = help_startup;
    s.help.show = help_show_request;
    s.help.message_text = help_message_text;
    s.help.dialog_string = dialog_string_value;
    s.help.dialog_boolean = dialog_boolean_value;
    // Editor windows: their text coming back and their line reports.
    s.window_input.editor_text = edit_take_piece;
    s.window_input.input_line_edit = edit_line_report;
    s.help.menu_command_item = [](int code) { return menu_event_item(system_menus(), code) ? 1 : 0; };
    s.help.menu_context = [](window_record* w, int x, int y) {
        // Coordinates left of or above the origin become 0; converted directly, -1 would turn into
        // 65535.
        menu_send_context(system_menus(), w, uint16_t(x < 0 ? 0 : x), uint16_t(y < 0 ? 0 : y));
    };
    // Runs last and gets the set by reference, so its entries win over those assigned above.
    print_services_install(s);
    return s;
}

}  // namespace

const service_set& program_services() {
    // Composed on the first call; later calls return the same constant object.
    static const service_set set = compose();
    return set;
}

namespace {

// The menu files' BUTTONS items on window button bars.
window_menu_buttons program_menu_buttons() {
    // Appends label and disabled state to out in menu order, without clearing what the caller
    // already has in it.
    return {[](const window_record* w, std::vector<std::pair<std::string, bool>>& out) {
                for (const menu_button& b : menu_window_buttons(system_menus(), *w))
                    out.emplace_back(b.label, b.disabled);
            },
            [](window_record* w, int index) {
                // The button's window becomes the current one before its item runs, so a command
                // that works on the current window finds this one. The previous current window is
                // not restored here.
                windows().current = w;
                return menu_run_window_button(system_menus(), *w, index);
            }};
}

}  // namespace

void program_services_install() {
    // Copies the complete set over the live record, so a slot that another installer changed
    // earlier would be lost. Installers that adjust single slots have to run after this.
    services() = program_services();
    log_queries().command_log_takes_lines = log_takes_lines;
    window_menu_button_hooks() = program_menu_buttons();
}

}  // namespace ksx

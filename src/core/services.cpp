#include "core/services.h"

#include <cstring>

#include "core/message.h"

namespace ksx {
namespace {

// --- the command language: nothing runs, no tables to activate -----------
int no_execute(const char*) { return 0; }
void no_finish(int) {}
void no_init() {}
// A depth of 0 reads as idle: together with no running script it lets the InterCom dispatcher
// answer message type 6.
int no_guard() { return 0; }
// An empty string, not null, so that callers can read the text without a check.
const char* no_command_text() { return ""; }
void no_device(device_record*) {}
void no_error_position(int*, int*) {}
int no_error_column() { return -1; }
bool typed_by_user() { return false; }
bool scanned_to_end() { return true; }
void nothing() {}
// Returns false and leaves the caller's list as it was; the history list below does the same.
bool no_softkeys(std::vector<softkey_entry>&) { return false; }

// --- window events: nothing is taken ---------------------------------------
bool event_not_taken() { return false; }
bool arrival_not_taken(const uint16_t*, int) { return false; }

// --- the script engine: no script runs --------------------------------------
bool no_script_running() { return false; }
int no_event_handler(const char*) { return 0; }
int no_time_handler() { return 0; }
bool no_macros(const char*) { return false; }
bool no_error_stop() { return false; }
void no_key(uint16_t) {}
void no_area_input(window_record*, const std::string&) {}

// --- the session: no histories, no log --------------------------------------
void no_line(const char*) {}
// Null stands for no such entry, so here a caller does have to check the pointer.
const char* no_history_entry(int) { return nullptr; }
bool no_history_list(std::vector<std::string>&) { return false; }
void no_recent_run(int) {}
void no_recent_add(const char*, const char*) {}
bool no_arg_histories(int, int, const char**) { return false; }
void no_arg_history_add(int, const char*) {}
void no_history_mask(const char*, const char*) {}

// --- help, menus, printing, window input -------------------------------------
void no_help(int, int, int) {}
int item_not_taken(int) { return 0; }
void no_window(window_record*) {}
int no_dialog() { return 0; }
int no_export_begin() { return export_preview; }
void no_export_end(bool) {}
void no_menu_context(window_record*, int, int) {}
void no_editor_text(const uint16_t*, int) {}
void no_input_line_edit(window_record*, const std::string&, int, int, uint32_t) {}
void no_input_line_size(window_record*, int, int, int) {}

// --- windows and the screen update: nothing is shown --------------------------
void no_sound(int) {}
int no_area_write(int, const uint32_t*, int, const char*) { return -1; }
void no_refresh(int) {}
void no_remote_context(const uint8_t*) {}

// --- the file layer: no files ---------------------------------------------------
bool no_file(const char*) { return false; }
// The string passed in stays unchanged, so on false the caller still has its own name.
bool not_resolved(std::string&, const char*) { return false; }
bool not_on_path(std::string&) { return false; }

// --- InterCom and the network peers: nobody listens ---------------------------
void no_send(const intercom_sender&, const uint8_t*, int) {}
// Leaves the sender record unfilled; it must not be used after a false result.
bool no_peer(const char*, intercom_sender*) { return false; }
bool no_pipe(int, const char*, size_t) { return false; }
void no_answer(const uint8_t*, int, const intercom_sender&) {}
void no_ping_answer(const intercom_sender&) {}
// With the default execute returning 0, an evaluate request of a peer is answered as failed with a
// value of 0, and the default send then drops that answer.
int64_t no_eval_result() { return 0; }
int unknown_peer(const char*) { return -1; }
void no_packet(const uint8_t*) {}
void no_reply_merge(uint8_t*) {}
bool no_reply_wait() { return false; }

// --- the debugger: one core; every probe library name gets the empty driver --
std::string no_ether_config(uint8_t record[48]) {
    // Clears the whole record first, so every byte not set below is 0; the caller must provide all
    // 48 bytes.
    std::memset(record, 0, 48);
    record[14] = record[15] = record[16] = record[17] = 2;
    record[46] = 3;
    record[47] = 2;
    return {};
}
// The array parameter is only a pointer, so the size is written out as 7 elements; the caller's
// array must hold that many.
void no_link_counters(uint32_t counters[7]) { std::memset(counters, 0, 7 * sizeof(uint32_t)); }
bool no_ether_config_write(const uint8_t*) { return false; }
std::string no_link_test(int) { return {}; }
int single_core() { return 0; }
void no_abort(int) {}
int empty_probe_driver(const char*) { return 1; }
int no_interface_keyword(const char*) { return 2; }

// --- status: nothing present, nothing run, no zero point moved ------------
int64_t no_zero_point() { return 0; }
int32_t no_exit_code() { return 0; }
bool absent() { return false; }
int32_t no_export_value(int32_t) { return 0; }
void no_export_string(int32_t, char* out, size_t size) {
    // A buffer of size 0 has no room even for the NUL and is left untouched.
    if (size) out[0] = 0;
}
int32_t no_player_run() { return -1; }

void no_quit(int) {}
bool no_message_text(const char*, std::string&, int*) { return false; }
// Without the dialog programs no dialog can be open.
std::string no_dialog_string(const char*) { raise_message("#com_noadlg"); }
// No return statement is needed in either function: the raise leaves by throwing command_abort, so
// the caller never gets a made-up answer.
bool no_dialog_boolean(const char*) { raise_message("#com_noadlg"); }

// The entries inside each group are matched by position, so they must follow the member order of
// the group's struct. Many share a signature, such as the repeated `nothing`, and swapping two of
// those still compiles. A member added in the middle of a struct needs its entry at the same place
// here.
constexpr service_set defaults = {
    .command = {no_execute, no_execute, no_finish, no_init, no_guard, no_command_text, no_command_text, no_device,
                no_device, no_error_position, no_error_column, typed_by_user, scanned_to_end, nothing, no_softkeys,
                nothing},
    .window_event = {event_not_taken, arrival_not_taken},
    .script = {no_script_running, nothing, no_event_handler, no_time_handler, nothing, nothing, nothing, no_macros,
               no_error_stop, no_key, no_area_input, no_script_running, nothing},
    .session = {no_line, no_history_entry, no_history_list, no_recent_run, no_recent_add, no_line, no_line,
                no_arg_histories, no_arg_history_add, no_history_mask},
    .help = {nothing, no_help, nothing, item_not_taken, item_not_taken, no_menu_context, no_message_text,
             no_dialog_string, no_dialog_boolean},
    .print = {nothing, no_window, no_line, nothing, no_window, no_dialog, no_export_begin, no_export_end},
    .window_input = {no_editor_text, no_input_line_edit, no_input_line_size},
    .screen = {nothing, nothing, nothing, nothing, nothing, no_sound, no_area_write, nothing, nothing, no_refresh,
               no_remote_context},
    .file = {nothing, nothing, no_file, no_file, not_resolved, not_on_path},
    .intercom = {no_send, no_peer, no_pipe, no_ping_answer, no_answer, no_answer, nothing, no_eval_result, unknown_peer,
                 no_eval_result},
    .peer = {no_packet, no_reply_merge, nothing, no_reply_wait, nothing},
    .debugger = {single_core, no_abort, empty_probe_driver, no_interface_keyword, nothing, no_ether_config,
                 no_link_counters, no_ether_config_write, no_link_test},
    .status = {no_zero_point, no_exit_code, absent, absent, no_export_value, no_export_string, no_player_run},
    .system = {no_quit, nothing, nothing},
};

// Copied from a constant, so the table is already filled when the constructors of global objects
// in other files run.
service_set g_services = defaults;

}  // namespace

// Gives write access to the live table: a replaced entry takes effect with the next call through
// it.
service_set& services() { return g_services; }
const service_set& service_defaults() { return defaults; }
// Assigns in place, so references to the table or to one of its groups stay valid, but every entry
// installed since the start is lost and has to be installed again.
void services_reset() { g_services = defaults; }

}  // namespace ksx

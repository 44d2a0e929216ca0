// Calls that go up from the runtime (and from the layers above it) into
// subsystems built later on it: the command language, the script engine, the
// session (histories, command log, recent files), help, menus and printing,
// the windows and the screen update, the file layer, InterCom and the
// debugger. Each concern is one typed record of function pointers. Every
// entry always holds a function: the defaults (services_reset) are named
// functions that do nothing, or answer what the system answers without that
// subsystem, so call sites never test an entry. The program installs its
// records once, at start-up (app/program_services); tests install the
// records they exercise, or doubles.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct device_record;
struct window_record;
struct softkey_entry;
struct intercom_sender;

// The command language (cli/): the interpreter, the command line and its
// device tables.
struct command_services {
    // Executes a line as by program (start-up script, remote peers); the
    // interpreter's result, 0 when nothing ran.
    int (*execute)(const char* line);
    // The same behind the current window's device prompt (panel buttons).
    int (*execute_in_window)(const char* line);
    // Finishes the command line (ok = 0: failed) at the main recovery point.
    void (*finish)(int ok);
    // Starts the interpreter and shows the command line's prompt.
    void (*init)();
    // Guarded command calls running now (0: no command is running).
    int (*guard_depth)();
    // The text of the command being run (window titles and window reuse).
    const char* (*current_text)();
    // The help topic of the command being run ("" when none): a window
    // keeps the one of the command that opened it.
    const char* (*current_help_topic)();
    // A device became current (devreg().current): its command tables
    // become active.
    void (*activate_tables)(device_record* dev);
    // The prefix keyword of a device that became current: runs the rest of
    // the line in its top table.
    void (*prefix_execute)(device_record* dev);
    // The line being scanned, as messages and raises see it: the failing
    // span of a "##" key, the failing column (-1 none), whether the running
    // command was executed by program, and whether it came from the command
    // line and was scanned to its end.
    void (*error_position)(int* begin, int* end);
    int (*error_column)();
    bool (*executed_by_program)();
    bool (*command_line_scanned)();
    // First step of every raise: restores a saved nested parse stack.
    void (*restore_nested_parse)();
    // The softkey labels of the current command table; false when there is
    // no command line to label (nothing is sent then).
    bool (*build_softkeys)(std::vector<softkey_entry>& out);
    // After each screen update's last packet (the command line sends its
    // changes in a packet of its own).
    void (*after_screen_update)();
};

// The window-event handler (cli/window_events): takes window, menu and
// command-line items.
struct window_event_services {
    // The current item; true when it was taken.
    bool (*dispatch)();
    // A batch arrived in the queue: true when its first item was handled
    // then and there.
    bool (*on_arrival)(const uint16_t* item, int words);
};

// The script engine (script/).
struct script_services {
    bool (*running)();
    void (*step)();
    // Runs the ON handlers for an event name; non-zero when one ran.
    int (*event)(const char* name);
    // Runs the "TIME" handlers whose time has come; non-zero when one ran.
    int (*time_event)();
    // A raise while a script runs: arm ON ERROR or stop the script.
    void (*error)();
    // Stops the running script (user break; STOP handling first).
    void (*stop)();
    // Single-steps the running script (key item 0x2280).
    void (*single_step)();
    // A line "&name=...": assigns the macro named by the text (the '&' and
    // the name); the expression follows at the scan position. False when
    // there are no macros to assign.
    bool (*macro_assign)(const char* name);
    // A repeated line stops once an error was shown.
    bool (*error_stop)();
    // A key for the script's key input (item 0x620F).
    void (*key)(uint16_t key);
    // A line entered in the input field of an area window.
    void (*area_input)(window_record* w, const std::string& text);
    // The running script waits for the user's choice in a window (a name
    // completion's browser): halted behind its line, single-stepping ended.
    // True when a script was halted.
    bool (*wait_for_choice)();
    // A script halted by wait_for_choice goes on.
    void (*resume)();
};

// The session (hostcmd/): the histories, the command log and the list of
// recent files.
struct session_services {
    // A typed line about to run (HISTORY).
    void (*history_add)(const char* line);
    // The previous (-1) or next (+1) history entry, null when none.
    const char* (*history_step)(int direction);
    // The list of recent commands for the screen side; false when there are
    // no histories (nothing is sent then).
    bool (*history_list)(std::vector<std::string>& out);
    // Runs entry n of the recent list (items 0x4180-0x41FF).
    void (*run_recent)(int n);
    // A typed line that opened a named file ran (the recent files).
    void (*recent_add)(const char* help_name, const char* line);
    // A line that ran (command log), and an encrypted script (its file
    // name) starting: the log gets a comment line naming it and closes.
    void (*command_log)(const char* line);
    void (*command_log_encrypted)(const char* name);
    // The argument histories (address, range, trace find): entry index of
    // list which into *out (null when none). False when there are no
    // argument histories: prompts then show their own text.
    bool (*arg_history_entry)(int which, int index, const char** out);
    void (*arg_history_add)(int which, const char* text);
    // A typed line whose key was read: its newest HISTORY entry becomes the
    // masked text (the key blanked).
    void (*history_mask)(const char* line, const char* masked);
};

// The help system and the menus.
struct help_services {
    void (*init)();
    // Help and tool tips: 0x6214 (code 0), 0x621C (1, item), 0x621D (2,
    // window, item), 0x621E (3), and a help pick on a window (4, its
    // number).
    void (*show)(int code, int a, int b);
    void (*menu_load_file)();
    int (*menu_key_item)(int code);
    int (*menu_command_item)(int code);
    // The user asked for a window's menu (a right click at x, y in pixels
    // of its data area): its local menu is sent.
    void (*menu_context)(window_record* w, int x, int y);
    // The text of a message key from the online help (placeholders as in
    // the message table, their slots in `slots`); false when the help has
    // none, and the message table's text is used.
    bool (*message_text)(const char* key, std::string& text, int* slots);
    // DIALOG.STRING() and DIALOG.BOOLEAN(): the value of the element of the
    // open dialog that has the label; without dialogs "#com_noadlg".
    std::string (*dialog_string)(const char* label);
    bool (*dialog_boolean)(const char* label);
};

// Printing.
struct print_services {
    // The hardcopy item (0x2211).
    void (*hardcopy)();
    void (*window)(window_record* w);
    // A line for the open print job; nothing when none is open.
    void (*line)(const char* text);
    // Closes the printer output when it is open (at the program's end).
    void (*close_output)();
    // The whole contents of a window, page by page (WinPRT /ALL, WinPrint).
    void (*window_all)(window_record* w);
    // 1 when the printer asks for its dialog first: the command line is
    // kept and runs again after the dialog's OK.
    int (*dialog_before_command)();
    // Export of a command's window: reads the file name, makes it the
    // printer's file with the CSV type, and sends the next window the
    // command opens to the printer (export_*); export_end prints that
    // window and closes it (false: the command failed, nothing is printed).
    int (*export_begin)();
    void (*export_end)(bool completed);
};
enum : int { export_preview = 0, export_started = 1, export_dialog = 2 };

// Input that windows of later subsystems take: editor texts (0x620D) and
// window input lines (0x6211 edits, 0x6212 sizes).
struct window_input_services {
    void (*editor_text)(const uint16_t* payload, int words);
    // `line`: the caret's line number (from 1) an editor's report carries,
    // else 0.
    void (*input_line_edit)(window_record* w, const std::string& text, int cursor, int sub, uint32_t line);
    void (*input_line_size)(window_record* w, int width, int height, int field);
};

// The windows and the screen update (screen/) as the runtime drives them.
struct screen_services {
    // The update after every pass, and the poll of length 2.
    void (*update)();
    void (*empty_update)();
    // Everything sent is sent again with the next update.
    void (*reset_sent_state)();
    void (*startup_request)();
    void (*show_busy)();
    void (*sound)(int code);
    // A line of cells into a message area (key: the message key the line
    // came from, null for literal texts); the area, -1 when it does not
    // exist.
    int (*area_write)(int area, const uint32_t* cells, int n, const char* key);
    void (*areas_reset)();
    // The window system asks the screen side for its description; page 0
    // is created and the page list sent.
    void (*windows_init)();
    // Refresh of changed windows (the argument selects windows; 0 = all).
    void (*windows_refresh)(int arg);
    // Screen context of a remote request (class 0x75): sent before its
    // command; all zero after it.
    void (*remote_context)(const uint8_t* context4);
};

// The file layer (files/) as the runtime drives it.
struct file_services {
    void (*layer_init)();
    // After each pass: auto-close files of finished steps, temporary state.
    void (*pass_end)();
    // Host file queries with the system's path conventions ("~~/" ...).
    bool (*is_file)(const char* path);
    bool (*is_directory)(const char* path);
    // The full name of a file in the system directory; false when the name
    // cannot be used.
    bool (*resolve_system)(std::string& out, const char* name);
    // A file that cannot be opened by its name: its name's last component
    // in the directories of the search path (PATH); the path found is
    // written into name. False when no search directory holds it.
    bool (*find_on_path)(std::string& name);
};

// InterCom: the network-peer layer sends, the InterCom commands take the
// answers.
struct intercom_services {
    void (*send)(const intercom_sender& to, const uint8_t* message, int length);
    // A peer name to its address; false when no such peer is known.
    bool (*resolve)(const char* peer, intercom_sender* out);
    // Writes a text to a pipe of the InterCom pipe table; false when that
    // pipe is not open.
    bool (*pipe_write)(int pipe, const char* text, size_t n);
    // The answers, with their sender: only the peer asked answers a wait.
    void (*on_ping_reply)(const intercom_sender& from);                                     // type 1
    void (*on_evaluate_reply)(const uint8_t* message, int length, const intercom_sender& from);  // type 5
    void (*on_done)(const uint8_t* message, int length, const intercom_sender& from);       // types 3 and 9
    void (*on_idle_answer)();                                     // type 7
    // The EVAL value for type 5 answers.
    int64_t (*eval_result)();
    // INTERCOM.PING(): 1 when the peer answered a PING within a second, 0
    // when not, -1 when no such peer is known.
    int (*ping)(const char* peer);
    // INTERCOM.PORT(): the own InterCom port (0 without a network driver).
    int64_t (*own_port)();
};

// The network peers (RCL, ASSIST, IC) as the driver table sees them: shown
// every request and reply when configured; started after the drivers.
struct peer_services {
    void (*mirror_request)(const uint8_t* caller_packet);
    // May merge what the peers answered into the reply (u16 length, data).
    void (*mirror_reply)(uint8_t* reply);
    void (*start)();
    bool (*reply_wait_active)();
    // Takes what the InterCom peers sent into the input queue; runs after
    // every wait for host messages.
    void (*collect)();
};

// The debugger and its probes.
struct debugger_services {
    // The number of the current target core (0 when only one is debugged).
    int (*current_core)();
    // The ABORT item (0x22F0).
    void (*abort_command)(int arg);
    // The probe interface library of a "QXI=" name: 1 when slot 8 is to
    // get the empty driver.
    int (*qxi_select)(const char* name);
    // The first line of a QXI= section, given to the back-end selection: 0
    // an option, 1 a back-end without the probe link (slot 8 gets the empty
    // driver), 2 no interface keyword (the line goes to the probe interface
    // driver like the lines after it).
    int (*interface_line)(const char* line);
    // The time zero point moved (trace and probe zero synchronisation).
    void (*zero_point_moved)();
    // IFCONFIG: reads the probe's Ethernet configuration record (48 bytes;
    // without a device link the fields 0, the four switches 2, the link 3
    // and the duplex 2) and gives the link's text ("100BT", "10BT/HDX",
    // "USB2", ...).
    std::string (*ifconfig_read)(uint8_t record[48]);
    // The link counters by index: RESYNC, RETRY, ERROR, SEND, RECV, COL,
    // KBYTE.
    void (*link_counters)(uint32_t counters[7]);
    // IFCONFIG's Save Configuration: the 32-byte write record; false when
    // no device link carries it.
    bool (*ifconfig_write)(const uint8_t record[32]);
    // IFTEST: runs the tests of the mask (1 DOWNLOAD, 2 UPLOAD, 4 LATENCY,
    // 8 WARP) over the probe link; the result line.
    std::string (*iftest)(int mask);
};

// What the built-in functions of the expression language report of the
// subsystems built on it: the time zero point (ZERO) and the exit code of
// the last host program (OS.RETURN()) of the host commands, whether the
// logic-analyser probe installed its services (SORNIX()) and whether the
// stimulus generator was found (VOR()).
struct status_services {
    int64_t (*zero_point)();
    int32_t (*last_exit_code)();
    bool (*sornix_present)();
    bool (*vor_present)();
    // The JTAG player's last run: export entry n (value, name into out of
    // size bytes) and the exit code (-1 before any run).
    int32_t (*jam_export_value)(int32_t index);
    void (*jam_export_string)(int32_t index, char* out, size_t size);
    int32_t (*jam_exit_code)();
};

// Turning points of the runtime that later subsystems follow.
struct system_services {
    // Ends the system as QUIT does (before devices and drivers close).
    void (*quit)(int code);
    // Once a second while the queue is idle.
    void (*tick)();
    // When the busy state is shown.
    void (*long_operation)();
};

// The installed records, one per concern.
struct service_set {
    command_services command;
    window_event_services window_event;
    script_services script;
    session_services session;
    help_services help;
    print_services print;
    window_input_services window_input;
    screen_services screen;
    file_services file;
    intercom_services intercom;
    peer_services peer;
    debugger_services debugger;
    status_services status;
    system_services system;
};

service_set& services();
// The defaults: what the runtime does without the subsystems.
const service_set& service_defaults();
// Puts the defaults back.
void services_reset();

}  // namespace ksx

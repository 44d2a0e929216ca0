// Calls from the core up into the subsystems built on it: the script
// engine, menus, help and printing, the host commands. The core runs
// without them (every entry may be null); each subsystem installs its
// entries when it starts, and tests install doubles.
#pragma once
#include <cstdint>

namespace ksx {

struct core_hooks {
    // --- command interpreter -------------------------------------------
    // The failing position of the element being scanned ("##" keys).
    void (*error_position)(int* begin, int* end);
    // Column of the failing position on the command line, -1 when none.
    int (*error_column)();
    // The running command was executed by program text.
    bool (*executed_by_program)();
    // The running command came from the command line and was scanned to
    // its end.
    bool (*command_line_scanned)();
    // First step of a raise: restore a saved nested parse stack.
    void (*restore_nested_parse)();
    // Finish the command line (ok = 0: failed) at the main recovery point.
    void (*cmd_finish)(int ok);
    // Execute a command line as by program (start-up script, remote peers).
    void (*cmd_execute)(const char* line);
    // The text of the command being run (window titles and window reuse).
    const char* (*current_command_text)();
    // A line "&name=..." : the script engine assigns the macro named by the
    // text (the '&' and the name); the expression follows at the scan
    // position.
    void (*macro_assign)(const char* name);
    // A typed line about to run (HISTORY), and a line that ran (command log).
    void (*history_add)(const char* line);
    void (*command_log)(const char* line);
    // Closes the command log (before an encrypted script runs).
    void (*command_log_close)();
    // A typed line that opened a named file ran (the list of recent files).
    void (*recent_add)(const char* help_name, const char* line);
    // The script interpreter stops a repeated line once an error was shown.
    bool (*script_error_stop)();

    // --- script engine --------------------------------------------------
    bool (*script_running)();
    void (*script_step)();
    // Runs the ON handlers for an event name; returns non-zero when one ran.
    int (*script_event)(const char* name);
    // Runs the "TIME" handlers when their time has come; non-zero when one ran.
    int (*script_time_event)();
    // A raise while a script runs: arm ON ERROR or stop the script.
    void (*script_error)();
    // Stop the running script (user break, STOP handling first).
    void (*script_stop)();
    // Single-step the running script (key item 0x2280).
    void (*script_single_step)();

    // --- user interface, help, printing -------------------------------
    void (*help_init)();
    void (*menu_load_file)();
    int (*menu_key_item)(int code);
    int (*menu_command_item)(int code);
    void (*print_hardcopy)();

    // --- host commands ------------------------------------------------
    void (*abort_command)(int arg);
    void (*history_run_recent)(int n);
    // Ends the system as QUIT does (exit hooks, drivers closed, exit code).
    void (*quit)(int code);
};

core_hooks& core_hooks_get();
void core_hooks_reset();

}  // namespace ksx

// The command log: every command line the interpreter finishes is written
// to a text file, so that the work can be run again as a script. A flow
// command (IF, GOTO, DO, WAIT again ...) is written as a comment ("// " and
// the line): the commands it caused are logged themselves. Lines of
// encrypted scripts are never written. The LOG group opens, closes,
// suspends and shows the log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct file_handle;

struct command_log_state {
    file_handle* file = nullptr;
    std::string name;
    // 0 logging; above 0 suspended (LOG.OFF); 1 while no log is open.
    int depth = 1;
    // The LOG.OPEN line itself is not logged.
    bool skip_line = false;
    // The lines written since LOG.OPEN, newest last (the LOG.TYPE window).
    std::vector<std::string> lines;
    // Counts every change of the lines (a line kept, the log opened or
    // closed): the LOG.TYPE window redraws when it moved.
    uint64_t changes = 0;
};

command_log_state& command_log();
// Closes the log without writing anything more (tests).
void command_log_reset();
// Called for every line that finished successfully (the command buffer, the
// device prompt included).
void log_write_line(const char* buffer);
// Whether a line finished now may reach the log file (it is open).
bool log_takes_lines();
// Closes the log file if one is open.
void log_close();
// An encrypted script starts: "// encrypted script " and its name is the
// log's last line (its own lines are never logged), then the log closes.
void log_encrypted_script(const char* name);
// Shows "log to NAME" with " OFF" once per suspend level, or "log closed.",
// for typed commands.
void log_show_state();

// The LOG group's records (TYPE is the default) and the "LOG" handler.
extern const command_record log_command_table[];
void log_cmd(const cmd_call& call);

// The most lines the LOG.TYPE window keeps.
constexpr size_t log_view_lines_max = 10000;

}  // namespace ksx

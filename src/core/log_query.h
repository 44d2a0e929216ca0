// Questions about the command log that code below the host commands asks.
// The script engine runs some lines itself, without the interpreter (see
// script/script_direct.h); such a line reaches no command log, so the
// engine first asks whether the log takes lines now. A typed record with a
// named default, installed once by the program, as the service records.
#pragma once

namespace ksx {

struct log_query_services {
    // The command log would write a line finished now.
    bool (*command_log_takes_lines)();
};

log_query_services& log_queries();
// Back to the default (module reset): the log takes lines exactly when a
// command-log service other than the runtime's no-op is installed.
void log_queries_reset();

}  // namespace ksx

// Recovery points. Raising an error throws `command_abort`; a recovery point
// is a try/catch around a guarded command call, the main loop or start-up,
// so the innermost live point always receives the raise. Ending the process
// throws `process_exit`, which only the program's entry catches, so that
// destructors of host resources run on the way out.
#pragma once

namespace ksx {

// Thrown by raise_abort (and only there). Carries nothing: the message has
// already been shown when it is thrown.
struct command_abort {};

// Thrown to end the process with an exit code.
struct process_exit {
    int code;
};

}  // namespace ksx

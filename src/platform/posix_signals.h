// The signals a user or the system sends the program: SIGINT (Ctrl-C) is
// a user break; SIGTERM, SIGHUP and SIGQUIT ask it to end in order, with
// scripts stopped and every file and log flushed and closed. The handlers
// only note the signal; the screen side takes it where it waits for input
// or polls, and turns it into the input items a window system would send.
#pragma once

namespace ksx {

enum class host_signal { none, user_break, end };

// Installs the handlers (without restarting interrupted reads, so a read
// that waits for input returns when a signal comes).
void posix_signals_install();
// The oldest signal not yet taken: a user break before an end.
host_signal posix_signal_take();
// Whether a signal waits to be taken (a read that failed may have been
// interrupted by it).
bool posix_signal_pending();
// Whether an end (SIGTERM, SIGHUP, SIGQUIT) was asked for at any time,
// taken or not: output that cannot go out then is dropped, not waited for.
bool posix_signal_end_requested();
// 128 plus the signal number of the end that was taken, 0 when none was:
// a program ended by a signal says so in its exit status (after ending in
// order), as a shell reports a program killed by it.
int posix_signal_end_status();
// Forgets signals not yet taken (start-up, tests).
void posix_signals_reset();

}  // namespace ksx

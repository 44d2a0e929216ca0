// Standard output of the headless program. A pipe that nobody reads fills
// up, and a plain write then blocks the whole program: neither SIGINT nor
// SIGTERM would be taken until the reader drains it. This stream buffer
// writes what the descriptor takes without blocking; a flush (the program
// polls or waits for input) keeps the rest for later, so input and signals
// are still served. Only while more than a backlog waits does writing wait
// for the reader, in short slices that look at the signals: a user break
// (SIGINT) returns with the rest kept, so that the break reaches the
// running script; an end (SIGTERM, SIGHUP, SIGQUIT) drops what cannot go
// out, so that the program ends in order.
#pragma once
#include <streambuf>

namespace ksx {

// The buffer over file descriptor 1, made once and kept to the end of the
// program (standard streams flush it while the program exits).
std::streambuf* posix_stdout_buffer();
// At the end of the program: writes what still waits, waiting for the
// reader as long as no signal comes (an end drops the rest at once).
void posix_stdout_finish();

}  // namespace ksx

// Named mutexes between the processes of one user: what keeps two
// instances from driving one probe at once. A name is a lock file in the
// program's temporary directory, held by open file description locks, so
// that a process that ends (or dies) lets its locks go:
// - byte 0: a shared lock for every open handle (the name "exists" while
//   another process holds one);
// - byte 1: the exclusive lock of the owner;
// - byte 2: held while a handle is opened, so that two processes that open
//   the name at once see each other.
#pragma once
#include <string>

namespace ksx {

// Opens (creates) the mutex `name` in `dir`: the handle, or -1. *existed
// tells whether another handle of the name was open.
int posix_named_mutex_open(const std::string& dir, const std::string& name, bool* existed);
// Waits up to timeout_ms to own it: 1 owned, 0 not in time or at a user
// break (`user_break` is asked between the tries), -1 on failure.
int posix_named_mutex_wait(int handle, int timeout_ms, bool (*user_break)());
void posix_named_mutex_release(int handle);
// Closes the handle (an owned mutex is released).
void posix_named_mutex_close(int handle);

}  // namespace ksx

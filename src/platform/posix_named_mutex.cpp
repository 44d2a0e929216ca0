/*
 * Builds a mutex between processes from one-byte open file description locks on a file that never
 * holds data. Opening leaves a shared lock that lasts as long as the descriptor; waiting tries for
 * an exclusive lock on another byte until the deadline. Open comes first, since wait, release and
 * close work on the descriptor it returns, and closing that descriptor lets its locks go.
 */
#include "platform/posix_named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace ksx {
namespace {

enum mutex_lock_byte : off_t { mlb_handle = 0, mlb_owner = 1, mlb_opening = 2 };

int mutex_lock(int fd, int command, short type, off_t at) {
    struct flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return fcntl(fd, command, &l);
}

// F_OFD_GETLK reports a conflicting lock of another open file description, so the caller's own
// locks do not count. A failed query reads as not held.
bool mutex_held_elsewhere(int fd, off_t at) {
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

long mutex_clock_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int posix_named_mutex_open(const std::string& dir, const std::string& name, bool* existed) {
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return -1;
    const std::string path = (dir.back() == '/' ? dir : dir + "/") + name;
    // A lock file only: nothing is ever written to it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (mutex_lock(fd, F_OFD_SETLKW, F_WRLCK, mlb_opening) != 0) {
        ::close(fd);
        return -1;
    }
    *existed = mutex_held_elsewhere(fd, mlb_handle);
    const int taken = mutex_lock(fd, F_OFD_SETLK, F_RDLCK, mlb_handle);
    mutex_lock(fd, F_OFD_SETLK, F_UNLCK, mlb_opening);
    if (taken != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int posix_named_mutex_wait(int handle, int timeout_ms, bool (*user_break)()) {
    if (handle < 0) return -1;
    const long deadline = mutex_clock_ms() + timeout_ms;
    for (;;) {
        if (mutex_lock(handle, F_OFD_SETLK, F_WRLCK, mlb_owner) == 0) return 1;
        if (errno != EAGAIN && errno != EACCES) return -1;
        // The deadline is tested after the attempt, so a time-out of 0 still tries once.
        if (mutex_clock_ms() >= deadline || (user_break && user_break())) return 0;
        usleep(10000);
    }
}

void posix_named_mutex_release(int handle) {
    if (handle >= 0) mutex_lock(handle, F_OFD_SETLK, F_UNLCK, mlb_owner);
}

void posix_named_mutex_close(int handle) {
    if (handle >= 0) ::close(handle);
}

}  // namespace ksx

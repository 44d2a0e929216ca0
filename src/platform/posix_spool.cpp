#include "platform/posix_spool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/posix_signals.h"

extern char** environ;

namespace ksx {
namespace {

// A file target is written beside itself (temp names the new file) and
// takes the place of the old one only when the document is complete.
struct spool_handle {
    int fd = -1;
    pid_t child = -1;
    std::string temp, target;
    bool failed = false;
};

// The file a target names (a link's own target), or the name as given
// when nothing exists under it yet.
std::string final_target(const char* target) {
    char resolved[PATH_MAX];
    return realpath(target, resolved) ? std::string(resolved) : std::string(target);
}

// Opens a new file beside the target, with the old file's mode (0644 for a
// new one); -1 when that is not possible.
int open_beside(spool_handle* h, const char* target) {
    h->target = final_target(target);
    const size_t slash = h->target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : h->target.substr(0, slash + 1);
    std::string name = dir + ".~spool.XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat old {};
    fchmod(fd, stat(h->target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    h->temp = name;
    return fd;
}

pid_t spawn(const std::vector<std::string>& words, int stdin_fd) {
    if (words.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return r == 0 ? pid : -1;
}

// How long a spool program may take to end once its input is closed, and
// how long a write may wait for it to read.
constexpr int64_t child_end_ms = 30000;
constexpr int64_t write_stall_ms = 30000;
constexpr int slice_ms = 50;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The exit status of a spool program; -1 when it failed, or when a user
// break, a signal to end or the time limit came first (it is then ended).
int wait_child(pid_t pid) {
    int status = 0;
    const int64_t end = now_ms() + child_end_ms;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (w < 0 && errno != EINTR) return -1;
        if (posix_signal_pending() || now_ms() >= end) break;
        poll(nullptr, 0, slice_ms);
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 10 && waitpid(pid, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, slice_ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return -1;
}

}  // namespace

std::vector<std::string> posix_spool_words(const std::string& line) {
    std::vector<std::string> words;
    std::string w;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) words.push_back(w);
            w.clear();
            any = false;
        } else {
            w += c;
            any = true;
        }
    }
    if (any) words.push_back(w);
    return words;
}

void* posix_spool_open(const char* target) {
    if (!target || !*target) return nullptr;
    auto* h = new spool_handle;
    if (target[0] == '|') {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            delete h;
            return nullptr;
        }
        h->child = spawn(posix_spool_words(target + 1), fds[0]);
        close(fds[0]);
        if (h->child < 0) {
            close(fds[1]);
            delete h;
            return nullptr;
        }
        h->fd = fds[1];
        fcntl(h->fd, F_SETFL, fcntl(h->fd, F_GETFL) | O_NONBLOCK);
        return h;
    }
    // A device or a named pipe is written into as it is; a regular file is
    // replaced whole; anything else is refused.
    struct stat st {};
    if (stat(target, &st) != 0) {
        // Nothing there yet (a link to nothing is refused).
        h->fd = errno == ENOENT && lstat(target, &st) != 0 ? open_beside(h, target) : -1;
    } else if (S_ISREG(st.st_mode)) {
        h->fd = open_beside(h, target);
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        // A named pipe nobody reads is refused at once, not waited for;
        // writes wait in slices (posix_spool_write).
        h->fd = open(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (h->fd < 0) {
        delete h;
        return nullptr;
    }
    return h;
}

long posix_spool_write(void* handle, const void* data, size_t n) {
    auto* h = static_cast<spool_handle*>(handle);
    if (!h || h->fd < 0) return -1;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    // A reader that went away must not end the program.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    int64_t stalled_since = now_ms();
    while (done < n) {
        // A program that stops reading holds the write only until a user
        // break, a signal to end or the stall limit.
        pollfd out{h->fd, POLLOUT, 0};
        const int ready = poll(&out, 1, slice_ms);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (!posix_signal_pending() && now_ms() - stalled_since < write_stall_ms) continue;
            errno = EINTR;
        }
        const ssize_t k = ready > 0 ? write(h->fd, p + done, n - done) : -1;
        if (k > 0) stalled_since = now_ms();
        if (k < 0) {
            if (errno == EAGAIN) continue;
            sigaction(SIGPIPE, &old, nullptr);
            h->failed = true;
            return -1;
        }
        done += size_t(k);
    }
    sigaction(SIGPIPE, &old, nullptr);
    return long(done);
}

int posix_spool_close(void* handle) {
    auto* h = static_cast<spool_handle*>(handle);
    if (!h) return -1;
    if (!h->temp.empty() && (h->failed || fsync(h->fd) != 0)) h->failed = true;
    int r = h->fd >= 0 && close(h->fd) == 0 && !h->failed ? 0 : -1;
    if (!h->temp.empty()) {
        if (r == 0 && rename(h->temp.c_str(), h->target.c_str()) != 0) r = -1;
        if (r != 0) unlink(h->temp.c_str());
    }
    if (h->child > 0 && wait_child(h->child) != 0) r = -1;
    delete h;
    return r;
}

void posix_spool_run(const char* command) {
    const pid_t pid = spawn(posix_spool_words(command ? command : ""), -1);
    if (pid > 0) wait_child(pid);
}

}  // namespace ksx

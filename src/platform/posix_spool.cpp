#include "platform/posix_spool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ksx {
namespace {

struct spool_handle {
    int fd = -1;
    pid_t child = -1;
};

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

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        return h;
    }
    h->fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    while (done < n) {
        const ssize_t k = write(h->fd, p + done, n - done);
        if (k < 0) {
            if (errno == EINTR) continue;
            sigaction(SIGPIPE, &old, nullptr);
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
    int r = h->fd >= 0 && close(h->fd) == 0 ? 0 : -1;
    if (h->child > 0 && wait_child(h->child) != 0) r = -1;
    delete h;
    return r;
}

void posix_spool_run(const char* command) {
    const pid_t pid = spawn(posix_spool_words(command ? command : ""), -1);
    if (pid > 0) wait_child(pid);
}

}  // namespace ksx

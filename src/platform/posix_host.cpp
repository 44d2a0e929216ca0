#include "platform/posix_host.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/bytes.h"
#include "core/config.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/memory.h"
#include "core/memory_hint.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "platform/posix_files.h"
#include "platform/posix_line.h"
#include "platform/posix_serial_service.h"
#include "platform/tick_clock.h"

extern char** environ;

namespace ksx {
namespace {

struct posix_host_state {
    bool pipes = true;
    bool selftest = true;
    std::string shell;
    FILE* output = nullptr;
    bool exit_armed = false;
    serial_service_state serial;  // ports opened through operation 17
};
posix_host_state g_posix_host;

// A host program started with its argument vector, never through assembled
// shell text: in a process group of its own (a user break ends the group),
// standard input ours only when it is a terminal (else /dev/null, so that a
// program never eats the input of a batch run), standard output and error
// the descriptor `out` when not -1. With wait it waits, serving the user
// break; the exit code is 128 + n for a program ended by signal n, as the
// shell reports it.
struct spawn_result {
    bool started = false;
    bool interrupted = false;
    int code = -1;
};

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void posix_sleep(int ms);

spawn_result posix_spawn_argv(const char* const* argv, int out, bool wait) {
    spawn_result r;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t acts;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&acts);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const bool terminal = isatty(0) != 0;
    if (!terminal) posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&acts, out, 1);
        posix_spawn_file_actions_adddup2(&acts, out, 2);
    }
    std::fflush(stdout);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &acts, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&acts);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return r;
    r.started = true;
    if (!wait) return r;
    // A program on our terminal gets it as its foreground while it runs.
    const bool give_terminal = terminal && tcgetpgrp(0) == getpgrp();
    void (*old_ttou)(int) = SIG_DFL;
    if (give_terminal) {
        old_ttou = signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(0, pid);
        kill(-pid, SIGCONT);
    }
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (check_user_break_noshow()) {
            r.interrupted = true;
            kill(-pid, SIGTERM);
            for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) posix_sleep(10);
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        posix_sleep(5);
    }
    if (give_terminal) {
        tcsetpgrp(0, getpgrp());
        signal(SIGTTOU, old_ttou);
    }
    r.code = status == -1 ? -1 : exit_code_of(status);
    return r;
}

int posix_run_program(const char* const* argv, bool wait, int* exit_code) {
    const spawn_result r = posix_spawn_argv(argv, -1, wait);
    if (!r.started) return -1;
    if (wait && exit_code) *exit_code = r.code;
    return wait ? r.code : 0;
}

std::string posix_program_file_name() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "kestrel";
    return std::string(buf, size_t(n));
}

bool posix_file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool posix_is_directory(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The clocks run on the cycle counter where it can be used: the simulator's
// status poll reads the tick count before every slice.
uint32_t posix_ticks() { return uint32_t(monotonic_ns() / 1'000'000u); }

uint32_t posix_time_us(uint32_t* high) {
    const uint64_t us = monotonic_ns() / 1000u;
    if (high) *high = uint32_t(us >> 32);
    return uint32_t(us);
}

void posix_sleep(int ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void close_output() {
    if (g_posix_host.output) {
        std::fclose(g_posix_host.output);
        g_posix_host.output = nullptr;
    }
}

// The output file of a hidden program: created in the temporary directory
// with O_EXCL and O_NOFOLLOW under a fresh name, unlinked at once and handed
// to the program by descriptor; -1 when it cannot be made.
int open_output_file() {
    std::string name = config().temp_dir;
    if (!name.empty() && name.back() != '/') name += '/';
    name += "ksxrunXXXXXX";
    const int fd = mkostemp(name.data(), O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(name.c_str());
    return fd;
}

// host_op_run: runs a host command line as {shell, "-c", line} on our
// console, or with its output collected for the following reads (the modes
// and the reply are in core/driver.h).
void run_command(const driver_request& req, driver_reply& reply) {
    const uint8_t* op = req.operands();
    const size_t n = req.operand_size();
    if (n == 0 || op[0] == host_run_next_piece) {
        if (!g_posix_host.output) {
            reply.set_length(0);
            return;
        }
        uint8_t* d = reply.data();
        const size_t got = std::fread(d + 1, 1, 4096, g_posix_host.output);
        if (std::ferror(g_posix_host.output)) {
            close_output();
            reply.set_text("Error in File");
            return;
        }
        d[0] = host_run_piece;
        reply.set_length(got + 1);
        if (got == 0) close_output();
        return;
    }
    const int mode = op[0];
    const std::string cmd(reinterpret_cast<const char*>(op + 1), strnlen(reinterpret_cast<const char*>(op + 1), n - 1));
    close_output();
    const std::string shell = g_posix_host.shell.empty() ? "/bin/sh" : g_posix_host.shell;
    const char* argv[] = {shell.c_str(), "-c", cmd.c_str(), nullptr};
    const bool collect = mode >= host_run_hidden;
    const int out = collect ? open_output_file() : -1;
    spawn_result r;
    if (!collect || out >= 0) r = posix_spawn_argv(argv, out, true);
    if (out >= 0) {
        if (r.started && lseek(out, 0, SEEK_SET) == 0) g_posix_host.output = fdopen(out, "rb");
        if (!g_posix_host.output) close(out);
    }
    uint8_t d[host_run_reply_size] = {1};
    d[host_run_interrupted] = r.interrupted ? 1 : 0;
    put_u32le(d + host_run_exit_code, uint32_t(r.started ? r.code : -1));
    reply.set_data(d, sizeof d);
}

void time_reply(driver_reply& reply) {
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    uint8_t d[49] = {};
    put_u32le(d, uint32_t(now));
    const int fields[9] = {lt.tm_sec, lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
                           lt.tm_wday, lt.tm_yday, lt.tm_isdst > 0 ? 1 : 0};
    for (int i = 0; i < 9; ++i) put_u16le(d + 4 + 2 * i, uint16_t(fields[i]));
    char text[32];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &lt);
    std::memcpy(d + 22, text, std::strlen(text) + 1);
    reply.set_data(d, sizeof d);
}

void config_line(const char* line, driver_reply& reply) {
    std::string s = line;
    auto starts = [&](const char* p) { return s.rfind(p, 0) == 0; };
    reply.set_length(0);
    if (s == "NOPIPE") g_posix_host.pipes = false;
    else if (s == "NOSELFTEST") g_posix_host.selftest = false;
    else if (starts("SHELL=")) g_posix_host.shell = s.substr(6);
    else if (starts("ID=")) {
        const std::string id = s.substr(3);
        config_state& c = config();
        std::string next = c.instance_id == "ksx" ? id : c.instance_id + id;
        if (!instance_id_acceptable(next))
            reply.set_text("syntax error");
        else c.instance_id = next;
    } else if (starts("SYS=") || starts("TMP=") || starts("HELP=")) {
        const size_t eq = s.find('=');
        std::string dir;
        if (!path_copy_expand(dir, s.substr(eq + 1))) {
            uint8_t d[32] = {};
            std::memcpy(d, "syntax error", 12);
            reply.set_data(d, 32);
            return;
        }
        config_state& c = config();
        if (starts("SYS=")) c.system_dir = dir;
        else if (starts("TMP=")) c.temp_dir = dir;
        else c.help_dir = dir;
    }
}

}  // namespace

std::string posix_default_temp_dir(const std::string& shared_base) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = !shared_base.empty() ? shared_base : std::string(base && *base ? base : "/tmp");
    dir = dir_with_separator(dir) + "ksx-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    struct stat st;
    // The directory must be ours and private; never follow a planted link.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::string();
    if ((st.st_mode & 0077) != 0) chmod(dir.c_str(), 0700);
    return dir + "/";
}

std::string posix_default_system_dir(const std::string& program_dir) {
    // Next to the program, then the build tree's share/ (programs are built
    // in its src/), else the installed place beside bin/.
    static const char* const candidates[] = {"share/", "../share/"};
    for (const char* c : candidates) {
        const std::string dir = program_dir + c;
        struct stat st;
        if (stat((dir + "messages.tsv").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return dir;
    }
    return program_dir + "../share/kestrel/";
}

bool posix_display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

void posix_host_reset() {
    close_output();
    serial_service_close_all(g_posix_host.serial);
    g_posix_host = posix_host_state{};
}

namespace {

// Large pages for a block's whole large pages (transparent huge pages; in
// "madvise" mode only blocks that ask get them).
void posix_dense_hint(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t page = mem_dense_block;
    const uintptr_t first = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t last = (uintptr_t(block) + size) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace

void posix_host_install() {
    mem_set_dense_hint(posix_dense_hint);
    // A write beyond the file-size limit fails with EFBIG and is reported as
    // "file too large", instead of the signal ending the process.
    signal(SIGXFSZ, SIG_IGN);
    host_interface& h = host();
    h.run_program = posix_run_program;
    h.program_file_name = posix_program_file_name;
    h.file_exists = posix_file_exists;
    h.is_directory = posix_is_directory;
    h.path_problem = posix_path_problem;
    h.file_private = posix_file_private;
    posix_clock_install();
    h.sleep_ms = posix_sleep;
}

void posix_clock_install() {
    host_interface& h = host();
    h.ticks_ms = posix_ticks;
    h.time_us = posix_time_us;
}

void host_services_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    (void)state;
    driver_state& dt = drivers();
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_start: {
            if (g_posix_host.shell.empty()) {
                const char* sh = std::getenv("SHELL");
                g_posix_host.shell = sh && *sh ? sh : "/bin/sh";
            }
            return;
        }
        case drv_op_close:
            close_output();
            serial_service_close_all(g_posix_host.serial);
            return;
        case drv_op_config: {
            std::string line(reinterpret_cast<const char*>(req.operands()), req.operand_size());
            line = line.c_str();
            config_line(line.c_str(), reply);
            return;
        }
        case drv_op_info: {
            uint8_t d[88] = {};
            d[0] = 1;
            d[1] = 21;
            d[2] = 38;
            std::memcpy(d + 3, "Linux", 6);
            d[64] = 2;
            d[65] = 0;
            // The description text: four characters, then one per driver
            // slot, its type character ('3' the network peer driver, '5'
            // the fast-download driver), '-' for a slot without a type.
            char text[4 + driver_slots + 1] = "UNIX";
            for (int i = 0; i < driver_slots; ++i) {
                const uint8_t t = i < drivers().started ? drivers().info_type[i] : 0;
                text[4 + i] = t > ' ' && t < 0x7F ? char(t) : '-';
            }
            std::memcpy(d + 66, text, sizeof text - 1);  // the field holds 21 bytes
            reply.set_data(d, sizeof d);
            return;
        }
        case host_op_exit: {
            const int code = req.operand_size() >= 4 ? int(get_u32le(req.operands())) : 0;
            drivers_close_all(0);
            throw process_exit{code};
        }
        case host_op_run: run_command(req, reply); return;
        case host_op_time: time_reply(reply); return;
        case host_op_exit_arm: g_posix_host.exit_armed = true; return;
        case host_op_exit_armed:
            if (g_posix_host.exit_armed) {
                const int code = req.operand_size() >= 4 ? int(get_u32le(req.operands())) : 0;
                drivers_close_all(0);
                throw process_exit{code};
            }
            return;
        case host_op_args: {
            // The arguments behind the start-up script name.
            const std::vector<std::string>& a = config().args;
            uint8_t* d = reply.data();
            size_t pos = 2;
            const int count = a.empty() ? 0 : int(a.size()) - 1;
            put_u16le(d, uint16_t(count));
            for (size_t i = 1; i < a.size(); ++i) {
                const size_t n = a[i].size() + 1;
                if (pos + n > reply.capacity) break;
                std::memcpy(d + pos, a[i].c_str(), n);
                pos += n;
            }
            reply.set_length(pos);
            return;
        }
        case host_op_env: {
            std::string name(reinterpret_cast<const char*>(req.operands()), req.operand_size());
            name = name.c_str();
            if (const char* v = std::getenv(name.c_str())) reply.set_data(v, std::strlen(v) + 1);
            return;
        }
        case host_op_ip: {
            const uint32_t own = posix_own_address();
            if (own) {
                uint8_t b[4];
                put_u32le(b, own);
                reply.set_data(b, 4);
            }
            return;
        }
        case host_op_serial: serial_service_request(g_posix_host.serial, req.operands(), req.operand_size(), reply); return;
        case host_op_adapter: {
            uint8_t d[8];
            if (host_mac_address(d)) reply.set_data(d, 8);
            return;
        }
        case host_op_versions: {
            // Pairs of texts: the host's title and system, then the
            // operating system's release and machine.
            struct utsname u {};
            uname(&u);
            std::string text = std::string("Apr 15 2006   Host") + '\0' + "Linux" + '\0' + "Operating system" + '\0' +
                               u.sysname + " " + u.release + " " + u.machine + '\0';
            reply.set_data(text.data(), text.size());
            return;
        }
        case host_op_node: {
            // The text the screen side keeps for the host: its node name.
            char name[256] = {};
            if (gethostname(name, sizeof name - 1) == 0) reply.set_data(name, std::strlen(name));
            return;
        }
        case host_op_screen_poll:
        case host_op_screen_poll_last:
        case host_op_screen_packet:
            // Screen polls and screen messages go on to the screen driver.
            if (dt.table[drv_screen]) dt.table[drv_screen](req, reply, dt.state[drv_screen]);
            return;
        case host_op_remote_reply:
        case host_op_remote_reply_slot: {
            // The reply goes on to the peer; the answer says whether input
            // is waiting.
            const uint8_t* o = req.operands();
            const size_t n = req.operand_size();
            const int slot = req.op() == host_op_remote_reply_slot ? (n > 0 ? o[0] : -1) : -1;
            const size_t at = req.op() == host_op_remote_reply_slot ? 1 : 0;
            if (n >= at + 2) host().remote_reply(slot, get_u16le(o + at), o + at + 2, n - at - 2);
            uint8_t d[6];
            put_u16le(d, 0);
            put_u16le(d + 2, 0xFF);
            if (drivers_input_pending()) {
                put_u16le(d + 4, item_idle);
                reply.set_data(d, 6);
            } else {
                reply.set_data(d, 4);
            }
            return;
        }
        case host_op_link_status: return;
        case host_op_selftest: {
            const uint8_t r = g_posix_host.selftest ? 0 : 1;
            reply.set_data(&r, 1);
            return;
        }
        default: return;
    }
}

const char* posix_path_problem(const char* path) {
    struct stat st;
    if (!path || !*path) return nullptr;
    if (stat(path, &st) != 0) return errno == ELOOP ? "too many links" : nullptr;
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return nullptr;
}

int posix_file_private(const char* path) {
    struct stat st;
    if (!path || !*path) return 0;
    if (lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return -1;
    return 1;
}

int posix_wait_readable(int fd, int ms) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    const int r = poll(&p, 1, ms < 0 ? 0 : ms);
    return r > 0 ? 1 : 0;
}

}  // namespace ksx

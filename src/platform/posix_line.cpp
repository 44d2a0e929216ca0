// Terminal ports, stream and datagram sockets behind the stub and monitor
// back-ends.
#include "platform/posix_line.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/posix_signals.h"

namespace ksx {

namespace {

// Holds the error number of the last failure noted here, which posix_line_last_errno hands out.
// Success does not clear it, and posix_line_apply may leave one from a modem-line call whose
// failure it ignores, so it means something only right after a failed call.
int last_errno = 0;

// Call it before close() or any other call that may change errno. It returns -1 so that a failing
// function can return its result directly.
int fail_errno() {
    last_errno = errno;
    return -1;
}

// Uses the monotonic clock, so a deadline built from it does not move when the wall clock is set.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every wait on a peer is a user-break point: it waits in slices, and a
// SIGINT, SIGTERM or SIGHUP that came meanwhile ends it as a time-out (the
// screen side takes the signal next). 1 when the descriptor is ready (its
// events in *revents), 0 at the end or on a signal, -1 on an error.
constexpr int wait_slice_ms = 200;

// `end` is a moment on the now_ms() clock, not a duration, so repeated calls with the same value
// share one time-out. With 450 ms left, the polls last at most 200, 200 and 50 ms. A deadline
// already past returns 0 without polling, so callers try their transfer first and wait only
// afterwards.
int wait_fd(int fd, short events, int64_t end, short* revents = nullptr) {
    for (;;) {
        if (posix_signal_pending()) return 0;
        const int64_t left = end - now_ms();
        if (left <= 0) return 0;
        // poll also reports POLLERR, POLLHUP and POLLNVAL unasked, so a result of 1 does not prove
        // that the requested event came. Callers that care look at *revents.
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(left < wait_slice_ms ? left : wait_slice_ms));
        if (r < 0 && errno != EINTR) return fail_errno();
        if (r > 0) {
            if (revents) *revents = p.revents;
            return 1;
        }
    }
}

// How long a connect to a stub may take: a port whose listener never
// accepts would otherwise hold the program for the kernel's retries.
constexpr int connect_timeout_ms = 5000;

// A non-blocking connect finished within the connect time-out; 0 or -1.
int connect_within(int fd, const sockaddr* sa, socklen_t len) {
    // The descriptor must be non-blocking before connect, otherwise the kernel's own time-out
    // would apply instead of connect_timeout_ms.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, sa, len) == 0) return 0;
    // After EINTR the connect goes on in the background, just as after EINPROGRESS, so both cases
    // wait for its end instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return fail_errno();
    // A user signal and a poll error end up here too, and all are recorded as ETIMEDOUT.
    if (wait_fd(fd, POLLOUT, now_ms() + connect_timeout_ms) <= 0) {
        last_errno = ETIMEDOUT;
        return -1;
    }
    // Being writable only says that the attempt has ended. SO_ERROR says how: 0 for connected, or
    // the reason, such as ECONNREFUSED.
    int err = 0;
    socklen_t n = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return fail_errno();
    if (err != 0) {
        last_errno = err;
        return -1;
    }
    return 0;
}

bool word_equal(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The handshake and toggle words count only where the caller allows them. *out stays unchanged
// when the word is refused.
bool parse_on_off(const std::string& v, int* out, bool allow_hs, bool allow_tg) {
    if (word_equal(v, "on")) *out = control_on;
    else if (word_equal(v, "off")) *out = control_off;
    else if (allow_hs && word_equal(v, "hs")) *out = control_handshake;
    else if (allow_tg && word_equal(v, "tg")) *out = control_toggle;
    else return false;
    return true;
}

// Accepts plain decimal digits only: no sign, blank or empty text. The limit of nine digits keeps
// the largest value at 999999999, which fits a 32-bit int, so the sum below cannot overflow.
bool parse_int(const std::string& v, int* out) {
    if (v.empty() || v.size() > 9) return false;
    int n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *out = n;
    return true;
}

// Terminal speeds by baud rate.
struct speed_entry {
    int baud;
    speed_t speed;
};
// A rate missing from this table is refused both by line_settings_parse and by
// settings_to_termios, so a new rate needs only an entry here.
constexpr speed_entry speed_table[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speed_of(int baud, speed_t* out) {
    for (const auto& e : speed_table)
        if (e.baud == baud) {
            *out = e.speed;
            return true;
        }
    return false;
}

// Reads the status flags first and adds O_NONBLOCK, so the other flags of the descriptor survive.
void set_cloexec_nonblock(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int connect_tcp(const std::string& host, int port) {
    uint32_t addr = 0;
    std::string suffix;
    if (!posix_resolve(host.empty() ? "127.0.0.1" : host.c_str(), &addr, &suffix)) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_errno();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(addr);
    if (connect_within(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    // Turns off the collecting of small writes, so that a short packet leaves at once instead of
    // waiting for the acknowledgement of the one before.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    set_cloexec_nonblock(fd);
    return fd;
}

int connect_unix(const std::string& path, int type = SOCK_STREAM) {
    sockaddr_un sa{};
    // The path must leave room for its ending zero, which the copy below includes. A longer path
    // is refused without touching last_errno.
    if (path.size() >= sizeof sa.sun_path) return -1;
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_errno();
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect_within(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    set_cloexec_nonblock(fd);
    return fd;
}

// Raw 8-bit terminal: no echo, no line editing, no translation, reads
// return what is there.
void make_raw(termios& t) {
    cfmakeraw(&t);
    // cfmakeraw does not clear all of these, IXOFF and IXANY among them. Without this, flow
    // control left on the port by an earlier user would stay on even when the settings ask for
    // none.
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | IGNBRK | BRKINT | PARMRK | ISTRIP | INPCK);
    // CLOCAL ignores the carrier line, so a cable without it still works; CREAD enables the
    // receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // With both values 0 a read returns at once, giving 0 when nothing is there. posix_line_read
    // relies on this and does its waiting with poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Expects t as make_raw left it, because XON/XOFF is only ever switched on here. An unknown baud
// rate returns false before t is changed.
bool settings_to_termios(const line_settings& s, termios& t) {
    speed_t sp;
    if (!speed_of(s.baud, &sp)) return false;
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    // These fields are cleared first because the cases below only add bits; old parity or size
    // bits would otherwise mix with the new ones.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case parity_even: t.c_cflag |= PARENB; break;
    case parity_odd: t.c_cflag |= PARENB | PARODD; break;
    // CMSPAR makes the parity bit constant: 0 (space) without PARODD, 1 (mark) with it.
    case parity_space: t.c_cflag |= PARENB | CMSPAR; break;
    case parity_mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    default: break;
    }
    // One and a half stop bits exist only with five data bits; more than
    // one is two here.
    if (s.stop_bits_x2 > 2) t.c_cflag |= CSTOPB;
    // termios has one flag for both directions of RTS/CTS flow control, so either setting turns on
    // the pair.
    if (s.cts_flow || s.rts == control_handshake) t.c_cflag |= CRTSCTS;
    if (s.xon_xoff) t.c_iflag |= IXON | IXOFF;
    return true;
}

}  // namespace

// Reads key=value words split at white space and stores each as soon as it is accepted. "baud=9600
// parity=x" therefore sets the baud rate, then returns false with "parity=x" in *bad. A caller
// that needs all or nothing must pass a copy, as posix_line_open does with its local settings.
// Null or empty text succeeds and changes nothing.
bool line_settings_parse(const char* text, line_settings& s, std::string* bad) {
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        std::string word(start, p);
        size_t eq = word.find('=');
        std::string key = eq == std::string::npos ? word : word.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        // A word without '=' is an error, even when it is a known key.
        bool ok = eq != std::string::npos;
        if (ok) {
            int n = 0;
            int c = 0;
            if (word_equal(key, "baud")) {
                speed_t sp;
                // The speed code is looked up only to check that the rate exists;
                // settings_to_termios looks it up again when the line is set.
                ok = parse_int(v, &n) && speed_of(n, &sp);
                if (ok) s.baud = n;
            } else if (word_equal(key, "parity")) {
                if (v.size() != 1) ok = false;
                else switch (toupper(static_cast<unsigned char>(v[0]))) {
                    case 'N': s.parity = parity_none; break;
                    case 'E': s.parity = parity_even; break;
                    case 'O': s.parity = parity_odd; break;
                    case 'S': s.parity = parity_space; break;
                    case 'M': s.parity = parity_mark; break;
                    default: ok = false;
                    }
            } else if (word_equal(key, "data")) {
                ok = parse_int(v, &n) && n >= 5 && n <= 8;
                if (ok) s.data_bits = n;
            } else if (word_equal(key, "stop")) {
                // The count is stored doubled so that 1.5 stays an integer: 1 gives 2, 1.5 gives
                // 3, 2 gives 4.
                if (v == "1") s.stop_bits_x2 = 2;
                else if (v == "1.5") s.stop_bits_x2 = 3;
                else if (v == "2") s.stop_bits_x2 = 4;
                else ok = false;
            } else if (word_equal(key, "dtr")) {
                ok = parse_on_off(v, &c, true, false);
                if (ok) s.dtr = c;
            } else if (word_equal(key, "rts")) {
                ok = parse_on_off(v, &c, true, true);
                if (ok) s.rts = c;
            } else if (word_equal(key, "xon")) {
                ok = parse_on_off(v, &c, false, false);
                if (ok) s.xon_xoff = c == control_on;
            } else if (word_equal(key, "octs")) {
                ok = parse_on_off(v, &c, false, false);
                if (ok) s.cts_flow = c == control_on;
            } else if (word_equal(key, "odsr")) {
                ok = parse_on_off(v, &c, false, false);
                if (ok) s.dsr_flow = c == control_on;
            } else if (word_equal(key, "idsr") || word_equal(key, "to")) {
                // The value must still be a valid on or off, but nothing is stored.
                ok = parse_on_off(v, &c, false, false);  // no counterpart here
            } else {
                ok = false;
            }
        }
        if (!ok) {
            if (bad) *bad = word;
            return false;
        }
    }
    return true;
}

// Tries the forms in a fixed order: COMn, host:port, then a path, which may name a socket. It
// never fails; whatever fits no other form becomes a path, and opening it decides.
line_target line_target_of(const char* word) {
    line_target t;
    std::string w = word ? word : "";
    if (w.size() > 3 && strncasecmp(w.c_str(), "COM", 3) == 0) {
        int n = 0;
        // Numbers start at 1 here and at 0 in the device names, so COM3 becomes /dev/ttyS2. COM0
        // falls through to the path case, and "COM3:5000" falls through to host COM3, port 5000.
        if (parse_int(w.substr(3), &n) && n >= 1) {
            t.path = "/dev/ttyS" + std::to_string(n - 1);
            return t;
        }
    }
    size_t colon = w.rfind(':');
    // A leading '/' always means a path, so a device name containing a colon is not taken for a
    // host.
    if (!w.empty() && w[0] != '/' && colon != std::string::npos) {
        int port = 0;
        // A port outside 1 to 65535 does not count as host:port, and the whole word is then
        // treated as a path.
        if (parse_int(w.substr(colon + 1), &port) && port > 0 && port < 65536) {
            t.kind = line_kind_stream;
            t.host = w.substr(0, colon);
            t.port = port;
            return t;
        }
    }
    struct stat st;
    if (stat(w.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        t.kind = line_kind_stream;
        t.unix_socket = true;
    }
    t.path = w;
    return t;
}

// Returns a non-blocking descriptor that the caller closes with posix_line_close, or -1 with a
// text in *error. *kind is set even on failure. For a stream the control string is not looked at
// and *settings stays unchanged.
int posix_line_open(const char* word, const char* control_string, int* kind, line_settings* settings,
                    std::string* error) {
    line_target t = line_target_of(word);
    if (kind) *kind = t.kind;
    if (t.kind == line_kind_stream) {
        int fd = t.unix_socket ? connect_unix(t.path) : connect_tcp(t.host, t.port);
        if (fd < 0 && error) *error = "Cannot open communication port";
        return fd;
    }
    line_settings s;
    std::string bad;
    // O_NONBLOCK keeps the open from waiting for a carrier on a serial line, and O_NOCTTY keeps
    // the port from becoming the program's controlling terminal.
    int fd = open(t.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail_errno();
        if (error) *error = "Cannot open communication port";
        return -1;
    }
    // A path that opens but is no terminal, such as a plain file, is refused here, before any
    // terminal call.
    if (!isatty(fd)) {
        close(fd);
        if (error) *error = "Cannot open communication port";
        return -1;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        // The error is noted before close, which could change errno.
        fail_errno();
        close(fd);
        if (error) *error = "Cannot get com parameters";
        return -1;
    }
    // The text is parsed completely before the port is touched, so a bad control string leaves the
    // port's settings as they were.
    if (!line_settings_parse(control_string, s, &bad) || posix_line_apply(fd, s) != 0) {
        close(fd);
        if (error) *error = "Cannot set communication parameters";
        return -1;
    }
    if (settings) *settings = s;
    return fd;
}

// Starts from the port's present settings, makes them raw, then lays the requested ones over them.
// The order matters: make_raw would wipe the flow control and character size set by
// settings_to_termios.
int posix_line_apply(int fd, const line_settings& s) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) return fail_errno();
    make_raw(tio);
    if (!settings_to_termios(s, tio)) return -1;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail_errno();
    // DTR and RTS at the levels asked; terminals without modem lines
    // (pseudo-terminals) keep none, which is no failure here.
    int mask = 0, bits = 0;
    // A line under handshake is left out of the mask, so posix_line_modem_set does not change its
    // level.
    if (s.dtr != control_handshake) {
        mask |= modem_dtr;
        if (s.dtr == control_on) bits |= modem_dtr;
    }
    // With CTS flow control on, the terminal driver runs RTS itself, so no fixed level is forced
    // on it.
    if (s.rts != control_handshake && !s.cts_flow) {
        mask |= modem_rts;
        if (s.rts == control_on) bits |= modem_rts;
    }
    posix_line_modem_set(fd, mask, bits);
    return 0;
}

void posix_line_close(int fd) {
    if (fd >= 0) close(fd);
}

// Returns the number of bytes read, 0 on a time-out or signal, -1 on an error or a closed peer.
// The read comes before the wait, so a time-out of 0 still fetches what has already arrived.
int posix_line_read(int fd, uint8_t* buf, int max, int timeout_ms) {
    if (fd < 0 || max <= 0) return -1;
    int64_t end = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        ssize_t n = read(fd, buf, size_t(max));
        if (n > 0) return int(n);
        if (n == 0 && !isatty(fd)) {
            // End of file: the peer closed the socket.
            last_errno = 0;
            // The error number 0 lets a caller tell a closed peer from a real failure, since both
            // return -1.
            return -1;
        }
        // A raw terminal reads 0 when nothing is there.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail_errno();
        short revents = 0;
        const int r = wait_fd(fd, POLLIN, end, &revents);
        if (r <= 0) return r;
        // When POLLIN is set too, the loop reads again first, so data that came before the error
        // is not lost.
        if ((revents & (POLLERR | POLLNVAL)) && !(revents & POLLIN)) return -1;
        if ((revents & POLLHUP) && !(revents & POLLIN)) {
            // A pseudo-terminal without its other side open hangs up; no
            // data will come before the time-out (a signal still ends the
            // wait).
            while (!posix_signal_pending() && end - now_ms() > 0) {
                // The hang-up makes poll return at once, so going back to wait_fd would spin.
                // Sleeping in slices lets a signal end the wait within about 200 ms.
                const int64_t rest = std::min<int64_t>(end - now_ms(), wait_slice_ms);
                timespec ts{time_t(rest / 1000), long(rest % 1000) * 1000000L};
                nanosleep(&ts, nullptr);
            }
            return 0;
        }
    }
}

// Returns n when everything went out, else -1. After a time-out or signal part of the buffer may
// already be sent, and the return value does not say how much.
int posix_line_write(int fd, const uint8_t* buf, int n, int timeout_ms) {
    if (fd < 0) return -1;
    int done = 0;
    int64_t end = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    while (done < n) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process. Terminals refuse send with ENOTSOCK and take the plain write below.
        ssize_t w = send(fd, buf + done, size_t(n - done), MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK) w = write(fd, buf + done, size_t(n - done));
        if (w > 0) {
            done += int(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail_errno();
        if (wait_fd(fd, POLLOUT, end) <= 0) return -1;
    }
    return n;
}

void posix_line_discard_input(int fd) {
    if (fd < 0) return;
    if (isatty(fd)) tcflush(fd, TCIFLUSH);
    uint8_t buf[512];
    // Empties sockets, which tcflush does not cover. The descriptor must be non-blocking, or the
    // last read would wait for new data.
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// `mask` names the lines to change and `bits` their new levels: a mask of both with only modem_dtr
// in bits raises DTR and lowers RTS. The present state is read first so that the other modem lines
// keep theirs.
int posix_line_modem_set(int fd, int mask, int bits) {
    int cur = 0;
    if (ioctl(fd, TIOCMGET, &cur) != 0) return fail_errno();
    if (mask & modem_dtr) cur = (bits & modem_dtr) ? (cur | TIOCM_DTR) : (cur & ~TIOCM_DTR);
    if (mask & modem_rts) cur = (bits & modem_rts) ? (cur | TIOCM_RTS) : (cur & ~TIOCM_RTS);
    if (ioctl(fd, TIOCMSET, &cur) != 0) return fail_errno();
    return 0;
}

int posix_line_modem_get(int fd) {
    int cur = 0;
    if (ioctl(fd, TIOCMGET, &cur) != 0) return fail_errno();
    return ((cur & TIOCM_DTR) ? modem_dtr : 0) | ((cur & TIOCM_RTS) ? modem_rts : 0);
}

// Returns the controlling side, owned by the caller; the other program opens the path given in
// *terminal_path.
int posix_pty_open(std::string* terminal_path) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
        fail_errno();
        close(fd);
        return -1;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        close(fd);
        return -1;
    }
    termios tio;
    // Raw mode is set before the path is handed out, so that bytes written early are not echoed
    // back or translated. A failure here does not fail the open.
    if (tcgetattr(fd, &tio) == 0) {
        make_raw(tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    set_cloexec_nonblock(fd);
    if (terminal_path) *terminal_path = name;
    return fd;
}

// --- sockets ----------------------------------------------------------------

bool posix_resolve(const char* name, uint32_t* address, std::string* suffix) {
    // A null or empty name stands for this machine and is replaced by its host name;
    // posix_own_address uses this.
    std::string n = name ? name : "";
    if (n.empty()) {
        char host[256];
        if (gethostname(host, sizeof host) != 0) {
            if (suffix) *suffix = "";
            return false;
        }
        // gethostname need not end a cut-off name with a zero, so one is forced.
        host[sizeof host - 1] = 0;
        n = host;
    }
    // Four decimal numbers that are not all 0.
    unsigned a, b, c, d;
    char tail;
    if (sscanf(n.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 && c < 256 &&
        d < 256 && (a | b | c | d) != 0 && strspn(n.c_str(), "0123456789.") == n.size()) {
        *address = (a << 24) | (b << 16) | (c << 8) | d;
        return true;
    }
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid. The first address of
    // the list is taken.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    int r = getaddrinfo(n.c_str(), nullptr, &hints, &res);
    if (r != 0 || !res) {
        if (suffix) {
            switch (r) {
            case EAI_NONAME: *suffix = " (HOST_NOT_FOUND)"; break;
            case EAI_AGAIN: *suffix = " (TRY_AGAIN)"; break;
            case EAI_FAIL: *suffix = " (NO_RECOVERY)"; break;
#ifdef EAI_NODATA
            case EAI_NODATA: *suffix = " (NO_DATA)"; break;
#endif
            default: *suffix = ""; break;
            }
        }
        if (res) freeaddrinfo(res);
        return false;
    }
    *address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return true;
}

// Returns 0 when the host name cannot be resolved, so callers can test the result as a flag.
uint32_t posix_own_address() {
    uint32_t a = 0;
    std::string suffix;
    if (!posix_resolve(nullptr, &a, &suffix)) return 0;
    return a;
}

// Unlisted errors give an empty string, never null, so the result can be appended to a message
// without a test.
const char* posix_error_suffix(int err) {
    switch (err) {
    case EINTR: return " (INTR)";
    case EMFILE: return " (WSAEMFILE)";
    case EINPROGRESS: return " (INPROGRESS)";
    case EPROTOTYPE: return " (WSAEPROTOTYPE)";
    case EPROTONOSUPPORT: return " (WSAEPROTONOSUPPORT)";
    case ESOCKTNOSUPPORT: return " (WSAESOCKTNOSUPPORT)";
    case EAFNOSUPPORT: return " (WSAEAFNOSUPPORT)";
    case ENETDOWN: return " (NETDOWN)";
    case ENOBUFS: return " (WSAENOBUFS)";
    default: return "";
    }
}

int posix_line_last_errno() { return last_errno; }

// Port 0 lets the system choose one, and *bound_port tells which. create_text and bind_text start
// the error messages and must not be null when `error` is given.
int posix_udp_open(uint32_t local, int port, int buffer_size, int* bound_port, std::string* error,
                   const char* create_text, const char* bind_text) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fail_errno();
        if (error) *error = std::string(create_text) + posix_error_suffix(last_errno);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(local);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        fail_errno();
        close(fd);
        if (error) *error = std::string(bind_text) + posix_error_suffix(last_errno);
        return -1;
    }
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        fail_errno();
        close(fd);
        if (error) *error = "cannot identify port";
        return -1;
    }
    if (bound_port) *bound_port = ntohs(sa.sin_port);
    const struct {
        int opt;
        const char* text;
    } bufs[] = {{SO_RCVBUF, "cannot alloc buffer for rcvsocket"}, {SO_SNDBUF, "cannot alloc buffer for sndsocket"}};
    for (const auto& b : bufs) {
        int have = 0;
        socklen_t l = sizeof have;
        getsockopt(fd, SOL_SOCKET, b.opt, &have, &l);
        // Buffers are only ever enlarged. The kernel may grant less than asked without an error,
        // and this is not checked here; posix_udp_receive_buffer does check it.
        if (have < buffer_size && setsockopt(fd, SOL_SOCKET, b.opt, &buffer_size, sizeof buffer_size) != 0) {
            fail_errno();
            close(fd);
            if (error) *error = b.text;
            return -1;
        }
    }
    return fd;
}

// Finds which local address the system would use towards `remote`. Connecting a datagram socket
// sends nothing; it only picks the route, and getsockname then shows the address chosen. Returns 0
// when there is no route.
uint32_t posix_udp_route_address(uint32_t remote, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port ? port : 9));
    sa.sin_addr.s_addr = htonl(remote);
    uint32_t out = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) out = ntohl(sa.sin_addr.s_addr);
    }
    close(fd);
    return out;
}

// Fixes the peer of a datagram socket. Afterwards posix_udp_send can be called with address 0, and
// datagrams from other senders are no longer delivered.
int posix_udp_connect(int fd, uint32_t address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail_errno();
    return 0;
}

namespace {
int probe_diag_fd = -1;
}  // namespace

// Creates the log in the current directory, emptying an old one, but not through a symbolic link.
// A call while it is already open keeps the file and its contents.
bool posix_probe_diag_open() {
    if (probe_diag_fd < 0)
        probe_diag_fd = ::open("diag.ksx", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    return probe_diag_fd >= 0;
}

void posix_probe_diag_write(const char* text) {
    if (probe_diag_fd < 0) return;
    // The log is best effort: a full disk loses lines, not requests.
    if (::write(probe_diag_fd, text, std::strlen(text)) < 0) return;
}

void posix_probe_diag_close() {
    if (probe_diag_fd >= 0) ::close(probe_diag_fd);
    // Back to -1, so that a second close does nothing and the next open starts a new log.
    probe_diag_fd = -1;
}

bool posix_udp_receive_buffer(int fd, int bytes) {
    int have = 0;
    socklen_t l = sizeof have;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &have, &l) == 0 && have >= bytes) return true;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        fail_errno();
        return false;
    }
    // Read back because the kernel can cap the size silently. Linux also reports twice the value
    // set: after asking for 100000 it shows 200000 unless capped.
    l = sizeof have;
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &have, &l) == 0 && have >= bytes;
}

// Without this option the system refuses to send to a broadcast address.
int posix_udp_enable_broadcast(int fd) {
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail_errno();
    return 0;
}

// Address 0 means the peer set by posix_udp_connect, and the port is then ignored. There is no
// waiting: on a non-blocking socket a full send buffer counts as a failure.
int posix_udp_send(int fd, uint32_t address, int port, const uint8_t* buf, int n) {
    ssize_t w;
    if (address == 0) {
        w = send(fd, buf, size_t(n), MSG_NOSIGNAL);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(address);
        w = sendto(fd, buf, size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (w != n) return fail_errno();
    return n;
}

// Returns 0 on a time-out, on a signal and for an empty datagram alike; only the last one fills
// *from and *from_port. A datagram longer than max is cut and its rest is lost.
int posix_udp_receive(int fd, uint8_t* buf, int max, int timeout_ms, uint32_t* from, int* from_port) {
    int64_t end = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(fd, buf, size_t(max), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
        if (n >= 0) {
            if (from) *from = ntohl(sa.sin_addr.s_addr);
            if (from_port) *from_port = ntohs(sa.sin_port);
            return int(n) > 0 ? int(n) : 0;
        }
        // A datagram refused by the peer (ICMP) shows as ECONNREFUSED on a
        // connected socket: nothing arrived.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) return fail_errno();
        // `end` was fixed before the loop, so refused datagrams and interruptions do not lengthen
        // the total wait.
        const int r = wait_fd(fd, POLLIN, end);
        if (r <= 0) return r;
    }
}

// A sequenced-packet socket keeps message limits, so each send arrives as one unit, unlike on the
// stream sockets above.
int posix_packet_connect(const char* path) { return connect_unix(path, SOCK_SEQPACKET); }

}  // namespace ksx

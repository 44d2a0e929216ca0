/*
 * Two jobs share the one process-wide state g_pdf_link: exchanging datagrams on the loopback
 * address and starting an external PDF viewer. A sender calls pdf_link_open, which takes the
 * destination port from the rendezvous file, and then pdf_link_send. A listener calls
 * pdf_link_listen, which publishes its port in such a file, then pdf_link_receive, pdf_link_check
 * and, to answer, pdf_link_send. Both ends use the same socket field, so opening one end closes
 * the other. pdf_viewer_start splits the viewer command into words, finds the program, tries the
 * plug-in copy, fills in the placeholders and spawns the process.
 */
#include "platform/pdf_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/bytes.h"
#include "codec/crc32.h"

// Handed to posix_spawn so that the viewer inherits this process's environment.
extern char** environ;

namespace ksx {

namespace {

pdf_link_state g_pdf_link;

// Both ends run on this host: the loopback address.
constexpr uint32_t local_address = INADDR_LOOPBACK;

// Takes the port in host order and stores it in network order. Port 0 in a bind lets the kernel
// choose a free port.
sockaddr_in address_of(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(local_address);
    a.sin_port = htons(port);
    return a;
}

// Setting the descriptor to -1 makes a repeated close harmless; otherwise it could hit a number
// the system has since given to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

pdf_link_state& pdf_link() { return g_pdf_link; }

// The descriptors must be closed before the state is overwritten, or their numbers would be lost
// and the sockets leak. The fresh state also sets plugin_copy again, so the plug-in copy may be
// tried once more.
void pdf_link_reset() {
    close_fd(g_pdf_link.socket);
    close_fd(g_pdf_link.second);
    g_pdf_link = pdf_link_state{};
}

// Layout: identifier at 0, id at 8, length at 9, data at 13, CRC after the data. Three data bytes
// give 20 bytes with the CRC at 16. A message without data still has 17 bytes, so an empty result
// can only mean too much data.
std::vector<uint8_t> pdf_link_packet(uint8_t id, const uint8_t* data, size_t n) {
    if (n > pdf_link_data_max) return {};
    std::vector<uint8_t> p(n + pdf_link_overhead);
    std::memcpy(p.data(), pdf_link_identifier, 8);
    p[8] = id;
    put_u32le(p.data() + 9, uint32_t(n));
    if (n) std::memcpy(p.data() + 13, data, n);
    put_u32le(p.data() + 13 + n, crc32_update(0, data, n));
    return p;
}

// The identifier is tested first, so fewer than 8 bytes count as a wrong identifier and 8 to 12 as
// a wrong length. Either output pointer may be null, and neither target is touched on failure.
int pdf_link_check(const uint8_t* d, size_t length, uint8_t* id, std::vector<uint8_t>* data) {
    if (length < 8 || std::memcmp(d, pdf_link_identifier, 8) != 0) return pdf_check_identifier;
    if (length < 13) return pdf_check_length;
    const uint32_t n = get_u32le(d + 9);
    // Added in 64 bits: a length field of 0xFFFFFFFF plus 17 would wrap to 16 in 32 bits and pass.
    // Extra bytes after the CRC are tolerated.
    if (uint64_t(n) + pdf_link_overhead > length) return pdf_check_length;
    if (crc32_update(0, d + 13, n) != get_u32le(d + 13 + n)) return pdf_check_crc;
    if (id) *id = d[8];
    if (data) data->assign(d + 13, d + 13 + (n > 4096 ? 4096 : n));
    return pdf_check_ok;
}

std::string pdf_link_rendezvous_dir() {
    for (const char* name : {"TEMP", "TMP", "HOME"}) {
        const char* v = std::getenv(name);
        // A variable set to nothing counts as unset. The result ends in a slash, since callers
        // append the file name directly.
        if (v && *v) {
            std::string d = v;
            if (d.back() != '/') d += '/';
            return d;
        }
    }
    return "/tmp/";
}

// Swaps the two bytes: port 80 is 0x0050, which becomes 0x5000 and is written as 20480.
std::string pdf_port_field_text(uint16_t port) {
    // The field as it lies in the socket address (network order), read as
    // a little-endian number.
    const uint16_t field = uint16_t((port >> 8) | (port << 8));
    return std::to_string(field);
}

// Undoes pdf_port_field_text: "20480" gives port 80 again. Text without a leading number, or a
// value above 65535 such as "70000", gives 0; anything after the digits is ignored.
uint16_t pdf_port_from_field_text(const std::string& text) {
    const std::string head = text.substr(0, 10);
    char* end = nullptr;
    const unsigned long v = std::strtoul(head.c_str(), &end, 10);
    if (end == head.c_str() || v > 0xFFFF) return 0;
    const uint16_t field = uint16_t(v);
    return uint16_t((field >> 8) | (field << 8));
}

int pdf_link_open() {
    pdf_link_state& s = g_pdf_link;
    s.plugin_source.clear();
    close_fd(s.socket);
    s.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.socket < 0) return -1;
    sockaddr_in self = address_of(0);
    if (::bind(s.socket, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        close_fd(s.socket);
        return -1;
    }
    const std::string path = pdf_link_rendezvous_dir() + pdf_link_rendezvous_name;
    std::string text;
    bool found = false;
    // Waits only between tries, not after the last: with the defaults 20 pauses of 200 ms, about 4
    // seconds, during which the caller is blocked.
    for (int i = 0; i < s.rendezvous_attempts && !found; ++i) {
        std::ifstream f(path);
        if (f) {
            std::ostringstream ss;
            ss << f.rdbuf();
            text = ss.str();
            found = true;
        } else if (i + 1 < s.rendezvous_attempts) {
            ::usleep(useconds_t(s.rendezvous_wait_ms) * 1000);
        }
    }
    if (!found) {
        s.last_report = "Communication with the PDF viewer failed - check if plugin <kestrel.api> is started correctly!";
        close_fd(s.socket);
        return -1;
    }
    s.port = pdf_port_from_field_text(text);
    s.listening = false;
    return 0;
}

int pdf_link_send(uint8_t id, const uint8_t* data, size_t n) {
    pdf_link_state& s = g_pdf_link;
    const std::vector<uint8_t> p = pdf_link_packet(id, data, n);
    if (p.empty() || s.socket < 0) return -1;
    // A listener answers the sender recorded by pdf_link_receive, so a message must have arrived
    // first; the sending end uses the port from the rendezvous file. The count returned includes
    // the 17 bytes around the data.
    const sockaddr_in to = address_of(s.listening ? s.peer_port : s.port);
    const ssize_t r = ::sendto(s.socket, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return r < 0 ? -1 : int(r);
}

int pdf_link_listen(uint16_t port, const std::string& file_name) {
    pdf_link_state& s = g_pdf_link;
    close_fd(s.socket);
    close_fd(s.second);
    s.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.socket < 0) return -2;
    s.second = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.second < 0) {
        close_fd(s.socket);
        return -3;
    }
    // With port 0 the real number is known only after the bind, so getsockname reads it back. The
    // port is published after that, so a reader of the new text finds a socket already bound.
    sockaddr_in self = address_of(port);
    socklen_t len = sizeof self;
    if (::bind(s.socket, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(s.socket, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        pdf_link_close();
        return -4;
    }
    s.port = ntohs(self.sin_port);
    std::ofstream f(pdf_link_rendezvous_dir() + file_name, std::ios::trunc);
    f << pdf_port_field_text(s.port);
    // Flushing brings a write error out here; a file that could not be opened fails this test as
    // well.
    if (!f.flush()) {
        pdf_link_close();
        return -5;
    }
    s.listening = true;
    return 0;
}

int pdf_link_receive(uint8_t* buffer, size_t size, int timeout_ms) {
    pdf_link_state& s = g_pdf_link;
    if (s.socket < 0) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s.socket, &set);
    // Splits the milliseconds: 1500 becomes 1 second and 500000 microseconds.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const int ready = ::select(s.socket + 1, &set, nullptr, nullptr, &tv);
    if (ready <= 0) return ready;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t r = s.listening ? ::recvfrom(s.socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len)
                                  : ::recv(s.socket, buffer, size, 0);
    if (r < 0) return -1;
    // The reply goes to the last sender, which must be on this host.
    if (s.listening && from.sin_addr.s_addr == htonl(local_address)) s.peer_port = ntohs(from.sin_port);
    return int(r);
}

// Closes the sockets but keeps the ports and the viewer settings, unlike pdf_link_reset.
void pdf_link_close() {
    close_fd(g_pdf_link.socket);
    close_fd(g_pdf_link.second);
}

// Splits at blanks outside double quotes and drops the quotes, so view "a b" gives two words. An
// unclosed quote runs to the end of the line. The result is empty when the command holds only
// blanks.
std::vector<std::string> pdf_viewer_words() {
    const char* configured = std::getenv("KSX_PDF_VIEWER");
    const std::string line = !g_pdf_link.viewer_command.empty() ? g_pdf_link.viewer_command
                             : configured && *configured     ? configured
                                                             : "xdg-open";
    std::vector<std::string> words;
    std::string word;
    // any records that a word has begun, so "" yields an empty word while several blanks in a row
    // yield none.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

std::string pdf_viewer_path() {
    const std::vector<std::string> words = pdf_viewer_words();
    if (words.empty()) return {};
    const std::string& name = words.front();
    // A name with a slash is taken as a path and not searched for.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    // The bound includes the end so that an empty last entry is visited too; an empty PATH entry
    // means the current directory. The results found here contain a slash, which pdf_viewer_start
    // needs to cut off the folder.
    while (i <= dirs.size()) {
        size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        const std::string candidate = (j > i ? dirs.substr(i, j - i) : std::string(".")) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        i = j + 1;
    }
    return {};
}

namespace {

bool viewer_takes(const char* placeholder) {
    const std::vector<std::string> words = pdf_viewer_words();
    // The program's own name is skipped; the test for an empty list keeps the start from passing
    // the end.
    return std::any_of(words.begin() + (words.empty() ? 0 : 1), words.end(),
                       [placeholder](const std::string& w) { return w.find(placeholder) != std::string::npos; });
}

}  // namespace

bool pdf_viewer_takes_destination() { return viewer_takes("%d"); }
bool pdf_viewer_takes_search() { return viewer_takes("%s"); }

std::vector<std::string> pdf_viewer_arguments(const std::string& manual, const std::string& destination,
                                              const std::string& search) {
    std::vector<std::string> words = pdf_viewer_words();
    std::vector<std::string> out;
    bool placed = false;
    // With no destination, --dest=%d %f leaves just the manual; with "ch2" it gives --dest=ch2 and
    // the manual.
    for (size_t k = 1; k < words.size(); ++k) {
        std::string w = words[k];
        if (w.find("%d") != std::string::npos && destination.empty()) continue;
        if (w.find("%s") != std::string::npos && search.empty()) continue;
        // "%%" becomes a single percent sign; an unknown pair or a percent sign at the end of a
        // word stays as written.
        for (size_t at = 0; (at = w.find('%', at)) != std::string::npos && at + 1 < w.size();) {
            const char c = w[at + 1];
            if (c != 'f' && c != 'd' && c != 's' && c != '%') {
                ++at;
                continue;
            }
            const std::string with = c == 'f'   ? manual
                                     : c == 'd' ? destination
                                     : c == 's' ? search
                                                : std::string("%");
            placed = placed || c == 'f';
            w.replace(at, 2, with);
            // Steps over the inserted text, so a percent sign in a manual's name is not taken for
            // a placeholder.
            at += with.size();
        }
        out.push_back(w);
    }
    if (!placed && !manual.empty()) out.push_back(manual);
    return out;
}

bool pdf_plugin_install(const std::string& viewer_dir) {
    pdf_link_state& s = g_pdf_link;
    if (!s.plugin_copy || s.plugin_source.empty()) return false;
    // Cleared before the copy is attempted, so a failed copy is not repeated at the next viewer
    // start.
    s.plugin_copy = false;
    std::string source = s.plugin_source;
    if (source.back() != '/') source += '/';
    source += pdf_plugin_name;
    std::string target = viewer_dir;
    if (!target.empty() && target.back() != '/') target += '/';
    target += "plug_ins/";
    ::mkdir(target.c_str(), 0755);
    target += pdf_plugin_name;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Never over an existing plug-in, never through a link.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[8192];
    for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) > 0;) ok = ::write(out, buf, size_t(n)) == n;
    ::close(in);
    if (out >= 0) ::close(out);
    // Only a file created by this call is removed; when the open failed because a plug-in was
    // already there, that one stays.
    if (!ok && out >= 0) ::unlink(target.c_str());
    return ok;
}

bool pdf_viewer_start(const std::string& manual, const std::string& plugin_dir, const std::string& destination,
                      const std::string& search) {
    pdf_link_state& s = g_pdf_link;
    if (!plugin_dir.empty()) s.plugin_source = plugin_dir;
    const std::string viewer = pdf_viewer_path();
    if (viewer.empty()) {
        s.last_report = pdf_no_viewer_text;
        return false;
    }
    // The folder is cut after the last slash: /usr/bin/xdg-open gives /usr/bin/. The result is
    // ignored, so the viewer starts even when nothing was copied.
    pdf_plugin_install(viewer.substr(0, viewer.rfind('/') + 1));
    // Each word is one argument: no shell sees the manual's name or the
    // topic.
    const std::vector<std::string> arguments = pdf_viewer_arguments(manual, destination, search);
    // argv only points into viewer and arguments, so both must outlive the spawn; the list has to
    // end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(viewer.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, viewer.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        s.last_report = "the PDF viewer " + viewer + " could not be started";
        return false;
    }
    s.no_viewer_told = false;
    // The viewer runs on its own; a finished one is collected later.
    if (s.viewer_pid > 0) ::waitpid(s.viewer_pid, nullptr, WNOHANG);
    s.viewer_pid = pid;
    return true;
}

}  // namespace ksx

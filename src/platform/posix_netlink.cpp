// The network link driver.
#include "platform/posix_netlink.h"

#include <chrono>
#include <cstring>

#include "base/bytes.h"
#include "platform/posix_line.h"

namespace ksx {

namespace {

// Passed to posix_udp_open when the socket is made. It is not the limit for one datagram: answers
// are cut at netlink_answer_max or the reply's capacity, whichever is less.
constexpr int buffer_size = 18000;

// Starts a log line that diag_text ends with "o.k." or "failed". The address is in host order, so
// its top byte is the first number: 0x7F000001 prints as 127.0.0.1. At most four message bytes are
// shown, while len gives the full count.
void diag_bytes(netlink_state& s, const char* what, uint32_t address, const uint8_t* msg, int len) {
    if (!s.diag) return;
    std::fprintf(s.diag, "%s %d.%d.%d.%d len: %d msg:", what, int(address >> 24), int(address >> 16 & 0xFF),
                 int(address >> 8 & 0xFF), int(address & 0xFF), len);
    for (int i = 0; i < len && i < 4; ++i) std::fprintf(s.diag, " %x", msg[i]);
    std::fprintf(s.diag, " ..., ");
}

void diag_text(netlink_state& s, const char* text) {
    if (s.diag) std::fputs(text, s.diag);
}

bool open_socket(netlink_state& s, driver_reply& reply) {
    if (s.socket >= 0) return true;
    std::string error;
    s.socket = posix_udp_open(0, 0, buffer_size, &s.local_port, &error, "cannot create read socket",
                              "cannot bind read socket");
    if (s.socket < 0) {
        reply.set_text(error.c_str());
        return false;
    }
    return true;
}

// The configuration line: DIAG, PORT=n, PACKLEN=n.
void configure(netlink_state& s, const driver_request& req, driver_reply& reply) {
    // The operand need not end in a NUL. Without one, find gives npos and substr keeps the whole
    // line.
    std::string line(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Matches the key at the start of the line, followed by one to nine decimal digits and nothing
    // else. Nine digits reach at most 999999999, so v cannot overflow an int. *out is written only
    // when the whole number is good.
    auto number_after = [&](const char* key, int* out) {
        const size_t n = std::strlen(key);
        if (line.compare(0, n, key) != 0 || line.size() == n || line.size() > n + 9) return false;
        int v = 0;
        for (size_t i = n; i < line.size(); ++i) {
            if (line[i] < '0' || line[i] > '9') return false;
            v = v * 10 + (line[i] - '0');
        }
        *out = v;
        return true;
    };
    int v = 0;
    if (line == "DIAG") {
        // A second DIAG keeps the open log; opening it again with "w" would cut off what is
        // already written. If fopen fails, diag stays null and the log calls do nothing.
        if (!s.diag) s.diag = std::fopen(s.diag_path.c_str(), "w");
    } else if (number_after("PORT=", &v) && v > 0 && v < 65536) {
        s.port = v;
    } else if (number_after("PACKLEN=", &v)) {
        // accepted; the packet length is the datagrams' own
    } else {
        reply.set_text("syntax error");
    }
}

// The answer has a fixed size of 68 bytes, and bytes not set here stay zero. The copy of 8 bytes
// takes the name's seven letters and its ending NUL, filling bytes 3 to 10.
void info(driver_reply& reply) {
    uint8_t b[netlink_info_size] = {};
    b[0] = '5';
    b[1] = 0x10;
    b[2] = 0x10;
    std::memcpy(b + 3, "NETLINK", 8);
    b[65] = 65;
    b[67] = 100;
    reply.set_data(b, sizeof b);
}

// Sends the listed datagrams in order, then waits for one answer. The reply stays empty if the
// operand is shorter than the address, no socket is open, or no answer comes. A failed send is
// only logged; the datagrams after it are still sent.
void transaction(netlink_state& s, const driver_request& req, driver_reply& reply) {
    reply.set_length(0);
    const uint8_t* p = req.operands();
    const size_t n = req.operand_size();
    if (n < 4 || s.socket < 0) return;
    const uint32_t dest = get_u32le(p);
    uint8_t buf[2048];
    // Whatever waits on the socket is old.
    while (posix_udp_receive(s.socket, buf, int(sizeof buf), 0, nullptr, nullptr) > 0) {
    }
    size_t at = 4;
    // Each length counts its own two bytes. For 00 05 the payload is the 3 bytes after it, and the
    // next entry starts 5 bytes on. The list also ends where fewer than two bytes are left.
    while (at + 2 <= n) {
        const uint16_t len = get_u16be(p + at);
        if (len == 0) break;
        // A length that runs past the packet ends the list.
        if (len < 2 || at + len > n) break;
        diag_bytes(s, "transmit to:", dest, p + at + 2, len - 2);
        const bool sent = posix_udp_send(s.socket, dest, s.port, p + at + 2, len - 2) == len - 2;
        diag_text(s, sent ? "o.k.\n" : "failed\n");
        at += len;
    }
    const int max = int(std::min<size_t>(netlink_answer_max, reply.capacity));
    if (s.diag) std::fprintf(s.diag, "receive maxlen: %d, ", max);
    // One answer from the destination; others are not taken.
    uint8_t answer[netlink_answer_max];
    uint32_t from = 0;
    int from_port = 0;
    int got = 0;
    // The end is fixed once, before the loop. Datagrams from other senders therefore use up the
    // waiting time instead of starting it anew.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.answer_wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast cuts fractions, so less than one whole millisecond left also ends the wait.
        if (left.count() <= 0) break;
        from = 0;
        const int r = posix_udp_receive(s.socket, answer, max, int(left.count()), &from, &from_port);
        if (r <= 0) break;  // time-out or failure
        if (from == dest) {
            got = r;
            break;
        }
    }
    if (got > 0) {
        diag_bytes(s, "from:", from, answer, got);
        diag_text(s, "o.k.\n");
        reply.set_data(answer, size_t(got));
    } else {
        diag_text(s, "failed\n");
    }
    if (s.diag) std::fflush(s.diag);
}

void resolve(netlink_state& s, const driver_request& req, driver_reply& reply) {
    reply.set_length(0);
    std::string name(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    name = name.substr(0, name.find('\0'));
    uint32_t address = 0;
    std::string suffix;
    if (!posix_resolve(name.c_str(), &address, &suffix)) return;
    uint8_t b[6];
    put_u32le(b, address);
    put_u16le(b + 4, uint16_t(s.local_port));
    reply.set_data(b, sizeof b);
}

}  // namespace

// Both fields go back to their closed values, so a later open makes a new socket and a later DIAG
// starts the log afresh. The configured port is kept.
void netlink_close(netlink_state& s) {
    posix_line_close(s.socket);
    s.socket = -1;
    if (s.diag) std::fclose(s.diag);
    s.diag = nullptr;
}

void netlink_request(netlink_state& s, const driver_request& req, driver_reply& reply) {
    switch (req.op()) {
        case drv_op_start: reply.set_length(0); return;
        case drv_op_close: netlink_close(s); reply.set_length(0); return;
        // The length is cleared first because configure writes to the reply only on a syntax
        // error. An empty reply therefore means the line was taken.
        case drv_op_config: reply.set_length(0); configure(s, req, reply); return;
        case drv_op_info: info(reply); return;
        case netlink_op_transaction: transaction(s, req, reply); return;
        case netlink_op_open: reply.set_length(0); open_socket(s, reply); return;
        case netlink_op_resolve: resolve(s, req, reply); return;
        default: reply.set_length(0); return;
    }
}

}  // namespace ksx

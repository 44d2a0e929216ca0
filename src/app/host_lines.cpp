/*
 * Adapts the platform's terminals, sockets and network state to the line services of the debugger
 * back-ends and to the driver table. Lines are plain descriptors, with a negative value for
 * failure. The two driver entries work on state kept in the system record. Network input takes
 * another path: it is gathered into length-prefixed messages and put on the input queue.
 */
#include "app/host_lines.h"

#include <cstring>
#include <vector>

#include "app/system_record.h"
#include "base/bytes.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "platform/posix_line.h"
#include "platform/posix_netlink.h"

namespace ksx {
namespace {

// The baud rate is reported as 0 when the open fails or the line is not a serial one, so a caller
// never sees a stale setting.
int line_open(const char* word, const char* control, int* baud, std::string* error) {
    int kind = line_kind_serial;
    line_settings s;
    const int fd = posix_line_open(word, control, &kind, &s, error);
    if (baud) *baud = fd >= 0 && kind == line_kind_serial ? s.baud : 0;
    return fd;
}

// Translates the service's bits into the platform's, mask and levels separately: a mask of DTR
// with no level bits gives m = modem_dtr and b = 0.
int line_modem(int line, int mask, int bits) {
    int m = 0, b = 0;
    if (mask & line_modem_dtr) m |= modem_dtr;
    if (mask & line_modem_rts) m |= modem_rts;
    if (bits & line_modem_dtr) b |= modem_dtr;
    if (bits & line_modem_rts) b |= modem_rts;
    return posix_line_modem_set(line, m, b);
}

// The monitor's datagram line: bound on the address that routes to the
// monitor, on the monitor's port, and connected to it, so that only the
// monitor is heard.
int line_open_datagram(const char* host, int port, int buffer_size, std::string* error) {
    uint32_t address = 0;
    std::string suffix;
    if (!posix_resolve(host, &address, &suffix)) {
        if (error) *error = std::string("node name (") + host + ") unknown" + suffix;
        return -1;
    }
    const uint32_t local = posix_udp_route_address(address, port);
    int bound = 0;
    const int fd = posix_udp_open(local, port, buffer_size, &bound, error);
    if (fd < 0) return -1;
    // The descriptor is still owned here, so a failed connect must close it before returning.
    if (posix_udp_connect(fd, address, port) != 0) {
        posix_line_close(fd);
        if (error) *error = "cannot bind socket";
        return -1;
    }
    return fd;
}

// Address and port are 0 because line_open_datagram has already connected the socket to its peer.
int line_send(int line, const uint8_t* buf, int n) { return posix_udp_send(line, 0, 0, buf, n); }
int line_receive(int line, uint8_t* buf, int max, int timeout_ms) {
    return posix_udp_receive(line, buf, max, timeout_ms, nullptr, nullptr);
}

}  // namespace

void netlink_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    netlink_request(system_state().netlink, req, reply);
}

// The hooks are filled in on a request and only where empty, so ones set earlier stay in place.
void netassist_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    netassist_state& s = system_state().netassist;
    if (!s.link_error) s.link_error = [](const char* text) { msg_show_error(text); };
    if (!s.user_break) s.user_break = [] { return check_user_break_quiet() != 0; };
    if (!s.end_process) s.end_process = [](const char* text, int code) { fatal_report_exit(text, code); };
    netassist_section_request(s, state, req, reply);
}

// A remote-control client with input waiting gets a poll; the items of
// its answer go to the input queue.
void netassist_poll_clients(netassist_state& s) {
    netassist_poll_connects(s);
    if (!netassist_any_readable(s)) return;
    uint8_t poll[8] = {6, 0, drv_host, host_op_screen_poll_last, 0xFF, 0, 0, 0};
    netassist_forward(s, poll);
    std::vector<uint8_t> reply(driver_packet_max);
    const uint8_t none[4] = {0xFF, 0, 0, 0};
    // Starts the reply as a bare four-byte status, the length that the test below takes as no
    // items.
    put_u16le(reply.data(), 4);
    std::memcpy(reply.data() + 2, none, 4);
    netassist_collect_reply(s, reply.data(), reply.size() - 2);
    const size_t n = get_u16le(reply.data());
    if (n <= 4) return;
    // The items behind the four status bytes.
    std::vector<uint8_t> message(2 + n - 4);
    // The length word is rebuilt for the items alone: n = 10 gives a message of 8 bytes, a length
    // of 6 and the six bytes from offset 6.
    put_u16le(message.data(), uint16_t(n - 4));
    std::memcpy(message.data() + 2, reply.data() + 6, n - 4);
    queue_put_items(message.data());
}

// Clients are polled before the socket test, so they are served even when no peer socket is open.
void netassist_collect_items() {
    netassist_state& s = system_state().netassist;
    netassist_poll_clients(s);
    if (s.socket < 0) return;
    std::vector<uint16_t> words;
    netassist_collect(s, words, [](const char* key) { msg_show_error(key); });
    if (words.empty()) return;
    std::vector<uint8_t> message(2 + 2 * words.size());
    // The length counts bytes, not words: three words give 6 in a message of 8 bytes.
    put_u16le(message.data(), uint16_t(2 * words.size()));
    for (size_t i = 0; i < words.size(); ++i) put_u16le(&message[2 + 2 * i], words[i]);
    queue_put_items(message.data());
}

// The entries are matched by position, so their order must follow the members of
// host_line_services.
host_line_services posix_host_lines() {
    return {line_open, posix_line_close, posix_line_read, posix_line_write, line_modem,
            line_open_datagram, line_send, line_receive};
}

}  // namespace ksx

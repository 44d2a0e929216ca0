// The network assistant driver in its InterCom role.
#include "platform/posix_netassist.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "platform/posix_line.h"

namespace ksx {
namespace {

const char* role_name(netassist_role role) {
    switch (role) {
        case netassist_remote: return "REMOTE";
        case netassist_assist: return "ASSIST";
        case netassist_rcl: return "RCL";
        case netassist_intercom: return "IC";
    }
    return "IC";
}

// Starts a log line and leaves it open; diag_end() finishes it once the outcome is known. The
// address is in host order, so 0x7F000001 prints as 127.0.0.1.
void diag_address(netassist_state& s, const char* what, uint32_t address, int port, const uint8_t* msg, int len) {
    if (!s.diag) return;
    std::fprintf(s.diag, "%s %d.%d.%d.%d:%d len: %d msg:", what, int(address >> 24), int(address >> 16 & 0xFF),
                 int(address >> 8 & 0xFF), int(address & 0xFF), port, len);
    for (int i = 0; i < len; ++i) std::fprintf(s.diag, " %02x", msg[i]);
}

// Flushing after each packet's line keeps the log complete up to that packet if the process dies.
void diag_end(netassist_state& s, bool ok) {
    if (!s.diag) return;
    std::fputs(ok ? " o.k.\n" : " failed\n", s.diag);
    std::fflush(s.diag);
}

// stdout is only let go of, never closed, since the rest of the program may still print to it.
// With the pointer cleared, a second call does nothing.
void diag_close(netassist_state& s) {
    if (s.diag && !s.diag_stdout) std::fclose(s.diag);
    s.diag = nullptr;
    s.diag_stdout = false;
}

void open(netassist_state& s, netassist_role role, driver_reply& reply) {
    if (role != netassist_intercom) {
        reply.set_text((std::string("NETASSIST: the ") + role_name(role) + " role is not available in this version").c_str());
        return;
    }
    // The state has room for one InterCom socket: a second start is refused and the open one stays
    // in use.
    if (s.socket >= 0) {
        reply.set_text("NETASSIST: more than one IC= section");
        return;
    }
    std::string error;
    int bound = 0;
    s.socket = posix_udp_open(s.bind, s.port, netassist_receive_buffer, &bound, &error, "cannot create read socket",
                              "cannot bind read socket");
    if (s.socket < 0) {
        reply.set_text(error.c_str());
        return;
    }
    // With port 0 the system picks one, so the port really bound replaces the request; info()
    // reports it and transmit() puts it into its datagrams.
    s.port = bound;
    if (s.packlen > netassist_receive_buffer) s.packlen = netassist_receive_buffer;
}

// DIAG=[file], PORT=n, PACKLEN=n, BIND=address.
void configure(netassist_state& s, int& port, int& packlen, uint32_t& bind, const driver_request& req,
               driver_reply& reply) {
    // The operands are a counted block that may or may not hold a terminator: the text ends at the
    // first NUL or at the block's end, and trailing blanks and line ends are dropped before the
    // keys are compared.
    std::string line(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // Matches a key in exactly this case at the start of the line; *out is untouched when the key
    // does not match.
    auto value_of = [&](const char* key, std::string* out) {
        const size_t n = std::strlen(key);
        if (line.compare(0, n, key) != 0) return false;
        *out = line.substr(n);
        return true;
    };
    // At most nine digits are accepted, so the sum stays within int (999999999 fits) before it is
    // held against max. Zero, signs and blanks are refused, and *out changes only on success.
    auto number = [](const std::string& t, int max, int* out) {
        if (t.empty() || t.size() > 9) return false;
        int v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v <= 0 || v > max) return false;
        *out = v;
        return true;
    };
    std::string v;
    int n = 0;
    if (value_of("DIAG=", &v)) {
        // The earlier log is closed first, so when the new file cannot be opened there is no log
        // at all, not the old one.
        diag_close(s);
        if (v.empty()) {
            s.diag = stdout;
            s.diag_stdout = true;
        } else {
            s.diag = std::fopen(v.c_str(), "w");
            if (!s.diag) reply.set_text(("cannot open " + v).c_str());
        }
    } else if (value_of("PORT=", &v) && number(v, 65535, &n)) {
        port = n;
    } else if (value_of("PACKLEN=", &v) && number(v, 16660, &n)) {
        // Small values are raised instead of refused: 10 becomes 64, while 16661 fails number()
        // and ends as a syntax error.
        packlen = n < 64 ? 64 : n;
    } else if (value_of("BIND=", &v) && !v.empty()) {
        // Resolved into a local first, so that a failed lookup leaves the previous bind address in
        // place.
        uint32_t address = 0;
        std::string suffix;
        if (!posix_resolve(v.c_str(), &address, &suffix)) {
            reply.set_text(("cannot resolve " + v + suffix).c_str());
            return;
        }
        bind = address;
    } else {
        // Values out of range end here too: PORT=70000 fails number(), matches none of the later
        // keys and falls through.
        reply.set_text("syntax error");
    }
}

void info(int port, netassist_role role, driver_reply& reply) {
    uint8_t b[netassist_info_size] = {};
    b[0] = uint8_t('0' + role);
    // Ten characters without the terminator, so that the role name copied to offset 11 continues
    // the text, as in "$@Sockets-IC".
    std::memcpy(b + 1, "$@Sockets-", 10);
    const char* name = role_name(role);
    std::memcpy(b + 11, name, std::strlen(name) + 1);
    b[64] = 17;
    b[66] = 100;
    put_u16le(b + 68, uint16_t(port));
    reply.set_data(b, sizeof b);
}

void resolve(const driver_request& req, driver_reply& reply) {
    std::string name(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    name = name.substr(0, name.find('\0'));
    uint32_t address = 0;
    std::string suffix;
    // An empty name must be stopped here, since posix_resolve() would take it as the host's own
    // name. A failure leaves the reply empty, which is how the caller tells it from an address.
    if (name.empty() || !posix_resolve(name.c_str(), &address, &suffix)) return;
    uint8_t b[4];
    put_u32le(b, address);
    reply.set_data(b, sizeof b);
}

// The operands are the address (4 bytes), the port (2), two single bytes and the message from
// offset 8. An empty reply means nothing was tried; a one-byte reply gives the result of a send, 0
// for sent and 1 for failed.
void transmit(netassist_state& s, const driver_request& req, driver_reply& reply) {
    const uint8_t* p = req.operands();
    const size_t n = req.operand_size();
    // The length test must come before n - 8 is formed: the subtraction is unsigned and would wrap
    // to a huge value for a shorter request.
    if (s.socket < 0 || n < 8) return;
    const uint32_t address = get_u32le(p);
    const int port = get_u16le(p + 4);
    // A message the receiver could not take is not sent.
    if (n - 8 > intercom_message_max || address == 0 || port == 0) return;
    // The two single bytes are handed over in reverse order, offset 7 before offset 6.
    const std::vector<uint8_t> d = intercom_datagram_make(p[7], p[6], uint16_t(s.port), p + 8, n - 8);
    diag_address(s, "transmit intercom to:", address, port, d.data(), int(d.size()));
    const bool sent = posix_udp_send(s.socket, address, port, d.data(), int(d.size())) == int(d.size());
    diag_end(s, sent);
    const uint8_t status = sent ? 0 : 1;
    reply.set_data(&status, 1);
}

}  // namespace

// Words other than 8, 9 and 10 mean the rcl role; netassist_section_request() then takes the
// client's slot from the low three bits of the same word.
netassist_role netassist_role_of(uint32_t state_word) {
    if (state_word == 10) return netassist_intercom;
    if (state_word == 9) return netassist_assist;
    if (state_word == 8) return netassist_remote;
    return netassist_rcl;
}

// Covers the InterCom socket and the log only; the peers' sockets are closed one by one through
// peer_close().
void netassist_close(netassist_state& s) {
    posix_line_close(s.socket);
    s.socket = -1;
    diag_close(s);
}

void netassist_request(netassist_state& s, netassist_role role, const driver_request& req, driver_reply& reply) {
    // Cleared first, so that an unknown operation or an early return in a handler gives an empty
    // reply.
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_start: open(s, role, reply); return;
        case drv_op_close: netassist_close(s); return;
        case drv_op_config: configure(s, s.port, s.packlen, s.bind, req, reply); return;
        case drv_op_info: info(s.port, role, reply); return;
        case netassist_op_resolve: resolve(req, reply); return;
        case netassist_op_intercom: transmit(s, req, reply); return;
        default: return;
    }
}

// Takes what has already arrived without waiting, at most netassist_collect_max datagrams a call
// so that a steady sender cannot hold the caller. The count returned includes refused ones.
int netassist_collect(netassist_state& s, std::vector<uint16_t>& words, void (*refused)(const char* key)) {
    if (s.socket < 0 || s.collecting) return 0;
    // Guards against re-entry: if the refused callback leads back here, the inner call returns 0
    // and does not read from the same socket.
    s.collecting = true;
    int taken = 0;
    // One byte more than a datagram may have: a longer one shows as cut.
    uint8_t buf[intercom_datagram_max + 1];
    while (taken < netassist_collect_max) {
        uint32_t from = 0;
        int from_port = 0;
        const int n = posix_udp_receive(s.socket, buf, int(sizeof buf), 0, &from, &from_port);
        if (n <= 0) break;
        ++taken;
        if (s.diag) std::fprintf(s.diag, "receive maxlen: %d, ", int(intercom_datagram_max));
        diag_address(s, "from:", from, from_port, buf, n);
        // An oversized datagram is judged by its length alone and never reaches the parser, so
        // words gets nothing from it.
        const intercom_take r = size_t(n) > intercom_datagram_max
                                    ? intercom_take::too_long
                                    : intercom_datagram_take(buf, size_t(n), from, uint16_t(from_port), words);
        diag_end(s, r == intercom_take::ok);
        if (r != intercom_take::ok) {
            ++s.refused;
            s.last_refused = r;
            if (refused) refused(intercom_take_key(r));
        }
    }
    s.collecting = false;
    return taken;
}


// --- Remote-control clients and assisting instances -------------------------

namespace {

// An error or hang-up without data does not count as readable, because POLLIN itself must be set.
bool posix_line_readable(int fd, int timeout_ms) {
    if (fd < 0) return false;
    pollfd f{fd, POLLIN, 0};
    return ::poll(&f, 1, timeout_ms) > 0 && (f.revents & POLLIN);
}

void diag_packet(netassist_state& s, const char* what, const netassist_peer& p, const uint8_t* msg, size_t n,
                 bool ok) {
    if (!s.diag) return;
    diag_address(s, (std::string(what) + " to:").c_str(), p.client_address, p.client_receive_port, msg, int(n));
    diag_end(s, ok);
}

// Sends at most packlen payload bytes plus the header. Success means that the number of bytes sent
// equals this capped length, so a partial send is a failure. Replies go to the client's transmit
// port, not to its receive port.
bool send_packet(netassist_state& s, const char* what, netassist_peer& p, const std::vector<uint8_t>& packet) {
    const int n = int(std::min<size_t>(packet.size(), size_t(p.packlen) + peer_data_header));
    const bool ok = p.socket >= 0 && posix_udp_send(p.socket, p.client_address, p.client_transmit_port,
                                                    packet.data(), n) == n;
    diag_packet(s, what, p, packet.data(), size_t(n), ok);
    return ok;
}

// Connect: the client's ports from bytes 4-7, answered with 0x13.
void connect_response(netassist_state& s, netassist_peer& p, uint32_t from, const uint8_t* packet) {
    p.client_address = from;
    p.client_receive_port = get_u16le(packet + 4);
    p.client_transmit_port = get_u16le(packet + 6);
    // A client that names no transmit port is answered where it sent from.
    p.connected = true;
    // Numbering starts over with the new client, and the pending state and answer are dropped with
    // it: left in place, netassist_collect_reply() could merge data of the client before.
    p.send_sequence = 1;
    p.pending = peer_pending::none;
    p.answer.clear();
    if (s.diag)
        std::fprintf(s.diag, "receive port: %d, transmit port: %d\n", p.client_receive_port, p.client_transmit_port);
    // The answer is the client's own packet with the first byte changed. The caller has already
    // checked that it holds at least peer_control_size bytes.
    std::vector<uint8_t> answer(packet, packet + peer_control_size);
    answer[0] = peer_pkt_connect_answer;
    send_packet(s, "connect response send", p, answer);
}

// Only packet hands data to the caller. The receivers treat the other three as a failed receive,
// and p.connected tells whether a client has come or gone meanwhile.
enum class got : uint8_t { packet, nothing, ended, connected };

// One packet of the client within timeout_ms; connects, disconnects and
// strangers' packets are dealt with here.
int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the exchange in progress has used up its time.
bool exchange_over(const netassist_state& s) { return s.exchange_end && monotonic_ms() >= s.exchange_end; }

// Loops until a packet is worth returning. Packets dealt with here do not use up timeout_ms, as
// the next wait gets the full time again; only s.exchange_end, when set, limits the total.
got receive_packet(netassist_state& s, netassist_peer& p, uint8_t* buf, int max, int timeout_ms, int* length) {
    for (;;) {
        if (s.exchange_end) {
            const int64_t left = s.exchange_end - monotonic_ms();
            if (left <= 0) return got::nothing;
            // Shortens the wait to what the exchange has left: with 120 ms to go, a wait of 1000
            // ms becomes 120.
            if (left < timeout_ms) timeout_ms = int(left);
        }
        uint32_t from = 0;
        int from_port = 0;
        const int n = posix_udp_receive(p.socket, buf, max, timeout_ms, &from, &from_port);
        if (n <= 0) return got::nothing;
        if (s.diag) {
            std::fprintf(s.diag, "receive maxlen: %d, ", max);
            diag_address(s, "from:", from, from_port, buf, n);
            diag_end(s, true);
        }
        if (buf[0] == peer_pkt_reply_data) return got::ended;
        if (buf[0] == peer_pkt_idle && p.connected) continue;
        // The length is checked before the tag, and connects and disconnects count only when
        // tagged; connect_response() relies on this when it reads the ports from bytes 4 to 7.
        const bool tagged = size_t(n) >= peer_control_size && peer_packet_tagged(buf, size_t(n));
        // A client is known by address and transmit port together, so a second program on the same
        // machine is still a stranger.
        const bool stranger = !p.connected || from != p.client_address || from_port != p.client_transmit_port;
        if (stranger) {
            // Only a connect counts, and it takes a connected peer over only
            // when that peer serves remote control.
            if (buf[0] == peer_pkt_connect && tagged && (!p.connected || p.role == netassist_rcl)) {
                // The new client re-synchronises before anything else.
                connect_response(s, p, from, buf);
                // A placeholder until netassist_peer_sync() sets the expected number from the
                // client's sync packet.
                p.in.restart(0);
                return got::connected;
            }
            continue;
        }
        if (buf[0] == peer_pkt_connect && tagged) {
            // The client connects again, as it does when the first answer was lost. It is answered
            // again and our numbering restarts, but the pending state and the reassembly are kept,
            // unlike with a new client.
            p.send_sequence = 1;
            std::vector<uint8_t> answer(buf, buf + peer_control_size);
            answer[0] = peer_pkt_connect_answer;
            send_packet(s, "connect2 response send", p, answer);
            continue;
        }
        if (buf[0] == peer_pkt_disconnect && tagged) {
            // The socket stays open, so the wait goes on and a later connect can be taken on the
            // same port.
            p.connected = false;
            p.pending = peer_pending::none;
            continue;
        }
        *length = n;
        return got::packet;
    }
}

void peer_close(netassist_state& s, netassist_peer& p) {
    // open_peers counts open sockets. Testing the socket first keeps the count right when a peer
    // that never opened, or is closed already, is closed again.
    if (p.socket >= 0) --s.open_peers;
    posix_line_close(p.socket);
    p.socket = -1;
    p.connected = false;
    p.pending = peer_pending::none;
}

void peer_open(netassist_state& s, netassist_peer& p, driver_reply& reply) {
    // A second start on an open peer changes nothing and leaves the reply empty, which reads as
    // success.
    if (p.socket >= 0) return;
    std::string error;
    int bound = 0;
    p.socket = posix_udp_open(p.bind, p.port, netassist_receive_buffer, &bound, &error, "cannot create read socket",
                              "cannot bind read socket");
    if (p.socket < 0) {
        reply.set_text(error.c_str());
        return;
    }
    // Counted before the port is checked, because peer_close() in the failure branch below takes
    // one off again.
    ++s.open_peers;
    if (bound <= 0) {
        peer_close(s, p);
        reply.set_text("cannot identify port");
        return;
    }
    p.port = bound;
    if (p.packlen > netassist_receive_buffer) p.packlen = netassist_receive_buffer;
    p.budget = netassist_retry_budget;
}

bool readable(const netassist_peer& p) { return p.socket >= 0 && posix_line_readable(p.socket, 0); }

// Sends a request and, when one is expected, takes the client's answer;
// a failure re-synchronises and resends with the resend bit. An exhausted
// budget is reported and ends the connection.
bool transact(netassist_state& s, netassist_peer& p, std::vector<uint8_t> request, bool expect_answer) {
    // The toggle flips once per request, not per attempt, so the client can tell a new request
    // from a repeated one.
    p.toggle = !p.toggle;
    // Bit 0x10 carries the toggle and 0x08 marks a resend; both are cleared first. A byte 0x01
    // goes out as 0x11 or 0x01 in turn, and as 0x19 or 0x09 when resent.
    if (request.size() > 2) request[2] = uint8_t((request[2] & ~0x18) | (p.toggle ? 0x10 : 0));
    s.exchange_end = monotonic_ms() + netassist_exchange_limit_ms;
    // Resets the limit on each way out. Left set, it would make later receives outside an exchange
    // give up at once after it had passed.
    struct exchange_scope {
        netassist_state& s;
        ~exchange_scope() { s.exchange_end = 0; }
    } scope{s};
    for (int attempt = 0; attempt < p.budget && !exchange_over(s); ++attempt) {
        if (netassist_peer_send(s, p, request.data(), request.size())) {
            p.sent_requests = true;
            if (!expect_answer) return true;
            // An empty answer counts as none and leads to a resend.
            if (netassist_peer_receive(s, p, p.answer, netassist_receive_timeout_ms) && !p.answer.empty()) return true;
        }
        // A client that disconnected meanwhile is no transport error.
        if (!p.connected) return false;
        if (request.size() > 2) request[2] |= 0x08;
        // The result is not needed: if the synchronisation failed, the next attempt shows it,
        // within the same budget and time limit.
        netassist_peer_sync(s, p);
    }
    if (s.link_error) s.link_error("FATAL ASSIST TRANSPORT ERROR");
    // The peer counts as gone until it connects anew; its socket stays open for that.
    p.connected = false;
    p.pending = peer_pending::none;
    return false;
}

}  // namespace

// Sends the message as fragments numbered from p.send_sequence, which moves on as they are made. A
// failure stops at that fragment and does not take the numbers back; netassist_remote_forward()
// restores them itself before a resend.
bool netassist_peer_send(netassist_state& s, netassist_peer& p, const uint8_t* message, size_t length) {
    if (!p.connected || p.socket < 0) return false;
    for (const auto& f : peer_fragments(message, length, size_t(p.packlen), &p.send_sequence))
        if (!send_packet(s, "transmit", p, f)) return false;
    return true;
}

// Collects fragments until a message is complete. timeout_ms applies to the wait for a packet, not
// to the whole message, so a message in three fragments may take up to three times as long.
bool netassist_peer_receive(netassist_state& s, netassist_peer& p, std::vector<uint8_t>& out, int timeout_ms) {
    out.clear();
    if (p.socket < 0) return false;
    uint8_t buf[peer_buffer_size];
    // Drops what an earlier, failed receive left half assembled; otherwise its bytes would lead
    // the new message.
    p.in.message.clear();
    for (;;) {
        int n = 0;
        if (receive_packet(s, p, buf, int(sizeof buf), timeout_ms, &n) != got::packet) return false;
        switch (p.in.take(buf, size_t(n))) {
            case peer_reassembly::more: continue;
            case peer_reassembly::done: out.swap(p.in.message); return true;
            case peer_reassembly::not_data: continue;
            case peer_reassembly::out_of_order:
            case peer_reassembly::too_long: return false;
        }
    }
}

// The client leads: its sync packet carries the number its next fragment will have, our answer
// carries ours, and its confirmation ends the exchange. Both directions then agree on numbering
// after a loss or a new connect.
bool netassist_peer_sync(netassist_state& s, netassist_peer& p) {
    if (p.socket < 0) return false;
    if (!p.connected) {
        if (p.role != netassist_remote) return false;
        if (p.sent_requests) {
            if (s.link_error) s.link_error("connection to REMOTE broken");
            return false;
        }
    }
    uint8_t buf[peer_buffer_size];
    // Packets still under way from before the failure may arrive ahead of the sync, so up to three
    // are read; one of another kind or length uses up a try.
    for (int tries = 0; tries < 3; ++tries) {
        int n = 0;
        if (receive_packet(s, p, buf, int(sizeof buf), netassist_receive_timeout_ms, &n) != got::packet) return false;
        if (n != int(peer_control_size) || buf[0] != peer_pkt_sync || !peer_packet_tagged(buf, size_t(n))) continue;
        p.in.restart(get_u16le(buf + 2));
        if (!send_packet(s, "transmit sync", p, peer_control_packet(peer_pkt_sync_answer, p.send_sequence))) return false;
        // The same allowance for the confirmation. Without one in three packets the
        // synchronisation fails as a whole and does not start over.
        for (int k = 0; k < 3; ++k) {
            if (receive_packet(s, p, buf, int(sizeof buf), netassist_receive_timeout_ms, &n) != got::packet)
                return false;
            if (buf[0] == peer_pkt_sync_confirm && peer_packet_tagged(buf, size_t(n))) return true;
        }
        return false;
    }
    return false;
}

// Looks for new clients on open, unconnected peers without waiting for one; time is spent only
// after a connect, in the synchronisation.
void netassist_poll_connects(netassist_state& s) {
    for (netassist_peer& p : s.peers) {
        if (p.socket < 0 || p.connected || p.role == netassist_intercom) continue;
        uint8_t buf[peer_buffer_size];
        int n = 0;
        if (!readable(p)) continue;
        // The result is not looked at, since p.connected alone tells whether the packet was a
        // valid connect.
        receive_packet(s, p, buf, int(sizeof buf), 0, &n);
        if (p.connected && !netassist_peer_sync(s, p)) {
            if (s.link_error)
                s.link_error(p.role == netassist_remote ? "REMOTE SYNCHRONISATION FAILED" : "ASSIST SYNCHRONISATION FAILED");
            // Undone so that forwarding skips this peer and the next poll expects a fresh connect.
            p.connected = false;
        }
    }
}

bool netassist_any_readable(netassist_state& s) {
    for (const netassist_peer& p : s.peers)
        if (p.connected && p.role != netassist_remote && readable(p)) return true;
    // The remote host is left out above: its packets answer requests and are taken by
    // netassist_remote_forward().
    return false;
}

// Passes a caller's packet on to the peers it concerns and notes in p.pending what
// netassist_collect_reply() is to merge later. The packet starts with a 16-bit length that does
// not count itself, so length + 2 bytes must be readable at caller_packet.
void netassist_forward(netassist_state& s, const uint8_t* caller_packet) {
    const size_t length = get_u16le(caller_packet);
    if (length < 2) return;
    const int index = caller_packet[2] & 0x07;
    const uint8_t op = caller_packet[3];
    if (s.open_peers == 0) return;
    netassist_poll_connects(s);
    // Byte 4 exists only from length 3 on: two length bytes plus three make offsets 0 to 4.
    if (index == drv_host && op == host_op_link_status && length >= 3) {
        // A run-state notice for the remote-control client of that number.
        for (netassist_peer& p : s.peers)
            if (p.connected && p.role == netassist_rcl && p.number == caller_packet[4])
                send_packet(s, "transmit notify", p, peer_control_packet(peer_pkt_notify, p.send_sequence));
        return;
    }
    for (netassist_peer& p : s.peers) {
        // The remote host gets only what the forwarding drivers send it.
        if (!p.connected || p.role == netassist_remote) continue;
        std::vector<uint8_t> request(caller_packet, caller_packet + 2 + length);
        peer_pending pending = peer_pending::none;
        bool expect = true;
        if (index == drv_host) {
            if (op == host_op_screen_poll_last || op == host_op_screen_packet) {
                if (p.role == netassist_assist) {
                    pending = op == host_op_screen_packet ? peer_pending::screen : peer_pending::status_poll;
                } else if (op == host_op_screen_poll_last && readable(p) && length + 2 < peer_forward_max) {
                    // A remote-control client is polled only when it has sent something, which
                    // spares the wait for a silent one; an assisting instance is asked at each
                    // such call.
                    pending = peer_pending::status_poll;
                }
            } else if (op == host_op_remote_reply && p.role == netassist_rcl && p.number == 0) {
                pending = peer_pending::wait_data;
                // Nothing is awaited here; netassist_collect_reply() looks for the client's data
                // later.
                expect = false;
            } else if (op == host_op_remote_reply_slot && p.role == netassist_rcl && length >= 3 &&
                       caller_packet[4] == p.number) {
                // Addressed to this client: sent on without the slot byte.
                request.erase(request.begin() + 4);
                // The length shrinks with the removed slot byte: 5 becomes 4, and the packet goes
                // from 7 bytes to 6.
                put_u16le(request.data(), uint16_t(length - 1));
                request[3] = host_op_remote_reply;
                pending = peer_pending::wait_data;
                expect = false;
            }
        } else if (index == drv_screen && op > 3 && p.role == netassist_assist) {
            pending = peer_pending::screen;
        }
        // The packet does not concern this peer, which gets nothing and keeps its last answer.
        if (pending == peer_pending::none) continue;
        p.answer.clear();
        // Only a successful exchange leaves something to merge; after a failure the local reply
        // stands alone.
        p.pending = transact(s, p, std::move(request), expect) ? pending : peer_pending::none;
    }
}

// Second half of netassist_forward(): merges the peers' answers into the local reply. The reply
// has a 16-bit length in front, and capacity counts the data after it, so the buffer must hold
// capacity + 2 bytes.
void netassist_collect_reply(netassist_state& s, uint8_t* reply, size_t capacity) {
    // A pending peer is a connected one, and so has its socket open.
    if (s.open_peers == 0) {
        s.several_clients = false;
        return;
    }
    int clients = 0;
    bool any_pending = false;
    for (const netassist_peer& p : s.peers) {
        // Counts open remote-control sections whether or not a client is connected, so the
        // numbering of merged data does not change as clients come and go.
        clients += p.role == netassist_rcl && p.socket >= 0;
        any_pending = any_pending || p.pending != peer_pending::none;
    }
    s.several_clients = clients > 1;
    // Every screen packet comes here: without a pending peer, nothing to merge.
    if (!any_pending) return;
    std::vector<uint8_t> merged;
    bool touched = false;
    for (netassist_peer& p : s.peers) {
        if (p.pending == peer_pending::none) continue;
        const peer_pending pending = p.pending;
        // Cleared before the answer is looked at, so that an answer is merged at most once, even
        // when one of the tests below skips the peer.
        p.pending = peer_pending::none;
        if (!p.connected) continue;
        if (pending == peer_pending::wait_data) {
            // A short wait of 20 ms, so that a client without data hardly delays the reply.
            if (!posix_line_readable(p.socket, 20)) continue;
            if (!netassist_peer_receive(s, p, p.answer, netassist_receive_timeout_ms)) continue;
        }
        if (p.answer.size() < 2) continue;
        // The local reply is copied when the first usable answer turns up; until then it is not
        // touched and can be returned as it is.
        if (!touched) {
            const size_t n = std::min<size_t>(get_u16le(reply), capacity);
            merged.assign(reply + 2, reply + 2 + n);
            touched = true;
        }
        if (s.diag && p.role == netassist_rcl && s.several_clients)
            std::fprintf(s.diag, "merging client %d, length: %d\n", p.number, int(p.answer.size()));
        peer_merge_reply(merged, pending, p.role == netassist_assist,
                         p.role == netassist_rcl && s.several_clients ? p.number : -1, p.answer.data(),
                         p.answer.size());
    }
    if (!touched) return;
    // Merging may outgrow the caller's buffer. The surplus is cut and the length written to match:
    // 300 bytes with a capacity of 256 give 256.
    const size_t n = std::min(merged.size(), capacity);
    std::memcpy(reply + 2, merged.data(), n);
    put_u16le(reply, uint16_t(n));
}

// Entry point for a section's requests. The InterCom role works on the state itself; the other
// roles use a peer slot found from the state word, so the same word reaches the same slot in later
// requests.
void netassist_section_request(netassist_state& s, uint32_t state_word, const driver_request& req,
                               driver_reply& reply) {
    const netassist_role role = netassist_role_of(state_word);
    if (role == netassist_intercom) {
        netassist_request(s, role, req, reply);
        return;
    }
    // Assist and remote have fixed slots; a remote-control client takes the low three bits, so
    // word 3 is slot 3 and client number 3.
    const int index = role == netassist_assist   ? netassist_assist_index
                      : role == netassist_remote ? netassist_remote_index
                                                 : int(state_word & 7);
    netassist_peer& p = s.peers[index];
    p.role = role;
    p.number = role == netassist_rcl ? index : 0;
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_start: peer_open(s, p, reply); return;
        case drv_op_close:
            // The remote host's session ends with this instance.
            if (p.role == netassist_remote && p.connected)
                send_packet(s, "transmit", p, peer_control_packet(peer_pkt_disconnect, p.send_sequence));
            peer_close(s, p);
            // The log belongs to the whole state, so closing one section ends it for the others
            // too.
            diag_close(s);
            return;
        case remote_op_forward:
            if (p.role == netassist_remote) netassist_remote_forward(s, req.operands(), req.operand_size(), reply);
            return;
        case drv_op_config: configure(s, p.port, p.packlen, p.bind, req, reply); return;
        case drv_op_info: info(p.port, role, reply); return;
        case 4:
        case 7: {
            // The status byte is 0 for success, so the boolean result is turned round.
            const uint8_t ok = netassist_peer_send(s, p, req.operands(), req.operand_size()) ? 0 : 1;
            reply.set_data(&ok, 1);
            return;
        }
        case 5: {
            std::vector<uint8_t> m;
            // A failed receive leaves the reply empty; no status byte goes with it.
            if (netassist_peer_receive(s, p, m, netassist_receive_timeout_ms)) reply.set_data(m.data(), m.size());
            return;
        }
        case 6: {
            // Without a client the reply stays empty, which differs from status 1 for a failed
            // synchronisation. The remote role goes on, as netassist_peer_sync() has its own rule
            // for it.
            if (!p.connected && p.role != netassist_remote) return;
            const uint8_t ok = netassist_peer_sync(s, p) ? 0 : 1;
            reply.set_data(&ok, 1);
            return;
        }
        case netassist_op_resolve: resolve(req, reply); return;
        default: return;
    }
}


// --- The remote host --------------------------------------------------------

namespace {

// A fragment whose number lies before the expected one is a copy of one
// already taken (a resent answer): skipped. One beyond it means a gap.
bool sequence_before(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) < 0; }

// One answer of the remote host within timeout_ms. On a gap the expected
// number goes back to the answer's first fragment, which the remote host
// sends again with the same numbers when the request is resent.
bool remote_receive(netassist_state& s, netassist_peer& p, std::vector<uint8_t>& out, int timeout_ms) {
    out.clear();
    const uint16_t first = p.in.expected;
    p.in.message.clear();
    uint8_t buf[peer_buffer_size];
    for (;;) {
        int n = 0;
        if (receive_packet(s, p, buf, int(sizeof buf), timeout_ms, &n) != got::packet) break;
        // The comparison survives the wrap of the 16-bit numbers: 65535 counts as before 0,
        // because their difference is -1 when read as signed.
        if (size_t(n) >= peer_data_header && buf[0] == peer_pkt_request_data &&
            sequence_before(get_u16le(buf + 2), p.in.expected))
            continue;
        const peer_reassembly::result r = p.in.take(buf, size_t(n));
        if (r == peer_reassembly::more || r == peer_reassembly::not_data) continue;
        if (r == peer_reassembly::done) {
            out.swap(p.in.message);
            return true;
        }
        break;
    }
    // Reached on a time-out as well as on a gap, so a half-received answer is expected again from
    // its first fragment.
    p.in.restart(first);
    return false;
}

// end_process may be unset or may return. The exception then unwinds to
// netassist_remote_forward(), so code after a call never runs.
[[noreturn]] void remote_end(netassist_state& s, const char* text, int code) {
    if (s.end_process) s.end_process(text, code);
    throw remote_session_over{};
}

void remote_check_break(netassist_state& s) {
    if (s.user_break && s.user_break()) remote_end(s, "terminated by user", 1);
}

// Waits for the remote host's connect and its synchronisation.
void remote_connect(netassist_state& s, netassist_peer& p) {
    // Once requests have gone out, a lost connection cannot be resumed by a new connect: the
    // session ends instead of waiting for one.
    if (p.sent_requests) remote_end(s, "connection to REMOTE broken", 2);
    const int64_t end = monotonic_ms() + netassist_remote_connect_limit_ms;
    uint8_t buf[peer_buffer_size];
    while (!p.connected) {
        remote_check_break(s);
        if (monotonic_ms() >= end) remote_end(s, "REMOTE SYNCHRONISATION FAILED", 2);
        int n = 0;
        // Waits in slices of 200 ms, so that a user break and the overall limit are noticed soon.
        receive_packet(s, p, buf, int(sizeof buf), 200, &n);
        // A failed synchronisation drops the client, and the loop waits for another connect until
        // the limit.
        if (p.connected && !netassist_peer_sync(s, p)) p.connected = false;
    }
}

}  // namespace

bool netassist_remote_answer(const uint8_t* message, size_t n, driver_reply& reply) {
    reply.set_length(0);
    if (n < 2) return false;
    // The stated length is not taken beyond what arrived: a message that says 100 but holds 50
    // data bytes gives 50. Below two bytes there is no length to read, and false makes the caller
    // resend.
    const size_t length = std::min<size_t>(get_u16le(message), n - 2);
    reply.set_data(message + 2, length);
    return true;
}

// Runs one request against the remote host from start to end, connecting at the first one. It
// returns with the answer in the reply, or empty if the session ended.
void netassist_remote_forward(netassist_state& s, const uint8_t* caller_packet, size_t n, driver_reply& reply) {
    reply.set_length(0);
    netassist_peer& p = s.peers[netassist_remote_index];
    if (n < 4 || p.socket < 0) return;
    // Copies no more than was passed in, and the length is then rewritten to match: a stated 10
    // with 8 bytes given makes an 8-byte request of length 6.
    std::vector<uint8_t> request(caller_packet, caller_packet + std::min<size_t>(n, size_t(get_u16le(caller_packet)) + 2));
    if (request.size() < 4) return;
    put_u16le(request.data(), uint16_t(request.size() - 2));
    try {
        if (!p.connected) remote_connect(s, p);
        // A new request flips the toggle bit; a resend keeps it, with the
        // resend bit, and its fragments keep their numbers, so that the
        // remote host answers it from what it answered before.
        p.toggle = !p.toggle;
        request[2] = uint8_t((request[2] & ~0x18) | (p.toggle ? 0x10 : 0));
        // Kept for the resends, since sending moves p.send_sequence on.
        const uint16_t first = p.send_sequence;
        const int64_t end = monotonic_ms() + netassist_remote_exchange_limit_ms;
        // Both limits are tested between attempts, so an attempt under way is finished even when
        // the time runs out during it.
        for (int attempt = 0; attempt < netassist_retry_budget && monotonic_ms() < end; ++attempt) {
            p.send_sequence = first;
            if (netassist_peer_send(s, p, request.data(), request.size())) {
                p.sent_requests = true;
                if (remote_receive(s, p, p.answer, netassist_receive_timeout_ms) &&
                    netassist_remote_answer(p.answer.data(), p.answer.size(), reply))
                    return;
            }
            remote_check_break(s);
            // The host has disconnected: resending is pointless, and the session ends below.
            if (!p.connected) break;
            request[2] |= 0x08;
            netassist_peer_sync(s, p);
        }
        remote_end(s, "connection to REMOTE broken", 2);
    } catch (const remote_session_over&) {
        // Arrives here when end_process is unset or has returned; the caller then sees an empty
        // reply.
        reply.set_length(0);
    }
}

}  // namespace ksx

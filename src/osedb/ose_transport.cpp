/*
 * Moves bytes between the debug client and the host's sockets through the service table in
 * ctx.net, and reports failures through ctx.report before returning a negative result. A TCP link
 * is a descriptor kept in the caller's variable, -1 once closed, and open links are also listed in
 * ctx.link_set. osecb_check_tcp_data polls that list and hands ready links to osedb_check_signal,
 * which reads back through osecb_read_tcp_data. osecb_sockets_start has to run before the first
 * link is opened, and osecb_sockets_end while the target table still holds its entries.
 */
#include "osedb/ose_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "osedb/osedb_client.h"

namespace ksx {

// Serves as both the stream and the datagram call; -1 ends an open at its first step with "Socket
// open failed".
int no_ose_socket() { return -1; }
void no_ose_close(int) {}
int no_ose_error() { return 0; }
bool no_ose_address(const char*, uint32_t*) { return false; }
int no_ose_connect(int, uint32_t, uint16_t) { return -1; }
int no_ose_wait(int, bool, int) { return -1; }
int no_ose_poll(const int*, int, bool*) { return -1; }
long no_ose_recv(int, uint8_t*, size_t) { return -1; }
long no_ose_send(int, const uint8_t*, size_t) { return -1; }
int no_ose_option(int, int) { return -1; }
int no_ose_bind(int, uint32_t, uint16_t) { return -1; }
long no_ose_recvfrom(int, uint8_t*, size_t, uint32_t*) { return -1; }
long no_ose_sendto(int, const uint8_t*, size_t, uint32_t, uint16_t) { return -1; }
int no_ose_hostname(char*, size_t) { return -1; }
// A negative clock makes the TCP reads and writes stop before they touch the socket.
long long no_ose_now() { return -1; }

namespace {

// "Error %d" with the host's last socket error, in the context's buffer.
const char* error_text(osedb_context& ctx) {
    // The context has one such buffer and the next call overwrites it, so the text is reported at
    // once, and before a close that could change the last error number.
    std::snprintf(ctx.error_detail, sizeof ctx.error_detail, "Error %d", ctx.net.last_error());
    return ctx.error_detail;
}

}  // namespace

int ose_remaining_time(int budget, long long elapsed) {
    // The subtraction is capped at the budget while still in long long, so a huge elapsed time
    // cannot overflow the int. With budget 10, elapsed 4 gives 7 and elapsed 500 gives 0; elapsed
    // 0 or 1, or a clock that went back, leaves 10.
    if (elapsed > 1) budget -= int(std::min<long long>(elapsed - 1, budget));
    return std::max(budget, 0);
}

int osecb_sockets_start(osedb_context& ctx) {
    // Both bounds at 0 with an empty set mean that no link was opened yet; osecb_open_tcp_socket
    // tests for this.
    ctx.link_low = ctx.link_high = 0;
    ctx.link_set.clear();
    return ose_ok;
}

// Closing through the slot's own link field also sets it to -1, so entries left in the table do
// not name a closed descriptor.
void osecb_sockets_end(osedb_context& ctx) {
    // Links still open go with the interface.
    for (auto& slot : ctx.table)
        if (slot && slot->link >= 0) osecb_close_tcp_socket(ctx, &slot->link);
    ctx.link_set.clear();
}

int osecb_get_user_host(osedb_context& ctx, char* buf, size_t size) {
    // The user part is never looked up: servers only show it.
    static constexpr char user[] = "Unknown@";
    // sizeof user is 9 with the NUL, so at least 10 bytes are needed: 8 for the prefix, one for
    // the host name and the NUL.
    if (size < sizeof user + 1) {
        ctx.report("osecb_get_user_host", "Failed to get host name", "Buffer too small");
        return ose_fail;
    }
    std::memcpy(buf, user, sizeof user);
    // The host name starts at index 8, over the NUL copied with the prefix.
    if (ctx.net.hostname(buf + 8, size - 8) != 0) {
        ctx.report("osecb_get_user_host", "Failed to get host name", error_text(ctx));
        return ose_fail;
    }
    // A host name cut to fit may come back without its NUL.
    buf[size - 1] = 0;
    return ose_ok;
}

// Goes through socket, address and connect in that order; after a failure at any step the
// descriptor is closed and link holds -1.
int osecb_open_tcp_socket(osedb_context& ctx, const char* host, uint16_t port, int* link) {
    static constexpr const char* op = "osecb_open_tcp_socket";
    *link = ctx.net.stream_socket();
    if (*link < 0) {
        ctx.report(op, "Socket open failed", error_text(ctx));
        *link = -1;
        return ose_fail;
    }
    uint32_t address = 0;
    // Trying the dotted form first spares numeric hosts a name lookup, and the result later picks
    // the wording of the connect error.
    const bool numeric = ctx.net.parse_dotted(host, &address);
    if (!numeric && !ctx.net.lookup(host, &address)) {
        ctx.report(op, "Host address not found", error_text(ctx));
        ctx.net.close(*link);
        *link = -1;
        return ose_fail;
    }
    if (ctx.net.connect(*link, address, port) != 0) {
        ctx.report(op, numeric ? "Connect to numerical host address failed" : "Connect to named host failed",
                   error_text(ctx));
        ctx.net.close(*link);
        *link = -1;
        return ose_fail;
    }
    // The first link sets both bounds, as the minimum would otherwise stay at 0. Opening 5 and
    // then 9 gives low 5 and high 9.
    if (ctx.link_set.empty() && ctx.link_low == 0 && ctx.link_high == 0) ctx.link_low = ctx.link_high = *link;
    ctx.link_low = std::min(ctx.link_low, *link);
    ctx.link_high = std::max(ctx.link_high, *link);
    // A link beyond the set works but takes no part in the readiness test.
    if (int(ctx.link_set.size()) < ose_link_set_max) ctx.link_set.push_back(*link);
    return ose_ok;
}

void osecb_close_tcp_socket(osedb_context& ctx, int* link) {
    if (*link < 0) return;
    // The number leaves the set before the close, since the host may give it to the next socket.
    auto it = std::find(ctx.link_set.begin(), ctx.link_set.end(), *link);
    if (it != ctx.link_set.end()) ctx.link_set.erase(it);
    ctx.net.close(*link);
    *link = -1;
}

// Waits and receives in turn until n bytes are in. With a time-out it is all or nothing: if 8 of
// 12 bytes come in time the result is ose_timeout, and those 8 are gone from the stream. With
// timeout 0 it takes what is already there and returns that count, possibly 0.
long osecb_read_tcp_data(osedb_context& ctx, const int* link, uint8_t* buf, size_t n, int timeout) {
    static constexpr const char* op = "osecb_read_tcp_data";
    if (*link < 0) {
        ctx.report(op, "Receive failed", "Target not connected");
        return ose_no_target;
    }
    const long long start = ctx.net.now();
    if (start < 0) {
        ctx.report(op, "Insufficient timing support", error_text(ctx));
        return ose_fail;
    }
    int remaining = timeout;
    size_t got = 0;
    while (got < n) {
        const int ready = ctx.net.wait(*link, false, remaining);
        if (ready < 0) {
            ctx.report(op, "Select failed", error_text(ctx));
            return ose_fail;
        }
        if (ready == 0) break;
        const long r = ctx.net.recv(*link, buf + got, n - got);
        // A result of 0 means the peer closed the connection, which sets no error number, hence
        // the fixed text.
        if (r <= 0) {
            ctx.report(op, "Receive failed", r == 0 ? "Connection closed by peer" : error_text(ctx));
            return ose_fail;
        }
        got += size_t(r);
        remaining = ose_remaining_time(remaining, ctx.net.now() - start);
    }
    if (timeout != 0 && got < n) return ose_timeout;
    return long(got);
}

// Loops because one send may take only part of the data. An ose_timeout can come after some bytes
// have gone out, so the receiver may hold part of a signal.
int osecb_write_tcp_data(osedb_context& ctx, const int* link, const uint8_t* data, size_t n, int timeout) {
    static constexpr const char* op = "osecb_write_tcp_data";
    if (*link < 0) {
        ctx.report(op, "Send failed", "Target not connected");
        return ose_no_target;
    }
    const long long start = ctx.net.now();
    if (start < 0) {
        ctx.report(op, "Insufficient timing support", error_text(ctx));
        return ose_fail;
    }
    int remaining = timeout;
    size_t sent = 0;
    while (sent < n) {
        const int ready = ctx.net.wait(*link, true, remaining);
        if (ready < 0) {
            ctx.report(op, "Select failed", error_text(ctx));
            return ose_fail;
        }
        if (ready == 0) return ose_timeout;
        const long r = ctx.net.send(*link, data + sent, n - sent);
        if (r <= 0) {
            ctx.report(op, "Send failed", error_text(ctx));
            return ose_fail;
        }
        sent += size_t(r);
        remaining = ose_remaining_time(remaining, ctx.net.now() - start);
    }
    return ose_ok;
}

int osecb_check_tcp_data(osedb_context& ctx) {
    static constexpr const char* op = "osecb_check_tcp_data";
    if (ctx.link_set.empty()) return ose_ok;
    // A copy: the client may close links while it takes their signals.
    const std::vector<int> links = ctx.link_set;
    // The flags start as false, and a plain array is used because poll_readable needs a bool
    // pointer, which std::vector<bool> cannot give.
    std::unique_ptr<bool[]> ready(new bool[links.size()]());
    if (ctx.net.poll_readable(links.data(), int(links.size()), ready.get()) < 0) {
        ctx.report(op, "Select failed", error_text(ctx));
        return ose_fail;
    }
    for (size_t i = 0; i < links.size(); ++i) {
        if (!ready[i]) continue;
        // A link closed by an earlier signal of this pass no longer belongs to a target, and
        // osedb_check_signal returns 0 for it. The first failure ends the pass and leaves later
        // links unread.
        if (osedb_check_signal(ctx.handle, links[i]) != 0) {
            ctx.report(op, "Communication error", "Out of sync");
            return ose_fail;
        }
    }
    return ose_ok;
}

int osecb_open_udp_socket(osedb_context& ctx, uint16_t port, ose_udp_socket& udp) {
    static constexpr const char* op = "osecb_open_udp_socket";
    udp.fd = ctx.net.datagram_socket();
    if (udp.fd < 0) {
        ctx.report(op, "Socket open failed", error_text(ctx));
        udp.fd = -1;
        return ose_fail;
    }
    // Both options come before the bind, where address reuse has to be set to count. The chain
    // stops at the first failure, so the error number belongs to the step named.
    const char* failed = nullptr;
    if (ctx.net.set_option(udp.fd, ose_opt_broadcast) != 0) failed = "Broadcast enable failed";
    else if (ctx.net.set_option(udp.fd, ose_opt_reuse_address) != 0) failed = "Reuse address enable failed";
    else if (ctx.net.bind(udp.fd, 0, port) != 0) failed = "Bind failed";
    if (failed) {
        ctx.report(op, failed, error_text(ctx));
        ctx.net.close(udp.fd);
        udp.fd = -1;
        return ose_fail;
    }
    udp.destination = ctx.discovery_destination;
    udp.port = port;
    return ose_ok;
}

// Also accepts a socket that was never opened, as osedb_poll and osedb_end may pass one.
void osecb_close_udp_socket(osedb_context& ctx, ose_udp_socket& udp) {
    udp.destination = 0;
    udp.port = 0;
    if (udp.fd >= 0) ctx.net.close(udp.fd);
    udp.fd = -1;
}

long osecb_read_udp_data(osedb_context& ctx, ose_udp_socket& udp, uint8_t* buf, size_t size, char* from,
                         int timeout) {
    static constexpr const char* op = "osecb_read_udp_data";
    const int ready = ctx.net.wait(udp.fd, false, timeout);
    if (ready < 0) {
        ctx.report(op, "Select failed", error_text(ctx));
        return ose_fail;
    }
    // Zero comes back only for a call without a time-out, so osedb_poll can read until 0 to empty
    // the queue.
    if (ready == 0) return timeout != 0 ? ose_timeout : 0;
    uint32_t sender = 0;
    const long n = ctx.net.recvfrom(udp.fd, buf, size, &sender);
    if (n <= 0) {
        ctx.report(op, "Receive failed", error_text(ctx));
        return ose_fail;
    }
    std::snprintf(from, 16, "%u.%u.%u.%u", sender >> 24, (sender >> 16) & 0xFF, (sender >> 8) & 0xFF,
                  sender & 0xFF);
    return n;
}

int osecb_write_udp_data(osedb_context& ctx, ose_udp_socket& udp, const uint8_t* data, size_t n) {
    if (ctx.net.sendto(udp.fd, data, n, udp.destination, udp.port) != long(n)) {
        ctx.report("osecb_write_udp_data", "Send failed", error_text(ctx));
        return ose_fail;
    }
    return ose_ok;
}

}  // namespace ksx

/*
 * Wraps the BSD socket calls so that callers deal only in plain integers and host-order addresses.
 * address_of turns an address and port into the network-order form that connect, bind and sendto
 * need, while the lookups and recvfrom convert the other way. A descriptor comes from one of the
 * two socket functions, is passed to the others, and ends in posix_ose_close. No state is kept
 * here besides errno, which must be read before another call changes it.
 */
#include "platform/posix_ose_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace ksx {
namespace {

sockaddr_in address_of(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

// SOCK_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
int posix_ose_stream_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int posix_ose_datagram_socket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
void posix_ose_close(int fd) {
    if (fd >= 0) ::close(fd);
}
int posix_ose_last_error() { return errno; }

bool posix_ose_parse_dotted(const char* host, uint32_t* address) {
    in_addr a{};
    // inet_pton takes only the full four-part form, so "10.1" is refused. *address is untouched on
    // failure.
    if (::inet_pton(AF_INET, host, &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

bool posix_ose_lookup(const char* host, uint32_t* address) {
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in valid. The first
    // result is the one used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        // getaddrinfo reports through its own codes, so errno is set here for posix_ose_last_error
        // to have a meaningful value.
        errno = EHOSTUNREACH;
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return true;
}

int posix_ose_connect(int fd, uint32_t address, uint16_t port) {
    const sockaddr_in a = address_of(address, port);
    int r;
    do r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int posix_ose_wait(int fd, bool writable, int seconds) {
    pollfd p{fd, short(writable ? POLLOUT : POLLIN), 0};
    // The wait is given to poll in milliseconds, 2 seconds as 2000. A negative count becomes 0,
    // because poll would take a negative time-out as waiting without end.
    const int r = ::poll(&p, 1, seconds < 0 ? 0 : seconds * 1000);
    // An interrupted wait returns 0, the same as a time-out, so it can end before the seconds are
    // over.
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A hang-up or error is "ready": the receive that follows says what.
    return r > 0 ? 1 : 0;
}

// Looks once without waiting. ready is filled only on success; hang-ups and errors count as ready
// too, and poll skips a negative descriptor, which gives false.
int posix_ose_poll_readable(const int* fds, int n, bool* ready) {
    std::vector<pollfd> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[size_t(i)] = {fds[i], POLLIN, 0};
    const int r = ::poll(p.data(), nfds_t(n), 0);
    if (r < 0) return -1;
    for (int i = 0; i < n; ++i) ready[i] = p[size_t(i)].revents != 0;
    return r;
}

long posix_ose_recv(int fd, uint8_t* buf, size_t n) {
    ssize_t r;
    // A result of 0 is the peer's orderly end of the stream, not an error.
    do r = ::recv(fd, buf, n, 0);
    while (r < 0 && errno == EINTR);
    return long(r);
}

long posix_ose_send(int fd, const uint8_t* buf, size_t n) {
    ssize_t r;
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE that could end the program.
    // Fewer than n bytes may be taken, so the caller must look at the count.
    do r = ::send(fd, buf, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return long(r);
}

int posix_ose_set_option(int fd, int option) {
    const int one = 1;
    const int name = option == 1 ? SO_BROADCAST : SO_REUSEADDR;
    return ::setsockopt(fd, SOL_SOCKET, name, &one, sizeof one) == 0 ? 0 : -1;
}

int posix_ose_bind(int fd, uint32_t address, uint16_t port) {
    const sockaddr_in a = address_of(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

long posix_ose_recvfrom(int fd, uint8_t* buf, size_t n, uint32_t* from) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t r;
    do r = ::recvfrom(fd, buf, n, 0, reinterpret_cast<sockaddr*>(&a), &len);
    while (r < 0 && errno == EINTR);
    // from may be null. A sender without an IPv4 address is reported as 0.
    if (r >= 0 && from) *from = a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0;
    return long(r);
}

long posix_ose_sendto(int fd, const uint8_t* buf, size_t n, uint32_t address, uint16_t port) {
    const sockaddr_in a = address_of(address, port);
    return long(::sendto(fd, buf, n, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a));
}

int posix_ose_hostname(char* buf, size_t n) {
    if (::gethostname(buf, n) != 0) return -1;
    // gethostname need not end a name that it cut short, so the last byte is forced to 0. n must
    // be at least 1.
    buf[n - 1] = 0;
    return 0;
}

long long posix_ose_now() {
    const time_t t = ::time(nullptr);
    return t == time_t(-1) ? -1 : static_cast<long long>(t);
}

}  // namespace ksx

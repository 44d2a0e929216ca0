// The socket layer under the OSE debug client: TCP links to the debug
// servers read and written in exact byte counts within a time-out in whole
// seconds, the set of open links for a readiness test, and the UDP socket
// that broadcasts the discovery request and takes the replies.
//
// The OS calls come through `ose_socket_services`, which the program fills
// with the host's sockets (app/ose_sockets.cpp); the defaults have no
// network. Every failure is reported through the client's error callback as
// (operation, what failed, detail); socket errors carry "Error %d".
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

struct osedb_context;

// Options of the discovery socket.
enum ose_socket_option : int { ose_opt_broadcast = 1, ose_opt_reuse_address = 2 };

// Results of the layer.
enum ose_result : int {
    ose_ok = 0,
    ose_fail = -1,          // socket, allocation or host-name failure
    ose_no_clock = -2,      // "Insufficient timing support"
    ose_broadcast_failed = -3,
    ose_no_memory = -4,
    ose_no_target = -5,     // no such id / not connected / request too large
    ose_io_failed = -6,     // sending or receiving a signal failed
    ose_op_failed = -7,     // "Operation failed"
    ose_too_old = -8,       // breakpoint needs feature 13
    ose_timeout = -9,
};

// The host's sockets. Addresses are IPv4 in host order; descriptors are
// ints, -1 for none. Failures return -1 and leave the error number for
// `last_error`.
struct ose_socket_services {
    int (*stream_socket)();
    int (*datagram_socket)();
    void (*close)(int fd);
    int (*last_error)();
    // A dotted number: true with its address.
    bool (*parse_dotted)(const char* host, uint32_t* address);
    // A host name: true with its first address.
    bool (*lookup)(const char* host, uint32_t* address);
    int (*connect)(int fd, uint32_t address, uint16_t port);
    // Waits up to seconds for fd to become readable (or writable): 1 ready,
    // 0 not, -1 failure.
    int (*wait)(int fd, bool writable, int seconds);
    // Readiness of n descriptors without waiting: the number ready, -1.
    int (*poll_readable)(const int* fds, int n, bool* ready);
    long (*recv)(int fd, uint8_t* buf, size_t n);
    long (*send)(int fd, const uint8_t* buf, size_t n);
    int (*set_option)(int fd, int option);
    int (*bind)(int fd, uint32_t address, uint16_t port);
    long (*recvfrom)(int fd, uint8_t* buf, size_t n, uint32_t* from);
    long (*sendto)(int fd, const uint8_t* buf, size_t n, uint32_t address, uint16_t port);
    int (*hostname)(char* buf, size_t n);
    // Seconds since 1970; -1 when the clock is not available.
    long long (*now)();
};

int no_ose_socket();
void no_ose_close(int fd);
int no_ose_error();
bool no_ose_address(const char* host, uint32_t* address);
int no_ose_connect(int fd, uint32_t address, uint16_t port);
int no_ose_wait(int fd, bool writable, int seconds);
int no_ose_poll(const int* fds, int n, bool* ready);
long no_ose_recv(int fd, uint8_t* buf, size_t n);
long no_ose_send(int fd, const uint8_t* buf, size_t n);
int no_ose_option(int fd, int option);
int no_ose_bind(int fd, uint32_t address, uint16_t port);
long no_ose_recvfrom(int fd, uint8_t* buf, size_t n, uint32_t* from);
long no_ose_sendto(int fd, const uint8_t* buf, size_t n, uint32_t address, uint16_t port);
int no_ose_hostname(char* buf, size_t n);
long long no_ose_now();

inline constexpr ose_socket_services no_ose_sockets{
    no_ose_socket,  no_ose_socket,   no_ose_close,  no_ose_error,    no_ose_address,  no_ose_address,
    no_ose_connect, no_ose_wait,     no_ose_poll,   no_ose_recv,     no_ose_send,     no_ose_option,
    no_ose_bind,    no_ose_recvfrom, no_ose_sendto, no_ose_hostname, no_ose_now,
};

// The broadcast destination and the largest readiness set.
inline constexpr uint32_t ose_broadcast_address = 0xFFFFFFFFu;
inline constexpr int ose_link_set_max = 64;

// The discovery socket and where its broadcasts go.
struct ose_udp_socket {
    int fd = -1;
    uint32_t destination = 0;
    uint16_t port = 0;
};

int osecb_sockets_start(osedb_context& ctx);
void osecb_sockets_end(osedb_context& ctx);
int osecb_get_user_host(osedb_context& ctx, char* buf, size_t size);
int osecb_open_tcp_socket(osedb_context& ctx, const char* host, uint16_t port, int* link);
void osecb_close_tcp_socket(osedb_context& ctx, int* link);
long osecb_read_tcp_data(osedb_context& ctx, const int* link, uint8_t* buf, size_t n, int timeout);
int osecb_write_tcp_data(osedb_context& ctx, const int* link, const uint8_t* data, size_t n, int timeout);
int osecb_check_tcp_data(osedb_context& ctx);
int osecb_open_udp_socket(osedb_context& ctx, uint16_t port, ose_udp_socket& udp);
void osecb_close_udp_socket(osedb_context& ctx, ose_udp_socket& udp);
// The sender's dotted address goes to from (at least 16 bytes).
long osecb_read_udp_data(osedb_context& ctx, ose_udp_socket& udp, uint8_t* buf, size_t size, char* from,
                         int timeout);
int osecb_write_udp_data(osedb_context& ctx, ose_udp_socket& udp, const uint8_t* data, size_t n);

// What is left of a time-out after elapsed whole seconds: a second of
// grace, then one second less per second, never below 0.
int ose_remaining_time(int budget, long long elapsed);

}  // namespace ksx

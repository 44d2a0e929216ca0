// The sockets of the OSE debug client: IPv4 stream and datagram sockets
// with whole-second waits. Addresses are in host order; failures return -1
// with errno set.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

int posix_ose_stream_socket();
int posix_ose_datagram_socket();
void posix_ose_close(int fd);
int posix_ose_last_error();
bool posix_ose_parse_dotted(const char* host, uint32_t* address);
bool posix_ose_lookup(const char* host, uint32_t* address);
int posix_ose_connect(int fd, uint32_t address, uint16_t port);
int posix_ose_wait(int fd, bool writable, int seconds);
int posix_ose_poll_readable(const int* fds, int n, bool* ready);
long posix_ose_recv(int fd, uint8_t* buf, size_t n);
long posix_ose_send(int fd, const uint8_t* buf, size_t n);
// option 1: SO_BROADCAST, 2: SO_REUSEADDR.
int posix_ose_set_option(int fd, int option);
int posix_ose_bind(int fd, uint32_t address, uint16_t port);
long posix_ose_recvfrom(int fd, uint8_t* buf, size_t n, uint32_t* from);
long posix_ose_sendto(int fd, const uint8_t* buf, size_t n, uint32_t address, uint16_t port);
int posix_ose_hostname(char* buf, size_t n);
long long posix_ose_now();

}  // namespace ksx

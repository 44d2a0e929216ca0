// The network link driver NETLINK (driver slot 9): sends datagrams for the
// core and returns one answer, resolves names, and logs its traffic into
// "diag.ksx" while DIAG is configured.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/driver.h"

namespace ksx {

// Operations beyond the four every driver knows.
enum netlink_op : uint8_t {
    netlink_op_transaction = 4,  // u32 destination (host order), then datagrams: u16 BE length (with itself) ..., 0
    netlink_op_open = 5,
    netlink_op_resolve = 9,      // a name: answers the address (host order) and the local port
};

inline constexpr int netlink_default_port = 20000;
inline constexpr int netlink_answer_wait_ms = 2000;
inline constexpr int netlink_answer_max = 1472;
inline constexpr int netlink_info_size = 68;

struct netlink_state {
    int socket = -1;
    int local_port = 0;
    int port = netlink_default_port;   // PORT= of the configuration
    int answer_wait_ms = netlink_answer_wait_ms;
    std::FILE* diag = nullptr;         // "diag.ksx" while DIAG is on
    std::string diag_path = "diag.ksx";
};

void netlink_request(netlink_state& s, const driver_request& req, driver_reply& reply);
// Closes the socket and the log.
void netlink_close(netlink_state& s);

}  // namespace ksx

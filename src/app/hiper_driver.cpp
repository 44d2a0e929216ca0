#include "app/hiper_driver.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/probe_interface.h"
#include "core/timing.h"
#include "link/hiper_datagram.h"
#include "platform/posix_line.h"

namespace ksx {
namespace {

struct hiper_driver_state {
    int fd = -1;
    uint32_t address = 0;
    int port = 0;
};
hiper_driver_state g_hiper_driver;

// A driver channel always exists here.
int status(void*) { return 0; }

// The named node is the probe's host (its name or address); the channel
// uses the probe's port. -2 when the name does not resolve or no socket
// can be made.
int open(void*, const char* node, uint32_t* handle, uint32_t* port) {
    uint32_t address = 0;
    std::string suffix;
    if (!posix_resolve(node, &address, &suffix)) return -2;
    if (g_hiper_driver.fd < 0) {
        std::string error;
        int bound = 0;
        g_hiper_driver.fd = posix_udp_open(0, 0, 1 << 20, &bound, &error);
        if (g_hiper_driver.fd < 0) return -2;
    }
    g_hiper_driver.address = address;
    g_hiper_driver.port = int(probe_interface().port);
    *handle = uint32_t(g_hiper_driver.fd);
    *port = uint32_t(g_hiper_driver.port);
    return 0;
}

// One message, and its reply to the reply routine; a send that gets no
// reply within the wait leaves the routine uncalled (not acknowledged). A
// user break ends the wait at once.
int send(void*, const uint8_t* data, uint32_t length, uint32_t, hiper_reply_fn reply, void* user) {
    if (g_hiper_driver.fd < 0 || length + hiper_datagram_tag_size > hiper_datagram_max) return 0;
    std::vector<uint8_t> d(hiper_datagram_max);
    // Replies to earlier sends that came late are not this message's.
    while (posix_udp_receive(g_hiper_driver.fd, d.data(), int(d.size()), 0, nullptr, nullptr) > 0) {
    }
    std::memcpy(d.data(), hiper_datagram_tag, hiper_datagram_tag_size);
    std::memcpy(d.data() + hiper_datagram_tag_size, data, length);
    if (posix_udp_send(g_hiper_driver.fd, g_hiper_driver.address, g_hiper_driver.port, d.data(), int(length + hiper_datagram_tag_size)) < 0)
        return 0;
    const uint32_t start = ticks_ms();
    while (ticks_ms() - start < uint32_t(hiper_reply_wait_ms)) {
        if (check_user_break()) return 1;
        uint32_t from = 0;
        int from_port = 0;
        const int n = posix_udp_receive(g_hiper_driver.fd, d.data(), int(d.size()), 50, &from, &from_port);
        if (n < 0) return 0;
        if (n < int(hiper_datagram_tag_size) || from != g_hiper_driver.address || from_port != g_hiper_driver.port ||
            std::memcmp(d.data(), hiper_datagram_tag, hiper_datagram_tag_size) != 0)
            continue;
        reply(user, d.data() + hiper_datagram_tag_size, uint32_t(n) - hiper_datagram_tag_size);
        return 1;
    }
    return 1;
}

}  // namespace

hiper_driver posix_hiper_driver() { return {status, open, send, nullptr}; }

void hiper_driver_reset() {
    if (g_hiper_driver.fd >= 0) posix_line_close(g_hiper_driver.fd);
    g_hiper_driver = hiper_driver_state{};
}

}  // namespace ksx

// Request wrappers of two host drivers found by their type character: the
// network driver, which resolves and reaches other running instances
// (InterCom peers), and the fast-download driver, which streams a program
// file to the probe. The host's description text (host_query_version) names
// the drivers: from its fifth character on each character stands for one
// driver slot, and the first '3' is the network driver, the first '5' the
// fast-download driver. A slot is taken only when a driver is installed
// there and its own type byte (its answer to operation 3) is that same
// character, so that a description text that is really a host name can never
// route a request to another driver.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct intercom_peer {
    int32_t handle = -1;  // -1 unresolved
    uint16_t port = 0;
    uint8_t bits = 0;
    std::string text;     // name and port as given
};

struct peer_requests_state {
    bool located = false;
    int network = 0;          // 0: no network driver
    uint16_t network_capacity = 0;
    int network_reply_length = 0;
    int32_t network_handle = 0;
    int fastload = 0;         // 0: no fast-download driver
    int fastload_reply_length = 0;
    uint32_t fastload_words[2] = {};
    // The reply of the last request, kept before the pumping that follows
    // it can reuse the reply area.
    std::vector<uint8_t> reply;
};

peer_requests_state& peer_drivers();
void peer_drivers_reset();
// Finds both drivers (once; again after a reset); asks the network driver
// for its capacity word.
void peer_drivers_locate();

// Parses "name:port[.bits]" and asks the network driver for the name's
// handle. 0 on success, else -1 (the handle -1 too when the colon or the
// port's first digit is missing).
int intercom_resolve(const char* text, intercom_peer& peer);
// Sends data to a resolved peer; the send's reply length, or 0 when the peer
// is unresolved, the data does not fit one request, or there is no network
// driver.
int intercom_send(const uint8_t* data, size_t length, const intercom_peer& peer);
// Opens a file for fast download: 0, -1 (no driver) or -2 (failed); the
// reply's two result words (u16, u32) go to out1 and out2.
int fastload_open(const char* name, uint32_t* out1, uint32_t* out2);
// Sends a block; the reply goes to the callback. The reply length, 0
// without driver.
int fastload_data(const uint8_t* data, size_t length, uint32_t value,
                  void (*callback)(const uint8_t* reply, int length));
// 0, -1 (no driver) or -2 (a non-empty reply).
int fastload_close();

}  // namespace ksx

/*
 * Packs operands for the two drivers into byte vectors, sends them with driver_call and keeps the
 * outcome in one shared state record. The calls that need a driver first run peer_drivers_locate,
 * which searches for the slots once, and then go through request, which saves the reply before
 * host messages are pumped. A peer has to be filled by intercom_resolve before intercom_send will
 * use it. Success is judged by reply length: four bytes for a resolved name, six for an opened
 * file, none for a close.
 */
#include "core/peer_requests.h"

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/mainloop.h"

namespace ksx {
namespace {

peer_requests_state g_peer_requests;

enum : uint8_t {
    net_op_resolve = 9,
    net_op_send = 10,
    fast_op_data = 4,
    fast_op_close = 5,
    fast_op_open = 9,
};

// The slot the description text names for a type character, confirmed by
// the driver's own type byte; 0 when none.
int slot_for(char type) {
    const std::string& text = mainloop().host_name;
    // Index 4 stands for slot 0, so a match at index 7 means slot 3.
    for (size_t i = 4; i < text.size(); ++i) {
        if (text[i] != type) continue;
        const int slot = int(i - 4);
        const driver_state& t = drivers();
        // Slot 0 is refused because callers read 0 as "no driver". Only the first match is tried:
        // if its slot is unusable, later occurrences of the character are not looked at.
        if (slot <= 0 || slot >= driver_slots || !t.table[slot] || t.table[slot] == empty_driver) return 0;
        return t.info_type[slot] == uint8_t(type) ? slot : 0;
    }
    return 0;
}

// A request with its reply; one pass of host message pumping follows.
uint16_t request(int slot, uint8_t op, const std::vector<uint8_t>& operands) {
    const uint16_t n = driver_call(slot, op, operands.data(), operands.size());
    // The data begins two bytes into the reply area and n counts from there. Each request
    // overwrites this copy, so callers read it before making another.
    g_peer_requests.reply.assign(driver_reply_area() + 2, driver_reply_area() + 2 + n);
    if (host().pump_messages) host().pump_messages();
    return n;
}

const uint8_t* reply_data() { return g_peer_requests.reply.data(); }

}  // namespace

peer_requests_state& peer_drivers() { return g_peer_requests; }
void peer_drivers_reset() { g_peer_requests = peer_requests_state{}; }

void peer_drivers_locate() {
    if (g_peer_requests.located) return;
    // Set before the search, so a missing driver is remembered too and not searched for on every
    // call.
    g_peer_requests.located = true;
    g_peer_requests.network = slot_for('3');
    g_peer_requests.fastload = slot_for('5');
    if (g_peer_requests.network) {
        const uint8_t zero = 0;
        // Called directly instead of through request, so nothing is pumped and the saved reply
        // stays untouched.
        const uint16_t n = driver_call(g_peer_requests.network, 3, &zero, 1);
        // The word at offset 68 of the reply's data (the network driver's
        // port).
        g_peer_requests.network_capacity = n >= 70 ? get_u16le(driver_reply_area() + 2 + 68) : 0;
    }
}

int intercom_resolve(const char* text, intercom_peer& peer) {
    peer.text = text ? text : "";
    const std::string& t = peer.text;
    const size_t colon = t.find(':');
    // The length test comes before the look at the character after the colon, so "name:" is
    // refused without reading past its end.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= t.size() || t[colon + 1] < '0' ||
        t[colon + 1] > '9') {
        peer.handle = -1;
        return -1;
    }
    size_t i = colon + 1;
    uint32_t port = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        port = port * 10 + uint32_t(t[i] - '0');
        // Tested after every digit, so the sum cannot wrap: 65535 passes and 65536 is refused.
        if (port > 0xFFFF) return -1;
        ++i;
    }
    uint32_t bits = 0;
    // The optional part is binary, first digit highest: ".101" gives 5. Values above 255 are
    // refused, and a dot with no digits gives 0.
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && (t[i] == '0' || t[i] == '1')) {
            bits = bits << 1 | uint32_t(t[i] - '0');
            if (bits > 0xFF) return -1;
            ++i;
        }
    }
    // A blank or tab ends the address and whatever follows it is ignored; other trailing
    // characters are refused.
    if (i < t.size() && t[i] != ' ' && t[i] != '\t') return -1;
    peer.port = uint16_t(port);
    peer.bits = uint8_t(bits);
    peer_drivers_locate();
    if (!g_peer_requests.network) return -1;
    std::vector<uint8_t> name(t.begin(), t.begin() + long(colon));
    name.push_back(0);
    const uint16_t n = request(g_peer_requests.network, net_op_resolve, name);
    g_peer_requests.network_reply_length = n;
    // From the port check onwards a failure leaves peer.handle as it was, so the return value
    // decides, not the handle.
    if (n != 4) return -1;
    peer.handle = int32_t(get_u32le(reply_data()));
    g_peer_requests.network_handle = peer.handle;
    return 0;
}

int intercom_send(const uint8_t* data, size_t length, const intercom_peer& peer) {
    peer_drivers_locate();
    if (!g_peer_requests.network || peer.handle == -1) return 0;
    // Ten bytes are reserved beside the data; eight of them are the header built below.
    if (length + 10 > driver_packet_max) return 0;
    std::vector<uint8_t> ops(8);
    put_u32le(ops.data(), uint32_t(peer.handle));
    put_u16le(ops.data() + 4, peer.port);
    ops[6] = peer.bits;
    const device_record* d = device_current();
    // A negative remote_slot holds the bitwise complement of a number, so -4 sends 3. Results
    // outside 1 to 15, and having no current device, send 0.
    ops[7] = uint8_t(d && d->remote_slot < 0 && ~d->remote_slot >= 1 && ~d->remote_slot <= 15 ? ~d->remote_slot : 0);
    if (data && length) ops.insert(ops.end(), data, data + length);
    const uint16_t n = request(g_peer_requests.network, net_op_send, ops);
    g_peer_requests.network_reply_length = n;
    return n;
}

int fastload_open(const char* name, uint32_t* out1, uint32_t* out2) {
    peer_drivers_locate();
    if (!g_peer_requests.fastload) return -1;
    const size_t len = name ? std::strlen(name) : 0;
    if (len + 3 > driver_packet_max) return -2;
    // A null name has length 0 here, so the request then carries just the terminating zero.
    std::vector<uint8_t> ops(name, name + len);
    ops.push_back(0);
    const uint16_t n = request(g_peer_requests.fastload, fast_op_open, ops);
    g_peer_requests.fastload_reply_length = n;
    if (n != 6) return -2;
    // The two words are packed without padding: the u16 at offset 0 and the u32 at offset 2, which
    // makes the six bytes tested above.
    g_peer_requests.fastload_words[0] = get_u16le(reply_data());
    g_peer_requests.fastload_words[1] = get_u32le(reply_data() + 2);
    if (out1) *out1 = g_peer_requests.fastload_words[0];
    if (out2) *out2 = g_peer_requests.fastload_words[1];
    return 0;
}

int fastload_data(const uint8_t* data, size_t length, uint32_t value, void (*callback)(const uint8_t*, int)) {
    peer_drivers_locate();
    if (!g_peer_requests.fastload || length + 6 > driver_packet_max) return 0;
    std::vector<uint8_t> ops(4);
    put_u32le(ops.data(), value);
    if (data && length) ops.insert(ops.end(), data, data + length);
    const uint16_t n = request(g_peer_requests.fastload, fast_op_data, ops);
    g_peer_requests.fastload_reply_length = n;
    // Runs for an empty reply as well, but not after the early return. The pointer it gets is good
    // only until the next request replaces the saved reply.
    if (callback) callback(reply_data(), n);
    return n;
}

int fastload_close() {
    peer_drivers_locate();
    if (!g_peer_requests.fastload) return -1;
    const std::vector<uint8_t> ops(2, 0);
    const uint16_t n = request(g_peer_requests.fastload, fast_op_close, ops);
    g_peer_requests.fastload_reply_length = n;
    return n ? -2 : 0;
}

}  // namespace ksx

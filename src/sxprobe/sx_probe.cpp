/*
 * Builds request records and sends them over the module bus. Callers fill a record, grow it with
 * reserve_reply to the longest answer they will read, then send it; both send functions share
 * send_with and differ only in the driver function. The reply replaces the request in the same
 * record.
 */
#include "sxprobe/sx_probe.h"

#include <algorithm>

namespace ksx {

sx_request::sx_request(uint8_t code, size_t data_length, uint8_t sub) : bytes(sxq_data + data_length, 0) {
    bytes[sxq_code] = code;
    bytes[sxq_sub] = sub;
}

void sx_request::put32(uint32_t at, uint32_t v) {
    if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t sx_request::get32(uint32_t at) const {
    if (bytes.size() < at + 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + uint32_t(i)];
    return v;
}

void sx_request::reserve_reply(size_t n) {
    if (bytes.size() < sxq_data + n) bytes.resize(sxq_data + n, 0);
}

namespace {

uint32_t send_with(sx_bus& bus, int function, int32_t module_address, sx_request& r, uint32_t length) {
    if (!bus.link_open || !bus.exchange) {
        // Only the status byte changes here: the data area still holds the request, so check
        // result() before reading a reply.
        r.bytes[sxq_result] = sx_status_closed;
        return sx_closed_reply;
    }
    length = std::min<uint32_t>(length, uint32_t(r.bytes.size()));
    // Taken before the exchange, because the callback gets the vector itself and may shrink it.
    const size_t room = r.bytes.size();
    const uint32_t got = bus.exchange(bus.self, function, module_address, r.bytes, length);
    // The callers read their replies at fixed places: a shorter answer
    // reads as zeros there.
    if (r.bytes.size() < room) r.bytes.resize(room, 0);
    return got;
}

}  // namespace

uint32_t sx_send(sx_bus& bus, int32_t module_address, sx_request& r, uint32_t length) {
    return send_with(bus, sxd_probe, module_address, r, length);
}

uint32_t sx_send_module(sx_bus& bus, int32_t module_address, sx_request& r, uint32_t length) {
    return send_with(bus, sxd_module, module_address, r, length);
}

}  // namespace ksx

/*
 * Packs a message for another running instance into a datagram and, on the receiving side, turns a
 * datagram into 16-bit input words. Every check in intercom_datagram_take comes before its first
 * push to words, so a refusal leaves the caller's list as it was. The result then selects the
 * message key to show.
 */
#include "proto/intercom_datagram.h"

#include "base/bytes.h"

namespace ksx {

std::vector<uint8_t> intercom_datagram_make(uint8_t slot, uint8_t code, uint16_t own_port, const uint8_t* message,
                                            size_t length) {
    std::vector<uint8_t> d(intercom_datagram_header);
    d[0] = intercom_datagram_tag;
    // Only the low four bits of each value survive: slot 0x12 with code 3 gives 0x23, which reads
    // back as slot 2.
    d[1] = uint8_t((slot & 0x0F) << 4 | (code & 0x0F));
    put_u16le(d.data() + 2, own_port);
    if (message && length) d.insert(d.end(), message, message + length);
    return d;
}

intercom_take intercom_datagram_take(const uint8_t* data, size_t length, uint32_t from, uint16_t from_port,
                                     std::vector<uint16_t>& words) {
    if (length < intercom_datagram_header + 1) return intercom_take::too_short;
    if (data[0] != intercom_datagram_tag) return intercom_take::not_tagged;
    const size_t message = length - intercom_datagram_header;
    if (message > intercom_message_max) return intercom_take::too_long;
    const uint16_t port = get_u16le(data + 2);
    if (port != from_port) return intercom_take::port_differs;
    std::vector<uint8_t> payload(intercom_item_sender);
    put_u32le(payload.data(), from);
    put_u16le(payload.data() + 4, port);
    payload[6] = uint8_t(data[1] >> 4);
    payload[7] = uint8_t(data[1] & 0x0F);
    payload.insert(payload.end(), data + intercom_datagram_header, data + length);
    // The size goes in before padding, so the reader can tell a pad byte from data. A 3-byte
    // message makes 11 payload bytes: the code is 0x7E0B, and six words follow.
    words.push_back(uint16_t(intercom_item_class | payload.size()));
    if (payload.size() % 2) payload.push_back(0);
    for (size_t i = 0; i < payload.size(); i += 2) words.push_back(get_u16le(payload.data() + i));
    return intercom_take::ok;
}

const char* intercom_take_key(intercom_take result) {
    switch (result) {
        case intercom_take::ok: return nullptr;
        case intercom_take::too_short: return "#win_icshort";
        case intercom_take::not_tagged: return "#win_icnotag";
        case intercom_take::too_long: return "#win_iclong";
        case intercom_take::port_differs: return "#win_icsender";
    }
    return "#win_icnotag";
}

}  // namespace ksx

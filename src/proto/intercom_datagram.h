// InterCom datagrams between running instances, and the input item they
// become in the receiving core.
//
// Datagram: 'D', one byte with the sender's slot (class) in the high nibble
// and the code in the low nibble, the sender's InterCom port (u16 LE), then
// the message (a type byte and its data).
//
// Input item: code 0x7E00 | payload length; payload: the sender's IPv4
// address (u32 LE, host order), its port (u16 LE), its slot, the code, then
// the message. The item's length byte limits a message to
// intercom_message_max bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

inline constexpr uint8_t intercom_datagram_tag = 'D';
inline constexpr size_t intercom_datagram_header = 4;
// The receiver reads at most this much of one datagram.
inline constexpr size_t intercom_datagram_max = 1000;
inline constexpr size_t intercom_item_sender = 8;
inline constexpr size_t intercom_message_max = 255 - intercom_item_sender;
inline constexpr uint16_t intercom_item_class = 0x7E00;

enum class intercom_take : uint8_t {
    ok,
    too_short,     // no message byte behind the header
    not_tagged,    // the first byte is not 'D'
    too_long,      // more than an input item holds
    port_differs,  // the port it names is not the one it was sent from
};

// A datagram for the message: from our port, with slot and code.
std::vector<uint8_t> intercom_datagram_make(uint8_t slot, uint8_t code, uint16_t own_port, const uint8_t* message,
                                            size_t length);

// Checks a received datagram and appends its input item (code first, then
// the payload words) to words. from: the sender's address (host order) and
// the port the datagram came from. Nothing is appended unless ok.
intercom_take intercom_datagram_take(const uint8_t* data, size_t length, uint32_t from, uint16_t from_port,
                                     std::vector<uint16_t>& words);

// The message key shown for a refused datagram (null for ok).
const char* intercom_take_key(intercom_take result);

}  // namespace ksx

// The packets between a peer of the NETASSIST driver (a remote-control
// client, an assisting instance) and this instance, which is the serving
// end, and the merging of what a peer answers into the core's reply.
//
// Control packet (16 bytes, integers little-endian): byte 0 the type, byte 1
// zero, bytes 2-3 a sequence number, bytes 4-5 and 6-7 the client's receive
// and transmit ports (connect), bytes 8-15 the tag "KESTREL" and NUL.
// Data packet: byte 0 the type (0x11 from the client, 0x01 to it), byte 1
// set when more fragments follow, bytes 2-3 the sequence number, then the
// fragment. The fragments of one message carry a driver packet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

enum peer_packet_type : uint8_t {
    peer_pkt_reply_data = 0x01,    // to the client
    peer_pkt_sync = 0x02,
    peer_pkt_connect = 0x03,
    peer_pkt_disconnect = 0x04,
    peer_pkt_notify = 0x05,
    peer_pkt_idle = 0x06,          // ignored while connected
    peer_pkt_request_data = 0x11,  // from the client
    peer_pkt_sync_answer = 0x12,
    peer_pkt_connect_answer = 0x13,
    peer_pkt_sync_confirm = 0x22,
};

inline constexpr size_t peer_control_size = 16;
inline constexpr size_t peer_tag_offset = 8;
inline constexpr size_t peer_data_header = 4;
// One message put together from fragments, and the buffers that hold it.
inline constexpr size_t peer_message_max = 16640;
inline constexpr size_t peer_buffer_size = 16660;
// The merged reply of one driver request; beyond it the overflow item.
inline constexpr size_t peer_merge_max = 8704;
inline constexpr uint16_t peer_overflow_item = 0x2000;
// A forwarded poll request must be shorter than this.
inline constexpr size_t peer_forward_max = 4352;
inline constexpr uint16_t peer_client_item = 0x7700;

// True when the packet carries the tag at offset 8.
bool peer_packet_tagged(const uint8_t* p, size_t n);
// A control packet of the type with the tag.
std::vector<uint8_t> peer_control_packet(uint8_t type, uint16_t sequence, uint16_t receive_port = 0,
                                         uint16_t transmit_port = 0);
// The data packets of a message: fragments of at most packlen - 4 bytes;
// sequence counts up from *sequence, which is left at the next number.
std::vector<std::vector<uint8_t>> peer_fragments(const uint8_t* message, size_t length, size_t packlen,
                                                 uint16_t* sequence);

// Puts 0x11 fragments together.
struct peer_reassembly {
    uint16_t expected = 0;
    std::vector<uint8_t> message;
    enum result : uint8_t { more, done, out_of_order, too_long, not_data };
    // Takes one packet: done when the message is whole (in `message`).
    result take(const uint8_t* p, size_t n);
    void restart(uint16_t sequence) {
        expected = sequence;
        message.clear();
    }
};

// What the core's request left pending for the peer.
enum class peer_pending : uint8_t { none, status_poll, remote_reply, screen, wait_data };

// Merges a peer's reply (a driver packet: u16 length, then the data; the
// first four data bytes are its status/header bytes) into the core's reply
// data `core` (the data behind its length word), by the pending operation.
// assist: the peer is an ASSIST peer. client: the RCL client's number, or -1
// when its items are not to be marked. Keeps the merged data at most
// peer_merge_max bytes: what does not fit replaces the items merged so far
// by the overflow item.
void peer_merge_reply(std::vector<uint8_t>& core, peer_pending pending, bool assist, int client,
                      const uint8_t* reply, size_t length);

// The four status bytes of a screen poll: combines the client's into the
// core's. Returns false when the merge ends there (the client said 1).
bool peer_merge_status(uint8_t* core, const uint8_t* client);

}  // namespace ksx

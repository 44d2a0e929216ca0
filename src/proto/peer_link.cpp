/*
 * Builds and recognises a peer's packets, splits outgoing messages into numbered fragments, joins
 * incoming ones, and merges a peer's answer into the core's reply. The caller holds the sending
 * sequence number, while peer_reassembly holds the expected one. Merging a status poll combines
 * the four status bytes first and then appends the items behind them, unless the status ends the
 * merge.
 */
#include "proto/peer_link.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace ksx {
namespace {

constexpr char peer_tag[8] = {'K', 'E', 'S', 'T', 'R', 'E', 'L', 0};

// Appends data to the merged reply; what would pass the limit replaces the
// items merged so far (from `base` on) by the overflow item.
void append_items(std::vector<uint8_t>& core, size_t base, const uint8_t* p, size_t n) {
    // The new data survives an overflow; the older items go. With base 4, 8700 bytes held and 10
    // arriving, the reply is cut to 4 bytes, grows to 6 with the overflow item and ends at 16.
    if (core.size() + n > peer_merge_max) {
        core.resize(base);
        uint8_t w[2];
        put_u16le(w, peer_overflow_item);
        core.insert(core.end(), w, w + 2);
        // Even the overflow item and the new data must fit the reply area.
        if (core.size() + n > peer_merge_max) n = peer_merge_max - core.size();
    }
    core.insert(core.end(), p, p + n);
}

}  // namespace

bool peer_packet_tagged(const uint8_t* p, size_t n) {
    return n >= peer_tag_offset + sizeof peer_tag && std::memcmp(p + peer_tag_offset, peer_tag, sizeof peer_tag) == 0;
}

std::vector<uint8_t> peer_control_packet(uint8_t type, uint16_t sequence, uint16_t receive_port,
                                         uint16_t transmit_port) {
    std::vector<uint8_t> p(peer_control_size, 0);
    p[0] = type;
    put_u16le(&p[2], sequence);
    put_u16le(&p[4], receive_port);
    put_u16le(&p[6], transmit_port);
    std::memcpy(&p[peer_tag_offset], peer_tag, sizeof peer_tag);
    return p;
}

std::vector<std::vector<uint8_t>> peer_fragments(const uint8_t* message, size_t length, size_t packlen,
                                                 uint16_t* sequence) {
    std::vector<std::vector<uint8_t>> out;
    // A packlen of 4 or less still gives one byte per fragment, so the subtraction can't wrap and
    // the loop below moves forward.
    const size_t piece = packlen > peer_data_header ? packlen - peer_data_header : 1;
    size_t at = 0;
    // The body runs once even for an empty message, which becomes a bare header with the more flag
    // 0. Ten bytes at packlen 8 become pieces of 4, 4 and 2 with flags 1, 1 and 0.
    do {
        const size_t n = std::min(piece, length - at);
        std::vector<uint8_t> p(peer_data_header + n);
        p[0] = peer_pkt_reply_data;
        p[1] = at + n < length ? 1 : 0;
        put_u16le(&p[2], (*sequence)++);
        if (n) std::memcpy(&p[peer_data_header], message + at, n);
        out.push_back(std::move(p));
        at += n;
    } while (at < length);
    return out;
}

peer_reassembly::result peer_reassembly::take(const uint8_t* p, size_t n) {
    if (n < peer_data_header || p[0] != peer_pkt_request_data) return not_data;
    // A packet with another number changes nothing, so the expected one can still be taken
    // afterwards.
    if (get_u16le(p + 2) != expected) return out_of_order;
    const size_t piece = n - peer_data_header;
    if (message.size() + piece > peer_message_max) {
        message.clear();
        return too_long;
    }
    message.insert(message.end(), p + peer_data_header, p + n);
    ++expected;
    // A finished message stays in the buffer. It has to be cleared, as restart does, before the
    // next one begins, or the new fragments are appended to it.
    return p[1] ? more : done;
}

bool peer_merge_status(uint8_t* core, const uint8_t* client) {
    // 0xFF from the client has to be caught first, or it would win the maximum below. A core
    // status of 1 also stands unchanged, even when the client says 1 too.
    if (client[0] == 0xFF) return true;
    if (core[0] == 1) return true;
    if (client[0] == 1) {
        core[0] = 2;
        return false;
    }
    if (core[0] == 0xFF) {
        std::memcpy(core, client, 4);
        return true;
    }
    // The first two bytes take the larger value and the last two the smaller: core 3, 1, 5, 9 with
    // client 2, 4, 7, 6 gives 3, 4, 5, 6.
    core[0] = std::max(core[0], client[0]);
    core[1] = std::max(core[1], client[1]);
    core[2] = std::min(core[2], client[2]);
    core[3] = std::min(core[3], client[3]);
    return true;
}

void peer_merge_reply(std::vector<uint8_t>& core, peer_pending pending, bool assist, int client,
                      const uint8_t* reply, size_t length) {
    if (length < 2) return;
    // The length word is capped by the bytes that really arrived behind it.
    size_t n = std::min<size_t>(get_u16le(reply), length - 2);
    const uint8_t* d = reply + 2;
    switch (pending) {
        case peer_pending::status_poll:
            if (n < 4) return;
            // Filling with 0xFF makes peer_merge_status treat the core as having no status, so the
            // client's four bytes are copied over unless the client says 1.
            if (core.size() < 4) core.resize(4, 0xFF);
            if (!peer_merge_status(core.data(), d)) return;
            [[fallthrough]];
        case peer_pending::remote_reply:
        case peer_pending::wait_data: {
            if (n <= 4) return;
            if (core.size() < 4) core.resize(4, 0);
            const size_t base = 4;
            // The marker word, 0x7703 for client 3, is joined to the items before appending, so an
            // overflow can't drop the marker and keep its items.
            if (client >= 0) {
                uint8_t w[2];
                put_u16le(w, uint16_t(peer_client_item + client));
                std::vector<uint8_t> marked(w, w + 2);
                marked.insert(marked.end(), d + 4, d + n);
                append_items(core, base, marked.data(), marked.size());
            } else {
                append_items(core, base, d + 4, n - 4);
            }
            return;
        }
        case peer_pending::screen:
            // Here base is 0: the peer's data goes in whole, its first four bytes included, and an
            // overflow discards everything merged before.
            if (assist) append_items(core, 0, d, n);
            return;
        case peer_pending::none: return;
    }
}

}  // namespace ksx

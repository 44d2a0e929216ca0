/*
 * Lays out and reads the link's bytes: control, connect and broadcast datagrams, datagram and
 * message headers, USB frames, and a run-length coding of 32-bit words. The functions keep no
 * state and work from their arguments alone. Multi-byte fields are little-endian, except the
 * network address in the address broadcast, which is big-endian. Control, connect and broadcast
 * datagrams carry the tag at offset 8, by which the checks here tell them from other traffic.
 */
#include "link/probe_wire.h"

#include <cstring>

#include "base/bytes.h"

namespace ksx {

const uint8_t probe_tag[8] = {'K', 'E', 'S', 'T', 'R', 'E', 'L', 0};

void probe_control_build(uint8_t out[probe_control_size], uint8_t type, uint16_t sequence) {
    std::memset(out, 0, probe_control_size);
    out[0] = type;
    put_u16le(out + 2, sequence);
    std::memcpy(out + 8, probe_tag, sizeof probe_tag);
}

bool probe_control_valid(const uint8_t* data, size_t length) {
    // The length is compared first, so memcmp does not read past a short datagram. Type and
    // sequence number are left for the caller to check.
    return length == probe_control_size && std::memcmp(data + 8, probe_tag, sizeof probe_tag) == 0;
}

std::vector<uint8_t> probe_connect_build(uint32_t packet_length, uint16_t probe_port, uint16_t host_port) {
    // Zero-filled up to the packet length, but not below the control size, so the tag fits even
    // when a tiny packet length is given.
    std::vector<uint8_t> out(packet_length < probe_control_size ? probe_control_size : packet_length, 0);
    out[0] = ppt_connect;
    out[1] = 1;
    put_u16le(out.data() + 2, 1);
    put_u16le(out.data() + 4, probe_port);
    put_u16le(out.data() + 6, host_port);
    std::memcpy(out.data() + 8, probe_tag, sizeof probe_tag);
    return out;
}

namespace {

// size must be at least 16, since the tag ends at byte 15. Byte 5 stays zero, and
// probe_broadcast_parse insists on that.
std::vector<uint8_t> broadcast_head(size_t size, uint8_t kind, uint16_t local_port) {
    std::vector<uint8_t> out(size, 0);
    put_u32le(out.data(), probe_broadcast_mark);
    out[4] = kind;
    put_u16le(out.data() + 6, local_port);
    std::memcpy(out.data() + 8, probe_tag, sizeof probe_tag);
    return out;
}

}  // namespace

std::vector<uint8_t> probe_name_broadcast_build(const std::string& node, uint16_t local_port) {
    std::vector<uint8_t> out = broadcast_head(probe_name_broadcast_fixed + node.size(), pbk_by_name, local_port);
    // No NUL is written here; it has to come from the zero fill behind the name, as
    // probe_broadcast_parse refuses a name without one.
    std::memcpy(out.data() + 16, node.data(), node.size());
    return out;
}

std::vector<uint8_t> probe_address_broadcast_build(uint32_t address, const uint8_t ether[6], uint16_t local_port) {
    std::vector<uint8_t> out = broadcast_head(probe_address_broadcast_size, pbk_assign_address, local_port);
    put_u32be(out.data() + 16, address);
    std::memcpy(out.data() + 20, ether, 6);
    return out;
}

bool probe_broadcast_parse(const uint8_t* d, size_t n, probe_broadcast_fields* out) {
    if (n < probe_name_broadcast_fixed || get_u32le(d) != probe_broadcast_mark || d[5] != 0 ||
        std::memcmp(d + 8, probe_tag, sizeof probe_tag) != 0)
        return false;
    // Kind and port are stored before the rest is checked, so after a false answer *out may be
    // partly filled.
    out->kind = d[4];
    out->host_port = get_u16le(d + 6);
    if (d[4] == pbk_by_name) {
        // With n = 20 four bytes remain: ksx and its NUL give length 3 and pass, while four
        // letters give 4 and are refused.
        const size_t length = strnlen(reinterpret_cast<const char*>(d + 16), n - 16);
        if (length == n - 16) return false;  // the name must end in its NUL
        out->name.assign(reinterpret_cast<const char*>(d + 16), length);
        return true;
    }
    if (d[4] != pbk_assign_address || n != probe_address_broadcast_size) return false;
    out->address = get_u32be(d + 16);
    std::memcpy(out->ether, d + 20, 6);
    return true;
}

void probe_datagram_header_put(uint8_t* out, const probe_datagram_header& h) {
    out[0] = h.type;
    out[1] = h.more ? 1 : 0;
    put_u16le(out + 2, h.sequence);
}

bool probe_datagram_header_get(const uint8_t* data, size_t length, probe_datagram_header* h) {
    // A datagram with nothing behind its header is refused too, and *h then stays as it was.
    if (length <= probe_link_header_size) return false;
    h->type = data[0];
    h->more = data[1] != 0;
    h->sequence = get_u16le(data + 2);
    return true;
}

void probe_message_header_put(uint8_t* out, const probe_message_header& h) {
    out[0] = h.flags;
    put_u16le(out + 1, h.total_length);
    out[3] = h.mode;
    put_u16le(out + 4, h.module_address);
    out[6] = h.function;
    out[7] = 0;
}

// Reads up to byte 6 without a length check, so the caller must have made sure the bytes are
// there.
probe_message_header probe_message_header_get(const uint8_t* data) {
    probe_message_header h;
    h.flags = data[0];
    h.total_length = get_u16le(data + 1);
    h.mode = data[3];
    h.module_address = get_u16le(data + 4);
    h.function = data[6];
    return h;
}

std::vector<uint8_t> probe_usb_frame_build(const probe_usb_frame_fields& f, const uint8_t* payload, size_t length) {
    size_t frame = length + probe_message_header_size;
    // A bulk transfer ends with a packet that is not full, so a frame filling its last packet
    // exactly would leave the end open. A payload of 56 makes 64 bytes and is sent as 65, with the
    // padded type and the pad byte counted in the length.
    const bool pad = frame % 64 == 0;
    if (pad) ++frame;
    std::vector<uint8_t> out(frame, 0);
    out[0] = pad ? puc_frame_padded : puc_frame;
    put_u16le(out.data() + 1, uint16_t(frame));
    out[3] = f.mode;
    put_u16le(out.data() + 4, f.module_address);
    out[6] = f.function;
    const uint32_t n = f.instance + 1;
    // Instance number plus one is split around the two flag bits. Instance 8 gives n = 9, so 1 |
    // 0x20 = 0x21, and with the toggle set 0x31.
    out[7] = uint8_t((n & 7) | (((n >> 3) & 3) << 5) | (f.toggle ? 0x10 : 0) | (f.retransmission ? 0x08 : 0));
    if (length) std::memcpy(out.data() + probe_message_header_size, payload, length);
    return out;
}

// Groups: a header word, then literal words; with bit 31 of the header the
// last literal repeats ((header >> 16) & 0x7FFF) + 1 more times.
std::vector<uint8_t> link_request_pack(const uint8_t* data, size_t length) {
    // Rounds up to whole words, the last one filled with zeros: 5 bytes become 2 words. The coded
    // form does not carry the byte length.
    const size_t words = (length + 3) / 4;
    std::vector<uint32_t> in(words, 0);
    for (size_t i = 0; i < words; ++i) {
        uint8_t w[4] = {};
        for (size_t k = 0; k < 4 && 4 * i + k < length; ++k) w[k] = data[4 * i + k];
        in[i] = get_u32le(w);
    }
    std::vector<uint32_t> out;
    std::vector<uint32_t> literals;
    auto close_group = [&](uint32_t repeat) {
        if (literals.empty()) return;
        // For the words A B B B the group is closed with two literals and repeat 2: the header is
        // 0x80010001, followed by A and B.
        uint32_t header = uint32_t(literals.size() - 1);
        if (repeat > 0) header |= 0x80000000u | ((repeat - 1) << 16);
        out.push_back(header);
        out.insert(out.end(), literals.begin(), literals.end());
        literals.clear();
    };
    size_t i = 0;
    while (i < words) {
        // The limit of 0x8001 leaves at most 0x8000 repeats after the literal, stored as 0x7FFF,
        // the most the 15-bit field holds. A longer run continues in a new group.
        size_t run = 1;
        while (i + run < words && in[i + run] == in[i] && run < 0x8001) ++run;
        // A word that repeats once more is one more literal; two or more
        // repeats close the group with the run form.
        if (run >= 3) {
            // One literal more would make the stored count 0x8000, which the 15-bit count of a run
            // header cannot hold.
            if (literals.size() == 0x8000) close_group(0);
            literals.push_back(in[i]);
            close_group(uint32_t(run - 1));
            i += run;
            continue;
        }
        for (size_t k = 0; k < run; ++k) {
            if (literals.size() == 0x8000) close_group(0);
            literals.push_back(in[i]);
        }
        i += run;
    }
    close_group(0);
    std::vector<uint8_t> bytes(out.size() * 4);
    for (size_t k = 0; k < out.size(); ++k) put_u32le(bytes.data() + 4 * k, out[k]);
    return bytes;
}

// Answers the number of bytes written, or -1 when a group is cut short or out is too small; out
// may then already hold part of the data. Bytes behind the last whole word are ignored.
long link_reply_unpack(const uint8_t* coded, size_t length, uint8_t* out, size_t max) {
    const size_t words = length / 4;
    size_t at = 0, written = 0;
    auto put = [&](uint32_t w) {
        if (written + 4 > max) return false;
        put_u32le(out + written, w);
        written += 4;
        return true;
    };
    while (at < words) {
        const uint32_t header = get_u32le(coded + 4 * at++);
        const bool run = (header & 0x80000000u) != 0;
        const uint32_t literals = (run ? (header & 0x7FFF) : header) + 1;
        // Checked before the literals are read, so a header promising more words than are left
        // does not lead past the input.
        if (literals > words - at) return -1;
        uint32_t last = 0;
        for (uint32_t k = 0; k < literals; ++k) {
            last = get_u32le(coded + 4 * at++);
            if (!put(last)) return -1;
        }
        if (run)
            for (uint32_t k = 0, n = ((header >> 16) & 0x7FFF) + 1; k < n; ++k)
                if (!put(last)) return -1;
    }
    return long(written);
}

}  // namespace ksx

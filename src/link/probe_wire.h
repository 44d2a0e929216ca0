// The probe link's byte layouts, written and read here only: the control
// packets of the Ethernet link (sync, connect, goodbye and their answers),
// the data, reply and stream datagrams with their 4-byte link header, the
// 8-byte header of a `probe_link_message`, the USB link's request frame,
// and the word-run coding of mode-2 requests. The host's links and the
// probe emulator (tools/probe-emu) both use these, so the two sides cannot
// drift apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ether_config.h"

namespace ksx {

// Datagram types of the Ethernet link (byte 0).
enum probe_packet_type : uint8_t {
    ppt_sync = 0x02,
    ppt_connect = 0x03,
    ppt_goodbye = 0x04,
    ppt_resend_sync = 0x05,
    ppt_data = 0x08,
    ppt_sync_answer = 0x12,
    ppt_connect_refused = 0x13,
    ppt_reply = 0x18,
    ppt_stream = 0x19,
    ppt_sync_confirm = 0x22,
    ppt_connect_in_use = 0x23,
    ppt_connect_kind2 = 0x33,
    ppt_connect_kind3 = 0x43,
    ppt_connect_accepted = 0x53,
};

// Modes of a probe_link_message (byte 3).
enum probe_message_mode : uint8_t { pmm_plain = 0, pmm_control = 1, pmm_coded = 2 };

// Flag bits of a probe_link_message (byte 0).
enum probe_message_flag : uint8_t { pmf_resend = 0x08, pmf_toggle = 0x10 };

// Link-control functions (mode 1) and the information request (mode 0).
enum probe_control_function : uint8_t {
    pcf_hello = 0,
    pcf_boot_record = 1,
    pcf_boot_start = 2,
    pcf_block_write = 3,
    pcf_version_text = 4,
    pcf_statistics = 5,
    pcf_ether_config_read = 6,
    pcf_ether_config_write = 7,
    pcf_echo = 8,
    pcf_diag_control = 9,
    pcf_information = 255,
};

inline constexpr size_t probe_control_size = 16;
inline constexpr size_t probe_link_header_size = 4;     // type, more flag, sequence number
inline constexpr size_t probe_message_header_size = 8;  // flags, total length, mode, module, function, 0
inline constexpr size_t probe_store_entries = 10;
inline constexpr size_t probe_store_datagram_max = 1484;
inline constexpr size_t probe_reply_area_size = 16544;
inline constexpr size_t probe_reply_total_max = 16640;
inline constexpr size_t probe_payload_max = 16632;
inline constexpr uint32_t probe_default_port = 20000;
inline constexpr uint32_t probe_default_packet_length = 1024;
inline constexpr uint16_t probe_protocol_version = 283;
inline constexpr uint16_t probe_module_none = 0xFFFF;
extern const uint8_t probe_tag[8];  // "KESTREL" and a NUL

// The discovery broadcasts (first word 0xAA, byte 4 the kind) and the first
// byte of their answers.
inline constexpr uint32_t probe_broadcast_mark = 0xAA;
inline constexpr uint8_t probe_broadcast_answer = 0xBB;
enum probe_broadcast_kind : uint8_t { pbk_by_name = 0, pbk_assign_address = 1 };
inline constexpr size_t probe_name_broadcast_fixed = 17;     // 16 bytes and the name's NUL
inline constexpr size_t probe_address_broadcast_size = 26;
// By name: the host's local port, the tag, the NUL-terminated node name.
std::vector<uint8_t> probe_name_broadcast_build(const std::string& node, uint16_t local_port);
// Address assignment: the IPv4 address (host order here, network order on
// the wire) and the probe's 6-byte Ethernet address.
std::vector<uint8_t> probe_address_broadcast_build(uint32_t address, const uint8_t ether[6], uint16_t local_port);
// A broadcast as the probe reads it: its kind, and for the assignment the
// address and Ethernet address; false when it is not one.
struct probe_broadcast_fields {
    uint8_t kind = 0;
    uint16_t host_port = 0;
    std::string name;
    uint32_t address = 0;
    uint8_t ether[6] = {};
};
bool probe_broadcast_parse(const uint8_t* d, size_t n, probe_broadcast_fields* out);

// A 16-byte control packet of `type` with `sequence`.
void probe_control_build(uint8_t out[probe_control_size], uint8_t type, uint16_t sequence);
// Whether a datagram is a 16-byte control packet carrying the tag.
bool probe_control_valid(const uint8_t* data, size_t length);
// The connect packet, zero-padded to `packet_length` bytes.
std::vector<uint8_t> probe_connect_build(uint32_t packet_length, uint16_t probe_port, uint16_t host_port);

// The link header in front of a fragment.
struct probe_datagram_header {
    uint8_t type = 0;
    bool more = false;
    uint16_t sequence = 0;
};
void probe_datagram_header_put(uint8_t* out, const probe_datagram_header& h);
// False for a datagram of 4 bytes or less (no fragment).
bool probe_datagram_header_get(const uint8_t* data, size_t length, probe_datagram_header* h);

// The 8-byte message header.
struct probe_message_header {
    uint8_t flags = 0;
    uint16_t total_length = 0;  // payload + 8
    uint8_t mode = 0;
    uint16_t module_address = probe_module_none;
    uint8_t function = 0;
};
void probe_message_header_put(uint8_t* out, const probe_message_header& h);
probe_message_header probe_message_header_get(const uint8_t* data);

// The USB request frame: type 5, or 6 with a pad byte when the frame would
// be a multiple of 64 bytes long.
struct probe_usb_frame_fields {
    uint8_t mode = 0;
    uint16_t module_address = probe_module_none;
    uint8_t function = 0;
    uint32_t instance = 0;
    bool toggle = false;
    bool retransmission = false;
};
std::vector<uint8_t> probe_usb_frame_build(const probe_usb_frame_fields& f, const uint8_t* payload, size_t length);
// USB frame types and control bytes.
enum probe_usb_code : uint8_t {
    puc_frame = 5,
    puc_frame_padded = 6,
    puc_reply_working = 1,
    puc_reply = 3,
    puc_status_ready = 1,
    puc_start = 10,
    puc_answer_7 = 11,
    puc_sync = 13,
    puc_reset = 0xBB,
    puc_goodbye = 0xAA,
};

// Word-run coding of a request (mode 2): the coded bytes.
std::vector<uint8_t> link_request_pack(const uint8_t* data, size_t length);
// Expands coded bytes into out (at most max bytes); the expanded length,
// or -1 for coding that runs past its input or past max.
long link_reply_unpack(const uint8_t* coded, size_t length, uint8_t* out, size_t max);

}  // namespace ksx

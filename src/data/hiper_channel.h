// The sending side of the high-speed load channel (HIPERLOAD): the loaded
// bytes go as numbered records to a host driver whose receiver writes them
// into target memory and acknowledges their sequence numbers.
//
// Record (big-endian fields): u16 length (data + 12), u8 type (0x01 data,
// 0x00 start, 0x80 added on the last record of a message), u8 0, u32
// sequence number, u32 target address, at most 1,012 data bytes. A message
// is one or more records and two zero bytes. The start message is one
// record of length 8, type 0x80, its sequence number and four zero bytes,
// 14 bytes in all.
//
// Reply: byte 2 the status (0 nothing acknowledged, 1 acknowledged, else an
// emulator error code); with status 1 the acknowledged sequence numbers
// follow from byte 4 as u32 big-endian words.
//
// This header is the one definition of the layout, for the writer and for
// receivers (the tests' in-process driver).
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct load_job;

inline constexpr uint32_t hiper_header_size = 12;
inline constexpr uint32_t hiper_record_data_max = 1012;
inline constexpr uint32_t hiper_message_end_size = 2;      // two zero bytes end a message
inline constexpr uint32_t hiper_start_record_length = 8;   // the length field of the start record
inline constexpr uint32_t hiper_start_message_size = 14;
inline constexpr uint32_t hiper_buffer_extra = 256;        // send buffer: block size + this
inline constexpr uint32_t hiper_block_size = 16384;        // the job block size while the channel is used
inline constexpr int hiper_send_tries = 5;

enum hiper_record_type : uint8_t {
    hiper_type_start = 0x00,
    hiper_type_data = 0x01,
    hiper_type_last = 0x80,   // added on the last record of a message
};

enum hiper_reply_status : uint8_t {
    hiper_status_none = 0,
    hiper_status_acknowledged = 1,
};
inline constexpr uint32_t hiper_reply_status_at = 2;
inline constexpr uint32_t hiper_reply_list_at = 4;

// One record of a message as a receiver sees it.
struct hiper_record {
    uint16_t length = 0;
    uint8_t type = 0;
    uint32_t sequence = 0;
    uint32_t address = 0;
    const uint8_t* data = nullptr;
    uint32_t data_length = 0;
};

// Writes one record at out (hiper_header_size + n bytes); returns its size.
uint32_t hiper_put_record(uint8_t* out, uint8_t type, uint32_t sequence, uint32_t address, const uint8_t* data,
                          uint32_t n);
// Splits a message into its records; false for a malformed message (a
// record running past the end, a length below the header, a reserved
// byte that is not 0, no end mark).
bool hiper_message_records(const uint8_t* message, uint32_t length, std::vector<hiper_record>& out);
// Whether a reply acknowledges every number of [first, last].
bool hiper_reply_acknowledges(const uint8_t* reply, uint32_t length, uint32_t first, uint32_t last);

// Step 4 of the load: "#emu_hiperhost" as a load error without a channel
// driver; else the forced settings, the send buffer and the start message.
void hiper_start(load_job& job);
// The data, or a run of one byte value, as messages: 1, or -1 after a
// failure (a warning given, the load aborted).
int hiper_write_data(load_job& job, uint32_t address, uint32_t length, const uint8_t* data);
int hiper_fill(load_job& job, uint32_t address, uint32_t length, uint8_t byte);
// The end of the load (every exit): the buffer freed, the node closed for
// this load; the sequence counter counts on.
void hiper_finish(load_job& job);

}  // namespace ksx

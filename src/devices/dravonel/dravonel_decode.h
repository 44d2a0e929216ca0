// Read-out of a Dravonel recording: the probe keeps its records compressed
// as two streams per block (times, channel data). The host expands them
// into fixed 40-byte slots (38 bytes used), walks the recording once from
// the newest record to rebuild every record's time from the running 24-bit
// counter and the periodic absolute-time records, indexes the records that
// are samples, and unpacks samples for the trace views.
//
// Memory record (38 bytes, slot layout):
//   0      kind: bits 0-3 the kind (0 absolute time, bit 1 counter wrapped
//          since the older record, 8 repeat source), bits 6-7 from the
//          time stream
//   1-3    24-bit counter, one count per 4 ns
//   4, 5   extra channel bytes (channels 256-263, 264-271)
//   6-37   channel bytes 0-255 (double rate: two 16-byte samples)
// An absolute-time record holds a 48-bit time in 100 ns units at 6-11.
//
// Nothing here talks to the probe: blocks come through a reader record, so
// the decoder runs alike on the simulated probe, on files and in the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

inline constexpr size_t dravonel_record_bytes = 38;
inline constexpr size_t dravonel_slot_bytes = 40;
inline constexpr uint32_t dravonel_block_records = 256;
inline constexpr uint32_t dravonel_time_run_records = 2048;
// Ticks of 1/12.8 GHz per 100 ns unit of an absolute-time record.
inline constexpr int64_t dravonel_abs_time_unit = 1280;
inline constexpr int64_t dravonel_half_period_default = 26;

// Record kinds (bits 0-3 of byte 0).
enum dravonel_record_kind : uint8_t {
    drk_absolute_time = 0,
    drk_wrap = 0x2,
    drk_repeat_source = 8,
    drk_kind_mask = 0x0F,
    drk_time_bits = 0xC0,
};

// Streams of request 10.
enum dravonel_stream : uint8_t {
    dst_raw = 0,
    dst_data = 2,
    dst_time = 4,
};

// Block flags.
enum dravonel_block_flag : uint8_t {
    dbf_data = 1,
    dbf_times = 2,
};

// Expands a time stream into `count` slots (stride dravonel_slot_bytes):
// each slot's bytes 0-3 (byte 0 keeps only the stream's bits 6-7). Stops
// at the end of the input; returns the records decoded.
uint32_t dravonel_decode_time_stream(const uint8_t* in, size_t size, uint8_t* slots, uint32_t count);
// Expands a data stream into `count` slots: extra bytes 4-5, channel bytes
// 6-37, the kind byte ORed into byte 0. Returns the records decoded.
uint32_t dravonel_decode_data_stream(const uint8_t* in, size_t size, uint8_t* slots, uint32_t count);
// The probe's side (simulated probe, tests): compress 38-byte records.
std::vector<uint8_t> dravonel_encode_time_stream(const uint8_t* records, uint32_t count);
std::vector<uint8_t> dravonel_encode_data_stream(const uint8_t* records, uint32_t count);

// Where the read-out gets its blocks: `read` answers `count` records of
// `stream` from memory position `first` (taken modulo the depth), or an
// empty vector when the request failed.
struct dravonel_block_reader {
    void* context = nullptr;
    std::vector<uint8_t> (*read)(void* context, uint8_t stream, uint32_t first, uint32_t count) = nullptr;
};

// Diagnostics switched by the diagnostics hook.
enum dravonel_diag : uint8_t {
    ddg_none = 0,
    ddg_check = 1,       // compare decoded blocks with the raw records
    ddg_raw = 2,         // raw records only
    ddg_timestamps = 3,  // time-stamp diagnostics: no repeat copies
};

// The read-out of one recording.
struct dravonel_readout {
    // Set by the caller before reset.
    uint32_t count = 0;           // n: records of the recording
    uint32_t write_position = 0;  // the probe's write position at the stop
    uint32_t depth = 524288;      // the probe's memory depth
    bool double_rate = false;
    int64_t half_period = dravonel_half_period_default;
    uint8_t diag = ddg_none;
    int64_t end_time = 0;        // status end time, ticks
    uint64_t trigger_field = 0;  // status trigger time field
    // Walk results.
    std::vector<uint8_t> slots;      // 40 bytes a record
    std::vector<uint8_t> block_flags;
    std::vector<uint32_t> sample_index;
    std::vector<int64_t> times;
    int64_t walk_position = -1;  // -1 complete
    int64_t remaining = -1;      // remaining-sample counter
    int64_t trigger_position = -1;
    int64_t trigger_time = 0;
    bool trigger_time_valid = true;
    bool timestamp_error = false;
    // First difference the check mode found ("" none).
    std::string check_error;
    uint32_t block_reads = 0;  // data-stream requests, for the cache's tests
};

// Clears the walk and the block flags for a new recording of `count` records.
void dravonel_readout_reset(dravonel_readout& r, uint32_t count);
// Decodes the block holding record i (both streams) unless it is decoded;
// false when the reader failed.
bool dravonel_fetch_block(dravonel_readout& r, const dravonel_block_reader& reader, uint32_t i);
// The time walk from the newest record. `poll` (may be null) is called every
// 4,096 records with the walk's percentage (0-200). Returns false on a
// time-stamp error (the newest record is no absolute-time record).
bool dravonel_timestamps(dravonel_readout& r, const dravonel_block_reader& reader,
                         void (*poll)(void* context, int percent), void* poll_context);
// Samples found by the walk (s) and as record numbers (s << shift).
uint32_t dravonel_sample_count(const dravonel_readout& r);
// Record range after the walk (the live source's first and last).
void dravonel_record_range(const dravonel_readout& r, bool stack, int32_t* first, int32_t* last);

// An unpacked sample.
struct dravonel_sample {
    uint8_t kind = 1;              // 11 for a record of absolute-time or kind 12
    uint8_t format = 5;            // 5 single rate, 37 double rate
    uint8_t channels[32] = {};     // double rate: the first 16
    uint16_t extra = 0;
    uint32_t status = 0;           // bytes 0-3
    uint8_t event = 0;             // byte 3
    uint8_t flag_bits = 0;         // byte 0 >> 6
    uint32_t flags = 0;            // 0x20000000 when bits 2-3 of the kind are 01
    int64_t time = 0;
};
inline constexpr uint32_t dravonel_sample_flag = 0x20000000;
// Unpacks record number `number` of the range starting at `first`,
// decoding its block when needed; false outside the samples.
bool dravonel_unpack_record(dravonel_readout& r, const dravonel_block_reader& reader, int32_t first,
                            int32_t number, dravonel_sample& out);

}  // namespace ksx

// ONCHIP recording files: what SAVE writes for an on-chip source and LOAD
// reads back into the method's file source.
//
// Layout (32-bit words little-endian, record numbers signed):
//   0   32  magic "kestrel onchip data", blank-padded to 30, then 0x1A, NUL
//   32  1   flags: bit 0 flow data present, bit 1 packed record groups
//   33  7   CPU code and option bytes (the byte at 38 is 9); not checked
//   40  4   bits 0-7 record size (48), bits 8-31 the source's format code
//   44  4   record count
//   48  4   last record number
//   52  4   reference record number
//   56  8   zero
//   64      the records, first to last, 48 bytes each
// With flow data: after the records the flow data (one entry per record, a
// 16-bit length that counts itself, then the entry; in blocks of 512
// records), the block index (N words, each block's start relative to the
// flow data, the last word the end of the last block) and a 48-byte
// trailer: flow offset (relative to byte 64), N, 8 bytes, the magic again.
// The whole file may be packed ("KSX", NUL) or gzip-compressed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

inline constexpr size_t onchip_magic_size = 32;
inline constexpr size_t onchip_header_size = 32;
inline constexpr size_t onchip_data_start = onchip_magic_size + onchip_header_size;
inline constexpr size_t onchip_record_size = 48;
inline constexpr size_t onchip_trailer_size = 48;
inline constexpr uint32_t onchip_flow_block_records = 512;
inline constexpr uint32_t onchip_flow_cache_slots = 256;
inline constexpr uint8_t onchip_option_byte_6 = 9;

enum onchip_file_flag : uint8_t {
    off_flow = 0x1,
    off_packed_groups = 0x2,
};

// The magic as it is stored: text, blanks to 30 characters, 0x1A, NUL.
void onchip_file_magic(uint8_t out[onchip_magic_size]);
// Whether 32 bytes hold the magic, compared as a NUL-terminated text.
bool onchip_magic_matches(const uint8_t* bytes);

void onchip_pack_record(uint8_t out[onchip_record_size], const trace_record& r);
void onchip_unpack_record(trace_record& r, const uint8_t in[onchip_record_size]);

struct onchip_flow_slot {
    int32_t block = -1;
    bool loaded = false;
    std::vector<uint8_t> buffer;
    // Entry k of the block: its offset in the buffer, -1 when absent.
    int32_t entry[onchip_flow_block_records];
};

// The method's file source and what it holds of the loaded file.
struct onchip_file_source {
    trace_source source;
    std::vector<uint8_t> image;  // the unpacked file
    bool loaded = false;
    uint32_t record_size = onchip_record_size;
    uint32_t count = 0;
    int32_t first = 0, last = -1, reference = 0;
    uint8_t flag_byte = 0;  // 8 when flow data are present
    uint32_t format_code = 0;
    uint64_t mark_magnitude = 0;
    // Flow data: base offset in the image, block index, cache.
    uint64_t flow_base = 0;
    std::vector<uint32_t> block_index;
    std::unique_ptr<onchip_flow_slot[]> flow_cache;
    uint32_t blocks_loaded = 0;  // block loads since the file was loaded
};

void onchip_file_init(onchip_file_source& f, trace_source* live);

// The size limit of an unpacked recording.
inline constexpr size_t onchip_file_max = size_t(1) << 30;

// The contents of a packed ("KSX", NUL) or gzip-compressed recording in
// place (other bytes stay as they are): 0, or the message key of the fault.
const char* recording_unpack(std::vector<uint8_t>& bytes);
// Takes a recording from the file's bytes (plain, packed or gzip): 0, or
// the message key of what is wrong. The source is left empty on failure.
const char* onchip_file_take(onchip_file_source& f, std::vector<uint8_t> bytes);
// Unloads; with a name, loads the file (file errors and "#ana_invmagic"
// are raised). Marks the trace changed.
void onchip_file_load(trace_store& t, const char* name);
void onchip_file_unload(onchip_file_source& f);
int onchip_file_state(trace_source& s, int* argument);
int onchip_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// The flow entry of record n (its bytes after the length word), when the
// file has one; null otherwise.
const uint8_t* onchip_file_flow_entry(onchip_file_source& f, int32_t n, size_t* length);

// The recording of a source in the file format (records first..last).
struct onchip_save_options {
    bool gzip = false;
    bool packed = false;
    uint8_t cpu_code = 0;
};
std::vector<uint8_t> onchip_file_build(trace_source& s, int32_t first, int32_t last, const onchip_save_options& o);
// Writes it to a file (file errors are raised).
void onchip_file_save(trace_source& s, const char* name, int32_t first, int32_t last, const onchip_save_options& o);

}  // namespace ksx

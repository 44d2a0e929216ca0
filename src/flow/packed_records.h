// Packed trace records: the variable-length form in which recording files
// keep unpacked records (only the fields their cycle flags need, with the
// code words of the instructions they executed, so that a loaded recording
// lists without target memory), and the byte-oriented compression of runs
// of packed records (two 64-entry history tables and per-field byte
// deltas). Multi-byte fields are little-endian; code words are most
// significant byte first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;

inline constexpr size_t packed_header_bytes = 8;
inline constexpr size_t packed_part_bytes = 16;
inline constexpr uint16_t packed_idle_length = 2;
// Cycle flags that carry each part.
inline constexpr uint32_t packed_program_flags = 0x2010000u;
inline constexpr uint32_t packed_data_flags = 0x80000101u;
inline constexpr uint32_t packed_code_flag = 0x10000u;
inline constexpr uint32_t packed_idle_cycle = 0x40008u;
inline constexpr uint32_t packed_no_data_flag = 0x8000u;
inline constexpr uint32_t packed_wide_mask = 16;
inline constexpr uint32_t packed_compressed_class = 0x11070000u;

// Header bits of an instruction in the branch-history code encoding.
enum packed_code_header : uint8_t {
    pch_length = 0x07,
    pch_not_taken = 0x10,
    pch_taken = 0x20,     // a 32-bit next address follows the instruction bytes
    pch_change = 0x40,
};

// Packs a record into out: its packed length, or 0 when out is too small.
size_t pack_trace_record(flow_layer& f, const trace_source& s, const trace_record& r, std::span<uint8_t> out);
// Unpacks the current form: the packed length, or 0 when the bytes do not
// hold a whole record. The record's code pointer points into packed.
size_t unpack_trace_record(trace_record& r, std::span<const uint8_t> packed);
// The older form (instruction count in instructions).
size_t unpack_trace_record_old(trace_record& r, std::span<const uint8_t> packed);

// Compresses a run of packed records (count of them, back to back).
std::vector<uint8_t> compress_packed_records(std::span<const uint8_t> packed, size_t count);
// Rebuilds the packed records until packed_length bytes are made; false
// for a malformed stream (out then holds what was rebuilt).
bool expand_packed_records(std::vector<uint8_t>& out, std::span<const uint8_t> compressed, size_t packed_length);

}  // namespace ksx

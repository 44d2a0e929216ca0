// PORT analyzer recording files: what PORT.SAVE writes and PORT.LOAD reads
// back into the method's file source.
//
// Layout (little-endian, record numbers signed):
//   0     32   magic "kestrel port analyzer2 data", blank-padded to 30
//              characters, 0x1A, NUL
//   32    8    zero time of the recording
//   40    8    sample period (a time)
//   48    8    zero
//   56    1    Mux code (the rate mode), 57 100MHZ, 58 LATCH, 59-63 zero
//   64    4    record size (17)
//   68    4    number of stored records
//   72    4    number of the last record
//   76    4    reference record
//   80    2112 the channel-position table: per channel key 0-1,055 the bit
//              position of the channel in a record (0xFFFF not recorded)
//   2192       the records: u64 time stamp, u32 data word 0 (the lines),
//              u32 data word 1 (the selected channels), u8 sample flags
// In 100 MHz mode every stored record holds two samples (lines 0-15 of the
// newer in bytes 0-1 of word 0, of the older in bytes 2-3), so the file
// lists twice its stored records. Packed files start with "KSX", NUL and
// the unpacked size; gzip-compressed files are read too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/port/port.h"

namespace ksx {

inline constexpr const char* port_file_magic_text = "kestrel port analyzer2 data";
inline constexpr size_t port_file_table_start = 80;
inline constexpr size_t port_file_data_start = port_file_table_start + 2 * port_channel_keys;
inline constexpr uint32_t port_file_record_size = 17;
inline constexpr size_t port_file_max = size_t(1) << 30;

// The file's bytes for records first..last of the live source (records
// taken in steps of two in 100 MHz mode, no Mux completion). `progress`
// is asked after every record (0-200); true ends the writing and
// *interrupted says so.
std::vector<uint8_t> port_file_build(port_method& m, int32_t first, int32_t last, bool packed,
                                     bool (*progress)(void* context, int value), void* context, bool* interrupted);
// Takes a recording from the file's bytes (plain, packed or gzip): 0, or
// the message key of the fault ("#ana_invmagic" another magic,
// "#ana_invformat" a damaged file). The source is left empty on failure.
const char* port_file_take(port_file_source& f, std::vector<uint8_t> bytes);
void port_file_unload(port_file_source& f);
int port_file_state(trace_source& s, int* argument);
int port_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

}  // namespace ksx

// The screen-log file: recorded screen packets with their times. All
// numbers are little-endian.
//
//   file header (16 bytes): "ksx" 0x1A, 01 01 00 00, columns, lines,
//       character-set byte, five 0 bytes
//   record header (16 bytes): u32 record number (1 the first), u32 time in
//       ms since the recording began, u32 file position of the record that
//       starts the current page, u32 kind (bit 0: the record starts a full
//       page; 2: a hook record)
//   hook record: 16 bytes follow; bytes 1-4 a rectangle (column, line,
//       column, line), bytes 5-6 a second position (column, line)
//   any other record: u16 length L (1-4,200) and L bytes: a packet for the
//       screen driver (its operation byte, then the codes of the viewer's
//       decoder, screenlog.h)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace ksx {

constexpr size_t slog_file_header = 16;
constexpr size_t slog_record_header = 16;
constexpr size_t slog_hook_bytes = 16;
constexpr size_t slog_packet_max = 4200;
constexpr uint8_t slog_magic[8] = {'k', 's', 'x', 0x1A, 0x01, 0x01, 0x00, 0x00};

enum : uint32_t {
    slog_kind_page = 1,
    slog_kind_hook = 2,
};

struct slog_header {
    uint8_t columns = 0, lines = 0, charset = 0;
};

struct slog_record {
    uint32_t number = 0;
    uint32_t time_ms = 0;
    uint32_t page_pos = 0;
    uint32_t kind = 0;
};

// Checks the magic of a file header (bytes in, verdict out).
inline bool slog_header_read(const uint8_t* b, size_t n, slog_header& h) {
    if (n < slog_file_header || std::memcmp(b, slog_magic, sizeof slog_magic) != 0) return false;
    h.columns = b[8];
    h.lines = b[9];
    h.charset = b[10];
    return true;
}

inline void slog_header_write(uint8_t* b, const slog_header& h) {
    std::memset(b, 0, slog_file_header);
    std::memcpy(b, slog_magic, sizeof slog_magic);
    b[8] = h.columns;
    b[9] = h.lines;
    b[10] = h.charset;
}

inline slog_record slog_record_read(const uint8_t* b) {
    return {get_u32le(b), get_u32le(b + 4), get_u32le(b + 8), get_u32le(b + 12)};
}

inline void slog_record_write(uint8_t* b, const slog_record& r) {
    put_u32le(b, r.number);
    put_u32le(b + 4, r.time_ms);
    put_u32le(b + 8, r.page_pos);
    put_u32le(b + 12, r.kind);
}

}  // namespace ksx

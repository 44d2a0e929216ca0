// The byte layout of a gzip member (RFC 1952) as the gzip writer
// (codec/deflate.h) writes it and the reader (codec/inflate.h) reads it:
// the fixed header, its flag bits, and the trailer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// ID1 ID2 CM FLG MTIME(4) XFL OS, then what the flags announce.
constexpr size_t gzip_header_size = 10;
// CRC-32 and the length of the output modulo 2^32, both little-endian.
constexpr size_t gzip_trailer_size = 8;

constexpr uint8_t gzip_id1 = 0x1f;
constexpr uint8_t gzip_id2 = 0x8b;
constexpr uint8_t gzip_method_deflate = 8;

// FLG: what follows the fixed header (in this order: extra field, name,
// comment, header CRC).
enum : uint8_t {
    gzip_flag_text = 0x01,
    gzip_flag_hcrc = 0x02,     // a 16-bit CRC of the header
    gzip_flag_extra = 0x04,    // a 16-bit length and that many bytes
    gzip_flag_name = 0x08,     // a NUL-ended file name
    gzip_flag_comment = 0x10,  // a NUL-ended comment
};

// XFL: the compressor used its fastest or its best level.
enum : uint8_t { gzip_xfl_best = 2, gzip_xfl_fastest = 4 };
// OS: the file system the member was written on.
constexpr uint8_t gzip_os_unix = 3;

}  // namespace ksx

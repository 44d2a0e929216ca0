// The gzip stream writer: single-member gzip streams (RFC 1952) of deflate
// blocks (RFC 1951), written from memory pieces. The caller reads its input
// in pieces and hands each to gzip_write; what the writer finishes comes
// back as bytes to write. ZIP and the trace recording writers use it.
//
// Stream: a 10-byte header (1f 8b 08, flags 0, time 0, extra flags 4 for
// level 1 and 2 for level 9, else 0, operating system 3), dynamic-Huffman
// blocks (a stored block where that is shorter, see gzip_writer), and the
// trailer: CRC-32 and length modulo 2^32, little-endian.
//
// The compressor keeps a 64 KB window and hash chains over three bytes;
// levels 1-3 take the first match found along the chain, levels 4-9 defer
// each match by one position to look for a longer one. Matches are 3 to
// 258 bytes long and reach back at most 32,506 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/gzip_format.h"

namespace ksx {

constexpr int gzip_default_level = 6;

// The parameters of one level: a match of at least `good` shortens the
// chain search to a quarter; `lazy` is the longest match that is still
// deferred (levels 4-9), or the longest whose strings all go into the hash
// (levels 1-3); the search ends at a match of `nice`; `chain` is the most
// candidates examined.
struct deflate_level {
    uint16_t good;
    uint16_t lazy;
    uint16_t nice;
    uint16_t chain;
};
extern const deflate_level deflate_levels[10];

struct deflate_buffers;
struct deflate_buffers_free {
    void operator()(deflate_buffers* b) const;
};

struct gzip_writer {
    std::unique_ptr<deflate_buffers, deflate_buffers_free> b;
    int level = gzip_default_level;
    deflate_level params{};
    uint32_t crc = 0;
    uint64_t in_bytes = 0;
    // Position of the string being compressed, start of the current block
    // (negative once the block began in the half of the window that slid
    // out), start of the last match, bytes ahead of the string.
    uint32_t strstart = 0;
    int64_t block_start = 0;
    uint32_t match_start = 0;
    uint32_t lookahead = 0;
    uint32_t prev_length = 0;
    uint32_t match_length = 0;
    bool match_available = false;
    bool hash_started = false;
    uint32_t ins_h = 0;
    // Stored blocks where they are shorter than the dynamic block (as
    // every other deflate writer does); off writes dynamic blocks only.
    bool allow_stored = true;
    // Bits not yet written (least significant first) and what the calls
    // finished.
    uint64_t bit_buf = 0;
    uint32_t bit_count = 0;
    std::vector<uint8_t> out;
    bool out_returned = false;
};

// Bytes a call finished: valid until the next call on the writer.
struct codec_bytes {
    const uint8_t* data;
    size_t size;
};

// Allocates the buffers (false when memory is short; nothing is kept) and
// starts a stream at the level (0-9; 0 writes literals only): the header
// is the first output, returned by the first gzip_write or by gzip_end.
bool gzip_begin(gzip_writer& z, int level);
// Takes len bytes, compresses as far as the lookahead allows and returns
// the bytes of every block finished (the header too after gzip_begin).
codec_bytes gzip_write(gzip_writer& z, const uint8_t* in, size_t len);
// Compresses the rest, writes the last block and the trailer, frees the
// buffers and returns the bytes.
codec_bytes gzip_end(gzip_writer& z);

}  // namespace ksx

// The packed-file form: an 8-byte header ("KSX", a NUL byte, the unpacked
// length as unsigned 32-bit little-endian) and a stream of LZW codes of 9 or
// 10 bits, packed least significant bit first from byte 8 on. Codes 0-255
// are single bytes, 256 widens the codes by one bit (never beyond 10), 257
// resets the dictionary and the width to 9, 258-1023 are dictionary
// strings; there is no end code. PACK and UNPACK convert whole files; the
// trace recording writers write the same header (length 0 first, the real
// length written back at the end) and encode through the same three calls.
//
// The encoder works on memory pieces: lzw_encode_init with the first byte,
// lzw_encode for every piece (the first byte not again), lzw_encode_finish
// at the end. The decoder takes the stream in blocks of any size and fills
// an output area of a given capacity; it keeps its place in the block and
// in the code stream between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ksx {

constexpr uint8_t packed_magic[4] = {'K', 'S', 'X', 0};
constexpr size_t packed_header_size = 8;

enum : uint32_t {
    lzw_code_widen = 256,
    lzw_code_reset = 257,
    lzw_first_string = 258,
    lzw_table_size = 1024,
    lzw_width_min = 9,
    lzw_width_max = 10,
    // The longest string the encoder emits a code for; dictionary entries
    // hold one byte more.
    lzw_string_max = 28,
};

// The header of a packed file: magic and unpacked length. False when the
// magic is not there.
void packed_header_write(uint8_t out[packed_header_size], uint32_t length);
bool packed_header_read(const uint8_t in[packed_header_size], uint32_t* length);

struct lzw_encoder_tables;
struct lzw_encoder_tables_free {
    void operator()(lzw_encoder_tables* t) const;
};

// One encoder. The tables exist from lzw_encode_init to lzw_encode_finish.
struct lzw_encoder {
    std::unique_ptr<lzw_encoder_tables, lzw_encoder_tables_free> t;
    // The current string: up to 29 bytes (the first four cleared whenever a
    // string starts), its length and code.
    uint8_t str[32] = {};
    uint32_t len = 0;
    uint32_t code = 0;
    uint32_t next_code = lzw_first_string;
    uint32_t width = lzw_width_min;
    uint32_t threshold = 512;
    // The pending partial byte and the number of bits in it (0-7).
    uint32_t pending = 0;
    uint32_t pending_bits = 0;
};

// Output an lzw_encode call of len input bytes may need at most.
constexpr size_t lzw_encode_bound(size_t len) { return len * 10 / 8 + len / 64 + 8; }

// Allocates the tables and starts the current string with the first byte;
// 0 when memory is short (nothing is kept), else 1.
int lzw_encode_init(lzw_encoder& e, uint8_t first_byte);
// Encodes len bytes, continuing the current string; writes the complete
// bytes to out (at least lzw_encode_bound(len) bytes) and returns their
// number; the last partial byte is kept for the next call.
size_t lzw_encode(lzw_encoder& e, const uint8_t* in, uint8_t* out, size_t len);
// Writes the code of the current string and the last partial byte, frees
// the tables and returns the number of bytes written (at most 3).
size_t lzw_encode_finish(lzw_encoder& e, uint8_t* out);

struct lzw_decoder;
struct lzw_decoder_deleter {
    void operator()(lzw_decoder* d) const;
};
using lzw_decoder_ptr = std::unique_ptr<lzw_decoder, lzw_decoder_deleter>;

// A decoder at the start of a stream, or null when memory is short.
lzw_decoder* lzw_decoder_new();
void lzw_decoder_free(lzw_decoder* d);
// Decodes from the block into out until the block is used up or the next
// string would not fit into out_capacity bytes (the output never goes past
// the capacity). A block that is not used up must be passed again, the
// same bytes from the same start; a new block is taken once the previous
// one is used up (lzw_decoder_block_done). Returns the number of bytes
// produced, or -1 for a corrupt stream: a widen beyond 10 bits, a code
// above the next free entry, a code that would need entry 1,024, or a
// capacity smaller than one string.
int lzw_decode(lzw_decoder* d, const uint8_t* in, size_t in_len, uint8_t* out, size_t out_capacity);
bool lzw_decoder_block_done(const lzw_decoder* d);

// The contents of a whole packed file (header and code stream) into `out`;
// false when the header is missing, the stored length is above `length_max`
// or more than the stream can give, or the stream ends early or is damaged.
bool packed_unpack(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t length_max);

}  // namespace ksx

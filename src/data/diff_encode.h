// The byte code of the differential download: what the target agent runs
// to rebuild new memory contents from what the target already holds, and
// the host side that produces it (hash indexes, anchors, delta, literal and
// packed records, blocks with continuations), the page checksums the agent
// answers, and a host executor of the byte code (the encoder checks its
// own output with it; tests and the fuzz target use it too).
//
// Byte code (counts and addresses little-endian; "copy n" takes n bytes of
// the old contents unchanged, old and new positions advance together; A
// and B are two delta registers; old + A is the old byte plus A mod 256):
//   0x00-0x3F          copy n (n = code), then one byte = old + A
//   0x40-0x7F          copy n (code - 0x40), then one byte = old + B
//   0x80-0xBF m bytes  copy n (low 4 bits), then m = bits 4-5 + 1 literal bytes
//   0xC0 n(1) bytes    n literal bytes          0xC1 n(4) bytes   the same
//   0xC2 n(1)          copy n                   0xC3 n(2), 0xC4 n(4)  copy n
//   0xC5 n(1)          copy n, then old + A     0xC6 n(1)          copy n, then old + B
//   0xC7/D7/E7/F7 n(1) m bytes   copy n, then m = 1..4 literal bytes
//   0xC8/D8/E8/F8 r(1) m bytes   m = 1..4 literal bytes, then the last r more times
//   0xCA v             A = v                    0xCB v             B = v
//   0xCC dir new(4) old(4)  record header: dir 1 works downward, 0 upward
//   0xCE               checksum request (at the data area, not in blocks)
//   0xFF               end of block
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

enum diff_code : uint8_t {
    dc_literal_1 = 0xC0,
    dc_literal_4 = 0xC1,
    dc_copy_1 = 0xC2,
    dc_copy_2 = 0xC3,
    dc_copy_4 = 0xC4,
    dc_copy_then_a = 0xC5,
    dc_copy_then_b = 0xC6,
    dc_copy_then_literal = 0xC7,   // + (m - 1) x 16
    dc_literal_repeat = 0xC8,      // + (m - 1) x 16
    dc_set_a = 0xCA,
    dc_set_b = 0xCB,
    dc_record = 0xCC,
    dc_checksum = 0xCE,
    dc_end = 0xFF,
};

inline constexpr uint32_t diff_page_size = 16384;
inline constexpr uint32_t diff_checksum_size = 16;
inline constexpr size_t diff_hash_slots = 1u << 20;
inline constexpr size_t diff_anchor_max = 1024;
// Bytes kept free at the end of a block while it is filled.
inline constexpr uint32_t diff_block_reserve = 16;

// The 16-byte checksum of one page (4,096 words in the target's byte
// order): sum, xor, rot, acc, each stored in that byte order.
void diff_page_checksum(const uint8_t* page, bool little_endian, uint8_t out[diff_checksum_size]);

// The output of an encoding: blocks of at most the block size, each ended
// by 0xFF.
struct diff_blocks {
    uint32_t block_size = 0;
    std::vector<std::vector<uint8_t>> blocks;
    size_t total() const;
};

// Encodes new contents at new_address against the old contents at
// old_address (the target holds old_bytes there). False when the range is
// too complex (more anchors than allowed) or the output fails its check.
bool diff_encode_range(uint32_t new_address, uint32_t old_address, const uint8_t* new_bytes, uint32_t new_length,
                       const uint8_t* old_bytes, uint32_t old_length, uint32_t block_size, diff_blocks& out);
// The packed form of new bytes alone (runs of equal bytes as repeats).
void diff_encode_packed(uint32_t address, const uint8_t* bytes, uint32_t length, uint32_t block_size,
                        diff_blocks& out);

// A memory to run byte code on: reads and writes by address.
struct diff_memory {
    void* self;
    uint8_t (*read)(void* self, uint32_t address);
    void (*write)(void* self, uint32_t address, uint8_t value);
};
// Runs one block; false on a malformed block (unknown code, running off
// its end, no record header before a code that moves bytes).
bool diff_execute_block(const uint8_t* block, size_t length, const diff_memory& m);

}  // namespace ksx

// The first-generation model of compressed PowerPC code: each instruction
// is four byte symbols coded with fixed prefix codes in two interleaved
// bit streams of 32-bit code words. Bit 0 of a code word is its split
// flag: set, the upper stream owns the 12 most significant bits and the
// lower stream the next 19; clear, 19 and 12. The upper stream is read from
// bit 31 downwards, the lower stream from bit 1 upwards.
//
// A compressed address is a class byte and a 32-bit offset: the code word
// index is (byte << 20) | (offset >> 12); offset bit 0x400 says that the
// two streams start in consecutive words (0x800: the upper one in the
// later), bits 9-5 give the upper stream's position (bits read in its
// word), bits 4-0 the lower stream's.
//
// The decode tables are data of the processor's decompressor; the model
// works on whatever table set it is handed (variant 1 or 2 of the layout).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

// Special symbols of the code lists.
inline constexpr uint16_t gen1_escape = 0xFF0B;  // 8 literal bits follow
inline constexpr uint16_t gen1_sync = 0xFF01;    // names the other stream's start
inline constexpr uint16_t gen1_raw = 0xFFCB;     // two raw 16-bit halves (variant 1)

// One code: the top `length` bits of the 12-bit lookahead equal `pattern`.
struct gen1_code {
    uint16_t pattern = 0;
    uint8_t length = 0;
    uint16_t symbol = 0;
};

struct gen1_context_table {
    int width = 0;                        // top bits selecting one of the lists
    std::vector<gen1_code> lists[4];
};

// One byte position (row 0: bits 31-24 ... row 3: bits 7-0).
struct gen1_row {
    gen1_code short_codes[4];             // tried first (length 0: unused)
    int index_width = 0;                  // first-level index k
    std::vector<std::vector<gen1_code>> lists;  // 2^k lists
    std::vector<gen1_context_table> contexts;   // none: no context decoding
    int16_t context_map[256];             // sub-table number or -1
    gen1_row() {
        for (int16_t& m : context_map) m = -1;
    }
};

struct gen1_tables {
    gen1_row rows[4];
    uint32_t breakpoint_code = 0;
    int breakpoint_length = 0;
    int raw_shortening = 0;               // variant 1: leading bits dropped over raw halves
};

// One translated instruction.
struct gen1_entry {
    uint16_t valid = 0;
    uint8_t class_byte = 0;
    uint32_t offset = 0;
    uint8_t alternate_class_byte = 0;
    uint32_t alternate_offset = 0;
    uint32_t word = 0;
    bool branch = false;
};

struct gen1_request {
    const gen1_tables* tables = nullptr;
    int variant = 1;                      // 1 or 2
    const uint32_t* code = nullptr;       // code words, big-endian values
    uint32_t count = 0;
    uint32_t key = 0;                     // byte address of the first word
    uint8_t class_byte = 0;               // of the start address
    uint32_t start = 0;                   // offset of the start address
    gen1_entry* out = nullptr;
    uint32_t room = 0;
    uint32_t* out_count = nullptr;
    uint32_t end_offset = 0;              // filled: position after the last instruction
    uint8_t end_class_byte = 0;
};

// Status codes (shared with the other model).
enum : int {
    gen1_ok = 0,
    gen1_end = -2,
    gen1_room = -3,
    gen1_breakpoint = -4,
    gen1_out_of_step = -5,
    gen1_mismatch = -6,
    gen1_no_breakpoint = -7,
    gen1_no_start = -8,
    gen1_incomplete = -9,
};

// Upper stream bits of a word by its split flag (lower: 31 minus these).
inline int gen1_upper_capacity(uint32_t word) { return (word & 1) ? 12 : 19; }

int gen1_translate(gen1_request& r);
// The same walk without storing entries (end_offset is filled).
int gen1_scan(gen1_request& r);

// The native byte address of the code word of an address, and its
// position bits (offset & 0xFFF).
void gen1_block_key(uint8_t class_byte, uint32_t offset, uint32_t* native, uint32_t* position_bits);
void gen1_from_native(uint32_t native, uint32_t position_bits, uint8_t* class_byte, uint32_t* offset);
struct gen1_position {
    uint32_t upper_word = 0;   // byte addresses
    uint32_t lower_word = 0;
    uint32_t upper_bits = 0;   // offset & 0x3E0
    uint32_t lower_position = 0;
};
gen1_position gen1_position_of(uint8_t class_byte, uint32_t offset);
// The branch's target: the word byte address and its upper position.
void gen1_branch_target(uint8_t class_byte, uint32_t offset, uint32_t word, int32_t* word_address,
                        uint32_t* upper_position);
// The whole compressed address of a branch target from the two code
// words there: the first symbol must be a sync marker, else -6.
int gen1_refine_target(const gen1_tables& t, uint32_t word_address, uint32_t upper_position, const uint32_t words[2],
                       uint8_t* class_byte, uint32_t* offset);

// The breakpoint code written over the first byte code of the instruction
// at `offset` (in the two code words read at `key`), every other bit kept;
// in variant 1 an instruction of raw halves takes a code shortened by the
// table set's count of leading bits.
int gen1_patch_breakpoint(const gen1_tables& t, int variant, uint32_t key, uint32_t offset, const uint32_t in[2],
                          uint32_t out[2]);
// Copies the patched bits back from `saved` once `current` holds the
// breakpoint code there (else -7).
int gen1_restore(const gen1_tables& t, int variant, uint32_t key, uint32_t offset, uint32_t current[2],
                 const uint32_t saved[2]);

// A start from which translation runs in step with the instruction
// boundaries, among the places where the upper stream shows the round's
// bit pattern (55 code words at the key); -8 when no round finds one.
int gen1_find_block_start(const gen1_tables& t, int variant, const uint32_t* words, uint32_t count, uint32_t key,
                          uint8_t* class_byte, uint32_t* offset);

}  // namespace ksx

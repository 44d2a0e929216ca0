// Data.PATTERN: fills address ranges with a generated test pattern
// (counters, walking ones, pseudo-random words, or the self-describing
// default pattern of the unit's address followed by 01 02 04 ... 80), in
// pieces of at most 4,096 bytes, the pattern value running on from piece
// to piece and range to range.
#pragma once
#include <cstdint>
#include <vector>

#include "base/rand48.h"
#include "core/command_table.h"
#include "data/range_access.h"

namespace ksx {

struct data_state;
struct debugger_state;

enum pattern_kind : int {
    pk_default = 0,
    pk_byte_count = 1,
    pk_word_count = 2,
    pk_random = 3,
    pk_long_count = 4,
    pk_prandom = 5,
    pk_byte_shift = 0x11,
    pk_word_shift = 0x12,
    pk_long_shift = 0x14,
};

struct pattern_settings {
    int kind = pk_default;
    int width = 0;   // access width: 0 the memory layer's choice, else 1, 2, 3, 4, 6, 8
    int verify = 0;  // 0, 1 Verify, 2 ComPare
};

// The running pattern: its value (counters from 0, shifts from 1).
struct pattern_generator {
    int kind = pk_default;
    uint32_t value = 0;
    int order = 0;  // 0 big-endian, 1 little-endian
};

// The bytes of one element of the kind (1, 2 or 4; the default pattern's
// 16-byte unit; random words 4).
int pattern_element_size(int kind);
// The unit pieces are made of: the element, raised to the access width.
int pattern_unit(int kind, int width);
void pattern_start(pattern_generator& g, int kind, int order);
// Generates `length` bytes for the target bytes from `address` on: whole
// elements, the last one cut at the length (its value is used up).
void pattern_generate(pattern_generator& g, rand48_state& random, uint32_t address, uint8_t* out,
                      uint32_t length);

// Writes the pattern over the ranges; "interrupted" on a user break.
void data_pattern_fill(data_state& st, debugger_state& d, const std::vector<address_span>& ranges,
                       const pattern_settings& settings);

void data_pattern_command(data_state& st, const cmd_call& call);

}  // namespace ksx

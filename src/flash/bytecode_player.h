// The byte-code player: runs a compiled STAPL image (magic "JAM", format
// version 1 or 2) as a stack machine over its code section, with variables
// from its symbol table, actions and procedures (format 2), and all JTAG
// work through the TAP layer's byte-code flavour.
#pragma once
#include <cstddef>
#include <cstdint>

#include "flash/player_frame.h"

namespace ksx {

// Layout constants of the image.
constexpr size_t bytecode_min_size = 53;
constexpr int bytecode_stack_size = 128;
constexpr int bytecode_message_max = 1024;

// Symbol attribute bits.
enum : uint8_t {
    bsa_writable = 0x01,
    bsa_compressed = 0x02,
    bsa_initialised = 0x04,
    bsa_array = 0x08,
    bsa_integer = 0x10,
    bsa_owned = 0x80,  // storage the player allocated
};

// 0, 2 (too short, wrong magic, CRC offset outside) or 9 (mismatch).
int bytecode_check_crc(const uint8_t* image, size_t size, uint16_t* stored, uint16_t* computed);
player_run_result bytecode_run(player_state& p, const uint8_t* image, size_t size, const player_run_params& params);

// Unpacks a compressed Boolean array (which begins with its 4-byte length)
// into out (expected bytes). The length, or 0 on failure. Window 8,192 for
// version 1, 8,191 for version 2.
size_t bytecode_unpack(const uint8_t* in, size_t in_size, uint8_t* out, size_t expected, int version);

}  // namespace ksx

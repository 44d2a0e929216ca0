// Halfword and word accesses of the instruction handlers that may cross an
// aligned 32-bit word. These two routines cut such an access into two
// callback calls and join or split the data in the target's byte order:
//
//   width  address % 4   calls (address, bytes)
//   2      0, 1, 2       (a, 2)
//   2      3             (a, 1) (a+1, 1)
//   4      0             (a, 4)
//   4      1             (a, 1) (a+1, 3)
//   4      2             (a, 2) (a+2, 2)
//   4      3             (a, 3) (a+3, 1)
//
// Only a word boundary splits: a halfword at an address = 1 (mod 4) is one
// call. A word's first piece has as many bytes as the address is past the
// boundary, so at 1 and 3 (mod 4) the 3-byte piece itself spans the
// boundary: the callbacks must take a 3-byte access at any address (the
// models' bus and the replay callbacks do). A 3-byte piece carries its value
// in the low 24 bits. Any width other
// than 2 is taken as 4. The pieces go in address order, the first first.
// Callback failures travel through the engine, as for every access.
#pragma once
#include <cstdint>

namespace ksx {

struct sim_core;

// Reads width bytes at address: the value zero-extended and its known
// mask. address_known goes unchanged to every callback call. A value made
// of fully known pieces is fully known; one with an unknown piece is not.
void sim_read_memory(sim_core& core, uint32_t address, int width, uint32_t* value, uint32_t address_known,
                     uint32_t* known);
// Writes the low width bytes of value; both masks go unchanged to every
// callback call.
void sim_write_memory(sim_core& core, uint32_t address, int width, uint32_t value, uint32_t address_known,
                      uint32_t value_known);

}  // namespace ksx

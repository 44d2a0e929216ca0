// Register-location lists: the place of a variable in pieces, each in a
// register or in memory at a base register plus a displacement (a 64-bit
// value split between a register and a stack slot, say). A register
// variable's location word names one when it is register_location_base or
// above:
//   0x20000000 | r1 << 8 | r0                          two registers
//   0x40000000 | r2 << 16 | r1 << 8 | r0               three
//   0x80000000 | (r3 & 0x3F) << 24 | r2 << 16 | ...    four (0x800000 when
//                                                      r2 and r3 are 0)
// (each piece 4 bytes), or 0x10000000 | n for list n stored in the symbol
// database (bits 29-31 clear, so the two forms cannot be confused).
//
// A stored list lives in its program's pool as an unlinked frame record
// whose bytes are the pieces; it names nothing once that program is
// deleted.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

struct symdb_state;

inline constexpr uint32_t register_location_base = 0x10000000u;

enum register_location_kind : uint8_t {
    rlk_unknown = 0,     // nothing known of this piece
    rlk_register = 16,   // in register `reg`
    rlk_based = 32,      // in memory at register `reg` + `offset` (symdb_base_cfa: the frame's CFA)
    rlk_end = 255,
};

struct register_location_piece {
    uint8_t kind;
    uint32_t reg;
    int32_t offset;
    uint32_t size;       // bytes
};

// Stores a list in the current program; the location word that names it
// (0 when it could not be stored).
uint32_t symdb_add_register_location(symdb_state& st, const register_location_piece* pieces, size_t count);
// The pieces a location word names (at most `max`, the end piece not
// counted): a packed register list or a stored one; 0 for a word below
// register_location_base or a list that is gone.
size_t symdb_register_location(const symdb_state& st, uint32_t word, register_location_piece* out, size_t max);

}  // namespace ksx

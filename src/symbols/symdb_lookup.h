// What the symbol database's own operations need of the lookups by
// address and by name: the space key under which records are stored, the
// program lookups by name and by address, and the reset of the lookup
// caches, which every change of the database signals through.
//
// Addresses are an offset and an access-class word; the low 16 bits of the
// class are the space id.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// The canonical class of records: the class group 0x1107 keeps its class
// (without bits 30-31), every other class becomes 0x3F100000 with its
// space id.
uint32_t map_space_key(uint32_t access_class);
// The space key of an address: map_space_key of its class while space ids
// are kept; otherwise class 0x000Bxxxx unchanged and any other class
// (class & 0x40600000) | 0x3F100000.
uint32_t canonical_symbol_space(const symdb_state& st, uint32_t offset, uint32_t access_class);
// The first program (creation order) whose name equals the text (exactly,
// or folded while sYmbol.CASE is OFF); null when none.
symdb_program* find_program_by_name(const symdb_state& st, const char* name);
// The first program (creation order) whose range holds the offset; while
// space ids are kept only programs of the address's space; null when none.
symdb_program* find_program_at_address(const symdb_state& st, uint32_t offset, uint32_t access_class);
// Forgets every lookup cache and signals the change (symbol views redraw,
// caches outside the database go).
void symdb_reset_lookup_caches(symdb_state& st);

}  // namespace ksx

// Data addresses named by the variable that holds them and the path down
// its type to the item at the address: "table[3].x", "flags.a/b" for
// bit-fields sharing the byte, "buf[2]+0x1" inside an item.
#pragma once
#include <cstdint>

#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

struct hll_state;

// Longest path text (the name and its steps), and the room a formatted
// name needs with its "+0x" distance and NUL.
inline constexpr int var_symbol_path_max = 256;
inline constexpr int var_symbol_text_size = var_symbol_path_max + 16;

// Walks from the variable `item` (a VARIABLE symbol) down to the basic
// item holding the address, writing the variable's name (scoped: its
// scope path) and the steps into buf (var_symbol_text_size bytes). A walk
// stops early at an item starting at the address whose size is the key
// size (0: no key). item's start and type become those of the item
// reached. Returns the path length, or 0 when the address lies beyond the
// variable or its type leads nowhere.
int var_member_path(symdb_state& st, symdb_symbol& item, int32_t key_size, uint32_t address, char* buf, bool scoped);

// The nearest data symbol at or below the address with the path to the
// item there, else the symbol's name; either followed by "+0x" and the
// distance when the item (or symbol) starts below the address. Returns
// the length (0 and an empty text without a symbol).
int var_format_data_symbol(symdb_state& st, char* buf, int32_t key_size, uint32_t offset, uint32_t access_class);
// The same text written at the current output position; its length.
int var_put_data_symbol(symdb_state& st, int32_t key_size, uint32_t offset, uint32_t access_class);

// The variable item at a memory address, one cell pair per byte as the
// memory windows show variables: at the first byte of a basic item its
// path, " = " and its value (the Var item renderer); at its last byte a
// blank and the end marker 0x0C, at another byte a blank and 0x0A; two
// blanks beyond the variable. Bit-fields write their path (joined by '/');
// a union tries each member in turn. `copy` is a copy of the VARIABLE
// symbol; returns 1 when an item or path was written at the address.
int var_put_data_marker(hll_state& h, symdb_symbol& copy, uint32_t address);
// The same for the variable the symbol layer finds at the address; 0 and
// nothing written without one.
int var_put_data_marker_at(hll_state& h, uint32_t offset, uint32_t access_class);

}  // namespace ksx

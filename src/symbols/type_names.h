// Generated names of nameless types and the sizes debug information left
// open.
//
// After a loader has built a program's types it calls
// symdb_complete_types: every nameless type of the current program gets a
// name in C-like declarator syntax ("int *", "char (*)()", "int [10]",
// "struct_@1"; Pascal-like bounds "int [0..9]" under language words with
// any of the bits 0x1ac), and arrays and ranges of unknown size get one.
// The HLL evaluator names the types it builds with symdb_type_make_name.
// Names are written with a bounded writer of 4,096 bytes: a longer name is
// no name (or "?" when named for another type).
#pragma once
#include <cstdint>

namespace ksx {

struct symdb_state;
struct symdb_type;

inline constexpr int type_name_buffer_size = 4096;
inline constexpr int type_name_max_depth = 100;
// Language-word bits whose languages write array bounds as "lo..hi".
inline constexpr uint32_t type_name_range_languages = 0x1ac;

// Completes the current program's types; the flag chooses the language
// word set for the database (8 when nonzero, else 1). Nothing without an
// active basic-type table or without types.
void symdb_complete_types(symdb_state& st, int flag);
// The generated name of one type into buffer (type_name_buffer_size
// bytes, NUL-terminated), not stored. 0 when the base or class type is
// itself still nameless (remembered as the pending type) or the name does
// not fit.
int symdb_type_make_name(symdb_state& st, symdb_type* type, char* buffer);
// Names a type, naming first the nameless types it depends on (at most 100
// levels deep; "?" when a dependency cannot be named).
void symdb_type_name_nested(symdb_state& st, symdb_type* type, char* buffer);

}  // namespace ksx

// Lazy completion of struct, union and class types, the named entries of
// types and symbols, and the dynamic type of C++ objects.
//
// Loaders store compound types quickly and mark them lazy (type flag
// 0x10): a struct that was only declared has no members yet; member names
// may still carry a compiler's encodings of base classes, virtual bases and
// qualifiers (type flag 0x20 with the class header's flags); static members
// and methods are still names. Every reader of a type's members calls
// complete_type_record first, which finishes the type once. Completion
// never fails: what cannot be resolved stays as it was; a type is marked
// done before its completion starts, so types that refer to themselves end.
#pragma once
#include <cstdint>

namespace ksx {

struct symdb_state;
struct symdb_type;
struct symdb_symbol;
struct symdb_member;
struct addinfo_entry;

// Base-class walks deeper than this end (a cyclic base chain).
inline constexpr int base_class_depth_limit = 32;

void complete_type_record(symdb_state& st, symdb_type* type);

// --- named entries ---------------------------------------------------------------------

// The first entry of the chain whose name (or pattern) matches, or null.
addinfo_entry* find_named_entry(symdb_state& st, const char* name, int length);
// The entry of the type's chain whose kind word equals kind.
addinfo_entry* find_named_entry_by_kind(symdb_state& st, const symdb_type* type, uint32_t kind);
// The entry of the type's chain that belongs to a type member (0x10000).
addinfo_entry* find_named_entry_flagged(symdb_state& st, const symdb_type* type);
// The entry of the symbol's chain that belongs to a symbol (0x20000).
addinfo_entry* find_named_entry_of_symbol(symdb_state& st, const symdb_symbol* symbol);
// The entry of the chain whose member name equals the member's name.
addinfo_entry* find_named_entry_member(addinfo_entry* chain, const symdb_member& member);
// The address entry holding base + offset.
addinfo_entry* find_named_entry_at(symdb_state& st, uint32_t base, uint32_t offset);

// --- dynamic type --------------------------------------------------------------------------

// The most derived type of the object of type `type` at *address (in the
// class), with *address moved to that object's start; null (address kept)
// when no rule, read or lookup gives one.
symdb_type* find_dynamic_type(symdb_state& st, symdb_type* type, uint32_t* address, uint32_t access_class);
// The byte offset of the named base inside the class (searched through
// the bases' bases), or -1.
int32_t base_class_offset(symdb_state& st, symdb_type* cls, const char* name, int length, int32_t offset);

}  // namespace ksx

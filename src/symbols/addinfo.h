// Named entries (sYmbol.AddInfo) and their index.
//
// An entry adds information to a type, a member of a type or a variable by
// name (a name may hold '?' wildcards: a pattern entry), or to an address
// range (address entries). Named entries live in a growing heap array, so
// the index over them (named_entry_index, ordered by name, kind, member
// name and parameter, equal names chained) is rebuilt after each change;
// address entries come from a pool of their own and are kept in a list in
// ascending start order. Lookups of the entries are in type_complete.h.
#pragma once
#include <cstdint>

#include "base/softfloat.h"
#include "core/memory.h"

namespace ksx {

struct symdb_state;

// Categories of the kind word (bits 16 to 23); the low bits say what the
// entry holds.
inline constexpr uint32_t addinfo_type = 0;
inline constexpr uint32_t addinfo_member = 0x10000;
inline constexpr uint32_t addinfo_variable = 0x20000;
inline constexpr uint32_t addinfo_category_mask = 0xFF0000;

// Kinds of dynamic-type information (low bits of the kind word): the first
// (else second) text names the dynamic type; a discriminator rule (mask,
// value, type-name templates).
inline constexpr uint32_t addinfo_dynamic_type = 3;
inline constexpr uint32_t addinfo_discriminator = 4;
// A scaling: the value is shown as value * factor + offset (reversed, as
// factor / value + offset: a period shown as its frequency), followed by
// the first text, the unit, which may hold a "%width.precision" number
// format.
inline constexpr uint32_t addinfo_scaling = 5;

struct addinfo_entry {
    addinfo_entry* next;     // the next entry of the index with the same name; address entries: the list
    char* name;              // owned; null for address entries
    uint32_t name_length;
    char* member;            // owned member name, or null
    uint32_t member_length;
    uint32_t pattern;        // 1 when the name holds '?'
    uint32_t prefix_length;  // characters before the first '?'
    uint32_t suffix_length;  // characters after it
    uint32_t kind;
    char* text1;             // owned further texts
    char* text2;
    uint32_t mask;
    uint32_t parameter;      // the numeric parameter (a discriminator rule's value)
    uint32_t start;          // address entries
    uint32_t end;
    uint32_t access_class;
    uint32_t reverse;        // a scaling: 1 shows factor / value
    fp_value factor;
    fp_value offset;
};

struct symdb_addinfo {
    addinfo_entry* entries = nullptr;  // named entries (heap, grows to 2 x capacity + 256)
    uint32_t count = 0;
    uint32_t capacity = 0;
    pool address_pool = nullptr;       // address entries (4,096-byte chunks)
    addinfo_entry* address_list = nullptr;
    addinfo_entry** index = nullptr;   // named_entry_index: entries with a name, sorted
    uint32_t index_count = 0;
    addinfo_entry** addresses = nullptr;  // address entries in start order
    uint32_t address_count = 0;
};

// Appends a named entry (heap copies of the names; the wildcard fields from
// the first '?'); null when an allocation fails. The index is rebuilt.
addinfo_entry* addinfo_add(symdb_state& st, uint32_t kind, const char* name, const char* member);
// Appends an address entry [start, end] in the class; the index is rebuilt.
addinfo_entry* addinfo_add_address(symdb_state& st, uint32_t kind, uint32_t start, uint32_t access_class,
                                   uint32_t end);
// The same without the index rebuild, for many entries at once: the caller
// rebuilds it (named_entry_index_build) when done.
addinfo_entry* addinfo_add_address_deferred(symdb_state& st, uint32_t kind, uint32_t start, uint32_t access_class,
                                            uint32_t end);
// Sets an entry's owned texts (copies; null clears).
void addinfo_set_texts(addinfo_entry& e, const char* text1, const char* text2);
void addinfo_free_texts(addinfo_entry& e);
// Sets a scaling entry's numbers.
void addinfo_set_scaling(addinfo_entry& e, fp_value factor, fp_value offset, bool reverse);
// Releases the texts of every named entry with exactly that name (they
// leave the index).
void addinfo_delete_name(symdb_state& st, const char* name);
void named_entry_index_build(symdb_state& st);
// Frees every entry, its texts and the address pool; empties the index.
void named_entry_reset_all(symdb_state& st);

}  // namespace ksx

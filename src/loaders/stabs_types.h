// The stabs type-string parser: type numbers and the per-file type tables,
// type definitions behind '=' (pointers, arrays, ranges, enumerations,
// structures and C++ classes with their members and methods), the
// built-in types of a language, and the passes that complete the types
// once every symbol is read.
#pragma once
#include <cstdint>

namespace ksx {

struct load_job;
struct symdb_type;

// A type number: file * 65,536 + type.
using stabs_type_key = uint32_t;

// Reads a type number ("n" or "(file,type)") at p and advances; false (p
// unchanged) when none stands there. "#load_typeov" for a file above 4,095
// or a type above 65,535 in a pair.
bool stabs_read_type_number(load_job& job, const char*& p, stabs_type_key* key);

// The record of a type number: the slot's record, or a placeholder (kind
// 15) made for it.
symdb_type* stabs_lookup_type(load_job& job, stabs_type_key key);

// Parses a type at p (a type number with an optional definition behind
// '=', or a nameless definition) and advances behind it. The name goes to
// the outermost definition only; `typedef_name` keeps it bare. On text that
// does not fit the grammar a warning is given, p moves to the end of the
// text and the result is null.
symdb_type* stabs_parse_type(load_job& job, const char*& p, const char* name, int name_length, bool typedef_name);

// Registers the language (name, code) and makes its built-in types when
// the entry is new; the reader's built-in table is filled either way.
void stabs_add_language_types(load_job& job, const char* name, uint32_t language);

// The end-of-symbol passes.
void stabs_resolve_cross_references(load_job& job);
void stabs_complete_methods(load_job& job);

// The size of a type, through aliases; 0 when unknown.
int32_t stabs_type_size(const symdb_type* t);

// A new typedef record that copies the referenced type's header.
symdb_type* stabs_typedef_copy(load_job& job, symdb_type* target, const char* name, int name_length);

}  // namespace ksx

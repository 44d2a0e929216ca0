// Lookup by name: the shared name cursor over the names table with its
// three matching rules (postfix-tolerant, prefix-tolerant, demangled), the
// lookups of sections, types and macros by name, path patterns split into
// components, and the collections of symbols and types that match a
// wildcard pattern (sym_wildcard.h).
//
// Lookups never allocate and never raise; they answer none. "Equal" is the
// folded comparison while sYmbol.CASE is OFF and the exact one while it is
// ON.
#pragma once
#include <cstddef>
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// Matching modes of the name cursor.
enum name_match_mode : int {
    name_match_exact = 0,
    name_match_tolerant = 1,
};

// The first symbol record (program, module or symbol header) of the name,
// or null; the cursor is left on it.
symdb_header* name_cursor_first(symdb_state& st, const char* name, int mode);
// The next record of that name, or null.
symdb_header* name_cursor_next(symdb_state& st, const char* name, int mode);

symdb_section* find_section_by_name(symdb_state& st, const char* name);
symdb_section* next_section_by_name(symdb_state& st, const char* name);

// Types of the named part of the types table.
symdb_type* find_type_by_name(symdb_state& st, const char* name);
symdb_type* next_type_same_name(symdb_state& st);
// By stored name; when that fails "##sym_notfnd" is recorded in the
// resolution status and, with demangling on, the type is looked up by its
// mangled scope key and by demangled names (arg_mode as the demangler's).
symdb_type* find_type_by_demangled_name(symdb_state& st, int arg_mode, const char* name);

// Two names equal under the database's comparison (folded unless it is
// case sensitive).
bool symdb_names_equal(const symdb_state& st, const char* a, size_t a_length, const char* b, size_t b_length);

// The macro whose name, up to its parameter list, equals the first length
// characters of name; its position stays in st.lookup.macro_position.
symdb_macro* find_macro(symdb_state& st, const char* name, int length);

// --- path patterns --------------------------------------------------------------

inline constexpr int path_component_count = 10;
inline constexpr int path_component_size = 4096;
// The component slots: 0 program, 1 module, 2 name, 3.. further levels.
struct path_slots {
    char slot[path_component_count][path_component_size];
};
// What split_path_pattern found besides the count.
struct path_split {
    bool wildcard;          // '*' or '?' in some component
    const char* error_key;  // "##sym_isline" or "##sym_syntax" when -1 was answered
    int error_position;     // from the pattern's start
};
// "\\prog\mod\name...", "\mod\name..." or "name\..." into slots; answers
// the component count (1 to 10; slots before the first given one are
// empty) or -1 with the error in split.
int split_path_pattern(symdb_state& st, const char* pattern, path_slots& slots, path_split& split);

// Flags of collect_matching_symbols.
enum collect_flag : uint32_t {
    collect_labels = 0x02,          // labels are taken
    collect_no_variables = 0x08,
    collect_no_kind_filter = 0x20,
    collect_source_modules = 0x0100,  // module level compares the module's source file name
    collect_no_functions = 0x0400,
    collect_no_register_variables = 0x0800,
};
// Walks the names table and stores up to capacity records whose names
// (and ancestors' names) match the components; answers the number stored.
int collect_matching_symbols(symdb_state& st, const path_slots& slots, int count, symdb_header** out,
                             const char* type_pattern, uint32_t flags, int capacity);

// Calls back with every symbol, labels included, that a path pattern
// matches (a trailing '*' completes a partial name), at most
// symbol_enumerate_limit of them; answers their number, or -1 for a pattern
// that does not split (the error in split).
inline constexpr int symbol_enumerate_limit = 4096;
int symbol_enumerate(symdb_state& st, const char* pattern, void (*callback)(void* context, symdb_header* symbol),
                     void* context, path_split* split = nullptr);

// Type selectors of collect_matching_types.
enum type_selector : int {
    type_select_all = 0,
    type_select_enums = 1,
    type_select_structs = 2,
    type_select_classes = 3,
};
int collect_matching_types(symdb_state& st, const char* pattern, symdb_type** out, int capacity, int selector);

}  // namespace ksx

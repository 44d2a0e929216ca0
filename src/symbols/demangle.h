// Demangling entry and the demangler of the cfront family (cfront, EDG
// names with '$' or '.', "__pt__", "__tm__" and "__t" template names).
// Names of the Itanium C++ ABI go to demangle_itanium.h while option
// 0x4000 is set.
//
// Results come back in the first 4,096 bytes of the shared buffer (or, for
// Itanium names, in the Itanium demangler's pool) and stay valid until the
// next call; a name that does not demangle gives null, and callers show or
// use the name as stored. No call raises or allocates, apart from the
// buffer and pools that demangler_init sets up once.
//
// A mangled name comes from a program file: decoding is bounded by the
// name's end and by the fixed work areas, and nesting deeper than
// cfront_nesting_limit gives no result.
#pragma once
#include <cstdint>

#include "symbols/demangle_itanium.h"

namespace ksx {

struct symdb_state;

// demangle_options: the mangling family of the loaded program.
enum demangle_option : uint32_t {
    dmo_cfront = 0x0001,         // name__signature, __Q names, templates in names, no leading 'F'
    dmo_z_params = 0x0002,       // 'Z' template-parameter references; "__pt" templates
    dmo_t_single = 0x0008,       // "__t" templates of one type
    dmo_edg = 0x0010,            // EDG rules
    dmo_edg_dollar = 0x0020,     // with dmo_edg: the '$' separator family
    dmo_edg_dot = 0x0040,        // with dmo_edg: the '.' separator family
    dmo_at_name = 0x0100,        // '@name@' keys and the combined operator table
    dmo_tilde = 0x1000,          // '~' destructor keys
    dmo_cfront_t_class = 0x2000, // 't<args>_<len><name>' template classes
    dmo_itanium = 0x4000,        // Itanium C++ ABI
};

inline constexpr int demangle_buffer_size = 53248;
inline constexpr int demangle_result_size = 4096;
inline constexpr int demangle_key_area_size = 16384;
inline constexpr int demangle_key_areas = 3;
inline constexpr int demangle_type_memory_size = 30;
inline constexpr int cfront_nesting_limit = 24;
// Work area of the type decoder: a declarator and a base text per
// nesting level.
inline constexpr int cfront_part_size = 1024;

static_assert(demangle_result_size + demangle_key_areas * demangle_key_area_size == demangle_buffer_size);

// The lookup key slots (even: without, odd: with the prefix character); a
// null text ends the list. Behind the family's spellings a pair may hold
// g++'s spelling of a name of internal linkage (a static function or
// variable: an L before its name): slots 6 and 7 of an unqualified name,
// 10 and 11 of a qualified one.
inline constexpr int lookup_key_slot_count = 12;
struct lookup_key_slots {
    const char* text[lookup_key_slot_count];
    int length[lookup_key_slot_count];
};
struct lookup_key_flags {
    bool has_arguments;  // a '(' follows the name part
    bool prefix_only;    // template arguments or an unknown operator were cut off
    bool qualified;      // the typed name holds "::"
};

struct demangle_type_entry {
    const char* text;  // into the mangled name
    int length;
};

// The demangling sub-record of the symbol database. Clearing all symbols
// resets the settings (demangle_clear); the buffer and pools stay.
struct symdb_demangle_state {
    // --- settings (sYmbol.DEMANGLE, the loaders) ---
    bool enabled = false;
    // Switched on by the user (sYmbol.DEMangle ON, until OFF): clearing the
    // symbols keeps it on, with the user's argument-list choice.
    bool user_on = false;
    int arg_mode = -1;      // -1 no argument lists, 0 argument lists
    uint32_t options = 1;   // demangle_options
    char q_marker = '_';    // 'B', '_' or 0: what followed the count of the last "Q" name

    // --- work areas, allocated once ---
    char* buffer = nullptr;          // demangle_buffer: result and three key areas
    char* parts = nullptr;           // the type decoder's declarator and base texts
    int result_length = 0;           // demangle_result_length
    demangle_type_entry type_memory[demangle_type_memory_size] = {};
    int type_count = 0;
    int type_base = 0;
    lookup_key_slots keys = {};
    lookup_key_flags key_flags = {};
    dm_state itanium;

    symdb_demangle_state() = default;
    ~symdb_demangle_state();
    symdb_demangle_state(const symdb_demangle_state&) = delete;
    symdb_demangle_state& operator=(const symdb_demangle_state&) = delete;
};

// Clearing all symbols: demangling off (unless the user switched it on),
// no argument lists (unless the user chose them), options 1, marker '_'.
void demangle_clear(symdb_demangle_state& d);
// Back to the start-up state (clear, plus the work areas released).
void demangle_reset(symdb_demangle_state& d);
void demangle_release(symdb_demangle_state& d);

// Prepares the Itanium demangler when option 0x4000 is set, allocates the
// buffer on first use (failure: out of memory, raised) and points the key
// slots at the first key area; then switches demangling on.
void demangler_init(symdb_state& st);
// The same without raising: false when the memory is not there.
bool demangler_prepare(symdb_demangle_state& d);

// The full demangler: argument mode below 0 no argument list; 0 argument
// lists; above 0 with "const" and "volatile" and "const " before pointers.
const char* demangle_cfront_name(symdb_state& st, const char* name, int arg_mode);
// The type-name expander of the lookups: no result with option 0x4000 or
// without option 0x0001.
const char* demangle_name(symdb_state& st, const char* name, int arg_mode);
// Decodes operator, constructor, destructor, conversion and table names
// given the text before the "__" that ends the name part and its length.
// Returns the characters to skip, or 0 when the name is not special;
// length becomes the written length, 0 for a constructor and -1 for a
// destructor.
int demangle_special_name(symdb_state& st, char* out, int out_size, const char* name, int& length, int arg_mode);
// Copies a class name and expands the template markers; returns the
// written length (or -1 when it does not fit).
int demangle_class_name(symdb_state& st, char* out, int out_size, const char* text, int length);
// Decodes one type at *cursor (bounded by end) into out at *pos.
bool demangle_type(symdb_state& st, const char** cursor, const char* end, char* out, int out_size, int* pos,
                   int arg_mode);
// Decodes an argument list into "(...)".
bool demangle_arguments(symdb_state& st, const char** cursor, const char* end, char* out, int out_size, int* pos,
                        int arg_mode);
// After "Q": the qualified name with each component followed by "::";
// returns the rest or null; *last receives the start of the last
// component in out.
const char* demangle_qualified(symdb_state& st, const char* cursor, const char* end, char* out, int out_size,
                               int* out_length, int arg_mode, int* last);
// The loaders' operation for names that begin with "__": the length of the
// name to keep (unchanged unless the name is a special name).
int demangle_special_name_length(symdb_state& st, const char* name, int length);

// The result length of the last successful call.
int demangle_result_length(const symdb_state& st);

}  // namespace ksx

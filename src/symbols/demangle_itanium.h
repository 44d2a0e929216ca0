// Demangler of Itanium C++ ABI names ("_Z" names): a recursive-descent
// parser of the mangling grammar that writes C++ declarator text into
// fixed working strings. All storage is allocated once (dm_init) and reset
// for every name, so demangling allocates nothing; names that need more
// than the fixed storage, or that nest deeper than dm_nesting_limit, get no
// result. cv-qualifiers are parsed and not printed (a qualified type is
// followed by one blank), as are clone suffixes and other trailing text.
//
// A name comes from a program file: every read stays inside the name and
// every write inside its working string.
#pragma once
#include <cstdint>

namespace ksx {

inline constexpr int dm_string_count = 100;
inline constexpr int dm_string_size = 4096;
inline constexpr int dm_list_count = 100;
inline constexpr int dm_substitution_count = 20;
// Grammar rules open at once (types in types, names in names); deeper
// names fail instead of using up the stack.
inline constexpr int dm_nesting_limit = 256;
// Longest array dimension expression.
inline constexpr int dm_dimension_size = 255;

// A working string: text with an insertion point (the caret, an offset
// from the end of the text, 0 or negative) and a link for result stacks
// and template-argument lists.
struct dm_string {
    int length;
    int caret;
    dm_string* link;
    char text[dm_string_size];
};

// One template-argument list: its arguments linked through their strings.
struct dm_arg_list {
    dm_string* first;
    dm_string* last;
    int count;
    dm_arg_list* link;  // enclosing list
};

struct dm_substitution {
    const dm_string* text;
    bool is_template;
};

// The name being demangled.
struct dm_context {
    const char* name;
    const char* pos;
    const char* end;
    dm_string* result;  // top of the result stack
    dm_substitution substitutions[dm_substitution_count];
    int substitution_count;
    dm_arg_list* templates;  // innermost template-argument list
    const char* last_source_name;
    int last_source_length;
    int option;  // negative: no parameter lists
    int ctor_kind;
    int dtor_kind;
    int depth;
    const char* error;      // why the name failed (internal, never shown)
    const char* error_pos;  // where in the name
};

// The demangler's storage: the pools and the context of the current name.
struct dm_state {
    dm_string* strings = nullptr;  // dm_string_count strings
    int strings_used = 0;
    dm_arg_list* lists = nullptr;  // dm_list_count lists
    int lists_used = 0;
    dm_context ctx{};
    int result_length = 0;

    dm_state() = default;
    ~dm_state();
    dm_state(const dm_state&) = delete;
    dm_state& operator=(const dm_state&) = delete;
};

// Allocates the pools once (later calls keep them). Returns false when
// the memory is not there.
bool dm_init(dm_state& dm);
// Releases the pools.
void dm_release(dm_state& dm);

// Demangles one NUL-terminated name; a negative option leaves out the
// parameter lists of functions. Returns the text (valid until the next
// call; its length in dm.result_length) or null. Pools are set up on first
// use when dm_init was not called.
const char* dm_demangle(dm_state& dm, const char* name, int option);

// Why the last name failed (an internal text), or null after a success.
inline const char* dm_failure(const dm_state& dm) { return dm.ctx.error; }
// Where the last name failed, counted from the start of its "_Z" (-1: no
// failure or the name was not an Itanium name).
inline long dm_failure_offset(const dm_state& dm) {
    return dm.ctx.error && dm.ctx.error_pos && dm.ctx.name ? long(dm.ctx.error_pos - dm.ctx.name) : -1;
}

}  // namespace ksx

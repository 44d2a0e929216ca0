// Types and names of the HLL layer: the current language and its basic
// types, temporary type records (made in the evaluator heap, gone with the
// expression context), the lookups of types, members, enumerators and
// symbols by name, the \NAME built-ins of the command language, and the
// character escapes of C literals.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hll/hll_state.h"

namespace ksx {

struct expr_function_record;

// Kinds of type records as the HLL layer reads them.
enum hll_type_kind : uint8_t {
    hll_kind_pointer = 1,
    hll_kind_signed = 2,
    hll_kind_unsigned = 3,
    hll_kind_array = 4,
    hll_kind_struct = 6,
    hll_kind_union = 7,
    hll_kind_real = 8,
    hll_kind_enum = 9,
    hll_kind_function = 11,
    hll_kind_typedef = 12,
    hll_kind_void = 13,
    hll_kind_range = 14,
    hll_kind_file = 16,
    hll_kind_set = 17,
    hll_kind_char = 18,
    hll_kind_boolean = 19,
    hll_kind_reference = 20,
    hll_kind_extract = 21,
    hll_kind_pair = 24,
    hll_kind_member_pointer = 25,
    hll_kind_method_pointer = 26,
    hll_kind_packed_array = 27,
    hll_kind_modifier = 28,
    hll_kind_string = 29,
    hll_kind_bit = 30,
};

inline constexpr uint8_t hll_type_flag_element_view = 0x20;
// In an enumeration's count: every enumerator is unsigned (the loaders set
// it beside the number of enumerators).
inline constexpr uint32_t hll_enum_unsigned_bit = 0x2000000;
// A pointer to data member type with this flag counts offsets from the
// bias (1: a null pointer to the first member is told from 0); the bias
// is the symbol database's value after a clear, which no command changes.
inline constexpr uint8_t hll_member_pointer_biased = 0x08;
inline constexpr int32_t hll_member_pointer_bias = 1;

// --- language -----------------------------------------------------------------
// The language of the current program, or null when no program is loaded.
// A program whose loader left no language word is taken as C; a language
// without basic types of its loader gets the PowerPC ones (32-bit int,
// long and pointers). Makes the record's basic types the symbol database's
// active table.
const hll_language_record* hll_current_language(hll_state& h);
// Basic type of a slot of the current language (null when none).
symdb_type* hll_basic_type(hll_state& h, int slot);
// The PowerPC basic types of C (shared, never freed).
const hll_language_record& hll_powerpc_c_language();

// --- temporary type records -------------------------------------------------
symdb_type* hll_type_pointer_to(hll_state& h, symdb_type* type);
symdb_type* hll_type_pointer(hll_state& h, symdb_type* type);
symdb_type* hll_type_reference(hll_state& h, symdb_type* type);
symdb_type* hll_type_member_pointer(hll_state& h, symdb_type* member, symdb_type* klass);
symdb_type* hll_type_method_pointer(hll_state& h, symdb_type* function, symdb_type* klass);
symdb_type* hll_type_method_pointer8(hll_state& h, symdb_type* function, symdb_type* klass);
symdb_type* hll_type_function(hll_state& h, symdb_type* result);
symdb_type* hll_type_array(hll_state& h, symdb_type* element, int32_t count);
symdb_type* hll_type_array_extract(hll_state& h, symdb_type* type, int32_t first, int32_t last);
symdb_type* hll_type_pair(hll_state& h, symdb_type* base);
symdb_type* hll_type_set(hll_state& h, symdb_type* element);
symdb_type* hll_type_string(hll_state& h, const char* text, size_t length);

// Array-extract body (kind 21).
struct hll_extract_body {
    int32_t lower;
    int32_t upper;
    symdb_type* element;
    symdb_type* index;
    int32_t first;
    int32_t last;
};

// --- type and member lookups ------------------------------------------------
// Names compared as the symbol database compares them (exactly when no
// database is linked).
bool hll_names_equal(const hll_state& h, const char* a, size_t a_length, const char* b, size_t b_length);
// The name without "struct ", "union " or "enum " by kind; null when nameless.
const char* hll_type_tag_name(const symdb_type* type, size_t* length);
symdb_type* hll_basic_type_by_name(hll_state& h, const char* name, size_t length);
// The type of a name: the program's, else a basic type; null when quiet,
// else "#hll_nostype" with the name.
symdb_type* hll_find_type(hll_state& h, const char* name, size_t length, bool quiet);
symdb_type* hll_find_unsigned_type(hll_state& h, const char* name, size_t length);
symdb_type* hll_find_struct_tag(hll_state& h, const char* name, size_t length);
symdb_type* hll_find_union_tag(hll_state& h, const char* name, size_t length);
symdb_type* hll_find_enum_tag(hll_state& h, const char* name, size_t length);
// The type of a data member (own members last to first, then the bases).
symdb_type* hll_member_by_name(hll_state& h, symdb_type* type, const char* name, size_t length, bool required);
// The class (or a base) has a data member or a method of the name, or
// the name is the class's destructor ("~" and the class's name).
bool hll_class_has_member(hll_state& h, symdb_type* type, const char* name, size_t length);
// 0 for a name without "~"; 1 for the class's own destructor name; a
// tilde followed by any other name raises "#hll_invdstr".
int hll_check_destructor_name(hll_state& h, const char* name, size_t length, symdb_type* type);
int32_t hll_enum_value_by_name(hll_state& h, const symdb_type* type, const char* name, size_t length);

// --- symbol lookups ---------------------------------------------------------
// What the HLL layer asks the symbol chooser (the symbol database's
// choose_symbol service): about a name the lexer resolves (any text,
// variables) and about a whole expression's text (only a text ending in
// '*').
enum hll_completion_mode : int {
    hll_complete_expression = 0x4,
    hll_complete_name = 0x84,
};
// The chooser's answers the HLL layer acts on.
enum hll_completion_answer : int {
    hll_completion_complete = 1,     // the name stands as it is
    hll_completion_took_line = 2,    // the chooser took over the command line
};

// The symbol of a name as seen from the program counter. While symbol
// completion is on the chooser is asked about the name first: a complete
// name is returned as resolved, a chooser that took over the command line
// ends the evaluation quietly. With an implicit-member flag wanted and no
// range being browsed: a name that is a member of the current method's
// class (and not a local) sets it and answers null.
symdb_header* hll_lookup_symbol(hll_state& h, const char* name, size_t length, bool* implicit_member);
symdb_header* hll_lookup_qualified(hll_state& h, const char* scope, const char* name, bool* implicit_member);
// Without a function scope (the program counter taken as -1).
symdb_header* hll_lookup_global(hll_state& h, const char* name);
symdb_header* hll_lookup_scoped(hll_state& h, const char* scope, const char* name);
// The message key the last failed lookup left (null when none).
const char* hll_lookup_message(hll_state& h);

// --- built-ins --------------------------------------------------------------
// A built-in function of the command language (the debugger's table first,
// then the expression language's): upper-cased, '_' matching '.'.
const expr_function_record* hll_find_host_function(const expr_function_record* table, const char* name,
                                                   size_t length);
// A \NAME of an expression: a built-in function made visible to it (its
// upper-case name, the function record and the function type returning
// its result type), or a script variable of Var.NEW (its name, its type,
// its storage on the host and the serial that tells it from a later
// variable of the same name; no function record).
struct hll_host_item {
    const char* name;
    const expr_function_record* function;
    symdb_type* type;
    int script_level;
    uint8_t* data;
    uint32_t serial;
};
// The host item of a \NAME, or null: a built-in function, else a script
// variable made at the current script level.
const hll_host_item* hll_host_item_lookup(hll_state& h, const char* name, size_t length);

// The value of the escape after a backslash; advances *pos. End of text 0
// (not advanced), line feed -2.
int hll_char_escape(const char** pos);

}  // namespace ksx

// The constant tables of the demanglers and key builders: the operator
// tables of the mangling families (each sorted by code, found by halving
// search) and the Itanium built-in type codes.
#pragma once
#include <cstdint>
#include <cstring>

namespace ksx {

// One operator: its code in the mangled name, its text after "operator"
// (" new", " delete" ... begin with a blank), its arity (0 for the long
// EDG names) and the text's length.
struct demangle_operator {
    const char* code;
    const char* text;
    uint8_t arity;
    uint8_t length;
};

// A sorted table of operators.
struct demangle_operator_table {
    const demangle_operator* entries;
    int count;
};

// The five tables: cfront codes (44), EDG "op$" names (72), EDG '$'
// family (42), Itanium codes (48) and the combined '@name@' table (75).
const demangle_operator_table& cfront_operator_table();
const demangle_operator_table& edg_operator_table();
const demangle_operator_table& edg_dollar_operator_table();
const demangle_operator_table& itanium_operator_table();
const demangle_operator_table& combined_operator_table();

// Halving search of a table by code (the first length characters of code;
// the entry's code must have exactly that length).
const demangle_operator* demangle_operator_find(const demangle_operator_table& t, const char* code, int length);
// The Itanium operator of two code characters, or null.
const demangle_operator* itanium_operator_find(char a, char b);
// Linear search by operator text and length (key building); null when
// the text is not an operator of the table.
const demangle_operator* demangle_operator_by_text(const demangle_operator_table& t, const char* text, int length);

// The text of an Itanium built-in type code, or null (k, p, q, r, u and
// characters that are no code).
const char* itanium_builtin_type(char code);

}  // namespace ksx

// Built-in function records and the call path of the expression evaluator.
// Every function is one `expr_function_record` in a static table; a name is
// looked up first in the current device's table, then in the main table of
// host functions. The evaluator reads the arguments, this module checks and
// copies them, calls the handler and turns what it wrote into the current
// result.
//
// A device table begins with three fixed records: 0 `_SYMBOL` (the symbol
// hook), 1 `_ACCESS` (its `data` holds the device's access-mode descriptor;
// it is never called) and 2 `_SEGMENT` (the segment hook).
#pragma once
#include <cstdint>
#include <cstring>

#include "expr/expr_result.h"

namespace ksx {

// Handler: the result buffer, then one pointer per argument (as many as the
// record's arg_count; the rest null). Integers, Booleans, characters and
// times arrive as 64-bit integers, a String as its text, other types as
// their whole value. The handler writes its value in the form of its result
// type; it may raise by message key.
using expr_function_handler = void (*)(expr_value* result, void* const* args);

struct expr_function_record {
    uint8_t disabled = 0;  // the name is known, a call raises par_err::function_off
    char name[27] = {};    // upper case, dots allowed; empty ends the table
    expr_function_handler handler = nullptr;
    int32_t result_type = 0;   // type code 1..13
    int32_t arg_count = 0;     // 0..5
    int32_t text_arg_mask = 0; // bit i: argument i+1 is read as raw text
    int32_t arg_types[5] = {};
    // _ACCESS: the access-mode descriptor; end record: a continuation table
    // searched after this one (one level).
    const void* data = nullptr;
    // Bit i: argument i+1, an Address, may also be given as a plain number,
    // which becomes an offset without a class (the handler resolves the
    // default class).
    int32_t number_address_mask = 0;
};

// Tables a lookup follows through the end records' links.
inline constexpr int expr_table_chain_max = 16;

// Reading a handler's arguments: integers, Booleans, characters and times
// as 64-bit values (0 for a missing one), texts ("" for a missing one).
inline int64_t fn_arg_int(void* const* args, int k) {
    int64_t v = 0;
    if (args[k]) std::memcpy(&v, args[k], sizeof v);
    return v;
}
// The low 32 bits as a signed number (positions, counts, widths).
inline int32_t fn_arg_i32(void* const* args, int k) { return int32_t(uint32_t(uint64_t(fn_arg_int(args, k)))); }
inline const char* fn_arg_text(void* const* args, int k) {
    return args[k] ? static_cast<const char*>(args[k]) : "";
}
// Writes a String result: at most the 4,095 characters a String holds.
inline void fn_set_text(expr_value* r, const char* text, size_t n) {
    if (n > size_t(expr_string_max)) n = size_t(expr_string_max);
    std::memmove(r->s, text, n);
    r->s[n] = 0;
}
inline void fn_set_text(expr_value* r, const char* text) { fn_set_text(r, text, std::strlen(text)); }

// The main table: the host functions, unless a test put another in place
// (null puts the host functions back).
const expr_function_record* expr_main_table();
void expr_set_main_table(const expr_function_record* table);
// The current device's table (null when the device has none).
const expr_function_record* expr_device_table();

// Lookup: 0 and the record, else 1 disabled, 2 unknown, 3 arg_count outside
// 0..5, 4 no handler.
int expr_function_lookup(const char* name, const expr_function_record** out);

// Ask the current device's hook (record 0 or 2) about a name; -1 without a
// device table ("#sym_notavail").
int64_t expr_symbol_hook(const char* name, address_value* out);
int64_t expr_segment_hook(const char* name, address_value* out);

// The type names used when an argument has the wrong type ("STRING" ...).
const char* expr_arg_type_name(int code);

}  // namespace ksx

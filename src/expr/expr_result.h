// The typed value of the expression language and the parser's one global
// result record. Every command argument that is a value is parsed into
// `expr_result` (par_expect.h); a handler takes what it needs from it before
// the next expression is parsed, since every pass overwrites it.
//
// Inside the parser a value carries a type code (0..13); at every interface
// the type is reported as a one-bit mask. Binary, Hex and Integer are one
// signed 64-bit number kind: the type only remembers the radix the number
// was written in (or that an operator chose), so that a display can echo it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/softfloat.h"

namespace ksx {

// Type codes.
enum : int {
    ty_empty = 0,
    ty_boolean = 1,
    ty_binary = 2,
    ty_hex = 3,
    ty_integer = 4,
    ty_float = 5,
    ty_ascii = 6,
    ty_string = 7,
    ty_range = 8,
    ty_address = 9,
    ty_addressrange = 10,
    ty_time = 11,
    ty_timerange = 12,
    ty_bitmask = 13,
    ty_count = 14,
};

// Type masks. 0x1000 and 0x2000 name no type.
enum : uint32_t {
    tm_boolean = 0x1,
    tm_binary = 0x2,
    tm_hex = 0x4,
    tm_integer = 0x8,
    tm_float = 0x10,
    tm_ascii = 0x20,
    tm_string = 0x40,
    tm_range = 0x80,
    tm_address = 0x100,
    tm_addressrange = 0x200,
    tm_time = 0x400,
    tm_timerange = 0x800,
    tm_bitmask = 0x4000,
    tm_empty = 0x8000,
    tm_error = 0x20000000,
    // Groups used by the operators and the argument readers.
    tm_int = tm_binary | tm_hex | tm_integer | tm_ascii,
    tm_number = tm_int | tm_float,
    // Every type but Empty and Error: what a function call may give.
    tm_any_value = tm_boolean | tm_number | tm_string | tm_range | tm_address | tm_addressrange | tm_time |
                   tm_timerange | tm_bitmask,
};

// The mask of a type code (0 for a code outside 0..13).
constexpr uint32_t type_mask(int code) {
    if (code == ty_empty) return tm_empty;
    if (code == ty_bitmask) return tm_bitmask;
    return code > 0 && code < ty_bitmask ? 1u << (code - 1) : 0;
}
// The integer type codes (Binary, Hex, Integer, Ascii): one number kind
// that only remembers its radix; the code form of tm_int.
constexpr bool type_is_int(int code) {
    return code == ty_binary || code == ty_hex || code == ty_integer || code == ty_ascii;
}
// The type code of a one-bit mask (-1 when the mask is not one type).
int type_code(uint32_t mask);
// The type's name as the parser diagnostics print it ("Boolean", "Hex" ...).
const char* type_name(int code);

// Time values count units of 1/12,800,000,000 s (78.125 ps).
constexpr int64_t time_units_per_second = 12'800'000'000LL;

constexpr size_t expr_value_size = 4096;
constexpr int expr_string_max = 4095;   // characters of a String
constexpr int range_bounds_max = 80;    // bounds a Range value can hold
constexpr int range_operator_max = 40;  // bounds an operator may produce
constexpr int adrrange_bounds_max = 40; // addresses an Addressrange can hold

// An address of the expression language: the address model (kind) of the
// device that made it, a 32-bit offset and the access mode word (access
// class bits 31..16, space number 15..0). The last words keep room for a
// wider address form; they are 0.
struct address_value {
    uint32_t kind = 0;
    uint32_t offset = 0;
    uint32_t mode = 0;
    uint32_t wide[3] = {};
};
static_assert(sizeof(address_value) == 24);

struct range_value {
    int32_t elnumber;  // bounds, two per interval
    int32_t pad;
    uint64_t elemente[range_bounds_max];
};

struct adrrange_value {
    int32_t elnumber;
    int32_t pad;
    address_value elemente[adrrange_bounds_max];
};

struct timerange_value {
    int64_t from;
    int64_t to;
};

struct bitmask_value {
    uint64_t value_bits;
    uint64_t mask_bits;  // 1 = don't care; its value bit is 0
};

struct error_value {
    uint32_t no;
    const char* p_position;
    char search_item[64];  // "##PAR_nnn" or the failing function's key
};

// What the symbol and segment hooks of a device answer: word -1 means "not
// available" (the hook has set the function-error key), else the address.
struct hook_answer {
    int64_t word;
    address_value address;
};

// The value area, laid out by type.
union expr_value {
    expr_value() : i(0) {}
    int64_t i;  // Boolean, Binary, Hex, Integer, Ascii, Time
    fp_value f;
    char s[expr_value_size];
    range_value r;
    address_value adr;  // Address; Empty keeps an access class alone here
    adrrange_value adrr;
    timerange_value tr;
    bitmask_value bitmask;
    error_value error;
    hook_answer hook;
    unsigned char bytes[expr_value_size];
};
static_assert(sizeof(expr_value) == expr_value_size);

struct expr_scaninfo {
    int32_t last_symbol = 0;        // the token that ended the expression
    int32_t skipped_LF = 0;         // 1: that token was a consumed line feed
    uint32_t s_segment_scanned = 0; // a symbol, address function or segment form was read
    uint32_t s_bankno_scanned = 0;  // always false
};

struct expr_result {
    // The type code while the parser works; the type mask when a pass has
    // finished (Error after any error).
    uint32_t type = 0;
    bool s_variable = false;  // read from a named item (symbol, function, '?')
    bool s_adr = false;       // the address of a named item
    bool s_tos = false;       // always false
    uint32_t f_types = 0;     // the types the syntax check found possible
    const char* p_ib = nullptr;  // end of the expression, or the error position
    expr_scaninfo scaninfo;
    uint32_t length = 0;      // bytes of the value area in use
    expr_value value;
};

// Switches of a pass and of par_expect (s_switches).
enum : uint32_t {
    sw_consume_end = 0x1,      // p_ib behind the ending token; a line feed is counted
    sw_paren_ends = 0x2,       // '(' may end; name( and number( are no calls
    sw_rbracket_ends = 0x4,    // ']' may end
    sw_soft_282 = 0x8,         // error 282 returns an Error result (no error of that number yet)
    sw_soft_345 = 0x10,        // error 345 the same (no error of that number yet)
    sw_rparen_ends = 0x20,     // ')' may end
    sw_lbracket_ends = 0x40,   // '[' may end
    sw_soft_function_failed = 0x80,  // par_err::function_failed returns an Error; par_expect accepts it
    sw_check_only = 0x100,     // par_expect: syntax check only
    sw_interpret_only = 0x200, // par_expect: no syntax check
    sw_soft = 0x800,           // every error returns an Error result
    sw_bit_address = 0x1000,   // addresses in bit-address form from the start
    sw_at_ends = 0x2000,       // '@' may end
    sw_soft_point_number = 0x4000,   // par_err::point_number returns an Error result
};

// The size of the value area in use for a type with this value.
uint32_t expr_value_length(int code, const expr_value& v);

}  // namespace ksx

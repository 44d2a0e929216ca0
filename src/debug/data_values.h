// Data value lists: the values that Data.Set, Data.Find, Data.Test, the VM
// and flash commands and register writes take, as a byte buffer with a
// parallel mask. Each value may be preceded by '%' format prefixes that
// choose the width (%Byte, %Word, %Long, %Quad, %TByte, %TWord), the byte
// order (%BE, %LE, %UP, %DOWN) or a float format (%Float.Ieee ...).
//
// Also here: the float-format table (DATA.FLOAT and the prefixes), the byte
// order at an address, the keyword lookup in a command table, and the
// float-value argument of other units' prompts.
#pragma once
#include <cstdint>

#include "base/float_formats.h"
#include "base/softfloat.h"
#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

inline constexpr int data_value_max = 4096;

struct data_value_buffer {
    uint8_t data[data_value_max] = {};
    uint32_t length = 0;
    uint8_t mask[data_value_max] = {};  // one per data byte: set bits are compared
    int first_width = -1;               // bytes of the first item, -1 while none
    bool masked = false;                // an item carried a mask
    // The current item format: the width in bytes times 0x1000, plus 0x100
    // and the float format's code for a float format.
    uint32_t format = 0x1000;
    int byte_order = 0;  // 0 big-endian, 1 little-endian
};

// Format words.
inline constexpr uint32_t data_format_float = 0x100;
constexpr int data_format_width(uint32_t format) { return int(format >> 12); }
constexpr int data_format_float_code(uint32_t format) {
    return (format & data_format_float) ? int(format & 0xFF) : 0;
}
inline constexpr uint32_t float_format_ieee = 0x4101;
inline constexpr uint32_t float_format_ieeedbl = 0x8102;

// Byte-order parameters of the data_format_table.
inline constexpr uint32_t data_format_big_endian = 0x10000;
inline constexpr uint32_t data_format_little_endian = 0x20000;

extern const command_record float_format_table[];
extern const command_record data_format_table[];
inline constexpr int float_format_count = 29;

// parse_data_value_list flags.
enum data_list_flag : int {
    dlf_slash_ends = 0x1,
    dlf_variant_2 = 0x2,
    dlf_big_endian = 0x4,
    dlf_little_endian = 0x8,
    dlf_one_value = 0x10,
    dlf_continue = 0x20,
    dlf_bitmasks = 0x40,
    dlf_prefixes_only = 0x80,
};

// Reads a list of values at the scan position into the buffer.
void parse_data_value_list(debugger_state& d, data_value_buffer& buf, const address_value& address, int flags);
// Appends one item of the current width ("##cbf_toolongspec" beyond 256
// bytes).
void store_data_value(data_value_buffer& buf, uint32_t value_low, uint32_t value_high, uint32_t mask_low,
                      uint32_t mask_high);
// The value's bytes in the float format of the format word, most
// significant first (as a big-endian target stores them); false when the
// word names no float format. `out` holds 12 bytes.
bool float_to_format_bytes(uint32_t format, fp_value value, uint8_t* out);
// 0 big-endian, 1 little-endian: the target's order, inverted inside a
// byte-swapped map block while the map is active.
int byte_order_for_address(debugger_state& d, const address_value& address);
// The record of kind 1 whose full name or abbreviation equals the word
// (upper-cased), searching included tables; null when none.
const command_record* find_keyword_record(const command_record* table, const char* word);
// The float-value argument: Empty (0x8000) when left out, else Integer (8)
// with the value in out; "##emu_floatsy" on a malformed number.
uint32_t parse_float_argument(fp_value* out);

}  // namespace ksx

// Value formats of the memory views (Data.View, Data.Print and the table
// and chain windows): the format word (bits 0-11 the format code, bits
// 12-15 the unit size in bytes; a float format brings its own size), the
// "%" format syntax, and the value text of one unit.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

enum view_format_code : uint32_t {
    vf_hex = 0,
    vf_ascii = 1,
    vf_decimal = 2,
    vf_binary = 3,
    vf_var = 4,
    vf_decimalu = 5,
    vf_dump = 6,
    vf_symbol = 7,
    vf_octal = 8,
    vf_float = 0x100,  // + the float index (1-29)
};
inline constexpr uint32_t view_format_default = 0x1001;  // Ascii, one byte

constexpr uint32_t view_format_code(uint32_t format) { return format & 0xFFF; }
// The unit size: bits 12-15 (0 counts as 1), 10 and 12 for the float
// formats whose size field holds those codes (0xA and 0xC).
int view_unit_size(uint32_t format);

// Reads "%" format [ "." width ] at text (after the '%'); the format word
// and the characters used, or -1 for an unknown keyword (or a locked one:
// with `numeric_only` OCTAL, ASCII, BINARY, DUMP, SYMBOL and VAR are not
// taken).
int view_parse_format(const char* text, bool numeric_only, uint32_t* format);

// The value text of one unit (bytes in address order, `order` 0 big-endian,
// 1 little-endian; `status` one read status per byte, null when all read):
// "BUSERR", "DTACKERR" or "???" for a failed byte; "" for DUMP and Var
// (shown elsewhere); "no float" for a float format not decoded here.
std::string view_value_text(uint32_t format, const uint8_t* bytes, int size, int order,
                            const uint8_t* status = nullptr);
// The "Set here" text of a line: "D.S " and the address and the format
// prefix of its unit.
std::string view_set_here_text(uint32_t format, const std::string& address);

}  // namespace ksx

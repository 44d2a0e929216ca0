// The number formats and mnemonic style of the disassembler: the five
// words a list window or trace list keeps and installs before it draws
// (SETUP.DIS fills them).
#pragma once
#include <cstdint>

namespace ksx {

enum class dis_number_format : uint32_t {
    signed_hex = 0,       // "0x" and digits, "-0x" for negatives
    hex = 1,              // "0x" and the 32-bit value
    signed_decimal = 2,   // "-" for negatives
    unsigned_decimal = 3,
};

struct dis_settings_copy {
    uint32_t is_signed = 1;
    dis_number_format primary = dis_number_format::signed_hex;      // plain text
    dis_number_format secondary = dis_number_format::signed_decimal;  // symbolic text
    uint32_t absolute = 1;  // plain text in the instruction column (Absolut) or the reverse (sYmbol)
    uint32_t style = 1;     // 1 simplified mnemonics, 0 generic
};

// Writes a value in a number format; returns the length (at most 12).
int dis_format_number(char* buf, dis_number_format format, uint32_t value);

}  // namespace ksx

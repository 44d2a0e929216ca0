// Number and text formatters with fixed output forms: hexadecimal (always
// upper case), octal, binary, masks with don't-care digits, decimal (with
// the trailing '.' that marks a decimal number unless plain-number mode is
// on), and quoted or tab-expanded texts.
//
// Every routine writes into the caller's buffer and returns the number of
// characters written; no terminating NUL is written unless a routine says
// so. The forms that draw into a window line go through the output sink
// (win_put.h), formatting with these routines first.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// Mode flags of the formatters. plain_number_mode belongs to the printing
// and export code (bare numbers: no decimal mark, a blank for '%' and for
// the placeholder of win_put_placeholder, exponents for unit letters);
// timeform_mode to SETUP.TIMEFORM (exponents for the units of times and
// energies).
struct numfmt_state {
    bool plain_number_mode = false;
    bool timeform_mode = false;
};
numfmt_state& format_modes();
void format_modes_reset();

// The two upper-case hexadecimal digits of a byte ("00".."FF"), not
// NUL-terminated.
const char* hex_pair(uint8_t byte);

// Hexadecimal.
int format_hex8(char* buf, uint32_t v);         // 2 digits of the low byte
int format_hex16(char* buf, uint32_t v);        // 4 digits
int format_hex24(char* buf, uint32_t v);        // 6 digits
int format_hex32(char* buf, uint32_t v);        // 8 digits
int format_hex_compact(char* buf, uint32_t v);  // "9", "0A", "FF", "100" .. (8 bytes)
int format_hex_number(char* buf, uint32_t v);   // compact, '0' before a leading letter
int format_hex_0x(char* buf, uint32_t v);       // "0x" and compact
int format_hex_0x_signed(char* buf, int32_t v); // "-0x" and the magnitude for negatives
int format_hex_right8(char* buf, uint32_t v);   // 1, 2, 4 or 8 digits right-aligned in 8
int format_hex64(char* buf, uint64_t v);        // 16 digits
int format_hex48(char* buf, uint64_t v);        // 12 digits of the low 48 bits
int format_hex_u64_min(char* buf, uint64_t v);  // hex_number of the high word, 8 digits of the low
int format_hex_0x_u64(char* buf, uint64_t v);

// Octal and binary.
int format_octal3(char* buf, uint32_t v);   // low 9 bits
int format_octal6(char* buf, uint32_t v);   // 16-bit value, first digit bit 15
int format_octal11(char* buf, uint32_t v);  // 32-bit value, first digit bits 30-31
int format_binary8(char* buf, uint32_t v);
int format_binary32(char* buf, uint32_t v);
int format_binary_auto(char* buf, uint32_t v);  // 8, 16 or 32 digits by size
int format_binary64(char* buf, uint64_t v);
int format_binary_u64_auto(char* buf, uint64_t v);
int format_binary_0y_u64(char* buf, uint64_t v);
// Value and don't-care mask: 'x' where the mask bit is set.
int format_binary_mask(char* buf, uint32_t v, uint32_t mask);  // 8, 16 or 32 digits
int format_binary32_mask(char* buf, uint32_t v, uint32_t mask);
int format_binary_mask_u64(char* buf, uint64_t v, uint64_t mask);
int format_binary_mask_0y(char* buf, uint32_t v, uint32_t mask);
int format_binary_mask_0y_u64(char* buf, uint64_t v, uint64_t mask);
// "0x" and two digits per byte ("xx" under a mask byte of 0xFF); a mask byte
// that is neither 0 nor 0xFF makes the whole result the "0y" binary form.
int format_hex_mask(char* buf, uint32_t v, uint32_t mask);
int format_hex_mask_u64(char* buf, uint64_t v, uint64_t mask);

// Decimal. The fixed-width forms keep the low digits of larger values.
int format_dec2(char* buf, uint32_t v);        // v mod 100, 2 digits
int format_dec3(char* buf, uint32_t v);        // v mod 1000, 3 digits
int format_dec3_blank(char* buf, uint32_t v);  // right-aligned in 3
int format_dec5(char* buf, uint32_t v);
int format_dec5_blank(char* buf, uint32_t v);
int format_dec5_compact(char* buf, uint32_t v);  // v mod 100000, no leading zeros
int format_signed_dec6(char* buf, int32_t v);    // blank and 5 positions, '-' before the digits
int format_dec10(char* buf, uint32_t v);
int format_dec10_blank(char* buf, uint32_t v);
// 1 to 10 digits and a NUL (11 bytes).
int format_unsigned_decimal(char* buf, uint32_t v);
// '-' for negatives and the digits, and a NUL (12 bytes).
int format_signed_decimal(char* buf, int32_t v);
// The same with the decimal mark unless plain_number_mode, and a NUL (13 bytes).
int format_signed_decimal_mark(char* buf, int32_t v);
int format_signed_dec11(char* buf, int32_t v);  // right-aligned in 11
// The unsigned decimal centred in 10 blanks (starting at (11 - length) / 2);
// the _mark form counts the mark in the length. Both return the number of
// bytes written: 11 when a 10-digit number and its mark overfill the field.
int format_dec_centered10(char* buf, uint32_t v);
int format_dec_mark_centered10(char* buf, uint32_t v);
int format_u64_dec15(char* buf, uint64_t v);        // 15 digits, leading zeros
int format_u64_dec15_blank(char* buf, uint64_t v);  // right-aligned in 15
int format_i64_dec16(char* buf, int64_t v);         // blank and 15 positions
int format_u64_dec20(char* buf, uint64_t v);
int format_u64_dec20_blank(char* buf, uint64_t v);
int format_i64_dec21(char* buf, int64_t v);  // blank and 20 positions
int format_i64_decimal(char* buf, int64_t v);
int format_i64_decimal_mark(char* buf, int64_t v);  // always with the '.'
int format_u64_decimal(char* buf, uint64_t v);
// 10 characters: up to 8 digits and '.', else millions ".e6" or billions
// ".e9"; stars when even the billions do not fit.
int format_i64_compact10(char* buf, int64_t v);

// Texts.
int text_copy_no_nul(char* dst, const char* text);
// A double quote, the text with its double quotes doubled, a double quote;
// cut to size bytes.
int format_quoted_string(char* dst, size_t size, const char* text);
// The text as it is, or in double quotes when it holds a blank; cut to size.
int text_copy_quote_if_blank(char* dst, size_t size, const char* text);
// Copies at most size bytes, tabs expanded to the next multiple of the tab
// size (SETUP.TabSize, held by the window system; below 1 counts as 1)
// counting from the starting column; returns the length.
int text_expand_tabs(char* dst, const char* text, size_t size, int start_column, int tab_size);

}  // namespace ksx

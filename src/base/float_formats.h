// Target floating-point and fixed-point formats by their float format code
// (1-29): the reader and writer of each, between the bytes in the order the
// format stores them in target memory (byte 0 first) and the software float
// value. A code outside 1..29 reads and writes as code 1. Pure integer
// conversions: no errors, no target access.
#pragma once
#include <cstdint>

#include "base/softfloat.h"

namespace ksx {

enum float_format_code : uint8_t {
    ffc_ieee = 1,
    ffc_ieee_double = 2,
    ffc_mffp = 3,
    ffc_ieee_ext = 4,
    ffc_ieee_rev = 5,
    ffc_dsp16 = 6,
    ffc_ieee_swapped = 7,
    ffc_ieee_double_swapped = 8,
    ffc_pdp11 = 9,
    ffc_pdp11_double = 10,
    ffc_dsp16_fix = 11,
    ffc_dsp32_fix = 12,
    ffc_ieee_ext10 = 13,
    ffc_m56 = 14,
    ffc_fract24 = 15,
    ffc_fract48 = 16,
    ffc_ieee_double_toggle = 17,
    ffc_fract16 = 18,
    ffc_fract32 = 19,
    ffc_m560 = 20,
    ffc_m561 = 21,
    ffc_rtosuh = 22,
    ffc_rtosuh_double = 23,
    ffc_dsp16c = 24,
    ffc_sfract = 25,
    ffc_fract = 26,
    ffc_laccum = 27,
    ffc_fract64 = 28,
    ffc_micro = 29,
    ffc_count = 30,
};

// Bytes a format occupies.
int float_format_size(int code);
// Reads float_format_size(code) bytes.
void float_decode_format(fp_value& out, int code, const uint8_t* bytes);
// Writes exactly float_format_size(code) bytes. Formats without infinities
// and NaNs write a NaN as 0 and saturate beyond their range.
void float_encode_format(int code, uint8_t* bytes, fp_value value);

// An IEEE single (4 bytes) or double (8 bytes), least significant byte
// first, as text with the value's own digit count in automatic notation
// (format_float_default). Returns the length; buf holds float_text_max.
int float_ieee_single_to_text(char* buf, const uint8_t* bytes);
int float_ieee_double_to_text(char* buf, const uint8_t* bytes);

}  // namespace ksx

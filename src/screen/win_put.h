// The win_put_ forms of the formatters: each formats into a small local
// buffer with its format_ routine (numfmt.h, scaled_fmt.h, float_text.h)
// and writes the result through the current output sink, so the same code
// draws into a window line or a text buffer. Each returns the new column.
#pragma once
#include <cstdint>

#include "base/softfloat.h"

namespace ksx {

struct window_record;

int win_put_hex8(uint32_t v);
int win_put_hex16(uint32_t v);
int win_put_hex24(uint32_t v);
int win_put_hex32(uint32_t v);
int win_put_hex_number(uint32_t v);
int win_put_hex_0x(uint32_t v);
int win_put_hex_right8(uint32_t v);
int win_put_hex64(uint64_t v);
int win_put_hex_u64_min(uint64_t v);

int win_put_octal3(uint32_t v);
int win_put_octal6(uint32_t v);
int win_put_octal11(uint32_t v);
int win_put_binary8(uint32_t v);
int win_put_binary_u64_auto(uint64_t v);

int win_put_dec2(uint32_t v);
int win_put_dec3(uint32_t v);
int win_put_dec3_blank(uint32_t v);
int win_put_dec5(uint32_t v);
int win_put_dec5_blank(uint32_t v);
int win_put_signed_dec6(int32_t v);
int win_put_dec10(uint32_t v);
int win_put_dec10_blank(uint32_t v);
int win_put_unsigned_decimal(uint32_t v);
int win_put_signed_decimal(int32_t v);
int win_put_signed_decimal_mark(int32_t v);
// The signed decimal ending 11 (10) columns right of the current column;
// the _stars form shows an 11-character result as ten '*'.
int win_put_signed_right11(int32_t v);
int win_put_signed_right10_stars(int32_t v);
int win_put_dec_centered10(uint32_t v);
int win_put_dec_mark_centered10(uint32_t v);
int win_put_i64_decimal(int64_t v);
int win_put_u64_decimal(uint64_t v);
int win_put_i64_compact10(int64_t v);

// Automatic notation with the value's own digit count.
int win_put_float(fp_value x);

// "H:41, D:+065/-191, O:101, B:01000001, A:'A' " with the character as a
// cell of attribute 0x8800 through the screen's character-to-glyph table.
int win_put_byte_value_info(uint8_t v);

int win_put_frequency(uint64_t hz);
int win_put_percent(int32_t v);
int win_put_time10(int64_t ticks);
int win_put_time_compact(int64_t ticks);
int win_put_time_seconds20(int64_t ticks);
int win_put_time_seconds_compact(int64_t ticks);
int win_put_energy10(int64_t pj);
int win_put_energy_joules20(int64_t pj);

// Sub-positions per character cell of a window for percentage bars and
// their scale: its cell width in pixels (1 without a window).
int win_subcell_resolution(const window_record* w);
// bar_scale_build (scaled_fmt.h) at the window's sub-cell resolution.
void bar_scale_build(char* ticks, char* labels, const window_record* w, int width, bool logarithmic);
// A percentage bar (thousandths of a percent) over `width` character
// positions (20 or 50) of window w's sub-cell resolution, linear (up to
// 100 %) or logarithmic, from the current column; the output then moves to
// the starting column + advance. The current attribute is left at
// 0x2000000.
int win_put_percent_bar(const window_record* w, int32_t value, int width, int advance, bool logarithmic);

}  // namespace ksx

// The win_put_ forms: format into a local buffer, write through the sink.
#include "screen/win_put.h"

#include <algorithm>

#include "base/float_text.h"
#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// Large enough for every format_ routine that a win_put_ form wraps
// (64 binary digits are the longest).
constexpr int local_size = 80;

// V is deduced both from the formatter and from v, so the two must have exactly the same type or
// the call does not compile. The formatter returns how many characters it wrote, and out_text
// works from that count.
template <typename V>
int put_with(int (*format)(char*, V), V v) {
    char buf[local_size];
    return out_text(buf, format(buf, v));
}

// Cells of the percentage bar: attribute 0x2000000, glyphs 0x56xx.
constexpr uint32_t bar_attribute = 0x2000000;
// Adding the number of filled sub-positions, 1 to the window's resolution r, selects the glyph;
// adding r itself gives the full cell.
constexpr uint32_t bar_glyph_base = 0x2005600 + 120;
constexpr uint32_t bar_tiny_mark = 4;

}  // namespace

int win_put_hex8(uint32_t v) { return put_with(format_hex8, v); }
int win_put_hex16(uint32_t v) { return put_with(format_hex16, v); }
int win_put_hex24(uint32_t v) { return put_with(format_hex24, v); }
int win_put_hex32(uint32_t v) { return put_with(format_hex32, v); }
int win_put_hex_number(uint32_t v) { return put_with(format_hex_number, v); }
int win_put_hex_0x(uint32_t v) { return put_with(format_hex_0x, v); }
int win_put_hex_right8(uint32_t v) { return put_with(format_hex_right8, v); }
int win_put_hex64(uint64_t v) { return put_with(format_hex64, v); }
int win_put_hex_u64_min(uint64_t v) { return put_with(format_hex_u64_min, v); }

int win_put_octal3(uint32_t v) { return put_with(format_octal3, v); }
int win_put_octal6(uint32_t v) { return put_with(format_octal6, v); }
int win_put_octal11(uint32_t v) { return put_with(format_octal11, v); }
int win_put_binary8(uint32_t v) { return put_with(format_binary8, v); }
int win_put_binary_u64_auto(uint64_t v) { return put_with(format_binary_u64_auto, v); }

int win_put_dec2(uint32_t v) { return put_with(format_dec2, v); }
int win_put_dec3(uint32_t v) { return put_with(format_dec3, v); }
int win_put_dec3_blank(uint32_t v) { return put_with(format_dec3_blank, v); }
int win_put_dec5(uint32_t v) { return put_with(format_dec5, v); }
int win_put_dec5_blank(uint32_t v) { return put_with(format_dec5_blank, v); }
int win_put_signed_dec6(int32_t v) { return put_with(format_signed_dec6, v); }
int win_put_dec10(uint32_t v) { return put_with(format_dec10, v); }
int win_put_dec10_blank(uint32_t v) { return put_with(format_dec10_blank, v); }
int win_put_unsigned_decimal(uint32_t v) { return put_with(format_unsigned_decimal, v); }
int win_put_signed_decimal(int32_t v) { return put_with(format_signed_decimal, v); }
int win_put_signed_decimal_mark(int32_t v) { return put_with(format_signed_decimal_mark, v); }
int win_put_dec_centered10(uint32_t v) { return put_with(format_dec_centered10, v); }
int win_put_dec_mark_centered10(uint32_t v) { return put_with(format_dec_mark_centered10, v); }
int win_put_i64_decimal(int64_t v) { return put_with(format_i64_decimal, v); }
int win_put_u64_decimal(uint64_t v) { return put_with(format_u64_decimal, v); }
int win_put_i64_compact10(int64_t v) { return put_with(format_i64_compact10, v); }

// Eleven characters is the longest result, that of -2147483648, so 11 - n is never negative. A
// three-character result at column 5 starts at column 13 and ends just before column 16.
int win_put_signed_right11(int32_t v) {
    char buf[16];
    const int n = format_signed_decimal(buf, v);
    win_goto_column(output().column + 11 - n);
    return out_text(buf, n);
}

int win_put_signed_right10_stars(int32_t v) {
    char buf[16];
    int n = format_signed_decimal(buf, v);
    // Only values of -1000000000 and below need eleven characters. They become stars as a whole,
    // since their first ten characters would read as a different number.
    if (n > 10) {
        std::fill(buf, buf + 10, '*');
        n = 10;
    }
    win_goto_column(output().column + 10 - n);
    return out_text(buf, n);
}

int win_put_float(fp_value x) {
    char buf[float_text_max];
    return out_text(buf, format_float_default(buf, x));
}

int win_put_byte_value_info(uint8_t v) {
    char buf[64];
    int n = 0;
    // Appends a literal without its terminator; n is the length so far, and each formatter below
    // writes at buf + n.
    auto lit = [&](const char* s) {
        while (*s) buf[n++] = *s++;
    };
    lit("H:");
    n += format_hex8(buf + n, v);
    lit(", D:+");
    n += format_dec3(buf + n, v);
    lit("/-");
    // The second number is the distance from 256: 65 gives 191, and 0 gives 256, which still fits
    // three digits.
    n += format_dec3(buf + n, 256u - v);
    lit(", O:");
    n += format_octal3(buf + n, v);
    lit(", B:");
    n += format_binary8(buf + n, v);
    lit(", A:'");
    // The text so far has to go out first, because the character itself is written as a cell with
    // its own attribute and the closing quote must follow it.
    out_text(buf, n);
    out_cell(0x8800 | windows().char_display[v]);
    return out_text("' ", 2);
}

int win_put_frequency(uint64_t hz) { return put_with(format_frequency, hz); }
int win_put_percent(int32_t v) { return put_with(format_percent, v); }
int win_put_time10(int64_t t) { return put_with(format_time10, t); }
int win_put_time_compact(int64_t t) { return put_with(format_time_compact, t); }
int win_put_time_seconds20(int64_t t) { return put_with(format_time_seconds20, t); }
int win_put_time_seconds_compact(int64_t t) { return put_with(format_time_seconds_compact, t); }
int win_put_energy10(int64_t pj) { return put_with(format_energy10, pj); }
int win_put_energy_joules20(int64_t pj) { return put_with(format_energy_joules20, pj); }

// The result is at least 1, also for a null window or a zero cell width, so the bar code can
// divide by it.
int win_subcell_resolution(const window_record* w) { return w && w->cell_px_width > 0 ? w->cell_px_width : 1; }

// The int resolution selects the other overload, so this call does not recurse.
void bar_scale_build(char* ticks, char* labels, const window_record* w, int width, bool logarithmic) {
    bar_scale_build(ticks, labels, win_subcell_resolution(w), width, logarithmic);
}

// The bar is measured in sub-positions, then split into full cells and one partial cell. With
// width 20 and r = 8 the span is 160; a value of 33333 gives len 53, which is six full cells and
// one glyph for the remaining 5.
int win_put_percent_bar(const window_record* w, int32_t value, int width, int advance, bool logarithmic) {
    const int r = win_subcell_resolution(w);
    const int span = width * r;
    // A linear bar stops at 100 % so it never runs past its column.
    const int64_t v = std::clamp<int64_t>(value, 0, logarithmic ? INT32_MAX : 100000);
    int len;
    if (logarithmic) {
        // The logarithmic scale starts at 1 % (1000), so smaller values get length 0. Values over
        // 100 % are held at the position of 100000, as the clamp above lets them through.
        len = v > 100000 ? log_scale_position(100000, span) : v >= 1000 ? log_scale_position(uint32_t(v), span) : 0;
    } else {
        len = int(int64_t(span) * v / 100000);
    }
    const int start = output().column;
    out_attribute(bar_attribute);
    for (int i = 0; i < len / r; ++i) out_cell(bar_glyph_base + uint32_t(r));
    // A value too small for one sub-position still leaves a mark, so it can be told from zero. On
    // a linear span of 160 this covers 1 to 624.
    if (v != 0 && len == 0) {
        out_cell(bar_attribute | bar_tiny_mark);
    } else if (len % r) {
        out_cell(bar_glyph_base + uint32_t(len % r));
    }
    // The end column depends on advance alone, so whatever follows lines up however long the bar
    // is.
    win_goto_column(start + advance);
    return output().column;
}

}  // namespace ksx

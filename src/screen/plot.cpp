/*
 * Turns pixel coordinates into bits of a window's graphic cells and fills character lines with
 * axis ticks and labels. The drawing calls take a fresh geometry from the window, map a pixel to a
 * cell counted from `base` and a byte in it, and stop at once when the geometry has no width.
 * Apart from the loop that clears the tags, these accesses go through one bounds check, so pixels
 * beyond the data are dropped. The two axis functions write no graphic data: they store tick codes
 * with a pixel offset and then put text over them. The zoom and 64-bit helpers are plain
 * arithmetic without state.
 */
#include "screen/plot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/scaled_fmt.h"

namespace ksx {
namespace {

using u128 = unsigned __int128;

// In layout A, bytes 0-9 of a cell are the bitmap rows and byte 10 holds the column tags, hence
// the two equal constants.
constexpr int layout_a_rows = 10;
constexpr int layout_a_tag = 10;
constexpr int coordinate_floor = -1000000;

// The byte of pixel row `row` in cell `cell`, or null outside the data.
uint8_t* cell_byte(const window_record* w, const plot_geometry& g, long cell, int byte) {
    // The sign is tested before the cast to size_t, where a negative cell would turn into a huge
    // index.
    if (!w->graphic_data[0] || cell < 0 || size_t(cell) >= w->cell_count() || byte < 0 || byte >= g.cell_size)
        return nullptr;
    return w->graphic_data[0] + size_t(cell) * size_t(g.cell_size) + size_t(byte);
}

// The last pixel column and row that can lie in the graphic data from the
// base cell on: loops never run past them.
int last_x(const window_record* w, const plot_geometry& g, int base) {
    // The cap of 2^24 keeps the result within an int and bounds the callers' loops. With no cell
    // left after `base` the result is -1, so those loops do not start.
    const long cells = long(w->cell_count()) - base;
    return cells <= 0 ? -1 : int(std::min<long>(cells * g.w - 1, 1L << 24));
}
int last_y(const window_record* w, const plot_geometry& g, int base) {
    const long cells = long(w->cell_count()) - base;
    // The extra band covers a last line that is only partly there: 250 cells in bands of 80 with
    // 16 rows give (3 + 1) * 16 - 1 = 63. Pixels past the real end are then refused one by one in
    // cell_byte.
    return cells <= 0 || g.band <= 0 ? -1 : int(std::min<long>((cells / g.band + 1) * g.h - 1, 1L << 24));
}

long cell_of(const plot_geometry& g, int x, int y, int base) {
    // With 8x16 cells, a band of 80 and base 0, the pixel (19, 35) lies in cell 2 * 80 + 2 = 162.
    return long(base) + long(y / g.h) * g.band + long(x / g.w);
}

// The leftmost pixel is the highest of the g.w low bits: 0x80 in a cell 8 wide, 0x20 in one 6
// wide.
uint8_t bit_of(const plot_geometry& g, int x) { return uint8_t(1u << (g.w - 1 - x % g.w)); }

constexpr int plane_bytes = 16;

// Room kept free of planes at the end of a layout B cell; the code here uses its last three bytes.
constexpr int tag_bytes = 12;

// The first byte of a plane: planes exist in layout B only (layout A has
// one bitmap), in front of the 12 tag bytes; a plane the cell does not hold
// gives an offset that cell_byte refuses.
int plane_offset(const plot_geometry& g, int plane) {
    if (plane <= 0) return 0;
    // A cell of 44 bytes has 32 for planes: plane 1 ends exactly at 32 and starts at 16, while
    // plane 2 would need 48 and is refused.
    if (g.layout_a || (plane + 1) * plane_bytes > g.cell_size - tag_bytes) return g.cell_size;
    return plane * plane_bytes;
}

// Sets, clears or inverts one pixel (mode 0 set, 1 xor, 2 clear).
void pixel(window_record* w, const plot_geometry& g, int x, int y, int base, int mode, int plane = 0) {
    // Negative coordinates must go before the division, which rounds toward zero and would put x =
    // -3 into the first cell.
    if (x < 0 || y < 0 || !g.w) return;
    const int at = plane_offset(g, plane);
    uint8_t* b;
    if (g.w == 8 && g.h == 16) {
        // Fast path: the cell and row by shifts.
        const long cell = long(base) + long(y >> 4) * g.band + long(x >> 3);
        b = cell_byte(w, g, cell, at + (y & 15));
    } else {
        b = cell_byte(w, g, cell_of(g, x, y, base), at + y % g.h);
    }
    if (!b) return;
    const uint8_t m = bit_of(g, x);
    if (mode == 0) *b |= m;
    else if (mode == 1) *b ^= m;
    else *b &= uint8_t(~m);
}

// The tag bytes of layout B: the third byte, then the row-tag field.
int tag_base(const plot_geometry& g) { return g.cell_size - 3; }

// One bit for each side the point lies beyond, 0 inside. Two codes with a common bit mean that the
// whole line lies beyond that side.
int outcode(int x, int y, int right, int bottom) {
    int c = 0;
    if (x > right) c |= 1;
    if (y < 0) c |= 2;
    if (x < 0) c |= 4;
    if (y > bottom) c |= 8;
    return c;
}

std::string time_label(int64_t t) {
    char buf[32] = {};
    const int n = format_time_compact(buf, t);
    // A length of zero or less from the formatter gives an empty label.
    return std::string(buf, size_t(n > 0 ? n : 0));
}

// Clips character by character at both ends, so a label starting left of column 0 keeps its
// visible rest. The cast through uint8_t stops bytes above 127 from being sign-extended.
void put_text(window_cell* line, int n, int at, const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i)
        if (at + int(i) >= 0 && at + int(i) < n) line[at + int(i)] = window_cell(uint8_t(t[i]));
}

}  // namespace

plot_geometry plot_geometry_of(const window_record* w) {
    plot_geometry g;
    if (!w || !w->graphic_data[0] || w->graphic_cell_size <= 0) return g;
    g.layout_a = (w->open_flags & wo_graphic_small) != 0;
    // Pixel cells (3 bytes a pixel) have no bitmap to draw into.
    if (!g.layout_a && w->graphic_code == 0) return g;
    g.cell_size = w->graphic_cell_size;
    g.band = w->buf_width;
    // One byte holds a bitmap row, so at most 8 pixel columns can be addressed. The lower limit of
    // 1 keeps the divisions by g.w and g.h valid.
    g.w = w->gcell_px_width > 8 ? 8 : (w->gcell_px_width < 1 ? 1 : w->gcell_px_width);
    const int rows = g.layout_a ? layout_a_rows : 16;
    g.h = w->gcell_px_height > rows ? rows : (w->gcell_px_height < 1 ? 1 : w->gcell_px_height);
    return g;
}

// The first scrollable cell: 2 fixed lines of an 80-column buffer and 3 fixed columns give 163.
int plot_base(const window_record* w) { return w->fixed_lines * w->buf_width + w->fixed_cols; }

void plot_pixel(window_record* w, int x, int y, int base, int plane) {
    pixel(w, plot_geometry_of(w), x, y, base, 0, plane);
}

bool plot_pixel_at(const window_record* w, int x, int y, int base, int plane) {
    const plot_geometry g = plot_geometry_of(w);
    if (x < 0 || y < 0 || !g.w) return false;
    // For a plane the cell lacks, the offset is already the cell size, so adding the row still
    // leaves it out of range and the pixel reads as clear.
    const uint8_t* b = cell_byte(w, g, cell_of(g, x, y, base), plane_offset(g, plane) + y % g.h);
    return b && (*b & bit_of(g, x));
}

void plot_hline(window_record* w, int row, int x0, int x1, int base) {
    const plot_geometry g = plot_geometry_of(w);
    // `row` counts within a single cell line; other lines are reached through `base`. Unlike
    // plot_vline, reversed ends are not swapped and draw nothing.
    if (!g.w || row < 0 || row >= g.h) return;
    if (x0 < 0) x0 = 0;
    x1 = std::min(x1, last_x(w, g, base));
    for (int x = x0; x <= x1; ++x) pixel(w, g, x, row, base, 0);
}

// Inverts each pixel of the run once, so a second call with the same arguments restores the
// picture.
void plot_xor_run(window_record* w, int row, int x0, int x1, int base) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w || row < 0 || row >= g.h) return;
    if (x0 < 0) x0 = 0;
    x1 = std::min(x1, last_x(w, g, base));
    for (int x = x0; x <= x1; ++x) pixel(w, g, x, row, base, 1);
}

void plot_vline(window_record* w, int x, int y0, int y1, int base, int plane) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w) return;
    if (y0 > y1) std::swap(y0, y1);
    if (y0 < 0) y0 = 0;
    y1 = std::min(y1, last_y(w, g, base));
    for (int y = y0; y <= y1; ++y) pixel(w, g, x, y, base, 0, plane);
}

void plot_line_clipped(window_record* w, int x0, int y0, int x1, int y1, int base, int plane) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w) return;
    // The clip area is the scrollable part of the view in pixels: 80 columns with 2 fixed and
    // cells 8 wide give 78 * 8 - 1 = 623.
    const int right = (w->view.width - w->view.fixed_cols_shown) * g.w - 1;
    const int bottom = (w->view.height - w->view.fixed_lines_shown) * g.h - 1;
    if (right < 0 || bottom < 0) return;
    int64_t ax = x0 < coordinate_floor ? coordinate_floor : x0, ay = y0 < coordinate_floor ? coordinate_floor : y0;
    int64_t bx = x1 < coordinate_floor ? coordinate_floor : x1, by = y1 < coordinate_floor ? coordinate_floor : y1;
    // Cohen-Sutherland; every product is formed in 64 bits.
    for (int round = 0;; ++round) {
        const int ca = outcode(int(ax), int(ay), right, bottom), cb = outcode(int(bx), int(by), right, bottom);
        if (!ca && !cb) break;
        // A shared bit means nothing is visible. The round limit makes the loop end in every case.
        if ((ca & cb) || round >= 8) return;
        const int c = ca ? ca : cb;
        const int64_t dx = bx - ax, dy = by - ay;
        int64_t x, y;
        // The divisor cannot be zero: only one end lies beyond this side, so the ends differ in y.
        // The left and right cases rely on the same for x. With bottom 99 and right 199, the line
        // (0,0)-(100,199) has its second end moved to x = 99 * 100 / 199 = 49, y = 99.
        if (c & 8) {
            x = ax + (bottom - ay) * dx / dy;
            y = bottom;
        } else if (c & 2) {
            x = ax - dx * ay / dy;
            y = 0;
        } else if (c & 1) {
            y = ay + (right - ax) * dy / dx;
            x = right;
        } else {
            y = ay - dy * ax / dx;
            x = 0;
        }
        // The codes cannot be equal here, because equal non-zero codes share a bit and have
        // already returned; the comparison therefore tells which end was moved.
        if (c == ca) {
            ax = x;
            ay = y;
        } else {
            bx = x;
            by = y;
        }
    }
    // Bresenham along the longer axis; the last point after the loop.
    int x = int(ax), y = int(ay);
    const int ex = int(bx), ey = int(by);
    const int dx = ex > x ? ex - x : x - ex, dy = ey > y ? ey - y : y - ey;
    const int sx = ex >= x ? 1 : -1, sy = ey >= y ? 1 : -1;
    // The error term decides when the shorter axis steps: (0,0)-(4,2) gives (0,0), (1,0), (2,1),
    // (3,1), (4,2). With both distances zero the loop is skipped and the final call draws the
    // single point.
    if (dx >= dy) {
        int err = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            pixel(w, g, x, y, base, 0, plane);
            if (err > 0) {
                y += sy;
                err -= 2 * dx;
            }
            err += 2 * dy;
            x += sx;
        }
    } else {
        int err = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            pixel(w, g, x, y, base, 0, plane);
            if (err > 0) {
                x += sx;
                err -= 2 * dy;
            }
            err += 2 * dx;
            y += sy;
        }
    }
    pixel(w, g, ex, ey, base, 0, plane);
}

void plot_value(window_record* w, int x, int64_t value, int zoom_code, bool raw, int base) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w || value < 0) return;
    const uint64_t y = raw ? uint64_t(value) : zoom_scale_mul(zoom_code, uint64_t(value));
    const int64_t bottom = int64_t(w->view.height - w->view.fixed_lines_shown) * g.h - 1;
    const int64_t right = int64_t(w->view.width - w->view.fixed_cols_shown) * g.w - 1;
    // The comparison is made in 64 bits before y is narrowed to int, so a huge value is dropped
    // instead of wrapping into view.
    if (x < 0 || x > right || y > uint64_t(bottom < 0 ? 0 : bottom)) return;
    pixel(w, g, x, int(y), base, 0);
}

// Marks the rectangle in the tag bytes only; the bitmap stays as it is. Corners may come in any
// order.
void plot_fill_rect(window_record* w, int x0, int y0, int x1, int y1, int base) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w) return;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    // cell_of would carry a large x on into the following lines, so the width is also held to the
    // pixels of one buffer row.
    x1 = std::min(x1, std::min(last_x(w, g, base), g.band * g.w - 1));
    y1 = std::min(y1, last_y(w, g, base));
    if (x0 > x1 || y0 > y1) return;
    // The highlight plane: the columns of a cell in one byte (byte 10 of
    // small cells, the third tag byte from the end of bitmap cells); a
    // bitmap cell also tags the rows it covers, small cells cover whole
    // cell lines.
    const int column_byte = g.layout_a ? layout_a_tag : tag_base(g);
    for (int band = y0 / g.h; band <= y1 / g.h; ++band) {
        // Only the first and last band can be partly covered. With 16 rows, y 10 to 20 gives rows
        // 10-15 (mask 0xFC00) in one band and rows 0-4 (0x001F) in the next.
        const int r0 = band == y0 / g.h ? y0 % g.h : 0, r1 = band == y1 / g.h ? y1 % g.h : g.h - 1;
        uint16_t rows = 0;
        for (int r = r0; r <= r1; ++r) rows = uint16_t(rows | 1u << r);
        for (int x = x0; x <= x1;) {
            const long cell = cell_of(g, x, band * g.h, base);
            // A cell covered across its whole width: the whole byte.
            const int last = std::min(x1, x - x % g.w + g.w - 1);
            uint8_t columns = 0;
            for (int k = x; k <= last; ++k) columns = uint8_t(columns | bit_of(g, k));
            // Differs from the loop's result only in cells narrower than 8: full cover of 6
            // columns gives 0x3F, widened here to 0xFF.
            if (last - x + 1 == g.w) columns = 0xFF;
            if (uint8_t* b = cell_byte(w, g, cell, column_byte)) *b |= columns;
            if (!g.layout_a) {
                // Row 0 is the lowest bit, the reverse of the column order; rows 8-15 go into the
                // byte after this one.
                if (uint8_t* t = cell_byte(w, g, cell, tag_base(g) + 1)) *t |= uint8_t(rows);
                if (uint8_t* t = cell_byte(w, g, cell, tag_base(g) + 2)) *t |= uint8_t(rows >> 8);
            }
            x = last + 1;
        }
    }
}

// Changes the same pixel column and row in `count` cells lying one below the other. The mask comes
// back even if no cell was in range: x = 10 with cells 8 wide gives cell column 1 and 0x20.
uint8_t plot_column_bits(window_record* w, int x, int count, int row, bool set, int base) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w || x < 0 || row < 0 || row >= g.h) return 0;
    const uint8_t m = bit_of(g, x);
    for (int b = 0; b < count; ++b) {
        uint8_t* p = cell_byte(w, g, long(base) + long(b) * g.band + x / g.w, row);
        if (!p) continue;
        if (set) *p |= m;
        else *p &= uint8_t(~m);
    }
    return m;
}

void plot_row_tag_bits(window_record* w, int y, int count, bool set, int base) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w || g.layout_a || y < 0) return;
    // With 16 rows, y = 27 is row 11 of the second band: bit 3 of the second row-tag byte, in
    // `count` cells side by side.
    const int r = y % g.h;
    const long first = long(base) + long(y / g.h) * g.band;
    for (int i = 0; i < count; ++i) {
        uint8_t* t = cell_byte(w, g, first + i, tag_base(g) + 1 + r / 8);
        if (!t) continue;
        if (set) *t |= uint8_t(1u << (r % 8));
        else *t &= uint8_t(~(1u << (r % 8)));
    }
}

void plot_clear_row_tags(window_record* w) {
    const plot_geometry g = plot_geometry_of(w);
    if (!g.w) return;
    // Runs over the whole buffer, fixed lines and columns included, and clears column tags as well
    // as row tags; bitmaps are kept.
    for (size_t c = 0; c < w->cell_count(); ++c) {
        uint8_t* cell = w->graphic_data[0] + c * size_t(g.cell_size);
        if (g.layout_a)
            cell[layout_a_tag] = 0;
        else
            std::memset(cell + tag_base(g), 0, 3);
    }
}

// The code is a small floating-point number: code / 16 is the power of two, the low four bits a
// fraction in sixteenths. Code 72 multiplies by 2^4 * 24/16 = 24. Codes without a valid factor
// give 0.
uint64_t zoom_scale_mul(int code, uint64_t v) {
    if (code < 0) return 0;
    const int e = code / 16;
    if ((code & 15) == 0) return code > 1008 || e >= 64 ? 0 : v << e;
    if (code >= 64) {
        if (code >= 1088) return 0;
        const uint64_t m = uint64_t(16 + (code & 15));
        const int s = e - 4;
        return s >= 64 ? 0 : (v * m) << s;
    }
    if (code < 32) return 0;
    // Below 64 the exponent is too small for sixteenths, so only quarters count and the two lowest
    // bits are ignored: 40 and 41 both multiply by 6.
    const uint64_t m = uint64_t(4 + ((code >> 2) & 3));
    return (v * m) << (e - 2);
}

uint64_t zoom_scale_div(int code, uint64_t v) {
    if (code < 0) return 0;
    const int e = code / 16;
    if (e >= 64) return 0;
    if ((code & 15) == 0) return v >> e;
    if (code >= 64) {
        if (code >= 1088) return 0;
        // Rounds down at the division and again at the shift: code 72 with v = 100 gives 1600 / 24
        // = 66, then 66 >> 4 = 4.
        return ((v << 4) / uint64_t(16 + (code & 15))) >> e;
    }
    if (code < 32) return 0;
    return ((v << 2) / uint64_t(4 + ((code >> 2) & 3))) >> e;
}

uint64_t u64_mul_high(uint32_t xl, uint32_t xh, uint32_t yl, uint32_t yh) {
    return uint64_t(xh) * yh + ((uint64_t(xh) * yl) >> 32) + ((uint64_t(xl) * yh) >> 32);
}

// The low word comes before the high word, and `remainder` may be null. Divisor 10 with lo 0 and
// hi 1 gives 429496729, remainder 6.
uint64_t u64_divmod32(uint32_t divisor, uint32_t lo, uint32_t hi, uint32_t* remainder) {
    // A zero divisor gives 0 with remainder 0 rather than a trap.
    const uint64_t v = uint64_t(hi) << 32 | lo;
    if (divisor == 0) {
        if (remainder) *remainder = 0;
        return 0;
    }
    if (remainder) *remainder = uint32_t(v % divisor);
    return v / divisor;
}

// Chooses among six units, each a thousand times the one before, starting at femtoseconds. A unit
// takes over where its value reaches about 1,000: t = 13 gives 1,015 in unit 1, t = 12,801 gives
// 1,000 in unit 2. The sign is dropped.
int time_axis_unit(int64_t t, int64_t* value) {
    if (t < 0) t = -t;
    int unit;
    int64_t v;
    if (t < 13) {
        unit = 0;
        v = t * 78125;
    } else if (t < 12801) {
        unit = 1;
        v = t * 78125 / 1000;
    } else if (t < 12800000) {
        unit = 2;
        v = int64_t(__int128(t) * 78125 / 1000000);
    } else if (t < 12800000000LL) {
        unit = 3;
        v = t / 256 / 50;
    } else if (t < 12800000000000LL) {
        unit = 4;
        v = t / 12800000;
    } else {
        unit = 5;
        v = t / 50000000 / 256;
    }
    if (value) *value = v;
    return unit;
}

int64_t plot_time_axis(window_record* w, int64_t start, int64_t scale, window_cell* line, int n) {
    const plot_geometry g = plot_geometry_of(w);
    // Without a usable bitmap, or without a window, the axis still needs a cell width, 8 in the
    // last resort.
    const int W = g.w ? g.w : (w && w->gcell_px_width ? w->gcell_px_width : 8);
    if (!line || n <= 0 || scale <= 0) return 0;
    for (int i = 0; i < n; ++i) line[i] = 0x20;
    // The unit of one cell's span; thousandths of it are the working unit.
    int64_t value = 0;
    int unit = time_axis_unit(int64_t(W) * scale, &value);
    // Rounded up so that a major step spans at least 11 cells, if the table reaches that far. With
    // W = 8 and scale 200 a cell is 125,000 counts of unit 1, d is 1,375 and too large; in unit 2
    // it is 125 counts, d is 2, and a major tick comes every 2,000 counts, or 16 cells.
    int64_t d = (11 * value + 999) / 1000;
    while (d > 1000 && unit < 5) {
        ++unit;
        value /= 1000;
        d = (11 * value + 999) / 1000;
    }
    static constexpr int64_t steps[] = {2, 5, 10, 20, 50, 100, 200, 500, 1000};
    int64_t step = steps[8];
    for (int64_t s : steps)
        if (s >= d) {
            step = s;
            break;
        }
    // Femtoseconds per thousandth of the unit; a system unit is 78,125 fs.
    static constexpr int64_t fs_per_k[] = {1, 1000, 1000000, 1000000000, 1000000000000LL, 1000000000000000LL};
    const __int128 fk = fs_per_k[unit];
    const __int128 major = __int128(step) * 1000, minor = major / 10;
    const __int128 t0 = __int128(start) * 78125 / fk;
    const __int128 t1 = (__int128(start) + __int128(scale) * (int64_t(n) * W)) * 78125 / fk;
    // Division rounds toward zero, which already rounds a negative start up to the next tick; only
    // positive ones need the addition. With minor 200, 350 gives 400 and -350 gives -200.
    const __int128 first = t0 >= 0 ? (t0 + minor - 1) / minor * minor : t0 / minor * minor;
    // The pixel of a tick: its time back in system units.
    auto pixel_of = [&](__int128 v) { return (v * fk / 78125 - start) / scale; };
    const __int128 pixels = __int128(n) * W;
    for (__int128 v = first; v <= t1; v += minor) {
        const __int128 p = pixel_of(v);
        if (p < 0 || p >= pixels) continue;
        const int cell = int(p / W);
        const bool is_major = v % major == 0;
        // A major tick keeps its cell against the minor ticks near it.
        if (!is_major && (line[cell] & ~window_cell(0x1F)) == tick_major) continue;
        line[cell] = (is_major ? tick_major : tick_minor) + window_cell(p % W);
    }
    // Labels behind the major ticks, never over the previous label; a label
    // equal to the previous one (the formatter's rounding) is left out.
    std::string previous;
    int label_end = 0;
    for (__int128 v = (first + major - 1) / major * major; v <= t1; v += major) {
        const __int128 p = pixel_of(v);
        if (p < 0 || p >= pixels) continue;
        const int cell = int(p / W);
        const std::string label = time_label(int64_t(v * fk / 78125));
        if (label == previous || cell + 1 < label_end) continue;
        put_text(line, n, cell + 1, label);
        previous = label;
        // Leaves at least one blank between labels: five characters behind a tick in cell 10 fill
        // 11-15, and the next label may start at 17.
        label_end = cell + 2 + int(label.size());
    }
    return int64_t(major);
}

void plot_value_axis(window_record* w, int64_t position, uint64_t scale, window_cell* line, int n) {
    const plot_geometry g = plot_geometry_of(w);
    const int W = g.w ? g.w : (w && w->gcell_px_width ? w->gcell_px_width : 8);
    if (!line || n <= 0 || scale == 0) return;
    for (int i = 0; i < n; ++i) line[i] = 0x20;
    // `scale` is in 256ths of a value per pixel, so this is a cell's span in 256ths.
    const u128 cell_value = u128(W) * scale;
    // The series 1, 5, 10, 50, 100, ...: a 1 is followed by a 5, a 5 by a 10.
    auto next_step = [](int64_t s) {
        int64_t lead = s;
        while (lead >= 10) lead /= 10;
        return lead == 1 ? s * 5 : s * 2;
    };
    // The first step of the series larger than one cell's span, so ticks lie more than a cell
    // apart. With W = 8 and scale 256 a cell spans 8 and the tick is 10.
    int64_t tick = 1;
    while (tick < 1000000000 && u128(tick) <= cell_value / 256) tick = next_step(tick);
    // Labels must lie more than 8 cells apart, unless the limit of 1,000,000,000 stops the search:
    // a span of 64 gives 100 here. Starting from `tick` makes it a multiple of the tick step, so
    // every label falls on a tick.
    int64_t label = tick;
    while (label < 1000000000 && u128(label) <= cell_value / 32) label = next_step(label);
    const __int128 span = __int128(n) * W * scale / 256;
    __int128 v = position >= 0 ? (position + tick - 1) / tick * tick : position / tick * tick;
    const __int128 first = v;
    // Ticks first, then the labels over them.
    for (; v <= position + span; v += tick) {
        const __int128 p = (v - position) * 256 / __int128(scale);
        if (p < 0 || p >= __int128(n) * W) continue;
        line[int(p / W)] = (v % label == 0 ? tick_major : tick_minor) + window_cell(p % W);
    }
    // A second pass is needed because a label spreads over neighbouring cells, where later ticks
    // would otherwise overwrite it.
    for (v = first; v <= position + span; v += tick) {
        const __int128 p = (v - position) * 256 / __int128(scale);
        if (p < 0 || p >= __int128(n) * W || v % label != 0) continue;
        const int cell = int(p / W);
        char buf[32];
        if (v == 0)
            std::snprintf(buf, sizeof buf, " T");
        else
            std::snprintf(buf, sizeof buf, "%c%lld", v > 0 ? '+' : '-', (long long)(v > 0 ? v : -v));
        const std::string t = buf;
        // Centres the label on its tick and covers it: "+100" for cell 12 fills columns 10-13.
        put_text(line, n, cell - int(t.size()) / 2, t);
    }
}

}  // namespace ksx

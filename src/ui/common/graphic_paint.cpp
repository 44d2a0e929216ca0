/*
 * Draws a run of graphic cells into the painter's paint list as colour pixels, colour planes or
 * line features. graphic_cells_paint repeats the cells by their counts, settles the mode, hands
 * the run to one of three painters and then moves x past it. The plane and line painters first
 * decode each cell into values and flags per pixel or column, turn those into colours and merge
 * equal neighbours into larger fills. Later paint covers earlier paint, so the order of the steps
 * within a painter decides what stays visible.
 */
#include "ui/common/graphic_paint.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"

namespace ksx {
namespace {

enum : int {
    pal_text = 0,
    pal_light = 1,
    pal_bar = 3,
    pal_window_graphic = 7,
    pal_overlay = 8,
    pal_pressed_overlay = 23,
    pal_state = 24,
    pal_highlight = 27,
    pal_pressed_bg = 30,
    pal_pressed = 31,
    pal_alt_pen = 36,
    pal_level = 48,
};

// Cell flags of line and plane cells.
enum : uint16_t {
    // Plane cells carry these flags per pixel, while line cells carry one set that line_run copies
    // to each column. Line cells also use 0x10, 0x20 and 0x40 in the same word, which is why the
    // named flags must stay clear of them.
    cf_marker = 0x100,
    cf_columns = 0x200,
    cf_line1 = 0x400,
    cf_line2 = 0x800,
    cf_line3 = 0x1000,
    cf_frame = 0x2000,
    cf_highlight = 0x4000,
    cf_bottom = 0x8000,
};

uint32_t pal(const cell_painter& p, int i) { return palette_colour(p.ctx, i); }

// Bit of pixel column c in a row or column byte: the leftmost column is
// the cell width's top bit.
bool column_bit(uint8_t byte, int c, int width) { return byte >> (width - 1 - c) & 1; }

// Lets graphic_draw_mode see whether an attribute's mode fits the window's format. Zero and
// negative modes belong to no family and give 0.
int family_of(int mode) { return mode == 1 ? 1 : mode >= 2 && mode <= 5 ? 2 : mode >= 6 ? 3 : 0; }

// The run's cells, each repeated by its count.
std::vector<const graphic_cell_ref*> expand(const graphic_cell_ref* cells, size_t n) {
    // The pointers lead into the caller's array, so the result must not outlive it. A count of 0
    // or less still draws the cell once.
    std::vector<const graphic_cell_ref*> v;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < std::max(1, cells[i].count); ++k) v.push_back(&cells[i]);
    return v;
}

// Entry i belongs to cell i, so chars needs an entry for every cell, with 0 or a blank where
// nothing is drawn. The position comes from p.x, so this must run before x is advanced.
void overlays(cell_painter& p, const std::vector<uint8_t>& chars, uint32_t colour) {
    const int w = p.ctx.cell.width, h = p.ctx.cell.height;
    for (size_t i = 0; i < chars.size(); ++i) {
        const uint8_t c = chars[i];
        if (!c || c == ' ') continue;
        const int x = p.x + int(i) * w;
        paint_text(*p.out, x, p.y, {x, p.y, x + w, p.y + h}, std::string(1, char(c)), text_form::cells, cf_system,
                   p.size, colour, false, 0, w);
    }
}

// ---------------------------------------------------------------------------
// Colour pixels: the run as one pixel block, pixels wrapping at the cell
// width.
void pixel_run(cell_painter& p, const std::vector<const graphic_cell_ref*>& cells) {
    const int w = p.ctx.cell.width, h = p.ctx.cell.height;
    const int run_w = int(cells.size()) * w;
    // The block starts as zeros, so pixels that a short cell does not supply keep the value 0.
    std::vector<uint32_t> px(size_t(run_w) * size_t(h), 0);
    std::vector<uint8_t> chars;
    for (size_t i = 0; i < cells.size(); ++i) {
        const graphic_cell_ref& c = *cells[i];
        // An incomplete last pixel is dropped and bytes beyond the cell's area are ignored. A cell
        // of 8 by 16 uses at most 128 pixels, which are 384 bytes.
        const int pixels = std::min(int(c.size / 3), w * h);
        for (int k = 0; k < pixels; ++k) {
            const uint8_t* b = c.bytes + 3 * k;  // blue, green, red
            // The block's rows span the whole run, not one cell. With width 8 and two cells, pixel
            // 10 of the second cell lies in row 1, column 2 of its cell, so its index is 16 + 8 +
            // 2 = 26.
            px[size_t(k / w) * size_t(run_w) + i * size_t(w) + size_t(k % w)] = rgb(b[2], b[1], b[0]);
        }
        chars.push_back(c.overlay);
    }
    paint_pixels(*p.out, {p.x, p.y, p.x + run_w, p.y + h}, std::move(px));
    overlays(p, chars, pal(p, pal_overlay));
}

// ---------------------------------------------------------------------------
// Planes.

uint32_t plane_brush(const cell_painter& p, int mode, const plane_pixel& px) {
    if (mode == 5) return p.ctx.brushes ? p.ctx.brushes[px.value & 0xFF] : 0;
    const uint16_t f = px.flags;
    if (f & cf_frame) return pal(p, pal_overlay);
    if (f & cf_line3) return standard_colour(p.ctx, 3);
    if (f & cf_line2) return standard_colour(p.ctx, 2);
    if (f & cf_line1) return standard_colour(p.ctx, 1);
    if (f & cf_columns) return pal(p, pal_bar);
    if ((f & cf_marker) && px.value == 0) return pal(p, pal_bar);
    const bool hi = (f & cf_highlight) || (p.word & aw_pressed);
    // Mode 2 has two colours only: any value other than 0 is drawn in the text colour. Highlight
    // and the pressed state change just the pixels of value 0, here as in modes 3 and 4.
    if (mode == 2) return px.value == 0 ? pal(p, hi ? pal_highlight : pal_light) : pal(p, pal_text);
    if (px.value == 0) return hi ? pal(p, pal_highlight) : mode == 4 ? standard_colour(p.ctx, 0) : pal(p, pal_light);
    if (px.value == 7) return mode == 4 ? standard_colour(p.ctx, 7) : pal(p, pal_text);
    // With more than four planes a value can exceed 15, and all such values share the colour of
    // 15. Modes 3 and 4 differ only for 0, 7 and 15 upwards: mode 4 takes standard colours where
    // mode 3 takes palette ones. A value of 5 looks the same in both.
    if (px.value >= 15) return mode == 4 ? standard_colour(p.ctx, 15) : pal(p, pal_text);
    return standard_colour(p.ctx, px.value);
}

// Works in two passes: the whole run is first resolved to one colour per pixel, then covered with
// as few rectangles as simple merging gives. The height is capped at 16, the number of rows a
// plane_cell holds.
void plane_run(cell_painter& p, const std::vector<const graphic_cell_ref*>& cells, uint8_t mask, int mode) {
    const int w = p.ctx.cell.width, h = std::min(p.ctx.cell.height, 16);
    const int run_w = int(cells.size()) * w;
    std::vector<uint32_t> colour(size_t(run_w) * size_t(h));
    std::vector<uint8_t> chars;
    for (size_t i = 0; i < cells.size(); ++i) {
        const plane_cell pc = plane_cell_of(cells[i]->bytes, cells[i]->size, mask, w, h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                colour[size_t(r) * size_t(run_w) + i * size_t(w) + size_t(c)] = plane_brush(p, mode, pc.px[r][c]);
        // An overlay character in the cell's own tag bytes takes precedence over the one given
        // with the cell reference.
        chars.push_back(pc.overlay ? pc.overlay : cells[i]->overlay);
    }
    auto row_uniform = [&](int r) {
        for (int c = 1; c < run_w; ++c)
            if (colour[size_t(r) * size_t(run_w) + size_t(c)] != colour[size_t(r) * size_t(run_w)]) return false;
        return true;
    };
    for (int r = 0; r < h;) {
        const uint32_t* row = &colour[size_t(r) * size_t(run_w)];
        // Neighbouring rows of one and the same colour become a single rectangle, so an empty run
        // costs one fill. A mixed row is instead split into stretches of equal colour, each one
        // pixel high.
        if (row_uniform(r)) {
            int e = r + 1;
            while (e < h && row_uniform(e) && colour[size_t(e) * size_t(run_w)] == row[0]) ++e;
            paint_fill(*p.out, {p.x, p.y + r, p.x + run_w, p.y + e}, row[0]);
            r = e;
            continue;
        }
        for (int c = 0; c < run_w;) {
            int e = c + 1;
            while (e < run_w && row[e] == row[c]) ++e;
            paint_fill(*p.out, {p.x + c, p.y + r, p.x + e, p.y + r + 1}, row[c]);
            c = e;
        }
        ++r;
    }
    overlays(p, chars, pal(p, pal_overlay));
}

// ---------------------------------------------------------------------------
// Line features.

constexpr uint16_t stretch_bits = 0x0887;  // bits 0-2, 7 and 11

// Paints in layers: background, highlighted columns, stretches of line features, overlay
// characters, bottom lines and last the flag columns. Features are laid out per pixel column over
// the whole run first, so a line that goes on across cells is drawn as one stretch.
void line_run(cell_painter& p, const std::vector<const graphic_cell_ref*>& cells, int mode) {
    const int w = p.ctx.cell.width, h = p.ctx.cell.height;
    const int n = int(cells.size()), run_w = n * w;
    const int x0 = p.x, y = p.y;
    paint_list& l = *p.out;
    std::vector<line_cell> lc;
    std::vector<uint16_t> feat(static_cast<size_t>(run_w), 0);
    std::vector<uint16_t> flags(static_cast<size_t>(run_w), 0);
    for (int i = 0; i < n; ++i) {
        // A short cell is padded with zeros, so its missing bytes read as features that are not
        // set.
        uint8_t b[proto::small_cell_size] = {};
        std::copy_n(cells[i]->bytes, std::min(cells[i]->size, proto::small_cell_size), b);
        lc.push_back(line_cell_of(b, w, mode));
        for (int c = 0; c < w; ++c) {
            feat[size_t(i * w + c)] = lc.back().features[c];
            flags[size_t(i * w + c)] = lc.back().flags;
        }
    }
    // Background.
    const paint_rect run{x0, y, x0 + run_w, y + h};
    if (p.word & (aw_shade_top | aw_shade_bottom)) {
        const bool g = p.ctx.gradients && !(p.ctx.settings && p.ctx.settings->no_gradient);
        if ((p.word & aw_shade_top) && (p.word & aw_shade_bottom)) gradient_fill_bands(l, p.ctx, run, p.bg, g);
        else if (p.word & aw_shade_top) gradient_fill_top(l, p.ctx, run, p.bg, g);
        else gradient_fill_bottom(l, p.ctx, run, p.bg, g);
    } else {
        // Plain background is used only without shading bits. The pressed state takes precedence
        // over the underline bit.
        const int bgi = (p.word & aw_pressed) ? pal_pressed_bg : (p.word & aw_underline) ? pal_window_graphic : pal_light;
        paint_fill(l, run, pal(p, bgi));
    }
    // Columns by a predicate, merged into stretches.
    auto fill_columns = [&](auto pick) {
        // The predicate returns a colour as an int, or a negative number for a column to leave
        // alone. A colour passed through here must therefore fit in 31 bits.
        for (int c = 0; c < run_w;) {
            const int k = pick(c);
            if (k < 0) {
                ++c;
                continue;
            }
            int e = c + 1;
            while (e < run_w && pick(e) == k) ++e;
            paint_fill(l, {x0 + c, y, x0 + e, y + h}, uint32_t(k));
            c = e;
        }
    };
    // The flag and feature bit 11 both come from byte b10: the flag says that the cell has such
    // columns, the bit says which. They are filled now so that the lines are drawn on top.
    fill_columns([&](int c) -> int {
        return (flags[size_t(c)] & cf_line1) && (feat[size_t(c)] & 0x800) ? int(pal(p, pal_highlight)) : -1;
    });
    // Stretches.
    const int pen_i = (p.word & aw_pressed) ? pal_pressed : (p.word & aw_pen_alt) ? pal_bar
                      : (p.word & aw_button_middle)                               ? pal_alt_pen
                                                                                  : pal_text;
    const uint32_t pen = pal(p, pen_i);
    std::vector<paint_point> group;
    // Collected lines go out as one item. The clear after the move puts the vector back into a
    // known empty state for the next group.
    auto flush_group = [&]() {
        if (!group.empty()) paint_lines(l, std::move(group), pen);
        group.clear();
    };
    auto hline = [&](int a, int b, int row) {
        group.push_back({a, row});
        group.push_back({b, row});
    };
    auto rows = [&](int a, int b, int top, int bottom_incl, uint32_t colour) {
        paint_fill(l, {a, top, b, bottom_incl + 1}, colour);
    };
    for (int c = 0; c < run_w;) {
        const uint16_t f = feat[size_t(c)];
        // Only the bits in stretch_bits end a stretch. Columns with features 0x001 and 0x011 stay
        // together, as bit 4 is handled by the column fills at the end.
        int e = c + 1;
        while (e < run_w && (feat[size_t(e)] & stretch_bits) == (f & stretch_bits)) ++e;
        // Lines wait in the group while rows() fills at once, so within a group the lines end up
        // above the fills. A change of bit 11 closes the group.
        if (c > 0 && ((feat[size_t(c - 1)] ^ f) & 0x800)) flush_group();
        const int a = x0 + c, b = x0 + e;
        const int kind = f & 7;
        const int top = y + 2, bottom = y + h - 3;
        if (mode == 6) {
            // With a cell height of 16, top is row 2 and bottom is row 13. Kind 7 draws both
            // lines, which is also what line_cell_of sets for a cell with an overlay character, so
            // the character stands between them.
            switch (kind) {
                case 1: hline(a, b, bottom), hline(a, b, y + h - 4); break;
                case 2: hline(a, b, top); break;
                case 3: rows(a, b, y + 2, y + h - 3, pen); break;
                case 4:
                    rows(a, b, y + 3, y + h - 4, pal(p, pal_bar));
                    hline(a, b, top), hline(a, b, bottom);
                    break;
                case 5:
                    hline(a, b, bottom);
                    rows(a, b, y + h - 6, y + h - 4, pal(p, pal_state));
                    break;
                case 6:
                    hline(a, b, top);
                    rows(a, b, y + 3, y + 5, pal(p, pal_state));
                    break;
                case 7: hline(a, b, top), hline(a, b, bottom); break;
                default: break;
            }
        } else if (mode == 7) {
            // Bits 2 and 7 fill the lower and upper half independently of the low two bits, with
            // height 16 rows 8 to 15 and 0 to 7. They come first so that the line or bar of the
            // switch lies over them.
            if (f & 4) rows(a, b, y + h / 2, y + h - 1, pal(p, pal_level));
            if (f & 0x80) rows(a, b, y, y + h / 2 - 1, pal(p, pal_level));
            switch (f & 3) {
                case 1: hline(a, b, y + h / 2); break;
                case 2: rows(a, b, y + 2, y + h - 3, pal(p, pal_bar)); break;
                case 3: rows(a, b, y + 2, y + h - 3, pal(p, pal_text)); break;
                default: break;
            }
        } else {
            // Modes other than 6 and 7 draw around the middle row. With height 16, kind 2 gives
            // lines at rows 7 and 9 with row 8 left open, and kind 5 fills rows 7 to 9. Kinds 6
            // and 7 draw nothing.
            switch (kind) {
                case 1: rows(a, b, y + h / 2, y + h / 2, pal(p, pal_bar)); break;
                case 2:
                    rows(a, b, y + h / 2 - 1, y + h / 2 - 1, standard_colour(p.ctx, 1));
                    rows(a, b, y + h / 2 + 1, y + h / 2 + 1, standard_colour(p.ctx, 1));
                    break;
                case 3: rows(a, b, y + 2, y + h - 3, pal(p, pal_text)); break;
                case 4: rows(a, b, y + 3, y + h - 4, pal(p, pal_bar)); break;
                case 5: rows(a, b, y + h / 2 - 1, y + h / 2 + 1, standard_colour(p.ctx, 4)); break;
                default: break;
            }
        }
        c = e;
    }
    // Sends the lines collected since the last change of bit 11, which nothing else would draw.
    flush_group();
    if (mode == 6) {
        std::vector<uint8_t> chars;
        for (const line_cell& c : lc) chars.push_back(c.overlay);
        overlays(p, chars, pal(p, (p.word & aw_pressed) ? pal_pressed_overlay : pal_overlay));
    }
    // Bottom lines of feature bit 10.
    std::vector<paint_point> bottom_pts;
    // Bit 10 is not among the stretch bits, so these lines need a pass of their own to find where
    // they begin and end.
    for (int c = 0; c < run_w;) {
        if (!((flags[size_t(c)] & cf_bottom) && (feat[size_t(c)] & 0x400))) {
            ++c;
            continue;
        }
        int e = c + 1;
        while (e < run_w && (flags[size_t(e)] & cf_bottom) && (feat[size_t(e)] & 0x400)) ++e;
        bottom_pts.push_back({x0 + c, y + h - 1});
        bottom_pts.push_back({x0 + e, y + h - 1});
        c = e;
    }
    paint_lines(l, std::move(bottom_pts), pal(p, pal_bar));
    // Column fills of the feature flags.
    fill_columns([&](int c) -> int {
        const uint16_t fl = flags[size_t(c)], f = feat[size_t(c)];
        // The flags rule out cells that have none of these features. After that the first matching
        // bit decides: a column with 0x110 has bits 4 and 8 and gets standard colour 2, as bit 8
        // is tested first. The fill has full height and covers whatever was drawn in that column.
        if (!(fl & (0x70 | cf_frame | cf_highlight))) return -1;
        if (f & 0x40) return int(pal(p, pal_overlay));
        if (f & 0x200) return int(standard_colour(p.ctx, 3));
        if (f & 0x100) return int(standard_colour(p.ctx, 2));
        if (f & 0x20) return int(standard_colour(p.ctx, 1));
        if (f & 0x10) return int(pal(p, pal_bar));
        return -1;
    });
}

}  // namespace

// A mode from the wrong family falls back to the format's default. Mode 3 on small cells becomes
// 6, and mode 1 becomes 5 with eight planes or 3 with fewer. A bitmap with mask 0 holds pixels and
// ignores the attribute's mode.
int graphic_draw_mode(int mode, const proto::graphic_format& f) {
    if (f.kind == proto::graphic_kind::small) return family_of(mode) == 3 ? mode : 6;
    if (f.kind == proto::graphic_kind::bitmap) {
        if (f.mask == 0) return 1;
        if (f.mask & proto::plane_mask_eight) return mode == 5 ? 5 : family_of(mode) == 2 ? mode : 5;
        return family_of(mode) == 2 ? mode : 3;
    }
    return mode;
}

// Turns the cell's bytes on their side: each byte holds one feature for all columns, and the
// result holds all features of one column. With width 8, 0x80 in b0 and in b10 gives column 0 the
// word 0x801. Twelve bytes must be readable at b.
line_cell line_cell_of(const uint8_t* b, int width, int mode) {
    line_cell c;
    const bool extended = b[8] || b[9] || b[10] || b[11];
    // Feature bit k's byte: b0-b9 in place, bit 10 from b11, bit 11 from b10.
    static constexpr int byte_of_bit[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10};
    for (int k = 0; k < 12; ++k) {
        if (k == 3) continue;  // no byte carries feature bit 3
        // In mode 6 byte 7 is an overlay character, so its bits must not be taken for features.
        if (k == 7 && mode == 6) continue;
        const uint8_t byte = b[byte_of_bit[k]];
        for (int col = 0; col < width && col < 8; ++col)
            if (column_bit(byte, col, width)) c.features[col] |= uint16_t(1 << k);
    }
    if (mode == 6 && b[7]) {
        c.overlay = b[7];
        for (int col = 0; col < width && col < 8; ++col) c.features[col] |= 7;
    }
    // These flags only record that a byte has some bit set, so line_run can pass over cells
    // without such features.
    if (b[4]) c.flags |= 0x10;
    if (b[5]) c.flags |= 0x20;
    if (b[6]) c.flags |= 0x40;
    if (extended) {
        if (b[8]) c.flags |= cf_frame;
        if (b[9]) c.flags |= cf_highlight;
        if (b[11]) c.flags |= cf_bottom;
        const bool second = b[4] || b[5] || b[6] || b[7] || b[10];
        if (second) c.flags |= cf_line3;
        if (b[10]) c.flags |= cf_line1;
    }
    return c;
}

// Builds each pixel's value from one bit per plane: a pixel set in planes 0 and 2 gets the value
// 5. Width and height are limited to the size of the pixel array before anything is written.
plane_cell plane_cell_of(const uint8_t* bytes, size_t size, uint8_t mask, int width, int height) {
    plane_cell pc;
    width = std::min(width, 8);
    height = std::min(height, 16);
    const bool eight = mask & proto::plane_mask_eight;
    for (int plane = 0; plane < 8; ++plane) {
        if (!eight && !(mask & (1 << plane))) continue;
        // A plane's place follows from its number, not from how many planes the mask selects, so
        // planes left out still take up room. A cell that ends early keeps the planes read so far.
        const size_t at = size_t(plane) * proto::plane_size;
        if (at + proto::plane_size > size) break;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                if (column_bit(bytes[at + size_t(r)], c, width)) pc.px[r][c].value |= uint16_t(1 << plane);
    }
    // Eight-plane cells return without tags, so their flags and overlay stay 0. A cell too short
    // for its tag bytes is likewise drawn from its planes alone.
    if (eight) return pc;
    const size_t tags = proto::bitmap_tag_offset(mask);
    if (tags + proto::tag_count > size) return pc;
    const uint8_t* t = bytes + tags;
    pc.overlay = t[0];
    auto every_row = [&](uint8_t cols, uint16_t flag) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                if (column_bit(cols, c, width)) pc.px[r][c].flags |= flag;
    };
    // The low three bits give the column and the high four the row, so 0x25 marks column 5, row 2.
    // Zero means no marker. Bit 3 belongs to neither, so 0x08 marks column 0, row 0.
    if (t[1]) {
        const int col = t[1] & 7, row = t[1] >> 4;
        if (col < width && row < height) pc.px[row][col].flags |= cf_marker;
    }
    every_row(t[2], cf_columns);
    every_row(t[3], cf_line1);
    every_row(t[4], cf_line2);
    every_row(t[5], cf_line3);
    every_row(t[6], cf_frame);
    // Bit r of each word stands for row r, so 0x8001 frames rows 0 and 15. Framed rows add to the
    // framed columns set above, while a highlight needs both its row bit and its column bit and so
    // covers only where they cross.
    const uint16_t frame_rows = get_u16le(t + 7), high_rows = get_u16le(t + 10);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            if (frame_rows >> r & 1) pc.px[r][c].flags |= cf_frame;
            if ((high_rows >> r & 1) && column_bit(t[9], c, width)) pc.px[r][c].flags |= cf_highlight;
        }
    return pc;
}

void graphic_cells_paint(cell_painter& p, const graphic_cell_ref* cells, size_t n, const proto::graphic_format& f) {
    if (!n) return;
    const std::vector<const graphic_cell_ref*> run = expand(cells, n);
    const int mode = graphic_draw_mode(p.mode, f);
    if (f.kind == proto::graphic_kind::small)
        line_run(p, run, mode);
    else if (f.kind == proto::graphic_kind::bitmap && f.mask == 0)
        pixel_run(p, run);
    else if (f.kind == proto::graphic_kind::bitmap)
        plane_run(p, run, f.mask, mode);
    // Moved only after painting, since the painters place everything from p.x. Two cells with
    // counts 3 and 1 at width 8 advance it by 32.
    p.x += int(run.size()) * p.ctx.cell.width;
}

}  // namespace ksx

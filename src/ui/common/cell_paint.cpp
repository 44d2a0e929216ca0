/*
 * Turns runs of character cells into drawing commands on a paint list. Cells come from a packet
 * stream or a window's stored grid; both routes set a position and an attribute on a shared
 * cell_painter, then gather same-looking characters in its pending run. Flushing the run paints
 * its background first and then its content: text, control glyphs, or widget glyphs when the
 * attribute asks for them. The painter holds colours, font and kind derived from the current
 * attribute, so a pending run must be flushed before the attribute changes, or it would be drawn
 * in the wrong style.
 */
#include "ui/common/cell_paint.h"

#include <algorithm>
#include <cstring>

#include "base/packet.h"
#include "ui/common/graphic_paint.h"

namespace ksx {
namespace {

// Palette entries the cell painters name.
enum : int {
    pal_text = 0,
    pal_light = 1,
    pal_face = 2,
    pal_bar = 3,
    pal_overlay = 8,
    pal_state = 24,
    pal_pressed_bg = 30,
    pal_pressed = 31,
    pal_box = 40,
    pal_shade_line = 47,
    pal_hatch = 65,
    pal_level_box = 68,
    pal_hatch_line = 75,
};

int cw(const cell_painter& p) { return p.ctx.cell.width; }
int ch(const cell_painter& p) { return p.ctx.cell.height; }
bool pressed(const cell_painter& p) { return (p.word & aw_pressed) != 0; }
// The user's no_gradient setting can turn off what the context allows; without settings the
// context's own flag decides alone.
bool gradients_on(const cell_painter& p) {
    return p.ctx.gradients && !(p.ctx.settings && p.ctx.settings->no_gradient);
}

// Multiplies before dividing so that the integer division keeps its precision: a channel of 255
// becomes 204, while a channel of 1 drops to 0.
uint32_t scaled80(uint32_t c) { return rgb(red_of(c) * 4 / 5, green_of(c) * 4 / 5, blue_of(c) * 4 / 5); }

// ---------------------------------------------------------------------------
// Backgrounds.

// The run's background: flat, or the gradient its shading bits choose.
void background(cell_painter& p, paint_rect r) {
    const uint32_t shade = p.word & aw_shading;
    paint_list& l = *p.out;
    const bool g = gradients_on(p);
    // The case with both edge bits has to be tested before the single ones, or it would be taken
    // for a top shade. Shading bits other than top and bottom end in the last branch, the
    // two-halves gradient.
    if (!shade)
        paint_fill(l, r, p.bg);
    else if ((shade & aw_shade_top) && (shade & aw_shade_bottom))
        gradient_fill_bands(l, p.ctx, r, p.bg, g);
    else if (shade & aw_shade_top)
        gradient_fill_top(l, p.ctx, r, p.bg, g);
    else if (shade & aw_shade_bottom)
        gradient_fill_bottom(l, p.ctx, r, p.bg, g);
    else
        gradient_fill_halves(l, p.ctx, r, p.bg, g);
}

// Three diagonal lines in palette 75, 3 pixels apart, falling one pixel a
// column across the area, through its vertical middle.
void hatch_lines(cell_painter& p, paint_rect r) {
    // With r.left 0, r.right 5 and a middle of 8, the centre line runs from (0, 6) to (5, 11).
    // Splitting the drop as w / 2 and w - w / 2 keeps it at exactly w pixels for odd widths too.
    const int w = r.width();
    const int mid = (r.top + r.bottom) / 2;
    std::vector<paint_point> pts;
    for (int o : {-3, 0, 3}) {
        pts.push_back({r.left, mid - w / 2 + o});
        pts.push_back({r.right, mid + (w - w / 2) + o});
    }
    paint_lines(*p.out, std::move(pts), palette_colour(p.ctx, pal_hatch_line));
}

// A fill in a palette colour; palette 65 is always hatched.
void area(cell_painter& p, paint_rect r, int colour) {
    paint_fill(*p.out, r, palette_colour(p.ctx, colour));
    if (colour == pal_hatch) hatch_lines(p, r);
}

// ---------------------------------------------------------------------------
// Small hex digits: the code font's glyphs 0x80-0x8F, 3 × 5 pixels, one
// row of three bits per line (bit 2 the leftmost).
constexpr uint8_t small_digits[16][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6},
    {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
};

// Glyph 0x80 + n drawn with its cell at (x, y), clipped to rows [top, bottom).
void small_digit(cell_painter& p, int x, int y, int n, int clip_top, int clip_bottom) {
    const int h = ch(p);
    // The digit sits in the lower half of its cell: with a height of 16 its five rows are y + 9 to
    // y + 13. A caller that wants it higher passes a smaller y, as code_glyph_draw does.
    const int row0 = y + h / 2 + 1;
    std::vector<paint_point> pts;
    for (int r = 0; r < 5; ++r) {
        const int yy = row0 + r;
        if (yy < clip_top || yy >= clip_bottom) continue;
        const uint8_t bits = small_digits[n & 15][r];
        for (int c = 0; c < 3;) {
            if (!(bits & (4 >> c))) {
                ++c;
                continue;
            }
            // Neighbouring set bits are joined into one horizontal segment, whose end e is one
            // past the last set column. Bits 7 give one segment from x + 2 to x + 5, bits 5 give
            // two segments one pixel wide.
            int e = c;
            while (e < 3 && (bits & (4 >> e))) ++e;
            pts.push_back({x + 2 + c, yy});
            pts.push_back({x + 2 + e, yy});
            c = e;
        }
    }
    paint_lines(*p.out, std::move(pts), p.fg);
}

// ---------------------------------------------------------------------------
// Text pieces.

void text_piece(cell_painter& p, int x, const uint8_t* chars, int n, int font, text_form form) {
    // The text is clipped to its own n cells, so a wide glyph cannot spill into the next piece. It
    // is drawn without an opaque background, which leaves the fill or gradient painted earlier
    // visible around the letters.
    const paint_rect clip{x, p.y, x + n * cw(p), p.y + ch(p)};
    paint_text(*p.out, x, p.y, clip, std::string(reinterpret_cast<const char*>(chars), size_t(n)), form, font,
               p.size, p.fg, false, p.bg, cw(p));
}

// One code-font cell: hex digits for 0-31 and 127, our digit glyph alone
// for 0x80-0x8F, else the face's character.
void code_cell(cell_painter& p, int x, uint8_t c, int font) {
    // A space passes all three tests without drawing, since the background already shows a blank
    // cell.
    if (c < 32 || c == 127) {
        code_glyph_draw(p, x, p.y, c);
    } else if (c >= 0x80 && c <= 0x8F) {
        // One digit is drawn here, the low four bits, in the lower half of the cell. The two-digit
        // form above is kept for the codes below 32 and 127.
        small_digit(p, x, p.y, c & 15, p.y + ch(p) / 2, p.y + ch(p));
    } else if (c != ' ') {
        text_piece(p, x, &c, 1, font, text_form::cells);
    }
}

// Length of a well-formed UTF-8 sequence at s (0 when none).
int utf8_sequence(const uint8_t* s, int n) {
    // Reads s[0] at once, so n must be at least 1. ASCII and continuation bytes match no lead
    // pattern and give 0, which callers take as "not a sequence".
    const uint8_t b = s[0];
    int len = 0;
    if ((b & 0xE0) == 0xC0) len = 2;
    else if ((b & 0xF0) == 0xE0) len = 3;
    else if ((b & 0xF8) == 0xF0) len = 4;
    else if ((b & 0xFC) == 0xF8) len = 5;
    else if ((b & 0xFE) == 0xFC) len = 6;
    // The length check comes before the loop, which would otherwise read past the n bytes. E2 82
    // AC gives 3, but E2 82 at the end of the run gives 0 and its bytes are then handled one by
    // one.
    if (!len || len > n) return 0;
    for (int i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return len;
}

// Splits the run into three sorts of piece: adjoining UTF-8 sequences, single control, blank or
// stray high bytes, and plain ASCII. A piece is placed by its byte index, because a cell stands
// for one byte even inside a longer sequence.
void paint_utf8_kind(cell_painter& p, const uint8_t* s, int n) {
    const int w = cw(p);
    int i = 0;
    while (i < n) {
        if (utf8_sequence(s + i, n - i)) {
            int e = i;
            while (e < n)
                if (const int l2 = utf8_sequence(s + e, n - e)) e += l2;
                else break;
            // utf8_run_paint draws at p.x, so the position is moved to the piece and put back
            // afterwards. The other branches compute their offsets from the run's start and rely
            // on p.x being unchanged.
            const int save = p.x;
            p.x = p.x + i * w;
            utf8_run_paint(p, s + i, e - i);
            p.x = save;
            i = e;
        } else if (s[i] <= 32 || s[i] >= 128) {
            code_cell(p, p.x + i * w, s[i], cf_code);
            ++i;
        } else {
            int e = i;
            while (e < n && s[e] > 32 && s[e] < 128) ++e;
            text_piece(p, p.x + i * w, s + i, e - i, cf_text, text_form::cells);
            i = e;
        }
    }
}

void paint_two_byte_kind(cell_painter& p, const uint8_t* s, int n) {
    const int w = cw(p);
    // Without a table of lead bytes no byte counts as a lead, and the run is treated as
    // single-byte text.
    auto lead = [&](uint8_t b) { return p.ctx.lead_bytes && p.ctx.lead_bytes[b]; };
    int i = 0;
    while (i < n) {
        // A pair is recognised by its first byte alone; the second is taken whatever its value.
        // Pairs in a row go out as one text call.
        if (lead(s[i]) && i + 1 < n) {
            int e = i;
            while (e + 1 < n && lead(s[e])) e += 2;
            text_piece(p, p.x + i * w, s + i, e - i, cf_text, text_form::two_byte);
            i = e;
        } else if (lead(s[i]) || s[i] < 33) {
            // Reached by a lead byte that is the last of the run and so has no partner, and by
            // control characters and blanks.
            code_cell(p, p.x + i * w, s[i], cf_code);
            ++i;
        } else {
            int e = i;
            while (e < n && !lead(s[e]) && s[e] >= 33) ++e;
            text_piece(p, p.x + i * w, s + i, e - i, cf_text, text_form::cells);
            i = e;
        }
    }
}

// Printable ASCII is grouped into one text call, while other bytes go cell by cell to code_cell.
// Both use the run's own font, unlike the UTF-8 and two-byte painters, which name fixed fonts.
void paint_code_kind(cell_painter& p, const uint8_t* s, int n) {
    const int w = cw(p);
    int i = 0;
    while (i < n) {
        if (s[i] < 32 || s[i] > 126) {
            code_cell(p, p.x + i * w, s[i], p.font);
            ++i;
        } else {
            int e = i;
            while (e < n && s[e] >= 32 && s[e] <= 126) ++e;
            text_piece(p, p.x + i * w, s + i, e - i, p.font, text_form::cells);
            i = e;
        }
    }
}

void paint_system_kind(cell_painter& p, const uint8_t* s, int n) {
    const int w = cw(p);
    // The printable characters as one text call, control characters blank.
    std::string text(reinterpret_cast<const char*>(s), size_t(n));
    bool any_control = false;
    for (char& c : text)
        if (uint8_t(c) < 32) {
            c = ' ';
            any_control = true;
        }
    // A run that is blank once its control characters are replaced needs no text call, as the
    // background has been painted already.
    if (text.find_first_not_of(' ') != std::string::npos)
        text_piece(p, p.x, reinterpret_cast<const uint8_t*>(text.data()), n, p.font, text_form::cells);
    // The text kind shares this painter but stops here, so its control characters stay blank; the
    // system kind goes on to draw them as line and arrow glyphs.
    if (!any_control || p.kind != cell_kind::system) return;
    for (int i = 0; i < n;) {
        if (s[i] >= 32) {
            ++i;
            continue;
        }
        // The return value is the number of cells used, at least 1, which keeps the loop moving.
        // It is larger for a stretch of hatch cells, drawn as one piece.
        i += control_glyph_draw(p, p.x + i * w, p.y, s + i, n - i);
    }
}

// ---------------------------------------------------------------------------
// Control glyphs.

struct glyph_pen {
    // Collects line segments as pairs of end points so that a glyph's strokes go out in one paint
    // call.
    cell_painter& p;
    bool bold;
    std::vector<paint_point> pts;
    void line(int x0, int y0, int x1, int y1) {
        pts.push_back({x0, y0});
        pts.push_back({x1, y1});
        if (!bold) return;
        // Bold makes the stroke three pixels thick by adding a copy on either side: above and
        // below for a horizontal line, left and right for vertical and slanted ones.
        if (y0 == y1) {
            pts.push_back({x0, y0 - 1}), pts.push_back({x1, y1 - 1});
            pts.push_back({x0, y0 + 1}), pts.push_back({x1, y1 + 1});
        } else {
            pts.push_back({x0 - 1, y0}), pts.push_back({x1 - 1, y1});
            pts.push_back({x0 + 1, y0}), pts.push_back({x1 + 1, y1});
        }
    }
    // Hands the collected points over, so it belongs after the glyph's last line.
    void done() { paint_lines(*p.out, std::move(pts), p.fg); }
};

void glyph_char(cell_painter& p, int x, int y, char c) {
    paint_text(*p.out, x, y, {x, y, x + cw(p), y + ch(p)}, std::string(1, c), text_form::cells, p.font, p.size,
               p.fg, false, p.bg, cw(p));
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t palette_colour(const paint_context& c, int index) {
    // A missing settings object or an index outside the palette gives colour 0 instead of reading
    // beyond the entries.
    if (!c.settings || index < 0 || index >= palette_size) return 0;
    return c.settings->palette.entries[index].colour;
}

// The 16 standard colours: fixed (PALETTE lines do not change them), with
// silver as 7 and grey as 8.
constexpr uint32_t standard_colours[16] = {
    rgb(0, 0, 0),     rgb(128, 0, 0),   rgb(0, 128, 0),   rgb(128, 128, 0), rgb(0, 0, 128),   rgb(128, 0, 128),
    rgb(0, 128, 128), rgb(192, 192, 192), rgb(128, 128, 128), rgb(255, 0, 0), rgb(0, 255, 0),   rgb(255, 255, 0),
    rgb(0, 0, 255),   rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 255, 255),
};

// Just the low four bits of n count, so 16 wraps round to 0. The context is not used, because
// these colours do not depend on the settings.
uint32_t standard_colour(const paint_context&, int n) { return standard_colours[n & 15]; }

// Combines the mode, underline and widget bits into a number from 1 to 9, or 0 when no mode bit is
// set. aw_mode_a wins over aw_mode_b, and without aw_widget the underline bits are ignored. For
// example, aw_mode_a with aw_widget and both underline bits gives 5.
int graphic_mode_of(uint32_t w) {
    const bool b2 = w & aw_underline, b3 = w & aw_underline2, b5 = w & aw_widget;
    if (w & aw_mode_a) {
        if (!b5) return 2;
        if (b2 && b3) return 5;
        if (b2) return 1;
        if (b3) return 4;
        return 3;
    }
    if (w & aw_mode_b) {
        if (!b5) return 6;
        // Here the first underline bit takes precedence, so both together give 9; there is no
        // separate mode for the pair as there is under aw_mode_a.
        if (b2) return 9;
        if (b3) return 8;
        return 7;
    }
    return 0;
}

// Pending characters are dropped, not painted; call painter_flush first if they should appear.
// Selecting the current attribute again refreshes the colours, font, kind and size after the
// settings or context have changed.
void painter_reset(cell_painter& p) {
    p.run.clear();
    p.extension = 0;
    attribute_select(p, p.word, p.code);
}

// Stores the attribute and works out the fields that depend on it, so that painting needs no
// further lookups. It does not flush: the caller must have emptied the pending run, as
// text_run_paint uses whatever attribute is current at that time.
void attribute_select(cell_painter& p, uint32_t word, uint16_t code) {
    // The code's own edge shading is added only if the word has neither halves shading nor the
    // pressed look, so those two keep their appearance.
    if (!(word & (aw_shade_halves | aw_pressed))) {
        if (code & ac_shade_bottom) word |= aw_shade_bottom;
        if (code & ac_shade_top) word |= aw_shade_top;
    }
    p.word = word;
    p.code = code;
    p.fg = palette_colour(p.ctx, attr_foreground(word));
    p.bg = palette_colour(p.ctx, attr_background(word));
    p.mode = graphic_mode_of(word);
    p.font = attr_font(word);
    // A font number beyond the table falls back to font 0, which also keeps the index into fonts
    // below in range.
    if (p.font >= cell_font_count) p.font = 0;
    const cell_font* fonts = p.ctx.settings ? p.ctx.settings->fonts : nullptr;
    const font_kind fk = fonts ? fonts[p.font].kind : font_kind::system;
    // The cast carries the number over unchanged, so font_kind values must agree with the
    // cell_kind values of the same meaning. The next two lines then replace the kind for code
    // fonts according to the character display setting.
    p.kind = cell_kind(fk);
    if (fk == font_kind::code && p.ctx.char_display == 1) p.kind = cell_kind::two_byte;
    if (fk == font_kind::code && p.ctx.char_display >= 2) p.kind = cell_kind::utf8;
    // The size class compares the context's cell height with the configured one, so a context with
    // taller cells than the settings selects the large font.
    const int normal_h = p.ctx.settings ? p.ctx.settings->cell.height : normal_cell.height;
    p.size = p.ctx.cell.height == normal_h ? font_size::normal
             : p.ctx.cell.height < normal_h ? font_size::small
                                            : font_size::large;
}

// The low bits of the code pick the word from the attribute table. The whole code is still passed
// on, because attribute_select reads its shading bits.
void attribute_select_code(cell_painter& p, uint16_t code) {
    const uint32_t word = p.ctx.settings ? p.ctx.settings->attributes[code & ac_index_mask] : 0;
    attribute_select(p, word, code);
}

void painter_flush(cell_painter& p) {
    if (p.run.empty()) return;
    // The run is painted from where it began, while the painter's position is already past it,
    // hence the save and restore. With cells 8 wide and three characters from column 2, painting
    // starts at 16 and p.x returns to 40.
    const int save_x = p.x, save_y = p.y;
    p.x = p.run_x;
    p.y = p.run_y;
    text_run_paint(p, reinterpret_cast<const uint8_t*>(p.run.data()), int(p.run.size()));
    p.run.clear();
    p.y = save_y;
    p.x = save_x;
}

void painter_move(cell_painter& p, int column, int line) {
    // Must come before the move: painter_chars records a start for an empty run only, so new
    // characters would otherwise be joined to the old run and drawn in the wrong place.
    painter_flush(p);
    p.x = column * cw(p);
    p.y = line * ch(p);
    // A negative last_line_y turns this check off. The flag is raised by the move itself, even if
    // nothing is written on that line afterwards.
    if (p.ctx.last_line_y >= 0 && p.y == p.ctx.last_line_y) p.tab_marks_dirty = true;
}

// Queues characters without painting them; they appear at the next painter_flush. The position
// advances at once, and there is no wrapping at the end of a line.
void painter_chars(cell_painter& p, uint8_t c, int count) {
    if (count <= 0) return;
    if (p.run.empty()) {
        p.run_x = p.x;
        p.run_y = p.y;
    }
    p.run.append(size_t(count), char(c));
    p.x += count * cw(p);
}

// Paints n cells at the current position and leaves p.x just after them. The background comes
// first because most text pieces are drawn transparently over it.
void text_run_paint(cell_painter& p, const uint8_t* s, int n) {
    if (n <= 0) return;
    const int w = cw(p), h = ch(p);
    const paint_rect r{p.x, p.y, p.x + n * w, p.y + h};
    const uint32_t word = p.word;
    paint_list& l = *p.out;
    if (word & aw_widget) {
        const uint32_t light = palette_colour(p.ctx, pal_light), dark = palette_colour(p.ctx, pal_bar);
        // In a widget word the underline bits choose the form of the widget and draw no underline:
        // the first selects widget glyphs byte by byte, the second an edged end piece. They are
        // tested in that order, so the first wins when both are set.
        if (word & aw_underline) {
            background(p, r);
            if (word & aw_button_middle)
                paint_line(l, r.left, r.bottom - 1, r.right, r.bottom - 1, palette_colour(p.ctx, pal_text));
            for (int i = 0; i < n; ++i) widget_glyph_draw(p, p.x + i * w, p.y, s[i]);
        } else if (word & aw_underline2) {
            background(p, r);
            // The first byte decides for the whole run which end is drawn: 8 closes the left side,
            // any other value the right. The middle pieces below have top and bottom edges alone,
            // so that the parts join into one button.
            const uint8_t side = s[0] == 8 ? side_left : side_right;
            paint_edge(l, r, pressed(p), uint8_t(side_top | side_bottom | side), light, dark);
        } else if (word & aw_button_middle) {
            background(p, r);
            paint_edge(l, r, pressed(p), side_top | side_bottom, light, dark);
            text_piece(p, p.x, s, n, p.font, text_form::cells);
        } else {
            background(p, r);
            text_piece(p, p.x, s, n, p.font, text_form::cells);
        }
        p.x += n * w;
        return;
    }
    background(p, r);
    switch (p.kind) {
        case cell_kind::utf8: paint_utf8_kind(p, s, n); break;
        case cell_kind::two_byte: paint_two_byte_kind(p, s, n); break;
        case cell_kind::code: paint_code_kind(p, s, n); break;
        case cell_kind::system:
        case cell_kind::text: paint_system_kind(p, s, n); break;
    }
    // Underlines come after the text, since opaque UTF-8 text would otherwise paint over them.
    const uint32_t line = palette_colour(p.ctx, pal_text);
    if (word & aw_underline) paint_line(l, r.left, r.bottom - 1, r.right, r.bottom - 1, line);
    if (word & aw_underline2) paint_line(l, r.left, r.bottom - 1, r.right, r.bottom - 1, line);
    p.x += n * w;
}

int utf8_run_paint(cell_painter& p, const uint8_t* bytes, int count) {
    const int w = cw(p);
    const paint_rect clip{p.x, p.y, p.x + count * w, p.y + ch(p)};
    // Shaded cells already hold their gradient; flat ones are cleared by
    // the opaque text (the rest of the cells blank).
    const bool opaque = !(p.word & aw_shading);
    // The text drawn is at most utf16_run_max UTF-16 characters (a
    // four-byte sequence makes two); the run stays count cells wide.
    int bytes_drawn = 0, units = 0;
    // Measures how many bytes fit the limit and stops before a sequence that would pass it, so
    // none is cut in half. A three-byte sequence adds 3 bytes and 1 unit, a four-byte one 4 bytes
    // and 2 units.
    while (bytes_drawn < count) {
        // A byte that starts no longer sequence counts as one, which also guarantees that the loop
        // advances.
        const int len = std::max(1, utf8_sequence(bytes + bytes_drawn, count - bytes_drawn));
        const int u = len == 4 ? 2 : 1;
        if (units + u > utf16_run_max) break;
        units += u;
        bytes_drawn += len;
    }
    paint_text(*p.out, p.x, p.y, clip, std::string(reinterpret_cast<const char*>(bytes), size_t(bytes_drawn)),
               text_form::utf8, cf_text, p.size, p.fg, opaque, p.bg, w);
    // The width is that of all count cells, even if less text was drawn. p.x is left alone; moving
    // on is up to the caller.
    return count * w;
}

int code_glyph_draw(cell_painter& p, int x, int y, uint8_t c) {
    const int h = ch(p);
    // The high digit goes to the upper left and the low digit to the lower right. With y 0 and a
    // height of 16, the high digit fills rows 3 to 7 and the low one rows 9 to 13, so 0x1F shows a
    // 1 above an F.
    small_digit(p, x - 1, y - 6, c >> 4 & 15, y + h / 8, y + h / 2);
    small_digit(p, x, y, c & 15, y + h / 2, y + h);
    return 1;
}

int control_glyph_draw(cell_painter& p, int x, int y, const uint8_t* chars, int count) {
    const int w = cw(p), h = ch(p);
    // The centre pixel is rounded to the left and upwards for even sizes: a cell 8 wide has cx at
    // x + 3. Neighbouring cells of the same size share this rule, so their lines meet.
    const int cx = x + (w - 1) / 2, cy = y + (h - 1) / 2;
    const uint8_t c = chars[0];
    glyph_pen g{p, p.font == cf_system_bold, {}};
    paint_list& l = *p.out;
    const int a = std::max(2, w / 4);  // arrowheads
    const int right = x + w, bottom = y + h;
    switch (c) {
        case 0: paint_ellipse(l, {cx - w / 2, cy - w / 2, cx - w / 2 + w, cy - w / 2 + w}, p.fg); break;
        // Codes 1, 2, 4 and 8 are arrows pointing right, down, left and up. The line comes in from
        // a cell edge and the head has its tip on the centre.
        case 1:
            g.line(x, cy, cx, cy);
            paint_triangle(l, {cx, cy}, {cx - a, cy - a}, {cx - a, cy + a}, p.fg);
            break;
        case 2:
            g.line(cx, y, cx, cy);
            paint_triangle(l, {cx, cy}, {cx - a, cy - a}, {cx + a, cy - a}, p.fg);
            break;
        // This and the other box-drawing codes up to 15 join strokes at the centre and carry them
        // to the cell edges, so that adjoining cells form unbroken frames.
        case 3: g.line(right, cy, cx, cy), g.line(cx, cy, cx, bottom); break;
        case 4:
            g.line(right, cy, cx, cy);
            paint_triangle(l, {cx, cy}, {cx + a, cy - a}, {cx + a, cy + a}, p.fg);
            break;
        case 5: g.line(x, cy, right, cy); break;
        case 6: g.line(x, cy, cx, cy), g.line(cx, cy, cx, bottom); break;
        case 7: g.line(x, cy, right, cy), g.line(cx, cy, cx, bottom); break;
        case 8:
            g.line(cx, cy, cx, bottom);
            paint_triangle(l, {cx, cy}, {cx - a, cy + a}, {cx + a, cy + a}, p.fg);
            break;
        // The end point of a line is exclusive, so an upward stroke has to end at y - 1 to cover
        // the cell's top row y.
        case 9: g.line(right, cy, cx, cy), g.line(cx, cy, cx, y - 1); break;
        case 10: g.line(cx, y, cx, bottom); break;
        case 11: g.line(cx, y, cx, bottom), g.line(cx, cy, right, cy); break;
        case 12: g.line(x, cy, cx, cy), g.line(cx, cy, cx, y - 1); break;
        case 13: g.line(x, cy, right, cy), g.line(cx, y, cx, cy); break;
        case 14: g.line(cx, y, cx, bottom), g.line(x, cy, cx, cy); break;
        case 15: g.line(x, cy, right, cy), g.line(cx, y, cx, bottom); break;
        case 16:
        case 17:
        case 18: g.line(right - 2, y, right - 2, bottom); break;
        case 21: g.line(cx, bottom - 1, cx, bottom - 1 - h / 4); break;
        case 22: g.line(cx, bottom - 1, cx, bottom - 1 - h / 2); break;
        case 23: glyph_char(p, x, y, '+'); break;
        case 24: paint_fill(l, {x, cy - 1, right, cy + 2}, p.fg); break;
        case 25: paint_fill(l, {cx - 1, y, cx + 2, bottom}, p.fg); break;
        case 26: {
            // A run of 26s is hatched whole: lines where x + y is a multiple
            // of 8 in window pixels, rising to the right.
            int k = 1;
            while (k < count && chars[k] == 26) ++k;
            const paint_rect r{x, y, x + k * w, bottom};
            std::vector<paint_point> pts;
            // Rounds left + top up to a multiple of 8, the first diagonal that can touch the area:
            // a sum of 10 gives 16. Using window coordinates instead of the run's own makes the
            // hatching of separate runs line up.
            const int s0 = (r.left + r.top + 7) / 8 * 8;
            for (int s = s0; s <= r.right - 1 + r.bottom - 1; s += 8) {
                // On a diagonal y is s - x, so these bounds keep both x and y inside the area. The
                // second point lies one step past x1 because line ends are exclusive.
                const int x0 = std::max(r.left, s - (r.bottom - 1));
                const int x1 = std::min(r.right - 1, s - r.top);
                if (x0 > x1) continue;
                pts.push_back({x0, s - x0});
                pts.push_back({x1 + 1, s - x1 - 1});
            }
            paint_lines(l, std::move(pts), p.fg);
            // Returns the whole stretch so that the caller skips it. The pen is still empty here,
            // so leaving without done() loses nothing.
            return k;
        }
        case 27:
            glyph_char(p, x, y, '=');
            g.line(x + 1, y + h / 4 + 2, cx, y + h / 4);
            g.line(cx, y + h / 4, right - 1, y + h / 4 + 2);
            break;
        case 28: glyph_char(p, x, y, '>'); break;
        case 29:
            paint_fill(l, {x + 1, bottom - 4, x + 3, bottom - 2}, p.fg);
            paint_fill(l, {right - 3, bottom - 4, right - 1, bottom - 2}, p.fg);
            break;
        case 30:
            // Two copies one row apart make the roof-shaped stroke two pixels thick.
            for (int d = 0; d < 2; ++d) {
                g.line(x + 1, cy + 1 + d, cx, y + h / 4 + d);
                g.line(cx, y + h / 4 + d, right - 1, cy + 1 + d);
            }
            break;
        case 31:
            g.line(x + 1, cy, cx - 1, bottom - h / 4);
            g.line(cx - 1, bottom - h / 4, right - 1, y + h / 4);
            break;
        default: break;  // 19, 20: nothing
    }
    // The pen's strokes are sent last, after the triangles, fills and characters that were emitted
    // directly.
    g.done();
    return 1;
}

namespace {

// Level marks: the level shade (0 none, else palette 42-46) and the state
// colour (-1 none, else a palette entry) of a widget code; false when the
// code is not one.
bool level_mark(uint8_t code, int& shade, int& state) {
    static constexpr uint8_t none_row[] = {46, 58, 36, 35, 62};
    for (int i = 0; i < 5; ++i)
        if (code == none_row[i]) {
            // The position in the list gives the shade: 46 yields palette 42 and 62 yields palette
            // 46.
            shade = 42 + i;
            state = -1;
            return true;
        }
    struct row {
        int first, colour;
    };
    // A row covers its first code and the next five of the same parity. Rows 20 and 21 therefore
    // interleave without clashing, as do 132 and 133.
    static constexpr row rows[] = {{20, pal_state}, {21, pal_bar}, {132, pal_level_box}, {133, pal_hatch}};
    for (const row& r : rows) {
        const int d = code - r.first;
        if (d >= 0 && d <= 10 && d % 2 == 0) {
            // The first code of a row has a state but no shade; later ones step through 42 to 46.
            // Code 26 is 6 past 20, so it gets shade 44 and state colour 24.
            shade = d == 0 ? 0 : 41 + d / 2;
            state = r.colour;
            return true;
        }
    }
    return false;
}

// The colour of a right-edge block by the code's group (65, 24, 3, 68).
int block_colour(uint8_t code) {
    // The upper four bits name the group: 162 is 0xA2 and takes palette 24. The codes 194, 199 and
    // 201 are in group 0xC and reach the default.
    switch (code >> 4) {
        case 0x9: return pal_hatch;
        case 0xA: return pal_state;
        case 0xB: return pal_bar;
        default: return pal_level_box;
    }
}

void tree_left(cell_painter& p, int x, int y, bool closed, uint32_t pen) {
    const int w = cw(p), m = ch(p) / 2;
    // The box is sized from the cell width rounded up to an even number, which gives it a centre
    // column. tree_right uses the same arithmetic, and both must change together or the halves
    // will not meet.
    const int s = (w + 1) & ~1, k = s / 2;
    std::vector<paint_point> pts = {{x + 1, y + m - k},     {x + 1, y + m + k + 1}, {x + 1, y + m - k},
                                    {x + w, y + m - k},     {x + 1, y + m + k},     {x + w, y + m + k},
                                    {x + 3, y + m},         {x + w, y + m}};
    // The extra vertical stroke turns the minus into a plus. It stands in the middle of the
    // finished box: with a width of 8 the sides are at x + 1 and x + 9 and the stroke at x + 5.
    if (closed) {
        pts.push_back({x + k + 1, y + m - k + 2});
        pts.push_back({x + k + 1, y + m + k - 1});
    }
    paint_lines(*p.out, std::move(pts), pen);
}

void tree_right(cell_painter& p, int x, int y, uint32_t pen) {
    const int w = cw(p), m = ch(p) / 2;
    const int s = (w + 1) & ~1, k = s / 2;
    // For an odd width the right side moves out by one pixel to match the rounded-up box, and the
    // middle bar is carried on towards it below.
    const int r = x + (w & 1);
    paint_polyline(*p.out, {{x, y + m - k}, {r + 1, y + m - k}, {r + 1, y + m + k}, {x - 2, y + m + k}}, pen);
    if (w & 1) paint_line(*p.out, x, y + m, r + 1, y + m, pen);
}

}  // namespace

void widget_glyph_draw(cell_painter& p, int x, int y, uint8_t code) {
    const int w = cw(p), h = ch(p);
    // These proportions place the strokes at any cell height. For 16 rows m is 8, f is 3 and q is
    // 2, so high is y + 4 and low is y + 12.
    const int m = h / 2, f = h / 5, q = (m - f) / 2;
    const int high = y + m - 2 * q, low = y + m + 2 * q;
    paint_list& l = *p.out;
    const uint32_t c0 = palette_colour(p.ctx, pal_text), c1 = palette_colour(p.ctx, pal_light);
    const uint32_t line = pressed(p) ? palette_colour(p.ctx, pal_pressed) : c0;
    const uint32_t bar = palette_colour(p.ctx, pressed(p) ? pal_pressed : pal_bar);
    const bool boxed = p.word & aw_underline2;
    auto raised_box = [&](int fill) {
        paint_fill(l, {x + 1, y + 1, x + w - 1, y + h - 1}, palette_colour(p.ctx, fill));
        paint_lines(l, {{x + w - 1, y}, {x + w - 1, y + h}, {x, y + h - 1}, {x + w, y + h - 1}}, c0);
        paint_lines(l, {{x, y}, {x + w - 1, y}, {x, y}, {x, y + h - 1}}, c1);
    };
    auto text_line = [&]() { paint_line(l, x + w - 2, y, x + w - 2, y + h, p.fg); };
    auto frame = [&](paint_rect r, uint32_t c) {
        paint_polyline(l, {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1},
                           {r.left, r.top}},
                       c);
    };
    auto right_block = [&](int colour) { area(p, {x + w - 4, y + 1, x + w - 1, y + h}, colour); };
    // The box goes in first because its fill covers nearly the whole cell and would hide a glyph
    // drawn earlier.
    if (boxed) raised_box(pal_box);

    int shade = 0, state = 0;
    // Level marks are tested before the switch, so codes such as 20 to 31, 35, 36 and 46 do not
    // get that far.
    if (level_mark(code, shade, state)) {
        const int band_right = x + 1 + (w + 1) / 3;
        if (shade) paint_fill(l, {x + 1, y, band_right, y + h}, palette_colour(p.ctx, shade));
        // The state colour starts one pixel further right than the shade, which leaves the shade
        // visible as a thin strip on its left.
        if (state >= 0) area(p, {x + 2, y, band_right, y + h}, state);
        text_line();
        return;
    }
    switch (code) {
        case 1:
            if (pressed(p)) {
                paint_fill(l, {x, y, x + w, y + h}, palette_colour(p.ctx, pal_face));
                paint_fill(l, {x + 1, y + 2, x + w - 4, y + h - 2}, palette_colour(p.ctx, pal_bar));
            }
            // The triangle's size follows the cell width: at 8 wide the tip is at x + 3 and the
            // base reaches 3 pixels above and below the middle. Code 4 is the mirrored form.
            paint_triangle(l, {x + w - 5, y + m}, {x, y + m - (w - 5)}, {x, y + m + (w - 5)}, c0);
            paint_line(l, x + w - 2, y, x + w - 2, y + h, c0);
            frame({x, y + 1, x + w - 3, y + h - 1}, c0);
            return;
        case 4:
            if (pressed(p)) {
                paint_fill(l, {x, y, x + w, y + h}, palette_colour(p.ctx, pal_face));
                paint_fill(l, {x + 3, y + 1, x + w - 2, y + h - 2}, palette_colour(p.ctx, pal_bar));
            }
            paint_triangle(l, {x + 3, y + m}, {x + w - 2, y + m - (w - 5)}, {x + w - 2, y + m + (w - 5)}, c0);
            frame({x + 2, y + 1, x + w - 1, y + h - 1}, c0);
            return;
        case 2:
        case 3:
        case 8:
        case 9: {
            // These are half triangles that meet at a cell border: 2 and 8 lean on the right edge,
            // 3 and 9 on the left. A 2 followed by a 3 makes one triangle pointing down, an 8
            // followed by a 9 one pointing up.
            const int k = w / 4;
            const bool right_side = code == 2 || code == 8;
            const int cx = right_side ? x + w - 1 : x;
            const int dx = right_side ? -2 * k : 2 * k;
            const int cy = code <= 3 ? y + m - k : y + m + k;
            const int oy = code <= 3 ? y + m + k : y + m - k;
            paint_triangle(l, {cx, cy}, {cx + dx, cy}, {cx, oy}, bar);
            return;
        }
        case 16:
        case 17:
        case 18:
        case 19: {
            static constexpr int fills[] = {pal_level_box, pal_face, pal_state, pal_hatch};
            area(p, {x + 2, y + 1, x + w - 2, y + h - 1}, fills[code - 16]);
            paint_lines(l, {{x + w - 2, y}, {x + w - 2, y + h}, {x, y + h - 1}, {x + w - 1, y + h - 1}}, c0);
            paint_lines(l, {{x + 1, y}, {x + w - 2, y}, {x + 1, y}, {x + 1, y + h - 1}}, c1);
            return;
        }
        case 33:
            // A boxed glyph already has its box from above; painting it again would replace its
            // colour.
            if (!boxed) raised_box(pal_hatch_line);
            return;
        case 34:
        case 39: tree_right(p, x, y, bar); return;
        case 43:
        case 171:
        case 187: tree_left(p, x, y, true, bar); return;
        case 45:
        case 173:
        case 189: tree_left(p, x, y, false, bar); return;
        case 146:
        case 151:
        case 162:
        case 167:
        case 178:
        case 183:
        case 194:
        case 199:
            // The block is laid down before the tree half, so the box outline stays visible where
            // they overlap.
            right_block(block_colour(code));
            tree_right(p, x, y, bar);
            return;
        case 153:
        case 169:
        case 185:
        case 201: right_block(block_colour(code)); return;
        case 40:
        case 168:
        case 184: paint_fill(l, {x + w - 3, y + m - 1, x + w, y + m + 2}, bar); return;
        case 91:
        case 219:
        case 235: paint_fill(l, {x + w - 4, y + m - 2, x + w, y + m + 3}, bar); return;
        case 93:
        case 205:
        case 221:
        case 237:
        case 253:
            // Adds the last column to the square begun by code 91 in the cell before: 4 pixels
            // there and 1 here make it 5 by 5.
            paint_fill(l, {x, y + m - 2, x + 1, y + m + 3}, bar);
            if (code != 93) {
                static constexpr int blocks[] = {pal_hatch, pal_state, pal_bar, pal_level_box};
                // The codes are 16 apart, so 205, 221, 237 and 253 give entries 0 to 3.
                // block_colour would not do here, because these codes pair colours with their
                // upper four bits differently.
                right_block(blocks[(code - 205) / 16]);
            }
            return;
        case 48: paint_line(l, x, y + h - f - 1, x + w, y + h - f - 1, line); return;
        case 49: paint_line(l, x, y + f, x + w, y + f, line); return;
        // The slanted part reaches q pixels into the next cell, and codes 94 and 95 draw the same
        // slant from the other side. Each cell thus redraws its share after its background has
        // been filled. Codes 88 and 120 lay both slants over each other to form a crossing.
        case 47: paint_polyline(l, {{x, low}, {x + w - q, low}, {x + w + q, high}}, line); return;
        case 92: paint_polyline(l, {{x, high}, {x + w - q, high}, {x + w + q, low}}, line); return;
        case 94: paint_polyline(l, {{x + w - 1, high}, {x + q, high}, {x - q, low}}, line); return;
        case 95: paint_polyline(l, {{x + w - 1, low}, {x + q, low}, {x - q, high}}, line); return;
        case 88:
            paint_polyline(l, {{x + w - 1, high}, {x + q, high}, {x - q, low}}, line);
            paint_polyline(l, {{x + w - 1, low}, {x + q, low}, {x - q, high}}, line);
            return;
        case 120:
            paint_polyline(l, {{x, low}, {x + w - q, low}, {x + w + q, high}}, line);
            paint_polyline(l, {{x, high}, {x + w - q, high}, {x + w + q, low}}, line);
            return;
        default: break;
    }
    if (code >= 64 && code <= 71) {
        // Horizontal ruler ticks: the code gives the pixel column, in steps of 2 once the cell is
        // at least 9 wide. Code 67 in a cell 10 wide puts the tick at x + 6. The group from 96 has
        // the same positions with shorter ticks.
        const int n = (code - 64) * (w >= 9 ? 2 : 1);
        paint_line(l, x + n, y + h - 2, x + n, y + h - 2 - m, line);
    } else if (code >= 96 && code <= 103) {
        const int n = (code - 96) * (w >= 9 ? 2 : 1);
        paint_line(l, x + n, y + h - 2, x + n, y + h - 2 - q, line);
    } else if ((code >= 72 && code <= 87) || (code >= 104 && code <= 119)) {
        // Vertical ruler ticks, leading left from a line near the right edge at the row the code
        // gives. In a cell 8 wide and 16 high, long ticks end at x + 1 and short ones at x + 3.
        const bool long_tick = code <= 87;
        const int n = (code - (long_tick ? 72 : 104)) * (h >= 17 ? 2 : 1);
        const int to = long_tick ? x + w - w / 2 - 3 : x + w - q - 3;
        paint_line(l, x + w - 2, y, x + w - 2, y + h, line);
        paint_line(l, x + w - 2, y + n, to, y + n, line);
    } else if (code >= 121 && code <= 128) {
        if (pressed(p)) paint_fill(l, {x, y, x + w, y + h}, palette_colour(p.ctx, pal_pressed_bg));
        // A horizontal bar filled from the left, as many pixels wide as the code is above 120: 124
        // fills 4 pixels. The range allows widths from 1 to 8.
        paint_fill(l, {x, y + m - f, x + code - 120, y + m + f}, palette_colour(p.ctx, pressed(p) ? pal_pressed : pal_text));
    } else if ((code >= 224 && code <= 231) || (code >= 240 && code <= 247)) {
        // The two code groups give the lower and upper half of the 16 standard colours, so 226
        // selects 2 and 242 selects 10.
        const int n = code >= 240 ? 8 + (code & 7) : code & 7;
        paint_line(l, x + w - 2, y, x + w - 2, y + h, c1);
        paint_line(l, x + 2, y, x + 2, y + h, c0);
        paint_fill(l, {x + 3, y, x + w - 2, y + h}, standard_colour(p.ctx, n));
    }
}

// ---------------------------------------------------------------------------
// Gradient painters.

void gradient_fill_halves(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool g) {
    if (!g) return paint_fill(l, r, bg);
    // The background colour is used on both sides of the middle, so the halves meet without a
    // visible step. An odd height gives the extra row to the lower half.
    const int mid = r.top + r.height() / 2;
    paint_gradient(l, {r.left, r.top, r.right, mid}, palette_colour(c, pal_light), bg);
    paint_gradient(l, {r.left, mid, r.right, r.bottom}, bg, scaled80(bg));
}

void gradient_fill_bottom(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool g) {
    const uint32_t band = palette_colour(c, pal_shade_line);
    if (!g) {
        // Without gradients the shade shrinks to a line two pixels high, which still marks the
        // edge.
        paint_fill(l, {r.left, r.top, r.right, r.bottom - 2}, bg);
        paint_fill(l, {r.left, r.bottom - 2, r.right, r.bottom}, band);
        return;
    }
    // The gradient takes the bottom quarter: 4 of 16 rows. It starts from the background colour,
    // so it continues the flat part above.
    const int q = r.bottom - r.height() / 4;
    paint_fill(l, {r.left, r.top, r.right, q}, bg);
    paint_gradient(l, {r.left, q, r.right, r.bottom}, bg, band);
}

void gradient_fill_top(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool g) {
    const uint32_t band = palette_colour(c, pal_shade_line);
    if (!g) {
        paint_fill(l, {r.left, r.top, r.right, r.top + 2}, band);
        paint_fill(l, {r.left, r.top + 2, r.right, r.bottom}, bg);
        return;
    }
    // The top shade is a little shorter than the bottom one, a fifth of the height: 3 of 16 rows.
    const int fifth = r.top + r.height() / 5;
    paint_gradient(l, {r.left, r.top, r.right, fifth}, band, bg);
    paint_fill(l, {r.left, fifth, r.right, r.bottom}, bg);
}

void gradient_fill_bands(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool g) {
    const uint32_t band = palette_colour(c, pal_shade_line);
    if (!g) {
        paint_fill(l, {r.left, r.top, r.right, r.top + 2}, band);
        paint_fill(l, {r.left, r.top + 2, r.right, r.bottom - 2}, bg);
        paint_fill(l, {r.left, r.bottom - 2, r.right, r.bottom}, band);
        return;
    }
    // The same proportions as the single-edge painters, so a cell with both shades lines up with
    // neighbours that have one. Of 16 rows, 3 fade in, 9 are flat and 4 fade out.
    const int fifth = r.top + r.height() / 5, q = r.bottom - r.height() / 4;
    paint_gradient(l, {r.left, r.top, r.right, fifth}, band, bg);
    paint_fill(l, {r.left, fifth, r.right, q}, bg);
    paint_gradient(l, {r.left, q, r.right, r.bottom}, bg, band);
}

// ---------------------------------------------------------------------------
// Streams and windows.

namespace {

struct stream_ctx {
    // Carries the painter and format through the untyped pointer of the sink callbacks. The
    // painter is borrowed and must outlive the read.
    cell_painter* p;
    proto::graphic_format format;
};

void sink_attribute(void* c, uint16_t word) {
    cell_painter& p = *static_cast<stream_ctx*>(c)->p;
    // Characters already queued belong to the old attribute and must be painted before the new one
    // replaces its colours and font.
    painter_flush(p);
    attribute_select_code(p, word);
}
void sink_position(void* c, int column, int line) { painter_move(*static_cast<stream_ctx*>(c)->p, column, line); }
void sink_chars(void* c, uint8_t ch, int count) { painter_chars(*static_cast<stream_ctx*>(c)->p, ch, count); }
void sink_graphic(void* c, const uint8_t* cell, size_t n, int count) {
    stream_ctx& sc = *static_cast<stream_ctx*>(c);
    // Queued text is painted first, which keeps the drawing order the same as the order in the
    // stream.
    painter_flush(*sc.p);
    const graphic_cell_ref ref{cell, n, count, 0};
    graphic_cells_paint(*sc.p, &ref, 1, sc.format);
}

}  // namespace

bool content_stream_paint(cell_painter& p, const uint8_t* stream, size_t size, const proto::graphic_format& format) {
    stream_ctx sc{&p, format};
    proto::content_sink sink{&sc, sink_attribute, sink_position, sink_chars, sink_graphic};
    proto::content_read_state st;
    // The reader starts from the painter's extension and attribute code, and the extension is
    // stored back afterwards, so content spread over several calls continues where it left off.
    st.extension = p.extension;
    st.attribute = p.code;
    packet_reader r(stream, size);
    const bool ok = proto::content_stream_read(r, st, sink, format);
    // Runs whether or not the read succeeded, so characters queued before a failure are still
    // painted and none stay behind for the next call.
    painter_flush(p);
    p.extension = st.extension;
    return ok;
}

void window_cells_paint(cell_painter& p, const proto::model_window& w, int col0, int line0, int col1, int line1) {
    // The end column and line are exclusive. After clamping to the grid, a range that lies outside
    // it is empty and paints nothing.
    col0 = std::max(col0, 0);
    line0 = std::max(line0, 0);
    col1 = std::min(col1, w.grid_w);
    line1 = std::min(line1, w.grid_h);
    std::vector<graphic_cell_ref> refs;
    for (int y = line0; y < line1; ++y) {
        int x = col0;
        while (x < col1) {
            const proto::model_cell c = w.cell(x, y);
            // The move flushes what is pending, so the attribute can be changed right after it.
            // The order of these two calls matters.
            painter_move(p, x, y);
            attribute_select_code(p, c.attr);
            int e = x;
            if (c.graphic) {
                refs.clear();
                while (e < col1) {
                    const proto::model_cell d = w.cell(e, y);
                    // A batch ends at the first cell of the other sort or with another attribute,
                    // since one paint call works with a single attribute.
                    if (!d.graphic || d.attr != c.attr) break;
                    const auto it = w.graphics.find(y * proto::model_max_extent + e);
                    // Stands in for a graphic cell that has no stored data, as zero bytes of the
                    // format's length. It is static because refs keeps the pointer until the batch
                    // is painted; the other entries point into w.graphics, which must not change
                    // meanwhile.
                    static const uint8_t empty[proto::graphic_cell_max] = {};
                    if (it != w.graphics.end())
                        refs.push_back({it->second.data(), it->second.size(), 1, d.ch});
                    else
                        refs.push_back({empty, proto::graphic_cell_bytes(w.gformat), 1, d.ch});
                    ++e;
                }
                graphic_cells_paint(p, refs.data(), refs.size(), w.gformat);
            } else {
                while (e < col1) {
                    const proto::model_cell d = w.cell(e, y);
                    if (d.graphic || d.attr != c.attr) break;
                    painter_chars(p, d.ch, 1);
                    ++e;
                }
                // Paints the batch before the attribute changes for the next one, and leaves no
                // text queued when the function returns.
                painter_flush(p);
            }
            // The first cell of a batch matches itself, so e is at least x + 1 and the loop moves
            // forward.
            x = e;
        }
    }
}

}  // namespace ksx

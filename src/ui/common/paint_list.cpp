/*
 * Builds drawing primitives, appends them to a list in call order, and prints such a list as text.
 * Each builder fills the fields its kind needs, leaves the rest at their defaults and moves the
 * result into the list. Fills and gradients without area and line sets under two points are
 * dropped; the other builders append what they are given. The text form leaves out some fields, so
 * two lists with equal text can still differ.
 */
#include "ui/common/paint_list.h"

#include <cstdio>
#include <utility>

namespace ksx {

void paint_fill(paint_list& l, paint_rect r, uint32_t colour) {
    // An empty or inverted rectangle adds nothing: {5,0,5,10} has no width. Callers can pass the
    // result of a clip without testing it first.
    if (r.right <= r.left || r.bottom <= r.top) return;
    paint_prim p;
    p.kind = prim_kind::fill;
    p.rect = r;
    p.colour = colour;
    l.prims.push_back(std::move(p));
}

void paint_line(paint_list& l, int x0, int y0, int x1, int y1, uint32_t colour) {
    // One line is a set with a single pair, so it needs no kind of its own. Equal end points still
    // count as two points and are appended.
    paint_lines(l, {{x0, y0}, {x1, y1}}, colour);
}

void paint_lines(paint_list& l, std::vector<paint_point> pairs, uint32_t colour) {
    if (pairs.size() < 2) return;
    paint_prim p;
    p.kind = prim_kind::lines;
    p.colour = colour;
    // The vector came in by value, so moving it here spares a second copy of the points.
    p.points = std::move(pairs);
    l.prims.push_back(std::move(p));
}

void paint_polyline(paint_list& l, std::vector<paint_point> points, uint32_t colour) {
    // n points make n - 1 segments, so a single point draws nothing. The path stays open unless
    // the caller repeats the first point at the end.
    if (points.size() < 2) return;
    paint_prim p;
    p.kind = prim_kind::polyline;
    p.colour = colour;
    p.points = std::move(points);
    l.prims.push_back(std::move(p));
}

void paint_triangle(paint_list& l, paint_point a, paint_point b, paint_point c, uint32_t colour) {
    paint_prim p;
    p.kind = prim_kind::triangle;
    p.colour = colour;
    p.points = {a, b, c};
    l.prims.push_back(std::move(p));
}

void paint_edge(paint_list& l, paint_rect r, bool sunken, uint8_t sides, uint32_t light, uint32_t dark) {
    paint_prim p;
    p.kind = prim_kind::edge;
    p.rect = r;
    p.sunken = sunken;
    // An OR of the side bits: 3 is left and top, 15 the whole frame.
    p.sides = sides;
    p.colour = light;
    p.colour2 = dark;
    l.prims.push_back(std::move(p));
}

void paint_gradient(paint_list& l, paint_rect r, uint32_t top, uint32_t bottom) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    paint_prim p;
    p.kind = prim_kind::gradient;
    p.rect = r;
    p.colour = top;
    p.colour2 = bottom;
    l.prims.push_back(std::move(p));
}

void paint_ellipse(paint_list& l, paint_rect r, uint32_t colour) {
    paint_prim p;
    p.kind = prim_kind::ellipse;
    p.rect = r;
    p.colour = colour;
    l.prims.push_back(std::move(p));
}

void paint_text(paint_list& l, int x, int y, paint_rect clip, std::string text, text_form form, int font,
                font_size size, uint32_t colour, bool opaque, uint32_t background, int cell_w) {
    paint_prim p;
    p.kind = prim_kind::text;
    // Only a position: right and bottom repeat x and y, so this rectangle has no area. The extent
    // of the text is bounded by clip.
    p.rect = {x, y, x, y};
    p.clip = clip;
    p.text = std::move(text);
    p.form = form;
    p.font = font;
    p.size = size;
    p.colour = colour;
    p.opaque = opaque;
    // Stored even for transparent text, where opaque being false tells the reader to ignore it.
    p.colour2 = background;
    p.cell_w = cell_w;
    l.prims.push_back(std::move(p));
}

void paint_pixels(paint_list& l, paint_rect r, std::vector<uint32_t> pixels) {
    paint_prim p;
    p.kind = prim_kind::pixels;
    // The block must hold width × height values for r: {0,0,4,2} takes 8, the first 4 being the
    // top row.
    p.rect = r;
    p.pixels = std::move(pixels);
    l.prims.push_back(std::move(p));
}

namespace {

std::string rect_text(const paint_rect& r) {
    // Four ints of at most 11 characters, five punctuation marks and the end byte come to 50, so
    // the buffer holds every value.
    char b[64];
    std::snprintf(b, sizeof b, "(%d,%d,%d,%d)", r.left, r.top, r.right, r.bottom);
    return b;
}

std::string colour_text(uint32_t c) {
    char b[16];
    // The mask drops the top byte, which keeps the output at six digits: 0xFF prints as #0000ff.
    std::snprintf(b, sizeof b, "#%06x", unsigned(c & 0xFFFFFF));
    return b;
}

std::string points_text(const std::vector<paint_point>& pts) {
    std::string s;
    for (const paint_point& p : pts) {
        char b[32];
        std::snprintf(b, sizeof b, " %d,%d", p.x, p.y);
        s += b;
    }
    return s;
}

std::string escaped(const std::string& t) {
    std::string s;
    // Unsigned, so that byte 0xE4 prints as \xe4; a negative char would be widened to ffffffe4. A
    // line break becomes \x0a, which keeps each primitive on one line, and the backslash is
    // escaped so that it can't be taken for the start of an escape.
    for (unsigned char c : t) {
        if (c >= 32 && c < 127 && c != '\\') {
            s += char(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

}  // namespace

std::string paint_list_text(const paint_list& l) {
    std::string out;
    for (const paint_prim& p : l.prims) {
        switch (p.kind) {
            case prim_kind::fill: out += "fill " + rect_text(p.rect) + " " + colour_text(p.colour); break;
            case prim_kind::lines: out += "lines " + colour_text(p.colour) + points_text(p.points); break;
            case prim_kind::polyline: out += "polyline " + colour_text(p.colour) + points_text(p.points); break;
            case prim_kind::triangle: out += "triangle " + colour_text(p.colour) + points_text(p.points); break;
            case prim_kind::ellipse: out += "ellipse " + rect_text(p.rect) + " " + colour_text(p.colour); break;
            // The word sunken or raised stands in place of a kind name. The light and dark colours
            // are not printed.
            case prim_kind::edge:
                out += std::string(p.sunken ? "sunken " : "raised ") + rect_text(p.rect) + " sides " +
                       std::to_string(p.sides);
                break;
            case prim_kind::gradient:
                out += "gradient " + rect_text(p.rect) + " " + colour_text(p.colour) + " " + colour_text(p.colour2);
                break;
            // The background appears only for opaque text, and the cells form gets no suffix. Font
            // size and cell width are not printed.
            case prim_kind::text:
                out += "text " + std::to_string(p.rect.left) + "," + std::to_string(p.rect.top) + " clip " +
                       rect_text(p.clip) + " font " + std::to_string(p.font) + " " + colour_text(p.colour) +
                       (p.opaque ? " on " + colour_text(p.colour2) : std::string()) + " \"" + escaped(p.text) + "\"";
                if (p.form == text_form::utf8) out += " utf8";
                if (p.form == text_form::two_byte) out += " two-byte";
                break;
            case prim_kind::pixels: out += "pixels " + rect_text(p.rect); break;
        }
        out += "\n";
    }
    return out;
}

}  // namespace ksx

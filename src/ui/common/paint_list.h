// A paint list: the drawing of a window's cells as plain primitives in the
// window's pixels. The cell painters (cell_paint, graphic_paint) write it
// without a toolkit, so every rule of cell drawing is checked as data; a
// view runs it with its own painter (the Qt view into a window's image).
//
// Coordinates are pixels of the window's client area. A rectangle is
// {left, top, right, bottom} with right and bottom excluded. A line is one
// pixel wide and excludes its end point. Colours are 0x00RRGGBB.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct paint_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const paint_rect&) const = default;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
struct paint_point {
    int x = 0, y = 0;
    bool operator==(const paint_point&) const = default;
};

enum class prim_kind : uint8_t {
    fill,      // rect in colour
    lines,     // points taken in pairs: one line each, in colour
    polyline,  // points joined in order, in colour
    triangle,  // three points, filled (outline included) in colour
    ellipse,   // the ellipse inside rect, filled in colour
    edge,      // a 3-D edge along rect: raised or sunken (colour light, colour2 dark), on the sides in `sides`
    gradient,  // rect from colour (top) to colour2 (bottom), vertical
    text,      // text at rect's top-left, clipped to clip
    pixels,    // rect filled from `pixels`, row-major, width × height
};

// Sides of an edge primitive.
enum : uint8_t { side_left = 1, side_top = 2, side_right = 4, side_bottom = 8 };

// How the bytes of a text primitive are read.
enum class text_form : uint8_t {
    cells,     // one byte a cell, each cell_w wide (the face's 8-bit set)
    utf8,      // UTF-8 text drawn from the left, as wide as the face makes it
    two_byte,  // lead byte + trail byte characters, each two cells wide
};

// Font sizes a cell-font entry is made in: the entry's own (the normal
// cell), or the small or 16-pixel text or system face for windows with
// other cells.
enum class font_size : uint8_t { normal, small, large };

struct paint_prim {
    prim_kind kind = prim_kind::fill;
    paint_rect rect;
    uint32_t colour = 0;
    uint32_t colour2 = 0;           // gradient end; text background when opaque; edge dark colour
    std::vector<paint_point> points;
    // Text.
    paint_rect clip;
    std::string text;
    text_form form = text_form::cells;
    int font = 0;                   // cell-font entry
    font_size size = font_size::normal;
    bool opaque = false;            // fill the clip with colour2 first
    int cell_w = 0;                 // cells form: the advance of every byte
    // Edge.
    bool sunken = false;
    uint8_t sides = 0;
    // Pixel block.
    std::vector<uint32_t> pixels;
};

struct paint_list {
    std::vector<paint_prim> prims;
    void clear() { prims.clear(); }
};

// Builders: each appends one primitive.
void paint_fill(paint_list& l, paint_rect r, uint32_t colour);
void paint_line(paint_list& l, int x0, int y0, int x1, int y1, uint32_t colour);
void paint_lines(paint_list& l, std::vector<paint_point> pairs, uint32_t colour);
void paint_polyline(paint_list& l, std::vector<paint_point> points, uint32_t colour);
void paint_triangle(paint_list& l, paint_point a, paint_point b, paint_point c, uint32_t colour);
void paint_edge(paint_list& l, paint_rect r, bool sunken, uint8_t sides, uint32_t light, uint32_t dark);
void paint_gradient(paint_list& l, paint_rect r, uint32_t top, uint32_t bottom);
void paint_ellipse(paint_list& l, paint_rect r, uint32_t colour);
// Text in a cell font: `form` says how the bytes are read; opaque text
// fills `clip` with `background` first.
void paint_text(paint_list& l, int x, int y, paint_rect clip, std::string text, text_form form, int font,
                font_size size, uint32_t colour, bool opaque, uint32_t background, int cell_w);
void paint_pixels(paint_list& l, paint_rect r, std::vector<uint32_t> pixels);

// The list as text, one primitive a line (tests and the renderer's trace).
std::string paint_list_text(const paint_list& l);

}  // namespace ksx

// Painting of text cells: a window's cells (or a content stream) turned into
// a paint list. Attribute codes select a word of the attribute table (its
// colours, shading, cell font, drawing flags and graphic mode); characters
// of one attribute and one line are painted as one run: text by font kind
// (UTF-8, two-byte, code font with stacked hex digits, system font with its
// control glyphs), widget glyphs, button pieces, shaded backgrounds and
// underlines. Cells in a graphic mode go to graphic_paint.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/screen_model.h"
#include "ui/common/paint_list.h"
#include "ui/common/screen_settings.h"

namespace ksx {

// Attribute word bits the painters read (the colours and font are the
// screen_settings helpers).
enum : uint32_t {
    aw_button_middle = 0x01,  // with aw_widget: the middle of a button
    aw_pen_alt = 0x02,        // line cells: pen of palette 3
    aw_underline = 0x04,      // with aw_widget: widget glyphs
    aw_underline2 = 0x08,     // with aw_widget: button ends; with both: a raised box behind glyphs
    aw_pressed = 0x10,
    aw_widget = 0x20,
    aw_mode_a = 0x40,         // graphic mode groups
    aw_mode_b = 0x80,
    aw_shade_top = 0x2000,    // shading bits
    aw_shade_bottom = 0x4000,
    aw_shade_halves = 0x8000,
    aw_shading = aw_shade_top | aw_shade_bottom | aw_shade_halves,
};
// Bits of an attribute code (the stream's a | e << 8) beyond the table index.
enum : uint16_t {
    ac_index_mask = 0x1FF,
    ac_shade_bottom = 0x1000,  // adds aw_shade_bottom
    ac_shade_top = 0x2000,     // adds aw_shade_top
};

// The graphic mode of an attribute word: 0 text, 1 colour pixels, 2-5
// planes, 6-9 line features.
int graphic_mode_of(uint32_t word);

// Font kinds of a cell: the cell-font entry's kind, and for the code font
// the two-byte (opcode 69 = 1) and UTF-8 (2 or more) encodings.
enum class cell_kind : uint8_t { text = 0, system = 1, code = 2, two_byte = 3, utf8 = 4 };

// Where a painter draws and with what: set by the caller before a window
// or stream is painted.
struct paint_context {
    const screen_settings* settings = nullptr;  // palette (resolved), attributes, cell fonts
    cell_size cell = normal_cell;               // this window's cells
    int last_line_y = -1;                       // y of the window's last line, or -1
    int char_display = 0;                       // opcode 69: 1 two-byte, 2 and above UTF-8
    const uint8_t* lead_bytes = nullptr;        // 256 entries, nonzero for lead bytes; null: none
    const uint32_t* brushes = nullptr;          // mode 5: the window's 256 colours (opcode 67), or null
    bool gradients = true;                      // false under NOGRADIENT: the fallbacks
    bool bitmap_windows = false;                // the window's planes are eight (attribute bit 2 header)
};

// The painter: context, position, current attribute and the text run.
struct cell_painter {
    paint_context ctx;
    paint_list* out = nullptr;
    int x = 0, y = 0;
    uint32_t word = 0;
    uint16_t code = 0;
    uint8_t extension = 0;
    int mode = 0;
    cell_kind kind = cell_kind::system;
    int font = 0;
    font_size size = font_size::normal;
    uint32_t fg = 0, bg = 0;
    // The run: characters of one attribute and one line.
    std::string run;
    int run_x = 0, run_y = 0;
    // Reaching the last line asks for the window's tab marks to be redrawn.
    bool tab_marks_dirty = false;
};

// A palette colour, and a standard colour (0-15).
uint32_t palette_colour(const paint_context& c, int index);
uint32_t standard_colour(const paint_context& c, int n);

// Back to the start: no extension, the current attribute re-selected.
void painter_reset(cell_painter& p);
// Makes table word `word` current with the modifiers of attribute code
// `code` (shading bits 12 and 13, ignored when the word has bit 15 or 4).
void attribute_select(cell_painter& p, uint32_t word, uint16_t code);
// Selects by attribute code: the table index is its low 9 bits.
void attribute_select_code(cell_painter& p, uint16_t code);
// Moves to a column and line (the run is flushed first).
void painter_move(cell_painter& p, int column, int line);
// Adds count copies of c to the run.
void painter_chars(cell_painter& p, uint8_t c, int count);
// Paints the run and empties it.
void painter_flush(cell_painter& p);

// Paints a run of characters in the current attribute at (x, y) and
// advances x by count cells.
void text_run_paint(cell_painter& p, const uint8_t* chars, int count);
// The vector glyph of a system-font character 0-31 at (x, y); returns the
// cells drawn (a run of hatching 26s is drawn whole). `following` are the
// characters after it in the run.
int control_glyph_draw(cell_painter& p, int x, int y, const uint8_t* chars, int count);
// The two stacked hex digits of a code-font character; returns 1.
int code_glyph_draw(cell_painter& p, int x, int y, uint8_t c);
// One widget glyph.
void widget_glyph_draw(cell_painter& p, int x, int y, uint8_t code);
// UTF-8 text of count bytes at (x, y); returns its width in pixels
// (count cells). Of a longer run the first utf16_run_max UTF-16
// characters are drawn.
inline constexpr int utf16_run_max = 512;
int utf8_run_paint(cell_painter& p, const uint8_t* bytes, int count);

// The four background painters: a w × h rectangle at (x, y).
void gradient_fill_halves(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool gradients);
void gradient_fill_bottom(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool gradients);
void gradient_fill_top(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool gradients);
void gradient_fill_bands(paint_list& l, const paint_context& c, paint_rect r, uint32_t bg, bool gradients);

// Paints a content stream (the reader of proto/screen_proto.h) from the
// painter's current position; false when the stream is malformed.
bool content_stream_paint(cell_painter& p, const uint8_t* stream, size_t size,
                          const proto::graphic_format& format = {});
// Paints the cells of a window (or the root screen) inside the rectangle of
// cells [col0, col1) × [line0, line1): runs per attribute and line, graphic
// cells through graphic_paint.
void window_cells_paint(cell_painter& p, const proto::model_window& w, int col0, int line0, int col1, int line1);

}  // namespace ksx

// Painting a window of a screen side as its user sees it: the paint
// context from the side's settings and the window (cell size, last line,
// text encoding, lead bytes, colour table), then its cells in a rectangle.
// A view calls it for the dirty rectangle screen_host reports and runs the
// list into the window's image.
#pragma once
#include <cstdint>

#include "ui/common/cell_paint.h"
#include "ui/common/gui_side.h"

namespace ksx {

// Tables a paint context points into; they live as long as the painting.
struct window_paint_tables {
    uint32_t brushes[256] = {};
    uint8_t lead[256] = {};
};

paint_context window_paint_context(const gui_side& s, const proto::model_window& w, window_paint_tables& t);

// The paint list of window `number` (-1: the root screen) for the cells
// [col0, col1) × [line0, line1). *tab_marks_dirty (when given) tells
// whether the painting reached the window's last line.
paint_list window_paint(const gui_side& s, int number, int col0, int line0, int col1, int line1,
                        bool* tab_marks_dirty = nullptr);

// The start-up logo on the root screen's client rectangle (drawn once, at
// the first root-screen paint): white ground, two rules, the product's
// name in four lines, two lines of our own text and a 64 × 64 picture.
void logo_draw(const gui_side& s, paint_list& out, paint_rect client);
// The logo's picture: 64 × 64 pixels, row-major.
const std::vector<uint32_t>& logo_picture();

}  // namespace ksx

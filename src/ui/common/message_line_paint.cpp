/*
 * Turns the model's stored message cells into paint primitives on row 0, one run of equal
 * attributes at a time. Each run positions the painter, selects its attribute once, adds its
 * characters and flushes before the next run starts.
 */
#include "ui/common/message_line_paint.h"

#include "ui/common/cell_paint.h"

namespace ksx {

paint_list message_line_paint(const gui_side& s, cell_size cell, int columns) {
    paint_list out;
    cell_painter p;
    p.ctx.settings = &s.settings;
    p.ctx.cell = cell;
    p.ctx.gradients = !s.settings.no_gradient;
    p.out = &out;
    painter_reset(p);
    const std::vector<proto::model_cell>& cells = s.model.message;
    int x = 0;
    while (x < columns && size_t(x) < cells.size()) {
        const uint16_t attr = cells[size_t(x)].attr;
        painter_move(p, x, 0);
        attribute_select_code(p, attr);
        int e = x;
        // The cell at x matches itself, so e passes x and the outer loop advances: attributes 7 7
        // 9 give runs 0-1 and 2.
        while (e < columns && size_t(e) < cells.size() && cells[size_t(e)].attr == attr) {
            painter_chars(p, cells[size_t(e)].ch, 1);
            ++e;
        }
        painter_flush(p);
        x = e;
    }
    // The rest of the line is blank in the first cell's attribute.
    if (x < columns) {
        painter_move(p, x, 0);
        attribute_select_code(p, cells.empty() ? 0 : cells.front().attr);
        painter_chars(p, ' ', columns - x);
        painter_flush(p);
    }
    return out;
}

}  // namespace ksx

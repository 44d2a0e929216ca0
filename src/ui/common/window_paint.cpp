#include "ui/common/window_paint.h"

#include "ui/common/screen_metrics.h"

namespace ksx {

paint_context window_paint_context(const gui_side& s, const proto::model_window& w, window_paint_tables& t) {
    paint_context c;
    c.settings = &s.settings;
    c.cell = s.settings.cell;
    // A window with cells of its own (message 30 names their size).
    if (w.desc.cell_w && w.desc.cell_h) c.cell = {w.desc.cell_w, w.desc.cell_h};
    if (&w == &s.model.root && s.root_small_cells) c.cell = small_font_cell;
    const int lines = w.lines ? w.lines : w.grid_h;
    c.last_line_y = lines > 0 ? (lines - 1) * c.cell.height : -1;
    c.char_display = s.model.char_display;
    lead_bytes_fill(t.lead, s.settings.text_charset);
    c.lead_bytes = t.lead;
    if (w.colour_rgb.size() >= 768) {
        for (int i = 0; i < 256; ++i)
            t.brushes[i] = rgb(w.colour_rgb[size_t(3 * i)], w.colour_rgb[size_t(3 * i + 1)], w.colour_rgb[size_t(3 * i + 2)]);
        c.brushes = t.brushes;
    }
    c.gradients = !s.settings.no_gradient;
    return c;
}

paint_list window_paint(const gui_side& s, int number, int col0, int line0, int col1, int line1,
                        bool* tab_marks_dirty) {
    paint_list out;
    const proto::model_window& w =
        number < 0 || number >= proto::model_window_slots ? s.model.root : s.model.windows[number];
    window_paint_tables t;
    cell_painter p;
    p.ctx = window_paint_context(s, w, t);
    p.out = &out;
    painter_reset(p);
    window_cells_paint(p, w, col0, line0, col1, line1);
    if (tab_marks_dirty) *tab_marks_dirty = p.tab_marks_dirty;
    return out;
}

}  // namespace ksx

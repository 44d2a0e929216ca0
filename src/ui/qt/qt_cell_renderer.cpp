/*
 * Keeps a window's cells in an off-screen image: resize() prepares it, paint_cells() turns a range
 * of cells into a paint list, and run() executes that list on the image. resize() drops the valid
 * flag, and the caller sets it again after painting the whole grid.
 */
#include "ui/qt/qt_cell_renderer.h"

#include <algorithm>

#include "ui/common/window_paint.h"

namespace ksx {

void cell_renderer::resize(QSize size, QColor ground) {
    // An unchanged size keeps both the pixels and the valid flag.
    if (image_.size() == size && !image_.isNull()) return;
    image_ = QImage(size, QImage::Format_ARGB32);
    image_.fill(ground);
    valid_ = false;
}

QRect cell_renderer::paint_cells(const gui_side& s, int number, cell_rect cells, bool* tab_marks_dirty) {
    const proto::model_window& w =
        number < 0 || number >= proto::model_window_slots ? s.model.root : s.model.windows[number];
    window_paint_tables t;
    const cell_size cell = window_paint_context(s, w, t).cell;
    // Clamping to the grid leaves an empty range for cells wholly outside it, and the result is
    // then a null rectangle.
    cells.left = std::max(cells.left, 0);
    cells.top = std::max(cells.top, 0);
    cells.right = std::min(cells.right, int(w.grid_w));
    cells.bottom = std::min(cells.bottom, int(w.grid_h));
    if (cells.empty()) return {};
    const QRect px(cells.left * cell.width, cells.top * cell.height, (cells.right - cells.left) * cell.width,
                   (cells.bottom - cells.top) * cell.height);
    // Glyphs that reach into a neighbouring cell (the crossings) stay in
    // the image until that cell is painted again, so only the image clips.
    run(s, window_paint(s, number, cells.left, cells.top, cells.right, cells.bottom, tab_marks_dirty));
    return px;
}

void cell_renderer::run(const gui_side& s, const paint_list& l, QRect clip) {
    if (image_.isNull()) return;
    QPainter p(&image_);
    if (!clip.isEmpty()) p.setClipRect(clip);
    paint_executor e(p, fonts_, s);
    e.run(l);
    stats_ = e.stats();
}

}  // namespace ksx

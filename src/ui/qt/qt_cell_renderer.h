// A window's cells as an ARGB32 image: a change of cells repaints only
// their rectangle through the paint executor, and the window's widget
// blits the image.
#pragma once
#include <QImage>
#include <QRect>

#include "ui/common/gui_side.h"
#include "ui/common/screen_host.h"
#include "ui/qt/qt_paint.h"

namespace ksx {

class cell_renderer {
public:
    explicit cell_renderer(const qt_font_set& fonts) : fonts_(fonts) {}

    // Makes the image `size` pixels; a new size leaves it blank (ground)
    // and to be painted whole.
    void resize(QSize size, QColor ground);
    // Paints the cells [left, right) × [top, bottom) of window `number`
    // (-1 the root screen) and returns their pixels; nothing outside them
    // is touched.
    QRect paint_cells(const gui_side& s, int number, cell_rect cells, bool* tab_marks_dirty = nullptr);
    // Runs a list into the image, clipped to `clip` (empty: the image).
    void run(const gui_side& s, const paint_list& l, QRect clip = {});

    const QImage& image() const { return image_; }
    // The painter work of the last paint (tests).
    const paint_executor_stats& last_stats() const { return stats_; }
    // A window whose image no longer matches its cells (palette, fonts,
    // size) is painted whole at its next paint.
    void invalidate() { valid_ = false; }
    bool valid() const { return valid_; }
    void set_valid() { valid_ = true; }

private:
    const qt_font_set& fonts_;
    QImage image_;
    paint_executor_stats stats_;
    bool valid_ = false;
};

}  // namespace ksx

// Runs a paint list (src/ui/common/paint_list.h) with a QPainter: the one
// place where the cell painters' primitives become pixels. Lines are
// rasterised here so that they leave out their end point exactly as the
// painters mean, text is drawn without antialiasing with one text call per
// primitive (a run), and the pen, brush and font are set on the painter
// only when they change.
#pragma once
#include <QPainter>
#include <optional>

#include "ui/common/gui_side.h"
#include "ui/common/paint_list.h"
#include "ui/qt/qt_fonts.h"

namespace ksx {

QColor qt_colour(uint32_t rgb);

// What an executor did to its painter (the renderer's trace and tests).
struct paint_executor_stats {
    int text_calls = 0;    // drawText calls
    int font_sets = 0;     // setFont calls
    int pen_sets = 0;      // setPen calls
    int brush_sets = 0;    // setBrush calls
};

class paint_executor {
public:
    paint_executor(QPainter& p, const qt_font_set& fonts, const gui_side& s);
    void run(const paint_list& l);
    const paint_executor_stats& stats() const { return stats_; }

private:
    void pen(uint32_t colour);
    void brush(uint32_t colour);
    void no_pen();
    void font(int entry, font_size size, int cell_w);
    void line(paint_point a, paint_point b, uint32_t colour);
    void text(const paint_prim& t);

    QPainter& p_;
    const qt_font_set& fonts_;
    const gui_side& s_;
    paint_executor_stats stats_;
    std::optional<uint32_t> pen_, brush_;
    bool pen_none_ = false;
    int font_entry_ = -1;
    font_size font_size_ = font_size::normal;
    int font_cell_w_ = -1;
    int ascent_ = 0;
};

// Runs a list on a painter (a widget's, for parts without an image).
void qt_paint_list(QPainter& p, const paint_list& l, const qt_font_set& fonts, const gui_side& s);

}  // namespace ksx

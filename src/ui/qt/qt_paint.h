// Runs a paint list (src/ui/common/paint_list.h) with a QPainter: the one
// place where the cell painters' primitives become pixels.
#pragma once
#include <QPainter>

#include "ui/common/gui_side.h"
#include "ui/common/paint_list.h"
#include "ui/qt/qt_fonts.h"

namespace ksx {

QColor qt_colour(uint32_t rgb);
void qt_paint_list(QPainter& p, const paint_list& l, const qt_font_set& fonts, const gui_side& s);

}  // namespace ksx

// The message line of the command window as a paint list: the cells of the
// core's last message line (message 37, kept in the model for repaints) in
// the command-line cell, then blanks to the end of the line.
#pragma once
#include "ui/common/gui_side.h"
#include "ui/common/paint_list.h"

namespace ksx {

paint_list message_line_paint(const gui_side& s, cell_size cell, int columns);

}  // namespace ksx

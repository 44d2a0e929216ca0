// A message area's window with a panel above its rows: a dialog shown
// inside the area's window (DIALOG.AREA). The window of the area, when one
// is open, is replaced by the new one.
#pragma once
#include <functional>

namespace ksx {

struct window_record;

// Opens the area's window with room for a panel (area 0 when the area does
// not exist); `attach` gives it its elements, header height and hooks
// before the window is sent. The window's own hooks (drawing, preparing,
// events) serve the panel as well.
window_record* area_view_open_panel(int area, const std::function<void(window_record*)>& attach);

}  // namespace ksx

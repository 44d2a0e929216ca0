// Text windows drawn as lines: a few header lines in the fixed region (the
// last of them the column heading, line 1 the state line) and the rest in
// the scrolled region, as the statistic and record views draw them.
#pragma once
#include <string>
#include <vector>

namespace ksx {

struct window_record;

// Draws lines 0..header_count-1 into the fixed region and the rest into the
// scrolled region from its top; busy draws the state line in the busy
// attribute; the scrolled line `selected_line` (counted from the first
// scrolled line, -1 none) is drawn selected. Sets the content size.
void win_draw_text_lines(window_record* w, const std::vector<std::string>& lines, int header_count, bool busy,
                         int selected_line = -1);

}  // namespace ksx

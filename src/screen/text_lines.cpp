/*
 * Draws a list of strings as a window's fixed heading lines and scrolled body, then records the
 * body's size in the window. Regions are selected on the current window, so w has to be that
 * window.
 */
#include "screen/text_lines.h"

#include <algorithm>

#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {
constexpr window_cell attr_normal = 0xC400;
constexpr window_cell attr_heading = 0xC800;
constexpr window_cell attr_busy = 0xCE00;
constexpr window_cell attr_selected = 0x0200;
}  // namespace

void win_draw_text_lines(window_record* w, const std::vector<std::string>& lines, int header_count, bool busy,
                         int selected_line) {
    win_select_region(region_whole);
    for (int i = 0; i < header_count && i < int(lines.size()); ++i) {
        out_attribute(i == header_count - 1 ? attr_heading : i == 1 && busy ? attr_busy : attr_normal);
        out_position(0, i);
        out_text(lines[size_t(i)].data(), int(lines[size_t(i)].size()));
        win_clear_to_eol(attr_normal | ' ');
    }
    win_select_region(region_scroll_all);
    int y = 0, width = 0;
    for (size_t i = size_t(std::max(header_count, 0)); i < lines.size(); ++i, ++y) {
        out_attribute(y == selected_line ? attr_selected : attr_normal);
        out_position(0, y);
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(attr_normal | ' ');
        width = std::max(width, int(lines[i].size()));
    }
    // The clear below uses the current attribute, which would otherwise still be attr_selected
    // after a selected last line.
    out_attribute(attr_normal);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = width;
}

}  // namespace ksx

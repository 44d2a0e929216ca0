/*
 * Keeps the newest lines of area 0 in one shared list and passes each line to the host as it
 * arrives. Lines of cells are turned into text first and then take the same path.
 */
#include "core/area.h"

#include "core/host.h"
#include "core/message.h"

namespace ksx {
namespace {
struct area_state {
    std::vector<std::string> lines;
};
area_state g_area;
}  // namespace

int area_write_text(int area, const char* text, const char* key) {
    if (area != 0) return 0;
    // The copy is made before the oldest line is erased, so text may point into a kept line; null
    // becomes an empty line.
    std::string line = text ? text : "";
    if (g_area.lines.size() >= area0_keep_lines) g_area.lines.erase(g_area.lines.begin());
    g_area.lines.push_back(line);
    const message_state& m = msg_state();
    const bool marked = key && key[0] == '#' && key[1] == '#';
    host().area_line(line.c_str(), key, marked ? m.mark_begin : -1, marked ? m.mark_end : -1);
    return int(line.size());
}

int area_write_cells(int area, const uint32_t* cells, int count, const char* key) {
    std::string s;
    s.reserve(size_t(count));
    // count must not be negative.
    for (int i = 0; i < count; ++i) {
        char c = char(cells[i] & 0xFF);
        s += c == 0x1E ? '^' : c;
    }
    // Trailing blanks of a placed message line are not part of the text.
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return area_write_text(area, s.c_str(), key);
}

const std::vector<std::string>& area0_lines() { return g_area.lines; }
void area_reset() { g_area = area_state{}; }

}  // namespace ksx

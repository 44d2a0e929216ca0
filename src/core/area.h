// Message areas. Area 0 receives every message of the message line and the
// output of PRINT. This module keeps the lines of the areas and hands each
// line of area 0 to the host side (the headless program prints them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Writes one line of cells (character in the low byte) to an area; key is
// the message key the line came from, or null.
int area_write_cells(int area, const uint32_t* cells, int count, const char* key);
int area_write_text(int area, const char* text, const char* key);

// Lines kept for area 0 (the newest last), at most area0_keep_lines.
constexpr size_t area0_keep_lines = 1000;
const std::vector<std::string>& area0_lines();
void area_reset();

}  // namespace ksx

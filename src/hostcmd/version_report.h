// The version report: the list of lines that the devices add when the
// VERSION commands ask them for their software (-4) or hardware (-3, -2)
// report through their event hooks. The list holds at most 64 KB of lines
// of at most 255 characters each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Empties the list, sends the event to every device and returns the lines
// they added.
const std::vector<std::string>& version_report_build(int32_t event);
// Appends a line (cut at 255 characters; nothing once the list is full);
// the new number of lines.
int version_add_line(const char* text);
// The same with three blanks in front.
int version_add_indented(const char* text);
const std::vector<std::string>& version_report_lines();
void version_report_reset();

}  // namespace ksx

// The identification records in the configuration memory of a probe
// module, as lines of the hardware report. The records come from the probe:
// a kind byte (0 or 255 ends the list), a length byte and that many bytes of
// text; the reader stays inside the module's 256-byte area.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

inline constexpr int hardware_area_size = 256;

// The records of one area as report lines; `module` 1 the controller, 2 the
// trace module (their kinds 128 and up differ).
std::vector<std::string> hardware_property_lines(const uint8_t* area, int module);
// The report's heading for a module name, and its closing line.
std::string hardware_heading(const char* name);
inline constexpr const char* hardware_closing = "  -----------------------------------";

}  // namespace ksx

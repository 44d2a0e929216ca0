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

// Whose names the kinds 128 and up take.
enum hardware_naming : int {
    hwn_controller = 1,           // the debug probe's controller
    hwn_trace = 2,                // the debug probe's trace module
    hwn_emulator_controller = 3,  // the in-circuit emulator's modules
    hwn_emulator_trace = 4,
    hwn_emulator_memory = 5,      // memory, mapper and bond-out modules
    hwn_emulator_other = 6,
};

// The records of one area as report lines, the kinds 128 and up named as
// `naming` gives.
std::vector<std::string> hardware_property_lines(const uint8_t* area, int naming);

// The in-circuit emulator's modules: the list of module types (a type 0
// ends it) in its configuration memory, and each module's area (the list's
// modules in order from area 1, a piggyback taking the area after its
// module's).
inline constexpr uint32_t emulator_module_list_offset = 0xF00;
inline constexpr int emulator_module_list_size = 16;
enum emulator_module_type : uint8_t {
    emt_controller = 0x01,
    emt_trace = 0x02,
    emt_memory = 0x03,
    emt_mapper = 0x04,
    emt_bondout_555 = 0x10,
    emt_bondout_850 = 0x11,
    emt_bondout_860 = 0x12,
    emt_bondout_565 = 0x13,  // the MPC565 pod with its emulation module
    emt_bondout_5554 = 0x14,  // the MPC5554 pod with its emulation module
    emt_piggyback_first = 248,  // 248 to 255: a piggyback on the module before it
};
// The heading name of a module type ("TYPE 0x%02X" for one not known).
std::string emulator_module_name(uint8_t type);
// The naming of a module type's records.
int emulator_module_naming(uint8_t type);
// The report's heading for a module name, and its closing line.
std::string hardware_heading(const char* name);
inline constexpr const char* hardware_closing = "  -----------------------------------";

}  // namespace ksx

// BUS: the dump window of the module bus (hexadecimal units and characters;
// a double click offers a BUSSET command for the byte under the mouse).
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "hostcmd/bus/bus.h"

namespace ksx {

struct bus_window_settings {
    zembal_address start;
    int units_asked = -1;  // -1 automatic
    int unit_bytes = 1;    // 1, 2 or 4
    int unit_chars = 3;    // digits and one blank
    bool hex = true;
    bool big_endian = false;
    bool ascii = true;
    // Derived for the window width.
    uint32_t first = 0;
    int bytes_per_line = 16;
    int units_shown = 16;
    int line_width = 0;
    // The byte a click selected (-1 none) and whether it was in the ASCII column.
    int64_t selected = -1;
    bool selected_ascii = false;
};

void bus_window_command(const cmd_call& call);
// The layout for a window of `width` characters.
void bus_window_layout(bus_window_settings& s, int width);
// The text of line n (from the first address shown) of `bytes`. Another
// device's dump prints its addresses with `address_text` (offset and the
// start's cycle word as its class).
std::string bus_window_line(const bus_window_settings& s, const uint8_t* bytes, int line,
                            std::string (*address_text)(uint32_t offset, uint32_t cycle) = nullptr);
std::string bus_window_header(const bus_window_settings& s);
// The command a double click offers: the text and the cursor within it.
std::string bus_window_set_command(const bus_window_settings& s, int* cursor);

}  // namespace ksx

// The stimulus generator's command language: port modes, output data,
// read-back, analog lines, pulses, the continuity beep, line names, the
// expression functions and the STOre items.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct expr_function_record;

const command_record* vor_top_table();
// A logic image in the hex file format (PLDLOAD, TARGET.PLOAD): the file is
// read whole; a damaged file raises its message, a wrong checksum is a
// warning.
std::vector<uint8_t> vor_hex_load_file(const std::string& name);
const expr_function_record* vor_functions();
// Locks the PATTERN group (a module without the pattern generator).
void vor_lock_pattern(bool locked);
// The first port and the number of ports a selector covers.
void vor_signal_ports_of(int index, int* first, int* count);
// Rebuilds the signal choice list after a name change.
void vor_signal_names_changed();

// Reads an optional selector of the lines, ports and words (index, -1 when
// none is given); the signal indicator is lit for it.
int vor_signal_argument();
int vor_input_line_argument();
int vor_output_line_argument();
// The index 0-7 of an input-line argument, -1 when none is given.
int vor_parse_input_line();

// Sets analog output `line` (0-3) to `value` (0-255); the stored value
// follows only a request sent (module present, not the small type).
void vor_analog_out(int line, int value);

// Settings lines of the groups (STOre), each line ended by '\n'.
std::string vor_store_names();
std::string vor_store_modes();
std::string vor_store_set();
std::string vor_store_pulse();

}  // namespace ksx

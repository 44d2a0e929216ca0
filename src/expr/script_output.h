// Formatted output of expression lists: the one formatter behind PRINT.
// Items are expressions separated by blanks (Boolean, Binary, Hex, Integer,
// Float, Ascii, String, Time, Bitmask); "%" options in front of an item
// choose the number format of it and the items after it (Decimal, Hex,
// Ascii, BINary). The formatted text is shown in the message line as an
// information notice, which also writes it to message area 0.
//
// The other targets of the formatter (files, pipes, the printer, the window
// title, direct output into message areas) and the options HOME, CONTinue,
// ERROR, ATTR and String come with the script I/O commands.
#pragma once
#include <string>

#include "core/command_table.h"

namespace ksx {

// The text of the items at the argument scanner's position (at most 64
// items, 4,200 characters), after the end of the arguments is asserted.
std::string script_output_text();

// PRINT [items].
void print_cmd(const command_record& rec);

// The types an output item may have.
constexpr uint32_t script_item_mask = 0xC47F;

}  // namespace ksx

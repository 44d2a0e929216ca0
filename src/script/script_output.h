// Formatted output of expression lists: the one formatter behind PRINT,
// WRITE, APPEND, TITLE and STOP, and the PRINT command.
//
// Items are expressions (Boolean, Binary, Hex, Integer, Float, Ascii, String,
// Time, Bitmask), at most 64, written one after the other without a
// separator. "%" options stand before an item: a number format (Decimal,
// Hex, Ascii, BINary) and String mode hold for the item and those after it,
// as does an attribute (ATTR n); HOME, CONTinue and ERROR hold for their
// item only (CONTinue and ERROR count on the first item).
//
// The texts of the values:
//   Boolean  "TRUE " or "FALSE" (both five characters)
//   Integer  decimal without the trailing '.', '-' for negatives
//   Hex      "0x" and the hexadecimal digits without leading zeros, at least
//            two from 10 on ("0x5", "0x0A", "0x100"; format_hex_0x_u64)
//   Binary   "0y" and 8, 16, 32 or 64 digits as the value needs
//            (format_binary_0y_u64)
//   Ascii    the character itself
//   Float    its own digits (format_float_default)
//   Time     seconds with nine decimals and the unit ("0.300000000s")
//   Bitmask  "0y" with 'x' for don't-care bits; with %Hex the "0x" form
//            when every byte is all or nothing
//   String   as it stands
// A number format converts Integer, Hex, Binary and Ascii values into each
// other's forms.
//
// Direct area mode: PRINT and STOP write straight into the rows of the
// selected message area at its cursor when that area is not area 0 and has
// no log file; otherwise the text (at most 4,200 characters) goes to its
// target as one line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

struct file_handle;

// Targets of script_output.
enum : int {
    out_print = -1,
    out_stop = -2,
    out_title = -3,
    out_append = -4,
    out_printer = 0,     // 1-19: a script file slot
    out_pipe_base = 1000,  // 1000 and above: pipe (target - 1000)
};

// (Printer lines and InterCom pipes go to the print and InterCom services
// of core/services.h.)

// Reads the item list at the scan position, asserts the end of the
// arguments and, when the line executes, delivers the text to the target.
// The APPEND target writes to `append` and closes it.
void script_output(int target, file_handle* append = nullptr);

// Prints a text as PRINT does (a line feed starts a new line), for the
// commands that print memory contents; in an area the cells get the
// attribute.
void script_print_text(const char* text, uint32_t attribute = 0);

// PRINT [items].
void print_cmd(const cmd_call& call);
// Drops the item list kept between output commands (start-up and tests).
void script_output_reset();

// The types an output item may have.
constexpr uint32_t script_item_mask = 0xC47F;
// Longest formatted text.
constexpr size_t script_output_max = 4200;

}  // namespace ksx

// What the memory range commands (Data.PATTERN, Data.Test, Data.SUM,
// Data.COPY, Data.Find, Data.ComPare, Data.GOTO) share: the debugger they
// run on, address ranges read and resolved, options behind '/' read from a
// keyword table, reads and writes that raise the emulator's error, the user
// break, the tracking address, and hexadecimal texts.
//
// Range walks run on 64-bit positions, so a range that ends at 0xFFFFFFFF
// ends, and totals above 4 GB do not wrap.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// One address range [start, end], its classes resolved.
struct address_span {
    address_value start{};
    address_value end{};
    uint64_t length() const { return end.offset >= start.offset ? uint64_t(end.offset) - start.offset + 1 : 0; }
};

// The debugger of the device the line runs for, else the debugger device's;
// "#emu_errnoacc" without one.
debugger_state& range_debugger(const cmd_call& call);

// A default or partial class made concrete against the CPU's default data
// class.
void resolve_data_address(debugger_state& d, address_value& a);

// Reads an optional range or list of ranges ("||" joins them; a '/' ends
// it, and with `format_prefix` a '%' too); each range's classes resolved.
// Empty when left out.
std::vector<address_span> read_address_ranges(debugger_state& d, bool format_prefix = false);
// Reads an optional address (a '/' ends it), its class resolved; false
// when left out.
bool read_optional_address(debugger_state& d, address_value& out);

// The character at the scan position.
char scan_char();

// Options behind '/': each a keyword of the table (its abbreviation or full
// name), handed to `take` with the record's value; "##cbf_invkeyw" for
// another word. A "//" ends the options and stays in the text.
void read_slash_options(const command_record* table, void (*take)(void* context, uint32_t value), void* context);

// The write mode of the memory layer for a verify setting (0 none, 1
// Verify, 2 ComPare).
int write_mode_for_verify(int verify);

// Raises the pending emulator error (a failed transfer).
[[noreturn]] void raise_transfer_error(debugger_state& d);
void range_read_or_raise(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* out);
void range_write_or_raise(debugger_state& d, const address_value& a, uint32_t length, int width, const uint8_t* data,
                    int mode);

// A user break ends the command with "interrupted".
void stop_on_user_break();

// The progress display's percentage for done of total (0 for no total).
int progress_percent(uint64_t done, uint64_t total);

// The address becomes the tracking and the last address (windows that
// track follow it).
void set_tracking_address(debugger_state& d, const address_value& a);

// Texts: n upper-case hexadecimal digits; an address in command form; a
// range as start "--" end.
std::string hex_digits(uint64_t value, int digits);
std::string address_text(debugger_state& d, const address_value& a);
std::string range_text(debugger_state& d, const address_value& start, const address_value& end);

// True when "--" or "++" stands outside back-quoted text: the text names a
// range (the input history it goes into).
bool text_names_range(const std::string& text);

// The value of n bytes in the byte order (0 big-endian, 1 little-endian).
uint64_t bytes_value(const uint8_t* bytes, int n, int order);
// Stores the low n bytes of value in the byte order.
void store_value(uint8_t* out, uint64_t value, int n, int order);

}  // namespace ksx

// Data.View and Data.Print: windows that show memory one unit per line:
// the address, the unit's bytes in hexadecimal and the unit as a value in
// a chosen format ("%" syntax, view_format.h). Data.View follows one
// address or range; Data.Print lists up to 20 fields, a format staying in
// force for the fields after it. The line writer is shared with the table
// and chain windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;

// One field: [start, end] (offsets relative to an element's base in the
// table windows) in the format, its unit size and line count.
struct view_field {
    address_value start{};
    address_value end{};
    uint32_t format = 0x1001;
    int unit = 1;
    uint32_t lines = 0;
    bool open_ended = false;  // Data.View of a single address
    int data_width = 13;      // columns of the data cells (49 for the tables' default field)
};

inline constexpr int view_data_width = 13;
inline constexpr int view_value_width = 17;
inline constexpr int view_fields_max = 20;
inline constexpr uint32_t view_bytes_max = 4096;

// The text of one line of a field: the address column, the unit's bytes
// (as many whole bytes as fit the data column, then character 29; "??" for
// a byte not read) and the value.
std::string view_line_text(debugger_state& d, const view_field& f, uint32_t line, uint32_t base);
// The header line.
std::string view_header_text(debugger_state& d);
// The field of a range in a format: the end raised to whole units.
view_field view_field_of(const address_value& start, const address_value* end, uint32_t format);
// Reads up to 20 fields (each an optional "%" format, which stays in force
// for the fields after it, and an address or range) up to a '/' or the end.
std::vector<view_field> read_view_fields(debugger_state& d);


void data_view_command(data_state& st, const cmd_call& call);
void data_print_command(data_state& st, const cmd_call& call);

}  // namespace ksx

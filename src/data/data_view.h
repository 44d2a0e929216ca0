// Data.View, Data.Print and Data.REF: windows that show memory one unit per
// line: mark cells, the address, the unit's bytes in hexadecimal, the unit
// as a value in a chosen format ("%" syntax, view_format.h) and the symbol
// at the address (or, in the sYmbol format, the one the value points to).
// Data.View follows one address or range; Data.Print lists up to 20
// fields, a format staying in force for the fields after it; Data.REF lists
// the memory words and registers the instructions at the program counter
// refer to. The line writer is shared with the table and chain windows.
//
// A draw reads only the lines on screen: an open-ended view scrolls by
// moving its first address, the other views by lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/mark_columns.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct window_record;
struct window_address;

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
    // Data.Print: the field's address argument, parsed again when the
    // symbols change (empty: a list of ranges, kept as parsed).
    std::string argument;
    // Data.REF: a register line (its register-file word and name).
    int reg = -1;
    std::string reg_name;
};

inline constexpr int view_data_width = 13;
inline constexpr int view_value_width = 17;
inline constexpr int view_symbol_width = 60;
inline constexpr int view_fields_max = 20;
inline constexpr uint32_t view_bytes_max = 4096;

// The mark column of a view window and the kinds it shows (0: blank).
struct view_marks {
    const mark_column* column = &bp_mark_column;
    uint32_t mask = 0;
};

// The parts of one line of a field.
struct view_line {
    address_value address{};
    std::string address_text;  // the address column (a register line: its name)
    std::string cells;         // the bytes (as many as fit, then character 29; "??" a byte not read)
    std::string value;
    bool failed = false;       // the value is "BUSERR", "DTACKERR" or "???"
    std::string symbol;
};
view_line view_line_of(data_state& st, debugger_state& d, const view_field& f, uint64_t line, uint32_t base);
// The line as one text: address, cells, value and symbol in their columns
// (the mark cells left out), trailing blanks cut.
std::string view_line_text(debugger_state& d, const view_field& f, uint32_t line, uint32_t base);
std::string view_line_text(data_state& st, debugger_state& d, const view_field& f, uint32_t line, uint32_t base);
// The header line's scrolling part: " data", "value" and "symbol" at their
// columns.
std::string view_header_text(int data_width = view_data_width);
// Writes a line at content line y of the current window: the fixed columns
// (mark cells or blanks, the address, the group marker, the separator
// coloured by the breakpoint kinds) and the data, value and symbol columns.
// `selected` shows the line as the cursor's; `selected_byte` (-1 none) the
// byte clicked in the data column. Returns the read status of the line's
// first byte (emu_ok when read).
int view_put_line(data_state& st, debugger_state& d, const view_marks& m, const view_field& f, uint64_t line,
                  uint32_t base, int y, bool selected = false, int selected_byte = -1);
// The fixed columns of a view: mark cells, the address column, the group
// marker and the separator.
int view_fixed_columns(const debugger_state& d);
// Writes the fixed header cells (the mark title and "address") and the
// scrolling header.
void view_put_header(window_record* w, const view_marks& m, int data_width = view_data_width);

// The field of a range in a format: the end raised to whole units.
view_field view_field_of(const address_value& start, const address_value* end, uint32_t format);
// Reads up to 20 fields (each an optional "%" format, which stays in force
// for the fields after it, and an address or range) up to a '/' or the end.
std::vector<view_field> read_view_fields(debugger_state& d);

// Data.REF: a memory or register access of an instruction.
struct view_reference {
    uint32_t value = 0;         // register number or address
    uint32_t access_class = 0;  // 0 a register
    uint32_t size = 0;
};
// The disassembler's side (installed by the application): the accesses of
// the instructions in `code` (read at `at`); returns their count (at most
// `max`).
struct view_reference_services {
    int (*accesses)(debugger_state& d, const address_value& at, const uint8_t* code, int length,
                    view_reference* out, int max);
};
int view_no_references(debugger_state&, const address_value&, const uint8_t*, int, view_reference*, int);
inline constexpr view_reference_services view_default_reference_services{view_no_references};

// The Var format's value: the HLL layer's text of the variable item at an
// address (its path, " = " and value at the item's first byte, an item
// marker at its other bytes), written into out (at most max characters,
// NUL-terminated); its length, 0 without a variable there.
struct view_variable_services {
    int (*text_at)(const address_value& a, char* out, int max);
};
int view_no_variable(const address_value&, char* out, int);
inline constexpr view_variable_services view_default_variable_services{view_no_variable};
inline constexpr int view_variable_text_max = 256;

// The window of a view (exposed for tests and the address menus).
enum view_kind : int { vk_view = 0, vk_print = 1, vk_ref = 2 };
struct view_window_state;
view_window_state* view_state_of(window_record* w);
int view_draw(window_record* w);
int view_scroll(window_record* w);
int view_event(window_record* w, int code);
void view_track_hook(window_record* w);
void view_info_line(window_record* w);
// The cursor's address (false for other windows or without a cursor).
bool view_window_address(window_record* w, window_address* out);
// The register of Data.REF's register line under the cursor (false for
// other windows and lines).
bool view_window_register_name(window_record* w, std::string* name);
// The "Set here" command text of the cursor line ("D.S ..."), or "" when
// there is no cursor.
std::string view_set_here_command(window_record* w);
// The address of each line of the window's last draw (tests).
std::vector<address_value> view_drawn_addresses(window_record* w);

void data_view_command(data_state& st, const cmd_call& call);
void data_print_command(data_state& st, const cmd_call& call);
void data_ref_command(data_state& st, const cmd_call& call);

}  // namespace ksx

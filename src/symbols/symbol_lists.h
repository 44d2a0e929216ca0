// The sYmbol.List windows: one list of the symbol database per window, one
// record per line (programs, modules, sources, line records, sections,
// load ranges, stack offsets, unwind rules, code attributes, imports,
// macros, types, built-in types, colouring keywords), sYmbol.STATE, and the
// symbol tables themselves (statics, locals, functions, the symbol tree).
//
// Every window has the same frame: a fixed address column at the left, two
// header lines, the record's fields in columns separated by glyph 16, an
// optional start address that positions the list and a selection that
// makes the record current. A line is computed afresh on every draw from
// the database's tables (`symbol_list_row`), so a reload or a delete shows
// at the next update.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/address_classes.h"
#include "symbols/tree_list.h"

namespace ksx {

struct symdb_state;
struct symdb_header;
struct symdb_type;
struct window_record;
struct function_frame;
struct frame_rule_set;
struct debugger_state;
struct window_address;

enum symbol_list_kind : int {
    slk_static = 0,
    slk_local = 1,
    slk_function = 2,
    slk_tree = 3,
    slk_program = 16,
    slk_module,
    slk_source,
    slk_line,
    slk_section,
    slk_map,
    slk_stack,
    slk_frame,
    slk_attribute,
    slk_import,
    slk_macro,
    slk_type,
    slk_builtin,
    slk_colordef,
    slk_state,
};

// The column separator of the list lines.
inline constexpr char list_separator = char(16);

// One line: the text of the fixed column and of the scroll area (columns
// separated by list_separator).
struct symbol_list_row {
    std::string fixed;
    std::string text;
    const void* record = nullptr;   // what the line shows (for the selection)
};

struct symbol_list_window {
    symdb_state* st = nullptr;
    int kind = slk_static;
    bool unnamed = false;           // Type /Unnamed
    int selected = -1;
    tree_list tree;                 // TREE only
    uint32_t generation = 0;
    uint32_t source_changes = 0;  // of the source text cache (read states, sizes)
    bool toggle_pending = false;
    debugger_state* d = nullptr;    // the menus' and tracking's debugger
};

// The address settings of the database's space mode (column widths).
address_settings symbol_list_address_settings(const symdb_state& st);
// Width of the fixed address column (a range, plus the separator).
int symbol_list_fixed_width(const symdb_state& st, int kind);

// The record address column of a symbol record (register location,
// "none", an address, a range or a frame offset range), `width` wide.
std::string record_address_column(symdb_state& st, const symdb_header& s, int width);
// Text cut to a width with the truncation mark in its last place, padded
// with blanks when `pad`.
std::string list_fit(const std::string& text, int width, bool pad = true);
// Cut from the left (the end of a path shows).
std::string list_fit_left(const std::string& text, int width);
std::string list_centre(const std::string& text, int width);
// The unwind rules of a frame record position ("RET:LR CFA:R1+00000010 ...").
std::string frame_rules_text(const symdb_state& st, const frame_rule_set& rules);
std::string frame_record_text(symdb_state& st, int32_t position);
// A code attribute value's name ("FLE", "VLE", "DATA", "JAVA").
std::string attribute_text(uint32_t value);
// The frame information of a function ("GNU size: 16. push: [R31] use: []").
std::string frame_info_text(symdb_state& st, const function_frame& f);
// The type's definition text as the HLL views write it (name first).
std::string type_definition_text(symdb_state& st, symdb_type* type);

// What the output calls in `draw` write, as text (one line).
std::string capture_output(const std::function<void()>& draw);

// Number of lines, header line (second header line) and one line.
int symbol_list_count(symbol_list_window& w);
std::string symbol_list_header(symbol_list_window& w);
symbol_list_row symbol_list_row_at(symbol_list_window& w, int index);
// The first line of an address-ordered list for the address.
int symbol_list_first_line(symdb_state& st, int kind, const address_value& a);
// The command a double click on line `index` runs; empty: none.
std::string symbol_list_double_click(symbol_list_window& w, int index);
// All lines (header first) as the window shows them, separators as '|'.
std::vector<std::string> symbol_list_text(symdb_state& st, int kind, bool unnamed = false);

window_record* symbol_list_open(symdb_state& st, int kind, bool unnamed, const address_value* at,
                                debugger_state* d = nullptr);
// The address of the selected line of a symbol window (a list window or
// a browser): the data views' selected address for the address menu.
bool symbol_window_address(window_record* w, window_address* out);
// The info line of a symbol window: the symbol's address column, its full
// path (not demangled when `raw_path`) and, for a variable or function
// with a type, its storage text, at the current output position.
void symbol_write_info_line(symdb_state& st, const symdb_header& h, bool raw_path);
// The start and class of line `index`; false when the line has no address.
bool symbol_list_row_address(symbol_list_window& w, int index, address_value& out);
symbol_list_window* symbol_list_of(window_record* w);
int symbol_list_draw(window_record* w);
int symbol_list_event(window_record* w, int code);

// The symbol-table rows of symbol_windows.cpp (STATIC, LOCAL, FUNCTION,
// TREE): count, header, line, first line for an address.
int symbol_table_count(symbol_list_window& w);
std::string symbol_table_header(symbol_list_window& w);
symbol_list_row symbol_table_row(symbol_list_window& w, int index);
int symbol_table_first_line(symdb_state& st, int kind, const address_value& a);
const symdb_header* symbol_table_record(symbol_list_window& w, int index);

// Commands: sYmbol.List.<kind> (the record's value is the kind) and
// sYmbol.STATE.
void symbol_list_command(symdb_state& st, const cmd_call& call);
void symbol_state_command(symdb_state& st, const cmd_call& call);

// Writes the register-location text of a location word (at most 80
// characters) at the current window output position.
void print_register_location(symdb_state& st, uint32_t word);

}  // namespace ksx

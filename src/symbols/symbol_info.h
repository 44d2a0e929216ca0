// sYmbol.INFO (alias sYmbol.VIEW): everything the database knows of one
// symbol, source line or address: the line records covering it with their
// ranges, the code attribute, stack offset and unwind rules there, the
// symbol's paths, its same-named copies with storage and alive ranges, its
// kind with compiler, source and frame layout, and its type with every
// type it uses. One writer makes the lines; the window runs it on every
// draw (a window with /Track at the tracking address).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/address_classes.h"

namespace ksx {

struct symdb_state;
struct symdb_header;
struct symdb_line;
struct symdb_type;
struct window_record;
struct debugger_state;

// A line of the information: its text and attribute; a rule (glyph 5) or a
// divider (glyph 0x18) fills the window's width.
struct info_line {
    enum kind_t : uint8_t { text, rule, divider } kind = text;
    std::string value;
    uint32_t attribute = 0;
};

// What the writer describes.
struct info_subject {
    std::string text;                    // the argument as typed
    const symdb_header* symbol = nullptr;
    const symdb_line* line = nullptr;
    bool line_from_text = false;         // the line record was named, not found at an address
    bool symbol_from_text = false;
    symdb_type* type = nullptr;
    bool has_address = false;
    address_value address{};
    bool with_stack = true;              // the stack-offset record is looked up
    debugger_state* debugger = nullptr;  // the MMU's translations of the ranges (none: not shown)
};

// Resolves an argument text as the command does: a symbol reference, a line
// reference, else (when `address_ok`) the address the caller parsed.
info_subject info_subject_at(symdb_state& st, uint32_t offset, uint32_t access_class, bool with_stack);
std::vector<info_line> write_symbol_info(symdb_state& st, const info_subject& subject);
// The address line of a range ("P:00001000--00001FFF", the start alone for
// an empty range) and, while the debugger's MMU translates, the range's
// translations (at most 10): the first behind the range after three blanks
// (its range, or its start and "..." when it covers less), each further one
// on a line of its own (its start and three blanks).
std::vector<std::string> address_lines_with_translations(symdb_state& st, debugger_state* d, uint32_t start,
                                                         uint32_t end, uint32_t cls);
// The lines as plain text (rules as "-", dividers as "=").
std::vector<std::string> symbol_info_text(symdb_state& st, const info_subject& subject);

void symbol_info_command(symdb_state& st, const cmd_call& call);

}  // namespace ksx

// The symbol windows' commands and texts: sYmbol.Browse with its kinds and
// the click command, sYmbol.ForEach, the name search of "sYmbol <name>",
// the functions Y.COUNT and Y.MATCHES, and the texts the symbol lists
// share (kind, scope and location columns, the view command of a symbol).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct symdb_state;
struct symdb_header;
struct debugger_state;

// Browse flags beyond the kinds of symbol_browser.h.
enum browse_mode_flag : uint32_t {
    browse_foreach = 0x1,
    browse_name_search = 0x20,
    browse_enumerate = 0x40,
    browse_source_view = 0x100,
    browse_source_files = 0x200,
};

// The kind column: "MODULE", the storage text or "FUNCTION"/"VARIABLE",
// "BLOCK (inline)"/"BLOCK", "INC-MODULE", nothing for a label, "PROGRAM",
// "UNKNOWN"; a longer text than the field ends in the truncation mark.
std::string symbol_kind_text(symdb_state& st, const symdb_header& s, int width);
// The scope (6 columns) and location (8 columns) columns.
std::string symbol_scope_text(const symdb_header& s);
std::string symbol_location_text(const symdb_header& s);
// The command a double click on the symbol runs: Var.View for a variable,
// Data.List for a function or a program-class symbol, else Data.dump;
// "%e " / "e:" unless plain is set (register word 90).
std::string symbol_view_command(symdb_state& st, const symdb_header& s, bool plain);
// The click command with the symbol put in at its first "*" or "?" (a
// backquote behind the marker: the full path); a blank and the name when
// it has none. *marker gets the position of a "?" (0 when none).
std::string expand_click_command(const std::string& command, const std::string& name, const std::string& path,
                                 int* marker);

// The matches of a name pattern as a name search (Y.COUNT).
int symbol_count_matches(symdb_state& st, const std::string& pattern);

// sYmbol.ForEach's kind options and expansions.
enum foreach_option : uint32_t {
    foreach_var = 0x1,
    foreach_function = 0x2,
    foreach_static_var = 0x4,
    foreach_global = 0x8,
};
// Whether a match passes the kind options of sYmbol.ForEach.
// The symbols a name search finds (the browser's and ForEach's matching),
// with a type pattern ("" any); "##sym_notfnd" for a pattern that does
// not split.
std::vector<symdb_header*> symbol_walk_matches(symdb_state& st, const std::string& pattern,
                                               const std::string& type_pattern);
bool foreach_selects(uint32_t options, const symdb_header& s);

// Command handlers bound to a database (the group table of
// symbol_commands.h binds them).
void symbol_browse_command(symdb_state& st, const cmd_call& call);
void symbol_foreach_command(symdb_state& st, const cmd_call& call);
// The sYmbol keyword: a keyword behind "." runs from the group's table, a
// name behind a blank is searched ("sYmbol <name>").
void symbol_group_command(symdb_state& st, const cmd_call& call);
// Name completion of a word that begins at the column of the command
// buffer (see complete_symbol_wildcard).
int symbol_complete_word(symdb_state& st, debugger_state* d, const std::string& word, int column);
void fn_y_count(symdb_state& st, expr_value* r, void* const* a);
void fn_y_matches(symdb_state& st, expr_value* r, void* const* a);

}  // namespace ksx

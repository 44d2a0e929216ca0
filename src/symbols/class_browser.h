// sYmbol.Class: the base-class hierarchy of a structure or class as a
// tree (with /Nested also its members of structure type), drawn with the
// screen font's connector glyphs.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct symdb_state;
struct symdb_type;

// Connector glyphs of the tree.
inline constexpr char class_glyph_typedef = char(0x01);
inline constexpr char class_glyph_line = char(0x05);
inline constexpr char class_glyph_last = char(0x09);
inline constexpr char class_glyph_down = char(0x0A);
inline constexpr char class_glyph_branch = char(0x0B);
// Classes expanded at most, and the deepest level expanded.
inline constexpr size_t class_expanded_max = 200;
inline constexpr int class_depth_max = 80;

// The lines of the tree of a type.
std::vector<std::string> class_tree_lines(symdb_state& st, symdb_type* type, bool nested);

void symbol_class_command(symdb_state& st, const cmd_call& call);

// sYmbol.Browse.Type, Enum, Struct and Class (the record's value: 0 all
// types, 1 enumerations, 2 structures, 3 classes): the named types whose
// names match the pattern, with their definitions, in a window with a
// pattern field and a kind selector above the list, a search by typing the
// beginning of a name, and a menu of the commands for the current type.
std::vector<symdb_type*> match_browser_types(symdb_state& st, const std::string& pattern, int kind);
std::vector<std::string> type_browser_lines(symdb_state& st, const std::vector<symdb_type*>& types);
// The typed search: a character typed into the window (8 Backspace drops
// the last of the text, others are appended while the text is shorter
// than type_search_max). Answers the index of the first type whose display
// name starts with the changed text (letters compared folded), or -1 (also
// when the text did not change); a character after which nothing matches
// is dropped again.
inline constexpr size_t type_search_max = 38;
int type_search_key(symdb_state& st, const std::vector<symdb_type*>& types, std::string& typed, int ch);
void symbol_browse_types_command(symdb_state& st, const cmd_call& call);

}  // namespace ksx

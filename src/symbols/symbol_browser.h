// The symbol browser: the symbols a path pattern matches, in a window the
// user descends through (programs, modules and functions are entered by a
// double click) until a double click on a symbol hands it to the caller's
// action; the window then closes. The dialogs' "[:symbols]" buttons open it
// to fill an address field with the chosen name.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ksx {

struct symdb_state;
struct symdb_header;
struct path_split;
struct window_record;

// What a browser lists (the kind bits) and how.
enum browse_flag : uint32_t {
    browse_symbols_all = 0x2,
    browse_variables = 0x4,
    browse_functions = 0x8,
    browse_modules = 0x10,
    browse_kinds = 0x1E,
};

// Called with the symbol the user chose.
using browse_action = std::function<void(symdb_state& st, const symdb_header& symbol)>;

struct browse_window_state {
    symdb_state* st = nullptr;
    uint32_t flags = browse_symbols_all;
    std::vector<std::string> levels;
    std::string type_pattern;
    std::vector<symdb_header*> matches;
    uint32_t generation = 0;
    int selected = -1;
    browse_action action;
};

// The levels of a path pattern: an empty pattern gives "*", "*", "*" (two
// levels when modules are listed), empty first and second levels become
// "*". -1 when the pattern does not split (the error in split).
int browse_levels(symdb_state& st, uint32_t flags, const std::string& pattern, std::vector<std::string>& levels,
                  path_split& split);
// The symbols the levels and type pattern match that the kind bits list
// (scopes that can be entered stay in every list).
std::vector<symdb_header*> browse_collect(symdb_state& st, uint32_t flags, const std::vector<std::string>& levels,
                                          const std::string& type_pattern);
// Whether an entry of the list is entered rather than chosen: a program, a
// module (not when modules are listed) or a function (when variables are).
bool browse_can_enter(uint32_t flags, const symdb_header& s);

// Opens a browser that closes after the action (a pattern that does not
// split lists the default levels). Null when no window opened.
window_record* browse_symbols(symdb_state& st, uint32_t flags, const std::string& pattern,
                              const std::string& type_pattern, browse_action action);
browse_window_state* browse_window_of(window_record* w);
// A double click on a line: enters a scope or runs the action on the
// symbol and closes the window. 1 when something happened.
int browse_choose(window_record* w, int line);
// The name of a symbol as typed at the program counter.
std::string browse_symbol_name(symdb_state& st, const symdb_header& s);

int browse_window_draw(window_record* w);
int browse_window_event(window_record* w, int code);

}  // namespace ksx

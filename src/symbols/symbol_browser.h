// The symbol browser: the symbols a path pattern matches, in a window the
// user descends through (programs, modules and functions are entered by a
// double click or Enter), goes back up from, narrows by kind, type pattern
// and source view on its panel, and searches by typing the beginning of a
// name. A double click on a symbol acts on it: a caller's callback (the
// dialogs' "[:symbols]" buttons fill an address field with the chosen
// name), the completion of the command line that opened it (a name typed
// with a trailing "*"), or the click command (the symbol's view command
// when there is none).
//
// "sYmbol <name>" opens the same window as a plain name search: no panel,
// the scope path in a fixed column, "##sym_notfnd" when nothing matches.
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
struct debugger_state;
struct window_address;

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

// The longest typed search text and click command.
inline constexpr size_t browse_typed_max = 38;
inline constexpr size_t browse_click_max = 79;

// How a browser acts on the symbol chosen.
struct browse_options {
    std::string click;            // the click command ("" the view command)
    bool close_after = false;     // /Delete: closed after the action
    // Completion: the command line's text (without the prompt) and the
    // column of the word the chosen name replaces; -1 none.
    std::string completion_line;
    int completion_column = -1;
    browse_action action;         // a caller's callback (closes after it)
    debugger_state* debugger = nullptr;  // the menus' and tracking's debugger
};

struct browse_window_state {
    symdb_state* st = nullptr;
    debugger_state* d = nullptr;
    uint32_t flags = browse_symbols_all;
    std::vector<std::string> levels;
    std::string type_pattern;
    std::vector<symdb_header*> matches;
    uint32_t generation = 0;
    int selected = -1;
    std::string typed;
    std::string click;
    bool close_after = false;
    std::string completion_line;
    int completion_column = -1;
    browse_action action;
    int last_event = 0;
    // The script whose line opened the browser waits for the choice (or
    // for the browser to close) and then goes on.
    bool continue_script = false;
};

// The levels of a path pattern: an empty pattern gives "*", "*", "*" (two
// levels when modules or source files are listed), empty first and second
// levels become "*". -1 when the pattern does not split (the error in
// split).
int browse_levels(symdb_state& st, uint32_t flags, const std::string& pattern, std::vector<std::string>& levels,
                  path_split& split);
// The symbols the levels and type pattern match that the kind bits list
// (scopes that can be entered stay in every list).
std::vector<symdb_header*> browse_collect(symdb_state& st, uint32_t flags, const std::vector<std::string>& levels,
                                          const std::string& type_pattern);
// Whether an entry of the list is entered rather than chosen: a program, a
// module (not when modules are listed) or a function (when variables are);
// never in a name search.
bool browse_can_enter(uint32_t flags, const symdb_header& s);
// The index of the first entry whose display name begins with the typed
// text, characters compared case-folded; -1 when none does.
int browse_find_prefix(symdb_state& st, const std::vector<symdb_header*>& matches, const std::string& typed);
// The command line with the word that starts at the column (up to the next
// blank or tab) replaced by the name; the line as it is when the column
// lies outside it.
std::string browse_complete_line(const std::string& line, int column, const std::string& name);
// The display name of a symbol (demangled when enabled).
std::string browse_display_name(symdb_state& st, const symdb_header& s);

// Opens a browser (a pattern that does not split lists the default
// levels). Null when no window opened.
window_record* browse_open(symdb_state& st, uint32_t flags, const std::string& pattern,
                           const std::string& type_pattern, browse_options options);
// Opens a browser that closes after the action.
window_record* browse_symbols(symdb_state& st, uint32_t flags, const std::string& pattern,
                              const std::string& type_pattern, browse_action action);
browse_window_state* browse_window_of(window_record* w);
// A double click (or Enter) on a line: enters a scope, else acts on the
// symbol. 1 when something happened.
int browse_choose(window_record* w, int line);
// A character typed into the window: printable ones extend the typed
// search text, Backspace (8) shortens it, Enter (13) acts on the
// selection. 1 when taken.
int browse_type_char(window_record* w, int ch);
// The panel's up and down buttons: back one level (its text searched for),
// one more "*" level.
int browse_go_up(window_record* w);
int browse_go_down(window_record* w);
// The path text of the levels ("\\" and the levels joined with "\\").
std::string browse_path_text(const browse_window_state& b);
// The name of a symbol as typed at the program counter.
std::string browse_symbol_name(symdb_state& st, const symdb_header& s);
// The address the selected symbol stands for (for the address menu and
// tracking); false when nothing in memory is selected.
bool browse_window_address(window_record* w, window_address* out);

// Name completion: a symbol name typed with a trailing "*" (or any name
// with flag 0x80) opens a browser whose chosen name replaces the word at
// the column of the command line being executed. 0 not handled, 2 the
// browser opened (the caller abandons the command quietly).
int complete_symbol_wildcard(symdb_state& st, debugger_state* d, const char* text, int length, int column,
                             uint32_t flags);

int browse_window_draw(window_record* w);
int browse_window_event(window_record* w, int code);

// Back to the start (no completion running).
void symbol_browser_reset();

}  // namespace ksx

/*
 * Shows symbols of the database in a window that can be narrowed level by level, searched by
 * typing and used to pick a symbol. browse_open splits the pattern into path levels, collects the
 * matches and builds the window's state in its private storage, where the callbacks find it again
 * through browse_window_of. Panel, keys and mouse change the levels or filters in that state and
 * then call collect_again, which replaces the matches and drops the selection. A chosen row either
 * becomes a level of the path or goes to act_on, which runs a callback, completes a command line
 * or executes a command. Those paths may close the window, so code after them must not touch the
 * state without checking.
 */
#include "symbols/symbol_browser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli/interp.h"
#include "core/services.h"
#include "cli/window_command.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/debugger_state.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/typed_keys.h"
#include "screen/win_output.h"
#include "screen/window_marks.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/name_lookup.h"
#include "symbols/symbol_lists.h"
#include "symbols/symbol_windows.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"
#include "symbols/symtab_sort.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0xC800;
constexpr window_cell attr_header_separator = 0xCC00;
constexpr window_cell attr_separator = 0x7E00;
constexpr window_cell attr_fixed = 0xC400;
constexpr window_cell attr_cursor = 0x0100;
// The typed search text within the selected entry.
constexpr window_cell attr_typed = 0x7000;
// Entries that are entered rather than chosen.
constexpr window_cell attr_scope = 0x7E00;
// The name cells carry field id 2 (a click on a name).
constexpr window_cell field_name = 0x2000000;
constexpr char truncation_mark = char(29);
constexpr char separator = char(16);

// Typed characters reach the window as input codes 0x100 + character
// (the window is opened with wo_typed_chars).
constexpr int typed_code_base = hook_typed_base;
constexpr int key_backspace = 8;
constexpr int key_enter = 13;
// A blank (32) lies below this limit, so browse_type_char returns 0 for it and it does not become
// part of the search text.
constexpr int first_printable = 33;

// Room above the symbols the database holds: what a reload may add before
// the next match.
constexpr int extra_capacity = 100;

// The completion browsers open at the same time at most.
constexpr int completion_nesting_max = 2;

// The module's state: how deep completed command lines run inside each
// other (a completed line may complete again).
struct symbol_browser_module {
    // Raised by complete_with around the running of a completed line and read by
    // complete_symbol_wildcard. It counts running lines, not open windows, so it must come down
    // again when the line throws.
    int completion_depth = 0;
};
symbol_browser_module g_symbol_browser;

// The extra cell holds what follows the text: the drawing fits names into name_width - 1 cells and
// then writes a blank or a separator.
int name_width(const symdb_state& st) { return st.settings.name_width + 1; }

// The group markers' column: one cell, shown while address groups exist.
constexpr int group_marker_width = 1;
// Only the yes or no of the service is used; the cell it fills in is dropped. The all-ones address
// and class stand for no particular symbol.
bool markers_shown(const symdb_state& st) {
    uint32_t cell = 0;
    return st.services.group_marker_cell(0xFFFFFFFFu, 0xFFFFFFFFu, &cell);
}
int path_width(const symdb_state& st) { return st.settings.path_width + 1; }

bool name_search(uint32_t flags) { return (flags & browse_name_search) != 0; }

// The kinds the flags list; scopes that can be entered always pass.
bool kind_listed(uint32_t flags, const symdb_header& s) {
    // Scopes pass whatever kind is asked for, since they are the way to the symbols inside. With
    // functions listed, for example, a module still shows up so that it can be opened.
    if (browse_can_enter(flags, s)) return true;
    switch (flags & browse_kinds) {
        case browse_variables: return s.kind == symk_variable;
        case browse_functions: return s.kind == symk_function;
        case browse_modules: return s.kind == symk_module || s.kind == symk_inc_module;
        default: return true;
    }
}

// Returns exactly width cells, padded with blanks or cut. When cut, the mark takes the place of
// the last kept character: "counter" in 5 cells becomes "coun" and the mark.
std::string fit(const std::string& text, int width) {
    if (width <= 0) return {};
    std::string t = text;
    if (int(t.size()) > width) {
        t.resize(size_t(width));
        t.back() = truncation_mark;
    }
    t.resize(size_t(width), ' ');
    return t;
}

// The part of a path before its last "\" (kept) fitted right-aligned into
// the width, the truncation mark in front when it is cut.
std::string fit_scope(const std::string& scope, int width) {
    // The tail is kept because the innermost scope tells the rows apart best. "abcdefgh" in 5
    // cells becomes the mark and "efgh".
    if (width <= 0) return {};
    if (int(scope.size()) <= width) return std::string(size_t(width) - scope.size(), ' ') + scope;
    std::string t = scope.substr(scope.size() - size_t(width));
    t[0] = truncation_mark;
    return t;
}

std::string scope_path(symdb_state& st, const symdb_header& s) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = format_symbol_path(st, out.data(), &s);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string();
}

// A script waiting for the browser goes on (once).
void continue_waiting_script(browse_window_state& b) {
    if (!b.continue_script) return;
    // Cleared before the resume, so that if resuming leads back here, for instance through
    // browse_close, the script is not resumed a second time.
    b.continue_script = false;
    services().script.resume();
}

void browse_close(window_record* w) {
    browse_window_state* b = browse_window_of(w);
    if (!b) return;
    // Closed without a choice: the waiting script goes on without it.
    continue_waiting_script(*b);
    // browse_open built the state with placement new in the window's private storage, so just the
    // destructor is run and nothing is freed here. It comes last because the script flag above is
    // read from the state.
    b->~browse_window_state();
}

void browse_refresh(window_record* w) { w->update_flags |= wu_live; }

// The info line: the selected symbol as the symbol tables show it, its
// path not demangled.
void browse_status(window_record* w) {
    browse_window_state* b = browse_window_of(w);
    if (!b || b->selected < 0 || b->selected >= int(b->matches.size())) return;
    symbol_write_info_line(*b->st, *b->matches[size_t(b->selected)], true);
}

// Replaces the match list after a change of levels, kind, type pattern or database. The selection
// is an index into the old list and is therefore dropped, and scrolling restarts at the top. The
// typed text is left alone; callers that want a fresh search clear it themselves. The window must
// be a browser, as the state is used without a check.
void collect_again(window_record* w) {
    browse_window_state& b = *browse_window_of(w);
    b.matches = browse_collect(*b.st, b.flags, b.levels, b.type_pattern);
    b.generation = b.st->generation;
    b.selected = -1;
    b.st->browse_matches = int(b.matches.size());
    w->content_height = int(b.matches.size());
    w->view.scroll_line = 0;
    w->update_flags |= wu_redraw;
}

// The selection moves to the line, centred in the window.
void select_line(window_record* w, int line) {
    browse_window_state& b = *browse_window_of(w);
    b.selected = line;
    const int rows = std::max(w->visible_rows(), 1);
    w->view.scroll_line = std::max(0, std::min(line - rows / 2, int(b.matches.size()) - rows));
    w->update_flags |= wu_redraw;
}

// Searches the typed text; a text that matches nothing loses its last
// character.
void search_typed(window_record* w) {
    browse_window_state& b = *browse_window_of(w);
    // With the last character deleted there is nothing to search for: the selection stays where it
    // is and the redraw just removes the highlight.
    if (b.typed.empty()) {
        w->update_flags |= wu_redraw;
        return;
    }
    const int found = browse_find_prefix(*b.st, b.matches, b.typed);
    if (found < 0) {
        // The selection stays on the entry found before, which still fits the shortened text when
        // characters come in one at a time. If "ma" was found and "max" matches nothing, the text
        // goes back to "ma" without another search.
        b.typed.pop_back();
        return;
    }
    select_line(w, found);
}

// --- the panel ---------------------------------------------------------------------------------

constexpr uint16_t panel_mode_plain = 1;
enum : int32_t {
    pk_label = 0,
    pk_check_cb = 8,
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
};

// The panel callbacks are not handed a window, so they work on the current one. The result is null
// when that is not a browser, and the callers check for it.
browse_window_state* panel_browser() { return browse_window_of(windows().current); }

// The capacity counts characters without the closing zero, so the buffer needs room for one byte
// more. Longer text is cut, and the returned length leaves out the zero.
int copy_out(const std::string& t, char* text, int capacity) {
    const size_t n = std::min(t.size(), size_t(std::max(capacity, 0)));
    std::memcpy(text, t.data(), n);
    text[n] = 0;
    return int(n);
}

int panel_path(const panel_element*, char* text, int capacity, int mode) {
    browse_window_state* b = panel_browser();
    if (!b) return 0;
    if (mode == panel_cb_text) return copy_out(browse_path_text(*b), text, capacity);
    if (mode == panel_cb_activate) {
        std::vector<std::string> levels;
        path_split split{};
        // Text that cannot be split falls back to the default "*" levels, so the window is left
        // with a valid path instead of an empty one.
        if (browse_levels(*b->st, b->flags, text ? text : "", levels, split) < 1)
            browse_levels(*b->st, b->flags, std::string(), levels, split);
        b->levels = std::move(levels);
        b->typed.clear();
        collect_again(windows().current);
    }
    return 0;
}

int panel_up(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate) browse_go_up(windows().current);
    return 0;
}

int panel_down(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate) browse_go_down(windows().current);
    return 0;
}

int panel_type(const panel_element*, char* text, int capacity, int mode) {
    browse_window_state* b = panel_browser();
    if (!b) return 0;
    if (mode == panel_cb_text) return copy_out(b->type_pattern, text, capacity);
    if (mode == panel_cb_activate) {
        // Trailing blanks and tabs from the edit field are dropped, as they would otherwise become
        // part of the type pattern and change what matches.
        std::string t = text ? text : "";
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        b->type_pattern = t;
        b->typed.clear();
        collect_again(windows().current);
    }
    return 0;
}

// panel_kind recognises a choice by its first letter alone, so the initials must stay distinct,
// and the names must agree with the list in the panel's choice element.
constexpr struct {
    const char* name;
    uint32_t kind;
} kind_choices[] = {
    {"Symbols", browse_symbols_all},
    {"Variables", browse_variables},
    {"Functions", browse_functions},
    {"Modules", browse_modules},
};

int panel_kind(const panel_element*, char* text, int capacity, int mode) {
    browse_window_state* b = panel_browser();
    if (!b) return 0;
    if (mode == panel_cb_text) {
        for (const auto& c : kind_choices)
            if ((b->flags & browse_kinds) == c.kind) return copy_out(c.name, text, capacity);
        // Kind bits that equal none of the table's entries are shown as the first choice.
        return copy_out(kind_choices[0].name, text, capacity);
    }
    if (mode == panel_cb_activate && text) {
        // Case does not matter here: "functions" and "F" both select Functions. Empty text yields
        // a zero character, which matches no entry and leaves the list as it was.
        const char first = char(std::toupper(static_cast<unsigned char>(text[0])));
        for (const auto& c : kind_choices) {
            if (c.name[0] != first) continue;
            // The kind bits change; the source view stays.
            b->flags = (b->flags & browse_source_view) | c.kind;
            b->typed.clear();
            collect_again(windows().current);
            break;
        }
    }
    return 0;
}

// A check box: the state call reports the flag and activation flips it. The flag makes
// browse_collect ask for source modules as well, and makes browse_choose enter a module under its
// source file's name.
int panel_source(const panel_element*, char*, int, int mode) {
    browse_window_state* b = panel_browser();
    if (!b) return 0;
    if (mode == panel_cb_state) return (b->flags & browse_source_view) ? 1 : 0;
    if (mode == panel_cb_activate) {
        b->flags ^= browse_source_view;
        b->typed.clear();
        collect_again(windows().current);
    }
    return 0;
}

//   mode right bottom left top kind callback value label
const panel_element browse_panel[] = {
    {panel_mode_plain, 23, -1, 0, 0, pk_edit, panel_path, 255, nullptr, nullptr, nullptr, nullptr},
    {panel_mode_plain, 26, -1, 24, 0, pk_button, panel_up, 0, "[:BACKTREE]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 29, -1, 27, 0, pk_button, panel_down, 0, "[:DOWNTREE]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 35, -1, 30, 0, pk_label, nullptr, 0, "Type:", nullptr, nullptr, nullptr},
    {panel_mode_plain, 48, -1, 36, 0, pk_edit, panel_type, 255, nullptr, nullptr, nullptr, nullptr},
    {panel_mode_plain, 60, -1, 49, 0, pk_choice, panel_kind, 0, "Symbols,Variables,Functions,Modules", nullptr,
     nullptr, nullptr},
    {panel_mode_plain, 69, -1, 61, 0, pk_check_cb, panel_source, 0, "Source", nullptr, nullptr, nullptr},
    {},
};

// --- the menu ----------------------------------------------------------------------------------

const symdb_header* menu_symbol() {
    browse_window_state* b = browse_window_of(windows().current);
    if (!b || b->selected < 0 || b->selected >= int(b->matches.size())) return nullptr;
    return b->matches[size_t(b->selected)];
}

bool module_or_function(const symdb_header* s) {
    return s && (s->kind == symk_module || s->kind == symk_inc_module || s->kind == symk_function);
}

void run_in_window(const std::string& command) {
    if (!command.empty()) cmd_execute_in_window_device(command.c_str());
}

void menu_view_details(const cmd_call&) {
    browse_window_state* b = browse_window_of(windows().current);
    const symdb_header* s = menu_symbol();
    if (b && s) run_in_window("sYmbol.INFO " + browse_symbol_name(*b->st, *s));
}

void menu_create_group(const cmd_call&) {
    browse_window_state* b = browse_window_of(windows().current);
    const symdb_header* s = menu_symbol();
    // Names of 32 characters or more are passed over silently; 31 is the longest that creates a
    // group. The group gets the bare name, while the symbol is given in the form of
    // browse_symbol_name.
    if (!b || !module_or_function(s) || s->name_length >= 32) return;
    run_in_window("GROUP.Create \"" + std::string(s->name, s->name_length) + "\" " + browse_symbol_name(*b->st, *s) +
                  " /DIALOG");
}

void menu_view_variables(const cmd_call&) {
    browse_window_state* b = browse_window_of(windows().current);
    const symdb_header* s = menu_symbol();
    if (!b || !module_or_function(s)) return;
    const std::string name = browse_symbol_name(*b->st, *s);
    // A module needs a leading "\" to be taken as a scope, a function does not. For a name written
    // as main, the function gives "Var.PATTERN main\*" and the module "Var.PATTERN \main\*".
    run_in_window(s->kind == symk_function ? "Var.PATTERN " + name + "\\*" : "Var.PATTERN \\" + name + "\\*");
}

constexpr command_record browser_menu_records[] = {
    cmd_header(),
    cmd_menu("[:symbols]View Details", "", menu_view_details),
    cmd_menu("[:newgroup]Create Group", "", menu_create_group),
    cmd_menu("[:var]View Variables", "", menu_view_variables),
    cmd_end(),
};

// The group and variable entries only for a module or a function.
uint32_t browser_menu_state(window_record*, const command_record& r) {
    // View Details stays enabled even when no row is selected; its handler then finds no symbol
    // and does nothing.
    if (r.handler == menu_view_details) return 0;
    return module_or_function(menu_symbol()) ? 0 : lm_greyed;
}

constexpr local_menu_tables browser_menu{
    {address_menu_table, address_menu_local_state},
    {browser_menu_records, browser_menu_state},
    nullptr,
};

// --- acting on a symbol ------------------------------------------------------------------------

// The chosen name completes the command line that opened the browser; the
// line runs as typed (so it goes to the history).
void complete_with(window_record* w, const std::string& line, int column, const std::string& name) {
    const std::string completed = browse_complete_line(line, column, name);
    // The waiting script goes on behind the completed line: it runs first.
    browse_window_state& b = *browse_window_of(w);
    const bool resume = b.continue_script;
    // The flag moves from the state into the local guard. If it stayed set, closing the window
    // would reach browse_close and resume the script before the completed line has run.
    b.continue_script = false;
    // The destructor resumes the script on each way out of the function, also when the completed
    // line throws, so a waiting script is not left hanging.
    struct resume_after {
        bool on;
        ~resume_after() {
            if (on) services().script.resume();
        }
    } after{resume};
    // The state is destroyed with the window, so b must not be used from here on. The completed
    // text was built beforehand for that reason.
    win_close(w);
    // Lets complete_symbol_wildcard see that it is called from within a completed line. Both the
    // normal and the throwing path take the count back.
    ++g_symbol_browser.completion_depth;
    try {
        cmd_execute_recalled(completed.c_str());
    } catch (...) {
        --g_symbol_browser.completion_depth;
        throw;
    }
    --g_symbol_browser.completion_depth;
}

// Compares pointers without following them, so it may be asked about a window that has already
// been closed.
bool window_open(window_record* w) {
    for (window_record* o : windows().list)
        if (o == w) return true;
    return false;
}

// Three uses are tried in order: a callback given by the opener, the completion of a command line,
// and last the click command or, without one, the default view command. The first two close the
// window themselves; the third does so only when close_after was set.
void act_on(window_record* w, const symdb_header& s) {
    browse_window_state& b = *browse_window_of(w);
    symdb_state& st = *b.st;
    w->update_flags |= wu_redraw;
    if (b.action) {
        continue_waiting_script(b);
        // The action may open or close windows; the browser goes first.
        browse_action action = std::move(b.action);
        // The pointer leads to the symbol's record and not into the window's match list, so
        // closing the window, which destroys that list, does not affect it.
        const symdb_header* chosen = &s;
        win_close(w);
        action(st, *chosen);
        return;
    }
    if (b.completion_column >= 0) {
        // The name as typed at the program counter, not demangled.
        const bool keep = st.demangle.enabled;
        // Switched off just while the name is formatted and then put back to its earlier value, so
        // that the other windows go on showing names as the user has set it.
        st.demangle.enabled = false;
        const std::string name = browse_symbol_name(st, s);
        st.demangle.enabled = keep;
        // A copy is needed because complete_with closes the window and thereby destroys the state
        // that owns the original string.
        const std::string line = b.completion_line;
        complete_with(w, line, b.completion_column, name);
        return;
    }
    // Read before any command runs: the command may close the browser, and the state could no
    // longer be asked afterwards.
    const bool close = b.close_after;
    continue_waiting_script(b);
    if (b.click.empty()) {
        const bool plain = st.services.register_word(90) != 0;
        cmd_execute_in_window_device(symbol_view_command(st, s, plain).c_str());
    } else {
        std::vector<char> out(symtext_path_size + 64, 0);
        const int n = format_symbol_full_path(st, out.data(), &s);
        const std::string path = n > 0 ? std::string(out.data(), size_t(n)) : std::string(s.name, s.name_length);
        int marker = 0;
        const std::string text = expand_click_command(b.click, browse_symbol_name(st, s), path, &marker);
        if (marker) {
            // A "?" marker: the line is offered for editing.
            win_execute_command(text.c_str(), "", -1);
        } else {
            cmd_execute_in_window_device(text.c_str());
        }
    }
    // The command may have closed the browser.
    if (close && window_open(w)) win_close(w);
}

// The selected symbol's address when it lives in memory.
bool selected_address(const browse_window_state& b, address_value& a) {
    if (b.selected < 0 || b.selected >= int(b.matches.size())) return false;
    const symdb_header& s = *b.matches[size_t(b.selected)];
    // A start of 0xFFFFFFFF with an end of 0 is an inverted range and counts as having no address,
    // even when the memory flag is set. The drawing makes the same test before it asks for a group
    // marker.
    if (!(s.flags & symf_memory) || (s.start == 0xFFFFFFFFu && s.end == 0)) return false;
    a = address_value{};
    a.kind = adr_kind_std;
    a.offset = s.start;
    a.mode = s.access_class;
    return true;
}

}  // namespace

void symbol_browser_reset() { g_symbol_browser = symbol_browser_module{}; }

// Turns a pattern into path levels and returns their number, or -1 with no levels when the pattern
// cannot be split. An empty pattern gives "*" for each level: two when modules or source files are
// listed, three otherwise. Callers answer a failure by calling again with an empty pattern, which
// succeeds.
int browse_levels(symdb_state& st, uint32_t flags, const std::string& pattern, std::vector<std::string>& levels,
                  path_split& split) {
    const bool two = (flags & browse_kinds) == browse_modules || (flags & browse_source_files);
    levels.clear();
    if (pattern.empty()) {
        levels.assign(two ? 2 : 3, "*");
        return int(levels.size());
    }
    auto slots = std::make_unique<path_slots>();
    const int n = split_path_pattern(st, pattern.c_str(), *slots, split);
    if (n < 1) return -1;
    for (int i = 0; i < n; ++i) levels.emplace_back(slots->slot[i]);
    // Just the first two levels are opened up this way; an empty third level is kept empty. Levels
    // "", "" and "main" become "*", "*" and "main".
    for (size_t i = 0; i < levels.size() && i < 2; ++i)
        if (levels[i].empty()) levels[i] = "*";
    // Lists of modules or source files end at the second level, so a third one typed by the user
    // is dropped: "demo", "main", "x" searches with "demo", "main".
    if (two && levels.size() == 3) levels.pop_back();
    return int(levels.size());
}

std::vector<symdb_header*> browse_collect(symdb_state& st, uint32_t flags, const std::vector<std::string>& levels,
                                          const std::string& type_pattern) {
    auto slots = std::make_unique<path_slots>();
    // Levels beyond the fixed number of slots are ignored, and a level too long for its slot is
    // cut so that the closing zero still fits.
    const int count = std::min<int>(int(levels.size()), path_component_count);
    for (int i = 0; i < count; ++i) {
        const std::string& l = levels[size_t(i)];
        const size_t n = std::min(l.size(), size_t(path_component_size - 1));
        std::memcpy(slots->slot[i], l.data(), n);
        slots->slot[i][n] = 0;
    }
    const int capacity = int(st.tables.names.count) + extra_capacity;
    std::vector<symdb_header*> out(size_t(capacity), nullptr);
    const uint32_t collect = collect_labels | (flags & browse_source_view ? collect_source_modules : 0);
    const int n = collect_matching_symbols(st, *slots, count, out.data(), type_pattern.c_str(), collect, capacity);
    // A negative result of the collector counts as no matches; otherwise the list shrinks from its
    // full capacity to what was filled in.
    out.resize(size_t(std::max(n, 0)));
    // The collector is not told about the kinds, so they are filtered here. Dropping entries this
    // way keeps the order of the rest.
    std::erase_if(out, [flags](const symdb_header* s) { return !kind_listed(flags, *s); });
    return out;
}

// Decides whether choosing a row opens it or acts on it. A name search is flat, so nothing opens
// there. A program opens in the other lists, a module unless modules are what is listed, and a
// function only while variables are listed: under Functions it is itself the final choice.
bool browse_can_enter(uint32_t flags, const symdb_header& s) {
    if (name_search(flags)) return false;
    switch (s.kind) {
        case symk_program: return true;
        case symk_module:
        case symk_inc_module: return (flags & browse_kinds) != browse_modules;
        case symk_function: return (flags & browse_kinds) == browse_variables;
        default: return false;
    }
}

std::string browse_display_name(symdb_state& st, const symdb_header& s) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = copy_name_demangled(st, out.data(), s.name, s.name_length);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string(s.name, s.name_length);
}

// Returns the index of the first entry in list order that begins with the typed text, or -1. It
// compares with the displayed name, so the user types what the row shows, and ignores case through
// the collation map. Names shorter than the text cannot match, and an empty text matches the first
// entry.
int browse_find_prefix(symdb_state& st, const std::vector<symdb_header*>& matches, const std::string& typed) {
    const symtab_collation_map& fold = symtab_collation_nocase();
    for (size_t i = 0; i < matches.size(); ++i) {
        const std::string name = browse_display_name(st, *matches[i]);
        if (name.size() < typed.size()) continue;
        bool same = true;
        for (size_t k = 0; k < typed.size() && same; ++k)
            same = fold[uint8_t(name[k])] == fold[uint8_t(typed[k])];
        if (same) return int(i);
    }
    return -1;
}

// Replaces the word from the column up to the next blank or the end of the line. With "go ma* /x",
// column 3 and "main" the result is "go main /x". A column equal to the length appends the name;
// one outside the line returns the line unchanged.
std::string browse_complete_line(const std::string& line, int column, const std::string& name) {
    if (column < 0 || size_t(column) > line.size()) return line;
    size_t end = size_t(column);
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    return line.substr(0, size_t(column)) + name + line.substr(end);
}

// Writes the levels in the form the path field accepts back, with a double "\" in front: "demo",
// "*", "*" gives "\\demo\*\*".
std::string browse_path_text(const browse_window_state& b) {
    std::string path = "\\";
    for (const std::string& l : b.levels) path += "\\" + l;
    return path;
}

std::string browse_symbol_name(symdb_state& st, const symdb_header& s) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = format_symbol_name_at_pc(st, out.data(), &s);
    if (n > 0) return std::string(out.data(), size_t(n));
    return std::string(s.name, s.name_length);
}

browse_window_state* browse_window_of(window_record* w) {
    // The draw callback identifies a browser: private storage is read as browser state only when
    // it matches. browse_open therefore sets on_draw after it has built the state, and replacing
    // the callback would cut the window off from its state.
    return w && w->on_draw == browse_window_draw ? static_cast<browse_window_state*>(w->priv) : nullptr;
}

window_record* browse_open(symdb_state& st, uint32_t flags, const std::string& pattern,
                           const std::string& type_pattern, browse_options options) {
    if (!(flags & browse_kinds)) flags |= browse_symbols_all;
    std::vector<std::string> levels;
    path_split split{};
    if (name_search(flags) && !pattern.empty()) {
        // A name search takes the pattern as it is (no default levels).
        auto slots = std::make_unique<path_slots>();
        const int n = split_path_pattern(st, pattern.c_str(), *slots, split);
        for (int i = 0; i < n; ++i) levels.emplace_back(slots->slot[i]);
    }
    // Reached with no levels when this is not a name search, or when the name pattern was empty or
    // could not be split. The second call with an empty pattern guarantees that there are levels
    // to search with.
    if (levels.empty() && browse_levels(st, flags, pattern, levels, split) < 1)
        browse_levels(st, flags, std::string(), levels, split);
    std::vector<symdb_header*> matches = browse_collect(st, flags, levels, type_pattern);
    // Recorded before the window is opened, so the match count is set even when opening fails and
    // null is returned.
    st.browse_matches = int(matches.size());
    const bool plain = name_search(flags);
    // A name search shows the scope path in the fixed column; the other
    // forms the group marker and its separator while address groups exist.
    const int fixed = plain ? path_width(st) : markers_shown(st) ? group_marker_width + 1 : 0;
    uint32_t open = wo_text8 | wo_typed_chars | (plain ? 0 : wo_panel);
    window_record* w = win_open(open, fixed, 1, 0, 1, sizeof(browse_window_state));
    if (!w) return nullptr;
    // The storage was requested from win_open with the size of the state. The object is built in
    // place, and browse_close ends it with an explicit destructor call.
    auto* b = new (w->priv) browse_window_state;
    b->st = &st;
    b->d = options.debugger;
    b->flags = flags;
    b->levels = std::move(levels);
    b->type_pattern = type_pattern;
    b->matches = std::move(matches);
    b->generation = st.generation;
    b->click = options.click.substr(0, browse_click_max);
    b->close_after = options.close_after;
    b->completion_line = std::move(options.completion_line);
    b->completion_column = options.completion_column;
    b->action = std::move(options.action);
    w->title_override = "Symbols";
    if (b->completion_column >= 0) w->help_topic = "emu:y.b.";
    w->content_width = 2 * name_width(st) + address_settings{}.column_width + 2;
    w->content_height = int(b->matches.size());
    w->on_draw = browse_window_draw;
    w->on_prepare = browse_refresh;
    w->on_close = browse_close;
    w->on_window_event = browse_window_event;
    w->on_status_text = browse_status;
    w->local_menu = &browser_menu;
    if (!plain) {
        w->view.panel_list = browse_panel;
        w->view.panel_mode = panel_mode_plain;
        // Measured after the panel list and mode are set, as it depends on them.
        // browse_window_event later subtracts this height to turn mouse lines into rows.
        w->panel_header_height = int16_t(panel_measure_height(w));
    }
    browse_window_draw(w);
    win_output_done();
    return w;
}

// close_after matters when the action is empty: a choice then shows the symbol and closes the
// window. With an action, act_on closes the window before calling it.
window_record* browse_symbols(symdb_state& st, uint32_t flags, const std::string& pattern,
                              const std::string& type_pattern, browse_action action) {
    browse_options o;
    o.action = std::move(action);
    o.close_after = true;
    return browse_open(st, flags, pattern, type_pattern, std::move(o));
}

// Returns 0 for a line outside the list and 1 when the row was opened or acted on. After a 1 the
// window may be closed, so the caller has to check before using it again.
int browse_choose(window_record* w, int line) {
    browse_window_state* b = browse_window_of(w);
    if (!b || line < 0 || line >= int(b->matches.size())) return 0;
    const symdb_header& s = *b->matches[size_t(line)];
    b->selected = line;
    if (browse_can_enter(b->flags, s)) {
        // The scope's name replaces the last level; a new "*" level follows.
        std::string name(s.name, s.name_length);
        // In the source view a module is entered by its source file's name when it has one;
        // otherwise the symbol's own name stays.
        if ((s.kind == symk_module || s.kind == symk_inc_module) && (b->flags & browse_source_view))
            if (const symdb_source_file* f = module_source_file(*b->st, &s)) name.assign(f->name, f->name_length);
        if (b->levels.empty()) b->levels.emplace_back("*");
        // From a single "*", choosing the program demo gives "demo", "*", and choosing the module
        // main there gives "demo", "main", "*". Once all path components are in use, no further
        // "*" is added and the name just narrows the last level.
        b->levels.back() = name;
        if (int(b->levels.size()) < path_component_count) b->levels.emplace_back("*");
        b->typed.clear();
        collect_again(w);
        return 1;
    }
    act_on(w, s);
    return 1;
}

// Returns 1 when the key was used up. That includes a backspace with nothing typed, a character
// beyond the length limit and one that search_typed takes back at once. Enter without a selection,
// blanks and other control codes return 0.
int browse_type_char(window_record* w, int ch) {
    browse_window_state* b = browse_window_of(w);
    if (!b) return 0;
    if (ch == key_enter) return b->selected >= 0 ? browse_choose(w, b->selected) : 0;
    if (ch == key_backspace) {
        if (b->typed.empty()) return 1;
        b->typed.pop_back();
        search_typed(w);
        return 1;
    }
    if (ch < first_printable || ch > 0xFF) return 0;
    if (b->typed.size() >= browse_typed_max) return 1;
    b->typed += char(ch);
    search_typed(w);
    return 1;
}

int browse_go_up(window_record* w) {
    browse_window_state* b = browse_window_of(w);
    if (!b || b->levels.size() < 2) return 0;
    b->levels.pop_back();
    // The level left: its scope is searched for in the list one level up.
    std::string last = b->levels.back();
    // Going up from "demo", "main", "*" removes the last level and opens the next: "demo", "*"
    // lists the modules again, and main is looked up so that the user lands on the scope just
    // left.
    b->levels.back() = "*";
    collect_again(w);
    b->typed = last.substr(0, browse_typed_max);
    if (!b->typed.empty() && b->typed != "*") {
        const int found = browse_find_prefix(*b->st, b->matches, b->typed);
        if (found >= 0) select_line(w, found);
    }
    // The text served only to find the scope that was left; the user's next key starts a new
    // search.
    b->typed.clear();
    return 1;
}

int browse_go_down(window_record* w) {
    browse_window_state* b = browse_window_of(w);
    if (!b || int(b->levels.size()) >= path_component_count) return 0;
    // Goes deeper without choosing a row: "demo", "*" becomes "demo", "*", "*", which lists the
    // contents of all matching modules. At the full number of components the call returns 0 and
    // changes nothing.
    b->levels.emplace_back("*");
    b->typed.clear();
    collect_again(w);
    return 1;
}

bool browse_window_address(window_record* w, window_address* out) {
    browse_window_state* b = browse_window_of(w);
    address_value a{};
    if (!b || !selected_address(*b, a)) return false;
    *out = window_address{};
    out->present = true;
    out->start = a;
    // Without a debugger the address is handed out as the symbol record gives it.
    if (b->d) complete_address_space(*b->d, out->start);
    return true;
}

// Opens a browser for a name with a wildcard on the command line. Returns 2 when the window is
// open and the line has to wait for the choice, or 0 when the name is not handled here. The column
// is where the name begins in the input buffer, as the chosen name replaces the word from there.
int complete_symbol_wildcard(symdb_state& st, debugger_state* d, const char* text, int length, int column,
                             uint32_t flags) {
    // The first browser opens at depth 0, and its completed line runs at depth 1 and may open
    // another. The line completed from that one runs at depth 2 and gets 0 here, which ends the
    // nesting.
    if (g_symbol_browser.completion_depth >= completion_nesting_max) return 0;
    if (!text || length <= 0) return 0;
    std::string name(text, size_t(length));
    // Without bit 0x80 in the flags, a name is browsed only when it ends in "*".
    if (!(flags & 0x80) && name.back() != '*') return 0;
    interp_state& is = interp();
    if (column < 0) return 0;
    // A backquoted name is browsed without its quotes.
    if (name.front() == '`') {
        name.erase(0, 1);
        // Just the closing quote is removed and what follows is kept, so `foo`* is browsed as
        // foo*.
        const size_t q = name.find('`');
        if (q != std::string::npos) name.erase(q, 1);
    }
    browse_options o;
    o.debugger = d;
    o.completion_line = std::string(is.buffer + is.prompt_len);
    // Both the stored line and the column leave out the prompt: with a prompt of 2 characters,
    // column 5 becomes 3. A negative result would lie inside the prompt and is refused.
    o.completion_column = column - is.prompt_len;
    if (o.completion_column < 0) return 0;
    const uint32_t kinds = (flags & browse_kinds) ? (flags & browse_kinds) : browse_symbols_all;
    window_record* w = browse_open(st, kinds, name, std::string(), std::move(o));
    if (!w) return 0;
    // A script's line waits here until the name is chosen.
    if (services().script.wait_for_choice()) browse_window_of(w)->continue_script = true;
    return 2;
}

int browse_window_draw(window_record* w) {
    browse_window_state* bp = browse_window_of(w);
    if (!bp) return 0;
    browse_window_state& b = *bp;
    symdb_state& st = *b.st;
    if (w->view.panel_list) panel_serialize_state(w);
    if (st.generation != b.generation) {
        const int keep = w->view.scroll_line;
        collect_again(w);
        w->view.scroll_line = std::min(keep, std::max(0, int(b.matches.size()) - 1));
    }
    const int nw = name_width(st);
    const int fw = w->fixed_cols;
    const std::string sep(1, separator);
    win_select_region(region_whole);
    out_position(0, 0);
    if (fw > 0) {
        out_attribute(attr_header);
        const std::string head = fit_scope("path", fw - 1);
        out_text(head.data(), int(head.size()));
        out_attribute(attr_header_separator);
        out_char(uint8_t(separator));
    }
    win_select_region(region_header_all);
    out_position(0, 0);
    // The last column has width 0, meaning its title is written as it is and the rest of the line
    // is cleared behind it.
    for (const auto& [text, width] : {std::pair<const char*, int>{"symbol", nw}, {"type", nw}, {"address", 0}}) {
        out_attribute(attr_header);
        const std::string t = width > 0 ? fit(text, width - 1) : std::string(text);
        out_text(t.data(), int(t.size()));
        out_attribute(attr_header_separator);
        out_char(uint8_t(separator));
    }
    win_clear_to_eol(attr_header | ' ');
    const int top = w->view.scroll_line;
    // Before the screen has sized the window every line of its buffer.
    const int rows = std::max({w->visible_rows(), int(w->buf_height), 1});
    int line = top;
    for (; line < int(b.matches.size()) && line < top + rows; ++line) {
        const symdb_header& s = *b.matches[size_t(line)];
        const bool enter = browse_can_enter(b.flags, s);
        const bool cursor = line == b.selected;
        const window_cell base = cursor ? attr_cursor : attr_plain;
        if (fw > 0 && !name_search(b.flags)) {
            // The group marker of a symbol in memory, else a blank.
            win_select_region(region_fixed_cols_all);
            out_position(0, line);
            uint32_t marker = ' ';
            const bool memory = (s.flags & symf_memory) && !(s.start == 0xFFFFFFFFu && s.end == 0);
            // Set back to a blank on failure too, so the cell does not depend on what the service
            // left in it.
            if (!memory || !st.services.group_marker_cell(s.start, s.access_class, &marker)) marker = ' ';
            out_attribute(attr_plain);
            // With the usual fixed width of 2 the marker lands in column 0 and the separator in
            // column 1.
            win_goto_column(fw - 1 - group_marker_width);
            out_cell(marker);
            out_attribute(attr_separator);
            out_char(uint8_t(separator));
        } else if (fw > 0) {
            // The scope path up to its last "\".
            const std::string path = scope_path(st, s);
            const size_t cut = path.rfind('\\');
            // The symbol's own name is cut off but the "\" before it stays: "\\demo\main\foo"
            // leaves "\\demo\main\".
            const std::string scope = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
            win_select_region(region_fixed_cols_all);
            out_position(0, line);
            out_attribute(attr_fixed);
            const std::string f = fit_scope(scope, fw - 1);
            out_text(f.data(), int(f.size()));
            out_attribute(attr_separator);
            out_char(uint8_t(separator));
        }
        win_select_region(region_scroll_all);
        out_position(0, line);
        const std::string name = fit(browse_display_name(st, s), nw - 1);
        size_t highlight = 0, skip = 0;
        if (cursor && !b.typed.empty()) {
            const char first = s.name_length ? s.name[0] : 0;
            skip = (first && (first == st.settings.prefix || first == st.settings.prefix2)) ? 1 : 0;
            // The name is already fitted to its column, so the highlight ends at the edge: 12
            // typed characters in a 10-cell name with a skipped prefix mark 9 cells. The three
            // pieces written below add up to the whole name.
            highlight = std::min(b.typed.size(), name.size() > skip ? name.size() - skip : 0);
        }
        const window_cell name_attr = (enter ? attr_scope : base) | field_name;
        out_attribute(name_attr);
        out_text(name.data(), int(skip));
        out_attribute(attr_typed | field_name);
        out_text(name.data() + skip, int(highlight));
        out_attribute(name_attr);
        out_text(name.data() + skip + highlight, int(name.size() - skip - highlight));
        out_attribute(base);
        out_char(' ');
        // A scope that can be entered shows neither type nor address; the cells are still filled
        // so that the separators line up.
        const std::string kind = enter ? fit("", nw - 1) : fit(symbol_kind_text(st, s, nw - 1), nw - 1);
        out_text(kind.data(), int(kind.size()));
        out_attribute(attr_separator);
        out_char(uint8_t(separator));
        out_attribute(base);
        if (!enter) {
            const std::string a = record_address_column(st, s, symbol_list_fixed_width(st, slk_static) - 1);
            size_t from = 0;
            while (from < a.size() && a[from] == ' ') ++from;
            out_text(a.data() + from, int(a.size() - from));
        }
        win_clear_to_eol(base | ' ');
    }
    win_select_region(region_fixed_cols_all);
    // The lines below the last match are blanked in the fixed columns and again in the scrolling
    // region, or rows of a longer earlier list would remain visible.
    for (int k = line; fw > 0 && k < top + rows; ++k) {
        out_position(0, k);
        win_clear_to_eol(attr_plain | ' ');
    }
    win_select_region(region_scroll_all);
    for (int k = line; k < top + rows; ++k) {
        out_position(0, k);
        win_clear_to_eol(attr_plain | ' ');
    }
    w->content_height = int(b.matches.size());
    // Returns 1 when the end of the list is within the rows drawn and 2 when more matches follow
    // below.
    return int(b.matches.size()) <= top + rows ? 1 : 2;
}

int browse_window_event(window_record* w, int code) {
    browse_window_state* b = browse_window_of(w);
    if (!b) return 0;
    // Panel items come as 3 (103 in a window that takes keys); a click in
    // the rows comes as 2 (and 100 when handled), its button-up as 3.
    const int previous = b->last_event;
    // Stored before anything is handled, because the meaning of the next event depends on this one
    // even when the handling returns early.
    b->last_event = code;
    // A hook_choice right after a row click or hook_select_outside is the button-up of that click
    // and is not offered to the panel. An event the panel declines goes on to the handling below.
    if (w->view.panel_list && (code == hook_choice_keys || (code == hook_choice && previous != 2 &&
                                                            previous != hook_select_outside)))
        if (panel_on_event(w, code)) return 1;
    if (code >= typed_code_base && code < 2 * typed_code_base) return browse_type_char(w, code - typed_code_base);
    const window_ops_state& m = mouse();
    const int line = m.line - w->panel_header_height - w->view.fixed_lines_shown + w->view.scroll_line;
    switch (code) {
        case 1:
            if (b->d) build_address_menu(*b->d, b->d->address_menu);
            return 1;
        case 2:
            if (line < 0 || line >= int(b->matches.size())) return 0;
            b->selected = line;
            // A click ends the typed search; otherwise the old text would be highlighted in the
            // clicked name.
            b->typed.clear();
            // The chosen symbol's name is what the windows track by text.
            windows().track_text = browse_symbol_name(*b->st, *b->matches[size_t(line)]);
            win_begin_with_cursor(w);
            w->update_flags |= wu_redraw;
            return 1;
        case 4: {
            const int r = browse_choose(w, line);
            // Choosing may have closed the window, so it is marked for redrawing only if it is
            // still in the window list.
            if (r && window_open(w)) w->update_flags |= wu_redraw;
            return r;
        }
        case hook_select_outside: {
            address_value a{};
            if (!b->d || !selected_address(*b, a)) return 0;
            // Passes the selected symbol's address on to the debugger's remembered addresses. A
            // symbol without a memory address leaves them unchanged and the event unhandled.
            remember_track_address(b->d->addresses, a);
            remember_last_address(b->d->addresses, a);
            return 1;
        }
        default: return 0;
    }
}

}  // namespace ksx

/*
 * Finds symbols by name pattern and turns them into browser windows, counts, commands to run and
 * table rows. The commands read their arguments from the shared interpreter buffer, moving its
 * scan position, and leave at args_end during a preview; the search itself goes through
 * matches_of, which splits the pattern into levels and collects the records. The browse and
 * foreach commands keep the number of hits in browse_matches for a later expression function to
 * read. The table functions serve a list window row by row, either from one of the static, local
 * and function tables or from a symbol tree that is built on request.
 */
#include "symbols/symbol_windows.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "symbols/name_lookup.h"
#include "symbols/function_frame.h"
#include "symbols/symbol_browser.h"
#include "symbols/symbol_lists.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {
namespace {

// Takes the place of the last visible character when fitted has to shorten a text.
constexpr char truncation_mark = char(29);
// Longest string argument kept by read_string, for /Click as well as for the foreach command; the
// rest is cut off.
constexpr size_t click_command_max = 79;

bool is_function(const symdb_header& s) { return s.kind == symk_function; }
bool is_variable(const symdb_header& s) { return s.kind == symk_variable; }
// The form is tested before the cast, so the type pointer is read only from records of at least
// symform_short.
bool has_type(const symdb_header& s) {
    return s.form >= symform_short && static_cast<const symdb_symbol&>(s).type != nullptr;
}

// Cuts a text to width characters, the mark included: ten characters at width 6 become five plus
// the mark. Shorter texts are not padded, and a width of 0 or less gives an empty string.
std::string fitted(std::string text, int width) {
    if (width <= 0) return {};
    if (int(text.size()) > width) {
        text.resize(size_t(width));
        text.back() = truncation_mark;
    }
    return text;
}

// Falls back to the symbol's own name when no path can be formatted. The name is taken with its
// stored length rather than up to a terminator.
std::string full_path(symdb_state& st, const symdb_header& s) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = format_symbol_full_path(st, out.data(), &s);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string(s.name, s.name_length);
}

// --- argument reading ------------------------------------------------------------

std::string rest_up_to_slash() {
    interp_state& s = interp();
    skip_blanks();
    std::string t;
    while (s.buffer[s.scan] && s.buffer[s.scan] != '/') t += s.buffer[s.scan++];
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    // The scan position is left on the slash or at the end of the line, where next_option
    // continues. Trailing blanks are dropped so that they do not become part of a type pattern.
    return t;
}

// The next "/word" option, upper case (empty when none follows).
std::string next_option() {
    interp_state& s = interp();
    // The callers' loops end on an empty result. A slash with no letter or digit after it also
    // gives one, and what follows is then left for args_end to judge.
    if (skip_blanks() != '/') return {};
    ++s.scan;
    std::string w;
    while (std::isalnum(static_cast<unsigned char>(s.buffer[s.scan])))
        w += char(std::toupper(static_cast<unsigned char>(s.buffer[s.scan++])));
    skip_blanks();
    return w;
}

// Accepts a word that is a beginning of name and at least as long as the abbreviation. With "C"
// and "CLICK", the words "C" and "CLI" pass while "CLICKS" does not. The abbreviation contributes
// only its length. The word must already be upper case, as next_option delivers it.
bool option_is(const std::string& word, const char* abbreviation, const char* name) {
    const size_t need = std::strlen(abbreviation);
    return word.size() >= need && std::strncmp(name, word.c_str(), word.size()) == 0 && word.size() <= std::strlen(name);
}

std::string read_string(debugger_state& d, const char* what) {
    const uint32_t type = parse_argument(d, tm_string | tm_empty);
    // A missing argument yields an empty string, which symbol_foreach_command takes as a request
    // to count without running anything.
    if (type != tm_string) return {};
    std::string t = par_result().value.s;
    if (t.size() > click_command_max) t.resize(click_command_max);
    (void)what;
    return t;
}

// Common search behind the counting, walking, browsing and foreach functions. A name search with a
// pattern is split by split_path_pattern; an empty pattern or other flags go through
// browse_levels. Either way, fewer than one level raises the not-found error, whereas a valid
// pattern without hits returns an empty vector and leaves the reaction to the caller.
std::vector<symdb_header*> matches_of(symdb_state& st, uint32_t flags, const std::string& pattern,
                                      const std::string& type_pattern) {
    std::vector<std::string> levels;
    path_split split{};
    if ((flags & browse_name_search) && !pattern.empty()) {
        auto slots = std::make_unique<path_slots>();
        const int n = split_path_pattern(st, pattern.c_str(), *slots, split);
        if (n < 1) raise_cmd_error("##sym_notfnd");
        // The levels are copied into strings because the slots are freed at the end of this block.
        for (int i = 0; i < n; ++i) levels.emplace_back(slots->slot[i]);
    } else if (browse_levels(st, flags, pattern, levels, split) < 1) {
        raise_cmd_error("##sym_notfnd");
    }
    // Flags without any kind bit search all symbol kinds.
    uint32_t kinds = flags & browse_kinds;
    if (!kinds) kinds = browse_symbols_all;
    return browse_collect(st, kinds, levels, type_pattern);
}

}  // namespace

// Text for the type column, shortened to width. Functions and variables show their formatted type
// if they have one, and otherwise just their kind. Labels stay blank.
std::string symbol_kind_text(symdb_state& st, const symdb_header& s, int width) {
    std::string t;
    switch (s.kind) {
        case symk_module: t = "MODULE"; break;
        case symk_function:
        case symk_variable:
            if (has_type(s)) {
                std::vector<char> out(symtext_path_size + 64, 0);
                const int n = format_storage_text(st, out.data(), static_cast<const symdb_symbol*>(&s));
                t = n > 0 ? std::string(out.data(), size_t(n)) : std::string();
            } else {
                t = s.kind == symk_function ? "FUNCTION" : "VARIABLE";
            }
            break;
        // On a block the static flag marks an inlined one.
        case symk_block: t = (s.flags & symf_static) ? "BLOCK (inline)" : "BLOCK"; break;
        case symk_inc_module: t = "INC-MODULE"; break;
        case symk_label: break;
        case symk_program: t = "PROGRAM"; break;
        default: t = "UNKNOWN";
    }
    return fitted(t, width);
}

// The results are padded to six characters so that the columns after them line up; modules and
// blocks have no scope and give blanks.
std::string symbol_scope_text(const symdb_header& s) {
    if (s.kind == symk_module || s.kind == symk_block) return "      ";
    // The mask keeps the three scope bits and 0x80, which turns local into parameter: 0x84 is 0x04
    // plus 0x80. Other combinations, such as 0x03, show a question mark.
    switch (s.flags & 0x87) {
        case 0x01: return "global";
        case 0x02: return "module";
        case 0x04: return "local ";
        case 0x84: return "param ";
        default: return "?     ";
    }
}

std::string symbol_location_text(const symdb_header& s) {
    if (s.kind == symk_module || s.kind == symk_block) return "        ";
    // The storage class is a combination of bits, not a single flag: 0x20 is stack and 0x40
    // static, but both together, 0x60, mean overlay. The texts are eight characters wide, like the
    // "location" heading.
    switch (s.flags & 0x78) {
        case 0x10: return "register";
        case 0x20: return "stack   ";
        case 0x40: return "static  ";
        case 0x60: return "overlay ";
        default: return "?       ";
    }
}

// Builds the command that displays a symbol: variables open in Var.View, code in Data.List and the
// rest in Data.dump. Unless plain is set, an "%e " or "e:" goes before the name, so a variable abc
// gives "Var.View %e abc".
std::string symbol_view_command(symdb_state& st, const symdb_header& s, bool plain) {
    const std::string name = browse_symbol_name(st, s);
    if (is_variable(s)) return std::string("Var.View ") + (plain ? "" : "%e ") + name;
    // Besides functions, a symbol whose access class has bit 0x10000000 set is listed as code;
    // this covers labels, for example.
    if (is_function(s) || (s.access_class & 0x10000000u)) return std::string("Data.List ") + (plain ? "" : "e:") + name;
    return std::string("Data.dump ") + (plain ? "" : "e:") + name;
}

// Puts a symbol into a command at its first * or ?. "Data.List" becomes "Data.List main", and
// "Var.View *.x" becomes "Var.View main.x". A backquote right after the placeholder selects the
// path instead of the name and is removed as well. Later placeholders stay as they are.
std::string expand_click_command(const std::string& command, const std::string& name, const std::string& path,
                                 int* marker) {
    if (marker) *marker = 0;
    const size_t at = command.find_first_of("*?");
    std::string out = command.substr(0, at);
    // Only a ? reports a position, its offset in the command; for * or no placeholder the marker
    // stays 0.
    if (at != std::string::npos && command[at] == '?' && marker) *marker = int(at);
    // A blank is added when there is no placeholder or when it is the last character, so
    // "Data.List*" also gives "Data.List main".
    if (at == std::string::npos || at + 1 == command.size()) out += ' ';
    const bool want_path = at != std::string::npos && at + 1 < command.size() && command[at + 1] == '`';
    out += want_path ? path : name;
    if (at != std::string::npos) out += command.substr(at + (want_path ? 2 : 1));
    return out;
}

int symbol_count_matches(symdb_state& st, const std::string& pattern) {
    return int(matches_of(st, browse_name_search | browse_symbols_all, pattern, std::string()).size());
}

std::vector<symdb_header*> symbol_walk_matches(symdb_state& st, const std::string& pattern,
                                               const std::string& type_pattern) {
    // An empty pattern becomes "*" here, which keeps the search on the pattern-splitting path of
    // matches_of.
    return matches_of(st, browse_name_search | browse_symbols_all, pattern.empty() ? "*" : pattern, type_pattern);
}

// Filter for the foreach options. With none of the four set, every symbol passes. The kind options
// add to each other, while /GLOBAL then narrows what they have taken.
bool foreach_selects(uint32_t options, const symdb_header& s) {
    if (!(options & (foreach_var | foreach_function | foreach_static_var | foreach_global))) return true;
    bool take = (is_function(s) && (options & foreach_function)) ||
                (is_variable(s) && ((options & foreach_var) || ((options & foreach_static_var) && (s.flags & symf_memory))));
    if (take && (options & foreach_global)) take = (s.flags & symf_global) != 0;
    return take;
}

namespace {

// The browse commands and the name search: the pattern, the type pattern
// and the options /Click and /Delete.
void browse_with_flags(symdb_state& st, const cmd_call& call, uint32_t flags) {
    debugger_state& d = debugger_for_call(call);
    interp_state& is = interp();
    std::string pattern;
    skip_blanks();
    // Noted after the blanks, so that it is the offset of the pattern's first character, to which
    // a syntax error position can be added.
    const int pattern_start = is.scan;
    args_word_into(" <name>  ", pattern, 0x8000 | 255, nullptr);
    const std::string type_pattern = rest_up_to_slash();
    browse_options o;
    o.debugger = &d;
    for (std::string opt = next_option(); !opt.empty(); opt = next_option()) {
        if (option_is(opt, "C", "CLICK"))
            o.click = read_string(d, "click");
        else if (option_is(opt, "D", "DELETE"))
            o.close_after = true;
        else
            raise_cmd_error("##cbf_invkeyw");
    }
    if (!pattern.empty()) {
        // A pattern the parser rejects: its error at the pattern.
        auto slots = std::make_unique<path_slots>();
        path_split split{};
        if (split_path_pattern(st, pattern.c_str(), *slots, split) < 1) {
            // Puts the error at the offending character: a pattern starting at 14 with its error
            // at 3 sets the scan position to 17. The check runs before args_end, so a preview
            // reports a bad pattern too.
            is.scan = pattern_start + split.error_position;
            raise_cmd_error(split.error_key ? split.error_key : "##sym_syntax");
        }
    }
    if (args_end() == exec_preview) return;
    if (flags & browse_name_search) {
        // The search is done here for its count and for the error on no hits; the window is given
        // the patterns, not this result. Browse commands without the name search leave
        // browse_matches unchanged.
        const std::vector<symdb_header*> found = matches_of(st, flags, pattern, type_pattern);
        st.browse_matches = int(found.size());
        if (found.empty()) raise_cmd_error("##sym_notfnd");
    }
    browse_open(st, flags, pattern, type_pattern, std::move(o));
}

}  // namespace

void symbol_browse_command(symdb_state& st, const cmd_call& call) { browse_with_flags(st, call, call.rec.value); }

void symbol_group_command(symdb_state& st, const cmd_call& call) {
    interp_state& is = interp();
    // "sYmbol.<keyword>": the group's table; "sYmbol <name>": the name
    // search; "sYmbol" alone needs a keyword.
    if (is.token != tok_final) {
        cmd_dispatch_keyword(call.rec.table());
        return;
    }
    const char c = skip_blanks();
    // skip_blanks returns the next character without consuming it. Neither an empty line nor a
    // bare option names a symbol to search for.
    if (c == 0 || c == '/') raise_need_keyword();
    browse_with_flags(st, call, browse_name_search | browse_symbols_all);
}

int symbol_complete_word(symdb_state& st, debugger_state* d, const std::string& word, int column) {
    return complete_symbol_wildcard(st, d, word.c_str(), int(word.size()), column, browse_symbols_all);
}

void symbol_foreach_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // The command comes first on the line, before the name pattern, the type pattern and the
    // options.
    const std::string command = read_string(d, "command");
    std::string pattern;
    args_word_into(" <name>  ", pattern, 0x8000 | 255, nullptr);
    const std::string type_pattern = rest_up_to_slash();
    uint32_t options = 0, expand = 0;
    for (std::string o = next_option(); !o.empty(); o = next_option()) {
        if (option_is(o, "V", "VAR"))
            options |= foreach_var;
        else if (option_is(o, "SV", "STATICVAR"))
            options |= foreach_static_var;
        else if (option_is(o, "F", "FUNCTION"))
            options |= foreach_function;
        else if (option_is(o, "G", "GLOBAL"))
            options |= foreach_global;
        else if (option_is(o, "M", "MEMBERS"))
            expand |= symx_members;
        else if (option_is(o, "P", "POINTERS"))
            expand |= symx_pointers;
        else if (option_is(o, "A", "ARRAYS"))
            expand |= symx_arrays;
        else
            raise_cmd_error("##cbf_invkeyw");
    }
    if (args_end() == exec_preview) return;
    const std::vector<symdb_header*> found = matches_of(st, call.rec.value, pattern, type_pattern);
    // The count is stored before the checks below, so it can be read afterwards even when there
    // were no hits or no command was given. It counts the hits before the options filter them.
    st.browse_matches = int(found.size());
    if (found.empty() && !command.empty()) raise_cmd_error("##sym_notfnd");
    if (command.empty()) return;
    // The names first: the commands may change the database.
    std::vector<std::string> texts;
    for (const symdb_header* s : found) {
        if (!foreach_selects(options, *s)) continue;
        const std::string name = browse_symbol_name(st, *s);
        // Expansion applies to variables only; functions and other symbols keep their name even
        // when /MEMBERS, /POINTERS or /ARRAYS is given.
        if (expand && is_variable(*s)) {
            // Each expression of the variable in place of its name.
            st.services.expand_variable(static_cast<const symdb_symbol&>(*s), name, expand, [&](const std::string& e) {
                // An expanded expression has no separate path, so it serves as both name and path.
                texts.push_back(expand_click_command(command, e, e, nullptr));
            });
            continue;
        }
        texts.push_back(expand_click_command(command, name, full_path(st, *s), nullptr));
    }
    for (const std::string& t : texts) {
        // Tested before each command, so that a long run can be stopped between two of them.
        if (check_user_break()) raise_message("interrupted");
        cmd_execute(t.c_str());
    }
}

// The search is skipped and 0 returned unless commands are really being executed.
void fn_y_count(symdb_state& st, expr_value* r, void* const* a) {
    r->i = 0;
    if (!cmd_executing()) return;
    r->i = symbol_count_matches(st, fn_arg_text(a, 0));
}

// Returns the count left by the last search that stored one; it does not search again.
void fn_y_matches(symdb_state& st, expr_value* r, void* const*) { r->i = st.browse_matches; }

// --- the symbol tables (sYmbol.List.STATIC, LOCAL, FUNCTION, TREE) ---------------------

namespace {

// The tree has no table of its own and would fall through to the statics, so callers that can be
// given slk_tree have to handle it first.
const symtab_table& table_of(symdb_state& st, int kind) {
    switch (kind) {
        case slk_local: return st.tables.locals;
        case slk_function: return st.tables.functions;
        default: return st.tables.statics;
    }
}

// Both columns are one wider than their setting, to leave room for the blank or separator after
// the text: a path width of 30 gives 31.
int path_column(const symdb_state& st) { return st.settings.path_width + 1; }
int type_column(const symdb_state& st) { return st.settings.name_width + 1; }

// Formats the address range from location1 to location2. The access class comes from the parent,
// if there is one, and otherwise from the variable itself.
std::string alive_text(symdb_state& st, const symdb_symbol& v) {
    const uint32_t cls = v.parent ? v.parent->access_class : v.access_class;
    address_settings as = symbol_list_address_settings(st);
    address_value a{}, b{};
    a.kind = b.kind = adr_kind_std;
    a.offset = v.location1;
    b.offset = v.location2;
    a.mode = b.mode = cls;
    char t[2 * address_text_max + 4] = {};
    const int n = format_address_range(as, t, a, b);
    // A negative length from the formatter is raised to 0, because converted to size_t it would
    // become a huge one.
    return "alive: " + std::string(t, size_t(std::max(n, 0))) + " ";
}

std::string info_text(symbol_list_window& w, const symdb_header& h) {
    symdb_state& st = *w.st;
    std::string t;
    if (h.kind == symk_module) {
        const auto& m = static_cast<const symdb_module&>(h);
        // The module's file index is checked against the table before it is used.
        if (st.files.entries && m.loaded_file < st.files.count) {
            const symdb_loaded_file& f = st.files.entries[m.loaded_file];
            t += std::string("compiler: ") + f.name + " producer: " + f.name2;
        }
        for (uint32_t i = 0; i < st.tables.sources.count; ++i) {
            const auto* f = st.tables.sources.at<symdb_source_file>(i);
            // The first source file whose parent is this module is shown; any further ones are
            // ignored.
            if (f->parent == &h) {
                t += " source: " + std::string(f->name, f->name_length);
                break;
            }
        }
        return t;
    }
    // Frame data appears only in the function table, so the same function has an empty info column
    // in the static table or the tree.
    if (h.kind == symk_function && w.kind == slk_function && h.form >= symform_full) {
        function_frame f{};
        if (symdb_function_frame(st, static_cast<const symdb_symbol*>(&h), &f)) {
            char size[16];
            std::snprintf(size, sizeof size, "%X", f.words[ffw_frame_size]);
            t += std::string("frame: ") + size + " " + frame_info_text(st, f);
        }
        return t;
    }
    // The range is given only for variables held in a register or addressed relative to a base,
    // and only from full records, since the cast needs them.
    if (h.kind == symk_variable && (h.flags & (symf_register | symf_based)) && h.form >= symform_full)
        t += alive_text(st, static_cast<const symdb_symbol&>(h));
    return t;
}

}  // namespace

const symdb_header* symbol_table_record(symbol_list_window& w, int index) {
    symdb_state& st = *w.st;
    if (w.kind == slk_tree) {
        // The build call comes before the index check, so the bound applies to the tree as it is
        // now.
        build_symbol_tree(st, w.tree, nullptr, 0);
        if (index < 0 || index >= w.tree.count()) return nullptr;
        const tree_entry& e = w.tree.entries[size_t(index)];
        // Line entries are not symbol records, so they must not reach the cast below.
        // symbol_table_row handles them itself when it gets null.
        if (e.kind == te_line) return nullptr;
        return static_cast<const symdb_header*>(e.record);
    }
    const symtab_table& t = table_of(st, w.kind);
    if (index < 0 || uint32_t(index) >= t.count) return nullptr;
    return t.at<symdb_header>(uint32_t(index));
}

int symbol_table_count(symbol_list_window& w) {
    if (w.kind == slk_tree) {
        // As in symbol_table_record, the build call comes first so that the count belongs to the
        // current tree.
        build_symbol_tree(*w.st, w.tree, nullptr, 0);
        return w.tree.count();
    }
    return int(table_of(*w.st, w.kind).count);
}

// The widths here have to match those in symbol_table_row; "scope " and "location" are as wide as
// the texts of symbol_scope_text and symbol_location_text.
std::string symbol_table_header(symbol_list_window& w) {
    const std::string s(1, list_separator);
    const int pc = path_column(*w.st), tc = type_column(*w.st);
    return list_fit(w.kind == slk_tree ? "name" : "path\\symbol", pc) + s + list_fit("type", tc - 1) + s + "scope " +
           s + "location" + s + "info";
}

symbol_list_row symbol_table_row(symbol_list_window& w, int index) {
    symdb_state& st = *w.st;
    symbol_list_row row;
    // This call has to come first: for the tree it also builds the entries that are read directly
    // below.
    const symdb_header* h = symbol_table_record(w, index);
    const int fw = symbol_list_fixed_width(st, w.kind) - 1;
    const int pc = path_column(st), tc = type_column(st);
    const std::string s(1, list_separator);
    if (w.kind == slk_tree && index >= 0 && index < w.tree.count()) {
        const tree_entry& e = w.tree.entries[size_t(index)];
        // The entry is drawn as output, captured as text and fitted to one character less than the
        // column, which leaves room for the blank.
        row.text = list_fit(capture_output([&] { draw_tree_entry(st, e, pc - 1); }), pc - 1) + " ";
        if (!h) {
            address_value a{}, b{};
            if (tree_entry_range(st, w.tree, index, a, b)) {
                address_settings as = symbol_list_address_settings(st);
                char t[address_text_max + 1] = {};
                const int n = a.offset == b.offset + 1 ? format_address_column(as, t, a)
                                                       : format_address_range_column(as, t, a, b);
                row.fixed = std::string(t, size_t(std::max(n, 0)));
            }
            // A line row keeps its raw record even though symbol_table_record returned null for
            // it.
            row.record = e.record;
            return row;
        }
    } else if (h) {
        row.text = list_fit_left(full_path(st, *h), pc - 1) + " ";
    }
    // An index out of range gives an empty row rather than an error.
    if (!h) return row;
    row.record = h;
    row.fixed = record_address_column(st, *h, fw);
    row.text += list_fit(symbol_kind_text(st, *h, tc - 1), tc - 1) + s + symbol_scope_text(*h) + s +
                symbol_location_text(*h) + s + info_text(w, *h);
    return row;
}

// Finds the row at which a table should open for address a. The result is an index that exists, or
// 0 when the table is empty.
int symbol_table_first_line(symdb_state& st, int kind, const address_value& a) {
    const bool spaces = symdb_spaces_kept(st);
    if (kind == slk_local) {
        const symtab_table& t = st.tables.locals;
        for (uint32_t i = 0; i < t.count; ++i) {
            const symdb_header* h = t.at<symdb_header>(i);
            // The end address belongs to the block. With nested blocks the first one in table
            // order is taken; if none contains the address, the last row is used.
            if (h->kind == symk_block && h->start <= a.offset && a.offset <= h->end) return int(i);
        }
        return t.count ? int(t.count - 1) : 0;
    }
    const symtab_table& t = table_of(st, kind);
    uint32_t i = 0;
    for (; i < t.count; ++i) {
        const symdb_header* h = t.at<symdb_header>(i);
        // When spaces are kept apart, a record must also have the access class of the address to
        // end the search.
        if (h->start >= a.offset && (!spaces || h->access_class == a.mode)) break;
    }
    // Steps back to the record that starts before the address. With starts 0x100, 0x200 and 0x300,
    // address 0x250 stops at index 2 and returns 1, while 0x200 matches exactly and returns 1
    // without the step. The test for the end of the table must precede the record access.
    if (i > 0 && (i == t.count || t.at<symdb_header>(i)->start > a.offset)) return int(i - 1);
    return int(i);
}

}  // namespace ksx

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
#include "symbols/symbol_browser.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {
namespace {

constexpr char truncation_mark = char(29);
constexpr size_t click_command_max = 79;

bool is_function(const symdb_header& s) { return s.kind == symk_function; }
bool is_variable(const symdb_header& s) { return s.kind == symk_variable; }
bool has_type(const symdb_header& s) {
    return s.form >= symform_short && static_cast<const symdb_symbol&>(s).type != nullptr;
}

std::string fitted(std::string text, int width) {
    if (width <= 0) return {};
    if (int(text.size()) > width) {
        text.resize(size_t(width));
        text.back() = truncation_mark;
    }
    return text;
}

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
    return t;
}

// The next "/word" option, upper case (empty when none follows).
std::string next_option() {
    interp_state& s = interp();
    if (skip_blanks() != '/') return {};
    ++s.scan;
    std::string w;
    while (std::isalnum(static_cast<unsigned char>(s.buffer[s.scan])))
        w += char(std::toupper(static_cast<unsigned char>(s.buffer[s.scan++])));
    skip_blanks();
    return w;
}

bool option_is(const std::string& word, const char* abbreviation, const char* name) {
    const size_t need = std::strlen(abbreviation);
    return word.size() >= need && std::strncmp(name, word.c_str(), word.size()) == 0 && word.size() <= std::strlen(name);
}

std::string read_string(debugger_state& d, const char* what) {
    const uint32_t type = parse_argument(d, tm_string | tm_empty);
    if (type != tm_string) return {};
    std::string t = par_result().value.s;
    if (t.size() > click_command_max) t.resize(click_command_max);
    (void)what;
    return t;
}

std::vector<symdb_header*> matches_of(symdb_state& st, uint32_t flags, const std::string& pattern,
                                      const std::string& type_pattern) {
    std::vector<std::string> levels;
    path_split split{};
    if ((flags & browse_name_search) && !pattern.empty()) {
        auto slots = std::make_unique<path_slots>();
        const int n = split_path_pattern(st, pattern.c_str(), *slots, split);
        if (n < 1) raise_cmd_error("##sym_notfnd");
        for (int i = 0; i < n; ++i) levels.emplace_back(slots->slot[i]);
    } else if (browse_levels(st, flags, pattern, levels, split) < 1) {
        raise_cmd_error("##sym_notfnd");
    }
    uint32_t kinds = flags & browse_kinds;
    if (!kinds) kinds = browse_symbols_all;
    return browse_collect(st, kinds, levels, type_pattern);
}

}  // namespace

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
        case symk_block: t = (s.flags & symf_static) ? "BLOCK (inline)" : "BLOCK"; break;
        case symk_inc_module: t = "INC-MODULE"; break;
        case symk_label: break;
        case symk_program: t = "PROGRAM"; break;
        default: t = "UNKNOWN";
    }
    return fitted(t, width);
}

std::string symbol_scope_text(const symdb_header& s) {
    if (s.kind == symk_module || s.kind == symk_block) return "      ";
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
    switch (s.flags & 0x78) {
        case 0x10: return "register";
        case 0x20: return "stack   ";
        case 0x40: return "static  ";
        case 0x60: return "overlay ";
        default: return "?       ";
    }
}

std::string symbol_view_command(symdb_state& st, const symdb_header& s, bool plain) {
    const std::string name = browse_symbol_name(st, s);
    if (is_variable(s)) return std::string("Var.View ") + (plain ? "" : "%e ") + name;
    if (is_function(s) || (s.access_class & 0x10000000u)) return std::string("Data.List ") + (plain ? "" : "e:") + name;
    return std::string("Data.dump ") + (plain ? "" : "e:") + name;
}

std::string expand_click_command(const std::string& command, const std::string& name, const std::string& path,
                                 int* marker) {
    if (marker) *marker = 0;
    const size_t at = command.find_first_of("*?");
    std::string out = command.substr(0, at);
    if (at != std::string::npos && command[at] == '?' && marker) *marker = int(at);
    if (at == std::string::npos || at + 1 == command.size()) out += ' ';
    const bool want_path = at != std::string::npos && at + 1 < command.size() && command[at + 1] == '`';
    out += want_path ? path : name;
    if (at != std::string::npos) out += command.substr(at + (want_path ? 2 : 1));
    return out;
}

int symbol_count_matches(symdb_state& st, const std::string& pattern) {
    return int(matches_of(st, browse_name_search | browse_symbols_all, pattern, std::string()).size());
}

bool foreach_selects(uint32_t options, const symdb_header& s) {
    if (!(options & (foreach_var | foreach_function | foreach_static_var | foreach_global))) return true;
    bool take = (is_function(s) && (options & foreach_function)) ||
                (is_variable(s) && ((options & foreach_var) || ((options & foreach_static_var) && (s.flags & symf_memory))));
    if (take && (options & foreach_global)) take = (s.flags & symf_global) != 0;
    return take;
}

void symbol_browse_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t flags = call.rec.value;
    std::string pattern;
    args_word_into(" <name>  ", pattern, 0x8000 | 255, nullptr);
    const std::string type_pattern = rest_up_to_slash();
    std::string click;
    bool close_after = false;
    for (std::string o = next_option(); !o.empty(); o = next_option()) {
        if (option_is(o, "C", "CLICK"))
            click = read_string(d, "click");
        else if (option_is(o, "D", "DELETE"))
            close_after = true;
        else
            raise_cmd_error("##cbf_invkeyw");
    }
    if (args_end() == exec_preview) return;
    std::vector<symdb_header*> found = matches_of(st, flags, pattern, type_pattern);
    st.browse_matches = int(found.size());
    if ((flags & browse_name_search) && found.empty()) raise_cmd_error("##sym_notfnd");
    (void)close_after;  // the browser closes after its action in any case
    browse_symbols(st, flags, pattern, type_pattern, [click](symdb_state& db, const symdb_header& s) {
        const std::string name = browse_symbol_name(db, s);
        if (click.empty()) {
            cmd_execute_in_window_device(symbol_view_command(db, s, db.services.register_word(90) != 0).c_str());
            return;
        }
        int marker = 0;
        const std::string text = expand_click_command(click, name, full_path(db, s), &marker);
        if (marker) {
            win_execute_command(text.c_str(), "", -1);
            return;
        }
        cmd_execute_in_window_device(text.c_str());
    });
}

void symbol_foreach_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const std::string command = read_string(d, "command");
    std::string pattern;
    args_word_into(" <name>  ", pattern, 0x8000 | 255, nullptr);
    const std::string type_pattern = rest_up_to_slash();
    uint32_t options = 0;
    for (std::string o = next_option(); !o.empty(); o = next_option()) {
        if (option_is(o, "V", "VAR"))
            options |= foreach_var;
        else if (option_is(o, "SV", "STATICVAR"))
            options |= foreach_static_var;
        else if (option_is(o, "F", "FUNCTION"))
            options |= foreach_function;
        else if (option_is(o, "G", "GLOBAL"))
            options |= foreach_global;
        else if (option_is(o, "M", "MEMBERS") || option_is(o, "P", "POINTERS") || option_is(o, "A", "ARRAYS"))
            continue;  // the expansion of variables belongs to the HLL views
        else
            raise_cmd_error("##cbf_invkeyw");
    }
    if (args_end() == exec_preview) return;
    const std::vector<symdb_header*> found = matches_of(st, call.rec.value, pattern, type_pattern);
    st.browse_matches = int(found.size());
    if (found.empty() && !command.empty()) raise_cmd_error("##sym_notfnd");
    if (command.empty()) return;
    // The names first: the commands may change the database.
    std::vector<std::string> texts;
    for (const symdb_header* s : found)
        if (foreach_selects(options, *s))
            texts.push_back(expand_click_command(command, browse_symbol_name(st, *s), full_path(st, *s), nullptr));
    for (const std::string& t : texts) {
        if (check_user_break()) raise_message("interrupted");
        cmd_execute(t.c_str());
    }
}

void fn_y_count(symdb_state& st, expr_value* r, void* const* a) {
    r->i = 0;
    if (!cmd_executing()) return;
    r->i = symbol_count_matches(st, fn_arg_text(a, 0));
}

void fn_y_matches(symdb_state& st, expr_value* r, void* const*) { r->i = st.browse_matches; }

}  // namespace ksx

/*
 * Turns the selection kept in hll_state, the variable, function or symbol last probed in a Var
 * window, into command texts and runs them for that window's device. var_menu_select probes the
 * selection and hangs a matching pair of menu tables on the window. The menu records carry numeric
 * codes, and their handlers find the state again through the current window's table pointer.
 * Variable entries store the code in selection.action and go through var_build_command and
 * var_action_text, while breakpoint and address entries build their text directly. The record
 * state functions grey, check or leave out entries from the same selection, so it has to be filled
 * before a menu opens.
 */
#include "hll/var_menus.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/window_command.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/bp_query.h"
#include "debug/debugger_state.h"
#include "hll/hll_context.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format_dialog.h"
#include "hll/var_item.h"
#include "hll/var_lines.h"
#include "hll/var_render.h"
#include "core/devices.h"
#include "screen/local_menu.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"

namespace ksx {

namespace {

constexpr size_t selection_text_max = hll_text_size - 1;
// The breakpoint and Go entries refuse selections this long (their
// command must stay well inside the line).
constexpr size_t breakpoint_text_max = 246;

// Decides the operator spelling in the built commands: ":=" and a postfix "^" here, "=" and a
// prefix "*" otherwise. With no current language the answer is false, so the C forms are used.
bool pascal_language(hll_state& h) {
    const hll_language_record* language = hll_current_language(h);
    return language && (language->flags & var_pascal_languages);
}

// Values of these kinds have an element range of their own. The table and draw commands append an
// explicit "[0..10000]" for the other kinds.
bool is_array_kind(int code) {
    return code == hll_kind_array || code == hll_kind_extract || code == hll_kind_packed_array;
}

bool identifier_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

}  // namespace

// --- the selection ----------------------------------------------------------------


// --- the command builder ----------------------------------------------------------

void var_format_options_text(const hll_state& h, std::string& out, const var_display_format* item,
                             const std::string& text) {
    // Tested before the item, since a text with blanks needs %sp even when no format is known;
    // var_drop_command passes a null item for just this.
    const bool blank = text.find_first_of(" \t") != std::string::npos;
    if (blank) out += "%sp ";
    if (!item) return;
    // Only differences from the default format are written, in both directions: runtime access on
    // where the default has it off gives "%e ", the opposite case "%e.off ", and equal settings
    // give nothing.
    const var_display_format& d = h.formats.default_format;
    if (item->runtime_access && !d.runtime_access) out += "%e ";
    if (!item->runtime_access && d.runtime_access) out += "%e.off ";
    // A newly set tree option takes the place of the open level. If both formats have the tree on,
    // or the item has it off, the open levels are compared instead.
    if (item->tree != d.tree && item->tree) {
        out += "%tree ";
    } else if (item->open != d.open) {
        // Indexed by level minus one: level 1 gives "%o " and level 3 gives "%o.3 ". The range
        // test guards the array, so other levels add no text.
        static constexpr const char* levels[] = {"%o ", "%o.2 ", "%o.3 ", "%o.4 "};
        if (item->open >= 1 && item->open <= 4) out += levels[item->open - 1];
    }
    // Skipped when the text itself holds a blank, because %sp was already written at the top.
    if (item->spaces && !d.spaces && !blank) out += "%sp ";
    // Unlike its neighbours this option is not compared with the default; it is written whenever
    // the item has it.
    if (item->type) out += "%t ";
    if (item->string && !d.string) out += "%s ";
    if (!item->string && d.string) out += "%s.off ";
    if (item->widestring && !d.widestring) out += "%ws ";
    if (!item->widestring && d.widestring) out += "%ws.off ";
}

namespace {

bool plain_name_char(char c) { return identifier_char(c) || c == '\\'; }

}  // namespace

// Puts the whole text in backquotes if its leading name would not parse bare. The scan ends at the
// first character that cannot belong to a name, so "a b" is quoted, while "p->x" stops at '-' and
// stays as it is, as does "a+b c", whose blank comes after the '+'.
std::string var_quote_name(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash followed by a digit forces quoting as well: "\mod\12" is quoted, "\mod\f" is
        // not.
        if (c == ' ' || (c == '\\' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9'))
            return "`" + text + "`";
        // A "::" is part of a scoped name and is stepped over as a pair; a single ':' ends the
        // scan like any operator.
        if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            ++i;
            continue;
        }
        if (!plain_name_char(c)) break;
    }
    return text;
}

// Stricter than var_quote_name, for a command that takes a symbol path and not an expression: one
// character outside names, '\' and "::" quotes the whole text. "a[1]" becomes "`a[1]`" here but
// passes var_quote_name unchanged.
std::string var_quote_path(const std::string& text) {
    bool backslash = false, scope = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            backslash = true;
            if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return "`" + text + "`";
            continue;
        }
        if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            scope = true;
            ++i;
            continue;
        }
        if (!identifier_char(c)) return "`" + text + "`";
    }
    // Either separator alone can stay bare, the mix cannot: "A::f" and "\mod\f" are returned
    // unchanged, "\mod\A::f" is quoted.
    return backslash && scope ? "`" + text + "`" : text;
}

// Builds the command for an action code without running it; var_build_command does that. An action
// that does not fit the selection leaves the result without a command, which the caller takes as
// nothing to do. The one side effect is on the selection, whose state is reset to 0 when it has no
// format.
var_action_command var_action_text(hll_state& h, int action) {
    var_selection& s = h.selection;
    var_action_command c;
    // A selection that is not an item's counts as data.
    if (!s.format) s.state = 0;
    const bool data = s.state == 0;
    const std::string& x = s.text;
    std::string opts;
    var_format_options_text(h, opts, s.format, x);
    const bool pascal = pascal_language(h);
    // For commands that take an address and not Var format options, the item's runtime access
    // travels as an "e:" prefix on the address, where the Var commands have "%e" among their
    // options.
    const bool runtime = s.format && s.format->runtime_access;
    const std::string e = runtime ? "e:" : "";
    auto run = [&](std::string text) {
        c.how = var_action_command::execute;
        c.text = std::move(text);
    };
    // The commands below are all built around the text, so an empty one ends here. Remove and
    // Format work on a line and not on text, and var_build_command handles them before it comes
    // here.
    if (x.empty() && action != va_remove && action != va_format) return c;
    switch (action) {
        case 1: run("V " + opts + var_quote_name(x)); break;
        // For data the text ends in an open assignment, such as "x = ", and is marked for editing
        // because the value is still to be entered. Anything else has no value to set, so its
        // listing is shown instead.
        case va_set_value:
            if (!data) {
                run("Data.List " + var_quote_path(x));
            } else {
                c.how = var_action_command::edit;
                c.text = opts + var_quote_name(x) + (pascal ? " := " : " = ");
            }
            break;
        case va_view:
            if (data) run("Var.View " + opts + "%open " + var_quote_name(x));
            break;
        case va_view_bytes:
            if (data) run("Data.View %VAR " + e + "V.ADDRESS(\"" + x + "\")");
            break;
        // The notice flag may be set without a command; var_build_command returns on an empty
        // result before it looks at the flag.
        case 5:
        case 6:
            if (data) run("V.B.S " + opts + x + (action == 5 ? "; /R" : "; /W"));
            c.notice = true;
            break;
        case 7:
            if (data) run("V.G " + opts + x);
            break;
        case 8:
            if (data) run("V.B.D " + opts + x);
            c.notice = true;
            break;
        case va_step_change:
            if (data) run("V.S.C " + opts + x);
            break;
        case va_add_watch:
            if (data) {
                run("V.AW " + opts + x);
                c.open_watch = true;
            }
            break;
        case va_list: run("Data.List " + e + x); break;
        case 22:
            if (data) run("Y.INFO " + var_quote_name(x));
            break;
        // The six codes are three commands times direct or indirect. Action 34 gives k = 1 and
        // indirect, so pointer p yields Data.View %var v.address("*p"), or "p^" in Pascal. Only
        // the dump, k = 0, gets /DIALOG.
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35: {
            static constexpr const char* commands[] = {"Data.dump ", "Data.View %var ", "Data.List "};
            const int k = (action - 30) % 3;
            const bool indirect = action >= 33;
            std::string inner = indirect ? (pascal ? x + "^" : "*" + x) : x;
            std::string t = std::string(commands[k]) + e + "v.address(\"" + inner + "\")";
            if (k == 0) t += " /DIALOG";
            run(t);
            break;
        }
        case 40:
            if (data) run("Var.View " + opts + "%open %y %i %t %l %me %hi %in " + x);
            break;
        case va_grep: run("Data.GREP \"" + x + "\" \"\" /Word /Case"); break;
        case va_info:
            if (data) run("Var.INFO " + var_quote_name(x));
            break;
        case 43:
        case 49:
            if (data) {
                std::string t = (action == 43 ? "Var.TAB " : "Var.FTAB ") + opts;
                // Only the fixed table of an array or pointer whose elements are pointers gets
                // this option; action 43 never does.
                if (action == 49 && s.element_code == hll_kind_pointer) t += "%r ";
                t += x;
                // A table needs several rows. An array with more than one element supplies them
                // itself, while a pointer p becomes "p[0..10000]", and so does an array of one
                // element.
                if (!(is_array_kind(s.type_code) && s.element_count > 1)) t += "[0..10000]";
                run(t);
            }
            break;
        case 44:
        case 52:
            // Splits the text at its last member access into the chain's start and the link to
            // follow. "p->next" gives "*(p) ;p->next", and "a.b.next" gives "a.b ;a.b.next". The
            // arrow form needs the dereference because its base is a pointer and not the
            // structure.
            if (data) {
                size_t at = std::string::npos;
                bool arrow = false;
                // Starts at 1 so that the part in front of the access cannot be empty. Later
                // matches overwrite earlier ones, which leaves the last access in the text.
                for (size_t i = 1; i < x.size(); ++i) {
                    if (x[i] == '.') at = i, arrow = false;
                    else if (x[i] == '-' && i + 1 < x.size() && x[i + 1] == '>') at = i, arrow = true;
                }
                if (at == std::string::npos) break;
                const std::string base = x.substr(0, at);
                run((action == 44 ? "Var.CHAIN " : "Var.FCHAIN ") + opts + (arrow ? "*(" + base + ") ;" : base + " ;") +
                    x);
            }
            break;
        case 45:
            if (data) run("V.DRAW " + opts + x + (is_array_kind(s.type_code) ? "" : "[0..10000]"));
            break;
        case 46:
            if (data) run("Var.LOG " + opts + x);
            break;
        case 47:
            if (data) {
                std::string t = "Var.DUMP " + opts + x + "; /DIALOG";
                // The dump width follows the element size for plain elements. Structures and
                // unions get no width, and neither do sizes other than 1, 2 and 4, so the
                // command's own default applies.
                if (s.element_code != hll_kind_struct && s.element_code != hll_kind_union) {
                    if (s.element_size == 1) t += " /Byte";
                    else if (s.element_size == 2) t += " /Word";
                    else if (s.element_size == 4) t += " /Long";
                }
                run(t);
            }
            break;
        case 48:
            if (data) run("Var.Break.Set " + opts + x + "; /DIALOG");
            break;
        // Offers an assignment with the current value already filled in. An array is addressed as
        // a range of at most 100 elements, which bounds the line: 250 elements from index 0 give
        // "[0..99]", 10 elements from index 1 give "[1..10]". If the value cannot be produced, the
        // text ends after the assignment sign.
        case va_modify: {
            std::string target = var_quote_name(x);
            if (s.type_code == hll_kind_array || s.type_code == hll_kind_packed_array)
                target += "[" + std::to_string(s.first_index) + ".." +
                          std::to_string(s.first_index + std::min(s.element_count, 100) - 1) + "]";
            std::string t = opts + target + (pascal ? " := " : " = ");
            std::string value;
            if (var_expression_value_text(h, &value, target.c_str())) t += value;
            c.how = var_action_command::edit;
            c.text = t;
            break;
        }
        case 51:
            if (data) {
                std::string parent;
                if (var_parent_expression(&parent, x.c_str())) run("Var.View " + opts + "%open " + parent);
            }
            break;
        // The expression appears twice: as the place of the breakpoint and as the beginning of its
        // condition, which the dialog then lets the user complete.
        case 57:
        case 58:
            if (data) run("Var.Break.Set " + opts + x + (action == 57 ? "; /R /VCOND " : "; /W /VCOND ") + x + "; /DIALOG");
            break;
        // Shows the pointer's target by its present value, not through the variable, so the view
        // keeps to that address when the pointer moves on: "%open (T *)0x1000". The cast needs a
        // tag name, so a target type without one gives no command. The name is taken with its
        // length and not as a terminated string.
        case 59:
            if (data && s.target_type) {
                size_t length = 0;
                const char* name = hll_type_tag_name(s.target_type, &length);
                if (!name || !length) break;
                char hex[24];
                std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(uint64_t(s.pointer_value)));
                run("Var.View " + opts + "%open (" + std::string(name, length) + " *)" + hex);
            }
            break;
        default: break;
    }
    return c;
}

// Makes a breakpoint entry act as a toggle: a kind already present in `types` gives the delete
// command, otherwise the set command. Codes with the Go bit run or run back to an access instead
// and pass 0 for the types, as nothing is toggled there.
std::string var_breakpoint_entry_text(const hll_state& h, uint32_t code, uint32_t types, bool kind_columns) {
    const var_selection& s = h.selection;
    // An empty result tells the handler to run nothing. A text of exactly 246 characters still
    // passes.
    if (!s.address_known || s.text.size() > breakpoint_text_max) return std::string();
    std::string option, text;
    if (code & var_go_kind_bit) {
        breakpoint_kind_option(int(code & 0xFF), 0, true, kind_columns, &option);
        text = (code & var_go_back_bit) ? "V.G.B " : "V.G ";
    } else {
        text = breakpoint_kind_option(int(code), types, true, kind_columns, &option) ? "V.B.D " : "V.B.S ";
    }
    var_format_options_text(h, text, s.format, s.text);
    return text + s.text + ";" + option;
}

// Builds the command for a text dropped on a window. A leading ':' and control characters other
// than the tab refuse the drop with an empty result. The cast to unsigned char keeps bytes from
// 0x80 up out of the control range.
std::string var_drop_command(const hll_state& h, bool watch, const std::string& text) {
    if (text.empty() || text[0] == ':') return std::string();
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::string();
    std::string command = watch ? "Var.AddWatch " : "Var.View ";
    var_format_options_text(h, command, nullptr, text);
    return command + text;
}

void var_build_command(hll_state& h) {
    var_selection& s = h.selection;
    window_record* w = windows().current;
    // These two act on a displayed line through functions the window itself supplies, so no
    // command text is involved. The private data may be read as var_menu_window only after
    // var_menu_window_hll has recognised the window.
    if (s.action == va_remove || s.action == va_format) {
        if (s.line_index < 0 || !w) return;
        const var_menu_window* m = var_menu_window_hll(w) ? static_cast<const var_menu_window*>(w->priv) : nullptr;
        if (!m) return;
        void (*act)(window_record*, int) = s.action == va_remove ? m->remove_line : m->format_line;
        if (act) act(w, s.line_index);
        win_mark_all_changed();
        return;
    }
    const var_action_command c = var_action_text(h, s.action);
    if (c.how == var_action_command::none) return;
    if (c.how == var_action_command::edit) {
        win_execute_command("V ", c.text.c_str(), -1);
        return;
    }
    // The watch window is opened first if this window's device has none. Opening can change the
    // current window, so it is put back before the add command, which then runs for the device of
    // the window the menu belongs to.
    if (c.open_watch && !var_watch_window_of(w ? w->device : nullptr)) {
        cmd_execute_in_window_device("Var.Watch");
        windows().current = w;
    }
    const int ok = cmd_execute_in_window_device(c.text.c_str());
    // The notice repeats the command only when it succeeded.
    if (ok && c.notice) msg_show_notice(c.text.c_str());
}

// --- the menus ---------------------------------------------------------------------

namespace {

// Null when the current window does not carry one of this module's menu tables; the handlers then
// do nothing.
hll_state* menu_hll() { return var_menu_window_hll(windows().current); }

// The entries of the four menus and their sub-menus: the action code as
// the record's parameter.
void changed_entry_handler(const cmd_call& call) {
    hll_state* h = menu_hll();
    if (!h) return;
    win_mark_all_changed();
    h->selection.action = int(call.rec.value);
    var_build_command(*h);
}

// The window's own entries (Format..., Remove).
void own_entry_handler(const cmd_call& call) {
    // Does not mark the windows changed beforehand, unlike the other handlers here;
    // var_build_command marks them after the line function has run.
    hll_state* h = menu_hll();
    if (!h) return;
    h->selection.action = int(call.rec.value);
    var_build_command(*h);
}

constexpr uint32_t go_kind_bit = var_go_kind_bit;

// The breakpoint types found on the selection as one bit set, 0 without a debugger or an address.
// The end address is inclusive, so 0x100 to 0x103 has length 4.
uint32_t selection_breakpoint_types(hll_state& h, bool use_range) {
    const var_selection& s = h.selection;
    if (!h.debugger || !s.address_known) return 0;
    debugger_state& d = *h.debugger;
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = s.address;
    a.mode = s.address_class;
    const uint32_t length = s.address_end - s.address + 1;
    // Over 2 to 4096 addresses the types of every address are combined, so a breakpoint in the
    // middle of a variable counts too. The upper limit bounds the buffer; longer selections are
    // judged by their first address. A span of the whole 32-bit range wraps to length 0 and also
    // takes that path.
    if (use_range && length >= 2 && length <= 4096) {
        std::vector<uint32_t> words(length);
        bp_types_for_addresses(d, words.data(), nullptr, a, length, -1);
        uint32_t t = 0;
        for (uint32_t v : words) t |= v;
        return t;
    }
    return bp_types_at(d, a);
}

bool kind_columns(const hll_state& h) { return h.debugger && (h.debugger->backend.flags & hw_kind_columns); }

// Breakpoint kinds, Go Till and Go Back Till on the selected variable.
void breakpoint_entry_handler(const cmd_call& call) {
    hll_state* h = menu_hll();
    if (!h) return;
    win_mark_all_changed();
    // The types are read again at the click over the whole range, since they decide between
    // setting and deleting.
    const std::string text =
        var_breakpoint_entry_text(*h, call.rec.value, selection_breakpoint_types(*h, true), kind_columns(*h));
    if (!text.empty()) cmd_execute_in_window_device(text.c_str());
}

// The selection's address as a command argument.
std::string selection_address_text(hll_state& h) {
    const var_selection& s = h.selection;
    if (!s.address_known || !h.debugger) return std::string();
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = s.address;
    a.mode = s.address_class;
    char text[address_text_max + 2];
    format_address(h.debugger->addresses, text, a);
    return text;
}

// The code-window entries of the Function and Symbol menus, and View
// Byte, Word and Long: commands at the selection's address.
enum address_entry : uint32_t {
    // The order is fixed: address_entry_handler uses the value as an index into its prefix table.
    // A new code needs a prefix at the same position. ae_edit_source comes last because it has
    // none and is handled before the lookup.
    ae_go_till,
    ae_go_back_till,
    ae_breakpoint_dialog,
    ae_program_breakpoint,
    ae_view_byte,
    ae_view_word,
    ae_view_long,
    ae_list,
    ae_view,
    ae_dump,
    ae_edit_source,
};

// The editor at the source line of the selection's address: "EDIT" with
// the file (quoted when it holds a blank or a quote) and the line; empty
// without a line or for a name no command could carry.
std::string edit_source_command(hll_state& h) {
    const var_selection& s = h.selection;
    if (!s.address_known || !h.symbols) return std::string();
    const symdb_line* l = find_line_at_address(*h.symbols, s.address, s.address_class);
    if (!l || !l->file) return std::string();
    const symdb_source_file* f = l->file;
    // The path is preferred; the name is the fallback and is built with its length.
    const std::string name = f->path[0] ? std::string(f->path) : std::string(f->name, f->name_length);
    std::string word;
    bool quote = false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string();
        quote = quote || c == ' ' || c == '"';
    }
    if (quote) {
        word = "\"";
        // A quote inside the name is doubled, so a"b becomes "a""b" and the word still ends at the
        // right place.
        for (const char c : name) word += c == '"' ? std::string("\"\"") : std::string(1, c);
        word += "\"";
    } else {
        word = name;
    }
    // The line number is written with a closing dot, as in "EDIT main.c 42."
    return "EDIT " + word + " " + std::to_string(l->line) + ".";
}
void address_entry_handler(const cmd_call& call) {
    hll_state* h = menu_hll();
    if (!h) return;
    win_mark_all_changed();
    // Has to come before the prefix lookup, as this code lies past the end of the table.
    if (call.rec.value == ae_edit_source) {
        const std::string text = edit_source_command(*h);
        if (!text.empty()) cmd_execute_in_window_device(text.c_str());
        return;
    }
    const std::string at = selection_address_text(*h);
    if (at.empty()) return;
    // One prefix per address_entry, in enum order. The two breakpoint entries share "Break.Set "
    // and differ only in the /DIALOG added below; the same addition opens the dump's dialog.
    static constexpr const char* prefixes[] = {"Go ",         "G.B ",           "Break.Set ",     "Break.Set ",
                                               "Data.View ",  "Data.View %Word ", "Data.View %Long ", "Data.List ",
                                               "Data.View ",  "Data.dump "};
    std::string text = prefixes[call.rec.value] + at;
    if (call.rec.value == ae_breakpoint_dialog || call.rec.value == ae_dump) text += " /DIALOG";
    cmd_execute_in_window_device(text.c_str());
}

// The code comes back to the handler as call.rec.value. The handler pointer itself also tells the
// state functions which family a record belongs to, so the three builders must keep separate
// handlers.
constexpr command_record entry(const char* label, int code) {
    return cmd_menu(label, "", changed_entry_handler).param(uint32_t(code));
}
constexpr command_record kind(const char* label, uint32_t code) {
    return cmd_menu(label, "", breakpoint_entry_handler).param(code);
}
constexpr command_record at_address(const char* label, address_entry e) {
    return cmd_menu(label, "", address_entry_handler).param(uint32_t(e));
}

constexpr command_record breakpoint_kinds[] = {
    cmd_header(),
    kind("ReadWrite", 15), kind("&Read", 3), kind("&Write", 4), cmd_menu_separator(),
    kind("&Spot", 2), cmd_menu_separator(),
    kind("&Alpha", 5), kind("&Beta", 6), kind("&Charly", 7), kind("&Delta", 8), kind("&Echo", 9),
    cmd_menu_separator(),
    kind("WATCH", 16), kind("TraceEnable", 17), kind("TraceData", 18), kind("TraceON", 19), kind("TraceOFF", 20),
    kind("TraceTrigger", 21), kind("BusTrigger", 22), kind("BusCount", 23),
    cmd_end(),
};
// The low byte is the same kind code as in breakpoint_kinds, so 0x103 is kind 3, Read. The bits
// above it turn the entry into a Go command, and the back table adds one more for the other
// direction.
constexpr command_record go_till_kinds[] = {
    cmd_header(), kind("ReadWrite", 0x10F), kind("&Read", 0x103), kind("&Write", 0x104), cmd_end(),
};
constexpr command_record go_back_till_kinds[] = {
    cmd_header(), kind("ReadWrite", 0x30F), kind("&Read", 0x303), kind("&Write", 0x304), cmd_end(),
};
constexpr command_record advanced_breakpoints[] = {
    cmd_header(),
    entry("Here with Condition...", 55), entry("Next with Condition...", 56), cmd_menu_separator(),
    entry("Read with Condition...", 57), entry("Write with Condition...", 58), cmd_menu_separator(),
    entry("VarRead...", 53), entry("VarWrite...", 54),
    cmd_end(),
};
// Each indirect code is its direct partner plus 3 (30 and 33 for the dump), which var_action_text
// relies on when it reduces the code modulo 3.
constexpr command_record display_memory[] = {
    cmd_header(),
    entry("[:list]&List", 32), entry("[:view]&View Detailed", 31), entry("[:dump]&Dump", 30), cmd_menu_separator(),
    entry("[:ilist]Indirect List", 35), entry("[:iview]Indirect View", 34), entry("[:idump]&Indirect Dump", 33),
    cmd_end(),
};
constexpr command_record other_views[] = {
    cmd_header(),
    entry("[:var]View &Detailed", 40), entry("[:var]View &Base", 51), entry("[:var]View Constant", 59),
    entry("[:vartab]View &Table", 43), entry("[:vartab]View Fixed Table", 49), entry("[:varchain]View &Chain", 44),
    entry("[:varchain]View Fixed Chain", 52), entry("[:vdraw]View &Graphical", 45), entry("[:vardump]View Dump", 47),
    entry("[:view]View &Bytes", 4), entry("[:symbols]View &Info", 42), cmd_menu_separator(),
    entry("[:area]Log to AREA", 46), cmd_menu_separator(),
    entry("[:step]Step Till Change", 9),
    cmd_end(),
};

// The code windows' sub-menus of the Function and Symbol menus: at the
// selection's address.
constexpr command_record code_go_kinds[] = {
    cmd_header(), at_address("&Program", ae_go_till), cmd_end(),
};
constexpr command_record code_breakpoint_kinds[] = {
    cmd_header(), at_address("&Program", ae_program_breakpoint), cmd_end(),
};
// code_record_state recognises this table by its address and leaves it usable during replay, as it
// only displays memory.
constexpr command_record code_display_memory[] = {
    cmd_header(),
    at_address("[:list]&List", ae_list), at_address("[:view]&View Detailed", ae_view), at_address("[:dump]&Dump", ae_dump),
    cmd_end(),
};

}  // namespace

// "Go Till" stands here twice on purpose: go_rule leaves out one of the pair depending on replay.
// It matches the bracketed label prefixes, so changing one here without changing it there would
// show both entries.
constexpr command_record var_variable_menu[] = {
    cmd_header(),
    cmd_menu_title("Variable"),
    entry("[:varwatch]&Add to Watch Window", va_add_watch),
    entry("[:var]&View in Window", va_view),
    entry("[:varsetex]Set Value...", va_set_value),
    entry("[:varmodifyex]Modify Value...", va_modify),
    cmd_menu_popup("[:gobacktillc]Go Back Till", go_back_till_kinds),
    cmd_menu_popup("[:gotillc]Go &Till", go_till_kinds),
    cmd_menu_popup("[:gotill]Go &Till", go_till_kinds),
    entry("[:breaknew]Breakpoint...", 48),
    cmd_menu_popup("[:breaknewadv]Advanced Breakpoint", advanced_breakpoints),
    cmd_menu_popup("[:break]&Breakpoints", breakpoint_kinds),
    cmd_menu_popup("[:listordump]Display &Memory", display_memory),
    entry("[:find]Grep in Sourcefiles", va_grep),
    cmd_menu_popup("other", other_views),
    cmd_end(),
};

// For selections that are neither variable, function nor symbol. Its entries need nothing but the
// text, so no state function looks at an address.
constexpr command_record var_selection_menu[] = {
    cmd_header(),
    cmd_menu_title("Selection"),
    entry("[:varwatch]&Add to Watch Window", va_add_watch),
    entry("[:var]&View in Window", va_view),
    entry("[:find]Grep in Sourcefiles", va_grep),
    cmd_end(),
};

constexpr command_record var_function_menu[] = {
    cmd_header(),
    cmd_menu_title("Function"),
    at_address("[:gobacktillc]Go Back Till", ae_go_back_till),
    at_address("[:gotillc]Go &Till", ae_go_till),
    at_address("[:gotill]Go &Till", ae_go_till),
    at_address("[:breaknew]Breakpoint...", ae_breakpoint_dialog),
    cmd_menu_popup("[:break]&Breakpoints", code_breakpoint_kinds),
    entry("[:list]&List", va_list),
    at_address("[:edit]&Edit Source", ae_edit_source),
    entry("[:symbols]View &Info", va_info),
    entry("[:find]Grep in Sourcefiles", va_grep),
    cmd_end(),
};

constexpr command_record var_symbol_menu[] = {
    cmd_header(),
    cmd_menu_title("Symbol"),
    at_address("[:gobacktillc]Go Back Till", ae_go_back_till),
    cmd_menu_popup("[:gotillc]Go &Till", code_go_kinds),
    at_address("[:gotill]Go &Till", ae_go_till),
    at_address("[:breaknew]Breakpoint...", ae_breakpoint_dialog),
    cmd_menu_popup("[:break]&Breakpoints", code_breakpoint_kinds),
    cmd_menu_popup("[:listordump]Display &Memory", code_display_memory),
    at_address("[:view]View Byte", ae_view_byte),
    at_address("[:view]View Word", ae_view_word),
    at_address("[:view]View Long", ae_view_long),
    entry("[:list]&List", va_list),
    at_address("[:edit]&Edit Source", ae_edit_source),
    entry("[:symbols]View &Info", va_info),
    entry("[:find]Grep in Sourcefiles", va_grep),
    cmd_end(),
};

constexpr command_record var_watch_own_menu[] = {
    cmd_header(),
    cmd_menu("[:wconfig]Format...", "", own_entry_handler).param(va_format),
    cmd_menu_separator(),
    cmd_menu("[:remove]Remove", "", own_entry_handler).param(va_remove),
    cmd_end(),
};

constexpr command_record var_view_own_menu[] = {
    cmd_header(),
    cmd_menu("[:wconfig]Format...", "", own_entry_handler).param(va_format),
    cmd_end(),
};

namespace {

// Without a debugger, or without a replay callback, the answer is no replay.
bool replay_mode(const hll_state& h) {
    debugger_state* d = h.debugger;
    return d && d->run.cts_replay_active && d->run.cts_replay_active(*d);
}

bool label_is(const command_record& r, const char* label) {
    return r.abbrev && std::strcmp(r.abbrev, label) == 0;
}

// The Go entries and sub-menus by the replay rule: Go Back Till and the
// conditional Go Till in replay, the plain Go Till otherwise.
uint32_t go_rule(const hll_state& h, const command_record& r) {
    const bool replay = replay_mode(h);
    if (!r.abbrev) return 0;
    if (std::strncmp(r.abbrev, "[:gobacktillc]", 14) == 0 || std::strncmp(r.abbrev, "[:gotillc]", 10) == 0)
        return replay ? 0 : uint32_t(lm_left_out);
    // The closing bracket is part of the compared prefix and keeps "[:gotillc]" from matching
    // here.
    if (std::strncmp(r.abbrev, "[:gotill]", 9) == 0) return replay ? uint32_t(lm_left_out) : 0;
    return 0;
}

uint32_t lock_if(bool locked) { return locked ? uint32_t(lm_greyed) : 0u; }

uint32_t variable_record_state(window_record* w, const command_record& r) {
    hll_state* h = var_menu_window_hll(w);
    return h ? var_variable_menu_state(*h, r) : uint32_t(lm_greyed);
}

// The Function and Symbol menus: their Go entries by the replay rule,
// address entries locked without an address.
uint32_t code_record_state(window_record* w, const command_record& r) {
    hll_state* h = var_menu_window_hll(w);
    if (!h) return lm_greyed;
    uint32_t state = go_rule(*h, r);
    // Only entries that use the address are greyed without one; those that work on the text, such
    // as the grep, stay available.
    if (r.kind() == ck_menu && r.handler == address_entry_handler) state |= lock_if(!h->selection.address_known);
    if (r.kind() == ck_include && r.table() != code_display_memory) state |= lock_if(replay_mode(*h));
    // Picked out by its full label because it shares handler and record kind with the other
    // address entries.
    if (label_is(r, "[:breaknew]Breakpoint...") && replay_mode(*h)) state |= lm_greyed;
    return state;
}

// Uses the same condition under which var_build_command would refuse the action: no line was hit.
uint32_t own_record_state(window_record* w, const command_record&) {
    hll_state* h = var_menu_window_hll(w);
    return h && h->selection.line_index >= 0 ? 0u : uint32_t(lm_greyed);
}

// The line-kind menu of a value element: the choice applied to the
// element the click hit, the windows drawn again.
void line_kind_entry_handler(const cmd_call& call) {
    hll_state* h = menu_hll();
    if (!h) return;
    var_line_kind_apply(windows().current, *h, int(call.rec.value));
}

uint32_t line_kind_record_state(window_record* w, const command_record& r) {
    hll_state* h = var_menu_window_hll(w);
    if (!h) return lm_greyed;
    uint8_t flags[var_line_kind_entries] = {};
    // The flags are filled in the order of var_line_kind_menu, so index i joins a flag to its
    // entry; the record is matched by code because the records stand in an order of their own. A
    // record with no match keeps the neutral state 0.
    var_line_kind_menu_prepare(*h, flags);
    for (int i = 0; i < var_line_kind_entries; ++i) {
        if (int(r.value) != var_line_kind_menu[i].code) continue;
        uint32_t state = 0;
        if (flags[i] & var_menu_checked) state |= lm_checked;
        if (flags[i] & var_menu_locked) state |= lm_greyed;
        return state;
    }
    return 0;
}

// Takes the label from var_line_kind_menu at compile time, so each name is kept in one place. A
// code missing from that list turns into a separator and not into a compile error.
constexpr command_record line_kind_entry(int code) {
    for (const var_line_kind_entry& e : var_line_kind_menu)
        if (e.code == code) return cmd_menu(e.name, "", line_kind_entry_handler).param(uint32_t(code));
    return cmd_menu_separator();
}

}  // namespace

constexpr command_record var_line_kind_records[] = {
    cmd_header(),
    line_kind_entry(vlk_opened),
    line_kind_entry(vlk_content_line),
    line_kind_entry(vlk_derived),
    line_kind_entry(vlk_string),
    line_kind_entry(vlk_first5),
    line_kind_entry(vlk_first100),
    line_kind_entry(vlk_dump),
    cmd_menu_separator(),
    line_kind_entry(vlk_base_decimal),
    line_kind_entry(vlk_base_hex),
    line_kind_entry(vlk_base_ascii),
    cmd_end(),
};

namespace {

constexpr local_menu_tables line_kind_tables{{var_line_kind_records, line_kind_record_state}, {}, nullptr};

// The addresses of these table sets double as the mark of a Var window. A further set must also be
// added to the list in var_menu_window_hll, or its handlers would find no state and do nothing.
constexpr local_menu_tables variable_view_tables{
    {var_variable_menu, variable_record_state}, {var_view_own_menu, own_record_state}, "EMU:VAR"};
constexpr local_menu_tables variable_watch_tables{
    {var_variable_menu, variable_record_state}, {var_watch_own_menu, own_record_state}, "EMU:VAR"};
constexpr local_menu_tables selection_view_tables{
    {var_selection_menu, local_menu_declared_state}, {var_view_own_menu, own_record_state}, nullptr};
constexpr local_menu_tables selection_watch_tables{
    {var_selection_menu, local_menu_declared_state}, {var_watch_own_menu, own_record_state}, nullptr};
constexpr local_menu_tables function_view_tables{
    {var_function_menu, code_record_state}, {var_view_own_menu, own_record_state}, nullptr};
constexpr local_menu_tables function_watch_tables{
    {var_function_menu, code_record_state}, {var_watch_own_menu, own_record_state}, nullptr};
constexpr local_menu_tables symbol_view_tables{
    {var_symbol_menu, code_record_state}, {var_view_own_menu, own_record_state}, nullptr};
constexpr local_menu_tables symbol_watch_tables{
    {var_symbol_menu, code_record_state}, {var_watch_own_menu, own_record_state}, nullptr};

}  // namespace

// Gives the state bits of one record of the variable menu or its sub-menus. Sub-menus are told
// apart by table address and entries by handler, then by code, so the numbers need to be unique
// only within one handler. The Go rule supplies the starting state and the later tests add to it.
uint32_t var_variable_menu_state(const hll_state& h, const command_record& r) {
    const var_selection& s = h.selection;
    debugger_state* d = h.debugger;
    const uint32_t hw = d ? d->backend.flags : 0;
    const bool conditions = (hw & (0x40 | hw_kind_columns)) || (d && d->core_backend.onchip_bp_handler);
    const bool address = s.address_known;
    const bool replay = replay_mode(h);
    const int code = s.type_code;
    const bool pointer = code == hll_kind_pointer;
    const bool array = code == hll_kind_array || code == hll_kind_extract || code == hll_kind_packed_array;
    uint32_t state = go_rule(h, r);
    if (r.kind() == ck_include) {
        const command_record* t = r.table();
        if (t == go_till_kinds || t == go_back_till_kinds || t == display_memory) state |= lock_if(!address);
        if (t == breakpoint_kinds) {
            state |= lock_if(!address || replay);
            // A check on the sub-menu shows that some breakpoint lies within the selection before
            // it is opened. The cast only meets the parameter type; the function does not write to
            // the hll_state.
            if (address && selection_breakpoint_types(const_cast<hll_state&>(h), true)) state |= lm_checked;
        }
        if (t == advanced_breakpoints) state |= lock_if((hw & hw_kind_columns) || replay);
        return state;
    }
    if (r.kind() != ck_menu) return state;
    const uint32_t v = r.value;
    if (r.handler == breakpoint_entry_handler) {
        // The kinds set at the selection are checked.
        if (!address) return state | lm_greyed;
        // Go entries are actions without a lasting state, so they are never checked.
        if (!(v & go_kind_bit)) {
            uint32_t t = selection_breakpoint_types(const_cast<hll_state&>(h), true);
            // With kind columns, bit 1, bits 8 to 15 and bits 24 to 31 are dropped first and so
            // play no part in the check marks.
            if (hw & hw_kind_columns) t &= 0xFF00FD;
            if (breakpoint_kind_option(int(v), t, true, kind_columns(h), nullptr)) state |= lm_checked;
        }
        return state;
    }
    if (r.handler != changed_entry_handler) return state;
    switch (v) {
        case va_set_value:
        case va_modify: return state | lock_if(replay);
        case 48: return state | lock_if(!address || replay);
        case 30:
        case 31:
        case 32:
        case va_view_bytes:
        case va_list:
        case 40: return state | lock_if(!address);
        // The indirect entries dereference the selection, so they need a pointer as well as an
        // address.
        case 33:
        case 34:
        case 35: return state | lock_if(!address || !pointer);
        case 57:
        case 58: return state | lock_if(!address || !conditions || !s.has_symbol);
        case 55:
        case 56: return state | lock_if(!s.has_symbol);
        case 53:
        case 54: {
            const uint32_t caps = d ? d->cpu.bp_feature_word : 0;
            // Which capability bit counts depends on the selection: 0x1000 when its address is
            // known, 0x2000 when it is not.
            const bool can = s.has_symbol && (caps & (address ? 0x1000u : 0x2000u));
            return state | lock_if(!can);
        }
        case 43:
        case 49:
        case 45:
        case 47: return state | lock_if(!(pointer || array));
        case 44:
        // A chain command is split at a member access, so it also requires a selection that is a
        // member.
        case 52: return state | lock_if(!(pointer || array) || !s.member);
        // Called with a null output just to ask whether a parent exists; var_action_text uses the
        // same function to get its text, so entry and command agree.
        case 51: return state | lock_if(!var_parent_expression(nullptr, s.text.c_str()));
        case 59: return state | lock_if(!s.target_type);
        default: return state;
    }
}

// The probe results 0, 1 and 2 select the variable, function and symbol menus; any other value,
// such as the -1 from var_menu_select, gives the plain selection menu. The watch variants differ
// only in their own part, which adds Remove.
const local_menu_tables* var_menu_tables(int probe, bool watch) {
    switch (probe) {
        case 0: return watch ? &variable_watch_tables : &variable_view_tables;
        case 1: return watch ? &function_watch_tables : &function_view_tables;
        case 2: return watch ? &symbol_watch_tables : &symbol_view_tables;
        default: return watch ? &selection_watch_tables : &selection_view_tables;
    }
}

// Recognises a Var window by its menu table and not by a type field. The private data is cast only
// after a match, since other windows keep other structures there. The line-kind set is in the list
// because its handler looks up the state the same way.
hll_state* var_menu_window_hll(window_record* w) {
    if (!w || !w->priv || !w->local_menu) return nullptr;
    for (const local_menu_tables* t :
         {&variable_view_tables, &variable_watch_tables, &selection_view_tables, &selection_watch_tables,
          &function_view_tables, &function_watch_tables, &symbol_view_tables, &symbol_watch_tables,
          &line_kind_tables})
        if (w->local_menu == t) return static_cast<const var_menu_window*>(w->priv)->h;
    return nullptr;
}

window_record* var_watch_window_of(const device_record* device) {
    // Null stands for the current device. If there is none either, the first watch window of any
    // device is taken.
    if (!device) device = device_current();
    for (window_record* w : windows().list)
        if (w->key == var_watch_window_key && (!device || w->device == device)) return w;
    return nullptr;
}

const local_menu_tables* var_line_kind_menu_tables() { return &line_kind_tables; }

// The table must be set before the menu opens, as the handlers identify the window by it. An empty
// selection text overrides the probe and gets the selection menu, but the caller still receives
// the probe's own result.
int var_menu_select(hll_state& h, window_record* w, bool watch) {
    const int probe = hll_evaluate_expression(h, var_probe_output{});
    if (w) w->local_menu = var_menu_tables(h.selection.text.empty() ? -1 : probe, watch);
    return probe;
}

// --- the watch window's entry panel ------------------------------------------------

bool var_text_assigns(const std::string& t, bool pascal) {
    // Tells an assignment from a comparison by the neighbours of '='. "a=1" and "a+=1" assign;
    // "a==1", "a!=b" and "a<=b" do not. Text inside backquotes is skipped, and an unclosed quote
    // hides the rest. In Pascal only ":=" counts, so "a=1" is a comparison there.
    bool quoted = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '`') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (pascal) {
            if (c == ':' && i + 1 < t.size() && t[i + 1] == '=') return true;
            continue;
        }
        if (c != '=') continue;
        const char next = i + 1 < t.size() ? t[i + 1] : 0;
        const char prev = i > 0 ? t[i - 1] : 0;
        if (next == '<' || next == '>' || next == '=') {
            // Both characters are consumed so that the second '=' is not examined as an operator
            // of its own.
            if (next == '=') ++i;  // "==": a comparison, both characters
            continue;
        }
        if (prev == '=' || prev == '<' || prev == '>' || prev == '!') continue;
        return true;
    }
    return false;
}

// "x=1" becomes "V %sp x=1", which carries out the assignment, and "x" becomes "V.AW %sp x", which
// adds a watch. With `view` set the entry is displayed whether it assigns or not. %sp is always
// given because typed text may hold blanks, and an empty entry turns into "*".
std::string var_watch_entry_command(const std::string& entry, bool view, bool pascal) {
    std::string t;
    if (view) t = "Var.View %sp ";
    else t = var_text_assigns(entry, pascal) ? "V %sp " : "V.AW %sp ";
    return t + (entry.empty() ? std::string("*") : entry);
}

// The new kind is stored before anything is marked for drawing. The window is optional; without
// one the other windows are still marked as changed.
void var_line_kind_apply(window_record* w, hll_state& h, int kind) {
    var_line_kind_set(h, kind);
    if (w) w->update_flags |= wu_redraw;
    win_mark_all_changed();
}

}  // namespace ksx

/*
 * Builds two kinds of window over the symbol tables: a tree of a class with its bases and nested
 * members, and a searchable list of the types that match a pattern. The private area of each
 * window holds one pointer to a heap record that its command fills and its close callback deletes.
 * Both records keep type pointers that hold for one generation of the tables. The prepare
 * callbacks compare generations and ask for a redraw; the draw callbacks find the types again
 * before they use them.
 */
#include "symbols/class_browser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "base/memstr.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/window_ops.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symbol_lists.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"

namespace ksx {
namespace {

// Least content width of the tree window. class_draw starts its measure at 20 and adds 1 at the
// end, so short trees also give 21.
constexpr int min_width = 21;
constexpr size_t class_name_max = 255;

// Accepts null, so the result of behind_typedefs can be tested directly.
bool is_structure(const symdb_type* t) { return t && (t->code == symt_struct || t->code == symt_union); }

// The type behind typedefs; *through tells whether one was passed.
symdb_type* behind_typedefs(symdb_type* t, bool* through) {
    *through = false;
    // The guard ends a typedef chain that loops. After 32 steps the typedef itself is returned,
    // which is_structure refuses, so such a member gets no line.
    for (int guard = 0; t && t->code == symt_indirect && guard < 32; ++guard) {
        t = static_cast<symdb_type*>(t->base);
        *through = true;
    }
    return t;
}

// Gives the demangled name, or the raw name when the copy yields no characters. A null or nameless
// type gives an empty string.
std::string name_of(symdb_state& st, const symdb_type* t) {
    if (!t || !t->name_length) return {};
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = copy_name_demangled(st, out.data(), t->name, t->name_length);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string(t->name, t->name_length);
}

// Writes the tree depth first, a line for a type and then its children. The expanded list covers
// the whole tree and is not shortened on the way back up, so a structure met again in another
// branch is cut short too. The more flags are indexed by depth and overwritten as the siblings
// advance.
struct tree_writer {
    symdb_state& st;
    bool nested;
    std::vector<std::string> lines;
    std::vector<const symdb_type*> expanded;
    std::vector<bool> more;  // per depth: further siblings follow

    // The prefix belongs to this type's own line and was built by the parent. The prefixes of the
    // children are made here from the more flags of the levels above.
    void write(symdb_type* t, const std::string& prefix, int depth) {
        lines.push_back(prefix + name_of(st, t));
        // A type at depth 80 is still expanded, one at 81 gets just its name. Base classes are not
        // looked up in the expanded list, so this limit is what ends a loop among them.
        if (!is_structure(t) || depth > class_depth_max) return;
        // Must come before base and count are read, as the child list is built from the completed
        // record.
        if (t->flags & symtf_lazy) complete_type_record(st, t);
        struct child {
            symdb_type* type;
            bool base;
            bool typedef_member;
            bool static_member;
        };
        // The children are gathered before a line is written, because filtering decides which of
        // them is last and gets the closing glyph.
        std::vector<child> children;
        const int32_t count = t->base ? t->count : 0;
        // The base classes are the first base_count entries of the member array. The class header
        // is read only when the flag says there is one.
        const int bases = (t->flags & symtf_class_header) && t->base ? symdb_class_header_of(t)->base_count : 0;
        for (int32_t i = 0; i < count; ++i) {
            const symdb_member& m = symdb_members_of(t)[i];
            // Bases are listed with and without nested, and are not passed through the typedef and
            // hidden member tests below.
            if (i < bases) {
                children.push_back({m.type, true, false, false});
                continue;
            }
            // The members the compiler made are left out; a static member
            // shows a blank in place of its last connector glyph.
            if (!nested || (m.flags & symmf_hidden)) continue;
            bool through = false;
            symdb_type* mt = behind_typedefs(m.type, &through);
            if (is_structure(mt)) children.push_back({mt, false, through, (m.flags & symmf_static) != 0});
        }
        if (children.empty()) return;
        // A class without children returned above and is not recorded. Once 200 are recorded,
        // further classes are still expanded but may then repeat in full.
        if (expanded.size() < class_expanded_max) expanded.push_back(t);
        if (more.size() <= size_t(depth)) more.resize(size_t(depth) + 1);
        for (size_t k = 0; k < children.size(); ++k) {
            const child& c = children[k];
            const bool last = k + 1 == children.size();
            std::string p;
            // Each level takes five cells: a down glyph or a blank for an ancestor with or without
            // further siblings, then four blanks. The child's own connector also has five: branch
            // or last, two lines, the base mark and the member mark.
            for (int level = 0; level < depth; ++level)
                p += std::string(1, more[size_t(level)] ? class_glyph_down : ' ') + "    ";
            // Set before the recursion, since the descendants read it to decide whether the
            // vertical line goes on beside them.
            more[size_t(depth)] = !last;
            p += std::string(1, last ? class_glyph_last : class_glyph_branch) + class_glyph_line + class_glyph_line;
            p += c.base ? class_glyph_line : ' ';
            // The typedef mark wins over the blank of a static member when both apply.
            p += c.typedef_member ? class_glyph_typedef : c.static_member ? ' ' : class_glyph_line;
            // A member type already expanded is shown as its name and " ...", which ends cycles
            // through members. A base is written in full again.
            if (!c.base && std::find(expanded.begin(), expanded.end(), c.type) != expanded.end()) {
                lines.push_back(p + name_of(st, c.type) + " ...");
                continue;
            }
            write(c.type, p, depth + 1);
        }
    }
};

// The name is kept beside the type pointer because the pointer is good for one generation, and the
// name is what finds the type again.
struct class_window {
    symdb_state* st;
    symdb_type* type;
    std::string name;
    bool nested;
    uint32_t generation;
};

// Gives null once class_close has cleared the pointer, which class_draw and class_refresh test
// for.
class_window* class_of(window_record* w) { return w && w->priv ? *static_cast<class_window**>(w->priv) : nullptr; }

int class_draw(window_record* w) {
    class_window* c = class_of(w);
    if (!c) return 0;
    symdb_state& st = *c->st;
    if (c->generation != st.generation) {
        // The record may be gone: the type is found again by its name.
        c->type = find_type_by_demangled_name(st, st.demangle.arg_mode, c->name.c_str());
        c->generation = st.generation;
    }
    // The tree is built anew on each draw. If the type was not found again, the header still shows
    // the name above an empty list.
    const std::vector<std::string> lines = c->type ? class_tree_lines(st, c->type, c->nested) : std::vector<std::string>();
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(0xC800);
    out_cstring(c->name.c_str());
    win_clear_to_eol(0xC800 | ' ');
    win_select_region(region_scroll_all);
    int widest = min_width - 1;
    int y = 0;
    for (const std::string& l : lines) {
        out_position(0, y++);
        out_attribute(0x1C00);
        for (char ch : l) {
            const uint8_t u = uint8_t(ch);
            // The connector glyphs have codes below 32 and go out as cells with their attribute;
            // name characters use the attribute set above.
            if (u < 32) out_cell(0x1C00 | u);
            else out_char(u);
        }
        win_clear_to_eol(' ');
        widest = std::max(widest, int(l.size()));
    }
    // Blanks a window's height of rows below the tree, so the remains of a longer tree vanish.
    // With 3 lines and 10 visible rows, rows 3 to 12 are cleared.
    for (int k = y; k < y + std::max(w->visible_rows(), 1); ++k) {
        out_position(0, k);
        win_clear_to_eol(' ');
    }
    w->content_height = int(lines.size());
    w->content_width = widest + 1;
    return 1;
}

// Leaves the stored generation alone, so that class_draw still sees the difference and looks the
// type up again.
void class_refresh(window_record* w) {
    class_window* c = class_of(w);
    if (c && c->generation != c->st->generation) w->update_flags |= wu_full_redraw;
}

void class_close(window_record* w) {
    delete class_of(w);
    *static_cast<class_window**>(w->priv) = nullptr;
}

}  // namespace

std::vector<std::string> class_tree_lines(symdb_state& st, symdb_type* type, bool nested) {
    tree_writer w{st, nested, {}, {}, {}};
    if (type) w.write(type, std::string(), 0);
    return w.lines;
}

void symbol_class_command(symdb_state& st, const cmd_call&) {
    std::string name;
    args_word_into(" <class> ", name, 0x8000 | int(class_name_max), nullptr);
    // A leading keyword is joined with the next word, so "struct point" is looked up as one name.
    if (name == "struct" || name == "union") {
        std::string second;
        args_word_into(" <class> ", second, 0x8000 | int(class_name_max), nullptr);
        name += " " + second;
    }
    symdb_type* type = name.empty() ? nullptr : find_type_by_demangled_name(st, st.demangle.arg_mode, name.c_str());
    // An unknown name is refused before the options are read. An empty name raises no error and
    // ends the command further down without a window.
    if (!name.empty() && !type) raise_cmd_error_at_element("##sym_notfnd");
    bool nested = false;
    interp_state& is = interp();
    while (skip_blanks() == '/') {
        ++is.scan;
        std::string o;
        while (std::isalpha(static_cast<unsigned char>(is.buffer[is.scan])))
            o += char(std::toupper(static_cast<unsigned char>(is.buffer[is.scan++])));
        // An option may be shortened: "/n" and "/NEST" pass, while a bare "/" or "/NESTEDX" is an
        // error.
        if (o.empty() || std::strncmp("NESTED", o.c_str(), o.size()) != 0) raise_cmd_error("##cbf_invkeyw");
        nested = true;
    }
    // In a preview the arguments have been parsed and checked, but no window is opened.
    if (args_end() == exec_preview || !type) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(class_window*));
    if (!w) return;
    *static_cast<class_window**>(w->priv) = new class_window{&st, type, name, nested, st.generation};
    w->content_width = min_width;
    w->on_draw = class_draw;
    w->on_prepare = class_refresh;
    w->on_close = class_close;
    class_draw(w);
    win_output_done();
}

// --- the type browser ---------------------------------------------------------------------

namespace {

constexpr size_t type_pattern_max = 4099;
constexpr int pattern_field_max = 255;
// The window takes typed characters (as events 256 + the character).
constexpr uint32_t open_typed_chars = 0x100;
constexpr int typed_key_first = 256;
constexpr int typed_key_end = 512;
constexpr int key_backspace = 8;
// Field 2 of a cell: the type's name.
constexpr window_cell type_name_field = 0x02000000;

enum : int32_t {
    tpk_edit = 10,
    tpk_choice = 19,
};
constexpr uint16_t type_panel_mode = 1;

// The selected line is an index into matches, so it must be reset whenever matches is replaced.
struct type_browser {
    symdb_state* st = nullptr;
    int kind = type_select_all;
    std::string pattern;
    std::vector<symdb_type*> matches;
    uint32_t generation = 0;
    // The line of the current type (the one the menu entries act on), -1
    // none; the typed search text; the last window event (a left click's
    // release comes as the panel's choice code).
    int selected = -1;
    std::string typed;
    int last_event = 0;
};

int browser_draw(window_record* w);

// A window is known by its draw function, because the panel callbacks and the menu start from the
// current window, which need not be a type browser. on_draw must therefore be set before this
// finds the record.
type_browser* browser_of(window_record* w) {
    return w && w->on_draw == browser_draw && w->priv ? *static_cast<type_browser**>(w->priv) : nullptr;
}

// The range test covers -1 as well as an index past the end of the list.
symdb_type* current_type(const type_browser& b) {
    return b.selected >= 0 && b.selected < int(b.matches.size()) ? b.matches[size_t(b.selected)] : nullptr;
}

// Matches again: the selection and the list's position go, Y.MATCHES()
// counts the new matches.
void browser_match(window_record* w, type_browser& b) {
    symdb_state& st = *b.st;
    b.matches = match_browser_types(st, b.pattern, b.kind);
    // Taken over with the new matches, so the next draw does not match once more.
    b.generation = st.generation;
    b.selected = -1;
    st.browse_matches = int(b.matches.size());
    w->content_height = int(b.matches.size());
    w->view.scroll_line = 0;
    w->update_flags |= wu_redraw;
}

// --- the panel: the pattern field and the kind selector

// The kind an entry of the selector chooses, by its first letter.
int type_kind_of_choice(const char* text) {
    // "Enums" is chosen by its E. Null, empty text and "Classes" all end in the default.
    switch (std::toupper(static_cast<unsigned char>(text ? text[0] : 0))) {
        case 'E': return type_select_enums;
        case 'S': return type_select_structs;
        case 'T': return type_select_all;
        default: return type_select_classes;
    }
}

// Indexed by the kind, so the order must be that of the kind values: 0 all types, 1 enumerations,
// 2 structures, 3 classes.
const char* const kind_names[] = {"Types", "Enums", "Structs", "Classes"};

// Called by the panel in several modes: it supplies the pattern for display, or takes the edited
// one and matches at once. Other modes give 0.
int pattern_field(const panel_element*, char* text, int capacity, int mode) {
    window_record* w = windows().current;
    type_browser* b = browser_of(w);
    if (!b) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", b->pattern.c_str());
    if (mode == panel_cb_activate) {
        b->pattern = text;
        if (b->pattern.size() > type_pattern_max) b->pattern.resize(type_pattern_max);
        browser_match(w, *b);
    }
    return 0;
}

int kind_choice(const panel_element*, char* text, int capacity, int mode) {
    window_record* w = windows().current;
    type_browser* b = browser_of(w);
    if (!b) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", kind_names[b->kind & 3]);
    if (mode == panel_cb_activate) {
        b->kind = type_kind_of_choice(text);
        // The typed beginning belonged to the old list, so the next key starts a new search.
        b->typed.clear();
        browser_match(w, *b);
    }
    return 0;
}

//   mode right bottom left top kind callback value label
const panel_element type_panel[] = {
    {type_panel_mode, 30, -1, 0, 0, tpk_edit, pattern_field, pattern_field_max, nullptr, nullptr, nullptr, nullptr},
    {type_panel_mode, 44, -1, 31, 0, tpk_choice, kind_choice, 0, "Types,Enums,Structs,Classes", nullptr, nullptr,
     nullptr},
    {},
};

// --- the menu

enum type_menu_entry : uint32_t {
    // These numbers travel as the param of the menu records and come back to type_menu_handler as
    // the record's value.
    tme_details,
    tme_class_hierarchy,
    tme_type_hierarchy,
    tme_symbols_of_type,
    tme_class_symbols,
    tme_class_methods,
    tme_static_members,
};

// The definition of a type in a window of its own: with its members on
// lines of their own, their offsets, the hidden members and blanks. (The
// format starts from the default; a "%" alone before the options would be
// read as an option keyword and fail.)
std::string type_details_command(const char* command, const std::string& name) {
    return std::string(command) + " %m %l %hi %sp " + name;
}

// The command of a menu entry for the type's name.
std::string type_menu_command(int entry, const std::string& name) {
    // For a type A, the methods entry gives "sYmbol.Browse.Function A::*". An unknown entry gives
    // an empty command, which the handler does not execute.
    switch (entry) {
        case tme_details: return type_details_command("Var.TYPE", name);
        case tme_class_hierarchy: return "sYmbol.Class " + name;
        case tme_type_hierarchy: return "sYmbol.Class " + name + " /Nested";
        case tme_symbols_of_type: return "sYmbol.Browse * *" + name + "*";
        case tme_class_symbols: return "sYmbol.Browse " + name + "::*";
        case tme_class_methods: return "sYmbol.Browse.Function " + name + "::*";
        case tme_static_members: return "Var.PATTERN " + name + "::*";
        default: return {};
    }
}

void type_menu_handler(const cmd_call& call) {
    type_browser* b = browser_of(windows().current);
    symdb_type* t = b ? current_type(*b) : nullptr;
    if (!t) return;
    const std::string command = type_menu_command(int(call.rec.value), name_of(*b->st, t));
    if (!command.empty()) cmd_execute_in_window_device(command.c_str());
}

constexpr command_record type_menu_table[] = {
    cmd_header(),
    cmd_menu("[:symbols]View Details", "", type_menu_handler).param(tme_details),
    cmd_menu("[:symbols]View Class Hierarchy", "", type_menu_handler).param(tme_class_hierarchy),
    cmd_menu("[:symbols]View Type Hierarchy", "", type_menu_handler).param(tme_type_hierarchy),
    cmd_menu("[:symbols]Browse Symbols of this type", "", type_menu_handler).param(tme_symbols_of_type),
    cmd_menu("[:symbols]Browse Class Symbols", "", type_menu_handler).param(tme_class_symbols),
    cmd_menu("[:symbols]Browse Class Methods", "", type_menu_handler).param(tme_class_methods),
    cmd_menu("[:var]View Static Class Members", "", type_menu_handler).param(tme_static_members),
    cmd_end(),
};

constinit const local_menu_tables type_browser_menu{{type_menu_table, local_menu_declared_state}, {}, nullptr};

// --- drawing and events

std::string type_row(symdb_state& st, symdb_type* t) {
    // The name column has the same width as the header's "type" column, so the separators line up.
    // browser_draw splits the row at its first separator.
    return list_fit(name_of(st, t), st.settings.name_width + 1) + list_separator + type_definition_text(st, t);
}

int browser_draw(window_record* w) {
    type_browser* b = browser_of(w);
    if (!b) return 0;
    symdb_state& st = *b->st;
    // Comes before the scroll line is read, since matching again moves the list to its top and
    // replaces the type pointers.
    if (b->generation != st.generation) browser_match(w, *b);
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(0xC800);
    const std::string head = list_fit("type", st.settings.name_width + 1);
    out_text(head.data(), int(head.size()));
    out_attribute(0xCC00);
    out_char(uint8_t(list_separator));
    out_attribute(0xC800);
    out_cstring("info");
    win_clear_to_eol(0xC800 | ' ');
    win_select_region(region_scroll_all);
    const int first = std::max(w->view.scroll_line, 0);
    const int rows = std::max(w->visible_rows(), 1);
    const int count = int(b->matches.size());
    int y = first;
    // Only the visible rows are formatted, so the width starts from the last known one and grows
    // as longer rows are scrolled into view.
    int widest = w->content_width;
    for (; y < first + rows && y < count; ++y) {
        const std::string row = type_row(st, b->matches[size_t(y)]);
        const size_t at = row.find(list_separator);
        const window_cell plain = y == b->selected ? 0x0100 : 0;
        out_position(0, y);
        // The name is field 2: a click anywhere on it picks the type.
        out_attribute(type_name_field | plain);
        out_text(row.data(), int(at));
        out_attribute(0x7E00);
        out_char(uint8_t(list_separator));
        out_attribute(plain);
        out_text(row.data() + at + 1, int(row.size() - at - 1));
        win_clear_to_eol(' ');
        widest = std::max(widest, int(row.size()));
    }
    for (; y < first + rows; ++y) {
        out_position(0, y);
        win_clear_to_eol(' ');
    }
    w->content_height = count;
    w->content_width = widest;
    panel_serialize_state(w);
    // 1 when the shown rows reach the last match, else 2. With the first row at 0, 10 rows and 25
    // matches it is 2.
    return first + rows >= count ? 1 : 2;
}

void browser_refresh(window_record* w) {
    type_browser* b = browser_of(w);
    if (b && b->generation != b->st->generation) {
        // The types may be gone: the current one is forgotten.
        b->selected = -1;
        w->update_flags |= wu_full_redraw;
    }
}

// The line shown in the middle of the window.
void centre_line(window_record* w, int line) {
    w->view.scroll_line = std::max(0, line - std::max(w->visible_rows(), 1) / 2);
    w->update_flags |= wu_redraw;
}

// Answers 1 for each key, also when nothing matches; in that case the selection stays where it
// was.
int browser_key(window_record* w, type_browser& b, int ch) {
    if (ch != key_backspace && (ch < 32 || ch == 127)) return 1;  // Enter and the other controls: nothing
    const int found = type_search_key(*b.st, b.matches, b.typed, ch);
    if (found >= 0) {
        b.selected = found;
        centre_line(w, found);
    }
    return 1;
}

// Answers 1 when the event was used here and 0 when it was not. The event is stored before any
// test, because the next call needs it to tell a click's release from a panel choice.
int browser_event(window_record* w, int code) {
    type_browser* b = browser_of(w);
    if (!b) return 0;
    const int previous = b->last_event;
    b->last_event = code;
    // A panel element pressed comes as the choice code, which is also what
    // the release of a click in the rows sends.
    const bool after_click = previous == 2 || previous == hook_select_outside;
    if ((code == hook_choice_keys || (code == hook_choice && !after_click)) && panel_on_event(w, code)) return 1;
    if (code >= typed_key_first && code < typed_key_end) return browser_key(w, *b, code - typed_key_first);
    if (code != 2 && code != 4) return 0;
    win_edit_end();
    const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
    if (line < 0 || line >= int(b->matches.size())) return 0;
    b->selected = line;
    w->update_flags |= wu_redraw;
    // Code 4 selects like code 2 and also opens the details of the type; the line was checked
    // above, so there is a current type.
    if (code == 4) {
        const std::string command = type_details_command("v.type", name_of(*b->st, current_type(*b)));
        cmd_execute_in_window_device(command.c_str());
    }
    return 1;
}

void browser_close(window_record* w) {
    delete browser_of(w);
    *static_cast<type_browser**>(w->priv) = nullptr;
}

}  // namespace

std::vector<symdb_type*> match_browser_types(symdb_state& st, const std::string& pattern, int kind) {
    // Room for each named type, so the matches fit whatever the pattern is, and at least one
    // element. A negative count is turned into an empty list.
    std::vector<symdb_type*> out(std::max<uint32_t>(st.tables.named_types, 1));
    const int n = collect_matching_types(st, pattern.c_str(), out.data(), int(out.size()), kind);
    out.resize(size_t(std::max(n, 0)));
    return out;
}

std::vector<std::string> type_browser_lines(symdb_state& st, const std::vector<symdb_type*>& types) {
    std::vector<std::string> out;
    for (symdb_type* t : types) out.push_back(type_row(st, t));
    return out;
}

// With "st" typed, an 'r' searches for "str"; if no name begins so, the text returns to "st" and
// -1 is answered. Backspace keeps the shortened text either way, and once it is empty the first
// type of a list matches.
int type_search_key(symdb_state& st, const std::vector<symdb_type*>& types, std::string& typed, int ch) {
    if (ch == key_backspace) {
        if (typed.empty()) return -1;  // nothing changed
        typed.pop_back();
    } else if (typed.size() < type_search_max) {
        typed += char(ch);
    } else {
        return -1;
    }
    const uint8_t* fold = fold_table_upper();
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string name = name_of(st, types[i]);
        // A shorter name cannot match, and the test keeps the comparison below inside the name.
        if (name.size() < typed.size()) continue;
        size_t k = 0;
        while (k < typed.size() && fold[uint8_t(name[k])] == fold[uint8_t(typed[k])]) ++k;
        if (k == typed.size()) return int(i);
    }
    // Nothing starts so: the character typed last is dropped again.
    if (ch != key_backspace) typed.pop_back();
    return -1;
}

void symbol_browse_types_command(symdb_state& st, const cmd_call& call) {
    std::string pattern;
    args_word_into(" <name>  ", pattern, 0x8000 | pattern_field_max, nullptr);
    if (pattern.size() > type_pattern_max) pattern.resize(type_pattern_max);
    if (args_end() == exec_preview) return;
    const int kind = int(call.rec.value);
    std::vector<symdb_type*> matches = match_browser_types(st, pattern, kind);
    // The match count is set before the window is opened, so it holds even when no window can be
    // had.
    st.browse_matches = int(matches.size());
    window_record* w = win_open(wo_text8 | wo_panel | open_typed_chars, 0, 1, 0, 1, sizeof(type_browser*));
    if (!w) return;
    auto* b = new type_browser{};
    b->st = &st;
    b->kind = kind;
    b->pattern = pattern;
    b->matches = std::move(matches);
    b->generation = st.generation;
    *static_cast<type_browser**>(w->priv) = b;
    w->content_width = st.settings.name_width + 1;
    // Must be set before the panel is measured and the first draw is made, since browser_of
    // recognises the window by it.
    w->on_draw = browser_draw;
    w->on_prepare = browser_refresh;
    w->on_window_event = browser_event;
    w->on_close = browser_close;
    w->local_menu = &type_browser_menu;
    w->view.panel_list = type_panel;
    w->view.panel_mode = type_panel_mode;
    w->panel_header_height = int16_t(panel_measure_height(w));
    browser_draw(w);
    win_output_done();
}

}  // namespace ksx

/*
 * Runs the GROUP and BookMark commands and their two list windows on top of the stores held in
 * marks_state. A command reads its arguments from the interpreter's line, lets the options fill
 * m.options where it takes any, and calls args_end; on exec_preview it returns before touching a
 * store or opening a window. The windows keep a pointer to marks_state, a selected line and a copy
 * of the store's change counter, and a counter that differs drops the selection and asks for a
 * redraw. Clicks and menu entries mostly build a command text and execute it, so changes made
 * there pass through the same command code.
 */
#include "flow/marks/marks_commands.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/local_menu.h"
#include "screen/window_ops.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

// The low eight bits of these attributes are zero, so an attribute ORed with ' ' gives the blank
// cell used to fill the rest of a line.
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
constexpr window_cell attr_disabled = 0x0300;

// Commands that parse arguments get the debugger here, so a missing one ends in a message. The
// dereference below relies on raise_message not returning.
debugger_state& debugger_of(marks_state& m) {
    if (!m.debugger) raise_message("#emu_notpresent");
    return *m.debugger;
}

// --- services of the stores ------------------------------------------------------

bool parse_address(void* c, const std::string& text, address_value* out) {
    // The context is the marks_state that marks_connect stored as services.context; the range
    // formatter passes the same pointer to its functions.
    auto& m = *static_cast<marks_state*>(c);
    if (!m.debugger || text.empty()) return false;
    // A text that parses to something other than a single address, such as a range, is refused by
    // the type check below. On false *out keeps its old value.
    if (!parse_argument_from_text(*m.debugger, text.c_str(), tm_address)) return false;
    if (par_result().type != tm_address) return false;
    *out = par_result().value.adr;
    return true;
}

uint32_t space_key(void* c, const address_value& a) {
    auto& m = *static_cast<marks_state*>(c);
    // Without a symbol database the access class itself serves as the key, so addresses of
    // different classes still compare as different.
    return m.symbols ? canonical_symbol_space(*m.symbols, a.offset, a.mode) : a.mode;
}

bool spaces_kept(void* c) {
    auto& m = *static_cast<marks_state*>(c);
    // Without symbols the answer is no, which goes with space_key handing out plain classes in
    // that case.
    return m.symbols && symdb_spaces_kept(*m.symbols);
}

bool line_at(void* c, const address_value& a, std::string* file, int32_t* line) {
    auto& m = *static_cast<marks_state*>(c);
    if (!m.symbols) return false;
    // A hit without a file record counts as no line, because a bookmark line needs both parts. The
    // outputs are written only on success.
    const symdb_line* l = find_line_at_address(*m.symbols, a.offset, a.mode);
    if (!l || !l->file) return false;
    *file = std::string(l->file->name, l->file->name_length);
    *line = l->line;
    return true;
}

// --- range texts ----------------------------------------------------------------------

std::string plain_range(void* c, const address_value& start, const address_value& end, bool column) {
    auto& m = *static_cast<marks_state*>(c);
    if (!m.debugger) return "";
    // Room for two addresses and the separator between them.
    char text[2 * address_text_max + 4];
    const int n = column ? format_address_range_column(m.debugger->addresses, text, start, end)
                         : format_address_range(m.debugger->addresses, text, start, end);
    // A count of zero or less gives an empty text instead of a huge size_t length.
    std::string s(text, size_t(n > 0 ? n : 0));
    // The column form is padded to a fixed width. The blanks at its end are dropped here so that
    // callers can pad or join the text themselves.
    if (column)
        while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string address_text(void* c, const address_value& a) {
    auto& m = *static_cast<marks_state*>(c);
    if (!m.debugger) return "";
    char text[address_text_max + 1];
    // Formats one address in command form. Without a debugger there are no address classes to
    // format with, and the result is empty.
    const int n = format_address(m.debugger->addresses, text, a);
    return std::string(text, size_t(n > 0 ? n : 0));
}

std::string name_of(symdb_state& st, const symdb_header* h) {
    char text[symtext_path_size];
    const int n = format_symbol_path(st, text, h);
    return std::string(text, size_t(n > 0 ? n : 0));
}

std::string symbolic_range(void* c, const address_value& start, const address_value& end, int) {
    auto& m = *static_cast<marks_state*>(c);
    if (!m.symbols) return "";
    // Tries the most specific name first: a symbol with exactly these bounds, then a module with
    // exactly these bounds, then both ends as separate line addresses. For a function at
    // 0x100--0x13f the range 0x100--0x13f gives its name, while 0x100--0x13e does not, as the name
    // would stand for a longer range.
    symdb_state& st = *m.symbols;
    if (const symdb_symbol* s = find_symbol_at_address(st, start.offset, start.mode))
        if (s->start == start.offset && s->end == end.offset) {
            // An empty path falls through to the next form, so a nameless symbol does not hide a
            // module or line text.
            const std::string n = name_of(st, s);
            if (!n.empty()) return n;
        }
    if (const symdb_module* mod = find_module_at_address(st, start.offset, start.mode))
        if (mod->start == start.offset && mod->end == end.offset) {
            const std::string n = name_of(st, mod);
            if (!n.empty()) return n;
        }
    char a[symtext_path_size], b[symtext_path_size];
    const int na = format_address_with_line(st, a, start.offset, start.mode);
    const int nb = format_address_with_line(st, b, end.offset, end.mode);
    // Half a range would be useless as a command argument, so both ends must have a text or there
    // is no symbolic form.
    if (na <= 0 || nb <= 0) return "";
    return "(" + std::string(a, size_t(na)) + ")--(" + std::string(b, size_t(nb)) + ")";
}

// --- argument reading -----------------------------------------------------------------

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

bool at_end_or_option() {
    // A slash starts the options, so it ends the positional arguments just as the end of the line
    // does.
    const char ch = skip_blanks();
    return ch == 0 || ch == '/';
}

// An optional double-quoted name of at most 32 characters.
bool read_name(marks_state& m, std::string& name) {
    // Without an opening quote the parser is not called, so the caller can still read the same
    // text as an address, a range or a pattern.
    if (skip_blanks() != '"') return false;
    const uint32_t t = parse_argument(debugger_of(m), tm_string | tm_empty | arg_slash_ends);
    if (t != tm_string) return false;
    name = par_result().value.s;
    // The limit is that of group_entry::name, which has 33 bytes: 32 characters and the closing
    // zero. Bookmark names are read here too and share it.
    if (int(name.size()) > group_name_max) raise_cmd_error_at_element("##cbf_valtoolarge");
    return true;
}

// Both ends belong to the range, so a single address has start equal to end.
struct range_pair {
    address_value start, end;
};

// An address (a symbol gives its range) or an address range (each pair).
void read_ranges(marks_state& m, std::vector<range_pair>& out, bool one) {
    debugger_state& d = debugger_of(m);
    while (!at_end_or_option() && (out.size() < size_t(group_command_ranges_max))) {
        const uint32_t t = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_slash_ends);
        if (t == tm_addressrange) {
            const adrrange_value& r = par_result().value.adrr;
            // Bounds come in pairs. The test on i + 1 drops an element without a partner and keeps
            // the loop inside the array: with elnumber 5 the pairs are (0,1) and (2,3), and
            // element 4 is left out.
            for (int i = 0; i + 1 < r.elnumber && i + 1 < adrrange_bounds_max; i += 2)
                out.push_back({r.elemente[i], r.elemente[i + 1]});
        } else if (t == tm_address) {
            const address_value a = par_result().value.adr;
            // An address starts as a range of one. It grows only when a symbol begins exactly
            // there: with a function at 0x100--0x13f, 0x100 gives the whole function and 0x104
            // just that address.
            range_pair p{a, a};
            if (m.symbols)
                if (const symdb_symbol* s = find_symbol_at_address(*m.symbols, a.offset, a.mode))
                    if (s->start == a.offset) {
                        // Empty ranges (end + 1 = start) are skipped.
                        if (uint32_t(s->end + 1) == s->start) {
                            // A symbol with start 0x200 and end 0x1ff, for instance, covers
                            // nothing and adds no pair. With `one` reading stops here, otherwise
                            // the next argument is tried.
                            if (one) break;
                            continue;
                        }
                        // Only the offset changes; the class of the end stays that of the typed
                        // address.
                        p.end.offset = s->end;
                    }
            out.push_back(p);
        } else {
            // Neither an address nor a range was read. Going on would try the same text again, so
            // what is left goes to the option parser or args_end.
            break;
        }
        if (one) break;
    }
}

// The options live in marks_state and outlast a command. Without this reset a /DISable or colour
// from one create command would carry over to the next.
void reset_options(marks_state& m) { m.options = {}; }

// The selection of Delete, SHOW, HIDE, ENable, DISable: a name, an address
// (a symbol's range), a range; none: all.
group_match read_match(marks_state& m, bool names_only) {
    // The kind starts as `all`, so returning early without a name selects every group.
    group_match g;
    std::string name;
    if (read_name(m, name)) {
        g.kind = group_match::by_name;
        g.name = name;
        return g;
    }
    // SHOW and HIDE take names only. An address typed there is not read and stays in the line for
    // args_end.
    if (names_only || at_end_or_option()) return g;
    std::vector<range_pair> r;
    read_ranges(m, r, true);
    if (!r.empty()) {
        g.kind = group_match::by_range;
        g.start = r[0].start;
        g.end = r[0].end;
    }
    return g;
}

}  // namespace

// --- state ----------------------------------------------------------------------------------

void marks_state_reset(marks_state& m) {
    // The symbols must be in place before the rebuild, because the store takes its space keys from
    // them.
    m.groups.symbols = m.symbols;
    group_store_init(m.groups);
    // Brings the index and the list in line with the emptied pool, and lets open windows notice
    // the change through the counter.
    group_rebuild(m.groups, true);
    bookmark_reset(m.bookmarks);
    // Options left from an earlier command must not survive the reset.
    m.options = {};
}

// Both pointers may be null; the services below test them on each call. The address of m is kept
// as context, so m must stay where it is for as long as the bookmark store uses these services.
void marks_connect(marks_state& m, debugger_state* d, symdb_state* symbols) {
    m.debugger = d;
    m.symbols = symbols;
    m.groups.symbols = symbols;
    bookmark_services& s = m.bookmarks.services;
    s.context = &m;
    s.parse_address = parse_address;
    s.space_key = space_key;
    s.spaces_kept = spaces_kept;
    s.line_at = line_at;
}

// Reports which stores changed since the last call and marks them as seen, so a second call
// without a change returns 0. The counters are shared by everyone who calls this, so it suits a
// single consumer. Testing for a difference rather than an increase also survives a counter that
// wraps to 0.
uint32_t marks_take_changes(marks_state& m) {
    uint32_t bits = 0;
    if (m.groups.changes != m.groups_seen) bits |= mcb_groups;
    if (m.bookmarks.changes != m.bookmarks_seen) bits |= mcb_bookmarks;
    m.groups_seen = m.groups.changes;
    m.bookmarks_seen = m.bookmarks.changes;
    return bits;
}

group_range_formatter marks_range_formatter(marks_state& m) {
    // The fields are filled by position: plain, symbolic, address, context. The formatter points
    // at m and must not outlive it.
    return {plain_range, symbolic_range, address_text, &m};
}

std::vector<std::string> marks_group_store_lines(marks_state& m, bool symbolic) {
    return group_store_lines(m.groups, symbolic, marks_range_formatter(m));
}

std::vector<std::string> marks_bookmark_store_lines(marks_state& m) {
    // The bookmark store takes the address function and its context directly, while the group
    // store takes the whole formatter.
    return bookmark_store_lines(m.bookmarks, address_text, &m);
}

// --- GROUP -----------------------------------------------------------------------------------

void group_option_command(marks_state& m, const cmd_call& call) {
    // Called for each option cmd_parse_options finds. The value is either a gopt_ number or
    // directly a colour index, so the gopt_ numbers must stay apart from the indexes 0 to 16.
    // Other values give colour 0, which is none.
    const uint32_t v = call.rec.value;
    switch (v) {
    case gopt_disable: m.options.enabled = 0; break;
    case gopt_enable: m.options.enabled = 1; break;
    case gopt_show: m.options.hidden = 0; break;
    case gopt_hide: m.options.hidden = 1; break;
    case gopt_dialog: m.options.dialog = 1; break;
    default: m.options.colour = uint8_t(v < group_colour_count ? v : 0); break;
    }
}

void group_create_command(marks_state& m, const cmd_call& call) {
    // Must come before cmd_parse_options, which writes the options given on this line.
    reset_options(m);
    std::string name;
    const bool named = read_name(m, name);
    std::vector<range_pair> ranges;
    skip_blanks();
    // The scan position after the name and its blanks. Together with the position after the ranges
    // it cuts out what was typed between them, without name and options.
    const int text_from = call.interp.scan;
    // "other" collects the addresses outside the enabled ranges, so it takes no ranges of its own
    // and none are read for it.
    if (named && !group_name_is_other(name.c_str())) read_ranges(m, ranges, false);
    // The ranges as typed: the dialog's range text.
    const std::string typed = trimmed(std::string(call.interp.buffer + text_from, size_t(call.interp.scan - text_from)));
    if (skip_blanks() == '/') cmd_parse_options(m.group_options);
    if (args_end() == exec_preview) return;
    // Without a name there is nothing to add to, so the dialog asks for it. It gets the text as
    // typed, not the parsed pairs, so symbol names in it survive.
    if (!named || m.options.dialog) {
        group_dialog_open(m, nullptr, name, typed, m.options.enabled, m.options.hidden, m.options.colour);
        return;
    }
    if (group_name_is_other(name.c_str())) {
        // The empty addresses are placeholders; the call passes the name and the switches of
        // "other".
        group_add_range(m.groups, {}, {}, name.c_str(), m.options.enabled, m.options.colour, m.options.hidden);
        return;
    }
    // One entry for each pair, all with the same name and options. A name without ranges and
    // without the dialog option adds nothing.
    for (const range_pair& r : ranges)
        group_add_range(m.groups, r.start, r.end, name.c_str(), m.options.enabled, m.options.colour,
                        m.options.hidden);
}

void group_create_items_command(marks_state& m, const cmd_call& call) {
    reset_options(m);
    std::string name;
    // The first quoted word is the group name. A lone "abc" therefore names the group and leaves
    // the pattern at "*"; a pattern is typed without quotes or after the name.
    const bool named = read_name(m, name);
    if (named && group_name_is_other(name.c_str())) raise_cmd_error_at_element("##cbf_serror");
    std::string pattern;
    if (!at_end_or_option()) {
        args_word(" <name>  ", 256, nullptr);
        pattern = args_token();
        // The size test keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (pattern.size() >= 2 && pattern.front() == '"' && pattern.back() == '"')
            pattern = pattern.substr(1, pattern.size() - 2);
    }
    if (skip_blanks() == '/') cmd_parse_options(m.group_options);
    if (args_end() == exec_preview) return;
    if (!m.symbols) return;
    if (pattern.empty()) pattern = "*";
    symdb_state& st = *m.symbols;
    // The matching items are copied here first and added in a second pass, so the symbol tables
    // are not walked while the group store changes.
    struct item {
        std::string name;
        address_value start, end;
    };
    std::vector<item> items;
    auto add = [&](const symdb_header* h) {
        // Skips table entries without a record and items whose end lies before their start, which
        // cover no address.
        if (!h || h->end < h->start) return;
        // The name is built from pointer and length, and a missing name becomes empty. An empty
        // name can still match "*".
        const std::string n(h->name ? h->name : "", h->name ? h->name_length : 0);
        if (!sym_match_wildcard(pattern.c_str(), n.c_str())) return;
        address_value s{}, e{};
        s.offset = h->start;
        s.mode = h->access_class;
        e.offset = h->end;
        e.mode = h->access_class;
        items.push_back({n, s, e});
    };
    // The command record's value picks the table: 2 the programs, 0 the modules, any other value
    // the source files.
    switch (call.rec.value) {
    case 2:
        for (uint32_t i = 0; i < st.programs.count; ++i) add(st.programs.items[i]);
        break;
    case 0:
        for (uint32_t i = 0; i < st.tables.modules.count; ++i) add(st.tables.modules.at<symdb_header>(i));
        break;
    default:
        for (uint32_t i = 0; i < st.tables.sources.count; ++i) add(st.tables.sources.at<symdb_header>(i));
        break;
    }
    for (const item& it : items) {
        // With a name, all items become ranges of that one group. Without one, each item is named
        // after itself, cut to 32 characters; two items that agree in their first 32 characters
        // end up under the same group name.
        const std::string n = named ? name : it.name.substr(0, group_name_max);
        group_add_range(m.groups, it.start, it.end, n.c_str(), m.options.enabled, m.options.colour,
                        m.options.hidden);
    }
}

void group_delete_command(marks_state& m, const cmd_call&) {
    // Without an argument the selection is `all`, which is what the Delete All button relies on.
    const group_match g = read_match(m, false);
    if (args_end() == exec_preview) return;
    group_delete(m.groups, g);
}

void group_attribute_command(marks_state& m, const cmd_call& call) {
    const uint32_t what = call.rec.value;
    group_match g;
    int colour = 0;
    // The value 4 sets a colour and needs a name. The values 0 to 3 are show, hide, disable and
    // enable, and without a selection they act on all groups.
    if (what == 4) {
        std::string name;
        if (!read_name(m, name)) raise_cmd_error("##cbf_serror");
        g.kind = group_match::by_name;
        g.name = name;
        const char ch = skip_blanks();
        // A name without a colour word leaves the colour at 0 and so clears the group's colour.
        if (ch != 0) {
            args_word(" <color> ", 16, nullptr);
            std::string k = args_token();
            // The cast matters: toupper is undefined for negative values, which a plain char above
            // 127 can have.
            for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
            // -1 stands for no match. The position of the matching keyword is the colour index, so
            // the keyword order must follow the group_colour enum.
            colour = -1;
            for (int i = 0; i < group_colour_count; ++i)
                if (k == group_colour_keyword(i)) colour = i;
            if (colour < 0) raise_cmd_error_at_element("##cbf_serror");
        }
    } else {
        g = read_match(m, what <= 1);
    }
    // The whole line is read and an unknown colour raised before this point, so a preview reports
    // errors too but changes nothing.
    if (args_end() == exec_preview) return;
    switch (what) {
    case 0: group_set_attribute(m.groups, g, ga_hidden, 0); break;
    case 1: group_set_attribute(m.groups, g, ga_hidden, 1); break;
    case 2: group_set_attribute(m.groups, g, ga_enabled, 0); break;
    case 3: group_set_attribute(m.groups, g, ga_enabled, 1); break;
    default: group_set_attribute(m.groups, g, ga_colour, colour); break;
    }
}

void group_reset_command(marks_state& m, const cmd_call&) {
    if (args_end() == exec_preview) return;
    group_reset(m.groups);
}

// --- the group list window ----------------------------------------------------------------------

std::vector<std::string> group_list_lines(marks_state& m) {
    // The header comes first, so the record at index i is line i + 1.
    std::vector<std::string> l{group_list_header()};
    const group_range_formatter f = marks_range_formatter(m);
    for (const group_entry* e : m.groups.list) l.push_back(group_list_line(*e, f));
    return l;
}

namespace {

// Stored in the window's private memory, whose size group_list_command passes to win_open. The
// event, draw and menu functions reach it through w->priv.
struct group_view {
    marks_state* m;
    int selected;  // line of the group list, -1 none
    int zone;
    // The store's counter at the time `selected` was set or last confirmed by a draw.
    uint32_t changes;
};

// The way to a selected record for events, menus and the status line. The index means something
// only while the counters agree, since a rebuild sorts the list anew. The pointer is good only
// until the next rebuild, so callers build their command text before they execute it.
const group_entry* selected_group(group_view& v) {
    if (v.changes != v.m->groups.changes) v.selected = -1;  // the rebuild dropped the selection
    if (v.selected < 0 || size_t(v.selected) >= v.m->groups.list.size()) return nullptr;
    return v.m->groups.list[size_t(v.selected)];
}

void group_list_prepare(window_record* w) {
    auto* v = static_cast<group_view*>(w->priv);
    // Only asks for a redraw. The counter is copied in group_list_draw, so the request is repeated
    // until a draw has happened.
    if (v->m->groups.changes != v->changes) w->update_flags |= wu_redraw;
}

int group_list_draw(window_record* w) {
    auto* v = static_cast<group_view*>(w->priv);
    marks_state& m = *v->m;
    // Must come before the counter is copied. Once the counters agree, selected_group would accept
    // the old line, which may now belong to another group.
    if (v->changes != m.groups.changes) v->selected = -1;
    v->changes = m.groups.changes;
    const group_range_formatter f = marks_range_formatter(m);
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    // The two blanks stand over the colour marker and the blank after it that begin each record
    // line.
    const std::string header = "  " + group_list_header();
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    // The height without the fixed header line, so only records that can be seen are formatted.
    const int rows = w->buf_height - w->fixed_lines;
    const auto& list = m.groups.list;
    int width = int(header.size());
    for (int i = top; i < int(list.size()) && i < top + rows; ++i) {
        const group_entry& e = *list[size_t(i)];
        // Only 0 is drawn as disabled. A summary with the mixed value 2 looks like an enabled one.
        const window_cell a = e.enabled == 0 ? attr_disabled : attr_plain;
        out_attribute(a);
        out_position(0, i);
        out_cell(e.colour ? group_colour_cell(e.colour) : window_cell(' '));
        out_cell(' ');
        const std::string l = group_list_line(e, f);
        out_text(l.data(), int(l.size()));
        win_clear_to_eol(a | ' ');
        // Adds the marker and its blank, which are not part of the line text. Only drawn lines are
        // measured, so the width can change while scrolling.
        width = std::max(width, int(l.size()) + 2);
    }
    out_attribute(attr_plain);
    // Clears from the line after the last drawn record, so that lines of a formerly longer list do
    // not stay on the screen.
    out_position(0, std::min(int(list.size()), top + rows));
    win_clear_to_region_bottom();
    // At least five lines, so that an empty or short list still gets a usable window.
    w->content_height = std::max(int(list.size()), 5);
    w->content_width = width;
    return 1;
}

void group_list_status(window_record* w) {
    auto* v = static_cast<group_view*>(w->priv);
    if (const group_entry* e = selected_group(*v)) {
        const group_range_formatter f = marks_range_formatter(*v->m);
        // Shows the range in its plain form and in its symbolic display form. Without a selection
        // no message is sent.
        const std::string s = group_format_range(*e, 0, f) + "  " + group_format_range(*e, 2, f);
        win_show_message(s.c_str());
    }
}

int group_list_event(window_record* w, int code) {
    auto* v = static_cast<group_view*>(w->priv);
    const group_range_formatter f = marks_range_formatter(*v->m);
    switch (code) {
    case 1:
        // The menu opens: the code menu for the selected record's start.
        windows().current = w;
        // The window was made current first, because group_menu_run finds its view through
        // windows().current.
        if (v->m->debugger) build_address_menu(*v->m->debugger, v->m->debugger->address_menu);
        return 1;
    case 2: {
        const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        // Copied together with the selection, as selected_group would otherwise drop the new line
        // at once.
        v->changes = v->m->groups.changes;
        v->selected = line >= 0 && size_t(line) < v->m->groups.list.size() ? line : -1;
        v->zone = group_list_zone(mouse().column + w->view.scroll_col);
        w->update_flags |= wu_redraw;
        return 1;
    }
    case 4:
        if (const group_entry* e = selected_group(*v)) {
            // The text is complete before it is executed. The command may rebuild the store, and
            // after that `e` must not be used.
            const std::string c = group_activation_command(*e, v->zone, f);
            if (!c.empty()) cmd_execute_in_window_device(c.c_str());
        }
        return 1;
    case 102:
        if (const group_entry* e = selected_group(*v)) {
            const std::string c = group_zone_click_command(*e, v->zone, f);
            if (!c.empty()) cmd_execute_in_window_device(c.c_str());
        }
        return 1;
    case 16:
    case 18:
        if (const group_entry* e = selected_group(*v))
            if (v->zone == gz_name) cmd_execute_in_window_device(group_delete_command(*e, f).c_str());
        return 1;
    case 20:
        if (const group_entry* e = selected_group(*v))
            if (v->zone == gz_name || v->zone == gz_colour) group_dialog_open(*v->m, e, "", "");
        return 1;
    case 100:
        if (const group_entry* e = selected_group(*v))
            if (v->m->debugger && !(e->summary && group_name_is_other(e->name)))
                remember_track_address(v->m->debugger->addresses, e->start);
        return 1;
    default: return 0;
    }
}

// The pop-up menu's entries.
enum group_menu_entry : uint32_t { gme_change, gme_delete, gme_enable, gme_hide };

group_view* group_view_of(window_record* w) {
    // A window is recognised by its event function. This makes the cast of priv valid, and a
    // window of another kind gives null.
    return w && w->on_window_event == group_list_event ? static_cast<group_view*>(w->priv) : nullptr;
}

// A menu entry runs on the window the menu was opened in.
void group_menu_run(const cmd_call& call) {
    window_record* w = windows().current;
    group_view* v = group_view_of(w);
    const group_entry* e = v ? selected_group(*v) : nullptr;
    // Nothing is selected, the store was rebuilt since the click, or the current window is not a
    // group list.
    if (!e) return;
    const group_range_formatter f = marks_range_formatter(*v->m);
    switch (call.rec.value) {
    case gme_change: group_dialog_open(*v->m, e, "", ""); return;
    case gme_delete: cmd_execute_in_window_device(group_delete_command(*e, f).c_str()); return;
    // Enable and Hide use the same command a click in that zone gives, so the menu and the zones
    // cannot drift apart.
    case gme_enable: cmd_execute_in_window_device(group_zone_click_command(*e, gz_enable, f).c_str()); return;
    default: cmd_execute_in_window_device(group_zone_click_command(*e, gz_hide, f).c_str()); return;
    }
}

// No menu while a zone other than the name is selected; without a
// selected record the entries are greyed; Enable and Hide checked by the
// record's state (mixed counts as set).
uint32_t group_menu_state(window_record* w, const command_record& r) {
    group_view* v = group_view_of(w);
    // Tested before the kind of the record, so that the title is left out along with the entries.
    if (v && v->zone != gz_name) return lm_left_out;
    if (r.kind() != ck_menu) return 0;
    const group_entry* e = v ? selected_group(*v) : nullptr;
    if (!e) return lm_greyed;
    if (r.value == gme_enable && e->enabled) return lm_checked;
    if (r.value == gme_hide && e->hidden) return lm_checked;
    return 0;
}

// The address menu follows the same zone rule and otherwise keeps its own states. As the two
// functions agree, both menus show or vanish together.
uint32_t group_code_menu_state(window_record* w, const command_record& r) {
    group_view* v = group_view_of(w);
    if (v && v->zone != gz_name) return lm_left_out;
    return address_menu_local_state(w, r);
}

// The parameter of each entry comes back as the record's value, in group_menu_run to pick the
// action and in group_menu_state to set the check mark.
constexpr command_record group_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Group"),
    cmd_menu("[:newgroup]Change...", "", group_menu_run).param(gme_change),
    cmd_menu("[:remove]Delete", "", group_menu_run).param(gme_delete),
    cmd_menu("Enable", "", group_menu_run).param(gme_enable),
    cmd_menu("Hide", "", group_menu_run).param(gme_hide),
    cmd_end(),
};

// Each table is paired with the function that gives the state of its entries.
constinit const local_menu_tables group_local_menu{
    {group_menu_table, group_menu_state},
    {address_menu_table, group_code_menu_state},
    nullptr,
};

// These commands carry no selection and so act on all groups; GROUP.Create without a name opens
// the dialog.
constexpr command_record group_list_bar[] = {
    cmd_header(),
    menu_command("[:removeall]Delete All", "GROUP.Delete"),
    menu_command("[:off]Disable All", "GROUP.DISable"),
    menu_command("[:on]Enable All", "GROUP.ENable"),
    menu_command("[:off]Hide All", "GROUP.HIDE"),
    menu_command("[:on]Show All", "GROUP.SHOW"),
    menu_command("[:save]Store...", "STOre * GROUP"),
    menu_command("[:load]Load...", "DO *"),
    menu_command("[:newgroup]Create...", "GROUP.Create"),
    cmd_end(),
};

}  // namespace

void group_list_command(marks_state& m, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Also reserves the private memory for group_view. It is filled before the handlers are set,
    // because each of them reads it.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(group_view));
    if (!w) return;
    *static_cast<group_view*>(w->priv) = {&m, -1, gz_name, m.groups.changes};
    w->on_draw = group_list_draw;
    w->on_prepare = group_list_prepare;
    // Besides handling events, this pointer is what group_view_of recognises the window by.
    w->on_window_event = group_list_event;
    w->on_status_text = group_list_status;
    w->local_menu = &group_local_menu;
    w->buttons = group_list_bar;
    w->update_flags |= wu_toolbar_text;
    group_list_draw(w);
    win_output_done();
}

// --- BookMark ---------------------------------------------------------------------------------

namespace {

// Tells a typed number from a name by its first character: "0x100" counts as a number, "main" and
// "P:0x100" do not.
bool text_is_number(const std::string& t) {
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    return i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]));
}

}  // namespace

void bookmark_command(marks_state& m, const cmd_call& call) {
    debugger_state& d = debugger_of(m);
    bookmark_parts p;
    std::string name;
    // A comma stands for the name left out ("BM.T , main").
    if (!read_name(m, name) && skip_blanks() == ',') {
        ++call.interp.scan;
    } else if (skip_blanks() == ',') {
        // After a name the comma is only a separator and may be left out.
        ++call.interp.scan;
    }
    p.name = name;
    if (!at_end_or_option()) {
        // Remembered so that the address can be kept as it was typed and not only as its value.
        const int from = call.interp.scan;
        const uint32_t t = parse_argument(d, tm_address | tm_time | tm_empty);
        const std::string typed = trimmed(std::string(call.interp.buffer + from, size_t(call.interp.scan - from)));
        if (t == tm_time) {
            p.has_time = true;
            p.time = par_result().value.i;
        } else if (t == tm_address) {
            const address_value a = par_result().value.adr;
            // A number is replaced by its symbol or line text when the symbols know one, and is
            // stored as a bare address otherwise. A text such as "main+4" is kept as typed.
            if (text_is_number(typed)) {
                std::string text;
                if (m.symbols) {
                    char buf[symtext_path_size];
                    const int n = format_address_with_line(*m.symbols, buf, a.offset, a.mode);
                    if (n > 0) text.assign(buf, size_t(n));
                }
                if (!text.empty()) {
                    p.has_address_text = true;
                    p.address_text = text;
                } else {
                    p.has_address = true;
                    p.address = a;
                }
            } else {
                p.has_address_text = true;
                p.address_text = typed;
            }
        }
    }
    // What follows is a source file and its line. It may come after an address, and the bookmark
    // then holds both; after a time it is not read.
    if (!p.has_time && !at_end_or_option()) {
        std::string file;
        args_quoted_word(" <file> ", 511, nullptr);
        file = args_token();
        if (!file.empty()) {
            p.has_line = true;
            p.file = file;
            // A file without a line number marks its first line.
            p.line = 1;
            if (!at_end_or_option()) {
                const uint32_t t = parse_argument(d, tm_int | tm_empty);
                if (t & tm_int) p.line = int32_t(par_result().value.i);
            }
        }
    }
    if (args_end() == exec_preview) return;
    const int action = int(call.rec.value);
    // Only a create without any place opens the dialog, with the name filled in. The other actions
    // go to the store with the name alone.
    if (action == bma_create && !p.has_address && !p.has_address_text && !p.has_time && !p.has_line) {
        bookmark_dialog_open(m, nullptr, name);
        return;
    }
    bookmark_apply(m.bookmarks, action, p);
}

void bookmark_reset_command(marks_state& m, const cmd_call&) {
    if (args_end() == exec_preview) return;
    bookmark_reset(m.bookmarks);
}

void bookmark_trace_command(marks_state& m, const cmd_call& call) {
    debugger_state& d = debugger_of(m);
    bookmark_parts p;
    std::string name;
    if (read_name(m, name)) p.name = name;
    // The name may be left empty before the comma (", 12." is record 12).
    if (skip_blanks() == ',') ++call.interp.scan;
    bool has_record = false;
    int64_t record = 0;
    if (!at_end_or_option() && skip_blanks() != ',') {
        const int from = call.interp.scan;
        const uint32_t t = parse_argument(d, tm_int | tm_time | tm_empty | arg_slash_ends);
        if (t & tm_int) {
            has_record = true;
            // The record number sits above 16 low bits: record 12 is 12 * 65536 = 786432, and
            // `record >> 16` gives 12 back.
            record = par_result().value.i * 65536;
            if (!at_end_or_option()) {
                const int from2 = call.interp.scan;
                const uint32_t t2 = parse_argument(d, tm_int | tm_time | tm_empty | arg_slash_ends);
                // The second number goes into the low 16 bits, with bit 15 showing that it was
                // given. 12 followed by 3 gives 786432 + 0x8003 = 819203. This holds for second
                // numbers up to 0x7fff; larger ones can reach into the record number.
                if (t2 & tm_int) record += int64_t(par_result().value.i | 0x8000);
                else if (t2 == tm_time) {
                    p.has_time = true;
                    p.time = par_result().value.i;
                } else
                    call.interp.scan = from2;
            }
        } else if (t == tm_time) {
            p.has_time = true;
            p.time = par_result().value.i;
        } else {
            // Neither a record nor a time was read, so the scan goes back and the time argument
            // below starts from the same text.
            call.interp.scan = from;
        }
    }
    if (!p.has_time && !at_end_or_option()) {
        if (parse_argument(d, tm_time | tm_empty | arg_slash_ends) == tm_time) {
            p.has_time = true;
            p.time = par_result().value.i;
        }
    }
    if (args_end() == exec_preview) return;
    // The trace callbacks are optional; without them the bookmark has just the name and a typed
    // time.
    const trace_source* s = m.trace.current_source ? m.trace.current_source(m.trace.context) : nullptr;
    // A typed time wins over that of the record. When no record was typed either, `record` is 0
    // and the time of record 0 is asked for.
    if (!p.has_time && s && m.trace.record_time) {
        int64_t time = 0;
        if (m.trace.record_time(m.trace.context, s, record >> 16, &time) && trace_time_valid(time)) {
            p.has_time = true;
            const int64_t origin =
                m.bookmarks.services.time_origin ? m.bookmarks.services.time_origin(m.bookmarks.services.context) : 0;
            // The store is handed the time counted from the origin, which is 0 when no origin
            // service is set.
            p.time = time - origin;
        }
    }
    // A record number has a meaning only within its trace, so it is passed on together with the
    // source or not at all.
    if (has_record && s) {
        p.source = s;
        p.has_record = true;
        p.record = record;
    }
    bookmark_apply(m.bookmarks, bma_toggle, p);
}

// --- the bookmark list window ---------------------------------------------------------------------

namespace {

// Brings a text to exactly w characters by cutting or padding, so the columns after it line up.
std::string fit(std::string s, size_t w) {
    if (s.size() > w) s.resize(w);
    s.resize(w, ' ');
    return s;
}

std::string time_text(int64_t t) {
    // Seconds with nine decimals.
    const bool negative = t < 0;
    // Works on the magnitude and prints the sign by itself. Otherwise a time of -0.5 seconds,
    // whose whole part is 0, would lose its sign.
    const uint64_t u = negative ? uint64_t(-t) : uint64_t(t);
    const uint64_t seconds = u / uint64_t(trace_ticks_per_second);
    const uint64_t rest = u % uint64_t(trace_ticks_per_second);
    char text[48];
    // The rest is scaled to nanoseconds before the division to keep all nine digits. The product
    // must fit in 64 bits, which holds as long as there are fewer than about 18.4e9 ticks per
    // second.
    std::snprintf(text, sizeof text, "%s%llu.%09llus", negative ? "-" : "", (unsigned long long)seconds,
                  (unsigned long long)(rest * 1000000000ull / uint64_t(trace_ticks_per_second)));
    return text;
}

std::string bookmark_line(marks_state& m, const bookmark& b) {
    // A record or a time makes it a trace bookmark, even when it has an address as well.
    std::string l = (b.has_record || b.has_time) ? "T " : "A ";
    // The quotes count towards the ten characters, so names of up to eight characters appear in
    // full.
    l += fit("\"" + b.name + "\"", 10) + " ";
    std::string where;
    if (b.has_address) {
        char text[address_text_max + 1];
        const int n = m.debugger ? format_address_column(m.debugger->addresses, text, b.address) : 0;
        where.assign(text, size_t(n > 0 ? n : 0));
    } else if (b.has_record) {
        where = bookmark_record_text(b.record);
    }
    l += fit(where, 12) + " ";
    std::string what;
    // The symbolic address text takes precedence over the time, as the numeric address does over
    // the record number above.
    if (b.has_address_text) what = b.address_text;
    else if (b.has_time) {
        const int64_t origin =
            m.bookmarks.services.time_origin ? m.bookmarks.services.time_origin(m.bookmarks.services.context) : 0;
        what = time_text(b.time - origin);
    }
    l += fit(what, 32) + " ";
    std::string source;
    if (b.has_line) source = b.file;
    else if (b.has_record && b.source && m.trace.source_command)
        source = m.trace.source_command(m.trace.context, b.source);
    l += fit(source, 32) + " ";
    // The line number is the last column and is not padded; the blanks that empty columns leave at
    // the end are then removed.
    if (b.has_line) l += std::to_string(b.line);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l;
}

struct bookmark_view {
    marks_state* m;
    int selected;
    uint32_t changes;
};

// Same rule as selected_group: a changed counter drops the selection. The pointer leads into the
// marks vector, so it must not be used after a command that changes the bookmarks.
const bookmark* selected_bookmark(bookmark_view& v) {
    if (v.changes != v.m->bookmarks.changes) v.selected = -1;
    if (v.selected < 0 || size_t(v.selected) >= v.m->bookmarks.marks.size()) return nullptr;
    return &v.m->bookmarks.marks[size_t(v.selected)];
}

void bookmark_list_prepare(window_record* w) {
    auto* v = static_cast<bookmark_view*>(w->priv);
    if (v->m->bookmarks.changes != v->changes) w->update_flags |= wu_redraw;
}

int bookmark_list_draw(window_record* w) {
    auto* v = static_cast<bookmark_view*>(w->priv);
    marks_state& m = *v->m;
    // Comes before the counter is copied, for the same reason as in the group list.
    if (v->changes != m.bookmarks.changes) v->selected = -1;
    v->changes = m.bookmarks.changes;
    const std::vector<std::string> lines = bookmark_list_lines(m);
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(lines[0].data(), int(lines[0].size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    // The first line is the header, so bookmark i is found at lines[i + 1] below.
    const int n = int(lines.size()) - 1;
    int width = int(lines[0].size());
    for (int i = top; i < n && i < top + rows; ++i) {
        out_attribute(attr_plain);
        out_position(0, i);
        const std::string& l = lines[size_t(i) + 1];
        out_text(l.data(), int(l.size()));
        win_clear_to_eol(attr_plain | ' ');
        width = std::max(width, int(l.size()));
    }
    out_attribute(attr_plain);
    out_position(0, std::min(n, top + rows));
    win_clear_to_region_bottom();
    w->content_height = n;
    w->content_width = width;
    return 1;
}

std::string source_command_of(marks_state& m, const bookmark& b) {
    // Empty when the bookmark has no record or source, or when the callback is unset or returns
    // null, so callers need just one test.
    if (!b.has_record || !b.source || !m.trace.source_command) return "";
    const char* c = m.trace.source_command(m.trace.context, b.source);
    return c ? c : "";
}

int bookmark_list_event(window_record* w, int code) {
    auto* v = static_cast<bookmark_view*>(w->priv);
    marks_state& m = *v->m;
    switch (code) {
    case 1:
        windows().current = w;
        if (m.debugger) build_address_menu(*m.debugger, m.debugger->address_menu);
        return 1;
    case 2: {
        const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        v->changes = m.bookmarks.changes;
        v->selected = line >= 0 && size_t(line) < m.bookmarks.marks.size() ? line : -1;
        w->update_flags |= wu_redraw;
        return 1;
    }
    case 4:
        if (const bookmark* b = selected_bookmark(*v)) {
            // The source command is passed along so that a record bookmark can open in the trace
            // it came from.
            const std::string c = bookmark_activation_command(*b, source_command_of(m, *b).c_str());
            if (!c.empty()) cmd_execute_in_window_device(c.c_str());
        }
        return 1;
    case 16:
    case 18:
        if (const bookmark* b = selected_bookmark(*v)) cmd_execute_in_window_device(bookmark_delete_command(*b).c_str());
        return 1;
    case 17: scr_request_clipboard(0); return 1;
    case 20:
        if (const bookmark* b = selected_bookmark(*v)) bookmark_dialog_open(m, b, "");
        return 1;
    case 100:
        if (const bookmark* b = selected_bookmark(*v))
            if (b->has_address && m.debugger) remember_track_address(m.debugger->addresses, b->address);
        return 1;
    case 106: {
        const std::string& t = windows().event_text;
        std::string c;
        // Tested first, because a text such as ":TA" would also meet the second condition through
        // its third character.
        if (t.size() >= 2 && t[0] == ':' && t[1] == 'T') {
            // A time: the trace views' tracking time is not reached from here.
        } else if (t.size() >= 2 && t[0] == ':' && (t[1] == 'A' || (t.size() >= 3 && t[2] == 'A'))) {
            // The tracked program address takes the place of the marked text. The comma stands for
            // the name left out, as in bookmark_command.
            if (m.debugger) c = "bm.c , " + address_text(&m, m.debugger->addresses.track_program);
        } else if (!t.empty()) {
            // Any other text is used as the place itself: "main" becomes "bm.c , main".
            c = "bm.c , " + t;
        }
        if (!c.empty()) cmd_execute_in_window_device(c.c_str());
        return 1;
    }
    default: return 0;
    }
}

enum bookmark_menu_entry : uint32_t { bme_change, bme_delete, bme_show, bme_list, bme_record_list, bme_trace_list, bme_edit };

bookmark_view* bookmark_view_of(window_record* w) {
    return w && w->on_window_event == bookmark_list_event ? static_cast<bookmark_view*>(w->priv) : nullptr;
}

// The line of an entry for a bookmark; empty when the bookmark lacks what
// the entry needs.
std::string bookmark_menu_command(marks_state& m, const bookmark& b, uint32_t entry) {
    // The listing commands refer to the bookmark by its quoted name, not by its address.
    const std::string name = "\"" + b.name + "\"";
    switch (entry) {
    case bme_delete: return bookmark_delete_command(b);
    case bme_show: return bookmark_activation_command(b, source_command_of(m, b).c_str());
    case bme_list: return b.has_address ? "Data.List " + name : "";
    case bme_record_list: {
        const std::string c = source_command_of(m, b);
        // The source's own command gets ".List" added, so the listing opens for the trace that
        // holds the record.
        return c.empty() ? "" : c + ".List " + name;
    }
    case bme_trace_list: return b.has_time ? "Trace.List " + name : "";
    case bme_edit: return b.has_line ? bookmark_edit_command(b) : "";
    default: return "";
    }
}

void bookmark_menu_run(const cmd_call& call) {
    bookmark_view* v = bookmark_view_of(windows().current);
    const bookmark* b = v ? selected_bookmark(*v) : nullptr;
    if (!b) return;
    // Changing opens the dialog directly and so has no line in bookmark_menu_command.
    if (call.rec.value == bme_change) {
        bookmark_dialog_open(*v->m, b, "");
        return;
    }
    const std::string c = bookmark_menu_command(*v->m, *b, call.rec.value);
    if (!c.empty()) cmd_execute_in_window_device(c.c_str());
}

uint32_t bookmark_menu_state(window_record* w, const command_record& r) {
    if (r.kind() != ck_menu) return 0;
    bookmark_view* v = bookmark_view_of(w);
    const bookmark* b = v ? selected_bookmark(*v) : nullptr;
    if (!b) return lm_greyed;
    // Must come before the test below, which would grey Change because it has no command line.
    if (r.value == bme_change) return 0;
    // An entry is greyed exactly when running it would find no command, so the menu and
    // bookmark_menu_run cannot disagree.
    return bookmark_menu_command(*v->m, *b, r.value).empty() ? uint32_t(lm_greyed) : 0u;
}

constexpr command_record bookmark_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Bookmark"),
    cmd_menu("[:newbookmark]Change...", "", bookmark_menu_run).param(bme_change),
    cmd_menu("[:remove]Delete", "", bookmark_menu_run).param(bme_delete),
    cmd_menu_separator(),
    cmd_menu("[:view]Show", "", bookmark_menu_run).param(bme_show),
    cmd_menu("[:list]List", "", bookmark_menu_run).param(bme_list),
    cmd_menu("[:alist]List", "", bookmark_menu_run).param(bme_record_list),
    cmd_menu("[:alist]Trace List", "", bookmark_menu_run).param(bme_trace_list),
    cmd_menu("[:edit]Edit", "", bookmark_menu_run).param(bme_edit),
    cmd_end(),
};

constinit const local_menu_tables bookmark_local_menu{
    {bookmark_menu_table, bookmark_menu_state},
    {address_menu_table, address_menu_local_state},
    nullptr,
};

// Delete All uses the reset command. BookMark.Create without arguments opens the dialog.
constexpr command_record bookmark_list_bar[] = {
    cmd_header(),
    menu_command("[:removeall]Delete All", "BookMark.RESet"),
    menu_command("[:save]Store...", "STOre * BookMark"),
    menu_command("[:load]Load...", "DO *"),
    menu_command("[:newbookmark]Create...", "BookMark.Create"),
    cmd_end(),
};

}  // namespace

std::vector<std::string> bookmark_list_lines(marks_state& m) {
    std::vector<std::string> l{bookmark_list_header()};
    // Formats all bookmarks, not only the visible ones; bookmark_list_draw picks its lines from
    // the result.
    for (const bookmark& b : m.bookmarks.marks) l.push_back(bookmark_line(m, b));
    return l;
}

void bookmark_list_command(marks_state& m, const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(bookmark_view));
    if (!w) return;
    *static_cast<bookmark_view*>(w->priv) = {&m, -1, m.bookmarks.changes};
    w->on_draw = bookmark_list_draw;
    w->on_prepare = bookmark_list_prepare;
    // Also the mark by which bookmark_view_of recognises the window.
    w->on_window_event = bookmark_list_event;
    w->local_menu = &bookmark_local_menu;
    w->buttons = bookmark_list_bar;
    w->update_flags |= wu_toolbar_text;
    bookmark_list_draw(w);
    win_output_done();
}

// Gives the address or range selected in one of the two list windows. It returns false, with *out
// unchanged, for another window, for no valid selection and for a record without an address.
bool marks_list_window_address(window_record* w, window_address* out) {
    if (group_view* v = group_view_of(w)) {
        const group_entry* e = selected_group(*v);
        // "other" has no address.
        if (!e || (e->summary && group_name_is_other(e->name))) return false;
        *out = window_address{};
        out->present = true;
        out->start = e->start;
        out->end = e->end;
        // A range of a single address is reported as a plain address.
        out->range = e->end.offset != e->start.offset;
        return true;
    }
    if (bookmark_view* v = bookmark_view_of(w)) {
        const bookmark* b = selected_bookmark(*v);
        // A bookmark that has only an address text, a time or a source line gives no address here;
        // the text is not evaluated.
        if (!b || !b->has_address) return false;
        *out = window_address{};
        out->present = true;
        out->start = b->address;
        out->end = b->address;
        return true;
    }
    return false;
}

}  // namespace ksx

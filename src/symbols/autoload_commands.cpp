// The sYmbol.AutoLOAD commands: entries made by hand (Create), their list
// window, the loaded marks (TOUCH, SET, CLEAR), RESet and the settings of
// the check against the OS awareness's object list (CHECKLINUX, CHECK).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/autoload.h"
#include "symbols/autoload_commands.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symbol_lists.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

// The name column's width, used by both the header and the rows so that they line up.
constexpr int name_field = 23;
// Everything before the command text: the name field of 23, two mark columns of 4 and three
// separators make 34.
constexpr int min_width = 34;
const char check_mark = char(0x1F);

// An entry with a file but no command still shows in the list, although the index leaves it out.
bool active(const autoload_entry& e) { return e.file || e.command; }

// The entries the list shows (those that still have their texts).
std::vector<uint32_t> active_entries(const symdb_state& st) {
    // Returns array positions in array order. The list rows, the mouse handler and the mark
    // commands share this order, which is how a row number leads back to its entry.
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < st.autoload.count; ++i)
        if (active(st.autoload.entries[i])) out.push_back(i);
    return out;
}

bool string_argument(std::string& out) {
    if (args_value_checked(tm_string | tm_empty) != tm_string) return false;
    out = par_result().value.s;
    return true;
}

// What TOUCH, SET and CLEAR apply to: every entry, the entry holding an
// address, or the entries whose name or command match a pattern.
std::vector<uint32_t> selected_entries(symdb_state& st, bool* given) {
    // Without an argument, or with an option next, it returns all active entries. A string is
    // matched against both name and command, and an address picks at most one entry. No match
    // gives an empty result.
    std::vector<uint32_t> out;
    interp_state& is = interp();
    const int before = is.scan;
    const char c = skip_blanks();
    *given = c && c != '/';
    if (!*given) return active_entries(st);
    // Looking ahead moved the scan position, so it is put back before the argument is parsed.
    is.scan = before;
    const uint32_t t = args_value_checked(tm_string | av_address);
    if (t == tm_string) {
        const std::string pattern = par_result().value.s;
        for (uint32_t i : active_entries(st)) {
            const autoload_entry& e = st.autoload.entries[i];
            if ((e.file && sym_match_wildcard(pattern.c_str(), e.file) == 0) ||
                (e.command && sym_match_wildcard(pattern.c_str(), e.command) == 0))
                out.push_back(i);
        }
    } else if (t == tm_address) {
        const address_value a = par_result().value.adr;
        const autoload_entry* found = find_autoload_entry(st, a.offset, a.mode);
        for (uint32_t i : active_entries(st))
            if (found && &st.autoload.entries[i] == found) out.push_back(i);
    }
    return out;
}

// Both results are four characters wide, like the headings "dyn " and "load", so the columns stay
// aligned.
std::string mark(bool on) { return on ? std::string("  ") + check_mark + " " : "    "; }

struct autoload_window {
    symdb_state* st;
};

autoload_window* window_of(window_record* w) {
    return w && w->priv ? static_cast<autoload_window*>(w->priv) : nullptr;
}

// Takes the finished text rows and splits each at its first separator: the address range goes into
// the fixed columns and the rest into the scrolling part. All rows are drawn, not just those in
// view.
int autoload_draw(window_record* w) {
    autoload_window* aw = window_of(w);
    if (!aw) return 0;
    symdb_state& st = *aw->st;
    const std::vector<std::string> rows = autoload_list_lines(st);
    const int count = int(rows.size());
    const int fw = w->fixed_cols;
    win_select_region(region_whole);
    out_position(0, 0);
    out_attribute(0xC800);
    out_text(list_fit("   address   to", fw - 1).c_str(), fw - 1);
    out_attribute(0xCC00);
    out_char(uint8_t(list_separator));
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(0xC800);
    const std::string head = list_fit("name", name_field);
    out_text(head.data(), int(head.size()));
    for (const char* t : {"dyn ", "load", "cmd"}) {
        out_attribute(0xCC00);
        out_char(uint8_t(list_separator));
        out_attribute(0xC800);
        out_cstring(t);
    }
    win_clear_to_eol(0xC800 | ' ');
    int widest = min_width;
    for (int i = 0; i < count; ++i) {
        const std::string& row = rows[size_t(i)];
        const size_t at = row.find(list_separator);
        win_select_region(region_fixed_cols_all);
        out_position(0, i);
        out_attribute(0xC400);
        out_text(row.data(), int(at));
        out_attribute(0x7E00);
        out_char(uint8_t(list_separator));
        win_select_region(region_scroll_all);
        out_position(0, i);
        for (size_t k = at + 1; k < row.size(); ++k) {
            const uint8_t ch = uint8_t(row[k]);
            out_attribute(ch == uint8_t(list_separator) ? 0x7E00 : 0);
            // Codes below 32, such as the check mark, go out as raw cells together with their
            // attribute; other characters go through out_char.
            if (ch < 32) out_cell((ch == uint8_t(list_separator) ? 0x7E00 : 0) | ch);
            else out_char(ch);
        }
        win_clear_to_eol(' ');
        widest = std::max(widest, int(row.size() - at - 1));
    }
    // Clears a window's height of lines below the last row, so that rows of entries now gone do
    // not remain on screen.
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        for (int k = count; k < count + std::max(w->visible_rows(), 1); ++k) {
            out_position(0, k);
            win_clear_to_eol(' ');
        }
    }
    w->content_height = count;
    w->content_width = widest;
    return 1;
}

// Asks for a redraw each time the window is prepared, so changed marks and entries show up without
// a notification from the commands.
void autoload_refresh(window_record* w) { w->update_flags |= wu_redraw; }

int autoload_event(window_record* w, int code) {
    autoload_window* aw = window_of(w);
    if (!aw || code != 4) return 0;
    symdb_state& st = *aw->st;
    const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
    const std::vector<uint32_t> shown = active_entries(st);
    // Clicks on the header give a negative row and clicks below the last entry one that is too
    // large; both are ignored.
    if (line < 0 || size_t(line) >= shown.size()) return 0;
    const autoload_entry& e = st.autoload.entries[shown[size_t(line)]];
    address_settings as = symbol_list_address_settings(st);
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = e.start;
    a.mode = e.access_class;
    char text[address_text_max + 1] = {};
    const int n = format_address(as, text, a);
    cmd_execute_in_window_device(("Data.List " + std::string(text, size_t(std::max(n, 0)))).c_str());
    return 1;
}

}  // namespace

// Builds range, name, two marks and command, joined by separators. autoload_draw relies on the
// range coming first, and the command stands last because its length is not limited.
std::vector<std::string> autoload_list_lines(symdb_state& st) {
    std::vector<std::string> out;
    address_settings as = symbol_list_address_settings(st);
    for (uint32_t i : active_entries(st)) {
        const autoload_entry& e = st.autoload.entries[i];
        std::string range(size_t(as.range_column_width), ' ');
        // A start of 0xFFFFFFFF with an end of 0 leaves the range column blank.
        if (!(e.start == 0xFFFFFFFFu && e.end == 0)) {
            address_value a{}, b{};
            a.kind = b.kind = adr_kind_std;
            a.offset = e.start;
            b.offset = e.end;
            a.mode = b.mode = e.access_class;
            char t[2 * address_text_max + 4] = {};
            const int n = format_address_range_column(as, t, a, b);
            range = std::string(t, size_t(std::max(n, 0)));
        }
        const std::string sep(1, list_separator);
        out.push_back(range + sep + list_fit(e.file ? e.file : "", name_field) + sep +
                      mark(e.created_by_command == 2) + sep + mark(e.loaded != 0) + sep +
                      (e.command ? e.command : ""));
    }
    return out;
}

// Replaces whatever overlaps the given range. Without a name it only removes the overlapping
// entries and adds nothing.
void autoload_create_command(symdb_state& st, const cmd_call&) {
    const uint32_t t = args_value_checked(av_address | av_addressrange | av_to_addressrange);
    const expr_result& r = par_result();
    uint32_t start = 0, end = 0, cls = 0;
    if (t == tm_address) {
        start = r.value.adr.offset;
        // A single address is stored as a range of one, with start and end equal.
        end = start;
        cls = r.value.adr.mode;
    } else if (t == tm_addressrange) {
        start = r.value.adrr.elemente[0].offset;
        end = r.value.adrr.elemente[1].offset;
        cls = r.value.adrr.elemente[0].mode;
    } else {
        raise_cmd_error("##cbf_nomorearg");
    }
    // A class below 0x10000 gets the same upper bits that autoload_check uses: 0x12 becomes
    // 0x3F100012.
    if (cls < 0x10000) cls = 0x3F100000u | cls;
    std::string name, command;
    const bool named = string_argument(name);
    if (named) string_argument(command);
    if (args_end() == exec_preview) return;
    // Must come before the add, or the new entry would lose its own texts.
    autoload_forget_overlapping(st, start, end);
    if (named) {
        autoload_entry tmpl{};
        tmpl.start = start;
        tmpl.end = end;
        tmpl.access_class = cls;
        // The value 1 marks an entry made by hand, which autoload_check neither replaces nor
        // removes.
        tmpl.created_by_command = 1;
        if (!autoload_add(st, tmpl, command.c_str(), name.c_str())) raise_message("FATAL ERROR: out of memory");
    }
    autoload_index_build(st);
}

void autoload_list_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // One column more than the range text, for the separator that autoload_draw puts after it.
    const int fw = symbol_list_address_settings(st).range_column_width + 1;
    window_record* w = win_open(wo_text8, fw, 1, 0, 1, sizeof(autoload_window));
    if (!w) return;
    new (w->priv) autoload_window{&st};
    w->content_width = min_width;
    w->on_draw = autoload_draw;
    w->on_prepare = autoload_refresh;
    w->on_window_event = autoload_event;
    autoload_draw(w);
    win_output_done();
}

// Stores the start of the commands that autoload_check builds. Setting has_prefix is what enables
// that check; until then it returns at once.
void autoload_checklinux_command(symdb_state& st, const cmd_call&) {
    std::string prefix;
    const bool given = string_argument(prefix);
    if (args_end() == exec_preview) return;
    st.autoload.prefix = given ? prefix : std::string("do autoload ");
    st.autoload.has_prefix = true;
    st.autoload.linux_form = true;
}

void autoload_check_command(symdb_state& st, const cmd_call&) {
    uint8_t on = 0;
    const int given = args_on_off_optional(&on);
    if (args_end() == exec_preview) return;
    // ON or OFF only stores the setting; without an argument a check runs immediately, even if no
    // object change is reported.
    if (given) {
        st.autoload.check_on_stop = on != 0;
        return;
    }
    autoload_check(st, true);
}

void autoload_mark_command(symdb_state& st, const cmd_call& call) {
    const int action = int(call.rec.value);  // 0 TOUCH, 1 SET, 2 CLEAR
    bool given = false;
    std::vector<uint32_t> which = selected_entries(st, &given);
    if (args_end() == exec_preview) return;
    if (action == 0) {
        std::reverse(which.begin(), which.end());
        for (uint32_t i : which) {
            const autoload_entry& e = st.autoload.entries[i];
            // The mark is read anew for each entry, so one that an earlier load in this loop has
            // already marked is skipped.
            if (!e.loaded) autoload_at_address(st, e.start, e.access_class);
        }
        return;
    }
    // SET and CLEAR change just the mark; no symbols are loaded or removed.
    for (uint32_t i : which) st.autoload.entries[i].loaded = action == 1 ? 1 : 0;
    symdb_reset_lookup_caches(st);
}

void autoload_reset_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    autoload_clear(st);
}

namespace {

constexpr uint32_t object_class = 0x3F100000u;
// Marks used by autoload_check: its own entries go from 2 to 0 at the start, return to 2 when
// their object is found again, and are dropped if still 0 at the end.
constexpr uint32_t creator_stale = 0, creator_check = 2;

std::string compact_hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Both ranges include their end addresses. With the common ranges disabled no offset counts as
// inside.
bool in_common_range(const symdb_state& st, uint32_t offset) {
    if (!st.common.enabled) return false;
    for (int i = 0; i < 2; ++i)
        if (offset >= st.common.start[i] && offset <= st.common.end[i]) return true;
    return false;
}

// Drops an entry: the program its command loaded (known by the entry's
// name) goes with it.
void forget_entry(symdb_state& st, autoload_entry& e) {
    // The name is needed to find the program, so it is used before the texts are freed.
    if (e.file) symdb_delete_program_by_name(st, e.file);
    autoload_free_texts(e);
}

}  // namespace

// Brings the entries in line with the current object list by marking and sweeping. Its own entries
// are first marked stale, then each object confirms, replaces or adds one, and what stays stale is
// removed along with its program.
void autoload_check(symdb_state& st, bool forced) {
    if (!st.autoload.has_prefix) return;
    const symdb_services& sv = st.services;
    // A forced check does not ask whether the objects changed.
    if (!forced && !sv.os_objects_changed()) return;
    std::vector<uint32_t> keys;
    // Leaves before anything is marked stale, so a failed read of the object list costs no
    // entries.
    if (!sv.os_object_keys(keys)) return;
    for (uint32_t i = 0; i < st.autoload.count; ++i)
        if (st.autoload.entries[i].created_by_command == creator_check)
            st.autoload.entries[i].created_by_command = creator_stale;
    for (uint32_t key : keys) {
        // This key ends the list; later ones are not looked at.
        if (key == 0xFFFFFFFFu) break;
        symdb_os_object o;
        // A skipped object does not confirm its entry, which may then fall to the sweep below.
        if (!sv.os_object_details(key, &o) || o.size == 0 || o.start == 0) continue;
        if (o.name.size() > 256) continue;
        uint32_t cls = object_class;
        // The space id fills the low 16 bits of the class, so it must be below 0x10000. Objects
        // that start in a common range get no space: space 5 gives 0x3F100005 elsewhere, but
        // 0x3F100000 there.
        if (o.space < 0x10000u && !in_common_range(st, o.start)) cls |= o.space;
        // Cuts the name at the first bracket: "abc[2]" becomes "abc". Without a bracket find
        // returns npos and substr keeps the whole name.
        const std::string name = o.name.substr(0, o.name.find('['));
        std::string command = st.autoload.prefix + "\"" + name + "\" ";
        command += st.autoload.linux_form
                       ? compact_hex(o.identifier) + " " + compact_hex(o.start) + " " + compact_hex(o.second)
                       : compact_hex(o.start) + " " + compact_hex(0) + " " + compact_hex(o.second);
        // The space is appended only when it is not 0, so space 5 ends the command with 0x5.
        if (cls & 0xFFFFu) command += " " + compact_hex(cls & 0xFFFFu);
        if (autoload_entry* found = find_autoload_entry(st, o.start, cls)) {
            if (found->created_by_command == 1) continue;
            // Same start, class and command text: the entry stays as it is and keeps its loaded
            // mark.
            if (found->start == o.start && found->access_class == cls && found->command &&
                command == found->command) {
                found->created_by_command = creator_check;
                continue;
            }
            forget_entry(st, *found);
        }
        autoload_entry t{};
        t.start = o.start;
        // The end is inclusive: start 0x8000 with size 0x1000 ends at 0x8FFF.
        t.end = o.start + o.size - 1;
        t.access_class = cls;
        t.created_by_command = creator_check;
        if (!autoload_add(st, t, command.c_str(), name.c_str())) raise_message("!out of memory");
        // The next object is looked up through the index, which must already know this entry and
        // may have been emptied when the array grew.
        autoload_index_build(st);
    }
    autoload_index_build(st);
    for (uint32_t i = 0; i < st.autoload.count; ++i) {
        autoload_entry& e = st.autoload.entries[i];
        // Entries whose texts were freed above may still carry the stale mark; the active test
        // passes over them.
        if (active(e) && e.created_by_command == creator_stale) forget_entry(st, e);
    }
    autoload_index_build(st);
}

}  // namespace ksx

/*
 * Builds and drives the two edit panels for groups and bookmarks. Opening one fills a form kept in
 * `marks_state`, builds the panel elements over it and stores the state's pointer in the window,
 * which is how the element callbacks find the form again. Edits go into the form. Button presses
 * turn it into a GROUP or BOOKMARK command line run in the dialog's window, while removing an
 * edited group and renaming a bookmark act on the stores directly. Each form also notes its
 * store's change counter at opening, so an edit is tied to its record only while that store is
 * unchanged.
 */
#include "flow/marks/marks_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/services.h"
#include "flow/marks/marks_commands.h"
#include "hostcmd/history.h"
#include "screen/window.h"
#include "symbols/symbol_browser.h"

namespace ksx {
namespace {

// The dialogs' window keys: one instance each.
constexpr int32_t group_dialog_key = 0x47525044;     // "GRPD"
constexpr int32_t bookmark_dialog_key = 0x424D4B44;  // "BMKD"

// Element kinds of the panel language used here.
enum : int32_t {
    pk_check = 1,  // check box of a bit of the bound byte
    pk_frame = 4,
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
    pk_default_button = 35,
};
constexpr uint16_t dm_all = 0x1;
// Returned for `panel_cb_state` to make an element unusable; 0 leaves it usable.
constexpr int panel_disabled = 2;
// Byte that separates the entries of a proposal list; it stands between entries, not after the
// last.
constexpr char proposal_end = 1;

// The text fields of the forms: an edit element's value holds the field in
// its upper half (the lower half is the text capacity).
enum : int32_t { fld_name = 0, fld_text = 1 };

// Panel callbacks get no context argument, so the state comes from the current window. The key is
// compared before the cast because the private block of another window holds something else.
// Callbacks must accept null and then answer 0.
marks_state* dialog_marks(int32_t key) {
    window_record* w = windows().current;
    return w && w->key == key && w->priv ? *static_cast<marks_state**>(w->priv) : nullptr;
}

void close_keyed(int32_t key) {
    for (window_record* v : windows().list)
        if (v->key == key) {
            // The walk ends with the close, so it never continues over a list that closing may
            // have changed; one window per key makes the first hit enough.
            win_close(v);
            return;
        }
}

// Compares pointers only and never reads through `w`, so it can be asked about a dialog that a
// command line has already closed.
bool window_open(const window_record* w) {
    return std::find(windows().list.begin(), windows().list.end(), w) != windows().list.end();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Shared by the edit fields: text mode copies the field out, activate mode stores the typed text
// cut to `max` characters. The buffer must hold `capacity` characters plus the terminator, hence
// the + 1. The length returned in text mode is that of the whole field, even when the copy was
// cut.
int text_field(std::string& field, size_t max, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", field.c_str());
    if (mode == panel_cb_activate) field.assign(text, std::min(std::strlen(text), max));
    return 0;
}

void add_history(std::string& out, int list) {
    for (int n = 0; n < input_history_depth; ++n) {
        const char* t = input_history_get(list, n);
        if (!t) break;
        out += t;
        out += proposal_end;
    }
}

// Range history comes first when the field accepts ranges, then the address history; an empty
// history gives an empty text.
int proposals(char* text, int capacity, bool ranges) {
    std::string p;
    if (ranges) add_history(p, ih_range);
    add_history(p, ih_address);
    // `add_history` ends each entry with the separator, so the last one is dropped here to avoid
    // an empty proposal at the end.
    if (!p.empty()) p.pop_back();
    return std::snprintf(text, size_t(capacity) + 1, "%s", p.c_str());
}

// "[:symbols]": the symbol browser with the text as its pattern when it
// holds a wildcard, else all symbols; the chosen name goes into the field.
void browse_into(marks_state& m, int32_t key, std::string& field, bool append) {
    if (!m.symbols) return;
    const bool pattern = field.find_first_of("*?") != std::string::npos;
    // The pointer outlives this call, as the browser uses it when a symbol is chosen. `field` must
    // therefore be a member of a form in `marks_state`, never a local string.
    std::string* target = &field;
    browse_symbols(*m.symbols, browse_symbols_all, pattern ? field : std::string(), std::string(),
                   [key, target, append](symdb_state& symbols, const symdb_header& chosen) {
                       // The dialog is looked up again by key, since it may have been closed while
                       // the browser was open; without it the choice is dropped.
                       for (window_record* v : windows().list)
                           if (v->key == key) {
                               const std::string n = browse_symbol_name(symbols, chosen);
                               // Appending builds a list separated by blanks: "func1" in the field
                               // and "main" chosen gives "func1 main". Without append the name
                               // replaces the field.
                               if (append && !target->empty()) *target += ' ' + n;
                               else *target = n;
                               v->update_flags |= wu_redraw;
                               return;
                           }
                   });
}

// Runs a line in the dialog window's device; its result.
int run_line(window_record* w, const std::string& line) {
    // The dialog becomes the current window before the line runs, because the command service is
    // given only the text. The callers take a result of 0 as failure.
    windows().current = w;
    return services().command.execute_in_window(line.c_str());
}

// --- the group dialog ----------------------------------------------------------------------------

group_dialog_form* group_form() {
    marks_state* m = dialog_marks(group_dialog_key);
    return m ? &m->group_dialog : nullptr;
}

// One callback serves both edit fields, told apart by the upper half of the value: (1 << 16) |
// 4095 is 69631, and 69631 >> 16 is 1, the ranges field. Only ranges offer proposals.
int group_text(const panel_element* e, char* text, int capacity, int mode) {
    group_dialog_form* f = group_form();
    if (!f) return 0;
    const bool name = (e->value >> 16) == fld_name;
    if (mode == panel_cb_proposals) return name ? 0 : proposals(text, capacity, true);
    return name ? text_field(f->name, size_t(group_name_max), text, capacity, mode)
                : text_field(f->ranges, 4095, text, capacity, mode);
}

int group_colour_choice(const panel_element*, char* text, int capacity, int mode) {
    group_dialog_form* f = group_form();
    if (!f) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", group_colour_keyword(f->colour));
    // The choice comes back as text and is matched against the keywords; a text that matches none
    // leaves the colour as it was.
    if (mode == panel_cb_activate)
        for (int i = 0; i < group_colour_count; ++i)
            if (std::strcmp(text, group_colour_keyword(i)) == 0) f->colour = i;
    return 0;
}

int group_symbols(const panel_element*, char*, int, int mode) {
    marks_state* m = dialog_marks(group_dialog_key);
    if (m && mode == panel_cb_state) return m->symbols ? 0 : panel_disabled;
    // Appends, since the ranges field may name several ranges or symbols.
    if (m && mode == panel_cb_activate) browse_into(*m, group_dialog_key, m->group_dialog.ranges, true);
    return 0;
}

int toggle_bit(const panel_element* e, char*, int, int mode) {
    // Flips the element's bits in the bound byte. With the value 1 the byte must hold 0 or 1: a 2
    // would turn into 3 and still read as set, which is why `group_dialog_preset` reduces the
    // flags to 0 or 1.
    if (mode == panel_cb_activate && e->variable) *e->variable ^= uint8_t(e->value & 0xFF);
    return 0;
}

int group_button(const panel_element* e, char*, int, int mode) {
    marks_state* m = dialog_marks(group_dialog_key);
    if (mode != panel_cb_activate || !m) return 0;
    window_record* w = windows().current;
    // Negative values close the dialog without running anything; the others are passed on as
    // button codes.
    if (e->value < 0) win_close(w);
    else group_dialog_button_press(*m, w, e->value);
    return 0;
}

std::string colour_list() {
    std::string l;
    for (int i = 0; i < group_colour_count; ++i) {
        if (i) l += ',';
        l += group_colour_keyword(i);
    }
    return l;
}

void build_group_elements(group_dialog_form& f) {
    // Static, so that the text pointer handed to the choice element stays valid after this
    // function returns.
    static const std::string colours = colour_list();
    std::vector<panel_element>& v = f.elements;
    v.clear();
    v.push_back(panel_element_make(dm_all, 40, 2, 0, 0, pk_frame, nullptr, 0, "name"));
    v.push_back(panel_element_make(dm_all, 39, -1, 1, 1, pk_edit, group_text, (fld_name << 16) | group_name_max, nullptr));
    v.push_back(panel_element_make(dm_all, 60, 5, 0, 3, pk_frame, nullptr, 0, "addressrange"));
    v.push_back(panel_element_make(dm_all, 49, -1, 1, 4, pk_edit, group_text, (fld_text << 16) | 4095, nullptr));
    v.push_back(panel_element_make(dm_all, 59, -1, 50, 4, pk_button, group_symbols, 0, "[:symbols]"));
    v.push_back(panel_element_make(dm_all, 12, -1, 1, 7, pk_check, toggle_bit, 1, "Enable", &f.enabled));
    v.push_back(panel_element_make(dm_all, 22, -1, 13, 7, pk_check, toggle_bit, 1, "Hide", &f.hidden));
    v.push_back(panel_element_make(dm_all, 60, 8, 24, 6, pk_frame, nullptr, 0, "options"));
    v.push_back(panel_element_make(dm_all, 40, -1, 25, 7, pk_choice, group_colour_choice, 8, colours.c_str()));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 1, pk_default_button, group_button, mdb_ok, "Ok"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 3, pk_button, group_button, mdb_set, "Set"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 5, pk_button, group_button, mdb_delete, "Delete"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 7, pk_button, group_button, mdb_cancel, "Cancel"));
    // The window receives just a pointer to the elements and no count, so an empty element marks
    // the end.
    v.push_back(panel_element{});
}

// --- the bookmark dialog -------------------------------------------------------------------------

bookmark_dialog_form* bookmark_form() {
    marks_state* m = dialog_marks(bookmark_dialog_key);
    return m ? &m->bookmark_dialog : nullptr;
}

int bookmark_text(const panel_element* e, char* text, int capacity, int mode) {
    bookmark_dialog_form* f = bookmark_form();
    if (!f) return 0;
    if ((e->value >> 16) == fld_name) return text_field(f->name, size_t(bookmark_name_max), text, capacity, mode);
    if (mode == panel_cb_proposals) return proposals(text, capacity, false);
    // The address of a bookmark being edited stays as it is.
    if (mode == panel_cb_state) return f->editing ? panel_disabled : 0;
    // Activation is refused too, not just shown as disabled, so the address text cannot drift from
    // the bookmark being edited.
    if (mode == panel_cb_activate && f->editing) return 0;
    return text_field(f->address, bookmark_text_max, text, capacity, mode);
}

int bookmark_symbols(const panel_element*, char*, int, int mode) {
    marks_state* m = dialog_marks(bookmark_dialog_key);
    if (!m) return 0;
    const bool usable = m->symbols && !m->bookmark_dialog.editing;
    if (mode == panel_cb_state) return usable ? 0 : panel_disabled;
    // Replaces the text instead of appending, because a bookmark has a single address.
    if (mode == panel_cb_activate && usable) browse_into(*m, bookmark_dialog_key, m->bookmark_dialog.address, false);
    return 0;
}

int bookmark_button(const panel_element* e, char*, int, int mode) {
    marks_state* m = dialog_marks(bookmark_dialog_key);
    if (mode != panel_cb_activate || !m) return 0;
    window_record* w = windows().current;
    if (e->value < 0) win_close(w);
    else bookmark_dialog_button_press(*m, w, e->value);
    return 0;
}

void build_bookmark_elements(bookmark_dialog_form& f) {
    std::vector<panel_element>& v = f.elements;
    v.clear();
    v.push_back(panel_element_make(dm_all, 40, 2, 0, 0, pk_frame, nullptr, 0, "name"));
    v.push_back(
        panel_element_make(dm_all, 39, -1, 1, 1, pk_edit, bookmark_text, (fld_name << 16) | bookmark_name_max, nullptr));
    v.push_back(panel_element_make(dm_all, 60, 5, 0, 3, pk_frame, nullptr, 0, "address / symbol"));
    v.push_back(panel_element_make(dm_all, 49, -1, 1, 4, pk_edit, bookmark_text, (fld_text << 16) | 4095, nullptr));
    v.push_back(panel_element_make(dm_all, 59, -1, 50, 4, pk_button, bookmark_symbols, 0, "[:symbols]"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 1, pk_default_button, bookmark_button, mdb_ok, "Ok"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 3, pk_button, bookmark_button, mdb_set, "Set"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 5, pk_button, bookmark_button, mdb_delete, "Delete"));
    v.push_back(panel_element_make(dm_all, 71, -1, 62, 7, pk_button, bookmark_button, mdb_cancel, "Cancel"));
    v.push_back(panel_element{});
}

// Common opening of both dialogs. The private block is sized for one pointer, the state that
// `dialog_marks` reads back, and it has to be in place before a callback can reach its form. The
// elements and the mode are set before `panel_measure`, which is given only the window.
window_record* open_panel(marks_state& m, int32_t key, std::vector<panel_element>& elements, const char* title) {
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(marks_state*), key);
    if (!w) return nullptr;
    *static_cast<marks_state**>(w->priv) = &m;
    // Points into the form's vector without owning it. Clearing or growing that vector while the
    // window is open would leave the pointer dangling, so the open functions close the old dialog
    // first.
    w->view.panel_list = elements.data();
    w->view.panel_mode = dm_all;
    if (title) w->title_override = title;
    panel_measure(w);
    win_output_done();
    return w;
}

}  // namespace

// --- group dialog ---------------------------------------------------------------------------------

int group_dialog_history(const std::string& t) {
    // The range marks decide the history: "0x100--0x1ff" goes to the range list, "main" to the
    // address list.
    if (t.find("--") != std::string::npos || t.find("++") != std::string::npos || t.find("..") != std::string::npos)
        return ih_range;
    return ih_address;
}

// Returns an empty string when there is nothing to run: no name, or no ranges for a group other
// than the special one that `group_name_is_other` accepts, which is written without ranges. Name
// abc, ranges 0x100--0x1ff, disabled, hidden and colour 0 give GROUP.Create "abc" 0x100--0x1ff
// /DISable /HIDE.
std::string group_dialog_command(const group_dialog_form& f, int button) {
    const bool other = group_name_is_other(f.name.c_str());
    if (f.name.empty() || (f.ranges.empty() && !other)) return {};
    std::string t = button == mdb_delete ? "GROUP.Delete " : "GROUP.Create ";
    t += quoted(f.name);
    if (!other) t += ' ' + f.ranges;
    // Delete takes just the name and ranges; the options below belong to Create.
    if (button == mdb_delete) return t;
    if (!f.enabled) t += " /DISable";
    if (f.hidden) t += " /HIDE";
    // Index 0 and values out of range write no colour option.
    if (f.colour > 0 && f.colour < group_colour_count) t += std::string(" /") + group_colour_keyword(f.colour);
    return t;
}

void group_dialog_preset(marks_state& m, group_dialog_form& f, const group_entry* record, const std::string& name,
                         const std::string& ranges, int enabled, int hidden, int colour) {
    // Edit marks are cleared first, so a form opened for a new group cannot inherit the record of
    // an earlier edit.
    f.editing = false;
    f.edit_whole_group = false;
    f.edit_name.clear();
    if (!record) {
        f.name = name;
        f.ranges = ranges;
        f.enabled = uint8_t(enabled ? 1 : 0);
        f.hidden = uint8_t(hidden ? 1 : 0);
        f.colour = colour;
        return;
    }
    f.name = record->name;
    // A mixed summary counts as set.
    f.enabled = record->enabled ? 1 : 0;
    f.hidden = record->hidden ? 1 : 0;
    f.colour = record->colour;
    f.ranges.clear();
    const group_range_formatter fmt = marks_range_formatter(m);
    // A summary record stands for the whole group, so the ranges of its single entries with the
    // same name are joined with blanks. The special other group keeps an empty field.
    if (record->summary) {
        if (!group_name_is_other(record->name))
            for (const group_entry* e : m.groups.list)
                if (!e->summary && std::strcmp(e->name, record->name) == 0) {
                    if (!f.ranges.empty()) f.ranges += ' ';
                    f.ranges += group_format_range(*e, 1, fmt);
                }
    } else {
        f.ranges = group_format_range(*record, 1, fmt);
    }
    f.editing = true;
    f.edit_whole_group = record->summary != 0;
    f.edit_name = record->name;
    f.edit_start = record->start;
    f.edit_end = record->end;
    // Snapshot of the store's counter; a later press removes the old record only if the counter
    // still has this value.
    f.edit_changes = m.groups.changes;
}

window_record* group_dialog_open(marks_state& m, const group_entry* record, const std::string& name,
                                 const std::string& ranges, int enabled, int hidden, int colour) {
    // The open dialog goes before its elements are built again.
    close_keyed(group_dialog_key);
    group_dialog_form& f = m.group_dialog;
    group_dialog_preset(m, f, record, name, ranges, enabled, hidden, colour);
    build_group_elements(f);
    return open_panel(m, group_dialog_key, f.elements, record ? "Change Group" : nullptr);
}

// Returns 0 when nothing ran or the line failed, 1 when Delete removed the edited record directly,
// else the result of the command line.
int group_dialog_button_press(marks_state& m, window_record* w, int button) {
    group_dialog_form& f = m.group_dialog;
    const std::string line = group_dialog_command(f, button);
    if (line.empty()) {
        // Nothing to run: Ok only closes.
        if (button == mdb_ok && window_open(w)) win_close(w);
        return 0;
    }
    // Noted before the line runs, so a rejected entry can still be recalled from the history.
    if (!f.ranges.empty()) services().session.arg_history_add(group_dialog_history(f.ranges), f.ranges.c_str());
    // Ok and Delete take the edited group or range away first; Delete does
    // nothing else then. Ok puts it back when its line fails, so a mistyped
    // field loses nothing.
    std::vector<group_entry> removed;
    // Set leaves the old record in place and just runs its line. If the store has changed since
    // the dialog was filled, nothing is removed here and the line runs by itself, so Delete then
    // works through GROUP.Delete.
    if (f.editing && f.edit_changes == m.groups.changes && button != mdb_set) {
        // Null bounds take the whole group; otherwise just the range that was opened for editing
        // is removed.
        const address_value* start = f.edit_whole_group ? nullptr : &f.edit_start;
        const address_value* end = f.edit_whole_group ? nullptr : &f.edit_end;
        removed = group_remove(m.groups, f.edit_name.c_str(), start, end);
        f.editing = false;
        if (button == mdb_delete) return 1;
    }
    const int result = run_line(w, line);
    if (!result)
        for (const group_entry& e : removed)
            group_add_range(m.groups, e.start, e.end, e.name, e.enabled, e.colour, e.hidden);
    // The line itself may have closed the dialog, so the window is checked before it is closed.
    if (result && button == mdb_ok && window_open(w)) win_close(w);
    return result;
}

// --- bookmark dialog -------------------------------------------------------------------------------

std::string bookmark_dialog_command(const bookmark_dialog_form& f, int button) {
    // Delete always yields a line, for instance BOOKMARK.DELETE "m1" main. An existing bookmark
    // yields no create line, since its rename is done in place by `bookmark_dialog_button_press`.
    if (button == mdb_delete) return "BOOKMARK.DELETE " + quoted(f.name) + ' ' + f.address;
    if (f.editing || f.address.empty()) return {};
    return "BOOKMARK.CREATE " + quoted(f.name) + ' ' + f.address;
}

window_record* bookmark_dialog_open(marks_state& m, const bookmark* b, const std::string& name) {
    close_keyed(bookmark_dialog_key);
    bookmark_dialog_form& f = m.bookmark_dialog;
    f.editing = b != nullptr;
    f.name = b ? b->name : name;
    f.address.clear();
    // The stored address text is preferred over a formatted address; a bookmark with neither
    // leaves the field empty.
    if (b && b->has_address_text) {
        f.address = b->address_text;
    } else if (b && b->has_address) {
        const group_range_formatter fmt = marks_range_formatter(m);
        f.address = fmt.address(fmt.context, b->address);
    }
    f.edit_name = f.name;
    f.edit_changes = m.bookmarks.changes;
    build_bookmark_elements(f);
    return open_panel(m, bookmark_dialog_key, f.elements, b ? "Change Bookmark" : nullptr);
}

namespace {

// Finds the edited bookmark by name, and only while the table is unchanged since the last
// snapshot. The pointer leads into the table, so it is looked up again after a command line
// instead of being kept.
bookmark* edited_bookmark(marks_state& m, bookmark_dialog_form& f) {
    if (!f.editing || f.edit_changes != m.bookmarks.changes) return nullptr;
    for (bookmark& b : m.bookmarks.marks)
        if (b.name == f.edit_name) return &b;
    return nullptr;
}

}  // namespace

int bookmark_dialog_button_press(marks_state& m, window_record* w, int button) {
    bookmark_dialog_form& f = m.bookmark_dialog;
    if (!f.address.empty()) services().session.arg_history_add(ih_address, f.address.c_str());
    bool gone = false;
    if (f.editing) {
        bookmark* b = edited_bookmark(m, f);
        gone = b == nullptr;
        // A changed name renames the bookmark in place; the dialog keeps
        // editing it under its new name.
        if (b && !f.name.empty() && f.name != b->name) {
            b->name = f.name;
            bookmark_rebuild(m.bookmarks);
            f.edit_name = f.name;
            // The snapshot is taken again after the rebuild; otherwise the dialog's own rename
            // could count as a foreign change and end the edit.
            f.edit_changes = m.bookmarks.changes;
        }
    }
    const std::string line = bookmark_dialog_command(f, button);
    // An empty line counts as success, so Ok on an existing bookmark can close the dialog after a
    // rename alone.
    int result = 1;
    if (!line.empty()) result = run_line(w, line);
    // The line may have deleted or changed the bookmark, so it is looked up once more before Ok
    // decides about closing.
    if (f.editing && edited_bookmark(m, f) == nullptr) gone = true;
    if (button == mdb_ok && result && !gone && window_open(w)) win_close(w);
    return result;
}

}  // namespace ksx

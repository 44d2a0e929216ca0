/*
 * Shows the list of words, groups and channels and runs two dialogs, one that renames and
 * configures a channel and one that defines a word or group. Everything displayed is read afresh
 * from the shared tables of sx_items(), and changes go out as NAME command lines that the dialogs
 * compose and run. The list compares a generation counter to learn that it has to be redrawn. Each
 * dialog keeps its state in one file-wide object, and its panel elements point into that state, so
 * they are rebuilt after a change and before the dialog is shown again.
 */
#include "sxprobe/views/sx_name_windows.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/panel_dialog.h"
#include "cli/window_command.h"
#include "core/command_table.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_names.h"

namespace ksx {
namespace {

// Strips blanks only, so tabs stay; empty or all-blank text gives an empty string. "  BUS " gives
// "BUS".
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string upper(std::string s) {
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// The x, s and p tables by letter.
std::vector<sx_list_item>* channel_table(char letter) {
    sx_item_tables& t = sx_items();
    switch (letter) {
    case 'x': return &t.x;
    case 's': return &t.s;
    case 'p': return &t.p;
    default: return nullptr;
    }
}

// A channel as NAME commands name it: "X.3".
std::string channel_argument(const sx_list_item& it) {
    return std::string(1, char(std::toupper(static_cast<unsigned char>(it.table)))) + "." + it.key_abbrev;
}
// Its default name: "x.3".
std::string default_name(const sx_list_item& it) { return std::string(1, it.table) + "." + it.key_abbrev; }

std::string group_display(const sx_item_group& g) { return "g." + g.name; }
// Words go by their key with the "w." prefix, other members by their display name without its
// padding blanks.
std::string member_name(const sx_list_item& m) {
    return m.table == 'w' ? "w." + m.key_abbrev : trimmed(m.name);
}

// --- the name list window ---------------------------------------------------------------------

constexpr int fixed_width = 13;
constexpr int min_content_width = 26;
constexpr window_cell attr_fixed = 0xC400;
constexpr window_cell attr_header = 0xC800;
constexpr window_cell attr_separator = 0x7E00;
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_red = 0x0200;
constexpr window_cell attr_mark = 0x0400;
constexpr char separator = 16;

// One line of the list: an entry of the words, groups or a channel table.
struct name_entry {
    char table = 0;  // 'w', 'g', 'x', 's', 'p'
    // Position in the source table, not the line in the list; it holds only as long as the tables
    // do not change.
    size_t index = 0;
};

std::vector<name_entry> list_entries() {
    std::vector<name_entry> out;
    sx_item_tables& t = sx_items();
    for (size_t i = 0; i < t.words.size(); ++i)
        if (!t.words[i].name.empty()) out.push_back({'w', i});
    for (size_t i = 0; i < t.groups.size(); ++i)
        if (!t.groups[i].name.empty()) out.push_back({'g', i});
    for (char letter : {'x', 's', 'p'}) {
        const std::vector<sx_list_item>& tab = *channel_table(letter);
        for (size_t i = 0; i < tab.size(); ++i) out.push_back({letter, i});
    }
    return out;
}

// The three parts are drawn separately: fixed in the fixed columns, name in the entry's colour,
// rest in the plain attribute.
struct entry_text {
    std::string fixed, name, rest;
    uint8_t colour = 0;
};

// The index is used unchecked, so e must come from a list_entries call made since the tables last
// changed.
entry_text entry_line(const name_entry& e) {
    sx_item_tables& t = sx_items();
    entry_text l;
    // Pads on the left to 12 characters, which with the separator fills the 13 fixed columns.
    // "word" gets 8 blanks; longer text is returned uncut.
    auto right12 = [](const std::string& s) { return s.size() >= 12 ? s : std::string(12 - s.size(), ' ') + s; };
    if (e.table == 'w') {
        const sx_list_item& w = t.words[e.index];
        l.fixed = right12("word");
        l.name = w.name;
        l.rest = "  ";
        for (int32_t ch : w.channels) l.rest += " " + sx_item_channel_name(ch);
        return l;
    }
    if (e.table == 'g') {
        const sx_item_group& g = t.groups[e.index];
        l.fixed = right12("group");
        l.name = sx_item_centred(group_display(g));
        l.rest = "  ";
        // Member slots can be null and are passed over.
        for (const sx_list_item* m : g.members)
            if (m) l.rest += " " + member_name(*m);
        return l;
    }
    const sx_list_item& it = (*channel_table(e.table))[e.index];
    l.fixed = right12(default_name(it));
    l.name = it.name;
    l.colour = it.colour;
    l.rest = it.polarity ? " - " : " + ";
    // Entries of the p table have no configuration to show. Values other than 2 and 3, 0 included,
    // read as Transient.
    if (e.table != 'p') l.rest += it.config == 2 ? " Sync" : it.config == 3 ? " NoTransient" : " Transient";
    return l;
}

// Lives in the window's priv memory, where sx_name_list_command constructs it. selected is a line
// of list_entries, or -1 before the first selection.
struct name_list_view {
    int selected = -1;
    uint32_t generation = 0;
};

name_list_view* view_of(window_record* w) { return static_cast<name_list_view*>(w->priv); }

// Requests a redraw while the tables are newer than the last drawing. name_list_draw stores the
// generation it drew, which ends the requests.
void name_list_prepare(window_record* w) {
    if (view_of(w)->generation != sx_names_generation()) w->update_flags |= wu_redraw;
}

int name_list_draw(window_record* w) {
    name_list_view& v = *view_of(w);
    v.generation = sx_names_generation();
    const std::vector<name_entry> entries = list_entries();
    win_select_region(region_whole);
    out_position(0, 0);
    out_attribute(attr_header);
    out_cstring("         pin");
    out_attribute(attr_separator);
    out_char(uint8_t(separator));
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(attr_header);
    out_cstring("   name     pol configuration");
    win_clear_to_eol(attr_header | ' ');
    // top is the first entry in view; the row count is forced to at least 1 so that a window
    // without rows still has a usable range.
    const int top = w->view.scroll_line;
    const int rows = std::max(w->visible_rows(), 1);
    int widest = min_content_width;
    // Every entry is formatted, even those out of view, because the content width must cover the
    // longest line of the whole list.
    for (size_t i = 0; i < entries.size(); ++i) {
        const entry_text l = entry_line(entries[i]);
        widest = std::max(widest, int(l.name.size() + l.rest.size()) + 1);
        // With top 5 and 10 rows, entries 5 to 14 are drawn.
        if (int(i) < top || int(i) >= top + rows) continue;
        win_select_region(region_fixed_cols_all);
        // Lines in the scrolled regions are addressed by entry number, not by window row.
        out_position(0, int(i));
        out_attribute(attr_fixed);
        out_text(l.fixed.data(), int(l.fixed.size()));
        out_attribute(attr_separator);
        out_char(uint8_t(separator));
        win_select_region(region_scroll_all);
        out_position(0, int(i));
        out_attribute(l.colour == 1 ? attr_red : l.colour == 2 ? attr_mark : attr_plain);
        out_text(l.name.data(), int(l.name.size()));
        out_attribute(attr_plain);
        out_text(l.rest.data(), int(l.rest.size()));
        win_clear_to_eol(' ');
    }
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        for (int k = int(entries.size()); k < std::max(int(entries.size()), top) + rows; ++k) {
            out_position(0, k);
            win_clear_to_eol(' ');
        }
    }
    w->content_height = int(entries.size());
    w->content_width = widest;
    return 1;
}

// A double selection opens the entry's dialog through its NAME command.
std::string entry_command(const name_entry& e) {
    // NAME.S serves all three channel tables, the letter in the argument telling them apart, as in
    // "NAME.S x.3".
    sx_item_tables& t = sx_items();
    if (e.table == 'w') return "NAME.WORD " + trimmed(t.words[e.index].name);
    if (e.table == 'g') return "NAME.GROUP " + group_display(t.groups[e.index]);
    return "NAME.S " + default_name((*channel_table(e.table))[e.index]);
}

// Code 2 records the line under the mouse and code 4 opens the entry recorded by it, so code 4
// depends on an earlier code 2. Returns 1 for a handled code, 0 otherwise.
int name_list_event(window_record* w, int code) {
    name_list_view& v = *view_of(w);
    switch (code) {
    case 2: {
        v.selected = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        w->update_flags |= wu_redraw;
        return 1;
    }
    case 4: {
        // The entries are collected again because the tables may have changed since the selection;
        // a line now past the end is ignored.
        const std::vector<name_entry> entries = list_entries();
        if (v.selected >= 0 && size_t(v.selected) < entries.size())
            cmd_execute_in_window_device(entry_command(entries[size_t(v.selected)]).c_str());
        return 1;
    }
    default: return 0;
    }
}

// The window keeps a pointer to this table, so it must stay in static storage.
constexpr command_record name_list_bar[] = {
    cmd_header(),
    menu_command("[:removeall]Delete", "name.res"),
    menu_command("[:save]Store...", "STOre * NAME"),
    menu_command("[:namenew]Word...", "NAME.WORD"),
    menu_command("[:namenew]Group...", "NAME.GROUP"),
    menu_command("[:pod]Pods...", "POD"),
    cmd_end(),
};

// --- the panels' element kinds ----------------------------------------------------------------

enum : int32_t { pk_label = 0, pk_radio = 2, pk_button = 9, pk_edit = 10, pk_choice = 19 };

// --- Change Name ------------------------------------------------------------------------------

constexpr int32_t change_dialog_key = 0x53584E43;  // "SXNC"
// Bits naming the channel tables a panel element belongs to. change_mode picks the one bit for the
// current channel, and elements marked cm_xs are not meant for the p table.
enum : uint16_t { cm_x = 0x1, cm_s = 0x2, cm_p = 0x4, cm_all = cm_x | cm_s | cm_p, cm_xs = cm_x | cm_s };
constexpr int name_capacity = 12;

// The channel is held as table letter and index, not as a pointer, so that it can be looked up
// again after a command has changed the tables.
struct change_dialog {
    window_record* window = nullptr;
    char table = 'x';
    size_t index = 0;
    std::string channel;  // "x.3"
    std::string name;     // the name field
    // The radio elements hold pointers to these fields. Polarity 1 is "-"; config 1, 2 and 3 are
    // Transient, Sync and NoTransient; colour 1 is red, 2 is mark.
    uint8_t polarity = 0, colour = 0, config = 1;
    std::vector<panel_element> elements;
};
change_dialog g_sx_name_windows_change;

uint16_t change_mode() { return g_sx_name_windows_change.table == 'x' ? cm_x : g_sx_name_windows_change.table == 's' ? cm_s : cm_p; }

// Null when the stored index is past the end of the table, so callers must test the result.
const sx_list_item* change_channel() {
    const std::vector<sx_list_item>* tab = channel_table(g_sx_name_windows_change.table);
    return tab && g_sx_name_windows_change.index < tab->size() ? &(*tab)[g_sx_name_windows_change.index] : nullptr;
}

// The fields from the channel as it is.
void change_load(const sx_list_item& it) {
    change_dialog& d = g_sx_name_windows_change;
    d.table = it.table;
    // The index comes from the element's address, so the argument must be a reference into the
    // table itself; a copy would give a meaningless index.
    d.index = size_t(&it - channel_table(it.table)->data());
    d.channel = default_name(it);
    d.name = it.key_full;
    d.polarity = it.polarity;
    d.colour = it.colour;
    d.config = it.config;
}

// Turns the fields into one command line. Channel x.3 named CLK with polarity 1, config 2 and
// colour 1 gives "NAME.S X.3 CLK - S RED". The result is empty when the channel no longer exists.
std::string change_command() {
    const change_dialog& d = g_sx_name_windows_change;
    const sx_list_item* it = change_channel();
    if (!it) return {};
    std::string c = "NAME.S " + channel_argument(*it) + " ";
    const std::string name = trimmed(d.name);
    // Compared without regard to case against both the key and the display name. An unchanged or
    // empty name is sent as ",", which keeps the place of the name argument.
    const bool unchanged = upper(name) == it->key_full || upper(name) == upper(trimmed(it->name));
    c += name.empty() || unchanged ? "," : name;
    c += d.polarity ? " -" : " +";
    if (d.table != 'p') {
        c += d.config == 2 ? " S" : d.config == 3 ? " NT" : " T";
        if (d.colour == 1) c += " RED";
        if (d.colour == 2) c += " MARK";
    }
    return c;
}

void change_show();

// Moves to the neighbouring entry of the table (stays at either end).
void change_move(int step) {
    const std::vector<sx_list_item>* tab = channel_table(g_sx_name_windows_change.table);
    if (!tab || tab->empty()) return;
    // The empty table was ruled out above, since the upper bound would then be -1, below the lower
    // one. In a table of 8, a step of 1 from index 7 stays at 7.
    const int to = std::clamp(int(g_sx_name_windows_change.index) + step, 0, int(tab->size()) - 1);
    // Loading overwrites all fields, so callers run change_command before they move.
    change_load((*tab)[size_t(to)]);
}

// Entering a name stores the channel and goes on to the next one, so a row of channels can be
// named in sequence. If the command fails, the dialog stays on the channel with the typed text.
int change_name_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g_sx_name_windows_change.name);
    if (mode != panel_cb_activate) return 0;
    g_sx_name_windows_change.name = text;
    const std::string typed = trimmed(g_sx_name_windows_change.name);
    if (panel_dialog_run(change_command())) {
        change_move(1);
        // Has to follow change_move, which fills the field with the next channel's own name. After
        // "D7" the field offers "D8"; a name without a trailing number leaves it empty.
        g_sx_name_windows_change.name = sx_name_next_proposal(typed);
    }
    change_show();
    return 0;
}

// Serves all radio elements: those sharing a variable form a group, and the one whose value
// matches is shown as set. Activation changes just the dialog's field; the tables change when a
// later command is run.
int change_choose_cb(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return *e->variable == uint8_t(e->value) ? 1 : 0;
    if (mode == panel_cb_activate) {
        *e->variable = uint8_t(e->value);
        change_show();
    }
    return 0;
}

enum change_button : int32_t { cb_up, cb_down, cb_clear, cb_cancel };

int change_button_cb(const panel_element* e, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    change_dialog& d = g_sx_name_windows_change;
    switch (e->value) {
    case cb_up:
    case cb_down:
        // Both arrows store the current channel first, because the move reloads the fields.
        panel_dialog_run(change_command());
        change_move(e->value == cb_up ? -1 : 1);
        break;
    case cb_clear:
        if (const sx_list_item* it = change_channel()) {
            panel_dialog_run("NAME.RES " + channel_argument(*it));
            // The channel is looked up again because the command may have changed the table behind
            // the old pointer.
            if ((it = change_channel())) change_load(*it);
        }
        break;
    default:
        if (win_is_open(d.window)) win_close(d.window);
        d.window = nullptr;
        // Returns before change_show, which would bring the dialog up again.
        return 0;
    }
    change_show();
    return 0;
}

void change_build() {
    change_dialog& d = g_sx_name_windows_change;
    std::vector<panel_element>& v = d.elements;
    v.clear();
    // Takes the right edge before the left one, in the order of panel_element_make.
    auto radio = [&](uint16_t modes, int right, int left, int top, const char* label, uint8_t* var, int value) {
        v.push_back(panel_element_make(modes, right, -1, left, top, pk_radio, change_choose_cb, value, label, var));
    };
    // The label points into d.channel, so the elements must be rebuilt whenever change_load
    // assigns a new text.
    v.push_back(panel_element_make(cm_all, 12, -1, 0, 0, pk_label, nullptr, 0, d.channel.c_str()));
    v.push_back(panel_element_make(cm_all, 27, -1, 13, 0, pk_edit, change_name_cb, name_capacity, nullptr));
    radio(cm_all, 6, 0, 1, "[:pulsehigh]+", &d.polarity, 0);
    radio(cm_all, 12, 7, 1, "[:pulselow]-", &d.polarity, 1);
    radio(cm_xs, 10, 0, 2, "[:colorblack]Normal", &d.colour, 0);
    radio(cm_xs, 18, 11, 2, "[:colorred]Red", &d.colour, 1);
    radio(cm_xs, 27, 19, 2, "[:coloryellow]Mark", &d.colour, 2);
    radio(cm_xs, 12, 0, 3, "Transient", &d.config, 1);
    // Sync is offered for the x table alone.
    radio(cm_x, 19, 13, 3, "Sync", &d.config, 2);
    radio(cm_xs, 33, 20, 3, "NoTransient", &d.config, 3);
    v.push_back(panel_element_make(cm_all, 5, -1, 0, 5, pk_button, change_button_cb, cb_up, "[:ups]"));
    v.push_back(panel_element_make(cm_all, 11, -1, 6, 5, pk_button, change_button_cb, cb_down, "[:downs]"));
    v.push_back(panel_element_make(cm_all, 19, -1, 12, 5, pk_button, change_button_cb, cb_clear, "Clear"));
    v.push_back(panel_element_make(cm_all, 28, -1, 20, 5, pk_button, change_button_cb, cb_cancel, "Cancel"));
    // An empty element ends the list.
    v.push_back(panel_element{});
}

void change_show() {
    change_build();
    panel_dialog_show(g_sx_name_windows_change.window, g_sx_name_windows_change.elements.data(), change_mode(), true);
}

// Called when the dialog's window closes; the comparison keeps a different window from clearing
// the pointer.
void change_closed(window_record* w) {
    if (g_sx_name_windows_change.window == w) g_sx_name_windows_change.window = nullptr;
}

// --- Define Word/Group ------------------------------------------------------------------------

constexpr int32_t define_dialog_key = 0x53584E44;  // "SXND"
constexpr uint16_t dm_all = 0x1;

struct define_dialog {
    window_record* window = nullptr;
    std::string name;  // "w.BUS", "g." ...
    panel_pick_lists lists;
    std::vector<panel_element> elements;
};
define_dialog g_sx_name_windows_define;

// Tells whether typed text is acceptable as a name, which takes a "w." or "g." prefix in either
// case. It does not look for existing names, and a bare "w." passes.
bool define_name_taken(const std::string& name) {
    return name.size() >= 2 && name[1] == '.' && (std::tolower(static_cast<unsigned char>(name[0])) == 'w' ||
                                                  std::tolower(static_cast<unsigned char>(name[0])) == 'g');
}
// True once something follows the two-character prefix; Create and Delete depend on it.
bool define_name_whole() { return g_sx_name_windows_define.name.size() > 2; }

// The members of the word or group of that name ("" when there is none).
std::string members_of(const std::string& name) {
    // This tests the dialog's name, not the parameter, so callers must set the dialog's name to
    // the same text first. It also ensures that substr(2) below stays in range.
    if (!define_name_whole()) return {};
    const char letter = char(std::tolower(static_cast<unsigned char>(name[0])));
    const std::string key = upper(name.substr(2));
    std::string out;
    // Joins with commas and skips empty names, so the list has no empty fields.
    auto add = [&](const std::string& s) {
        if (!s.empty()) out += (out.empty() ? "" : ",") + s;
    };
    sx_item_tables& t = sx_items();
    if (letter == 'w') {
        for (const sx_list_item& w : t.words)
            if (!w.name.empty() && w.key_abbrev == key)
                for (int32_t ch : w.channels) add(sx_item_channel_name(ch));
    } else {
        for (const sx_item_group& g : t.groups)
            if (!g.name.empty() && upper(g.name) == key)
                for (const sx_list_item* m : g.members)
                    if (m) add(member_name(*m));
    }
    return out;
}

// Builds the comma-separated list of available names. Words and groups get their letter as a
// prefix, so they read like the names typed into the dialog; other names are taken as they come.
std::string vocabulary_names() {
    std::string out;
    sx_item_names(3, [&](char letter, const std::string& n) {
        if (n.empty()) return;
        const std::string name = (letter == 'w' || letter == 'g') ? std::string(1, letter) + "." + n : n;
        out += (out.empty() ? "" : ",") + name;
    });
    return out;
}

void define_show(bool reload_members);

int define_name_cb(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g_sx_name_windows_define.name);
    if (mode != panel_cb_activate) return 0;
    const std::string typed = trimmed(text);
    if (define_name_taken(typed)) {
        // Normalises "W.bus" to "w.BUS". db_create tests for a lower-case 'g', so the letter's
        // case matters. Text without a valid prefix leaves the old name in place.
        g_sx_name_windows_define.name = std::string(1, char(std::tolower(static_cast<unsigned char>(typed[0])))) + "." +
                        upper(typed.substr(2));
        define_show(true);
    }
    return 0;
}

int define_list_cb(const panel_element* e, char* text, int capacity, int mode) {
    // Element value 0 is the available list, any other value the selected one.
    return panel_pick_list_text(g_sx_name_windows_define.lists, e->value == 0, text, capacity, mode);
}

enum define_button : int32_t { db_add, db_remove, db_create, db_delete, db_cancel };

int define_button_cb(const panel_element* e, char*, int, int mode) {
    define_dialog& d = g_sx_name_windows_define;
    const bool needs_name = e->value == db_create || e->value == db_delete;
    // State 2 is reported for Create and Delete as long as the name is just a prefix or empty.
    if (mode == panel_cb_state) return needs_name && !define_name_whole() ? 2 : 0;
    if (mode != panel_cb_activate) return 0;
    switch (e->value) {
    case db_add:
        // When no entry was moved, the dialog is not rebuilt.
        if (!panel_pick_add(d.lists)) return 0;
        break;
    case db_remove:
        if (!panel_pick_remove(d.lists)) return 0;
        break;
    case db_create: {
        if (!define_name_whole()) return 0;
        std::string members;
        listcfg_to_args(d.lists.selected, members);
        const std::string c = std::string(d.name[0] == 'g' ? "NAME.GROUP " : "NAME.WORD ") + d.name + " " + members;
        // The dialog closes after a successful command only, so a rejected definition can be
        // corrected with its lists intact. The window is checked again because the command has run
        // in between.
        if (panel_dialog_run(c) && win_is_open(d.window)) {
            win_close(d.window);
            d.window = nullptr;
        }
        return 0;
    }
    case db_delete:
        if (!define_name_whole()) return 0;
        panel_dialog_run("NAME.DELETE " + d.name);
        break;
    default:
        if (win_is_open(d.window)) win_close(d.window);
        d.window = nullptr;
        return 0;
    }
    // The selected list is kept rather than reloaded: after add or remove it holds changes not yet
    // stored, and after Delete it allows the definition to be created again.
    define_show(false);
    return 0;
}

void define_build() {
    define_dialog& d = g_sx_name_windows_define;
    std::vector<panel_element>& v = d.elements;
    v.clear();
    v.push_back(panel_element_make(dm_all, 12, -1, 0, 0, pk_edit, define_name_cb, name_capacity, nullptr));
    v.push_back(panel_element_make(dm_all, 16, -1, 0, 1, pk_label, nullptr, 0, "available"));
    v.push_back(panel_element_make(dm_all, 44, -1, 28, 1, pk_label, nullptr, 0, "selected"));
    // The choice elements point into the list strings, which therefore must be final before this
    // function runs.
    v.push_back(panel_element_make(dm_all, 16, -1, 0, 2, pk_choice, define_list_cb, 0, d.lists.available.c_str()));
    v.push_back(panel_element_make(dm_all, 26, -1, 18, 2, pk_button, define_button_cb, db_add, "   ->   "));
    v.push_back(panel_element_make(dm_all, 26, -1, 18, 3, pk_button, define_button_cb, db_remove, "   <-   "));
    v.push_back(panel_element_make(dm_all, 44, -1, 28, 2, pk_choice, define_list_cb, 1, d.lists.selected.c_str()));
    v.push_back(panel_element_make(dm_all, 10, -1, 0, 5, pk_button, define_button_cb, db_create, "Create"));
    v.push_back(panel_element_make(dm_all, 21, -1, 11, 5, pk_button, define_button_cb, db_delete, "Delete"));
    v.push_back(panel_element_make(dm_all, 32, -1, 22, 5, pk_button, define_button_cb, db_cancel, "Cancel"));
    v.push_back(panel_element{});
}

// The order matters: both lists are set first, then the marks are brought in line with them, and
// only then are the elements built and shown. With reload_members the selected list is replaced by
// the stored members, dropping unsaved edits.
void define_show(bool reload_members) {
    define_dialog& d = g_sx_name_windows_define;
    d.lists.available = vocabulary_names();
    if (reload_members) d.lists.selected = members_of(d.name);
    panel_pick_keep_marks(d.lists);
    define_build();
    panel_dialog_show(d.window, d.elements.data(), dm_all, true);
}

void define_closed(window_record* w) {
    if (g_sx_name_windows_define.window == w) g_sx_name_windows_define.window = nullptr;
}

}  // namespace

// Returns both dialogs to their defaults. It forgets the window pointers but closes no window.
void sx_name_windows_reset() {
    g_sx_name_windows_change = change_dialog{};
    g_sx_name_windows_define = define_dialog{};
}

void sx_name_list_command(const cmd_call&) {
    // A preview run checks the command's end and opens nothing.
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, fixed_width, 1, 0, 1, sizeof(name_list_view));
    if (!w) return;
    // Must come before the first draw, since name_list_draw and the other handlers read the view
    // from priv.
    new (w->priv) name_list_view{};
    w->content_width = min_content_width;
    w->on_draw = name_list_draw;
    w->on_prepare = name_list_prepare;
    w->on_window_event = name_list_event;
    w->buttons = name_list_bar;
    w->update_flags |= wu_toolbar_text;
    name_list_draw(w);
    win_output_done();
}

// The channel must be an element of the x, s or p table, as change_load derives its index from the
// address. A dialog already open is switched to the new channel instead of opening a second one.
void sx_name_change_dialog(const sx_list_item& channel) {
    change_load(channel);
    change_build();
    change_dialog& d = g_sx_name_windows_change;
    if (win_is_open(d.window)) {
        panel_dialog_show(d.window, d.elements.data(), change_mode(), true);
        return;
    }
    d.window = panel_dialog_open(change_dialog_key, d.elements.data(), change_mode(), "Change Name", change_closed);
}

void sx_name_define_dialog(const std::string& name) {
    define_dialog& d = g_sx_name_windows_define;
    // Set before the lists are built, because members_of checks this field.
    d.name = name;
    d.lists = {vocabulary_names(), members_of(name), {}, {}};
    panel_pick_keep_marks(d.lists);
    define_build();
    if (win_is_open(d.window)) {
        panel_dialog_show(d.window, d.elements.data(), dm_all, true);
        return;
    }
    d.window = panel_dialog_open(define_dialog_key, d.elements.data(), dm_all, "Define Word/Group", define_closed);
}

// Rereads names and members for an open dialog, which discards changes in the selected list that
// were not stored. Without an open dialog it does nothing.
void sx_name_define_dialog_refresh() {
    if (win_is_open(g_sx_name_windows_define.window)) define_show(true);
}

// Counts up the decimal number at the end of a name and keeps leading zeros: "D07" gives "D08" and
// "D09" gives "D10". A name that does not end in a digit gives an empty string.
std::string sx_name_next_proposal(const std::string& name) {
    size_t first = name.size();
    while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1]))) --first;
    if (first == name.size()) return {};
    std::string out = name;
    size_t i = out.size();
    // Adds one from the last digit leftwards: a 9 becomes 0 and carries, any other digit is raised
    // and ends the loop. Working on characters leaves the length of the number unlimited.
    while (i > first) {
        --i;
        if (out[i] != '9') {
            ++out[i];
            return out;
        }
        out[i] = '0';
    }
    // Reached when all digits were 9 and are now 0, so the carry becomes a new leading digit:
    // "D99" gives "D100".
    out.insert(first, 1, '1');
    return out;
}

}  // namespace ksx

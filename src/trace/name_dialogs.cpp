/*
 * Keeps two panel dialogs, each with one static state record, from which its element array is
 * built anew before the window is opened or shown again. The panel code calls back for texts,
 * states and presses. A press changes the static record, or puts a NAME command together and runs
 * it as if typed, after which the fields are read back from the name state. The two opening
 * functions must run first, because they store the channel and name state pointers that the
 * callbacks dereference, so both objects have to outlive an open dialog.
 */
#include "trace/name_dialogs.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cli/panel_dialog.h"
#include "screen/panel.h"
#include "screen/window.h"

namespace ksx {
namespace {

enum : int32_t { pk_label = 0, pk_radio_cb = 7, pk_button_cb = 9, pk_edit = 10, pk_choice = 19 };
constexpr uint16_t all_modes = 0x1;
constexpr int32_t set_dialog_key = 0x4E4D434E;     // "NMCN"
constexpr int32_t define_dialog_key = 0x4E4D4446;  // "NMDF"
// Both capacities travel in the value argument of the edit elements; 12 is also the number of
// columns in which name_check_and_centre centres a name.
constexpr int channel_capacity = 16;
constexpr int name_capacity = 12;

std::string upper(std::string t) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

std::string trimmed(const std::string& t) {
    const size_t a = t.find_first_not_of(' ');
    // A text of blanks alone returns here, since substr would throw on the npos start. Tabs are
    // not stripped.
    if (a == std::string::npos) return {};
    return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

// The channel names in list order (the list text brought up to date).
std::vector<std::string> channel_names(channel_state& s, name_state& n) {
    // This must come before the list text is read: it rebuilds the text after a change, and
    // without it the names would be those from before the last command.
    apply_pending_name_changes(s, n);
    return listcfg_items(n.list_text);
}

// --- Change Name --------------------------------------------------------------------------------

struct set_dialog {
    window_record* window = nullptr;
    channel_state* s = nullptr;
    name_state* n = nullptr;
    std::string channel;  // the channel field: the current record's name
    std::string name;     // the new-name field
    // set_command compares the name field with this to see whether the user typed a different
    // name.
    std::string shown;    // the name the channel had when loaded
    bool one_bit = false;
    char letter = 0;
    // The choice elements hold the addresses of these three bytes, so a press writes here first
    // and reaches the channel's record through Set alone.
    uint8_t polarity = np_plus, type = nt_transient, colour = nc_normal;
    std::vector<panel_element> elements;
};
set_dialog g_name_dialogs_set;

// The defaults are set first because the current NAME record may be a word or group, which has no
// channel record. Then one_bit stays false, which greys the choices, and both name fields show
// n.current.
void set_load() {
    set_dialog& d = g_name_dialogs_set;
    name_state& n = *d.n;
    d.channel = n.current;
    d.letter = n.current_letter;
    d.one_bit = false;
    d.polarity = np_plus;
    d.type = nt_transient;
    d.colour = nc_normal;
    d.shown = n.current;
    if (n.current_record) {
        const name_channel_view v = name_channel_settings(n, n.current_letter, *n.current_record);
        // The channel by its key name, which renaming does not change.
        d.channel = name_prefix_of_letter(n.current_letter) + v.key;
        d.shown = v.display;
        d.one_bit = v.one_bit;
        d.polarity = v.polarity;
        d.type = v.type;
        d.colour = v.colour;
    }
    d.name = d.shown;
}

// Whether a type choice applies to the loaded channel: none without the
// one-bit settings or with hardware flag 0x400; Sync on EXT channels only,
// the falling and rising kinds on KORDIAN channels only.
bool type_applies(uint8_t type) {
    const set_dialog& d = g_name_dialogs_set;
    if (!d.one_bit || d.n->flag_400) return false;
    if (type == nt_sync) return d.letter == 'x';
    if (type == nt_falling || type == nt_rising) return d.letter == 'k';
    return true;
}

// Builds the line that Set runs. For channel p.3 with its name unchanged, minus polarity,
// NoTransient and Red it gives "NAME.S p.3 , - NT RED"; without the one-bit settings the line ends
// after the name.
std::string set_command() {
    const set_dialog& d = g_name_dialogs_set;
    std::string c = "NAME.S " + d.channel + " ";
    const std::string typed = trimmed(d.name);
    // A blank field, or the loaded name compared without regard to case, puts a comma in the
    // name's place, so a change of settings alone does not send the name again.
    c += typed.empty() || upper(typed) == upper(d.shown) ? "," : typed;
    if (d.one_bit) {
        c += d.polarity == np_minus ? " -" : " +";
        // Indexed by the nt_ values, which start at 1, hence the empty first slot. The range check
        // below keeps the index inside the array, and a type that does not apply is left out of
        // the command.
        static const char* const types[] = {"", " T", " S", " NT", " FT", " RT"};
        if (d.type >= nt_transient && d.type <= nt_rising && type_applies(d.type)) c += types[d.type];
        c += d.colour == nc_red ? " RED" : d.colour == nc_mark ? " MARK" : " NORMAL";
    }
    return c;
}

// Declared ahead because the callbacks call it, while set_build, which it runs, needs the
// callbacks.
void set_show();

// Selects the neighbouring channel of the list (stays at either end), by
// its key name.
bool set_step(int step) {
    set_dialog& d = g_name_dialogs_set;
    name_state& n = *d.n;
    std::vector<name_listed_channel> list = name_collect_channels(*d.s, n);
    // Words and groups cannot be stepped to. When one of them is current, the search below finds
    // nothing and the step returns false.
    std::erase_if(list, [](const name_listed_channel& c) { return c.word || c.group || !c.record; });
    const auto at = std::find_if(list.begin(), list.end(), [&](const name_listed_channel& c) {
        return c.record == n.current_record && c.letter == n.current_letter;
    });
    if (at == list.end()) return false;
    // Signed arithmetic lets a step go below zero before the clamp: index 0 with -1 gives -1 and
    // then 0, and in a list of five, index 4 with +1 gives 5 and then 4. The list cannot be empty
    // here, as the search has succeeded.
    const long to = std::clamp(long(at - list.begin()) + step, 0L, long(list.size()) - 1);
    const name_listed_channel& c = list[size_t(to)];
    const std::string key = name_channel_settings(n, c.letter, *c.record).key;
    // The command moves the current NAME record and set_load then reads it, so the reload must
    // come second. If the command fails, the dialog keeps the channel it has.
    if (!panel_dialog_run("NAME.SEL " + name_prefix_of_letter(c.letter) + key)) return false;
    set_load();
    return true;
}

int set_channel_cb(const panel_element*, char* text, int capacity, int mode) {
    set_dialog& d = g_name_dialogs_set;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, d.channel);
    if (mode != panel_cb_activate) return 0;
    const std::string typed = trimmed(text);
    // A refused channel name leaves the loaded channel as it was, and the panel is shown again
    // from that state.
    if (!typed.empty() && panel_dialog_run("NAME.SEL " + typed)) set_load();
    set_show();
    return 0;
}

// The typed name is copied first because set_step reloads the dialog and overwrites d.name. After
// setting "DATA9" the next channel is loaded with "DATA10" proposed. When the command fails,
// neither the channel nor the typed name changes, so the user can correct it.
void set_apply() {
    set_dialog& d = g_name_dialogs_set;
    const std::string typed = trimmed(d.name);
    if (!panel_dialog_run(set_command())) return;
    set_step(1);
    d.name = name_next_proposal(typed);
}

int set_name_cb(const panel_element*, char* text, int capacity, int mode) {
    set_dialog& d = g_name_dialogs_set;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, d.name);
    if (mode != panel_cb_activate) return 0;
    // Has to be stored before set_apply, which builds the command from d.name and not from this
    // text. Entering a name thus does the same as the Set button.
    d.name = text;
    set_apply();
    set_show();
    return 0;
}

// The choices: polarity, type and colour, each bound to its byte; greyed
// where they do not apply.
int set_choice_cb(const panel_element* e, char*, int, int mode) {
    const set_dialog& d = g_name_dialogs_set;
    // The address of the bound byte tells the type row from the others. Type choices have their
    // own rule, while polarity and colour need just the one-bit settings and are not affected by
    // flag_400.
    const bool is_type = e->variable == &g_name_dialogs_set.type;
    const bool applies = is_type ? type_applies(uint8_t(e->value)) : d.one_bit;
    // Bit 0 means chosen and bit 1 greyed, so a chosen type that does not apply gives 3.
    if (mode == panel_cb_state) return (*e->variable == uint8_t(e->value) ? 1 : 0) | (applies ? 0 : 2);
    // The rule is tested again here so that a press on a greyed choice changes nothing.
    if (mode == panel_cb_activate && applies) {
        *e->variable = uint8_t(e->value);
        set_show();
    }
    return 0;
}

enum set_button : int32_t { sb_set, sb_reset, sb_previous, sb_next, sb_close };

int set_button_cb(const panel_element* e, char*, int, int mode) {
    set_dialog& d = g_name_dialogs_set;
    if (mode != panel_cb_activate) return 0;
    switch (e->value) {
    case sb_set: set_apply(); break;
    case sb_reset:
        if (panel_dialog_run("NAME.RES " + d.channel)) set_load();
        break;
    case sb_previous:
    case sb_next: set_step(e->value == sb_next ? 1 : -1); break;
    // Close returns from here because the set_show below would work on the window pointer just
    // cleared.
    default:
        if (win_is_open(d.window)) win_close(d.window);
        d.window = nullptr;
        return 0;
    }
    set_show();
    return 0;
}

// The vector is refilled on each call, but the choices point into the static dialog record, whose
// address does not change.
void set_build() {
    set_dialog& d = g_name_dialogs_set;
    std::vector<panel_element>& v = d.elements;
    v.clear();
    auto choice = [&](int right, int left, int top, const char* label, uint8_t* var, int value) {
        v.push_back(panel_element_make(all_modes, right, -1, left, top, pk_radio_cb, set_choice_cb, value, label, var));
    };
    auto button = [&](int right, int left, const char* label, int32_t which) {
        v.push_back(panel_element_make(all_modes, right, -1, left, 6, pk_button_cb, set_button_cb, which, label));
    };
    v.push_back(panel_element_make(all_modes, 9, -1, 0, 0, pk_label, nullptr, 0, "channel"));
    v.push_back(panel_element_make(all_modes, 28, -1, 10, 0, pk_edit, set_channel_cb, channel_capacity, nullptr));
    v.push_back(panel_element_make(all_modes, 9, -1, 0, 1, pk_label, nullptr, 0, "name"));
    v.push_back(panel_element_make(all_modes, 28, -1, 10, 1, pk_edit, set_name_cb, name_capacity, nullptr));
    choice(5, 0, 2, "+", &d.polarity, np_plus);
    choice(10, 6, 2, "-", &d.polarity, np_minus);
    choice(12, 0, 3, "Transient", &d.type, nt_transient);
    choice(19, 13, 3, "Sync", &d.type, nt_sync);
    choice(33, 20, 3, "NoTransient", &d.type, nt_no_transient);
    choice(19, 0, 4, "FallingTransient", &d.type, nt_falling);
    choice(38, 20, 4, "RisingTransient", &d.type, nt_rising);
    choice(9, 0, 5, "Normal", &d.colour, nc_normal);
    choice(16, 10, 5, "Red", &d.colour, nc_red);
    choice(24, 17, 5, "Mark", &d.colour, nc_mark);
    button(6, 0, "Set", sb_set);
    button(14, 7, "RESet", sb_reset);
    button(22, 15, "[:ups]", sb_previous);
    button(30, 23, "[:downs]", sb_next);
    button(38, 31, "Close", sb_close);
    // The array is handed over without a length; this empty element ends it.
    v.push_back(panel_element{});
}

void set_show() {
    set_build();
    panel_dialog_show(g_name_dialogs_set.window, g_name_dialogs_set.elements.data(), all_modes, true);
}

void set_closed(window_record* w) {
    // The comparison keeps the close of some other window from clearing the pointer to the one now
    // in use.
    if (g_name_dialogs_set.window == w) g_name_dialogs_set.window = nullptr;
}

// --- Define Word/Group --------------------------------------------------------------------------

struct define_dialog {
    window_record* window = nullptr;
    channel_state* s = nullptr;
    name_state* n = nullptr;
    std::string name;  // with its prefix
    panel_pick_lists lists;
    std::vector<panel_element> elements;
};
define_dialog g_name_dialogs_define;

// The prefix takes two characters, so "w." counts as no name and "w.A" as one.
bool has_name() { return g_name_dialogs_define.name.size() > 2; }

// The members NAME keeps for the word or group of that name.
std::string members_of(const name_state& n, const std::string& name) {
    // Joins the members with commas, the form of the selected list: p.1 and p.2 become "p.1,p.2".
    // A bare prefix or an undefined name gives an empty list. Names are compared without case.
    if (name.size() <= 2) return {};
    const std::vector<name_definition>& list = name[0] == 'g' ? n.groups : n.words;
    std::string out;
    for (const name_definition& d : list)
        if (upper(d.name) == upper(name))
            for (const std::string& m : d.members) out += (out.empty() ? "" : ",") + m;
    return out;
}

void define_show(bool reload);

int define_name_cb(const panel_element*, char* text, int capacity, int mode) {
    define_dialog& d = g_name_dialogs_define;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, d.name);
    if (mode != panel_cb_activate) return 0;
    const std::string typed = trimmed(text);
    const char first = typed.empty() ? 0 : char(std::tolower(static_cast<unsigned char>(typed[0])));
    // Text without a w. or g. prefix is ignored and the old name stays. "G.bus" becomes "g.BUS";
    // the prefix must be lower case because members_of and Create test for 'g'. The reload then
    // fetches that definition's members.
    if (typed.size() >= 2 && typed[1] == '.' && (first == 'w' || first == 'g')) {
        d.name = std::string(1, first) + "." + upper(typed.substr(2));
        define_show(true);
    }
    return 0;
}

int define_list_cb(const panel_element* e, char* text, int capacity, int mode) {
    // Value 0 is the available list and 1 the selected one, as define_build numbers them.
    return panel_pick_list_text(g_name_dialogs_define.lists, e->value == 0, text, capacity, mode);
}

enum define_button : int32_t { db_add, db_remove, db_create, db_delete, db_close };

int define_button_cb(const panel_element* e, char*, int, int mode) {
    define_dialog& d = g_name_dialogs_define;
    // Members can be picked before a name is given; Create and Delete are greyed and refuse a
    // press until there is one.
    const bool needs_name = e->value == db_create || e->value == db_delete;
    if (mode == panel_cb_state) return needs_name && !has_name() ? 2 : 0;
    if (mode != panel_cb_activate || (needs_name && !has_name())) return 0;
    switch (e->value) {
    case db_add:
        if (!panel_pick_add(d.lists)) return 0;
        break;
    case db_remove:
        if (!panel_pick_remove(d.lists)) return 0;
        break;
    case db_create: {
        std::string members;
        // The command takes its members as arguments, so the comma list is converted first.
        listcfg_to_args(d.lists.selected, members);
        const char* group = d.name[0] == 'g' ? "NAME.GROUP " : "NAME.WORD ";
        // The closing variant: the dialog goes when the command succeeded.
        if (panel_dialog_run(group + d.name + " " + members) && win_is_open(d.window)) {
            win_close(d.window);
            d.window = nullptr;
            return 0;
        }
        break;
    }
    // Deleting leaves the selected list alone, so the same members can be used for a new
    // definition.
    case db_delete: panel_dialog_run("NAME.DELETE " + d.name); break;
    default:
        if (win_is_open(d.window)) win_close(d.window);
        d.window = nullptr;
        return 0;
    }
    // Passing false keeps the members picked so far, also after a failed Create, and refreshes the
    // available names.
    define_show(false);
    return 0;
}

// The two list elements receive raw pointers into the strings of d.lists, so build them after
// those strings are final; define_fill keeps that order.
void define_build() {
    define_dialog& d = g_name_dialogs_define;
    std::vector<panel_element>& v = d.elements;
    v.clear();
    auto button = [&](int right, int left, int top, const char* label, int32_t which) {
        v.push_back(panel_element_make(all_modes, right, -1, left, top, pk_button_cb, define_button_cb, which, label));
    };
    v.push_back(panel_element_make(all_modes, 14, -1, 0, 0, pk_edit, define_name_cb, name_capacity, nullptr));
    v.push_back(panel_element_make(all_modes, 16, -1, 0, 1, pk_label, nullptr, 0, "available"));
    v.push_back(panel_element_make(all_modes, 42, -1, 26, 1, pk_label, nullptr, 0, "selected"));
    v.push_back(panel_element_make(all_modes, 16, -1, 0, 2, pk_choice, define_list_cb, 0, d.lists.available.c_str()));
    button(24, 18, 2, "->", db_add);
    button(24, 18, 3, "<-", db_remove);
    v.push_back(panel_element_make(all_modes, 42, -1, 26, 2, pk_choice, define_list_cb, 1, d.lists.selected.c_str()));
    button(8, 0, 5, "Create", db_create);
    button(17, 9, 5, "Delete", db_delete);
    button(26, 18, 5, "Close", db_close);
    v.push_back(panel_element{});
}

// The lists and elements from the names as they are now.
void define_fill(bool reload) {
    define_dialog& d = g_name_dialogs_define;
    std::string list;
    for (const std::string& name : channel_names(*d.s, *d.n)) list += (list.empty() ? "" : ",") + name;
    d.lists.available = list;
    if (reload) d.lists.selected = members_of(*d.n, d.name);
    // Comes after both lists are set, since the marks are matched against them.
    panel_pick_keep_marks(d.lists);
    define_build();
}

void define_show(bool reload) {
    define_fill(reload);
    panel_dialog_show(g_name_dialogs_define.window, g_name_dialogs_define.elements.data(), all_modes, true);
}

void define_closed(window_record* w) {
    if (g_name_dialogs_define.window == w) g_name_dialogs_define.window = nullptr;
}

}  // namespace

void name_set_dialog(channel_state& s, name_state& n) {
    set_dialog& d = g_name_dialogs_set;
    // The pointers go in before set_load, which dereferences d.n.
    d.s = &s;
    d.n = &n;
    set_load();
    set_build();
    if (win_is_open(d.window)) {
        panel_dialog_show(d.window, d.elements.data(), all_modes, true);
        return;
    }
    d.window = panel_dialog_open(set_dialog_key, d.elements.data(), all_modes, "Change Name", set_closed);
}

void name_define_dialog(channel_state& s, name_state& n, const std::string& name) {
    define_dialog& d = g_name_dialogs_define;
    d.s = &s;
    d.n = &n;
    d.name = name;
    if (win_is_open(d.window)) {
        define_show(true);
        return;
    }
    // A newly opened dialog starts without marks, whereas one already open returned above with its
    // marks still in place.
    d.lists.marked_available.clear();
    d.lists.marked_selected.clear();
    define_fill(true);
    d.window = panel_dialog_open(define_dialog_key, d.elements.data(), all_modes, "Define Word/Group", define_closed);
}

bool name_define_dialog_open() { return win_is_open(g_name_dialogs_define.window); }

// Closes no window itself. It also clears the state pointers, so a dialog has to be started again
// through its opening function, which stores them anew.
void name_dialogs_reset() {
    g_name_dialogs_set = set_dialog{};
    g_name_dialogs_define = define_dialog{};
}

}  // namespace ksx

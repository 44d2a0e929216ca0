/*
 * Turns what the user points at or asks about (a topic, command, window, soft key or screen
 * element) into a help topic, and finds that topic in the link or message list. Screen requests
 * enter at help_show_request, and the functions it calls pick a topic. Most of them store it in
 * the shared lookup state and run help_context in tooltip mode, which sends the description and
 * remembers the target. help_tooltip_open later opens that remembered target, so it depends on an
 * earlier tooltip hit. Context help for the current input skips the tooltip and opens the manual
 * directly.
 */
#include "help/help_lookup.h"

#include <cctype>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/msgtext.h"
#include "core/services.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "hostcmd/os_device.h"
#include "help/help_db.h"
#include "help/help_manual.h"
#include "help/help_window.h"

namespace ksx {

namespace {

void no_device_names(std::string& a, std::string& b) { a.clear(), b.clear(); }
bool no_menu_item(int, std::string&, std::string&) { return false; }
bool no_dialog_element(const window_record*, int, std::string&) { return false; }

help_lookup_state initial_lookup() {
    help_lookup_state s;
    s.hooks = {no_device_names, no_menu_item, no_dialog_element};
    return s;
}

help_lookup_state g_help_lookup = initial_lookup();

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The key of a message in the message list: each leading '#' a '.'.
std::string message_key(const std::string& topic) {
    std::string k = topic;
    // At most two characters are changed, and the loop stops at the first that is not '#': "##ab"
    // becomes "..AB", "#a#b" becomes ".A#B".
    for (size_t i = 0; i < 2 && i < k.size() && k[i] == '#'; ++i) k[i] = '.';
    return upper(k);
}

bool read_line_at(int64_t position, size_t max, std::string& line) {
    help_io io;
    return io.open() && io.line(position, max, line);
}

// A qualifier matches by its abbreviation alone, the other kinds by their full name too. The
// comparison is exact, so the caller passes the part in upper case.
bool part_matches(const command_record& r, const std::string& part) {
    if (r.abbrev && part == r.abbrev) return true;
    return r.kind() != ck_qualifier && r.full_name && part == r.full_name;
}

// One part in one table (includes searched in place); null when none.
const command_record* find_part(const command_record* table, const std::string& part, int depth = 0) {
    // The depth limit ends the recursion when a table includes itself, directly or through others.
    if (!table || depth > 16) return nullptr;
    for (const command_record* r = table; !r->at_end(); ++r) {
        switch (r->kind()) {
        case ck_group:
        case ck_value:
        case ck_qualifier:
        case ck_subtable:
            if (part_matches(*r, part)) return r;
            break;
        case ck_include:
            // The first hit in table order wins. Without one in the include, the search goes on
            // with the record behind it.
            if (const command_record* f = find_part(r->table(), part, depth + 1)) return f;
            break;
        default: break;
        }
    }
    return nullptr;
}

// Skips leading blanks and stops at a blank or tab: "  Data.dump 0x10" gives "Data.dump". The
// result is empty when the text holds only blanks.
std::string first_word(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    return text.substr(i, j - i);
}

const command_record* current_top_table() {
    device_record* d = devreg().current;
    return d ? d->commands : nullptr;
}

// Runs context help on a topic.
int context_on(const std::string& topic) {
    g_help_lookup.topic = topic;
    help_context(2, true);
    return 1;
}

}  // namespace

help_lookup_state& help_lookup() { return g_help_lookup; }
void help_lookup_reset() { g_help_lookup = initial_lookup(); }

void help_device_names(std::string& first, std::string& second) { g_help_lookup.hooks.device_names(first, second); }

std::string help_topic_expand(const std::string& topic) {
    std::string a, b;
    help_device_names(a, b);
    // "++" is tested first because such a topic also begins with "+". With empty device names
    // "++x" becomes "__EMX__x" and "+x" becomes "__EM__x".
    if (topic.rfind("++", 0) == 0) return "__EMX" + b + "__" + topic.substr(2);
    if (topic.rfind("+", 0) == 0) return "__EM" + a + "__" + topic.substr(1);
    return topic;
}

std::string help_topic_key(const std::string& topic) {
    std::string k = upper(topic);
    for (char& c : k)
        if (c == ':' || c == '-') c = '.';
    return k;
}

// Walks a dotted command path through the tables, one part per level. Null means that a part was
// not found or that the path has more than nine parts.
const command_record* cmd_path_find(const command_record* table, const std::string& text) {
    std::vector<std::string> parts;
    size_t i = 0;
    // The "<=" makes even an empty text yield one (empty) part, so parts[0] below exists. "a."
    // gives "A" and "".
    while (i <= text.size()) {
        size_t j = text.find('.', i);
        if (j == std::string::npos) j = text.size();
        parts.push_back(upper(text.substr(i, j - i)));
        i = j + 1;
    }
    if (parts.size() > 9) return nullptr;
    const command_record* r = find_part(table, parts[0]);
    // The operating system device's commands are the fallback for the first part only; later parts
    // are searched from the record found.
    if (!r && os_device()) r = find_part(os_device()->commands, parts[0]);
    for (size_t k = 1; r && k < parts.size(); ++k) {
        if (r->kind() == ck_qualifier) {
            // Keyword only before '.': the search goes on behind its place.
            r = find_part(r + 1, parts[k]);
        } else if ((r->kind() == ck_subtable || r->kind() == ck_group) && r->table()) {
            r = find_part(r->table(), parts[k]);
        } else {
            // A record without a table below it ends the walk and is the result; the remaining
            // parts are ignored, so parameters typed after a dot do no harm.
            break;
        }
    }
    return r;
}

std::string help_command_topic(const command_record* table, const std::string& text) {
    const command_record* r = cmd_path_find(table, text);
    return r && r->help ? std::string(r->help) : std::string();
}

bool help_parse_message_line(const std::string& line, std::string& key, int& file, std::string& destination,
                             std::string& text, int slots[10]) {
    std::vector<std::string> f;
    // The slots and the file number get their defaults before the split, so they are defined even
    // when the line is rejected.
    for (int i = 0; i < 10; ++i) slots[i] = 0;
    file = -1;
    if (!help_split_fields(line, 4, f)) return false;
    key = f[0];
    file = int(help_field_number(f[1], -1));
    destination = f[2].substr(0, 254);
    text = f[3].substr(0, 254);
    std::vector<std::string> all;
    // The fifth field is optional, hence a second split with a higher need; a line with four
    // fields is still valid and keeps all slots 0.
    if (help_split_fields(line, 5, all)) {
        const std::string& s = all[4];
        size_t p = 0;
        // Empty, non-numeric and out-of-range items count as 0 but still use up their slot:
        // "3,,12" gives 3, 0, 0, and the slots behind stay 0.
        for (int n = 0; n < 10 && p <= s.size(); ++n) {
            size_t q = s.find(',', p);
            if (q == std::string::npos) q = s.size();
            const int64_t v = help_field_number(s.substr(p, q - p), 0);
            slots[n] = v >= 0 && v < 10 ? int(v) : 0;
            p = q + 1;
        }
    }
    return true;
}

// Fetches a message's long text and its slot numbers, from the older manual or from the message
// list. A null key counts as empty, and keys under two characters are refused.
bool help_message_text(const char* key_text, std::string& text, int slots[10]) {
    const std::string topic = key_text ? key_text : "";
    const int state = help_db().state;
    if (topic.size() < 2) return false;
    if (state == help_state_manual) {
        if (manual_message_find(topic) == 1 && manual_message_text(text, slots)) {
            help_diag("Warning/Error Message for: " + topic);
            return true;
        }
        help_diag("Warning/Error Message not found for: " + topic);
        return false;
    }
    // The member directory is enough here, as the text comes from the message line itself;
    // help_message_open needs the file list as well, to name the manual.
    if (state != help_state_lists && state != help_state_directory) return false;
    if (!help_db().messages_loaded && !help_load_messages()) return false;
    const std::string key = message_key(topic);
    const int i = help_message_find(key);
    std::string line, k, destination;
    int file = -1;
    // The order of the tests matters: a negative index must be caught before it is used on the
    // message list.
    if (i < 0 || !read_line_at(help_db().messages[size_t(i)].position, 1020, line) ||
        !help_parse_message_line(line, k, file, destination, text, slots)) {
        help_diag("Warning/Error Message not found for: " + key);
        return false;
    }
    help_diag("Warning/Error Message for: " + key);
    return true;
}

int help_message_open(const std::string& topic) {
    help_db_state& db = help_db();
    if (db.state != help_state_lists || !help_load_messages()) return 0;
    const int i = help_message_find(message_key(topic));
    std::string line, k, destination, text;
    int file = -1, slots[10];
    if (i < 0 || !read_line_at(db.messages[size_t(i)].position, 1020, line) ||
        !help_parse_message_line(line, k, file, destination, text, slots))
        return 0;
    // A line without a usable file number carries -1 and is turned away here, as is a number
    // beyond the file list.
    if (file < 0 || size_t(file) >= db.files.size()) return 0;
    scr_send_help_request(help_file_path(db.files[size_t(file)].name), destination, false);
    return 1;
}

// Looks up the topic stored in the lookup state, which the caller must set first. With tooltip set
// it sends the description and see-also line; otherwise it opens the manual and then shows the
// content tab for kind 1, the index tab for other kinds.
void help_context(int kind, bool tooltip) {
    help_db_state& db = help_db();
    help_ensure_loaded();
    if (db.state != help_state_lists) {
        help_report_unavailable();
        return;
    }
    if (!help_load_links()) return;
    std::string topic = help_topic_expand(g_help_lookup.topic);
    // Message topics branch off before help_topic_key, since message keys are built by message_key
    // and do not take its rewriting of ':' and '-'. They open the manual directly, even in tooltip
    // mode.
    if (!topic.empty() && topic[0] == '#') {
        help_message_open(topic);
        return;
    }
    topic = help_topic_key(topic);
    // These topics stand for no particular subject, so the content tab is shown without a lookup.
    // "_NOINFO" is the default of help_context_topic after upper-casing.
    if (topic == "." || topic == "EMU." || topic == "_NOINFO") {
        help_window_show_tab(help_tab_content, "");
        return;
    }
    bool found = false;
    const int i = help_link_find(topic);
    std::string line, description;
    if (i >= 0 && read_line_at(db.links[size_t(i)].position, 255, line)) {
        std::vector<std::string> f;
        if (help_split_fields(line, 3, f)) {
            const int file = int(help_field_number(f[1], -1));
            std::vector<std::string> all;
            // The description is an optional fourth field; without it the tooltip text is empty
            // but the link still counts as found.
            if (help_split_fields(line, 4, all)) description = all[3];
            if (file >= 0 && size_t(file) < db.files.size()) {
                const help_file_entry& e = db.files[size_t(file)];
                if (tooltip) {
                    g_help_lookup.tip_file = e.name;
                    g_help_lookup.tip_exists = e.exists;
                    g_help_lookup.tip_destination = f[2];
                    g_help_lookup.tip_text = description;
                    g_help_lookup.tip_see_also = "See also: " + e.title + " (" + e.name + ")";
                    scr_send_help_pair(g_help_lookup.tip_text, g_help_lookup.tip_see_also);
                } else {
                    scr_send_help_request(help_file_path(e.name), f[2], false);
                }
                found = true;
                help_diag("Context Help for: " + topic + ", value: '" + description + "', filename: " + e.name);
            }
        }
    }
    if (!found) {
        help_diag("Context Help not found for: " + topic);
        // Empty and one-character topics fail without an error message, for instance when a window
        // has no help topic. The parameter must be set before the message that uses it is shown.
        if (topic.size() > 1) {
            msg_set_param(0, topic);
            cmd_show_error("#hlp_context");
        }
    }
    if (tooltip) return;
    if (kind == 1) {
        help_window_show_tab(help_tab_content, "");
    } else {
        // The index tab gets the topic without its leading dots: ".DATA.DUMP" searches for
        // "DATA.DUMP".
        size_t k = 0;
        while (k < topic.size() && topic[k] == '.') ++k;
        help_window_show_tab(help_tab_index, topic.substr(k));
    }
}

// A displayed error takes precedence over the topic of the current command, and "_noinfo" remains
// when there is neither.
std::string help_context_topic() {
    std::string topic = "_noinfo";
    const message_state& m = msg_state();
    const char* current = services().command.current_help_topic();
    if ((m.klass & msg_error_showing) && !m.text.empty()) {
        topic = m.text;
    } else if (current && *current) {
        topic = current;
    }
    for (char& c : topic)
        if (c == ':' || c == '-') c = '.';
    // help_context expands its topic again, which is harmless: an expanded topic begins with
    // "__EM" and no longer with "+".
    return help_topic_expand(topic);
}

void help_context_current() {
    help_ensure_loaded();
    const int state = help_db().state;
    if (state == help_state_lists) {
        g_help_lookup.topic = help_context_topic();
        help_context(2, false);
    } else if (state == help_state_manual) {
        winhelp_jump(help_context_topic());
    } else {
        help_report_unavailable();
    }
}

void help_tooltip_open() {
    const help_lookup_state& t = g_help_lookup;
    if (t.tip_file.empty()) return;
    // The flag was copied when the tooltip was sent; the file is not looked for again here.
    if (!t.tip_exists) {
        msg_set_param(0, t.tip_file);
        msg_set_param(1, help_db().help_dir);
        cmd_show_error("#hlp_filenotfound");
        return;
    }
    scr_send_help_request(help_file_path(t.tip_file), t.tip_destination, false);
    help_diag("Opening Tooltip-Helpfile " + t.tip_file);
}

namespace {

// Tested before a topic is chosen, so that the callers report missing help and return 0 without
// touching the stored topic.
bool tooltip_ready() {
    if (help_db().state == help_state_lists) return true;
    help_report_unavailable();
    return false;
}

}  // namespace

int help_for_menu_item(const std::string& topic, const std::string& command) {
    if (!tooltip_ready()) return 0;
    if (!topic.empty()) return context_on(topic);
    const std::string word = first_word(command);
    if (word.empty()) {
        help_window_show_tab(help_tab_content, "");
        return 0;
    }
    const std::string t = help_command_topic(current_top_table(), word);
    // A command without a help topic of its own is looked up by its typed name: "Data.dump"
    // reaches the link list as "DATA.DUMP".
    return context_on(t.empty() ? word : t);
}

int help_for_local_menu_item(const std::string& topic, const std::string& command) {
    if (!tooltip_ready()) return 0;
    // An item with neither topic nor command does nothing here, whereas help_for_menu_item would
    // show the content tab.
    if (topic.empty() && first_word(command).empty()) return 0;
    return help_for_menu_item(topic, command);
}

int help_for_element(const command_record* record) {
    if (!tooltip_ready()) return 0;
    if (!record || !record->help || !*record->help) {
        help_window_show_tab(help_tab_content, "");
        return 0;
    }
    return context_on(record->help);
}

int help_for_window(window_record* w) {
    if (!tooltip_ready()) return 0;
    return context_on(w ? w->help_topic : std::string());
}

int help_for_dialog_element(window_record* w, int element) {
    if (!tooltip_ready()) return 0;
    std::string topic;
    // The hook is asked only for an existing window; when it knows no topic for the element, the
    // window's own topic is used.
    if (w && g_help_lookup.hooks.dialog_element(w, element, topic)) return context_on(topic);
    return context_on(w ? w->help_topic : std::string());
}

std::string help_window_element_topic(int code) {
    switch (code) {
    case 1: return "_WIN_MDIAREA";
    case 2: return "_WIN_TOOLBAR";
    case 3: {
        const message_state& m = msg_state();
        // With an error on display its text is the topic; if that begins with '#', help_context
        // takes it to the message list.
        return (m.klass & msg_error_showing) && !m.text.empty() ? m.text : "_WIN_MESSAGELINE";
    }
    case 4: return "_WIN_CMDLINE";
    case 5: {
        const device_record* d = devreg().current;
        return d && d->state_line_topic && *d->state_line_topic ? d->state_line_topic : "_WIN_STATUSLINE";
    }
    case 21: return "_WIN_WIN_SPLIT";
    case 22: return "_WIN_WIN_MANAGER";
    case 23: return "_WIN_WIN_TABS";
    case 24: return "_WIN_WIN_SCROLL";
    case 101: return "_WIN_WINDOWS_CASCADE";
    case 102: return "_WIN_WINDOWS_TILE";
    case 103: return "_WIN_WINDOWS_ICONARRANGE";
    case 110: return "_WIN_WINDOWS_EDITING";
    case 111: return "_WIN_WINDOWS_FINDREPLACE";
    case 112: return "_WIN_WINDOWS_FINDNEXT";
    case 113: return "_WIN_WINDOWS_STORERECALL";
    case 121: return "_WIN_SYSMENU_CMDLINE";
    case 122: return "_WIN_SYSMENU_FREEZE";
    case 123: return "_WIN_SYSMENU_PRINT";
    case 124: return "_WIN_SYSMENU_FONT";
    case 125: return "_WIN_SYSMENU_CLIPBOARD";
    case 126: return "_WIN_SYSMENU_TRANSPARENT";
    case 128: return "_WIN_WINDOWS_FINDER";
    case 129: return "_WIN_SYSMENU_FREEZEPARAM";
    case 1001: return "_WIN_PAGEMENU";
    // The empty topic makes help_for_window_element show the content tab.
    default: return "";
    }
}

int help_for_window_element(int code) {
    if (!tooltip_ready()) return 0;
    const std::string topic = help_window_element_topic(code);
    if (topic.empty()) {
        help_window_show_tab(help_tab_content, "");
        return 0;
    }
    return context_on(topic);
}

void help_show_request(int code, int a, int b) {
    switch (code) {
    case 0: help_context_current(); break;
    case 1: {
        std::string topic, command;
        // When the hook does not know the menu item, its number is tried as an element code.
        // 0x4200 is 16896, which matches no case there, so the content tab appears.
        if (a >= 0x4200 && a < 0x5000 && g_help_lookup.hooks.menu_item(a, topic, command)) {
            help_for_menu_item(topic, command);
        } else {
            help_for_window_element(a);
        }
        break;
    }
    case 2: {
        if (a == -1) {
            // Soft keys are numbered from 256: b = 258 is the key at index 2. A number outside the
            // list passes null, which shows the content tab.
            const int n = b - 256;
            const std::vector<const command_record*>& keys = softkeys().values;
            help_for_element(n >= 0 && size_t(n) < keys.size() ? keys[size_t(n)] : nullptr);
        } else if (a >= 0 && a < window_slots) {
            help_for_dialog_element(windows().table[a], b);
        }
        break;
    }
    case 3: help_tooltip_open(); break;
    case 4: {
        // The window picked; else the top one.
        window_record* w = a >= 0 && a < window_slots ? windows().table[a] : nullptr;
        // With no window at all null is passed on, and help_for_window then uses an empty topic.
        help_for_window(w ? w : windows().list.empty() ? nullptr : windows().list.front());
        break;
    }
    default: break;
    }
}

}  // namespace ksx

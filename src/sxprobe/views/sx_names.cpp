/*
 * Parses the NAME commands from the interpreter's input buffer and applies them to the item tables
 * of channels, words and groups. The handlers here read their arguments first, call args_end,
 * return when it answers exec_preview, and only then touch a table, so a line that is merely
 * checked changes nothing. They report a change through names_changed, which counts it and asks
 * for a refresh. The same tables are read back in two ways: as command lines that rebuild them,
 * and as channel lists for a word or group name found inside a text.
 */
#include "sxprobe/views/sx_names.h"

#include <algorithm>
#include <cctype>

#include "cli/args.h"
#include "cli/interp.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_name_windows.h"

namespace ksx {

namespace {

// The cast matters: toupper is undefined for a negative char, which characters above 127 can be.
std::string upper(std::string s) {
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// A newline ends the arguments just as the terminating null does, and blanks before it do not
// count as an argument.
bool at_end() {
    const char ch = skip_blanks();
    return ch == 0 || ch == '\n';
}

// The next word (up to a blank, tab, comma or the end); consumed.
std::string next_word() {
    interp_state& in = interp();
    skip_blanks();
    const int start = in.scan;
    int end = start;
    // A comma stops the word but is not consumed, so the caller has to step over it. At a comma or
    // at the end the word is empty: "D9,T" gives D9 and leaves the scan on the comma, where a
    // second call gives "".
    while (in.buffer[end] && in.buffer[end] != ' ' && in.buffer[end] != ',' && in.buffer[end] != '\t' &&
           in.buffer[end] != '\n')
        ++end;
    in.scan = end;
    return std::string(in.buffer + start, size_t(end - start));
}

// Lets set_cmd look at a word before deciding what it is; the scan goes back to where it stood, in
// front of any blanks skipped.
std::string peek_word() {
    interp_state& in = interp();
    const int keep = in.scan;
    std::string w = next_word();
    in.scan = keep;
    return w;
}

uint32_t g_sx_names_generation = 0;

// Call it once the tables hold their new state; handlers that raise an error before this point
// cause no refresh.
void names_changed() {
    ++g_sx_names_generation;
    sx_set_refresh(sx_device_copy());
}

// A table entry argument: "X.3", "EXT.CLK", "W.BUS", "GROUP.CTL".
struct entry_ref {
    // At most one of the two pointers is set, and it points into the live tables, so writing
    // through it changes the entry itself. The letter in table is kept even when the prefix was
    // known but no entry matched.
    sx_list_item* item = nullptr;   // channel or word
    sx_item_group* group = nullptr;
    char table = 0;
};

// Groups have an entry type of their own, so 'g' gives null here; find_entry handles that letter
// before it dereferences the result.
std::vector<sx_list_item>* table_of(char letter) {
    sx_item_tables& t = sx_items();
    switch (letter) {
    case 'x': return &t.x;
    case 's': return &t.s;
    case 'p': return &t.p;
    case 'w': return &t.words;
    default: return nullptr;
    }
}

// Compares with upper-case words only, so the caller has to convert first; 0 means the prefix is
// unknown.
char letter_of(const std::string& head) {
    if (head == "X" || head == "EXT") return 'x';
    if (head == "S" || head == "SOC") return 's';
    if (head == "P" || head == "PATTERN") return 'p';
    if (head == "W" || head == "WORD") return 'w';
    if (head == "G" || head == "GROUP") return 'g';
    return 0;
}

// Splits at the first dot: "ext.clk" becomes EXT and CLK, EXT gives the letter x, and the x table
// is searched for CLK. Both pointers stay null when the dot, a known prefix, the rest or a
// matching entry is lacking.
entry_ref find_entry(const std::string& word) {
    entry_ref r;
    const std::string u = upper(word);
    const size_t dot = u.find('.');
    if (dot == std::string::npos) return r;
    const char letter = letter_of(u.substr(0, dot));
    const std::string rest = u.substr(dot + 1);
    if (!letter || rest.empty()) return r;
    r.table = letter;
    if (letter == 'g') {
        for (sx_item_group& g : sx_items().groups)
            if (!g.name.empty() && g.name == rest) r.group = &g;
        return r;
    }
    // A channel answers to its abbreviation and to its user name alike, and the first match wins.
    // Entries with an empty name are unused slots and must not match.
    for (sx_list_item& it : *table_of(letter))
        if (!it.name.empty() && (it.key_abbrev == rest || (!it.key_full.empty() && it.key_full == rest))) {
            r.item = &it;
            break;
        }
    return r;
}

// The callers dereference the result without a further null test, so they count on the raise not
// returning.
entry_ref need_entry() {
    const entry_ref r = find_entry(next_word());
    if (!r.item && !r.group) raise_syntax_error_at_element();
    return r;
}

// A name with its prefix letter: upper case, a lower-case prefix; 3 to 12
// characters; no '.' or '/' after the prefix.
std::string checked_name(std::string name, char letter) {
    // The prefix is added only where it is lacking: with letter w, both "bus" and "W.bus" end as
    // "w.BUS". A different prefix is not recognised, so "x.A" becomes "w.x.A" and is refused below
    // for its second dot.
    if (!(name.size() >= 2 && std::tolower(static_cast<unsigned char>(name[0])) == letter && name[1] == '.'))
        name = std::string(1, letter) + "." + name;
    name = upper(name);
    name[0] = letter;
    // The length includes the prefix, which leaves 1 to 10 characters for the name proper. An
    // empty word arrives here as "w." and fails.
    if (name.size() < 3 || name.size() > 12) raise_syntax_error_at_element();
    // Starts behind the prefix so that its own dot passes; percent signs and double quotes are
    // refused as well.
    for (size_t i = 2; i < name.size(); ++i)
        if (name[i] == '.' || name[i] == '/' || name[i] == '%' || name[i] == '"') raise_syntax_error_at_element();
    return name;
}

// These defaults are the values sx_name_store_lines compares with when it leaves a channel out, so
// a change here has to be made there too.
void reset_channel(sx_list_item& it) {
    it.name = sx_item_centred(std::string(1, it.table) + "." + it.key_abbrev);
    it.key_full.clear();
    it.polarity = 0;
    it.config = 1;
    it.colour = 0;
}

// Tells set_cmd whether the word after the channel is an attribute or a new name. The list has to
// match the words compared in set_cmd, or a missing one would be taken for a name. A channel can
// still be called T by typing the prefix, as in "x.T".
bool is_attribute(const std::string& u) {
    static constexpr const char* words[] = {"+", "-", "T", "TRANSIENT", "S", "SYNC", "NT", "NOTRANSIENT",
                                            "N", "NORMAL", "R", "RED", "M", "MARK"};
    return std::find(std::begin(words), std::end(words), u) != std::end(words);
}

// Gathers the line in local variables, where -1 stands for an attribute not given, and writes to
// the channel only at the end. An error in the middle of the line therefore leaves the channel as
// it was.
void set_cmd(const cmd_call&) {
    if (at_end()) {
        args_end();
        return;
    }
    const entry_ref r = need_entry();
    // need_entry also accepts groups, which have no item, and words; only channels have a name and
    // attributes to set here.
    if (!r.item || r.table == 'w') raise_syntax_error_at_element();
    sx_list_item& it = *r.item;
    std::string name;
    int polarity = -1, config = -1, colour = -1;
    bool name_given = false;
    interp_state& in = interp();
    // A comma in the place of the name keeps the present name. Stored lines use this for a channel
    // that has attributes but no user name.
    if (skip_blanks() == ',') {
        ++in.scan;
    } else if (!at_end() && !is_attribute(upper(peek_word()))) {
        std::string w = next_word();
        // A minus sign attached to the name sets the polarity: "CLK-" gives the name CLK and
        // polarity 1.
        if (!w.empty() && w.back() == '-') {
            w.pop_back();
            polarity = 1;
        }
        name = checked_name(w, it.table);
        name_given = true;
    }
    // Of two attributes of the same kind the later one wins, and a comma after an attribute is
    // optional. The p table takes only + and -, and SYNC is for the x table alone; other
    // combinations are syntax errors.
    while (!at_end()) {
        const std::string u = upper(next_word());
        if (u == "+") polarity = 0;
        else if (u == "-") polarity = 1;
        else if ((u == "T" || u == "TRANSIENT") && it.table != 'p') config = 1;
        else if ((u == "S" || u == "SYNC") && it.table == 'x') config = 2;
        else if ((u == "NT" || u == "NOTRANSIENT") && it.table != 'p') config = 3;
        else if ((u == "N" || u == "NORMAL") && it.table != 'p') colour = 0;
        else if ((u == "R" || u == "RED") && it.table != 'p') colour = 1;
        else if ((u == "M" || u == "MARK") && it.table != 'p') colour = 2;
        else raise_syntax_error_at_element();
        if (skip_blanks() == ',') ++in.scan;
    }
    if (args_end() == exec_preview) return;
    // A lone comma in the place of the name counts as nothing given too.
    if (!name_given && polarity < 0 && config < 0 && colour < 0) {
        // The channel alone: its Change Name dialog.
        sx_name_change_dialog(it);
        return;
    }
    if (name_given) {
        // The shown name keeps its prefix while the key drops it: "x.CLK" is stored as the key
        // CLK. A name equal to the abbreviation is the default one, so its key is emptied and not
        // stored as a user name.
        it.name = sx_item_centred(name);
        it.key_full = name.substr(2);
        if (it.key_full == it.key_abbrev) it.key_full.clear();
    }
    if (polarity >= 0) it.polarity = uint8_t(polarity);
    if (config >= 0) it.config = uint8_t(config);
    if (colour >= 0) it.colour = uint8_t(colour);
    names_changed();
}

void define_cmd(const cmd_call& call) {
    const bool group = call.rec.value == 1;
    const char letter = group ? 'g' : 'w';
    if (at_end()) {
        // Nothing: the dialog on a new name.
        if (args_end() == exec_preview) return;
        sx_name_define_dialog(std::string(1, letter) + ".");
        return;
    }
    const std::string name = checked_name(next_word(), letter);
    sx_item_list items;
    // The items are read before the preview test, so a line that is only checked has its item list
    // parsed as well.
    sx_list_begin(sx_device_copy(), sxk_none, sxu_list | sxm_pattern_bits, items, 1200);
    if (args_end() == exec_preview) return;
    if (items.items.empty()) {
        sx_name_define_dialog(name);
        return;
    }
    const std::string key = name.substr(2);
    int slot = -1;
    if (group) {
        std::vector<const sx_list_item*> members;
        // A group keeps pointers, so it takes each item's origin and not the parsed entry, which
        // ends with this call. Items without an origin are left out.
        for (const sx_list_item& it : items.items)
            if (it.origin) members.push_back(it.origin);
        slot = sx_group_define(key, members);
    } else {
        std::vector<int32_t> channels;
        // A word is stored as plain channel numbers in the order typed: a listed word with
        // channels 4 and 5 followed by bit 9 gives 4, 5, 9. Redefining the listed word later does
        // not alter this one.
        for (const sx_list_item& it : items.items) {
            if (it.flags & sxi_word_list) channels.insert(channels.end(), it.channels.begin(), it.channels.end());
            else if (it.flags & sxi_bit) channels.push_back(it.channel);
        }
        if (channels.empty()) raise_syntax_error();
        slot = sx_word_define(key, channels);
    }
    if (slot < 0) raise_cmd_error("##cbf_nomorearg");
    names_changed();
    sx_name_define_dialog_refresh();
}

// Serves DELETE (value 0) and RESET (value 1). The two differ only without an argument: RESET then
// clears everything and DELETE does nothing.
void delete_cmd(const cmd_call& call) {
    if (at_end()) {
        if (args_end() == exec_preview) return;
        if (call.rec.value == 1) {
            sx_names_reset_all();
            names_changed();
        }
        return;
    }
    const entry_ref r = need_entry();
    if (args_end() == exec_preview) return;
    // The slot stays in the table; its empty name is what makes lookups and stored lines pass over
    // it.
    if (r.group) {
        r.group->name.clear();
        r.group->members.clear();
    } else if (r.table == 'w') {
        *r.item = sx_list_item{};
    } else {
        // A channel cannot be removed, so deleting it restores its default name and attributes.
        reset_channel(*r.item);
    }
    names_changed();
}

constexpr command_record name_rows[] = {
    cmd_header(),
    cmd_command({"", "LIST"}, sx_name_list_command, "sx:name").label("  list   "),
    cmd_command({"S", "SET"}, set_cmd, "emu:name.s"),
    cmd_command({"G", "GROUP"}, define_cmd, "emu:name.g").param(1),
    cmd_command({"W", "WORD"}, define_cmd, "emu:name.w").param(0),
    cmd_command({"D", "DELETE"}, delete_cmd, "emu:name.d").param(0),
    cmd_command({"RES", "RESET"}, delete_cmd, "emu:name.res").param(1),
    cmd_end(),
};

// The answer is one static vector shared by word and group lookups, so the pointer holds only
// until the next lookup. The channels come in by value, which keeps the end mark -1 out of the
// word's own list.
const std::vector<int>* channels_answer(std::vector<int> channels) {
    static std::vector<int> answer;
    answer = std::move(channels);
    answer.push_back(-1);
    return &answer;
}

// at may equal the text's length, which gives an empty name and used 0, but must not exceed it, as
// substr would throw.
std::string name_at(std::string_view text, size_t at, size_t& used) {
    size_t e = at;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
    used = e - at;
    return upper(std::string(text.substr(at, used)));
}

}  // namespace

const command_record* sx_name_table() { return name_rows; }

uint32_t sx_names_generation() { return g_sx_names_generation; }
void sx_names_generation_reset() { g_sx_names_generation = 0; }

// Does not count the change itself; the RESET handler calls names_changed afterwards.
void sx_names_reset_all() {
    sx_item_tables& t = sx_items();
    for (auto* tab : {&t.x, &t.s, &t.p})
        for (sx_list_item& it : *tab) reset_channel(it);
    sx_words_groups_clear();
}

// The leading RESET lets the lines hold only what differs from the defaults. The order matters
// when they are run again: words refer to channels by their user names and groups refer to words,
// so each must be defined before it is used.
std::vector<std::string> sx_name_store_lines() {
    std::vector<std::string> out{"NAME.RESET"};
    sx_item_tables& t = sx_items();
    for (auto* tab : {&t.x, &t.s, &t.p})
        for (const sx_list_item& it : *tab) {
            if (it.key_full.empty() && it.polarity == 0 && it.config == 1 && it.colour == 0) continue;
            const std::string letter(1, char(std::toupper(static_cast<unsigned char>(it.table))));
            std::string l = "NAME.SET " + letter + "." + it.key_abbrev + " ";
            // For channel 3 of the x table with polarity 1, colour 1 and no user name the line is
            // "NAME.SET X.3 ,  - RED". A user name is written with its prefix, so that one such as
            // T is not read back as an attribute.
            l += it.key_full.empty() ? "," : letter + "." + it.key_full;
            l += it.polarity ? "  -" : " ";
            if (it.config == 2) l += " SYNC";
            if (it.config == 3) l += " NOTRANSIENT";
            if (it.colour == 1) l += " RED";
            if (it.colour == 2) l += " MARK";
            out.push_back(l);
        }
    auto channel_name = [&](int32_t ch) {
        for (auto* tab : {&t.x, &t.s})
            for (const sx_list_item& it : *tab)
                if (it.channel == ch) {
                    const std::string letter(1, char(std::toupper(static_cast<unsigned char>(it.table))));
                    return letter + "." + (it.key_full.empty() ? it.key_abbrev : it.key_full);
                }
        return std::string();
    };
    for (const sx_list_item& w : t.words) {
        if (w.name.empty()) continue;
        std::string l = "NAME.WORD w." + w.key_abbrev + " ";
        for (int32_t ch : w.channels) l += channel_name(ch) + " ";
        out.push_back(l);
    }
    for (const sx_item_group& g : t.groups) {
        if (g.name.empty()) continue;
        std::string l = "NAME.GROUP g." + g.name + " ";
        for (const sx_list_item* m : g.members) {
            if (!m) continue;
            if (m->table == 'w') l += "W." + m->key_abbrev + " ";
            else {
                const std::string letter(1, char(std::toupper(static_cast<unsigned char>(m->table))));
                l += letter + "." + (m->key_full.empty() ? m->key_abbrev : m->key_full) + " ";
            }
        }
        out.push_back(l);
    }
    out.emplace_back();
    return out;
}

// used is set back to 0 when no word matches, although name_at has already counted the characters
// of a name.
const std::vector<int>* sx_word_channels(std::string_view text, size_t at, size_t& used) {
    const std::string n = name_at(text, at, used);
    if (n.empty()) return nullptr;
    for (const sx_list_item& w : sx_items().words)
        if (!w.name.empty() && w.key_abbrev == n) return channels_answer(w.channels);
    used = 0;
    return nullptr;
}

const std::vector<int>* sx_group_channels(std::string_view text, size_t at, size_t& used) {
    const std::string n = name_at(text, at, used);
    if (n.empty()) return nullptr;
    for (const sx_item_group& g : sx_items().groups) {
        if (g.name.empty() || upper(g.name) != n) continue;
        std::vector<int> channels;
        // Word members are expanded with the channels they have at this moment: channel 7 followed
        // by a word of 4 and 5 gives 7, 4, 5 and the end mark.
        for (const sx_list_item* m : g.members) {
            if (!m) continue;
            if (m->table == 'w') channels.insert(channels.end(), m->channels.begin(), m->channels.end());
            else channels.push_back(m->channel);
        }
        return channels_answer(channels);
    }
    used = 0;
    return nullptr;
}

}  // namespace ksx

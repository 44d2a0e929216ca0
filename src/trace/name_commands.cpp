// The NAME commands, their list window and store lines.
#include "trace/name_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "cli/window_command.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window_ops.h"
#include "screen/window.h"
#include "trace/channel_parse.h"
#include "trace/name_dialogs.h"

namespace ksx {

namespace {

// Reads user names, polarity, type and colour for trace channels, plus word and group definitions,
// and keeps them in a name_state beside the channel tables. A command first parses its channel
// with read_channel, stops at args_end in a preview, and after that changes entries and channel
// records. An entry saves the record's own name, width and active_low before the first change, so
// a reset can put them back. Changes go through note_change, which marks the state dirty until
// apply_pending_name_changes rebuilds the configurations. name_collect_channels gives the one
// channel order shared by the window, its mouse selection, the store lines and the list text.
constexpr int name_items_max = 800;
// Limits a full name with its prefix, and is also the column width that centre and right12 pad or
// cut to.
constexpr int name_text_max = 12;

// The channel tables of NAME by keyword; the parameter is the table letter.
constexpr command_record name_channel_tables[] = {
    cmd_header(),
    cmd_value({"W", "WORD"}, 'w'),
    cmd_value({"G", "GROUP"}, 'g'),
    cmd_value({"P", "PORT"}, 'p'),
    cmd_value({"X", "EXT"}, 'x'),
    cmd_value({"S", "SOC"}, 's'),
    cmd_value({"K", "KORDIAN"}, 'k'),
    cmd_value({"DK", "DORVAK"}, 'D'),
    cmd_value("PATTERN", 'P'),
    cmd_value({"N", "NODE"}, 'n'),
    cmd_end(),
};
// Positions in name_channel_tables.
enum : int { nct_word = 1, nct_group, nct_port, nct_ext, nct_soc, nct_kordian, nct_dorvak, nct_pattern, nct_node };

// Type and colour of one-bit channels.
enum name_type_keyword : uint32_t {
    ntk_transient = nt_transient,
    ntk_sync = nt_sync,
    ntk_no_transient = nt_no_transient,
    ntk_falling = nt_falling,
    ntk_rising = nt_rising,
    // Colours carry the extra bit 0x10 so that one keyword value tells name_set_command which kind
    // it read: it tests that bit and takes the colour from the low four bits. Types are stored
    // without it.
    ntk_normal = 0x10 | nc_normal,
    ntk_red = 0x10 | nc_red,
    ntk_mark = 0x10 | nc_mark,
};
// The row order must match the ntp_ positions below, because name_set_command locks rows by
// position and not by keyword.
constexpr command_record name_type_keywords[] = {
    cmd_header(),
    cmd_value({"T", "TRANSIENT"}, ntk_transient),
    cmd_value({"FT", "FALLINGTRANSIENT"}, ntk_falling),
    cmd_value({"RT", "RISINGTRANSIENT"}, ntk_rising),
    cmd_value({"NT", "NOTRANSIENT"}, ntk_no_transient),
    cmd_value({"S", "SYNC"}, ntk_sync),
    cmd_value({"N", "NORMAL"}, ntk_normal),
    cmd_value({"R", "RED"}, ntk_red),
    cmd_value({"M", "MARK"}, ntk_mark),
    cmd_end(),
};
// Counting starts at 1 because row 0 is the header. The five types must stay together from
// ntp_transient to ntp_sync: one loop locks that whole span once a type was read, and the colours
// after it stay open.
enum : int { ntp_transient = 1, ntp_falling, ntp_rising, ntp_no_transient, ntp_sync, ntp_normal, ntp_red, ntp_mark };

// The letters in the order of the NAME tables, the root last.
constexpr char name_letters[] = {'w', 'g', 'p', 'x', 's', 'k', 'D', 'P', 'n'};

// Turns a table letter into an index of channel_state::sub. Case matters, since 'p' is the port
// table and 'P' the pattern table. An unknown letter gives -1, which must be checked before
// indexing, as name_table_of_letter does.
int letter_position(char letter) {
    switch (letter) {
        case 'w': return crp_word;
        case 'g': return crp_group;
        case 'p': return crp_port;
        case 'x': return crp_ext;
        case 's': return crp_soc;
        case 'k': return crp_kordian;
        case 'D': return crp_dorvak;
        case 'P': return crp_pattern;
        case 'n': return crp_node;
        case name_letter_root: return crp_trigger;
        default: return -1;
    }
}

// The tables whose one-bit channels carry polarity, type and colour.
bool lettered_one_bit_table(char letter) { return std::strchr("pxskDn", letter) != nullptr && letter != 0; }

// Changes ASCII letters only, whatever the locale, so names compare the same way everywhere.
std::string upper(std::string t) {
    for (char& c : t) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return t;
}

// The handler is checked before the cast, because ref is untyped and only rows with
// channel_keyword_handler are taken to hold a channel_keyword. Headers, end rows and others give
// null.
const channel_keyword* keyword_param(const command_record* c) {
    if (!c || c->handler != channel_keyword_handler || !c->ref) return nullptr;
    return static_cast<const channel_keyword*>(c->ref);
}

// A one-bit channel record (not a word, group or multi-bit column).
bool one_bit(const channel_keyword* k) {
    return k && k->kind == 0 && k->channel && !k->channel->keys && k->channel->size == 0;
}

// The trigger input number of a root channel record ("t.3" -> 3), -1 for
// the byte columns.
int trigger_input(const channel_record& r) {
    // The prefix test is case-sensitive and the rest must be a whole number from 0 to 15: "t.15"
    // gives 15, while "t.16" and "t.3a" give -1.
    const std::string n = channel_plain_name(r);
    if (n.size() < 3 || n[0] != 't' || n[1] != '.') return -1;
    char* end = nullptr;
    const long v = std::strtol(n.c_str() + 2, &end, 10);
    return (*end || v < 0 || v > 15) ? -1 : int(v);
}

// Entries are found by the address of the record, not by name, as names change. The pointer
// returned goes into the entries vector and is invalid once an entry is added or erased.
name_entry* find_entry(name_state& n, const channel_record* r) {
    for (name_entry& e : n.entries)
        if (e.record == r) return &e;
    return nullptr;
}
const name_entry* find_entry(const name_state& n, const channel_record* r) {
    for (const name_entry& e : n.entries)
        if (e.record == r) return &e;
    return nullptr;
}

// The trigger input of a root record by the name the tables gave it.
int root_input(const name_state& n, const channel_record& r) {
    // A renamed record no longer reads "t.<n>", so the saved name is put into a temporary record
    // and parsed from there.
    if (const name_entry* e = find_entry(n, &r)) {
        channel_record own;
        std::memcpy(own.name, e->saved_name, sizeof own.name);
        return trigger_input(own);
    }
    return trigger_input(r);
}

// The key name of a channel record: the name without its prefix, as the
// tables gave it.
std::string key_name(const name_state& n, char letter, const channel_record& r) {
    // The entry's key wins because write_display has probably overwritten the record's name;
    // taking the key from the record would then give the user's name instead.
    if (const name_entry* e = find_entry(n, &r)) return e->key;
    std::string plain = channel_plain_name(r);
    if (letter == name_letter_root) {
        const int t = trigger_input(r);  // not renamed: its own name
        return t >= 0 ? "T" + std::to_string(t) : plain;
    }
    // Cuts at the first dot, so "p.A0" becomes "A0"; a name without a dot is its own key.
    const size_t dot = plain.find('.');
    return dot == std::string::npos ? plain : plain.substr(dot + 1);
}

// The default polarity: "-" for an active-low channel.
uint8_t default_polarity(const channel_record& r) { return r.active_mask == 0 ? np_minus : np_plus; }

// An odd blank goes to the right: "w.BUS" has 5 characters, so (12 - 5) / 2 = 3 blanks stand
// before it and 4 after.
std::string centre(const std::string& t) {
    std::string c = t.substr(0, name_text_max);
    c = std::string(size_t((name_text_max - int(c.size())) / 2), ' ') + c;
    c.resize(size_t(name_text_max), ' ');
    return c;
}

std::string right12(const std::string& t) {
    if (t.size() >= size_t(name_text_max)) return t.substr(0, size_t(name_text_max));
    return std::string(size_t(name_text_max) - t.size(), ' ') + t;
}

// The letter of a channel key, for names written back as list items.
struct keyed_name {
    char letter = 0;
    // Null when the key belongs to no one-bit channel of the searched tables.
    const channel_record* record = nullptr;
};
// Searches the single-channel tables in a fixed order and returns the first one-bit row with this
// key. Words, groups, patterns and root channels are not searched; callers must handle an empty
// result.
keyed_name channel_of_key(const channel_state& s, int64_t key) {
    for (char letter : {'p', 'x', 's', 'k', 'D', 'n'}) {
        const int pos = letter_position(letter);
        const command_record* t = s.sub[pos];
        for (int i = 0; t && !t[i].at_end(); ++i) {
            const channel_keyword* k = keyword_param(&t[i]);
            if (one_bit(k) && k->channel->key == key) return {letter, k->channel};
        }
    }
    return {};
}

// A member as the item parser reads it back: "P.3", "K.A0", "W.BUS".
std::string item_text(const channel_state& s, const name_state& n, char letter, const channel_record& r) {
    // A generated record is written as a word, whatever letter the caller passed.
    if (r.generated) return "W." + upper(channel_plain_name(r));
    std::string p = letter == 'D' ? std::string("D.") : letter ? std::string(1, char(letter & ~0x20)) + "." : "";
    (void)s;
    return p + key_name(n, letter, r);
}

// Looks for the record itself by address, where channel_of_key compares keys, and accepts
// multi-bit columns too. A record found in none of the tables falls back to its plain name, and
// null gives an empty text.
std::string letter_of_record_text(const channel_state& s, const name_state& n, const channel_record* r) {
    if (!r) return "";
    if (r->generated) return "W." + upper(channel_plain_name(*r));
    for (char letter : {'p', 'x', 's', 'k', 'D', 'n'}) {
        const command_record* t = s.sub[letter_position(letter)];
        for (int i = 0; t && !t[i].at_end(); ++i) {
            const channel_keyword* k = keyword_param(&t[i]);
            if (k && k->channel == r) return item_text(s, n, letter, *r);
        }
    }
    return channel_plain_name(*r);
}

// What NAME.Set and the others read as a channel.
struct picked_channel {
    char letter = 0;
    // Set on each normal return of read_channel; the other fields depend on the letter, and a
    // group leaves the record null.
    const channel_keyword* keyword = nullptr;
    channel_record* record = nullptr;  // a one-bit channel, a word's record or a root channel
    std::string word;                  // a word's or group's name (upper case, without prefix)
};

// Tries a table keyword followed by a key of that table, and if no table matches, a root channel
// by its T<n> name. Leaves the scan at the next argument, so callers can go on parsing. For
// letters other than 'w' and 'g' the record returned is not null.
picked_channel read_channel(channel_state& s, const name_state& names) {
    picked_channel p;
    skip_blanks();
    // The sub tables used below are filled by this selection, so it has to come before the first
    // lookup when no build has been made yet.
    if (!s.build) select_channel_tables_for_probe(s);
    if (args_match_keyword(name_channel_tables, match_like_command)) {
        parse_set_matched_record(cmd_last_match());
        p.letter = char(cmd_last_match()->value);
        const command_record* t = name_table_of_letter(s, p.letter);
        // Earlier item parses may have locked what their purpose refused.
        if (t && p.letter != 'n') cmd_table_unlock_all(t);
        skip_blanks();
        if (!t || !args_match_keyword(t, match_like_command)) {
            // A keyword that exists but is locked gets its own message instead of a plain syntax
            // error.
            if (interp().locked_seen) raise_command_locked();
            raise_syntax_error_at_element();
        }
        parse_set_matched_record(cmd_last_match());
        p.keyword = keyword_param(cmd_last_match());
        if (!p.keyword) raise_syntax_error_at_element();
        if (p.letter == 'w' || p.letter == 'g') {
            // The name is copied as text, so full_name can still use it after the word or group
            // was deleted.
            p.word = cmd_last_match()->abbrev ? cmd_last_match()->abbrev : "";
            // The tables hand out const records, but renaming writes name, width and polarity into
            // them.
            if (p.letter == 'w') p.record = const_cast<channel_record*>(p.keyword->channel);
        } else if (one_bit(p.keyword)) {
            p.record = const_cast<channel_record*>(p.keyword->channel);
        } else {
            raise_syntax_error_at_element();
        }
        skip_blanks();
        return p;
    }
    // Must come before the root lookup; otherwise a locked table keyword would be read as a T<n>
    // name and reported as a syntax error.
    if (interp().locked_seen) raise_command_locked();
    // A root channel: a trigger input by its name T<n>.
    const command_record* t = s.sub[crp_trigger];
    std::string word;
    if (!args_word_into(" <channel> ", word, 31, nullptr)) raise_syntax_error_at_element();
    word = upper(word);
    for (int i = 0; t && !t[i].at_end(); ++i) {
        const channel_keyword* k = keyword_param(&t[i]);
        if (!one_bit(k)) continue;
        // Goes through root_input so that a renamed trigger input still answers to its T<n>. Byte
        // columns give -1 and are passed over.
        const int n = root_input(names, *k->channel);
        if (n >= 0 && word == "T" + std::to_string(n)) {
            p.letter = name_letter_root;
            p.keyword = k;
            p.record = const_cast<channel_record*>(k->channel);
            skip_blanks();
            return p;
        }
    }
    raise_syntax_error_at_element();
}

// Words and groups are named from the typed word, as a group has no record. Other channels use
// their unchanging key and not the user name, for example "p.A0".
std::string full_name(const name_state& n, const picked_channel& p) {
    if (p.letter == 'w' || p.letter == 'g') return std::string(1, p.letter) + "." + p.word;
    return name_prefix_of_letter(p.letter) + key_name(n, p.letter, *p.record);
}

// Every path that alters names or definitions ends here. The flag asks for a rebuild later, the
// counter records that something changed, and the callback tells the windows at once; the callback
// is used without a check, so services must be set up before.
void note_change(name_state& n) {
    n.dirty = true;
    ++n.changes;
    n.services.windows_changed(n.services.context);
}

// The entry of a record, made with the record's defaults on first use.
name_entry& entry_for(name_state& n, char letter, channel_record* r) {
    // The snapshot has to be taken before anything is written to the record, as it is the only
    // copy of the defaults. The reference returned holds only until entries next grows or shrinks.
    if (name_entry* e = find_entry(n, r)) return *e;
    name_entry e;
    e.letter = letter;
    // No entry exists for the record yet, so key_name still reads the name from the record itself
    // here.
    e.key = key_name(n, letter, *r);
    e.record = r;
    std::memcpy(e.saved_name, r->name, sizeof e.saved_name);
    e.saved_width = r->width;
    e.saved_active_low = r->active_low;
    e.polarity = default_polarity(*r);
    n.entries.push_back(e);
    return n.entries.back();
}

// Writes the display name into the record.
void write_display(name_entry& e, const std::string& display) {
    // Clears the whole field first, so no tail of a longer old name stays behind; a text too long
    // for the field is cut with its NUL kept.
    std::memset(e.record->name, 0, sizeof e.record->name);
    std::snprintf(e.record->name, sizeof e.record->name, "%s", display.c_str());
    // The column grows for a long name but does not shrink below the saved width: saved 6 with
    // "p.CLOCK" gives 7, and going back to "p.A" gives 6 again.
    e.record->width = std::max<int32_t>(e.saved_width, int32_t(display.size()));
}

// A new name as typed, made into the user name of a channel of the letter:
// the prefix added when missing, upper case with the prefix in lower case.
std::string user_name_of(const std::string& typed, char letter) {
    const std::string prefix = name_prefix_of_letter(letter);
    std::string body = typed;
    // The prefix is compared without case and taken off before it is added again, so for 'p' both
    // "P.clk" and "clk" become "p.CLK". A root channel has no prefix and is just upper-cased.
    if (!prefix.empty() && upper(typed.substr(0, prefix.size())) == upper(prefix)) body = typed.substr(prefix.size());
    return prefix + upper(body);
}

// Reads the keys of the items of NAME.Word and the items of NAME.Group.
void read_items(channel_state& s, trace_item_list& list) {
    // The item parser needs a trace source, so a local one with just its kind set is passed for
    // the call. At most name_items_max items are asked for.
    trace_source analyzer;
    analyzer.kind = tsk_analyzer;
    parse_trace_list_items(s, &analyzer, 0, tim_define, list, name_items_max);
}

// An item with a key list, such as a word, is expanded up to channel_key_end; a one-bit item gives
// its own key. A multi-bit item without a list adds nothing. Order and duplicates are kept.
std::vector<int64_t> keys_of(const trace_item_list& list) {
    std::vector<int64_t> keys;
    for (const trace_list_item& i : list.items) {
        if (i.keys) {
            for (const int64_t* k = i.keys; *k != channel_key_end; ++k) keys.push_back(*k);
        } else if (i.size == 0) {
            keys.push_back(i.key);
        }
    }
    return keys;
}

// The definition name typed for NAME.Word/Group: prefix added, checked.
std::string definition_name(const std::string& typed, char letter) {
    const std::string name = user_name_of(typed, letter);
    // Called for its checks alone: a bad name raises here, and the centred text is not used.
    name_check_and_centre(name);
    return name;
}

// A definition of the same name, compared without case, is replaced in place, so it keeps its
// position in the store lines; a new one goes to the end.
void remember_definition(std::vector<name_definition>& list, name_definition d) {
    for (name_definition& o : list)
        if (upper(o.name) == upper(d.name)) {
            o = std::move(d);
            return;
        }
    list.push_back(std::move(d));
}

// Removes by name without regard to case; a name that is not there changes nothing.
void forget_definition(std::vector<name_definition>& list, const std::string& name) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const name_definition& d) { return upper(d.name) == upper(name); }),
               list.end());
}

// Puts the saved values back into the record but leaves the entry itself, which the caller must
// then remove. The record must still exist, as it is written through the pointer.
void apply_entry_defaults(name_entry& e) {
    std::memcpy(e.record->name, e.saved_name, sizeof e.saved_name);
    e.record->width = e.saved_width;
    e.record->active_low = e.saved_active_low;
}

}  // namespace

void name_state_reset(name_state& n) {
    // The callbacks are carried over the reset, because note_change and the rebuild call them
    // afterwards without a check.
    const name_services services = n.services;
    n = name_state{};
    n.services = services;
}

std::string name_prefix_of_letter(char letter) {
    if (letter == name_letter_root) return "";
    if (letter == 'D') return "dk.";
    // Lower-cases by adding 32, so the port table 'p' and the pattern table 'P' both give "p.";
    // the prefix alone does not identify the table.
    return std::string(1, char(letter >= 'A' && letter <= 'Z' ? letter + 32 : letter)) + ".";
}

// Null for an unknown letter, and callers also allow for a table that is not there.
const command_record* name_table_of_letter(const channel_state& s, char letter) {
    const int pos = letter_position(letter);
    return pos < 0 ? nullptr : s.sub[pos];
}

// The limit of 12 includes the prefix: "p." leaves 10 characters for the body and "dk." leaves 9.
// A name without prefix may have 1 to 10. A bare prefix, or a further '.' or '/' in the body,
// raises a syntax error. Some callers use just the check and drop the result.
std::string name_check_and_centre(const std::string& name) {
    size_t body = 0;
    if (name.size() >= 2 && name[1] == '.') body = 2;
    else if (name.size() >= 3 && name.compare(0, 3, "dk.") == 0) body = 3;
    const size_t len = name.size();
    const bool ok = body ? (len >= body + 1 && len <= size_t(name_text_max)) : (len >= 1 && len <= 10);
    if (!ok || name.find_first_of("./", body) != std::string::npos) raise_syntax_error_at_element();
    return centre(name);
}

name_channel_view name_channel_settings(const name_state& n, char letter, const channel_record& r) {
    name_channel_view v;
    v.key = key_name(n, letter, r);
    // Words, groups and pattern channels come out false here, and with that lose the polarity and
    // type columns in the window and the settings in the store lines.
    v.one_bit = lettered_one_bit_table(letter) && !r.keys && r.size == 0;
    v.polarity = default_polarity(r);
    v.display = name_prefix_of_letter(letter) + v.key;
    // The defaults above come from the record, and an entry overrides them. An entry without a
    // user name, made by a polarity or colour alone, leaves the channel unrenamed.
    if (const name_entry* e = find_entry(n, &r)) {
        if (!e->user.empty()) {
            v.display = e->user;
            v.renamed = true;
        }
        v.polarity = e->polarity;
        v.type = e->type;
        v.colour = e->colour;
    }
    return v;
}

// Lists words, groups, the single-channel tables and last the root channels. The window maps a
// selected line back to a channel by its index in this list, so the order and the filters must
// stay the same for drawing and selecting.
std::vector<name_listed_channel> name_collect_channels(const channel_state& s, const name_state& n) {
    std::vector<name_listed_channel> out;
    auto walk = [&](char letter) {
        // Tables whose hardware is absent are not listed.
        for (int i = 1; letter && !name_channel_tables[i].at_end(); ++i)
            if (name_channel_tables[i].value == uint32_t(uint8_t(letter)) && cmd_locked(name_channel_tables[i])) return;
        const command_record* t = name_table_of_letter(s, letter);
        for (int i = 0; t && !t[i].at_end(); ++i) {
            const command_record& c = t[i];
            if (cmd_inactive(c)) continue;
            const channel_keyword* k = keyword_param(&c);
            if (!k) continue;
            name_listed_channel l;
            l.letter = letter;
            if (letter == 'w' || letter == 'g') {
                // Rows of the word and group tables without a definition are left out.
                if (!k->defined) continue;
                l.name = std::string(1, letter) + "." + (c.abbrev ? c.abbrev : "");
                l.word = letter == 'w';
                l.group = letter == 'g';
                l.record = letter == 'w' ? k->channel : nullptr;
            } else {
                if (!one_bit(k)) continue;
                // The root table also holds byte columns, which have no trigger input number and
                // cannot be named.
                if (letter == name_letter_root && root_input(n, *k->channel) < 0) continue;
                l.record = k->channel;
                l.name = name_prefix_of_letter(letter) + key_name(n, letter, *k->channel);
            }
            out.push_back(l);
        }
    };
    for (char letter : name_letters) walk(letter);
    walk(name_letter_root);
    return out;
}

// --- the commands ---------------------------------------------------------------

void name_root(channel_state& s, name_state& n, const channel_hardware& hw) {
    (void)n;
    if (!s.build) select_channel_tables_for_probe(s);
    // Starts from an open table, so word, group and node stay usable and no lock of an earlier
    // hardware state remains. name_collect_channels reads these locks too, so they also decide
    // which tables are listed.
    cmd_table_unlock_all(name_channel_tables);
    const auto lock = [](int position, bool on) { cmd_table_set_locked_at(name_channel_tables, position, on ? 1 : 0); };
    lock(nct_port, !hw.port_analyzer);
    // Open with either the port analyzer or the SX probe, but closed whenever flag_400 is set.
    lock(nct_ext, (!hw.port_analyzer && !hw.sx_probe) || n.flag_400);
    lock(nct_soc, !hw.sx_probe);
    lock(nct_kordian, !hw.kordian);
    lock(nct_dorvak, !hw.dorvak_unit);
    lock(nct_pattern, !hw.sx_pattern && !n.pattern_unit);
}

// Parses and checks all arguments before it changes anything, so a syntax error or a preview
// leaves names and selection as they were. With select_only it just makes the channel current.
void name_set_command(channel_state& s, name_state& n, bool select_only) {
    const picked_channel p = read_channel(s, n);
    std::string typed;
    int polarity = -1, type = -1, colour = -1;
    if (!select_only) {
        char c = skip_blanks();
        // A sign in this place is a polarity and not the start of a name, so the name is skipped.
        if (c && c != '+' && c != '-') {
            args_word_into(" <name>  ", typed, name_text_max + 1, nullptr);
        }
        // Where this is false, signs and keywords are not read here, and what is left of the line
        // is for args_end to judge.
        const bool settings = lettered_one_bit_table(p.letter) && p.record && !p.record->keys;
        c = skip_blanks();
        if ((c == '+' || c == '-') && settings) {
            polarity = c == '-' ? np_minus : np_plus;
            ++interp().scan;
            skip_blanks();
        }
        if (settings && skip_blanks()) {
            // The locks stay in the table from one command to the next, and reading a type locks
            // all types, so each command must open the table before it sets its own locks.
            cmd_table_unlock_all(name_type_keywords);
            const bool f400 = n.flag_400;
            // The edge types are open for 'k' channels only and SYNC for 'x' only; flag_400 locks
            // all five types, leaving just the colours.
            cmd_table_set_locked_at(name_type_keywords, ntp_falling, (p.letter != 'k' || f400) ? 1 : 0);
            cmd_table_set_locked_at(name_type_keywords, ntp_rising, (p.letter != 'k' || f400) ? 1 : 0);
            cmd_table_set_locked_at(name_type_keywords, ntp_sync, (p.letter != 'x' || f400) ? 1 : 0);
            cmd_table_set_locked_at(name_type_keywords, ntp_transient, f400 ? 1 : 0);
            cmd_table_set_locked_at(name_type_keywords, ntp_no_transient, f400 ? 1 : 0);
            // Two rounds allow one type and then one colour: for "SYNC RED" the first round stores
            // the type and locks the types, and the second finds bit 0x10 and stores the colour.
            for (int round = 0; round < 2 && skip_blanks(); ++round) {
                if (!args_match_keyword(name_type_keywords, match_like_command)) {
                    if (interp().locked_seen) raise_command_locked();
                    raise_syntax_error_at_element();
                }
                parse_set_matched_record(cmd_last_match());
                const uint32_t v = cmd_last_match()->value;
                if (v & 0x10) {
                    colour = int(v & 0xF);
                    break;  // nothing follows a colour
                }
                if (type >= 0) raise_syntax_error_at_element();
                type = int(v);
                // After a type only a colour.
                for (int i = ntp_transient; i <= ntp_sync; ++i) cmd_table_set_locked_at(name_type_keywords, i, 1);
            }
        }
    }
    // The new name: a trailing '-' sets the polarity.
    std::string user;
    if (!typed.empty()) {
        // Words and groups have no user name; they are made and removed by their own commands.
        if (p.letter == 'w' || p.letter == 'g') raise_syntax_error_at_element();
        // "clk-" gives the name "clk" with minus polarity, even if a "+" follows later on the
        // line. Tables without polarity just lose the sign.
        if (typed.back() == '-') {
            typed.pop_back();
            if (lettered_one_bit_table(p.letter)) polarity = np_minus;
        }
        user = user_name_of(typed, p.letter);
        name_check_and_centre(user);
    }
    // Everything above only parses; the state is changed below this point, so a preview must leave
    // here.
    if (args_end() == exec_preview) return;

    n.current = full_name(n, p);
    n.current_letter = p.letter;
    n.current_record = p.record;
    if (select_only) return;
    if (typed.empty() && polarity < 0 && type < 0 && colour < 0) {
        // Nothing but the channel: its Change Name dialog.
        name_set_dialog(s, n);
        return;
    }
    // entry_for writes through the record, so it must not be reached without one.
    if (p.letter == 'w' || p.letter == 'g' || !p.record) return;
    // The key T<n> is passed and not the present name, because it stays the same however often the
    // channel is renamed.
    if (p.letter == name_letter_root && !user.empty())
        rename_trigger_channel(s, key_name(n, p.letter, *p.record).c_str(), user.c_str());
    name_entry& e = entry_for(n, p.letter, p.record);
    // Without a new name the earlier user name stays, so polarity or colour can be changed alone.
    if (!user.empty()) {
        e.user = user;
        write_display(e, user);
    }
    if (lettered_one_bit_table(p.letter)) {
        if (polarity >= 0) {
            // Kept twice on purpose: the entry serves the window and the store lines, and
            // active_low carries the polarity in the channel record.
            e.polarity = uint8_t(polarity);
            e.record->active_low = uint8_t(polarity == np_minus ? 1 : 0);
        }
        if (type >= 0) e.type = uint8_t(type);
        if (colour >= 0) e.colour = uint8_t(colour);
    }
    note_change(n);
}

namespace {

// Serves both commands in three ways: no name opens an empty dialog, a name without items opens
// the dialog on that name, and a name with items defines it at once.
void word_or_group(channel_state& s, name_state& n, char letter) {
    std::string typed;
    args_word_into(letter == 'w' ? " <word>  " : " <group> ", typed, name_text_max, nullptr);
    std::string name;
    if (!typed.empty()) name = definition_name(typed, letter);
    trace_item_list list;
    if (!name.empty()) read_items(s, list);
    if (args_end() == exec_preview) return;
    if (name.empty()) {
        name_define_dialog(s, n, std::string(1, letter) + ".");
        return;
    }
    if (list.items.empty()) {
        n.current = name;
        n.current_letter = letter;
        n.current_record = nullptr;
        name_define_dialog(s, n, name);
        return;
    }
    // Two characters can be cut blindly, as definition_name has put "w." or "g." in front.
    const std::string bare = name.substr(2);
    name_definition d;
    d.name = name;
    if (letter == 'w') {
        d.keys = keys_of(list);
        for (int64_t k : d.keys) {
            const keyed_name kn = channel_of_key(s, k);
            // Members are kept as text for the store lines and the window. A key that belongs to
            // no listed channel is written as its decimal number.
            d.members.push_back(kn.record ? item_text(s, n, kn.letter, *kn.record) : std::to_string(k));
        }
        // Raises before the definition is remembered, so a failed one does not show up in the
        // store lines.
        if (!define_word(s, bare, d.keys)) raise_memory_overflow();
        remember_definition(n.words, d);
    } else {
        for (const trace_list_item& i : list.items) {
            const channel_record* r = i.template_ ? i.template_ : nullptr;
            // Items without a channel record cannot be a group member and are dropped without a
            // message.
            if (!r) continue;
            d.items.push_back(r);
            d.members.push_back(letter_of_record_text(s, n, r));
        }
        if (!define_group(s, bare, d.items)) raise_memory_overflow();
        remember_definition(n.groups, d);
    }
    n.current = name;
    n.current_letter = letter;
    n.current_record = nullptr;
    note_change(n);
    // A dialog already open is brought to the new definition; a closed one is not opened.
    if (name_define_dialog_open()) name_define_dialog(s, n, name);
}

}  // namespace

void name_word_command(channel_state& s, name_state& n) { word_or_group(s, n, 'w'); }
void name_group_command(channel_state& s, name_state& n) { word_or_group(s, n, 'g'); }

// Words and groups are removed, while a hardware channel cannot be, so for it deleting means going
// back to its defaults. The channel becomes the current one in each case.
void name_delete_command(channel_state& s, name_state& n) {
    const picked_channel p = read_channel(s, n);
    if (args_end() == exec_preview) return;
    if (p.letter == 'w') {
        delete_words(s, p.word.c_str());
        forget_definition(n.words, "w." + p.word);
    } else if (p.letter == 'g') {
        delete_groups(s, p.word.c_str());
        forget_definition(n.groups, "g." + p.word);
    } else {
        name_reset_channel(s, n, p.letter, p.record);
    }
    n.current = full_name(n, p);
    n.current_letter = p.letter;
    n.current_record = p.record;
    note_change(n);
}

// With a channel, only that one goes back to its defaults; without an argument all names, words
// and groups go. A word or group given here is made current but not deleted.
void name_reset_command(channel_state& s, name_state& n) {
    if (skip_blanks()) {
        const picked_channel p = read_channel(s, n);
        if (args_end() == exec_preview) return;
        if (p.letter != 'w' && p.letter != 'g') name_reset_channel(s, n, p.letter, p.record);
        n.current = full_name(n, p);
        n.current_letter = p.letter;
        n.current_record = p.record;
        note_change(n);
        return;
    }
    if (args_end() == exec_preview) return;
    reset_name_definitions(s, n);
}

void name_reset_channel(channel_state& s, name_state& n, char letter, const channel_record* r) {
    (void)letter;
    if (!r) return;
    auto it = std::find_if(n.entries.begin(), n.entries.end(), [&](const name_entry& e) { return e.record == r; });
    // A channel without an entry was never changed, so there is nothing to put back.
    if (it == n.entries.end()) return;
    if (it->letter == name_letter_root && !it->user.empty()) {
        // strnlen bounds the length by the field, in case a saved name fills it without a NUL.
        const std::string own(it->saved_name, strnlen(it->saved_name, sizeof it->saved_name));
        rename_trigger_channel(s, it->key.c_str(), own.size() > 2 ? own.substr(2).c_str() : own.c_str());
    }
    // The record must be restored while the entry still holds the saved values; erasing first
    // would lose them.
    apply_entry_defaults(*it);
    n.entries.erase(it);
}

void reset_name_definitions(channel_state& s, name_state& n) {
    while (!n.entries.empty()) {
        // A copy is needed because name_reset_channel erases the entry while its fields are in
        // use. Each pass removes one entry, which ends the loop.
        const name_entry e = n.entries.back();
        name_reset_channel(s, n, e.letter, e.record);
    }
    delete_words(s, nullptr);
    delete_groups(s, nullptr);
    n.words.clear();
    n.groups.clear();
    note_change(n);
}

void name_forget_before_rebuild(channel_state& s, name_state& n) {
    (void)s;
    // Must run while the old channel records still exist, since the entries point to them.
    // Afterwards no entry or current record refers to a record that a rebuild may replace.
    for (name_entry& e : n.entries) apply_entry_defaults(e);
    n.entries.clear();
    n.words.clear();
    n.groups.clear();
    n.current.clear();
    n.current_record = nullptr;
    note_change(n);
}

// Does the costly rebuild once for any number of changes; returns 1 when it was done and 0 when
// nothing was pending.
int apply_pending_name_changes(channel_state& s, name_state& n) {
    if (!n.dirty) return 0;
    // Every name ends in a comma, the last one too, with words and groups before the single
    // channels, as in "w.BUS,p.CLK,".
    n.list_text.clear();
    for (const name_listed_channel& c : name_collect_channels(s, n)) {
        if (c.record && !c.word) n.list_text += name_channel_settings(n, c.letter, *c.record).display;
        else n.list_text += c.name;
        n.list_text += ',';
    }
    // Cleared before the callback, so a change made during the rebuild marks the state again and
    // is not lost.
    n.dirty = false;
    n.services.rebuild_configurations(n.services.context);
    return 1;
}

// --- store and window -------------------------------------------------------------

std::vector<std::string> name_store_lines(const channel_state& s, const name_state& n) {
    // The reset comes first so that a replay starts from the defaults, which is why unchanged
    // channels need no line.
    std::vector<std::string> lines{"NAME.RESET"};
    // Indexed by the type and colour values, so the order must follow them. The default type and
    // colour are empty texts and are not written.
    static const char* const types[] = {"", "", " SYNC", " NOTRANSIENT", " FALLINGTRANSIENT", " RISINGTRANSIENT"};
    static const char* const colours[] = {"", " RED", " MARK"};
    for (const name_listed_channel& c : name_collect_channels(s, n)) {
        if (c.word || c.group || !c.record) continue;
        const name_entry* e = find_entry(n, c.record);
        if (!e) continue;
        const name_channel_view v = name_channel_settings(n, c.letter, *c.record);
        // An entry may exist with all values back at their defaults; such a channel is not written
        // unless it has a user name.
        const bool settings_changed =
            v.one_bit && (v.polarity != default_polarity(*c.record) || v.type != nt_transient || v.colour != nc_normal);
        if (e->user.empty() && !settings_changed) continue;
        const std::string table =
            c.letter == name_letter_root ? "" : c.letter == 'D' ? "DK." : std::string(1, char(c.letter & ~0x20)) + ".";
        const std::string prefix = name_prefix_of_letter(c.letter);
        std::string l = "NAME.SET " + table + e->key + " ";
        // A comma holds the place of the name when just the settings changed. With key "3" and
        // user name "x.CLK" the line starts "NAME.SET X.3 X.CLK", the lower-case prefix being
        // replaced by the table's.
        l += e->user.empty() ? std::string(",") : table + e->user.substr(prefix.size());
        if (v.one_bit) {
            if (v.polarity == np_minus) l += " -";
            else if (default_polarity(*c.record) == np_minus) l += " +";  // so that a replay keeps "+"
            if (v.type < 6) l += types[v.type];
            if (v.colour < 3) l += colours[v.colour];
        }
        lines.push_back(l);
    }
    for (const name_definition& d : n.words) {
        std::string l = "NAME.WORD " + d.name;
        for (const std::string& m : d.members) l += " " + m;
        lines.push_back(l);
    }
    // Groups follow the words because a group can have a word as a member, and the word must be
    // defined first when the lines are replayed.
    for (const name_definition& d : n.groups) {
        std::string l = "NAME.GROUP " + d.name;
        for (const std::string& m : d.members) l += " " + m;
        lines.push_back(l);
    }
    lines.push_back("");
    return lines;
}

std::vector<std::string> name_window_lines(const channel_state& s, const name_state& n,
                                           std::vector<uint8_t>* colours) {
    static const char* const types[] = {"", " Transient", " Sync", " NoTransient", " FallingTransient",
                                        " RisingTransient"};
    std::vector<std::string> lines{"         pin" + std::string("name        ") + "pol" + " configuration"};
    if (colours) colours->assign(1, nc_normal);
    const auto find_def = [](const std::vector<name_definition>& list, const std::string& name) -> const name_definition* {
        for (const name_definition& d : list)
            if (upper(d.name) == upper(name)) return &d;
        return nullptr;
    };
    for (const name_listed_channel& c : name_collect_channels(s, n)) {
        std::string l;
        uint8_t colour = nc_normal;
        if (c.word || c.group) {
            l = right12(c.word ? "word" : "group") + centre(c.name);
            const name_definition* d = find_def(c.word ? n.words : n.groups, c.name);
            // A word or group in the tables without a remembered definition is shown with its name
            // alone.
            if (d)
                for (const std::string& m : d->members) l += " " + m;
        } else {
            const name_channel_view v = name_channel_settings(n, c.letter, *c.record);
            l = right12(c.name) + centre(v.display);
            if (v.one_bit) {
                l += v.polarity == np_minus ? " - " : " + ";
                if (!n.flag_400 && v.type < 6) l += types[v.type];
            } else {
                l += "   ";
            }
            colour = v.colour;
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        lines.push_back(l);
        if (colours) colours->push_back(colour);
    }
    return lines;
}

namespace {

// One for each open window, owned by it and freed in close_view. It only borrows the two states,
// which must outlive the window.
struct name_view {
    channel_state* s;
    name_state* n;
    int selected = -1;  // line of the list
};

// The window's private area holds a single pointer to the view, so there are two levels to follow.
name_view* view_of(window_record* w) { return w->priv ? *static_cast<name_view**>(w->priv) : nullptr; }

void close_view(window_record* w) {
    delete view_of(w);
    // With the slot cleared, a later draw or event finds no view and returns 0 instead of using
    // freed memory.
    if (w->priv) *static_cast<name_view**>(w->priv) = nullptr;
}

// The attribute sits above the low byte, so it can be combined with ' ' to make the blank cell
// that fills the rest of a line.
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;
constexpr window_cell attr_red = 0x0200;
constexpr window_cell attr_mark = 0x0400;

int draw(window_record* w) {
    name_view* v = view_of(w);
    if (!v) return 0;
    std::vector<uint8_t> colours;
    const std::vector<std::string> lines = name_window_lines(*v->s, *v->n, &colours);
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(lines[0].data(), int(lines[0].size()));
    win_clear_to_eol(attr_header | ' ');
    // Rows count from 0 within this region, so line i of the list is written at i - 1 and the
    // heading stays put when the list scrolls.
    win_select_region(region_scroll_all);
    int width = int(lines[0].size());
    for (size_t i = 1; i < lines.size(); ++i) {
        // Channels coloured Red or Mark: their lines in those attributes.
        const window_cell a = colours[i] == nc_red ? attr_red : colours[i] == nc_mark ? attr_mark : attr_plain;
        out_attribute(a);
        out_position(0, int(i - 1));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(a | ' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_attribute(attr_plain);
    // Clears the rows below the last line, where a longer earlier list may still show.
    out_position(0, int(lines.size() - 1));
    win_clear_to_region_bottom();
    // The heading does not count towards the scrollable height, but its length does count towards
    // the width.
    w->content_height = int(lines.size() - 1);
    w->content_width = width;
    return 1;
}

// A double selection opens the line's dialog through its NAME command.
int event(window_record* w, int code) {
    name_view* v = view_of(w);
    if (!v) return 0;
    switch (code) {
    case 2:
        v->selected = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        return 1;
    case 4: {
        // Collected anew, as the channels may have changed since the line was selected; the index
        // then applies to the present list.
        const std::vector<name_listed_channel> list = name_collect_channels(*v->s, *v->n);
        if (v->selected < 0 || size_t(v->selected) >= list.size()) return 1;
        const name_listed_channel& c = list[size_t(v->selected)];
        std::string command;
        // Without items the command opens the definition dialog on this name.
        if (c.word) command = "NAME.WORD " + c.name;
        else if (c.group) command = "NAME.GROUP " + c.name;
        else command = "NAME.S " + c.name;
        cmd_execute_in_window_device(command.c_str());
        return 1;
    }
    default: return 0;
    }
}

constexpr command_record list_menu[] = {
    cmd_header(),
    menu_command("[:removeall]Delete", "name.res"),
    menu_command("[:save]Store...", "STOre * NAME"),
    menu_command("[:namenew]Word...", "NAME.WORD"),
    menu_command("[:namenew]Group...", "NAME.GROUP"),
    menu_command("[:pod]Pods...", "POD"),
    cmd_end(),
};
constexpr local_menu_tables list_menus{{list_menu, local_menu_declared_state}, {}, nullptr};

}  // namespace

void name_list_window(channel_state& s, name_state& n) {
    if (args_end() == exec_preview) return;
    if (!s.build) select_channel_tables_for_probe(s);
    // Asks for private room for one pointer, which the next steps fill with the view; on failure
    // nothing has been allocated yet.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(name_view*));
    if (!w) return;
    *static_cast<name_view**>(w->priv) = new name_view{&s, &n, -1};
    w->on_draw = draw;
    w->on_close = close_view;
    w->on_window_event = event;
    w->local_menu = &list_menus;
    w->update_flags |= wu_live;
    draw(w);
    win_output_done();
}

// Proposes the name after one that ends in a digit: "D7" gives "D8" and "D19" gives "D20". An
// empty name or one without a final digit gives no proposal.
std::string name_next_proposal(const std::string& name) {
    if (name.empty()) return "";
    const char last = name.back();
    if (last < '0' || last > '9') return "";
    std::string t = name;
    if (last != '9') {
        t.back() = char(last + 1);
        return t;
    }
    // Carries into the digit before the last when that is 0 to 8, so the length stays the same.
    if (t.size() >= 2 && t[t.size() - 2] >= '0' && t[t.size() - 2] <= '8') {
        t[t.size() - 2] = char(t[t.size() - 2] + 1);
        t.back() = '0';
        return t;
    }
    // Without a digit to carry into, the name grows by one character: "D9" becomes "D10".
    t.pop_back();
    return t + "10";
}

}  // namespace ksx

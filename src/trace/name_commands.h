// NAME: user names of the analyser channels, the polarity, transient type
// and colour of one-bit probe channels, and the words (several bits read as
// one value, "w.") and groups (lists of channels, "g.") defined on them.
//
// The channels themselves are the records of the channel tables
// (channel_tables.h); NAME writes a renamed channel's display name into its
// record and keeps, per changed channel, what it needs to give the record
// its defaults back (`name_entry`). Words and groups live in the channel
// build; NAME keeps their definitions too, so that the store writer can
// write them and so that a rebuild of the tables can re-enter them.
//
// Every change sets `dirty`; the trace views call
// `apply_pending_name_changes` before they show channel names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/channel_tables.h"

namespace ksx {

enum name_polarity : uint8_t { np_plus = 0, np_minus = 1 };
enum name_transient : uint8_t {
    nt_transient = 1,
    nt_sync = 2,
    nt_no_transient = 3,
    nt_falling = 4,
    nt_rising = 5,
};
enum name_colour : uint8_t { nc_normal = 0, nc_red = 1, nc_mark = 2 };

// The tables of NAME by letter: 0 is the root (the trigger inputs T0-T15),
// 'D' DORVAK ("dk."), the others their letter in lower case as prefix.
constexpr char name_letter_root = 0;

// One channel that NAME has changed.
struct name_entry {
    char letter = 0;
    std::string key;              // the key name without prefix
    channel_record* record = nullptr;
    std::string user;             // with its prefix; empty when not renamed
    char saved_name[16] = {};     // the record's name before the first change
    int32_t saved_width = 0;
    uint8_t saved_active_low = 0;
    uint8_t polarity = np_plus;
    uint8_t type = nt_transient;
    uint8_t colour = nc_normal;
};

// A word or a group as NAME.WORD and NAME.GROUP defined it: its name with
// the prefix and its members as typed names (channels by key name with
// their prefix, words by name).
struct name_definition {
    std::string name;
    std::vector<std::string> members;
    std::vector<int64_t> keys;                      // a word's keys
    std::vector<const channel_record*> items;       // a group's items
};

// What NAME needs of the other units: the configurations built from channel
// names (PORT method, Dravonel probe, logic-analyser probe) and the repaint
// of the windows that show names. The defaults do nothing.
struct name_services {
    void* context = nullptr;
    void (*rebuild_configurations)(void* context) = [](void*) {};
    void (*windows_changed)(void* context) = [](void*) {};
};

struct name_state {
    std::vector<name_entry> entries;
    std::vector<name_definition> words, groups;
    bool dirty = false;
    std::string list_text;
    // Incremented by every change of the channel definitions (the views'
    // channel-definitions-changed bit).
    uint32_t changes = 0;
    // The current NAME record: its full name with prefix, its table letter
    // and record (null for words and groups).
    std::string current;
    char current_letter = 0;
    const channel_record* current_record = nullptr;
    name_services services;
    // Hardware the availability rules read.
    bool flag_400 = false;
    bool pattern_unit = false;
};

void name_state_reset(name_state& n);

// The prefix of a table letter ("p.", "dk.", "" for the root).
std::string name_prefix_of_letter(char letter);
// The built keyword table of a letter (null when the build has none).
const command_record* name_table_of_letter(const channel_state& s, char letter);

// Checks a name and returns it centred in 12 columns; raises
// "##cbf_serror" when it breaks the name rules.
std::string name_check_and_centre(const std::string& name);

// The display name a channel has now, its key name, and its settings (the
// defaults for a channel NAME has not changed).
struct name_channel_view {
    std::string key;       // without prefix
    std::string display;   // with prefix
    bool renamed = false;
    bool one_bit = false;  // a one-bit channel of a lettered table
    uint8_t polarity = np_plus;
    uint8_t type = nt_transient;
    uint8_t colour = nc_normal;
};
name_channel_view name_channel_settings(const name_state& n, char letter, const channel_record& r);

// Every channel of the NAME tables in table order (words and groups first
// by their tables' place): letter and record (null for words and groups,
// whose name is given).
struct name_listed_channel {
    char letter = 0;
    const channel_record* record = nullptr;
    std::string name;  // words and groups: their name with prefix
    bool word = false, group = false;
};
std::vector<name_listed_channel> name_collect_channels(const channel_state& s, const name_state& n);

// --- the commands (run by the handlers of name_tables.h on the current line) -------

void name_root(channel_state& s, name_state& n, const channel_hardware& hw);
void name_set_command(channel_state& s, name_state& n, bool select_only);
void name_word_command(channel_state& s, name_state& n);
void name_group_command(channel_state& s, name_state& n);
void name_delete_command(channel_state& s, name_state& n);
void name_reset_command(channel_state& s, name_state& n);
void name_list_window(channel_state& s, name_state& n);

// A channel back to its default name and settings.
void name_reset_channel(channel_state& s, name_state& n, char letter, const channel_record* r);
// Every channel to its defaults, every word and group deleted.
void reset_name_definitions(channel_state& s, name_state& n);
// Before the channel tables are rebuilt: the records get their own names
// back and NAME forgets them (the generated tables are replaced).
void name_forget_before_rebuild(channel_state& s, name_state& n);
// 0 when nothing was pending; otherwise rebuilds the list text, clears the
// flag and has the configurations that use channel names rebuilt.
int apply_pending_name_changes(channel_state& s, name_state& n);

// The STOre lines of NAME.
std::vector<std::string> name_store_lines(const channel_state& s, const name_state& n);
// The lines of the NAME list window (the header line first) and whether
// each is coloured (0 normal, 1 red, 2 mark).
std::vector<std::string> name_window_lines(const channel_state& s, const name_state& n,
                                           std::vector<uint8_t>* colours = nullptr);

// The Change Name dialog's proposal for the next channel's name after a
// name was set: a trailing digit counted up ("DATA9" -> "DATA10", "D19" ->
// "D20"), empty for a name without a trailing digit.
std::string name_next_proposal(const std::string& name);

}  // namespace ksx

// The help database "help.ksx": what the PDF manuals of the online help
// contain. Its first line and member directory are read at start-up; the
// file list, the content tree, the keyword index, the topic links and the
// message list are members read on demand into the lists below. The
// devices register filter patterns that restrict the lists to the manuals
// of the configured hardware. Links, messages and bookmarks are found
// through open-addressing hash tables that are sized once.
//
// The module never draws and never talks to the viewer itself: it sends the
// viewer requests through the screen messages 70, 71, 73 and 75.
//
// Reading is split in two: the parsers below work on bytes (a member's text,
// a line) and are what the fuzz target drives; help_io reads ranges and
// lines of the file (or of a text held in memory, for tests).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// The help system's state.
enum : int {
    help_state_none = 0,       // no help available
    help_state_manual = 1,     // only the older manual file (help_manual.h)
    help_state_lists = 2,      // the file list is loaded; other lists on demand
    help_state_directory = 3,  // the member directory was read
};

inline constexpr const char* help_db_name = "help.ksx";
inline constexpr int help_member_name_max = 254;
inline constexpr int help_level_max = 19;
inline constexpr int help_filters_max = 20;
inline constexpr int help_filter_size_max = 254;
inline constexpr int help_reference_tables_max = 255;
// Hash-table sizes (primes) and the fixed probe step.
inline constexpr uint32_t help_link_slots = 44257;
inline constexpr uint32_t help_message_slots = 32779;
inline constexpr uint32_t help_bookmark_slots = 32779;
inline constexpr uint32_t help_probe_step = 9337;
inline constexpr int help_probe_max = 49;
// Key skips of the hash function: link keys begin with one fixed character,
// message keys with up to two.
enum : int { help_skip_bookmark = 0, help_skip_link = 1, help_skip_message = 2 };

struct help_member {
    std::string name;
    int64_t offset = -1;
    int64_t size = -1;
    int64_t count = 0;
    int file_index = 0;  // page members: the manual they are a text copy of
};

struct help_file_entry {
    std::string name, title, tag, category;
    int start_page = 0;
    int64_t size = 0;
    int64_t date = 0;
    int pages = 0;
    bool filter = true;
    bool exists = false;
};

struct help_content_node {
    int level = 0;
    int file = -1;
    std::string destination, title, category;
    int parent = -1;
    int children = 0;
    bool visible = false;
    bool match = true;
    int bookmark = -1;
};

// Display colours of index entries by type.
enum : uint32_t {
    help_colour_basic = 0x6400,
    help_colour_command = 0x6200,
    help_colour_function = 0x6600,
};

struct help_index_entry {
    std::string name, text, type, destination, category;
    int file = -1;
    uint32_t colour = 0;
    int bookmark = -1;
};

// A topic link or a message: the key and the byte position of its line.
struct help_keyed_line {
    std::string key;
    int64_t position = 0;
};

// An open-addressing table of record indexes (-1 empty).
struct help_hash_table {
    std::vector<int32_t> slots;
    void create(uint32_t size) { slots.assign(size, -1); }
    bool exists() const { return !slots.empty(); }
};

// Index modes (help window and HELP.Index).
enum : int {
    help_index_all = 0,
    help_index_commands = 1,
    help_index_functions = 2,
    help_index_basic = 3,
};

struct help_db_state {
    int state = help_state_none;
    std::string help_dir;  // ends with '/'
    int line_end = '\n';
    std::vector<help_member> members;
    int dir_member = -1, index_member = -1, short_index_member = -1, filelist_member = -1, error_member = -1,
        links_member = -1;
    // The lists.
    bool files_loaded = false, content_loaded = false, index_loaded = false, links_loaded = false,
         messages_loaded = false;
    std::vector<help_file_entry> files;
    std::vector<help_content_node> content;
    std::vector<help_index_entry> index;
    std::vector<help_keyed_line> links, messages;
    help_hash_table link_table, message_table;
    // Filters and registered tables.
    std::vector<std::string> filters;
    std::string filter_text;
    bool use_filter = true;
    int index_mode = help_index_commands;
    bool short_index = false;
    std::vector<const command_record*> command_tables;
    std::vector<const command_record*> reference_tables;
    // Switches of the HELP group.
    bool check_update = false;
    bool diag = false;
    // Tests and the fuzz target read the database from memory.
    const std::string* memory = nullptr;
    // Set when a loader changed a list the window shows.
    bool redraw = false;
};

help_db_state& help_db();
void help_db_reset();

// --- parsers over bytes --------------------------------------------------------

// The quoted fields of a list line: texts in double quotes, each separated
// from the next by a comma. False when fewer than `need` fields are found
// or a separator does not begin with ','.
bool help_split_fields(std::string_view line, size_t need, std::vector<std::string>& out);
// A decimal number of a field (leading blanks and a sign allowed); `bad`
// when the text holds no digit.
int64_t help_field_number(const std::string& s, int64_t bad);
// Parses the first line and the member directory from the start of the
// file (text holds at least the directory). False: unusable.
bool help_parse_directory(std::string_view text, int64_t file_length, help_db_state& db);
bool help_parse_files(std::string_view member, help_db_state& db);
bool help_parse_content(std::string_view member, help_db_state& db);
bool help_parse_index(std::string_view member, help_db_state& db);
// The key of a link line (its first quoted field) and of a message line (the
// characters after the opening quote up to the next quote); false when the
// line has none.
bool help_link_key(std::string_view line, std::string& key);
bool help_message_key(std::string_view line, std::string& key);

// --- hash tables ------------------------------------------------------------------

uint32_t help_hash(std::string_view key, int skip, uint32_t size);
// The slot that holds the key's record, else the empty slot where it goes,
// else -1 (not found and no place). key_of(i) gives record i's key.
template <class KeyOf>
int help_hash_probe(const help_hash_table& t, std::string_view key, int skip, KeyOf key_of) {
    if (t.slots.empty()) return -1;
    const uint32_t size = uint32_t(t.slots.size());
    uint32_t slot = help_hash(key, skip, size);
    for (int n = 0; t.slots[slot] >= 0 && n < help_probe_max; ++n) {
        if (key_of(t.slots[slot]) == key) return int(slot);
        slot = (slot + help_probe_step) % size;
    }
    return t.slots[slot] < 0 ? int(slot) : -1;
}
int help_link_find(std::string_view key);
int help_message_find(std::string_view key);

// --- filters --------------------------------------------------------------------

// True when the list builders keep an item of this category; *matched is
// the pure match (every category matches while no pattern is registered).
bool help_filter_match(std::string_view category, bool* matched = nullptr);
void help_filter_add(const std::string& pattern);
void help_filter_delete(int n);
// A device's ';'-separated filter patterns (null: none) and its command
// table (null: none).
void help_register_filters(const char* filters, const command_record* table);
int help_add_reference_table(const command_record* table);

// --- reading the file ---------------------------------------------------------------

// Reads bytes of the database: from memory when help_db().memory is set,
// else through the file layer. Lines drop their CR and line end.
struct help_io {
    bool open();
    void close();
    int64_t length() const;
    bool read(int64_t offset, size_t n, std::string& out);
    // The line at pos (at most max characters); *next: the position behind it.
    bool line(int64_t pos, size_t max, std::string& out, int64_t* next = nullptr);
    ~help_io() { close(); }
    void* handle = nullptr;
    bool is_open = false;
};

// --- operations ----------------------------------------------------------------------

void help_startup();
// Takes over the filter patterns and command tables the devices registered
// (cli/help_files.h) that are not taken yet.
void help_sync_registered();
void help_ensure_loaded();
bool help_load_files();
bool help_load_content();
bool help_load_index();
bool help_load_links();
bool help_load_messages();
void help_reload_lists();
std::string help_file_path(const std::string& name);
// Opens manual `file` at the destination (70), or searches the text in it
// (71, with the manual's start page or the given page).
void help_open_file_at(int file, const std::string& destination);
void help_open_file_find(int file, const std::string& text, int page = -1);
int help_index_find(const std::string& text);
void help_index_open(const std::string& text);
void help_open_topic(const std::string& text);
void help_open_pdf(const std::string& text);
void help_report_unavailable();
// The update check: names of the manuals that are out of date.
std::vector<std::string> help_check_updates();
// Whether one manual file is up to date against its recorded size and date
// (the tail holds up to 128 bytes read from 100 bytes before the end).
bool help_manual_current(int64_t actual_size, std::string_view tail, const help_file_entry& e);
// Verbose line of HELP.DIAG.
void help_diag(const std::string& line);

}  // namespace ksx

/*
 * Reads a help database, one large file of named members, and answers lookups in it. Everything
 * shares the single g_help_db: help_startup parses the directory that gives each member's offset
 * and size, help_ensure_loaded then loads the manual list and the content tree, while index, links
 * and messages have their own loaders. The parsers drop or flag lines by the category filters, so
 * changing a filter reads the loaded lists again. Content and index entries refer to manuals by
 * position in db.files, so the manual list has to be loaded before them. The open functions turn
 * such an entry into a request to the screen to show the manual.
 */
#include "help/help_db.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/config.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/services.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "screen/area.h"
#include "screen/screen_requests.h"
#include "cli/args.h"
#include "cli/help_files.h"
#include "help/help_manual.h"

namespace ksx {

namespace {

// The one state that the functions here work on. Parsers take it as a parameter, but
// help_filter_match reads it directly, so a parser run on another state would still filter by this
// one.
help_db_state g_help_db;

// Tests, ignoring case, whether s starts with prefix; an empty prefix fits any text. The casts to
// unsigned char are needed because std::tolower is undefined for negative values, which plain char
// can give for bytes above 127.
bool ieq_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Blank-separated words of a directory line.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The lines of a member's text, without CR and line end.
template <class Fn>
void each_line(std::string_view text, Fn fn) {
    // The views handed to fn point into text, so they must not outlive it. A final line feed
    // yields no extra empty line, and fn returning false ends the walk early.
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view l = text.substr(i, j - i);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!fn(l)) return;
        i = j + 1;
    }
}

bool blank_line(std::string_view l) {
    return std::all_of(l.begin(), l.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Turns a file number from the database into an index of db.files, or -1 when it is out of range.
// With no manual list loaded every number becomes -1.
int file_index_of(int64_t v, const help_db_state& db) {
    return v >= 0 && v < int64_t(db.files.size()) ? int(v) : -1;
}

// The member's bytes; false when it cannot be read.
bool read_member(help_io& io, int member, std::string& out) {
    const help_db_state& db = g_help_db;
    if (member < 0 || size_t(member) >= db.members.size()) return false;
    const help_member& m = db.members[size_t(member)];
    if (m.offset < 0 || m.size < 0) return false;
    if (!io.read(m.offset, size_t(m.size), out)) return false;
    // help_io::read succeeds with fewer bytes at the end of the file, so a cut-off member is
    // caught only by comparing the length here.
    return int64_t(out.size()) == m.size;
}

// Builds the word from bytes, lowest first, so the result does not depend on the host's byte order
// or alignment. The caller must make sure that at + 4 lies within s.
uint32_t word_at(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Keeps the joined form in step with db.filters; each filter is followed by ';', so "AB*" and "CD"
// give "AB*;CD;". It has to run after every change of the list.
void filter_text_rebuild(help_db_state& db) {
    db.filter_text.clear();
    for (const std::string& p : db.filters) db.filter_text += p + ";";
}

bool help_break_requested() { return check_user_break() != 0; }

std::string config_system_file(const char* name) {
    std::string out;
    file_path_build(out, name, file_conventions().system_dir);
    return out;
}

}  // namespace

help_db_state& help_db() { return g_help_db; }

void help_db_reset() { g_help_db = help_db_state{}; }

void help_diag(const std::string& line) {
    if (g_help_db.diag) area_print(0, line.c_str());
}

// --- parsers -------------------------------------------------------------------

bool help_split_fields(std::string_view line, size_t need, std::vector<std::string>& out) {
    // Collects quoted fields parted by commas: "a" , "b" with need 2 gives a and b. Text before
    // the first quote, and between a comma and the next quote, is skipped. A quote cannot be part
    // of a field, since the next one always closes it.
    out.clear();
    size_t i = line.find('"');
    while (i != std::string_view::npos && out.size() < need) {
        const size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        out.emplace_back(line.substr(i + 1, close - i - 1));
        // Leaves before looking for a separator, so whatever follows the last needed field is
        // ignored and need not be well formed.
        if (out.size() == need) break;
        // The separator: a comma, then the next opening quote.
        size_t j = close + 1;
        while (j < line.size() && line[j] == ' ') ++j;
        if (j >= line.size() || line[j] != ',') return false;
        i = line.find('"', j + 1);
    }
    return out.size() >= need;
}

// Reads a decimal number after optional blanks and one sign; reading stops at the first other
// character, so "12ab" gives 12. Text without a digit gives bad, which lets callers choose between
// a default such as 0 and a marker such as -1.
int64_t help_field_number(const std::string& s, int64_t bad) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return bad;
    int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // The limit leaves room for any next digit: v at most (INT64_MAX - 9) / 10 means v * 10 +
        // 9 still fits. A longer number counts as bad instead of overflowing.
        if (v > (INT64_MAX - 9) / 10) return bad;
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

// Fills db.members from the header line and the n lines after it. A false result may leave members
// half filled; help_startup clears them in that case.
bool help_parse_directory(std::string_view text, int64_t file_length, help_db_state& db) {
    db.members.clear();
    db.dir_member = db.index_member = db.short_index_member = db.filelist_member = db.error_member =
        db.links_member = -1;
    std::vector<std::string_view> lines;
    each_line(text, [&](std::string_view l) {
        lines.push_back(l);
        return true;
    });
    if (lines.empty()) return false;
    const std::vector<std::string> head = words(lines[0]);
    if (head.size() < 4) return false;
    const int64_t length = help_field_number(head[2], -1);
    const int64_t n = help_field_number(head[3], -1);
    // The header carries the length of the whole database as its third word. Comparing it with the
    // real length turns away a file that was cut short or is something else.
    if (length != file_length || n <= 0) return false;
    if (int64_t(lines.size()) - 1 < n) return false;
    bool leading = true;
    for (int64_t k = 0; k < n; ++k) {
        const std::vector<std::string> f = words(lines[size_t(k + 1)]);
        // The members at the front, whose names start with '_', have a fourth word, the count of
        // lines that load_keyed relies on. The later page members need only three words.
        const size_t need = leading ? 4 : 3;
        if (f.size() < need) return false;
        help_member m;
        m.name = f[0].substr(0, help_member_name_max);
        m.offset = help_field_number(f[1], -1);
        m.size = help_field_number(f[2], -1);
        if (leading) m.count = help_field_number(f[3], 0);
        // An offset outside the file marks the whole member as absent, and a size running past the
        // end marks just the size. The offset is checked first because the size limit is computed
        // from it. Such a member keeps its place in the list, so the parse goes on.
        if (m.offset < 0 || m.offset > file_length) m.offset = m.size = -1;
        if (m.size < 0 || m.size > file_length - m.offset) m.size = -1;
        const int at = int(db.members.size());
        if (leading) {
            // The dot in each prefix keeps "_index." and "_indexs." apart. The stored numbers are
            // positions in db.members, which is why at is taken before the push below.
            if (ieq_prefix(m.name, "_dir.")) db.dir_member = at;
            else if (ieq_prefix(m.name, "_indexs.")) db.short_index_member = at;
            else if (ieq_prefix(m.name, "_index.")) db.index_member = at;
            else if (ieq_prefix(m.name, "_filelist.")) db.filelist_member = at;
            else if (ieq_prefix(m.name, "_error.")) db.error_member = at;
            else if (ieq_prefix(m.name, "_links.")) db.links_member = at;
        }
        // Cleared only after the line was handled, so the first member without '_' is itself still
        // read with four words.
        if (m.name.empty() || m.name[0] != '_') leading = false;
        db.members.push_back(std::move(m));
    }
    auto present = [&](int i) { return i >= 0 && db.members[size_t(i)].offset >= 0 && db.members[size_t(i)].size >= 0; };
    auto has_offset = [&](int i) { return i >= 0 && db.members[size_t(i)].offset >= 0; };
    // The database is usable only if these members can be read. The links member needs just an
    // offset because load_keyed reads it line by line by count, not by size; of the two index
    // members either one is enough.
    return present(db.dir_member) && present(db.filelist_member) && present(db.error_member) &&
           has_offset(db.links_member) && (present(db.index_member) || present(db.short_index_member));
}

bool help_parse_files(std::string_view member, help_db_state& db) {
    std::vector<help_file_entry> files;
    std::vector<std::string> f;
    bool ok = true;
    each_line(member, [&](std::string_view l) {
        if (blank_line(l)) return true;
        // The assignment does two jobs: it records the failure for the check after the walk, and
        // its value false stops each_line.
        if (!help_split_fields(l, 8, f)) return ok = false;
        help_file_entry e;
        e.name = f[0];
        e.title = f[1];
        e.tag = f[2];
        e.category = f[3];
        e.start_page = int(help_field_number(f[4], 0));
        e.size = help_field_number(f[5], 0);
        e.date = help_field_number(f[6], 0);
        e.pages = int(help_field_number(f[7], 0));
        files.push_back(std::move(e));
        return true;
    });
    if (!ok) return false;
    // Replaced only after every line was parsed, so a bad member leaves the earlier list as it
    // was.
    db.files = std::move(files);
    // Each page member's manual: the member name less its last three
    // characters is the start of the manual's name.
    for (help_member& m : db.members) {
        // Index 0 is also what a member keeps when no manual fits, so 0 does not prove a match.
        // For example "guide001" has the stem "guide", which fits a manual "guide.pdf"; if several
        // fit, the first in the list wins.
        m.file_index = 0;
        if (m.name.size() < 5 || m.name[0] == '_') continue;
        const std::string stem = m.name.substr(0, m.name.size() - 3);
        for (size_t i = 0; i < db.files.size(); ++i) {
            if (ieq_prefix(db.files[i].name, stem)) {
                m.file_index = int(i);
                break;
            }
        }
    }
    return true;
}

// Builds the content tree as a flat list in database order, in which parent is an index into the
// same list. Lines refused by the filter are left out before the parents are worked out, so no
// parent can point to a missing node.
bool help_parse_content(std::string_view member, help_db_state& db) {
    std::vector<help_content_node> nodes;
    std::vector<std::string> f;
    bool ok = true;
    each_line(member, [&](std::string_view l) {
        if (blank_line(l)) return true;
        if (!help_split_fields(l, 7, f)) return ok = false;
        help_content_node n;
        const int64_t level = help_field_number(f[0], -1);
        // The level is used below as an index into last, so a value outside 0 to help_level_max
        // must fail the parse here.
        if (level < 0 || level > help_level_max) return ok = false;
        n.level = int(level);
        n.file = file_index_of(help_field_number(f[1], -1), db);
        n.destination = f[2];
        n.title = f[3];
        n.category = f[5];
        bool matched = true;
        // With use_filter off the call returns true for every line, and matched still tells
        // whether the category fits. Such nodes stay in the tree with match false.
        if (!help_filter_match(n.category, &matched)) return true;
        n.match = matched;
        nodes.push_back(std::move(n));
        return true;
    });
    if (!ok) return false;
    // last[L] holds the parent for nodes of level L. It is set when the level rises, to the node
    // just before. Levels 0, 1, 1, 2, 1 give the parents -1, 0, 0, 2, 0, so node 0 ends with three
    // children. Level 0 can never be a rise, so its entry stays -1.
    int last[help_level_max + 1];
    std::fill(std::begin(last), std::end(last), -1);
    for (size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].level > nodes[i - 1].level) last[nodes[i].level] = int(i - 1);
        nodes[i].parent = last[nodes[i].level];
        if (nodes[i].parent >= 0) ++nodes[size_t(nodes[i].parent)].children;
    }
    // Only the top level shows at first, so every load of the tree, including one caused by a
    // filter change, folds it up again.
    for (help_content_node& n : nodes) n.visible = n.level == 0;
    db.content = std::move(nodes);
    return true;
}

bool help_parse_index(std::string_view member, help_db_state& db) {
    std::vector<help_index_entry> entries;
    std::vector<std::string> f;
    bool ok = true;
    static constexpr const char* mode_words[] = {"", "command", "function", "command !"};
    // The mask keeps the table access in range. Mode 0 has an empty word and keeps all entries;
    // the word "command" also keeps entries of type "command !", because only the start is
    // compared.
    const std::string_view mode_word = mode_words[db.index_mode & 3];
    each_line(member, [&](std::string_view l) {
        if (blank_line(l)) return true;
        if (!help_split_fields(l, 6, f)) return ok = false;
        if (!mode_word.empty() && !ieq_prefix(f[2], mode_word)) return true;
        if (!help_filter_match(f[4])) return true;
        help_index_entry e;
        e.name = f[0];
        e.text = f[1];
        e.type = f[2];
        // The longer word has to be tested first, since "command !" also starts with "command".
        // Its type is then stored as plain "command", so afterwards only the colour tells the two
        // apart.
        if (ieq_prefix(e.type, "command !")) {
            e.colour = help_colour_basic;
            e.type = "command";
        } else if (ieq_prefix(e.type, "command")) {
            e.colour = help_colour_command;
        } else if (ieq_prefix(e.type, "function")) {
            e.colour = help_colour_function;
        }
        e.destination = f[3];
        e.category = f[4];
        e.file = file_index_of(help_field_number(f[5], -1), db);
        entries.push_back(std::move(e));
        return true;
    });
    if (!ok) return false;
    db.index = std::move(entries);
    return true;
}

// Takes the first quoted text anywhere in the line as the key and refuses an empty one, unlike
// help_message_key, where the quote must be the very first character and an empty key passes.
bool help_link_key(std::string_view line, std::string& key) {
    const size_t open = line.find('"');
    if (open == std::string_view::npos) return false;
    const size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos || close == open + 1) return false;
    key.assign(line.substr(open + 1, close - open - 1));
    return true;
}

bool help_message_key(std::string_view line, std::string& key) {
    if (line.empty() || line[0] != '"') return false;
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return false;
    key.assign(line.substr(1, close - 1));
    return true;
}

// --- hash tables --------------------------------------------------------------------

uint32_t help_hash(std::string_view s, int k, uint32_t size) {
    const size_t len = s.size();
    if (len == 0 || size == 0) return 0;
    const auto sb = [&](size_t i) { return int32_t(static_cast<signed char>(s[i])); };
    // Bytes are taken as signed char on purpose of a fixed result: one above 127 counts as
    // negative on every platform, whatever the sign of plain char.
    uint32_t h = uint32_t(sb(len - 1) * 683 + int32_t(len) * 31);
    if (len < size_t(4 + k)) {
        h += uint32_t(sb(0));
    } else {
        h += word_at(s, size_t(k));
        // The word at 4 + k needs 8 + k bytes, hence the limit. The word from the middle is moved
        // back to len - 4 if it would otherwise run past the end.
        if (len > size_t(7 + k)) {
            h += word_at(s, size_t(4 + k));
            h += word_at(s, len - 4);
            h += word_at(s, len / 2 <= len - 4 ? len / 2 : len - 4);
        }
    }
    return h % size;
}

int help_link_find(std::string_view key) {
    const help_db_state& db = g_help_db;
    // The probe may return the free slot where the key would go, so a slot number alone is no hit;
    // the slot must also hold an entry. The result is an index into db.links. The skip value has
    // to be the one used while loading, or keys would be sought in the wrong slots.
    const int slot = help_hash_probe(db.link_table, key, help_skip_link,
                                     [&](int32_t i) -> std::string_view { return db.links[size_t(i)].key; });
    return slot >= 0 && db.link_table.slots[size_t(slot)] >= 0 ? db.link_table.slots[size_t(slot)] : -1;
}

int help_message_find(std::string_view key) {
    const help_db_state& db = g_help_db;
    const int slot = help_hash_probe(db.message_table, key, help_skip_message,
                                     [&](int32_t i) -> std::string_view { return db.messages[size_t(i)].key; });
    return slot >= 0 && db.message_table.slots[size_t(slot)] >= 0 ? db.message_table.slots[size_t(slot)] : -1;
}

// --- filters --------------------------------------------------------------------------

bool help_filter_match(std::string_view c, bool* matched) {
    const help_db_state& db = g_help_db;
    bool m = db.filters.empty();
    for (size_t k = 0; k < db.filters.size() && !m; ++k) {
        const std::string& pat = db.filters[k];
        size_t p = 0;
        bool last_matched = false;
        for (size_t j = 0; j < c.size(); ++j) {
            // The whole pattern was used up while the category goes on, so a filter works as a
            // prefix even without a star: "XY" fits "XYZ".
            if (p >= pat.size()) {
                m = true;
                break;
            }
            if (c[j] == pat[p]) {
                ++p;
                last_matched = true;
                continue;
            }
            if (c[j] == '*' || pat[p] == '*') {
                m = true;
                break;
            }
            // A mismatch restarts the pattern at the next category. For "ABC;XYZ" and "XY*", 'A'
            // fails, j moves to the ';' and the loop steps on to 'X'; X and Y agree, then the star
            // meets 'Z' and it is a match.
            last_matched = false;
            p = 0;
            if (c[j] != ';') {
                while (j + 1 < c.size() && c[j + 1] != ';') ++j;
                ++j;  // onto the ';' (or past the end)
            }
        }
        // Covers a category text that ends while still agreeing, such as "XY" against "XY", where
        // the test at the top of the loop is not reached again.
        if (!m && last_matched) m = true;
    }
    if (matched) *matched = m;
    return m || !db.use_filter;
}

void help_filter_add(const std::string& pattern) {
    help_db_state& db = g_help_db;
    // Lengths are compared without a closing star, so "AB*" and "ABC*" overlap on their first two
    // characters.
    const size_t eff = !pattern.empty() && pattern.back() == '*' ? pattern.size() - 1 : pattern.size();
    for (std::string& existing : db.filters) {
        const size_t ex_eff = !existing.empty() && existing.back() == '*' ? existing.size() - 1 : existing.size();
        const size_t n = std::min(eff, ex_eff);
        if (ieq_prefix(existing, std::string_view(pattern).substr(0, n)) &&
            ieq_prefix(pattern, std::string_view(existing).substr(0, n))) {
            // Of two overlapping filters the wider one stays. Adding "AB*" to "ABC*" replaces it,
            // since 2 is less than 4; adding "ABC*" to "AB*" changes nothing, since 3 is not less
            // than 3.
            if (eff < existing.size()) existing = pattern;
            filter_text_rebuild(db);
            help_reload_lists();
            return;
        }
    }
    if (db.filters.size() < size_t(help_filters_max)) db.filters.push_back(pattern.substr(0, help_filter_size_max));
    filter_text_rebuild(db);
    help_reload_lists();
}

void help_filter_delete(int n) {
    help_db_state& db = g_help_db;
    if (n < 0 || size_t(n) >= db.filters.size()) return;
    // The last filter moves into the gap, so the order is not kept and the number of that filter
    // changes. Callers must not hold on to filter numbers across a delete.
    db.filters[size_t(n)] = db.filters.back();
    db.filters.pop_back();
    filter_text_rebuild(db);
    help_reload_lists();
}

void help_register_filters(const char* filters, const command_record* table) {
    help_db_state& db = g_help_db;
    if (filters) {
        std::string_view all(filters);
        size_t i = 0;
        // Empty parts are skipped, so "A;;B" adds two filters. Each one goes through
        // help_filter_add and so reloads the lists that are already loaded.
        while (i <= all.size()) {
            size_t j = all.find(';', i);
            if (j == std::string_view::npos) j = all.size();
            if (j > i) help_filter_add(std::string(all.substr(i, j - i)));
            i = j + 1;
        }
    }
    if (table && db.command_tables.size() < 10 &&
        std::find(db.command_tables.begin(), db.command_tables.end(), table) == db.command_tables.end())
        db.command_tables.push_back(table);
}

// Returns the table's index, the old one if it was added before, so adding twice does no harm. A
// null table or a full list gives -1.
int help_add_reference_table(const command_record* table) {
    help_db_state& db = g_help_db;
    for (size_t i = 0; i < db.reference_tables.size(); ++i)
        if (db.reference_tables[i] == table) return int(i);
    if (!table || db.reference_tables.size() >= size_t(help_reference_tables_max)) return -1;
    db.reference_tables.push_back(table);
    return int(db.reference_tables.size()) - 1;
}

// --- reading ------------------------------------------------------------------------------

bool help_io::open() {
    if (is_open) return true;
    // A database held in memory needs no handle, so handle stays null and is_open alone tells that
    // reading is allowed.
    if (g_help_db.memory) return is_open = true;
    file_handle* h = file_open_system(help_db_name, FILE_READ);
    if (h == file_none) return false;
    handle = h;
    return is_open = true;
}

void help_io::close() {
    if (!is_open) return;
    if (handle) file_close(static_cast<file_handle*>(handle));
    handle = nullptr;
    is_open = false;
}

int64_t help_io::length() const {
    if (g_help_db.memory) return int64_t(g_help_db.memory->size());
    return handle ? int64_t(file_get_size64(static_cast<file_handle*>(handle))) : -1;
}

// Reads up to n bytes at offset. Reaching the end of the file is no error: out is just shorter, or
// empty, and callers that need the full size must check it.
bool help_io::read(int64_t offset, size_t n, std::string& out) {
    out.clear();
    if (!is_open || offset < 0) return false;
    if (const std::string* m = g_help_db.memory) {
        if (uint64_t(offset) > m->size()) return false;
        out = m->substr(size_t(offset), n);
        return true;
    }
    file_handle* h = static_cast<file_handle*>(handle);
    if (file_seek64(h, uint64_t(offset)) != uint64_t(offset)) return false;
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        const size_t step = std::min<size_t>(n - got, 1u << 20);
        const int r = file_read(h, out.data() + got, step);
        if (r < 0) return false;
        got += size_t(r);
        // A step that came back short is taken as the end of the file; this also ends the loop
        // when nothing more arrives.
        if (size_t(r) < step) break;
    }
    out.resize(got);
    return true;
}

// Reads one line of at most max characters and sets next to the start of the following one. False
// means a failed read or no bytes left at pos.
bool help_io::line(int64_t pos, size_t max, std::string& out, int64_t* next) {
    std::string chunk;
    // The two extra bytes hold CR and line feed, so a line of exactly max characters still shows
    // its end: with max 1023, the line feed sits at 1024 of the 1025 bytes read.
    if (!read(pos, max + 2, chunk)) return false;
    if (chunk.empty()) return false;
    size_t end = chunk.find('\n');
    const bool ended = end != std::string::npos;
    if (!ended) end = chunk.size();
    out = chunk.substr(0, std::min(end, max));
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (next) {
        if (ended) {
            *next = pos + int64_t(end) + 1;
        } else {
            // An over-long line: the rest is skipped to its end.
            int64_t p = pos + int64_t(chunk.size());
            std::string more;
            while (read(p, 4096, more) && !more.empty()) {
                const size_t e = more.find('\n');
                if (e != std::string::npos) {
                    p += int64_t(e) + 1;
                    break;
                }
                p += int64_t(more.size());
            }
            *next = p;
        }
    }
    return true;
}

// --- operations ------------------------------------------------------------------------------

std::string help_file_path(const std::string& name) {
    std::string out;
    file_path_build(out, name.c_str(), g_help_db.help_dir);
    return out.empty() ? g_help_db.help_dir + name : out;
}

// Chooses the help system for the session: the database if its directory parses, otherwise the
// older manual through manual_startup, or neither. Only the directory is read here; the lists wait
// for help_ensure_loaded.
void help_startup() {
    help_db_state& db = g_help_db;
    db.state = help_state_none;
    db.help_dir = config().help_dir.empty() ? config().system_dir : config().help_dir;
    if (!db.help_dir.empty() && db.help_dir.back() != '/') db.help_dir += '/';
    help_io io;
    bool ok = io.open();
    if (ok) {
        const int64_t length = io.length();
        // The directory: read until the first line's count of lines is in.
        size_t want = 1 << 16;
        std::string text;
        for (;;) {
            if (!io.read(0, want, text)) {
                ok = false;
                break;
            }
            const std::vector<std::string> head = words(std::string_view(text).substr(0, text.find('\n')));
            const int64_t n = head.size() >= 4 ? help_field_number(head[3], -1) : -1;
            const size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
            // More line feeds than n means that the header and all n lines are complete. A bad
            // header also ends the loop and is left for the parser to refuse. Otherwise the read
            // starts again from offset 0 with four times the size, 65536, then 262144 and so on,
            // until the whole file is in or the limit is passed.
            if (n <= 0 || int64_t(lines) > n || int64_t(text.size()) >= length || want > (size_t(1) << 30)) break;
            want *= 4;
        }
        ok = ok && help_parse_directory(text, length, db);
    }
    // Has to be taken before close, which clears is_open. It separates a database that is missing
    // from one that is there but cannot be used.
    const bool database_present = io.is_open;
    io.close();
    if (ok) {
        db.state = help_state_directory;
        return;
    }
    db.members.clear();
    // An installation without any online help starts quietly: the help
    // commands say so when they are used.
    if (!database_present && !services().file.is_file(config_system_file(manual_file_name).c_str())) return;
    manual_startup();
}

void help_report_unavailable() {
    const int s = g_help_db.state;
    if (s == help_state_manual) {
        msg_show_fatal("Function not supported in old help-system, please update help-system!");
    } else if (s == help_state_lists || s == help_state_directory) {
        const std::string t = std::string("file ") + help_db_name + " could not be read";
        msg_show_fatal(t.c_str());
    } else {
        msg_show_fatal("No helpfile loaded - please install online help!");
    }
}

// Loads the manual list and notes for each manual whether its file is on disk. The open functions
// trust that note, so a manual installed later is seen only after another load.
bool help_load_files() {
    help_db_state& db = g_help_db;
    help_io io;
    std::string text;
    progress_show(0, "Loading help filelist...");
    const bool ok = io.open() && read_member(io, db.filelist_member, text) && help_parse_files(text, db);
    progress_show(0, nullptr);
    if (!ok) {
        help_report_unavailable();
        return false;
    }
    for (help_file_entry& e : db.files) e.exists = services().file.is_file(help_file_path(e.name).c_str());
    db.files_loaded = true;
    return true;
}

bool help_load_content() {
    help_db_state& db = g_help_db;
    if (db.state != help_state_lists) return false;
    help_io io;
    std::string text;
    progress_show(0, "Loading Content tree...");
    const bool ok = io.open() && read_member(io, db.dir_member, text) && help_parse_content(text, db);
    progress_show(0, nullptr);
    if (!ok) {
        db.content.clear();
        db.content_loaded = false;
        help_report_unavailable();
        return false;
    }
    db.content_loaded = true;
    db.redraw = true;
    return true;
}

bool help_load_index() {
    help_db_state& db = g_help_db;
    // The index is emptied before anything can fail, so a failed load never leaves entries from an
    // earlier filter or mode. A missing member returns false without a message.
    if (db.state != help_state_lists) return false;
    const int member = db.short_index ? db.short_index_member : db.index_member;
    db.index.clear();
    db.index_loaded = false;
    if (member < 0 || db.members[size_t(member)].offset < 0) return false;
    help_io io;
    std::string text;
    progress_show(0, "Loading index list...");
    const bool ok = io.open() && read_member(io, member, text) && help_parse_index(text, db);
    progress_show(0, nullptr);
    if (!ok) {
        db.index.clear();
        help_report_unavailable();
        return false;
    }
    db.index_loaded = true;
    db.redraw = true;
    return true;
}

namespace {

// Reads `count` keyed lines from the member's offset into list and table.
bool load_keyed(int member, uint32_t slots, int skip, bool message, std::vector<help_keyed_line>& list,
                help_hash_table& table, const char* progress) {
    const help_db_state& db = g_help_db;
    if (member < 0) return false;
    const help_member& m = db.members[size_t(member)];
    help_io io;
    if (!io.open()) return false;
    progress_show(0, progress);
    std::vector<help_keyed_line> out;
    help_hash_table t;
    t.create(slots);
    int64_t pos = m.offset;
    bool ok = true;
    for (int64_t i = 0; i < m.count; ++i) {
        // The user can break off a long load; asking only on every 1024th line, beginning with the
        // first, keeps the check cheap.
        if ((i & 1023) == 0 && help_break_requested()) {
            print_interrupted();
            ok = false;
            break;
        }
        std::string line;
        int64_t next = 0;
        if (!io.line(pos, 1023, line, &next)) {
            ok = false;
            break;
        }
        help_keyed_line k;
        // The byte offset of the line is kept with its key, so the line's text can be found again
        // in the database without being held in memory.
        k.position = pos;
        if (!(message ? help_message_key(line, k.key) : help_link_key(line, k.key))) {
            ok = false;
            break;
        }
        const int slot = help_hash_probe(t, k.key, skip,
                                         [&](int32_t r) -> std::string_view { return out[size_t(r)].key; });
        // A slot already in use means that the key was seen before, so the first line with a key
        // wins. The slot stores the index that the push on the next line creates, so the order of
        // the two matters.
        if (slot >= 0 && t.slots[size_t(slot)] < 0) {
            t.slots[size_t(slot)] = int32_t(out.size());
            out.push_back(std::move(k));
        }
        pos = next;
    }
    progress_show(0, nullptr);
    if (!ok) return false;
    // List and table are handed over together and only on success, because the slots are indexes
    // into exactly this list.
    list = std::move(out);
    table = std::move(t);
    return true;
}

}  // namespace

bool help_load_links() {
    help_db_state& db = g_help_db;
    if (db.links_loaded) return true;
    if (!load_keyed(db.links_member, help_link_slots, help_skip_link, false, db.links, db.link_table,
                    "Loading help links...")) {
        help_report_unavailable();
        return false;
    }
    return db.links_loaded = true;
}

bool help_load_messages() {
    help_db_state& db = g_help_db;
    if (db.messages_loaded) return true;
    if (!load_keyed(db.error_member, help_message_slots, help_skip_message, true, db.messages, db.message_table,
                    "Loading help error list...")) {
        help_report_unavailable();
        return false;
    }
    return db.messages_loaded = true;
}

// Filtered lines are dropped while parsing, so a changed filter can bring them back only by
// reading the members again. Lists not loaded yet are left alone and pick up the filters on their
// first load.
void help_reload_lists() {
    help_db_state& db = g_help_db;
    if (db.content_loaded) help_load_content();
    if (db.index_loaded) help_load_index();
    for (help_file_entry& e : db.files) e.filter = help_filter_match(e.category);
    db.redraw = true;
}

// An equal size is enough to count as current. Otherwise the first eight digits after the mark are
// compared as a number: "(D:20060221" gives 20060221, which is current for an e.date of 20060101.
// A tail without the mark, or with fewer than 10 characters after it, counts as out of date.
bool help_manual_current(int64_t actual_size, std::string_view tail, const help_file_entry& e) {
    if (actual_size == e.size) return true;
    const size_t at = tail.find("/CreationDate");
    if (at == std::string_view::npos || at == 0) return false;
    const size_t after = at + std::strlen("/CreationDate");
    if (tail.size() - after < 10) return false;
    // The date after it: skip to the first digit ("(D:2006...").
    size_t i = after;
    while (i < tail.size() && !std::isdigit(static_cast<unsigned char>(tail[i]))) ++i;
    int64_t v = 0;
    int digits = 0;
    for (; i < tail.size() && digits < 8 && std::isdigit(static_cast<unsigned char>(tail[i])); ++i, ++digits)
        v = v * 10 + (tail[i] - '0');
    // No number after the mark: counted as out of date.
    if (digits == 0) return false;
    return v >= e.date;
}

// Returns the names of manuals that are missing, unreadable or older than the database says. A
// user break returns an empty list, which looks the same as nothing being out of date.
std::vector<std::string> help_check_updates() {
    help_db_state& db = g_help_db;
    std::vector<std::string> stale;
    progress_show(0, "Checking for help updates...");
    for (const help_file_entry& e : db.files) {
        if (help_break_requested()) {
            progress_show(0, nullptr);
            return {};
        }
        bool matched = false;
        // Uses the bare verdict, not the return value, so manuals outside the filters are left out
        // even when use_filter is off.
        help_filter_match(e.category, &matched);
        if (!matched) continue;
        const std::string path = help_file_path(e.name);
        file_handle* h = file_open(path.c_str(), FILE_READ);
        if (h == file_none) {
            stale.push_back(e.name);
            continue;
        }
        const int64_t size = int64_t(file_get_size64(h));
        std::string tail;
        bool read_ok = true;
        if (size != e.size) {
            // Only the last 100 bytes are searched for the date, or the whole file if it is
            // shorter. The buffer is a little larger, so a short read is normal and only a
            // negative result is a failure.
            const int64_t from = size > 100 ? size - 100 : 0;
            tail.resize(128);
            read_ok = file_seek64(h, uint64_t(from)) == uint64_t(from);
            const int r = read_ok ? file_read(h, tail.data(), tail.size()) : -1;
            read_ok = r >= 0;
            tail.resize(r > 0 ? size_t(r) : 0);
        }
        file_close(h);
        if (!read_ok || !help_manual_current(size, tail, e)) stale.push_back(e.name);
    }
    progress_show(0, nullptr);
    if (!stale.empty()) {
        msg_show_warning("#hlp_update");
        area_print(0, "These help files are not up to date:");
        area_print(0, (std::string("    ") + help_db_name).c_str());
        for (const std::string& s : stale) area_print(0, ("    " + s).c_str());
    }
    return stale;
}

// Takes over filters and tables registered elsewhere. Filters already present are passed over
// because help_filter_add would reload the lists for each of them on every call.
void help_sync_registered() {
    help_db_state& db = g_help_db;
    const help_files_state& reg = help_files();
    for (const std::string& f : reg.files) {
        bool known = false;
        for (const std::string& p : db.filters) known = known || p == f;
        if (!known) help_filter_add(f);
    }
    for (const command_record* t : reg.tables) help_register_filters(nullptr, t);
}

// Brings the state from directory to lists on first use; in any other state it only syncs the
// filters and asks for a redraw. If the manual list fails to load, the state stays as it is and
// the next call tries again.
void help_ensure_loaded() {
    help_db_state& db = g_help_db;
    help_sync_registered();
    if (db.state != help_state_directory) {
        db.redraw = true;
        return;
    }
    if (!help_load_files()) return;
    if (db.check_update) help_check_updates();
    // Must come before the content is loaded, since help_load_content refuses to work in any other
    // state. The reload that follows sets the filter flag of each manual.
    db.state = help_state_lists;
    help_reload_lists();
    if (help_load_content() && !db.content.empty() && db.content[0].file >= 0)
        scr_send_help_paths(help_file_path(db.files[size_t(db.content[0].file)].name), false);
}

void help_open_file_at(int file, const std::string& destination) {
    const help_db_state& db = g_help_db;
    // An entry without a manual carries -1 and is ignored without a message. Only a known manual
    // whose file is missing leads to the error below.
    if (file < 0 || size_t(file) >= db.files.size()) return;
    const help_file_entry& e = db.files[size_t(file)];
    if (!e.exists) {
        msg_set_param(0, e.name);
        msg_set_param(1, db.help_dir);
        cmd_show_error("#hlp_filenotfound");
        return;
    }
    scr_send_help_request(help_file_path(e.name), destination, false);
    help_diag("Open helpfile " + e.name + ", index " + destination);
}

void help_open_file_find(int file, const std::string& text, int page) {
    const help_db_state& db = g_help_db;
    if (file < 0 || size_t(file) >= db.files.size()) return;
    const help_file_entry& e = db.files[size_t(file)];
    if (!e.exists) {
        msg_set_param(0, e.name);
        msg_set_param(1, db.help_dir);
        cmd_show_error("#hlp_filenotfound");
        return;
    }
    // A negative page stands for the manual's own start page from the database.
    scr_send_help_request_at(help_file_path(e.name), text, 0, uint8_t(page < 0 ? e.start_page : page), false, 0);
    help_diag("Open helpfile " + e.name + ", find " + text);
}

int help_index_find(const std::string& text) {
    help_db_state& db = g_help_db;
    // Empty text is refused because, as a prefix, it would match the first entry. The index is
    // loaded on the first search, and the first name starting with the text wins, whatever the
    // case.
    if (db.state != help_state_lists || text.empty()) return -1;
    if (!db.index_loaded && !help_load_index()) return -1;
    for (size_t i = 0; i < db.index.size(); ++i)
        if (ieq_prefix(db.index[i].name, text)) return int(i);
    return -1;
}

void help_index_open(const std::string& text) {
    const int i = help_index_find(text);
    if (i < 0) return;
    const help_index_entry& e = g_help_db.index[size_t(i)];
    help_open_file_at(e.file, e.destination);
}

// Splits at the first comma: "a.pdf,open file" opens a.pdf with the text "open file", and later
// commas stay in the text. The name need not be in db.files, so no check for a missing file is
// made here.
void help_open_pdf(const std::string& text) {
    const size_t comma = text.find(',');
    const std::string name = text.substr(0, std::min<size_t>(comma, 255));
    const std::string path = help_file_path(name);
    if (comma == std::string::npos) {
        scr_send_help_request(path, "", false);
    } else {
        scr_send_help_request_at(path, text.substr(comma + 1), 0, 0, false, 0);
    }
}

}  // namespace ksx

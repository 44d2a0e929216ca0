/*
 * Keeps the ordered list of source directories and path translations, builds and searches
 * in-memory trees of file names for its entries, writes the settings out as commands, and runs the
 * window that shows them. Automatic entries stand before the user's, and adding and moving keep
 * that order. The list operations count up the changes field, which the window compares with the
 * count at its last draw. A name tree comes either from scanning a directory or from a stored
 * block, where spath_cache_for_directory picks the node and spath_cache_add_line fills it. Each
 * entry owns its tree, so removing the entry frees it.
 */
#include "symbols/source_path.h"
#include "symbols/source_search.h"

#include <algorithm>
#include <new>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// What one scan reads at most: ten names, then up to ten thousand more.
constexpr size_t scan_first = 10;
// The cap is 10 + 10000 = 10010 names for one directory. Each subdirectory is scanned with its own
// context, so a whole tree can hold more.
constexpr size_t scan_rest = 10000;
constexpr char separator = '/';

// Both attributes leave the low byte zero, so the draw code can OR in a character, as in
// attr_header | ' '.
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
constexpr char mark_char = char(31);

// Compares the text exactly, so "/src" and "/src/" count as two different entries.
int find(const spath_list& l, const std::string& directory) {
    for (size_t i = 0; i < l.entries.size(); ++i)
        if (l.entries[i].directory == directory) return int(i);
    return -1;
}

// Returns the index of the first user entry, or the list size when there is none. It relies on the
// automatic entries being one unbroken run at the front.
size_t first_user(const spath_list& l) {
    size_t i = 0;
    while (i < l.entries.size() && l.entries[i].automatic) ++i;
    return i;
}

struct scan_context {
    std::vector<spath_cache_entry>* out;
    size_t limit;
};

// Callback of dir_list_sorted. It has no way to stop the listing, so names beyond the limit are
// simply ignored.
void take_name(const char* name, bool is_dir, void* context) {
    auto* c = static_cast<scan_context*>(context);
    if (c->out->size() >= c->limit) return;
    spath_cache_entry e;
    e.name = name;
    e.attributes = is_dir ? spath_attr_directory : 0;
    c->out->push_back(std::move(e));
}

// Returns null both when the listing fails and when it gives no names, so a subdirectory of that
// sort keeps its directory attribute but has no sub cache. The entry's own directory is depth 0,
// and a directory at depth 64 is still listed but not descended into.
std::unique_ptr<spath_dir_cache> scan_directory(symdb_state& st, const std::string& path, bool recursive, int depth) {
    std::vector<spath_cache_entry> names;
    scan_context c{&names, scan_first + scan_rest};
    const std::string pattern = path + separator + "*";
    if (dir_list_sorted(pattern.c_str(), take_name, &c) <= 0 || names.empty()) return nullptr;
    // The size has to be read here, before names is moved into the cache.
    if (names.size() >= scan_first) st.services.poll_link();
    auto cache = std::make_unique<spath_dir_cache>();
    cache->entries = std::move(names);
    // A depth limit keeps a directory tree with a link loop from recursing
    // without end.
    if (recursive && depth < 64)
        for (spath_cache_entry& e : cache->entries)
            if ((e.attributes & spath_attr_directory) && e.name != "." && e.name != "..")
                e.sub = scan_directory(st, path + separator + e.name, true, depth + 1);
    return cache;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Matches the whole kind value, not single bits: 0x21 is file name plus cached, and 0x29 adds
// recursive. This works because spath_add strips the no-scan bit; 0x61 would end in the default
// branch. The cache form names the commands that do not scan, for entries whose names follow in
// SETCACHE blocks.
const char* kind_command(uint32_t kind, bool cache_form) {
    switch (kind) {
        case 1: return "SYMBOL.SPATH.SETDIR ";
        case 2: return "SYMBOL.SPATH.SETBASEDIR ";
        case 5: return "SYMBOL.SPATH.SETDYNAMICDIR ";
        case 0x21: return cache_form ? "SYMBOL.SPATH.SETCACHEDDIRCACHE " : "SYMBOL.SPATH.SETCACHEDDIR ";
        case 0x29: return cache_form ? "SYMBOL.SPATH.SETRECURSEDIRCACHE " : "SYMBOL.SPATH.SETRECURSEDIR ";
        default: return "SYMBOL.SPATH.SET ";
    }
}

// Writes one block for each directory: its file names between parentheses, then a separate block
// for each subdirectory that has a cache. Directories without a cache of their own are left out,
// so they are not taken for files when the block is read back.
void write_cache(const spath_list& l, const std::string& directory, const spath_dir_cache& cache,
                 std::vector<std::string>& out) {
    out.push_back("Y.SPATH.SETCACHE " + quoted(spath_relative(l, directory)));
    out.emplace_back("(");
    for (const spath_cache_entry& e : cache.entries)
        if (!e.sub && !(e.attributes & spath_attr_directory)) out.push_back(" " + quoted(e.name));
    out.emplace_back(")");
    for (const spath_cache_entry& e : cache.entries)
        if (e.sub) write_cache(l, directory + separator + e.name, *e.sub, out);
}

// The components of a path below a directory, split at the separator (a
// separator escaped with a backslash stays in the name).
std::vector<std::string> components(const std::string& rest) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An escaped separator joins the name without its backslash: a\/b/c gives "a/b" and "c". A
        // backslash before any other character is kept as it is.
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == separator) {
            part += separator;
            ++i;
        } else if (rest[i] == separator) {
            // Skipping empty parts makes doubled or trailing separators harmless: a//b/ gives "a"
            // and "b".
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += rest[i];
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

// The returned reference points into the entries vector, so it holds only until entries are next
// added, removed or moved. An existing entry changes its kind alone; its automatic flag, state and
// cache stay.
spath_entry& spath_add(spath_list& l, const std::string& directory, uint32_t kind, bool automatic) {
    const uint32_t stored = kind & ~uint32_t(spath_no_scan);
    int i = find(l, directory);
    if (i < 0) {
        // Only new directories are checked against the limit, so the kind of an existing one can
        // still be changed when the list is full.
        if (l.entries.size() >= spath_max_entries) raise_cmd_error("##sym_tmspath");
        spath_entry e;
        e.directory = directory;
        e.automatic = automatic;
        // An automatic entry goes behind the last automatic one and a user entry to the end, which
        // keeps the automatic run at the front unbroken.
        const size_t at = automatic ? first_user(l) : l.entries.size();
        l.entries.insert(l.entries.begin() + std::ptrdiff_t(at), std::move(e));
        i = int(at);
    }
    spath_entry& e = l.entries[size_t(i)];
    e.kind = stored;
    ++l.changes;
    return e;
}

bool spath_remove(spath_list& l, const std::string& directory) {
    const int i = find(l, directory);
    if (i < 0) return false;
    l.entries.erase(l.entries.begin() + i);
    // current must be a valid index or -1. With three entries and current 2, a removal leaves two,
    // so current becomes -1.
    if (l.current >= int(l.entries.size())) l.current = -1;
    ++l.changes;
    return true;
}

// Moves the entry to the first user place, not one step up: with user entries A B C, moving C
// gives C A B. Automatic entries are refused, since moving them would break up the run that
// first_user counts.
bool spath_move_up(spath_list& l, const std::string& directory) {
    const int i = find(l, directory);
    if (i < 0 || l.entries[size_t(i)].automatic) return false;
    const size_t to = first_user(l);
    std::rotate(l.entries.begin() + std::ptrdiff_t(to), l.entries.begin() + i, l.entries.begin() + i + 1);
    ++l.changes;
    return true;
}

// Moves the entry to the very end, not one step down: A B C becomes B C A when A is moved.
bool spath_move_down(spath_list& l, const std::string& directory) {
    const int i = find(l, directory);
    if (i < 0 || l.entries[size_t(i)].automatic) return false;
    std::rotate(l.entries.begin() + i, l.entries.begin() + i + 1, l.entries.end());
    ++l.changes;
    return true;
}

// The remove flag alone decides on removal; an empty to-text without it is stored like any other.
// An existing pair is changed in place and so keeps its position, which matters because the first
// matching pair is the one applied.
void spath_translate(spath_list& l, const std::string& from, const std::string& to, bool remove) {
    ++l.changes;
    auto it = std::find_if(l.pairs.begin(), l.pairs.end(), [&](const spath_pair& p) { return p.from == from; });
    if (remove) {
        if (it != l.pairs.end()) l.pairs.erase(it);
        return;
    }
    if (it != l.pairs.end()) {
        it->to = to;
        return;
    }
    if (l.pairs.size() >= spath_max_pairs) raise_cmd_error("##sym_tmspath");
    l.pairs.push_back({from, to});
}

void spath_reset(spath_list& l) {
    l.entries.clear();
    l.pairs.clear();
    l.current = -1;
    ++l.changes;
}

std::string spath_translate_name(const spath_list& l, const std::string& name) { return spath_apply_pairs(l, name); }

// Puts failed files back to the unread state so that the next use tries them again under the
// changed path. For cache_state[0], -2 is source_text_busy and -1 is source_text_unread. Texts
// already cached are not touched.
void spath_retry_failed_sources(symdb_state& st) {
    for (uint32_t i = 0; i < st.tables.sources.count; ++i) {
        auto* f = st.tables.sources.at<symdb_source_file>(i);
        if (!f || f->kind != symk_source_file) continue;
        if (f->handle == -2) f->handle = -1;
        if (f->cache_state[0] == -2) f->cache_state[0] = -1;
    }
    st.services.symbols_changed();
}

// Looks only at the recursive bit of the kind; whether the entry should be cached at all is for
// the caller to decide. The returned cache stays owned by the entry.
spath_dir_cache* spath_cache_read(symdb_state& st, spath_list& l, size_t index) {
    if (index >= l.entries.size()) return nullptr;
    msg_show_info("Reading directory structure...");
    st.services.show_busy();
    spath_entry& e = l.entries[index];
    // The old tree is freed before the scan, so two large trees are never held at once.
    spath_cache_free(e.cache);
    e.cache = scan_directory(st, e.directory, (e.kind & spath_recursive) != 0, 0);
    ++l.changes;
    return e.cache.get();
}

void spath_cache_free(std::unique_ptr<spath_dir_cache>& cache) { cache.reset(); }

int spath_find(const spath_list& l, const std::string& directory) { return find(l, directory); }

// Calls itself for each subdirectory, with the path so far as directory and the entry's name as
// subdirectory. out is written only on a hit.
int spath_cache_find(std::string& out, const std::string& directory, const char* subdirectory,
                     const spath_dir_cache& cache, const std::string& file_name) {
    std::string path = directory;
    if (subdirectory && *subdirectory) path += separator + std::string(subdirectory);
    // A directory path that is too long ends the search of this branch only; the caller goes on
    // with the next subdirectory.
    if (path.size() >= symdb_path_max) return 0;
    // All names of this level are compared before any subdirectory is entered, so a file here wins
    // over one of the same name further down.
    for (const spath_cache_entry& e : cache.entries)
        if (!e.sub && e.name == file_name) {
            out = path + separator + e.name;
            return 1;
        }
    for (const spath_cache_entry& e : cache.entries)
        if (e.sub && spath_cache_find(out, path, e.name.c_str(), *e.sub, file_name)) return 1;
    return 0;
}

spath_dir_cache* spath_cache_for_directory(spath_list& l, const std::string& directory) {
    for (spath_entry& e : l.entries) {
        if (!(e.kind & spath_cached)) continue;
        const std::string& d = e.directory;
        if (directory.compare(0, d.size(), d) != 0) continue;
        // A matching prefix must end at a path component: the entry "/src" holds "/src/lib" but
        // not "/srcold".
        if (directory.size() > d.size() && directory[d.size()] != separator && d.back() != separator) continue;
        if (!e.cache) e.cache = std::make_unique<spath_dir_cache>();
        spath_dir_cache* at = e.cache.get();
        // For the entry "/src" and the directory "/src/lib/a", skip is 5 and "lib/a" remains. For
        // "/src" itself the minimum keeps skip at 4, inside the string, and the empty rest selects
        // the entry's own cache.
        const size_t skip = std::min(directory.size(), d.size() + 1);
        for (const std::string& part : components(directory.substr(skip))) {
            auto it = std::find_if(at->entries.begin(), at->entries.end(),
                                   [&](const spath_cache_entry& c) { return c.name == part; });
            if (it == at->entries.end()) {
                spath_cache_entry c;
                c.name = part;
                c.attributes = spath_attr_directory;
                at->entries.push_back(std::move(c));
                // push_back may have moved the elements, so the iterator is taken anew. The
                // pointer at stays good, because each cache is a separate heap object held by a
                // unique_ptr.
                it = at->entries.end() - 1;
            }
            if (!it->sub) it->sub = std::make_unique<spath_dir_cache>();
            at = it->sub.get();
        }
        // Names already in this cache are kept, and the lines that follow are added to them.
        return at;
    }
    return nullptr;
}

// Splits at blanks outside quotes, so "a b" c gives the names a b and c. Unquoted words count too,
// so the lines holding the block's parentheses must not be passed in.
void spath_cache_add_line(spath_dir_cache& cache, const std::string& line) {
    std::string word;
    // any records that a word has begun, so runs of blanks and the leading blank that write_cache
    // puts before a name add no entry.
    bool in_quotes = false, any = false;
    auto flush = [&]() {
        if (any) cache.entries.push_back({nullptr, word, 0});
        word.clear();
        any = false;
    };
    for (char c : line) {
        if (c == '"') {
            in_quotes = !in_quotes;
            any = true;
        } else if (!in_quotes && (c == ' ' || c == '\t' || c == '\r')) {
            flush();
        } else {
            word += c;
            any = true;
        }
    }
    flush();
}

// With the master "/proj", "/proj/src" becomes "src". A directory that does not begin with the
// master, or an empty master, gives the text back unchanged.
std::string spath_relative(const spath_list& l, const std::string& directory) {
    if (l.master.empty() || directory.compare(0, l.master.size(), l.master) != 0) return directory;
    std::string rest = directory.substr(l.master.size());
    if (!rest.empty() && (rest.front() == separator || rest.front() == '\\')) rest.erase(0, 1);
    return rest.empty() ? std::string(".") : rest;
}

// The reset comes first so that the commands rebuild the list from nothing. Entries follow in list
// order, which is also the order spath_add appends them in; automatic ones are left out.
std::vector<std::string> spath_store_lines(const spath_list& l) {
    std::vector<std::string> out;
    out.emplace_back("SYMBOL.SPATH.RESET");
    if (!l.master.empty()) out.push_back("SYMBOL.SPATH.SETMASTERDIR " + quoted(l.master));
    for (const spath_entry& e : l.entries)
        if (!e.automatic) out.push_back(kind_command(e.kind, false) + quoted(e.directory));
    out.emplace_back("");
    if (!l.pairs.empty()) {
        for (const spath_pair& p : l.pairs) out.push_back("SYMBOL.SPATH.TRANSLATE " + quoted(p.from) + " " + quoted(p.to));
        out.emplace_back("");
    }
    return out;
}

// The entry commands come before the SETCACHE blocks, because spath_cache_for_directory finds a
// place for a block only below an entry that already exists.
std::vector<std::string> spath_cache_store_lines(const spath_list& l) {
    std::vector<std::string> out;
    for (const spath_entry& e : l.entries)
        if (!e.automatic) out.push_back(kind_command(e.kind, true) + quoted(spath_relative(l, e.directory)));
    out.emplace_back("");
    for (const spath_entry& e : l.entries)
        if (e.cache) write_cache(l, e.directory, *e.cache, out);
    out.emplace_back("");
    return out;
}

// --- the window ---------------------------------------------------------------------

namespace {

// Each title is exactly four characters, the width of one column in marks_of, and the order must
// match its on[] array.
const char* const column_titles[] = {"dir ", "base", "cach", "rec ", "dyn ", "hit "};

// Six columns of four characters make 24, so the directory text begins right under its heading.
std::string marks_of(const spath_entry& e) {
    const bool on[] = {(e.kind & spath_file_name) != 0, (e.kind & spath_base) != 0, (e.kind & spath_cached) != 0,
                       (e.kind & spath_recursive) != 0, (e.kind & spath_dynamic) != 0, (e.state & spath_used) != 0};
    std::string t;
    for (bool b : on) t += b ? std::string(" ") + mark_char + "  " : "    ";
    return t;
}

// Lives in the window's priv memory, whose size is given to win_open.
struct spath_window {
    symdb_state* st;
    uint32_t changes;  // of the list when last drawn
};

int spath_window_draw(window_record* w) {
    auto* sw = static_cast<spath_window*>(w->priv);
    const spath_list& l = sw->st->spath;
    // Noting the count at each draw keeps spath_window_refresh from asking for another redraw
    // until the list changes again.
    sw->changes = l.changes;
    win_select_region(region_whole);
    out_position(0, 0);
    out_attribute(attr_header);
    for (const char* t : column_titles) out_text(t, 4);
    out_cstring("directory");
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const std::vector<std::string> lines = spath_window_lines(l);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    // Only the lines drawn now are measured, with 80 as the least width.
    size_t widest = 80;
    int line = top;
    for (; line < int(lines.size()) && line < top + rows; ++line) {
        out_position(0, line);
        out_attribute(attr_plain);
        out_text(lines[size_t(line)].data(), int(lines[size_t(line)].size()));
        win_clear_to_eol(attr_plain | ' ');
        widest = std::max(widest, lines[size_t(line)].size());
    }
    // Blanks the rows below the last line, so that text from a longer list does not remain.
    for (; line < top + rows; ++line) {
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
    }
    w->content_height = int(lines.size());
    w->content_width = int(widest);
    return int(lines.size()) <= top + rows ? 1 : 2;
}

void spath_window_refresh(window_record* w) {
    auto* sw = static_cast<spath_window*>(w->priv);
    if (sw->changes != sw->st->spath.changes) w->update_flags |= wu_full_redraw;
}

int spath_window_event(window_record* w, int code) {
    symdb_state& st = *static_cast<spath_window*>(w->priv)->st;
    spath_list& l = st.spath;
    const window_ops_state& m = mouse();
    // Turns the mouse row into an index of the line list by taking off the fixed header lines and
    // adding the scroll position.
    const int line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
    // Line i shows entries[i], so a line past the last entry is the empty line, a pair or blank
    // space, and has nothing to act on.
    const bool on_entry = line >= 0 && line < int(l.entries.size());
    switch (code) {
        case 2:
            if (!on_entry) return 0;
            l.current = line;
            return 1;
        case 4:
            if (!on_entry) return 0;
            cmd_execute_in_window_device(("DIR " + quoted(l.entries[size_t(line)].directory)).c_str());
            return 1;
        case 16:
        case 18:
            if (!on_entry) return 0;
            cmd_execute_in_window_device(("Y.SPATH.DELETE " + quoted(l.entries[size_t(line)].directory)).c_str());
            return 1;
        default: return 0;
    }
}

}  // namespace

// The entries must come first, one line each, because spath_window_event uses the line number as
// the entry index. The empty line is written even when there are no pairs.
std::vector<std::string> spath_window_lines(const spath_list& l) {
    std::vector<std::string> out;
    if (l.entries.empty() && l.pairs.empty()) return out;
    for (const spath_entry& e : l.entries) out.push_back(marks_of(e) + e.directory);
    out.emplace_back("");
    for (const spath_pair& p : l.pairs) out.push_back(quoted(p.from) + " -> " + quoted(p.to));
    return out;
}

window_record* spath_window_open(symdb_state& st) {
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(spath_window));
    if (!w) return nullptr;
    // priv has to be filled before the first draw below, which reads the state pointer from it.
    // The window keeps only that pointer, so the state must outlive the window.
    new (w->priv) spath_window{&st, st.spath.changes};
    w->title_override = "Source Path";
    w->content_width = 80;
    w->content_height = int(spath_window_lines(st.spath).size());
    w->on_draw = spath_window_draw;
    w->on_prepare = spath_window_refresh;
    w->on_window_event = spath_window_event;
    spath_window_draw(w);
    win_output_done();
    return w;
}

}  // namespace ksx

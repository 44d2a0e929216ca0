/*
 * Turns source file names into host paths and opens the files behind them. Both open functions
 * fill a search_request and go through search(), which applies the translation pairs, tries the
 * base directory and then the search path entries, and gives back an open handle with the path
 * that worked. The load variant also writes path, length and time into the source record, and
 * source_file_locate closes that handle again. source_path_translate stands apart and never
 * touches the search path. The list in st.spath is shared state: a hit marks its entry and may
 * reorder the list, so an index into it does not outlive a search.
 */
#include "symbols/source_search.h"

#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "symbols/source_cache.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

constexpr char host_separator = '/';

// A backslash does not separate here; names with backslashes match only after
// source_path_translate has turned them into '/' under its lower option.
bool is_separator(char c) { return c == host_separator || c == '/'; }

bool base_name_end(char c) { return c == '/' || c == ':' || c == '>' || c == '\\' || c == ']'; }

bool has_directory(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return is_separator(c); });
}

std::string file_part(const std::string& name) {
    std::string dir, file;
    file_path_split(name.c_str(), &dir, &file);
    // A name that ends in a separator has no file part and comes back whole, so the result is
    // empty only for an empty name.
    return file.empty() ? name : file;
}

std::string joined(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (is_separator(directory.back())) return directory + name;
    return directory + host_separator + name;
}

// The base name cut to eight characters with its extension kept; empty
// when it is not longer than eight.
std::string cut_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The first dot after the last slash ends the stem, so all extensions stay:
    // "src/longfilename.tar.gz" has start 4 and a stem of 12 characters and becomes
    // "src/longfile.tar.gz".
    const size_t dot = path.find('.', start);
    const size_t stem_end = dot == std::string::npos ? path.size() : dot;
    if (stem_end - start <= 8) return {};
    return path.substr(0, start + 8) + path.substr(stem_end);
}

// Each further open attempt can overwrite the file error, so the code and path of the first
// failure are put aside here and set again once the whole search has failed.
struct first_failure {
    bool kept = false;
    uint32_t code = 0;
    std::string name;

    void note(const std::string& path) {
        if (kept) return;
        kept = true;
        // The code has to be read before another file call is made, so note() directly follows the
        // failed open.
        code = file_error_code();
        name = path;
    }
    void restore() const {
        if (!kept) return;
        file_set_error(code);
        file_error_report(0, name.c_str());
    }
};

struct search_request {
    std::string name;
    std::string base;          // tried first
    uint32_t mode = FILE_READ;
    bool load = false;         // a source record's search
    bool cut = false;
};

struct search_result {
    file_handle* handle = file_none;
    std::string path;
};

file_handle* try_open(const std::string& path, const search_request& r, first_failure& fail, std::string& found) {
    // Such a path is passed over without an open and without a note, so it never becomes the
    // reported failure. The cut name needs no length test, being shorter than the path.
    if (path.empty() || path.size() >= symdb_path_max) return file_none;
    file_handle* h = file_open(path.c_str(), r.mode);
    if (h != file_none) {
        found = path;
        return h;
    }
    // Noted before the cut name is tried, so the error kept names the full path; a failure of the
    // cut name is not recorded.
    fail.note(path);
    if (!r.cut) return file_none;
    const std::string cut = cut_name(path);
    if (cut.empty()) return file_none;
    h = file_open(cut.c_str(), r.mode);
    if (h != file_none) found = cut;
    return h;
}

// The entry at index found the file: used, and a dynamic entry behind the
// first user position moves there.
void entry_found(spath_list& l, size_t index) {
    l.entries[index].state |= spath_used;
    // Entries of other kinds keep their place, since their order is the order of the search.
    if (!(l.entries[index].kind & spath_dynamic)) return;
    size_t first = 0;
    while (first < l.entries.size() && l.entries[first].automatic) ++first;
    // An entry among the leading automatic ones, or already at the first user position, has
    // nowhere to move.
    if (index <= first) return;
    // Moves one entry forward and shifts those between back by one, keeping their order: with
    // automatic A and users B, C, D, a hit on D (first 1, index 3) gives A, D, B, C.
    std::rotate(l.entries.begin() + std::ptrdiff_t(first), l.entries.begin() + std::ptrdiff_t(index),
                l.entries.begin() + std::ptrdiff_t(index) + 1);
    ++l.changes;
}

search_result search(symdb_state& st, const search_request& r) {
    spath_list& l = st.spath;
    first_failure fail;
    search_result out;
    const std::string full = spath_apply_pairs(l, r.name);
    // Judged after the pairs, so a pair that adds or removes a directory decides whether the
    // second pass takes place.
    const bool directory_part = has_directory(full);
    // Pass 1 looks for the name with its directories, pass 2 for the file name alone. A bare name
    // would give the same paths again and stops after pass 1.
    for (int pass = 1; pass <= 2; ++pass) {
        if (pass == 2 && !directory_part) break;
        const std::string name = pass == 1 ? full : file_part(full);
        // The base directory, relative names only (an absolute name is
        // tried as it is).
        const std::string first = !name.empty() && name[0] == '/' ? name : joined(r.base, name);
        out.handle = try_open(first, r, fail, out.path);
        if (out.handle != file_none) break;
        for (size_t i = 0; i < l.entries.size() && out.handle == file_none; ++i) {
            spath_entry& e = l.entries[i];
            // Pass 1 uses the entries that serve as base directories. A bare name on a load gets
            // no second pass, so here it may use entries of all kinds.
            if (pass == 1 && !(e.kind & spath_base) && !(r.load && !directory_part)) continue;
            if (pass == 2 && !(e.kind & spath_file_name)) continue;
            std::string path;
            if (e.kind & spath_cached) {
                // A cached entry is looked up by file name in its directory cache, even in pass 1.
                // A miss there costs no open on the host and leaves the first failure alone.
                if (!e.cache || !spath_cache_find(path, e.directory, nullptr, *e.cache, file_part(name))) continue;
            } else {
                // Leading slashes go, so that an absolute name is looked for below the entry:
                // "/proj/a.c" under "/mnt" becomes "/mnt/proj/a.c".
                std::string rel = name;
                while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
                path = joined(e.directory, rel);
            }
            out.handle = try_open(path, r, fail, out.path);
            // This may rotate the list, after which e can refer to another entry; the loop
            // condition ends the walk on a hit, so e is not used again.
            if (out.handle != file_none) entry_found(l, i);
        }
        if (out.handle != file_none) break;
    }
    if (out.handle == file_none && r.load) fail.restore();
    return out;
}

symdb_program* program_of(symdb_state& st, const symdb_source_file* f) {
    // Climbs from the record to the program that holds it. Without one the program being built is
    // used, which may be null, so the caller tests the result.
    for (const symdb_header* h = f->parent; h; h = h->parent)
        if (h->kind == symk_program) return static_cast<symdb_program*>(const_cast<symdb_header*>(h));
    return st.build.current;
}

}  // namespace

std::string source_path_basename(const std::string& path, bool keep_angle) {
    if (keep_angle && path.size() >= 2 && path.front() == '<' && path.back() == '>') return path;
    size_t end = path.size();
    size_t i = path.size();
    while (i > 0) {
        const char c = path[i - 1];
        if (base_name_end(c)) break;
        // Walking backwards, each ';' met moves the end further left, so the leftmost one in the
        // last component counts: "dir/a.c;1;2" gives "a.c".
        if (c == ';') end = i - 1;
        --i;
    }
    return path.substr(i, end - i);
}

int source_path_translate(std::string& out, const source_path_options& o, const std::string& name) {
    std::string text = name;
    // Runs before the stripping, so that converted backslashes count as separators there and
    // strip_text is compared with the lower-case name.
    if (o.lower)
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            else if (c == '\\') c = '/';
        }
    // Stripping leading components.
    std::string rest = text;
    // A leading separator counts too: with 2, "/home/x/a.c" becomes "x/a.c". A name with fewer
    // separators stays whole, and a count above 0 makes strip_text unused.
    if (o.strip_count > 0) {
        int seen = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (is_separator(text[i]) && ++seen == o.strip_count) {
                rest = text.substr(i + 1);
                break;
            }
    } else if (!o.strip_text.empty()) {
        // Everything up to and including the first occurrence goes, with one separator behind it:
        // "/build" turns "/old/build/src/a.c" into "src/a.c".
        const size_t at = text.find(o.strip_text);
        if (at != std::string::npos) {
            size_t from = at + o.strip_text.size();
            if (from < text.size() && is_separator(text[from])) ++from;
            rest = text.substr(from);
        }
    }
    // Stripping that would leave nothing is ignored and the name stays whole.
    if (!rest.empty()) text = rest;
    bool base_name = o.base_name;
    // At most two rounds: the whole name first, then its base name if the host path could not be
    // built.
    for (;;) {
        std::string candidate;
        if (base_name) {
            candidate = source_path_basename(text, false);
        } else {
            candidate = text;
            if (candidate.size() > 3 && candidate[1] == ':' && candidate[2] == '\\' && candidate[3] == '\\') {
                candidate.erase(2, 1);
            } else if (candidate.size() > 3 && candidate[1] == ':' && candidate[2] == '/' && candidate[3] == '/') {
                std::string reduced;
                for (size_t i = 0; i < candidate.size(); ++i) {
                    reduced += candidate[i];
                    if (candidate[i] == '/' && i + 1 < candidate.size() && candidate[i + 1] == '/') ++i;
                }
                candidate = reduced;
            }
        }
        out = candidate;
        std::string full;
        // A null result means success here; any other result leaves the candidate in out and leads
        // to the base name or to the return of 1.
        if (file_path_build(full, candidate.c_str(), std::string()) == nullptr) {
            out = full;
            return 0;
        }
        if (base_name) return 1;
        base_name = true;
    }
}

std::string spath_apply_pairs(const spath_list& l, const std::string& name) {
    if (l.pairs.empty()) return name;
    std::string text = name;
    size_t pos = 0;
    bool at_start = true;
    while (pos <= text.size()) {
        if (at_start) {
            for (const spath_pair& p : l.pairs) {
                if (p.from.empty() || text.compare(pos, p.from.size(), p.from) != 0) continue;
                const size_t after = pos + p.from.size();
                // Whole components only: a pair for "src" changes "src/a.c" but not "srcs/a.c".
                if (after != text.size() && !is_separator(text[after])) continue;
                text.replace(pos, p.from.size(), p.to);
                // Continues behind the inserted text, so a replacement is not translated again and
                // a pair whose to-text contains its from-text cannot loop.
                pos += p.to.size();
                break;
            }
        }
        if (pos >= text.size()) break;
        at_start = is_separator(text[pos]);
        ++pos;
    }
    return text;
}

file_handle* source_file_open_search(symdb_state& st, const std::string& name, const char* base, uint32_t mode) {
    search_request r;
    r.name = name;
    // A null and an empty base both mean the current directory. load stays false, so a bare name
    // is searched only in entries with spath_base and failures are not reported from here.
    r.base = base && *base ? base : file_conventions().current_dir;
    r.mode = mode;
    r.cut = st.load.paths.cut;
    return search(st, r).handle;
}

std::string source_file_name(const symdb_source_file* f) {
    if (f->path[0]) return f->path;
    // The name is taken by its length, not up to a terminator; a negative length counts as 0.
    return std::string(f->name, size_t(std::max(0, int(f->name_length))));
}

uint32_t source_file_length(const symdb_source_file* f) { return uint32_t(f->state_words[source_word_length]); }
uint32_t source_file_time(const symdb_source_file* f) { return uint32_t(f->state_words[source_word_time]); }

file_handle* source_file_open_for_load(symdb_state& st, symdb_source_file* f) {
    search_request r;
    r.name = source_file_name(f);
    if (r.name.empty()) return file_none;
    const symdb_program* p = program_of(st, f);
    r.base = p && p->directory && *p->directory ? p->directory : file_conventions().current_dir;
    r.mode = FILE_READ | FILE_TEXT;
    r.load = true;
    r.cut = st.load.paths.cut;
    search_result found = search(st, r);
    if (found.handle == file_none) return file_none;
    std::string full;
    // If no full host path can be built, the path that opened is recorded as it is.
    if (file_path_build(full, found.path.c_str(), std::string()) != nullptr) full = found.path;
    // source_file_name prefers this field, so the next search starts from the path found now. A
    // path too long for it leaves the old one.
    if (full.size() < symdb_path_max) std::memcpy(f->path, full.c_str(), full.size() + 1);
    f->state_words[source_word_length] = int32_t(file_get_size(found.handle));
    f->state_words[source_word_time] = int32_t(file_get_timestamp_sum(found.handle));
    return found.handle;
}

bool source_file_locate(symdb_state& st, symdb_source_file* f, std::string* path) {
    file_handle* h = source_file_open_for_load(st, f);
    if (h == file_none) {
        // The handle field holds -2 after a failed search and -1 when the file was found but is
        // not open.
        f->handle = -2;
        return false;
    }
    file_close(h);
    f->handle = -1;
    if (path) *path = f->path;
    return true;
}

int spath_add_load_dir(symdb_state& st, const std::string& directory) {
    std::string full;
    if (directory.empty() || file_path_build(full, directory.c_str(), std::string()) != nullptr) return -1;
    full = dir_strip_separator(full);
    spath_list& l = st.spath;
    for (size_t i = 0; i < l.entries.size(); ++i) {
        spath_entry& e = l.entries[i];
        // A directory already listed is turned into a load entry in place. Its automatic flag is
        // not changed, so an entry of the user survives spath_drop_load_dirs.
        if (e.directory != full) continue;
        if (e.kind == (spath_file_name | spath_base)) return int(i);
        // The new kind has no spath_cached bit, so search() would no longer consult the cache.
        spath_cache_free(e.cache);
        e.kind = spath_file_name | spath_base;
        e.state = 0;
        ++l.changes;
        return int(i);
    }
    // Tested after the look for a duplicate, so a known directory is still accepted when the list
    // is full.
    if (l.entries.size() >= spath_max_entries) raise_message("#sym_tmspath");
    spath_add(l, full, spath_file_name | spath_base, true);
    st.services.symbols_changed();
    // The index is looked up afterwards, because spath_add gives no position back here.
    return spath_find(l, full);
}

void spath_drop_load_dirs(spath_list& l) {
    const auto before = l.entries.size();
    l.entries.erase(std::remove_if(l.entries.begin(), l.entries.end(), [](const spath_entry& e) { return e.automatic; }),
                    l.entries.end());
    if (l.entries.size() != before) {
        // Removing entries shifts the positions behind them, so a current index kept from before
        // could point to another entry.
        l.current = -1;
        ++l.changes;
    }
}

}  // namespace ksx

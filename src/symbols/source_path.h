// The source search path: the directories source files are searched in,
// each with its kind (how a file name is joined with it, whether it is
// scanned once and searched in memory), the leading path texts to
// translate, the master directory the commands take relative names from,
// and the in-memory directory caches of cached and recursive entries.
// The commands of sYmbol.SourcePATH, the two STOre items that write the
// settings back as commands, and the source path window.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksx {

struct symdb_state;
struct window_record;

// Kind bits of an entry.
enum spath_kind : uint32_t {
    spath_file_name = 0x1,   // the file name alone is searched in the directory
    spath_base = 0x2,        // the file's path relative to the directory
    spath_dynamic = 0x4,
    spath_recursive = 0x8,
    spath_cached = 0x20,
    spath_no_scan = 0x40,    // a Cache variant: not scanned, not stored in the entry
};
// State bits of an entry.
enum spath_state_bit : uint32_t {
    spath_used = 0x10,  // a source file was found through the entry
};
// Attribute of a cached directory entry that is a directory.
inline constexpr uint32_t spath_attr_directory = 0x40;

inline constexpr size_t spath_max_entries = 1000;
inline constexpr size_t spath_max_pairs = 100;
inline constexpr size_t spath_master_max = 511;

struct spath_dir_cache;
struct spath_cache_entry {
    std::unique_ptr<spath_dir_cache> sub;  // the subdirectory's cache, or none
    std::string name;
    uint32_t attributes = 0;
};
struct spath_dir_cache {
    std::vector<spath_cache_entry> entries;
};

struct spath_entry {
    std::string directory;
    uint32_t kind = 0;
    uint32_t state = 0;
    bool automatic = false;  // added by a load rather than by the user
    std::unique_ptr<spath_dir_cache> cache;
};

struct spath_pair {
    std::string from, to;
};

struct spath_list {
    std::vector<spath_entry> entries;  // automatic entries first
    std::vector<spath_pair> pairs;
    std::string master;                // none when empty
    int current = -1;                  // the entry selected in the window
    uint32_t changes = 0;              // counts the changes (the window redraws)
};

// --- list operations ----------------------------------------------------------
// Adds a directory with the kind (the no-scan bit is not stored); an
// entry of the same directory takes the new kind and keeps its place.
// (A cached kind without the no-scan bit is then scanned by the caller,
// spath_cache_read.) "##sym_tmspath" beyond 1000 entries.
spath_entry& spath_add(spath_list& l, const std::string& directory, uint32_t kind, bool automatic = false);
// False when no entry has the directory.
bool spath_remove(spath_list& l, const std::string& directory);
bool spath_move_up(spath_list& l, const std::string& directory);
bool spath_move_down(spath_list& l, const std::string& directory);
// Sets the pair (to empty: removes it). "##sym_tmspath" beyond 100 pairs.
void spath_translate(spath_list& l, const std::string& from, const std::string& to, bool remove);
// Every entry and pair gone (the master directory stays).
void spath_reset(spath_list& l);
// Source files whose reading failed are searched again.
void spath_retry_failed_sources(symdb_state& st);
// The file name after the first translation pair whose from-text begins it.
std::string spath_translate_name(const spath_list& l, const std::string& name);

// --- directory caches ---------------------------------------------------------
// Scans the entry's directory (and, for a recursive entry, its tree) and
// hangs the result on it; a directory that cannot be listed gets none.
spath_dir_cache* spath_cache_read(symdb_state& st, spath_list& l, size_t index);
void spath_cache_free(std::unique_ptr<spath_dir_cache>& cache);
// The cached lookup: 1 with the file's path in out, else 0.
int spath_cache_find(std::string& out, const std::string& directory, const char* subdirectory,
                     const spath_dir_cache& cache, const std::string& file_name);
// SetCache: the cache that receives the file names of the block that
// follows, reached by walking (and creating) the components of the
// directory below the first cached entry that holds it; none when no
// cached entry holds the directory.
spath_dir_cache* spath_cache_for_directory(spath_list& l, const std::string& directory);
// The index of an entry by its directory, -1 when none has it.
int spath_find(const spath_list& l, const std::string& directory);
// A line of the SetCache block: its words in double quotes become file
// entries of the cache.
void spath_cache_add_line(spath_dir_cache& cache, const std::string& line);

// --- store items ------------------------------------------------------------------
std::vector<std::string> spath_store_lines(const spath_list& l);
std::vector<std::string> spath_cache_store_lines(const spath_list& l);
// The directory relative to the master directory ("." when it is the
// master directory itself).
std::string spath_relative(const spath_list& l, const std::string& directory);

// --- the window -------------------------------------------------------------------
// One text per line: entries (marks and directory), an empty line, pairs.
std::vector<std::string> spath_window_lines(const spath_list& l);
window_record* spath_window_open(symdb_state& st);

}  // namespace ksx

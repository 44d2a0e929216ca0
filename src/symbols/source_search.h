// Finding source files on the host: the load-time translation of the names
// that debug information gives (lower case, stripped leading components,
// the base name alone), the translation pairs that replace leading path
// components, and the search of a file along the program's directory and
// the entries of the source search path. The source views and the source
// text cache open source files only through here.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct file_handle;
struct spath_list;
struct symdb_source_file;
struct symdb_state;

// The Data.LOAD options that shape source file names of the running load.
struct source_path_options {
    bool lower = false;        // LOWERPATH: lower case, back-slashes turned into '/'
    int strip_count = 0;       // STRIPPART n
    std::string strip_text;    // STRIPPART "text"
    bool base_name = false;    // STRIPPATH
    bool cut = false;          // CUTPATH: a second try with the name cut to eight characters

    bool active() const { return lower || strip_count > 0 || !strip_text.empty() || base_name; }
};

// The file-name part of a path: after the last '/', ':', '>', '\' or ']',
// a version suffix from ';' on dropped. With keep_angle a name such as
// "<built-in>" is its own base name.
std::string source_path_basename(const std::string& path, bool keep_angle = true);

// The load-time translation of a source file name: 0 with the host path
// in out, else non-zero (out then holds the candidate as far as it got).
int source_path_translate(std::string& out, const source_path_options& o, const std::string& name);

// The name after the translation pairs: at its start and after every
// separator, the first pair whose from-text follows up to a separator or
// the end is replaced by its to-text.
std::string spath_apply_pairs(const spath_list& l, const std::string& name);

// Searches the file along the base directory (the current directory when
// none is given) and the search path; the open handle or file_none.
file_handle* source_file_open_search(symdb_state& st, const std::string& name, const char* base, uint32_t mode);
// The same for a source record (read-only, text): the program's base
// directory first; on success the record's path is the path found and its
// length and time are recorded; when every place fails the file error of
// the first place tried is the one left.
file_handle* source_file_open_for_load(symdb_state& st, symdb_source_file* f);
// Only the path found (the handle is closed again): false when none.
bool source_file_locate(symdb_state& st, symdb_source_file* f, std::string* path = nullptr);

// The name a source record is searched by: the path the loader gave, else
// its name.
std::string source_file_name(const symdb_source_file* f);
// The length and time value recorded by the last successful search.
uint32_t source_file_length(const symdb_source_file* f);
uint32_t source_file_time(const symdb_source_file* f);

// Automatic entries of Data.LOAD /PATH: the entry's index, -1 when the
// host rejects the directory; "#sym_tmspath" beyond 1000 entries.
int spath_add_load_dir(symdb_state& st, const std::string& directory);
// Drops the automatic entries (clearing all symbols).
void spath_drop_load_dirs(spath_list& l);

}  // namespace ksx

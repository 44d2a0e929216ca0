// The source text cache: the first time a source file is shown its text is
// copied line by line into one temporary file shared by all sources, with
// comments and strings marked for colouring and C-family code optionally
// re-indented. Line records then know where their first line starts in the
// cache, and the views and text searches read from there.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ksx {

struct file_handle;
struct symdb_line;
struct symdb_source_file;
struct symdb_state;

// States of a source file's text (the record's cache_state[0]).
inline constexpr int32_t source_text_unread = -1;
inline constexpr int32_t source_text_busy = -2;    // being copied, or copying failed
inline constexpr int32_t source_text_cached = 0;   // in the cache

// The words of a source record's state_words[].
enum source_word : int {
    source_word_lines = 0,            // lines copied + 1
    source_word_archive_length = 1,   // cache_state[1] is the archive offset
    source_word_length = 2,           // the file's length when found
    source_word_time = 3,             // its time value
};

// Marker bytes in coloured lines.
enum source_marker : char {
    source_mark_string = 5,
    source_mark_string_end = 6,
    source_mark_comment = 7,
    source_mark_comment_end = 8,
};

// The longest source line kept (the rest is cut or continues).
inline constexpr size_t source_line_max = 3999;
inline constexpr int source_indent_max = 64;

// Language classes of colouring.
enum source_language : int {
    srcl_none = 0,
    srcl_c,        // C family, re-indentable
    srcl_ada,      // "--" comments
    srcl_pascal,   // "(* *)" and "{ }" comments
    srcl_bang,     // "!" and "#" line comments, "/* */"
    srcl_c_plain,  // as C, never re-indented
    srcl_script,   // a comment character to line end
};

// Colouring state carried from line to line of one file.
struct source_colour {
    source_language language = srcl_none;
    uint32_t state = 0;  // 1 block comment, 2 line comment, 4 second comment form, 0x80 string
    bool beautify = false;
    int tab = 8;
    int indent = 0;
    bool pending = false;  // an extra indent for the next line
    int depth = 0;
    char comment_char = '#';
};
enum : uint32_t {
    srcc_block = 0x1,
    srcc_line = 0x2,
    srcc_second = 0x4,
    srcc_string = 0x80,
};

struct source_cache_state {
    file_handle* cache = nullptr;     // null: not created
    file_handle* archive = nullptr;   // source texts stored by loaders
    // The cache position of every copied line of each file (index 0 is line 1).
    std::unordered_map<const symdb_source_file*, std::vector<uint32_t>> positions;
    int tab = 8;
    uint32_t changes = 0;  // counts copies and resets (the symbol windows redraw)
};

// The language class of a loaded file's language word.
source_language source_language_of(uint32_t language_word);

// The shared cache file, created on first use; null when it cannot be.
file_handle* source_cache_open(symdb_state& st);
// Closes the cache and archive files and forgets every position.
void source_cache_close(symdb_state& st);

// A loader's source text of a file (its lines from line 1 on) appended to
// the source archive: the file's text is copied into the cache from there,
// not from the host, when it is first shown. False with the file error set
// when the archive cannot be written.
bool source_archive_store(symdb_state& st, symdb_source_file* f, const std::vector<std::string>& lines);

void source_text_prepare_colour(symdb_state& st, const symdb_source_file* f, source_colour& c);
// Copies one line with markers and re-indentation into out.
size_t source_line_colour(source_colour& c, const std::string& line, std::string& out);

// Copies a file into the cache: 1, or -1 with the file error set.
int source_text_load(symdb_state& st, symdb_source_file* f, symdb_line* first = nullptr);
// Records a line written into the cache by a loader (the listing loader):
// the file's next line starts at position.
void source_text_note_line(symdb_state& st, const symdb_source_file* f, uint32_t position);

// sYmbol.SourceLOAD without argument: every file not copied yet; a failure
// is a warning and the next file is tried.
void source_load_all(symdb_state& st);
// sYmbol.SourceRELOAD: every copied text forgotten (the texts loaders
// stored in the archive are kept).
void source_reload(symdb_state& st);

// Line n (from 1) of a file, read from the cache (copied first when
// needed); false when the file has no such line or cannot be read. The
// markers stay in the text.
bool source_text_line(symdb_state& st, symdb_source_file* f, int line, std::string& out);
// The number of lines copied, 0 when none.
int source_text_line_count(const symdb_state& st, const symdb_source_file* f);

bool is_identifier_char(char c);

// --- searching ---------------------------------------------------------------------
enum : uint32_t {
    source_find_word = 0x1,
    source_find_case = 0x2,
};
struct source_find_hit {
    const symdb_line* record;
    int line;  // line index within the record, -1 for a file's header
};
struct source_find_context {
    std::vector<const symdb_source_file*> done;  // files searched in this run
    std::vector<source_find_hit> results;
    size_t capacity = 1000;
    int hits = 0;
};
// From a position in the line table, copies the next file not copied yet
// (when its name matches the pattern): the index to go on from, -1 at the end.
int source_text_load_next(symdb_state& st, int index, const std::string& pattern);
// Searches the next file (from a position in the line table) whose name
// matches: the index to go on from, -1 at the end or when the results are full.
int source_text_find(symdb_state& st, source_find_context& c, int index, const std::string& pattern,
                     const std::string& text, uint32_t flags);
// From a record's line (line_index lines into it) and a column on, the next
// occurrence in the same file, wrapping once: the record, with the display
// column and line index through the arguments; null when none.
const symdb_line* source_text_find_from(symdb_state& st, const symdb_line* from, const std::string& text,
                                        int& column, int& line_index, uint32_t flags = 0);

// Converts a line from EUC-JP to Shift JIS in place.
void text_eucjp_to_sjis(std::string& line);

}  // namespace ksx

// The source lines of the views: a line of a source file as the source text
// cache holds it (with its comment and string markers) turned into window
// cells: the text attribute, comments dimmed, keywords of the keyword
// table and brackets in the screen's keyword colours, tabs expanded and
// other control bytes dropped; and the same line as plain text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct symdb_source_file;
struct symdb_state;

// Attributes of source text.
inline constexpr uint32_t source_attr_text = 0x1C00;
inline constexpr uint32_t source_attr_comment = 0x1400;
// Keeps bits 8 and 9 of the caller's attribute.
inline constexpr uint32_t source_attr_kept = 0x0300;
// Row marks of a request's first and last line.
inline constexpr uint32_t source_attr_first_line = 0x200000;
inline constexpr uint32_t source_attr_last_line = 0x100000;

// What a line showed: nothing but blanks and identifiers, or other
// visible characters.
enum source_line_mark : int { slm_plain = 0, slm_marked = 1 };

// The category of an identifier in the keyword table (1 to 5), -1 when it
// is none.
int keyword_category(const symdb_state& st, const char* start, const char* end);

// One line of the cache (markers in it) as cells: each cell the character
// in its low byte and its attribute above. `base` is the caller's current
// attribute (only its bits 8 and 9 are kept) with the first/last-line marks
// it wants. The line mark of the line is returned.
int source_line_cells(const symdb_state& st, const std::string& line, uint32_t base, int tab,
                      std::vector<uint32_t>& cells);

// The same line as plain text: markers and control bytes dropped, tabs
// expanded.
std::string source_line_plain(const std::string& line, int tab);

// The tab size of source text (the cache's).
int source_tab_size(const symdb_state& st);

// Line n (from 1) of a file as the views show it, read from the source
// text cache (the file copied into it first when it was not yet): the
// cache's text with its markers. False when the file has no such line or
// its text cannot be read; a file whose copy failed is shown as a warning
// once and then has no text until the search path changes or the cache is
// reloaded.
bool source_view_line(symdb_state& st, symdb_source_file* f, int line, std::string& out);
// The number of lines of the file's text in the cache (copied first when
// it was not yet), 0 without text.
int source_view_line_count(symdb_state& st, symdb_source_file* f);

}  // namespace ksx

// The source lines of the views. The record-oriented reader opens the
// source text at the line record of an address and delivers the record's
// lines one by one (a record longer than sYmbol.CUTLINE shows "..." and
// then its last lines), as window cells or as plain text, moving on to the
// records that follow; line stepping moves through a file's line records
// by a count of source lines. Beside it, a line of a source file as the
// source text cache holds it (with its comment and string markers) turned
// into window cells: the text attribute, comments dimmed, keywords of the
// keyword table and brackets in the screen's keyword colours, the columns
// outside a line record's column range dimmed, tabs expanded and other
// control bytes dropped; and the same line as plain text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct symdb_line;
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
// The character that fills a line without text.
inline constexpr uint8_t source_no_text_char = 26;
// The dimmed attribute of the screen (the "..." line, columns outside a
// line record's range).
uint32_t source_attr_dimmed();

// What a line showed: nothing but blanks and identifiers, other visible
// characters, or the "..." line of a cut record.
enum source_line_mark : int { slm_plain = 0, slm_marked = 1, slm_cut = 2 };

// Flags of read_source_line.
enum source_read_flag : int {
    srf_mark_first = 1,  // the request's first line carries source_attr_first_line
    srf_mark_last = 2,   // its last line carries source_attr_last_line
};

// Counts of step_source_lines that go to a file's first or last line.
inline constexpr int32_t source_step_first = int32_t(0xEFFFF000u);
inline constexpr int32_t source_step_last = 0x10001000;

// The longest line the reader takes (a longer one is cut).
inline constexpr size_t source_read_max = 4000;
// The plain-text form stops this many bytes before the end of the buffer.
inline constexpr size_t source_text_reserve = 10;

// Columns of a line shown in their colours; the others are dimmed.
// Columns count from 1; lo > hi: none.
struct source_columns {
    int lo = 1, hi = 0x7FFFFFFF;
};
inline constexpr source_columns source_columns_all{};
inline constexpr source_columns source_columns_none{1, 0};

// The state of one read, from source_reader_open to the next open of the
// same reader (every view that shows source opens it for each address it
// draws).
struct source_reader {
    symdb_source_file* file = nullptr;  // of the current record
    int32_t position = -1;              // cache position of the next line; -1 no readable text
    int line = 0;                       // number of the next line
    int record_lines_left = 0;          // of the current record
    int lines_requested = 0;
    int lines_left = 0;                 // still to deliver
    bool cut_pending = false;           // the next line delivered is "..."
    bool first_line_pending = false;    // the next line delivered is the request's first
    symdb_line* record = nullptr;       // the current record
    int line_mark = slm_plain;          // of the last line delivered
    int shown_line = 0;                 // number of the last line delivered
    bool no_text = false;               // the last line delivered had no text
};

// The first and last source line a record covers (a record the per-file
// step has not seen yet covers its own line only), and their count capped
// at sYmbol.CUTLINE when that is set.
int source_record_first(const symdb_line* l);
int source_record_last(const symdb_line* l);
int source_record_lines(const symdb_state& st, const symdb_line* l);
// The lines of the records that start where `l` starts (from it on), each
// record's capped as above: the count a view asks the reader for.
int source_run_lines(const symdb_state& st, const symdb_line* l);

// Opens the reader at the line record that starts at the address. With
// `resume` and a position in the line table (>= 0), the record there
// (its capped line count becomes the count; a record that does not start
// at the address gives way to the one that does). `count` in: the lines
// wanted (0: the record's), capped at sYmbol.CUTLINE; out: the lines
// skipped when the record was cut, else the count taken. `out` receives
// the record. Returns the number of the first line to show, or 0 without
// a record.
int source_reader_open(symdb_state& st, source_reader& r, uint32_t offset, uint32_t access_class,
                       int32_t position, symdb_line** out, bool resume, int* count);
// Moves to the record that follows the current one: the number of its
// first line to show, 0 when there is none.
int source_reader_next_record(symdb_state& st, source_reader& r);
// Delivers the next line as cells: the text in its colours, "..." for a
// cut record, or no cells (r.line_mark 0, the line to be filled with
// source_no_text_char in `attribute`) without text. `attribute` is the
// caller's current attribute (bits 8 and 9 are kept). out_line receives
// the line's number when it was its record's last line, else 0. Returns
// the next line number, 0 after the last line.
int read_source_line(symdb_state& st, source_reader& r, int* out_line, int flags, uint32_t attribute,
                     std::vector<uint32_t>& cells);
// Delivers line `wanted` (skipping to it within the record) as plain text
// into buffer (tabs expanded, markers and control bytes dropped, at most
// length - 10 bytes, terminated; empty without text). Returns the
// following line number, 0 after the last line or when the wanted line
// lies beyond the record.
int read_source_line_text(symdb_state& st, source_reader& r, int wanted, char* buffer, size_t length);
// Passes n lines (whole records while n exceeds their remaining lines).
// Returns the current line number, 0 when no lines are left.
int source_reader_skip(symdb_state& st, source_reader& r, int n);

// Steps `count` source lines from the first line of record `from`
// (source_step_first and source_step_last go to the file's first and last
// line), each record counting its lines capped at sYmbol.CUTLINE. In file
// order through the file's own table (a file without one steps in address
// order), else through the line table on records of the same file.
// `position` is the record's place in the file's table when known (-1:
// searched). `out` receives the record reached and `out_position` its place
// in the file's table (-1 in address order). Returns the line within the
// record reached + 1, or 0 when the file's first or last record ended the
// step (`out` is then the record there).
int step_source_lines(symdb_state& st, const symdb_line* from, int32_t position, int32_t count, bool file_order,
                      const symdb_line** out, int32_t* out_position);
// A record and its place in its file's table (-1 unknown).
struct source_line_position {
    const symdb_line* record = nullptr;
    int32_t position = -1;
};
// Steps by the record's own line count (to the next record's first line):
// `at` moves to the record reached. Returns as step_source_lines.
int step_lines_from(symdb_state& st, source_line_position& at, bool file_order);
// The start of the line record after (direction 0) or before (direction
// 1) the one that holds the address, in file order: 1 with the offset
// moved there, 0 when there is none.
int address_of_adjacent_line(symdb_state& st, uint32_t& offset, uint32_t access_class, int direction);

// The category of an identifier in the keyword table (1 to 5), -1 when it
// is none.
int keyword_category(const symdb_state& st, const char* start, const char* end);

// One line of the cache (markers in it) as cells: each cell the character
// in its low byte and its attribute above. `base` is the caller's current
// attribute (only its bits 8 and 9 are kept) with the first/last-line marks
// it wants. Characters outside `columns` are dimmed and not coloured as
// keywords. The line mark of the line is returned.
int source_line_cells(const symdb_state& st, const std::string& line, uint32_t base, int tab,
                      std::vector<uint32_t>& cells, source_columns columns = source_columns_all);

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

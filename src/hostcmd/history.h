// The histories of the host side:
// - the command HISTORY: every typed command line, kept before it runs, in a
//   ring of size × 102 + 4,200 bytes (HISTORY.SIZE); recalled with the
//   cursor keys, searched for the text the command line held when the
//   recall began;
// - the recent files: the last ten typed commands that opened a named file
//   (DO), with their directory, offered by the screen side as a list;
// - four input histories of ten texts each for argument fields (0 HLL
//   expressions, 1 addresses, 2 address ranges, 3 trace search texts).
// The HISTORY group shows, sizes, saves, re-executes and restores them.
//
// The ring keeps the byte accounting of its buffer: a record takes a
// header of 12 bytes and its text with the ending NUL, rounded up to 4
// bytes; records follow each other and wrap to the start of the buffer when
// one would pass its end; the oldest records that a new one overlaps fall
// out.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

constexpr int history_size_default = 100;
constexpr int history_size_max = 100000;
constexpr int recent_count = 10;
constexpr size_t recent_command_max = 256;
constexpr size_t recent_dir_max = 511;
constexpr size_t recent_help_max = 31;
constexpr int input_history_lists = 4;
constexpr int input_history_depth = 10;
constexpr size_t input_history_text_max = 256;

enum : int {
    ih_hll = 0,
    ih_address = 1,
    ih_range = 2,
    ih_tracefind = 3,
};

struct history_record {
    size_t offset = 0, size = 0;  // place in the ring buffer
    std::string text;
};

struct recent_entry {
    std::string command, dir, help;
};

struct history_state {
    int size = history_size_default;
    size_t buffer_bytes = 0;
    std::deque<history_record> ring;  // oldest first
    // Recall: the entry shown (index into ring, -1 none), the search text
    // and where it matched last.
    int recall = -1;
    std::string search;
    int match_pos = -1;
    std::string recalled;  // the text handed to the command line
    recent_entry recent[recent_count];
    int recent_next = 0;
    std::string inputs[input_history_lists][input_history_depth];
    int input_next[input_history_lists] = {};
    // The entry selected in the HISTORY window (index into ring, -1 none).
    int selected = -1;
};

history_state& history();
// Empties every history and sets the default size.
void history_reset();

// The session services' entries (core/services.h): the previous (-1) or
// next (+1) entry for the command line; a recent file in the current
// directory; the recent list for the screen side; argument history 1-3.
const char* history_recall(int direction);
void recent_add_here(const char* help, const char* line);
bool recent_list(std::vector<std::string>& out);
bool arg_history_entry(int which, int index, const char** out);
void arg_history_add(int which, const char* text);

// --- command HISTORY -------------------------------------------------------------
// Adds a typed line (a line equal to the newest entry is not added again);
// resets the recall.
void cmd_history_add(const char* line);
// The newest entry equal to line gets the text masked instead (a key blanked
// in it); the masked text is never longer than the place the line had.
void cmd_history_mask(const char* line, const char* masked);
// The entries, oldest first.
std::vector<std::string> history_entries();
// The recall of the command line: older or newer entries that contain the
// search text (letters compared without case); null when there is none.
// Newer past the newest gives an empty line.
const char* history_recall_older();
const char* history_recall_newer();
// Resizes and clears every history (1 to 100,000).
void history_set_size(int size);

// --- recent files ------------------------------------------------------------------
void recent_add(const char* help, const char* command, const char* dir);
// The list for the screen side, newest first: "[help]command", and
// " (dir)" when the directory is not the current one.
std::vector<std::string> recent_format_list();
// Runs entry n (0 the newest) as a recalled line, in its directory.
void recent_execute(int n);

// --- input histories -------------------------------------------------------------------
// Trailing blanks and tabs are dropped; texts over 256 characters are not
// kept; an equal text moves to the newest place. length -1: up to the NUL.
void input_history_add(int list, const char* text, int length = -1);
void hist_add_entry(const char* text);
void hist_add_address(const char* text);  // texts beginning with '"' are not kept
void hist_add_range(const char* text);    // the same
void hist_add_tracefind(const char* text);
// The n-th newest text (0 the newest); null when there is none.
const char* input_history_get(int list, int n);
// The texts from the newest, separated by the byte 1.
std::string input_history_join(int list);
// Offers every text of the list to the command line's completion.
void input_history_offer(int list);

// The lines with which STOre's HISTory item restores every history:
// HISTORY.SIZE, then HISTORY.SET commands (texts in double quotes, quotes
// doubled), oldest first, and an empty line.
std::vector<std::string> history_store_lines();

// The HISTORY group's records (TYPE is the default).
extern const command_record history_command_table[];

}  // namespace ksx

// The file viewer commands of the OS device: TYPE (a text file in a
// window), DUMP (any file as hexadecimal and character columns), PATCH
// (bytes of a file overwritten) and FIND (a byte pattern searched in a
// file). The windows open their file on demand for every draw and close
// it again, so other programs may change the file meanwhile; a changed
// size or time stamp makes TYPE count the lines again.
//
// The shared text position is where FIND found its pattern (and where a
// TYPE or DUMP window with Track follows it); the bitmap editor loads the
// entry that holds it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct window_record;
struct file_handle;

struct text_track_position {
    int64_t line = 0, column = 0;
    bool line_valid = false;
    int64_t offset = 0;
    bool offset_valid = false;
    window_record* origin = nullptr;  // the window that set it, null for FIND
    uint32_t serial = 0;              // counts every change
};
text_track_position& text_track();

// The search state shared by every FIND.
constexpr int file_find_pattern_max = 63;
struct file_search_state {
    std::string file;
    std::string pattern;
    int64_t position = -1;     // the last match, -1 none
    int64_t lower = -1;        // backward searches stop here (-1: 0)
    int64_t upper = -1;        // forward searches end here (-1: end of file)
    bool back = false, nocase = false;
};
file_search_state& file_search();

void file_view_reset();

// The line count of a TYPE window. It is done in slices, so that a large
// file does not hold the program up: the byte offset of every line start
// found so far (a final line without its LF counts), and the offset where
// the count goes on, -1 once it is complete.
struct file_line_count {
    std::vector<uint64_t> lines{0};
    int64_t scan = 0;
    void restart() {
        lines.assign(1, 0);
        scan = 0;
    }
    bool complete() const { return scan < 0; }
    // The lines whose end is known: all of them once the count is complete,
    // else every line but the last one found.
    size_t known() const { return complete() ? lines.size() : lines.size() - 1; }
};
// The count goes in steps of this many lines; a window counts for this
// long per update and goes on at the next one.
constexpr int file_count_step_lines = 1000;
constexpr uint32_t file_count_slice_ms = 100;
// Counts on from the scan position, a step at a time, while `time_left`
// (asked after every step) says so. A step that ends early completes the
// count. True when the count is complete.
bool file_count_lines_slice(file_line_count& c, file_handle* f, bool (*time_left)(void* context), void* context);

// Where the last program-load error was (the file and the byte position):
// DUMP without a file name opens there. The program installs it; without
// it DUMP needs a name. Kept across resets.
struct file_view_services {
    bool (*load_error_position)(std::string* file, uint64_t* position) = nullptr;
};
file_view_services& file_view_hooks();

// The search dialog ("Find") for a file, child of a viewer or of the
// bitmap editor: its fields and buttons run FIND on the file; a viewer
// follows the hits while it is open.
void file_find_dialog_open(window_record* owner, const std::string& path);

void file_type_cmd(const cmd_call& call);
void file_dump_cmd(const cmd_call& call);
void file_patch_cmd(const cmd_call& call);
void file_find_cmd(const cmd_call& call);

// Searches the file of the search state from its position (forward or
// backward as its flags say), in pieces of 4096 bytes that overlap by the
// pattern's length less one. Returns the match's offset, -1 when there is
// none, -2 when the user broke off. The file's open error raises.
int64_t file_search_run(file_search_state& s);

// The line (from 0) and display column of a file offset: lines end at
// LF, a tab advances to the next multiple of the tab size.
void file_line_column(const std::string& path, int64_t offset, int64_t& line, int64_t& column);

}  // namespace ksx

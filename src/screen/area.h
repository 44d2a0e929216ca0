// Message areas: named rings of text rows that collect output lines. Every
// message of the message line enters area 0; scripts print into the area
// that AREA.Select chose; any area can be shown in a window and copied into
// a log file. At most ten areas exist, in creation order: the index is the
// area number, and area 0 always exists.
//
// A ring holds `rows` rows of `width` window cells. Appending a line moves
// the ring start on by one row, so the oldest row is at the ring start and
// the newest one just before it. Direct output (PRINT into an area without
// a log file, and the echo of ENTER input) writes at the area's cursor
// instead, whose row counts from the ring start.
//
// Every line that enters area 0 is also handed to host().area_line (the
// headless program prints it), together with the message key it came from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct file_handle;
struct window_record;

constexpr int area_max = 10;
constexpr int area_name_len = 9;       // names are padded with blanks to this
constexpr int area_line_max = 255;     // cells of a line that area_print makes
constexpr int area_log_line_max = 1023;
constexpr int area_width_min = 10, area_width_max = 4096;
constexpr int area_rows_min = 2, area_rows_max = 32767;
// A window that shows area n carries the key n + this ("AREA" as a
// big-endian number); ENTER finds the window of the selected area by it.
constexpr int32_t area_window_key = 0x41524541;

// Cell attributes of the area rows (window cell form).
enum : uint32_t {
    area_attr_plain = 0x0000,
    area_attr_error = 0x0500,
};

struct message_area {
    // Counts the writes into the area: a window showing it redraws when the
    // count moved since its last look.
    uint32_t changed = 0;
    char name[area_name_len + 1] = {};
    int width = 0, rows = 0;
    int cursor_col = 0, cursor_row = 0;
    int ring_start = 0;
    std::vector<uint32_t> cells;  // rows × width window cells
    file_handle* log = nullptr;   // the log file, null when none
    std::string log_name;
};

struct area_state {
    message_area areas[area_max];
    int count = 0;
    int selected = 0;
    // The diagnostic message area: where diag_print writes.
    int diag = 0;
    // The QDIAG file: every line of diag_print is also written there
    // (null: none open).
    file_handle* diag_copy = nullptr;
    // The lines that entered area 0, newest last (at most area0_keep_lines):
    // what tests and diagnostics read back.
    std::vector<std::string> area0_kept;
    // (A line the user ends in an area window's input field goes to the
    // script's ENTER: the script services' area_input.)
};

area_state& areas();
// Closes every log file, frees the rings and creates area 0 ("A000") with
// the screen's columns − 2 and lines − 3, selected.
void area_reset();

// --- lines ----------------------------------------------------------------------
// Appends a line of message-line cells (attribute | character) to an area:
// at most `width` cells are kept, the rest of the row is blank; the
// characters (at most 1,023, trailing blanks removed) go to the log file.
// A line of area 0 also goes to the host with its message key (null for a
// literal text). Returns the area, -1 when it does not exist.
int area_write_line(int area, const uint32_t* cells, int count, const char* key = nullptr);
// The message layer's name for the same.
inline int area_write_cells(int area, const uint32_t* cells, int count, const char* key) {
    return area_write_line(area, cells, count, key);
}
// A text as one line of at most 255 plain cells.
int area_print(int area, const char* text);
// A line into the diagnostic message area; diag_printf formats at most 999
// characters first.
int diag_print(const char* text);
int diag_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- areas ------------------------------------------------------------------------
// The area of that name (padded with blanks, compared exactly), -1 when none.
int area_find(const std::string& name);
// Creates an area ("#win_tmareas" when ten exist): a cleared ring, no log,
// the name given or "A" and its three-digit number. Returns its number.
int area_create(const std::string& name, int width, int rows);
// Replaces the ring of an area with a cleared one of a new size (its log
// file is closed).
void area_resize(int area, int width, int rows);
// All cells blank, ring start and cursor column 0, cursor row rows − 1.
void area_clear(int area);
// The area's name without its padding.
std::string area_name(int area);
// The row `index` (0 the oldest, rows − 1 the newest) as text, trailing
// blanks removed (tests and the window).
std::string area_row_text(int area, int index);
const uint32_t* area_row_cells(int area, int index);

// --- log files ---------------------------------------------------------------------
// Takes an open file as the copy of the diagnostic lines (QDIAG); null
// closes the one open. Closing shows a write error, never raises.
void area_diag_copy(file_handle* h);
// Takes an open file as the area's log (a previous one is closed).
void area_log_attach(int area, file_handle* h, const std::string& name);
void area_log_close(int area);
void area_log_close_all();

// --- direct output at the cursor -----------------------------------------------------
// A new line: the cursor moves one row down and to column 0; at the last row
// the ring moves on and the new last row is blank.
void area_new_line(int area);
void area_home(int area);
// Writes characters at the cursor with a cell attribute (window form); the
// cursor column advances by their number, cells beyond the width are cut.
void area_put_text(int area, const char* text, size_t n, uint32_t attribute);

// --- windows ---------------------------------------------------------------------------
// Opens a window on the area (area 0 when it does not exist); returns it.
window_record* area_view_open(int area);
// The open window that shows the area, null when none.
window_record* area_window(int area);
// The area a window shows, -1 when it is no area window.
int area_of_window(const window_record* w);
// Redraws every open area window at once and sends one screen update (for
// code that prints many lines outside the main loop).
void area_refresh_windows();

// Lines kept for area 0 (the newest last), at most area0_keep_lines.
constexpr size_t area0_keep_lines = 1000;
const std::vector<std::string>& area0_lines();

}  // namespace ksx

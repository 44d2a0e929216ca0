// Window output sinks, regions and line drawing.
//
// Drawing code never addresses a cell buffer itself: it selects an output
// region of the current window (or a line of cells, or a text buffer),
// positions the output at a column and a line, and writes through the
// current output sink, a table of seven operations that clips to the
// region. Every writing operation advances the column by what it was given,
// stored or not, and returns the new column. Clipping is decided once per
// line, in set_position; a line outside the region (or outside the buffer)
// stores nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/window.h"

namespace ksx {

struct win_output_sink {
    int (*put_char)(uint8_t c);
    int (*put_cell)(window_cell cell);
    int (*put_cstring)(const char* text);
    int (*put_text)(const char* text, int n);
    int (*put_cells)(const window_cell* cells, int n);
    void (*set_position)(int column, int line);
    void (*fill)(int last_column, int last_line, int first_column, int first_line, window_cell cell);
    int kind;  // 0 clipped cells, 9 unclipped cells, 10 text buffer
};

enum : int { sink_clipped = 0, sink_unclipped = 9, sink_text = 10 };

// Regions of the current window.
enum : int {
    region_buffer = 0,
    region_header = 1,
    region_fixed_cols = 2,
    region_scroll = 3,
    region_whole = 4,
    region_header_all = 5,
    region_fixed_cols_all = 6,
    region_scroll_all = 7,
    region_screen = 11,
};

struct win_output_state {
    win_output_sink sink{};
    int column = 0, line = 0;
    int first_column = 0, last_column = -1, first_line = 0, last_line = -1;
    // Cells of the selected target: [cells, cells + count); base is the
    // index of the cell that shows (first_column, first_line) (kind 0) or
    // (0, 0) (kind 9), stride the cells per line.
    window_cell* cells = nullptr;
    ptrdiff_t count = 0;
    ptrdiff_t base = 0;
    int stride = 0;
    char* text_buffer = nullptr;
    window_cell attribute = 0;
    ptrdiff_t row = 0;
    int row_first = 1, row_last = 0;
    // The screen buffer of region 11 (columns × lines), made on demand.
    window_cell* screen_cells = nullptr;
    int screen_cols = 0, screen_lines = 0;
    // The shared line of cells of win_put_raw_chars.
    window_cell line_buffer[1024] = {};
};

win_output_state& output();
void output_reset();

// The operations of the current sink.
inline int out_char(uint8_t c) { return output().sink.put_char(c); }
inline int out_cell(window_cell cell) { return output().sink.put_cell(cell); }
inline int out_cstring(const char* s) { return output().sink.put_cstring(s); }
inline int out_text(const char* s, int n) { return output().sink.put_text(s, n); }
inline int out_cells(const window_cell* c, int n) { return output().sink.put_cells(c, n); }
inline void out_position(int column, int line) { output().sink.set_position(column, line); }
inline void out_fill(int last_column, int last_line, int first_column, int first_line, window_cell cell) {
    output().sink.fill(last_column, last_line, first_column, first_line, cell);
}
inline void out_attribute(window_cell a) { output().attribute = a; }

void win_select_region(int region);
void win_select_line_buffer(window_cell* cells, int width);
void win_select_text_buffer(char* buffer, int length);
// Lines of cells (width × lines) that show the lines first_line onward;
// lines outside them are clipped.
void win_select_cell_buffer(window_cell* cells, int width, int first_line, int lines);
void win_put_placeholder();
void win_goto_column(int n);
void win_clear_to_eol(window_cell cell);
void win_clear_to_region_bottom();
void win_clear_region();
void win_fill_chars(uint8_t c, int n);
void win_fill_cells(window_cell cell, int n);
void win_repeat_text_to_bottom(const char* text);
void win_draw_region_separator();
void win_reset_frame();
void win_reset_frame_columns();
void win_put_text_field(const char* text, int n);
void win_put_text_field_right(const char* text, int n);
void win_text_to_cells(window_cell* out, const uint8_t* text, const uint8_t* flags, const uint8_t* marks, int n,
                       window_cell attribute, window_cell unmarked_attribute, window_cell mark_attribute,
                       window_cell step);
void win_put_raw_chars(const uint8_t* text, int n, window_cell attribute, window_cell step);
void win_draw_title_line();
// A highlighted message marks a state the user should notice (a time-out,
// a locked or busy dual-port).
void win_show_message_in_window(window_record* w, const char* message, bool deferred, bool highlight = false);
void win_show_message(const char* message);
void win_draw_region_borders();
// The draw of a plain list window: lines[0] is the header line, in the
// `header` attribute; the others fill the scroll region in `plain`, and
// what lies below them is cleared. The window's content extent follows the
// lines. `lines` holds at least the header.
void win_draw_header_list(window_record* w, const std::vector<std::string>& lines, window_cell header,
                          window_cell plain);

}  // namespace ksx

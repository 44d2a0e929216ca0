// Marks over a window's cells: the line marker (a range of one line shown
// with swapped attributes) and the cursor (a range shown with the cursor
// highlight, bit 8 of the cell). Both are kept as buffer coordinates in the
// window record and laid over the cells only while the window is encoded
// for the screen, so drawing code never erases them. Also here: the
// selection that the cursor follows (its owner window), selecting the field
// under the mouse, reading the marked text back (SELECTION.STRING()), and
// the screen snapshot: every window composed into one framed image, for
// printing the screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/window.h"

namespace ksx {

// "The given line" / "the whole width" in cursor and selection arguments.
constexpr int32_t mark_unchanged = 0x10001000;

struct window_marks_state {
    // The selection the cursor owner's cursor follows (content columns and
    // line; line mark_unchanged keeps the cursor's own line).
    int32_t sel_start = -1, sel_end = -1, sel_line = mark_unchanged;
    bool absolute = false;  // the selection is in buffer coordinates
    // The highest marker priority given so far and the window holding it.
    int32_t marker_priority = 0;
    window_record* priority_holder = nullptr;
    // The window-event option word (bit 0x100: a window in update state 3
    // has the cursor on the mouse line).
    uint32_t event_options = 0;
    // Cells under the marks while a window is being encoded.
    window_record* applied = nullptr;
    std::vector<std::pair<size_t, window_cell>> saved;
    // The screen image of the snapshot (columns × lines + 1 cells).
    std::vector<window_cell> image;
    int image_cols = 0, image_lines = 0;
};

window_marks_state& window_marks();
void window_marks_reset();

// The marker's attribute swap of one attribute byte (an involution on
// 0x04-0x0D, 0x10-0x3F and 0xB0-0xB7).
uint8_t marker_swap_attribute(uint8_t a);

// Line marker of the current window, in content coordinates (start -1: from
// the marker column offset left of the scroll origin; end -1: to the end).
void win_set_line_marker(int32_t start, int32_t end, int32_t line, int32_t value, int32_t priority);
void win_clear_line_marker();

void win_set_cursor(window_record* w, int32_t start, int32_t end, int32_t line);
void win_release_cursor(window_record* w);
void win_clear_cursor(window_record* w);
// The owner's selection follows a vertical scroll of `lines`.
void win_cursor_scrolled(window_record* w, int32_t lines);
void win_set_selection(window_record* w, int32_t start, int32_t end, int32_t line);
void win_begin_with_cursor(window_record* w);
// As win_set_selection with visible coordinates (the scroll position added).
void win_set_selection_relative(window_record* w, int32_t start, int32_t end, int32_t line);
bool win_cursor_on_line(const window_record* w);
// The cell value >> 16 under the mouse, its field (neighbours with the same
// top byte) becoming the selection; 0 when the cell has no field.
uint32_t win_select_field_at_mouse(window_record* w);
uint32_t win_select_bits_at_mouse(window_record* w, uint32_t mask);
std::string win_get_marked_text(const window_record* w);
// SELECTION.STRING(): the marked text of the lowest window in the list whose
// update state is set, when it is a text window; else "".
std::string selection_string();

// Lays the marker and then the cursor over the cells (saving what they
// cover); the second call for the same window puts the cells back exactly.
void win_marks_apply(window_record* w);

// Drops every reference to a window being closed.
void window_marks_forget(window_record* w);

void screen_snapshot_build();
void screen_snapshot_free();

}  // namespace ksx

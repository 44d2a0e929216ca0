// Window refresh: windows are not redrawn when their data changes but by
// refresh passes that the main loop runs between commands. A pass lets
// every window prepare (`on_prepare`), then calls `on_draw` of the windows
// that need it; the draw rewrites the cell buffer through the output sinks
// and the screen update afterwards sends only the cells that differ.
//
// Live windows (update bit 0x10: they show target state that changes while
// the target runs) are redrawn in turn, one after the other across passes,
// within 20 ms per pass and only while no input is queued, so that a busy
// screen never starves typing or remote requests. Windows that asked for a
// redraw (bits 0x2, 0x4, 0x8) are always drawn.
//
// Also here: the scroll-bar values of a window, scaled to fit 16 bits.
#pragma once
#include <cstdint>
#include <vector>

#include "screen/window.h"

namespace ksx {

struct window_refresh_state {
    int32_t round_robin = 0;  // list position of the next live window
    bool budget = false;      // live windows may be drawn in this pass
    uint32_t deadline = 0;    // end of the pass's live-window budget
    uint32_t pass_counter = 0;
    // The text being typed into a window's input line, as cells.
    std::vector<window_cell> input_line;
};

constexpr uint32_t live_budget_ms = 20;
// Global refresh flag: suspends the live-window budget.
constexpr uint32_t refresh_no_live = 0x4000;

window_refresh_state& refresh();
void refresh_reset();

// The periodic pass (every main-loop pass).
void win_refresh_live();
// Redraws every visible window that needs it or is live; mode 2 goes on
// while a window reports more to draw (-1), checking the user break.
void win_refresh_all(int mode);
// The main loop's refresh hook.
void win_refresh_pass(int arg);
// Calls the current window's on_draw once and settles the result.
int win_draw_current();
// After on_draw of the current window returned non-zero.
void win_draw_settle(int result);
// For every window whose on_draw is `draw` (a window kind is known by its
// draw callback): makes it current and calls the action.
void win_for_each_kind(int (*draw)(window_record*), void (*action)(window_record*));

// Scroll bars of the current window.
void win_hscroll_update();
void win_vscroll_update();
void win_hscroll_compute(int32_t total, int32_t first, int32_t visible);
void win_vscroll_compute(int32_t total, int32_t first, int32_t visible);
void win_hscroll_hide(window_record* w);
void win_vscroll_hide(window_record* w);
// The values of one bar (exposed for tests): total, first visible, visible.
void scroll_bar_compute(struct scroll_bar_state& bar, int32_t total, int32_t first, int32_t visible);

// Every window whose `changed` is set gets redraw bit 0x8 and `changed`
// cleared; the status text goes back to the device's.
void win_mark_all_changed();
// Output of the running command begins to go to the window.
void win_begin_update(window_record* w);
void win_skip_two_columns();
// Writes the pending input-line cells into the current line.
void win_put_input_line();

// Default callbacks.
int win_draw_default(window_record* w);
void win_prepare_panel(window_record* w);

}  // namespace ksx

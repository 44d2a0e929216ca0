/*
 * Turns the items the screen side sends into changes of windows, command line and mouse state.
 * window_event_dispatch takes the current item, and handle_current finds its handler in
 * event_table, copies the payload, drops it from the queue and calls the handler. Handlers that
 * concern a window look it up by the number in the payload, then change its record and update
 * flags, make it current or call its event hook. Command-line texts continue in cmdline_event and
 * scrolls in window_scroll_event. window_event_on_queue runs a few handlers on an item that is
 * still in the queue.
 */
#include "cli/window_events.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "cli/window_command.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "screen/window_buttons.h"
#include "core/timing.h"
#include "cli/file_select.h"
#include "proto/input_items.h"
#include "screen/panel.h"
#include "screen/screen_connect.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "cli/window_pages.h"
#include "screen/window_refresh.h"

namespace ksx {

// Scroll codes of 0x6204.
using proto::scroll_amount;
using proto::scroll_directions;
using proto::scroll_down;
using proto::scroll_far;
using proto::scroll_far_back;
using proto::scroll_far_forward;
using proto::scroll_left;
using proto::scroll_offered;
using proto::scroll_page;
using proto::scroll_right;
using proto::scroll_scale_h;
using proto::scroll_scale_reset;
using proto::scroll_scale_set_h;
using proto::scroll_scale_set_v;
using proto::scroll_scale_v;
using proto::scroll_steps_end;
using proto::scroll_thumb_h;
using proto::scroll_thumb_v;
using proto::scroll_up;
using proto::scroll_wheel;
namespace {

// Keeps what must last from one event to the next: the active window, whether the last line event
// was a completion, and the five main-window words. The active pointer is not cleared here when
// its window closes, so it has to be looked up in the window list before it is followed.
window_events_state g_window_events;

using payload = std::vector<uint16_t>;

// A word past the end reads as 0, so handlers can index a short payload without checking its
// length; a missing word and a zero word look the same to them.
uint16_t word(const payload& p, size_t i) { return i < p.size() ? p[i] : 0; }
int16_t sword(const payload& p, size_t i) { return int16_t(word(p, i)); }

window_record* window_of(const payload& p, size_t i = 0) { return win_by_number(sword(p, i)); }

// Without a window or a handler the answer is 0, which callers take as not handled, not refused or
// not agreed, and so go on with their default.
int hook(window_record* w, int code) { return w && w->on_window_event ? w->on_window_event(w, code) : 0; }

// The text that follows `header` words, `bytes` long.
std::string text_at(const payload& p, size_t header, int bytes) {
    // A payload that ends before its text gives an empty string; past this check the remaining
    // word count is at least 1.
    if (header >= p.size()) return {};
    return queue_payload_to_text(p.data() + header, int(p.size() - header), bytes);
}

// --- 0x6202: the command line -------------------------------------------------

void on_command_text(const payload& p) {
    const int bytes = word(p, 0);
    // Words 0 to 2 are the byte count, the cursor and the sub-code; the text starts at word 3.
    const std::string text = text_at(p, 3, bytes);
    // A NUL inside the counted text would silently end the line there and
    // run only its front: the line is refused instead.
    const size_t carried = p.size() > 3 ? 2 * (p.size() - 3) : 0;
    // The count is limited to the bytes that arrived, so a short payload alone is not refused.
    // With a count of 5, three text words (6 bytes) and a NUL as third byte, text has 2
    // characters, 2 < 5, and the line is refused.
    if (text.size() < std::min(size_t(bytes), carried)) {
        cmd_show_error("#cbf_nulchar");
        return;
    }
    // The low 12 bits of word 1 are the cursor within the edit text; the upper four are dropped.
    cmdline_event(text, word(p, 1) & 0xFFF, word(p, 2));
}

// --- sizes, positions, regions ----------------------------------------------------

void on_window_size(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    // The words are compared as unsigned values before the cast, so 300 and 0xFFFF both become 255
    // and the size never turns negative.
    w->view.width = int16_t(word(p, 1) > 255 ? 255 : word(p, 1));
    w->view.height = int16_t(word(p, 2) > 255 ? 255 : word(p, 2));
    w->update_flags |= wu_full_redraw | wu_redraw;
    // The scroll-bar updates take no window argument, so this one is made current for them and the
    // previous one is put back.
    window_record* was = windows().current;
    windows().current = w;
    win_hscroll_update();
    win_vscroll_update();
    windows().current = was;
}

// A region to paint again (right, bottom, left, top; right and bottom
// exclusive): its cells are forgotten as sent.
void on_repaint(const payload& p) {
    window_record* w = window_of(p);
    if (!w || !w->prev_cells) return;
    const int right = word(p, 1), bottom = word(p, 2), left = word(p, 3), top = word(p, 4);
    for (int y = top; y < bottom && y < w->buf_height; ++y)
        for (int x = left; x < right && x < w->buf_width; ++x)
            w->prev_cells[size_t(y) * size_t(w->buf_width) + size_t(x)] = cell_unknown;
    w->update_flags |= wu_cells;
}

void on_window_moved(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    w->pixel_x = sword(p, 1);
    w->pixel_y = sword(p, 2);
    // A cell size of 0 counts as 1 to avoid a division by zero. The result is in whole cells:
    // pixel 100 with 8-pixel cells is column 12.
    w->view.x = int16_t(w->pixel_x / (w->cell_px_width ? w->cell_px_width : 1));
    w->view.y = int16_t(w->pixel_y / (w->cell_px_height ? w->cell_px_height : 1));
}

void on_screen_size(const payload& p) {
    const screen_state& s = screen();
    const int cw = s.cell_w > 0 ? s.cell_w : 1, ch = s.cell_h > 0 ? s.cell_h : 1;
    // Words 0 and 1 are divided by the cell size, so 1280 with 8-pixel cells gives 160 columns. If
    // either is 0 the screen keeps its size, while the softkey limit is still taken over.
    if (word(p, 0) && word(p, 1)) screen_resize(word(p, 0) / cw, word(p, 1) / ch);
    softkeys().screen_limit = word(p, 2);
    softkeys_changed();
}

// Fixed lines (1) or columns (2) shown after a splitter drag.
void on_fixed_area(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    // Limited to 0 up to the window's own number of fixed lines or columns: with 3 fixed lines, a
    // request for 5 shows 3 and one for -1 shows 0.
    const int n = sword(p, 2) < 0 ? 0 : sword(p, 2);
    if (word(p, 1) == 1)
        w->view.fixed_lines_shown = int16_t(n > w->fixed_lines ? w->fixed_lines : n);
    else if (word(p, 1) == 2)
        w->view.fixed_cols_shown = int16_t(n > w->fixed_cols ? w->fixed_cols : n);
    w->update_flags |= wu_fixed_shown | wu_full_redraw | wu_redraw;
}

void on_window_layout(const payload& p) {
    const int count = word(p, 0);
    std::vector<window_record*> order;
    // Each window takes eight words after the count, of which words 0, 2 and 3 are read. The loop
    // ends at the first entry whose word 3 is missing, whatever the count says.
    for (int i = 0; i < count && size_t(1 + 8 * i + 3) < p.size(); ++i) {
        const size_t at = size_t(1 + 8 * i);
        window_record* w = win_by_number(sword(p, at));
        // An unknown number is skipped, which leaves order shorter; the size comparison below then
        // decides whether the stacking may be changed.
        if (!w) continue;
        w->pixel_x = sword(p, at + 2);
        w->pixel_y = sword(p, at + 3);
        w->view.x = int16_t(w->pixel_x / (w->cell_px_width ? w->cell_px_width : 1));
        w->view.y = int16_t(w->pixel_y / (w->cell_px_height ? w->cell_px_height : 1));
        order.push_back(w);
    }
    // When every window is listed, the stacking order follows the list.
    if (!order.empty() && order.size() == windows().list.size()) {
        // Raised from last to first, so the first listed window is raised last: for A, B, C the
        // calls are C, B, A.
        for (size_t i = order.size(); i-- > 0;) win_raise(order[i]);
        win_list_reorder();
    }
}

void on_column_resized(const payload& p) {
    window_record* w = window_of(p);
    const int column = word(p, 1);
    // An entry of -1 is a marker and not a width with flags, so it must not be overwritten.
    if (!w || column >= int(w->column_layout.size()) || w->column_layout[size_t(column)] == -1) return;
    int32_t& e = w->column_layout[size_t(column)];
    // The top bit of the entry survives and the rest is replaced: 0x80000010 with a new word of
    // 0x20 becomes 0x80000020.
    e = (e & int32_t(0x80000000)) | int32_t(word(p, 2));
    w->update_flags |= wu_columns | wu_full_redraw | wu_redraw;
}

// --- closing, menus, choices ---------------------------------------------------

void on_close(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    // The window's hook may refuse (a window that asks first).
    if (hook(w, hook_close_request)) return;
    // win_close_current takes no argument and closes the current window, so the choice has to be
    // made first. It also ends an active window command.
    windows().current = w;
    win_close_current();
}

// The font entries of a text window's system menu: the screen side has
// taken the font's cells already; the window keeps the kind (STOre writes
// it as a prefix) and the cell size its pixel positions are counted in.
enum : int {
    window_command_font_large = 251,
    window_command_font_medium = 252,
    window_command_font_small = 253,
};

void on_window_command(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    // Read as signed, because many of the actions are negative numbers.
    const int action = sword(p, 1);
    windows().current = w;
    if (action <= -16 && action >= -37) {
        // Move the window to page 0-21 and select that page.
        w->page = -16 - action;
        win_page_select_created(-16 - action);
        return;
    }
    switch (action) {
        case -10: services().print.window(w); break;
        case -9: cmd_execute("STOre * WINTOP"); break;
        case window_command_font_small: win_set_font_kind(w, win_font_small); break;
        case window_command_font_medium: win_set_font_kind(w, win_font_medium); break;
        case window_command_font_large: win_set_font_kind(w, win_font_large); break;
        // A toggle: a pinned window is released, any other is pinned. Both calls take no argument
        // and rely on the current window set above.
        case -8:
            if (w->active == win_state_pinned)
                win_clear_state_2();
            else
                win_set_state_2();
            break;
        // Actions without a case of their own go to the window's hook unchanged.
        default: hook(w, action); break;
    }
}

// A button of the window's bar: its record's handler runs, or its command
// text is executed in the window's device; behind the window's own buttons
// the menu files' BUTTONS items run. False when the window has no button
// there.
bool run_window_button(window_record* w, int position) {
    const command_record* r = window_button_at(w, position);
    // Menu buttons are counted on from the window's own: with three of its own (0 to 2), position
    // 4 is menu button 1.
    if (!r) return window_menu_button_hooks().run(w, position - window_button_count(w));
    windows().current = w;
    if (r->handler)
        r->handler(cmd_call{*r, interp(), w->device});
    else if (r->text())
        cmd_execute_in_window_device(r->text());
    // A record with neither handler nor text still counts as a button, so the item is not offered
    // to the window as a choice as well.
    return true;
}

void on_window_item(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    // Numbers from window_button_item on are button positions. When no button answers, the same
    // number goes on as an ordinary choice.
    if (word(p, 1) >= window_button_item && run_window_button(w, word(p, 1) - window_button_item)) return;
    // The hook receives just the window and a code, so the item number is left in the queue's
    // arguments for it to read.
    queue().args[0] = word(p, 1);
    windows().current = w;
    // A window that takes keys gets the item as a key code of its own.
    hook(w, w->on_window_event && (w->open_flags & wo_editor) ? hook_choice_keys : hook_choice);
}

void on_field_text(const payload& p) {
    window_record* w = window_of(p);
    // Stored before the hook call, since the hook has no parameter for the text; it is replaced
    // even when the window is gone.
    windows().event_text = text_at(p, 2, word(p, 1));
    if (w) {
        windows().current = w;
        hook(w, hook_field_text);
    }
}

void on_request_answer(const payload& p) {
    // Word 0 holds the kind in its high byte and the byte count in its low byte: 0x1105 is kind 17
    // with 5 bytes. The data starts at word 2.
    const int kind = word(p, 0) >> 8, n = word(p, 0) & 0xFF;
    switch (kind) {
        case 1:
        case 2:
        case 8:
        case 17:
        case 18:
        case 24: file_select_answer(text_at(p, 2, n)); break;
        default: {
            // Built by hand instead of with text_at, which stops at a zero byte; here zero bytes
            // are data and are kept. The low byte of a word comes first, so 0x4241 gives 0x41,
            // 0x42.
            std::vector<uint8_t> bytes;
            for (int i = 0; i < n && size_t(2 + i / 2) < p.size(); ++i)
                bytes.push_back(uint8_t(i % 2 ? p[size_t(2 + i / 2)] >> 8 : p[size_t(2 + i / 2)]));
            screen_request_answer(kind, bytes.data(), int(bytes.size()));
            break;
        }
    }
}

void on_editor_text(const payload& p) {
    services().window_input.editor_text(p.data(), int(p.size()));
}

void on_key_capture(const payload& p) {
    services().script.key(word(p, 0));
}

void on_input_line_edit(const payload& p) {
    window_record* w = window_of(p);
    // An editor window reports the caret's line: the caret column, the
    // report code (0x8000 caret or text changed, 0x8001 Return, 0x8100 + n
    // softkey n) and the line's number. An editor with a panel above it
    // gets its elements' texts with their (smaller) numbers.
    const int code = word(p, 3);
    // This test has to come before the panel's: an editor that also has a panel sends both kinds
    // of report, and codes below 0x8000 must fall through to the panel.
    if (w && (w->open_flags & wo_editor) && code >= 0x8000) {
        const uint32_t line = proto::item_editor_line_number(p.data(), p.size());
        services().window_input.input_line_edit(w, text_at(p, 4, word(p, 1)), word(p, 2), code, line);
        return;
    }
    // A panel's control reports its new text with its element number.
    if (w && (w->open_flags & wo_panel) && panel_list_of(w)) {
        panel_on_text(w, code, text_at(p, 4, word(p, 1)));
        return;
    }
    // For other windows word 2 packs two values, unlike in the editor branch, which passes it
    // whole: 0x2005 is split into 5 (low 12 bits) and 2 (high four).
    if (w)
        services().window_input.input_line_edit(w, text_at(p, 4, word(p, 1)), word(p, 2) & 0xFFF, word(p, 2) >> 12, 0);
}

void on_input_line_size(const payload& p) {
    window_record* w = window_of(p);
    if (w) services().window_input.input_line_size(w, word(p, 1), word(p, 2), word(p, 3));
}

// Window geometry: save, restore, window options, a dropped file.
void on_geometry(const payload& p) {
    window_record* w = window_of(p);
    if (!w) return;
    windows().current = w;
    // Word 1 carries the action in its low byte and the option bits in its high byte, so 0x0104 is
    // action 4 with bits 1.
    const int action = word(p, 1) & 0xFF;
    const int bits = word(p, 1) >> 8;
    switch (action) {
        case 4: win_save_geometry(); break;
        case 5: win_restore_geometry(); break;
        case 8: win_restore_geometry_alt(); break;
        case 9: win_restore_geometry_initial(); break;
        case 7: {
            // The length of the file name is the low byte of word 2, and the text begins at word
            // 3.
            const int n1 = word(p, 2) & 0xFF;
            cmdline_insert_file(text_at(p, 3, n1).c_str(), 1);
            break;
        }
        // Any action without a case lands here. Each option is set from its bit in both
        // directions, so a clear bit switches the option off; the item must carry the full set,
        // not a change.
        default:
            // Window options by bits 8-12: freeze, resist, back, trans, ext.
            w->freeze = (bits & wopt_freeze) ? freeze_frozen : freeze_live;
            w->resist = (bits & wopt_resist) ? 1 : 0;
            w->background = (bits & wopt_back) ? 1 : 0;
            w->transparent = (bits & wopt_trans) ? 1 : 0;
            w->extended = (bits & wopt_ext) ? 1 : 0;
            w->update_flags |= wu_send;
            break;
    }
}

void on_title_change(const payload& p) {
    window_record* w = window_of(p);
    // The text is kept even for an unknown window; the hook reads it from event_text.
    windows().event_text = text_at(p, 4, word(p, 1));
    if (!w) return;
    windows().current = w;
    hook(w, hook_title_changed);
}

void on_quit(const payload&) {
    // The main window is being closed: the system quits as QUIT does; without
    // a QUIT command it ends all the same.
    interp_state& s = interp();
    const int by = s.by_program;
    // The silent setting lasts for this one command and is put back in case QUIT returns.
    s.by_program = run_silent;
    cmd_execute("QUIT");
    s.by_program = by;
    system_quit(0);
}

// The screen side restarted: everything is sent again.
void on_restart(const payload&) {
    // The order matters: pending items are worked off before the startup request goes out, its
    // answers are awaited, and only then is the record of what was sent discarded. Clearing it
    // earlier would let the polls in between fill it again.
    host_poll_until_idle();
    screen_send_startup_request();
    host_poll_until_idle();
    screen_reset_sent_state();
    cmdline().shown_valid = false;
    cmdline_refresh();
    for (window_record* w : windows().list) w->update_flags |= wu_full_redraw | wu_redraw;
}

void on_main_state(const payload& p) {
    // All five words are overwritten each time; those missing from a short payload become 0.
    for (size_t i = 0; i < 5; ++i) g_window_events.main_state[i] = sword(p, i);
}

void on_refresh(const payload&) {
    // The item names no window, so the flag goes into the shared window state and not into one
    // window's update_flags.
    windows().refresh_flags |= wu_cells;
    screen().refresh_now = true;
}

void on_help(const payload&) {
    // The first argument tells the kinds of help request apart: 0 here, 1 to 3 in the handlers
    // below and 4 from on_mouse. The other two are values from the event, or 0.
    services().help.show(0, 0, 0);
}
void on_help_item(const payload& p) {
    services().help.show(1, word(p, 0), 0);
}
void on_help_window_item(const payload& p) {
    services().help.show(2, sword(p, 0), word(p, 1));
}
void on_help_cmdline(const payload&) {
    services().help.show(3, 0, 0);
}

void on_message_text(const payload& p) {
    windows().event_text = text_at(p, 1, word(p, 0));
    msg_show_fatal(windows().event_text.c_str());
}

// --- scrolling -------------------------------------------------------------------

void on_scroll(const payload& p) {
    window_record* w = window_of(p);
    int code = word(p, 1);
    int value = word(p, 2);
    // Consecutive thumb positions of one window are one scroll: the last
    // position wins.
    if (code == scroll_thumb_h || code == scroll_thumb_v) {
        // The payload of this scroll has been dropped already, so the next item has its code at
        // words[2], its payload from words[3] on, and takes four words in all. Queued positions
        // 10, 11 and 15 become one scroll to 15; an item for another window or bar ends the
        // merging.
        while (queue_front() == proto::in_scroll && queue().count >= 2 + 4 && queue().words[3] == word(p, 0) &&
               queue().words[4] == code) {
            value = queue().words[5];
            queue_drop(4);
        }
    }
    window_scroll_event(w, code, value);
}

// --- mouse -----------------------------------------------------------------------

void on_mouse(const payload& p) {
    // The pixel position is first stored in the shared mouse state, then the event code chooses
    // the hooks to call. The hooks get no coordinates of their own, so the mouse state, the
    // current window and win_locate_cell must be settled before the switch.
    window_record* w = window_of(p);
    if (!w) return;
    const int code = word(p, 1);
    const int x = sword(p, 2), y = sword(p, 3);
    window_ops_state& m = mouse();
    const int cw = w->cell_px_width ? w->cell_px_width : 1, ch = w->cell_px_height ? w->cell_px_height : 1;
    m.window = w;
    // Whole cells and the rest in pixels: x = 20 with 8-pixel cells is column 2, rem_x 4. A
    // negative position gives -1 with rest 0, which also makes inside false; plain division would
    // turn -4 into column 0.
    m.column = x >= 0 ? x / cw : -1;
    m.line = y >= 0 ? y / ch : -1;
    m.rem_x = x >= 0 ? x % cw : 0;
    m.rem_y = y >= 0 ? y % ch : 0;
    m.inside = m.column >= 0 && m.line >= 0 && m.column < w->view.width && m.line < w->view.height;
    windows().current = w;
    win_locate_cell();
    const bool in = m.inside;
    // Handles a button release. If both drag hooks agree, the release is held back and the start
    // position noted; then either a double click delivers it or enough movement turns it into a
    // drag.
    auto up = [&](bool drag_possible) {
        if (drag_possible && (hook(w, hook_drag_test) && hook(w, hook_drag_agree))) {
            m.drag_pending = true;
            m.drag_since = ticks_ms();
            m.drag_x = x;
            m.drag_y = y;
            return;
        }
        // The release makes an active window normal before its hook runs, so the hook already sees
        // the new state.
        if (w->active == win_state_active) w->active = win_state_normal;
        // A nonzero answer to the release hook leads to a second call with hook_select_outside.
        if (hook(w, in ? 2 : hook_up_outside)) hook(w, hook_select_outside);
    };
    switch (code) {
        case 1:
            // The window's menu: event 1 prepares it (whether or not the
            // window is the active one), then it is sent.
            if (!in) {
                hook(w, hook_down_outside);
                break;
            }
            if (w->active != win_state_active) hook(w, hook_down_inactive);
            hook(w, 1);
            services().help.menu_context(w, x, y);
            break;
        case 2: up(true); break;
        case 3:
            // A release held back for a drag is delivered now, so the window gets the release
            // before the double click. Passing false keeps it from being held back again.
            if (m.drag_pending) {
                m.drag_pending = false;
                up(false);
            }
            hook(w, in ? 3 : hook_double_outside_cells);
            hook(w, in ? hook_double_done : hook_double_outside);
            break;
        case 4:
            // Drag events reach the active window alone, inside or outside its cells.
            if (w->active == win_state_active) hook(w, in ? 4 : hook_drag_outside);
            break;
        case 5:
            // The window can take the right button as a selection of its own. Otherwise the button
            // is reported and then treated like a release, with the same second call as in up.
            if (hook(w, hook_right_select)) break;
            hook(w, hook_right_button);
            if (hook(w, 2)) hook(w, hook_select_outside);
            break;
        case 6:
            if (g_window_events.active && g_window_events.active != w) {
                window_record* old = g_window_events.active;
                bool open = false;
                // The old window may have been closed since, so its pointer is just compared with
                // the open windows and is not followed until it is found among them.
                for (window_record* v : windows().list) open = open || v == old;
                if (open) {
                    hook(old, hook_deactivated);
                    if (old->active == win_state_active) old->active = win_state_normal;
                    old->update_flags |= wu_send;
                }
            }
            g_window_events.active = w;
            w->active = win_state_active;
            w->update_flags |= wu_send;
            break;
        case 7:
            if (w->active == win_state_active) w->active = win_state_normal;
            // Cleared only if it still names this window; the activation of another one may have
            // arrived first.
            if (g_window_events.active == w) g_window_events.active = nullptr;
            w->update_flags |= wu_send;
            break;
        case 8:
            if (m.drag_pending) {
                // More than one cell up or down starts the drag at once. Sideways it takes more
                // than three cells and at least 300 ms, so a shaky click is not taken for one:
                // with 8 by 16 cells, 17 pixels down, or 25 pixels across after the delay. The
                // signed tick difference also holds when the counter wraps.
                const bool moved_v = std::abs(y - m.drag_y) > ch;
                const bool moved_h = std::abs(x - m.drag_x) > 3 * cw && int32_t(ticks_ms() - m.drag_since) >= 300;
                if (moved_v || moved_h) {
                    m.drag_pending = false;
                    // The low byte of the cell under the pointer is passed on as a one-character
                    // text.
                    win_start_drag(0, std::string(1, char(m.cell & 0xFF)).c_str());
                }
            } else {
                // Windows that follow the pointer (a value set by dragging) see the moves.
                hook(w, hook_pointer_move);
            }
            break;
        case 9: w->hidden |= hidden_iconic; break;
        case 10:
        case 11: win_raise(w); break;
        case 12:
            // The general copy is the fallback for windows whose hook answers 0.
            if (!hook(w, 12)) win_copy_selection();
            break;
        case 13: hook(w, hook_button_13); break;
        case 14: hook(w, hook_button_14); break;
        case 15: hook(w, hook_button_15); break;
        case 21:
            if (!hook(w, 21)) services().help.show(4, w->number, 0);
            break;
        // Codes without a case go to the window's hook under their own number.
        default: hook(w, code); break;
    }
}

// --- the table ---------------------------------------------------------------------

struct window_event_def {
    // The first word of an item, by which find_event picks the entry; the handler gets the words
    // after it.
    uint16_t code;
    void (*handle)(const payload& p);
};

//  code                        handler
constexpr window_event_def event_table[] = {
    {proto::in_window_size,     on_window_size},
    {proto::in_repaint,         on_repaint},
    {proto::in_command_text,    on_command_text},
    {proto::in_close,           on_close},
    {proto::in_scroll,          on_scroll},
    {proto::in_scale_click,     on_fixed_area},
    {proto::in_screen_size,     on_screen_size},
    {proto::in_window_moved,    on_window_moved},
    {proto::in_window_command,  on_window_command},
    {proto::in_window_item,     on_window_item},
    {proto::in_window_input,    on_mouse},
    {proto::in_request_answer,  on_request_answer},
    {proto::in_editor_text,     on_editor_text},
    {proto::in_field_text,      on_field_text},
    {proto::in_key_capture,     on_key_capture},
    {proto::in_window_layout,   on_window_layout},
    {proto::in_dialog_text,     on_input_line_edit},
    {proto::in_editor_size,     on_input_line_size},
    {proto::in_find,            on_geometry},
    {proto::in_help,            on_help},
    {proto::in_quit_request,    on_quit},
    {proto::in_update_done,     on_restart},
    {proto::in_drop_text,       on_title_change},
    {proto::in_frame_layout,    on_main_state},
    {proto::in_refresh,         on_refresh},
    {proto::in_help_command,    on_help_item},
    {proto::in_help_item,       on_help_window_item},
    {proto::in_tip_clicked,     on_help_cmdline},
    {proto::in_tab_click,       on_column_resized},
    {proto::in_message_text,    on_message_text},
};

const window_event_def* find_event(uint16_t code) {
    for (const window_event_def& d : event_table)
        if (d.code == code) return &d;
    return nullptr;
}

// The window-event length knows the items of pages 0-15.
constexpr uint16_t page_item_measured_last = proto::in_page(15);

// Handles the current item (its payload at the front of the queue).
bool handle_current(uint16_t code) {
    // A page item carries its page in the code itself and has no payload to drop, so it is dealt
    // with before the table search.
    if (code >= proto::in_page_first && code <= proto::in_page_last) {
        win_page_select_created(code - proto::in_page_first);
        return true;
    }
    const window_event_def* d = find_event(code);
    if (!d) {
        // An unknown window item is swallowed together with its payload, or the payload words
        // would be read as the next item. For codes outside the window range nothing is dropped
        // and the caller gets false.
        if (code >= item_window_first && code <= item_window_last) {
            queue_drop(queue_current_payload_words());
            return true;
        }
        return false;
    }
    const int n = queue_current_payload_words();
    // The payload is copied and dropped before the handler runs, because handlers may work on the
    // queue themselves: on_scroll takes following items and on_restart polls for new ones.
    payload p(queue().words + 2, queue().words + 2 + n);
    queue_drop(n);
    d->handle(p);
    return true;
}

}  // namespace

window_events_state& window_events() { return g_window_events; }
void window_events_reset() { g_window_events = window_events_state{}; }

// Unpacks two characters per word, low byte first, and stops at the byte count, the end of the
// words or a NUL, whichever comes first. The words 0x6261, 0x0063 give "abc" for a count of 3 as
// well as 4.
std::string queue_payload_to_text(const uint16_t* words, int nwords, int bytes) {
    std::string t;
    for (int i = 0; i < bytes && i / 2 < nwords; ++i) {
        const uint16_t w = words[i / 2];
        const char c = char(i % 2 == 0 ? (w & 0xFF) : (w >> 8));
        if (!c) break;
        t += c;
    }
    return t;
}

// The length includes the code word, so a page item is 1 long. 0 means the code is not known here.
int window_event_length(const uint16_t* item, int words) {
    if (item[0] >= proto::in_page_first && item[0] <= page_item_measured_last) return 1;
    if (!proto::item_find(item[0])) return 0;
    return proto::item_length(item, words);
}

bool window_event_dispatch() {
    const uint16_t code = event_current();
    command_line_state& cl = cmdline();
    // The operation set is chosen anew for each event from the line's type, so it follows every
    // switch into or out of window command mode.
    cl.ops = cl.type == cmdline_type_window ? &cmdline_ops_window : &cmdline_ops_normal;
    parse_stack_use_main();
    mainloop().pass_deadline = ticks_ms() + 500;
    // A window opened by this event is none of the last command's.
    interp().finished_help_topic = nullptr;
    if (code != item_idle) {
        queue().window_event_pending = true;
        // Errors and notices that have been read for a second go.
        message_state& m = msg_state();
        // A repaint or a help request leaves a sticky message standing. The signed difference
        // survives a wrap of the tick counter: shown at 0xFFFFFF00 and now 0x00000300 is 0x400 =
        // 1024 ms, which is over the limit.
        if (code != proto::in_repaint && code != proto::in_help && (m.klass & msg_sticky) &&
            int32_t(ticks_ms() - m.shown_at) > 1000)
            msg_clear(msg_sticky);
    }
    if (!handle_current(code)) return false;
    // A new size is followed at once by the window item behind it.
    if ((code == proto::in_screen_size || code == proto::in_editor_size) && !queue_empty() &&
        queue_front() >= item_window_first && queue_front() <= item_window_last) {
        // The item behind has to be taken first to become the current one, since handle_current
        // works on the current item's payload. Its result is not needed: the size event itself was
        // handled.
        event_take();
        handle_current(event_current());
    }
    return true;
}

// Returns true when the item is dealt with completely. A new screen or editor size is applied here
// too but answers false, so it still counts as unhandled, like the codes without a case.
bool window_event_on_queue(const uint16_t* item, int words) {
    const uint16_t code = item[0];
    const int len = window_event_length(item, words);
    // An unknown item, or one whose words have not all arrived, is left alone; reading it would
    // run past the end.
    if (len <= 0 || len > words) return false;
    const payload p(item + 1, item + len);
    switch (code) {
        case proto::in_window_size: on_window_size(p); return true;
        case proto::in_repaint: on_repaint(p); return true;
        case proto::in_window_moved: on_window_moved(p); return true;
        case proto::in_editor_text: on_editor_text(p); return true;
        case proto::in_key_capture: on_key_capture(p); return true;
        case proto::in_screen_size: on_screen_size(p); return false;
        case proto::in_editor_size: on_input_line_size(p); return false;
        case proto::in_window_item:
            // An item for the window being filled stops the filling.
            if (cmd_guard_depth() > 0 && windows().current && windows().current->number == int16_t(item[1]))
                queue().break_requested = true;
            return false;
        default: return false;
    }
}

void cmdline_event(const std::string& text, int cursor, int sub) {
    command_line_state& cl = cmdline();
    // Removed first, because the sub-code is compared for equality and by range below.
    sub &= ~cmdline_sub_ignored_bit;
    // The old value is read before it is overwritten: it tells cmdline_complete whether this step
    // continues a completion or starts one. Any other event closes the completion.
    const bool was_completion = g_window_events.last_was_completion;
    g_window_events.last_was_completion = sub == cmdline_sub_complete || sub == cmdline_sub_complete_back;
    if (!g_window_events.last_was_completion) completion_close();
    // With the two drop codes the text is something to insert, not the line's contents, so storing
    // it would wipe what was typed.
    if (sub != cmdline_sub_drop_command && sub != cmdline_sub_drop_name) {
        // The event's cursor counts within the edit text, the stored one from the start of the
        // prompt: after a 3-character prompt, 5 becomes 8.
        cmdline_store_text(text.c_str(), int(cl.prompt.size()) + cursor);
        // The edit control empties itself before it sends Enter.
        if (sub == cmdline_sub_execute)
            cmdline_note_shown("", 0);
        else
            cmdline_note_shown(text, cursor);
    }
    // Noted before anything runs. A command entered on the normal line may itself start window
    // command mode, and testing the type afterwards would end that mode at once.
    const bool window_mode = cl.type == cmdline_type_window;
    if (sub >= cmdline_sub_softkey) {
        // Softkey codes count up from cmdline_sub_softkey, so the difference is the key's index. A
        // result of 2 ends window command mode, as an executed line does.
        if (softkey_press_current(sub - cmdline_sub_softkey) == 2 && window_mode) win_command_end();
        return;
    }
    switch (sub) {
        case cmdline_sub_execute:
            if (cmdline_enter() && window_mode) win_command_end();
            return;
        case cmdline_sub_history_back:
        case cmdline_sub_history_forward: {
            const char* h = services().session.history_step(sub == cmdline_sub_history_back ? -1 : 1);
            // Without a history entry in that direction the line stays as it is.
            if (h) cmdline_set_text(h);
            return;
        }
        case cmdline_sub_escape:
            // On an empty line this leaves window command mode; otherwise the line as just stored
            // is parsed.
            if (cl.edit.empty() && window_mode) {
                win_command_end();
                return;
            }
            cmdline_parse();
            return;
        case cmdline_sub_drop_command: cmdline_insert_file(text.c_str(), 1); return;
        case cmdline_sub_drop_name: cmdline_insert_file(text.c_str(), 0); return;
        case cmdline_sub_complete:
        case cmdline_sub_complete_back:
            cmdline_complete(sub == cmdline_sub_complete_back, was_completion);
            return;
        default:
            // An emptied line ends the re-editing of a window's command.
            if (cl.edit.empty() && window_mode && window_command().window) {
                // The window is set by win_command_begin alone, so a mode started through
                // win_execute_command goes on with an emptied line.
                win_command_end();
                return;
            }
            cmdline_parse();
            return;
    }
}

// Turns a scroll code into a column and line distance, adds it to the window's pending scroll and
// has the window carry it out. Codes that merely set extra_scroll, and unknown ones, return before
// anything moves.
void window_scroll_event(window_record* w, int code, int value) {
    if (!w) return;
    // Offered codes lie in a range of their own above scroll_offered. If the window does not want
    // the key, taking the offset off leaves the plain scroll code for the steps below.
    if (code >= scroll_offered && code < scroll_offered + scroll_steps_end) {
        // Keys: the window may take them first.
        if (hook(w, code - scroll_offered + hook_scroll_base)) return;
        code -= scroll_offered;
    }
    // The wheel and the scale settings need the value as signed; thumb positions use it as
    // unsigned.
    const int16_t v = int16_t(value);
    int64_t dx = 0, dy = 0;
    int32_t thumb = -1;
    if (code > 0 && code < scroll_steps_end && (code & scroll_directions)) {
        const int dir = code & scroll_directions;
        int64_t h = 1, vert = 1;
        if ((code & scroll_amount) == scroll_page) {
            // A page is the scrolling part of the window less 2, so some of the old contents stay
            // in view: height 25 with 3 fixed lines moves 20. Tiny windows still move by 1.
            h = w->view.width - w->view.fixed_cols_shown - 2;
            vert = w->view.height - w->view.fixed_lines_shown - 2;
            if (h < 1) h = 1;
            if (vert < 1) vert = 1;
        } else if ((code & scroll_amount) == scroll_far) {
            h = vert = scroll_far_forward;
        }
        if (dir & scroll_right) dx = h;
        // The far distance backwards is a constant of its own; the other distances are simply
        // negated.
        if (dir & scroll_left) dx = (code & scroll_amount) == scroll_far ? scroll_far_back : -h;
        if (dir & scroll_down) dy = vert;
        if (dir & scroll_up) dy = (code & scroll_amount) == scroll_far ? scroll_far_back : -vert;
    } else {
        switch (code) {
            case scroll_thumb_h:
            case scroll_thumb_v:
            case scroll_scale_h:
            case scroll_scale_v: {
                const bool horizontal = code == scroll_thumb_h || code == scroll_scale_h;
                const scroll_bar_state& bar = horizontal ? w->hbar : w->vbar;
                // The bar sends 16 bits, and shift scales them up to the real range: 0x100 with
                // shift 3 is position 0x800. The distance is then counted from the current scroll
                // position.
                const int64_t target = int64_t(uint16_t(value)) << (bar.shift > 0 ? bar.shift : 0);
                if (code == scroll_thumb_v) thumb = int32_t(std::min<int64_t>(target, INT32_MAX));
                int64_t amount = target - (horizontal ? w->view.scroll_col : w->view.scroll_line);
                if (amount > 0x10000FFF) amount = 0x10000FFF;
                // 0xEFFFF001 as a signed number is -0x10000FFF, so the distance is limited equally
                // in both directions.
                if (amount < int64_t(int32_t(0xEFFFF001u))) amount = int32_t(0xEFFFF001u);
                (horizontal ? dx : dy) = amount;
                break;
            }
            // 120 wheel units move one line if the hook answers nonzero, else three: -240 gives -2
            // or -6.
            case scroll_wheel: dy = hook(w, hook_wheel_lines) ? v / 120 : v / 40; break;
            case scroll_scale_reset: w->extra_scroll = 0; return;
            case scroll_scale_set_h:
            case scroll_scale_set_v: {
                // Positive values and 0 give 0; negative ones give one step per 64, at most 3:
                // -130 gives 2 and -256 gives 3.
                int s = v < 0 ? v / -64 : 0;
                w->extra_scroll = int16_t(s > 3 ? 3 : s);
                return;
            }
            default: return;  // end of tracking and others: nothing moves
        }
    }
    // Adds in 64 bits and stops at the int32_t limits, since far scrolls can pile up on a distance
    // that is still pending.
    auto add = [](int32_t a, int64_t b) {
        const int64_t s = int64_t(a) + b;
        return int32_t(s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : s));
    };
    w->scroll_dx = add(w->scroll_dx, dx);
    w->scroll_dy = add(w->scroll_dy, dy);
    // A window whose contents are being replaced only notes the request.
    if (windows().replace_mode && windows().replacing == w) return;
    window_record* was = windows().current;
    windows().current = w;
    // Set before the scroll so that its code can read the thumb's target; -1 stands for a scroll
    // that is not a vertical thumb drag.
    w->scroll_thumb = thumb;
    // A window with its own scroll handler does the whole work there; others use win_scroll_by.
    w->on_scroll ? w->on_scroll(w) : win_scroll_by(w);
    // The window may have gone with the scroll.
    for (window_record* v : windows().list)
        if (v == w) w->scroll_thumb = -1;
    win_hscroll_update();
    win_vscroll_update();
    windows().current = was;
}

}  // namespace ksx

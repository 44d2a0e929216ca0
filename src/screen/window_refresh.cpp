#include "screen/window_refresh.h"

#include "core/devices.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/pass_clock.h"
#include "core/timing.h"
#include "screen/win_output.h"

namespace ksx {
namespace {

window_refresh_state g_window_refresh;

constexpr uint32_t needs_redraw = wu_full_redraw | wu_redraw | wu_redraw2;

bool needs(const window_record* w) { return (w->update_flags & needs_redraw) != 0; }
bool live(const window_record* w) { return (w->update_flags & wu_live) != 0; }
bool past_deadline() { return int32_t(ticks_ms() - g_window_refresh.deadline) >= 0; }

// Draws one window: unless it is frozen, its on_draw is called and a
// non-zero result settled. Returns the result (0 when not drawn).
// The scroll bars of a text window follow its content and view after each
// draw (other kinds send none).
void bars_in_step(window_record* w) {
    if (!(w->open_flags & wo_text_kinds)) return;
    win_hscroll_update();
    win_vscroll_update();
}

int draw(window_record* w) {
    if (w->freeze & freeze_frozen) return 0;
    windows().current = w;
    const int result = w->on_draw ? w->on_draw(w) : win_draw_default(w);
    if (result) win_draw_settle(result);
    bars_in_step(w);
    return result;
}

// The window at position i of the list, null past its end (a draw may
// close windows).
window_record* at(size_t i) { return i < windows().list.size() ? windows().list[i] : nullptr; }

// Clears the command-line error class once nothing shows any more.
void clear_stale_messages() {
    if (msg_state().cell_count == 0) msg_clear(msg_class_cmdline);
}

void prepare_all() {
    window_state& ws = windows();
    const uint32_t flags = ws.refresh_flags;
    // One-shot requests go to every window; the no-live switch stays.
    ws.refresh_flags &= refresh_no_live;
    for (size_t i = 0; window_record* w = at(i); ++i) {
        w->update_flags |= flags & ~refresh_no_live;
        if (w->on_prepare) w->on_prepare(w);
    }
}

}  // namespace

window_refresh_state& refresh() { return g_window_refresh; }
void refresh_reset() { g_window_refresh = window_refresh_state{}; }

int win_draw_default(window_record*) { return 1; }
void win_prepare_panel(window_record* w) { w->update_flags |= wu_live; }

void win_refresh_live() {
    window_state& ws = windows();
    g_window_refresh.budget = queue_empty() && !(ws.refresh_flags & refresh_no_live) && !queue().window_event_pending;
    g_window_refresh.deadline = pass_ticks_ms() + live_budget_ms;
    const int32_t n = int32_t(ws.list.size());
    if (g_window_refresh.round_robin < 0 || g_window_refresh.round_robin >= n) g_window_refresh.round_robin = 0;
    if (n == 0) {
        // No window: what is left of the sweeps below is the one-shot
        // requests let go and the stale message class cleared.
        ws.refresh_flags &= refresh_no_live;
        clear_stale_messages();
        return;
    }
    prepare_all();

    // The top window, when it has the focus, first: always when it needs a
    // redraw, else every other pass while it is live.
    size_t start = 0;
    // The focused top window's turn is decided here alone: the sweeps below
    // leave it out, so that it is drawn every other pass while live.
    size_t second_from = 0;
    if (window_record* top = at(0); top && !top->hidden && top->active) {
        second_from = 1;
        bool drawn = false;
        if (needs(top)) {
            draw(top);
            drawn = true;
        } else if (live(top) && g_window_refresh.budget && (++g_window_refresh.pass_counter & 1)) {
            draw(top);
            drawn = true;
        }
        if (drawn)
            start = 1;
        else if (g_window_refresh.round_robin == 0)
            g_window_refresh.round_robin = ws.list.size() > 1 ? 1 : 0;
    }

    // Main sweep: windows that need a redraw (or have no preparation) are
    // drawn; live ones in turn from the round-robin index within budget.
    const int32_t begin_index = g_window_refresh.round_robin;
    for (size_t i = start; window_record* w = at(i); ++i) {
        const bool at_index = int32_t(i) == g_window_refresh.round_robin;
        if (w->hidden) {
            // Hidden windows are last in the list.
            if (g_window_refresh.round_robin >= int32_t(i)) g_window_refresh.round_robin = 0;
            break;
        }
        if (needs(w) || !w->on_prepare) {
            draw(w);
            if (at_index) ++g_window_refresh.round_robin;
        } else if (live(w)) {
            // A live window waits at the index for a pass with budget left,
            // so that every live window gets its turn.
            if (g_window_refresh.budget && at_index) {
                ++g_window_refresh.round_robin;
                if (draw(w) && past_deadline()) g_window_refresh.budget = false;
            }
        } else if (at_index) {
            ++g_window_refresh.round_robin;
        }
    }

    // Second sweep: from the top up to where the main sweep began.
    if (g_window_refresh.round_robin >= int32_t(ws.list.size())) g_window_refresh.round_robin = 0;
    if (g_window_refresh.round_robin < int32_t(second_from)) g_window_refresh.round_robin = int32_t(second_from);
    for (size_t i = second_from; g_window_refresh.budget && int32_t(i) < begin_index; ++i) {
        window_record* w = at(i);
        if (!w || w->hidden) break;
        if (int32_t(i) != g_window_refresh.round_robin) continue;
        if (live(w) && draw(w) && past_deadline()) g_window_refresh.budget = false;
        ++g_window_refresh.round_robin;
    }
    clear_stale_messages();
}

void win_refresh_all(int mode) {
    prepare_all();
    for (size_t i = 0; window_record* w = at(i); ++i) {
        if (w->hidden) break;
        if (!(w->update_flags & (needs_redraw | wu_live)) || (w->freeze & freeze_frozen)) continue;
        windows().current = w;
        for (;;) {
            const int result = w->on_draw ? w->on_draw(w) : win_draw_default(w);
            if (!result) break;
            win_draw_settle(result);
            bars_in_step(w);
            if (result != -1 || mode != 2) break;
            if (check_user_break()) {
                print_interrupted();
                clear_stale_messages();
                return;
            }
            // A window frozen meanwhile is left as it is.
            if (w->freeze & freeze_frozen) break;
        }
    }
    clear_stale_messages();
}

void win_refresh_pass(int) { win_refresh_live(); }

int win_draw_current() {
    window_record* w = windows().current;
    if (!w) return 0;
    const int result = w->on_draw ? w->on_draw(w) : win_draw_default(w);
    if (result) win_draw_settle(result);
    return result;
}

void win_draw_settle(int result) {
    window_record* w = windows().current;
    if (!w) return;
    if (result != -1) {
        if ((w->update_flags & wu_finish_output) || w->on_output_end) {
            if (w->on_output_end) w->on_output_end(w);
        }
        // A full redraw clears what the draw did not write, when the draw
        // wrote into this window.
        if ((w->update_flags & wu_full_redraw) && !(w->freeze & freeze_frozen) && w->on_draw && output().cells == w->cells)
            win_clear_to_region_bottom();
        if (w->freeze == freeze_after_draw) w->freeze = freeze_frozen;
        if (w->freeze == freeze_one_draw) w->freeze = freeze_live;
        w->update_flags &= ~uint32_t(wu_draw_requests);
    }
    w->update_flags |= wu_cells;
}

void win_for_each_kind(int (*draw_fn)(window_record*), void (*action)(window_record*)) {
    window_record* was = windows().current;
    // The action may close windows: walk a copy of the list.
    const std::vector<window_record*> list = windows().list;
    for (window_record* w : list) {
        bool open = false;
        for (window_record* v : windows().list) open = open || v == w;
        if (!open || w->on_draw != draw_fn) continue;
        windows().current = w;
        action(w);
    }
    bool still = false;
    for (window_record* v : windows().list) still = still || v == was;
    windows().current = still ? was : nullptr;
}

// --- scroll bars --------------------------------------------------------------

void scroll_bar_compute(scroll_bar_state& bar, int32_t total, int32_t first, int32_t visible) {
    int64_t T = total, P = first, S = visible;
    if (T <= 0) {
        bar.total = -1;
        return;
    }
    if (P == 0 && S >= T) {
        bar.total = -2;
        return;
    }
    if (P > 0) {
        if (P + S > T) S = T - P;
        if (S <= 0) {
            P = 667;
            S = 333;
            T = 1000;
        }
    } else {
        const int64_t E = P + S;
        if (E <= 0) {
            P = 0;
            S = 333;
            T = 1000;
        } else {
            P = 0;
            if (E >= T) {
                bar.total = -2;
                return;
            }
            S = E;
        }
    }
    const bool at_start = P == 0;
    const bool at_end = P + S == T;
    int shift = 0;
    if (T > 32700) {
        if (T > 8388352) {
            T >>= 8;
            P >>= 8;
            S >>= 8;
            shift = 8;
        }
        while (T > 32700) {
            T >>= 1;
            P >>= 1;
            S >>= 1;
            ++shift;
        }
    }
    // Scaling must not show a window at an end where it is not.
    if (P == 0 && S < T && !at_start) P = 1;
    if (P + S == T && P > 0 && !at_end) P -= 1;
    if (S < 1) S = 1;
    if (P == T) P -= 1;
    bar.shift = int16_t(shift);
    bar.total = int16_t(T);
    bar.position = int16_t(P);
    bar.page = int16_t(S);
}

void win_hscroll_compute(int32_t total, int32_t first, int32_t visible) {
    if (window_record* w = windows().current) scroll_bar_compute(w->hbar, total, first, visible);
}
void win_vscroll_compute(int32_t total, int32_t first, int32_t visible) {
    if (window_record* w = windows().current) scroll_bar_compute(w->vbar, total, first, visible);
}

void win_hscroll_update() {
    window_record* w = windows().current;
    if (w) win_hscroll_compute(w->content_width, w->view.scroll_col, w->view.width - w->view.fixed_cols_shown);
}
void win_vscroll_update() {
    window_record* w = windows().current;
    if (w && !w->own_vbar)
        win_vscroll_compute(w->content_height, w->view.scroll_line, w->view.height - w->view.fixed_lines_shown);
}

void win_hscroll_hide(window_record* w) {
    if (w) w->hbar.total = -1;
}
void win_vscroll_hide(window_record* w) {
    if (w) w->vbar.total = -1;
}

// --- output ------------------------------------------------------------------

void win_mark_all_changed() {
    for (window_record* w : windows().list) {
        if (!w->changed) continue;
        w->update_flags |= wu_redraw2;
        w->changed = 0;
    }
    windows().status_owner = nullptr;
}

void win_begin_update(window_record* w) {
    window_state& ws = windows();
    ws.current = w;
    win_mark_all_changed();
    // The window draws the status text while it receives the output.
    ws.status_owner = w && w->on_status_text ? w : nullptr;
    if (!w) return;
    w->changed = 1;
    w->view_begin = w->view;
    ws.cursor_owner = nullptr;
    w->cursor_start = 0x10001000;
    w->update_flags |= wu_redraw2;
}

void win_skip_two_columns() { win_goto_column(output().column + 2); }

void win_put_input_line() {
    const win_output_state& o = output();
    int room = o.last_column - o.column + 1;
    const int n = int(g_window_refresh.input_line.size());
    if (room > n) room = n;
    if (room <= 0) return;
    out_attribute(g_window_refresh.input_line[0] & 0xFFFFFF00u);
    out_cells(g_window_refresh.input_line.data(), room);
}

}  // namespace ksx

// The terminal window: draws the cell ring from its top row with the
// blinking cursor, shows the cursor place in the status line, and sends
// what is typed or pasted in the window to the target.
#include "hostcmd/term/term_window.h"

#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "core/timing.h"
#include "hostcmd/term/term.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"

namespace ksx {

namespace {

constexpr uint32_t blink_attribute = 0x1000000;
constexpr uint32_t cursor_attribute = 0x100;
constexpr uint32_t blink_period_ms = 500;

// The window's terminal when it is still open (compared by address only:
// a record dropped by a reset is never touched).
term_record* record_of(window_record* w) {
    if (!w || !w->priv) return nullptr;
    term_record* t = *static_cast<term_record**>(w->priv);
    for (const auto& open : term().slots)
        if (t && open.get() == t && t->window == w) return t;
    return nullptr;
}

void prepare(window_record* w) {
    term_record* t = record_of(w);
    if (!t) return;
    const uint32_t now = ticks_ms();
    if (int32_t(now - t->blink_due) >= 0) {
        t->blink_on = !t->blink_on;
        t->blink_due = now + blink_period_ms;
        w->update_flags |= wu_redraw;
    }
    term_poll(term(), *t, 2);
    if (t->changed) w->update_flags |= wu_redraw;
}

int draw(window_record* w) {
    term_record* t = record_of(w);
    if (!t) return 0;
    term_poll(term(), *t, 50);
    win_select_region(region_scroll_all);
    for (int y = 0; y < t->lines; ++y) {
        out_position(0, y);
        for (int x = 0; x < t->columns; ++x) {
            uint32_t cell = term_cell(*t, x, y);
            if ((cell & blink_attribute) && !t->blink_on) cell = (cell & ~0xFFu) | ' ';
            if (x == t->cx && y == t->cy && (!w->active || t->blink_on)) cell ^= cursor_attribute;
            out_cell(cell);
        }
    }
    out_attribute(0);
    out_position(0, t->lines);
    win_clear_to_region_bottom();
    w->content_width = t->columns;
    w->content_height = t->lines;
    w->cursor_line = t->cy;
    w->cursor_start = t->cx;
    w->cursor_end = t->cx;
    t->changed = false;
    return 1;
}

void status(window_record* w) {
    term_record* t = record_of(w);
    if (!t) return;
    const std::string text = term_status_text(*t);
    out_text(text.data(), int(text.size()));
}

// Window events: keys, the clipboard's text asked for (17) and arriving
// (106), copy (107) and a click selecting the field under the mouse (2).
constexpr int first_printable_key = 288;
constexpr size_t clipboard_text_max = 4200;

int event(window_record* w, int code) {
    term_record* t = record_of(w);
    if (!t) return 0;
    term_state& s = term();
    if (code >= 256 && code < 512) {
        // Methods whose terminal shares the keyboard with the command line:
        // while the target is stopped printable keys go to the command line.
        if ((t->method & tmb_keys_to_cmdline) && code >= first_printable_key &&
            s.services.target_stopped(s.services.context)) {
            const char typed[2] = {char(code - 256), 0};
            const int at = cmdline_get_cursor();
            cmdline_replace_text(at, at, typed);
            cmdline_set_cursor(at + 1);
            cmdline_refresh();
            return 1;
        }
        term_window_key(s, *t, code - 256);
        return 1;
    }
    switch (code) {
        case 2: win_select_field_at_mouse(w); return 1;
        case 17: scr_request_clipboard(0); return 1;
        case 106: term_window_paste(s, *t, windows().event_text); return 1;
        case 107: {
            const std::string marked = win_get_marked_text(w);
            if (!marked.empty() && marked.size() < clipboard_text_max) scr_send_clipboard_text(marked);
            return 1;
        }
        default: return 0;
    }
}

void on_close(window_record* w) {
    term_record* t = record_of(w);
    if (!t) return;
    *static_cast<term_record**>(w->priv) = nullptr;
    t->window = nullptr;
    term_close(term(), t);
}

}  // namespace

std::string term_status_text(const term_record& t) {
    char text[64];
    std::snprintf(text, sizeof text, "line:%5d col:%5d", t.cy + 1, t.cx + 1);
    std::string s = text;
    if (t.interrupt_rate_high) s += "  INTERRUPT RATE TOO HIGH";
    if (t.overflow) s += "  BUFFER OVERFLOW";
    return s;
}

void term_window_open(term_state&, term_record& t) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(term_record*));
    if (!w) return;
    *static_cast<term_record**>(w->priv) = &t;
    t.window = w;
    w->on_prepare = prepare;
    w->on_draw = draw;
    w->on_status_text = status;
    w->on_window_event = event;
    w->on_close = on_close;
    draw(w);
    win_output_done();
}

void term_window_close(window_record* w) {
    if (!w) return;
    if (w->priv) *static_cast<term_record**>(w->priv) = nullptr;
    win_close(w);
}

void term_mark_changed(term_record& t) {
    t.changed = true;
    if (t.window) t.window->update_flags |= wu_redraw;
}

void term_window_key(term_state& s, term_record& t, int ch) {
    const uint8_t b = uint8_t(ch);
    term_mark_changed(t);
    term_send_all(s, t, &b, 1);
}

void term_window_paste(term_state& s, term_record& t, const std::string& text) {
    if (text.empty()) return;
    term_mark_changed(t);
    term_send_all(s, t, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

}  // namespace ksx

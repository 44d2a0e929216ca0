/*
 * Keeps numbered message areas, each a ring of text rows, and shows them in windows. A line passed
 * to area_write_line takes over the oldest row, raises the area's change count, goes to the area's
 * log if one is attached and, for area 0, is also kept as text and handed to the host. Windows are
 * not drawn by the writers: each view remembers the change count it last drew, and
 * area_refresh_windows redraws those that differ. The same rings can be written through a cursor
 * with area_home, area_put_text and area_new_line. area_reset sets up area 0, which open_view
 * falls back on, so it has to run before the other calls.
 */
#include "screen/area.h"
#include "screen/area_panel.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/host.h"
#include "core/message.h"
#include "core/services.h"
#include "files/file_layer.h"
#include "screen/panel.h"
#include "screen/screen_connect.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

area_state g_area;

constexpr uint32_t blank_cell = area_attr_plain | ' ';

// Yields null for a number outside 0 to count - 1. A new area's count must therefore be raised
// before a function that looks it up by number is called.
message_area* get(int a) { return a >= 0 && a < g_area.count ? &g_area.areas[a] : nullptr; }

// Message-line cells carry their attribute with bit 7 set (0x80xx); in the
// ring the attribute keeps its low seven bits, so plain text becomes
// attribute 0 and error texts keep an error attribute.
uint32_t to_window_cell(uint32_t cell) {
    // For example 0xC241 gives character 0x41 and attribute 0xC2 & 0x7F = 0x42, so the ring holds
    // 0x4241.
    const uint32_t ch = cell & 0xFF;
    const uint32_t attr = (cell >> 8) & 0x7F;
    return (attr << 8) | ch;
}

// The character a cell shows in a text line (the marker glyph as '^').
char text_char(uint32_t cell) {
    const char c = char(cell & 0xFF);
    return c == 0x1E ? '^' : c;
}

// Index 0 is the oldest row and rows - 1 the newest. With 5 rows and ring_start 3, index 4 is
// stored row (3 + 4) % 5 = 2, the one just before the start. The pointer is good until new_ring
// assigns the cells again.
uint32_t* row_at(message_area& m, int index) {
    const int r = (m.ring_start + index) % m.rows;
    return m.cells.data() + size_t(r) * size_t(m.width);
}

void blank_row(message_area& m, int index) {
    uint32_t* row = row_at(m, index);
    for (int i = 0; i < m.width; ++i) row[i] = blank_cell;
}

// The log is detached before the close, so that an error message which comes back to this area
// finds no log to write to. Clearing the abort flags lets a failing close come back as a negative
// result, which is shown here.
void close_log_quietly(message_area& m) {
    file_handle* h = m.log;
    m.log = nullptr;
    m.log_name.clear();
    if (!h || h == file_none || !file_is_open(h)) return;
    h->flags &= ~FILE_ABORT_MASK;
    if (file_close(h) < 0) {
        file_error_report(0, file_last_error().name);
        msg_show_error(file_last_error().key);
    }
}

// The log takes the characters of the line; a failing write closes it and
// shows the file error, which also stops a running script. Kept out of
// the line writer's way: most areas log nothing.
[[gnu::noinline]] void write_log(message_area& m, const uint32_t* cells, int count) {
    // The log line is cut at area_log_line_max, not at the area's width, so it can hold more than
    // the ring's row. The extra byte is for the closing 0.
    char text[area_log_line_max + 1];
    int n = count < area_log_line_max ? count : area_log_line_max;
    for (int i = 0; i < n; ++i) text[i] = text_char(cells[i]);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = 0;
    if (file_write_line(m.log, text) >= 0) return;
    // The name is copied because log_name is emptied before the report needs it. Detaching the log
    // first keeps an error message written to this same area from entering write_log again.
    const std::string name = m.log_name;
    file_handle* h = m.log;
    m.log = nullptr;
    m.log_name.clear();
    file_close(h);
    file_error_report(0, name.c_str());
    msg_show_error_stop_script(file_last_error().key);
}

// An empty name becomes "A" and the number in at least three digits, 7 giving "A007". The stored
// name is cut or padded with blanks to exactly area_name_len bytes, which area_find relies on when
// it compares the full length.
void set_name(message_area& m, int number, const std::string& given) {
    char def[area_name_len + 1];
    std::snprintf(def, sizeof def, "A%03d", number);
    const std::string& name = given.empty() ? std::string(def) : given;
    std::memset(m.name, ' ', area_name_len);
    std::memcpy(m.name, name.data(), name.size() < size_t(area_name_len) ? name.size() : size_t(area_name_len));
    m.name[area_name_len] = 0;
}

// Clamps both sizes and drops the old contents. The ring start, cursor and change count stay as
// they were, so each caller goes on to area_clear.
void new_ring(message_area& m, int width, int rows) {
    m.width = width < area_width_min ? area_width_min : (width > area_width_max ? area_width_max : width);
    m.rows = rows < area_rows_min ? area_rows_min : (rows > area_rows_max ? area_rows_max : rows);
    m.cells.assign(size_t(m.width) * size_t(m.rows), blank_cell);
}

// --- the area window -------------------------------------------------------------

struct area_view {
    // A number rather than a pointer: it is looked up at each draw, so a view whose area is gone
    // after area_reset gets null and draws blank.
    int area;
    uint32_t seen;  // the area's change count at the last draw
    bool at_end;    // the view showed the newest row
};

// With 100 rows and 20 visible the top line becomes 80; a ring that fits in the window starts at
// 0.
void scroll_to_end(window_record* w, const message_area& m) {
    const int top = m.rows - w->visible_rows();
    w->view.scroll_line = top > 0 ? top : 0;
}

int area_draw(window_record* w) {
    area_view* v = static_cast<area_view*>(w->priv);
    win_select_region(region_scroll_all);
    message_area* m = get(v->area);
    if (!m) {
        // The area went away (AREA.RESet): nothing to show.
        out_attribute(blank_cell & 0xFF00);
        out_position(0, 0);
        win_clear_to_region_bottom();
        w->content_height = 1;
        w->content_width = 1;
        return 1;
    }
    w->content_width = m->width;
    w->content_height = m->rows;
    // New lines pull the view along only if it stood at the end at the last draw; a view scrolled
    // back keeps its place. The test has to come before seen is updated.
    if (v->at_end && v->seen != m->changed) scroll_to_end(w, *m);
    v->seen = m->changed;
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    int y = top;
    for (; y < m->rows && y < top + rows; ++y) {
        out_position(0, y);
        out_cells(row_at(*m, y), m->width);
    }
    // What lies below the ring is blank (the settling of a full redraw
    // clears from the output position on).
    out_attribute(blank_cell & 0xFF00);
    out_position(0, y);
    win_clear_to_region_bottom();
    // Taken from the position just drawn, for the next draw to use: with 100 rows and 20 visible,
    // a top line of 80 or more counts as the end.
    v->at_end = top >= m->rows - w->visible_rows();
    // A dialog shown in the area's window (its panel above the rows).
    if (w->view.panel_list) panel_serialize_state(w);
    return 1;
}

void area_prepare(window_record* w) {
    const area_view* v = static_cast<const area_view*>(w->priv);
    const message_area* m = get(v->area);
    if (w->view.panel_list) win_prepare_panel(w);
    // A test for unequal, not for greater, so a wrapped count still causes a redraw. A view
    // without its area is redrawn each time.
    if (!m || m->changed != v->seen) w->update_flags |= wu_redraw;
}

int area_window_event(window_record* w, int code) {
    if (code == hook_field_text) {
        services().script.area_input(w, windows().event_text);
        return 1;
    }
    return w->view.panel_list ? panel_on_event(w, code) : 0;
}

// The attach callback runs once the hooks and content size are set but before the first scroll and
// draw, so that a panel it adds is part of that draw. It is not called if no window could be
// opened.
window_record* open_view(int area, uint32_t flags, const std::function<void(window_record*)>& attach) {
    if (!get(area)) area = 0;
    window_record* w = win_open_keyed(wo_text8 | flags, 0, 0, 0, 0, sizeof(area_view), area_window_key + area);
    if (!w) return nullptr;
    area_view* v = static_cast<area_view*>(w->priv);
    v->area = area;
    v->seen = g_area.areas[area].changed - 1;
    v->at_end = true;
    w->on_draw = area_draw;
    w->on_prepare = area_prepare;
    w->on_window_event = area_window_event;
    w->content_width = g_area.areas[area].width;
    w->content_height = g_area.areas[area].rows;
    if (attach) attach(w);
    scroll_to_end(w, g_area.areas[area]);
    area_draw(w);
    win_output_done();
    // Once the window has its size, the next refresh scrolls to the newest
    // row.
    v->seen = g_area.areas[area].changed - 1;
    v->at_end = true;
    return w;
}

}  // namespace

area_state& areas() { return g_area; }

void area_reset() {
    // The handles must be closed while the old state still holds them; the assignment below would
    // lose them.
    area_log_close_all();
    g_area = area_state{};
    message_area& m = g_area.areas[0];
    set_name(m, 0, "");
    new_ring(m, screen().cols - 2, screen().lines - 3);
    // Set before area_clear, which would otherwise not find area 0 and leave its cursor unset.
    g_area.count = 1;
    area_clear(0);
}

namespace {
[[gnu::cold, gnu::noinline]] void trim_area0_kept() {
    std::vector<std::string>& kept = g_area.area0_kept;
    if (kept.size() > area0_keep_lines) kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(area0_keep_lines));
}
}  // namespace

int area_write_line(int area, const uint32_t* cells, int count, const char* key) {
    message_area* m = get(area);
    if (!m) return -1;
    if (count < 0) count = 0;
    ++m->changed;
    // Moving the start by one turns the oldest row into the newest. With 5 rows and start 4, the
    // start becomes 0 and index 4 is stored row 4, which held the oldest line.
    m->ring_start = (m->ring_start + 1) % m->rows;
    uint32_t* row = row_at(*m, m->rows - 1);
    // The ring's row is cut at the area's width, while the log and the kept text of area 0 are
    // made from the full count.
    const int keep = count < m->width ? count : m->width;
    for (int i = 0; i < keep; ++i) row[i] = to_window_cell(cells[i]);
    std::fill(row + keep, row + m->width, blank_cell);
    if (m->log) [[unlikely]]
        write_log(*m, cells, count);
    if (area == 0) {
        // Trailing blanks of a placed message line are not part of the text.
        int end = count;
        while (end > 0 && text_char(cells[end - 1]) == ' ') --end;
        // Up to twice the lines are held and the oldest cut in one go, so a
        // line does not move all the kept ones; readers see the newest.
        if (g_area.area0_kept.size() >= 2 * area0_keep_lines) [[unlikely]]
            trim_area0_kept();
        std::string& s = g_area.area0_kept.emplace_back(size_t(end), ' ');
        for (int i = 0; i < end; ++i) s[size_t(i)] = text_char(cells[i]);
        const message_state& ms = msg_state();
        // Just keys that begin with "##" pass on the mark range; for others the host gets -1 for
        // both ends.
        const bool marked = key && key[0] == '#' && key[1] == '#';
        host().area_line(g_area.area0_kept.back().c_str(), key, marked ? ms.mark_begin : -1, marked ? ms.mark_end : -1);
    }
    return area;
}

int area_print(int area, const char* text) {
    uint32_t cells[area_line_max];
    int n = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended into the attribute bits: 0xE4
    // stays 0x000000E4. Null prints an empty line, and text beyond area_line_max is dropped.
    for (const char* p = text ? text : ""; *p && n < area_line_max; ++p) cells[n++] = static_cast<unsigned char>(*p);
    return area_write_line(area, cells, n, nullptr);
}

// The copy does not depend on the area: it is written first, even if diag names no area and the
// result is -1.
int diag_print(const char* text) {
    if (file_handle* h = g_area.diag_copy) {
        // A failing write closes the copy and says so.
        if (file_write_line(h, text) < 0) area_diag_copy(nullptr);
    }
    return area_print(areas().diag, text);
}

int diag_printf(const char* format, ...) {
    char line[1000];
    va_list args;
    va_start(args, format);
    // Cuts the formatted text at 999 characters plus the closing 0.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return diag_print(line);
}

int area_find(const std::string& name) {
    // Refusing longer names also keeps the copy below inside the padded buffer.
    if (name.empty() || name.size() > size_t(area_name_len)) return -1;
    char padded[area_name_len + 1];
    std::memset(padded, ' ', area_name_len);
    std::memcpy(padded, name.data(), name.size());
    padded[area_name_len] = 0;
    // Of areas with equal names the lowest number wins.
    for (int i = 0; i < g_area.count; ++i)
        if (std::memcmp(g_area.areas[i].name, padded, area_name_len) == 0) return i;
    return -1;
}

int area_create(const std::string& name, int width, int rows) {
    if (g_area.count >= area_max) raise_message("#win_tmareas");
    const int n = g_area.count;
    message_area& m = g_area.areas[n];
    m = message_area{};
    set_name(m, n, name);
    new_ring(m, width, rows);
    g_area.count = n + 1;
    area_clear(n);
    return n;
}

// Keeps the name and number but loses the contents and closes the log.
void area_resize(int area, int width, int rows) {
    message_area* m = get(area);
    if (!m) return;
    close_log_quietly(*m);
    new_ring(*m, width, rows);
    area_clear(area);
}

void area_clear(int area) {
    message_area* m = get(area);
    if (!m) return;
    for (uint32_t& c : m->cells) c = blank_cell;
    // Counted up rather than set back to 0, so that open views notice the change.
    ++m->changed;
    m->ring_start = 0;
    m->cursor_col = 0;
    // The cursor starts on the newest row, so the first area_new_line scrolls the ring at once.
    m->cursor_row = m->rows - 1;
}

std::string area_name(int area) {
    const message_area* m = get(area);
    if (!m) return std::string();
    std::string s(m->name, area_name_len);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

const uint32_t* area_row_cells(int area, int index) {
    message_area* m = get(area);
    if (!m || index < 0 || index >= m->rows) return nullptr;
    return row_at(*m, index);
}

std::string area_row_text(int area, int index) {
    const uint32_t* row = area_row_cells(area, index);
    if (!row) return std::string();
    std::string s;
    for (int i = 0; i < g_area.areas[area].width; ++i) s += char(row[i] & 0xFF);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// On success the area takes over the handle and closes it later. If the area or handle is not
// usable, nothing changes and an earlier log stays attached.
void area_log_attach(int area, file_handle* h, const std::string& name) {
    message_area* m = get(area);
    if (!m || !h || h == file_none) return;
    close_log_quietly(*m);
    // Later write errors are shown by the area, never raised from inside a
    // message.
    h->flags &= ~FILE_ABORT_MASK;
    m->log = h;
    m->log_name = name;
}

void area_log_close(int area) {
    if (message_area* m = get(area)) close_log_quietly(*m);
}

void area_log_close_all() {
    for (int i = 0; i < g_area.count; ++i) close_log_quietly(g_area.areas[i]);
    area_diag_copy(nullptr);
}

void area_diag_copy(file_handle* h) {
    // A temporary record lets close_log_quietly close the copy too. The shared pointer is cleared
    // first, so a diag_print during the error report finds no copy. Passing null simply ends the
    // copying.
    message_area copy;
    copy.log = g_area.diag_copy;
    g_area.diag_copy = nullptr;
    close_log_quietly(copy);
    if (!h || h == file_none) return;
    h->flags &= ~FILE_ABORT_MASK;
    g_area.diag_copy = h;
}

void area_new_line(int area) {
    message_area* m = get(area);
    if (!m) return;
    ++m->changed;
    m->cursor_col = 0;
    // Above the last row only the cursor moves; on the last row it stays and the ring scrolls
    // beneath it.
    if (m->cursor_row < m->rows - 1) {
        ++m->cursor_row;
        return;
    }
    m->ring_start = (m->ring_start + 1) % m->rows;
    // The reused row still holds the oldest line, and area_put_text overwrites no more than the
    // cells it covers.
    blank_row(*m, m->rows - 1);
}

void area_home(int area) {
    message_area* m = get(area);
    if (!m) return;
    // No cell changes here, so the change count is left alone.
    m->cursor_col = 0;
    m->cursor_row = 0;
}

void area_put_text(int area, const char* text, size_t n, uint32_t attribute) {
    message_area* m = get(area);
    if (!m) return;
    ++m->changed;
    // The cursor row counts from the ring's start. A line added by area_write_line moves the ring
    // but not the cursor, which then points at the line that was one row further down.
    uint32_t* row = row_at(*m, m->cursor_row);
    for (size_t i = 0; i < n; ++i) {
        if (m->cursor_col < m->width) row[m->cursor_col] = (attribute & 0xFF00) | static_cast<unsigned char>(text[i]);
        // The column keeps counting past the width, up to area_width_max, while the characters
        // there are dropped; text does not wrap. At width 80 and column 78, five characters store
        // two.
        if (m->cursor_col < area_width_max) ++m->cursor_col;
    }
}

window_record* area_view_open(int area) { return open_view(area, 0, nullptr); }

window_record* area_view_open_panel(int area, const std::function<void(window_record*)>& attach) {
    return open_view(area, wo_panel, attach);
}

window_record* area_window(int area) {
    for (window_record* w : windows().list)
        if (w->key == area_window_key + area && w->on_draw == area_draw) return w;
    return nullptr;
}

int area_of_window(const window_record* w) {
    // The draw hook shows that priv holds an area_view; the cast below depends on this test.
    if (!w || w->on_draw != area_draw) return -1;
    return static_cast<const area_view*>(w->priv)->area;
}

void area_refresh_windows() {
    window_record* was = windows().current;
    for (window_record* w : windows().list) {
        if (w->on_draw != area_draw) continue;
        // Drawing works on the current window, so each view is made current in turn and the former
        // one is put back afterwards.
        windows().current = w;
        area_prepare(w);
        win_draw_current();
    }
    windows().current = was;
    screen_update();
}

const std::vector<std::string>& area0_lines() {
    // Up to twice area0_keep_lines may be held between cuts, so the surplus is removed before a
    // reader sees the list. The reference is to the live list, which later lines to area 0 change.
    trim_area0_kept();
    return g_area.area0_kept;
}

}  // namespace ksx

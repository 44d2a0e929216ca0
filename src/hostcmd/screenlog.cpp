/*
 * Replays a recorded screen log in a window. A viewer holds the open file, the places of the
 * current and next record and a grid of cells; read_record checks a record and passes its packet
 * to slog_apply_packet, which changes the grid. Packets build on the screen before them, so going
 * back means reading again from a page's start. While playing, schedule sets when the next record
 * is due and slog_viewer_tick, called as the window is drawn, reads it. The window keeps a pointer
 * to the viewer and frees it on closing.
 */
#include "hostcmd/screenlog.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/args_words.h"
#include "files/file_layer.h"
#include "core/input_queue.h"
#include "cli/interp.h"
#include "core/message.h"
#include "screen/screen_update.h"
#include "core/timing.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace {

constexpr uint8_t highlight_bit = 0x80;
// Attributes from this value up show the graphic glyph in place of the recorded character.
constexpr uint8_t graphic_attribute = 0xF0;
constexpr char graphic_glyph = 0x1A;

void view_cmd(const cmd_call&);
void locked_cmd(const cmd_call&);

}  // namespace

// VIEW has a working handler; the other names keep their help topics but raise the locked error,
// even if their table lock is not set.
constexpr command_record slog_command_table[] = {
    cmd_header(),
    cmd_command("VIEW", view_cmd, ":slog.view"),
    cmd_command("REVIEW", locked_cmd, ":slog.review"),
    cmd_command("OPEN", locked_cmd, ":slog.open"),
    cmd_command("CLOSE", locked_cmd, ":slog.close"),
    cmd_command("ON", locked_cmd, ":slog.on"),
    cmd_command("OFF", locked_cmd, ":slog.off"),
    cmd_end(),
};

namespace {

// Labels of the viewer's buttons, in the order of slog_stop ... .
constexpr const char* button_labels[slog_button_count] = {
    "  [||]   ", "   [>]   ", "  [<<|]  ", "  [<|]   ", "  [|>]   ", "  [|>>]  ",
};

// --- cell runs ---------------------------------------------------------------------

struct run_reader {
    const uint8_t* p;
    size_t n;
    size_t pos;
    // Set once a read passes the end, where next() gives 0. Callers can therefore fetch several
    // operands and test this once.
    bool bad = false;
    int next() {
        if (pos >= n) {
            bad = true;
            return 0;
        }
        return p[pos++];
    }
};

// The column advances even when the cell lies outside, and there is no wrap: on 80 columns a
// character at column 79 is stored and the next one is dropped.
void put(slog_screen& s, uint8_t c) {
    if (s.column >= 0 && s.column < s.columns && s.line >= 0 && s.line < s.lines) {
        // A cell holds the character in its low byte and the attribute in its high byte: 'A'
        // (0x41) under attribute 0x82 is 0x8241.
        const uint8_t ch = s.attribute >= graphic_attribute ? uint8_t(graphic_glyph) : c;
        s.cells[size_t(s.line) * size_t(s.columns) + size_t(s.column)] = uint16_t(ch | (s.attribute << 8));
    }
    ++s.column;
}

// Reads cell runs up to their end code.
bool read_runs(slog_screen& s, run_reader& r) {
    // Bytes 0 to 4 are codes and the others are characters; code 0 lets such a low byte be drawn
    // itself. The bytes 1 7 3 5 '-' 'A' 4 set attribute 7, draw five dashes and an A, and end.
    // Running out of bytes before code 4 is a failure.
    for (;;) {
        const int code = r.next();
        if (r.bad) return false;
        switch (code) {
            case 0: put(s, uint8_t(r.next())); break;
            case 1: s.attribute = uint8_t(r.next()); break;
            case 2:
                // The position is taken unchecked, column first; put drops what falls outside the
                // screen.
                s.column = r.next();
                s.line = r.next();
                break;
            case 3: {
                const int count = r.next();
                const uint8_t c = uint8_t(r.next());
                for (int i = 0; i < count; ++i) put(s, c);
                break;
            }
            case 4: return true;
            default: put(s, uint8_t(code)); break;
        }
        if (r.bad) return false;
    }
}

uint16_t& cell(slog_screen& s, int x, int y) { return s.cells[size_t(y) * size_t(s.columns) + size_t(x)]; }
bool inside(const slog_screen& s, int x, int y) { return x >= 0 && x < s.columns && y >= 0 && y < s.lines; }

// Moves the rectangle by count cells in a direction; uncovered cells become
// blank before the runs fill them.
void move_rect(slog_screen& s, int dir, int x0, int x1, int y0, int y1, int count) {
    const int dx = (dir & 4) ? count : (dir & 1) ? -count : 0;
    const int dy = (dir & 2) ? count : (dir & 8) ? -count : 0;
    // Source and target overlap, so cells are taken from a copy made before the blanking.
    std::vector<uint16_t> copy = s.cells;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (inside(s, x, y)) cell(s, x, y) = ' ';
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const int tx = x + dx, ty = y + dy;
            // A source cell off the screen has no place in the copy, and a target outside the
            // rectangle must not disturb its surroundings.
            if (!inside(s, x, y) || tx < x0 || tx > x1 || ty < y0 || ty > y1 || !inside(s, tx, ty)) continue;
            cell(s, tx, ty) = copy[size_t(y) * size_t(s.columns) + size_t(x)];
        }
}

// Only the top attribute bit changes: 0x0741 becomes 0x8741 and back. A range whose start lies
// behind its end does nothing.
void set_highlight(slog_screen& s, int y, int x0, int x1, bool on) {
    for (int x = x0; x <= x1; ++x) {
        if (!inside(s, x, y)) continue;
        uint16_t& c = cell(s, x, y);
        c = on ? uint16_t(c | (highlight_bit << 8)) : uint16_t(c & ~(highlight_bit << 8));
    }
}

// --- the viewer ---------------------------------------------------------------------

bool read_exact(file_handle* h, uint8_t* dest, size_t n) {
    // Reports nothing itself; a short read and a failed one look alike to the caller.
    const int r = file_read(h, dest, n);
    return r == int(n);
}

void stop_with_error(slog_viewer* v) {
    // Speed 0 ends playing, so a failing record is not tried again at each redraw.
    v->speed = 0;
    v->failed = true;
    file_error_report(0, v->path.c_str());
    msg_show_warning(file_last_error().key);
}

// A record that cannot be one (an unknown code, a packet length of 0 or
// above the limit, a record cut off by the end of the file): the file is
// a corrupt log, not one the host failed to read.
void stop_corrupt(slog_viewer* v) {
    v->speed = 0;
    v->failed = true;
    msg_show_warning("#review_corrupt");
}

// The bytes of a record's part: true when all are there; a part cut off by
// the end of the file stops the viewer as corrupt.
bool read_part(slog_viewer* v, uint8_t* dest, size_t n) {
    const int r = file_read(v->file, dest, n);
    if (r == int(n)) return true;
    if (r < 0)
        stop_with_error(v);  // the host could not read it
    else
        stop_corrupt(v);
    return false;
}

// The header of the record at pos; false at the end of the file (a header
// cut off there is corrupt when `report` is set).
bool read_head(slog_viewer* v, uint64_t pos, slog_record& r, bool report = true) {
    if (file_seek64(v->file, pos) != pos) return false;
    uint8_t head[slog_record_header];
    const int n = file_read(v->file, head, sizeof head);
    // Reading 0 bytes is the ordinary end of the log and gives no message.
    if (n != int(sizeof head)) {
        if (report && n < 0) stop_with_error(v);
        if (report && n > 0) stop_corrupt(v);
        return false;
    }
    r = slog_record_read(head);
    return true;
}

// Reads the record at pos and, when show is set, applies it. Returns false
// at the end of the file or on a bad record.
bool read_record(slog_viewer* v, uint64_t pos, bool show) {
    // The record is read whole into locals first. A header or part that cannot be read leaves the
    // current record, the next position and the screen as they were.
    slog_record r;
    if (!read_head(v, pos, r)) return false;
    uint64_t next = pos + slog_record_header;
    uint8_t hook[slog_hook_bytes] = {};
    std::vector<uint8_t> packet;
    if (r.kind == slog_kind_hook) {
        if (!read_part(v, hook, sizeof hook)) return false;
        next += slog_hook_bytes;
    } else {
        uint8_t len[2];
        if (!read_part(v, len, sizeof len)) return false;
        const uint16_t n = get_u16le(len);
        if (n < 1 || n > slog_packet_max) {
            stop_corrupt(v);
            return false;
        }
        packet.resize(n);
        if (!read_part(v, packet.data(), n)) return false;
        // The length field counts the packet alone: a packet of 10 bytes moves next by the header
        // plus 12.
        next += 2 + n;
    }
    // If the last packet ended with slog_page_continues, this record belongs to the same page, so
    // the earlier page start is kept over its own.
    const uint32_t page = v->keep_page ? v->current.page_pos : r.page_pos;
    v->current = r;
    v->current.page_pos = page;
    v->current_pos = pos;
    v->next_pos = next;
    v->hook = r.kind == slog_kind_hook;
    v->keep_page = false;
    if (v->hook) std::memcpy(v->hook_bytes, hook, sizeof hook);
    // A hook record leaves the cells alone; its bytes are kept for viewer_draw to mark.
    if (!show || v->hook) return true;
    if (r.kind & slog_kind_page) v->screen.clear();
    const int result = slog_apply_packet(v->screen, packet.data(), packet.size());
    // A bad code is met after earlier codes have already changed the screen. The record still
    // counts as read, so next_pos lies behind it.
    if (result == slog_bad_code) stop_corrupt(v);
    v->keep_page = result == slog_page_continues;
    return true;
}

// The time of the record behind the current one, or -1 at the end.
int64_t next_time(slog_viewer* v) {
    slog_record r;
    // Looking ahead stays silent, even at a header cut off by the end of the file.
    return read_head(v, v->next_pos, r, false) ? int64_t(r.time_ms) : -1;
}

void schedule(slog_viewer* v) {
    const int64_t t = next_time(v);
    if (t < 0) {
        v->speed = 0;
        return;
    }
    // A record stamped earlier than the current one is due at once instead of giving a negative
    // wait.
    const int64_t diff = t > int64_t(v->current.time_ms) ? t - int64_t(v->current.time_ms) : 0;
    // Play may be pressed any number of times; from 2^32 on every record is
    // due at once.
    const int shift = v->speed - 1 < 32 ? v->speed - 1 : 32;
    v->next_due = ticks_ms() + uint32_t(diff >> shift);
}

// --- the window -----------------------------------------------------------------------

constexpr window_cell attr_status = 0x200CC00;

int viewer_draw(window_record* w) {
    slog_viewer* v = *static_cast<slog_viewer**>(w->priv);
    // Playing advances here, by at most one record for each drawing, before anything is put out,
    // so status and cells show the same record.
    if (v->speed > 0) slog_viewer_tick(v);
    win_select_region(region_whole);
    out_attribute(attr_status);
    out_position(0, 0);
    const std::string status = slog_status_line(v);
    out_text(status.data(), int(status.size()));
    win_clear_to_eol(attr_status | ' ');
    win_select_region(region_scroll_all);
    const slog_screen& s = v->screen;
    for (int y = 0; y < s.lines; ++y) {
        out_position(0, y);
        for (int x = 0; x < s.columns; ++x) out_cell(s.at(x, y));
    }
    w->content_width = s.columns;
    w->content_height = s.lines;
    // Frames around the hook rectangle (and at its second position).
    if (v->hook) {
        // Bytes 1 and 2 are the left column and top line, 3 and 4 the right column and bottom
        // line; just the two horizontal edges are drawn. Bytes 5 and 6 are the second position,
        // with 0,0 taken as none.
        const uint8_t* h = v->hook_bytes;
        out_attribute(0x0400);
        for (int x = h[1]; x <= h[3]; ++x) {
            out_position(x, h[2]);
            out_char('-');
            out_position(x, h[4]);
            out_char('-');
        }
        if (h[5] || h[6]) {
            out_position(h[5], h[6]);
            out_char('+');
        }
    }
    // Below the screen the window is blank (a full redraw's settling clears
    // from the output position on).
    out_attribute(0);
    out_position(0, s.lines);
    win_clear_to_region_bottom();
    return 1;
}

void viewer_prepare(window_record* w) {
    slog_viewer* v = *static_cast<slog_viewer**>(w->priv);
    // The flag is set anew at each prepare while playing, since the records move on from
    // viewer_draw.
    if (v->speed > 0) w->update_flags |= wu_live;
}

int viewer_event(window_record* w, int code) {
    slog_viewer* v = *static_cast<slog_viewer**>(w->priv);
    if (code != hook_choice) return 0;
    // The choice is used directly as a button number, so button_labels must keep the order of the
    // slog_ button values.
    slog_viewer_button(v, int(queue().args[0]));
    w->update_flags |= wu_redraw;
    return 1;
}

void viewer_close(window_record* w) {
    // The window owns the viewer; the pointer is cleared so that the freed viewer is not reached
    // through it.
    slog_viewer_close(*static_cast<slog_viewer**>(w->priv));
    *static_cast<slog_viewer**>(w->priv) = nullptr;
}

bool executing() { return interp().execute_mode != exec_preview; }

void view_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_screen_log | fname_required);
    args_end();
    if (!executing()) return;
    // Opened before the window, so a missing or unsuitable log raises its error with no window
    // left behind. Until the pointer is stored in priv, this function must close the viewer
    // itself.
    slog_viewer* v = slog_viewer_open(path);
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(slog_viewer*));
    if (!w) {
        slog_viewer_close(v);
        return;
    }
    *static_cast<slog_viewer**>(w->priv) = v;
    // The handlers read the viewer through priv, so they are set after it is filled.
    w->on_draw = viewer_draw;
    w->on_prepare = viewer_prepare;
    w->on_window_event = viewer_event;
    w->on_close = viewer_close;
    viewer_draw(w);
    win_output_done();
    std::vector<softkey_entry> buttons;
    for (const char* label : button_labels) buttons.push_back({0, label});
    scr_send_item_list(w, buttons);
}

void locked_cmd(const cmd_call&) { raise_command_locked(); }

}  // namespace

// This also sizes the grid, so columns and lines must be set before the first call.
void slog_screen::clear() {
    cells.assign(size_t(columns) * size_t(lines), uint16_t(' '));
    column = line = 0;
    attribute = 0;
}

uint16_t slog_screen::at(int x, int y) const {
    // Places outside the screen read as blanks with attribute 0, so callers need no range check.
    return inside(*this, x, y) ? cells[size_t(y) * size_t(columns) + size_t(x)] : uint16_t(' ');
}

std::string slog_screen::line_text(int y) const {
    std::string t;
    for (int x = 0; x < columns; ++x) t += char(at(x, y) & 0xFF);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

int slog_apply_packet(slog_screen& s, const uint8_t* packet, size_t n) {
    // Reading starts at byte 1; the packet's first byte is not interpreted here.
    run_reader r{packet, n, 1};
    auto skip = [&](size_t k) {
        if (r.pos + k > n) r.bad = true;
        r.pos += k;
    };
    while (r.pos < n) {
        const int code = r.next();
        switch (code) {
            case 2:
            case 3:
            // These codes end the packet, and bytes behind them are ignored.
            case 13: return slog_ok;
            case 5:
                // Code 5 starts its runs at the top left with attribute 0 but leaves the cells;
                // code 15 goes on from the cursor and attribute left by earlier runs.
                s.column = s.line = 0;
                s.attribute = 0;
                if (!read_runs(s, r)) return slog_bad_code;
                break;
            case 15:
                if (!read_runs(s, r)) return slog_bad_code;
                break;
            case 6: {
                const int dir = r.next() & 0x0F;
                const int x0 = r.next(), x1 = r.next(), y0 = r.next(), y1 = r.next();
                const int count = r.next();
                const int flag = r.next();
                if (r.bad) return slog_bad_code;
                move_rect(s, dir, x0, x1, y0, y1, count);
                // A nonzero flag brings three more bytes, a line and two columns, whose attributes
                // are cleared after the move and before the runs draw.
                if (flag) {
                    const int y = r.next(), a0 = r.next(), a1 = r.next();
                    for (int x = a0; x <= a1; ++x)
                        if (inside(s, x, y)) cell(s, x, y) = uint16_t(cell(s, x, y) & 0xFF);
                }
                if (!read_runs(s, r)) return slog_bad_code;
                break;
            }
            case 7: {
                const int y = r.next(), a0 = r.next(), a1 = r.next(), b0 = r.next(), b1 = r.next();
                if (r.bad) return slog_bad_code;
                // The old range is cleared before the new one is set, because they may overlap:
                // with 3 to 8 off and 5 to 10 on, columns 5 to 8 stay highlighted.
                set_highlight(s, y, a0, a1, false);
                set_highlight(s, y, b0, b1, true);
                break;
            }
            // The codes that only skip change nothing on the screen, but their operands must be
            // passed over exactly, or the following bytes would be taken for codes. Code 19
            // carries its own length.
            case 8: skip(1); break;
            case 9:
            case 10:
            case 18: skip(4); break;
            case 11:
            case 12: skip(8); break;
            case 14: return slog_page_continues;
            case 17: skip(2); break;
            case 19: skip(size_t(r.next())); break;
            default: return slog_bad_code;
        }
        if (r.bad) return slog_bad_code;
    }
    return slog_ok;
}

slog_viewer* slog_viewer_open(const std::string& path) {
    file_handle* h = file_open(path.c_str(), FILE_READ | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    // The abort bits serve the opening alone; later read errors come back as results, which the
    // viewer shows as warnings.
    h->flags &= ~FILE_ABORT_MASK;
    uint8_t head[slog_file_header];
    slog_header header;
    if (!read_exact(h, head, sizeof head) || !slog_header_read(head, sizeof head, header)) {
        // No viewer owns the file yet, so it is closed before the message is raised.
        file_close(h);
        raise_message("#review_incomp");
    }
    slog_viewer* v = new slog_viewer;
    v->file = h;
    v->path = path;
    v->header = header;
    v->screen.columns = header.columns;
    v->screen.lines = header.lines;
    v->screen.clear();
    // The first record is shown at once; a log without records leaves a blank screen.
    read_record(v, slog_file_header, true);
    return v;
}

void slog_viewer_close(slog_viewer* v) {
    if (!v) return;
    if (v->file && file_is_open(v->file)) file_close(v->file);
    delete v;
}

bool slog_viewer_next(slog_viewer* v) { return read_record(v, v->next_pos, true); }

void slog_viewer_button(slog_viewer* v, int button) {
    if (!v) return;
    switch (button) {
        case slog_stop: v->speed = 0; return;
        case slog_play:
            ++v->speed;
            schedule(v);
            return;
        default: break;
    }
    // Every button other than Play stops playing before it moves.
    v->speed = 0;
    switch (button) {
        case slog_fast_backward:
            if (v->current.number >= 2) read_record(v, v->current.page_pos, true);
            return;
        case slog_previous_page: {
            if (v->current.number < 2) return;
            // Taken before read_record replaces the current record. From record 12 with its page
            // start at record 9, records 9, 10 and 11 are applied, leaving the screen as it was
            // one record earlier.
            const uint32_t target = v->current.number - 1;
            if (!read_record(v, v->current.page_pos, true)) return;
            while (v->current.number < target && read_record(v, v->next_pos, true)) {
            }
            return;
        }
        case slog_next_page: slog_viewer_next(v); return;
        case slog_fast_forward: {
            // Records are passed over up to the next one that starts a page.
            uint64_t pos = v->next_pos;
            for (;;) {
                slog_record r;
                // With no further page the current record and screen stay as they are.
                if (!read_head(v, pos, r)) return;
                // A hook never starts a page, even if its kind value contains the page bit.
                if (r.kind & slog_kind_page && r.kind != slog_kind_hook) {
                    v->keep_page = false;
                    read_record(v, pos, true);
                    return;
                }
                uint64_t size = slog_record_header;
                if (r.kind == slog_kind_hook) {
                    size += slog_hook_bytes;
                } else {
                    uint8_t len[2];
                    // read_head has left the file just behind the header, where the packet length
                    // stands; the packet itself is skipped unread.
                    if (!read_exact(v->file, len, sizeof len)) return;
                    size += 2 + get_u16le(len);
                }
                pos += size;
            }
        }
        default: return;
    }
}

void slog_viewer_tick(slog_viewer* v) {
    if (!v || v->speed <= 0) return;
    // The signed difference holds when the 32-bit count wraps: at time 5 with 0xFFFFFFF0 due it is
    // 21, so the record is due.
    if (int32_t(ticks_ms() - v->next_due) < 0) return;
    if (!slog_viewer_next(v)) {
        v->speed = 0;
        return;
    }
    schedule(v);
}

std::string slog_status_line(const slog_viewer* v) {
    // At least 41 wide, so the fixed places counted from the right cannot fall below 0. With 80
    // columns HOOK stands at column 39 and the time at 49.
    const int width = v->header.columns > 41 ? v->header.columns : 41;
    std::string s(size_t(width), ' ');
    for (int i = 0; i < v->speed && i < width; ++i) s[size_t(i)] = '>';
    if (v->hook) s.replace(size_t(width - 41), 4, "HOOK");
    char t[48];
    // Record 12 at 3075 ms reads "12.3.075s".
    const int n = std::snprintf(t, sizeof t, "%u.%u.%03us", unsigned(v->current.number),
                                unsigned(v->current.time_ms / 1000), unsigned(v->current.time_ms % 1000));
    s.replace(size_t(width - 31), size_t(n), t, size_t(n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The locks are set before the dispatch, so they hold for the sub-command about to be looked up.
void slog_cmd(const cmd_call& call) {
    // The recording commands are locked each time the group is entered.
    for (const char* name : {"REVIEW", "OPEN", "CLOSE", "ON", "OFF"}) cmd_table_set_locked(slog_command_table, name, 1);
    cmd_record_dispatch(call.rec.table());
}

}  // namespace ksx

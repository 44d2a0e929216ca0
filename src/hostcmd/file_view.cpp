// TYPE, DUMP, PATCH and FIND: host files looked at without loading them.
//
// A viewer window keeps only the file's name and its view; every draw
// opens the file, reads what the window shows and closes it again. TYPE
// keeps the byte offsets of its lines, counted again whenever the file's
// size or time stamp changed since the last count; the count runs in
// slices over the window's updates, so a large file does not hold the
// program up.
#include "hostcmd/file_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/screen_state.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "base/numfmt.h"
#include "cli/panel_dialog.h"
#include "cli/window_command.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/window_ops.h"
#include "screen/win_output.h"
#include "screen/window_marks.h"
#include "screen/window_refresh.h"
#include "screen/window.h"

namespace ksx {
namespace fview {

// The highest line number TYPE accepts, and the cap on the lines type_draw shows. It keeps line
// numbers well inside an int, which scroll_line and the drawing calls use.
constexpr int64_t type_line_max = 1000000;
// The unit in which the line count, file_line_column and the search read. The backward search fits
// piece_size - m + 1 starts of a pattern of m bytes into one piece, so the longest pattern must
// stay shorter than this.
constexpr size_t piece_size = 4096;
// The longest part of a line TYPE reads for the screen.
constexpr size_t type_line_shown_max = 4096;
// The fixed columns left of the data: ten decimal digits, "./" and eight hex digits make 20, and
// the separator character is the 21st. The format in dump_draw and this number must change
// together.
constexpr int dump_position_columns = 21;
// A DUMP draw reads one line more than it shows. At 128 bytes per line, 31 rows need 32 * 128 =
// 4096 bytes and still pass; 32 rows need 4224 and the window shows "too large".
constexpr size_t dump_screen_bytes_max = 4096;
// The attributes leave their low byte zero, so that a fill character can be ORed in, as in
// attr_text | ' '.
constexpr window_cell attr_text = 0;
constexpr window_cell attr_header = 0x200CC00;
constexpr window_cell attr_cursor = 0x0100;

enum : int32_t {
    pk_label = 0,
    pk_check_cb = 8,
    pk_button = 9,
    pk_text = 11,
};

// One set of bits for the options of TYPE, DUMP and FIND. Each value is a single bit, because
// option_bit collects them by OR.
enum : uint32_t {
    opt_track = 0x1,
    opt_nohex = 0x2,
    opt_noascii = 0x4,
    opt_width = 0x8,
    opt_back = 0x10,
    opt_nofind = 0x20,
    opt_nocase = 0x40,
};

// What the option handlers gather while one command is parsed. They only add to it, so each
// command clears it right before cmd_parse_options; width counts only when opt_width is set.
struct option_reading {
    uint32_t bits = 0;
    int64_t width = 0;
};

// The search dialog: the window it belongs to and the file it searches.
struct find_dialog_state {
    // The viewer can close before its dialog does, so find_dialog_closed asks win_is_open before
    // it touches this pointer.
    window_record* owner = nullptr;
    // A copy of the path, so the dialog's commands do not depend on the viewer's file_view staying
    // alive.
    std::string file;
    // panel_dialog_open gets a raw pointer into this vector, so the list is finished before the
    // dialog opens and is refilled only after the previous dialog has been closed.
    std::vector<panel_element> elements;
};

// The state shared by all viewers, the search dialog and the commands. Viewers do not call one
// another: a click or a hit changes track and raises its serial, and each tracking window notices
// that at its next draw.
struct file_view_state {
    text_track_position track;
    file_search_state search;
    option_reading options;  // of the command being read
    find_dialog_state find_dialog;
    file_view_services services;
};
file_view_state g_file_view;

// Serves the plain flags of all three option tables; the bit to set comes from the param of the
// table record.
void option_bit(const cmd_call& call) { g_file_view.options.bits |= call.rec.value; }
// WIDTH without a number leaves the width at 0, which file_dump_cmd treats like no width at all:
// the line length is then fitted to the window.
void option_width(const cmd_call&) {
    g_file_view.options.bits |= opt_width;
    g_file_view.options.width = 0;
    if (args_value_checked(tm_empty | tm_int) != tm_empty) g_file_view.options.width = args_value_number();
}

constexpr command_record type_options[] = {
    cmd_header(),
    cmd_command({"T", "TRACK"}, option_bit, ":type").param(opt_track),
    cmd_end(),
};
constexpr command_record dump_options[] = {
    cmd_header(),
    cmd_command({"NH", "NOHEX"}, option_bit, ":dump").param(opt_nohex),
    cmd_command({"NA", "NOASCII"}, option_bit, ":dump").param(opt_noascii),
    cmd_command("WIDTH", option_width, ":dump"),
    cmd_command({"T", "TRACK"}, option_bit, ":dump").param(opt_track),
    cmd_end(),
};
constexpr command_record find_options[] = {
    cmd_header(),
    cmd_command({"B", "BACK"}, option_bit, ":find").param(opt_back),
    cmd_command({"NF", "NOFIND"}, option_bit, ":find").param(opt_nofind),
    cmd_command({"NC", "NOCASE"}, option_bit, ":find").param(opt_nocase),
    cmd_end(),
};

// The next unread character of the command. The parsers test it for zero as the end of the text,
// before they look for '/' or ','.
char cur() { return interp().buffer[interp().scan]; }

// A byte as the viewers show it: control codes and DEL as '.'.
char shown(uint8_t c) { return c < 32 || c == 127 ? '.' : char(windows().char_display[c]); }

// The character cells of a dump line of `a` bytes from `first`: its bytes,
// and with UTF-8 or double-byte text the rest of a character that begins
// on the line (from the next line's bytes), so that it shows whole.
uint64_t character_cells(const std::string& bytes, size_t first, uint64_t a) {
    const window_state& ws = windows();
    const bool double_byte = (ws.char_display_flags & chd_double_byte) != 0;
    if (!ws.utf8_display && !double_byte) return a;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // Steps by whole characters until the line's a bytes are covered. With a = 16 and a three-byte
    // character beginning at byte 15, i goes from 15 to 18 and 18 cells are written. A character
    // length below one would keep the loop from ending.
    uint64_t i = 0;
    while (i < a && first + i < bytes.size()) {
        const size_t at = first + size_t(i);
        i += uint64_t(text_character_length(b + at, bytes.size() - at));
    }
    // When the file ends inside the line, i stops short; the line still gets a cells, and the
    // caller fills the missing ones with blanks.
    return std::max(i, a);
}

// --- the view of one window ------------------------------------------------------

struct file_view {
    // Chooses which of the fields below are in use. open_viewer also takes the local menu from it,
    // so it is set before the window opens.
    bool dump = false;
    std::string path;
    int track = 0;  // 0 off, 1 on, 2 while the viewer's search dialog is open
    // The serial of the shared position this view last dealt with. While it equals the current
    // serial there is nothing to follow.
    uint32_t track_serial = 0;
    std::string error;  // the file error of the last draw, empty when the file read
    // The file's state at the last draw; take_file_state compares against it to find out that the
    // counted lines are stale.
    uint64_t size = 0, stamp = 0;
    // TYPE: the byte offset of every line start, and the cursor.
    file_line_count count;
    // -1 means that nothing was clicked or followed yet: type_draw then sets no cursor and
    // type_cursor_offset gives no offset. Both numbers count from zero, while the status line
    // shows them from one.
    int64_t cursor_line = -1, cursor_column = -1;
    // DUMP.
    uint64_t top = 0, cursor = 0;
    // 0 stands for the automatic width. Any other value was checked by file_dump_cmd and stays
    // fixed when the window is resized.
    int64_t requested_width = 0;
    // dump_draw divides by this, so it must never become 0; dump_layout falls back to 1 for that
    // reason.
    int per_line = 16;
    bool hex = true, ascii = true;
    // The window width the automatic layout was made for. -1 matches no window, and so forces a
    // new layout at the next draw.
    int laid_out_for = -1;
    // The window's panel_list points into this vector, so it must not grow or be rebuilt while the
    // window is open.
    std::vector<panel_element> panel;
    bool pressed = false;  // a click's press was taken: its release (3) follows
};

// The window's private area holds a pointer to the view, and view_close sets it to null. On a
// window of another kind the same bytes mean something else, so check is_viewer before using the
// result.
file_view* view_of(window_record* w) { return w && w->priv ? *static_cast<file_view**>(w->priv) : nullptr; }
int type_draw(window_record* w);
int dump_draw(window_record* w);
// A viewer is recognised by its draw function, which is why both are declared ahead of their
// definitions. A new kind of viewer has to be added here too.
bool is_viewer(window_record* w) { return w && (w->on_draw == type_draw || w->on_draw == dump_draw); }
// Panel callbacks are not told their window, so they work on the current one; null makes them do
// nothing when that is no viewer.
file_view* panel_view() { return is_viewer(windows().current) ? view_of(windows().current) : nullptr; }

// Opens the file for reading; null with the file error in the view.
file_handle* open_for_view(file_view& v) {
    // Opened without FILE_ABORT_MASK: a file that vanished while its window is open must not abort
    // a redraw, so the error becomes text that the draw functions show in the window.
    file_handle* f = file_open(v.path.c_str(), FILE_READ);
    if (f == file_none) {
        const file_error_entry e = file_error_lookup(file_error_code());
        v.error = std::string(e.text && *e.text ? e.text : "file error") + ": " + v.path;
        return nullptr;
    }
    v.error.clear();
    return f;
}

// One slice of the count: from the pass's clock for at most the slice's
// time.
bool slice_time_left(void* context) {
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // current value of 0x10 give 0x20, that is 32 ms.
    const uint32_t start = *static_cast<const uint32_t*>(context);
    return uint32_t(ticks_ms() - start) < file_count_slice_ms;
}

// The count moves the handle's read position. That does no harm to the draw, because read_bytes
// seeks before each read.
void count_lines(file_view& v, file_handle* f) {
    uint32_t start = ticks_ms();
    file_count_lines_slice(v.count, f, slice_time_left, &start);
}

// Takes the file's size and time stamp; a change makes TYPE count again.
void take_file_state(file_view& v, file_handle* f) {
    // Must run before the line table is used: after a change the old offsets may point into the
    // middle of lines or past the end. The time stamp is compared as well, since an edit can leave
    // the size the same.
    const uint64_t size = file_get_size64(f), stamp = file_get_timestamp(f);
    if (size != v.size || stamp != v.stamp) v.count.restart();
    v.size = size;
    v.stamp = stamp;
}

// Returns what could be read: fewer than n bytes at the end of the file, and an empty string when
// the seek or the read fails. Callers must go by the size of the result, not by n.
std::string read_bytes(file_handle* f, uint64_t at, size_t n) {
    std::string b(n, '\0');
    if (file_seek64(f, at) != at) return {};
    const int got = file_read(f, b.data(), n);
    b.resize(got > 0 ? size_t(got) : 0);
    return b;
}

// A line with its tabs expanded and its control codes shown as points.
std::string expand_line(const std::string& raw) {
    const int tab = std::max(windows().tab_size, 1);
    std::string t;
    for (char c : raw) {
        if (c == '\t') {
            // Fills up to the next tab stop: with a tab size of 8, three characters before the tab
            // give five blanks, and eight give eight more. One byte counts as one column;
            // type_cursor_offset and file_line_column count the same way, or clicks and hits would
            // land beside the text.
            t.append(size_t(tab - int(t.size()) % tab), ' ');
            continue;
        }
        t += shown(uint8_t(c));
    }
    return t;
}

// Follows the shared text position when Track is on and another window
// (or FIND) moved it.
bool track_update(window_record* w, file_view& v) {
    const text_track_position& t = g_file_view.track;
    // A window does not follow its own click, since publish has set its cursor already. FIND
    // stores a null origin, so its hits reach each tracking viewer.
    if (v.track == 0 || t.serial == v.track_serial || t.origin == w) return false;
    // The serial is taken even if the new position lacks the part this viewer needs; the callers
    // test line_valid or offset_valid afterwards and otherwise stay where they are.
    v.track_serial = t.serial;
    return true;
}

// --- TYPE -------------------------------------------------------------------------

int type_draw(window_record* w) {
    file_view& v = *view_of(w);
    file_handle* f = open_for_view(v);
    if (!f) {
        win_show_message_in_window(w, v.error.c_str(), false);
        panel_serialize_state(w);
        return 1;
    }
    take_file_state(v, f);
    // One slice of counting per draw, after take_file_state may have restarted the count.
    // viewer_prepare asks for the next draw until the count has ended.
    if (!v.count.complete()) count_lines(v, f);
    const std::vector<uint64_t>& lines = v.count.lines;
    const int total = int(std::min<size_t>(v.count.known(), size_t(type_line_max)));
    if (track_update(w, v) && g_file_view.track.line_valid) {
        v.cursor_line = g_file_view.track.line;
        v.cursor_column = g_file_view.track.column;
        w->view.scroll_line = std::max<int>(0, int(g_file_view.track.line) - w->visible_rows() / 2);
    }
    // The top line is corrected to the lines present once they are all
    // counted; until then a line further down waits for the count.
    if (v.count.complete()) w->view.scroll_line = std::clamp(w->view.scroll_line, 0, std::max(total - 1, 0));
    const int top = w->view.scroll_line;
    const int rows = std::max(w->visible_rows(), 1);
    win_select_region(region_scroll_all);
    int widest = 1;
    for (int i = top; i < top + rows && i < total; ++i) {
        const uint64_t start = lines[size_t(i)];
        // A line runs up to the start of the next one; the last entry has no successor and runs to
        // the end of the file. The read is cut at type_line_shown_max, so a huge line costs no
        // more than that per draw.
        const uint64_t end = size_t(i) + 1 < lines.size() ? lines[size_t(i) + 1] : v.size;
        std::string raw = read_bytes(f, start, size_t(std::min<uint64_t>(end - start, type_line_shown_max)));
        while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
        const std::string text = expand_line(raw);
        widest = std::max(widest, int(text.size()));
        out_attribute(attr_text);
        out_position(0, i);
        out_text(text.data(), int(text.size()));
        win_clear_to_eol(attr_text | ' ');
    }
    file_close(f);
    out_attribute(attr_text);
    // Clears from the first row that got no text: a file of 10 lines in a window of 40 rows is
    // cleared from row 10. Otherwise old text would stay there after the file shrank.
    out_position(0, std::min(top + rows, total));
    win_clear_to_region_bottom();
    // The width only grows from draw to draw, because a draw sees just the lines on the screen;
    // taking the current maximum would change the horizontal range with each scroll. The height is
    // set anew each time.
    w->content_width = std::max(widest, int(w->content_width));
    w->content_height = std::max(total, 1);
    if (v.cursor_line >= 0) win_set_cursor(w, int(v.cursor_column), int(v.cursor_column), int(v.cursor_line));
    panel_serialize_state(w);
    return 1;
}

// --- DUMP -------------------------------------------------------------------------

int dump_line_columns(const file_view& v, int a) {
    // Three columns for each byte in hex, one in characters, and one blank between the areas when
    // both show. For 16 bytes that is 48 + 17 = 65 columns with both, 48 with hex alone and 16
    // with characters alone.
    return (v.hex ? 3 * a : 0) + (v.ascii ? (v.hex ? a + 1 : a) : 0);
}

// The bytes per line: the requested width when it fits, else the largest
// power of two whose line fits the window (1 when nothing fits).
void dump_layout(window_record* w, file_view& v) {
    // The columns left beside the position area. An 80-column window leaves 59: with both areas 16
    // bytes need 65 columns and do not fit, 8 bytes need 33 and are taken.
    const int room = std::max(w->view.width - dump_position_columns, 1);
    if (v.requested_width >= 1 && v.requested_width <= 128 && dump_line_columns(v, int(v.requested_width)) <= 254) {
        v.per_line = int(v.requested_width);
    } else {
        // The value that stays when even the smallest line is too wide; it keeps the divisor in
        // dump_draw from being 0.
        v.per_line = 1;
        // Tries the largest width first, so the first fit is the answer. With both areas on, 64
        // bytes need 257 columns and fail the limit of 254, so the automatic width ends at 32
        // however wide the window is.
        for (int a = 128; a >= 1; a /= 2)
            if (dump_line_columns(v, a) <= room && dump_line_columns(v, a) < 255) {
                v.per_line = a;
                break;
            }
    }
    v.laid_out_for = w->view.width;
}

void put_hex_byte(uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out_char(digits[b >> 4]);
    out_char(digits[b & 15]);
}

int dump_draw(window_record* w) {
    file_view& v = *view_of(w);
    file_handle* f = open_for_view(v);
    if (!f) {
        win_show_message_in_window(w, v.error.c_str(), false);
        panel_serialize_state(w);
        return 1;
    }
    take_file_state(v, f);
    // A width given with the command is never laid out again; the automatic one follows the
    // window. This comes before per_line is read, as the layout may change it.
    if (v.requested_width <= 0 && v.laid_out_for != w->view.width) dump_layout(w, v);
    const uint64_t a = uint64_t(v.per_line);
    const int rows = std::max(w->visible_rows(), 1);
    // Rounds up, so a partly filled last line counts: 33 bytes at 16 per line are 3 lines, and an
    // empty file has none.
    const int64_t total_lines = int64_t((v.size + a - 1) / a);
    if (track_update(w, v) && g_file_view.track.offset_valid) {
        v.cursor = uint64_t(g_file_view.track.offset);
        const uint64_t half = uint64_t(rows / 2) * a;
        v.top = v.cursor > half ? v.cursor - half : 0;
        w->view.scroll_line = int(std::min<uint64_t>(v.top / a, 0x7FFFFFFF));
    }
    // The window scrolls by whole lines; its top line is the aligned top.
    w->view.scroll_line = int(std::clamp<int64_t>(w->view.scroll_line, 0, std::max<int64_t>(total_lines - 1, 0)));
    // The scroll line is what counts from here on. Deriving the offset from it aligns the top to a
    // whole line, so the 840 of a followed position becomes 52 * 16 = 832.
    const uint64_t top = uint64_t(w->view.scroll_line) * a;
    v.top = top;
    // The header: the column digits of the hex and character areas.
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_cstring("            position");
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    static constexpr char digits[] = "0123456789ABCDEF";
    // Each header digit takes the three columns of one hex cell and stands over its first digit.
    // The digits repeat after 16 bytes, because only the low four bits of the index are shown.
    if (v.hex)
        for (uint64_t i = 0; i < a; ++i) {
            out_char(' ');
            out_char(digits[i & 15]);
            out_char(' ');
        }
    if (v.ascii) {
        if (v.hex) out_char(' ');
        for (uint64_t i = 0; i < a; ++i) out_char(digits[i & 15]);
    }
    win_clear_to_eol(attr_header | ' ');
    // One line more than is visible, so that character_cells can complete a multi-byte character
    // that begins at the end of the last row.
    const size_t want = size_t(uint64_t(rows + 1) * a);
    if (want > dump_screen_bytes_max) {
        file_close(f);
        win_show_message_in_window(w, "too large", false);
        panel_serialize_state(w);
        return 1;
    }
    const std::string bytes = read_bytes(f, top, want);
    file_close(f);
    for (int r = 0; r < rows; ++r) {
        const uint64_t at = top + uint64_t(r) * a;
        const int line = w->view.scroll_line + r;
        win_select_region(region_fixed_cols_all);
        out_attribute(attr_text);
        out_position(0, line);
        // Rows past the end are blanked in both regions, or text from before a scroll would stay.
        // An empty file still gets its first row, with position 0 and no bytes.
        if (at >= v.size && !(at == 0 && v.size == 0)) {
            win_clear_to_eol(attr_text | ' ');
            win_select_region(region_scroll_all);
            out_position(0, line);
            win_clear_to_eol(attr_text | ' ');
            continue;
        }
        char pos[40];
        std::snprintf(pos, sizeof pos, "%10llu./%08llX", static_cast<unsigned long long>(at),
                      static_cast<unsigned long long>(at));
        out_cstring(pos);
        out_char(0x10);
        win_select_region(region_scroll_all);
        out_position(0, line);
        // The index into the bytes read for this draw, not a file offset; at is the offset in the
        // file.
        const size_t first = size_t(uint64_t(r) * a);
        if (v.hex)
            for (uint64_t i = 0; i < a; ++i) {
                // False behind the end of the file. With 20 bytes at 16 per line, the second row
                // has four bytes and twelve blank cells, so its characters still stand in their
                // own area.
                const bool have = first + i < bytes.size();
                out_attribute(have && at + i == v.cursor ? attr_cursor : attr_text);
                out_char(' ');
                if (have) put_hex_byte(uint8_t(bytes[first + i]));
                else out_cstring("  ");
            }
        out_attribute(attr_text);
        if (v.ascii) {
            if (v.hex) out_char(' ');
            // Can be more than a, when the last character of the row continues in the next line's
            // bytes.
            const uint64_t n = character_cells(bytes, first, a);
            for (uint64_t i = 0; i < n; ++i)
                out_char(first + i < bytes.size() ? shown(uint8_t(bytes[first + i])) : ' ');
        }
        win_clear_to_eol(attr_text | ' ');
    }
    // Nothing stays below the last line (a draw before the window had its
    // size wrote more lines).
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        out_attribute(attr_text);
        out_position(0, w->view.scroll_line + rows);
        win_clear_to_region_bottom();
    }
    w->content_width = dump_line_columns(v, int(a));
    // At least one line, so an empty file still has something to scroll over, and cut at the
    // largest int for huge files.
    w->content_height = int(std::clamp<int64_t>(total_lines, 1, 0x7FFFFFFF));
    panel_serialize_state(w);
    return 1;
}

// --- the panels ---------------------------------------------------------------------

// The panel's position: TYPE's top line, DUMP's top offset; a number
// entered moves the view there.
int info_field(const panel_element*, char* text, int capacity, int mode) {
    file_view* v = panel_view();
    if (!v) return 0;
    window_record* w = windows().current;
    // The panel asks for the text in one mode and hands back the entry in another. The capacity
    // does not count the NUL, hence the + 1.
    if (mode == panel_cb_text)
        return std::snprintf(text, size_t(capacity) + 1, "%llu",
                             static_cast<unsigned long long>(v->dump ? v->top : uint64_t(w->view.scroll_line) + 1));
    if (mode != panel_cb_activate) return 0;
    const char* p = text;
    while (*p == ' ') ++p;
    // An entry that does not begin with a digit leaves the view as it was.
    if (*p < '0' || *p > '9') return 0;
    const uint64_t n = text_scan_number(&p, 10);
    if (v->dump) {
        v->cursor = n;
        w->view.scroll_line = int(std::min<uint64_t>(n / uint64_t(std::max(v->per_line, 1)), 0x7FFFFFFF));
    } else {
        // Lines are entered from one and stored from zero: 100 gives 99, and both 0 and 1 give the
        // first line.
        w->view.scroll_line = int(std::min<uint64_t>(n > 0 ? n - 1 : 0, 0x7FFFFFFF));
        v->count.restart();
    }
    w->update_flags |= wu_redraw;
    return 0;
}

// "of " and the number of lines or the file's size.
int total_field(const panel_element*, char* text, int capacity, int mode) {
    file_view* v = panel_view();
    if (!v) return 0;
    if (mode == panel_cb_state) return v->dump || v->count.complete() ? 0 : 2;
    if (mode != panel_cb_text) return 0;
    const uint64_t total = v->dump ? v->size : uint64_t(v->count.known());
    return std::snprintf(text, size_t(capacity) + 1, "of %llu", static_cast<unsigned long long>(total));
}

// The status line: TYPE's file, cursor line and column (and its offset
// when known); DUMP's last clicked offset and the file.
void viewer_status(window_record* w) {
    file_view* v = view_of(w);
    if (!v) return;
    std::string t;
    if (!v->dump) {
        t = "file: " + v->path + "  line:" + std::to_string(v->cursor_line + 1) + ". col:" +
            std::to_string(v->cursor_column + 1) + ".";
        // The offset belongs to the shared position, so it is shown only while this window was the
        // last to set it.
        if (g_file_view.track.origin == w && g_file_view.track.offset_valid) t += " offset:" + std::to_string(g_file_view.track.offset) + ".";
    } else {
        char b[64];
        std::snprintf(b, sizeof b, "%llu./0x%llX", static_cast<unsigned long long>(v->cursor),
                      static_cast<unsigned long long>(v->cursor));
        t = std::string(b) + "  file: " + v->path;
    }
    out_text(t.data(), int(t.size()));
}

int first_button(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && panel_view()) {
        windows().current->view.scroll_line = 0;
        windows().current->update_flags |= wu_redraw;
    }
    return 0;
}

int last_button(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && panel_view()) {
        window_record* w = windows().current;
        // Puts the last line at the bottom: 1000 lines in 40 rows give 960, and a file shorter
        // than the window gives 0. While TYPE is still counting, the height covers the lines known
        // so far, so the jump ends there.
        w->view.scroll_line = std::max(0, int(w->content_height) - w->visible_rows());
        w->update_flags |= wu_redraw;
    }
    return 0;
}

int track_check(const panel_element*, char*, int, int mode) {
    file_view* v = panel_view();
    if (!v) return 0;
    if (mode == panel_cb_state) return v->track == 1 ? 1 : 0;
    if (mode == panel_cb_activate) {
        // Only state 1 turns off; 0 and 2 both become 1. A click while the search dialog is open
        // thus makes Track permanent, as closing the dialog resets nothing but state 2.
        v->track = v->track == 1 ? 0 : 1;
        // Lets the next draw go to the current shared position at once, instead of waiting for the
        // next click or hit.
        v->track_serial = 0;
        windows().current->update_flags |= wu_redraw;
    }
    return 0;
}

// Hex and Ascii: switching one off switches the other on.
int area_check(bool file_view::*shown, bool file_view::*other, int mode) {
    // The two flags come in as member pointers, so one function serves both check boxes with the
    // roles swapped. A line therefore never ends up without any area.
    file_view* v = panel_view();
    if (!v) return 0;
    if (mode == panel_cb_state) return v->*shown ? 1 : 0;
    if (mode == panel_cb_activate) {
        v->*shown = !(v->*shown);
        if (!(v->*shown)) v->*other = true;
        // The columns per byte changed, so the automatic width has to be found again: in 80
        // columns, going from both areas to characters alone raises it from 8 to 32 bytes.
        v->laid_out_for = -1;
        windows().current->update_flags |= wu_full_redraw | wu_redraw;
    }
    return 0;
}

int hex_check(const panel_element*, char*, int, int mode) { return area_check(&file_view::hex, &file_view::ascii, mode); }
int ascii_check(const panel_element*, char*, int, int mode) {
    return area_check(&file_view::ascii, &file_view::hex, mode);
}

// --- clicks, the local menus and the search dialog ------------------------------------

// The quoted file name of a command text.
std::string quoted(const std::string& path) {
    // Room for the longest path, two quotes and the NUL. A negative result of the copy gives an
    // empty name.
    char q[file_path_max + 3];
    const int n = text_copy_quote_if_blank(q, sizeof q, path.c_str());
    return std::string(q, size_t(std::max(n, 0)));
}

std::string hex_offset(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// The byte offset of a TYPE cursor: its line's start plus the bytes whose
// display columns reach the cursor column (tabs as the window shows them).
int64_t type_cursor_offset(file_view& v) {
    // -1 tells the callers that there is no offset: nothing was clicked yet, the line is not
    // counted, or the file no longer opens.
    if (v.cursor_line < 0 || size_t(v.cursor_line) >= v.count.known()) return -1;
    file_handle* f = file_open(v.path.c_str(), FILE_READ);
    if (f == file_none) return -1;
    const uint64_t start = v.count.lines[size_t(v.cursor_line)];
    const std::string raw = read_bytes(f, start, type_line_shown_max);
    file_close(f);
    const int tab = std::max(windows().tab_size, 1);
    int64_t column = 0;
    size_t i = 0;
    // Walks the bytes until their columns reach the cursor. With a tab size of 8 and a line that
    // begins with a tab, cursor columns 1 to 8 all give the byte behind the tab, and column 0 the
    // tab itself.
    for (; i < raw.size() && column < v.cursor_column; ++i) {
        // A click right of the text stays on the line's end. A CR counts as an end only before an
        // LF or at the end of the bytes read; elsewhere it is an ordinary column.
        if (raw[i] == '\n' || (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] == '\n'))) break;
        column += raw[i] == '\t' ? tab - column % tab : 1;
    }
    return int64_t(start + i);
}

// The shared position takes the cursor of a viewer.
void publish(window_record* w, file_view& v) {
    // TYPE knows its line and can work out the offset, so both kinds of viewer can follow it. DUMP
    // knows just the offset: other DUMP windows follow its clicks, while TYPE windows stay where
    // they are.
    if (!v.dump) {
        g_file_view.track.line = v.cursor_line;
        g_file_view.track.column = v.cursor_column;
        g_file_view.track.line_valid = v.cursor_line >= 0;
        const int64_t at = type_cursor_offset(v);
        g_file_view.track.offset = at;
        g_file_view.track.offset_valid = at >= 0;
    } else {
        g_file_view.track.line_valid = false;
        g_file_view.track.offset = int64_t(v.cursor);
        g_file_view.track.offset_valid = true;
    }
    g_file_view.track.origin = w;
    // Raising the serial is what makes the other views notice the change, so it comes after the
    // position is complete. The window takes the new serial itself, as it is already there.
    ++g_file_view.track.serial;
    v.track_serial = g_file_view.track.serial;
}

// The byte of a DUMP cell (its hex digits or its character), -1 none.
int64_t dump_byte_at(const file_view& v, int column, int line) {
    const int a = v.per_line;
    int i = -1;
    // Each hex cell is a blank and two digits, so the first of its three columns hits nothing.
    // With 16 bytes and both areas, column 7 is byte 2, column 6 is none, and the characters begin
    // at column 49, so column 52 is byte 3.
    if (v.hex && column < 3 * a) {
        if (column % 3 != 0) i = column / 3;
    } else if (v.ascii) {
        const int from = v.hex ? 3 * a + 1 : 0;
        if (column >= from && column < from + a) i = column - from;
    }
    if (i < 0 || line < 0) return -1;
    const uint64_t at = uint64_t(line) * uint64_t(a) + uint64_t(i);
    // A cell behind the last byte of the file is no hit.
    return at < v.size ? int64_t(at) : -1;
}

int viewer_event(window_record* w, int code) {
    file_view* vp = view_of(w);
    if (!vp) return 0;
    file_view& v = *vp;
    // The release of a click comes as code 3, as a panel's choice does.
    if (code == hook_choice && v.pressed) {
        v.pressed = false;
        return 1;
    }
    if ((code == hook_choice_keys || code == hook_choice) && panel_on_event(w, code)) return 1;
    if (code == 2) {
        // Set before the position is checked, since a release also follows a press that hits no
        // byte or line.
        v.pressed = true;
        // Turns the window row into a file line: the fixed header rows go off and the scroll
        // position comes on. In DUMP, with its one header row, window row 1 is the top line.
        const int line = mouse().line - w->view.fixed_lines_shown + std::max(w->view.scroll_line, 0);
        const int column = mouse().column - w->view.fixed_cols_shown + std::max(w->view.scroll_col, 0);
        if (v.dump) {
            const int64_t at = dump_byte_at(v, column, line);
            if (at < 0) return 1;
            v.cursor = uint64_t(at);
        } else {
            if (line < 0 || size_t(line) >= v.count.known()) return 1;
            v.cursor_line = line;
            v.cursor_column = std::max(column, 0);
        }
        publish(w, v);
        w->update_flags |= wu_redraw;
        return 1;
    }
    if (code == 6) {
        v.count.restart();
        w->update_flags |= wu_redraw;
        return 1;
    }
    return 0;
}

enum : uint32_t { vm_dump = 1, vm_edit = 2, vm_patch = 3 };

void viewer_menu_entry(const cmd_call& call) {
    window_record* w = windows().current;
    file_view* v = view_of(w);
    if (!is_viewer(w) || !v) return;
    // -1 from type_cursor_offset means no cursor; the entries below turn it into offset 0, so the
    // commands they build always hold a valid number.
    const int64_t at = v->dump ? int64_t(v->cursor) : type_cursor_offset(*v);
    const std::string name = quoted(v->path);
    switch (call.rec.value) {
        case vm_dump: cmd_execute_in_window_device(("DUMP " + name + " " + hex_offset(uint64_t(std::max<int64_t>(at, 0)))).c_str()); break;
        case vm_edit: cmd_execute_in_window_device(("EDIT " + name + " " + std::to_string(std::max<int64_t>(v->cursor_line, 0) + 1) + ".").c_str()); break;
        case vm_patch: {
            const std::string t = "PATCH " + name + " " + hex_offset(uint64_t(std::max<int64_t>(at, 0))) + " ";
            win_execute_command(t.c_str(), nullptr, int(t.size()));
            break;
        }
        default: break;
    }
}

constexpr command_record type_menu_table[] = {
    cmd_header(),
    cmd_menu("Dump", "", viewer_menu_entry).param(vm_dump),
    cmd_menu("Edit", "", viewer_menu_entry).param(vm_edit),
    cmd_menu("PATCH...", "", viewer_menu_entry).param(vm_patch),
    cmd_end(),
};
// There is no Edit entry here, because that one needs a cursor line and DUMP keeps an offset
// alone.
constexpr command_record dump_menu_table[] = {
    cmd_header(),
    cmd_menu("PATCH...", "", viewer_menu_entry).param(vm_patch),
    cmd_end(),
};
uint32_t viewer_menu_state(window_record* w, const command_record& r) { return local_menu_declared_state(w, r); }
constinit const local_menu_tables type_local_menu{{type_menu_table, viewer_menu_state}, {}};
constinit const local_menu_tables dump_local_menu{{dump_menu_table, viewer_menu_state}, {}};

// The search dialog of a viewer (or of the bitmap editor): its elements
// write FIND commands for the viewer's file.
constexpr int32_t find_dialog_key = int32_t(0x46494F45);  // "FIOE"
// The two further element kinds that the panels use; the numbers go to panel_element_make like
// those in the first list.
enum : int32_t { pk_radio_cb = 7, pk_edit = 10 };


// FIND takes direction and case from its own options each time, so a command without these flags
// would switch them off. The dialog therefore repeats the current settings in each command it
// builds.
std::string find_flags(bool back, bool nocase) {
    return std::string(back ? " /b" : "") + (nocase ? " /nc" : "");
}

// Five characters for each byte, its blank included, which is why the hex field has five times the
// pattern's capacity. A pattern of "A" and a line feed gives "0x41 0x0A ".
std::string pattern_hex(const std::string& p) {
    std::string t;
    char b[8];
    for (char c : p) {
        std::snprintf(b, sizeof b, "0x%02X ", unsigned(uint8_t(c)));
        t += b;
    }
    return t;
}

void find_run(const std::string& text) {
    if (!panel_dialog_run(text)) return;
    if (window_record* w = windows().current) w->update_flags |= wu_redraw;
}

// A pattern with a byte outside 32 to 126 shows as an empty text, as this field could not give it
// back unchanged; the hex field still shows it. An entry runs FIND with /nf, which stores the
// pattern and file without searching.
int find_text_field(const panel_element*, char* text, int capacity, int mode) {
    const file_search_state& s = g_file_view.search;
    if (mode == panel_cb_text) {
        for (char c : s.pattern)
            if (uint8_t(c) < 32 || uint8_t(c) > 126) return panel_copy_text(text, capacity, "");
        return panel_copy_text(text, capacity, s.pattern);
    }
    if (mode == panel_cb_activate && *text)
        find_run("FIND " + quoted(g_file_view.find_dialog.file) + " , \"" + text + "\" /nf" + find_flags(s.back, s.nocase));
    return 0;
}

int find_hex_field(const panel_element*, char* text, int capacity, int mode) {
    const file_search_state& s = g_file_view.search;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, pattern_hex(s.pattern));
    if (mode == panel_cb_activate && *text)
        find_run("FIND " + quoted(g_file_view.find_dialog.file) + " , " + text + " /nf" + find_flags(s.back, s.nocase));
    return 0;
}

// Up and Down share this callback and differ in their value, 1 for up. The leading comma in "FIND
// ," stands for a file left out, so file and pattern stay and only the direction changes.
int find_direction(const panel_element* e, char*, int, int mode) {
    const bool up = e->value == 1;
    if (mode == panel_cb_state) return g_file_view.search.back == up ? 1 : 0;
    if (mode == panel_cb_activate) find_run("FIND , /nf" + find_flags(up, g_file_view.search.nocase));
    return 0;
}

int find_case(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_state) return g_file_view.search.nocase ? 1 : 0;
    if (mode == panel_cb_activate) find_run("FIND , /nf" + find_flags(g_file_view.search.back, !g_file_view.search.nocase));
    return 0;
}

// Without /nf, data or an offset, FIND goes on from the shared position. A click in a viewer
// therefore moves the place where the next search begins.
int find_next(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate) find_run("FIND ," + find_flags(g_file_view.search.back, g_file_view.search.nocase));
    return 0;
}

int find_first(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && !g_file_view.search.pattern.empty())
        find_run("FIND " + quoted(g_file_view.find_dialog.file) + " , " + pattern_hex(g_file_view.search.pattern) +
                 find_flags(g_file_view.search.back, g_file_view.search.nocase));
    return 0;
}

// Changes the search state directly, as no form of FIND sets an empty pattern. The file stays set.
int find_clear(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate) {
        g_file_view.search.pattern.clear();
        g_file_view.search.back = g_file_view.search.nocase = false;
        if (window_record* w = windows().current) w->update_flags |= wu_redraw;
    }
    return 0;
}

int find_cancel(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && windows().current) win_close(windows().current);
    return 0;
}

// Closing the dialog turns a viewer's Track of the dialog off again.
void find_dialog_closed(window_record*) {
    window_record* owner = g_file_view.find_dialog.owner;
    // Cleared before the early return, so no stale pointer is left when the owner has closed
    // first.
    g_file_view.find_dialog.owner = nullptr;
    if (!owner || !win_is_open(owner)) return;
    if (file_view* v = is_viewer(owner) ? view_of(owner) : nullptr) {
        // A Track the user switched on is state 1 and stays.
        if (v->track == 2) v->track = 0;
    }
    owner->update_flags |= wu_redraw;
}

int find_button(const panel_element*, char*, int, int mode) {
    window_record* w = windows().current;
    file_view* v = panel_view();
    if (!v) return 0;
    if (mode == panel_cb_state) return v->dump || v->count.complete() ? 0 : 2;
    if (mode == panel_cb_activate) file_find_dialog_open(w, v->path);
    return 0;
}

void build_panel(file_view& v) {
    // Each element gives its right edge before its left one. The empty element at the end closes
    // the list and must stay last.
    v.panel.clear();
    v.panel.push_back(panel_element_make(1, 12, -1, 0, 0, pk_edit, info_field, 20, nullptr));
    v.panel.push_back(panel_element_make(1, 24, -1, 13, 0, pk_text, total_field, 24, nullptr));
    v.panel.push_back(panel_element_make(1, 29, -1, 25, 0, pk_button, first_button, 0, "[:FULLUP3D]"));
    v.panel.push_back(panel_element_make(1, 34, -1, 30, 0, pk_button, last_button, 0, "[:FULLDOWN3D]"));
    v.panel.push_back(panel_element_make(1, 48, -1, 35, 0, pk_button, find_button, 0, "[:FIND]Find..."));
    v.panel.push_back(panel_element_make(1, 56, -1, 49, 0, pk_check_cb, track_check, 0, "Track"));
    if (v.dump) {
        v.panel.push_back(panel_element_make(1, 62, -1, 57, 0, pk_check_cb, hex_check, 0, "Hex"));
        v.panel.push_back(panel_element_make(1, 70, -1, 63, 0, pk_check_cb, ascii_check, 0, "Ascii"));
    }
    v.panel.push_back(panel_element{});
}

// A TYPE window whose count has not ended is drawn again at the next
// update, and the main loop does not wait for messages meanwhile.
void viewer_prepare(window_record* w) {
    win_prepare_panel(w);
    // Only TYPE needs lines; a DUMP view leaves its count untouched and would otherwise ask for
    // draws without end.
    const file_view* v = view_of(w);
    if (v && !v->dump && !v->count.complete()) {
        w->update_flags |= wu_redraw;
        screen().refresh_now = true;
    }
}

void view_close(window_record* w) {
    delete view_of(w);
    *static_cast<file_view**>(w->priv) = nullptr;
}

// Takes over v: it belongs to the window from here on, and is deleted when no window opens. A
// caller must not use v again before it has checked that the current window holds it.
void open_viewer(file_view* v, int fixed_cols, int fixed_lines, int (*draw)(window_record*)) {
    // UTF-8 text goes to the screen whole (its characters span bytes).
    window_record* w = win_open(wo_text8 | wo_panel | wo_utf8, fixed_cols, fixed_lines, 0, fixed_lines, sizeof(file_view*));
    if (!w) {
        delete v;
        return;
    }
    *static_cast<file_view**>(w->priv) = v;
    // The callbacks reach the view through the private area, so the pointer is stored first. The
    // panel is built before its data pointer goes to the window, since adding elements can move
    // them.
    build_panel(*v);
    w->on_draw = draw;
    w->on_close = view_close;
    w->on_prepare = viewer_prepare;
    w->on_window_event = viewer_event;
    w->on_status_text = viewer_status;
    w->local_menu = v->dump ? &dump_local_menu : &type_local_menu;
    w->view.panel_list = v->panel.data();
    w->view.panel_mode = 1;
    w->panel_header_height = int16_t(panel_measure_height(w));
    // Draws at once, before the caller can set the scroll line; the commands therefore set it
    // afterwards and ask for another draw.
    draw(w);
    win_output_done();
}

// Raises the file's open error when it does not open for reading.
void check_opens(const std::string& path) {
    // FILE_ABORT_MASK makes the file layer report the error, unlike open_for_view. The commands
    // call this before they create a window, so a wrong name ends the command and leaves no empty
    // viewer behind.
    file_handle* f = file_open(path.c_str(), FILE_READ | FILE_ABORT_MASK);
    if (f == file_none) raise_abort();
    file_close(f);
}

// --- FIND -------------------------------------------------------------------------

bool bytes_equal(uint8_t a, uint8_t b, bool nocase) {
    // The unsigned bytes keep the arguments of tolower in the range the C library defines; a
    // negative char would lie outside it.
    if (nocase) return std::tolower(a) == std::tolower(b);
    return a == b;
}

// The caller must make sure that the pattern's full length can be read from p. An empty pattern
// would match anywhere, so file_find_cmd does not start a search with one.
bool match_at(const uint8_t* p, const std::string& pattern, bool nocase) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (!bytes_equal(p[i], uint8_t(pattern[i]), nocase)) return false;
    return true;
}

void search_progress(uint64_t done, uint64_t total) {
    progress_show(total ? int(done * 100 / total) : 0, "Searching...");
}

}  // namespace fview

using namespace fview;

// A reference into the global state. file_view_reset assigns over that state in place, so the
// reference stays valid while its contents start afresh.
text_track_position& text_track() { return g_file_view.track; }
file_search_state& file_search() { return g_file_view.search; }

void file_find_dialog_open(window_record* owner, const std::string& path) {
    // An open dialog has to go before the state is filled again: find_dialog_closed works on the
    // old owner, and the old dialog was given a pointer into the elements.
    panel_dialogs_close({find_dialog_key});
    find_dialog_state& d = g_file_view.find_dialog;
    d.owner = owner;
    d.file = path;
    // The search goes on from the shared position; a viewer without Track
    // follows the hits while the dialog is open.
    g_file_view.search.position = g_file_view.track.offset_valid ? g_file_view.track.offset : -1;
    if (file_view* v = is_viewer(owner) ? view_of(owner) : nullptr) {
        // State 2 marks a Track that lasts as long as the dialog; a Track already on stays 1.
        // Taking the serial keeps the viewer from jumping when the dialog opens, so it moves with
        // the next hit.
        if (v->track == 0) v->track = 2;
        v->track_serial = g_file_view.track.serial;
    }
    d.elements.clear();
    auto add = [&](int left, int top, int right, int32_t kind, panel_callback cb, int32_t value, const char* label) {
        d.elements.push_back(panel_element_make(1, right, -1, left, top, kind, cb, value, label));
    };
    add(0, 0, 6, fview::pk_label, nullptr, 0, "Text:");
    add(7, 0, 43, fview::pk_edit, find_text_field, file_find_pattern_max, nullptr);
    add(0, 1, 6, fview::pk_label, nullptr, 0, "Hex:");
    add(7, 1, 43, fview::pk_edit, find_hex_field, 5 * file_find_pattern_max, nullptr);
    // The value is what find_direction reads: 1 for up, 0 for down.
    add(0, 2, 8, fview::pk_radio_cb, find_direction, 1, "  Up  ");
    add(9, 2, 17, fview::pk_radio_cb, find_direction, 0, " Down ");
    add(20, 2, 34, fview::pk_check_cb, find_case, 0, "Case Ignore");
    add(0, 4, 10, fview::pk_button, find_next, 0, "Find Next");
    add(11, 4, 22, fview::pk_button, find_first, 0, "Find First");
    add(23, 4, 32, fview::pk_button, find_clear, 0, "  Clear  ");
    add(33, 4, 43, fview::pk_button, find_cancel, 0, " Cancel  ");
    d.elements.push_back(panel_element{});
    panel_dialog_open(find_dialog_key, d.elements.data(), 1, "Find", find_dialog_closed);
}

// True when the count has ended, false when the time ran out. In the second case c.scan holds the
// offset to go on from, so the next call may use another handle to the same file.
bool file_count_lines_slice(file_line_count& c, file_handle* f, bool (*time_left)(void*), void* context) {
    uint8_t buf[piece_size];
    while (!c.complete()) {
        uint64_t pos = uint64_t(c.scan);
        // A failed seek ends the count with the lines found so far; leaving scan as it was would
        // make the viewer try forever.
        if (file_seek64(f, pos) != pos) {
            c.scan = -1;
            break;
        }
        int found = 0;
        bool at_end = false;
        // The clock is asked only between steps, so each call finishes at least one step and a
        // short slice still makes progress.
        while (found < file_count_step_lines) {
            const int n = file_read(f, buf, sizeof buf);
            if (n <= 0) {
                at_end = true;
                break;
            }
            int i = 0;
            for (; i < n && found < file_count_step_lines; ++i)
                if (buf[i] == '\n') {
                    // A line starts behind the LF of the one before. In "ab\ncd\n" the LFs at 2
                    // and 5 add the starts 3 and 6; 6 is the end of the file and is taken off
                    // again below.
                    c.lines.push_back(pos + uint64_t(i) + 1);
                    ++found;
                }
            // The step can end inside the buffer, so only the bytes looked at are counted. The
            // next step seeks to that place and reads the rest again.
            pos += uint64_t(i);
        }
        if (at_end) {
            // A file that ends with its LF has no line behind it.
            if (c.lines.size() > 1 && c.lines.back() == pos) c.lines.pop_back();
            c.scan = -1;
            break;
        }
        c.scan = int64_t(pos);
        if (!time_left(context)) return false;
    }
    return true;
}

void file_view_reset() {
    // The services are hooks set from outside, not state of a session, so they outlive the reset.
    const file_view_services services = g_file_view.services;
    g_file_view = file_view_state{};
    g_file_view.services = services;
}

file_view_services& file_view_hooks() { return g_file_view.services; }

// Returns the offset of the hit, -1 for none and -2 when the user broke the search off. It leaves
// the position in s alone; the caller stores the hit.
int64_t file_search_run(file_search_state& s) {
    file_handle* f = file_open(s.file.c_str(), FILE_READ | FILE_ABORT_MASK);
    if (f == file_none) raise_abort();
    const uint64_t size = file_get_size64(f);
    const size_t m = s.pattern.size();
    std::vector<uint8_t> buf(piece_size);
    int64_t found = -1;
    bool broke = false;
    if (!s.back) {
        const uint64_t end = s.upper >= 0 ? std::min<uint64_t>(uint64_t(s.upper), size) : size;
        // Starts one behind the last position, so the same hit is not found again: after a hit at
        // 100 the search begins at 101, and -1 begins at 0.
        uint64_t at = uint64_t(s.position + 1);
        while (found < 0 && at + m <= end) {
            const size_t n = size_t(std::min<uint64_t>(piece_size, end - at));
            const std::string piece = read_bytes(f, at, n);
            if (piece.size() < m) break;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(piece.data());
            for (size_t i = 0; i + m <= piece.size(); ++i)
                if (match_at(p + i, s.pattern, s.nocase)) {
                    found = int64_t(at + i);
                    break;
                }
            if (found >= 0 || at + piece.size() >= end) break;
            // Pieces overlap by one byte less than the pattern, so a match across the border is
            // not lost. With 4 bytes, a piece of 4096 tests the starts 0 to 4092 and the next one
            // begins at 4093.
            at += piece.size() - m + 1;
            search_progress(at, end);
            if (check_user_break_quiet()) {
                broke = true;
                break;
            }
        }
    } else {
        const uint64_t low = s.lower >= 0 ? uint64_t(s.lower) : 0;
        // The highest start a match may have.
        int64_t start_max = (s.position >= 0 ? s.position : int64_t(size)) - 1;
        // The pattern must fit before the end of the file: with 1000 bytes and a pattern of 4, the
        // last possible start is 996. A pattern longer than the file makes this negative, and the
        // loop does not run.
        start_max = std::min<int64_t>(start_max, int64_t(size) - int64_t(m));
        while (found < 0 && start_max >= int64_t(low)) {
            // The piece holds the starts [from, start_max] and the pattern behind the last.
            const int64_t span = int64_t(piece_size) - int64_t(m) + 1;
            // With a pattern of 4 bytes a piece holds 4093 starts. From a highest start of 9999 it
            // begins at 5907 and reads 4092 + 4 = 4096 bytes.
            const int64_t from = std::max<int64_t>(int64_t(low), start_max - span + 1);
            const std::string piece = read_bytes(f, uint64_t(from), size_t(start_max - from) + m);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(piece.data());
            // Goes downward, so the first match is the one nearest below the old position. The
            // size test guards against a read that came back short.
            for (int64_t i = start_max; i >= from; --i)
                if (size_t(i - from) + m <= piece.size() && match_at(p + (i - from), s.pattern, s.nocase)) {
                    found = i;
                    break;
                }
            if (found >= 0) break;
            // Goes on directly below the starts already tested. No overlap is needed, as each
            // piece also reads the bytes behind its last start.
            start_max = from - 1;
            search_progress(size - uint64_t(std::max<int64_t>(start_max, 0)), size);
            if (check_user_break_quiet()) {
                broke = true;
                break;
            }
        }
    }
    file_close(f);
    progress_hide();
    return broke ? -2 : found;
}

// Both results count from zero, and stay 0 when the file does not open. The file is read from its
// start up to the offset; the byte at the offset is not counted, so offset 3 in "ab", tab, "c"
// gives column 8 with a tab size of 8.
void file_line_column(const std::string& path, int64_t offset, int64_t& line, int64_t& column) {
    line = column = 0;
    file_handle* f = file_open(path.c_str(), FILE_READ);
    if (f == file_none) return;
    const int tab = std::max(windows().tab_size, 1);
    uint8_t buf[piece_size];
    int64_t pos = 0;
    while (pos < offset) {
        const int n = file_read(f, buf, size_t(std::min<int64_t>(int64_t(sizeof buf), offset - pos)));
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                ++line;
                column = 0;
            } else if (buf[i] == '\t') {
                column += tab - column % tab;
            } else {
                ++column;
            }
        }
        pos += n;
    }
    file_close(f);
}

// TYPE <file> [<line>] [/Track]
void file_type_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_plain | fname_required);
    int64_t line = 1;
    if (cur() && cur() != '/') {
        // Remembered so that the error for a line out of range can point at the number, which has
        // been read by then.
        const int at = interp().scan;
        if (args_value_checked(tm_empty | tm_int) != tm_empty) {
            line = args_value_number();
            if (line < 1 || line > type_line_max) {
                interp().scan = at;
                raise_cmd_error_at_element(line < 1 ? "##cbf_valtoosmall" : "##cbf_valtoolarge");
            }
        }
    }
    g_file_view.options = option_reading{};
    cmd_parse_options(type_options);
    const uint32_t bits = g_file_view.options.bits;
    // In a preview the command is only parsed; nothing above this line opens a file or a window.
    if (args_end() == exec_preview) return;
    check_opens(path);
    auto* v = new file_view;
    v->path = path;
    v->track = (bits & opt_track) ? 1 : 0;
    // Starts with the current serial, so a new window shows the line asked for instead of jumping
    // to an older shared position.
    v->track_serial = g_file_view.track.serial;
    window_record* before = windows().current;
    open_viewer(v, 0, 0, type_draw);
    // Both tests are needed: no window may have opened, and then v is already deleted and serves
    // only as a value to compare.
    if (windows().current != before && windows().current && view_of(windows().current) == v) {
        // Set even when the line is not counted yet: type_draw leaves the scroll line alone until
        // the count ends, and then limits it to the last line.
        windows().current->view.scroll_line = int(line - 1);
        windows().current->update_flags |= wu_redraw;
    }
}

// DUMP [<file>] [<offset>] [/NoHex /Noascii /WIDTH [<n>] /Track]
void file_dump_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_plain | fname_optional);
    uint64_t offset = 0;
    if (!path.empty() && cur() && cur() != '/') {
        if (args_value_checked(tm_empty | tm_int) != tm_empty) offset = uint64_t(std::max<int64_t>(args_value_number(), 0));
    }
    g_file_view.options = option_reading{};
    cmd_parse_options(dump_options);
    const option_reading o = g_file_view.options;
    if (args_end() == exec_preview) return;
    // Without a name: the file of the last load error, from 128 bytes
    // before the byte where the loader stopped.
    if (path.empty()) {
        uint64_t at = 0;
        if (!g_file_view.services.load_error_position ||
            !g_file_view.services.load_error_position(&path, &at) || path.empty())
            return;
        // A load error at byte 1000 shows the dump from 872; one within the first 128 bytes shows
        // it from the start.
        offset = at > 128 ? at - 128 : 0;
    }
    check_opens(path);
    auto* v = new file_view;
    v->dump = true;
    v->path = path;
    v->track = (o.bits & opt_track) ? 1 : 0;
    v->track_serial = g_file_view.track.serial;
    v->hex = !(o.bits & opt_nohex);
    v->ascii = !(o.bits & opt_noascii);
    // With both areas switched off a line would have no columns, so hex comes back on, as in
    // area_check.
    if (!v->hex && !v->ascii) v->hex = true;
    v->requested_width = (o.bits & opt_width) ? o.width : 0;
    v->cursor = offset;
    // The same limits as in dump_layout. With both areas 63 bytes need 253 columns and pass, while
    // 64 need 257; a width that fails becomes 0 and the first draw chooses one.
    if (v->requested_width >= 1 && v->requested_width <= 128 &&
        dump_line_columns(*v, int(v->requested_width)) <= 254)
        v->per_line = int(v->requested_width);
    else
        v->requested_width = 0;
    const uint64_t a = uint64_t(v->per_line);
    window_record* before = windows().current;
    open_viewer(v, dump_position_columns, 1, dump_draw);
    window_record* w = windows().current;
    if (w != before && w && view_of(w) == v) {
        // The automatic width is known once the window has its size.
        w->view.scroll_line = int(std::min<uint64_t>(offset / uint64_t(std::max(v->per_line, 1)), 0x7FFFFFFF));
        (void)a;
        w->update_flags |= wu_redraw;
    }
}

// PATCH <file> <offset> <data>: the file is written anew beside itself with
// the bytes replaced and takes the old one's place only when complete; the
// old file stays as the backup. An offset beyond the end writes nothing.
void file_patch_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_plain | fname_required);
    const uint32_t t = args_value_checked(tm_empty | tm_int);
    const bool have_offset = t != tm_empty;
    const int64_t offset = args_value_number();
    arg_values_reset();
    if (cur() == ',') {
        ++interp().scan;
        skip_blanks();
    }
    const int n = args_data_list(0);
    // The data is copied out before any file is opened; a count of zero or less gives an empty
    // string, and the command then ends without a change.
    const std::string data(reinterpret_cast<const char*>(data_list().bytes), size_t(n > 0 ? n : 0));
    if (args_end() == exec_preview) return;
    if (!have_offset || data.empty()) return;
    file_handle* in = file_open(path.c_str(), FILE_READ | FILE_ABORT_MASK);
    if (in == file_none) raise_abort();
    const uint64_t size = file_get_size64(in);
    // An offset equal to the size is allowed and appends the data; one byte further would leave a
    // gap.
    if (offset < 0 || uint64_t(offset) > size) {
        file_close(in);
        file_set_error(FILE_ERR_EOF);
        file_error_report(FILE_ABORT_MASK, path.c_str());
        raise_abort();
    }
    file_handle* out =
        file_open(path.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP | FILE_ABORT_MASK);
    if (out == file_none) {
        file_close(in);
        raise_abort();
    }
    std::vector<char> buf(65536);
    uint64_t pos = 0;
    bool ok = true;
    file_seek64(in, 0);
    while (ok) {
        const int got = file_read(in, buf.data(), buf.size());
        if (got <= 0) break;
        // The patched bytes that fall into this piece.
        for (size_t i = 0; i < data.size(); ++i) {
            // Both ends are compared as file offsets, so data across a border is split. Four bytes
            // at 65534 put two at the end of the first 65536-byte piece and two at the start of
            // the next.
            const uint64_t at = uint64_t(offset) + i;
            if (at >= pos && at < pos + uint64_t(got)) buf[size_t(at - pos)] = data[i];
        }
        ok = file_write(out, buf.data(), size_t(got)) == got;
        pos += uint64_t(got);
    }
    // Bytes behind the old end extend the file.
    if (ok && uint64_t(offset) + data.size() > pos) {
        // The data bytes that already replaced old ones. In a file of 10 bytes, 4 bytes at offset
        // 8 give 2, and the remaining 2 are appended. The offset check above keeps this from going
        // negative.
        const size_t skip = size_t(pos - uint64_t(offset));
        ok = file_write(out, data.data() + skip, data.size() - skip) == int(data.size() - skip);
    }
    file_close(in);
    if (!ok) {
        // Discarding instead of closing drops the incomplete new file, so the old one keeps its
        // place.
        file_discard(out);
        raise_abort();
    }
    // The close can fail as well, so its result counts as part of the write. The input was closed
    // before it, because the new file takes over the same path.
    if (file_close(out) < 0) raise_abort();
}

// FIND [<file>] [<offset or range>] [<data>] [/Back /NoFind /NoCase]
void file_find_cmd(const cmd_call&) {
    // Cleared first, so a command that ends early or finds nothing does not leave the result of an
    // earlier search behind.
    host_queries().found = 0;
    std::string path;
    // A leading comma means that the file is left out; the dialog uses this to go on with the file
    // already set.
    if (cur() != ',') args_file_name(path, file_kind_plain | fname_optional);
    if (cur() == ',') {
        ++interp().scan;
        skip_blanks();
    }
    uint32_t first = tm_empty;
    int64_t number = 0, range_lo = 0, range_hi = 0;
    if (cur() && cur() != '/' && cur() != ',' && cur() != '"') {
        first = args_value_checked(tm_empty | tm_int | tm_range);
        const expr_value& ev = par_result().value;
        if (first & tm_range) {
            range_lo = int64_t(ev.r.elemente[0]);
            range_hi = int64_t(ev.r.elemente[1]);
        } else {
            number = args_value_number();
        }
    }
    if (cur() == ',') {
        ++interp().scan;
        skip_blanks();
    }
    arg_values_reset();
    int n = 0;
    if (cur() && cur() != '/') n = args_data_list(dl_options);
    if (n > file_find_pattern_max) raise_cmd_error("##cbf_serror");
    g_file_view.options = option_reading{};
    cmd_parse_options(find_options);
    const uint32_t bits = g_file_view.options.bits;
    if (args_end() == exec_preview) return;
    file_search_state& s = g_file_view.search;
    // Direction and case hold for this command alone. The pattern is replaced only when data was
    // given, so that a FIND without data repeats the last one.
    s.back = (bits & opt_back) != 0;
    s.nocase = (bits & opt_nocase) != 0;
    const bool pattern = n > 0;
    if (pattern) s.pattern.assign(reinterpret_cast<const char*>(data_list().bytes), size_t(n));
    if (first & tm_range) {
        // A range may be given in either order. The upper bound is stored as the first byte behind
        // it: 0x100 to 0x1FF gives 0x200.
        s.lower = std::min(range_lo, range_hi);
        s.upper = std::max(range_lo, range_hi) + 1;
        s.position = -1;
    } else if (first != tm_empty) {
        s.position = number;
        if (pattern) {
            // New data lifts the bounds left by an earlier range, with -1 meaning no upper bound;
            // a search that goes on without data keeps them.
            s.lower = 0;
            s.upper = -1;
        }
    } else if (pattern) {
        s.position = -1;
        s.lower = 0;
        s.upper = -1;
    } else {
        s.position = g_file_view.track.offset_valid ? g_file_view.track.offset : -1;
    }
    // A file name without data does not replace a file already set; it counts only while there is
    // none.
    if (pattern || (!path.empty() && s.file.empty())) s.file = path.empty() ? s.file : path;
    if (bits & opt_nofind) {
        g_file_view.track.offset = s.position;
        g_file_view.track.offset_valid = s.position >= 0;
        // A null origin matches no window, so the viewer that owns the dialog follows as well.
        g_file_view.track.origin = nullptr;
        ++g_file_view.track.serial;
        return;
    }
    if (s.pattern.empty() || s.file.empty()) return;
    const int64_t at = file_search_run(s);
    // An interrupted search leaves the shared position and the search position as they were, so it
    // can be started again from the same place.
    if (at == -2) {
        print_interrupted();
        return;
    }
    if (at < 0) {
        // After a miss no position is valid, so the next FIND without an offset starts over:
        // forward from the first byte, backward from the end.
        s.position = -1;
        g_file_view.track.offset = -1;
        g_file_view.track.offset_valid = false;
        ++g_file_view.track.serial;
        msg_show_info("not found.");
        return;
    }
    s.position = at;
    int64_t line = 0, column = 0;
    // TYPE follows lines and DUMP follows offsets, so a hit stores both before the serial is
    // raised.
    file_line_column(s.file, at, line, column);
    g_file_view.track.line = line;
    g_file_view.track.column = column;
    g_file_view.track.line_valid = true;
    g_file_view.track.offset = at;
    g_file_view.track.offset_valid = true;
    g_file_view.track.origin = nullptr;
    ++g_file_view.track.serial;
    host_queries().found = 1;
    char text[256];
    std::snprintf(text, sizeof text, "found at %lld. line %lld. column %lld.", static_cast<long long>(at),
                  static_cast<long long>(line + 1), static_cast<long long>(column + 1));
    msg_show_info(text);
}

}  // namespace ksx

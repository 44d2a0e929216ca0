// BITMAPEDIT: the editor window of the bitmaps of a text file. It loads
// one entry after the other, shifts or clears the cells, and writes the
// bitmap back into its place in the chosen encoding: the file is written
// anew beside itself and replaces the old one (kept as the backup) only
// when complete.
#include "hostcmd/bitmap_edit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "files/file_layer.h"
#include "hostcmd/bitmap_text.h"
#include "hostcmd/file_view.h"
#include "proto/input_items.h"
#include "screen/panel.h"
#include "screen/typed_keys.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace bmedit {

constexpr size_t bitmap_file_max = 16u << 20;
constexpr window_cell attr_plain = 0;
constexpr window_cell attr_cursor = 0x0100;

enum : int32_t { pk_label = 0, pk_frame = 4, pk_button = 9, pk_edit = 10, pk_text = 11, pk_choice = 19 };

// The palette beside the grid: the colours on lines 1-16 of columns 36-38,
// the system colours on lines 1-4 of columns 40-42.
constexpr char palette_colours[] = "rRgGbByYcCmMwWxX";
constexpr char palette_system[] = " @sS";
constexpr const char* system_names[] = {"background", "foreground", "shadow", "topshadow"};
constexpr int palette_column = 36, system_column = 40;

struct bitmap_editor {
    std::string path;
    bitmap_grid cells = bitmap_blank();
    int entry = 0;  // 0 before the first load
    size_t start = 0, end = 0;
    bool block = false;
    bitmap_encoding encoding = bitmap_native;
    bool modified = false;
    int cursor_col = 0, cursor_row = 0;
    char paint = 0;          // the paint colour, 0 none
    uint32_t track_serial = 0;  // the shared position last followed
    bool pressed = false;       // a click's press was taken: its release (3) follows
    bool alternate = false;  // Backflip: the system colours shown by their own marks
    std::string context[3];
    std::vector<panel_element> panel;
    std::string info;
};

int editor_draw(window_record* w);
bitmap_editor* editor_of(window_record* w) {
    return w && w->on_draw == editor_draw && w->priv ? *static_cast<bitmap_editor**>(w->priv) : nullptr;
}
bitmap_editor* panel_editor() { return editor_of(windows().current); }

// The whole file, or false when it does not open or is too large.
bool read_file(const std::string& path, std::string& text) {
    file_handle* f = file_open(path.c_str(), FILE_READ);
    if (f == file_none) return false;
    const uint64_t size = file_get_size64(f);
    if (size > bitmap_file_max) {
        file_close(f);
        return false;
    }
    text.assign(size_t(size), '\0');
    const int got = size ? file_read(f, text.data(), text.size()) : 0;
    file_close(f);
    text.resize(got > 0 ? size_t(got) : 0);
    return true;
}

// Loads entry k (from 1); a file that does not open leaves the bitmap
// empty and the entry number 0.
void load_entry(bitmap_editor& e, int k) {
    std::string text;
    e.modified = false;
    if (!read_file(e.path, text)) {
        e.cells = bitmap_blank();
        e.entry = 0;
        return;
    }
    const std::vector<bitmap_entry> entries = bitmap_find_entries(text);
    if (k < 1 || size_t(k) > entries.size()) return;
    const bitmap_entry& b = entries[size_t(k - 1)];
    e.entry = k;
    e.cells = b.cells;
    e.start = b.start;
    e.end = b.end;
    e.block = b.block;
    e.encoding = b.encoding;
    // The two lines before the entry's line and that line.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < b.start && i < text.size(); ++i)
        if (text[i] == '\n' && i + 1 <= b.start) starts.push_back(i + 1);
    if (starts.back() == b.start && b.start == text.size()) starts.pop_back();
    for (int i = 0; i < 3; ++i) {
        e.context[i].clear();
        const long at = long(starts.size()) - 3 + i;
        if (at < 0) continue;
        const size_t from = starts[size_t(at)];
        size_t eol = text.find('\n', from);
        if (eol == std::string::npos) eol = text.size();
        e.context[i] = text.substr(from, std::min<size_t>(eol - from, 255));
    }
}

// Writes the bitmap into its place and loads the entry again.
void save_entry(bitmap_editor& e) {
    std::string text;
    if (!read_file(e.path, text)) {
        file_error_report(FILE_ABORT_MASK, e.path.c_str());
        raise_abort();
    }
    if (e.start > text.size() || e.end > text.size() || e.start > e.end) return;
    const std::string out =
        text.substr(0, e.start) + bitmap_entry_text(e.cells, e.encoding, e.block) + text.substr(e.end);
    file_handle* f =
        file_open(e.path.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP | FILE_ABORT_MASK);
    if (f == file_none) raise_abort();
    if (file_write(f, out.data(), out.size()) != int(out.size())) {
        file_discard(f);
        raise_abort();
    }
    if (file_close(f) < 0) raise_abort();
    e.modified = false;
    load_entry(e, e.entry);
}

const char* encoding_name(bitmap_encoding k) {
    return k == bitmap_signature ? "SIGNATURE" : k == bitmap_rle ? "RLE" : "NATIVE";
}

// --- the window -------------------------------------------------------------------

// How a cell shows: the system colours as points and marks, or with
// Backflip as the letters of the file.
char cell_mark(const bitmap_editor& e, char v) {
    if (e.alternate) return v == ' ' ? '_' : v;
    switch (v) {
        case ' ': return '.';
        case '@': return '#';
        case 's': return '-';
        case 'S': return '+';
        default: return v;
    }
}

// The entry that holds a file position (a hit of the search dialog).
void load_entry_at(bitmap_editor& e, int64_t offset) {
    std::string text;
    if (!read_file(e.path, text)) return;
    const std::vector<bitmap_entry> entries = bitmap_find_entries(text);
    for (size_t i = 0; i < entries.size(); ++i)
        if (offset >= int64_t(entries[i].start) - (entries[i].block ? 0 : 2) && offset <= int64_t(entries[i].end)) {
            load_entry(e, int(i) + 1);
            return;
        }
}

int editor_draw(window_record* w) {
    bitmap_editor& e = *editor_of(w);
    const text_track_position& t = text_track();
    if (t.serial != e.track_serial) {
        e.track_serial = t.serial;
        if (t.offset_valid && t.origin != w && !e.modified) load_entry_at(e, t.offset);
    }
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    char head[96];
    std::snprintf(head, sizeof head, "Nr: %d  %s%s", e.entry, encoding_name(e.encoding), e.modified ? "  modified" : "");
    out_position(0, 0);
    out_cstring(head);
    win_clear_to_eol(attr_plain | ' ');
    for (int r = 0; r < bitmap_side; ++r) {
        out_position(0, r + 1);
        out_cstring("  ");
        for (int c = 0; c < bitmap_side; ++c) {
            const char v = e.cells[size_t(r * bitmap_side + c)];
            out_attribute(r == e.cursor_row && c == e.cursor_col ? attr_cursor : attr_plain);
            out_char(uint8_t(cell_mark(e, v)));
            out_char(' ');
        }
        out_attribute(attr_plain);
        win_goto_column(palette_column);
        const char colour = palette_colours[r];
        out_attribute(e.paint == colour ? attr_cursor : attr_plain);
        out_char(' ');
        out_char(uint8_t(colour));
        out_char(' ');
        out_attribute(attr_plain);
        if (r < 4) {
            const char sys = palette_system[r];
            out_char(' ');
            out_attribute(e.paint == sys ? attr_cursor : attr_plain);
            out_char(' ');
            out_char(uint8_t(cell_mark(e, sys)));
            out_char(' ');
            out_attribute(attr_plain);
            out_char(' ');
            out_cstring(system_names[r]);
        }
        win_clear_to_eol(attr_plain | ' ');
    }
    for (int i = 0; i < 3; ++i) {
        out_position(0, bitmap_side + 2 + i);
        out_text(e.context[i].data(), int(e.context[i].size()));
        win_clear_to_eol(attr_plain | ' ');
    }
    out_position(0, bitmap_side + 5);
    win_clear_to_region_bottom();
    w->content_width = 60;
    w->content_height = bitmap_side + 5;
    panel_serialize_state(w);
    return 1;
}

void set_cell(bitmap_editor& e, int col, int row, char v) {
    char& c = e.cells[size_t(row * bitmap_side + col)];
    if (c == v) return;
    c = v;
    e.modified = true;
}

// A click on the grid moves the cursor there (and paints the cell with the
// paint colour), on the palette chooses the paint colour; any other click
// clears it. A drag moves the cursor one cell at a time towards the mouse,
// painting every cell it passes.
// The cursor one cell on, wrapping: right and left run along the rows
// (from a row's end to the next row's start, from the last cell to the
// first), down and up wrap within the column.
void step_cursor(bitmap_editor& e, int direction) {
    const int n = bitmap_side;
    int cell = e.cursor_row * n + e.cursor_col;
    switch (direction) {
        case proto::scroll_right: cell = (cell + 1) % (n * n); break;
        case proto::scroll_left: cell = (cell + n * n - 1) % (n * n); break;
        case proto::scroll_down: cell = ((e.cursor_row + 1) % n) * n + e.cursor_col; break;
        case proto::scroll_up: cell = ((e.cursor_row + n - 1) % n) * n + e.cursor_col; break;
        default: return;
    }
    e.cursor_row = cell / n;
    e.cursor_col = cell % n;
}

// Keys: a colour letter paints the cell under the cursor and moves it on;
// the cursor keys (offered to the window before they scroll it) move it.
// Other characters are ignored.
int editor_key(window_record* w, bitmap_editor& e, int code) {
    if (code < hook_scroll_base || code >= hook_scroll_base + int(proto::scroll_steps_end)) {
        const char c = char(code - hook_typed_base);
        if (!bitmap_is_colour(c)) return 1;
        set_cell(e, e.cursor_col, e.cursor_row, c);
        step_cursor(e, proto::scroll_right);
    } else {
        const int step = code - hook_scroll_base;
        if (step != proto::scroll_right && step != proto::scroll_left && step != proto::scroll_down &&
            step != proto::scroll_up)
            return 0;
        step_cursor(e, step);
    }
    w->update_flags |= wu_redraw;
    return 1;
}

int editor_event(window_record* w, int code) {
    bitmap_editor* ep = editor_of(w);
    if (!ep) return 0;
    bitmap_editor& e = *ep;
    // The offered scroll codes lie inside the typed range (0x1B0-0x1DF):
    // tested first, as no colour letter is up there.
    if (code >= hook_scroll_base && code < hook_scroll_base + int(proto::scroll_steps_end)) return editor_key(w, e, code);
    if (hook_is_typed(code)) return editor_key(w, e, code);
    // The release of a click comes as code 3, as a panel's choice does.
    if (code == hook_choice && e.pressed) {
        e.pressed = false;
        return 1;
    }
    if ((code == hook_choice_keys || code == hook_choice) && panel_on_event(w, code)) return 1;
    if (code != 2 && code != 4) return 0;
    if (code == 2) e.pressed = true;
    const int c = mouse().column + std::max(w->view.scroll_col, 0);
    const int l = mouse().line + std::max(w->view.scroll_line, 0);
    const bool on_grid = l >= 1 && l <= bitmap_side && c >= 2 && c < 2 + 2 * bitmap_side;
    if (code == 4) {
        if (!on_grid) return 1;
        const int tc = (c - 2) / 2, tr = l - 1;
        while (e.cursor_col != tc || e.cursor_row != tr) {
            e.cursor_col += tc > e.cursor_col ? 1 : tc < e.cursor_col ? -1 : 0;
            e.cursor_row += tr > e.cursor_row ? 1 : tr < e.cursor_row ? -1 : 0;
            if (e.paint) set_cell(e, e.cursor_col, e.cursor_row, e.paint);
        }
    } else if (on_grid) {
        e.cursor_col = (c - 2) / 2;
        e.cursor_row = l - 1;
        if (e.paint) set_cell(e, e.cursor_col, e.cursor_row, e.paint);
    } else if (l >= 1 && l <= bitmap_side && c >= palette_column && c <= palette_column + 2) {
        e.paint = palette_colours[l - 1];
    } else if (l >= 1 && l <= 4 && c >= system_column && c <= system_column + 2) {
        e.paint = palette_system[l - 1];
    } else {
        e.paint = 0;
    }
    w->update_flags |= wu_redraw;
    return 1;
}

void changed(bitmap_editor& e) {
    e.modified = true;
    windows().current->update_flags |= wu_redraw;
}

// Buttons: their state (2: the disabled look) and what they do.
template <void (*act)(bitmap_editor&), bool (*enabled)(const bitmap_editor&)>
int button(const panel_element*, char*, int, int mode) {
    bitmap_editor* e = panel_editor();
    if (!e) return 0;
    if (mode == panel_cb_state) return enabled(*e) ? 0 : 2;
    if (mode == panel_cb_activate && enabled(*e)) {
        act(*e);
        windows().current->update_flags |= wu_redraw;
    }
    return 0;
}

bool always(const bitmap_editor&) { return true; }
bool unsaved(const bitmap_editor& e) { return e.modified && e.entry > 0; }
bool can_previous(const bitmap_editor& e) { return e.entry > 1 && !e.modified; }
bool can_next(const bitmap_editor& e) { return !e.modified; }

void act_save(bitmap_editor& e) { save_entry(e); }
void act_quit(bitmap_editor& e) {
    e.modified = false;
    load_entry(e, e.entry);
}
void act_left(bitmap_editor& e) {
    bitmap_rotate(e.cells, -1, 0);
    changed(e);
}
void act_right(bitmap_editor& e) {
    bitmap_rotate(e.cells, 1, 0);
    changed(e);
}
void act_up(bitmap_editor& e) {
    bitmap_rotate(e.cells, 0, -1);
    changed(e);
}
void act_down(bitmap_editor& e) {
    bitmap_rotate(e.cells, 0, 1);
    changed(e);
}
void act_clear(bitmap_editor& e) {
    e.cells = bitmap_blank();
    changed(e);
}
void act_backflip(bitmap_editor& e) { e.alternate = !e.alternate; }

// Show: a window with one button that carries the bitmap as its icon.
const panel_element show_panel[] = {
    {1, 8, -1, 1, 0, pk_button, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    {},
};
// The test window of Show: its button's label holds the bitmap.
struct bitmap_edit_state {
    std::string show_label;
    panel_element show_elements[2];
};
bitmap_edit_state g_bitmap_edit;
void act_show(bitmap_editor& e) {
    g_bitmap_edit.show_label = "[";
    for (int r = 0; r < bitmap_side; ++r)
        g_bitmap_edit.show_label += std::string(e.cells.begin() + r * bitmap_side, e.cells.begin() + (r + 1) * bitmap_side) + ",";
    g_bitmap_edit.show_label += "]Test";
    g_bitmap_edit.show_elements[0] = show_panel[0];
    g_bitmap_edit.show_elements[0].label = g_bitmap_edit.show_label.c_str();
    g_bitmap_edit.show_elements[1] = panel_element{};
    window_record* w = win_open(wo_panel, 0, 0, 0, 0, 0);
    if (!w) return;
    w->view.panel_list = g_bitmap_edit.show_elements;
    w->view.panel_mode = 1;
    panel_measure(w);
    win_output_done();
}

void act_previous(bitmap_editor& e) { load_entry(e, e.entry - 1); }
bool can_find(const bitmap_editor& e) { return e.entry > 0 && !e.modified; }
void act_find(bitmap_editor& e) {
    e.track_serial = text_track().serial;
    file_find_dialog_open(windows().current, e.path);
}
void act_next(bitmap_editor& e) { load_entry(e, e.entry + 1); }

// The encoding list: a choice marks the bitmap modified.
int encoding_choice(const panel_element*, char* text, int capacity, int mode) {
    bitmap_editor* e = panel_editor();
    if (!e) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", encoding_name(e->encoding));
    if (mode == panel_cb_activate) {
        const std::string t = text;
        const bitmap_encoding k = t.rfind("SIG", 0) == 0 ? bitmap_signature : t.rfind("RLE", 0) == 0 ? bitmap_rle
                                                                           : bitmap_native;
        e->encoding = k;
        changed(*e);
    }
    return 0;
}

// The entry number: digits (a '.' may end them before the end or a blank)
// load that entry, empty or 0 the first; other text is ignored.
int number_field(const panel_element*, char* text, int capacity, int mode) {
    bitmap_editor* e = panel_editor();
    if (!e) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%d", e->entry);
    if (mode == panel_cb_state) return e->modified ? 2 : 0;
    if (mode != panel_cb_activate || e->modified) return 0;
    const std::string t = text;
    size_t i = 0;
    long n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 1000000) n = n * 10 + (t[i++] - '0');
    if (i < t.size() && t[i] == '.') ++i;
    if (i < t.size() && t[i] != ' ') return 0;
    load_entry(*e, n == 0 ? 1 : int(n));
    windows().current->update_flags |= wu_redraw;
    return 0;
}

int start_field(const panel_element*, char* text, int capacity, int mode) {
    bitmap_editor* e = panel_editor();
    if (!e || mode != panel_cb_text) return 0;
    return std::snprintf(text, size_t(capacity) + 1, "Start: %zu", e->start);
}

int end_field(const panel_element*, char* text, int capacity, int mode) {
    bitmap_editor* e = panel_editor();
    if (!e || mode != panel_cb_text) return 0;
    return std::snprintf(text, size_t(capacity) + 1, "End: %zu", e->end);
}

void build_panel(bitmap_editor& e) {
    auto add = [&](int left, int top, int right, int32_t kind, panel_callback cb, const char* label) {
        e.panel.push_back(panel_element_make(1, right, -1, left, top, kind, cb, 0, label));
    };
    add(0, 0, 6, pk_button, button<act_show, always>, "Show ");
    add(7, 0, 13, pk_button, button<act_save, unsaved>, "Save ");
    add(14, 0, 20, pk_button, button<act_quit, unsaved>, "Quit ");
    add(21, 0, 51, pk_choice, encoding_choice, "NATIVE,RLE,SIGNATURE");
    add(0, 1, 4, pk_button, button<act_left, always>, "[:left]");
    add(5, 1, 9, pk_button, button<act_right, always>, "[:right]");
    add(10, 1, 14, pk_button, button<act_up, always>, "[:up]");
    add(15, 1, 19, pk_button, button<act_down, always>, "[:down]");
    add(20, 1, 27, pk_button, button<act_clear, always>, "Clear");
    add(28, 1, 37, pk_button, button<act_backflip, always>, "Backflip");
    add(0, 2, 38, pk_frame, nullptr, "Bitmap");
    add(1, 3, 5, pk_button, button<act_previous, can_previous>, "[:up3d]");
    add(6, 3, 10, pk_button, button<act_next, can_next>, "[:down3d]");
    add(11, 3, 25, pk_button, button<act_find, can_find>, "[:FIND]Find...");
    add(26, 3, 30, pk_label, nullptr, "Nr:");
    e.panel.push_back(panel_element_make(1, 37, -1, 30, 3, pk_edit, number_field, 8, nullptr));
    e.panel.push_back(panel_element_make(1, 51, -1, 38, 3, pk_text, start_field, 16, nullptr));
    e.panel.push_back(panel_element_make(1, 65, -1, 52, 3, pk_text, end_field, 16, nullptr));
    e.panel.push_back(panel_element{});
}

void editor_close(window_record* w) {
    delete *static_cast<bitmap_editor**>(w->priv);
    *static_cast<bitmap_editor**>(w->priv) = nullptr;
}

}  // namespace bmedit

using namespace bmedit;

void bitmap_edit_reset() { g_bitmap_edit = bitmap_edit_state{}; }

// BITMAPEDIT <file>: the editor on the file with an empty bitmap, entry 0.
void bitmapedit_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_plain | fname_required);
    if (args_end() == exec_preview) return;
    auto* e = new bitmap_editor;
    e->path = path;
    window_record* w = win_open(wo_text8 | wo_panel | wo_typed_chars, 0, 0, 0, 0, sizeof(bitmap_editor*));
    if (!w) {
        delete e;
        return;
    }
    *static_cast<bitmap_editor**>(w->priv) = e;
    build_panel(*e);
    w->on_draw = editor_draw;
    w->on_close = editor_close;
    w->on_window_event = editor_event;
    w->view.panel_list = e->panel.data();
    w->view.panel_mode = 1;
    w->panel_header_height = int16_t(panel_measure_height(w));
    w->help_topic = ":edit";
    editor_draw(w);
    win_output_done();
}

}  // namespace ksx

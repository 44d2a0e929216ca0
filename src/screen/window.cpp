/*
 * Creates, sizes, orders and closes the screen's windows, all held in one shared state with a
 * table indexed by window number and a list ordered from front to back. win_open allocates a
 * record with its cell buffers, makes it the current window and points the output sink at it; the
 * caller then draws, and win_output_done settles size and position and sends the description to
 * the screen. Pending options and the replace and print modes, set beforehand, steer both calls.
 * win_close takes a window out of the shared state before freeing it. Helpers for character
 * display and multi-byte text complete the code.
 */
#include "screen/window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/devices.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "proto/screen_proto.h"
#include "screen/graphic_runs.h"
#include "screen/panel.h"
#include "screen/screen_connect.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

// The single instance behind windows(). A reset assigns a new value in place, so references to the
// state stay valid while the window pointers taken from it do not.
window_state g_window;

// The largest size that fits a byte on the wire.
constexpr int wire_max = 255;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Turns a null command text into an empty string, because the callers hand the result to strcmp,
// snprintf and string appends.
const char* command_text() {
    const char* t = services().command.current_text();
    return t ? t : "";
}

// The title text after the device prompt's "::".
const char* after_prompt(const std::string& title) {
    // The result points into the title itself and is good only until the title changes. Without a
    // "::" the whole title is returned.
    const size_t p = title.find("::");
    return p == std::string::npos ? title.c_str() : title.c_str() + p + 2;
}

// The record was built with placement new in a block from the memory service, so its destructor is
// called by hand before the block is freed. graphic_data[1] points into the block of
// graphic_data[0] and must not be freed on its own. win_open also uses this for a record whose
// buffers could not all be allocated.
void free_record(window_record* w) {
    mem_free(w->cells);
    mem_free(w->prev_cells);
    mem_free(w->graphic_data[0]);
    mem_free(w->priv);
    w->~window_record();
    mem_free(w);
}

// Rewrites list_pos after the removal, because it must equal the window's index in the list after
// every change of order.
void list_remove(window_record* w) {
    auto& l = g_window.list;
    l.erase(std::remove(l.begin(), l.end(), w), l.end());
    for (size_t i = 0; i < l.size(); ++i) l[i]->list_pos = int32_t(i);
}

// Inserts a new window or moves a listed one. The position counts in the list without w: moving A
// to 1 in A B C first leaves B C and then gives B A C. A position past the end appends.
void list_insert(window_record* w, size_t at) {
    auto& l = g_window.list;
    list_remove(w);
    if (at > l.size()) at = l.size();
    l.insert(l.begin() + long(at), w);
    for (size_t i = 0; i < l.size(); ++i) l[i]->list_pos = int32_t(i);
}

// A window without fixed lines has no title line and so gets an empty title. Otherwise the
// prefixes follow the device prompt in the order wf., wb., wr., before the command text, so the
// freeze, background and resist flags must be set before this runs.
void build_title(window_record* w) {
    if (w->fixed_lines <= 0) {
        w->title.clear();
        return;
    }
    std::string t = w->device ? w->device->prompt : "";
    if (w->freeze) t += "wf.";
    if (w->background) t += "wb.";
    if (w->resist) t += "wr.";
    t += command_text();
    w->title = t;
}

// Returns the bytes per graphic cell, 0 for a window without graphics. The size flags are tested
// from the largest down and the first one set wins; wo_graphic_big without any of them means 28.
int graphic_size(uint32_t flags, uint8_t* code) {
    int size = 0;
    *code = 0;
    // The graphic code is the plane mask of the cells (proto/graphic_cell.h):
    // 384-byte cells are 3-byte pixels (0), 128-byte cells eight planes
    // (255), the others planes 0-3, 0-2 or 0 followed by 12 tag bytes.
    if (flags & wo_graphic_big) {
        if (flags & wo_graphic_384) {
            size = 384;
            *code = 0;
        } else if (flags & wo_graphic_128) {
            size = 128;
            *code = 255;
        } else if (flags & wo_graphic_76) {
            size = 76;
            *code = 143;
        } else if (flags & wo_graphic_60) {
            size = 60;
            *code = 135;
        } else {
            size = 28;
            *code = 129;
        }
    } else if (flags & wo_graphic_small) {
        size = 12;
    }
    return size;
}

// The pixel sizes are stored in bytes and later used as divisors, hence the range 1 to 255.
// Graphic cells are half a large character cell: a 16 by 32 font gives 8 by 16, while an 8 by 16
// font is kept whole.
void apply_font_cells(window_record* w) {
    const screen_state& s = screen();
    const int k = w->font_kind < 3 ? w->font_kind : 0;
    w->cell_px_width = uint8_t(clamp(s.font_w[k], 1, 255));
    w->cell_px_height = uint8_t(clamp(s.font_h[k], 1, 255));
    w->gcell_px_width = uint8_t(w->cell_px_width > 8 ? w->cell_px_width / 2 : w->cell_px_width);
    w->gcell_px_height = uint8_t(w->cell_px_height > 16 ? w->cell_px_height / 2 : w->cell_px_height);
}

// The visible size from a request, the content extent and the defaults.
int settle_extent(int32_t requested, int32_t content, int def, int shown, int buf) {
    // A requested size wins over the content's size. If neither gives a usable number the default
    // applies, without the fixed part being added to it.
    int32_t v = requested ? requested : content;
    if (v <= 0 || v == size_not_given) return std::min(buf, def);
    // Summed in 64 bits because a very large extent plus the fixed part could overflow an int.
    // Content 30 with 2 fixed lines shown gives 32, or the buffer size if that is smaller.
    const int64_t total = int64_t(v) + shown;
    return int(total > buf ? buf : total);
}

}  // namespace

window_state& windows() { return g_window; }

// Frees the records directly, so no close handler runs and no destroy message is sent. The output
// state keeps a pointer to the selected cells, which may have belonged to one of these windows, so
// it is reset too.
void window_system_reset() {
    for (window_record* w : g_window.list) free_record(w);
    g_window = window_state{};
    output_reset();
}

window_record* win_by_number(int number) {
    return number >= 0 && number < window_slots ? g_window.table[number] : nullptr;
}

int win_open_count() { return int(g_window.list.size()); }

void win_clear_pending_options() { g_window.pending = window_options{}; }

// A window qualifies if it shows the same command for the current device on the current page and
// is neither frozen, centred nor opened as an icon. Any pending option, a replacement, printing or
// a window prefix rules reuse out. The search runs from the front, so the topmost match wins.
window_record* win_find_reusable() {
    if (g_window.pending.any() || g_window.replacing || g_window.print_mode || g_window.win_prefix) return nullptr;
    const char* cmd = command_text();
    device_record* dev = device_current();
    for (window_record* w : g_window.list) {
        if (w->open_flags & (wo_centred | wo_iconic)) continue;
        if (w->page != g_window.current_page || w->device != dev || w->freeze) continue;
        // A window opened in the background or with resist has "wb." or "wr." after its prompt, so
        // the bare command text does not match it.
        if (std::strcmp(after_prompt(w->title), cmd) == 0) return w;
    }
    return nullptr;
}

// Returns the new window, which is then current and ready for drawing, or null when wo_reuse
// brought an existing window to the top. On null the caller has nothing to draw.
window_record* win_open(uint32_t flags, int fixed_cols, int fixed_lines, int marker_col_offset, int header_lines,
                        size_t private_size) {
    if (flags & wo_reuse) {
        if (window_record* w = win_find_reusable()) {
            w->view = w->view_home;
            w->update_flags |= wu_full_redraw | wu_redraw;
            win_to_top(w);
            win_clear_pending_options();
            // With no current window, a win_output_done that follows returns 0 instead of settling
            // some other window.
            g_window.current = nullptr;
            return nullptr;
        }
    }
    if (flags & wo_centred) {
        g_window.print_mode = 0;
        g_window.replace_mode = false;
        flags |= wo_extended;
    }
    // Replace mode counts only while there is a window to replace, and printing overrides it.
    if (g_window.replace_mode && !g_window.replacing) g_window.replace_mode = false;
    const bool printing = g_window.print_mode != 0;
    if (printing) g_window.replace_mode = false;

    // The 128th window is refused before anything is allocated.
    int slot = -1;
    for (int i = 0; i < window_slots && slot < 0; ++i)
        if (!g_window.table[i]) slot = i;
    if (slot < 0) raise_message("#win_toomany");

    fixed_cols = clamp(fixed_cols, 0, wire_max);
    fixed_lines = clamp(fixed_lines, 0, wire_max);
    const screen_state& s = screen();
    // The fixed columns and lines come on top of the screen's logical size less 2: 250 buffer
    // columns with 4 fixed ones give 252 cells per line. The lower limit of 1 keeps the buffer
    // from being empty.
    const int bw = std::max(1, s.buffer_cols - 2 + fixed_cols);
    const int bh = std::max(1, s.buffer_lines - 2 + fixed_lines);
    const size_t cells = size_t(bw) * size_t(bh);
    uint8_t gcode = 0;
    const int gsize = graphic_size(flags, &gcode);

    void* head = mem_alloc_checked(sizeof(window_record));
    window_record* w = new (head) window_record();
    w->cells = static_cast<window_cell*>(mem_block_alloc(cells * sizeof(window_cell)));
    w->prev_cells = static_cast<window_cell*>(mem_block_alloc(cells * sizeof(window_cell)));
    // Rounds the private size up to a multiple of 4: 5 becomes 8, 8 stays 8, and 0 means no block
    // at all.
    const size_t priv = (private_size + 3) & ~size_t(3);
    if (priv) w->priv = mem_block_alloc(priv);
    if (gsize) w->graphic_data[0] = static_cast<uint8_t*>(mem_block_alloc(cells * size_t(gsize) * 2));
    // All allocations are tested together before the table or the list is touched, so a failure
    // only has to free the record.
    if (!w->cells || !w->prev_cells || (priv && !w->priv) || (gsize && !w->graphic_data[0])) {
        free_record(w);
        raise_out_of_memory();
    }
    if (priv) std::memset(w->priv, 0, priv);
    if (gsize) {
        std::memset(w->graphic_data[0], 0, cells * size_t(gsize) * 2);
        // The graphic block holds two copies of the window's cells, and the second one starts
        // right after the first.
        w->graphic_data[1] = w->graphic_data[0] + cells * size_t(gsize);
    }

    w->number = slot;
    g_window.table[slot] = w;
    list_insert(w, 0);
    g_window.current = w;

    w->print_kind = printing ? print_kind_print : print_kind_window;
    // The name is used up here, but the other pending options stay in place, because
    // win_output_done still needs the position and size among them.
    if (!g_window.pending.name.empty()) {
        w->name = g_window.pending.name;
        w->named = true;
        g_window.pending.name.clear();
    } else {
        char name[8];
        std::snprintf(name, sizeof name, "W%03d", slot);
        w->name = name;
    }
    w->update_flags = wu_redraw2;
    w->on_scroll = win_scroll_by;
    std::snprintf(w->command_context, sizeof w->command_context, "%s", command_text());
    w->help_topic = std::string(services().command.current_help_topic()).substr(0, window_help_topic_max);
    w->device = device_current();
    w->page = g_window.current_page;
    // A replacement belongs on the page of the window it replaces, which need not be the current
    // page.
    if (g_window.replace_mode && g_window.replacing) {
        w->page = g_window.replacing->page;
        w->view.kind_flag() = g_window.replacing->view.kind_flag();
    }
    w->announce_pending = 1;
    w->title_override = g_window.pending.title;
    w->open_flags = flags;
    w->graphic_cell_size = (flags & wo_graphic_small) ? 12 : gsize;
    w->graphic_code = gcode;
    win_graphic_install(w);
    w->buf_width = int16_t(bw);
    w->buf_height = int16_t(bh);
    w->fixed_cols = int16_t(fixed_cols);
    w->fixed_lines = int16_t(fixed_lines);
    w->marker_col_offset = int16_t(marker_col_offset);
    w->header_lines = int16_t(clamp(header_lines, 0, fixed_lines));
    w->view.fixed_cols_shown = int16_t(fixed_cols);
    w->view.fixed_lines_shown = int16_t(printing ? fixed_lines : std::max(0, fixed_lines - 1));
    w->view.x = 0;
    w->view.y = 0;
    w->max_width = int16_t(clamp(s.area_cols - 2, 1, wire_max));
    w->max_height = int16_t(clamp(s.area_lines - 2, 1, wire_max));
    w->view.width = w->max_width;
    w->view.height = w->max_height;
    w->requested_width = 0;
    w->requested_height = 0;
    if (g_window.pending.font_kind >= 0) w->font_kind = uint8_t(g_window.pending.font_kind);
    apply_font_cells(w);
    if (flags & wo_panel) {
        // A panel is live, draws and serialises its elements, and takes
        // the events of its controls (a window kind with other contents
        // puts its own on_draw over this one).
        w->on_prepare = win_prepare_panel;
        w->on_draw = panel_on_draw;
        w->on_window_event = panel_on_event;
        w->class_code = 5;
        // A pure panel starts with no element list and mode -1. What the caller sets while drawing
        // is copied to the dialog fields by win_output_done.
        if (!(flags & wo_panel_kinds)) {
            w->view.panel_list = nullptr;
            w->view.panel_mode = -1;
        }
    }

    for (size_t i = 0; i < cells; ++i) w->cells[i] = cell_unwritten;
    if (fixed_lines > 0)
        for (int x = 0; x < bw; ++x) w->cells[x] = cell_title_fill;
    // Nothing of this window has been sent yet.
    for (size_t i = 0; i < cells; ++i) w->prev_cells[i] = cell_unknown;

    const uint32_t bits = g_window.pending.bits;
    if (bits & wopt_freeze) w->freeze = freeze_after_draw;
    if (bits & wopt_resist) w->resist = 1;
    if (bits & wopt_back) w->background = 1;
    if (bits & wopt_trans) w->transparent = 1;
    if ((bits & wopt_ext) || (flags & wo_extended)) w->extended = 1;
    // Has to follow the option bits above, since the title's prefixes come from them.
    build_title(w);
    w->phase = 1;

    win_select_region(region_whole);
    out_position(0, 1);
    out_attribute(fixed_lines == 2 ? 0xC800 : 0xC400);
    return w;
}

// Keeps at most one window per key by closing the old holder first. The loop must stop right after
// win_close, which removes an element from the list being walked.
window_record* win_open_keyed(uint32_t flags, int fixed_cols, int fixed_lines, int marker_col_offset, int header_lines,
                              size_t private_size, int32_t key) {
    for (window_record* w : g_window.list)
        if (w->key == key) {
            win_close(w);
            break;
        }
    window_record* w = win_open(flags, fixed_cols, fixed_lines, marker_col_offset, header_lines, private_size);
    if (w) w->key = key;
    return w;
}

window_record* win_open_plain(int fixed_cols, int fixed_lines, int marker_col_offset, int header_lines,
                              size_t private_size) {
    window_record* w = win_open(0, fixed_cols, fixed_lines, marker_col_offset, header_lines, private_size);
    if (w) w->open_flags |= wo_store_variant;
    return w;
}

// Finishes the window that win_open made current. Returns 0 if there is none, 1 once the window
// has been described to the screen, and 2 for a print window, which is only prepared and not sent.
int win_output_done() {
    window_record* w = g_window.current;
    if (!w) return 0;
    const bool panel_only = (w->open_flags & wo_panel) && !(w->open_flags & wo_panel_kinds);
    if ((w->open_flags & wo_panel) && !w->dialog_list) {
        w->dialog_list = w->view.panel_list;
        w->dialog_mode = w->view.panel_mode;
    }
    if (w->owner) w->device = w->owner->device;

    int height = settle_extent(w->requested_height, w->content_height, g_window.default_height, w->view.fixed_lines_shown,
                               w->buf_height);
    int width = settle_extent(w->requested_width, w->content_width, g_window.default_width, w->view.fixed_cols_shown,
                              w->buf_width);
    const screen_state& s = screen();
    const int H = s.area_lines, W = s.area_cols, P = w->panel_header_height;
    if (!panel_only) {
        // An oversized window falls back to a standard size, not to the limit itself. With 60
        // lines and no panel header the limit is 45, so a height of 50 becomes 25 while 40 stays.
        // Widths work the same way with 80 columns. Pure panels skip this.
        const int hl = H - H / 4 - P;
        if (height > hl) height = hl < 25 ? hl : 25;
        const int wl = W - H / 2;
        if (width > wl) width = wl < 80 ? wl : 80;
        height = std::min(height, H - P - 2);
        width = std::min(width, W - 2);
    }
    w->view.height = int16_t(clamp(height, 1, wire_max));
    w->view.width = int16_t(clamp(width, 1, wire_max));

    w->update_flags |= wu_output_done;
    g_window.refresh_flags |= (w->print_kind == print_kind_own) ? wu_cells : wu_cells | wu_list_changed;

    window_record* old = g_window.replacing;
    // A replacement takes over the old window's place and size, and shows no more fixed columns
    // and lines than it has itself.
    if (g_window.replace_mode && old && old != w && old != w->child) {
        w->view.x = old->view.x;
        w->view.y = old->view.y;
        w->view.width = old->view.width;
        w->view.height = old->view.height;
        w->pixel_x = old->pixel_x;
        w->pixel_y = old->pixel_y;
        w->view.fixed_cols_shown = std::min(old->view.fixed_cols_shown, w->view.fixed_cols_shown);
        w->view.fixed_lines_shown = std::min(old->view.fixed_lines_shown, w->view.fixed_lines_shown);
        const auto& a = old->column_layout;
        auto& b = w->column_layout;
        // The old column widths are adopted only if both layouts have the same structure: equal
        // length, negative entries in the same places, and those entries equal. {10, -1, 20} fits
        // {12, -1, 8}, but {10, 20, -1} does not.
        bool same = !a.empty() && a.size() == b.size();
        for (size_t i = 0; same && i < a.size(); ++i) {
            same = (a[i] & int32_t(0x80000000)) == (b[i] & int32_t(0x80000000));
            if (same && (a[i] & int32_t(0x80000000))) same = a[i] == b[i];
        }
        if (same) b = a;
        w->view_begin = w->view_done = w->view;
        // Runs while both windows still exist, so state can move from old to new. The pointer is
        // cleared before the call, so each handover is used once.
        if (g_window.handover) {
            auto fn = g_window.handover;
            g_window.handover = nullptr;
            fn(old, w);
        }
        // The new window counts as hidden while the old one closes; its real flags come back
        // afterwards. After win_close the old record is freed and must not be touched.
        const int32_t hidden = w->hidden;
        w->hidden |= hidden_other_page;
        win_close(old);
        w->hidden = hidden;
        g_window.current = w;
        win_sink_background();
        // 15 sets all four placement bits, x, y, width and height (1, 2, 4, 8), because the whole
        // geometry was inherited.
        win_send_description(w, 15, false);
        w->phase = 2;
        return 1;
    }

    if (g_window.print_mode) {
        // Printing grows the view to hold all the content plus the shown fixed lines if the buffer
        // has room, so 100 lines with 3 fixed give 103.
        if (w->content_height > 0 && w->content_height + w->view.fixed_lines_shown <= w->buf_height)
            w->view.height = int16_t(clamp(w->view.fixed_lines_shown + w->content_height, 1, wire_max));
        w->view.x = 0;
        w->view.y = 0;
        if (g_window.pending.fixed_cols_shown >= 0)
            w->view.fixed_cols_shown = int16_t(clamp(g_window.pending.fixed_cols_shown, 0, w->fixed_cols));
        if (g_window.pending.fixed_lines_shown >= 0)
            w->view.fixed_lines_shown = int16_t(clamp(g_window.pending.fixed_lines_shown, 0, w->fixed_lines));
        win_clear_pending_options();
        g_window.print_mode = 2;
        w->phase = 2;
        return 2;
    }

    int bits = 0;
    if (w->open_flags & wo_centred) {
        // A centred window that nearly fills the screen is widened to fill it. On 200 columns by
        // 60 lines this happens above 188 by 54; a width of 80 is placed at column (200 - 80 - 2)
        // / 2 = 59 instead. The pending placement options are not used here.
        if (w->view.width > W - 12 && w->view.height > H - 6) {
            w->view.width = int16_t(clamp(W - 2, 1, wire_max));
            w->view.height = int16_t(clamp(H - 2, 1, wire_max));
        }
        w->view.x = int16_t((W - w->view.width - 2) / 2);
        w->view.y = int16_t((H - w->view.height - 2) / 2);
    } else {
        const window_options& o = g_window.pending;
        if (o.fixed_cols_shown >= 0) w->view.fixed_cols_shown = int16_t(clamp(o.fixed_cols_shown, 0, w->fixed_cols));
        if (o.fixed_lines_shown >= 0) {
            int f = clamp(o.fixed_lines_shown, 0, w->fixed_lines);
            // Asking for all fixed lines still leaves out the title line, as in win_open: 3 of 3
            // becomes 2.
            if (f == w->fixed_lines && f > 0) f -= 1;
            w->view.fixed_lines_shown = int16_t(f);
        }
        // The exact pixel position is kept beside the cell position, which rounds down: 100 pixels
        // with cells 8 wide is column 12. The bits record which values were given explicitly.
        if (o.x_px >= 0) {
            w->pixel_x = int16_t(o.x_px);
            w->view.x = int16_t(o.x_px / std::max<int>(1, w->cell_px_width));
            bits |= 1;
        }
        if (o.y_px >= 0) {
            w->pixel_y = int16_t(o.y_px);
            w->view.y = int16_t(o.y_px / std::max<int>(1, w->cell_px_height));
            bits |= 2;
        }
        if (o.width >= 0) {
            w->view.width = int16_t(clamp(o.width, 1, wire_max));
            bits |= 4;
        }
        if (o.height >= 0) {
            w->view.height = int16_t(clamp(o.height, 1, wire_max));
            bits |= 8;
        }
        if (o.state == 1) w->hidden |= hidden_iconic;
        if (o.state == 2) w->maximised = 1;
        w->view.width = std::min(w->view.width, w->max_width);
        w->view.height = std::min(w->view.height, w->max_height);
        size_t k = 0;
        // The given widths go to the non-negative entries in order; other negative entries are
        // passed over without using one up, and -1 or a width of 255 ends the run. {10, -5, 20}
        // with widths 8 and 12 becomes {8, -5, 12}.
        for (int32_t& e : w->column_layout) {
            if (k >= o.column_widths.size() || o.column_widths[k] == 255) break;
            if (e == -1) break;
            if (e >= 0) e = o.column_widths[k++];
        }
        // The options apply to this window only; left in place they would reach the next one and
        // keep win_find_reusable from finding anything.
        win_clear_pending_options();
    }
    if (w->open_flags & wo_iconic) w->hidden |= hidden_iconic;
    w->view_begin = w->view_done = w->view;
    // This is the view that the reuse path of win_open returns to.
    w->view_home = w->view;
    if (w->print_kind == print_kind_window && w->background) win_sink_background();
    win_list_reorder();
    win_send_description(w, bits, false);
    w->phase = 2;
    return 1;
}

// Closes the window together with its child; a null window is ignored. The pointer is invalid
// afterwards.
void win_close(window_record* w) {
    if (!w) return;
    window_record* was_current = g_window.current;
    win_to_bottom(w);
    w->hidden |= hidden_iconic;
    // The close handler runs with its own window current and the record still complete, before
    // anything is taken apart.
    g_window.current = w;
    if (w->on_close) w->on_close(w);
    if (w->child) win_close(w->child);
    if (w->owner && w->owner->child == w) w->owner->child = nullptr;
    // The shared state may still point to this window as owner of the cursor, the editing or the
    // status, or as the print or replaced window. These pointers must be cleared before the record
    // is freed.
    if (g_window.cursor_owner == w) g_window.cursor_owner = nullptr;
    if (g_window.edit_owner == w) g_window.edit_owner = nullptr;
    if (g_window.print_window == w) g_window.print_window = nullptr;
    if (g_window.replacing == w) {
        g_window.replacing = nullptr;
        g_window.replace_mode = false;
    }
    if (g_window.status_owner == w) g_window.status_owner = nullptr;
    window_marks_forget(w);
    g_window.current = was_current == w ? nullptr : was_current;
    // The destroy message is sent while the record is still valid. Clearing the slot then makes
    // the number available to a later window.
    scr_send_destroy(w);
    g_window.table[w->number] = nullptr;
    list_remove(w);
    free_record(w);
}

// Moves the window to the front and tells the screen at once, whereas win_raise changes only the
// list and clears the hidden flags.
void win_to_top(window_record* w) {
    list_insert(w, 0);
    scr_send_show(w, 2);
}

void win_raise(window_record* w) {
    list_insert(w, 0);
    w->hidden = 0;
}

// Moves the window behind the run of visible windows that follows it and stops before the first
// hidden one: w A B, then a hidden H, becomes A B w H. Since list_insert removes w first, index j
// is the right place. An unlisted window is left alone.
void win_to_bottom(window_record* w) {
    auto& l = g_window.list;
    size_t i = size_t(std::find(l.begin(), l.end(), w) - l.begin());
    if (i >= l.size()) return;
    size_t j = i;
    while (j + 1 < l.size() && !l[j + 1]->hidden) ++j;
    if (j != i) list_insert(w, j);
}

// Acts on the current window, so callers must set that first.
void win_sink_background() {
    window_record* w = g_window.current;
    if (w && w->background) win_to_bottom(w);
}

// Rebuilds the list as visible windows of the current page, then its background windows, then its
// hidden ones, then the other pages. Each group keeps its order, because the old list is walked
// from front to back every time.
void win_list_reorder() {
    std::vector<window_record*> order;
    for (int group = 0; group < 3; ++group)
        for (window_record* w : g_window.list) {
            if (w->page != g_window.current_page) continue;
            const int g = w->hidden ? 2 : (w->background ? 1 : 0);
            if (g == group) order.push_back(w);
        }
    for (window_record* w : g_window.list)
        if (w->page != g_window.current_page) order.push_back(w);
    g_window.list = order;
    for (size_t i = 0; i < order.size(); ++i) order[i]->list_pos = int32_t(i);
    g_window.refresh_flags |= wu_cells | wu_list_changed;
}

// The mask is applied before the dot test, so with both flags 0xC1 becomes 'A' and 0x8A becomes
// 0x0A and then a dot. With dots alone, both become dots.
void win_set_char_display(int flags) {
    g_window.char_display_flags = flags;
    for (int c = 0; c < 256; ++c) {
        uint8_t v = uint8_t(c);
        if (flags & chd_seven_bit) v &= 0x7F;
        if ((flags & chd_dots) && (v < 32 || v > 126)) v = '.';
        g_window.char_display[c] = v;
    }
    g_window.utf8_display = (flags & chd_utf8) != 0;
}

bool pc8_in_force() { return (g_window.char_display_flags & chd_pc8) != 0; }

// The reset comes first because it replaces the whole state and would wipe the defaults set after
// it.
void win_system_init() {
    window_system_reset();
    g_window.default_width = 80;
    g_window.default_height = 25;
    g_window.tab_size = 8;
    static constexpr char digits[] = "0123456789ABCDEF";
    // Each entry is a terminated two-digit string, so index 0x4F holds "4F".
    for (int i = 0; i < 256; ++i) {
        g_window.hex[i][0] = digits[i >> 4];
        g_window.hex[i][1] = digits[i & 15];
        g_window.hex[i][2] = 0;
    }
    win_set_char_display(0);
    screen_connect();
    window_marks_reset();
    g_window.current_page = 0;
}

// The lead byte gives the length, and the bytes after it must all be continuation bytes. A stray,
// broken or cut-off sequence counts as 1, so a caller can always step on: E2 82 AC gives 3, but E2
// 82 alone gives 1.
int utf8_sequence_length(const uint8_t* b, size_t length) {
    if (length < 2 || b[0] < 0xC0) return 1;
    int n;
    if ((b[0] & 0xE0) == 0xC0) n = 2;
    else if ((b[0] & 0xF0) == 0xE0) n = 3;
    else if ((b[0] & 0xF8) == 0xF0) n = 4;
    else if ((b[0] & 0xFC) == 0xF8) n = 5;
    else if ((b[0] & 0xFE) == 0xFC) n = 6;
    else return 1;
    if (size_t(n) > length) return 1;
    for (int i = 1; i < n; ++i)
        if ((b[i] & 0xC0) != 0x80) return 1;
    return n;
}

// UTF-8 display takes precedence over double-byte display. A lead byte at the very end counts as a
// single character. b must point to at least one byte.
int text_character_length(const uint8_t* b, size_t available) {
    if (g_window.utf8_display) return utf8_sequence_length(b, available);
    if ((g_window.char_display_flags & chd_double_byte) && screen().lead_bytes[b[0]] && available >= 2) return 2;
    return 1;
}

// Converts in place, as both encodings use two bytes per character. Bytes below 0x80 are kept, and
// so is a lone last byte.
void text_euc_to_sjis(uint8_t* b, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (!(b[i] & 0x80)) continue;
        const int j1 = b[i] & 0x7F, j2 = b[i + 1] & 0x7F;
        // Two rows share one lead byte, and the row's parity picks the half of the trail range: A4
        // A2 becomes 82 A0, and A5 A2 becomes 83 41. The larger offset 0xB0 makes the lead jump
        // from 9F to E0, and 0x20 instead of 0x1F keeps the trail byte off 7F.
        const int s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
        const int s2 = (j1 & 1) ? j2 + (j2 >= 0x60 ? 0x20 : 0x1F) : j2 + 0x7E;
        b[i] = uint8_t(s1);
        b[i + 1] = uint8_t(s2);
        // Steps over the trail byte just written, which would otherwise be taken for the start of
        // another pair.
        ++i;
    }
}

// A kind out of range goes to the nearest valid one, so 5 becomes 2. The graphic cell size depends
// only on the open flags and comes out as it was at opening, so no buffer has to be reallocated.
void win_set_font_kind(window_record* w, int kind) {
    if (!w) return;
    w->font_kind = uint8_t(clamp(kind, 0, 2));
    apply_font_cells(w);
    uint8_t code = 0;
    const int gsize = graphic_size(w->open_flags, &code);
    w->graphic_cell_size = (w->open_flags & wo_graphic_small) ? 12 : gsize;
}

}  // namespace ksx

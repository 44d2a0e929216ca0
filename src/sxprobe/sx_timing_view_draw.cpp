// The timing view's draw cycle (axis and cursor state, name column, header
// lines, incremental rendering by character column, markers, measuring
// windows) and the TIMING waveform renderer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "core/timing.h"
#include "screen/graphic_runs.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "sxprobe/sx_timing_view.h"

namespace ksx {

namespace {

// The low byte of a window cell holds the character, so an attribute can be or-ed with one, as in
// `attr_name | ' '` or `attr_separator | 16`. A new attribute must keep its low byte at zero.
constexpr window_cell attr_name = 0xC400;
constexpr window_cell attr_glyph = 0x0C00;
constexpr window_cell attr_state = 0xCE00;
constexpr window_cell attr_processing = 0xC500;
constexpr window_cell attr_cursor_line = 0xC800;
constexpr window_cell attr_header_a = 0xC400;
constexpr window_cell attr_header_b = 0xCA00;
constexpr window_cell attr_separator = 0xCE00;
constexpr uint32_t flag_changed = tvf_changed;
constexpr uint32_t flag_full = tvf_clear_all;

bool time_scale(const timing_view& v) { return v.scale_mode != tvs_records; }
// Tests the one bit that DRAW, rate, distance and duration kinds share (0x10001, 0x10004 to
// 0x10006). TIMING (0), distribution (8) and the protocol chart (0x88) lack it and use the 12-byte
// cells.
bool value_view(const timing_view& v) { return (v.kind & tvk_value_kind) != 0; }

void put(int x, int y, window_cell attr, const std::string& text) {
    out_attribute(attr);
    out_position(x, y);
    out_text(text.data(), int(text.size()));
}

// The ten columns before the name field's separator on the axis-label line.
void status_field(window_record* w, timing_view& v, const std::string& text, window_cell attr) {
    // The text is remembered because tview_draw compares it with "PROCESSING" to decide whether
    // the field must be blanked again. An empty text writes ten blanks, which wipes whatever stood
    // there. The start column is held at 0 when the fixed area is narrower than eleven columns.
    v.status_field = text;
    win_select_region(region_whole);
    put(std::max(0, w->fixed_cols - 11), 2, attr, text.empty() ? std::string(10, ' ') : text);
}

// Gives the number of graph lines that have something to draw. With 5 rows, a scroll line of 3 and
// 10 lines the result is 2; a scroll line past the end gives 0. Value views use the full height
// because their lines are parts of one value axis, not rows.
int rows_shown(window_record* w, const timing_view& v) {
    if (value_view(v)) return tview_lines(w);
    return std::clamp(int(v.rows.size()) - w->view.scroll_line, 0, tview_lines(w));
}

// Zeroes the cells of columns [c0, c1) and then puts the tick marks back into the tag plane from
// v->ticks, because the memset wipes them too. The tick table must therefore be up to date before
// cells are cleared. Bitmap cells have no tag plane and stay zero.
void clear_cells(window_record* w, int c0, int c1, int lines) {
    timing_view* v = sx_tview_of(w);
    for (int l = 0; l < lines; ++l)
        for (int c = c0; c < c1; ++c)
            if (uint8_t* p = tview_cell(w, c, l)) {
                std::memset(p, 0, size_t(w->graphic_cell_size));
                if (v && w->graphic_cell_size == sx_tview_cell_bytes && c < sx_tview_columns_max) p[tvp_tag] = v->ticks[c];
            }
}

// Wipes the whole buffer, not just the visible lines, and forgets what was drawn in it. The marker
// pixels must go back to -1 here: their bits are gone, and a remembered pixel would make
// draw_markers believe the cursor marker is still on the screen.
void clear_all(window_record* w, timing_view& v) {
    clear_cells(w, 0, w->buf_width - w->fixed_cols, std::max(w->buf_height - w->fixed_lines, 0));
    std::memset(v.drawn, 0, sizeof v.drawn);
    v.done = 0;
    v.cursor_marker = v.reference_marker = v.zero_marker = v.trigger_marker = v.value_cursor_marker = -1;
    v.reference_drawn = v.zero_drawn = v.trigger_drawn = sx_tview_no_time;
    v.highlight_drawn = false;
    if (value_view(v)) {
        // An inverted range, minimum at 2^16000 and maximum at its negative, stands for "no sample
        // yet": an ordinary sample lies below the one and above the other, so it replaces both.
        v.value_min = fp_ldexp(fp_one, 16000);
        v.value_max = fp_negate(v.value_min);
    }
}

// Shifts the drawn cells of every line by n columns (n > 0: the view moved
// right, the cells move left) and clears the uncovered columns.
void shift_cells(window_record* w, timing_view& v, int n, int columns, int lines) {
    // The caller must pass an n whose size is below `columns`, or the unsigned byte counts below
    // would wrap. With 80 columns and n = 3, cells 3 to 79 move to 0 to 76, and columns 77 to 79
    // are cleared. Source and target overlap, hence memmove.
    const size_t cs = size_t(w->graphic_cell_size);
    for (int l = 0; l < lines; ++l) {
        uint8_t* base = tview_cell(w, 0, l);
        if (!base) continue;
        if (n > 0)
            std::memmove(base, base + size_t(n) * cs, size_t(columns - n) * cs);
        else
            std::memmove(base + size_t(-n) * cs, base, size_t(columns + n) * cs);
    }
    // The drawn map has to move exactly as the cells did. The uncovered columns become 0 in it, so
    // the drawing step of tview_draw picks up just those and leaves the moved ones as they are.
    if (n > 0) {
        std::memmove(v.drawn, v.drawn + n, size_t(columns - n));
        std::memset(v.drawn + columns - n, 0, size_t(n));
        clear_cells(w, columns - n, columns, lines);
    } else {
        std::memmove(v.drawn - n, v.drawn, size_t(columns + n));
        std::memset(v.drawn, 0, size_t(-n));
        clear_cells(w, 0, -n, lines);
    }
    v.cursor_marker = v.reference_marker = v.zero_marker = v.trigger_marker = -1;
    v.reference_drawn = v.zero_drawn = v.trigger_drawn = sx_tview_no_time;
    // Marker bits moved with the cells: clear them all, they are set again.
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c)
            if (uint8_t* p = tview_cell(w, c, l)) p[tvp_reference] = p[tvp_cursor] = p[tvp_zero] = p[tvp_trigger] = 0;
}

// The marker column of plane at pixel x in every visible line.
void column_bits(window_record* w, int x, int lines, int plane, bool set) {
    // Pixels outside the graph are ignored, so a marker position of -1 or one beyond the right
    // edge needs no test by the caller.
    const int W = tview_cell_width(w);
    if (x < 0 || x >= tview_width(w)) return;
    // The leftmost pixel is the highest bit used. With W = 8, pixel 13 lies in cell 1 at offset 5,
    // which gives bit 8 - 1 - 5 = 2, mask 0x04.
    const uint8_t bit = uint8_t(1u << (W - 1 - x % W));
    for (int l = 0; l < lines; ++l)
        if (uint8_t* p = tview_cell(w, x / W, l)) p[plane] = set ? uint8_t(p[plane] | bit) : uint8_t(p[plane] & ~bit);
}

// The name column of a TIMING row: the trigger glyph pair, the name
// right-aligned in its field, the two search marks.
void draw_names(window_record* w, timing_view& v) {
    // Two characters per trigger condition, taken at index 2 * k: "00" low, "11" high, "\_"
    // falling, "/^" rising, "xX" for condition 4 and two blanks for 5. The string must keep six
    // pairs, since k is clamped to 0 to 5.
    static constexpr char glyphs[] = "0011\\_/^xX  ";
    win_select_region(region_whole);
    const int lines = tview_lines(w);
    const int field = w->fixed_cols - 4;  // glyphs (2), then the two search marks that end the row
    for (int i = 0; i < lines; ++i) {
        const int row = w->view.scroll_line + i;
        out_position(0, w->fixed_lines + i);
        out_attribute(attr_name);
        // Lines below the last row are blanked over the full width of the fixed area, so names
        // from a longer list or another scroll position do not stay behind.
        if (row >= int(v.rows.size())) {
            win_fill_cells(attr_name | ' ', w->fixed_cols);
            continue;
        }
        const sx_tview_item& it = v.rows[size_t(row)];
        // State charts have neither glyphs nor search marks. A name that is too long keeps its
        // end, and the blanks, name and separator add up to the fixed width: with 20 columns and a
        // 6-character name that is 13 + 6 + 1.
        if (v.state_class) {
            std::string name = it.name;
            if (int(name.size()) > w->fixed_cols - 2) name = name.substr(name.size() - size_t(w->fixed_cols - 2));
            out_attribute(attr_state);
            win_fill_cells(attr_state | ' ', w->fixed_cols - 1 - int(name.size()));
            out_text(name.data(), int(name.size()));
            out_cell(attr_separator | 16);
            continue;
        }
        // Pair 5, two blanks, is the default for buses and for single-bit rows without a probe
        // channel, which have no trigger condition to ask for.
        int k = 5;
        if (it.byte_count == 0 && it.channel >= 0) k = std::clamp(sx_tview_neighbours().trigger_condition(*v.rec, it.channel), 0, 5);
        out_cell(attr_glyph | uint8_t(glyphs[2 * k]));
        out_cell(attr_glyph | uint8_t(glyphs[2 * k + 1]));
        // Takes the first word of the name: leading blanks are skipped and the first blank after a
        // character ends it, so "  CLK 2" becomes "CLK". The inversion mark is added before the
        // cut to the field width, and because the end is kept, the mark survives the cut.
        std::string name;
        for (char ch : it.name) {
            if (ch == ' ' && !name.empty()) break;
            if (ch != ' ') name += ch;
        }
        if (it.inverted) name += '-';
        if (int(name.size()) > field) name = name.substr(name.size() - size_t(field));
        out_attribute(attr_name);
        win_fill_cells(attr_name | ' ', field - int(name.size()));
        out_text(name.data(), int(name.size()));
        out_cell(attr_name | 4);
        out_cell(attr_name | 1);
    }
}

// The cursor values over the first two columns of each row.
void draw_cursor_values(window_record* w, timing_view& v) {
    // These two columns are the ones where draw_names puts the trigger glyphs, so this must run
    // after it. When the function returns early the glyphs stay visible, and the flag cleared here
    // tells that no values cover them.
    v.cursor_values_shown = false;
    if (v.cursor_px < 0 || v.selected_row != -1 || v.state_class || value_view(v)) return;
    sx_tview_recording& r = *v.rec;
    sx_tview_record rec;
    // The range test comes first so that a cursor before or after the recording causes no read. If
    // the record is out of range or unreadable, the field is blanked rather than left with glyphs.
    const bool inside = v.cursor_record >= *r.first && v.cursor_record <= *r.last &&
                        r.read(r, v.cursor_record, rec, 0);
    win_select_region(region_whole);
    for (int i = 0; i < rows_shown(w, v); ++i) {
        const sx_tview_item& it = v.rows[size_t(w->view.scroll_line + i)];
        std::string t = "  ";
        if (inside) {
            const uint64_t val = it.eval(rec.b);
            // Two columns hold one level or one byte. The levels 2 (not recorded) and 3 (both
            // levels), as well as buses of 2 or 4 bytes, show blanks.
            if (it.byte_count == 0 && val <= 1) t = val ? "1 " : "0 ";
            if (it.byte_count == 1) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X", unsigned(val & 0xFF));
                t = b;
            }
        }
        put(0, w->fixed_lines + i, attr_name, t);
    }
    v.cursor_values_shown = true;
}

// The header: the cursor line (and the scale's tick interval) on line 0.
void draw_cursor_line(window_record* w, timing_view& v) {
    win_select_region(region_whole);
    out_position(w->fixed_cols, 0);
    out_attribute(attr_header_a);
    sx_tview_recording& r = *v.rec;
    if (v.cursor_px >= 0 && v.cursor_record >= *r.first && v.cursor_record <= *r.last) {
        out_attribute(attr_cursor_line);
        const std::string t = sx_tview_neighbours().cursor_line(r, v.cursor_record);
        out_text(t.data(), int(t.size()));
        if (time_scale(v)) {
            out_cstring("  scale:");
            win_put_time10(v.tick_interval);
        }
    }
    // Runs on both paths: it removes the rest of a longer earlier line, and the whole line when
    // the cursor is off or outside the recording.
    win_clear_to_eol(attr_header_a | ' ');
}

// The scale line on header line 1 and the per-column tick table.
void draw_scale(window_record* w, timing_view& v) {
    const int columns = tview_columns(w);
    const int W = tview_cell_width(w);
    std::memset(v.ticks, 0, sizeof v.ticks);
    std::vector<window_cell> line(size_t(std::max(columns, 1)), 0x20);
    v.tick_interval = 0;
    if (time_scale(v)) {
        // The axis gets positions relative to the scale zero, so the labels count from the zero,
        // reference or origin that the scale mode chose, while v.left itself stays an absolute x.
        plot_time_axis(w, v.left - v.scale_zero, v.per_pixel, line.data(), columns);
        int previous = -1;
        for (int x = 0; x < columns; ++x) {
            const window_cell cell = line[size_t(x)];
            // A tick cell carries its kind in the upper bits and the pixel offset within the
            // column in the low five. With W = 8, column 3 and offset 2, the tick is at pixel 26
            // and its mask is 0x20.
            if ((cell & 0xFFE0) == tick_minor || (cell & 0xFFE0) == tick_major) {
                const int p = x * W + int(cell & 0x1F);
                v.ticks[x] |= uint8_t(1u << (W - 1 - (cell & 0x1F) % W));
                // The interval is measured between the first two ticks found: pixels 26 and 106 at
                // 4 units per pixel give 80 * 4 = 320. With fewer than two ticks in view it stays
                // 0.
                if (previous >= 0 && v.tick_interval == 0) v.tick_interval = int64_t(p - previous) * v.per_pixel;
                previous = p;
            }
        }
    } else {
        // A record number every ten columns.
        for (int x = 0; x < columns; x += 10) {
            // One record is 256 x units wide. With first = -1000, left = 0, W = 8 and 4 units per
            // pixel, column 10 is at x = 320, and 320 / 256 = 1 gives the label "-999.".
            const int64_t pos = v.left + int64_t(x) * W * v.per_pixel;
            const std::string label = std::to_string(int64_t(*v.rec->first) + pos / 256) + ".";
            for (size_t k = 0; k < label.size() && x + 1 + int(k) < columns; ++k)
                line[size_t(x + 1 + int(k))] = uint8_t(label[k]);
            line[size_t(x)] = tick_major;
            v.ticks[x] |= uint8_t(1u << (W - 1));
        }
        v.tick_interval = int64_t(10) * W * v.per_pixel;
    }
    win_select_region(region_whole);
    out_position(w->fixed_cols, 1);
    for (int x = 0; x < columns; ++x) {
        const window_cell cell = line[size_t(x)];
        // Values above 0xFF, such as tick cells, already have their upper bits and go out
        // unchanged; plain characters get the header attribute here.
        out_cell(cell > 0xFF ? cell : (attr_header_b | cell));
    }
}

// The scroll bar takes 32-bit numbers while x is 64-bit, so extent, position and page are shifted
// right together: by 16 from 2^31 on, by 24 from 2^48 on. An extent of 2^40 becomes 2^24. The
// shift is kept in v.scroll_shift because bar positions are then in shifted units. The page is
// held at 1 or more, since a close zoom could shift it to 0.
void scroll_bar(window_record* w, timing_view& v) {
    int64_t total = tview_extent_end(v) - tview_extent_start(v);
    int64_t position = v.left - tview_extent_start(v);
    int64_t page = int64_t(tview_width(w)) * v.per_pixel;
    int shift = 0;
    if (total >= (int64_t(1) << 31) || page >= (int64_t(1) << 31)) shift = (std::max(total, page) >> 32) >= 0x10000 ? 24 : 16;
    v.scroll_shift = shift;
    total >>= shift, position >>= shift, page >>= shift;
    win_hscroll_compute(int32_t(std::clamp<int64_t>(total, 0, INT32_MAX)), int32_t(std::clamp<int64_t>(position, 0, INT32_MAX)),
                        int32_t(std::clamp<int64_t>(page, 1, INT32_MAX)));
}

// Markers (trigger, reference, zero, cursor; the value cursor's row).
void draw_markers(window_record* w, timing_view& v) {
    // The marker planes are bytes of the 12-byte cells; the bitmap cells of
    // the value views hold pixel rows there: they mark the cursor's pixel
    // row in their row tags instead.
    if (w->graphic_cell_size != sx_tview_cell_bytes) {
        const int rows = tview_lines(w) * tview_cell_height(w);
        // The cursor row becomes -1 when it lies outside the graph, which removes the mark. Tags
        // are touched only when the row differs from the one marked last, and the old row is
        // cleared before the new one is set.
        const int want = v.cursor_px >= 0 && v.cursor_row >= 0 && v.cursor_row < rows ? v.cursor_row : -1;
        if (want != v.value_cursor_marker) {
            if (v.value_cursor_marker >= 0) plot_row_tag_bits(w, v.value_cursor_marker, tview_columns(w), false, plot_base(w));
            if (want >= 0) plot_row_tag_bits(w, want, tview_columns(w), true, plot_base(w));
            v.value_cursor_marker = want;
        }
        return;
    }
    const int lines = tview_lines(w);
    bool changed = false;
    // Moves one marker: the old pixel column is erased when the x changed, the marker is hidden or
    // the same x now falls on another pixel after a zoom or scroll. A marker outside the view
    // leaves `drawn` at -1, so the next call has nothing to erase.
    auto marker = [&](int32_t& drawn, int64_t& at, int64_t x, bool show, int plane) {
        const int32_t p = show ? tview_x_to_pixel(v, x) : -1;
        if (drawn != -1 && (at != x || !show || p != drawn)) {
            column_bits(w, drawn, lines, plane, false);
            drawn = -1;
            changed = true;
        }
        at = show ? x : sx_tview_no_time;
        if (show && p >= 0 && p < tview_width(w)) {
            if (drawn != p) changed = true;
            column_bits(w, p, lines, plane, true);
            drawn = p;
        }
    };
    sx_tview_recording& r = *v.rec;
    // In the record scale the reference has to be turned into an x: with first = -100 and
    // reference = -90 it is 10 * 256 = 2560. Each scale has its own "none" value, the record
    // sentinel or a time with the high word 0x80000000, so the validity test differs as well.
    const int64_t ref = v.scale_mode == tvs_records ? int64_t(*r.reference - *r.first) * 256 : *r.reference_time;
    const bool ref_ok = v.scale_mode == tvs_records ? *r.reference != sx_tview_no_record : sx_tview_time_valid(ref);
    marker(v.trigger_marker, v.trigger_drawn, v.origin, true, tvp_trigger);
    marker(v.reference_marker, v.reference_drawn, ref, ref_ok, tvp_reference);
    const int64_t zero = sx_tview_neighbours().zero_time();
    marker(v.zero_marker, v.zero_drawn, zero, time_scale(v), tvp_zero);
    if (changed) {
        if (v.trigger_marker >= 0) column_bits(w, v.trigger_marker, lines, tvp_trigger, true);
        if (v.zero_marker >= 0) column_bits(w, v.zero_marker, lines, tvp_zero, true);
        if (v.reference_marker >= 0) column_bits(w, v.reference_marker, lines, tvp_reference, true);
    }
    // The cursor marker is hidden while a row is selected, like the cursor values, and when the
    // cursor pixel lies outside the current width.
    const int32_t want = v.cursor_px >= 0 && v.selected_row == -1 && v.cursor_px < tview_width(w) ? v.cursor_px : -1;
    if (want != v.cursor_marker) {
        if (v.cursor_marker >= 0) column_bits(w, v.cursor_marker, lines, tvp_cursor, false);
        if (want >= 0) column_bits(w, want, lines, tvp_cursor, true);
        v.cursor_marker = want;
    }
}

// The measuring windows' rectangle in the highlight plane.
void draw_highlight(window_record* w, timing_view& v) {
    // When no measuring is active the tags are cleared once, guarded by highlight_drawn, and later
    // draws skip the work. During measuring the rectangle is rebuilt from nothing at each draw,
    // because either corner may have moved.
    if (!v.measuring && !v.value_measuring) {
        if (v.highlight_drawn) plot_clear_row_tags(w);
        v.highlight_drawn = false;
        return;
    }
    plot_clear_row_tags(w);
    const int width = tview_width(w), height = tview_lines(w) * tview_cell_height(w);
    // The rectangle starts as the whole graph, and each kind of measuring narrows its own axis.
    // Time measuring alone gives a band of full height, value measuring alone a band of full
    // width, both together a box.
    int x0 = 0, x1 = width - 1, y0 = 0, y1 = height - 1;
    if (v.measuring) {
        // The anchor's pixel is derived again from its x, so it follows zooming and scrolling. An
        // anchor that left the view is held at the nearer border, and the highlight then runs from
        // that border to the cursor.
        const int a = std::clamp(tview_x_to_pixel(v, v.measure_anchor_x), 0, std::max(width - 1, 0));
        x0 = std::min(a, v.cursor_px);
        x1 = std::max(a, v.cursor_px);
    }
    if (v.value_measuring) {
        y0 = std::min(v.value_anchor_row, v.cursor_row);
        y1 = std::max(v.value_anchor_row, v.cursor_row);
    }
    plot_fill_rect(w, std::max(x0, 0), std::max(y0, 0), x1, y1, plot_base(w));
    v.highlight_drawn = true;
}

}  // namespace

// --- the draw callback --------------------------------------------------------------------------

int tview_draw(window_record* w) {
    // Draws the window in slices. A call settles origin, range, states and cursor first, because
    // cell positions depend on them, then draws at most one run of missing columns and puts
    // markers and highlight on top. It answers tvr_again until the columns are complete, and what
    // is finished is remembered in v.drawn between calls.
    timing_view* vp = sx_tview_of(w);
    if (!vp) return 0;
    timing_view& v = *vp;
    sx_tview_recording& r = *v.rec;
    // 1. The recording.
    int area = -1;
    if (r.prepare(r, &area) < 0) {
        w->update_flags |= tvf_not_ready;
        status_field(w, v, r.loading && r.loading(r) ? "PROCESSING" : "", attr_processing);
        return tvr_unreadable;
    }
    if (v.status_field == "PROCESSING") status_field(w, v, "", attr_processing);
    // 2. The origin: the same records stay in view.
    const int64_t origin = tview_recording_origin(v);
    if (origin != v.origin) {
        // The left edge moves by the same distance as the origin: if the origin goes from 1000 to
        // 1600, a left edge of 1200 becomes 1800. The edge is not allowed below 0, and the cells
        // are cleared because they belong to old positions.
        v.left = std::max<int64_t>(0, v.left + (origin - v.origin));
        v.origin = origin;
        w->update_flags |= flag_changed | flag_full;
    }
    const int64_t zero = tview_scale_zero(v);
    if (zero != v.scale_zero) {
        v.scale_zero = zero;
        w->update_flags |= flag_changed;
    }
    v.scale_zero = zero;
    // 3. First draw: fit what the command asked, or the whole recording.
    const bool empty = *r.last < *r.first;
    if (v.first_draw) {
        // A range request of 2 fits the whole recording, 1 fits range_x1 to range_x2. Without a
        // request, a recording that lies wholly left or right of the view turns into request 2, so
        // the window does not open on an empty stretch.
        const int64_t right = v.left + int64_t(tview_width(w)) * v.per_pixel;
        if (!empty && (tview_extent_end(v) < v.left || tview_extent_start(v) > right) && v.range_request == 0)
            v.range_request = 2;
        if (v.range_request == 2 && !empty) tview_fit_range(w, tview_extent_start(v), tview_extent_end(v));
        if (v.range_request == 1) tview_fit_range(w, v.range_x1, v.range_x2);
        // An explicit range is applied and dropped even without records. Request 2 needs an
        // extent, so with an empty recording it stays set and is looked at again when first_draw
        // is next raised.
        if (!empty || v.range_request == 1) v.range_request = 0;
        // 6. Views of the default items follow the recording's defaults.
        if (v.follow_default_items) {
            tview_default_rows(v);
            w->content_height = int32_t(v.rows.size());
        }
        // A new recording: the states are evaluated again.
        if (v.states && v.states->started) sx_stat_restart(*v.states, false);
        v.first_draw = false;
        w->update_flags |= flag_changed | flag_full;
    }
    // 4. State charts: evaluate the states first; their count is the row count.
    if (v.states) {
        // The steps below need the row list, which is unknown until the evaluation ends. An
        // unfinished slice therefore leaves before names or cells are touched and asks for another
        // call.
        if (!tview_evaluate_states(w, sx_tview_slice_ms)) {
            w->update_flags |= tvf_not_ready;
            return tvr_again;
        }
        status_field(w, v, v.states->state != sss_running ? " OVERFLOW " : "", attr_processing);
    }
    // 5. A pending cursor move.
    if (v.pending_move != 0) {
        const int width = tview_width(w);
        int64_t left = std::max<int64_t>(0, v.pending_time - int64_t(width / 2) * v.per_pixel);
        const int64_t cell = int64_t(tview_cell_width(w)) * v.per_pixel;
        // The wanted left edge is rounded to whole character columns so that drawn cells can be
        // shifted instead of redrawn. With width 640, W = 8 and 4 units per pixel, a column is 32
        // units. For time 10000 the centred edge is 8720; from left = 8000 that is 720 / 32 = 22
        // columns, giving 8704. Moves beyond 255 columns take the exact edge and redraw
        // everything.
        const int64_t columns = cell ? (left - v.left) / cell : 0;
        if (columns > 255 || columns < -255) {
            v.left = left;
            w->update_flags |= flag_full;
        } else {
            v.left += columns * cell;
            v.scroll_columns += int32_t(columns);
        }
        if (v.left < 0) v.left = 0;
        // The cursor is set only if its pixel is inside the view after the move. Move 3 brings its
        // own record along, since a lookup by time could land on another record with the same
        // time.
        const int32_t p = tview_x_to_pixel(v, v.pending_time);
        if (p >= 0 && p < width) {
            v.cursor_px = p;
            v.cursor_x = v.committed_x = v.pending_time;
            v.cursor_record = v.pending_move == 3 ? v.pending_record : tview_record_at_x(v, v.pending_time);
        }
        v.pending_move = 0;
        w->update_flags |= flag_changed;
    }
    // 7. The name column.
    if (value_view(v))
        tview_y_axis(w);
    else
        draw_names(w, v);
    // 8, 9. Cursor values and the cursor line.
    draw_cursor_values(w, v);
    draw_cursor_line(w, v);
    // 10. Header and scale line.
    if (w->update_flags & (flag_changed | flag_full)) {
        if (!v.full_fit_pending) scroll_bar(w, v);
        // Must come before the cache checks: clearing cells copies v.ticks into their tag plane,
        // and the table has to match the new position by then.
        draw_scale(w, v);
    }
    // 11. Cache checks.
    const int columns = tview_columns(w);
    const int lines = rows_shown(w, v);
    const int top = w->view.scroll_line;
    // Picks the cheapest way to make the old cells valid. A change of size, zoom or top line
    // clears everything. A move by whole columns shorter than the width is shifted, except in
    // value views. The last test catches a left edge that moved without a column count, where
    // shifting cannot give the right pixels.
    if (w->update_flags & flag_full) {
        clear_all(w, v);
    } else if (lines != v.cached_lines || columns != v.cached_columns || v.zoom != v.cached_zoom) {
        clear_all(w, v);
    } else if (top != v.cached_top) {
        clear_all(w, v);
    } else if (v.scroll_columns != 0) {
        if (std::abs(v.scroll_columns) < columns && !value_view(v))
            shift_cells(w, v, v.scroll_columns, columns, lines);
        else
            clear_all(w, v);
    } else if (v.left != v.cached_left) {
        clear_all(w, v);
    }
    v.scroll_columns = 0;
    v.cached_lines = lines, v.cached_columns = columns, v.cached_top = top, v.cached_zoom = v.zoom, v.cached_left = v.left;
    w->update_flags &= ~flag_full;
    // 12. One run of undrawn columns.
    int start = 0;
    while (start < columns && v.drawn[start]) ++start;
    // Takes the first gap in the drawn map. The renderer answers how many columns from `start` it
    // completed, and just these are marked: for the run 10 to 79 and an answer of 25, columns 10
    // to 34 are done and the next call starts at 35.
    if (start < columns && lines > 0 && !empty) {
        int end = start;
        while (end < columns && !v.drawn[end]) ++end;
        const int done = value_view(v) ? tview_draw_values(w, start, end, 0, lines - 1)
                         : v.states    ? tview_draw_states(w, start, end, 0, lines - 1)
                                       : tview_draw_timing(w, start, end, 0, lines - 1);
        for (int x = start; x < start + std::clamp(done, 0, end - start); ++x) v.drawn[x] = 1;
    } else if (empty) {
        // Without records there is nothing to wait for, so the columns count as drawn; otherwise
        // the view would ask for another draw without end.
        for (int x = 0; x < columns; ++x) v.drawn[x] = 1;
    }
    int k = 0;
    while (k < columns && v.drawn[k]) ++k;
    v.done = k >= columns ? 1 : 0xFF;
    // 13. The graph's cells with the view's attribute word.
    win_select_region(region_whole);
    for (int l = 0; l < tview_lines(w); ++l) {
        // The attribute applies to a whole line. Single-bit rows add their colour to it, 0x200 for
        // Red and 0x400 for Mark, so a base of 0xF000 becomes 0xF200 or 0xF400. Buses and state
        // rows keep the base.
        window_cell cell = v.attribute_word;
        const int row = top + l;
        if (!value_view(v) && !v.state_class && row < int(v.rows.size()) && v.rows[size_t(row)].byte_count == 0) {
            if (v.rows[size_t(row)].colour == 1) cell += 0x200;
            if (v.rows[size_t(row)].colour == 2) cell += 0x400;
        }
        out_position(w->fixed_cols, w->fixed_lines + l);
        out_attribute(0);
        for (int x = 0; x < columns; ++x) out_cell(cell);
    }
    if (value_view(v)) out_position(0, w->fixed_lines + tview_lines(w));
    // 14, 15. Markers and measuring windows.
    draw_markers(w, v);
    draw_highlight(w, v);
    // 16.
    v.attribute_word ^= 0x80;
    win_graphic_touch(w);
    w->update_flags &= ~flag_changed;
    // A chart whose evaluation stopped early is still drawn completely first; the overflow answer
    // then takes the place of tvr_done.
    if (v.done == 1 && v.states && v.states->state != sss_running) return tvr_overflow;
    return v.done == 1 ? tvr_done : tvr_again;
}

// --- the waveform renderer ------------------------------------------------------------------------

namespace {

// Draws into the cell planes for one call of tview_draw_timing. Lines l0 to l1 are inclusive,
// counted from the top of the graph, while pixel ranges are half-open. `run` fills the stretch up
// to an edge and `edge` draws the edge's single pixel, so the two together cover the range without
// a gap.
struct wave {
    window_record* w;
    timing_view& v;
    int W;
    int l0, l1;

    // Mask of the pixels of [x0, x1) that fall into cell cx. With W = 8, cell 1 and the range [10,
    // 13), the offsets 2, 3 and 4 give bits 5, 4 and 3, which is 0x38.
    uint8_t bits(int cx, int x0, int x1) const {
        const int a = std::max(x0, cx * W), b = std::min(x1, cx * W + W);
        uint8_t m = 0;
        for (int x = a; x < b; ++x) m |= uint8_t(1u << (W - 1 - x % W));
        return m;
    }
    const sx_tview_item* item(int l) const {
        const int row = w->view.scroll_line + l;
        return row >= 0 && row < int(v.rows.size()) ? &v.rows[size_t(row)] : nullptr;
    }
    // An empty range has to leave early, because (x1 - 1) / W could still name a cell. Bits are
    // or-ed in, so drawing the same stretch again in a later slice changes nothing.
    void set(int l, int x0, int x1, int plane) const {
        if (x1 <= x0) return;
        for (int cx = x0 / W; cx <= (x1 - 1) / W; ++cx)
            if (uint8_t* p = tview_cell(w, cx, l)) p[plane] |= bits(cx, x0, x1);
    }
    void clear(int l, int x0, int x1, int plane) const {
        if (x1 <= x0) return;
        for (int cx = x0 / W; cx <= (x1 - 1) / W; ++cx)
            if (uint8_t* p = tview_cell(w, cx, l)) p[plane] = uint8_t(p[plane] & ~bits(cx, x0, x1));
    }
    // True for a cell filled completely by a bus band, the place where text may go. Cells holding
    // an edge or the end of a run fail, and so do cells that already carry text, as text_cell
    // empties their planes.
    bool band(int cx, int l, bool no_char) const {
        const uint8_t* p = tview_cell(w, cx, l);
        const uint8_t full = uint8_t((1u << W) - 1);
        return p && cx < tview_columns(w) && p[tvp_low] == full && p[tvp_high] == full && p[tvp_fill] == full &&
               p[tvp_falling] == 0 && (!no_char || p[tvp_char] == 0);
    }
    // The line planes are emptied so that the character stands alone. The cell pointer is not
    // tested here: callers must have checked the cell with `band`, which is false for a missing
    // cell.
    void text_cell(int cx, int l, char ch) const {
        uint8_t* p = tview_cell(w, cx, l);
        p[tvp_low] = p[tvp_high] = p[tvp_fill] = p[tvp_falling] = 0;
        p[tvp_char] = uint8_t(ch);
    }
    // The bus value's text around cell cx: to its left when `left` and the
    // cells there are whole band cells, else to its right.
    void bus_text(int l, int cx, const sx_tview_item& it, uint64_t value, bool left) const {
        // A text needs two digits per byte and one separating blank, so a 2-byte bus takes 5
        // cells. The value is cut to the bus width first, which keeps the digit count fixed:
        // 0x12F3A2 on 2 bytes prints as F3A2.
        const int bytes = std::clamp(it.byte_count, 1, 4);
        const int n = 2 * bytes + 1;
        char digits[12];
        std::snprintf(digits, sizeof digits, "%0*llX", 2 * bytes,
                      static_cast<unsigned long long>(bytes == 4 ? value & 0xFFFFFFFFull : value & ((1ull << (8 * bytes)) - 1)));
        if (left && cx - n >= 0) {
            bool ok = true;
            for (int k = cx - n; k < cx && ok; ++k) ok = band(k, l, false);
            if (ok) {
                text_cell(cx - n, l, ' ');
                for (int i = 0; i < n - 1; ++i) text_cell(cx - n + 1 + i, l, digits[i]);
                return;
            }
        }
        // Reached when the left side was not asked for, has too few cells or is not all band. If
        // the right side does not fit either, the value is left out rather than written over an
        // edge.
        bool ok = true;
        for (int k = cx + 1; k <= cx + n && ok; ++k) ok = band(k, l, true);
        if (!ok) return;
        for (int i = 0; i < n - 1; ++i) text_cell(cx + 1 + i, l, digits[i]);
        text_cell(cx + n, l, ' ');
    }

    // The current state holds over [x0, x1).
    void run(int x0, int x1, const sx_tview_record& R) const {
        for (int l = l0; l <= l1; ++l) {
            // Invalid data marks the stretch as unknown on the line without asking the item, so
            // this shows even on lines below the last row. Falling marks and text are removed
            // because no level is known here.
            if (R.invalid()) {
                set(l, x0, x1, tvp_unknown);
                clear(l, x0, x1, tvp_falling);
                clear(l, x0, x1, tvp_char);
                continue;
            }
            const sx_tview_item* it = item(l);
            if (!it) continue;
            const uint64_t val = it->eval(R.b);
            // Single-bit levels 2 and 3 match neither test and leave the stretch blank.
            if (it->byte_count == 0) {
                if (val == 0) set(l, x0, x1, tvp_low);
                if (val == 1) set(l, x0, x1, tvp_high);
            } else {
                set(l, x0, x1, tvp_low);
                set(l, x0, x1, tvp_high);
                set(l, x0, x1, tvp_fill);
                // Old characters and falling marks must go before the text is placed, since `band`
                // looks at those planes. The text ends just before the cell holding x1: for x1 =
                // 83, W = 8 and a 2-byte bus, cell 10 holds the edge, cell 5 the blank and cells 6
                // to 9 the digits.
                clear(l, x0, x1, tvp_falling);
                clear(l, x0, x1, tvp_char);
                bus_text(l, x1 / W, *it, val, true);
            }
        }
    }

    // Edge pixel x: R the state after the pixel, change and repeat masks.
    void edge(int x, const sx_tview_record& R, bool validity_changed, const sx_tview_record& change,
              const sx_tview_record& repeat) const {
        for (int l = l0; l <= l1; ++l) {
            if (R.invalid() && !validity_changed) {
                set(l, x, x + 1, tvp_unknown);
                continue;
            }
            const sx_tview_item* it = item(l);
            if (!it) continue;
            const uint64_t val = it->eval(R.b);
            // The change masks are run through the item like a record, so the result is non-zero
            // when one of its own bits changed. Changes on other channels leave this row's level
            // line unbroken.
            const bool changed = it->eval(change.b) != 0;
            const bool repeated = it->eval(repeat.b) != 0;
            if (it->byte_count == 0) {
                if (val > 1) continue;
                // More than one change within the pixel gives the fill plane alone, since no
                // single edge direction would be true. One change sets both levels as a vertical
                // stroke, with the falling mark if the level afterwards is 0.
                if (repeated) {
                    set(l, x, x + 1, tvp_fill);
                } else if (changed) {
                    set(l, x, x + 1, tvp_low);
                    set(l, x, x + 1, tvp_high);
                    if (val == 0) set(l, x, x + 1, tvp_falling);
                } else {
                    set(l, x, x + 1, val ? tvp_high : tvp_low);
                }
            } else {
                bus_text(l, x / W, *it, val, !changed);
                if (changed && repeated) {
                    set(l, x, x + 1, tvp_fill);
                } else if (changed) {
                    set(l, x, x + 1, tvp_low);
                    set(l, x, x + 1, tvp_high);
                } else {
                    set(l, x, x + 1, tvp_low);
                    set(l, x, x + 1, tvp_high);
                    set(l, x, x + 1, tvp_fill);
                }
            }
        }
    }
};

void xor_into(sx_tview_record& d, const sx_tview_record& a, const sx_tview_record& b, size_t n) {
    for (size_t i = 0; i < n; ++i) d.b[i] = uint8_t(a.b[i] ^ b.b[i]);
}

}  // namespace

// Walks the records from left to right, with a run up to the next record's pixel and then one edge
// for everything inside that pixel. The result is the number of finished columns counted from c0.
// A failed read also answers the full count, so an unreadable record does not keep the view
// drawing.
int tview_draw_timing(window_record* w, int c0, int c1, int l0, int l1) {
    timing_view* vp = sx_tview_of(w);
    if (!vp) return c1 - c0;
    timing_view& v = *vp;
    sx_tview_recording& r = *v.rec;
    const uint32_t deadline = ticks_ms() + sx_tview_slice_ms;
    const int W = tview_cell_width(w);
    wave P{w, v, W, l0, l1};
    const int xs = c0 * W, xe = c1 * W;
    const int32_t first = *r.first, last = *r.last;
    const int all = c1 - c0;
    if (last < first) return all;
    auto read = [&](int32_t n, sx_tview_record& out) { return r.read(r, n, out, 0); };
    auto pixel = [&](int32_t n, const sx_tview_record& b) { return tview_x_to_pixel(v, tview_record_to_x(v, n, b.time())); };
    const int64_t x0 = v.left + int64_t(xs) * v.per_pixel;
    int32_t E = tview_record_at_x(v, x0);
    if (E > last) return all;
    int N = xs;
    sx_tview_record cur, next;
    // The range starts before the recording. Drawing begins at the first record's pixel, and the
    // part to its left stays blank; if that pixel is past the range, there is nothing to draw.
    if (E < first) {
        if (!read(first, cur)) return all;
        const int p = pixel(first, cur);
        if (p >= xe) return all;
        if (p > N) N = p;
        E = first;
    }
    if (!read(E, cur)) return all;
    // A record on the first pixel is an edge, and an edge needs the state before it. Stepping back
    // one record makes `cur` the state that enters the range, and the record itself is then
    // handled by the loop.
    if (pixel(E, cur) >= N && E > first) {
        --E;
        if (!read(E, cur)) return all;
    }
    int32_t i = E + 1;
    if (pixel(E, cur) >= N && E == first) {
        // The first record lies in the view: its level starts at its pixel.
        N = std::max(N, pixel(E, cur));
    }
    int reads = 0;
    sx_tview_record change, accumulated, repeat, diff;
    while (i <= last) {
        if (!read(i, next)) break;
        const int p = pixel(i, next);
        P.run(N, std::min(p, xe), cur);
        // The run above was cut at xe, so at this point the whole range is filled and this record
        // belongs to a later range.
        if (p >= xe) return all;
        // Fold every record before the x of pixel p + 1 into the masks.
        const size_t bytes = (cur.two_parts() || next.two_parts()) ? 2 * sx_tview_record_bytes : sx_tview_record_bytes;
        // The masks are cleared over both parts although only `bytes` are folded in, so that items
        // evaluated in the second part of a one-part record find no change.
        std::memset(change.b, 0, sizeof change.b);
        std::memset(accumulated.b, 0, sizeof accumulated.b);
        std::memset(repeat.b, 0, sizeof repeat.b);
        const bool was_invalid = cur.invalid();
        bool validity_changed = false;
        const int64_t limit = tview_pixel_to_x(v, p + 1);
        for (;;) {
            xor_into(diff, next, cur, bytes);
            for (size_t k = 0; k < bytes; ++k) {
                // The repeat mask has to be updated before the accumulated one. A bit going 0, 1,
                // 0 gives the difference 1 twice: first 1 & 0 = 0 and accumulated becomes 1, then
                // 1 & 1 = 1 marks a repeat. In the other order a single change would already count
                // as repeated.
                repeat.b[k] = uint8_t(repeat.b[k] | (diff.b[k] & accumulated.b[k]));
                accumulated.b[k] = uint8_t(accumulated.b[k] | diff.b[k]);
            }
            if (next.invalid() != was_invalid) validity_changed = true;
            cur = next;
            ++i;
            if (i > last) break;
            if (!read(i, next)) break;
            if (tview_record_to_x(v, i, next.time()) >= limit) break;
            // Many records can share one pixel, so the clock is also looked at inside the fold,
            // once per 100 reads. Stopping needs at least one complete column; an answer of 0
            // would repeat the same work at the next call.
            if (++reads % 100 == 0 && int32_t(ticks_ms() - deadline) >= 0 && p / W > c0) {
                // Past the deadline: the columns before the edge's are complete.
                return p / W - c0;
            }
            link_poll_throttled();
        }
        std::memcpy(change.b, accumulated.b, sizeof change.b);
        P.edge(p, cur, validity_changed, change, repeat);
        N = p + 1;
        // Only whole cells count as finished. With W = 8, c0 = 10 and N = 125 the answer is 15 -
        // 10 = 5; cell 15 is drawn again from its first pixel by the next call.
        if (int32_t(ticks_ms() - deadline) >= 0 && N / W > c0 && i <= last) return N / W - c0;
    }
    // After the last record nothing more is drawn.
    return all;
}

// --- text form ---------------------------------------------------------------------------------------

std::vector<std::string> tview_graph_text(window_record* w) {
    std::vector<std::string> out;
    const int W = tview_cell_width(w);
    for (int l = 0; l < tview_lines(w); ++l) {
        std::string line;
        for (int x = 0; x < tview_columns(w); ++x) {
            const uint8_t* p = tview_cell(w, x, l);
            if (!p) break;
            // A text cell has no pixel pattern, so its character is repeated W times to keep one
            // output character per pixel column.
            if (p[tvp_char]) {
                line += std::string(size_t(W), char(p[tvp_char]));
                continue;
            }
            for (int k = W - 1; k >= 0; --k) {
                const bool lo = p[tvp_low] >> k & 1, hi = p[tvp_high] >> k & 1, fi = p[tvp_fill] >> k & 1;
                char ch = ' ';
                // The order of the tests matters: unknown wins over levels, and the three-plane
                // band must be tested before the two-plane edge, which it contains.
                if (p[tvp_unknown] >> k & 1)
                    ch = '?';
                else if (lo && hi && fi)
                    ch = '=';
                else if (lo && hi)
                    ch = (p[tvp_falling] >> k & 1) ? '\\' : '|';
                else if (fi)
                    ch = '#';
                else if (hi)
                    ch = '~';
                else if (lo)
                    ch = '_';
                line += ch;
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Returns graph pixel positions, not cell numbers, reading bits from the highest down as
// column_bits writes them.
std::vector<int> tview_plane_columns(window_record* w, int plane, int line) {
    std::vector<int> out;
    const int W = tview_cell_width(w);
    for (int x = 0; x < tview_width(w); ++x) {
        const uint8_t* p = tview_cell(w, x / W, line);
        if (p && (p[plane] >> (W - 1 - x % W) & 1)) out.push_back(x);
    }
    return out;
}

}  // namespace ksx

namespace ksx {

// --- state charts --------------------------------------------------------------------------

bool tview_evaluate_states(window_record* w, uint32_t budget_ms) {
    timing_view* vp = sx_tview_of(w);
    if (!vp || !vp->states) return true;
    timing_view& v = *vp;
    sx_tview_recording& r = *v.rec;
    sx_stat_recording sr;
    // Adapts the view's reader to the statistic's record type. Only the first 152-byte part is
    // passed on, so a second part is not seen by the evaluation. The lambda holds a reference to
    // the recording and must not outlive this call's use of it.
    sr.read = [&r](int32_t n, sx_record& out) {
        sx_tview_record b;
        if (!r.read(r, n, b, 0)) return false;
        std::memcpy(out.bytes.data(), b.b, sx_tview_record_bytes);
        return true;
    };
    sr.first = *r.first;
    sr.last = *r.last;
    sr.start_time = *r.start_time;
    sr.end_time = *r.end_time;
    sr.source = r.items;
    if (r.items && r.items->copy) sr.max_records = sx_size_limit(*r.items->copy) + 1;
    sx_stat_context& c = *v.states;
    if (v.proto) {
        // The protocol chart: the decoder's events are the samples.
        const int d = sx_protocol_decode(*v.proto);
        // A negative answer ends this slice as unfinished. The answer 1 hands over the decoder's
        // events and starts the statistic again on them; with other answers the evaluation goes on
        // with the events it has.
        if (d < 0) return false;
        if (d == 1) {
            c.events = sx_protocol_events(*v.proto);
            sx_stat_new_recording(c);
        }
    }
    if (!sx_stat_slice(c, sr, budget_ms)) return false;
    // The rows follow the states found.
    if (v.rows.size() != c.buckets.size()) {
        // Rows are built in bucket order, so a row number equals a bucket number;
        // tview_draw_states relies on this when it compares rows with a point's bucket. A changed
        // count also changes the content height and makes tview_draw clear the cells.
        v.rows.clear();
        for (const sx_stat_bucket& b : c.buckets) {
            sx_tview_item it;
            size_t k = 0;
            while (k < b.text.size() && b.text[k] == ' ') ++k;
            it.name = b.text.substr(k);
            it.byte_count = 0;
            v.rows.push_back(it);
        }
        w->content_height = int32_t(v.rows.size());
        w->update_flags |= tvf_changed | tvf_clear_all;
    }
    return true;
}

namespace {

// Tests only for negative positions; the right border is up to the callers, which stay below px1.
void state_pixel(window_record* w, int x, int line, int plane) {
    const int W = tview_cell_width(w);
    if (x < 0 || line < 0) return;
    if (uint8_t* p = tview_cell(w, x / W, line)) p[plane] = uint8_t(p[plane] | (1u << (W - 1 - x % W)));
}

}  // namespace

// Draws the points, which mark where a state begins, as bars. Like the TIMING renderer it returns
// the finished columns from c0, and it draws nothing after the last point.
int tview_draw_states(window_record* w, int c0, int c1, int l0, int l1) {
    timing_view* vp = sx_tview_of(w);
    if (!vp || !vp->states) return c1 - c0;
    timing_view& v = *vp;
    const sx_stat_context& c = *v.states;
    const int W = tview_cell_width(w);
    const int px0 = c0 * W, px1 = c1 * W;
    const int top = w->view.scroll_line;
    const int rows = int(v.rows.size());
    const uint32_t deadline = ticks_ms() + sx_tview_slice_ms;
    const int64_t x0 = tview_pixel_to_x(v, px0);
    const sx_stat_point* at = v.scale_mode == tvs_records ? sx_stat_point_at_record(c, int32_t(*v.rec->first + x0 / 256))
                                                         : sx_stat_point_at_time(c, x0);
    if (!at || c.points.empty()) return c1 - c0;
    auto pixel_of = [&](const sx_stat_point& p) { return tview_x_to_pixel(v, tview_record_to_x(v, p.record, p.time)); };
    // Sets the planes of one pixel column of every visible row.
    auto column = [&](int x, int active_row, int plane_of_active, const std::vector<int>* marked) {
        // Rows get a low base line, and the active one also the high plane. A marked row gets the
        // fill plane instead, which shows that its state ended in a pixel with several changes.
        for (int line = l0; line <= l1; ++line) {
            const int row = top + line;
            if (row >= rows) continue;
            const bool is_marked = marked && std::find(marked->begin(), marked->end(), row) != marked->end();
            if (is_marked) {
                state_pixel(w, x, line, tvp_fill);
            } else {
                state_pixel(w, x, line, tvp_low);
                if (row == active_row && plane_of_active == tvp_high) state_pixel(w, x, line, tvp_high);
            }
        }
    };
    size_t i = size_t(at - c.points.data());
    int active = -1;
    int n = px0;
    // A point at or left of the first pixel supplies the state active on entry. If the point lies
    // further right, no state is known before it and drawing starts at its pixel.
    if (pixel_of(c.points[i]) <= px0) {
        active = c.points[i].bucket;
        ++i;
    } else {
        n = pixel_of(c.points[i]);
    }
    int events = 0;
    while (i < c.points.size()) {
        const int p = pixel_of(c.points[i]);
        // The run up to the next event.
        for (int x = std::max(n, px0); x < std::min(p, px1); ++x) column(x, active, tvp_high, nullptr);
        if (p >= px1) break;
        // Every event in this pixel: the states that end in it are marked.
        std::vector<int> marked;
        // Collects the states that end within this pixel: the one active on entry and those of the
        // points but the last. With state 2 active and points 5, 7, 1 in the pixel, rows 2, 5 and
        // 7 are marked and 1 is active afterwards.
        if (active >= 0) marked.push_back(active);
        size_t j = i;
        while (j + 1 < c.points.size() && pixel_of(c.points[j + 1]) == p) {
            marked.push_back(c.points[j].bucket);
            ++j;
        }
        const int last_state = c.points[j].bucket;
        // Duplicates must go because the count decides the drawing: state 2 followed by another
        // point of state 2 and then 3 gives {2, 2}, which has to become {2} and be drawn as a
        // plain end of the bar.
        std::sort(marked.begin(), marked.end());
        marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
        // Points left of the range still update the active state below, but draw nothing.
        if (p >= px0) {
            if (marked.size() == 1) column(p, marked[0], tvp_high, nullptr);
            else if (marked.empty()) column(p, -1, tvp_low, nullptr);
            else column(p, -1, tvp_low, &marked);
        }
        events += int(j - i + 1);
        active = last_state;
        n = p + 1;
        i = j + 1;
        if (events >= 10) {
            events = 0;
            // The clock is read after at least ten points, and a stop needs one complete column.
            // With px0 = 80, n = 123 and W = 8 the answer is 43 / 8 = 5 columns; the sixth is
            // drawn again next time.
            if (int32_t(ticks_ms() - deadline) >= 0 && (n - px0) / W > 0) return std::min((n - px0) / W, c1 - c0);
        }
    }
    return c1 - c0;
}

}  // namespace ksx

/*
 * Plots arrays read from the target's memory in a window, as values against their index or as one
 * array against another. Opening a graph creates its state, owned by the data state's list, and
 * gives the window a draw function for one of the two views. A draw first brings scales, clearing
 * and scrolling up to date, then reads blocks of elements, decodes and plots them, and last puts
 * the cursors into the tag bytes of the cells. The index view works within a time budget and keeps
 * a done flag per cell column, so a plot can take several calls; the XY view finishes in one.
 * Scales must precede clearing, because cleared cells take their grid marks from the tags the
 * scales leave behind. Indexes are held as element number times 256.
 */
#include "data/graph_window.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/float_formats.h"
#include "base/numfmt.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_request.h"
#include "debug/target_memory.h"
#include "screen/chart_scale.h"
#include "screen/graphic_runs.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

constexpr int fixed_columns = 16;
// The two header lines below the window's title line (line 0 of a window
// with fixed lines, never shown).
constexpr int header_lines = 2;
constexpr int fixed_lines = header_lines + 1;
constexpr window_cell plot_cell = 0xF000;
constexpr uint32_t draw_budget_ms = 60;
constexpr int block_elements_packed = 128;  // elements of a block of a packed array
constexpr int tag_offset_from_end = 12;     // the 12 tag bytes behind the planes
constexpr int grid_tag = 1;                 // t1: one marked pixel of the cell
constexpr int frame_columns_tag = 6;        // t6: columns shown in every row
constexpr int frame_rows_tag = 7;           // t7, t8: rows shown across the cell
constexpr int high_columns_tag = 9;         // t9 with t10, t11: the highlighted rectangle
constexpr int high_rows_tag = 10;

// Header cells: the two blank header lines and their corner glyphs.
constexpr window_cell header_line_1 = 0xCA00, header_line_2 = 0xC800;
constexpr window_cell header_corner_1 = 0xCE10, header_corner_2 = 0xCC10;
constexpr window_cell header_clear_1 = 0xC420, header_clear_2 = 0xC820;
constexpr window_cell index_tick_minor = 0xCA60, index_tick_major = 0xCA40;

// The planes of each trace's pixels (-1: none).
constexpr int trace_planes[graph_traces_max][2] = {{0, -1}, {1, -1}, {2, -1}, {0, 2}, {1, 2}, {0, 1}};

fp_value huge(bool negative) {
    fp_value v;
    v.m = uint64_t(1) << 63;
    v.e = 16383;
    v.s = negative ? 1 : 0;
    v.p = 20;
    return v;
}

// The range starts inverted, with the minimum at a huge positive and the maximum at a huge
// negative value, so the first ordinary value noted replaces both ends.
void reset_extremes(graph_axis& a) {
    a.minimum = huge(false);
    a.maximum = huge(true);
}

// The window's private storage holds a pointer to the state, not the state itself. Closing nulls
// that pointer, so callers must expect null even from a window that still has its storage.
graph_window_state* priv_of(window_record* w) {
    return w && w->priv ? *static_cast<graph_window_state**>(w->priv) : nullptr;
}

int cell_w(const window_record* w) { return std::max(plot_geometry_of(w).w, 1); }
int cell_h(const window_record* w) { return std::max(plot_geometry_of(w).h, 1); }

// Falls back to the room in the buffer while the view has no positive size yet. The result is at
// least 1 and, through the room, at most graph_columns_max, which bounds the column numbers used
// with the done flags and column tags.
int visible_columns(const window_record* w) {
    const int shown = w->view.width - w->view.fixed_cols_shown;
    const int room = std::min<int>(w->buf_width - w->fixed_cols, graph_columns_max);
    return std::clamp(shown > 0 ? shown : room, 1, std::max(room, 1));
}
int visible_lines(const window_record* w) {
    const int shown = w->view.height - w->view.fixed_lines_shown;
    const int room = std::min<int>(w->buf_height - w->fixed_lines, graph_lines_max);
    return std::clamp(shown > 0 ? shown : room, 1, std::max(room, 1));
}

size_t plot_cell_index(const window_record* w, int column, int line) {
    return size_t(plot_base(w)) + size_t(line) * size_t(w->buf_width) + size_t(column);
}
// Null when the window has no graphic data or the cell lies behind the buffer, so callers test the
// pointer instead of checking coordinates themselves.
uint8_t* plot_cell_bytes(window_record* w, int column, int line) {
    const size_t i = plot_cell_index(w, column, line);
    if (!w->graphic_data[0] || i >= w->cell_count()) return nullptr;
    return w->graphic_data[0] + i * size_t(w->graphic_cell_size);
}
uint8_t* tag_bytes(window_record* w, int column, int line) {
    uint8_t* c = plot_cell_bytes(w, column, line);
    return c ? c + (w->graphic_cell_size - tag_offset_from_end) : nullptr;
}

// Clears a plot cell; the grid shows where both its line and its column
// carry a tag.
void clear_cell(graph_window_state& g, int column, int line) {
    window_record* w = g.window;
    uint8_t* c = plot_cell_bytes(w, column, line);
    if (!c) return;
    std::memset(c, 0, size_t(w->graphic_cell_size));
    w->cells[plot_cell_index(w, column, line)] = plot_cell;
    const uint8_t row = line < graph_lines_max ? g.row_tags[line] : 0;
    const uint8_t col = column <= graph_columns_max ? g.column_tags[column] : 0;
    // The column's tag goes into the low four bits and the row's into the high four. A column tag
    // of 13 with a row tag of 9 gives 0x9D.
    if (row && col) c[w->graphic_cell_size - tag_offset_from_end + grid_tag] = uint8_t(col | (row << 4));
}

void clear_column(graph_window_state& g, int column, int lines) {
    for (int y = 0; y < lines; ++y) clear_cell(g, column, y);
}

void clear_plot(graph_window_state& g) {
    const int cols = visible_columns(g.window), lines = visible_lines(g.window);
    for (int x = 0; x < cols; ++x) clear_column(g, x, lines);
}

// The plot's value axes as the scales see them.
chart_value_axis axis_of(const graph_window_state& g, const graph_axis& a) {
    chart_value_axis c;
    c.bits = g.bits;
    c.is_signed = g.is_signed;
    c.decimal = g.decimal;
    c.log = g.log;
    c.offset = a.offset;
    c.span = a.span;
    return c;
}

fp_value minus(fp_value a, fp_value b) { return fp_sub(b, a); }  // a - b

bool fp_is_nan_any(fp_value v) { return v.p == fp_class_nan || v.p == fp_class_snan; }

void note_extremes(graph_axis& a, fp_value v) {
    // A NaN has no place in an ordering, so it must not reach the comparisons below.
    if (fp_is_nan_any(v)) return;
    if (float_less(v, a.minimum)) a.minimum = v;
    if (float_less(a.maximum, v)) a.maximum = v;
}

// The buffer cell of the window at (column, row) of the buffer.
window_cell* buffer_cell(window_record* w, int column, int row) {
    if (column < 0 || row < 0 || column >= w->buf_width || row >= w->buf_height) return nullptr;
    return &w->cells[size_t(row) * size_t(w->buf_width) + size_t(column)];
}

// The buffer rows of the two header lines.
int header_row(const window_record* w, int line) { return w->fixed_lines - header_lines + line; }

void header_frame(window_record* w) {
    const int width = w->buf_width;
    for (int x = 0; x < width; ++x) {
        if (window_cell* c = buffer_cell(w, x, header_row(w, 0))) *c = header_line_1 | ' ';
        if (window_cell* c = buffer_cell(w, x, header_row(w, 1))) *c = header_line_2 | ' ';
    }
    if (window_cell* c = buffer_cell(w, fixed_columns - 1, header_row(w, 0))) *c = header_corner_1;
    if (window_cell* c = buffer_cell(w, fixed_columns - 1, header_row(w, 1))) *c = header_corner_2;
}

// Starts behind the fixed columns, so the corner glyphs set by header_frame stay in place.
void clear_header(window_record* w) {
    for (int x = fixed_columns; x < w->buf_width; ++x) {
        if (window_cell* c = buffer_cell(w, x, header_row(w, 0))) *c = header_clear_1;
        if (window_cell* c = buffer_cell(w, x, header_row(w, 1))) *c = header_clear_2;
    }
}

// The cells are written straight into the window's buffer: the output is
// left past the buffer's end, so that the refresh's clearing after a full
// redraw finds nothing to clear.
void settle_output(window_record* w) {
    windows().current = w;
    win_select_region(region_whole);
    out_position(0, w->buf_height);
}

// The index scale in the header lines and the column grid tags.
void index_scale(graph_window_state& g, int columns) {
    window_record* w = g.window;
    const int cw = cell_w(w);
    const int W = columns * cw;
    std::memset(g.column_tags, 0, sizeof g.column_tags);
    clear_header(w);
    const int64_t p = std::max<int64_t>(g.zoom_ratio / 256, 1);  // index x 256 per pixel
    // At 256 index units per pixel, one element per pixel, this gives 4,096; with cells 8 pixels
    // wide the next line gives 512, an eighth of a cell per element.
    const int64_t f = 1048576 / p;                                // pixels per element, 1/4,096
    const int64_t e = f / cw;                                     // cells per element, 1/4,096
    static constexpr int64_t minors[] = {1, 5, 10, 50, 100, 500, 1000, 5000};
    int64_t m = 10000;
    // Takes the first step whose ticks lie more than one cell apart. With 512 from above, 4096 / 5
    // is 819 and fails, 4096 / 10 is 409 and passes, so the ticks come every 10 elements. When
    // none passes, the step stays 10,000.
    for (int64_t s : minors)
        if (4096 / s < e) {
            m = s;
            break;
        }
    // Widens the tick step by 5 and 2 in turn until labels lie more than 8 cells apart, which
    // leaves room for their digits. From 10 with 512: 3276 fails, 50 gives 655 and fails, 100
    // gives 327 and passes, so the labels come every 100 elements.
    int64_t M = m;
    for (bool five = true; M < 10000; five = !five) {
        if (32768 / M < e) break;
        M *= five ? 5 : 2;
    }
    const int64_t limit = (g.last_index + 256) / 256 - 1;
    // Rounds up, because an element cut by the left edge starts outside the plot.
    const int64_t first_element = (g.first_index + 255) / 256;
    auto next_multiple = [&](int64_t step) {
        // The remainder of a negative number is negative or zero in C++, hence the added step and
        // the second remainder. For first element 7 and step 5: -2, then 3, so the first multiple
        // is 10.
        const int64_t r = ((-first_element) % step + step) % step;
        return first_element + r;
    };
    auto pixel_of = [&](int64_t k) { return graph_index_to_pixel(g, k * 256); };
    const int label_row = header_row(w, 0), tick_row = header_row(w, 1);
    for (int64_t k = next_multiple(m);; k += m) {
        const int64_t v = pixel_of(k);
        if (v >= W) break;
        if (v < 0) continue;
        const int column = int(v / cw);
        // Bit 3 marks the tag as present, so that a tick on pixel 0 of its cell still differs from
        // no tick. With 8-pixel cells, pixel 21 falls in column 2 and leaves the tag 5 | 8 = 13.
        g.column_tags[column] = uint8_t((v % cw) | 8);
        if (window_cell* c = buffer_cell(w, fixed_columns + column, tick_row))
            *c = index_tick_minor + window_cell(v % cw);
    }
    // Begins one step before the first visible multiple, because a label is centred on its tick
    // and its right part can reach into the plot while the tick itself is off to the left.
    for (int64_t k = next_multiple(M) - M;; k += M) {
        const int64_t v = pixel_of(k);
        if (v >= W) break;
        if (k < 0) continue;
        // Division truncates toward zero, so a negative pixel needs the correction to land in the
        // cell to its left: with 8-pixel cells, -3 gives (-3 - 7) / 8 = -1, not 0.
        const int column = int(v >= 0 ? v / cw : (v - cw + 1) / cw);
        // Multiples behind the last element get a '<' in place of a number.
        if (k > limit) {
            if (v >= 0)
                if (window_cell* c = buffer_cell(w, fixed_columns + column, label_row)) *c = (header_clear_1 & 0xFF00) | '<';
        } else {
            char text[16] = {};
            const int n = format_dec_mark_centered10(text, uint32_t(std::min<int64_t>(k, 0xFFFFFFFF)));
            for (int i = 0; i < n; ++i) {
                const int x = fixed_columns + column - 4 + i;
                // A label may be cut at either edge; characters outside the plot are dropped one
                // by one, which keeps the fixed columns untouched.
                if (x < fixed_columns || x >= fixed_columns + columns) continue;
                if (window_cell* c = buffer_cell(w, x, label_row)) *c = (header_clear_1 & 0xFF00) | uint8_t(text[i]);
            }
        }
        if (v >= 0)
            if (window_cell* c = buffer_cell(w, fixed_columns + column, tick_row))
                *c = index_tick_major + window_cell(v % cw);
    }
}

// The cursor lines and the selected rectangle, in the tag bytes of the
// plot cells: every earlier one removed first.
void draw_cursors(graph_window_state& g, int columns, int lines) {
    window_record* w = g.window;
    const int cw = cell_w(w), ch = cell_h(w);
    const int W = columns * cw, H = lines * ch;
    // Clearing all cells first also removes marks that move_columns copied along with the cells.
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < columns; ++x)
            if (uint8_t* t = tag_bytes(w, x, y)) {
                t[frame_columns_tag] = 0;
                t[frame_rows_tag] = t[frame_rows_tag + 1] = 0;
                t[high_columns_tag] = 0;
                t[high_rows_tag] = t[high_rows_tag + 1] = 0;
            }
    // The drawn positions are set again below as marks are really made, so after an early return
    // they tell that nothing is shown.
    g.drawn_cursor_x = g.drawn_cursor_y = -1;
    g.drawn_selection = false;
    if (!g.cursor_shown) return;
    // A cursor scrolled out of the plot is skipped, and its drawn position stays -1.
    if (g.cursor_x >= 0 && g.cursor_x < W) {
        // The leftmost pixel of a cell is the highest of its column bits: with 8-pixel cells, x =
        // 21 marks column 2 with 1 << (7 - 5) = 0x04 in every line.
        for (int y = 0; y < lines; ++y)
            if (uint8_t* t = tag_bytes(w, g.cursor_x / cw, y))
                t[frame_columns_tag] |= uint8_t(1u << (cw - 1 - g.cursor_x % cw));
        g.drawn_cursor_x = g.cursor_x;
    }
    if (g.cursor_y >= 0 && g.cursor_y < H) {
        const int r = g.cursor_y % ch;
        for (int x = 0; x < columns; ++x)
            if (uint8_t* t = tag_bytes(w, x, g.cursor_y / ch)) t[frame_rows_tag + r / 8] |= uint8_t(1u << (r % 8));
        g.drawn_cursor_y = g.cursor_y;
    }
    if (!g.x_selection && !g.y_selection) return;
    // A selection along one axis alone covers the full extent of the other, hence these defaults.
    int x0 = 0, x1 = W - 1, y0 = 0, y1 = H - 1;
    if (g.x_selection) {
        // In the index view the anchor is kept as an index, so it stays on its element when the
        // view scrolls or zooms; an anchor outside the plot is pulled to the edge. In an XY view
        // it is a pixel.
        x0 = g.xy == gx_index ? int(std::clamp<int64_t>(graph_index_to_pixel(g, g.selection_index), 0, W - 1))
                              : g.selection_x;
        x1 = g.cursor_x;
    }
    if (g.y_selection) {
        y0 = g.selection_y;
        y1 = g.cursor_y;
    }
    // The cursor may lie on either side of the anchor, so the ends are put in order before they
    // are clipped.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, W - 1), y1 = std::min(y1, H - 1);
    // Rows and columns are marked separately: a cell carries the set of its highlighted rows and
    // the set of its highlighted columns. Marking a pixel row or column again in the same cell
    // changes nothing.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0 / cw; x <= x1 / cw; ++x)
            if (uint8_t* t = tag_bytes(w, x, y / ch)) t[high_rows_tag + (y % ch) / 8] |= uint8_t(1u << (y % ch % 8));
    for (int x = x0; x <= x1; ++x)
        for (int y = y0 / ch; y <= y1 / ch; ++y)
            if (uint8_t* t = tag_bytes(w, x / cw, y)) t[high_columns_tag] |= uint8_t(1u << (cw - 1 - x % cw));
    g.drawn_selection = true;
}

// Reads the block of every trace that holds `count` elements from element
// `element` on; each block starts at an 8-byte boundary, `skew` is where
// the first element lies in it. False after a failed read.
bool fetch_block(graph_window_state& g, int64_t element, int64_t count, int buffer_size, bool cached, int* skew) {
    debugger_state& d = *g.debugger;
    for (int t = 0; t < g.traces; ++t) {
        address_value a = g.starts[t];
        // Computed in 64 bits, so that the element number times the stride does not overflow
        // before the sum is narrowed to a 32-bit offset.
        const uint64_t at = uint64_t(a.offset) + uint64_t(element) * g.stride;
        a.offset = uint32_t(at & ~uint64_t(7));
        skew[t] = int(at & 7);
        // The length covers the skew and is rounded up to whole 8-byte units. For 128 elements of
        // stride 4 starting at 0x2006, the read begins at 0x2000 with skew 6 and takes 520 bytes.
        uint64_t length = (uint64_t(g.stride) * uint64_t(count) + uint64_t(skew[t]) + 7) & ~uint64_t(7);
        length = std::min<uint64_t>(length, uint64_t(buffer_size));
        // The XY plot reads through the shared line cache, the index plot straight from the
        // target.
        const int r = cached ? line_cache_read(d, g.data->cache, a, g.buffers[t], uint32_t(length))
                             : mem_read(d, a, uint32_t(length), 0, g.buffers[t]);
        if (r != link_result_done) return false;
    }
    return true;
}

// The elements of a block: 128 of a packed array, fewer for a wider stride
// (at least one), never past the buffer.
int64_t block_elements(const graph_window_state& g, int buffer_size) {
    // Scales the count down by how sparsely the elements lie: 2-byte elements with stride 2 give
    // 128, with stride 8 they give 32.
    int64_t n = int64_t(block_elements_packed) * g.element_size / std::max<uint32_t>(g.stride, 1);
    // The 8 bytes held back leave room for the skew, which can be up to 7, in front of the first
    // element.
    n = std::min<int64_t>(n, (buffer_size - 8) / std::max<int64_t>(g.stride, 1));
    return std::max<int64_t>(n, 1);
}

// The last point of a trace, from which vector and step modes draw their next line. Not present at
// the start of a run and after a NaN, so no line bridges a gap.
struct previous_point {
    int x = -1;
    fp_value row = fp_nan;
    bool present = false;
};

void draw_element(graph_window_state& g, int trace, int x, fp_value row, previous_point& prev, int H) {
    window_record* w = g.window;
    const int base = plot_base(w);
    const bool nan = fp_is_nan_any(row);
    const int r = nan ? 0 : fp_to_i32(row);
    // The sign is tested on the unrounded row, so a value slightly above the top edge is not taken
    // for row 0 by the conversion.
    const bool inside = !nan && !float_is_negative(row) && r < H;
    for (int plane : trace_planes[trace]) {
        if (plane < 0) continue;
        switch (g.draw_mode) {
            case gm_points:
                if (x >= 0 && inside) plot_pixel(w, x, r, base, plane);
                break;
            case gm_vector:
                if (prev.present && !nan) plot_line_clipped(w, prev.x, fp_to_i32(prev.row), x, r, base, plane);
                break;
            case gm_steps:
                if (prev.present && !nan) {
                    // A step holds the old value up to the new x and then changes vertically
                    // there.
                    const int pr = fp_to_i32(prev.row);
                    plot_line_clipped(w, prev.x, pr, x, pr, base, plane);
                    plot_line_clipped(w, x, pr, x, r, base, plane);
                }
                break;
            case gm_impulses: {
                if (x < 0 || nan) break;
                // The bar runs between the value and zero. Decoded values of a log graph are
                // already logarithms, so zero there stands for an element of 1.
                const fp_value zero_row = graph_value_row(g, fp_zero, H);
                const bool up = !float_less(row, zero_row);  // the value lies at or below the zero line's row
                fp_value upper = up ? zero_row : row, lower = up ? row : zero_row;
                // The upper row is the smaller one.
                if (float_less(lower, upper)) std::swap(upper, lower);
                // Clips the bar to the plot: with H = 128, a zero line at row 100 and a value at
                // row 140, it runs from 100 to 127. A bar wholly above or below the plot is left
                // out by the test further down.
                int u = float_is_negative(upper) ? 0 : fp_to_i32(upper);
                int l = fp_to_i32(lower);
                if (!float_less(lower, fp_from_i32(H))) l = H - 1;
                if (!float_is_negative(lower) && u < H) plot_vline(w, x, u, l, base, plane);
                break;
            }
            default: break;
        }
    }
    if (g.draw_mode == gm_vector || g.draw_mode == gm_steps) {
        if (nan) {
            prev.present = false;
        } else {
            // Points outside the plot are remembered too, since the line from them to the next
            // point may cross it.
            prev.x = x;
            prev.row = row;
            prev.present = true;
        }
    }
}

// Plots the cell columns [start, end) of the index view: the number of
// columns completed, or -1 after a failed read.
int plot_columns(graph_window_state& g, int start, int end, int lines) {
    window_record* w = g.window;
    const int cw = cell_w(w), H = lines * cell_h(w);
    // Kept as a wrapping 32-bit tick; the later test looks at the sign of the difference, so it
    // still works when the counter runs over.
    const uint32_t deadline = ticks_ms() + draw_budget_ms;
    const int x_end = end * cw;
    // The first pixel not yet handed out for drawing. It stays at a cell boundary, and the columns
    // left of it have been cleared if clearing was asked for.
    int U = start * cw;
    int64_t i = graph_zoom_mul(g.zoom_code, U) + g.first_index;
    if (i > g.last_index) {
        // Nothing to draw there: blank and complete.
        if (g.clear_first)
            for (int c = start; c < end; ++c) clear_column(g, c, lines);
        return end - start;
    }
    // Goes back to the whole element at or before the left edge and then one further, so that
    // lines enter the run from the left. At 24 index units per pixel and first index 0, pixel 32
    // gives 768, element 3, and the loop starts at element 2, on pixel 21.
    i &= ~int64_t(255);
    if (i > 0) i -= 256;
    previous_point prev[graph_traces_max];
    int skew[graph_traces_max] = {};
    int64_t block_start = 0, block_end = 0, near_end = 0;
    bool have_block = false;
    const int order = target_byte_order(*g.debugger);
    int x = 0;
    for (;; i += 256) {
        // Bounded so that the conversion to int cannot overflow for far-off elements.
        x = int(std::clamp<int64_t>(graph_index_to_pixel(g, i), -(int64_t(1) << 30), int64_t(1) << 30));
        if (!have_block || i >= block_end) {
            // Behind the last element nothing is left to plot, so the rest of the run counts as
            // completed.
            if (i > g.last_index) {
                x = x_end;
                break;
            }
            const int64_t element = i / 256;
            const int64_t count = std::min(block_elements(g, graph_index_buffer), g.last_index / 256 - element + 1);
            if (!fetch_block(g, element, count, graph_index_buffer, false, skew)) return -1;
            have_block = true;
            block_start = i;
            block_end = i + count * 256;
            // Start of the last cell width of the block, measured in index units. Stopping is
            // considered from here on, which lets most of a fetched block be used first.
            near_end = block_end - graph_zoom_mul(g.zoom_code, cw);
        }
        if (x >= U) {
            // Stops only with time used up and at least one column finished, so each call makes
            // progress. The element at hand is not drawn; the next run starts before its own left
            // edge and draws the line leading to it.
            if (i >= near_end && int32_t(ticks_ms() - deadline) >= 0 && U > start * cw) break;
            const int last = std::min(x, x_end - 1) / cw;
            if (g.clear_first)
                for (int c = U / cw; c <= last; ++c) clear_column(g, c, lines);
            // Columns are cleared just before the first element that reaches them is drawn,
            // including those skipped between two widely spaced elements. On a refresh the old
            // picture therefore stays visible up to this point.
            U = (last + 1) * cw;
        }
        for (int t = 0; t < g.traces; ++t) {
            const uint8_t* e = g.buffers[t] + skew[t] + size_t((i - block_start) / 256) * g.stride;
            const fp_value v = graph_decode_element(g, e, order);
            note_extremes(g.vertical, v);
            draw_element(g, t, x, graph_value_row(g, v, H), prev[t], H);
        }
        // Tested after drawing, so the first element beyond the right edge still gets its line and
        // the curve runs on to the border.
        if (x >= x_end) {
            x = x_end;
            break;
        }
    }
    if (x >= x_end) return end - start;
    return U / cw - start;
}

// The whole XY plot: the number of elements drawn, or -1 after a failed
// read.
int64_t plot_xy(graph_window_state& g, int columns, int lines) {
    window_record* w = g.window;
    const int W = columns * cell_w(w), H = lines * cell_h(w);
    const int base = plot_base(w);
    const int order = target_byte_order(*g.debugger);
    const int64_t last = g.last_index / 256;
    // Normally trace 0 gives the horizontal value and trace 1 the vertical one; gx_yx exchanges
    // them.
    const int h_trace = g.xy == gx_yx ? 1 : 0, v_trace = 1 - h_trace;
    int skew[graph_traces_max] = {};
    bool have_prev = false;
    int px = 0, py = 0;
    for (int64_t k = 0; k <= last;) {
        const int64_t count = std::min(block_elements(g, graph_xy_buffer), last - k + 1);
        if (!fetch_block(g, k, count, graph_xy_buffer, true, skew)) return -1;
        for (int64_t j = 0; j < count; ++j) {
            const fp_value hv = graph_decode_element(g, g.buffers[h_trace] + skew[h_trace] + size_t(j) * g.stride, order);
            const fp_value vv = graph_decode_element(g, g.buffers[v_trace] + skew[v_trace] + size_t(j) * g.stride, order);
            note_extremes(g.horizontal, hv);
            note_extremes(g.vertical, vv);
            // A NaN in either coordinate breaks the line; the next complete point starts a new
            // one.
            if (fp_is_nan_any(hv) || fp_is_nan_any(vv)) {
                have_prev = false;
                continue;
            }
            const int x = fp_to_i32(graph_value_column(g, hv));
            const int y = fp_to_i32(graph_value_row(g, vv, H));
            if (g.draw_mode == gm_points) {
                const fp_value cx = graph_value_column(g, hv), ry = graph_value_row(g, vv, H);
                if (!float_is_negative(cx) && x < W && !float_is_negative(ry) && y < H) plot_pixel(w, x, y, base, 0);
            } else {
                if (have_prev) plot_line_clipped(w, px, py, x, y, base, 0);
                // Set for points outside the plot as well, because a line from there may pass
                // through it.
                px = x;
                py = y;
                have_prev = true;
            }
        }
        k += count;
    }
    return last + 1;
}

void show_read_error(graph_window_state& g) {
    emu_show_error_message(*g.debugger, g.window);
    settle_output(g.window);
    graph_reset(g);
    // Forces the next draw to rebuild scales and plot. The redraw flag is set here too, since
    // graph_reset leaves it alone when the state was already reset.
    g.full_pending = true;
    g.window->update_flags |= wu_redraw;
}

// The cell columns by which the first index moved since the last draw:
// the move must map every element to the same pixels shifted by whole
// cells (the ratio a whole number of index units per pixel, the move a
// whole number of pixels and of cells). 0 when there is no such move.
int moved_cells(const graph_window_state& g, int columns) {
    const int64_t delta = g.first_index - g.drawn_first_index;
    const int64_t ratio = g.zoom_ratio;
    // At a ratio of 65536, one element per pixel, a move by 8 elements is 2048 index units or 8
    // pixels: one cell of that width. A move by 4 elements ends inside a cell and gives 0.
    if (delta == 0 || ratio <= 0 || ratio % 256 != 0 || (delta * 256) % ratio != 0) return 0;
    const int64_t pixels = delta * 256 / ratio;
    const int cw = cell_w(g.window);
    // A move by the full width or more leaves no column worth keeping.
    if (pixels % cw != 0 || std::abs(pixels / cw) >= columns) return 0;
    return int(pixels / cw);
}

// Moves the drawn cell columns left by `shift` (right when negative) with
// their done flags; the uncovered columns are cleared and undone. The grid
// marks follow the new scale's column tags.
void move_columns(graph_window_state& g, int shift, int columns, int lines) {
    window_record* w = g.window;
    const size_t cell = size_t(w->graphic_cell_size);
    auto move = [&](int to, int from) {
        for (int y = 0; y < lines; ++y) {
            uint8_t* d = plot_cell_bytes(w, to, y);
            const uint8_t* s = plot_cell_bytes(w, from, y);
            if (!d || !s) continue;
            std::memcpy(d, s, cell);
            w->cells[plot_cell_index(w, to, y)] = w->cells[plot_cell_index(w, from, y)];
            const uint8_t row = y < graph_lines_max ? g.row_tags[y] : 0;
            const uint8_t col = to <= graph_columns_max ? g.column_tags[to] : 0;
            // The mark copied with the cell belongs to its old place, so it is rebuilt from the
            // new tags, which index_scale must have set before.
            d[cell - tag_offset_from_end + grid_tag] = row && col ? uint8_t(col | (row << 4)) : 0;
        }
        g.done[to] = g.done[from];
    };
    if (shift > 0) {
        // Copies in the direction of the move, left to right here and right to left below, so that
        // no source column is overwritten before it is read.
        for (int c = 0; c + shift < columns; ++c) move(c, c + shift);
        for (int c = columns - shift; c < columns; ++c) {
            clear_column(g, c, lines);
            g.done[c] = 0;
        }
    } else {
        for (int c = columns - 1; c + shift >= 0; --c) move(c, c + shift);
        for (int c = 0; c < -shift; ++c) {
            clear_column(g, c, lines);
            g.done[c] = 0;
        }
    }
    // The uncovered columns are still to be plotted; left at complete, the state would next be
    // taken for a finished plot due for a refresh.
    if (g.completion == gc_complete) g.completion = gc_partial;
    w->update_flags |= wu_redraw;
}

// What the index and XY draws share before plotting: the scales when asked,
// a cleared plot on a full redraw or a changed size, drawn columns moved
// on a small scroll, the periodic refresh.
void prepare_draw(graph_window_state& g, int columns, int lines) {
    window_record* w = g.window;
    if (columns != g.drawn_columns || lines != g.drawn_lines) g.full_pending = true;
    if (g.xy == gx_index && g.zoom_code != g.drawn_zoom) g.full_pending = true;
    int shift = 0;
    if (g.xy == gx_index && g.first_index != g.drawn_first_index && !g.full_pending) {
        // After a reset no drawn columns are worth moving, so a scroll then leads to a full
        // redraw.
        shift = g.completion == gc_reset ? 0 : moved_cells(g, columns);
        if (shift == 0) g.full_pending = true;
        else g.scale_pending = true;
    }
    // Taken before the flags are cleared below: a draw made for new scales or a full redraw must
    // not also start a refresh.
    const bool changed = g.full_pending || g.scale_pending;
    if (g.full_pending) g.scale_pending = true;
    if (g.scale_pending) {
        const int W = columns * cell_w(w), H = lines * cell_h(w);
        const chart_value_axis v = axis_of(g, g.vertical);
        tchart_draw_scale_a(w, v, H);
        tchart_draw_scale_b(w, v, g.row_tags, lines);
        header_frame(w);
        if (g.xy == gx_index) {
            // The horizontal bar in cell columns of the whole array.
            const int64_t total = graph_index_to_pixel(g, g.last_index + 256) + graph_zoom_div(g.zoom_code, g.first_index);
            w->content_width = int32_t(std::clamp<int64_t>(total / cell_w(w) + 1, 1, INT32_MAX));
            w->view.scroll_col =
                int32_t(std::clamp<int64_t>(graph_zoom_div(g.zoom_code, g.first_index) / cell_w(w), 0, INT32_MAX));
            index_scale(g, columns);
        } else {
            const chart_value_axis h = axis_of(g, g.horizontal);
            tchart_hscale_scroll_update(w, h, W);
            clear_header(w);
            tchart_hscale_draw(w, h, g.column_tags, columns);
        }
        g.scale_pending = false;
    }
    if (g.full_pending) {
        graph_reset(g);
        // The whole plot is blanked right here, so plotting need not clear column by column.
        g.clear_first = false;
        clear_plot(g);
        g.full_pending = false;
    } else if (shift) {
        move_columns(g, shift, columns, lines);
    } else if (!changed && g.completion == gc_complete) {
        // A periodic refresh: recomputed column by column, not blanked.
        graph_reset(g);
        g.clear_first = true;
    }
    g.drawn_columns = columns;
    g.drawn_lines = lines;
    g.drawn_zoom = g.zoom_code;
    g.drawn_first_index = g.first_index;
}

void finish_draw(graph_window_state& g, int columns, int lines) {
    // Comes after plotting, since clearing or moving a cell also clears or moves its tag bytes.
    draw_cursors(g, columns, lines);
    g.blink ^= 0x80;
    win_graphic_touch(g.window);
    settle_output(g.window);
}

void graph_close(window_record* w) {
    graph_window_state* g = priv_of(w);
    if (!g) return;
    *static_cast<graph_window_state**>(w->priv) = nullptr;
    data_window_release(g->data->graph_windows, g);
}

}  // namespace

// Turns pixels into index units. The code counts sixteenths of an octave: its upper part is a
// power of two, its low four bits the step in between. Code 64 gives 16 units per pixel, code 72
// gives 24, code 80 gives 32. Below 64 the step is reduced to quarters, so code 56 gives 12.
int64_t graph_zoom_mul(int code, int64_t v) {
    const int e = code / 16;
    if ((code & 15) == 0) return v * (int64_t(1) << e);
    if (code < 64) return (v * (4 + ((code >> 2) & 3))) * (int64_t(1) << std::max(e - 2, 0));
    return (v * (16 + (code & 15))) * (int64_t(1) << (e - 4));
}

// Counterpart of graph_zoom_mul, with the fraction dropped: at code 72, 48 units give 48 * 16 / 24
// = 32, shifted right by 4 to pixel 2. Negative distances are valid and stand for elements left of
// the plot.
int64_t graph_zoom_div(int code, int64_t v) {
    const int e = code / 16;
    if ((code & 15) == 0) return v >> e;
    if (code < 64) return ((v * 4) / (4 + ((code >> 2) & 3))) >> e;
    return ((v * 16) / (16 + (code & 15))) >> e;
}

int64_t graph_index_to_pixel(const graph_window_state& g, int64_t index) {
    return graph_zoom_div(g.zoom_code, index - g.first_index);
}

int64_t graph_pixel_to_index(const graph_window_state& g, int x) {
    return g.first_index + int64_t(x) * g.zoom_ratio / 256;
}

int graph_plot_width(const window_record* w) { return visible_columns(w) * cell_w(w); }
int graph_plot_height(const window_record* w) { return visible_lines(w) * cell_h(w); }

fp_value graph_decode_element(const graph_window_state& g, const uint8_t* b, int order) {
    fp_value v;
    const int n = g.element_size;
    // Floats and integers share the byte order rule: a nonzero order means the least significant
    // byte comes first in memory.
    if (g.format & gf_float) {
        // The decoders take the bytes least significant first.
        uint8_t raw[16] = {};
        const int size = std::min(n, 16);
        for (int i = 0; i < size; ++i) raw[i] = b[order ? i : size - 1 - i];
        float_decode_format(v, int(g.format & 0xFF), raw);
    } else {
        uint64_t u = 0;
        int bits = 8;
        auto assemble = [&](int count) {
            uint64_t r = 0;
            for (int i = 0; i < count; ++i) r |= uint64_t(b[order ? i : count - 1 - i]) << (8 * i);
            return r;
        };
        switch (n) {
            case 2:
            case 3:
            case 4:
            case 6:
            case 8:
                u = assemble(n);
                bits = n == 8 ? 64 : 8 * n;
                break;
            // Sizes not listed above are read as a single byte, matching the default of 8 bits.
            default: u = b[0]; break;
        }
        if (g.is_signed) {
            // Extends the sign by shifting the top bit of the element to bit 63 and back: the
            // 3-byte value 0xFFFFFE becomes -2.
            const int64_t s = bits >= 64 ? int64_t(u) : int64_t(u << (64 - bits)) >> (64 - bits);
            v = fp_from_i64(s);
        } else {
            v = fp_from_u64(u);
        }
    }
    // For a log graph the logarithm replaces the value here, so extremes, offset and rows are all
    // in decades. Zero becomes minus infinity, a negative value becomes 0.
    if (g.log) {
        if (fp_is_zero(v)) v = fp_negate(fp_inf);
        else if (float_is_negative(v)) v = fp_zero;
        else v = fp_log10(v);
    }
    return v;
}

// Row 0 is at the top, so larger values get smaller rows, and one row stands for 2^exponent. With
// H = 256, offset -128 and exponent 0, the value -128 lands on row 255 and 0 on row 127. The
// result is not clipped.
fp_value graph_value_row(const graph_window_state& g, fp_value v, int H) {
    const fp_value q = fp_ldexp(minus(v, g.vertical.offset), -g.vertical.exponent);
    return minus(fp_from_i32(H - 1), q);
}
// Inverse of graph_value_row for whole rows; both must be given the same H.
fp_value graph_row_value(const graph_window_state& g, int row, int H) {
    return fp_add(g.vertical.offset, fp_ldexp(fp_from_i32(H - 1 - row), g.vertical.exponent));
}
fp_value graph_value_column(const graph_window_state& g, fp_value v) {
    return fp_ldexp(minus(v, g.horizontal.offset), -g.horizontal.exponent);
}
fp_value graph_column_value(const graph_window_state& g, int column) {
    return fp_add(g.horizontal.offset, fp_ldexp(fp_from_i32(column), g.horizontal.exponent));
}

graph_window_state* graph_state_of(window_record* w) {
    // A graph window is known by its draw function, so the private storage of other kinds of
    // window is never read as a graph's.
    if (!w || (w->on_draw != graph_draw_index && w->on_draw != graph_draw_xy)) return nullptr;
    return priv_of(w);
}

void graph_reset(graph_window_state& g) {
    reset_extremes(g.vertical);
    reset_extremes(g.horizontal);
    // In the reset state the done flags are already zero, so repeated calls only renew the
    // extremes and do not ask for another redraw.
    if (g.completion != gc_reset) {
        std::memset(g.done, 0, sizeof g.done);
        g.drawn_cursor_x = g.drawn_cursor_y = -1;
        g.completion = gc_reset;
        if (g.window) g.window->update_flags |= wu_redraw;
    }
}

void graph_full_redraw(graph_window_state& g) {
    g.full_pending = true;
    g.scale_pending = true;
    if (g.window) g.window->update_flags |= wu_redraw;
}

// Code and ratio describe the same zoom and have to change together. Dropping the fit request also
// keeps the fit made on the first draw from being repeated.
void graph_zoom_reset(graph_window_state& g) {
    g.zoom_code = graph_zoom_first;
    g.zoom_ratio = graph_zoom_ratio(g.zoom_code);
    g.fit_on_first_draw = false;
}

void graph_zoom_full(graph_window_state& g) {
    if (g.xy != gx_index) {
        graph_value_zoom_full(g, false);
        return;
    }
    g.x_selection = false;
    g.first_index = 0;
    graph_zoom_reset(g);
    const int64_t W = graph_plot_width(g.window);
    // Zooms out step by step until the plot's width covers the last index: 640 pixels at a ratio
    // of 65536 span 163840 units, or 640 elements. It ends at the last code even if the array is
    // longer.
    while (g.zoom_code < graph_zoom_full_last && W * g.zoom_ratio / 256 < g.last_index) {
        ++g.zoom_code;
        g.zoom_ratio = graph_zoom_ratio(g.zoom_code);
    }
    win_mark_all_changed();
    graph_full_redraw(g);
}

int graph_draw_index(window_record* w) {
    graph_window_state* gp = priv_of(w);
    if (!gp) return 1;
    graph_window_state& g = *gp;
    // The fit waits for the first draw because it depends on the width the plot has by then.
    if (g.fit_on_first_draw) graph_zoom_full(g);
    const int columns = visible_columns(w), lines = visible_lines(w);
    const int cw = cell_w(w), W = columns * cw;
    if (g.centre_pending) {
        // Puts the wanted index in the middle. For element 1000, index 256000, with 640 pixels at
        // one element per pixel, 81920 units are taken off and the view starts at element 680.
        // Near the array's start the view stays at 0.
        const int64_t first = g.centre_index - (int64_t(W / 2) * g.zoom_ratio) / 256;
        g.first_index = std::max<int64_t>(first, 0);
        g.centre_pending = false;
        graph_full_redraw(g);
    }
    prepare_draw(g, columns, lines);
    // One call works on the first run of unfinished columns only. After a scroll, finished columns
    // can lie on either side of such a run.
    int c0 = 0;
    while (c0 < columns && g.done[c0]) ++c0;
    if (c0 < columns) {
        int c1 = c0;
        while (c1 < columns && !g.done[c1]) ++c1;
        const int n = plot_columns(g, c0, c1, lines);
        if (n < 0) {
            show_read_error(g);
            return 1;
        }
        for (int c = c0; c < c0 + n && c < columns; ++c) g.done[c] = 1;
        bool all = true;
        for (int c = 0; c < columns; ++c) all = all && g.done[c];
        g.completion = all ? gc_complete : gc_partial;
    } else {
        g.completion = gc_complete;
    }
    finish_draw(g, columns, lines);
    // The result is 1 when the plot is finished and -1 when columns remain; the second redraw flag
    // then asks for another call.
    if (g.completion == gc_complete) return 1;
    w->update_flags |= wu_redraw2;
    return -1;
}

int graph_draw_xy(window_record* w) {
    graph_window_state* gp = priv_of(w);
    if (!gp) return 1;
    graph_window_state& g = *gp;
    const int columns = visible_columns(w), lines = visible_lines(w);
    prepare_draw(g, columns, lines);
    // A plot that is already complete is not read again; the draw then renews just the scales, if
    // pending, and the cursors.
    if (g.completion == gc_reset) {
        if (g.clear_first) clear_plot(g);
        if (plot_xy(g, columns, lines) < 0) {
            show_read_error(g);
            return 1;
        }
        g.completion = gc_complete;
    }
    finish_draw(g, columns, lines);
    return 1;
}

window_record* graph_open(data_state& st, debugger_state& d, const graph_request& r) {
    const bool planes3 = r.traces > 1 && r.xy == gx_index;
    const uint32_t flags = wo_reuse | wo_graphic_big | (planes3 ? uint32_t(wo_graphic_60) : 0u);
    window_record* w = win_open(flags, fixed_columns, fixed_lines, 0, header_lines, sizeof(graph_window_state*));
    if (!w) return nullptr;
    // The list owns the state through a pointer, so its address stays the same when the list
    // grows. The state in turn keeps plain pointers to the data state and the debugger, which must
    // outlive it.
    st.graph_windows.push_back(std::make_unique<graph_window_state>());
    graph_window_state* g = st.graph_windows.back().get();
    *static_cast<graph_window_state**>(w->priv) = g;
    g->data = &st;
    g->debugger = &d;
    g->window = w;
    g->format = r.format & 0xFFF;
    g->element_size = std::clamp(r.element_size, 1, 16);
    g->stride = std::max<uint32_t>(r.stride, 1);
    const bool is_float = (g->format & gf_float) != 0;
    g->bits = is_float ? 0 : g->element_size * 8;
    g->is_signed = !is_float && (g->format & 0xFF) == gf_signed;
    g->decimal = !is_float && ((g->format & 0xFF) == gf_signed || (g->format & 0xFF) == gf_unsigned);
    g->log = r.log;
    g->xy = r.xy;
    g->kind = r.variable ? graph_kind_var : graph_kind_data;
    // The vertical scale: a sixteenth of a decade per row for LOG, the whole
    // type in 256 rows for integers, one unit a row for floats.
    const int ch = cell_h(w), cw = cell_w(w);
    graph_axis& v = g->vertical;
    if (g->log) {
        v.exponent = -4;
    } else if (g->bits > 0) {
        v.exponent = g->bits - 8;
        w->content_height = (256 + ch - 1) / ch;
        if (g->xy != gx_index) w->content_width = (256 + cw - 1) / cw;
        // The bottom row stands for the lowest value of the type: for signed 16-bit elements the
        // offset is -32768 at 256 per row, so 0 lies 128 rows above the bottom.
        if (g->is_signed) v.offset = fp_negate(fp_ldexp(fp_one, g->bits - 1));
    } else {
        v.exponent = 0;
    }
    if (!fp_is_nan_any(r.scale)) {
        // A requested scale is raised to the next power of two, since axes hold just an exponent:
        // 5 units per row become 8, exponent 3. The search stays within -56 to 56.
        int e = -56;
        while (e < 56 && float_less(fp_ldexp(fp_one, e), fp_abs(r.scale))) ++e;
        v.exponent = e;
        v.offset = r.offset;
    }
    v.span = fp_ldexp(fp_one, v.exponent);
    if (g->xy != gx_index) g->horizontal = v;
    reset_extremes(g->vertical);
    reset_extremes(g->horizontal);
    w->on_draw = g->xy == gx_index ? graph_draw_index : graph_draw_xy;
    w->on_close = graph_close;
    w->kind_bytes[0] = uint8_t(g->kind);
    g->traces = std::clamp(r.traces, 1, graph_traces_max);
    // Trace 0 alone sets the length for all traces. Dividing before multiplying keeps whole
    // elements: offsets 0x100 to 0x10F with stride 4 give 15 / 4 = 3, index 768. An end before the
    // start gives a single element.
    g->last_index = std::max<int64_t>(
        (int64_t(r.ends[0].offset) - int64_t(r.starts[0].offset)) / int64_t(g->stride) * 256, 0);
    for (int t = 0; t < g->traces; ++t) {
        g->starts[t] = r.starts[t];
        resolve_data_address(d, g->starts[t]);
    }
    if (g->xy == gx_index)
        w->content_width = int32_t(std::clamp<int64_t>(graph_zoom_div(graph_zoom_first, g->last_index + 256) / cw + 1,
                                                       1, INT32_MAX));
    header_frame(w);
    graph_zoom_reset(*g);
    // Must follow graph_zoom_reset, which clears this request.
    if (g->xy == gx_index) g->fit_on_first_draw = true;
    g->goto_state = 0;
    // Any state but reset will do here: it makes the graph_reset of the first draw take its full
    // path and clear the done flags.
    g->completion = gc_partial;
    g->clear_first = true;
    g->draw_mode = r.draw_mode;
    graph_full_redraw(*g);
    graph_install_navigation(w, *g);
    // Every plot cell a graphic cell from the start.
    const int cols = std::min<int>(w->buf_width - w->fixed_cols, graph_columns_max);
    const int lines = std::min<int>(w->buf_height - w->fixed_lines, graph_lines_max);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < cols; ++x) w->cells[plot_cell_index(w, x, y)] = plot_cell;
    w->update_flags |= wu_live;
    settle_output(w);
    win_output_done();
    return w;
}

}  // namespace ksx

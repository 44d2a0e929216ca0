/*
 * Opens windows that sample up to three counters or memory values at a fixed period and plot them
 * as curves. profile_open parses the arguments, builds the state and hangs the callbacks on the
 * window record. From then on profile_pre_update takes a sample when one is due and asks for a
 * redraw, and paint computes the display values and draws graph, cursor and axes. Buttons, scroll
 * and window_event change zooms, offsets and cursor for the next paint. The states belong to
 * open_windows; a window record holds a bare pointer, which state_of checks for the callbacks.
 */
#include "traceview/profile/profile_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/graphic_runs.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "trace/analyzer/anahw.h"
#include "trace/trace_methods.h"

namespace ksx {
namespace {

// Eleven characters of value label plus one cell for the axis line.
constexpr int fixed_column = 12;
constexpr window_cell plot_cell = 0xF000;
constexpr window_cell attr_fixed = 0xC400;
constexpr window_cell attr_header = 0xC800;
constexpr window_cell tick_minor_glyph = 0xC815;
constexpr window_cell tick_major_glyph = 0xC816;
// Time counters are divided by this, so that their differences have the same unit as the sample
// interval, microseconds, and their quotient is a plain ratio.
constexpr int64_t ticks_per_us = 12'800;

// The state of one window: the model, where its samples come from, and the sampling schedule. The
// store and the debugger may be null; the sampling functions test for that.
struct profile_window {
    profile_model m;
    trace_store* store = nullptr;
    debugger_state* debugger = nullptr;
    address_value addresses[profile_items_max] = {};
    // The bare offsets of the addresses, in the form the perf services take them.
    uint32_t perf_addresses[profile_items_max] = {};
    // The codes found when the window was opened, kind bits included; source_valid compares them
    // with a new lookup of the names.
    int counter_ids[profile_items_max] = {};
    std::string counter_names[profile_items_max];
    int width_code = 1;
    uint32_t period_us = 100'000;
    // Microsecond times that wrap at 32 bits; compare them only through signed differences.
    uint32_t next_due = 0, last_sample = 0;
    // The time stamp of the last counter sample, on the source's own clock, which need not be the
    // one that next_due uses.
    int64_t previous_stamp = 0;
    // Set while the source is not valid, so that the rings are cleared once and not at every
    // paint.
    bool showing_nothing = false;
    bool read_failed = false;  // a failed read was reported; cleared by the next good one
    // The cursor in graph pixels, -1 before the first click.
    int cursor_x = -1, cursor_y = -1;
    bool full = true;
};

// Holds pointers, not the states themselves, because the window records keep the states' addresses
// and these must survive when the vector grows.
std::vector<std::unique_ptr<profile_window>>& open_windows() {
    static std::vector<std::unique_ptr<profile_window>> v;
    return v;
}

uint32_t now_us() { return profile_sources().now_us ? profile_sources().now_us() : time_us(); }

// Declared early because state_of recognises a profile window by its draw callback.
int paint(window_record* w);

// Null for no window, for a window of another kind and for one whose state close has already
// released, so callers must test the result.
profile_window* state_of(window_record* w) {
    if (!w || w->on_draw != paint || !w->priv) return nullptr;
    return *static_cast<profile_window**>(w->priv);
}

int cell_w(const window_record* w) { return std::max(plot_geometry_of(w).w, 1); }
// At least 1, because rows and cursor positions are divided by it.
int cell_h(const window_record* w) { return std::max(plot_geometry_of(w).h, 1); }
// The visible columns beside the fixed ones, limited to what the buffer holds. A view that shows
// none yet falls back to the buffer's width, and the result is at least 1 so that the graph is
// never empty.
int graph_columns(const window_record* w) {
    const int shown = w->view.width - w->view.fixed_cols_shown;
    return std::max(shown > 0 ? std::min<int>(shown, w->buf_width - w->fixed_cols) : w->buf_width - w->fixed_cols, 1);
}
int graph_lines(const window_record* w) {
    const int shown = w->view.height - w->view.fixed_lines_shown;
    return std::max(shown > 0 ? std::min<int>(shown, w->buf_height - w->fixed_lines) : w->buf_height - w->fixed_lines,
                    1);
}

// Each text is exactly 10 characters long, since draw_value_axis writes that many without
// measuring.
const char* caption(const profile_window& p) {
    switch (p.m.source) {
        case pfs_count: return "events/sec";
        case pfs_analyzer: return p.m.ratio ? "     ratio" : "events/sec";
        case pfs_perf: return "     ratio";
        default: return "     value";
    }
}

anahw_state* analyzer_of(profile_window& p) { return p.store ? &p.store->analyzer.hw : nullptr; }

// The counter's code: its index with 0x100 (events) or 0x200 (time); 0 for
// an unknown name.
int counter_code(anahw_state& a, const std::string& name) { return trace_counter_code(a, name); }

// Tells whether the source still delivers what the window was opened for. Memory is accepted
// without a test: a failed read shows up as a gap in the curve instead.
bool source_valid(profile_window& p) {
    const profile_services& sv = profile_sources();
    switch (p.m.source) {
        case pfs_count: return sv.counter_present && sv.counter_present();
        case pfs_analyzer: {
            anahw_state* a = analyzer_of(p);
            if (!a) return false;
            // A name that now leads to another index or kind would continue the curve with a
            // different counter, so one mismatch makes the whole window invalid.
            for (int i = 0; i < p.m.items; ++i)
                if (counter_code(*a, p.counter_names[i]) != p.counter_ids[i]) return false;
            return true;
        }
        case pfs_perf:
            return sv.perf_matches && sv.perf_matches(sv.perf, p.perf_addresses, p.m.items) != 0;
        default: return true;
    }
}

uint32_t read_memory_value(profile_window& p, const address_value& a, bool* ok) {
    uint32_t v = 0;
    int r = 1;
    if (!p.debugger) {
        *ok = false;
        return 0;
    }
    switch (p.width_code) {
        case 0: v = 0; break;
        case 2: r = mem_read_u16(*p.debugger, a, &v); break;
        case 4: r = mem_read_u32(*p.debugger, a, &v); break;
        default: r = mem_read_u8(*p.debugger, a, &v); break;
    }
    *ok = r == 1;
    return v;
}

// One sample of every item (nothing while on hold).
void take_sample(profile_window& p) {
    // Leaving before the source is read keeps previous_stamp as it was. The first sample after a
    // hold then has both its count and its interval spanning the pause, which gives the average
    // rate over it.
    if (p.m.hold) return;
    profile_sample s[profile_items_max];
    const profile_services& sv = profile_sources();
    uint64_t values[profile_items_max] = {};
    int64_t stamp = 0;
    switch (p.m.source) {
        case pfs_data: {
            // With one good and one failing item the flag must stay set, or the message would come
            // back at every sample.
            bool all_read = true;
            for (int i = 0; i < p.m.items; ++i) {
                bool ok = false;
                s[i].value = read_memory_value(p, p.addresses[i], &ok);
                s[i].second = ok ? 1 : 0;
                all_read = all_read && ok;
                if (ok || p.read_failed || !p.debugger) continue;
                // Said once, not at every sample: a running target is read
                // only through the run-time access class.
                p.read_failed = true;
                if (p.debugger->target.run_state != run_stopped && !(p.addresses[i].mode & acc_runtime))
                    msg_show_warning("#emu_readrun");
                else
                    emu_error_report(*p.debugger);
            }
            if (all_read) p.read_failed = false;
            // Stored even when reads failed: the slot must advance, or later samples would sit at
            // the wrong time on the axis.
            profile_store(p.m, s);
            return;
        }
        case pfs_count:
            if (!sv.counter_read) return;
            values[0] = sv.counter_read(&stamp);
            break;
        case pfs_analyzer: {
            anahw_state* a = analyzer_of(p);
            if (!a) return;
            uint64_t t = 0;
            trace_counter_value(*a, 0, &t);
            stamp = int64_t(now_us());
            for (int i = 0; i < p.m.items; ++i) {
                uint64_t v = 0;
                // The low byte is the counter's index; the kind bits above it are not part of it.
                const uint64_t r = trace_counter_value(*a, p.counter_ids[i] & 0xFF, &v);
                // The low 32 bits of the result tell the kind. Only times are converted, for
                // example 1,280,000 ticks to 100 microseconds; event counts stay as they are.
                if (int(uint32_t(r)) == ack_time) v /= ticks_per_us;
                values[i] = v;
            }
            break;
        }
        case pfs_perf: {
            uint64_t st = 0;
            // On failure nothing is stored and previous_stamp stays, so the next good sample
            // covers the longer interval.
            if (!sv.perf_values || sv.perf_values(sv.perf, p.perf_addresses, p.m.items, values, &st) < 0) return;
            for (int i = 0; i < p.m.items; ++i) values[i] /= ticks_per_us;
            stamp = int64_t(st / ticks_per_us);
            break;
        }
        default: return;
    }
    // Cut to 32 bits, the difference is right across a wrap of the clock: from 0xFFFFFF00 to 0x100
    // it is 512. The very first interval counts from 0 and means nothing, but no rate is computed
    // from it, because that sample has no valid predecessor.
    const uint32_t dt = uint32_t(stamp - p.previous_stamp);
    p.previous_stamp = stamp;
    for (int i = 0; i < p.m.items; ++i) {
        // The low 32 bits are enough, since profile_compute_values takes differences modulo 2^32.
        s[i].value = uint32_t(values[i]);
        s[i].second = dt;
    }
    profile_store(p.m, s);
}

// What plot_segment needs besides the coordinates: the window and the index of the graph's first
// cell.
struct plot_context {
    window_record* w;
    int base;
};

void plot_segment(void* ctx, int x, int y0, int y1) {
    auto* c = static_cast<plot_context*>(ctx);
    // The curve may rise or fall from one sample to the next, so the two rows are put in order
    // first.
    plot_vline(c->w, x, std::min(y0, y1), std::max(y0, y1), c->base);
}

// Resets both the cell codes and the pixel data behind them; without the second step the old curve
// would remain under the new one.
void clear_graph(window_record* w, int columns, int lines) {
    const int base = plot_base(w);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < columns; ++x) {
            const size_t i = size_t(base) + size_t(y) * size_t(w->buf_width) + size_t(x);
            // The requested area may reach past the allocated cells; those positions are skipped.
            if (i >= w->cell_count()) continue;
            w->cells[i] = plot_cell;
            if (w->graphic_data[0]) std::memset(w->graphic_data[0] + i * size_t(w->graphic_cell_size), 0,
                                                size_t(w->graphic_cell_size));
        }
}

// The sample distance from the newest sample at pixel column x.
int64_t sample_at_pixel(const profile_model& m, int x, int width) {
    // The inverse of the column computation in profile_plot_item. With zoom 0, width 800 and the
    // time offset at 1024 * 256, left is 57,344: x = 0 gives 224 - 1024 = -800 and x = 799 gives
    // -1, the newest sample.
    const int ppx = 1 << -std::clamp(m.time_zoom, -4, 0);
    const int64_t visible = width / ppx;
    const int64_t left = m.time_offset - visible * 256;
    return (left + int64_t(x) * 256 / ppx) / 256 - profile_ring;
}

// Writes the header line: each column looks for the first sample in its range that is a multiple
// of the minor spacing and gets a tick, or a tick with a label for a major one. It also blanks the
// corner that draw_value_axis then fills with the caption, so it has to run first.
void draw_time_axis(window_record* w, const profile_model& m, int columns) {
    const int cw = cell_w(w);
    const int width = columns * cw;
    int minor = 0, major = 0;
    profile_time_ticks(m.time_zoom, cw, &minor, &major);
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    win_clear_to_eol(attr_header | ' ');
    int next_free = 0;
    for (int c = 0; c < columns; ++c) {
        const int64_t s0 = sample_at_pixel(m, c * cw, width), s1 = sample_at_pixel(m, (c + 1) * cw, width);
        // When a sample is wider than a column, both ends can be the same sample and the range is
        // empty; the second condition still tests that sample once.
        for (int64_t s = s0; s < s1 || (s == s0 && s0 == s1); ++s) {
            if (s % minor != 0) {
                if (s0 == s1) break;
                continue;
            }
            const bool is_major = s % major == 0;
            out_position(c, 0);
            if (is_major && c >= next_free) {
                // A sample distance times the period factor is in tenths of a second: -100 at
                // factor 1 gives "-10.0s", at factor 10 "-100.0s".
                const std::string label = profile_seconds(s * m.period_factor);
                out_cell(tick_major_glyph);
                out_attribute(attr_header);
                out_text(label.data(), int(label.size()));
                // Ticks and labels before this column are dropped, so that they do not overwrite
                // the label just written. A label of 6 characters at column 3 keeps the columns up
                // to 9.
                next_free = c + 1 + int(label.size());
            } else if (c >= next_free) {
                out_cell(is_major ? tick_major_glyph : tick_minor_glyph);
            }
            break;
        }
    }
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%-11s", "");
    out_text(text, 11);
}

// Clears the fixed columns, draws the axis line and writes a label at each multiple of the step
// between the lowest and highest visible value.
void draw_value_axis(window_record* w, const profile_window& p, int lines) {
    const profile_model& m = p.m;
    const int ch = cell_h(w);
    const int height = lines * ch;
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_fixed);
    for (int y = 0; y < lines; ++y) {
        out_position(0, w->view.scroll_line + y);
        win_fill_chars(' ', fixed_column - 1);
        out_cell(attr_fixed | 0x10);
    }
    const int64_t step = profile_value_step(m.value_zoom, ch);
    const int shift = m.value_zoom + 8;
    const int64_t top = ((int64_t(height) << shift) - m.value_offset) / 256;
    const int64_t bottom = -m.value_offset / 256;
    // The first multiple of the step not below the bottom. Division truncates towards zero, so
    // only positive values need rounding up: with step 50, 130 gives 150 and -130 gives -100.
    int64_t first = bottom >= 0 ? (bottom + step - 1) / step * step : bottom / step * step;
    // The second condition bounds the loop to 201 labels.
    for (int64_t v = first; v <= top && v - first <= step * 200; v += step) {
        const int row = profile_row(m, v * 256, height);
        const int line = row / ch;
        if (line < 0 || line >= lines) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%10lld%c", static_cast<long long>(v), m.ratio ? '%' : '.');
        out_position(0, w->view.scroll_line + line);
        out_text(text, 11);
    }
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(caption(p), 10);
}

// The draw callback. The order matters: the zoom step requested by the previous plot comes first,
// then the display values, the curves and the next request, and the cursor lines last so that they
// lie on top.
int paint(window_record* w) {
    profile_window* pp = state_of(w);
    if (!pp) return 0;
    profile_window& p = *pp;
    profile_model& m = p.m;
    const int columns = graph_columns(w), lines = graph_lines(w);
    if (!source_valid(p)) {
        // The old samples must not reappear joined to new ones once the source is valid again.
        if (!p.showing_nothing) profile_clear_rings(m);
        p.showing_nothing = true;
        clear_graph(w, columns, lines);
        win_graphic_touch(w);
        return 1;
    }
    p.showing_nothing = false;
    // profile_value_zoom switches autoscale off, as for a zoom by hand, so it is switched on again
    // here; otherwise automatic scaling would end after one step.
    if (m.autoscale_request == 2) profile_value_zoom(m, 1), m.autoscale = true;
    else if (m.autoscale_request == 3) profile_value_zoom(m, -1), m.autoscale = true;
    m.autoscale_request = 0;
    // Without a new sample the display values are still right, and zooming or scrolling only
    // changes how they are plotted.
    if (m.computed_slot != m.write_slot || p.full) profile_compute_values(m);
    p.full = false;
    clear_graph(w, columns, lines);
    const int width = columns * cell_w(w), height = lines * cell_h(w);
    plot_context ctx{w, plot_base(w)};
    int result = 0;
    for (int i = 0; i < m.items; ++i)
        result = std::max(result, profile_plot_item(m, i, width, height, plot_segment, &ctx));
    // The result is the highest of all items, so the tallest curve decides about the next zoom
    // step.
    profile_autoscale(m, result);
    if (p.cursor_x >= 0 && p.cursor_x < width) plot_vline(w, p.cursor_x, 0, height - 1, ctx.base);
    // The horizontal line is given as a pixel row inside a cell, with the base moved down to the
    // line of cells that contains the cursor.
    if (p.cursor_y >= 0 && p.cursor_y < height) plot_hline(w, p.cursor_y % cell_h(w), 0, width - 1,
                                                           ctx.base + (p.cursor_y / cell_h(w)) * w->buf_width);
    win_graphic_touch(w);
    draw_time_axis(w, m, columns);
    draw_value_axis(w, p, lines);
    w->content_width = columns;
    w->content_height = lines;
    return 1;
}

// Turns a scroll distance in cells into changes of the time and value offsets, and clears the
// distance once it is used. Windows without a profile state get the normal scrolling.
int scroll(window_record* w) {
    profile_window* p = state_of(w);
    if (!p) return win_scroll_by(w);
    profile_model& m = p->m;
    const int ppx = 1 << -std::clamp(m.time_zoom, -4, 0);
    // Three columns of 8 pixels at 4 pixels per sample move by 3 * 8 * 256 / 4 = 1,536, that is 6
    // samples. The upper limit puts the newest sample at the right edge.
    m.time_offset = std::clamp<int64_t>(m.time_offset + int64_t(w->scroll_dx) * cell_w(w) * 256 / ppx, 0,
                                        int64_t(profile_ring) * 256);
    // The product is formed before the shift: one line of 16 pixels at zoom 0 is 16 << 8 = 4,096,
    // or 16 value units.
    m.value_offset -= int64_t(w->scroll_dy) * cell_h(w) << (m.value_zoom + 8);
    if (m.value_offset != 0) m.autoscale = false;
    w->scroll_dx = w->scroll_dy = 0;
    w->update_flags |= wu_redraw;
    return 2;
}

int window_event(window_record* w, int code) {
    profile_window* p = state_of(w);
    if (!p || code != 2) return 0;
    const window_ops_state& ms = mouse();
    // Positions over the header or the value labels come out negative and are ignored. Otherwise
    // cell and remainder give the pixel: column 5 of 8-pixel cells with remainder 3 is x = 43.
    const int column = ms.column - w->view.fixed_cols_shown, line = ms.line - w->view.fixed_lines_shown;
    if (column < 0 || line < 0) return 0;
    p->cursor_x = column * cell_w(w) + ms.rem_x;
    p->cursor_y = line * cell_h(w) + ms.rem_y;
    w->update_flags |= wu_redraw;
    return 1;
}

void status_line(window_record* w) {
    const std::string t = profile_status_text(w);
    out_text(t.data(), int(t.size()));
}

// Finds the owner by address and destroys the state, then clears the window's pointer so that
// state_of returns null from here on.
void close(window_record* w) {
    profile_window* p = state_of(w);
    std::erase_if(open_windows(), [p](const auto& o) { return o.get() == p; });
    *static_cast<profile_window**>(w->priv) = nullptr;
}

// Null when the current window is not a profile window; the buttons then do nothing.
profile_window* current_profile() { return state_of(windows().current); }

void redraw_current() {
    if (windows().current) windows().current->update_flags |= wu_redraw | wu_full_redraw;
}
void hold_button(const cmd_call&) {
    if (profile_window* p = current_profile()) p->m.hold = !p->m.hold, redraw_current();
}
// Zooming in counts down, because the zoom is a negative exponent: from 0 to -1 a sample grows
// from one pixel to two.
void time_in_button(const cmd_call&) {
    if (profile_window* p = current_profile()) profile_time_zoom(p->m, -1), redraw_current();
}
void time_out_button(const cmd_call&) {
    if (profile_window* p = current_profile()) profile_time_zoom(p->m, 1), redraw_current();
}
// One step down halves the value units per pixel, so the curve gets twice as high.
void value_in_button(const cmd_call&) {
    if (profile_window* p = current_profile()) profile_value_zoom(p->m, -1), redraw_current();
}
void value_out_button(const cmd_call&) {
    if (profile_window* p = current_profile()) profile_value_zoom(p->m, 1), redraw_current();
}
void auto_button(const cmd_call&) {
    if (profile_window* p = current_profile()) {
        p->m.autoscale = true;
        // Automatic scaling starts from a graph whose bottom is the value 0.
        p->m.value_offset = 0;
        redraw_current();
    }
}
void count_setup(const cmd_call&) { cmd_execute_in_window_device("Count"); }
void analyzer_setup(const cmd_call&) { cmd_execute_in_window_device("Analyzer"); }
void perf_setup(const cmd_call&) { cmd_execute_in_window_device("PERF"); }

// The buttons common to the four tables. The list has no comma at its end, so the table must write
// one after it.
#define PROFILE_ZOOM_BUTTONS                                 \
    cmd_menu("[:off]Hold", "", hold_button),                 \
        cmd_menu("[:zoomin]In", "", time_in_button),         \
        cmd_menu("[:zoomout]Out", "", time_out_button),      \
        cmd_menu("[:zoominx]In", "", value_in_button),       \
        cmd_menu("[:zoomoutx]Out", "", value_out_button),    \
        cmd_menu("[:zoomfullx]Auto", "", auto_button)

// A period argument: exactly 100 ms, 1 s, 10 s or 100 s.
int period_factor_of(int64_t ticks) {
    const int f = profile_period_factor(ticks);
    if (!f) raise_cmd_error_at_element("##cbf_invval");
    return f;
}

// The optional scale: the value zoom it starts at (0 .. 19).
int zoom_of_scale(int64_t scale) {
    // The smallest zoom whose power of two reaches the scale: 100 gives 7 (128). A scale of 1 or
    // less gives 0, one above 2^19 gives 19.
    int z = 0;
    while (z < 19 && (int64_t(1) << z) < scale) ++z;
    return z;
}

// Whether the next argument is a time (a number with a unit: "1.s",
// "100.ms").
bool next_is_time() {
    // Only looks ahead: past the blanks the scan position stays, so that the argument parser can
    // still read the word. The test is a leading digit and a final "s", which a plain number such
    // as 1000 does not have.
    interp_state& ip = interp();
    skip_blanks();
    int i = ip.scan;
    if (!std::isdigit(static_cast<unsigned char>(ip.buffer[i]))) return false;
    while (ip.buffer[i] && !std::isspace(static_cast<unsigned char>(ip.buffer[i])) && ip.buffer[i] != '/') ++i;
    return i > ip.scan && std::tolower(static_cast<unsigned char>(ip.buffer[i - 1])) == 's';
}

// Reads "%" and a width word (Byte, Word, Long); the width code.
int read_format() {
    interp_state& ip = interp();
    // The caller has seen the "%" at the scan position; step over it.
    ++ip.scan;
    std::string word;
    while (std::isalnum(static_cast<unsigned char>(ip.buffer[ip.scan])))
        word += char(std::toupper(static_cast<unsigned char>(ip.buffer[ip.scan++])));
    if (word == "B" || word == "BYTE") return 1;
    if (word == "W" || word == "WORD") return 2;
    if (word == "L" || word == "LONG") return 4;
    raise_syntax_error_at_element();
}

}  // namespace

const command_record profile_count_buttons[] = {
    cmd_header(), cmd_menu("[:compound]Setup...", "", count_setup), PROFILE_ZOOM_BUTTONS, cmd_end(),
};
const command_record profile_analyzer_buttons[] = {
    cmd_header(), cmd_menu("[:aconfig]Setup...", "", analyzer_setup), PROFILE_ZOOM_BUTTONS, cmd_end(),
};
const command_record profile_perf_buttons[] = {
    cmd_header(), cmd_menu("[:pconfig]Setup...", "", perf_setup), PROFILE_ZOOM_BUTTONS, cmd_end(),
};
const command_record profile_data_buttons[] = {
    cmd_header(),
    PROFILE_ZOOM_BUTTONS,
    cmd_end(),
};

// One set of services shared by all profile windows. Entries may be null, so test one before
// calling it.
profile_services& profile_sources() {
    static profile_services s;
    return s;
}

// The model is part of the window's state, so the pointer must not be kept beyond the life of that
// state.
profile_model* profile_model_of(window_record* w) {
    profile_window* p = state_of(w);
    return p ? &p->m : nullptr;
}

void profile_pre_update(window_record* w) {
    profile_window* p = state_of(w);
    if (!p) return;
    const profile_services& sv = profile_sources();
    // Polled at every update, not only when a sample is due.
    if (p->m.source == pfs_perf && sv.perf_poll) sv.perf_poll(sv.perf);
    const uint32_t now = now_us();
    // The signed differences stay right when the 32-bit clock wraps. After a stall several samples
    // are due; the second condition keeps more than 10 ms between them instead of taking them all
    // at once.
    if (int32_t(now - p->next_due) > 0 && int32_t(now - p->last_sample) > 10'000) {
        // Advanced by one period and not set to the present time, so delays do not add up. It also
        // advances on hold, when take_sample stores nothing.
        p->next_due += p->period_us;
        take_sample(*p);
        p->last_sample = now;
    }
    // A target that runs only inside the state polls (the simulator) runs
    // no further than the next sample, so the samples keep the period
    // however long a poll may run.
    if (p->debugger && p->debugger->target.run_state != run_stopped) {
        // The clock is read again because taking the sample may have used up time. Microseconds
        // are rounded up to milliseconds: 1,500 ahead gives 2, and an overdue sample gives 0.
        const int32_t ahead = int32_t(p->next_due - now_us());
        p->debugger->run.look_within(*p->debugger, ahead > 0 ? (uint32_t(ahead) + 999) / 1000 : 0);
    }
    w->update_flags |= wu_redraw;
}

std::string profile_status_text(window_record* w) {
    profile_window* p = state_of(w);
    if (!p) return "";
    const profile_model& m = p->m;
    std::string t = "x: ";
    const int width = graph_columns(w) * cell_w(w), height = graph_lines(w) * cell_h(w);
    if (p->cursor_x >= 0) t += profile_seconds(sample_at_pixel(m, p->cursor_x, width) * m.period_factor);
    t += " y: ";
    if (p->cursor_y >= 0) {
        const int shift = m.value_zoom + 8;
        // The inverse of profile_row, giving the highest value that falls in the cursor's row.
        // Height 100, zoom 0, offset 0 and row 89 give (25,600 - 1 - 22,784) / 256 = 10.
        const int64_t v = ((int64_t(height) << shift) - 1 - m.value_offset - (int64_t(p->cursor_y) << shift)) / 256;
        t += std::to_string(v) + ".";
    }
    const int64_t unit = int64_t(1) << (m.value_zoom + 8);
    if (std::llabs(m.value_offset / unit) > 500LL * m.period_factor) t += " inexact";
    t += "  mag-x: ";
    t += profile_time_magnification(m.time_zoom);
    t += "mag-y: ";
    t += profile_value_magnification(m.value_zoom);
    if (m.hold) t += " (hold)";
    if (m.autoscale) t += " (autoscale)";
    return t;
}

// Reads items, period and scale in this order, then opens the window. Until the window exists the
// state belongs to the local pointer, so a preview or a failed win_open leaves no entry in
// open_windows.
void profile_open(int source, trace_store* t, debugger_state* d) {
    auto p = std::make_unique<profile_window>();
    p->store = t;
    p->debugger = d;
    p->m.source = source;
    // For analyzer counters this is decided below, from the kind of the counters named.
    p->m.ratio = source == pfs_perf;
    p->m.period_factor = source == pfs_perf ? 10 : 1;
    int items = 0;
    bool have_period = false;
    int64_t scale = -1;
    if (source == pfs_count) {
        items = 1;
    } else if (source == pfs_analyzer) {
        anahw_state* a = t ? &t->analyzer.hw : nullptr;
        // The counters' names are those of the program loaded now.
        if (a) trace_counters_read(*a);
        interp_state& ip = interp();
        int kind = 0;
        while (items < profile_items_max) {
            skip_blanks();
            const char c = ip.buffer[ip.scan];
            // A digit starts the period or the scale, so it ends the list of names.
            if (!c || c == '/' || std::isdigit(static_cast<unsigned char>(c))) break;
            std::string name;
            while (ip.buffer[ip.scan] && !std::isspace(static_cast<unsigned char>(ip.buffer[ip.scan])) &&
                   name.size() < 9)
                name += char(std::toupper(static_cast<unsigned char>(ip.buffer[ip.scan++])));
            const int code = a ? counter_code(*a, name) : 0;
            const int this_kind = code & 0x300;
            // All items share one axis, percent or events per second, so time and event counters
            // cannot be mixed.
            if (!code || (kind && this_kind != kind)) raise_cmd_error_at_element("##ana_prowc");
            kind = this_kind;
            p->counter_names[items] = name;
            p->counter_ids[items] = code;
            ++items;
        }
        if (!items) raise_cmd_error_at_element("##ana_prowc");
        p->m.ratio = kind == 0x200;
    } else {
        while (items < profile_items_max) {
            // The width may stand before or between the addresses. There is one for the whole
            // window, so the last one given holds for all items.
            if (skip_blanks() == '%' && source == pfs_data) {
                p->width_code = read_format();
                continue;
            }
            // Tested before an address is read, since both can start with a digit. A period ends
            // the list of addresses.
            if (next_is_time()) {
                if (args_value_checked(tm_time) == tm_time) p->m.period_factor = period_factor_of(par_result().value.i);
                have_period = true;
                break;
            }
            const uint32_t flags =
                tm_address | tm_empty | av_address | (source == pfs_perf ? uint32_t(tm_addressrange | av_to_addressrange) : 0u);
            const uint32_t type = args_value_checked(flags);
            if (type == tm_empty) break;
            // Of an address range only the first address is kept.
            address_value a = type == tm_addressrange ? par_result().value.adrr.elemente[0] : par_result().value.adr;
            p->addresses[items] = a;
            p->perf_addresses[items] = a.offset;
            ++items;
        }
        if (!items) raise_cmd_error_at_element("##cbf_serror");
    }
    // Reached with the period still unread after counter names, for the count source, or when the
    // address loop ended at three items.
    if (!have_period && next_is_time() && args_value_checked(tm_time) == tm_time)
        p->m.period_factor = period_factor_of(par_result().value.i);
    if (scale < 0 && (args_value_checked(tm_integer | tm_hex | tm_empty) & (tm_integer | tm_hex)))
        scale = par_result().value.i;
    // In a preview the arguments have been checked, but no window may open.
    if (args_end() == exec_preview) return;
    p->m.items = items;
    // The longest period, 100 s, is 100,000,000 and fits well within the signed differences used
    // for the schedule.
    p->period_us = uint32_t(p->m.period_factor) * 100'000;
    profile_clear_rings(p->m);
    if (scale >= 0) {
        // A scale given by the user has to stay; autoscale would change it after the first plot.
        p->m.autoscale = false;
        p->m.value_zoom = zoom_of_scale(scale);
    }
    const uint32_t now = now_us();
    p->next_due = now;
    // Both conditions in profile_pre_update then hold as soon as the clock moves on, so the first
    // sample does not wait for a whole period.
    p->last_sample = now - 10'000;
    const uint32_t flags = wo_graphic_big | (items > 1 ? 0x20000u : 0u);
    window_record* w = win_open(flags, fixed_column, 1, 0, 1, sizeof(profile_window*));
    if (!w) return;
    open_windows().push_back(std::move(p));
    // The local pointer is empty after the move, so the address is taken from the vector.
    profile_window* pw = open_windows().back().get();
    *static_cast<profile_window**>(w->priv) = pw;
    w->kind_bytes[0] = source == pfs_analyzer ? 67 : 66;
    w->on_draw = paint;
    w->on_prepare = profile_pre_update;
    w->on_scroll = scroll;
    w->on_window_event = window_event;
    w->on_status_text = status_line;
    w->on_close = close;
    w->buttons = source == pfs_count      ? profile_count_buttons
                 : source == pfs_analyzer ? profile_analyzer_buttons
                 : source == pfs_perf     ? profile_perf_buttons
                                          : profile_data_buttons;
    w->update_flags |= wu_live | wu_full_redraw;
    // The pointer in priv and on_draw must be set by now; without them state_of returns null and
    // nothing is drawn.
    paint(w);
    win_output_done();
}

void analyzer_profile_command(trace_store& t, const cmd_call&) { profile_open(pfs_analyzer, &t, t.debugger); }

void profile_windows_reset() { open_windows().clear(); }

}  // namespace ksx

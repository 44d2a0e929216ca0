/*
 * Shows channels as rows of focus values over a range of sample positions, and turns mouse and
 * toolbar actions into adjustments of their sample points. The command builds a view from the
 * named channels, or from the Nexus pins when none are named, and showfocus_open hands it to a
 * window, which owns it from then on. Draw, event and close handlers fetch it back through the
 * window's priv slot. The view's engine supplies the range, values and colours and carries out the
 * adjustments. The offset, scale and cursor share one unit, a fixed number of which make up a
 * position. Names, polarity, colours and transient types are parallel vectors indexed by line.
 */
#include "trace/analyzer/showfocus_window.h"

#include <algorithm>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/command_table.h"
#include "screen/local_menu.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "trace/analyzer/analyzer_method.h"
#include "trace/channel_parse.h"
#include "trace/name_commands.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

constexpr window_cell attr_label = 0xC400;
constexpr window_cell attr_header = 0xC800;
constexpr window_cell attr_cursor = 0xC900;
constexpr window_cell attr_selected = 0xC500;
// Zero doubles as the sign that a line has no colour of its own: showfocus_draw compares against
// it before it asks the engine for a colour.
constexpr window_cell attr_plain = 0x0000;
// Lines of channels NAME coloured Red or Mark.
constexpr window_cell attr_red = 0x4000;
constexpr window_cell attr_mark = 0x0200;
// A line beyond the end of the colour vector counts as normal, so a view whose colours were not
// filled in still draws.
window_cell line_attribute(const showfocus_view& v, int line) {
    const uint8_t c = size_t(line) < v.colour.size() ? v.colour[size_t(line)] : uint8_t(nc_normal);
    return c == nc_red ? attr_red : c == nc_mark ? attr_mark : attr_plain;
}

// The step columns at the front of every line and the name after them.
constexpr int step_left_column = 0;
constexpr int step_right_column = 1;
// The three columns taken off are the two step glyphs in front of the name and the blank behind
// it.
constexpr int name_width = showfocus_name_columns - 3;
// Ticks at least 16 pixels apart, labels 128 (cells 8 pixels wide): in
// 1/256 pixel units as the ruler measures them.
constexpr int64_t tick_min_units = 4096;
constexpr int64_t label_min_units = 32768;
// Turns the ruler's pixel distances into columns; it matters only to showfocus_tick_spacing, as
// the drawing itself counts in character cells.
constexpr int64_t column_pixels = 8;
// The window hook codes of the mouse and the Del key.
enum showfocus_hook : int {
    // These values are the codes showfocus_event receives from the window, so they must stay equal
    // to what the window sends; a code not listed here is answered with 0, not handled.
    sfh_press = 2,
    sfh_release = 3,
    sfh_double = 4,
    sfh_clear = 18,
};
// A cursor this far outside the range reads as the position beside it.
constexpr int64_t cursor_outside_units = 0x4000;

// The glyphs of the focus values along a row.
constexpr char value_glyph[] = {'.', '#', 'x'};
constexpr char sample_glyph = '|';

// The priv slot holds a pointer to the view, not the view itself. Both levels are dereferenced
// unchecked, so the window must be one that showfocus_open filled and showfocus_close has not yet
// emptied.
showfocus_view& view_of(window_record* w) { return **static_cast<showfocus_view**>(w->priv); }

// Falls back to the buffer width while the view has no width, and yields at least 1, so that a
// window narrower than the name columns still gives valid string sizes and a usable fit.
int graph_columns(const window_record* w) {
    const int width = w->view.width > 0 ? w->view.width : w->buf_width;
    return std::max(1, width - showfocus_name_columns);
}

// Cuts as well as pads: the result has exactly n characters, which keeps the graph part that
// follows in its column.
std::string pad_to(std::string s, size_t n) {
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s.substr(0, n);
}

// Builds the label and tick lines in strings first, column by column, because a label may reach
// over several columns and must be checked against those already placed.
void draw_ruler(showfocus_view& v, int columns) {
    const int64_t tick = showfocus_tick_spacing(v.scale, tick_min_units);
    const int64_t label = showfocus_tick_spacing(v.scale, label_min_units);
    std::string labels(size_t(columns), ' '), ticks(size_t(columns), ' ');
    for (int c = 0; c < columns; ++c) {
        // A column covers start up to, but not including, end. The first position is rounded up
        // and the last rounded down, with negative values handled apart because C++ division
        // truncates towards zero. If a position were 256 units and the scale 1024, column 1 at
        // offset 0 would cover units 1024 to 2047 and so positions 4 to 7.
        const int64_t start = v.offset + int64_t(c) * v.scale, end = start + v.scale;
        // The positions whose units fall into this column.
        int64_t first = start >= 0 ? (start + showfocus_position_units - 1) / showfocus_position_units
                                   : -((-start) / showfocus_position_units);
        int64_t last = (end - 1) >= 0 ? (end - 1) / showfocus_position_units
                                      : -((-(end - 1) + showfocus_position_units - 1) / showfocus_position_units);
        first = std::max<int64_t>(first, v.from);
        last = std::min<int64_t>(last, v.to);
        if (first > last) continue;
        // The first multiple of `spacing` among them (or none).
        const auto multiple = [&](int64_t spacing, int64_t* at) {
            // The remainder is made non-negative before rounding up, as % keeps the sign of a
            // negative position. With spacing 5, first = 7 gives 7 - 2 + 5 = 10, and first = -7
            // gives -7 - 3 + 5 = -5.
            int64_t m = first % spacing == 0 ? first : first - ((first % spacing) + spacing) % spacing + spacing;
            if (m > last) return false;
            *at = m;
            return true;
        };
        int64_t p = 0;
        // Labels at the label spacing and at both ends of the range.
        bool labelled = multiple(label, &p);
        // The ends of the range take precedence over a multiple in the same column, so the label
        // there names the end itself.
        if (first == v.from) labelled = true, p = v.from;
        else if (last == v.to) labelled = true, p = v.to;
        if (labelled) {
            ticks[size_t(c)] = '|';
            const std::string t = v.engine.position_text(int32_t(p));
            // Right-aligned at the range's end, else starting at the tick;
            // never over another label.
            size_t at = size_t(c);
            // A three-character text for the last position at column 79 starts at column 77 and so
            // ends under its tick.
            if (p == v.to && at + 1 >= t.size()) at = at + 1 - t.size();
            // The search gives npos when only blanks follow, which passes the comparison. The
            // blank required to the left keeps two labels from running together. A label without
            // room is dropped, but its tick stays.
            const bool room = at + t.size() <= labels.size() &&
                              labels.find_first_not_of(' ', at) >= at + t.size() && (at == 0 || labels[at - 1] == ' ');
            if (room) labels.replace(at, t.size(), t);
        } else if (multiple(tick, &p)) {
            ticks[size_t(c)] = '\'';
        }
    }
    // Row 0 heads a printout; the screen shows rows 1 and 2.
    win_select_region(region_whole);
    out_attribute(attr_header);
    // The blanks and the word add up to exactly the name columns, with "line" ending above the
    // last character of the right-aligned names.
    const std::string head = pad_to(std::string(size_t(name_width - 4 + 2), ' ') + "line ", showfocus_name_columns);
    for (int row = 0; row < 2; ++row) {
        out_position(0, row);
        out_text(head.data(), int(head.size()));
        out_text(labels.data(), int(labels.size()));
        win_clear_to_eol(attr_header | ' ');
    }
    out_position(0, 2);
    std::string status(showfocus_name_columns, ' ');
    if (v.cursor >= 0)
        status = pad_to(" cursor " + v.engine.position_text(showfocus_cursor_position(v, v.cursor)),
                        showfocus_name_columns);
    out_text(status.data(), int(status.size()));
    out_text(ticks.data(), int(ticks.size()));
    win_clear_to_eol(attr_header | ' ');
}

// Asks the engine for the range on each draw, so a new test shows without reopening the window.
// The view's from and to must be updated before the ruler and rows are drawn, as both read them.
int showfocus_draw(window_record* w) {
    showfocus_view& v = view_of(w);
    int32_t from = 0, to = -1;
    v.engine.range(v.engine.context, &from, &to);
    // Moves the offset along with the start of the range, so that the first position keeps its
    // screen column. If the range starts 10 positions earlier, the offset falls by 10 positions'
    // units.
    if (v.fitted && from != v.from) v.offset += int64_t(from - v.from) * showfocus_position_units;
    // A range that was empty (no test yet) and now holds positions is
    // fitted anew.
    const bool filled = v.fitted && v.to < v.from && to >= from;
    v.from = from;
    v.to = to;
    const int columns = graph_columns(w);
    // A changed width also fits anew, which replaces the zoom and offset the view had.
    if (!v.fitted || filled || v.fitted_width != columns) {
        showfocus_fit(v, columns);
        v.fitted = true;
        v.fitted_width = columns;
    }
    draw_ruler(v, columns);
    const int rows = w->visible_rows();
    const int top = w->view.scroll_line;
    // The value -1 matches no column in the loop below, so no cursor is drawn while none is set or
    // while it is being dragged.
    const int cursor_column =
        v.cursor >= 0 && !v.dragging && v.scale > 0 ? int((v.cursor - v.offset) / v.scale) : -1;
    for (int i = 0; i < rows; ++i) {
        const int line = top + i;
        out_position(0, showfocus_header_lines + i);
        if (line >= int(v.channels.size())) {
            out_attribute(attr_plain);
            win_clear_to_eol(attr_plain | ' ');
            continue;
        }
        const std::string& channel = v.channels[size_t(line)];
        const window_cell coloured = line_attribute(v, line);
        out_attribute(line == v.selected ? attr_selected : attr_label);
        out_char('<');
        out_char('>');
        // A Red or Mark line keeps its colour over the engine's.
        out_attribute((coloured != attr_plain
                           ? coloured
                           : window_cell(v.engine.colour(v.engine.value(v.engine.context, channel)))) |
                      (line == v.selected ? attr_selected : attr_label));
        const std::string name = showfocus_name_text(v, line);
        out_text(name.data(), int(name.size()));
        out_attribute(attr_label);
        out_char(' ');
        const std::string row = showfocus_row_text(v, channel, columns);
        for (int c = 0; c < columns; ++c) {
            out_attribute(c == cursor_column ? attr_cursor : coloured);
            out_char(uint8_t(row[size_t(c)]));
        }
        win_clear_to_eol(coloured | ' ');
    }
    // The height counts only channel lines; the header lines are not part of it.
    w->content_height = int32_t(v.channels.size());
    w->content_width = showfocus_name_columns + columns;
    return 1;
}

// Runs both when the window closes and when showfocus_open reuses the window. Clearing the slot
// after the delete makes a second call harmless, since deleting a null pointer does nothing.
void showfocus_close(window_record* w) {
    if (!w->priv) return;
    delete *static_cast<showfocus_view**>(w->priv);
    *static_cast<showfocus_view**>(w->priv) = nullptr;
}

int line_under_mouse(window_record* w) {
    return mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
}

// A press only selects and notes what is pending; the release carries it out through the engine.
// Returns 1 for each code it knows, even when there was nothing to do.
int showfocus_event(window_record* w, int code) {
    showfocus_view& v = view_of(w);
    switch (code) {
        case sfh_press: {
            const int line = line_under_mouse(w);
            const int column = mouse().column;
            // Cleared before any early return, so that a press on the header or an empty line
            // cannot leave an earlier action for the next release.
            v.pending_step = 0;
            v.pending_select = false;
            if (mouse().line < w->view.fixed_lines_shown) return 1;
            const bool on_line = line >= 0 && line < int(v.channels.size());
            if (column < w->view.fixed_cols_shown) {
                if (!on_line) return 1;
                v.selected = line;
                if (column == step_left_column) v.pending_step = -1;
                else if (column == step_right_column) v.pending_step = 1;
                else v.pending_select = true;
            } else {
                // The cursor is kept in view units at the left edge of the clicked column, not as
                // a column, so it stays on its position when the zoom or offset changes.
                v.cursor = v.offset + int64_t(column - w->view.fixed_cols_shown) * v.scale;
                v.cursor_channel = on_line ? line : -1;
                if (on_line) {
                    v.selected = line;
                    v.pending_select = true;
                }
            }
            w->update_flags |= wu_redraw;
            return 1;
        }
        case sfh_release: {
            // The line comes from the press, not from where the mouse is now, so moving off the
            // line before letting go still acts on the pressed one.
            if (v.selected < 0 || v.selected >= int(v.channels.size())) return 1;
            const std::string& channel = v.channels[size_t(v.selected)];
            if (v.pending_step)
                v.engine.adjust(v.engine.context, &channel, v.pending_step, fam_step);
            else if (v.pending_select)
                v.engine.adjust(v.engine.context, &channel, 0, fam_select);
            v.pending_step = 0;
            v.pending_select = false;
            w->update_flags |= wu_redraw;
            return 1;
        }
        case sfh_double: {  // the sample point to the cursor
            const int line = line_under_mouse(w);
            if (line < 0 || line >= int(v.channels.size()) || v.cursor < 0) return 1;
            // A cursor far outside the range passes the position just beside it, from - 1 or to +
            // 1, to the engine.
            v.engine.adjust(v.engine.context, &v.channels[size_t(line)], showfocus_cursor_position(v, v.cursor),
                            fam_set);
            w->update_flags |= wu_redraw;
            return 1;
        }
        case sfh_clear: {  // Del: the selected line leaves the window
            if (v.selected < 0 || v.selected >= int(v.channels.size())) return 1;
            // All four vectors must lose the same index, or the lines below would take on their
            // neighbour's polarity, colour or type.
            v.channels.erase(v.channels.begin() + v.selected);
            v.active_low.erase(v.active_low.begin() + v.selected);
            if (size_t(v.selected) < v.colour.size()) v.colour.erase(v.colour.begin() + v.selected);
            if (size_t(v.selected) < v.transient.size()) v.transient.erase(v.transient.begin() + v.selected);
            if (v.channels.empty()) {
                v.cursor = -1;
                v.cursor_channel = -1;
            }
            if (v.cursor_channel == v.selected) v.cursor_channel = -1;
            else if (v.cursor_channel > v.selected) --v.cursor_channel;
            // With nothing selected, a further Del does nothing until another line is clicked.
            v.selected = -1;
            w->update_flags |= wu_redraw;
            return 1;
        }
        default: return 0;
    }
}

// The bar's step buttons: every channel of the current window one step.
void step_all(int step) {
    window_record* w = windows().current;
    // The current window may be of another kind. Comparing its draw function shows that priv holds
    // a showfocus view before view_of casts it.
    if (!w || w->on_draw != showfocus_draw || !w->priv) return;
    showfocus_view& v = view_of(w);
    for (const std::string& channel : v.channels) v.engine.adjust(v.engine.context, &channel, step, fam_step);
    w->update_flags |= wu_redraw;
}
void step_left(const cmd_call&) { step_all(-1); }
void step_right(const cmd_call&) { step_all(1); }
// AutoFocus names the shown channels when the window's source is not the
// analyser itself.
void autofocus_button(const cmd_call&) {
    window_record* w = windows().current;
    if (!w || w->on_draw != showfocus_draw || !w->priv) return;
    showfocus_view& v = view_of(w);
    // For a group G with channels A and B the command becomes "G.AutoFocus" followed by both
    // names; with the analyser's bar it stays without names.
    std::string command = v.group + ".AutoFocus";
    if (!v.analyzer_bar)
        for (const std::string& channel : v.channels) command += " " + channel + " ";
    cmd_execute_in_window_device(command.c_str());
}

constexpr command_record bar_run(const char* label, cmd_handler handler) {
    return cmd_menu(label, "", handler);
}

// Kept at namespace scope because the window stores a pointer to the table; cmd_end closes the
// list.
constexpr command_record analyzer_bar[] = {
    cmd_header(),
    menu_command("[:aconfig]Setup...", "ANALYZER.state"),
    menu_command("TestFocus", "ANALYZER.TestFocus"),
    menu_command("Accumulate", "ANALYZER.TestFocus /ACCUMULATE"),
    bar_run("[:afocus]AutoFocus", autofocus_button),
    menu_command("[:save]Store...", "STOre * AnalyzerFocus"),
    menu_command("[:load]Load...", "DO *"),
    bar_run("[:lefts]", step_left),
    bar_run("[:rights]", step_right),
    cmd_end(),
};
// The Dravonel probe's bar: no store, load or step buttons.
constexpr command_record dravonel_bar[] = {
    cmd_header(),
    menu_command("[:aconfig]Setup...", "I.state"),
    menu_command("TestFocus", "I.TestFocus"),
    menu_command("Accumulate", "I.TestFocus /ACCUMULATE"),
    bar_run("[:afocus]AutoFocus", autofocus_button),
    cmd_end(),
};

}  // namespace

// A zero factor becomes 1, so that the scale can serve as a divisor and each column covers at
// least one unit.
int64_t showfocus_zoom_scale(int level) {
    const uint64_t s = zoom_scale_mul(level, 1);
    return s ? int64_t(s) : 1;
}

// Takes the first zoom level at which the columns cover the whole range and centres the range in
// them. With 1000 units covered and a span of 600, 200 units stay free on each side. If even the
// last level is too small, the range starts at the left edge. An empty range has a negative span
// and keeps the starting level.
void showfocus_fit(showfocus_view& v, int columns) {
    const int64_t span = int64_t(v.to - v.from) * showfocus_position_units;
    v.zoom = showfocus_zoom_start;
    while (v.zoom < showfocus_zoom_last && int64_t(columns) * showfocus_zoom_scale(v.zoom) < span) ++v.zoom;
    v.scale = showfocus_zoom_scale(v.zoom);
    const int64_t cover = int64_t(columns) * v.scale;
    const int64_t pad = cover > span ? (cover - span) / 2 : 0;
    v.offset = int64_t(v.from) * showfocus_position_units - pad;
}

int32_t showfocus_cursor_position(const showfocus_view& v, int64_t cursor) {
    const int64_t from = int64_t(v.from) * showfocus_position_units, to = int64_t(v.to) * showfocus_position_units;
    // Only a cursor more than the margin outside reads as beyond the range; one within the margin
    // is clamped to the nearest end below.
    if (cursor < from - cursor_outside_units) return v.from - 1;
    if (cursor > to + cursor_outside_units) return v.to + 1;
    const int64_t p = (cursor + showfocus_position_units / 2) / showfocus_position_units;
    return int32_t(std::clamp<int64_t>(p, v.from, v.to));
}

// Returns the smallest spacing of the series that is at least min_units wide on screen. With one
// position per column, a position is 8 * 256 = 2048 units wide: ticks need 4096 and get spacing 5
// (10240), labels need 32768 and get 50, as 10 gives only 20480.
int64_t showfocus_tick_spacing(int64_t scale, int64_t min_units) {
    // 1, 5, 10, 50, ... positions, measured in 1/256 pixel units.
    for (int64_t decade = 1; decade <= 999'999'999; decade *= 10)
        for (int64_t v : {decade, 5 * decade})
            if (v * showfocus_position_units * column_pixels * 256 / std::max<int64_t>(scale, 1) >= min_units)
                return v;
    return 999'999'999;
}

std::string showfocus_row_text(const showfocus_view& v, const std::string& channel, int columns) {
    std::vector<uint8_t> values;
    // The engine must fill one value for each position from v.from to v.to, since the loop below
    // indexes by p - v.from without a check. It returns the sample position, which marks no column
    // if it lies outside the range.
    const int32_t sample = v.engine.row(v.engine.context, channel, v.from, v.to, values);
    std::string row(size_t(std::max(columns, 0)), ' ');
    for (int c = 0; c < columns; ++c) {
        const int64_t start = v.offset + int64_t(c) * v.scale, end = start + v.scale;
        // The positions whose middle falls into this column; the worst
        // value among them is shown.
        int64_t first = start >= 0 ? start / showfocus_position_units : -((-start + 255) / showfocus_position_units);
        // From zero up, both ends round down, so a position wider than a column repeats its glyph
        // in each column it spans, whereas the ruler puts its tick in one.
        const int64_t last = (end - 1) >= 0 ? (end - 1) / showfocus_position_units : -1;
        first = std::max<int64_t>(first, v.from);
        char glyph = ' ';
        // Starting below zero lets value 0 replace the blank, so a blank means no position. Values
        // 0, 1 and 2 in one column give 'x' from the built-in glyphs.
        int worst = -1;
        bool marked = false;
        for (int64_t p = first; p <= std::min<int64_t>(last, v.to); ++p) {
            const uint8_t value = values[size_t(p - v.from)];
            const char g = v.engine.glyph ? v.engine.glyph(value) : value_glyph[value < 3 ? value : 0];
            // The highest value wins (bad over good over unknown).
            if (int(value) > worst) worst = value, glyph = g;
            if (p == sample) marked = true;
        }
        // The sample mark hides the value beneath it, whatever that is.
        row[size_t(c)] = marked ? sample_glyph : glyph;
    }
    return row;
}

std::string showfocus_name_text(const showfocus_view& v, int line) {
    std::string name = v.channels[size_t(line)];
    const size_t blank = name.find(' ');
    if (blank != std::string::npos) name.resize(blank);
    if (v.active_low[size_t(line)]) name += '-';
    // The transient types NAME set: Sync '#', NoTransient '%'.
    const uint8_t type = size_t(line) < v.transient.size() ? v.transient[size_t(line)] : 0;
    if (type == nt_sync) name += '#';
    if (type == nt_no_transient) name += '%';
    // Cuts from the front, so that the number at the end and the suffixes stay readable: at a
    // width of 5, "ADDR12-" would become "DR12-".
    if (int(name.size()) > name_width) name = name.substr(name.size() - size_t(name_width));
    return std::string(size_t(name_width) - name.size(), ' ') + name;
}

// Appends to all four vectors together to keep them in step. A channel beyond the maximum is
// dropped silently, and one given twice gets two lines.
void showfocus_add_channel(showfocus_view& v, const trace_store& t, const channel_record& c) {
    if (int(v.channels.size()) == showfocus_items_max) return;
    v.channels.push_back(channel_plain_name(c));
    v.active_low.push_back(c.active_low != 0);
    uint8_t colour = nc_normal, transient = 0;
    // Entries match by the record's address, so c must be the stored record and not a copy of it.
    // The last matching entry wins; without one, the line keeps the normal colour and type 0.
    for (const name_entry& e : t.names.entries)
        if (e.record == &c) colour = e.colour, transient = e.type;
    v.colour.push_back(colour);
    v.transient.push_back(transient);
}

// Takes ownership of the view: if no window can be opened, the unique_ptr frees it on return;
// otherwise the window's close handler does.
void showfocus_open(std::unique_ptr<showfocus_view> v) {
    window_record* w = win_open(wo_reuse | wo_graphic_small, showfocus_name_columns, showfocus_header_lines, 0,
                                showfocus_header_lines, sizeof(showfocus_view*));
    if (!w) return;
    // A reused window may still hold an earlier view, which must be freed before its pointer is
    // overwritten.
    if (w->on_draw == showfocus_draw) showfocus_close(w);
    // Read before release(), after which v is null.
    const bool analyzer = v->analyzer_bar;
    *static_cast<showfocus_view**>(w->priv) = v.release();
    w->on_draw = showfocus_draw;
    w->on_close = showfocus_close;
    w->on_window_event = showfocus_event;
    w->buttons = analyzer ? analyzer_bar : dravonel_bar;
    w->update_flags |= wu_toolbar_text;
    showfocus_draw(w);
    win_output_done();
}

void analyzer_showfocus_command(trace_store& t, const cmd_call&) {
    trace_source* s = trace_cell_source(t, tc_current);
    trace_item_list items;
    parse_trace_list_items(t.channels, s, 0, tip_evaluate, items, showfocus_items_max);
    // In a preview the arguments are only parsed, and no view or window is made.
    if (args_end() == exec_preview) return;
    auto v = std::make_unique<showfocus_view>();
    v->engine = analyzer_focus_engine(t.analyzer.focus);
    v->group = "ANALYZER";
    if (items.items.empty()) {
        int samples = 0;
        for (const focus_pin& p : nexus_pin_list(t.channels, t.hardware.cable_type, t.hardware.trace_port_narrow,
                                                 &samples)) {
            v->channels.push_back(p.name);
            v->active_low.push_back(false);
            v->colour.push_back(nc_normal);
            v->transient.push_back(0);
        }
    } else {
        // The template record is preferred over the list item because showfocus_add_channel finds
        // the colour and type by the record's address.
        for (const trace_list_item& it : items.items) showfocus_add_channel(*v, t, it.template_ ? *it.template_ : it);
    }
    showfocus_open(std::move(v));
}

}  // namespace ksx

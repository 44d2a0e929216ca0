/*
 * Reads, marks and displays the five values of the run-time clock and serves their differences as
 * times. Readers go through runtime_values or runtime_elapsed, which refresh the clock before they
 * copy from it. The view command opens a window whose callbacks share the runtime_view kept in the
 * window's private bytes; the mark and reset commands change the clock, then flag those windows
 * for redrawing. Opening and closing adjust d.runctl.runtime_windows, and the run options are sent
 * again after the count has changed.
 */
#include "data/runtime_commands.h"

#include <new>
#include <string>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/timing.h"
#include "data/function_rows.h"
#include "data/data_state.h"
#include "data/runtime_clock.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/system_modes.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

constexpr int name_column_width = 12;
// Ten characters of text and two blanks. The spacing inside header_text follows the same 12, and
// event divides mouse columns by it, so a change here has to reach both.
constexpr int cell_width = 12;
constexpr const char* undefined_cell = "     -    ";

// Row r, column c: value r less value c + 1; double clicks run the command.
constexpr runtime_cell cells[] = {
    {0, 0, "RT.A"}, {0, 1, "RT.B"},    {0, 2, nullptr}, {0, 3, "RT.RES"}, {1, 1, "RT.B"},
    {1, 2, nullptr}, {1, 3, "RT.A"},   {2, 2, nullptr}, {2, 3, "RT.B"},   {3, 3, nullptr},
};
// Indexed by row, in the order of the first four runtime_value indexes. The actual value has no
// row because no later value exists to set against it.
constexpr const char* row_names[] = {"zero", "ref A", "ref B", "laststart"};
constexpr const char* header_text = "ref A       ref B       laststart   actual";

debugger_state& debugger() { return *debugger_of(debugger_device()); }

struct runtime_view {
    data_state* data = nullptr;
    int row = -1, column = -1;  // the selected cell, -1 none
    uint32_t drawn_ms = 0;
};

runtime_view* view_of(window_record* w) { return w && w->priv ? static_cast<runtime_view*>(w->priv) : nullptr; }

std::string padded(const char* text, int width) {
    std::string s = text;
    s.resize(size_t(width), ' ');
    return s;
}

constexpr window_cell header_attribute = 0xC800;

// Draws from one set of values, so the cells agree with each other while the target runs. Returns
// 0 once closed has cleared the data pointer.
int draw(window_record* w) {
    runtime_view* v = view_of(w);
    if (!v || !v->data) return 0;
    int64_t values[runtime_value_count];
    runtime_values(v->data->runtime, debugger(), values);
    // The column header (the first fixed line is the one printouts show
    // only), the row names, then the cells.
    win_select_region(region_whole);
    out_attribute(header_attribute);
    out_position(0, 1);
    const std::string header = std::string(name_column_width, ' ') + header_text;
    out_text(header.data(), int(header.size()));
    // The attribute lies above the character's bits, so the OR makes a blank that carries the
    // header attribute to the line's end.
    win_clear_to_eol(header_attribute | ' ');
    out_attribute(0);
    win_select_region(region_fixed_cols_all);
    for (int r = 0; r < 4; ++r) {
        out_position(0, r);
        const std::string name = padded(row_names[r], name_column_width);
        out_text(name.data(), int(name.size()));
    }
    win_select_region(region_scroll_all);
    for (int r = 0; r < 4; ++r) {
        out_position(0, r);
        std::string line;
        for (int c = 0; c < 4; ++c) {
            // Combinations without a cell become ten blanks, which keeps the later columns in
            // place. The last column gets no gap, hence 3 * 12 + 10 = 46 characters per line, the
            // content width set below.
            const std::string cell = runtime_cell_at(r, c) ? runtime_cell_text(values, r, c) : std::string(10, ' ');
            line += padded(cell.c_str(), c == 3 ? 10 : cell_width);
        }
        out_text(line.data(), int(line.size()));
        win_clear_to_eol(' ');
    }
    out_position(0, 4);
    win_clear_to_region_bottom();
    w->content_width = 3 * cell_width + 10;
    w->content_height = 4;
    if (v->row >= 0) {
        w->cursor_line = v->row;
        w->cursor_start = v->column * cell_width;
        // The end is inclusive: column 2 covers characters 24 to 33.
        w->cursor_end = w->cursor_start + 9;
    } else {
        w->cursor_line = w->cursor_start = w->cursor_end = -1;
    }
    return 1;
}

// About every 100 ms: the actual column follows a running target.
constexpr uint32_t refresh_ms = 100;
void prepare(window_record* w) {
    runtime_view* v = view_of(w);
    const uint32_t now = ticks_ms();
    // The unsigned difference stays right when the millisecond count wraps past zero.
    if (!v || now - v->drawn_ms < refresh_ms) return;
    v->drawn_ms = now;
    w->update_flags |= wu_redraw;
}

int event(window_record* w, int code) {
    runtime_view* v = view_of(w);
    if (!v || !v->data) return 0;
    switch (code) {
        case 2: {
            // Takes the fixed header and name area off the mouse position and adds the scroll
            // offset. A click in the header gives a negative line, for which runtime_cell_at finds
            // no cell.
            const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
            const int column = mouse().column - w->view.fixed_cols_shown + w->view.scroll_col;
            v->row = v->column = -1;
            // The two blanks between cells select nothing: column 25 is cell 2 (25 % 12 = 1),
            // column 22 is a gap (22 % 12 = 10). Such a click also clears the old selection.
            if (column >= 0 && column % cell_width < 10 && runtime_cell_at(line, column / cell_width)) {
                v->row = line;
                v->column = column / cell_width;
            }
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 3: {
            if (v->row < 0) return 1;
            int64_t values[runtime_value_count];
            runtime_values(v->data->runtime, debugger(), values);
            // An undefined value has no meaningful difference, so no edit field opens for it.
            if (!runtime_value_defined(values[v->row]) || !runtime_value_defined(values[v->column + 1])) return 1;
            char text[40] = {};
            format_time_seconds_compact(text, values[v->row] - values[v->column + 1]);
            const int col = v->column * cell_width;
            win_edit_begin(w, text, 0, col, v->row, col + 9, v->row);
            return 1;
        }
        case 4: {
            if (v->row < 0) return 1;
            const runtime_cell* c = runtime_cell_at(v->row, v->column);
            // Row 1, column 3 (ref A to actual) runs RT.A, which moves ref A to the present, so
            // that difference starts again from there. Cells in the laststart column have no
            // command.
            if (!c || !c->command) return 1;
            win_mark_all_changed();
            cmd_execute_in_window_device(c->command);
            return 1;
        }
        default: return 0;
    }
}

// Clears the data pointer first, so that a late draw or event returns early. The count is lowered
// before the options are sent, and it never goes below zero here.
void closed(window_record* w) {
    runtime_view* v = view_of(w);
    if (!v) return;
    v->data = nullptr;
    debugger_state& d = debugger();
    if (d.runctl.runtime_windows > 0) --d.runctl.runtime_windows;
    emu_send_run_options(d);
}

// The marks moved: every RunTime window shows them at the next pass.
void redraw_runtime_windows() {
    // RunTime windows are recognised by their draw callback, so a window with another callback is
    // left alone.
    for (window_record* w : windows().list)
        if (w->on_draw == draw) w->update_flags |= wu_redraw;
}

}  // namespace

// Tests the high word only: runtime_no_reference (0x8000000000000000) is undefined, and so is any
// value that differs from it just in the low 32 bits.
bool runtime_value_defined(int64_t v) { return uint32_t(uint64_t(v) >> 32) != 0x80000000u; }

void runtime_values(runtime_clock& c, debugger_state& d, int64_t out[runtime_value_count]) {
    runtime_update(c, d, 0);
    for (int i = 0; i < runtime_value_count; ++i) runtime_pre_read(c, i);
    out[rtv_zero] = c.slots[0];
    out[rtv_ref_a] = c.slots[1];
    out[rtv_ref_b] = c.slots[2];
    out[rtv_last_start] = c.reference;
    out[rtv_actual] = c.current;
}

// An index outside 1 to 4 gives 0, though the clock is refreshed all the same. The subtraction is
// unsigned because signed overflow is undefined in C++, and zero less a missing reference would
// overflow.
int64_t runtime_builtin(runtime_clock& c, debugger_state& d, int index) {
    int64_t values[runtime_value_count];
    runtime_values(c, d, values);
    if (index < 1 || index >= runtime_value_count) return 0;
    return int64_t(uint64_t(values[rtv_zero]) - uint64_t(values[index]));
}

// With the zero mark at 0 and R at -12,800,000,000 the result is 12,800,000,000 units, one second.
int64_t runtime_elapsed(runtime_clock& c, debugger_state& d) {
    runtime_update(c, d, 0);
    runtime_pre_read(c, rtv_zero);
    runtime_pre_read(c, rtv_actual);
    return int64_t(uint64_t(c.slots[0]) - uint64_t(c.current));
}

// Refreshes the clock with an empty mask first, then names every mask bit (1 + 2 + 4 + 8 + 16 =
// 31) in a second call.
void runtime_reset_marks(runtime_clock& c, debugger_state& d) {
    runtime_update(c, d, 0);
    runtime_update(c, d, rtm_slot0 | rtm_slot1 | rtm_slot2 | rtm_reference | rtm_current);
}

const runtime_cell* runtime_cell_at(int row, int column) {
    for (const runtime_cell& c : cells)
        if (c.row == row && c.column == column) return &c;
    return nullptr;
}

std::string runtime_cell_text(const int64_t values[runtime_value_count], int row, int column) {
    const int64_t a = values[row], b = values[column + 1];
    if (!runtime_value_defined(a) || !runtime_value_defined(b)) return undefined_cell;
    char text[40] = {};
    format_time10(text, int64_t(uint64_t(a) - uint64_t(b)));
    return text;
}

int runtime_window_open(const debugger_state& d) { return d.runctl.runtime_windows > 0 ? 1 : 0; }

void runtime_view_command(data_state& s, const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, name_column_width, 2, 0, 2, sizeof(runtime_view));
    if (!w) return;
    // The view is built in the window's private bytes, whose size was asked for in win_open. It
    // keeps a pointer to s, so s has to outlive the window.
    new (w->priv) runtime_view{&s};
    w->on_draw = draw;
    w->on_prepare = prepare;
    w->on_window_event = event;
    w->on_close = closed;
    debugger_state& d = debugger();
    // Counted before the options go out; closed takes the same count back.
    ++d.runctl.runtime_windows;
    emu_send_run_options(d);
    draw(w);
    win_output_done();
}

void runtime_mark_command(data_state& s, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // The mask comes from the command's table row: 2 (rtm_slot1) for refA, 4 (rtm_slot2) for refB.
    // One handler serves both.
    runtime_update(s.runtime, debugger(), call.rec.value);
    redraw_runtime_windows();
}

void runtime_reset_command(data_state& s, const cmd_call&) {
    if (args_end() == exec_preview) return;
    runtime_reset_marks(s.runtime, debugger());
    redraw_runtime_windows();
}

const expr_function_record* runtime_function_rows(expr_function_handler actual, expr_function_handler last,
                                                  expr_function_handler ref_a, expr_function_handler ref_b,
                                                  const expr_function_record* rest) {
    // The empty records in front make room for the fixed records of `rest`. Handlers are stored by
    // position from function_rows_fixed on, so the order of the four names must match the
    // assignments below. The table is static: the returned pointer stays valid, and another call
    // overwrites the same rows.
    static expr_function_record rows[] = {
        {}, {}, {}, {}, {},
        {0, "RUNTIME.ACTUAL", nullptr, ty_time, 0, 0, {}},
        {0, "RUNTIME.LAST", nullptr, ty_time, 0, 0, {}},
        {0, "RUNTIME.REFA", nullptr, ty_time, 0, 0, {}},
        {0, "RUNTIME.REFB", nullptr, ty_time, 0, 0, {}},
        {},
    };
    function_rows_chain(rows, std::size(rows), rest);
    rows[function_rows_fixed].handler = actual;
    rows[function_rows_fixed + 1].handler = last;
    rows[function_rows_fixed + 2].handler = ref_a;
    rows[function_rows_fixed + 3].handler = ref_b;
    return rows;
}

}  // namespace ksx

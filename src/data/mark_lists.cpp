/*
 * Draws two kinds of window over a mark column: a list of address runs with equal marks, and a
 * symbol tree with the column's statistics beside its entries. Both do their reading in time
 * slices inside the draw function, so a window fills up over repeated draws. The run list scans
 * from an anchor alternately forward and backward into a ring of rows; scrolling moves an offset
 * into that ring, and recentring lets the anchor follow. The grouped list gives the visible tree
 * lines a slot each and accumulates the slots in turn. The open functions parse the range, install
 * the handlers and draw once; the handlers recognise their window by its draw function.
 */
#include "data/mark_lists.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/modify_dialog.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "expr/evaluator.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

constexpr window_cell attr_header = 0xCC00;
constexpr window_cell attr_fixed = 0xC400;
constexpr window_cell attr_scroll_separator = 0x7E00;
constexpr window_cell attr_header_separator = 0xCC00;
constexpr uint8_t glyph_separator = 16;
constexpr uint8_t glyph_unscanned = 0x1A;
// The top byte of a cell names its field; the grouped list's click handler reads it back with a
// shift by 24.
constexpr window_cell field_entry = window_cell(2) << 24;
constexpr uint32_t slice_ms = 50;
// Counted from the end of the slice that stored the last row: a run still open after this delay is
// shown unfinished.
constexpr uint32_t provisional_delay_ms = 200;
constexpr uint32_t end_pause_ms = 1000;
// The two sentinels are negatives of each other and far larger than a normal step, so they must be
// compared before a distance is clamped.
constexpr int32_t scroll_to_start = int32_t(0xEFFFF000u);
constexpr int32_t scroll_to_end = 0x10001000;
// Equal to the upper bound of clamp_height, so a slot exists for each visible line.
constexpr int slots_max = 254;
constexpr int name_column_width = 40;

// --- the scan of a run list ---------------------------------------------------

int clamp_height(int h) { return std::clamp(h, 1, 254); }

void restart_pass(run_list_state& s) {
    // The direction is flipped here, so a caller that wants a certain one first sets the opposite.
    // Position is the next address to read when going forward, but one above it when going
    // backward: from anchor 0x1000, row 0 begins at 0x1000 and row -1 ends at 0xFFF.
    s.direction ^= 1;
    s.run_open = false;
    s.position = s.anchor_past_end ? uint64_t(s.range_end) + 1 : s.anchor;
    s.next_row = s.direction == 0 ? 0 : -1;
}

// Stores the run that ends before `after` (forward) or after `before`
// (backward); false when the pass has stored enough rows.
bool store_run(run_list_state& s, uint64_t bound, uint32_t slice_end) {
    // The first word of a pass has no run before it; that is not a reason to end the pass.
    if (!s.run_open) return true;
    run_row r;
    if (s.direction == 0) {
        // Forward stores more rows than backward: with height 10, rows 0 to 20 and rows -1 to -10,
        // after which the next store is refused and the pass turns.
        if (s.next_row > 2 * s.height) return false;
        // `bound` is the first address outside the run: a run from 0x100 that meets another key at
        // 0x180 is stored as 0x100 to 0x17F. Backward, run_start holds the highest address and
        // `bound` lies below the run.
        r.start = s.run_start;
        r.end = uint32_t(bound - 1);
    } else {
        if (s.next_row < -s.height) return false;
        r.start = uint32_t(bound + 1);
        r.end = s.run_start;
    }
    r.mark = s.run_mark;
    r.state = run_complete;
    r.tick = slice_end;
    if (s.next_row >= run_ring_first && s.next_row <= run_ring_last) s.row(s.next_row) = r;
    s.next_row += s.direction == 0 ? 1 : -1;
    // Each stored run restarts the delay for the run that follows it.
    s.provisional_after = slice_end + provisional_delay_ms;
    return true;
}

void mark_beyond_end(run_list_state& s) {
    // Rows past the last run may still hold runs of an earlier pass, so they are overwritten up to
    // the edge of the ring.
    if (s.direction == 0)
        for (int i = std::max(s.next_row, run_ring_first); i <= run_ring_last; ++i) s.row(i).state = run_beyond_end;
    else
        for (int i = std::min(s.next_row, run_ring_last); i >= run_ring_first; --i) s.row(i).state = run_beyond_end;
}

// A pass reached its end of the range.
void finish_pass(run_list_state& s, uint32_t now, uint32_t slice_end) {
    // The arithmetic is meant to wrap: with range_start 0 the backward bound is all ones, and the
    // plus one in store_run brings it back to 0 as the row's start.
    const uint64_t bound = s.direction == 0 ? uint64_t(s.range_end) + 1 : uint64_t(s.range_start) - 1;
    // A refused store means that the view filled up before the range ended, so the rows behind it
    // are not declared beyond the end.
    if (store_run(s, bound, slice_end)) mark_beyond_end(s);
    restart_pass(s);
    s.pass_done = true;
    s.pause_until = now + end_pause_ms;
    // Zero stands for "no pause", so a sum that wraps to exactly zero is moved by one tick.
    if (!s.pause_until) s.pause_until = 1;
}

// The words of one read walked in scan order; false when a store answered
// "enough" (the pass turned).
bool walk_words(run_list_state& s, uint64_t first, const uint32_t* words, uint32_t n, uint32_t slice_end) {
    for (uint32_t k = 0; k < n; ++k) {
        // Blocks are read in ascending order in both directions, but a backward pass walks them
        // from the top: with n = 4096 it visits index 4095 first.
        const uint32_t i = s.direction == 0 ? k : n - 1 - k;
        const uint64_t address = first + i;
        const uint32_t key = words[i] & s.compare_mask;
        if (s.run_open && key == s.run_key) continue;
        // The run ends before this address (forward) or above it (backward).
        if (!store_run(s, address, slice_end)) {
            // The rest of the words are dropped, since the new pass starts again at the anchor.
            // Unlike the end of the range, this sets no pause.
            restart_pass(s);
            s.pass_done = true;
            return false;
        }
        s.run_open = true;
        s.run_start = uint32_t(address);
        // The run keeps the full word of the first address met, while only the masked key is
        // compared. Bits outside the mask may differ within a run, so the word shown can depend on
        // the direction of the scan.
        s.run_mark = words[i];
        s.run_key = key;
    }
    return true;
}

int read_marks(run_list_state& s, uint64_t first, uint32_t n, uint32_t* words, mark_skip* skip) {
    address_value a{};
    a.offset = uint32_t(first);
    a.mode = s.access_class;
    // With a plain read `skip` is left alone, so the caller's default of "not found" holds and the
    // scan goes on block by block.
    if (s.marks->read_skip) return s.marks->read_skip(*s.debugger, a, n, words, skip);
    return s.marks->read(*s.debugger, a, n, words, -1);
}

}  // namespace

void run_list_reset(run_list_state& s) {
    s.row_offset = 0;
    s.anchor = s.range_start;
    s.anchor_past_end = false;
    // Set to backward because restart_pass flips it: the first pass after a reset runs forward
    // from the start of the range.
    s.direction = 1;
    for (run_row& r : s.rows) r = run_row{};
    restart_pass(s);
}

int run_list_scan(run_list_state& s, uint32_t now, uint32_t slice) {
    const uint32_t slice_end = now + slice;
    // The slice is measured from here; `now` dates the rows and the pause.
    const uint32_t began = ticks_ms();
    std::vector<uint32_t> words(s.block);
    for (;;) {
        // Position has 64 bits so that a pass over a range ending at 0xFFFFFFFF can stand at
        // 0x100000000 and finish; 32 bits would wrap to 0 and scan again.
        if (s.direction == 0 && s.position > s.range_end) {
            finish_pass(s, now, slice_end);
            return 1;
        }
        if (s.direction == 1 && s.position <= s.range_start) {
            finish_pass(s, now, slice_end);
            return 1;
        }
        const uint64_t left = s.direction == 0 ? uint64_t(s.range_end) - s.position + 1 : s.position - s.range_start;
        const uint32_t n = uint32_t(std::min<uint64_t>(s.block, left));
        // Backward, the block ends just below the position: position 0x3000 with n = 0x1000 reads
        // 0x2000 to 0x2FFF.
        const uint64_t first = s.direction == 0 ? s.position : s.position - n;
        mark_skip skip;
        // A failed read leaves the scan as it was: the next draw reads again.
        if (read_marks(s, first, n, words.data(), &skip) != 1) return -1;
        if (!walk_words(s, first, words.data(), n, slice_end)) return 1;
        s.position = s.direction == 0 ? first + n : first;
        // The run opened over the unmarked words stays open across the gap, so the skipped space
        // belongs to its row. The max and min keep the position from moving back. Backward the
        // position is exclusive, hence the plus one: a marked address 0x1FF gives 0x200.
        if (skip.found) {
            // Nothing marked in the block: on to the next marked address.
            if (s.direction == 0) s.position = skip.above_found ? std::max<uint64_t>(skip.above, s.position)
                                                                : uint64_t(s.range_end) + 1;
            else s.position = skip.below_found ? std::min<uint64_t>(uint64_t(skip.below) + 1, s.position)
                                               : s.range_start;
        }
        // Tested after the block, so a scan that has something to read gets through at least one
        // block even when the link is slow.
        if (ticks_ms() - began >= slice) break;
    }
    // The slice is over: an unfinished run shows once it took long enough.
    if (s.run_open && int32_t(now + (ticks_ms() - began) - s.provisional_after) >= 0 && s.next_row >= run_ring_first &&
        s.next_row <= run_ring_last) {
        // Written at next_row without advancing it, so the finished run, or a longer unfinished
        // one, replaces this row on a later call.
        run_row& r = s.row(s.next_row);
        if (s.direction == 0) {
            r.start = s.run_start;
            r.end = uint32_t(s.position - 1);
        } else {
            r.start = uint32_t(s.position);
            r.end = s.run_start;
        }
        r.mark = s.run_mark;
        r.state = run_provisional;
        r.tick = slice_end;
    }
    return 1;
}

void run_list_recentre(run_list_state& s) {
    if (s.row_offset > 0) {
        // Counts complete rows without a gap, from the anchor towards the offset, and moves only
        // that far. With offset 3 and rows 1 and 2 complete, n is 2: old row 2 becomes row 0 and
        // the offset 1. Rows and offset move together, so the screen keeps its runs.
        int n = 0;
        while (n < s.row_offset && 1 + n <= run_ring_last && s.row(1 + n).state == run_complete) ++n;
        if (!n) return;
        std::move(std::begin(s.rows) + n, std::end(s.rows), std::begin(s.rows));
        for (int i = run_ring_rows - n; i < run_ring_rows; ++i) s.rows[i] = run_row{};
        s.row_offset -= n;
        s.next_row -= n;
        s.anchor = s.row(0).start;
        s.anchor_past_end = false;
        // After the flip the next pass goes forward, the way the list was scrolled; the other
        // branch sets 0 to continue backward.
        s.direction = 1;
        restart_pass(s);
    } else if (s.row_offset < 0) {
        int n = 0;
        while (n < -s.row_offset && -1 - n >= run_ring_first && s.row(-1 - n).state == run_complete) ++n;
        if (!n) return;
        // Source and target overlap with the target higher up, so the copy must run from the back
        // or it would overwrite rows before moving them.
        std::move_backward(std::begin(s.rows), std::end(s.rows) - n, std::end(s.rows));
        for (int i = 0; i < n; ++i) s.rows[i] = run_row{};
        s.row_offset += n;
        s.next_row += n;
        s.anchor = s.row(0).start;
        s.anchor_past_end = false;
        s.direction = 0;
        restart_pass(s);
    }
}

void run_list_scroll(run_list_state& s, int32_t v) {
    // Ends a pause left by a finished pass, so the next draw scans at once.
    s.pause_until = 0;
    if (v == scroll_to_end) {
        run_list_reset(s);
        s.anchor_past_end = true;
        // The last run is row -1 here, and row 0 lies past the end of the range. A height of 20
        // shows rows -19 to 0, which puts that empty row on the bottom line.
        s.row_offset = 1 - s.height;
        // The rows to show lie before the anchor, so the first pass has to go backward.
        s.direction = 0;
        restart_pass(s);
        return;
    }
    if (v == scroll_to_start) {
        run_list_reset(s);
        return;
    }
    if (!v) return;
    const int step = std::clamp<int32_t>(v, -255, 255);
    const int target = step > 0 ? std::min(s.row_offset + step, 254) : std::max(s.row_offset + step, -255);
    // Taken only when it shows a complete run.
    for (int t = 0; t < s.height; ++t) {
        // When no line of the target view has a complete run, row_offset stays where it is;
        // scrolling therefore cannot run ahead of the scan into empty rows.
        const int i = target + t;
        if (i >= run_ring_first && i <= run_ring_last && s.row(i).state == run_complete) {
            s.row_offset = target;
            return;
        }
    }
}

std::string mark_list_double_click(const mark_column& marks, uint32_t filter, const std::string& address,
                                   bool view) {
    // A column without a name has no option to pass on, so the command ends in /DIALOG instead.
    if (!marks.name || !*marks.name) return std::string(view ? "Data.dump " : "Data.List ") + address + " /DIALOG";
    std::string t = std::string(view ? "Data.View %var " : "Data.List ") + address;
    if (std::strcmp(marks.name, "FLAG") == 0) {
        // The scan compares only the low 16 bits of a filter, so 0x1000100 and 0x100 split runs
        // alike; here they select different options. Other values fall back to NOREAD.
        switch (filter) {
            case 0x1000100: return t + " /FLAG NOREAD";
            case 0x2000200: return t + " /FLAG NOWRITE";
            case 0x100: return t + " /FLAG READ";
            case 0x200: return t + " /FLAG WRITE";
            default: return t + " /FLAG NOREAD";
        }
    }
    return t + " /" + marks.name;
}

// --- the windows ------------------------------------------------------------------

namespace {

// Which list a window is and what is selected in it.
struct list_common {
    data_state* data = nullptr;
    debugger_state* debugger = nullptr;
    const mark_column* marks = nullptr;
    uint32_t filter = 0;
    bool selected = false;
    address_value selection{};
    // Set by a click on a variable's entry; the double click then opens Data.View instead of
    // Data.List.
    bool selection_variable = false;
    bool grouped = false;  // a grouped list (else the run list)
};

// Constructed in place in the window's private memory, whereas a grouped list keeps only a pointer
// there.
struct run_window_state {
    list_common common;
    run_list_state scan;
};

// Declared ahead because the draw functions double as type tags: the state getters compare on_draw
// with them before they cast the window's private memory.
int run_draw(window_record* w);
int grouped_draw(window_record* w);

list_common* common_of(window_record* w);

void show_header(window_record* w, const list_common& c, const std::string& scroll_header) {
    const int width = c.debugger->addresses.column_width;
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    // The fill stops one column short, which leaves the last fixed column for the separator drawn
    // below.
    out_fill(w->fixed_cols - 1, 0, 0, 0, attr_header | ' ');
    out_position(std::max(width / 2 - 5, 0), 0);
    out_cstring("address");
    win_goto_column(w->fixed_cols - 1);
    out_cell(attr_header_separator | glyph_separator);
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(scroll_header.data(), int(scroll_header.size()));
    win_clear_to_eol(attr_header | ' ');
}

// Reads the optional address or range: none, the whole space; an address,
// from it to the end of its space.
void read_range(debugger_state& d, address_value& start, uint32_t& end) {
    // The whole space is the default. A bare address replaces only the start, so the end stays
    // 0xFFFFFFFF; of a range, the second address gives only its offset, and the class is taken
    // from the first.
    start = address_value{};
    end = 0xFFFFFFFFu;
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_slash_ends | arg_data_space);
    const expr_value value = par_result().value;
    if (type == tm_address) {
        start = value.adr;
    } else if (type == tm_addressrange && value.adrr.elnumber >= 2) {
        start = value.adrr.elemente[0];
        end = value.adrr.elemente[1].offset;
    }
}

void list_info_line(window_record* w) {
    list_common* c = common_of(w);
    if (!c || !c->selected) return;
    address_settings& as = c->debugger->addresses;
    print_address_column(as, c->selection);
    out_cstring("  ");
    std::string symbol;
    if (as.symbols.name_at && as.symbols.name_at(as.symbols.symbols, c->selection, symbol)) out_cstring(symbol.c_str());
}

// The lists make progress only inside their draw, one slice at a time, so the window is flagged
// live.
void list_prepare(window_record* w) { w->update_flags |= wu_live; }

// The events both lists share: the context menu, the double click and the
// tracking notification.
int common_event(window_record* w, list_common& c, int code) {
    switch (code) {
        case 1:
            build_address_menu(*c.debugger, c.debugger->address_menu);
            return 1;
        case 4: {
            if (!c.selected) return 0;
            address_value a = c.selection;
            // Works on a copy, so the selection keeps the form in which the click stored it.
            complete_address_space(*c.debugger, a);
            char text[address_text_max];
            const int n = format_address(c.debugger->addresses, text, a);
            // The run list views data by the column's parameter, the
            // grouped lists for variable entries.
            const bool view = c.grouped ? c.selection_variable : (c.marks->parameter & 1) != 0;
            // A negative length from format_address is taken as an empty text; converted directly
            // to size_t it would become a huge count.
            const std::string command =
                mark_list_double_click(*c.marks, c.filter, std::string(text, size_t(std::max(n, 0))), view);
            cmd_execute_in_window_device(command.c_str());
            return 1;
        }
        case 100:
            if (!c.selected) return 0;
            remember_track_address(c.debugger->addresses, c.selection);
            remember_last_address(c.debugger->addresses, c.selection);
            return 1;
        default: (void)w; return 0;
    }
}

int visible_lines(const window_record* w) {
    // A window without room for a row still counts as one line, so the height is at least 1 for
    // the scan limits.
    const int rows = w->visible_rows();
    return clamp_height(rows > 0 ? rows : 1);
}

// --- the run list window ---------------------------------------------------------

run_window_state* run_state_of(window_record* w) {
    return w && w->on_draw == run_draw ? static_cast<run_window_state*>(w->priv) : nullptr;
}

std::string run_header(const list_common& c) {
    // Reads exactly ten characters, so a column's title must have at least that many.
    return std::string(c.marks->title, mark_cell_width);
}

int run_draw(window_record* w) {
    run_window_state* ps = run_state_of(w);
    if (!ps) return 0;
    run_window_state& rs = *ps;
    run_list_state& s = rs.scan;
    list_common& c = rs.common;
    const uint32_t now = ticks_ms();
    // Set before the scan, because the height decides how many rows a pass stores before it turns.
    s.height = visible_lines(w);
    if (w->update_flags & wu_full_redraw) show_header(w, c, run_header(c));
    // The signed difference keeps the comparison right when the tick counter wraps during the
    // pause.
    if (!(s.pause_until && int32_t(now - s.pause_until) < 0)) {
        s.pause_until = 0;
        // A failed read ends the draw before the rows are drawn; the scan state stays, and the
        // next draw tries again.
        if (run_list_scan(s, now, slice_ms) < 0) {
            emu_show_error_message(*c.debugger, w);
            return 1;
        }
    }
    // Runs after the scan because it moves only over completed rows, and before the drawing
    // because it renumbers the rows and the offset.
    run_list_recentre(s);
    address_settings& as = c.debugger->addresses;
    const int width = as.range_column_width;
    int longest = 16;
    for (int t = 0; t < s.height; ++t) {
        const int i = s.row_offset + t;
        // The offset plus the line can leave the ring; such a line has no row and gets the glyph
        // for unscanned rows.
        const run_row* r = i >= run_ring_first && i <= run_ring_last ? &s.row(i) : nullptr;
        const bool shown = r && (r->state == run_complete || r->state == run_provisional);
        const int line = w->view.scroll_line + t;
        win_select_region(region_fixed_cols_all);
        out_attribute(attr_fixed);
        out_position(0, line);
        address_value start{}, end{};
        if (shown) {
            start.offset = r->start;
            end.offset = r->end;
            start.mode = end.mode = s.access_class;
            print_address_range_column(as, start, end);
        } else {
            win_fill_chars(' ', width);
        }
        win_goto_column(w->fixed_cols - 1);
        out_cell(attr_fixed | glyph_separator);
        win_select_region(region_scroll_all);
        out_attribute(field_entry);
        out_position(0, line);
        char cell[mark_cell_width];
        if (shown) {
            // One word stands for the whole run, so the flag column writes capitals here and not
            // its small-letter form. The null attribute leaves the view's colours alone.
            c.marks->write_cells(nullptr, 1, &r->mark, cell);
        } else {
            std::memset(cell, r && r->state == run_beyond_end ? ' ' : glyph_unscanned, sizeof cell);
        }
        out_text(cell, mark_cell_width);
        out_cell(attr_scroll_separator | glyph_separator);
        out_attribute(0);
        out_char(' ');
        if (shown) {
            std::string symbol;
            if (as.symbols.name_at && as.symbols.name_at(as.symbols.symbols, start, symbol))
                out_text(symbol.data(), int(symbol.size()));
        }
        // The widest line drawn, and at least 16, becomes the content width that bounds the cursor
        // bar.
        longest = std::max(longest, output().column);
        win_clear_to_eol(' ');
    }
    w->content_width = longest;
    w->content_height = s.height;
    if (w->active && s.cursor_row >= 0 && s.cursor_row < s.height)
        win_set_cursor(w, 0, w->content_width - 1, w->view.scroll_line + s.cursor_row);
    else
        win_release_cursor(w);
    // The result is 1 when a visible row lies beyond the range, otherwise 2.
    for (int t = 0; t < s.height; ++t) {
        const int i = s.row_offset + t;
        if (i >= run_ring_first && i <= run_ring_last && s.row(i).state == run_beyond_end) return 1;
    }
    return 2;
}

int run_scroll(window_record* w) {
    run_window_state* ps = run_state_of(w);
    if (!ps) return win_scroll_by(w);
    const int32_t dy = w->scroll_dy;
    // The pending distance is taken and cleared, so that it is applied only once.
    w->scroll_dy = 0;
    win_clamp_hscroll(w);
    ps->scan.height = visible_lines(w);
    run_list_scroll(ps->scan, dy);
    w->update_flags |= wu_redraw;
    return 2;
}

int run_event(window_record* w, int code) {
    run_window_state* ps = run_state_of(w);
    if (!ps) return 0;
    run_list_state& s = ps->scan;
    if (code == 2) {
        const int t = mouse().line - w->view.fixed_lines_shown;
        if (t < 0 || t >= s.height) return 0;
        s.cursor_row = t;
        const int i = s.row_offset + t;
        // A click on a row without a run moves the cursor but leaves the earlier selection in
        // place.
        if (i >= run_ring_first && i <= run_ring_last &&
            (s.row(i).state == run_complete || s.row(i).state == run_provisional)) {
            ps->common.selected = true;
            ps->common.selection.offset = s.row(i).start;
            ps->common.selection.mode = s.access_class;
        }
        w->update_flags |= wu_redraw;
        return 1;
    }
    return common_event(w, ps->common, code);
}

// --- the grouped list window -------------------------------------------------------

}  // namespace

// The work record of one visible tree line. The pair start 0xFFFFFFFF and end 0 stands for an
// entry without addresses; `done` turns true once the whole range has been counted without an
// error.
struct statistics_slot {
    address_value start{}, end{};
    bool done = false;
    bool valid = false;
    int result = 0;
    mark_statistics stats{};
};

struct grouped_list_state {
    list_common common;
    address_value range_start{};
    uint32_t range_end = 0xFFFFFFFFu;
    bool whole_space = true;
    tree_list tree;
    // False makes the next draw assign the slots to the visible lines again and discard their
    // counts. It has to be cleared whenever a line may show another entry.
    bool slots_valid = false;
    int slot_count = 0, next_slot = 0;
    int cursor_row = -1;
    int first_line = 0;  // the tree entry of the first visible line
    statistics_slot slots[slots_max];
};

// Has to stay behind the struct's definition: where the type is incomplete, delete could not run
// the destructors of its members.
void grouped_list_state_free(grouped_list_state* s) { delete s; }

namespace {

grouped_list_state* grouped_state_of(window_record* w) {
    // The private memory holds only a pointer, which grouped_close sets to null, so callers must
    // expect null even for a grouped window.
    return w && w->on_draw == grouped_draw ? *static_cast<grouped_list_state**>(w->priv) : nullptr;
}

list_common* common_of(window_record* w) {
    if (run_window_state* r = run_state_of(w)) return &r->common;
    if (grouped_list_state* g = grouped_state_of(w)) return &g->common;
    return nullptr;
}

int grouped_draw(window_record* w) {
    grouped_list_state* ps = grouped_state_of(w);
    if (!ps) return 0;
    grouped_list_state& g = *ps;
    list_common& c = g.common;
    symdb_state* symbols = c.data ? c.data->symbols : nullptr;
    if (!symbols) return 0;
    const uint32_t now = ticks_ms();
    const int height = visible_lines(w);
    if (w->update_flags & wu_full_redraw) {
        std::string header(size_t(name_column_width), ' ');
        show_header(w, c, header);
        win_select_region(region_header_all);
        out_position(name_column_width, 0);
        out_cell(attr_header | glyph_separator);
        out_char(' ');
        if (c.marks->print_statistics) c.marks->print_statistics(0, nullptr);
        g.slots_valid = false;
    }
    // A null range stands for the whole space. A nonzero result drops the slots, since their line
    // numbers may now belong to other entries.
    if (build_symbol_tree(*symbols, g.tree, g.whole_space ? nullptr : &g.range_start, g.range_end) != 0)
        g.slots_valid = false;
    const int count = g.tree.count();
    g.first_line = std::clamp(g.first_line, 0, std::max(count - 1, 0));
    if (!g.slots_valid) {
        g.slot_count = 0;
        for (int t = 0; t < height && t < slots_max && g.first_line + t < count; ++t) {
            statistics_slot& slot = g.slots[t];
            slot = statistics_slot{};
            const tree_entry* e = tree_entry_range(*symbols, g.tree, g.first_line + t, slot.start, slot.end);
            // In a list of variables the module lines only group others, so they show neither a
            // range nor statistics.
            slot.valid = !(g.tree.kind == tk_variables && e && e->kind == te_module);
            g.tree.entries[size_t(g.first_line + t)].slot = uint16_t(t);
            ++g.slot_count;
        }
        g.next_slot = 0;
        g.slots_valid = true;
    }
    // Accumulation: slot after slot while the slice lasts.
    for (int done = 0; done < g.slot_count && ticks_ms() - now < slice_ms; ++done) {
        statistics_slot& slot = g.slots[g.next_slot];
        // Moves on before the work is done, so a skipped or failing slot does not hold up the
        // others. The next draw continues here, and one draw visits each slot at most once.
        g.next_slot = (g.next_slot + 1) % std::max(g.slot_count, 1);
        const bool empty = slot.start.offset == 0xFFFFFFFFu && slot.end.offset == 0;
        if (!slot.valid || empty || !c.marks->accumulate) continue;
        // Each count starts from zero and is stored only when complete, so a repeated count
        // replaces the numbers instead of adding to them, and a failed one leaves the old numbers.
        mark_statistics stats{};
        int result = 1;
        // The 64-bit counter lets the loop end when the range reaches 0xFFFFFFFF. A range of
        // 0x1000 to 0x27FF is counted as 4096 and then 2048 bytes.
        for (uint64_t a = slot.start.offset; a <= slot.end.offset;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(4096, uint64_t(slot.end.offset) - a + 1));
            address_value at = slot.start;
            at.offset = uint32_t(a);
            result = c.marks->accumulate(*c.debugger, at, n, &stats);
            if (result != 1) break;
            a += n;
        }
        if (result != 1) {
            emu_show_error_message(*c.debugger, w);
            return 1;
        }
        slot.stats = stats;
        slot.result = result;
        slot.done = true;
    }
    address_settings& as = c.debugger->addresses;
    bool incomplete = false;
    for (int t = 0; t < height; ++t) {
        const int index = g.first_line + t;
        const int line = w->view.scroll_line + t;
        win_select_region(region_fixed_cols_all);
        out_attribute(attr_fixed);
        out_position(0, line);
        win_select_region(region_scroll_all);
        out_position(0, line);
        // Lines below the last entry are cleared in both regions, or text from a longer tree would
        // remain.
        if (index >= count) {
            win_select_region(region_fixed_cols_all);
            out_position(0, line);
            win_clear_to_eol(' ');
            win_select_region(region_scroll_all);
            out_position(0, line);
            win_clear_to_eol(' ');
            continue;
        }
        // The slots cover the lines present when they were assigned; a line beyond them is drawn
        // without a range until the next assignment.
        const statistics_slot* slot = t < g.slot_count ? &g.slots[t] : nullptr;
        win_select_region(region_fixed_cols_all);
        out_attribute(attr_fixed);
        out_position(0, line);
        if (slot && slot->valid) {
            if (slot->start.offset == 0xFFFFFFFFu && slot->end.offset == 0) {
                const int width = as.range_column_width;
                // Centres the word, with the odd blank on the right: a width of 21 gives 8 blanks,
                // "none" and 9 blanks.
                win_fill_chars(' ', (width - 4) / 2);
                out_cstring("none");
                win_fill_chars(' ', width - 4 - (width - 4) / 2);
            } else {
                print_address_range_column(as, slot->start, slot->end);
            }
        } else {
            win_fill_chars(' ', as.range_column_width);
        }
        win_goto_column(w->fixed_cols - 1);
        out_cell(attr_fixed | glyph_separator);
        win_select_region(region_scroll_all);
        out_position(0, line);
        out_attribute(field_entry);
        draw_tree_entry(*symbols, g.tree.entries[size_t(index)], name_column_width - 1);
        out_position(name_column_width, line);
        out_cell(attr_scroll_separator | glyph_separator);
        out_attribute(0);
        out_char(' ');
        if (c.marks->print_statistics) {
            if (slot && slot->valid && slot->done) {
                c.marks->print_statistics(1, &slot->stats);
            } else {
                // A line that still waits for its count shows empty statistics and marks the draw
                // as incomplete; an entry without addresses is not waited for.
                if (slot && slot->valid && !(slot->start.offset == 0xFFFFFFFFu && slot->end.offset == 0))
                    incomplete = true;
                c.marks->print_statistics(1, nullptr);
            }
        }
        win_clear_to_eol(' ');
    }
    w->content_width = name_column_width + 1 + c.marks->statistics_width;
    w->content_height = height;
    if (w->active && g.cursor_row >= 0 && g.cursor_row < height)
        win_set_cursor(w, 0, w->content_width - 1, w->view.scroll_line + g.cursor_row);
    else
        win_release_cursor(w);
    // The result is 1 while counts are pending or the last entry is in view, and 2 when more
    // entries follow below.
    if (incomplete) return 1;
    return g.first_line + height >= count ? 1 : 2;
}

int grouped_scroll(window_record* w) {
    grouped_list_state* g = grouped_state_of(w);
    if (!g) return win_scroll_by(w);
    const int32_t dy = w->scroll_dy;
    w->scroll_dy = 0;
    win_clamp_hscroll(w);
    const int count = g->tree.count();
    // The jump to the end keeps a full window of entries in view, while a normal step may bring
    // the last entry up to the top line.
    if (dy == scroll_to_start) g->first_line = 0;
    else if (dy == scroll_to_end) g->first_line = std::max(count - visible_lines(w), 0);
    else g->first_line = std::clamp(g->first_line + dy, 0, std::max(count - 1, 0));
    // Slots belong to screen lines, so after a move they would describe the wrong entries.
    g->slots_valid = false;
    w->update_flags |= wu_redraw;
    return 2;
}

int grouped_event(window_record* w, int code) {
    grouped_list_state* g = grouped_state_of(w);
    if (!g) return 0;
    if (code == 2) {
        const window_ops_state& m = mouse();
        const int t = m.line - w->view.fixed_lines_shown;
        const int index = g->first_line + t;
        if (t < 0 || index >= g->tree.count()) return 0;
        g->cursor_row = t;
        symdb_state* symbols = g->common.data ? g->common.data->symbols : nullptr;
        if (!symbols) return 0;
        if ((m.cell >> 24) == tree_marker_field) {
            // A click on the expand marker toggles the entry.
            toggle_tree_node(*symbols, g->tree, index, 0);
            // Opening or closing an entry shifts the lines below it, so their slots no longer
            // match.
            g->slots_valid = false;
        } else {
            address_value start{}, end{};
            if (const tree_entry* e = tree_entry_range(*symbols, g->tree, index, start, end)) {
                g->common.selected = true;
                // Only the start of the entry's range is kept as the selection; when the entry
                // yields no range, the earlier selection stays.
                g->common.selection = start;
                g->common.selection_variable = e->kind == te_variable;
            }
        }
        w->update_flags |= wu_redraw;
        return 1;
    }
    return common_event(w, g->common, code);
}

void grouped_close(window_record* w) {
    grouped_list_state* g = grouped_state_of(w);
    if (!g || !g->common.data) return;
    auto& owned = g->common.data->grouped_lists;
    // Erasing the owner destroys the state, so `g` must not be followed afterwards; clearing the
    // window's pointer makes later lookups return null.
    std::erase_if(owned, [g](const grouped_list_owner& o) { return o.get() == g; });
    *static_cast<grouped_list_state**>(w->priv) = nullptr;
}

// --- the context menu of the cache lists -------------------------------------------

void run_menu_command(const cmd_call& call) {
    if (call.rec.ref) cmd_execute(static_cast<const char*>(call.rec.ref));
}

void goto_dialog(const cmd_call&) {
    // Acts on the current window and does nothing when that is neither of the two lists.
    list_common* c = common_of(windows().current);
    if (c && c->data) data_goto_dialog(*c->data, *c->debugger);
}

constexpr command_record menu_command(const char* name, const char* command) {
    command_record r = cmd_menu(name, "", run_menu_command);
    // The record keeps the pointer and not a copy of the text, so the command must outlive the
    // table, as a string literal does.
    r.ref = command;
    return r;
}

constexpr command_record cache_list_records[] = {
    cmd_header(),
    menu_command("[:cachereg]View", "CACHE"),
    cmd_menu("[:jumpto]Goto...", "", goto_dialog),
    menu_command("[:cache]dump IC", "CACHE.DUMP IC"),
    menu_command("[:cache]dump DC", "CACHE.DUMP DC"),
    menu_command("[:cache]Raw IC", "CACHE.List IC"),
    menu_command("[:cache]Raw DC", "CACHE.List DC"),
    menu_command("[:cache]Modules", "CACHE.ListModule"),
    menu_command("[:cache]Functions", "CACHE.ListFunc"),
    menu_command("[:cache]Lines", "CACHE.ListLine"),
    menu_command("[:cache]Variables", "CACHE.ListVar"),
    cmd_end(),
};

// The memory test list's menu: a dump and the goto dialog.
constexpr command_record memory_test_list_records[] = {
    cmd_header(),
    menu_command("[:dump]dump", "Data.dump"),
    cmd_menu("[:jumpto]Goto...", "", goto_dialog),
    cmd_end(),
};

int open_common(list_common& c, data_state& st, debugger_state& d, const mark_column& marks, uint32_t filter,
                address_value& start, uint32_t& end) {
    // The arguments are read before the preview test, so a preview consumes them like a real call
    // but opens no window.
    read_range(d, start, end);
    if (args_end() == exec_preview) return 0;
    c.data = &st;
    c.debugger = &d;
    c.marks = &marks;
    c.filter = filter;
    // A cache column lists the addresses of its cache.
    address_value end_value = start;
    // The end borrows the start's class only to satisfy the call below. Offsets are not changed
    // there, so `end` remains valid and the callers need only the new start.mode.
    end_value.offset = end;
    cache_view_address_class(&marks, start, end_value);
    return 1;
}

}  // namespace

const local_menu_tables cache_list_menu{
    {cache_list_records, local_menu_declared_state},
    {address_menu_table, address_menu_local_state},
    nullptr,
};

const local_menu_tables memory_test_list_menu{
    {memory_test_list_records, local_menu_declared_state},
    {address_menu_table, address_menu_local_state},
    nullptr,
};

int open_address_list_window(data_state& st, debugger_state& d, const mark_column& marks, uint32_t filter,
                             const local_menu_tables* menu) {
    list_common c;
    address_value start{};
    uint32_t end = 0;
    if (!open_common(c, st, d, marks, filter, start, end)) return 0;
    // The extra column holds the separator, which the draw puts at fixed_cols - 1.
    const int fixed = d.addresses.range_column_width + 1;
    window_record* w = win_open(wo_text8 | wo_reuse, fixed, 1, 0, 1, sizeof(run_window_state));
    if (!w) return 0;
    auto* rs = new (w->priv) run_window_state;
    rs->common = c;
    run_list_state& s = rs->scan;
    s.marks = &marks;
    s.debugger = &d;
    s.data = &st;
    s.access_class = start.mode;
    s.range_start = start.offset;
    // An end below the start is raised to it, giving a range of one address; the unsigned
    // subtractions in the scan need range_end not below range_start.
    s.range_end = std::max(end, start.offset);
    s.filter = filter;
    // With a filter only its low 16 bits split runs: 0x1000100 compares bit 0x100 alone. Without
    // one, every bit above the low byte counts.
    s.compare_mask = (filter & 0xFFFF) ? (filter & 0xFFFF) : 0xFFFFFF00u;
    s.block = 4096;
    s.height = visible_lines(w);
    // Must follow the assignment of the range, because the reset takes its anchor from
    // range_start.
    run_list_reset(s);
    w->content_width = 50;
    // Must be set before the draw below, which returns at once when on_draw does not identify the
    // window.
    w->on_draw = run_draw;
    w->on_scroll = run_scroll;
    w->on_prepare = list_prepare;
    w->on_window_event = run_event;
    w->on_status_text = list_info_line;
    w->local_menu = menu;
    w->update_flags |= wu_full_redraw;
    run_draw(w);
    win_output_done();
    return 1;
}

int open_address_list_window_2(data_state& st, debugger_state& d, int tree_kind, const mark_column& marks,
                               uint32_t filter, const local_menu_tables* menu) {
    list_common c;
    address_value start{};
    uint32_t end = 0;
    interp_state& ip = interp();
    skip_blanks();
    // Looked at before open_common consumes the arguments: afterwards an omitted range and an
    // explicit 0 to 0xFFFFFFFF could not be told apart, and only the former builds the tree
    // without a range.
    const bool whole = !ip.buffer[ip.scan] || ip.buffer[ip.scan] == '/';
    if (!open_common(c, st, d, marks, filter, start, end)) return 0;
    const int fixed = d.addresses.range_column_width + 1;
    window_record* w = win_open(wo_text8 | wo_reuse, fixed, 1, 0, 1, sizeof(grouped_list_state*));
    if (!w) return 0;
    // The data state owns the list's state and the window only points to it, so grouped_close has
    // to remove it from there.
    st.grouped_lists.emplace_back(new grouped_list_state);
    grouped_list_state* g = st.grouped_lists.back().get();
    *static_cast<grouped_list_state**>(w->priv) = g;
    g->common = c;
    g->common.grouped = true;
    g->range_start = start;
    g->range_end = std::max(end, start.offset);
    g->whole_space = whole;
    init_tree_list(g->tree, tree_kind, nullptr);
    w->content_width = name_column_width + 1 + marks.statistics_width;
    w->on_draw = grouped_draw;
    w->on_scroll = grouped_scroll;
    w->on_prepare = list_prepare;
    w->on_window_event = grouped_event;
    w->on_status_text = list_info_line;
    w->on_close = grouped_close;
    w->local_menu = menu;
    w->update_flags |= wu_full_redraw;
    grouped_draw(w);
    win_output_done();
    return 1;
}

bool mark_list_window_address(window_record* w, window_address* out) {
    // Works for both kinds of list and leaves `out` untouched when it returns false. The result is
    // one address, with start and end equal, even when the selected line covers a range.
    list_common* c = common_of(w);
    if (!c || !c->selected) return false;
    *out = window_address{};
    out->present = true;
    out->start = out->end = c->selection;
    return true;
}

}  // namespace ksx

// The CHART painters: function, symbol and task bars, and task states,
// drawn from the evaluation's change list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/timing.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "traceview/chart/tchart_window.h"

namespace ksx {

// Draws the bars of a chart window from the evaluation's node list into the pixel planes of the
// character cells. The three painters share one plan: bar_frame turns node times into pixels, a
// search finds the node for the first column, and a loop then fills the stretch up to the next
// node and folds the nodes that fall into one pixel into a single pixel column. Bits are mostly
// ORed in, so old cell contents would show through. Each painter reports the finished columns
// through *painted; the function and value painters may stop early when their time slice is used
// up.
void tchart_unpack_states(uint8_t* out, const uint8_t* packed, int count) {
    for (int i = 0; i < count; ++i) out[i] = uint8_t(i & 1 ? packed[i / 2] >> 4 : packed[i / 2] & 0xF);
}

namespace {

// The coordinates of one paint call. W is the cell width in pixels, lines count from the top of
// the shown part, and pixel ranges are half open: x0 belongs to the range, x1 does not. The frame
// holds references to the window's state and source, so it must not outlive the call.
struct bar_frame {
    window_record* w;
    chart_window_state& c;
    trace_source& s;
    int W;
    int first_line, last_line;

    // In record mode the time axis counts records, 256 units apiece from the first record: record
    // 12 of a recording that starts at 10 lies at 512. The painters compare this result with
    // view_start, so both have to use the same scale.
    int64_t node_time(const teval_change& n) const {
        if (c.time_mode != tcm_records) return n.time;
        return int64_t(teval_record_of(n.position) - trace_source_first(s)) * 256;
    }
    int node_x(const teval_change& n) const { return tchart_time_to_x(c, node_time(n)); }
    // Mask of the pixels of cell cx that lie in the range, with the leftmost pixel in the highest
    // bit. For W = 8, cx = 0, x0 = 3 and x1 = 6 the pixels 3, 4 and 5 give bits 4, 3 and 2, which
    // is 0x1C.
    uint8_t bits(int cx, int x0, int x1) const {
        const int a = std::max(x0, cx * W), b = std::min(x1, cx * W + W);
        uint8_t m = 0;
        for (int x = a; x < b; ++x) m |= uint8_t(1u << (W - 1 - x % W));
        return m;
    }
    // The last cell is taken from x1 - 1, so a range that ends on a cell border leaves the next
    // cell alone: with W = 8 and x1 = 8 only cell 0 is touched. An empty range draws nothing, and
    // cells without memory are skipped.
    void set(int l, int x0, int x1, int plane) const {
        if (x1 <= x0) return;
        for (int cx = x0 / W; cx <= (x1 - 1) / W; ++cx)
            if (uint8_t* p = tchart_cell(w, cx, l)) p[plane] |= bits(cx, x0, x1);
    }
    // The code is a set of planes, not a number on a scale: bit k puts the range into plane k.
    // Code 5 fills planes 0 and 2, code 0 draws nothing.
    void colour(int l, int x0, int x1, int code) const {
        for (int k = 0; k < 3; ++k)
            if (code >> k & 1) set(l, x0, x1, k);
    }
    // The node in effect at the chart time of pixel x.
    int32_t start_node(int x, std::vector<uint8_t>* active) const {
        // The time at the left edge of the pixel. Record mode divides it by 256 and adds the first
        // record number, the reverse of node_time, and searches by position instead of by time.
        const int64_t t = c.view_start + int64_t(x) * c.time_per_pixel;
        teval_state& e = c.eval;
        if (c.time_mode != tcm_records) return teval_find_change_by_time(e, t, active);
        return teval_find_change(e, teval_position(int32_t(t / 256) + trace_source_first(s)), active);
    }
};

// An index that is negative or past the end of the vector reads as not set, so the vector may be
// shorter than the number of entries.
bool bit_of(const std::vector<uint8_t>& v, int32_t i) {
    return i >= 0 && size_t(i / 8) < v.size() && (v[size_t(i / 8)] >> (i % 8) & 1);
}
// Grows the vector when the index lies past its end, with new bits cleared; a negative index is
// ignored, which lets callers pass a slot that stands for no entry.
void set_bit(std::vector<uint8_t>& v, int32_t i, bool on) {
    if (i < 0) return;
    if (size_t(i / 8) >= v.size()) v.resize(size_t(i / 8) + 1, 0);
    if (on)
        v[size_t(i / 8)] |= uint8_t(1u << (i % 8));
    else
        v[size_t(i / 8)] &= uint8_t(~(1u << (i % 8)));
}

}  // namespace

// Shows the running entry in planes 0 and 1 and entries that are active but not running in plane
// 0, with vertical connectors where the running entry changes. Note the argument order: the end
// column and last line come before the start ones, the end column is exclusive and the last line
// inclusive.
int tchart_paint_function_bars(window_record* w, int end_column, int last_line, int start_column, int first_line,
                               int* painted) {
    chart_window_state* cp = tchart_of(w);
    *painted = end_column - start_column;
    if (!cp || !cp->source_slot) return 0;
    chart_window_state& c = *cp;
    trace_source& s = *c.source_slot;
    bar_frame F{w, c, s, tchart_cell_width(w), first_line, last_line};
    const int W = F.W;
    const int E = end_column * W;
    int x = start_column * W;
    if (trace_source_last(s) < trace_source_first(s)) return 0;
    teval_state& e = c.eval;
    std::vector<uint8_t> active;
    int32_t node = F.start_node(x, &active);
    if (node == teval_none || node >= int32_t(e.nodes.size())) return 0;
    // The line of each entry slot shown.
    std::vector<int> line_of(e.entries.size(), -1);
    // Inverts the display order for the shown lines, so that a node's slot leads straight to its
    // line; slots that are scrolled out of view keep -1 and get no connector.
    for (int l = first_line; l <= last_line; ++l) {
        const int pos = w->view.scroll_line + l;
        if (pos >= 0 && pos < e.order_count) {
            const int32_t slot = e.order[size_t(pos)];
            if (slot >= 0 && size_t(slot) < line_of.size()) line_of[size_t(slot)] = l;
        }
    }
    // The slot shown on a window line, through the sort order; lines below the last entry give
    // teval_none.
    auto entry_on = [&](int l) -> int32_t {
        const int pos = w->view.scroll_line + l;
        return pos >= 0 && pos < e.order_count ? e.order[size_t(pos)] : teval_none;
    };
    int32_t running = teval_none;
    int32_t next = node;
    const teval_change& n0 = e.nodes[size_t(node)];
    const int p0 = F.node_x(n0);
    // The start node may lie after the left edge when nothing is recorded before it. Painting then
    // begins at its pixel and the columns before it stay empty; if it lies past the end, there is
    // nothing to draw.
    if (F.node_time(n0) > c.view_start) {
        if (p0 >= E) return 0;
        x = p0 < 0 ? 0 : std::max(x, p0);
    }
    // A start node left of x is already in effect, so its entry is running and the loop goes on
    // with its successor. Otherwise the loop itself has to take the node, and the active bits from
    // the search are dropped so that it is not counted beforehand.
    if (p0 < x) {
        running = n0.entry_slot;
        next = n0.next;
    } else {
        active.clear();
    }
    const size_t slots = e.entries.size();
    // Hold the pixel at which a slot last started or stopped. Comparing them with the current x
    // later makes clearing them for each pixel unnecessary.
    std::vector<int> started(slots, -1), stopped(slots, -1);
    std::vector<uint8_t> connector(size_t(last_line + 1), 0);
    const uint32_t slice_end = ticks_ms() + tchart_slice_ms;
    int nodes_taken = 0;
    // Paints a stretch without any node in it, where the running and active entries stay the same
    // from x0 to x1.
    auto run = [&](int x0, int x1) {
        for (int l = first_line; l <= last_line; ++l) {
            const int32_t slot = entry_on(l);
            if (slot < 0) continue;
            if (slot == running)
                F.set(l, x0, x1, 0), F.set(l, x0, x1, 1);
            else if (bit_of(active, slot))
                F.set(l, x0, x1, 0);
        }
    };
    while (x < E) {
        // The list has ended: the last known state is drawn on to the right edge.
        if (next == teval_none || next >= int32_t(e.nodes.size())) {
            run(x, E);
            x = E;
            break;
        }
        const int p = F.node_x(e.nodes[size_t(next)]);
        if (p > x) {
            run(x, std::min(p, E));
            x = p;
            if (x >= E) break;
        }
        // The time at which the next pixel begins. Nodes before it belong to pixel x, however many
        // there are, and share its one column.
        const int64_t T = c.view_start + int64_t(zoom_scale_mul(c.zoom_code, uint64_t(x + 1)));
        const int32_t at_start = running;
        bool several = false;
        int in_pixel = 0;
        std::fill(connector.begin(), connector.end(), 0);
        // The order inside this loop matters. The entry being left loses its active bit before the
        // new one gets its own, so a node that ends and re-enters the same slot leaves it active.
        while (next != teval_none && next < int32_t(e.nodes.size()) && F.node_time(e.nodes[size_t(next)]) < T) {
            const teval_change& n = e.nodes[size_t(next)];
            const int32_t before = running;
            if ((n.kind & tck_ended) && before >= 0) set_bit(active, before, false);
            if (n.kind & (tck_active | tck_ended | tck_switch_low)) set_bit(active, n.entry_slot, true);
            if (before >= 0 && size_t(before) < slots) stopped[size_t(before)] = x;
            if (n.entry_slot >= 0 && size_t(n.entry_slot) < slots) started[size_t(n.entry_slot)] = x;
            // Becomes true when a node leaves an entry that was not running at the start of the
            // pixel, which means that entry both started and stopped within it. With A running and
            // nodes to B and then C, the second node leaves B and sets it. Started entries then
            // get plane 1 without plane 0.
            if (in_pixel > 0 && at_start != before) several = true;
            running = n.entry_slot;
            // The connector between the old and the new running entry.
            const int a = before >= 0 && size_t(before) < slots ? line_of[size_t(before)] : -1;
            const int b = running >= 0 && size_t(running) < slots ? line_of[size_t(running)] : -1;
            if (a >= 0 && b >= 0 && a != b) {
                const int top = std::min(a, b), bottom = std::max(a, b);
                connector[size_t(top)] |= 1;
                for (int l = top + 1; l < bottom; ++l) connector[size_t(l)] |= 3;
                connector[size_t(bottom)] |= 2;
            }
            next = n.next;
            ++in_pixel;
            // The clock is read at every tenth node. The signed difference keeps the test right
            // when the tick counter wraps, and the last condition demands at least one finished
            // column, so a call that stops here has made progress. The cell in work is not
            // counted: with W = 8, start column 0 and x = 19, two columns are reported.
            if (++nodes_taken % 10 == 0 && int32_t(ticks_ms() - slice_end) >= 0 && x / W > start_column) {
                *painted = x / W - start_column;
                return 0;
            }
        }
        for (int l = first_line; l <= last_line; ++l) {
            const int32_t slot = entry_on(l);
            if (slot >= 0 && size_t(slot) < slots) {
                // A start outranks a stop in the same pixel, and both outrank the plain active
                // mark.
                if (started[size_t(slot)] == x) {
                    if (!several) F.set(l, x, x + 1, 0);
                    F.set(l, x, x + 1, 1);
                } else if (stopped[size_t(slot)] == x) {
                    F.set(l, x, x + 1, 1);
                } else if (bit_of(active, slot)) {
                    F.set(l, x, x + 1, 0);
                }
            }
            if (connector[size_t(l)] & 1) F.set(l, x, x + 1, tpl_several);
            if (connector[size_t(l)] & 2) F.set(l, x, x + 1, tpl_char);
        }
        ++x;
    }
    *painted = x >= E ? end_column - start_column : std::max(0, x / W - start_column);
    return 0;
}

// Draws one colour per task state from the nodes' packed states. It follows the loop of the
// function bars but has no time slice, so it runs through to the end column.
int tchart_paint_task_states(window_record* w, int end_column, int last_line, int start_column, int first_line,
                             int* painted) {
    chart_window_state* cp = tchart_of(w);
    *painted = end_column - start_column;
    if (!cp || !cp->source_slot) return 0;
    chart_window_state& c = *cp;
    trace_source& s = *c.source_slot;
    bar_frame F{w, c, s, tchart_cell_width(w), first_line, last_line};
    const int W = F.W;
    const int E = end_column * W;
    int x = start_column * W;
    if (trace_source_last(s) < trace_source_first(s)) return 0;
    teval_state& e = c.eval;
    int32_t node = F.start_node(x, nullptr);
    if (node == teval_none || node >= int32_t(e.nodes.size())) return 0;
    // Plane code for the states 0 to 5. State 2 gives code 5, planes 0 and 2; state 5 gives code
    // 4, plane 2 alone.
    static constexpr int colours[] = {0, 3, 5, 2, 1, 4};
    // The arrays are indexed by position in the list, not by window line, so they must reach from
    // position 0 to the last shown line, including what is scrolled away above.
    const int count = w->view.scroll_line + last_line + 1;
    std::vector<uint8_t> states(size_t(count), 0), cur(size_t(count), 0), shown(size_t(count), 0);
    // Each byte of a node holds two states. Positions beyond those the node stores become 0 and
    // are drawn empty.
    auto unpack = [&](const teval_change& n, std::vector<uint8_t>& out) {
        std::fill(out.begin(), out.end(), 0);
        const int have = int(n.nibbles.size()) * 2;
        std::vector<uint8_t> tmp(size_t(std::max(have, 1)), 0);
        if (have) tchart_unpack_states(tmp.data(), n.nibbles.data(), have);
        for (int i = 0; i < count && i < have; ++i) out[size_t(i)] = tmp[size_t(i)];
    };
    auto colour_of = [](int state) { return state >= 1 && state <= 5 ? colours[state] : 0; };
    int32_t next = node;
    const teval_change& n0 = e.nodes[size_t(node)];
    const int p0 = F.node_x(n0);
    if (F.node_time(n0) > c.view_start) {
        if (p0 >= E) return 0;
        x = p0 < 0 ? 0 : std::max(x, p0);
    }
    if (p0 < x) {
        unpack(n0, states);
        next = n0.next;
    }
    auto run = [&](int x0, int x1) {
        for (int l = first_line; l <= last_line; ++l)
            F.colour(l, x0, x1, colour_of(states[size_t(w->view.scroll_line + l)]));
    };
    while (x < E) {
        if (next == teval_none || next >= int32_t(e.nodes.size())) {
            run(x, E);
            x = E;
            break;
        }
        const int p = F.node_x(e.nodes[size_t(next)]);
        if (p > x) {
            run(x, std::min(p, E));
            x = p;
            if (x >= E) break;
        }
        const int64_t T = c.view_start + int64_t(zoom_scale_mul(c.zoom_code, uint64_t(x + 1)));
        std::vector<uint8_t> marks(size_t(count), 0);
        while (next != teval_none && next < int32_t(e.nodes.size()) && F.node_time(e.nodes[size_t(next)]) < T) {
            const teval_change& n = e.nodes[size_t(next)];
            unpack(n, cur);
            const int32_t after = n.next;
            const bool followed = after != teval_none && after < int32_t(e.nodes.size()) &&
                                  F.node_time(e.nodes[size_t(after)]) < T;
            // A node with a successor in the same pixel is never visible itself. Where it differs
            // from the state at the start of the pixel, the line is marked: state 1 followed by 2
            // and 1 again within one pixel is drawn in the colour of state 5, so the short change
            // is not lost.
            if (followed)
                for (int i = 0; i < count; ++i)
                    if (cur[size_t(i)] != states[size_t(i)]) marks[size_t(i)] = 1;
            next = after;
            shown = cur;
        }
        for (int l = first_line; l <= last_line; ++l) {
            const size_t i = size_t(w->view.scroll_line + l);
            F.colour(l, x, x + 1, colour_of(marks[i] ? 5 : shown[i]));
        }
        // What the pixel ended with is the state for the stretch that follows.
        states = shown;
        ++x;
    }
    *painted = x >= E ? end_column - start_column : std::max(0, x / W - start_column);
    return 0;
}

namespace {

// A variable's value in a snapshot node: the entry slot's 8 bytes read as
// an integer of the entry's size in the target's byte order; false when
// the node holds no value for the slot.
bool node_value(const teval_change& n, int32_t slot, int size, bool big_endian, uint64_t* out) {
    // Each slot owns 8 bytes in the node, whatever the size of its value: slot 3 starts at byte
    // 24. A node written before the slot existed can be shorter and then has no value for it.
    const size_t at = size_t(slot) * 8;
    if (slot < 0 || at + 8 > n.nibbles.size()) return false;
    const int k = size >= 1 && size <= 8 ? size : 8;
    uint64_t x = 0;
    // For a size of 2 and the bytes 12 34 (hex) big-endian order gives 0x1234 and the other order
    // 0x3412. Sizes outside 1 to 8 read the full 8 bytes.
    if (big_endian) {
        for (int i = 0; i < k; ++i) x = x << 8 | n.nibbles[at + size_t(i)];
    } else {
        for (int i = k - 1; i >= 0; --i) x = x << 8 | n.nibbles[at + size_t(i)];
    }
    *out = x;
    return true;
}

// The text of a value in a bar: as the variable display formats a value of
// the variable's type; without a type (or a formatter) the signed decimal
// number of the variable's size.
std::string value_text(const symdb_type* type, uint64_t v, int size) {
    const tchart_view_services& sv = tchart_window_services();
    std::string text;
    if (type && sv.value_text && sv.value_text(sv.ctx, type, v, size, &text)) return text;
    char b[32];
    if (size > 0 && size < 8) {
        // Sign extension by hand: with size 1 the value 0xFF is 255 after masking, its top bit is
        // set, and subtracting 256 gives -1. Size 8 has to stay out of this branch because a shift
        // by 64 bits is undefined.
        const int bits = 8 * size;
        int64_t x = int64_t(v & ((uint64_t(1) << bits) - 1));
        if (x >> (bits - 1)) x -= int64_t(1) << bits;
        std::snprintf(b, sizeof b, "%lld", static_cast<long long>(x));
    } else {
        std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    }
    return b;
}

}  // namespace

// Draws each variable as a bar that is broken where its value changes, with the value written into
// the bar. The text can only be placed once the end of the bar is known, so it is written
// afterwards, over cells that were already filled.
int tchart_paint_value_states(window_record* w, int end_column, int last_line, int start_column, int first_line,
                              int* painted) {
    chart_window_state* cp = tchart_of(w);
    *painted = end_column - start_column;
    if (!cp || !cp->source_slot) return 0;
    chart_window_state& c = *cp;
    trace_source& s = *c.source_slot;
    bar_frame F{w, c, s, tchart_cell_width(w), first_line, last_line};
    const int W = F.W;
    // A plane byte with all W pixels set, the mark of a completely filled cell; 0xFF for W = 8.
    const uint8_t full = uint8_t((1u << W) - 1);
    const int E = end_column * W;
    int x = start_column * W;
    if (trace_source_last(s) < trace_source_first(s)) return 0;
    teval_state& e = c.eval;
    int32_t node = F.start_node(x, nullptr);
    if (node == teval_none || node >= int32_t(e.nodes.size())) return 0;
    const bool big_endian = true;
    const bool decode = (c.fill & 4) != 0;
    struct line_state {
        int32_t slot = teval_none;
        int size = 0;
        const symdb_type* type = nullptr;
        int64_t from = 0;  // the position from which the entry has values
        bool has = false, had = false;
        uint64_t value = 0, previous = 0;
        int changes = 0;
    };
    std::vector<line_state> L(size_t(last_line + 1));
    for (int l = first_line; l <= last_line; ++l) {
        const int pos = w->view.scroll_line + l;
        if (pos < 0 || pos >= e.order_count) continue;
        const int32_t slot = e.order[size_t(pos)];
        if (slot < 0 || size_t(slot) >= e.entries.size()) continue;
        L[size_t(l)].slot = slot;
        L[size_t(l)].size = e.entries[size_t(slot)].value_size;
        L[size_t(l)].type = e.entries[size_t(slot)].value_type;
        L[size_t(l)].from = e.entries[size_t(slot)].created_position;
    }
    // The values a node gives the lines.
    auto take = [&](const teval_change& n, bool count) {
        // Loads the node's values into the lines. A change is counted when a value appears,
        // disappears or differs; nodes before the entry's creation position count as having no
        // value.
        for (int l = first_line; l <= last_line; ++l) {
            line_state& q = L[size_t(l)];
            if (q.slot < 0) continue;
            uint64_t v = 0;
            const bool has = n.position >= q.from && node_value(n, q.slot, q.size, big_endian, &v);
            if (count && (has != q.has || (has && v != q.value))) ++q.changes;
            q.has = has;
            q.value = v;
        }
    };
    // The colour code of a value: with DECODE by the decode values (the
    // first draws nothing), else all three planes.
    auto colour_of = [&](const line_state& q) -> int {
        if (!q.has || q.size == 0) return 0;
        if (!decode) return 7;
        for (int k = 0; k < 7; ++k)
            if (c.decode[k] != tchart_decode_unset && c.decode[k] == q.value) return k;
        return 7;
    };
    // A solid bar also clears the falling and character planes of the cells it touches, since
    // bar_text takes a cell as complete only with an empty falling plane.
    auto cover = [&](int l, int x0, int x1, int code) {
        F.colour(l, x0, x1, code);
        if (code != 7 || x1 <= x0) return;
        for (int cx = x0 / W; cx <= (x1 - 1) / W; ++cx)
            if (uint8_t* p = tchart_cell(w, cx, l)) p[tpl_falling] = 0, p[tpl_char] = 0;
    };
    // The value text of the bar that ends before cell `cx` on line l.
    auto bar_text = [&](int l, int cx, const line_state& q, uint64_t v) {
        if (q.size == 0) return;
        // Counts the solid cells leftward from cx, which gives the room for the text. The search
        // may run past the start column into cells painted earlier. A cell with a character in it
        // means the bar already has its text. Bars in a DECODE colour other than 7 are not solid
        // in this sense and stay without text.
        int n = 0;
        for (int k = cx - 1; k >= 0; --k) {
            const uint8_t* p = tchart_cell(w, k, l);
            if (!p) break;
            const bool complete = p[0] == full && p[1] == full && p[2] == full && p[tpl_falling] == 0;
            if (!complete) {
                if (p[tpl_char]) return;  // the bar has its text
                break;
            }
            ++n;
        }
        const bool fill_first = (c.fill & 2) != 0;
        if (n < 2 && !(n == 1 && fill_first)) return;
        std::string t = value_text(q.type, v, q.size);
        if (t.empty()) return;
        // With FILLFIRST a three-character text shows one character: a
        // quoted character's own, else its first.
        if (fill_first && t.size() == 3) t = t[0] == '\'' ? t.substr(1, 1) : t.substr(0, 1);
        const int start = cx - n;
        const bool repeat = (c.fill & 3) != 0;
        int k = 0;
        while (k < n) {
            for (size_t i = 0; i < t.size() && k < n; ++i, ++k) {
                uint8_t* p = tchart_cell(w, start + k, l);
                if (!p) return;
                // If the text does not fit, the last cell shows a dot: "1234" in three cells
                // becomes "12.".
                const bool cut = k == n - 1 && i + 1 < t.size();
                p[0] = p[1] = p[2] = p[tpl_falling] = 0;
                p[tpl_char] = uint8_t(cut ? '.' : t[i]);
            }
            if (!repeat) break;
            ++k;  // one blank cell between the copies
        }
    };
    int32_t next = node;
    const teval_change& n0 = e.nodes[size_t(node)];
    const int p0 = F.node_x(n0);
    if (F.node_time(n0) > c.view_start) {
        if (p0 >= E) return 0;
        x = p0 < 0 ? 0 : std::max(x, p0);
    }
    if (p0 < x) {
        take(n0, false);
        next = n0.next;
    }
    auto run = [&](int x0, int x1) {
        for (int l = first_line; l <= last_line; ++l)
            if (L[size_t(l)].slot >= 0) cover(l, x0, x1, colour_of(L[size_t(l)]));
    };
    const uint32_t slice_end = ticks_ms() + tchart_slice_ms;
    int nodes_taken = 0;
    while (x < E) {
        if (next == teval_none || next >= int32_t(e.nodes.size())) {
            run(x, E);
            x = E;
            break;
        }
        const int p = F.node_x(e.nodes[size_t(next)]);
        if (p > x) {
            run(x, std::min(p, E));
            x = p;
            if (x >= E) break;
        }
        const int64_t T = c.view_start + int64_t(zoom_scale_mul(c.zoom_code, uint64_t(x + 1)));
        // The values before this pixel are kept because a bar that ends here must be labelled with
        // the old value, while the loop below already loads the new one.
        std::vector<line_state> before = L;
        for (line_state& q : L) q.changes = 0;
        while (next != teval_none && next < int32_t(e.nodes.size()) && F.node_time(e.nodes[size_t(next)]) < T) {
            const teval_change& n = e.nodes[size_t(next)];
            take(n, true);
            next = n.next;
            ++nodes_taken;
        }
        for (int l = first_line; l <= last_line; ++l) {
            line_state& q = L[size_t(l)];
            if (q.slot < 0) continue;
            if (q.changes > 0) {
                const line_state& b = before[size_t(l)];
                // The bar that ends here gets the value it showed.
                if (b.has) bar_text(l, x / W, b, b.value);
                // One change draws a line in planes 0 and 1, several draw plane 2 alone. Either
                // way the cell is no longer solid, which is what separates two bars when bar_text
                // counts cells.
                F.set(l, x, x + 1, q.changes == 1 ? 0 : 2);
                if (q.changes == 1) F.set(l, x, x + 1, 1);
            } else {
                cover(l, x, x + 1, colour_of(q));
            }
        }
        ++x;
        // The slice is tested after a whole pixel, once at least ten nodes were taken and one
        // column is complete.
        if (nodes_taken >= 10 && int32_t(ticks_ms() - slice_end) >= 0 && x / W > start_column) {
            *painted = x / W - start_column;
            return 0;
        }
    }
    // The bars that reach the end of the painted area get their text.
    if (x >= E)
        for (int l = first_line; l <= last_line; ++l)
            if (L[size_t(l)].slot >= 0 && L[size_t(l)].has) bar_text(l, end_column, L[size_t(l)], L[size_t(l)].value);
    *painted = x >= E ? end_column - start_column : std::max(0, x / W - start_column);
    return 0;
}

}  // namespace ksx

// The columns of a trace list that read the list's own evaluation: the
// function nesting (glyphs and the function name), the partner record of an
// entry or exit, the call, callee and internal times, the time since and
// until the last change of a marker, and the records the statistic ignores.
//
// Every callback looks up the change node of the line's record (the last
// node at or before the record) in the window's evaluation state. Nodes
// carry flags 1 entry, 2 exit, 3 both (5, 6, 7 with an interrupt entry), the
// nesting depth, the partner node and a time value (on an entry the callee
// time, on an exit the call time).
#include <algorithm>
#include <cstdio>
#include <string>

#include "screen/win_output.h"
#include "screen/win_put.h"
#include "trace/channel_columns.h"
#include "trace/trace_methods.h"
#include "traceview/list/tlist_window.h"

namespace ksx {
namespace {

constexpr window_cell dim_bit = 0x400;
// The attribute of the selected call's cells.
constexpr window_cell selection_attribute = 0x9200;

enum : uint8_t {
    glyph_interrupt_entry = 1,
    glyph_entry_corner = 3,
    glyph_interrupt_exit = 4,
    glyph_horizontal = 5,
    glyph_exit_corner = 9,
    glyph_vertical = 10,
};

window_cell error_attribute() { return (output().attribute & 0x3) | 0x4400; }

// A line-drawing glyph of the window font in the current attribute (or in
// the selection's attribute).
void glyph(uint8_t g, window_cell attribute) { out_cell((attribute & ~window_cell(0xFF)) | g); }
void text(const std::string& s) { out_text(s.data(), int(s.size())); }

void put_time_form(int64_t t, int width) {
    if (width >= 20) win_put_time_seconds20(t);
    else win_put_time10(t);
}

// A record of a flow source that carries executed instructions.
constexpr uint32_t flow_record_bit = 0x10000;

struct node_ref {
    const teval_change* node = nullptr;  // the node of the record (found) or the last before it
    bool found = false;
    int flags = 0;                        // 0 for a record without a node
};

// The last node at or before a position (null: none).
const teval_change* node_at_or_before(const teval_state& e, int64_t position) {
    auto it = std::upper_bound(e.nodes.begin(), e.nodes.end(), position,
                               [](int64_t k, const teval_change& n) { return k < n.position; });
    return it == e.nodes.begin() ? nullptr : &*(it - 1);
}

node_ref node_of_line(teval_state& e, const column_line& line) {
    node_ref n;
    n.node = node_at_or_before(e, line.position | 0xFFFF);
    n.found = n.node && teval_record_of(n.node->position) == teval_record_of(line.position);
    n.flags = n.found ? n.node->flags : 0;
    return n;
}

const teval_change* partner_of(const teval_state& e, const teval_change& n) {
    return n.pair >= 0 && size_t(n.pair) < e.nodes.size() ? &e.nodes[size_t(n.pair)] : nullptr;
}

void status_text(const teval_state& e) {
    const char* what = e.status == tes_too_deep ? "overflow at " : e.status == tes_entries_full ? "underflow at "
                       : e.status == tes_underflow                                           ? "underflow at "
                                                                                               : "error at ";
    out_attribute(error_attribute());
    char b[24];
    std::snprintf(b, sizeof b, "%d", e.status_record);
    text(std::string(what) + b);
}

// The name of the line's function; a name longer than the `room` left in
// the column keeps its end (the function and the offset into it).
void function_name(const column_context& c, const trace_record& r, int room) {
    std::string name;
    if (c.services && c.services->symbol_text) name = c.services->symbol_text(c.services->ctx, r.address, true);
    if (!name.empty()) {
        if (room > 0 && int(name.size()) > room) name = name.substr(name.size() - size_t(room));
        if (room > 0) text(name);
        return;
    }
    if (c.services && c.services->print_address) {
        c.services->print_address(c.services->ctx, r.address);
        return;
    }
    char b[16];
    std::snprintf(b, sizeof b, "%08X", r.address.offset);
    text(b);
}

void print_func(tlist_window& v, teval_state& e, const column_context& c, const trace_record& r,
                const trace_list_item& item, const column_line& line) {
    const int start = output().column;
    const node_ref n = node_of_line(e, line);
    if (!n.found && e.status != tes_ok) {
        status_text(e);
        return;
    }
    if (n.flags > 7) return;
    const int depth = n.node ? n.node->depth : 0;
    // The call a click selected: its level's cells on the lines from its
    // entry to its exit are drawn in the selection's attribute.
    const int selected =
        v.selected_level >= 0 && line.position >= v.selected_first && line.position <= v.selected_last
            ? v.selected_level
            : -1;
    auto verticals = [&](int count) {
        for (int level = 0; level < count; ++level)
            glyph(glyph_vertical, level == selected ? selection_attribute : output().attribute);
    };
    const window_cell own = depth - 1 == selected ? selection_attribute : output().attribute;
    switch (n.flags) {
        case 1:
        case 5:
            verticals(depth - 1);
            glyph(glyph_entry_corner, own);
            glyph(n.flags == 5 ? glyph_interrupt_entry : glyph_horizontal, own);
            break;
        case 2:
        case 6: {
            verticals(depth);
            const window_cell exit = depth == selected ? selection_attribute : output().attribute;
            glyph(glyph_exit_corner, exit);
            const teval_change* p = partner_of(e, *n.node);
            glyph(p && (p->flags & 4) ? glyph_interrupt_exit : glyph_horizontal, exit);
            out_attribute(output().attribute | dim_bit);
            break;
        }
        case 3:
        case 7:
            verticals(depth);
            text("[ ");
            break;
        default:
            verticals(depth);
            return;
    }
    // A flow record's function is the one its first instruction lies in.
    trace_record named = r;
    if (r.cycle & flow_record_bit) named.address = r.program;
    // A bus fetch can carry several instructions (both halves of a wide
    // bus): the function is named by the instruction that entered or left
    // it, not by the address the fetch shows.
    else if (n.node && n.node->has_address)
        named.address = n.node->address;
    function_name(c, named, item.key == cek_func ? item.width - (output().column - start) : 0x7FFF);
    if (item.key == cek_func_var && !(r.cycle & tcy_no_address) && (r.cycle & tcy_data) && c.services &&
        c.services->variable_text) {
        trace_address a = r.address;
        a.offset += r.byte_offset;
        const std::string var = c.services->variable_text(c.services->ctx, a, r.size, (r.cycle & tcy_write) != 0);
        if (!var.empty()) {
            out_position(std::max(output().column + 2, start), output().line);
            text(var);
        }
    }
}

void print_partner(teval_state& e, const column_line& line) {
    const node_ref n = node_of_line(e, line);
    if (!n.found || n.flags > 15) return;
    const teval_change* p = partner_of(e, *n.node);
    if (!p) return;
    const int32_t rec = teval_record_of(p->position);
    if (!(n.flags & 1)) out_attribute(output().attribute | dim_bit);
    out_char(rec < 0 ? '-' : '+');
    out_char('0');
    win_put_dec5(uint32_t(rec < 0 ? -int64_t(rec) : rec) % 100000u);
}

// The call, callee or internal time of an entry or exit line; false when
// the line shows none.
bool nesting_time(teval_state& e, int64_t key, const column_line& line, int64_t* out, bool* exit_line) {
    const node_ref n = node_of_line(e, line);
    if (!n.found || n.flags >= 16 || !n.node) return false;
    const teval_change* p = partner_of(e, *n.node);
    const bool entry = (n.flags & 1) != 0;
    *exit_line = !entry;
    const int64_t own = n.node->time;
    const int64_t other = p ? p->time : trace_no_time;
    int64_t t;
    if (key == cek_call_time)
        t = entry ? other : own;
    else if (key == cek_callee_time)
        t = entry ? own : other;
    else
        t = !trace_time_valid(own) || !trace_time_valid(other) ? trace_no_time : entry ? other - own : own - other;
    if (!trace_time_valid(t)) return false;
    *out = t;
    return true;
}

// The marker node before (back) or after (fore) the line: the node's time
// when the marker is in the window's mask and in the node's flags.
bool marker_node_time(tlist_window& v, teval_state& e, const trace_list_item& item, int64_t position, bool back,
                      int64_t* out) {
    if (!(v.marker_mask & item.active_mask)) return false;
    const teval_change* node = nullptr;
    if (back) {
        node = node_at_or_before(e, position - 1);
    } else {
        const int64_t end = position | 0xFFFF;
        auto it = std::upper_bound(e.nodes.begin(), e.nodes.end(), end,
                                   [](int64_t k, const teval_change& n) { return k < n.position; });
        if (it != e.nodes.end()) node = &*it;
    }
    if (!node || !(node->flags & item.active_mask) || !trace_time_valid(node->time)) return false;
    *out = node->time;
    return true;
}

void print_hook(void* ctx, const column_context& c, const trace_record& r, const trace_list_item& item,
                const column_line& line) {
    tlist_window& v = *static_cast<tlist_window*>(ctx);
    teval_state* e = v.eval.get();
    if (!e) return;
    const int64_t key = item.key;
    if (e->status >= tes_no_memory) {
        if (key == cek_func || key == cek_func_var) {
            out_attribute(error_attribute());
            text("memory overflow");
        }
        return;
    }
    switch (key) {
        case cek_func:
        case cek_func_var: print_func(v, *e, c, r, item, line); break;
        case cek_func_partner: print_partner(*e, line); break;
        case cek_ignore: {
            trace_source* s = v.eval_source;
            if (!s || !teval_mark_bitmap(*s)) return;
            text(teval_mark_test(*s, line.record) == 1 ? "ign" : "   ");
            break;
        }
        case cek_call_time:
        case cek_callee_time:
        case cek_internal_time: {
            int64_t t = 0;
            bool exit_line = false;
            if (!nesting_time(*e, key, line, &t, &exit_line)) return;
            if (exit_line) out_attribute(output().attribute | dim_bit);
            put_time_form(t, item.width);
            break;
        }
        case cek_marker_back:
        case cek_marker_fore: {
            int64_t t = 0;
            if (!trace_time_valid(line.time) ||
                !marker_node_time(v, *e, item, line.position, key == cek_marker_back, &t))
                return;
            put_time_form(line.time - t, item.width);
            break;
        }
        default: break;
    }
}

int match_hook(void* ctx, const column_context& c, const trace_record& r, const trace_list_item& item,
               const channel_match_value& value) {
    tlist_window& v = *static_cast<tlist_window*>(ctx);
    teval_state* e = v.eval.get();
    const int64_t lo = int64_t(value.a), hi = int64_t(value.b);
    const int32_t record = c.match_record;
    const int64_t position = teval_position(record);
    if (item.key == cek_ignore) {
        trace_source* s = v.eval_source;
        return s && teval_mark_bitmap(*s) && teval_mark_test(*s, record) == 1 ? 0 : 1;
    }
    if (!e || e->status >= tes_no_memory) return 1;
    column_line line;
    line.position = position;
    line.record = record;
    if (item.key == cek_call_time) {
        const node_ref n = node_of_line(*e, line);
        if (!n.found || !(n.flags & 1) || n.flags >= 16) return 1;
        const teval_change* p = partner_of(*e, *n.node);
        if (!p || !trace_time_valid(p->time)) return 1;
        return lo <= p->time && p->time <= hi ? 0 : 1;
    }
    if (item.key == cek_marker_back || item.key == cek_marker_fore) {
        int64_t t = 0;
        const bool back = item.key == cek_marker_back;
        if (!trace_time_valid(r.time) || !marker_node_time(v, *e, item, position, back, &t)) return 1;
        const int64_t d = r.time - t;
        if (back && d < 0) return 1;
        return lo <= d && d <= hi ? 0 : 1;
    }
    return 1;
}

const column_eval_hooks g_hooks{print_hook, match_hook};

}  // namespace

const column_eval_hooks& tlist_eval_hooks() { return g_hooks; }

void tlist_eval_prepare(tlist_window& v, trace_source& s, bool contents_changed) {
    if (!v.eval_mode) {
        if (v.eval) {
            teval_free(*v.eval);
            v.eval.reset();
        }
        return;
    }
    v.eval_source = &s;
    const uint32_t kind = uint32_t(v.eval_mode);
    // A new state, or one sized for fewer records than the source now
    // holds, starts from the first record.
    const bool grown = v.eval && int64_t(trace_source_last(s)) - trace_source_first(s) + 1 > v.eval->record_capacity;
    if (!v.eval || v.eval_kind != kind || grown) {
        if (v.eval) teval_free(*v.eval);
        v.eval = std::make_unique<teval_state>();
        teval_init(*v.eval, &v.eval_source, kind, false, 0, -1, -1);
        if (v.store) v.eval->symbols = v.store->symbols;
        v.eval_kind = kind;
        teval_restart(*v.eval, true);
    } else if (contents_changed) {
        teval_restart(*v.eval, true);
    }
}

int tlist_eval_step(tlist_window& v, trace_source& s) {
    if (!v.eval) return 0;
    v.eval_source = &s;
    return teval_run(s, *v.eval, true);
}

void tlist_eval_release(tlist_window& v) {
    if (v.eval) teval_free(*v.eval);
    v.eval.reset();
}

namespace {

// The depth of the nesting indentation at a position (-1: the window shows
// no function nesting): the depth of the last node at or before it, one
// more on the exit's own position (the return still belongs to the call).
int indent_depth(const tlist_window& v, int64_t position) {
    const teval_state* e = v.eval.get();
    if (!e || (v.eval_mode & 0xFF) != tem_list || e->status >= tes_no_memory) return -1;
    const teval_change* n = node_at_or_before(*e, position);
    if (!n || n->flags >= 16) return 0;
    const bool exit_here = n->position == position && (n->flags & 3) == 2;
    return std::max(0, n->depth + (exit_here ? 1 : 0));
}

}  // namespace

int tlist_nesting_indent_width(const tlist_window& v, int64_t position) {
    const int depth = indent_depth(v, position);
    return depth < 0 ? 0 : depth + 1;
}

int tlist_nesting_indent(const tlist_window& v, int64_t position) {
    const int depth = indent_depth(v, position);
    if (depth < 0) return 0;
    const int selected =
        v.selected_level >= 0 && position >= v.selected_first && position <= v.selected_last ? v.selected_level : -1;
    const window_cell plain = output().attribute;
    for (int level = 0; level < depth; ++level)
        glyph(glyph_vertical, level == selected ? selection_attribute : plain);
    out_attribute(plain);
    out_char(' ');
    return depth + 1;
}

int tlist_select_nesting(tlist_window& v, int64_t position, int64_t trace_end) {
    v.selected_level = -1;
    teval_state* e = v.eval.get();
    if (!e || e->status >= tes_no_memory) return 0;
    column_line line;
    line.position = position;
    const node_ref n = node_of_line(*e, line);
    if (!n.found || !n.node) return 0;
    const teval_change* p = partner_of(*e, *n.node);
    if ((n.flags & 1) && p && p->position > position) {
        v.selected_first = position, v.selected_last = p->position, v.selected_level = n.node->depth - 1;
    } else if (n.flags & 1) {
        v.selected_first = position, v.selected_last = trace_end, v.selected_level = n.node->depth - 1;
    } else {
        v.selected_first = p ? p->position : 0;
        v.selected_last = position;
        v.selected_level = n.node->depth - n.node->extra_nodes;
    }
    return 1;
}

}  // namespace ksx

// The chain windows: the first item is the first element of a linked
// list, the second its link member; the walk follows the links from
// element to element until a null link or the first element again.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/numfmt.h"
#include "cli/interp.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "hll/var_table.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// next_of gathers the link in a uint32_t, so four bytes is the widest link member it can hold.
constexpr int next_size_max = 4;
// How many elements the walk to an index takes between polls of the user
// break.
constexpr int break_poll_elements = 256;

// Fixed chains draw a header and aligned columns; the other chains skip these steps throughout the
// walk.
bool is_fixed(const var_table_window& t) { return t.items.kind == var_kind_fixed_chain; }

// An element of the chain: the first item's value moved to the address.
hll_value* element_at(hll_state& h, const hll_value* first, uint32_t address) {
    // The copy keeps the type and byte order of the first element and only its place changes. The
    // byte window is emptied and the value marked stale, because bytes fetched for the first
    // element do not belong to the new address.
    hll_value* e = hll_value_copy(h, first);
    e->address.offset = address;
    e->offset = 0;
    e->window_start = 0;
    e->window_length = 0;
    e->stale = 1;
    return e;
}

// The link of an element: an unsigned number of the link member's size in
// the element's byte order.
uint32_t next_of(hll_state& h, hll_value* element, int32_t offset, int32_t size) {
    const uint8_t* b = hll_value_bytes(h, element, offset, size);
    uint32_t v = 0;
    for (int32_t i = 0; i < size; ++i) {
        // The most significant byte is taken first. Little-endian bytes 78 56 34 12 are read from
        // b[3] down to b[0] and give 0x12345678; a big-endian element is read from b[0] upwards.
        // Links shorter than four bytes are zero-extended.
        const int k = element->little_endian ? size - 1 - i : i;
        v = v << 8 | b[k];
    }
    return v;
}

// The walk's message in place of the rows.
int walk_message(window_record* w, hll_state& h, const char* text) {
    // The message replaces row 0, so its index cell is emptied too. The -1 returned below is the
    // walk's failure result, which lets the walk return this call directly.
    var_index_column_blank(0);
    out_attribute(h.render.attributes[var_attr_normal]);
    out_position(0, 0);
    out_cstring(text);
    win_clear_to_eol(' ');
    out_position(0, 1);
    win_clear_to_region_bottom();
    w->content_height = 1;
    return -1;
}

// Appends the names of the items that point at this element: from the third item on, each pointer
// item whose value equals the element's address adds a glyph and its expression text behind the
// row.
void chain_markers(var_table_window& t, hll_state& h, uint32_t element) {
    for (int i = 2; i < t.items.count; ++i) {
        hll_expression_context& c = *t.items.slots[size_t(i)].context;
        hll_value* v = c.result;
        // Items without a result and items that are not pointers have no address to compare.
        if (!v || hll_kind_of(v->type) != hll_kind_pointer) continue;
        hll_context_guard current(h, c);
        try {
            // Only the offsets are compared; the access class plays no part in the match.
            if (hll_value_as_address(h, v).offset != element) continue;
        } catch (const hll_error&) {
            // A pointer that cannot be converted loses its marker, while the row and the other
            // markers still appear.
            continue;
        }
        out_char(' ');
        out_text(var_marker_glyphs, 2);
        out_char(' ');
        out_cstring(c.text);
    }
}

// Evaluates item i under its own catch; its address and size when it lies
// in target memory. A debugger error is shown.
enum item_result { item_ok, item_failed, item_debugger_error };
// Switches to the item's own context and format, evaluates its text and asks for the place of the
// result. The three outcomes let the walk tell a value without an address from a debugger error
// that has already been reported.
item_result item_address(hll_state& h, var_table_window& t, int i, uint32_t* address, uint32_t* access_class,
                         int32_t* size) {
    hll_expression_context& c = *t.items.slots[size_t(i)].context;
    hll_context_guard current(h, c);
    h.formats.current = c.format;
    try {
        // The context's heap is set up on first use only and kept for later evaluations.
        if (!c.heap && !hll_init_context(h)) hll_raise(h, "!out of memory");
        hll_evaluate_text(h);
        if (!hll_result_address(h, address, access_class, size)) return item_failed;
        return item_ok;
    } catch (const hll_error& e) {
        // A failed evaluation must not leave a result behind for later readers of the context.
        c.result = nullptr;
        // An 'e' as second character of the key marks a debugger error. The test of key[0] comes
        // first so that key[1] is not read behind an empty key.
        if (e.key && e.key[0] && e.key[1] == 'e' && h.debugger) {
            emu_error_report(*h.debugger);
            return item_debugger_error;
        }
        return item_failed;
    }
}

// --- the panel ---------------------------------------------------------------------------------

constexpr uint16_t panel_mode_plain = 1;
enum : int32_t {
    panel_kind_label = 0,
    panel_kind_radio_cb = 7,
    panel_kind_button = 9,
    panel_kind_edit = 10,
};

// Panel callbacks are not given their window, so they work on the current one. The result is null
// when that window has no table, and each callback checks for it.
var_table_window* panel_chain() { return var_table_of(windows().current); }

int panel_index(const panel_element*, char* text, int capacity, int mode) {
    var_table_window* t = panel_chain();
    if (!t) return 0;
    if (mode == panel_cb_text) {
        // A negative top index means that no row has been recorded since the last reset or jump,
        // so the field stays empty.
        if (t->top_index < 0) return 0;
        // The capacity does not count the terminator, hence the extra character given to snprintf.
        if (t->radix == 16) return std::snprintf(text, size_t(capacity) + 1, "0x%X", uint32_t(t->top_index));
        return std::snprintf(text, size_t(capacity) + 1, "%d", t->top_index);
    }
    if (mode == panel_cb_activate && text[0]) var_table_enter_index(windows().current, text);
    return 0;
}

// Goes back to the first element but keeps the scan mode. The partial start has to be cleared as
// well, since a partial walk would otherwise begin there again.
int panel_top(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_chain();
    if (!t || mode != panel_cb_activate) return 0;
    window_record* w = windows().current;
    t->partial_index = 0;
    t->partial_element = 0;
    t->top_index = -1;
    t->resume_index = 0;
    t->top_element = t->start_address;
    w->view.scroll_line = 0;
    w->update_flags |= wu_redraw;
    return 0;
}

// The reset comes first because the jump counts lines from the start of the list, which fits only
// a window without a partial start. The jump stops on the last element when the index lies beyond
// it.
int panel_bottom(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_chain();
    if (!t || mode != panel_cb_activate) return 0;
    var_chain_reset(windows().current);
    var_chain_goto_index(windows().current, var_chain_end_index);
    return 0;
}

// Builds a search command from the start address of the list and the link offset found by the last
// walk that accepted both items.
int panel_find(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_chain();
    if (!t || mode != panel_cb_activate || !t->items.h || !t->items.h->debugger) return 0;
    debugger_state& d = *t->items.h->debugger;
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = t->start_address;
    a.mode = t->start_class;
    // The class is resolved against the program and data class registers before the address is
    // turned into text.
    resolve_data_class(a, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
    char address[address_text_max + 1] = {}, offset[16];
    format_address(d.addresses, address, a);
    offset[format_hex_number(offset, uint32_t(t->next_offset))] = 0;
    const std::string command = std::string("D.CHAINFIND ") + address + " 0x" + offset + " ";
    services().command.execute_in_window(command.c_str());
    return 0;
}

// Serves all three scan buttons: the value of the panel element says which mode it stands for,
// both when its state is asked and when it is pressed.
int panel_scan(const panel_element* e, char*, int, int mode) {
    var_table_window* t = panel_chain();
    if (!t) return 0;
    if (mode == panel_cb_state) return t->scan_mode == e->value ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    window_record* w = windows().current;
    switch (e->value) {
        case var_scan_auto: var_chain_reset(w); break;
        case var_scan_partial:
            t->scan_mode = var_scan_partial;
            // Without a recorded top row the partial scan has no element to start from, and the
            // walk then begins at the head of the list.
            if (t->top_index >= 0) {
                t->partial_index = t->top_index;
                t->partial_element = t->top_element;
                const int each = std::max(1, t->items.slots.empty() ? 1 : t->items.slots[0].lines);
                w->view.scroll_line %= each;
            }
            // The resume point belongs to a walk from the head of the list and is useless once the
            // start has moved.
            t->resume_index = 0;
            t->top_index = -1;
            break;
        default:
            t->scan_mode = var_scan_full;
            if (t->partial_element) w->view.scroll_line += t->top_line;
            t->partial_index = 0;
            t->partial_element = 0;
            t->resume_index = 0;
            t->top_index = -1;
            break;
    }
    w->update_flags |= wu_redraw;
    return 0;
}

// Shows how far an unfinished scan has come; index 0 means that nothing is pending and leaves the
// label empty.
int panel_resume(const panel_element*, char* text, int capacity, int mode) {
    var_table_window* t = panel_chain();
    if (!t || mode != panel_cb_text || !t->resume_index) return 0;
    return std::snprintf(text, size_t(capacity) + 1, "%d", t->resume_index);
}

}  // namespace

//   mode right bottom left top kind callback value label
const panel_element var_chain_panel[] = {
    {panel_mode_plain, 9, -1, 0, 0, panel_kind_edit, panel_index, 20, nullptr, nullptr, nullptr, nullptr},
    {panel_mode_plain, 12, -1, 10, 0, panel_kind_button, panel_top, 0, "[:FULLUP3D]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 15, -1, 13, 0, panel_kind_button, panel_bottom, 0, "[:FULLDOWN3D]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 26, -1, 16, 0, panel_kind_button, panel_find, 0, "[:FIND]Find...", nullptr, nullptr, nullptr},
    {panel_mode_plain, 33, -1, 28, 0, panel_kind_label, nullptr, 0, "Scan:", nullptr, nullptr, nullptr},
    {panel_mode_plain, 40, -1, 34, 0, panel_kind_radio_cb, panel_scan, var_scan_full, "Full", nullptr, nullptr, nullptr},
    {panel_mode_plain, 50, -1, 41, 0, panel_kind_radio_cb, panel_scan, var_scan_partial, "Partial", nullptr, nullptr,
     nullptr},
    {panel_mode_plain, 57, -1, 51, 0, panel_kind_radio_cb, panel_scan, var_scan_auto, "Auto", nullptr, nullptr, nullptr},
    {panel_mode_plain, 69, -1, 58, 0, panel_kind_label, panel_resume, 0, nullptr, nullptr, nullptr, nullptr},
    {},
};

// Returns to the automatic scan from the head of the list and forgets the partial start, the
// resume point and the recorded top row. The Auto button and the jump to the end both rely on it.
void var_chain_reset(window_record* w) {
    var_table_window* t = var_table_of(w);
    if (!t) return;
    t->scan_mode = var_scan_auto;
    t->resume_index = 0;
    if (t->partial_element) w->view.scroll_line += t->top_line;
    t->partial_index = 0;
    t->partial_element = 0;
    t->top_element = t->start_address;
    t->top_index = -1;
    w->active = 1;
    w->update_flags |= wu_redraw;
}

void var_chain_refresh(window_record* w) { w->update_flags |= wu_live; }

// Evaluates the two items, checks that the link lies inside the element, then follows the links,
// skipping elements above the window and drawing the visible ones. Returns 1 when the list ended
// or a hit was found, 2 when elements follow below the window, 3 when the time ran out before a
// top row was known, -1 on failure and 0 without a table.
int var_chain_walk(window_record* w) {
    var_table_window* tp = var_table_of(w);
    if (!tp || !tp->items.h) return 0;
    var_table_window& t = *tp;
    hll_state& h = *t.items.h;
    var_format_guard keep_format(h);
    const bool fixed = is_fixed(t);
    if (fixed) {
        // Clearing the header moves the output to another region, so the output state is saved and
        // put back around it.
        const win_output_state saved = output();
        win_select_region(region_header_all);
        out_position(0, 0);
        win_clear_to_eol(var_header_clear | ' ');
        output() = saved;
    }
    win_select_region(region_scroll_all);
    out_position(0, 0);
    var_load_window_attributes(h);
    t.rows.clear();
    if (t.items.count < 2) return walk_message(w, h, "?too few arguments?");
    var_items_evaluate(h, t.items, 2);
    hll_expression_context& first = *t.items.slots[0].context;
    var_table_fixed_rules(t, first.format);
    uint32_t next_address = 0, next_class = 0, first_address = 0, first_class = 0;
    int32_t next_size = 0, first_size = 0;
    const item_result next = item_address(h, t, 1, &next_address, &next_class, &next_size);
    if (next == item_debugger_error) return -1;
    const item_result element = item_address(h, t, 0, &first_address, &first_class, &first_size);
    if (element == item_debugger_error) return -1;
    if (next != item_ok || element != item_ok) {
        out_position(0, 0);
        win_clear_to_region_bottom();
        return -1;
    }
    // When the first expression denotes another object than before, the partial start and the
    // resume point refer to the old list and are dropped.
    if (t.start_address != first_address || t.start_class != first_class) {
        t.start_address = first_address;
        t.start_class = first_class;
        t.top_element = first_address;
        t.resume_index = 0;
        t.partial_element = 0;
        t.partial_index = 0;
    }
    hll_context_guard current(h, first);
    h.formats.current = first.format;
    var_format_pointer item(h, first.format);
    hll_value* v0 = first.result;
    t.items.slots[0].lines = std::max(1, var_item_line_count(h, v0->type, 0));
    // The link is found by its distance from the element's start, which is then applied to every
    // element. A first item at 0x1000 of 12 bytes with a 4-byte link at 0x1008 gives offset 8, and
    // 8 + 4 just fits; a link at 0x100C is refused.
    const int32_t offset = int32_t(next_address - first_address);
    if (int64_t(next_address) < int64_t(first_address) || offset + next_size > first_size)
        return walk_message(w, h, "?second not member of first?");
    if (next_size > next_size_max || next_size < 1) return walk_message(w, h, "?second not pointer?");
    t.next_offset = offset;
    t.next_size = next_size;
    var_render_state& r = h.render;
    r.widest = 1;
    // The line marks of the elements count from the window's first line.
    r.first_line = 0;
    const var_display_format& f = h.formats.current;
    const int first_visible = w->view.scroll_line;
    const int last_visible = first_visible + (w->buf_height - w->fixed_lines) - 1;
    const uint32_t slice = uint32_t(t.scan_mode == var_scan_auto ? var_table_slice_ms : var_chain_slice_ms);
    uint32_t deadline = ticks_ms() + slice;
    uint32_t address = t.start_address;
    int32_t index = 0;
    int line = 0;
    // A partial walk keeps the element's true index but counts lines from 0, so the elements
    // before it take no space.
    if (t.scan_mode == var_scan_partial && t.partial_element) {
        address = t.partial_element;
        index = t.partial_index;
    } else if (t.scan_mode == var_scan_auto && t.resume_index) {
        address = t.resume_element;
        index = t.resume_index;
        line = t.resume_line;
    }
    // The column widths of the earlier walk are loaded before the first row, so that rows line up
    // from one drawing to the next.
    if (fixed) {
        for (int i = 0; i < var_column_table_size; ++i) r.column_table[i] = t.columns[size_t(i)];
        r.title.clear();
    }
    bool top_recorded = false;
    int result = 1;
    try {
        // The index test lets the first element through; afterwards its address means that a ring
        // has closed.
        for (; address != 0 && !(index > 0 && address == t.start_address); ++index) {
            hll_value* e = element_at(h, v0, address);
            if (line < first_visible) {
                const int n = std::max(1, var_value_line_count(h, e->type, line, 0, f.open, 0));
                if (line + n - 1 < first_visible) {
                    // The signed difference stays correct when the tick counter wraps. Time is
                    // checked only while skipping, so visible rows are not cut short.
                    if (int32_t(ticks_ms() - deadline) >= 0) {
                        t.resume_index = index;
                        t.resume_element = address;
                        t.resume_line = line;
                        // Without a known top row there is nothing useful to show: the window is
                        // cleared and another drawing requested, which in automatic mode goes on
                        // from the saved point.
                        if (t.top_index < 0) {
                            win_clear_to_region_bottom();
                            w->update_flags |= wu_redraw;
                            return 3;
                        }
                        // With a top row known from before, the walk goes on in place with a new
                        // time slice.
                        var_table_fill_skipped(w, t.top_index, line, last_visible);
                        deadline = ticks_ms() + slice;
                    }
                    line += n;
                    address = next_of(h, e, offset, next_size);
                    continue;
                }
            }
            // The first row drawn is recorded once; the index field shows it and a partial scan
            // starts from it.
            if (!top_recorded) {
                t.top_index = index;
                t.top_element = address;
                t.top_line = line;
                top_recorded = true;
            }
            var_index_column(index, line);
            out_attribute(r.attributes[var_attr_normal]);
            out_position(0, line);
            const int keep_margin = r.margin;
            // The tree marks are placed from the row's own start, not from where
            // another window's drawing left the margin.
            r.margin = output().column;
            if (f.tree) {
                out_text("  ", 2);
                r.margin += 2;
            }
            if (f.location) {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "0x%X ", address);
                out_text(text, n);
            }
            if (fixed) {
                // Each row begins again at the first column.
                r.field_index = 0;
                r.title_start = 0;
            }
            // Each element's cells start from the item's word, so a click
            // is walked from there.
            r.extra = var_hit_item_attribute;
            var_render_to_buffer(h, e, 0, f.inherited ? uint32_t(vrf_inherited) : 0u);
            r.extra = 0;
            // After rendering, the output line is the row's last line, so the record covers values
            // that span several lines.
            t.rows.push_back({index, line, output().line, address});
            r.margin = keep_margin;
            if (fixed) var_table_last_column(h);
            // In hit mode the walk ends at the first element reaching the wanted line, before the
            // window's size and update flags are touched.
            if (t.hit_mode && output().line >= t.hit_line) {
                t.hit_element = address;
                t.hit_found = true;
                return 1;
            }
            // The first row drawn in state 2 supplies the widths and titles. State 3 is set in the
            // current format for the rows that follow and in the item's format for later walks, so
            // the columns are taken once.
            if (fixed && f.fixed == 2) {
                for (int i = 0; i < var_column_table_size; ++i) t.columns[size_t(i)] = r.column_table[i];
                t.column_names = r.title;
                h.formats.current.fixed = 3;
                first.format.fixed = 3;
            }
            out_text(", ", 2);
            chain_markers(t, h, address);
            win_clear_to_eol(' ');
            // Continuation lines of a tall element get an empty index cell.
            const int next_line = output().line + 1;
            for (int l = line + 1; l < next_line; ++l) var_index_column_blank(l);
            line = next_line;
            address = next_of(h, e, offset, next_size);
            if (line > last_visible) {
                // A full window alone does not mean more elements: the result is 2 only if the
                // link just read leads on to another one.
                result = address != 0 && address != t.start_address ? 2 : 1;
                break;
            }
        }
    } catch (const hll_error& e) {
        if (e.key && e.key[0] && e.key[1] == 'e' && h.debugger) {
            emu_error_report(*h.debugger);
            return -1;
        }
        win_clear_to_region_bottom();
        return -1;
    }
    // The resume point is dropped only when the walk is complete.
    if (result == 1) t.resume_index = 0;
    out_attribute(0);
    out_position(0, std::min(line, last_visible + 1));
    win_clear_to_region_bottom();
    {
        // The index column is a region of its own and needs the same clearing below the last row;
        // the saved output state is restored afterwards.
        const win_output_state saved = output();
        win_select_region(region_fixed_cols_all);
        out_attribute(0);
        out_position(0, std::min(line, last_visible + 1));
        win_clear_to_region_bottom();
        output() = saved;
    }
    w->update_flags &= ~uint32_t(wu_full_redraw);
    if (fixed) var_table_header(w, t);
    // The extra line tells of elements below the window, whose number is not known yet.
    w->content_height = result == 2 ? line + 1 : line;
    w->content_width = std::max(r.widest, 1);
    return result;
}

int var_chain_draw(window_record* w) {
    if (w->view.panel_list) panel_serialize_state(w);
    const int result = var_chain_walk(w);
    // The walk changes the top and resume indexes that the panel shows, hence the second call
    // after it.
    if (w->view.panel_list) panel_serialize_state(w);
    return result;
}

void var_chain_goto_index(window_record* w, int32_t index) {
    var_table_window* tp = var_table_of(w);
    if (!tp || !tp->items.h || tp->items.count < 2) return;
    var_table_window& t = *tp;
    hll_state& h = *t.items.h;
    var_format_guard keep_format(h);
    hll_expression_context& first = *t.items.slots[0].context;
    uint32_t first_address = 0, first_class = 0, next_address = 0, next_class = 0;
    int32_t first_size = 0, next_size = 0;
    if (item_address(h, t, 1, &next_address, &next_class, &next_size) != item_ok) return;
    if (item_address(h, t, 0, &first_address, &first_class, &first_size) != item_ok) return;
    const int32_t offset = int32_t(next_address - first_address);
    // The same limits as in the walk, but without a message: the window stays as it is.
    if (offset < 0 || offset + next_size > first_size || next_size < 1 || next_size > next_size_max) return;
    hll_context_guard current(h, first);
    h.formats.current = first.format;
    var_format_pointer item(h, first.format);
    int line = 0;
    uint32_t address = first_address;
    try {
        for (int32_t i = 0; i < index && address != 0; ++i) {
            // The poll comes at elements 0, 256, 512 and so on. After a break the window still
            // scrolls to the element reached so far.
            if (i % break_poll_elements == 0 && check_user_break()) {
                print_interrupted();
                break;
            }
            hll_value* e = element_at(h, first.result, address);
            const uint32_t following = next_of(h, e, offset, next_size);
            // Leaving before the line count is added keeps the position on the last element
            // instead of behind it.
            if (following == 0 || following == first_address) break;
            line += std::max(1, var_value_line_count(h, e->type, line, 0, h.formats.current.open, 0));
            address = following;
        }
    } catch (const hll_error&) {
        // An element that cannot be read cancels the jump and leaves the old scroll position.
        return;
    }
    w->view.scroll_line = line;
    t.top_index = -1;
    w->update_flags |= wu_redraw;
}

int var_chain_event(window_record* w, int code) {
    // Clicks, menus and line kinds as in the table window: the rows are
    // walked by the element addresses drawn.
    return var_table_event(w, code);
}

}  // namespace ksx

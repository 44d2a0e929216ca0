#include "hll/var_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_lines.h"
#include "hll/var_menus.h"
#include "hll/var_render.h"
#include "hll/var_selection.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

constexpr uint32_t table_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_store_variant | wo_panel;
constexpr int table_initial_lines = 10;
constexpr uint32_t word_addressed_classes[] = {0x10000, 0x20000};

bool is_fixed(const var_table_window& t) { return t.items.kind == var_kind_fixed_table || t.items.kind == var_kind_fixed_chain; }
bool is_chain(const var_table_window& t) { return t.items.kind == var_kind_chain || t.items.kind == var_kind_fixed_chain; }

void table_close(window_record* w) {
    if (var_table_window* t = var_table_of(w)) t->~var_table_window();
}

// The target runs, stops, or the symbols change: drawn again; a start of
// the target makes the chain walk start again from its first element.
void table_refresh(window_record* w) {
    var_table_window* t = var_table_of(w);
    if (t && t->items.h) {
        for (var_view_slot& s : t->items.slots)
            if (s.context) s.context->tree = nullptr;
    }
    w->update_flags |= wu_live;
}

// --- the panel ---------------------------------------------------------------------------------

constexpr uint16_t panel_mode_plain = 1;
enum : int32_t {
    panel_kind_label = 0,
    panel_kind_check = 8,
    panel_kind_button = 9,
    panel_kind_edit = 10,
};

var_table_window* panel_table() { return var_table_of(windows().current); }

int index_text(const var_table_window& t, char* text, int capacity) {
    if (t.top_index < 0 && !(is_chain(t) && t.top_index == 0)) return 0;
    if (t.top_index < 0) return 0;
    if (t.radix == 16) return std::snprintf(text, size_t(capacity) + 1, "0x%X", uint32_t(t.top_index));
    return std::snprintf(text, size_t(capacity) + 1, "%d", t.top_index);
}

int panel_index(const panel_element*, char* text, int capacity, int mode) {
    var_table_window* t = panel_table();
    if (!t) return 0;
    if (mode == panel_cb_text) return index_text(*t, text, capacity);
    if (mode != panel_cb_activate || !text[0]) return 0;
    var_table_enter_index(windows().current, text);
    return 0;
}

int panel_top(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_table();
    if (!t || mode != panel_cb_activate) return 0;
    t->top_index = -1;
    var_table_goto_index(windows().current, 0);
    return 0;
}

int panel_bottom(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_table();
    if (!t || mode != panel_cb_activate) return 0;
    var_table_goto_index(windows().current, var_table_end_index);
    return 0;
}

int panel_find(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_table();
    if (!t || mode != panel_cb_activate || !t->items.h || t->array_size <= 0) return 0;
    if (var_table_find_in_memory)
        var_table_find_in_memory(t->array_address, t->array_address + uint32_t(t->array_size) - 1, t->array_class);
    return 0;
}

int panel_compress(const panel_element*, char*, int, int mode) {
    var_table_window* t = panel_table();
    if (!t) return 0;
    if (mode == panel_cb_state) return t->compress ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    t->compress = !t->compress;
    t->resume_index = 0;
    windows().current->update_flags |= wu_redraw;
    return 0;
}

int panel_resume(const panel_element*, char* text, int capacity, int mode) {
    var_table_window* t = panel_table();
    if (!t || mode != panel_cb_text || !t->resume_index) return 0;
    return std::snprintf(text, size_t(capacity) + 1, "%d", t->resume_index);
}

//   mode right bottom left top kind callback value label
const panel_element table_panel[] = {
    {panel_mode_plain, 9, -1, 0, 0, panel_kind_edit, panel_index, 20, nullptr, nullptr, nullptr, nullptr},
    {panel_mode_plain, 12, -1, 10, 0, panel_kind_button, panel_top, 0, "[:FULLUP3D]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 15, -1, 13, 0, panel_kind_button, panel_bottom, 0, "[:FULLDOWN3D]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 26, -1, 16, 0, panel_kind_button, panel_find, 0, "[:FIND]Find...", nullptr, nullptr, nullptr},
    {panel_mode_plain, 38, -1, 28, 0, panel_kind_check, panel_compress, 0, "Compress", nullptr, nullptr, nullptr},
    {panel_mode_plain, 50, -1, 39, 0, panel_kind_label, panel_resume, 0, nullptr, nullptr, nullptr, nullptr},
    {},
};

// --- drawing -----------------------------------------------------------------------------------

// The index column's text right-aligned to end at column 29, then the
// separator cell.
void put_index_text(const char* text, int n, int line) {
    const win_output_state saved = output();
    win_select_region(region_fixed_cols_all);
    out_attribute(var_index_attribute);
    out_position(0, line);
    const int start = std::max(0, var_index_column_width - 1 - n);
    win_fill_chars(' ', start);
    out_text(text + std::max(0, n - (var_index_column_width - 1)), std::min(n, var_index_column_width - 1));
    out_cell(var_index_separator);
    output() = saved;
}

// The item's format with the table's rules: one more open level for the
// elements is the renderer's business; fixed layouts show no names.
struct array_shape {
    int32_t lower = 0, upper = -1, first = 0, last = -1;
    symdb_type* element = nullptr;
    symdb_type* index = nullptr;
};

bool shape_of(symdb_type* t, array_shape* a) {
    if (!t || !t->base) return false;
    if (t->code == hll_kind_extract) {
        const auto* e = static_cast<const hll_extract_body*>(t->base);
        *a = {e->lower, e->upper, e->first, e->last, hll_resolve_type(e->element), hll_resolve_type(e->index)};
    } else if (t->code == hll_kind_array) {
        const symdb_array_body* b = symdb_array_of(t);
        *a = {b->lower, b->upper, b->lower, b->upper, hll_resolve_type(b->element), hll_resolve_type(b->index)};
    } else {
        return false;
    }
    return a->element != nullptr;
}

// Whether a marker item's result points into [first, last] (pointers) or
// lies in [first_index, last_index] (integers of up to 4 bytes): its
// value, or false.
enum marker_kind { marker_none, marker_pointer, marker_integer };
struct marker_value {
    marker_kind kind = marker_none;
    int64_t value = 0;
};

marker_value marker_of(hll_state& h, hll_expression_context& c) {
    marker_value m;
    hll_value* v = c.result;
    if (!v) return m;
    hll_context_guard current(h, c);
    try {
        const uint8_t k = hll_kind_of(v->type);
        if (k == hll_kind_pointer) {
            m.kind = marker_pointer;
            m.value = int64_t(hll_value_as_address(h, v).offset);
        } else if (hll_kind_integer_like(k) && v->size <= 4) {
            m.kind = marker_integer;
            m.value = hll_value_as_int32(h, v);
        }
    } catch (const hll_error&) {
        m.kind = marker_none;
    }
    return m;
}

void put_marker(const hll_expression_context& c) {
    out_char(' ');
    out_text(var_marker_glyphs, 2);
    out_char(' ');
    out_cstring(c.text);
}

bool word_addressed(uint32_t access_class) {
    const uint32_t space = access_class & 0x30000;
    return std::find(std::begin(word_addressed_classes), std::end(word_addressed_classes), space) !=
           std::end(word_addressed_classes);
}

struct table_pass {
    window_record* w;
    var_table_window& t;
    hll_state& h;
    hll_value* v;
    array_shape a;
    int32_t esize;
    int first_visible, last_visible;
    int base;
};

// The markers of a row (without compress: equal to the element's address
// or index).
void row_markers(table_pass& p, int32_t index, uint32_t element_address) {
    for (int i = 1; i < p.t.items.count; ++i) {
        hll_expression_context& c = *p.t.items.slots[size_t(i)].context;
        const marker_value m = marker_of(p.h, c);
        if ((m.kind == marker_pointer && uint32_t(m.value) == element_address) ||
            (m.kind == marker_integer && m.value == index))
            put_marker(c);
    }
}

// The markers of a run of equal elements, at the end of the run's first
// line: a pointer into the run's bytes (its address when past the first
// byte), an integer among its indexes (its value when above the first).
void run_markers(table_pass& p, int32_t first, int32_t last, int line) {
    const uint32_t first_byte = p.v->address.offset + uint32_t(p.v->offset) + uint32_t((first - p.a.lower) * p.esize);
    const uint32_t last_byte = first_byte + uint32_t((last - first + 1) * p.esize) - 1;
    std::string text;
    for (int i = 1; i < p.t.items.count; ++i) {
        hll_expression_context& c = *p.t.items.slots[size_t(i)].context;
        const marker_value m = marker_of(p.h, c);
        char number[40];
        if (m.kind == marker_pointer && uint32_t(m.value) >= first_byte && uint32_t(m.value) <= last_byte) {
            text += std::string(" ") + var_marker_glyphs + " " + c.text;
            if (uint32_t(m.value) != first_byte) {
                uint32_t shown = uint32_t(m.value);
                if (word_addressed(p.v->address.access_class)) shown /= 4;
                number[format_hex_number(number, shown)] = 0;
                text += std::string(" = 0x") + number;
            }
        } else if (m.kind == marker_integer && m.value >= first && m.value <= last) {
            text += std::string(" ") + var_marker_glyphs + " " + c.text;
            if (m.value != first) text += " = " + std::to_string(m.value);
        }
    }
    if (text.empty()) return;
    const win_output_state saved = output();
    win_select_region(region_scroll_all);
    out_attribute(p.h.render.attributes[var_attr_normal]);
    // The end of the run's first line: its last written cell.
    out_position(0, line);
    const win_output_state& o = output();
    int end = 0;
    if (o.cells && line >= o.first_line && line <= o.last_line) {
        for (int col = o.last_column; col >= o.first_column; --col) {
            const window_cell cell = o.cells[o.base + ptrdiff_t(line) * o.stride + col];
            if ((cell & 0xFF) != ' ') {
                end = col + 1;
                break;
            }
        }
    }
    out_position(end, line);
    out_text(text.data(), int(text.size()));
    output() = saved;
}

// The lines a row of the element takes from `line`.
int element_lines(table_pass& p, int line) {
    const var_display_format& f = p.h.formats.current;
    return std::max(1, var_value_line_count(p.h, p.a.element, line - p.base, 0, f.open,
                                            f.inherited ? uint32_t(vrf_inherited) : 0u));
}

// One row: margin, location, index, the element's value, ", ".
void draw_row(table_pass& p, int32_t index, int line) {
    hll_state& h = p.h;
    const var_display_format& f = h.formats.current;
    var_render_state& r = h.render;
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
    const int32_t offset = (index - p.a.lower) * p.esize;
    if (f.location) var_put_value_location(h, p.v, offset);
    if (f.index && p.a.index && p.a.index->code != hll_kind_array) {
        out_char('[');
        hll_value* iv = hll_value_new_int(h, p.a.index, index);
        var_render_value(h, iv, 0, -1, 0, vrf_no_mark);
        out_text("] ", 2);
    }
    symdb_type* keep = p.v->type;
    p.v->type = p.a.element;
    try {
        var_table_render_element(h, p.v, offset, f.inherited ? uint32_t(vrf_inherited) : 0u);
    } catch (...) {
        p.v->type = keep;
        r.margin = keep_margin;
        throw;
    }
    p.v->type = keep;
    r.margin = keep_margin;
    var_table_last_column(h);
    out_text(", ", 2);
}

// The separator cells of the index column on a row's continuation lines.
void continuation_separators(int from, int to) {
    const win_output_state saved = output();
    win_select_region(region_fixed_cols_all);
    for (int l = from; l < to; ++l) {
        out_position(0, l);
        out_attribute(var_index_attribute);
        win_fill_chars(' ', var_index_column_width - 1);
        out_cell(var_index_separator);
    }
    output() = saved;
}

// The fixed layout's columns: the renderer records them during the first
// row (fixed 2) into its table; the window keeps them between drawings.
void columns_in(var_table_window& t, hll_state& h) {
    var_render_state& r = h.render;
    for (int i = 0; i < var_column_table_size; ++i) r.column_table[i] = t.columns[size_t(i)];
    r.field_index = 0;
    r.title_start = 0;
    r.title.clear();
}

void columns_out(var_table_window& t, hll_state& h) {
    var_render_state& r = h.render;
    for (int i = 0; i < var_column_table_size; ++i) t.columns[size_t(i)] = r.column_table[i];
    t.column_names = r.title;
}

}  // namespace

void (*var_table_find_in_memory)(uint32_t first, uint32_t last, uint32_t access_class) = nullptr;

var_table_window* var_table_of(window_record* w) {
    return w && (w->on_draw == var_table_draw || w->on_draw == var_chain_draw) ? static_cast<var_table_window*>(w->priv)
                                                                                : nullptr;
}

void var_table_render_element(hll_state& h, hll_value* v, int32_t offset, uint32_t flags) {
    var_render_to_buffer(h, v, offset, flags);
}

void var_index_column(int32_t index, int line) {
    char hex[16], text[48];
    hex[format_hex_number(hex, uint32_t(index))] = 0;
    const int n = std::snprintf(text, sizeof text, "0x%s (%d)", hex, index);
    put_index_text(text, n, line);
}

void var_index_range_column(int32_t first, int32_t last, int line) {
    char a[16], b[16], text[96];
    a[format_hex_number(a, uint32_t(first))] = 0;
    b[format_hex_number(b, uint32_t(last))] = 0;
    const int n = std::snprintf(text, sizeof text, "0x%s..0x%s (%d..%d)", a, b, first, last);
    put_index_text(text, n, line);
}

void var_index_column_blank(int line) { put_index_text("", 0, line); }

void var_table_fill_skipped(window_record* w, int32_t index, int from, int to) {
    const int first_visible = w->view.scroll_line;
    const win_output_state saved = output();
    win_select_region(region_scroll_all);
    for (int l = std::min(from, to); l >= first_visible && l >= 0; --l) {
        --index;
        if (index >= 0) var_index_column(index, l);
        else var_index_column_blank(l);
        out_attribute(0);
        out_position(0, l);
        out_text("...", 3);
        win_clear_to_eol(' ');
    }
    output() = saved;
}

void var_table_last_column(hll_state& h) {
    var_render_state& r = h.render;
    if (h.formats.current.fixed != 2 || r.field_index <= 0 || r.field_index >= var_column_table_size) return;
    uint32_t& e = r.column_table[r.field_index];
    const int end = output().column - 1;
    if (e == var_column_unset && end > r.title_start) {
        e = 0x80000000u | uint32_t(end - r.title_start + 1);
        ++r.field_index;
    }
}

void var_table_fixed_rules(var_table_window& t, var_display_format& f) {
    if (!is_fixed(t)) return;
    f.open = 0;
    f.tree = 0;
    f.name = 0;
    if (f.fixed == 4) {
        std::fill(t.columns.begin(), t.columns.end(), var_column_unset);
        t.column_names.clear();
        f.fixed = 2;
    }
    if (f.fixed < 2) f.fixed = 2;
}

void var_table_header(window_record* w, var_table_window& t) {
    if (!is_fixed(t)) return;
    const win_output_state saved = output();
    // The index column's title.
    win_select_region(region_whole);
    out_attribute(var_header_clear);
    out_position(0, w->fixed_lines - 1);
    win_fill_chars(' ', var_index_column_width - 6);
    out_cstring("index");
    out_cell(var_column_separator);
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(var_header_clear);
    int count = 0, position = 0;
    for (int i = 0; i < var_column_words; ++i) {
        uint32_t& e = t.columns[size_t(i)];
        if (!(e & 0x80000000u) || e == var_column_unset) {
            e = var_column_unset;
            continue;
        }
        const int width = int(e & 0x7FFFFFFFu);
        if (width < 1) continue;
        std::string name = position < int(t.column_names.size()) ? t.column_names.substr(size_t(position)) : "";
        name.resize(size_t(std::max(0, width - 1)), ' ');
        for (char& c : name)
            if (c == char(var_cell_continuation)) c = ' ';
        out_text(name.data(), int(name.size()));
        out_cell(var_column_separator);
        position += width;
        ++count;
    }
    win_clear_to_eol(var_header_clear | ' ');
    output() = saved;
    if (count != t.column_count) {
        t.column_count = count;
        w->update_flags |= wu_columns;
    }
}

void var_items_evaluate(hll_state& h, var_view_window& v, int first) {
    for (int i = first; i < v.count; ++i) {
        hll_expression_context& c = *v.slots[size_t(i)].context;
        var_format_guard keep_format(h);
        hll_context_guard current(h, c);
        h.formats.current = c.format;
        try {
            if (!c.heap && !hll_init_context(h)) continue;
            hll_evaluate_text(h);
        } catch (const hll_error&) {
            c.result = nullptr;
        }
    }
}

std::vector<var_view_slot> var_make_slots(hll_state& h, const std::vector<var_expression_argument>& items) {
    std::vector<var_view_slot> slots(items.size());
    bool error_shown = false, memory_shown = false;
    for (size_t i = 0; i < items.size(); ++i) {
        var_view_slot& s = slots[i];
        s.context = hll_make_owned_context();
        std::memcpy(s.context->text, items[i].text.c_str(), items[i].text.size() + 1);
        var_display_format f = items[i].format;
        f.line_marks = nullptr;
        f.spotlight_table = nullptr;
        f.line_types = nullptr;
        f.line_capacity = 0;
        s.context->format = f;
        var_format_guard keep_format(h);
        hll_context_guard current(h, *s.context);
        h.formats.current = s.context->format;
        var_format_pointer item(h, s.context->format);
        if (!hll_init_context(h)) {
            if (!memory_shown) msg_show_out_of_memory();
            memory_shown = true;
            continue;
        }
        try {
            hll_value* v = hll_evaluate_text(h);
            s.lines = std::max(1, var_item_line_count(h, v->type, 0));
        } catch (const hll_error&) {
            s.context->result = nullptr;
            if (!h.error.key) {
                cmd_finish(1);
                raise_quiet();
            }
            if (!error_shown) {
                interp_state& st = interp();
                const int saved = st.scan;
                st.scan = items[i].start + h.error.offset + 1;
                hll_print_stored_error(h);
                st.scan = saved;
            }
            error_shown = true;
        }
    }
    return slots;
}

int var_table_draw(window_record* w) {
    var_table_window* tp = var_table_of(w);
    if (!tp || !tp->items.h) return 0;
    var_table_window& t = *tp;
    hll_state& h = *t.items.h;
    if (w->view.panel_list) panel_serialize_state(w);
    var_format_guard keep_format(h);
    win_select_region(region_scroll_all);
    out_position(0, 0);
    if (t.items.count < 1) {
        win_clear_to_region_bottom();
        return -1;
    }
    var_items_evaluate(h, t.items, 1);
    hll_expression_context& c = *t.items.slots[0].context;
    var_table_fixed_rules(t, c.format);
    var_load_window_attributes(h);
    t.rows.clear();
    hll_context_guard current(h, c);
    h.formats.current = c.format;
    var_format_pointer item(h, c.format);
    var_render_state& r = h.render;
    r.widest = 1;
    hll_value* v = nullptr;
    array_shape a;
    try {
        if (!c.heap && !hll_init_context(h)) hll_raise(h, "!out of memory");
        v = hll_evaluate_text(h);
        if (!v || !shape_of(v->type, &a)) v = nullptr;
    } catch (const hll_error& e) {
        c.result = nullptr;
        if (e.key && e.key[0] && e.key[1] == 'e' && h.debugger) {
            emu_error_report(*h.debugger);
            return -1;
        }
        v = nullptr;
    }
    if (!v) {
        out_position(0, 0);
        win_clear_to_region_bottom();
        win_select_region(region_fixed_cols_all);
        out_position(0, 0);
        win_clear_to_region_bottom();
        return -1;
    }
    const var_display_format& f = h.formats.current;
    table_pass p{w, t, h, v, a, std::max(1, hll_type_size(a.element)), w->view.scroll_line,
                 w->view.scroll_line + (w->buf_height - w->fixed_lines) - 1, f.compact ? -1 : 0};
    t.array_address = v->address.offset + uint32_t(v->offset);
    t.array_class = v->address.access_class;
    t.array_size = v->size;
    r.first_line = p.base;
    t.mark_base = p.base;
    const bool line_state = f.line_capacity > 0 && f.line_marks;
    const int lines_each = element_lines(p, 0);
    const bool fixed = is_fixed(t);
    if (fixed) columns_in(t, h);
    // The compress scan goes on where its last slice ended.
    uint32_t deadline = ticks_ms() + var_table_slice_ms;
    int32_t index = a.first;
    int line = 0;
    bool interrupted = false;
    if (t.compress && t.resume_index > a.first && t.resume_index <= a.last) {
        index = t.resume_index;
        line = t.resume_line;
        interrupted = true;
    }
    int32_t run_start = index;
    int run_line = line;
    bool top_recorded = interrupted && t.top_index >= 0 && line > p.first_visible;
    bool more = false;
    try {
        for (; index <= a.last; ++index) {
            const int32_t offset = (index - a.lower) * p.esize;
            if (t.compress) {
                const uint8_t* bytes = hll_value_bytes(h, v, offset, p.esize);
                const size_t n = size_t(p.esize);
                if (index != run_start && t.previous.size() == n && std::memcmp(t.previous.data(), bytes, n) == 0) {
                    if (int32_t(ticks_ms() - deadline) < 0) continue;
                    t.resume_index = index;
                    t.resume_line = line;
                    if (t.top_index >= 0 && index < t.top_index) {
                        // Still above the rows shown: the scan goes on.
                        deadline = ticks_ms() + var_table_slice_ms;
                        continue;
                    }
                    win_clear_to_region_bottom();
                    w->update_flags |= wu_redraw;
                    if (fixed) columns_out(t, h);
                    return 3;
                }
                t.previous.assign(bytes, bytes + n);
                if (index != run_start || (interrupted && index == t.resume_index)) {
                    // The run before this element is complete.
                    if (run_line >= p.first_visible && run_line <= p.last_visible) {
                        if (index - 1 == run_start) var_index_column(run_start, run_line);
                        else if (index - 1 > run_start) var_index_range_column(run_start, index - 1, run_line);
                        run_markers(p, run_start, index - 1, run_line);
                    }
                }
                run_start = index;
                run_line = line;
            }
            // Above the visible lines: whole elements skipped.
            if (line < p.first_visible) {
                if (!t.compress && !line_state) {
                    const int32_t k = std::min<int32_t>((p.first_visible - line) / lines_each, a.last - index + 1);
                    if (k > 0) {
                        line += int(k) * lines_each;
                        index += k - 1;
                        continue;
                    }
                }
                const int n = element_lines(p, line);
                if (line + n - 1 < p.first_visible) {
                    line += n;
                    continue;
                }
            }
            if (!top_recorded) {
                t.top_index = index;
                t.top_line = line;
                top_recorded = true;
                if (!interrupted) t.resume_index = 0;
            }
            if (!t.compress) var_index_column(index, line);
            if (fixed) {
                r.field_index = 0;
                r.title_start = 0;
            }
            r.extra = var_hit_item_attribute;
            draw_row(p, index, line);
            t.rows.push_back({index, line, output().line});
            if (fixed && f.fixed == 2) {
                columns_out(t, h);
                h.formats.current.fixed = 3;
                c.format.fixed = 3;
            }
            if (!t.compress) row_markers(p, index, t.array_address + uint32_t((index - a.lower) * p.esize));
            win_clear_to_eol(' ');
            const int next = output().line + 1;
            continuation_separators(line + 1, next);
            line = next;
            if (line > p.last_visible) {
                more = index < a.last;
                ++index;
                break;
            }
        }
    } catch (const hll_error& e) {
        c.result = nullptr;
        if (fixed) columns_out(t, h);
        if (e.key && e.key[0] && e.key[1] == 'e' && h.debugger) {
            emu_error_report(*h.debugger);
            return -1;
        }
        win_clear_to_region_bottom();
        return -1;
    }
    if (t.compress) {
        // The run still open at the end.
        const int32_t end = std::min(index, a.last + 1) - 1;
        if (end >= run_start && run_line >= p.first_visible && run_line <= p.last_visible) {
            if (end == run_start) var_index_column(run_start, run_line);
            else var_index_range_column(run_start, end, run_line);
            run_markers(p, run_start, end, run_line);
        }
        if (!more) t.resume_index = 0;
    }
    out_attribute(0);
    out_position(0, std::min(line, p.last_visible + 1));
    win_clear_to_region_bottom();
    {
        const win_output_state saved = output();
        win_select_region(region_fixed_cols_all);
        out_attribute(0);
        out_position(0, std::min(line, p.last_visible + 1));
        win_clear_to_region_bottom();
        output() = saved;
    }
    w->update_flags &= ~uint32_t(wu_full_redraw);
    if (fixed) {
        var_table_header(w, t);
    }
    // The content: every element's lines (one row a run while compressed).
    if (!more) w->content_height = line;
    else w->content_height = std::max(line + 1, (a.last - a.first + 1) * lines_each);
    w->content_width = std::max(r.widest, 1);
    if (w->view.panel_list) panel_serialize_state(w);
    return more ? 2 : 1;
}

void var_table_goto_index(window_record* w, int32_t index) {
    var_table_window* tp = var_table_of(w);
    if (!tp || !tp->items.h || tp->items.count < 1) return;
    if (is_chain(*tp)) {
        var_chain_goto_index(w, index);
        return;
    }
    var_table_window& t = *tp;
    hll_state& h = *t.items.h;
    var_format_guard keep_format(h);
    hll_expression_context& c = *t.items.slots[0].context;
    hll_context_guard current(h, c);
    h.formats.current = c.format;
    var_format_pointer item(h, c.format);
    int line = 0;
    try {
        if (!c.heap && !hll_init_context(h)) return;
        hll_value* v = hll_evaluate_text(h);
        array_shape a;
        if (!v || !shape_of(v->type, &a)) return;
        const var_display_format& f = h.formats.current;
        const uint32_t flags = f.inherited ? uint32_t(vrf_inherited) : 0u;
        const int base = f.compact ? -1 : 0;
        const bool line_state = f.line_capacity > 0 && f.line_marks;
        const int32_t target = std::min(index, a.last + 1);
        if (!line_state) {
            line = (target - a.first) *
                   std::max(1, var_value_line_count(h, a.element, -base, 0, f.open - 1, flags));
        } else {
            for (int32_t i = a.first; i < target; ++i)
                line += std::max(1, var_value_line_count(h, a.element, line - base, 0, f.open - 1, flags));
        }
    } catch (const hll_error&) {
        c.result = nullptr;
        return;
    }
    w->view.scroll_line = std::max(0, line);
    t.top_index = -1;
    w->update_flags |= wu_redraw;
}

void var_table_enter_index(window_record* w, const char* text) {
    var_table_window* t = var_table_of(w);
    if (!t) return;
    const char* cursor = text;
    while (*cursor == ' ') ++cursor;
    int radix = 10;
    const int64_t number = int64_t(text_scan_number(&cursor, 10, &radix));
    t->radix = radix == 16 ? 16 : 10;
    if (is_chain(*t)) var_chain_reset(w);
    var_table_goto_index(w, int32_t(std::clamp<int64_t>(number, 0, var_chain_end_index)));
}

void var_table_command(hll_state& h, const cmd_call& call) {
    const int kind = int(call.rec.value);
    var_format_guard keep_format(h);
    const std::vector<var_expression_argument> items = var_read_expressions(h, false);
    if (args_end() == exec_preview) return;
    var_view_window v;
    v.h = &h;
    v.kind = kind;
    v.count = int(items.size());
    v.slots = var_make_slots(h, items);
    const bool fixed = kind == var_kind_fixed_table || kind == var_kind_fixed_chain;
    const int first_lines = items.empty() ? 0 : v.slots[0].lines;
    window_record* w = win_open(table_open_flags, var_index_column_width, fixed ? 2 : 1, var_index_column_width,
                                fixed ? 1 : 0, sizeof(var_table_window));
    if (!w) return;
    auto* t = new (w->priv) var_table_window;
    t->items = std::move(v);
    t->menu.h = &h;
    // The menus' Format... entry: the format of the window's item.
    t->menu.format_line = [](window_record* tw, int) {
        var_table_window* s = var_table_of(tw);
        if (s && s->items.h && s->items.count > 0) var_format_dialog(*s->items.h, &s->items.slots[0].context->format, tw);
    };
    const bool chain = kind == var_kind_chain || kind == var_kind_fixed_chain;
    if (fixed) t->columns.assign(var_column_words + 1, var_column_unset);
    w->content_width = size_not_given;
    w->content_height = size_not_given;
    w->on_draw = chain ? var_chain_draw : var_table_draw;
    w->on_prepare = chain ? var_chain_refresh : table_refresh;
    w->on_close = table_close;
    w->on_window_event = chain ? var_chain_event : var_table_event;
    w->view.panel_list = chain ? var_chain_panel : table_panel;
    w->view.panel_mode = panel_mode_plain;
    w->panel_header_height = int16_t(panel_measure_height(w));
    if (!w->requested_height) w->requested_height = items.empty() ? 0 : std::max(5 * first_lines, table_initial_lines);
    w->on_draw(w);
    win_output_done();
}

int var_panel_event(window_record* w, int code, int& last_event) {
    const int previous = last_event;
    last_event = code;
    // A click in the rows comes as 2, and as 100 when it was handled.
    const bool after_click = previous == 2 || previous == hook_select_outside;
    return w->view.panel_list && (code == hook_choice_keys || (code == hook_choice && !after_click)) &&
           panel_on_event(w, code);
}

namespace {

// A click in the rows: the element of the row under the mouse, walked as
// the row was drawn (the element's own line, the item's line marks). A
// table row is the array's element by its index, a chain row the element
// at its address as an expression of the element's type.
std::string chain_element_text(hll_state& h, symdb_type* type, uint32_t address) {
    std::string name;
    if (type && type->name_length > 0) {
        name.assign(type->name, type->name_length);
    } else if (type && h.symbols) {
        std::string nested(size_t(type_name_buffer_size), '\0');
        symdb_type_name_nested(*h.symbols, type, nested.data());
        name = nested.c_str();
    }
    char hex[16];
    hex[format_hex_number(hex, address)] = 0;
    const hll_language_record* language = hll_current_language(h);
    if (language && (language->flags & var_pascal_languages))
        return "(^" + name + "(" + std::string(hex) + "H)^)";
    return "(*(" + name + "*)0x" + std::string(hex) + ")";
}

bool select_table_element(window_record* w, var_table_window& t) {
    hll_state& h = *t.items.h;
    var_selection_reset(h);
    win_edit_end();
    const uint32_t field = win_select_field_at_mouse(w);
    if (!field || t.items.count < 1) return false;
    const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
    hll_expression_context& c = *t.items.slots[0].context;
    if (!c.result || !c.text[0]) return false;
    const bool chain = is_chain(t);
    array_shape a;
    if (chain) a.element = c.result->type;
    else if (!shape_of(c.result->type, &a)) return false;
    for (const var_table_window::drawn_row& row : t.rows) {
        if (line < row.first_line || line > row.last_line) continue;
        var_format_guard keep(h);
        hll_context_guard current(h, c);
        h.formats.current = c.format;
        var_format_pointer item(h, c.format);
        var_load_window_attributes(h);
        var_hit_begin(h, field, line);
        var_hit_item(h, row.first_line);
        h.hit.first_line = chain ? 0 : t.mark_base;
        const bool name = std::isalpha(static_cast<unsigned char>(c.text[0])) || c.text[0] == '_';
        const std::string text =
            chain ? chain_element_text(h, a.element, row.element)
                  : (name ? std::string(c.text) : "(" + std::string(c.text) + ")") + "[" + std::to_string(row.index) + "]";
        if (!var_select_item_text(h, text.c_str(), a.element, &c.format, c.result->display_flags)) return false;
        h.selection.line_index = line;
        if (h.selection.state == var_hit_element) win_set_cursor(w, 0, -1, line - w->view.scroll_line);
        return true;
    }
    return false;
}

}  // namespace

int var_table_shared_event(window_record* w, var_table_window& t, int code) {
    hll_state& h = *t.items.h;
    switch (code) {
    case 3: return var_view_value_tip(w, h);
    case 20:
        // The format dialog of the window's array or first element.
        if (t.items.count < 1) return 0;
        var_format_dialog(h, &t.items.slots[0].context->format, w);
        return 1;
    case 100: return var_view_track_selection(h);
    case hook_drag_agree: return var_view_transfer_text(h);
    default: return 0;
    }
}

int var_table_event(window_record* w, int code) {
    var_table_window* t = var_table_of(w);
    if (!t) return 0;
    if (var_panel_event(w, code, t->last_event)) return 1;
    if (!t->items.h) return 0;
    hll_state& h = *t->items.h;
    switch (code) {
    case 2: return select_table_element(w, *t) ? 1 : 0;
    case 1:
        // A value element offers its line kinds, another element the Var
        // menus of its access path.
        if (h.selection.line_index < 0) select_table_element(w, *t);
        if (h.selection.state == var_hit_element) {
            hll_evaluate_expression(h, var_probe_output{});
            w->local_menu = var_line_kind_menu_tables();
            return 1;
        }
        if (h.selection.text.empty()) return 0;
        var_menu_select(h, w, false);
        return 1;
    case 4:
    case 102:
        if (h.selection.state != var_hit_element) return 0;
        var_line_kind_apply(w, h, code == 4 ? 0 : 1);
        return 1;
    default: return var_table_shared_event(w, *t, code);
    }
}

}  // namespace ksx

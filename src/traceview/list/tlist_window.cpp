// The trace list window: opening, line table, scrolling and painting.
#include "traceview/list/tlist_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args_words.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/host_queries.h"
#include "cli/window_command.h"
#include "cli/interp.h"
#include "core/message.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/local_menu.h"
#include "traceview/search/trace_find_dialog.h"
#include "traceview/search/trace_search.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "screen/window_marks.h"
#include "screen/screen_requests.h"
#include "trace/channel_columns.h"
#include "flow/marks/marks_commands.h"
#include "trace/protocol.h"
#include "trace/trace_methods.h"
#include "trace/trace_tracking.h"
#include "trace/trace_view_hold.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/eval/teval_cts.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/list/tlist_protocol.h"
#include "hll/hll_expression_finder.h"

namespace ksx {

namespace {

// --- services ---------------------------------------------------------------------------

bool no_decode(void*, uint32_t, uint32_t, const uint8_t*, int, tlist_instruction*) { return false; }
std::string no_label(void*, uint32_t, uint32_t) { return {}; }
std::string hex_address(void*, uint32_t address, uint32_t) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", address);
    return b;
}

tlist_services make_default_services() {
    tlist_services s;
    s.decode = no_decode;
    s.label_at = no_label;
    s.address_text = hex_address;
    return s;
}
const tlist_services g_default_services = make_default_services();

// The module's state: the services the system installed (kept by a reset)
// and the states of the open windows (each window record holds a pointer
// to its own).
// What the last press in a list window landed on (one for all list
// windows: only one menu is open at a time). Its record becomes the
// window's cursor record; an instruction or record line with an address
// keeps it for the address menu, the double click and the drag.
struct click_target {
    window_record* window = nullptr;
    int zone = tz_nothing;
    int32_t record = trace_record_unset;
    int64_t position = 0;
    int sub = 0;
    int64_t time = trace_no_time;
    bool address_known = false;
    bool program = false;
    address_value address{};
    bool remembered = false;  // the press was accepted and its address remembered
    bool dragged = false;     // the drag of this press has started
    int press_line = 0, press_column = 0;
    // The expression marked in a source line: its text and columns.
    std::string expression;
    int expression_first = 0, expression_last = 0;
    int source_column = 0;  // where a source line's text starts
};

struct tlist_module_state {
    tlist_services services = g_default_services;
    std::vector<std::unique_ptr<tlist_window>> windows;
    click_target click;
};
tlist_module_state g_tlist_window;

// --- cells --------------------------------------------------------------------------------

constexpr window_cell attr_fixed = 0xC400;
// The longest expression a drag carries.
constexpr size_t tlist_drag_text_max = 4200;
constexpr window_cell cell_separator = 0xC410;
constexpr window_cell attr_header_word = 0xC800;
constexpr window_cell attr_status_word = 0xC900;
constexpr window_cell cell_header_separator = 0xCC10;
constexpr window_cell attr_progress_done = 0xD300;
constexpr window_cell attr_progress_left = 0xD200;
constexpr window_cell attr_message = 0x7800;
constexpr window_cell cell_blank_fill = 0x7E05;
constexpr window_cell cell_blank_slash = 0x7E2F;
constexpr window_cell attr_code = 0x1800;
constexpr window_cell attr_instruction = 0x1000;
constexpr window_cell attr_marked = 0x0200;
constexpr window_cell attr_label = 0xC400;
constexpr window_cell attr_dim = 0x0400;
constexpr window_cell attr_plain = 0;
constexpr window_cell attr_protocol_more = 0xCE00;  // the fixed area of an entry's further lines

// Glyphs of the window font used here.
enum : uint8_t {
    glyph_interrupt = 1,
    glyph_rule = 5,
    glyph_arrow = 10,
    glyph_arrow_marked = 11,
    glyph_separator = 16,
};

// Status-byte bits of records without a bus cycle of their own, whose bus
// columns are blank-filled: none of the sources this build has sets one.
constexpr uint8_t no_bus_cycle_mask = 0;

constexpr int32_t scroll_home = int32_t(0xeffff000u);
constexpr int32_t scroll_end = 0x10001000;

std::vector<std::unique_ptr<tlist_window>>& registry() { return g_tlist_window.windows; }

// A glyph of the window font is an ordinary character cell (codes below 32)
// in the given attribute, else in the current one; an attribute of 0xF000 and
// above would make it a graphic cell, which this window has no encoder for.
void put_glyph(uint8_t g, window_cell attribute = 0) {
    const window_cell a = attribute ? attribute : output().attribute;
    out_cell((a & 0xFF00) | g);
}

void put_text(const std::string& s) { out_text(s.data(), int(s.size())); }

trace_source* window_source(tlist_window& v) {
    trace_store& t = *v.store;
    trace_source* s = nullptr;
    // A protocol list shows the source its decoder decodes, a find-all list
    // the source searched.
    if (v.decoder.source) return v.decoder.source;
    if (v.findall && v.findall->source) return v.findall->source;
    // /FILE: the loaded recording of the group's method.
    const auto cell = [&](int i) -> trace_source* {
        trace_source** c = size_t(i) < v.cells.size() ? v.cells[size_t(i)] : t.cells[i];
        return c ? *c : nullptr;
    };
    if (v.file_source) return (s = cell(tc_secondary)) ? s : &t.onchip_file.source;
    s = cell(v.source_cell);
    if (!s) s = cell(tc_current);
    if (!s) s = &t.onchip.live;
    return s;
}

// --- column layout ---------------------------------------------------------------------

int item_width(const trace_list_item& it) { return std::max(0, int(it.width)); }

// The CTS list's lines begin with four cells of context-tracking markers.
int prefix_width(const tlist_window& v) { return v.kind == tlw_cts ? 4 : 0; }

void build_column_table(tlist_window& v) {
    v.column_table.clear();
    v.column_table.push_back(int32_t(0x80000000u) | prefix_width(v));
    v.columns_width = prefix_width(v);
    for (const trace_list_item& it : v.items) {
        int32_t w = item_width(it) + 1;
        v.columns_width += w;
        if (!(it.flags & CHF_VAR_WIDTH)) w |= int32_t(0x80000000u);
        v.column_table.push_back(w);
    }
    v.column_table.push_back(-1);
}

std::string plain_name(const trace_list_item& it) {
    const char* alias = std::strchr(it.name, 1);
    if (alias) return alias + 1;
    return channel_plain_name(it);
}

// The header text of a column: the name centred like the table keeps it,
// cut or padded to the width.
std::string column_header(const trace_list_item& it) {
    const int w = item_width(it);
    std::string n = plain_name(it);
    if (int(n.size()) >= w) return n.substr(0, size_t(w));
    const int left = (w - int(n.size())) / 2;
    return std::string(size_t(left), ' ') + n + std::string(size_t(w - left - int(n.size())), ' ');
}

}  // namespace

const tlist_services& tlist_services_default() { return g_default_services; }
void tlist_install_services(const tlist_services& sv) { g_tlist_window.services = sv; }
void tlist_window_reset() {
    g_tlist_window.windows.clear();
    g_tlist_window.click = {};
}

int32_t tlist_cursor_record(window_record* w) {
    const tlist_window* v = tlist_of(w);
    return v ? v->cursor_record : trace_record_unset;
}
std::string tlist_protocol_decoder_text(window_record* w) {
    const tlist_window* v = tlist_of(w);
    return v && v->kind == tlw_protocol ? v->decoder_text : std::string();
}
const tlist_services& tlist_current_services() { return g_tlist_window.services; }

tlist_window* tlist_of(window_record* w) {
    if (!w || w->on_draw != tlist_draw || !w->priv) return nullptr;
    return *static_cast<tlist_window**>(w->priv);
}

// --- small pieces ----------------------------------------------------------------------

std::string tlist_record_number_text(int32_t n, int width) {
    if (width <= 0) return {};
    if (n == 0) return std::string("T0000000000").substr(0, size_t(std::min(width, 11)));
    char digits[16];
    const int64_t a = n < 0 ? -int64_t(n) : int64_t(n);
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(a % 10000000000LL));
    std::string s(digits);
    if (width > 10) s = std::string(size_t(width - 10), '0') + s;
    s = s.substr(s.size() - size_t(width));
    s[0] = n < 0 ? '-' : '+';
    return s;
}

int tlist_record_digits(int32_t last) {
    if (last > 99'999'999) return 11;
    if (last > 999'999) return 9;
    if (last < 10'000 && last != 0) return 5;
    return 7;
}

// A live recording is numbered up to -1 from its oldest record: the column
// must hold the oldest record's number as well as the last one's.
int tlist_record_digits(int32_t first, int32_t last) {
    const int by_last = tlist_record_digits(last);
    if (first >= 0) return by_last;
    return std::max(by_last, tlist_record_digits(int32_t(std::min<int64_t>(-int64_t(first), INT32_MAX))));
}

void tlist_progress_cells(const char* text, int width, int progress, std::vector<window_cell>& out) {
    out.clear();
    std::string t(text);
    if (int(t.size()) > width) t = t.substr(t.size() - size_t(width));
    progress = std::clamp(progress, 0, 200);
    const int done = width * progress / 200;
    for (int i = 0; i < int(t.size()); ++i)
        out.push_back((i < done ? attr_progress_done : attr_progress_left) | uint8_t(t[size_t(i)]));
}

const char* source_command_group_name(int kind) {
    static constexpr const char* names[] = {"Analyzer", "Port", "SNOOPER", "Logger", "Onchip", "Kordian",
                                            "Probe",    "FDX",  "ART",     "LA",     "PATTERN", "Dorvak"};
    return kind >= 0 && kind < int(std::size(names)) ? names[kind] : "Trace";
}

void tlist_more_less_modes(uint32_t& m, int direction) {
    if (direction) {
        if (!(m & tlm_no_dummy)) {
            m |= tlm_no_dummy;
        } else if (!(m & tlm_no_fetch)) {
            m |= tlm_no_fetch;
        } else if (m & tlm_asm) {
            m = (m & ~uint32_t(tlm_asm)) | tlm_hll | tlm_time;
        } else if (!(m & tlm_records_only)) {
            m = (m & ~uint32_t(tlm_merge_dummy)) | tlm_records_only;
        }
        return;
    }
    if (m & tlm_records_only) {
        m = (m & ~uint32_t(tlm_records_only)) | tlm_merge_dummy;
    } else if (!(m & tlm_asm)) {
        m = (m & ~uint32_t(tlm_time)) | tlm_asm;
    } else if (m & tlm_no_fetch) {
        m &= ~uint32_t(tlm_no_fetch);
    } else if (m & tlm_no_dummy) {
        m &= ~uint32_t(tlm_no_dummy);
    }
}

void tlist_apply_items(tlist_window& v, const std::vector<trace_list_item>& items, const trace_source& s) {
    v.items.clear();
    v.modes = 0;
    v.asm_width = v.label_width = v.code_width = 0;
    v.run_column = 0;
    v.eval_mode = 0;
    int column = prefix_width(v);
    for (const trace_list_item& it : items) {
        const std::string name = plain_name(it);
        if (it.flags & CHF_LIST_MODE) {
            const uint8_t code = it.byte_index;
            if (code < 32) v.modes |= 1u << code;
            else if (code == tlist_code_mix) v.modes |= tlm_asm | tlm_hll;
            else if (code == '!') {
                v.eval_mode = 3;
                v.marker_mask = it.active_mask;
            } else if (code == '"') {
                v.eval_mode = 2;
            } else if (code == '#') {
                v.eval_mode = 0x102;
            }
            if (name == "Asm") v.asm_width = std::max(item_width(it), 40);
            if (name == "Label") v.label_width = std::max(item_width(it), 16);
            if (name == "CODE") v.code_width = std::max(item_width(it), 9);
            // An option record is no column.
            if (it.print == list_blank_filler || item_width(it) == 0) continue;
        }
        v.items.push_back(it);
        if (name == "Run") v.run_column = column + item_width(it) + 1;
        column += item_width(it) + 1;
    }
    bool only_time = !v.items.empty();
    for (const trace_list_item& it : v.items)
        if (!(it.flags & CHF_TIME)) only_time = false;
    // Only time columns: the times at the right border, and on a program-flow
    // source its instruction lines instead of the records. A source without
    // program flow has nothing else to show: its records stay.
    if (only_time) v.modes |= (s.flags & tsf_flow) ? tlm_records_only | tlm_time_right : tlm_time_right;
    if (v.modes & tlm_no_fetch) v.modes |= tlm_no_dummy;
    if (!v.asm_width) v.asm_width = 40;
    if (!v.label_width) v.label_width = 16;
    if (!v.code_width) v.code_width = 9;
    build_column_table(v);
    if (v.modes & (tlm_task | tlm_asm | tlm_hll | tlm_hll_only) || v.kind == tlw_cts)
        v.columns_width = std::max(v.columns_width, 70);
}

// --- line table -----------------------------------------------------------------------------

namespace {

void make_rows(tlist_window& v) {
    v.rows.clear();
    const std::vector<tlist_line>& lines = v.fetch.lines;
    for (int i = 0; i < int(lines.size()) && lines[size_t(i)].kind != tlk_end; ++i)
        for (int k = 0; k < lines[size_t(i)].lines; ++k) v.rows.push_back({i, k});
}

const tlist_line& row_line(const tlist_window& v, const tlist_row& r) { return v.fetch.lines[size_t(r.line)]; }

// The index of the row of a place in the table, -1 when it is not there.
int find_row(const tlist_window& v, const tlist_place& at) {
    int first_at = -1, after = -1;
    for (int i = 0; i < int(v.rows.size()); ++i) {
        const int64_t p = row_line(v, v.rows[size_t(i)]).position;
        if (p == at.position && first_at < 0) first_at = i;
        if (p >= at.position && after < 0) after = i;
    }
    if (first_at >= 0) {
        int i = first_at;
        for (int k = 0; k < at.sub && i + 1 < int(v.rows.size()) &&
                        row_line(v, v.rows[size_t(i + 1)]).position == at.position;
             ++k)
            ++i;
        return i;
    }
    return after;
}

tlist_place place_of_row(const tlist_window& v, int index) {
    tlist_place p;
    if (index < 0 || index >= int(v.rows.size())) return p;
    p.position = row_line(v, v.rows[size_t(index)]).position;
    int k = index;
    while (k > 0 && row_line(v, v.rows[size_t(k - 1)]).position == p.position) --k;
    p.sub = index - k;
    return p;
}

uint32_t builder_flags(const tlist_window& v) {
    // The list modes are the builder's flag word; Hll asks for the source
    // lines of instructions, HllOnly for source lines only.
    uint32_t f = v.modes;
    if (f & tlm_hll_only) f = (f & ~uint32_t(tlm_asm)) | tlm_hll;
    return f;
}

// The kinds of annotated lines that show a record in the record's columns.
bool annotated_record_kind(uint16_t kind) {
    switch (kind) {
    case tcl_record: case tcl_plain_record: case tcl_line_record: case tcl_line_call_record:
    case tcl_call_return_record: return true;
    default: return false;
    }
}

// The CTS list: the table from context tracking's annotated lines. -2 when
// it has none for the source (the table then shows the records).
int fill_annotated(tlist_window& v, trace_source& s, const tlist_place& at, int before, int after, int* index) {
    std::vector<tlist_cts_line> lines;
    const int status = tlist_cts().lines(s, at.position, before + 2, after + 2, &lines);
    if (status == -2) return -2;
    if (status != 0) return status;
    v.cts_lines = std::move(lines);
    v.annotated = true;
    tlist_fetch& f = v.fetch;
    f.copies.clear();
    f.lines.clear();
    const int32_t sfirst = trace_source_first(s), slast = trace_source_last(s);
    int32_t lo = slast, hi = sfirst;
    for (const tlist_cts_line& c : v.cts_lines) {
        tlist_line l;
        l.cts = &c;
        l.position = c.position;
        l.address = c.address;
        l.access_class = c.access_class;
        l.lines = 1;
        if (annotated_record_kind(c.kind) && c.record >= sfirst && c.record <= slast) {
            trace_record r;
            if (trace_source_read(s, c.record, r, trf_all) != 0) continue;
            f.copies.push_back(r);
            l.record = &f.copies.back();
            l.time = r.time;
            l.kind = c.kind == tcl_call_return_record ? uint16_t(0x5100 | tlk_record) : uint16_t(tlk_record);
            l.position = trace_position(c.record, int(c.position & 0xFFFF));
            lo = std::min(lo, c.record);
            hi = std::max(hi, c.record);
        } else if (c.kind == tcl_code) {
            l.kind = tlk_instruction;
            l.bytes = c.code.empty() ? nullptr : c.code.data();
        } else if (c.kind == tcl_source) {
            const std::vector<std::string> text = tlist_cts().source_text(c.address, c.access_class);
            l.kind = tlk_source;
            l.lines = uint16_t(std::max<size_t>(1, text.size()));
        } else if (c.kind == tcl_line_end) {
            l.lines = 0;
        } else {
            l.kind = uint16_t(c.kind & 0xFF00);
        }
        f.lines.push_back(l);
    }
    f.lines.push_back(tlist_line{});
    v.table_first = lo;
    v.table_last = hi;
    v.table_valid = true;
    make_rows(v);
    if (index) *index = find_row(v, at);
    return 0;
}

}  // namespace

int tlist_fill_lines(tlist_window& v, trace_source& s, const tlist_place& at, int before, int after, int* index) {
    if (v.kind == tlw_protocol && v.decoder.ctx) {
        // The protocol list: the events around the position.
        const int status = tlist_protocol_lines(*v.decoder.ctx, s, v.fetch, at.position, before + 2, after + 2);
        if (status != 0) {
            v.table_valid = false;
            return status;
        }
        v.table_valid = true;
        make_rows(v);
        if (index) *index = find_row(v, at);
        return 0;
    }
    if (v.kind == tlw_cts) {
        const int status = fill_annotated(v, s, at, before, after, index);
        if (status != -2) return status;
    }
    v.annotated = false;
    const int32_t sfirst = trace_source_first(s), slast = trace_source_last(s);
    const int32_t record = trace_position_record(at.position);
    int factor = std::max(v.read_factor, 100);
    const int limit = std::max(16, v.record_capacity - 258);
    int status = 0;
    for (int round = 0; round < 12; ++round) {
        int64_t lo = int64_t(record) - int64_t(before + 2) * factor / 100;
        int64_t hi = int64_t(record) + int64_t(after + 2) * factor / 100;
        lo = std::max<int64_t>(lo, sfirst);
        hi = std::min<int64_t>(hi, slast);
        if (hi < lo) hi = lo;
        bool too_large = false;
        if (hi - lo + 1 > limit) {
            too_large = true;
            const int64_t half = limit / 2;
            lo = std::max<int64_t>(record - half, sfirst);
            hi = std::min<int64_t>(lo + limit - 1, slast);
        }
        status = tlist_fetch_lines(v.fetch, g_tlist_window.services.chart, g_tlist_window.services.lines, s, int32_t(lo), int32_t(hi),
                                   builder_flags(v));
        if (status != 0 && status != tchart_status_full) {
            v.table_valid = false;
            return status;
        }
        v.table_first = int32_t(lo);
        v.table_last = int32_t(hi);
        v.table_valid = true;
        make_rows(v);
        const int i = find_row(v, at);
        const bool before_ok = lo <= sfirst || (i >= 0 && i >= before);
        const bool after_ok = hi >= slast || (i >= 0 && int(v.rows.size()) - i >= after);
        if (index) *index = i;
        if ((before_ok && after_ok) || too_large) {
            if (factor > v.read_factor && v.read_factor < 10'000) v.read_factor += 20;
            else if (v.read_factor > 100) v.read_factor -= std::max(1, factor / 100);
            return too_large ? 4096 : 0;
        }
        factor *= 2;
    }
    return 0;
}

int tlist_scroll(tlist_window& v, trace_source& s, int lines, int visible) {
    const int32_t sfirst = trace_source_first(s), slast = trace_source_last(s);
    if (slast < sfirst) return 0;
    visible = std::max(1, visible);
    if (lines == scroll_home) {
        v.top = {trace_position(sfirst), 0};
        lines = 0;
    } else if (lines == scroll_end) {
        v.top = {trace_position(slast), 0};
        int index = 0;
        tlist_fill_lines(v, s, v.top, visible, 1, &index);
        // The last row of the trace at the bottom.
        int last_row = int(v.rows.size()) - 1;
        while (last_row > 0 && trace_position_record(row_line(v, v.rows[size_t(last_row)]).position) > slast)
            --last_row;
        v.top = place_of_row(v, std::max(0, last_row - visible + 1));
        return 0;
    }
    if (std::abs(lines) > 4 * visible + 64) {
        // A long jump: by records.
        int64_t r = int64_t(trace_position_record(v.top.position)) + lines;
        r = std::clamp<int64_t>(r, sfirst, slast);
        v.top = {trace_position(int32_t(r)), 0};
        lines = 0;
    }
    int index = 0;
    tlist_fill_lines(v, s, v.top, std::max(0, -lines) + 1, std::max(0, lines) + visible + 1, &index);
    if (index < 0) index = 0;
    int target = index + lines;
    target = std::clamp(target, 0, std::max(0, int(v.rows.size()) - 1));
    v.top = place_of_row(v, target);
    return target;
}

// --- painting ------------------------------------------------------------------------------

namespace {

column_context columns_context(tlist_window& v, trace_source& s) {
    column_context c;
    c.services = g_tlist_window.services.columns;
    c.source_kind = s.kind;
    c.source_flags = v.store->channels.source_flags;
    c.kordian_map[0] = c.kordian_map[1] = v.store->channels.kordian_map;
    c.map_size = v.store->channels.kordian_map_size;
    column_context_probe_maps(c, v.store->channels, s.kind);
    c.big_endian = true;
    // ti.Zero counts from the system's zero time (ZERO).
    const tchart_view_services& sv = tchart_window_services();
    const int64_t zero = sv.system_zero_time ? sv.system_zero_time(sv.ctx) : 0;
    c.zero_time = trace_time_valid(zero) ? zero : 0;
    const int32_t ref = trace_source_reference(s);
    if (ref >= trace_source_first(s) && ref <= trace_source_last(s)) {
        trace_record r;
        if (trace_source_read(s, ref, r, trf_time_only) == 0) c.reference_time = r.time;
    }
    if (0 >= trace_source_first(s) && 0 <= trace_source_last(s)) {
        trace_record r;
        if (trace_source_read(s, 0, r, trf_time_only) == 0) c.trigger_time = r.time;
    }
    return c;
}

void put_fixed(const tlist_window& v, int line, const std::string& number, window_cell separator = cell_separator,
               window_cell group = ' ') {
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_fixed);
    out_position(0, line);
    std::string n = number;
    n.resize(size_t(v.digits), ' ');
    put_text(n);
    out_cell(group);
    out_cell(separator);
}

bool is_record_line(const tlist_line& l) {
    const int kind = (l.kind >> 8) & 0x7F;
    return kind == 0x51 || (kind == 0 && (l.kind & tlk_record));
}

// The times of the record lines before and after line i.
void neighbour_times(const tlist_window& v, int i, bool instructions, int64_t* previous, int64_t* next) {
    const auto& lines = v.fetch.lines;
    auto wanted = [&](const tlist_line& l) {
        return l.lines > 0 && (instructions ? (l.kind & 0x7F02) == tlk_instruction : is_record_line(l));
    };
    *previous = *next = trace_no_time;
    for (int k = i - 1; k >= 0; --k)
        if (wanted(lines[size_t(k)])) {
            *previous = lines[size_t(k)].time;
            break;
        }
    for (int k = i + 1; k < int(lines.size()) && lines[size_t(k)].kind != tlk_end; ++k)
        if (wanted(lines[size_t(k)])) {
            *next = lines[size_t(k)].time;
            break;
        }
}

void print_columns(tlist_window& v, const column_context& c, const trace_source& s, const trace_record& r,
                   const column_line& cl, bool time_only) {
    int column = prefix_width(v);
    for (const trace_list_item& it : v.items) {
        const int w = item_width(it);
        if (time_only && !(it.flags & CHF_TIME)) {
            column += w + 1;
            continue;
        }
        out_position(column, output().line);
        const bool no_bus = (it.flags & CHF_BUS_COLUMN) && (r.status & no_bus_cycle_mask);
        const bool invalid = (s.flags & 0x3) && !(r.status & trs_valid) && !(it.flags & CHF_ALWAYS_PRINT);
        if (no_bus || invalid) {
            list_blank_filler(c, r, it, cl);
        } else if (it.print) {
            out_attribute(attr_plain);
            it.print(c, r, it, cl);
        }
        column += w + 1;
    }
}

void record_line_marks(const tlist_window& v, const trace_source& s, int i, int32_t n, window_cell* group,
                       window_cell* separator) {
    const tlist_line& l = v.fetch.lines[size_t(i)];
    if (!l.record) return;
    int64_t previous = trace_no_time, next = trace_no_time;
    if (l.time != trace_no_time) neighbour_times(v, i, false, &previous, &next);
    tlist_record_line_marks(v.store ? v.store->marks : nullptr, s, *l.record, n, l.time, next, group, separator);
}

void paint_record_line(tlist_window& v, trace_source& s, const column_context& c, int i, int line) {
    const tlist_line& l = v.fetch.lines[size_t(i)];
    const int32_t n = trace_position_record(l.position);
    if (n == v.cursor_record) v.cursor_line = line;
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    if (l.kind & (tlk_not_read | tlk_context)) {
        std::string t = (l.kind & tlk_not_read) ? (n <= trace_source_last(s) ? "-**********" : "+**********")
                                                 : " ??????????";
        put_fixed(v, line, t.substr(0, size_t(std::min<int>(v.digits, int(t.size())))));
        return;
    }
    window_cell group = ' ', separator = cell_separator;
    record_line_marks(v, s, i, n, &group, &separator);
    put_fixed(v, line, tlist_record_number_text(n, v.digits), separator, group);
    if (!l.record) return;
    column_line cl;
    cl.time = l.time;
    cl.position = l.position;
    cl.record = n;
    neighbour_times(v, i, false, &cl.previous, &cl.next);
    // The record before this one in the table, for the TIMING style.
    for (int k = i - 1; k >= 0; --k)
        if (is_record_line(v.fetch.lines[size_t(k)]) && v.fetch.lines[size_t(k)].record) {
            cl.previous_record = v.fetch.lines[size_t(k)].record;
            break;
        }
    win_select_region(region_scroll_all);
    out_position(0, line);
    window_cell base = attr_plain;
    if (!v.marks.items.empty()) {
        bool all = true;
        for (size_t k = 0; k < v.marks.items.size(); ++k) {
            const trace_list_item& m = v.marks.items[k];
            column_context mc = c;
            mc.match_record = n;
            if (!m.match || k >= v.marks.values.size() || m.match(mc, *l.record, m, v.marks.values[k]) != 0) all = false;
        }
        if (all) base = attr_marked;
    }
    out_attribute(base);
    print_columns(v, c, s, *l.record, cl, false);
    if (n == trace_source_reference(s)) {
        int column = prefix_width(v);
        for (const trace_list_item& it : v.items) {
            column += item_width(it);
            out_position(column, line);
            out_cell(cell_blank_fill);
            ++column;
        }
    }
}

// A protocol entry: the decoder draws its lines; the first has the record
// number, the others a fixed area of their own.
void paint_protocol_line(tlist_window& v, int i, int line, int sub) {
    const tlist_line& l = v.fetch.lines[size_t(i)];
    const int32_t n = trace_position_record(l.position);
    if (n == v.cursor_record && v.cursor_line < 0) v.cursor_line = line;
    if (sub == 0) {
        put_fixed(v, line, tlist_record_number_text(n, v.digits));
    } else {
        win_select_region(region_fixed_cols_all);
        out_position(0, line);
        for (int k = 0; k < v.digits + 2; ++k) out_cell(attr_protocol_more | ' ');
    }
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    out_position(0, line);
    if (v.decoder.ctx) tlist_protocol_paint(*v.decoder.ctx, int32_t(l.address), int32_t(l.access_class), sub, attr_plain);
}

int source_text_rows(const tlist_line& l);

void paint_instruction_line(tlist_window& v, trace_source& s, const column_context& c, int i, int line, int sub) {
    const tlist_line& l = v.fetch.lines[size_t(i)];
    const int32_t n = trace_position_record(l.position);
    if (n == v.cursor_record && v.cursor_line < 0) v.cursor_line = line;
    put_fixed(v, line, "");
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    // The label line comes after the source lines, before the instruction.
    const bool label_line = (l.kind & tlm_label) && sub == source_text_rows(l);
    out_position(v.run_column, line);
    // The line's place in the function nesting.
    tlist_nesting_indent(v, l.position);
    if (label_line) {
        out_char(' ');
        out_char(' ');
        put_glyph(glyph_arrow);
        out_attribute(attr_label);
        put_text(g_tlist_window.services.label_at(g_tlist_window.services.ctx, l.address, l.access_class) + ":");
        return;
    }
    out_char(' ');
    out_char(' ');
    put_glyph((l.kind & tlm_first_bit) ? glyph_arrow_marked : glyph_arrow);
    out_char(' ');
    tlist_instruction ins;
    const uint8_t* bytes = l.bytes;
    const bool decoded =
        bytes && g_tlist_window.services.decode(g_tlist_window.services.ctx, l.address, l.access_class, bytes, 4, &ins) && ins.length > 0;
    if (v.modes & tlm_address) {
        out_attribute(attr_label);
        put_text(g_tlist_window.services.address_text(g_tlist_window.services.ctx, l.address, l.access_class));
        out_attribute(attr_plain);
        out_char(' ');
    }
    if (v.modes & tlm_code) {
        const int start = output().column;
        out_attribute(attr_code);
        const int room = (v.code_width - 1) / 2;
        const int count = std::min(room, decoded ? ins.length : 4);
        char hex[4];
        for (int k = 0; k < count && bytes; ++k) {
            std::snprintf(hex, sizeof hex, "%02X", bytes[k]);
            put_text(hex);
        }
        out_position(start + v.code_width, line);
    }
    if (v.modes & tlm_label_mode) {
        const int start = output().column;
        out_attribute(attr_label);
        std::string lab = g_tlist_window.services.label_at(g_tlist_window.services.ctx, l.address, l.access_class);
        if (int(lab.size()) > v.label_width) lab.resize(size_t(v.label_width));
        put_text(lab);
        out_position(start + v.label_width, line);
    }
    out_attribute((l.kind & tlm_status_4000000) ? attr_label : attr_instruction);
    const int text_start = output().column;
    if (decoded) {
        std::string m = ins.mnemonic;
        if (int(m.size()) < ins.mnemonic_width) m.resize(size_t(ins.mnemonic_width), ' ');
        put_text(m + ins.operands);
        if ((v.modes & tlm_comment) && !ins.comment.empty()) {
            out_position(text_start + v.asm_width, line);
            put_text(" ; " + ins.comment);
        }
    } else {
        put_text("???");
    }
    // CTS.MODE CACHE: the record's cache marks behind the instruction.
    int marks_width = 0;
    if (l.cts && !l.cts->cache_marks.empty()) {
        out_position(text_start + v.asm_width + 2, line);
        out_attribute(attr_plain);
        put_text(l.cts->cache_marks);
        marks_width = int(l.cts->cache_marks.size()) + 1;
    }
    if ((v.modes & tlm_time) && l.record) {
        column_line cl;
        cl.time = l.time;
        cl.position = l.position;
        cl.record = n;
        neighbour_times(v, i, true, &cl.previous, &cl.next);
        const int saved = output().line;
        out_position(0, saved);
        // The time columns start after the instruction's text.
        int column = std::max(v.columns_width, text_start + v.asm_width + 2 + marks_width);
        if (v.modes & tlm_time_right) column = std::max(0, v.columns_width);
        for (const trace_list_item& it : v.items) {
            if (!(it.flags & CHF_TIME)) continue;
            out_position(column, line);
            out_attribute(attr_plain);
            if (it.print) it.print(c, *l.record, it, cl);
            column += item_width(it) + 1;
        }
    }
    (void)s;
}

// Source text: the text lines of the line record an instruction starts,
// before the instruction in the mixed form, in its place with Hll alone.
// The row's text line (from 0), -1 for the label and instruction rows.
int source_text_rows(const tlist_line& l) {
    if (!(l.kind & tlm_source_follows)) return 0;
    const int label = (l.kind & tlm_label) ? 1 : 0;
    return int(l.lines) - label - ((l.kind & tlk_instruction) ? 1 : 0);
}
int source_text_row(const tlist_line& l, int sub) { return sub < source_text_rows(l) ? sub : -1; }

// The column the text of a source row starts at (the annotated lines of
// the CTS list have their text after the tree cells).
int source_text_column(const tlist_window& v, const tlist_line* l) {
    if (l->cts) return prefix_width(v) + 1;
    return v.run_column + tlist_nesting_indent_width(v, l->position) + 4;
}

std::string source_row_text(const tlist_line& l, int row) {
    const tlist_line_services& ls = g_tlist_window.services.lines;
    return ls.source_line_text ? ls.source_line_text(ls.ctx, l.address, l.access_class, row) : std::string();
}

void paint_source_line(tlist_window& v, const tlist_line& l, int line, int row) {
    const int32_t n = trace_position_record(l.position);
    if (n == v.cursor_record && v.cursor_line < 0) v.cursor_line = line;
    put_fixed(v, line, "");
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    if (!l.cts) {
        out_position(v.run_column, line);
        tlist_nesting_indent(v, l.position);
    }
    out_position(source_text_column(v, &l), line);
    out_attribute(attr_label);
    put_text(source_row_text(l, row));
    out_attribute(attr_plain);
}

void paint_message_line(tlist_window& v, int line, const char* text, bool interrupt, bool rule_after) {
    put_fixed(v, line, "");
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    out_position(v.run_column, line);
    if (interrupt) {
        out_char(' ');
        put_glyph(glyph_rule);
        put_glyph(glyph_interrupt);
        out_char(' ');
    } else {
        put_glyph(glyph_rule);
        put_glyph(glyph_rule);
        put_glyph(glyph_rule);
        out_char(' ');
    }
    out_attribute(attr_message);
    put_text(text);
    out_attribute(attr_plain);
    out_char(' ');
    const int end = std::max(v.columns_width, output().column + 1);
    while (rule_after && output().column < end) put_glyph(glyph_rule);
}

void paint_rule_text(tlist_window& v, int line, const std::string& text) {
    put_fixed(v, line, "");
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    for (int k = 0; k < 9; ++k) put_glyph(glyph_rule);
    out_attribute(attr_message);
    put_text(text);
    out_attribute(attr_plain);
    const int end = std::max(v.columns_width, output().column + 1);
    while (output().column < end) put_glyph(glyph_rule);
}

// A task-marker line of the OS awareness: the separator that opens its
// text goes to the fixed column, the text into the list.
void paint_task_line(tlist_window& v, int line, const std::string& text) {
    const bool separated = !text.empty() && text[0] == '\x10';
    put_fixed(v, line, "");
    win_select_region(region_scroll_all);
    out_position(0, line);
    win_clear_to_eol(attr_plain | ' ');
    if (separated) put_glyph(glyph_rule);
    out_attribute(attr_message);
    put_text(separated ? text.substr(1) : text);
    out_attribute(attr_plain);
}

const char* message_text(int kind, const trace_source& s) {
    switch (kind) {
        case 0x58: return "interrupt";
        case 0x59: return "TARGET FIFO OVERFLOW";
        case 0x5A: return "TRACE ENABLE";
        case 0x5B: return "GO";
        case 0x5C: return "FLOW ERROR";
        case 0x5D: return "PROGRAM FLOW SPECULATION START";
        case 0x5E: return "PROGRAM FLOW SPECULATION END";
        case 0x5F:
            return s.kind == tsk_art ? "REALTIME RUN, PROGRAM FLOW LOST" : "TARGET FIFO OVERFLOW, PROGRAM FLOW LOST";
        case 0x60: return "PROGRAM FLOW UNKNOWN";
        default: return nullptr;
    }
}

// The tree column of the CTS list: the fold marks of a call or a source
// line, each pair in its own colour.
constexpr window_cell attr_tree_first = 0x0300;
constexpr window_cell attr_tree_second = 0x0400;

void put_tree_cells(const tlist_cts_line& c, int line) {
    out_position(0, line);
    for (int k = 0; k < 4; ++k)
        out_cell((k < 2 ? attr_tree_first : attr_tree_second) | uint8_t(c.tree[k]));
}

// The lines of the annotated CTS list that are not records or executed
// instructions: source text, variable values, calls and returns, and the
// event lines. False for the lines the record and instruction painters draw.
bool paint_annotated_line(tlist_window& v, trace_source& s, const tlist_line& l, int line, int sub) {
    const tlist_cts_line& c = *l.cts;
    auto start = [&]() {
        put_fixed(v, line, "");
        win_select_region(region_scroll_all);
        out_attribute(attr_plain);
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
    };
    switch (c.kind) {
    case tcl_source: {
        start();
        put_tree_cells(c, line);
        const std::vector<std::string> text = tlist_cts().source_text(c.address, c.access_class);
        out_position(prefix_width(v) + 1, line);
        out_attribute(attr_label);
        if (size_t(sub) < text.size()) put_text(text[size_t(sub)]);
        out_attribute(attr_plain);
        return true;
    }
    case tcl_value:
        start();
        out_position(prefix_width(v) + 3, line);
        out_attribute(attr_message);
        put_text(c.text);
        out_attribute(attr_plain);
        return true;
    case tcl_function: {
        start();
        put_tree_cells(c, line);
        out_position(prefix_width(v) + 1, line);
        out_attribute(attr_message);
        put_text((c.call ? "call " : "return ") + (c.text.empty() ? std::string("?") : c.text));
        out_attribute(attr_plain);
        return true;
    }
    case tcl_line_end: return true;
    case tcl_task: {
        char id[32];
        std::snprintf(id, sizeof id, " (%08X) ", c.address);
        paint_rule_text(v, line, " task: " + c.text + id);
        return true;
    }
    case tcl_group:
        paint_rule_text(v, line, " group change ");
        return true;
    case tcl_interrupt: case tcl_speculation_start: case tcl_speculation_end: case tcl_flow_lost:
        paint_message_line(v, line, message_text((c.kind >> 8) & 0x7F, s), c.kind == tcl_interrupt,
                           c.kind != tcl_interrupt);
        return true;
    default: return false;
    }
}

// The header's fixed area: a status word right-aligned.
void put_corner(const tlist_window& v, window_cell attribute, const std::string& word) {
    win_select_region(region_whole);
    out_attribute(attribute);
    out_position(0, 0);
    const int width = v.digits + 1;
    std::string t = word;
    if (int(t.size()) > width) t = t.substr(t.size() - size_t(width));
    else t = std::string(size_t(width - int(t.size())), ' ') + t;
    put_text(t);
    out_cell(cell_header_separator);
}

void put_corner_progress(const tlist_window& v, const char* word, int progress) {
    std::vector<window_cell> cells;
    tlist_progress_cells(word, v.digits + 1, progress, cells);
    win_select_region(region_whole);
    out_position(0, 0);
    for (int k = int(cells.size()); k < v.digits + 1; ++k) out_cell(attr_progress_left | ' ');
    out_cells(cells.data(), int(cells.size()));
}

void draw_header(tlist_window& v) {
    put_corner(v, attr_header_word, "record");
    win_select_region(region_header_all);
    out_attribute(attr_header_word);
    out_position(0, 0);
    win_clear_to_eol(attr_header_word | ' ');
    int column = prefix_width(v);
    const bool names = !(v.modes & tlm_records_only);
    for (const trace_list_item& it : v.items) {
        out_position(column, 0);
        if (column > 0) out_cell(cell_header_separator);
        out_position(column, 0);
        if (names || ((it.flags & CHF_TIME) && (v.modes & tlm_time))) {
            out_attribute(attr_header_word);
            put_text(column_header(it));
        }
        column += item_width(it) + 1;
    }
}

// Shows a word instead of the lines: the source cannot be read.
int show_unreadable(tlist_window& v, window_record* w, trace_source& s) {
    int argument = -1;
    trace_source_state(s, &argument);
    if (argument >= 0) {
        put_corner_progress(v, "     LOADING ", argument * 2);
    } else {
        put_corner(v, attr_header_word, s.live ? "" : "     no file ");
    }
    w->update_flags |= wu_live;
    return 1;
}

// The rows the list can draw: a window as high as the screen (or one the
// screen side made higher) shows more rows than its buffer holds, and the
// rows below the buffer stay blank. Placing the end of the recording by the
// shown rows would put its newest records there.
int visible_lines(const window_record* w) {
    return std::max(1, std::min(w->visible_rows(), w->buf_height - w->fixed_lines));
}

// The find-all list: one line per matching record from the match on the
// first visible line; the header's corner counts the matches (a progress
// field while the search still collects them).
int draw_findall(window_record* w, tlist_window& v, trace_source& s) {
    tsearch_findall& b = *v.findall;
    int count = 0, progress = 0;
    const int r = tsearch_findall_collect(b, &count, &progress);
    char word[24];
    std::snprintf(word, sizeof word, "   %10d ", count);
    if (r == tcr_more) {
        put_corner_progress(v, word, progress);
        w->update_flags |= wu_live;
        return 1;
    }
    if (r != tcr_complete) {
        put_corner(v, attr_status_word, "      NOACCESS");
        w->update_flags |= wu_live;
        return 1;
    }
    put_corner(v, attr_status_word, word);
    const int visible = visible_lines(w);
    const int n = int(b.matches.size());
    v.findall_top = std::clamp(v.findall_top, 0, std::max(0, n - 1));
    column_context c = columns_context(v, s);
    // The nesting and time columns read the list's own evaluation.
    tlist_eval_prepare(v, s, false);
    if (v.eval) {
        if (tlist_eval_step(v, s) == ter_more) w->update_flags |= wu_live;
        c.eval = &tlist_eval_hooks();
        c.eval_ctx = &v;
    }
    v.findall_records.assign(size_t(visible + 1), trace_record{});
    v.cursor_line = -1;
    v.table_valid = true;
    for (int line = 0; line < visible + 1; ++line) {
        win_select_region(region_scroll_all);
        out_attribute(attr_plain);
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
        win_select_region(region_fixed_cols_all);
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
        const int index = v.findall_top + line;
        if (index >= n) continue;
        const int32_t record = b.matches[size_t(index)];
        trace_record& rec = v.findall_records[size_t(line)];
        trace_record_clear(rec);
        if (trace_source_read(s, record, rec, trf_all) != 0) {
            put_fixed(v, line, std::string("-**********").substr(0, size_t(std::min(v.digits, 11))));
            continue;
        }
        if (record == v.cursor_record) v.cursor_line = line;
        put_fixed(v, line, tlist_record_number_text(record, v.digits));
        column_line cl;
        cl.time = rec.time;
        cl.position = trace_position(record);
        cl.record = record;
        win_select_region(region_scroll_all);
        out_position(0, line);
        out_attribute(attr_plain);
        print_columns(v, c, s, rec, cl, false);
    }
    v.first_shown = n ? b.matches[size_t(v.findall_top)] : 0;
    v.last_shown = n ? b.matches[size_t(std::min(n - 1, v.findall_top + visible - 1))] : -1;
    w->content_width = v.columns_width;
    w->content_height = visible + 1;
    w->view.scroll_line = 0;
    w->own_vbar = true;
    win_vscroll_compute(std::max(n, 1), v.findall_top, std::max(1, std::min(visible, n - v.findall_top)));
    if (s.live) w->update_flags |= wu_live;
    return 1;
}

}  // namespace

int tlist_draw(window_record* w) {
    tlist_window* vp = tlist_of(w);
    if (!vp) return 0;
    tlist_window& v = *vp;
    trace_source& s = *window_source(v);
    // A live recording is held while the window reads it (AutoTEST stops
    // it and restarts it only after the window is done).
    trace_view_hold_scope hold(*v.store, s, &v.hold_flags);
    // New contents: the table is read again.
    bool changed = false;
    if (v.store->changes != v.seen_changes) {
        v.seen_changes = v.store->changes;
        v.table_valid = false;
        changed = true;
    }
    if (trace_source_state(s) == tss_not_readable) {
        win_select_region(region_scroll_all);
        win_clear_region();
        return show_unreadable(v, w, s);
    }
    const int32_t sfirst = trace_source_first(s), slast = trace_source_last(s);
    v.digits = tlist_record_digits(sfirst, slast);
    const int visible = visible_lines(w);
    // The protocol list: the decoder runs over the recording first (again
    // when it changed). A failure ends the update with the word shown (the
    // same recording is not decoded again: no repaint is asked for).
    if (v.kind == tlw_protocol) {
        const int decoded = v.decoder.ctx && v.decoder.prepare ? v.decoder.prepare(v.decoder.owner.get()) : -1;
        if (decoded < 0) {
            win_select_region(region_scroll_all);
            win_clear_region();
            put_corner(v, attr_status_word, "   not decoded");
            return 1;
        }
        if (decoded > 0) v.table_valid = false;
    }
    // Placing needs the window's size: not before the window is shown.
    const bool sized = w->phase >= 2;
    if (v.opened_at_end && sized) {
        v.opened_at_end = false;
        v.end_record = slast;
        tlist_scroll(v, s, scroll_end, visible);
    }
    draw_header(v);
    if (v.kind == tlw_findall && v.findall) return draw_findall(w, v, s);
    // The CTS list: context tracking prepares the window's position first
    // (it processes the source in slices; the window asks again).
    if (v.kind == tlw_cts) {
        int progress = -1;
        const int answer = teval_cts().prepare_position(s, v.top.position, &progress);
        if (answer == tca_not_ready) {
            put_corner_progress(v, "      WORKING ", progress);
            w->update_flags |= wu_live;
            return 1;
        }
        if (answer == tca_busy) put_corner(v, attr_status_word, v.digits + 1 > 9 ? "     CTS BUSY " : "      CTS BUSY");
    }
    // A tracking window follows the record another window placed the
    // source's cursor on.
    if (v.follow && s.cursor_valid && s.cursor != trace_record_unset && s.cursor != v.tracked_record) {
        v.tracked_record = s.cursor;
        v.goto_request = 1;
        v.goto_record = s.cursor;
    }
    // Goto requests and scrolls scheduled by the opening.
    if (v.goto_request && sized) {
        v.goto_request = 0;
        v.top = {trace_position(std::clamp(v.goto_record, sfirst, std::max(sfirst, slast))), 0};
        v.cursor_record = v.goto_record;
        v.scroll_request = -(visible - 1) / 2;
    }
    if (v.scroll_request && sized) {
        const int n = v.scroll_request;
        v.scroll_request = 0;
        tlist_scroll(v, s, n, visible);
    }
    win_select_region(region_scroll_all);
    if (slast < sfirst) {
        win_clear_region();
        w->content_height = 1;
        return 1;
    }
    int index = 0;
    const int status = tlist_fill_lines(v, s, v.top, 2, visible + 2, &index);
    v.last_status = status;
    if (status == -1 || (status & trr_no_access)) {
        put_corner(v, attr_status_word, "      NOACCESS");
        w->update_flags |= wu_live;
        return 1;
    }
    if (index < 0) index = 0;
    // A table that ends before the window does: the last rows at the bottom
    // (once the window has its size).
    if (sized && int(v.rows.size()) - index < visible && index > 0) {
        index = std::max(0, int(v.rows.size()) - visible);
        v.top = place_of_row(v, index);
    }
    column_context c = columns_context(v, s);
    // The nesting and marker columns: one slice of the window's evaluation
    // per paint; the window asks again while it runs.
    tlist_eval_prepare(v, s, changed);
    if (v.eval) {
        if (tlist_eval_step(v, s) == ter_more) w->update_flags |= wu_live;
        c.eval = &tlist_eval_hooks();
        c.eval_ctx = &v;
    }
    v.cursor_line = -1;
    v.first_shown = v.last_shown = trace_position_record(v.top.position);
    int line = 0;
    int longest = v.columns_width;
    for (int k = index; k < int(v.rows.size()) && line < visible + 1; ++k, ++line) {
        const tlist_row& r = v.rows[size_t(k)];
        const tlist_line& l = v.fetch.lines[size_t(r.line)];
        const int32_t n = trace_position_record(l.position);
        v.last_shown = std::max(v.last_shown, n);
        // An instruction line keeps its marks (label, branch not taken)
        // in the high byte, where other lines hold their message kind.
        const int kind = (l.kind & tlk_instruction) ? 0 : (l.kind >> 8) & 0x7F;
        if (l.cts && paint_annotated_line(v, s, l, line, r.sub)) {
            longest = std::max(longest, output().column);
            continue;
        }
        if (const int text_row = source_text_row(l, r.sub); text_row >= 0 && (l.kind & (tlk_instruction | tlk_source))) {
            paint_source_line(v, l, line, text_row);
        } else if (kind == 0 || kind == 0x51) {
            if (l.kind & tlk_instruction) paint_instruction_line(v, s, c, r.line, line, r.sub);
            else if (l.kind & tlk_source) paint_rule_text(v, line, " source ");
            else if (l.kind & tlk_flow_mark) paint_message_line(v, line, "breakpoint", false, false);
            else paint_record_line(v, s, c, r.line, line);
        } else if (kind == (tlk_protocol >> 8)) {
            paint_protocol_line(v, r.line, line, r.sub);
        } else if (const char* text = message_text(kind, s)) {
            paint_message_line(v, line, text, kind == 0x58, kind == 0x5A || kind == 0x5B);
        } else if (kind == 0x54) {
            char id[32];
            std::snprintf(id, sizeof id, " (%08X) ", l.address);
            paint_rule_text(v, line, std::string(" task: ") + id);
        } else if (kind == (tlk_os_event >> 8) && l.record) {
            paint_task_line(v, line, tlist_current_services().lines.task_line_text(
                                         tlist_current_services().lines.ctx, n, *l.record, r.sub));
        } else if (kind == 0x61) {
            // The group's name, as the address groups name it.
            const column_services& cs = *tlist_current_services().columns;
            std::string name;
            if (cs.group_of(cs.ctx, trace_address{l.address, l.access_class}, &name) < 0 || name.empty())
                name = l.group < 0 ? std::string("other") : std::to_string(l.group);
            paint_rule_text(v, line, " group \"" + name + "\" ");
        } else {
            paint_rule_text(v, line, "");
        }
        longest = std::max(longest, output().column);
    }
    win_select_region(region_scroll_all);
    for (; line < visible + 1; ++line) {
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
        win_select_region(region_fixed_cols_all);
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
        win_select_region(region_scroll_all);
    }
    w->content_width = longest;
    w->content_height = visible + 1;
    w->view.scroll_line = 0;
    w->own_vbar = true;
    const int64_t total = int64_t(slast) - sfirst + 1;
    win_vscroll_compute(int32_t(std::min<int64_t>(total, 0x7FFFFFFF)), v.first_shown - sfirst,
                        std::max(1, v.last_shown - v.first_shown + 1));
    // Live recordings change under the window.
    if (s.live) w->update_flags |= wu_live;
    return 1;
}

int tlist_scroll_callback(window_record* w) {
    tlist_window* vp = tlist_of(w);
    if (!vp) return win_scroll_by(w);
    tlist_window& v = *vp;
    const int32_t dy = w->scroll_dy;
    w->scroll_dy = 0;
    const int h = win_clamp_hscroll(w);
    if (v.kind == tlw_findall && v.findall) {
        // The find-all list scrolls by matches.
        const int before = v.findall_top;
        const int n = int(v.findall->matches.size());
        if (w->scroll_thumb >= 0) v.findall_top = w->scroll_thumb;
        else v.findall_top += dy;
        v.findall_top = std::clamp(v.findall_top, 0, std::max(0, n - 1));
        const bool moved = before != v.findall_top;
        if (moved || h) {
            w->update_flags |= wu_redraw;
            w->active = 1;
        }
        return moved ? 2 : 1;
    }
    trace_source& s = *window_source(v);
    if (trace_source_state(s) == tss_not_readable) return 1;
    const tlist_place before = v.top;
    if (w->scroll_thumb >= 0) {
        // The thumb: a record in proportion.
        const int32_t p = w->scroll_thumb;
        v.top = {trace_position(std::min(trace_source_first(s) + p + p / 128, trace_source_last(s))), 0};
    } else if (dy) {
        tlist_scroll(v, s, dy, visible_lines(w));
    }
    const bool moved = before.position != v.top.position || before.sub != v.top.sub;
    if (moved || h) {
        w->update_flags |= wu_redraw;
        w->active = 1;
    }
    return moved ? 2 : 1;
}

// --- status line -------------------------------------------------------------------------------

namespace {

// The time of a record (no time when it cannot be read or has none).
int64_t record_time(trace_source& s, int32_t n) {
    if (n < trace_source_first(s) || n > trace_source_last(s)) return trace_no_time;
    trace_record r;
    if (trace_source_read(s, n, r, trf_time_only) != 0) return trace_no_time;
    return r.time;
}

void put_signed_time(int64_t t) {
    if (t > 0) out_char('+');
    win_put_time_compact(t);
}

}  // namespace

void tlist_status_line(trace_source& s, int32_t n, int digits) {
    out_cstring("C-T: ");
    put_text(tlist_record_number_text(n, digits));
    const int64_t t = record_time(s, n);
    // Times count from the trigger record, else from the first record.
    int64_t origin = record_time(s, 0);
    if (!trace_time_valid(origin)) origin = record_time(s, trace_source_first(s));
    if (trace_time_valid(t)) {
        out_cstring("  ");
        win_put_time_compact(trace_time_valid(origin) ? t - origin : t);
    }
    const int32_t ref = trace_source_reference(s);
    out_cstring("  |  C-R: ");
    if (n > ref) out_char('+');
    put_text(std::to_string(int64_t(n) - ref));
    const int64_t rt = record_time(s, ref);
    if (trace_time_valid(t) && trace_time_valid(rt)) {
        out_cstring("  ");
        put_signed_time(t - rt);
    }
    if (trace_time_valid(t)) {
        out_cstring("  |  C-Z: ");
        put_signed_time(t - (trace_time_valid(s.zero_time) ? s.zero_time : 0));
    }
}

namespace {

void status_text(window_record* w) {
    tlist_window* v = tlist_of(w);
    if (!v) return;
    trace_source& s = *window_source(*v);
    if (trace_source_state(s) == tss_not_readable || trace_source_last(s) < trace_source_first(s)) return;
    const int32_t n = v->cursor_record != trace_record_unset ? v->cursor_record : v->first_shown;
    tlist_status_line(s, n, v->digits);
}

}  // namespace

// --- mouse, menus and local commands -----------------------------------------------------------

std::string tlist_position_text(int64_t position) {
    const int32_t n = trace_position_record(position);
    const int sub = int(position & 0x7FFF);
    std::string t = std::to_string(n) + ".";
    if (sub) t += " " + std::to_string(sub) + ".";
    return t;
}

std::string tlist_record_command(int command, int source_kind, bool file, bool ht, int32_t n) {
    static constexpr const char* parts[] = {".REF ", ".V ", ".L ", ".T "};
    std::string t = source_command_group_name(source_kind);
    t += parts[std::clamp(command, 0, 3)];
    t += std::to_string(n) + ".";
    if (command == tlc_list || command == tlc_timing) t += " ALL";
    if (file) t += " /FILE";
    if (ht) t += " /HT";
    return t;
}

namespace {


address_value address_of(uint32_t offset, uint32_t access_class, bool program) {
    address_value a{};
    a.offset = offset;
    a.mode = (access_class & acc_memory) ? access_class : program ? class_p : class_d;
    return a;
}

// The item a column of the scrolled area lies in (null: none).
const trace_list_item* item_at_column(const tlist_window& v, int column) {
    int at = prefix_width(v);
    for (const trace_list_item& it : v.items) {
        const int w = item_width(it);
        if (column >= at && column < at + w) return &it;
        at += w + 1;
    }
    return nullptr;
}

}  // namespace

int tlist_hit_test(window_record* w, bool second_pass) {
    tlist_window* vp = tlist_of(w);
    const window_ops_state& m = mouse();
    if (!vp || m.window != w || !vp->table_valid) return tz_nothing;
    tlist_window& v = *vp;
    trace_source& s = *window_source(v);
    const int line = m.line - w->view.fixed_lines_shown;
    click_target c;
    c.window = w;
    c.press_line = m.line;
    c.press_column = m.column;
    const tlist_line* l = nullptr;
    if (v.kind == tlw_findall && v.findall) {
        // The clicked match: the mouse line plus the list's scroll offset.
        const int match = v.findall_top + line;
        if (line < 0 || match >= int(v.findall->matches.size())) return tz_nothing;
        c.record = v.findall->matches[size_t(match)];
        c.position = trace_position(c.record);
        if (size_t(line) < v.findall_records.size()) {
            const trace_record& r = v.findall_records[size_t(line)];
            c.time = r.time;
            if (!(r.cycle & tcy_no_address)) {
                c.address_known = true;
                c.program = (r.cycle & tcy_fetch) != 0;
                c.address = address_of(r.address.offset, r.address.access_class, c.program);
            }
        }
    } else {
        const int index = find_row(v, v.top);
        if (line < 0 || index < 0 || index + line >= int(v.rows.size())) return tz_nothing;
        const tlist_row& row = v.rows[size_t(index + line)];
        l = &row_line(v, row);
        c.record = trace_position_record(l->position);
        c.position = l->position;
        c.sub = row.sub;
        c.time = l->time;
        if (l->kind & (tlk_instruction | tlk_source)) {
            c.address_known = true;
            c.program = true;
            c.address = address_of(l->address, l->access_class, true);
        } else if (l->record && !(l->record->cycle & tcy_no_address)) {
            c.address_known = true;
            c.program = (l->record->cycle & tcy_fetch) != 0;
            c.address = address_of(l->record->address.offset, l->record->address.access_class, c.program);
        }
    }
    if (c.record < trace_source_first(s) || c.record > trace_source_last(s)) return tz_nothing;
    v.cursor_cts = l && l->cts ? *l->cts : tlist_cts_line{};
    v.cursor_record = c.record;
    v.cursor_line = line;
    c.zone = tz_record;
    const int text_row = l ? source_text_row(*l, c.sub) : -1;
    if (l && text_row >= 0 && (l->kind & (tlk_instruction | tlk_source))) c.zone = tz_source;
    else if (l && (l->kind & tlk_instruction)) c.zone = tz_instruction;
    else if (l && (l->kind & tlk_source)) c.zone = tz_source;
    else if (l && (l->kind & tlk_not_read)) c.zone = tz_text;
    else if (l && l->cts && l->cts->kind == tcl_value) c.zone = tz_text;
    // A press on a source line's text marks the expression under the mouse.
    if (l && text_row >= 0) c.source_column = source_text_column(v, l);
    if (!second_pass && l && text_row >= 0 && c.zone == tz_source) {
        const std::string text = source_row_text(*l, text_row);
        const int column = m.column - w->view.fixed_cols_shown + w->view.scroll_col - source_text_column(v, l);
        int first = 0, last = 0;
        if (column >= 0 && column < int(text.size())) {
            std::vector<hll_line_cell> cells;
            cells.reserve(text.size());
            for (char ch : text) cells.push_back(hll_line_cell_of(ch));
            if (hll_find_expression_in_line(cells, column, int(cells.size()) - 1, &first, &last)) {
                c.zone = tz_expression;
                c.expression = text.substr(size_t(first), size_t(last - first + 1));
                c.expression_first = source_text_column(v, l) + first;
                c.expression_last = source_text_column(v, l) + last;
                win_set_cursor(w, c.expression_first, c.expression_last, line);
            }
        }
    }
    // A press on the function column of a line with a call selects the
    // call (first pass only: moving the cursor by keys selects nothing).
    if (!second_pass && l && is_record_line(*l) && v.eval) {
        const trace_list_item* it = item_at_column(v, m.column - w->view.fixed_cols_shown + w->view.scroll_col);
        if (it && (it->key == cek_func || it->key == cek_func_var) &&
            tlist_select_nesting(v, l->position, trace_position(trace_source_last(s)) | 0xFFFF))
            c.zone = tz_function_nesting;
    }
    g_tlist_window.click = c;
    return c.zone;
}

bool tlist_window_address(window_record* w, window_address* out) {
    if (!tlist_of(w) || g_tlist_window.click.window != w || !g_tlist_window.click.address_known) return false;
    *out = window_address{};
    out->present = true;
    out->start = out->end = g_tlist_window.click.address;
    return true;
}

namespace {

// The command group of the window's source, the record's position and
// time texts of the local commands.
std::string group_of(tlist_window& v) { return source_command_group_name(window_source(v)->kind); }
std::string file_suffix(const trace_source& s) { return s.live ? "" : " /FILE"; }

int64_t zero_time() {
    const tchart_view_services& sv = tchart_window_services();
    const int64_t z = sv.system_zero_time ? sv.system_zero_time(sv.ctx) : 0;
    return trace_time_valid(z) ? z : 0;
}

std::string seconds_text(int64_t t) {
    char b[64] = {};
    win_select_text_buffer(b, sizeof b - 1);
    out_position(0, 0);
    win_put_time_seconds20(t);
    std::string s = b;
    const size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a);
}

// The target of a menu command: the press's record in the current window.
tlist_window* menu_target(trace_source** s) {
    tlist_window* v = tlist_of(windows().current);
    if (!v || v->cursor_record == trace_record_unset) return nullptr;
    *s = window_source(*v);
    if (v->cursor_record < trace_source_first(**s) || v->cursor_record > trace_source_last(**s)) return nullptr;
    return v;
}

// The time of the clicked line, else the cursor record's.
int64_t target_time(tlist_window& v, trace_source& s) {
    if (g_tlist_window.click.window == windows().current && g_tlist_window.click.record == v.cursor_record && trace_time_valid(g_tlist_window.click.time))
        return g_tlist_window.click.time;
    return record_time(s, v.cursor_record);
}

void run_record_command(int command) {
    trace_source* s = nullptr;
    tlist_window* v = menu_target(&s);
    if (!v) return;
    const std::string text =
        tlist_record_command(command, s->kind, !s->live, (s->flags & tsf_history) != 0, v->cursor_record);
    cmd_execute_in_window_device(text.c_str());
}

// Set CTS: context tracking goes to the record under the cursor.
void set_cts_item(const cmd_call&) {
    trace_source* s = nullptr;
    tlist_window* v = menu_target(&s);
    if (!v) return;
    std::string text = "CTS.GOTO " + std::to_string(v->cursor_record) + ".";
    text += file_suffix(*s);
    cmd_execute_in_window_device(text.c_str());
}

void set_ref_item(const cmd_call&) { run_record_command(tlc_ref); }
void view_item(const cmd_call&) { run_record_command(tlc_view); }
void list_item(const cmd_call&) { run_record_command(tlc_list); }
void timing_item(const cmd_call&) { run_record_command(tlc_timing); }

// Set Zero: the zero time moves to the clicked line's time.
void set_zero_item(const cmd_call&) {
    trace_source* s = nullptr;
    tlist_window* v = menu_target(&s);
    if (!v) return;
    const int64_t t = target_time(*v, *s);
    if (!trace_time_valid(t)) return;
    cmd_execute_in_window_device(("ZERO " + seconds_text(t - zero_time())).c_str());
}

// Toggle Bookmark on the clicked line (a sub-line of an expanded record
// too), with its time.
void bookmark_item(const cmd_call&) {
    trace_source* s = nullptr;
    tlist_window* v = menu_target(&s);
    if (!v) return;
    std::string text = group_of(*v) + ".BM , " + tlist_position_text(trace_position(v->cursor_record));
    if (g_tlist_window.click.window == windows().current && g_tlist_window.click.record == v->cursor_record)
        text = group_of(*v) + ".BM , " + tlist_position_text(g_tlist_window.click.position);
    const int64_t t = target_time(*v, *s);
    if (trace_time_valid(t)) text += " " + seconds_text(t - zero_time());
    text += file_suffix(*s);
    cmd_execute_in_window_device(text.c_str());
}

// Ignore in Statistic and Use in Statistic mark the record for the
// statistic's evaluations.
void statistic_mark(bool ignore) {
    trace_source* s = nullptr;
    tlist_window* v = menu_target(&s);
    if (!v) return;
    std::string text = group_of(*v) + (ignore ? ".STAT.I " : ".STAT.U ") + std::to_string(v->cursor_record) + ".";
    text += file_suffix(*s);
    cmd_execute_in_window_device(text.c_str());
}
void ignore_item(const cmd_call&) { statistic_mark(true); }
void use_item(const cmd_call&) { statistic_mark(false); }

// The menu's records in order; the menu of a source kind leaves out what
// it does not offer (titles: one per source kind).
enum default_menu_index : int {
    dm_title_first = 1,
    dm_title_last = 12,
    dm_set_ref,
    dm_set_zero,
    dm_bookmark,
    dm_set_cts,
    dm_separator_1,
    dm_view,
    dm_list,
    dm_timing,
    dm_separator_2,
    dm_ignore,
    dm_use,
    dm_separator_3,
    dm_here,
};

constexpr command_record default_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Analyzer"),
    cmd_menu_title("Port Analyzer"),
    cmd_menu_title("Snooper"),
    cmd_menu_title("Logger"),
    cmd_menu_title("Onchip"),
    cmd_menu_title("Kordian"),
    cmd_menu_title("Probe"),
    cmd_menu_title("FDX"),
    cmd_menu_title("ART"),
    cmd_menu_title("LA"),
    cmd_menu_title("PATTERN"),
    cmd_menu_title("Dorvak"),
    cmd_menu("[:setref]Set Ref", "", set_ref_item),
    cmd_menu("[:setzero]Set Zero", "", set_zero_item),
    cmd_menu("[:abookmark]Toggle Bookmark", "", bookmark_item),
    cmd_menu("[:cts]Set CTS", "", set_cts_item),
    cmd_menu_separator(),
    cmd_menu("[:aview]View", "", view_item),
    cmd_menu("[:alist]List", "", list_item),
    cmd_menu("[:atiming]Timing", "", timing_item),
    cmd_menu_separator(),
    cmd_menu("Ignore in Statistic", "", ignore_item),
    cmd_menu("Use in Statistic", "", use_item),
    cmd_menu_separator(),
    cmd_menu_popup("here", address_menu_table),
    cmd_end(),
};
static_assert(dm_here == 25);

uint32_t default_menu_state(window_record* w, const command_record& r) {
    const command_record* const begin = default_menu_table;
    const command_record* const end = begin + sizeof default_menu_table / sizeof default_menu_table[0];
    // The "here" submenu: the address operations on the clicked address.
    if (&r < begin || &r >= end) return address_menu_local_state(w, r);
    tlist_window* v = tlist_of(w);
    if (!v) return local_menu_declared_state(w, r);
    trace_source& s = *window_source(*v);
    const int index = int(&r - begin);
    const bool port = s.kind == tsk_port, snoop = s.kind == tsk_snooper || s.kind == tsk_logger;
    if (index >= dm_title_first && index <= dm_title_last)
        return index - dm_title_first == s.kind ? 0 : lm_left_out;
    if ((port || snoop) && (index == dm_set_cts || index == dm_ignore || index == dm_use || index == dm_separator_3))
        return lm_left_out;
    if (port && (index == dm_separator_2 || index == dm_here)) return lm_left_out;
    if (index == dm_here || (r.declared & 0x1F) != ck_menu) return local_menu_declared_state(w, r);
    if (v->cursor_record == trace_record_unset) return lm_greyed;
    // Context tracking replays the current source: Set CTS only on a
    // source of its kind.
    if (index == dm_set_cts) {
        const trace_source* replayed = trace_cell_source(*v->store, tc_current);
        if (!replayed || (replayed->kind & 0x7F) != (s.kind & 0x7F)) return lm_greyed;
    }
    // The statistic items follow the record's mark.
    if (index == dm_ignore || index == dm_use) {
        const int bit = teval_mark_test(s, v->cursor_record);
        if (bit < 0) return lm_greyed;
        return (bit == 1) == (index == dm_ignore) ? lm_checked : 0;
    }
    return local_menu_declared_state(w, r);
}

constexpr local_menu_tables default_menu{{default_menu_table, default_menu_state}, {}, nullptr};

// The CTS list's folds: an entry acts on the call or source line under the
// cursor, with the operation and code of its kind of line.
struct fold_entry {
    int call_operation, call_code;  // -1: not offered on a call or return line
    int line_operation, line_code;  // -1: not offered on a source line
};

bool annotated_fold_line(const tlist_window& v, bool* call) {
    if (!v.annotated) return false;
    *call = v.cursor_cts.kind == tcl_function;
    return *call || v.cursor_cts.kind == tcl_source;
}

void fold_at_cursor(const fold_entry& e) {
    window_record* w = windows().current;
    tlist_window* v = tlist_of(w);
    bool call = false;
    if (!v || !annotated_fold_line(*v, &call)) return;
    const int operation = call ? e.call_operation : e.line_operation;
    if (operation < 0) return;
    tlist_cts().fold(v->cursor_cts.position, operation, call ? e.call_code : e.line_code);
    v->table_valid = false;
    w->update_flags |= wu_redraw;
}

constexpr fold_entry fold_hide_all{1, 7, -1, 0}, fold_functions{1, 5, 3, 2}, fold_nested_functions{1, 6, 3, 3},
    fold_lines{0, 4, 3, 4}, fold_nested_lines{0, 1, 3, 5}, fold_hide_parent{0, 2, -1, 0}, fold_show_parent{0, 3, -1, 0},
    fold_hide_instructions{-1, 0, 2, 7}, fold_instructions{-1, 0, 2, 1}, fold_all_cycles{-1, 0, 2, 8},
    fold_hide_functions{-1, 0, 3, 6};

void hide_all_item(const cmd_call&) { fold_at_cursor(fold_hide_all); }
void show_functions_item(const cmd_call&) { fold_at_cursor(fold_functions); }
void show_nested_functions_item(const cmd_call&) { fold_at_cursor(fold_nested_functions); }
void show_lines_item(const cmd_call&) { fold_at_cursor(fold_lines); }
void show_nested_lines_item(const cmd_call&) { fold_at_cursor(fold_nested_lines); }
void hide_parent_lines_item(const cmd_call&) { fold_at_cursor(fold_hide_parent); }
void show_parent_lines_item(const cmd_call&) { fold_at_cursor(fold_show_parent); }
void hide_instructions_item(const cmd_call&) { fold_at_cursor(fold_hide_instructions); }
void show_instructions_item(const cmd_call&) { fold_at_cursor(fold_instructions); }
void show_all_cycles_item(const cmd_call&) { fold_at_cursor(fold_all_cycles); }
void hide_functions_item(const cmd_call&) { fold_at_cursor(fold_hide_functions); }

struct fold_item_row {
    cmd_handler handler;
    const fold_entry* entry;
};
constexpr fold_item_row fold_items[] = {
    {hide_all_item, &fold_hide_all},
    {show_functions_item, &fold_functions},
    {show_nested_functions_item, &fold_nested_functions},
    {show_lines_item, &fold_lines},
    {show_nested_lines_item, &fold_nested_lines},
    {hide_parent_lines_item, &fold_hide_parent},
    {show_parent_lines_item, &fold_show_parent},
    {hide_instructions_item, &fold_hide_instructions},
    {show_instructions_item, &fold_instructions},
    {show_all_cycles_item, &fold_all_cycles},
    {hide_functions_item, &fold_hide_functions},
};

// The nesting menus: on a call or return line the function nesting, on
// a source line the instruction nesting, each entry's code its own.
constexpr command_record function_nesting_table[] = {
    cmd_header(),
    cmd_menu("Hide all", "", hide_all_item),
    cmd_menu("Show functions", "", show_functions_item),
    cmd_menu("Show nested functions", "", show_nested_functions_item),
    cmd_menu("Show lines", "", show_lines_item),
    cmd_menu("Show nested lines", "", show_nested_lines_item),
    cmd_menu_separator(),
    cmd_menu("Hide parent lines", "", hide_parent_lines_item),
    cmd_menu("Show parent lines", "", show_parent_lines_item),
    cmd_end(),
};
constexpr command_record instruction_nesting_table[] = {
    cmd_header(),
    cmd_menu("Hide instructions", "", hide_instructions_item),
    cmd_menu("Show instructions", "", show_instructions_item),
    cmd_menu("Show all cycles", "", show_all_cycles_item),
    cmd_menu("Hide functions", "", hide_functions_item),
    cmd_menu("Show functions", "", show_functions_item),
    cmd_menu("Show nested functions", "", show_nested_functions_item),
    cmd_menu("Show lines", "", show_lines_item),
    cmd_menu("Show nested lines", "", show_nested_lines_item),
    cmd_end(),
};

// An entry is greyed unless the line under the cursor is of its kind.
uint32_t fold_menu_state(window_record* w, const command_record& r) {
    tlist_window* v = tlist_of(w);
    bool call = false;
    if (!v || !annotated_fold_line(*v, &call)) return lm_greyed;
    for (const fold_item_row& row : fold_items)
        if (row.handler == r.handler)
            return (call ? row.entry->call_operation : row.entry->line_operation) < 0 ? lm_greyed
                                                                                      : local_menu_declared_state(w, r);
    return local_menu_declared_state(w, r);
}

constexpr local_menu_tables cts_menu{{default_menu_table, default_menu_state}, {}, nullptr};
constexpr local_menu_tables function_nesting_menu{{default_menu_table, default_menu_state},
                                                  {function_nesting_table, fold_menu_state}, nullptr};
constexpr local_menu_tables instruction_nesting_menu{{default_menu_table, default_menu_state},
                                                     {instruction_nesting_table, fold_menu_state}, nullptr};

// The menu of text lines: the format of the variables' values.
void variable_format_item(const cmd_call&) {
    const tlist_services& sv = g_tlist_window.services;
    if (sv.variable_format) sv.variable_format(sv.ctx, windows().current);
}
constexpr command_record variables_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Variables"),
    cmd_menu("[:wconfig]Format...", "", variable_format_item),
    cmd_end(),
};
constexpr local_menu_tables variables_menu{{variables_menu_table, local_menu_declared_state}, {}, nullptr};

// The menu of an expression marked in a source line: add it to the watch
// window or view it in a window of its own.
enum variable_action : uint32_t { va_watch = 0, va_view = 1 };
void variable_item(const cmd_call& call) {
    const click_target& c = g_tlist_window.click;
    if (c.window != windows().current || c.zone < tz_expression || c.zone > tz_expression_code ||
        c.expression.empty())
        return;
    const char* command = call.rec.value == va_watch ? "Var.AddWatch " : "Var.View ";
    cmd_execute_in_window_device((command + c.expression).c_str());
}
constexpr command_record variable_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Variable"),
    cmd_menu("[:varwatch]&Add to Watch Window", "", variable_item).param(va_watch),
    cmd_menu("[:var]&View in Window", "", variable_item).param(va_view),
    cmd_end(),
};
constexpr local_menu_tables variable_menu{{variable_menu_table, local_menu_declared_state}, {}, nullptr};

// Setup: the source's group alone opens its state window.
void setup_button(const cmd_call&) {
    tlist_window* v = tlist_of(windows().current);
    if (!v) return;
    cmd_execute_in_window_device(source_command_group_name(window_source(*v)->kind));
}

// More and Less step the detail; the record under the cursor stays where
// it is on the screen.
void more_less(int direction) {
    window_record* w = windows().current;
    tlist_window* v = tlist_of(w);
    if (!v) return;
    // A protocol list changes the decoder's detail level.
    if (v->kind == tlw_protocol && v->decoder.ctx)
        protocol_change_detail(*v->decoder.ctx, direction == 1);
    else if (v->kind == tlw_cts && v->annotated)
        tlist_cts().more_less(direction == 1 ? 0 : 1);
    else
        tlist_more_less_modes(v->modes, direction);
    v->table_valid = false;
    if (v->cursor_record != trace_record_unset && v->cursor_line >= 0) {
        v->top = {trace_position(v->cursor_record), 0};
        v->scroll_request = -v->cursor_line;
    }
    w->update_flags |= wu_redraw;
}
void more_button(const cmd_call&) { more_less(1); }
void less_button(const cmd_call&) { more_less(0); }

// The Find and Goto dialogs of the window's source.
void find_button(const cmd_call&) {
    window_record* w = windows().current;
    tlist_window* v = tlist_of(w);
    if (v) tfind_dialog_open(*v->store, w, window_source(*v), nullptr, false);
}
void goto_button(const cmd_call&) {
    window_record* w = windows().current;
    tlist_window* v = tlist_of(w);
    if (v) tgoto_dialog_open(*v->store, w, window_source(*v));
}

// The CTS list's own buttons: the CTS state window, the call tree and the
// charts of context tracking.
void run_cts_text(const char* text) {
    tlist_window* v = tlist_of(windows().current);
    if (!v) return;
    std::string t = text;
    if (!window_source(*v)->live) t += " /FILE";
    cmd_execute_in_window_device(t.c_str());
}
void cts_button(const cmd_call&) {
    tlist_window* v = tlist_of(windows().current);
    if (!v) return;
    const std::string method = std::string("T.METHOD ") + source_command_group_name(window_source(*v)->kind);
    cmd_execute_in_window_device(method.c_str());
    cmd_execute_in_window_device("CTS");
}
void cts_tree_button(const cmd_call&) { run_cts_text("CTS.STAT.TREE"); }
void cts_chart_button(const cmd_call&) { run_cts_text("CTS.Chart"); }
void cts_func_chart_button(const cmd_call&) { run_cts_text("CTS.Chart.Func "); }

constexpr command_record cts_list_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:ctsconfig]CTS...", "", cts_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:find]Find...", "", find_button),
    cmd_menu("[:perf]TREE", "", cts_tree_button),
    cmd_menu("[:achart]Chart", "", cts_chart_button),
    cmd_menu("[:achart]Func Chart", "", cts_func_chart_button),
    cmd_menu("[:zoominx]More", "", more_button),
    cmd_menu("[:zoomoutx]Less", "", less_button),
    cmd_end(),
};

// Chart: the protocol list charts its decoder's events over the same
// recording (nothing without arguments), other lists their symbols.
void chart_button(const cmd_call&) {
    tlist_window* v = tlist_of(windows().current);
    if (!v) return;
    const trace_source& s = *window_source(*v);
    std::string text = source_command_group_name(s.kind);
    if (v->kind == tlw_protocol) {
        if (v->arguments.empty()) return;
        text += ".PROTOcol.Chart " + v->arguments;
    } else {
        text += ".Chart.sYmbol";
    }
    if (!s.live) text += " /FILE";
    cmd_execute_in_window_device(text.c_str());
}

constexpr command_record protocol_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:find]Find...", "", find_button),
    cmd_menu("[:achart]Chart", "", chart_button),
    cmd_menu("[:zoominx]More", "", more_button),
    cmd_menu("[:zoomoutx]Less", "", less_button),
    cmd_end(),
};
// The protocol lists of the PORT and PATTERN sources have no Chart.
constexpr command_record protocol_port_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:find]Find...", "", find_button),
    cmd_menu("[:zoominx]More", "", more_button),
    cmd_menu("[:zoomoutx]Less", "", less_button),
    cmd_end(),
};

constexpr command_record list_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:find]Find...", "", find_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:achart]Chart", "", chart_button),
    cmd_menu("[:zoominx]More", "", more_button),
    cmd_menu("[:zoomoutx]Less", "", less_button),
    cmd_end(),
};

// A text dropped on the list: a time dragged from a chart or a list moves
// the list to that time; any other text presets the source's Find dialog
// (an address text from a drag becomes the remembered address).
void drop_text(window_record* w, tlist_window& v, const std::string& text) {
    trace_source& s = *window_source(v);
    if (text.size() >= 2 && text[0] == ':' && text[1] == 'T') {
        int32_t n = trace_record_unset;
        const int64_t t = host_queries().track_time;
        if (trace_source_state(s) == tss_not_readable || trace_find_record_by_time(s, t, &n, trf_time_only) != 0 ||
            n == trace_record_unset)
            return;
        v.goto_request = 1;
        v.goto_record = n;
        w->update_flags |= wu_redraw;
        return;
    }
    if (s.kind == tsk_port) return;
    std::string preset = text;
    if (!text.empty() && text[0] == ':') {
        const bool address = (text.size() > 1 && text[1] == 'A') || (text.size() > 2 && text[2] == 'A');
        debugger_state* d = debugger_of(debugger_device());
        if (!address || !d) return;
        char b[address_text_max + 4];
        format_address(d->addresses, b, g_tlist_window.click.program ? d->addresses.track_program : d->addresses.track_data);
        preset = b;
    }
    tfind_dialog_open(*v.store, w, &s, preset.c_str(), false);
}

// The menu a press opens: the variable menu on an expression of a source
// line, the Variables menu on a text line, the nesting menus on the CTS
// list's call and source lines, else the window's own.
const local_menu_tables* own_menu(const tlist_window& v) { return v.kind == tlw_cts ? &cts_menu : &default_menu; }

void choose_menu(window_record* w, tlist_window& v) {
    const local_menu_tables* menu = own_menu(v);
    const click_target& c = g_tlist_window.click;
    bool call = false;
    if (c.window == w && c.zone >= tz_expression && c.zone <= tz_expression_code) {
        menu = &variable_menu;
    } else if (c.window == w && c.zone == tz_text) {
        menu = &variables_menu;
    } else if (c.window == w && annotated_fold_line(v, &call)) {
        // The CTS list's call and return lines and its source lines.
        menu = call ? &function_nesting_menu : &instruction_nesting_menu;
    }
    if (w->local_menu != menu) {
        w->local_menu = menu;
        w->update_flags |= wu_local_menu;
    }
}

// After a press: the value of a marked expression in a field over it (a
// function or code symbol turns the zone on), the source position of a
// source line without one.
void show_in_place(window_record* w) {
    click_target& c = g_tlist_window.click;
    const tlist_services& sv = g_tlist_window.services;
    if (c.window != w) return;
    const int line = c.press_line - w->view.fixed_lines_shown;
    std::string text;
    int first = 0;
    if (c.zone == tz_expression && sv.probe_expression) {
        const int probe = sv.probe_expression(sv.ctx, c.expression, &text);
        if (probe == 1) c.zone = tz_expression_function;
        if (probe == 2) c.zone = tz_expression_code;
        if (probe != 0) return;
        first = c.expression_first;
    } else if (c.zone == tz_source && c.address_known && sv.source_position) {
        text = sv.source_position(sv.ctx, c.address.offset, c.address.mode);
        first = c.source_column;
    } else {
        return;
    }
    if (text.empty()) return;
    win_begin_update(w);
    win_edit_begin(w, text, 0, first, line, first + int(text.size()) - 1, line);
}

int list_event(window_record* w, int code) {
    tlist_window* v = tlist_of(w);
    if (!v) return 0;
    switch (code) {
        case 1:
            // The menu opens over the pressed line: its address for the
            // "here" submenu (and, in the CTS list, the line its fold
            // entries act on).
            if (v->kind == tlw_cts) tlist_hit_test(w, false);
            choose_menu(w, *v);
            if (debugger_state* d = debugger_of(debugger_device())) build_address_menu(*d, d->address_menu);
            return 0;
        case 3:
            show_in_place(w);
            return 1;
        case 2: {  // a press: the line under the mouse becomes the cursor line
            g_tlist_window.click.remembered = false;
            const int zone = tlist_hit_test(w, false);
            choose_menu(w, *v);
            if (zone == tz_nothing) return 0;
            if (zone == tz_function_nesting) w->update_flags |= wu_redraw;
            // On the tree column of a call or source line of the CTS list:
            // its fold mark toggles (first pair the lines or instructions,
            // second the nested functions or lines).
            bool call = false;
            const int column = mouse().column - w->view.fixed_cols_shown + w->view.scroll_col;
            if (annotated_fold_line(*v, &call) && column >= 0 && column < 4 &&
                v->cursor_cts.tree[column < 2 ? 0 : 2] != ' ') {
                const bool first = column < 2;
                tlist_cts().fold(v->cursor_cts.position, call ? (first ? 0 : 1) : (first ? 2 : 3), 0);
                v->table_valid = false;
            }
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 4: {  // a double click on an instruction: its code
            const int zone = tlist_hit_test(w, false);
            // On the tree column of a call or source line of the CTS list:
            // the nesting switches by the double click's own rule.
            bool call = false;
            const int column = mouse().column - w->view.fixed_cols_shown + w->view.scroll_col;
            if (zone != tz_nothing && annotated_fold_line(*v, &call) && column >= 0 && column < 4 &&
                v->cursor_cts.tree[column < 2 ? 0 : 2] != ' ') {
                const bool first = column < 2;
                tlist_cts().fold(v->cursor_cts.position, call ? (first ? 0 : 1) : (first ? 2 : 3), -1);
                v->table_valid = false;
                w->update_flags |= wu_redraw;
                return 1;
            }
            // On a call or return line of the CTS list: the list moves to
            // the matching return or call.
            if (zone != tz_nothing && v->annotated && v->cursor_cts.kind == tcl_function) {
                v->top = {tlist_cts().matching(v->cursor_cts.position, v->cursor_cts.call), 0};
                v->table_valid = false;
                w->update_flags |= wu_redraw;
                return 1;
            }
            // On an expression that names a function or a code symbol: its code.
            const tlist_services& sv = g_tlist_window.services;
            if (zone == tz_expression && sv.probe_expression) {
                const int probe = sv.probe_expression(sv.ctx, g_tlist_window.click.expression, nullptr);
                if (probe == 1 || probe == 2) {
                    cmd_execute_in_window_device(("Data.List " + g_tlist_window.click.expression).c_str());
                    return 1;
                }
            }
            if ((zone != tz_instruction && zone != tz_source) || !g_tlist_window.click.address_known) return 0;
            char text[48];
            std::snprintf(text, sizeof text, "Data.List P:0x%X", g_tlist_window.click.address.offset);
            cmd_execute_in_window_device(text);
            return 1;
        }
        case hook_select_outside: {  // the press was taken: the source and the tracking follow it
            if (g_tlist_window.click.window != w || g_tlist_window.click.zone == tz_nothing) return 0;
            trace_source& s = *window_source(*v);
            s.cursor = g_tlist_window.click.record;
            s.cursor_valid = 1;
            v->tracked_record = g_tlist_window.click.record;
            if (trace_time_valid(g_tlist_window.click.time)) trace_set_track_time(g_tlist_window.click.time);
            if (g_tlist_window.click.address_known) {
                if (debugger_state* d = debugger_of(debugger_device())) {
                    if (g_tlist_window.click.program) remember_track_address(d->addresses, g_tlist_window.click.address);
                    else remember_last_address(d->addresses, g_tlist_window.click.address);
                    g_tlist_window.click.remembered = true;
                }
            }
            return 1;
        }
        case hook_pointer_move: {
            // A press on a line dragged away carries its time (and the
            // remembered address) to a chart or another list.
            const window_ops_state& m = mouse();
            if (g_tlist_window.click.window != w || g_tlist_window.click.dragged) return 0;
            const int zone = g_tlist_window.click.zone;
            const bool expression = zone >= tz_expression && zone <= tz_expression_code;
            if (zone != tz_record && zone != tz_instruction && zone != tz_source && !expression) return 0;
            if (m.line == g_tlist_window.click.press_line && std::abs(m.column - g_tlist_window.click.press_column) < 3) return 0;
            // A marked expression goes as its text (unless too long for a drag).
            if (expression && g_tlist_window.click.expression.size() >= tlist_drag_text_max) return 0;
            g_tlist_window.click.dragged = true;
            win_start_drag(0, expression ? g_tlist_window.click.expression.c_str()
                                         : g_tlist_window.click.remembered ? ":TA:" : ":T:");
            return 1;
        }
        case hook_title_changed:  // a text dropped on the window
            drop_text(w, *v, windows().event_text);
            return 1;
        default: return 0;
    }
}

}  // namespace

// --- the command ------------------------------------------------------------------------------

namespace {

enum list_option : uint32_t { lo_file = 1, lo_ht, lo_flowtrace, lo_bustrace, lo_track, lo_mark };
constexpr command_record list_options[] = {
    cmd_header(),
    cmd_value("FILE", lo_file),
    cmd_value("HT", lo_ht),
    cmd_value({"FT", "FLOWTRACE"}, lo_flowtrace),
    cmd_value({"BT", "BUSTRACE"}, lo_bustrace),
    cmd_value({"T", "TRACK"}, lo_track),
    cmd_value({"M", "MARK"}, lo_mark),
    cmd_end(),
};

void close_window(window_record* w) {
    tlist_window* v = tlist_of(w);
    if (!v) return;
    tfind_dialogs_list_closed(w);
    tlist_eval_release(*v);
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& p) { return p.get() == v; }), r.end());
    *static_cast<tlist_window**>(w->priv) = nullptr;
}

}  // namespace

namespace {

// What a List command read: its items, its record range and its options.
struct list_request {
    int kind = tlw_list;
    std::vector<trace_list_item> items;
    int32_t first = trace_record_unset, last = trace_record_unset;
    bool file = false, track = false;
    int cell = tc_current;
    trace_item_list marks;
};

// The List options, up to the end of the arguments; false for a preview.
bool read_list_options(trace_store& t, trace_source* s, list_request& q) {
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(list_options);
        switch (cmd_last_match()->value) {
            case lo_file: q.file = true; break;
            case lo_ht: q.cell = tc_ht; break;
            case lo_flowtrace: q.cell = tc_flow; break;
            case lo_bustrace: q.cell = tc_primary; break;
            case lo_track: q.track = true; break;
            case lo_mark:
                parse_trace_list_items(t.channels, s, 0, tip_search, q.marks, 10);
                break;
            default: break;
        }
    }
    return args_end() != exec_preview;
}

void open_list(trace_store& t, list_request& q, tlist_decoder decoder, const std::string& arguments,
               const std::string& decoder_text = {}, std::shared_ptr<tsearch_findall> findall = {}) {
    auto state = std::make_unique<tlist_window>();
    tlist_window& v = *state;
    v.store = &t;
    v.kind = q.kind;
    v.findall = std::move(findall);
    v.source_cell = q.cell;
    v.cells.assign(std::begin(t.cells), std::end(t.cells));
    v.file_source = q.file;
    v.marks = std::move(q.marks);
    v.seen_changes = t.changes;
    v.decoder = std::move(decoder);
    v.arguments = arguments;
    v.decoder_text = decoder_text;
    trace_source& src = *window_source(v);
    trace_source_state(src);
    v.digits = tlist_record_digits(trace_source_first(src), trace_source_last(src));
    tlist_apply_items(v, q.items, src);
    v.record_capacity = 8192;
    tlist_fetch_init(v.fetch, v.record_capacity);
    int32_t first = q.first, last = q.last;
    if (v.findall) {
        // The find-all list starts at its first match.
    } else if (q.track && src.cursor_valid && src.cursor != trace_record_unset) {
        v.goto_request = 1;
        v.goto_record = src.cursor;
    } else if (first == trace_record_unset) {
        v.opened_at_end = true;
    } else {
        if (last == trace_record_unset) last = first;
        v.top = {trace_position(first), 0};
        // A range given in full: its first record at the top; one record:
        // in the middle.
        if (q.last == trace_record_unset) v.goto_request = 1, v.goto_record = first;
    }
    v.follow = q.track ? 1 : 0;
    window_record* w = win_open(wo_text8, v.digits + 2, 1, 0, 1, sizeof(tlist_window*));
    if (!w) return;
    registry().push_back(std::move(state));
    *static_cast<tlist_window**>(w->priv) = registry().back().get();
    w->on_draw = tlist_draw;
    w->on_scroll = tlist_scroll_callback;
    w->on_close = close_window;
    w->on_status_text = status_text;
    w->on_window_event = list_event;
    w->local_menu = own_menu(v);
    w->buttons = v.kind == tlw_cts ? cts_list_bar : list_bar;
    if (q.kind == tlw_protocol)
        w->buttons = src.kind == tsk_port || src.kind == tsk_pattern ? protocol_port_bar : protocol_bar;
    w->update_flags |= wu_live;
    tlist_draw(w);
    win_output_done();
}

}  // namespace

void trace_list_command(trace_store& t, const cmd_call& call) {
    trace_channels_update(t);
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) s = &t.onchip.live;
    trace_item_list list;
    parse_trace_list_items(t.channels, s, 1, tip_list, list, 800);
    list_request q;
    q.kind = int(call.rec.value);
    q.first = list.args.first;
    q.last = list.args.last;
    q.items = list.items;
    if (!read_list_options(t, s, q)) return;
    if (q.items.empty()) {
        trace_item_list defaults;
        trace_list_item_count(t.channels, s, tip_list, defaults, 800);
        q.items = defaults.items;
    }
    open_list(t, q, tlist_decoder{}, {});
}

void tlist_findall_open(trace_store& t, std::unique_ptr<tsearch_findall> block, const char* list_items) {
    trace_source* s = block->source;
    list_request q;
    q.kind = tlw_findall;
    if (list_items) {
        // The columns and options follow List on the command line.
        interp_state& in = interp();
        const size_t length = std::strlen(in.buffer), rest = std::strlen(list_items);
        in.scan = int(rest <= length ? length - rest : length);
        trace_item_list list;
        parse_trace_list_items(t.channels, s, 1, tip_list, list, 800);
        q.items = list.items;
        if (!read_list_options(t, s, q)) return;
    }
    if (q.items.empty()) {
        trace_item_list defaults;
        trace_list_item_count(t.channels, s, tip_list, defaults, 800);
        q.items = defaults.items;
    }
    open_list(t, q, tlist_decoder{}, {}, {}, std::shared_ptr<tsearch_findall>(std::move(block)));
}

void tlist_protocol_command(trace_store& t, const std::string& decoder_text,
                            tlist_decoder (*select)(void* object, trace_store& t, int cell), void* object) {
    trace_channels_update(t);
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) s = &t.onchip.live;
    trace_item_list list;
    parse_trace_list_items(t.channels, s, 1, tip_list, list, 800);
    list_request q;
    q.kind = tlw_protocol;
    q.first = list.args.first;
    q.last = list.args.last;
    q.items = list.items;
    if (!read_list_options(t, s, q)) return;
    tlist_decoder d = select(object, t, q.file ? int(tc_secondary) : q.cell);
    if (q.items.empty()) {
        trace_item_list columns;
        trace_list_spare_and_time(t.channels, d.source, columns);
        q.items = columns.items;
    }
    // The Chart button charts the same decoder over the range the list was
    // given (the chart takes no list items). A negative number stands in
    // parentheses: "-10.---7." would not read as a range.
    std::string arguments = decoder_text;
    if (q.first != trace_record_unset && q.last != trace_record_unset && q.last != q.first) {
        const auto number = [](int32_t n) {
            const std::string t = std::to_string(n) + ".";
            return n < 0 ? "(" + t + ")" : t;
        };
        arguments += " " + number(q.first) + "--" + number(q.last);
    }
    open_list(t, q, std::move(d), arguments, decoder_text);
}

void tlist_record_line_marks(const marks_state* m, const trace_source& s, const trace_record& r, int32_t n,
                             int64_t time, int64_t next_time, window_cell* group, window_cell* separator) {
    if (!m) return;
    const bool has_address = r.address.access_class != trace_class_none;
    address_value a{};
    a.offset = r.address.offset;
    a.mode = r.address.access_class;
    uint32_t cell = 0;
    if (has_address && group_marker_cell(const_cast<group_store&>(m->groups), a, &cell)) *group = cell;
    // The line's time span: up to the next record line's time (one tick
    // for the last line); none without a time.
    int64_t from = time, to = time;
    if (time != trace_no_time) to = next_time != trace_no_time && next_time > time ? next_time : time + 1;
    if (bookmark_marks_record(m->bookmarks, &s, int64_t(n) * 65536, from, to)) *separator = tlist_cell_bookmark;
    else if (has_address && bookmark_in_range(m->bookmarks, a, 1)) *separator = tlist_cell_address_bookmark;
}

}  // namespace ksx

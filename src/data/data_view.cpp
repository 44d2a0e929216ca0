#include "data/data_view.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "data/view_format.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr char continuation_mark = 29;

constexpr uint32_t vo_track = 1;
constexpr uint32_t vo_mark = 2;  // the mark columns of the dump window
constexpr command_record view_options[] = {
    cmd_header(),
    cmd_value({"T", "TRACK"}, vo_track),
    cmd_value({"M", "MARK"}, vo_mark),
    cmd_value({"COV", "COVERAGE"}, vo_mark),
    cmd_value("CTS", vo_mark),
    cmd_value({"F", "FLAG"}, vo_mark),
    cmd_value("ICACHE", vo_mark),
    cmd_value("DCACHE", vo_mark),
    cmd_value("L2CACHE", vo_mark),
    cmd_value({"ICH", "ICACHEHITS"}, vo_mark).no_softkey(),
    cmd_value({"DCH", "DCACHEHITS"}, vo_mark).no_softkey(),
    cmd_end(),
};

void take_option(void* context, uint32_t v) { *static_cast<uint32_t*>(context) |= v; }

struct view_window {
    debugger_state* d = nullptr;
    std::vector<view_field> fields;
    bool track = false;
};

view_window* state_of(window_record* w) { return *static_cast<view_window**>(w->priv); }

void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

std::string padded(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

int view_draw(window_record* w) {
    view_window& v = *state_of(w);
    debugger_state& d = *v.d;
    if (v.track && (d.addresses.track_data_changed || d.addresses.track_program_changed) && !v.fields.empty()) {
        view_field& f = v.fields.front();
        const address_value t = d.addresses.track_data_changed ? d.addresses.track_data : d.addresses.track_program;
        f.start = t;
        f.end = t;
    }
    win_select_region(region_scroll_all);
    put_row(0, view_header_text(d));
    int y = 1;
    uint64_t bytes = 0;
    const int rows = std::max(w->visible_rows() - 1, 16);
    for (const view_field& f : v.fields) {
        const uint32_t lines = f.open_ended ? uint32_t(rows) : f.lines;
        bytes += uint64_t(lines) * uint32_t(f.unit);
    }
    if (bytes > view_bytes_max) {
        put_row(y++, "too large");
    } else {
        for (const view_field& f : v.fields) {
            const uint32_t lines = f.open_ended ? uint32_t(rows) : f.lines;
            for (uint32_t i = 0; i < lines; ++i) put_row(y++, view_line_text(d, f, i, 0));
        }
    }
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = d.addresses.column_width + 2 + view_data_width + view_value_width + 8;
    return 1;
}

void view_close(window_record* w) {
    delete state_of(w);
    *static_cast<view_window**>(w->priv) = nullptr;
}

void open_view(debugger_state& d, std::vector<view_field> fields, bool track) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(view_window*));
    if (!w) return;
    auto* v = new view_window{&d, std::move(fields), track};
    *static_cast<view_window**>(w->priv) = v;
    w->on_draw = view_draw;
    w->on_close = view_close;
    w->update_flags |= wu_live;
    view_draw(w);
    win_output_done();
}

// An optional "%" format at the scan position.
bool read_format(uint32_t* format) {
    interp_state& ip = interp();
    if (scan_char() != '%') return false;
    const int at = ip.scan;
    const int used = view_parse_format(ip.buffer + ip.scan + 1, false, format);
    if (used < 0) {
        ip.scan = at + 1;
        raise_cmd_error("##cbf_invkeyw");
    }
    ip.scan += 1 + used;
    skip_blanks();
    return true;
}

}  // namespace

view_field view_field_of(const address_value& start, const address_value* end, uint32_t format) {
    view_field f;
    f.format = format;
    f.unit = view_unit_size(format);
    f.start = start;
    if (!end) {
        f.end = start;
        f.end.offset = uint32_t(std::min<uint64_t>(uint64_t(start.offset) + uint32_t(f.unit) - 1, 0xFFFFFFFFu));
        f.lines = 1;
        return f;
    }
    const uint64_t length = end->offset >= start.offset ? uint64_t(end->offset) - start.offset + 1 : 1;
    const uint64_t units = (length + uint32_t(f.unit) - 1) / uint32_t(f.unit);
    f.end = *end;
    f.end.offset = uint32_t(std::min<uint64_t>(start.offset + units * uint32_t(f.unit) - 1, 0xFFFFFFFFu));
    f.lines = uint32_t(std::min<uint64_t>(units, 0xFFFFFFFFu));
    return f;
}

std::string view_header_text(debugger_state& d) {
    return padded("", size_t(d.addresses.column_width) + 1) + padded(" data", view_data_width) + " " +
           padded("value", view_value_width) + "symbol";
}

std::string view_line_text(debugger_state& d, const view_field& f, uint32_t line, uint32_t base) {
    address_value a = f.start;
    a.offset = uint32_t(uint64_t(base) + f.start.offset + uint64_t(line) * uint32_t(f.unit));
    const int size = std::min(f.unit, 16);
    uint8_t bytes[16] = {}, status[16] = {};
    mem_read_with_status(d, a, uint32_t(size), 0, bytes, status);
    char column[address_text_max + 1] = {};
    address_value shown = a;
    address_to_display_units(shown);
    format_address_column(d.addresses, column, shown);
    std::string s = padded(column, size_t(d.addresses.column_width)) + " ";
    std::string cells;
    const int fit = 3 * size + 1 > f.data_width ? (f.data_width - 1) / 3 : size;
    for (int i = 0; i < fit; ++i) cells += status[i] == emu_ok ? " " + hex_digits(bytes[i], 2) : " ??";
    if (fit < size) cells += continuation_mark;
    s += padded(cells, size_t(f.data_width)) + " ";
    s += padded(view_value_text(f.format, bytes, size, target_byte_order(d), status), view_value_width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void data_view_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    uint32_t format = view_format_default;
    read_format(&format);
    const uint32_t type =
        parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_slash_ends | arg_data_space | arg_format_prefix);
    const expr_value where = par_result().value;
    if (read_format(&format) && type == tm_empty) raise_cmd_error("##cbf_nomorearg");
    uint32_t options = 0;
    read_slash_options(view_options, take_option, &options);
    const bool track = (options & vo_track) != 0;
    if (track && type == tm_addressrange) raise_cmd_error("#cbf_optconf");
    if (args_end() == exec_preview) return;
    std::vector<view_field> fields;
    if (type == tm_addressrange && where.adrr.elnumber >= 2) {
        address_value s = where.adrr.elemente[0], e = where.adrr.elemente[1];
        resolve_data_address(d, s);
        resolve_data_address(d, e);
        fields.push_back(view_field_of(s, &e, format));
    } else {
        address_value a{};
        if (type == tm_address) {
            a = where.adr;
            resolve_data_address(d, a);
        } else if (track) {
            a = d.addresses.track_data;
        }
        view_field f = view_field_of(a, nullptr, format);
        f.open_ended = true;
        fields.push_back(f);
    }
    open_view(d, std::move(fields), track);
}

std::vector<view_field> read_view_fields(debugger_state& d) {
    uint32_t format = view_format_default;
    std::vector<view_field> fields;
    while (scan_char() != 0 && scan_char() != '/') {
        read_format(&format);
        if (scan_char() == 0 || scan_char() == '/') break;
        const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_slash_ends | arg_data_space |
                                                    arg_format_prefix);
        const expr_value where = par_result().value;
        if (type == tm_addressrange) {
            for (int i = 0; i + 1 < where.adrr.elnumber; i += 2) {
                address_value s = where.adrr.elemente[i], e = where.adrr.elemente[i + 1];
                resolve_data_address(d, s);
                resolve_data_address(d, e);
                fields.push_back(view_field_of(s, &e, format));
            }
        } else {
            address_value a = where.adr;
            resolve_data_address(d, a);
            fields.push_back(view_field_of(a, nullptr, format));
        }
        if (fields.size() > size_t(view_fields_max)) raise_cmd_error("##cbf_nomorearg");
    }
    return fields;
}

void data_print_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    std::vector<view_field> fields = read_view_fields(d);
    uint32_t options = 0;
    read_slash_options(view_options, take_option, &options);
    if (args_end() == exec_preview || fields.empty()) return;
    open_view(d, std::move(fields), false);
}

}  // namespace ksx

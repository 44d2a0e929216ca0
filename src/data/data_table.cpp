#include "data/data_table.h"

#include <algorithm>
#include <set>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/view_format.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr uint32_t bd_last_8 = 0x2000;        // status bit of the last 8-byte descriptor
constexpr uint32_t bd_last_16 = 0x20000000;   // status bit of the last 16-byte descriptor
constexpr uint32_t chain_walk_max = 0x7FFFFFFF;

constexpr uint32_t co_address = 1;
constexpr command_record table_options[] = {
    cmd_header(),
    cmd_value({"T", "TRACK"}, 0),
    cmd_value({"M", "MARK"}, 0),
    cmd_end(),
};
constexpr command_record chainfind_options[] = {
    cmd_header(),
    cmd_value({"A", "ADDRESS"}, co_address),
    cmd_end(),
};

void ignore_option(void*, uint32_t) {}

// The next pointer of an element (32 bits: PowerPC pointers); false when
// the read failed.
bool next_pointer(debugger_state& d, const address_value& element, uint32_t offset, uint32_t* next) {
    address_value a = element;
    a.offset += offset;
    return mem_read_u32(d, a, next) == link_result_done;
}

void field_lines(debugger_state& d, const table_view& t, uint32_t base, std::vector<std::string>& out,
                 uint32_t max_lines) {
    for (const view_field& f : t.fields)
        for (uint32_t i = 0; i < f.lines && out.size() < max_lines; ++i) out.push_back(view_line_text(d, f, i, base));
}

struct table_window {
    debugger_state* d = nullptr;
    table_view view;
};

table_window* state_of(window_record* w) { return *static_cast<table_window**>(w->priv); }

int table_draw(window_record* w) {
    table_window& t = *state_of(w);
    win_select_region(region_scroll_all);
    const uint32_t rows = uint32_t(std::max(w->visible_rows(), 24));
    int y = 0;
    std::vector<std::string> lines;
    try {
        lines = table_view_lines(*t.d, t.view, rows);
    } catch (...) {
        lines.push_back("emulator error");
    }
    size_t width = 0;
    for (const std::string& s : lines) {
        out_attribute(attr_plain);
        out_position(0, y++);
        out_text(s.data(), int(s.size()));
        win_clear_to_eol(attr_plain | ' ');
        width = std::max(width, s.size());
    }
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = int(width);
    return 1;
}

void table_close(window_record* w) {
    delete state_of(w);
    *static_cast<table_window**>(w->priv) = nullptr;
}

void open_table(debugger_state& d, table_view view) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(table_window*));
    if (!w) return;
    *static_cast<table_window**>(w->priv) = new table_window{&d, std::move(view)};
    w->on_draw = table_draw;
    w->on_close = table_close;
    w->update_flags |= wu_live;
    table_draw(w);
    win_output_done();
}

// The element's fields: offsets relative to the element, the class of the
// start address; none given: 16 bytes as one DUMP line.
std::vector<view_field> element_fields(debugger_state& d, const address_value& base) {
    std::vector<view_field> fields = read_view_fields(d);
    for (view_field& f : fields) {
        f.start.mode = base.mode;
        f.end.mode = base.mode;
    }
    if (fields.empty()) {
        view_field f;
        f.start = base;
        f.start.offset = 0;
        f.end = f.start;
        f.end.offset = 15;
        f.format = vf_dump;
        f.unit = 16;
        f.lines = 1;
        f.data_width = 49;
        fields.push_back(f);
    }
    return fields;
}

// The address argument and whether it was a range.
bool read_base(debugger_state& d, address_value& base, address_value& end) {
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_data_space);
    const expr_value v = par_result().value;
    if (type == tm_addressrange) {
        base = v.adrr.elemente[0];
        end = v.adrr.elemente[1];
        resolve_data_address(d, base);
        resolve_data_address(d, end);
        return true;
    }
    base = v.adr;
    resolve_data_address(d, base);
    return false;
}

uint32_t read_number(const char* prompt) {
    const int at = interp().scan;
    args_value_typed(tm_int, prompt);
    const int64_t v = par_result().value.i;
    if (v < 1) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoosmall");
    }
    if (v > 0x7FFFFFFF) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoolarge");
    }
    return uint32_t(v);
}

}  // namespace

std::string table_element_header(uint32_t index) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%X (%u.)", index, index);
    return buf;
}

std::vector<std::string> table_view_lines(debugger_state& d, const table_view& t, uint32_t max_lines) {
    std::vector<std::string> out;
    const uint64_t end = t.ranged ? uint64_t(t.end.offset) : 0xFFFFFFFFull;
    if (t.kind == tk_table) {
        for (uint64_t at = t.base.offset, i = 0; at <= end && out.size() < max_lines; at += t.step, ++i) {
            out.push_back(table_element_header(uint32_t(i)));
            field_lines(d, t, uint32_t(at), out, max_lines);
        }
    } else if (t.kind == tk_bdtab) {
        const bool wide = t.step == 16;
        const int order = target_byte_order(d);
        for (uint64_t at = t.base.offset; at <= end && out.size() < max_lines; at += t.step) {
            address_value a = t.base;
            a.offset = uint32_t(at);
            uint8_t b[16] = {};
            range_read_or_raise(d, a, wide ? 16 : 8, 0, b);
            std::string line = hex_digits(at, 8);
            uint32_t status = 0, pointer = 0, second = 0;
            if (wide) {
                status = uint32_t(bytes_value(b, 4, order));
                pointer = uint32_t(bytes_value(b + 8, 4, order));
                second = uint32_t(bytes_value(b + 12, 4, order));
                for (int k = 0; k < 4; ++k) line += " " + hex_digits(bytes_value(b + 4 * k, 4, order), 8);
            } else {
                status = uint32_t(bytes_value(b, 2, order));
                pointer = uint32_t(bytes_value(b + 4, 4, order));
                line += " " + hex_digits(status, 4) + " " + hex_digits(bytes_value(b + 2, 2, order), 4) + " " +
                        hex_digits(pointer, 8);
            }
            out.push_back(line);
            field_lines(d, t, pointer, out, max_lines);
            if (wide) field_lines(d, t, second, out, max_lines);
            if (status & (wide ? bd_last_16 : bd_last_8)) break;
        }
    } else {
        std::set<uint32_t> seen;
        address_value element = t.base;
        for (uint32_t i = 0; out.size() < max_lines && i < chain_walk_max; ++i) {
            seen.insert(element.offset);
            out.push_back(table_element_header(i));
            field_lines(d, t, element.offset, out, max_lines);
            uint32_t next = 0;
            if (!next_pointer(d, element, t.step, &next)) raise_transfer_error(d);
            if (next == 0 || next == 0xFFFFFFFFu || seen.count(next)) break;
            element.offset = next;
        }
    }
    return out;
}

std::string data_chain_find(debugger_state& d, const address_value& first, uint32_t offset,
                            const std::vector<address_span>& ranges) {
    std::set<uint32_t> seen;
    address_value element = first, last = first;
    for (uint32_t i = 0;; ++i) {
        for (const address_span& r : ranges)
            if (element.offset >= r.start.offset && element.offset <= r.end.offset) {
                set_tracking_address(d, element);
                return "address found at " + address_text(d, element) + ", element " + table_element_header(i) +
                       ", last node: " + address_text(d, last);
            }
        seen.insert(element.offset);
        uint32_t next = 0;
        if (!next_pointer(d, element, offset, &next)) {
            msg_show_notice(("emulator error at " + address_text(d, element)).c_str());
            raise_transfer_error(d);
        }
        if (next == 0 || next == 0xFFFFFFFFu || seen.count(next))
            return "not found, number of elements: " + table_element_header(i + 1) + ", last node: " + address_text(d, element);
        if (check_user_break_noshow())
            return "stopped at " + address_text(d, element) + ", element " + table_element_header(i);
        last = element;
        element.offset = next;
    }
}

void data_table_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    table_view t;
    t.kind = tk_table;
    t.ranged = read_base(d, t.base, t.end);
    t.step = read_number(" <size> ");
    t.fields = element_fields(d, t.base);
    read_slash_options(table_options, ignore_option, nullptr);
    if (args_end() == exec_preview) return;
    open_table(d, std::move(t));
}

void data_bdtab_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    table_view t;
    t.kind = tk_bdtab;
    t.ranged = read_base(d, t.base, t.end);
    t.step = read_number(" <size> ");
    if (t.step > 16) raise_cmd_error("##cbf_valtoolarge");
    t.fields = element_fields(d, t.base);
    read_slash_options(table_options, ignore_option, nullptr);
    if (args_end() == exec_preview) return;
    open_table(d, std::move(t));
}

void data_chain_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    table_view t;
    t.kind = tk_chain;
    address_value ignored{};
    read_base(d, t.base, ignored);
    args_value_typed(tm_int, " <offset> ");
    t.step = uint32_t(par_result().value.i);
    t.fields = element_fields(d, t.base);
    read_slash_options(table_options, ignore_option, nullptr);
    if (args_end() == exec_preview) return;
    open_table(d, std::move(t));
}

void data_chainfind_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    address_value first{}, ignored{};
    read_base(d, first, ignored);
    args_value_typed(tm_int, " <offset> ");
    const uint32_t offset = uint32_t(par_result().value.i);
    std::vector<address_span> ranges;
    interp_state& ip = interp();
    while (scan_char() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        args_need_keyword(chainfind_options);
        const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_slash_ends | arg_data_space);
        const expr_value v = par_result().value;
        if (type == tm_addressrange) {
            for (int i = 0; i + 1 < v.adrr.elnumber; i += 2) ranges.push_back({v.adrr.elemente[i], v.adrr.elemente[i + 1]});
        } else {
            ranges.push_back({v.adr, v.adr});
        }
    }
    if (args_end() == exec_preview) return;
    const std::string text = data_chain_find(d, first, offset, ranges);
    msg_show_notice(text.c_str());
}

}  // namespace ksx

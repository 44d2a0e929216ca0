#include "script/script_output.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/float_text.h"
#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"
#include "files/file_layer.h"
#include "screen/area.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "script/script_engine.h"

namespace ksx {
namespace {

constexpr int max_items = 64;

// Item flags (they hold for one item).
enum : uint32_t {
    fl_home = 1,
    fl_cont = 4,
    fl_error = 8,
};

// Option values: the number formats 1-4, then the other options.
enum : uint32_t {
    fmt_none = 0,
    fmt_decimal = 1,
    fmt_hex = 2,
    fmt_ascii = 3,
    fmt_binary = 4,
    opt_string = 10,
    opt_home = 11,
    opt_cont = 12,
    opt_error = 13,
    opt_attr = 14,
};

constexpr command_record output_options[] = {
    cmd_header(),
    cmd_value({"S", "STRING"}, opt_string, ":print"),
    cmd_value({"D", "DECIMAL"}, fmt_decimal, ":print"),
    cmd_value({"H", "HEX"}, fmt_hex, ":print"),
    cmd_value({"A", "ASCII"}, fmt_ascii, ":print"),
    cmd_value({"BIN", "BINARY"}, fmt_binary, ":print"),
    cmd_value("HOME", opt_home, ":print"),
    cmd_value({"CONT", "CONTINUE"}, opt_cont, ":print"),
    cmd_value("ERROR", opt_error, ":print"),
    cmd_value("ATTR", opt_attr, ":print"),
    cmd_end(),
};

// The element of one item: a value, or a "%" that introduces an option.
constexpr command_record item_element[] = {
    cmd_header(),
    cmd_symbol("%", " format  ", ":print"),
    cmd_prompt(" <items> ", ":print"),
    cmd_end(),
};
constexpr command_record attr_element[] = {
    cmd_prompt(" <attr>  ", ":print"),
    cmd_end(),
};

// An item: its text is the range [from, from + length) of the command's
// texts, which hold the items' texts one after the other.
struct output_item {
    size_t from = 0;
    size_t length = 0;
    uint32_t flags = 0;
    int attribute = -1;  // -1: none given
    bool string_mode = false;
    bool is_string = false;
};

void put_number(std::string& out, const expr_result& r, uint32_t format, int type) {
    char b[80];
    const int64_t v = r.value.i;
    int n;
    if (format == fmt_none)
        format = type == ty_hex ? fmt_hex : type == ty_binary ? fmt_binary : type == ty_ascii ? fmt_ascii : fmt_decimal;
    switch (format) {
        case fmt_hex: n = format_hex_0x_u64(b, uint64_t(v)); break;
        case fmt_binary: n = format_binary_0y_u64(b, uint64_t(v)); break;
        case fmt_ascii:
            if (char(v)) out += char(v);
            return;
        default: n = format_i64_decimal(b, v); break;
    }
    out.append(b, size_t(n));
}

// The item kinds other than numbers and strings (out of line: PRINT mostly
// shows those two).
[[gnu::noinline]] void put_other_item(std::string& out, const expr_result& r, uint32_t format) {
    char b[80];
    switch (r.type) {
        case tm_boolean: out += r.value.i ? "TRUE " : "FALSE"; return;
        case tm_binary: return put_number(out, r, format, ty_binary);
        case tm_ascii: return put_number(out, r, format, ty_ascii);
        case tm_float: out.append(b, size_t(format_float_default(b, r.value.f))); return;
        case tm_time: out.append(b, size_t(format_time_seconds_compact(b, r.value.i))); return;
        case tm_bitmask: {
            const bitmask_value m = r.value.bitmask;
            const int n = format == fmt_hex ? format_hex_mask_u64(b, m.value_bits, m.mask_bits)
                                            : format_binary_mask_0y_u64(b, m.value_bits, m.mask_bits);
            out.append(b, size_t(n));
            return;
        }
        default: return;
    }
}

void put_item(std::string& out, const expr_result& r, uint32_t format) {
    switch (r.type) {
        case tm_hex: return put_number(out, r, format, ty_hex);
        case tm_integer: return put_number(out, r, format, ty_integer);
        case tm_string: out.append(r.value.s, r.length ? r.length - 1 : 0); return;
        default: return put_other_item(out, r, format);
    }
}

char cur() { return interp().buffer[interp().scan]; }

// The options in front of an item ('%' and a keyword, one after the other):
// false when no item element follows them.
[[gnu::noinline]] bool read_options(uint32_t& flags, uint32_t& format, bool& string_mode, int& attribute) {
    interp_state& ip = interp();
    bool more = true;
    while (more && cur() == '%') {
        parse_set_matched_record(&item_element[1]);
        ++ip.scan;
        args_need_keyword(output_options);
        const uint32_t v = cmd_last_match()->value;
        switch (v) {
            case opt_string: string_mode = true; break;
            case opt_home: flags |= fl_home; break;
            case opt_cont: flags |= fl_cont; break;
            case opt_error: flags |= fl_error; break;
            case opt_attr: {
                parse_push(attr_element);
                if (par_expect(tm_int, sw_consume_end) == tm_empty) raise_cmd_error("##cbf_nomorearg");
                attribute = int(par_result().value.i & 0xFF);
                skip_blanks();
                break;
            }
            default: format = v; break;
        }
        more = parse_push(item_element);
    }
    return more;
}

// The item list at the scan position. Sets the flow-command mark unless an
// item's value came from a named item (then the script takes a light step).
void read_items(std::vector<output_item>& items, std::string& texts) {
    items.clear();
    texts.clear();
    uint32_t format = fmt_none;
    bool string_mode = false;
    int attribute = -1;
    bool from_variable = false;
    for (int n = 0; n < max_items; ++n) {
        if (!parse_push(item_element)) break;
        uint32_t flags = 0;
        if (cur() == '%' && !read_options(flags, format, string_mode, attribute)) break;
        const uint32_t t = par_expect(script_item_mask, sw_consume_end);
        if (t == tm_empty) break;
        parse_set_matched_record(&item_element[2]);
        const expr_result& r = par_result();
        if (r.s_variable) from_variable = true;
        output_item it;
        it.from = texts.size();
        put_item(texts, r, format);
        it.length = texts.size() - it.from;
        it.flags = flags;
        it.attribute = attribute;
        it.string_mode = string_mode;
        it.is_string = t == tm_string;
        items.push_back(std::move(it));
        skip_blanks();
    }
    args_end();
    script_state().flow_mark = !from_variable;
}

// The item list of the running output command, kept from one command to the
// next so that a PRINT allocates nothing for it. An output command run
// while another one reads its items (a remote request served from an
// expression) takes a list of its own.
struct kept_items {
    std::vector<output_item> items;
    std::string texts;
    bool busy = false;
};
kept_items g_script_output_items;

struct items_in_use {
    std::vector<output_item> own;
    std::string own_texts;
    std::vector<output_item>* list;
    std::string* texts;
    bool took_kept;
    items_in_use() : took_kept(!g_script_output_items.busy) {
        list = took_kept ? &g_script_output_items.items : &own;
        texts = took_kept ? &g_script_output_items.texts : &own_texts;
        if (took_kept) g_script_output_items.busy = true;
    }
    ~items_in_use() {
        if (took_kept) g_script_output_items.busy = false;
    }
    items_in_use(const items_in_use&) = delete;
    items_in_use& operator=(const items_in_use&) = delete;
};

// PRINT and STOP write into the rows of an area that is not area 0 and
// keeps no log file.
bool direct_area(int target) {
    if (target != out_print && target != out_stop) return false;
    const area_state& a = areas();
    return a.selected != 0 && a.selected < a.count && !a.areas[a.selected].log;
}

[[gnu::noinline]] void deliver_direct(const std::vector<output_item>& items, const std::string& texts) {
    const int area = areas().selected;
    const uint32_t first = items.empty() ? 0 : items[0].flags;
    if (!(first & (fl_home | fl_cont))) area_new_line(area);
    const uint32_t base = (first & fl_error) ? area_attr_error : area_attr_plain;
    for (const output_item& it : items) {
        const std::string_view text(texts.data() + it.from, it.length);
        if (it.flags & fl_home) area_home(area);
        const uint32_t attr = it.attribute >= 0 ? uint32_t(it.attribute) << 8 : base;
        if (it.is_string && it.string_mode) {
            // Line feeds start new rows of the area.
            size_t from = 0;
            for (;;) {
                const size_t lf = text.find('\n', from);
                const size_t end = lf == std::string_view::npos ? text.size() : lf;
                area_put_text(area, text.data() + from, end - from, attr);
                if (lf == std::string_view::npos) break;
                area_new_line(area);
                from = lf + 1;
            }
        } else {
            area_put_text(area, text.data(), text.size(), attr);
        }
    }
}

void write_slot(int slot, const std::string& text, bool line_end) {
    script_engine_state& g = script_state();
    file_handle* h = g.files[slot];
    if (!h || !file_is_open(h)) raise_message("#pra_filenopen");
    const int r = line_end ? file_write_line(h, text.c_str()) : file_write(h, text.data(), text.size());
    if (r < 0) file_error_report(FILE_ABORT_ALL, file_get_name(h));
}

void show_in_message_line(const std::string& text, bool error) {
    if (error)
        msg_show_text(text.c_str(), "_win_fatalerror", msg_class_error, true, attr_fatal);
    else
        msg_show_notice(text.c_str());
}

// A full main-loop pass so that the printed line shows at once. What the
// line has shown so far still counts for the script's stop on warnings.
void full_pass() {
    const bool shown = msg_state().error_this_pass;
    main_pass_step(0);
    msg_state().error_this_pass = msg_state().error_this_pass || shown;
}

// The targets other than PRINT's and STOP's (pipes, file slots, printer,
// title, APPEND), kept out of the PRINT path's way. False for a target that
// prints as PRINT does.
[[gnu::noinline]] bool output_elsewhere(int target, file_handle* append, const std::string& text, uint32_t first) {
    if (target >= out_pipe_base) {
        if (!services().intercom.pipe_write(target - out_pipe_base, text.data(), text.size()))
            raise_message("#pra_pipenopen");
        return true;
    }
    if (target > 0 && target < script_file_slots) {
        write_slot(target, text, !(first & fl_cont));
        return true;
    }
    switch (target) {
        case out_printer: services().print.line(text.c_str()); return true;
        case out_title:
            scr_send_notice(text);
            return true;
        case out_append:
            if (append && append != file_none && file_is_open(append)) {
                const int r = file_write_line(append, text.c_str());
                if (r < 0) file_error_report(FILE_ABORT_ALL, file_get_name(append));
                if (file_close(append) < 0) file_error_report(FILE_ABORT_ALL, "");
            }
            return true;
        default: return false;
    }
}

}  // namespace

void script_output(int target, file_handle* append) {
    items_in_use in_use;
    read_items(*in_use.list, *in_use.texts);
    const std::vector<output_item>& items = *in_use.list;
    if (!cmd_executing()) return;
    if (target == out_stop && items.empty()) return;
    if (direct_area(target)) [[unlikely]] {
        deliver_direct(items, *in_use.texts);
        return;
    }
    const uint32_t first = items.empty() ? 0 : items[0].flags;
    // The items' texts one after the other, cut at the longest output.
    std::string& text = *in_use.texts;
    if (text.size() > script_output_max) [[unlikely]] text.resize(script_output_max);
    if (target != out_print && target != out_stop) [[unlikely]] {
        if (output_elsewhere(target, append, text, first)) return;
    }
    // PRINT and STOP.
    const int area = areas().selected;
    if (area == 0 || area >= areas().count)
        show_in_message_line(text, (first & fl_error) != 0);
    else
        area_print(area, text.c_str());
}

void script_output_reset() { g_script_output_items = kept_items{}; }

void script_print_text(const char* text, uint32_t attribute) {
    // Each line of the text as PRINT shows a line.
    const std::string all(text);
    size_t from = 0;
    for (;;) {
        const size_t end = all.find('\n', from);
        const std::string line = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const int area = areas().selected;
        if (area == 0 || area >= areas().count) show_in_message_line(line, false);
        else if (!attribute) area_print(area, line.c_str());
        else {
            std::vector<uint32_t> cells;
            for (size_t i = 0; i < line.size() && i < size_t(area_line_max); ++i)
                cells.push_back((attribute & 0xFF00) | static_cast<unsigned char>(line[i]));
            area_write_line(area, cells.data(), int(cells.size()));
        }
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

void print_cmd(const cmd_call&) {
    script_output(out_print);
    if (!cmd_executing()) return;
    if (script_state().screen_update_mode != 0) full_pass();
}

}  // namespace ksx

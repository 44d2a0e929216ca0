// The DORVAK group's commands, its state window and script functions.
#include "trace/dorvak/dorvak_commands.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/channel_columns.h"
#include "trace/channel_parse.h"
#include "trace/method_file.h"
#include "trace/trace_save.h"

namespace ksx {

namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr const char* key_format = "#ana_invformat";

void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + " "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + " "; }

// The unit is there (absent: the commands are refused as locked).
dorvak_state& present(trace_store& t) {
    if (!t.dorvak.present) raise_cmd_error("##cbf_lockcomm");
    return t.dorvak;
}

struct panel_view {
    trace_store* store;
    bool advanced;
};

int panel_draw(window_record* w) {
    const panel_view& v = *static_cast<panel_view*>(w->priv);
    trace_store& t = *v.store;
    dorvak_state& d = t.dorvak;
    d.services.apply_names(d.services.context);
    dorvak_state_callback(d.live, nullptr);
    dorvak_strip_update(d);
    win_select_region(region_scroll_all);
    const std::vector<std::string> lines = dorvak_panel_lines(t, v.advanced);
    int y = 0;
    for (const std::string& l : lines) put_row(y++, l);
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = v.advanced ? 103 : 64;
    return 1;
}

std::string percent_progress(int32_t setting, int32_t progress) {
    return setting >= 0 ? "  (" + std::to_string(progress) + "%)" : "";
}

// Reads a time or a number (a bare number is taken as ticks).
bool read_time(int64_t* out) {
    const uint32_t type = args_value_checked(tm_time | tm_int | tm_empty);
    if (type == tm_empty) return false;
    *out = (type & tm_time) ? par_result().value.i : args_value_number();
    return true;
}

constexpr command_record level_keywords[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, dkl_low),
    cmd_value({"H", "HIGH"}, dkl_high),
    cmd_value({"F", "FALLING"}, dkl_falling),
    cmd_value({"R", "RISING"}, dkl_rising),
    cmd_end(),
};

constexpr command_record tselect_keywords[] = {
    cmd_header(),
    cmd_value("TSYNC", dkt_tsync),
    cmd_value({"BA", "BUSA"}, dkt_bus_a),
    cmd_value({"P", "PROGRAM"}, dkt_program),
    cmd_end(),
};

constexpr command_record tout_keywords[] = {
    cmd_header(),
    cmd_value({"BA", "BUSA"}, 0),
    cmd_end(),
};

enum tout_word : uint32_t { tw_off = 0, tw_on = 1 };
constexpr command_record tout_values[] = {
    cmd_header(),
    cmd_value("OFF", tw_off),
    cmd_value("ON", tw_on),
    cmd_value("+", tw_on),
    cmd_value("-", tw_on),
    cmd_end(),
};

enum load_option : uint32_t { lo_config = 0 };
constexpr command_record load_options[] = {
    cmd_header(),
    cmd_value({"C", "CONFIG"}, lo_config),
    cmd_end(),
};

}  // namespace

std::vector<std::string> dorvak_panel_lines(trace_store& t, bool advanced) {
    dorvak_state& d = t.dorvak;
    const dorvak_settings& g = d.trigger;
    std::vector<std::string> l;
    const uint8_t s = d.state;
    if (!d.present) l.push_back("(no DORVAK unit: the fields are disabled)");
    l.push_back("   state  " + choice("DISable", s == dks_disable) + choice("OFF", s == dks_off) + choice("Arm", s == dks_arm) +
                choice("TRIGGER", s == dks_trigger) + choice("Break", s == dks_break));
    l.push_back(" commands RESet  Init  TEST  List  Timing");
    l.push_back("          " + check("AutoArm", d.auto_arm) + check("AutoInit", d.auto_init) +
                check("AutoTEST", d.auto_test != 0));
    const int64_t used = d.last >= d.first ? int64_t(d.last) - d.first + 1 : 0;
    const int fill = d.size ? int(used * 20 / d.size) : 0;
    l.push_back("   used   [" + std::string(size_t(fill), '#') + std::string(size_t(20 - fill), '.') + "] " +
                std::to_string(used) + "   SIZE " + std::to_string(d.size));
    l.push_back("   Mode   " + choice("Fifo", d.buffer_mode == dkm_fifo) + choice("Stack", d.buffer_mode == dkm_stack));
    l.push_back(" CSELect  " + d.counted_text + "  Count  Get  POD  NAME  " + (advanced ? "[advanced]" : "advanced"));
    l.push_back("  TSelect " + check("TSYNC", g.ts_tsync) + "or " + check("Program", g.ts_program) + "or " +
                check("BusA", g.ts_bus_a));
    l.push_back("          SIMPLE  Program  TrBus");
    l.push_back("          |" + d.strip.substr(0, 10) + "|" + d.strip.substr(10, 10) + "|" + d.strip.substr(20, 10) + "|");
    if (advanced) {
        if (g.ts_program) {
            l.push_back("   kordian program file  (none)   edit  browse...");
        } else {
            l.push_back("  available " + d.available_text);
            l.push_back("  selected  " + d.selected_text);
            l.push_back(" TPreDelay " + dorvak_delay_text(g.pre_delay, g.pre_delay_time) +
                        percent_progress(g.pre_delay, d.predelay_progress));
            l.push_back("  TCount   " + std::to_string(g.count) + "  (" + std::to_string(d.trigger_progress) + ")");
            l.push_back("  TWidth   " + dorvak_delay_text(dorvak_delay_time, g.width));
        }
    }
    l.push_back("  TDelay   " + dorvak_delay_text(g.delay, g.delay_time) + percent_progress(g.delay, d.delay_progress));
    l.push_back("   TOut    " + check("BusA", g.tout_bus_a));
    return l;
}

void dorvak_select_sources(trace_store& t) {
    dorvak_state& d = t.dorvak;
    for (int i = 0; i < trace_cell_count; ++i) d.cells[i] = nullptr;
    d.cells[tc_primary] = &d.live;
    d.cells[tc_current] = &d.live;
    d.cells[tc_secondary] = &d.file.source;
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &d.cells[i];
}

void dorvak_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    present(t);
    t.dorvak.via_trace = !direct;
    if (direct) dorvak_select_sources(t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void dorvak_state_command(trace_store& t, const cmd_call& call) {
    if (t.dorvak.via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    const dorvak_settings& g = t.dorvak.trigger;
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(panel_view));
    if (!w) return;
    const bool advanced = !g.tsync.empty() || g.ts_bus_a || g.ts_program || call.rec.value != 0;
    *static_cast<panel_view*>(w->priv) = {&t, advanced};
    w->on_draw = panel_draw;
    w->update_flags |= wu_live;
    panel_draw(w);
    win_output_done();
}

void dorvak_step_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dorvak_state& d = present(t);
    switch (call.rec.value) {
    case dk_cmd_disable: dorvak_disable(d); break;
    case dk_cmd_off:
        d.auto_test = 0;
        dorvak_off(d);
        break;
    case dk_cmd_arm: dorvak_arm(d); break;
    case dk_cmd_trigger: dorvak_trigger(d); break;
    case dk_cmd_break: dorvak_break(d); break;
    case dk_cmd_init:
        dorvak_off(d);
        d.auto_test = 0;
        dorvak_init(d);
        break;
    case dk_cmd_test: dorvak_test(d); break;
    case dk_cmd_reset:
        dorvak_reset_defaults(d);
        dorvak_init(d);
        break;
    default: break;
    }
    trace_mark_changed(t);
}

void dorvak_flag_command(trace_store& t, const cmd_call& call) {
    dorvak_state& d = present(t);
    uint8_t* flag = call.rec.value == dkf_auto_test ? &d.auto_test : call.rec.value == dkf_auto_init ? &d.auto_init : &d.auto_arm;
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    trace_mark_changed(t);
}

void dorvak_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dorvak_state& d = present(t);
    d.buffer_mode = uint8_t(call.rec.value);
    dorvak_apply_config(d);
    dorvak_init(d);
    trace_mark_changed(t);
}

void dorvak_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = type == tm_empty ? 0 : args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    dorvak_state& d = present(t);
    if (const char* key = dorvak_size_check(v)) raise_cmd_error(key);
    trace_mark_changed(t);
    d.size = uint32_t(v);
    dorvak_apply_config(d);
    dorvak_init(d);
}

void dorvak_tsync_command(trace_store& t, const cmd_call& call) {
    dorvak_state& d = present(t);
    std::vector<dorvak_tsync_entry> entries;
    std::vector<int64_t> keys;
    size_t taken = 0;
    while (taken < size_t(dorvak_tsync_max)) {
        if (parse_channel_source_keys(t.channels, 65, keys) == 0) break;
        taken += keys.size();
        if (args_try_keyword(level_keywords)) {
            const uint8_t level = uint8_t(cmd_last_match()->value);
            for (int64_t k : keys) entries.push_back({k, level});
        } else {
            const uint32_t type = args_value_checked(tm_int | tm_bitmask);
            const expr_value& v = par_result().value;
            const uint64_t value = (type & tm_bitmask) ? v.bitmask.value_bits : uint64_t(args_value_number());
            const uint64_t dont_care = (type & tm_bitmask) ? v.bitmask.mask_bits : 0;
            for (size_t i = 0; i < keys.size() && i < 64; ++i) {
                if ((dont_care >> i) & 1) continue;
                entries.push_back({keys[i], uint8_t(((value >> i) & 1) ? dkl_high : dkl_low)});
            }
        }
        if (skip_blanks() == ',') ++call.interp.scan;
    }
    if (args_end() == exec_preview) return;
    dorvak_tsync_set(d, entries, call.rec.value == 1);
    trace_mark_changed(t);
}

void dorvak_tselect_command(trace_store& t, const cmd_call&) {
    if (!args_try_keyword(tselect_keywords)) {
        args_end();
        return;
    }
    const uint32_t which = cmd_last_match()->value;
    dorvak_state& d = present(t);
    const bool now = which == dkt_tsync ? d.trigger.ts_tsync : which == dkt_bus_a ? d.trigger.ts_bus_a : d.trigger.ts_program;
    uint8_t v = now ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    dorvak_tselect_set(d, int(which), v != 0);
    trace_mark_changed(t);
}

void dorvak_tout_command(trace_store& t, const cmd_call&) {
    args_need_keyword(tout_keywords);
    dorvak_state& d = present(t);
    uint8_t v = d.trigger.tout_bus_a ? 1 : 0;
    if (args_try_keyword(tout_values)) {
        v = cmd_last_match()->value == tw_on ? 1 : 0;
        if (args_end() == exec_preview) return;
    } else if (args_on_off_end(&v) == exec_preview) {
        return;
    }
    d.trigger.tout_bus_a = v != 0;
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_cselect_command(trace_store& t, const cmd_call&) {
    dorvak_state& d = present(t);
    std::vector<int64_t> keys;
    const int n = parse_channel_source_keys(t.channels, 66, keys);
    if (args_end() == exec_preview) return;
    d.trigger.counted = n > 0 ? keys[0] : dorvak_no_key;
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_delay_command(trace_store& t, const cmd_call& call) {
    interp_state& in = call.interp;
    skip_blanks();
    // The argument up to the first blank, tab, comma, "%" or the end.
    const char* text = in.buffer + in.scan;
    size_t n = 0;
    while (text[n] && text[n] != ' ' && text[n] != '\t' && text[n] != ',' && text[n] != '%') ++n;
    int kind = 0;  // 0 nothing, 1 percentage, 2 time, 3 DEFAULT
    int32_t percent = 0;
    int64_t time = 0;
    if (text[n] == '%') {
        int64_t v = 0;
        if (n == 0) raise_cmd_error("##cbf_serror");
        for (size_t i = 0; i < n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) raise_cmd_error("##cbf_serror");
            v = v * 10 + (text[i] - '0');
            if (v > dorvak_percent_max) raise_cmd_error("##cbf_serror");
        }
        in.scan += n + 1;
        percent = int32_t(v);
        kind = 1;
    } else if (n > 0 && n <= 7 && strncasecmp(text, "DEFAULT", n) == 0) {
        in.scan += n;
        kind = 3;
    } else if (read_time(&time)) {
        kind = 2;
    }
    if (args_end() == exec_preview || kind == 0) return;
    if (kind == 2)
        if (const char* key = dorvak_delay_check(time)) raise_cmd_error(key);
    dorvak_state& d = present(t);
    const bool pre = call.rec.value == dkd_predelay;
    int32_t& setting = pre ? d.trigger.pre_delay : d.trigger.delay;
    int64_t& setting_time = pre ? d.trigger.pre_delay_time : d.trigger.delay_time;
    setting = kind == 1 ? percent : kind == 2 ? dorvak_delay_time : dorvak_delay_default;
    if (kind == 2) setting_time = time;
    if (pre) dorvak_strip_clear(d);
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_width_command(trace_store& t, const cmd_call&) {
    int64_t v = 0;
    const bool given = read_time(&v);
    if (args_end() == exec_preview || !given) return;
    dorvak_state& d = present(t);
    if (const char* key = dorvak_width_check(v)) raise_cmd_error(key);
    d.trigger.width = v;
    dorvak_strip_clear(d);
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_count_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_int | tm_empty);
    const int64_t v = type == tm_empty ? 0 : args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    dorvak_state& d = present(t);
    d.trigger.count = uint32_t(v);  // taken as it comes
    dorvak_strip_clear(d);
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_load_command(trace_store& t, const cmd_call& call) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    bool config = false;
    interp_state& in = call.interp;
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(load_options);
        if (cmd_last_match()->value == lo_config) config = true;
    }
    if (args_end() == exec_preview) return;
    trace_mark_changed(t);
    dorvak_file_source& f = t.dorvak.file;
    dorvak_file_unload(f);
    if (name.empty()) return;
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    if (size > dorvak_file_max) {
        file_close(h);
        raise_message(key_format);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    if (got < 0 || uint64_t(got) != size) {
        file_close(h);
        raise_message(key_format);
    }
    if (const char* key = dorvak_file_take(f, std::move(bytes))) {
        file_close(h);
        raise_message(key);
    }
    const char* block = config ? store_block_run(h) : nullptr;
    file_close(h);
    if (block) raise_message(block);
}

void dorvak_save_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional | fname_save);
    if (args_end() == exec_preview) return;
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) s = &t.dorvak.live;
    trace_source_check_state(*s);
    if (trace_save_to_dialog(t, name, false)) return;
    int32_t first = trace_record_unset, last = trace_record_unset;
    trace_default_range(*s, first, last);
    trace_clamp_range(*s, first, last);
    method_file_write(name.c_str(), dorvak_file_build(*s, first, last));
}

void dorvak_export_command(trace_store& t, const cmd_call& call) {
    recording_form form;
    form.magic = dorvak_magic_text;
    form.kind = tsk_dorvak;
    form.header.time_stamps = 1;
    recording_save_command(t, call, t.dorvak.live, form);
}

void fn_dorvak_present(trace_store& t, expr_value* r) { r->i = t.dorvak.present && t.dorvak.state != dks_absent ? 1 : 0; }

void fn_dorvak_records(trace_store& t, expr_value* r) {
    dorvak_state_callback(t.dorvak.live, nullptr);
    r->i = int64_t(t.dorvak.last) - t.dorvak.first + 1;
}

void fn_dorvak_state(trace_store& t, expr_value* r) {
    dorvak_state_callback(t.dorvak.live, nullptr);
    r->i = t.dorvak.state;
}

void fn_dorvak_ref(trace_store& t, expr_value* r) {
    dorvak_state_callback(t.dorvak.live, nullptr);
    r->i = t.dorvak.reference;
}

void fn_dorvak_track_record(trace_store& t, expr_value* r) { r->i = t.dorvak.live.cursor; }

void fn_dorvak_get(trace_store& t, expr_value* r, void* const* args) {
    std::string name = fn_arg_text(args, 0);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    r->i = 0;
    const channel_record* ch = t.dorvak.present ? parse_channel_name(t.channels, name.c_str()) : nullptr;
    if (!ch) {
        par_set_function_error("##ANA_NOSCHAN");
        par_error_detail(par_err::function_failed, fn_arg_text(args, 0), 0, false);
    }
    trace_record rec;
    if (!dorvak_read_current_sample(t.dorvak, rec)) {
        par_set_function_error("#ANA_NOTREAD");
        par_error_detail(par_err::function_failed, fn_arg_text(args, 0), 0, false);
    }
    column_context c;
    c.source_kind = tsk_dorvak;
    if (ch->size != 0)
        r->i = int64_t(eval_trace_channel_word(c, rec, *ch));
    else
        r->i = eval_trace_channel_bit(c, rec, *ch);
}

}  // namespace ksx

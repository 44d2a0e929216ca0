// The PORT group's commands, its state window and script functions.
#include "trace/port/port_commands.h"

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
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

constexpr window_cell attr_plain = 0x0000;

void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

const char* delay_text(int32_t setting) { return setting == port_delay_default ? "DEFAULT" : "set"; }

int port_panel(port_method& m, int y, bool triggers) {
    const int8_t s = m.state;
    put_row(y++, "state    " + choice("SLAVE", s == pst_slave) + choice("OFF", s == pst_off) + choice("Arm", s == pst_arm) +
                     choice("TRIGGER", s == pst_trigger) + choice("Break", s == pst_break));
    put_row(y++, "commands RESet  Init  TEST  Timing  Get  NAME   " + check("AutoArm", m.auto_arm) +
                     check("AutoTEST", m.auto_test != 0));
    const int64_t used = m.last >= m.first ? int64_t(m.last) - m.first + 1 : 0;
    put_row(y++, "used     " + std::to_string(used) + "   SIZE " + std::to_string(m.size_cell));
    put_row(y++, "Rate     " + std::to_string(m.rate) + "/s  " + choice("Fix", m.rate_mode == prm_fix) +
                     choice("Mux", m.rate_mode == prm_mux) + choice("Transient", m.rate_mode == prm_transient));
    put_row(y++, "Mode     " + choice("Fifo", m.buffer_mode == pbm_fifo) + choice("Stack", m.buffer_mode == pbm_stack) +
                     check("100MHZ", m.fast) + check("LATCH", m.latch));
    put_row(y++, "Enable   " + choice("ALways", m.enable == pen_always) + choice("Running", m.enable == pen_running));
    put_row(y++, "mux: " + std::to_string(m.mux_count));
    if (triggers) {
        put_row(y++, "         " + m.strip);
        put_row(y++, std::string("TPreDelay ") + delay_text(m.trigger.pre_delay) + "  TDelay " +
                         delay_text(m.trigger.delay) + "  TCount " + std::to_string(m.trigger.count) + "  TWidth " +
                         std::to_string(m.trigger.width));
    }
    return y;
}

struct panel_view {
    trace_store* store;
    bool triggers;
};

int panel_draw(window_record* w) {
    const panel_view& v = *static_cast<panel_view*>(w->priv);
    port_method& m = v.store->port;
    port_state_callback(m.live, nullptr);
    win_select_region(region_scroll_all);
    const int y = port_panel(m, 0, v.triggers);
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 64;
    return 1;
}

port_method& present(trace_store& t) {
    if (t.port.state == pst_absent) raise_cmd_error("##cbf_lockcomm");
    return t.port;
}

void apply(trace_store& t) { port_apply_config(t.port, t.port.lookup, t.port.lookup_context); }

bool trigger_in_use(const port_method& m) {
    const port_trigger_settings& g = m.trigger;
    return !g.tsync.empty() || g.async_enable || g.in_bus[0] || g.in_bus[1] || g.in_bus[2] || g.in_bus[3];
}

}  // namespace

void port_select_sources(trace_store& t) {
    port_method& m = t.port;
    for (int i = 0; i < trace_cell_count; ++i) m.cells[i] = nullptr;
    m.cells[tc_primary] = &m.live;
    m.cells[tc_current] = &m.live;
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &m.cells[i];
}

void port_root(trace_store& t, const cmd_call&, const command_record* table, bool) {
    present(t);
    port_select_sources(t);
    cmd_record_dispatch(table);
}

void port_state_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(panel_view));
    if (!w) return;
    *static_cast<panel_view*>(w->priv) = {&t, call.rec.value == 1 || trigger_in_use(m)};
    w->on_draw = panel_draw;
    w->update_flags |= wu_live;
    panel_draw(w);
    win_output_done();
}

void port_step_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    switch (call.rec.value) {
    case pst_cmd_off: port_off(m); break;
    case pst_cmd_arm: port_arm(m); break;
    case pst_cmd_trigger:
        m.changed = true;
        port_set_state(m, pst_trigger, pcc_trigger);
        break;
    case pst_cmd_break:
        m.changed = true;
        port_set_state(m, pst_break, pcc_break);
        break;
    case pst_cmd_init: port_init(m); break;
    case pst_cmd_test: port_test(m); break;
    case pst_cmd_slave: port_slave(m); break;
    case pst_cmd_reset: port_reset_defaults(m); break;
    default: break;
    }
    trace_mark_changed(t);
}

void port_flag_command(trace_store& t, const cmd_call& call) {
    port_method& m = present(t);
    uint8_t* flag = call.rec.value == pfl_auto_test ? &m.auto_test
                    : call.rec.value == pfl_fast    ? &m.fast
                    : call.rec.value == pfl_latch   ? &m.latch
                                                    : &m.auto_arm;
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    if (call.rec.value == pfl_fast || call.rec.value == pfl_latch) {
        apply(t);
        port_init(m);
    }
    trace_mark_changed(t);
}

void port_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    port_method& m = present(t);
    if (const char* key = port_size_check(m, v)) raise_cmd_error(key);
    m.size = uint32_t(v >> (m.fast ? 1 : 0));
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_rate_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_int | tm_time | tm_empty);
    const expr_value& v = par_result().value;
    uint32_t rate = 0;
    if (type & tm_time)
        rate = port_rate_from_time(v.i);
    else if (type != tm_empty)
        rate = port_rate_from_number(args_value_number());
    if (type != tm_empty && rate == 0) raise_cmd_error("##cbf_serror");
    if (args_end() == exec_preview || type == tm_empty) return;
    port_method& m = present(t);
    m.rate = rate;
    m.rate_mode = prm_fix;
    if (m.state != pst_slave) port_off(m);
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_rate_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    m.rate_mode = uint8_t(call.rec.value);
    if (m.state != pst_slave) port_off(m);
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_buffer_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    m.buffer_mode = uint8_t(call.rec.value);
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_enable_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    if (m.state != pst_slave) port_off(m);
    m.enable = uint8_t(call.rec.value);
    apply(t);
    msg_show_info(m.enable == pen_running ? "enable: Running" : "enable: ALways");
    trace_mark_changed(t);
}

void port_width_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_time | tm_int | tm_empty);
    const int64_t v = type == tm_empty ? 0 : (type & tm_time) ? par_result().value.i : args_value_number();
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    if (const char* key = port_width_check(v)) raise_cmd_error(key);
    m.trigger.width = v;
    apply(t);
}

void port_count_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_int | tm_empty);
    const int64_t v = type == tm_empty ? 0 : args_value_number();
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    if (v < 0) raise_value_too_small();
    if (v > int64_t(UINT32_MAX)) raise_value_too_large();
    m.trigger.count = uint32_t(v);
    apply(t);
}

namespace {

enum port_switch : uint32_t { psw_bus_a = 0, psw_bus_b, psw_bus_c, psw_bus_d, psw_tsync, psw_async, psw_trigger, psw_break };
constexpr command_record tselect_keywords[] = {
    cmd_header(),
    cmd_value({"BA", "BUSA"}, psw_bus_a),
    cmd_value({"BB", "BUSB"}, psw_bus_b),
    cmd_value({"BC", "BUSC"}, psw_bus_c),
    cmd_value({"BD", "BUSD"}, psw_bus_d),
    cmd_value({"TSYNC", "TSYNC"}, psw_tsync),
    cmd_value({"ASYNC", "ASYNC"}, psw_async),
    cmd_value({"T", "TRIGGER"}, psw_trigger),
    cmd_value({"B", "BREAK"}, psw_break),
    cmd_end(),
};
constexpr command_record tout_keywords[] = {
    cmd_header(),
    cmd_value({"T", "TRIGGER"}, psw_trigger),
    cmd_value({"BA", "BUSA"}, psw_bus_a),
    cmd_value({"BB", "BUSB"}, psw_bus_b),
    cmd_value({"BC", "BUSC"}, psw_bus_c),
    cmd_value({"BD", "BUSD"}, psw_bus_d),
    cmd_end(),
};

bool* switch_of(port_trigger_settings& g, uint32_t which, bool output) {
    if (which <= psw_bus_d) return output ? &g.out_bus[which] : &g.in_bus[which];
    if (output) return &g.out_trigger;
    switch (which) {
    case psw_tsync: return &g.tsync_enable;
    case psw_async: return &g.async_enable;
    case psw_trigger: return &g.in_trigger;
    default: return &g.in_break;
    }
}

// "DEFAULT", digits followed by "%", or nothing of the two (-1).
int delay_word(const char* text, int32_t* percent) {
    static constexpr char word[] = "DEFAULT";
    size_t n = 0;
    while (std::isalpha(static_cast<unsigned char>(text[n]))) ++n;
    if (n > 0 && n <= 7 && strncasecmp(text, word, n) == 0 && (text[n] == 0 || text[n] == ' ')) return 0;
    n = 0;
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(text[n]))) {
        v = v * 10 + (text[n] - '0');
        if (v > 100) raise_value_too_large();
        ++n;
    }
    if (n > 0 && text[n] == '%') {
        *percent = int32_t(v);
        return 1;
    }
    return -1;
}

}  // namespace

void port_switch_command(trace_store& t, const cmd_call& call) {
    const bool output = call.rec.value == 1;
    args_need_keyword(output ? tout_keywords : tselect_keywords);
    const uint32_t which = cmd_last_match()->value;
    port_method& m = present(t);
    bool* flag = switch_of(m.trigger, which, output);
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v != 0;
    apply(t);
}

void port_delay_command(trace_store& t, const cmd_call& call) {
    interp_state& in = call.interp;
    skip_blanks();
    int32_t percent = 0;
    int64_t time = 0;
    const int kind = delay_word(in.buffer + in.scan, &percent);
    if (kind >= 0) {
        args_word("<percent>", 0, nullptr);
    } else {
        const uint32_t type = args_value_checked(tm_time | tm_empty);
        if (type == tm_empty) raise_cmd_error("##cbf_serror");
        time = par_result().value.i;
        if (const char* key = port_delay_check(time)) raise_cmd_error(key);
    }
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    const bool pre = call.rec.value == 0;
    int32_t& setting = pre ? m.trigger.pre_delay : m.trigger.delay;
    int64_t& setting_time = pre ? m.trigger.pre_delay_time : m.trigger.delay_time;
    setting = kind == 0 ? port_delay_default : kind == 1 ? percent : port_delay_time;
    setting_time = kind < 0 ? time : 0;
    apply(t);
}

void port_absent_command(trace_store& t, const cmd_call&) {
    present(t);
    raise_not_implemented();
}

void fn_port_records(trace_store& t, expr_value* r) {
    port_state_callback(t.port.live, nullptr);
    r->i = int64_t(t.port.last) - t.port.first + 1;
}

void fn_port_state(trace_store& t, expr_value* r) { r->i = t.port.state; }

void fn_port_ref(trace_store& t, expr_value* r) { r->i = t.port.reference; }

void fn_port_track_record(trace_store& t, expr_value* r) { r->i = t.port.live.cursor; }

}  // namespace ksx

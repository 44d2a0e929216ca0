// The LOGGER commands, its state window and script functions.
#include "trace/logger/logger_commands.h"

#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/trace_save.h"
#include "trace/fdx/fdx_commands.h"

namespace ksx {

namespace {

logger_method& lg(trace_store& t) { return t.logger; }

constexpr window_cell attr_plain = 0x0000;

void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}
std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

int state_draw(window_record* w) {
    trace_store& t = **static_cast<trace_store**>(w->priv);
    logger_method& m = lg(t);
    logger_trace_state(m.live, nullptr);
    win_select_region(region_scroll_all);
    int y = 0;
    const int8_t s = m.state;
    put_row(y++, "state    " + choice("DISable", s == lgs_disabled) + choice("OFF", s == lgs_off) +
                     choice("Arm", s == lgs_armed) + choice("trigger", s == lgs_trigger) + choice("break", s == lgs_break));
    put_row(y++, "commands RESet  Init  TEST  List  " + check("AutoArm", m.auto_arm) + check("AutoInit", m.auto_init) +
                     check("AutoTEST", m.auto_test != 0));
    const int64_t used = int64_t(m.last) - m.first + 1;
    int64_t bar = m.size ? used * 200 / m.size : 0;
    if (used > 0 && bar < 1) bar = 1;
    char address[32] = "";
    if (logger_has_address(m)) std::snprintf(address, sizeof address, "0x%X", m.address.offset);
    put_row(y++, "used     " + std::to_string(used) + " (" + std::to_string(bar / 2) + "%)   SIZE " +
                     std::to_string(m.size) + "   ADDRESS " + address);
    put_row(y++, "Mode     " + choice("Fifo", !m.stack) + choice("Stack", m.stack != 0) + check("Create", m.create) +
                     check("E", m.e) + check("FlowTrace", m.flowtrace));
    put_row(y++, "TimeStamp " + choice("OFF", m.timestamp == lgt_off) + choice("Up", m.timestamp == lgt_up) +
                     choice("Down", m.timestamp == lgt_down) + "Rate " + std::to_string(m.rate));
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 80;
    return 1;
}

void views_reread(logger_method& m) {
    ++m.live.load_counter;
    if (m.store) trace_mark_changed(*m.store);
    m.reread = true;
    m.first = 0;
    m.last = -1;
}

void timestamp_apply(logger_method& m, int mode, const uint32_t* rate) {
    if (m.state != lgs_disabled) logger_off_or_disable(m);
    if (mode >= 0) m.timestamp = uint8_t(mode);
    if (rate) m.rate = *rate;
    logger_set_state(m, -1);
    views_reread(m);
    if (m.state != lgs_disabled) logger_off_or_disable(m);
}

}  // namespace

void logger_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    logger_method& m = lg(t);
    m.via_trace = !direct;
    if (direct) logger_select_sources(m, t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void logger_state_command(trace_store& t, const cmd_call& call) {
    if (lg(t).via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(trace_store*));
    if (!w) return;
    *static_cast<trace_store**>(w->priv) = &t;
    w->on_draw = state_draw;
    w->update_flags |= wu_live;
    state_draw(w);
    win_output_done();
}

void logger_mode_command(trace_store& t, const cmd_call& call) {
    logger_method& m = lg(t);
    const uint32_t v = call.rec.value;
    if (v == lgm_fifo || v == lgm_stack) {
        if (args_end() == exec_preview) return;
        if (m.state != lgs_disabled) logger_off_or_disable(m);
        m.stack = v == lgm_stack ? 1 : 0;
        logger_set_state(m, -1);
        logger_init(m);
        return;
    }
    uint8_t* flag = v == lgm_create ? &m.create : v == lgm_e ? &m.e : &m.flowtrace;
    uint8_t on = *flag ? 1 : 0;
    if (args_on_off_end(&on) == exec_preview) return;
    *flag = on;
    logger_set_state(m, -1);
    if (v == lgm_flowtrace && !m.via_trace && m.store) logger_select_sources(m, *m.store);
}

void logger_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    if (v < 0) raise_value_too_small();
    if (v > int64_t(logger_size_max)) raise_value_too_large();
    logger_method& m = lg(t);
    logger_set_size(m, uint32_t(v));
    logger_set_state(m, -1);
    logger_init(m);
}

void logger_address_command(trace_store& t, const cmd_call&) {
    logger_method& m = lg(t);
    const uint32_t type = args_value_checked(av_address | tm_empty);
    address_value a = par_result().value.adr;
    if (args_end() == exec_preview) return;
    if (!(type & tm_address)) {
        m.address = address_value{};
    } else {
        if ((a.mode & 0xFFFF0000u) == 0) a.mode = logger_default_class;
        m.address = a;
    }
    logger_set_state(m, -1);
    if (m.store) trace_mark_changed(*m.store);
    if (m.state != lgs_disabled) logger_off_or_disable(m);
    views_reread(m);
}

void logger_timestamp_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    timestamp_apply(lg(t), int(call.rec.value), nullptr);
}

void logger_timestamp_rate_command(trace_store& t, const cmd_call&) {
    uint32_t rate = 0;
    if (trace_read_timestamp_rate(&rate)) timestamp_apply(lg(t), -1, &rate);
}

void logger_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_set_state(lg(t), lgs_disabled);
}

void logger_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_method& m = lg(t);
    const bool was_disabled = m.state == lgs_disabled;
    logger_off_or_disable(m);
    if (was_disabled) {
        m.reread = true;
        m.first = 0;
        m.last = -1;
    }
}

void logger_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_method& m = lg(t);
    if (m.state == lgs_disabled) {
        logger_off_or_disable(m);
        logger_init(m);
        return;
    }
    logger_arm(m);
}

void logger_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_method& m = lg(t);
    logger_off_or_disable(m);
    logger_init(m);
}

void logger_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_test(lg(t));
}

void logger_flag_command(trace_store& t, const cmd_call& call) {
    logger_method& m = lg(t);
    uint8_t* flag = call.rec.value == lgf_auto_init ? &m.auto_init
                    : call.rec.value == lgf_auto_test ? &m.auto_test
                                                       : &m.auto_arm;
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    logger_set_state(m, -1);
}

void logger_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_reset(lg(t));
}

void logger_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    method_file_load(t, lg(t).file, name.c_str(), logger_magic_text, snoop_record_size);
}

void logger_save_command(trace_store& t, const cmd_call& call) {
    recording_form form;
    form.magic = logger_magic_text;
    form.export_magic = logger_export_magic_text;
    form.progress_text = "Saving Logger Data...";
    form.kind = tsk_logger;
    form.header.format_code = 6;
    form.header.time_stamps = 1;
    recording_save_command(t, call, lg(t).live, form);
}

void fn_logger_records(trace_store& t, expr_value* r) {
    logger_trace_state(t.logger.live, nullptr);
    r->i = int64_t(t.logger.last) - t.logger.first + 1;
}

void fn_logger_state(trace_store& t, expr_value* r) {
    logger_trace_state(t.logger.live, nullptr);
    r->i = t.logger.state;
}

void fn_logger_ref(trace_store& t, expr_value* r) {
    logger_trace_state(t.logger.live, nullptr);
    r->i = t.logger.reference;
}

}  // namespace ksx

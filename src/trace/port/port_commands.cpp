// The PORT group's commands, its state window and script functions.
#include "trace/port/port_commands.h"

#include <strings.h>

#include <algorithm>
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
#include "core/input_queue.h"
#include "core/timing.h"
#include "trace/channel_parse.h"
#include "trace/method_file.h"
#include "trace/port/port_file.h"
#include "trace/trace_save.h"

namespace ksx {

namespace {

// The zero attribute. OR-ed with a blank in put_row it gives the cell that fills the rest of a
// line.
constexpr window_cell attr_plain = 0x0000;

// Writes one row from column 0 and blanks the rest of the line, so a row that has become shorter
// since the last redraw leaves no old text behind.
void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

// Both helpers end with two blanks, so their results can be joined into one row without
// separators.
std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

// Only the DEFAULT marker (-2) has its own text. A percentage such as 25 and the time marker (-1)
// both read "set".
const char* delay_text(int32_t setting) { return setting == port_delay_default ? "DEFAULT" : "set"; }

// Draws the panel from row y on and returns the first row after it. From row 0 that is 7 rows, or
// 9 with the two trigger rows, which panel_draw uses as the content height.
int port_panel(port_method& m, int y, bool triggers) {
    const int8_t s = m.state;
    put_row(y++, "state    " + choice("SLAVE", s == pst_slave) + choice("OFF", s == pst_off) + choice("Arm", s == pst_arm) +
                     choice("TRIGGER", s == pst_trigger) + choice("Break", s == pst_break));
    put_row(y++, "commands RESet  Init  TEST  Timing  Get  NAME   " + check("AutoArm", m.auto_arm) +
                     check("AutoTEST", m.auto_test != 0));
    // Widened before the subtraction so that distant record numbers cannot overflow 32 bits.
    // Records -100 to -1 give 100; the empty range 0 to -1 gives 0.
    const int64_t used = m.last >= m.first ? int64_t(m.last) - m.first + 1 : 0;
    // Shows size_cell and not size: the cell is counted as the views count records, twice the
    // stored size in 100 MHz mode.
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

// Private data of the state and ASYNC windows, kept in the bytes win_open reserves behind w->priv.
// The store is only pointed to, so it has to outlive the window.
struct panel_view {
    trace_store* store;
    bool triggers;
};

int panel_draw(window_record* w) {
    const panel_view& v = *static_cast<panel_view*>(w->priv);
    port_method& m = v.store->port;
    // The live source's state callback runs before the panel reads the range and the state, as it
    // does before a save, an export and the record count function.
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

// The way the commands reach the port method: without a port analyser it raises an error, so the
// code after the call can rely on a state other than 16.
port_method& present(trace_store& t) {
    if (t.port.state == pst_absent) raise_cmd_error("##cbf_lockcomm");
    return t.port;
}

// Sends the whole configuration, not one field. A command therefore stores its setting in the
// method first and then calls this; the probe may adjust values in its answer, so a setting is
// best read back afterwards.
void apply(trace_store& t) { port_apply_config(t.port, t.port.lookup, t.port.lookup_context); }

// Decides whether a plain state window gets the trigger rows. The TSYNC list is tested and not
// tsync_enable, because that switch is on by default and would show the rows with no trigger set.
bool trigger_in_use(const port_method& m) {
    const port_trigger_settings& g = m.trigger;
    return !g.tsync.empty() || g.async_enable || g.in_bus[0] || g.in_bus[1] || g.in_bus[2] || g.in_bus[3];
}

}  // namespace

// Makes PORT the store's trace source. The store's cells receive the addresses of the method's
// cells, so a later change in m.cells is seen through the store at once. m.cells has five entries,
// which trace_cell_count must not exceed, and cells not named here stay null.
void port_select_sources(trace_store& t) {
    port_method& m = t.port;
    for (int i = 0; i < trace_cell_count; ++i) m.cells[i] = nullptr;
    m.cells[tc_primary] = &m.live;
    m.cells[tc_current] = &m.live;
    m.cells[tc_secondary] = &m.file.source;
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &m.cells[i];
}

void port_root(trace_store& t, const cmd_call&, const command_record* table, bool) {
    // Comes before the switch of sources: if it raises, the store keeps the sources it had.
    present(t);
    port_select_sources(t);
    cmd_record_dispatch(table);
}

void port_state_command(trace_store& t, const cmd_call& call) {
    // A preview run only parses the arguments. Nothing with an effect may be placed before this
    // check.
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // The window's private area is sized for a panel_view, which is filled in before the first
    // draw. The choice of trigger rows is made here once, so triggers set later do not add the
    // rows to a window already open.
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(panel_view));
    if (!w) return;
    *static_cast<panel_view*>(w->priv) = {&t, call.rec.value == 1 || trigger_in_use(m)};
    w->on_draw = panel_draw;
    w->update_flags |= wu_live;
    // The first drawing is done directly; later ones come through on_draw.
    panel_draw(w);
    win_output_done();
}

// One handler for the state steps, chosen by the command record's value. A value that matches no
// case changes no state, yet the trace is still marked changed at the end.
void port_step_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    switch (call.rec.value) {
    case pst_cmd_off: port_off(m); break;
    case pst_cmd_arm: port_arm(m); break;
    case pst_cmd_trigger:
        // TRIGGER and Break have no step function of their own, so the changed flag is set here
        // and port_set_state gets the state together with its control code.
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

// One handler for four flags. A record value other than AutoTEST, 100MHZ and LATCH selects
// AutoArm.
void port_flag_command(trace_store& t, const cmd_call& call) {
    port_method& m = present(t);
    uint8_t* flag = call.rec.value == pfl_auto_test ? &m.auto_test
                    : call.rec.value == pfl_fast    ? &m.fast
                    : call.rec.value == pfl_latch   ? &m.latch
                                                    : &m.auto_arm;
    // The parser works on a copy, reduced to 0 or 1, so a preview or a syntax error leaves the
    // flag as it was.
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    // 100MHZ and LATCH concern the sampling itself, so the configuration is sent and the analyzer
    // initialised. With 100MHZ the record format changes too: a stored sample then holds two
    // records. The two auto flags need neither step.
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
    // Checked in the user's record count, before the halving below, and before anything is
    // changed.
    if (const char* key = port_size_check(m, v)) raise_cmd_error(key);
    // SIZE is entered in records but kept in stored samples. In 100 MHz mode one sample holds two
    // records, so 20000 records become 10000 samples and an odd count is rounded down.
    m.size = uint32_t(v >> (m.fast ? 1 : 0));
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_rate_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_int | tm_time | tm_empty);
    const expr_value& v = par_result().value;
    uint32_t rate = 0;
    // A time is taken as the sample period and a number as samples per second: 20 ns and 50000000
    // select the same rate.
    if (type & tm_time)
        rate = port_rate_from_time(v.i);
    else if (type != tm_empty)
        rate = port_rate_from_number(args_value_number());
    // Zero means that the value is none of the eight rates. This is raised ahead of the preview
    // check, so a preview reports it as well.
    if (type != tm_empty && rate == 0) raise_cmd_error("##cbf_serror");
    if (args_end() == exec_preview || type == tm_empty) return;
    port_method& m = present(t);
    m.rate = rate;
    // Giving a rate also leaves Transient or Mux mode, since a chosen rate applies to Fix.
    m.rate_mode = prm_fix;
    // Recording is switched off before the new configuration goes out. A slave keeps its state,
    // because port_off would end the slave mode.
    if (m.state != pst_slave) port_off(m);
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_rate_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // The record value is stored as it stands, so the command table has to use the port_rate_mode
    // numbers.
    m.rate_mode = uint8_t(call.rec.value);
    if (m.state != pst_slave) port_off(m);
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_buffer_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // As with the rate mode, the table's value is the enum value. The state is not switched off
    // first here; the configuration is sent and the analyzer initialised.
    m.buffer_mode = uint8_t(call.rec.value);
    apply(t);
    port_init(m);
    trace_mark_changed(t);
}

void port_enable_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // Switched off before the field changes, except on a slave. Unlike the rate commands, no
    // port_init follows.
    if (m.state != pst_slave) port_off(m);
    m.enable = uint8_t(call.rec.value);
    apply(t);
    msg_show_info(m.enable == pen_running ? "enable: Running" : "enable: ALways");
    trace_mark_changed(t);
}

void port_width_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_time | tm_int | tm_empty);
    // No argument means width 0. A plain number is taken unscaled in the units of a time, where
    // 64000 is 5 us, so 128 stands for 10 ns.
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
    // Both limits are tested on the 64-bit value. After the cast -1 would be 4294967295 and
    // 4294967296 would be 0.
    if (v < 0) raise_value_too_small();
    if (v > int64_t(UINT32_MAX)) raise_value_too_large();
    m.trigger.count = uint32_t(v);
    apply(t);
}

namespace {

// The four bus values must stay 0 to 3, because switch_of uses them directly as indexes into
// in_bus and out_bus.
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
// The outputs have only Trigger and the buses. switch_of relies on this: for an output, whatever
// is not a bus is taken as the Trigger switch.
constexpr command_record tout_keywords[] = {
    cmd_header(),
    cmd_value({"T", "TRIGGER"}, psw_trigger),
    cmd_value({"BA", "BUSA"}, psw_bus_a),
    cmd_value({"BB", "BUSB"}, psw_bus_b),
    cmd_value({"BC", "BUSC"}, psw_bus_c),
    cmd_value({"BD", "BUSD"}, psw_bus_d),
    cmd_end(),
};

// Returns a pointer into the settings, so the caller can read the present value and write the new
// one through the same pointer.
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
    // Accepts an abbreviation of one to seven letters in either case, such as "d" or "Def", if a
    // blank or the end follows. "DEFAULTS" has eight letters and is not taken.
    if (n > 0 && n <= 7 && strncasecmp(text, word, n) == 0 && (text[n] == 0 || text[n] == ' ')) return 0;
    n = 0;
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(text[n]))) {
        v = v * 10 + (text[n] - '0');
        if (v > 100) raise_value_too_large();
        ++n;
    }
    // "25%" stores 25 and returns 1. The text is only looked at: the scan position does not move,
    // so the caller still has to consume the word.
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
    // Fetched right after the keyword was matched, before the ON/OFF argument is parsed.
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
    // Moves the scan position to the first character of the argument, where delay_word starts to
    // look.
    skip_blanks();
    int32_t percent = 0;
    int64_t time = 0;
    const int kind = delay_word(in.buffer + in.scan, &percent);
    if (kind >= 0) {
        // delay_word has recognised the word without consuming it. Reading it here moves the scan
        // past it, so args_end sees only what follows.
        args_word("<percent>", 0, nullptr);
    } else {
        const uint32_t type = args_value_checked(tm_time | tm_empty);
        if (type == tm_empty) raise_cmd_error("##cbf_serror");
        time = par_result().value.i;
        if (const char* key = port_delay_check(time)) raise_cmd_error(key);
    }
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // Record value 0 is TPreDelay, others are TDelay. The two references let the lines below serve
    // both.
    const bool pre = call.rec.value == 0;
    int32_t& setting = pre ? m.trigger.pre_delay : m.trigger.delay;
    int64_t& setting_time = pre ? m.trigger.pre_delay_time : m.trigger.delay_time;
    // The setting holds either a percentage or a marker: DEFAULT gives -2, "25%" gives 25, and a
    // time gives -1 with its value in setting_time. For the first two the time is zeroed, so no
    // old value remains.
    setting = kind == 0 ? port_delay_default : kind == 1 ? percent : port_delay_time;
    setting_time = kind < 0 ? time : 0;
    apply(t);
}

// --- files ------------------------------------------------------------------------------

namespace {

// Passed to port_file_build as its progress callback; a true result reports that the user pressed
// break.
bool port_save_progress(void*, int value) {
    progress_show(value / 2, "Saving Port Analyzer Data...");
    return check_user_break_quiet() != 0;
}

}  // namespace

void port_save_command(trace_store& t, const cmd_call& call) {
    method_save_arguments a;
    if (!method_save_arguments_read(call, a)) return;
    port_method& m = present(t);
    // Saving is allowed in OFF and Break only, so the stored samples do not change while they are
    // read. A slave is refused too.
    if (m.state != pst_off && m.state != pst_break) raise_message("#ana_isarmed");
    port_state_callback(m.live, nullptr);
    // A true result means that the dialog has taken over the save, so nothing is left to do here.
    if (trace_save_to_dialog(t, a.name, false)) return;
    int32_t first = a.first, last = a.last;
    // First the missing limits are filled in from the live source, then the range is cut to the
    // records that exist. The order matters, as the clamp needs both limits.
    trace_default_range(m.live, first, last);
    trace_clamp_range(m.live, first, last);
    bool interrupted = false;
    std::vector<uint8_t> bytes;
    try {
        bytes = port_file_build(m, first, last, a.packed, port_save_progress, nullptr, &interrupted);
    } catch (...) {
        // The progress display has to go on this path as well; the exception is then passed on
        // unchanged. The file is written only after the build, so a failed build does not touch
        // it.
        progress_hide();
        throw;
    }
    progress_hide();
    // An interrupted save writes nothing: the file keeps what it held.
    if (interrupted) return print_interrupted();
    method_file_write(a.name.c_str(), bytes);
}

void port_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    trace_mark_changed(t);
    // The old recording is dropped before the name is looked at. Without a name the command thus
    // only unloads, and after a failed read the previous recording is gone as well.
    port_file_unload(m.file);
    if (name.empty()) return;
    if (const char* key = port_file_take(m.file, method_file_read(name.c_str()))) raise_message(key);
}

void port_export_command(trace_store& t, const cmd_call& call) {
    port_method& m = present(t);
    port_state_callback(m.live, nullptr);
    recording_form form;
    form.kind = tsk_port;
    form.progress_text = "Exporting Port Analyzer Data...";
    form.header.time_stamps = 1;
    // The format code is built from the present settings: 1 as the base, 0x10 for 100 MHz and 0x20
    // for Mux, so both together give 0x31.
    form.header.format_code = uint8_t(1 | (m.fast ? port_format_fast : 0) | (m.rate_mode == prm_mux ? port_format_mux : 0));
    recording_save_command(t, call, m.live, form);
}

// --- channels and triggers ------------------------------------------------------------------

namespace {

// The values are port_level numbers. LOW and HIGH are the two smallest, which lets
// port_read_key_levels refuse edges with one comparison.
constexpr command_record port_level_keywords[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, plv_low),
    cmd_value({"H", "HIGH"}, plv_high),
    cmd_value({"F", "FALLING"}, plv_falling),
    cmd_value({"R", "RISING"}, plv_rising),
    cmd_end(),
};

struct port_key_level {
    int key;
    uint8_t level;
};

// Items each followed by a level: a keyword for all keys of the item (only
// LOW and HIGH when `edges` is false) or a value or bit mask giving one
// level per key (1 high, 0 low, don't-care bits skipped).
std::vector<port_key_level> port_read_key_levels(trace_store& t, int kind, size_t max_keys, bool edges) {
    std::vector<port_key_level> out;
    std::vector<int64_t> keys;
    size_t taken = 0;
    for (;;) {
        if (parse_channel_source_keys(t.channels, kind, keys) == 0) break;
        // Counts the keys named, including those that later get no level through don't-care bits,
        // so the limit applies to the input and not to the result.
        taken += keys.size();
        if (taken > max_keys) raise_value_too_large();
        if (args_try_keyword(port_level_keywords)) {
            const uint8_t level = uint8_t(cmd_last_match()->value);
            if (!edges && level > plv_high) raise_syntax_error_at_element();
            for (int64_t k : keys) out.push_back({int(k), level});
        } else {
            const uint32_t type = args_value_checked(tm_int | tm_bitmask | tm_empty);
            if (type == tm_empty) continue;  // no level: the item is dropped
            const expr_value& v = par_result().value;
            const uint64_t value = (type & tm_bitmask) ? v.bitmask.value_bits : uint64_t(args_value_number());
            const uint64_t dont_care = (type & tm_bitmask) ? v.bitmask.mask_bits : 0;
            // Bit i belongs to the i-th key of the item: value 5 on three keys gives high, low,
            // high. The limit of 64 keeps the shifts within the 64-bit words. A don't-care bit
            // produces no entry at all, which is not the same as LOW.
            for (size_t i = 0; i < keys.size() && i < 64; ++i) {
                if ((dont_care >> i) & 1) continue;
                out.push_back({int(keys[i]), uint8_t((value >> i) & 1 ? plv_high : plv_low)});
            }
        }
        // The comma between items is optional.
        if (skip_blanks() == ',') ++interp().scan;
    }
    return out;
}

}  // namespace

void port_select_command(trace_store& t, const cmd_call&) {
    std::vector<int> keys;
    std::vector<int64_t> item;
    // The keys of all items are gathered before the method is touched. With no item the list is
    // empty, and the new list replaces the whole selection.
    while (parse_channel_source_keys(t.channels, 0, item) != 0)
        for (int64_t k : item) keys.push_back(int(k));
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    if (!port_select_set(m, keys)) raise_value_too_large();
    apply(t);
    trace_mark_changed(t);
}

void port_cselect_command(trace_store& t, const cmd_call&) {
    std::vector<int64_t> keys;
    const int n = parse_channel_source_keys(t.channels, 2, keys);
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // No channel given: counting ends, and the module bus is released only if this method holds
    // it.
    if (n == 0) {
        m.trigger.counted = port_no_key;
        // The module bus goes back to the module's own input.
        if (m.owns_bus && m.services.release_bus) {
            m.owns_bus = false;
            m.services.release_bus(m.services.context);
        }
    } else {
        const int key = int(keys[0]);
        // A channel can be counted only if it is recorded, so it is added to the selection first;
        // otherwise apply would drop it again. ASYNC is no entry of the channel tables and needs
        // no slot. If no slot is free, the old counted channel stays.
        if (key != port_async_key && !port_select_add(m, key)) raise_message("#port_nofreemux");
        m.trigger.counted = key;
        // The counted channel drives the module bus, labelled with its name.
        if (m.services.take_bus) {
            std::string name = "ASYNC";
            // A key without a known name still takes the bus, with an empty label.
            if (key != port_async_key && !find_channel_by_key(t.channels, key, &name)) name.clear();
            m.owns_bus = false;  // a take releases the bus first: not a loss of ours
            m.services.take_bus(m.services.context, name.c_str());
            m.owns_bus = true;
        }
    }
    apply(t);
    trace_mark_changed(t);
}

void port_tsync_command(trace_store& t, const cmd_call& call) {
    const std::vector<port_key_level> read = port_read_key_levels(t, 1, port_tsync_max, true);
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    std::vector<port_tsync_entry> entries;
    // Repeated keys are passed on as they are; port_tsync_set lets the last entry of a key count.
    for (const port_key_level& e : read) entries.push_back({e.key, e.level});
    if (!port_tsync_set(m, entries, call.rec.value == 1)) raise_message("#port_nofreemux");
    apply(t);
    trace_mark_changed(t);
}

namespace {

// Indexed by port_async_mode, so the order must follow the enum. The eight names match the "& 7"
// used at each lookup.
constexpr const char* port_async_mode_names[] = {"DATA", "CLOCK", "SYNC", "LONGER", "SHORTER", "GLITCH+", "GLITCH-", "GLITCH"};

constexpr command_record port_async_modes[] = {
    cmd_header(),
    cmd_value("DATA", pam_data),
    cmd_value("CLOCK", pam_clock),
    cmd_value("SYNC", pam_sync),
    cmd_value("LONGER", pam_longer),
    cmd_value("SHORTER", pam_shorter),
    cmd_value("GLITCH+", pam_glitch_plus),
    cmd_value("GLITCH-", pam_glitch_minus),
    cmd_value("GLITCH", pam_glitch),
    cmd_end(),
};

// The data and clock patterns as bits, most significant first: 0, 1 or X.
std::string port_pattern_text(uint8_t value, uint8_t dont_care) {
    std::string s;
    // The don't-care bit wins over the value: value 0x05 with mask 0xF0 gives "XXXX0101".
    for (int b = 7; b >= 0; --b) s += (dont_care >> b) & 1 ? 'X' : (value >> b) & 1 ? '1' : '0';
    return s;
}

// Draws from the settings alone, without the state callback, and ignores the triggers field of the
// shared panel_view.
int port_async_draw(window_record* w) {
    const port_trigger_settings& g = static_cast<panel_view*>(w->priv)->store->port.trigger;
    win_select_region(region_scroll_all);
    int y = 0;
    put_row(y++, std::string("mode:  ") + port_async_mode_names[g.async_mode & 7]);
    put_row(y++, "data:  " + port_pattern_text(g.async_data, g.async_data_mask) + (g.data_pol_minus ? "  -" : "  +"));
    put_row(y++, "clock: " + port_pattern_text(g.async_clock, g.async_clock_mask) + (g.clock_pol_minus ? "  -" : "  +"));
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 32;
    return 1;
}

}  // namespace

void port_async_view_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    present(t);
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(panel_view));
    if (!w) return;
    *static_cast<panel_view*>(w->priv) = {&t, false};
    w->on_draw = port_async_draw;
    w->update_flags |= wu_live;
    port_async_draw(w);
    win_output_done();
}

void port_async_mode_command(trace_store& t, const cmd_call&) {
    const bool given = args_try_keyword(port_async_modes);
    const uint32_t mode = given ? cmd_last_match()->value : 0;
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // Without a keyword nothing is changed or sent. The message below is read from the settings
    // after apply, so it shows the mode in force in both cases.
    if (given) {
        m.trigger.async_mode = uint8_t(mode);
        apply(t);
    }
    msg_show_info((std::string("mode: ") + port_async_mode_names[m.trigger.async_mode & 7]).c_str());
}

void port_async_value_command(trace_store& t, const cmd_call& call) {
    const uint32_t type = args_value_checked(tm_int | tm_bitmask);
    const expr_value& v = par_result().value;
    const uint64_t value = (type & tm_bitmask) ? v.bitmask.value_bits : uint64_t(args_value_number());
    // A plain number has no don't-care bits, so all eight bits are compared.
    const uint64_t dont_care = (type & tm_bitmask) ? v.bitmask.mask_bits : 0;
    if (value > 0xFF && !(type & tm_bitmask)) raise_value_too_large();
    if (args_end() == exec_preview) return;
    port_trigger_settings& g = present(t).trigger;
    // Record value 1 is the clock pattern, others the data pattern. Value bits under a don't-care
    // bit are stored as 0: value 0x0F with don't-care 0x03 keeps 0x0C and mask 0x03.
    const bool clock = call.rec.value == 1;
    (clock ? g.async_clock : g.async_data) = uint8_t(value & ~dont_care);
    (clock ? g.async_clock_mask : g.async_data_mask) = uint8_t(dont_care);
    apply(t);
}

void port_async_polarity_command(trace_store& t, const cmd_call& call) {
    interp_state& in = call.interp;
    const char c = skip_blanks();
    if (c != '+' && c != '-') raise_syntax_error_at_element();
    // The sign is read straight from the command line, so the scan has to be moved past it before
    // args_end checks for leftovers.
    ++in.scan;
    if (args_end() == exec_preview) return;
    port_trigger_settings& g = present(t).trigger;
    (call.rec.value == 1 ? g.clock_pol_minus : g.data_pol_minus) = c == '-';
    apply(t);
}

void port_async_time_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_time | tm_empty);
    // No argument sets the time to 0. The value has to pass the same check as the trigger delays.
    const int64_t v = type == tm_empty ? 0 : par_result().value.i;
    if (args_end() == exec_preview) return;
    if (const char* key = port_delay_check(v)) raise_cmd_error(key);
    present(t).trigger.async_time = v;
    apply(t);
}

void port_set_command(trace_store& t, const cmd_call&) {
    const std::vector<port_key_level> read = port_read_key_levels(t, 4, 256, false);
    if (args_end() == exec_preview) return;
    port_method& m = present(t);
    // A key given twice is driven once, with its last level.
    std::vector<int> keys;
    std::vector<uint8_t> levels;
    // A repeated key keeps its first place and takes the newer level: A high, B low, A low is sent
    // as A low, B low.
    for (const port_key_level& e : read) {
        auto it = std::find(keys.begin(), keys.end(), e.key);
        if (it != keys.end()) {
            levels[size_t(it - keys.begin())] = e.level;
            continue;
        }
        keys.push_back(e.key);
        levels.push_back(e.level);
    }
    if (keys.empty()) return;
    // A missing service and a refused request end in the same error.
    if (!m.services.set_lines || !m.services.set_lines(m.services.context, keys.data(), levels.data(), int(keys.size())))
        raise_command_locked();
}

// Keys below 32 are the port lines, which need no selection. The upper limit keeps the key within
// the position table and makes the cast to int exact.
bool port_select_available(const trace_store& t, int64_t key) {
    return t.port.state != pst_absent && key >= 32 && key < port_channel_keys && port_key_recorded(t.port, int(key)) == 0;
}

// The counterpart of port_select_available with the same limits. For one key at most one of the
// two is true; for a line or without a port analyser both are false.
bool port_select_selected(const trace_store& t, int64_t key) {
    return t.port.state != pst_absent && key >= 32 && key < port_channel_keys && port_key_recorded(t.port, int(key)) == 1;
}

void port_select_channel(trace_store& t, int64_t key) {
    // A key that is already recorded, is a line or is out of range is ignored without a message.
    if (!port_select_available(t, key)) return;
    if (!port_select_add(t.port, int(key))) raise_message("#port_nofreemux");
    apply(t);
    trace_mark_changed(t);
}

void fn_port_records(trace_store& t, expr_value* r) {
    port_state_callback(t.port.live, nullptr);
    // Widened before the subtraction as in port_panel; an empty recording, 0 to -1, gives 0.
    r->i = int64_t(t.port.last) - t.port.first + 1;
}

// Works without a port analyser too and then returns 16, so a script can test for one.
void fn_port_state(trace_store& t, expr_value* r) { r->i = t.port.state; }

// Returns the stored value without running the state callback first, unlike fn_port_records.
void fn_port_ref(trace_store& t, expr_value* r) { r->i = t.port.reference; }

void fn_port_track_record(trace_store& t, expr_value* r) { r->i = t.port.live.cursor; }

}  // namespace ksx

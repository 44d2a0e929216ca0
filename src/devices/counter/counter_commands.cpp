#include "devices/counter/counter_commands.h"

#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "base/scaled_fmt.h"
#include "core/timing.h"
#include "devices/counter/profile_chart.h"
#include "devices/vor/vor_commands.h"
#include "devices/vor/vor_frame.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hostcmd/store.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

int copy_of(const cmd_call& call) { return int(call.rec.value); }
bool previewing() { return interp().execute_mode == exec_preview; }

// --- MODE ------------------------------------------------------------------------------

constexpr command_record mode_keywords[] = {
    cmd_value({"F", "FREQUENCY"}, cm_frequency).label("Frequency"),
    cmd_value({"P", "PERIOD"}, cm_period).label(" Period  "),
    cmd_value({"PL", "PULSLOW"}, cm_puls_low).label(" PulsLow "),
    cmd_value({"PH", "PULSHIGH"}, cm_puls_high).label("PulsHigh "),
    cmd_value({"EL", "EVENTLOW"}, cm_event_low).label("EventLow "),
    cmd_value({"EH", "EVENTHIGH"}, cm_event_high).label("EventHigh"),
    cmd_value({"EHO", "EVENTHOLD"}, cm_event_hold).label("EventHOld"),
    cmd_end(),
};

void show_mode(int copy) {
    msg_show_command_info((std::string("mode: ") + counter_mode_keyword(counter_of(copy).mode)).c_str());
}

void mode_cmd(const cmd_call& call) {
    const int copy = copy_of(call);
    if (previewing()) show_mode(copy);
    args_need_keyword(mode_keywords);
    const uint8_t m = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    counter_apply(copy, m);
    show_mode(copy);
}

// --- GATE, GO, INIT, AUTOINIT, OUT, RESET -----------------------------------------------

// The divider is a 16-bit field: gates that need a larger one are refused.
bool gate_fits(int64_t gate) {
    int64_t n = (gate / 2560) / 2;
    int64_t d = 2;
    while (n > 0xFFFF) {
        n /= 10;
        d *= 10;
    }
    return d <= 0xFFFF;
}

void gate_cmd(const cmd_call& call) {
    const uint32_t type = args_value_typed(tm_time | tm_empty, " <time>  ");
    const int64_t gate = type == tm_time ? par_result().value.i : 0;
    if (type == tm_time && gate < 0) raise_value_too_small();
    if (type == tm_time && !gate_fits(gate)) raise_value_too_large();
    if (args_end() == exec_preview || type == tm_empty) return;
    counter_of(copy_of(call)).gate = gate;
    counter_restart(copy_of(call));
}

void go_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    const std::string value = counter_go(copy_of(call));
    if (!value.empty()) msg_show_info(value.c_str());
}

void init_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    counter_restart(copy_of(call));
}

void show_autoinit(int copy) {
    msg_show_command_info(counter_of(copy).autoinit ? "autoinit is ON" : "autoinit is OFF");
}

void autoinit_cmd(const cmd_call& call) {
    const int copy = copy_of(call);
    show_autoinit(copy);
    args_on_off_end(&counter_of(copy).autoinit);
    if (!cmd_executing()) return;
    show_autoinit(copy);
}

void show_bnc() { msg_show_command_info(counters().bnc ? "BNC is COUNTER" : "BNC is TRIGGER"); }

void out_cmd(const cmd_call& call) {
    show_bnc();
    args_on_off_end(&counters().bnc);
    if (!cmd_executing()) return;
    show_bnc();
    counter_restart(copy_of(call));
}

void reset_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    counter_reset(copy_of(call));
}

// --- the counter window --------------------------------------------------------------------

int& window_copy(window_record* w) { return *static_cast<int*>(w->priv); }

// The measuring tick and the value line; below it the settings the
// panel's groups hold (mode, gate, AutoInit, OUT) as text.
int counter_window_draw_cells(window_record* w) {
    const int copy = window_copy(w);
    counter_window_tick(copy, false);
    counter_window_draw(copy);
    const counter_record& c = counter_of(copy);
    win_select_region(region_scroll_all);
    char gate[16] = {};
    gate[format_time10(gate, c.gate)] = 0;
    const std::string lines[] = {
        counter_value_line(copy),
        std::string("mode: ") + counter_mode_label(c.mode) + "  gate: " + (c.gate_code == cg_endless ? " endless  " : gate) +
            (c.autoinit ? "  AutoInit" : "") + (counters().bnc ? "  OUT" : "") +
            (counter_is_free_running(copy) ? "  [PROfile]" : ""),
    };
    int line = 0;
    for (std::string l : lines) {
        // Blank to the width: a shorter line replaces a longer one.
        if (l.size() < 76) l.resize(76, ' ');
        out_position(0, line++);
        out_text(l.data(), int(l.size()));
    }
    out_position(0, line);
    win_clear_to_region_bottom();
    w->content_height = line;
    w->content_width = 76;
    return 1;
}

void view_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    const int copy = copy_of(call);
    counter_apply(copy, counter_of(copy).mode);
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(int));
    if (!w) return;
    window_copy(w) = copy;
    w->on_draw = counter_window_draw_cells;
    counter_window_draw_cells(w);
    win_output_done();
}

// --- the profile chart window ---------------------------------------------------------------

constexpr int chart_rows = 12;
constexpr int chart_columns = 64;

profile_chart*& chart_of(window_record* w) { return *static_cast<profile_chart**>(w->priv); }

// The chart drawn in text cells: one column per sample (the newest at the
// right), one row per pixel of height.
int chart_draw(window_record* w) {
    profile_chart* c = chart_of(w);
    if (!c) return 0;
    profile_tick(*c, time_us());
    if (c->kind == pk_counter && !counter_is_free_running(c->copy)) profile_clear(*c);
    profile_autoscale_step(*c);
    profile_derive(*c);
    profile_plot(*c, chart_rows);
    win_select_region(region_scroll_all);
    std::vector<std::string> grid(chart_rows, std::string(chart_columns, ' '));
    for (size_t ch = 0; ch < c->channels.size(); ++ch) {
        for (int col = 0; col < chart_columns; ++col) {
            const int at = ((c->write - chart_columns + col) % profile_ring + profile_ring) % profile_ring;
            const int64_t d = c->channels[ch].derived[size_t(at)];
            if (d < 0) continue;
            const int64_t y = c->mag_y >= 0 ? (d >> 8) >> c->mag_y : (d >> 8) << -c->mag_y;
            const int row = y >= chart_rows ? 0 : chart_rows - 1 - int(y);
            grid[size_t(row)][size_t(col)] = y >= chart_rows ? '^' : char('*' + (ch ? 1 : 0));
        }
    }
    int line = 0;
    const std::string header = profile_unit_header(c->kind);
    out_position(0, line++);
    out_text(header.data(), int(header.size()));
    for (const std::string& row : grid) {
        out_position(0, line++);
        out_text(row.data(), int(row.size()));
    }
    std::string info = profile_info(*c, 0);
    if (info.size() < size_t(chart_columns)) info.resize(size_t(chart_columns), ' ');
    out_position(0, line++);
    out_text(info.data(), int(info.size()));
    out_position(0, line);
    win_clear_to_region_bottom();
    w->content_height = line;
    w->content_width = chart_columns;
    return 1;
}

void chart_close(window_record* w) {
    delete chart_of(w);
    chart_of(w) = nullptr;
}

void open_chart(profile_chart c) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(profile_chart*));
    if (!w) return;
    chart_of(w) = new profile_chart(std::move(c));
    w->on_draw = chart_draw;
    w->on_close = chart_close;
    chart_draw(w);
    win_output_done();
}

// [period] [scale]: the period factor and whether autoscale starts on.
uint32_t chart_arguments(bool* autoscale) {
    uint32_t factor = 1;
    int64_t t = 0;
    const uint32_t type = args_value_typed(tm_time | tm_empty, " <period> ");
    if (type == tm_time) {
        t = par_result().value.i;
        const int f = counter_profile_period_factor(t);
        if (f < 0) raise_value_too_large();
        if (f == 0) raise_cmd_error("##cbf_invval");
        factor = uint32_t(f);
    }
    const uint32_t scale = args_value_typed(tm_int | tm_empty, " <scale> ");
    *autoscale = scale == tm_empty;
    return factor;
}

void profile_cmd(const cmd_call& call) {
    bool autoscale = true;
    const uint32_t factor = chart_arguments(&autoscale);
    if (args_end() == exec_preview) return;
    profile_chart c;
    c.copy = copy_of(call);
    profile_start(c, pk_counter, factor, autoscale, time_us());
    open_chart(std::move(c));
}

// --- SELECT -------------------------------------------------------------------------------

void select_none(const cmd_call&) { args_end(); }

void select_sx(const cmd_call& call) {
    if (!counters().sx_select) raise_syntax_error_at_element();
    counters().sx_select(call);
}

void select_vor(const cmd_call&) {
    const int s = vor_signal_argument();
    if (s >= vor_signal_ports || (s > 7 && vor().type_small)) raise_syntax_error_at_element();
    if (args_end() == exec_preview) return;
    vor_count_select(s);
}

constexpr command_record emulator_source_keywords[] = {
    cmd_value("ZEMBAL", 0).label(" ZEMBAL  "),
    cmd_value({"CC", "CPUCLOCK"}, 1),
    cmd_value({"BC", "CLOCK"}, 2).label("BusClock "),
    cmd_value({"CY", "CYCLE"}, 3),
    cmd_value({"T", "TRIGGER"}, 4),
    cmd_value({"EA", "EXTA"}, 5),
    cmd_value({"EB", "EXTB"}, 6),
    cmd_value({"P", "PULSE"}, 7),
    cmd_value("VCO", 8),
    cmd_end(),
};

// Made active by the trace-port variant (counter_enable_sources).
constexpr command_record probe_source_keywords[] = {
    cmd_value("ZEMBAL", 0).label(" ZEMBAL  "),
    cmd_value("CLOCK", 1),
    cmd_value("LW0", 2).starts_inactive(),
    cmd_value("LW1", 3).starts_inactive(),
    cmd_value("IW0", 4).starts_inactive(),
    cmd_value("IW1", 5).starts_inactive(),
    cmd_value("IW2", 6).starts_inactive(),
    cmd_value("IW3", 7).starts_inactive(),
    cmd_value("MCKO", 8).starts_inactive(),
    cmd_value("IAC1", 9).starts_inactive(),
    cmd_value("IAC2", 10).starts_inactive(),
    cmd_value("IAC3", 11).starts_inactive(),
    cmd_value("IAC4", 12).starts_inactive(),
    cmd_value("DAC1", 13).starts_inactive(),
    cmd_value("DAC2", 14).starts_inactive(),
    cmd_value("DCNT1", 15).starts_inactive(),
    cmd_value("DCNT2", 16).starts_inactive(),
    cmd_value("MCKO", 17).starts_inactive(),
    cmd_value({"C", "CLOCK"}, 18).starts_inactive().no_softkey(),
    cmd_value("DMA1", 19).starts_inactive(),
    cmd_value("DMA2", 20).starts_inactive(),
    cmd_end(),
};

void counter_enable_sources() {
    const int variant = counters().trace_port_variant ? counters().trace_port_variant() : 0;
    for (int i = 0; i <= 20; ++i) cmd_table_set_invalid_at(probe_source_keywords, i, counter_source_active(variant, i) ? 0 : 1);
}

void show_source() {
    const counter_record& c = counter_of(cc_debugger);
    msg_show_command_info((std::string("select: ") + counter_source_row_of(c.source).name).c_str());
}

void select_debugger(const cmd_call&) {
    if (previewing()) show_source();
    args_need_keyword(counter_emulator_variant() ? emulator_source_keywords : probe_source_keywords);
    const int index = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    counter_select_source(index);
    show_source();
}

// --- the tables ---------------------------------------------------------------------------

template <int C>
struct copy_tables {
    static constexpr cmd_handler select = C == cc_qsl ? select_none
                                          : C == cc_sx ? select_sx
                                          : C == cc_vor ? select_vor
                                                        : select_debugger;
    static constexpr bool profile = C == cc_sx || C == cc_vor;
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command("VIEW", view_cmd, "emu:c.").param(C).no_softkey().starts_locked(),
        cmd_command({"S", "SELECT"}, select, "emu:c.s").param(C),
        cmd_command({"M", "MODE"}, mode_cmd, "emu:c.m").param(C).starts_locked(),
        cmd_command({"G", "GATE"}, gate_cmd, "emu:c.g").param(C).starts_locked(),
        cmd_command("GO", go_cmd, "emu:c.go").param(C).starts_locked(),
        cmd_command({"I", "INIT"}, init_cmd, "emu:c.i").param(C).starts_locked(),
        cmd_command({"AI", "AUTOINIT"}, autoinit_cmd, "emu:c.ai").param(C).starts_locked(),
        cmd_command("OUT", out_cmd, "emu:c.out").param(C).starts_locked(),
        profile ? cmd_command({"PRO", "PROFILE"}, profile_cmd, "emu:c.pro").param(C).starts_locked()
                : cmd_command({"PRO", "PROFILE"}, profile_cmd, "emu:c.pro").param(C).starts_inactive(),
        cmd_command({"RES", "RESET"}, reset_cmd, "emu:c.res").param(C).starts_locked(),
        cmd_end(),
    };
    // Unlocks the group when the counter is there, then runs the sub-command.
    static void root(const cmd_call&) {
        if (C == cc_debugger) counter_enable_sources();
        cmd_table_set_locked_all(rows, counter_present_now(C) ? 0 : 1);
        // SELECT stays usable (it also chooses what another copy counts).
        cmd_table_set_locked(rows, "SELECT", 0);
        cmd_record_dispatch(rows);
    }
};

constexpr const char* group_topic(int c) {
    return c == cc_qsl ? "qsl:c" : c == cc_sx ? "sx:c" : c == cc_vor ? "vor:c" : "emu:c";
}

template <int C>
constexpr command_record group_record() {
    command_record r = cmd_group({"C", "COUNT"}, copy_tables<C>::rows, group_topic(C)).calls(copy_tables<C>::root);
    // Only the stimulus generator had the group before: the other devices'
    // top softkey lines stay as they were, and the group is typed there.
    return C == cc_vor ? r : r.no_softkey();
}

}  // namespace

const command_record counter_qsl_group[] = {group_record<cc_qsl>(), cmd_end()};
const command_record counter_sx_group[] = {group_record<cc_sx>(), cmd_end()};
const command_record counter_vor_group[] = {group_record<cc_vor>(), cmd_end()};
const command_record counter_debugger_group[] = {group_record<cc_debugger>(), cmd_end()};

const command_record* counter_table(int copy) {
    switch (copy) {
    case cc_qsl: return copy_tables<cc_qsl>::rows;
    case cc_sx: return copy_tables<cc_sx>::rows;
    case cc_vor: return copy_tables<cc_vor>::rows;
    default: return copy_tables<cc_debugger>::rows;
    }
}

void counter_set_sx_select(cmd_handler h) { counters().sx_select = h; }

void counter_in_profile_command(const cmd_call&) {
    std::vector<int> lines;
    while (lines.size() < 3) {
        const int l = vor_parse_input_line();
        if (l < 0) break;
        lines.push_back(l);
    }
    if (lines.empty()) raise_syntax_error_at_element();
    bool autoscale = true;
    const uint32_t factor = chart_arguments(&autoscale);
    if (args_end() == exec_preview) return;
    profile_chart c;
    c.channels.resize(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        c.channels[k].line = lines[k];
        c.channels[k].name = "I" + std::to_string(lines[k]);
    }
    profile_start(c, pk_analog, factor, autoscale, time_us());
    open_chart(std::move(c));
}

void counter_fn_value_qsl(expr_value* r, void* const*) { r->i = counter_value_function(cc_qsl); }
void counter_fn_level_qsl(expr_value* r, void* const*) { r->i = counter_level_function(cc_qsl); }
void counter_fn_value_vor(expr_value* r, void* const*) { r->i = counter_value_function(cc_vor); }
void counter_fn_level_vor(expr_value* r, void* const*) { r->i = counter_level_function(cc_vor); }
void counter_fn_value_debugger(expr_value* r, void* const*) { r->i = counter_value_function(cc_debugger); }
void counter_fn_level_debugger(expr_value* r, void* const*) { r->i = counter_level_function(cc_debugger); }

void counter_store_item(int copy) {
    for (const std::string& line : counter_store_lines(copy)) {
        if (line.empty()) store_write_empty();
        else store_write_line(line);
    }
}

}  // namespace ksx

// TIMING, CHART and DRAW of every trace source: argument and option
// parsing, the option settings they leave, and opening the chart window.
#include <algorithm>
#include <memory>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/services.h"
#include "core/timing.h"
#include "expr/host_queries.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/local_menu.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "trace/channel_parse.h"
#include "trace/trace_methods.h"
#include "trace/port/port_commands.h"
#include "traceview/chart/tchart_window.h"
#include "debug/debugger_state.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_columns.h"
#include "traceview/statistic/tstat_config_dialog.h"
#include "traceview/statistic/tstat_symbol.h"
#include "traceview/eval/teval_var.h"
#include "trace/trace_tracking.h"

namespace ksx {

namespace {

// The defaults of the neighbours' services: the system's zero time (ZERO)
// and the tracking time that TRACK.TIME() reports.
int64_t system_zero_default(void*) {
    // Without an installed zero_point service the system zero is time 0.
    const status_services& st = services().status;
    return st.zero_point ? st.zero_point() : 0;
}
void publish_track_default(void*, int64_t time, int64_t start, int64_t end) {
    // Sets the track time before its window. With cross-tracking on, a time that differs from the
    // current one is also sent to the peer.
    trace_set_track_time(time);
    trace_set_track_window(start, end);
}

// The chart windows' states (the window record's private area holds a
// pointer into the registry), the settings the commands leave for the
// window they open, the neighbours' services and the mouse press.
struct tchart_module {
    // Owns the states. They are held by pointer so that a state keeps its address when the vector
    // grows, because the window records and the evaluation point into it.
    std::vector<std::unique_ptr<chart_window_state>> windows;
    // One set for the whole module: the options of a command write it and tchart_open_window reads
    // it, so nothing may reset it between the two.
    tchart_option_settings settings;
    tchart_view_services services = [] {
        tchart_view_services sv;
        sv.system_zero_time = system_zero_default;
        sv.publish_track = publish_track_default;
        return sv;
    }();
    tchart_press_memory press;
};
tchart_module g_tchart_commands;

std::vector<std::unique_ptr<chart_window_state>>& registry() { return g_tchart_commands.windows; }

// --- the option table -----------------------------------------------------------------------

enum tchart_option : uint32_t {
    // The values serve as bit numbers in the accepted-option mask. The last one, to_zoomtrack, is
    // 32, which is why that mask has 64 bits.
    to_file = 1, to_ht, to_flow, to_bus, to_cts,
    to_recscale, to_timescale, to_timezero, to_timeref,
    to_fill, to_fillfirst, to_decode,
    to_points, to_vector, to_steps, to_impulses, to_minmax, to_color,
    to_log, to_first, to_atoa, to_atob, to_btoa, to_btob,
    to_filter, to_filter_a, to_filter_b, to_incremental, to_full, to_sort, to_track, to_zoomtrack,
};

// The rows are macros because the same entries are expanded into two constant tables, with and
// without the draw styles between head and tail.
#define TCHART_OPTION_ROWS_HEAD                                                                          \
    cmd_value({"FILE", "FILE"}, to_file), cmd_value({"HT", "HT"}, to_ht), cmd_value({"FT", "FLOWTRACE"}, to_flow), \
        cmd_value({"BT", "BUSTRACE"}, to_bus), cmd_value({"CTS", "CTS"}, to_cts).no_softkey(),                \
        cmd_value({"RS", "RECSCALE"}, to_recscale), cmd_value({"TS", "TIMESCALE"}, to_timescale),             \
        cmd_value({"TZ", "TIMEZERO"}, to_timezero), cmd_value({"TREF", "TIMEREF"}, to_timeref),               \
        cmd_value({"FILL", "FILL"}, to_fill), cmd_value({"FF", "FILLFIRST"}, to_fillfirst),                   \
        cmd_value({"DECODE", "DECODE"}, to_decode)
#define TCHART_OPTION_ROWS_STYLE                                                                          \
    cmd_value({"P", "POINTS"}, to_points), cmd_value({"V", "VECTOR"}, to_vector),                         \
        cmd_value({"S", "STEPS"}, to_steps), cmd_value({"I", "IMPULSES"}, to_impulses),                   \
        cmd_value({"MM", "MINMAX"}, to_minmax), cmd_value({"C", "COLOR"}, to_color)
#define TCHART_OPTION_ROWS_TAIL                                                                           \
    cmd_value({"LOG", "LOG"}, to_log), cmd_value({"FIRST", "FIRST"}, to_first),                           \
        cmd_value({"ATOA", "ATOA"}, to_atoa), cmd_value({"ATOB", "ATOB"}, to_atob),                       \
        cmd_value({"BTOA", "BTOA"}, to_btoa), cmd_value({"BTOB", "BTOB"}, to_btob),                       \
        cmd_value({"F", "FILTER"}, to_filter), cmd_value({"FA", "FILTERA"}, to_filter_a),                 \
        cmd_value({"FB", "FILTERB"}, to_filter_b), cmd_value({"INC", "INCREMENTAL"}, to_incremental),     \
        cmd_value({"FULL", "FULL"}, to_full), cmd_value({"S", "SORT"}, to_sort),                          \
        cmd_value({"T", "TRACK"}, to_track), cmd_value({"ZT", "ZOOMTRACK"}, to_zoomtrack)

// The whole table (the kinds that take the DRAW styles: "S" is Steps) and
// the table without the styles (there "S" is Sort).
constexpr command_record options_with_styles[] = {
    cmd_header(), TCHART_OPTION_ROWS_HEAD, TCHART_OPTION_ROWS_STYLE, TCHART_OPTION_ROWS_TAIL, cmd_end(),
};
constexpr command_record options_without_styles[] = {
    cmd_header(), TCHART_OPTION_ROWS_HEAD, TCHART_OPTION_ROWS_TAIL, cmd_end(),
};

// The shift is done in 64 bits; bit(to_zoomtrack) would not fit into 32.
constexpr uint64_t bit(tchart_option o) { return uint64_t(1) << o; }

// The options a command accepts.
uint64_t accepted_options(uint32_t kind) {
    // Starts from what TIMING takes (kind 0: sources, time scales and tracking) and adds options
    // by kind. An option that is in the table but not in this mask is rejected by parse_options,
    // so a new option needs an entry in both places.
    const uint64_t source = bit(to_file) | bit(to_ht) | bit(to_flow) | bit(to_bus);
    const uint64_t scale = bit(to_recscale) | bit(to_timescale) | bit(to_timezero) | bit(to_timeref);
    const uint64_t track = bit(to_track) | bit(to_zoomtrack);
    if (kind == 0) return source | scale | track;
    uint64_t a = source | scale | track | bit(to_sort) | bit(to_cts);
    if (kind == tck_protocol_draw) a &= ~bit(to_cts);
    // INCREMENTAL and FULL control how a chart's evaluation runs, so the draw kinds do not offer
    // them.
    if (!(kind & tck_draw_kind)) a |= bit(to_incremental) | bit(to_full);
    if (kind == tck_var_state) a |= bit(to_fill) | bit(to_fillfirst) | bit(to_decode) | bit(to_filter);
    if (kind == tck_draw)
        a |= bit(to_points) | bit(to_vector) | bit(to_steps) | bit(to_impulses) | bit(to_minmax) | bit(to_color) |
             bit(to_log) | bit(to_first) | bit(to_filter);
    if (kind == tck_rate || kind == tck_distance || (!(kind & tck_draw_kind) && (kind & 0xF) == 8))
        a |= bit(to_filter);
    if (kind == tck_duration)
        a |= bit(to_atoa) | bit(to_atob) | bit(to_btoa) | bit(to_btob) | bit(to_filter) | bit(to_filter_a);
    if (kind == tck_protocol_draw) a |= bit(to_vector) | bit(to_steps) | bit(to_log);
    return a;
}

// Decides which table is used, and with it whether the short form S means STEPS or SORT.
bool takes_styles(uint32_t kind) { return kind == tck_draw || kind == tck_protocol_draw; }

void parse_sort(tchart_option_settings& s) {
    const tchart_sort_request r = tchart_parse_sort(false);
    s.sort_criterion = r.criterion;
    s.sort_scope = r.scope;
}

// Empties the list first, so a second FILTER option replaces the first instead of adding to it.
// The items are read against the current source, even if an option picks another one for the
// window.
void parse_filter(trace_store& t, trace_item_list& out) {
    out = trace_item_list{};
    parse_trace_list_items(t.channels, trace_cell_source(t, tc_current), 0, tip_search, out, 20);
}

// Takes options as long as a slash follows and writes them into the shared settings. The options
// are applied in the order typed, so of two that set the same field, such as HT and FLOWTRACE, the
// later one counts.
void parse_options(trace_store& t, uint32_t kind) {
    tchart_option_settings& s = g_tchart_commands.settings;
    const command_record* table = takes_styles(kind) ? options_with_styles : options_without_styles;
    const uint64_t accepted = accepted_options(kind);
    while (skip_blanks() == '/') {
        ++interp().scan;
        // An option of the table that this command does not take is an
        // invalid command, not an unknown keyword.
        if (!args_try_keyword(table)) {
            // Searches the larger table to tell the two errors apart: a word that is in neither
            // table fails here as an unknown keyword, one that is known but not for this kind goes
            // on to the line below.
            args_need_keyword(options_with_styles);
            raise_cmd_error_at_element("##cbf_invcomm");
        }
        const auto o = tchart_option(cmd_last_match()->value);
        if (!(accepted & bit(o))) raise_cmd_error_at_element("##cbf_invcomm");
        switch (o) {
            // FILE sets a flag besides the cell, which the window keeps as its file_source.
            case to_file: s.cell = tc_secondary, s.file = true; break;
            case to_ht: s.cell = tc_ht; break;
            case to_flow: s.cell = tc_flow; break;
            case to_bus: s.cell = tc_primary; break;
            case to_cts: tchart_opt_cts(s); break;
            case to_recscale: tchart_opt_time_mode(s, 0); break;
            case to_timescale: tchart_opt_time_mode(s, 1); break;
            case to_timezero: tchart_opt_time_mode(s, 2); break;
            case to_timeref: tchart_opt_time_mode(s, 3); break;
            case to_fill: tchart_opt_fill(s, 1); break;
            case to_fillfirst: tchart_opt_fill(s, 2); break;
            case to_decode: tchart_opt_decode(s); break;
            case to_points: tchart_opt_style(s, tds_points); break;
            case to_vector: tchart_opt_style(s, tds_vector); break;
            case to_steps: tchart_opt_style(s, tds_steps); break;
            case to_impulses: tchart_opt_style(s, tds_impulses); break;
            case to_minmax: tchart_opt_style(s, tds_minmax); break;
            case to_color: tchart_opt_style(s, tds_color); break;
            case to_log: tchart_opt_log(s); break;
            case to_first: {
                // The value is taken according to its type: an address contributes its offset, a
                // number is cut to 32 bits. It later becomes the base for value alignment.
                const uint32_t type = args_value_checked(tm_address | tm_integer | tm_hex);
                s.first_value = type == tm_address ? par_result().value.adr.offset : uint32_t(args_value_number());
                break;
            }
            case to_atoa: tchart_opt_duration(s, 0); break;
            case to_atob: tchart_opt_duration(s, 1); break;
            case to_btoa: tchart_opt_duration(s, 2); break;
            case to_btob: tchart_opt_duration(s, 3); break;
            // FILTER and FILTERA are the same setting and overwrite each other.
            case to_filter:
            case to_filter_a: parse_filter(t, s.filter_a); break;
            case to_filter_b: parse_filter(t, s.filter_b); break;
            case to_incremental: tchart_opt_incremental(s, 1); break;
            case to_full: tchart_opt_incremental(s, 0); break;
            case to_sort: parse_sort(s); break;
            case to_track: tchart_opt_track(s); break;
            case to_zoomtrack: tchart_opt_zoomtrack(s); break;
        }
    }
}

// A scale value of the item parser as an fp_value (to 2^-20).
fp_value fp_from_double_approx(double d) {
    // Scales the number to an integer with 20 fraction bits, 0.5 becoming 524288; the cast cuts
    // off finer digits.
    const int64_t scaled = int64_t(d * 1048576.0);
    return fp_div(fp_from_i64(1048576), fp_from_i64(scaled));
}

// The record argument of the CHART kinds: a record or a range of records.
void parse_record_argument(trace_item_arguments& a) {
    // With no argument, or with an option next, the caller's defaults in `a` stay as they are.
    const char ch = skip_blanks();
    if (!ch || ch == '/') return;
    const uint32_t type = args_value_checked(tm_range | tm_integer | tm_hex | tm_empty);
    const expr_result& r = par_result();
    // A range sets both ends, a single number just the first record, and an empty argument changes
    // nothing.
    if (type == tm_range && r.value.r.elnumber >= 2) {
        a.first = int32_t(int64_t(r.value.r.elemente[0]));
        a.last = int32_t(int64_t(r.value.r.elemente[1]));
    } else if (type != tm_empty) {
        a.first = int32_t(args_value_number());
    }
    const char next = skip_blanks();
    // An optional second argument gives the time scale, again left alone when empty.
    if (next && next != '/') {
        const uint32_t t = args_value_checked(tm_time | tm_integer | tm_empty);
        if (t != tm_empty) a.time_scale = par_result().value.i;
    }
}

}  // namespace

// --- settings and option handlers --------------------------------------------------------------------

tchart_option_settings& tchart_settings() { return g_tchart_commands.settings; }
const tchart_view_services& tchart_window_services() { return g_tchart_commands.services; }
void tchart_install_window_services(const tchart_view_services& sv) { g_tchart_commands.services = sv; }
tchart_press_memory& tchart_press() { return g_tchart_commands.press; }
// Destroys the states but does not touch the window records that point to them, so no chart window
// may be used through its old record after this. The installed services are kept.
void tchart_window_reset() {
    g_tchart_commands.windows.clear();
    g_tchart_commands.settings = tchart_option_settings{};
    g_tchart_commands.press = tchart_press_memory{};
}

// Resets the settings for TIMING except the decode values, which are saved across the reset. That
// includes the source cell, the filters and the CTS setting of the command before.
void tchart_settings_timing_defaults(tchart_option_settings& s) {
    const auto decode = std::to_array(s.decode);
    s = tchart_option_settings{};
    std::copy(decode.begin(), decode.end(), s.decode);
    s.time_mode = tcm_time;
    s.draw_style = tds_points;
    s.incremental = 0;
}

// Resets the settings for CHART and DRAW. Unlike TIMING it clears the decode values and keeps the
// CTS setting and the cache selector, which is why the commands that want to start without CTS set
// it to 0 before they come here. The duration kind starts as 1, A to B, for the duration chart and
// as -1, no pair, for the others.
void tchart_settings_chart_defaults(tchart_option_settings& s, uint32_t kind) {
    const int32_t cts = s.cts_setting, selector = s.cache_selector;
    s = tchart_option_settings{};
    s.cts_setting = cts;
    s.cache_selector = selector;
    s.time_mode = tcm_time;
    s.draw_style = tds_vector;
    s.incremental = 1;
    s.duration_kind = kind == tck_duration ? 1 : -1;
    for (uint64_t& d : s.decode) d = tchart_decode_unset;
}

void tchart_opt_time_mode(tchart_option_settings& s, int32_t p) { s.time_mode = p; }
// The bits add up: 1 for FILL, 2 for FILLFIRST and 4 for DECODE. The value painter repeats its
// text for either of the first two.
void tchart_opt_fill(tchart_option_settings& s, int32_t p) { s.fill |= p; }
// COLOR is added to the style, while the other styles replace it as a whole. STEPS followed by
// COLOR keeps both, COLOR followed by STEPS loses the colour.
void tchart_opt_style(tchart_option_settings& s, int32_t p) {
    if (p == tds_color)
        s.draw_style |= tds_color;
    else
        s.draw_style = p;
}
void tchart_opt_duration(tchart_option_settings& s, int32_t p) { s.duration_kind = p; }
void tchart_opt_incremental(tchart_option_settings& s, int32_t p) { s.incremental = p; }
void tchart_opt_track(tchart_option_settings& s) { s.track = 1; }
// Writes the same field as TRACK, so the later of the two options decides.
void tchart_opt_zoomtrack(tchart_option_settings& s) { s.track = 5; }
void tchart_opt_log(tchart_option_settings& s) { s.log = 1; }
void tchart_opt_cts(tchart_option_settings& s) { s.cts_setting = 1; }
// Reads up to seven values and stops at the end, at the next option or at an empty value; places
// not typed keep what they had. The place is the colour code: after DECODE 0 1 the value 0 matches
// place 0 and is left blank, the value 1 is drawn with code 1, and values without a match are
// drawn solid.
void tchart_opt_decode(tchart_option_settings& s) {
    for (int i = 0; i < 7; ++i) {
        const char ch = skip_blanks();
        if (!ch || ch == '/') break;
        const uint32_t type = args_value_prompted("<cycles> ", 0);
        if (type == tm_empty) break;
        s.decode[i] = uint64_t(args_value_number());
    }
    s.fill |= 4;
}

// --- window ------------------------------------------------------------------------------------------

chart_window_state* tchart_of(window_record* w) {
    // A window counts as a chart when its draw callback is tchart_paint, since the private area of
    // another window type holds something else. The result is also null once close_window has
    // cleared the pointer, so callers have to test it.
    if (!w || !w->priv || w->on_draw != tchart_paint) return nullptr;
    return *static_cast<chart_window_state**>(w->priv);
}

namespace {

// The current window if it is a chart, else null. The buttons and menu items below go through it
// because their command call does not carry the window.
window_record* current_chart() { return tchart_of(windows().current) ? windows().current : nullptr; }

void zoom_in_button(const cmd_call&) {
    // The direction is -1 for zooming in and 1 for zooming out.
    if (window_record* w = current_chart()) tchart_zoom_press(w, -1);
}
void zoom_out_button(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_zoom_press(w, 1);
}
void zoom_full_button(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_zoom_full(w);
}
void value_in_button(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_value_zoom_in(w);
}
void value_out_button(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_value_zoom_out(w);
}
void value_full_button(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_value_zoom_full(w);
}
void setup_button(const cmd_call&) {
    window_record* w = current_chart();
    chart_window_state* c = tchart_of(w);
    // Setup runs the command group named after the kind of the window's source; a chart without a
    // source does nothing.
    if (c && c->source_slot) cmd_execute_in_window_device(source_command_group_name(c->source_slot->kind));
}

// Config: the sort settings of a chart's entries in the Config window.
void config_button(const cmd_call&) {
    window_record* w = current_chart();
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // The request points at the window's own evaluation, so what the Config window changes applies
    // to this chart.
    tstat_config_request r;
    r.window = w;
    r.eval = &c->eval;
    r.chart = true;
    tstat_config_open(r);
}

void zoom_window_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_zoom_window(w);
}
void measure_item(const cmd_call&) {
    window_record* w = current_chart();
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // The command text is built first, then the windows are marked as changed and the command is
    // run. An empty text means there is nothing to measure.
    const std::string t = tchart_measure_text(w);
    win_mark_all_changed();
    if (!t.empty()) cmd_execute_in_window_device(t.c_str());
}
void cycles_item(const cmd_call&) {
    window_record* w = current_chart();
    const std::string t = tchart_cycles_text(w);
    win_mark_all_changed();
    if (!t.empty()) cmd_execute_in_window_device(t.c_str());
}
void set_ref_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_set_mark(w, 0);
}
void set_zero_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_set_mark(w, 1);
}
void bookmark_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_set_mark(w, 2);
}
void cts_item(const cmd_call&) {
    window_record* w = current_chart();
    if (chart_window_state* c = tchart_of(w)) {
        // Setting CTS gives up a pending Zoom Window selection before the command text is built.
        c->zoom_window_pending = 0;
        const std::string t = tchart_cts_text(w);
        if (!t.empty()) cmd_execute_in_window_device(t.c_str());
    }
}
void view_item(const cmd_call&) {
    // The last argument picks the kind of window: 0 for View, 1 for List and 2 for Timing.
    if (window_record* w = current_chart()) tchart_show_record(w, 0);
}
void list_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_show_record(w, 1);
}
void timing_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_show_record(w, 2);
}

// chart_menu_state finds entries by their full text, icon name included, so a changed text has to
// be changed there too.
constexpr command_record chart_menu_table[] = {
    cmd_header(),
    cmd_menu("[:zoomin]Zoom Window", "", zoom_window_item),
    cmd_menu("[:ameasure]Measure", "", measure_item),
    cmd_menu("[:ameasure]Cycles", "", cycles_item),
    cmd_menu_separator(),
    cmd_menu("[:setref]Set Ref", "", set_ref_item),
    cmd_menu("[:setzero]Set Zero", "", set_zero_item),
    cmd_menu("[:abookmark]Toggle Bookmark", "", bookmark_item),
    cmd_menu("[:cts]Set CTS", "", cts_item),
    cmd_menu_separator(),
    cmd_menu("[:aview]View", "", view_item),
    cmd_menu("[:alist]List", "", list_item),
    cmd_menu("[:atiming]Timing", "", timing_item),
    cmd_end(),
};

// Measure and Cycles need a pending Zoom Window and the right kind of
// window; Measure a TIMING window, Cycles a CHART window.
uint32_t chart_menu_state(window_record* w, const command_record& r) {
    // Greys Measure and Cycles according to the window. A DRAW window has a draw mode and chart
    // kind 0, so it fulfils neither condition and both stay grey.
    const chart_window_state* c = tchart_of(w);
    if (!c) return local_menu_declared_state(w, r);
    const std::string name = r.abbrev ? r.abbrev : "";
    if (name == "[:zoomin]Zoom Window") return local_menu_declared_state(w, r);
    if (name == "[:ameasure]Measure")
        return c->zoom_window_pending && c->draw_mode == 0 && c->chart_kind == 0 ? 0 : lm_greyed;
    if (name == "[:ameasure]Cycles") return c->zoom_window_pending && c->chart_kind != 0 ? 0 : lm_greyed;
    return local_menu_declared_state(w, r);
}

constexpr local_menu_tables chart_menu{{chart_menu_table, chart_menu_state}, {}, nullptr};

// The channel menus over a line of the label column: the line's channel
// of a live recording.
void run_text(const std::string& t) {
    // The builders return an empty text when a command does not apply to the line, and then
    // nothing is run.
    if (!t.empty()) cmd_execute_in_window_device(t.c_str());
}
void change_name_item(const cmd_call&) {
    window_record* w = current_chart();
    if (!w) return;
    win_mark_all_changed();
    run_text(tchart_change_name_text(w));
}
void remove_channel_item(const cmd_call&) {
    if (window_record* w = current_chart()) tchart_remove_line(w);
}
void measure_channel_item(const cmd_call&) {
    window_record* w = current_chart();
    if (!w) return;
    win_mark_all_changed();
    run_text(tchart_measure_channel_text(w));
}
// Count: the channel becomes the probe's counted channel, then the
// counter window shows it.
void count_item(const cmd_call&) {
    window_record* w = current_chart();
    if (!w) return;
    // An empty text means the channel cannot be counted, so the counter window is not opened
    // either.
    const std::string t = tchart_count_text(w);
    if (t.empty()) return;
    run_text(t);
    run_text("Count");
}
// One handler serves the five trigger entries; the parameter of the menu row, 0 to 4, tells them
// apart.
void trigger_item(const cmd_call& call) {
    if (window_record* w = current_chart()) run_text(tchart_trigger_text(w, int(call.rec.value)));
}

// The trigger parameters 0 to 3 are compared with the probe's setting in probe_channel_menu_state,
// and 4 stands for no trigger, so the numbers must agree with what the channel_trigger service
// returns.
constexpr command_record probe_channel_menu_table[] = {
    cmd_header(),
    cmd_menu("[:namenew]Change Name", "", change_name_item),
    cmd_menu("[:remove]Remove Channel", "", remove_channel_item),
    cmd_menu("[:compound]Count", "", count_item),
    cmd_menu("[:ameasure]Measure", "", measure_channel_item),
    cmd_menu_separator(),
    cmd_menu("[:STATICLOW]Low", "", trigger_item).param(0),
    cmd_menu("[:STATICHIGH]High", "", trigger_item).param(1),
    cmd_menu("[:FALLINGEDGE]Falling", "", trigger_item).param(2),
    cmd_menu("[:RISINGEDGE]Rising", "", trigger_item).param(3),
    cmd_menu("No Trigger", "", trigger_item).param(4),
    cmd_end(),
};
// The PORT analyser's menu adds Select: a derived channel (not a line,
// those are always recorded) joins the recorded channels.
void select_channel_item(const cmd_call&) {
    window_record* w = current_chart();
    chart_window_state* c = w ? tchart_of(w) : nullptr;
    // The selected line can be stale or missing, so it is checked against the line count before it
    // indexes the channels.
    if (!c || !c->store || c->selected_line < 0 || c->selected_line >= c->line_count) return;
    win_mark_all_changed();
    port_select_channel(*c->store, c->line_channel[size_t(c->selected_line)].key);
}
constexpr command_record port_channel_menu_table[] = {
    cmd_header(),
    cmd_menu("[:namenew]Change Name", "", change_name_item),
    cmd_menu("[:remove]Remove Channel", "", remove_channel_item),
    cmd_menu("Select", "", select_channel_item),
    cmd_menu("[:compound]Count", "", count_item),
    cmd_menu("[:ameasure]Measure", "", measure_channel_item),
    cmd_menu_separator(),
    cmd_menu("[:STATICLOW]Low", "", trigger_item).param(0),
    cmd_menu("[:STATICHIGH]High", "", trigger_item).param(1),
    cmd_menu("[:FALLINGEDGE]Falling", "", trigger_item).param(2),
    cmd_menu("[:RISINGEDGE]Rising", "", trigger_item).param(3),
    cmd_menu("No Trigger", "", trigger_item).param(4),
    cmd_end(),
};
// The short menu for live sources that have neither counter nor trigger entries here.
constexpr command_record channel_menu_table[] = {
    cmd_header(),
    cmd_menu("[:remove]Remove Channel", "", remove_channel_item),
    cmd_menu("[:ameasure]Measure", "", measure_channel_item),
    cmd_end(),
};

// A bus or word channel (with a size) offers nothing of the probe's menu;
// a one-bit channel its commands, Count and the triggers where the probe
// has its counter and trigger commands.
uint32_t probe_channel_menu_state(window_record* w, const command_record& r) {
    // Shared by the probe and the PORT menu. The tests go from the general to the special: no
    // valid line, rows that are not menu entries, channels with a size, and then the single
    // handlers. Entries are recognised by their handler, so a text can be changed freely here.
    const chart_window_state* c = tchart_of(w);
    if (!c || c->selected_line < 0 || c->selected_line >= c->line_count) return lm_greyed;
    if ((r.declared & 0x1F) != ck_menu) return local_menu_declared_state(w, r);
    if (c->line_channel[size_t(c->selected_line)].size != 0) return lm_greyed;
    // Asking for the No Trigger command shows whether the source has such commands at all; an
    // empty text greys Count and the triggers.
    const bool probe_commands = !tchart_trigger_text(w, 4).empty();
    if (!probe_commands && (r.handler == count_item || r.handler == trigger_item)) return lm_greyed;
    // The counted channel's Count is checked.
    if (r.handler == count_item) {
        const tchart_view_services& sv = tchart_window_services();
        const trace_source* s = c->source_slot;
        const bool on = sv.channel_counted && s && sv.channel_counted(sv.ctx, *s, c->line_channel[size_t(c->selected_line)]);
        return local_menu_declared_state(w, r) | (on ? lm_checked : 0);
    }
    // The channel's trigger setting is checked (No Trigger for none).
    if (r.handler == trigger_item) {
        const tchart_view_services& sv = tchart_window_services();
        const trace_source* s = c->source_slot;
        // Without the service the setting counts as 5. Anything from 4 up checks No Trigger, while
        // the values 0 to 3 check the row with the same parameter.
        const int setting = sv.channel_trigger && s ? sv.channel_trigger(sv.ctx, *s, c->line_channel[size_t(c->selected_line)]) : 5;
        const bool on = r.value < 4 ? setting == int(r.value) : setting >= 4;
        return local_menu_declared_state(w, r) | (on ? lm_checked : 0);
    }
    // Select: checked on a derived channel already recorded, grey on the
    // lines (always recorded) and where no derived channel can be added.
    if (r.handler == select_channel_item) {
        const int64_t key = c->line_channel[size_t(c->selected_line)].key;
        // Three outcomes: a channel already recorded is checked, one that can be added has its
        // normal state, and the rest are grey.
        if (c->store && port_select_selected(*c->store, key)) return local_menu_declared_state(w, r) | lm_checked;
        return c->store && port_select_available(*c->store, key) ? local_menu_declared_state(w, r) : lm_greyed;
    }
    return local_menu_declared_state(w, r);
}
uint32_t channel_menu_state(window_record* w, const command_record& r) {
    // Needs just a valid selected line; its two commands do not depend on the channel's size.
    const chart_window_state* c = tchart_of(w);
    if (!c || c->selected_line < 0 || c->selected_line >= c->line_count) return lm_greyed;
    return local_menu_declared_state(w, r);
}

constexpr local_menu_tables probe_channel_menu{{probe_channel_menu_table, probe_channel_menu_state}, {}, nullptr};
// Uses the probe's state function, which also handles Select.
constexpr local_menu_tables port_channel_menu{{port_channel_menu_table, probe_channel_menu_state}, {}, nullptr};
constexpr local_menu_tables channel_menu{{channel_menu_table, channel_menu_state}, {}, nullptr};

// The tool bar of TIMING windows; without Config, because their lines are channels and not sorted
// entries.
constexpr command_record lines_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:zoomin]In", "", zoom_in_button),
    cmd_menu("[:zoomout]Out", "", zoom_out_button),
    cmd_menu("[:zoomall]Full", "", zoom_full_button),
    cmd_end(),
};
// The CHART kinds, whose entries the Config window sorts.
constexpr command_record chart_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:wconfig]Config...", "", config_button),
    cmd_menu("[:zoomin]In", "", zoom_in_button),
    cmd_menu("[:zoomout]Out", "", zoom_out_button),
    cmd_menu("[:zoomall]Full", "", zoom_full_button),
    cmd_end(),
};
// Draw windows have a value axis as well, so a second set of zoom buttons works on it.
constexpr command_record draw_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:zoomin]In", "", zoom_in_button),
    cmd_menu("[:zoomout]Out", "", zoom_out_button),
    cmd_menu("[:zoomall]Full", "", zoom_full_button),
    cmd_menu("[:zoomin]Value In", "", value_in_button),
    cmd_menu("[:zoomout]Value Out", "", value_out_button),
    cmd_menu("[:zoomall]Value Full", "", value_full_button),
    cmd_end(),
};

void close_window(window_record* w) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    // The order matters: tchart_close still finds the state through the window, then the pointer
    // is cleared so that tchart_of gives null, and last the registry frees the state.
    tchart_close(w);
    *static_cast<chart_window_state**>(w->priv) = nullptr;
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [c](const auto& p) { return p.get() == c; }), r.end());
}

// Status line callback: the text is built by the chart and written at the output position the
// caller has set.
void status_text(window_record* w) {
    const std::string t = tchart_status_text(w);
    out_text(t.data(), int(t.size()));
}

int scroll_callback(window_record* w) { return tchart_scroll(w); }

void write_header(window_record* w, const std::string& text) {
    win_select_region(region_whole);
    // Right-aligns the text with one blank column after it: with 17 fixed columns "line" starts at
    // 12. A longer text starts at 0. The row is filled with blanks first, so nothing of an earlier
    // header remains.
    const int x = std::max(0, w->fixed_cols - 1 - int(text.size()));
    out_position(0, 1);
    out_attribute(0xCC00);
    win_fill_cells(0xCC00 | ' ', w->fixed_cols);
    out_position(x, 1);
    out_attribute(0xCE00);
    out_text(text.data(), int(text.size()));
}

}  // namespace

// Puts the general chart menu in place first and swaps it for a channel menu only over the label
// column, on an existing line of a live source. It has to run again when the pointer moves,
// because the choice is stored in the window.
void tchart_choose_menu(window_record* w, bool label_column) {
    chart_window_state* c = tchart_of(w);
    if (!c) return;
    w->local_menu = &chart_menu;
    const trace_source* s = c->source_slot;
    if (!label_column || !s || !s->live || c->selected_line < 0 || c->selected_line >= c->line_count) return;
    // PORT gets the menu with Select, the three probe kinds the one without, and other live
    // sources the short one.
    switch (s->kind) {
        case tsk_port: w->local_menu = &port_channel_menu; break;
        case tsk_kordian:
        case tsk_probe:
        case tsk_dorvak: w->local_menu = &probe_channel_menu; break;
        default: w->local_menu = &channel_menu; break;
    }
}

// Copies scroll position, zoom and time origin from one chart to another, so a command that is
// edited again shows the same part. Settings such as time mode and style stay those of the new
// window. It does nothing unless both are charts with a state.
void tchart_take_view(window_record* new_w, window_record* old_w) {
    chart_window_state* a = tchart_of(new_w);
    chart_window_state* b = tchart_of(old_w);
    if (!a || !b) return;
    new_w->view.scroll_col = old_w->view.scroll_col;
    new_w->view.scroll_line = old_w->view.scroll_line;
    a->zoom_pending = b->zoom_pending;
    a->zoom_range_start = b->zoom_range_start;
    a->zoom_range_end = b->zoom_range_end;
    a->zoom_range_per_pixel = b->zoom_range_per_pixel;
    a->zoom_code = b->zoom_code;
    a->time_per_pixel = b->time_per_pixel;
    a->view_start = b->view_start;
    a->source_zero = b->source_zero;
    // The new window has been painted once with its own view by then, so it must be drawn again
    // completely.
    new_w->update_flags |= tcf_repaint_all | tcf_full_redraw;
}

// Builds a chart window from the request and the shared settings: window and state first, then the
// time range, the value axis, callbacks, header and evaluation, and a first paint at the end. The
// settings must have been filled by the option parser before. Returns null when no window could be
// opened.
window_record* tchart_open_window(trace_store& t, const tchart_open_request& r) {
    tchart_option_settings& s = g_tchart_commands.settings;
    trace_source* src = trace_cell_source(t, s.cell);
    // A source without times can only be shown by record number, whatever scale option was given.
    if (src && !tstat_source_has_time(t, *src)) s.time_mode = tcm_records;
    uint32_t kind = r.kind;
    int32_t draw_mode = 0;
    // Draw kinds carry their mode in the low byte. The kind is then set to 0, so chart_kind is 0
    // as well and the rest of the function treats window types by two values: draw_mode for the
    // draw kinds, chart_kind for charts, both 0 for TIMING.
    if (kind & tck_draw_kind) {
        draw_mode = int32_t(kind & 0xFF);
        if (draw_mode == 8) s.draw_style = tds_color;
        kind = 0;
    }
    const int32_t chart_kind = int32_t(kind & tck_chart_mask);
    // The family's label width and cell layout.
    const bool lines_mode = draw_mode == 0;
    // Charts have the widest label column because it shows entry names.
    const int label = chart_kind != 0 ? 25 : lines_mode ? 17 : 16;
    uint32_t flags = wo_reuse | wo_ext_attributes;
    if (lines_mode)
        flags |= wo_desc_bit20 | wo_graphic_small;
    else
        flags |= wo_desc_bit20 | wo_desc_bit21 | wo_graphic_big | ((s.draw_style & tds_color) ? wo_graphic_60 : 0u);
    // The private area has room for just a pointer; the state itself lives in the registry.
    window_record* w = win_open(flags, label, 2, 0, 2, sizeof(chart_window_state*));
    if (!w) return nullptr;
    // A chart window opened again in place lets its old state go (and with
    // it any evaluation it still owns).
    if (w->priv && *static_cast<chart_window_state**>(w->priv) && w->on_draw == tchart_paint) close_window(w);
    registry().push_back(std::make_unique<chart_window_state>());
    chart_window_state& c = *registry().back();
    *static_cast<chart_window_state**>(w->priv) = &c;
    c.store = &t;
    c.source_cell = s.cell;
    c.source_slot = src;
    c.file_source = s.file;
    c.time_mode = s.time_mode;
    c.draw_mode = draw_mode;
    c.draw_style = s.draw_style;
    c.chart_kind = chart_kind;
    for (const trace_list_item& it : r.items) {
        // An item made from a template contributes the template's channel, otherwise its own.
        const channel_record* templ = it.template_ ? it.template_ : &it;
        c.line_channel.push_back(*templ);
        // A channel with one of these flags makes the window read complete records instead of the
        // default parts.
        if ((templ->flags & 0x80000000u) || (templ->flags & 0x400)) c.read_flags = trf_all;
    }
    c.line_count = int32_t(c.line_channel.size());
    // Protocol windows get their lines from the protocol, limited to 1 to 16, in place of the
    // channel count. Context and owner are taken over together.
    if (r.protocol_context) {
        c.protocol_context = r.protocol_context;
        c.protocol_owner = r.protocol_owner;
        c.line_count = std::clamp(r.protocol_lines, 1, 16);
    }
    c.protocol_active = draw_mode == 7 || (kind & tck_protocol_form) ? 1 : 0;
    c.eval_step = r.eval_step;
    c.eval_owner = r.eval_owner;
    w->content_height = c.line_count;
    // The requested range.
    int64_t start = int64_t(ticks_ms()) * 12'800'000, end = start;
    bool usable = false;
    if (src && trace_source_state(*src) != tss_not_readable) {
        const int32_t first = trace_source_first(*src), last = trace_source_last(*src);
        // A range of its own is asked for only if the recording has at least two records, a first
        // record was given and the range is not simply the whole recording. time_of may still
        // withdraw this.
        usable = last > first && !(r.first == first && r.last == last) && r.first != trace_record_unset;
        if (src->refresh_times) src->refresh_times(*src);
        // Turns a record number into chart time. A record outside the recording, one that cannot
        // be read or one without a time gives the fallback and marks the range as not usable. In
        // record mode record 10 of a recording that starts at 4 becomes 6 * 256 = 1536, the scale
        // the painters use too.
        auto time_of = [&](int32_t n, int64_t outside) {
            trace_record rec;
            if (n < first || n > last) {
                usable = false;
                return outside;
            }
            if (trace_source_read(*src, n, rec, trf_all)) {
                usable = false;
                return outside;
            }
            if (c.time_mode == tcm_records) return int64_t(n - first) * 256;
            // A record without a time gives the range no end.
            if (!trace_time_valid(rec.time)) {
                usable = false;
                return outside;
            }
            return rec.time;
        };
        if (last >= first) {
            trace_record rf, rl;
            // A first or last record without a time counts as time 0.
            const auto time_or_zero = [](int64_t t) { return trace_time_valid(t) ? t : 0; };
            // The ends of the recording, needed as fallbacks for time_of and as the end of the
            // view when no last record was given.
            const int64_t t_first = c.time_mode == tcm_records ? 0
                                    : trace_source_read(*src, first, rf, trf_time_only) == 0 ? time_or_zero(rf.time) : 0;
            const int64_t t_last = c.time_mode == tcm_records ? int64_t(last - first) * 256
                                   : trace_source_read(*src, last, rl, trf_time_only) == 0 ? time_or_zero(rl.time) : 0;
            start = time_of(r.first, t_first);
            // A last record before the first one is ignored and the range runs to the end of the
            // recording.
            end = r.last != trace_record_unset && r.last >= r.first ? time_of(r.last, t_last) : t_last;
        }
    }
    // The value axis of the draw kinds.
    c.value_origin = fp_zero;
    // These modes draw computed quantities, so their axis is fixed here and does not depend on a
    // channel's format.
    if (draw_mode == 4 || draw_mode == 5 || draw_mode == 6) {
        c.value_format = 5, c.value_decimal = 1, c.value_bits = 24, c.value_shift = 8;
    } else if (draw_mode == 8) {
        c.line_count = 3;
        c.value_format = 0x101, c.value_decimal = 1, c.value_bits = 32, c.value_shift = 16;
        w->content_height = 0;
    } else if (draw_mode != 0) {
        // The format word holds the display format in its low byte and the value's bytes from bit
        // 12 up. 0x4002 gives 4 bytes, decimal and signed, hence 32 bits and an alignment mask of
        // 3.
        const uint32_t f = r.item_format;
        c.value_format = int32_t(f);
        c.value_decimal = (f & 0xFF) == 2 || (f & 0xFF) == 5;
        c.value_signed = (f & 0xFF) == 2;
        c.value_log = s.log;
        c.value_bytes = int32_t(f / 4096);
        const int size = c.line_channel.empty() ? 0 : std::max(c.line_channel[0].size, 0);
        // Without a byte count in the format the size of the first channel decides; bit 8 of the
        // format switches the integer range off.
        c.value_bits = (f & 0x100) ? 0 : c.value_bytes ? 8 * c.value_bytes : 8 * size;
        // A value wider than its channel has to be put together from several records.
        c.value_multi_record = size < c.value_bytes;
        c.value_align_mask = c.value_bytes - 1;
        c.value_align_base = int32_t(s.first_value);
        if (c.value_log) {
            c.value_shift = -4;
            w->content_height = 0;
        } else if (c.value_bits) {
            // Chooses the scale so that the full range of the value covers 256 pixels: 32 bits
            // give a shift of 24, or 2^24 per pixel. The content height is the number of cell rows
            // for 256 pixels, rounded up.
            c.value_shift = c.value_bits - 8;
            const int ch = tchart_cell_height(w);
            w->content_height = (256 + ch - 1) / ch;
            // Signed values start at the lowest number, -32768 for 16 bits.
            if (c.value_signed && c.value_bits <= 64) c.value_origin = fp_negate(fp_ldexp(fp_one, c.value_bits - 1));
        }
    }
    // A scale from the command line replaces the computed one, rounded up to a power of two within
    // 2^-56 to 2^56: for 3 the loop stops at shift 2, so a pixel stands for 4. NaN and zero mean
    // that no scale was given, and the origin is then ignored as well.
    if (draw_mode != 0 && !fp_is_special(r.value_scale) && !fp_is_zero(r.value_scale)) {
        c.value_shift = -56;
        while (float_less(fp_ldexp(fp_one, c.value_shift), fp_abs(r.value_scale)) && c.value_shift < 56) ++c.value_shift;
        c.value_origin = r.value_origin;
    }
    c.value_per_pixel = fp_ldexp(fp_one, c.value_shift);
    // Callbacks, menu and tool bar.
    w->on_draw = tchart_paint;
    // The draw callback set just before this is what tchart_of tests, so chart functions that look
    // up the state by window work from here on.
    w->on_prepare = tchart_pre_update;
    w->on_close = close_window;
    w->on_scroll = scroll_callback;
    w->on_status_text = status_text;
    w->on_window_event = tchart_window_event;
    w->local_menu = &chart_menu;
    w->buttons = !lines_mode ? draw_bar : chart_kind != 0 ? chart_bar : lines_bar;
    // Window type and colour choose the base code of the graphic cells and the low byte of the
    // window number is added: a DRAW window without colour and with number 3 uses 0xF803.
    uint32_t base = 0xF000;
    if (chart_kind == int32_t(tck_task_state)) base = 0xF500;
    else if (chart_kind == int32_t(tck_var_state)) base = 0xF000, c.show_groups = 1;
    else if (chart_kind == int32_t(tck_task_srv)) base = 0xF100;
    else if (chart_kind != 0) base = 0xF100, c.show_groups = 1;
    if (!lines_mode) base = (s.draw_style & tds_color) ? 0xFC00 : 0xF800;
    c.graph_cell = base + uint32_t(w->number & 0xFF);
    c.view_start = 0;
    // The header names what the label column lists. The tests overwrite one another, so the later
    // ones win.
    std::string header = "line";
    if (chart_kind != 0) header = (chart_kind & 0xF) == 8 ? ((kind & 0xF0) ? "address" : "  class") : "  range";
    if (draw_mode == 4) header = " events/s";
    if (draw_mode == 5 || draw_mode == 6) header = "     time";
    if (draw_mode == 8) header = " cycles/s";
    if (draw_mode == 7 || (kind & tck_protocol_form)) header = "protocol";
    if (draw_mode == 1 && !c.line_channel.empty()) header = channel_plain_name(c.line_channel[0]);
    write_header(w, header);
    // Resets the zoom before the requested range is entered; the other way round the range would
    // be at risk of being overwritten.
    tchart_zoom_reset(c);
    c.view_limit = end;
    // 1 marks a requested range with both ends found, 2 any other case.
    c.zoom_pending = usable ? 1 : 2;
    c.zoom_range_start = start;
    c.zoom_range_end = end;
    c.zoom_range_per_pixel = r.time_scale;
    // In record mode this is the place of record 0 on the scale: a recording that starts at -100
    // has it at 100 * 256 = 25600. Otherwise the source's zero time is used if it has one, else 0.
    c.source_zero = !usable ? start
                    : c.time_mode == tcm_records && src ? int64_t(0 - trace_source_first(*src)) * 256
                    : src && trace_time_valid(src->zero_time) ? src->zero_time : 0;
    w->update_flags |= tcf_repaint_all;
    c.columns_complete = 0xFF;
    // Filters and draw mode 6 look at more than the default parts of a record.
    if (draw_mode == 6 || !s.filter_a.items.empty() || !s.filter_b.items.empty()) c.read_flags = trf_all;
    c.track_mode = s.track;
    c.eval_phase = 1;
    // The counters are copied as they are now, so the window can later tell by comparison that
    // something has changed.
    c.eval_seen_changes = t.changes;
    if (t.debugger) c.register_changes_seen = t.debugger->markers.register_changes;
    c.source_change_count = src ? src->load_counter : 0;
    // Variable-state charts and draw windows start with their columns marked as not valid, the
    // others as valid.
    c.columns_valid = chart_kind != int32_t(tck_var_state) && lines_mode;
    c.lines_valid = lines_mode;
    c.fill = uint8_t(s.fill);
    // Decode values and filters are copied into the state because the next command resets the
    // shared settings while this window lives on.
    std::copy(std::begin(s.decode), std::end(s.decode), c.decode);
    c.filter_a = s.filter_a;
    c.filter_b = s.filter_b;
    c.cache_selector = s.cache_selector;
    c.item_format = r.item_format;
    c.first_value = s.first_value;
    // Indexed by the duration option: 0 is A to A, 1 A to B, 2 B to A and 3 B to B, with 16 for A
    // and 32 for B. The default -1 leaves the pair untouched.
    static constexpr int32_t pairs[4][2] = {{16, 16}, {16, 32}, {32, 16}, {32, 32}};
    if (s.duration_kind >= 0 && s.duration_kind < 4)
        c.duration_pair[0] = pairs[s.duration_kind][0], c.duration_pair[1] = pairs[s.duration_kind][1];
    if (chart_kind != 0) {
        c.incremental = s.incremental;
        c.next_refresh = ticks_ms() + 1000;
        // The evaluation gets the address of the state's source slot and not the source itself, so
        // the state must not move in memory while the evaluation exists.
        teval_init(c.eval, &c.source_slot, uint32_t(chart_kind), false, s.cts_setting, s.sort_criterion,
                   s.sort_scope);
        c.eval.cts_mode = s.cts_setting;
        c.eval.symbols = t.symbols;
    } else if (draw_mode == 8) {
        // The cache chart's points come from context tracking's processing
        // of the whole recording: the window waits for it.
        c.eval.cts_mode = s.cts_setting;
    }
    w->update_flags |= wu_live;
    // The first paint comes after all fields are set, since it works on the state alone.
    tchart_paint(w);
    // A chart that replaces a chart (its command edited again) keeps the
    // old one's view.
    if (windows().replace_mode) windows().handover = [](window_record* old_w, window_record* new_w) {
        tchart_take_view(new_w, old_w);
    };
    win_output_done();
    return w;
}

// --- commands -------------------------------------------------------------------------------------

void trace_timing_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    tchart_settings_timing_defaults(g_tchart_commands.settings);
    trace_source* s = trace_cell_source(t, tc_current);
    trace_item_list list;
    parse_trace_list_items(t.channels, s, 1, tip_list, list, 800);
    parse_options(t, 0);
    // A preview of the command line ends here: the input has been checked and no window is opened,
    // though the shared settings have already been changed.
    if (args_end() == exec_preview) return;
    tchart_open_request r;
    r.items = list.items;
    r.first = list.args.first;
    r.last = list.args.last;
    r.time_scale = list.args.time_scale;
    trace_source* src = trace_cell_source(t, g_tchart_commands.settings.cell);
    if (src) {
        trace_source_state(*src);
        trace_default_range(*src, r.first, r.last);
    }
    // With no channels named, the window shows the source's default list.
    if (r.items.empty()) {
        trace_item_list defaults;
        trace_list_item_count(t.channels, src, tip_list, defaults, 800);
        r.items = defaults.items;
    }
    tchart_open_window(t, r);
}

namespace {

// The distribution charts (sYmbol, Line, DataSYmbol, GROUP, DistriB): the
// symbol statistic's walker makes the entries and the change list; the
// chart lends it its engine state for each step.
struct symbol_chart_walker {
    // Lives as long as the window's evaluation, which holds it through eval_owner; the store must
    // outlive both.
    const trace_store* store = nullptr;
    tstat_symbol_state st;
};

// Passed to the walkers as the width for entry names.
constexpr int symbol_chart_name_width = 22;  // the label column's room

int symbol_chart_step(void* owner, trace_source& s, teval_state& eval, bool restart) {
    auto& k = *static_cast<symbol_chart_walker*>(owner);
    // The walker works on its own member st.eval, while the results belong to the window. The two
    // are swapped for the length of the step, and the destructor swaps them back on every way out,
    // including an exception.
    struct lend {
        teval_state& a;
        teval_state& b;
        lend(teval_state& x, teval_state& y) : a(x), b(y) { std::swap(a, b); }
        ~lend() { std::swap(a, b); }
    } lent(k.st.eval, eval);
    // Has to follow the swap, so that the restart clears the window's evaluation and not the one
    // the walker keeps in between.
    if (restart) {
        k.st.eval.name_width = symbol_chart_name_width;
        tstat_symbol_restart(k.st, true);
    }
    // Built for each step because it depends on the source handed in.
    const column_context c = tsearch_column_context(*k.store, s);
    return tstat_symbol_run(s, k.st, c, nullptr);
}

// The variable-state chart: the variable walker writes the accessed bytes
// into the variables' values and a snapshot node after every access.
struct var_chart_walker {
    // Keeps its own copy of the filter, since the skip callback runs long after the command has
    // ended.
    tvar_state v;
    const trace_store* store = nullptr;
    trace_item_list filter;
};

// Filter: the records that do not match the filter's condition.
bool var_chart_skip(void* context, trace_source& s, int32_t record, const trace_record& r) {
    auto& k = *static_cast<var_chart_walker*>(context);
    const column_context c = tsearch_column_context(*k.store, s);
    // A result other than 0 from the match makes the walker skip the record.
    return tsearch_match_record(s, c, record, r, k.filter, trf_all) != 0;
}

int var_chart_step(void* owner, trace_source& s, teval_state& eval, bool restart) {
    auto& k = *static_cast<var_chart_walker*>(owner);
    // The same lending as in symbol_chart_step: the window's evaluation stands in for the walker's
    // own during the step and goes back when it ends.
    struct lend {
        teval_state& a;
        teval_state& b;
        lend(teval_state& x, teval_state& y) : a(x), b(y) { std::swap(a, b); }
        ~lend() { std::swap(a, b); }
    } lent(k.v.eval, eval);
    if (restart) {
        k.v.eval.name_width = symbol_chart_name_width;
        tvar_restart(k.v, true);
    }
    return tvar_walk(s, k.v);
}

// The symbol statistic's parameter of a distribution chart (-1: none).
int64_t symbol_chart_param(uint32_t kind, bool has_items) {
    // A distribution without items counts program addresses, as does the address distribution. The
    // caller takes -1 as a sign that the kind has no symbol walker.
    switch (kind) {
        case tck_symbol: return tsp_symbol;
        case tck_line: return tsp_line;
        case tck_data_symbol: return tsp_data_symbol;
        case tck_group: return tsp_group;
        case tck_address_distribution: return tsp_distribution_program;
        case tck_distribution: return has_items ? tsp_distribution : tsp_distribution_program;
        default: return -1;
    }
}

}  // namespace

// Runs the CHART commands and DRAW. The kind comes from the command record and decides how
// arguments are read, which options are allowed and which walker feeds the evaluation. Kinds
// without a walker here leave eval_step unset.
void tchart_command(trace_store& t, const cmd_call& call) {
    trace_channels_update(t);
    uint32_t kind = call.rec.value;
    tchart_settings_chart_defaults(g_tchart_commands.settings, kind);
    trace_source* s = trace_cell_source(t, tc_current);
    tchart_open_request r;
    // NaN stands for no scale given; tchart_open_window then keeps the scale it derives from the
    // value format.
    r.value_scale = fp_nan;
    r.value_origin = fp_zero;
    trace_item_list list;
    if (kind == tck_draw) {
        parse_trace_list_items(t.channels, s, 1, tip_evaluate, list, 800);
        // Several values in one drawing need colours to be told apart, so COLOR is switched on
        // before the options are read. A style option such as STEPS then replaces it.
        if (list.items.size() > 1) g_tchart_commands.settings.draw_style |= tds_color;
        r.first = list.args.first, r.last = list.args.last, r.time_scale = list.args.time_scale;
        if (list.args.scale_count >= 1) r.value_scale = fp_from_double_approx(list.args.scale[0]);
        if (list.args.scale_count >= 2) r.value_origin = fp_from_double_approx(list.args.scale[1]);
    } else if (kind == tck_distribution) {
        parse_trace_list_items(t.channels, s, 1, tip_list, list, 800);
        r.first = list.args.first, r.last = list.args.last, r.time_scale = list.args.time_scale;
    } else {
        trace_item_arguments a;
        parse_record_argument(a);
        r.first = a.first, r.last = a.last, r.time_scale = a.time_scale;
    }
    // Must come before the options and the walker, because both are chosen by the final kind.
    if (kind == tck_distribution && list.items.empty()) kind = tck_address_distribution;
    parse_options(t, kind);
    if (args_end() == exec_preview) return;
    const tchart_view_services& sv = tchart_window_services();
    // With task awareness the function chart is replaced by the one that separates tasks. The
    // options were already checked for the plain kind.
    if (kind == tck_func && sv.task_awareness && sv.task_awareness(sv.ctx)) kind = tck_task_func;
    r.items = list.items;
    r.kind = kind;
    // The walker is shared with the request, and the window takes over that share, so it stays
    // alive after the command returns.
    if (const int64_t param = symbol_chart_param(kind, !list.items.empty()); param >= 0) {
        auto walker = std::make_shared<symbol_chart_walker>();
        walker->store = &t;
        walker->st.options = uint32_t(param);
        walker->st.items = list;
        r.eval_step = symbol_chart_step;
        r.eval_owner = walker;
    } else if (kind == tck_var_state) {
        auto walker = std::make_shared<var_chart_walker>();
        walker->store = &t;
        walker->filter = g_tchart_commands.settings.filter_a;
        // The callback is installed just when there is a filter. Its context is a plain pointer to
        // the walker, valid as long as eval_owner holds the walker.
        if (!walker->filter.items.empty()) {
            walker->v.skip = var_chart_skip;
            walker->v.skip_context = walker.get();
        }
        r.eval_step = var_chart_step;
        r.eval_owner = walker;
    }
    trace_source* src = trace_cell_source(t, g_tchart_commands.settings.cell);
    if (src) {
        trace_source_state(*src);
        trace_default_range(*src, r.first, r.last);
    }
    // DRAW without items takes the first of the source's defaults alone, so a single value is
    // drawn.
    if (kind == tck_draw && r.items.empty()) {
        trace_item_list defaults;
        trace_list_item_count(t.channels, src, tip_evaluate, defaults, 800);
        if (!defaults.items.empty()) r.items.push_back(defaults.items.front());
    }
    tchart_open_window(t, r);
}

void trace_draw_command(trace_store& t, const cmd_call& call) {
    // The chart defaults keep the CTS setting, so a value left by an earlier command has to be
    // cleared here.
    g_tchart_commands.settings.cts_setting = 0;
    // The command record is copied to change its kind; the copy stays in scope until
    // tchart_command has returned.
    command_record rec = call.rec;
    rec.value = tck_draw;
    const cmd_call draw{rec, call.interp, call.device};
    tchart_command(t, draw);
}

// First half of the protocol drawing: reads range and options and returns the cell of the chosen
// source, so the caller can prepare its protocol data. The settings stay in the module until
// tchart_protocol_draw_open uses them, so no other chart command may run in between. Ending the
// argument list is left to the caller.
int tchart_protocol_draw_options(trace_store& t, trace_item_arguments& a) {
    g_tchart_commands.settings.cts_setting = 0;
    tchart_settings_chart_defaults(g_tchart_commands.settings, tck_protocol_draw);
    parse_record_argument(a);
    parse_options(t, tck_protocol_draw);
    return g_tchart_commands.settings.cell;
}

window_record* tchart_protocol_draw_open(trace_store& t, tchart_open_request r, int value_bits) {
    r.kind = tck_protocol_draw;
    // The value axis: unsigned values of whole bytes.
    r.item_format = uint32_t(std::clamp(value_bits / 8, 1, 8)) * 4096;
    // As with several values in DRAW, more than one protocol line is drawn in colour.
    if (r.protocol_lines > 1) g_tchart_commands.settings.draw_style |= tds_color;
    trace_source* src = trace_cell_source(t, g_tchart_commands.settings.cell);
    if (src) {
        trace_source_state(*src);
        trace_default_range(*src, r.first, r.last);
    }
    return tchart_open_window(t, r);
}

// The same first half for the protocol chart, which opens with tchart_protocol_chart_open; it
// differs in the kind and therefore in the accepted options.
int tchart_protocol_chart_options(trace_store& t, trace_item_arguments& a) {
    g_tchart_commands.settings.cts_setting = 0;
    tchart_settings_chart_defaults(g_tchart_commands.settings, tck_protocol_chart);
    parse_record_argument(a);
    parse_options(t, tck_protocol_chart);
    return g_tchart_commands.settings.cell;
}

// Second half: uses the settings left by tchart_protocol_chart_options. The lines and the
// evaluation step have to be in the request already.
window_record* tchart_protocol_chart_open(trace_store& t, tchart_open_request r) {
    r.kind = tck_protocol_chart;
    trace_source* src = trace_cell_source(t, g_tchart_commands.settings.cell);
    if (src) {
        trace_source_state(*src);
        trace_default_range(*src, r.first, r.last);
    }
    return tchart_open_window(t, r);
}

void tchart_group_command(trace_store&, const cmd_call&, const command_record* table) {
    // Clears CTS for the whole group before the subcommand is chosen, since the subcommands keep
    // the setting they find.
    g_tchart_commands.settings.cts_setting = 0;
    cmd_record_dispatch(table);
}

}  // namespace ksx

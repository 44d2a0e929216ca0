// The chart windows of the trace views: TIMING (one waveform line per
// analyser channel), the CHART kinds (one bar line per function, symbol,
// task, task state or variable, computed by the evaluation engine) and DRAW
// (one channel's values over time).
//
// One window kind serves all three. Every position on the horizontal axis
// is a signed 64-bit chart time: the record's time stamp, or by records
// (record - first record) x 256. A zoom code gives the chart time of one
// pixel column; `view_start` is the chart time at the left edge of the graph.
// The graph area's text cells are graphic cells of 12 bytes, one bit per
// pixel column in each plane byte (the leftmost pixel column is the highest
// bit of the cell width): planes 0-2 the colour of bars and waveforms, byte 3
// the falling-edge mark, 4 the mark of records with status bit 3, 5-9
// marker planes, 7 a character written over a bar, 10 the selection
// rectangle (the highlight plane), 11 the time grid mark.
//
// Painting is incremental: a paint fills the first run of unpainted
// columns as far as its painter gets in its slice, and the window asks to
// be painted again until every column is painted.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "cli/args.h"
#include "trace/channel_parse.h"
#include "trace/channel_record.h"
#include "trace/trace_source.h"
#include "traceview/eval/teval.h"

namespace ksx {

struct trace_store;
struct window_record;

// --- codes ---------------------------------------------------------------------------

enum tchart_time_mode : int32_t { tcm_records = 0, tcm_time = 1, tcm_time_zero = 2, tcm_time_ref = 3 };

// Kind codes of the chart commands.
enum tchart_kind_code : uint32_t {
    tck_symbol = 0x78,
    tck_func = 0x4,
    tck_task_func = 0x104,
    tck_task = 0x204,
    tck_task_state = 0x206,
    tck_task_srv = 0x304,
    tck_distribution = 0x8,
    tck_address_distribution = 0x18,
    tck_data_symbol = 0x468,
    tck_line = 0x38,
    tck_var_state = 0x9,
    tck_rate = 0x10004,
    tck_distance = 0x10005,
    tck_duration = 0x10006,
    tck_group = 0xF8,
    tck_draw = 0x10001,
    tck_protocol_draw = 0x10007,
    tck_protocol_chart = 0x1008,
    tck_cache_chart = 0x10008,
    tck_draw_kind = 0x10000,
    tck_protocol_form = 0x1000,
    tck_chart_mask = 0x30F,
};

// DRAW style bits.
enum tchart_draw_style : int32_t {
    tds_points = 0,
    tds_color = 1,
    tds_vector = 2,
    tds_minmax = 4,
    tds_steps = 0xA,
    tds_impulses = 0x10,
};

// Answers of the paint routine.
enum tchart_paint_result : int { tpr_stale = -1, tpr_more = 1, tpr_complete = 2, tpr_soon = 3 };

// Window flag bits the chart uses (the window's update flags).
enum tchart_flag : uint32_t {
    tcf_moved_zero = 0x1,
    tcf_full_redraw = 0x2,
    tcf_redraw = 0x4,
    tcf_redraw2 = 0x8,
    tcf_live = 0x10,
    tcf_memory = 0x20,
    tcf_eval = 0x2000,
    tcf_repaint_all = 0x8000,
};

// Bytes of a 12-byte chart cell.
enum tchart_plane : int {
    tpl_low = 0,
    tpl_high = 1,
    tpl_several = 2,
    tpl_falling = 3,
    tpl_status = 4,
    tpl_reference = 5,
    tpl_cursor = 6,
    tpl_char = 7,
    tpl_time_zero = 8,
    tpl_bookmark = 9,
    tpl_selection = 10,
    tpl_grid = 11,
};
inline constexpr int tchart_cell_bytes = 12;
inline constexpr int tchart_columns_max = 255;
inline constexpr int tchart_bookmarks_max = 32;
inline constexpr int tchart_zoom_finest = 32;
inline constexpr int tchart_zoom_max_time = 640;
inline constexpr int tchart_zoom_max_records = 480;
inline constexpr int tchart_x_clamp = 16'777'215;
inline constexpr uint32_t tchart_slice_ms = 100;
// A variable-state entry without a value.
inline constexpr uint64_t tchart_no_value = uint64_t(0x71624324u) << 32 | 0x12345677u;
inline constexpr uint64_t tchart_decode_unset = 0x12345678u;

// --- option settings -----------------------------------------------------------------

struct tchart_option_settings {
    int32_t time_mode = tcm_time;
    int32_t draw_style = tds_points;
    int32_t fill = 0;            // 1 FILL, 2 FillFirst, 4 DECODE
    int32_t track = 0;           // 0 off, 1 Track, 5 ZoomTrack
    int32_t cts_setting = 0;
    int32_t incremental = 0;
    int32_t log = 0;
    uint32_t first_value = 0;
    uint64_t decode[16] = {};
    int32_t duration_kind = -1;
    int32_t sort_criterion = -1, sort_scope = -1;
    trace_item_list filter_a, filter_b;
    std::string filter_text;
    int32_t cache_selector = 0;
    int cell = 4;                // the trace-source cell the window reads (tc_current)
    bool file = false;
};
tchart_option_settings& tchart_settings();
void tchart_settings_timing_defaults(tchart_option_settings& s);
void tchart_settings_chart_defaults(tchart_option_settings& s, uint32_t kind);

// Option handlers: each records its choice in the settings.
void tchart_opt_time_mode(tchart_option_settings& s, int32_t parameter);
void tchart_opt_fill(tchart_option_settings& s, int32_t parameter);
void tchart_opt_style(tchart_option_settings& s, int32_t parameter);
void tchart_opt_duration(tchart_option_settings& s, int32_t parameter);
void tchart_opt_incremental(tchart_option_settings& s, int32_t parameter);
void tchart_opt_track(tchart_option_settings& s);
void tchart_opt_zoomtrack(tchart_option_settings& s);
void tchart_opt_log(tchart_option_settings& s);
void tchart_opt_cts(tchart_option_settings& s);
// Reads up to seven "<cycles> " values into the DECODE slots.
void tchart_opt_decode(tchart_option_settings& s);

// --- neighbours ------------------------------------------------------------------------

// What the chart needs of other subsystems. Every entry may be null: the
// chart then behaves as on a system without that unit.
struct tchart_view_services {
    void* ctx = nullptr;
    // The system's zero time (ZERO; trace_no_time when none).
    int64_t (*system_zero_time)(void* ctx) = nullptr;
    // Up to `room` bookmark positions of a source (times, or records by
    // records); the count.
    int (*bookmarks)(void* ctx, const trace_source& s, bool by_time, int64_t* out, int room) = nullptr;
    // The trigger setting a probe shows for a channel: 0 low, 1 high, 2
    // falling, 3 rising, 4 none, 5 not a trigger channel.
    int (*channel_trigger)(void* ctx, const trace_source& s, const channel_record& c) = nullptr;
    // Whether a channel is the one the probe's counter counts (Count of
    // the channel menu is checked).
    bool (*channel_counted)(void* ctx, const trace_source& s, const channel_record& c) = nullptr;
    // The context tracking's answer for a source: 0 not available, 1
    // available, 2 busy.
    int (*cts_state)(void* ctx, const trace_source& s) = nullptr;
    // Publishes the tracking time and range of a moved cursor.
    void (*publish_track)(void* ctx, int64_t time, int64_t range_start, int64_t range_end) = nullptr;
    // Task awareness is configured (CHART.Func becomes TASKFunc).
    bool (*task_awareness)(void* ctx) = nullptr;
    // The cache statistic of context tracking: the index of the sample at or
    // before a time (-1 before the first) and the count of samples; one
    // sample's time and six cumulative counters.
    int32_t (*cache_sample_at)(void* ctx, int64_t time, int64_t* sample_time, int32_t* count) = nullptr;
    void (*cache_sample)(void* ctx, int32_t index, int32_t selector, int64_t* time, uint32_t counters[6]) = nullptr;
    // The value samples of a protocol decoder's results (`protocol_context`
    // of the window): the index of the sample at or before a time (-1 before
    // the first) with the count, and one sample's mask of value lines, time
    // and up to 16 values.
    int32_t (*protocol_sample_at)(void* ctx, void* protocol, int64_t time, int64_t* sample_time,
                                  int32_t* count) = nullptr;
    void (*protocol_sample)(void* ctx, void* protocol, int32_t index, uint32_t* mask, int64_t* time,
                            uint64_t values[16]) = nullptr;
    // A variable's value as the variable display formats it for its type
    // (the value an integer of `size` bytes); false when it cannot (null:
    // values show as signed decimal numbers).
    bool (*value_text)(void* ctx, const symdb_type* type, uint64_t value, int size, std::string* out) = nullptr;
};
const tchart_view_services& tchart_window_services();
// Installed once by the composition root.
void tchart_install_window_services(const tchart_view_services& sv);
// Forgets the open windows' states and the settings (the window records go
// with the window system's reset); the services stay.
void tchart_window_reset();

// The last press in a chart's graph (one for all chart windows): where and
// when, and the last drag position.
struct tchart_press_memory {
    int x = 0, y = 0;
    uint32_t tick = 0;
    int drag_x = 0, drag_y = 0;
    // The data address the core remembered when the last press was
    // accepted (known: a debugger was there to ask).
    bool remembered_known = false;
    uint32_t remembered_offset = 0, remembered_mode = 0;
};
tchart_press_memory& tchart_press();

// --- the window state --------------------------------------------------------------------

struct chart_window_state {
    int32_t track_mode = 0;
    int32_t track_record = trace_record_unset;
    int32_t followed_record = trace_record_unset;  // the source cursor last followed or placed
    trace_store* store = nullptr;
    trace_source* source_slot = nullptr;   // the source the window reads
    int32_t source_cell = 4;               // the trace-source cell it comes from
    teval_state eval;
    int32_t eval_phase = 0;
    int32_t chart_kind = 0;
    int32_t protocol_active = 0;
    uint32_t read_flags = trf_fields;
    int32_t pending_action = 0;
    int64_t pending_time = 0;
    int32_t show_groups = 0;
    int32_t draw_mode = 0;
    int32_t cache_selector = 0;
    int32_t draw_style = 0;
    // The value axis of the DRAW modes.
    int32_t value_bits = 0, value_shift = 0, value_format = 0, value_bytes = 0, value_signed = 0,
            value_decimal = 0, value_log = 0, value_multi_record = 0, value_align_mask = 0,
            value_align_base = 0;
    fp_value value_origin{}, value_per_pixel{}, value_min{}, value_max{};
    int32_t incremental = 0;
    uint32_t next_refresh = 0;
    int64_t axis_zero = 0;
    int64_t view_start = 0;
    int64_t source_zero = 0;
    int32_t time_mode = tcm_time;
    int32_t time_scroll_shift = 0;
    uint32_t graph_cell = 0xF000;
    int32_t zoom_code = tchart_zoom_finest;
    int64_t time_per_pixel = 4;
    int64_t view_limit = 0;
    int64_t grid_spacing = 0;
    // Paint bookkeeping.
    int32_t painted_column = 0, painted_columns = -1, painted_lines = -1, painted_top_line = 0, painted_zoom = -1;
    int32_t columns_valid = 1, lines_valid = 1;
    // Cursor.
    int32_t cursor_x = -1, cursor_y = -1;
    int32_t cursor_record = trace_record_unset;
    int64_t cursor_time = 0, cursor_mark_time = trace_no_time;
    int32_t last_mouse_event = -1, highlight_line = -1;
    bool wheel_pending = false;  // the next vertical scroll comes from the wheel: it zooms
    // Markers.
    int32_t cursor_marker_x = -1;
    int32_t ref_marker_x = -1;
    int64_t ref_marker_time = trace_no_time;
    int32_t zero_marker_x = -1;
    int64_t zero_marker_time = trace_no_time;
    int32_t trigger_marker_x = -1;
    int64_t trigger_marker_time = trace_no_time;
    int32_t bookmark_count = 0;
    int32_t bookmark_marker_x[tchart_bookmarks_max] = {};
    int64_t bookmark_time[tchart_bookmarks_max] = {};
    int32_t selection_drawn = 0;
    int32_t zoom_window_pending = 0;
    int64_t zoom_window_time = 0;
    int32_t zoom_window_x = -1;
    int32_t value_zoom_pending = 0, value_zoom_row = -1;
    int32_t line_selection = 0, line_selection_line = -1;
    uint32_t source_change_count = 0;
    uint32_t eval_seen_changes = 0;   // the store's change count last seen
    uint32_t register_changes_seen = 0;  // the debugger's register-change count last seen
    int32_t zoom_pending = 0;
    int64_t zoom_range_start = 0, zoom_range_end = 0, zoom_range_per_pixel = 0;
    uint8_t columns_complete = 0;
    uint8_t column_painted[tchart_columns_max] = {};
    int32_t selected_line = -1, selected_entry_line = -1;
    uint8_t time_grid_marks[tchart_columns_max] = {};
    uint8_t value_grid_marks[tchart_columns_max] = {};
    // TIMING lines.
    std::vector<channel_record> line_channel;
    int32_t line_count = 0;
    // The DRAW first item's display format and the FIRST value.
    uint32_t item_format = 0;
    uint32_t first_value = 0;
    int32_t duration_pair[2] = {0, 256};
    trace_item_list filter_a, filter_b;
    // The target's byte order for values assembled from several records.
    bool little_endian = false;
    // The protocol decoder's results a protocol draw shows (its services'
    // context; null: no samples), and what keeps them while the window lives.
    void* protocol_context = nullptr;
    std::shared_ptr<void> protocol_owner;
    // The evaluation step of a chart whose entries another walker makes (the
    // protocol chart's decoder; restart: the first step after a restart),
    // with what keeps that walker; null: the engine's own run.
    int (*eval_step)(void* owner, trace_source& s, teval_state& eval, bool restart) = nullptr;
    std::shared_ptr<void> eval_owner;
    uint8_t fill = 0;
    uint64_t decode[16] = {};
    bool file_source = false;
    // The status field last written (12 characters; for the tests).
    std::string status_field;
};

// The state of a chart window (null for other windows).
chart_window_state* tchart_of(window_record* w);

// --- time model (tchart_paint.cpp) -----------------------------------------------------

int tchart_cell_width(const window_record* w);
int tchart_cell_height(const window_record* w);
int tchart_graph_columns(const window_record* w);
int tchart_graph_lines(const window_record* w);
// Graph width and height in pixels.
int tchart_graph_width(const window_record* w);
int tchart_graph_height(const window_record* w);
// The pixel column of a chart time (clamped to +-16,777,215).
int32_t tchart_time_to_x(const chart_window_state& c, int64_t t);
int32_t tchart_time_to_x_from(const chart_window_state& c, int64_t t, int64_t origin);
// The chart time of a record (by records (n - first) x 256).
int64_t tchart_record_time(const chart_window_state& c, const trace_source& s, const trace_record& r, int32_t n);
int tchart_time_to_record(chart_window_state& c, trace_source& s, int64_t t, int32_t* out);
int tchart_set_cursor_x(window_record* w, int32_t x);
int tchart_set_cursor_time(window_record* w, int32_t x, int64_t t);
int tchart_set_cursor_record(window_record* w, int32_t x, int64_t t, int32_t record);
// The start and end of the trace as chart times.
int64_t tchart_trace_start(const chart_window_state& c, trace_source& s);
int64_t tchart_trace_end(const chart_window_state& c, trace_source& s);
// A graph cell (graph column and line counted from the graph's base).
uint8_t* tchart_cell(window_record* w, int column, int line);
void tchart_reset_paint(chart_window_state& c);
void tchart_clear_columns(window_record* w, int first, int last, int lines);
void tchart_clear_lines(window_record* w, int from);
int tchart_draw_marker(window_record* w, int64_t t, int lines, int plane, bool set);
void tchart_clear_markers(window_record* w);
void tchart_time_scroll_bar(window_record* w);
void tchart_update_visible_entries(window_record* w);
void tchart_pre_update(window_record* w);
int tchart_paint(window_record* w);
// The graph as text, one string per graph line, for the tests and the
// text dumps: ' ' nothing, '_' low, '~' high, '|' an edge, '#' several
// changes or a bar, '=' a bar's other planes, the character of byte 7, 'S'
// the status-bit mark.
std::vector<std::string> tchart_graph_text(window_record* w);

// --- painters ----------------------------------------------------------------------------

// Every painter draws graph lines first..last over the graph columns
// start..end - 1 and reports in *painted the columns it completed.
int tchart_paint_timing(window_record* w, int end_column, int last_line, int start_column, int first_line, int* painted);
int tchart_paint_function_bars(window_record* w, int end_column, int last_line, int start_column, int first_line,
                               int* painted);
// Variable states (chart kind 9): one bar per value a variable holds, its
// value written into the bar when the bar ends.
int tchart_paint_value_states(window_record* w, int end_column, int last_line, int start_column, int first_line,
                              int* painted);
int tchart_paint_task_states(window_record* w, int end_column, int last_line, int start_column, int first_line,
                             int* painted);

// The DRAW painters (tchart_draw.cpp): the value of a channel line in a
// record (colour code 0: no value) and the painters of the draw modes.
int tchart_channel_value(window_record* w, int line, const channel_record& channel, const trace_record& record,
                         int32_t n, fp_value* value, uint32_t* code);
void tchart_protocol_value(window_record* w, int line, uint64_t raw, fp_value* value, uint32_t* code);
int tchart_paint_points(window_record* w, int end_column, int last_line, int start_column, int first_line, int style,
                        int* painted);
int tchart_paint_vectors(window_record* w, int end_column, int last_line, int start_column, int first_line, int style,
                         int* painted);
int tchart_paint_protocol(window_record* w, int end_column, int last_line, int start_column, int first_line,
                          int style, int* painted);
int tchart_paint_minmax(window_record* w, int end_column, int last_line, int start_column, int first_line, int style,
                        int* painted);
int tchart_paint_event_rate(window_record* w, int end_column, int last_line, int start_column, int first_line,
                            int* painted);
int tchart_paint_intervals(window_record* w, int end_column, int last_line, int start_column, int first_line,
                           int* painted);
int tchart_paint_cache_rates(window_record* w, int end_column, int last_line, int start_column, int first_line,
                             int* painted);
// The painter of a DRAW window by its mode and style.
int tchart_paint_draw(window_record* w, int end_column, int last_line, int start_column, int first_line,
                      int* painted);

// The text of a word value by the low 4 bits of the display format.
int tchart_format_bar_value(char* buffer, uint64_t value, int size, uint32_t format, bool little_endian = false);
// Writes a word value into the bar around `cell` (graph cell column `column`
// of a line whose cells are `line`); the characters written, 0 none.
int tchart_bar_label(uint8_t* line, int column, int columns, int full_mask, uint64_t value, bool draw_left,
                     const channel_record& channel);
void tchart_unpack_states(uint8_t* out, const uint8_t* packed, int count);

// --- navigation (tchart_navigate.cpp) -----------------------------------------------------

int64_t tchart_zoom_reset(chart_window_state& c);
void tchart_zoom_step(window_record* w, int direction);  // -1 in, +1 out: one code
void tchart_zoom_press(window_record* w, int direction); // to the next multiple of 16
void tchart_zoom_full(window_record* w);
void tchart_zoom_window(window_record* w);
void tchart_zoom_to_range(window_record* w, int64_t a, int64_t b, int width_columns);
void tchart_value_zoom_in(window_record* w);
void tchart_value_zoom_out(window_record* w);
void tchart_value_zoom_full(window_record* w);
int tchart_scroll(window_record* w);
int tchart_scroll_step(window_record* w, bool step);
int tchart_scroll_pixels(window_record* w, int64_t pixels);
int tchart_jump_to_record(window_record* w, int direction);

// --- commands and callbacks (tchart_popup.cpp) ----------------------------------------------

// The command texts of the pop-up menu (built, not run).
std::string tchart_measure_text(window_record* w);
std::string tchart_cycles_text(window_record* w);
std::string tchart_mark_text(window_record* w, int kind);  // 0 Set Ref, 1 Set Zero, 2 Toggle Bookmark
std::string tchart_cts_text(window_record* w);
void tchart_set_mark(window_record* w, int kind);
void tchart_show_record(window_record* w, int kind);
int tchart_remove_line(window_record* w);
int tchart_cancel(window_record* w);
void tchart_close(window_record* w);
// The status text (what the status line shows).
std::string tchart_status_text(window_record* w);
std::string tchart_cursor_info(window_record* w);
int tchart_window_event(window_record* w, int code);
// The channel menus' commands on the selected line (empty: nothing to
// run): Change Name, Measure, the probe's counted channel and its simple
// trigger (0 Low, 1 High, 2 Falling, 3 Rising, 4 No Trigger).
std::string tchart_change_name_text(window_record* w);
std::string tchart_measure_channel_text(window_record* w);
std::string tchart_count_text(window_record* w);
std::string tchart_trigger_text(window_record* w, int setting);
// The pop-up menu the window offers at the mouse: a channel menu over a
// selected line of the label column of a live recording, else the chart's.
void tchart_choose_menu(window_record* w, bool label_column);
void tchart_value_zoom_rows(window_record* w, int a, int b);
void tchart_value_zoom_toggle(window_record* w);
// Searches the next (or previous) change of a line from the cursor; the
// record found, or trace_record_unset.
int32_t tchart_find_change(window_record* w, int line, bool backwards);

// --- commands (tchart_commands.cpp) ----------------------------------------------------------

void trace_timing_command(trace_store& t, const cmd_call& call);
void trace_draw_command(trace_store& t, const cmd_call& call);
// The CHART sub-table's rows: the parameter is the kind code.
void tchart_command(trace_store& t, const cmd_call& call);
void tchart_group_command(trace_store& t, const cmd_call& call, const command_record* table);

struct tchart_open_request {
    int32_t first = trace_record_unset, last = trace_record_unset;
    fp_value value_scale{};   // "none" when not given
    fp_value value_origin{};
    std::vector<trace_list_item> items;
    uint32_t kind = 0;
    int64_t time_scale = 0;
    uint32_t item_format = 0;
    // PROtocol Draw: the decoded results, their owner and their value lines.
    void* protocol_context = nullptr;
    std::shared_ptr<void> protocol_owner;
    int32_t protocol_lines = 0;
    // PROtocol Chart: the evaluation step over the decoded events.
    int (*eval_step)(void* owner, trace_source& s, teval_state& eval, bool restart) = nullptr;
    std::shared_ptr<void> eval_owner;
};
// The Sort option and STATistic.SORT: a criterion (-1 none), a scope (1
// Window, 0 Global, -1 none) and, for STATistic.SORT, the name pattern
// after the criterion (the rest of the line).
// PROtocol Draw: after the decoder, the record argument and time scale of
// the chart kinds (into `a`) and the options of the protocol drawing (those
// of the chart kinds without CTS, and Vector, Steps, LOG; the trace cell
// they chose), then the window over decoded results whose values fit
// `value_bits`.
int tchart_protocol_draw_options(trace_store& t, trace_item_arguments& a);
window_record* tchart_protocol_draw_open(trace_store& t, tchart_open_request r, int value_bits);
// PROtocol Chart: after the decoder, the record argument and time scale
// (into `a`) and the options of the protocol chart (those of the CHART
// kinds; the trace cell they chose), then the chart of kind 0x1008 whose
// evaluation is the request's step.
int tchart_protocol_chart_options(trace_store& t, trace_item_arguments& a);
window_record* tchart_protocol_chart_open(trace_store& t, tchart_open_request r);

struct tchart_sort_request {
    int32_t criterion = -1;
    int32_t scope = -1;
    std::string pattern;
};
tchart_sort_request tchart_parse_sort(bool pattern_allowed);
// STATistic.SORT: the default criterion and scope of every statistic and
// chart window; without arguments nothing changes.
void tstat_sort_command(trace_store& t, const cmd_call& call);

window_record* tchart_open_window(trace_store& t, const tchart_open_request& r);
void tchart_take_view(window_record* new_w, window_record* old_w);

}  // namespace ksx

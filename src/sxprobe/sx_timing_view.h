// The timing view of the Sornix probe's recordings: TIMING (one waveform row
// per channel or bus item), the CHART commands (state charts and value
// graphs) and DRAW, all in one window kind.
//
// Every position on the horizontal axis is a signed 64-bit x: the record's
// time in ticks (1/12,800,000,000 s) in the time scales, or (record - first
// record) x 256 in RECSCALE. A zoom code (32..640) gives the x units of one
// pixel column; the left edge is the x of pixel 0 of the graph.
//
// The graph area is a cell buffer of the window. TIMING and the state charts
// use 12-byte cells, one byte per plane, one bit per pixel column (the
// leftmost pixel column is the highest bit of the cell width): see
// `sx_tview_plane`. Value views use bitmap cells with one byte per pixel row.
//
// The view reads a recording only through `sx_tview_recording` and evaluates
// only through its item records, so it never touches the probe.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "core/command_table.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_protocol.h"
#include "sxprobe/views/sx_statistic.h"

namespace ksx {

struct window_record;
struct sx_copy;

// --- the recording ---------------------------------------------------------------

inline constexpr int sx_tview_record_bytes = 152;
inline constexpr int32_t sx_tview_no_record = int32_t(0xEFFFF000u);
// Bytes of a record buffer.
enum sx_tview_record_byte : int {
    svb_time = 136,        // 64-bit little-endian time
    svb_layout = 145,      // bit 0x20: a second 152-byte part follows
    svb_status = 146,      // bit 3: channel data not valid; 11: no sample data
};
inline constexpr uint8_t svb_layout_two_parts = 0x20;
inline constexpr uint8_t svb_status_invalid = 0x08;
inline constexpr uint8_t svb_status_no_sample = 11;

// One record buffer (two parts for records whose layout byte says so).
struct sx_tview_record {
    uint8_t b[2 * sx_tview_record_bytes] = {};
    int64_t time() const;
    bool two_parts() const { return (b[svb_layout] & svb_layout_two_parts) != 0; }
    bool invalid() const { return (b[svb_status] & svb_status_invalid) != 0; }
};

// The recording the view shows: the cells its owner keeps, and two
// operations. `prepare` brings the recording up to date (-1: it cannot be
// read now); `read` fills one record buffer (false: not readable).
struct sx_tview_recording {
    int32_t live = 1;            // 1 live analyser or pattern recording, 0 loaded file
    uint32_t kind_flags = 0;     // 0 analyser, 0x80 pattern generator
    int32_t* current_record = nullptr;
    int32_t* track_request = nullptr;
    int32_t* first = nullptr;
    int32_t* last = nullptr;
    int32_t* reference = nullptr;
    int64_t* start_time = nullptr;
    int64_t* end_time = nullptr;
    int64_t* reference_time = nullptr;   // high word 0x80000000: none
    int64_t* trigger_time = nullptr;
    int (*prepare)(sx_tview_recording& r, int* area) = nullptr;
    bool (*read)(sx_tview_recording& r, int32_t n, sx_tview_record& out, int flags) = nullptr;
    // The time-stamp load of a live recording is unfinished ("PROCESSING").
    bool (*loading)(sx_tview_recording& r) = nullptr;
    // The owner's change bits (bit 0, 1 new recording, bit 2 contents
    // changed); read and cleared by the refresh check.
    uint32_t (*take_changes)(sx_tview_recording& r) = nullptr;
    // The recording group's command prefix ("A." analyser, "P." pattern).
    const char* group = "A.";
    // What the item records evaluate against (copy, channel map, reader).
    const sx_item_source* items = nullptr;
    void* owner = nullptr;
};
inline constexpr int64_t sx_tview_no_time = int64_t(uint64_t(0x80000000u) << 32);
inline bool sx_tview_time_valid(int64_t t) { return uint32_t(uint64_t(t) >> 32) != 0x80000000u; }

// The recording of an analyser copy as the view reads it (one descriptor
// per copy, kept for the process): its live recording (or the file it has
// opened in its place), or with `file` its loaded file.
sx_tview_recording& sx_tview_copy_recording(sx_copy& c, bool file = false);
// The pattern generator's step buffer as the view reads it.
sx_tview_recording& sx_tview_pattern_recording();

// --- items --------------------------------------------------------------------------

// The item a row shows: a single-bit channel (byte count 0, values 0/1, 2
// not recorded, 3 both levels) or a bus of 1, 2 or 4 bytes. `value` also
// runs on change masks: non-zero when any of the item's bits changed.
// Rows of the commands wrap a list item (`item`, evaluated against
// `source`); `value` is then `sx_tview_list_value`.
struct sx_tview_item {
    std::string name;            // the row's name (no leading blanks)
    uint32_t flags = 0;
    int byte_count = 0;
    int32_t channel = -1;        // probe channel (single-bit items), -1 none
    uint8_t byte_index = 0, mask = 0;
    bool inverted = false;
    int colour = 0;              // 1 Red, 2 Mark
    uint64_t (*value)(const sx_tview_item& it, const uint8_t* record) = nullptr;
    sx_list_item item;
    const sx_item_source* source = nullptr;
    uint64_t eval(const uint8_t* record) const { return value ? value(*this, record) : 0; }
};
// An item of one byte-and-mask channel of the record bytes.
sx_tview_item sx_tview_channel_item(const std::string& name, int byte_index, int mask);
// A row of a list item evaluated against a recording's item source.
sx_tview_item sx_tview_row(const sx_list_item& it, const sx_item_source* source);
uint64_t sx_tview_list_value(const sx_tview_item& it, const uint8_t* record);

// The filter lists of the charts: a search array of list items (one
// alternative passing is enough), or plain rows that must all be at 1.
struct sx_tview_filter {
    sx_item_list search;
    const sx_item_source* source = nullptr;
    std::vector<sx_tview_item> rows;
    bool empty() const { return search.items.empty() && rows.empty(); }
    bool passes(const uint8_t* record) const;
};

// --- codes --------------------------------------------------------------------------

enum sx_tview_kind : uint32_t {
    tvk_timing = 0,
    tvk_distrib = 8,
    tvk_protocol = 0x88,
    tvk_draw = 0x10001,
    tvk_rate = 0x10004,
    tvk_distance = 0x10005,
    tvk_duration = 0x10006,
    tvk_value_kind = 0x10000,
    tvk_state_chart_mask = 0x30F,
};
enum sx_tview_scale : int32_t { tvs_records = 0, tvs_time = 1, tvs_time_zero = 2, tvs_time_ref = 3 };
enum sx_tview_draw_mode : int32_t {
    tvd_points = 0, tvd_color = 1, tvd_vector = 2, tvd_minmax = 4, tvd_steps = 0x0A, tvd_impulses = 0x10,
};
// Planes of a 12-byte cell.
enum sx_tview_plane : int {
    tvp_low = 0, tvp_high = 1, tvp_fill = 2, tvp_falling = 3, tvp_unknown = 4, tvp_reference = 5,
    tvp_cursor = 6, tvp_char = 7, tvp_zero = 8, tvp_trigger = 9, tvp_highlight = 10, tvp_tag = 11,
};
// Answers of the draw callback.
enum sx_tview_draw_result : int { tvr_unreadable = -1, tvr_overflow = 1, tvr_done = 2, tvr_again = 3 };
// Window update flags the view uses besides the framework's wu_ bits: the
// framework's own mark of a changed configuration, and the view's request
// to clear and redraw its whole graph.
enum sx_tview_window_flag : uint32_t {
    tvf_not_ready = 0x2,        // wu_full_redraw: unavailable, drawn again
    tvf_redraw = 0x4,           // wu_redraw
    tvf_redraw_cells = 0x8,     // wu_redraw2
    tvf_changed = 0x10,         // wu_live: changed, paint again
    tvf_framework_change = 0x2000,
    tvf_clear_all = 0x8000,
};
inline constexpr int sx_tview_cell_bytes = 12;
inline constexpr int sx_tview_columns_max = 254;
inline constexpr int sx_tview_items_max = 1200;
inline constexpr int sx_tview_zoom_min = 32;
inline constexpr int sx_tview_zoom_max = 640;
inline constexpr int32_t sx_tview_pixel_clamp = 16'777'215;
inline constexpr uint32_t sx_tview_slice_ms = 100;

// --- neighbours -----------------------------------------------------------------------

// What the view needs of the device and the system; the defaults answer as a
// system without them.
struct sx_tview_services {
    // The global zero time (ZERO).
    int64_t (*zero_time)() = nullptr;
    // The trigger condition of a channel: 0 low, 1 high, 2 falling, 3
    // rising, 4 condition shown as x, 5 none.
    int (*trigger_condition)(const sx_tview_recording& r, int32_t channel) = nullptr;
    // Runs a command line in the window's device (menu entries, softkeys).
    void (*execute)(const std::string& text) = nullptr;
    // The list views' cursor line for a record (record number and times).
    std::string (*cursor_line)(sx_tview_recording& r, int32_t record) = nullptr;
};
sx_tview_services& sx_tview_neighbours();

// The shared tracking state: the global tracked time, its valid flag and the
// window that published it.
struct sx_tview_tracking {
    int64_t time = 0;
    bool valid = false;
    window_record* publisher = nullptr;
    uint32_t serial = 0;         // counts the publications
    int64_t host_seen = 0;       // the system's tracked time last taken over
};
// The tracked time; a time that the record lists, GOTO or Find put into the
// system's tracked time since the last call counts as a new publication.
sx_tview_tracking& sx_tview_tracked();
// Publishes a time (null: no window) to the views and to the system.
void sx_tview_publish_time(int64_t t, window_record* publisher);

// --- the view state --------------------------------------------------------------------

struct timing_view {
    sx_tview_recording* rec = nullptr;
    uint32_t kind = 0;
    int32_t sub_kind = 0;
    uint32_t state_class = 0;
    bool protocol = false;
    // Rows.
    std::vector<sx_tview_item> rows;
    int32_t selected_row = -1;
    bool follow_default_items = false;
    sx_tview_filter filter_a, filter_b;
    // Horizontal axis.
    int32_t scale_mode = tvs_time;
    int64_t left = 0;
    int32_t zoom = sx_tview_zoom_min;
    int64_t per_pixel = 4;
    int64_t origin = 0;
    int64_t scale_zero = 0;
    int64_t tick_interval = 0;
    int32_t scroll_shift = 0;
    int32_t scroll_columns = 0;
    int32_t range_request = 0;
    int64_t range_x1 = 0, range_x2 = 0;
    // Cursor.
    int32_t cursor_px = -1, cursor_row = -1;
    int32_t cursor_record = sx_tview_no_record;
    int64_t cursor_x = 0, committed_x = 0;
    int32_t pending_move = 0;
    int64_t pending_time = 0;
    int32_t pending_record = sx_tview_no_record;
    bool measuring = false;
    int64_t measure_anchor_x = 0;
    int32_t measure_anchor_px = -1;
    bool value_measuring = false;
    int32_t value_anchor_row = -1;
    int32_t gesture = -1;
    int32_t track = 0;           // 0 off, 1 TRACK, 4 one shot
    uint32_t track_seen = 0;     // the last publication looked at
    bool wheel_pending = false;  // the next vertical scroll comes from the wheel
    // Markers.
    int32_t cursor_marker = -1, reference_marker = -1, zero_marker = -1, trigger_marker = -1;
    int64_t reference_drawn = sx_tview_no_time, zero_drawn = sx_tview_no_time, trigger_drawn = sx_tview_no_time;
    int32_t value_cursor_marker = -1;
    bool highlight_drawn = false;
    // Drawing progress.
    bool first_draw = true;
    uint8_t done = 0;            // 1 done, 0xff not finished, 0 nothing drawn
    uint8_t drawn[sx_tview_columns_max] = {};
    int32_t cached_lines = -1, cached_columns = -1, cached_top = -1, cached_zoom = -1;
    int64_t cached_left = 0;
    uint8_t ticks[sx_tview_columns_max] = {};
    bool cursor_values_shown = false;
    uint32_t attribute_word = 0xF000;  // the graph cells' attribute; bit 7 flips at every draw
    bool full_fit_pending = false;
    // Value axis.
    int32_t value_bits = 0, value_k = 0;
    int32_t value_rows = 0;      // pixel rows of the full value range (content)
    bool value_signed = false, value_decimal = false, value_log = false;
    fp_value y_origin{}, y_scale{};
    fp_value value_min{}, value_max{};
    // Per-kind extras.
    int32_t draw_mode = tvd_vector;
    int32_t pair_a = 0, pair_b = 256;
    uint32_t format_word = 0;
    // The state charts' evaluation: its states are the rows.
    std::unique_ptr<sx_stat_context> states;
    std::unique_ptr<sx_protocol> proto;  // the protocol chart's decoder
    // The status-field text last written (PROCESSING / OVERFLOW; tests).
    std::string status_field;
};

// The view of a window (null for other windows).
timing_view* sx_tview_of(window_record* w);

// --- model -------------------------------------------------------------------------------

// The record at a time (binary search): first - 1 before the first record,
// last + 1 after the last, last + 1 for an empty recording.
int32_t sx_record_at_time(sx_tview_recording& r, int64_t t);
int32_t tview_x_to_pixel(const timing_view& v, int64_t x);
int64_t tview_pixel_to_x(const timing_view& v, int32_t p);
int64_t tview_record_to_x(const timing_view& v, int32_t record, int64_t time);
int32_t tview_record_at_x(timing_view& v, int64_t x);
void tview_set_cursor_pixel(window_record* w, int32_t p);
// x units per pixel of a zoom code.
int64_t tview_scale_of(int32_t code);
void tview_set_zoom(timing_view& v, int32_t code);
// One zoom step in (-1) or out (+1) around the cursor.
void tview_zoom_step(window_record* w, int direction);
// Zoom In / Out: steps to the next multiple of 16.
void tview_zoom_in(window_record* w);
void tview_zoom_out(window_record* w);
void tview_zoom_full(window_record* w);
void tview_fit_range(window_record* w, int64_t x1, int64_t x2);
// The recording's extent in x: start and end.
int64_t tview_extent_start(timing_view& v);
int64_t tview_extent_end(timing_view& v);
// The recording origin and the scale zero of the scale mode.
int64_t tview_recording_origin(timing_view& v);
int64_t tview_scale_zero(timing_view& v);

// Geometry of the graph area.
int tview_cell_width(const window_record* w);
int tview_cell_height(const window_record* w);
int tview_columns(const window_record* w);
int tview_lines(const window_record* w);
int tview_width(const window_record* w);
uint8_t* tview_cell(window_record* w, int column, int line);

// --- opening -----------------------------------------------------------------------------

struct tview_open_request {
    uint32_t kind = tvk_timing;
    int32_t first = sx_tview_no_record, last = sx_tview_no_record;
    int64_t scale = 0;           // <scale>: x units per pixel of the initial range (0 none)
    std::vector<sx_tview_item> items;
    sx_tview_filter filter_a, filter_b;
    int32_t scale_mode = tvs_time;
    int32_t track = 0;
    int32_t draw_mode = tvd_vector;
    bool log = false;
    int32_t pair_mode = -1;      // 0 ATOA, 1 ATOB, 2 BTOA, 3 BTOB, -1 none
    uint32_t format_word = 0;
    bool follow_default_items = false;
    fp_value y_scale{};          // unset: class 0xfd
    fp_value y_offset{};
    std::unique_ptr<sx_protocol> proto;  // the protocol chart's decoder
};
window_record* tview_open(sx_tview_recording& rec, tview_open_request& r);
// Rows from the recording's default items (the follow-default views).
void tview_default_rows(timing_view& v);

// --- drawing (sx_timing_view_draw.cpp) -----------------------------------------------------

int tview_draw(window_record* w);
int tview_draw_timing(window_record* w, int c0, int c1, int l0, int l1);
// The state-chart renderer: one row per state, a bar while it is active.
int tview_draw_states(window_record* w, int c0, int c1, int l0, int l1);
// One slice of the state evaluation; true when it is done (the rows are
// then the states).
bool tview_evaluate_states(window_record* w, uint32_t budget_ms);
// The graph as text, one string per line: ' ' nothing, '_' low, '~' high,
// '|' an edge, '\\' a falling edge, '#' several changes, '=' a bus band, the
// character of byte 7, '?' unknown.
std::vector<std::string> tview_graph_text(window_record* w);
// The pixel columns where a plane is set in the first graph line.
std::vector<int> tview_plane_columns(window_record* w, int plane, int line = 0);

// --- moving (sx_timing_view_nav.cpp) ------------------------------------------------------

// 1 found (cursor moved), 0 no more changes, -1 interrupted or unreadable.
int tview_find_change(window_record* w, int row, bool backward);
int tview_scroll(window_record* w);
int tview_jump_to_record(window_record* w, int direction);
int tview_hscroll_pixels(window_record* w, int64_t pixels);
void tview_publish(window_record* w);
void tview_refresh_check(window_record* w);

// --- interaction (sx_timing_view_nav.cpp) ---------------------------------------------------

int tview_event(window_record* w, int code);
std::string tview_status_text(window_record* w);
std::string tview_cursor_text(window_record* w);
std::string tview_measure_box(window_record* w);
int tview_remove_row(window_record* w, int row);
void tview_deactivate(window_record* w);
void tview_take_settings(window_record* new_w, window_record* old_w);
// The simple trigger of a channel through the analyser's TSYNC list: level
// 0 low, 1 high, 2 falling, 3 rising, 4 none.
void tview_set_simple_trigger(timing_view& v, int32_t channel, int level);
struct local_menu_tables;
const local_menu_tables& sx_tview_menus();
const local_menu_tables& sx_tview_row_menus();

// --- value graphs (sx_timing_view_values.cpp) --------------------------------------------------

void tview_value_setup(timing_view& v, const tview_open_request& r);
int tview_draw_values(window_record* w, int c0, int c1, int l0, int l1);
fp_value tview_sample_value(timing_view& v, const sx_tview_item& it, const uint8_t* record);
void tview_y_zoom_in(window_record* w);
void tview_y_zoom_out(window_record* w);
void tview_y_zoom_full(window_record* w);
void tview_y_scroll(window_record* w, int lines, int thumb, int end);
void tview_y_axis(window_record* w);

// --- commands ------------------------------------------------------------------------------

// The rows of the ANALYZER group: TIMING, CHART and DRAW.
extern const command_record sx_timing_view_rows[];
// PROTOcol Chart: the decoder and its arguments, then as CHART PROTOCOL.
void sx_protocol_chart_command(const cmd_call& call);
// Forgets the open views' states and the option state.
void sx_timing_view_reset();

}  // namespace ksx

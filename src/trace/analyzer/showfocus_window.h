// The ShowFocus window: one line per channel with the focus engine's
// results along a horizontal axis of sample positions, each channel's
// sample point marked. The window's bar runs TestFocus and AutoFocus,
// stores and loads the focus settings and moves every sample point by a
// step; clicks move the cursor, a double click puts a channel's sample
// point under the cursor, the step columns left of a name move it by one,
// Del takes the selected line out of the window.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trace/analyzer/analyzer_focus.h"

namespace ksx {

struct cmd_call;
struct channel_record;
struct trace_store;

inline constexpr int showfocus_items_max = 800;
inline constexpr int showfocus_name_columns = 21;
inline constexpr int showfocus_header_lines = 3;
inline constexpr int showfocus_zoom_start = 32;
inline constexpr int showfocus_zoom_last = 639;
// Horizontal units of one sample position.
inline constexpr int64_t showfocus_position_units = 256;

struct showfocus_view {
    focus_engine engine;
    // What the engine's context points into, when the window owns it.
    std::shared_ptr<void> engine_data;
    std::string group;  // the command group the bar's commands go to
    bool analyzer_bar = true;
    std::vector<std::string> channels;
    std::vector<bool> active_low;
    // Per line, as NAME set them: the colour (name_colour) and the
    // transient type (name_transient; 0 when NAME did not touch it).
    std::vector<uint8_t> colour, transient;
    int64_t offset = 0;  // units at the first graph column
    int zoom = showfocus_zoom_start;
    int64_t scale = 0;   // units per graph column
    int32_t from = 0, to = -1;
    bool fitted = false;
    int fitted_width = -1;
    int64_t cursor = -1;      // units; -1 no cursor
    int cursor_channel = -1;
    int selected = -1;        // selected line (-1 none)
    int pending_step = 0;     // a step column pressed: -1 or +1
    bool pending_select = false;
    bool dragging = false;
};

// The scale of a zoom level in units per column.
int64_t showfocus_zoom_scale(int level);
// Fits the range to `columns` graph columns: the zoom level and a centred
// offset.
void showfocus_fit(showfocus_view& v, int columns);
// The sample position under a cursor in units: position -1 relative to
// `from` far left of the range, `to` + 1 far right of it.
int32_t showfocus_cursor_position(const showfocus_view& v, int64_t cursor);
// The ruler's tick and label spacings in positions at the current scale.
int64_t showfocus_tick_spacing(int64_t scale, int64_t min_units);
// The text of a graph row over `columns` columns.
std::string showfocus_row_text(const showfocus_view& v, const std::string& channel, int columns);
// The name column of a line.
std::string showfocus_name_text(const showfocus_view& v, int line);

// ANALYZER.ShowFocus [<channels>].
void analyzer_showfocus_command(trace_store& t, const cmd_call& call);

// A line for a channel record, with the colour and transient type NAME
// gave it.
void showfocus_add_channel(showfocus_view& v, const trace_store& t, const channel_record& c);
// Opens (or reuses) the ShowFocus window with the view; its bar is the
// analyser's or, without `analyzer_bar`, the Dravonel probe's.
void showfocus_open(std::unique_ptr<showfocus_view> v);

}  // namespace ksx

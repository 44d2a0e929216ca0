// The STATistic group of the Sornix analyser: the DistriB window (time
// distribution of value combinations), the DURation and DIStance windows
// (histograms of the time between events), Sort and LISTCONFIG. Each window
// holds a statistic context and computes it in slices as it is painted.
#pragma once
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "core/command_table.h"
#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/views/sx_protocol.h"
#include "sxprobe/views/sx_statistic.h"

namespace ksx {

struct window_record;

// The columns a DistriB window shows.
enum sx_stat_column_kind : int {
    scc_time = 1, scc_min, scc_max, scc_average, scc_count, scc_ratio, scc_bar, scc_cratio, scc_cbar,
};
struct sx_stat_column {
    int kind = scc_time;
    int width = 10;
    bool log = true;        // bars
    bool fixed = false;     // TimeFixed
};
inline constexpr int sx_stat_columns_max = 40;
inline constexpr int sx_stat_key_column = 32;
inline constexpr int sx_stat_bin_column = 11;

// The recording a statistic reads, as the engine wants it.
sx_stat_recording sx_stat_recording_of(const sx_view_recording& v, const sx_item_source* source);

struct sx_stat_window {
    sx_view_recording rec;
    sx_item_source source;
    sx_stat_context ctx;
    std::vector<sx_stat_column> columns;
    std::string items_text;       // the items as typed (re-executed commands)
    std::vector<std::string> lines;  // the last paint: status, header, rows
    int32_t selected = -1;        // bucket or bin of the selected line
    bool unavailable = false;
    int32_t seen_changes = 0;     // the recording owner's change counter
    std::unique_ptr<sx_protocol> proto;  // Protocol: the decoder
};
sx_stat_window* sx_stat_of(window_record* w);

// The text of one column of a bucket (exactly its width).
std::string sx_stat_cell(const window_record* w, const sx_stat_context& c, const sx_stat_bucket& b,
                         const sx_stat_column& col);
// The status line of a DistriB window.
std::string sx_stat_status(const sx_stat_window& v);
// Runs one slice and repaints (the window's paint).
int sx_stat_paint(window_record* w);

// The STATistic rows of the analyser group, and the PROTOcol group.
const command_record* sx_stat_rows();
const command_record* sx_protocol_rows();
// The current order of every statistic window (Sort).
struct sx_stat_order {
    int sort = sso_off;
    std::vector<std::string> patterns;
};
sx_stat_order& sx_stat_sorting();
void sx_stat_window_reset();

}  // namespace ksx

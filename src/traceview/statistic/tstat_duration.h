// Duration and distance histograms: STATistic.DURation, DIStance,
// AddressDURation and AddressDIStance measure time intervals in the records
// of the current trace source and count them in N classes of width W from
// a start S (one class below S, one at or above S + N·W). Without a given
// start or width the range is found automatically: the width doubles until
// every sample fits, and the old classes merge into the new ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/channel_parse.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;
struct window_record;
struct column_context;

enum tdur_kind : uint32_t {
    tdk_duration = 0,
    tdk_distance = 1,
    tdk_address_duration = 2,
    tdk_address_distance = 3,
};

// Event bits of a record: the status byte's marks A-D, 0x100 for a record
// that counts (DIStance, a matching Filter), 0x200 for the address walkers.
enum tdur_event : uint32_t {
    tde_a = 0x10,
    tde_b = 0x20,
    tde_c = 0x40,
    tde_d = 0x80,
    tde_counted = 0x100,
    tde_address = 0x200,
};

inline constexpr int64_t tdur_default_width = 12'800;  // one microsecond
inline constexpr int32_t tdur_unset_first = INT32_MAX;

struct tdur_class {
    int32_t count = 0;
    int32_t first_record = tdur_unset_first;
    int32_t max_record = trace_record_unset;
    int32_t last_record = trace_record_unset;
    int64_t largest = 0;  // the largest interval minus S when it was added
};

struct tdur_histogram {
    uint32_t kind = tdk_duration;
    int32_t class_count = 16;
    int32_t cursor = 0;
    int32_t auto_range = 1;
    uint32_t start_mask = tde_a, end_mask = tde_b;
    int64_t range_start = 0;
    int64_t class_width = tdur_default_width;
    int64_t open_start = trace_no_time;
    int64_t sum = 0, min = INT64_MAX, max = 0;
    int32_t samples = 0;
    trace_address start_address, end_address;
    trace_item_list filter_a, filter_b;
    bool has_filter_a = false, has_filter_b = false;
    std::string text_a, text_b;
    // Status-byte bits of records that break a measurement (the trace's
    // record-skip mask).
    uint8_t skip_mask = 0;
    std::vector<tdur_class> classes;  // N + 2
};

// The start and end masks of an event pair (low nibble start, high nibble
// end: 0 A .. 3 D).
void tdur_set_event_pair(tdur_histogram& h, uint32_t pair);
void tdur_reset(tdur_histogram& h, int32_t first_record, bool full);
void tdur_add(tdur_histogram& h, int64_t d, int32_t record);
// One evaluation step over the source: 0 done, 0x800 the slice ran out, or
// a read status.
int tdur_walk(trace_source& s, tdur_histogram& h, const column_context& c);
// The tools: Zoom in (0) halves the width, out (1) doubles it; Move up (0)
// lowers the start by four classes, down (1) raises it. Both switch the
// automatic range off.
void tdur_zoom(tdur_histogram& h, int out);
void tdur_move(tdur_histogram& h, int down);
// The Chart command of the window (empty for the address kinds).
std::string tdur_chart_text(const tdur_histogram& h, const std::string& source_name);
// The window's lines: two header lines, then one per class.
std::vector<std::string> tdur_lines(const tdur_histogram& h, bool accumulate, const std::string& state);

void tdur_command(trace_store& t, const cmd_call& call);

// The lines a histogram window drew last; null for another kind of window.
const std::vector<std::string>* tdur_window_lines(window_record* w);

}  // namespace ksx

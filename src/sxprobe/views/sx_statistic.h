// The statistic engine of the Sornix recordings: the time distribution of
// the value combinations of up to 16 items (DistriB; also the state list
// of the timing view's state charts, with its change points), and the
// histograms of the time between events (DURation, DIStance).
//
// A computation runs in slices of bounded time and remembers where it
// stopped; the windows run one slice per paint until it is done.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sxprobe/views/sx_items.h"

namespace ksx {

inline constexpr int sx_stat_keys_max = 16;
inline constexpr int sx_stat_capacity_first = 275;
inline constexpr int sx_stat_capacity_max = 2200;
inline constexpr int sx_stat_bins_default = 16;
inline constexpr int sx_stat_bins_max = 256;
inline constexpr int64_t sx_stat_auto_width = 12'800;  // 1 us
inline constexpr int64_t sx_stat_no_time = std::numeric_limits<int64_t>::min();

enum sx_stat_kind : int { ssk_distrib = 0, ssk_protocol = 1, ssk_duration = 2, ssk_distance = 3 };
enum sx_stat_state : int { sss_running = 0, sss_full = 1, sss_no_memory = 10, sss_too_long = 11 };
enum sx_stat_flag : uint32_t {
    ssf_before = 1,
    ssf_incremental = 2,
    ssf_accumulate = 4,
    ssf_full = 8,       // draw only when done
    ssf_chart = 0x10,   // keep the change points
    ssf_log = 0x20,     // logarithmic bars (DURation, DIStance)
};
// The event pairs of DURation.
enum sx_stat_pair : int { ssp_atoa = 0, ssp_atob = 1, ssp_btoa = 2, ssp_btob = 3 };
// Orders of Sort.
enum sx_stat_sort : int { sso_off = 0, sso_address, sso_symbol, sso_ratio, sso_count };

struct sx_stat_bucket {
    std::vector<uint64_t> key;
    std::string text;            // the key text, right-aligned in its field
    std::string event;           // the protocol event's name
    int64_t total = 0;
    int64_t shortest = std::numeric_limits<int64_t>::max();
    int64_t longest = 0;
    int64_t intervals = 0;
    int32_t ratio = 0;           // thousandths of a percent
    int32_t first_record = sx_no_record;
    int32_t longest_record = sx_no_record;
};

struct sx_stat_bin {
    int64_t count = 0;
    int32_t lowest_record = sx_no_record;
    int32_t longest_record = sx_no_record;
    int64_t longest = 0;
};

// A change point of a chart: the bucket in effect from this record on.
struct sx_stat_point {
    int32_t record = 0;
    int64_t time = 0;
    int32_t bucket = 0;
};

// An event of a protocol decoder: its time, the record at that time and
// its name.
struct sx_stat_event {
    int64_t time = 0;
    int32_t record = 0;
    std::string name;
};

// What a computation reads.
struct sx_stat_recording {
    std::function<bool(int32_t, sx_record&)> read;
    int32_t first = 0, last = -1;
    int64_t start_time = 0, end_time = 0;
    const sx_item_source* source = nullptr;
    int64_t max_records = std::numeric_limits<int64_t>::max();
    int64_t count() const { return int64_t(last) - first + 1; }
};

struct sx_stat_context {
    int kind = ssk_distrib;
    uint32_t flags = ssf_incremental;
    int state = sss_running;
    int32_t stop_record = sx_no_record;
    bool done = false;
    // The key.
    std::vector<sx_list_item> keys;
    int key_width = 31;
    sx_item_list filter;          // DistriB, DIStance
    std::vector<sx_stat_event> events;  // Protocol: the samples
    std::string filter_text;
    // Buckets.
    int capacity = sx_stat_capacity_first;
    std::vector<sx_stat_bucket> buckets, saved;
    std::vector<int32_t> order;   // display order
    std::vector<sx_stat_point> points;
    // Where a slice resumes.
    int32_t next = sx_no_record;
    int64_t previous_time = sx_stat_no_time;
    int32_t previous_bucket = -1;
    // Totals.
    int64_t samples = 0, total_time = 0, last_time = 0;
    int64_t saved_samples = 0, saved_total_time = 0, base_total_time = 0;
    // The recording the results belong to.
    int32_t seen_first = 0, seen_last = -1;
    bool started = false;
    // DURation and DIStance.
    int bin_count = sx_stat_bins_default;
    int64_t lower = 0, width = sx_stat_auto_width;
    bool auto_range = true, ranged = false;
    int pair = ssp_atob;
    sx_item_list filter_a, filter_b;
    std::string text_a, text_b;
    int64_t measurements = 0, sum = 0;
    int64_t shortest = std::numeric_limits<int64_t>::max(), longest = 0;
    std::vector<sx_stat_bin> bins, saved_bins;
    int64_t saved_measurements = 0;
    int64_t start_time = sx_stat_no_time;  // the open interval's start
};

// Sets up the tables of a context for its kind.
void sx_stat_setup(sx_stat_context& c);
// Starts again: from zero, or from the accumulated copy.
void sx_stat_restart(sx_stat_context& c, bool from_saved);
// A new recording: saves the results and starts again from them with
// ACCUMULATE, else from zero.
void sx_stat_new_recording(sx_stat_context& c);
// Computes for at most `budget_ms` (0: no limit); true when done.
bool sx_stat_slice(sx_stat_context& c, const sx_stat_recording& r, uint32_t budget_ms);
// The key text of a bucket's values (right-aligned in the key width; a
// longer one keeps its end after the character 0x1D).
std::string sx_stat_key_text(const sx_stat_context& c, const std::vector<uint64_t>& values);
// Display order: creation order, then the sort and the order list.
void sx_stat_sort(sx_stat_context& c, int sort, const std::vector<std::string>& patterns);
// The change point in effect at a record or a time; null before anything
// was found or beyond the last point.
const sx_stat_point* sx_stat_point_at_record(const sx_stat_context& c, int32_t record);
const sx_stat_point* sx_stat_point_at_time(const sx_stat_context& c, int64_t t);
// A pattern of the order list: case-insensitive, '?' one character, '*'
// any sequence, text between two '"' or two '`' literally.
bool sx_stat_pattern_match(const std::string& pattern, const std::string& text);
// Zoom (direction < 0 in: halves the width; > 0 out) and move (lower bound
// -4 or +4 widths) of a histogram; both switch automatic ranging off.
void sx_stat_zoom(sx_stat_context& c, int direction);
void sx_stat_move(sx_stat_context& c, int direction);

}  // namespace ksx

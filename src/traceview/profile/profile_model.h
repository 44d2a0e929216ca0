// The model of a PROfile window: up to three sampled items in rings of 1,024
// samples, the display values computed from them (rates, time ratios or
// plain values in 1/256 units), the zooms with their magnification texts,
// the autoscale decision, and the axis label texts and steps.
//
// A sample of a counter item is its 32-bit value and the microseconds since
// the previous sample; a sample of a memory item is its value and a valid
// word (1 read, 0 the read failed).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

inline constexpr int profile_ring = 1024;
inline constexpr int profile_items_max = 3;

enum profile_source : int { pfs_count = 0, pfs_analyzer = 1, pfs_perf = 2, pfs_data = 3 };

struct profile_sample {
    uint32_t value = 0;
    uint32_t second = 0;  // microseconds since the previous sample, or the valid word
};

struct profile_model {
    int source = pfs_data;
    bool ratio = false;          // values are times: the graph shows percent
    int items = 1;
    int period_factor = 1;       // 1, 10, 100, 1,000 (x 100 ms)
    profile_sample rings[profile_items_max][profile_ring] = {};
    int write_slot = 0;
    int computed_slot = -1;
    int64_t display[profile_items_max][profile_ring] = {};  // 1/256 units, -1 none
    int time_zoom = 0;           // -4 .. 0: 2^-tz pixels per sample
    int value_zoom = 0;          // -6 .. 19: 2^vz value units per pixel
    int64_t time_offset = int64_t(profile_ring) * 256;
    int64_t value_offset = 0;
    bool autoscale = true;
    int autoscale_request = 0;   // 2 zoom out, 3 zoom in
    bool hold = false;
};

// The sampling period of a time in ticks of 1/12,800,000,000 s: the period
// factor (1, 10, 100, 1,000 for 100 ms, 1 s, 10 s, 100 s), 0 for any other.
int profile_period_factor(int64_t ticks);

void profile_clear_rings(profile_model& m);
// Stores one sample per item and advances the write slot (nothing on hold).
void profile_store(profile_model& m, const profile_sample* samples);
// The display values from the rings, oldest first.
void profile_compute_values(profile_model& m);

// The curve of item i in a graph `height` pixels high and `width` wide:
// calls plot(x, y0, y1) for every vertical segment; returns 2 when a
// sample lay above the top, else 1 when one lay in the upper two thirds,
// else 0.
int profile_plot_item(const profile_model& m, int i, int width, int height,
                      void (*plot)(void* ctx, int x, int y0, int y1), void* ctx);
// The row of a display value (clamped to the graph).
int profile_row(const profile_model& m, int64_t v, int height);
// Carries out a pending autoscale request and takes the next one from the
// plot result.
void profile_autoscale(profile_model& m, int plot_result);

// Zoom steps (the tool bar's In/Out); value zooms switch autoscale off.
void profile_time_zoom(profile_model& m, int direction);
void profile_value_zoom(profile_model& m, int direction);

// "*64 " ... "*4  " for time zooms -4..0; "*64 " ... "/512" for value zooms
// -6..19.
const char* profile_time_magnification(int tz);
const char* profile_value_magnification(int vz);
// Tenths of a second as the labels show them ("-1.5s").
std::string profile_seconds(int64_t tenths);
// Minor and major tick spacing in samples for a zoom (cells of `cell`
// pixels).
void profile_time_ticks(int tz, int cell, int* minor, int* major);
// The value step between labels that leaves two lines between them.
int64_t profile_value_step(int vz, int line_height);

}  // namespace ksx

// The profile chart of the counter and of the stimulus generator's analog
// inputs: samples taken at a fixed period into rings of 1,024 entries, the
// derived curve (events per second, or millivolts) with 8 fraction bits,
// value and time magnification with autoscale, hold, and the info line.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

constexpr int profile_ring = 1024;

enum : int {
    pk_counter = 0,
    pk_analog = 4,
};

struct profile_channel {
    int line = -1;                           // analog input line
    std::string name;
    std::array<int64_t, profile_ring> value{};
    std::array<int64_t, profile_ring> step{};   // time step in microseconds (1 for analog)
    std::array<bool, profile_ring> filled{};
    std::array<int64_t, profile_ring> derived{}; // 8 fraction bits; -1 no point
};

struct profile_chart {
    int kind = pk_counter;
    int copy = 0;                 // the counter copy (kind 0)
    uint32_t factor = 1;          // the period is factor x 100 ms
    std::vector<profile_channel> channels;
    int write = 0;                // the next ring position
    int derived_at = -1;          // write position of the last derive
    uint32_t next_us = 0, last_us = 0;
    uint32_t previous_stamp = 0;
    int mag_x = 0;                // 0 .. -4
    int mag_y = 0;                // -6 .. 20
    bool hold = false;
    int autoscale = 1;            // 0 off, 1 on, 2 step out due, 3 step in due
};

// The sample period argument: factor 1, 10, 100 or 1000 for 100 ms .. 100 s;
// 0 for any other time (invalid), -1 for one that does not fit 32 bits of ms.
int counter_profile_period_factor(int64_t ticks);
// A new chart (`channels` analog lines for kind 4).
void profile_start(profile_chart& c, int kind, uint32_t factor, bool autoscale, uint32_t now_us);
// The tick: a sample when due; true when one was taken.
bool profile_tick(profile_chart& c, uint32_t now_us);
void profile_sample(profile_chart& c);
// Puts one sample in by hand (the tick's sources call it).
void profile_put(profile_chart& c, const std::vector<int64_t>& values, int64_t step);
void profile_clear(profile_chart& c);
void profile_derive(profile_chart& c);
// The plot over `height` pixels: autoscale bookkeeping; true when a point
// lies above the top.
bool profile_plot(profile_chart& c, int height);
// The autoscale step due before drawing.
void profile_autoscale_step(profile_chart& c);
void profile_hold(profile_chart& c);
void profile_auto(profile_chart& c);
void profile_zoom_time(profile_chart& c, bool in);
void profile_zoom_value(profile_chart& c, bool in);
const char* profile_mag_x_text(int mag_x);
const char* profile_mag_y_text(int mag_y);
std::string profile_unit_header(int kind);
// "x: ... y: ... mag-x: ... mag-y: ..." for the sample `position` back from the newest.
std::string profile_info(const profile_chart& c, int position);

}  // namespace ksx

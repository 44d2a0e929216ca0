// The PROfile model: periods, display values of counters and memory
// values, the curve and its autoscale answer, zooms and the label texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "traceview/profile/profile_model.h"

namespace ksx::test {
namespace {

TEST(profile_model, PeriodsAreTheFourAllowedTimes) {
    const int64_t ms100 = 1'280'000'000;
    EXPECT_EQ(profile_period_factor(ms100), 1);
    EXPECT_EQ(profile_period_factor(ms100 * 10), 10);
    EXPECT_EQ(profile_period_factor(ms100 * 1000), 1000);
    EXPECT_EQ(profile_period_factor(ms100 * 2), 0);
    EXPECT_EQ(profile_period_factor(ms100 / 2), 0);
}

TEST(profile_model, CounterRatesNeedAPredecessorAndAGrowingCounter) {
    profile_model m;
    m.source = pfs_count;
    profile_clear_rings(m);
    const profile_sample samples[] = {{1000, 100000}, {1500, 100000}, {1400, 100000}, {2400, 200000}};
    for (const profile_sample& s : samples) profile_store(m, &s);
    profile_compute_values(m);
    const int64_t* d = &m.display[0][profile_ring - 4];
    EXPECT_EQ(d[0], -1);                    // the first sample: no predecessor
    EXPECT_EQ(d[1], 500 * 256 * 10);        // 500 events in 0.1 s: 5,000/s (x 256)
    EXPECT_EQ(d[2], -1);                    // the counter went back: a gap
    EXPECT_EQ(d[3], 1000 * 256 * 5);        // 1,000 in 0.2 s
    // Time counters give percent of the elapsed time.
    m.ratio = true;
    profile_compute_values(m);
    EXPECT_EQ(d[1], 500 * 100 * 256 / 100000);
    // Hold stops sampling.
    m.hold = true;
    const int slot = m.write_slot;
    profile_store(m, samples);
    EXPECT_EQ(m.write_slot, slot);
}

TEST(profile_model, MemoryValuesAndFailedReads) {
    profile_model m;
    m.source = pfs_data;
    profile_clear_rings(m);
    const profile_sample samples[] = {{7, 1}, {9, 0}, {11, 1}};
    for (const profile_sample& s : samples) profile_store(m, &s);
    profile_compute_values(m);
    const int64_t* d = &m.display[0][profile_ring - 3];
    EXPECT_EQ(d[0], 7 * 256);
    EXPECT_EQ(d[1], -1);
    EXPECT_EQ(d[2], 11 * 256);
}

struct segments {
    std::vector<std::vector<int>> runs;  // x, y0, y1
};

TEST(profile_model, CurveSegmentsAndAutoscale) {
    profile_model m;
    m.source = pfs_data;
    profile_clear_rings(m);
    // Values 0, 4, 4 and a gap then 8 in a graph 16 high at zoom 0 (one
    // unit a pixel): rows 15, 11, 11, -, 7.
    const profile_sample samples[] = {{0, 1}, {4, 1}, {4, 1}, {0, 0}, {8, 1}};
    for (const profile_sample& s : samples) profile_store(m, &s);
    profile_compute_values(m);
    segments seen;
    auto plot = [](void* ctx, int x, int y0, int y1) { static_cast<segments*>(ctx)->runs.push_back({x, y0, y1}); };
    const int r = profile_plot_item(m, 0, 8, 16, plot, &seen);
    const std::vector<std::vector<int>> want = {{3, 15, 15}, {4, 15, 11}, {5, 11, 11}, {7, 7, 7}};
    EXPECT_EQ(seen.runs, want);
    EXPECT_EQ(r, 1);  // row 7 lies in the upper two thirds
    // Everything in the lower third: autoscale asks to zoom in; a value
    // above the top asks to zoom out.
    profile_autoscale(m, 0);
    EXPECT_EQ(m.autoscale_request, 3);
    m.rings[0][(m.write_slot + profile_ring - 1) % profile_ring].value = 100;
    profile_compute_values(m);
    segments again;
    EXPECT_EQ(profile_plot_item(m, 0, 8, 16, plot, &again), 2);
    EXPECT_EQ(again.runs.back()[2], 0);  // clamped to the top row
    // Value zooms switch autoscale off and stop at their limits.
    for (int i = 0; i < 40; ++i) profile_value_zoom(m, -1);
    EXPECT_EQ(m.value_zoom, -6);
    EXPECT_FALSE(m.autoscale);
    for (int i = 0; i < 40; ++i) profile_time_zoom(m, +1);
    EXPECT_EQ(m.time_zoom, 0);
}

TEST(profile_model, LabelTexts) {
    EXPECT_STREQ(profile_time_magnification(-4), "*64 ");
    EXPECT_STREQ(profile_time_magnification(0), "*4  ");
    EXPECT_STREQ(profile_value_magnification(-6), "*64 ");
    EXPECT_STREQ(profile_value_magnification(0), "*1  ");
    EXPECT_STREQ(profile_value_magnification(10), "/1K ");
    EXPECT_STREQ(profile_value_magnification(19), "/512");
    EXPECT_EQ(profile_seconds(-15), "-1.5s");
    EXPECT_EQ(profile_seconds(20), "2.0s");
    int minor = 0, major = 0;
    profile_time_ticks(0, 8, &minor, &major);  // 1 pixel a sample, 8-pixel cells
    EXPECT_EQ(minor, 50);
    EXPECT_EQ(major, 250);  // m, 5m, 10m ...: the first of 64 pixels or more
    profile_time_ticks(-4, 8, &minor, &major);  // 16 pixels a sample
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(profile_value_step(0, 16), 50);
    EXPECT_EQ(profile_value_step(-2, 16), 10);
}

}  // namespace
}  // namespace ksx::test

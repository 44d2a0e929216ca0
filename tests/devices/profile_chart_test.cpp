// The profile chart's model: period argument, sampling by the tick, the
// ring, the derived curve and autoscale.
#include <gtest/gtest.h>

#include <string>

#include "devices/counter/counter.h"
#include "devices/counter/profile_chart.h"

namespace ksx::test {
namespace {

TEST(profile_chart, PeriodArgumentTakesOnlyTheFourPeriods) {
    const int64_t s = counter_ticks_per_s;
    struct row {
        int64_t ticks;
        int factor;
    };
    for (const row& r : {row{s / 10, 1}, row{s, 10}, row{10 * s, 100}, row{100 * s, 1000}, row{s / 2, 0},
                         row{0, 0}, row{int64_t(0x100000000ll) * counter_ticks_per_ms, -1}})
        EXPECT_EQ(counter_profile_period_factor(r.ticks), r.factor) << r.ticks;
}

TEST(profile_chart, TickSamplesOncePerPeriod) {
    profile_chart c;
    c.kind = pk_analog;  // no source behind it: the tick's timing alone
    c.channels.resize(1);
    c.channels[0].line = -1;
    profile_start(c, pk_analog, 10, true, 1000000);
    EXPECT_FALSE(profile_tick(c, 1000000));  // only 10 ms since the start's last sample time
    EXPECT_TRUE(profile_tick(c, 1000100));
    EXPECT_FALSE(profile_tick(c, 1500000));
    EXPECT_TRUE(profile_tick(c, 2000000));  // 1 s later
    EXPECT_EQ(c.write, 2);
    profile_hold(c);
    EXPECT_TRUE(profile_tick(c, 3000000));
    EXPECT_EQ(c.write, 2);  // on hold nothing is taken
}

TEST(profile_chart, CounterCurveIsChangePerSecondAndTheFirstSampleHasNoPoint) {
    profile_chart c;
    profile_start(c, pk_counter, 10, true, 0);
    profile_put(c, {100}, 1000000);    // first: no previous value
    profile_put(c, {1100}, 1000000);   // 1000 events in 1 s
    profile_put(c, {900}, 1000000);    // backwards: no point
    profile_put(c, {1900}, 500000);    // 1000 in 0.5 s
    profile_derive(c);
    const auto& d = c.channels[0].derived;
    EXPECT_EQ(d[0], -1);
    EXPECT_EQ(d[1], 1000ll * 256);
    EXPECT_EQ(d[2], -1);
    EXPECT_EQ(d[3], 2000ll * 256);
    EXPECT_EQ(d[4], -1);  // empty
    EXPECT_EQ(profile_info(c, 0).substr(0, 21), "x: 0.0s y: 2000.000 m");
    EXPECT_NE(profile_info(c, 1).find("x: -1.0s y: -"), std::string::npos);
}

TEST(profile_chart, RingKeepsTheLast1024Samples) {
    profile_chart c;
    profile_start(c, pk_analog, 1, false, 0);
    for (int k = 0; k < 1030; ++k) profile_put(c, {k}, 1);
    EXPECT_EQ(c.write, 6);
    profile_derive(c);
    EXPECT_EQ(c.channels[0].derived[5], 1029ll * 256);  // newest
    EXPECT_EQ(c.channels[0].derived[6], 6ll * 256);     // oldest kept
}

TEST(profile_chart, AutoscaleStepsOutUntilItFitsAndInWhenLow) {
    profile_chart c;
    profile_start(c, pk_analog, 1, true, 0);
    profile_put(c, {100}, 1);  // 100 mV over 12 rows: needs /16
    profile_derive(c);
    int steps = 0;
    while (profile_plot(c, 12) && steps < 30) {
        profile_autoscale_step(c);
        ++steps;
    }
    EXPECT_EQ(c.mag_y, 4);
    EXPECT_EQ(steps, 4);
    // A curve in the lower third makes it step in.
    profile_clear(c);
    profile_put(c, {10}, 1);
    profile_derive(c);
    profile_plot(c, 12);
    EXPECT_EQ(c.autoscale, 3);
    profile_autoscale_step(c);
    EXPECT_EQ(c.mag_y, 3);
    // A value zoom turns autoscale off.
    profile_zoom_value(c, false);
    EXPECT_EQ(c.autoscale, 0);
    EXPECT_STREQ(profile_mag_y_text(c.mag_y), "/16 ");
    EXPECT_STREQ(profile_mag_y_text(-6), "*64 ");
    EXPECT_STREQ(profile_mag_y_text(19), "/1M ");
    profile_zoom_time(c, true);
    EXPECT_STREQ(profile_mag_x_text(c.mag_x), "*8  ");
}

}  // namespace
}  // namespace ksx::test

/*
 * Checks how a sampler turns a growing link counter into one change per time slot, kept in a
 * record the caller owns. The fixture replaces clock and refresh with globals, so a test sets
 * g_now and g_value and then calls linkprof_sample. The first call only takes the baseline and
 * plans the next slot; later calls record differences. The last tests reach the sampler through
 * driver_call and check the choice of counter by itself.
 */
#include <gtest/gtest.h>

#include "core/driver.h"
#include "core/link_sampler.h"

namespace ksx::test {
namespace {

uint32_t g_now = 0;
uint32_t fake_now() { return g_now; }
uint32_t g_value = 0;
// Fills stat[3] alone, which is why the records in these tests are of kind 3.
int fake_refresh(link_stats& st) {
    st.stat[3] = g_value;
    return 1;
}

struct link_sampler_test : ::testing::Test {
    link_sampler s;
    link_sample_record r;
    void SetUp() override {
        link_sampler_reset(s);
        s.now_ms = fake_now;
        s.services.refresh = fake_refresh;
        g_now = 5000;
        g_value = 100;
        r.kind = 3;
        link_sampler_add(s, r);
    }
};

TEST_F(link_sampler_test, FirstRunOnlySchedules) {
    linkprof_sample(s);
    EXPECT_EQ(r.next_ms, 6000u);
    EXPECT_EQ(r.total, 0u);
    EXPECT_EQ(r.ring_pos, 0u);
    EXPECT_EQ(r.last, 100u);
    // Before the next slot nothing is sampled.
    g_now = 5999;
    g_value = 150;
    r.changed = false;
    linkprof_sample(s);
    EXPECT_FALSE(r.changed);
    g_now = 6001;
    linkprof_sample(s);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.ring[0], 50u);
    EXPECT_EQ(r.total, 50u);
    EXPECT_EQ(r.next_ms, 7000u);
}

TEST_F(link_sampler_test, LateRunRecordsOneChangeAndStaysOnTheGrid) {
    linkprof_sample(s);  // scheduled for 6000
    // The baseline dates from 5000, so 3500 ms have passed: 300 * 1000 / 3500 is 85 in integers,
    // and the excess 215. The slot advances by a single period, to 7000, which is already past, so
    // the call at 8510 samples again.
    g_now = 8500;        // 2.5 s late
    g_value = 400;
    linkprof_sample(s);
    EXPECT_EQ(r.ring_pos, 1u);
    EXPECT_EQ(r.ring[0], 300u);
    // 300 - 300 * 1000 / 3500
    EXPECT_EQ(r.excess, 300 - 300 * 1000 / 3500);
    EXPECT_EQ(r.next_ms, 7000u);
    // The next run samples again.
    g_now = 8510;
    linkprof_sample(s);
    EXPECT_EQ(r.ring_pos, 2u);
    EXPECT_EQ(r.ring[1], 0u);
    EXPECT_EQ(r.next_ms, 8000u);
}

TEST_F(link_sampler_test, RingWrapsAndTotalGrows) {
    linkprof_sample(s);
    g_now = 5001;  // samples are due strictly after their slot
    for (size_t i = 0; i < link_sample_ring + 3; ++i) {
        g_now += 1000;
        g_value += 2;
        linkprof_sample(s);
    }
    // The position starts over at 0 after link_sample_ring samples, while the total keeps the 2 of
    // each overwritten entry.
    EXPECT_EQ(r.ring_pos, 3u);
    EXPECT_EQ(r.total, uint64_t(2 * (link_sample_ring + 3)));
    link_sampler_remove(s, r);
    EXPECT_FALSE(link_sampler_active(s));
}

int g_refreshes = 0;
// A refresh that is a driver request itself, as the link's is.
int refresh_by_request(link_stats& st) {
    ++g_refreshes;
    driver_call(drv_host, 9, nullptr, 0);
    st.stat[3] = g_value;
    return 1;
}

TEST_F(link_sampler_test, DriverRequestsRunTheSamplerWhileARecordExists) {
    driver_table_reset();
    link_sampler& d = drivers().sampler;
    d.now_ms = fake_now;
    d.services.refresh = refresh_by_request;
    g_refreshes = 0;
    driver_call(drv_host, 9, nullptr, 0);
    EXPECT_EQ(g_refreshes, 0);  // no record: no sampler
    link_sample_record mine;
    mine.kind = 3;
    link_sampler_add(d, mine);
    driver_call(drv_host, 9, nullptr, 0);
    EXPECT_EQ(g_refreshes, 1);  // once: the refresh's own request does not nest
    EXPECT_EQ(mine.next_ms, 6000u);
    // The sampler in the driver table updates this local record directly, so it has to be taken
    // out before the test returns.
    link_sampler_remove(d, mine);
    driver_table_reset();
}

TEST(link_counter_test, Kinds) {
    link_stats st;
    for (int i = 0; i < 7; ++i) st.stat[i] = uint32_t(1000 * (i + 1));
    st.stat1_local = 5;
    st.further = 123456;
    st.further_a = 8;
    st.further_b = 9;
    st.count = 10;
    EXPECT_EQ(link_counter(st, 0), 1000u);
    // Kind 1 adds the local part, 2000 + 5; kinds without a counter, such as 11 and -1, give 0.
    EXPECT_EQ(link_counter(st, 1), 2005u);
    EXPECT_EQ(link_counter(st, 5), 6000u);
    EXPECT_EQ(link_counter(st, 6), 7000u / 1024);
    EXPECT_EQ(link_counter(st, 7), 12u);
    EXPECT_EQ(link_counter(st, 8), 8u);
    EXPECT_EQ(link_counter(st, 9), 9u);
    EXPECT_EQ(link_counter(st, 10), 10u);
    EXPECT_EQ(link_counter(st, 11), 0u);
    EXPECT_EQ(link_counter(st, -1), 0u);
}

}  // namespace
}  // namespace ksx::test

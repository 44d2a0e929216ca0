#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/tick_clock.h"

namespace ksx {
namespace {

// A counter and a reference clock over one simulated time line. Every read
// of either takes step_ns; the counter runs at rate_num/rate_den counts per
// nanosecond from counter_base; the reference gains slew_ppm.
struct fake_time {
    uint64_t now = 5'000'000'000;  // true time, ns
    uint64_t step_ns = 20;
    uint64_t rate_num = 5, rate_den = 2;
    uint64_t counter_base = 1'000'000;  // counter value at rate_from
    uint64_t rate_from = 0;             // true time of the last rate change
    int64_t slew_ppm = 0;
    uint64_t reference_delay = 0;  // added to the next reference read only
    int reference_reads = 0;

    uint64_t count_at(uint64_t t) const { return counter_base + (t - rate_from) * rate_num / rate_den; }
    uint64_t slew_from = 5'000'000'000, reference_base = 5'000'000'000;
    uint64_t reference_at(uint64_t t) const {
        return reference_base + (t - slew_from) + uint64_t(int64_t(t - slew_from) * slew_ppm / 1'000'000);
    }
    void set_slew(int64_t ppm) {
        reference_base = reference_at(now);
        slew_from = now;
        slew_ppm = ppm;
    }
    // A new rate from now on, the counter continuing from where it stands.
    void set_rate(uint64_t num, uint64_t den) {
        counter_base = count_at(now);
        rate_from = now;
        rate_num = num;
        rate_den = den;
    }
};

fake_time g_fake;

uint64_t fake_counter() {
    g_fake.now += g_fake.step_ns;
    return g_fake.count_at(g_fake.now);
}

uint64_t fake_reference() {
    ++g_fake.reference_reads;
    g_fake.now += g_fake.step_ns + g_fake.reference_delay;
    g_fake.reference_delay = 0;
    return g_fake.reference_at(g_fake.now);
}

struct TickClock : ::testing::Test {
    void SetUp() override { g_fake = fake_time{}; }
    tick_clock clock(bool usable = true) { return tick_clock_make({fake_counter, fake_reference}, usable); }
    int readings = 0;
    // Reads the clock every interval for span. No reading may go back, and
    // when a tolerance is given each must lie within it of the reference's
    // time between the call and its return. Returns the reference reads.
    int run(tick_clock& c, uint64_t span, uint64_t interval, uint64_t tolerance = UINT64_MAX) {
        const int reads_before = g_fake.reference_reads;
        const uint64_t end = g_fake.now + span;
        uint64_t last = 0;
        readings = 0;
        while (g_fake.now < end) {
            g_fake.now += interval;
            const uint64_t called = g_fake.reference_at(g_fake.now + g_fake.step_ns);
            const uint64_t t = tick_clock_read(c);
            const uint64_t returned = g_fake.reference_at(g_fake.now);
            ++readings;
            EXPECT_GE(t, last) << "at " << g_fake.now;
            last = t;
            if (tolerance != UINT64_MAX) {
                const bool within = t + tolerance >= called && t <= returned + tolerance;
                EXPECT_TRUE(within) << "at " << g_fake.now << ": " << t << " not in " << called << ".." << returned;
                if (!within) break;
            }
        }
        return g_fake.reference_reads - reads_before;
    }
};

TEST_F(TickClock, WithoutAUsableCounterEveryReadingIsTheReferences) {
    tick_clock c = clock(false);
    for (int i = 0; i < 1000; ++i) {
        g_fake.now += 1'000'000;
        const uint64_t expected = g_fake.reference_at(g_fake.now + 2 * g_fake.step_ns);
        EXPECT_EQ(tick_clock_read(c), expected);
    }
    EXPECT_EQ(g_fake.reference_reads, 1000);
}

TEST_F(TickClock, TheCounterIsScaledOnceTheCalibrationSpanIsOver) {
    tick_clock c = clock();
    // Calibration: every reading asks the reference (three bracketed tries).
    const int calibrating = run(c, tick_clock_calibration_ns - 1'000'000, 10'000, 100);
    EXPECT_EQ(calibrating, 3 * readings);
    run(c, 2'000'000, 10'000, 100);
    // Then a second of readings every 10 us asks it about once per anchor
    // period, and each reading is right within the rounding of the scale.
    const int scaled = run(c, 1'000'000'000, 10'000, 100);
    EXPECT_GT(readings, 90'000);
    EXPECT_GE(scaled, 3 * 9);
    EXPECT_LE(scaled, 3 * 12);
}

TEST_F(TickClock, AWideBracketIsNotTakenForTheCalibration) {
    tick_clock c = clock();
    g_fake.reference_delay = 3'000'000;  // the first reference read was preempted for 3 ms
    run(c, tick_clock_calibration_ns + 10'000'000, 50'000);
    g_fake.reference_delay = 3'000'000;  // and so was the first at the anchor
    run(c, 2 * tick_clock_anchor_ns, 50'000, 100);
}

// The thread moved to a core whose counter is behind, by less and by more
// than the time since the last anchor.
TEST_F(TickClock, ACounterThatGoesBackStartsTheCalibrationOverAndNoReadingGoesBack) {
    for (const uint64_t behind : {100'000'000ull, 2'500'000'000ull}) {
        SCOPED_TRACE(behind);
        g_fake = fake_time{};
        tick_clock c = clock();
        run(c, 200'000'000, 10'000, 100);
        g_fake.counter_base -= behind;
        const int reads = run(c, 5'000'000, 10'000, 100);
        EXPECT_EQ(reads, 3 * readings) << "calibrating again";
        run(c, 300'000'000, 10'000, 100);
    }
}

// The counter's rate changes (a counter the kernel had trusted after all
// slowing down or speeding up): the clock is off for at most two anchor
// periods, never goes back, and is right again once it calibrated again.
TEST_F(TickClock, ACounterThatChangesItsRateIsCaughtAtTheNextAnchor) {
    struct rate {
        uint64_t num, den;
    };
    for (const rate r : {rate{5, 4}, rate{5, 1}}) {
        SCOPED_TRACE(r.num * 100 / r.den);
        g_fake = fake_time{};
        tick_clock c = clock();
        run(c, 300'000'000, 10'000, 100);
        g_fake.set_rate(r.num, r.den);
        run(c, 2 * tick_clock_anchor_ns + tick_clock_calibration_ns + 10'000'000, 10'000);
        run(c, 500'000'000, 10'000, 100);
    }
}

// The reference is slewed against the counter (NTP): the anchors keep the
// clock on the reference without calibrating again, and when the slew
// changes, the ratio follows within the span it is measured over.
TEST_F(TickClock, AReferenceSlewedAgainstTheCounterIsFollowed) {
    for (const int64_t ppm : {-500, 500}) {
        SCOPED_TRACE(ppm);
        g_fake = fake_time{};
        g_fake.set_slew(ppm);
        tick_clock c = clock();
        run(c, 100'000'000, 10'000);
        const int reads = run(c, 3'000'000'000, 10'000, 100);
        EXPECT_LE(reads, 3 * 32) << "no calibration again";
        // The slew turns round: the clock steps back to the reference at the
        // next anchor (no reading goes back), and is exact again once the
        // ratio's span holds only the new slew.
        g_fake.set_slew(-ppm);
        run(c, tick_clock_span_ns + 2 * tick_clock_anchor_ns, 10'000, 2 * tick_clock_anchor_ns * 500 / 1'000'000);
        run(c, 1'000'000'000, 10'000, 100);
    }
}

// The process's clock against the standard library's monotonic clock,
// across the calibration span, with the cycle counter where it is used.
TEST(MonotonicClock, FollowsTheSystemsMonotonicClock) {
    using namespace std::chrono;
    auto ns_now = [] { return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()); };
    uint64_t last = 0;
    const uint64_t end = ns_now() + 3 * tick_clock_calibration_ns;
    int readings = 0;
    while (ns_now() < end) {
        const uint64_t a = monotonic_ns();
        const uint64_t reference = ns_now();
        const uint64_t b = monotonic_ns();
        ASSERT_GE(a, last);
        ASSERT_GE(b, a);
        // The reading brackets the reference within a millisecond.
        ASSERT_LE(a, reference + tick_clock_tolerance_ns);
        ASSERT_GE(b + tick_clock_tolerance_ns, reference);
        last = b;
        if (++readings % 64 == 0) std::this_thread::sleep_for(microseconds(200));
    }
    EXPECT_GT(readings, 100);
}

}  // namespace
}  // namespace ksx

// Simulated time: exact cycle counts of the clocks against a 128-bit
// reference, clock coupling and the ratio word, timers in their queue
// (order, periodic re-arming, refusals, clock changes), stalls, and the
// ports of the core pins and models.
#include <random>

#include "simul_fixture.h"

namespace ksx::test {
namespace {

using u128 = unsigned __int128;
using time_ = simul_test;

TEST_F(time_, ClocksAfterTheStartAreTheResetOnes) {
    EXPECT_EQ(simul_clock_frequency(*s, 0), 10000000u);
    // The period is 10^12 ps divided by the frequency: 10 MHz gives 100,000 ps.
    EXPECT_EQ(simul_clock_period(*s, 0), 100000u);
    EXPECT_EQ(simul_clock_frequency(*s, 1), 10000000u) << "ratio 1";
    EXPECT_EQ(simul_clock_frequency(*s, 2), 1000000u);
    EXPECT_EQ(s->time.bus_ratio, 1u);
    EXPECT_EQ(simul_get_time(*s), 0u);
}

TEST_F(time_, CycleCountsAreExactOverRandomClocksAndTimes) {
    // The fixed seed makes a failing step number repeatable.
    std::mt19937_64 rng(22);
    struct reference {
        uint64_t frequency, base_time, base_count;
        // Cycles since the last frequency change, rounded down, on top of the count at that
        // change. At 10 MHz, 250,000 ps are 2.5 cycles and count as 2. The product of frequency
        // and picoseconds can exceed 64 bits, hence the 128-bit type.
        uint64_t at(uint64_t now) const {
            return base_count + uint64_t(u128(frequency) * (now - base_time) / 1000000000000ull);
        }
    } ref[2] = {{simul_clock_frequency(*s, 2), 0, 0}, {simul_clock_frequency(*s, 15), 0, 0}};
    for (int step = 0; step < 20000; ++step) {
        const uint32_t clock = 2 + uint32_t(rng() % 2) * 13;  // clocks 2 and 15 stand alone
        reference& r = ref[clock == 2 ? 0 : 1];
        if (step % 7 == 0) {
            // A new frequency: anything from 1 Hz to 2^40 Hz.
            const uint64_t f = 1 + (rng() >> (24 + rng() % 40));
            // The count has to be taken with the old frequency and base before either is
            // overwritten. A started cycle is dropped here, and the simulator must drop the same
            // one to stay equal.
            r.base_count = r.at(s->time.now);
            r.base_time = s->time.now;
            r.frequency = f;
            simul_set_clock_frequency(*s, clock, f);
        }
        // Time moves by anything from a picosecond to hours.
        simul_time_advance(*s, s->time.now + (rng() >> (20 + rng() % 44)));
        // Only the clock picked in this step is compared; the other one runs on unread and is
        // checked over a longer stretch when its turn comes.
        ASSERT_EQ(simul_clock_cycles(*s, clock), r.at(s->time.now)) << "step " << step << " clock " << clock;
    }
    // The ratio word itself: frequency * 2^64 / 10^12, rounded down.
    for (uint64_t f : {1ull, 10000000ull, 999999999999ull, 33333333ull})
        EXPECT_EQ(simul_ratio_of(f), uint64_t((u128(f) << 64) / 1000000000000ull)) << f;
    // The exported call has to give the same count as the internal function checked in the loop.
    uint64_t count = 0;
    ASSERT_EQ(SIMUL_GetClockCycles(proc(), 2, &count), 1);
    EXPECT_EQ(count, ref[0].at(s->time.now));
}

TEST_F(time_, CoreAndBusClocksAreCoupledByTheRatio) {
    uint64_t hz = 25000000;
    // The low four bits of the word name the clock and the bits from 8 up carry the ratio: 0x400
    // is clock 0 with ratio 4, so clock 1 runs at 25 MHz / 4 = 6.25 MHz.
    ASSERT_EQ(SIMUL_SetClockFrequency(proc(), 0x400, &hz), 1) << "clock 0 with ratio 4 first";
    EXPECT_EQ(s->time.bus_ratio, 4u);
    EXPECT_EQ(simul_clock_frequency(*s, 0), 25000000u);
    EXPECT_EQ(simul_clock_frequency(*s, 1), 6250000u);
    hz = 10000000;
    // The ratio bits are 0 here, which leaves the ratio at 4 instead of clearing it.
    ASSERT_EQ(SIMUL_SetClockFrequency(proc(), 1, &hz), 1);
    EXPECT_EQ(simul_clock_frequency(*s, 0), 40000000u) << "clock 1 at ratio 4 sets clock 0 to four times";
    EXPECT_EQ(simul_clock_period(*s, 0), 25000u);
    uint64_t ps = 1000;
    // 0x0203 names clock 3 with ratio bits of 2. The ratio stays 4, and 1,000 ps make 1 GHz for
    // clock 3 alone.
    ASSERT_EQ(SIMUL_SetClockPeriod(proc(), 0x0203, &ps), 1) << "the ratio bits count for clocks 0 and 1 only";
    EXPECT_EQ(s->time.bus_ratio, 4u);
    EXPECT_EQ(simul_clock_frequency(*s, 3), 1000000000u);
    EXPECT_EQ(simul_clock_frequency(*s, 0), 40000000u);
    uint64_t out = 0;
    SIMUL_GetClockPeriod(proc(), 3, &out);
    EXPECT_EQ(out, 1000u);
    SIMUL_GetClockFrequency(proc(), 0x13, &out);
    EXPECT_EQ(out, 1000000000u) << "the clock word's low four bits";
    // Clock 0 now runs at 40 MHz, 25,000 ps a cycle, so entry 3 is 75,000 ps.
    EXPECT_EQ(s->time.wait_table[3], 3 * 25000u) << "the wait table follows clock 0";
}

struct timer_log {
    // Each expiry is kept as "user@time" with the time in ps, so one comparison checks both the
    // order and the moment of the callbacks.
    static inline std::vector<std::string> fired;
    static inline simul_handle stop_me;
    static int cb(simul_processor_record* p, simul_callback_record* r, simul_user user) {
        fired.push_back(std::to_string(user) + "@" + std::to_string(simul_of(p).time.now));
        EXPECT_EQ(r->type, uint32_t(SIMUL_TYPE_TIMER));
        EXPECT_EQ((uint64_t(r->time_high) << 32 | r->time_low), simul_of(p).time.now);
        // User 9 stops whatever stop_me holds, so a test that starts t[3] sets stop_me first.
        if (user == 9) SIMUL_StopTimer(p, stop_me);
        return 0;
    }
    static inline simul_handle t[4];
    // Fills t with handles of the instance being attached to, so each test attaches again before
    // it uses them. Timers 0 to 2 carry their index as user word, and t[3] carries 9.
    static int init(simul_processor_record* p, simul_callback_record*) {
        for (int i = 0; i < 3; ++i) t[i] = SIMUL_RegisterTimerCallback(p, cb, i);
        t[3] = SIMUL_RegisterTimerCallback(p, cb, 9);
        return 1;
    }
};

TEST_F(time_, TimersExpireInDueOrderThenArmingOrder) {
    timer_log::fired.clear();
    ASSERT_NE(attach_model(*s, timer_log::init), nullptr);
    simul_go(*s);
    uint64_t v = 500;
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[0], 0x100, &v), 1);
    v = 300;
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[1], 0x100, &v), 1);
    v = 500;
    // Flags of 0 mean an absolute time. Now is still 0, so this timer ties with t[0] at 500 and
    // only the order of arming separates them.
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[2], 0, &v), 1) << "absolute 500 = now + 500";
    // The earliest due time is kept, although the timer that has it was armed second.
    EXPECT_EQ(s->time.next_due, 300u);
    v = 1000;
    ASSERT_EQ(SIMUL_Stall(proc(), 0x100, &v), 1);
    // The callbacks run inside the stall, each with the time at its own due point and not at the
    // stall's end of 1,000.
    EXPECT_EQ(timer_log::fired, (std::vector<std::string>{"1@300", "0@500", "2@500"}));
    EXPECT_EQ(s->time.now, 1000u);
    // A time not later than now is refused and the timer stays unarmed.
    v = 1000;
    msg_reset();
    EXPECT_EQ(SIMUL_StartTimer(proc(), timer_log::t[0], 0, &v), -1);
    EXPECT_EQ(msg_current_text(), "Warning: trying to set timed event to past");
    EXPECT_FALSE(static_cast<simul_timer*>(timer_log::t[0])->armed);
    simul_go(*s);
    v = 0;
    // A relative time of 0 also lands on now and is refused like the absolute one.
    EXPECT_EQ(SIMUL_StartTimer(proc(), timer_log::t[0], 0x100, &v), -1);
    v = 1000;
    simul_go(*s);
    EXPECT_EQ(SIMUL_Stall(proc(), 0, &v), -1) << "a stall to now";
}

TEST_F(time_, APeriodicTimerIsReArmedBeforeItsCallbackWhichMayStopIt) {
    timer_log::fired.clear();
    ASSERT_NE(attach_model(*s, timer_log::init), nullptr);
    simul_go(*s);
    uint64_t v = 100;
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[1], SIMUL_TIME_PERIODIC, &v), 1);
    timer_log::stop_me = timer_log::t[3];
    // Same period as t[1] but armed after it, so at 100 it fires second.
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[3], SIMUL_TIME_PERIODIC, &v), 1);  // stops itself
    v = 350;
    SIMUL_Stall(proc(), 0x100, &v);
    // At 100 timer 9 is already armed for 200 when its callback stops it, so no 9@200 follows.
    // Were it re-armed after the callback, the stop would be lost. The stall ends at 350, before
    // timer 1's next expiry at 400.
    EXPECT_EQ(timer_log::fired, (std::vector<std::string>{"1@100", "9@100", "1@200", "1@300"}));
    EXPECT_TRUE(static_cast<simul_timer*>(timer_log::t[1])->armed);
    EXPECT_FALSE(static_cast<simul_timer*>(timer_log::t[3])->armed);
    EXPECT_EQ(SIMUL_StopAllTimers(proc()), 1);
    // With the queue empty, the next due time falls back to the value for never.
    EXPECT_EQ(s->time.next_due, simul_time_never);
}

TEST_F(time_, AClockChangeKeepsTheRemainingCyclesOfItsCycleTimers) {
    timer_log::fired.clear();
    ASSERT_NE(attach_model(*s, timer_log::init), nullptr);
    simul_go(*s);
    uint64_t v = 100;  // 100 cycles of clock 0 at 10 MHz: 10 us
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[0], SIMUL_TIME_CYCLES | SIMUL_TIME_RELATIVE, &v), 1);
    v = 10000000;  // 10 us in ps, not cycles
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[1], SIMUL_TIME_RELATIVE, &v), 1);
    v = 4000000;  // 4 us: 40 cycles done, 60 left
    SIMUL_Stall(proc(), 0x100, &v);
    uint64_t hz = 20000000;
    SIMUL_SetClockFrequency(proc(), 0, &hz);
    // The change comes at 4,000,000 ps; 60 cycles of 50,000 ps are 3,000,000 more, so the timer
    // moves from 10,000,000 to 7,000,000.
    EXPECT_EQ(static_cast<simul_timer*>(timer_log::t[0])->due, 4000000u + 60 * 50000u) << "60 cycles at 20 MHz";
    EXPECT_EQ(static_cast<simul_timer*>(timer_log::t[1])->due, 10000000u) << "a time stays";
    // A cycle timer whose next cycle is less than one away keeps one.
    v = 1;
    ASSERT_EQ(SIMUL_StartTimer(proc(), timer_log::t[2], SIMUL_TIME_CYCLES | SIMUL_TIME_RELATIVE, &v), 1);
    v = 20000;
    SIMUL_Stall(proc(), 0x100, &v);
    hz = 10000000;
    SIMUL_SetClockFrequency(proc(), 0, &hz);
    // Armed at 4,000,000 for one cycle of 50,000 ps, it has 30,000 ps left after the stall, less
    // than a whole cycle. It gets one full cycle at 10 MHz, which puts it at 4,120,000.
    EXPECT_EQ(static_cast<simul_timer*>(timer_log::t[2])->due, s->time.now + 100000) << "at least 1 cycle";
}

struct owner {
    static inline uint32_t user = 0;
    // The owner pointer is the test's counter, and the user word is kept in a static so the test
    // can see that both arrive.
    static void cb(void* o, uint32_t u) {
        ++*static_cast<int*>(o);
        user = u;
    }
};

TEST_F(time_, InternalTimersCallTheirOwner) {
    int count = 0;
    simul_timer* t = simul_timer_new_internal(*s, owner::cb, &count, 42);
    ASSERT_EQ(simul_timer_start(*s, *t, 0x502, 3), 1) << "3 ticks of clock 2";
    // Clock 2 runs at 1 MHz after the start, so three ticks are 3 * 1,000,000 ps.
    EXPECT_EQ(t->due, 3000000u);
    simul_time_advance(*s, 3000000);
    // Advancing to exactly the due time does not fire the timer; time has to go at least 1 ps
    // beyond it.
    EXPECT_EQ(count, 0) << "due, not passed";
    simul_time_advance(*s, 3000001);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(owner::user, 42u);
}

// --- ports --------------------------------------------------------------------------------------

TEST_F(time_, PortsReadWhatWasWrittenInTheirFields) {
    // Starts at 7 so that the 0 below proves the call stored a result.
    uint32_t v = 7;
    EXPECT_EQ(SIMUL_GetPort(proc(), 100, 8, &v), 1);
    EXPECT_EQ(v, 0u) << "never written";
    EXPECT_EQ(SIMUL_GetPort(proc(), -9, 1, &v), -1);
    EXPECT_EQ(SIMUL_GetPort(proc(), 0, 33, &v), -1);
    uint64_t w = 0;
    EXPECT_EQ(SIMUL_GetPort64(proc(), 0, 65, &w), -1);
    // 65,530 + 8 is 65,538, past the end, although the first port itself is in range.
    EXPECT_EQ(SIMUL_GetPort(proc(), 65530, 8, &v), -1) << "a field ends below bit 65,536";
    simul_word in = 0xABC;
    EXPECT_EQ(SIMUL_SetPort(proc(), 3, 12, &in), 1);
    EXPECT_EQ(SIMUL_GetPort(proc(), 3, 12, &v), 1);
    EXPECT_EQ(v, 0xABCu);
    // Port 7 is bit 4 of the value written from port 3, so four bits there give (0xABC >> 4) & 0xF
    // = 0xB.
    EXPECT_EQ(SIMUL_GetPort(proc(), 7, 4, &v), 1);
    EXPECT_EQ(v, 0xBu) << "a field inside it";
    uint64_t big = 0x0123456789ABCDEFull;
    EXPECT_EQ(SIMUL_SetPort64(proc(), 64, 64, &big), 1);
    EXPECT_EQ(SIMUL_GetPort64(proc(), 64, 64, &w), 1);
    EXPECT_EQ(w, big);
    // Four bits into the 64-bit value: the low digit F is skipped and the next two, DE, are read.
    EXPECT_EQ(SIMUL_GetPort64(proc(), 68, 8, &w), 1);
    EXPECT_EQ(w, 0xDEu);
    in = 0xFFFF;
    EXPECT_EQ(SIMUL_SetPort(proc(), 200, 4, &in), 1);
    // Read twice as wide as written, to show that ports 204 to 207 were left at 0.
    EXPECT_EQ(SIMUL_GetPort(proc(), 200, 8, &v), 1);
    EXPECT_EQ(v, 0xFu) << "the value is masked to the width";
    EXPECT_EQ(SIMUL_SetPort(proc(), 0, 0, &in), 1) << "width 0 does nothing";
    EXPECT_EQ(SIMUL_SetPort(proc(), -9, 1, &in), -1);
    // Refused even though this one-bit field ends below 65,536, so writes have a limit of their
    // own.
    EXPECT_EQ(SIMUL_SetPort(proc(), 65528, 1, &in), -1);
}

TEST_F(time_, CorePinsEndTheSliceAndAreTheSimulatorsInputLines) {
    simul_go(*s);
    const simul_word one = 1;
    // Negative ports count downwards: port -1 is bit 0 of the pin byte, port -2 is bit 1.
    EXPECT_EQ(SIMUL_SetPort(proc(), -2, 1, &one), 1);
    EXPECT_EQ(s->continue_word, 2u) << "the step loop looks at the pins";
    EXPECT_EQ(simul_core_pins(*s), 0x02) << "port -2 is bit 1, the external interrupt";
    simul_word v = 0;
    SIMUL_GetPort(proc(), -1, 8, &v);
    EXPECT_EQ(v, 0x02u) << "the pin byte as a field from port -1";
    simul_run_reset_callbacks(*s);
    EXPECT_EQ(simul_core_pins(*s), 0) << "the reset pin's run clears the pins";
}

}  // namespace
}  // namespace ksx::test

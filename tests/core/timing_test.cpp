/*
 * Checks poll hooks, the tick a main loop pass works with, the interval of the user break check
 * and the delay helpers. Tests move fake_clock::now by hand and count scripted_screen::polls, so
 * limits can be hit to the millisecond. The hooks are plain functions that report through
 * file-level variables.
 */
#include "core_fixture.h"
#include "core/pass_clock.h"

namespace ksx::test {
namespace {

using timing_test = core_test;

int more_work(int) { return 1; }
int no_work(int) { return 0; }
// Starts at a value that is neither of the flags 0 and 1, so a hook that was not called shows.
int flag_seen = -2;
int record_flag(int f) {
    flag_seen = f;
    return 0;
}
int removes_itself(int) {
    poll_hook_remove_current();
    return 0;
}

TEST_F(timing_test, PollHookSlots) {
    for (int i = 0; i < poll_hook_slots; ++i) EXPECT_EQ(poll_hook_add(no_work), i);
    EXPECT_EQ(poll_hook_add(more_work), -1);
    // The slots are all taken here, so -1 means that 5 lies outside the table.
    EXPECT_EQ(poll_hook_remove(5), -1);
    EXPECT_EQ(poll_hook_remove(2), 2);
    EXPECT_EQ(poll_hook_call(2), -1);  // empty slot: nothing called
    // The freed slot is used again, not a new one.
    EXPECT_EQ(poll_hook_add(more_work), 2);
    EXPECT_EQ(poll_hook_find(more_work), 2);
    EXPECT_EQ(poll_hooks_run(), 1);
    poll_hooks_clear();
    EXPECT_EQ(poll_hooks_run(), 0);
}

TEST_F(timing_test, PollHooksSeeWhetherInputIsQueuedAndMayRemoveThemselves) {
    poll_hook_add(record_flag);
    poll_hook_add(removes_itself);
    poll_hooks_run();
    // The flag is 1 while no input is queued and 0 once a key waits.
    EXPECT_EQ(flag_seen, 1);
    EXPECT_EQ(poll_hook_find(removes_itself), -1);
    const uint8_t batch[] = {2, 0, 0x41, 0};  // a key is queued
    queue_put_reply(batch);
    poll_hooks_run();
    EXPECT_EQ(flag_seen, 0);
}

uint32_t begin_seen = 0, end_seen = 0;
// Hooks that take their time: each moves the clock on.
void slow_pass_begin() {
    begin_seen = pass_ticks_ms();
    fake_clock::now += 40;
}
void slow_pass_end(int) {
    end_seen = pass_ticks_ms();
    fake_clock::now += 40;
}

TEST_F(timing_test, APassesWorkReadsTheTickThePassBeganAt) {
    device_record d{};
    device_record_init(d, {"::", "::", ":", "", "", "   ::    ", "", "t", 0, 0, 0, 0});
    d.on_pass_begin = slow_pass_begin;
    d.on_pass_end = slow_pass_end;
    device_register(&d);
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light pass" : "full pass");
        const uint32_t start = fake_clock::now;
        if (light) main_pass_light();
        else main_pass_step(0);
        EXPECT_EQ(begin_seen, start);
        // The begin hook has moved the clock on by 40 ms, yet the end hook still reads the tick of
        // the pass's start.
        EXPECT_EQ(end_seen, start);
        // Outside a pass: the clock as it stands.
        EXPECT_EQ(pass_ticks_ms(), start + 80);
        fake_clock::now += 5;
        EXPECT_EQ(pass_ticks_ms(), start + 85);
    }
    // The full pass restarted the break interval from its own tick.
    main_pass_step(0);
    const int before = scripted_screen::polls;
    fake_clock::now += 219;
    check_user_break();
    // The hooks took 80 ms, so this is 299 ms after the pass began. An interval counted from the
    // pass's end would not be over at the next step either, with just 220 ms.
    EXPECT_EQ(scripted_screen::polls, before);
    fake_clock::now += 1;  // 300 ms after the pass began
    check_user_break();
    EXPECT_EQ(scripted_screen::polls, before + 1);
}

TEST_F(timing_test, UserBreakCheckPollsAtMostEvery200ms) {
    // Showing the busy state sends its own packet; only polls are counted.
    break_interval_restart();
    fake_clock::now += 300;
    const int before = scripted_screen::polls;
    EXPECT_EQ(check_user_break(), 0);
    EXPECT_EQ(scripted_screen::polls, before + 1);
    fake_clock::now += 100;
    EXPECT_EQ(check_user_break(), 0);
    EXPECT_EQ(scripted_screen::polls, before + 1);
    fake_clock::now += 150;
    check_user_break();
    // 250 ms after the last poll is enough, 100 ms was not.
    EXPECT_EQ(scripted_screen::polls, before + 2);
}

TEST_F(timing_test, UserBreakIsReportedOnce) {
    static int stops;
    stops = 0;
    services().script.stop = [] { ++stops; };
    scripted_screen::pending = {item_user_break};
    fake_clock::now += 1000;
    EXPECT_EQ(check_user_break(), 1);
    EXPECT_EQ(stops, 1);
    // The break item was used up by the first check, so script.stop is not called again.
    EXPECT_EQ(check_user_break(), 0);
}

TEST_F(timing_test, ShortDelaysReturnAtOnceAndTimeScales) {
    const uint64_t before = fake_clock::spin;
    delay_us(2);
    EXPECT_EQ(fake_clock::spin, before);
    delay_us(500);
    // Allows the wait to fall 2 us short of the 500 asked for.
    EXPECT_GE(fake_clock::spin - before, 498u);
    const int64_t t0 = time_elapsed_scaled();
    fake_clock::now += 1;  // one millisecond later
    EXPECT_GE(time_elapsed_scaled() - t0, int64_t(1000) * time_units_per_us);
}

}  // namespace
}  // namespace ksx::test

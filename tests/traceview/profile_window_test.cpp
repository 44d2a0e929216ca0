// The PROfile window: its arguments, the sampling in the pre-update at the
// period (and a running target's next poll ended by the next sample), the
// rates or ratios it draws, and its status line.
#include <gtest/gtest.h>

#include <string>

#include "core/interp_fixture.h"
#include "debug/debugger_state.h"
#include "screen/window.h"
#include "trace/trace_fixture.h"
#include "traceview/profile/profile_window.h"

namespace ksx::test {
namespace {

constexpr int64_t ticks_per_ms = 12'800'000;

uint32_t g_now = 0;
uint64_t g_time = 0, g_stamp = 0;

void perf_profile(const cmd_call&) { profile_open(pfs_perf, nullptr, nullptr); }

// A debugger whose target runs only inside its state polls: the look each
// pre-update asks of the next poll.
debugger_state& g_debugger() {
    static debugger_state d;
    return d;
}
int64_t g_look_ms = -1;
void perf_profile_running(const cmd_call&) { profile_open(pfs_perf, nullptr, &g_debugger()); }

constexpr command_record test_top[] = {
    cmd_header(),
    cmd_command("PPRO", perf_profile),
    cmd_command("PPROR", perf_profile_running),
    cmd_end(),
};

struct profile_window_test : trace_test {
    profile_services saved;
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = test_top;
        saved = profile_sources();
        profile_services& sv = profile_sources();
        sv.now_us = [] { return g_now; };
        sv.perf_matches = [](void*, const uint32_t*, int) { return 1; };
        sv.perf_poll = [](void*) { return 1; };
        // The range runs half of every second.
        sv.perf_values = [](void*, const uint32_t*, int n, uint64_t* values, uint64_t* stamp) {
            for (int i = 0; i < n; ++i) values[i] = g_time;
            *stamp = g_stamp;
            return 1;
        };
        g_now = 1'000'000;
        g_time = 0;
        g_stamp = 5 * ticks_per_ms;
    }
    void TearDown() override {
        profile_sources() = saved;
        profile_windows_reset();
        cmd_world::dbg.commands = cmd_world::dbg_table;
        trace_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    // One second of the target: the range ran half of it.
    void second(window_record* w) {
        g_now += 1'000'001;
        g_stamp += 1000 * ticks_per_ms;
        g_time += 500 * ticks_per_ms;
        profile_pre_update(w);
    }
};

TEST_F(profile_window_test, PerfRatiosSampledEverySecond) {
    EXPECT_EQ(run("PPRO 0x1000--0x10FF"), "");
    window_record* w = windows().current;
    profile_model* m = profile_model_of(w);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->period_factor, 10) << "PERF samples every second without a period";
    EXPECT_TRUE(m->ratio);
    // The first sample is due right after the opening, then one per second.
    g_now += 1;
    profile_pre_update(w);
    second(w);
    second(w);
    // Within the period nothing is sampled.
    g_now += 400'000;
    profile_pre_update(w);
    EXPECT_EQ(m->write_slot, 3);
    profile_compute_values(*m);
    // A sample without predecessor has no value; the others are 50 % (in
    // 1/256).
    EXPECT_EQ(m->display[0][profile_ring - 3], -1);
    EXPECT_EQ(m->display[0][profile_ring - 2], 50 * 256);
    EXPECT_EQ(m->display[0][profile_ring - 1], 50 * 256);
    const std::string status = profile_status_text(w);
    EXPECT_NE(status.find("mag-x: *4  mag-y: *1  "), std::string::npos) << status;
    EXPECT_NE(status.find("(autoscale)"), std::string::npos);
    // Hold stops the sampling.
    m->hold = true;
    second(w);
    EXPECT_EQ(m->write_slot, 3);
    EXPECT_NE(profile_status_text(w).find(" (hold)"), std::string::npos);
}

// The next state poll of a running target ends by the next sample, so a
// long poll period does not thin out the samples.
TEST_F(profile_window_test, ARunningTargetRunsNoFurtherThanTheNextSample) {
    debugger_state& d = g_debugger();
    d.run.look_within = [](debugger_state&, uint32_t ms) { g_look_ms = ms; };
    d.target.run_state = run_running;
    EXPECT_EQ(run("PPROR 0x1000--0x10FF"), "");
    window_record* w = windows().current;
    g_now += 1;
    g_look_ms = -1;
    profile_pre_update(w);
    EXPECT_EQ(g_look_ms, 1000) << "sampled now, the next one a second on";
    g_now += 400'000;
    profile_pre_update(w);
    EXPECT_EQ(g_look_ms, 600);
    g_now += 599'999;
    profile_pre_update(w);
    EXPECT_EQ(g_look_ms, 0) << "due now, but not yet past its time";
    d.target.run_state = run_stopped;
    g_look_ms = -1;
    second(w);
    EXPECT_EQ(g_look_ms, -1) << "a stopped target is not polled";
    d.run = default_run_services;
}

TEST_F(profile_window_test, PeriodsAndScale) {
    EXPECT_EQ(run("PPRO 0x1000 2s"), "##cbf_invval");
    EXPECT_EQ(run("PPRO 0x1000 100ms 100."), "");
    profile_model* m = profile_model_of(windows().current);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->period_factor, 1);
    EXPECT_FALSE(m->autoscale) << "a scale switches autoscale off";
    EXPECT_EQ(m->value_zoom, 7);
    // After three items a number is the scale.
    EXPECT_EQ(run("PPRO 0x1000 0x2000 0x3000 0x4000"), "");
    m = profile_model_of(windows().current);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->items, 3);
    EXPECT_EQ(m->value_zoom, 14);
    EXPECT_EQ(run("PPRO 0x1000 1s 5. 6."), "##cbf_nomorearg");
}

}  // namespace
}  // namespace ksx::test

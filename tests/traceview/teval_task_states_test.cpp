// The task-state walker (STATistic.TASKState) over records whose task
// states a stand-in OS awareness reports: the time, longest time and count
// of every state per task, the two changes when a task starts running
// while another runs, states the OS awareness cannot name, the root task,
// records a state consumes, and the end of the trace closing every state.
#include <gtest/gtest.h>

#include <map>

#include "core/core_fixture.h"
#include "teval_fixture.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/teval_task_states.h"
#include "traceview/statistic/tstat_window.h"

namespace ksx::test {
namespace {

struct reported {
    uint32_t task;
    int state;
    int consumed;
};
std::map<int32_t, reported> g_states;
int g_refreshed = 0;

int test_refresh() {
    ++g_refreshed;
    return 0;
}
int test_decode(trace_source&, int32_t record, uint32_t* task, int* state) {
    auto it = g_states.find(record);
    if (it == g_states.end()) return 0;
    *task = it->second.task;
    *state = it->second.state;
    return it->second.consumed;
}

struct teval_task_states_test : core_test {
    fake_source fs;
    teval_state st;
    teval_task_state_services saved = teval_task_state_default_services;
    void SetUp() override {
        core_test::SetUp();
        teval_settings_reset();
        saved = teval_task_states();
        teval_task_state_services sv = teval_task_state_default_services;
        sv.refresh = test_refresh;
        sv.decode = test_decode;
        teval_task_states_install(sv);
        g_states.clear();
        g_refreshed = 0;
    }
    void TearDown() override {
        teval_free(st);
        teval_task_states_install(saved);
        core_test::TearDown();
    }
    // Record n at time 10 n; with a state it is a record for the OS awareness.
    void records(int count) {
        for (int i = 0; i < count; ++i) fs.add(0x100, 0, int64_t(i) * 10, g_states.count(i) ? 0x1 : tcy_fetch);
    }
    void run() {
        teval_init(st, &fs.cell, tstat_task_state_engine_kind, false, 0, -1, -1);
        ASSERT_EQ(st.status, tes_ok);
        teval_restart(st, true);
        int r = ter_more;
        for (int i = 0; i < 100 && r == ter_more; ++i) r = teval_run(fs.src, st, false);
        ASSERT_EQ(r, ter_done);
    }
    const teval_task* task(uint32_t id) const {
        for (int32_t i = 0; i < st.task_count; ++i)
            if (st.tasks[size_t(i)].task_id == id) return &st.tasks[size_t(i)];
        return nullptr;
    }
};

TEST_F(teval_task_states_test, EachStateKeepsItsTimeLongestTimeAndCount) {
    g_states = {
        {1, {7, tts_ready, 1}},    {3, {7, tts_running, 1}}, {5, {7, tts_waiting, 1}},
        {6, {7, tts_ready, 1}},    {8, {7, tts_running, 1}}, {9, {7, tts_waiting, 1}},
    };
    records(12);
    run();
    EXPECT_EQ(g_refreshed, 1);
    const teval_task* t = task(7);
    ASSERT_NE(t, nullptr);
    // Ready 10..30 and 60..80, running 30..50 and 80..90, waiting 50..60
    // and 90 to the end (110).
    EXPECT_EQ(t->states[tts_ready].total, 40);
    EXPECT_EQ(t->states[tts_ready].max, 20);
    EXPECT_EQ(t->states[tts_ready].count, 2);
    EXPECT_EQ(t->states[tts_running].total, 30);
    EXPECT_EQ(t->states[tts_running].max, 20);
    EXPECT_EQ(t->states[tts_running].count, 2);
    EXPECT_EQ(t->states[tts_waiting].total, 30);
    EXPECT_EQ(t->states[tts_waiting].max, 20);
    EXPECT_EQ(t->states[tts_waiting].count, 2);
    EXPECT_EQ(t->states[tts_undefined].total, 10) << "undefined until it first appears";
    EXPECT_EQ(st.total_time, 110);
    // The task's line: its running time and ratio.
    ASSERT_GE(t->root_entry, 0);
    const teval_entry& e = st.entries[size_t(t->root_entry)];
    EXPECT_EQ(e.time, 30);
    EXPECT_EQ(e.time_ratio, teval_ratio(30, 110));
}

TEST_F(teval_task_states_test, ATaskStartingToRunWhileAnotherRunsMakesTheOtherReady) {
    g_states = {{2, {1, tts_running, 1}}, {4, {2, tts_running, 1}}, {7, {1, tts_running, 1}}};
    records(10);
    run();
    const teval_task* a = task(1);
    const teval_task* b = task(2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->states[tts_running].count, 2);
    EXPECT_EQ(a->states[tts_running].total, (40 - 20) + (90 - 70));
    EXPECT_EQ(a->states[tts_ready].count, 1);
    EXPECT_EQ(a->states[tts_ready].total, 70 - 40);
    EXPECT_EQ(b->states[tts_running].total, 70 - 40);
    EXPECT_EQ(b->states[tts_ready].count, 1);
    EXPECT_EQ(b->states[tts_ready].total, 90 - 70);
}

TEST_F(teval_task_states_test, UnknownStatesTheRootTaskAndConsumedRecords) {
    g_states = {
        {1, {3, tts_running, 3}},   // consumes records 1 to 3
        {2, {3, tts_waiting, 1}},   // never asked: consumed by record 1
        {4, {3, 9, 1}},             // a state above 4 counts as undefined
        {5, {teval_root_task_id, tts_waiting, 1}},  // the root task changes nothing
        {6, {3, tts_undefined, 1}},  // already undefined: no change
    };
    records(8);
    run();
    const teval_task* t = task(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->states[tts_waiting].count, 0);
    EXPECT_EQ(t->states[tts_running].total, 40 - 10);
    // Undefined from the start of the trace to its first state (10), and
    // again from 40 to the end (70).
    EXPECT_EQ(t->states[tts_undefined].count, 2);
    EXPECT_EQ(t->states[tts_undefined].total, 10 + (70 - 40));
    EXPECT_EQ(t->states[tts_undefined].max, 70 - 40);
    const teval_task* root = task(teval_root_task_id);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->states[tts_waiting].count, 0);
}

TEST_F(teval_task_states_test, WithoutOsAwarenessNoTaskButTheRoot) {
    teval_task_states_install(teval_task_state_default_services);
    records(5);
    run();
    EXPECT_EQ(st.task_count, 1);
    EXPECT_EQ(st.order_count, 1);
}

}  // namespace
}  // namespace ksx::test

// The run condition that the debugger core checks at each stop, over a
// target whose every go adds one to the word at 0x1000 (the loop counter
// of a program stopped at a breakpoint in its loop) and whose every single
// step adds one to the word at 0x1004 every third step. The condition is
// armed through its record; each stop is the test setting the target
// stopped and calling the check, as the core's stop handling does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "debug/backend_select.h"
#include "debug/debug_fixture.h"
#include "debug/run_control.h"
#include "debug/target_state.h"
#include "hll/hll_context.h"
#include "hll/hll_types.h"
#include "hll/var_run_condition.h"

namespace ksx::test {
namespace {

inline constexpr uint32_t counter_at = 0x1000, stepped_at = 0x1004, wide_at = 0x1008;

struct loop_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x2000);
    int goes = 0;
    int steps = 0;
    void add(uint32_t at) {
        uint32_t v = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
                     bytes[at + 3];
        ++v;
        for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<loop_target*>(self);
        link_set_result(r, link_result_done);
        const uint8_t code = link_request_code(r);
        if (code == link_code_read_memory) {
            const uint32_t a = link_address(r) & 0x1FFF, n = link_length(r);
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        if (code == link_code_go) {
            ++t.goes;
            t.add(counter_at);
        } else if (code == link_code_single_step) {
            if (++t.steps % 3 == 0) t.add(stepped_at);
        }
        return 16;
    }
};

struct run_condition : debug_test {
    loop_target target;
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();

    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = {loop_target::handle, &target, nullptr, "loop"};
        d.target.system_state = system_state_up;
        d.target.run_state = run_stopped;
        d.system.mem_access = mem_access_cpu;
        h->debugger = &d;
        h->language_override = &hll_powerpc_c_language();
    }
    void TearDown() override {
        hll_reset_context(*h);
        debug_test::TearDown();
    }
    // The stop of the last go, then the check as the core calls it after
    // a go.
    int stop_and_check() {
        d.target.run_state = run_stopped;
        return var_run_condition_on_stop(*h, 0);
    }
    uint32_t word(uint32_t at) const {
        const auto& b = target.bytes;
        return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
    }
};

TEST_F(run_condition, ATillConditionStopsWhereItBecomesTrueAndIsDisarmed) {
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_till | var_condition_hll | var_condition_go,
                                      "*(int*)0x1000==5"));
    int result;
    int stops = 0;
    while ((result = stop_and_check()) == 1) {
        EXPECT_EQ(d.target.run_state, run_running);
        ASSERT_LT(++stops, 20);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(word(counter_at), 5u);
    EXPECT_EQ(target.goes, 5);
    EXPECT_EQ(d.target.run_state, run_stopped);
    EXPECT_EQ(h->run_condition.mode, 0u) << "a met till condition is disarmed";
    // Disarmed: the next stop stays a stop.
    EXPECT_EQ(stop_and_check(), 0);
    EXPECT_EQ(target.goes, 5);
}

TEST_F(run_condition, APassConditionStopsWhereItBecomesFalseAndStaysArmed) {
    const uint32_t mode = var_condition_pass | var_condition_hll | var_condition_go;
    ASSERT_TRUE(var_run_condition_arm(*h, mode, "*(int*)0x1000<3"));
    while (stop_and_check() == 1) ASSERT_LT(target.goes, 20);
    EXPECT_EQ(word(counter_at), 3u);
    EXPECT_EQ(h->run_condition.mode, mode);
}

TEST_F(run_condition, AnEvaluationErrorStopsTheTarget) {
    for (const uint32_t kind : {var_condition_till, var_condition_pass}) {
        ASSERT_TRUE(var_run_condition_arm(*h, kind | var_condition_hll | var_condition_go, "nosuch==1"));
        EXPECT_EQ(stop_and_check(), 0);
        EXPECT_EQ(target.goes, 0);
    }
}

TEST_F(run_condition, AllSixtyFourBitsCount) {
    // 0x100000000: only the high word is set.
    target.bytes[wide_at + 3] = 1;
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_pass | var_condition_hll | var_condition_go,
                                      "*(long long*)0x1008"));
    EXPECT_EQ(stop_and_check(), 1);
    EXPECT_EQ(target.goes, 1);
    d.target.run_state = run_stopped;
    target.bytes[wide_at + 3] = 0;
    EXPECT_EQ(stop_and_check(), 0);
}

TEST_F(run_condition, AConditionThatGoesOnByGoIsNotTestedAfterTheUsersStep) {
    const uint32_t mode = var_condition_till | var_condition_hll | var_condition_go;
    ASSERT_TRUE(var_run_condition_arm(*h, mode, "*(int*)0x1000==5"));
    EXPECT_EQ(var_run_condition_on_stop(*h, 1), 0);
    EXPECT_EQ(target.goes, 0);
    EXPECT_EQ(h->run_condition.mode, mode);
}

TEST_F(run_condition, AChangeConditionStepsUntilTheBytesDiffer) {
    const uint32_t mode = var_condition_change | var_condition_hll | var_condition_step;
    ASSERT_TRUE(var_run_condition_arm(*h, mode, "*(int*)0x1004"));
    EXPECT_EQ(stop_and_check(), 0);
    EXPECT_EQ(target.steps, 3);
    EXPECT_EQ(target.goes, 0);
    EXPECT_EQ(word(stepped_at), 1u);
    // Still armed, against the value it was armed with.
    EXPECT_EQ(h->run_condition.mode, mode);
    EXPECT_EQ(stop_and_check(), 0);
    EXPECT_EQ(target.steps, 3);
}

TEST_F(run_condition, CommandLanguageConditionsAndChanges) {
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_till | var_condition_command | var_condition_go, "1==0"));
    EXPECT_EQ(stop_and_check(), 1);
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_till | var_condition_command | var_condition_go, "2==2"));
    EXPECT_EQ(stop_and_check(), 0);
    EXPECT_EQ(h->run_condition.mode, 0u);
    // A change of a constant never comes.
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_change | var_condition_command | var_condition_go, "7"));
    EXPECT_EQ(stop_and_check(), 1);
    EXPECT_EQ(target.goes, 2);
    // A malformed one stops.
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_pass | var_condition_command | var_condition_go, "1+"));
    EXPECT_EQ(stop_and_check(), 0);
}

TEST_F(run_condition, FinishDisarmsAndSaysWhetherTheTargetIsStopped) {
    EXPECT_EQ(var_run_condition_finish(*h), 0) << "nothing armed";
    ASSERT_TRUE(var_run_condition_arm(*h, var_condition_pass | var_condition_hll | var_condition_go, "1"));
    EXPECT_EQ(var_run_condition_finish(*h), 1);
    EXPECT_EQ(h->run_condition.mode, 0u);
    // A change condition whose reference cannot be read arms nothing.
    EXPECT_FALSE(var_run_condition_arm(*h, var_condition_change | var_condition_hll | var_condition_go, "nosuch"));
    EXPECT_EQ(h->run_condition.mode, 0u);
}

}  // namespace
}  // namespace ksx::test

// The PROBE trace method as the Trace group sees it: the keyword follows
// the probe's presence, METHOD PROBE routes the method's state, stop,
// init-and-arm and the Trace group's sub-commands to the probe's hooks,
// and no other method reaches them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "trace/trace_fixture.h"

namespace ksx::test {
namespace {

using views = trace_tables<trace_test::store_fn>;
// The analyser's DISABLED state, which the selection switches off.
constexpr int sxs_disabled_for_test = ocs_disable;

constexpr command_record test_top[] = {
    cmd_header(),
    cmd_include(views::groups),
    cmd_end(),
};

// A probe unit that notes what the trace layer asked of it.
struct probe_unit {
    static inline std::vector<std::string> calls;
    static inline int state_value = 1;

    static bool select(trace_store&) {
        calls.push_back("select");
        return false;
    }
    static int state(const trace_store&) { return state_value; }
    static void stop(trace_store&) { calls.push_back("stop"); }
    static void init_and_arm(trace_store&) { calls.push_back("init+arm"); }
    static void sub_command(const cmd_call& call) {
        args_end();
        calls.push_back("sub " + cmd_world::name_of(call.rec));
    }
    // The unit's own table, with METHOD from the trace views.
    static constexpr command_record table[] = {
        cmd_header(),
        cmd_command({"A", "ARM"}, sub_command),
        cmd_command("OFF", sub_command),
        cmd_command("RATE", sub_command),
        cmd_command({"METHOD", "METHOD"}, views::bind<trace_method_command>, "emu:t.method"),
        cmd_end(),
    };
    static bool trace_group(trace_store&, const cmd_call&) {
        calls.push_back("group");
        cmd_record_dispatch(table);
        return true;
    }
    static probe_hooks hooks() { return {select, state, stop, init_and_arm, trace_group}; }
};

struct probe_method_group_test : trace_test {
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = test_top;
        probe_unit::calls.clear();
        probe_unit::state_value = 1;
    }
    void TearDown() override {
        cmd_world::dbg.commands = cmd_world::dbg_table;
        trace_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    bool probe_locked() {
        const command_record* r = cmd_table_find(t.method_keywords, "PROBE");
        return r && cmd_locked(*r);
    }
};

TEST_F(probe_method_group_test, WithoutTheProbePROBEIsRefusedAndTheHooksAreTheNoOps) {
    update_trace_method_menu(t);
    EXPECT_TRUE(probe_locked());
    EXPECT_EQ(run("Trace.METHOD PROBE"), "##cbf_lockcomm");
    EXPECT_EQ(t.method, tm_art);
    // A store that nobody installed a unit in: no probe, no sources.
    trace_method_select(t, tm_probe);
    EXPECT_EQ(trace_method_state(t), 5);
    EXPECT_EQ(trace_cell_source(t, tc_current), nullptr);
    trace_method_stop(t);
    trace_method_init_and_arm(t);
}

TEST_F(probe_method_group_test, ThePresentProbeIsOfferedButNotTheDefault) {
    t.probe = probe_unit::hooks();
    t.hardware.logic_probe = true;
    update_trace_method_menu(t);
    EXPECT_FALSE(probe_locked());
    EXPECT_EQ(t.method, tm_art);
    EXPECT_EQ(run("Trace.METHOD PROBE"), "");
    EXPECT_EQ(t.method, tm_probe);
    // The selection asked the unit for its sources; it has none here.
    EXPECT_EQ(probe_unit::calls, std::vector<std::string>{"select"});
    EXPECT_EQ(trace_cell_source(t, tc_primary), nullptr);
    // A disabled probe is switched off when it is chosen; with PROBE the
    // method already, METHOD comes through the unit's own table.
    probe_unit::calls.clear();
    probe_unit::state_value = sxs_disabled_for_test;
    EXPECT_EQ(run("Trace.METHOD PROBE"), "");
    const std::vector<std::string> want = {"group", "select", "stop"};
    EXPECT_EQ(probe_unit::calls, want);
}

TEST_F(probe_method_group_test, UnderPROBETheTraceGroupAndTheViewsReachTheUnit) {
    t.probe = probe_unit::hooks();
    t.hardware.logic_probe = true;
    update_trace_method_menu(t);
    ASSERT_EQ(run("Trace.METHOD PROBE"), "");
    probe_unit::calls.clear();
    EXPECT_EQ(trace_method_state(t), 1);
    probe_unit::state_value = 3;
    EXPECT_EQ(trace_method_state(t), 3);
    trace_method_stop(t);
    trace_method_init_and_arm(t);
    EXPECT_EQ(run("Trace.Arm"), "");
    EXPECT_EQ(run("Trace.RATE"), "");  // a command only the unit's table has
    EXPECT_EQ(run("Trace.OFF"), "");
    const std::vector<std::string> want = {"stop", "init+arm", "group", "sub ARM", "group", "sub RATE", "group", "sub OFF"};
    EXPECT_EQ(probe_unit::calls, want);
    // METHOD under the Trace group leaves PROBE again.
    EXPECT_EQ(run("Trace.METHOD ART"), "");
    EXPECT_EQ(t.method, tm_art);
}

TEST_F(probe_method_group_test, OtherMethodsNeverCallTheProbesHooks) {
    t.probe = probe_unit::hooks();
    t.hardware.logic_probe = true;
    update_trace_method_menu(t);
    for (int m : {tm_art, tm_la, tm_logger}) {
        probe_unit::calls.clear();
        trace_method_select(t, m);
        trace_method_stop(t);
        trace_method_init_and_arm(t);
        run("Trace.OFF");
        EXPECT_TRUE(probe_unit::calls.empty()) << m << " " << probe_unit::calls.front();
    }
}

}  // namespace
}  // namespace ksx::test

// The debugger's PROBE method: the second analyser copy on the SX device's
// probe, its command entry, the hand-over of the probe between the copies
// (each locking the other's commands) and its STOre lines.
#include <gtest/gtest.h>

#include <functional>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "hostcmd/prog_loader.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"

namespace ksx::test {
namespace {

std::vector<int> g_releases;
const command_record* g_top = nullptr;
const command_record* top_rows() { return g_top; }
// What the debugger side hands in: METHOD, and the common state window.
std::vector<std::string> g_trace_side;
void method_row(const cmd_call&) {
    args_end();
    g_trace_side.push_back("METHOD");
}
constexpr command_record trace_rows[] = {
    cmd_command({"METHOD", "METHOD"}, method_row),
    cmd_end(),
};
bool trace_state_window(const cmd_call&) {
    args_end();
    g_trace_side.push_back("trace state");
    return true;
}
// The debugger's Trace group while PROBE is the method.
void trace_group(const cmd_call& call) { sx_probe_trace_group(call); }

// The device's own table, the PROBE record and a Trace group side by side.
constexpr command_record fixture_top[] = {
    cmd_include(top_rows),
    cmd_include(sx_probe_method_rows),
    cmd_command({"T", "TRACE"}, trace_group),
    cmd_end(),
};

struct sx_probe_method_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        sx_device_reset();
        g_releases.clear();
        sx_set_probe_release([](int on) { g_releases.push_back(on); });
        g_trace_side.clear();
        sx_probe_set_groups(trace_rows);
        sx_probe_set_trace_state(trace_state_window);
        g_top = sx_device()->commands;
        sx_device()->commands = fixture_top;
        device_register(os_device());
        device_register(sx_device());
        device_registry_setup();
        install_command_language();
        cmd_interpreter_init();
        device_activate_tables(sx_device());
        sx_module_reset(0);
        sx_probe_method_reset(0);
    }
    void TearDown() override {
        sx_set_probe_release(nullptr);
        sx_probe_set_groups(nullptr);
        sx_probe_set_trace_state(nullptr);
        sx_device_reset();
        debug_test::TearDown();
    }
    // Runs the line; false when it left an error message.
    bool run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key.empty();
    }
    bool probe(const std::string& args) { return run("PROBE." + args); }
    bool device(const std::string& args) { return run("ANALYZER." + args); }
    bool analyzer_locked() {
        for (const command_record* r = g_top; !r->at_end(); ++r)
            if (r->full_name && std::string_view(r->full_name) == "ANALYZER") return (cmd_flags(*r) & cf_locked) != 0;
        ADD_FAILURE();
        return false;
    }
};

TEST_F(sx_probe_method_test, BothCopiesStartDisabledOnOneProbe) {
    sx_copy& d = sx_device_copy();
    sx_copy& p = sx_probe_method_copy();
    EXPECT_EQ(d.other, &p);
    EXPECT_EQ(p.other, &d);
    EXPECT_EQ(d.set.state, sxs_disabled);
    EXPECT_EQ(p.set.state, sxs_disabled);
    EXPECT_EQ(p.set.auto_arm, 1);
    EXPECT_EQ(d.set.auto_arm, 0);
    EXPECT_FALSE(analyzer_locked());
}

TEST_F(sx_probe_method_test, TheActiveCopyLocksTheOthersCommandsUntilItIsDisabled) {
    sx_copy& d = sx_device_copy();
    sx_copy& p = sx_probe_method_copy();
    ASSERT_TRUE(probe("ARM")) << msg_state().last_key;
    EXPECT_EQ(p.set.state, sxs_armed);
    EXPECT_EQ(d.set.state, sxs_disabled);  // the command ran on the PROBE copy
    EXPECT_TRUE(analyzer_locked());
    ASSERT_TRUE(probe("OFF")) << msg_state().last_key << " " << msg_current_text();
    EXPECT_TRUE(analyzer_locked());  // off still holds the probe
    ASSERT_TRUE(probe("DISABLE"));
    EXPECT_FALSE(analyzer_locked());
    // Now the device copy takes the probe: the PROBE side is locked.
    g_releases.clear();
    ASSERT_TRUE(device("ARM"));
    EXPECT_EQ(d.set.state, sxs_armed);
    // Every state request of the active copy (off, then arm) locks again.
    ASSERT_FALSE(g_releases.empty());
    EXPECT_EQ(std::count(g_releases.begin(), g_releases.end(), 0), 0);
    // Entering PROBE while the device copy holds the probe shows "in use";
    // its reset does nothing but lock its commands again.
    ASSERT_TRUE(probe("STATE"));
    EXPECT_EQ(p.set.state, sxs_other_copy);
    p.set.size = 77;
    sx_probe_method_reset(0);
    EXPECT_EQ(p.set.size, 77);
    EXPECT_EQ(g_releases.back(), 1);
    ASSERT_TRUE(device("DISABLE"));
    EXPECT_EQ(g_releases.back(), 0);
}

TEST_F(sx_probe_method_test, TheTraceGroupRunsThePROBECopyWithMETHODAndTheCommonStateWindow) {
    sx_copy& d = sx_device_copy();
    sx_copy& p = sx_probe_method_copy();
    // METHOD is refused under PROBE, taken under Trace.
    EXPECT_FALSE(probe("METHOD"));
    EXPECT_TRUE(g_trace_side.empty());
    ASSERT_TRUE(run("TRACE.METHOD")) << msg_state().last_key;
    EXPECT_EQ(g_trace_side, std::vector<std::string>{"METHOD"});
    EXPECT_TRUE(sx_probe_entered_through_trace());
    // The analyser's commands reach the PROBE copy.
    ASSERT_TRUE(run("TRACE.AUTOARM OFF"));
    ASSERT_TRUE(run("TRACE.ARM")) << msg_state().last_key;
    EXPECT_EQ(p.set.auto_arm, 0);
    EXPECT_EQ(p.set.state, sxs_armed);
    EXPECT_EQ(d.set.state, sxs_disabled);
    // STATE: the common window under Trace, the analyser's own under PROBE.
    g_trace_side.clear();
    ASSERT_TRUE(run("TRACE.STATE"));
    EXPECT_EQ(g_trace_side, std::vector<std::string>{"trace state"});
    g_trace_side.clear();
    ASSERT_TRUE(probe("STATE"));
    EXPECT_TRUE(g_trace_side.empty());
    EXPECT_FALSE(sx_probe_entered_through_trace());
    // The device copy's STATE is never the trace window.
    ASSERT_TRUE(probe("DISABLE"));
    ASSERT_TRUE(run("TRACE.METHOD"));
    g_trace_side.clear();
    ASSERT_TRUE(device("STATE"));
    EXPECT_TRUE(g_trace_side.empty());
}

// The lines name the PROBE group in full: "P." is the debugger's PORT.
TEST_F(sx_probe_method_test, StoreLinesCarryThePrefixPROBE) {
    ASSERT_TRUE(probe("AUTOARM OFF"));
    const std::vector<std::string> lines = sx_probe_store_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "PROBE.RESET");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PROBE.AUTOARM OFF"), lines.end());
    EXPECT_EQ(sx_device_copy().set.auto_arm, 0);
    // No probe: nothing stored.
    sx_device_sim().present = false;
    sx_probe_method_reset(0);
    EXPECT_TRUE(sx_probe_store_lines().empty());
}

}  // namespace
}  // namespace ksx::test

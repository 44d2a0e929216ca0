// The TIMING, CHART and DRAW commands as typed: which options each accepts,
// what the options leave for the window, the windows they open, and
// STATistic.SORT.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/interp_fixture.h"
#include "debug/debugger_state.h"
#include "screen/window.h"
#include "teval_fixture.h"
#include "trace/trace_fixture.h"
#include "traceview/chart/tchart_window.h"

namespace ksx::test {
namespace {

// Types trace commands into the interpreter as a user would, then checks the message key each one
// leaves, the settings its options store and the window that becomes current. The fixture points
// the interpreter at a small table holding just the trace group, and resets the evaluation
// settings and chart state before each test, because they are shared and outlive a command. Tests
// that need trace data call the recording helper before opening a window. References to the
// settings stay valid from command to command, while the chart state is looked up again after each
// opening.
constexpr command_record test_top[] = {
    cmd_header(),
    cmd_include(trace_tables<trace_test::store_fn>::groups),
    cmd_end(),
};

struct tchart_command_test : trace_test {
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = test_top;
        teval_settings_reset();
        tchart_window_reset();
    }
    // Puts the regular command table back, since the interpreter state is static and would
    // otherwise keep pointing at the reduced table.
    void TearDown() override {
        cmd_world::dbg.commands = cmd_world::dbg_table;
        teval_settings_reset();
        trace_test::TearDown();
    }
    // Clears the last message key first, so a key left by an earlier command can't be taken for
    // this one's. An empty result means the command raised no message.
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    // The buffer size is set before the init, and the fetches run between arming and switching
    // off. A failed ASSERT leaves only this helper; the calling test goes on.
    void record(int n) {
        onchip_reset(t);
        update_trace_method_menu(t);
        t.onchip.size = 64;
        onchip_init(t, 0);
        onchip_arm(t, 0);
        ring.run_fetches(n);
        onchip_off(t, 0);
        ASSERT_EQ(trace_source_state(t.onchip.live), tss_renumbered);
    }
    chart_window_state* current_chart() { return tchart_of(windows().current); }
};

TEST_F(tchart_command_test, EachCommandTakesItsOwnOptions) {
    const struct {
        const char* line;
        const char* key;
    } cases[] = {
        {"Onchip.TIMING /Filter Address", "##cbf_invcomm"},      // TIMING takes no filter
        {"Onchip.TIMING /INCremental", "##cbf_invcomm"},
        {"Onchip.Chart.DURation /FilterB Address", "##cbf_invcomm"},
        {"Onchip.Chart.Func /Points", "##cbf_invcomm"},          // a DRAW style
        {"Onchip.Chart.Func /Bogus", "##cbf_invkeyw"},
        {"Onchip.Chart.VarState /DECODE 1 2 3 4 5 6 7 8", "##cbf_nomorearg"},  // the eighth is not read
    };
    for (const auto& k : cases) EXPECT_EQ(run(k.line), k.key) << k.line;
    const struct {
        const char* line;
    } accepted[] = {
        {"Onchip.TIMING /Track /RecScale"},
        {"Onchip.Chart.DURation /FilterA Address /ATOA"},
        {"Onchip.Chart.Func /FULL /Sort Window Count"},
        {"Onchip.DRAW Address /Points /Color /LOG"},
    };
    for (const auto& k : accepted) EXPECT_EQ(run(k.line), "") << k.line;
}

TEST_F(tchart_command_test, OptionsLeaveTheirSettings) {
    ASSERT_EQ(run("Onchip.Chart.Func /Sort Window Count /ZoomTrack"), "");
    tchart_option_settings& s = tchart_settings();
    EXPECT_EQ(s.sort_criterion, tsc_count);
    EXPECT_EQ(s.sort_scope, 1);
    EXPECT_EQ(s.track, 5);
    EXPECT_EQ(s.incremental, 1);
    // In a kind that takes the styles "S" is Steps.
    ASSERT_EQ(run("Onchip.DRAW Address /C /S"), "");
    // Order matters: a later /S replaces the colour bit set by /C, whereas /C after /S adds to the
    // style, as the next command shows.
    EXPECT_EQ(s.draw_style, tds_steps);
    ASSERT_EQ(run("Onchip.DRAW Address /S /C"), "");
    EXPECT_EQ(s.draw_style, tds_steps | tds_color);
    ASSERT_EQ(run("Onchip.Chart.VarState /DECODE 5 6 /FILL /FillFirst"), "");
    EXPECT_EQ(s.decode[0], 5u);
    EXPECT_EQ(s.decode[1], 6u);
    // Two numbers fill slots 0 and 1; the next slot keeps the unset mark.
    EXPECT_EQ(s.decode[2], tchart_decode_unset);
    EXPECT_EQ(s.fill, 7);
    ASSERT_EQ(run("Onchip.Chart.DURation"), "");
    EXPECT_EQ(s.duration_kind, 1);  // ATOB unless told otherwise
}

TEST_F(tchart_command_test, RegisterChangesRedrawTheChart) {
    auto d = std::make_unique<debugger_state>();
    t.debugger = d.get();
    record(20);
    ASSERT_EQ(run("Onchip.TIMING"), "");
    window_record* w = windows().current;
    ASSERT_NE(tchart_of(w), nullptr);
    // Both redraw bits are cleared so that one found set afterwards can only come from the
    // pre-update call.
    w->update_flags &= ~uint32_t(tcf_redraw | tcf_redraw2);
    tchart_pre_update(w);
    EXPECT_EQ(w->update_flags & tcf_redraw2, 0u);  // nothing changed since the opening
    ++d->markers.register_changes;
    tchart_pre_update(w);
    EXPECT_NE(w->update_flags & tcf_redraw2, 0u);
    w->update_flags &= ~uint32_t(tcf_redraw | tcf_redraw2);
    tchart_pre_update(w);
    EXPECT_EQ(w->update_flags & tcf_redraw2, 0u);  // seen once
    // The debugger state is freed when the body ends, before TearDown runs, so the trace must drop
    // its raw pointer here.
    t.debugger = nullptr;
}

TEST_F(tchart_command_test, WindowsOpenWithTheirKindAndTimeModel) {
    record(20);
    ASSERT_EQ(run("Onchip.TIMING"), "");
    chart_window_state* c = current_chart();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->chart_kind, 0);
    EXPECT_EQ(c->draw_mode, 0);
    EXPECT_GT(c->line_count, 0);  // the source's default channels

    ASSERT_EQ(run("Onchip.Chart.Func"), "");
    c = current_chart();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->chart_kind, int32_t(tck_func));
    EXPECT_EQ(c->eval_phase, 0);  // the first paint evaluated the trace

    ASSERT_EQ(run("Onchip.Chart.DistriB"), "");
    c = current_chart();
    ASSERT_NE(c, nullptr);
    // The window holds the kind reduced by the chart mask, so the expected value is masked too.
    EXPECT_EQ(c->chart_kind, int32_t(tck_address_distribution & tck_chart_mask));

    ASSERT_EQ(run("Onchip.DRAW Address"), "");
    c = current_chart();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->draw_mode, 1);
    // Kind 0 is shared with TIMING; the draw mode tells the two apart.
    EXPECT_EQ(c->chart_kind, 0);
}

TEST_F(tchart_command_test, SortSetsTheDefaultOrderOnlyWhenGiven) {
    teval_globals& g = teval_settings();
    ASSERT_EQ(run("Onchip.STATistic.SORT sYmbol main*"), "");
    EXPECT_EQ(g.sort, tsc_symbol);
    EXPECT_EQ(g.sort_pattern, "main*");
    // Snapshot for both checks below: a bare SORT must leave the counter alone, and SORT Window
    // must move it.
    const uint32_t changes = t.changes;
    ASSERT_EQ(run("Onchip.STATistic.SORT"), "");
    EXPECT_EQ(g.sort_pattern, "main*");  // nothing changed
    EXPECT_EQ(t.changes, changes);
    ASSERT_EQ(run("Onchip.STATistic.SORT Window"), "");
    EXPECT_TRUE(g.sort_visible_first);
    EXPECT_EQ(g.sort, tsc_symbol);  // only the scope changed
    EXPECT_NE(t.changes, changes);
    ASSERT_EQ(run("Onchip.STATistic.SORT Global Address"), "");
    EXPECT_FALSE(g.sort_visible_first);
    EXPECT_EQ(g.sort, tsc_address);
    // Naming a criterion without a pattern drops the old one, here "main*".
    EXPECT_EQ(g.sort_pattern, "");
}

}  // namespace
}  // namespace ksx::test

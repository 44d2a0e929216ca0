// A view reading a live recording holds it: the methods with AutoTEST stop
// the recording and keep it until the view lets go; the hold count tells the
// others. A flow or filter source over a recording holds that recording; a
// loaded file holds nothing.
#include "trace/trace_view_hold.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

struct trace_view_hold_test : trace_test {};

TEST_F(trace_view_hold_test, MethodsWithAutoTestAreHeldWhileTheViewReads) {
    struct method_case {
        const char* name;
        trace_source* source;
        uint8_t* auto_test;
    } cases[] = {
        {"LA", &t.la.live, &t.la.auto_test},
        {"PORT", &t.port.live, &t.port.auto_test},
        {"SNOOPer", &t.snoop.live, &t.snoop.auto_test},
        {"DORVAK", &t.dorvak.live, &t.dorvak.auto_test},
    };
    for (const method_case& c : cases) {
        SCOPED_TRACE(c.name);
        *c.auto_test = 1;
        uint32_t flags = 0;
        {
            trace_view_hold_scope hold(t, *c.source, &flags);
            EXPECT_EQ(t.view_hold_count, 1u);
            EXPECT_EQ(*c.auto_test, 2);  // held: no restart until the view is done
        }
        EXPECT_EQ(t.view_hold_count, 0u);
        EXPECT_EQ(*c.auto_test, 1);
        // Without AutoTEST nothing changes but the count.
        *c.auto_test = 0;
        {
            trace_view_hold_scope hold(t, *c.source, &flags);
            EXPECT_EQ(*c.auto_test, 0);
        }
        EXPECT_EQ(*c.auto_test, 0);
    }
}

TEST_F(trace_view_hold_test, LaMarksTheWindowAndTheAnalyzerSuspendsItsAutoTest) {
    la_set_size(t, 10);
    la_off(t);
    t.la.auto_test = lat_on;
    la_poll_hook(t);  // AutoTEST arms it
    ASSERT_EQ(t.la.state, las_arm);
    uint32_t flags = 0;
    trace_view_hold(t, t.la.live, &flags);
    EXPECT_EQ(flags, la_view_hold_flag);
    EXPECT_EQ(t.la.state, las_off);
    trace_view_release(t, t.la.live);

    t.analyzer.autotest = 1;
    trace_view_hold(t, t.analyzer.hw.source, nullptr);
    EXPECT_EQ(t.analyzer.autotest, 2);
    trace_view_release(t, t.analyzer.hw.source);
    EXPECT_EQ(t.analyzer.autotest, 1);
}

TEST_F(trace_view_hold_test, DerivedSourcesHoldTheirRecordingAndFilesHoldNothing) {
    t.la.auto_test = lat_on;
    trace_source flow;  // a flow source over the live recording
    flow.parent = &t.la.live;
    trace_view_hold(t, flow, nullptr);
    EXPECT_EQ(t.la.auto_test, lat_held);
    EXPECT_EQ(t.view_hold_count, 1u);
    trace_view_release(t, flow);
    EXPECT_EQ(t.la.auto_test, lat_on);

    trace_source file;  // a loaded recording: live 0
    file.live = 0;
    trace_view_hold(t, file, nullptr);
    EXPECT_EQ(t.view_hold_count, 0u);
    trace_view_release(t, file);
    EXPECT_EQ(t.view_hold_count, 0u);
    EXPECT_EQ(t.la.auto_test, lat_on);
}

}  // namespace
}  // namespace ksx::test

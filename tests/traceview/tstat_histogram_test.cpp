// Duration and distance histograms: adding samples to given and automatic
// ranges (re-ranging merges the old classes), the event walker for event
// pairs and filters, the address walker, the tools and the Chart text, and
// the window the command opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "screen/win_output.h"
#include "teval_fixture.h"
#include "trace/trace_fixture.h"
#include "traceview/statistic/tstat_duration.h"

namespace ksx::test {
namespace {

// The handler gets its trace from the static current pointer, as a command table entry names a
// plain function and can't carry a fixture object.
void dur_cmd(const cmd_call& call) { tdur_command(*trace_test::current, call); }

// All four commands share one handler; the param value alone tells it which kind of histogram to
// build.
constexpr command_record test_top[] = {
    cmd_header(),
    cmd_include(trace_tables<trace_test::store_fn>::groups),
    cmd_command("SDUR", dur_cmd).param(tdk_duration),
    cmd_command("SDIS", dur_cmd).param(tdk_distance),
    cmd_command("SADUR", dur_cmd).param(tdk_address_duration),
    cmd_command("SADIS", dur_cmd).param(tdk_address_distance),
    cmd_end(),
};

// Builds a fixed-range histogram covering start up to, but not including, start + n * width. The
// range fields are filled in before tdur_reset so that the emptied histogram starts out with them.
// There are n + 2 classes: class 0 takes what lies below the range, classes 1 to n the range
// itself and class n + 1 the rest.
tdur_histogram given(int64_t start, int64_t width, int n = 4) {
    tdur_histogram h;
    h.class_count = n;
    h.range_start = start;
    h.class_width = width;
    h.auto_range = 0;
    tdur_reset(h, 0, true);
    return h;
}

std::vector<int32_t> counts(const tdur_histogram& h) {
    std::vector<int32_t> out;
    for (const tdur_class& c : h.classes) out.push_back(c.count);
    return out;
}

using C = std::vector<int32_t>;

TEST(tdur_histogram, GivenRangeCountsBelowInsideAndAbove) {
    tdur_histogram h = given(100, 10);
    // The duration doubles as the record number, so the record fields checked below tell which
    // sample set them.
    for (int64_t d : {50, 100, 109, 110, 139, 140, 1000}) tdur_add(h, d, int32_t(d));
    // The range ends at 100 + 4 * 10 = 140, exclusive: 139 still falls in class 4 (130..139),
    // while 140 joins 1000 in the class above. A sample on a class border belongs to the upper
    // class, as 110 shows.
    EXPECT_EQ(counts(h), (C{1, 2, 1, 0, 1, 2}));
    EXPECT_EQ(h.samples, 7);
    EXPECT_EQ(h.min, 50);
    EXPECT_EQ(h.max, 1000);
    // Class 1 holds 100 and 109: first 100, the largest 109 at record 109.
    EXPECT_EQ(h.classes[1].first_record, 100);
    EXPECT_EQ(h.classes[1].max_record, 109);
    // The largest value is kept relative to the start of its class: 109 - 100 = 9.
    EXPECT_EQ(h.classes[1].largest, 9);
    EXPECT_EQ(h.classes[1].last_record, 109);
}

TEST(tdur_histogram, AutomaticRangeDoublesTheWidthUntilTheSampleFits) {
    tdur_histogram h;
    h.class_count = 16;
    tdur_reset(h, 0, true);
    ASSERT_EQ(h.class_width, 1);
    tdur_add(h, 100, 1);
    EXPECT_EQ(h.range_start, 0);
    // Sixteen classes of width 1, 2 and 4 reach only to 16, 32 and 64; width 8 is the first to
    // cover 100, with 0..127.
    EXPECT_EQ(h.class_width, 8);
    EXPECT_EQ(h.classes[13].count, 1);  // 96..103
    // The second sample re-ranges at a multiple of the width at or below
    // it; the first sample's class lies below the new start and is dropped.
    tdur_add(h, 1004, 2);
    // 1004 rounded down to a multiple of 8 is 1000, so the sample lands in class 1 (1000..1007).
    EXPECT_EQ(h.range_start, 1000);
    EXPECT_EQ(h.class_width, 8);
    EXPECT_EQ(h.classes[1].count, 1);
    EXPECT_EQ(h.classes[0].count + h.classes[17].count, 0) << "no < or > after an automatic re-range";
    // The sample count includes the dropped one, so after a re-range it may exceed the sum of the
    // class counts.
    EXPECT_EQ(h.samples, 2);
    // A larger sample doubles the width and merges the classes.
    tdur_add(h, 1300, 3);
    // Only the bound is checked, not the exact width: from 1000, a width of 8 ends at 1128 and 16
    // at 1256, so at least 32 is needed unless the start moves too.
    EXPECT_GE(h.range_start + 16 * h.class_width, 1300 + 1);
    int32_t total = 0;
    for (const tdur_class& c : h.classes) total += c.count;
    // 1004 and 1300 remain in the classes; 100 was lost in the earlier re-range.
    EXPECT_EQ(total, 2);
    EXPECT_EQ(h.samples, 3);
}

TEST(tdur_histogram, SamplesNearTheLargestTimeKeepTheRangeInBounds) {
    tdur_histogram h;
    h.class_count = 16;
    tdur_reset(h, 0, true);
    tdur_add(h, 5, 1);
    // Doubling the width or adding 16 widths to the start can pass INT64_MAX here, which would
    // show up as a negative or zero width or a negative start.
    tdur_add(h, INT64_MAX - 10, 2);
    tdur_add(h, INT64_MAX, 3);
    EXPECT_EQ(h.samples, 3);
    EXPECT_EQ(h.max, INT64_MAX);
    EXPECT_GT(h.class_width, 0);
    EXPECT_GE(h.range_start, 0);
    const std::vector<std::string> l = tdur_lines(h, false, "");
    // Two heading lines, then 16 classes plus the ones below and above.
    EXPECT_EQ(l.size(), 2u + 18u);
}

TEST(tdur_histogram, ToolsZoomAndMoveTheRange) {
    tdur_histogram h = given(100, 1);
    tdur_zoom(h, 0);
    EXPECT_EQ(h.class_width, 12) << "a width that becomes 0 becomes 12";
    tdur_zoom(h, 1);
    EXPECT_EQ(h.class_width, 24);
    // One move shifts the start by the whole visible range, 4 classes * 24 = 96, so 100 becomes
    // 196. Two moves back give 100 and 4; a third would give -92 and stops at 0.
    tdur_move(h, 1);
    EXPECT_EQ(h.range_start, 196);
    tdur_move(h, 0);
    tdur_move(h, 0);
    EXPECT_EQ(h.range_start, 4);
    tdur_move(h, 0);
    EXPECT_EQ(h.range_start, 0) << "never below 0";
    // Zooming by hand fixes the range, otherwise the next samples could undo the chosen width.
    h.auto_range = 1;
    tdur_zoom(h, 1);
    EXPECT_EQ(h.auto_range, 0);
}

TEST(tdur_histogram, ChartTextNamesTheKindPairAndFilters) {
    tdur_histogram h;
    // The low digit of the pair selects the start event and the high digit the end event, 0 for A
    // and 1 for B. Thus 0x01 starts at B and ends at A.
    tdur_set_event_pair(h, 0x11);
    EXPECT_EQ(tdur_chart_text(h, "Onchip"), "Onchip.Chart.DURation /BTOB");
    tdur_set_event_pair(h, 0x01);
    EXPECT_EQ(tdur_chart_text(h, "Onchip"), "Onchip.Chart.DURation /BTOA");
    tdur_set_event_pair(h, 0x00);
    h.text_b = "Address 0x100";
    EXPECT_EQ(tdur_chart_text(h, "T"), "T.Chart.DURation /ATOA /FilterB Address 0x100");
    // A to B is the default pair, so it adds no option to the text.
    tdur_set_event_pair(h, 0x10);
    h.text_b.clear();
    EXPECT_EQ(tdur_chart_text(h, "T"), "T.Chart.DURation");
    h.kind = tdk_distance;
    h.text_a = "Address 0x40";
    EXPECT_EQ(tdur_chart_text(h, "T"), "T.Chart.DIStance /Filter Address 0x40");
    // The address kinds measure between addresses; for this one the text is empty even though
    // text_a is still set.
    h.kind = tdk_address_distance;
    EXPECT_EQ(tdur_chart_text(h, "T"), "");
}

struct tdur_walk_test : ::testing::Test {
    fake_source fs;
    column_context ctx;
    void add(uint8_t marks, int64_t time, uint32_t address = 0x100, uint32_t cycle = tcy_fetch) {
        fs.add(address, marks, time, cycle);
    }
    // Takes the histogram by value and resets it before the walk, so a result can be passed in
    // again with another event pair without adding to the old counts.
    tdur_histogram run(tdur_histogram h) {
        tdur_reset(h, 0, true);
        EXPECT_EQ(tdur_walk(fs.src, h, ctx), 0);
        return h;
    }
};

TEST_F(tdur_walk_test, EventPairsMeasureFromStartToEnd) {
    add(trs_mark_a, 0);
    add(trs_mark_b, 1000);
    add(trs_mark_a, 2000);
    add(0, 2500);
    add(trs_mark_a, 3000);
    add(trs_mark_b, 3500);
    tdur_histogram h = given(0, 100, 16);
    tdur_set_event_pair(h, 0x10);  // A to B
    h = run(h);
    EXPECT_EQ(h.samples, 2);
    EXPECT_EQ(h.sum, 1000 + 500) << "the later A restarts the measurement";
    // With the same event at both ends, each A after the first closes one interval and opens the
    // next: 0 to 2000 and 2000 to 3000. The B marks and the unmarked record play no part.
    tdur_set_event_pair(h, 0x00);  // A to A
    h = run(h);
    EXPECT_EQ(h.samples, 2);
    EXPECT_EQ(h.sum, 2000 + 1000);
}

TEST_F(tdur_walk_test, DistanceMeasuresConsecutiveRecordsAndBreaksAtNoAccess) {
    add(0, 0);
    add(0, 100);
    add(0, 300);
    add(0, 400, 0x100, tcy_no_access);
    add(0, 1000);
    add(0, 1100);
    tdur_histogram h = given(0, 50, 8);
    h.kind = tdk_distance;
    // With no start event and each counted record as an end, a record closes the interval opened
    // by the one before it.
    h.start_mask = 0;
    h.end_mask = tde_counted;
    h = run(h);
    EXPECT_EQ(h.samples, 3) << "100, 200 and 100: the break loses 300->400 and 400->1000";
    EXPECT_EQ(h.sum, 400);
}

TEST_F(tdur_walk_test, AddressDurationRunsFromOneAddressToTheNext) {
    add(0, 0, 0x100);
    add(0, 700, 0x180);
    add(0, 1000, 0x200);
    add(0, 2000, 0x100);
    add(0, 2600, 0x200);
    // No start address came after the sample ended at 2600, so this repeated end address adds
    // nothing. The record at 0x180 is passed over in the same way.
    add(0, 2700, 0x200);
    tdur_histogram h = given(0, 100, 16);
    h.kind = tdk_address_duration;
    h.start_mask = h.end_mask = tde_address;
    h.start_address = {0x100, trace_class_program};
    h.end_address = {0x200, trace_class_program};
    h = run(h);
    EXPECT_EQ(h.samples, 2);
    EXPECT_EQ(h.sum, 1000 + 600);
    // The class index is the duration divided by the width, plus 1 for the class below the range:
    // 1000 / 100 + 1 = 11.
    EXPECT_EQ(h.classes[11].count, 1);  // 1000 in 1000..1099
    EXPECT_EQ(h.classes[7].count, 1);   // 600
}

struct tdur_window_test : trace_test {
    fake_source fs;
    trace_source* current_source = &fs.src;
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = test_top;
        // The cell holds the address of the pointer, not of the source, so current_source has to
        // live as long as the cell is used.
        t.cells[tc_current] = &current_source;
        fs.add(0x100, trs_mark_a, 0);
        fs.add(0x104, trs_mark_b, 12'800);     // 1 us
        fs.add(0x100, trs_mark_a, 25'600);
        fs.add(0x104, trs_mark_b, 64'000);     // 3 us
    }
    // Windows are closed first, while the source and trace they show still exist. The loop relies
    // on win_close taking the window off the list. The command table is shared between tests and
    // must be put back.
    void TearDown() override {
        while (!windows().list.empty()) win_close(windows().list.front());
        cmd_world::dbg.commands = cmd_world::dbg_table;
        trace_test::TearDown();
    }
    // Returns the key of the message the command raised. Clearing it first makes an empty result
    // mean that this command raised none.
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    // Returns a reference, so the case without a window needs a static empty list. The result must
    // not be used after the window is closed.
    const std::vector<std::string>& lines() {
        static const std::vector<std::string> none;
        const std::vector<std::string>* l =
            windows().list.empty() ? nullptr : tdur_window_lines(windows().list.front());
        return l ? *l : none;
    }
};

TEST_F(tdur_window_test, DurationWindowShowsSamplesAndClasses) {
    ASSERT_EQ(run("SDUR 0us 1us /Number 4"), "");
    const std::vector<std::string>& l = lines();
    // Two heading lines are followed by class 0, so class n is found in line n + 2.
    ASSERT_EQ(l.size(), 2u + 6u);
    EXPECT_NE(l[0].find("samples: 2."), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("avr:"), std::string::npos) << l[0];
    EXPECT_NE(l[1].find("up to |count"), std::string::npos) << l[1];
    EXPECT_EQ(l[2].substr(0, 1), "<");
    EXPECT_EQ(l[7].substr(0, 3), "  >");
    // 1 us lands in class 2 (1..2 us), 3 us in class 4 (3..4 us).
    EXPECT_NE(l[4].find("         1.|"), std::string::npos) << l[4];
    EXPECT_NE(l[6].find("         1.|"), std::string::npos) << l[6];
    EXPECT_NE(l[3].find("         0.|"), std::string::npos) << l[3];
}

TEST_F(tdur_window_test, OptionsOfAnotherKindAreRejected) {
    EXPECT_EQ(run("SDIS /ATOB"), "##cbf_invcomm");
    EXPECT_EQ(run("SDUR /Filter Address 0x100"), "##cbf_invcomm");
    EXPECT_EQ(run("SADIS 0x100 /FilterA Address 0x100"), "##cbf_invcomm");
    // The options are refused before a window is opened.
    EXPECT_TRUE(windows().list.empty());
}

}  // namespace
}  // namespace ksx::test

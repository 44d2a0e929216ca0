// Input events of the shared screen side: the guard of the dispatch state,
// the layouts and lengths the core's queue reads, help-pick mode, the
// repeat timer, the pump's waits and the orderly end.
#include <gtest/gtest.h>

#include "core/input_queue.h"
#include "proto/input_items.h"
#include "support/screen_host_double.h"
#include "ui/common/input_events.h"

namespace ksx::test {
namespace {

struct input_events_test : ::testing::Test {
    recorded_side t;
    void SetUp() override { t.s.gui.dispatch_state = dispatch_core_waits; }
    const std::vector<uint16_t>& last() { return t.r.delivered.back(); }
};

TEST_F(input_events_test, LostWhileTheCoreRuns) {
    t.s.gui.dispatch_state = dispatch_core_runs;
    EXPECT_EQ(event_close(t.s, 3), 0u);
    EXPECT_TRUE(t.r.delivered.empty());
    t.s.gui.dispatch_state = dispatch_core_waits;
    EXPECT_EQ(event_close(t.s, 3), 4u);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_close, 3}));
    EXPECT_EQ(t.s.gui.dispatch_state, dispatch_in_packet);
    // The empty event runs one pass of the core.
    EXPECT_EQ(input_post(t.s, {}), 1u);
}

TEST_F(input_events_test, TextLengths) {
    // 0x6202: 8 bytes of words, the text, its 0 only when the length is odd.
    EXPECT_EQ(event_command_text(t.s, "abcd", 4, 1), 12u);
    EXPECT_EQ(event_command_text(t.s, "abcde", 5, 1), 14u);
    // 0x620E: 6 + text + 0, even.
    EXPECT_EQ(event_field_text(t.s, 2, "abc"), 10u);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_field_text, 2, 4, 0x6261, 0x0063}));
    // 0x6211 and 0x6218: 10 + text + 0.
    EXPECT_EQ(event_dialog_text(t.s, 1, 7, 9, "ab"), 14u);
    EXPECT_EQ(event_drop_text(t.s, 1, 7, 9, "a"), 12u);
    // 0x6211 as an editor's line report: the text and its 0 fill whole
    // words, the line number's two words follow inside the counted length.
    EXPECT_EQ(event_editor_line(t.s, 1, 7, 0x8000, 0x10003, "ab"), 18u);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_dialog_text, 1, 8, 7, 0x8000, 0x6261, 0, 3, 1}));
    EXPECT_EQ(event_editor_line(t.s, 1, 0, 0x8001, 9, "abc"), 18u);
    // 0x6222: 4 + text + 0.
    EXPECT_EQ(event_message_text(t.s, "hi"), 6u + 2u);
    EXPECT_EQ(event_edit_text(t.s, 4, 0x10002, "xyz"), 10u + 4u);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_editor_text, 4, 2, 1, 3, 0x7978, 0x007A}));
    EXPECT_EQ(event_find(t.s, 5, 1, "ab", "c"), 8u + 4u);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_find, 5, 1, 2 | 1 << 8, 0x6261, 0x0063}));
    // Whatever is built, the core's queue steps over it as one item.
    for (const std::vector<uint16_t>& ev : t.r.delivered)
        EXPECT_EQ(queue_item_length(ev.data(), int(ev.size())), int(ev.size())) << std::hex << ev[0];
}

// The core reads a line number only where a report built as above puts
// it: behind a text ended by its 0, inside the counted length and the words
// that came.
TEST_F(input_events_test, EditorLineNumberOnlyBehindAnEndedText) {
    struct line_case {
        std::vector<uint16_t> payload;  // after the code
        uint32_t line;
    };
    const line_case cases[] = {
        {{1, 8, 7, 0x8000, 0x6261, 0, 3, 1}, 0x10003},
        {{1, 6, 7, 0x8000, 0, 42, 0}, 42},                     // an empty line
        {{1, 4, 7, 0x8000, 0x6261, 0}, 0},                     // a plain 0x6211: no room
        {{1, 7, 7, 0x8000, 0x6261, 0, 3, 1}, 0},               // odd length
        {{1, 8, 7, 0x8000, 0x6261, 0x6463, 3, 0}, 0},          // no 0 ends the text
        {{1, 8, 7, 0x8000, 0x6261, 0}, 0},                     // fewer words than counted
        {{1, 0xFFFE, 7, 0x8000, 0}, 0},
        {{1, 8}, 0},
        {{}, 0},
    };
    for (const line_case& c : cases)
        EXPECT_EQ(proto::item_editor_line_number(c.payload.data(), c.payload.size()), c.line)
            << testing::PrintToString(c.payload);
}

TEST_F(input_events_test, WordLayouts) {
    event_window_moved(t.s, 3, -1, 20);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_window_moved, 3, 0xFFFF, 20, 0}));
    event_frame_layout(t.s, 1, 2, 3, 4);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_frame_layout, 0, 1, 2, 3, 4}));
    event_screen_size(t.s, 960, 800, 12);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_screen_size, 960, 800, 12}));
    event_window_command(t.s, 2, -3);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_window_command, 2, 0xFFFD}));
    for (const std::vector<uint16_t>& ev : t.r.delivered)
        EXPECT_EQ(queue_item_length(ev.data(), int(ev.size())), int(ev.size())) << std::hex << ev[0];
}

TEST_F(input_events_test, HelpPickTurnsItemsIntoHelpRequests) {
    input_post_item(t.s, 0x4105);
    EXPECT_EQ(last(), (std::vector<uint16_t>{0x4105}));
    t.s.help_pick_mode = true;
    t.s.cursor = gui_cursor::help;
    input_post_item(t.s, 0x4105);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_help_command, 0x4105}));
    EXPECT_FALSE(t.s.help_pick_mode);
    EXPECT_EQ(t.s.cursor, gui_cursor::arrow);
    t.s.help_pick_mode = true;
    event_help_item(t.s, 4, 32001);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_help_item, 4, 32001}));
    EXPECT_FALSE(t.s.help_pick_mode);
}

TEST_F(input_events_test, RepeatTimerFirstTickOnlyArms) {
    scroll_repeat_start(t.s, 6, 2);
    EXPECT_TRUE(gui_timer_running(t.s, timer_repeat));
    gui_on_timer(t.s, timer_repeat);
    EXPECT_TRUE(t.r.delivered.empty());
    gui_on_timer(t.s, timer_repeat);
    gui_on_timer(t.s, timer_repeat);
    ASSERT_EQ(t.r.delivered.size(), 2u);
    EXPECT_EQ(last(), (std::vector<uint16_t>{proto::in_scroll, 6, 2, 0}));
    scroll_repeat_stop(t.s);
    EXPECT_FALSE(gui_timer_running(t.s, timer_repeat));
    gui_on_timer(t.s, timer_repeat);
    EXPECT_EQ(t.r.delivered.size(), 2u);
}

TEST_F(input_events_test, WaitsAndTimers) {
    EXPECT_EQ(t.s.gui.timer_interval, gui_timer_interval_default);
    gui_timer_start(t.s, timer_idle, 100);
    gui_timer_start(t.s, timer_drag, 100);
    EXPECT_EQ(gui_wait_message(t.s, 250), 1);
    EXPECT_EQ(t.s.gui.timer_interval, 250);
    EXPECT_TRUE(gui_timer_running(t.s, timer_wakeup));
    EXPECT_FALSE(gui_timer_running(t.s, timer_idle));
    gui_wait_message(t.s, 0);  // 0 keeps the interval
    EXPECT_EQ(t.s.gui.timer_interval, 250);
    gui_kill_timers(t.s);
    EXPECT_FALSE(gui_timer_running(t.s, timer_wakeup));
    EXPECT_FALSE(gui_timer_running(t.s, timer_drag));
    // Inside a packet the idle wait returns at once, changing nothing.
    t.s.gui.dispatch_state = dispatch_in_packet;
    EXPECT_EQ(gui_idle_wait(t.s, 40), 1);
    EXPECT_EQ(t.s.gui.timer_interval, 250);
    t.s.gui.dispatch_state = dispatch_core_runs;
    gui_idle_wait(t.s, 40);
    EXPECT_EQ(t.s.gui.timer_interval, 40);
    // The idle timer runs one core step.
    t.s.gui.dispatch_state = dispatch_core_waits;
    gui_on_timer(t.s, timer_idle);
    ASSERT_EQ(t.r.delivered.size(), 1u);
    EXPECT_TRUE(t.r.delivered[0].empty());
}

int g_state_in_wait = -1;
gui_message wait_and_post(gui_side& s) {
    g_state_in_wait = s.gui.dispatch_state;
    event_close(s, 4);  // a window procedure running inside the wait
    return gui_message{gui_message_kind::other, 0};
}

TEST_F(input_events_test, TheCoresWait) {
    t.s.gui.dispatch_state = dispatch_core_runs;
    t.s.pump.wait_one = wait_and_post;
    t.s.host.run_pending_request = [](gui_side& s) { note(s, "pending request"); };
    gui_timer_start(t.s, timer_drag, 100);
    EXPECT_EQ(gui_core_wait(t.s, 30), 1);
    EXPECT_EQ(g_state_in_wait, dispatch_core_waits);
    EXPECT_TRUE(t.r.saw("pending request"));
    EXPECT_FALSE(gui_timer_running(t.s, timer_drag));
    ASSERT_EQ(t.r.delivered.size(), 1u);  // delivered while the core waited
    EXPECT_EQ(t.s.gui.dispatch_state, dispatch_core_runs);
    // Without a time-out the pending messages are pumped; none here.
    EXPECT_EQ(gui_core_wait(t.s, 0), 0);
    EXPECT_EQ(event_close(t.s, 4), 0u);  // the core runs again: dropped
}

TEST_F(input_events_test, QuitEndsWithItsCode) {
    EXPECT_THROW(gui_quit(t.s, 3), exited);
    EXPECT_TRUE(t.r.saw("drivers closed"));
    EXPECT_EQ(t.r.exits, std::vector<int>{3});
    // A quit message the pump never reaches: drivers closed, exit code 0.
    recorded_side u;
    u.s.pump.post_quit = [](gui_side&, int) {};
    EXPECT_THROW(gui_quit(u.s, 3), exited);
    EXPECT_EQ(u.r.exits, std::vector<int>{0});
}

TEST_F(input_events_test, Boxes) {
    t.s.config_name = "/c/config.ksx";
    t.s.system_dir = "/sys";
    t.r.box_answer = box_no;  // Cancel: the installation manual
    gui_config_error_box(t.s, "bad");
    ASSERT_EQ(t.r.boxes.size(), 1u);
    EXPECT_EQ(t.r.boxes[0].full(), "bad\nCONFIG: /c/config.ksx\nKSXSYS: /sys");
    EXPECT_TRUE(t.r.saw("log help viewer request 73: /sys/pdf/installation.pdf"));
    EXPECT_EQ(gui_confirm_box(t.s, "sure?"), 0);
    t.r.box_answer = box_yes;
    EXPECT_EQ(gui_confirm_box(t.s, "sure?"), 1);
    EXPECT_EQ(t.r.boxes.back().kind, box_kind::confirm);
}

}  // namespace
}  // namespace ksx::test

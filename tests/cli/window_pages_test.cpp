// Window pages: creating, selecting (windows hidden and shown on the screen
// side, the page list sent), the command context of each page, next and
// previous, resisting windows, and the page menu.
#include <string>

#include "core/interp_fixture.h"
#include "core/screen_fixture.h"
#include "proto/input_items.h"
#include "cli/window_pages.h"

namespace ksx::test {
namespace {

struct window_pages_test : screen_test {
    void SetUp() override {
        screen_test::SetUp();
        cmd_world::setup();
    }
    window_record* open_on(int page) {
        window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
        w->content_height = 1;
        w->content_width = 5;
        win_output_done();
        w->page = page;
        return w;
    }
    std::string page_line() {
        const std::string d = proto::model_dump(m);
        const size_t at = d.find("pages:");
        return at == std::string::npos ? std::string() : d.substr(at, d.find('\n', at) - at);
    }
};

TEST_F(window_pages_test, PageZeroAtStartAndSwitchingHidesAndShows) {
    EXPECT_EQ(window_pages().count, 1);
    EXPECT_EQ(page_line(), "pages: [P000]");
    window_record* a = open_on(0);
    ASSERT_EQ(win_page_create(), 1);
    // Selecting page 1: the window of page 0 is hidden on the screen side.
    win_page_select(1, true);
    EXPECT_EQ(windows().current_page, 1);
    EXPECT_TRUE(a->hidden & 1);
    EXPECT_TRUE(m.windows[a->number].hidden);
    EXPECT_EQ(page_line(), "pages: P000 [P001]");
    window_record* b = open_on(1);
    EXPECT_FALSE(m.windows[b->number].hidden);
    // Back to page 0: a is shown, b hidden.
    win_page_select(0, true);
    EXPECT_FALSE(a->hidden & 1);
    EXPECT_FALSE(m.windows[a->number].hidden);
    EXPECT_TRUE(m.windows[b->number].hidden);
    EXPECT_EQ(page_line(), "pages: [P000] P001");
    // The windows of the current page come first in the list.
    EXPECT_EQ(windows().list.front(), a);
    // The independent decoder shows the same.
    EXPECT_EQ(run_trace_tool("screen_decode.py"), proto::model_dump(m));
}

TEST_F(window_pages_test, EachPageKeepsItsCommandLine) {
    cmdline_store_text("Data.dump 0x100");
    win_page_create();
    win_page_select(1, true);
    cmdline_store_text("other");
    win_page_select(0, true);
    EXPECT_EQ(cmdline().edit, "Data.dump 0x100");
    win_page_select(1, true);
    EXPECT_EQ(cmdline().edit, "other");
    EXPECT_EQ(window_pages().pages[1].device, device_current());
}

TEST_F(window_pages_test, NextAndPreviousFollowTheWindowsPages) {
    EXPECT_EQ(win_page_next_number(), 0);
    EXPECT_EQ(win_page_previous_number(), 0);
    for (int i = 0; i < 5; ++i) win_page_create();
    open_on(0);
    open_on(2);
    open_on(5);
    windows().current_page = 2;
    EXPECT_EQ(win_page_next_number(), 5);
    EXPECT_EQ(win_page_previous_number(), 0);
    windows().current_page = 5;
    EXPECT_EQ(win_page_next_number(), 0);  // wraps to the smallest page
    EXPECT_EQ(win_page_previous_number(), 2);
    windows().current_page = 0;
    EXPECT_EQ(win_page_previous_number(), 5);  // the highest used page
    win_page_next(true);
    EXPECT_EQ(windows().current_page, 2);
    win_page_previous(true);
    EXPECT_EQ(windows().current_page, 0);
}

TEST_F(window_pages_test, AResistingWindowGoesAlong) {
    window_record* r = open_on(0);
    r->resist = 1;
    win_page_create();
    win_page_create();
    win_page_select(2, true);
    EXPECT_EQ(r->page, 2);
    EXPECT_FALSE(r->hidden & 1);
    win_page_select(1, true);
    EXPECT_EQ(r->page, 1);
    EXPECT_FALSE(m.windows[r->number].hidden);
}

TEST_F(window_pages_test, TwentyTwoPagesAtMostAndTheirMenu) {
    for (int i = 1; i < page_max; ++i) EXPECT_EQ(win_page_create(), i);
    EXPECT_EQ(win_page_create(), -1);
    EXPECT_EQ(window_pages().count, page_max);
    const command_record* t = window_pages().table;
    EXPECT_EQ(t[0].kind(), ck_menu);
    EXPECT_STREQ(t[0].softkey, "P000     ");
    EXPECT_STREQ(t[21].softkey, "P021     ");
    EXPECT_EQ(t[21].value, 21u);
    EXPECT_STREQ(t[22].abbrev, "WPAGE.C");
    EXPECT_STREQ(t[22].softkey, "[Create] ");
    EXPECT_STREQ(t[22].help, ":wpage.c");
    EXPECT_TRUE(t[23].at_end());
    // The page menu's entry selects its page.
    cmd_call_handler(t[3]);
    EXPECT_EQ(windows().current_page, 3);
}

TEST_F(window_pages_test, DeletingAPageMovesTheLaterOnesDown) {
    win_page_create();
    win_page_create();
    window_record* w2 = open_on(2);
    window_record* w1 = open_on(1);
    win_page_delete(1);
    EXPECT_EQ(window_pages().count, 2);
    EXPECT_STREQ(window_pages().pages[1].label, "P002     ");
    EXPECT_EQ(window_pages().table[1].value, 1u);
    EXPECT_EQ(window_pages().table[2].softkey, std::string("[Create] "));
    EXPECT_EQ(w2->page, 1);
    EXPECT_EQ(w1->page, 1);  // the deleted page's window goes to the page in its place
    win_page_delete(0);
    win_page_delete(0);  // the last page stays
    EXPECT_EQ(window_pages().count, 1);
}

TEST_F(window_pages_test, PageItemsSelectAndCreatePages) {
    // The item of page 1: the page does not exist yet: it is created and
    // selected.
    scripted_screen::pending = {proto::in_page(1)};
    screen_send_empty_update();
    event_take();
    event_dispatch();
    EXPECT_EQ(window_pages().count, 2);
    EXPECT_EQ(windows().current_page, 1);
    // The window menu's page actions move a window to a page.
    window_record* w = open_on(1);
    scripted_screen::pending = {proto::in_window_command, uint16_t(w->number), uint16_t(-16)};
    screen_send_empty_update();
    event_take();
    event_dispatch();
    EXPECT_EQ(w->page, 0);
    EXPECT_EQ(windows().current_page, 0);
    EXPECT_FALSE(m.windows[w->number].hidden);
}

}  // namespace
}  // namespace ksx::test

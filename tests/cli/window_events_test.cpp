// Window events: the window items (proto::in_*) taken from the queue and
// handled as the user meant them (scrolling by the scroll table, closing,
// window menu actions, mouse activation, sizes), window command mode, and
// commands run on behalf of a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/interp_fixture.h"
#include "core/screen_fixture.h"
#include "proto/input_items.h"

namespace ksx::test {
namespace {

struct events_world {
    static inline std::string store_args;
    static inline std::vector<std::string> words;
    // STOre: keeps the rest of the line.
    static void store_cmd(const cmd_call&) {
        interp_state& s = interp();
        store_args = s.buffer + s.scan;
        s.scan += int(store_args.size());
        args_end();
    }
    // WCMD <word>: notes the word.
    static void wcmd_cmd(const cmd_call&) {
        std::string w;
        args_word_into(" <word>  ", w, 50, nullptr);
        args_end();
        words.push_back(w);
    }
    // WOPEN <word>: opens a window with one fixed line showing the word.
    static void wopen_cmd(const cmd_call&) {
        std::string w;
        args_word_into(" <word>  ", w, 50, nullptr);
        args_end();
        window_record* win = win_open(wo_text8, 0, 1, 0, 1, 0);
        win_select_region(region_scroll_all);
        out_position(0, 0);
        out_cstring(w.c_str());
        win->content_height = 1;
        win->content_width = int32_t(w.size());
        win_output_done();
    }
    static constexpr command_record table[] = {
        cmd_command({"STO", "STORE"}, store_cmd),
        cmd_command("WCMD", wcmd_cmd),
        cmd_command("WOPEN", wopen_cmd),
        cmd_include(cmd_world::dbg_table),
        cmd_end(),
    };
};

// A long window whose draw callback writes "line N" from its first line on,
// and counts its scroll calls.
struct long_window {
    static inline int scrolls = 0;
    static int draw(window_record* w) {
        // The scroll region counts in content lines.
        win_select_region(region_scroll);
        const int first = w->view.scroll_line, n = w->view.height - w->view.fixed_lines_shown;
        for (int y = first; y < first + n; ++y) {
            out_position(0, y);
            const std::string t = "line " + std::to_string(y);
            out_cstring(t.c_str());
            win_clear_to_eol(' ');
        }
        out_position(0, first + n);
        return 1;
    }
    static int scroll(window_record* w) {
        ++scrolls;
        return win_scroll_by(w);
    }
};

struct window_events_test : screen_test {
    void SetUp() override {
        screen_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = events_world::table;
        events_world::store_args.clear();
        events_world::words.clear();
        long_window::scrolls = 0;
    }
    // Queues items as one reply of the screen side and dispatches them all.
    void deliver(const std::vector<uint16_t>& items) {
        std::vector<uint8_t> reply(2 + 2 * items.size());
        reply[0] = uint8_t(2 * items.size());
        reply[1] = uint8_t((2 * items.size()) >> 8);
        for (size_t i = 0; i < items.size(); ++i) {
            reply[2 + 2 * i] = uint8_t(items[i]);
            reply[3 + 2 * i] = uint8_t(items[i] >> 8);
        }
        ++queue().outstanding;
        queue_put_reply(reply.data());
        while (!queue_empty()) {
            event_take();
            window_event_dispatch();
        }
    }
    window_record* open_long(int lines, int width) {
        std::vector<std::string> text;
        for (int i = 0; i < lines; ++i) text.push_back(std::string(size_t(width), 'x'));
        window_record* w = open_text(text);
        w->on_draw = long_window::draw;
        w->on_scroll = long_window::scroll;
        return w;
    }
};

TEST_F(window_events_test, ScrollCodesMoveTheFirstLineAsTheTableSays) {
    window_record* w = open_long(100, 200);
    // 100 lines in 25 visible (no fixed line shown): first lines 0-75;
    // 200 columns in 80 visible: first columns 0-120.
    ASSERT_EQ(w->view.height, 25);
    ASSERT_EQ(w->view.width, 80);
    struct row {
        int from;  // first line (vertical) or column (horizontal) before
        int code, value;
        int expected;
    };
    const row vertical[] = {
        {0, 2, 0, 1},      {10, 8, 0, 9},      {0, 8, 0, 0},         // by one, clamped at 0
        {0, 18, 0, 23},    {30, 24, 0, 7},                             // by a page: 25 - 2
        {0, 34, 0, 75},    {50, 40, 0, 0},                             // to the far ends
        {0, 50, 40, 40},   {70, 50, 90, 75},                           // thumb position, clamped
        {10, 52, 0xFF88, 7}, {10, 52, 240, 16},                        // wheel: value / 40 lines
        {0, 82, 0, 1},     {40, 88, 0, 39},                            // keys: 80 + code
        {40, 66, 0, 40},   {40, 70, 0, 40},                            // end of tracking, unknown
    };
    for (const row& r : vertical) {
        w->view.scroll_line = r.from;
        window_scroll_event(w, r.code, r.value);
        EXPECT_EQ(w->view.scroll_line, r.expected) << "code " << r.code << " from " << r.from;
    }
    const row horizontal[] = {
        {0, 1, 0, 1}, {5, 4, 0, 4}, {0, 17, 0, 78}, {0, 33, 0, 120}, {100, 36, 0, 0}, {0, 49, 60, 60},
    };
    for (const row& r : horizontal) {
        w->view.scroll_col = r.from;
        window_scroll_event(w, r.code, r.value);
        EXPECT_EQ(w->view.scroll_col, r.expected) << "code " << r.code << " from " << r.from;
    }
}

TEST_F(window_events_test, ScrolledWindowShowsItsNewFirstLine) {
    window_record* w = open_long(100, 10);
    deliver({proto::in_scroll, uint16_t(w->number), 50, 40});
    EXPECT_EQ(w->view.scroll_line, 40);
    EXPECT_TRUE(w->update_flags & wu_redraw);
    win_refresh_live();
    screen_update();
    const proto::model_window& mw = m.windows[w->number];
    std::string first;
    for (int x = 0; x < 7; ++x) first += char(mw.cell(x, 0).ch);
    EXPECT_EQ(first, "line 40");
    // The scroll bar follows: position 40 of 100, page 25.
    EXPECT_EQ(mw.vscroll.position, 40);
    EXPECT_EQ(mw.vscroll.page, 25);
    EXPECT_EQ(mw.vscroll.total, 100);
}

TEST_F(window_events_test, ConsecutiveThumbEventsAreOneScroll) {
    window_record* w = open_long(100, 10);
    const uint16_t n = uint16_t(w->number);
    deliver({proto::in_scroll, n, 50, 10, proto::in_scroll, n, 50, 20, proto::in_scroll, n, 50, 30});
    EXPECT_EQ(long_window::scrolls, 1);
    EXPECT_EQ(w->view.scroll_line, 30);
    // Other codes in between are scrolls of their own.
    deliver({proto::in_scroll, n, 50, 10, proto::in_scroll, n, 2, 0, proto::in_scroll, n, 50, 20});
    EXPECT_EQ(long_window::scrolls, 4);
    EXPECT_EQ(w->view.scroll_line, 20);
}

TEST_F(window_events_test, CloseRemovesAWindowUnlessItsHookRefuses) {
    window_record* a = open_long(10, 10);
    window_record* b = open_long(10, 10);
    b->on_window_event = [](window_record*, int code) { return code == hook_close_request ? 1 : 0; };
    const int na = a->number, nb = b->number;
    deliver({proto::in_close, uint16_t(na), proto::in_close, uint16_t(nb)});
    EXPECT_EQ(win_by_number(na), nullptr);
    EXPECT_EQ(win_by_number(nb), b);
    screen_update();
    EXPECT_FALSE(m.windows[na].open);
    EXPECT_TRUE(m.windows[nb].open);
}

TEST_F(window_events_test, WindowMenuStoresTheLayoutAndPinsTheWindow) {
    window_record* w = open_long(10, 10);
    const uint16_t n = uint16_t(w->number);
    deliver({proto::in_window_command, n, uint16_t(-9)});
    EXPECT_EQ(events_world::store_args, "* WINTOP");
    deliver({proto::in_window_command, n, uint16_t(-8)});
    EXPECT_EQ(w->active, win_state_pinned);
    deliver({proto::in_window_command, n, uint16_t(-8)});
    EXPECT_EQ(w->active, win_state_normal);
}

TEST_F(window_events_test, CommandOnBehalfOfAWindowIsLimitedWithItsPrompt) {
    open_long(10, 10);
    // "B::" and 4,195 characters run (a program line keeps one character
    // in reserve); beyond 4,199 together nothing runs.
    std::string text = "STORE " + std::string(4195 - 6, 'a');
    EXPECT_NE(cmd_execute_in_window_device(text.c_str()), 0);
    EXPECT_EQ(events_world::store_args.size(), 4195u - 6);
    events_world::store_args.clear();
    text += "aaaaa";
    EXPECT_EQ(cmd_execute_in_window_device(text.c_str()), 0);
    EXPECT_EQ(msg_state().text, "#cbf_linetoolong");
    EXPECT_TRUE(events_world::store_args.empty());
}

TEST_F(window_events_test, SizesArriveBeforeTheirTurn) {
    window_record* w = open_long(100, 10);
    // A window's new size is taken when the item arrives.
    std::vector<uint8_t> reply = {8, 0, 0x00, 0x62, uint8_t(w->number), 0, 30, 0, 12, 0};
    ++queue().outstanding;
    EXPECT_EQ(queue_put_reply(reply.data()), 1);
    EXPECT_EQ(w->view.width, 30);
    EXPECT_EQ(w->view.height, 12);
    EXPECT_EQ(queue_front(), item_handled);
    queue_drop(1);
    // The main window: screen size in cells and the softkeys it shows.
    deliver({proto::in_screen_size, 800, 400, 7});
    EXPECT_EQ(screen().cols, 100);
    EXPECT_EQ(screen().lines, 25);
    EXPECT_EQ(softkey_count(), 7);
}

TEST_F(window_events_test, ActivationMovesTheActiveMark) {
    window_record* a = open_long(10, 10);
    window_record* b = open_long(10, 10);
    static std::vector<int> a_hooks;
    a_hooks.clear();
    a->on_window_event = [](window_record*, int code) {
        a_hooks.push_back(code);
        return 0;
    };
    deliver({proto::in_window_input, uint16_t(a->number), 6, 0, 0});
    EXPECT_EQ(a->active, win_state_active);
    deliver({proto::in_window_input, uint16_t(b->number), 6, 0, 0});
    EXPECT_EQ(a->active, win_state_normal);
    EXPECT_EQ(b->active, win_state_active);
    EXPECT_NE(std::find(a_hooks.begin(), a_hooks.end(), hook_deactivated), a_hooks.end());
    // A click on a cell makes that cell current.
    deliver({proto::in_window_input, uint16_t(b->number), 1, 8 * 3 + 2, 16 * 0 + 5});
    EXPECT_EQ(mouse().column, 3);
    EXPECT_EQ(mouse().line, 0);
    EXPECT_EQ(mouse().rem_x, 2);
    EXPECT_EQ(char(mouse().cell & 0xFF), 'x');
}

// A move with a button held goes to the window as a pointer move, unless
// the press started a drag of the window's text.
TEST_F(window_events_test, PointerMovesReachTheWindowUnlessADragIsPending) {
    window_record* a = open_long(10, 10);
    static std::vector<int> hooks;
    static bool drags = false;
    hooks.clear();
    drags = false;
    a->on_window_event = [](window_record*, int code) {
        hooks.push_back(code);
        return drags && (code == hook_drag_test || code == hook_drag_agree) ? 1 : 0;
    };
    auto moves = [] { return std::count(hooks.begin(), hooks.end(), int(hook_pointer_move)); };
    deliver({proto::in_window_input, uint16_t(a->number), 2, 8 * 3, 16 * 1});
    deliver({proto::in_window_input, uint16_t(a->number), 8, 8 * 5, 16 * 1});
    EXPECT_EQ(moves(), 1);
    EXPECT_EQ(mouse().column, 5);
    deliver({proto::in_window_input, uint16_t(a->number), 3, 8 * 5, 16 * 1});
    drags = true;
    hooks.clear();
    deliver({proto::in_window_input, uint16_t(a->number), 2, 8 * 3, 16 * 1});
    EXPECT_TRUE(mouse().drag_pending);
    deliver({proto::in_window_input, uint16_t(a->number), 8, 8 * 4, 16 * 1});
    EXPECT_EQ(moves(), 0);
    mouse().drag_pending = false;
}

TEST_F(window_events_test, WindowCommandModeEditsAndRunsAWindowsCommand) {
    open_long(10, 10);
    ASSERT_EQ(win_execute_command("WCMD", "first", -1), 1);
    EXPECT_EQ(cmdline().prompt, "B::WCMD ");
    EXPECT_EQ(cmdline().edit, "first ");
    EXPECT_EQ(cmdline().type, cmdline_type_window);
    screen_update();
    EXPECT_EQ(m.command_line.prompt, "B::WCMD ");
    cmdline_event("second", 6, cmdline_sub_execute);
    EXPECT_EQ(events_world::words, std::vector<std::string>{"second"});
    // A successful command ends the mode: the command line as it was.
    EXPECT_FALSE(window_command().active);
    EXPECT_EQ(cmdline().prompt, "B::");
    EXPECT_EQ(cmdline().type, cmdline_type_normal);
    screen_update();
    EXPECT_EQ(m.command_line.prompt, "B::");
    // Escape on an emptied line ends it as well.
    win_execute_command("WCMD", "", -1);
    cmdline_event("", 0, cmdline_sub_escape);
    EXPECT_FALSE(window_command().active);
    EXPECT_EQ(win_execute_command(std::string(4190, 'a').c_str(), "", -1), 0);
    EXPECT_EQ(msg_state().text, "#cbf_linetoolong");
}

TEST_F(window_events_test, ReEditedCommandReplacesItsWindow) {
    cmd_world::type("WOPEN alpha");
    window_record* old_w = windows().current;
    ASSERT_NE(old_w, nullptr);
    EXPECT_EQ(old_w->title, "B::WOPEN alpha");
    const int slot = old_w->number;
    static int ended = 0;
    ended = 0;
    ASSERT_EQ(win_command_begin(-1, [] { ++ended; }), 1);
    EXPECT_EQ(cmdline().edit, "WOPEN alpha ");
    EXPECT_TRUE(windows().replace_mode);
    cmdline_event("WOPEN beta", 10, cmdline_sub_execute);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(windows().replace_mode);
    // The new window took the old one's place; the old one is gone.
    ASSERT_EQ(windows().list.size(), 1u);
    window_record* now = windows().list.front();
    EXPECT_EQ(now->title, "B::WOPEN beta");
    EXPECT_EQ(windows().current, now);
    EXPECT_EQ(win_by_number(slot) == now || win_by_number(slot) == nullptr, true);
}

TEST_F(window_events_test, ReEditWithoutANewWindowLeavesTheOldOne) {
    cmd_world::type("WOPEN alpha");
    window_record* w = windows().current;
    win_command_begin(-1, nullptr);
    cmdline_event("", 0, cmdline_sub_edit);  // an emptied line ends the re-editing
    EXPECT_FALSE(window_command().active);
    EXPECT_FALSE(windows().replace_mode);
    EXPECT_EQ(windows().list.size(), 1u);
    EXPECT_TRUE(w->update_flags & wu_redraw);
}

}  // namespace
}  // namespace ksx::test

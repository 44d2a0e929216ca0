// Window refresh: which windows a pass draws (redraw requests, live windows
// in turn within the budget, frozen windows never), and the scroll-bar
// values scaled to 16 bits.
#include <gtest/gtest.h>

#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

struct refresh_test : screen_test {
    // Draws of each window, by window number.
    static inline std::vector<int> draws;
    // What a draw returns, and how long it takes on the fake clock.
    static inline int result = 1;
    static inline uint32_t cost_ms = 0;
    static int draw(window_record* w) {
        draws.push_back(w->number);
        fake_clock::now += cost_ms;
        return result;
    }
    static void prepare_live(window_record* w) { w->update_flags |= wu_live; }

    void SetUp() override {
        screen_test::SetUp();
        draws.clear();
        result = 1;
        cost_ms = 0;
    }
    window_record* open(bool live) {
        window_record* w = open_text({"a"});
        w->on_draw = draw;
        if (live) w->on_prepare = prepare_live;
        else w->on_prepare = [](window_record*) {};
        w->update_flags &= ~uint32_t(wu_draw_requests);
        return w;
    }
    std::vector<int> pass() {
        draws.clear();
        win_refresh_live();
        return draws;
    }
};

TEST_F(refresh_test, ScrollBarValuesScaleToSixteenBits) {
    struct row {
        int32_t total, first, visible;
        int16_t bar_total, shift, position, page;
    };
    const row rows[] = {
        {100, 0, 100, -2, 0, 0, 0},            // everything visible
        {0, 0, 10, -1, 0, 0, 0},               // no content
        {100, 95, 10, 100, 0, 95, 5},          // the page shrinks at the end
        {100, 150, 10, 1000, 0, 667, 333},     // beyond the end
        {100, -30, 10, 1000, 0, 0, 333},       // before the start
        {100, -5, 10, 100, 0, 0, 5},
        {100, 20, 30, 100, 0, 20, 30},
        // Scaled by 8 and then by 1: the window is not at the start, so the
        // position stays off 0.
        {10000000, 1, 50, 19531, 9, 1, 1},
        {10000000, 10000000 - 50, 50, 19531, 9, 19530, 1},
        {40000, 20000, 1000, 20000, 1, 10000, 500},
    };
    for (const row& r : rows) {
        scroll_bar_state b;
        scroll_bar_compute(b, r.total, r.first, r.visible);
        EXPECT_EQ(b.total, r.bar_total) << r.total << " " << r.first << " " << r.visible;
        if (r.bar_total < 0) continue;
        EXPECT_EQ(b.shift, r.shift) << r.total << " " << r.first;
        EXPECT_EQ(b.position, r.position) << r.total << " " << r.first;
        EXPECT_EQ(b.page, r.page) << r.total << " " << r.first;
    }
}

TEST_F(refresh_test, RedrawRequestsAreDrawnAndFrozenWindowsNever) {
    window_record* a = open(false);
    window_record* b = open(false);
    EXPECT_TRUE(pass().empty());
    a->content_height = 100;
    a->update_flags |= wu_redraw;
    EXPECT_EQ(pass(), std::vector<int>{a->number});
    // Drawn once: the request is settled and the cells are to be sent; the
    // scroll bar follows the content.
    EXPECT_EQ(a->update_flags & wu_draw_requests, wu_cells);
    EXPECT_EQ(a->vbar.total, 100);
    EXPECT_EQ(a->vbar.page, a->view.height - a->view.fixed_lines_shown);
    b->freeze = freeze_frozen;
    b->update_flags |= wu_full_redraw;
    EXPECT_TRUE(pass().empty());
    // Freeze after the next draw: drawn once, then frozen.
    b->freeze = freeze_after_draw;
    EXPECT_EQ(pass(), std::vector<int>{b->number});
    EXPECT_EQ(b->freeze, 1);
    b->update_flags |= wu_redraw;
    EXPECT_TRUE(pass().empty());
    // A window without preparation is drawn in every pass.
    a->on_prepare = nullptr;
    EXPECT_EQ(pass(), std::vector<int>{a->number});
    EXPECT_EQ(pass(), std::vector<int>{a->number});
}

TEST_F(refresh_test, LiveWindowsAreDrawnInTurnWithinTheBudget) {
    window_record* w[4];
    for (window_record*& x : w) x = open(true);
    // List order is top first: w[3], w[2], w[1], w[0].
    std::vector<int> order;
    for (window_record* x : windows().list) order.push_back(x->number);
    // Cheap draws: all live windows in one pass.
    EXPECT_EQ(pass(), order);
    // Draws of 15 ms: two per pass (the second passes the 20 ms), each
    // pass going on where the last stopped.
    cost_ms = 15;
    EXPECT_EQ(pass(), (std::vector<int>{order[0], order[1]}));
    EXPECT_EQ(pass(), (std::vector<int>{order[2], order[3]}));
    EXPECT_EQ(pass(), (std::vector<int>{order[0], order[1]}));
    // With input queued no live window is drawn, only requested redraws.
    cost_ms = 0;
    queue().words[2] = 0x1234;
    queue().count = 3;
    w[0]->update_flags |= wu_redraw;
    EXPECT_EQ(pass(), std::vector<int>{w[0]->number});
    queue_init();
    // A pending window event suspends the budget too, and so does the
    // global switch.
    queue().window_event_pending = true;
    EXPECT_TRUE(pass().empty());
    queue().window_event_pending = false;
    windows().refresh_flags |= refresh_no_live;
    EXPECT_TRUE(pass().empty());
}

TEST_F(refresh_test, ActiveTopWindowIsDrawnEveryOtherPass) {
    open(true);
    window_record* top = open(true);
    ASSERT_EQ(windows().list.front(), top);
    top->active = 1;
    int top_draws = 0;
    for (int i = 0; i < 6; ++i)
        for (int n : pass()) top_draws += n == top->number;
    EXPECT_EQ(top_draws, 3);
}

TEST_F(refresh_test, RefreshAllGoesOnWhileAWindowHasMore) {
    window_record* a = open(false);
    static int left = 0;
    left = 3;
    a->on_draw = [](window_record* w) {
        draws.push_back(w->number);
        return --left > 0 ? -1 : 1;
    };
    a->update_flags |= wu_redraw;
    win_refresh_all(2);
    EXPECT_EQ(draws.size(), 3u);
    draws.clear();
    left = 3;
    a->update_flags |= wu_redraw;
    win_refresh_all(0);
    EXPECT_EQ(draws.size(), 1u);
}

TEST_F(refresh_test, ForEachKindVisitsTheWindowsOfOneDrawCallback) {
    window_record* a = open(false);
    open_text({"b"});
    window_record* c = open(false);
    static std::vector<window_record*> seen;
    seen.clear();
    win_for_each_kind(draw, [](window_record* w) { seen.push_back(w); });
    EXPECT_EQ(seen, (std::vector<window_record*>{c, a}));
}

}  // namespace
}  // namespace ksx::test

// Painting a screen side's windows: the context from its settings and the
// window, and the start-up logo's geometry.
#include <gtest/gtest.h>

#include <memory>

#include "ui/common/gui_side.h"
#include "ui/common/window_paint.h"

namespace ksx::test {
namespace {

// Checks window painting on a fresh screen side built per test, so no state carries over between
// tests. The helper resets the side before refreshing its palette, and each test then alters the
// model or settings and inspects the returned context or paint list. The side lives on the heap
// and belongs to the test.
std::unique_ptr<gui_side> side() {
    auto s = std::make_unique<gui_side>();
    gui_side_reset(*s);
    gui_palette_refresh(*s);
    return s;
}

TEST(window_paint_test, ContextFollowsSettingsAndWindow) {
    auto s = side();
    proto::model_window& w = s->model.windows[3];
    w.open = true;
    w.lines = 10;
    w.desc.cell_w = 6;
    w.desc.cell_h = 9;
    w.colour_rgb.assign(768, 0);
    // Three bytes per colour, so entry 7 starts at byte 21 of the 768, which hold 256 entries.
    w.colour_rgb[3 * 7] = 10, w.colour_rgb[3 * 7 + 1] = 20, w.colour_rgb[3 * 7 + 2] = 30;
    s->model.char_display = 2;
    s->settings.no_gradient = true;
    window_paint_tables t;
    const paint_context c = window_paint_context(*s, w, t);
    EXPECT_EQ(c.cell, (cell_size{6, 9}));
    // The top of the last of ten lines: (10 - 1) * 9 = 81.
    EXPECT_EQ(c.last_line_y, 9 * 9);
    EXPECT_EQ(c.char_display, 2);
    ASSERT_NE(c.brushes, nullptr);
    EXPECT_EQ(c.brushes[7], rgb(10, 20, 30));
    EXPECT_FALSE(c.gradients);
    // The root screen in the small cell.
    s->root_small_cells = true;
    EXPECT_EQ(window_paint_context(*s, s->model.root, t).cell, small_font_cell);
}

TEST(window_paint_test, PaintingTheLastLineAsksForTabMarks) {
    auto s = side();
    proto::model_window& w = s->model.windows[1];
    w.open = true;
    w.lines = 2;
    w.put(0, 0, {'a', 0, false});
    w.put(0, 1, {'b', 0, false});
    bool dirty = true;
    (void)window_paint(*s, 1, 0, 0, 1, 1, &dirty);
    // The flag starts out true, so this also proves that a paint stopping short of the last line
    // clears it.
    EXPECT_FALSE(dirty);
    // Only the final argument differs from the call above, 2 instead of 1, which brings in the
    // second and last line.
    const paint_list l = window_paint(*s, 1, 0, 0, 1, 2, &dirty);
    EXPECT_TRUE(dirty);
    EXPECT_NE(paint_list_text(l).find("\"b\""), std::string::npos);
}

TEST(window_paint_test, LogoGeometry) {
    auto s = side();
    paint_list l;
    const paint_rect client{0, 0, 960, 800};
    logo_draw(*s, l, client);
    ASSERT_FALSE(l.prims.empty());
    EXPECT_EQ(l.prims[0].kind, prim_kind::fill);
    EXPECT_EQ(l.prims[0].rect, client);
    EXPECT_EQ(l.prims[0].colour, rgb(255, 255, 255));
    // For a height of 800, y is 752 and y2 is 748.
    const int y = 800 - 3 * 16, y2 = y - 4;
    EXPECT_EQ(l.prims[1].points,
              (std::vector<paint_point>{{5, y2}, {960 - 100, y2}, {960 - 30, y2}, {960 - 5, y2}}));
    std::vector<std::pair<std::string, paint_point>> texts;
    const paint_prim* picture = nullptr;
    for (const paint_prim& p : l.prims) {
        if (p.kind == prim_kind::text) texts.push_back({p.text, {p.rect.left, p.rect.top}});
        if (p.kind == prim_kind::pixels) picture = &p;
    }
    // Must be an assert, since the checks below index up to texts[5].
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], (std::pair<std::string, paint_point>{"KESTREL", {5, y2 - 16}}));
    EXPECT_EQ(texts[3], (std::pair<std::string, paint_point>{"SYSTEM", {5, y + 32}}));
    EXPECT_EQ(texts[4].second, (paint_point{960 - 40 - 65, y + 14}));
    EXPECT_EQ(texts[5].second, (paint_point{960 - 48 - 65, y + 28}));
    ASSERT_NE(picture, nullptr);
    // Spans 864 to 928 across and 697 to 761 down, hence the 64 by 64 pixels.
    EXPECT_EQ(picture->rect, (paint_rect{960 - 96, y - 55, 960 - 32, y + 9}));
    EXPECT_EQ(picture->pixels.size(), 64u * 64u);
}

}  // namespace
}  // namespace ksx::test

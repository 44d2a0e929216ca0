// A window the core writes, painted by the shared screen side: the text of
// its paint list is the model's characters line by line, and the model is
// the one the independent decoder of tools/ reads from the same stream.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/screen_fixture.h"
#include "ui/common/gui_side.h"
#include "ui/common/window_paint.h"

namespace ksx::test {
namespace {

struct window_render_test : screen_test {};

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(window_render_test, TextRunsCarryTheModelsCharacters) {
    std::vector<std::string> text;
    for (int y = 0; y < 25; ++y) {
        std::string line;
        for (int x = 0; x < 80; ++x) line += char('!' + (x * 7 + y * 3) % 90);
        if (y % 5 == 2) line.replace(10, 6, "      ");  // blanks inside a run
        text.push_back(line);
    }
    window_record* w = open_text(text, 0);
    ASSERT_NE(w, nullptr);
    decoding_screen::packets.clear();
    screen_update();
    ASSERT_EQ(decoding_screen::bad, 0);
    const proto::model_window& mw = m.windows[w->number];
    ASSERT_TRUE(mw.open);
    ASSERT_GT(mw.grid_h, 0);

    auto side = std::make_unique<gui_side>();
    gui_side_reset(*side);
    gui_palette_refresh(*side);
    side->model = m;
    const paint_list l = window_paint(*side, w->number, 0, 0, mw.grid_w, mw.grid_h);
    window_paint_tables tables;
    const cell_size cell = window_paint_context(*side, mw, tables).cell;
    // Text primitives by line, placed at their cells.
    std::map<int, std::string> painted;
    for (const paint_prim& p : l.prims) {
        if (p.kind != prim_kind::text) continue;
        ASSERT_EQ(p.rect.top % cell.height, 0);
        ASSERT_EQ(p.rect.left % cell.width, 0);
        std::string& s = painted[p.rect.top / cell.height];
        const size_t at = size_t(p.rect.left / cell.width);
        if (s.size() < at + p.text.size()) s.resize(at + p.text.size(), ' ');
        s.replace(at, p.text.size(), p.text);
    }
    const std::string dump = proto::model_dump(m);
    int lines_seen = 0;
    for (int y = 0; y < mw.grid_h; ++y) {
        std::string cells;
        // Control characters are drawn as glyphs, not text.
        for (int x = 0; x < mw.grid_w; ++x) cells += mw.cell(x, y).ch < 32 ? ' ' : char(mw.cell(x, y).ch);
        EXPECT_EQ(rtrim(painted[y]), rtrim(cells)) << "line " << y;
        if (!rtrim(cells).empty()) {
            EXPECT_NE(dump.find(rtrim(cells)), std::string::npos) << "line " << y;
            ++lines_seen;
        }
    }
    EXPECT_GE(lines_seen, 1);
    EXPECT_EQ(rtrim(painted[0]), rtrim(text[0].substr(0, size_t(mw.grid_w))));
    // The independent decoder reads the same model from the same stream.
    EXPECT_EQ(run_trace_tool("screen_decode.py"), dump);
}

}  // namespace
}  // namespace ksx::test

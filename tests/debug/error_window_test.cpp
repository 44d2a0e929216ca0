// The current error shown in place of a window's contents: the short text,
// highlighted for time-outs and a locked or busy dual-port.
#include "core/screen_fixture.h"
#include "debug/debugger_state.h"
#include "screen/win_output.h"
#include "support/message_texts.h"

namespace ksx::test {
namespace {

struct error_window : screen_test {
    debugger_state d;
    void SetUp() override {
        screen_test::SetUp();
        testing_support::load_message_texts();
        debugger_state_reset(d);
    }
    // The text of the window's first content line and the attribute of its
    // first cell.
    static std::pair<std::string, window_cell> first_line(window_record* w) {
        std::string text;
        const window_cell* row = w->cells + size_t(w->fixed_lines) * size_t(w->buf_width);
        for (int x = 0; x < w->buf_width; ++x) text += char(row[x] & 0xFF);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return {text, row[0] & 0xFF00};
    }
};

TEST_F(error_window, TheShortTextReplacesTheContents) {
    const struct {
        int code;
        const char* text;
        bool highlight;
    } cases[] = {{6, "emulator timeout", true},         {13, "emulator dual-port locked", true},
                 {27, "emulator dual-port busy", true}, {22, "emulator no memory mapped", false},
                 {200, "emulator fatal error", false}};
    for (const auto& c : cases) {
        window_record* w = open_text({"old contents of a window that is wide enough for every message", "second line"});
        ASSERT_NE(w, nullptr);
        emu_set_error(d, c.code);
        emu_show_error_message(d, w);
        const auto [text, attribute] = first_line(w);
        EXPECT_EQ(text, c.text) << c.code;
        EXPECT_EQ(attribute, c.highlight ? 0x7C00u : 0x7800u) << c.code;
        win_close(w);
    }
}

}  // namespace
}  // namespace ksx::test

// The screen model as an editor's edit control: message 40's transfers,
// caret moves, line replacement, softkey-line texts and the request to send
// the text back, and the line helpers the harness types with.
#include <gtest/gtest.h>

#include "proto/screen_decode.h"
#include "proto/screen_model.h"

namespace ksx::proto {
namespace {

void apply(ScreenModel& m, const msg_editor& e) { screen_apply(m, message{e}); }

msg_editor piece(uint8_t kind, const std::string& text, uint32_t total = 0) {
    msg_editor e;
    e.window = 3;
    e.kind = kind;
    e.total = total;
    e.text = text;
    return e;
}

msg_editor caret(int line, int column) {
    msg_editor e;
    e.window = 3;
    e.kind = editor_caret;
    e.a = int16_t(line);
    e.b = int16_t(column);
    return e;
}

TEST(editor_model, TransferInPiecesCaretAndReplacedLine) {
    ScreenModel m;
    m.windows[3].editor_modified = true;
    apply(m, piece(editor_first, "one\ntw", 12));
    EXPECT_TRUE(m.windows[3].editor_modified) << "not the control's text before the last piece";
    apply(m, piece(0, "o\nthr"));
    apply(m, piece(editor_last, "ee\n"));
    EXPECT_EQ(m.windows[3].editor_text, "one\ntwo\nthree\n");
    EXPECT_FALSE(m.windows[3].editor_modified);
    EXPECT_EQ(m.windows[3].editor_caret, 0u);
    // Line 2 column 3; line 0 keeps the caret's line; column 0 counts as 1;
    // a column past the end stays in the line.
    const struct {
        int line, column;
        size_t at;
    } moves[] = {{2, 3, 6}, {0, 0, 4}, {3, 99, 13}, {0, 2, 9}, {9, 1, 14}};
    for (const auto& c : moves) {
        apply(m, caret(c.line, c.column));
        EXPECT_EQ(m.windows[3].editor_caret, c.at) << c.line << "," << c.column;
    }
    apply(m, caret(2, 2));
    msg_editor r = piece(editor_replace_line, "TWO!");
    apply(m, r);
    EXPECT_EQ(m.windows[3].editor_text, "one\nTWO!\nthree\n");
    EXPECT_EQ(m.windows[3].editor_caret, 8u);
    EXPECT_TRUE(m.windows[3].editor_modified);
}

TEST(editor_model, SoftkeyLineTextAndSendRequest) {
    ScreenModel m;
    apply(m, piece(editor_input_text + 1, "file: a  mode: TEXT"));
    EXPECT_EQ(m.windows[3].editor_line_mode, 3);
    EXPECT_EQ(m.windows[3].editor_line_text, "file: a  mode: TEXT");
    screen_apply(m, message{msg_local_softkeys{3, {}}});
    EXPECT_EQ(m.windows[3].editor_line_mode, 1);
    msg_editor close;
    close.window = 3;
    close.kind = editor_close;
    apply(m, close);
    EXPECT_TRUE(m.windows[3].editor_send_pending);
}

TEST(editor_model, TypingALineAddsTheLinesUpToIt) {
    const struct {
        std::string text;
        int line;
        std::string with, expect;
        size_t caret;
    } cases[] = {
        {"a\nb\nc\n", 2, "B", "a\nB\nc\n", 3},
        {"a\nb\n", 3, "c", "a\nb\nc", 5},        // the empty line after the last LF
        {"a\n", 4, "d", "a\n\n\nd", 5},           // Enter opens the lines up to it
        {"", 1, "x", "x", 1},
        {"no end", 2, "y", "no end\ny", 8},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        size_t at = 0;
        editor_set_line(t, at, c.line, c.with);
        EXPECT_EQ(t, c.expect) << c.text << " line " << c.line;
        EXPECT_EQ(at, c.caret) << c.text << " line " << c.line;
        EXPECT_EQ(editor_line_of(t, at).number, c.line);
    }
}

TEST(editor_model, DumpShowsCaretStatusAndText) {
    ScreenModel m;
    msg_window_create c;
    c.window = 3;
    c.flags = model_editor_flag | model_editor_bar_flag;
    c.columns = 20;
    c.lines = 2;
    screen_apply(m, message{c});
    apply(m, piece(editor_first | editor_last, "x = 1\n\ty\n", 9));
    apply(m, caret(2, 2));
    apply(m, piece(editor_input_text, "file: f"));
    const std::string d = model_dump(m);
    EXPECT_NE(d.find("  editor line 2 col 2\n  editor status \"file: f\"\n  > x = 1\n  > .y\n"), std::string::npos)
        << d;
}

}  // namespace
}  // namespace ksx::proto

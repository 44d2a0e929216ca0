// Window records: the window table and its limit, reuse of a window by the
// command that made it, sizing by content and screen, closing.
#include "core/recovery.h"
#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

// Command line the windows see as the running command. Tests change it between opens, since window
// titles and reuse by command depend on it.
std::string g_command;
// The pointer leads into g_command itself, so it holds only until the next assignment to that
// string.
const char* command_text() { return g_command.c_str(); }

struct window_test : screen_test {
    // A member, because device_register is given its address and the device must last as long as
    // the test body.
    device_record dev{};
    void SetUp() override {
        screen_test::SetUp();
        device_record_init(dev, {"B::", "B::", "emu:", "B", "B", "    B    ", "", "t", 0x1000, 0, 0, 0});
        device_register(&dev);
        devreg().current = &dev;
        services().command.current_text = command_text;
        g_command = "PRINT";
        // Key, tab, text: with the message loaded, the refusal can be checked both by its key and
        // by the line printed in the area.
        msgtext_load("#win_toomany\ttoo many windows\n");
    }
};

TEST_F(window_test, A128thWindowIsRefusedBeforeAnythingIsAllocated) {
    for (int i = 0; i < window_slots; ++i) ASSERT_NE(win_open(wo_text8, 0, 1, 0, 1, 0), nullptr);
    EXPECT_EQ(win_open_count(), 127);
    // The refusal is an exception and not a null result, because null already tells the caller
    // that an existing window was reused.
    EXPECT_THROW(win_open(wo_text8, 0, 1, 0, 1, 0), command_abort);
    EXPECT_EQ(msg_state().last_key, "#win_toomany");
    EXPECT_EQ(area0_lines().back(), "too many windows");
    EXPECT_EQ(win_open_count(), 127);
    // A freed slot is taken again.
    win_close(win_by_number(40));
    // Number 40 is the only free one, so the new window has to take it; its name is the number
    // padded to three digits.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->number, 40);
    EXPECT_EQ(w->name, "W040");
}

TEST_F(window_test, ReusingAWindowByItsCommandRaisesItInsteadOfOpeningAnother) {
    window_record* first = open_text({"one"}, 1, wo_text8 | wo_reuse);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title, "B::PRINT");
    g_command = "TYPE";
    window_record* other = open_text({"two"}, 1, wo_text8 | wo_reuse);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(windows().list.front(), other);
    g_command = "PRINT";
    decoding_screen::packets.clear();
    // Null stands for success here: the window made under PRINT is raised to the front, the count
    // stays at 2 and no window is current, so there is nothing to write into.
    EXPECT_EQ(win_open(wo_text8 | wo_reuse, 0, 1, 0, 1, 0), nullptr);
    EXPECT_EQ(win_open_count(), 2);
    EXPECT_EQ(windows().list.front(), first);
    EXPECT_EQ(windows().current, nullptr);
    // The raise went to the screen side (code 4 from version 50).
    EXPECT_EQ(m.windows[first->number].raised, 1);
    // A pending window option forbids the reuse.
    windows().pending.bits = wopt_back;
    // Command and flags are the same as in the reuse above; only the pending option differs, so a
    // non-null result shows that a second PRINT window was opened.
    EXPECT_NE(win_open(wo_text8 | wo_reuse, 0, 1, 0, 1, 0), nullptr);
}

TEST_F(window_test, RaiseCodeFollowsTheScreenVersion) {
    // The version has to be set before connect() for the connection to be made with it.
    decoding_screen::version = 49;
    connect();
    window_record* w = open_text({"x"});
    decoding_screen::packets.clear();
    win_to_top(w);
    // The show message, then the polls until the screen side is idle.
    ASSERT_GE(decoding_screen::packets.size(), 2u);
    // Message 47 carries the window number and the raise code, which is 2 for version 49.
    EXPECT_EQ(decoding_screen::packets[0], (std::vector<uint8_t>{47, uint8_t(w->number), 2}));
    for (size_t i = 1; i < decoding_screen::packets.size(); ++i)
        EXPECT_EQ(decoding_screen::packets[i], std::vector<uint8_t>{proto::op_end_update});
}

TEST_F(window_test, VisibleSizeFollowsContentAndScreenArea) {
    struct size_case {
        int screen_lines;
        int content_lines;
        // 0 leaves the height to the content, while size_not_given leads to the default height. A
        // request counts content lines only: 12 plus the one visible fixed line gives 13.
        int32_t requested;
        int height;
    };
    // Area lines = screen lines; the window buffer is max lines - 4 + fixed lines.
    const size_case cases[] = {
        {40, 30, 0, 25},                  // 31 exceeds 40 - 10 and 30 is not below 25
        {100, 30, 0, 31},
        {40, 0, 0, 25},                   // no content: the default height
        {100, 30, size_not_given, 25},    // as if nothing were requested
        {100, 30, 12, 13},                // the request wins over the content
        {20, 30, 0, 15},                  // 20 - 5 is below 25
    };
    for (const size_case& c : cases) {
        decoding_screen::lines = c.screen_lines;
        connect();
        // Two fixed lines, one of them the hidden title line, so one counts towards the visible
        // height: 30 content lines make 31.
        window_record* w = win_open(wo_text8, 0, 2, 0, 1, 0);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->view.fixed_lines_shown, 1);
        w->content_height = c.content_lines;
        w->content_width = 20;
        w->requested_height = c.requested;
        // The visible size is worked out here, so content and requested height must be set before
        // this call.
        win_output_done();
        EXPECT_EQ(w->view.height, c.height) << c.screen_lines << " lines, content " << c.content_lines;
        EXPECT_EQ(w->view.width, 20);
        EXPECT_EQ(m.windows[w->number].lines, c.height);
    }
}

TEST_F(window_test, BuffersStartFilledAndTitleFollowsOptions) {
    // The last argument is the size of the private data, which must start zeroed. Without fixed
    // lines there is no title.
    window_record* plain = win_open(wo_text8, 0, 0, 0, 0, 16);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->title, "");
    for (size_t i = 0; i < plain->cell_count(); ++i) ASSERT_EQ(plain->cells[i], cell_unwritten);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(plain->priv)[i], 0);
    // Pending options apply to the next window opened; each adds its own prefix between the device
    // and the command in the title.
    windows().pending.bits = wopt_freeze | wopt_back;
    window_record* w = win_open(wo_text8, 0, 2, 0, 1, 0);
    EXPECT_EQ(w->title, "B::wf.wb.PRINT");
    EXPECT_EQ(w->cells[0], cell_title_fill);
    // Index buf_width is the first cell of the second line: the title fill covers only the line
    // above.
    EXPECT_EQ(w->cells[w->buf_width], cell_unwritten);
    EXPECT_EQ(output().attribute, 0xC800u);  // exactly two fixed lines
    EXPECT_EQ(w->buf_width, decoding_screen::cols - 2);
    EXPECT_EQ(w->buf_height, decoding_screen::lines - 4 + 2);
}

TEST_F(window_test, ClosingClosesTheChildFirstAndEndsReplacement) {
    window_record* parent = open_text({"p"});
    window_record* child = open_text({"c"});
    parent->child = child;
    child->owner = parent;
    // Static, so that the lambdas can reach it without a capture; cleared because it outlives a
    // single run of the test.
    static std::vector<int> closed;
    closed.clear();
    parent->on_close = [](window_record* w) { closed.push_back(w->number); };
    child->on_close = [](window_record* w) { closed.push_back(w->number); };
    // The numbers are taken before closing, as the records must not be read afterwards.
    const int pn = parent->number, cn = child->number;
    win_close(parent);
    // One call closes both windows, and the parent's callback runs before the child's.
    EXPECT_EQ(closed, (std::vector<int>{pn, cn}));
    EXPECT_EQ(win_open_count(), 0);
    EXPECT_FALSE(m.windows[pn].open);
    EXPECT_FALSE(m.windows[cn].open);

    window_record* old = open_text({"old"});
    windows().replace_mode = true;
    windows().replacing = old;
    // Closing the window about to be replaced also ends the replacement, so no pointer to the
    // closed record stays behind.
    win_close(old);
    EXPECT_FALSE(windows().replace_mode);
    EXPECT_EQ(windows().replacing, nullptr);
}

TEST_F(window_test, ReplacementTakesTheOldWindowsPlace) {
    window_record* old = open_text({"a", "b", "c"});
    old->view.x = 7;
    old->view.width = 33;
    const int old_number = old->number;
    windows().replace_mode = true;
    windows().replacing = old;
    // Opening in replace mode closes the old window and hands on its place: the width stays 33
    // although the new text is much shorter.
    window_record* w = open_text({"new"});
    EXPECT_EQ(w->view.x, 7);
    EXPECT_EQ(w->view.width, 33);
    EXPECT_EQ(win_by_number(old_number), nullptr);
    EXPECT_EQ(win_open_count(), 1);
    EXPECT_TRUE(m.windows[w->number].open);
    EXPECT_EQ(m.windows[w->number].desc.position, 15);
}

TEST_F(window_test, ListOrderPutsBackgroundAndHiddenWindowsLast) {
    window_record* a = open_text({"a"});
    window_record* b = open_text({"b"});
    window_record* c = open_text({"c"});
    // Setting the fields alone does not move anything in the list; win_list_reorder() applies them
    // and renumbers list_pos. Newest first, the order would otherwise be c, b, a.
    b->background = 1;
    c->hidden = hidden_iconic;
    win_list_reorder();
    EXPECT_EQ(windows().list, (std::vector<window_record*>{a, b, c}));
    for (size_t i = 0; i < windows().list.size(); ++i) EXPECT_EQ(windows().list[i]->list_pos, int(i));
}

TEST_F(window_test, CharacterHelpers) {
    const uint8_t two[] = {0xC3, 0xA9};
    // 0xE2 announces three bytes but only two are there, so the length falls back to 1. The same
    // happens in the next array, where 0x41 is no continuation byte.
    const uint8_t cut[] = {0xE2, 0x82};
    const uint8_t bad[] = {0xC3, 0x41};
    const uint8_t plain[] = {0x41, 0x42};
    EXPECT_EQ(utf8_sequence_length(two, 2), 2);
    EXPECT_EQ(utf8_sequence_length(cut, 2), 1);
    EXPECT_EQ(utf8_sequence_length(bad, 2), 1);
    EXPECT_EQ(utf8_sequence_length(plain, 2), 1);
    // EUC-JP "あ" (A4 A2) is Shift-JIS 82 A0; "漢" (B4 C1) is 8A BF.
    uint8_t text[] = {'x', 0xA4, 0xA2, 0xB4, 0xC1};
    // The conversion works in place: two-byte characters stay two bytes long and ASCII is left
    // alone.
    text_euc_to_sjis(text, sizeof text);
    EXPECT_EQ(std::vector<uint8_t>(text, text + 5), (std::vector<uint8_t>{'x', 0x82, 0xA0, 0x8A, 0xBF}));
    // Seven-bit display drops the top bit, so 0xC1 shows as 0x41, and control characters such as
    // 0x05 become dots.
    win_set_char_display(chd_seven_bit | chd_dots);
    EXPECT_EQ(windows().char_display[0x41], 0x41);
    EXPECT_EQ(windows().char_display[0xC1], 0x41);
    EXPECT_EQ(windows().char_display[0x05], '.');
}

}  // namespace
}  // namespace ksx::test

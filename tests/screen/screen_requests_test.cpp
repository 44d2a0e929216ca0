// Single screen requests: their bytes as the screen side's model reads
// them, the version each needs, edit texts in pieces, the in-window edit of
// the next update, the input line, and the answers of boxes, colours and
// printers that come back as items.
#include <functional>
#include <string>
#include <vector>

#include "cli/file_select.h"
#include "core/remote.h"
#include "core/screen_fixture.h"
#include "proto/input_items.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

struct screen_requests_test : screen_test {
    void SetUp() override {
        screen_test::SetUp();
    }
    // The request's own packet: the first it sends (polls of the screen
    // side may follow it).
    bytes sent(const std::function<void()>& request) {
        decoding_screen::packets.clear();
        request();
        EXPECT_GE(decoding_screen::packets.size(), 1u);
        return decoding_screen::packets.empty() ? bytes{} : decoding_screen::packets.front();
    }
    // The packets that carry a message of this opcode first.
    static std::vector<bytes> with_op(uint8_t op) {
        std::vector<bytes> out;
        for (const bytes& p : decoding_screen::packets)
            if (!p.empty() && p[0] == op) out.push_back(p);
        return out;
    }
    // The screen side answers with these items; they are run.
    void answer(const std::vector<uint16_t>& items) {
        scripted_screen::pending = items;
        screen_send_empty_update();
        while (!queue_empty()) {
            event_take();
            window_event_dispatch();
        }
    }
    void reconnect(int version) {
        decoding_screen::version = version;
        connect();
    }
};

TEST_F(screen_requests_test, EditTextsTravelInPiecesThatFitAPacket) {
    window_record* w = win_open(wo_editor | wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    std::string text(40000, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    decoding_screen::packets.clear();
    scr_send_edit_text(w, text.data(), text.size(), 77, false);
    const std::vector<bytes> pieces = with_op(proto::op_editor);
    ASSERT_EQ(pieces.size(), 3u);
    const uint8_t kinds[3] = {proto::editor_first, 0, proto::editor_last};
    for (int i = 0; i < 3; ++i) {
        const bytes& p = pieces[size_t(i)];
        EXPECT_LE(p.size() + 2, proto::packet_capacity) << i;
        EXPECT_EQ(p[0], proto::op_editor);
        EXPECT_EQ(p[2], kinds[i]) << i;
    }
    // The first piece carries the total length and the value.
    EXPECT_EQ(get_u32le(pieces[0].data() + 3), 40000u);
    EXPECT_EQ(get_u32le(pieces[0].data() + 7), 77u);
    EXPECT_EQ(m.windows[w->number].editor_text, text);
    // A short text is one piece, first and last.
    EXPECT_EQ(sent([&] { scr_send_edit_text(w, "abc", 3, 0, false); })[2], proto::editor_first | proto::editor_last);
    EXPECT_EQ(m.windows[w->number].editor_text, "abc");
    // The append form replaces the caret's line, in one piece.
    EXPECT_EQ(sent([&] { scr_send_edit_text(w, "xyz", 3, 0, true); }),
              (bytes{proto::op_editor, uint8_t(w->number), proto::editor_replace_line, 'x', 'y', 'z', 0}));
}

TEST_F(screen_requests_test, RequestsBelowTheirVersionAreNotSent) {
    struct versioned {
        const char* what;
        int version;
        std::function<bool()> send;
    };
    const versioned requests[] = {
        {"main frame", 66, [] { return scr_send_main_frame(10, 20, 80, 25, 0); }},
        {"notice", 34, [] { return scr_send_notice("caption"); }},
        {"cursor reset", 34, [] { return scr_send_cursor_reset(); }},
        {"clipboard put", 36, [] { return scr_clipboard_put(0, "text", 4); }},
        {"tab size", 40, [] { return scr_send_tab_size(4); }},
        {"char display", 65, [] { return scr_send_char_display(); }},
        {"help pair", 67, [] { return scr_send_help_pair("title", "text"); }},
    };
    for (const versioned& r : requests) {
        SCOPED_TRACE(r.what);
        reconnect(r.version - 1);
        decoding_screen::packets.clear();
        EXPECT_FALSE(r.send());
        EXPECT_TRUE(decoding_screen::packets.empty());
        reconnect(r.version);
        decoding_screen::packets.clear();
        EXPECT_TRUE(r.send());
        EXPECT_GE(decoding_screen::packets.size(), 1u);
    }
    EXPECT_EQ(m.clipboard, "text");
    EXPECT_EQ(m.tab_size, 4);
    reconnect(68);
    EXPECT_TRUE(scr_send_main_frame(-1, 40, 100, 30, 2));
    EXPECT_TRUE(m.main_frame.with_position);
    EXPECT_EQ(m.main_frame.y, 40);
    EXPECT_EQ(m.main_frame.show, 2);
    scr_send_main_size(90, 30);
    EXPECT_FALSE(m.main_frame.with_position);
    EXPECT_EQ(m.main_frame.columns, 90);
    EXPECT_TRUE(scr_send_notice("KESTREL - job"));
    EXPECT_EQ(m.main_caption, "KESTREL - job");
}

TEST_F(screen_requests_test, TheInWindowEditOfTheNextUpdate) {
    window_record* w = win_open(wo_text8, 2, 1, 0, 1, 0);
    w->content_width = 300;
    w->content_height = 5;
    win_output_done();
    screen_update();
    w->changed = 1;  // the window is being updated
    w->view.scroll_col = 10;
    // Left of the first visible column: 0; beyond 255: 255.
    win_edit_begin(w, "value", 3, 4, 1, 400, 2);
    screen_update();
    const proto::msg_edit_state& tip = m.windows[w->number].tip;
    EXPECT_EQ(tip.kind, 3);
    EXPECT_EQ(tip.start_col, 0);
    EXPECT_EQ(tip.end_col, 255);
    EXPECT_EQ(tip.start_line, 1 + w->view.fixed_lines_shown);
    EXPECT_EQ(tip.text, "value");
    // Once the window's update ends, so does the edit: an empty record.
    w->changed = 0;
    screen_update();
    EXPECT_EQ(m.windows[w->number].tip.kind, 0);
    EXPECT_EQ(m.windows[w->number].tip.text, "");
    EXPECT_EQ(screen_requests().edit_owner, nullptr);
    // Nothing pending: no further record.
    decoding_screen::packets.clear();
    screen_update();
    ASSERT_EQ(decoding_screen::packets.size(), 1u);
    EXPECT_TRUE(decoding_screen::packets.back().empty());
}

TEST_F(screen_requests_test, BoxesColoursAndPrintersAnswerTheirCallbacks) {
    static std::vector<int> got;
    got.clear();
    scr_message_box(box_yes_no, "", "Overwrite?", [](int a) { got.push_back(a); });
    EXPECT_TRUE(m.dialog_pending);
    EXPECT_EQ(m.dialog.mode, box_yes_no);
    EXPECT_EQ(m.dialog.texts[3], "Overwrite?");
    std::vector<uint16_t> item;
    proto::item_request_answer(item, 3, std::string(1, char(answer_no)), false);
    answer(item);
    EXPECT_EQ(got, std::vector<int>{answer_no});
    // An answer out of range counts as Cancel.
    scr_message_box(box_yes_no_cancel, "Title", "Go?", [](int a) { got.push_back(a); });
    item.clear();
    proto::item_request_answer(item, 3, std::string(1, char(9)), false);
    answer(item);
    EXPECT_EQ(got.back(), answer_cancel);
    // A colour: the entry and red, green and blue as 32-bit values.
    scr_colour_request(12, [](int i, int r, int g, int b) { got = {i, r, g, b}; });
    EXPECT_EQ(m.dialog.texts[0], "12");
    std::string c(13, '\0');
    c[0] = 12;
    c[1] = char(200);
    c[5] = 100;
    c[9] = 50;
    item.clear();
    proto::item_request_answer(item, 4, c, false);
    answer(item);
    EXPECT_EQ(got, (std::vector<int>{12, 200, 100, 50}));
    // The print dialog: accepted with its metrics, or not.
    scr_print_request('P', [](bool ok, const uint8_t* metrics) { got = {ok ? 1 : 0, metrics ? metrics[0] : -1}; });
    EXPECT_EQ(m.dialog.texts[3], "P");
    item.clear();
    proto::item_request_answer(item, 5, std::string("\x01\x07\0\0\0\0\0\0\0", 9), false);
    answer(item);
    EXPECT_EQ(got, (std::vector<int>{1, 7}));
    scr_print_request('P', [](bool ok, const uint8_t*) { got = {ok ? 1 : 0}; });
    item.clear();
    proto::item_request_answer(item, 5, std::string(1, '\0'), false);
    answer(item);
    EXPECT_EQ(got, std::vector<int>{0});
    // A file dialog's name goes to its callback.
    static std::string name;
    scr_file_dialog(dialog_save, "Save As", "/tmp", "cmm", "*.cmm", [](const char* n) { name = n; });
    EXPECT_EQ(m.dialog.mode, dialog_save);
    item.clear();
    proto::item_request_answer(item, 2, "/tmp/x.cmm", true);
    answer(item);
    EXPECT_EQ(name, "/tmp/x.cmm");
}

TEST_F(screen_requests_test, KeyCaptureFocusAndTheRemoteScreen) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    EXPECT_EQ(sent([&] { scr_send_key_capture(w, 3, 4, 20); }),
              (bytes{proto::op_attention, proto::op_edit_field, uint8_t(w->number), 1, 3, 4, 20, 0}));
    EXPECT_EQ(m.windows[w->number].edit_field.width, 20);
    EXPECT_EQ(sent([&] { scr_send_key_release(w); }), (bytes{proto::op_edit_field, uint8_t(w->number), 0}));
    EXPECT_EQ(sent([] { scr_send_focus_main(); }), (bytes{proto::op_attention, proto::op_focus_capture}));
    reconnect(36);
    EXPECT_EQ(sent([] { scr_send_focus_main(); }), (bytes{proto::op_focus_capture}));
    reconnect(68);  // the windows are gone with the old connection
    w = win_open(wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    const uint8_t ctx[4] = {1, 2, 3, 4};
    services().screen.remote_context(ctx);
    EXPECT_EQ(m.popup_owner, 0x04030201u);
    const uint8_t none[4] = {};
    services().screen.remote_context(none);
    EXPECT_EQ(m.popup_owner, 0u);
    EXPECT_EQ(sent([] { scr_send_repaint(); }), (bytes{proto::op_repaint}));
    EXPECT_EQ(sent([] { scr_request_clipboard(1); }), (bytes{proto::op_clipboard_read, 1}));
    EXPECT_EQ(sent([&] { scr_send_window_show(w, 40, 12); }), (bytes{proto::op_show, uint8_t(w->number), 3, 40, 12}));
    EXPECT_EQ(m.windows[w->number].columns, 40);
}

TEST_F(screen_requests_test, HelpRequestsCountTheirBytes) {
    EXPECT_EQ(sent([] { scr_send_help_request("man.pdf", "intro", false); }),
              (bytes{70, 14, 'm', 'a', 'n', '.', 'p', 'd', 'f', 0, 'i', 'n', 't', 'r', 'o', 0}));
    EXPECT_EQ(sent([] { scr_send_help_request_at("a", "b", 7, 8, false, 9); }), (bytes{71, 7, 7, 8, 9, 'a', 0, 'b', 0}));
    EXPECT_EQ(sent([] { scr_send_help_find("f", "x", 2, false, "y"); }), (bytes{75, 7, 2, 'f', 0, 'x', 0, 'y', 0}));
    const uint8_t d[3] = {5, 6, 7};
    EXPECT_EQ(sent([&] { scr_send_help_data(d, 3, 1, 2); }), (bytes{74, 5, 1, 2, 5, 6, 7}));
    EXPECT_EQ(sent([] { scr_send_winhelp(3, "h.hlp", "key"); }), (bytes{55, 3, 0, 'h', '.', 'h', 'l', 'p', 0, 'k', 'e', 'y', 0}));
    // Not sent: no file, no data, or more than the length byte counts.
    decoding_screen::packets.clear();
    EXPECT_FALSE(scr_send_help_request("", "x", false));
    EXPECT_FALSE(scr_send_winhelp(3, "h.hlp", ""));
    EXPECT_FALSE(scr_send_help_request(std::string(200, 'f'), std::string(60, 't'), false));
    EXPECT_TRUE(decoding_screen::packets.empty());
    EXPECT_EQ(decoding_screen::bad, 0);
}

TEST_F(screen_requests_test, TheInputLine) {
    window_record* w = win_open(wo_editor | wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    windows().current = w;
    input_line_set("hello world");
    EXPECT_EQ(m.windows[w->number].editor_text, "hello world");
    const struct {
        int n, a;
        const char* text;
        const char* result;
    } edits[] = {
        {5, -1, ", all", "hello, all"},
        {5, 6, "_", "hello_world"},
        {0, 0, ">", ">hello world"},
        {3, -1, nullptr, "hel"},
        {300, -1, nullptr, "hello world"},  // a cut beyond 256 does nothing
        {-1, -1, nullptr, "hello world"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.result);
        input_line_set("hello world");
        input_line_edit(e.n, e.a, e.text);
        EXPECT_EQ(screen_requests().input_line, e.result);
        EXPECT_EQ(m.windows[w->number].editor_text, e.result);
    }
    char buf[8];
    input_line_set("abcdefghij");
    EXPECT_EQ(input_line_get(buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "abcdefg");
    // The pending input-line cells go to the owner window as its input
    // text: mode 2 for 1, else 1.
    refresh().input_line = {window_cell('l'), window_cell('s'), window_cell(0x2000 | ' ')};
    EXPECT_EQ(sent([] { input_line_send_cells(1); }),
              (bytes{proto::op_editor, uint8_t(w->number), proto::editor_input_text + 2, 'l', 's', ' ', 0}));
    EXPECT_EQ(sent([] { input_line_send_cells(0); })[2], proto::editor_input_text + 1);
}

TEST_F(screen_requests_test, KeyActionsRunInTheWindowsContext) {
    window_record* w = win_open(wo_editor | wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    windows().current = nullptr;
    static std::string line_seen;
    static window_record* current_seen;
    auto action = [](window_record* win, char* line) {
        line_seen = line;
        current_seen = windows().current;
        (void)win;
        return 1;
    };
    // The input line padded with blanks up to the input column and cut there.
    screen_requests().input_line = "abc";
    screen_requests().input_column = 6;
    EXPECT_EQ(win_run_key_action(w, action), 1);
    EXPECT_EQ(line_seen, "abc   ");
    EXPECT_EQ(current_seen, w);
    EXPECT_EQ(windows().current, nullptr);
    screen_requests().input_line = "abcdefgh";
    screen_requests().input_column = 4;
    win_run_key_action(w, action);
    EXPECT_EQ(line_seen, "abcd");
    // A failing action with the flag set puts the caret behind the input
    // column; without an action there is nothing to fail.
    screen_requests().key_action_flag = true;
    decoding_screen::packets.clear();
    EXPECT_EQ(win_run_key_action(w, [](window_record*, char*) { return 0; }), 0);
    EXPECT_TRUE(w->update_flags & wu_redraw);
    ASSERT_FALSE(decoding_screen::packets.empty());
    EXPECT_EQ(decoding_screen::packets.front(),
              (bytes{proto::op_editor, uint8_t(w->number), proto::editor_caret_select, 0, 0, 4, 0}));
    EXPECT_EQ(line_seen, "abcd");
    EXPECT_EQ(win_run_key_action(w, nullptr), 1);
}

TEST_F(screen_requests_test, SyncRunsWhatCameAndKeepsTheCurrentWindow) {
    window_record* a = win_open(wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    window_record* b = win_open(wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    windows().current = a;
    // The layout report answers with a close event for b.
    scripted_screen::pending = {item_close_window, uint16_t(b->number)};
    const bytes p = sent([] { screen_sync(); });
    EXPECT_EQ(p, (bytes{proto::op_layout_report}));
    EXPECT_EQ(win_by_number(1), nullptr);
    EXPECT_EQ(windows().current, a);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Sound requests that reached the sound driver (operands as sent).
std::vector<bytes> sounds;
void sound_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    if (req.op() == 16) sounds.emplace_back(req.operands(), req.operands() + req.operand_size());
}

// Showing, hiding, raising by version and destroying a window; the
// attention request and a window's message text ride on the next update;
// sounds above the configured level are not made.
TEST_F(screen_requests_test, ShowRaiseDestroyAttentionAndSound) {
    for (int version : {49, 50}) {
        SCOPED_TRACE(version);
        reconnect(version);
        window_record* w = win_open(wo_text8, 0, 0, 0, 0, 0);
        win_output_done();
        screen_update();
        EXPECT_EQ(sent([&] { scr_send_show(w, 0); }), (bytes{proto::op_show, uint8_t(w->number), 0}));
        EXPECT_TRUE(m.windows[w->number].hidden);
        const uint8_t raise = version < 50 ? 2 : 4;
        EXPECT_EQ(sent([&] { scr_send_show(w, 2); }), (bytes{proto::op_show, uint8_t(w->number), raise}));
        EXPECT_FALSE(m.windows[w->number].hidden);
        EXPECT_EQ(m.windows[w->number].raised, 1);
        EXPECT_EQ(sent([&] { scr_send_destroy(w); }), (bytes{proto::op_window_destroy, uint8_t(w->number)}));
        EXPECT_EQ(w->announce_pending, 0);
        EXPECT_FALSE(m.windows[w->number].open);
        win_close(w);
    }

    scr_request_attention();
    win_set_message_text(nullptr, "note");
    screen_update();
    EXPECT_EQ(m.attention, 1);
    EXPECT_EQ(m.window_text, "note");
    // Both are one-shot.
    decoding_screen::packets.clear();
    screen_update();
    ASSERT_EQ(decoding_screen::packets.size(), 1u);
    EXPECT_TRUE(decoding_screen::packets[0].empty());
    EXPECT_EQ(m.attention, 1);

    sounds.clear();
    driver_install(drv_sound, sound_driver);
    host_sound(0x0105);  // level 1: made
    host_sound(0x0207);  // level 2, above the default 1: not made
    screen().sound_level = 2;
    host_sound(0x0207);
    EXPECT_EQ(sounds, (std::vector<bytes>{{0x05, 13}, {0x07, 13}}));
    EXPECT_EQ(decoding_screen::bad, 0);
}

}  // namespace
}  // namespace ksx::test

// The pending-request runner: what each kind of message 22 shows, the
// 0x620C bytes of each answer (accepted and cancelled), the order of the
// deferred actions, and the pieces of an editor's text.
#include <gtest/gtest.h>

#include "proto/input_items.h"
#include "support/screen_host_double.h"
#include "ui/common/ui_requests.h"

namespace ksx::test {
namespace {

// Scripted answers of the dialogs, and what the runner asked.
struct script {
    bool accept = true;
    std::string path = "/tmp/x.cmm";
    uint8_t pressed = answer_yes;
    uint32_t colour = rgb(1, 2, 3);
    std::vector<std::string> calls;
    file_request last_file;
    int colour_index = -1;
    bool colour_initial = false;
};
script g_script;

request_dialogs scripted() {
    request_dialogs d{};
    d.file = [](gui_side&, const file_request& r, bool save, std::string& p) {
        g_script.calls.push_back(save ? "save" : "open");
        g_script.last_file = r;
        p = g_script.path;
        return g_script.accept;
    };
    d.folder = [](gui_side&, const file_request& r, std::string& p) {
        g_script.calls.push_back("folder");
        g_script.last_file = r;
        p = "/tmp";
        return g_script.accept;
    };
    d.box = [](gui_side&, uint8_t kind, const std::string& text, const std::string& caption) {
        g_script.calls.push_back("box" + std::to_string(kind) + ":" + text + ":" + caption);
        return g_script.pressed;
    };
    d.colour = [](gui_side&, int index, bool has, uint32_t, uint32_t& out) {
        g_script.calls.push_back("colour");
        g_script.colour_index = index;
        g_script.colour_initial = has;
        out = g_script.colour;
        return g_script.accept;
    };
    d.print = [](gui_side&, uint8_t m[8]) {
        g_script.calls.push_back("print");
        page_metrics_bytes(80, 60, m);
        return g_script.accept;
    };
    d.report_size = [](gui_side&) { g_script.calls.push_back("size"); };
    d.redraw_all = [](gui_side&) { g_script.calls.push_back("redraw"); };
    d.focus_command_line = [](gui_side&) { g_script.calls.push_back("focus"); };
    d.editor_text = [](gui_side&, int w) { g_script.calls.push_back("editor" + std::to_string(w)); };
    d.idle_timer_stop = [](gui_side&) { g_script.calls.push_back("idle-stop"); };
    return d;
}

struct ui_requests_test : ::testing::Test {
    recorded_side t;
    request_deferred deferred;
    void SetUp() override {
        g_script = script{};
        t.s.gui.dispatch_state = dispatch_core_waits;
    }
    void request(uint8_t mode, std::string t0, std::string t1 = "", std::string t2 = "", std::string t3 = "") {
        t.s.model.dialog.mode = mode;
        t.s.model.dialog.texts[0] = t0;
        t.s.model.dialog.texts[1] = t1;
        t.s.model.dialog.texts[2] = t2;
        t.s.model.dialog.texts[3] = t3;
        t.s.model.dialog_pending = true;
    }
    // Runs the runner; the last event it delivered (empty: none).
    std::vector<uint16_t> run() {
        const size_t before = t.r.delivered.size();
        t.s.gui.dispatch_state = dispatch_core_waits;
        gui_run_pending_request(t.s, deferred, scripted());
        return t.r.delivered.size() > before ? t.r.delivered.back() : std::vector<uint16_t>{};
    }
    static std::vector<uint16_t> text_answer(uint8_t kind, const std::string& text) {
        std::vector<uint16_t> ev;
        proto::item_request_answer(ev, kind, text, true);
        return ev;
    }
};

TEST_F(ui_requests_test, FileKindsAnsweredAndCancelled) {
    struct row {
        uint8_t mode;
        uint8_t kind;
        const char* dialog;
    };
    const row rows[] = {{1, 1, "open"}, {17, 1, "open"}, {2, 2, "save"}, {18, 2, "save"},
                        {8, 8, "folder"}, {24, 8, "folder"}, {9, 1, "open"},
                        // Other kinds open, whatever their low bits (19 is no box, 20 no colour).
                        {19, 1, "open"}, {20, 1, "open"}, {40, 1, "open"}, {0x88, 1, "open"}};
    for (const row& r : rows) {
        for (const bool accept : {true, false}) {
            g_script.accept = accept;
            g_script.calls.clear();
            request(r.mode, "Browse Files", "/work/src/a.c", ".cmm", "*.c");
            const std::vector<uint16_t> ev = run();
            const std::string path = r.kind == 8 ? "/tmp" : "/tmp/x.cmm";
            EXPECT_EQ(ev, text_answer(r.kind, accept ? path : "")) << int(r.mode) << " " << accept;
            ASSERT_FALSE(g_script.calls.empty());
            EXPECT_EQ(g_script.calls[0], r.dialog);
            EXPECT_FALSE(t.s.model.dialog_pending);
            EXPECT_EQ(g_script.calls.back(), "idle-stop");
        }
    }
    // The cancelled open answers kind 1 with only the 0 of the empty text.
    g_script.accept = false;
    request(1, "t", "a.c");
    EXPECT_EQ(run(), (std::vector<uint16_t>{proto::in_request_answer, proto::request_answer_head(1, 1), 0, 0}));
}

TEST_F(ui_requests_test, FileRequestSplitAndFilters) {
    request(1, "Browse Files", "/work/src/a.c", ".cmm", "*.c");
    run();
    const file_request& f = g_script.last_file;
    EXPECT_EQ(f.title, "Browse Files");
    EXPECT_EQ(f.directory, "/work/src/");
    EXPECT_EQ(f.name, "a.c");
    EXPECT_EQ(f.default_extension, "cmm");
    EXPECT_EQ(file_filter_text(f), "Current (a.c);;Extension (*.c);;Default (*.cmm);;All Files (*)");
    // The last filter takes names without a dot too.
    EXPECT_EQ(f.filters.back().second, "*");
    // A relative directory hangs below the working directory; an extension
    // without its star becomes a pattern.
    proto::msg_dialog_request d;
    d.texts[1] = "sub/b.txt";
    d.texts[3] = "txt";
    const file_request rel = file_request_of(d, "/home/u");
    EXPECT_EQ(rel.directory, "/home/u/sub/");
    EXPECT_EQ(rel.name, "b.txt");
    EXPECT_EQ(rel.filters[1].second, "*.txt");
    EXPECT_EQ(file_request_of(d, "/home/u/").directory, "/home/u/sub/");
    d.texts[1] = "c.txt";
    EXPECT_EQ(file_request_of(d, "/w").directory, "/w/");
}

TEST_F(ui_requests_test, BoxesAnswerByKind) {
    struct row {
        uint8_t kind, pressed, answer;
    };
    const row rows[] = {
        {3, answer_yes, 3}, {3, answer_no, 2}, {3, answer_cancel, 1},  // the close box counts as Cancel
        {6, answer_yes, 3}, {6, answer_no, 2}, {6, answer_cancel, 1},
        {7, answer_yes, 1}, {7, answer_cancel, 1},  // a warning always answers 1
    };
    for (const row& r : rows) {
        g_script.pressed = r.pressed;
        g_script.calls.clear();
        request(r.kind, "Caption", "", "", "Really?");
        EXPECT_EQ(run(), (std::vector<uint16_t>{proto::in_request_answer, proto::request_answer_head(3, 1), 0, r.answer}))
            << int(r.kind) << " " << int(r.pressed);
        EXPECT_EQ(g_script.calls[0], "box" + std::to_string(r.kind) + ":Really?:Caption");
    }
}

TEST_F(ui_requests_test, ColourAndPrint) {
    request(4, "12");
    g_script.colour = rgb(0x11, 0x22, 0x33);
    const std::vector<uint16_t> ev = run();
    // Index, then red, green, blue as 32-bit values: 13 bytes.
    EXPECT_EQ(ev, (std::vector<uint16_t>{proto::in_request_answer, proto::request_answer_head(4, 13), 0, 0x110C, 0, 0x2200,
                                         0, 0x3300, 0, 0}));
    EXPECT_EQ(g_script.colour_index, 12);
    EXPECT_TRUE(g_script.colour_initial);
    // An index of 80 or more starts without a colour; a cancel sends nothing.
    g_script.accept = false;
    request(4, "80");
    EXPECT_TRUE(run().empty());
    EXPECT_FALSE(g_script.colour_initial);
    EXPECT_FALSE(t.s.model.dialog_pending);
    // Print: 1 and the page metrics, or 0 alone.
    g_script.accept = true;
    request(5, "", "", "", "\x02");
    EXPECT_EQ(run(), (std::vector<uint16_t>{proto::in_request_answer, proto::request_answer_head(5, 9), 0, 0x5001, 0x183C,
                                            0x1818, 0x1801, 0x0018}));
    g_script.accept = false;
    request(5, "", "", "", "\x02");
    EXPECT_EQ(run(), (std::vector<uint16_t>{proto::in_request_answer, proto::request_answer_head(5, 1), 0, 0}));
    uint8_t m[8];
    page_metrics_bytes(300, -1, m);
    EXPECT_EQ(m[0], 255);
    EXPECT_EQ(m[1], 0);
}

TEST_F(ui_requests_test, DeferredActionsInOrderAndOnce) {
    t.s.update_ack = true;
    deferred.redraw = redraw_full;
    deferred.editor_window = 4;
    deferred.focus_command_line = true;
    deferred.viewer_message_pending = true;
    deferred.viewer_message = "hi";
    run();
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"size", "redraw", "editor4", "focus"}));
    // 0x6217 first, the viewer's message last.
    ASSERT_EQ(t.r.delivered.size(), 2u);
    EXPECT_EQ(t.r.delivered[0], (std::vector<uint16_t>{proto::in_update_done}));
    EXPECT_EQ(t.r.delivered[1][0], proto::in_message_text);
    g_script.calls.clear();
    run();
    EXPECT_TRUE(g_script.calls.empty());
    // A size-only report does not redraw; no 0x6217 while the link is waited for.
    deferred.redraw = redraw_size_only;
    t.s.update_ack = true;
    t.s.link_wait_service = true;
    const size_t before = t.r.delivered.size();
    run();
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"size"}));
    EXPECT_EQ(t.r.delivered.size(), before);
    EXPECT_TRUE(t.s.update_ack);
}

TEST_F(ui_requests_test, EditorTextPieces) {
    auto pieces = [&](const std::string& text, bool changed) {
        t.r.delivered.clear();
        editor_send_text(t.s, 2, text, changed);
        std::vector<std::pair<uint32_t, size_t>> out;
        for (const auto& ev : t.r.delivered) out.push_back({uint32_t(ev[2] | ev[3] << 16), size_t(ev[4])});
        return out;
    };
    using v = std::vector<std::pair<uint32_t, size_t>>;
    // Exactly 4,096 bytes: one full piece, no empty remainder, the closing
    // piece at 4,096.
    EXPECT_EQ(pieces(std::string(4096, 'a'), true), (v{{0, 4096}, {4096, 0}}));
    EXPECT_EQ(pieces(std::string(5000, 'a'), true), (v{{0, 4096}, {4096, 904}, {5000, 0}}));
    EXPECT_EQ(pieces("", true), (v{{0, 0}}));
    // Unchanged: the one empty piece at -1.
    EXPECT_EQ(pieces("abc", false), (v{{0xFFFFFFFFu, 0}}));
    // CR before LF is dropped; a lone CR stays.
    EXPECT_EQ(pieces("a\r\nb\rc", true), (v{{0, 5}, {5, 0}}));
    EXPECT_EQ(t.r.delivered[0][5], uint16_t('a' | '\n' << 8));
}

}  // namespace
}  // namespace ksx::test

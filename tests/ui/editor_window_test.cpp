// What an editor window of the screen side sends: the caret's line and its
// number (0x6211) only when the window asks for reports, typing into the
// model's text, a softkey of its softkey line, and the text sent back on
// the core's request (kind 16), changed or not.
#include <gtest/gtest.h>

#include "proto/input_items.h"
#include "proto/screen_decode.h"
#include "support/screen_host_double.h"
#include "ui/common/editor_window.h"

namespace ksx::test {
namespace {

struct editor_window_test : ::testing::Test {
    recorded_side t;
    void SetUp() override { t.s.gui.dispatch_state = dispatch_core_waits; }
    void open(int n, uint16_t flags) {
        proto::msg_window_create c;
        c.window = uint8_t(n);
        c.flags = flags;
        c.columns = 40;
        c.lines = 5;
        proto::screen_apply(t.s.model, proto::message{c});
    }
    void set_text(int n, const std::string& text) {
        proto::msg_editor e;
        e.window = uint8_t(n);
        e.kind = proto::editor_first | proto::editor_last;
        e.text = text;
        proto::screen_apply(t.s.model, proto::message{e});
    }
    // The text of a 0x6211 event (up to its closing NUL) and its line
    // number.
    static std::string report_text(const std::vector<uint16_t>& ev) {
        std::string s;
        for (size_t i = 0; i < ev[2]; ++i) {
            const char c = char(i % 2 ? ev[5 + i / 2] >> 8 : ev[5 + i / 2] & 0xFF);
            if (!c) break;
            s += c;
        }
        return s;
    }
    static uint32_t report_line(const std::vector<uint16_t>& ev) {
        return proto::item_editor_line_number(ev.data() + 1, ev.size() - 1);
    }
};

TEST_F(editor_window_test, LineReportsOnlyForWindowsThatAskForThem) {
    open(4, proto::model_editor_flag | proto::model_editor_bar_flag);
    open(5, proto::model_editor_flag);
    open(6, 0x08);
    set_text(4, "first\nsecond line\n");
    std::vector<uint16_t> ev;
    for (int w : {4, 5, 6}) {
        t.r.delivered.clear();
        const bool typed = editor_model_type_line(t.s, w, 2, "second LINE");
        EXPECT_EQ(typed, w != 6) << w;
        EXPECT_EQ(t.r.delivered.size(), w == 4 ? 1u : 0u) << w;
        if (w == 4 && !t.r.delivered.empty()) ev = t.r.delivered[0];
    }
    ASSERT_GE(ev.size(), 5u);
    EXPECT_EQ(ev[0], proto::in_dialog_text);
    EXPECT_EQ(ev[1], 4);
    EXPECT_EQ(ev[3], 11) << "caret column behind the typed text";
    EXPECT_EQ(ev[4], editor_report_caret);
    EXPECT_EQ(report_text(ev), "second LINE");
    EXPECT_EQ(report_line(ev), 2u);
    EXPECT_EQ(t.s.model.windows[4].editor_text, "first\nsecond LINE\n");
    // A reported line is cut at a CR, at a NUL and at 4,095 characters; its
    // number counts from the first line the caller gives (a view that
    // passes one line of a longer text).
    t.r.delivered.clear();
    editor_report_line(t.s, 4, "a\rb\n" + std::string(5000, 'x'), 0, editor_report_return);
    editor_report_line(t.s, 4, "a\rb\n" + std::string(5000, 'x'), 10, editor_report_caret);
    editor_report_line(t.s, 4, std::string("one\0two", 7), 5, editor_report_caret, 70000);
    ASSERT_EQ(t.r.delivered.size(), 3u);
    EXPECT_EQ(report_text(t.r.delivered[0]), "a");
    EXPECT_EQ(t.r.delivered[0][4], editor_report_return);
    EXPECT_EQ(report_line(t.r.delivered[0]), 1u);
    EXPECT_EQ(report_text(t.r.delivered[1]), std::string(editor_report_max, 'x'));
    EXPECT_EQ(t.r.delivered[1][3], 6) << "column within the second line";
    EXPECT_EQ(report_line(t.r.delivered[1]), 2u);
    EXPECT_EQ(report_text(t.r.delivered[2]), "one");
    EXPECT_EQ(report_line(t.r.delivered[2]), 70000u) << "a line number above 16 bits";
    // A caret the core places (kind 4) is reported once with its line.
    t.r.delivered.clear();
    proto::msg_editor caret;
    caret.window = 4;
    caret.kind = proto::editor_caret;
    caret.a = 2;
    caret.b = 3;
    proto::screen_apply(t.s.model, proto::message{caret});
    editor_model_operation(t.s, 4, proto::editor_caret);
    ASSERT_EQ(t.r.delivered.size(), 1u);
    EXPECT_EQ(report_line(t.r.delivered[0]), 2u);
    EXPECT_EQ(t.r.delivered[0][3], 2) << "column 3 from 1 is 2 from 0";
    // The core's queue steps over every report as one item.
    for (const auto& r : t.r.delivered) EXPECT_EQ(proto::item_length(r.data(), int(r.size())), int(r.size()));
}

TEST_F(editor_window_test, SoftkeyLineButtonsReportTheirNumber) {
    open(4, proto::model_editor_flag | proto::model_editor_bar_flag);
    set_text(4, "x\ny\n");
    EXPECT_FALSE(editor_model_softkey(t.s, 4, 0)) << "no buttons before message 45";
    proto::msg_local_softkeys k;
    k.window = 4;
    k.labels = {{0, "Compile"}, {0, "Save+Comp"}};
    proto::screen_apply(t.s.model, proto::message{k});
    EXPECT_EQ(editor_model_softkey_named(t.s, 4, "Save+Comp"), 1);
    EXPECT_EQ(editor_model_softkey_named(t.s, 4, "Other"), -1);
    t.r.delivered.clear();
    ASSERT_TRUE(editor_model_softkey(t.s, 4, 1));
    EXPECT_FALSE(editor_model_softkey(t.s, 4, 2));
    ASSERT_EQ(t.r.delivered.size(), 1u);
    EXPECT_EQ(t.r.delivered[0][4], editor_report_softkey + 1);
    EXPECT_EQ(report_text(t.r.delivered[0]), "x");
    // A text in the softkey line (message 40 kind 8) hides the buttons.
    proto::msg_editor text;
    text.window = 4;
    text.kind = proto::editor_input_text;
    text.text = "status";
    proto::screen_apply(t.s.model, proto::message{text});
    EXPECT_FALSE(editor_model_softkey(t.s, 4, 0));
}

TEST_F(editor_window_test, TextGoesBackChangedOrNotOnTheCoresRequest) {
    open(4, proto::model_editor_flag | proto::model_editor_bar_flag);
    set_text(4, "a\nb\n");
    proto::msg_editor close;
    close.window = 4;
    close.kind = proto::editor_close;
    auto request = [&] {
        t.r.delivered.clear();
        proto::screen_apply(t.s.model, proto::message{close});
        editor_model_operation(t.s, 4, proto::editor_close);
        std::vector<std::vector<uint16_t>> out;
        for (auto& ev : t.r.delivered)
            if (ev[0] == proto::in_editor_text) out.push_back(ev);
        return out;
    };
    auto unchanged = request();
    ASSERT_EQ(unchanged.size(), 1u);
    EXPECT_EQ(unchanged[0][2] | unchanged[0][3] << 16, 0xFFFF'FFFF);
    editor_model_type_line(t.s, 4, 3, "c");
    auto changed = request();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0][4], 5) << "a LF b LF c";
    EXPECT_EQ(changed[1][2], 5) << "the closing empty piece at the total length";
    EXPECT_EQ(changed[1][4], 0);
    EXPECT_EQ(request().size(), 1u) << "sent once: unchanged again";
    // The editor raised last is the one typed into.
    open(7, proto::model_editor_flag);
    EXPECT_EQ(editor_top_window(t.s), 7);
    proto::msg_show raise;
    raise.window = 4;
    raise.code = proto::show_raise;
    proto::screen_apply(t.s.model, proto::message{raise});
    EXPECT_EQ(editor_top_window(t.s), 4);
}

}  // namespace
}  // namespace ksx::test

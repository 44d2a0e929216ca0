// The screen-side connection and the per-pass screen update, read back by
// the screen model; and a session's trace read by the independent decoder
// in tools/, which must give the same model as the C++ reader.
#include <cstdio>
#include <fstream>

#include "core/screen_fixture.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

struct screen_update_test : screen_test {
    device_record dev{};
    static inline std::string status;
    static int state_line(int mode, char*) {
        if (mode == 0) {
            out_cstring(status.c_str());
        } else {
            status_fields().widths = {4, 6};
            status_fields().texts = "UP  stop  ";
            status_fields().attributes = {0, 3};
        }
        return 0;
    }
    void SetUp() override {
        screen_test::SetUp();
        device_record_init(dev, {"B::", "B::", "emu:", "B", "B", "    B    ", "", "t", 0x1000, 0, 0, 0});
        dev.on_state_line = state_line;
        device_register(&dev);
        devreg().current = &dev;
        status = "ready";
    }
    bytes update() {
        decoding_screen::packets.clear();
        screen_update();
        EXPECT_EQ(decoding_screen::packets.size(), 1u);
        return decoding_screen::packets.empty() ? bytes{} : decoding_screen::packets.back();
    }
};

TEST_F(screen_update_test, ConnectionTakesTheDescriptionAndClampsResizes) {
    EXPECT_EQ(screen_version(), 68);
    EXPECT_EQ(screen().max_cols, 120);
    EXPECT_EQ(screen().pixel_w, 120 * 8);  // pixel size 0: columns × cell width
    EXPECT_EQ(screen().area_cols, 119);
    EXPECT_EQ(screen().buffer_lines, 48);
    EXPECT_FALSE(screen().lead_bytes_any);   // the table came (369 bytes) ...
    EXPECT_EQ(screen().description_text, "");  // ... the text did not
    screen_resize(30, 5);
    EXPECT_EQ(screen().cols, 40);
    EXPECT_EQ(screen().lines, 10);
    EXPECT_EQ(screen().area_cols, 39);
    screen_resize(500, 500);
    EXPECT_EQ(screen().cols, 120);
    EXPECT_EQ(screen().lines, 50);
    // Without a screen side: the defaults and no versioned messages.
    driver_install(drv_screen, empty_driver);
    screen_connect();
    EXPECT_EQ(screen_version(), 0);
    EXPECT_EQ(screen().cols, 80);
    EXPECT_EQ(screen().lines, 24);
}

TEST_F(screen_update_test, StatusMessageLineAndThePoll) {
    const int updates = m.updates;
    msg_show_info("hello");
    update();
    EXPECT_EQ(decoding_screen::bad, 0);
    EXPECT_EQ(proto::cells_text(m.message), "hello");
    EXPECT_EQ(m.status_widths, (std::vector<uint8_t>{255, 4, 6}));
    EXPECT_EQ(m.status_texts.at(0), "ready");
    EXPECT_EQ(m.status_texts.at(1), "UP  ");
    EXPECT_EQ(m.status_texts.at(2), "stop  ");
    EXPECT_EQ(m.status_colours.at(2), 3);
    // Nothing changed: the update is a packet of length 2, the poll.
    EXPECT_EQ(update(), bytes{});
    status = "running";
    msg_show_info("bye");
    const bytes b = update();
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0], proto::op_status);
    EXPECT_EQ(m.status_texts.at(0), "running");
    EXPECT_EQ(proto::cells_text(m.message), "bye");
    EXPECT_EQ(m.updates, updates + 3);
}

// The status text and fields are built on every pass (after every PRINT of a
// running script) into buffers kept between passes; what reaches the screen
// side must follow every change, including a change back to an earlier
// state, a shorter text and a text with a gap.
struct status_pass_test : screen_update_test {
    static inline std::vector<std::pair<int, std::string>> pieces;  // column, text
    static inline std::string field_texts;
    static inline std::vector<uint8_t> field_attrs;
    static int state_line(int mode, char*) {
        if (mode == 0) {
            for (const auto& [column, text] : pieces) {
                out_position(column, 0);
                out_cstring(text.c_str());
            }
        } else {
            status_fields().widths = {4, 6};
            status_fields().texts = field_texts;
            status_fields().attributes = field_attrs;
        }
        return 0;
    }
    void SetUp() override {
        screen_update_test::SetUp();
        dev.on_state_line = state_line;
        pieces = {{0, "ready"}};
        field_texts = "UP  stop  ";
        field_attrs = {0, 3};
    }
};

TEST_F(status_pass_test, EveryChangeOfTheStatusReachesTheScreenSide) {
    update();
    EXPECT_EQ(m.status_texts.at(0), "ready");
    EXPECT_EQ(m.status_texts.at(2), "stop  ");
    // The same state again: nothing is sent.
    EXPECT_EQ(update(), bytes{});
    struct step {
        std::vector<std::pair<int, std::string>> pieces;
        const char* fields;
        uint8_t attr2;
        const char* text0;
        const char* text1;
        const char* text2;
    };
    const step steps[] = {
        {{{0, "running (traced)"}}, "UP  run   ", 3, "running (traced)", "UP  ", "run   "},
        // Shorter than before: nothing of the longer text is left.
        {{{0, "up"}}, "UP  run   ", 3, "up", "UP  ", "run   "},
        // Back to the first state, field by field.
        {{{0, "ready"}}, "UP  stop  ", 3, "ready", "UP  ", "stop  "},
        // Only an attribute changes.
        {{{0, "ready"}}, "UP  stop  ", 5, "ready", "UP  ", "stop  "},
        // A gap ends the text; the columns behind it are not shown.
        {{{0, "ab"}, {4, "cd"}}, "DN  stop  ", 5, "ab", "DN  ", "stop  "},
        {{{0, "abcdefg"}}, "DN  stop  ", 5, "abcdefg", "DN  ", "stop  "},
        {{{3, "x"}}, "DN  stop  ", 5, "", "DN  ", "stop  "},
        {{{0, "ready"}}, "UP  stop  ", 3, "ready", "UP  ", "stop  "},
    };
    for (const step& st : steps) {
        pieces = st.pieces;
        field_texts = st.fields;
        field_attrs = {0, st.attr2};
        EXPECT_NE(update(), bytes{}) << st.text0;
        EXPECT_EQ(m.status_texts.at(0), st.text0);
        EXPECT_EQ(m.status_texts.at(1), st.text1) << st.text0;
        EXPECT_EQ(m.status_texts.at(2), st.text2) << st.text0;
        EXPECT_EQ(m.status_colours.at(2), st.attr2) << st.text0;
        EXPECT_EQ(update(), bytes{}) << st.text0;
    }
    // After a reset of what was sent, the same fields go out again.
    m.status_texts.clear();
    screen_reset_sent_state();
    update();
    EXPECT_EQ(m.status_texts.at(0), "ready");
    EXPECT_EQ(m.status_texts.at(1), "UP  ");
    EXPECT_EQ(m.status_texts.at(2), "stop  ");
    EXPECT_EQ(decoding_screen::bad, 0);
}

// A state line whose layout changes, and one whose status text raises
// half-way: a pass that skips the layout because its fields are as last
// built must still follow a new layout, and a raise must not leave text in
// the kept buffer for the next pass.
struct status_layout_test : status_pass_test {
    static inline std::vector<uint8_t> widths;
    static inline bool raise_in_text = false;
    static int state_line(int mode, char*) {
        if (mode == 0) {
            for (const auto& [column, text] : pieces) {
                out_position(column, 0);
                out_cstring(text.c_str());
            }
            if (raise_in_text) raise_message("#win_tmareas");
        } else {
            status_fields().widths = widths;
            status_fields().texts = field_texts;
            status_fields().attributes = field_attrs;
        }
        return 0;
    }
    void SetUp() override {
        status_pass_test::SetUp();
        dev.on_state_line = state_line;
        widths = {4, 6};
        raise_in_text = false;
    }
};

TEST_F(status_layout_test, ALayoutChangeGoesOutAndARaisedTextLeavesNothingBehind) {
    update();
    EXPECT_EQ(m.status_widths, (std::vector<uint8_t>{255, 4, 6}));
    struct step {
        std::vector<uint8_t> widths;
        const char* texts;
        std::vector<uint8_t> attrs;
    };
    const step steps[] = {
        {{3, 3, 4}, "ab cd efgh", {1, 2, 3}},
        // The same texts under another layout.
        {{4, 6}, "ab cd efgh", {1, 2}},
        {{4, 6}, "UP  stop  ", {0, 3}},
    };
    for (const step& st : steps) {
        widths = st.widths;
        field_texts = st.texts;
        field_attrs = st.attrs;
        EXPECT_NE(update(), bytes{}) << st.texts;
        std::vector<uint8_t> layout{255};
        layout.insert(layout.end(), st.widths.begin(), st.widths.end());
        EXPECT_EQ(m.status_widths, layout) << st.texts;
        size_t at = 0;
        for (size_t i = 0; i < st.widths.size(); ++i) {
            EXPECT_EQ(m.status_texts.at(int(i + 1)), std::string(st.texts).substr(at, st.widths[i])) << st.texts;
            EXPECT_EQ(m.status_colours.at(int(i + 1)), st.attrs[i]) << st.texts;
            at += st.widths[i];
        }
        EXPECT_EQ(update(), bytes{}) << st.texts;
    }
    // A raise after "abcdefgh" was written: the next text, with a gap that
    // ends it, shows only what it wrote before the gap.
    pieces = {{0, "abcdefgh"}};
    raise_in_text = true;
    EXPECT_ANY_THROW(screen_update());
    raise_in_text = false;
    pieces = {{0, "ab"}, {9, "x"}};
    update();
    EXPECT_EQ(m.status_texts.at(0), "ab");
    EXPECT_EQ(decoding_screen::bad, 0);
}

TEST_F(screen_update_test, WindowsSendStateScrollBarsAndOnlyChangedCells) {
    window_record* w = open_text({"alpha", "beta"});
    update();
    const proto::model_window& mw = m.windows[w->number];
    EXPECT_TRUE(mw.open);
    EXPECT_EQ(mw.title(), "B::");
    EXPECT_EQ(mw.lines, 2);
    EXPECT_EQ(mw.cell(0, 0).ch, 'a');
    EXPECT_EQ(mw.cell(0, 1).ch, 'b');
    EXPECT_TRUE(mw.hscroll.known);
    EXPECT_EQ(mw.hscroll.code, 0x41);  // no information
    EXPECT_EQ(mw.vscroll.code, 0x42);
    EXPECT_EQ(update(), bytes{});      // unchanged: no message 31
    struct bar_case {
        int16_t total, position, page;
        uint8_t code;
    };
    const bar_case cases[] = {{-2, 0, 0, 0x82}, {100, 10, 20, 2}, {10, 5, 20, 0x82}, {-1, 0, 0, 0x42}};
    for (const bar_case& c : cases) {
        w->vbar.total = c.total;
        w->vbar.position = c.position;
        w->vbar.page = c.page;
        w->update_flags |= wu_cells;
        update();
        EXPECT_EQ(mw.vscroll.code, c.code) << c.total;
        if (c.code == 2) {
            EXPECT_EQ(mw.vscroll.total, 100);
        }
    }
    // One changed cell sends one character.
    windows().current = w;
    win_select_region(region_scroll_all);
    out_attribute(0);
    out_position(2, 1);
    out_char('E');
    w->update_flags |= wu_cells;
    const bytes b = update();
    EXPECT_EQ(b, (bytes{31, uint8_t(w->number), 2, 2, 1, 1, 0, 'E', 4, 13}));
    EXPECT_EQ(mw.cell(2, 1).ch, 'E');
    // After a full reset everything is sent again.
    screen_reset_sent_state();
    update();
    EXPECT_EQ(m.status_texts.at(0), "ready");
    EXPECT_EQ(decoding_screen::bad, 0);
}

// A window's local softkeys (an editor's softkey line) go out as message 45
// when marked changed, once, and again after a reset of what was sent.
TEST_F(screen_update_test, LocalSoftkeysGoOutAsMessage45WhenChanged) {
    window_record* w = open_text({"alpha"});
    update();
    const proto::model_window& mw = m.windows[w->number];
    EXPECT_TRUE(mw.softkeys.empty());
    w->local_softkeys = {"Compile", "[x]Save+Comp"};
    w->local_softkeys_changed = true;
    update();
    ASSERT_EQ(mw.softkeys.size(), 2u);
    EXPECT_EQ(mw.softkeys[0].text, "Compile");
    EXPECT_EQ(mw.softkeys[1].text, "Save+Comp") << "a leading bracketed part is not sent";
    EXPECT_EQ(mw.editor_line_mode, 1);
    EXPECT_FALSE(w->local_softkeys_changed);
    EXPECT_TRUE(m.softkeys.empty()) << "the main softkeys are not these";
    m.windows[w->number].softkeys.clear();
    update();
    EXPECT_TRUE(mw.softkeys.empty()) << "unchanged: not sent again";
    screen_reset_sent_state();
    update();
    EXPECT_EQ(mw.softkeys.size(), 2u);
    EXPECT_EQ(decoding_screen::bad, 0);
}

TEST_F(screen_update_test, ProgressIsEndedAndSentOnTheScreensScale) {
    progress_show(50, "loading");
    screen_poll();
    EXPECT_FALSE(m.progress.none);
    EXPECT_EQ(m.progress.value, 100);
    EXPECT_EQ(m.progress.text, "loading");
    update();
    EXPECT_TRUE(m.progress.none);
}

TEST_F(screen_update_test, TheIndependentDecoderReadsTheSameModel) {
    const char* src = KESTREL_SOURCE_TREE;
    // A session: two windows, one of them changed and one closed later, a
    // message with characters that need escapes, status fields.
    window_record* a = open_text({"first line", std::string("ctl \x01\x02 x"), "   "});
    window_record* b = open_text({"zzzzzzzzzz", "tail"});
    msg_show_info("message one");
    update();
    windows().current = b;
    win_select_region(region_scroll_all);
    out_attribute(0);
    out_position(0, 1);
    out_cstring("TAIL!");
    b->update_flags |= wu_cells;
    update();
    window_record* c = open_text({"gone"});
    update();
    win_close(c);
    status = "done";
    update();
    (void)a;
    ASSERT_EQ(decoding_screen::bad, 0);
    char path[] = "/tmp/kestrel_traceXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        std::ofstream f(path);
        f << "# kestrel screen trace\n" << decoding_screen::trace;
    }
    const std::string cmd = std::string("python3 ") + src + "/tools/screen_decode.py " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::remove(path);
    const std::string mine = proto::model_dump(m);
    EXPECT_EQ(out, mine);
    EXPECT_NE(mine.find("|ctl .. x"), std::string::npos) << mine;
    EXPECT_NE(mine.find("|zzzzzzzzzz\n  |TAIL!\n"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("gone"), std::string::npos) << mine;
}

}  // namespace
}  // namespace ksx::test

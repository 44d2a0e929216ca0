// The screen protocol definition: the table of messages, the settled wire
// points written and read both ways, input item lengths, and a reader that
// drops bad packets whole and never crashes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/input_queue.h"
#include "proto/input_items.h"
#include "proto/screen_decode.h"
#include "proto/screen_proto.h"

namespace ksx::proto {
namespace {

using bytes = std::vector<uint8_t>;

template <typename M>
bytes written(const M& m) {
    uint8_t buf[4096];
    packet_writer w(buf, sizeof buf);
    write(w, m);
    return bytes(buf, buf + w.pos);
}

decode_result decode(ScreenModel& m, const bytes& b) { return screen_decode(m, b.data(), b.size()); }

TEST(screen_proto, EveryOpcodeHasOneRecordAndTheReaderKnowsIt) {
    std::set<int> seen;
    for (const message_def& d : message_defs) {
        EXPECT_TRUE(seen.insert(d.op).second) << "opcode " << int(d.op) << " twice";
        EXPECT_EQ(message_find(d.op), &d);
        EXPECT_NE(d.kind, chain::none);
    }
    EXPECT_EQ(message_find(6), nullptr);
    EXPECT_EQ(message_find(0), nullptr);
    // Every opcode is known to the reader: one with nothing behind it is
    // either read or reported for its missing operands, never as unknown.
    for (const message_def& d : message_defs) {
        ScreenModel m;
        const bytes b{d.op};
        const decode_result r = decode(m, b);
        if (!r.ok) {
            EXPECT_NE(r.what, "unknown opcode") << int(d.op);
        }
    }
}

TEST(screen_proto, WindowCreateFourByteGroupHeaderByteAndTrailingCount) {
    msg_window_create c;
    c.window = 3;
    c.flags = 0x0008;
    c.cell_w = 8;
    c.cell_h = 16;
    c.content_w = 40;
    c.content_h = 30;
    c.fixed_cols = 2;
    c.fixed_lines_less1 = 0;
    c.x = -5;
    c.y = 300;
    c.columns = 40;
    c.lines = 20;
    c.fixed_lines_shown = 0;
    c.title = "B::PRINT";
    c.entries = 2;
    bytes expected{30, 3, 0, 0, 0x08, 0x00, 0, 0, 0, 0, 8, 16, 40, 30, 2, 0, 0xFB, 0xFF, 0x2C, 0x01, 40, 20, 0, 0};
    for (char ch : std::string("B::PRINT")) expected.push_back(uint8_t(ch));
    expected.push_back(0);
    expected.push_back(2);
    EXPECT_EQ(written(c), expected);
    // With the panel bit the header height byte is present.
    c.flags = 0x0004;
    c.header_height = 3;
    const bytes panel = written(c);
    EXPECT_EQ(panel.size(), expected.size() + 1);
    EXPECT_EQ(panel[24], 3);
    // Read back, both forms, and message 30 ends the chain.
    for (const bytes& b : {expected, panel}) {
        ScreenModel m;
        ASSERT_TRUE(decode(m, b).ok);
        const model_window& w = m.windows[3];
        EXPECT_TRUE(w.open);
        EXPECT_EQ(w.title(), "B::PRINT");
        EXPECT_EQ(w.columns, 40);
        EXPECT_EQ(w.desc.content_h, 30);
        EXPECT_EQ(w.desc.fixed_cols, 2);
        EXPECT_EQ(w.desc.x, -5);
        EXPECT_EQ(w.desc.y, 300);
        EXPECT_EQ(w.desc.entries, 2);
        bytes more = b;
        more.push_back(13);
        EXPECT_FALSE(decode(m, more).ok);
    }
}

TEST(screen_proto, PanelStatesKeepTheCoresRecordsAndTheListsNumber) {
    msg_panel_states s;
    s.window = 1;
    s.states.push_back({1, 4, 1, 0, 0, 0, ""});
    s.states.push_back({6, 5, 0, 20, 0, 0, "text"});
    s.states.push_back({8, 6, 0, 0, 10, 50, ""});
    s.states.push_back({9, 7, 255, 6, 0, 0, "a,b"});
    s.states.push_back({9, 7, 0, 6, 0, 0, "b"});
    const bytes b = written(s);
    const bytes expected{50, 1,
                         1, 4, 0, 1,
                         6, 5, 0, 0, 20, 0, 't', 'e', 'x', 't', 0,
                         8, 6, 0, 0, 10, 50,
                         9, 7, 0, 255, 6, 0, 'a', ',', 'b', 0, 0, 0, 0,
                         9, 7, 0, 0, 6, 0, 'b', 0, 0, 0, 0, 0, 0,
                         0};
    EXPECT_EQ(b, expected);
    ScreenModel m;
    ASSERT_TRUE(decode(m, b).ok);
    const model_window& w = m.windows[1];
    EXPECT_EQ(w.states.at(5).text, "text");
    EXPECT_EQ(w.states.at(6).end, 50);
    EXPECT_EQ(w.states.at(7).text, "b");  // the selection after the item list
    // A record of unknown layout cannot be stepped over: the packet goes.
    bytes bad = {50, 1, 5, 0, 0, 0, 0};
    EXPECT_FALSE(decode(m, bad).ok);
}

TEST(screen_proto, NewControlListDropsTheOldControlsStates) {
    ScreenModel m;
    msg_panel_controls c;
    c.window = 2;
    c.controls = {{1, 10, 3, 0, 0, "check"}, {3, 30, 3, 12, 0, "button"}};
    ASSERT_TRUE(decode(m, written(c)).ok);
    msg_panel_states s;
    s.window = 2;
    s.states = {{1, 0, 1, 0, 0, 0, ""}, {3, 1, 0, 0, 0, 0, ""}};
    ASSERT_TRUE(decode(m, written(s)).ok);
    EXPECT_EQ(m.windows[2].states.size(), 2u);
    // Another tab's controls: element 0 is a frame now and has no state
    // until the core sends one.
    c.controls = {{5, 100, 27, 1, 5, " Index"}, {3, 30, 3, 12, 0, "button"}};
    ASSERT_TRUE(decode(m, written(c)).ok);
    EXPECT_TRUE(m.windows[2].states.empty());
    EXPECT_EQ(m.windows[2].controls.size(), 2u);
}

TEST(screen_proto, SettledMessagesBothWays) {
    struct wire_case {
        const char* what;
        bytes bytes_;
    };
    msg_edit_state e{2, 1, 3, 4, 10, 5, "ab"};
    msg_scroll sc;
    sc.window = 2;
    sc.has_mode = true;
    sc.mode = 5;
    sc.code = 1;
    sc.total = 100;
    sc.position = 10;
    sc.page = 20;
    msg_progress pr;
    pr.none = false;
    pr.value = progress_value(50);
    pr.text = "load";
    msg_progress bar;
    bar.none = false;
    bar.bar = true;
    bar.value = 120;
    bar.start = 100;
    msg_softkeys keys;
    keys.labels = {{0, "one"}, {0x80, "two"}};
    msg_dialog_request dlg;
    dlg.mode = 6;
    dlg.texts[0] = "Title";
    dlg.texts[3] = "Sure?";
    msg_editor append;
    append.window = 4;
    append.kind = editor_caret | editor_last;
    append.text = "line";
    const wire_case cases[] = {
        {"68: kind, start column, start line, end column, end line, text", written(e)},
        {"33: one byte carries 0x20 and the mode", written(sc)},
        {"61: 0-200 scale", written(pr)},
        {"61: activity bar", written(bar)},
        {"32: label flags never 0", written(keys)},
        {"22: mode and four texts", written(dlg)},
        {"40: the append form is the line replacement", written(append)},
        {"73: manual and system directory", [] {
             uint8_t buf[64];
             packet_writer w(buf, sizeof buf);
             write(w, viewer_start("m.pdf", "/sys/"));
             return bytes(buf, buf + w.pos);
         }()},
    };
    const bytes expected[] = {
        {68, 2, 1, 3, 4, 10, 5, 'a', 'b', 0},
        {33, 2, 0x25, 1, 100, 0, 10, 0, 20, 0},
        {61, 100, 'l', 'o', 'a', 'd', 0},
        {61, 254, 120, 100, 0},
        {32, 0x20, 'o', 'n', 'e', 0, 0xA0, 't', 'w', 'o', 0, 0},
        {22, 6, 'T', 'i', 't', 'l', 'e', 0, 0, 0, 'S', 'u', 'r', 'e', '?', 0},
        {40, 4, 6, 'l', 'i', 'n', 'e', 0},
        {73, 12, 'm', '.', 'p', 'd', 'f', 0, '/', 's', 'y', 's', '/', 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].bytes_, expected[i]) << cases[i].what;
        ScreenModel m;
        EXPECT_TRUE(decode(m, cases[i].bytes_).ok) << cases[i].what;
    }
    // And read back into the model.
    ScreenModel m;
    ASSERT_TRUE(decode(m, expected[0]).ok);
    EXPECT_EQ(m.windows[2].tip.start_col, 3);
    EXPECT_EQ(m.windows[2].tip.end_line, 5);
    ASSERT_TRUE(decode(m, expected[1]).ok);
    EXPECT_EQ(m.windows[2].hscroll.mode, 5);
    EXPECT_EQ(m.windows[2].hscroll.total, 100);
    ASSERT_TRUE(decode(m, expected[2]).ok);
    EXPECT_EQ(m.progress.value, 100);
    ASSERT_TRUE(decode(m, expected[3]).ok);
    EXPECT_TRUE(m.progress.bar);
    EXPECT_EQ(m.progress.start, 100);
    ASSERT_TRUE(decode(m, expected[4]).ok);
    ASSERT_EQ(m.softkeys.size(), 2u);
    EXPECT_EQ(m.softkeys[0].flags, 0);
    EXPECT_EQ(m.softkeys[1].flags, 0x80);
    ASSERT_TRUE(decode(m, expected[5]).ok);
    EXPECT_EQ(m.dialog.texts[3], "Sure?");
    ASSERT_TRUE(decode(m, expected[6]).ok);
    EXPECT_EQ(m.windows[4].editor_text, "line");
}

TEST(screen_proto, MainFrameShortFormByDeclaredLength) {
    msg_main_frame s;
    s.columns = 100;
    s.lines = 40;
    bytes shortp = written(s);
    shortp.push_back(13);
    ASSERT_EQ(shortp, (bytes{17, 100, 40, 13}));
    ScreenModel m;
    ASSERT_TRUE(decode(m, shortp).ok);
    EXPECT_FALSE(m.main_frame.with_position);
    EXPECT_EQ(m.main_frame.columns, 100);
    msg_main_frame l = s;
    l.with_position = true;
    l.x = 10;
    l.y = -1;
    l.show = 2;
    bytes longp = written(l);
    longp.push_back(13);
    ASSERT_TRUE(decode(m, longp).ok);
    EXPECT_TRUE(m.main_frame.with_position);
    EXPECT_EQ(m.main_frame.y, -1);
    EXPECT_EQ(m.main_frame.show, 2);
    // Message 18 forces the short form inside a longer packet.
    bytes forced = written(msg_declared_length{4});
    const bytes tail{17, 80, 25, 8, 0, 13};
    forced.insert(forced.end(), tail.begin(), tail.end());
    ASSERT_TRUE(decode(m, forced).ok);
    EXPECT_FALSE(m.main_frame.with_position);
    EXPECT_EQ(m.main_frame.columns, 80);
}

TEST(screen_proto, PollsWithAndWithoutTheEndCode) {
    ScreenModel m;
    ASSERT_TRUE(decode(m, bytes{}).ok);
    ASSERT_TRUE(decode(m, bytes{13}).ok);
    EXPECT_EQ(m.updates, 2);
    EXPECT_EQ(m.packets, 2);
}

// Characters that run past the model's last column are dropped, and leave
// the graphic cells of the next line alone.
TEST(screen_proto, CharactersPastTheLastColumnKeepGraphicCells) {
    ScreenModel m;
    msg_window_create c;
    c.window = 1;
    c.flags = 0x40;  // small graphic cells
    c.columns = 10;
    c.lines = 5;
    ASSERT_TRUE(decode(m, written(c)).ok);
    const bytes content{op_window_content, 1,  cs_position, 0,   1,   cs_attribute, 0xF0, 0x09, 0x11,
                        cs_attribute,      0,  cs_position, 255, 0,   cs_repeat,    2,    'x',  cs_end};
    ASSERT_TRUE(decode(m, content).ok);
    const model_window& w = m.windows[1];
    ASSERT_EQ(w.graphics.count(model_max_extent), 1u);  // column 0, line 1
    EXPECT_EQ(w.graphics.size(), 1u);
}

// A packet's content goes on from what the model holds for its window:
// the attribute extension and the graphic format of each window it names,
// with runs of characters and codes mixed.
TEST(screen_proto, ContentGoesOnFromTheModelInTheNextPacket) {
    ScreenModel m;
    msg_window_create text;
    text.window = 2;
    text.columns = 20;
    text.lines = 2;
    ASSERT_TRUE(decode(m, written(text)).ok);
    msg_window_create graphic;
    graphic.window = 1;
    graphic.flags = 0x40;  // small graphic cells
    graphic.columns = 10;
    graphic.lines = 5;
    ASSERT_TRUE(decode(m, written(graphic)).ok);
    // Attribute 5 with extension 0x10, then two characters.
    ASSERT_TRUE(decode(m, bytes{op_window_content, 2, cs_attribute, cs_extended_mark, 0x05, 0x10, 'A', 'B', cs_end}).ok);
    // The next packet: a one-byte attribute takes the extension kept in the
    // model; a run, a literal code, a repeat; then a graphic cell in the
    // other window.
    const bytes next{op_window_content, 2, cs_attribute, 0x06, 'C', 'D', 'E', cs_literal, 0x02, cs_repeat, 3, 'z', cs_end,
                     op_window_content, 1, cs_position, 0, 1, cs_attribute, 0xF0, 0x09, 0x11, cs_end};
    ASSERT_TRUE(decode(m, next).ok);
    const model_window& w = m.windows[2];
    const char want[] = "ABCDE\x02zzz";
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(w.cell(x, 0).ch, uint8_t(want[x])) << x;
        EXPECT_EQ(w.cell(x, 0).attr, x < 2 ? 0x1005 : 0x1006) << x;
    }
    EXPECT_EQ(w.cell(9, 0).ch, ' ');
    EXPECT_EQ(m.windows[1].graphics.size(), 1u);
    EXPECT_EQ(m.windows[1].graphics.count(model_max_extent), 1u);
}

TEST(screen_proto, BadPacketsAreDroppedWhole) {
    ScreenModel m;
    const bytes good{8, 0x10, 21, 0, 0, 'x', 0, 13};
    const bytes cases[] = {
        {8, 0x10, 6, 13},                         // unknown opcode
        {8, 0x10, 21, 0, 0, 'x'},                 // text without its end
        {8, 0x10, 31, 200, 'a', 4, 13},           // window out of range
        {8, 0x10, 37, 0, 'a', 'b'},               // stream without its end
        {8, 0x10, 13, 8, 0},                      // bytes behind the end
        {8, 0x10, 30, 1, 0, 255, 'x'},            // truncated description
        {8, 0x10, 33, 1, 1, 0},                   // truncated scroll values
    };
    for (const bytes& b : cases) {
        const decode_result r = decode(m, b);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(m.state, 0);  // nothing of the packet was applied
        EXPECT_TRUE(m.status_texts.empty());
    }
    ASSERT_TRUE(decode(m, good).ok);
    EXPECT_EQ(m.state, 0x10);
    EXPECT_EQ(m.status_texts.at(0), "x");
    // Random bytes never crash the reader.
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        bytes b(rng() % 64);
        for (uint8_t& x : b) x = uint8_t(rng() % 80);
        if (!b.empty() && rng() % 2) b[0] = message_defs[rng() % std::size(message_defs)].op;
        decode(m, b);
    }
}

TEST(input_items, LengthsAgreeWithTheQueue) {
    std::mt19937 rng(5);
    for (const item_def& d : item_defs) {
        for (int i = 0; i < 50; ++i) {
            uint16_t w[16] = {d.code};
            for (int k = 1; k < 16; ++k) w[k] = uint16_t(rng() % 40);
            if (d.tail == item_tail::two_lengths) w[d.length_at] = uint16_t((rng() % 20) << 8 | (rng() % 20));
            if (d.tail == item_tail::low_bytes) w[d.length_at] = uint16_t((rng() % 30) << 8 | (rng() % 60));
            const int mine = item_length(w, 16);
            EXPECT_EQ(queue_item_length(w, 16), mine) << d.name;
            EXPECT_GE(mine, d.fixed);
        }
    }
}

TEST(input_items, BuildersFillExactlyTheirLength) {
    for (const std::string& text : {std::string(), std::string("a"), std::string("ab"), std::string("abcde")}) {
        std::vector<uint16_t> items;
        item_command_text(items, text, 2, 1);
        EXPECT_EQ(item_length(items.data(), int(items.size())), int(items.size())) << text;
        items.clear();
        item_with_text(items, in_drop_text, {7, 0, 1, 2}, 2, text);
        EXPECT_EQ(item_length(items.data(), int(items.size())), int(items.size())) << text;
        EXPECT_EQ(items[2], text.size() + 1);  // the 0 travels
        items.clear();
        item_request_answer(items, 1, text, true);
        EXPECT_EQ(item_length(items.data(), int(items.size())), int(items.size())) << text;
        EXPECT_EQ(items[1] >> 8, 1);
    }
    // A 4-character command line needs no word for its 0, a 5-character one
    // carries it.
    std::vector<uint16_t> four, five;
    item_command_text(four, "abcd", 4, 1);
    item_command_text(five, "abcde", 5, 1);
    EXPECT_EQ(four.size(), 6u);
    EXPECT_EQ(five.size(), 7u);
    EXPECT_EQ(five.back(), uint16_t('e'));
}

}  // namespace
}  // namespace ksx::proto

// The shared screen side's driver: every message reaches the view through
// the host record, the rules of the screen as a whole, and the driver's own
// operations and fatal cases.
#include <gtest/gtest.h>

#include <cstring>

#include "proto/input_items.h"
#include "support/screen_host_double.h"
#include "ui/common/host_drivers.h"
#include "ui/common/screen_driver.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;
using namespace proto;

bytes written(const message& m) {
    uint8_t buf[4096];
    packet_writer w(buf, sizeof buf);
    std::visit(
        [&](const auto& x) {
            if constexpr (requires { write(w, x); }) write(w, x);
        },
        m);
    return bytes(buf, buf + w.pos);
}

bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A driver request {length, op, operands} and a reply area.
struct request {
    bytes req;
    uint8_t rep[2 + 1024] = {};
    driver_reply reply{rep, 1024};
    request(uint8_t op, const bytes& operands, size_t capacity = 1024) {
        req = {uint8_t(operands.size() + 1), uint8_t((operands.size() + 1) >> 8), op};
        req.insert(req.end(), operands.begin(), operands.end());
        reply.capacity = capacity;
    }
    driver_request get() const { return driver_request{req.data()}; }
};

void run(gui_side& s, uint8_t op, const bytes& operands) {
    request r(op, operands);
    gui_screen_driver(s, r.get(), r.reply);
}

void packet(gui_side& s, const bytes& messages) { run(s, screen_packet_op, messages); }

struct opcode_case {
    message m;
    std::string seen;
};

TEST(screen_driver_test, EveryMessageReachesTheView) {
    msg_window_create create;
    create.window = 5;
    create.title = "B::List";
    msg_editor editor;
    editor.window = 7;
    editor.kind = editor_close;
    msg_panel_controls controls;
    controls.window = 9;
    controls.controls = {{1, 10, 2, 0, 0, "OK"}};
    msg_panel_states states;
    states.window = 9;
    states.states = {{2, 1, 1, 0, 0, 0, ""}};
    msg_progress progress;
    progress.none = false;
    progress.value = progress_value(30);
    msg_status layout;
    layout.field = status_layout_field;
    layout.widths = {255, 10};
    msg_colour_table colours;
    colours.window = 10;
    const opcode_case cases[] = {
        {msg_menu{{1, 2, 3}}, "menu 0"},
        {msg_status{3, 7, "ab", {}}, "status 3"},
        {layout, "status 255"},
        {msg_dialog_request{}, "dialog"},
        {create, "window_created 5"},
        {msg_softkeys{{{0, "one"}, {0x81, "two"}}}, "softkeys -1 2"},
        {msg_scroll{6, false, 0, 0x81, 0, 0, 0}, "window_part 6 0"},
        {msg_header{6, 3, 2, 1}, "window_part 6 1"},
        {msg_window_destroy{6}, "window_destroyed 6"},
        {msg_command_line{command_prompt | command_text, "B::", "x", 0}, "command_line 3"},
        {msg_repaint{}, "screen 5"},
        {msg_button_bar{6, {{0, 1, 2, "b"}}}, "window_part 6 2"},
        {editor, "editor 7 " + std::to_string(editor_close)},
        {msg_edit_field{8, 1, 2, 3, 4, "abc"}, "window_part 8 3"},
        {msg_focus_capture{}, "command_line 16"},
        {msg_caption{6, caption_text_flag | 1, "caption"}, "window_part 6 4"},
        {msg_local_softkeys{6, {{0x20, "local"}}}, "softkeys 6 1"},
        {msg_clipboard{"clip"}, "clipboard 0"},
        {msg_show{6, show_raise, 0, 0}, "window_part 6 5"},
        {msg_page_list{{{2, "P1"}}}, "menu 2"},
        {controls, "window_part 9 6"},
        {states, "window_part 9 7"},
        {msg_drag_text{3, "drag"}, "drag 3 drag"},
        {msg_toolbar{{9, 8}}, "menu 1"},
        {msg_bars_shown{1, 0}, "screen 3"},
        {msg_clipboard_read{1}, "clipboard 2"},
        {msg_winhelp{0x101, "help.hlp", "topic"}, "log no system help viewer here: help.hlp"},
        {msg_main_caption{"notice"}, "screen 2"},
        {msg_help_pick{}, "busy 0 cursor 2"},
        {msg_popup_owner{0xA1B2C3D4}, "menu 4"},
        {msg_clipboard_put{1, "more"}, "clipboard 1"},
        {msg_attention{}, "screen 4"},
        {progress, "status -1"},
        {msg_tab_marks{6, {3, 255}}, "window_part 6 8"},
        {msg_viewer_dde{"dde"}, "log no DDE here: dde"},
        {msg_tab_size{4}, "screen 6"},
        {msg_history{{"first"}}, "menu 3"},
        {colours, "window_part 10 9"},
        {msg_edit_state{6, 1, 2, 3, 4, 5, "tip"}, "window_part 6 10"},
        {msg_char_display{3}, "screen 7"},
        {msg_help_request{{'f', 0, 't', 0}}, "log help viewer request 70: f"},
        {msg_help_request_at{{1, 2, 3, 'f', 0}}, "log help viewer request 71: ...f"},
        {msg_help_pair{"title", "text"}, "screen 8"},
        {viewer_start("manual.pdf", "/sys/"), "log help viewer request 73: manual.pdf"},
        {msg_help_print{{'p', 0}}, "log help viewer request 74: p"},
        {msg_help_find{{'q', 0}}, "log help viewer request 75: q"},
        {msg_message_plain{"plain"}, "message 0 plain"},
        {msg_message_marked{"marked"}, "message 1 marked"},
    };
    for (const opcode_case& c : cases) {
        recorded_side t;
        t.r.frame.minimised = true;  // so that 60 flashes the frame
        const uint8_t op = message_op(c.m);
        SCOPED_TRACE(int(op));
        const message_def* def = message_find(op);
        ASSERT_NE(def, nullptr);
        bytes p = written(c.m);
        // A continuing message is followed by 8, which must be reached.
        const bool continues = def->kind == chain::continues;
        if (continues) p = cat(p, written(msg_state{0x10}));
        packet(t.s, p);
        EXPECT_TRUE(t.r.saw(c.seen)) << (t.r.log.empty() ? "(nothing)" : t.r.log.front());
        if (continues) {
            ASSERT_FALSE(t.r.log.empty());
            EXPECT_EQ(t.r.log.back(), "busy 1 cursor 1");
        }
        EXPECT_EQ(t.s.model.packets, 1);
        EXPECT_TRUE(t.r.boxes.empty());
    }
}

TEST(screen_driver_test, ContentStreamsAndTheRoot) {
    recorded_side t;
    // 31: window 5, position 3,1, "AB"; 37: the message line; 5: the root.
    packet(t.s, {op_window_content, 5, cs_position, 3, 1, 'A', 'B', cs_end, op_message_line, 0, 'h', 'i', cs_end,
                 op_root_paint, 'r', cs_end});
    EXPECT_TRUE(t.r.saw("window_changed 5 3,1-5,2"));
    EXPECT_TRUE(t.r.saw("message_line"));
    EXPECT_EQ(t.s.model.windows[5].cell(4, 1).ch, 'B');
    EXPECT_EQ(cells_text(t.s.model.message), "hi");
    EXPECT_EQ(t.s.model.root.cell(0, 0).ch, 'r');
    // The first root paint draws the logo; the 960 × 800 client holds 75 × 25
    // normal cells.
    EXPECT_TRUE(t.r.saw("screen 1"));
    EXPECT_TRUE(t.s.logo_shown);
    EXPECT_FALSE(t.s.root_small_cells);
    t.r.log.clear();
    t.r.frame.client_width = 74 * 8;
    packet(t.s, {op_root_paint, 'r', cs_end});
    EXPECT_FALSE(t.r.saw("screen 1"));
    EXPECT_TRUE(t.s.root_small_cells);
    // The cells each root paint wrote: the view repaints only those.
    EXPECT_EQ(t.s.root_dirty, (cell_rect{1, 0, 2, 1}));  // after 'r' at 0,0 the cursor is at column 1
    packet(t.s, {op_root_paint, cs_position, 10, 4, 'x', 'y', 'z', cs_position, 2, 6, 'w', cs_end});
    EXPECT_EQ(t.s.root_dirty, (cell_rect{2, 4, 13, 7}));
}

// The side keeps its reading context from packet to packet; each packet
// still reads a window's content from the model as it stands then: after the
// window was destroyed, a short attribute takes the extension 0, not the one
// an earlier packet set.
TEST(screen_driver_test, EachPacketReadsFromTheModelAsItStands) {
    recorded_side t;
    packet(t.s, {op_window_content, 5, cs_attribute, cs_extended_mark, 0x07, 0x02, 'A', cs_end});
    EXPECT_EQ(t.s.model.windows[5].cell(0, 0).attr, 0x0207);
    packet(t.s, {op_window_content, 5, cs_attribute, 0x05, 'B', cs_end});
    EXPECT_EQ(t.s.model.windows[5].cell(1, 0).attr, 0x0205);  // the extension goes on
    packet(t.s, {op_window_destroy, 5});
    packet(t.s, {op_window_content, 5, cs_attribute, 0x05, 'C', cs_end});
    EXPECT_EQ(t.s.model.windows[5].cell(0, 0).ch, 'C');
    EXPECT_EQ(t.s.model.windows[5].cell(0, 0).attr, 0x0005);
    // The message line likewise, from the model's message cursor.
    packet(t.s, {op_message_line, 0, cs_attribute, cs_extended_mark, 0x01, 0x03, 'x', cs_end});
    EXPECT_EQ(t.s.model.message.at(0).attr, 0x0301);
    packet(t.s, {op_message_line, 0, cs_attribute, 0x02, 'y', cs_end});
    EXPECT_EQ(t.s.model.message.at(0).attr, 0x0302);
    EXPECT_EQ(t.s.dropped_packets, 0);
}

// A packet of one message line and the end of the update (what every PRINT
// sends) is read and applied without the list of records: the model must
// change as the list reader changes it, packet by packet from the model and
// the kept pieces as they stand, with the same view calls; any other shape
// goes through the list.
TEST(screen_driver_test, ALoneMessageLineChangesWhatTheListWould) {
    const bytes lines[] = {
        {op_message_line, 0, cs_attribute, 0x07, 'l', 'i', 'n', 'e', cs_end},
        {op_message_line, 0, 'h', 'i', cs_end},
        {op_message_line, 0, cs_attribute, 0x02, 'a', cs_position, 5, 0, cs_repeat, 3, 'x', cs_attribute,
         cs_extended_mark, 0x03, 0x01, 'b', cs_end},
        {op_message_line, 0, cs_attribute, 0x04, 'c', cs_end},  // the extension of the line before
        {op_message_line, 0, cs_end},
        {op_message_line, 0, cs_literal, 2, 'z', cs_repeat, 2, 'y', cs_end},
        {op_message_line, 0, 'a', 'b'},  // cut short: dropped whole
        {op_message_line, 0, cs_position, 1, 0, 'q', cs_end},
        {op_message_line, 0, cs_attribute, 0x07, 'l', 'i', 'n', 'e', ' ', '1', cs_end},
    };
    // The same lines, then the end of the update, or something more.
    const bytes tails[] = {{op_end_update}, {op_end_continued}, {op_state, 0x10, op_end_update}, {op_end_update, op_end_update}, {}};
    for (const bytes& tail : tails) {
        SCOPED_TRACE(::testing::PrintToString(tail));
        recorded_side t;
        ScreenModel list;
        int dropped = 0;
        for (const bytes& line : lines) {
            SCOPED_TRACE(::testing::PrintToString(line));
            const bytes p = cat(line, tail);
            t.r.log.clear();
            const bool ok = screen_decode(list, p.data(), p.size()).ok;
            packet(t.s, p);
            dropped += ok ? 0 : 1;
            EXPECT_EQ(t.s.dropped_packets, dropped);
            EXPECT_EQ(t.s.model.message, list.message);
            EXPECT_EQ(t.s.model.message_cursor.column, list.message_cursor.column);
            EXPECT_EQ(t.s.model.message_cursor.attr, list.message_cursor.attr);
            EXPECT_EQ(t.s.model.message_cursor.extension, list.message_cursor.extension);
            EXPECT_EQ(t.s.model.updates, list.updates);
            EXPECT_EQ(t.s.model.packets, list.packets);
            EXPECT_EQ(t.s.model.state, list.state);
            EXPECT_EQ(t.r.saw("message_line"), ok);
            if (ok) {
                EXPECT_EQ(t.s.link_wait_service, tail.size() > 0 && tail.back() == op_end_update);
            }
        }
    }
}

TEST(screen_driver_test, MainFramePlacement) {
    recorded_side t;
    // Long form: 100 × 40 cells of 8 × 16 plus the frame's 20 × 40 around the
    // client, at -3, 200, maximised.
    msg_main_frame f;
    f.columns = 100;
    f.lines = 40;
    f.with_position = true;
    f.x = -3;
    f.y = 200;
    f.show = 2;
    packet(t.s, written(f));
    EXPECT_TRUE(t.r.saw("frame_place -3,200 820x680 show 2"));
    // Short form by the declared length: 18 sets it to 4, then 8 is reached.
    packet(t.s, {op_declared_length, 0, 4, 0, op_main_frame, 80, 25, op_state, 0});
    EXPECT_TRUE(t.r.saw("frame_place 10,20 660x440 show 0"));
    EXPECT_EQ(t.r.log.back(), "busy 0 cursor 0");
    // 255 keeps the size, 0xFFFF the position.
    packet(t.s, {op_main_frame, 255, 255, 0xFF, 0xFF, 0xFF, 0xFF, 1});
    EXPECT_TRUE(t.r.saw("frame_place 10,20 980x840 show 1"));
    // Independent windows: less the menu bar, never below the minimal height.
    ASSERT_TRUE(screen_setting(t.s.settings, "MWI").ok);
    packet(t.s, {op_main_frame, 80, 25});
    EXPECT_TRUE(t.r.saw("frame_place 10,20 660x420 show 0"));
    packet(t.s, {op_main_frame, 80, 1});
    EXPECT_TRUE(t.r.saw("frame_place 10,20 660x60 show 0"));
}

TEST(screen_driver_test, SoftkeyLabels) {
    recorded_side t;
    // Default labels are 6 pixels a character, softkeys 63 wide: "ABCDEFGHIJK"
    // (66) needs the small font, which is no narrower here: the smallest.
    packet(t.s, written(msg_softkeys{{{0, "R&D"}, {0x80 | 12, "Bold"}, {0, "ABCDEFGHIJK"}, {0, "ABCDEFGHIJ"}}}));
    EXPECT_EQ(t.s.softkey_count, 4);
    EXPECT_EQ(t.s.softkeys[0].shown, "R&&D");  // a button shows "&&" as '&'
    EXPECT_EQ(t.s.softkeys[0].font, label_font::normal);
    EXPECT_TRUE(t.s.softkeys[1].disabled);
    EXPECT_EQ(t.s.softkeys[1].font, label_font::bold);
    EXPECT_EQ(t.s.softkeys[2].flags, sk_smallest);
    EXPECT_EQ(t.s.softkeys[2].font, label_font::smallest);
    EXPECT_EQ(t.s.softkeys[3].flags, 0);  // 60 pixels fit
    // The flags are remembered: enabled again, normal font.
    packet(t.s, written(msg_softkeys{{{0, "R&D"}, {0, "Bold"}}}));
    EXPECT_FALSE(t.s.softkeys[1].disabled);
    EXPECT_EQ(t.s.softkeys[1].font, label_font::normal);
    // More than 50 labels: the first 50 are shown.
    msg_softkeys many;
    for (int i = 0; i < 55; ++i) many.labels.push_back({0, "k" + std::to_string(i)});
    packet(t.s, written(many));
    EXPECT_EQ(t.s.softkeys[49].shown, "k49");
}

TEST(screen_driver_test, LayoutReport) {
    recorded_side t;
    t.r.windows = {{256 + 3, 5, 6}, {0, 1, 1}, {256 + 7, -2, 40}};
    packet(t.s, {op_layout_report});
    ASSERT_EQ(t.r.delivered.size(), 1u);
    EXPECT_EQ(t.r.delivered[0], (std::vector<uint16_t>{in_window_layout, 2, 3, 0, 5, 6, 0, 0, 0, 0, 7, 0, 0xFFFE,
                                                       40, 0, 0, 0, 0}));
    // Independent windows: the main window's placement follows.
    ASSERT_TRUE(screen_setting(t.s.settings, "MWI").ok);
    t.r.delivered.clear();
    packet(t.s, {op_layout_report});
    ASSERT_EQ(t.r.delivered.size(), 2u);
    EXPECT_EQ(t.r.delivered[1], (std::vector<uint16_t>{in_frame_layout, 0, 10, 20, 960, 820}));
}

TEST(screen_driver_test, LinkWaitFlagAndEmptyPacket) {
    recorded_side t;
    request r(screen_packet_op, {});
    r.rep[0] = 9;
    gui_screen_driver(t.s, r.get(), r.reply);
    EXPECT_TRUE(t.s.link_wait_service);
    EXPECT_EQ(r.reply.length(), 0);
    packet(t.s, {op_end_continued});
    EXPECT_FALSE(t.s.link_wait_service);
    packet(t.s, {op_end_update});
    EXPECT_TRUE(t.s.link_wait_service);
}

TEST(screen_driver_test, MessageTextsLeaveTheReply) {
    recorded_side t;
    request r(screen_packet_op, written(msg_message_plain{"x"}));
    r.rep[0] = 6;
    gui_screen_driver(t.s, r.get(), r.reply);
    EXPECT_EQ(r.reply.length(), 6);
    EXPECT_TRUE(t.s.update_ack);
    request q(screen_packet_op, written(msg_window_destroy{3}));
    q.rep[0] = 6;
    gui_screen_driver(t.s, q.get(), q.reply);
    EXPECT_EQ(q.reply.length(), 0);
}

TEST(screen_driver_test, TruncatedPacketIsDroppedWhole) {
    recorded_side t;
    packet(t.s, {op_state, 0x10, op_window_destroy});
    EXPECT_EQ(t.s.dropped_packets, 1);
    EXPECT_FALSE(t.s.busy);  // nothing of it was applied
    ASSERT_FALSE(t.r.log.empty());
    EXPECT_EQ(t.r.log.back().rfind("dropped ", 0), 0u);
    EXPECT_TRUE(t.r.exits.empty());
}

TEST(screen_driver_test, UnknownOpcodeEndsTheProcess) {
    recorded_side t;
    EXPECT_THROW(packet(t.s, {op_state, 0x10, 3}), exited);
    ASSERT_EQ(t.r.boxes.size(), 1u);
    EXPECT_EQ(t.r.boxes[0].text, "Software Incompatibility,\nPlease reset ICE and try again.");
    EXPECT_TRUE(t.r.saw("drivers closed"));
    EXPECT_EQ(t.r.exits, std::vector<int>{0});
}

TEST(screen_driver_test, WaitInsideAPacket) {
    recorded_side t;
    t.s.gui.dispatch_state = dispatch_core_waits;
    // A window procedure that waits for messages while the packet runs.
    t.r.on_window_created = [](gui_side& s) { s.gui.dispatch_state = dispatch_core_runs; };
    msg_window_create c;
    c.window = 2;
    packet(t.s, written(c));
    ASSERT_EQ(t.r.boxes.size(), 1u);
    EXPECT_EQ(t.r.boxes[0].text, "Fatal Dispatch Error #463");
    EXPECT_EQ(t.s.gui.dispatch_state, dispatch_core_waits);  // restored
    // Without the wait: no box, state restored.
    t.r.on_window_created = nullptr;
    packet(t.s, written(c));
    EXPECT_EQ(t.r.boxes.size(), 1u);
}

TEST(screen_driver_test, DriverOperations) {
    recorded_side t;
    // 2: settings; a bad one answers the column and "syntax error".
    request bad(drv_op_config, {'F', 'O', 'N', 'T', '=', 0});
    gui_screen_driver(t.s, bad.get(), bad.reply);
    ASSERT_EQ(bad.reply.length(), 32);
    EXPECT_EQ(bad.rep[2] | bad.rep[3] << 8, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(bad.rep + 4), "syntax error");
    run(t.s, drv_op_config, {'H', 'E', 'A', 'D', 'E', 'R', '=', 'x', 0});
    EXPECT_EQ(t.s.settings.header, "x");
    EXPECT_FALSE(t.r.saw("screen 2"));  // no frame yet
    t.s.frame_exists = true;
    run(t.s, drv_op_config, {'H', 'E', 'A', 'D', 'E', 'R', '=', 'y', 0});
    EXPECT_TRUE(t.r.saw("screen 2"));
    run(t.s, drv_op_config, {'P', 'A', 'L', 'E', 'T', 'T', 'E', 0});
    EXPECT_TRUE(t.r.saw("screen 9"));  // resolved again, brushes rebuilt
    // 3: the description, 370 bytes; 372 with the Japanese language.
    t.r.fonts.normal = t.r.fonts.small = t.r.fonts.px16 = cell_size{8, 16};
    request d(drv_op_info, {1});
    gui_screen_driver(t.s, d.get(), d.reply);
    ASSERT_EQ(d.reply.length(), 370);
    EXPECT_EQ(d.rep[2 + 1], 71);
    EXPECT_EQ(d.rep[2 + 64], 120);
    run(t.s, drv_op_config, {'L', 'A', 'N', 'G', 'U', 'A', 'G', 'E', '=', 'J', 'P', 0});
    request dj(drv_op_info, {1});
    gui_screen_driver(t.s, dj.get(), dj.reply);
    ASSERT_EQ(dj.reply.length(), 372);
    EXPECT_STREQ(reinterpret_cast<const char*>(dj.rep + 2 + 369), "JP");
    // No room for the reply: "#858", nothing done.
    request tight(drv_op_info, {1}, 100);
    tight.rep[0] = 5;
    gui_screen_driver(t.s, tight.get(), tight.reply);
    EXPECT_EQ(tight.reply.length(), 5);
    ASSERT_FALSE(t.r.boxes.empty());
    EXPECT_EQ(t.r.boxes.back().text, "Fatal dispatch error #858");
}

TEST(host_drivers_test, Records) {
    recorded_side t;
    request info(drv_op_info, {1});
    uint32_t state = 0;
    gui_info_driver(info.get(), info.reply, state);
    ASSERT_EQ(info.reply.length(), 120);
    const uint8_t* i = info.rep + 2;
    EXPECT_EQ(i[0], 0x21);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(i + 3), 12), "WINDOWS KEYB");
    EXPECT_EQ(i[97], 1);
    EXPECT_EQ(i[103], 1);
    EXPECT_EQ(i[104], 0);
    request other(5, {});
    gui_info_driver(other.get(), other.reply, state);
    EXPECT_EQ(other.reply.length(), 0);

    request sound(drv_op_info, {1});
    gui_sound_driver(t.s, sound.get(), sound.reply);
    ASSERT_EQ(sound.reply.length(), 113);
    const uint8_t* snd = sound.rep + 2;
    EXPECT_EQ(snd[0], 0x20);
    EXPECT_EQ(snd[2], 0x11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(snd + 3), 12), "WINDOWS Bell");
    EXPECT_EQ(snd[88], 3);
    EXPECT_EQ(snd[112], 0);
    request beep(sound_op_beep, {13});
    gui_sound_driver(t.s, beep.get(), beep.reply);
    EXPECT_TRUE(t.r.saw("beep"));
    EXPECT_EQ(beep.reply.length(), 0);
    request null(drv_op_info, {1});
    gui_null_driver(null.get(), null.reply, state);
    EXPECT_EQ(null.reply.length(), 0);
}

}  // namespace
}  // namespace ksx::test

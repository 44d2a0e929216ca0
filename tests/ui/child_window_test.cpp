// The rules of the core's windows as desktop windows, the clipboard and
// drops, and the Edit menu's find and replace, without a toolkit: the
// numbers and events every view shares.
#include <gtest/gtest.h>

#include "proto/input_items.h"
#include "proto/screen_decode.h"
#include "support/screen_host_double.h"
#include "ui/common/child_window.h"
#include "ui/common/clip_drop.h"
#include "ui/common/edit_find.h"
#include "ui/common/screen_driver.h"

namespace ksx::test {
namespace {

using words = std::vector<uint16_t>;

// One screen message as the core writes it, run as a packet of its own.
template <class M>
void run_message(gui_side& s, const M& m) {
    // The scratch buffer bounds a message at 4096 bytes. Only the w.pos bytes really written are
    // handed on, so the decoder sees the packet end where the message ends.
    uint8_t buf[4096];
    packet_writer w(buf, sizeof buf);
    proto::write(w, m);
    gui_screen_packet(s, buf, w.pos, nullptr);
}

// Each test gets a fresh recorded side whose state is set to dispatch_core_waits before the body
// runs. Events the rules send collect in t.r.delivered, and the tests compare them word for word.
struct child_rules_test : ::testing::Test {
    recorded_side t;
    void SetUp() override { t.s.gui.dispatch_state = dispatch_core_waits; }
    // Swapping empties the recorder, so a call returns just the events since the previous take().
    // A test that leaves events untaken would see them in its next comparison.
    std::vector<words> take() {
        std::vector<words> out;
        out.swap(t.r.delivered);
        return out;
    }
};

// The shared starting message: 40 × 10 cells of 8 × 16 pixels, which is the 320 × 160 the size
// checks start from. The flags choose the class, 0x08 for text and 0x10 for an editor. The tab in
// the title is there to be replaced by a blank.
proto::msg_window_create text_window(uint8_t index, uint16_t flags = 0x08) {
    proto::msg_window_create m;
    m.window = index;
    m.flags = flags;
    m.scroll = 3;
    m.cell_w = 8;
    m.cell_h = 16;
    m.columns = 40;
    m.lines = 10;
    m.title = "a\tb";
    return m;
}

TEST_F(child_rules_test, ClassesAndOuterSize) {
    child_desc d;
    ASSERT_TRUE(child_desc_of(text_window(3), true, d));
    EXPECT_EQ(d.cls, child_class::text);
    EXPECT_FALSE(d.top_level);
    EXPECT_EQ(d.title, "a b");
    child_metrics m;
    // 40 × 8 + frame 2 × 4 + client edge 2 × 2 + vertical bar 16.
    EXPECT_EQ(child_outer_size(d, m), (pixel_size{320 + 8 + 4 + 16, 160 + 8 + 22 + 4 + 16}));
    ASSERT_TRUE(child_desc_of(text_window(3, 0x10), true, d));
    EXPECT_EQ(d.cls, child_class::editor);
    EXPECT_EQ(d.scroll, sf_hbar | sf_vbar);
    // Flag 0x1000 makes the window top-level even though the second argument is true. The next
    // case gets the same result without that flag, by passing false.
    ASSERT_TRUE(child_desc_of(text_window(3, 0x1008), true, d));
    EXPECT_TRUE(d.top_level);
    ASSERT_TRUE(child_desc_of(text_window(3, 0x08), false, d));
    EXPECT_TRUE(d.top_level);
    // With neither 0x08 nor 0x10 set the window is a dialog, and its cell height becomes 20
    // although the message says 16.
    ASSERT_TRUE(child_desc_of(text_window(3, 0), true, d));
    EXPECT_EQ(d.cls, child_class::dialog);
    EXPECT_EQ(d.cell, (cell_size{8, 20}));
    // A sub-dialog strip: lines × line height + 2 borders + 1.
    proto::msg_window_create sub = text_window(3, 0x0C);
    // Two header lines of 16 pixels give 32, two borders of 3 give 6, and one more pixel makes 39.
    sub.header_height = 2;
    ASSERT_TRUE(child_desc_of(sub, true, d));
    EXPECT_EQ(child_sub_dialog_height(d, m), 32 + 6 + 1);
    // Index 128 is refused by the return value, so a caller has to test the result before using
    // the descriptor.
    EXPECT_FALSE(child_desc_of(text_window(128), true, d));
}

// The icon byte of message 30: 1-89 a built-in window icon by number
// (DUMP first, VARDUMP last), 255 the text that follows, others none.
TEST_F(child_rules_test, WindowIconTexts) {
    struct row {
        uint8_t icon;
        const char* text;
        const char* want;
    };
    // The rows sit on the edges of the ranges: 1 and 89 still name an icon, while 0 and 90 give an
    // empty text. With 255 the text passes through unchanged, also when it is empty.
    const row rows[] = {
        {1, "", ":DUMP"},   {26, "", ":HELPW"}, {89, "", ":VARDUMP"}, {90, "", ""},
        {0, "", ""},        {255, ":STOP", ":STOP"}, {255, "R,RR", "R,RR"}, {255, "", ""},
    };
    for (const row& r : rows) {
        proto::msg_window_create m = text_window(3);
        m.icon = r.icon;
        m.icon_text = r.text;
        child_desc d;
        ASSERT_TRUE(child_desc_of(m, true, d));
        // The cast makes a failure print the icon as a number, since a uint8_t would be streamed
        // as a character.
        EXPECT_EQ(child_icon_text(d), r.want) << int(r.icon);
    }
}

TEST_F(child_rules_test, CascadeResetsPastFiveHundredAndCentres) {
    child_desc d;
    ASSERT_TRUE(child_desc_of(text_window(1), true, d));
    // The offset lives in this state and carries over from one placement to the next, so the order
    // of the calls below decides the expected coordinates.
    cascade_state c;
    const area_rect area{0, 0, 2000, 2000};
    const pixel_size outer{300, 200};
    std::vector<area_rect> got;
    // Window i takes x = 20·i and y = (20·i + 10) modulo 100 until the reset. Window 5, for
    // example, gets x 100 and y 110, which wraps to 10.
    for (int i = 0; i < 28; ++i) got.push_back(child_place(c, d, outer, area, true, {}, {2000, 2000}));
    // Two coordinates a window, 10 apart; y is the offset modulo 100.
    EXPECT_EQ(got[0], (area_rect{0, 10, 300, 200}));
    EXPECT_EQ(got[1], (area_rect{20, 30, 300, 200}));
    EXPECT_EQ(got[5], (area_rect{100, 10, 300, 200}));
    // The offset passes 500 at window 25 (x 500, y from 510 → reset).
    EXPECT_EQ(got[25], (area_rect{500, 0, 300, 200}));
    // The reset gave window 25 its y of 0, so the next two steps, 10 and 20, become the x and y of
    // window 26.
    EXPECT_EQ(got[26], (area_rect{10, 20, 300, 200}));
    // Not fitting resets too.
    c.offset = 90;
    // An x of 90 plus the width of 1950 would end at 2040, past the area's 2000, so x falls back
    // to 0.
    EXPECT_EQ(child_place(c, d, {1950, 200}, area, true, {}, {2000, 2000}).x, 0);
    // Outside MDI: beside the frame in the left half, below it in the top third.
    c.offset = 0;
    // The frame starts at x 100 and ends at y 50 + 300 = 350. The new window keeps that x with an
    // offset of 0, and its y is the offset 10 plus 350 plus a gap of 30.
    const area_rect r = child_place(c, d, outer, {0, 0, 1920, 1080}, false, {100, 50, 800, 300}, {1920, 1080});
    EXPECT_EQ(r, (area_rect{100, 10 + 350 + 30, 300, 200}));
    // Centred (0x80), and larger than the area: the area's size at 0.
    ASSERT_TRUE(child_desc_of(text_window(1, 0x88), true, d));
    // Centring halves the space left over: (1000 - 300) / 2 = 350 and (800 - 200) / 2 = 300.
    EXPECT_EQ(child_place(c, d, outer, {0, 0, 1000, 800}, true, {}, {}), (area_rect{350, 300, 300, 200}));
    // Each direction is handled for itself: the width of 1200 is cut to 1000 at x 0, while the
    // height still fits and stays centred at 300.
    EXPECT_EQ(child_place(c, d, {1200, 200}, {0, 0, 1000, 800}, true, {}, {}), (area_rect{0, 300, 1000, 200}));
    // A given coordinate is kept.
    proto::msg_window_create given = text_window(1);
    given.position = 1;
    given.x = 77;
    ASSERT_TRUE(child_desc_of(given, true, d));
    EXPECT_EQ(child_place(c, d, outer, area, true, {}, {}).x, 77);
}

TEST_F(child_rules_test, LayoutOfTheParts) {
    child_layout_in in;
    in.client = {400, 300};
    in.button_bar_h = 20;
    in.scroll = sf_hbar | sf_vbar | sf_hbuttons;
    in.hscale = true;
    in.header_w = 24;
    const child_metrics m;
    // The button bar takes the top 20 pixels, the bottom strip starts at 300 - 16 = 284 and the
    // vertical bar at 400 - 16 = 384. The strip fills from the left: scale 24, split handle 8,
    // page buttons from 32, drag handle at 48, and the scroll bar from 80 up to 384.
    const child_layout_out o = child_layout(in, m);
    EXPECT_EQ(o.button_bar, (area_rect{0, 0, 400, 20}));
    EXPECT_EQ(o.hscale, (area_rect{0, 284, 24, 16}));
    EXPECT_EQ(o.hsplit, (area_rect{24, 284, 8, 16}));
    EXPECT_EQ(o.hpage_less, (area_rect{32, 284, 16, 16}));
    EXPECT_EQ(o.hdrag.x, 48);
    EXPECT_EQ(o.hscroll, (area_rect{80, 284, 384 - 80, 16}));
    // The vertical bar's height is 300 less the button bar's 20 and the bottom strip's 16, so 264,
    // the same as the data area's.
    EXPECT_EQ(o.vscroll, (area_rect{384, 20, 16, 264}));
    EXPECT_EQ(o.size_box, (area_rect{384, 284, 16, 16}));
    EXPECT_EQ(o.data, (area_rect{0, 20, 384, 264}));
    // A scale is at least the split handle's size.
    in.header_w = 0;
    EXPECT_EQ(child_layout(in, m).hscale.width, 8);
}

TEST_F(child_rules_test, SizingEndsOnCells) {
    const cell_size cell{8, 16};
    // The fixed extra comes off first and the rest goes to the nearest whole cell: 103 - 16 = 87
    // is nearest to 11 cells or 88, and 70 - 20 = 50 is nearest to 3 cells or 48.
    EXPECT_EQ(child_snap({103, 70}, {16, 20}, cell), (pixel_size{16 + 88, 20 + 48}));
    EXPECT_EQ(child_snap({101, 30}, {16, 20}, cell), (pixel_size{16 + 88, 20 + 16}));
    // Here a started cell counts as a whole one: 81 pixels of width need 11 cells of 8, and 33
    // pixels of height need 3 of 16.
    EXPECT_EQ(cells_of({81, 33}, cell), (pixel_size{11, 3}));
    EXPECT_EQ(repaint_cells({9, 17, 8, 16}, cell), (cell_span{1, 1, 3, 3}));
}

TEST_F(child_rules_test, KeysAndMouse) {
    struct row {
        child_key k;
        bool ctrl;
        uint16_t code;
    };
    for (const row& r : {row{child_key::home, true, 120}, row{child_key::home, false, 116}, row{child_key::end, true, 114},
                         row{child_key::page_up, false, 104}, row{child_key::down, true, 98}, row{child_key::right, false, 81}})
        EXPECT_EQ(child_key_action(r.k, r.ctrl, false, 0, 0x08, false, false), (key_action{key_effect::scroll, r.code}));
    // Escape: help-pick first, then closing unless left to the window.
    EXPECT_EQ(child_key_action(child_key::escape, false, false, 27, 0x08, true, false).effect, key_effect::leave_help);
    EXPECT_EQ(child_key_action(child_key::escape, false, false, 27, 0x08, false, false).effect, key_effect::close);
    // Flag 0x2000 leaves Escape to the window. The next case keeps the closing flags but gets the
    // same result through the last argument.
    EXPECT_EQ(child_key_action(child_key::escape, false, false, 27, 0x2008, false, false).effect, key_effect::none);
    EXPECT_EQ(child_key_action(child_key::escape, false, false, 27, 0x08, false, true).effect, key_effect::none);
    EXPECT_EQ(child_key_action(child_key::del, false, false, 0, 0x08, false, false), (key_action{key_effect::input, 18}));
    EXPECT_EQ(child_key_action(child_key::pause, false, false, 0, 0x08, false, false).effect, key_effect::focus_command);
    // Characters: to the core with 0x100, else typed into the command line.
    EXPECT_EQ(child_key_action(child_key::other, false, false, 'a', 0x108, false, false),
              (key_action{key_effect::input, 0x161}));
    // Without flag 0x100 the plain character is kept for the command line. With it, as above, the
    // code is 0x100 plus the character, so 'a' (0x61) becomes 0x161.
    EXPECT_EQ(child_key_action(child_key::other, false, false, 'a', 0x08, false, false),
              (key_action{key_effect::type_command, 'a'}));
    EXPECT_EQ(child_key_action(child_key::enter, false, false, 0, 0x08, false, false).effect, key_effect::type_command);
    EXPECT_EQ(child_key_action(child_key::other, false, true, 'a', 0x08, false, false).effect, key_effect::none);
    // A control character such as Ctrl+C, which arrives as 3, must not end up as typed text in the
    // command line.
    EXPECT_EQ(child_key_action(child_key::other, true, false, 3, 0x08, false, false).effect, key_effect::none);
    // Mouse codes.
    EXPECT_EQ(data_mouse_code(mouse_button::left, mouse_kind::press, false), 2);
    EXPECT_EQ(data_mouse_code(mouse_button::left, mouse_kind::press, true), 21);
    EXPECT_EQ(data_mouse_code(mouse_button::right, mouse_kind::press, false), 5);
    EXPECT_EQ(data_mouse_code(mouse_button::right, mouse_kind::release, false), 1);
    EXPECT_EQ(data_mouse_code(mouse_button::middle, mouse_kind::double_click, false), 15);
    EXPECT_EQ(bar_scroll_code(true, bar_action::thumb_track), 49);
    EXPECT_EQ(bar_scroll_code(false, bar_action::to_max), 34);
    EXPECT_EQ(page_button_code(ctl_vpage_more), 18);
    // Drag handles: along with the step, across (when larger) the distance
    // from the press point.
    EXPECT_EQ(drag_handle_move(true, 3, 1, 10, 1), (drag_move{129, 3}));
    // The sideways step of 4 is larger than the 1 along, so the result carries the whole distance
    // of -9 and not the step. The code is the one for moving along plus 16: 129 becomes 145, and
    // 130 becomes 146 below.
    EXPECT_EQ(drag_handle_move(true, 1, -4, 10, -9), (drag_move{145, -9}));
    EXPECT_EQ(drag_handle_move(false, 0, 2, 0, 2), (drag_move{130, 2}));
    EXPECT_EQ(drag_handle_move(false, 5, 2, 7, 2), (drag_move{146, 7}));
    EXPECT_EQ(split_cell(0, 8), 0);
    // Seventeen pixels reach into the third cell of 8, which gives 3, while 0 stays 0.
    EXPECT_EQ(split_cell(17, 8), 3);
    EXPECT_EQ(tab_column(40, 16, 8), 4);
}

TEST_F(child_rules_test, NamedKeysSent) {
    proto::msg_window_create m = text_window(2, 0x108);
    // The key rules read the flags from the model's window, so the descriptor has to be in place
    // before a key is sent. Its 0x100 is what sends "x" to the core and not to the command line.
    t.s.model.windows[2].desc = m;
    struct row {
        const char* name;
        words event;
    };
    // PgDn gives 98, the same code as Ctrl+Down in the test above. The "x" travels as 0x100 +
    // 0x78.
    for (const row& r : {row{"Ctrl+Home", {proto::in_scroll, 2, 120, 0}}, row{"PgDn", {proto::in_scroll, 2, 98, 0}},
                         row{"Del", {proto::in_window_input, 2, 18, 0, 0}}, row{"x", {proto::in_window_input, 2, 0x178, 0, 0}},
                         row{"Esc", {proto::in_close, 2}}}) {
        child_key k;
        bool ctrl = false;
        uint16_t ch = 0;
        ASSERT_TRUE(child_key_named(r.name, k, ctrl, ch)) << r.name;
        child_key_send(t.s, 2, k, ctrl, false, ch);
        EXPECT_EQ(take(), (std::vector<words>{r.event})) << r.name;
    }
    child_key k;
    bool ctrl = false;
    uint16_t ch = 0;
    EXPECT_FALSE(child_key_named("Ctrl+Nope", k, ctrl, ch));
    ASSERT_TRUE(child_key_named("Ctrl+c", k, ctrl, ch));
    EXPECT_TRUE(ctrl);
    // A letter with Ctrl becomes its control character, which is its place in the alphabet: c
    // gives 3.
    EXPECT_EQ(ch, 3);
    // Escape in help-pick mode only ends it.
    t.s.help_pick_mode = true;
    ASSERT_TRUE(child_key_named("Esc", k, ctrl, ch));
    EXPECT_EQ(child_key_send(t.s, 2, k, ctrl, false, ch).effect, key_effect::leave_help);
    EXPECT_FALSE(t.s.help_pick_mode);
    EXPECT_TRUE(take().empty());
}

TEST_F(child_rules_test, SystemMenuCommands) {
    const std::vector<system_entry> dialog = system_menu_of(child_class::dialog);
    const std::vector<system_entry> text = system_menu_of(child_class::text);
    EXPECT_EQ(int(text.size()), system_entry_count);
    for (const system_entry& e : dialog) EXPECT_FALSE(e.text_only);
    EXPECT_EQ(system_command(t.s, 4, child_class::text, sys_command_line, 30, 40), system_effect::focus_command);
    // The font's cell size is read from this table when the command runs, so it must be filled in
    // before sys_font_large is chosen.
    t.s.model.font_cells[2][0] = 10;
    t.s.model.font_cells[2][1] = 20;
    EXPECT_EQ(system_command(t.s, 4, child_class::text, sys_font_large, 0, 0), system_effect::font);
    // The window is drawn with the large font's cells from now on.
    EXPECT_EQ(t.s.model.windows[4].font, 2);
    EXPECT_EQ(t.s.model.windows[4].desc.cell_w, 10);
    EXPECT_EQ(t.s.model.windows[4].desc.cell_h, 20);
    system_command(t.s, 4, child_class::text, sys_print_all, 0, 0);
    system_command(t.s, 4, child_class::text, sys_clipboard, 0, 0);
    // For an editor the returned effect names the clipboard work, so the caller has to act on it.
    EXPECT_EQ(system_command(t.s, 4, child_class::editor, sys_clipboard, 0, 0), system_effect::editor_clipboard);
    system_command(t.s, 4, child_class::text, sys_reset_position, 0, 0);
    system_command(t.s, 4, child_class::editor, sys_reset_position, 0, 0);  // nothing for editors
    EXPECT_EQ(system_command(t.s, 4, child_class::text, sys_page_first + 2, 0, 0), system_effect::focus_command);
    // This is the full sequence since the start of the test, in the order sent. Negative commands
    // travel as unsigned 16-bit words, so -10 arrives as 65526.
    EXPECT_EQ(take(), (std::vector<words>{
                          {proto::in_window_moved, 4, 30, 40, 0},
                          {proto::in_window_command, 4, 0},
                          {proto::in_window_command, 4, 251},
                          {proto::in_window_command, 4, uint16_t(-10)},
                          {proto::in_window_command, 4, uint16_t(-6)},
                          {proto::in_find, 4, 8, 0},
                          {proto::in_window_command, 4, uint16_t(-18)},
                      }));
    // In help-pick mode only the help request.
    t.s.help_pick_mode = true;
    // The chosen command is not carried out. It turns into a help request for its topic, and this
    // one request also ends the mode.
    system_command(t.s, 4, child_class::text, sys_freeze, 0, 0);
    EXPECT_EQ(take(), (std::vector<words>{{proto::in_help_command, 122}}));
    EXPECT_FALSE(t.s.help_pick_mode);
}

TEST_F(child_rules_test, Updates) {
    // 33: 0x41 a thumb of a third at a third; 0x81 nothing to scroll.
    proto::model_scroll b;
    b.known = true;
    b.code = 0x41;
    EXPECT_EQ(scroll_bar_of_model(b), (bar_state{1000, 333, 333, true}));
    b.code = 0x81;
    // The page fills the whole range of 1000, so the bar is disabled.
    EXPECT_EQ(scroll_bar_of_model(b), (bar_state{1000, 1000, 0, false}));
    // With code 1 the bar takes the model's own numbers, in the order total, page, position. A
    // total of 40 below the page of 50 then leaves nothing to scroll and disables it.
    b.code = 1;
    b.total = 200;
    b.position = 20;
    b.page = 50;
    EXPECT_EQ(scroll_bar_of_model(b), (bar_state{200, 50, 20, true}));
    b.total = 40;
    EXPECT_FALSE(scroll_bar_of_model(b).enabled);
    // 44: brackets both ways.
    EXPECT_EQ(caption_shown("B::Data", cap_brackets), "[B::Data]");
    EXPECT_EQ(caption_shown("[B::Data]", cap_brackets), "[B::Data]");
    EXPECT_EQ(caption_shown("[B::Data]", 0), "B::Data");
    EXPECT_EQ(caption_shown("B::Data", 0), "B::Data");
    // 39: faces and the bar's items.
    EXPECT_EQ(button_face_of("[[abc"), (button_face{"[abc", ""}));
    // The bracketed part becomes the icon and leaves a blank before the text. A doubled bracket,
    // as in the case above, stands for a single literal one.
    EXPECT_EQ(button_face_of("[:stop]Stop"), (button_face{" Stop", ":stop"}));
    EXPECT_EQ(button_face_of("Go"), (button_face{"Go", ""}));
    const std::vector<bar_item> items = button_bar_items(
        {{1, 0, 0, "Go"}, {6, 0, 0, "x"}, {3, 0, 0, "Find"}, {0x85, 0, 0, "note"}, {2, 0, 0, "Up"}}, bar_metrics_in{});
    // Five definitions give six items, so an index into the items is not an index into the
    // message's buttons.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].rect, (area_rect{0, 0, 75, 20}));
    EXPECT_EQ(items[1].rect, (area_rect{75, 0, 25, 20}));
    EXPECT_EQ(items[2].rect, (area_rect{100, 2, 32, 16}));
    EXPECT_EQ(items[3].rect, (area_rect{132, 0, 80, 20}));
    EXPECT_EQ(items[4].kind, bar_item_kind::text_field);
    // The item before ends at 132 + 80 = 212, and a gap of 10 follows. The item after the text
    // field starts at the same x, so the field does not push it along.
    EXPECT_EQ(items[4].rect.x, 222);
    EXPECT_TRUE(items[4].disabled && items[4].bold);
    EXPECT_EQ(items[5].rect.x, 222);
    EXPECT_EQ(items[5].position, 2);
    EXPECT_EQ(bar_item_code(bar_button_first + 2), 0x8002);
    EXPECT_EQ(bar_item_code(bar_special), 0x80FF);
    // 41: width 0 reaches the data area's right edge.
    EXPECT_EQ(edit_field_rect(10, 2, 0, {8, 16}, 333), (area_rect{80, 32, 253, 16}));
    // Five columns of 8 pixels give 40, whatever the right edge is. With width 0, as above, the
    // field runs from 10 × 8 = 80 to 333, which is 253.
    EXPECT_EQ(edit_field_rect(10, 2, 5, {8, 16}, 333).width, 40);
    EXPECT_EQ(edit_field_font(12, 16), 0);
    EXPECT_EQ(edit_field_font(20, 16), 2);
    // 62 and 68.
    EXPECT_EQ(tab_mark_rect(3, 16, 32, {8, 16}), (area_rect{32, 16, 8, 15}));
    proto::msg_edit_state tip;
    tip.start_col = 2;
    tip.start_line = 1;
    tip.end_col = 4;
    tip.end_line = 1;
    // The end column is included: columns 2 to 4 are three cells, so the width is 24.
    EXPECT_EQ(tip_rect(tip, {8, 16}), (area_rect{16, 16, 24, 16}));
}

// --- clipboard and drops ------------------------------------------------------

TEST_F(child_rules_test, CollectorJoinsAndKeepsNothing) {
    // Through the screen driver: 59 with modes 0, 1, 1, 2.
    run_message(t.s, proto::msg_clipboard_put{0, "ab"});
    // Mode 1 only adds to the collection, and mode 2 adds its piece and publishes the whole. Until
    // then the clipboard text keeps its old value, so a half-collected text is not seen there.
    run_message(t.s, proto::msg_clipboard_put{1, "cd"});
    run_message(t.s, proto::msg_clipboard_put{1, "ef"});
    EXPECT_EQ(t.s.clip.own_clipboard, "");
    EXPECT_TRUE(t.s.clip.collecting);
    run_message(t.s, proto::msg_clipboard_put{2, "gh"});
    EXPECT_EQ(t.s.clip.own_clipboard, "abcdefgh");
    EXPECT_EQ(t.s.clip.collection, "");
    EXPECT_FALSE(t.s.clip.collecting);
    // 46 keeps at most 511 characters.
    run_message(t.s, proto::msg_clipboard{std::string(600, 'x')});
    EXPECT_EQ(t.s.clip.own_clipboard.size(), 511u);
}

TEST_F(child_rules_test, ClipboardRequest) {
    EXPECT_TRUE(clip_request(t.s, "abc"));
    EXPECT_FALSE(clip_request(t.s, std::string(300, 'x')));
    EXPECT_FALSE(clip_request(t.s, std::string(255, 'x')));
    EXPECT_FALSE(clip_request(t.s, ""));
    // Only the first request sent anything. The length 3 comes before the text, which is packed
    // two characters a word with the first in the low byte: "ab" is 0x6261, and the odd "c" leaves
    // a high byte of 0.
    EXPECT_EQ(take(), (std::vector<words>{{proto::in_find, 0, 7, 3, 0x6261, 0x0063}}));
}

TEST_F(child_rules_test, Drops) {
    drop_data text;
    text.has_text = true;
    text.text = "PRINT 1\r\nPRINT 2\n";
    EXPECT_TRUE(drop_deliver(t.s, drop_target::command_line, 0, 0, 0, text));
    drop_data file;
    file.has_file = true;
    file.file = "/tmp/a.cmm";
    EXPECT_TRUE(drop_deliver(t.s, drop_target::command_line, 0, 0, 0, file));
    // A window takes text but no file, and the refusal sends no event. The same file was accepted
    // by the command line.
    EXPECT_FALSE(drop_deliver(t.s, drop_target::window, 3, 5, 6, file));
    text.text = "x";
    EXPECT_TRUE(drop_deliver(t.s, drop_target::window, 3, 500, 600, text));
    words cmd_text, cmd_file, drop;
    proto::item_command_text(cmd_text, "PRINT 1", 0, 6);
    // A dropped file reaches the command line as its path, told apart from dropped text by the
    // last argument, 5 against 6. Of the two lines of text only the first was delivered.
    proto::item_command_text(cmd_file, "/tmp/a.cmm", 0, 5);
    EXPECT_EQ(take(), (std::vector<words>{cmd_text, cmd_file, {proto::in_drop_text, 3, 2, 500, 600, 'x'}}));
    EXPECT_EQ(drop_first_line(std::string(5000, 'a')).size(), 4096u);
    // Wide characters: their low bytes, or UTF-8 after message 69.
    EXPECT_EQ(core_text_of(u"a\u20ACb", false), std::string("a\xAC" "b"));
    // The literals are split before the b because b is also a hex digit and would be read as part
    // of the escape.
    EXPECT_EQ(core_text_of(u"a\u20ACb", true), std::string("a\xE2\x82\xAC" "b"));
    EXPECT_EQ(host_text_of("a\xE2\x82\xAC" "b", true), std::u16string(u"a\u20ACb"));
    // A lone E9 byte is not valid UTF-8, so it is taken as the single character U+00E9 even with
    // UTF-8 switched on.
    EXPECT_EQ(host_text_of("\xE9", true), std::u16string(u"\u00E9"));
    EXPECT_EQ(host_text_of("\xE9", false), std::u16string(u"\u00E9"));
    clip_state c;
    // The dragged text is cut to 255 characters, where clip_request refuses a text of that length
    // outright.
    EXPECT_EQ(drag_begin(c, std::string(300, 'd')).size(), 255u);
    EXPECT_TRUE(c.drag_active);
    drag_end(c);
    EXPECT_FALSE(c.drag_active);
}

// --- Edit and find --------------------------------------------------------------

TEST_F(child_rules_test, EditTargetsAndItems) {
    // The checks have an order: command line focus wins even over an editor window, then the
    // editor flag 0x10, then an edit line, and the core's window is what remains.
    EXPECT_EQ(edit_target_of(true, true, 0x10, false), edit_target::command_line);
    EXPECT_EQ(edit_target_of(false, true, 0x10, false), edit_target::editor);
    EXPECT_EQ(edit_target_of(false, true, 0x08, true), edit_target::edit_line);
    EXPECT_EQ(edit_target_of(false, true, 0x08, false), edit_target::core_window);
    EXPECT_EQ(edit_target_of(false, false, 0, false), edit_target::core_window);
    edit_context c;
    c.command_focus = true;
    c.target = edit_target::command_line;
    EXPECT_FALSE(edit_item_enabled(edit_paste, c));
    EXPECT_FALSE(edit_item_enabled(edit_find, c));
    c.clipboard_has_text = true;
    EXPECT_TRUE(edit_item_enabled(edit_paste, c));
    c = edit_context{};
    EXPECT_TRUE(edit_item_enabled(edit_cut, c));
    EXPECT_FALSE(edit_item_enabled(edit_replace, c));
    EXPECT_FALSE(edit_item_enabled(edit_find_next, c));
    EXPECT_FALSE(edit_item_enabled(edit_goto_line, c));
    c.target = edit_target::editor;
    EXPECT_TRUE(edit_item_enabled(edit_replace, c));
    EXPECT_FALSE(edit_item_enabled(edit_cut, c));
    // The key is the control character of the shortcut: Ctrl+C is 3 and Ctrl+F is 6.
    EXPECT_EQ(edit_key_char(edit_copy), 3);
    EXPECT_EQ(edit_key_char(edit_find), 6);
    EXPECT_EQ(edit_window_code(edit_paste), 17);
}

TEST_F(child_rules_test, SearchInAnEditor) {
    text_buffer b{"one two one two", 0, 0};
    // From the caret; with the text selected the search moves on.
    ASSERT_TRUE(editor_search(b, "ONE", true, false, false));
    EXPECT_EQ(b.sel_start, 0u);
    // The first hit left "one" at 0 selected, so this search goes past it and finds the next at 8.
    // The third search fails because a search does not wrap round to the start.
    ASSERT_TRUE(editor_search(b, "one", true, false, false));
    EXPECT_EQ(b.sel_start, 8u);
    EXPECT_FALSE(editor_search(b, "one", true, false, false));
    EXPECT_EQ(b.sel_start, 8u);  // no match keeps the selection
    // Backward starts one before the selection.
    ASSERT_TRUE(editor_search(b, "one", false, false, false));
    EXPECT_EQ(b.sel_start, 0u);
    // Match case.
    b.sel_start = b.sel_end = 0;
    EXPECT_FALSE(editor_search(b, "ONE", true, true, false));
    // Whole word at both ends of the text, not inside a word.
    text_buffer w{"ab xab ab", 0, 0};
    ASSERT_TRUE(editor_search(w, "ab", true, false, true));
    EXPECT_EQ(w.sel_start, 0u);
    ASSERT_TRUE(editor_search(w, "ab", true, false, true));
    // The "ab" at 4 is passed over because the x before it makes it part of a word. The one at 7
    // ends with the text, which counts as a word end.
    EXPECT_EQ(w.sel_start, 7u);
    // Replace all whose replacement holds the find text ends.
    text_buffer r{"a-a-a", 1, 2};
    // All three are replaced although the selection starts at 1, so the work begins at the top of
    // the text. It goes on behind each inserted "aa", otherwise the new letters would match again
    // without end.
    EXPECT_EQ(editor_replace_all(r, "a", "aa", false, false), 3);
    EXPECT_EQ(r.text, "aa-aa-aa");
    EXPECT_EQ(r.sel_start, 1u);
}

TEST_F(child_rules_test, FindRequests) {
    text_buffer b{"x find x", 0, 0};
    EXPECT_TRUE(find_request(t.s, 2, &b, find_action_next, true, false, false, "find", "r"));
    // The replacement relies on the call before it, which left "find" selected in the buffer.
    find_request(t.s, 2, &b, find_action_replace, true, false, false, "find", "r");
    EXPECT_EQ(b.text, "x r x");
    // Without a buffer there is nothing to search here, so the request goes to the core with its
    // options packed into one word.
    find_request(t.s, 3, nullptr, find_action_next, false, true, true, "ab", "cd");
    find_request(t.s, 3, nullptr, find_action_replace_all, true, false, false, "ab", "cd");
    position_command(t.s, 3, false, edit_goto_selection);
    // The two calls differ only in the third argument, and together they give the single event
    // with code 9.
    position_command(t.s, 3, true, edit_goto_selection);
    // For replace all, both lengths share a word, the find text's in the low byte and the
    // replacement's in the high byte. Each text then starts on a word of its own.
    EXPECT_EQ(take(), (std::vector<words>{
                          {proto::in_find, 2, 0x1800, 4, 0x6966, 0x646E},
                          {proto::in_find, 3, 0x700, 2, 0x6261},
                          {proto::in_find, 3, 2, 2 | 2 << 8, 0x6261, 0x6463},
                          {proto::in_find, 3, 9, 0},
                      }));
}

}  // namespace
}  // namespace ksx::test

// Panel windows: controls described to the screen side, states sent as
// differences, element events turned into commands, drawing into the
// cells, sizes, and the list-configuration helpers.
#include <string>
#include <vector>

#include "screen/panel.h"
#include "core/interp_fixture.h"
#include "core/screen_fixture.h"
#include "proto/input_items.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

uint8_t var_a = 0, var_b = 0;
std::vector<std::string> said;

void toggle_a(const cmd_call&) { args_on_off_end(&var_a); }
void toggle_b(const cmd_call&) { args_on_off_end(&var_b); }
void say(const cmd_call&) {
    std::string word;
    args_word_into("text", word, 0, nullptr);
    args_end();
    said.push_back(word);
}

constexpr command_record panel_cmds[] = {
    cmd_command("TOGGLE", toggle_a).label(" Toggle  "),
    cmd_command("TOGGLEB", toggle_b).label(" ToggleB "),
    cmd_command("SAY", say).label("   Say   "),
    cmd_end(),
};

int edit_text(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    return std::snprintf(text, size_t(capacity), "%s", said.empty() ? "init" : said.back().c_str());
}

//   mode  right bottom left top kind  callback   value  label        command    variable
panel_element settings[] = {
    {1, -1, -1, 0, 0, 0, nullptr, 0, "Settings", nullptr, nullptr, nullptr},
    {1, 20, -1, 2, 1, 1, nullptr, 1, "[i]Alpha", "TOGGLE", &var_a, nullptr},
    {1, 20, -1, 2, -1, 1, nullptr, 1, "Beta", "TOGGLEB", &var_b, nullptr},
    {1, 12, -1, 2, 4, 3, nullptr, 0, "\x01OK", "TOGGLE ON", nullptr, nullptr},
    {1, 30, -1, 2, 5, 10, edit_text, 16, nullptr, "SAY ", nullptr, nullptr},
    {1, -1, -1, 0, 6, 6, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    {2, 20, -1, 2, 7, 3, nullptr, 0, "\xC0Hidden", "TOGGLE", nullptr, nullptr},
    {},
};

struct panel_test : screen_test {
    void SetUp() override {
        screen_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = panel_cmds;
        device_activate_tables(&cmd_world::dbg);
        var_a = var_b = 0;
        said.clear();
    }
    window_record* open_panel(const panel_element* list, int32_t mode, uint32_t flags = wo_panel) {
        window_record* w = win_open(flags, 0, 0, 0, 0, 0);
        w->view.panel_list = list;
        w->view.panel_mode = mode;
        panel_measure(w);
        win_output_done();
        return w;
    }
    // One pass for the window: its draw (the panel is live), then the
    // update. The packet of the update.
    bytes pass(window_record* w) {
        windows().current = w;
        win_draw_current();
        decoding_screen::packets.clear();
        screen_update();
        EXPECT_EQ(decoding_screen::bad, 0);
        return decoding_screen::packets.empty() ? bytes{} : decoding_screen::packets.back();
    }
    void click(window_record* w, int element) {
        scripted_screen::pending = {proto::in_window_item, uint16_t(w->number), uint16_t(element)};
        screen_send_empty_update();
        event_take();
        event_dispatch();
    }
    // The message 50 in a packet, or nothing.
    static bytes states_of(const bytes& p) {
        for (size_t i = 0; i + 1 < p.size(); ++i)
            if (p[i] == proto::op_panel_states) {
                bytes m(p.begin() + long(i), p.end());
                if (!m.empty() && m.back() == proto::op_end_update) m.pop_back();
                return m;
            }
        return {};
    }
};

TEST_F(panel_test, ACheckBoxClickRunsItsCommandAndOnlyItsStateIsSentAgain) {
    window_record* w = open_panel(settings, 1);
    const proto::model_window& mw = m.windows[w->number];
    // The controls: the label, two check boxes (the bracketed icon dropped),
    // the button, the edit field; the spacer has none, the Hidden button is
    // of another mode.
    ASSERT_EQ(mw.controls.size(), 5u);
    const int codes[] = {5, 1, 1, 3, 6};
    const char* texts[] = {"Settings", "Alpha", "Beta", "OK", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mw.controls[size_t(i)].code, codes[i]) << i;
        EXPECT_EQ(mw.controls[size_t(i)].text, texts[i]) << i;
    }
    // Fine units: Beta's top -1 is the line after Alpha's.
    EXPECT_EQ(mw.controls[2].top, 2 * 4);
    EXPECT_EQ(mw.controls[1].right, 20 * 2 - 1);
    EXPECT_EQ(mw.controls[0].right, 31 * 2 + 1);  // unbounded: the panel's width (31), + 1 for a label
    pass(w);
    ASSERT_EQ(mw.states.size(), 4u);
    EXPECT_EQ(mw.states.at(1).state, 0);
    EXPECT_EQ(mw.states.at(4).text, "init");

    click(w, 1);
    EXPECT_EQ(var_a, 1);
    // Only the changed check box: {50, window, code 1, element 1, state 1, 0}.
    EXPECT_EQ(states_of(pass(w)), (bytes{proto::op_panel_states, uint8_t(w->number), 1, 1, 0, 1, 0}));
    EXPECT_EQ(mw.states.at(1).state, 1);
    // Nothing changed: no message 50.
    EXPECT_TRUE(states_of(pass(w)).empty());
    // A check box whose variable is 1 runs its command with " OFF".
    click(w, 1);
    EXPECT_EQ(var_a, 0);
    EXPECT_EQ(states_of(pass(w)), (bytes{proto::op_panel_states, uint8_t(w->number), 1, 1, 0, 0, 0}));
    // The button runs its command as it is.
    click(w, 3);
    EXPECT_EQ(var_a, 1);
    // The edit field's new text runs behind its command; its state follows.
    std::vector<uint16_t> item;
    proto::item_with_text(item, proto::in_dialog_text, {uint16_t(w->number), 0, 0, 4}, 2, "hello");
    scripted_screen::pending = item;
    screen_send_empty_update();
    event_take();
    event_dispatch();
    EXPECT_EQ(said, std::vector<std::string>{"hello"});
    pass(w);
    EXPECT_EQ(mw.states.at(4).text, "hello");
    // An element the screen side asks for again.
    panel_invalidate_element(w, 2);
    EXPECT_EQ(states_of(pass(w)), (bytes{proto::op_panel_states, uint8_t(w->number), 1, 2, 0, 0, 0}));
    // No window: nothing to invalidate or send.
    panel_invalidate_element(nullptr, 2);
    scr_send_panel_states(nullptr);
    // The independent decoder agrees with the model.
    EXPECT_EQ(run_trace_tool("screen_decode.py"), proto::model_dump(m));
}

TEST_F(panel_test, DrawnIntoTheCells) {
    window_record* w = open_panel(settings, 3);
    var_b = 1;
    windows().current = w;
    panel_draw_dialog(w);
    auto at = [&](int x, int y) { return w->cells[size_t(y) * size_t(w->buf_width) + size_t(x)]; };
    // Alpha, off: glyph 8, the label in 0x68 with field 2, the end glyph.
    EXPECT_EQ(at(2, 1) & 0xFF, 8u);
    EXPECT_EQ(at(3, 1), 0x02006800u | 'A');
    EXPECT_EQ(at(8, 1) & 0xFF, 27u);
    // Beta, on: 0x1F, 0x6C, 28.
    EXPECT_EQ(at(2, 2) & 0xFF, 0x1Fu);
    EXPECT_EQ(at(3, 2), 0x02006C00u | 'B');
    EXPECT_EQ(at(7, 2) & 0xFF, 28u);
    // The label in 0x6E00, the edit field padded to its width.
    EXPECT_EQ(at(0, 0), 0x6E00u | 'S');
    EXPECT_EQ(at(2, 5) & 0xFF, uint32_t('i'));
    EXPECT_EQ(at(29, 5) & 0xFF, uint32_t(' '));
    // A disabled button of mode 2 looks disabled.
    EXPECT_EQ((at(3, 7) >> 8) & 0xFF, 0x60u);
    // Below version 17 blanks stand for the glyphs.
    decoding_screen::version = 16;
    connect();
    w = open_panel(settings, 1);
    windows().current = w;
    panel_draw_dialog(w);
    EXPECT_EQ(w->cells[size_t(1) * size_t(w->buf_width) + 2] & 0xFF, uint32_t(' '));
}

TEST_F(panel_test, ControlAndStateCodesByVersion) {
    // The control and state codes of every kind, as the element tables give
    // them (versions 68 and 33).
    //                        kind: 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23
    const int control68[47] = {5, 1, 2, 3, 4, 6, 0, 2, 1, 3, 6, 7, 1, 2, 3, 1, 6, 7, 8, 9, 9, 10, 10, 11,
                               //   24  25 26  27  28  29  30  31  32  33  34 35  36  37  38  39  40  41  42  43  44  45  46
                               11, 12, 2, 13, 14, 15, 16, 17, 18, 19, 20, 3, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 22};
    const int state68[47] = {0, 1, 2, 3, 0, 6, 0, 2, 1, 3, 6, 7, 1, 2, 3, 1, 6, 7, 8, 9, 9, 6, 6, 7,
                             7, 12, 2, 3, 6, 6, 6, 17, 18, 19, 20, 3, 20, 0, 20, 20, 6, 6, 20, 20, 20, 20, 6};
    for (int k = 0; k <= 46; ++k) {
        EXPECT_EQ(panel_control_code(k, 68), control68[k]) << k;
        EXPECT_EQ(panel_state_code(k, 68), state68[k]) << k;
    }
    EXPECT_EQ(panel_state_code(46, 69), 22);
    EXPECT_EQ(panel_control_code(47, 68), 0);
    EXPECT_EQ(panel_state_code(47, 68), 0);
    // A list kind 31 on a version-40 screen side is control 9 and state 9.
    EXPECT_EQ(panel_control_code(31, 40), 9);
    EXPECT_EQ(panel_state_code(31, 40), 9);
    EXPECT_EQ(panel_control_code(31, 41), 17);
    EXPECT_EQ(panel_state_code(31, 41), 17);
    // The others that depend on the version.
    const struct {
        int kind, version, code;
    } older[] = {{29, 33, 6}, {30, 33, 14}, {38, 54, 21}, {39, 63, 21}, {42, 66, 20}, {43, 66, 21}, {44, 66, 21},
                 {45, 66, 21}, {29, 34, 15}, {38, 55, 23}, {39, 64, 24}, {42, 67, 27}};
    for (const auto& o : older) EXPECT_EQ(panel_control_code(o.kind, o.version), o.code) << o.kind << "@" << o.version;
}

TEST_F(panel_test, ControlsOnTheirOwnFromVersion51) {
    decoding_screen::version = 50;
    connect();
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    decoding_screen::packets.clear();
    EXPECT_FALSE(scr_send_window_controls(w, settings, 1));
    EXPECT_TRUE(decoding_screen::packets.empty());
    decoding_screen::version = 51;
    connect();
    w = win_open(wo_text8, 0, 0, 0, 0, 0);
    win_output_done();
    decoding_screen::packets.clear();
    EXPECT_TRUE(scr_send_window_controls(w, settings, 1));
    ASSERT_EQ(decoding_screen::packets.size(), 1u);
    EXPECT_EQ(decoding_screen::packets[0].front(), proto::op_panel_controls);
    EXPECT_EQ(decoding_screen::packets[0].back(), proto::op_end_update);
    EXPECT_EQ(w->dialog_list, settings);
    EXPECT_EQ(m.windows[w->number].controls.size(), 5u);
}

TEST_F(panel_test, SizesOfPanels) {
    static const panel_element none[] = {{}};
    window_record* w = win_open(wo_panel, 0, 0, 0, 0, 0);
    w->view.panel_list = none;
    w->view.panel_mode = -1;
    panel_measure(w);
    EXPECT_EQ(w->content_width, 13);
    // In fine units a right column of 40 gives 21 cells; a bottom of 11
    // quarter-lines, 3 lines.
    static const panel_element fine[] = {{1, 40, 11, 0, 0, 1, nullptr, 0, "x", nullptr, nullptr, nullptr}, {}};
    w->open_flags |= wo_fine_units;
    w->view.panel_list = fine;
    panel_measure(w);
    EXPECT_EQ(w->content_width, 21);
    EXPECT_EQ(w->content_height, 3);
    EXPECT_EQ(panel_measure_height(w), 3);
    win_close(w);
    // A group places its children at its offsets.
    static const panel_element children[] = {{1, 5, -1, 1, 1, 1, nullptr, 1, "c", nullptr, nullptr, nullptr}, {}};
    static const panel_element grouped[] = {{0x8001, 0, 0, 10, 3, 0, nullptr, 0, nullptr, nullptr, nullptr, children},
                                            {}};
    w = win_open(wo_panel, 0, 0, 0, 0, 0);
    w->view.panel_list = grouped;
    w->view.panel_mode = 1;
    panel_measure(w);
    EXPECT_EQ(w->content_width, 16);
    EXPECT_EQ(w->content_height, 5);
    EXPECT_EQ(panel_element_at(w, 0), &children[0]);
    EXPECT_EQ(panel_element_at(w, 1), nullptr);
}

// Long lists of controls and states go on in the next packet behind 255.
TEST_F(panel_test, LongListsContinueInTheNextPacket) {
    static std::vector<panel_element> many;
    static std::vector<std::string> labels;
    many.clear();
    labels.clear();
    for (int i = 0; i < 1200; ++i) labels.push_back("label number " + std::to_string(i));
    for (int i = 0; i < 1200; ++i) {
        panel_element e;
        e.mode_mask = 1;
        e.left = 0;
        e.top = int16_t(i % 200);
        e.right = 30;
        e.kind = i % 10 == 0 ? 38 : 1;  // every tenth a list with a 4,096-byte selection
        e.value = 1;
        e.label = labels[size_t(i)].c_str();
        many.push_back(e);
    }
    many.push_back(panel_element{});
    window_record* w = open_panel(many.data(), 1);
    EXPECT_EQ(decoding_screen::bad, 0);
    const proto::model_window& mw = m.windows[w->number];
    ASSERT_EQ(mw.controls.size(), 1200u);
    EXPECT_EQ(mw.controls[1199].text, "label number 1199");
    const size_t before = decoding_screen::packets.size();
    windows().current = w;
    win_draw_current();
    screen_update();
    EXPECT_GT(decoding_screen::packets.size(), before + 2);
    EXPECT_EQ(decoding_screen::bad, 0);
    ASSERT_EQ(mw.states.size(), 1200u);
    EXPECT_EQ(mw.states.at(1190).code, 20);
    for (const bytes& p : decoding_screen::packets) EXPECT_LE(p.size() + 2, proto::packet_capacity);
    EXPECT_EQ(run_trace_tool("screen_decode.py"), proto::model_dump(m));
}

TEST_F(panel_test, ColumnListsOfListWindows) {
    std::string list = "ADDRESS,DATA,SYMBOL";
    std::string next;
    listcfg_insert_item(list, "CYCLE.:", &next);
    EXPECT_EQ(list, "ADDRESS,DATA,SYMBOL,CYCLE");
    EXPECT_EQ(next, "");
    // The next insertion goes behind the one inserted last.
    list = "ADDRESS,CYCLE,DATA";
    listcfg_insert_item(list, "TIME ", &next);
    EXPECT_EQ(list, "ADDRESS,CYCLE,TIME,DATA");
    EXPECT_EQ(next, "DATA");
    EXPECT_EQ(listcfg_remove_item(list, "CYCLE 10.", &next), std::string("ADDRESS,TIME,DATA").size());
    EXPECT_EQ(next, "");  // TIME is the one inserted last
    EXPECT_EQ(listcfg_remove_item(list, "ADDRESS", &next), std::string("TIME,DATA").size());
    std::string out;
    EXPECT_EQ(listcfg_to_args("ADDRESS 8,DATA,,SYMBOL wide", out), std::string("ADDRESS DATA SYMBOL").size());
    EXPECT_EQ(out, "ADDRESS DATA SYMBOL");
    EXPECT_EQ(listcfg_to_args("", out), 0u);
    std::string one = "X";
    EXPECT_EQ(listcfg_remove_item(one, "X", &next), 0u);
}

}  // namespace
}  // namespace ksx::test

// The dump window's dialogs and mouse events: the command the Data.dump
// dialog builds, the dialog opened by Data.dump alone and its Ok, the
// /DIALOG panel's controls, the value tip of the cursor unit, and clicks in
// the breakpoint column.
#include "data/data_command_fixture.h"
#include "data/data_dump.h"
#include "data/dump_dialog.h"
#include "debug/bp_query.h"
#include "hostcmd/history.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx::test {
namespace {

TEST(dump_dialog, command_from_the_fields) {
    struct row {
        const char* address;
        int kind;
        uint8_t hll, width, access, track, orient, ascii, spotlight, flag_read, flag_write;
        const char* command;
    };
    const row rows[] = {
        {"0x100", 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, "Data.dump (0x100) /DIALOG"},
        {"D:0x100--0x1FF", 0, 0, ddw_word, dda_e, 0, 1, 1, 0, 0, 0, "Data.dump e:(D:0x100--0x1FF) /Word /DIALOG"},
        {"buffer", 1, 1, ddw_long, dda_e, 0, 1, 1, 0, 0, 0, "Var.dump %e (buffer) /Long /DIALOG"},
        {"x", 2, 0, ddw_byte, dda_icache, 0, 1, 1, 0, 0, 0, "APU.Data.dump (x) /Byte /ICACHE /DIALOG"},
        {"x", 0, 0, 0, dda_dcache, 1, 0, 0, 1, 1, 1,
         "Data.dump (x) /DCACHE /NoOrient /NoAscii /SpotLight /Track /FLAG Read /FLAG Write /DIALOG"},
        {"", 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, "Data.dump  /Track /DIALOG"},
        {"", 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, ""},  // nothing to run: Ok only closes
    };
    for (const row& r : rows) {
        dump_dialog_state s;
        s.address = r.address;
        s.kind = r.kind;
        s.hll = r.hll;
        s.width = r.width;
        s.access = r.access;
        s.track = r.track;
        s.orient = r.orient;
        s.ascii = r.ascii;
        s.spotlight = r.spotlight;
        s.flag_read = r.flag_read;
        s.flag_write = r.flag_write;
        EXPECT_EQ(dump_dialog_command(s, 0), r.command) << r.address;
    }
    // SpotLight is written only when it differs from the system's default.
    dump_dialog_state s;
    s.address = "1";
    s.spotlight = 0;
    EXPECT_EQ(dump_dialog_command(s, 1), "Data.dump (1) /NoSpotLight /DIALOG");

    // The history the address goes into.
    s.address = "D:0x100--0x1FF";
    EXPECT_EQ(dump_dialog_history(s), ih_range);
    s.address = "`a--b`";
    EXPECT_EQ(dump_dialog_history(s), ih_address);
    s.address = "0x100++0xFF";
    EXPECT_EQ(dump_dialog_history(s), ih_range);
    s.kind = dump_variable;
    EXPECT_EQ(dump_dialog_history(s), ih_hll);
    s.kind = dump_apu;
    EXPECT_EQ(dump_dialog_history(s), -1);
}

TEST(dump_dialog, value_tip_and_panel_width_names) {
    EXPECT_EQ(value_tip_text(0xFFFE, 2), "Hex: 0xFFFE\nDec: 65534. (-2.)\nBin: 0y1111111111111110");
    EXPECT_EQ(value_tip_text(0x105, 1), "Hex: 0x05\nDec: 5.\nBin: 0y00000101");
    EXPECT_EQ(value_tip_text(0x8000000000000000ull, 8).substr(0, 52),
              "Hex: 0x8000000000000000\nDec: 9223372036854775808. (-");
    const std::pair<const char*, int> names[] = {{"Byte", dw_byte},   {"Word", dw_word},   {"Long", dw_long},
                                                 {"Quad", dw_quad},   {"TByte", dw_tbyte}, {"TWord", dw_tword},
                                                 {"tw", dw_tword},    {"x", dw_none}};
    for (const auto& [text, width] : names) EXPECT_EQ(dump_panel_width_of(text), width) << text;
}

struct dump_dialog_window : data_command_test {
    static address_value dw_address(uint32_t offset) {
        address_value a{};
        a.offset = offset;
        a.mode = 0x21100000;
        return a;
    }
    static window_record* window_where(bool (*pick)(window_record*)) {
        for (window_record* w : windows().list)
            if (pick(w)) return w;
        return nullptr;
    }
    window_record* dialog() const {
        for (window_record* w : windows().list)
            if (w->view.panel_list == st.dump_dialog.elements.data()) return w;
        return nullptr;
    }
    static window_record* dump_window() {
        return window_where([](window_record* w) { return dump_state_of(w) != nullptr; });
    }
    static int number_of(window_record* w, const panel_element* e) {
        for (int n = 0; n < 64; ++n)
            if (panel_element_at(w, n) == e) return n;
        return -1;
    }
    const panel_element* labelled(const char* label) const {
        for (const panel_element& e : st.dump_dialog.elements)
            if (e.label && std::string(e.label) == label) return &e;
        return nullptr;
    }
};

TEST_F(dump_dialog_window, data_dump_alone_opens_the_dialog_and_ok_runs_the_command) {
    ASSERT_EQ(run("Data.dump"), "");
    window_record* w = dialog();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(dump_window(), nullptr);
    // A bad address: the command fails and the dialog stays.
    const panel_element* field = &st.dump_dialog.elements[1];
    ASSERT_EQ(field->kind, 10);
    panel_on_text(w, number_of(w, field), "D:0x100)");
    EXPECT_EQ(st.dump_dialog.address, "D:0x100)");
    panel_activate(w, labelled("Ok"));
    EXPECT_EQ(dialog(), w);
    EXPECT_EQ(dump_window(), nullptr);
    // Word units and Track: the dump opens with its panel, the dialog goes.
    panel_on_text(w, number_of(w, field), "D:0x100");
    panel_activate(w, labelled("Word"));
    panel_activate(w, labelled("Track"));
    EXPECT_EQ(st.dump_dialog.width, ddw_word);
    EXPECT_EQ(st.dump_dialog.track, 1);
    panel_activate(w, labelled("Ok"));
    EXPECT_EQ(dialog(), nullptr);
    window_record* dw = dump_window();
    ASSERT_NE(dw, nullptr);
    dump_window_state& s = *dump_state_of(dw);
    EXPECT_EQ(s.base.offset, 0x100u);
    EXPECT_EQ(s.width_index, dw_word);
    EXPECT_EQ(s.track_mode, 1);
    EXPECT_TRUE(s.dialog_panel);
    EXPECT_EQ(dw->view.panel_list, dump_panel);
    EXPECT_STREQ(input_history_get(ih_address, 0), "D:0x100");
    // Cancel closes a dialog without running anything.
    ASSERT_EQ(run("Data.dump"), "");
    w = dialog();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(st.dump_dialog.address, "D:0x100");  // the fields stay
    panel_activate(w, labelled("Cancel"));
    EXPECT_EQ(dialog(), nullptr);
    // With /Track alone a window opens on the tracking address, no dialog.
    win_close(dw);
    d.addresses.track_program = dw_address(0x5A0);
    ASSERT_EQ(run("Data.dump /Track"), "");
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_NE(dump_window(), nullptr);
    EXPECT_EQ(dump_state_of(dump_window())->base.offset, 0x5A0u);
}

TEST_F(dump_dialog_window, panel_controls_change_the_window) {
    ASSERT_EQ(run("Data.dump D:0x200 /Long /DIALOG"), "");
    window_record* w = dump_window();
    ASSERT_NE(w, nullptr);
    dump_window_state& s = *dump_state_of(w);
    EXPECT_GT(w->panel_header_height, 0);
    windows().current = w;
    // The address field shows the base and takes a new one.
    char text[64] = {};
    dump_panel[0].callback(&dump_panel[0], text, 63, panel_cb_text);
    EXPECT_STREQ(text, "D:0x200");
    panel_on_text(w, 0, "D:0x340");
    EXPECT_EQ(s.base.offset, 0x340u);
    panel_on_text(w, 3, "TWord");
    EXPECT_EQ(s.width_index, dw_tword);
    EXPECT_EQ(s.unit_size, 6);
    // Hex off shows characters only; on again the last width.
    panel_activate(w, &dump_panel[6]);
    EXPECT_EQ(s.width_index, dw_none);
    EXPECT_EQ(s.ascii, 1);
    panel_activate(w, &dump_panel[6]);
    EXPECT_EQ(s.width_index, dw_tword);
    // E is bit 31 of the class word; Track and Ascii toggle.
    panel_activate(w, &dump_panel[4]);
    EXPECT_NE(s.base.mode & 0x80000000u, 0u);
    EXPECT_EQ(dump_panel[4].callback(&dump_panel[4], nullptr, 0, panel_cb_state), 1);
    panel_activate(w, &dump_panel[5]);
    EXPECT_EQ(s.track_mode, 3);
    panel_activate(w, &dump_panel[7]);
    EXPECT_EQ(s.ascii, 0);
    // "Modify..." opens the Modify Memory dialog with the dump's unit size
    // and HLL off; "Find..." the Find in Memory dialog in its place.
    st.modify.fields.source = "kept";
    panel_activate(w, &dump_panel[2]);
    window_record* modify = windows().current;
    ASSERT_NE(modify, w);
    EXPECT_EQ(modify->title_override, "Modify Memory");
    EXPECT_EQ(st.modify.fields.width, 6);
    EXPECT_FALSE(st.modify.fields.source_hll);
    EXPECT_TRUE(st.modify.fields.source.empty());
    windows().current = w;
    panel_activate(w, &dump_panel[1]);
    EXPECT_EQ(windows().current->title_override, "Find in Memory");
}

TEST_F(dump_dialog_window, click_tip_and_breakpoint_column) {
    for (uint32_t i = 0; i < 0x100; ++i) target.bytes[0x300 + i] = uint8_t(i);
    target.bytes[0x304] = 0xFF;
    target.bytes[0x305] = 0xFE;
    ASSERT_EQ(run("Data.dump D:0x300 /Word /WIDTH 4"), "");
    window_record* w = dump_window();
    ASSERT_NE(w, nullptr);
    dump_window_state& s = *dump_state_of(w);
    w->view.fixed_cols_shown = w->fixed_cols;
    w->view.fixed_lines_shown = w->fixed_lines;
    window_ops_state& m = mouse();
    m.window = w;
    m.inside = true;
    // A click on the third cell of the first line, then the tip.
    m.line = w->view.fixed_lines_shown;
    m.column = w->view.fixed_cols_shown + 2 * s.cell_width + 1;
    ASSERT_EQ(dump_event(w, 2), 1);
    EXPECT_EQ(st.dump.cursor.offset, 0x304u);
    ASSERT_EQ(dump_event(w, 3), 1);
    EXPECT_EQ(screen_requests().edit_text, "Hex: 0xFFFE\nDec: 65534. (-2.)\nBin: 0y1111111111111110");
    EXPECT_EQ(screen_requests().edit_start_col, 2 * s.cell_width + 1);
    // The cursor moves right: the next unit's tip.
    ASSERT_EQ(dump_event(w, 513), 1);
    EXPECT_EQ(st.dump.cursor.offset, 0x306u);
    EXPECT_EQ(screen_requests().edit_text.substr(0, 11), "Hex: 0x0607");
    // A click in the fixed columns of the second line puts the cursor there.
    m.line = w->view.fixed_lines_shown + 1;
    m.column = 2;
    ASSERT_EQ(dump_event(w, 2), 1);
    EXPECT_EQ(st.dump.cursor.offset, 0x300u + uint32_t(s.bytes_per_line));
    // A double click in the breakpoint column sets the line's breakpoint,
    // a second one deletes it.
    address_value line_address = st.dump.cursor;
    ASSERT_EQ(dump_event(w, 4), 1);
    EXPECT_NE(bp_types_at(d, line_address), 0u);
    ASSERT_EQ(dump_event(w, 4), 1);
    EXPECT_EQ(bp_types_at(d, line_address), 0u);
}

}  // namespace
}  // namespace ksx::test

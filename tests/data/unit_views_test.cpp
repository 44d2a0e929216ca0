// The unit view and chain windows as windows: an open-ended view scrolls by
// units and stops at address 0, a range view does not scroll past its
// lines, "Set here" texts by line kind, a chain walks only as far as the
// window shows and its scan modes restart the walk; and the drop-down
// proposals of the dialogs' address fields.
#include "data/data_command_fixture.h"
#include "data/data_table.h"
#include "data/data_view.h"
#include "data/modify_dialog.h"
#include "data/view_format.h"
#include "base/float_formats.h"
#include "debug/data_values.h"
#include "hostcmd/history.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

struct unit_views : data_command_test {
    static window_record* newest() { return windows().current; }
    static void put_be32(std::vector<uint8_t>& m, uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) m[a + i] = uint8_t(v >> (24 - 8 * i));
    }
    static void scroll(window_record* w, int32_t dy) {
        w->scroll_dy = dy;
        w->on_scroll(w);
        w->on_draw(w);
    }
};

TEST_F(unit_views, view_scrolls_by_units_and_stops_at_zero) {
    run("Data.View %Long D:0x10");
    window_record* w = newest();
    ASSERT_NE(view_state_of(w), nullptr);
    std::vector<address_value> a = view_drawn_addresses(w);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0].offset, 0x10u);
    EXPECT_EQ(a[1].offset, 0x14u);
    scroll(w, 2);
    EXPECT_EQ(view_drawn_addresses(w)[0].offset, 0x18u);
    // Back past address 0: clamped at 0; home and end do nothing.
    scroll(w, -100);
    EXPECT_EQ(view_drawn_addresses(w)[0].offset, 0x0u);
    scroll(w, int32_t(0xeffff000u));
    EXPECT_EQ(view_drawn_addresses(w)[0].offset, 0x0u);

    // A range of six bytes under %Long: two lines, no scrolling beyond.
    run("Data.View %Long D:0x100--0x105");
    w = newest();
    EXPECT_EQ(view_drawn_addresses(w).size(), 2u);
    scroll(w, 5);
    EXPECT_EQ(view_drawn_addresses(w)[0].offset, 0x100u);
}

TEST_F(unit_views, print_lines_and_set_here_texts) {
    run("Data.Print %Word D:0x200--0x203 %Float.IEEE D:0x300 %Ascii D:0x400");
    window_record* w = newest();
    const std::vector<address_value> a = view_drawn_addresses(w);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[1].offset, 0x202u);
    EXPECT_EQ(a[3].offset, 0x400u);
    EXPECT_EQ(view_set_here_command(w), "");  // no cursor yet
    // The cursor on a line: the format of its field decides the text.
    struct row {
        int y;
        const char* text;
    };
    for (const row& r : {row{1, "D.S SD:0x202 %W "}, row{2, "D.S SD:0x300 %F.I "}, row{3, "D.S SD:0x400 "}}) {
        window_ops_state& m = mouse();
        m.window = w;
        m.line = w->view.fixed_lines_shown + r.y;
        m.column = 0;  // in the fixed columns: the line's unit
        w->on_window_event(w, 2);
        EXPECT_EQ(view_set_here_command(w), r.text);
        window_address at;
        ASSERT_TRUE(view_window_address(w, &at));
        EXPECT_EQ(at.start.offset, a[size_t(r.y)].offset);
    }
}

// In the fixed columns a mouse-up puts the cursor on the line's unit (the
// tracking address follows); over the data columns it is not the view's.
TEST_F(unit_views, fixed_columns_mouse_up_puts_the_cursor_on_the_line) {
    run("Data.View %Long D:0x10");
    window_record* w = newest();
    window_ops_state& m = mouse();
    m.window = w;
    m.line = w->view.fixed_lines_shown + 2;
    m.column = w->view.fixed_cols_shown + 4;
    EXPECT_EQ(w->on_window_event(w, 104), 0);
    window_address at;
    EXPECT_FALSE(view_window_address(w, &at));
    m.column = 1;
    EXPECT_EQ(w->on_window_event(w, 104), 1);
    ASSERT_TRUE(view_window_address(w, &at));
    EXPECT_EQ(at.start.offset, 0x18u);
    EXPECT_EQ(view_set_here_command(w), "D.S SD:0x18 %L ");
    EXPECT_EQ(d.addresses.track_data.offset, 0x18u);
    // A double click there on a window without the breakpoint marks does
    // nothing but is the view's.
    run("Data.View %Long D:0x10 /Flag");
    w = newest();
    m.window = w;
    m.column = 0;
    EXPECT_EQ(w->on_window_event(w, 101), 1);
}

// Data.REF's register lines name their register for the register menu's
// indirect entries; a memory line has the address menu instead.
TEST_F(unit_views, ref_register_lines_name_their_register) {
    st.references = {[](debugger_state&, const address_value&, const uint8_t*, int, view_reference* out, int) {
        out[0] = {3, 0, 4};
        out[1] = {0x5000, 0x21100000, 4};
        return 2;
    }};
    run("Data.REF");
    window_record* w = newest();
    ASSERT_EQ(view_drawn_addresses(w).size(), 2u);
    window_ops_state& m = mouse();
    m.window = w;
    m.column = 12;
    m.line = w->view.fixed_lines_shown;
    EXPECT_EQ(w->on_window_event(w, 1), 1);
    std::string name;
    ASSERT_TRUE(view_window_register_name(w, &name));
    EXPECT_EQ(name, "R3");
    EXPECT_EQ(view_set_here_command(w), "R.S R3 ");
    const local_menu_tables* register_menu = w->local_menu;
    m.line += 1;
    EXPECT_EQ(w->on_window_event(w, 1), 1);
    EXPECT_FALSE(view_window_register_name(w, &name));
    EXPECT_NE(w->local_menu, register_menu);
}

// Every float format of the format table is shown by its own decoder: the
// "%Float." keyword brings the format's size, and known encodings read as
// their values.
TEST_F(unit_views, every_float_format_decodes_in_the_views) {
    const uint8_t zeros[16] = {};
    int seen = 0;
    for (const command_record* r = float_format_table; !r->at_end(); ++r) {
        const std::string keyword = std::string("F.") + r->abbrev;
        uint32_t format = 0;
        ASSERT_GT(view_parse_format(keyword.c_str(), false, &format), 0) << keyword;
        const int index = int(format & 0xFF);
        EXPECT_EQ(view_unit_size(format), float_format_size(index)) << keyword;
        const std::string zero = view_value_text(format, zeros, view_unit_size(format), 0);
        EXPECT_NE(zero, "no float") << keyword;
        EXPECT_EQ(zero.find_first_not_of("0.+-e"), std::string::npos) << keyword << ": " << zero;
        ++seen;
    }
    EXPECT_EQ(seen, 29);
    struct row {
        const char* keyword;
        std::vector<uint8_t> bytes;  // big-endian target order
        const char* value;
    };
    const row rows[] = {
        {"F.IX", {0x3F, 0xFF, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, "1.0"},   // extended, 12 bytes
        {"F.IX10", {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, "-2.0"},     // extended, 10 bytes
        {"F.F16", {0x40, 0x00}, "0.5"},                                  // 1.15 fraction
        {"F.F32", {0xC0, 0x00, 0x00, 0x00}, "-0.5"},                     // 1.31 fraction
        {"F.IR", {0x00, 0x00, 0x80, 0x3F}, "1.0"},                       // IEEE bytes reversed
        {"F.MICRO", {0x00, 0x0F, 0x42, 0x40}, "1.0"},                    // millionths
    };
    for (const row& r : rows) {
        uint32_t format = 0;
        ASSERT_GT(view_parse_format(r.keyword, false, &format), 0) << r.keyword;
        ASSERT_EQ(size_t(view_unit_size(format)), r.bytes.size()) << r.keyword;
        EXPECT_EQ(view_value_text(format, r.bytes.data(), int(r.bytes.size()), 0), r.value) << r.keyword;
    }
}

TEST_F(unit_views, chain_walks_what_it_shows_and_scan_modes_restart) {
    // 200 elements, 0x10 apart from 0x1000, the last one pointing back to
    // the tenth.
    for (uint32_t i = 0; i < 200; ++i) put_be32(target.bytes, 0x1000 + 0x10 * i, 0x1000 + 0x10 * (i + 1));
    put_be32(target.bytes, 0x1000 + 0x10 * 199, 0x1000 + 0x10 * 9);
    run("Data.CHAIN D:0x1000 0 %Long 4");
    window_record* w = newest();
    ASSERT_NE(table_state_of(w), nullptr);
    bool complete = true;
    const uint32_t first = table_chain_walked(w, &complete);
    // One window of two-line elements and one more: not the whole list.
    EXPECT_FALSE(complete);
    EXPECT_LT(first, 100u);
    // The element field: 150 goes there, the last one ends at element 199
    // (the loop back to the tenth ends the walk).
    table_goto_element(w, 150);
    w->on_draw(w);
    EXPECT_EQ(table_top_element(w), 150u);
    table_goto_element(w, 0x7FFFFFFF);
    w->on_draw(w);
    EXPECT_EQ(table_top_element(w), 199u);
    EXPECT_EQ(table_chain_walked(w, &complete), 200u);
    EXPECT_TRUE(complete);
    // Full starts again at the list's first element; Partial at the first
    // element shown, keeping its index.
    table_goto_element(w, 50);
    w->on_draw(w);
    table_set_scan_mode(w, cs_partial);
    EXPECT_EQ(table_chain_walked(w, &complete), 51u);
    EXPECT_FALSE(complete);
    w->on_draw(w);
    EXPECT_EQ(table_top_element(w), 50u);
    table_set_scan_mode(w, cs_full);
    EXPECT_EQ(table_chain_walked(w, &complete), 1u);
}

TEST_F(unit_views, table_goto_and_open_ended_tables) {
    run("Data.TABle D:0x2000--0x20FF 0x10");
    window_record* w = newest();
    table_goto_element(w, 100);  // past the end: the last element
    w->on_draw(w);
    EXPECT_EQ(table_top_element(w), 15u);
    run("Data.TABle D:0x3000 8");
    w = newest();
    table_goto_element(w, 1000);
    w->on_draw(w);
    EXPECT_EQ(table_top_element(w), 1000u);
}

TEST_F(unit_views, address_field_proposals) {
    history_reset();
    input_history_add(ih_address, "D:0x100");
    input_history_add(ih_address, "main");
    input_history_add(ih_range, "0x0--0xFF");
    const std::string sep(1, '\1');
    EXPECT_EQ(edit_field_text_address(st, d), "main" + sep + "D:0x100" + sep);
    EXPECT_EQ(edit_field_text_range_only(st, d), "0x0--0xFF" + sep);
    // A dump cursor comes first; a selection before it in the range field.
    st.dump.cursor_state = 1;
    st.dump.cursor.offset = 0x40;
    st.dump.cursor.mode = 0x21100000;
    EXPECT_EQ(edit_field_text_address(st, d), "D:0x40" + sep + "main" + sep + "D:0x100" + sep);
    st.dump.cursor_state = 2;
    st.dump.selection_start = st.dump.cursor;
    st.dump.selection_end = st.dump.cursor;
    st.dump.selection_end.offset = 0x4F;
    EXPECT_EQ(edit_field_text_range(st, d), "D:0x40--0x4F" + sep + "main" + sep + "D:0x100" + sep + "0x0--0xFF" + sep);
    EXPECT_EQ(edit_field_text_range_only(st, d), "D:0x40--0x4F" + sep + "0x0--0xFF" + sep);
    const std::string r = edit_field_text_registers();
    EXPECT_EQ(r.substr(0, 6), "R0" + sep + "R1" + sep);
    EXPECT_EQ(r.substr(r.size() - 4), "R15" + sep);
}

}  // namespace
}  // namespace ksx::test

// The dump window's dialogs and mouse events: the command the Data.dump
// dialog builds, the dialog opened by Data.dump alone and its Ok, the
// /DIALOG panel's controls, the value tip of the cursor unit, and clicks in
// the breakpoint column.
#include "data/data_command_fixture.h"
#include "data/data_dump.h"
#include "data/dump_dialog.h"
#include "data/modify_dialog.h"
#include "debug/bp_query.h"
#include "hostcmd/history.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "support/symbol_feeder.h"
#include "symbols/symbol_browser.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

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

// The "[:symbols]" buttons: the browser lists the symbols the field's
// pattern matches (all of them for a plain text), a module is entered, and
// the chosen symbol's name goes into the field of the dialog that is still
// open.
const char* browser_rows =
    "program\tprog\tprog.elf\n"
    "module\tmod.c\t10000000\t10000fff\n"
    "module\tother.c\t10001000\t10001fff\n"
    "symbol\tmain\t10000100\t1000013f\tF\t1\tmod.c\n"
    "symbol\tmain_loop\t10000140\t1000014f\tF\t1\tmod.c\n"
    "symbol\ttable\t10001010\t10001013\tV\t1\tother.c\n";

struct symbols_button : dump_dialog_window {
    std::unique_ptr<symdb_state> symbols = std::make_unique<symdb_state>();
    void SetUp() override {
        dump_dialog_window::SetUp();
        testing_support::feed_program_rows(*symbols, testing_support::read_feed_rows(browser_rows).at(0));
        st.symbols = symbols.get();
    }
    static window_record* browser() {
        return window_where([](window_record* w) { return browse_window_of(w) != nullptr; });
    }
    static std::vector<std::string> listed(window_record* w) {
        std::vector<std::string> out;
        for (const symdb_header* h : browse_window_of(w)->matches) out.emplace_back(h->name, h->name_length);
        return out;
    }
    static int line_of(window_record* w, const char* name) {
        const std::vector<std::string> names = listed(w);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return int(i);
        return -1;
    }
    const panel_element* modify_labelled(const char* label, int nth = 0) const {
        for (const panel_element& e : st.modify.elements)
            if (e.label && std::string(e.label) == label && nth-- == 0) return &e;
        return nullptr;
    }
};

TEST_F(symbols_button, the_dump_dialog_takes_the_chosen_name) {
    ASSERT_EQ(run("Data.dump"), "");
    window_record* w = dialog();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(labelled("[:symbols]"), nullptr);
    // A pattern: only the symbols it matches.
    panel_on_text(w, number_of(w, &st.dump_dialog.elements[1]), "main*");
    panel_activate(w, labelled("[:symbols]"));
    window_record* b = browser();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(listed(b), (std::vector<std::string>{"main", "main_loop"}));
    ASSERT_EQ(browse_choose(b, line_of(b, "main_loop")), 1);
    EXPECT_EQ(browser(), nullptr);  // it closes after the choice
    EXPECT_EQ(st.dump_dialog.address, "main_loop");
    // A plain text lists every symbol.
    panel_activate(w, labelled("[:symbols]"));
    b = browser();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(listed(b).size(), 3u);
    ASSERT_EQ(browse_choose(b, line_of(b, "table")), 1);
    EXPECT_EQ(st.dump_dialog.address, "table");
    // Through the modules: a program-and-module pattern lists the modules,
    // a double click enters one.
    panel_on_text(w, number_of(w, &st.dump_dialog.elements[1]), "\\\\prog\\*");
    panel_activate(w, labelled("[:symbols]"));
    b = browser();
    ASSERT_NE(b, nullptr);
    ASSERT_GE(line_of(b, "mod.c"), 0);
    ASSERT_EQ(browse_choose(b, line_of(b, "mod.c")), 1);
    EXPECT_EQ(browser(), b);
    EXPECT_EQ(browse_window_of(b)->levels, (std::vector<std::string>{"prog", "mod.c", "*"}));
    EXPECT_EQ(listed(b), (std::vector<std::string>{"main", "main_loop"}));
    ASSERT_EQ(browse_choose(b, line_of(b, "main")), 1);
    EXPECT_EQ(st.dump_dialog.address, "main");
}

TEST_F(symbols_button, the_modify_dialog_fields_and_a_closed_dialog) {
    ASSERT_EQ(run("Data.Set"), "");
    window_record* w = windows().current;
    ASSERT_EQ(w->title_override, "Modify Memory");
    // The source field's button (the target's is disabled unless Copy or
    // Compare).
    panel_activate(w, modify_labelled("[:symbols]"));
    window_record* b = browser();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(browse_choose(b, line_of(b, "table")), 1);
    EXPECT_EQ(st.modify.fields.source, "table");
    // The dialog goes while the browser is open: the choice writes nothing.
    windows().current = w;
    panel_activate(w, modify_labelled("[:symbols]"));
    b = browser();
    ASSERT_NE(b, nullptr);
    win_close(w);
    st.modify.fields.source = "kept";
    ASSERT_EQ(browse_choose(b, line_of(b, "main")), 1);
    EXPECT_EQ(st.modify.fields.source, "kept");
}

// APU.Data.dump: without an APU module the unit is not there (error 46);
// with one, the address counts in the class's units, the width and byte
// order come from the APU, the bytes from its reader (never the target's
// link), the column is the blank APU one and only the APU options exist.
struct fake_apu {
    static inline std::vector<uint8_t> memory;
    static inline std::vector<std::pair<uint32_t, uint32_t>> reads;
    static inline int unit = 2, data_size = 2;
    static int read(const address_value& a, uint32_t n, int, uint8_t* out) {
        reads.emplace_back(a.offset, n);
        for (uint32_t i = 0; i < n; ++i) out[i] = memory[(a.offset + i) % memory.size()];
        return 1;
    }
};
constexpr dump_apu_services fake_apu_services{
    [] { return 1; }, [] { return 1; }, [](uint32_t) { return fake_apu::unit; },
    [](uint32_t) { return fake_apu::data_size; }, fake_apu::read, nullptr, nullptr, [](const address_value&) {},
    [](const address_value&) {}};

constexpr command_record apu_data_group[] = {
    cmd_header(),
    cmd_include(data_tables<fixture_data>::apu_data_rows),
    cmd_end(),
};
constexpr command_record apu_rows[] = {
    cmd_header(),
    cmd_group({"D", "DATA"}, apu_data_group, "emu:apu.d"),
    cmd_end(),
};
constexpr command_record apu_top[] = {
    cmd_header(),
    cmd_include(fixture_top),
    cmd_group("APU", apu_rows, "emu:apu"),
    cmd_end(),
};

TEST_F(dump_dialog_window, apu_data_dump) {
    dev->commands = apu_top;
    device_activate_tables(dev);
    EXPECT_EQ(run("APU.Data.dump 0x10"), "#emu_errvnotexist");
    EXPECT_EQ(dump_window(), nullptr);

    st.apu = fake_apu_services;
    fake_apu::memory.resize(0x100);
    for (size_t i = 0; i < fake_apu::memory.size(); ++i) fake_apu::memory[i] = uint8_t(i);
    fake_apu::reads.clear();
    target.reads = 0;
    // Word units of two bytes: 0x10--0x17 are the bytes 0x20--0x2F.
    ASSERT_EQ(run("APU.Data.dump 0x10--0x17 /WIDTH 4"), "");
    window_record* w = dump_window();
    ASSERT_NE(w, nullptr);
    dump_window_state& s = *dump_state_of(w);
    EXPECT_EQ(s.kind, dump_apu);
    EXPECT_EQ(s.base.offset, 0x20u);
    EXPECT_EQ(s.base.mode & 0x3FFFFFFFu, dump_apu_default_class & 0x3FFFFFFFu);
    EXPECT_EQ(s.range_end.offset, 0x2Fu);
    EXPECT_EQ(s.width_index, dw_word);
    EXPECT_EQ(s.little_endian, 1);
    EXPECT_EQ(s.marks, &apu_mark_column);
    EXPECT_STREQ(apu_mark_column.title, "          ");
    EXPECT_FALSE(fake_apu::reads.empty());
    EXPECT_EQ(target.reads, 0);
    // The first line: the words little-endian, every byte readable.
    std::string line;
    for (int c = 0; c < 4 * s.cell_width; ++c)
        line += char(w->cells[size_t(w->fixed_lines) * size_t(w->buf_width) + size_t(w->fixed_cols + c)] & 0xFF);
    EXPECT_EQ(line, " 2120 2322 2524 2726");
    win_close(w);

    // A unit of one byte: the class's data size picks the width; the
    // options may name another.
    fake_apu::unit = 1;
    fake_apu::data_size = 4;
    ASSERT_EQ(run("APU.Data.dump 0x40"), "");
    EXPECT_EQ(dump_state_of(dump_window())->width_index, dw_long);
    EXPECT_EQ(dump_state_of(dump_window())->base.offset, 0x40u);
    win_close(dump_window());
    ASSERT_EQ(run("APU.Data.dump 0x40 /Byte /BE"), "");
    EXPECT_EQ(dump_state_of(dump_window())->width_index, dw_byte);
    EXPECT_EQ(dump_state_of(dump_window())->little_endian, 0);
    win_close(dump_window());
    // Options of Data.dump that an APU dump does not have.
    EXPECT_EQ(run("APU.Data.dump 0x40 /Mark Write"), "##cbf_invkeyw");
    EXPECT_EQ(run("APU.Data.dump 0x40 /Track"), "##cbf_invkeyw");
    fake_apu::unit = 2;
    fake_apu::data_size = 2;
}

}  // namespace
}  // namespace ksx::test

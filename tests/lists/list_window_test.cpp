// The list window on a target of 64 KB behind read requests: the rows it
// draws (address column, code bytes, mnemonic), the program counter kept
// between the margins, scrolling by rows, the step-trace shading of the
// address cells, a failed read that keeps the rows, and the context menu's
// items and texts from the instruction under the cursor.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/window_events.h"
#include "debug/bp_query.h"
#include "debug/debug_fixture.h"
#include "debug/link_requests.h"
#include "debug/register_file.h"
#include "debug/target_memory.h"
#include "hll/hll_context.h"
#include "hll/hll_state.h"
#include "hll/var_format.h"
#include "lists/code_lists.h"
#include "lists/list_window.h"
#include "proto/input_items.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/window_ops.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "support/scratch_dir.h"
#include "core/screen_state.h"
#include "symbols/source_cache.h"
#include "symbols/source_reader.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"
#include "core/message.h"
#include "core/recovery.h"
#include "data/data_load.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "support/windows_program.h"
#include <fstream>
#include <tuple>
#include <memory>

namespace ksx::test {
namespace {

struct list_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    int fail = 0;  // a result for every read (16: the bytes are unreadable)
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<list_target*>(self);
        const uint32_t a = link_address(r), n = link_length(r);
        if (link_request_code(r) == link_code_read_memory) {
            if (t.fail) {
                link_set_result(r, uint8_t(t.fail));
                return 16;
            }
            link_set_result(r, link_result_done);
            for (uint32_t i = 0; i < n; ++i) link_data(r)[i] = t.bytes[(a + i) & 0xFFFF];
            return int(link_field::data + n);
        }
        link_set_result(r, link_result_done);
        return 16;
    }
    void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws)
            for (int i = 0; i < 4; ++i) bytes[at++] = uint8_t(w >> (24 - 8 * i));
    }
};

address_value code_at(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = 0x11100000;
    return a;
}

constexpr uint32_t nop = 0x60000000;

struct list_window_test : debug_test {
    list_target target;
    code_lists lists;
    void SetUp() override {
        debug_test::SetUp();
        code_lists_reset(lists);
        d.backend.flags = bf_gdb;
        d.backend.installed = {list_target::handle, &target, nullptr, "list"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        for (uint32_t a = 0; a < 0x10000; a += 4) target.words(a, {nop});
    }
    window_record* open(const address_value* start, bool track = false, const address_value* end = nullptr,
                        int view = lv_asm, symdb_state* symbols = nullptr) {
        list_open_options o;
        if (start) {
            o.has_start = true;
            o.start = *start;
        }
        if (end) {
            o.has_end = true;
            o.end = *end;
        }
        o.track = track;
        list_open_request r;
        r.family = lf_powerpc;
        r.view_kind = view;
        return list_window_create(lists, d, symbols, r, o);
    }
    static void draw(window_record* w) {
        windows().current = w;
        w->update_flags |= wu_redraw;
        list_draw(w);
    }
    static window_cell fixed_cell(window_record* w, int col, int line) {
        return w->cells[size_t(w->fixed_lines + line) * size_t(w->buf_width) + size_t(col)];
    }
    static std::string text(window_record* w, int line) {
        std::string t;
        for (int c = 0; c < w->buf_width; ++c)
            t += char(w->cells[size_t(w->fixed_lines + line) * size_t(w->buf_width) + size_t(c)] & 0xFF);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    list_window_state& state(window_record* w) { return *list_state_of(w); }
};

TEST_F(list_window_test, rows_show_address_code_and_instruction_up_to_a_range_end) {
    target.words(0x1000, {0x7C0802A6, 0x9421FFF0, 0x48000011, 0x4E800020});
    const address_value start = code_at(0x1000), end = code_at(0x100B);
    window_record* w = open(&start, false, &end);
    ASSERT_NE(w, nullptr);
    const list_window_state& s = state(w);
    ASSERT_EQ(s.rows.size(), 3u);  // the range ends the list
    EXPECT_EQ(s.rows[1].row.address, 0x1004u);
    const std::string row0 = text(w, 0);
    EXPECT_NE(row0.find("P:00001000"), std::string::npos) << row0;
    EXPECT_NE(row0.find("7C0802A6"), std::string::npos) << row0;
    EXPECT_NE(row0.find("mflr      r0"), std::string::npos) << row0;
    EXPECT_NE(text(w, 2).find("bl        0x1018"), std::string::npos) << text(w, 2);
    EXPECT_EQ(text(w, 3), "");
}

TEST_F(list_window_test, the_program_counter_stays_between_the_margins) {
    d.registers.words[regw::pc] = 0x100;
    d.registers.words[regw::program_class] = 0x11100000;
    window_record* w = open(nullptr);
    list_window_state& s = state(w);
    // The window in its settled size; then a program counter far away.
    draw(w);
    d.registers.words[regw::pc] = 0x2000;
    draw(w);
    const int h = w->visible_rows();
    ASSERT_GE(h, 10);
    int head = 0, bottom = 0;
    list_margin_rows(h, 20, 40, head, bottom);
    // Placed at the head margin, the rows above from the backward search.
    EXPECT_EQ(s.start.offset, 0x2000u - 4u * uint32_t(head));
    EXPECT_EQ(s.pc_row, head);
    // A step inside the margins keeps the start.
    d.registers.words[regw::pc] = 0x2000 + 4 * uint32_t(h - bottom - head - 1);
    draw(w);
    EXPECT_EQ(s.start.offset, 0x2000u - 4u * uint32_t(head));
    // A step past the bottom margin moves the start again.
    d.registers.words[regw::pc] = 0x3000;
    draw(w);
    EXPECT_EQ(s.start.offset, 0x3000u - 4u * uint32_t(head));
    EXPECT_EQ(s.pc_row, head);
    EXPECT_EQ(w->marker_line, w->fixed_lines + head);
}

TEST_F(list_window_test, track_uses_the_middle_and_a_scroll_keeps_the_start_until_the_pc_moves) {
    d.registers.words[regw::pc] = 0x4000;
    d.registers.words[regw::program_class] = 0x11100000;
    window_record* w = open(nullptr, true);
    list_window_state& s = state(w);
    d.addresses.track_program = code_at(0x4000);
    s.placed_valid = false;
    draw(w);
    const int h = w->visible_rows();
    int head = 0, bottom = 0;
    list_margin_rows(h, 50, 50, head, bottom);
    EXPECT_EQ(s.start.offset, 0x4000u - 4u * uint32_t(head));
    // Down by three rows, then up by one.
    const uint32_t placed = s.start.offset;
    w->scroll_dy = 3;
    EXPECT_EQ(list_scroll(w), 2);
    draw(w);
    EXPECT_EQ(s.start.offset, placed + 12);
    w->scroll_dy = -1;
    EXPECT_EQ(list_scroll(w), 2);
    draw(w);
    EXPECT_EQ(s.start.offset, placed + 8);
}

TEST_F(list_window_test, recent_program_counters_shade_their_address_cells_by_age) {
    const address_value start = code_at(0x1000);
    window_record* w = open(&start);
    step_trace_ring& ring = lists.setup.ring;
    for (uint32_t pc : {0x1000u, 0x1004u, 0x1008u}) {
        dis_mark_step_pending(ring);
        dis_push_recent_pc(ring, pc, 0x11100000, 0);
    }
    draw(w);
    const int address_col = mark_cell_width + 1 + 4;  // inside the address column
    EXPECT_EQ(fixed_cell(w, address_col, 2) & 0xFF00, 0x5e00u);  // newest
    EXPECT_EQ(fixed_cell(w, address_col, 1) & 0xFF00, 0x5c00u);
    EXPECT_EQ(fixed_cell(w, address_col, 0) & 0xFF00, 0x5a00u);
    EXPECT_EQ(fixed_cell(w, address_col, 3) & 0xFF00, 0xc400u);  // not stepped
    ring.enabled = false;
    draw(w);
    EXPECT_EQ(fixed_cell(w, address_col, 2) & 0xFF00, 0xc400u);
}

TEST_F(list_window_test, unreadable_bytes_show_as_rows_and_a_failed_read_keeps_the_rows) {
    const address_value start = code_at(0x1000);
    window_record* w = open(&start);
    list_window_state& s = state(w);
    target.fail = 16;
    draw(w);
    EXPECT_EQ(text(w, 0).substr(text(w, 0).size() - 10), "??????????");
    EXPECT_EQ(s.rows[1].row.address, 0x1004u);
    target.fail = 0;
    draw(w);
    const size_t rows = s.rows.size();
    const std::string before = text(w, 0);
    target.fail = 3;
    w->scroll_dy = 2;
    list_scroll(w);
    draw(w);
    // The rows stay; the window shows the emulator's error.
    EXPECT_EQ(s.rows.size(), rows);
    EXPECT_EQ(s.rows[0].row.address, 0x1000u);
    EXPECT_NE(text(w, 0), before);
    EXPECT_NE(text(w, 0).find("not running"), std::string::npos) << text(w, 0);
}

TEST_F(list_window_test, the_context_menu_takes_its_items_from_the_instruction) {
    target.words(0x1000, {0x48000011, 0x38630010, 0x4182FFF8});  // bl +0x10, addi, beq -8
    const address_value start = code_at(0x1000);
    window_record* w = open(&start);
    list_window_state& s = state(w);
    struct row {
        uint32_t at;
        bool cts;
        bool target;
        const char* go;
    };
    const row rows[] = {
        {0x1000, false, true, "Go P:0x1010 /p"},
        {0x1004, false, false, ""},
        {0x1008, false, true, "Go P:0x1000 /p"},
        {0x1000, true, true, "Go P:0x1010 /p"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.at);
        list_popup_prepare(s, code_at(r.at), r.cts);
        EXPECT_EQ(s.popup_has_target, r.target);
        for (int i : {lp_go_back_till, lp_go_till_cts, lp_go_till, lp_list_there})
            EXPECT_EQ((s.popup_state[i] & popup_unavailable) == 0, r.target) << i;
        // Context tracking shows the back-stepping pair, else the plain item.
        EXPECT_EQ((s.popup_state[lp_go_till] & popup_hidden) != 0, r.cts);
        EXPECT_EQ((s.popup_state[lp_go_back_till] & popup_hidden) != 0, !r.cts);
        // Assemble and Modify only for PowerPC code outside context tracking.
        EXPECT_EQ((s.popup_state[lp_assemble] & popup_unavailable) != 0, r.cts);
        EXPECT_EQ(list_popup_command(s, r.cts ? lp_go_till_cts : lp_go_till), r.go);
    }
    list_popup_prepare(s, code_at(0x1004), false);
    EXPECT_EQ(list_popup_command(s, lp_assemble), "P:0x1004 ");
    EXPECT_EQ(list_popup_command(s, lp_modify), "P:0x1004 addi r3,r3,0x10");
    list_popup_prepare(s, code_at(0x1000), false);
    EXPECT_EQ(list_popup_command(s, lp_list_there), "Data.List P:0x1010");
    EXPECT_EQ(list_popup_command(s, lp_go_back_till), "");  // hidden and unavailable outside tracking
}

// A source file of forty lines in a module over 0x1000-0x10FF, and line
// records: line 3 at 0x1000, line 5 at 0x1008 (two instructions each),
// line 30 at 0x1010; with `loop` also line 4 at 0x1018 (a loop's condition
// after its body) and line 8 at 0x1022, inside an instruction.
struct source_program {
    scratch_dir dir;
    std::string path;
    std::unique_ptr<symdb_state> st = std::make_unique<symdb_state>();
    // With `names`: line 5 names a variable, a function and a label of
    // the program ("count" an int at 0x2000, "helper" a function at
    // 0x1010, "start_label" a label at 0x1004).
    explicit source_program(bool loop = false, bool names = false) {
        path = dir / "prog.c";
        std::ofstream f(path);
        for (int i = 1; i <= 40; ++i) {
            if (names && i == 5) f << "\tcount = helper(start_label);\n";
            else f << "\tline " << i << "\n";
        }
        f.close();
        symdb_program* p = symdb_new_program(*st);
        symdb_module m{};
        m.start = 0x1000;
        m.end = 0x10FF;
        m.access_class = 0x11100000;
        m.kind = symk_module;
        m.parent = p;
        symdb_module* module = symdb_add_module(*st, m, "prog.c", 6);
        symdb_header fh{};
        fh.parent = module;
        fh.kind = symk_source_file;
        symdb_source_file* file = symdb_add_source_file(*st, fh, path.c_str(), int(path.size()));
        if (names) add_names(module);
        std::vector<std::pair<uint32_t, int>> records = {{0x1000u, 3}, {0x1008u, 5}, {0x1010u, 30}};
        if (loop) records.insert(records.end(), {{0x1018u, 4}, {0x1022u, 8}});
        for (auto [start, line] : records) {
            symdb_line l{};
            l.start = start;
            l.end = start + 7;
            l.line = line;
            l.file = file;
            l.space_key = 0;
            symdb_add_line_record(*st, l);
        }
        symdb_finish_load(*st);
    }
    symdb_type* type(uint8_t code, int32_t size, const char* name, void* base = nullptr) {
        symdb_type t{};
        t.code = code;
        t.size = size;
        t.flags = *name ? symtf_named : 0;
        t.base = base;
        return symdb_add_type(*st, t, name, int(std::strlen(name)));
    }
    void add(symdb_header* parent, const char* name, uint8_t kind, uint32_t start, uint32_t end, symdb_type* t) {
        symdb_symbol v{};
        v.start = start;
        v.end = end;
        v.access_class = 0x11100000;
        v.kind = kind;
        v.flags = symf_global | symf_memory;
        v.parent = parent;
        v.form = t ? symform_full : symform_minimal;
        v.type = t;
        symdb_add_symbol(*st, v, name, int(std::strlen(name)));
    }
    void add_names(symdb_module* module) {
        symdb_type* i = type(2, 4, "int");
        add(module, "count", symk_variable, 0x2000, 0x2003, i);
        add(module, "helper", symk_function, 0x1010, 0x101F, type(11, 0, "", i));
        add(module, "start_label", symk_label, 0x1004, 0x1004, nullptr);
    }
};

TEST_F(list_window_test, the_mixed_view_puts_each_line_before_its_code) {
    source_program prog;
    const address_value start = code_at(0x1000), end = code_at(0x1017);
    window_record* w = open(&start, false, &end, lv_mix, prog.st.get());
    const list_window_state& s = state(w);
    std::vector<std::string> kinds;
    for (const list_text_row& r : s.rows)
        kinds.push_back(r.row.file ? "L" + std::to_string(r.row.line_number) : "C" + std::to_string(r.row.address));
    EXPECT_EQ(kinds, (std::vector<std::string>{"L3", "C4096", "C4100", "L5", "C4104", "C4108", "L30", "C4112",
                                               "C4116"}));
    // The line's number in the address column, its text (tabs expanded).
    const std::string row = text(w, 3);
    EXPECT_NE(row.find("5\x10        line 5"), std::string::npos) << row;
}

// The rows of a window as L<line> and C<address in hex>.
std::vector<std::string> row_kinds(const list_window_state& s, size_t count) {
    std::vector<std::string> kinds;
    char hex[16];
    for (const list_text_row& r : s.rows) {
        if (kinds.size() == count) break;
        std::snprintf(hex, sizeof hex, "C%X", r.row.address);
        kinds.push_back(r.row.file ? "L" + std::to_string(r.row.line_number) : std::string(hex));
    }
    return kinds;
}

TEST_F(list_window_test, source_order_lists_the_lines_with_their_code_and_target_order_the_code_with_its_lines) {
    source_program prog(/*loop=*/true);
    const address_value start = code_at(0x1000), end = code_at(0x1027);
    using kinds = std::vector<std::string>;
    struct row {
        int view, order;
        kinds want;
    };
    const row rows[] = {
        // Target order: each line before the code it starts; line 8 starts
        // inside the word at 0x1020, which is cut there.
        {lv_mix, 0, {"L3", "C1000", "C1004", "L5", "C1008", "C100C", "L30", "C1010", "C1014", "L4", "C1018", "C101C",
                     "C1020", "L8", "C1022"}},
        // Source order: the file's lines from the start's, each followed by
        // the code of its records within the range.
        // (The code of line 8 starts in the middle of a word: the fixed-length
        // decoder takes it as halves.)
        {lv_mix, 1, {"L3", "C1000", "C1004", "L4", "C1018", "C101C", "L5", "C1008", "C100C", "L6", "L7", "L8",
                     "C1022", "C1024", "L9"}},
        // The source view in target order: the lines of the code in address
        // order; in source order the file from the start's line.
        {lv_hll, 0, {"L3", "L5", "L30", "L4", "L8"}},
        {lv_hll, 1, {"L3", "L4", "L5", "L6", "L7"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.view * 10 + r.order);
        list_open_options o;
        o.has_start = o.has_end = true;
        o.start = start;
        o.end = end;
        o.order = r.order;
        list_open_request q;
        q.family = lf_powerpc;
        q.view_kind = r.view;
        window_record* w = list_window_create(lists, d, prog.st.get(), q, o);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(row_kinds(state(w), r.want.size()), r.want);
        win_close(w);
    }
    // The cut row: two bytes, "//////////".
    list_open_options o;
    o.has_start = o.has_end = true;
    o.start = code_at(0x1020);
    o.end = end;
    list_open_request q;
    q.family = lf_powerpc;
    q.view_kind = lv_asm;
    window_record* w = list_window_create(lists, d, prog.st.get(), q, o);
    const list_window_state& s = state(w);
    ASSERT_GE(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].row.length, 2);
    EXPECT_NE(s.rows[0].text.find("//////////"), std::string::npos) << s.rows[0].text;
    EXPECT_EQ(s.rows[1].row.address, 0x1022u);
}

TEST_F(list_window_test, the_source_view_follows_the_line_of_the_program_counter) {
    source_program prog;
    d.registers.words[regw::pc] = 0x100C;  // inside line 5
    d.registers.words[regw::program_class] = 0x11100000;
    window_record* w = open(nullptr, false, nullptr, lv_hll, prog.st.get());
    draw(w);
    const list_window_state& s = state(w);
    ASSERT_FALSE(s.rows.empty());
    EXPECT_EQ(s.rows[size_t(s.pc_row)].row.line_number, 5);
    // A line beyond the bottom margin: it moves to the head margin.
    d.registers.words[regw::pc] = 0x1014;
    draw(w);
    const int h = w->visible_rows();
    int head = 0, bottom = 0;
    list_margin_rows(h, 20, 40, head, bottom);
    EXPECT_EQ(s.first_line, 30 - head);
    EXPECT_EQ(s.pc_row, head);
    // Lines without code have no record; the others carry their address.
    for (const list_text_row& r : s.rows) {
        const bool has_code = r.row.line_number == 30;
        EXPECT_EQ(r.row.line != nullptr, has_code) << r.row.line_number;
        EXPECT_EQ(r.text, "        line " + std::to_string(r.row.line_number));
        if (has_code) {
            EXPECT_EQ(r.row.address, 0x1010u);
        }
    }
    // Scrolling moves by lines.
    const int first = s.first_line;
    w->scroll_dy = 2;
    EXPECT_EQ(list_scroll(w), 2);
    EXPECT_EQ(s.first_line, first + 2);
}

TEST_F(list_window_test, the_find_field_scrolls_the_source_view_to_the_next_hit) {
    source_program prog;
    d.registers.words[regw::pc] = 0x100C;
    d.registers.words[regw::program_class] = 0x11100000;
    window_record* w = open(nullptr, false, nullptr, lv_hll, prog.st.get());
    draw(w);
    list_window_state& s = state(w);
    // "LINE 1" (case ignored) from the first line shown (2): line 10, then
    // from the line after that hit, 11.
    s.first_line = 2;
    ASSERT_TRUE(list_find_text(w, s, "LINE 1"));
    EXPECT_EQ(s.first_line, 10);
    ASSERT_TRUE(list_find_text(w, s, "LINE 1"));
    EXPECT_EQ(s.first_line, 11);
    // Around the end to the start.
    ASSERT_TRUE(list_find_text(w, s, "line 40"));
    ASSERT_TRUE(list_find_text(w, s, "line 4"));
    EXPECT_EQ(s.first_line, 4);
    draw(w);
    EXPECT_EQ(s.rows.front().row.line_number, 4);
    EXPECT_FALSE(list_find_text(w, s, "nowhere"));
    EXPECT_EQ(s.first_line, 4);
}

TEST_F(list_window_test, the_find_field_of_the_assembler_view_searches_its_lines_page_by_page) {
    // The word lies many pages below the start: the window service turns
    // the pages through the list's own scrolling.
    target.words(0x1800, {0x7C0802A6});
    const address_value start = code_at(0x1000);
    window_record* w = open(&start);
    draw(w);
    list_window_state& s = state(w);
    windows().event_text = "MFLR";
    ASSERT_EQ(list_event(w, hook_field_text), 1);
    EXPECT_GT(s.start.offset, 0x1000u);
    ASSERT_EQ(windows().cursor_owner, w);
    // The cursor is kept in the window's cell rows.
    const int row = w->cursor_line - w->fixed_lines;
    ASSERT_GE(row, 0);
    ASSERT_LT(row, int(s.rows.size()));
    EXPECT_EQ(s.rows[size_t(row)].row.address, 0x1800u);
    EXPECT_EQ(text(w, row).substr(size_t(w->cursor_start), 4), "mflr");
    windows().event_text = "no such text";
    EXPECT_EQ(list_event(w, hook_field_text), 0);
}

TEST_F(list_window_test, the_tool_bar_follows_the_debuggers_mode) {
    const address_value start = code_at(0x1000);
    window_record* w = open(&start);
    draw(w);
    list_window_state& s = state(w);
    ASSERT_NE(w->buttons, nullptr);
    EXPECT_EQ(w->buttons, list_tool_bar(s));
    auto labels = [&] {
        std::string out;
        for (const command_record* r = w->buttons; !r->at_end(); ++r)
            if (r->kind() == ck_menu) out += std::string(r->abbrev) + "=" + r->text() + " ";
        return out;
    };
    EXPECT_EQ(labels(), "[:step]Step=S [:stepover]Over=S.O [:gonext]Next=G.N [:goreturn]Return=G.R [:goup]Up=G.U "
                        "[:go]Go=G [:brk]Break=B [:mode]Mode=M ");
    d.memory.services.cts_active = [](debugger_state&) { return true; };
    draw(w);
    EXPECT_EQ(labels(), "[:stepc]Step=S [:stepoverc]Over=S.O [:gonextc]Next=G.N [:goreturnc]Return=G.R [:goupc]Up=G.U "
                        "[:stepbackc]Step=S.B [:stepbackoverc]Over=S.BO [:gobackentryc]Entry=G.BE [:brkc]Off=B "
                        "[:mode]Mode=M ");
    EXPECT_TRUE(w->update_flags & wu_toolbar_text);  // sent again
}

TEST(list_grep, lines_match_by_word_and_case) {
    struct row {
        const char* line;
        const char* text;
        uint32_t flags;
        bool match;
    };
    const row rows[] = {
        {"int Counter = 0;", "counter", 0, true},
        {"int Counter = 0;", "counter", lg_case, false},
        {"int Counter = 0;", "Counter", lg_case, true},
        {"counters++;", "counter", lg_word, false},
        {"counters++; counter--;", "counter", lg_word, true},  // a later whole word
        {"x_counter = 1;", "counter", lg_word, false},          // '_' belongs to the word
        {"(counter)", "COUNTER", lg_word, true},
        {"counter", "counter", lg_word | lg_case, true},
        {"anything", "", 0, false},
    };
    for (const row& r : rows) EXPECT_EQ(list_grep_line_matches(r.line, r.text, r.flags), r.match) << r.line;
}

TEST_F(list_window_test, grep_finds_the_lines_of_the_source_files_by_mask_word_and_case) {
    source_program prog;
    list_open_options o;
    o.grep_text = "LINE 3";
    o.grep_mask = "*.c";
    list_open_request r;
    r.view_kind = lv_grep;
    window_record* w = list_window_create(lists, d, prog.st.get(), r, o);
    list_window_state& s = state(w);
    for (int i = 0; i < 10 && s.grep_state != lg_idle; ++i) draw(w);
    ASSERT_EQ(s.grep_state, lg_idle);
    // "line 3" and "line 30" to "line 39", case-insensitive.
    std::vector<int> lines;
    for (const auto& hit : s.grep_hits) lines.push_back(hit.second);
    EXPECT_EQ(lines, (std::vector<int>{3, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
    EXPECT_EQ(s.rows[0].row.address, 0x1000u);  // line 3 has code
    EXPECT_EQ(s.rows[1].row.address, 0x1010u);  // line 30 too
    EXPECT_EQ(s.rows[2].row.line, nullptr);
    // Whole words: only "line 3"; a mask no file matches finds nothing.
    for (auto [flags, mask, count] : {std::tuple{uint32_t(lg_word), "", 1}, {0u, "*.h", 0}}) {
        o.grep_flags = flags;
        o.grep_mask = mask;
        // One window at a time: an identical command would reuse it.
        win_close(w);
        window_record* g = list_window_create(lists, d, prog.st.get(), r, o);
        ASSERT_NE(g, nullptr);
        w = g;
        for (int i = 0; i < 10 && state(g).grep_state != lg_idle; ++i) draw(g);
        EXPECT_EQ(int(state(g).grep_hits.size()), count) << mask;
    }
}

// Source rows come from the symbol database's source text cache: the
// copy made when the file is first shown, with its comment and string
// markers turned into colours (keywords and brackets in the screen's
// keyword colours). A change of the file on the host shows only once the
// cache forgets its copy (sYmbol.SourceRELOAD).
TEST_F(list_window_test, source_rows_show_the_cached_text_in_its_colours_until_the_cache_is_reloaded) {
    scratch_dir dir;
    const std::string path = dir / "col.c";
    auto write = [&](const char* second) {
        std::ofstream f(path);
        f << "int f(void) {\n" << second << "\n}\n";
    };
    write("\tif (x) y = \"if\"; /* if */");
    auto st = std::make_unique<symdb_state>();
    symdb_program* p = symdb_new_program(*st);
    symdb_loaded_file lf{};
    lf.language = 1;  // C
    std::snprintf(lf.name, sizeof lf.name, "C");
    symdb_add_loaded_file(*st, &lf);
    symdb_module m{};
    m.start = 0x1000;
    m.end = 0x10FF;
    m.access_class = 0x11100000;
    m.kind = symk_module;
    m.parent = p;
    symdb_module* module = symdb_add_module(*st, m, "col.c", 5);
    symdb_header fh{};
    fh.parent = module;
    fh.kind = symk_source_file;
    symdb_source_file* file = symdb_add_source_file(*st, fh, path.c_str(), int(path.size()));
    for (int line = 1; line <= 3; ++line) {
        symdb_line l{};
        l.start = 0x1000 + uint32_t(line - 1) * 4;
        l.end = l.start + 3;
        l.line = line;
        l.file = file;
        symdb_add_line_record(*st, l);
    }
    symdb_finish_load(*st);
    const uint32_t kept_colours[2] = {screen().attr_c[0], screen().attr_c[1]};
    screen().attr_c[0] = 0x2000;
    screen().attr_c[1] = 0x2400;
    const address_value start = code_at(0x1000), end = code_at(0x100B);
    list_open_options o;
    o.has_start = o.has_end = true;
    o.start = start;
    o.end = end;
    o.order = 1;
    list_open_request q;
    q.family = lf_powerpc;
    q.view_kind = lv_hll;
    window_record* w = list_window_create(lists, d, st.get(), q, o);
    ASSERT_NE(w, nullptr);
    draw(w);
    const std::string shown = "        if (x) y = \"if\"; /* if */";
    auto row_of = [&](int line) -> const list_text_row* {
        for (const list_text_row& r : state(w).rows)
            if (r.row.file && r.row.line_number == line) return &r;
        return nullptr;
    };
    const list_text_row* r = row_of(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, shown);
    EXPECT_EQ(file->cache_state[0], source_text_cached);
    // The attribute of each character: the keyword outside strings and
    // comments in keyword colour 1, brackets in colour 4, the string's
    // text plain, the comment (its keyword too) dimmed.
    const size_t at = text(w, 1).find(shown);
    ASSERT_NE(at, std::string::npos) << text(w, 1);
    std::string attrs;
    for (size_t i = 0; i < shown.size(); ++i) {
        const window_cell c = w->cells[size_t(w->fixed_lines + 1) * size_t(w->buf_width) + at + i];
        EXPECT_EQ(char(c & 0xFF), shown[i]) << i;
        EXPECT_EQ(c, r->cells[i]) << i;
        const uint32_t a = c & 0xFF00;
        attrs += a == 0x2400 ? 'k' : a == 0x2000 ? 'b' : a == source_attr_text ? '.' : a == source_attr_comment ? 'c' : '?';
    }
    EXPECT_EQ(attrs, "........kk.b.b...........cccccccc");
    // The file changes on the host: the rows keep the cached text ...
    write("\tchanged();");
    draw(w);
    ASSERT_NE(row_of(2), nullptr);
    EXPECT_EQ(row_of(2)->text, shown);
    // ... until the cache forgets its copy.
    source_reload(*st);
    draw(w);
    ASSERT_NE(row_of(2), nullptr);
    EXPECT_EQ(row_of(2)->text, "        changed();");
    win_close(w);
    screen().attr_c[0] = kept_colours[0];
    screen().attr_c[1] = kept_colours[1];
}

// The vertical bar of a window over a source file counts 20 units a line;
// a thumb drag goes to line p / 20 + 1 once that lies more than the
// window's height away (the mixed view to the code of the first line from
// there that has some).
TEST_F(list_window_test, the_thumb_of_a_window_over_a_source_file_moves_by_its_lines) {
    source_program prog;
    const address_value start = code_at(0x1000);
    window_record* w = open(&start, false, nullptr, lv_hll, prog.st.get());
    draw(w);
    list_window_state& s = state(w);
    const int h = w->visible_rows();
    ASSERT_EQ(s.first_line, 3);
    EXPECT_TRUE(w->own_vbar);
    EXPECT_EQ(w->vbar.total, 40 * list_thumb_units);
    EXPECT_EQ(w->vbar.position, 2 * list_thumb_units);
    EXPECT_EQ(w->vbar.page, h * list_thumb_units);
    EXPECT_EQ(w->title_extra, " - prog.c");
    // At the window's height away: the list stays.
    window_scroll_event(w, proto::scroll_thumb_v, (2 + h) * list_thumb_units + 19);
    EXPECT_EQ(s.first_line, 3);
    // Farther: line 37 (units 720 to 739).
    window_scroll_event(w, proto::scroll_thumb_v, 36 * list_thumb_units + 10);
    EXPECT_EQ(s.first_line, 37);
    EXPECT_EQ(w->scroll_thumb, -1);
    draw(w);
    EXPECT_EQ(s.rows.front().row.line_number, 37);
    EXPECT_EQ(w->vbar.position, 36 * list_thumb_units);
    // Rows of the key scroll still move by one line.
    window_scroll_event(w, proto::scroll_down, 0);
    EXPECT_EQ(s.first_line, 38);

    // The mixed view in target order: from the first line of the record at
    // its start; line 3 + h + 1 has no code, line 30 is the next that has.
    ASSERT_LE(3 + h + 1, 30);
    win_close(w);
    w = open(&start, false, nullptr, lv_mix, prog.st.get());
    draw(w);
    list_window_state& m = state(w);
    EXPECT_TRUE(w->own_vbar);
    EXPECT_EQ(w->vbar.position, 2 * list_thumb_units);
    window_scroll_event(w, proto::scroll_thumb_v, (3 + h) * list_thumb_units);
    EXPECT_EQ(m.start.offset, 0x1010u);
    draw(w);
    EXPECT_EQ(w->vbar.position, 29 * list_thumb_units);
    // The assembler view keeps the bar of its rows.
    win_close(w);
    w = open(&start, false, nullptr, lv_asm, prog.st.get());
    draw(w);
    EXPECT_FALSE(w->own_vbar);
    EXPECT_EQ(w->title_extra, "");
}

// The grep window's panel: the search text, "Search", the "Word" and "Case"
// switches and the "File:" mask; a search starts again with the panel's
// values.
TEST_F(list_window_test, the_grep_panel_sets_the_text_mask_and_switches_and_searches_again) {
    source_program prog;
    list_open_options o;
    o.grep_text = "LINE 3";
    list_open_request r;
    r.view_kind = lv_grep;
    window_record* w = list_window_create(lists, d, prog.st.get(), r, o);
    ASSERT_NE(w, nullptr);
    list_window_state& s = state(w);
    EXPECT_EQ(w->view.panel_list, list_grep_panel);
    EXPECT_GT(w->panel_header_height, 0);
    auto run = [&] {
        for (int i = 0; i < 10 && s.grep_state != lg_idle; ++i) draw(w);
        return s.grep_hits.size();
    };
    EXPECT_EQ(run(), 11u);
    char text[300] = {};
    windows().current = w;
    const panel_element* field = panel_element_at(w, lge_text);
    ASSERT_NE(field, nullptr);
    ASSERT_GT(field->callback(field, text, 255, panel_cb_text), 0);
    EXPECT_STREQ(text, "LINE 3");
    // Whole words, case-sensitive, a mask no file matches: nothing.
    panel_activate(w, panel_element_at(w, lge_word));
    panel_activate(w, panel_element_at(w, lge_case));
    const panel_element* word = panel_element_at(w, lge_word);
    EXPECT_EQ(word->callback(word, text, 0, panel_cb_state), 1);
    EXPECT_EQ(s.grep_flags, uint32_t(lg_word | lg_case));
    panel_on_text(w, lge_mask, "*.h");
    EXPECT_EQ(s.grep_mask, "*.h");
    panel_activate(w, panel_element_at(w, lge_search));
    EXPECT_EQ(s.grep_state, lg_loading);
    EXPECT_EQ(run(), 0u);
    // All files, the text as it is written there, Case off again: "line 3"
    // alone as a whole word.
    panel_on_text(w, lge_mask, "*");
    panel_on_text(w, lge_text, "Line 3");
    panel_activate(w, panel_element_at(w, lge_case));
    panel_activate(w, panel_element_at(w, lge_search));
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(s.grep_hits[0].second, 3);
}

// A hover over a selected source row shows the name of the file of the
// program counter in a field over the row; over a code row nothing.
TEST_F(list_window_test, a_hover_over_a_source_row_shows_the_file_of_the_program_counter) {
    source_program prog;
    d.registers.words[regw::pc] = 0x1008;
    d.registers.words[regw::program_class] = 0x11100000;
    const address_value start = code_at(0x1000), end = code_at(0x1017);
    window_record* w = open(&start, false, &end, lv_mix, prog.st.get());
    draw(w);
    list_window_state& s = state(w);
    // Row 1 is code (0x1000): no field.
    s.selected_row = 1;
    s.selection_kind = ls_code;
    EXPECT_EQ(list_event(w, le_hover), 0);
    // Row 3 is line 5.
    s.selected_row = 3;
    s.selection_kind = ls_source;
    EXPECT_EQ(list_event(w, le_hover), 1);
    EXPECT_EQ(screen_requests().edit_owner, w);
    EXPECT_EQ(screen_requests().edit_text, prog.path);
    win_edit_end();
}

// A click on a source row selects the expression under the mouse (kind 3,
// its text given for dragging); beside the text the row's address.
TEST_F(list_window_test, a_click_on_a_source_row_selects_the_word_under_the_mouse) {
    source_program prog;
    const address_value start = code_at(0x1000), end = code_at(0x1017);
    window_record* w = open(&start, false, &end, lv_mix, prog.st.get());
    draw(w);
    list_window_state& s = state(w);
    window_ops_state& m = mouse();
    m.window = w;
    m.line = 3 + w->view.fixed_lines_shown;  // line 5: "        line 5"
    m.column = w->view.fixed_cols_shown + 10;
    EXPECT_EQ(list_event(w, le_click), 1);
    EXPECT_EQ(s.selection_kind, ls_variable);
    EXPECT_EQ(s.selected_text, "line");
    EXPECT_EQ(s.selected.offset, 0x1008u);
    windows().event_text.clear();
    list_event(w, le_drag_text);
    EXPECT_EQ(windows().event_text, "line");
    // On the blanks before the text: the row, kind 2.
    m.column = w->view.fixed_cols_shown + 2;
    list_event(w, le_click);
    EXPECT_EQ(s.selection_kind, ls_source);
    list_event(w, le_drag_text);
    EXPECT_EQ(windows().event_text, ":A:");
}

// In the target-order mixed view a jump larger than the window moves by
// source lines (line records in address order); smaller ones by rows.
TEST_F(list_window_test, a_jump_larger_than_the_window_moves_the_mixed_view_by_source_lines) {
    // Records 0x1000, 0x1008, 0x1010, 0x1018 (8 bytes each), a gap at
    // 0x1020, then 0x1022.
    source_program prog(true);
    const address_value start = code_at(0x1000);
    window_record* w = open(&start, false, nullptr, lv_mix, prog.st.get());
    draw(w);
    list_window_state& s = state(w);
    const int h = w->visible_rows();
    ASSERT_GT(h, 4);
    // Down: record after record, up to the last one (past the gap no
    // record holds).
    w->scroll_dy = h + 2;
    list_scroll(w);
    EXPECT_EQ(s.start.offset, 0x1022u);
    // Up: back to the first record's start.
    w->scroll_dy = -(h + 1);
    list_scroll(w);
    EXPECT_EQ(s.start.offset, 0x1000u);
    // No record before it: the rows above it, as a small jump would.
    w->scroll_dy = -(h + 1);
    list_scroll(w);
    EXPECT_LT(s.start.offset, 0x1000u);
    // A jump within the window goes by rows: two rows below line 3's row is
    // the second instruction, not a line further on.
    s.start.offset = 0x1000;
    draw(w);
    ASSERT_GE(s.rows.size(), 3u);
    w->scroll_dy = 2;
    list_scroll(w);
    EXPECT_EQ(s.start.offset, 0x1004u);
}

// A list opened without an address while Java debugging is active starts
// at Java's program counter and follows it.
TEST_F(list_window_test, without_an_address_a_list_follows_the_java_program_counter) {
    d.registers.words[regw::pc] = 0x100;
    d.registers.words[regw::program_class] = 0x11100000;
    static address_value java;
    java = code_at(0x3000);
    lists.java.pc = [](address_value* out) {
        *out = java;
        return true;
    };
    window_record* w = open(nullptr);
    draw(w);
    list_window_state& s = state(w);
    ASSERT_FALSE(s.rows.empty());
    EXPECT_LE(s.rows.front().row.address, 0x3000u);
    EXPECT_GT(s.rows.back().row.address, 0x3000u);
    // Java debugging ends: the processor's program counter again.
    lists.java = list_java_services{};
    draw(w);
    EXPECT_LE(s.rows.front().row.address, 0x100u);
    EXPECT_GT(s.rows.back().row.address, 0x100u);
}

// A click in the marker cells: the status line shows "F:" and the marks of
// the selected row's address before the address.
TEST_F(list_window_test, a_click_in_the_marker_cells_shows_the_rows_marks_in_the_status_line) {
    const address_value start = code_at(0x1000);
    window_record* w = open(&start);
    draw(w);
    list_window_state& s = state(w);
    window_ops_state& m = mouse();
    m.window = w;
    m.line = 1 + w->view.fixed_lines_shown;
    auto status = [&] {
        char line[200] = {};
        win_select_text_buffer(line, 199);
        out_position(0, 0);
        list_status_line(w);
        return std::string(line, size_t(std::max(output().column, 0)));
    };
    m.column = 2;
    list_event(w, le_click);
    ASSERT_EQ(s.selected.offset, 0x1004u);
    char empty[mark_cell_width];
    bp_mark_cell(std::vector<uint32_t>(4, 0).data(), 4, empty);
    EXPECT_EQ(status().substr(0, 2 + mark_cell_width), "F:" + std::string(empty, mark_cell_width));
    // With a program breakpoint there, its mark.
    bp_add_simple(d, bpt_program, bp_address_kind_single, s.selected, s.selected);
    char marked[mark_cell_width];
    bp_mark_cell(std::vector<uint32_t>(4, mark_program).data(), 4, marked);
    ASSERT_NE(std::string(marked, mark_cell_width), std::string(empty, mark_cell_width));
    EXPECT_EQ(status().substr(0, 2 + mark_cell_width), "F:" + std::string(marked, mark_cell_width));
    // A click on the row's text: the address first.
    m.column = w->view.fixed_cols_shown + 3;
    list_event(w, le_click);
    EXPECT_EQ(status().find("F:"), std::string::npos) << status();
    EXPECT_NE(status().find("00001004"), std::string::npos) << status();
}

// Over an expression, event 3 probes it: a value opens a field with its
// value line over the expression, a function or a code label moves the
// selection on to kinds 4 and 5 (no field), a name the program does not
// know stays kind 3. The status line names the expression's object with
// its scope path; its context menu is the variable menu.
TEST_F(list_window_test, a_hover_over_an_expression_probes_it) {
    source_program prog(false, true);
    hll_state h;
    h.symbols = prog.st.get();
    h.debugger = &d;
    var_format_defaults_init(h);
    lists.hll = &h;
    target.words(0x2000, {42});
    const address_value start = code_at(0x1000), end = code_at(0x1017);
    window_record* w = open(&start, false, &end, lv_mix, prog.st.get());
    draw(w);
    list_window_state& s = state(w);
    ASSERT_NE(text(w, 3).find("count = helper(start_label);"), std::string::npos) << text(w, 3);
    window_ops_state& m = mouse();
    m.window = w;
    m.line = 3 + w->view.fixed_lines_shown;
    auto click_on = [&](const char* word) {
        const size_t at = text(w, 3).find(word);
        m.column = int(at) + 1;  // one into the word (the window line holds the fixed columns too)
        list_event(w, le_click);
    };
    auto status = [&] {
        char line[200] = {};
        win_select_text_buffer(line, 199);
        out_position(0, 0);
        list_status_line(w);
        return std::string(line, size_t(std::max(output().column, 0)));
    };
    struct row {
        const char* word;
        const char* selected;
        int kind;
        const char* field;   // null: none
        const char* status;  // part of the status line
    };
    const row rows[] = {
        {"count", "count", ls_variable, "count = 42", "00002000  "},
        {"helper", "helper", ls_variable_function, nullptr, "00001010  "},
        {"start_label", "start_label", ls_variable_code, nullptr, "00001004  "},
    };
    for (const row& r : rows) {
        win_edit_end();
        click_on(r.word);
        ASSERT_EQ(s.selection_kind, ls_variable) << r.word;
        EXPECT_EQ(s.selected_text, r.selected);
        EXPECT_EQ(list_event(w, le_hover), 1) << r.word;
        EXPECT_EQ(s.selection_kind, r.kind) << r.word;
        if (r.field) {
            EXPECT_EQ(screen_requests().edit_owner, w) << r.word;
            EXPECT_EQ(screen_requests().edit_text, r.field);
        } else {
            EXPECT_EQ(screen_requests().edit_owner, nullptr) << r.word;
        }
        const std::string st = status();
        EXPECT_NE(st.find(r.status), std::string::npos) << st;
        EXPECT_NE(st.find(r.word), std::string::npos) << st;
        // The variable menu, not the code menu.
        list_event(w, le_popup);
        ASSERT_NE(w->local_menu, nullptr);
        EXPECT_STREQ(w->local_menu->first.records[1].abbrev, "Variable");
    }
    // A name the program does not know: kind 3, no field; the status line
    // shows the row.
    win_edit_end();
    s.selected_text = "line";
    s.selection_kind = ls_variable;
    s.variable_address_known = false;
    EXPECT_EQ(list_event(w, le_hover), 1);
    EXPECT_EQ(s.selection_kind, ls_variable);
    EXPECT_EQ(screen_requests().edit_owner, nullptr);
    // A code row: the code menu again.
    s.selection_kind = ls_code;
    list_event(w, le_popup);
    EXPECT_STRNE(w->local_menu->first.records[1].abbrev, "Variable");
    lists.hll = nullptr;
    hll_reset_context(h);
}

// tests/lists/programs/columns.c built by the PowerPC cross compiler with
// DWARF 5 line columns, its symbols and lines loaded with COLUMNS (the
// code goes nowhere: the rows read the list target's nops).
struct columns_program {
    scratch_dir dir;
    std::string error;
    std::unique_ptr<symdb_state> st = std::make_unique<symdb_state>();
    std::string elf;
    explicit columns_program(bool columns = true) {
        elf = dir / "columns.elf";
        std::string out;
        if (run_shell("powerpc-linux-gnu-gcc --version >/dev/null") != 0) {
            error = "powerpc-linux-gnu-gcc not installed";
            return;
        }
        if (run_shell("powerpc-linux-gnu-gcc -gdwarf-5 -O0 -nostdlib -static -ffreestanding "
                      "-fno-asynchronous-unwind-tables -Wl,--build-id=none -Wl,-Ttext=0x1000 -Wl,-e,columns_main "
                      "-o '" + elf + "' '" + KESTREL_SOURCE_TREE + "/tests/lists/programs/columns.c'",
                      &out) != 0) {
            error = out;
            return;
        }
        error = load(columns);
    }
    // Loads the program's symbols and lines into the database (another
    // program beside those loaded before): "" or the load's error key.
    std::string load(bool columns) {
        load_job job;
        job.symbols = st.get();
        job.services.clip_to_range = load_clip_to_range;
        job.services.write_callback = load_write_callback;
        symdb_new_program(*st);
        const load_format* format = load_formats()[lf_elf];
        try {
            format->load_prepare(job);
            job.settings.columns = columns;
            job.file_name = elf;
            load_open_read(job);
            load_bind_format(job, format);
            while (format->load_read(job)) {
            }
            load_finish_and_close(job);
            // The program finished as Data.LOAD does it.
            symdb_set_sorting(*st, true);
            symdb_finish_load(*st);
        } catch (const command_abort&) {
            load_finish_and_close(job);
            symdb_discard_current_program(*st);
            return msg_state().last_key;
        }
        return "";
    }
};

// The three statements of line 7 each have a line record; in the mixed view
// each record's row of line 7 shows its own columns in the text colours and
// the others dimmed (gcc gives each statement the column of its '=').
TEST_F(list_window_test, source_rows_of_records_that_keep_columns_highlight_their_columns) {
    columns_program prog;
    if (!prog.error.empty()) GTEST_SKIP() << prog.error;
    symdb_state& st = *prog.st;
    ASSERT_GE(st.space.level, 1);
    const symdb_symbol* fn = nullptr;
    for (uint32_t i = 0; i < st.tables.functions.count && !fn; ++i) {
        const auto* sym = st.tables.functions.at<symdb_symbol>(i);
        if (std::string(sym->name, sym->name_length) == "columns_main") fn = sym;
    }
    ASSERT_NE(fn, nullptr);
    // From the first record of line 7 on (the file's lines read first).
    ASSERT_NE(find_line_at_address(st, fn->start, code_at(0).mode), nullptr);
    uint32_t line7_start = fn->end;
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        const auto* l = st.tables.lines.at<symdb_line>(i);
        if (l->file && l->column == 7 && l->start >= fn->start) line7_start = std::min(line7_start, l->start);
    }
    const address_value start = code_at(line7_start), end = code_at(fn->end);
    window_record* w = open(&start, false, &end, lv_mix, prog.st.get());
    ASSERT_NE(w, nullptr);
    draw(w);
    const int h = w->visible_rows();
    const std::string line7 = "    first = 1; second = 2; third = 3;";
    std::vector<std::string> attrs;
    const list_window_state& s = state(w);
    for (size_t y = 0; y < s.rows.size(); ++y) {
        const list_text_row& r = s.rows[y];
        if (!r.row.file || r.row.line_number != 7) continue;
        EXPECT_EQ(r.text, line7);
        // The cells drawn are the row's cells.
        std::string a;
        ASSERT_LT(int(y), h);
        const size_t at = text(w, int(y)).find(line7);
        ASSERT_NE(at, std::string::npos) << text(w, int(y));
        for (size_t i = 0; i < r.cells.size(); ++i) {
            const window_cell c = w->cells[(size_t(w->fixed_lines) + y) * size_t(w->buf_width) + at + i];
            EXPECT_EQ(c, r.cells[i]) << y << ":" << i;
            a += (c & 0xFF00) == source_attr_dimmed() ? 'd' : (c & 0xFF00) == source_attr_text ? '.' : '?';
        }
        attrs.push_back(a);
    }
    EXPECT_EQ(attrs, (std::vector<std::string>{
                         std::string(22, '.') + std::string(15, 'd'),
                         std::string(22, 'd') + std::string(11, '.') + std::string(4, 'd'),
                         std::string(33, 'd') + std::string(4, '.'),
                     }));
    win_close(w);
    // From the function's start: its first record covers lines 1-6; with
    // CUTLINE 1 it shows as "..." alone, in the dimmed attribute, before
    // its code.
    st.settings.cutline = 1;
    const address_value fn_start = code_at(fn->start);
    w = open(&fn_start, false, &end, lv_mix, prog.st.get());
    ASSERT_NE(w, nullptr);
    draw(w);
    const list_window_state& f = state(w);
    ASSERT_GE(f.rows.size(), 2u);
    EXPECT_EQ(f.rows[0].text, "...");
    EXPECT_EQ(f.rows[0].row.line_number, 6);
    EXPECT_EQ(f.rows[0].cells.at(0) & 0xFF00, source_attr_dimmed());
    EXPECT_EQ(f.rows[1].row.file, nullptr);
    win_close(w);
    // Loaded without COLUMNS: one record for line 7, its row all in the
    // text colours.
    columns_program plain(false);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.st->space.level, 0);
    w = open(&fn_start, false, &end, lv_mix, plain.st.get());
    ASSERT_NE(w, nullptr);
    draw(w);
    int rows7 = 0;
    for (const list_text_row& r : state(w).rows) {
        if (!r.row.file || r.row.line_number != 7) continue;
        ++rows7;
        ASSERT_EQ(r.text, line7);
        for (const uint32_t c : r.cells) EXPECT_EQ(c & 0xFF00, source_attr_text);
    }
    EXPECT_EQ(rows7, 1);
    win_close(w);
    // Columns cannot be asked for once lines are loaded.
    EXPECT_EQ(plain.load(true), "#load_iclf");
    EXPECT_EQ(plain.st->space.level, 0);
}

TEST(list_click_command, the_listclick_template_takes_the_variable_name) {
    struct row {
        const char* pattern;
        const char* text;
        bool edit;
        int cursor;
    };
    const row rows[] = {
        {"", "Var.View count", false, -1},                 // no template: the view
        {"Var.AddWatch *", "Var.AddWatch count", false, -1},
        {"V.V %h * /rest", "V.V %h count", false, -1},    // the template ends at '*'
        {"Var.set ?=0", "Var.set count=0", true, 13},     // left for editing behind the name
        {"Var.View", "Var.View count", false, -1},         // no mark: the name behind a blank
        {"Var.View ", "Var.View count", false, -1},
    };
    for (const row& r : rows) {
        const list_click_command c = list_click_command_text(r.pattern, "count");
        EXPECT_EQ(c.text, r.text) << r.pattern;
        EXPECT_EQ(c.edit, r.edit) << r.pattern;
        if (r.edit) EXPECT_EQ(c.cursor, r.cursor) << r.pattern;
    }
}

}  // namespace
}  // namespace ksx::test

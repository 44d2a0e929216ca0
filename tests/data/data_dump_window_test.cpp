// The dump window on a target of 64 KB behind read requests: what a draw
// reads (only the lines on screen), the cells' attributes (spotlight ages,
// /MARK Write over a write breakpoint, unreadable bytes), "too large", the
// clamps at 0 and 0xFFFFFFFF, a drop of ":A:", the Set-here text, the cells
// of a drag selection, the variable dump over its expressions' addresses and
// a symbol's range read again before each draw.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/screen_state.h"
#include "data/data_dump.h"
#include "data/data_state.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/debug_fixture.h"
#include "debug/debugger_device.h"
#include "debug/target_memory.h"
#include "expr/functions.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

struct dump_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<recorded_request> seen;
    uint32_t unreadable = 0xFFFFFFFFu;  // reads covering it fail with a bus error
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& t = *static_cast<dump_target*>(self);
        t.seen.push_back(record_of(r, length));
        const uint32_t a = link_address(r), n = link_length(r);
        if (link_request_code(r) == link_code_read_memory) {
            if (t.unreadable >= a && t.unreadable < a + n) {
                link_set_result(r, 16);
                return 16;
            }
            link_set_result(r, link_result_done);
            for (uint32_t i = 0; i < n; ++i) link_data(r)[i] = t.bytes[(a + i) & 0xFFFF];
            return int(link_field::data + n);
        }
        link_set_result(r, link_result_done);
        return 16;
    }
    uint64_t bytes_read() const {
        uint64_t n = 0;
        for (const auto& e : seen)
            if (e.code == link_code_read_memory) n += e.params[2];
        return n;
    }
};

address_value at(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = 0x21100000;
    return a;
}

struct dump_window_test : debug_test {
    dump_target target;
    data_state st;
    void SetUp() override {
        debug_test::SetUp();
        data_state_reset(st);
        d.backend.flags = bf_gdb;
        d.backend.installed = {dump_target::handle, &target, nullptr, "dump"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        for (size_t i = 0; i < target.bytes.size(); ++i) target.bytes[i] = uint8_t(i);
        win_set_char_display(chd_dots);
    }
    window_record* open(uint32_t first, const uint32_t* last, int width, int units, uint32_t mark = 0) {
        dump_options o;
        dump_options_reset(st.dump, 0, o);
        o.width_index = width;
        o.requested_units = units;
        o.mark_mask = mark;
        o.spotlight = 1;
        const address_value start = at(first), end = at(last ? *last : 0);
        return dump_window_open(st, d, dump_data, o, &start, last ? &end : nullptr, nullptr);
    }
    static void draw(window_record* w) {
        windows().current = w;
        w->update_flags |= wu_redraw;
        dump_draw(w);
    }
    // The cell at content column `col` of visible line `line`.
    static window_cell cell(window_record* w, int col, int line) {
        return w->cells[size_t(w->fixed_lines + line) * size_t(w->buf_width) + size_t(w->fixed_cols + col)];
    }
    static std::string text(window_record* w, int line) {
        std::string t;
        for (int c = 0; c < w->buf_width - w->fixed_cols; ++c) t += char(cell(w, c, line) & 0xFF);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
};

TEST_F(dump_window_test, a_draw_reads_only_the_lines_on_screen) {
    const uint32_t last = 0xFFFFFF;  // a 16 MB range
    window_record* w = open(0x100, &last, dw_byte, 16);
    target.seen.clear();
    draw(w);
    const int lines = w->visible_rows() + 1;
    EXPECT_EQ(target.bytes_read(), uint64_t(16 * lines));
    EXPECT_EQ(text(w, 0), " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................");
    // The scroll bar spans the range's lines.
    EXPECT_EQ(w->content_height, 0x100000 - 0x10);
}

TEST_F(dump_window_test, spotlight_ages_and_unreadable_bytes) {
    window_record* w = open(0x200, nullptr, dw_byte, 8);
    draw(w);
    target.bytes[0x203] = 0xEE;
    draw(w);
    // Byte 3 of line 0: the age-4 colour on its two digits.
    EXPECT_EQ(cell(w, 3 * 3 + 1, 0) & 0xFF00, 0x5e00u);
    EXPECT_EQ(cell(w, 2 * 3 + 1, 0) & 0xFF00, 0u);
    for (window_cell want : {0x5c00u, 0x5a00u, 0x5800u, 0u}) {
        ++st.dump.refresh_cycle;
        draw(w);
        EXPECT_EQ(cell(w, 3 * 3 + 1, 0) & 0xFF00, want);
    }
    // A byte that cannot be read shows "??" in the error attribute and '?'
    // in the character column.
    target.unreadable = 0x209;
    draw(w);
    EXPECT_EQ(text(w, 1).substr(0, 6), " 08 ??");
    EXPECT_EQ(cell(w, 4, 1), window_cell(0x7e00 | '?'));
    EXPECT_EQ(cell(w, 8 * 3 + 1 + 1, 1), window_cell(0x7400 | '?'));
}

TEST_F(dump_window_test, mark_write_highlights_the_write_breakpoint) {
    bp_add_simple(d, bpt_write, bp_address_kind_range, at(0x304), at(0x305));
    window_record* w = open(0x300, nullptr, dw_byte, 8, mark_write);
    draw(w);
    for (int k = 0; k < 8; ++k) {
        const bool marked = k == 4 || k == 5;
        EXPECT_EQ(cell(w, 3 * k + 1, 0) & 0xFF00, marked ? 0x200u : 0u) << k;
        EXPECT_EQ(cell(w, 8 * 3 + 1 + k, 0) & 0xFF00, marked ? 0x7200u : 0x7000u) << k;
    }
    uint32_t words[8];
    bp_mark_read(d, at(0x300), 8, words, -1);
    EXPECT_EQ(or_of_words(words, 8) & bpt_write, uint32_t(bpt_write));
    EXPECT_EQ(words[3], 0u);
}

TEST_F(dump_window_test, too_large_and_the_clamps) {
    window_record* w = open(0x1000, nullptr, dw_none, 248);
    w->view.height = 40;  // the screen shows 39 lines
    w->view.fixed_lines_shown = 1;
    ASSERT_GT(248 * (w->visible_rows() + 1), 8192);
    draw(w);
    EXPECT_EQ(text(w, 0).substr(0, 10), "too large ");
    win_close(w);

    w = open(0xFFFFFFC0u, nullptr, dw_byte, 16);
    dump_window_state& s = *dump_state_of(w);
    windows().current = w;
    w->scroll_dy = 100;
    dump_scroll(w);
    EXPECT_EQ(s.first_line, 0xFFFFFFF0u);  // the last line, aligned
    draw(w);
    EXPECT_EQ(text(w, 1), "");  // nothing beyond 0xFFFFFFFF
    s.top = 0x20;
    w->scroll_dy = -10;
    dump_scroll(w);
    EXPECT_EQ(s.first_line, 0u);
}

TEST_F(dump_window_test, drop_and_set_here) {
    window_record* w = open(0x400, nullptr, dw_word, 4);
    d.addresses.track_program = at(0x1234);
    windows().event_text = ":A:";
    dump_event(w, 106);
    dump_window_state& s = *dump_state_of(w);
    EXPECT_EQ(s.base.offset, 0x1234u);
    EXPECT_EQ(st.dump.cursor.offset, 0x1234u);
    int cursor = 0;
    EXPECT_EQ(dump_set_command(w, true, &cursor), "D:0x1234 %BE %WORD 0x3435 ");
    EXPECT_EQ(dump_set_command(w, false, &cursor), "D:0x1234 %BE %WORD ");
    s.little_endian = 1;
    EXPECT_EQ(dump_set_command(w, true, &cursor), "D:0x1234 %LE %WORD 0x3534 ");
}

// A drag selection marks its cells while it runs: the unit cells when the
// cursor covers units, else the characters.
TEST_F(dump_window_test, a_drag_selection_marks_its_cells) {
    window_record* w = open(0x500, nullptr, dw_byte, 8);
    dump_window_state& s = *dump_state_of(w);
    st.dump.cursor_state = 2;
    st.dump.selection_start = at(0x502);
    st.dump.selection_end = at(0x509);
    s.window_state = 3;
    s.cursor_on_unit = 1;
    draw(w);
    for (int line = 0; line < 2; ++line)
        for (int k = 0; k < 8; ++k) {
            const uint32_t a = 0x500u + uint32_t(8 * line + k);
            const bool selected = a >= 0x502 && a <= 0x509;
            EXPECT_EQ(cell(w, 3 * k + 1, line) & 0x100, selected ? 0x100u : 0u) << std::hex << a;
            EXPECT_EQ(cell(w, 3 * k + 2, line) & 0x100, selected ? 0x100u : 0u) << std::hex << a;
            EXPECT_EQ(cell(w, 8 * 3 + 1 + k, line) & 0x100, 0u) << std::hex << a;
        }
    // The cursor in the character column: the characters carry the marks.
    s.cursor_on_unit = 0;
    draw(w);
    EXPECT_EQ(cell(w, 8 * 3 + 1 + 2, 0) & 0x100, 0x100u);
    EXPECT_EQ(cell(w, 8 * 3 + 1 + 1, 0) & 0x100, 0u);
    EXPECT_EQ(cell(w, 3 * 2 + 1, 0) & 0x100, 0u);
    // Once the drag has ended (a click) nothing is marked.
    s.window_state = 2;
    draw(w);
    EXPECT_EQ(cell(w, 8 * 3 + 1 + 2, 0) & 0x100, 0u);
}

// In UTF-8 the character column of a line takes the rest of a character
// that begins on it from the next line's bytes; in a single-byte mode the
// line holds its own bytes only.
TEST_F(dump_window_test, a_multi_byte_character_is_completed_at_the_line_end) {
    target.bytes[0x80E] = 0xE2;
    target.bytes[0x80F] = 0x82;
    target.bytes[0x810] = 0xAC;
    win_set_char_display(chd_utf8);
    window_record* w = open(0x808, nullptr, dw_byte, 8);
    draw(w);
    const int chars = 8 * 3 + 1;
    EXPECT_EQ(cell(w, chars + 6, 0) & 0xFF, 0xE2u);
    EXPECT_EQ(cell(w, chars + 8, 0), window_cell(0x7000 | 0xAC));
    EXPECT_EQ(cell(w, chars + 9, 0) & 0xFF, uint32_t(' '));
    // The next line still starts with its own first byte.
    EXPECT_EQ(cell(w, chars, 1) & 0xFF, 0xACu);
    win_set_char_display(0);
    w->update_flags |= wu_full_redraw;
    draw(w);
    EXPECT_EQ(cell(w, chars + 8, 0) & 0xFF, uint32_t(' '));
}

// The expressions of a variable dump as the tests give them: one address
// each, or a failure.
struct test_variables {
    std::vector<uint32_t> addresses;  // 0xFFFFFFFF: fails
    int result = 1;                   // what a refresh answers
    int refreshes = 0;
};

int test_variable_refresh(void* list, address_value* first, uint32_t* words) {
    auto& v = *static_cast<test_variables*>(list);
    ++v.refreshes;
    if (v.result != 1) return v.result;
    if (v.addresses[0] == 0xFFFFFFFFu) return -1;
    *first = at(v.addresses[0]);
    for (size_t i = 0; i < v.addresses.size(); ++i) words[i] = v.addresses[i];
    return 1;
}

TEST_F(dump_window_test, a_variable_dump_follows_its_expressions) {
    st.variables.refresh = test_variable_refresh;
    auto vars = std::make_shared<test_variables>();
    vars->addresses = {0x600, 0x60A, 0xFFFFFFFFu, 0x20000};
    dump_options o;
    dump_options_reset(st.dump, 0, o);
    o.width_index = dw_word;
    o.requested_units = 4;
    o.orient = 0;
    const address_value start = at(0x600);
    window_record* w = dump_window_open(st, d, dump_variable, o, &start, nullptr, "a b c d", vars, 4);
    ASSERT_NE(w, nullptr);
    dump_window_state& s = *dump_state_of(w);
    EXPECT_EQ(s.variable_count, 4);
    draw(w);
    EXPECT_GE(vars->refreshes, 1);
    EXPECT_EQ(text(w, 0).substr(0, 20), " 0001 0203 0405 0607");
    // The further variable at 0x60A marks the unit holding it (line 1,
    // unit 1); the first variable and the failed one mark nothing.
    for (int line = 0; line < 2; ++line)
        for (int u = 0; u < 4; ++u) {
            const bool marked = line == 1 && u == 1;
            EXPECT_EQ(cell(w, 5 * u + 1, line) & 0x200, marked ? 0x200u : 0u) << line << " " << u;
        }
    // The first expression names a new address: the window moves there.
    vars->addresses[0] = 0x700;
    draw(w);
    EXPECT_EQ(s.base.offset, 0x700u);
    EXPECT_EQ(s.first_line, 0x700u);
    EXPECT_EQ(text(w, 0).substr(0, 20), " 0001 0203 0405 0607");
    EXPECT_EQ(dump_state_of(w)->invalid, false);
    // The first expression fails: the draw stops with the window invalid
    // and nothing read.
    vars->addresses[0] = 0xFFFFFFFFu;
    target.seen.clear();
    draw(w);
    EXPECT_TRUE(s.invalid);
    EXPECT_EQ(target.bytes_read(), 0u);
    // A target error during the evaluation: invalid as well.
    vars->addresses[0] = 0x700;
    vars->result = 16;
    draw(w);
    EXPECT_TRUE(s.invalid);
    vars->result = 1;
    draw(w);
    EXPECT_FALSE(s.invalid);
    // The list goes with the window.
    win_close(w);
    EXPECT_EQ(vars.use_count(), 1);
}

// A symbol table of two names for the argument reader: "buf" at D:0x1100
// and "start" at D:0x1200 (where "buf" moves after a reload).
uint32_t buf_offset = 0x1100;
void test_symbol(expr_value* r, void* const* a) {
    const std::string name = static_cast<const char*>(a[0]);
    r->hook.word = -1;
    if (name != "buf" && name != "start") return;
    r->hook.word = 1;
    r->hook.address = at(name == "buf" ? buf_offset : 0x1200);
    r->hook.address.kind = adr_kind_std;
}
const expr_function_record symbol_functions[] = {
    {0, "_SYMBOL", test_symbol, ty_address, 1, 0, {ty_string}, nullptr},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, nullptr},
    {0, "_SEGMENT", nullptr, ty_address, 1, 0, {ty_string}, nullptr},
    {},
};

// A range written with a symbol is read again before each draw: it stays a
// range from the symbol's address in the symbol's class, and follows the
// symbol when it moves.
TEST_F(dump_window_test, a_symbols_range_is_read_again_as_a_range) {
    device_record* dev = debugger_device();
    const expr_function_record* saved = dev->functions;
    dev->functions = symbol_functions;
    buf_offset = 0x1100;
    struct expect {
        const char* argument;
        int range_mode;
        uint32_t first, last;
    };
    const expect cases[] = {
        {"buf++0x1F", 1, 0x1100, 0x111F},
        {"buf--0x113F", 1, 0x1100, 0x113F},
        {"(buf+0x10)++0xF", 1, 0x1110, 0x111F},
        {"buf--start", 1, 0x1100, 0x1200},
        {"buf", 0, 0x1100, 0},
    };
    for (const expect& c : cases) {
        dump_options o;
        dump_options_reset(st.dump, 0, o);
        o.width_index = dw_byte;
        o.requested_units = 16;
        const address_value start = at(0x1100), end = at(c.last);
        window_record* w =
            dump_window_open(st, d, dump_data, o, &start, c.range_mode ? &end : nullptr, c.argument);
        ASSERT_NE(w, nullptr) << c.argument;
        draw(w);
        const dump_window_state& s = *dump_state_of(w);
        EXPECT_FALSE(s.invalid) << c.argument;
        EXPECT_EQ(s.range_mode, c.range_mode) << c.argument;
        EXPECT_EQ(s.base.offset, c.first) << c.argument;
        EXPECT_EQ(s.base.mode, 0x21100000u) << c.argument;
        if (c.range_mode) {
            EXPECT_EQ(s.range_start.offset, c.first) << c.argument;
            EXPECT_EQ(s.range_end.offset, c.last) << c.argument;
        }
        EXPECT_EQ(text(w, 0).substr(0, 3), c.first == 0x1110 ? " 10" : " 00") << c.argument;
        win_close(w);
    }
    // The symbol moves: the range goes with it, keeping its length.
    dump_options o;
    dump_options_reset(st.dump, 0, o);
    const address_value start = at(0x1100), end = at(0x111F);
    window_record* w = dump_window_open(st, d, dump_data, o, &start, &end, "buf++0x1F");
    ASSERT_NE(w, nullptr);
    draw(w);
    buf_offset = 0x1400;
    draw(w);
    const dump_window_state& s = *dump_state_of(w);
    EXPECT_EQ(s.range_start.offset, 0x1400u);
    EXPECT_EQ(s.range_end.offset, 0x141Fu);
    win_close(w);
    dev->functions = saved;
}

}  // namespace
}  // namespace ksx::test

// Tree lists over a small program: what each kind builds, expanding and
// collapsing, the range filter, entry ranges and the drawing of an entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen/win_output.h"
#include "symbols/symdb_build.h"
#include "symbols/tree_list.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Two modules: a.c (0x100-0x2FF) with functions fa1, fa2 and variable va,
// b.c (0x1000-0x10FF) with function fb; c.c has nothing. Lines of a.c at
// 0x100, 0x110 (fa1) and 0x200 (fa2).
struct tree_program {
    std::unique_ptr<symdb_state> st = make_symdb();
    symdb_module* a = nullptr;
    symdb_module* b = nullptr;

    tree_program() {
        symdb_program* p = symdb_new_program(*st);
        symdb_set_program_texts(*st, p, "prog", "prog", "", "ELF");
        a = module("a.c", 0x100, 0x2FF, p);
        b = module("b.c", 0x1000, 0x10FF, p);
        module("c.c", 0x3000, 0x30FF, p);
        function("fa2", 0x200, 0x2FF, a);
        function("fa1", 0x100, 0x1FF, a);
        function("fb", 0x1000, 0x10FF, b);
        symdb_symbol v = header(symk_variable, 0x8000, 0x8003, a);
        symdb_add_symbol(*st, v, "va", 2);
        symdb_header fh{};
        fh.parent = a;
        fh.kind = symk_source_file;
        symdb_source_file* f = symdb_add_source_file(*st, fh, "a.c", 3);
        line(f, 0x100, 0x10F, 10);
        line(f, 0x110, 0x1FF, 11);
        line(f, 0x200, 0x2FF, 20);
        symdb_finish_load(*st);
    }
    static symdb_symbol header(uint8_t kind, uint32_t start, uint32_t end, symdb_header* parent) {
        symdb_symbol h{};
        h.start = start;
        h.end = end;
        h.access_class = 0x11100000;
        h.kind = kind;
        h.flags = symf_global;
        h.parent = parent;
        return h;
    }
    symdb_module* module(const char* name, uint32_t start, uint32_t end, symdb_header* parent) {
        symdb_module h{};
        h.start = start;
        h.end = end;
        h.access_class = 0x11100000;
        h.kind = symk_module;
        h.parent = parent;
        return symdb_add_module(*st, h, name, int(std::strlen(name)));
    }
    void function(const char* name, uint32_t start, uint32_t end, symdb_header* parent) {
        symdb_symbol* f = symdb_add_symbol(*st, header(symk_function, start, end, parent), name, int(std::strlen(name)));
        symdb_add_function_range(*st, *f);
    }
    void line(symdb_source_file* f, uint32_t start, uint32_t end, int32_t n) {
        symdb_line l{};
        l.start = start;
        l.end = end;
        l.line = n;
        l.column = n;
        l.file = f;
        symdb_add_line_record(*st, l);
    }
};

// "name:kind:flags" of every entry (lines as "Lnumber").
std::string shape(const tree_list& t) {
    std::string out;
    for (const tree_entry& e : t.entries) {
        if (!out.empty()) out += ' ';
        if (e.kind == te_line) out += "L" + std::to_string(static_cast<const symdb_line*>(e.record)->line);
        else out += static_cast<const symdb_header*>(e.record)->name;
        out += ":" + std::to_string(e.kind) + ":" + std::to_string(e.flags);
    }
    return out;
}

TEST(tree_list, EachKindBuildsItsTopLevel) {
    tree_program p;
    const struct {
        int kind;
        const char* expected;
    } cases[] = {
        {tk_modules, "a.c:1:2 b.c:1:2 c.c:1:2"},
        // Modules without functions are dropped; functions sorted by start.
        {tk_functions, "a.c:1:3 fa1:2:2 fa2:2:2 b.c:1:3 fb:2:2"},
        {tk_variables, "a.c:1:3 va:4:0"},
        {tk_symbols, "a.c:1:2 b.c:1:2 c.c:1:2"},
        // Lines under the function whose end they do not pass.
        {tk_lines, "a.c:1:3 fa1:2:3 L10:3:0 L11:3:0 fa2:2:3 L20:3:0 b.c:1:3 fb:2:3"},
    };
    for (const auto& c : cases) {
        tree_list t;
        init_tree_list(t, c.kind, nullptr);
        EXPECT_EQ(build_symbol_tree(*p.st, t, nullptr, 0), 1) << c.kind;
        EXPECT_EQ(shape(t), c.expected) << c.kind;
        // Nothing changed: no rebuild.
        EXPECT_EQ(build_symbol_tree(*p.st, t, nullptr, 0), 0) << c.kind;
    }
}

TEST(tree_list, RangeFilterKeepsRecordsWithAnEndInside) {
    tree_program p;
    tree_list t;
    init_tree_list(t, tk_functions, nullptr);
    address_value start{};
    start.offset = 0x180;
    start.mode = 0x11100000;
    build_symbol_tree(*p.st, t, &start, 0x1000);
    // fa1 ends inside, fa2 lies inside, fb starts at the end.
    EXPECT_EQ(shape(t), "a.c:1:3 fa1:2:2 fa2:2:2 b.c:1:3 fb:2:2");
    init_tree_list(t, tk_functions, nullptr);
    start.offset = 0x210;
    build_symbol_tree(*p.st, t, &start, 0x220);
    // fa2 starts before and ends after the range: it does not pass.
    EXPECT_EQ(shape(t), "");
}

TEST(tree_list, ToggleExpandsAndCollapsesInPlace) {
    tree_program p;
    tree_list t;
    int calls = 0, last_delta = 0;
    static int* calls_p;
    static int* delta_p;
    calls_p = &calls;
    delta_p = &last_delta;
    init_tree_list(t, tk_modules, [](tree_list&, int, int delta) {
        ++*calls_p;
        *delta_p = delta;
    });
    build_symbol_tree(*p.st, t, nullptr, 0);
    EXPECT_EQ(toggle_tree_node(*p.st, t, 0, 0), 1);
    EXPECT_EQ(shape(t), "a.c:1:3 fa1:2:2 fa2:2:2 b.c:1:2 c.c:1:2");
    EXPECT_EQ(last_delta, 2);
    // A function expands into the lines of its range.
    toggle_tree_node(*p.st, t, 1, 0);
    EXPECT_EQ(shape(t), "a.c:1:3 fa1:2:3 L10:3:0 L11:3:0 fa2:2:2 b.c:1:2 c.c:1:2");
    // A module without functions: expandable, expands into nothing.
    toggle_tree_node(*p.st, t, 6, 0);
    EXPECT_EQ(t.entries[6].flags, tef_expandable | tef_expanded);
    // The second toggle of a.c removes everything up to the next module.
    toggle_tree_node(*p.st, t, 0, 0);
    EXPECT_EQ(shape(t), "a.c:1:2 b.c:1:2 c.c:1:3");
    EXPECT_EQ(last_delta, -4);
    EXPECT_EQ(calls, 4);  // the empty expansion of c.c is told too
    // Beyond the entries: nothing.
    EXPECT_EQ(toggle_tree_node(*p.st, t, 3, 0), 0);
    // Variables of a module go behind its functions (kind 2).
    tree_list v;
    init_tree_list(v, tk_variables, nullptr);
    build_symbol_tree(*p.st, v, nullptr, 0);
    toggle_tree_node(*p.st, v, 0, 0);
    EXPECT_EQ(shape(v), "a.c:1:2");
    toggle_tree_node(*p.st, v, 0, 0);
    EXPECT_EQ(shape(v), "a.c:1:3 va:4:0");
}

TEST(tree_list, NewSymbolsRebuildWithEverythingCollapsed) {
    tree_program p;
    tree_list t;
    init_tree_list(t, tk_modules, nullptr);
    build_symbol_tree(*p.st, t, nullptr, 0);
    toggle_tree_node(*p.st, t, 0, 0);
    ++p.st->generation;
    EXPECT_EQ(build_symbol_tree(*p.st, t, nullptr, 0), 1);
    EXPECT_EQ(shape(t), "a.c:1:2 b.c:1:2 c.c:1:2");
}

TEST(tree_list, EntryRangesAndRecords) {
    tree_program p;
    tree_list t;
    init_tree_list(t, tk_lines, nullptr);
    build_symbol_tree(*p.st, t, nullptr, 0);
    address_value s{}, e{};
    ASSERT_NE(tree_entry_range(*p.st, t, 2, s, e), nullptr);  // L10
    EXPECT_EQ(s.offset, 0x100u);
    EXPECT_EQ(e.offset, 0x10Fu);
    EXPECT_EQ(tree_entry_record(t, 2), nullptr);  // a line has no record
    ASSERT_NE(tree_entry_range(*p.st, t, 1, s, e), nullptr);  // fa1
    EXPECT_EQ(s.offset, 0x100u);
    EXPECT_EQ(e.offset, 0x1FFu);
    EXPECT_EQ(s.mode, 0x11100000u);
    EXPECT_EQ(tree_entry_range(*p.st, t, t.count(), s, e), nullptr);
    EXPECT_EQ(tree_entry_record(t, -1), nullptr);
}

TEST(tree_list, DrawIndentsMarksAndTruncates) {
    tree_program p;
    tree_list t;
    init_tree_list(t, tk_lines, nullptr);
    build_symbol_tree(*p.st, t, nullptr, 0);
    const auto draw = [&](int index, int width) {
        window_cell cells[64];
        for (window_cell& c : cells) c = 0x7E00 | '.';
        win_select_line_buffer(cells, 64);
        out_attribute(0);
        out_position(0, 0);
        draw_tree_entry(*p.st, t.entries[size_t(index)], width);
        std::string text;
        for (int i = 0; i < width + 2 && i < 64; ++i) text += char(cells[i] & 0xFF);
        return std::make_pair(text, std::vector<window_cell>(cells, cells + 8));
    };
    // Module: indent 2, '-' marker in field 3, the name.
    auto [module, cells] = draw(0, 12);
    EXPECT_EQ(module, "  -,a.c.......");
    EXPECT_EQ(cells[2] >> 24, tree_marker_field);
    EXPECT_EQ(cells[0] >> 24, 0u);
    // A line: indent 6, no marker, file\line--end.
    EXPECT_EQ(draw(2, 20).first, "        a.c\\10--10....");
    // A text longer than the field ends in the truncation mark in the
    // field's last column (what follows belongs to the next column).
    const std::string cut = draw(2, 12).first;
    EXPECT_EQ(cut.substr(0, 11), "        a.c");
    EXPECT_EQ(cut[11], char(29));
    // A text that exactly fills the field gets the mark too.
    EXPECT_EQ(draw(0, 7).first.substr(0, 7), std::string("  -,a.") + char(29));
}

}  // namespace
}  // namespace ksx::test

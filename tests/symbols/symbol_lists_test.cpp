// The sYmbol.List lines over records made by hand: the record address
// column, module group sizes, the last attribute range, deferred lines,
// the start line of the symbol tables for an address, sYmbol.STATE and the
// unwind rules text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbols/frame_rules.h"
#include "symbols/symbol_info.h"
#include "symbols/symbol_lists.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx::test {
namespace {

// Points a table of the database at records of the test; the tables go
// back to empty before the database is released.
struct table_guard {
    // The state must outlive the guard, because the destructor writes to its tables. Each test
    // therefore declares the state first, then the records, then the guard, and destruction runs
    // in the reverse order.
    symdb_state& st;
    // Owns the pointer arrays that the tables refer to, one per call of set. When the outer vector
    // grows it moves the inner ones, and a moved vector keeps its buffer, so entries handed out
    // earlier stay valid.
    std::vector<std::vector<void*>> arrays;
    std::vector<symtab_table*> tables;
    template <class R>
    void set(symtab_table& t, std::vector<R*> records) {
        // The typed pointers are widened to void* in a copy owned by the guard, since the
        // parameter vector is gone when set returns. The records themselves stay the caller's.
        arrays.emplace_back(records.begin(), records.end());
        t.entries = arrays.back().data();
        t.count = uint32_t(records.size());
        tables.push_back(&t);
    }
    ~table_guard() {
        for (symtab_table* t : tables) *t = {st.empty_table, 0, nullptr, 0, 0};
    }
};

// The end is inclusive, so an empty symbol has an end one below its start, such as 0x1000 and
// 0xFFF. Fields not set here stay zero, and the parent stays null.
symdb_symbol make_symbol(uint8_t kind, uint8_t flags, uint32_t start, uint32_t end, uint32_t cls) {
    symdb_symbol s{};
    s.kind = kind;
    s.flags = flags;
    s.form = symform_full;
    s.start = start;
    s.end = end;
    s.access_class = cls;
    s.name = "v";
    s.name_length = 1;
    return s;
}

TEST(symbol_lists, RecordAddressColumn) {
    symdb_state st;
    const struct {
        symdb_symbol s;
        const char* text;
    } cases[] = {
        // A register variable: the register's name centred.
        {make_symbol(symk_variable, symf_local | symf_register, 3, 2, 0), "          R3          "},
        // Memory without an address.
        {make_symbol(symk_variable, symf_global | symf_memory, 0xFFFFFFFFu, 0, 0x21100000), "         none         "},
        // An empty range: the start alone at the right.
        {make_symbol(symk_label, symf_global | symf_memory, 0x1000, 0xFFF, 0x21100000), "          D:00001000"},
        {make_symbol(symk_variable, symf_global | symf_memory, 0x1000, 0x1003, 0x21100000), "D:00001000--00001003"},
        // Frame-relative: base register, eight digits while they fit.
        {make_symbol(symk_variable, symf_local | symf_based, 0x10, 0x1F, 1), "R1+00000010--0000001F"},
        // R31+ leaves too little room: four digits.
        {make_symbol(symk_variable, symf_local | symf_based, 0x10, 0x1F, 31), "R31+0010--001F"},
    };
    // Blanks around the expected text are stripped before the comparison, so their number in the
    // table above does not matter. Position is checked apart, through the first and last used
    // column. The row without an address gets only the size and text checks.
    for (const auto& c : cases) {
        // The column is 22 wide. With eight digits an R1+ range takes 3+8+2+8 = 21 characters,
        // while an R31+ range would fill all 22, and there the four-digit form is expected.
        const std::string t = record_address_column(st, c.s, 22);
        EXPECT_EQ(t.size(), 22u) << c.text;
        const size_t first = t.find_first_not_of(' ');
        const size_t last = t.find_last_not_of(' ');
        const std::string want = c.text;
        const size_t wfirst = want.find_first_not_of(' ');
        EXPECT_EQ(t.substr(first, last - first + 1), want.substr(wfirst, want.find_last_not_of(' ') - wfirst + 1));
        // R3 has two characters, so centring leaves (22 - 2) / 2 = 10 blanks before it.
        if (c.s.flags & symf_register) EXPECT_EQ(first, 10u);           // centred
        if (!(c.s.flags & symf_register) && c.s.start != 0xFFFFFFFFu) EXPECT_EQ(last, 21u);  // right-aligned
    }
}

TEST(symbol_lists, ModuleGroupSizeShowsTheSum) {
    symdb_state st;
    symdb_module head{}, second{}, third{};
    for (symdb_module* m : {&head, &second, &third}) {
        m->kind = symk_module;
        m->name = "m";
        m->name_length = 1;
        m->access_class = 0x11100000;
        m->loaded_file = 0xFFFFFFFFu;
    }
    // Ends are inclusive, so 0x100 to 0x1FF is 0x1FF - 0x100 + 1 = 256 bytes.
    head.start = 0x100, head.end = 0x1FF;      // 256
    second.start = 0x300, second.end = 0x37F;  // 128
    third.start = 0x400, third.end = 0x40F;    // 16
    // The owner link is what makes a group: the head has none, and both others point to it. The
    // sum is 256 + 128 + 16 = 400, and it must show on the head's row as well as on a part's row.
    second.owner = third.owner = &head;
    table_guard g{st, {}, {}};
    g.set<symdb_module>(st.tables.modules, {&head, &second, &third});
    symbol_list_window w;
    w.st = &st;
    w.kind = slk_module;
    // Rows count from 0 in table order here, without the extra first line that symbol_list_text
    // puts before the records.
    const std::string main_part = symbol_list_row_at(w, 0).text;
    EXPECT_NE(main_part.find("       256. of 400."), std::string::npos) << main_part;
    const std::string part = symbol_list_row_at(w, 2).text;
    EXPECT_NE(part.find("        16. of 400."), std::string::npos) << part;
    // A module alone: its size without a sum.
    second.owner = third.owner = nullptr;
    // The row is asked for again through the same window after the owners are cleared, so its text
    // has to follow the records as they are now. The last 11 characters are the whole size field,
    // which proves that no sum follows.
    const std::string alone = symbol_list_row_at(w, 0).text;
    EXPECT_EQ(alone.substr(alone.size() - 11), "       256.");
}

TEST(symbol_lists, LastAttributeRangeRunsToTheEnd) {
    symdb_state st;
    symdb_attribute_record a{}, b{};
    a.address = 0x1000, a.value = 2;
    b.address = 0x2000, b.value = 0x4A415641;
    table_guard g{st, {}, {}};
    // A record holds only a start address. Its range ends one below the next record's start, here
    // 0x2000 - 1 = 0x1FFF, and the last record has no successor, so its range runs to FFFFFFFF.
    g.set<symdb_attribute_record>(st.tables.attribute, {&a, &b});
    const std::vector<std::string> lines = symbol_list_text(st, slk_attribute);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  P:00001000--00001FFF|VLE");
    EXPECT_EQ(lines[2], "  P:00002000--FFFFFFFF|JAVA");
}

TEST(symbol_lists, LineOffsetColumn) {
    symdb_state st;
    symdb_source_file f{};
    f.kind = symk_source_file;
    f.name = "a.c";
    f.name_length = 3;
    f.cache_state[0] = -1;
    symdb_line l{};
    // The cache offset of -1 stands for no known offset. It stays so until the last step, so that
    // the earlier texts come from the state of the file alone.
    l.start = 0x100, l.end = 0x10F, l.line = 7, l.column = 8, l.file = &f, l.cache_offset = -1;
    table_guard g{st, {}, {}};
    g.set<symdb_line>(st.tables.lines, {&l});
    symbol_list_window w;
    w.st = &st;
    w.kind = slk_line;
    // Builds the row anew on each call and returns what follows the first separator. The tests
    // below change one field at a time and read the column again.
    auto offset = [&] {
        const std::string t = symbol_list_row_at(w, 0).text;
        return t.substr(t.find(list_separator) + 1);
    };
    // The hook only has to be non-null. The cache state is still -1, which gives an empty column
    // once the hook is removed, so a deferred file takes precedence over the cache state.
    f.deferred = [](symdb_state&, symdb_source_file*, symdb_line**, uint32_t) { return 0; };
    EXPECT_EQ(offset(), "   prelim.");
    f.deferred = nullptr;
    EXPECT_EQ(offset(), "");            // text not read
    f.cache_state[0] = -2;
    EXPECT_EQ(offset(), "      n.f.");  // not found
    f.cache_state[0] = 0;
    EXPECT_EQ(offset(), "      n.d.");
    // A known offset replaces the n.d. mark and is right-aligned in ten columns, as the marks are.
    l.cache_offset = 1234;
    EXPECT_EQ(offset(), "      1234");
    EXPECT_NE(symbol_list_row_at(w, 0).text.find("a.c\\7--8"), std::string::npos);
}

TEST(symbol_lists, SymbolTablesStartLine) {
    symdb_state st;
    symdb_symbol a = make_symbol(symk_label, symf_global | symf_memory, 0x100, 0xFF, 0x11100000);
    symdb_symbol b = make_symbol(symk_label, symf_global | symf_memory, 0x200, 0x1FF, 0x11100000);
    symdb_symbol block = make_symbol(symk_block, 0, 0x100, 0x1FF, 0x11100000);
    symdb_symbol local = make_symbol(symk_variable, symf_local | symf_based, 8, 7, 1);
    table_guard g{st, {}, {}};
    g.set<symdb_symbol>(st.tables.statics, {&a, &b});
    // The block and its variable sit side by side in the table of locals. The variable's start of
    // 8 is a frame offset, not an address, so only the block can be matched against a code
    // address.
    g.set<symdb_symbol>(st.tables.locals, {&block, &local});
    address_value at{};
    at.kind = adr_kind_std;
    at.mode = 0x11100000;
    const struct {
        uint32_t address;
        int line;
    } statics[] = {{0x50, 0}, {0x100, 0}, {0x150, 0}, {0x200, 1}, {0x300, 1}};
    // The expected row is the last symbol starting at or below the address: 0x150 still belongs to
    // the label at 0x100, and 0x300 to the one at 0x200. An address below the first symbol gives
    // row 0.
    for (const auto& c : statics) {
        at.offset = c.address;
        EXPECT_EQ(symbol_list_first_line(st, slk_static, at), c.line) << std::hex << c.address;
    }
    at.offset = 0x180;
    EXPECT_EQ(symbol_list_first_line(st, slk_local, at), 0);
    at.offset = 0x900;  // outside every block: the last local
    EXPECT_EQ(symbol_list_first_line(st, slk_local, at), 1);
}

TEST(symbol_lists, StateLines) {
    symdb_state st;
    st.settings.case_sensitive = false;
    std::vector<std::string> lines = symbol_list_text(st, slk_state);
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[1], "statics  |    0");
    EXPECT_EQ(lines[16], "prefix   |");
    EXPECT_EQ(lines[18], "case     |    OFF");
    EXPECT_EQ(lines[22], "x-stack  |");
    st.settings.prefix = '_';
    st.settings.prefix2 = '.';
    st.settings.case_sensitive = true;
    st.program_settings.xstack = 1;
    // The returned lines are a snapshot, so the list has to be built again after the settings
    // change.
    lines = symbol_list_text(st, slk_state);
    EXPECT_EQ(lines[16], "prefix   |    '_' '.'");
    EXPECT_EQ(lines[18], "case     |    ON");
    EXPECT_EQ(lines[22], "x-stack  |GREENHILLS");
}

TEST(symbol_lists, UnwindRulesText) {
    symdb_state st;
    frame_rule_set r{};
    // After the clear only the registers given a rule below appear in the text. A register is left
    // out when it has no rule, not printed with a default.
    frame_rules_clear(r);
    r.return_register = 36;
    r.cfa_register = 1;
    r.cfa_offset = 16;
    r.rules[28] = frame_rule_unchanged;
    r.rules[29] = frame_rule_used;
    r.rules[30] = frame_rule_register + 5;
    // Small negative values are offsets from the CFA and print as 32-bit two's complement, so -4
    // becomes FFFFFFFC. The register rule above is a base value plus the register number, so
    // adding 5 prints R5.
    r.rules[31] = -4;
    r.rules[33] = -8;  // the program counter is never listed
    EXPECT_EQ(frame_rules_text(st, r), "RET:LR CFA:R1+00000010 R28:- R29:used R30:R5 R31:CFA+FFFFFFFC");
    r.sp_adjust = 32;
    // The SP part appears only for a non-zero adjustment, 32 printing as 00000020. The first 36
    // characters end just behind it, at 7 + 16 + 13.
    EXPECT_EQ(frame_rules_text(st, r).substr(0, 36), "RET:LR CFA:R1+00000010 SP:+00000020 ");
}

TEST(symbol_lists, FitAndCentre) {
    // Text that is too long keeps width - 1 characters and gives the last column to character 29
    // as the cut mark. The left variant two lines down keeps the tail instead: the mark and the
    // last five characters.
    EXPECT_EQ(list_fit("abcdef", 4), std::string("abc") + char(29));
    EXPECT_EQ(list_fit("ab", 4), "ab  ");
    EXPECT_EQ(list_fit_left("\\\\prog\\mod", 6), std::string(1, char(29)) + "g\\mod");
    EXPECT_EQ(list_centre("12", 10), "    12    ");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST(symbol_info, AddressAloneAndSymbolLines) {
    symdb_state st;
    // Nothing at the address: the address line alone, then an empty line.
    info_subject nothing = info_subject_at(st, 0x2000, 0x11100000, true);
    // Even without a symbol the result has two lines, so a caller can rely on the empty one at the
    // end.
    EXPECT_EQ(symbol_info_text(st, nothing), (std::vector<std::string>{"  P:00002000", ""}));
    // A register variable found by its name: path, rule, its location and
    // storage, an empty line, rule, no type.
    symdb_symbol v = make_symbol(symk_variable, symf_local | symf_register, 3, 2, 0);
    // For a register variable the start field is the register number, so the code range in which
    // the register holds it goes into the two location fields.
    v.location1 = 0x100;
    v.location2 = 0x10F;
    v.form = symform_full;
    info_subject s;
    s.symbol = &v;
    s.symbol_from_text = true;
    const std::vector<std::string> lines = symbol_info_text(st, s);
    // Stops the test here if the list is short, as the checks below index into it. The path is
    // just the name after two backslashes, because this symbol has no parent.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "\\\\v");
    EXPECT_EQ(lines[1], "-");
    EXPECT_NE(lines[2].find("R3"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("block-local register alive: "), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace ksx::test

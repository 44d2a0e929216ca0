// Lookup by address and line records: the edge rows of the lookups (equal
// starts, zero-size symbols, labels inside variables, operand bases, common
// ranges), the range closing and per-file step of line records (gap
// limits, duplicate lines, line ranges, failing deferred readers), the
// autoload queue, and caches that answer as a reset state does.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "symbols/autoload.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

using testing_support::feed_options;
using testing_support::feed_program_rows;
using testing_support::read_feed_rows;

constexpr uint32_t P = 0x11100000;

symdb_program* feed(symdb_state& st, const std::string& rows, feed_options o = {}) {
    return feed_program_rows(st, read_feed_rows(rows).at(0), o);
}

std::string name_of(const symdb_header* h) { return h ? std::string(h->name, h->name_length) : "-"; }

// Symbols: a sized pair with one start, a zero-size label, a variable with
// a label inside it, and a gap after a sized symbol.
const char* symbol_rows =
    "program\tprog\tprog.elf\n"
    "module\tm\t1000\t1fff\n"
    "symbol\tfirst\t1000\t100f\tF\t1\tm\n"
    "symbol\tsecond\t1000\t10ff\tV\t1\tm\n"
    "symbol\tpoint\t1200\t11ff\tL\t1\tm\n"
    "symbol\tvar\t1400\t14ff\tV\t1\tm\n"
    "symbol\tinner\t1410\t140f\tL\t1\tm\n"
    "symbol\tlast\t1800\t180f\tV\t1\tm\n"
    "symbol\tzero\t0\t3\tV\t1\tm\n";

TEST(SymdbLookup, SymbolRows) {
    auto st = make_symdb();
    feed(*st, symbol_rows);
    struct row {
        uint32_t address;
        const char* symbol;    // find_symbol_at_address
        const char* variable;  // find_variable_at_address
    } rows[] = {
        {0x1000, "first", "first"},  // equal starts: the first in table order
        {0x100F, "first", "first"},
        {0x1010, "-", "-"},          // past the first one's range: judged by it alone
        {0x1200, "point", "point"},  // zero size: everything above its start
        {0x13FF, "point", "point"},
        {0x1410, "inner", "var"},    // a label inside a variable
        {0x1500, "inner", "inner"},  // the variable ends below the address
        {0x1810, "-", "-"},          // just past a sized symbol
        {0x0FFF, "-", "-"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(hex(r.address));
        EXPECT_EQ(name_of(find_symbol_at_address(*st, r.address, P)), r.symbol);
        EXPECT_EQ(name_of(find_variable_at_address(*st, r.address, P)), r.variable);
    }
    EXPECT_EQ(name_of(find_symbol_starting_at(*st, 0x1000, P)), "first");
    EXPECT_EQ(name_of(next_symbol_same_start(*st)), "second");
    EXPECT_EQ(next_symbol_same_start(*st), nullptr);  // moved all the same
    EXPECT_EQ(name_of(previous_symbol(*st)), "second");
    // Operands: base -1 never names addresses 0, 1 and -1.
    EXPECT_EQ(find_symbol_for_operand(*st, 0x1000, P, 0, -1), nullptr);
    EXPECT_EQ(find_symbol_for_operand(*st, 0x1000, P, 0xFFFFFFFF, -1), nullptr);
    EXPECT_EQ(name_of(find_symbol_for_operand(*st, 0x1000, P, 0x1400, -1)), "var");
    EXPECT_EQ(name_of(find_function_at_address(*st, 0x1008, P)), "first");
    EXPECT_EQ(find_function_at_address(*st, 0x1010, P), nullptr);
    EXPECT_EQ(name_of(find_module_at_address(*st, 0x1FFF, P)), "m");
    EXPECT_EQ(find_module_at_address(*st, 0x2000, P), nullptr);
}

// The variable that holds a label's address is the table's first entry.
TEST(SymdbLookup, LabelInsideTheFirstVariable) {
    auto st = make_symdb();
    feed(*st,
         "program\tprog\tprog.elf\n"
         "module\tm\t1000\t1fff\n"
         "symbol\tvar\t1000\t10ff\tV\t1\tm\n"
         "symbol\tinner\t1010\t100f\tL\t1\tm\n");
    EXPECT_EQ(name_of(find_symbol_at_address(*st, 0x1020, P)), "inner");
    EXPECT_EQ(name_of(find_variable_at_address(*st, 0x1020, P)), "var");
    EXPECT_EQ(name_of(find_variable_at_address(*st, 0x1100, P)), "inner");  // past the variable's end
}

TEST(SymdbLookup, CommonRangesWithSpaceIds) {
    auto st = make_symdb();
    symdb_set_space_mode(*st, 1);
    feed(*st,
         "program\tprog\tprog.elf\n"
         "symbol\tzero_space\t100\t1ff\tV\t1\t-\t3f100000\n"
         "symbol\tfive_space\t100\t1ff\tV\t1\t-\t3f100005\n");
    EXPECT_EQ(name_of(find_symbol_at_address(*st, 0x100, P | 5)), "five_space");
    EXPECT_EQ(name_of(find_symbol_at_address(*st, 0x100, P)), "zero_space");
    EXPECT_EQ(find_symbol_at_address(*st, 0x100, P | 7), nullptr);
    symdb_set_common_ranges(*st, true, 0, 0xFFFF, 0xFFFFFFFF, 0);
    EXPECT_EQ(name_of(find_symbol_at_address(*st, 0x100, P | 5)), "zero_space");
    EXPECT_EQ(name_of(find_symbol_at_address(*st, 0x100, P | 7)), "zero_space");
    symdb_set_common_ranges(*st, false, 0, 0, 0, 0);
    EXPECT_EQ(st->common.start[0], 0xFFFFFFFFu);
    EXPECT_EQ(name_of(find_symbol_at_address(*st, 0x100, P | 5)), "five_space");
}

// Line rows of one file; numbers in the rows are hexadecimal.
std::string line_program(const std::string& lines) {
    return "program\tprog\tprog.elf\n"
           "module\tm\t1000\t8fff\n"
           "source\tm\t/src/a.c\n"
           "symbol\tf\t1000\t8fff\tF\t1\tm\n" +
           lines;
}

TEST(SymdbLines, GapLimitAndCcomp) {
    for (bool ccomp : {false, true}) {
        SCOPED_TRACE(ccomp);
        auto st = make_symdb();
        static bool ccomp_on;
        ccomp_on = ccomp;
        st->services.ccomp_enabled = [] { return ccomp_on; };
        // 0x1388 = 5,000 bytes to the next record of the same file.
        feed(*st, line_program("line\t/src/a.c\t1000\t3\t0\n"
                               "line\t/src/a.c\t2388\t4\t0\n"
                               "line\t/src/a.c\t2390\t5\t0\n"));
        const symdb_line* l = find_line_at_address(*st, 0x1000, P);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->end, ccomp ? 0x2387u : 0xFFFu);
        // Unknown end: only the start answers.
        EXPECT_EQ(find_line_at_address(*st, 0x1004, P) != nullptr, ccomp);
        EXPECT_EQ(find_line_at_address(*st, 0x2388, P)->end, 0x238Fu);
    }
}

TEST(SymdbLines, DuplicatesAndLineRanges) {
    for (int options : {0, int(line_opt_multi)}) {
        SCOPED_TRACE(options);
        auto st = make_symdb();
        feed_options o;
        o.line_options = options;
        // Line 7 at three addresses; a duplicate of line 9 at one address.
        feed(*st, line_program("line\t/src/a.c\t1000\t4\t0\n"
                               "line\t/src/a.c\t1010\t7\t0\n"
                               "line\t/src/a.c\t1020\t7\t0\n"
                               "line\t/src/a.c\t1030\t7\t0\n"
                               "line\t/src/a.c\t1040\t9\t0\n"
                               "line\t/src/a.c\t1040\t9\t0\n"
                               "line\t/src/a.c\t1050\tc\t0\n"),
             o);
        EXPECT_EQ(st->tables.lines.count, 6u);  // the duplicate is gone
        const symdb_line* first = find_line_at_address(*st, 0x1004, P);
        ASSERT_NE(first, nullptr);
        const symdb_source_file* f = first->file;
        EXPECT_EQ(f->deferred, nullptr);  // read on the first lookup
        // The first record covers lines 1 to its own.
        EXPECT_EQ(first->line, 1);
        EXPECT_EQ(first->column, 4);
        const uint32_t expect_kept = options ? 5 : 3;
        ASSERT_EQ(f->line_count, expect_kept + 1) << "line 12 too";
        int sevens = 0;
        for (uint32_t i = 0; i < f->line_count; ++i) sevens += f->lines[i]->column == 7;
        EXPECT_EQ(sevens, options ? 3 : 1);
        const symdb_line* nine = find_line_at_address(*st, 0x1040, P);
        ASSERT_NE(nine, nullptr);
        EXPECT_EQ(nine->line, 8);
        EXPECT_EQ(nine->column, 9);
        EXPECT_EQ(nine->end, 0x104Fu);
        EXPECT_EQ(f->highest_line, 12);
        EXPECT_GE(st->program_settings.highest_line, 12);
    }
}

// After the per-file step a record covers the lines from its own line to
// its column (the last line of its range): a line inside a range finds the
// record, a line past the last range none.
TEST(SymdbLines, LineByNumberFindsTheRangeHoldingIt) {
    auto st = make_symdb();
    feed(*st, line_program("line\t/src/a.c\t1000\t4\t0\n"
                           "line\t/src/a.c\t1010\t7\t0\n"
                           "line\t/src/a.c\t1020\t9\t0\n"
                           "line\t/src/a.c\t1030\tc\t0\n"));
    const symdb_line* first = find_line_at_address(*st, 0x1000, P);
    ASSERT_NE(first, nullptr);
    symdb_source_file* f = first->file;
    const struct {
        int line;
        uint32_t start;  // 0: no record
    } rows[] = {{1, 0x1000}, {4, 0x1000}, {5, 0x1010}, {6, 0x1010}, {7, 0x1010},
                {8, 0x1020}, {10, 0x1030}, {12, 0x1030}, {13, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const symdb_line* l = find_line_by_number(*st, r.line, -1, f);
        if (!r.start) {
            EXPECT_EQ(l, nullptr);
            continue;
        }
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->start, r.start);
    }
}

TEST(SymdbLines, ForwardRanges) {
    auto st = make_symdb();
    feed_options o;
    o.line_options = line_opt_forward;
    feed(*st, line_program("line\t/src/a.c\t1000\t4\t0\n"
                           "line\t/src/a.c\t1010\t7\t0\n"),
         o);
    const symdb_line* a = find_line_at_address(*st, 0x1000, P);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->line, 4);
    EXPECT_EQ(a->column, 6);
}

// The line table as start, end, file, line and column per entry.
std::string line_table_text(const symdb_state& st) {
    std::string out;
    char b[96];
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        const auto* l = st.tables.lines.at<symdb_line>(i);
        std::snprintf(b, sizeof b, "%x %x %s %d %d\n", unsigned(l->start), unsigned(l->end),
                      l->file ? l->file->path : "-", int(l->line), int(l->column));
        out += b;
    }
    return out;
}

// Two programs with a record at one start: in the table both cover the
// larger end. Once one program is deleted, the other's record has its own
// end again (as when it was loaded alone), also after lookups read the
// files' lines.
TEST(SymdbLines, DeletingAProgramGivesTheOthersTheirOwnEnds) {
    // a.c: one record, closed at its module's end (0x100f).
    const std::string a = "program\ta\ta.elf\n"
                          "module\tm\t1000\t100f\n"
                          "source\tm\t/src/a.c\n"
                          "line\t/src/a.c\t1000\t3\t0\n";
    // b.c: its first record ends at 0x17ff.
    const std::string b = "program\tb\tb.elf\n"
                          "module\tn\t1000\t1fff\n"
                          "source\tn\t/src/b.c\n"
                          "line\t/src/b.c\t1000\t14\t0\n"
                          "line\t/src/b.c\t1800\t15\t0\n";
    for (const bool looked_up : {false, true}) {
        for (const bool delete_a : {false, true}) {
            SCOPED_TRACE(std::string(looked_up ? "after lookups, " : "") + (delete_a ? "a deleted" : "b deleted"));
            auto lookups = [&](symdb_state& st) {
                if (!looked_up) return;
                find_line_at_address(st, 0x1000, P);
                find_line_at_address(st, 0x1800, P);
            };
            // Lookups read the files' lines: the tables are compared first.
            auto alone = make_symdb();
            feed(*alone, delete_a ? b : a);
            lookups(*alone);
            auto st = make_symdb();
            symdb_program* pa = feed(*st, a);
            symdb_program* pb = feed(*st, b);
            lookups(*st);
            // Both records at 0x1000 cover 0x1000-0x17ff while both programs are there.
            ASSERT_EQ(st->tables.lines.at<symdb_line>(0)->end, 0x17FFu);
            ASSERT_EQ(st->tables.lines.at<symdb_line>(1)->end, 0x17FFu);
            symdb_delete_program(*st, delete_a ? pa : pb);
            EXPECT_EQ(line_table_text(*st), line_table_text(*alone));
            // a.c's record no longer answers past its own end.
            EXPECT_EQ(find_line_at_address(*st, 0x1100, P) != nullptr, delete_a);
            EXPECT_EQ(find_line_at_address(*alone, 0x1100, P) != nullptr, delete_a);
        }
    }
}

int failing_calls = 0;
int failing_reader(symdb_state&, symdb_source_file*, symdb_line**, uint32_t) {
    ++failing_calls;
    return -1;
}

TEST(SymdbLines, FailingReaderIsNotCalledAgain) {
    auto st = make_symdb();
    feed_options o;
    o.finish = false;
    symdb_program* p = feed(*st, line_program("line\t/src/a.c\t1000\t4\t0\n"), o);
    p->sources.head->deferred = failing_reader;
    symdb_set_sorting(*st, true);
    symdb_finish_load(*st);
    failing_calls = 0;
    EXPECT_EQ(find_line_at_address(*st, 0x1000, P), nullptr);
    EXPECT_EQ(find_line_at_address(*st, 0x1000, P), nullptr);
    EXPECT_EQ(failing_calls, 1);
    EXPECT_EQ(st->tables.lines.count, 1u);  // the old records stay
}

TEST(SymdbLookup, AutoloadQueuesOneCommand) {
    auto st = make_symdb();
    feed(*st, line_program("line\t/src/a.c\t1000\t4\t0\n"));
    autoload_entry e{};
    e = {0x3000, 0x3FFF, 0x3F100000, nullptr, nullptr, 0, 1};
    ASSERT_NE(autoload_add(*st, e, "PRINT \"loaded\"", "c.elf"), nullptr);
    autoload_index_build(*st);
    EXPECT_EQ(find_line_at_address(*st, 0x3004, P), nullptr);
    EXPECT_EQ(find_line_at_address(*st, 0x3008, P), nullptr);
    ASSERT_EQ(st->queued.count, 1u);
    EXPECT_STREQ(st->queued.items[0], "PRINT \"loaded\"");
    static std::vector<std::string> ran;
    ran.clear();
    EXPECT_EQ(symdb_run_queued_commands(*st, [](const char* t) { ran.push_back(t); }), 1);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(st->queued.count, 0u);
    EXPECT_EQ(find_line_at_address(*st, 0x3004, P), nullptr);
    EXPECT_EQ(st->queued.count, 0u);
}

TEST(SymdbLookup, PointRecords) {
    auto st = make_symdb();
    symdb_program* p = symdb_new_program(*st);
    symdb_set_program_texts(*st, p, "prog", "prog.elf", "", "ELF");
    symdb_add_global_module(*st);
    for (uint32_t a : {0x100u, 0x200u, 0x300u}) {
        symdb_stack_record s{};
        s.address = a;
        s.value = int32_t(a);
        symdb_add_stack_record(*st, s);
        symdb_attribute_record r{};
        r.address = a;
        r.value = a;
        symdb_add_address_record(*st, r);
    }
    symdb_set_sorting(*st, true);
    symdb_finish_load(*st);
    EXPECT_EQ(find_attribute_at_address(*st, 0xFF, P), nullptr);
    EXPECT_EQ(find_attribute_at_address(*st, 0x2FF, P)->address, 0x200u);
    EXPECT_EQ(find_attribute_at_address(*st, 0x300, P)->address, 0x300u);
    EXPECT_EQ(find_attribute_at_address(*st, 0x301, P), nullptr);  // the last answers only its start
    EXPECT_EQ(find_stack_record_at_address(*st, 0x9999, P)->address, 0x300u);  // the last answers above
    EXPECT_EQ(find_stack_record_at_address(*st, 0x150, P)->address, 0x100u);
    EXPECT_EQ(find_attribute_at_address(*st, 0x100, P)->address, 0x100u);
    EXPECT_EQ(next_attribute_record(*st)->address, 0x200u);
}

// Caches are transparent: random lookups of every kind, interleaved with
// resets, answer as a state reset before each lookup.
TEST(SymdbLookup, CachesAreTransparent) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    const auto prog = testing_support::read_feed_file(fixture_dir() + "/fixture.rows").at(0);
    feed_program_rows(*st, prog);
    const symtab_table& s = st->tables.statics;
    ASSERT_GT(s.count, 100u);
    const uint32_t lo = s.at<symdb_symbol>(0)->start, hi = s.at<symdb_symbol>(s.count - 1)->start + 0x100;
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> any(lo, hi);
    uint32_t address = lo;
    for (int i = 0; i < 100000; ++i) {
        // Half the lookups walk forward, so that cursors answer.
        address = (i & 1) ? address + (rng() & 15) : any(rng);
        if (rng() % 97 == 0) symdb_reset_lookup_caches(*st);
        const int kind = int(rng() % 5);
        auto ask = [&]() -> const void* {
            int count = 0;
            switch (kind) {
                case 0: return find_symbol_at_address(*st, address, P);
                case 1: return find_function_at_address(*st, address, P);
                case 2: return find_line_at_address(*st, address, P, &count);
                case 3: return find_module_at_address(*st, address, P);
                default: return find_variable_at_address(*st, address, P);
            }
        };
        const void* cached = ask();
        symdb_reset_lookup_caches(*st);
        const void* fresh = ask();
        ASSERT_EQ(cached, fresh) << "kind " << kind << " at " << hex(address);
        // Leave the cursors somewhere else for the next round.
        if (i % 3 == 0) find_line_at_address(*st, any(rng), P);
    }
}

}  // namespace
}  // namespace ksx::test

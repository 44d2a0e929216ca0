// The symbol store fed with a program cross-compiled at test time
// (tools/elf_fixture.py): the statics table against powerpc-linux-gnu-nm
// and an independent Python model of the orders, feeds in random orders,
// two programs with one deleted against a fresh feed of the other, and
// failures (out of memory at every allocation of the finish, a user break
// between its steps) that must leave the first program as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/recovery.h"
#include "support/python_reference.h"
#include "support/scratch_dir.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symtab.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

using testing_support::feed_options;
using testing_support::feed_program;
using testing_support::feed_program_rows;

const feed_program& fixture_rows() {
    static const feed_program p = testing_support::read_feed_file(fixture_dir() + "/fixture.rows").at(0);
    return p;
}

// A second, smaller program overlapping the fixture's addresses, with every
// record kind the feeder does not make.
feed_program second_program() {
    std::ostringstream rows;
    const feed_program& a = fixture_rows();
    rows << "program\tsecond\tsecond.elf\nmodule\tsecond.c\t10000400\t10000fff\nsource\tsecond.c\t/src/second.c\n";
    for (size_t i = 0; i < a.symbols.size(); i += 17) {
        const auto& f = a.symbols[i].f;
        rows << "symbol\tb_" << f[1] << "\t" << f[2] << "\t" << f[3] << "\t" << f[4] << "\t" << f[5]
             << "\tsecond.c\t" << f[7] << "\n";
    }
    rows << "section\t.text\t10000400\t10000fff\n";
    for (int i = 0; i < 40; ++i) rows << "line\t/src/second.c\t" << std::hex << 0x10000400 + 8 * i << "\t" << i + 1 << "\t0\n";
    return testing_support::read_feed_rows(rows.str()).at(0);
}

// Types, macros, frames, stacks, attributes, imports, load ranges and a
// loaded-file entry for the open program.
void add_other_records(symdb_state& st, const char* tag, uint32_t base) {
    symdb_loaded_file lf{};
    lf.language = tag[0] == 'f' ? 1 : 2;
    std::snprintf(lf.name, sizeof lf.name, "%s-DWARF", tag);
    symdb_add_loaded_file(st, &lf);
    for (const char* n : {"struct_a", "", "enum_b"}) {
        symdb_type t{};
        t.flags = *n ? symtf_named : 0;
        t.code = symt_struct;
        const std::string name = *n ? std::string(n) + "_" + tag : "";
        symdb_add_type(st, t, name.c_str(), int(name.size()));
    }
    const char* body = nullptr;
    symdb_store_block(st, &body, "1+1", 3);
    symdb_add_macro(st, body, 3, (std::string("M_") + tag).c_str(), int(std::strlen(tag)) + 2);
    const std::string desc = std::string("F") + tag;
    symdb_add_frame_record(st, 0x10000500, 0x11100000, reinterpret_cast<const uint8_t*>(desc.data()), int(desc.size()));
    symdb_add_frame_record(st, base + 0x20, 0x11100000, reinterpret_cast<const uint8_t*>(tag), int(std::strlen(tag)));
    symdb_add_stack_record(st, {base, 16, {}, 0});
    symdb_add_stack_record(st, {base + 0x40, 32, {}, 0});
    symdb_add_address_record(st, {base, 1, {}, 0});
    symdb_add_import_record(st, {}, tag, int(std::strlen(tag)));
    symdb_add_load_range(st, base, 0x11100000, 0x200);
    symdb_add_load_range(st, base + 0x1000, 0x11100000, 0x200);
}

symdb_program* feed_with_others(symdb_state& st, const feed_program& rows, const char* tag, uint32_t base,
                                bool finish = true) {
    feed_options open;
    open.finish = false;
    // The line records as the rows give them (ends unknown): the programs
    // share line addresses, and closed ranges of one would widen the
    // other's through the merge (see the note of the line merge).
    open.sort_lines = false;
    symdb_program* p = feed_program_rows(st, rows, open);
    add_other_records(st, tag, base);
    if (finish) symdb_finish_load(st);
    return p;
}

std::string python_order(const std::string& header, const std::string& entries) {
    return testing_support::run_python_reference("tests/symbols/symtab_reference.py", header + "\n" + entries);
}

TEST(SymdbFeed, StaticsFollowNmAndTheTieBreakModel) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    feed_program_rows(*st, fixture_rows());
    ASSERT_GT(st->tables.statics.count, 1500u);
    // Addresses in nm's order.
    std::ifstream nm(fixture_dir() + "/fixture.nm");
    std::vector<uint32_t> nm_addresses;
    for (std::string line; std::getline(nm, line);) nm_addresses.push_back(uint32_t(std::stoul(line.substr(0, 8), nullptr, 16)));
    std::vector<uint32_t> ours;
    for (uint32_t i = 0; i < st->tables.statics.count; ++i) ours.push_back(st->tables.statics.at<symdb_symbol>(i)->start);
    EXPECT_EQ(ours, nm_addresses);
    // The whole order, equal starts included, as the model gives it.
    const std::string dump = dump_headers(st->tables.statics);
    EXPECT_EQ(python_order("order statics", dump), dump);
    // Many addresses carry several symbols (aliases): the tie-break is used.
    int equal = 0;
    for (size_t i = 1; i < ours.size(); ++i) equal += ours[i] == ours[i - 1];
    EXPECT_GT(equal, 20);
}

TEST(SymdbFeed, NamesTableInEveryCollation) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    feed_program_rows(*st, fixture_rows());
    struct row {
        char prefix, postfix;
        const char* header;
    };
    for (const row r : {row{0, 0, "order names"}, row{'_', 0, "order names prefix=5F"}, row{0, '_', "order names postfix=5F"}}) {
        st->settings.prefix = r.prefix;
        st->settings.postfix = r.postfix;
        symtab_build_names(*st);
        // Programs, top modules, statics (but local variables), locals.
        EXPECT_EQ(st->tables.names.count, 1 + st->tables.modules.count + st->tables.statics.count);
        const std::string dump = dump_headers(st->tables.names);
        EXPECT_EQ(python_order(r.header, dump), dump) << r.header;
    }
}

TEST(SymdbFeed, RowOrderDoesNotMatter) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    feed_program_rows(*st, fixture_rows());
    const std::string want = dump_state(*st);
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        auto other = make_symdb();
        feed_options o;
        o.shuffle_seed = seed;
        feed_program_rows(*other, fixture_rows(), o);
        ASSERT_EQ(dump_state(*other), want) << "seed " << seed;
    }
}

TEST(SymdbFeed, DeletingOneOfTwoLeavesTheOther) {
    KSX_NEED_FIXTURE();
    const feed_program b = second_program();
    auto fresh_a = make_symdb();
    feed_with_others(*fresh_a, fixture_rows(), "fixture", 0x10000400);
    auto fresh_b = make_symdb();
    feed_with_others(*fresh_b, b, "second", 0x10000800);
    ASSERT_EQ(service_log::warnings.size(), 0u);

    for (const bool delete_first : {true, false}) {
        auto st = make_symdb();
        symdb_program* pa = feed_with_others(*st, fixture_rows(), "fixture", 0x10000400);
        symdb_program* pb = feed_with_others(*st, b, "second", 0x10000800);
        // The two different descriptions at 0x10000500 both stay.
        EXPECT_EQ(st->tables.frames.count, 4u);
        EXPECT_EQ(service_log::warnings, std::vector<std::string>{"#load_frameoverlap"});
        symdb_delete_program(*st, delete_first ? pa : pb);
        EXPECT_EQ(dump_state(*st), dump_state(delete_first ? *fresh_b : *fresh_a));
        EXPECT_STREQ(symdb_current_loaded_file(*st).name, delete_first ? "second-DWARF" : "fixture-DWARF");
        // Deleting the last one leaves every table empty.
        symdb_delete_program(*st, delete_first ? pb : pa);
        const symdb_tables& t = st->tables;
        for (const symtab_table* table : {&t.statics, &t.functions, &t.locals, &t.modules, &t.types, &t.macros,
                                          &t.sources, &t.lines, &t.stacks, &t.frames, &t.attribute, &t.imports,
                                          &t.maps, &t.sections, &t.names}) {
            EXPECT_EQ(table->count, 0u);
            EXPECT_EQ(table->entries[0], nullptr);
        }
        EXPECT_EQ(st->programs.count, 0u);
        EXPECT_EQ(st->files.current, 0u);
        EXPECT_STREQ(symdb_current_loaded_file(*st).name, "UNKNOWN");
        EXPECT_NE(dump_state(*st).find("compilers UNKNOWN\n"), std::string::npos);
    }
}

TEST(SymdbFeed, ClearAllReturnsToTheStartState) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    const std::string empty = dump_state(*st);
    st->settings.prefix = '_';
    st->demangle.enabled = true;
    feed_with_others(*st, fixture_rows(), "fixture", 0x10000400);
    const uint32_t generation = st->generation;
    symdb_clear_all(*st);
    EXPECT_EQ(dump_state(*st), empty);
    EXPECT_GT(st->generation, generation);
    EXPECT_FALSE(st->demangle.enabled);
    EXPECT_EQ(st->settings.prefix, '_');  // the user's setting stays
    EXPECT_EQ(st->load_range_sequence, 0);
    // The store works as before.
    feed_with_others(*st, fixture_rows(), "fixture", 0x10000400);
    EXPECT_GT(st->tables.statics.count, 1500u);
}

// The finish of a second program fails at each allocation in turn, or is
// broken off between its steps: the second program goes, the first stays
// exactly as it was, and the store keeps working.
// The fixture's symbols as sYmbol.CREATE lines run in kestrel-headless:
// every line is taken (no error key), and afterwards symbols are loaded
// (TASK can no longer change the space mode).
TEST(SymdbFeed, TheFixtureScriptRunsInTheProgram) {
    KSX_NEED_FIXTURE();
    scratch_dir work;
    work.write("in.txt", "DO " + fixture_dir() + "/fixture.cmm\nsYmbol.TASK ON\n");
    const std::string cmd = "cd '" + work.path + "' && KSXSYS='" + std::string(KESTREL_SOURCE_TREE) + "/share' '" +
                            KESTREL_HEADLESS_BIN + "' --keys < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    EXPECT_EQ(out, "#load_iclf\n");
}

TEST(SymdbFeed, AFailedFinishLeavesTheFirstProgram) {
    KSX_NEED_FIXTURE();
    const feed_program b = second_program();
    // Returns whether the finish failed; checks what it left.
    auto attempt = [&](bool by_break, int n) {
        auto st = make_symdb();
        feed_with_others(*st, fixture_rows(), "fixture", 0x10000400);
        const std::string before = dump_state(*st);
        feed_with_others(*st, b, "second", 0x10000800, false);
        service_log::break_checks = 0;
        if (by_break)
            service_log::breaks_at = n;
        else
            mem_test_fail_after(n);
        bool failed = false;
        try {
            symdb_finish_load(*st);
        } catch (const command_abort&) {
            failed = true;
            symdb_discard_current_program(*st);  // what the load driver does
        }
        mem_test_fail_after(-1);
        service_log::breaks_at = -1;
        if (!failed) {
            EXPECT_EQ(st->programs.count, 2u) << n;
            return false;
        }
        EXPECT_EQ(dump_state(*st), before) << (by_break ? "break " : "allocation ") << n;
        EXPECT_EQ(st->build.current, nullptr);
        feed_with_others(*st, b, "second", 0x10000800);
        EXPECT_EQ(st->programs.count, 2u);
        return true;
    };
    // Allocations past the finish's last one fail nothing: stop after a
    // run of successes (an allocation with a fallback also succeeds).
    int failures = 0, successes_in_a_row = 0;
    for (int n = 0; successes_in_a_row < 12 && !HasFailure(); ++n) {
        if (attempt(false, n)) {
            ++failures;
            successes_in_a_row = 0;
        } else {
            ++successes_in_a_row;
        }
    }
    int breaks = 0;
    for (int n = 0; !HasFailure() && attempt(true, n); ++n) ++breaks;
    EXPECT_GT(failures, 10);
    EXPECT_GE(breaks, 10);  // one check before each of the finish's steps
}

}  // namespace
}  // namespace ksx::test

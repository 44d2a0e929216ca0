// Symbol clean-up and shared sources on the cross-compiled fixture fed as
// two programs: one feed's counts remain, and deleting either program
// afterwards leaves the tables of a fresh feed of the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "symbols/symdb_build.h"
#include "symbols/symdb_cleanup.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_lookup.h"
#include "symbols/type_stage.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

using testing_support::feed_program;
using testing_support::feed_program_rows;

const feed_program& fixture_rows() {
    static const feed_program p = testing_support::read_feed_file(fixture_dir() + "/fixture.rows").at(0);
    return p;
}

struct counts {
    uint32_t statics, functions, locals, modules, sources, lines;
    bool operator==(const counts&) const = default;
};
counts counts_of(const symdb_state& st) {
    const symdb_tables& t = st.tables;
    return {t.statics.count, t.functions.count, t.locals.count, t.modules.count, t.sources.count, t.lines.count};
}

// The lines of a that b lacks and of b that a lacks, for the failure text.
std::string difference(const std::string& a, const std::string& b) {
    auto split = [](const std::string& t) {
        std::vector<std::string> v;
        size_t at = 0;
        for (size_t nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(t.substr(at, nl - at));
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<std::string> x = split(a), y = split(b);
    std::vector<std::string> only_x, only_y;
    std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(only_x));
    std::set_difference(y.begin(), y.end(), x.begin(), x.end(), std::back_inserter(only_y));
    std::string out;
    if (only_x.empty() && only_y.empty()) {
        // Same lines, another order: the first place they part.
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        const size_t from = a.rfind('\n', i) == std::string::npos ? 0 : a.rfind('\n', i);
        out = "order differs at: " + a.substr(from, 200) + "\nexpected: " + b.substr(from, 200);
    }
    for (size_t i = 0; i < only_x.size() && i < 20; ++i) out += "- " + only_x[i] + "\n";
    for (size_t i = 0; i < only_y.size() && i < 20; ++i) out += "+ " + only_y[i] + "\n";
    return out;
}

// The state's dump without its sections: equal section starts keep no
// stable order when one of two programs is deleted (clean-up or not).
std::string dump_without_sections(const symdb_state& st) {
    std::string d = dump_state(st);
    const size_t from = d.find("sections\n"), to = d.find("sources\n");
    if (from != std::string::npos && to != std::string::npos) d.erase(from, to - from);
    return d;
}

// The line each of a sample of addresses finds, as text.
std::string line_lookups(symdb_state& st) {
    std::string out;
    const symtab_table& lines = st.tables.lines;
    for (uint32_t i = 0; i < lines.count; i += 7) {
        const symdb_line* at = lines.at<symdb_line>(i);
        const symdb_line* l = find_line_at_address(st, at->start, 0x11100000);
        out += l ? std::to_string(l->line) + (l->file ? l->file->name : "-") : "none";
        out += "\n";
    }
    return out;
}

TEST(SymdbCleanup, TwoFeedsCleanedThenOneDeleted) {
    KSX_NEED_FIXTURE();
    // One feed, cleaned alone (the fixture repeats a few statics itself).
    auto fresh = make_symdb();
    feed_program_rows(*fresh, fixture_rows());
    symdb_cleanup_symbols(*fresh);
    const counts one = counts_of(*fresh);
    const std::string fresh_dump = dump_without_sections(*fresh);
    const std::string fresh_lines = line_lookups(*fresh);
    ASSERT_GT(one.modules, 1u);
    ASSERT_GT(one.sources, 0u);

    for (const bool delete_first : {true, false}) {
        auto st = make_symdb();
        symdb_program* pa = feed_program_rows(*st, fixture_rows());
        symdb_program* pb = feed_program_rows(*st, fixture_rows());
        const uint32_t generation = st->generation;
        symdb_cleanup_symbols(*st);
        EXPECT_GT(st->generation, generation);
        counts after = counts_of(*st);
        // Both "Global" modules stay.
        EXPECT_EQ(after.modules, one.modules + 1);
        after.modules -= 1;
        EXPECT_EQ(after, one);
        share_sources(*st);
        // One record per source path.
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < st->tables.sources.count; ++i)
            paths.push_back(st->tables.sources.at<symdb_source_file>(i)->path);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
        EXPECT_LE(st->tables.sources.count, one.sources);
        symdb_delete_program(*st, delete_first ? pa : pb);
        const std::string dump = dump_without_sections(*st);
        EXPECT_TRUE(dump == fresh_dump) << (delete_first ? "first deleted\n" : "second deleted\n")
                                        << difference(dump, fresh_dump);
        EXPECT_EQ(line_lookups(*st), fresh_lines);
        symdb_delete_program(*st, delete_first ? pb : pa);
        EXPECT_EQ(st->tables.lines.count, 0u);
        EXPECT_TRUE(st->cleanup.drops.empty());
        EXPECT_TRUE(st->cleanup.shares.empty());
    }
}

// Types of one program: an incomplete struct takes its complete twin's
// header; equal neighbours of one program go; other programs' stay.
TEST(SymdbCleanup, TypesOfOneProgram) {
    auto st = make_symdb();
    auto add_program = [&](const char* name) {
        symdb_program* p = symdb_new_program(*st);
        symdb_set_program_texts(*st, p, name, name, "", "ELF");
        symdb_add_global_module(*st);
        symdb_type h{};
        h.code = 8;
        h.size = 4;
        h.flags = symtf_named;
        symdb_add_type(*st, h, "int", 3);
        symdb_add_type(*st, h, "int", 3);
        h.code = symt_struct;
        h.size = 0;
        symdb_type* incomplete = symdb_add_type(*st, h, "node", 4);
        h.size = 8;
        symdb_add_type(*st, h, "node", 4);
        symdb_finish_load(*st);
        return incomplete;
    };
    symdb_type* a = add_program("a");
    add_program("b");
    ASSERT_EQ(st->tables.named_types, 8u);
    cleanup_types(*st);
    EXPECT_EQ(a->size, 8);
    EXPECT_EQ(st->tables.named_types, 4u);
    EXPECT_EQ(st->tables.types.count, 4u);
}

}  // namespace
}  // namespace ksx::test

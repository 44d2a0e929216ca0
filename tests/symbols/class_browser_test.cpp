// sYmbol.Class's tree over types made by hand: the branch glyphs of two
// bases, a nested class met twice, the depth limit.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "symbols/class_browser.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx::test {
namespace {

// A structure type with its class header in front of its members.
struct made_struct {
    symdb_type type{};
    struct {
        symdb_class_header header{};
        symdb_member members[4]{};
    } body;
    made_struct(const char* name, int bases, std::vector<symdb_type*> member_types) {
        type.name = name;
        type.name_length = uint16_t(std::char_traits<char>::length(name));
        type.code = symt_struct;
        type.flags = symtf_class_header | symtf_named;
        type.count = int32_t(member_types.size());
        body.header.base_count = int16_t(bases);
        for (size_t i = 0; i < member_types.size(); ++i) {
            body.members[i].type = member_types[i];
            body.members[i].name = "m";
            body.members[i].name_length = 1;
        }
        type.base = body.members;
    }
};

// Connector cells written as letters: B branch, E last child, L line,
// D down, T typedef, '_' blank.
std::string cells(const char* letters) {
    std::string t;
    for (const char* c = letters; *c; ++c) {
        switch (*c) {
            case 'B': t += class_glyph_branch; break;
            case 'E': t += class_glyph_last; break;
            case 'L': t += class_glyph_line; break;
            case 'D': t += class_glyph_down; break;
            case 'T': t += class_glyph_typedef; break;
            default: t += ' ';
        }
    }
    return t;
}

TEST(class_browser, TwoBasesAndNestedTwice) {
    symdb_state st;
    made_struct q("q", 0, {});
    made_struct p("p", 0, {&q.type});
    made_struct a("a", 0, {});
    made_struct b("b", 0, {});
    made_struct d("d", 2, {&a.type, &b.type, &p.type, &p.type});
    const std::vector<std::string> plain = class_tree_lines(st, &d.type, false);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], "d");
    // The first base has a sibling after it, the second is the last.
    EXPECT_EQ(plain[1], cells("BLLLL") + "a");
    EXPECT_EQ(plain[2], cells("ELLLL") + "b");
    const std::vector<std::string> nested = class_tree_lines(st, &d.type, true);
    ASSERT_EQ(nested.size(), 6u);
    EXPECT_EQ(nested[3], cells("BLL_L") + "p");
    // Below p: the level of d still has a sibling (the second p).
    EXPECT_EQ(nested[4], cells("D____ELL_L") + "q");
    EXPECT_EQ(nested[5], cells("ELL_L") + "p ...");
}

TEST(class_browser, DeepHierarchyStopsAtTheLimit) {
    symdb_state st;
    std::deque<made_struct> chain;
    chain.emplace_back("last", 0, std::vector<symdb_type*>{});
    for (int i = 0; i < 100; ++i) chain.emplace_back("c", 1, std::vector<symdb_type*>{&chain.back().type});
    const std::vector<std::string> lines = class_tree_lines(st, &chain.back().type, false);
    EXPECT_EQ(lines.size(), size_t(class_depth_max + 2));
}

}  // namespace
}  // namespace ksx::test

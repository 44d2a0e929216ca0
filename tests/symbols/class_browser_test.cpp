// sYmbol.Class's tree over types made by hand: the branch glyphs of two
// bases, a nested class met twice, the depth limit; the type browser's
// typed search and the commands of its menu.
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

// With /Nested: a member the compiler made is left out, a static member
// ends its connector in a blank, a member through a typedef in the typedef
// glyph.
TEST(class_browser, NestedMemberKinds) {
    symdb_state st;
    made_struct a("a", 0, {});
    made_struct b("b", 0, {});
    made_struct c("c", 0, {});
    symdb_type alias{};
    alias.name = "c_t";
    alias.name_length = 3;
    alias.code = symt_indirect;
    alias.base = &c.type;
    made_struct s("s", 0, {&a.type, &b.type, &alias});
    s.body.members[0].flags = symmf_hidden;
    s.body.members[1].flags = symmf_static;
    const std::vector<std::string> lines = class_tree_lines(st, &s.type, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], cells("BLL__") + "b");
    EXPECT_EQ(lines[2], cells("ELL_T") + "c");
}

TEST(class_browser, DeepHierarchyStopsAtTheLimit) {
    symdb_state st;
    std::deque<made_struct> chain;
    chain.emplace_back("last", 0, std::vector<symdb_type*>{});
    for (int i = 0; i < 100; ++i) chain.emplace_back("c", 1, std::vector<symdb_type*>{&chain.back().type});
    const std::vector<std::string> lines = class_tree_lines(st, &chain.back().type, false);
    EXPECT_EQ(lines.size(), size_t(class_depth_max + 2));
}

// The typed search over a list of names: each key, then the index the
// search answers and the text kept.
TEST(type_browser, TypedSearch) {
    symdb_state st;
    const std::string long_name(40, 'q');
    std::deque<made_struct> made;
    std::vector<symdb_type*> types;
    for (const char* n : {"alpha", "base_a", "base_b", "derived", "union cvalue", long_name.c_str()}) {
        made.emplace_back(n, 0, std::vector<symdb_type*>{});
        types.push_back(&made.back().type);
    }
    struct step {
        int key;
        int found;
        const char* text;
    };
    constexpr int bs = 8;
    const step steps[] = {
        {'B', 1, "B"},        // letters compare folded
        {'A', 1, "BA"},       {'s', 1, "BAs"}, {'E', 1, "BAsE"}, {'_', 1, "BAsE_"},
        {'b', 2, "BAsE_b"},   // the first that starts so
        {'x', -1, "BAsE_b"},  // nothing starts so: the character is dropped
        {bs, 1, "BAsE_"},     {bs, 1, "BAsE"},
        {'d', -1, "BAsE"},
        {bs, 1, "BAs"},       {bs, 1, "BA"},   {bs, 1, "B"},
        {bs, 0, ""},          // an empty text starts every name
        {bs, -1, ""},         // nothing left to take back: no search
        {'u', 4, "u"},        {'n', 4, "un"},  {'i', 4, "uni"}, {'o', 4, "unio"}, {'n', 4, "union"},
        {' ', 4, "union "},   // a blank is typed like any other character
        {'c', 4, "union c"},
    };
    std::string typed;
    for (const step& s : steps) {
        EXPECT_EQ(type_search_key(st, types, typed, s.key), s.found) << "key " << s.key << " after " << typed;
        EXPECT_EQ(typed, s.text);
    }
    // The text ends at 38 characters: a 39th is not taken.
    typed.clear();
    for (size_t i = 0; i < type_search_max; ++i) EXPECT_EQ(type_search_key(st, types, typed, 'q'), 5);
    EXPECT_EQ(type_search_key(st, types, typed, 'q'), -1);
    EXPECT_EQ(typed, std::string(type_search_max, 'q'));
    // An empty list finds nothing and keeps nothing typed.
    typed.clear();
    EXPECT_EQ(type_search_key(st, {}, typed, 'a'), -1);
    EXPECT_EQ(typed, "");
}

}  // namespace
}  // namespace ksx::test

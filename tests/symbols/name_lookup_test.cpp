// Lookup by name: wildcards, the lookup keys of each mangling family, the
// name cursor's prefix, postfix and demangled rules, path patterns and the
// collections of symbols and types.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "symbols/demangle.h"
#include "symbols/name_keys.h"
#include "symbols/name_lookup.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symbol_browser.h"
#include "symbols/symdb_build.h"
#include "symbols_fixture.h"

namespace ksx {
namespace {

using test::make_symdb;
using testing_support::feed_program_rows;
using testing_support::read_feed_rows;

// --- wildcards -------------------------------------------------------------------

TEST(sym_wildcard, rules) {
    // The expected answer is kept as a bool because sym_match_wildcard reports a match as zero,
    // the reverse of how a truth value reads; the loop below converts it.
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "?" takes exactly one character, so "X?Y" accepts "xzy" and refuses "xy", while "*" also
    // takes nothing. Letters compare without regard to case. Either quote character, the double
    // quote or the backtick, turns the wildcards inside it into plain characters. The long row of
    // a's ending in c can place its stars in very many ways before it fails, which exercises how
    // the matcher retries.
    const row rows[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"a*", "a", true},
        {"a*", "b", false},
        {"X?Y", "xzy", true},
        {"X?Y", "xy", false},
        {"*foo*", "my_food", true},
        {"*foo*", "fo", false},
        {"\"*\"", "*", true},
        {"\"*\"", "a", false},
        {"a\"*\"b", "a*b", true},
        {"a\"*\"b", "axb", false},
        {"`?`x", "?x", true},
        {"`?`x", "ax", false},
        {"\"ab", "AB", true},  // a missing closing quote ends the pattern
        {"*?", "ab", true},
        {"**b", "ab", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
        {"*a*a*a*b", "xaxaxab", true},
        {"", "", true},
        {"", "a", false},
        {"abc", "ab", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(sym_match_wildcard(r.pattern, r.name) == 0, r.match) << r.pattern << " / " << r.name;
    // Two names of equal length that differ only in the last character; the table's "abc" against
    // "ab" covers the name that ends too early.
    EXPECT_NE(sym_match_wildcard("abc", "abd"), 0);
    EXPECT_TRUE(sym_is_wildcard("a*"));
    // A quoted star stands for itself, so the text counts as a plain name even though it contains
    // the character.
    EXPECT_FALSE(sym_is_wildcard("\"a*\""));
}

// --- lookup keys ------------------------------------------------------------------

struct keys_test : ::testing::Test {
    // googletest builds a new fixture object for each test, so options and markers set in one test
    // do not reach the next. Within a test they persist from one keys() call to the following one.
    std::unique_ptr<symdb_state> st = make_symdb();
    // Builds the keys for one typed name and returns them so that the vector index equals the slot
    // number: if the first slot to try is 4, out[0] to out[3] are empty and out[4] is the first
    // key. The flags of the run stay in st->demangle.key_flags, where the tests read them right
    // after the call.
    std::vector<std::string> keys(uint32_t options, const char* typed, int* first = nullptr) {
        st->demangle.options = options;
        demangler_init(*st);
        const int f = sym_build_lookup_keys(*st, typed);
        if (first) *first = f;
        // Slots before the first one to try show as empty texts.
        std::vector<std::string> out(size_t(f < 0 ? 0 : f));
        // A negative first slot skips the loop and leaves the result empty. Otherwise the keys are
        // contiguous: the first null text ends them, and the slot count bounds the walk when the
        // slots are full.
        for (int k = f; k >= 0 && k < lookup_key_slot_count && st->demangle.keys.text[k]; ++k) {
            // The stored length has to agree with the terminated text. This check runs for the
            // tests that throw the returned keys away, too.
            EXPECT_EQ(int(std::strlen(st->demangle.keys.text[k])), st->demangle.keys.length[k]);
            out.push_back(st->demangle.keys.text[k]);
        }
        return out;
    }
    using v = std::vector<std::string>;
};

TEST_F(keys_test, families) {
    int first = -1;
    auto slots = keys(dmo_cfront, "Foo::bar", &first);
    EXPECT_EQ(first, 4);
    // An assertion that stops the test, because the plain indexing below has no bounds check;
    // later lines use at(), which throws instead.
    ASSERT_GE(slots.size(), 6u);
    EXPECT_EQ(slots[4], "bar__3Foo");
    EXPECT_EQ(slots[5], "_bar__3Foo");

    // Set before keys() and still in force after the demangler_init inside it: "A::B::f" gives
    // "f__Q2_1A1B" with the marker and "f__Q21A1B" without it. The 2 counts the scopes, and each
    // scope is written as its length and its name.
    st->demangle.q_marker = '_';
    slots = keys(dmo_cfront, "A::B::f");
    EXPECT_EQ(slots.at(4), "f__Q2_1A1B");
    st->demangle.q_marker = 0;
    EXPECT_EQ(keys(dmo_cfront, "A::B::f").at(4), "f__Q21A1B");
    st->demangle.q_marker = '_';
    // A last component equal to its class is a constructor and becomes "__ct"; with a tilde it
    // becomes "__dt", and an operator becomes its code, such as "__pl" for "+". The class follows
    // as length and name, "3Foo".
    EXPECT_EQ(keys(dmo_cfront, "Foo::Foo").at(4), "__ct__3Foo");
    EXPECT_EQ(keys(dmo_cfront, "Foo::~Foo").at(4), "__dt__3Foo");
    EXPECT_EQ(keys(dmo_cfront, "Foo::operator+").at(4), "__pl__3Foo");
    EXPECT_EQ(keys(dmo_cfront, "Foo::operator new").at(4), "__nw__3Foo");
    // The target type of a conversion operator is not encoded, so the key stops after "__op_"
    // without even the class. That is why prefix_only is set: stored names can only be compared
    // with the beginning.
    EXPECT_EQ(keys(dmo_cfront, "Foo::operator int").at(4), "__op_");
    EXPECT_TRUE(st->demangle.key_flags.prefix_only);

    slots = keys(dmo_itanium, "Foo::bar", &first);
    EXPECT_EQ(first, 4);
    // The keys come in pairs, the second with one more underscore in front. After the plain pair
    // follow the const member (K), the volatile member (V) and the name with internal linkage (L),
    // since a typed "Foo::bar" does not say which of them is meant.
    EXPECT_EQ(slots, (v{"", "", "", "", "_ZN3Foo3bar", "__ZN3Foo3bar", "_ZNK3Foo3bar", "__ZNK3Foo3bar",
                        "_ZNV3Foo3bar", "__ZNV3Foo3bar", "_ZN3FooL3bar", "__ZN3FooL3bar"}));
    // A parameter list changes the flag but not the key: "Foo::bar" and "Foo::bar(int)" both
    // search for "_ZN3Foo3bar". The flag is what tells the two apart afterwards.
    EXPECT_FALSE(st->demangle.key_flags.has_arguments);
    EXPECT_EQ(keys(dmo_itanium, "Foo::bar(int)").at(4), "_ZN3Foo3bar");
    EXPECT_TRUE(st->demangle.key_flags.has_arguments);
    // The key ends in a bare C because the ABI numbers its constructor variants, C1, C2 and so on;
    // without the digit one key covers them. The D of the destructor works the same way.
    EXPECT_EQ(keys(dmo_itanium, "ns::Foo::Foo").at(4), "_ZN2ns3FooC");
    // No spelling of internal linkage for constructors, operators and cut keys.
    EXPECT_EQ(keys(dmo_itanium, "ns::Foo::Foo").size(), 10u);
    // Ten is the four empty slots plus three pairs: plain, const and volatile. "Foo::bar" above
    // fills twelve, because it also has the pair with L.
    EXPECT_EQ(keys(dmo_itanium, "ns::Foo::operator+=").size(), 10u);
    EXPECT_EQ(keys(dmo_itanium, "Vec<int>::push").size(), 10u);
    EXPECT_EQ(keys(dmo_itanium, "Foo::~Foo").at(4), "_ZN3FooD");
    // "+=" exists only as a binary operator, so its code "pL" is certain and the key is complete.
    // That is why prefix_only is false here.
    EXPECT_EQ(keys(dmo_itanium, "ns::Foo::operator+=").at(4), "_ZN2ns3FoopL");
    EXPECT_FALSE(st->demangle.key_flags.prefix_only);
    // "+", "-", "*" and "&" each name a unary and a binary operator: the
    // key ends before the code.
    for (const char* typed : {"ns::Foo::operator+", "ns::Foo::operator-", "ns::Foo::operator*", "ns::Foo::operator&"}) {
        // For instance "-" is "ng" as a unary and "mi" as a binary operator. Stopping after "3Foo"
        // keeps both within reach, at the price of a prefix that other members of the class share.
        EXPECT_EQ(keys(dmo_itanium, typed).at(4), "_ZN2ns3Foo") << typed;
        EXPECT_TRUE(st->demangle.key_flags.prefix_only) << typed;
    }
    // The parentheses belong to the operator's name here and must not be taken for a parameter
    // list.
    EXPECT_EQ(keys(dmo_itanium, "ns::Foo::operator()").at(4), "_ZN2ns3Foocl");
    // A template argument makes the key a prefix key.
    EXPECT_EQ(keys(dmo_itanium, "Vec<int>::push").at(4), "_ZN3Vec");
    // The arguments in angle brackets are not translated, so the key ends before them and "push"
    // is left out as well.
    EXPECT_TRUE(st->demangle.key_flags.prefix_only);
    // A conversion operator: "cv", the rest cut off.
    EXPECT_EQ(keys(dmo_itanium, "Foo::operator int").at(4), "_ZN3Foocv");
    EXPECT_TRUE(st->demangle.key_flags.prefix_only);
    // An unknown operator: the typed name alone.
    EXPECT_EQ(keys(dmo_itanium, "Foo::operator@", &first), (v{"Foo::operator@", "_Foo::operator@"}));
    // Slots 0 and 1 hold the typed text itself and the same text after an underscore, so a first
    // slot of 0 means that the unmangled spelling is tried.
    EXPECT_EQ(first, 0);

    // An unqualified name may be stored as it is typed, as C symbols are, so the search starts at
    // slot 0 and only then goes on to the mangled spellings.
    slots = keys(dmo_itanium, "main", &first);
    EXPECT_EQ(first, 0);
    // The last pair: the name of a static function or variable, which g++
    // marks with an L.
    EXPECT_EQ(slots, (v{"main", "_main", "_ZN4main", "__ZN4main", "_Z4main", "__Z4main", "_ZL4main", "__ZL4main"}));

    // EDG families.
    slots = keys(dmo_edg, "Foo::bar");
    // The same member appears under several spellings in one run: name first at slot 4, class
    // first at slot 6, and name first with a C after the class at slot 8.
    EXPECT_EQ(slots.at(4), "bar__3Foo");
    EXPECT_EQ(slots.at(6), "3Foo$bar");
    EXPECT_EQ(slots.at(8), "bar__3FooC");
    // The dot and dollar options change the separator at slot 6 and also drop the length in front
    // of the class: "Foo.bar" and "Foo$bar" instead of "3Foo$bar".
    EXPECT_EQ(keys(dmo_edg | dmo_edg_dot, "Foo::bar").at(6), "Foo.bar");
    EXPECT_EQ(keys(dmo_edg | dmo_edg_dot, "Foo::~Foo").at(4), "_.___3Foo");
    EXPECT_EQ(keys(dmo_edg | dmo_edg_dollar, "Foo::bar").at(6), "Foo$bar");
    EXPECT_EQ(keys(dmo_edg, "Foo::operator->*").at(4), "op$rm__3Foo");
    // Here the scope stays as typed between two at signs and the function name "f" is not part of
    // the key.
    EXPECT_EQ(keys(dmo_at_name, "A::B::f").at(4), "@A::B@");
    EXPECT_EQ(keys(dmo_tilde, "Foo::~Foo").at(4), "~Foo");
    // The name after the tilde is not the class, so this is no destructor of Foo; no mangled key
    // is built and only the typed text and its underscore form remain.
    EXPECT_EQ(keys(dmo_tilde, "Foo::~Bar"), (v{"Foo::~Bar", "_Foo::~Bar"}));

    // Unqualified names with more text.
    slots = keys(dmo_cfront, "f(int)", &first);
    // With a parameter list the typed text cannot itself be the stored name, so slots 0 and 1 are
    // passed over and the search starts at 2.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(slots.at(2), "f__");
    slots = keys(dmo_cfront | dmo_z_params, "Vec<int>", &first);
    EXPECT_EQ(slots.at(2), "Vec__pt__2_");
    // The template arguments are not encoded, so the key can only be the beginning of a stored
    // name. A name without any such text, as in the next check, needs just the two plain
    // spellings.
    EXPECT_TRUE(st->demangle.key_flags.prefix_only);
    EXPECT_EQ(keys(dmo_cfront, "plain", &first), (v{"plain", "_plain"}));
}

TEST_F(keys_test, member_and_scope) {
    char out[64];
    // Each text is the joined name expected for class "Foo" and member "x". The order and the
    // separator depend on the options: class first for the EDG rows, member first for cfront.
    const struct {
        uint32_t options;
        const char* text;
    } rows[] = {
        {dmo_edg | dmo_edg_dot, "3Foo.x"}, {dmo_edg | dmo_edg_dollar, "__3Foo$x"}, {dmo_edg, "Foo$x"},
        {dmo_cfront, "x__3Foo"},           {dmo_itanium, "Foo::x"},
    };
    for (const auto& r : rows) {
        st->demangle.options = r.options;
        // The return value is the length of the joined text, without the terminator.
        EXPECT_EQ(sym_member_name(*st, out, sizeof out, "Foo", "x"), int(std::strlen(r.text)));
        EXPECT_STREQ(out, r.text);
    }
    st->demangle.options = dmo_cfront;
    // A class name that already arrives in mangled form is appended unchanged; it gets no second
    // length and no second pair of underscores.
    sym_member_name(*st, out, sizeof out, "__Q2_1A1B", "x");
    EXPECT_STREQ(out, "x__Q2_1A1B");
    // "member__13LongClassName" has 23 characters and cannot fit in 8, so the answer is -1 and not
    // a shortened name.
    EXPECT_EQ(sym_member_name(*st, out, 8, "LongClassName", "member"), -1);

    demangler_init(*st);
    // Set directly after demangler_init so that the qualified form gets its separator: "__Q2_1A1B"
    // rather than "__Q21A1B". The length checked below, 9, is that of this text.
    st->demangle.q_marker = '_';
    EXPECT_STREQ(sym_scope_key(*st, "A::B"), "__Q2_1A1B");
    EXPECT_EQ(demangle_result_length(*st), 9);
    // A template scope ends at the marker for its arguments. When the template is itself part of a
    // qualified scope, as in the next check, only the common beginning "__Q" is left.
    EXPECT_STREQ(sym_scope_key(*st, "Vec<int>"), "Vec__pt__");
    EXPECT_STREQ(sym_scope_key(*st, "Vec<int>::x"), "__Q");
    // Null means that the text holds no scope to search for: a plain name, a single colon, or a
    // template whose bracket is never closed.
    EXPECT_EQ(sym_scope_key(*st, "plain"), nullptr);
    EXPECT_EQ(sym_scope_key(*st, "a:b"), nullptr);
    EXPECT_EQ(sym_scope_key(*st, "Vec<int"), nullptr);

    st->demangle.options = dmo_itanium;
    EXPECT_STREQ(sym_operator_code(*st, "+", 1), "pl");
    // The length is passed separately and counts the space in front of "new"; a length of zero
    // gives null even though the text is not empty.
    EXPECT_STREQ(sym_operator_code(*st, " new", 4), "nw");
    EXPECT_EQ(sym_operator_code(*st, "+", 0), nullptr);
    st->demangle.options = dmo_cfront;
    // The same function answers with the codes of the family selected in the options: "aml" for
    // "*=" in cfront, in contrast to two-letter Itanium codes such as "pl".
    EXPECT_STREQ(sym_operator_code(*st, "*=", 2), "aml");
}

// Oversized input in two forms: first two components of 20000 characters each, then forty short
// scopes in a row. The keys are not compared with expected texts; the calls have to return, and
// whatever keys they leave must pass the length check inside keys().
TEST_F(keys_test, bounded) {
    // A typed name longer than a key area gives only what fits.
    std::string huge = std::string(20000, 'a') + "::" + std::string(20000, 'b');
    (void)keys(dmo_itanium, huge.c_str());
    (void)keys(dmo_cfront, huge.c_str());
    std::string many;
    // Builds "n0::n1::" up to "n39::", so here the number of components is large while each one
    // stays short.
    for (int i = 0; i < 40; ++i) many += "n" + std::to_string(i) + "::";
    many += "f";
    (void)keys(dmo_itanium, many.c_str());
    (void)keys(dmo_edg, many.c_str());
}

// --- name cursor ------------------------------------------------------------------

const char* cpp_rows =
    "program\tprog\tprog.elf\n"
    "module\tmod.c\t10000000\t10000fff\n"
    "module\tother.c\t10001000\t10001fff\n"
    "source\tmod.c\t/src/mod.c\n"
    "symbol\tx\t10000010\t10000013\tV\t1\tmod.c\n"
    "symbol\t_x\t10000020\t10000023\tV\t1\tmod.c\n"
    "symbol\t__x\t10000030\t10000033\tV\t1\tmod.c\n"
    "symbol\tmain\t10000100\t1000013f\tF\t1\tmod.c\n"
    "symbol\tmain_\t10000140\t1000014f\tF\t1\tmod.c\n"
    "symbol\t_ZN3Foo3barEi\t10000200\t1000020f\tF\t1\tmod.c\n"
    "symbol\t_ZN3Foo3barEd\t10000210\t1000021f\tF\t1\tmod.c\n"
    "symbol\t_ZNK3Foo3barEv\t10000220\t1000022f\tF\t1\tmod.c\n"
    "symbol\t_ZN3Foo3bazEv\t10000230\t1000023f\tF\t1\tmod.c\n"
    "symbol\t_ZN3FooC1Ev\t10000240\t1000024f\tF\t1\tmod.c\n"
    "symbol\t_Z3quxv\t10000250\t1000025f\tF\t1\tmod.c\n"
    "symbol\tfoo_count\t10001010\t10001013\tV\t1\tother.c\n"
    "symbol\tmy_food\t10001020\t10001023\tV\t1\tother.c\n"
    "symbol\tfoo_label\t10001030\t1000102f\tL\t1\tother.c\n";

// Gives each test an empty symbol database and a walk with the name cursor. Loading is a separate
// step, so a test can set its prefix or postfix character before the rows are read, or feed rows
// of its own.
struct cursor_test : ::testing::Test {
    std::unique_ptr<symdb_state> st = make_symdb();
    void feed() { feed_program_rows(*st, read_feed_rows(cpp_rows).at(0)); }
    // Collects what the cursor answers, in its order. name_cursor_next gets the same name and mode
    // as the first call. The walk stops once it has 21 names, so that a cursor that never ends
    // cannot hang the test; test data therefore has to stay at 20 or fewer answers per name.
    std::vector<std::string> all(const char* name, int mode = name_match_tolerant) {
        std::vector<std::string> out;
        for (symdb_header* h = name_cursor_first(*st, name, mode); h; h = name_cursor_next(*st, name, mode)) {
            out.emplace_back(h->name, h->name_length);
            if (out.size() > 20) break;
        }
        return out;
    }
    using v = std::vector<std::string>;
};

TEST_F(cursor_test, prefix_rule) {
    st->settings.prefix = '_';
    feed();
    // One prefix character may be missing from the typed name, not two: "x" finds "x" and "_x" but
    // leaves out "__x".
    EXPECT_EQ(all("x"), (v{"x", "_x"}));
    // A typed name that already begins with the prefix character is not shortened, so "x" is no
    // answer here. Exact mode, in the next check, switches the prefix rule off.
    EXPECT_EQ(all("_x"), (v{"_x", "__x"}));
    EXPECT_EQ(all("_x", name_match_exact), (v{"_x"}));
    EXPECT_EQ(all("nothing"), v{});
    // Changed after loading on purpose: the setting applies at lookup and needs no second load.
    st->settings.case_sensitive = false;
    EXPECT_EQ(all("X"), (v{"x", "_x"}));
    st->settings.case_sensitive = true;
    EXPECT_EQ(all("X"), v{});
}

TEST_F(cursor_test, postfix_rule) {
    st->settings.postfix = '_';
    feed();
    EXPECT_EQ(all("main"), (v{"main", "main_"}));
    // Unlike the prefix rule, a typed name that already ends in the postfix character stands for
    // itself alone.
    EXPECT_EQ(all("main_"), (v{"main_"}));
    // No prefix character is set in this test, so "_x" is a different name.
    EXPECT_EQ(all("x"), (v{"x"}));
}

TEST_F(cursor_test, demangled_rule) {
    feed();
    st->demangle.options = dmo_itanium;
    demangler_init(*st);
    v bar = all("Foo::bar");
    // Sorted because the order in which overloads are answered is not part of the rule.
    std::sort(bar.begin(), bar.end());
    // Without a parameter list the typed name stands for its overloads and for the const member
    // too; "Foo::baz" shares the scope but not the name.
    EXPECT_EQ(bar, (v{"_ZN3Foo3barEd", "_ZN3Foo3barEi", "_ZNK3Foo3barEv"}));
    // The key is the same "_ZN3Foo3bar" as before, so the scan meets both overloads; the typed
    // parameter list then rejects the one that takes a double.
    EXPECT_EQ(all("Foo::bar(int)"), (v{"_ZN3Foo3barEi"}));
    EXPECT_EQ(all("Foo::bar(double)"), (v{"_ZN3Foo3barEd"}));
    EXPECT_EQ(all("Foo::Foo"), (v{"_ZN3FooC1Ev"}));
    // Stored as "_Z3quxv", so an unqualified name reaches a mangled function as well, with or
    // without its empty parameter list.
    EXPECT_EQ(all("qux"), (v{"_Z3quxv"}));
    EXPECT_EQ(all("qux()"), (v{"_Z3quxv"}));
    EXPECT_EQ(all("main"), (v{"main"}));
    EXPECT_EQ(all("Foo::nothing"), v{});
    // Without demangling the typed text is a stored name.
    st->demangle.enabled = false;
    EXPECT_EQ(all("Foo::bar"), v{});
    EXPECT_EQ(all("_ZN3Foo3barEi"), (v{"_ZN3Foo3barEi"}));
}

// Tables larger than one block of search keys, with names that share more
// than the keys' sixteen characters, names equal but for case, and runs of
// one name: the cursor finds what a walk over the whole names table finds.
TEST_F(cursor_test, large_tables_answer_as_a_walk_over_every_name) {
    std::string rows = "program\tprog\tprog.elf\nmodule\tmod.c\t10000000\t1fffffff\n";
    std::vector<std::string> names;
    // Three families of names take turns. Numbers modulo 90 and 40 make runs: "Short1" arises for
    // i = 1, 91, 181, 271, 361, 451, 541 and 631, eight entries. The "shared_long_beginning_of_"
    // names are all different, since i and i + 250 are never both multiples of three.
    for (int i = 0; i < 700; ++i) {
        std::string n = i % 3 == 0 ? "shared_long_beginning_of_" + std::to_string(i % 250)
                        : i % 3 == 1 ? "Short" + std::to_string(i % 90)
                                     : "_p" + std::to_string(i % 40);
        // Every seventh name is written in capitals, which puts case variants inside the runs:
        // entry 91 is "SHORT1" among seven of "Short1".
        if (i % 7 == 0) std::transform(n.begin(), n.end(), n.begin(), ::toupper);
        names.push_back(n);
        char range[40];
        // Each variable covers four bytes at the start of its own sixteen, so no two ranges
        // overlap; the end address is inclusive.
        std::snprintf(range, sizeof range, "\t%08x\t%08x\t", 0x10000000 + 16 * i, 0x10000000 + 16 * i + 3);
        rows += "symbol\t" + n + range + "V\t1\tmod.c\n";
    }
    feed_program_rows(*st, read_feed_rows(rows).at(0));
    const symtab_table& table = st->tables.names;
    // Guards the purpose of the test: if the block of search keys grew, 700 names might no longer
    // span several blocks, and the comparison would pass without crossing from one block to
    // another.
    ASSERT_GT(table.count, 3 * symdb_key_block);
    // The reference answer for an exact lookup: a comparison with each entry of the table, without
    // any search. It reads the settings at each call, so the case setting changed in the loops
    // below takes effect here too.
    auto walk = [&](const std::string& typed) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < table.count; ++i) {
            const symdb_header* h = table.at<symdb_header>(i);
            if (symdb_names_equal(*st, h->name, h->name_length, typed.data(), typed.size()))
                out.emplace_back(h->name, h->name_length);
        }
        return out;
    };
    // The tolerant rules as walks: with a prefix character, a typed name
    // that begins with it means itself and itself with one more in front,
    // any other name every entry that is that name after one leading
    // prefix character is dropped; with a postfix character, a typed name
    // that ends in it means itself, any other every entry that is that
    // name after one trailing postfix character is dropped.
    auto tolerant_walk = [&](const std::string& typed) {
        const char prefix = st->settings.prefix, postfix = st->settings.postfix;
        // Reduces a stored name to what a user may type. With a prefix character "_p5" becomes
        // "p5" and "__p2" would become "_p2", one character only. A prefix character takes
        // precedence: the postfix is looked at only when none is set.
        auto table_form = [&](std::string e) {
            if (prefix) return !e.empty() && e[0] == prefix ? e.substr(1) : e;
            if (postfix && !e.empty() && e.back() == postfix) e.pop_back();
            return e;
        };
        if (prefix && !typed.empty() && typed[0] == prefix) {
            // The two walks cannot report the same entry twice, because the names they look for
            // differ in length.
            std::vector<std::string> out = walk(typed), more = walk(prefix + typed);
            out.insert(out.end(), more.begin(), more.end());
            return out;
        }
        if (postfix && !typed.empty() && typed.back() == postfix) return walk(typed);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < table.count; ++i) {
            const symdb_header* h = table.at<symdb_header>(i);
            const std::string form = table_form(std::string(h->name, h->name_length));
            if (symdb_names_equal(*st, form.data(), form.size(), typed.data(), typed.size()))
                out.emplace_back(h->name, h->name_length);
        }
        return out;
    };
    // Each stored name is looked up, then near misses: a beginning shared by 234 names that is
    // itself no entry, one name with a digit too many, names from either end of the sort order,
    // the empty name, and texts with the prefix or postfix character in different places.
    std::vector<std::string> typed = names;
    for (const char* extra : {"shared_long_beginning_of_", "shared_long_beginning_of_2500", "short", "SHORT1",
                              "Short89x", "_p", "a", "zzzz", "", "p1", "p39", "__p2", "_P3", "Short5_", "_"})
        typed.emplace_back(extra);
    struct affix {
        char prefix, postfix;
    };
    // A zero character switches its rule off. The three rounds run without an affix, with a prefix
    // only and with a postfix only.
    for (const affix a : {affix{0, 0}, affix{'_', 0}, affix{0, '_'}}) {
        st->settings.prefix = a.prefix;
        st->settings.postfix = a.postfix;
        for (bool case_sensitive : {false, true}) {
            st->settings.case_sensitive = case_sensitive;
            for (const std::string& t : typed) {
                std::string lower = t;
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                // The lower-case spelling separates the case settings: "short1" finds the eight
                // entries of "Short1" and "SHORT1" when case is ignored, and none when it counts.
                for (const std::string& name : {t, lower}) {
                    // The affix characters are printed as numbers, so a zero stays visible in the
                    // failure text; the underscore shows as 95.
                    const std::string trace = name + (case_sensitive ? " (case sensitive)" : "") + " prefix " +
                                              std::to_string(a.prefix) + " postfix " + std::to_string(a.postfix);
                    std::vector<std::string> got = all(name.c_str(), name_match_tolerant), want = tolerant_walk(name);
                    // Both lists are sorted because the cursor may answer in another order than
                    // the walk. They stay vectors, so a missing or repeated entry of a run still
                    // shows.
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(got, want) << trace;
                    // Exact mode does not use the affixes, so comparing it once for each case
                    // setting is enough.
                    if (a.prefix || a.postfix) continue;
                    got = all(name.c_str(), name_match_exact);
                    want = walk(name);
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(got, want) << trace;
                }
            }
        }
    }
}

// Mangled names of one long scope: the scans by mangled key find each
// function among hundreds that begin alike.
TEST_F(cursor_test, demangled_names_of_one_long_scope) {
    std::string rows = "program\tprog\tprog.elf\nmodule\tmod.c\t10000000\t1fffffff\n";
    const std::string scope = "a_rather_long_namespace";
    for (int i = 0; i < 300; ++i) {
        char line[160];
        // The name carries its own lengths: for i = 0 it is "_ZN23a_rather_long_namespace2f0Ev",
        // where 2 is the letter f plus one digit. The first 28 characters are the same in all 300
        // names, so they differ only far beyond the sixteen characters of a search key.
        std::snprintf(line, sizeof line, "symbol\t_ZN%zu%s%zuf%dEv\t%08x\t%08x\tF\t1\tmod.c\n", scope.size(),
                      scope.c_str(), 1 + std::to_string(i).size(), i, 0x10000000 + 16 * i, 0x10000000 + 16 * i + 15);
        rows += line;
    }
    feed_program_rows(*st, read_feed_rows(rows).at(0));
    st->demangle.options = dmo_itanium;
    demangler_init(*st);
    // The first and the last function, numbers on both sides of 64, and some in between. For "f1"
    // the answer must not include "f10": their mangled forms are "2f1" and "3f10", so the length
    // already separates them.
    for (int i : {0, 1, 63, 64, 65, 128, 199, 299}) {
        const std::string typed = scope + "::f" + std::to_string(i);
        char want[80];
        std::snprintf(want, sizeof want, "_ZN%zu%s%zuf%dEv", scope.size(), scope.c_str(), 1 + std::to_string(i).size(),
                      i);
        EXPECT_EQ(all(typed.c_str()), (v{want})) << typed;
    }
    // One past the last function: the scope exists and the search ends among its names, but no
    // entry fits.
    EXPECT_EQ(all((scope + "::f300").c_str()), v{});
}

// --- path patterns --------------------------------------------------------------------

TEST(split_path_pattern, forms_and_errors) {
    auto st = make_symdb();
    auto slots = std::make_unique<path_slots>();
    path_split sp;
    // In the pattern itself there are two backslashes in front, which announce a program; the
    // component after it is the module. The count returned is the number of slots in use.
    EXPECT_EQ(split_path_pattern(*st, "\\\\prog\\mod\\f*", *slots, sp), 3);
    EXPECT_STREQ(slots->slot[0], "prog");
    EXPECT_STREQ(slots->slot[1], "mod");
    EXPECT_STREQ(slots->slot[2], "f*");
    EXPECT_TRUE(sp.wildcard);
    EXPECT_EQ(split_path_pattern(*st, "\\\\prog", *slots, sp), 1);
    // One leading backslash starts at the module. The program slot stays empty but is still
    // counted, so the symbol is in slot 2 however much of the path was typed.
    EXPECT_EQ(split_path_pattern(*st, "\\mod\\name", *slots, sp), 3);
    EXPECT_STREQ(slots->slot[0], "");
    EXPECT_STREQ(slots->slot[1], "mod");
    // The first call left this flag set in the same path_split, so the check also shows that a
    // later split clears it.
    EXPECT_FALSE(sp.wildcard);
    EXPECT_EQ(split_path_pattern(*st, "name", *slots, sp), 3);
    EXPECT_STREQ(slots->slot[1], "");
    EXPECT_STREQ(slots->slot[2], "name");
    // Two empty slots for program and module, then the function, the inner scope and the name:
    // five in all.
    EXPECT_EQ(split_path_pattern(*st, "f\\inner\\x", *slots, sp), 5);

    struct bad {
        const char* pattern;
        const char* key;
        int position;
    };
    // Positions count from zero within the pattern as the program sees it, where each doubled
    // backslash of the source is one character. In the second row the digit follows two
    // backslashes, "p" and one more backslash, hence 4. A component that begins with a digit has
    // its own error key; empty or surplus components share the other.
    const bad rows[] = {
        {"\\\\p\\m\\a\\b\\c\\d\\e\\f\\g\\h\\i", "##sym_syntax", 22},  // eleven components
        {"\\\\p\\1mod\\x", "##sym_isline", 4},
        {"\\mod\\9x", "##sym_isline", 5},
        {"\\\\p\\\\x", "##sym_syntax", 4},
        {"a\\\\b", "##sym_syntax", 2},
        {"", "##sym_syntax", 0},
    };
    for (const bad& r : rows) {
        EXPECT_EQ(split_path_pattern(*st, r.pattern, *slots, sp), -1) << r.pattern;
        EXPECT_STREQ(sp.error_key, r.key) << r.pattern;
        EXPECT_EQ(sp.error_position, r.position) << r.pattern;
    }
    // Components cut to the STRIP length.
    st->settings.strip = 3;
    // The cut applies to each component on its own, so "module" and "function" are both shortened
    // to three characters.
    EXPECT_EQ(split_path_pattern(*st, "\\module\\function", *slots, sp), 3);
    EXPECT_STREQ(slots->slot[1], "mod");
    EXPECT_STREQ(slots->slot[2], "fun");
}

// --- collections ------------------------------------------------------------------------

struct collect_test : cursor_test {
    // Splits a pattern, collects the matching symbols and returns their names. The set drops order
    // and repetition, so a test that depends on either must call collect_matching_symbols itself.
    // An empty type pattern means no filter by type.
    std::set<std::string> collect(const char* pattern, uint32_t flags = collect_labels, const char* type = "") {
        auto slots = std::make_unique<path_slots>();
        path_split sp;
        const int n = split_path_pattern(*st, pattern, *slots, sp);
        EXPECT_GT(n, 0) << pattern;
        std::vector<symdb_header*> out(4096);
        const int got = collect_matching_symbols(*st, *slots, n, out.data(), type, flags, int(out.size()));
        std::set<std::string> names;
        for (int i = 0; i < got; ++i) names.emplace(out[size_t(i)]->name, out[size_t(i)]->name_length);
        return names;
    }
    using s = std::set<std::string>;
};

TEST_F(collect_test, patterns_scopes_and_kinds) {
    feed();
    // Wildcards ignore case: "Foo" of the mangled names matches too.
    EXPECT_EQ(collect("*foo*"), (s{"foo_count", "my_food", "foo_label", "_ZN3Foo3barEi", "_ZN3Foo3barEd",
                                   "_ZNK3Foo3barEv", "_ZN3Foo3bazEv", "_ZN3FooC1Ev"}));
    EXPECT_EQ(collect("foo*", 0), (s{"foo_count"}));  // labels only when asked
    // With variables excluded only the label is left. The pattern has no star in front, so the
    // mangled names that contain "Foo" do not match.
    EXPECT_EQ(collect("foo*", collect_no_variables | collect_labels), (s{"foo_label"}));
    EXPECT_EQ(collect("*", collect_no_functions | collect_no_variables), s{});
    // collect_no_kind_filter overrides the exclusion beside it, which is why the function "main"
    // is still collected.
    EXPECT_EQ(collect("*", collect_no_kind_filter | collect_no_functions).count("main"), 1u);
    EXPECT_EQ(collect("\\\\prog\\other.c\\*"), (s{"foo_count", "my_food", "foo_label"}));
    EXPECT_EQ(collect("\\other.c\\my*"), (s{"my_food"}));
    EXPECT_EQ(collect("\\\\prog\\mod.c\\main*"), (s{"main", "main_"}));
    EXPECT_EQ(collect("\\\\nope\\mod.c\\main*"), s{});
    // The number of components decides what is collected: one gives programs, two give modules,
    // three give symbols.
    EXPECT_EQ(collect("\\\\prog"), (s{"prog"}));
    // "Global" is in no row of the test data; it is a module that loading adds.
    EXPECT_EQ(collect("\\\\prog\\*"), (s{"mod.c", "other.c", "Global"}));
    // Only "mod.c" has a source row in the test data, so it is the only module left under this
    // flag.
    EXPECT_EQ(collect("\\\\prog\\*", collect_source_modules), (s{"mod.c"}));
    // Capacity: the walk stores no more than asked.
    auto slots = std::make_unique<path_slots>();
    path_split sp;
    const int n = split_path_pattern(*st, "*", *slots, sp);
    symdb_header* two[2];
    EXPECT_EQ(collect_matching_symbols(*st, *slots, n, two, "", collect_labels, 2), 2);
    // With demangling, components with "::" compare with demangled names.
    st->demangle.options = dmo_itanium;
    demangler_init(*st);
    // The scope and the star are compared with the demangled text, so "Foo::ba*" takes both "bar"
    // and "baz" but not the constructor "Foo::Foo".
    EXPECT_EQ(collect("Foo::ba*"), (s{"_ZN3Foo3barEi", "_ZN3Foo3barEd", "_ZNK3Foo3barEv", "_ZN3Foo3bazEv"}));
    EXPECT_EQ(collect("Foo::bar(int)"), (s{"_ZN3Foo3barEi"}));
}

// The symbol browser's levels, its lists by kind, and what a double click
// enters rather than chooses.
TEST_F(collect_test, browser_levels_and_lists) {
    feed();
    using lv = std::vector<std::string>;
    struct level_row {
        uint32_t flags;
        const char* pattern;
        lv levels;
    };
    // Levels that were not typed become "*", so "main*" gives three levels with the pattern in the
    // last. Browsing modules has two levels: the symbol part of a longer pattern is dropped, and a
    // bare pattern would leave two stars.
    const level_row rows[] = {
        {browse_symbols_all, "", {"*", "*", "*"}},
        {browse_modules, "", {"*", "*"}},
        {browse_symbols_all, "main*", {"*", "*", "main*"}},
        {browse_symbols_all, "\\\\prog\\mod.c\\m*", {"prog", "mod.c", "m*"}},
        {browse_modules, "\\\\prog\\mod.c\\m*", {"prog", "mod.c"}},
    };
    for (const level_row& r : rows) {
        lv levels;
        path_split sp{};
        EXPECT_EQ(browse_levels(*st, r.flags, r.pattern, levels, sp), int(r.levels.size())) << r.pattern;
        EXPECT_EQ(levels, r.levels) << r.pattern;
    }
    lv levels;
    path_split sp{};
    // A pattern that does not split gives -1 and passes on the error of the splitter, here for a
    // component that begins with a digit.
    EXPECT_EQ(browse_levels(*st, browse_symbols_all, "\\\\p\\1mod\\x", levels, sp), -1);
    EXPECT_STREQ(sp.error_key, "##sym_isline");

    const auto names = [&](uint32_t flags, const lv& l) {
        s out;
        for (const symdb_header* h : browse_collect(*st, flags, l, "")) out.emplace(h->name, h->name_length);
        return out;
    };
    const s functions = {"main", "main_", "_ZN3Foo3barEi", "_ZN3Foo3barEd", "_ZNK3Foo3barEv",
                         "_ZN3Foo3bazEv", "_ZN3FooC1Ev", "_Z3quxv"};
    const s variables = {"x", "_x", "__x", "foo_count", "my_food"};
    // This local set hides the fixture's all() method for the rest of the test.
    s all = functions;
    all.insert(variables.begin(), variables.end());
    all.insert("foo_label");
    EXPECT_EQ(names(browse_symbols_all, {"*", "*", "*"}), all);
    EXPECT_EQ(names(browse_functions, {"*", "*", "*"}), functions);
    // Listing variables keeps the functions: they are entered for their
    // locals.
    s with_scopes = variables;
    with_scopes.insert(functions.begin(), functions.end());
    EXPECT_EQ(names(browse_variables, {"*", "*", "*"}), with_scopes);
    // "other.c" holds no functions, so here only its variables are left; its label is not listed
    // either.
    EXPECT_EQ(names(browse_variables, {"prog", "other.c", "*"}), (s{"foo_count", "my_food"}));
    EXPECT_EQ(names(browse_modules, {"prog", "*"}), (s{"mod.c", "other.c", "Global"}));

    // Only the kind is filled in; in these cases it and the browse flags are what the answer
    // depends on.
    symdb_header module{}, function{}, variable{}, program{};
    module.kind = symk_module;
    function.kind = symk_function;
    variable.kind = symk_variable;
    program.kind = symk_program;
    struct enter_row {
        uint32_t flags;
        const symdb_header* h;
        bool enters;
    };
    // The last level of a list is chosen, not entered: a module when browsing modules, a function
    // when browsing symbols. Browsing variables goes one step deeper, so there a function is
    // entered and a variable chosen.
    const enter_row enter[] = {
        {browse_symbols_all, &program, true},  {browse_symbols_all, &module, true},
        {browse_modules, &module, false},      {browse_symbols_all, &function, false},
        {browse_variables, &function, true},   {browse_variables, &variable, false},
    };
    for (const enter_row& r : enter) EXPECT_EQ(browse_can_enter(r.flags, *r.h), r.enters) << r.flags << " " << int(r.h->kind);
}

TEST_F(collect_test, enumeration_for_completion) {
    feed();
    std::set<std::string> seen;
    // The set travels through the untyped context pointer. The lambda captures nothing, which lets
    // it be passed as a plain function pointer.
    const auto add = [](void* c, symdb_header* h) {
        static_cast<std::set<std::string>*>(c)->emplace(h->name, h->name_length);
    };
    // Labels count; the walk answers how many it passed on.
    EXPECT_EQ(symbol_enumerate(*st, "foo*", add, &seen), 2);
    EXPECT_EQ(seen, (s{"foo_count", "foo_label"}));
    seen.clear();
    // Two leading backslashes make "other.c" a program, and there is none of that name. That is no
    // error: the answer is 0, while a pattern that cannot be split gives -1.
    EXPECT_EQ(symbol_enumerate(*st, "\\\\other.c\\my*", add, &seen), 0);
    EXPECT_EQ(symbol_enumerate(*st, "\\\\prog\\other.c\\my*", add, &seen), 1);
    EXPECT_EQ(seen, (s{"my_food"}));
    // A pattern that does not split calls nothing back.
    path_split sp{};
    seen.clear();
    EXPECT_EQ(symbol_enumerate(*st, "a\\\\b", add, &seen, &sp), -1);
    EXPECT_STREQ(sp.error_key, "##sym_syntax");
    EXPECT_TRUE(seen.empty());
}

TEST_F(collect_test, types) {
    feed();
    // A second program is built by hand beside the one from the rows. Types and symbols are added
    // first, and symdb_finish_load comes before the lookups, which work on the finished tables.
    symdb_program* p = symdb_new_program(*st);
    symdb_set_program_texts(*st, p, "types", "types.elf", "", "ELF");
    symdb_module* global = symdb_add_global_module(*st);
    // Adds a named type and returns its record, so that a test can go on filling it or use it as
    // the type of a symbol.
    auto add = [&](const char* name, uint8_t code, uint8_t flags, int32_t count) {
        symdb_type t{};
        t.code = code;
        t.flags = uint8_t(flags | symtf_named);
        t.count = count;
        return symdb_add_type(*st, t, name, int(std::strlen(name)));
    };
    add("point", symt_struct, 0, 2);
    add("point", symt_struct, 0, 2);
    add("color", symt_enum, 0, 3);
    add("shape", symt_struct, symtf_class_header, 1);
    add("cell", symt_union, 0, 2);
    // Declared before its definition, and the pointer is kept to see after loading what the
    // declaration took over.
    symdb_type* lazy = add("node", symt_struct, symtf_lazy, 0);
    symdb_type* def = add("node", symt_struct, 0, 4);
    def->size = 16;
    // Symbols with types for the type pattern.
    auto typed_symbol = [&](const char* name, uint8_t kind, symdb_type* type) {
        symdb_symbol h{};
        // The address comes from the length of the name: "origin" gets 0x30000060, "untyped"
        // 0x30000070 and "paint_all" 0x30000090. A further symbol needs a name of another length
        // to get its own address.
        h.start = 0x30000000 + uint32_t(std::strlen(name)) * 16;
        h.end = h.start + 3;
        h.kind = kind;
        h.flags = symf_global;
        h.parent = global;
        h.type = type;
        symdb_add_symbol(*st, h, name, int(std::strlen(name)));
    };
    typed_symbol("origin", symk_variable, def);
    typed_symbol("paint_all", symk_function, add("colour_t", symt_enum, 0, 1));
    typed_symbol("untyped", symk_variable, nullptr);
    symdb_finish_load(*st);
    {
        auto slots = std::make_unique<path_slots>();
        path_split sp;
        const int n = split_path_pattern(*st, "*", *slots, sp);
        std::vector<symdb_header*> found(4096);
        auto with_type = [&](const char* type_pattern) {
            const int got = collect_matching_symbols(*st, *slots, n, found.data(), type_pattern, collect_labels,
                                                     int(found.size()));
            std::set<std::string> names;
            // Programs and modules pass the type filter whatever the pattern is, so they are left
            // out before the names are compared.
            for (int i = 0; i < got; ++i)
                if (found[size_t(i)]->kind != symk_program && found[size_t(i)]->kind != symk_module)
                    names.emplace(found[size_t(i)]->name);
            return names;
        };
        // Only functions and variables whose type matches (programs and
        // modules pass).
        EXPECT_EQ(with_type("no*"), (std::set<std::string>{"origin"}));
        // The type pattern ignores case like the name patterns, and its "?" takes the underscore
        // of "colour_t".
        EXPECT_EQ(with_type("COLOUR?T"), (std::set<std::string>{"paint_all"}));
        // Even "*" needs a type to match: "untyped" stays out, and so do the symbols from the
        // rows.
        EXPECT_EQ(with_type("*"), (std::set<std::string>{"origin", "paint_all"}));
    }
    std::vector<symdb_type*> out(16);
    auto names = [&](const char* pattern, int selector, int capacity = 16) {
        const int n = collect_matching_types(*st, pattern, out.data(), capacity, selector);
        std::vector<std::string> r;
        for (int i = 0; i < n; ++i) r.emplace_back(out[size_t(i)]->name);
        return r;
    };
    using v = std::vector<std::string>;
    // Sorted by name, and a name appears once although "point" and "node" were each added twice.
    EXPECT_EQ(names("*", type_select_all), (v{"cell", "color", "colour_t", "node", "point", "shape"}));
    // For types an empty pattern lists everything of the selected kind, whereas sym_match_wildcard
    // lets an empty pattern match only the empty name.
    EXPECT_EQ(names("", type_select_enums), (v{"color", "colour_t"}));
    // The selector for structures includes unions and classes; the one for classes takes only the
    // type marked with symtf_class_header.
    EXPECT_EQ(names("*", type_select_structs), (v{"cell", "node", "point", "shape"}));
    EXPECT_EQ(names("*", type_select_classes), (v{"shape"}));
    EXPECT_EQ(names("?o*", type_select_all), (v{"color", "colour_t", "node", "point"}));
    EXPECT_EQ(names("*", type_select_all, 2).size(), 2u);
    // The declared node took its definition's members.
    EXPECT_EQ(lazy->count, 4);
    // The size was set on the definition after it had been added but before loading finished,
    // which is when the declaration takes it over.
    EXPECT_EQ(lazy->size, 16);
    EXPECT_FALSE(lazy->flags & symtf_lazy);

    EXPECT_EQ(find_type_by_name(*st, "point")->name, std::string("point"));
    // Goes on from the position that find_type_by_name left in the state, which is why no name is
    // passed. "point" was added twice, so there is one more and then null.
    EXPECT_NE(next_type_same_name(*st), nullptr);
    EXPECT_EQ(next_type_same_name(*st), nullptr);
    EXPECT_EQ(find_type_by_name(*st, "POINT"), nullptr);
    st->settings.case_sensitive = false;
    EXPECT_NE(find_type_by_name(*st, "POINT"), nullptr);
    // Cleared first, so that the key checked afterwards can only come from the lookup in between.
    st->lookup.status_key = nullptr;
    EXPECT_EQ(find_type_by_demangled_name(*st, -1, "missing"), nullptr);
    EXPECT_STREQ(st->lookup.status_key, "##sym_notfnd");
}

TEST_F(collect_test, sections_and_macros) {
    feed();
    symdb_program* p = symdb_new_program(*st);
    symdb_set_program_texts(*st, p, "more", "more.elf", "", "ELF");
    symdb_add_global_module(*st);
    // Macros are stored with their parameter list as part of the name, so a lookup for "MAX" has
    // to stop at the parenthesis and must not take "MAXIMUM".
    const char* macros[] = {"MAX(a,b)", "MAXIMUM", "MIN(a,b)", "VERSION"};
    for (const char* m : macros) {
        symdb_add_macro(*st, "1", 1, m, int(std::strlen(m)));
    }
    for (const char* s : {".text", ".data", ".text"}) {
        symdb_section h{};
        h.start = 0x20000000;
        h.end = 0x20000fff;
        h.parent = p;
        symdb_add_section(*st, h, s, int(std::strlen(s)));
    }
    symdb_finish_load(*st);
    symdb_macro* m = find_macro(*st, "MAX", 3);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "MAX(a,b)");
    EXPECT_STREQ(find_macro(*st, "MAXIMUM", 7)->name, "MAXIMUM");
    EXPECT_EQ(find_macro(*st, "MAXI", 4), nullptr);
    // The length limits the text: of "VERSION_2" only the first seven characters are looked up.
    EXPECT_STREQ(find_macro(*st, "VERSION_2", 7)->name, "VERSION");
    EXPECT_EQ(find_macro(*st, "max", 3), nullptr);
    int texts = 0;
    // The name is passed again at each step; the second ".text" has the same address range as the
    // first and is still answered as an entry of its own.
    for (symdb_section* s = find_section_by_name(*st, ".text"); s; s = next_section_by_name(*st, ".text")) ++texts;
    EXPECT_EQ(texts, 2);
    EXPECT_EQ(find_section_by_name(*st, ".bss"), nullptr);
}

// --- against the cross-compiled fixture and libc's fnmatch ------------------------------

TEST(collect_fixture, glob_over_nm_names) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    const auto programs = testing_support::read_feed_file(test::fixture_dir() + "/fixture.rows");
    const auto& prog = programs.at(0);
    feed_program_rows(*st, prog);
    // Module of each symbol row and every symbol name.
    // The module with the most symbols, for scoped patterns.
    std::map<std::string, int> per_module;
    // Field 6 is the module of a symbol row. Rows that are too short to have it, or that carry a
    // dash there, are not counted.
    for (const auto& r : prog.symbols)
        if (r.f.size() > 6 && r.f[6] != "-") ++per_module[r.f[6]];
    std::string module;
    // The test for an empty name comes first so that per_module is not indexed with "", which
    // would insert an entry while the map is being walked. On a tie the module that sorts first
    // stays.
    for (const auto& [m, count] : per_module)
        if (module.empty() || count > per_module[module]) module = m;
    ASSERT_FALSE(module.empty());
    const std::string scoped_all = "\\\\fixture\\" + module + "\\*";
    const std::string scoped_m = "\\\\fixture\\" + module + "\\m*";
    // Only "*" and "?" are used, since these mean the same to both matchers. Quotes would not do:
    // fnmatch takes them as ordinary characters.
    const std::string patterns[] = {"*foo*", "*print*", "_*", "m?in", "*a*a*a*b", "\\\\fixture\\*\\t*", "*_r",
                                    scoped_all, scoped_m};
    for (const std::string& pattern_text : patterns) {
        const char* pattern = pattern_text.c_str();
        auto slots = std::make_unique<path_slots>();
        path_split sp;
        const int n = split_path_pattern(*st, pattern, *slots, sp);
        ASSERT_GT(n, 0);
        std::vector<symdb_header*> out(100000);
        const int got = collect_matching_symbols(*st, *slots, n, out.data(), "", collect_labels, int(out.size()));
        std::multiset<std::string> ours;
        // The rows compared below are symbols only, so programs and modules are dropped from the
        // collected side.
        for (int i = 0; i < got; ++i)
            if (out[size_t(i)]->kind != symk_program && out[size_t(i)]->kind != symk_module)
                ours.emplace(out[size_t(i)]->name, out[size_t(i)]->name_length);
        const char* name_pattern = slots->slot[n - 1];
        // Multisets, because several modules can each have a symbol of the same name; the number
        // of answers must agree, not only the names.
        std::multiset<std::string> theirs;
        for (const auto& r : prog.symbols)
            if (fnmatch(name_pattern, r.f[1].c_str(), FNM_CASEFOLD) == 0 &&
                (!slots->slot[1][0] || slots->slot[1][0] == '*' || (r.f.size() > 6 && r.f[6] == slots->slot[1])))
                theirs.insert(r.f[1]);
        // The other side is fnmatch with case folding over the raw rows. An empty module slot or
        // one that begins with a star accepts any module, otherwise the module field must be
        // equal.
        EXPECT_EQ(ours, theirs) << pattern;
    }
}

}  // namespace
}  // namespace ksx

// --- a C++ program cross-compiled at test time ----------------------------------------

namespace ksx::test {

// tools/demangle_corpus.py program: the C++ program's rows, built once per
// test program; "" when the cross compiler is missing, "!" on failure.
inline const std::string& cpp_fixture_dir() {
    // The initialiser of a function's static variable runs once, so later calls return the same
    // text without looking at the files again.
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        // The directory lies beside the running test program; if the link cannot be read, the
        // temporary directory is used instead.
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        const fs::path out = (ec ? fs::temp_directory_path() : exe.parent_path()) / "cpp-fixture";
        const fs::path tool = fs::path(KESTREL_SOURCE_TREE) / "tools" / "demangle_corpus.py";
        fs::create_directories(out, ec);
        const int lock = ::open((out / "lock").c_str(), O_CREAT | O_RDWR, 0600);
        // Test programs may run side by side. The exclusive lock makes the others wait here, and
        // since the rows are looked at only after it is held, they find the finished files and do
        // not build again. If the lock file cannot be opened, the work goes on without it.
        if (lock >= 0) ::flock(lock, LOCK_EX);
        std::string result = out.string();
        const fs::path rows = out / "cppfixture.rows";
        // Built again when the rows are missing or older than the script that makes them.
        if (!fs::exists(rows) || fs::last_write_time(rows) < fs::last_write_time(tool)) {
            const std::string cmd = "python3 '" + tool.string() + "' program --out '" + out.string() + "' > /dev/null";
            const int rc = std::system(cmd.c_str());
            // The script's exit status 77 means that the compiler is missing and becomes "", which
            // the test turns into a skip. Any other failure, including an end by a signal, becomes
            // "!" and fails the test.
            if (rc != 0) result = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "" : "!";
        }
        // Closing the descriptor releases the lock, so this must come after the build.
        if (lock >= 0) ::close(lock);
        return result;
    }();
    return dir;
}

}  // namespace ksx::test

namespace ksx {
namespace {

// Every geo:: symbol of the program is found by its demangled name, with
// and without its parameter list, and whatever the cursor answers for the
// name demangles to it.
TEST(cpp_fixture, demangled_names_find_their_symbols) {
    const std::string& dir = test::cpp_fixture_dir();
    if (dir.empty()) GTEST_SKIP() << "powerpc-linux-gnu-g++ not available";
    ASSERT_NE(dir, "!") << "tools/demangle_corpus.py program failed";
    auto st = make_symdb();
    const auto programs = testing_support::read_feed_file(dir + "/cppfixture.rows");
    feed_program_rows(*st, programs.at(0));
    st->demangle.options = dmo_itanium;
    demangler_init(*st);
    int checked = 0;
    for (const auto& r : programs.at(0).symbols) {
        const std::string& name = r.f[1];
        // The two modes give the two spellings of a name, with and without its parameter list, and
        // each is looked up separately.
        for (int mode : {-1, 0}) {
            const char* d = demangle_cfront_name(*st, name.c_str(), mode);
            if (!d || std::strncmp(d, "geo::", 5) != 0) continue;
            // Copied into a string because demangling runs again in the loop below, while this
            // spelling is still needed for the comparison and the messages.
            const std::string typed = d;
            // Template functions of std:: whose return type is a geo:: type
            // are no names one types.
            if (typed.find(' ') < typed.find_first_of("<(")) continue;
            std::set<std::string> found;
            for (symdb_header* h = name_cursor_first(*st, typed.c_str(), name_match_tolerant); h;
                 h = name_cursor_next(*st, typed.c_str(), name_match_tolerant)) {
                const std::string stored(h->name, h->name_length);
                // Several keys may lead to one entry, so the cursor has to leave out what it has
                // already answered.
                EXPECT_TRUE(found.insert(stored).second) << typed << ": " << stored << " answered twice";
                const char* back = demangle_cfront_name(*st, stored.c_str(), mode);
                // A stored name that does not demangle is compared as it stands, which is how a
                // plain symbol would match.
                EXPECT_EQ(back ? std::string(back) : stored, typed) << stored;
                // Bounds the walk, so that a cursor that never ends fails a check instead of
                // hanging the test.
                if (found.size() > 64) break;
            }
            // The loop shows that no answer is wrong; this shows that the symbol the name came
            // from is among them.
            EXPECT_EQ(found.count(name), 1u) << typed << " does not find " << name;
            ++checked;
        }
    }
    // Without a minimum the test would pass even if nothing demangled into geo::. Each symbol can
    // count twice, once for each mode.
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace ksx

// The sort engine (runs, joined runs, whole-array quicksort), the collation
// maps and name comparison with prefix and postfix characters, the packed
// name keys, and the symbol tie-break.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "symbols/symtab_sort.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Records with a start address and a tie value, and the pointer array the
// engine sorts.
struct rec {
    uint32_t start;
    int tie;
};
int rec_tie(const symdb_state&, const void* a, const void* b) {
    const int x = static_cast<const rec*>(a)->tie, y = static_cast<const rec*>(b)->tie;
    return x < y ? -1 : x > y ? 1 : 0;
}
struct rec_array {
    std::vector<rec> recs;
    std::vector<void*> ptrs;
    explicit rec_array(std::vector<rec> r) : recs(std::move(r)) {
        for (rec& x : recs) ptrs.push_back(&x);
    }
    std::vector<std::pair<uint32_t, int>> keys() const {
        std::vector<std::pair<uint32_t, int>> k;
        for (void* p : ptrs) k.push_back({static_cast<rec*>(p)->start, static_cast<rec*>(p)->tie});
        return k;
    }
};

std::vector<rec> ascending(uint32_t from, uint32_t n, uint32_t step) {
    std::vector<rec> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back({from + i * step, 0});
    return v;
}
std::vector<rec> concat(std::vector<rec> a, const std::vector<rec>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SymtabSort, RunsDecideTheMethod) {
    struct row {
        const char* what;
        std::vector<rec> input;
        uint32_t runs;
        symtab_sort_method method;
    };
    std::vector<rec> interleaved;
    for (uint32_t i = 0; i < 100; ++i) interleaved.push_back({(i % 50) * 2 + i / 50, 0});
    const row rows[] = {
        {"already in order: untouched, no runs", ascending(0, 200, 7), 0, sort_already_ordered},
        {"a jump of more than 100 splits the run", concat(ascending(0, 100, 1), ascending(1000, 100, 1)), 2,
         sort_runs_concatenated},
        {"two runs in the wrong order are joined", concat(ascending(5000, 100, 3), ascending(0, 100, 3)), 2,
         sort_runs_concatenated},
        {"runs that overlap cannot be joined", interleaved, 2, sort_whole_array},
        // Steps above 100 make every entry a run of its own.
        {"more runs than count / 50: whole sort", ascending(0, 200, 200), 5, sort_whole_array},
    };
    auto st = make_symdb();
    for (const row& r : rows) {
        rec_array a(r.input);
        const symtab_sort_result res = symtab_sort_address(*st, a.ptrs.data(), uint32_t(a.ptrs.size()), rec_tie);
        EXPECT_EQ(res.method, r.method) << r.what;
        EXPECT_EQ(res.runs, r.runs) << r.what;
        auto k = a.keys();
        EXPECT_TRUE(std::is_sorted(k.begin(), k.end())) << r.what;
    }
}

TEST(SymtabSort, EqualStartsContinueARunOnlyInTieOrder) {
    auto st = make_symdb();
    // Equal starts with ties 1, 0: the second cannot follow the first.
    rec_array a({{10, 1}, {10, 0}, {11, 0}});
    const auto res = symtab_sort_address(*st, a.ptrs.data(), 3, rec_tie);
    EXPECT_EQ(res.method, sort_whole_array);  // two runs but only 3/50 = 0 allowed
    EXPECT_EQ(a.keys(), (std::vector<std::pair<uint32_t, int>>{{10, 0}, {10, 1}, {11, 0}}));
}

TEST(SymtabSort, RandomArraysMatchAStableReference) {
    auto st = make_symdb();
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 2u, 9u, 50u, 101u, 1000u, 20000u}) {
        for (uint32_t spread : {3u, 1000u, 0xFFFFFFFFu}) {
            std::vector<rec> v;
            std::uniform_int_distribution<uint32_t> start(0, spread);
            std::uniform_int_distribution<int> tie(0, 3);
            for (uint32_t i = 0; i < n; ++i) v.push_back({start(rng), tie(rng)});
            rec_array a(v);
            symtab_sort_address(*st, a.ptrs.data(), n, rec_tie);
            auto want = a.keys();
            std::sort(want.begin(), want.end());
            EXPECT_EQ(a.keys(), want) << n << " entries up to " << spread;
        }
    }
}

// The three-way quicksort the tables have always been sorted with (median
// of three above 100 entries, insertion at 8 or fewer, the larger part
// stacked): entries that compare equal end up in its arrangement, which
// the engine's faster paths must keep.
template <class Cmp>
void reference_quicksort(std::vector<void*>& v, Cmp cmp) {
    if (v.size() < 2) return;
    void** a = v.data();
    std::vector<std::pair<ptrdiff_t, ptrdiff_t>> stack{{0, ptrdiff_t(v.size()) - 1}};
    while (!stack.empty()) {
        auto [lo, hi] = stack.back();
        stack.pop_back();
        while (hi > lo) {
            const ptrdiff_t len = hi - lo + 1;
            if (len <= 8) {
                for (ptrdiff_t i = lo + 1; i <= hi; ++i) {
                    void* x = a[i];
                    ptrdiff_t j = i - 1;
                    for (; j >= lo && cmp(a[j], x) > 0; --j) a[j + 1] = a[j];
                    a[j + 1] = x;
                }
                break;
            }
            ptrdiff_t p = lo + len / 2;
            if (len > 100) {
                const ptrdiff_t m = p;
                if (cmp(a[lo], a[m]) < 0)
                    p = cmp(a[m], a[hi]) < 0 ? m : cmp(a[lo], a[hi]) < 0 ? hi : lo;
                else
                    p = cmp(a[lo], a[hi]) < 0 ? lo : cmp(a[m], a[hi]) < 0 ? hi : m;
            }
            void* pivot = a[p];
            ptrdiff_t lt = lo, i = lo, gt = hi;
            while (i <= gt) {
                const int c = cmp(a[i], pivot);
                if (c < 0) std::swap(a[lt++], a[i++]);
                else if (c > 0) std::swap(a[i], a[gt--]);
                else ++i;
            }
            if (lt - lo < hi - gt) {
                if (hi - gt > 1) stack.push_back({gt + 1, hi});
                hi = lt - 1;
            } else {
                if (lt - lo > 1) stack.push_back({lo, lt - 1});
                lo = gt + 1;
            }
        }
    }
}

// Whole-array address sorts (more runs than allowed): with every entry set
// apart by start or tie-break (the radix path), with entries equal in both,
// and with more equal starts than the radix path takes; each gives the
// reference quicksort's arrangement, entry for entry.
TEST(SymtabSort, WholeSortsKeepTheQuicksortArrangement) {
    auto st = make_symdb();
    std::mt19937 rng(5);
    struct row {
        const char* what;
        uint32_t n, starts;
        int ties;       // tie values 0 .. ties - 1
        bool distinct;  // each (start, tie) once
    };
    const row rows[] = {
        {"distinct pairs, few equal starts", 5000, 4000, 4, true},
        {"distinct pairs, groups of equal starts up to 40", 5000, 200, 40, true},
        {"equal pairs among them", 5000, 3000, 3, false},
        {"every start equal, distinct ties", 3000, 1, 3000, true},
        {"small array (pointers sorted in place)", 900, 300, 4, false},
    };
    for (const row& r : rows) {
        std::vector<rec> v;
        if (r.distinct) {
            std::vector<uint64_t> pairs;
            for (uint32_t s = 0; s < r.starts; ++s)
                for (int t = 0; t < r.ties; ++t) pairs.push_back(uint64_t(s) << 32 | uint32_t(t));
            std::shuffle(pairs.begin(), pairs.end(), rng);
            for (uint32_t i = 0; i < r.n; ++i) v.push_back({uint32_t(pairs[i] >> 32) * 0x1000u, int(pairs[i] & 0xFFFF)});
        } else {
            for (uint32_t i = 0; i < r.n; ++i) v.push_back({uint32_t(rng() % r.starts) * 0x1000u, int(rng() % r.ties)});
        }
        rec_array a(v);
        std::vector<void*> want = a.ptrs;
        reference_quicksort(want, [&](const void* x, const void* y) {
            const uint32_t sx = symtab_start_of(x), sy = symtab_start_of(y);
            return sx != sy ? (sx < sy ? -1 : 1) : rec_tie(*st, x, y);
        });
        const auto res = symtab_sort_address(*st, a.ptrs.data(), uint32_t(a.ptrs.size()), rec_tie);
        EXPECT_EQ(res.method, sort_whole_array) << r.what;
        EXPECT_TRUE(a.ptrs == want) << r.what;
    }
}

// Name sorts: equal names (and names equal but for case, or alike in their
// first 24 characters) keep the reference quicksort's arrangement, for the
// type names and for the names table in each collation.
TEST(SymtabSort, NameSortsKeepTheQuicksortArrangement) {
    auto st = make_symdb();
    std::mt19937 rng(9);
    const char* stems[] = {"int", "Int", "char", "unsigned int", "u1_t", "a_very_long_generated_name_of_a_type_",
                           "a_very_long_generated_name_of_a_type_X", "_x", "$x", "x_", "x"};
    std::deque<std::string> names;
    std::vector<symdb_type> types(4000);
    std::vector<symdb_header> headers(4000);
    for (size_t i = 0; i < types.size(); ++i) {
        std::string s = stems[rng() % std::size(stems)];
        if (rng() % 3 == 0) s += std::to_string(rng() % 50);
        names.push_back(s);
        types[i] = {};
        types[i].name = names.back().c_str();
        types[i].name_length = uint16_t(s.size());
        headers[i] = {};
        headers[i].name = names.back().c_str();
        headers[i].name_length = uint16_t(s.size());
        headers[i].kind = uint8_t(1 + rng() % 2);
        headers[i].start = rng() % 3;
    }
    {
        std::vector<void*> e;
        for (auto& t : types) e.push_back(&t);
        std::vector<void*> want = e;
        reference_quicksort(want, [&](const void* x, const void* y) { return symtab_compare_type_names(*st, x, y); });
        symtab_sort_names(
            *st, e.data(), uint32_t(e.size()), [](const void* t) { return static_cast<const symdb_type*>(t)->name; },
            symtab_compare_type_names, key_plain);
        EXPECT_TRUE(e == want) << "type names";
    }
    for (const symtab_collation c : {symtab_collation{}, symtab_collation{'_', '$', 0}, symtab_collation{0, 0, '_'}}) {
        st->settings.prefix = c.prefix;
        st->settings.prefix2 = c.prefix2;
        st->settings.postfix = c.postfix;
        std::vector<void*> e;
        for (auto& h : headers) e.push_back(&h);
        std::vector<void*> want = e;
        reference_quicksort(want, [&](const void* x, const void* y) { return symtab_compare_named(*st, x, y); });
        symtab_sort_names(*st, e.data(), uint32_t(e.size()), nullptr, symtab_compare_named, key_names);
        EXPECT_TRUE(e == want) << "names table, prefix " << int(c.prefix) << " postfix " << int(c.postfix);
    }
}

TEST(SymtabSort, ListSortRelinks) {
    auto st = make_symdb();
    struct node {
        uint32_t start;
        node* next;
    };
    std::vector<node> nodes = {{30, nullptr}, {10, nullptr}, {20, nullptr}};
    nodes[0].next = &nodes[1];
    nodes[1].next = &nodes[2];
    void* tail = nullptr;
    auto* head = static_cast<node*>(symtab_sort_list(*st, 3, &nodes[0], &tail, offsetof(node, next), nullptr));
    std::vector<uint32_t> order;
    for (node* n = head; n; n = n->next) order.push_back(n->start);
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(tail, &nodes[0]);
}

TEST(SymtabCollation, MapValues) {
    const auto& c = symtab_collation_case();
    const auto& n = symtab_collation_nocase();
    EXPECT_EQ(c['['], 64);
    EXPECT_EQ(c['`'], 69);
    EXPECT_EQ(c['{'], 70);
    EXPECT_EQ(c[0x7F], 74);
    EXPECT_EQ(c['@'], 75);
    EXPECT_EQ(c['a'], 76);
    EXPECT_EQ(c['A'], 77);
    EXPECT_EQ(c['z'], 126);
    EXPECT_EQ(c['Z'], 127);
    EXPECT_EQ(n['a'], 76);
    EXPECT_EQ(n['A'], 76);
    EXPECT_EQ(n['Z'], 126);
    EXPECT_EQ(c['0'], '0');
    EXPECT_EQ(c[0xE4], 0xE4);
    // The case-sensitive map gives every byte its own value.
    std::vector<int> seen(256, 0);
    for (int i = 0; i < 256; ++i) ++seen[c[size_t(i)]];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
}

TEST(SymtabCollation, NameComparison) {
    struct row {
        const char* a;
        const char* b;
        symtab_collation c;
        int sign;  // of compare(a, b)
    };
    const row rows[] = {
        {"abc", "ABD", {}, -1},            // case-insensitive first
        {"abc", "ABC", {}, -1},            // then lower case before upper case
        {"ab", "abc", {}, -1},
        {"a_b", "aab", {}, -1},            // '_' (68) below the letters
        {"x", "@x", {}, 1},                // '@' (75) below the letters
        {"_x", "x", {'_', 0, 0}, 1},       // with PREFIX '_': right after the plain name
        {"_x", "y", {'_', 0, 0}, -1},      // the prefix is ignored
        {"_x", "$x", {'_', '$', 0}, -1},   // prefix before second prefix
        {"x", "$x", {'_', '$', 0}, -1},
        {"x_", "x", {0, 0, '_'}, 1},       // with POSTFIX '_': right after the plain name
        {"x_", "xa", {0, 0, '_'}, -1},     // the postfix is removed
        {"_", "a", {0, 0, '_'}, -1},       // first characters first
        {"xA_", "xa", {0, 0, '_'}, 1},
        {"same", "same", {'_', 0, 0}, 0},
    };
    for (const row& r : rows) {
        const int got = symtab_compare_names(r.a, r.b, r.c);
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " vs " << r.b;
        const int back = symtab_compare_names(r.b, r.a, r.c);
        EXPECT_EQ((back > 0) - (back < 0), -r.sign) << r.b << " vs " << r.a;
    }
}

// The key-packed name sort orders exactly as the full comparison does, in
// every collation mode.
TEST(SymtabCollation, PackedKeysAgreeWithTheComparison) {
    auto st = make_symdb();
    std::mt19937 rng(11);
    const std::string alphabet = "aAbB_$@[z0";
    std::deque<std::string> names;
    std::vector<symdb_header> recs(3000);
    for (size_t i = 0; i < recs.size(); ++i) {
        std::string s;
        const size_t len = rng() % 15;
        for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
        names.push_back(s);
        recs[i] = {};
        recs[i].name = names.back().c_str();
        recs[i].name_length = uint16_t(s.size());
        recs[i].kind = uint8_t(1 + rng() % 2);
        recs[i].start = rng() % 4;
    }
    for (const symtab_collation c : {symtab_collation{}, symtab_collation{'_', 0, 0}, symtab_collation{'_', '$', 0},
                                     symtab_collation{0, 0, '_'}}) {
        st->settings.prefix = c.prefix;
        st->settings.prefix2 = c.prefix2;
        st->settings.postfix = c.postfix;
        std::vector<void*> e;
        for (auto& r : recs) e.push_back(&r);
        symtab_sort_names(*st, e.data(), uint32_t(e.size()), nullptr, symtab_compare_named, key_names);
        for (size_t i = 1; i < e.size(); ++i)
            ASSERT_LE(symtab_compare_named(*st, e[i - 1], e[i]), 0)
                << "'" << static_cast<symdb_header*>(e[i - 1])->name << "' before '"
                << static_cast<symdb_header*>(e[i])->name << "' prefix " << int(c.prefix) << " postfix "
                << int(c.postfix);
    }
}

// Class words are compared, never subtracted: words far apart around
// 0x80000000 still sort transitively.
TEST(SymtabCollation, ClassTieBreakIsTransitive) {
    auto st = make_symdb();
    std::mt19937 rng(3);
    std::vector<symdb_header> recs(2000);
    for (auto& r : recs) {
        r = {};
        r.start = 0x1000;
        r.end = 0x0FFF;
        r.name = "x";
        r.name_length = 1;
        r.kind = symk_label;
        const uint32_t around[] = {0x80000000u, 0x7FFFFFFFu, 0x00000000u, 0xFFFFFFFFu};
        r.access_class = around[rng() % 4] + (rng() % 64) - 32;
    }
    std::vector<void*> e;
    for (auto& r : recs) e.push_back(&r);
    symtab_sort_address(*st, e.data(), uint32_t(e.size()), symtab_symbol_tie);
    for (size_t i = 0; i < e.size(); ++i)
        for (size_t j = i + 1; j < e.size(); j += 37) ASSERT_LE(symtab_symbol_tie(*st, e[i], e[j]), 0) << i << " " << j;
}

}  // namespace
}  // namespace ksx::test

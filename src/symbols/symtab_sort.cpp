#include "symbols/symtab_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/memory_hint.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_lookup.h"

namespace ksx {
namespace {

// --- the quicksort -----------------------------------------------------------

// Three-way partitioning keeps runs of equal keys out of the recursion;
// the larger part is stacked and the smaller one sorted next, so the stack
// stays below 64 entries. Small partitions finish by insertion.
template <class T, class Cmp>
void quicksort3(symdb_state& st, T* a, ptrdiff_t n, Cmp cmp) {
    if (n < 2) return;
    struct span {
        ptrdiff_t lo, hi;  // inclusive
    };
    span stack[64];
    int sp = 0;
    stack[sp++] = {0, n - 1};
    while (sp > 0) {
        --sp;
        ptrdiff_t lo = stack[sp].lo;
        ptrdiff_t hi = stack[sp].hi;
        while (hi > lo) {
            const ptrdiff_t len = hi - lo + 1;
            if (len <= 8) {
                for (ptrdiff_t i = lo + 1; i <= hi; ++i) {
                    T v = a[i];
                    ptrdiff_t j = i - 1;
                    while (j >= lo && cmp(a[j], v) > 0) {
                        a[j + 1] = a[j];
                        --j;
                    }
                    a[j + 1] = v;
                }
                symdb_poll_step(st);
                break;
            }
            ptrdiff_t p = lo + len / 2;
            if (len > 100) {
                // Median of the first, middle and last entries.
                const ptrdiff_t m = p;
                if (cmp(a[lo], a[m]) < 0) {
                    if (cmp(a[m], a[hi]) < 0)
                        p = m;
                    else
                        p = cmp(a[lo], a[hi]) < 0 ? hi : lo;
                } else {
                    if (cmp(a[lo], a[hi]) < 0)
                        p = lo;
                    else
                        p = cmp(a[m], a[hi]) < 0 ? hi : m;
                }
            }
            const T pivot = a[p];
            ptrdiff_t lt = lo, i = lo, gt = hi;
            // Below the pivot: swapped to lt, both move on; above it:
            // swapped to gt, which moves back; equal: left where it is.
            // Written without branches on the comparison, whose outcome
            // the processor cannot guess; an equal entry swaps with itself.
            while (i <= gt) {
                const int c = cmp(a[i], pivot);
                symdb_poll_step(st);
                const ptrdiff_t j = c < 0 ? lt : c > 0 ? gt : i;
                const T x = a[i];
                a[i] = a[j];
                a[j] = x;
                lt += ptrdiff_t(c < 0);
                i += ptrdiff_t(c <= 0);
                gt -= ptrdiff_t(c > 0);
            }
            // [lo, lt) below the pivot, (gt, hi] above it.
            const ptrdiff_t left = lt - lo, right = hi - gt;
            if (left < right) {
                if (right > 1) stack[sp++] = {gt + 1, hi};
                hi = lt - 1;
            } else {
                if (left > 1) stack[sp++] = {lo, lt - 1};
                lo = gt + 1;
            }
        }
    }
}

int compare_u32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

struct address_order {
    const symdb_state& st;
    symtab_tie_fn tie;
    int operator()(const void* a, const void* b) const {
        const int c = compare_u32(symtab_start_of(a), symtab_start_of(b));
        if (c != 0 || !tie) return c;
        return tie(st, a, b);
    }
};

// Whether b may follow a inside an ascending run: a start above a's by at
// most 100, or an equal start with b not before a.
bool continues_run(const address_order& order, const void* a, const void* b) {
    const uint32_t sa = symtab_start_of(a), sb = symtab_start_of(b);
    if (sb > sa) return sb - sa <= 100;
    if (sb == sa) return !order.tie || order.tie(order.st, a, b) <= 0;
    return false;
}

struct run_span {
    uint32_t first;
    uint32_t count;
};

// Sorts the runs by their first entry's start and joins them; false when a
// run would have to begin before the previous one ends (or no room).
bool join_runs(void** e, uint32_t n, run_span* runs, uint32_t nruns, const address_order& order) {
    std::stable_sort(runs, runs + nruns, [&](const run_span& x, const run_span& y) {
        return symtab_start_of(e[x.first]) < symtab_start_of(e[y.first]);
    });
    void** tmp = static_cast<void**>(mem_block_alloc(sizeof(void*) * n));
    if (!tmp) return false;
    uint32_t k = 0;
    for (uint32_t r = 0; r < nruns; ++r) {
        if (k > 0 && order(e[runs[r].first], tmp[k - 1]) < 0) {
            mem_free(tmp);
            return false;
        }
        std::memcpy(tmp + k, e + runs[r].first, sizeof(void*) * runs[r].count);
        k += runs[r].count;
    }
    std::memcpy(e, tmp, sizeof(void*) * n);
    mem_free(tmp);
    return true;
}

struct keyed {
    uint32_t start;
    void* record;
};

// Equal starts of more entries than this leave the order to the quicksort.
constexpr uint32_t radix_group_max = 16;

// The order by start and tie-break without the quicksort: the pairs go
// through a radix sort by start, then each group of equal starts is put in
// tie order. When every two entries of each group compare unequal (both
// ways), the order of the whole array is a strict one and its sorted
// arrangement unique, so it is the quicksort's too. Otherwise (entries
// that compare equal, whose order only the quicksort decides, or large
// groups) false, the pairs left in any order. `tmp` holds n pairs.
bool radix_sorted(symdb_state& st, keyed* k, keyed* tmp, uint32_t n, const address_order& order) {
    constexpr int digit_bits = 8;
    constexpr uint32_t digits = 32 / digit_bits, buckets = 1u << digit_bits;
    uint32_t count[digits][buckets] = {};
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t d = 0; d < digits; ++d) ++count[d][(k[i].start >> (d * digit_bits)) & (buckets - 1)];
    keyed* from = k;
    keyed* to = tmp;
    for (uint32_t d = 0; d < digits; ++d) {
        const uint32_t shift = d * digit_bits;
        // A digit all entries share moves nothing.
        if (count[d][(k[0].start >> shift) & (buckets - 1)] == n) continue;
        uint32_t at[buckets];
        uint32_t sum = 0;
        for (uint32_t b = 0; b < buckets; ++b) {
            at[b] = sum;
            sum += count[d][b];
        }
        for (uint32_t i = 0; i < n; ++i) {
            symdb_poll_step(st);
            to[at[(from[i].start >> shift) & (buckets - 1)]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != k) std::memcpy(k, from, sizeof(keyed) * n);
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i + 1;
        while (j < n && k[j].start == k[i].start) ++j;
        if (j - i > 1) {
            if (!order.tie || j - i > radix_group_max) return false;
            for (uint32_t x = i + 1; x < j; ++x) {
                const keyed v = k[x];
                uint32_t y = x;
                while (y > i && order.tie(order.st, k[y - 1].record, v.record) > 0) {
                    k[y] = k[y - 1];
                    --y;
                }
                k[y] = v;
            }
            for (uint32_t x = i; x < j; ++x)
                for (uint32_t y = x + 1; y < j; ++y) {
                    symdb_poll_step(st);
                    if (order.tie(order.st, k[x].record, k[y].record) >= 0 ||
                        order.tie(order.st, k[y].record, k[x].record) <= 0)
                        return false;
                }
        }
        i = j;
    }
    return true;
}

// The whole-array sort. A large array is sorted as pairs of start address
// and record, so that most comparisons read the pair array alone instead of
// every record, by the radix sort when it gives the one possible order,
// else by the quicksort; when the pairs cannot be allocated the pointers
// are sorted in place. Either way the order is the same.
void sort_whole(symdb_state& st, void** e, uint32_t n, const address_order& order) {
    const size_t bytes = sizeof(keyed) * n;
    keyed* k = n < 1024                  ? nullptr
               : bytes >= mem_dense_block ? static_cast<keyed*>(mem_dense_alloc(bytes))
                                          : static_cast<keyed*>(mem_block_alloc(bytes));
    if (!k) {
        quicksort3(st, e, ptrdiff_t(n), order);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) k[i] = {symtab_start_of(e[i]), e[i]};
    keyed* tmp = static_cast<keyed*>(bytes >= mem_dense_block ? mem_dense_alloc(bytes) : mem_block_alloc(bytes));
    const bool sorted = tmp && radix_sorted(st, k, tmp, n, order);
    mem_free(tmp);
    if (!sorted) {
        for (uint32_t i = 0; i < n; ++i) k[i] = {symtab_start_of(e[i]), e[i]};
        quicksort3(st, k, ptrdiff_t(n), [&](const keyed& a, const keyed& b) {
            if (a.start != b.start) return a.start < b.start ? -1 : 1;
            return order.tie ? order.tie(order.st, a.record, b.record) : 0;
        });
    }
    for (uint32_t i = 0; i < n; ++i) e[i] = k[i].record;
    mem_free(k);
}

// --- collation maps ----------------------------------------------------------

constexpr symtab_collation_map make_collation(bool case_sensitive) {
    symtab_collation_map m{};
    for (int i = 0; i < 256; ++i) m[size_t(i)] = uint8_t(i);
    uint8_t v = 64;
    for (int c = 0x5B; c <= 0x60; ++c) m[size_t(c)] = v++;
    for (int c = 0x7B; c <= 0x7F; ++c) m[size_t(c)] = v++;
    m['@'] = 75;
    for (int k = 0; k < 26; ++k) {
        m[size_t('a' + k)] = uint8_t(76 + 2 * k);
        m[size_t('A' + k)] = uint8_t(case_sensitive ? 77 + 2 * k : 76 + 2 * k);
    }
    return m;
}
constexpr symtab_collation_map collation_case = make_collation(true);
constexpr symtab_collation_map collation_nocase = make_collation(false);

const char* header_name(const void* r) { return static_cast<const symdb_header*>(r)->name; }

}  // namespace

// --- address sorts ---------------------------------------------------------------

symtab_sort_result symtab_sort_address(symdb_state& st, void** e, uint32_t n, symtab_tie_fn tie, uint32_t run_cap) {
    const address_order order{st, tie};
    const uint32_t allowed = std::min({n / 50, run_cap, symtab_run_cap});
    // At most `allowed` runs are kept; one more means "too many".
    run_span runs_local[symtab_run_cap + 1];
    uint32_t nruns = 0;
    bool too_many = false;
    if (n > 0) runs_local[nruns++] = {0, 1};
    for (uint32_t i = 1; i < n; ++i) {
        symdb_poll_step(st);
        if (continues_run(order, e[i - 1], e[i])) {
            ++runs_local[nruns - 1].count;
            continue;
        }
        if (nruns >= allowed) {
            too_many = true;
            break;
        }
        runs_local[nruns++] = {i, 1};
    }
    if (!too_many && nruns < 2) return {0, sort_already_ordered};
    if (!too_many && join_runs(e, n, runs_local, nruns, order)) return {nruns, sort_runs_concatenated};
    sort_whole(st, e, n, order);
    return {too_many ? allowed + 1 : nruns, sort_whole_array};
}

symtab_sort_result symtab_sort_checked(symdb_state& st, void** e, uint32_t n, symtab_tie_fn tie) {
    const address_order order{st, tie};
    bool ordered = true;
    for (uint32_t i = 1; i < n && ordered; ++i) {
        symdb_poll_step(st);
        ordered = order(e[i - 1], e[i]) <= 0;
    }
    if (ordered) return {0, sort_already_ordered};
    return symtab_sort_address(st, e, n, tie);
}

void symtab_sort_by(symdb_state& st, void** e, uint32_t n, symtab_tie_fn compare) {
    quicksort3(st, e, ptrdiff_t(n), [&](const void* a, const void* b) { return compare(st, a, b); });
}

void* symtab_sort_list(symdb_state& st, uint32_t count, void* head, void** tail, size_t link_offset,
                       symtab_tie_fn tie) {
    auto link = [&](void* r) -> void*& { return *reinterpret_cast<void**>(static_cast<char*>(r) + link_offset); };
    if (count == 0 || !head) {
        if (tail) *tail = nullptr;
        return nullptr;
    }
    void** a = static_cast<void**>(symdb_heap_alloc(st, sizeof(void*) * count));
    uint32_t n = 0;
    for (void* r = head; r && n < count; r = link(r)) a[n++] = r;
    symtab_sort_address(st, a, n, tie);
    for (uint32_t i = 0; i + 1 < n; ++i) link(a[i]) = a[i + 1];
    link(a[n - 1]) = nullptr;
    void* first = a[0];
    if (tail) *tail = a[n - 1];
    mem_free(a);
    return first;
}

// --- space runs -------------------------------------------------------------------

uint32_t symtab_space_runs(symdb_state& st, symtab_table& t, symtab_space_fn space) {
    t.run_count = 0;
    uint32_t key = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t k = space(t.entries[i]);
        if (i > 0 && k == key) {
            ++t.runs[t.run_count - 1].count;
            continue;
        }
        key = k;
        if (t.run_count == t.run_capacity) {
            const uint32_t cap = 2 * t.run_capacity + 256;
            auto* grown = static_cast<symtab_run*>(symdb_heap_alloc(st, sizeof(symtab_run) * cap));
            if (t.run_count) std::memcpy(grown, t.runs, sizeof(symtab_run) * t.run_count);
            mem_free(t.runs);
            t.runs = grown;
            t.run_capacity = cap;
        }
        t.runs[t.run_count++] = {t.entries + i, 1};
    }
    return t.run_count;
}

void symtab_order_by_space(symdb_state& st, symtab_table& t, symtab_space_fn space, symtab_tie_fn tie, bool checked,
                           uint32_t run_cap) {
    void** e = t.entries;
    const uint32_t n = t.count;
    // Group by space: runs of equal space sorted by space when few, else the
    // whole table sorted by (space, start).
    const uint32_t allowed = std::min({n / 50, run_cap, symtab_run_cap});
    run_span runs_local[symtab_run_cap + 1];
    uint32_t nruns = 0;
    bool too_many = false, grouped = true;
    if (n > 0) runs_local[nruns++] = {0, 1};
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t a = space(e[i - 1]), b = space(e[i]);
        if (a == b) {
            ++runs_local[nruns - 1].count;
            continue;
        }
        if (b < a) grouped = false;
        if (nruns >= allowed) {
            too_many = true;
            break;
        }
        runs_local[nruns++] = {i, 1};
    }
    if (too_many || !grouped) {
        bool joined = false;
        if (!too_many) {
            std::stable_sort(runs_local, runs_local + nruns,
                             [&](const run_span& x, const run_span& y) { return space(e[x.first]) < space(e[y.first]); });
            if (void** tmp = static_cast<void**>(mem_block_alloc(sizeof(void*) * n))) {
                uint32_t k = 0;
                for (uint32_t r = 0; r < nruns; ++r) {
                    std::memcpy(tmp + k, e + runs_local[r].first, sizeof(void*) * runs_local[r].count);
                    k += runs_local[r].count;
                }
                std::memcpy(e, tmp, sizeof(void*) * n);
                mem_free(tmp);
                joined = true;
            }
        }
        if (!joined) {
            quicksort3(st, e, ptrdiff_t(n), [&](const void* a, const void* b) {
                const int c = compare_u32(space(a), space(b));
                return c ? c : compare_u32(symtab_start_of(a), symtab_start_of(b));
            });
        }
    }
    symtab_space_runs(st, t, space);
    for (uint32_t r = 0; r < t.run_count; ++r) {
        if (checked)
            symtab_sort_checked(st, t.runs[r].first, t.runs[r].count, tie);
        else
            symtab_sort_address(st, t.runs[r].first, t.runs[r].count, tie, run_cap);
    }
}

void symtab_order_table(symdb_state& st, symtab_table& t, symtab_space_fn space, symtab_tie_fn tie, bool checked,
                        uint32_t run_cap) {
    // The lookups' start keys of the table follow its old order.
    symdb_forget_start_keys(st, t);
    if (symdb_spaces_kept(st) && space) {
        symtab_order_by_space(st, t, space, tie, checked, run_cap);
        return;
    }
    t.run_count = 0;
    if (checked)
        symtab_sort_checked(st, t.entries, t.count, tie);
    else
        symtab_sort_address(st, t.entries, t.count, tie, run_cap);
}

// --- collation ------------------------------------------------------------------

const symtab_collation_map& symtab_collation_case() { return collation_case; }
const symtab_collation_map& symtab_collation_nocase() { return collation_nocase; }

int symtab_compare_mapped_n(const char* a, size_t la, const char* b, size_t lb, const symtab_collation_map& map) {
    const size_t n = std::min(la, lb);
    for (size_t i = 0; i < n; ++i) {
        const int d = int(map[uint8_t(a[i])]) - int(map[uint8_t(b[i])]);
        if (d) return d;
    }
    if (la == lb) return 0;
    return la < lb ? -int(map[uint8_t(b[n])]) : int(map[uint8_t(a[n])]);
}

int symtab_compare_mapped(const char* a, const char* b, const symtab_collation_map& map) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a);
    const auto* pb = reinterpret_cast<const uint8_t*>(b);
    while (map[*pa] == map[*pb]) {
        if (*pa == 0) return 0;
        ++pa;
        ++pb;
    }
    return int(map[*pa]) - int(map[*pb]);
}

int symtab_compare_names(const char* a, const char* b, const symtab_collation& c) {
    if (c.prefix) {
        auto rank = [&](const char* s) {
            if (*s && *s == c.prefix) return 1;
            if (*s && c.prefix2 && *s == c.prefix2) return 2;
            return 0;
        };
        const int ra = rank(a), rb = rank(b);
        const char* sa = a + (ra ? 1 : 0);
        const char* sb = b + (rb ? 1 : 0);
        int r = symtab_compare_mapped(sa, sb, collation_nocase);
        if (r) return r;
        r = symtab_compare_mapped(sa, sb, collation_case);
        if (r) return r;
        return ra - rb;
    }
    if (c.postfix) {
        int r = int(collation_nocase[uint8_t(a[0])]) - int(collation_nocase[uint8_t(b[0])]);
        if (r) return r;
        size_t la = std::strlen(a), lb = std::strlen(b);
        const int ta = la > 0 && a[la - 1] == c.postfix;
        const int tb = lb > 0 && b[lb - 1] == c.postfix;
        la -= size_t(ta);
        lb -= size_t(tb);
        r = symtab_compare_mapped_n(a, la, b, lb, collation_nocase);
        if (r) return r;
        r = symtab_compare_mapped_n(a, la, b, lb, collation_case);
        if (r) return r;
        return ta - tb;
    }
    const int r = symtab_compare_mapped(a, b, collation_nocase);
    return r ? r : symtab_compare_mapped(a, b, collation_case);
}

int symtab_compare_named(const symdb_state& st, const void* pa, const void* pb) {
    const auto* a = static_cast<const symdb_header*>(pa);
    const auto* b = static_cast<const symdb_header*>(pb);
    const int r = symtab_compare_names(a->name, b->name, symtab_collation_of(st));
    if (r) return r;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    return compare_u32(a->start, b->start);
}

int symtab_symbol_tie(const symdb_state& st, const void* pa, const void* pb) {
    const auto* a = static_cast<const symdb_header*>(pa);
    const auto* b = static_cast<const symdb_header*>(pb);
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    if (a->end != b->end) return a->end > b->end ? -1 : 1;
    // Class words order as signed numbers; compared, never subtracted, so
    // that words far apart still order transitively.
    const int32_t ca = int32_t(a->access_class), cb = int32_t(b->access_class);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (a->flags != b->flags) return a->flags < b->flags ? -1 : 1;
    return symtab_compare_names(a->name, b->name, symtab_collation_of(st));
}

int symtab_compare_type_names(const symdb_state&, const void* a, const void* b) {
    return symtab_compare_names(static_cast<const symdb_type*>(a)->name, static_cast<const symdb_type*>(b)->name, {});
}

int symtab_compare_macro_names(const symdb_state&, const void* a, const void* b) {
    return symtab_compare_names(static_cast<const symdb_macro*>(a)->name, static_cast<const symdb_macro*>(b)->name, {});
}

// --- name sort with keys ------------------------------------------------------------

void symtab_sort_names(symdb_state& st, void** e, uint32_t n, const char* (*name_of)(const void*),
                       symtab_tie_fn compare, symtab_key_mode mode) {
    if (!name_of) name_of = header_name;
    // The key: the first 24 characters in the case-blind collation, which
    // sets most names apart before the full comparison is needed (names
    // of generated types share long prefixes), packed eight to a word so
    // that a comparison takes few steps. The entry is named by its index:
    // the array stays as it is until the keys are in order.
    constexpr int key_words = 3;
    constexpr size_t key_chars = 8 * key_words;
    struct name_key {
        uint64_t k[key_words];
        uint32_t index;
        uint32_t whole;  // the key holds the whole name, which has no upper-case letter
    };
    const size_t key_bytes = sizeof(name_key) * (n ? n : 1);
    auto* keys = static_cast<name_key*>(key_bytes >= mem_dense_block ? mem_dense_alloc(key_bytes)
                                                                      : mem_block_alloc(key_bytes));
    if (!keys) {
        symtab_sort_by(st, e, n, compare);
        return;
    }
    const symtab_collation c = symtab_collation_of(st);
    // Equal keys of whole names are equal names in the plain collation
    // (upper-case letters are the only ones the case-sensitive map sets
    // apart). What then decides: nothing for type and macro names; kind and
    // start for the names table. Any other comparator is asked.
    enum { ask_comparator, names_decide, kind_start_decide } rest = ask_comparator;
    if (mode == key_plain && (compare == symtab_compare_type_names || compare == symtab_compare_macro_names))
        rest = names_decide;
    else if (mode == key_names && compare == symtab_compare_named && !c.prefix && !c.postfix)
        rest = kind_start_decide;
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = name_of(e[i]);
        size_t limit = key_chars;
        if (mode == key_names) {
            if (c.prefix && (name[0] == c.prefix || (c.prefix2 && name[0] == c.prefix2)) && name[0]) ++name;
            if (!c.prefix && c.postfix) limit = 4;
        }
        size_t len = 0;
        bool upper = false;
        while (len <= limit && name[len]) {
            upper |= name[len] >= 'A' && name[len] <= 'Z';
            ++len;
        }
        if (limit == 4 && len >= 2 && len <= 4 && name[len - 1] == c.postfix) --len;
        name_key& k = keys[i];
        k.index = i;
        k.whole = rest != ask_comparator && len <= limit && !upper;
        std::fill(std::begin(k.k), std::end(k.k), uint64_t(0));
        for (size_t j = 0; j < limit && j < len; ++j)
            k.k[j / 8] |= uint64_t(collation_nocase[uint8_t(name[j])]) << (56 - 8 * (j % 8));
    }
    quicksort3(st, keys, ptrdiff_t(n), [&](const name_key& a, const name_key& b) {
        for (int w = 0; w < key_words; ++w)
            if (a.k[w] != b.k[w]) return a.k[w] < b.k[w] ? -1 : 1;
        if (!(a.whole & b.whole)) return compare(st, e[a.index], e[b.index]);
        if (rest == names_decide) return 0;
        const auto* x = static_cast<const symdb_header*>(e[a.index]);
        const auto* y = static_cast<const symdb_header*>(e[b.index]);
        if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
        return compare_u32(x->start, y->start);
    });
    // The entries in key order, through the keys' first words.
    for (uint32_t i = 0; i < n; ++i) keys[i].k[0] = reinterpret_cast<uintptr_t>(e[keys[i].index]);
    for (uint32_t i = 0; i < n; ++i) e[i] = reinterpret_cast<void*>(uintptr_t(keys[i].k[0]));
    mem_free(keys);
}

}  // namespace ksx

/*
 * Computes with sets of 64-bit values held as pairs of closed bounds, and tidies address lists of
 * the same shape. range_from_value copies a value into a roomier range_set, the operators combine
 * such sets, and range_to_value copies the outcome back. Complement, intersection and equality
 * read the pairs as ascending, disjoint and non-touching, so a list built out of order goes
 * through range_sort and then range_merge. Results are built in locals and assigned last, so an
 * output may be the same object as an operand.
 */
#include "expr/range_kernels.h"

#include <algorithm>
#include <cstring>

#include "expr/address.h"
#include "expr/evaluator.h"
#include "expr/par_scanner.h"

namespace ksx {
namespace {

constexpr uint64_t all_ones = ~uint64_t(0);

void add(range_set& s, uint64_t lo, uint64_t hi) {
    if (s.n + 2 > range_set_max) return;  // cannot happen with operands of at most 80 bounds
    s.b[s.n++] = lo;
    s.b[s.n++] = hi;
}

// The first and last bounds are the extremes only in a sorted set with at least one interval,
// which callers of both helpers must have.
uint64_t lowest(const range_set& s) { return s.b[0]; }
uint64_t highest(const range_set& s) { return s.b[s.n - 1]; }

bool contains(const range_set& s, uint64_t v) {
    for (int k = 0; k < s.n; k += 2)
        if (v >= s.b[k] && v <= s.b[k + 1]) return true;
    return false;
}

}  // namespace

range_set range_from_value(const range_value& r) {
    range_set s;
    // An odd last bound is dropped because the loops read bounds in pairs: a count of 5 becomes 4.
    s.n = std::clamp(r.elnumber, 0, range_bounds_max) & ~1;
    std::memcpy(s.b, r.elemente, sizeof(uint64_t) * size_t(s.n));
    return s;
}

void range_to_value(const range_set& s, range_value& r) {
    // Bounds beyond range_bounds_max are cut off without an error, so a caller that wants to
    // refuse a larger result has to look at s.n itself.
    const int n = std::min(s.n, range_bounds_max);
    r.elnumber = n;
    r.pad = 0;
    std::memcpy(r.elemente, s.b, sizeof(uint64_t) * size_t(n));
}

void range_sort(range_set& s) {
    for (int i = 0; i < s.n; i += 2)
        for (int j = i + 2; j < s.n; j += 2)
            if (s.b[j] < s.b[i]) {
                std::swap(s.b[i], s.b[j]);
                std::swap(s.b[i + 1], s.b[j + 1]);
            }
}

void range_merge(range_set& s) {
    if (s.n < 2) return;
    // The write index never passes k, so the list shrinks in place. [1,3], [4,6], [9,9] becomes
    // [1,6], [9,9]: 4 - 1 reaches 3, but 9 - 1 lies beyond 6.
    int out = 2;
    for (int k = 2; k < s.n; k += 2) {
        const uint64_t lo = s.b[k], hi = s.b[k + 1];
        uint64_t& cur_hi = s.b[out - 1];
        // Overlapping or touching; a lower bound of 0 always overlaps (its
        // predecessor is not formed).
        if (lo == 0 || lo - 1 <= cur_hi) {
            // The maximum matters when the later interval lies inside the current one: [1,9] and
            // [2,4] must stay [1,9].
            cur_hi = std::max(cur_hi, hi);
        } else {
            s.b[out++] = lo;
            s.b[out++] = hi;
        }
    }
    s.n = out;
}

range_set range_single(uint64_t v) {
    range_set s;
    add(s, v, v);
    return s;
}

range_set range_from_length(uint64_t from, uint64_t length) {
    range_set s;
    // Handled apart because the sum would be from - 1, which for a nonzero from yields two
    // touching intervals instead of one.
    if (length == all_ones) {
        add(s, 0, all_ones);
        return s;
    }
    const uint64_t end = from + length;
    // The sum wrapped. From 2^64-2 with length 3 the end is 1, giving [0,1] and [2^64-2, 2^64-1],
    // lower interval first to keep the order.
    if (end < from) {
        add(s, 0, end);
        add(s, from, all_ones);
    } else {
        add(s, from, end);
    }
    return s;
}

range_set range_from_to(uint64_t from, uint64_t to) {
    range_set s;
    // Also true for 0 to 2^64-1, where to + 1 wraps to 0. By contrast, 10 to 3 gives [0,3] and
    // [10, 2^64-1].
    if (from == to + 1) {
        add(s, 0, all_ones);
    } else if (to < from) {
        add(s, 0, to);
        add(s, from, all_ones);
    } else {
        add(s, from, to);
    }
    return s;
}

void range_union(const range_set& l, const range_set& r, range_set& out) {
    if (l.n == 0) {
        out = r;
        return;
    }
    if (r.n == 0) {
        out = l;
        return;
    }
    // The left operand's intervals follow the right one's.
    range_set u = r;
    for (int k = 0; k < l.n; k += 2) add(u, l.b[k], l.b[k + 1]);
    range_sort(u);
    range_merge(u);
    out = u;
}

int range_intersection(const range_set& l, const range_set& r, range_set& out) {
    range_set res;
    int i = 0, j = 0;
    // Walks both sorted lists once. [1,5], [10,20] against [4,12] yields [4,5], then moves on in
    // the left list and yields [10,12].
    while (i < l.n && j < r.n) {
        const uint64_t lo = std::max(l.b[i], r.b[j]);
        const uint64_t hi = std::min(l.b[i + 1], r.b[j + 1]);
        if (lo <= hi) add(res, lo, hi);
        // The interval that ends first cannot meet anything further.
        if (l.b[i + 1] < r.b[j + 1])
            i += 2;
        else
            j += 2;
    }
    out = res;
    return res.n == 0 ? 1 : 0;
}

int range_complement(const range_set& r, range_set& out) {
    range_set res;
    if (r.n == 0) {
        add(res, 0, all_ones);
        out = res;
        return 0;
    }
    if (lowest(r) != 0) add(res, 0, lowest(r) - 1);
    // Each gap runs from one upper bound + 1 to the next lower bound - 1. Touching intervals would
    // produce a reversed pair here: [1,2], [3,4] would give [3,2].
    for (int k = 1; k + 1 < r.n; k += 2) add(res, r.b[k] + 1, r.b[k + 1] - 1);
    if (highest(r) != all_ones) add(res, highest(r) + 1, all_ones);
    out = res;
    return res.n == 0 ? 1 : 0;
}

int range_exclusive(const range_set& l, const range_set& r, range_set& out) {
    range_set u, i;
    range_union(l, r, u);
    if (range_intersection(l, r, i)) {
        out = u;
        return 0;
    }
    // The union without the intersection: for [1,5] and [4,8] these are [1,8] and [4,5], and the
    // complement of the latter leaves [1,3] and [6,8].
    range_set c;
    if (range_complement(i, c)) return 1;
    return range_intersection(c, u, out);
}

void range_shift_up(const range_set& r, uint64_t n, range_set& out) {
    range_set res;
    for (int k = 0; k < r.n; k += 2) {
        const uint64_t a = r.b[k] + n, b = r.b[k + 1] + n;
        // The upper bound wrapped round while the lower one did not.
        if (b < a) {
            add(res, a, all_ones);
            add(res, 0, b);
        } else {
            add(res, a, b);
        }
    }
    // Wrapping can put a low interval last or make two touch. The full range moved up by 1 becomes
    // [1, 2^64-1] and [0,0], which join again to the full range.
    range_sort(res);
    range_merge(res);
    out = res;
}

// Moving down by n is moving up by 2^64 - n: the same wrap round.
void range_shift_down(const range_set& r, uint64_t n, range_set& out) { range_shift_up(r, uint64_t(0) - n, out); }

bool range_compare(int rel, const range_set& l, const range_set& r) {
    switch (rel) {
        case tk_lt: return highest(l) < lowest(r);
        case tk_le: return highest(l) <= highest(r);
        case tk_eq:
        case tk_ne: {
            // Comparing bounds is enough because a sorted and merged set has just one
            // representation.
            const bool same = l.n == r.n && std::equal(l.b, l.b + l.n, r.b);
            return rel == tk_eq ? same : !same;
        }
        case tk_ge: return lowest(l) >= lowest(r);
        case tk_gt: return lowest(l) > highest(r);
        default: return false;
    }
}

bool range_compare_value(int rel, uint64_t v, const range_set& r) {
    switch (rel) {
        case tk_lt: return v < lowest(r);
        case tk_le: return v <= lowest(r);
        // Equality with a range means membership: 5 equals the range [1,3], [5,9], and 4 does not.
        case tk_eq: return contains(r, v);
        case tk_ne: return !contains(r, v);
        case tk_ge: return v >= highest(r);
        case tk_gt: return v > highest(r);
        default: return false;
    }
}

bool range_compare_to_value(int rel, const range_set& l, uint64_t v) {
    switch (rel) {
        case tk_lt: return highest(l) < v;
        case tk_le: return highest(l) <= v;
        case tk_eq: return contains(l, v);
        case tk_ne: return !contains(l, v);
        case tk_ge: return lowest(l) >= v;
        case tk_gt: return lowest(l) > v;
        default: return false;
    }
}

// ---- address ranges --------------------------------------------------------

namespace {

constexpr uint32_t kind_std = 15;

uint32_t space_of(const address_value& a) { return a.mode & 0xFFFF; }

void check_kind(const adrrange_value& r, const char* routine) {
    // Only the first bound's kind is examined; it stands for the whole list.
    const uint32_t kind = r.elnumber > 0 ? r.elemente[0].kind : 0;
    if (kind != kind_std) par_error_detail(par_err::internal, routine, kind);
}

void swap_intervals(adrrange_value& r, int i, int j) {
    std::swap(r.elemente[i], r.elemente[j]);
    std::swap(r.elemente[i + 1], r.elemente[j + 1]);
}

}  // namespace

void adrrange_sort(adrrange_value& r, const access_mode_descriptor* d) {
    if (r.elnumber <= 0) return;
    check_kind(r, "PAR_sort_AdrR.i4");
    const int n = std::min(r.elnumber, adrrange_bounds_max);
    // Without a descriptor, or with one that has no spaces, offsets alone decide the order.
    const bool spaces = d && d->spaces;
    for (int i = 0; i + 1 < n; i += 2) {
        for (int j = i + 2; j + 1 < n; j += 2) {
            const address_value& a = r.elemente[i];
            const address_value& b = r.elemente[j];
            // With spaces the order is (space, offset); intervals of two
            // spaces cannot form one range.
            if (spaces && space_of(a) != space_of(b)) par_error_detail(par_err::internal, "PAR_sort_AdrR.i0", 0, false);
            if (b.offset < a.offset) swap_intervals(r, i, j);
        }
    }
}

void adrrange_merge(adrrange_value& r, const access_mode_descriptor* d) {
    if (r.elnumber <= 0) return;
    check_kind(r, "PAR_komp_AdrR.i4");
    const int n = std::min(r.elnumber, adrrange_bounds_max);
    // mode_a_bit in the first bound's mode switches the space comparison off for the whole list.
    const bool check_space = d && d->spaces && !(r.elemente[0].mode & mode_a_bit);
    int out = 2;
    for (int k = 2; k + 1 < n; k += 2) {
        // Copied by value, because the writes below go into the same array.
        const address_value lo = r.elemente[k], hi = r.elemente[k + 1];
        address_value& cur_hi = r.elemente[out - 1];
        if (check_space && space_of(lo) != space_of(cur_hi)) par_error_detail(par_err::internal, "PAR_komp_AdrR.i0", 0, false);
        if (lo.offset == 0 || lo.offset - 1 <= cur_hi.offset) {
            if (hi.offset > cur_hi.offset) cur_hi = hi;
        } else {
            r.elemente[out++] = lo;
            r.elemente[out++] = hi;
        }
    }
    r.elnumber = out;
}

}  // namespace ksx
